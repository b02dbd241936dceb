#pragma once
// The script, path and timeline families of the asset built-ins: calling and
// naming scripts, building, editing and querying paths, editing timelines.

// Registers the three tables in order: scripts (5), paths (34), timelines (11).
void registerScriptPathTimelineBuiltins();

#pragma once
// The audio family of built-in functions: the older sound layer, the CD player
// and raw multimedia commands, and the newer engine's playback, listener,
// emitters, groups, buffer sounds, play queues, recording, mix groups and streams.

// Registers the family's 135 rows in their fixed order.
void registerAudioBuiltins();

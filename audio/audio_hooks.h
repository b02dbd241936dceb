#pragma once
// Fills the hooks through which lower folders reach audio: the sound chunks and
// the audio post-load steps of the loader, the sound names of the resource-name
// object and of identifier lookups, and the frame's audio tick.
void installAudioHooks();
// Hands the sound and CD actions the engine, the older layer and the CD player
// (run by installAudioHooks).
void installActionSoundHooks();

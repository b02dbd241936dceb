// The sound and CD actions reach the engine, the older layer and the CD player
// through these.
#include "audio/audio_engine.h"
#include "audio/audio_hooks.h"
#include "audio/cd_player.h"
#include "audio/legacy_sound_manager.h"
#include "audio/legacy_sounds.h"
#include "audio/voice_playback.h"
#include "world/builtins/action_media_hooks.h"

namespace {

// Answers false for an id the older table does not have and then writes nothing, so callers must
// test the result before reading what they passed in. Any out pointer may be null to skip that
// value. The file name points into the table's own string and must not be kept past a change to
// that entry.
bool legacySoundOf(int32_t id, const char** fileName, int32_t* kind, bool* preload, int32_t* voice) {
    LegacySound* sound = getLegacySound(id);
    if (!sound) return false;
    if (fileName) *fileName = sound->fileName.c_str();
    if (kind) *kind = sound->kind;
    if (preload) *preload = sound->preload;
    // The voice goes through voiceHandle() rather than the plain field, and only when asked for.
    if (voice) *voice = sound->voiceHandle();
    return true;
}

}  // namespace

void installActionSoundHooks() {
    ActionSoundHooks& h = actionSoundHooks;
    h.engineEnabled = [] { return audioEngineEnabled != 0; };
    h.playSound = [](int32_t sound, float priority, bool loop) { (void)playSound(sound, priority, loop ? 1 : 0); };
    h.stopSound = stopSound;
    h.isSoundPlaying = isSoundPlaying;
    h.legacySound = legacySoundOf;
    h.playLegacySound = playLegacySound;
    h.stopLegacySound = stopLegacySound;
    h.isLegacySoundPlaying = isLegacySoundPlaying;
    h.replaceLegacySound = replaceLegacySound;
    h.cdPlayTracks = cdPlayTracks;
    h.cdStop = cdStop;
    h.cdPause = cdPause;
    h.cdResume = cdResume;
    h.cdMediaPresent = cdMediaPresent;
    h.cdIsPlaying = cdIsPlaying;
}

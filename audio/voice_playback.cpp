/*
 * Turns play requests into running voices and carries out stops, pauses and queries on them. A
 * play finds the asset, checks its group, gets a voice from acquireVoice, fills in the voice and
 * its source, and hands both to startVoice. Non-streamed sounds are driven directly on the device
 * source, streamed ones through streamSetHooks by source index. VoiceList is the shared state:
 * releasing a voice clears its flags but leaves the object in the list, where a later play picks
 * it up.
 */
#include "audio/voice_playback.h"

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/emitters.h"
#include "audio/sound_asset.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "platform/audio_device.h"

using platform::SourceFloat;
using platform::SourceState;
using platform::SourceVector;

namespace {

// Either switch silences the calls made by id; acquireVoice, startVoice and stopVoice test
// audioDisabled alone.
bool audioOff() { return audioDisabled || !audioEngineEnabled; }

bool isVoiceId(int32_t id) { return id >= voiceIdBase; }

// Every voice playing the sound id (or the one voice of a voice id).
template <typename Body>
void forEachVoiceOf(int32_t id, bool activeOnly, Body body) {
    // activeOnly filters just the walk by sound id; a voice id hands on whatever voiceWithId
    // finds.
    if (isVoiceId(id)) {
        if (Voice* v = voiceWithId(id)) body(v);
        return;
    }
    for (Voice* v : VoiceList)
        if (v && v->soundId == id && (v->active || !activeOnly)) body(v);
}

// A new voice's value, or the fallback where the device layer would refuse it:
// the source is shared with earlier voices, so it must not keep theirs.
float usable(SourceFloat what, float value, float fallback) {
    return platform::audioFloatAccepted(what, value) ? value : fallback;
}

}  // namespace

uint32_t voiceSource(const Voice* voice) {
    // With 32 sources, index 31 is the last that gives a name; 32 and negative indexes give 0.
    if (!voice || voice->sourceIndex < 0 || voice->sourceIndex >= int32_t(audioSources.size())) return 0;
    return audioSources[size_t(voice->sourceIndex)];
}

Voice* findVoiceOfSound(int32_t soundId) {
    // A voice in its gradual stop is passed over, so a new play of a singleVoice sound does not
    // pick it up here.
    for (Voice* v : VoiceList)
        if (v && v->active && !v->stopping && v->soundId == soundId) return v;
    return nullptr;
}

bool isVoicePlaying(const Voice* voice) {
    if (!voice || !voice->active) return false;
    if (voice->streamed) return true;
    SourceState s = platform::sourceState(voiceSource(voice));
    return s == SourceState::Playing || s == SourceState::Paused;
}

bool audioGroupLoaded(int32_t group) {
    // Without the hook, group 0 alone counts as loaded.
    if (audioGroupHooks.isLoaded) return audioGroupHooks.isLoaded(group);
    return group == 0;
}

bool soundGroupReady(int32_t soundId, const SoundAsset* asset) {
    if (audioGroupLoaded(asset->audioGroup)) return true;
    debugOutputStream.print("Audio: sound %s is in audio group %d, which is not loaded\n", soundName(soundId),
                            int(asset->audioGroup));
    return false;
}

// Tries in turn the sound's own voice, an idle or finished one, a new one, and a steal. The result
// may still hold the previous play's fields, so the caller must set the ids, loop, priority and
// gain before startVoice.
Voice* acquireVoice(int32_t soundId, float priority) {
    if (audioDisabled) return nullptr;
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset) return nullptr;
    const bool streamedRequest = asset->isStreamed();
    if (asset->singleVoice) {
        // A play queue's voice holds its queued ranges before its first play.
        if (asset->queueVoice) return asset->queueVoice;
        if (Voice* v = findVoiceOfSound(soundId)) return v;
    }
    for (Voice* v : VoiceList) {
        if (!v) continue;
        // A play queue's voice with buffers still queued is kept even when inactive; taking it
        // would lose the queued audio.
        if (isPlayQueueId(v->soundId) && platform::sourceBuffersQueued(voiceSource(v)) > 0) continue;
        if (!v->active) return v;
        if (!v->streamed) {
            SourceState s = platform::sourceState(voiceSource(v));
            // A voice can still be marked active after its source has run out, so the source's
            // state decides whether it is free.
            if (s == SourceState::Stopped || s == SourceState::Initial) {
                releaseVoice(v);
                return v;
            }
        } else if (v->stopRequested && streamedRequest && !v->stopping) {
            // This voice is handed over without releaseVoice, so its link to the emitter has to be
            // cut here.
            removeVoiceFromEmitter(v);
            return v;
        }
    }
    if (int32_t(VoiceList.size()) < voiceLimit) {
        Voice* v = new Voice();
        v->init();
        // Read before the push, the size is the new voice's own slot: the third voice gets index
        // 2.
        v->sourceIndex = int32_t(VoiceList.size());
        VoiceList.push_back(v);
        return v;
    }
    // Steal the lowest priority strictly below the request; the earliest wins ties.
    Voice* candidate = nullptr;
    for (Voice* v : VoiceList) {
        if (!v || (v->streamed && !streamedRequest)) continue;
        // With priorities 5, 3, 3, a request of 4 takes the second voice, while a request of 3
        // gets none.
        if (v->priority < priority && (!candidate || v->priority < candidate->priority)) candidate = v;
    }
    if (!candidate) return nullptr;
    // A non-streamed voice comes back released; a streamed one keeps stopRequested set until
    // startVoice clears it.
    stopVoice(candidate, true);
    return candidate;
}

// Reads soundId, loop and listenerMask from the voice, so they must be set first. The voice's
// flags change only after a successful start.
bool startVoice(SoundAsset* asset, Voice* voice) {
    if (audioDisabled || !asset || !voice) return false;
    const uint32_t source = voiceSource(voice);
    bool started = false;
    // Nothing is bound here: the source plays what it already holds. This test comes first, so it
    // also wins over streaming.
    if (asset->singleVoice) {
        platform::playSource(source);
        started = true;
    } else if (asset->isStreamed()) {
        if (!streamSetHooks.addVoice) {
            debugOutputStream.print("Audio: sound %s is streamed, and streaming is not available\n",
                                    soundName(voice->soundId));
            return false;
        }
        // The resolved path is kept on the asset, so later plays skip the lookup; while the file
        // is not found, each play tries again.
        if (asset->streamedFromFile && asset->resolvedPath.empty() && bundleFileExists(asset->fileName))
            asset->resolvedPath = resolveBundlePath(asset->fileName);
        started = streamSetHooks.addVoice(voice->sourceIndex, asset, voice->loop != 0, asset->startPosition,
                                          voice->listenerMask, -1) >= 0;
    } else if (asset->openALBuffer > 0) {
        // The buffer goes on before the start offset, which is a position within the bound buffer.
        platform::setSourceBuffer(source, uint32_t(asset->openALBuffer));
        logAudioError("binding a sound's buffer");
        platform::setSourceLooping(source, voice->loop != 0);
        if (asset->startPosition > 0) {
            platform::setSourceFloat(source, SourceFloat::SecondOffset, asset->startPosition);
            logAudioError("setting a start position");
        }
        platform::playSource(source);
        started = true;
    }
    // An asset with no buffer, neither single-voice nor streamed, also ends here, and the play
    // returns -1.
    if (!started) return false;
    voice->stopRequested = 0;
    voice->streamed = asset->isStreamed() ? 1 : 0;
    voice->active = 1;
    return true;
}

// Returns the new voice's id, 0 for an unknown sound, and -1 when audio is off, the group is not
// loaded, or no voice can be had or started.
int32_t playSound(int32_t soundId, float priority, int32_t loop) {
    if (audioOff()) return -1;
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset) {
        debugOutputStream.print("Audio: playSound of sound %d, which does not exist\n", int(soundId));
        return 0;
    }
    if (!soundGroupReady(soundId, asset)) return -1;
    Voice* voice = acquireVoice(soundId, priority);
    if (!voice) return -1;
    const uint32_t source = voiceSource(voice);
    // A queue that is already playing is left alone; testing before the fields are written keeps
    // its current voice id valid.
    if (isPlayQueueId(soundId) && platform::sourceState(source) == SourceState::Playing) return -1;
    // A fresh id for each play keeps an id from an earlier play from matching the reused voice.
    voice->voiceId = nextVoiceId++;
    voice->soundId = soundId;
    voice->gain = 1;
    voice->fadeFrames = 0;
    voice->listenerMask = defaultListenerMask;
    voice->loop = loop >= 1 ? 1 : 0;
    voice->priority = priority;
    platform::setSourceFloat(source, SourceFloat::MaxDistance, defaultMaxDistance);
    platform::setSourceFloat(source, SourceFloat::Gain, asset->gain);
    platform::setSourceFloat(source, SourceFloat::Pitch, asset->pitch);
    // Relative to the listener at offset zero, the sound follows the listener, whatever position
    // an earlier play left on the source.
    platform::setSourceRelative(source, true);
    platform::setSourceVector(source, SourceVector::Position, 0, 0, 0);
    platform::setSourceVector(source, SourceVector::Velocity, 0, 0, 0);
    logAudioError("placing a sound at the listener");
    const bool started = startVoice(asset, voice);
    logAudioError("starting a sound");
    return started ? voice->voiceId : -1;
}

// Works as playSound does, but in world space with its own falloff; here an unloaded group gives
// 0, as an unknown sound does.
int32_t playSoundAt(int32_t soundId, float x, float y, float z, float referenceDistance, float maxDistance,
                    float falloff, int32_t loop, float priority) {
    if (audioOff()) return -1;
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset) {
        debugOutputStream.print("Audio: playSoundAt of sound %d, which does not exist\n", int(soundId));
        return 0;
    }
    if (!soundGroupReady(soundId, asset)) return 0;
    Voice* voice = acquireVoice(soundId, priority);
    if (!voice) return -1;
    const uint32_t source = voiceSource(voice);
    voice->voiceId = nextVoiceId++;
    voice->soundId = soundId;
    voice->loop = loop > 0 ? 1 : 0;
    voice->priority = priority;
    voice->gain = 1;
    voice->fadeFrames = 0;
    // Undoes the listener-relative mode that playSound may have left on this source.
    platform::setSourceRelative(source, false);
    platform::setSourceFloat(source, SourceFloat::Gain, asset->gain);
    platform::setSourceFloat(source, SourceFloat::Pitch, asset->pitch);
    logAudioError("setting a placed sound's gain and pitch");
    platform::setSourceFloat(source, SourceFloat::MaxDistance,
                             usable(SourceFloat::MaxDistance, maxDistance, defaultMaxDistance));
    platform::setSourceFloat(source, SourceFloat::ReferenceDistance,
                             usable(SourceFloat::ReferenceDistance, referenceDistance, kEmitterReferenceDistance));
    platform::setSourceFloat(source, SourceFloat::RolloffFactor, usable(SourceFloat::RolloffFactor, falloff, 1));
    logAudioError("setting a placed sound's falloff");
    // A position the device layer would refuse places the sound at the origin.
    if (!platform::setSourceVector(source, SourceVector::Position, x, y, z))
        platform::setSourceVector(source, SourceVector::Position, 0, 0, 0);
    platform::setSourceVector(source, SourceVector::Velocity, 0, 0, 0);
    logAudioError("placing a sound");
    const bool started = startVoice(asset, voice);
    logAudioError("starting a placed sound");
    return started ? voice->voiceId : -1;
}

void stopVoice(Voice* voice, bool immediate) {
    if (audioDisabled || !voice) return;
    // A play queue's voice may hold queued buffers while inactive, so it can still be stopped.
    if (!voice->active && !isPlayQueueId(voice->soundId)) return;
    const uint32_t source = voiceSource(voice);
    if (immediate) {
        voice->stopRequested = 1;
        // The stream set does the stopping, and releaseVoice is not called here; stopRequested is
        // what lets acquireVoice give the voice to another streamed play.
        if (voice->streamed) {
            if (streamSetHooks.stopVoice) streamSetHooks.stopVoice(voice->sourceIndex);
            return;
        }
        platform::stopSource(source);
        if (int32_t code = logAudioError(nullptr))
            debugOutputStream.print("Audio: the error above came from stopping sound %d (0x%X)\n", int(voice->soundId),
                                    unsigned(code));
        // Release comes after the stop because a buffer cannot be detached from a playing source.
        releaseVoice(voice);
        return;
    }
    if (voice->stopping) return;
    // The gradual stop only mutes and marks the voice: it stays active and its source is not
    // stopped here.
    voice->stopping = 1;
    voice->gain = 0;
    voice->priority = kStoppingVoicePriority;
    platform::setSourceFloat(source, SourceFloat::Gain, 0);
}

void stopSound(int32_t id) {
    if (audioOff()) return;
    if (isVoiceId(id)) {
        stopVoice(voiceWithId(id), false);
        return;
    }
    // Voices already told to stop at once are skipped, so no gradual stop is laid over that.
    for (Voice* v : VoiceList)
        if (v && v->soundId == id && !v->stopRequested) stopVoice(v, false);
}

void stopAllSounds(bool immediate) {
    if (audioOff()) return;
    for (Voice* v : VoiceList) stopVoice(v, immediate);
}

void stopAudioGroupSounds(int32_t group) {
    if (audioOff()) return;
    // The group is found through the asset, so a voice whose asset lookup gives null is not
    // stopped.
    for (Voice* v : VoiceList) {
        if (!v || !v->active) continue;
        SoundAsset* asset = getSoundAsset(v->soundId);
        if (asset && asset->audioGroup == group) stopVoice(v, false);
    }
}

// Keeps soundId and voiceId, as the queue test below still needs the former. Buffer 0 detaches
// whatever the source held, and comes last, after the emitter and the queue hook have let go.
void releaseVoice(Voice* voice) {
    if (!voice) return;
    voice->active = 0;
    voice->stopping = 0;
    voice->stopRequested = 0;
    removeVoiceFromEmitter(voice);
    if (isPlayQueueId(voice->soundId) && playQueueHooks.voiceReleased) playQueueHooks.voiceReleased(voice);
    if (uint32_t source = voiceSource(voice)) platform::setSourceBuffer(source, 0);
}

void pauseVoice(Voice* voice) {
    if (!voice || !voice->active || !getSoundAsset(voice->soundId)) return;
    if (voice->streamed) {
        if (streamSetHooks.pauseVoice) streamSetHooks.pauseVoice(voice->sourceIndex);
        return;
    }
    const uint32_t source = voiceSource(voice);
    // Only a playing source is paused, so a finished one keeps its stopped state and can still be
    // reclaimed by acquireVoice.
    if (platform::sourceState(source) != SourceState::Playing) return;
    platform::pauseSource(source);
    if (int32_t code = logAudioError(nullptr))
        debugOutputStream.print("Audio: the error above came from pausing sound %d (0x%X)\n", int(voice->soundId),
                                unsigned(code));
}

void resumeVoice(Voice* voice) {
    if (!voice || !voice->active || !getSoundAsset(voice->soundId)) return;
    if (voice->streamed) {
        if (streamSetHooks.resumeVoice) streamSetHooks.resumeVoice(voice->sourceIndex);
        return;
    }
    const uint32_t source = voiceSource(voice);
    // Playing a source that is not paused would start it again from the beginning.
    if (platform::sourceState(source) == SourceState::Paused) platform::playSource(source);
}

void pauseSound(int32_t id) {
    if (audioOff()) return;
    // Inactive voices need no filter here, since pauseVoice turns them away itself.
    forEachVoiceOf(id, false, pauseVoice);
}

void resumeSound(int32_t id) {
    if (audioOff()) return;
    forEachVoiceOf(id, false, resumeVoice);
}

void pauseAllVoices() {
    if (audioOff()) return;
    for (Voice* v : VoiceList) pauseVoice(v);
}

void resumeAllVoices() {
    if (audioOff()) return;
    // This also resumes voices that were paused one by one through pauseSound.
    for (Voice* v : VoiceList) resumeVoice(v);
}

bool isSoundPlaying(int32_t id) {
    if (audioOff()) return false;
    bool playing = false;
    // One matching voice is enough, and a paused one counts as playing.
    forEachVoiceOf(id, true, [&](Voice* v) { playing = playing || isVoicePlaying(v); });
    return playing;
}

bool isSoundPaused(int32_t id) {
    if (audioOff()) return false;
    bool paused = false;
    forEachVoiceOf(id, true, [&](Voice* v) {
        // A streamed voice answers from its stream's source, as the stream set pauses that.
        if (v->streamed)
            paused = paused || (streamSetHooks.isVoicePaused && streamSetHooks.isVoicePaused(v->sourceIndex));
        else
            paused = paused || platform::sourceState(voiceSource(v)) == SourceState::Paused;
    });
    return paused;
}

bool soundOrVoiceExists(int32_t id) {
    if (audioOff()) return false;
    // A voice id exists only while its voice plays or is paused; a sound id needs just its asset,
    // playing or not.
    if (isVoiceId(id)) return isVoicePlaying(voiceWithId(id));
    return soundAssetExists(id);
}

bool soundAssetExists(int32_t index) {
    // The range is tested before the slot is read, and an empty slot counts as no sound.
    return index >= 0 && index < int32_t(soundAssets.size()) && soundAssets[size_t(index)];
}

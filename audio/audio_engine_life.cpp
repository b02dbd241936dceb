/*
 * Creates the OpenAL source table, drives the audio update of each frame, rebuilds the table for
 * another channel count, and takes the engine down again. The frame update walks audioUpdateSteps
 * in order, so sound fades have moved before the voices step writes gains to the sources. Voices
 * select their source by index, which is why a rebuild drops the voices together with the sources.
 * The stream set and the audio groups are called through hook tables whose members may be null,
 * hence the test before each call.
 */
#include "audio/audio_engine_life.h"

#include <algorithm>

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/audio_groups.h"
#include "audio/buffer_sounds.h"
#include "audio/capture.h"
#include "audio/emitters.h"
#include "audio/legacy_sound_manager.h"
#include "audio/listener.h"
#include "audio/play_queues.h"
#include "audio/sound_asset.h"
#include "audio/stream_set.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "platform/audio_device.h"

StreamSetHooks streamSetHooks;
AudioGroupHooks audioGroupHooks;
PlayQueueHooks playQueueHooks;
LegacySoundManager* engineLegacyManager = nullptr;

namespace {

// Moves each fading sound by one step per update; the frame count ends the fade, not the gain
// reached. A gain of 1.0 with a step of -0.25 and 4 frames left is 0 after four updates. The clamp
// keeps rounding or an overlong step inside 0 to 1.
void advanceFades(std::vector<SoundAsset*>& table) {
    for (SoundAsset* a : table) {
        if (!a || a->fadeFrames <= 0) continue;
        a->gain = std::clamp(a->gain + a->fadeStep, 0.0f, 1.0f);
        --a->fadeFrames;
    }
}

void updateSoundFades() {
    advanceFades(soundAssets);
    advanceFades(bufferSounds);
    advanceFades(playQueues);
}

void updateVoices() {
    for (Voice* v : VoiceList) {
        if (!v || !v->active) continue;
        // A voice marked 1 becomes 2 here and goes to stopVoice. If it is still active at the next
        // update, it reaches 3 and the mark falls back to 0. Its fade and gain stand still in the
        // meantime.
        if (v->stopping) {
            ++v->stopping;
            if (v->stopping > 2) v->stopping = 0;
            else if (v->stopping == 2) stopVoice(v, true);
            continue;
        }
        if (v->fadeFrames > 0) {
            v->gain = std::clamp(v->gain + v->fadeStep, 0.0f, 1.0f);
            --v->fadeFrames;
        }
        if (uint32_t source = voiceSource(v))
            platform::setSourceFloat(source, platform::SourceFloat::Gain, effectiveVoiceGain(v));
    }
}

void checkUpdateErrors() { logAudioError("in the audio update"); }

// Every source loses its buffer and is deleted; the table empties.
void freeAudioSources() {
    // OpenAL does not let a playing source change its buffer, so callers stop all sounds and
    // streams before this.
    for (uint32_t source : audioSources) platform::setSourceBuffer(source, 0);
    platform::deleteAudioSources(int32_t(audioSources.size()), audioSources.data());
    audioSources.clear();
}

// Voice records go; nothing may keep pointing at them.
void freeVoices() {
    clearEmitterVoices();
    for (SoundAsset* q : playQueues)
        if (q) q->queueVoice = nullptr;
    for (Voice* v : VoiceList) delete v;
    VoiceList.clear();
}

}  // namespace

AudioUpdateStepRow audioUpdateSteps[int32_t(AudioUpdateStep::Count)] = {
    {"audio groups", updateAudioGroups}, {"listener", applyListenerStep}, {"streams", updateStreamSet},
    {"sound fades", updateSoundFades},   {"voices", updateVoices},        {"emitters", updateEmitters},
    {"recorders", updateRecorders},      {"play queues", updatePlayQueues}, {"error check", checkUpdateErrors},
};

void allocateAudioSources(int32_t n) {
    // Never more than the context offers, in whole groups of four for the
    // stream set; when generation still fails, the largest group count that
    // succeeds is kept.
    const int32_t offered = platform::audioMonoSourceLimit();
    // With 128 wanted and 30 offered, n becomes 30 - 2 = 28. An offer of 0 or less leaves the
    // request as it is.
    if (offered > 0 && n > offered) n = offered - offered % 4;
    if (n < 0) n = 0;
    voiceLimit = n - 1;
    audioSources.assign(size_t(n), 0);
    // The step goes to the next lower multiple of four: 28 falls to 24, and 4 falls to 0, which
    // ends the loop with an empty table.
    int32_t made = n;
    while (made > 0 && !platform::generateAudioSources(made, audioSources.data())) made = (made - 1) / 4 * 4;
    if (made != n) debugOutputStream.print("Audio: %d sources asked for, %d could be made\n", int(n), int(made));
    audioSources.resize(size_t(made));
    if (streamSetHooks.resize) streamSetHooks.resize(made);
    voiceLimit = made;
    logAudioError("making the audio sources");
}

void setAudioChannelCount(int32_t n) {
    if (audioDisabled || !audioEngineEnabled) return;
    // The 64-bit count keeps the rounding from overflowing for an n near the 32-bit maximum. An n
    // of 1 becomes 2 and then 4; an n of 5 becomes 8.
    int64_t count = std::max<int64_t>(n, 2);
    count = (count + 3) / 4 * 4;
    const int32_t offered = platform::audioMonoSourceLimit();
    if (offered > 0 && count > offered) count = offered - offered % 4;
    if (count == int64_t(audioSources.size())) return;
    debugOutputStream.print("Audio: %d channels\n", int(count));
    // Sounds and streams must let go of the sources before these are deleted. The voice records go
    // last, and VoiceList stays empty after the rebuild.
    stopAllSounds(true);
    if (streamSetHooks.stopAll) streamSetHooks.stopAll();
    freeAudioSources();
    freeVoices();
    allocateAudioSources(int32_t(count));
}

void initAudioEngine(LegacySoundManager* manager) {
    engineLegacyManager = manager;
    // Clearing the engine switch here lets updateAudioEngine test that switch alone.
    if (audioDisabled) {
        audioEngineEnabled = 0;
        return;
    }
    if (!audioEngineEnabled) return;
    if (!audioListener) audioListener = new AudioListener();
    allocateAudioSources(voiceLimit + 1);
    platform::setAudioDistanceModel(1);
    audioListener->positionX = audioListener->positionY = audioListener->positionZ = 0;
    audioListener->atX = 0;
    audioListener->atY = 0;
    audioListener->atZ = 1;
    audioListener->upX = 0;
    audioListener->upY = 1;
    audioListener->upZ = 0;
    // The record outlives a device: its gain reaches the new context.
    platform::setListenerGain(audioListener->gain);
    logAudioError("starting the audio engine");
}

void updateAudioEngine() {
    if (!audioEngineEnabled || audioSuspended) return;
    for (const AudioUpdateStepRow& step : audioUpdateSteps)
        if (step.run) step.run();
}

namespace {

void destroyTable(std::vector<SoundAsset*>& table) {
    for (SoundAsset*& asset : table) {
        if (!asset) continue;
        asset->destroy();
        delete asset;
        asset = nullptr;
    }
    table.clear();
}

}  // namespace

void shutdownAudioEngine() {
    if (audioEngineEnabled && !audioDisabled) {
        stopAllSounds(true);
        if (streamSetHooks.stopAll) streamSetHooks.stopAll();
        clearEmitterVoices();
        freeAudioSources();
    }
    // Loaders may still run and recorders stay open even when the engine is off.
    if (audioGroupHooks.freeAll) audioGroupHooks.freeAll();
    freeRecorders();
    // The tables go even when the engine was off: the chunk readers filled them.
    audioSources.clear();
    // freeAll has waited for the group loaders by now, so no loader thread still works on the
    // sounds deleted here.
    destroyTable(soundAssets);
    soundNames.clear();
    refundBufferSoundCharges();
    destroyTable(bufferSounds);
    destroyTable(playQueues);
    destroyTable(fileStreams);
    freeVoices();
    freeAudioEmitters();
    // The next start asks for the initial 128 sources again, whatever count the last device
    // allowed.
    voiceLimit = kInitialVoiceLimit;
    nextVoiceId = voiceIdBase;
}

void suspendAudio() {
    debugOutputStream.print("Audio: suspending\n");
    // The flag goes up first, so the frame update is already off while the decoder groups come to
    // rest.
    audioSuspended = 1;
    if (streamSetHooks.pauseDecoders) streamSetHooks.pauseDecoders();
    debugOutputStream.print("Audio: suspended\n");
}

bool resumeAudioAfterSuspend() {
    if (!audioSuspended) return false;
    audioSuspended = 0;
    if (streamSetHooks.resumeDecoders) streamSetHooks.resumeDecoders();
    return true;
}

void pauseLegacyMusic() {
    if (!audioDisabled && !audioEngineEnabled && engineLegacyManager) engineLegacyManager->pauseAll();
}

void resumeLegacyMusic() {
    if (!audioDisabled && !audioEngineEnabled && engineLegacyManager) engineLegacyManager->resumeAll();
}

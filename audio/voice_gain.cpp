/*
 * Reads and changes the gain, pitch, length and position of sounds and voices, with the id
 * deciding which is meant: ids from voiceIdBase up are voices, the others sounds or play queues.
 * Changes to a sound are stored in its asset and, for gain and pitch, passed to the voices playing
 * it. A fade only records a step and a frame count here. Streamed voices are probed, moved and
 * located through the stream hooks, the rest through their source or buffer.
 */
#include "audio/voice_gain.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/emitters.h"
#include "audio/sound_asset.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "platform/audio_device.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

using platform::SourceFloat;

namespace {

// Either flag is enough. The getters then answer with neutral values: gain 0, pitch 1, position 0
// and length not computed.
bool audioOff() { return audioDisabled || !audioEngineEnabled; }

bool isVoiceId(int32_t id) { return id >= voiceIdBase; }

// Bytes of one decoded stream chunk.
constexpr int32_t kStreamChunkBytes = 0x4000;

}  // namespace

// The voice must not be null. A missing asset or emitter counts as a factor of 1, so a voice at
// 0.5 with a sound at 0.8 and an emitter at 0.5 is heard at 0.2.
float effectiveVoiceGain(const Voice* voice) {
    SoundAsset* asset = audioDisabled ? nullptr : getSoundAsset(voice->soundId);
    float gain = voice->gain * (asset ? asset->gain : 1.0f);
    if (voice->emitter) gain *= voice->emitter->gain;
    return gain;
}

void applyVoiceGain(Voice* voice) {
    // A stopping voice is skipped, so its source keeps the gain it last had.
    if (!voice || !voice->active || voice->stopping) return;
    const uint32_t source = voiceSource(voice);
    if (!source) return;
    platform::setSourceFloat(source, SourceFloat::Gain, effectiveVoiceGain(voice));
}

void applySoundGainToVoices(int32_t soundId) {
    for (Voice* v : VoiceList)
        if (v && v->active && !v->stopping && v->soundId == soundId) applyVoiceGain(v);
}

// For a voice this is its own gain, without the factors of the sound and the emitter.
float soundGain(int32_t id) {
    if (audioOff()) return 0;
    if (isVoiceId(id)) {
        Voice* v = voiceWithId(id);
        return v ? v->gain : 0;
    }
    SoundAsset* asset = getSoundAsset(id);
    return asset ? asset->gain : 0;
}

// Works in whole milliseconds per frame: at speed 30 a step is 33 ms, so 1000 ms take 30 frames;
// at 60 it is 16 ms, giving 62. The result is at least 1, as the callers divide by it, so negative
// times also give one frame.
int32_t fadeFrameCount(int32_t milliseconds) {
    double rate = kFadeSpeedWithoutRoom;
    if (gameData.layerMode) rate = gameFrameTimer.currentRate();
    else if (currentRoom) rate = currentRoom->speed;
    // The speed divides 1000: a rate that is not a positive number counts as
    // the speed without a room.
    if (!(rate > 0) || !std::isfinite(rate)) rate = kFadeSpeedWithoutRoom;
    double wholeStep = std::floor(1000.0 / rate);
    // A speed above 1000 would give a step of 0 and a division by zero, and a tiny one a step too
    // big for the integer; both ends are held here.
    int32_t step = wholeStep < 1 ? 1 : wholeStep > 1e9 ? 1000000000 : int32_t(wholeStep);
    int32_t frames = milliseconds / step;
    return frames < 1 ? 1 : frames;
}

float gainTarget(float target) { return target >= 0 && std::isfinite(target) ? target : 0.0f; }

void fadeVoiceGain(Voice* voice, float target, int32_t milliseconds) {
    if (!voice) return;
    target = gainTarget(target);
    if (milliseconds != 0) {
        int32_t frames = fadeFrameCount(milliseconds);
        // From gain 1 to 0.25 over 30 frames the step is -0.025. The gain itself stays as it is
        // here, and a fade already running is replaced, starting from the gain it has reached.
        voice->fadeStep = (target - voice->gain) / float(frames);
        voice->fadeFrames = frames;
        return;
    }
    // An equal gain is not enough to leave early: a running fade would carry the gain away from
    // the target, so it must still be cancelled below.
    if (target == voice->gain && voice->fadeFrames <= 0) return;
    voice->gain = target;
    voice->fadeFrames = 0;
    applyVoiceGain(voice);
}

void fadeSoundGain(int32_t id, float target, int32_t milliseconds) {
    if (audioOff()) return;
    target = gainTarget(target);
    if (isVoiceId(id)) {
        fadeVoiceGain(voiceWithId(id), target, milliseconds);
        return;
    }
    // The same steps as fadeVoiceGain, kept in the asset, so one fade serves every voice of the
    // sound.
    SoundAsset* asset = getSoundAsset(id);
    if (!asset) return;
    if (milliseconds != 0) {
        int32_t frames = fadeFrameCount(milliseconds);
        asset->fadeStep = (target - asset->gain) / float(frames);
        asset->fadeFrames = frames;
        return;
    }
    if (target == asset->gain && asset->fadeFrames <= 0) return;
    asset->gain = target;
    asset->fadeFrames = 0;
    applySoundGainToVoices(id);
}

void setSoundPitch(int32_t id, float pitch) {
    // NaN keeps the last pitch, as an emitter's does; the rest is clamped into the range.
    if (audioOff() || std::isnan(pitch)) return;
    // Zero, negative values and minus infinity become 0.01, plus infinity 100.
    if (!(pitch >= kMinimumPitch)) pitch = kMinimumPitch;
    if (pitch > kMaximumPitch) pitch = kMaximumPitch;
    if (isVoiceId(id)) {
        Voice* v = voiceWithId(id);
        if (!v) return;
        v->pitch = pitch;
        if (uint32_t source = voiceSource(v)) platform::setSourceFloat(source, SourceFloat::Pitch, pitch);
        return;
    }
    SoundAsset* asset = getSoundAsset(id);
    if (!asset) return;
    asset->pitch = pitch;
    for (Voice* v : VoiceList) {
        if (!v || !v->active || v->stopping || v->soundId != id) continue;
        // The emitter's pitch is a factor on top of the sound's: 1.5 with an emitter at 0.5 plays
        // at 0.75.
        float voicePitch = v->emitter ? pitch * v->emitter->pitch : pitch;
        platform::setSourceFloat(voiceSource(v), SourceFloat::Pitch, voicePitch);
    }
}

float soundPitch(int32_t id) {
    if (audioOff()) return 1;
    if (isVoiceId(id)) {
        Voice* v = voiceWithId(id);
        return v ? v->pitch : 1;
    }
    SoundAsset* asset = getSoundAsset(id);
    return asset ? asset->pitch : 1;
}

// A voice id is first turned into its sound. The length is worked out on the first request and
// kept in the asset, where a negative value means not known yet.
float soundLength(int32_t id) {
    if (audioOff()) return kLengthNotComputed;
    int32_t soundId = id;
    if (isVoiceId(id)) {
        Voice* v = voiceWithId(id);
        if (!v) return kLengthNotComputed;
        soundId = v->soundId;
    }
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset) return kLengthNotComputed;
    if (asset->length >= 0) return asset->length;
    if (asset->isStreamed()) {
        // The probe stores the length in the asset, or leaves it negative when the stream cannot
        // be opened; hence the second test.
        if (streamSetHooks.probe) streamSetHooks.probe(asset);
        return asset->length >= 0 ? asset->length : kLengthNotComputed;
    }
    if (asset->openALBuffer <= 0) return kLengthNotComputed;
    logAudioError(nullptr);
    platform::AudioBufferInfo info = platform::audioBufferInfo(uint32_t(asset->openALBuffer));
    if (logAudioError("reading a sound's length") != 0) return kLengthNotComputed;
    // A buffer that reports no channels, bits or rate has no length to give.
    const int32_t bytesPerSample = info.bits / 8;
    if (info.channels <= 0 || bytesPerSample <= 0 || info.frequency <= 0) return kLengthNotComputed;
    // Bytes to seconds: 176400 bytes of 16-bit stereo at 44100 are 44100 frames, or 1 second.
    asset->length = float(info.size / info.channels / bytesPerSample) / float(info.frequency);
    return asset->length;
}

void setVoicePosition(int32_t id, float seconds) {
    if (audioOff()) return;
    // NaN is refused; before the start is the start, and past the end (the
    // infinities too) the end, below for each kind of voice.
    if (std::isnan(seconds)) return;
    seconds = std::max(seconds, 0.0f);
    if (isPlayQueueId(id)) {
        debugOutputStream.print("Audio: play queue %d has no position to set\n", int(id));
        return;
    }
    if (!isVoiceId(id)) {
        SoundAsset* asset = getSoundAsset(id);
        if (!asset) return;
        float length = soundLength(id);
        // Sets where the sound starts, not where a playing voice is. A position at or past the end
        // leaves the old start, and so does an unknown length, as -1 is below every position
        // allowed here.
        if (seconds < length) asset->startPosition = seconds;
        return;
    }
    Voice* v = voiceWithId(id);
    if (!v) return;
    if (v->streamed) {
        SoundAsset* asset = getSoundAsset(v->soundId);
        // A rate of 0 or less marks a stream not probed yet; its length is needed for the limit on
        // the next line.
        if (asset && asset->sampleRate <= 0 && streamSetHooks.probe) streamSetHooks.probe(asset);
        if (asset && asset->sampleRate > 0 && asset->length > 0) seconds = std::min(seconds, asset->length);
        if (streamSetHooks.seekVoice) streamSetHooks.seekVoice(v->sourceIndex, seconds);
        return;
    }
    if (!isVoicePlaying(v)) return;
    platform::setSourceFloat(voiceSource(v), SourceFloat::SecondOffset, seconds);
    logAudioError("setting a voice's position");
}

// For a sound this is the start position stored by setVoicePosition, for a play queue the position
// of the voice found playing it. Anything missing gives 0.
float voicePosition(int32_t id) {
    if (audioOff()) return 0;
    Voice* v = nullptr;
    if (isVoiceId(id)) {
        v = voiceWithId(id);
    } else if (isPlayQueueId(id)) {
        v = findVoiceOfSound(id);
    } else {
        SoundAsset* asset = getSoundAsset(id);
        return asset ? asset->startPosition : 0;
    }
    if (!v) return 0;
    if (!v->streamed) return platform::sourceFloat(voiceSource(v), SourceFloat::SecondOffset);
    if (v->stopRequested) return 0;
    SoundAsset* asset = getSoundAsset(v->soundId);
    const StreamSlotInfo* slot = streamSetHooks.slotOf ? streamSetHooks.slotOf(v->sourceIndex, -1) : nullptr;
    if (!asset || !slot) return 0;
    if (asset->sampleRate <= 0 && streamSetHooks.probe) streamSetHooks.probe(asset);
    // A rate that stays unknown gives no position rather than a division by 0.
    if (asset->sampleRate <= 0 || asset->channels <= 0) return 0;
    // Two bytes for each sample: a stereo chunk holds 4096 frames, a mono one 8192.
    const int32_t framesPerChunk = kStreamChunkBytes / (asset->channels * 2);
    // Chunks counted, plus the offset within the source, plus the base of the last start or seek.
    // Ten stereo chunks and 1000 samples at 44100 are about 0.95 seconds; with a base of 2 the
    // position is about 2.95.
    double position = (double(slot->chunkCounter.load(std::memory_order_relaxed)) * framesPerChunk +
                       platform::sourceSampleOffset(voiceSource(v))) / asset->sampleRate + slot->baseSeconds;
    // In a sound of 10 seconds, 23.5 becomes 3.5 for a looping voice and 10 for any other. An
    // unknown length leaves the position unlimited.
    if (asset->length > 0 && position > asset->length)
        position = v->loop ? std::fmod(position, double(asset->length)) : asset->length;
    return float(position);
}

// The value is the voice's listener mask; 1 stands in for a missing voice.
int32_t voiceUserValue(int32_t voiceId) {
    if (audioOff()) return 1;
    Voice* v = voiceWithId(voiceId);
    return v ? v->listenerMask : 1;
}

void setVoiceUserValue(int32_t voiceId, int32_t mask) {
    if (audioOff()) return;
    if (Voice* v = voiceWithId(voiceId)) v->listenerMask = mask;
}

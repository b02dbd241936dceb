/*
 * Keeps emitters, which are places in space with their own gain, pitch and falloff for voices to
 * play from. playSoundOnEmitter links voice and emitter both ways, through the emitter's voices
 * list and the voice's emitter pointer, and code that ends the link has to clear both sides.
 * Position and velocity are only stored by their setters and reach the sources in updateEmitters,
 * while falloff and pitch are passed to sounding voices at once. An emitter's id is its slot in
 * audioEmitters, and a freed emitter keeps its object there for reuse.
 */
#include "audio/emitters.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "base/free_slot.h"
#include "platform/audio_device.h"

using platform::SourceFloat;
using platform::SourceState;
using platform::SourceVector;

std::vector<AudioEmitter*> audioEmitters;

namespace {

bool audioOff() { return audioDisabled || !audioEngineEnabled; }

// The table starts with this many slots and doubles when every slot is taken.
constexpr size_t kEmitterGrowth = 8;
size_t firstFreeEmitter = 0;  // no free slot below it

// Null when audio is off, for an index outside the table and for a slot never filled. A freed
// emitter is still returned, so callers that need a live one test inUse themselves.
AudioEmitter* emitterAt(int32_t index) {
    if (audioOff() || index < 0 || index >= int32_t(audioEmitters.size())) return nullptr;
    return audioEmitters[size_t(index)];
}

// The source's pitch: the emitter's times the sound's, within the range OpenAL takes.
float sourcePitch(const AudioEmitter* e, const SoundAsset* asset) {
    // The product is limited, not the factors, so an emitter pitch of 0 still plays at
    // kMinimumPitch.
    return std::clamp(e->pitch * asset->pitch, kMinimumPitch, kMaximumPitch);
}

}  // namespace

// The assignment empties the voices list without telling the voices in it, so this is for an
// emitter that has none.
void AudioEmitter::reset() {
    *this = AudioEmitter{};
    listenerMask = defaultListenerMask;
}

int32_t createAudioEmitter() {
    if (audioOff()) return -1;
    // A slot counts as free when it never held an emitter or when its emitter is no longer in use.
    const size_t index = takeFreeSlot(firstFreeEmitter, audioEmitters.size(),
                                      [](size_t k) { return !audioEmitters[k] || !audioEmitters[k]->inUse; });
    // An index equal to the table's size means that it is full: it grows from 0 to 8 slots, then
    // to 16. The emitters are held by pointer, so growth does not move them and the voices'
    // emitter pointers stay valid.
    if (index == audioEmitters.size()) audioEmitters.resize(std::max(index * 2, kEmitterGrowth), nullptr);
    AudioEmitter*& slot = audioEmitters[index];
    if (!slot) {
        slot = new AudioEmitter();
        slot->reset();
    }
    slot->inUse = 1;
    return int32_t(index);
}

void freeEmitter(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    if (!e || audioDisabled) return;
    // Only voices that are sounding and hold a source are stopped; those already stopping are left
    // to finish.
    for (Voice* v : e->voices)
        if (v && v->active && !v->stopping && v->sourceIndex >= 0) stopSound(v->voiceId);
    e->inUse = 0;
    // Tells the search about the lower slot, which keeps the rule that no free slot lies below
    // firstFreeEmitter.
    releaseFreeSlot(firstFreeEmitter, size_t(index));
}

bool emitterExists(int32_t index) {
    if (audioDisabled) return false;
    AudioEmitter* e = emitterAt(index);
    return e && e->inUse;
}

// A position or velocity the device layer would refuse is never stored: the
// emitter keeps its last one.
void setEmitterPosition(int32_t index, float x, float y, float z) {
    if (!platform::audioVectorAccepted(x, y, z)) return;
    if (AudioEmitter* e = emitterAt(index)) {
        e->positionX = x;
        e->positionY = y;
        e->positionZ = z;
    }
}

void setEmitterVelocity(int32_t index, float x, float y, float z) {
    if (!platform::audioVectorAccepted(x, y, z)) return;
    if (AudioEmitter* e = emitterAt(index)) {
        e->velocityX = x;
        e->velocityY = y;
        e->velocityZ = z;
    }
}

// A missing emitter answers with a default EmitterVector, so callers cannot tell it from an
// emitter with those values; emitterExists can.
EmitterVector emitterPosition(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    return e ? EmitterVector{e->positionX, e->positionY, e->positionZ} : EmitterVector{};
}

EmitterVector emitterVelocity(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    return e ? EmitterVector{e->velocityX, e->velocityY, e->velocityZ} : EmitterVector{};
}

void setEmitterFalloff(int32_t index, float referenceDistance, float maxDistance, float falloff) {
    // The three values are checked together before any is stored, so one bad value leaves the
    // whole set unchanged.
    AudioEmitter* e = emitterAt(index);
    // Distances and rolloff the device layer would refuse (negative, NaN,
    // infinite) leave the last ones in place.
    if (!e || !platform::audioFloatAccepted(SourceFloat::ReferenceDistance, referenceDistance) ||
        !platform::audioFloatAccepted(SourceFloat::MaxDistance, maxDistance) ||
        !platform::audioFloatAccepted(SourceFloat::RolloffFactor, falloff))
        return;
    e->referenceDistance = referenceDistance;
    e->maxDistance = maxDistance;
    e->falloff = falloff;
    // Sources keep their own copy of these values and updateEmitters does not renew them, so
    // voices already playing are updated here.
    for (Voice* v : e->voices) {
        if (!isVoicePlaying(v)) continue;
        const uint32_t source = voiceSource(v);
        platform::setSourceFloat(source, SourceFloat::MaxDistance, maxDistance);
        platform::setSourceFloat(source, SourceFloat::ReferenceDistance, referenceDistance);
        platform::setSourceFloat(source, SourceFloat::RolloffFactor, falloff);
        logAudioError("setting an emitter's falloff");
    }
}

void setEmitterGain(int32_t index, float gain) {
    AudioEmitter* e = emitterAt(index);
    // A finite negative gain is ignored; NaN and the infinities count as 0,
    // as they do for every other gain.
    if (!e || (gain < 0 && std::isfinite(gain))) return;
    // The gain is only stored here; playSoundOnEmitter multiplies it by the sound's gain when a
    // voice starts.
    e->gain = gainTarget(gain);
}

float emitterGain(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    return e ? e->gain : 0;
}

void setEmitterPitch(int32_t index, float pitch) {
    AudioEmitter* e = emitterAt(index);
    if (!e) return;
    // Negative and NaN pitches are ignored; above the range (the infinities
    // too) the pitch is clamped as a sound's is.
    if (pitch >= 0) e->pitch = std::min(pitch, kMaximumPitch);
    // The source takes the combined pitch, so each voice needs its own sound's pitch; a voice
    // whose sound no longer exists keeps the pitch it has.
    for (Voice* v : e->voices) {
        if (!v || !v->active || v->stopping || v->sourceIndex < 0) continue;
        SoundAsset* asset = getSoundAsset(v->soundId);
        if (asset) platform::setSourceFloat(voiceSource(v), SourceFloat::Pitch, sourcePitch(e, asset));
    }
}

// A missing emitter answers 1, the pitch that changes nothing.
float emitterPitch(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    return e ? e->pitch : 1;
}

int32_t emitterListenerMask(int32_t index) {
    AudioEmitter* e = emitterAt(index);
    return e ? e->listenerMask : 1;
}

void setEmitterListenerMask(int32_t index, int32_t mask) {
    if (AudioEmitter* e = emitterAt(index)) e->listenerMask = mask;
}

// Returns the new voice's id, 0 when the sound does not exist or its group is not ready, and -1
// when audio is off, the emitter is not in use, no voice is to be had or the start fails.
int32_t playSoundOnEmitter(int32_t emitter, int32_t soundId, int32_t loop, float priority) {
    if (audioOff()) return -1;
    logAudioError("before playing on an emitter");
    AudioEmitter* e = emitterAt(emitter);
    if (!e || !e->inUse) {
        debugOutputStream.print("Audio: emitter %d does not exist\n", int(emitter));
        return -1;
    }
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset) {
        debugOutputStream.print("Audio: playing sound %d on an emitter, which does not exist\n", int(soundId));
        return 0;
    }
    if (!soundGroupReady(soundId, asset)) return 0;
    Voice* v = acquireVoice(soundId, priority);
    if (!v) return -1;
    v->voiceId = nextVoiceId++;
    v->soundId = soundId;
    v->loop = loop > 0 ? 1 : 0;
    v->priority = priority;
    v->gain = 1;
    v->fadeFrames = 0;
    v->emitter = e;
    // Copied at the start, so setEmitterListenerMask changes the emitter and later voices but not
    // this one.
    v->listenerMask = e->listenerMask;
    bool placed = false;
    // Takes over the first empty or inactive entry, so the list grows only when every entry holds
    // an active voice.
    for (Voice*& slot : e->voices) {
        if (!slot || !slot->active) {
            slot = v;
            placed = true;
            break;
        }
    }
    if (!placed) e->voices.push_back(v);
    const uint32_t source = voiceSource(v);
    // The position is in world coordinates, not relative to the listener. The source may have
    // served another sound before, so each setting is written anew, and before startVoice, so that
    // the first samples are already mixed with them.
    platform::setSourceRelative(source, false);
    platform::setSourceFloat(source, SourceFloat::MaxDistance, e->maxDistance);
    platform::setSourceFloat(source, SourceFloat::Gain, asset->gain * e->gain);
    platform::setSourceFloat(source, SourceFloat::Pitch, sourcePitch(e, asset));
    platform::setSourceFloat(source, SourceFloat::ReferenceDistance, e->referenceDistance);
    platform::setSourceFloat(source, SourceFloat::RolloffFactor, e->falloff);
    platform::setSourceVector(source, SourceVector::Position, e->positionX, e->positionY, e->positionZ);
    platform::setSourceVector(source, SourceVector::Velocity, e->velocityX, e->velocityY, e->velocityZ);
    const bool started = startVoice(asset, v);
    logAudioError("playing on an emitter");
    if (started) return v->voiceId;
    // A voice that did not start must not stay linked, or the emitter would go on listing it.
    removeVoiceFromEmitter(v);
    return -1;
}

void updateEmitters() {
    for (AudioEmitter* e : audioEmitters) {
        if (!e || !e->inUse) continue;
        // Taken by reference, so that setting v to null below empties the list entry, which
        // playSoundOnEmitter can then fill again.
        for (Voice*& v : e->voices) {
            if (!v) continue;
            bool alive = false;
            if (v->active) {
                SourceState s = platform::sourceState(voiceSource(v));
                // A streamed voice counts as alive whatever its source says, because an OpenAL
                // source also stops when its queue runs dry. Paused voices are kept too, so they
                // can resume on the emitter.
                alive = v->streamed || s == SourceState::Playing || s == SourceState::Paused;
            }
            if (alive) {
                const uint32_t source = voiceSource(v);
                platform::setSourceVector(source, SourceVector::Position, e->positionX, e->positionY, e->positionZ);
                platform::setSourceVector(source, SourceVector::Velocity, e->velocityX, e->velocityY, e->velocityZ);
                logAudioError("moving an emitter's voice");
                continue;
            }
            // The sound has ended: the voice's flags are cleared and both sides of the link are
            // dropped.
            v->active = 0;
            v->stopping = 0;
            v->stopRequested = 0;
            v->emitter = nullptr;
            v = nullptr;
        }
    }
}

// Entries are emptied and not erased, so the list keeps its size and a loop running over it stays
// valid.
void removeVoiceFromEmitter(Voice* voice) {
    if (!voice || !voice->emitter) return;
    for (Voice*& slot : voice->emitter->voices)
        if (slot == voice) slot = nullptr;
    voice->emitter = nullptr;
}

void clearEmitterVoices() {
    for (AudioEmitter* e : audioEmitters) {
        if (!e) continue;
        // The voices outlive the list, so their pointers back to the emitter are cleared before
        // the entries go.
        for (Voice* v : e->voices)
            if (v) v->emitter = nullptr;
        e->voices.clear();
    }
}

void freeAudioEmitters() {
    // Has to come before the deletes, or voices would keep pointers to emitters that no longer
    // exist.
    clearEmitterVoices();
    for (AudioEmitter* e : audioEmitters) delete e;
    audioEmitters.clear();
    // The table is empty again, so the search must start from slot 0.
    firstFreeEmitter = 0;
}

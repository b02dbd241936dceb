#pragma once
// Gains, fades, pitch, length and position of sounds and voices.
#include <cstdint>

struct SoundAsset;
struct Voice;

// The length a sound reports while it is not known.
constexpr float kLengthNotComputed = -1.0f;
// The pitch range OpenAL Soft accepts.
constexpr float kMinimumPitch = 0.01f;
constexpr float kMaximumPitch = 100.0f;
// The game speed a fade counts frames by when there is no usable rate.
constexpr int32_t kFadeSpeedWithoutRoom = 30;

// Voice gain x sound gain x emitter gain.
// A gain as OpenAL takes it: below 0, NaN and the infinities (a huge real
// read as a single too) become 0.
float gainTarget(float target);
float effectiveVoiceGain(const Voice* voice);
void applyVoiceGain(Voice* voice);
void applySoundGainToVoices(int32_t soundId);
float soundGain(int32_t id);
// Frames of a fade of ms milliseconds at the current game speed.
int32_t fadeFrameCount(int32_t milliseconds);
void fadeSoundGain(int32_t id, float target, int32_t milliseconds);
void fadeVoiceGain(Voice* voice, float target, int32_t milliseconds);
void setSoundPitch(int32_t id, float pitch);
float soundPitch(int32_t id);
float soundLength(int32_t id);
void setVoicePosition(int32_t id, float seconds);
float voicePosition(int32_t id);
int32_t voiceUserValue(int32_t voiceId);
void setVoiceUserValue(int32_t voiceId, int32_t mask);

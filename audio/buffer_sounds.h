#pragma once
// Sounds made from a range of a script buffer (ids from 100000): the bytes are
// copied into an OpenAL buffer, and the script buffer's use count is raised
// while the sound exists. The driver's copy is charged to the memory ceiling
// while the sound exists (no allocator hook sees it).
#include <cstdint>

// PCM data types of buffer sounds and play queues (BufferType values).
constexpr int32_t kPcmUnsigned8 = 1;
constexpr int32_t kPcmSigned16 = 4;

// The OpenAL format of a data type and channel kind (0 or 2 mono, 1 stereo);
// 0 for anything else.
int32_t pcmFormatFor(int32_t dataType, int32_t channelKind);

// The new sound's id, or -1: a bad data type or channel kind raises a
// non-fatal error; a missing or empty buffer and a range outside its used
// bytes cost a log line; samples that would pass the memory ceiling end the
// game with the out-of-memory error. The length (0: to the end) is cut to whole sample
// frames.
int32_t createBufferSound(int32_t bufferId, int32_t dataType, int32_t sampleRate, int32_t offset, int32_t length,
                          int32_t channelKind);
// 1, or 0 for an id outside the range or a free slot. Voices of the sound stop at once.
int32_t freeBufferSound(int32_t soundId);
// Gives back the charges of every buffer sound (the engine's shutdown frees them all).
void refundBufferSoundCharges();
// The buffer sound whose OpenAL buffer this is, -1 when none.
int32_t bufferSoundOfOpenALBuffer(uint32_t buffer);

#pragma once
// Play queues (ids from 200000): ranges of script buffers queued on one source
// and played back to back; each range that has played (or was dropped when the
// queue's voice went) is reported to scripts as asynchronous event 74.
#include <cstdint>

struct Voice;

// Play-queue voices may only be stolen from voices below this priority.
constexpr float kPlayQueuePriority = 100.0f;

// The queue's id, or -1 (a non-fatal error) for a bad data type or channel kind.
int32_t createPlayQueue(int32_t dataType, int32_t sampleRate, int32_t channelKind);
// Queues a range of the buffer; the queue's voice id, or -1. Does not start playback.
int32_t queuePlayQueueBuffer(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length);
// Unqueues the voice's processed buffers, frees their buffer sounds and, for a
// play-queue voice, reports each with the shutdown flag.
void reportQueuedBuffers(Voice* voice, int32_t queueId, bool shutdown);
// 1, or 0 for an id outside the range or a free slot. Pending ranges are
// reported with the shutdown flag.
int32_t freePlayQueue(int32_t queueId);
// Per frame: the processed buffers of every queue's playing voice.
void updatePlayQueues();
// The hook of releaseVoice for play-queue voices.
void playQueueVoiceReleased(Voice* voice);

#pragma once
// Timelines: moments in strictly ascending steps, each running an event handler
// or a script when an instance's timeline position passes it. The table (TMLN,
// plus timelines added at run time) keeps names beside the timelines.
#include <cstdint>

#include "data/byte_reader.h"

class EventHandler;

// A moment's event: an EventHandler pointer (low bit 0), a tagged script
// reference (script index × 2 + 1), or 0 for nothing.
using MomentEvent = uintptr_t;
inline bool isScriptMoment(MomentEvent e) { return (e & 1) != 0; }
inline int32_t momentScriptIndex(MomentEvent e) { return int32_t(intptr_t(e) >> 1); }
inline MomentEvent scriptMomentEvent(int32_t scriptIndex) { return MomentEvent(intptr_t(scriptIndex) * 2 + 1); }

class Timeline {
public:
    Timeline();
    virtual ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Deletes every handler and empties the moments.
    void clear();
    // Reads a TMLN entry at a file offset of the chunk: steps must ascend strictly.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset);
    int32_t momentCount() const { return count_; }
    MomentEvent momentEvents(int32_t m) const;
    int32_t momentStep(int32_t m) const;
    int32_t findMoment(int32_t step) const;
    // 0 without moments; the count when the position is above the last step.
    int32_t firstMomentAtOrAfter(double position) const;
    // -1 without moments or below the first step.
    int32_t lastMomentAtOrBefore(double position) const;
    bool prepare();
    // Returns the index of the moment (new or existing) with that step.
    int32_t insertScriptMoment(int32_t step, int32_t scriptIndex);
    // The moment with that step runs the script instead (its handler is deleted);
    // no such moment: nothing.
    void setMomentScript(int32_t step, int32_t scriptIndex);
    // Adds a moment with an empty handler; returns its index (or the existing one's).
    int32_t addMoment(int32_t step);
    void deleteMoment(int32_t step);

    Timeline* self;

private:
    void insertAt(int32_t at, int32_t step, MomentEvent event);
    // False, the capacity as it was, when the larger blocks cannot be had.
    bool reserve(int32_t n);

    int32_t count_ = 0;
    int32_t capacity_ = 0;
    MomentEvent* events_ = nullptr;
    int32_t* steps_ = nullptr;
};

void createTimelineTable();
void freeTimelineTable();
bool loadTimelineChunk(ByteReader& chunk);
int32_t timelineCount();
bool timelineExists(int32_t index);
// The name, or the shared empty text.
const char* timelineName(int32_t index);
int32_t findTimelineByName(const char* text);
Timeline* getTimeline(int32_t index);
// Post-load step.
bool prepareTimelines();
int32_t addTimeline();
// Frees the timeline and leaves its slot empty, so later timelines keep their indices.
bool deleteTimeline(int32_t index);

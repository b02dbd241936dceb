/*
 * Keeps the timelines in a vector of slots, where a slot's position is the timeline's index, and
 * holds the moments of each as two parallel arrays sorted by step. Loading reads the offset list
 * first, then fills one slot per offset and lets the timeline read its own moments and create
 * their handlers. Lookups by step or position are binary searches, so inserts must keep the steps
 * strictly ascending. After loading, prepareTimelines walks the slots and has each timeline
 * prepare its handlers, with CurrentEvent telling which timeline and step is at work.
 */
#include "data/timeline.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "vm/value.h"

namespace {

constexpr const char* kAddedTimelineFormat = "timeline%d";

struct TimelineSlot {
    Timeline* timeline = nullptr;
    const char* name = nullptr;  // into the data file, or owned when ownsName
    bool ownsName = false;
};
std::vector<TimelineSlot> table;

void deleteEvent(MomentEvent event) {
    // Zero and script moments own no memory; only an untagged value is a handler pointer to
    // delete.
    if (event && !isScriptMoment(event)) delete reinterpret_cast<EventHandler*>(event);
}

// Resetting the slot leaves it empty in place: getTimeline then returns null for it, and a second
// release finds nothing to free. A name that points into the data file is not freed.
void releaseSlot(TimelineSlot& slot) {
    delete slot.timeline;
    if (slot.ownsName) freeTracked(const_cast<char*>(slot.name));
    slot = TimelineSlot{};
}

}  // namespace

// ---- Timeline ----

Timeline::Timeline() : self(this) {}

Timeline::~Timeline() {
    clear();
    freeTracked(events_);
    freeTracked(steps_);
}

void Timeline::clear() {
    for (int32_t m = 0; m < count_; ++m) deleteEvent(events_[m]);
    count_ = 0;
}

bool Timeline::reserve(int32_t n) {
    if (n <= capacity_) return true;
    // Doubles, or takes n when that is larger: from capacity 4, a need of 5 gives 8 and a need of
    // 20 gives 20.
    int32_t grown = capacity_ * 2 > n ? capacity_ * 2 : n;
    if (!growTracked(events_, size_t(grown))) return false;
    if (!growTracked(steps_, size_t(grown))) return false;  // the events' larger block is kept for the next try
    capacity_ = grown;
    return true;
}

// Callers pass the position found by firstMomentAtOrAfter after findMoment has ruled out an equal
// step, which keeps the order strict. The ranges overlap, hence memmove; at the end of the list it
// moves 0 bytes.
void Timeline::insertAt(int32_t at, int32_t step, MomentEvent event) {
    if (!reserve(count_ + 1)) return;  // out of memory: the moment is not added
    std::memmove(events_ + at + 1, events_ + at, sizeof(MomentEvent) * size_t(count_ - at));
    std::memmove(steps_ + at + 1, steps_ + at, sizeof(int32_t) * size_t(count_ - at));
    events_[at] = event;
    steps_[at] = step;
    ++count_;
}

bool Timeline::readFromData(ByteReader& chunk, uint32_t entryOffset) {
    clear();
    ByteReader e = chunk.restFrom(entryOffset, "timeline entry");
    e.skip(4);  // the name, read by the table
    // 8 bytes a moment: its step word and its actions word.
    uint32_t moments = e.count(8);
    if (e.failed()) return false;
    if (!reserve(int32_t(moments))) return false;
    for (uint32_t m = 0; m < moments; ++m) {
        uint32_t at = e.position();
        int32_t step = e.i32();
        uint32_t actions = e.u32();
        if (e.failed()) return false;
        if (count_ > 0 && step <= steps_[count_ - 1]) {
            e.fail(at, "moment step %d does not follow step %d", step, steps_[count_ - 1]);
            return false;
        }
        auto* handler = new EventHandler();
        events_[count_] = reinterpret_cast<MomentEvent>(handler);
        steps_[count_] = step;
        ++count_;
        // The handler is already counted in, so clear() or the destructor deletes it even when its
        // own read fails.
        if (!handler->readFromData(chunk, actions)) return false;
    }
    return true;
}

MomentEvent Timeline::momentEvents(int32_t m) const { return m >= 0 && m < count_ ? events_[m] : 0; }

int32_t Timeline::momentStep(int32_t m) const { return m >= 0 && m < count_ ? steps_[m] : 0; }

// Finds the first index whose step is not below the wanted one, then tests for equality. With
// steps 0, 10, 30, a search for 20 ends at index 2, where 30 differs, and gives -1.
int32_t Timeline::findMoment(int32_t step) const {
    int32_t low = 0, high = count_;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (steps_[mid] < step) low = mid + 1; else high = mid;
    }
    return low < count_ && steps_[low] == step ? low : -1;
}

int32_t Timeline::firstMomentAtOrAfter(double position) const {
    int32_t low = 0, high = count_;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (double(steps_[mid]) < position) low = mid + 1; else high = mid;
    }
    return low;
}

// With steps 0, 10, 30 and position 10.5, the search ends at index 2 and the result is 1.
int32_t Timeline::lastMomentAtOrBefore(double position) const {
    int32_t low = 0, high = count_;  // first index whose step is above the position
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (double(steps_[mid]) <= position) low = mid + 1; else high = mid;
    }
    return low - 1;
}

// Sets the kind and step in CurrentEvent but not the timeline index, which prepareTimelines sets
// and later restores. Stops at the first handler that fails.
bool Timeline::prepare() {
    CurrentEvent.kind = EventKind::TimelineMoment;
    for (int32_t m = 0; m < count_; ++m) {
        CurrentEvent.subtype = steps_[m];
        if (events_[m] && !isScriptMoment(events_[m]) && !reinterpret_cast<EventHandler*>(events_[m])->prepare()) return false;
    }
    return true;
}

int32_t Timeline::insertScriptMoment(int32_t step, int32_t scriptIndex) {
    int32_t found = findMoment(step);
    if (found >= 0) return found;
    int32_t at = firstMomentAtOrAfter(double(step));
    insertAt(at, step, scriptMomentEvent(scriptIndex));
    return at;
}

void Timeline::setMomentScript(int32_t step, int32_t scriptIndex) {
    int32_t m = findMoment(step);
    if (m < 0) return;
    // Must come before the overwrite, which drops the stored pointer to the old handler.
    deleteEvent(events_[m]);
    events_[m] = scriptMomentEvent(scriptIndex);
}

int32_t Timeline::addMoment(int32_t step) {
    int32_t found = findMoment(step);
    if (found >= 0) return found;
    int32_t at = firstMomentAtOrAfter(double(step));
    insertAt(at, step, reinterpret_cast<MomentEvent>(new EventHandler()));
    return at;
}

void Timeline::deleteMoment(int32_t step) {
    int32_t m = findMoment(step);
    if (m < 0) return;
    deleteEvent(events_[m]);
    std::memmove(events_ + m, events_ + m + 1, sizeof(MomentEvent) * size_t(count_ - m - 1));
    std::memmove(steps_ + m, steps_ + m + 1, sizeof(int32_t) * size_t(count_ - m - 1));
    --count_;
}

// ---- the table ----

void createTimelineTable() { freeTimelineTable(); }

void freeTimelineTable() {
    for (TimelineSlot& slot : table) releaseSlot(slot);
    table.clear();
    table.shrink_to_fit();
}

bool loadTimelineChunk(ByteReader& chunk) {
    createTimelineTable();
    uint32_t n = chunk.count(4);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = chunk.u32();
    if (chunk.failed()) return false;
    table.resize(n);
    for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
        // A zero offset leaves an empty slot, so later timelines keep the indices the file gave
        // them.
        if (!offsets[i]) continue;
        ByteReader entry = chunk.restFrom(offsets[i], "timeline entry");
        const char* name = chunk.textAt(entry.u32(), "timeline name");
        table[i].timeline = new Timeline();
        table[i].name = name;
        table[i].timeline->readFromData(chunk, offsets[i]);
    }
    return !chunk.failed();
}

int32_t timelineCount() { return int32_t(table.size()); }

bool timelineExists(int32_t index) { return getTimeline(index) != nullptr; }

const char* timelineName(int32_t index) {
    if (!timelineExists(index)) return "";
    const char* name = table[size_t(index)].name;
    return name ? name : "";
}

int32_t findTimelineByName(const char* text) {
    if (!text) return -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].timeline && table[i].name && std::strcmp(table[i].name, text) == 0) return int32_t(i);
    return -1;
}

Timeline* getTimeline(int32_t index) {
    return index >= 0 && size_t(index) < table.size() ? table[size_t(index)].timeline : nullptr;
}

bool prepareTimelines() {
    CurrentEventRecord saved = CurrentEvent;  // the context names the timeline being prepared, then is restored
    bool ok = true;
    for (size_t i = 0; i < table.size() && ok; ++i) {
        if (!table[i].timeline) continue;
        CurrentEvent.objectIndex = int32_t(i);
        ok = table[i].timeline->prepare();
    }
    CurrentEvent = saved;
    return ok;
}

int32_t addTimeline() {
    // Takes a new slot at the end even when deleted ones are empty: with 3 slots, the result is
    // index 3, named timeline3.
    int32_t index = int32_t(table.size());
    char name[32];
    std::snprintf(name, sizeof name, kAddedTimelineFormat, index);
    table.push_back(TimelineSlot{new Timeline(), duplicateString(name), true});
    return index;
}

bool deleteTimeline(int32_t index) {
    if (!timelineExists(index)) return false;
    releaseSlot(table[size_t(index)]);
    return true;
}

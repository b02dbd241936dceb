/*
 * Stores script values in flat arrays of Value cells for lists, stacks, queues, priority queues
 * and grids, and in hashed chains of nodes for maps. The helpers at the top do the shared work:
 * zeroed arrays are allocated, cells change place by moving their bytes, and incoming values are
 * copied before the old content is released. An addition first makes room, then assigns the cell,
 * then raises the count, so a failed allocation returns before the count changes. Map calls hash
 * the key, pick a bucket and walk its chain, and the iterator walks the same buckets from the
 * lowest up. Searches, sorting and key matches share one precision. Clearing a list or map must
 * destroy the marked children before the values are released, because the marks sit in those
 * values.
 */
#include "io/value_containers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/tracking_allocator.h"
#include "io/container_tables.h"
#include "vm/builtins/well_random.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value_compare.h"

double containerPrecision = 1e-7;

// The sign is dropped because sameKey tests a distance with <=, and no distance could pass a
// negative bound.
void setContainerPrecision(double x) { containerPrecision = std::fabs(x); }

namespace {

const char* const AllocationTag = "containers";

// A new array of n values, all Real 0 (all-zero bytes); null when n is not a
// valid slot count or there is no memory.
Value* newSlots(int64_t n) {
    // Null also answers a count of zero, and callers read null as lack of memory, so an empty
    // array has to be handled before calling this. copySlots and ValueGrid::reset do so.
    if (n <= 0 || n > INT32_MAX) return nullptr;
    return static_cast<Value*>(TrackingAllocator::allocateZeroed(size_t(n) * sizeof(Value), AllocationTag, __LINE__));
}

void freeSlots(Value* slots) {
    if (slots) TrackingAllocator::free(slots);
}

// Moves the first `used` cells of an array into a new array of `capacity`
// cells (array ownership moves with the cells' bytes); false when it cannot be had.
bool regrow(Value*& items, int32_t& capacity, int64_t newCapacity, int64_t used, const char* what) {
    // Checked before the narrowing to int32_t at the end. Up to the return of newSlots nothing has
    // been touched, so a failure leaves the old array in place.
    if (newCapacity > INT32_MAX) return containerOutOfMemory(what);
    Value* grown = newSlots(newCapacity);
    if (!grown) return containerOutOfMemory(what);
    // The cells past `used` are not carried over, so the caller must pass a count beyond which
    // nothing owns a string or array. Lists pass their length, while stacks and queues pass the
    // whole capacity because vacated slots keep their values.
    relocateValues(grown, items, size_t(used));
    freeSlots(items);
    items = grown;
    capacity = int32_t(newCapacity);
    return true;
}

// The capacity for at least `needed` slots: the old one plus at least `step`
// and at least an eighth, so long runs of additions stay linear.
int64_t grownCapacity(int64_t capacity, int64_t needed, int64_t step) {
    // With capacity 0, needed 1 and step 16 the answer is 16. With capacity 800 an eighth is 100,
    // more than the step, so it is 900. Close to the int32 limit the result is cut to INT32_MAX as
    // long as the needed count still fits; otherwise it stays too large and the caller refuses it.
    int64_t next = capacity + std::max<int64_t>(step, capacity / 8);
    if (next < needed) next = needed;
    if (next > INT32_MAX && needed <= INT32_MAX) next = INT32_MAX;
    return next;
}

// Moves one cell onto another that holds nothing to release.
void moveCell(Value& to, Value& from) {
    std::memcpy(static_cast<void*>(&to), &from, sizeof(Value));  // ownership moves with the bytes
    // The source must be overwritten without a release, since its reference now belongs to the
    // destination.
    from = Value::makeReal(0);
}

void swapCells(Value& a, Value& b) {
    // memcpy must not be given the same cell as source and destination, and shuffle can draw the
    // same index twice.
    if (&a == &b) return;
    Value t;
    std::memcpy(static_cast<void*>(&t), &a, sizeof(Value));
    std::memcpy(static_cast<void*>(&a), &b, sizeof(Value));
    std::memcpy(static_cast<void*>(&b), &t, sizeof(Value));
}

// Releases a slot and leaves Real 0 in it.
void resetCell(Value& cell) {
    cell.release();
    cell = Value::makeReal(0);
}

void assignCell(Value& cell, const Value& value) {
    // Assigning a cell to itself changes nothing, so the copy and release are skipped.
    if (&cell == &value) return;
    Value copy;
    copyValue(copy, value);  // before the release, in case value lives in what cell holds
    cell.release();
    // The reference taken by the copy is handed to the cell, which is why `copy` is not released
    // here.
    relocateValues(&cell, &copy, 1);
}

void releaseSlots(Value* slots, int64_t n) {
    // Leaves the array allocated and filled with Real 0; freeing it is a separate step for the
    // caller.
    for (int64_t i = 0; i < n; ++i) resetCell(slots[i]);
}

void markSlots(const Value* slots, int64_t n, uint8_t* marks, size_t length) {
    for (int64_t i = 0; i < n; ++i) markValue(slots[i], marks, length);
}

// Replaces target's slots with copies of every slot of source's array.
bool copySlots(Value*& items, int32_t& capacity, const Value* sourceItems, int32_t sourceCapacity,
               const char* what) {
    Value* fresh = nullptr;
    // A source without an array gives a null array and capacity 0, which is a success and not a
    // failed allocation.
    if (sourceCapacity > 0) {
        fresh = newSlots(sourceCapacity);
        if (!fresh) return containerOutOfMemory(what);
        for (int32_t i = 0; i < sourceCapacity; ++i) copyValue(fresh[i], sourceItems[i]);
    }
    // The old slots go only after the new array is complete, so running out of memory leaves the
    // target as it was.
    releaseSlots(items, capacity);
    freeSlots(items);
    items = fresh;
    capacity = sourceCapacity;
    return true;
}

}  // namespace

bool containerOutOfMemory(const char* what) {
    // Always answers false, so a caller can raise the error and return in one statement.
    raiseBuiltinError("out of memory growing %s", what);
    return false;
}

// ---------------------------------------------------------------- ValueList

ValueList::~ValueList() {
    // clear keeps the array for reuse, so the destructor has to free it afterwards.
    clear();
    freeSlots(items);
}

bool ValueList::reserve(int64_t needed, int64_t step) {
    if (needed <= capacity) return true;
    if (needed > INT32_MAX) return containerOutOfMemory("a list");
    // Moving `length` cells is enough for a list: removal and clearing leave Real 0 in the slots
    // past the length.
    return regrow(items, capacity, grownCapacity(capacity, needed, step), length, "a list");
}

bool ValueList::add(const Value& value) {
    if (length == capacity && !reserve(int64_t(length) + 1, std::max(16, capacity / 8))) return false;
    // The slot at `length` already holds a valid value, which assignCell can release before
    // storing the new one.
    assignCell(items[length], value);
    ++length;
    return true;
}

bool ValueList::insertAt(int32_t i, const Value& value) {
    // An index outside 0..length inserts nothing and still answers true; false is kept for lack of
    // memory.
    if (i < 0 || i > length) return true;
    if (length == capacity && !reserve(int64_t(length) + 1, 16)) return false;
    // Copied before the shift, which would otherwise change the cell under `value` if it were one
    // of the later items.
    Value copy;
    copyValue(copy, value);
    // Runs from the end down so that each cell moves into one that is already empty. Inserting at
    // 1 in a, b, c moves c to 3, then b to 2, and leaves Real 0 at 1 for the new value.
    for (int32_t j = length; j > i; --j) moveCell(items[j], items[j - 1]);
    resetCell(items[i]);
    relocateValues(&items[i], &copy, 1);
    ++length;
    return true;
}

bool ValueList::setAt(int32_t i, const Value& value, Value* previous) {
    if (i < 0) return true;
    if (i >= length) {
        // Index i needs i + 1 slots, computed in 64 bits so that the largest int32 index does not
        // overflow. On failure the length is still the old one.
        if (!reserve(int64_t(i) + 1, 16)) return false;
        length = i + 1;  // the slots between already hold Real 0
    }
    // The old item is copied out before assignCell releases it. For an index past the old end,
    // previous receives the Real 0 that filled the gap.
    if (previous) {
        previous->release();
        copyValue(*previous, items[i]);
    }
    assignCell(items[i], value);
    return true;
}

void ValueList::replaceAt(int32_t i, const Value& value) {
    if (i >= 0 && i < length) assignCell(items[i], value);
}

void ValueList::removeAt(int32_t i) {
    if (i < 0 || i >= length) return;
    // The removed value is released first, because moveCell overwrites its destination without a
    // release. The shift then leaves Real 0 in the last cell, which drops out of the length.
    resetCell(items[i]);
    for (int32_t j = i; j + 1 < length; ++j) moveCell(items[j], items[j + 1]);
    --length;
}

int32_t ValueList::indexOf(const Value& value) const {
    // A linear scan, so of several items equal within the precision the lowest index is returned.
    for (int32_t i = 0; i < length; ++i) {
        if (compareValues(items[i], value, containerPrecision) == 0) return i;
    }
    return -1;
}

void ValueList::sort(bool ascending) {
    for (int32_t i = 1; i < length; ++i) {
        // Each new item sinks towards the front by swaps with its neighbour. Ascending, 3, 1, 2
        // becomes 1, 3, 2 in the first round and 1, 2, 3 in the second. The cost grows with the
        // square of the length unless the items are nearly in order already.
        for (int32_t j = i; j > 0 && (compareValues(items[j - 1], items[j], containerPrecision) > 0) == ascending; --j) {
            swapCells(items[j - 1], items[j]);
        }
    }
}

void ValueList::shuffle() {
    if (length == 0) return;
    // Eight swaps per item, each with two draws: 10 items take 80 swaps and 160 calls of
    // randomInt. The product is 64-bit because eight times a large length passes int32.
    const int64_t swaps = int64_t(length) * 8;
    for (int64_t s = 0; s < swaps; ++s) {
        // The two draws are separate statements so that their order is fixed; inside one call's
        // argument list the language would leave it open.
        int32_t a = randomInt(length);
        int32_t b = randomInt(length);
        swapCells(items[a], items[b]);
    }
}

void ValueList::clear() {
    // Must come before releaseItems, which strips the marks that tell which items name child
    // containers.
    if (length > 0) destroyChildrenOf(*this);
    releaseItems();
}

void ValueList::releaseItems() {
    for (int32_t i = 0; i < length; ++i) {
        // Only a kind word whose low 16 bits are zero can carry marks, so other kinds keep their
        // upper bits untouched.
        if ((items[i].kindWord & 0xFFFFu) == 0) items[i].kindWord &= 0xFFFFu;  // marks go before the release
        resetCell(items[i]);
    }
    length = 0;
}

bool ValueList::copyFrom(const ValueList* source) {
    if (source == this) return true;
    if (!source) {
        // A null source counts as an empty list, and clear, unlike the copy below, does destroy
        // the marked children.
        clear();
        return true;
    }
    releaseItems();  // children are shared with the source, not destroyed
    // The whole capacity is copied, not just the items, so the copy ends with the same spare room
    // as the source.
    if (!copySlots(items, capacity, source->items, source->capacity, "a list")) return false;
    length = source->length;
    return true;
}

// Stopping at the length misses nothing, since the slots past it hold Real 0.
void ValueList::markValues(uint8_t* marks, size_t size) const { markSlots(items, length, marks, size); }

// ---------------------------------------------------------------- ValueStack

ValueStack::~ValueStack() { clear(); }

bool ValueStack::push(const Value& value) {
    // The move covers the full capacity because popped slots above the length may still own
    // strings or arrays.
    if (length >= capacity &&
        !regrow(items, capacity, grownCapacity(capacity, int64_t(length) + 1, 16), capacity, "a stack")) {
        return false;
    }
    assignCell(items[length], value);
    ++length;
    return true;
}

Value* ValueStack::pop() {
    if (length == 0) return nullptr;
    --length;
    // The pointer refers to the stack's own array. The next push overwrites that slot, and growth
    // or clear frees the array, so the caller must take the value before either.
    return &items[length];
}

void ValueStack::clear() {
    // Here the array itself is given up, unlike in ValueList::clear, so the next push allocates a
    // new one.
    releaseSlots(items, capacity);  // vacated slots too, so nothing leaks
    freeSlots(items);
    items = nullptr;
    length = capacity = 0;
}

bool ValueStack::copyFrom(const ValueStack* source) {
    if (source == this) return true;
    if (!source) {
        clear();
        return true;
    }
    // Popped values still waiting in the source's spare slots are copied as well, as the copy runs
    // over the capacity.
    if (!copySlots(items, capacity, source->items, source->capacity, "a stack")) return false;
    length = source->length;
    return true;
}

void ValueStack::markValues(uint8_t* marks, size_t size) const { markSlots(items, length, marks, size); }

// ---------------------------------------------------------------- ValueQueue

ValueQueue::~ValueQueue() { clear(); }

bool ValueQueue::enqueue(const Value& value) {
    // Room is judged by the tail alone: slots vacated at the front are not reused here but won
    // back by the compaction in dequeue.
    if (tailIndex >= capacity &&
        !regrow(items, capacity, grownCapacity(capacity, int64_t(tailIndex) + 1, 16), capacity, "a queue")) {
        return false;
    }
    assignCell(items[tailIndex], value);
    ++tailIndex;
    return true;
}

Value* ValueQueue::dequeue() {
    if (headIndex == tailIndex) return nullptr;
    Value* slot = &items[headIndex];
    ++headIndex;
    // Compaction waits until more than 16 slots, and more than half of those up to the tail, are
    // vacated, so its cost is spread over many calls. With the tail at 20 and the head just moved
    // to 17, the 3 items at 17..19 go to 0..2, the tail becomes 3 and the head 0.
    if (headIndex > 16 && headIndex > tailIndex / 2) {
        // Compact: the old head slot lies past the moved items and keeps its value.
        const int32_t n = tailIndex - headIndex;
        // Fewer items remain than slots were vacated or exactly as many as leave the old head
        // free, so the writes reach neither the returned slot nor an item still to be read. The
        // items are copied, and their old slots keep values until overwritten or cleared.
        for (int32_t i = 0; i < n; ++i) assignCell(items[i], items[headIndex + i]);
        tailIndex = n;
        headIndex = 0;
    }
    return slot;
}

void ValueQueue::clear() {
    releaseSlots(items, capacity);
    freeSlots(items);
    items = nullptr;
    tailIndex = headIndex = capacity = 0;
}

bool ValueQueue::copyFrom(const ValueQueue* source) {
    if (source == this) return true;
    if (!source) {
        clear();
        return true;
    }
    if (!copySlots(items, capacity, source->items, source->capacity, "a queue")) return false;
    // Both indices are taken over unchanged, which fits because the slots were copied position by
    // position, vacated ones included.
    tailIndex = source->tailIndex;
    headIndex = source->headIndex;
    return true;
}

void ValueQueue::markValues(uint8_t* marks, size_t size) const { markSlots(items, capacity, marks, size); }

// ---------------------------------------------------------------- ValuePriorityQueue

ValuePriorityQueue::~ValuePriorityQueue() { clear(); }

bool ValuePriorityQueue::add(const Value& value, const Value& priority) {
    // The two arrays are parallel: entry i has its value in one and its priority in the other, so
    // they grow together to one capacity.
    if (count >= valueCapacity || count >= priorityCapacity) {
        const int64_t next = grownCapacity(valueCapacity, int64_t(count) + 1, 16);
        if (next > INT32_MAX) return containerOutOfMemory("a priority queue");
        Value* v = newSlots(next);
        Value* p = newSlots(next);
        // Both arrays must be in hand before anything moves; if one is missing the other is freed
        // and the queue keeps its old storage.
        if (!v || !p) {
            freeSlots(v);
            freeSlots(p);
            return containerOutOfMemory("a priority queue");
        }
        relocateValues(v, values, size_t(valueCapacity));
        relocateValues(p, priorities, size_t(priorityCapacity));
        freeSlots(values);
        freeSlots(priorities);
        values = v;
        priorities = p;
        valueCapacity = priorityCapacity = int32_t(next);
    }
    // Entries are appended without any ordering. Adding is cheap, and the search for an extreme
    // pays with a scan of every entry.
    assignCell(values[count], value);
    assignCell(priorities[count], priority);
    ++count;
    return true;
}

int32_t ValuePriorityQueue::indexOf(const Value& value) const {
    // Values may occur more than once. The first match is the one that priorityOf, changePriority
    // and removeValue act on.
    for (int32_t i = 0; i < count; ++i) {
        if (compareValues(values[i], value, containerPrecision) == 0) return i;
    }
    return -1;
}

Value* ValuePriorityQueue::priorityOf(const Value& value) const {
    int32_t i = indexOf(value);
    return i < 0 ? nullptr : &priorities[i];
}

int32_t ValuePriorityQueue::extremeIndex(int32_t sign) const {
    if (count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i) {
        int32_t c = compareValues(priorities[i], priorities[best], containerPrecision);
        // The comparison is strict, so among equal priorities the lowest index wins. For
        // priorities 5, 2, 2 the minimum is index 1 and the maximum index 0.
        if (sign < 0 ? c < 0 : c > 0) best = i;
    }
    return best;
}

Value* ValuePriorityQueue::findMin() const {
    int32_t i = extremeIndex(-1);
    // Points into the queue's own array, so the result does not outlive a growth, a removal of
    // that entry or a clear.
    return i < 0 ? nullptr : &values[i];
}

Value* ValuePriorityQueue::findMax() const {
    int32_t i = extremeIndex(1);
    return i < 0 ? nullptr : &values[i];
}

void ValuePriorityQueue::changePriority(const Value& value, const Value& priority) {
    int32_t i = indexOf(value);
    if (i >= 0) assignCell(priorities[i], priority);
}

void ValuePriorityQueue::removeAtIndex(int32_t index, Value* out) {
    // The index must lie in 0..count-1 and out must hold nothing that needs releasing; removeMin
    // and removeMax reset it first. The copy has to precede the reset of the cell.
    if (out) copyValue(*out, values[index]);
    resetCell(values[index]);
    resetCell(priorities[index]);
    const int32_t last = count - 1;
    // With A, B, C, D and index 1 the result is A, D, C. Because ties are settled by index, this
    // can change which of several equal priorities is found next.
    if (index != last) {  // the last entry fills the hole; the order of the rest is not kept
        moveCell(values[index], values[last]);
        moveCell(priorities[index], priorities[last]);
    }
    --count;
}

void ValuePriorityQueue::removeValue(const Value& value) {
    int32_t i = indexOf(value);
    if (i >= 0) removeAtIndex(i, nullptr);
}

void ValuePriorityQueue::removeMin(Value& out) {
    // Runs before the search, so an empty queue leaves Real 0 in out.
    resetCell(out);
    int32_t i = extremeIndex(-1);
    if (i >= 0) removeAtIndex(i, &out);
}

void ValuePriorityQueue::removeMax(Value& out) {
    resetCell(out);
    int32_t i = extremeIndex(1);
    if (i >= 0) removeAtIndex(i, &out);
}

void ValuePriorityQueue::clear() {
    releaseSlots(values, valueCapacity);
    releaseSlots(priorities, priorityCapacity);
    freeSlots(values);
    freeSlots(priorities);
    values = priorities = nullptr;
    count = valueCapacity = priorityCapacity = 0;
}

bool ValuePriorityQueue::copyFrom(const ValuePriorityQueue* source) {
    if (source == this) return true;
    if (!source) {
        clear();
        return true;
    }
    // Both copies are built in locals first, so failing on either leaves this queue untouched.
    // Starting from null and 0 gives copySlots nothing to release.
    Value* v = nullptr;
    int32_t vc = 0;
    Value* p = nullptr;
    int32_t pc = 0;
    if (!copySlots(v, vc, source->values, source->valueCapacity, "a priority queue")) return false;
    if (!copySlots(p, pc, source->priorities, source->priorityCapacity, "a priority queue")) {
        releaseSlots(v, vc);
        freeSlots(v);
        return false;
    }
    clear();
    values = v;
    valueCapacity = vc;
    priorities = p;
    priorityCapacity = pc;
    count = source->count;
    return true;
}

void ValuePriorityQueue::markValues(uint8_t* marks, size_t size) const {
    markSlots(values, valueCapacity, marks, size);
    markSlots(priorities, priorityCapacity, marks, size);
}

// ---------------------------------------------------------------- ValueMap

namespace {

// The bucket count for a requested one: below 1 the default, else the next
// power of two, at most MaxInitialMapBuckets.
int32_t bucketCountFor(int32_t requested) {
    // The result must be a power of two, because the bucket count less one serves as a bit mask. A
    // request for 100 gives 128.
    if (requested < 1) return DefaultMapBuckets;
    int32_t n = 1;
    while (n < requested && n < MaxInitialMapBuckets) n <<= 1;
    return n;
}

// Buckets stop doubling here (the map still works, with longer chains).
constexpr int32_t MaxMapBuckets = 1 << 26;

// hashValue, with the common key kinds answered inline.
inline uint32_t keyHash(const Value& key) {
    // Must give the same number as hashValue would for a real: copyFrom files entries under
    // hashValue, and later lookups search for them with keyHash.
    return key.kind() == ValueKind::Real ? hashNumber(key.real) : hashValue(key);
}

// compareValues(stored, key, containerPrecision) == 0, with two reals and one
// shared string record answered inline.
inline bool sameKey(const Value& stored, const Value& key) {
    const ValueKind ks = stored.kind(), kk = key.kind();
    // Has to agree with compareValues on what counts as equal, or keys would match differently
    // here than in ownOrEqualNode.
    if (ks == ValueKind::Real && kk == ValueKind::Real) return std::fabs(stored.real - key.real) <= containerPrecision;
    // Two strings sharing one record are equal without reading their characters; different records
    // still need the full comparison.
    if (ks == ValueKind::String && kk == ValueKind::String && stored.str == key.str && stored.str &&
        stored.str->text) {
        return true;
    }
    return compareValues(stored, key, containerPrecision) == 0;
}

// copyValue into a cell that holds nothing, the bytes alone for kinds that count nothing.
inline void copyInto(Value& to, const Value& from) {
    if (from.needsRelease()) {
        copyValue(to, from);
    } else {
        to = from;
    }
}

// The nodes of the first block; each later block doubles, up to the last size.
constexpr int32_t FirstNodeBlock = 32;
// Later blocks hold 64, 128, 256 nodes and so on, until this limit keeps a single allocation from
// growing further.
constexpr int32_t LargestNodeBlock = 16384;

}  // namespace

// A constructor cannot answer false. When the allocation fails, table.buckets stays null: lookups
// then find nothing and insert raises the out-of-memory error.
ValueMap::ValueMap() { allocateBuckets(DefaultMapBuckets); }

ValueMap::ValueMap(int32_t buckets) { allocateBuckets(bucketCountFor(buckets)); }

ValueMap::~ValueMap() { destroy(); }

int32_t sizedMapBuckets(int64_t entries) {
    // The smallest power of two that covers the entries, up to the default: 0 or 1 gives 1, 100
    // gives 128, and 5000 gives 4096.
    int32_t buckets = 1;
    while (buckets < entries && buckets < DefaultMapBuckets) buckets <<= 1;
    return buckets;
}

ValueMap* ValueMap::sizedLikeDefault(int32_t entries) {
    // For 100 entries this gives 128 buckets and a shift of 5, since 128 << 5 is 4096. Each bucket
    // then stands for 32 neighbouring default buckets, and as insert keeps it sorted by default
    // bucket, a walk meets the entries in the order a default map would show.
    const int32_t buckets = sizedMapBuckets(entries);
    int32_t shift = 0;
    while ((buckets << shift) < DefaultMapBuckets) ++shift;
    auto* map = new (std::nothrow) ValueMap(buckets);
    if (map && !map->table.buckets) {  // the bucket array could not be had
        delete map;
        return nullptr;
    }
    map->table.shift = shift;  // the buckets are still empty
    // The first node block is sized to hold the expected entries at once; the clamp gives at least
    // one node even for zero entries.
    map->firstBlockNodes_ = std::clamp(entries, 1, LargestNodeBlock);
    return map;
}

bool ValueMap::allocateBuckets(int32_t buckets) {
    // The count must be a power of two for the mask to work. Neither the entry count nor the shift
    // is touched here.
    if (buckets <= OwnBuckets) {
        table.buckets = ownBuckets_;
        std::fill(ownBuckets_, ownBuckets_ + OwnBuckets, ValueHashBucket{});
        table.mask = buckets - 1;
        return true;
    }
    void* block = TrackingAllocator::allocateZeroed(size_t(buckets) * sizeof(ValueHashBucket), AllocationTag, __LINE__);
    if (!block) return false;
    table.buckets = static_cast<ValueHashBucket*>(block);
    table.mask = buckets - 1;
    return true;
}

void ValueMap::freeBuckets(ValueHashBucket* buckets) {
    // Buckets held inside the map are part of the object and must not reach the allocator.
    if (buckets && buckets != ownBuckets_) TrackingAllocator::free(buckets);
}

ValueHashNode* ValueMap::findNode(const Value& key, uint32_t hash) const {
    if (!table.buckets) return nullptr;
    for (ValueHashNode* n = table.buckets[table.bucketOf(hash)].first; n; n = n->next) {
        // The stored hash is compared first, which spares most comparisons of differing keys. It
        // also means that two numbers within the precision match here only if their hashes are
        // equal.
        if (n->hash == hash && sameKey(n->entry.key, key)) return n;
    }
    return nullptr;
}

ValueMapEntry* ValueMap::find(const Value& key) const {
    ValueHashNode* n = findNode(key, keyHash(key));
    return n ? &n->entry : nullptr;
}

ValueHashNode* ValueMap::newNode() {
    // Nodes of removed entries are reused first, then the newest block is used up, and only then
    // is a new block allocated.
    if (ValueHashNode* n = freeNodes_) {
        freeNodes_ = n->next;
        return n;
    }
    NodeBlock* block = nodeBlocks_;
    if (!block || block->used == block->capacity) {
        const int32_t first = firstBlockNodes_ > 0 ? firstBlockNodes_ : FirstNodeBlock;
        const int32_t capacity = block ? std::min(block->capacity * 2, LargestNodeBlock) : first;
        // Header and nodes share one allocation, which is not zeroed. The caller must fill in the
        // links, the hash and both values of a node before it is used.
        void* bytes = TrackingAllocator::allocate(sizeof(NodeBlock) + size_t(capacity) * sizeof(ValueHashNode),
                                                  AllocationTag, __LINE__);
        if (!bytes) return nullptr;
        block = static_cast<NodeBlock*>(bytes);
        block->next = nodeBlocks_;
        block->capacity = capacity;
        block->used = 0;
        nodeBlocks_ = block;
    }
    // The node array begins right behind the block's header.
    auto* nodes = reinterpret_cast<ValueHashNode*>(block + 1);
    return &nodes[block->used++];
}

void ValueMap::freeNode(ValueHashNode* n) {
    // The node must already be out of its chain with key and value released, because its next link
    // now serves the free list.
    n->next = freeNodes_;
    freeNodes_ = n;
}

void ValueMap::freeNodeBlocks() {
    while (NodeBlock* block = nodeBlocks_) {
        nodeBlocks_ = block->next;
        TrackingAllocator::free(block);
    }
    // The free nodes lie inside the blocks just freed, so their list has to be dropped too.
    freeNodes_ = nullptr;
}

void ValueMap::growBuckets() {
    const int64_t old = int64_t(table.mask) + 1;
    // At the limit, and likewise when memory is short, the map goes on with its present buckets
    // and simply gets longer chains.
    if (old >= MaxMapBuckets) return;
    const int64_t grown = old * 2;
    ValueHashBucket* const previous = table.buckets;
    ValueHashBucket kept[OwnBuckets];
    ValueHashBucket* fresh = nullptr;
    if (grown <= OwnBuckets) {
        // Still the map's own buckets: the old chains move aside first.
        std::copy(previous, previous + old, kept);
        table.buckets = kept;
        fresh = ownBuckets_;
        std::fill(fresh, fresh + OwnBuckets, ValueHashBucket{});
    } else {
        fresh = static_cast<ValueHashBucket*>(
            TrackingAllocator::allocateZeroed(size_t(grown) * sizeof(ValueHashBucket), AllocationTag, __LINE__));
    }
    if (!fresh) return;  // longer chains, but nothing lost
    ValueHashTable grownTable = table;
    grownTable.mask = int32_t(grown - 1);
    // Halving the range each bucket stands for needs one shift less: 128 buckets with shift 5
    // become 256 with shift 4. On reaching 4096 buckets the shift is 0 and bucketOf uses the plain
    // mask.
    grownTable.shift = table.shift > 0 ? table.shift - 1 : 0;
    // Walking the old order keeps each new bucket in insertion order (and, for a
    // table in default order, sorted by default bucket).
    for (int64_t b = 0; b < old; ++b) {
        ValueHashNode* n = table.buckets[b].first;
        while (n) {
            // Read before the node is linked into its new chain, which overwrites its next
            // pointer. Nodes keep their addresses, so entry pointers stay valid over a growth, but
            // the bucket number in a running iterator does not.
            ValueHashNode* next = n->next;
            ValueHashBucket& to = fresh[grownTable.bucketOf(n->hash)];
            n->previous = to.last;
            n->next = nullptr;
            if (to.last) to.last->next = n;
            else to.first = n;
            to.last = n;
            n = next;
        }
    }
    // The old array can go once every node is relinked; buckets inside the map are left alone by
    // freeBuckets.
    freeBuckets(previous);
    table.buckets = fresh;
    table.mask = grownTable.mask;
    table.shift = grownTable.shift;
}

bool ValueMap::insert(const Value& key, const Value& value, uint32_t hash) {
    // Makes no search for the key, so the caller must know it is absent, and the hash must be the
    // key's own. These failures return before any link changes.
    if (!table.buckets) return containerOutOfMemory("a map");
    if (table.count == INT32_MAX) return containerOutOfMemory("a map");
    ValueHashNode* n = newNode();
    if (!n) return containerOutOfMemory("a map");
    copyInto(n->entry.key, key);
    copyInto(n->entry.value, value);
    n->hash = hash;
    ValueHashBucket& bucket = table.buckets[table.bucketOf(hash)];
    // After the last node of the same or a lower default bucket: the end, but
    // in a table in default order a later default bucket may already sit there.
    ValueHashNode* after = bucket.last;
    // With two buckets the shift is 11, so default buckets 5 and 9 share bucket 0. If 9 is already
    // there and 5 arrives, the walk passes back over 9 and 5 is placed first. Entries with equal
    // slots are not passed, which keeps them in insertion order.
    if (table.shift > 0) {
        const uint32_t slot = hash & uint32_t(DefaultMapBuckets - 1);
        while (after && (after->hash & uint32_t(DefaultMapBuckets - 1)) > slot) after = after->previous;
    }
    n->previous = after;
    // A null `after` means the node goes to the front of the bucket. The links below then update
    // either a neighbour or the bucket's end on each side.
    n->next = after ? after->next : bucket.first;
    if (n->next) n->next->previous = n;
    else bucket.last = n;
    if (after) after->next = n;
    else bucket.first = n;
    ++table.count;
    // Growth comes when entries outnumber buckets, so a default map doubles to 8192 on its 4097th
    // entry.
    if (table.count > table.mask + 1) growBuckets();
    return true;
}

bool ValueMap::add(const Value& key, const Value& value) {
    const uint32_t h = keyHash(key);
    if (findNode(key, h)) return false;
    return insert(key, value, h);
}

bool ValueMap::set(const Value& key, const Value& value) {
    const uint32_t h = keyHash(key);
    if (ValueHashNode* n = findNode(key, h)) {
        // The stored key stays as it is, whereas replace overwrites the key along with the value.
        assignCell(n->entry.value, value);
        return true;
    }
    insert(key, value, h);
    return false;
}

void ValueMap::replace(const Value& key, const Value& value, Value* previous) {
    const uint32_t h = keyHash(key);
    if (ValueHashNode* n = findNode(key, h)) {
        // The old value must be copied out before assignCell releases it below.
        if (previous) {
            previous->release();
            copyValue(*previous, n->entry.value);
        }
        // The node can stay in its bucket with its stored hash, since findNode matched only a node
        // whose hash equals the new key's.
        assignCell(n->entry.key, key);
        assignCell(n->entry.value, value);
        return;
    }
    if (previous) {
        previous->release();
        copyValue(*previous, value);
    }
    insert(key, value, h);
}

void ValueMap::unlink(ValueHashNode* n) {
    // The node must belong to this map. Its next link is reused by freeNode, so code walking the
    // entries has to step on before removing one.
    ValueHashBucket& bucket = table.buckets[table.bucketOf(n->hash)];
    if (n->previous) n->previous->next = n->next;
    else bucket.first = n->next;
    if (n->next) n->next->previous = n->previous;
    else bucket.last = n->previous;
    n->entry.key.release();
    n->entry.value.release();
    freeNode(n);
    --table.count;
}

bool ValueMap::remove(const Value& key) {
    ValueHashNode* n = findNode(key, keyHash(key));
    if (!n) return false;
    unlink(n);
    return true;
}

ValueMapEntry* ValueMap::firstKey() const {
    ValueMapIterator it;
    return it.init(*this);
}

ValueMapEntry* ValueMap::lastKey() const {
    if (!table.buckets) return nullptr;
    // Scans down from the highest bucket, the reverse of the iterator, so the last node found here
    // is the one a forward walk would reach last.
    for (int64_t b = table.mask; b >= 0; --b) {
        if (table.buckets[b].last) return &table.buckets[b].last->entry;
    }
    return nullptr;
}

ValueHashNode* ValueMap::ownOrEqualNode(const Value& key) const {
    if (ValueHashNode* n = findNode(key, keyHash(key))) return n;
    // A number within the precision of a key stored under another hash: the
    // first such key in iteration order. Other kinds are equal only under
    // their own hash, so they need no walk.
    const ValueKind k = key.kind();
    if (k != ValueKind::Real && k != ValueKind::Bool && k != ValueKind::Int32 && k != ValueKind::Int64) return nullptr;
    // If 2 is stored and the key is 2.00000005 with a different hash, findNode misses it, but this
    // walk accepts it at the starting precision of 1e-7. The cost is a pass over the entries.
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*this); e; e = it.next()) {
        if (compareValues(key, e->key, containerPrecision) == 0) return it.node;
    }
    return nullptr;
}

ValueMapEntry* ValueMap::findNextKey(const Value& key) const {
    ValueHashNode* n = ownOrEqualNode(key);
    if (!n) return nullptr;
    // The iterator is placed by hand on the found node, so next() goes on from there through the
    // rest of the chain and the higher buckets.
    ValueMapIterator it;
    it.table = &table;
    it.bucket = int32_t(table.bucketOf(n->hash));
    it.node = n;
    return it.next();
}

ValueMapEntry* ValueMap::findPreviousKey(const Value& key) const {
    ValueHashNode* n = ownOrEqualNode(key);
    if (!n) return nullptr;
    // The neighbour in the same chain comes first; failing that, the last node of the nearest
    // lower bucket that is not empty.
    if (n->previous) return &n->previous->entry;
    for (int64_t b = int64_t(table.bucketOf(n->hash)) - 1; b >= 0; --b) {
        if (table.buckets[b].last) return &table.buckets[b].last->entry;
    }
    return nullptr;
}

bool ValueMap::addTextKeyed(const char* keyText, double number, const char* text) {
    Value key = Value::makeReal(0);
    key.initString(keyText);
    Value value = Value::makeReal(number);
    if (text) value.initString(text);
    bool added = add(key, value);
    // The map made its own copies in add, so the local references are given up whether or not the
    // key was added.
    key.release();
    value.release();
    return added;
}

void ValueMap::releaseEntries() {
    if (!table.buckets) return;
    for (int64_t b = 0; b <= table.mask; ++b) {
        ValueHashNode* n = table.buckets[b].first;
        while (n) {
            // Taken before the releases so that the walk no longer depends on the node. The nodes
            // themselves are freed together by freeNodeBlocks once every bucket has been emptied.
            ValueHashNode* next = n->next;
            n->entry.key.release();
            n->entry.value.release();
            n = next;
        }
        table.buckets[b].first = table.buckets[b].last = nullptr;
    }
    table.count = 0;
    freeNodeBlocks();
}

void ValueMap::clear() {
    // Children are found through the marks on the stored values, so they must be destroyed while
    // the entries still exist.
    if (table.count > 0) destroyChildrenOf(*this);
    releaseEntries();
}

void ValueMap::destroy() {
    clear();
    freeBuckets(table.buckets);
    table.buckets = nullptr;
    // A mask of -1 stands for no buckets. Calling destroy again, as the destructor does after an
    // explicit call, finds no entries and no buckets to free.
    table.mask = -1;
    table.shift = 0;
}

bool ValueMap::copyFrom(const ValueMap* source) {
    // A null source leaves the map as it is, unlike the list, stack and queue copies, which clear
    // themselves.
    if (source == this || !source) return true;
    releaseEntries();
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*source); e; e = it.next()) {
        // No duplicate check is needed, as the map was just emptied and the source's keys are
        // taken one by one. Entries arrive in the source's walking order, which can differ from
        // this map's when the bucket counts differ.
        if (!insert(e->key, e->value, hashValue(e->key))) return false;
    }
    return true;
}

void ValueMap::markValues(uint8_t* marks, size_t size) const {
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*this); e; e = it.next()) {
        markValue(e->key, marks, size);
        markValue(e->value, marks, size);
    }
}

ValueMapEntry* ValueMapIterator::init(const ValueMap& map) {
    table = &map.table;
    node = nullptr;
    bucket = -1;
    // The node and bucket are already set to the end state, so a map without buckets or entries
    // makes next() answer null too.
    if (!table->buckets) return nullptr;
    for (int64_t b = 0; b <= table->mask; ++b) {
        if (table->buckets[b].first) {
            bucket = int32_t(b);
            node = table->buckets[b].first;
            return &node->entry;
        }
    }
    return nullptr;
}

ValueMapEntry* ValueMapIterator::next() {
    if (bucket < 0 || !node) return nullptr;
    if (node->next) {
        node = node->next;
        return &node->entry;
    }
    for (int64_t b = int64_t(bucket) + 1; b <= table->mask; ++b) {
        if (table->buckets[b].first) {
            bucket = int32_t(b);
            node = table->buckets[b].first;
            return &node->entry;
        }
    }
    // Returning to the end state makes further calls of next() keep answering null.
    bucket = -1;
    node = nullptr;
    return nullptr;
}

// ---------------------------------------------------------------- ValueGrid

bool ValueGrid::reset(int32_t w, int32_t h) {
    if (w < 0 || h < 0) return false;
    Value* fresh = nullptr;
    // If either side is 0 there is no array, but both sizes are still recorded: 0 by 5 gives a
    // height of 5 and a cell count of 0.
    if (w != 0 && h != 0) {
        // Multiplied in 64 bits so that the limit test sees the true product: 70000 by 70000 is
        // 4900000000 and is refused.
        const int64_t n = int64_t(w) * h;
        if (n > INT32_MAX) return containerOutOfMemory("a grid");
        fresh = newSlots(n);
        if (!fresh) return containerOutOfMemory("a grid");
    }
    // The old cells are released only once the new array exists, and cellCount has to be read
    // before the sizes change.
    releaseSlots(cells, cellCount());
    freeSlots(cells);
    cells = fresh;
    width = w;
    height = h;
    return true;
}

bool ValueGrid::resizeKeeping(int32_t w, int32_t h) {
    Value* old = cells;
    const int32_t oldWidth = width, oldHeight = height;
    // Read before the cells are detached, since cellCount answers 0 without an array.
    const int64_t oldCount = cellCount();
    cells = nullptr;  // detached, so reset leaves it alone
    width = height = 0;
    if (!reset(w, h)) {
        cells = old;
        width = oldWidth;
        height = oldHeight;
        return false;
    }
    if (cells) {
        for (int32_t y = 0; y < h && y < oldHeight; ++y) {
            // The old array is indexed by its own width. Going from 3 by 2 to 2 by 3, cell (1, 1)
            // is read at 1 + 1 * 3 = 4 and written at 1 + 1 * 2 = 3. Cells outside the old area
            // keep the Real 0 they were allocated with.
            for (int32_t x = 0; x < w && x < oldWidth; ++x) setCell(x, y, old[int64_t(x) + int64_t(y) * oldWidth]);
        }
    }
    releaseSlots(old, oldCount);
    freeSlots(old);
    return true;
}

bool ValueGrid::copyFrom(const ValueGrid* source) {
    if (!source || source == this) return true;
    // The new size comes first and replaces the old cells, so source and target have equal counts
    // and the flat copy below keeps each cell's coordinates.
    if (!reset(source->width, source->height)) return false;
    const int64_t n = cellCount();
    for (int64_t i = 0; i < n; ++i) assignCell(cells[i], source->cells[i]);
    return true;
}

void ValueGrid::clearTo(const Value& value) {
    Value copy;
    copyValue(copy, value);  // value may be one of the cells
    const int64_t n = cellCount();
    for (int64_t i = 0; i < n; ++i) assignCell(cells[i], copy);
    // Each cell took its own copy, so the reference held by the local one must be given up.
    copy.release();
}

void ValueGrid::setCell(int32_t x, int32_t y, const Value& value) {
    if (Value* cell = cellAt(x, y)) assignCell(*cell, value);
}

void ValueGrid::markValues(uint8_t* marks, size_t size) const { markSlots(cells, cellCount(), marks, size); }

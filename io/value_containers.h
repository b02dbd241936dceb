#pragma once
// The six containers of script values: lists, stacks, queues, priority queues,
// maps and grids. Each owns copies of the values put in it (strings and arrays
// gain a reference) and releases a slot before overwriting it. Every slot up to
// a container's capacity always holds a valid value (Real 0 when never used), so
// stale values left by pop, dequeue and removal are released when overwritten
// or cleared. Growth that cannot happen (past int32, no memory) raises the
// out-of-memory error and changes nothing; such operations answer false.
//
// Containers are known to scripts by id only (io/container_tables.h). Clearing
// or destroying a list or map destroys the child containers its values mark.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/value.h"

enum class GridCombineMode : int32_t;  // io/grid_regions.h

// Marks on the kind word of a Real inside a list or map: the number is the id
// of a child map (bit 31) or list (bit 30) that the holder owns. A mark counts
// only while the low 16 bits of the kind word are zero. The creation serial of
// the marked child rides in bits 4..31 of the flags word (io/container_tables.h).
struct NestedContainerFlag {
    static constexpr uint32_t Map = 1u << 31;
    static constexpr uint32_t List = 1u << 30;
    static constexpr uint32_t Both = Map | List;
};

// Raises the out-of-memory error for a container that cannot grow; false.
bool containerOutOfMemory(const char* what);

class ValueList {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    Value* items = nullptr;

    ValueList() = default;
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    virtual ~ValueList();  // clear (children go too), then free the items

    int32_t size() const { return length; }
    bool isEmpty() const { return length == 0; }
    Value* itemAt(int32_t i) const { return i >= 0 && i < length ? &items[i] : nullptr; }
    bool add(const Value& value);
    bool insertAt(int32_t i, const Value& value);  // only 0 <= i <= length
    // i < 0: nothing. Past the end the list grows with Real 0 up to i. The old
    // item goes to previous (released first) when one is given.
    bool setAt(int32_t i, const Value& value, Value* previous = nullptr);
    void replaceAt(int32_t i, const Value& value);  // only 0 <= i < length
    void removeAt(int32_t i);                       // a child it marks stays alive
    int32_t indexOf(const Value& value) const;      // -1 when absent
    void sort(bool ascending);                      // stable insertion sort
    void shuffle();
    void clear();  // destroys marked children, releases items, keeps capacity
    bool copyFrom(const ValueList* source);  // marks are copied with the values
    // Text form (io/container_text.cpp). On failure the reader answers false and
    // leaves the container as it was.
    std::string writeText() const;
    bool readText(const char* text, bool legacy);
    void markValues(uint8_t* marks, size_t length) const;

    // Releases every item without destroying children (the mark bits dropped).
    void releaseItems();
    // Room for count items in one block, for a reader that knows how many come;
    // false (the error raised) when out of memory.
    bool reserveItems(int32_t count) { return reserve(count, 0); }

private:
    bool reserve(int64_t needed, int64_t step);
};

class ValueStack {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    Value* items = nullptr;

    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    virtual ~ValueStack();

    bool push(const Value& value);
    // The vacated top slot; it keeps its value until reused or cleared.
    Value* pop();
    Value* top() const { return length > 0 ? &items[length - 1] : nullptr; }
    int32_t size() const { return length; }
    bool isEmpty() const { return length == 0; }
    void clear();
    bool copyFrom(const ValueStack* source);
    // Text form (io/container_text.cpp). On failure the reader answers false and
    // leaves the container as it was.
    std::string writeText() const;
    bool readText(const char* text, bool legacy);
    void markValues(uint8_t* marks, size_t length) const;
};

class ValueQueue {
public:
    int32_t tailIndex = 0;  // one past the last item
    int32_t headIndex = 0;  // the first item
    int32_t capacity = 0;
    Value* items = nullptr;

    ValueQueue() = default;
    ValueQueue(const ValueQueue&) = delete;
    ValueQueue& operator=(const ValueQueue&) = delete;
    virtual ~ValueQueue();

    bool enqueue(const Value& value);
    // The slot of the old head (still holding its value after a compaction);
    // the caller copies it out.
    Value* dequeue();
    Value* head() const { return headIndex < tailIndex ? &items[headIndex] : nullptr; }
    Value* tail() const { return headIndex < tailIndex ? &items[tailIndex - 1] : nullptr; }
    int32_t size() const { return tailIndex - headIndex; }
    bool isEmpty() const { return headIndex == tailIndex; }
    void clear();
    bool copyFrom(const ValueQueue* source);
    // Text form (io/container_text.cpp). On failure the reader answers false and
    // leaves the container as it was.
    std::string writeText() const;
    bool readText(const char* text, bool legacy);
    void markValues(uint8_t* marks, size_t length) const;  // every slot, vacated ones too
};

class ValuePriorityQueue {
public:
    int32_t count = 0;
    int32_t valueCapacity = 0;
    Value* values = nullptr;
    int32_t priorityCapacity = 0;
    Value* priorities = nullptr;

    ValuePriorityQueue() = default;
    ValuePriorityQueue(const ValuePriorityQueue&) = delete;
    ValuePriorityQueue& operator=(const ValuePriorityQueue&) = delete;
    virtual ~ValuePriorityQueue();

    bool add(const Value& value, const Value& priority);
    Value* priorityOf(const Value& value) const;
    Value* findMin() const;
    Value* findMax() const;
    void changePriority(const Value& value, const Value& priority);
    void removeValue(const Value& value);
    // out is released and set to Real 0, then receives the chosen value.
    void removeMin(Value& out);
    void removeMax(Value& out);
    int32_t size() const { return count; }
    bool isEmpty() const { return count == 0; }
    void clear();
    bool copyFrom(const ValuePriorityQueue* source);
    // Text form (io/container_text.cpp). On failure the reader answers false and
    // leaves the container as it was.
    std::string writeText() const;
    bool readText(const char* text, bool legacy);
    void markValues(uint8_t* marks, size_t length) const;  // every slot of both arrays

private:
    int32_t extremeIndex(int32_t sign) const;
    int32_t indexOf(const Value& value) const;
    void removeAtIndex(int32_t index, Value* out);
};

struct ValueMapEntry {
    Value key;
    Value value;  // only a mark on the value names a child
};

struct ValueHashNode {
    ValueHashNode* previous;
    ValueHashNode* next;
    uint32_t hash;
    ValueMapEntry entry;
};

struct ValueHashBucket {
    ValueHashNode* first;
    ValueHashNode* last;
};

struct ValueHashTable {
    ValueHashBucket* buckets = nullptr;  // a map's own few buckets, or a tracked block
    int32_t mask = -1;  // bucket count - 1
    int32_t count = 0;  // entries
    // Above 0 only in a table of fewer than DefaultMapBuckets buckets that walks
    // in a default table's order: an entry's bucket is its default bucket
    // (hash & (DefaultMapBuckets - 1)) shifted right by this, and each bucket is
    // kept sorted by default bucket, then insertion.
    int32_t shift = 0;

    uint32_t bucketOf(uint32_t hash) const;
};

// The epsilon every container operation compares with; it starts at 1e-7.
extern double containerPrecision;
// Stores |x|.
void setContainerPrecision(double x);

constexpr int32_t DefaultMapBuckets = 4096;

// The buckets a map sized for that many entries starts with (a power of two,
// at most DefaultMapBuckets).
int32_t sizedMapBuckets(int64_t entries);

constexpr int32_t MaxInitialMapBuckets = 1 << 20;

inline uint32_t ValueHashTable::bucketOf(uint32_t hash) const {
    return shift > 0 ? (hash & uint32_t(DefaultMapBuckets - 1)) >> shift : hash & uint32_t(mask);
}

// Keys are found by hashValue and then compareValues within containerPrecision.
// Iteration runs bucket by bucket, each bucket in insertion order; the table
// doubles its buckets once its entries pass the bucket count, which reorders it
// past the default count (a map sized like a default one keeps its order up to it).
class ValueMap {
public:
    ValueHashTable table;

    ValueMap();  // 4096 buckets
    // Below 1: 4096 buckets; other counts rounded up to a power of two, at most 2^20.
    explicit ValueMap(int32_t buckets);
    ValueMap(const ValueMap&) = delete;
    ValueMap& operator=(const ValueMap&) = delete;
    ~ValueMap();  // destroy

    static ValueMap* initWithBuckets(int32_t buckets) { return new ValueMap(buckets); }
    // A map sized for that many entries (buckets and first node block) that
    // walks in the same order as a default map holding the same entries; it
    // grows into a default map as entries come. Null when its buckets cannot be had.
    static ValueMap* sizedLikeDefault(int32_t entries);

    ValueMapEntry* find(const Value& key) const;
    bool contains(const Value& key) const { return find(key) != nullptr; }
    bool add(const Value& key, const Value& value);  // false when present (or no memory)
    bool set(const Value& key, const Value& value);  // true when the key was present
    // Found: previous gets the old value, key and value are replaced. Absent:
    // previous gets a copy of the new value and the entry is added.
    void replace(const Value& key, const Value& value, Value* previous = nullptr);
    bool remove(const Value& key);  // a child the value marks stays alive
    int32_t size() const { return table.count; }
    bool isEmpty() const { return table.count == 0; }
    ValueMapEntry* firstKey() const;
    ValueMapEntry* lastKey() const;
    // The entries after and before the key's own entry in iteration order. A
    // number with no entry of its own starts from the first key that compares
    // equal within the precision.
    ValueMapEntry* findNextKey(const Value& key) const;
    ValueMapEntry* findPreviousKey(const Value& key) const;
    // A string key; the value is a string of text when given, else the real.
    bool addTextKeyed(const char* keyText, double number, const char* text);
    void clear();    // destroys marked children, releases every entry
    void destroy();  // clear, then free the table
    bool copyFrom(const ValueMap* source);  // children are not destroyed
    // Text form (io/container_text.cpp). The reader empties the map first, whatever follows.
    std::string writeText() const;
    bool readText(const char* text);
    void markValues(uint8_t* marks, size_t length) const;

    // Releases every entry without destroying children.
    void releaseEntries();

private:
    // Nodes come from blocks the map owns, so adding an entry seldom calls the
    // allocator; a removed node waits on a free list for the next entry. The
    // blocks go when the map is emptied.
    struct NodeBlock {
        NodeBlock* next;
        int32_t capacity;
        int32_t used;
    };
    NodeBlock* nodeBlocks_ = nullptr;   // newest first
    ValueHashNode* freeNodes_ = nullptr;  // chained through next
    int32_t firstBlockNodes_ = 0;         // 0: the usual first block
    // A small map's buckets live in the map itself, so an empty map is one block.
    static constexpr int32_t OwnBuckets = 4;
    ValueHashBucket ownBuckets_[OwnBuckets] = {};

    ValueHashNode* newNode();
    void freeNode(ValueHashNode* node);
    void freeNodeBlocks();
    ValueHashNode* findNode(const Value& key, uint32_t hash) const;
    ValueHashNode* ownOrEqualNode(const Value& key) const;
    bool insert(const Value& key, const Value& value, uint32_t hash);
    void unlink(ValueHashNode* node);
    void growBuckets();
    bool allocateBuckets(int32_t buckets);
    void freeBuckets(ValueHashBucket* buckets);
};

class ValueMapIterator {
public:
    int32_t bucket = -1;  // -1 at the end
    ValueHashNode* node = nullptr;
    const ValueHashTable* table = nullptr;

    ValueMapEntry* init(const ValueMap& map);
    ValueMapEntry* next();
};

// A width x height table of values; cell (x, y) is cells[x + y * width].
class ValueGrid {
public:
    Value* cells = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    ValueGrid() = default;
    ValueGrid(const ValueGrid&) = delete;
    ValueGrid& operator=(const ValueGrid&) = delete;
    ~ValueGrid() { release(); }

    // Negative sizes are refused (false); a product past int32 or no memory
    // raises the out-of-memory error. Both leave the grid as it was.
    bool init(int32_t w, int32_t h) { return reset(w, h); }
    bool reset(int32_t w, int32_t h);
    bool resizeKeeping(int32_t w, int32_t h);
    bool copyFrom(const ValueGrid* source);
    // Text form (io/container_text.cpp). On failure the reader answers false and
    // leaves the container as it was.
    std::string writeText() const;
    bool readText(const char* text, bool legacy);
    void clearTo(const Value& value);
    Value* cellAt(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height && cells ? &cells[int64_t(x) + int64_t(y) * width] : nullptr;
    }
    void setCell(int32_t x, int32_t y, const Value& value);  // outside the grid: nothing
    void release() { reset(0, 0); }
    void markValues(uint8_t* marks, size_t length) const;
    int64_t cellCount() const { return cells ? int64_t(width) * height : 0; }

    // Region and disk operations (io/grid_regions.cpp). Rectangles take two
    // corners in any order and are clipped; disks cover the cells within r of
    // (cx, cy). Visiting order: column by column, each column from the top.
    void combineCell(int32_t gridId, GridCombineMode mode, int32_t x, int32_t y, const Value& value);
    void combineRegion(GridCombineMode mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value);
    void combineDisk(GridCombineMode mode, double cx, double cy, double r, const Value& value);
    // Source may be this grid: every source cell is read before it is overwritten.
    void combineRegionFromGrid(GridCombineMode mode, const ValueGrid& source, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2, int32_t dx, int32_t dy);
    double regionSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    double regionMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    double diskSum(double cx, double cy, double r) const;
    double diskMean(double cx, double cy, double r) const;
    // The result is left as it was when no cell is covered.
    void regionMax(Value& result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void regionMin(Value& result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void diskMax(Value& result, double cx, double cy, double r) const;
    void diskMin(Value& result, double cx, double cy, double r) const;
    bool regionContains(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const;
    double regionFindX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const;
    double regionFindY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const Value& value) const;
    bool diskContains(double cx, double cy, double r, const Value& value) const;
    double diskFindX(double cx, double cy, double r, const Value& value) const;
    double diskFindY(double cx, double cy, double r, const Value& value) const;
    // Direction 1 ascending, -1 descending; a column outside the grid does nothing.
    void sortByColumn(int32_t column, int32_t direction);
    void shuffle();
};

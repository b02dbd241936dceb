/*
 * Maps names to integers by hashing the text and probing linearly from the hash's home slot.
 * Insertion lets an entry far from its home displace one that is nearer, and removal shifts
 * followers back, so probe distances stay ordered; the lookups rely on this to stop early. One
 * slot is kept empty so that probing ends. Inserting and removing move entries, so slot numbers
 * and value addresses hold only until the next change.
 */
#include "data/name_index_map.h"

#include <cstring>
#include <utility>

#include "base/tracking_allocator.h"

namespace {

// r must be from 1 to 31, as a shift by 32 is undefined.
uint32_t rotateLeft(uint32_t x, int r) { return x << r | x >> (32 - r); }

uint32_t finalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

}  // namespace

uint32_t murmurHash3(const void* bytes, size_t length, uint32_t seed) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    uint32_t h = seed;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        const uint8_t* p = data + i * 4;
        // Assembled byte by byte, so neither alignment nor host byte order affects the hash.
        uint32_t k = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        k *= c1;
        k = rotateLeft(k, 15);
        k *= c2;
        h ^= k;
        h = rotateLeft(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    // Handles the 1 to 3 bytes left after the blocks: length 7 is one block and a tail of 3.
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = rotateLeft(k, 15);
            k *= c2;
            h ^= k;
    }
    h ^= uint32_t(length);
    return finalMix(h);
}

uint32_t murmurHashString(const char* text) { return murmurHash3(text, text ? std::strlen(text) : 0, 0); }

// A refused first block leaves the map empty, without slots: the first insert tries again.
NameIndexMap::NameIndexMap() { (void)allocate(kInitialCapacity); }

NameIndexMap::~NameIndexMap() { freeSlots(); }

// Dropping the top bit keeps the hash non-negative, as the test in grow expects.
int32_t NameIndexMap::hashKey(const char* key) { return int32_t(murmurHashString(key) & 0x7FFFFFFFu); }

// The old array is not freed here, because grow still reads it.
bool NameIndexMap::allocate(int32_t capacity) {
    auto* fresh = static_cast<Slot*>(allocateTracked(sizeof(Slot) * size_t(capacity)));
    if (!fresh) return false;
    for (int32_t i = 0; i < capacity; ++i) fresh[i] = Slot{nullptr, 0, 0};
    slots_ = fresh;
    capacity_ = capacity;
    // Masking replaces a modulo, so the capacity must be a power of two: 128 gives mask 127 and a
    // growth threshold of 102.
    mask_ = capacity - 1;
    count_ = 0;
    growThreshold_ = int32_t(float(capacity_) * kLoadFactor);
    return true;
}

void NameIndexMap::freeSlots() {
    freeTracked(slots_);
    slots_ = nullptr;
}

void NameIndexMap::clear() {
    if (!slots_) return;
    for (int32_t i = 0; i < capacity_; ++i) slots_[i] = Slot{nullptr, 0, 0};
    count_ = 0;
}

// Entries are inserted anew because their home depends on the mask: hash 200 lives at slot 72 of
// 128 but at slot 200 of 256. The new count starts at 0 and stays under the doubled threshold, so
// these inserts do not grow the map again.
bool NameIndexMap::grow() {
    Slot* old = slots_;
    const int32_t oldCapacity = capacity_;
    if (!allocate(oldCapacity * 2)) return false;
    for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i].hash > 0) insert(old[i].key, old[i].value);
    freeTracked(old);
    return true;
}

// Walks from the home slot, carrying the entry still to be placed. A block already present is met
// before any swap, because the residents ahead of it are at least as far from home as the probe.
bool NameIndexMap::insert(const char* key, int32_t value) {
    if (!slots_ && !allocate(kInitialCapacity)) return false;
    // Past the load factor the map grows; refused, it goes on filling while a slot stays empty.
    if (count_ > growThreshold_ && !grow() && count_ + 1 >= capacity_) return false;
    Slot carried = makePair(key, value, hashKey(key));
    int32_t p = homeSlot(carried.hash);
    int32_t d = 0;
    while (slots_[p].hash != 0) {
        int32_t r = probeDistance(p);
        if (r < d) {
            // The displaced resident is carried on, with its own distance.
            std::swap(carried, slots_[p]);
            d = r;
        } else if (r == d && slots_[p].hash == carried.hash && slots_[p].key == carried.key) {
            // The same block again: replace its value, the count stays.
            slots_[p].value = carried.value;
            return true;
        }
        ++d;
        p = (p + 1) & mask_;
    }
    setSlot(p, carried);
    ++count_;
    return true;
}

int32_t NameIndexMap::find(const char* key) const {
    if (!key || !slots_) return -1;
    int32_t h = hashKey(key);
    int32_t p = homeSlot(h);
    // Entries of one hash are not kept together (a swap can put a longer probe
    // between them), so the search goes on to the first resident that is nearer
    // its home than this point of the probe.
    for (int32_t d = 0; slots_[p].hash != 0 && d <= probeDistance(p); ++d, p = (p + 1) & mask_)
        if (slots_[p].hash == h && std::strcmp(slots_[p].key, key) == 0) return p;
    return -1;
}

int32_t* NameIndexMap::findValue(const char* key) {
    int32_t p = find(key);
    return p < 0 ? nullptr : slotValueAddress(p);
}

// The key is compared by text, so any equal text will do, not just the stored block.
void NameIndexMap::remove(const char* key) {
    int32_t p = find(key);
    if (p >= 0) removeAt(p);
}

// Finds the home slot by hashing the text, so call it while the block is still readable and
// unchanged.
void NameIndexMap::removeBlock(const char* key) {
    if (!key || !slots_) return;
    int32_t h = hashKey(key);
    int32_t p = homeSlot(h);
    for (int32_t d = 0; slots_[p].hash != 0 && d <= probeDistance(p); ++d, p = (p + 1) & mask_)
        if (slots_[p].key == key) {
            removeAt(p);
            return;
        }
}

// Moves each follower back one slot until an empty slot or an entry at home. With homes 5, 5, 6 in
// slots 5, 6, 7, removing slot 5 leaves the others in 5 and 6 and empties 7. Just clearing the
// slot would cut off the entries behind it.
void NameIndexMap::removeAt(int32_t p) {
    for (int32_t q = (p + 1) & mask_; slots_[q].hash != 0 && probeDistance(q) != 0; q = (q + 1) & mask_) {
        slots_[p] = slots_[q];
        p = q;
    }
    slots_[p] = Slot{nullptr, 0, 0};
    --count_;
}

#pragma once
// NameIndexMap: an open-addressing (Robin Hood) map from a name block to an
// int32 value, keyed by the 31-bit MurmurHash3 of the name's bytes. Keys are
// not copied: the caller keeps each name block alive while it is in the map.
//
// A lookup compares the hash and then the text, so an absent name never answers
// another name's value; two blocks with equal text both stay in the map and a
// lookup of that text finds the first one met.
#include <cstddef>
#include <cstdint>

// MurmurHash3, x86 32-bit variant.
uint32_t murmurHash3(const void* bytes, size_t length, uint32_t seed);
// MurmurHash3 of a zero-terminated text (without the terminator), seed 0.
uint32_t murmurHashString(const char* text);

class NameIndexMap {
public:
    struct Slot {
        const char* key;
        int32_t value;
        int32_t hash;  // 31-bit hash; 0 marks an empty slot
    };

    static constexpr int32_t kInitialCapacity = 128;
    static constexpr float kLoadFactor = 0.8f;

    NameIndexMap();
    ~NameIndexMap();
    NameIndexMap(const NameIndexMap&) = delete;
    NameIndexMap& operator=(const NameIndexMap&) = delete;

    // Empties every slot; the capacity stays.
    void clear();
    // Adds (key, value), or replaces the value stored for this very key block;
    // false, the map as it was, when the memory ceiling leaves it no room.
    bool insert(const char* key, int32_t value);
    // The slot holding key (by hash and text), or -1.
    int32_t find(const char* key) const;
    // The address of the value stored for key, or null.
    int32_t* findValue(const char* key);
    // Removes the entry found for key (the first with equal text); nothing when absent.
    void remove(const char* key);
    // Removes the entry of this very key block (not another block of equal text).
    void removeBlock(const char* key);

    int32_t capacity() const { return capacity_; }
    int32_t count() const { return count_; }
    int32_t growThreshold() const { return growThreshold_; }

    // Slot accessors.
    static int32_t hashKey(const char* key);
    int32_t homeSlot(int32_t hash) const { return hash & mask_; }
    int32_t probeDistance(int32_t slot) const { return (capacity_ + slot - homeSlot(slots_[slot].hash)) & mask_; }
    int32_t slotHash(int32_t slot) const { return slots_[slot].hash; }
    void setSlotHash(int32_t slot, int32_t hash) { slots_[slot].hash = hash; }
    const char* const* slotKeyAddress(int32_t slot) const { return &slots_[slot].key; }
    void setSlotKey(int32_t slot, const char* key) { slots_[slot].key = key; }
    int32_t* slotValueAddress(int32_t slot) { return &slots_[slot].value; }
    void setSlotValue(int32_t slot, int32_t value) { slots_[slot].value = value; }
    void setSlot(int32_t slot, const Slot& entry) { slots_[slot] = entry; }
    static Slot makePair(const char* key, int32_t value, int32_t hash) { return Slot{key, value, hash}; }

private:
    // A fresh, empty slot array of that capacity; false, nothing changed, when refused.
    bool allocate(int32_t capacity);
    void freeSlots();
    bool grow();
    void removeAt(int32_t p);

    int32_t capacity_ = kInitialCapacity;
    int32_t count_ = 0;
    int32_t mask_ = kInitialCapacity - 1;
    int32_t growThreshold_ = 0;
    Slot* slots_ = nullptr;
};

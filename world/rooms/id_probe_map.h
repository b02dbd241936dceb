/*
 * Keeps its entries in one power-of-two array and probes linearly from the slot given by the hash
 * and mask_. Insertion keeps entries ordered by distance from their home slot, which lets a failed
 * lookup stop early; removal shifts entries back to preserve that order. The map owns its slots
 * but not the values they point to.
 */
#pragma once
// A map from int32 ids to pointers: open addressing with Robin Hood
// displacement. A slot matches on its stored hash and its key, and every key
// gets a non-zero stored hash, so ids read from a file (-1, -2, ...) are safe.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/allocation_count.h"

template <typename T>
class IdProbeMap {
public:
    struct Slot {
        int32_t key = 0;
        T* value = nullptr;
        int32_t hash = 0;  // 0: empty
    };
    static constexpr double kLoadFactor = 0.7;

    explicit IdProbeMap(int32_t capacity = 128) { allocate(roundedCapacity(capacity)); }
    ~IdProbeMap() { countedFree(slots_); }
    IdProbeMap(const IdProbeMap&) = delete;
    IdProbeMap& operator=(const IdProbeMap&) = delete;

    static int32_t hashOf(int32_t key) {
        // Key 5 hashes to 6. Dropping the top bit makes keys 2^31 apart share a hash, so a lookup
        // must compare the key as well.
        const int32_t h = int32_t((uint32_t(key) + 1u) & 0x7FFFFFFFu);
        return h ? h : 0x40000000;  // key -1 would hash to the empty marker
    }

    int32_t capacity() const { return capacity_; }
    int32_t count() const { return count_; }
    int32_t threshold() const { return threshold_; }

    T* find(int32_t key) const {
        const int32_t i = slotOf(key);
        return i >= 0 ? slots_[i].value : nullptr;
    }
    bool contains(int32_t key) const { return slotOf(key) >= 0; }

    void insert(int32_t key, T* value) {
        // Tested before the key is looked up, so replacing a value can also grow the table.
        // Capacity 128 has threshold 89 and grows on an insert that finds 90 entries.
        if (count_ > threshold_) grow();
        ++count_;
        place(key, value, hashOf(key), true);
    }

    bool remove(int32_t key) {
        int32_t i = slotOf(key);
        if (i < 0) return false;
        // Pulls each following entry back one slot until an empty slot or an entry already at
        // home. Leaving a hole instead would cut off the entries behind it.
        for (;;) {
            const int32_t next = (i + 1) & mask_;
            const Slot& s = slots_[next];
            if (s.hash == 0 || displacement(s.hash, next) == 0) break;
            slots_[i] = s;
            i = next;
        }
        slots_[i] = Slot();
        --count_;
        return true;
    }

    // Every slot empty; the capacity stays.
    void clear() {
        for (int32_t i = 0; i < capacity_; ++i) slots_[i] = Slot();
        count_ = 0;
    }

    template <typename F>
    void forEach(F&& f) const {
        // The callback must not insert or remove, since both can move entries between slots during
        // the walk.
        for (int32_t i = 0; i < capacity_; ++i)
            if (slots_[i].hash) f(slots_[i].key, slots_[i].value);
    }

private:
    static int32_t roundedCapacity(int32_t n) {
        // mask_ works only with powers of two: 100 becomes 128, and the minimum is 8.
        int32_t c = 8;
        while (c < n && c < (1 << 30)) c <<= 1;
        return c;
    }
    void allocate(int32_t capacity) {
        // Zeroed memory makes each slot empty, because hash 0 is the empty marker.
        slots_ = static_cast<Slot*>(countedCalloc(size_t(capacity), sizeof(Slot)));
        if (!slots_) throw std::bad_alloc();
        capacity_ = capacity;
        mask_ = capacity - 1;
        threshold_ = int32_t(capacity * kLoadFactor);
    }
    // Adding the capacity handles wrap-around: with capacity 8, home 6 and slot 1 the distance is
    // (8 + 1 - 6) & 7 = 3.
    int32_t displacement(int32_t hash, int32_t slot) const { return (capacity_ + slot - (hash & mask_)) & mask_; }

    int32_t slotOf(int32_t key) const {
        const int32_t h = hashOf(key);
        int32_t i = h & mask_;
        for (int32_t dist = 0; dist <= capacity_; ++dist, i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            // An entry nearer its home than this probe would have been displaced by the key, so
            // the key is absent.
            if (s.hash == 0 || dist > displacement(s.hash, i)) return -1;
            if (s.hash == h && s.key == key) return i;
        }
        return -1;
    }

    // counted: a key already present is replaced and the count given back.
    void place(int32_t key, T* value, int32_t hash, bool counted) {
        int32_t i = hash & mask_;
        for (int32_t dist = 0;; ++dist, i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.hash == 0) {
                s = Slot{key, value, hash};
                return;
            }
            if (counted && s.hash == hash && s.key == key) {
                s.value = value;
                // insert has already counted the key as new.
                --count_;
                return;
            }
            const int32_t resident = displacement(s.hash, i);
            if (resident < dist) {
                Slot carried = s;
                s = Slot{key, value, hash};
                key = carried.key;
                value = carried.value;
                hash = carried.hash;
                dist = resident;
                counted = false;  // what is carried now is an existing, distinct key
            }
        }
    }

    void grow() {
        Slot* old = slots_;
        const int32_t oldCapacity = capacity_;
        allocate(capacity_ * 2);
        // Stored hashes are reused, and the keys are distinct, so count_ stays unchanged.
        for (int32_t i = 0; i < oldCapacity; ++i)
            if (old[i].hash) place(old[i].key, old[i].value, old[i].hash, false);
        countedFree(old);
    }

    Slot* slots_ = nullptr;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    int32_t mask_ = 0;
    int32_t threshold_ = 0;
};

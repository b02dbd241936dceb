#pragma once
// Recently made string records by text, so a column of repeated words or the
// member names of many objects share one record per text instead of two heap
// blocks each. Sized once: a text that misses takes the slot over. Each slot
// holds a reference to its record, dropped when the slot is taken over or the
// cache goes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/value.h"

class RecentStrings {
public:
    // A table for about `texts` distinct texts (a power of two of slots, at
    // most MaximumSlots): a reader of a small text does not clear a large one.
    explicit RecentStrings(size_t texts = MaximumSlots) {
        while (slotCount_ < MaximumSlots && slotCount_ < texts) slotCount_ *= 2;
        // No table (out of memory too) makes every text its own record.
        slots_ = texts ? static_cast<Slot*>(std::calloc(slotCount_, sizeof(Slot))) : nullptr;
    }
    RecentStrings(const RecentStrings&) = delete;
    RecentStrings& operator=(const RecentStrings&) = delete;
    ~RecentStrings() {
        if (!slots_) return;
        for (size_t i = 0; i < slotCount_; ++i) releaseString(slots_[i].record);
        std::free(slots_);
    }

    // A record holding the text up to its first zero byte (as a made string
    // keeps it), with a reference for the caller; null when out of memory.
    RefString* get(const std::string& field) {
        if (!slots_) return RefString::create(field.c_str());
        const std::string_view text(field.c_str());
        uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
        // The hash is kept in the slot so a miss costs no visit to the record.
        Slot& slot = slots_[(hash ^ (hash >> 29)) & (slotCount_ - 1)];
        if (slot.record && slot.hash == hash && slot.record->text && size_t(slot.record->length) == text.size() &&
            std::memcmp(slot.record->text, text.data(), text.size()) == 0) {
            slot.record->addRef();
            return slot.record;
        }
        RefString* record = RefString::create(field.c_str());
        if (record) {
            releaseString(slot.record);
            record->addRef();
            slot = {hash, record};
        }
        return record;
    }

    static constexpr size_t MaximumSlots = 4096;

private:
    struct Slot {
        uint64_t hash;
        RefString* record;
    };
    size_t slotCount_ = 16;
    Slot* slots_ = nullptr;
};

#pragma once
// Recently made string records by text, so a column of repeated words or the
// member names of many objects share one record per text instead of two heap
// blocks each. Fixed size: a text that misses takes the slot over. Each slot
// holds a reference to its record, dropped when the slot is taken over or the
// cache goes.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/value.h"

class RecentStrings {
public:
    RecentStrings() = default;
    RecentStrings(const RecentStrings&) = delete;
    RecentStrings& operator=(const RecentStrings&) = delete;
    ~RecentStrings() {
        for (Slot& slot : slots_) releaseString(slot.record);
    }

    // A record holding the text up to its first zero byte (as a made string
    // keeps it), with a reference for the caller; null when out of memory.
    RefString* get(const std::string& field) {
        const std::string_view text(field.c_str());
        uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
        // The hash is kept in the slot so a miss costs no visit to the record.
        Slot& slot = slots_[(hash ^ (hash >> 29)) & (kSlots - 1)];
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

private:
    struct Slot {
        uint64_t hash;
        RefString* record;
    };
    static constexpr size_t kSlots = 4096;
    std::array<Slot, kSlots> slots_{};
};

/*
 * Copies the maps of dispatched asynchronous events into plain C++ values that a test can compare
 * afterwards. performEvents installs recordEvent as the instance hook and dispatches; recordEvent
 * copies the current map through snapshotMap and snapshotValue, which call each other for lists of
 * maps, and appends it to the vector behind seen. The readers check an entry's kind as well as
 * fetching its value. Separately, records turns JSON specs into the raw bytes that a test queues
 * as library results.
 */
#pragma once
// The online-service events a child case saw, as scripts would (each map's
// entries with their kinds, nested lists of maps included), and result records
// written by tests/net/online_service_records.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/async_operations.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/support/run_process.h"

namespace online_service_events {

// Declared ahead because the types are mutually recursive: an Event holds Fields and a Field holds
// Events.
struct Field;
using Event = std::map<std::string, Field>;
struct Field {
    std::string kind;  // "real", "int64", "text", "list" (of maps) or "other"
    double real = 0;
    int64_t int64 = 0;
    std::string text;
    std::vector<Event> maps;
};

inline Event snapshotMap(int32_t mapId);

inline Field snapshotValue(const Value& value) {
    Field f;
    if (value.is(ValueKind::String)) {
        f.kind = "text";
        f.text = value.stringText();
    } else if (value.is(ValueKind::Int64)) {
        f.kind = "int64";
        f.int64 = value.i64;
    } else if (value.kindWord & NestedContainerFlag::List) {
        // Tested ahead of the plain Real kind, since a nested list keeps its id in value.real and
        // could otherwise pass for a number.
        f.kind = "list";
        if (const ValueList* list = getList(int32_t(value.real)))
            for (int32_t k = 0; k < list->length; ++k) {
                const Value& item = list->items[k];
                // Items that are not maps are skipped, so maps can be shorter than the list.
                if (item.kindWord & NestedContainerFlag::Map) f.maps.push_back(snapshotMap(int32_t(item.real)));
            }
    } else if (value.is(ValueKind::Real)) {
        f.kind = "real";
        f.real = value.real;
    } else {
        f.kind = "other";
    }
    return f;
}

inline Event snapshotMap(int32_t mapId) {
    Event event;
    const ValueMap* map = getMap(mapId);
    if (!map) return event;
    ValueMapIterator it;
    // Entries whose key is not a string are left out; a missing map gives the same empty Event as
    // an empty one.
    for (ValueMapEntry* e = it.init(*map); e; e = it.next())
        if (e->key.is(ValueKind::String)) event[e->key.stringText()] = snapshotValue(e->value);
    return event;
}

inline std::vector<Event>& seen() {
    static std::vector<Event> events;
    return events;
}

inline void recordEvent(int32_t subtype) {
    // The copy is made inside the hook, while currentAsyncMapId names this event's map.
    if (subtype == int32_t(AsyncEventKind::OnlineService)) seen().push_back(snapshotMap(currentAsyncMapId));
}

// Runs the asynchronous phase and returns the online-service events it performed.
inline std::vector<Event> performEvents() {
    asyncPhaseHooks.performOnInstances = recordEvent;
    seen().clear();
    dispatchAsyncEvents();
    return seen();
}

inline double real(const Event& e, const std::string& key) {
    auto it = e.find(key);
    EXPECT_TRUE(it != e.end() && it->second.kind == "real") << key;
    // A missing key fails the check without ending the test, so a sentinel is returned instead of
    // reading past the end.
    return it != e.end() ? it->second.real : -12345;
}
inline int64_t int64(const Event& e, const std::string& key) {
    auto it = e.find(key);
    EXPECT_TRUE(it != e.end() && it->second.kind == "int64") << key;
    return it != e.end() ? it->second.int64 : -12345;
}
inline std::string text(const Event& e, const std::string& key) {
    auto it = e.find(key);
    EXPECT_TRUE(it != e.end() && it->second.kind == "text") << key;
    return it != e.end() ? it->second.text : "(absent)";
}
// The keys with their kinds, "key:kind", sorted.
inline std::vector<std::string> keysAndKinds(const Event& e) {
    std::vector<std::string> out;
    for (const auto& [key, field] : e) out.push_back(key + ":" + field.kind);
    return out;
}

// Records laid out by the Python writer, from a JSON list of record specs.
inline std::vector<std::string> records(const std::string& specs) {
    std::string hex;
    EXPECT_EQ(runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/net/online_service_records.py", specs,
                                  "/tmp/online_service_records", hex),
              0)
        << specs;
    std::vector<std::string> out;
    std::string line;
    for (char c : hex) {
        // A record is complete at its newline, two hex digits to a byte: "4a4b\n" gives "JK".
        if (c != '\n') {
            line += c;
            continue;
        }
        std::string bytes;
        for (size_t k = 0; k + 1 < line.size(); k += 2) bytes += char(std::stoi(line.substr(k, 2), nullptr, 16));
        out.push_back(bytes);
        line.clear();
    }
    return out;
}
inline std::string record(const std::string& spec) {
    const std::vector<std::string> one = records("[" + spec + "]");
    return one.empty() ? std::string() : one[0];
}

}  // namespace online_service_events

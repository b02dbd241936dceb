#pragma once
// Network events as scripts see them, recorded in place of the instances'
// asynchronous events, and a pump of the network step until a state is reached.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "net/sockets.h"

namespace network_event_log {

struct NetEvent {
    int type = 0, id = -1, socket = -1, port = 0, succeeded = -1, size = -1;
    std::string ip;
    std::string bytes;
};

inline std::vector<NetEvent>& events() {
    static std::vector<NetEvent> list;
    return list;
}

inline const ValueMapEntry* entryOf(ValueMap* map, const char* key) {
    Value k = Value::makeReal(0);
    k.initString(key);
    const ValueMapEntry* e = map->find(k);
    k.release();
    return e;
}

inline double realOf(ValueMap* map, const char* key, double fallback) {
    const ValueMapEntry* e = entryOf(map, key);
    return e && e->value.is(ValueKind::Real) ? e->value.real : fallback;
}

inline void record(int32_t subtype) {
    if (subtype != 68) return;
    ValueMap* map = getMap(currentAsyncMapId);
    ASSERT_NE(map, nullptr);
    NetEvent e;
    e.type = int(realOf(map, "type", 0));
    e.id = int(realOf(map, "id", -1));
    e.socket = int(realOf(map, "socket", -1));
    e.port = int(realOf(map, "port", 0));
    e.succeeded = int(realOf(map, "succeeded", -1));
    e.size = int(realOf(map, "size", -1));
    if (const ValueMapEntry* ip = entryOf(map, "ip"); ip && ip->value.is(ValueKind::String)) e.ip = ip->value.stringText();
    if (Buffer* b = getBuffer(int32_t(realOf(map, "buffer_id", -1))))
        e.bytes.assign(reinterpret_cast<const char*>(b->data()), size_t(e.size));
    events().push_back(e);
}

// The payloads of the data events of a slot, in order.
inline std::vector<std::string> dataOf(int32_t slot) {
    std::vector<std::string> out;
    for (const NetEvent& e : events())
        if (e.type == int(NetworkEventType::Data) && e.id == slot) out.push_back(e.bytes);
    return out;
}

// Runs the network step until done() holds; false when it did not within the
// time, by default one that only a hang reaches.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 300000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        updateNetwork();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

inline void pumpFor(int milliseconds) {
    pumpUntil([] { return false; }, milliseconds);
}

}  // namespace network_event_log

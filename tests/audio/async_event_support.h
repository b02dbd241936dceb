#pragma once
// The asynchronous events the audio code posted: kind, map and buffer of each
// node still in the list, and the entries of their maps.
#include <cstdint>
#include <string>
#include <vector>

#include "io/async_operations.h"
#include "io/container_tables.h"
#include "io/value_containers.h"

namespace audio_test {

// The posted events still listed, oldest first.
inline std::vector<PostedEvent> postedEvents(int32_t kind = -1) {
    std::vector<PostedEvent> out;
    for (AsyncOperation* n = asyncOperations; n; n = n->next) {
        if (n->completion != postedEventCompleted || !n->context) continue;
        const PostedEvent& e = *static_cast<const PostedEvent*>(n->context);
        if (kind < 0 || e.kind == kind) out.push_back(e);
    }
    return out;
}

// A map entry as a real (NaN when absent or a text).
inline double mapReal(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return std::nan("");
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    if (!e || e->value.kind() == ValueKind::String) return std::nan("");
    return e->value.real;
}

inline std::string mapText(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    if (!e || e->value.kind() != ValueKind::String) return "-";
    return e->value.stringText();
}

}  // namespace audio_test

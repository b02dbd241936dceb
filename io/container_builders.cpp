#include "io/container_builders.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "host/main_thread.h"
#include "io/container_tables.h"

// The map table is the main thread's: a call from another thread (an extension
// library's worker) is refused and leaves a line for the main thread's log.
static bool onMainThread(const char* entry) {
    if (isMainThread()) return true;
    char line[128];
    std::snprintf(line, sizeof line, "%s called from a thread other than the main thread: refused", entry);
    leaveLogLineForMainThread(line);
    return false;
}

extern "C" int32_t createMapFromPairs(int32_t count, ...) {
    if (!onMainThread("createMapFromPairs")) return -1;
    ValueMap* map = new (std::nothrow) ValueMap();
    if (!map || !map->table.buckets) {
        delete map;
        containerOutOfMemory("a map");
        return -1;
    }
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        const char* key = va_arg(args, const char*);
        double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->addTextKeyed(key, number, text);
    }
    va_end(args);
    return adoptValueMap(map);
}

int32_t createMap() { return createValueMap(); }

void clearMapById(int32_t mapId) {
    ValueMap* map = getMap(mapId);
    if (!map) {
        raiseContainerError("clearing a map: %d names no map", int(mapId));
        return;
    }
    map->clear();
}

namespace {

bool put(int32_t mapId, const Value& key, const Value& value) {
    ValueMap* map = getMap(mapId);
    return map && map->add(key, value);
}

bool putText(int32_t mapId, Value& key, const char* text) {
    Value value = Value::makeReal(0);
    value.initString(text);
    bool added = put(mapId, key, value);
    key.release();
    value.release();
    return added;
}

}  // namespace

bool mapPutReal(int32_t mapId, const char* key, double value) {
    if (!onMainThread("mapPutReal")) return false;
    Value k = Value::makeReal(0);
    k.initString(key);
    bool added = put(mapId, k, Value::makeReal(value));
    k.release();
    return added;
}

bool mapPutText(int32_t mapId, const char* key, const char* text) {
    if (!onMainThread("mapPutText")) return false;
    Value k = Value::makeReal(0);
    k.initString(key);
    return putText(mapId, k, text);
}

bool mapPutRealByRealKey(int32_t mapId, double key, double value) {
    if (!onMainThread("mapPutRealByRealKey")) return false;
    return put(mapId, Value::makeReal(key), Value::makeReal(value));
}

bool mapPutTextByRealKey(int32_t mapId, double key, const char* text) {
    if (!onMainThread("mapPutTextByRealKey")) return false;
    Value k = Value::makeReal(key);
    return putText(mapId, k, text);
}

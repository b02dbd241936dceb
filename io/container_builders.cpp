/*
 * Builds and changes script containers for native callers by two routes. The variadic map builder,
 * the mapPut functions, the list adders and the clearing of maps and lists work on the container
 * object directly, while the mapAdd functions, the queue functions and createList call the script
 * built-in by name with an argument array. Temporary values made for a call are released once it
 * returns. The last functions are themselves built-ins, which read script arguments and report
 * through result.
 */
#include "io/container_builders.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "base/main_thread.h"
#include "base/tracking_allocator.h"
#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "vm/argument_readers.h"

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
    // The nothrow form gives null instead of throwing, and the bucket test catches a map whose own
    // table has no storage. Deleting null is harmless, so one branch serves both cases.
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
        // All three arguments are read on every round, even when the text will win over the
        // number, because skipping one would shift every later read. The number must be passed as
        // a double: 5.0, not 5.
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

// False covers both an id without a map and a key that add did not take; callers cannot tell the
// two apart.
bool put(int32_t mapId, const Value& key, const Value& value) {
    ValueMap* map = getMap(mapId);
    return map && map->add(key, value);
}

// Takes over the key: it is released here whether or not the pair was added, so callers must not
// release it again.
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
    // Both values are plain Reals, so there is no text to release afterwards.
    return put(mapId, Value::makeReal(key), Value::makeReal(value));
}

bool mapPutTextByRealKey(int32_t mapId, double key, const char* text) {
    if (!onMainThread("mapPutTextByRealKey")) return false;
    Value k = Value::makeReal(key);
    return putText(mapId, k, text);
}

// ---------------------------------------------------------------- through the built-ins

namespace {

// A String value of a text (null counts as empty).
Value textValue(const char* text) {
    Value v = Value::makeReal(0);
    v.initString(text);
    return v;
}

// Calls a member with {id, key, value}; key and value are released after.
void callWithKey(const char* member, int32_t id, const char* key, Value value) {
    Value args[3] = {Value::makeReal(id), textValue(key), value};
    // Starting as Undefined keeps the later release valid even if the built-in sets no result.
    Value result = Value::make(ValueKind::Undefined);
    callDataStructureBuiltin(member, &result, 3, args);
    result.release();
    args[1].release();
    args[2].release();
}

// Calls a member with the id alone and hands back its result.
Value callWithId(const char* member, int32_t id) {
    Value arg = Value::makeReal(id);
    Value result = Value::make(ValueKind::Undefined);
    callDataStructureBuiltin(member, &result, 1, &arg);
    return result;
}

int32_t createThrough(const char* member) {
    Value result = Value::make(ValueKind::Undefined);
    callDataStructureBuiltin(member, &result, 0, nullptr);
    // A result that is not a Real means that no id was delivered, which becomes -1.
    int32_t id = result.is(ValueKind::Real) ? int32_t(result.real) : -1;
    result.release();
    return id;
}

ValueList* listOrError(int32_t listId) {
    ValueList* list = getList(listId);
    if (!list) raiseContainerError("adding to a list: data structure with index %d does not exist", int(listId));
    return list;
}

// A missing list has already raised its error in listOrError, so the value is then simply not
// added. The value stays the caller's to release.
void addToList(int32_t listId, const Value& value) {
    if (ValueList* list = listOrError(listId)) list->add(value);
}

// The pairs of the two variadic enqueues, enqueued by one call of the member.
void enqueuePairs(int32_t queueId, int32_t count, va_list args, bool pointers) {
    if (queueId < 0 || count < 1) return;
    std::vector<Value> values;
    // One extra place holds the queue id, which goes first: three pairs make four arguments.
    values.reserve(size_t(count) + 1);
    values.push_back(Value::makeReal(queueId));
    for (int32_t i = 0; i < count; ++i) {
        double number = va_arg(args, double);
        // Reading a char pointer as void* is allowed for variadic arguments, so one loop serves
        // both callers. The pairs (1.5, null) and (2.0, "a") after queue id 7 give the arguments
        // 7, 1.5, "a"; the 2.0 is read but dropped.
        void* p = va_arg(args, void*);
        if (!p) {
            values.push_back(Value::makeReal(number));
        } else if (pointers) {
            values.push_back(Value::makePointer(p));
        } else {
            values.push_back(textValue(static_cast<const char*>(p)));
        }
    }
    Value result = Value::make(ValueKind::Undefined);
    callDataStructureBuiltin("data_structure_queue_enqueue", &result, int32_t(values.size()), values.data());
    result.release();
    // Releases the strings built above.
    for (Value& v : values) v.release();
}

}  // namespace

void mapAddInt(int32_t mapId, const char* key, int32_t value) {
    callWithKey("data_structure_map_add", mapId, key, Value::makeReal(value));
}

void mapAddReal(int32_t mapId, const char* key, double value) {
    callWithKey("data_structure_map_add", mapId, key, Value::makeReal(value));
}

void mapAddInt64(int32_t mapId, const char* key, int64_t value) {
    // Kept as a 64-bit integer because a double is exact only up to 2^53: 9007199254740993 would
    // turn into 9007199254740992.
    callWithKey("data_structure_map_add", mapId, key, Value::makeInt64(value));
}

void mapAddText(int32_t mapId, const char* key, const char* text) {
    callWithKey("data_structure_map_add", mapId, key, textValue(text));
}

void mapAddPointer(int32_t mapId, const char* key, void* pointer) {
    callWithKey("data_structure_map_add", mapId, key, Value::makePointer(pointer));
}

void mapAddList(int32_t mapId, const char* key, int32_t listId) {
    callWithKey("data_structure_map_add_list", mapId, key, Value::makeReal(listId));
}

void destroyMapById(int32_t mapId) { callWithId("data_structure_map_destroy", mapId).release(); }

int32_t createList() { return createThrough("data_structure_list_create"); }

void clearListById(int32_t listId) {
    ValueList* list = getList(listId);
    if (!list) {
        raiseContainerError("clearing a list: data structure with index %d does not exist", int(listId));
        return;
    }
    list->clear();
}

void listAddInt(int32_t listId, int32_t value) { addToList(listId, Value::makeReal(value)); }
void listAddInt64(int32_t listId, int64_t value) { addToList(listId, Value::makeInt64(value)); }
void listAddReal(int32_t listId, double value) { addToList(listId, Value::makeReal(value)); }

void listAddText(int32_t listId, const char* text) {
    Value v = textValue(text);
    addToList(listId, v);
    // Released on both paths, so the string does not leak when the list is missing.
    v.release();
}

int32_t createQueue() { return createThrough("data_structure_queue_create"); }

extern "C" void enqueueNumbersOrTexts(int32_t queueId, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    enqueuePairs(queueId, count, args, false);
    va_end(args);
}

extern "C" void enqueueNumbersOrPointers(int32_t queueId, int32_t count, ...) {
    va_list args;
    va_start(args, count);
    enqueuePairs(queueId, count, args, true);
    va_end(args);
}

// out must already hold a valid value, since it is released before being overwritten. A negative
// id returns early and leaves it as it was.
void dequeueValue(int32_t queueId, Value* out) {
    if (queueId < 0 || !out) return;
    Value result = callWithId("data_structure_queue_dequeue", queueId);
    out->release();
    *out = result;  // ownership moves to out
}

int32_t queueSize(int32_t queueId) {
    if (queueId < 0) return 0;
    Value result = callWithId("data_structure_queue_size", queueId);
    // Rounds to the nearest integer; a result that is not a Real, such as one left Undefined after
    // an error, counts as size 0.
    int32_t size = result.is(ValueKind::Real) ? int32_t(std::lround(result.real)) : 0;
    result.release();
    return size;
}

void clearQueueById(int32_t queueId) {
    if (queueId >= 0) callWithId("data_structure_queue_clear", queueId).release();
}

// ---------------------------------------------------------------- built-ins

void dataStructureStackCreate(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, createValueStack());
}

void dataStructureMapDestroy(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    // Only ids outside the table raise the error: with a count of 8, id 8 is reported, while a
    // free slot 3 passes on silently.
    if (id < 0 || id >= getMapTable().count()) {
        raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(id));
        return;
    }
    destroyValueMap(id);  // a free slot inside the table is ignored
}

// A negative size, or one whose cells cannot be had, is refused with the
// non-fatal error and -1; nothing is built.
void dataStructureGridCreate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const int32_t width = getArgInt32(args, 0), height = getArgInt32(args, 1);
    // Set before any check, so each early return below leaves -1 in the result.
    setRealResult(result, -1);
    // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass for an
    // empty grid. The signs are tested separately, as -2 x -3 gives a harmless-looking 6.
    const int64_t cells = int64_t(width) * height;
    if (width < 0 || height < 0 || cells > INT32_MAX) {
        raiseContainerError("%s: a grid of %d x %d cells cannot be made", currentBuiltinName(), int(width), int(height));
        return;
    }
    // An empty grid takes the id; its cells are allocated here so that a
    // failure stays a non-fatal error. The block comes zeroed without being
    // touched, so a large grid costs memory only as its cells are used.
    const int32_t id = createValueGrid(0, 0);
    ValueGrid* grid = getGrid(id);
    if (!grid) return;
    // A grid such as 5 x 0 skips the allocation but still records its width and height below.
    if (cells > 0) {
        void* block = TrackingAllocator::allocateZeroed(size_t(cells) * sizeof(Value), "containers", __LINE__);
        if (!block) {
            // Gives the id back; the grid still measures 0 x 0 at this point, so it never claims
            // cells it lacks.
            destroyValueGrid(id);
            raiseContainerError("%s: out of memory for a grid of %d x %d cells", currentBuiltinName(), int(width),
                                int(height));
            return;
        }
        grid->cells = static_cast<Value*>(block);  // all-zero bytes are Real 0
    }
    // The size is set only once the cells are in place, and the id is reported last, when the grid
    // is complete.
    grid->width = width;
    grid->height = height;
    setRealResult(result, id);
}

void dataStructureGridDestroy(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    // The outcome of the destroy call itself decides about the error, without a separate range
    // check as in the map version.
    if (!destroyValueGrid(id)) {
        raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(id));
    }
}

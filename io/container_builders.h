#pragma once
// Native builders of maps for code outside the script machine: event
// producers, the online-service bridge, sockets, purchases and extension
// libraries hand their results to scripts as maps built here.
// The variadic builder is also declared for C callers (extension libraries).
// The builder and the adders run on the main thread only: called from another
// thread they refuse (-1 or false) and leave a line for the main thread's log.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// A new map from count triples passed as variadic arguments: key text
// (const char*, zero-terminated UTF-8), number (double) and text (const char*,
// may be null). The value is a string of the text when it is given, else the
// number; a repeated key keeps its first value. The map is filled before its id
// is taken, so the id is the lowest free one when the map is complete. A null
// key text gives the empty key; a count below 0 counts as 0. -1 when out of memory.
int32_t createMapFromPairs(int32_t count, ...);
#ifdef __cplusplus
}

// The id of a new empty map (-1 when out of memory).
int32_t createMap();
// Clears the map (its marked children go too); an id that names no map raises
// the data-structure runtime error.
void clearMapById(int32_t mapId);

// Adders without an id check beyond the lookup: an id that names no map
// changes nothing and gives false. Otherwise true when the key was new (an
// existing key keeps its value). Null texts count as empty.
bool mapPutReal(int32_t mapId, const char* key, double value);
bool mapPutText(int32_t mapId, const char* key, const char* text);
bool mapPutRealByRealKey(int32_t mapId, double key, double value);
bool mapPutTextByRealKey(int32_t mapId, double key, const char* text);
#endif

#ifdef __cplusplus
#include "vm/value.h"

struct ScriptObject;

// Map adders that check the id: each passes {id, key, value} to
// data_structure_map_add (mapAddList to data_structure_map_add_list, so the list
// becomes the map's child), which raises the data-structure error for an id
// that names no map and adds only an absent key.
void mapAddInt(int32_t mapId, const char* key, int32_t value);
void mapAddReal(int32_t mapId, const char* key, double value);
void mapAddInt64(int32_t mapId, const char* key, int64_t value);
void mapAddText(int32_t mapId, const char* key, const char* text);
void mapAddPointer(int32_t mapId, const char* key, void* pointer);  // not owned
void mapAddList(int32_t mapId, const char* key, int32_t listId);
// The map-destroy built-in for native callers.
void destroyMapById(int32_t mapId);

// Lists for native callers; an id that names no list raises the
// data-structure error.
int32_t createList();
void clearListById(int32_t listId);
void listAddInt(int32_t listId, int32_t value);
void listAddInt64(int32_t listId, int64_t value);
void listAddReal(int32_t listId, double value);
void listAddText(int32_t listId, const char* text);

// Queues for native callers, through the queue built-ins. Negative ids are
// ignored (size 0); other dead ids raise the data-structure error.
int32_t createQueue();
// out is released, then receives the dequeued item (Undefined when none).
void dequeueValue(int32_t queueId, Value* out);
int32_t queueSize(int32_t queueId);
void clearQueueById(int32_t queueId);

// Built-ins of the data_structure family whose code lives with the builders.
void dataStructureStackCreate(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void dataStructureMapDestroy(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void dataStructureGridCreate(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void dataStructureGridDestroy(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

extern "C" {
#endif
// Enqueue count pairs given as variadic arguments: a number (double) and a
// text (const char*) or pointer (void*). A non-null text gives a String, a
// non-null pointer a Pointer (not owned), else the number is enqueued. Nothing
// happens for a negative id or a count below 1.
void enqueueNumbersOrTexts(int32_t queueId, int32_t count, ...);
void enqueueNumbersOrPointers(int32_t queueId, int32_t count, ...);
#ifdef __cplusplus
}
#endif

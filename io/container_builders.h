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

#pragma once
// A reader of plain JSON object texts straight into new containers, for the
// JSON decoders of io/json_maps.h. One pass checks the text, sizes every map
// and list and counts the bytes they will take against a budget; a second
// makes them, each map sized to its members. A text it does not take (one
// the library's more lenient reader may still read, a member name given
// twice, nesting at the limit) is left to that reader, which makes the same
// containers with more work.
#include <cstdint>
#include <string_view>

#include "vm/value.h"

// The bytes the containers and texts of a decode take, as its budget counts
// them: a map or list with its id slot, buckets, nodes or items; a text's record.
int64_t decodedMapBytes(int64_t members);
int64_t decodedListBytes(int64_t items);
int64_t decodedStringBytes(int64_t length);

// Destroys the child container a decoded item marks (one that could not be stored).
void dropDecodedChild(const Value& item);

enum class PlainJsonResult {
    Made,        // mapId names the new map
    NotPlain,    // nothing made: for the library's reader
    OverBudget,  // nothing made: the containers would pass the budget
    Failed,      // nothing made: out of memory
};

struct PlainJsonRead {
    PlainJsonResult result;
    int32_t mapId;
};

// Reads the object that the text starts with (after white space) into a new
// registered map; what follows the object is not read. Objects become child
// maps and arrays child lists, as the library's reader gives them. Nesting of
// depthLimit containers or more is left to the library's reader.
PlainJsonRead readPlainJsonObject(std::string_view text, int32_t depthLimit, int64_t budget);

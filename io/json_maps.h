#pragma once
// JSON texts of maps and lists: script values to json-c values and back, the
// decoder behind file_json_decode and the encoder behind file_json_encode.
// Maps and lists made from JSON are registered containers; nested objects and
// arrays become child maps and lists that their parent owns through its marks.
#include <cstdint>
#include <string>
#include <string_view>

#include "vm/builtin_registry.h"
#include "vm/value.h"

struct json_object;
class ValueList;
class ValueMap;

// The member that holds a decoded text that was not an object.
constexpr const char* JsonDefaultMember = "default";

// New json-c values (the caller puts them). A child map or list already on the
// path being written, or nested deeper than MaximumJsonDepth, is written as null.
json_object* valueToJson(const Value& value);
json_object* mapToJson(const ValueMap& map);
json_object* listToJson(const ValueList& list);
json_object* arrayToJson(const Value& array);

// Adds the object's members to the map (null members left out; a key already
// present keeps its value); nested objects and arrays become child containers.
void jsonObjectToMap(json_object* object, ValueMap& map);
// Appends the array's elements (null gives the real 0); with a member name the
// array is that member of the object. Anything that is not an array adds nothing.
void jsonArrayToList(json_object* json, const char* member, ValueList& list);
// The id of a new registered map or list made from the JSON value; -1 when none.
int32_t createMapFromJson(json_object* object);
int32_t createListFromJson(json_object* json, const char* member);

// Parses the text as one JSON object. A negative map id gives the id of a new
// map; an id of 0 or more fills that live map and gives -1. -1 when the text
// does not parse or is not an object.
int32_t createMapFromJsonText(std::string_view text, int32_t mapId);
// Parses the text; when its member of that name is an array of at least one
// element, a negative list id gives a new list's id and an id of 0 or more
// fills that live list and gives -1. Otherwise -1.
int32_t createListFromJsonText(std::string_view text, const char* member, int32_t listId);
// For a live map, out becomes the map's JSON text and the result is true; for a
// dead id out is left unchanged.
bool encodeMapAsJsonText(int32_t mapId, std::string& out);
// The same text through a json-c tree of the map, as the library writes it;
// the direct writer above must match it byte for byte.
bool encodeMapThroughLibrary(int32_t mapId, std::string& out);

// The decoder of file_json_decode: an object text as it stands, an array text
// or any other text wrapped into an object under JsonDefaultMember, one retry
// through the value wrapper; the id of a new map, or -1.
int32_t decodeJsonTextToMap(std::string_view text);

// The bodies of file_json_encode (map id) and file_json_decode (text).
void fileJsonEncode(Call& call);
void fileJsonDecode(Call& call);

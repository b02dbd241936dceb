#pragma once
// Functions of shared libraries called from scripts: the table of definitions,
// defining (loading and reusing a library, finding the symbol), calling with
// script values turned into reals and texts, and freeing libraries.
//
// Libraries load from the game's folder only: a name that is absolute, leaves
// the folder through "..", or exists only in the save area is refused.
#include <cstdint>
#include <string>

#include "platform/foreign_call.h"
#include "vm/value.h"

constexpr int32_t kExternalArgumentLimit = 16;
constexpr int32_t kExternalKindSlots = 17;
// A symbol name holding this text asks for the callback table at definition.
constexpr const char* kCallbackTableMarker = "ReceiveCallbackTable";

struct ExternalFunction {
    std::string libraryPath;      // as resolved at definition
    void* libraryHandle = nullptr;  // null once the library was freed
    std::string symbolName;       // the plain name
    void* entry = nullptr;
    int32_t convention = 0;       // 0 found by its plain name, 1 by its decorated name
    int32_t argumentCount = 0;
    int32_t argumentKinds[kExternalKindSlots] = {};  // 0 real, 1 text
    int32_t returnKind = 0;                          // 0 real, 1 text
    platform::ForeignSignature signature;

    ExternalFunction();
    ~ExternalFunction();
    ExternalFunction(const ExternalFunction&) = delete;
    ExternalFunction& operator=(const ExternalFunction&) = delete;
    // Records alive now (each destroyed exactly once brings this back down).
    static int32_t liveRecords;
};

// Slots grow by 5 when full; an index never changes until the table is cleared.
struct ExternalFunctionTable {
    int32_t count = 0;
    int32_t capacity = 0;
    ExternalFunction** slots = nullptr;

    // The record of a slot; null outside the capacity or for an empty slot.
    ExternalFunction* at(int32_t index) const;
    // Destroys every record below the capacity and leaves the table empty; no
    // library is released.
    void clear();
};
extern ExternalFunctionTable externalFunctions;

// The byte count of the argument list in a decorated symbol name: 8 per real, 4 per text.
int32_t externalArgumentBytes(int32_t argumentCount, const int32_t* kinds);
// The library file a name stands for inside the game's folder; empty (with the
// reason in why) when it is refused or not there.
std::string resolveExternalLibrary(const char* name, std::string& why);

// kinds holds 17 entries, 1 for text. The new index, or -1 after a log line.
int32_t defineExternalFunction(const char* library, const char* symbol, int32_t convention, int32_t argumentCount,
                               const int32_t* kinds, bool returnsText);
// Always writes result (the real 0 when nothing is called).
void callExternalFunction(int32_t index, int32_t argumentCount, const Value* arguments, Value& result);
// Extension function ids from 0; false for an id outside the extension tables.
bool callExtensionFunction(int32_t id, int32_t argumentCount, Value* arguments, Value& result);
bool callExtensionFunctionByGlobalId(int32_t functionId, int32_t argumentCount, Value* arguments, Value& result);
// Frees the library of every record whose path is the text as given or as resolved.
void freeExternalLibrary(const char* library);
// Shutdown: every library still loaded is released, once per path.
void unloadAllExternalLibraries();

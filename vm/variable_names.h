#pragma once
// Names behind variable ids: global and instance tables, local-name lists per
// code block, and the growing list that older bytecode shares for all scopes.
// Every stored name is a private copy; names compare byte for byte.
#include <cstddef>
#include <cstdint>

struct ScriptObject;

constexpr int32_t ScriptVariableBase = 100000;
extern const char* const PlaceholderVariableName;

void allocateVariableNameTables(int32_t globalCount, int32_t instanceCount);
// Scope -5 records a global name, -1 an instance name; -6 gives the built-in
// variable index of the name; every other scope gives 100000 + slot.
int32_t addVariableName(const char* name, int32_t scope, int32_t slot);
int32_t findGlobalVariableSlot(const char* name);
int32_t findInstanceVariableSlot(const char* name);
int32_t findVariableSlotForScope(ScriptObject* object, const char* name);

// Reads the local-name block of the function chunk; false (tables unchanged
// past the bad record) when it runs outside the section or the file.
bool loadLocalVariableNames(const uint8_t* section, size_t length);
// Local slot of a name in the list of a code block, or -1.
int32_t findLocalVariableSlot(const char* codeName, const char* name);

int32_t findScriptVariableId(const char* name);
int32_t findVariableIdIfPresent(const char* name);
const char* scriptVariableName(int32_t id);
int32_t findVariableId(const char* name);
// The id of a name met at run time (variables reached by name): a built-in
// variable's index; else, in the newer layout, the name's slot in the global
// (scope -5) or instance (any other scope) table, a new name taking the next
// slot; in the older layout findVariableId.
int32_t findOrAddScopedVariableId(const char* name, int32_t scope);

const char* variableNameByScope(const char* codeName, int32_t scope, int32_t id);
const char* variableName(const char* codeName, int32_t scope, int32_t id);

// The names the tables hold, for the debugger's names list: the named slots of
// the global and instance tables in slot order, and the local-name lists in
// the function chunk's order.
void forEachGlobalVariableName(void (*visit)(int32_t slot, const char* name, void* context), void* context);
void forEachInstanceVariableName(void (*visit)(int32_t slot, const char* name, void* context), void* context);
int32_t globalVariableNameCount();
int32_t instanceVariableNameCount();
int32_t localNameListCount();
const char* localNameListCode(int32_t list);
int32_t localNameCount(int32_t list);
const char* localNameAt(int32_t list, int32_t slot);

// Frees every table (process end, and tools and tests that load several files).
void resetVariableNameTables();

#pragma once
// The data_structure built-in family: the registrar of its 130 rows, and the
// few native entry points other subsystems use on lists and stacks.
//
// Every member takes the container id first; a dead id raises the one
// non-fatal data-structure error, except that destroying a dead list or map
// whose id lies inside its table is silent.
#include <cstdint>

#include "vm/value.h"

// Registers the family's rows in their fixed order (flag byte 1 on each).
void registerDataStructureBuiltins();

// Calls the family member of that name with the given arguments, through the
// registry when the family is registered there (so errors name it), else
// directly. The result is preset to Undefined; the caller releases it.
void callDataStructureBuiltin(const char* name, Value* result, int32_t argumentCount, Value* arguments);

// Appends the map id to the list as a child map the list owns; a dead list id
// raises the data-structure error.
void listAddNestedMap(int32_t listId, int32_t mapId);

// Pushes count values in order, as data_structure_stack_push does (none: the
// data-structure error).
void stackPushValues(int32_t stackId, int32_t count, const Value* values);
// Pops the top item and hands back its vacated slot (the caller copies it out
// before the stack is next used); null for an empty stack or a dead id (which
// raises the data-structure error).
Value* stackPopInPlace(int32_t stackId);

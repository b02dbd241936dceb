#pragma once
// The references the remote debugger sees: uint64 handles, never addresses.
// A handle is (kind, index, generation) into one table of code entries, arrays,
// script objects and opaque pointers; a resolver gives the record back only
// while the handle names a live record of its own kind.
//
// Layout: kind in bits 60-63. Code: generation in bits 52-59, table index in
// bits 32-51, byte offset into the code in bits 0-31, so that a debugger adding
// an instruction's offset to a code block's handle gets that instruction's
// handle. Others: generation in bits 32-59, table index in bits 0-31.
// Handle 0 stands for a null reference. A slot serves one kind; once its
// generation field is used up (255 records for code) it is retired, never reused.
#include <cstdint>

class CodeEntry;
struct RefArray;
struct ScriptObject;

enum class DebuggerHandleKind : uint8_t { Code = 1, Array = 2, Object = 3, Pointer = 4 };

// The handle of a byte offset into an entry's code (0 for a null entry). The
// same entry always gets the same table slot while the table lives.
uint64_t handleForCode(CodeEntry* entry, int32_t offset);
// The handle of the entry whose code object this is, at an offset; 0 when no
// entry of the code table holds it.
uint64_t handleForCodeObject(const void* codeObject, int32_t offset);
uint64_t handleForArray(RefArray* array);
uint64_t handleForObject(ScriptObject* object);
// A pointer value's handle: it identifies the pointer and resolves to nothing.
uint64_t handleForPointer(const void* pointer);

// The address of the instruction word a code handle names: null unless the
// entry is still in the code table with its code and the offset lies on an
// instruction boundary of it. entry and offset are filled when given.
uint8_t* resolveCodeHandle(uint64_t handle, CodeEntry** entry = nullptr, int32_t* offset = nullptr);
RefArray* resolveArrayHandle(uint64_t handle);
ScriptObject* resolveObjectHandle(uint64_t handle);

// Called when a marked record is freed: its slot is emptied, its handles go stale.
void forgetDebuggerArray(const RefArray* array);
void forgetDebuggerObject(const ScriptObject* object);
// Empties the table (the debugger disconnected, a new game loaded); every handle goes stale.
void clearDebuggerHandles();
// Live slots (tests).
int32_t debuggerHandleCount();

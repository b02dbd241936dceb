#pragma once
// The debugger records that need the world, the containers and the graphics
// state: instances, the call-state and globals blocks, the data-structure
// windows and the entry setters the debugger uses while the game is paused.
// Every writer answers a missing object with its absence form, never an error.
#include <cstdint>

#include "vm/debugger_records.h"

class Buffer;
struct Instance;
struct ScriptObject;
struct Value;

// A DebuggerWriter over a reply buffer (byte alignment 1), from its position on.
class BufferDebuggerWriter : public DebuggerWriter {
public:
    explicit BufferDebuggerWriter(Buffer& buffer) : buffer_(buffer) {}
    void writeBytes(const void* bytes, size_t count) override;
    int64_t position() const override;
    void seekTo(int64_t position) override;

private:
    Buffer& buffer_;
};

// Texts the debugger link owns: the captured debug output and the pending
// error text (null members: the empty text).
struct DebuggerLinkTexts {
    const char* (*capturedOutput)() = nullptr;
    const char* (*pendingError)() = nullptr;
};
extern DebuggerLinkTexts debuggerLinkTexts;

// The 80 fields of an instance (its box recomputed first when out of date).
void writeInstanceForDebugger(DebuggerWriter& out, Instance* instance);
// A script object's own members, internal ones included; count 0 for null.
void writeObjectMembersForDebugger(DebuggerWriter& out, ScriptObject* object);

// The call-state block of command 11 while paused, and the globals block while running.
void writeCallStackForDebugger(DebuggerWriter& out, int32_t flags);
void writeGlobalsForDebugger(DebuggerWriter& out, int32_t flags);
// Pieces of those blocks.
void writeInstanceListForDebugger(DebuggerWriter& out, int32_t flags);
void writeStructureCountsForDebugger(DebuggerWriter& out);
void writeDrawStateForDebugger(DebuggerWriter& out, int32_t flags);
void writeSurfaceListForDebugger(DebuggerWriter& out, int32_t flags);

// Writes a window's size and count and returns the count; start is made 0 when negative.
int32_t writeWindowHeader(DebuggerWriter& out, int32_t size, int32_t& start);

// The data-structure windows: the missing marker for a missing structure.
void writeListForDebugger(DebuggerWriter& out, int32_t id, int32_t start);
void writeMapForDebugger(DebuggerWriter& out, int32_t id, int32_t start);
void writeStackForDebugger(DebuggerWriter& out, int32_t id, int32_t start);
void writeQueueForDebugger(DebuggerWriter& out, int32_t id, int32_t start);
void writePriorityQueueForDebugger(DebuggerWriter& out, int32_t id, int32_t start);
void writeGridForDebugger(DebuggerWriter& out, int32_t id, int32_t start);

// Overwrite one entry (the old value released, a copy of the new stored);
// false, with nothing changed, for a missing structure or a position out of range.
bool setDebuggerListEntry(int32_t id, int32_t position, const Value& value);
bool setDebuggerStackEntry(int32_t id, int32_t position, const Value& value);
bool setDebuggerQueueEntry(int32_t id, int32_t position, const Value& value);
bool setDebuggerPriorityEntry(int32_t id, int32_t position, const Value& value);
bool setDebuggerMapEntry(int32_t id, int32_t position, const Value& value);
bool setDebuggerGridCell(int32_t id, int32_t column, int32_t row, const Value& value);

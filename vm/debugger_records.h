#pragma once
// The VM's records in debugger replies: values, variable lists and call frames,
// written little-endian with no gaps; texts as uint32 (length + 1), the bytes
// and a zero byte; references as uint64 handles (vm/debugger_handles.h), never
// addresses. Lists whose count is known only at the end reserve the count word
// and patch it in front.
#include <cstddef>
#include <cstdint>

struct ScriptObject;
struct Value;
struct VMContext;

// Where a record goes: the debugger link writes into its reply buffer.
class DebuggerWriter {
public:
    virtual ~DebuggerWriter() = default;
    virtual void writeBytes(const void* bytes, size_t count) = 0;
    virtual int64_t position() const = 0;
    virtual void seekTo(int64_t position) = 0;

    void u8(uint8_t v) { writeBytes(&v, 1); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(uint32_t(v)); }
    void u64(uint64_t v);
    void f32(float v);
    void f64(double v);
    // A text (null: the empty text).
    void text(const char* text);
    void text(const char* text, size_t length);

    // A count word to patch once the entries are written.
    int64_t reserveCount() {
        int64_t at = position();
        u32(0);
        return at;
    }
    void patchCount(int64_t at, uint32_t count);
};

// A value record: the kind word as stored (marker bits kept), then the payload by kind.
void writeValueForDebugger(const Value& value, DebuggerWriter& out);

// Variable lists: count patched in front, then {int32 id, value record} of every
// variable that is not Unset. Locals: 200000 + slot; instance variables:
// 100000 + id; globals: the slot index. A null object writes count 0.
void writeLocalsForDebugger(DebuggerWriter& out, const ScriptObject* locals);
void writeInstanceVariablesForDebugger(DebuggerWriter& out, const ScriptObject* instance);
void writeGlobalVariablesForDebugger(DebuggerWriter& out);

// The call-frames block of a running context: the running call's arguments,
// then the frames from the innermost outwards, each with the running
// context's locals. Without the call-frames flag, only the missing marker.
void writeCallFramesForDebugger(DebuggerWriter& out, const VMContext* context, int32_t flags);

// The id of an instance for the debugger; 0 for null or an object that is no instance.
uint32_t debuggerInstanceId(const ScriptObject* object);

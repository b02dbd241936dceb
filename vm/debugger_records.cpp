/*
 * Turns VM values, variable lists and call frames into the byte stream of a debugger reply.
 * Everything passes through DebuggerWriter, whose multi-byte numbers end in u32, so the byte order
 * is set in one place. Lists write a zero count, then their entries, then seek back to fill in the
 * real count, which is why the writer's target must support seeking. The frame walk builds on the
 * argument and variable lists, and those build on the single value record.
 */
#include "vm/debugger_records.h"

#include <cstring>

#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/instance_scope.h"
#include "vm/loop/interpreter.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "vm/variables.h"

// ---------------------------------------------------------------- the writer

void DebuggerWriter::u32(uint32_t v) {
    // Shifts make the order independent of the host: 0x01020304 goes out as 04 03 02 01.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    writeBytes(b, 4);
}

void DebuggerWriter::u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
}

void DebuggerWriter::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void DebuggerWriter::f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

void DebuggerWriter::text(const char* value) { text(value, value ? std::strlen(value) : 0); }

// The length sent includes the closing zero byte: "abc" is sent as 4, the three bytes, then 0, and
// an empty or null text as 1 and a lone 0. The bytes are not scanned, so a zero inside the text is
// kept.
void DebuggerWriter::text(const char* value, size_t length) {
    u32(uint32_t(length + 1));
    if (length) writeBytes(value, length);
    u8(0);
}

void DebuggerWriter::patchCount(int64_t at, uint32_t count) {
    int64_t end = position();
    seekTo(at);
    u32(count);
    // Without the return to the end, the next record would overwrite the entries just counted.
    seekTo(end);
}

// ---------------------------------------------------------------- values

void writeValueForDebugger(const Value& value, DebuggerWriter& out) {
    out.u32(value.kindWord);
    // The mask drops the top four bits for the choice of payload only; the word sent above keeps
    // them.
    switch (value.kindWord & 0x0FFFFFFFu) {
        case uint32_t(ValueKind::Real):
        case uint32_t(ValueKind::Bool):
            out.f64(value.real);
            break;
        case uint32_t(ValueKind::String):
            out.text(value.stringText());
            break;
        case uint32_t(ValueKind::Array):
            out.u64(handleForArray(value.arr));
            break;
        case uint32_t(ValueKind::Pointer):
            out.u64(handleForPointer(value.ptr));
            break;
        case uint32_t(ValueKind::Object):
            out.u64(handleForObject(value.obj));
            break;
        case uint32_t(ValueKind::Int32):
            out.i32(value.i32);
            break;
        case uint32_t(ValueKind::Int64):
            out.u64(uint64_t(value.i64));
            break;
        default:
            // Other kinds have no payload, so a reader must know from the kind word that the next
            // record follows at once.
            break;
    }
}

// ---------------------------------------------------------------- variable lists

namespace {

void writeVariableList(DebuggerWriter& out, const ScriptObject* object, int32_t idBase) {
    int64_t at = out.reserveCount();
    uint32_t count = 0;
    auto entry = [&](int32_t id, const Value& cell) {
        // Skipped cells are not counted either, so the patched count matches the records written.
        // Ids keep their gaps: with base 200000, slots 0 and 2 set and slot 1 Unset give 200000
        // and 200002.
        if (cell.is(ValueKind::Unset)) return;
        out.i32(idBase + id);
        writeValueForDebugger(cell, out);
        ++count;
    };
    if (object) {
        // An object with a slot array is listed from it alone; the variable map is read only when
        // there is no such array.
        if (object->slots) {
            for (uint32_t i = 0; i < object->slotCount && i < object->slotCapacity; ++i) entry(int32_t(i), object->slots[i]);
        } else if (object->variables) {
            object->variables->forEach([&](int32_t id, Value* cell) {
                if (cell) entry(id, *cell);
            });
        }
    }
    out.patchCount(at, count);
}

Value readStackValue(const uint8_t* at) {
    Value v;
    // Copying bytes avoids reading a Value in place at an address that may not be aligned for one.
    std::memcpy(static_cast<void*>(&v), at, sizeof(Value));
    return v;
}

void writeArguments(DebuggerWriter& out, const uint8_t* arguments, int32_t count) {
    // A null pointer or negative count becomes an empty list, so callers can pass null for
    // arguments they could not locate.
    if (!arguments || count < 0) count = 0;
    out.u32(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) writeValueForDebugger(readStackValue(arguments + size_t(i) * sizeof(Value)), out);
}

}  // namespace

uint32_t debuggerInstanceId(const ScriptObject* object) {
    if (!object || !object->isInstance || !instanceScopeHooks.instanceId) return 0;
    return uint32_t(instanceScopeHooks.instanceId(object));
}

void writeLocalsForDebugger(DebuggerWriter& out, const ScriptObject* locals) {
    writeVariableList(out, locals, DebuggerLocalVariableBase);
}

void writeInstanceVariablesForDebugger(DebuggerWriter& out, const ScriptObject* instance) {
    writeVariableList(out, instance, DebuggerInstanceVariableBase);
}

void writeGlobalVariablesForDebugger(DebuggerWriter& out) { writeVariableList(out, GlobalObject, 0); }

// ---------------------------------------------------------------- call frames

void writeCallFramesForDebugger(DebuggerWriter& out, const VMContext* context, int32_t flags) {
    if (!(flags & DebuggerStateFlag::CallFrames)) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    // The current argument globals belong to the context now running; for another context an empty
    // argument list is written.
    bool current = context && context == currentVMContext;
    writeArguments(out, current ? reinterpret_cast<const uint8_t*>(currentArguments) : nullptr,
                   current ? currentArgumentCount : 0);
    int64_t at = out.reserveCount();
    uint32_t count = 0;
    if (context && context->stackBlock) {
        // Frame and argument positions are stored as distances down from this end of the block.
        const uint8_t* top = context->stackBlock + context->stackSize;
        const CallFrame* frame = context->framePointer;
        // Frames lie inside the block; a distance outside it ends the walk.
        for (int32_t depth = context->callDepth; frame && frame->callerCode && depth > 0; --depth) {
            out.u64(handleForCodeObject(frame->callerCode, 0));
            out.u32(uint32_t(frame->callerPc));
            out.u32(debuggerInstanceId(frame->callerSelf));
            out.u32(debuggerInstanceId(frame->callerOther));
            const uint8_t* arguments = nullptr;
            int64_t argumentsDistance = frame->callerArgumentsDistance;
            int32_t n = frame->callerArgumentCount;
            // The arguments must start inside the block and fit below its top: three of them need
            // a distance of at least three times sizeof(Value). Otherwise the pointer stays null
            // and the frame gets an empty list.
            if (argumentsDistance > 0 && argumentsDistance <= context->stackSize &&
                argumentsDistance >= int64_t(n) * int64_t(sizeof(Value)))
                arguments = top - argumentsDistance;
            writeArguments(out, arguments, n);
            writeLocalsForDebugger(out, context->locals);
            ++count;
            int64_t distance = frame->callerFrameDistance;
            // This frame is already written and counted, so a bad distance cuts the list short but
            // keeps it well formed. The depth counter also ends the walk if distances were to form
            // a loop.
            if (distance <= 0 || distance > context->stackSize) break;
            frame = reinterpret_cast<const CallFrame*>(top - distance);
        }
    }
    out.patchCount(at, count);
}

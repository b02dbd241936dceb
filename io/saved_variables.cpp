/*
 * Carries global variables and an instance's variable map through a buffer as flat sequences of
 * counts, flags and tagged values. Globals go by position, so reading them back needs the same
 * global count; map entries go by name and are looked up again on reading. Restoring globals takes
 * two steps: readSavedGlobals parses the section into a SavedGlobals, then applySavedGlobals moves
 * it into the live cells. The map is instead rebuilt in place, entry by entry.
 */
#include "io/saved_variables.h"

#include <algorithm>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "io/buffer.h"
#include "io/value_buffer.h"
#include "vm/runtime_error.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

// ---------------------------------------------------------------- globals

void writeGlobalsToBuffer(Buffer& buffer) {
    const int32_t count = GlobalObject ? globalVariableCount : 0;
    writeBufferInt32(buffer, count);
    for (int32_t n = 0; n < count; ++n) {
        Value* cell = globalSlotCell(n);
        // A slot without a cell still writes an Unset value, so the values that follow keep their
        // positions.
        Value::writeToBuffer(cell ? *cell : Value::make(ValueKind::Unset), buffer);
    }
    writeBufferInt32(buffer, GlobalIdFlags.count);
    for (int32_t i = 0; i < GlobalIdFlags.count; ++i) writeBufferInt32(buffer, GlobalIdFlags.bytes[i] ? 1 : 0);
}

SavedGlobals::~SavedGlobals() {
    // Whatever was read but not applied is released here; after applySavedGlobals the list is
    // empty.
    for (Value& v : values) v.release();
}

bool readSavedGlobals(Buffer& buffer, SavedGlobals& out, const char** reason) {
    const int32_t count = GlobalObject ? globalVariableCount : 0;
    int32_t stored = 0;
    if (!readBufferInt32(buffer, stored)) {
        *reason = "the saved global variables are cut short";
        return false;
    }
    if (stored != count) {
        *reason = "the saved game holds a different number of global variables";
        return false;
    }
    std::vector<Value> values(size_t(count > 0 ? count : 0));
    // Reading releases its target first, and the failure path releases the whole list, so every
    // element needs a valid kind beforehand.
    for (Value& v : values) v.setRaw(ValueKind::Undefined);
    bool ok = true;
    for (int32_t n = 0; n < count && ok; ++n) ok = readValueFromBuffer(values[size_t(n)], buffer);
    int32_t flagCount = 0;
    // Each flag takes 4 bytes, so with 40 bytes left a count above 10 is refused before the
    // resize.
    ok = ok && readBufferInt32(buffer, flagCount) && flagCount >= 0 && flagCount <= bufferBytesLeft(buffer) / 4;
    std::vector<uint8_t> flags;
    if (ok) {
        flags.resize(size_t(flagCount));
        for (int32_t i = 0; i < flagCount && ok; ++i) {
            int32_t flag = 0;
            ok = readBufferInt32(buffer, flag);
            flags[size_t(i)] = flag != 0;
        }
    }
    if (!ok) {
        for (Value& v : values) v.release();
        *reason = "the saved global variables are cut short or damaged";
        return false;
    }
    for (Value& v : out.values) v.release();
    out.values = std::move(values);
    out.flags = std::move(flags);
    return true;
}

void applySavedGlobals(SavedGlobals& saved) {
    const int32_t count = int32_t(saved.values.size());
    for (int32_t n = 0; n < count; ++n) {
        Value& v = saved.values[size_t(n)];
        // The payload moves into the cell without a new reference, so the cell's old value goes
        // first; a value with no cell is released instead.
        if (Value* cell = globalSlotCell(n)) {
            cell->release();
            relocateValues(cell, &v, 1);
        } else {
            v.release();
        }
    }
    // The cells own the payloads now; emptying the list keeps the destructor from releasing them
    // again.
    saved.values.clear();
    const int32_t flagCount = int32_t(saved.flags.size());
    // A refused growth keeps the old flags: only those that fit are set.
    (void)resizeGlobalIdFlags(flagCount);
    for (int32_t i = 0; i < std::min(flagCount, GlobalIdFlags.count); ++i) GlobalIdFlags.bytes[i] = saved.flags[size_t(i)];
    saved.flags.clear();
}

// Everything is read before anything is replaced, so a bad stream changes nothing.
bool readGlobalsFromBuffer(Buffer& buffer) {
    SavedGlobals saved;
    const char* reason = "";
    if (!readSavedGlobals(buffer, saved, &reason)) {
        raiseBuiltinError(reason);
        return false;
    }
    applySavedGlobals(saved);
    return true;
}

// ---------------------------------------------------------------- variable maps

void VariableMap::writeToBuffer(Buffer& buffer) const {
    writeBufferInt32(buffer, count);
    for (auto it = VariableMapIterator::begin(*this); it.node; it.advance()) {
        char* name = variableNodeName(it.node);
        Value nameValue;
        nameValue.flags = 0;
        nameValue.initString(name);
        freeTracked(name);
        Value::writeToBuffer(nameValue, buffer);
        nameValue.release();
        Value::writeToBuffer(it.node->value, buffer);
    }
}

// Clearing comes first, so a failed read leaves the map empty or with just the entries inserted
// before the failure.
bool VariableMap::readFromBuffer(Buffer& buffer) {
    clear();
    int32_t entries = 0;
    // Every entry holds two values of at least a kind word each.
    if (!readBufferInt32(buffer, entries) || entries < 0 || entries > bufferBytesLeft(buffer) / 8) return false;
    Value name = Value::make(ValueKind::Undefined);
    Value value = Value::make(ValueKind::Undefined);
    bool ok = true;
    for (int32_t i = 0; i < entries && ok; ++i) {
        ok = readValueFromBuffer(name, buffer) && readValueFromBuffer(value, buffer);
        if (!ok) break;
        const char* text = name.stringText();
        int32_t slot = text ? findInstanceVariableSlotHook(text) : -1;
        // The value has already been read, so skipping it leaves the buffer at the next entry; the
        // next read or the final release frees it.
        if (slot < 0) {
            debugOutputStream.print("saved variable \"%s\" is no longer an instance variable; its value is dropped\n",
                                    text ? text : "");
            continue;
        }
        VariableNode* node = newIdKeyNode(ScriptVariableBase + slot);
        if (!node) {
            ok = false;
            break;
        }
        relocateValues(&node->value, &value, 1);
        // The node owns the payload now; without this reset the next read would release it under
        // the node.
        value.setRaw(ValueKind::Undefined);
        insertNode(node);
    }
    name.release();
    value.release();
    return ok;
}

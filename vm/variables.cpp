/*
 * Finds the cell behind a script variable and moves values in and out of it. readVariableInScope
 * and writeVariableInScope pick a route by scope: the global object, self or other, the instances
 * a target names, the locals, or the chain of scopes linked by scopeLink. Low ids go to the table
 * of built-in getters and setters; ids from 100000 up name slot id - 100000, held in an object's
 * slot array or in a map by id. createGlobalObject has to run before any global access, because
 * without it reads fail and writes are dropped. The end of the code registers built-in variables,
 * keeps the flags that mark ids as global, and turns values into text.
 */
#include "vm/variables.h"


#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "vm/instance_scope.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"

uint8_t ObjectModelMode = 0;
// Set to 1 when a read found no instance. The variable reads by target clear it first, so after a
// false result it separates "no such instance" from "the instance could not give the variable".
uint8_t NoInstanceFlag = 0;
uint8_t StrictUnsetVariableOption = 0;

ScriptObject* GlobalObject = nullptr;
// Innermost scope of the by-name lookups; scopeLink leads outward from here. createGlobalObject
// makes the global object the whole chain.
ScriptObject* ScopeChain = nullptr;
int32_t globalVariableCount = 0;

BuiltinVariableTableRecord BuiltinVariableTable{};
GlobalIdFlagsRecord GlobalIdFlags{};

const char* const UnknownVariableName = "<unknown variable>";

namespace {

constexpr uint32_t UnsetKindWord = uint32_t(ValueKind::Unset);
constexpr uint32_t NewGlobalFlags = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;
constexpr const char* UnknownObjectName = "<unknown object>";

// The error goes to the error stream and, where there is a display, a message box.
void showVariableErrorBox(const char* text) {
    debugErrorStream.write(text);
    debugErrorStream.write("\n");
    showErrorBox(text);
}

const char* tableVariableName(int32_t scope, int32_t id) {
    const char* name = variableName(nullptr, scope, id);
    return name ? name : UnknownVariableName;
}

}  // namespace

// This hook and variableNameHook are called without a null test, so they may be replaced but must
// not be set to null.
void (*errorBoxHook)(const char* text) = showVariableErrorBox;
const char* (*variableNameHook)(int32_t scope, int32_t id) = tableVariableName;
int32_t (*findInstanceVariableSlotHook)(const char* name) = findInstanceVariableSlot;
// This hook and the two accessor hooks may stay null; their callers test them and then act as if
// there were no function, getter or setter.
bool (*builtinFunctionObjectHook)(const char* name, Value& out) = nullptr;
bool (*accessorGetterHook)(ScriptObject* accessor, ScriptObject* holder, Value& out) = nullptr;
bool (*accessorSetterHook)(ScriptObject* accessor, ScriptObject* holder, Value& value) = nullptr;

// ---------------------------------------------------------------- global object

ScriptObject* createGlobalObject(int32_t globalCount, int32_t instanceCount) {
    // Releases an earlier global object first, so a second load starts from fresh cells.
    destroyGlobalObject();
    globalVariableCount = globalCount > 0 ? globalCount : 0;
    // The object gets room for the larger of the two counts: 10 globals and 25 instance variables
    // give 25 slots, while globalVariableCount stays 10. Negative counts end up as 0.
    int32_t slots = globalVariableCount > instanceCount ? globalVariableCount : instanceCount;
    if (slots < 0) slots = 0;
    GlobalObject = newScriptObject(uint32_t(slots), ValueKind::Unset, true);
    GlobalObject->scopeLink = nullptr;
    ScopeChain = GlobalObject;
    return GlobalObject;
}

// Can be called when there is no global object. ScopeChain is reset as well, because it would
// otherwise still point at the released object.
void destroyGlobalObject() {
    if (GlobalObject) ScriptObject::release(GlobalObject);
    GlobalObject = nullptr;
    ScopeChain = nullptr;
    globalVariableCount = 0;
}

// ---------------------------------------------------------------- helpers

namespace {

// An object with no slots but with a namedProperties map keeps its variables in that map by id.
// The accessors below test for this case before they compute a slot.
bool hasNumberedSlots(const ScriptObject* object) { return object->slotCount > 0; }

// The cell of slot n, or null when n lies outside the object's slots.
Value* slotCell(ScriptObject* object, int32_t n) {
    if (!object || n < 0 || uint32_t(n) >= object->slotCount) return nullptr;
    // The capacity says something only about the slot array. An object without an array keeps its
    // cells by id, and variableSlot finds them there.
    if (object->slots && uint32_t(n) >= object->slotCapacity) return nullptr;
    return &object->variableSlot(n);
}

// Variables reached by name may lie past the slots the file declared: an
// object keeping its cells by id holds them in its map, and the global object's
// slot array grows to take a new one (makeGlobalSlotFor).
Value* cellBeyondSlots(ScriptObject* object, int32_t n, bool create) {
    if (!object || n < 0 || object->slots) return nullptr;
    // A read must not add anything to the object, so it only looks into the map and may come back
    // with null. Only a write goes through variableSlot.
    if (!create) return object->variables ? object->variables->find(n) : nullptr;
    return &object->variableSlot(n);
}

// Makes slot n usable by raising slotCount, and by growing the array when its capacity is too
// small. With count and capacity both 10, n = 10 gives capacity 15 and count 11; n = 40 gives 41
// for both, as growing by half would not reach it. On failure the object keeps its old count and
// capacity.
bool growSlots(ScriptObject* object, int32_t n) {
    if (n < 0 || uint32_t(n) < object->slotCount) return true;
    if (!object->slots && object->slotCount > 0) return true;  // its cells are kept by id
    const uint32_t count = uint32_t(n) + 1;
    if (count > object->slotCapacity) {
        uint32_t capacity = object->slotCapacity + object->slotCapacity / 2;
        if (capacity < count) capacity = count;
        if (!growTracked(object->slots, capacity)) return false;
        // Every cell up to the new capacity is marked unset, not just those up to the new count.
        // Later growth within the capacity only raises slotCount and relies on the cells being
        // unset already.
        for (uint32_t i = object->slotCapacity; i < capacity; ++i) object->slots[i].setRaw(ValueKind::Unset);
        object->slotCapacity = capacity;
    }
    object->slotCount = count;
    return true;
}

bool isUnset(const Value& value) { return value.kindWord == UnsetKindWord; }

// Tests the kind before following obj, and obj for null before reading the marker. An ordinary
// object is told from an accessor record by the marker alone.
bool isAccessorRecord(const Value& value) {
    return (value.kind() == ValueKind::Object || value.kind() == ValueKind::Accessor) && value.obj &&
           value.obj->accessorMarker == AccessorRecordMarker;
}

// Reads a cell into out unless it is unset (an unset cell leaves out unset
// without complaining about an index).
bool readCellUnlessUnset(Value& out, Value& cell, int32_t index) {
    if (isUnset(cell)) return true;
    return readValueCell(out, cell, index);
}

// Writes through the cell write, keeping the cell's flags; an unset cell gets 7.
void writeKeepingFlags(Value& cell, Value& value, int32_t index) {
    // Both values are taken before the write, since afterwards the cell no longer shows what it
    // held.
    const bool wasUnset = isUnset(cell);
    const uint32_t flags = cell.flags;
    writeValueCell(cell, value, index);
    // Array ownership is the write's to decide, not the old flags'.
    const uint32_t owner = cell.is(ValueKind::Array) ? cell.flags & ValueFlags::ArrayOwner : 0u;
    // A cell that was unset takes the three default flags; any other keeps its own, so a cell
    // without Configurable stays that way through assignments. The ArrayOwner bit is stripped from
    // either set and put back only if the cell now holds an array that the write marked as owned.
    cell.flags = ((wasUnset ? NewGlobalFlags : flags) & ~ValueFlags::ArrayOwner) | owner;
}

// Out becomes the built-in function of that name, when there is one.
bool resolveBuiltinFunction(const char* name, Value& out) {
    if (!builtinFunctionObjectHook || !name) return false;
    return builtinFunctionObjectHook(name, out);
}

// Reads and writes by variable id reach the instances a target names: all,
// an id (deactivated ones too), an object with the instances whose object or
// activation change waits for the flush, matched by inheritance.
constexpr uint32_t VariableWalk = TargetWalk::IdMayBeDeactivated | TargetWalk::ObjectChangesPending |
                                  TargetWalk::ActivationsPending | TargetWalk::PendingByInheritance;
// Reads by slot match pending instances by exact index; writes by slot take
// only pending object changes.
constexpr uint32_t SlotReadWalk =
    TargetWalk::IdMayBeDeactivated | TargetWalk::ObjectChangesPending | TargetWalk::ActivationsPending;
constexpr uint32_t SlotWriteWalk = TargetWalk::IdMayBeDeactivated | TargetWalk::ObjectChangesPending;

// Object indexes fill the range from 0 up to InstanceIdBase; instance ids start there, and scope
// codes are negative.
bool isObjectIndex(int32_t target) { return target >= 0 && target < InstanceIdBase; }

}  // namespace

// ---------------------------------------------------------------- globals

bool makeGlobalSlotFor(int32_t id) {
    // Run this before setGlobalVariable for an id that may lie past the declared slots, since that
    // write drops a value without a cell. Id 100012 asks for slot 12.
    if (!GlobalObject || id < ScriptVariableBase) return false;
    if (!hasNumberedSlots(GlobalObject) && GlobalObject->namedProperties) return true;  // the map takes any id
    return growSlots(GlobalObject, id - ScriptVariableBase);
}

Value* globalSlotCell(int32_t n) { return slotCell(GlobalObject, n); }

// Tries the slot first, then the node with the variable's name, then a built-in function of that
// name. The last two steps need a namedProperties map on the global object.
bool getGlobalVariable(int32_t id, int32_t index, Value& out) {
    ScriptObject* global = GlobalObject;
    if (!global) return false;
    VariableMap* map = global->namedProperties;
    if (!hasNumberedSlots(global) && map) return map->readById(id, index, out);
    bool result = false;
    if (Value* cell = slotCell(global, id - ScriptVariableBase)) result = readValueCell(out, *cell, index);
    // When the slot does not exist, nothing has touched out yet, so the lookup by name runs only
    // if the caller passed out in unset.
    if (!map || !isUnset(out)) return result;
    const char* name = variableNameHook(ScopeGlobal, id);
    if (VariableNode* node = map->find(name)) {
        readValueCell(out, node->value, index);
        return true;
    }
    if (resolveBuiltinFunction(name, out)) return true;
    return result;
}

// Reports nothing: without a global object, or with an id that has no slot, the value is dropped.
void setGlobalVariable(int32_t id, int32_t index, Value& value) {
    ScriptObject* global = GlobalObject;
    if (!global) return;
    if (!hasNumberedSlots(global) && global->namedProperties) {
        global->namedProperties->writeById(id, index, value);
        return;
    }
    // Keeping the flags matters here because deleteScopeChainVariable later checks Configurable on
    // these same cells.
    if (Value* cell = slotCell(global, id - ScriptVariableBase)) writeKeepingFlags(*cell, value, index);
}

// ---------------------------------------------------------------- one object

bool getInstanceVariable(ScriptObject* object, int32_t id, int32_t index, Value& out) {
    // Built-in variables are handled before the null test on object, so their getters can be
    // called with a null object and must cope with it. Ids between the built-in limit and 100000
    // belong to nothing and give false.
    if (id >= 0 && id < BuiltinVariableIdLimit) {
        if (id >= BuiltinVariableTable.count) return false;
        BuiltinVariableGetter getter = BuiltinVariableTable.entries[id].getter;
        return getter ? getter(object, index, out) : false;
    }
    if (!object || id < ScriptVariableBase) return false;
    if (!hasNumberedSlots(object) && object->namedProperties) return object->namedProperties->readById(id, index, out);
    Value* cell = slotCell(object, id - ScriptVariableBase);
    // Covers variables first reached by name, whose slot lies past the declared count and whose
    // value sits in the object's map.
    if (!cell) cell = cellBeyondSlots(object, id - ScriptVariableBase, false);
    return cell ? readValueCell(out, *cell, index) : false;
}

bool setInstanceVariable(ScriptObject* object, int32_t id, int32_t index, Value& value) {
    if (id >= 0 && id < BuiltinVariableIdLimit) {
        if (id >= BuiltinVariableTable.count) return false;
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[id];
        // A variable registered without a setter is read-only, and writing it gives false.
        if (!entry.settable || !entry.setter) return false;
        return entry.setter(object, index, value);
    }
    if (!object || id < ScriptVariableBase) return false;
    if (!hasNumberedSlots(object) && object->namedProperties) {
        object->namedProperties->writeById(id, index, value);
        return true;
    }
    // A slot beyond the declared ones (a variable reached by name) lives in the id map.
    Value* cell = slotCell(object, id - ScriptVariableBase);
    if (!cell) cell = cellBeyondSlots(object, id - ScriptVariableBase, true);
    if (cell) writeValueCell(*cell, value, index);
    return true;
}

// ---------------------------------------------------------------- targets

bool readTargetVariable(int32_t target, int32_t id, int32_t index, Value& out) {
    // Cleared up front so that a 1 left over from an earlier read is not taken for this one's
    // result.
    NoInstanceFlag = 0;
    // A read uses only the first instance the walk yields, whereas writeTargetVariable goes
    // through all the instances it is handed.
    if (ScriptObject* instance = firstTargetInstance(target, VariableWalk)) {
        return getInstanceVariable(instance, id, index, out);
    }
    NoInstanceFlag = 1;
    return false;
}

bool readInstanceIdVariable(int32_t instanceId, int32_t id, int32_t index, Value& out) {
    NoInstanceFlag = 0;
    if (ScriptObject* instance = findLiveInstance(instanceId)) return getInstanceVariable(instance, id, index, out);
    NoInstanceFlag = 1;
    return false;
}

bool readObjectVariable(int32_t objectIndex, int32_t id, int32_t index, Value& out) {
    NoInstanceFlag = 0;
    // Anything that is not an object index, such as an instance id or a negative scope, is treated
    // like an object without instances.
    ScriptObject* instance = isObjectIndex(objectIndex) ? firstTargetInstance(objectIndex, VariableWalk) : nullptr;
    if (instance) return getInstanceVariable(instance, id, index, out);
    NoInstanceFlag = 1;
    return false;
}

namespace {

// Carries the arguments through the visitor's void pointer, as a lambda that captures nothing can
// be passed as a plain function pointer. It lives on the stack of writeTargetVariable for the
// length of the walk.
struct TargetWrite {
    int32_t id;
    int32_t index;
    Value* value;
    bool result;
};

}  // namespace

bool writeTargetVariable(int32_t target, int32_t id, int32_t index, Value& value) {
    // Of the negative targets only ScopeAll makes sense here; others give false without raising an
    // error.
    if (target < 0 && target != ScopeAll) return false;
    TargetWrite write{id, index, &value, false};
    const int32_t written = visitTargetInstances(
        target, VariableWalk,
        [](ScriptObject* instance, void* context) {
            auto* w = static_cast<TargetWrite*>(context);
            // Each instance overwrites the result, so the caller learns how the last write went.
            w->result = setInstanceVariable(instance, w->id, w->index, *w->value);
            return true;
        },
        &write);
    // Once an instance was visited no error is raised, even if its setter refused the value; that
    // shows only as a false result.
    if (written > 0) return write.result;
    if (target == ScopeAll) {
        raiseBuiltinError("unable to set a variable on all instances (%d): there are none", target);
    } else if (target >= InstanceIdBase) {
        raiseBuiltinError("unable to set a variable on instance %d: it does not exist", target);
    } else {
        raiseBuiltinError("unable to set a variable on object %d (%s): it has no instance", target,
                          objectTypeName(target));
    }
    return write.result;
}

const char* targetObjectName(int32_t target) {
    if (target == ScopeAll) {
        if (ScriptObject* instance = firstTargetInstance(ScopeAll, 0)) return instanceObjectTypeName(instance);
        NoInstanceFlag = 1;
        return UnknownObjectName;
    }
    // Instance ids are positive too, so they must be sorted out before the test for object indexes
    // below.
    if (target >= InstanceIdBase) {
        if (ScriptObject* instance = findLiveInstance(target)) return instanceObjectTypeName(instance);
        return UnknownObjectName;
    }
    if (target >= 0) return objectTypeName(target);
    return UnknownObjectName;
}

// ---------------------------------------------------------------- targets by slot

namespace {
// The result tells whether the slot exists, not whether the index was readable: slot 3 of an
// object with 3 slots gives false, slot 2 gives true.
bool readSlotOf(ScriptObject* instance, int32_t slot, int32_t index, Value& out) {
    Value* cell = slotCell(instance, slot);
    if (!cell) return false;
    readValueCell(out, *cell, index);
    return true;
}

struct SlotWrite {
    int32_t slot;
    int32_t index;
    Value* value;
    bool written;
};
}  // namespace

// Takes the bare slot number, without the 100000 base, and leaves NoInstanceFlag alone. False
// means either no instance or no such slot.
bool readTargetSlot(int32_t target, int32_t slot, int32_t index, Value& out) {
    ScriptObject* instance = firstTargetInstance(target, SlotReadWalk);
    return instance && readSlotOf(instance, slot, index, out);
}

bool readObjectSlot(int32_t objectIndex, int32_t slot, int32_t index, Value& out) {
    ScriptObject* instance = isObjectIndex(objectIndex) ? firstTargetInstance(objectIndex, SlotReadWalk) : nullptr;
    return instance && readSlotOf(instance, slot, index, out);
}

bool readInstanceIdSlot(int32_t instanceId, int32_t slot, int32_t index, Value& out) {
    ScriptObject* instance = findLiveInstance(instanceId);
    return instance && readSlotOf(instance, slot, index, out);
}

// True means that at least one instance had the slot. Instances with fewer slots are passed over,
// and no error is raised when nothing was written.
bool writeTargetSlot(int32_t target, int32_t slot, int32_t index, Value& value) {
    SlotWrite write{slot, index, &value, false};
    visitTargetInstances(
        target, SlotWriteWalk,
        [](ScriptObject* instance, void* context) {
            auto* w = static_cast<SlotWrite*>(context);
            if (Value* cell = slotCell(instance, w->slot)) {
                writeValueCell(*cell, *w->value, w->index);
                w->written = true;
            }
            return true;
        },
        &write);
    return write.written;
}

// ---------------------------------------------------------------- scope chain

namespace {

// The first cell along the scope chain that holds a value: slot n below the
// slot count, else the name-keyed node of the name.
struct ChainHit {
    // Null when no scope holds a value for the variable.
    Value* cell = nullptr;
    // The object in which the cell was found. Accessor hooks receive it, and a deletion removes
    // the node from its map.
    ScriptObject* holder = nullptr;
    // Set only when the cell is the value of a map node. Deletion uses it to choose between
    // unlinking a node and emptying a slot.
    VariableNode* node = nullptr;
};

// Searches from the innermost scope outward, and within a scope tries the slot before the name. A
// cell that exists but is unset does not end the search, so a deleted variable lets one of the
// same name further out show through.
ChainHit findInScopeChain(int32_t id, const char* name) {
    const int32_t n = id - ScriptVariableBase;
    for (ScriptObject* scope = ScopeChain; scope; scope = scope->scopeLink) {
        if (Value* cell = slotCell(scope, n); cell && !isUnset(*cell)) return {cell, scope, nullptr};
        if (scope->namedProperties) {
            if (VariableNode* node = scope->namedProperties->find(name); node && !isUnset(node->value)) {
                return {&node->value, scope, node};
            }
        }
    }
    return {};
}

}  // namespace

bool readScopeChainVariable(int32_t id, int32_t index, Value& out) {
    // Out is reset first because the steps below read "still unset" as "not found yet".
    out.clear();
    out.setRaw(ValueKind::Unset);
    const char* name = variableNameHook(ScopeChainByName, id);
    ChainHit hit = findInScopeChain(id, name);
    if (hit.cell) readCellUnlessUnset(out, *hit.cell, index);
    if (hit.cell && isAccessorRecord(out)) {
        // The pointer is saved before out is cleared, because out is then reused for the getter's
        // result.
        ScriptObject* accessor = out.obj;
        out.clear();
        if (accessorGetterHook) accessorGetterHook(accessor, hit.holder, out);
    }
    // Both paths return true. A caller recognises a missing variable by out being unset, not by
    // the result.
    if (isUnset(out) && resolveBuiltinFunction(name, out)) return true;
    return true;
}

// Assigns to the nearest scope that already holds the variable. If none does, the variable is
// created at the head of the chain, in its numbered slot if it has one and otherwise in the map by
// id.
void writeScopeChainVariable(int32_t id, int32_t index, Value& value) {
    const char* name = variableNameHook(ScopeChainByName, id);
    ChainHit hit = findInScopeChain(id, name);
    if (!hit.cell) {
        ScriptObject* head = ScopeChain;
        if (!head) return;
        if (hasNumberedSlots(head)) {
            hit.cell = slotCell(head, id - ScriptVariableBase);
            hit.holder = head;
        }
        if (!hit.cell) {
            if (head->namedProperties) head->namedProperties->writeById(id, index, value);
            return;
        }
    }
    // The setter takes the value and the accessor record stays in its cell. Without a setter hook
    // the write has no effect.
    if (isAccessorRecord(*hit.cell)) {
        if (accessorSetterHook) accessorSetterHook(hit.cell->obj, hit.holder, value);
        return;
    }
    writeKeepingFlags(*hit.cell, value, index);
}

bool deleteScopeChainVariable(int32_t id, int32_t index) {
    const char* name = variableNameHook(ScopeChainByName, id);
    ChainHit hit = findInScopeChain(id, name);
    // Deleting a variable that does not exist counts as success; only one without the Configurable
    // flag gives false.
    if (!hit.cell) return true;
    if (!(hit.cell->flags & ValueFlags::Configurable)) return false;
    if (hit.node) {
        hit.holder->namedProperties->removeNode(hit.node);
        return true;
    }
    // A slot cannot be taken out of its array, so it is made unset instead, which findInScopeChain
    // treats as absent.
    Value unset = Value::make(ValueKind::Unset);
    writeValueCell(*hit.cell, unset, index);
    return true;
}

// ---------------------------------------------------------------- by scope

namespace {

bool readLocal(ScriptObject* locals, int32_t id, int32_t index, Value& out) {
    if (!locals) return false;
    if (!hasNumberedSlots(locals) && locals->namedProperties) return locals->namedProperties->readById(id, index, out);
    Value* cell = slotCell(locals, id - ScriptVariableBase);
    return cell ? readValueCell(out, *cell, index) : false;
}

// Dropped means there was no locals object or no cell for the id, so nothing was stored.
VariableWriteStatus writeLocal(ScriptObject* locals, int32_t id, int32_t index, Value& value) {
    if (!locals) return VariableWriteStatus::Dropped;
    if (!hasNumberedSlots(locals) && locals->namedProperties) {
        locals->namedProperties->writeById(id, index, value);
        return VariableWriteStatus::Written;
    }
    Value* cell = slotCell(locals, id - ScriptVariableBase);
    if (!cell) return VariableWriteStatus::Dropped;
    writeValueCell(*cell, value, index);
    return VariableWriteStatus::Written;
}

// Walks outward until a scope yields a value. False means that a cell was found but could not be
// read at this index; a variable found nowhere gives true with out unset.
bool readEnclosingLocal(ScriptObject* locals, int32_t id, int32_t index, Value& out) {
    out.clear();
    out.setRaw(ValueKind::Unset);
    for (ScriptObject* scope = locals; scope; scope = scope->scopeLink) {
        if (Value* cell = slotCell(scope, id - ScriptVariableBase)) {
            if (!readCellUnlessUnset(out, *cell, index)) return false;
        } else if (scope->namedProperties) {
            if (VariableNode* node = scope->namedProperties->findById(id)) {
                if (!readCellUnlessUnset(out, node->value, index)) return false;
            }
        }
        if (!isUnset(out)) return true;
    }
    return true;  // found nowhere: the value stays unset
}

// Only updates a variable that some scope already has; it never creates one and gives Failed
// instead. A slot counts when it holds a value, a map entry as soon as the id is in it.
VariableWriteStatus writeEnclosingLocal(ScriptObject* locals, int32_t id, int32_t index, Value& value) {
    if (!locals) return VariableWriteStatus::Dropped;
    for (ScriptObject* scope = locals; scope; scope = scope->scopeLink) {
        if (Value* cell = slotCell(scope, id - ScriptVariableBase); cell && !isUnset(*cell)) {
            writeValueCell(*cell, value, index);
            return VariableWriteStatus::Written;
        }
        if (scope->namedProperties && scope->namedProperties->containsId(id)) {
            scope->namedProperties->writeById(id, index, value);
            return VariableWriteStatus::Written;
        }
    }
    return VariableWriteStatus::Failed;
}

bool isFlaggedGlobal(int32_t id) { return id >= ScriptVariableBase && isGlobalId(id); }

}  // namespace

Value* enclosingSlotCell(ScriptObject* locals, int32_t id) {
    // The id packs two numbers here and has no 100000 base: bits 8 to 15 are the depth, bits 0 to
    // 7 the slot. Id 0x0203 means two steps outward, then slot 3.
    const int32_t depth = (id >> 8) & 0xFF;
    const int32_t slot = id & 0xFF;
    ScriptObject* scope = locals;
    for (int32_t d = 0; scope && d < depth; ++d) scope = scope->scopeLink;
    if (!scope) return nullptr;
    // Slot 0 of the scope reached holds an object, slot 1 of that object holds a second one, and
    // the wanted slot is in this last one. Both links are checked for kind and null, and a broken
    // link gives null.
    Value* function = slotCell(scope, 0);
    if (!function || function->kind() != ValueKind::Object || !function->obj) return nullptr;
    Value* frame = slotCell(function->obj, 1);
    if (!frame || frame->kind() != ValueKind::Object || !frame->obj) return nullptr;
    return slotCell(frame->obj, slot);
}

bool readVariableInScope(const VariableAccessContext& context, int32_t scope, int32_t id, int32_t index, Value& out) {
    switch (scope) {
        case ScopeAlwaysUnset:
            // Out is not touched, so the caller has to pass it in unset.
            return true;
        case ScopeEnclosingSlot: {
            Value* cell = enclosingSlotCell(context.locals, id);
            return cell ? readValueCell(out, *cell, index) : false;
        }
        case ScopeEnclosingLocal:
            return readEnclosingLocal(context.locals, id, index, out);
        case ScopeChainByName:
            return readScopeChainVariable(id, index, out);
        case ScopeObjectMember:
        case ScopeObjectMemberByKey:
            return false;  // the object model's member reads
        case ScopeLocalOrFlagged:
            if (id >= ScriptVariableBase && context.locals) {
                Value* cell = slotCell(context.locals, id - ScriptVariableBase);
                // A local that exists but cannot be read at this index does not end the read; it
                // goes on to self.
                if (cell && readValueCell(out, *cell, index)) return true;
            }
            return getInstanceVariable(context.self, id, index, out);
        case ScopeLocal:
            return readLocal(context.locals, id, index, out);
        case ScopeGlobalIfFlagged:
            if (isFlaggedGlobal(id)) return getGlobalVariable(id, index, out);
            return getInstanceVariable(context.self, id, index, out);
        case ScopeGlobal:
            return getGlobalVariable(id, index, out);
        case ScopeNoInstance:
            NoInstanceFlag = 1;
            return false;
        case ScopeOther:
            return getInstanceVariable(context.other, id, index, out);
        case ScopeSelf:
            return getInstanceVariable(context.self, id, index, out);
        default:
            // The scopes with a meaning of their own are all handled above, so what is left is
            // treated as a target that names instances.
            return readTargetVariable(scope, id, index, out);  // -3, object indexes, instance ids, others
    }
}

const char* variableHolderName(const VariableAccessContext& context, int32_t scope, int32_t id) {
    // An object that is not an instance has no object type to name, so it gets the placeholder, as
    // null does.
    const auto instanceName = [](const ScriptObject* instance) {
        return instance && instance->isInstance ? instanceObjectTypeName(instance) : UnknownObjectName;
    };
    switch (scope) {
        case ScopeGlobal:
            return "global";
        case ScopeLocal:
            return "local";
        case ScopeGlobalIfFlagged:
        case ScopeLocalOrFlagged:
            return isFlaggedGlobal(id) ? "global" : instanceName(context.self);
        case ScopeSelf:
            return instanceName(context.self);
        case ScopeOther:
            return instanceName(context.other);
        default:
            return targetObjectName(scope);
    }
}

VariableWriteStatus writeVariableInScope(const VariableAccessContext& context, int32_t scope, int32_t id,
                                         int32_t index, Value& value) {
    auto status = [](bool ok) { return ok ? VariableWriteStatus::Written : VariableWriteStatus::Failed; };
    // Targets are taken out first, so the switch below deals only with negative scope codes.
    if (scope >= 0 || scope == ScopeAll) return status(writeTargetVariable(scope, id, index, value));
    switch (scope) {
        case ScopeSelf:
            return status(setInstanceVariable(context.self, id, index, value));
        case ScopeOther:
            return status(setInstanceVariable(context.other, id, index, value));
        case ScopeGlobal:
            setGlobalVariable(id, index, value);
            return VariableWriteStatus::Written;
        case ScopeGlobalIfFlagged:
        case ScopeLocalOrFlagged:
            if (isFlaggedGlobal(id)) {
                setGlobalVariable(id, index, value);
                return VariableWriteStatus::Written;
            }
            return status(setInstanceVariable(context.self, id, index, value));
        case ScopeLocal:
            return writeLocal(context.locals, id, index, value);
        case ScopeChainByName:
            // writeScopeChainVariable has no result, so Written here means that the write was
            // attempted.
            writeScopeChainVariable(id, index, value);
            return VariableWriteStatus::Written;
        case ScopeEnclosingLocal:
            return writeEnclosingLocal(context.locals, id, index, value);
        case ScopeEnclosingSlot: {
            Value* cell = enclosingSlotCell(context.locals, id);
            // This status stands for every way enclosingSlotCell can fail: a chain that ends
            // early, a broken link or a slot outside the frame.
            if (!cell) return VariableWriteStatus::ScopeChainTooShort;
            writeValueCell(*cell, value, index);
            return VariableWriteStatus::Written;
        }
        case ScopeObjectMember:
        case ScopeObjectMemberByKey:
            return VariableWriteStatus::MemberScope;
        default:
            return VariableWriteStatus::InvalidScope;  // -4, -14 and below
    }
}

// ---------------------------------------------------------------- built-in variables

void registerBuiltinVariable(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter) {
    // The position in the table becomes the variable's id, so the order of registration fixes the
    // ids. A full table shows an error and leaves the variable out.
    if (BuiltinVariableTable.count >= BuiltinVariableCapacity) {
        std::string text = "Too many built-in variables: \"";
        text += name ? name : "";
        text += "\" cannot be registered (the table holds 500).";
        errorBoxHook(text.c_str());
        return;
    }
    BuiltinVariableEntry& entry = BuiltinVariableTable.entries[BuiltinVariableTable.count++];
    entry.name = duplicateString(name ? name : "");
    entry.getter = getter;
    entry.setter = setter;
    entry.settable = setter ? 1 : 0;
    // No argument number until markArgumentVariable gives one; valid numbers start at 0.
    entry.argumentNumber = -1;
    entry.holdsIndex = nullptr;
}

void markArgumentVariable(int32_t index, int32_t n) {
    // The number is stored in an int8_t, so values above 127 are refused instead of wrapping to
    // negative ones.
    if (index < 0 || index >= BuiltinVariableTable.count || n < 0 || n > INT8_MAX) return;
    BuiltinVariableTable.entries[index].argumentNumber = int8_t(n);
}

void setBuiltinVariableIndexCheck(int32_t index, BuiltinVariableIndexCheck check) {
    if (index < 0 || index >= BuiltinVariableTable.count) return;
    BuiltinVariableTable.entries[index].holdsIndex = check;
}

bool builtinVariableHoldsIndex(int32_t id, int32_t index) {
    // An unknown id, like a variable without a check, accepts every index. Only a registered check
    // can say no.
    if (id < 0 || id >= BuiltinVariableTable.count) return true;
    const BuiltinVariableIndexCheck check = BuiltinVariableTable.entries[id].holdsIndex;
    return !check || check(index);
}

// If a name was registered twice, the lower index wins.
int32_t findBuiltinVariable(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) {
        const char* entryName = BuiltinVariableTable.entries[i].name;
        if (entryName && std::strcmp(entryName, name) == 0) return i;
    }
    return -1;
}

const char* builtinVariableName(int32_t index) {
    if (index < 0 || index >= BuiltinVariableTable.count || !BuiltinVariableTable.entries[index].name) {
        return UnknownVariableName;
    }
    return BuiltinVariableTable.entries[index].name;
}

void freeBuiltinVariables() {
    // Goes over the whole array, not just the entries in use, so each entry is back at its
    // defaults before the count drops to 0.
    for (auto& entry : BuiltinVariableTable.entries) {
        freeTracked(entry.name);
        entry = BuiltinVariableEntry{};
    }
    BuiltinVariableTable.count = 0;
    freeTracked(GlobalIdFlags.bytes);
    GlobalIdFlags = GlobalIdFlagsRecord{};
}

// ---------------------------------------------------------------- global ids

bool isGlobalId(int32_t id) {
    // The subtraction is done in 64 bits because a very negative id would overflow int32_t. Id
    // 100007 looks at byte 7; ids past the flags count as not global.
    int64_t n = int64_t(id) - ScriptVariableBase;
    return n >= 0 && n < GlobalIdFlags.count && GlobalIdFlags.bytes[n] != 0;
}

bool resizeGlobalIdFlags(int32_t count) {
    if (count <= 0) {
        freeTracked(GlobalIdFlags.bytes);
        GlobalIdFlags = GlobalIdFlagsRecord{};
        return true;
    }
    // Growth zero-fills what it adds.
    if (!growTracked(GlobalIdFlags.bytes, size_t(count))) return false;  // the flags keep their old count
    GlobalIdFlags.count = count;
    return true;
}

// Grows the flags in steps of 1000 until the id fits. With 10000 flags, id 110500 is n = 10500, so
// the count becomes 11000. If the memory is refused, the id stays unflagged.
void flagIdGlobal(int32_t id) {
    int64_t n = int64_t(id) - ScriptVariableBase;
    if (n < 0) return;
    if (n >= GlobalIdFlags.count) {
        int64_t count = GlobalIdFlags.count;
        while (count <= n) count += 1000;
        if (!resizeGlobalIdFlags(int32_t(count))) return;
    }
    GlobalIdFlags.bytes[n] = 1;
}

void resetGlobalIdFlags() {
    freeTracked(GlobalIdFlags.bytes);
    GlobalIdFlags.bytes = static_cast<uint8_t*>(TrackingAllocator::allocateZeroed(10000, "vm", __LINE__));
    // The count follows the allocation, so after a failure isGlobalId answers false and never
    // reads through the null pointer.
    GlobalIdFlags.count = GlobalIdFlags.bytes ? 10000 : 0;
}

// ---------------------------------------------------------------- text

namespace {

constexpr int32_t kShownRows = 30;
constexpr int32_t kShownColumns = 30;
constexpr int kMaxTextDepth = 64;  // deeper nesting prints as a continuation

void appendReal(std::string& text, double d) {
    double r = std::nearbyint(d);
    // The range test keeps the cast to int32_t defined. NaN fails the equality and infinities fail
    // the range, so both reach the branches below. 5.0 prints as "5", 2.5 as "2.5", and
    // 3000000000.0, being too large, goes to to_chars.
    if (r == d && r >= -2147483648.0 && r <= 2147483647.0) {
        text += std::to_string(int32_t(r));
        return;
    }
    if (std::isnan(d)) {
        text += "NaN";
        return;
    }
    if (std::isinf(d)) {
        text += d < 0 ? "-inf" : "inf";
        return;
    }
    char scratch[64];
    // Gives the shortest text that reads back as the same number. It adds no terminating zero, so
    // the append uses the returned end pointer.
    auto result = std::to_chars(scratch, scratch + sizeof scratch, d);
    text.append(scratch, result.ptr);
}

// Each array record prints once per call (a later occurrence, such as an array
// holding itself, prints as an empty pair), and nesting stops at a fixed depth.
void appendValue(std::string& text, const Value& value, int depth, std::unordered_set<const RefArray*>& printed) {
    switch (value.kind()) {
        case ValueKind::Real:
            appendReal(text, value.real);
            break;
        case ValueKind::String:
            if (const char* s = value.stringText()) text += s;
            break;
        case ValueKind::Array: {
            // A single row holding 1 and 2 comes out as "{ { 1,2 }, }"; the comma after a row is
            // written for the last one too.
            text += "{ ";
            RefArray* record = value.arr;
            // The depth is tested before the record is marked as printed, so an array cut off here
            // can still print in full where it appears at a shallower level.
            if (record && depth >= kMaxTextDepth) {
                text += "... ";
            } else if (record && printed.insert(record).second) {
                for (int32_t r = 0; r < record->rowCount && r < kShownRows; ++r) {
                    text += "{ ";
                    const ArrayRow& row = record->rows[r];
                    for (int32_t c = 0; c < row.count && c < kShownColumns; ++c) {
                        if (c > 0) text += ",";
                        appendValue(text, row.elements[c], depth + 1, printed);
                    }
                    // Marks the columns left out after the first 30; rows past 30 are marked the
                    // same way after the loop.
                    if (row.count > kShownColumns) text += ",...";
                    text += " },";
                }
                if (record->rowCount > kShownRows) text += "...";
            }
            text += " }";
            break;
        }
        case ValueKind::Pointer: {
            char scratch[32];
            std::snprintf(scratch, sizeof scratch, "%p", value.ptr);
            text += scratch;
            break;
        }
        case ValueKind::Undefined:
            text += "undefined";
            break;
        case ValueKind::Int32:
            text += std::to_string(value.i32);
            break;
        case ValueKind::Int64:
            text += std::to_string(value.i64);
            break;
        case ValueKind::Bool:
            text += value.real != 0.0 ? "true" : "false";
            break;
        case ValueKind::Unset:
            text += "<unset>";
            break;
        // Other kinds, such as objects, add no text.
        default:
            break;
    }
}

}  // namespace

// Appends to what text already holds. The set of printed arrays is new for each call, so an array
// shown by one call prints in full again in the next.
void appendFormattedValue(std::string& text, const Value& value) {
    std::unordered_set<const RefArray*> printed;
    appendValue(text, value, 0, printed);
}

void formatValueText(DebugOutput& stream, const Value& value) {
    std::string text;
    appendFormattedValue(text, value);
    stream.write(text.c_str());
}

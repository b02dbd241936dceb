/*
 * Lists an object's member names one at a time as a state machine. init picks the first state from
 * the object's shape, rawStep produces one candidate or moves to the next state, and next loops
 * over rawStep until a candidate passes the attribute filter and the shadowing test. When the
 * object is used up and walkChain is set, next builds a second enumerator on the prototype and
 * passes its names through, so a long chain becomes a nest of enumerators, the inner ones sharing
 * one startingObject. init clears walkChain and includeInternal, so a caller sets them after
 * construction.
 */
#include "script_objects/property_enumerator.h"

#include <cstdio>
#include <cstring>

#include "base/tracking_allocator.h"
#include "script_objects/object_properties.h"
#include "script_objects/string_object.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Prototype chains deeper than this are taken to loop.
constexpr int32_t ChainDepthLimit = 1000;

// Looks a snapshot key up again in the live map, with the lookup that fits its kind: Int32 keys
// are ids, and internal keys are found by their member number.
VariableNode* nodeOfKey(const VariableMap& map, const Value& key) {
    switch (key.kind()) {
        case ValueKind::String:
            return map.find(key.stringText() ? key.stringText() : "");
        case InternalKeyKind:
            return map.findInternal(key.i32);
        case ValueKind::Int32:
            return map.findById(key.i32);
        default:
            return map.findByValue(key);
    }
}

void setNameText(Value& name, const char* text) {
    name.setRaw(ValueKind::Undefined);
    name.initString(text ? text : "");
}

}  // namespace

PropertyEnumerator::PropertyEnumerator(ScriptObject* o) { init(*this, o, 1); }

PropertyEnumerator::PropertyEnumerator(ScriptObject* o, uint32_t filter) { init(*this, o, filter); }

PropertyEnumerator::~PropertyEnumerator() {
    delete chainEnumerator;
    releaseSnapshot();
}

void PropertyEnumerator::releaseSnapshot() {
    for (Value& key : snapshot) key.release();
    snapshot.clear();
    snapshotPosition = 0;
    snapshotTaken = false;
}

void PropertyEnumerator::init(PropertyEnumerator& e, ScriptObject* o, uint32_t filter) {
    // The member initialisers have run by the time a constructor calls init, so nothing is dropped
    // then; on a reused enumerator these lines end the old walk.
    delete e.chainEnumerator;
    e.chainEnumerator = nullptr;
    e.releaseSnapshot();
    e.object = o;
    e.attributeFilter = filter;
    // Numbered slots are listed from 2: slot 1 is where array-like objects keep their element
    // store, and slot 0 is where a constructor keeps its prototype.
    e.index = 2;
    e.walkChain = 0;
    e.includeInternal = 0;
    e.startingObject = nullptr;
    e.depth = 0;
    if (!o) {
        e.state = Done;
    } else if (stringObjectUnitCount(o) > 0) {
        // A String object's index names come before its members, numbered or named.
        e.state = Elements;
        e.index = 0;
    } else if (o->slotCount > 0 && o->variables) {
        e.state = NumberedSlots;
    } else {
        e.state = NamedMembers;
    }
}

bool PropertyEnumerator::rawStep(Value& name, Value& value) {
    value.setRaw(ValueKind::Unset);
    switch (state) {
        case NumberedSlots: {
            if (uint32_t(index) >= object->slotCount) {
                // Below two slots there is no slot 1 and so no element store. A String object with
                // code units came here from Elements, and going back would list its index names
                // again.
                if (object->slotCount < 2 || stringObjectUnitCount(object) > 0) {
                    state = NamedMembers;
                } else {
                    index = 0;
                    state = Elements;
                }
                return false;
            }
            // The index moves on before the test for a missing cell, so next's loop passes over a
            // hole and does not retry it.
            const int32_t n = index++;
            Value* cell = object->variables ? object->variables->find(n) : nullptr;
            if (!cell) return false;
            const char* text = variableName(nullptr, ScopeSelf, ScriptVariableBase + n);
            setNameText(name, text);
            value = *cell;
            return true;
        }
        case Elements: {
            if (const int32_t units = stringObjectUnitCount(object); units >= 0) {
                // The code units of a String object: enumerable, read through its hook.
                if (index >= units) {
                    // Then its numbered members, which end in its named ones.
                    state = object->slotCount > 2 && object->variables ? NumberedSlots : NamedMembers;
                    index = 2;
                    return false;
                }
                char text[16];
                std::snprintf(text, sizeof text, "%d", index++);
                setNameText(name, text);
                // next looks at the kind and flags alone, so a placeholder flagged Enumerable does
                // here and the one-unit text is not built.
                value = Value::make(ValueKind::Undefined);
                value.flags = ValueFlags::Enumerable;
                return true;
            }
            ScriptObject* store = elementStore(object);
            if (!store || uint32_t(index) >= store->slotCount) {
                state = NamedMembers;
                return false;
            }
            Value* element = storeElement(store, uint32_t(index));
            char text[16];
            std::snprintf(text, sizeof text, "%d", index);
            ++index;
            if (!element) return false;
            setNameText(name, text);
            value = *element;
            return true;
        }
        case NamedMembers: {
            VariableMap* map = object->namedProperties;
            if (!map) {
                state = Done;
                return false;
            }
            // The keys keep the references copyValue took until releaseSnapshot, so a String key's
            // text outlives its node if the loop body deletes the member.
            if (!snapshotTaken) {
                snapshotTaken = true;
                snapshot.reserve(size_t(map->count));
                for (auto it = VariableMapIterator::begin(*map); it.node; it.advance()) {
                    Value key;
                    copyValue(key, it.node->key);
                    snapshot.push_back(key);
                }
            }
            if (snapshotPosition >= snapshot.size()) {
                state = Done;
                return false;
            }
            const Value& key = snapshot[snapshotPosition++];
            VariableNode* node = nodeOfKey(*map, key);
            if (!node) return false;  // deleted before it was reached
            if (key.is(InternalKeyKind)) {
                setNameText(name, internalMemberName(InternalMember(key.i32)));
            } else if (key.is(ValueKind::String)) {
                copyValue(name, key);
            } else {
                char* text = variableNodeName(node);
                setNameText(name, text);
                freeTracked(text);
            }
            value = node->value;
            // Unset makes next skip the internal member; the snapshot position has already moved
            // on.
            if (key.is(InternalKeyKind) && !includeInternal) value.setRaw(ValueKind::Unset);
            return true;
        }
        default:
            return false;
    }
}

bool PropertyEnumerator::next(Value& outName) {
    outName.setRaw(ValueKind::Undefined);
    while (state != Done) {
        Value name = Value::make(ValueKind::Undefined);
        Value value;
        if (!rawStep(name, value)) {
            name.release();
            continue;
        }
        // Bit 0 of the filter switches the flag test on: with filter 1 a member lacking that flag
        // is skipped, with filter 0 it is listed.
        bool skip = value.is(ValueKind::Unset) ||
                    ((attributeFilter & 1) && (value.flags & attributeFilter) == 0);
        if (!skip && startingObject) {
            // A name an object nearer the start holds was listed there already (or hidden).
            const char* text = name.stringText();
            int32_t steps = 0;
            // Walks from the start up to, but not including, this object and asks for own members
            // whatever their flags. If the start holds a non-enumerable x, an enumerable x on its
            // prototype is therefore not listed.
            for (ScriptObject* o = startingObject; o && o != object && !skip && steps < ChainDepthLimit;
                 o = prototypeOf(o), ++steps) {
                Value own;
                skip = getOwnPropertyViaHook(o, own, text) != ValueKind::Unset;
                own.release();
            }
        }
        if (skip) {
            name.release();
            continue;
        }
        outName = name;
        return true;
    }
    if (!walkChain) return false;
    if (!chainEnumerator) {
        // depth counts the enumerators above this one, so a prototype chain that loops stops
        // growing the nest at ChainDepthLimit.
        ScriptObject* proto = depth < ChainDepthLimit ? prototypeOf(object) : nullptr;
        if (!proto) return false;
        chainEnumerator = new PropertyEnumerator(proto, attributeFilter);
        chainEnumerator->walkChain = 1;
        chainEnumerator->startingObject = startingObject ? startingObject : object;
        chainEnumerator->depth = depth + 1;
    }
    if (chainEnumerator->next(outName)) return true;
    delete chainEnumerator;
    chainEnumerator = nullptr;
    walkChain = 0;  // the chain is finished
    return false;
}

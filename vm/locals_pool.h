#pragma once
// The pool of released locals objects: a call takes the object on top back
// and a return gives it back, both inline in the common case (an object with
// only its slot array, as every call outside the object model makes it).
#include <cstddef>
#include <cstdint>

#include "vm/script_object.h"
#include "vm/value_quick.h"
#include "vm/variables.h"

// Released locals objects with their slot arrays, every slot Unset, linked
// through poolNext; the count is of every pooled object, plain ones too.
extern ScriptObject* LocalsPoolHead;
extern size_t PooledObjectCount;

// The pooled object on top when it already shows at least count slots: it
// shows exactly count now. Null otherwise (newLocalsObject then grows one).
inline ScriptObject* takePooledLocals(uint32_t count) {
    ScriptObject* object = LocalsPoolHead;
    if (!object || object->slotCapacity < count || ObjectModelMode) return nullptr;
    LocalsPoolHead = object->poolNext;
    --PooledObjectCount;
    object->poolNext = nullptr;
    object->inPool = 0;
    object->slotCapacity = count;
    object->slotCount = count;
    object->defaultKind = ValueKind::Unset;
    return object;
}

// Whether a locals object holds only its slot array and stays out of the
// collector's table, so its return to the pool is clearing its slots.
inline bool plainPooledShape(const ScriptObject* object) {
    return !object->inPool && !object->isInstance && object->slots && !object->namedProperties &&
           !(object->variables && object->variables->count() > 0) && !object->debuggerHandle && object->gcIndex < 0;
}

// Puts a locals object whose slots all hold Unset on top of the pool.
inline void poolClearedLocals(ScriptObject* object) {
    object->scopeLink = nullptr;
    object->accessorMarker = 0;
    object->gcStamp = 0;
    object->textVisitStamp = 0;
    object->inPool = 1;
    object->poolNext = LocalsPoolHead;
    LocalsPoolHead = object;
    ++PooledObjectCount;
}

// Releases the slots a locals object shows and puts it on top of the pool.
inline void clearPooledLocals(ScriptObject* object) {
    for (Value *slot = object->slots, *const end = slot + object->slotCapacity; slot != end; ++slot) {
        if (slot->needsRelease()) releaseValueQuickly(*slot);
        slot->setRaw(ValueKind::Unset);
    }
    poolClearedLocals(object);
}

// releaseLocalsObject's common case; false when the object needs more.
inline bool givePooledLocals(ScriptObject* object) {
    if (!object || !plainPooledShape(object)) return false;
    clearPooledLocals(object);
    return true;
}

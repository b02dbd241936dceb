// With-blocks: entering and passing through them (pushEnvironment,
// popEnvironment), the collected-instance list that gathers their targets
// without duplicates, the iterator of native code bodies, and the heap arrays
// of list-shaped frames, which are also released when a stack reset or the end
// of a run discards their frames.
#include <cstring>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

CollectedInstanceList collectedInstances;

namespace {

using namespace VMStack;

inline uint8_t* stackTop(const VMContext* context) { return context->stackBlock + context->stackSize; }

inline WithWord wordOf(const ScriptObject* object) { return reinterpret_cast<WithWord>(object); }
inline ScriptObject* objectOf(WithWord word) { return reinterpret_cast<ScriptObject*>(word); }
inline WithWord wordOf(Instance* instance) { return wordOf(static_cast<ScriptObject*>(instance)); }

inline WithWord readWord(const uint8_t* at) { return read<WithWord>(at); }
inline uint8_t* pushWord(uint8_t* sp, WithWord word) { return push(sp, word); }

// ---------------------------------------------------------------- heap arrays

// Every array of a list-shaped frame carries this header: the arrays alive form
// one list, so that frames a stack reset discards can still be freed.
struct WithArrayHeader {
    WithArrayHeader* next;
    WithArrayHeader* previous;
    VMContext* context;  // null for the arrays of native iterators
    int64_t distance;    // of the frame's base word from the top of the stack block; -1 before it is placed
};
WithArrayHeader liveArrays{&liveArrays, &liveArrays, nullptr, 0};
int32_t liveArrayCount = 0;

WithWord* allocateWithArray(int32_t n, VMContext* context) {
    auto* header = static_cast<WithArrayHeader*>(
        allocateTracked(sizeof(WithArrayHeader) + sizeof(WithWord) * size_t(n > 0 ? n : 1)));
    if (!header) return nullptr;
    header->context = context;
    header->distance = -1;
    header->next = &liveArrays;
    header->previous = liveArrays.previous;
    liveArrays.previous->next = header;
    liveArrays.previous = header;
    ++liveArrayCount;
    return reinterpret_cast<WithWord*>(header + 1);
}

WithArrayHeader* headerOf(WithWord* base) { return reinterpret_cast<WithArrayHeader*>(base) - 1; }

void freeWithArray(WithWord* base) {
    if (!base) return;
    WithArrayHeader* header = headerOf(base);
    header->previous->next = header->next;
    header->next->previous = header->previous;
    --liveArrayCount;
    freeTracked(header);
}

// ---------------------------------------------------------------- frames

inline void skipBlock(InstructionWord word, VMContext* context) {
    jumpTo(context, context->instructionOffset + branchOffset(word) * 4);
}

// Pushes the list part of a frame: base, cursor (the array's end) and -1.
uint8_t* pushListFrame(uint8_t* sp, WithWord* base, WithWord* cursor, VMContext* context) {
    sp = pushWord(sp, reinterpret_cast<WithWord>(base));
    headerOf(base)->distance = stackTop(context) - sp;
    sp = pushWord(sp, reinterpret_cast<WithWord>(cursor));
    return pushWord(sp, WithListMarker);
}

uint8_t* outOfMemory(VMContext* context, uint8_t* sp, int32_t n) {
    raiseInterpreterError(context, "out of memory gathering %d instances for a with-block", int(n));
    endRun(context);
    return sp;
}

// Enters the block over n collected instances; the frame's saved words are
// already pushed. With three or more, `array` holds the 0 sentinel and the
// first n - 1 and `last` is the one visited first.
uint8_t* enterCollected(uint8_t* sp, InstructionWord word, VMContext* context, ScriptObject* oldSelf, int32_t n,
                        ScriptObject* first, ScriptObject* second) {
    context->other = oldSelf;
    if (n == 0) {
        sp = pushWord(sp, 0);
        skipBlock(word, context);
        return sp;
    }
    sp = pushWord(sp, 0);
    if (n == 2) sp = pushWord(sp, wordOf(second));
    context->self = first;
    return sp;
}

// Collects the eligible instances of the current room's active list.
uint8_t* enterAllInstances(uint8_t* sp, InstructionWord word, VMContext* context, ScriptObject* oldSelf) {
    int32_t n = 0;
    Instance* first = nullptr;
    Instance* second = nullptr;
    Instance* head = currentRoom ? currentRoom->activeInstances.head : nullptr;
    for (Instance* i = head; i; i = i->nextInRoom) {
        if (!isEligibleInstance(i)) continue;
        if (n == 0) first = i;
        if (n == 1) second = i;
        ++n;
    }
    if (n < 3) return enterCollected(sp, word, context, oldSelf, n, first, second);
    WithWord* base = allocateWithArray(n, context);
    if (!base) return outOfMemory(context, sp, n);
    WithWord* cursor = base;
    *cursor++ = 0;
    Instance* last = nullptr;
    for (Instance* i = head; i; i = i->nextInRoom) {
        if (!isEligibleInstance(i)) continue;
        if (last) *cursor++ = wordOf(last);
        last = i;
    }
    context->other = oldSelf;
    context->self = last;
    return pushListFrame(sp, base, cursor, context);
}

// Gathers an object's eligible instances into the collected list: its
// all-descendants list, then the pending lists by exact object index.
// countPending: instances found again in a pending list are not counted twice.
int32_t gatherObjectInstances(ObjectType* type, int32_t objectIndex) {
    int32_t n = 0;
    for (ObjectInstanceNode* node = type->allInstances.head; node && node->instance; node = node->next) {
        if (!isEligibleInstance(node->instance)) continue;
        collectedInstances.add(node->instance);
        ++n;
    }
    for (PendingInstanceList* list : {&PendingObjectChanges, &PendingActivationChanges}) {
        for (int32_t k = 0; k < list->count; ++k) {
            Instance* i = list->items[k];
            if (!isEligibleInstance(i) || i->objectIndex != objectIndex) continue;
            if (!collectedInstances.addReportingMember(i)) ++n;
        }
    }
    return n;
}

uint8_t* enterObjectInstances(uint8_t* sp, InstructionWord word, VMContext* context, ScriptObject* oldSelf,
                              ObjectType* type, int32_t objectIndex) {
    collectedInstances.reset();
    int32_t n = gatherObjectInstances(type, objectIndex);
    if (n < 3) {
        ScriptObject* first = n > 0 ? collectedInstances.first()->instance : nullptr;
        ScriptObject* second = n > 1 ? collectedInstances.first()->next->instance : nullptr;
        collectedInstances.reset();
        return enterCollected(sp, word, context, oldSelf, n, first, second);
    }
    WithWord* base = allocateWithArray(n, context);
    if (!base) {
        collectedInstances.reset();
        return outOfMemory(context, sp, n);
    }
    context->other = oldSelf;
    WithWord* cursor = collectedInstances.drainToArray(base, context->self);
    collectedInstances.reset();
    return pushListFrame(sp, base, cursor, context);
}

}  // namespace

// ---------------------------------------------------------------- handlers

uint8_t* pushEnvironment(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    ScriptObject* self = context->self;
    ScriptObject* other = context->other;
    if (word & (1u << 23)) {
        Value target = popValue(sp);
        if (!target.is(ValueKind::Object) || !target.obj) {
            target.release();
            raiseInterpreterError(context, "a with-block needs an object, an instance or an object index");
            endRun(context);
            return sp;
        }
        sp = pushWord(sp, wordOf(self));
        sp = pushWord(sp, wordOf(other));
        sp = pushWord(sp, 0);
        context->other = self;
        context->self = target.obj;
        return sp;
    }

    int32_t target = pop<int32_t>(sp);
    if (target == ScopeLocal || target == ScopeGlobal) {
        raiseInterpreterError(context, target == ScopeLocal ? "a with-block cannot run over the local variables"
                                                            : "a with-block cannot run over the global variables");
        endRun(context);
        return sp;
    }
    sp = pushWord(sp, wordOf(self));
    sp = pushWord(sp, wordOf(other));
    switch (target) {
        case ScopeSelf:
        case ScopeGlobalIfFlagged:
            context->other = self;
            return pushWord(sp, 0);
        case ScopeOther:
            context->self = other;
            context->other = self;
            return pushWord(sp, 0);
        case ScopeAll:
            return enterAllInstances(sp, word, context, self);
        default:
            break;
    }
    if (target >= InstanceIdBase) {
        sp = pushWord(sp, 0);
        Instance* instance = findInstanceById(target);
        if (isEligibleInstance(instance)) {
            context->other = self;
            context->self = instance;
        } else {
            skipBlock(word, context);
        }
        return sp;
    }
    if (target >= 0) {
        if (ObjectType* type = findObjectByIndex(target)) {
            return enterObjectInstances(sp, word, context, self, type, target);
        }
    }
    // No instance (-4), codes below -7 and object indexes without a type.
    sp = pushWord(sp, 0);
    skipBlock(word, context);
    return sp;
}

uint8_t* popEnvironment(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    const uint8_t* top = stackTop(context);
    if (uint8_t((word >> 16) & 0xFF) == PopEnvironmentExitForm) {
        if (readWord(sp) == WithListMarker) {
            freeWithArray(reinterpret_cast<WithWord*>(readWord(sp + 2 * WithWordSize)));
            sp += 3 * WithWordSize;
        } else {
            while (sp + WithWordSize <= top && readWord(sp) != 0) sp += WithWordSize;
            sp += WithWordSize;
        }
        context->other = objectOf(pop<WithWord>(sp));
        context->self = objectOf(pop<WithWord>(sp));
        return sp;
    }

    WithWord t = readWord(sp);
    if (t == WithListMarker) {
        auto* cursor = reinterpret_cast<WithWord*>(readWord(sp + WithWordSize)) - 1;
        if (WithWord entry = *cursor) {
            write(sp + WithWordSize, reinterpret_cast<WithWord>(cursor));
            context->self = objectOf(entry);
            skipBlock(word, context);
            return sp;
        }
        freeWithArray(reinterpret_cast<WithWord*>(readWord(sp + 2 * WithWordSize)));
        sp += 3 * WithWordSize;
    } else if (t == 0) {
        sp += WithWordSize;
    } else {
        sp += WithWordSize;
        context->self = objectOf(t);
        skipBlock(word, context);
        return sp;
    }
    context->other = objectOf(pop<WithWord>(sp));
    context->self = objectOf(pop<WithWord>(sp));
    return sp;
}

// ---------------------------------------------------------------- stack resets

void releaseWithArraysBelow(VMContext* context, const uint8_t* position) {
    if (!context || !context->stackBlock) return;
    int64_t limit = stackTop(context) - position;
    for (WithArrayHeader* header = liveArrays.next; header != &liveArrays;) {
        WithArrayHeader* next = header->next;
        if (header->context == context && (header->distance > limit || header->distance < 0)) {
            freeWithArray(reinterpret_cast<WithWord*>(header + 1));
        }
        header = next;
    }
}

int32_t liveWithArrayCount() { return liveArrayCount; }

// ---------------------------------------------------------------- collected-instance list

void CollectedInstanceList::unlink(CollectedInstanceNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = node->previous = node;
    node->owner = nullptr;
}

void CollectedInstanceList::reset() {
    // Every member is unlinked, not only the first and the last, so that no
    // node keeps claiming a list it has left.
    for (CollectedInstanceNode* node = headNode.next; node != &headNode;) {
        CollectedInstanceNode* next = node->next;
        node->next = node->previous = node;
        node->owner = nullptr;
        node = next;
    }
    headNode.next = headNode.previous = &headNode;
}

void CollectedInstanceList::insertBefore(CollectedInstanceNode* node, CollectedInstanceNode* before) {
    if (before->previous == node) return;
    if (node->owner) unlink(node);
    node->next = before;
    node->previous = before->previous;
    before->previous->next = node;
    before->previous = node;
    node->owner = this;
}

void CollectedInstanceList::add(Instance* instance) { addReportingMember(instance); }

bool CollectedInstanceList::addReportingMember(Instance* instance) {
    CollectedInstanceNode* node = &instance->collectedNode;
    bool member = node->owner == this;
    if (member) unlink(node);
    insertBefore(node, &headNode);
    return member;
}

int32_t CollectedInstanceList::count() const {
    int32_t n = 0;
    for (const CollectedInstanceNode* node = headNode.next; node != &headNode; node = node->next) ++n;
    return n;
}

bool CollectedInstanceList::contains(const Instance* instance) const {
    return instance && instance->collectedNode.owner == this;
}

WithWord* CollectedInstanceList::drainToArray(WithWord* array, ScriptObject*& self) {
    Instance* previous = nullptr;
    while (headNode.next != &headNode) {
        CollectedInstanceNode* node = headNode.next;
        *array++ = previous ? wordOf(previous) : 0;
        previous = node->instance;
        self = previous;
        unlink(node);
    }
    return array;
}

void CollectedInstanceList::checkCount(int32_t expected) const {
    if (count() == expected) {
        debugOutputStream.print("collected instance list holds the expected %d instances\n", int(expected));
    } else {
        debugOutputStream.print("collected instance list does not hold the expected %d instances\n", int(expected));
    }
}

// ---------------------------------------------------------------- native with-blocks

namespace {

// An array of only the 0 sentinel.
WithWord* sentinelArray() {
    WithWord* base = allocateWithArray(1, nullptr);
    if (base) base[0] = 0;
    return base;
}

}  // namespace

int32_t WithIterator::begin(ScriptObject*& self, ScriptObject*& other, int32_t target) {
    savedSelf = self;
    savedOther = other;
    base = cursor = nullptr;
    switch (target) {
        case ScopeSelf:
        case ScopeGlobalIfFlagged:
            base = cursor = sentinelArray();
            if (!base) return 0;
            ++cursor;
            other = self;
            return 1;
        case ScopeOther:
            base = cursor = sentinelArray();
            if (!base) return 0;
            ++cursor;
            other = self;
            self = savedOther;
            return 1;
        case ScopeAll: {
            int32_t n = 0;
            Instance* head = currentRoom ? currentRoom->activeInstances.head : nullptr;
            for (Instance* i = head; i; i = i->nextInRoom) n += isEligibleInstance(i) ? 1 : 0;
            if (n == 0) return 0;
            base = cursor = allocateWithArray(n, nullptr);
            if (!base) return 0;
            *cursor++ = 0;
            Instance* last = nullptr;
            for (Instance* i = head; i; i = i->nextInRoom) {
                if (!isEligibleInstance(i)) continue;
                if (last) *cursor++ = wordOf(last);
                last = i;
            }
            other = self;
            self = last;
            return n;
        }
        case ScopeNoInstance:
        case ScopeGlobal:
        case ScopeLocal:
            return -1;
        default:
            break;
    }
    if (target < 0) return 0;
    if (target < InstanceIdBase) return collectObjectInstances(*this, self, other, target);
    Instance* instance = findInstanceById(target);
    if (!isEligibleInstance(instance)) return 0;
    base = cursor = sentinelArray();
    if (!base) return 0;
    ++cursor;
    other = self;
    self = instance;
    return 1;
}

bool WithIterator::next(ScriptObject*& out) {
    if (!base || cursor <= base) return false;
    WithWord entry = *--cursor;
    if (!entry) return false;
    out = objectOf(entry);
    return true;
}

void WithIterator::end(ScriptObject*& self, ScriptObject*& other) {
    freeWithArray(base);
    base = cursor = nullptr;
    self = savedSelf;
    other = savedOther;
}

int32_t collectObjectInstances(WithIterator& iterator, ScriptObject*& self, ScriptObject*& other,
                               int32_t objectIndex) {
    ObjectType* type = findObjectByIndex(objectIndex);
    if (!type) return 0;
    collectedInstances.reset();
    for (ObjectInstanceNode* node = type->allInstances.head; node && node->instance; node = node->next) {
        if (isEligibleInstance(node->instance)) collectedInstances.add(node->instance);
    }
    for (PendingInstanceList* list : {&PendingObjectChanges, &PendingActivationChanges}) {
        for (int32_t k = 0; k < list->count; ++k) {
            Instance* i = list->items[k];
            if (isEligibleInstance(i) && i->objectIndex == objectIndex) collectedInstances.add(i);
        }
    }
    int32_t n = collectedInstances.count();
    if (n == 0) return 0;
    WithWord* base = allocateWithArray(n, nullptr);
    if (!base) {
        collectedInstances.reset();
        return 0;
    }
    ScriptObject* last = self;
    iterator.cursor = collectedInstances.drainToArray(base, last);
    iterator.base = base;
    other = self;
    self = last;
    return n;
}

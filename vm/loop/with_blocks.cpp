// With-blocks: entering and passing through them (pushEnvironment,
// popEnvironment), the iterator of native code bodies, and the heap arrays of
// list-shaped frames, which are also released when a stack reset or the end of
// a run discards their frames. The instances a target names come from the
// instance-target walk (vm/instance_scope.h).
#include <cstring>
#include <vector>

#include "base/tracking_allocator.h"
#include "vm/instance_scope.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

using namespace VMStack;

inline uint8_t* stackTop(const VMContext* context) { return context->stackBlock + context->stackSize; }

inline WithWord wordOf(const ScriptObject* object) { return reinterpret_cast<WithWord>(object); }
inline ScriptObject* objectOf(WithWord word) { return reinterpret_cast<ScriptObject*>(word); }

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

// ---------------------------------------------------------------- the target's instances

// A with-block visits the eligible instances its target names: all, an id, an
// object with its descendants and the instances of its exact index whose
// object or activation change waits for the flush, each once (one met again
// moves to the end). An object index without a type names no instance.
constexpr uint32_t WithWalk = TargetWalk::ObjectChangesPending | TargetWalk::ActivationsPending |
                              TargetWalk::RequireObjectType | TargetWalk::Deduplicate;

// The instances of the last gather in visit order. A gather ends before its
// block runs, so nested blocks never share it.
std::vector<ScriptObject*>& gatheredInstances() {
    static std::vector<ScriptObject*> instances;
    return instances;
}

// Gathers the target's instances; -1 when the target names no set of instances.
int32_t gatherTargetInstances(int32_t target) {
    std::vector<ScriptObject*>& instances = gatheredInstances();
    instances.clear();
    const int32_t n = visitTargetInstances(
        target, WithWalk,
        [](ScriptObject* instance, void* context) {
            static_cast<std::vector<ScriptObject*>*>(context)->push_back(instance);
            return true;
        },
        &instances);
    return n < 0 ? n : int32_t(instances.size());
}

// Fills a list-shaped frame's array with the 0 sentinel and the first n - 1
// gathered instances; answers one past the last word written.
WithWord* fillWithArray(WithWord* base, int32_t n) {
    const std::vector<ScriptObject*>& instances = gatheredInstances();
    WithWord* cursor = base;
    *cursor++ = 0;
    for (int32_t k = 0; k + 1 < n; ++k) *cursor++ = wordOf(instances[size_t(k)]);
    return cursor;
}

// Enters the block over the instances a target names; the frame's saved words
// are already pushed. Up to two make a chain-shaped frame, more a list.
uint8_t* enterTargetInstances(uint8_t* sp, InstructionWord word, VMContext* context, ScriptObject* oldSelf,
                              int32_t target) {
    const int32_t n = gatherTargetInstances(target);
    if (n < 0 || (n == 0 && target >= InstanceIdBase)) {
        // No set of instances (no instance, codes below -7, an object index
        // without a type) or an id without an eligible instance: other stays.
        sp = pushWord(sp, 0);
        skipBlock(word, context);
        return sp;
    }
    const std::vector<ScriptObject*>& instances = gatheredInstances();
    if (n < 3) {
        context->other = oldSelf;
        sp = pushWord(sp, 0);
        if (n == 0) {
            skipBlock(word, context);
            return sp;
        }
        if (n == 2) sp = pushWord(sp, wordOf(instances[1]));
        context->self = instances[0];
        return sp;
    }
    WithWord* base = allocateWithArray(n, context);
    if (!base) return outOfMemory(context, sp, n);
    WithWord* cursor = fillWithArray(base, n);
    context->other = oldSelf;
    context->self = instances[size_t(n) - 1];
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
        default:
            break;
    }
    return enterTargetInstances(sp, word, context, self, target);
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

uint8_t* releaseWithFrame(VMContext* context, uint8_t* at, const uint8_t* limit) {
    if (limit - at < WithWordSize) return nullptr;
    if (readWord(at) == WithListMarker) {
        if (limit - at < 5 * WithWordSize) return nullptr;
        freeWithArray(reinterpret_cast<WithWord*>(readWord(at + 2 * WithWordSize)));
        at += 3 * WithWordSize;
    } else {
        // A chain: at most one instance still to visit above its 0 word.
        if (readWord(at) != 0) at += WithWordSize;
        if (limit - at < 3 * WithWordSize || readWord(at) != 0) return nullptr;
        at += WithWordSize;
    }
    context->other = objectOf(readWord(at));
    context->self = objectOf(readWord(at + WithWordSize));
    return at + 2 * WithWordSize;
}

int32_t liveWithArrayCount() { return liveArrayCount; }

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
        case ScopeNoInstance:
        case ScopeGlobal:
        case ScopeLocal:
            return -1;
        default:
            break;
    }
    const int32_t n = gatherTargetInstances(target);
    if (n <= 0) return 0;
    base = allocateWithArray(n, nullptr);
    if (!base) return 0;
    cursor = fillWithArray(base, n);
    other = self;
    self = gatheredInstances()[size_t(n) - 1];
    return n;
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

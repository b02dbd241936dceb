/*
 * Implements the script built-ins for stacks, queues, lists and maps, and holds the table that
 * names these members together with the priority-queue, grid and secure-map ones defined
 * elsewhere. A typical member checks its argument count, turns the first argument into a live
 * container through containerArg, calls one container method and stores the outcome in result; a
 * dead id raises an error and leaves result as it was. registerDataStructureBuiltins adds the
 * table to the registry and notes where it begins. callDataStructureBuiltin then lets C++ code
 * call a member by name, through the registry when the family is there and directly when it is
 * not. The last three functions do common list and stack work for C++ callers without going
 * through a member.
 */
#include "io/data_structure_builtins.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/grid_builtins.h"
#include "io/grid_regions.h"
#include "io/secure_map.h"
#include "io/value_containers.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"

namespace {

// The one message for an id that names no container of the member's kind.
void raiseDead(int32_t id) {
    // The name comes from the built-in now running, so the same helper serves every member without
    // being told which one called it. C++ entry points that run outside a member write their own
    // message instead.
    raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(id));
}

// The element a member returns, or Undefined when there is none.
void setElementResult(Value* result, const Value* element) {
    // A missing element is not an error: reading past the contents gives the script Undefined,
    // while a dead container id has already been reported by containerArg.
    if (element) {
        setCopyResult(result, *element);
    } else {
        result->clear();
    }
}

// The container named by argument i, or null after the dead-id error.
template <typename T>
T* containerArg(T* (*lookup)(int32_t), const Value* args, int32_t i = 0) {
    // Ids arrive as whole reals: those are read here, every other kind by the reader.
    const Value& v = args[i];
    // The range is tested before the cast because converting a double outside int32_t is undefined
    // behaviour in C++. A Real of 3.7 becomes 3 here; negative numbers, 2147483648 and above, and
    // NaN fail the test and go to getArgInt32. The kind is tested first, so real is read only when
    // the value is a Real.
    const int32_t id =
        v.is(ValueKind::Real) && v.real >= 0 && v.real < 2147483648.0 ? int32_t(v.real) : getArgInt32(args, i);
    // A null return means the error has been raised already, so callers only have to stop and must
    // not report it again.
    T* c = lookup(id);
    if (!c) raiseDead(id);
    return c;
}

// These wrappers fix the lookup function, from which containerArg deduces the container type. The
// index defaults to 0 because the id is the first argument of these members.
ValueStack* stackArg(const Value* args, int32_t i = 0) { return containerArg(getStack, args, i); }
ValueQueue* queueArg(const Value* args, int32_t i = 0) { return containerArg(getQueue, args, i); }
ValueList* listArg(const Value* args, int32_t i = 0) { return containerArg(getList, args, i); }
ValueMap* mapArg(const Value* args, int32_t i = 0) { return containerArg(getMap, args, i); }

// ---------------------------------------------------------------- precision, existence

void setPrecision(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // haveArguments guards every read of args that follows: when it returns false the member ends
    // before touching an argument that was not passed.
    if (!haveArguments(result, argc, 1)) return;
    setContainerPrecision(getArgDouble(args, 0));
}

// Answers whether an id is live for a given kind code, and never raises the dead-id error, so
// scripts can use it to probe. The same number can be live in one kind and dead in another, which
// is why the kind code is needed.
void exists(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    int32_t id = getArgInt32(args, 0);
    bool live = false;
    // The codes are 1 map, 2 list, 3 stack, 4 queue, 5 grid and 6 priority queue. Each lookup's
    // pointer turns into true when it is not null; any other code keeps live false and so answers
    // 0.
    switch (getArgInt32(args, 1)) {
        case 1: live = getMap(id); break;
        case 2: live = getList(id); break;
        case 3: live = getStack(id); break;
        case 4: live = getQueue(id); break;
        case 5: live = getGrid(id); break;
        case 6: live = getPriorityQueue(id); break;
        default: break;
    }
    setRealResult(result, live ? 1 : 0);
}

// ---------------------------------------------------------------- members every kind has

template <bool (*Destroy)(int32_t)>
void destroyStrict(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    // Whether the id was live is learned from Destroy's own return value, so there is no separate
    // lookup. The lenient variant further down ignores that return value.
    if (!Destroy(id)) raiseDead(id);
}

// The container type and its lookup are template parameters, so one body serves several kinds and
// each instantiation is a plain function whose address fits a table row. The next three members
// are built the same way.
template <typename T, T* (*Lookup)(int32_t)>
void clearMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (T* c = containerArg(Lookup, args)) c->clear();
}

template <typename T, T* (*Lookup)(int32_t)>
void copyMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The destination is resolved first, so when both ids are dead only the destination is
    // reported. Nothing is changed until both containers have been found.
    T* destination = containerArg(Lookup, args, 0);
    if (!destination) return;
    if (T* source = containerArg(Lookup, args, 1)) destination->copyFrom(source);
}

template <typename T, T* (*Lookup)(int32_t)>
void sizeMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // With a dead id the result is not written at all, so the script does not receive 0 as if the
    // container were empty.
    if (T* c = containerArg(Lookup, args)) setRealResult(result, c->size());
}

template <typename T, T* (*Lookup)(int32_t)>
void emptyMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (T* c = containerArg(Lookup, args)) setRealResult(result, c->isEmpty() ? 1 : 0);
}

template <int32_t (*Create)()>
void createMember(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Create takes no arguments and returns the new id, so the argument count and array are left
    // unnamed and unread.
    setRealResult(result, Create());
}

// ---------------------------------------------------------------- stacks

void pushValues(ValueStack& stack, int32_t count, const Value* values) {
    // Pushes in argument order, so the last value ends up on top. A failed push ends the loop; the
    // values pushed before it stay on the stack.
    for (int32_t i = 0; i < count; ++i) {
        if (!stack.push(values[i])) return;
    }
}

void stackPush(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    ValueStack* stack = getStack(id);
    // The id is read without stackArg because two cases share this error path: no live stack, and
    // a call that carries an id but no value.
    if (!stack || argc < 2) return raiseDead(id);
    // Skips the id: a call with 4 arguments pushes 3 values, beginning at args[1].
    pushValues(*stack, argc - 1, args + 1);
}

void stackPop(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // pop gives a pointer to the removed element, or null, and setElementResult turns null into
    // Undefined. stackTop works the same way but leaves the element in place.
    if (ValueStack* stack = stackArg(args)) setElementResult(result, stack->pop());
}

void stackTop(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (ValueStack* stack = stackArg(args)) setElementResult(result, stack->top());
}

// ---------------------------------------------------------------- queues

void queueEnqueue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    ValueQueue* queue = queueArg(args);
    if (!queue) return;
    // Starts at 1 to pass over the id. Unlike the stack and list versions, a call with only an id
    // is accepted here: the loop runs zero times and no error is raised.
    for (int32_t i = 1; i < argc; ++i) {
        // As with pushValues, a failure stops the loop and the earlier values stay queued.
        if (!queue->enqueue(args[i])) return;
    }
}

void queueDequeue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Taking from an empty queue is handled by the null case of setElementResult, not by an error.
    // The head and tail members follow the same rule.
    if (ValueQueue* queue = queueArg(args)) setElementResult(result, queue->dequeue());
}

void queueHead(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (ValueQueue* queue = queueArg(args)) setElementResult(result, queue->head());
}

void queueTail(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (ValueQueue* queue = queueArg(args)) setElementResult(result, queue->tail());
}

// ---------------------------------------------------------------- lists and maps: destroy

// A dead id inside the table is ignored; only one outside it is an error.
template <typename T, HandleTable<T>& (*Table)(), bool (*Destroy)(int32_t)>
void destroyLenient(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    // The bound is the size of the handle table, not the number of live lists. With a count of 10,
    // id 10 or -1 raises the error, while id 3 goes on to Destroy whether or not it is live.
    if (id < 0 || id >= Table().count()) return raiseDead(id);
    // The return value is dropped on purpose of the rule above: false only says that the slot held
    // nothing to destroy.
    Destroy(id);
}

// ---------------------------------------------------------------- lists

void listAdd(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id = getArgInt32(args, 0);
    ValueList* list = getList(id);
    // Follows stackPush: an id without a value takes the same error path as a dead id.
    if (!list || argc < 2) return raiseDead(id);
    for (int32_t i = 1; i < argc; ++i) {
        // Stops at the first value that cannot be added and keeps those already appended.
        if (!list->add(args[i])) return;
    }
}

void listInsert(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueList* list = listArg(args);
    if (!list) return;
    int32_t position = getArgInt32(args, 1);
    // The position may equal the size, which appends. With 3 items, 0 to 3 are accepted, while -1
    // and 4 do nothing and raise no error.
    if (position >= 0 && position <= list->size()) list->insertAt(position, args[2]);
}

void listReplace(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // The position is handed on as read; this member makes no range test of its own, unlike
    // listInsert. The delete and set members do the same.
    if (ValueList* list = listArg(args)) list->replaceAt(getArgInt32(args, 1), args[2]);
}

void listDelete(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    if (ValueList* list = listArg(args)) list->removeAt(getArgInt32(args, 1));
}

void listFindIndex(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The index is passed through exactly as indexOf reports it, including its answer for a value
    // that is not in the list.
    if (ValueList* list = listArg(args)) setRealResult(result, list->indexOf(args[1]));
}

void listFindValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // A position for which itemAt gives null yields Undefined, so scripts can read it without
    // first asking for the size.
    if (ValueList* list = listArg(args)) setElementResult(result, list->itemAt(getArgInt32(args, 1)));
}

// Marks a real item as naming a child of that kind, keeping its number. The
// mark carries the child's serial, so it names the child only while that
// container is alive; a non-real item is left as it is.
void markItem(Value& item, ContainerKind kind) {
    // Only the low 16 bits are compared, where zero is the Real kind, so marks kept in the higher
    // bits do not stop an item from being marked again.
    if ((item.kindWord & 0xFFFFu) != 0) return;
    const double r = item.real;
    // The open bounds let in exactly the numbers whose truncation fits int32_t: -2147483648.5
    // passes and becomes -2147483648. The test is written as a negated range so that NaN, for
    // which every comparison is false, is refused as well.
    if (!(r > -2147483649.0 && r < 2147483648.0)) return;
    // The mark is built on a scratch value and only its kind word and flags are copied back. The
    // item's number is therefore untouched: an item holding 3.7 stays 3.7 while its mark names
    // child 3.
    Value marked = Value::makeReal(0);
    markNestedChild(marked, kind, int32_t(r));
    // The old list and map marks are cleared before the new one is merged in. Without that, an
    // item marked first as a list and then as a map would carry both marks.
    item.kindWord = (item.kindWord & ~NestedContainerFlag::Both) | marked.kindWord;
    // Flags are overwritten rather than merged, so nothing of an earlier mark's flags is mixed
    // into the new one.
    item.flags = marked.flags;
}

// Two members come from this template, one for each child kind. They change the item inside the
// list and also return it.
template <ContainerKind Kind>
void listMark(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    ValueList* list = listArg(args);
    if (!list) return;
    Value* item = list->itemAt(getArgInt32(args, 1));
    // itemAt points into the list, so marking works in place. The result is set afterwards, so it
    // is taken from the item as marked; with no item at that position it is Undefined.
    if (item) markItem(*item, Kind);
    setElementResult(result, item);
}

void listSort(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The second argument is the ascending flag, read as a boolean and passed straight to sort.
    if (ValueList* list = listArg(args)) list->sort(getArgBool(args, 1));
}

void listShuffle(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (ValueList* list = listArg(args)) list->shuffle();
}

void listSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    if (ValueList* list = listArg(args)) list->setAt(getArgInt32(args, 1), args[2]);
}

void listExchange(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueList* list = listArg(args);
    if (!list) return;
    // Serves as the out-parameter for the value being replaced. It starts as Real 0, so that is
    // what the script gets if setAt stores nothing in it.
    Value previous = Value::makeReal(0);
    list->setAt(getArgInt32(args, 1), args[2], &previous);
    setCopyResult(result, previous);
    // previous is a local that may hold a reference of its own, so it is released here. This has
    // to come after the copy into result, which still reads it.
    previous.release();
}

void listAssign(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueList* list = listArg(args);
    if (!list) return;
    list->setAt(getArgInt32(args, 1), args[2]);
    // Returns the value that was passed in, without reading it back from the list, so the result
    // does not tell whether setAt stored it.
    setCopyResult(result, args[2]);
}

// ---------------------------------------------------------------- maps

void mapCreate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // Without an argument the default creation path is used, the same shape as createMember. This
    // member does not call haveArguments, because zero arguments is a valid call.
    if (argc < 1) return setRealResult(result, createValueMap());
    // The nothrow form gives null instead of an exception when the map object itself cannot be
    // allocated. The argument goes to the constructor as it was read.
    ValueMap* map = new (std::nothrow) ValueMap(getArgInt32(args, 0));
    // The object can exist while its bucket array does not, so that is checked separately. The
    // half-built map is deleted here because no table owns it yet, and both failures then share
    // the branch below.
    if (map && !map->table.buckets) {
        delete map;
        map = nullptr;
    }
    if (!map) {
        containerOutOfMemory("a map");
        // A script sees -1 in place of an id when memory runs out, after the failure has been
        // reported.
        return setRealResult(result, -1);
    }
    // From here the map belongs to the table behind the id, so this function must not delete it.
    setRealResult(result, adoptValueMap(map));
}

void mapAdd(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // The result is 1 or 0 as reported by add. mapReplace gives no such answer and leaves result
    // alone.
    if (ValueMap* map = mapArg(args)) setRealResult(result, map->add(args[1], args[2]) ? 1 : 0);
}

void mapReplace(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    if (ValueMap* map = mapArg(args)) map->replace(args[1], args[2]);
}

void mapAssign(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    map->replace(args[1], args[2]);
    // Like listAssign, returns the argument itself, so the call can be used as an expression.
    setCopyResult(result, args[2]);
}

void mapExchange(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    // Works like listExchange: Real 0 is the answer when replace puts no earlier value here, and
    // the release must follow the copy into result.
    Value previous = Value::makeReal(0);
    map->replace(args[1], args[2], &previous);
    setCopyResult(result, previous);
    previous.release();
}

void mapReplaceExisting(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // Goes through set, not replace, and reports whether set did its work, which gives the script
    // the 1 or 0 that mapReplace does not.
    if (ValueMap* map = mapArg(args)) setRealResult(result, map->set(args[1], args[2]) ? 1 : 0);
}

// The value of a nested add or replace: a plain real (no marks) naming a live
// list or map, truncated toward zero; else the not-a-list or not-a-map error.
bool childValue(const Value& value, ContainerKind kind, Value& marked) {
    const bool isMap = kind == ContainerKind::Map;
    const double r = value.real;
    // The whole kind word must be zero, which is stricter than markItem: a real that already
    // carries a list or map mark is refused. The range keeps the cast below defined, and 7.9 names
    // container 7.
    bool ok = value.kindWord == 0 && r > -2147483649.0 && r < 2147483648.0;
    if (ok) {
        const int32_t id = int32_t(r);
        // The child has to be live before it is marked, since the mark carries the serial of that
        // particular container.
        ok = isMap ? getMap(id) != nullptr : getList(id) != nullptr;
        if (ok) markNestedChild(marked, kind, id);
    }
    // A wrong kind, a number out of range and a dead id all end in this one message, and marked is
    // then not to be used.
    if (!ok) raiseContainerError("%s: the value is not a %s", currentBuiltinName(), isMap ? "map" : "list");
    return ok;
}

// Kind and Replace together give four members: add or replace, each for a list or a map child.
template <ContainerKind Kind, bool Replace>
void mapNested(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    Value marked = Value::makeReal(0);
    // Runs before the map is touched, so a refused child leaves both the map and the result
    // unchanged.
    if (!childValue(args[2], Kind, marked)) return;
    // The marked copy is stored, not args[2], so the caller's argument stays a plain number.
    const bool done = Replace ? map->set(args[1], marked) : map->add(args[1], marked);
    setRealResult(result, done ? 1 : 0);
}

void mapDelete(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The outcome of remove is not passed on, so this member says nothing about whether the key
    // was present.
    if (ValueMap* map = mapArg(args)) map->remove(args[1]);
}

void mapKeyExists(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    if (ValueMap* map = mapArg(args)) setRealResult(result, map->contains(args[1]) ? 1 : 0);
}

void mapFindValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    ValueMapEntry* e = map->find(args[1]);
    // The entry is tested before the address of its value is taken, because find returns null for
    // a missing key. A missing key therefore reads as Undefined.
    setElementResult(result, e ? &e->value : nullptr);
}

// Returns the neighbouring key, not its value. A script walks a map by taking the first key,
// passing each returned key back in to get the next, and stopping when no entry is left and the
// result is Undefined.
template <bool Next>
void mapFindNeighbour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    ValueMapEntry* e = Next ? map->findNextKey(args[1]) : map->findPreviousKey(args[1]);
    setElementResult(result, e ? &e->key : nullptr);
}

template <bool First>
void mapFindEnd(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    ValueMap* map = mapArg(args);
    if (!map) return;
    // An empty map has no first or last entry, so the null case below gives Undefined.
    ValueMapEntry* e = First ? map->firstKey() : map->lastKey();
    setElementResult(result, e ? &e->key : nullptr);
}

// ---------------------------------------------------------------- text forms

template <typename T, T* (*Lookup)(int32_t)>
void writeMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    T* c = containerArg(Lookup, args);
    if (!c) return;
    // The text is handed over as a zero-terminated string. That loses nothing, because the text
    // form consists of hex digits only.
    result->setString(c->writeText().c_str());
}

// The optional third argument, read as an integer, selects the legacy value layout.
template <typename T, T* (*Lookup)(int32_t)>
void readMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    T* c = containerArg(Lookup, args);
    // A second argument that is not a String is ignored without an error, and the container keeps
    // its contents.
    if (!c || !args[1].is(ValueKind::String)) return;
    const char* text = args[1].stringText();
    if constexpr (std::is_same_v<T, ValueMap>) {
        // Maps have no legacy layout, so their readText is called without a flag. The unused
        // branch is discarded at compile time for each type. A null text pointer is replaced by an
        // empty string, so readText always gets a valid pointer.
        c->readText(text ? text : "");
    } else {
        // The count is tested first, so args[2] is read only when it was passed. The rows wrapped
        // in takingAtMost<3> let that third argument through.
        const bool legacy = argc > 2 && getArgInt32(args, 2) > 0;
        c->readText(text ? text : "", legacy);
    }
}

// ---------------------------------------------------------------- the table

const BuiltinTableRow Rows[] = {
    {"data_structure_set_precision", setPrecision, 1, 1, "precision"},
    {"data_structure_exists", exists, 2, 1, "id, kind code"},
    {"data_structure_stack_create", dataStructureStackCreate, 0, 1},
    {"data_structure_stack_destroy", destroyStrict<destroyValueStack>, 1, 1, "id"},
    {"data_structure_stack_clear", clearMember<ValueStack, getStack>, 1, 1, "id"},
    {"data_structure_stack_copy", copyMember<ValueStack, getStack>, 2, 1, "destination, source"},
    {"data_structure_stack_size", sizeMember<ValueStack, getStack>, 1, 1, "id"},
    {"data_structure_stack_empty", emptyMember<ValueStack, getStack>, 1, 1, "id"},
    {"data_structure_stack_push", stackPush, -1, 1, "id, value"},
    {"data_structure_stack_pop", stackPop, 1, 1, "id"},
    {"data_structure_stack_top", stackTop, 1, 1, "id"},
    {"data_structure_stack_write", writeMember<ValueStack, getStack>, 1, 1, "id"},
    takingAtMost<3>({"data_structure_stack_read", readMember<ValueStack, getStack>, 2, 1, "id, text"}),
    {"data_structure_queue_create", createMember<createValueQueue>, 0, 1},
    {"data_structure_queue_destroy", destroyStrict<destroyValueQueue>, 1, 1, "id"},
    {"data_structure_queue_clear", clearMember<ValueQueue, getQueue>, 1, 1, "id"},
    {"data_structure_queue_copy", copyMember<ValueQueue, getQueue>, 2, 1, "destination, source"},
    {"data_structure_queue_size", sizeMember<ValueQueue, getQueue>, 1, 1, "id"},
    {"data_structure_queue_empty", emptyMember<ValueQueue, getQueue>, 1, 1, "id"},
    {"data_structure_queue_enqueue", queueEnqueue, -1, 1, "id, value"},
    {"data_structure_queue_dequeue", queueDequeue, 1, 1, "id"},
    {"data_structure_queue_head", queueHead, 1, 1, "id"},
    {"data_structure_queue_tail", queueTail, 1, 1, "id"},
    {"data_structure_queue_write", writeMember<ValueQueue, getQueue>, 1, 1, "id"},
    takingAtMost<3>({"data_structure_queue_read", readMember<ValueQueue, getQueue>, 2, 1, "id, text"}),
    {"data_structure_list_create", createMember<createValueList>, 0, 1},
    {"data_structure_list_destroy", destroyLenient<ValueList, getListTable, destroyValueList>, 1, 1, "id"},
    {"data_structure_list_clear", clearMember<ValueList, getList>, 1, 1, "id"},
    {"data_structure_list_copy", copyMember<ValueList, getList>, 2, 1, "destination, source"},
    {"data_structure_list_size", sizeMember<ValueList, getList>, 1, 1, "id"},
    {"data_structure_list_empty", emptyMember<ValueList, getList>, 1, 1, "id"},
    {"data_structure_list_add", listAdd, -1, 1, "id, value"},
    {"data_structure_list_insert", listInsert, 3, 1, "id, position, value"},
    {"data_structure_list_replace", listReplace, 3, 1, "id, position, value"},
    {"data_structure_list_delete", listDelete, 2, 1, "id, position"},
    {"data_structure_list_find_index", listFindIndex, 2, 1, "id, value"},
    {"data_structure_list_find_value", listFindValue, 2, 1, "id, position"},
    {"data_structure_list_mark_as_list", listMark<ContainerKind::List>, 2, 1, "id, position"},
    {"data_structure_list_mark_as_map", listMark<ContainerKind::Map>, 2, 1, "id, position"},
    {"data_structure_list_sort", listSort, 2, 1, "id, ascending flag"},
    {"data_structure_list_shuffle", listShuffle, 1, 1, "id"},
    {"data_structure_list_write", writeMember<ValueList, getList>, 1, 1, "id"},
    takingAtMost<3>({"data_structure_list_read", readMember<ValueList, getList>, 2, 1, "id, text"}),
    {"data_structure_list_set", listSet, 3, 1, "id, position, value"},
    {"data_structure_list_exchange", listExchange, 3, 1, "id, position, value"},
    {"data_structure_list_assign", listAssign, 3, 1, "id, position, value"},
    takingAtMost<1>({"data_structure_map_create", mapCreate, 0, 1}),
    {"data_structure_map_destroy", dataStructureMapDestroy, 1, 1, "id"},
    {"data_structure_map_clear", clearMember<ValueMap, getMap>, 1, 1, "id"},
    {"data_structure_map_copy", copyMember<ValueMap, getMap>, 2, 1, "destination, source"},
    {"data_structure_map_size", sizeMember<ValueMap, getMap>, 1, 1, "id"},
    {"data_structure_map_empty", emptyMember<ValueMap, getMap>, 1, 1, "id"},
    {"data_structure_map_add", mapAdd, 3, 1, "id, key, value"},
    {"data_structure_map_replace", mapReplace, 3, 1, "id, key, value"},
    {"data_structure_map_assign", mapAssign, 3, 1, "id, key, value"},
    {"data_structure_map_exchange", mapExchange, 3, 1, "id, key, value"},
    {"data_structure_map_add_list", mapNested<ContainerKind::List, false>, 3, 1, "id, key, list id"},
    {"data_structure_map_add_map", mapNested<ContainerKind::Map, false>, 3, 1, "id, key, map id"},
    {"data_structure_map_replace_existing", mapReplaceExisting, 3, 1, "id, key, value"},
    {"data_structure_map_replace_list", mapNested<ContainerKind::List, true>, 3, 1, "id, key, list id"},
    {"data_structure_map_replace_map", mapNested<ContainerKind::Map, true>, 3, 1, "id, key, map id"},
    {"data_structure_map_delete", mapDelete, 2, 1, "id, key"},
    {"data_structure_map_key_exists", mapKeyExists, 2, 1, "id, key"},
    {"data_structure_map_find_value", mapFindValue, 2, 1, "id, key"},
    {"data_structure_map_find_previous", mapFindNeighbour<false>, 2, 1, "id, key"},
    {"data_structure_map_find_next", mapFindNeighbour<true>, 2, 1, "id, key"},
    {"data_structure_map_find_first", mapFindEnd<true>, 1, 1, "id"},
    {"data_structure_map_find_last", mapFindEnd<false>, 1, 1, "id"},
    {"data_structure_map_write", writeMember<ValueMap, getMap>, 1, 1, "id"},
    {"data_structure_map_read", readMember<ValueMap, getMap>, 2, 1, "id, text"},
    builtinRow<2, dataStructureMapSecureSave, "map id, file name">("data_structure_map_secure_save", 1),
    builtinRow<1, dataStructureMapSecureLoad, "file name">("data_structure_map_secure_load", 1),
    builtinRow<1, dataStructureMapSecureLoadBuffer, "buffer id">("data_structure_map_secure_load_buffer", 1),
    builtinRow<2, dataStructureMapSecureSaveBuffer, "map id, buffer id">("data_structure_map_secure_save_buffer", 1),
    builtinRow<0, priorityCreate>("data_structure_priority_create", 1),
    {"data_structure_priority_destroy", destroyStrict<destroyValuePriorityQueue>, 1, 1, "id"},
    {"data_structure_priority_clear", clearMember<ValuePriorityQueue, getPriorityQueue>, 1, 1, "id"},
    {"data_structure_priority_copy", copyMember<ValuePriorityQueue, getPriorityQueue>, 2, 1, "destination, source"},
    {"data_structure_priority_size", sizeMember<ValuePriorityQueue, getPriorityQueue>, 1, 1, "id"},
    {"data_structure_priority_empty", emptyMember<ValuePriorityQueue, getPriorityQueue>, 1, 1, "id"},
    builtinRow<3, priorityAdd, "id, value, priority">("data_structure_priority_add", 1),
    builtinRow<3, priorityChangePriority, "id, value, priority">("data_structure_priority_change_priority", 1),
    builtinRow<2, priorityFindPriority, "id, value">("data_structure_priority_find_priority", 1),
    builtinRow<2, priorityDeleteValue, "id, value">("data_structure_priority_delete_value", 1),
    builtinRow<1, priorityDeleteMin, "id">("data_structure_priority_delete_min", 1),
    builtinRow<1, priorityFindMin, "id">("data_structure_priority_find_min", 1),
    builtinRow<1, priorityDeleteMax, "id">("data_structure_priority_delete_max", 1),
    builtinRow<1, priorityFindMax, "id">("data_structure_priority_find_max", 1),
    {"data_structure_priority_write", writeMember<ValuePriorityQueue, getPriorityQueue>, 1, 1, "id"},
    takingAtMost<3>({"data_structure_priority_read", priorityRead, 2, 1, "id, text"}),
    {"data_structure_grid_create", dataStructureGridCreate, 2, 1, "width, height"},
    {"data_structure_grid_destroy", dataStructureGridDestroy, 1, 1, "grid id"},
    builtinRow<2, gridCopy, "destination, source">("data_structure_grid_copy", 1),
    builtinRow<3, gridResize, "id, width, height">("data_structure_grid_resize", 1),
    builtinRow<1, gridWidth, "id">("data_structure_grid_width", 1),
    builtinRow<1, gridHeight, "id">("data_structure_grid_height", 1),
    builtinRow<2, gridClear, "id, value">("data_structure_grid_clear", 1),
    builtinRow<4, gridSetChecked, "id, x, y, value">("data_structure_grid_set", 1),
    builtinRow<4, gridAssign, "id, x, y, value">("data_structure_grid_assign", 1),
    builtinRow<4, gridExchange, "id, x, y, value">("data_structure_grid_exchange", 1),
    builtinRow<4, gridAdd, "id, x, y, value">("data_structure_grid_add", 1),
    builtinRow<4, gridMultiply, "id, x, y, value">("data_structure_grid_multiply", 1),
    builtinRow<6, gridSetRegion, "id, x1, y1, x2, y2, value">("data_structure_grid_set_region", 1),
    builtinRow<6, gridAddRegion, "id, x1, y1, x2, y2, value">("data_structure_grid_add_region", 1),
    builtinRow<6, gridMultiplyRegion, "id, x1, y1, x2, y2, value">("data_structure_grid_multiply_region", 1),
    builtinRow<5, gridSetDisk, "id, cx, cy, r, value">("data_structure_grid_set_disk", 1),
    builtinRow<5, gridAddDisk, "id, cx, cy, r, value">("data_structure_grid_add_disk", 1),
    builtinRow<5, gridMultiplyDisk, "id, cx, cy, r, value">("data_structure_grid_multiply_disk", 1),
    builtinRow<8, gridSetGridRegion, "id, source id, x1, y1, x2, y2, x, y">("data_structure_grid_set_grid_region", 1),
    builtinRow<8, gridAddGridRegion, "id, source id, x1, y1, x2, y2, x, y">("data_structure_grid_add_grid_region", 1),
    builtinRow<8, gridMultiplyGridRegion, "id, source id, x1, y1, x2, y2, x, y">("data_structure_grid_multiply_grid_region", 1),
    builtinRow<3, gridGetChecked, "id, x, y">("data_structure_grid_get", 1),
    builtinRow<5, gridRegionSum, "id, x1, y1, x2, y2">("data_structure_grid_region_sum", 1),
    builtinRow<5, gridRegionMax, "id, x1, y1, x2, y2">("data_structure_grid_region_max", 1),
    builtinRow<5, gridRegionMin, "id, x1, y1, x2, y2">("data_structure_grid_region_min", 1),
    builtinRow<5, gridRegionMean, "id, x1, y1, x2, y2">("data_structure_grid_region_mean", 1),
    builtinRow<4, gridDiskSum, "id, cx, cy, r">("data_structure_grid_disk_sum", 1),
    builtinRow<4, gridDiskMax, "id, cx, cy, r">("data_structure_grid_disk_max", 1),
    builtinRow<4, gridDiskMin, "id, cx, cy, r">("data_structure_grid_disk_min", 1),
    builtinRow<4, gridDiskMean, "id, cx, cy, r">("data_structure_grid_disk_mean", 1),
    builtinRow<6, gridRegionValueExists, "id, x1, y1, x2, y2, value">("data_structure_grid_region_value_exists", 1),
    builtinRow<6, gridRegionValueX, "id, x1, y1, x2, y2, value">("data_structure_grid_region_value_x", 1),
    builtinRow<6, gridRegionValueY, "id, x1, y1, x2, y2, value">("data_structure_grid_region_value_y", 1),
    builtinRow<5, gridDiskValueExists, "id, cx, cy, r, value">("data_structure_grid_disk_value_exists", 1),
    builtinRow<5, gridDiskValueX, "id, cx, cy, r, value">("data_structure_grid_disk_value_x", 1),
    builtinRow<5, gridDiskValueY, "id, cx, cy, r, value">("data_structure_grid_disk_value_y", 1),
    builtinRow<1, gridShuffle, "id">("data_structure_grid_shuffle", 1),
    {"data_structure_grid_write", writeMember<ValueGrid, getGrid>, 1, 1, "id"},
    takingAtMost<3>({"data_structure_grid_read", readMember<ValueGrid, getGrid>, 2, 1, "id, text"}),
    builtinRow<3, gridSort, "id, column, ascending flag">("data_structure_grid_sort", 1),
};

// Adding or removing a row stops the build until this number is changed with it.
static_assert(sizeof Rows / sizeof Rows[0] == 130, "the family has 130 rows");

// Registry index of row 0 when the family was last registered; checked by
// name before use, since a test may free and rebuild the registry.
int32_t gFirstIndex = -1;

// Finds a row by exact, case-sensitive name. The number is a position in Rows, not a registry
// index; registryIndexOf translates between the two.
int32_t rowOf(const char* name) {
    for (int32_t row = 0; row < int32_t(sizeof Rows / sizeof Rows[0]); ++row) {
        if (std::strcmp(Rows[row].name, name) == 0) return row;
    }
    return -1;
}

// The registry index of a row, or -1 when the family is not registered.
int32_t registryIndexOf(int32_t row) {
    // The bounds are checked before the entry is read, and the name is compared because a
    // remembered start may point at another built-in once the registry has been rebuilt.
    auto matches = [&](int32_t index) {
        return index >= 0 && index < builtinRegistry.count &&
               std::strcmp(builtinRegistry.entries[index].name, Rows[row].name) == 0;
    };
    // Rows are expected to lie in the registry in table order, so with a start of 40, row 3 is
    // tried at 43. When the name there differs, the full scan below takes over.
    if (gFirstIndex >= 0 && matches(gFirstIndex + row)) return gFirstIndex + row;
    for (int32_t index = 0; index < builtinRegistry.count; ++index) {
        if (matches(index)) {
            // Works back from the match to where row 0 should be: row 3 found at 57 gives 54, so a
            // later search for row 10 tries 64 at once.
            gFirstIndex = index - row;
            return index;
        }
    }
    return -1;
}

}  // namespace

// The grid accessors start checked, and the checking switch with them.
void registerDataStructureBuiltins() {
    // Has to be read before registerBuiltinTable runs, because registration makes the count grow.
    // If 200 entries exist already, row 0 is looked for at index 200.
    gFirstIndex = builtinRegistry.count;
    gridAccessChecking = true;
    registerBuiltinTable(Rows);
}

void callDataStructureBuiltin(const char* name, Value* result, int32_t argumentCount, Value* arguments) {
    // Cleared first, so the caller finds Undefined after an unknown name, a raised error or a
    // member that sets no result.
    result->clear();
    const int32_t row = rowOf(name);
    if (row < 0) return raiseContainerError("no data-structure built-in is named %s", name);
    const int32_t index = registryIndexOf(row);
    // With the family absent from the registry, the row's function is called directly, with null
    // for both script objects. The arguments can be passed as they are, since members take a
    // contiguous array.
    if (index < 0) return Rows[row].function(result, nullptr, nullptr, argumentCount, arguments);
    std::vector<Value*> pointers;
    // argumentCount must not be negative: the cast to size_t would turn -1 into an enormous
    // request.
    pointers.reserve(size_t(argumentCount));
    // The registry call takes an array of pointers where members take an array of values. The
    // pointers refer to the caller's own array, so that array must stay in place until the call
    // returns.
    for (int32_t i = 0; i < argumentCount; ++i) pointers.push_back(&arguments[i]);
    callBuiltinByIndex(nullptr, nullptr, result, argumentCount, index, pointers.data());
}

void listAddNestedMap(int32_t listId, int32_t mapId) {
    ValueList* list = getList(listId);
    if (!list) {
        raiseContainerError("adding a map to a list: data structure with index %d does not exist", int(listId));
        return;
    }
    // A double holds every int32_t exactly, so the id that markItem later gets by truncation is
    // the same number.
    Value item = Value::makeReal(mapId);
    // The stored item is marked, not the local one, and it is the last in the list because add
    // appends. If add fails the last item is some other value, or there is none, so marking must
    // be skipped.
    if (list->add(item)) markItem(list->items[list->length - 1], ContainerKind::Map);
}

void stackPushValues(int32_t stackId, int32_t count, const Value* values) {
    ValueStack* stack = getStack(stackId);
    // A count below 1 takes the same error path as a dead stack, matching what stackPush does when
    // no value is given.
    if (!stack || count < 1) {
        raiseContainerError("pushing onto a stack: data structure with index %d does not exist", int(stackId));
        return;
    }
    pushValues(*stack, count, values);
}

Value* stackPopInPlace(int32_t stackId) {
    ValueStack* stack = getStack(stackId);
    if (!stack) {
        raiseContainerError("popping a stack: data structure with index %d does not exist", int(stackId));
        return nullptr;
    }
    // Returns the popped element by pointer, without going through a result value. The caller must
    // test for null, which is also what a dead id gives after its error.
    return stack->pop();
}

/*
 * Creates function objects from script ids, calls script and native functions, builds their
 * arguments objects and carries out new and instanceof. The kind of a function follows from its
 * internal members: Code marks a script function, NativeCall a native one, and Code is tested
 * first. makeScriptFunction stores the locals of the running context in BoundSelf, and
 * runScriptFunction links the locals of each later call to them, which is how a closure reaches
 * outer variables. Slot 0 of a function holds the prototype that constructWithScript hands to new
 * objects and hasInstance looks for.
 */
#include "script_objects/function_object.h"

#include <algorithm>

#include "script_objects/accessor_record.h"
#include "script_objects/compiler_helpers.h"
#include "script_objects/error_types.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "vm/code_table.h"
#include "vm/exceptions.h"
#include "vm/garbage_collector.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/profile_sections.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

namespace {

constexpr const char* LengthName = "length";
// Members with these flags can be changed and deleted but do not show up in enumeration.
constexpr uint32_t HiddenAttributes = ValueFlags::Configurable | ValueFlags::Writable;  // 6
// A function id is the script's index plus this base: id 100003 stands for script 3.
constexpr int32_t ScriptFunctionIdBase = 100000;

// A null pointer does not count, which matters because makeScriptFunction stores a null NativeCall
// in script functions.
bool holdsPointer(const Value* v) { return v && v->is(ValueKind::Pointer) && v->ptr; }

// Null means the object is not a script function; callers then go on to look at NativeCall.
ScriptAsset* scriptOf(const ScriptObject* function) {
    const Value* code = internalMember(function, InternalMember::Code);
    return holdsPointer(code) ? static_cast<ScriptAsset*>(code->ptr) : nullptr;
}

// Null when the function was made while no context with locals was running, so it has no outer
// variables.
ScriptObject* boundSelfOf(const ScriptObject* function) {
    const Value* bound = internalMember(function, InternalMember::BoundSelf);
    return bound && bound->is(ValueKind::Object) ? bound->obj : nullptr;
}

// Runs a script function's code with a fresh locals object enclosed by the
// function's captured locals.
void runScriptFunction(ScriptObject* function, ScriptAsset* script, ScriptObject* thisObject, Value& out,
                       int32_t argumentCount, Value* arguments) {
    // A script's code is bound at its first call if that has not happened yet. If binding fails,
    // the call does nothing and out keeps its value.
    if (!script->codeEntry && !script->bindCode()) return;
    CodeEntry* entry = script->codeEntry;
    if (!entry) return;
    ScriptObject* locals = newLocalsObject(std::max(maximumLocalsCount, entry->localsCount));
    // This link leads from the call's own variables to those captured when the closure was made.
    locals->scopeLink = boundSelfOf(function);
    Value argumentsObject = Value::make(ValueKind::Undefined);
    makeArgumentsObject(argumentsObject, function, argumentCount, arguments, false);
    // The answer is kept for the whole call, so a profiler switched on or off meanwhile cannot
    // leave a section begun without an end. Both section hooks must be present for the same
    // reason.
    const bool profiled = interpreterHooks.profilerOn && interpreterHooks.profilerOn() &&
                          interpreterHooks.beginProfilerSection && interpreterHooks.endProfilerSection;
    if (profiled) interpreterHooks.beginProfilerSection(kProfileCodeRun, script->codeIndex);
    executeCode(entry, thisObject, thisObject, &out, locals, argumentCount, arguments,
                argumentsObject.is(ValueKind::Object) ? argumentsObject.obj : nullptr);
    if (profiled) interpreterHooks.endProfilerSection();
    // The locals stay for the collector: a closure made by the call may hold them.
}

bool describeFunction(ScriptObject* function, FunctionObjectTarget& out) {
    // Cleared first, so a false return does not leave an earlier description behind.
    out = FunctionObjectTarget{};
    if (!function) return false;
    if (ScriptAsset* script = scriptOf(function)) {
        out.kind = FunctionObjectTarget::Kind::Script;
        out.script = script;
        out.boundSelf = boundSelfOf(function);
        return true;
    }
    const Value* native = internalMember(function, InternalMember::NativeCall);
    if (holdsPointer(native)) {
        out.kind = FunctionObjectTarget::Kind::Native;
        out.native = reinterpret_cast<NativeFunctionEntry>(native->ptr);
        return true;
    }
    return false;
}

void makeArgumentsWithCallee(Value& out, ScriptObject* function, int32_t argumentCount, Value* arguments) {
    makeArgumentsObject(out, function, argumentCount, arguments, false);
}

void markObject(ScriptObject* object, uint8_t* marks, size_t length) {
    if (object) object->markReachable(marks, length);
}

// What the collector cannot find from the global object and the room: the
// standard prototypes, the current exception and the locals of running calls.
void markObjectModelRoots(uint8_t* marks, size_t length) {
    const StandardPrototypesRecord& p = StandardPrototypes;
    // markObject skips null, so this also works before every prototype has been built.
    for (ScriptObject* o : {p.object, p.function, p.array, p.string, p.boolean, p.number, p.date, p.regExp})
        markObject(o, marks, length);
    for (ScriptObject* o : p.errors) markObject(o, marks, length);
    markValue(ExceptionState.currentException, marks, length);
    markLiveEnumerators(marks, length);
    // Outer contexts are waiting for inner ones to finish, and their locals and frames are still
    // in use.
    for (VMContext* context = currentVMContext; context; context = context->outer) {
        markObject(context->locals, marks, length);
        const uint8_t* top = context->stackBlock + context->stackSize;
        // The walk goes from the innermost call outwards and ends at a frame without callerCode.
        const CallFrame* frame = context->framePointer;
        // Frames lie inside the block; a distance outside it ends the walk.
        while (frame && frame->callerCode) {
            markObject(frame->callerLocals, marks, length);
            markObject(frame->argumentsObject, marks, length);
            int64_t distance = frame->callerFrameDistance;
            if (distance <= 0 || distance > context->stackSize) break;
            // Distances are measured back from the end of the stack block: with a block of 1000
            // bytes, a distance of 200 puts the caller's frame at offset 800.
            frame = reinterpret_cast<const CallFrame*>(top - distance);
        }
    }
}

}  // namespace

CompletionStatus callFunctionObject(const Value& thisObject, Value& out, ScriptObject* function,
                                    int32_t argumentCount, Value* arguments) {
    // A null function is not an error here: nothing is called and out stays as it was.
    // callFunctionValue reports Failed for the same case.
    if (!function) return unwindingStatus();
    // Script calls that come through here nest on the native stack, so the space is checked before
    // going deeper. The script then gets a RangeError it can catch instead of a crash of the
    // process.
    if (nativeStackNearlyExhausted(NativeCallReserve)) {
        throwRangeError("too much recursion: the native stack is nearly exhausted");
        return CompletionStatus::Thrown;
    }
    // A this value that is not an object is replaced by the global object.
    ScriptObject* self = thisObject.is(ValueKind::Object) && thisObject.obj ? thisObject.obj : GlobalObject;
    if (ScriptAsset* script = scriptOf(function)) {
        runScriptFunction(function, script, self, out, argumentCount, arguments);
    } else if (const Value* native = internalMember(function, InternalMember::NativeCall); holdsPointer(native)) {
        reinterpret_cast<NativeCallEntry>(native->ptr)(&out, self, self, argumentCount, arguments);
    }
    // Neither kind of call returns a status, so whether it threw is read from the unwinding state
    // afterwards.
    return unwindingStatus();
}

CompletionStatus callFunctionValue(const Value& thisObject, Value& out, const Value& function, int32_t argumentCount,
                                   Value* arguments) {
    // Failed means that no exception has been raised; the caller decides what to throw.
    if (!function.is(ValueKind::Object) || !function.obj) return CompletionStatus::Failed;
    return callFunctionObject(thisObject, out, function.obj, argumentCount, arguments);
}

void makeArgumentsObject(Value& out, ScriptObject* function, int32_t argumentCount, Value* arguments,
                         bool omitCallee) {
    const int32_t n = std::max(argumentCount, 0);
    ScriptObject* object = makePlainObject();
    out = Value::makeObject(object);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    // Reads of own properties go through argumentsGetOwnProperty instead of the ordinary lookup,
    // because the elements live in a separate store and not among the named properties.
    setInternalPointer(object, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&argumentsGetOwnProperty));
    setInternalString(object, InternalMember::Class, ArgumentsClassText);
    Value length = Value::makeReal(double(n));
    length.flags = HiddenAttributes;
    defineOwnProperty(object, LengthName, length, false);

    int32_t declared = 0;
    if (function) {
        Value functionLength;
        findPropertyInChain(function, functionLength, LengthName);
        // The length may be any value, so only a real above 0 and below 65536 is accepted;
        // anything else counts as no declared parameters and cannot blow up the store.
        if (functionLength.is(ValueKind::Real) && functionLength.real > 0 && functionLength.real < 65536)
            declared = int32_t(functionLength.real);
        functionLength.release();
    }
    // The store has room for declared parameters that were not passed. A function of length 3
    // called with one argument gets three cells, two of them undefined, while the length property
    // says 1.
    const int32_t count = std::max(declared, n);
    ScriptObject* store = newScriptObject(uint32_t(count), ValueKind::Undefined, true);
    for (int32_t i = 0; i < count; ++i) store->slots[i].setRaw(ValueKind::Undefined);
    for (int32_t i = n - 1; i >= 0; --i) {
        Value& cell = store->slots[i];
        cell.release();
        // The elements are copies, so assigning to one does not change the caller's argument
        // array.
        if (arguments) copyValue(cell, arguments[i]);
        cell.flags = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;
    }
    // The store goes into slot 1, because slot 0 is the prototype's place; an object with fewer
    // than two slots goes without it.
    if (object->slotCount >= 2) object->variableSlot(1) = Value::makeObject(store);
    if (!omitCallee && function) {
        Value callee = Value::makeObject(function);
        callee.flags = HiddenAttributes;
        defineOwnPropertyViaHook(object, "callee", callee, false);
    }
}

ScriptObject* functionPrototypeSlot(const ScriptObject* function) {
    if (!function || function->slotCount < 1) return nullptr;
    const Value* cell = nullptr;
    // An object keeps its slots either in an array or in a map. Both are only read here, so asking
    // for a prototype does not create a cell.
    if (function->slots) {
        if (function->slotCapacity > 0) cell = &function->slots[0];
    } else if (function->variables) {
        cell = function->variables->find(0);
    }
    return cell && cell->is(ValueKind::Object) ? cell->obj : nullptr;
}

// Gives the function a fresh prototype object whose constructor leads back to it, so objects made
// with new can find their constructor. Function and prototype then refer to each other.
void attachPrototypeSlot(ScriptObject* function) {
    if (!function || function->slotCount < 1) return;
    ScriptObject* prototype = newScriptObject(uint32_t(instanceVariableCount), ValueKind::Unset, false);
    if (!prototype->namedProperties) prototype->namedProperties = new VariableMap();
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    Value constructor = Value::makeObject(function);
    constructor.flags = HiddenAttributes;
    defineOwnProperty(prototype, "constructor", constructor, false);
    Value& slot = function->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = HiddenAttributes;
}

void constructWithScript(Value* result, ScriptObject* function, ScriptObject*, int32_t argumentCount,
                         Value* arguments) {
    if (!result) return;
    result->release();
    ScriptObject* object = makePlainObject();
    *result = Value::makeObject(object);
    ScriptObject* prototype = functionPrototypeSlot(function);
    // When slot 0 holds no object this is null, and the new object has no prototype.
    setInternalObject(object, InternalMember::Prototype, prototype);
    // Only script functions run here. An exception thrown by one is not reported through the
    // result; it stays in the unwinding state for the caller to check.
    if (function && scriptOf(function)) {
        Value returned = Value::make(ValueKind::Undefined);
        (void)callFunctionObject(Value::makeObject(object), returned, function, argumentCount, arguments);
        // Kept deliberately: the new object is the result even when the function returns another object.
        returned.release();
    }
}

int32_t hasInstance(ScriptObject* function, const Value& value) {
    if (!value.is(ValueKind::Object) || !value.obj) return 0;
    ScriptObject* prototype = functionPrototypeSlot(function);
    // 2 tells the caller that the function has no prototype object, which is different from a
    // plain no. A value that is not an object has already given 0.
    if (!prototype) return 2;
    // A bound on the walk keeps a cyclic chain from hanging the game.
    int32_t steps = 0;
    // The walk starts at the value's prototype, not at the value, so a function's own prototype
    // object is not an instance of that function.
    for (ScriptObject* o = prototypeOf(value.obj); o && steps < 1000000; o = prototypeOf(o), ++steps) {
        if (o == prototype) return 1;
    }
    return 0;
}

void makeScriptFunction(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (!result || argumentCount < 1 || !arguments) return;
    const Value& id = arguments[0];
    double number = id.is(ValueKind::Int32) ? double(id.i32) : id.is(ValueKind::Int64) ? double(id.i64) : id.real;
    if (!(id.is(ValueKind::Real) || id.is(ValueKind::Int32) || id.is(ValueKind::Int64))) return;
    // The test is negated so that NaN is turned away as well. The upper bound works out to
    // 2147483647, which keeps the conversion to int32_t below in range; a fraction is cut off
    // there, so 100003.7 also means script 3.
    if (!(number >= ScriptFunctionIdBase && number < ScriptFunctionIdBase + 2147483647.0 - ScriptFunctionIdBase))
        return;
    ScriptAsset* script = getScript(int32_t(number) - ScriptFunctionIdBase);
    if (!script) return;
    // Bound now because the length property below needs the argument count. If it fails, the
    // length is 0 and runScriptFunction tries again at the call.
    if (!script->codeEntry) script->bindCode();

    result->release();
    ScriptObject* function = makePlainObject();
    *result = Value::makeObject(function);
    setInternalObject(function, InternalMember::Prototype, StandardPrototypes.function);
    setInternalString(function, InternalMember::Class, FunctionClassText);
    setInternalReal(function, InternalMember::Extensible, 1.0);
    setInternalPointer(function, InternalMember::NativeCall, nullptr);
    setInternalPointer(function, InternalMember::HasInstance, reinterpret_cast<void*>(&hasInstance));
    ScriptObject* captured = nullptr;
    // The closure keeps the locals object itself, not a copy, so it sees later changes to those
    // variables.
    if (currentVMContext && currentVMContext->locals) {
        captured = currentVMContext->locals;
        ++currentVMContext->localsKept;  // the context's end must not free what the closure reads
    }
    setInternalObject(function, InternalMember::BoundSelf, captured);
    setInternalObject(function, InternalMember::Scope, nullptr);
    setInternalPointer(function, InternalMember::FormalParameters, script->codeEntry);
    setInternalPointer(function, InternalMember::Code, script);
    Value length = Value::makeReal(script->codeEntry ? double(script->codeEntry->argumentCount) : 0.0);
    defineOwnProperty(function, LengthName, length, false);
    setInternalPointer(function, InternalMember::Construct, reinterpret_cast<void*>(&constructWithScript));
    // Every script function gets a prototype of its own, so any of them can be used with new.
    attachPrototypeSlot(function);
}

void installFunctionObjectHooks() {
    interpreterObjectHooks.describeFunction = describeFunction;
    interpreterObjectHooks.makeArgumentsObject = makeArgumentsWithCallee;
    objectModelHooks.callFunctionObject = callFunctionObject;
    objectModelHooks.constructBooleanObject = constructBooleanObject;
    // Through this hook the collector learns of objects that only running calls, enumerators or
    // the prototype table refer to.
    markObjectModelRootsHook = markObjectModelRoots;
}

namespace {

// The value is a local copy, so setting its flags does not affect the caller. It is not released
// here, which suits the objects and reals passed in below.
void defineHidden(ScriptObject* object, const char* name, Value value, uint32_t flags) {
    value.flags = flags;
    defineOwnProperty(object, name, value, false);
}

ScriptObject* methodObject(NativeCallEntry entry, int32_t length) { return newNativeFunction(entry, length, false); }

}  // namespace

void buildFunctionConstructor() {
    ScriptObject* prototype = makePlainObject();
    // makeScriptFunction hands this object to each closure as its prototype, so it must be in
    // place before the first one is made.
    StandardPrototypes.function = prototype;
    setInternalString(prototype, InternalMember::Class, FunctionClassText);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    defineHidden(prototype, "toString", Value::makeObject(methodObject(functionPrototypeToString, 0)), 6);
    defineHidden(prototype, "apply", Value::makeObject(methodObject(functionPrototypeApply, 1)), 6);
    defineHidden(prototype, "call", Value::makeObject(methodObject(functionPrototypeCall, 1)), 6);
    // bind can be looked up like the others, but calling it throws a ReferenceError.
    defineHidden(prototype, "bind", Value::makeObject(methodObject(unimplementedStandardFunction, 0)), 6);
    // The prototype is itself callable, as a function prototype has to be in the language.
    setInternalPointer(prototype, InternalMember::NativeCall, reinterpret_cast<void*>(&returnUndefined));
    defineHidden(prototype, LengthName, Value::makeReal(0), 0);

    ScriptObject* constructor = makePlainObject();
    setInternalObject(constructor, InternalMember::Prototype, prototype);
    setInternalString(constructor, InternalMember::Class, FunctionClassText);
    setInternalReal(constructor, InternalMember::Extensible, 1.0);
    setInternalPointer(constructor, InternalMember::NativeCall, reinterpret_cast<void*>(&doNothing));
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&doNothing));
    setInternalPointer(constructor, InternalMember::HasInstance, reinterpret_cast<void*>(&hasInstance));
    defineHidden(constructor, LengthName, Value::makeReal(0), 0);

    defineHidden(prototype, "constructor", Value::makeObject(constructor), 0);
    // Slot 0 links the constructor to the shared prototype, which is what makes instanceof
    // Function work for script functions.
    Value& slot = constructor->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = HiddenAttributes;
    // Without a global object the constructor can still be reached through the prototype's
    // constructor member.
    if (GlobalObject) defineHidden(GlobalObject, "Function", Value::makeObject(constructor), 0);
}

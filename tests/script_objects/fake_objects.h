#pragma once
// A tiny stand-in for the object machinery behind the conversion hooks:
// objects with named properties and native function objects, enough to
// drive toPrimitive through valueOf and toString.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/quiet_errors.h"
#include "vm/conversions.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value.h"

namespace fake_objects {

struct FakeObject : ScriptObject {
    std::string classText = "Object";
    std::map<std::string, Value> properties;
    // Set for function objects: writes the result, or returns Thrown.
    std::function<CompletionStatus(Value& out)> call;
    ~FakeObject() override {
        for (auto& [name, value] : properties) value.release();
    }
};

struct World {
    std::vector<std::unique_ptr<FakeObject>> objects;
    std::vector<std::string> callLog;
};
inline World* world = nullptr;

inline FakeObject* fake(ScriptObject* object) { return dynamic_cast<FakeObject*>(object); }

// A wrapper object made by one of the fake constructors.
inline void makeWrapper(const char* classText, Value* result, Value* arguments) {
    auto object = std::make_unique<FakeObject>();
    object->classText = classText;
    copyValue(object->properties["primitive"], arguments[0]);
    result->release();
    *result = Value::makeObject(object.get());
    world->objects.push_back(std::move(object));
}

inline void installHooks() {
    objectModelHooks.getProperty = [](ScriptObject* object, const char* name, Value& out) {
        out = Value::make(ValueKind::Undefined);
        if (FakeObject* f = fake(object)) {
            auto it = f->properties.find(name);
            if (it != f->properties.end()) copyValue(out, it->second);
        }
        return CompletionStatus::Normal;
    };
    objectModelHooks.isCallableObject = [](ScriptObject* object) {
        FakeObject* f = fake(object);
        return f && f->call != nullptr;
    };
    objectModelHooks.callFunctionObject = [](const Value&, Value& out, ScriptObject* function, int32_t, Value*) {
        return fake(function)->call(out);
    };
    objectModelHooks.objectClassText = [](ScriptObject* object) {
        FakeObject* f = fake(object);
        return f ? f->classText.c_str() : static_cast<const char*>(nullptr);
    };
    objectModelHooks.constructNumberObject = [](Value* r, ScriptObject*, ScriptObject*, int32_t, Value* a) {
        makeWrapper("Number", r, a);
    };
    objectModelHooks.constructStringObject = [](Value* r, ScriptObject*, ScriptObject*, int32_t, Value* a) {
        makeWrapper("String", r, a);
    };
    objectModelHooks.constructBooleanObject = [](Value* r, ScriptObject*, ScriptObject*, int32_t, Value* a) {
        makeWrapper("Boolean", r, a);
    };
}

// Installs the fake machinery for one test and takes everything down after it.
struct FakeObjectModel {
    World state;
    FakeObjectModel() {
        world = &state;
        installHooks();
        clearException();
    }
    ~FakeObjectModel() {
        objectModelHooks = ObjectModelHooks{};
        clearException();
        world = nullptr;
    }

    FakeObject* object(const char* classText = "Object") {
        state.objects.push_back(std::make_unique<FakeObject>());
        state.objects.back()->classText = classText;
        return state.objects.back().get();
    }
    // A function object whose call logs its name and gives a copy of result.
    FakeObject* function(const std::string& name, const Value& result) {
        FakeObject* f = object("Function");
        Value kept;
        copyValue(kept, result);
        f->properties["__result"] = kept;
        f->call = [this, f, name](Value& out) {
            state.callLog.push_back(name);
            copyValue(out, f->properties["__result"]);
            return CompletionStatus::Normal;
        };
        return f;
    }
    // A function object that throws the text "boom".
    FakeObject* throwing(const std::string& name) {
        FakeObject* f = object("Function");
        f->call = [this, name](Value&) {
            state.callLog.push_back(name);
            ExceptionState.currentException.clear();
            ExceptionState.currentException.initString("boom");
            ExceptionState.exceptionPending = true;
            return CompletionStatus::Thrown;
        };
        return f;
    }
    // An object whose valueOf and toString members are the given values.
    FakeObject* withMethods(const Value& valueOf, const Value& toString, const char* classText = "Object") {
        FakeObject* o = object(classText);
        if (!valueOf.is(ValueKind::Unset)) copyValue(o->properties["valueOf"], valueOf);
        if (!toString.is(ValueKind::Unset)) copyValue(o->properties["toString"], toString);
        return o;
    }
    Value fn(const std::string& name, const Value& result) { return Value::makeObject(function(name, result)); }
};

inline Value text(const char* t) {
    Value v;
    v.flags = 0;
    v.initString(t);
    return v;
}

inline std::string exceptionText() {
    const char* t = ExceptionState.currentException.stringText();
    return ExceptionState.exceptionPending && t ? t : "";
}

}  // namespace fake_objects

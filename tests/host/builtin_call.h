#pragma once
// Calls of registered built-ins by name from host tests: the registry filled
// by the runtime's own start-up list, arguments as values that the call
// releases, results read as a real or a text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "host/startup.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"

namespace builtin_call {

inline Value num(double d) { return Value::makeReal(d); }

inline Value str(const std::string& text) {
    Value v;
    v.setRaw(ValueKind::Undefined);
    v.initString(text.c_str());
    return v;
}

inline int32_t indexOf(const std::string& name) {
    for (int32_t k = 0; k < builtinRegistry.count; ++k)
        if (name == builtinRegistry.entries[k].name) return k;
    return -1;
}

// Fills the registry as the runtime does, without the progress lines.
inline void registerQuietly() {
    freeBuiltinRegistry();
    bool echoOff = consoleEchoOff;
    consoleEchoOff = true;
    registerAllBuiltins();
    consoleEchoOff = echoOff;
}

// The result of a call (Undefined before the built-in writes it); the caller releases it.
inline Value call(const std::string& name, std::vector<Value> arguments = {}) {
    Value result;
    result.setRaw(ValueKind::Undefined);
    int32_t index = indexOf(name);
    EXPECT_GE(index, 0) << name << " is not registered";
    if (index >= 0) {
        std::vector<Value*> pointers;
        for (Value& v : arguments) pointers.push_back(&v);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
    }
    for (Value& v : arguments) v.release();
    return result;
}

// A call whose result is not looked at.
inline void run(const std::string& name, std::vector<Value> arguments = {}) {
    Value r = call(name, std::move(arguments));
    r.release();
}

inline double real(const std::string& name, std::vector<Value> arguments = {}) {
    Value r = call(name, std::move(arguments));
    EXPECT_TRUE(r.is(ValueKind::Real)) << name << " gave kind " << unsigned(r.kind());
    double d = r.is(ValueKind::Real) ? r.real : std::nan("");
    r.release();
    return d;
}

inline std::string text(const std::string& name, std::vector<Value> arguments = {}) {
    Value r = call(name, std::move(arguments));
    EXPECT_TRUE(r.is(ValueKind::String)) << name << " gave kind " << unsigned(r.kind());
    std::string t = r.is(ValueKind::String) && r.stringText() ? r.stringText() : "";
    r.release();
    return t;
}

}  // namespace builtin_call

#pragma once
// Test helpers for the core built-ins: a registry holding only the core
// family, calls by name through the registry, and the typed tokens of the
// reference lines and of builtin_call_table.h (r:<real>, l:<64-bit integer>,
// i:<32-bit integer>, s:<UTF-8 hex>, t:<text>, u undefined, b:<0|1> boolean,
// p:<address> pointer, a:<n> array).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "error_capture.h"
#include "host/startup.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/core_builtins.h"

inline int32_t builtinIndexOf(const std::string& name) {
    for (int32_t k = 0; k < builtinRegistry.count; ++k) {
        if (name == builtinRegistry.entries[k].name) return k;
    }
    return -1;
}

// Owns a row of argument values and releases them.
struct ArgumentRow {
    std::vector<Value> values;
    ArgumentRow() = default;
    ArgumentRow(const ArgumentRow&) = delete;
    ArgumentRow& operator=(const ArgumentRow&) = delete;
    ~ArgumentRow() {
        for (Value& v : values) v.release();
    }
    void add(const Value& v) { values.push_back(v); }
    void addString(const std::string& text) {
        Value v;
        v.setRaw(ValueKind::Undefined);
        v.initString(text.c_str());
        values.push_back(v);
    }
};

// One argument of a call written in a test: a value (copied, references
// taken) or a text (a new String). The row that adopts it releases it.
struct Arg {
    Value v;
    Arg(const Value& value) { copyValue(v, value); }  // NOLINT: implicit on purpose
    Arg(const char* text) {                           // NOLINT
        v.setRaw(ValueKind::Undefined);
        v.initString(text);
    }
};

// Calls a built-in by name through callBuiltinByIndex; the caller releases the result.
inline Value callByName(const std::string& name, ArgumentRow& row) {
    Value result;
    result.setRaw(ValueKind::Undefined);
    int32_t index = builtinIndexOf(name);
    EXPECT_GE(index, 0) << name << " is not registered";
    if (index < 0) return result;
    std::vector<Value*> pointers;
    for (Value& v : row.values) pointers.push_back(&v);
    callBuiltinByIndex(nullptr, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
    return result;
}

// Calls a row's own function as the interpreter does: the row current, the
// result preset to Real 0, the error flags cleared first. False, with the
// result untouched, when no row has the name; the caller releases the result.
inline bool callRowPresetToZero(const std::string& name, ArgumentRow& row, Value& result) {
    errorSeenFlag = 0;
    ScriptErrorState.pending = 0;
    const int32_t index = builtinIndexOf(name);
    EXPECT_GE(index, 0) << name;
    if (index < 0) return false;
    result = Value::makeReal(0);
    BuiltinRegistry::currentEntry = &builtinRegistry.entries[index];
    builtinRegistry.entries[index].function(&result, nullptr, nullptr, int32_t(row.values.size()), row.values.data());
    return true;
}

// A row's own function with exactly these arguments, the result preset to Real
// 0: the real it leaves, -999 for a missing row or a result of another kind.
inline double callRowReal(const std::string& name, const std::vector<Arg>& args) {
    ArgumentRow row;
    for (const Arg& a : args) row.add(a.v);
    Value result;
    if (!callRowPresetToZero(name, row, result)) return -999;
    const double d = result.is(ValueKind::Real) ? result.real : -999;
    result.release();
    return d;
}
// The same for a call that must raise no error.
inline double callRowRealWithoutError(const std::string& name, const std::vector<Arg>& args) {
    ErrorCapture capture(true);
    const double d = callRowReal(name, args);
    EXPECT_EQ(ErrorCapture::lastReport(), "") << name;
    return d;
}

inline std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) out.push_back(char(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
    return out;
}

// Adds one typed token to a row; false for a token it does not know.
inline bool addToken(ArgumentRow& row, const std::string& token) {
    if (token == "u") {
        row.add(Value::make(ValueKind::Undefined));
    } else if (token.rfind("r:", 0) == 0) {
        row.add(Value::makeReal(std::strtod(token.c_str() + 2, nullptr)));
    } else if (token.rfind("l:", 0) == 0) {
        row.add(Value::makeInt64(std::strtoll(token.c_str() + 2, nullptr, 10)));
    } else if (token.rfind("i:", 0) == 0) {
        row.add(Value::makeInt32(int32_t(std::strtol(token.c_str() + 2, nullptr, 10))));
    } else if (token.rfind("b:", 0) == 0) {
        row.add(Value::makeBool(token[2] == '1'));
    } else if (token.rfind("s:", 0) == 0) {
        row.addString(hexToBytes(token.substr(2)));
    } else if (token.rfind("t:", 0) == 0) {
        row.addString(token.substr(2));
    } else if (token.rfind("p:", 0) == 0) {
        row.add(Value::makePointer(reinterpret_cast<void*>(std::strtoull(token.c_str() + 2, nullptr, 0))));
    } else if (token.rfind("a:", 0) == 0) {
        Value array;
        array.setRaw(ValueKind::Undefined);
        long n = std::strtol(token.c_str() + 2, nullptr, 10);
        for (long k = 0; k < n; ++k) {
            Value e = Value::makeReal(double(k));
            writeValueCell(array, e, int32_t(k));
        }
        row.add(array);
    } else {
        return false;
    }
    return true;
}

inline std::string describe(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Real: {
            char text[64];
            std::snprintf(text, sizeof text, "real %.17g", v.real);
            return text;
        }
        case ValueKind::String: return "string \"" + std::string(v.stringText() ? v.stringText() : "") + "\"";
        default: return "kind " + std::to_string(unsigned(v.kind()));
    }
}

// Whether a result equals an expected token (reals by value, NaN equal to NaN).
inline bool resultMatches(const Value& result, const std::string& expected) {
    if (expected.rfind("r:", 0) == 0) {
        if (!result.is(ValueKind::Real)) return false;
        double e = std::strtod(expected.c_str() + 2, nullptr);
        return (std::isnan(e) && std::isnan(result.real)) || e == result.real;
    }
    if (expected.rfind("s:", 0) == 0) {
        const char* text = result.stringText();
        return result.is(ValueKind::String) && text && hexToBytes(expected.substr(2)) == text;
    }
    return false;
}

// The registry as the runtime fills it, so positions are FunctionIds.
class CoreBuiltins : public testing::Test {
protected:
    void SetUp() override {
        freeBuiltinRegistry();
        bool echoOff = consoleEchoOff;
        consoleEchoOff = true;  // the progress lines would drown the test output
        registerAllBuiltins();
        consoleEchoOff = echoOff;
    }
    void TearDown() override { freeBuiltinRegistry(); }

    Value call(const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        return callByName(name, row);
    }
    double callReal(const std::string& name, std::initializer_list<Arg> arguments) {
        Value r = call(name, arguments);
        EXPECT_TRUE(r.is(ValueKind::Real)) << name << " gave " << describe(r);
        double d = r.is(ValueKind::Real) ? r.real : std::nan("");
        r.release();
        return d;
    }
    std::string callText(const std::string& name, ArgumentRow& row) {
        Value r = callByName(name, row);
        EXPECT_TRUE(r.is(ValueKind::String)) << name << " gave " << describe(r);
        std::string text = r.stringText() ? r.stringText() : "";
        r.release();
        return text;
    }

    ErrorCapture errors{true};
};

inline Value R(double d) { return Value::makeReal(d); }

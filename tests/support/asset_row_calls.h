#pragma once
// Calls of asset built-ins by name, as the interpreter makes them (result
// preset to the real 0), with the runtime errors they report counted and kept.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/vm/core_call.h"
#include "vm/runtime_error.h"

struct AssetRowCalls {
    // Every runtime error the rows report, oldest first.
    static std::vector<std::string>& reports() {
        static std::vector<std::string> texts;
        return texts;
    }
    // Reports go to the list instead of a dialog; install after ErrorCapture.
    static void catchReports() {
        reports().clear();
        runtimeErrorHooks.debuggerTakesError = [](const char* text) {
            reports().emplace_back(text ? text : "");
            return true;
        };
    }
    static bool reported(const std::string& part) {
        for (const std::string& r : reports())
            if (r.find(part) != std::string::npos) return true;
        return false;
    }

    // The result of the row; the caller releases it.
    static Value call(const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        Value result = Value::makeReal(0);
        EXPECT_TRUE(callRowPresetToZero(name, row, result)) << name;
        return result;
    }
    // The result as a real (-999 for another kind).
    static double real(const std::string& name, std::initializer_list<Arg> arguments) {
        Value v = call(name, arguments);
        const double d = v.is(ValueKind::Real) ? v.real : -999;
        v.release();
        return d;
    }
    // The result as a text ("<not a text>" for another kind).
    static std::string text(const std::string& name, std::initializer_list<Arg> arguments) {
        Value v = call(name, arguments);
        std::string t = v.is(ValueKind::String) && v.str ? v.str->text : "<not a text>";
        v.release();
        return t;
    }
    static Value n(double d) { return Value::makeReal(d); }
};

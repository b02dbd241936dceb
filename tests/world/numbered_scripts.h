#pragma once
// Tests whose cases are scripts named s1, s2, …: runs script n with self and
// other (self when other is null) after clearing the error state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/instances/instance.h"

// The result as it came back; the caller releases it.
inline Value callNumberedScript(int32_t n, Instance* self, Instance* other) {
    resetRuntimeErrorState();
    const std::string name = "s" + std::to_string(n);
    const int32_t index = findScriptByName(name.c_str());
    EXPECT_GE(index, 0) << name;
    Value result = Value::makeReal(0);
    EXPECT_TRUE(callScript(index, self, other ? other : self, 0, &result, nullptr)) << name;
    return result;
}

// A result that must be a Real; NaN after the failure when it is not.
inline double realOfResult(int32_t n, Value v) {
    EXPECT_TRUE(v.is(ValueKind::Real)) << "s" << n << " gave kind " << unsigned(v.kind());
    const double d = v.is(ValueKind::Real) ? v.real : std::nan("");
    v.release();
    return d;
}

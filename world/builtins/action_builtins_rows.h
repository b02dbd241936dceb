#pragma once
// Shared by the action family's sources: the call record (self and other read
// as instances), the relative rule and each source's slice of the table.
#include <cstddef>

#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "world/builtins/instance_builtins_rows.h"

namespace action_builtins {

using Call = BasicCall<Instance>;

// The value an R argument stands for: with the flag set, the current value
// plus the argument, summed in double and rounded to single.
inline float relative(float current, float argument) {
    return isActionRelative() ? float(double(current) + double(argument)) : argument;
}
inline double relativeDouble(double current, double argument) {
    return isActionRelative() ? current + argument : argument;
}

// The slices in position order: 1 to 32, 33 to 70, 71 to 96.
constexpr size_t kMotionRowCount = 32;
constexpr size_t kInstanceRowCount = 38;
constexpr size_t kConditionRowCount = 26;
extern const BuiltinTableRow kMotionRows[kMotionRowCount];
extern const BuiltinTableRow kInstanceRows[kInstanceRowCount];
extern const BuiltinTableRow kConditionRows[kConditionRowCount];

}  // namespace action_builtins

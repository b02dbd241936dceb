#pragma once
// Shared by the action family's sources: the call record (self and other read
// as instances), the relative rule and each source's slice of the table.
#include <cstddef>
#include <cstdint>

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

// The slices in position order: 1 to 32, 33 to 70, 71 to 96, 97 to 136.
constexpr size_t kMotionRowCount = 32;
constexpr size_t kInstanceRowCount = 38;
constexpr size_t kConditionRowCount = 26;
constexpr size_t kMediaRowCount = 40;
extern const BuiltinTableRow kMotionRows[kMotionRowCount];
extern const BuiltinTableRow kInstanceRows[kInstanceRowCount];
extern const BuiltinTableRow kConditionRows[kConditionRowCount];
extern const BuiltinTableRow kMediaRows[kMediaRowCount];

// The sound and replace rows of the second slice, kept with the media slice.
void playSound(Call& c);
void stopSound(Call& c);
void soundPlaying(Call& c);
void replaceSprite(Call& c);
void replaceSound(Call& c);
// The checks before a replacement from a file: false, with a non-fatal error,
// when the resource does not exist or the file is in neither the save area
// nor the bundle.
bool replacementReady(const char* noun, int32_t id, bool exists, const char* file);

}  // namespace action_builtins

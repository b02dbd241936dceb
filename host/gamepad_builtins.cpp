/*
 * Gives scripts their gamepad functions: a table maps each script name to a handler that checks
 * its arguments, finds a device and reads or changes it. Handlers that take a device share one
 * pattern: a default result is written first, then the index is checked, so a bad index yields
 * that default instead of an error. The state lives in the device objects; nothing is cached
 * between calls. Registration adds the table and loads XInput.
 */
#include "host/gamepad_builtins.h"

#include <cmath>
#include <cstdint>

#include "base/debug_output.h"
#include "host/gamepads.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

namespace {

using Args = Value*;

constexpr const char* kThresholdMessage = "gamepad: the button threshold must lie between 0 and 1";
constexpr const char* kDeadZoneMessage = "gamepad: the axis dead zone must lie between 0 and 1";

// The device argument 0 names, or null for a bad index (the result stays as preset).
GamepadDevice* deviceArg(Args args) {
    int32_t index = getArgInt32(args, 0);
    // Accepts 0 up to the slot count less one: with 4 slots, 3 passes while 4 and -1 give null.
    // Passing says nothing about a connected pad, which the online handler asks of the device
    // itself.
    if (index < 0 || index >= gamepadCount()) return nullptr;
    return gamepad(index);
}

// Buttons, axes, vibration and light say once that gamepads are unsupported, then carry on.
void noteSupport() {
    if (!gamepadsSupported()) warnGamepadsUnsupported();
}

void available(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, gamepadsSupported() ? 1 : 0);
}

void slots(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) { setRealResult(result, gamepadCount()); }

// The common start of a row with a device argument: result 0, then the device.
GamepadDevice* begin(Value* result, int32_t argc, Args args, int32_t needed, bool warns) {
    // With too few arguments it returns before the 0 is written, so the result is then left to
    // haveArguments. Callers must stop on null, whichever check produced it.
    if (!haveArguments(result, argc, needed)) return nullptr;
    setRealResult(result, 0);
    if (warns) noteSupport();
    return deviceArg(args);
}

void online(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (GamepadDevice* d = begin(result, argc, args, 1, false)) setRealResult(result, d->connected() ? 1 : 0);
}

void label(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // The default here is an empty string rather than 0, which is why this handler does the steps
    // of begin itself.
    result->setString("");
    if (GamepadDevice* d = deviceArg(args)) result->setString(d->description());
}

// The field is a template argument, so one body serves both settings. They are held as float and
// returned as double: a stored 0.1 reads back as about 0.1000000015.
template <float GamepadDevice::*Field>
void readLevel(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (GamepadDevice* d = begin(result, argc, args, 1, false)) setRealResult(result, double(d->*Field));
}

// A value below 0 or above 1 is refused with a non-fatal error; NaN passes,
// stored as 0 so that no axis is compared against it.
template <float GamepadDevice::*Field, const char* const* Message>
void writeLevel(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    GamepadDevice* d = begin(result, argc, args, 2, false);
    if (!d) return;
    float value = getArgFloat(args, 1);
    // Must come before the range test: both comparisons are false for NaN, so it would otherwise
    // be stored unchanged.
    if (std::isnan(value)) value = 0.0f;
    // The limits themselves are accepted. A refused value, such as 1.5, leaves the old setting in
    // place, and the result is 0 either way.
    if (value < 0.0f || value > 1.0f) {
        (void)showError(*Message, false);
        return;
    }
    d->*Field = value;
}
// A string literal can't be a template argument, so writeLevel takes the address of a named
// pointer and reads the text through it.
const char* const kThresholdMessageRef = kThresholdMessage;
const char* const kDeadZoneMessageRef = kDeadZoneMessage;

void buttonsTotal(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (GamepadDevice* d = begin(result, argc, args, 1, false)) setRealResult(result, d->buttonCount());
}

void axesTotal(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (GamepadDevice* d = begin(result, argc, args, 1, false)) setRealResult(result, d->axisCount());
}

enum class ButtonRead { Held, WentDown, WentUp, Level };

template <ButtonRead Read>
void button(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    GamepadDevice* d = begin(result, argc, args, 2, true);
    if (!d) return;
    // The script's code is translated for this particular device, so it needs the index that begin
    // has already checked.
    int32_t code = gamepadButtonIndex(getArgInt32(args, 0), getArgInt32(args, 1));
    switch (Read) {
        case ButtonRead::Held: setRealResult(result, d->isButtonDown(code) ? 1 : 0); break;
        case ButtonRead::WentDown: setRealResult(result, d->isButtonPressed(code) ? 1 : 0); break;
        case ButtonRead::WentUp: setRealResult(result, d->isButtonReleased(code) ? 1 : 0); break;
        case ButtonRead::Level: setRealResult(result, double(d->buttonValue(code))); break;
    }
}

void axisReading(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    GamepadDevice* d = begin(result, argc, args, 2, true);
    if (!d) return;
    int32_t code = gamepadAxisIndex(getArgInt32(args, 0), getArgInt32(args, 1));
    setRealResult(result, double(d->axisValue(code)));
}

void motorsWrite(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // The result stays 0 whether or not a device was found, so scripts can't tell from it.
    GamepadDevice* d = begin(result, argc, args, 3, true);
    if (!d) return;
    float left = getArgFloat(args, 1);
    float right = getArgFloat(args, 2);
    d->setVibration(left, right);
}

// Scripts give blue, green, red from the top byte down; the device takes them
// the other way round with the top byte set.
void lightWrite(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    GamepadDevice* d = begin(result, argc, args, 2, true);
    if (!d) return;
    uint32_t c = uint32_t(getArgInt32(args, 1));
    // Swaps the lowest and third bytes, keeps the second and replaces the top byte with 1:
    // 0x00FF8040 becomes 0x014080FF.
    uint32_t colour = 0x01000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
    debugOutputStream.print("gamepad %d: light colour 0x%08X\n", int(d->tableIndex), unsigned(colour));
    d->setLight(int32_t(colour));
}

// The first number in a row is its argument count and must agree with the count its handler
// demands.
const BuiltinTableRow kGamepadRows[] = {
    {"gamepad_available", available, 0, 1},
    {"gamepad_slots", slots, 0, 1},
    {"gamepad_online", online, 1, 1, "device"},
    {"gamepad_label", label, 1, 1, "device"},
    {"gamepad_threshold_read", readLevel<&GamepadDevice::buttonThreshold>, 1, 1, "device"},
    {"gamepad_threshold_write", writeLevel<&GamepadDevice::buttonThreshold, &kThresholdMessageRef>, 2, 1, "device, threshold"},
    {"gamepad_deadzone_read", readLevel<&GamepadDevice::axisDeadZone>, 1, 1, "device"},
    {"gamepad_deadzone_write", writeLevel<&GamepadDevice::axisDeadZone, &kDeadZoneMessageRef>, 2, 1, "device, dead zone"},
    {"gamepad_buttons_total", buttonsTotal, 1, 1, "device"},
    {"gamepad_button_held", button<ButtonRead::Held>, 2, 1, "device, code"},
    {"gamepad_button_went_down", button<ButtonRead::WentDown>, 2, 1, "device, code"},
    {"gamepad_button_went_up", button<ButtonRead::WentUp>, 2, 1, "device, code"},
    {"gamepad_button_level", button<ButtonRead::Level>, 2, 1, "device, code"},
    {"gamepad_axes_total", axesTotal, 1, 1, "device"},
    {"gamepad_axis_reading", axisReading, 2, 1, "device, code"},
    {"gamepad_motors_write", motorsWrite, 3, 1, "device, level 1, level 2"},
    {"gamepad_light_write", lightWrite, 2, 1, "device, colour"},
    {"gamepad_light_write_alias", lightWrite, 2, 1, "device, colour"},
};

}  // namespace

void registerGamepadBuiltins() {
    registerBuiltinTable(kGamepadRows);
    loadXInput();
}

// The gamepad family end to end over an SDL virtual controller: registration,
// the index test, descriptions, dead zone and threshold with their range
// tests, buttons and axes through the abstract codes, vibration and the light.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "builtin_call.h"
#include "data/game_data.h"
#include "host/gamepads.h"
#include "io/async_operations.h"
#include "io/container_tables.h"
#include "platform/error_dialog.h"
#include "vm/runtime_error.h"

namespace {

using namespace builtin_call;

// What the log stream said while a test ran.
std::string logged;
// Appends, so text written in several pieces can still be searched as one. A test must clear
// `logged` before the step it wants to check on its own.
void captureLog(const char* text) { logged += text; }

// A controller that exists as long as this object does. Each test that uses one makes it before
// initDirectInput, so the pad is already attached when the devices are looked up.
struct VirtualPad {
    SDL_Joystick* joystick = nullptr;
    // SDL's instance id, which stays with the device while it is attached. The device index can
    // shift when others come or go, so it is not kept.
    int32_t id = -1;
    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
        // Axis and button counts come from SDL's controller enums, so each enum value can serve
        // directly as the joystick's axis or button number in the helpers below.
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual pad";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        id = int32_t(SDL_JoystickInstanceID(joystick));
    }
    // Closes the handle first, then looks up the present device index by id, because detaching
    // takes an index and the one from the constructor may be out of date.
    ~VirtualPad() {
        SDL_JoystickClose(joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    // SDL holds the new value back until its next joystick update, so a test sees it only after
    // step().
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }
    // Takes -1 to 1. For example, 0.5 gives 16383.5, which lround makes 16384, so readings of it
    // are compared with a small tolerance. Values beyond that range would not fit a Sint16.
    void axis(SDL_GameControllerAxis a, double v) {
        SDL_JoystickSetVirtualAxis(joystick, a, Sint16(std::lround(v * 32767)));
    }
};

// SDL has to take in the virtual inputs before pollGamepads reads them. Each call is one poll,
// which is what "went down" and "went up" are measured against.
void step() {
    SDL_GameControllerUpdate();
    pollGamepads();
}

class GamepadBuiltins : public testing::Test {
protected:
    // Log capture starts after the registration, so `logged` holds only what the test itself
    // causes. The switches and feature bits are set before it.
    void SetUp() override {
        commandLineSwitches = CommandLineSwitches{};
        gameData.general.featureBits = ~0ull;
        registerQuietly();
        ASSERT_TRUE(gamepadsSupported());
        logged.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLog;
        // Dialogs are answered from a queue and recorded instead of being shown, so a refused
        // argument cannot stop the run. Answers and showings left from earlier are dropped.
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        platform::clearErrorDialogAnswers();
        platform::takeErrorDialogShowings();
        resetRuntimeErrorState();
    }
    // Puts back the system dialogs and removes the log hook, so tests of other families in the
    // same process do not write into `logged` or find scripted answers.
    void TearDown() override {
        freeBuiltinRegistry();
        shutdownGamepads();
        deleteAllAsyncOperations();
        destroyAllContainers();
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        platform::takeErrorDialogShowings();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        resetRuntimeErrorState();
        commandLineSwitches = CommandLineSwitches{};
    }
};

TEST_F(GamepadBuiltins, RowsAreRegisteredInOrder) {
    const struct {
        const char* name;
        int32_t arguments;
    } rows[] = {
        {"gamepad_available", 0},        {"gamepad_slots", 0},           {"gamepad_online", 1},
        {"gamepad_label", 1},            {"gamepad_threshold_read", 1},  {"gamepad_threshold_write", 2},
        {"gamepad_deadzone_read", 1},    {"gamepad_deadzone_write", 2},  {"gamepad_buttons_total", 1},
        {"gamepad_button_held", 2},      {"gamepad_button_went_down", 2}, {"gamepad_button_went_up", 2},
        {"gamepad_button_level", 2},     {"gamepad_axes_total", 1},      {"gamepad_axis_reading", 2},
        {"gamepad_motors_write", 3},     {"gamepad_light_write", 2},     {"gamepad_light_write_alias", 2},
    };
    int32_t first = indexOf("gamepad_available");
    ASSERT_GE(first, 0);
    // Keeps the loop below inside the registry. The 18 here and in the loop is the length of
    // `rows`; all three change together when a row is added.
    ASSERT_LE(first + 18, builtinRegistry.count);
    for (int32_t k = 0; k < 18; ++k) {
        SCOPED_TRACE(k + 1);
        const BuiltinEntry& e = builtinRegistry.entries[first + k];
        EXPECT_STREQ(e.name, rows[k].name);
        EXPECT_EQ(e.argumentCount, rows[k].arguments);
        EXPECT_EQ(e.flag, 1);
    }
    // The family follows the data-structure family and the input_dialog family comes before both.
    EXPECT_LT(indexOf("input_dialog_inert_108"), indexOf("data_structure_set_precision"));
    EXPECT_LT(indexOf("data_structure_set_precision"), first);
    // Offsets 16 and 17 are gamepad_light_write and its alias, counted from 0: both names must
    // lead to the same function.
    EXPECT_EQ(builtinRegistry.entries[first + 16].function, builtinRegistry.entries[first + 17].function);
}

TEST_F(GamepadBuiltins, DevicesAreReadThroughTheIndexTest) {
    VirtualPad pad;
    initDirectInput();
    step();
    EXPECT_EQ(real("gamepad_available"), 1);
    const double count = real("gamepad_slots");
    EXPECT_EQ(count, gamepadCount());
    ASSERT_GT(count, 0);
    EXPECT_EQ(real("gamepad_online", {num(0)}), 1);
    EXPECT_EQ(real("gamepad_online", {num(1)}), 0);
    // The first index past the end, one below the start and one well past the end. Each must give
    // a plain 0 or an empty text, not an error.
    for (double bad : {count, -1.0, count + 5}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(real("gamepad_online", {num(bad)}), 0);
        EXPECT_EQ(text("gamepad_label", {num(bad)}), "");
        EXPECT_EQ(real("gamepad_buttons_total", {num(bad)}), 0);
        EXPECT_EQ(real("gamepad_button_held", {num(bad), num(0x8001)}), 0);
        EXPECT_EQ(real("gamepad_deadzone_write", {num(bad), num(0.5)}), 0);
    }
    // The label does not repeat the name "Virtual pad" that the device was attached with.
    EXPECT_EQ(text("gamepad_label", {num(0)}), "Gamepad");
    EXPECT_EQ(real("gamepad_buttons_total", {num(0)}), 16);
    // Four, although the virtual pad has an axis for each of SDL's controller axes, which include
    // the two triggers.
    EXPECT_EQ(real("gamepad_axes_total", {num(0)}), 4);
    EXPECT_EQ(real("gamepad_axes_total", {num(1)}), 0);  // not connected

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    step();
    // Held and went down are both 1 on the first poll after the press. Release is seen on the next
    // poll, where went up becomes 1 and held falls to 0.
    EXPECT_EQ(real("gamepad_button_held", {num(0), num(0x8001)}), 1);
    EXPECT_EQ(real("gamepad_button_went_down", {num(0), num(0x8001)}), 1);
    EXPECT_EQ(real("gamepad_button_held", {num(0), num(0x8002)}), 0);
    EXPECT_EQ(real("gamepad_button_level", {num(0), num(0x8001)}), 1);
    EXPECT_EQ(real("gamepad_button_held", {num(0), num(0x9000)}), 0);  // no such code
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    step();
    EXPECT_EQ(real("gamepad_button_went_up", {num(0), num(0x8001)}), 1);
    EXPECT_EQ(real("gamepad_button_held", {num(0), num(0x8001)}), 0);

    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0.5);
    step();
    EXPECT_NEAR(real("gamepad_axis_reading", {num(0), num(0x8011)}), 0.5, 1e-3);
    run("gamepad_deadzone_write", {num(0), num(0.25)});
    // What lies beyond the dead zone is stretched back to the full range: (0.5 - 0.25) / 0.75 is
    // about 0.333. No step() comes between the write and this reading, so the zone is applied when
    // the axis is read.
    EXPECT_NEAR(real("gamepad_axis_reading", {num(0), num(0x8011)}), (0.5 - 0.25) / 0.75, 1e-3);
    run("gamepad_deadzone_write", {num(0), num(1)});
    // With a dead zone of 1 the same formula would divide by 1 - 1 = 0, so this edge needs its own
    // answer of 0, for a half-pushed stick and, below, a fully pushed one.
    EXPECT_EQ(real("gamepad_axis_reading", {num(0), num(0x8011)}), 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 1.0);
    step();
    EXPECT_EQ(real("gamepad_axis_reading", {num(0), num(0x8011)}), 0);  // the whole range is dead
}

TEST_F(GamepadBuiltins, DeadZoneAndThresholdKeepTheirRange) {
    VirtualPad pad;
    initDirectInput();
    struct Case {
        const char* write;
        const char* read;
        double value;
        bool accepted;
    };
    // Both ends of the range are accepted and values just outside are refused. Order counts: each
    // refused value follows an accepted 1, so a write that clamped to 0 or stored the bad value
    // would be noticed.
    const Case cases[] = {
        {"gamepad_deadzone_write", "gamepad_deadzone_read", 0, true},
        {"gamepad_deadzone_write", "gamepad_deadzone_read", 1, true},
        {"gamepad_deadzone_write", "gamepad_deadzone_read", 1.0001, false},
        {"gamepad_deadzone_write", "gamepad_deadzone_read", -0.0001, false},
        {"gamepad_deadzone_write", "gamepad_deadzone_read", 0.3, true},
        {"gamepad_threshold_write", "gamepad_threshold_read", 0, true},
        {"gamepad_threshold_write", "gamepad_threshold_read", 1, true},
        {"gamepad_threshold_write", "gamepad_threshold_read", 1.0001, false},
        {"gamepad_threshold_write", "gamepad_threshold_read", -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write) + " " + std::to_string(c.value));
        const double before = real(c.read, {num(0)});
        // Queued for every case, so that a dialog that does appear finds its answer, even where
        // none is expected.
        platform::queueErrorDialogAnswer(platform::ErrorDialogButton::Ignore);
        EXPECT_EQ(real(c.write, {num(0), num(c.value)}), 0);
        std::vector<platform::ErrorDialogShowing> shown = platform::takeErrorDialogShowings();
        if (c.accepted) {
            EXPECT_TRUE(shown.empty());
            // The value is kept in single precision: 0.3 comes back as about 0.3000000119, so
            // comparing with the double 0.3 would fail.
            EXPECT_EQ(real(c.read, {num(0)}), double(float(c.value)));
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].text.find("between 0 and 1"), std::string::npos);
            EXPECT_TRUE(shown[0].canIgnore);
            EXPECT_EQ(real(c.read, {num(0)}), before);
        }
        // Ignoring the error lets the game go on, so a refused write must not leave the abort flag
        // set.
        EXPECT_FALSE(gameAborting);
    }
    // Not a number passes the range test; the single-precision reader makes it 0.
    EXPECT_EQ(real("gamepad_deadzone_write", {num(0), num(std::nan(""))}), 0);
    EXPECT_TRUE(platform::takeErrorDialogShowings().empty());
    // The last accepted dead zone was 0.3, so a 0 here shows that the write took place and was not
    // merely skipped.
    EXPECT_EQ(real("gamepad_deadzone_read", {num(0)}), 0);
}

TEST_F(GamepadBuiltins, MotorsAreClampedAndTheLightColourIsRearranged) {
    VirtualPad pad;
    initDirectInput();
    EXPECT_EQ(real("gamepad_motors_write", {num(0), num(-1), num(2)}), 0);
    // Read from the pad's record, since the family has no built-in that reads the motors back. -1
    // is raised to 0 and 2 is lowered to 1.
    EXPECT_EQ(gamepad(0)->leftMotor, 0.0f);
    EXPECT_EQ(gamepad(0)->rightMotor, 1.0f);
    real("gamepad_motors_write", {num(0), num(0.25), num(0.75)});
    EXPECT_EQ(gamepad(0)->leftMotor, 0.25f);
    EXPECT_EQ(gamepad(0)->rightMotor, 0.75f);

    const struct {
        uint32_t colour;
        const char* passed;
    } lights[] = {
        {0x00FF0000u, "0x010000FF"},
        {0x000000FFu, "0x01FF0000"},
        {0x0000FF00u, "0x0100FF00"},
        {0x00123456u, "0x01563412"},
        {0xFF000000u, "0x01000000"},
    };
    // The three low bytes swap ends and the top byte becomes 01, whatever it was: 0x00123456 is
    // passed on as 0x01563412, and 0xFF000000 as 0x01000000. The result can be seen only in the
    // log text.
    for (const auto& l : lights) {
        logged.clear();
        // Goes through int32_t, so a colour with its top bit set arrives as a negative number:
        // 0xFF000000 is passed as -16777216.
        EXPECT_EQ(real("gamepad_light_write", {num(0), num(double(int32_t(l.colour)))}), 0);
        EXPECT_NE(logged.find(l.passed), std::string::npos) << logged;
        // Cleared again so that the alias has to write the text itself; otherwise the first call's
        // line would satisfy the check.
        logged.clear();
        real("gamepad_light_write_alias", {num(0), num(double(int32_t(l.colour)))});
        EXPECT_NE(logged.find(l.passed), std::string::npos) << logged;
    }
    logged.clear();
    real("gamepad_light_write", {num(-1), num(255)});
    EXPECT_EQ(logged, "");  // a bad index does nothing
}

TEST_F(GamepadBuiltins, WithoutGamepadSupportTheDeviceRowsWarnOnce) {
    shutdownGamepads();
    ASSERT_FALSE(gamepadsSupported());
    // Drops anything written by the shutdown, because the checks below compare the whole log and
    // not just a part of it.
    logged.clear();
    EXPECT_EQ(real("gamepad_available"), 0);
    EXPECT_EQ(real("gamepad_online", {num(0)}), 0);
    // Asking whether gamepads are available or connected is a fair question without support, so
    // these two answer 0 without a warning.
    EXPECT_EQ(logged, "");
    EXPECT_EQ(real("gamepad_button_held", {num(0), num(0x8001)}), 0);
    EXPECT_EQ(real("gamepad_axis_reading", {num(0), num(0x8011)}), 0);
    EXPECT_EQ(real("gamepad_motors_write", {num(0), num(1), num(1)}), 0);
    // Equality, not a search: three calls of different built-ins together leave exactly one line,
    // so the warning is shared by the family and not given once for each name.
    EXPECT_EQ(logged, kGamepadsUnsupportedLine);
}

}  // namespace

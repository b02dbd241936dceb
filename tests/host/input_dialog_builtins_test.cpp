// The input_dialog family: its registration, key and mouse tests over prepared
// input states, synthesised keys and Num Lock through the window procedure,
// the waits, the legacy joystick on SDL virtual joysticks, and the dialogs and
// file choosers through their scripted backends.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "base/process_control.h"
#include "builtin_call.h"
#include "data/game_data.h"
#include "host/dialogs.h"
#include "host/gamepads.h"
#include "host/high_scores.h"
#include "host/input_dialog_builtins.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "io/async_operations.h"
#include "platform/dialog_layer.h"
#include "platform/error_dialog.h"
#include "platform/file_dialog.h"
#include "platform/message_pump.h"
#include "platform/window_messages.h"
#include "tools/data_file_builder.h"
#include "vm/builtins/default_result_real.h"
#include "vm/runtime_error.h"

namespace {

using namespace builtin_call;

// Calls the built-ins through the builtin_call helpers under their registered names, then checks
// the results against the host state they read or change: inputState, the game data, the stored
// display settings and the path allow lists. The tests share one fixture that registers the family
// and puts scripted backends behind the dialogs, so an answer has to be queued before the call
// that needs it, and what was shown is taken afterwards. A second fixture adds a real window,
// where events must be pumped and then latched by a game step before the frame side shows them.
// All of this state is global to the process, so the fixtures set it up and clear it around each
// test. The row table gives the expected registration order, and the joystick test works out from
// it which rows remain.
struct Row {
    const char* name;
    // The count the registry entry must hold. It does not limit what the test helper passes:
    // input_dialog_setting_flag_j is registered with 0 and is still called with one value in the
    // settings test.
    int32_t arguments;
};

// The family's rows in their registration order.
const Row kInputDialogRows[] = {
    {"input_dialog_setting_text", 1}, {"input_dialog_setting_flag_a", 1}, {"input_dialog_setting_flag_b", 1},
    {"input_dialog_setting_pair", 2}, {"input_dialog_setting_flag_c", 1}, {"input_dialog_setting_flag_d", 1},
    {"input_dialog_setting_number", 1}, {"input_dialog_setting_flag_e", 1}, {"input_dialog_setting_real", 1},
    {"input_dialog_setting_flag_f", 1}, {"input_dialog_setting_flag_g", 1}, {"input_dialog_setting_flag_h", 1},
    {"input_dialog_setting_flag_i", 1}, {"input_dialog_show_file_a", 2}, {"input_dialog_show_file_b", 2},
    {"input_dialog_show_file_c", 2}, {"input_dialog_show_file_b_ext", 3}, {"input_dialog_show_file_a_ext", 3},
    {"input_dialog_show_file_c_ext", 4}, {"input_dialog_message", 1}, {"input_dialog_question", 1},
    {"input_dialog_message_async", 1}, {"input_dialog_question_async", 1}, {"input_dialog_raise_error", 2},
    {"input_dialog_unavailable_25", 0}, {"input_dialog_unavailable_26", 1}, {"input_dialog_score_show", 1},
    {"input_dialog_score_style_value", 1}, {"input_dialog_score_style_flag", 1}, {"input_dialog_score_style_text", 2},
    {"input_dialog_score_style_texts", 3}, {"input_dialog_score_style_values", 3},
    {"input_dialog_score_show_styled", 7}, {"input_dialog_score_clear", 0}, {"input_dialog_score_add", 2},
    {"input_dialog_score_add_current", 0}, {"input_dialog_score_value", 1}, {"input_dialog_score_name", 1},
    {"input_dialog_score_draw", 4}, {"input_dialog_unavailable_40", 4}, {"input_dialog_unavailable_41", 1},
    {"input_dialog_unavailable_42", 1}, {"input_dialog_unavailable_43", 1}, {"input_dialog_unavailable_44", 4},
    {"input_dialog_unavailable_45", 4}, {"input_dialog_unavailable_46", 4}, {"input_dialog_unavailable_47", 1},
    {"input_dialog_unavailable_48", 1}, {"input_dialog_unavailable_49", 2}, {"input_dialog_unavailable_50", 2},
    {"input_dialog_unavailable_51", 2}, {"input_dialog_unavailable_52", 2}, {"input_dialog_unavailable_53", 4},
    {"input_dialog_get_number", 2}, {"input_dialog_get_number_async", 2}, {"input_dialog_get_text", 2},
    {"input_dialog_get_text_async", 2}, {"input_dialog_login_async", 2}, {"input_dialog_unavailable_59", 1},
    {"input_dialog_open_file", 2}, {"input_dialog_save_file", 2}, {"input_dialog_open_file_ext", 4},
    {"input_dialog_save_file_ext", 4}, {"input_dialog_unavailable_64", 1}, {"input_dialog_unavailable_65", 2},
    {"input_dialog_num_lock", 0}, {"input_dialog_set_num_lock", 1}, {"input_dialog_send_key_down", 1},
    {"input_dialog_send_key_up", 1}, {"input_dialog_key_map_set", 2}, {"input_dialog_key_map_get", 1},
    {"input_dialog_key_map_reset", 0}, {"input_dialog_key_down", 1}, {"input_dialog_key_pressed", 1},
    {"input_dialog_key_released", 1}, {"input_dialog_key_down_now", 1}, {"input_dialog_mouse_down", 1},
    {"input_dialog_mouse_pressed", 1}, {"input_dialog_mouse_released", 1}, {"input_dialog_wheel_up", 0},
    {"input_dialog_wheel_down", 0}, {"input_dialog_joystick_present", 1}, {"input_dialog_joystick_direction", 1},
    {"input_dialog_joystick_label", 1}, {"input_dialog_joystick_axes", 1}, {"input_dialog_joystick_buttons", 1},
    {"input_dialog_joystick_caps", 1}, {"input_dialog_joystick_button", 2}, {"input_dialog_joystick_x", 1},
    {"input_dialog_joystick_y", 1}, {"input_dialog_joystick_z", 1}, {"input_dialog_joystick_r", 1},
    {"input_dialog_joystick_u", 1}, {"input_dialog_joystick_v", 1}, {"input_dialog_joystick_pov", 1},
    {"input_dialog_key_clear", 1}, {"input_dialog_mouse_clear", 1}, {"input_dialog_input_clear", 0},
    {"input_dialog_pump_messages", 0}, {"input_dialog_setting_flag_j", 0}, {"input_dialog_wait_key", 0},
    {"input_dialog_wait_mouse", 0}, {"input_dialog_inert_103", 1}, {"input_dialog_inert_104", 2},
    {"input_dialog_inert_105", 1}, {"input_dialog_inert_106", 1}, {"input_dialog_inert_107", 2},
    {"input_dialog_inert_108", 2},
};
// Both ends belong to the block, so 95 - 82 + 1 = 14 rows can be left out, and 108 - 14 = 94 is
// the shorter family length used below. A row added to the table ahead of
// input_dialog_joystick_present shifts both numbers.
constexpr int32_t kFirstJoystickRow = 82;  // 1-based rows 82 to 95
constexpr int32_t kLastJoystickRow = 95;

class InputDialogBuiltins : public testing::Test {
protected:
    // The display name is set before registration, and the first test then finds it in
    // DialogCaption with no further call. The scripted backends are in place before any test body
    // runs, so a built-in that opens a dialog returns at once and does not wait for a person.
    void SetUp() override {
        gameData.layerMode = false;
        // gameData outlives the test, so the name is kept here and put back as the last step of
        // TearDown.
        savedDisplayName_ = gameData.general.displayName;
        gameData.general.displayName = "Caption of the game";
        registerQuietly();
        clearInputState();
        resetKeyMap();
        LegacyDisplaySettings = LegacyDisplaySettingsRecord{};
        platform::setDialogBackend(platform::DialogBackend::Scripted);
        platform::clearScriptedDialogAnswers();
        platform::clearFileDialogAnswers();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        platform::clearErrorDialogAnswers();
        // Taking the showings empties the list. The result is dropped on purpose, so that a test
        // which counts the boxes starts from none.
        platform::takeErrorDialogShowings();
        resetRuntimeErrorState();
    }
    // Undoes both what SetUp changed and what single tests leave behind: queued requests, allowed
    // paths, the stop flag and the opened joysticks.
    void TearDown() override {
        freeBuiltinRegistry();
        clearInputState();
        resetKeyMap();
        deleteAllAsyncOperations();
        closeRequestDialogs();
        platform::clearScriptedDialogAnswers();
        platform::clearFileDialogAnswers();
        platform::setDialogBackend(platform::DialogBackend::Automatic);
        platform::takeErrorDialogShowings();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        // The file chooser test adds paths to both lists. Left there, they would still count as
        // allowed in a later test that expects a path to be refused.
        clearAllowedPaths(readAllowList);
        clearAllowedPaths(writeAllowList);
        resetRuntimeErrorState();
        hostStopRequested = false;
        shutdownGamepads();
        gameData.general.displayName = savedDisplayName_;
    }

private:
    std::string savedDisplayName_;
};

// The family must fill 108 neighbouring registry slots, so finding the first name is enough to
// reach each of the others by its offset.
TEST_F(InputDialogBuiltins, RowsAreRegisteredInOrderWithTheirCountsAndFlags) {
    int32_t first = indexOf("input_dialog_setting_text");
    ASSERT_GE(first, 0);
    // Guards the loop's indexing: the last slot read is first + 107, which is inside the registry
    // only if first + 108 does not exceed the count.
    ASSERT_LE(first + 108, builtinRegistry.count);
    for (int32_t k = 0; k < 108; ++k) {
        const BuiltinEntry& e = builtinRegistry.entries[first + k];
        SCOPED_TRACE(k + 1);
        EXPECT_STREQ(e.name, kInputDialogRows[k].name);
        EXPECT_EQ(e.argumentCount, kInputDialogRows[k].arguments);
        // The flag is 1 for rows 1 to 19 and 0 from row 20 on. For example, k = 18 is
        // input_dialog_show_file_c_ext with 1, and k = 19 is input_dialog_message with 0.
        EXPECT_EQ(e.flag, k + 1 <= 19 ? 1 : 0);
    }
    EXPECT_EQ(DialogCaption, "Caption of the game");
}

// The pre-scan of a built file sets the flag from the word at offset 44 of the
// general chunk; with 2 or more the joystick rows are left out and the rows
// after them move up.
TEST_F(InputDialogBuiltins, JoystickRowsFollowTheGeneralChunkWord) {
    // The values stand on both sides of the limit: 0 and 1 keep the joystick rows, 2 and 3 drop
    // them.
    for (int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        GameDescription game;
        game.general.modeField = mode;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        freeGameData();
        // SetUp has already registered the whole family. The registry is emptied so that the names
        // found below come from this pass's pre-scan.
        freeBuiltinRegistry();
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "mode.form"));
        // The pre-scan registers the built-ins through this hook, so it must be set before the
        // call. The hooks are put back to their defaults straight after it, so that no later load
        // in the process registers through them.
        loaderHooks.registerAllBuiltins = registerQuietly;
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size));
        loaderHooks = LoaderHooks{};
        const bool present = mode < 2;
        int32_t first = indexOf("input_dialog_setting_text");
        ASSERT_GE(first, 0);
        std::vector<std::string> names;
        // Reads as many slots as the family should have in this mode. With the joystick rows gone,
        // slot 81 after the first holds row 96, input_dialog_key_clear; reading 108 slots would
        // run past the end of the family.
        for (int32_t k = 0; k < (present ? 108 : 94); ++k) names.push_back(builtinRegistry.entries[first + k].name);
        std::vector<std::string> expected;
        for (int32_t row = 1; row <= 108; ++row)
            if (present || row < kFirstJoystickRow || row > kLastJoystickRow)
                expected.push_back(kInputDialogRows[row - 1].name);
        // Comparing the whole lists checks the order and the closing of the gap together, not just
        // that the names exist.
        EXPECT_EQ(names, expected);
        EXPECT_EQ(indexOf("input_dialog_joystick_pov") >= 0, present);
        // Dropped while files still exists, so the game data never outlives the bytes it was
        // adopted from, and the next pass starts with nothing loaded.
        freeGameData();
    }
    // The loop has replaced and freed the game data since SetUp, so the fixture's value is set
    // again here.
    gameData.layerMode = false;
}

// A function's id is its position in the registry, so ids stay the same only if a second
// registration gives the same names in the same order. The registry is not freed in between:
// registering again has to replace the rows, because appended ones would make the second list
// longer.
TEST_F(InputDialogBuiltins, FunctionIdsAreTheSameAfterARestart) {
    std::vector<std::string> before;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) before.push_back(builtinRegistry.entries[k].name);
    shutdownGamepads();
    registerQuietly();
    std::vector<std::string> after;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) after.push_back(builtinRegistry.entries[k].name);
    EXPECT_EQ(after, before);
    // Starts at a value that is no valid position, so a lookup that reported success without
    // writing an id would fail the comparison.
    FunctionId id = -1;
    ASSERT_TRUE(findFunctionIndex("input_dialog_wait_key", &id));
    EXPECT_EQ(id, indexOf("input_dialog_wait_key"));
}

// ---------------------------------------------------------------- keys and buttons

TEST_F(InputDialogBuiltins, KeyTestsReadTheFrameSide) {
    // Code 0 asks whether no key is in the given state and code 1 whether some key is; other codes
    // ask about one key. With key 65 held and pressed, code 0 gives 0, 0, 1: something is down and
    // pressed, but nothing was released. Codes 256 and -1 lie outside the key range and give 0,
    // whatever is held.
    struct Case {
        const char* state;
        int32_t code;
        double down, pressed, released;
    };
    // States: "" nothing; "65" key 65 held and pressed; "1" only key 1 held; "255r" key 255 released.
    const Case cases[] = {
        {"", 0, 1, 1, 1},    {"", 1, 0, 0, 0},     {"", 65, 0, 0, 0},    {"", 256, 0, 0, 0},
        {"65", 0, 0, 0, 1},  {"65", 1, 1, 1, 0},   {"65", 65, 1, 1, 0},  {"65", 66, 0, 0, 0},
        {"65", 2, 0, 0, 0},  {"65", 256, 0, 0, 0}, {"65", -1, 0, 0, 0},  {"1", 0, 0, 1, 1},
        {"1", 1, 1, 0, 0},   {"255r", 255, 0, 0, 1}, {"255r", 1, 0, 0, 1}, {"255r", 256, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " code " + std::to_string(c.code));
        clearInputState();
        std::string s = c.state;
        if (s == "65") inputState.frame.keyDown[65] = inputState.frame.keyPressed[65] = 1;
        // Slot 1 shares its number with the code for some key. The scan has to include that slot,
        // or code 1 would give 0 here. Only the held flag is set, so the pressed test for code 0
        // still gives 1.
        if (s == "1") inputState.frame.keyDown[1] = 1;
        // Slot 255 is the last one, which shows that the scan for code 1 runs to the end of the
        // range.
        if (s == "255r") inputState.frame.keyReleased[255] = 1;
        EXPECT_EQ(real("input_dialog_key_down", {num(c.code)}), c.down);
        EXPECT_EQ(real("input_dialog_key_pressed", {num(c.code)}), c.pressed);
        EXPECT_EQ(real("input_dialog_key_released", {num(c.code)}), c.released);
    }
}

// The mouse tests use other special codes than the key tests: 0 asks for no button and -1 for some
// button, while 1 is simply the first button. Codes 4 and -2 match nothing and give 0.
TEST_F(InputDialogBuiltins, MouseTestsReadPointerDeviceZero) {
    struct Case {
        int32_t heldButton;  // 0: none
        int32_t code;
        double down;
    };
    const Case cases[] = {
        {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {0, 4, 0},  {3, 0, 0},  {3, -1, 1},
        {3, 1, 0}, {3, 2, 0},  {3, 3, 1}, {3, 4, 0},  {3, -2, 0}, {1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.heldButton) + " code " + std::to_string(c.code));
        clearInputState();
        // Codes count from 1 and the array from 0, so held button 3 is stored in slot 2.
        if (c.heldButton) inputState.frame.buttonDown[0][c.heldButton - 1] = 1;
        // Another device's buttons do not count.
        inputState.frame.buttonDown[1][0] = inputState.frame.buttonDown[1][1] = 1;
        EXPECT_EQ(real("input_dialog_mouse_down", {num(c.code)}), c.down);
    }
    // The pressed and released flags are set for different buttons, so a test that read the wrong
    // array would give the wrong answer. Slot 1 is button 2 and slot 0 is button 1.
    clearInputState();
    inputState.frame.buttonPressed[0][1] = 1;
    inputState.frame.buttonReleased[0][0] = 1;
    EXPECT_EQ(real("input_dialog_mouse_pressed", {num(2)}), 1);
    EXPECT_EQ(real("input_dialog_mouse_pressed", {num(1)}), 0);
    EXPECT_EQ(real("input_dialog_mouse_released", {num(-1)}), 1);
    // Code 0 means that no button was released, and button 1 was, so the answer is 0.
    EXPECT_EQ(real("input_dialog_mouse_released", {num(0)}), 0);
    // The same test with a device, as the platform family uses it.
    inputState.frame.buttonDown[4][2] = 1;
    EXPECT_TRUE(mouseButtonTest(KeyFlag::Held, 3, 4));
    // Button 3 of device 4 is held, so asking that device for no button fails. The code rules are
    // the same as for device 0.
    EXPECT_FALSE(mouseButtonTest(KeyFlag::Held, 0, 4));
    inputState.frame.wheelUp[0] = 1;
    EXPECT_EQ(real("input_dialog_wheel_up"), 1);
    EXPECT_EQ(real("input_dialog_wheel_down"), 0);
}

TEST_F(InputDialogBuiltins, KeyMapAndClearing) {
    run("input_dialog_key_map_set", {num(65), num(66)});
    // Code 300 is outside the map, so setting it changes nothing and reading it gives back the
    // code itself, 300 and not 1.
    run("input_dialog_key_map_set", {num(300), num(1)});
    EXPECT_EQ(real("input_dialog_key_map_get", {num(65)}), 66);
    EXPECT_EQ(real("input_dialog_key_map_get", {num(300)}), 300);
    run("input_dialog_key_map_reset");
    EXPECT_EQ(real("input_dialog_key_map_get", {num(65)}), 65);

    int pumps = 0;
    // messagePumpStep is a plain function pointer, so the lambda put there cannot capture
    // anything. It reaches the local counter through this static pointer, which is set on each run
    // because pumps is a new variable each time.
    static int* counter;
    counter = &pumps;
    void (*savedPump)() = platform::messagePumpStep;
    platform::messagePumpStep = [] { ++*counter; };
    // Key 70 is set on both the frame and the message side, because the clear must reach both: a
    // flag left on the message side could bring the key back at the next latch. Key 71 is there to
    // show that clearing one key leaves the others alone.
    inputState.frame.keyDown[70] = inputState.message.keyDown[70] = 1;
    inputState.frame.keyDown[71] = 1;
    // The frame side keeps buttons per device and the message side has a single row, hence the
    // different indexing.
    for (int b = 0; b < 3; ++b) inputState.frame.buttonDown[0][b] = inputState.message.buttonDown[b] = 1;
    run("input_dialog_key_clear", {num(70)});
    EXPECT_FALSE(isKeyDown(70));
    EXPECT_EQ(inputState.message.keyDown[70], 0);
    EXPECT_TRUE(isKeyDown(71));
    run("input_dialog_mouse_clear", {num(2)});
    EXPECT_TRUE(isMouseButtonDown(1, 0));
    EXPECT_FALSE(isMouseButtonDown(2, 0));
    run("input_dialog_mouse_clear", {num(-1)});
    // Code 0 gives 1 only when no button is held, so this one call shows that -1 cleared all the
    // buttons of device 0 on the frame side. The next check looks at the message side.
    EXPECT_EQ(real("input_dialog_mouse_down", {num(0)}), 1);
    EXPECT_EQ(inputState.message.buttonDown[0], 0);
    run("input_dialog_input_clear");
    EXPECT_FALSE(isKeyDown(71));
    run("input_dialog_pump_messages");
    // Five built-ins have run since the pump was replaced: one key clear, two mouse clears, the
    // input clear and the explicit pump. The total fits one pass for each, so the clears pump as
    // well.
    EXPECT_EQ(pumps, 5);
    // Must be put back before the test returns, because the replacement writes through a pointer
    // to the local pumps.
    platform::messagePumpStep = savedPump;
}

TEST_F(InputDialogBuiltins, TheKeyDownNowTestReadsSdlsKeyboardState) {
    // Nothing is held on the offscreen driver.
    for (int32_t key : {0, 13, 65, 0xA0, 255, 256, -1}) EXPECT_EQ(real("input_dialog_key_down_now", {num(key)}), 0) << key;
    // The inverse key map leads back to each key it names.
    for (uint32_t vk : {0x0Du, 0x1Bu, 0x20u, 0x25u, 0x41u, 0x5Au, 0x30u, 0x39u, 0x70u, 0x90u, 0x6Au, 0x10u, 0x11u}) {
        SCOPED_TRACE(vk);
        // Goes from the virtual key to its scancodes and back through the forward map, which must
        // give the same key for each scancode. The list is first required to hold something, since
        // the loop over an empty list would pass without checking.
        std::vector<int32_t> scancodes = platform::scancodesOfVirtualKey(vk);
        ASSERT_FALSE(scancodes.empty());
        for (int32_t sc : scancodes)
            EXPECT_EQ(platform::virtualKeyOf(sc, SDL_GetKeyFromScancode(SDL_Scancode(sc)), SDL_GetModState()), vk);
    }
    EXPECT_EQ(platform::scancodesOfVirtualKey(0x10).size(), 2u);  // either Shift
    // The code for one side names just that side's key, unlike the general Shift code above it,
    // which leads to two scancodes.
    EXPECT_EQ(platform::scancodesOfVirtualKey(0xA1), std::vector<int32_t>{SDL_SCANCODE_RSHIFT});
    EXPECT_TRUE(platform::scancodesOfVirtualKey(0x07).empty());
}

// A game window on the offscreen driver whose window procedure receives the pumped events.
class InputDialogWindow : public InputDialogBuiltins {
protected:
    // The base fixture comes first, then SDL's video part, which the window needs. Creating a
    // window can queue events of its own, so they are pumped and latched once and the input is
    // cleared; otherwise they could appear in the first step of a test.
    void SetUp() override {
        InputDialogBuiltins::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        platform::resetKeyboardState();
        platform::setNumLockToggled(false);
        createMainWindow(320, 240);
        ASSERT_NE(mainWindow.window, nullptr);
        platform::pumpPendingMessages();
        updateInputForStep();
        clearInputState();
    }
    // The window is destroyed and its state reset before the base fixture clears the rest.
    // Resetting mainWindow also drops the closed flag that the wait test sets.
    void TearDown() override {
        platform::setNumLockToggled(false);
        destroyMainWindow(mainWindow.window);
        mainWindow = MainWindowState{};
        platform::resetKeyboardState();
        InputDialogBuiltins::TearDown();
    }
    // The pending events reach the window procedure, then a game step latches them.
    static void step() {
        // The order matters: pumping writes the message side and the latch carries it over to the
        // frame side, which the built-ins read. The other way round, a key would show up one step
        // late.
        platform::pumpPendingMessages();
        updateInputForStep();
    }
};

TEST_F(InputDialogWindow, SynthesisedKeysReachTheInputStateThroughTheWindowProcedure) {
    for (uint32_t key : {0x41u, 0x25u, 0x0Du, 0x6Au}) {
        SCOPED_TRACE(key);
        // Sending only posts an event, so the key has to travel the same way as a real one:
        // through the pump, the window procedure and the latch.
        run("input_dialog_send_key_down", {num(key)});
        EXPECT_EQ(real("input_dialog_key_down", {num(key)}), 0);  // not before the pump and the latch
        step();
        EXPECT_EQ(real("input_dialog_key_down", {num(key)}), 1);
        EXPECT_EQ(real("input_dialog_key_pressed", {num(key)}), 1);
        EXPECT_EQ(lastKeyCode(), int32_t(key));
        run("input_dialog_send_key_up", {num(key)});
        step();
        EXPECT_EQ(real("input_dialog_key_down", {num(key)}), 0);
        // Down is 0 and released is 1 in the same step. The released flag belongs to the step that
        // latched the key going up.
        EXPECT_EQ(real("input_dialog_key_released", {num(key)}), 1);
    }
    // Codes outside 1 to 255 send nothing.
    run("input_dialog_send_key_down", {num(256)});
    run("input_dialog_send_key_down", {num(0)});
    step();
    // Code 1 asks for some key, so a single call shows that neither 256 nor 0 was delivered as a
    // key.
    EXPECT_EQ(real("input_dialog_key_down", {num(1)}), 0);
}

TEST_F(InputDialogWindow, NumLockIsSetAndReadBack) {
    EXPECT_EQ(real("input_dialog_num_lock"), 0);
    run("input_dialog_set_num_lock", {num(1)});
    // The new state can be read before a pump, and SDL's modifier state agrees with it. Only the
    // key events wait for the next step.
    EXPECT_EQ(real("input_dialog_num_lock"), 1);
    EXPECT_NE(SDL_GetModState() & KMOD_NUM, 0);
    step();
    // The press and the release of the Num Lock key reached the window procedure.
    EXPECT_EQ(real("input_dialog_key_pressed", {num(144)}), 1);
    // One step latches both the press and the release, since both events were pending when it
    // pumped. Num Lock still reads 1 afterwards, so the key events passing through the window
    // procedure do not toggle it a second time.
    EXPECT_EQ(real("input_dialog_key_released", {num(144)}), 1);
    EXPECT_EQ(real("input_dialog_num_lock"), 1);
    // Asking again for the state it has sends no key.
    run("input_dialog_set_num_lock", {num(1)});
    step();
    // The step has cleared the earlier press, so a 1 here could only come from a new key event.
    EXPECT_EQ(real("input_dialog_key_pressed", {num(144)}), 0);
    run("input_dialog_set_num_lock", {num(0)});
    EXPECT_EQ(real("input_dialog_num_lock"), 0);
    step();
    EXPECT_EQ(real("input_dialog_key_pressed", {num(144)}), 1);
    // While the key is held the test does not hold.
    platform::setNumLockToggled(true);
    EXPECT_TRUE(numLockStateHolds());
    // Num Lock stays switched on throughout; only the key's position changes. The event must be
    // pumped before the test can see the key as held, and the same goes for the release below.
    platform::postSynthesisedKey(144, true);
    platform::pumpPendingMessages();
    EXPECT_FALSE(numLockStateHolds());
    platform::postSynthesisedKey(144, false);
    platform::pumpPendingMessages();
    EXPECT_TRUE(numLockStateHolds());
}

// The waits run the pump that the test replaces: it brings the input on one
// pass and closes the window on another.
struct PumpScript {
    // Counts from 1 for the first pass, because the pump adds to it before comparing. That is why
    // 0 in deliverOn or closeOn means the action does not happen.
    int passes = 0;
    int deliverOn = 0;
    void (*deliver)() = nullptr;
    int closeOn = 0;
};
// Global because scriptedPump is installed as a plain function pointer and can carry no state of
// its own.
PumpScript pumpScript;

void scriptedPump() {
    ++pumpScript.passes;
    // Delivery comes before the close check, so a script that names the same pass for both brings
    // the input first.
    if (pumpScript.passes == pumpScript.deliverOn && pumpScript.deliver) pumpScript.deliver();
    if (pumpScript.passes == pumpScript.closeOn) mainWindow.closed = true;
}

// Read by the captureless lambda that stands in for the display check, so each case can change the
// answer without installing another function.
bool waitDisplay = true;

// Each case counts pump passes to prove when the wait ended, not only that it ended. A key
// delivered on pass 3 must give exactly 3 passes. Input of the wrong kind must be ignored: the
// mouse wait gets a key on pass 2 and goes on until the window closes on pass 4. Without a display
// the wait returns after a single pass with no input at all.
TEST_F(InputDialogWindow, WaitsEndOnInputOnCloseAndWithoutADisplay) {
    void (*savedPump)() = platform::messagePumpStep;
    bool (*savedDisplay)() = inputWaitHasDisplay;
    platform::messagePumpStep = scriptedPump;
    inputWaitHasDisplay = [] { return waitDisplay; };
    struct Case {
        const char* what;
        const char* builtin;
        bool display;
        int deliverOn;
        void (*deliver)();
        int closeOn;
        // The expected number of passes, including the one that brought the ending event.
        int passes;
    };
    const Case cases[] = {
        {"key on the third pass", "input_dialog_wait_key", true, 3, [] { onKeyDown(65, 0, false); }, 0, 3},
        {"key at the first pump", "input_dialog_wait_key", true, 1, [] { onKeyDown(66, 0, false); }, 0, 1},
        {"button on the second pass", "input_dialog_wait_mouse", true, 2, [] { onMouseButtonDown(2, 5, 5); }, 0, 2},
        {"a key does not end the mouse wait", "input_dialog_wait_mouse", true, 2, [] { onKeyDown(65, 0, false); }, 4, 4},
        {"a button does not end the key wait", "input_dialog_wait_key", true, 2, [] { onMouseButtonDown(1, 5, 5); }, 3, 3},
        {"window closed", "input_dialog_wait_key", true, 0, nullptr, 2, 2},
        {"runtime stopping", "input_dialog_wait_mouse", true, 3, [] { hostStopRequested = true; }, 0, 3},
        {"no display", "input_dialog_wait_key", false, 0, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearInputState();
        // The waits start from no key and no button, whatever came before.
        inputState.message.lastKey = inputState.frame.lastKey = 9;
        // If the wait kept these old values, it would take them for new input and stop early, with
        // fewer passes than the case expects.
        inputState.message.lastButton = inputState.frame.lastButton[0] = 1;
        mainWindow.closed = false;
        hostStopRequested = false;
        waitDisplay = c.display;
        // A new script also sets the pass count back to 0, so the cases do not add up.
        pumpScript = PumpScript{0, c.deliverOn, c.deliver, c.closeOn};
        // In a case with closeOn 0 the script brings its one event and then nothing more, so a
        // wait that missed it would hang here and not fail a check.
        run(c.builtin);
        EXPECT_EQ(pumpScript.passes, c.passes);
    }
    // The last cases leave the stop flag or the closed flag in whatever state they needed, so both
    // are cleared before the real pump and display check are put back.
    mainWindow.closed = false;
    hostStopRequested = false;
    platform::messagePumpStep = savedPump;
    inputWaitHasDisplay = savedDisplay;
}

// ---------------------------------------------------------------- legacy joystick

struct VirtualStick {
    // Holds both the opened joystick and the virtual device behind it for the life of the object.
    // The defaults of 6 axes, 32 buttons and 1 hat are the numbers the reading test expects back.
    SDL_Joystick* joystick = nullptr;
    // The instance id stays with the device, while a device index can change when another joystick
    // is attached or removed. The destructor therefore looks the device up by this id.
    int32_t id = -1;
    explicit VirtualStick(const char* name, int axes = 6, int buttons = 32, int hats = 1) {
        SDL_VirtualJoystickDesc desc{};
        // SDL checks the version field to know the layout of the description; the fields not set
        // here stay zero.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
        desc.naxes = Uint16(axes);
        desc.nbuttons = Uint16(buttons);
        desc.nhats = Uint16(hats);
        desc.name = name;
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        id = int32_t(SDL_JoystickInstanceID(joystick));
    }
    // The opened handle is closed before its device is detached. The loop asks SDL for the
    // joystick count on each pass, so it stays in range after the detach has shortened the list.
    ~VirtualStick() {
        SDL_JoystickClose(joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    // A legacy position 0..65535.
    void position(int axis, int32_t at) { SDL_JoystickSetVirtualAxis(joystick, axis, Sint16(at - 32768)); }
};

TEST_F(InputDialogBuiltins, JoystickRowsWithoutAJoystick) {
    ASSERT_TRUE(gamepadsSupported());
    // Depends on earlier tests having detached their virtual joysticks, which VirtualStick does
    // when it goes out of scope.
    ASSERT_EQ(SDL_NumJoysticks(), 0);
    EXPECT_EQ(real("input_dialog_joystick_present", {num(1)}), 0);
    // With no joystick the direction is 101, the same code as for a centred stick, so a script
    // cannot tell the two apart by this row. Only the present row gives 0 for a missing one.
    EXPECT_EQ(real("input_dialog_joystick_direction", {num(1)}), 101);
    EXPECT_EQ(text("input_dialog_joystick_label", {num(1)}), "");
    EXPECT_EQ(real("input_dialog_joystick_buttons", {num(1)}), 0);
    EXPECT_EQ(real("input_dialog_joystick_x", {num(1)}), 0);
    EXPECT_EQ(real("input_dialog_joystick_pov", {num(1)}), DefaultResultReal);
}

TEST_F(InputDialogBuiltins, JoystickRowsReadAVirtualJoystick) {
    // 30 bytes of ASCII, then a two-byte character that the 31-byte cut must not split.
    const std::string name = std::string(30, 'J') + "\xC3\xA9 stick";
    // The 31st byte would be the first half of the two-byte character, so the label has to stop
    // after 30 bytes, as checked below.
    VirtualStick stick(name.c_str());
    struct Direction {
        int32_t x, y;
        double code;
    };
    // The codes are the Windows numeric keypad keys, laid out as on the keypad: 97 is lower left,
    // 101 the centre, 103 upper left and 105 upper right, with y growing downwards. The limits
    // themselves still count as centred: (20000, 44000) gives 101, and one unit further on each
    // axis, (19999, 44001), gives 97.
    const Direction directions[] = {
        {10000, 50000, 97}, {44000, 20000, 101}, {30000, 30000, 101}, {19999, 44001, 97}, {20000, 44000, 101},
        {50000, 10000, 105}, {10000, 10000, 103}, {44001, 19999, 105}, {65535, 0, 105},    {0, 65535, 97},
    };
    for (const Direction& d : directions) {
        SCOPED_TRACE(std::to_string(d.x) + ", " + std::to_string(d.y));
        // Nothing is pumped or stepped between setting a position and reading it, so the joystick
        // rows must pick up the current state themselves.
        stick.position(0, d.x);
        stick.position(1, d.y);
        EXPECT_EQ(real("input_dialog_joystick_direction", {num(1)}), d.code);
    }
    EXPECT_EQ(real("input_dialog_joystick_present", {num(1)}), 1);
    EXPECT_EQ(real("input_dialog_joystick_present", {num(7)}), 1);  // any number but 2 is the first
    EXPECT_EQ(real("input_dialog_joystick_present", {num(2)}), 0);
    EXPECT_EQ(text("input_dialog_joystick_label", {num(1)}), std::string(30, 'J'));
    EXPECT_EQ(real("input_dialog_joystick_axes", {num(1)}), 6);
    EXPECT_EQ(real("input_dialog_joystick_buttons", {num(1)}), 32);
    // The hat makes this 1; the joystick without a hat in the next test gives 0.
    EXPECT_EQ(real("input_dialog_joystick_caps", {num(1)}), 1);

    for (int b = 1; b <= 32; ++b) {
        SCOPED_TRACE(b);
        SDL_JoystickSetVirtualButton(stick.joystick, b - 1, 1);
        // Asks for the held button, its neighbours and numbers outside the range. 0 and 33 name no
        // button and must give 0, so the row may not treat 0 as a special code the way the mouse
        // tests do.
        for (int n : {0, 1, b - 1, b, b + 1, 32, 33})
            EXPECT_EQ(real("input_dialog_joystick_button", {num(1), num(n)}), n == b ? 1 : 0) << n;
        // Released again so that just one button is held in each pass; otherwise the earlier
        // neighbour b - 1 would read as 1.
        SDL_JoystickSetVirtualButton(stick.joystick, b - 1, 0);
    }

    const char* axes[] = {"input_dialog_joystick_x", "input_dialog_joystick_y", "input_dialog_joystick_z",
                          "input_dialog_joystick_r", "input_dialog_joystick_u", "input_dialog_joystick_v"};
    for (int a = 0; a < 6; ++a) {
        SCOPED_TRACE(axes[a]);
        // Centres all the axes first, so that one moved in the previous pass cannot affect the
        // neighbour check.
        for (int other = 0; other < 6; ++other) stick.position(other, 32768);
        stick.position(a, 0);
        EXPECT_DOUBLE_EQ(real(axes[a], {num(1)}), -1.0);
        // The next axis must stay centred, which shows that each row reads its own axis; after the
        // last one, 5, the index wraps to 0. The tolerance is needed because 0 to 65535 has no
        // exact middle: 32768 / 65535 * 2 - 1 is about 0.000015.
        EXPECT_NEAR(real(axes[(a + 1) % 6], {num(1)}), 0.0, 1e-4);
        stick.position(a, 65535);
        EXPECT_DOUBLE_EQ(real(axes[a], {num(1)}), 1.0);
    }

    // Degrees run clockwise from up, so left-down is 180 + 45 = 225. A centred hat has no angle
    // and gives the default result, the same as when there is no joystick.
    const struct {
        Uint8 hat;
        double degrees;
    } hats[] = {{SDL_HAT_CENTERED, DefaultResultReal}, {SDL_HAT_UP, 0},    {SDL_HAT_RIGHT, 90},
                {SDL_HAT_LEFTDOWN, 225},               {SDL_HAT_LEFTUP, 315}};
    for (const auto& h : hats) {
        SDL_JoystickSetVirtualHat(stick.joystick, 0, h.hat);
        EXPECT_EQ(real("input_dialog_joystick_pov", {num(1)}), h.degrees) << int(h.hat);
    }
}

TEST_F(InputDialogBuiltins, TheSecondJoystickAndAPlainOne) {
    VirtualStick first("First");
    // Has 2 axes, 4 buttons and no hat, so the rows for the missing parts can be checked on a
    // joystick that is present.
    VirtualStick second("Second", 2, 4, 0);
    second.position(0, 65535);
    EXPECT_EQ(text("input_dialog_joystick_label", {num(2)}), "Second");
    EXPECT_EQ(real("input_dialog_joystick_axes", {num(2)}), 2);
    EXPECT_EQ(real("input_dialog_joystick_buttons", {num(2)}), 4);
    EXPECT_EQ(real("input_dialog_joystick_caps", {num(2)}), 0);
    EXPECT_EQ(real("input_dialog_joystick_x", {num(2)}), 1);
    EXPECT_NEAR(real("input_dialog_joystick_z", {num(2)}), 0, 1e-4);  // no such axis: centred
    EXPECT_EQ(real("input_dialog_joystick_pov", {num(2)}), DefaultResultReal);
    // Button 5 is one past the last of the 4 buttons and reads as not held.
    EXPECT_EQ(real("input_dialog_joystick_button", {num(2), num(5)}), 0);
    EXPECT_EQ(text("input_dialog_joystick_label", {num(1)}), "First");
}

// ---------------------------------------------------------------- dialogs

platform::ScriptedDialogAnswer press(int32_t button, std::vector<std::pair<int32_t, std::string>> edits = {}) {
    platform::ScriptedDialogAnswer answer;
    answer.button = button;
    // Each pair names a dialog item and the text entered there. With the default empty list, only
    // the button is answered.
    answer.edits = std::move(edits);
    return answer;
}

TEST_F(InputDialogBuiltins, ModalDialogsAnswerAndShowHashAsALineBreak) {
    platform::queueScriptedDialogAnswer(press(kYesButton));
    // A plain hash becomes a carriage return, while a hash after a backslash stays a hash and
    // loses the backslash. So the shown text is Go on?, a line break, then Really#.
    EXPECT_EQ(real("input_dialog_question", {str("Go on?#Really\\#")}), 1);
    platform::queueScriptedDialogAnswer(press(kNoButton));
    // A number is accepted as the question and is shown as its text, 2.5.
    EXPECT_EQ(real("input_dialog_question", {num(2.5)}), 0);
    std::vector<platform::DialogShowing> shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Caption of the game");
    EXPECT_EQ(shown[0].itemText(kQuestionTextItem), "Go on?\rReally#");
    EXPECT_EQ(shown[1].itemText(kQuestionTextItem), "2.5");

    platform::queueScriptedDialogAnswer(press(kDialogOk, {{kInputAnswerEdit, " 12.5kg"}}));
    // The number is read from the start of the entry: the leading blank and the trailing kg are
    // ignored, giving 12.5. An entry with no number at all, as in the next call, gives 0 and not
    // the offered 42.
    EXPECT_EQ(real("input_dialog_get_number", {str("How many?"), num(42)}), 12.5);
    platform::queueScriptedDialogAnswer(press(kDialogOk, {{kInputAnswerEdit, "none"}}));
    EXPECT_EQ(real("input_dialog_get_number", {str("How many?"), num(42)}), 0);
    // Cancel leaves the result as the caller set it.
    platform::queueScriptedDialogAnswer(press(kDialogCancel));
    // Uses call and not real, because a cancelled number dialog gives an undefined value. The test
    // owns the returned value and has to release it.
    Value cancelled = call("input_dialog_get_number", {str("How many?"), num(42)});
    EXPECT_TRUE(cancelled.is(ValueKind::Undefined));
    cancelled.release();
    shown = platform::takeDialogShowings();
    // The earlier take emptied the list, so these are the three number dialogs, the cancelled one
    // included.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].itemText(kInputPromptItem), "How many?");
    EXPECT_EQ(shown[0].itemText(kInputAnswerEdit), "42");

    platform::queueScriptedDialogAnswer(press(kDialogOk, {{kInputAnswerEdit, "Ann"}}));
    EXPECT_EQ(text("input_dialog_get_text", {str("Name?"), str("A#B")}), "Ann");
    platform::queueScriptedDialogAnswer(press(kDialogCancel));
    // Cancelling a text dialog gives an empty text, and not the offered default nor an undefined
    // value as the number dialog does.
    EXPECT_EQ(text("input_dialog_get_text", {str("Name?"), str("x")}), "");
    shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 2u);
    // The offered default goes through the same hash conversion as a prompt.
    EXPECT_EQ(shown[0].itemText(kInputAnswerEdit), "A\rB");

    // Without answers nothing is shown: cancelled.
    EXPECT_EQ(real("input_dialog_question", {str("q")}), 0);
    EXPECT_EQ(text("input_dialog_get_text", {str("p"), str("d")}), "");

    inputState.frame.keyDown[65] = 1;
    run("input_dialog_message", {str("Hello#world")});
    // The plain message is shown through the error dialog backend, so it is not found among the
    // scripted dialog showings.
    std::vector<platform::ErrorDialogShowing> boxes = platform::takeErrorDialogShowings();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Hello\rworld");
    EXPECT_FALSE(isKeyDown(65));  // input is cleared after the dialog
}

TEST_F(InputDialogBuiltins, QueuedDialogsReturnRequestIds) {
    struct Case {
        const char* builtin;
        std::vector<std::string> arguments;
        // The dialog item whose text is compared with shown. The table covers a difference: a hash
        // in the default of input_dialog_get_text_async becomes a line break, while one in its
        // prompt stays as typed.
        int32_t item;
        const char* shown;
    };
    const Case cases[] = {
        {"input_dialog_message_async", {"m#1"}, kMessageTextItem, "m\r1"},
        {"input_dialog_question_async", {"q#"}, kQuestionTextItem, "q\r"},
        {"input_dialog_get_number_async", {"n", "3"}, kInputAnswerEdit, "3"},
        {"input_dialog_get_text_async", {"t", "d#e"}, kInputAnswerEdit, "d\re"},
        {"input_dialog_get_text_async", {"t#", "x"}, kInputPromptItem, "t#"},
        {"input_dialog_login_async", {"user", "secret"}, kLoginUserEdit, "user"},
    };
    std::vector<double> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        std::vector<Value> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(str(a));
        // The call returns a request id without waiting for an answer, so none is queued in this
        // test.
        ids.push_back(real(c.builtin, std::move(arguments)));
        EXPECT_GE(ids.back(), 0);
        // Compares the new id with all the earlier ones. Ids must not repeat even though each
        // request is deleted before the next is made.
        for (size_t j = 0; j + 1 < ids.size(); ++j) EXPECT_NE(ids.back(), ids[j]);
        std::vector<platform::DialogShowing> shown = platform::takeDialogShowings();
        ASSERT_EQ(shown.size(), 1u);
        if (std::string(c.builtin) != "input_dialog_login_async") {
            EXPECT_EQ(shown[0].title, "Caption of the game");
        }
        EXPECT_EQ(shown[0].itemText(c.item), c.shown);
        // The next request is shown once this one is gone.
        deleteAllAsyncOperations();
        closeRequestDialogs();
    }
}

TEST_F(InputDialogBuiltins, ErrorsTheScriptRaisesAndTheHighScoreRows) {
    // Queued first, because the error dialog is modal and asks for its answer during the call.
    // Ignore lets the game go on, which the abort flag confirms.
    platform::queueErrorDialogAnswer(platform::ErrorDialogButton::Ignore);
    run("input_dialog_raise_error", {str("Something broke"), num(0)});
    std::vector<platform::ErrorDialogShowing> shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("Something broke"), std::string::npos);
    EXPECT_TRUE(shown[0].canIgnore);
    EXPECT_FALSE(gameAborting);

    // The high-score rows reach the table through their registered names.
    run("input_dialog_score_style_texts", {str("top"), str("anon"), str("end")});
    run("input_dialog_score_clear");
    run("input_dialog_score_add", {str("Kim"), num(300)});
    // An equal score is placed after the one already in the table, so Kim keeps place 1 and Lee
    // takes place 2.
    run("input_dialog_score_add", {str("Lee"), num(300)});
    run("input_dialog_score_show", {num(1)});
    run("input_dialog_score_draw", {num(0), num(0), num(100), num(95)});
    EXPECT_EQ(real("input_dialog_score_value", {num(2)}), 300);
    EXPECT_EQ(text("input_dialog_score_name", {num(2)}), "Lee");
    EXPECT_EQ(text("input_dialog_score_name", {num(3)}), "anon");
    // Place 3 is empty but exists and gives the name set for empty places. Place 11 is past the
    // end of the table and gives an empty text.
    EXPECT_EQ(text("input_dialog_score_name", {num(11)}), "");
    EXPECT_TRUE(platform::takeErrorDialogShowings().empty());
    // The table is shared by the whole process, so it is set up afresh and shut down here to keep
    // Kim and Lee out of later tests.
    initHighScores();
    shutdownHighScores();
}

TEST_F(InputDialogBuiltins, StoredSettingsAndNotices) {
    run("input_dialog_setting_text", {str("abc")});
    run("input_dialog_setting_pair", {num(3), num(-4)});
    run("input_dialog_setting_real", {num(2.25)});
    run("input_dialog_setting_flag_h", {num(1)});
    run("input_dialog_setting_flag_j");  // registered without arguments: nothing is read
    // Called with no value the row must leave the flag alone, and not read an argument that is not
    // there. With one value, as in the next call, it does store it.
    EXPECT_FALSE(LegacyDisplaySettings.flagJ);
    run("input_dialog_setting_flag_j", {num(1)});
    EXPECT_EQ(LegacyDisplaySettings.settingText, "abc");
    EXPECT_EQ(LegacyDisplaySettings.pairFirst, 3);
    EXPECT_EQ(LegacyDisplaySettings.pairSecond, -4);
    EXPECT_EQ(LegacyDisplaySettings.settingReal, 2.25);
    EXPECT_TRUE(LegacyDisplaySettings.flagH);
    EXPECT_TRUE(LegacyDisplaySettings.flagJ);

    inputState.frame.keyDown[65] = 1;
    // The extended forms also store their options as settings: 1 goes to flagA, 7 to the number
    // and 0 to flagE. The next form swaps the two flags, so both are seen to change in each
    // direction.
    run("input_dialog_show_file_c_ext", {str("readme.txt"), num(1), num(7), num(0)});
    EXPECT_TRUE(LegacyDisplaySettings.flagA);
    EXPECT_FALSE(LegacyDisplaySettings.flagE);
    EXPECT_EQ(LegacyDisplaySettings.settingNumber, 7);
    // The held key is cleared by this call too, just as after a real dialog.
    EXPECT_FALSE(isKeyDown(65));
    run("input_dialog_show_file_a_ext", {str("readme.txt"), num(0), num(1)});
    EXPECT_FALSE(LegacyDisplaySettings.flagA);
    EXPECT_TRUE(LegacyDisplaySettings.flagE);
    EXPECT_TRUE(platform::takeErrorDialogShowings().empty());

    // The unavailable rows still return a value, and it differs by row: 1, 0 or an empty text. The
    // inert row after them leaves its result undefined.
    EXPECT_EQ(real("input_dialog_unavailable_40", {num(0), num(0), num(0), num(0)}), 1);
    EXPECT_EQ(real("input_dialog_unavailable_59", {num(0)}), 0);
    EXPECT_EQ(text("input_dialog_unavailable_64", {num(0)}), "");
    Value inert = call("input_dialog_inert_104", {num(1), num(2)});
    EXPECT_TRUE(inert.is(ValueKind::Undefined));
    inert.release();
}

// ---------------------------------------------------------------- file choosers

TEST_F(InputDialogBuiltins, DefaultExtensions) {
    // The extension comes from the first pattern that names one. Patterns are the parts after a
    // bar, so a filter without a bar gives none, and *.txt inside a description does not count.
    // With several patterns in one part the first is used, so *.png;*.jpg gives png. A bare * is
    // passed over, which is how the last case reaches txt.
    const struct {
        const char* filter;
        const char* extension;
    } cases[] = {
        {"Text files|*.txt|All files|*.*", "txt"},
        {"Text files (*.txt)|*.txt", "txt"},
        {"Images|*.png;*.jpg|All|*.*", "png"},
        {"Saves|*.sav", "sav"},
        {"All files|*.*", ""},
        {"no bar *.txt", ""},
        {"Any|*", ""},
        {"", ""},
        {"Any|*|Text|*.txt", "txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultExtensionOf(c.filter), c.extension) << c.filter;
    // An empty answer cancels the chooser, but the request is recorded all the same, so its
    // contents can be checked without choosing a file.
    platform::queueFileDialogAnswer(std::nullopt);
    run("input_dialog_save_file", {str("Text files|*.txt|All files|*.*"), str("save")});
    platform::OpenFileRequest request = platform::lastFileDialogRequest();
    EXPECT_EQ(request.defaultExtension, "txt");
    // The filter's four parts between bars make two entries, each a description with its pattern.
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].description, "Text files");
    EXPECT_EQ(request.filters[0].pattern, "*.txt");
    EXPECT_EQ(request.filters[1].pattern, "*.*");
    EXPECT_EQ(request.defaultName, "save");
    platform::queueFileDialogAnswer(std::nullopt);
    run("input_dialog_open_file", {str("Text files|*.txt"), str("x")});
    // Only the save chooser gets a default extension; opening a file with the same kind of filter
    // leaves it empty.
    EXPECT_EQ(platform::lastFileDialogRequest().defaultExtension, "");
}

TEST_F(InputDialogBuiltins, ChosenPathsJoinTheAllowListsAndCancelAddsNothing) {
    namespace fs = std::filesystem;
    // The paths are only names for the scripted chooser to return; the test creates no files
    // there.
    const std::string base = (fs::temp_directory_path() / "playform-chooser").string();
    const std::string opened = base + "/picked/level.txt";
    const std::string saved = base + "/picked/out.sav";
    const fs::path before = fs::current_path();

    platform::queueFileDialogAnswer(opened);
    EXPECT_EQ(text("input_dialog_open_file", {str("Levels|*.txt"), str("level")}), opened);
    EXPECT_TRUE(isPathAllowed(readAllowList, opened));
    // Choosing a file to open allows reading it but not writing it. The save chooser below does
    // the opposite, so the two lists stay separate.
    EXPECT_FALSE(isPathAllowed(writeAllowList, opened));

    platform::queueFileDialogAnswer(saved);
    EXPECT_EQ(text("input_dialog_save_file_ext", {str("Saves|*.sav"), str("out"), str(base), str("Save as")}), saved);
    EXPECT_TRUE(isPathAllowed(writeAllowList, saved));
    EXPECT_FALSE(isPathAllowed(readAllowList, saved));
    platform::OpenFileRequest request = platform::lastFileDialogRequest();
    // The third argument of the extended form is the starting folder and the fourth is the title.
    EXPECT_EQ(request.initialDirectory, base);
    EXPECT_EQ(request.title, "Save as");

    const std::string other = base + "/other.txt";
    for (const char* row : {"input_dialog_open_file", "input_dialog_save_file"}) {
        SCOPED_TRACE(row);
        platform::queueFileDialogAnswer(std::nullopt);
        inputState.frame.keyDown[65] = 1;
        // The path is offered as the default name. After a cancel it must appear in neither list,
        // since offering a name is not the same as the player choosing it.
        EXPECT_EQ(text(row, {str("Any|*.*"), str(other)}), "");
        EXPECT_FALSE(isPathAllowed(readAllowList, other));
        EXPECT_FALSE(isPathAllowed(writeAllowList, other));
        EXPECT_FALSE(isKeyDown(65));
    }
    // The choosers were given another folder to start in, and the process's own working directory
    // must not have moved.
    EXPECT_EQ(fs::current_path(), before);
    // Four requests: one open, one extended save and the two cancelled ones. A cancelled chooser
    // is counted too.
    EXPECT_EQ(platform::fileDialogRequestCount(), 4);
}

TEST_F(InputDialogBuiltins, DefaultNamesAreCutTo259BytesAtACharacterBoundary) {
    const struct {
        std::string name;
        // Counted in bytes, not characters. A name of up to 259 bytes is kept whole, so the
        // 200-byte case comes back unchanged.
        size_t kept;
    } cases[] = {
        {std::string(300, 'n'), 259},
        {std::string(259, 'n'), 259},
        {std::string(258, 'n') + "\xC3\xA9", 258},       // the two-byte character would end at 260
        {std::string(257, 'n') + "\xC3\xA9" + "x", 259},  // it ends at 259 and is kept
        {std::string(150, 'a') + std::string(50, 'b'), 200},
    };
    for (const auto& c : cases) {
        platform::queueFileDialogAnswer(std::nullopt);
        run("input_dialog_open_file", {str("Any|*.*"), str(c.name)});
        // The expected name is always the front part of the given one: 258 letters and a two-byte
        // character make 260 bytes, so the whole character is dropped and 258 remain.
        EXPECT_EQ(platform::lastFileDialogRequest().defaultName, c.name.substr(0, c.kept)) << c.name.size();
    }
}

}  // namespace

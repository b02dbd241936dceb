// Keyboard and mouse input latched once per step: message sequences against the
// frame side seen by each step, the keyboard text, the key map and the clearing
// operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/command_line_switches.h"
#include "base/error_context.h"
#include "host/input_state.h"

namespace {

// One window message.
struct Msg {
    // The kind decides what value means: a key code for Down, Repeat and Up, a UTF-16 unit for
    // Char, a button number for MDown and MUp. The wheel kinds ignore it.
    enum Kind { Down, Repeat, Up, Char, MDown, MUp, WheelUp, WheelDown } kind;
    int32_t value = 0;
};

// Feeds one message to the handler the window side calls. Nothing shows in the frame side until
// updateInputForStep() runs, so several messages sent in a row belong to the same step. The fixed
// mouse position 5, 6 does not matter here, as frameText() leaves positions out.
void send(const Msg& m) {
    // Starts false, so the check below proves that the wheel handler itself set it.
    bool handled = false;
    switch (m.kind) {
        case Msg::Down: onKeyDown(m.value, 0, false); break;
        case Msg::Repeat: onKeyDown(m.value, 0, true); break;
        case Msg::Up: onKeyUp(m.value, 0); break;
        case Msg::Char: onCharacter(uint16_t(m.value)); break;
        case Msg::MDown: onMouseButtonDown(m.value, 5, 6); break;
        case Msg::MUp: onMouseButtonUp(m.value, 5, 6); break;
        case Msg::WheelUp: onMouseWheelUp(0, 5, 6, &handled); break;
        case Msg::WheelDown: onMouseWheelDown(0, 5, 6, &handled); break;
    }
    if (m.kind == Msg::WheelUp || m.kind == Msg::WheelDown) {
        EXPECT_TRUE(handled);
    }
}

// Lists the indexes of the set flags, with base added for printing. Button arrays count from 0
// while buttons count from 1: flags {0, 1, 1} with base 1 give "mdown=2,3".
void appendList(std::string& out, const char* name, const uint8_t* flags, int32_t count, int32_t base = 0) {
    std::string list;
    for (int32_t k = 0; k < count; ++k)
        if (flags[k]) list += (list.empty() ? "" : ",") + std::to_string(k + base);
    // With no flag set, neither the name nor a separator is written; the space is added between
    // parts and never in front of the first one.
    if (!list.empty()) out += std::string(out.empty() ? "" : " ") + name + "=" + list;
}

// Zero stands for "none" in these fields and is left out, so an expected text without "cur"
// asserts that currentKey is 0.
void appendNumber(std::string& out, const char* name, int32_t n) {
    if (n) out += std::string(out.empty() ? "" : " ") + name + "=" + std::to_string(n);
}

// The frame side as the scripts see it; empty parts are left out.
std::string frameText() {
    // Reads the latched side, not inputState.message; a message sent after the last latch is
    // therefore not in the text.
    const InputFrameSide& f = inputState.frame;
    std::string out;
    appendList(out, "down", f.keyDown, kKeyCodeCount);
    appendList(out, "pressed", f.keyPressed, kKeyCodeCount);
    appendList(out, "released", f.keyReleased, kKeyCodeCount);
    appendNumber(out, "cur", f.currentKey);
    appendNumber(out, "last", f.lastKey);
    // Index 0 is the pointer device that the window's mouse messages feed. State of other devices
    // does not show in this text and has to be checked through the accessors.
    appendList(out, "mdown", f.buttonDown[0], 3, 1);
    appendList(out, "mpressed", f.buttonPressed[0], 3, 1);
    appendList(out, "mreleased", f.buttonReleased[0], 3, 1);
    appendNumber(out, "mcur", f.currentButton[0]);
    appendNumber(out, "mlast", f.lastButton[0]);
    if (f.wheelUp[0]) out += std::string(out.empty() ? "" : " ") + "wheelup";
    if (f.wheelDown[0]) out += std::string(out.empty() ? "" : " ") + "wheeldown";
    appendNumber(out, "char", f.lastCharacter);
    std::string text = keyboardTextUtf8();
    if (!text.empty()) out += std::string(out.empty() ? "" : " ") + "text=" + text;
    return out;
}

class InputStateTest : public testing::Test {
protected:
    void SetUp() override {
        // The switches must be reset before initInput(), which picks live, recording or playback
        // mode from them.
        commandLineSwitches = CommandLineSwitches{};
        initInput();
    }
    void TearDown() override {
        // Input is shut down while the switches still have the values it was started with; the
        // reset after it keeps a recording test's mode and path from reaching the next test.
        shutdownInput();
        commandLineSwitches = CommandLineSwitches{};
    }
};

// One row of the table below. Both vectors need the same length, and an empty inner vector is a
// step in which no message arrives.
struct StepCase {
    const char* name;
    std::vector<std::vector<Msg>> steps;  // messages before each step
    std::vector<std::string> frames;      // the frame side after each step
};

// Each row runs from a cleared state. Note the difference between the two quick taps: a key
// pressed and released within one step gives both edges, a mouse button gives the release alone.
TEST_F(InputStateTest, MessageSequencesGiveTheFrameSideOfEachStep) {
    // Characters are expected in decimal: 99 is 'c', 266 is 0x10A, 56832 is 0xDE00. The low bytes
    // of 0x100 and 0x10A are 0 and 10, so a control character test on the low byte would drop
    // them. In the typing row unit 10 adds nothing: had it been stored, the backspace would have
    // removed it and left "abc" instead of "ac".
    const StepCase cases[] = {
        {"held key: pressed first, down throughout, released after",
         {{{Msg::Down, 65}}, {{Msg::Repeat, 65}}, {}, {{Msg::Up, 65}}, {}},
         {"down=65 pressed=65 cur=65 last=65", "down=65 cur=65 last=65", "down=65 cur=65 last=65",
          "released=65 last=65", "last=65"}},
        {"auto-repeat never presses again",
         {{{Msg::Down, 70}, {Msg::Repeat, 70}, {Msg::Repeat, 70}}, {{Msg::Repeat, 70}}},
         {"down=70 pressed=70 cur=70 last=70", "down=70 cur=70 last=70"}},
        {"quick key tap: both edges",
         {{{Msg::Down, 65}, {Msg::Up, 65}}, {}},
         {"pressed=65 released=65 last=65", "last=65"}},
        {"releasing the current key brings back the one still held",
         {{{Msg::Down, 65}, {Msg::Down, 66}}, {{Msg::Up, 66}}, {{Msg::Up, 65}}},
         {"down=65,66 pressed=65,66 cur=66 last=66", "down=65 released=66 cur=65 last=66", "released=65 last=66"}},
        {"releasing a key that is not current keeps the current one",
         {{{Msg::Down, 65}, {Msg::Down, 66}, {Msg::Up, 65}}},
         {"down=66 pressed=65,66 released=65 cur=66 last=66"}},
        {"quick click: released without pressed",
         {{{Msg::MDown, 1}, {Msg::MUp, 1}}, {}},
         {"mreleased=1 mlast=1", "mlast=1"}},
        {"held button",
         {{{Msg::MDown, 2}}, {}, {{Msg::MUp, 2}}},
         {"mdown=2 mpressed=2 mcur=2 mlast=2", "mdown=2 mcur=2 mlast=2", "mreleased=2 mlast=2"}},
        {"buttons outside 1..3 are ignored",
         {{{Msg::MDown, 0}, {Msg::MDown, 4}}},
         {""}},
        {"wheel for one step",
         {{{Msg::WheelUp, 0}}, {{Msg::WheelDown, 0}}, {}},
         {"wheelup", "wheeldown", ""}},
        {"backspace on an empty text changes nothing but the last character",
         {{{Msg::Char, 8}}},
         {"char=8"}},
        {"typing, control characters and backspace",
         {{{Msg::Char, 'a'}, {Msg::Char, 'b'}, {Msg::Char, 10}, {Msg::Char, 8}, {Msg::Char, 'c'}}},
         {"char=99 text=ac"}},
        {"CJK and U+0100 are kept (the whole unit is tested)",
         {{{Msg::Char, 0x4E00}, {Msg::Char, 0x100}, {Msg::Char, 0x10A}}},
         {"char=266 text=\xE4\xB8\x80\xC4\x80\xC4\x8A"}},
        {"an astral character is two units, and backspace takes both",
         {{{Msg::Char, 'x'}, {Msg::Char, 0xD83D}, {Msg::Char, 0xDE00}}, {{Msg::Char, 8}}},
         {"char=56832 text=x\xF0\x9F\x98\x80", "char=8 text=x"}},
        {"key codes above 255 are ignored",
         {{{Msg::Down, 300}, {Msg::Up, 256}}},
         {""}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, and last key, last button and last character outlive a step,
        // so without this they would show up in the next row.
        clearInputState();
        // Has to stop the test, since the loop indexes frames with the step number.
        ASSERT_EQ(c.steps.size(), c.frames.size());
        for (size_t s = 0; s < c.steps.size(); ++s) {
            for (const Msg& m : c.steps[s]) send(m);
            // Latches once after all messages of the step, also when there were none: that is what
            // makes the pressed, released and wheel flags go away again.
            updateInputForStep();
            EXPECT_EQ(frameText(), c.frames[s]) << "step " << s;
        }
    }
}

TEST_F(InputStateTest, TheKeyMapReplacesCodesBeforeTheyReachTheState) {
    setKeyMapping(65, 66);
    setKeyMapping(300, 1);  // ignored
    EXPECT_EQ(mapKeyCode(65), 66);
    EXPECT_EQ(mapKeyCode(300), 300);
    // The handler applies the map itself, so callers pass the unmapped code. The frame side then
    // knows just 66, with no trace of 65.
    onKeyDown(65, 0, false);
    updateInputForStep();
    EXPECT_EQ(frameText(), "down=66 pressed=66 cur=66 last=66");
    resetKeyMap();
    EXPECT_EQ(mapKeyCode(65), 65);
}

TEST_F(InputStateTest, MousePositionIsLatchedIntoDeviceZero) {
    // A negative x shows that positions keep their sign and are not clamped to the window.
    onMouseMove(-3, 40);
    EXPECT_EQ(inputState.frame.mouseX, 0);  // not before the step
    updateInputForStep();
    EXPECT_EQ(inputState.frame.mouseX, -3);
    EXPECT_EQ(inputState.frame.mouseY, 40);
    // The per-device arrays get the same position as the single fields, in slot 0.
    EXPECT_EQ(inputState.frame.windowMouseX[0], -3);
    EXPECT_EQ(inputState.frame.windowMouseY[0], 40);
}

TEST_F(InputStateTest, AFullKeyboardTextRestartsEmptyBeforeTheNewUnit) {
    // Typing fills the text up to 1,023 units. The unit after that first empties the text and is
    // then stored alone, which is why 'b' is all that is left below.
    for (int i = 0; i < kKeyboardTextRestartLength; ++i) onCharacter('a');
    updateInputForStep();
    EXPECT_EQ(std::string(keyboardTextUtf8()), std::string(1023, 'a'));
    onCharacter('b');
    updateInputForStep();
    EXPECT_STREQ(keyboardTextUtf8(), "b");

    // 1,024 units set by a script, then a unit typed.
    setKeyboardText(std::string(1030, 'z').c_str());
    // A script can set one unit more than typing reaches, and the rest of the 1,030 is cut off.
    // The restart must therefore also work from 1,024, a length that a comparison for exactly the
    // restart length would miss.
    EXPECT_EQ(std::string(keyboardTextUtf8()), std::string(1024, 'z'));
    onCharacter('c');
    updateInputForStep();
    EXPECT_STREQ(keyboardTextUtf8(), "c");
    // The old units must be zeroed, not merely hidden behind a terminator. The loop includes index
    // kKeyboardTextCapacity, the slot after the last unit.
    for (int32_t k = 1; k <= kKeyboardTextCapacity; ++k) EXPECT_EQ(inputState.frame.keyboardText[k], 0) << k;
}

TEST_F(InputStateTest, SetKeyboardTextStopsBeforeACharacterThatDoesNotFitWhole) {
    // 1,023 units plus a surrogate pair would make 1,025, one above the limit of 1,024. Storing
    // just the first half would leave a lone surrogate, so the whole character is left out.
    std::string text(1023, 'q');
    text += "\xF0\x9F\x98\x80";  // two units: one too many
    setKeyboardText(text.c_str());
    EXPECT_EQ(inputState.message.textLength, 1023);
    EXPECT_EQ(std::string(keyboardTextUtf8()), std::string(1023, 'q'));
    setKeyboardText("\xE4\xB8\x80\xF0\x9F\x98\x80!");
    // The length counts UTF-16 units, not bytes or characters: 1 for the CJK character, 2 for the
    // astral one and 1 for '!', from 8 bytes of UTF-8.
    EXPECT_EQ(inputState.message.textLength, 4);
    EXPECT_STREQ(keyboardTextUtf8(), "\xE4\xB8\x80\xF0\x9F\x98\x80!");
    // The message side holds it too, so the next latch keeps it.
    updateInputForStep();
    EXPECT_STREQ(keyboardTextUtf8(), "\xE4\xB8\x80\xF0\x9F\x98\x80!");
    // A null text is accepted and means an empty one.
    setKeyboardText(nullptr);
    EXPECT_STREQ(keyboardTextUtf8(), "");
    // A lone surrogate reads as the replacement character.
    onCharacter(0xDC00);
    updateInputForStep();
    EXPECT_STREQ(keyboardTextUtf8(), "\xEF\xBF\xBD");
}

TEST_F(InputStateTest, AccessorsIgnoreAndReadOutOfRangeAsNothing) {
    // Written to both sides at once: readable without a step, and not overwritten by the next
    // latch. Unlike a typed character it is not split into units.
    setLastCharacter(0x1F600);
    EXPECT_EQ(lastCharacter(), 0x1F600);  // the whole code point
    EXPECT_EQ(inputState.message.lastCharacter, 0x1F600);
    onKeyDown(65, 0, false);
    // Setting the last key also resets the current key on the message side. The press of 65 just
    // before is what makes this visible, since currentKey would otherwise be 0 anyway.
    setLastKeyCode(90);
    EXPECT_EQ(inputState.message.currentKey, 0);
    updateInputForStep();
    EXPECT_EQ(lastKeyCode(), 90);
    EXPECT_EQ(currentKeyCode(), 0);
    // Out of range, so the call changes nothing and the current key stays 0.
    setCurrentKeyCode(300);
    EXPECT_EQ(currentKeyCode(), 0);
    setCurrentKeyCode(77);
    updateInputForStep();
    EXPECT_EQ(currentKeyCode(), 77);  // kept through the latch
    // One below the range, the first code above it, and one far above it.
    for (int32_t code : {-1, 256, 1000}) {
        EXPECT_FALSE(isKeyDown(code));
        EXPECT_FALSE(isKeyPressed(code));
        EXPECT_FALSE(isKeyReleased(code));
    }
    // Device 9 is the highest one accepted. The calls with button 4 and with device 10 are
    // ignored, so device 0 still reads 0 afterwards.
    setLastMouseButton(2, 9);
    setCurrentMouseButton(3, 9);
    setLastMouseButton(4, 0);
    setCurrentMouseButton(1, 10);
    EXPECT_EQ(lastMouseButton(9), 2);
    EXPECT_EQ(currentMouseButton(9), 3);
    EXPECT_EQ(lastMouseButton(0), 0);
    EXPECT_EQ(lastMouseButton(10), 0);
    EXPECT_EQ(currentMouseButton(-1), 0);
    // Button 0 is invalid on a valid device, and the next line has a valid button on an invalid
    // device; both read as not down.
    EXPECT_FALSE(isMouseButtonDown(0, 0));
    EXPECT_FALSE(isMouseButtonDown(1, 10));
    EXPECT_FALSE(isMouseWheelUp(10));
    EXPECT_FALSE(isMouseWheelDown(-1));
}

TEST_F(InputStateTest, ClearingForgetsHeldKeysOnBothSides) {
    onKeyDown(65, 0, false);
    onKeyDown(66, 0, false);
    onMouseButtonDown(1, 0, 0);
    onCharacter('k');
    onMouseMove(12, 13);
    updateInputForStep();
    // Has to clear the key on both sides. If the message side still held 65, the following latch
    // would bring it back as down.
    clearKey(65);
    EXPECT_FALSE(isKeyDown(65));
    updateInputForStep();
    EXPECT_FALSE(isKeyDown(65));  // the message side forgot it too
    EXPECT_TRUE(isKeyDown(66));
    clearMouseButton(1, 0);
    updateInputForStep();
    EXPECT_FALSE(isMouseButtonDown(1, 0));
    clearKeyboardText();
    updateInputForStep();
    EXPECT_STREQ(keyboardTextUtf8(), "");
    clearKeyboardState();
    updateInputForStep();
    // What the narrow operations leave alone: clearMouseButton() keeps the current and last button
    // numbers, and neither clearKeyboardText() nor clearKeyboardState() touches the last
    // character, here 107 for 'k'.
    EXPECT_EQ(frameText(), "mcur=1 mlast=1 char=107");

    onKeyDown(67, 0, false);
    onMouseButtonDown(3, 0, 0);
    updateInputForStep();
    // Stops the test on a mismatch, because the hook is called on the next line.
    ASSERT_EQ(runtimeErrorHooks.clearInputState, clearInputState);  // the error dialog's hook
    runtimeErrorHooks.clearInputState();
    EXPECT_EQ(frameText(), "");
    // The second latch shows that the message side was emptied as well; the held 67 and button 3
    // would otherwise return here.
    updateInputForStep();
    EXPECT_EQ(frameText(), "");
    EXPECT_EQ(inputState.frame.mouseX, 12);  // where the pointer is stays known

    // Window messages feed device 0, so device 4 is filled directly. Index 1 of buttonDown is
    // button 2, the one asked for below.
    inputState.frame.lastButton[4] = 2;
    inputState.frame.buttonDown[4][1] = 1;
    inputState.frame.wheelUp[4] = 1;
    clearPointerDevice(4);
    EXPECT_EQ(lastMouseButton(4), 0);
    EXPECT_FALSE(isMouseButtonDown(2, 4));
    EXPECT_FALSE(isMouseWheelUp(4));
}

TEST_F(InputStateTest, AnEditedFrameSideIsCopiedBackBeforeTheLatch) {
    inputState.frame.keyDown[40] = 1;
    inputState.frame.currentKey = 40;
    // Tells the next latch to copy the frame side to the message side first. Without the flag the
    // latch would overwrite key 40 with the message side, which has never seen it. The latch
    // resets the flag.
    inputState.frameSideEdited = true;
    updateInputForStep();
    EXPECT_TRUE(isKeyDown(40));
    EXPECT_EQ(currentKeyCode(), 40);
    EXPECT_FALSE(inputState.frameSideEdited);
    onKeyUp(40, 0);
    updateInputForStep();
    EXPECT_FALSE(isKeyDown(40));
    EXPECT_TRUE(isKeyReleased(40));
}

// ---- recording and playback ----

class InputRecording : public InputStateTest {
protected:
    void SetUp() override {
        std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/input-rec-XXXXXX";
        // mkdtemp() replaces the X's in the buffer it is given, so base holds the real directory
        // name afterwards.
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        dir_ = base;
        path_ = dir_ + "/session.rec";
        InputStateTest::SetUp();
    }
    void TearDown() override {
        // Runs first because it shuts input down, which closes the recording before its directory
        // is removed.
        InputStateTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // Restarts input in the mode given by the switches. The order matters: the shutdown closes the
    // previous file, and initInput() reads the switches, so they must be set between the two.
    void restartInput(bool record, bool play) {
        shutdownInput();
        commandLineSwitches.recordInput = record;
        commandLineSwitches.playInput = play;
        commandLineSwitches.inputFilePath = path_;
        initInput();
    }
    std::string dir_, path_;
};

TEST_F(InputRecording, FramesAreWrittenAsPythonStructReadsThemAndPlayedBack) {
    restartInput(true, false);
    ASSERT_EQ(inputRecordMode, InputRecordMode::recording);
    const std::vector<std::vector<Msg>> steps = {
        {{Msg::Down, 65}, {Msg::Char, 'a'}},
        {{Msg::MDown, 1}, {Msg::WheelUp, 0}},
        {{Msg::Up, 65}, {Msg::MUp, 1}, {Msg::Char, 0x4E00}},
        {{Msg::Down, 66}},
    };
    std::vector<std::string> seen;
    for (size_t s = 0; s < steps.size(); ++s) {
        // The mouse moves once, before the first step; the position persists, so all four records
        // end in 10,-20.
        if (s == 0) onMouseMove(10, -20);
        for (const Msg& m : steps[s]) send(m);
        updateInputForStep();
        seen.push_back(frameText());
        // Measured while the recording is still open, so a record kept in a buffer would make the
        // size too small.
        EXPECT_EQ(std::filesystem::file_size(path_), (s + 1) * kInputRecordFrameSize);  // flushed each step
    }
    restartInput(false, false);  // closes the file

    std::string output;
    ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/host/input_record_frames.py " + path_,
                         output),
              0)
        << output;
    // Field order: last character, text, last key, current key, keys down, pressed and released,
    // last and current button, three groups of button flags ending with the released ones, wheel
    // up and down, mouse position. In the third line key 65 and button 1 are let go, so both
    // current values are 0 while the last ones stay.
    EXPECT_EQ(output,
              "97|a|65|65|65|65||0|0|000|000|000|00|10,-20\n"
              "97|a|65|65|65|||1|1|100|100|000|10|10,-20\n"
              "19968|a\xE4\xB8\x80|65|0|||65|1|0|000|000|100|00|10,-20\n"
              "19968|a\xE4\xB8\x80|66|66|66|66||1|0|000|000|000|00|10,-20\n");

    // A truncated record after the last whole one counts as the end.
    {
        // The stream is closed at the end of this block, so the extra bytes are in the file before
        // playback opens it.
        std::ofstream tail(path_, std::ios::binary | std::ios::app);
        tail << std::string(1000, '\x7f');
    }
    restartInput(true, true);  // playback wins
    ASSERT_EQ(inputRecordMode, InputRecordMode::playback);
    // A live move that must not show: mouseX has to stay at the recorded 10.
    onMouseMove(99, 99);
    for (size_t s = 0; s < steps.size(); ++s) {
        onKeyDown(90, 0, false);  // live messages are not read during playback
        updateInputForStep();
        EXPECT_EQ(frameText(), seen[s]) << "step " << s;
        EXPECT_EQ(inputState.frame.mouseX, 10);
    }
    EXPECT_EQ(inputState.frame.windowMouseX[0], 0);  // not recorded, not played back
    // At the end of the file the held key stays down; its edges are gone.
    for (int extra = 0; extra < 2; ++extra) {
        // Key 66 was pressed in the last record. Past the end it stays down and current, but a
        // repeated "pressed" would make games see a new press every step.
        updateInputForStep();
        EXPECT_EQ(frameText(), "down=66 cur=66 last=66 mlast=1 char=19968 text=a\xE4\xB8\x80");
    }
    EXPECT_EQ(std::filesystem::file_size(path_), 4 * kInputRecordFrameSize + 1000);  // never written
}

TEST_F(InputRecording, AFileThatCannotBeOpenedLeavesInputLive) {
    // The parent directory does not exist, so the file can be neither read nor created; both modes
    // have to fall back to live input.
    path_ = dir_ + "/missing/dir/x.rec";
    restartInput(false, true);
    EXPECT_EQ(inputRecordMode, InputRecordMode::live);
    restartInput(true, false);
    EXPECT_EQ(inputRecordMode, InputRecordMode::live);
    onKeyDown(65, 0, false);
    updateInputForStep();
    EXPECT_TRUE(isKeyDown(65));
}

TEST_F(InputRecording, DecodingReTerminatesTheTextAndRefusesShortRecords) {
    uint8_t record[kInputRecordFrameSize];
    InputFrameSide f;
    f.keyDown[7] = 1;
    f.lastCharacter = 0x1F600;  // a code point set by a script keeps its low 16 bits
    encodeInputRecordFrame(f, record);
    // Fills all 1,025 units, including the terminator slot. The text starts after the 2 bytes of
    // the last character and is little-endian: unit 1024 lies at bytes 2050 and 2051.
    for (int k = 0; k < 1025; ++k) {
        record[2 + 2 * k] = 'w';
        record[3 + 2 * k] = 0;
    }
    InputFrameSide back;
    // One byte short is refused, and the output must stay untouched, as the key check on the next
    // line shows.
    EXPECT_FALSE(decodeInputRecordFrame(record, kInputRecordFrameSize - 1, back));
    EXPECT_FALSE(back.keyDown[7]);
    ASSERT_TRUE(decodeInputRecordFrame(record, kInputRecordFrameSize, back));
    EXPECT_EQ(back.lastCharacter, 0xF600);
    EXPECT_TRUE(back.keyDown[7]);
    EXPECT_EQ(back.keyboardText[1023], 'w');
    // The record holds 'w' here, so the zero comes from the decoder, which terminates the text
    // whatever the file says.
    EXPECT_EQ(back.keyboardText[1024], 0);
}

}  // namespace

// The window-message adapter: SDL events pushed into the queue come out of the
// message pump as the window procedure's message records.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "platform/message_pump.h"
#include "platform/window.h"
#include "platform/window_messages.h"

namespace {

using namespace platform;

// One call of the window procedure, kept as plain values. The test helpers push synthetic SDL
// events, the pump hands them to record as the routed procedure, and the tests compare the
// resulting list with the expected one. The defaulted equality covers all three fields, so a
// single wrong bit in lParam fails a test.
struct Message {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    bool operator==(const Message&) const = default;
};
// Shared by the whole suite: record appends to it while the pump runs, so its order is the order
// of delivery. SetUp and pump() clear it.
std::vector<Message> received;

// Keeps the messages the tests look at; the window's own show and expose traffic is left out.
int64_t record(Window*, uint32_t message, uint64_t wParam, int64_t lParam) {
    received.push_back({message, wParam, lParam});
    return 0;
}

// gtest prints a failing list through this operator. Hex shows the packed halves of wParam and
// lParam, and std::dec puts the stream back for whatever gtest writes next.
std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << std::hex << "{0x" << m.message << ", 0x" << m.wParam << ", 0x" << m.lParam << "}" << std::dec;
}

// One window serves every test, while the routing and the keyboard state are set afresh for each.
// The push helpers start from a zeroed event, so windowID stays 0, and the tests expect such
// events to reach the routed window.
class WindowMessages : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = createWindow("adapter", 0, 0, 320, 200, WindowStyle{});
        ASSERT_NE(window, nullptr) << windowErrorText();
    }
    static void TearDownTestSuite() {
        // The route is dropped before the window is destroyed, so the routing does not keep a
        // pointer that outlives its window.
        routeWindowMessages(nullptr, nullptr);
        destroyWindow(window);
        window = nullptr;
    }
    void SetUp() override {
        // The order matters: the first pump drains leftover events before record is routed, and
        // the second delivers whatever the reset and the routing caused, which the final clear
        // throws away. The reset is needed because tests may end with keys held; the Alt test
        // leaves Control, Alt and right Shift down.
        pumpPendingMessages();
        routeWindowMessages(window, record);
        resetKeyboardState();
        pumpPendingMessages();
        received.clear();
    }
    void TearDown() override { routeWindowMessages(nullptr, nullptr); }

    // Queues one key event and delivers nothing until the next pump. The symbol is what the layout
    // produces and the scancode is the position, so a case can let the two disagree.
    static void key(bool down, SDL_Scancode scancode, SDL_Keycode symbol, uint16_t mod = 0, uint8_t repeat = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = symbol;
        event.key.keysym.mod = mod;
        // SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and a
        // negative number on error. The assertion leaves only this helper; the calling test runs
        // on.
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void text(const char* utf8) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // The copy stops one byte short of the array in an event that was zeroed, so the text
        // stays terminated. Longer input is cut without notice, possibly inside a UTF-8 sequence.
        std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    // The two data values depend on the event: width and height for a size change, and left at 0
    // by the events here that carry none.
    static void windowEvent(SDL_WindowEventID id, int32_t a = 0, int32_t b = 0) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = id;
        event.window.data1 = a;
        event.window.data2 = b;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    // The messages of the events pushed so far, without the window's own traffic.
    static std::vector<Message> pump() {
        // Clearing first means that each call returns only what this pump delivers. Key state
        // follows the pump too: a key that was pushed but not yet pumped still reads as up.
        received.clear();
        pumpPendingMessages();
        return received;
    }

    static Window* window;
};
Window* WindowMessages::window = nullptr;

// The low word of a key message's lParam is the repeat count, 1 for a press.
constexpr int64_t kDownBits = 1;
// A release has the same count of 1 and, as in Win32, both the previous-state bit and the
// transition bit set.
constexpr int64_t kUpBits = 1 | kKeyRepeatBit | kKeyTransitionBit;
// The scan code sits in bits 16 to 23, so scan(0x2A) is 0x2A0000. The value is widened before the
// shift.
int64_t scan(uint32_t code) { return static_cast<int64_t>(code) << 16; }

// Each row is pressed and released on its own, and the whole message list is compared, so an extra
// or missing message fails as well.
TEST_F(WindowMessages, KeysBecomeVirtualKeyCodes) {
    struct Case {
        const char* what;
        SDL_Scancode scancode;
        SDL_Keycode symbol;
        uint16_t mod;
        uint32_t virtualKey;
        int64_t extra;  // scan code and extended bit
    };
    // A Latin symbol decides the letter, and a non-Latin one falls back to the key's position. The
    // digit row goes by position even when the layout gives a symbol. Function keys count up from
    // 0x70, so F5 is 0x70 + 4 = 0x74 and F24 is 0x70 + 23 = 0x87. For the keypad, KMOD_NUM in mod
    // chooses between the digit and the navigation key: keypad 1 is 0x61 with it and 0x23 (End)
    // without.
    const Case cases[] = {
        {"letter", SDL_SCANCODE_A, SDLK_a, 0, 'A', 0},
        {"letter by the layout (AZERTY's A on Q)", SDL_SCANCODE_Q, SDLK_a, 0, 'A', 0},
        {"non-Latin letter by position", SDL_SCANCODE_A, 0x444, 0, 'A', 0},
        {"digit", SDL_SCANCODE_7, SDLK_7, 0, '7', 0},
        {"digit row giving a symbol", SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1', 0},
        {"function key", SDL_SCANCODE_F5, SDLK_F5, 0, 0x74, 0},
        {"F24", SDL_SCANCODE_F24, SDLK_F24, 0, 0x87, 0},
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x20, 0},
        {"minus", SDL_SCANCODE_MINUS, SDLK_MINUS, 0, 0xBD, 0},
        {"left arrow", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0x25, kKeyExtendedBit},
        {"insert", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, 0x2D, kKeyExtendedBit},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, 0x10, scan(0x2A)},
        {"left Control", SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, 0x11, scan(0x1D)},
        {"right Control", SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, 0x11, scan(0x1D) | kKeyExtendedBit},
        {"left Windows key", SDL_SCANCODE_LGUI, SDLK_LGUI, 0, 0x5B, kKeyExtendedBit},
        {"keypad 1, Num Lock on", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM, 0x61, 0},
        {"keypad 1, Num Lock off", SDL_SCANCODE_KP_1, SDLK_KP_1, 0, 0x23, 0},
        {"keypad 0, Num Lock on", SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, 0x60, 0},
        {"keypad 0, Num Lock off", SDL_SCANCODE_KP_0, SDLK_KP_0, 0, 0x2D, 0},
        {"keypad 5, Num Lock off", SDL_SCANCODE_KP_5, SDLK_KP_5, 0, 0x0C, 0},
        {"keypad 8, Num Lock off", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, 0x26, 0},
        {"keypad point, Num Lock on", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, 0x6E, 0},
        {"keypad point, Num Lock off", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, 0x2E, 0},
        {"keypad divide", SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, KMOD_NUM, 0x6F, kKeyExtendedBit},
        {"keypad multiply", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, 0x6A, 0},
        {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x0D, kKeyExtendedBit},
    };
    for (const Case& c : cases) {
        // The release is pushed along with the press, so no key is still held when the next row
        // starts.
        key(true, c.scancode, c.symbol, c.mod);
        key(false, c.scancode, c.symbol, c.mod);
        std::vector<Message> got = pump();
        std::vector<Message> want = {{MessageKeyDown, c.virtualKey, kDownBits | c.extra},
                                     {MessageKeyUp, c.virtualKey, kUpBits | c.extra}};
        // Enter is the one row that also gives a character. It comes between the press and the
        // release and carries the press's lParam, hence the insertion at position 1.
        if (c.virtualKey == 0x0D) want.insert(want.begin() + 1, {MessageChar, 13, kDownBits | c.extra});
        EXPECT_EQ(got, want) << c.what;
    }
}

// Covers the system-key variants and the separate codes of the left and right modifiers. The steps
// build on each other: the keys pressed in the middle part are still held in the last.
TEST_F(WindowMessages, AltMakesSystemKeysAndTheSidesAreKeptApart) {
    key(true, SDL_SCANCODE_RALT, SDLK_RALT);
    key(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT);
    key(false, SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT);
    key(false, SDL_SCANCODE_RALT, SDLK_RALT);
    const int64_t alt = kKeyAltContextBit;
    // Both Alt keys arrive as 0x12; scan code 0x38 with the extended bit marks the right one.
    // Alt's own press and release are system keys too and carry the context bit.
    const int64_t rightAlt = scan(0x38) | kKeyExtendedBit;
    EXPECT_EQ(pump(), (std::vector<Message>{
                          {MessageSysKeyDown, 0x12, kDownBits | alt | rightAlt},
                          {MessageSysKeyDown, 0x73, kDownBits | alt},
                          {MessageSysKeyUp, 0x73, kUpBits | alt},
                          {MessageSysKeyUp, 0x12, kUpBits | alt | rightAlt},
                      }));
    EXPECT_EQ(keyStateOf(0x12), 0);

    // With Control held as well the keys are ordinary ones (AltGr).
    key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    // Still 0, because the press is only queued; the state changes when the pump below handles it.
    EXPECT_EQ(keyStateOf(0x12), 0);
    std::vector<Message> got = pump();
    ASSERT_EQ(got.size(), 2u);
    // Control came first, so the Alt press is an ordinary MessageKeyDown, though it keeps the
    // context bit.
    EXPECT_EQ(got[1], (Message{MessageKeyDown, 0x12, kDownBits | alt | scan(0x38)}));
    EXPECT_EQ(keyStateOf(0x12), 0x80);
    // 0x80 is the high bit that marks a key as down. 0xA4 and 0xA2 are left Alt and left Control,
    // 0xA5 is right Alt.
    EXPECT_EQ(keyStateOf(0xA4), 0x80);
    EXPECT_EQ(keyStateOf(0xA2), 0x80);
    EXPECT_EQ(keyStateOf(0xA5), 0);

    // The generic Shift stays down while either side is.
    key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    got = pump();
    ASSERT_EQ(got.size(), 3u);
    // Both Shifts share the code 0x10, so only the scan code tells them apart: 0x36 is the right
    // one, 0x2A the left. The mask removes the other lParam bits.
    EXPECT_EQ(got[1].lParam & 0xFF0000, scan(0x36));
    EXPECT_EQ(keyStateOf(0x10), 0x80);
    EXPECT_EQ(keyStateOf(0xA1), 0x80);
    EXPECT_EQ(keyStateOf(0xA0), 0);
}

// The first press has a clear previous-state bit, the two presses with SDL's repeat flag have it
// set, and each repeat is a message of its own with a count of 1.
TEST_F(WindowMessages, RepeatsCarryThePreviousStateBit) {
    key(true, SDL_SCANCODE_B, SDLK_b);
    key(true, SDL_SCANCODE_B, SDLK_b, 0, 1);
    key(true, SDL_SCANCODE_B, SDLK_b, 0, 1);
    key(false, SDL_SCANCODE_B, SDLK_b);
    EXPECT_EQ(pump(), (std::vector<Message>{
                          {MessageKeyDown, 'B', kDownBits},
                          {MessageKeyDown, 'B', kDownBits | kKeyRepeatBit},
                          {MessageKeyDown, 'B', kDownBits | kKeyRepeatBit},
                          {MessageKeyUp, 'B', kUpBits},
                      }));
}

TEST_F(WindowMessages, ControlKeysGiveTheirCharactersAndTextGivesUtf16Units) {
    // No text event is pushed here, so the characters 8, 9 and 27 come from the key presses alone.
    // The key messages around them are filtered out.
    key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    key(true, SDL_SCANCODE_TAB, SDLK_TAB);
    key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    std::vector<uint64_t> characters;
    for (const Message& m : pump())
        if (m.message == MessageChar) characters.push_back(m.wParam);
    EXPECT_EQ(characters, (std::vector<uint64_t>{8, 9, 27}));

    text("aé€😀");
    text("\xff\xc3(\xed\xa0\x80z");  // stray bytes, a broken pair and an encoded surrogate are skipped
    characters.clear();
    for (const Message& m : pump()) {
        EXPECT_EQ(m.message, MessageChar);
        characters.push_back(m.wParam);
    }
    // U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
    // 0xD83D and lower ten bits 0x200 give 0xDE00. In the second text the byte C3 is dropped
    // alone, as the '(' after it is no continuation byte and is kept.
    EXPECT_EQ(characters, (std::vector<uint64_t>{'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, '(', 'z'}));
}

// The right button stays down from the first event to the last, so each message between them must
// carry its flag, while the release itself has none.
TEST_F(WindowMessages, MouseButtonsWheelAndMotion) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_RIGHT;
    event.button.x = 10;
    event.button.y = 20;
    SDL_PushEvent(&event);
    event.type = SDL_MOUSEMOTION;
    event.motion.x = -3;
    event.motion.y = 40;
    SDL_PushEvent(&event);
    event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = -2;
    event.wheel.mouseX = 5;
    event.wheel.mouseY = 6;
    SDL_PushEvent(&event);
    event.wheel.y = 0;  // sideways only: no message
    event.wheel.x = 1;
    SDL_PushEvent(&event);
    event.wheel.y = 1;
    event.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_PushEvent(&event);
    event = {};
    event.type = SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_RIGHT;
    event.button.x = 11;
    event.button.y = 21;
    SDL_PushEvent(&event);

    int32_t left = 0, top = 0;
    windowClientPosition(window, left, top);
    // Wheel messages carry screen coordinates and the button and motion messages client ones, so
    // the window's position is added to (5, 6).
    const int64_t wheelPoint = (5 + left) | (static_cast<int64_t>(6 + top) << 16);
    // Coordinates are packed as 16-bit halves, so x = -3 becomes 0xFFFD without spilling into y.
    // One wheel step is 120: y = -2 gives -240, or 0xFF10 in the high word, and the flipped y = 1
    // gives -120.
    EXPECT_EQ(pump(), (std::vector<Message>{
                          {MessageRButtonDown, kMouseFlagRight, 10 | (20 << 16)},
                          {MessageMouseMove, kMouseFlagRight, 0xFFFD | (40 << 16)},
                          {MessageMouseWheel, kMouseFlagRight | (uint64_t(uint16_t(-240)) << 16), wheelPoint},
                          {MessageMouseWheel, kMouseFlagRight | (uint64_t(uint16_t(-120)) << 16), wheelPoint},
                          {MessageRButtonUp, 0, 11 | (21 << 16)},
                      }));
}

// Eight events give fourteen messages. Gaining or losing focus expands to four each, and the order
// differs: MessageActivateApp comes first on gain but third on loss.
TEST_F(WindowMessages, WindowEventsFocusCloseAndDevices) {
    // Width goes in the low word and height in the high one: 640 is 0x280 and 360 is 0x168, so
    // lParam is 0x01680280.
    windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 360);
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    windowEvent(SDL_WINDOWEVENT_ENTER);
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    // Device events belong to no window, yet they reach the routed procedure. A joystick arrival
    // and a controller removal both become MessageDeviceChange.
    SDL_Event event{};
    event.type = SDL_JOYDEVICEADDED;
    SDL_PushEvent(&event);
    event.type = SDL_CONTROLLERDEVICEREMOVED;
    SDL_PushEvent(&event);
    std::vector<Message> got = pump();
    // The offscreen window may report its own minimise and restore; keep what the tests sent.
    EXPECT_EQ(got, (std::vector<Message>{
                       {MessageSize, kSizeRestored, 640 | (360 << 16)},
                       {MessageSize, kSizeMinimised, 0},
                       {MessageActivateApp, 1, 0},
                       {MessageNcActivate, 1, 0},
                       {MessageActivate, 1, 0},
                       {MessageSetFocus, 0, 0},
                       {MessageNcActivate, 0, 0},
                       {MessageActivate, 0, 0},
                       {MessageActivateApp, 0, 0},
                       {MessageKillFocus, 0, 0},
                       {MessageSetCursor, 0, kHitClient | (int64_t(MessageMouseMove) << 16)},
                       {MessageClose, 0, 0},
                       {MessageDeviceChange, kDeviceArrival, 0},
                       {MessageDeviceChange, kDeviceRemoved, 0},
                   }));
}

TEST_F(WindowMessages, EventsOfAnotherWindowAreNotThisWindows) {
    Window* other = createWindow("other", 0, 0, 50, 50, WindowStyle{});
    ASSERT_NE(other, nullptr);
    // Discards whatever creating the second window delivered, so the check below sees only the key
    // event.
    pump();
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    // The only difference from the events of the helpers, which leave the id at 0; with 0 the same
    // press would arrive as MessageKeyDown for 'A'.
    event.key.windowID = 0x7FFF;
    event.key.keysym.scancode = SDL_SCANCODE_A;
    event.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&event);
    EXPECT_TRUE(pump().empty());
    destroyWindow(other);
}

}  // namespace

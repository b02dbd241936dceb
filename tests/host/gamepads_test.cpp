// Gamepads over SDL virtual joysticks: pad slots and the joystick pool, button
// edges, dead zones, the abstract codes, plugging and unplugging, -nogamepads
// and the legacy joystick events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "data/game_data.h"
#include "host/gamepads.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"

namespace {

// The system events performed: "discovered 0", "lost 4", ...
std::vector<std::string> systemEvents;

// Looks one key up in the script map with this ID and returns its value as text. An unknown map
// gives "no map" and an absent key "-", so a failed lookup shows up in the compared event strings
// instead of crashing the test. A number is cut to a whole one, so pad_index 4 reads "4".
std::string mapText(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return "no map";
    Value k = Value::makeReal(0);
    // initString turns the placeholder real into a string value that holds its own text. It is
    // released straight after the lookup; the entry found belongs to the map, so it stays
    // readable.
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    if (!e) return "-";
    if (e->value.kind() == ValueKind::String) return e->value.stringText();
    return std::to_string(int(e->value.real));
}

// SetUp installs this as the hook through which dispatchAsyncEvents performs an event. The map ID
// is read here, inside the dispatch, because it names the map of the event being performed. An
// event type that is neither discovered nor lost is recorded under its raw text, so it makes a
// comparison fail visibly.
void recordEvent(int32_t subtype) {
    if (subtype != int32_t(AsyncEventKind::System)) return;
    std::string type = mapText(currentAsyncMapId, "event_type");
    systemEvents.push_back((type == kGamepadDiscoveredText ? "discovered " : type == kGamepadLostText ? "lost " : type) +
                           mapText(currentAsyncMapId, "pad_index"));
}

// Dispatches what is queued and returns just the events of this call. Calling it and ignoring the
// result therefore throws away the events so far, as the unplugging test does.
std::vector<std::string> takeEvents() {
    systemEvents.clear();
    dispatchAsyncEvents();
    return systemEvents;
}

// At namespace scope so that the hook lambdas, which capture nothing, can append to it. SetUp
// empties it for each test.
std::vector<int32_t> firedJoystickEvents;
Uint16 rumbleLow = 0, rumbleHigh = 0;

// The rumble callback shared by all virtual devices, so the two values are those of the latest
// rumble on any of them. Returning 0 tells SDL that the rumble succeeded.
int SDLCALL recordRumble(void*, Uint16 low, Uint16 high) {
    rumbleLow = low;
    rumbleHigh = high;
    return 0;
}

// A virtual device that the test moves.
struct VirtualDevice {
    // SDL's instance ID. It stays with the device for as long as it is attached, while device
    // indices shift when another device comes or goes.
    int32_t id = -1;
    SDL_Joystick* joystick = nullptr;

    void detach() {
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        // SDL detaches by device index, so the current index is searched for by instance ID. An
        // index remembered from attaching could by now belong to another device.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }
    // Takes -1 to 1 and scales by 32767, so both ends are symmetric: -1.0 gives -32767, not
    // -32768, and 0.5 gives 16384.
    void axis(int a, double v) { SDL_JoystickSetVirtualAxis(joystick, a, Sint16(std::lround(v * 32767))); }
    // SDL spreads a trigger's level over the whole axis range.
    void trigger(int a, double level) {
        // Level 0 gives -32768 and level 1 gives 32767. A level of 0.3 lands near -13107, which is
        // why axis() can't be used for triggers.
        SDL_JoystickSetVirtualAxis(joystick, a, Sint16(std::lround(level * 65535) - 32768));
    }
    void hat(int h, Uint8 value) { SDL_JoystickSetVirtualHat(joystick, h, value); }
};

// Attaches a virtual device and opens it at once, because the setters in VirtualDevice need an
// open joystick. A failed attach is reported with EXPECT, since ASSERT can't be used in a function
// that returns a value.
VirtualDevice attach(SDL_JoystickType type, int axes, int buttons, int hats, const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(type);
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.nhats = Uint16(hats);
    desc.name = name;
    desc.Rumble = recordRumble;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    VirtualDevice d;
    d.joystick = SDL_JoystickOpen(index);
    d.id = int32_t(SDL_JoystickInstanceID(d.joystick));
    return d;
}

VirtualDevice attachController() {
    // The axis and button counts are those of SDL's controller enums, and the tests pass those
    // enum values as raw button and axis numbers. The type makes SDL treat the device as a game
    // controller, which puts it in a pad slot.
    return attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0, "Test pad");
}

// With 4 axes, 12 buttons and one hat and no controller type, this device goes to the joystick
// pool, whose indices start at 4.
VirtualDevice attachStick() { return attach(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 4, 12, 1, "Test stick"); }

// The step's poll after the devices moved.
void step() {
    // The virtual setters only store values; SDL applies them in its update. Without this call
    // first, the poll would read the state from before the move.
    SDL_GameControllerUpdate();
    pollGamepads();
}

class Gamepads : public testing::Test {
protected:
    // Puts all global state the tests touch into a known form: default switches, every feature bit
    // set and only the event recorder hooked in. A failed ASSERT here makes googletest skip the
    // test body, so no test runs without gamepad support.
    void SetUp() override {
        commandLineSwitches = CommandLineSwitches{};
        gameData.general.featureBits = ~0ull;
        asyncPhaseHooks = {};
        asyncPhaseHooks.performOnInstances = recordEvent;
        gamepadHooks = {};
        firedJoystickEvents.clear();
        rumbleLow = rumbleHigh = 0;
        loadXInput();
        ASSERT_TRUE(gamepadsSupported());
    }
    // The hooks and switches are process-wide, so they go back to their defaults here for
    // whichever tests run next. The pads are shut down first, while the async operations and
    // containers still exist.
    void TearDown() override {
        shutdownGamepads();
        deleteAllAsyncOperations();
        destroyAllContainers();
        asyncPhaseHooks = {};
        gamepadHooks = {};
        commandLineSwitches = CommandLineSwitches{};
    }
};

TEST_F(Gamepads, AControllerFillsAPadSlotAndAnotherJoystickThePool) {
    attachController();
    attachStick();
    initDirectInput();
    // Four pad slots (0 to 3) come first, then eight pool records (4 to 11). Index 12 is therefore
    // the first one without a device, checked below as a null pointer.
    ASSERT_EQ(gamepadCount(), 12);
    EXPECT_TRUE(gamepad(0)->connected());
    EXPECT_STREQ(gamepad(0)->description(), "Gamepad");
    // The device has six axes, but the pad reports four: the two triggers count among the 16
    // buttons instead.
    EXPECT_EQ(gamepad(0)->buttonCount(), 16);
    EXPECT_EQ(gamepad(0)->axisCount(), 4);
    EXPECT_STREQ(gamepad(4)->description(), "Test stick");
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"discovered 0"});
    step();  // the pool record is read, and so connected, at the first poll
    EXPECT_TRUE(gamepad(4)->connected());
    // The pool reports fixed sizes, 128 buttons and 40 axes, although this stick has only 12
    // buttons and 4 axes.
    EXPECT_EQ(gamepad(4)->buttonCount(), 128);
    EXPECT_EQ(gamepad(4)->axisCount(), 40);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"discovered 4"});
    EXPECT_FALSE(gamepad(1)->connected());
    EXPECT_EQ(gamepad(1)->buttonCount(), 0);
    EXPECT_EQ(gamepad(12), nullptr);

    // Posts a discovered event again for each connected device, even though both were already
    // announced and those events taken.
    postGamepadDiscoveredEvents();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"discovered 0", "discovered 4"}));
}

TEST_F(Gamepads, PadButtonsHaveEdgesAndTheirAbstractCodes) {
    VirtualDevice pad = attachController();
    initDirectInput();
    GamepadDevice* p = gamepad(0);
    // Each abstract button pressed alone reads on its own slot index.
    const struct {
        int32_t code;
        SDL_GameControllerButton sdl;
    } buttons[] = {
        {0x8001, SDL_CONTROLLER_BUTTON_A},          {0x8002, SDL_CONTROLLER_BUTTON_B},
        {0x8003, SDL_CONTROLLER_BUTTON_X},          {0x8004, SDL_CONTROLLER_BUTTON_Y},
        {0x8005, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, {0x8006, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {0x8009, SDL_CONTROLLER_BUTTON_BACK},       {0x800A, SDL_CONTROLLER_BUTTON_START},
        {0x800B, SDL_CONTROLLER_BUTTON_LEFTSTICK},  {0x800C, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
        {0x800D, SDL_CONTROLLER_BUTTON_DPAD_UP},    {0x800E, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {0x800F, SDL_CONTROLLER_BUTTON_DPAD_LEFT},  {0x8010, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.code);
        // For example, code 0x8001 gives index 12. Going through the lookup checks the code table
        // and the button reading together.
        int32_t index = gamepadButtonIndex(0, b.code);
        pad.button(b.sdl, true);
        step();
        // All 16 indices are read, so a button that also set a second slot would fail here.
        for (int32_t other = 0; other < 16; ++other) EXPECT_EQ(p->isButtonDown(other), other == index) << other;
        EXPECT_TRUE(p->isButtonPressed(index));
        // A second poll with nothing moved: the button stays down, but the pressed edge lasts for
        // one poll only.
        step();
        EXPECT_TRUE(p->isButtonDown(index));
        EXPECT_FALSE(p->isButtonPressed(index));
        pad.button(b.sdl, false);
        step();
        EXPECT_TRUE(p->isButtonReleased(index));
        EXPECT_FALSE(p->isButtonDown(index));
    }
    // Triggers are buttons 10 and 11 with levels.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1.0);
    // 0.3 is readable as a level yet too weak to count as a press, so button 11 stays up while
    // button 10, at full level, is down.
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.3);
    step();
    EXPECT_FLOAT_EQ(p->buttonValue(gamepadButtonIndex(0, 0x8007)), 1.0f);
    EXPECT_NEAR(p->buttonValue(gamepadButtonIndex(0, 0x8008)), 0.3f, 0.01f);
    EXPECT_TRUE(p->isButtonDown(10));
    EXPECT_FALSE(p->isButtonDown(11));
}

TEST_F(Gamepads, StickAxesAreUpPositiveAndTheAbstractYReadsDownPositive) {
    VirtualDevice pad = attachController();
    initDirectInput();
    GamepadDevice* p = gamepad(0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0.5);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 1.0);  // pushed down
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -1.0);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -0.25);  // pushed up
    step();
    // SDL reports a stick pushed down as positive, while axes 1 and 3 count up as positive, so
    // LEFTY at 1.0 reads -1 here. The abstract codes 0x8012 and 0x8014 turn the sign back, which
    // gives 1 and -0.25 below.
    EXPECT_NEAR(p->axisValue(1), -1.0f, 1e-4f);
    EXPECT_NEAR(p->axisValue(3), 0.25f, 1e-4f);
    EXPECT_NEAR(p->axisValue(gamepadAxisIndex(0, 0x8011)), 0.5f, 1e-4f);
    EXPECT_NEAR(p->axisValue(gamepadAxisIndex(0, 0x8012)), 1.0f, 1e-4f);
    EXPECT_NEAR(p->axisValue(gamepadAxisIndex(0, 0x8013)), -1.0f, 1e-4f);
    EXPECT_NEAR(p->axisValue(gamepadAxisIndex(0, 0x8014)), -0.25f, 1e-4f);
}

TEST_F(Gamepads, TheDeadZoneRescalesWhatLiesBeyondIt) {
    VirtualDevice pad = attachController();
    initDirectInput();
    GamepadDevice* p = gamepad(0);
    // The part beyond the dead zone is stretched to the full range: (0.6 - 0.2) / (1 - 0.2) = 0.5,
    // and 1.0 stays 1.0. Read as a button, the same axis gives 0 inside the zone but the plain 0.6
    // outside it, without the stretch.
    p->axisDeadZone = 0.2f;
    const struct {
        double in;
        float axis;       // axisValue(0)
        float positive;   // axis 0 read as a button, positive side
        float negative;   // ... negative side
    } rows[] = {
        {0.1, 0, 0, 0},  {0.6, 0.5f, 0.6f, 0},    {-0.6, -0.5f, 0, 0.6f},
        {-0.1, 0, 0, 0},            {1.0, 1.0f, 1.0f, 0},    {0.0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, r.in);
        step();
        EXPECT_NEAR(p->axisValue(0), r.axis, 1e-4f);
        EXPECT_NEAR(p->buttonValue(kAxisAsButton | 0), r.positive, 1e-4f);
        EXPECT_NEAR(p->buttonValue(kAxisAsButton | kAxisNegativeSide | 0), r.negative, 1e-4f);
    }
    // A small negative value is no level on the positive side (never below 0).
    p->axisDeadZone = 0.0f;
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -0.05);
    step();
    EXPECT_EQ(p->buttonValue(kAxisAsButton | 0), 0.0f);
    // Out-of-range codes read nothing.
    EXPECT_EQ(p->axisValue(-1), 0.0f);
    // A pad has axes 0 to 3 and buttons 0 to 15, so 4 and 16 are the first indices out of range.
    // The flagged codes below are checked by the number that remains under the flag.
    EXPECT_EQ(p->axisValue(4), 0.0f);
    EXPECT_EQ(p->axisValue(kAxisNegated | 9), 0.0f);
    EXPECT_FALSE(p->isButtonDown(16));
    EXPECT_FALSE(p->isButtonDown(-3));
    EXPECT_EQ(p->buttonValue(kAxisAsButton | 7), 0.0f);
}

// The index alone picks the table: 2 and 3 are pad slots, 4, 5 and 7 pool records. No device is
// attached here, so the lookup works without one.
TEST_F(Gamepads, AbstractCodeTablesOfBothKinds) {
    const int32_t padButtons[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
    // The first twelve codes pass straight through and the last four stand for the hat. Up and
    // down share the low number 0x21 and differ by 0x2000; left and right share 0x20 in the same
    // way.
    const int32_t poolButtons[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x1021, 0x3021, 0x3020, 0x1020};
    for (int32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(gamepadButtonIndex(2, 0x8001 + k), padButtons[k]);
        EXPECT_EQ(gamepadButtonIndex(7, 0x8001 + k), poolButtons[k]);
    }
    // The pad's two Y axes carry the flag 0x8000, which negates the reading. Pool axes have no
    // flag, and their fourth code leads to axis 5, not 3.
    const int32_t padAxes[4] = {0, 0x8001, 2, 0x8003};
    const int32_t poolAxes[4] = {0, 1, 2, 5};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(gamepadAxisIndex(3, 0x8011 + k), padAxes[k]);
        EXPECT_EQ(gamepadAxisIndex(4, 0x8011 + k), poolAxes[k]);
    }
    EXPECT_EQ(gamepadButtonIndex(0, 7), 7);  // lower codes pass unchanged
    EXPECT_EQ(gamepadAxisIndex(0, 0x1003), 0x1003);
    // A button lookup refuses axis codes and an axis lookup refuses button codes. The resulting -1
    // is out of range for the reading functions, which return 0 or false for it.
    EXPECT_EQ(gamepadButtonIndex(0, 0x8011), -1);  // other abstract codes read as 0
    EXPECT_EQ(gamepadAxisIndex(0, 0x8001), -1);
    EXPECT_EQ(gamepadAxisIndex(5, 0x8015), -1);
}

TEST_F(Gamepads, APoolDeviceReadsAHeldHatAsTheMatchingDpadButton) {
    VirtualDevice stick = attachStick();
    initDirectInput();
    GamepadDevice* s = gamepad(4);
    const struct {
        Uint8 hat;
        // One digit for each of the codes 0x800D to 0x8010, in that order. A diagonal holds two
        // directions at once, so SDL_HAT_RIGHTUP gives "1001". The centred row comes last and
        // leaves the hat released.
        const char* down;  // up, down, left, right
    } rows[] = {{SDL_HAT_UP, "1000"}, {SDL_HAT_RIGHT, "0001"}, {SDL_HAT_DOWN, "0100"},
                {SDL_HAT_LEFT, "0010"}, {SDL_HAT_RIGHTUP, "1001"}, {SDL_HAT_CENTERED, "0000"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hat);
        stick.hat(0, r.hat);
        step();
        std::string down;
        for (int32_t code = 0x800D; code <= 0x8010; ++code) down += s->isButtonDown(gamepadButtonIndex(4, code)) ? '1' : '0';
        EXPECT_EQ(down, r.down);
    }
    // The table ended with the hat centred, so this poll sees a new press and must report the
    // edge.
    stick.hat(0, SDL_HAT_UP);
    step();
    EXPECT_TRUE(s->isButtonPressed(gamepadButtonIndex(4, 0x800D)));
    step();  // held
    EXPECT_TRUE(s->isButtonDown(gamepadButtonIndex(4, 0x800D)));
    EXPECT_FALSE(s->isButtonPressed(gamepadButtonIndex(4, 0x800D)));
    stick.button(2, true);
    // Pool axes keep SDL's sign: -1.0 goes in and -1.0 comes out through the abstract Y code,
    // unlike on a pad.
    stick.axis(1, -1.0);
    step();
    EXPECT_TRUE(s->isButtonDown(gamepadButtonIndex(4, 0x8003)));
    EXPECT_NEAR(s->axisValue(gamepadAxisIndex(4, 0x8012)), -1.0f, 1e-4f);
    // The stick's own buttons end at index 11, although buttonCount() says 128.
    EXPECT_FALSE(s->isButtonDown(12));  // beyond the device's own buttons
}

TEST_F(Gamepads, UnpluggingGivesOneLostEventAndEveryButtonUp) {
    VirtualDevice pad = attachController();
    VirtualDevice stick = attachStick();
    initDirectInput();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    stick.button(0, true);
    step();
    // Discards the two discovered events, so that the later comparison holds only what the
    // unplugging caused.
    takeEvents();
    ASSERT_TRUE(gamepad(0)->isButtonDown(12));
    ASSERT_TRUE(gamepad(4)->isButtonDown(0));

    pad.detach();
    stick.detach();
    // Two polls see the devices missing, but each device may report its loss only once.
    step();
    step();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"lost 0", "lost 4"}));
    for (int32_t index : {0, 4}) {
        GamepadDevice* g = gamepad(index);
        EXPECT_FALSE(g->connected());
        EXPECT_STREQ(g->description(), "");
        for (int32_t b = 0; b < 16; ++b) EXPECT_FALSE(g->isButtonDown(b)) << index << " " << b;
        EXPECT_EQ(g->buttonValue(0), 0.0f);
    }

    // Plugged in again: the free slot and the returned pool record take them.
    attachController();
    attachStick();
    step();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"discovered 0", "discovered 4"}));
}

TEST_F(Gamepads, VibrationReachesThePadAtThePoll) {
    attachController();
    initDirectInput();
    // Out-of-range strengths are clamped when set: 1.5 is kept as 1.0 and -1.0 further down ends
    // as 0. The motors themselves are driven by the next poll.
    gamepad(0)->setVibration(1.5f, 0.5f);
    EXPECT_EQ(gamepad(0)->leftMotor, 1.0f);
    step();
    EXPECT_EQ(rumbleLow, 65535);
    // Strengths are scaled to 65535 and rounded: 0.5 gives 32767.5, so 32768, and 0.25 gives
    // 16383.75, so 16384.
    EXPECT_EQ(rumbleHigh, 32768);
    gamepad(0)->setVibration(0.25f, -1.0f);
    EXPECT_EQ(rumbleLow, 65535);  // not before the poll
    step();
    EXPECT_EQ(rumbleLow, 16384);
    EXPECT_EQ(rumbleHigh, 0);
}

TEST_F(Gamepads, NoGamepadsKeepsPadsAndDropsThePoolAndJoystickEvents) {
    commandLineSwitches.noGamepads = true;
    // Claims an event for every joystick sub-event, so the held stick button would fire one if the
    // joysticks were still polled. The empty list at the end then proves that the switch stopped
    // them.
    gamepadHooks.joystickSubEventCount = [](int32_t) { return 1; };
    gamepadHooks.dispatchMouseFamilyEvent = [](int32_t sub) { firedJoystickEvents.push_back(sub); };
    VirtualDevice pad = attachController();
    VirtualDevice stick = attachStick();
    initDirectInput();
    EXPECT_EQ(gamepadCount(), 4);
    stick.button(0, true);
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    step();
    pollJoysticks();
    EXPECT_TRUE(gamepad(0)->isButtonDown(13));
    EXPECT_TRUE(firedJoystickEvents.empty());
}

TEST_F(Gamepads, PadsNeedTheFeatureBit) {
    // Clears just the bit with value 4 and leaves all others set. The controller is attached and
    // polled as usual, yet slot 0 stays empty and no event is posted.
    gameData.general.featureBits = ~0ull & ~4ull;
    attachController();
    initDirectInput();
    step();
    EXPECT_FALSE(gamepad(0)->connected());
    EXPECT_TRUE(takeEvents().empty());
    gameData.general.featureBits = ~0ull;
}

TEST_F(Gamepads, LegacyJoysticksFireTheirOwnSubEvents) {
    int32_t counts = 0;
    static int32_t* countCalls = &counts;
    gamepadHooks.joystickSubEventCount = [](int32_t sub) {
        ++*countCalls;
        // Just one sub-event has an event defined, and that is enough to turn joystick reading on
        // for all of them: 16, 34 and 43 are dispatched further down although their count is 0.
        return sub == 23 ? 1 : 0;
    };
    gamepadHooks.dispatchMouseFamilyEvent = [](int32_t sub) { firedJoystickEvents.push_back(sub); };
    VirtualDevice first = attachStick();
    VirtualDevice second = attachStick();
    initDirectInput();
    first.button(2, true);  // button 3
    step();
    pollJoysticks();
    EXPECT_EQ(firedJoystickEvents, std::vector<int32_t>{23});
    int32_t summed = counts;
    EXPECT_EQ(summed, 24);  // every joystick sub-event counted once

    firedJoystickEvents.clear();
    first.button(2, false);
    first.axis(0, -1.0);  // left
    second.axis(1, 1.0);  // down
    second.button(7, true);  // button 8
    step();
    pollJoysticks();
    // The first stick comes before the second, and a direction before a button on the same stick.
    // Releasing button 3 fires nothing.
    EXPECT_EQ(firedJoystickEvents, (std::vector<int32_t>{16, 34, 43}));
    EXPECT_EQ(counts, summed);  // worked out once
}

TEST_F(Gamepads, NoJoystickEventDefinedMeansNothingIsEverRead) {
    gamepadHooks.joystickSubEventCount = [](int32_t) { return 0; };
    gamepadHooks.dispatchMouseFamilyEvent = [](int32_t sub) { firedJoystickEvents.push_back(sub); };
    VirtualDevice first = attachStick();
    initDirectInput();
    first.button(0, true);
    step();
    // This poll finds no joystick event defined and settles the answer. Raising the count
    // afterwards changes nothing, even though the button is still held.
    pollJoysticks();
    gamepadHooks.joystickSubEventCount = [](int32_t) { return 1; };
    pollJoysticks();
    EXPECT_TRUE(firedJoystickEvents.empty());
}

}  // namespace

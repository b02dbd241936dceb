/*
 * Reads the pointer and game devices through SDL. Opened handles sit in three maps keyed by
 * instance id, one each for pads, joysticks and legacy reads, so a device may be open in more than
 * one of them at once. A pad or joystick is opened by id and then read, while legacy reads take a
 * device index and open the device on first use. Values are as fresh as SDL's last update, so
 * updateGameDevices belongs before a round of reads. stopGameDevices empties all three maps before
 * it ends the subsystems.
 */
#include "platform/input_devices.h"

#include <SDL.h>

#include <algorithm>
#include <map>

namespace platform {

namespace {

// True only while this code holds one successful subsystem start. SDL counts starts and quits, and
// this flag keeps the two paired.
bool started = false;
// Each entry in this map and the next two owns one SDL open reference, so an entry must be closed
// when it is erased.
std::map<int32_t, SDL_GameController*> pads;
std::map<int32_t, SDL_Joystick*> joysticks;
std::map<int32_t, SDL_Joystick*> legacy;  // opened for the legacy reads, by instance id
// The id list gameDevicesChanged last reported. It is compared element by element, so the order
// counts as well.
std::vector<int32_t> seenDevices;

std::vector<int32_t> attachedIds() {
    std::vector<int32_t> ids;
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) ids.push_back(int32_t(SDL_JoystickGetDeviceInstanceID(i)));
    return ids;
}

// Device indexes shift as devices come and go, so the index is looked up afresh just before each
// open. Returns -1 when the id is not attached.
int deviceIndexOf(int32_t id) {
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}

// Gives the bit itself or 0, so that readPad can OR the results together.
uint16_t padButton(SDL_GameController* c, SDL_GameControllerButton b, uint16_t bit) {
    return SDL_GameControllerGetButton(c, b) ? bit : 0;
}

// SDL's y axes grow downwards; the pad layout's grow upwards.
int16_t flipAxis(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(-v); }

// SDL's triggers run 0..32767.
uint8_t triggerByte(int16_t v) { return v <= 0 ? 0 : uint8_t((int32_t(v) * 255 + 16383) / 32767); }

// SDL gives each diagonal its own value, so the eight directions step by 4500: right and down
// together give 13500. Centred falls to the default, because 0 already means up.
uint32_t hatAngle(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return 0xFFFFFFFFu;
    }
}

template <typename Map, typename Close>
void closeAll(Map& map, Close close) {
    // The maps hold raw pointers, so clearing alone would leave the devices open.
    for (auto& entry : map) close(entry.second);
    map.clear();
}

}  // namespace

void cursorScreenPosition(int32_t* x, int32_t* y) {
    int px = 0, py = 0;
    // Without video px and py stay 0, and both outputs are still written.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_GetGlobalMouseState(&px, &py);
    *x = px;
    *y = py;
}

void warpCursorOnScreen(int32_t x, int32_t y) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseGlobal(x, y);
}

bool startGameDevices() {
    // A repeated call after success starts nothing more. After a failure the flag stays false, so
    // the next call tries again.
    if (!started) started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) == 0;
    return started;
}

bool gameDevicesStarted() { return started; }

void stopGameDevices() {
    // Handles are closed while the joystick subsystem still runs; after the quit they would no
    // longer be valid.
    closeAll(pads, SDL_GameControllerClose);
    closeAll(joysticks, SDL_JoystickClose);
    closeAll(legacy, SDL_JoystickClose);
    // With the list forgotten, the first gameDevicesChanged after a restart reports a change if
    // any device is attached.
    seenDevices.clear();
    if (started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    started = false;
}

void updateGameDevices() {
    // In SDL this call refreshes plain joysticks too, so one call serves all three maps.
    if (started) SDL_GameControllerUpdate();
}

std::vector<GameDeviceInfo> listGameDevices() {
    std::vector<GameDeviceInfo> list;
    if (!started) return list;
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        GameDeviceInfo info;
        info.id = int32_t(SDL_JoystickGetDeviceInstanceID(i));
        info.isController = SDL_IsGameController(i) == SDL_TRUE;
        const char* name = info.isController ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
        // SDL may have no name and return null, which a std::string must not be built from.
        info.name = name ? name : "";
        list.push_back(std::move(info));
    }
    return list;
}

bool gameDevicesChanged() {
    if (!started) return false;
    std::vector<int32_t> now = attachedIds();
    // With no device attached at the first call, both lists are empty and the answer is false.
    if (now == seenDevices) return false;
    seenDevices = std::move(now);
    return true;
}

bool openPad(int32_t id) {
    // An open pad counts as success without taking a second reference, so a single closePad always
    // releases it.
    if (pads.count(id)) return true;
    int index = deviceIndexOf(id);
    if (index < 0) return false;
    SDL_GameController* c = SDL_GameControllerOpen(index);
    // SDL refuses a device that has no controller mapping; nothing is stored then.
    if (!c) return false;
    pads[id] = c;
    return true;
}

void closePad(int32_t id) {
    auto it = pads.find(id);
    if (it == pads.end()) return;
    SDL_GameControllerClose(it->second);
    pads.erase(it);
}

bool readPad(int32_t id, PadState& out) {
    auto it = pads.find(id);
    // An unplugged pad keeps its map entry until closePad or stopGameDevices. On false, out is
    // left untouched.
    if (it == pads.end() || !SDL_GameControllerGetAttached(it->second)) return false;
    SDL_GameController* c = it->second;
    out.buttons = uint16_t(
        padButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp) | padButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown) |
        padButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft) |
        padButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight) | padButton(c, SDL_CONTROLLER_BUTTON_START, kPadStart) |
        padButton(c, SDL_CONTROLLER_BUTTON_BACK, kPadBack) | padButton(c, SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftStick) |
        padButton(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightStick) |
        padButton(c, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder) |
        padButton(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder) | padButton(c, SDL_CONTROLLER_BUTTON_A, kPadA) |
        padButton(c, SDL_CONTROLLER_BUTTON_B, kPadB) | padButton(c, SDL_CONTROLLER_BUTTON_X, kPadX) |
        padButton(c, SDL_CONTROLLER_BUTTON_Y, kPadY));
    // Scaled with rounding: 16384 gives (16384 * 255 + 16383) / 32767 = 128, and 32767 gives 255.
    out.leftTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    out.rightTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    out.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // Negated so that up is positive. Full up, -32768, becomes 32767 because 32768 does not fit in
    // 16 bits.
    out.leftY = flipAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    out.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    out.rightY = flipAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    return true;
}

int32_t padKind(int32_t id) {
    auto it = pads.find(id);
    if (it == pads.end()) return 0;
    switch (SDL_JoystickGetType(SDL_GameControllerGetJoystick(it->second))) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return 1;
        case SDL_JOYSTICK_TYPE_WHEEL: return 2;
        case SDL_JOYSTICK_TYPE_ARCADE_STICK: return 3;
        case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return 4;
        case SDL_JOYSTICK_TYPE_DANCE_PAD: return 5;
        case SDL_JOYSTICK_TYPE_GUITAR: return 6;
        case SDL_JOYSTICK_TYPE_DRUM_KIT: return 8;
        default: return 0;
    }
}

void setPadVibration(int32_t id, uint16_t left, uint16_t right) {
    auto it = pads.find(id);
    // A rumble runs for a time; the poll renews it every step, so a second is ample.
    if (it != pads.end()) SDL_GameControllerRumble(it->second, left, right, 1000);
}

bool openJoystick(int32_t id) {
    if (joysticks.count(id)) return true;
    int index = deviceIndexOf(id);
    if (index < 0) return false;
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (!j) return false;
    joysticks[id] = j;
    return true;
}

void closeJoystick(int32_t id) {
    auto it = joysticks.find(id);
    if (it == joysticks.end()) return;
    SDL_JoystickClose(it->second);
    joysticks.erase(it);
}

bool readJoystick(int32_t id, JoystickState& out) {
    auto it = joysticks.find(id);
    if (it == joysticks.end() || !SDL_JoystickGetAttached(it->second)) return false;
    SDL_Joystick* j = it->second;
    // SDL reports a failed count as a negative number. It is raised to 0 first, since the cast to
    // size_t would turn it into a huge length.
    out.buttons.assign(size_t(std::max(0, SDL_JoystickNumButtons(j))), 0);
    for (size_t b = 0; b < out.buttons.size(); ++b) out.buttons[b] = SDL_JoystickGetButton(j, int(b)) ? 1 : 0;
    out.axes.assign(size_t(std::max(0, SDL_JoystickNumAxes(j))), 0);
    for (size_t a = 0; a < out.axes.size(); ++a) out.axes[a] = SDL_JoystickGetAxis(j, int(a));
    out.hats.assign(size_t(std::max(0, SDL_JoystickNumHats(j))), 0xFFFFFFFFu);
    for (size_t h = 0; h < out.hats.size(); ++h) out.hats[h] = hatAngle(SDL_JoystickGetHat(j, int(h)));
    return true;
}

int32_t joystickButtonCount(int32_t id) {
    auto it = joysticks.find(id);
    return it == joysticks.end() ? 0 : std::max(0, SDL_JoystickNumButtons(it->second));
}

namespace {

// The opened legacy joystick at that device index, or null.
SDL_Joystick* legacyJoystick(int32_t index) {
    if (!started || index < 0 || index >= SDL_NumJoysticks()) return nullptr;
    // Keyed by id rather than index: when an earlier device is unplugged, the same index names
    // another device and must not get the old handle.
    int32_t id = int32_t(SDL_JoystickGetDeviceInstanceID(index));
    auto it = legacy.find(id);
    if (it == legacy.end()) {
        SDL_Joystick* j = SDL_JoystickOpen(index);
        if (!j) return nullptr;
        it = legacy.emplace(id, j).first;
    }
    SDL_Joystick* j = it->second;
    // A detached handle is dropped at once, and this read fails. A replugged device has a new
    // instance id and is opened afresh.
    if (!SDL_JoystickGetAttached(j)) {
        SDL_JoystickClose(j);
        legacy.erase(it);
        return nullptr;
    }
    return j;
}

// Shifts the signed range to unsigned: -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
uint32_t legacyAxis(SDL_Joystick* j, int axis) {
    if (axis >= SDL_JoystickNumAxes(j)) return 32768;
    return uint32_t(int32_t(SDL_JoystickGetAxis(j, axis)) + 32768);
}

// The longest prefix of at most limit bytes that ends at a character boundary.
std::string cutAtCharacter(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() <= limit) return s;
    // Steps back over UTF-8 continuation bytes. With limit 31 and a three-byte character at bytes
    // 30 to 32, end moves from 31 to 30 and the whole character is left out.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

bool readLegacyJoystick(int32_t index, LegacyJoystickPosition& out) {
    SDL_Joystick* j = legacyJoystick(index);
    if (!j) return false;
    out.x = legacyAxis(j, 0);
    out.y = legacyAxis(j, 1);
    out.z = legacyAxis(j, 2);
    out.r = legacyAxis(j, 3);
    out.u = legacyAxis(j, 4);
    out.v = legacyAxis(j, 5);
    out.buttons = 0;
    // The mask has 32 bits, and shifting 1u by 32 or more would be undefined.
    int buttons = std::min(SDL_JoystickNumButtons(j), 32);
    for (int b = 0; b < buttons; ++b)
        if (SDL_JoystickGetButton(j, b)) out.buttons |= 1u << b;
    // Only the first hat counts. Its 32-bit centred value is translated below to this interface's
    // own, 65535.
    uint32_t hat = SDL_JoystickNumHats(j) > 0 ? hatAngle(SDL_JoystickGetHat(j, 0)) : 0xFFFFFFFFu;
    out.pointOfView = hat == 0xFFFFFFFFu ? 65535u : hat;
    return true;
}

bool readLegacyJoystickCapabilities(int32_t index, LegacyJoystickCapabilities& out) {
    SDL_Joystick* j = legacyJoystick(index);
    if (!j) return false;
    out.name = cutAtCharacter(SDL_JoystickName(j), 31);
    // The upper bound also keeps the loop below inside the six-entry flag table.
    int axes = std::clamp(SDL_JoystickNumAxes(j), 0, 6);
    out.axesInUse = uint32_t(axes);
    out.buttonCount = uint32_t(std::clamp(SDL_JoystickNumButtons(j), 0, 32));
    out.flags = 0;
    // X and Y have no capability flag, so the loop starts at axis 2. Four axes give kLegacyHasZ |
    // kLegacyHasR.
    static constexpr uint32_t kAxisFlags[6] = {0, 0, kLegacyHasZ, kLegacyHasR, kLegacyHasU, kLegacyHasV};
    for (int a = 2; a < axes; ++a) out.flags |= kAxisFlags[a];
    if (SDL_JoystickNumHats(j) > 0) out.flags |= kLegacyHasPointOfView | kLegacyPointOfViewDegrees;
    return true;
}

}  // namespace platform

#pragma once
// Pointer position and game devices over SDL: game controllers read in the
// layout of a four-slot pad interface, other joysticks read whole (buttons,
// axes, hats), and the first two joysticks as legacy positions 0..65535.
// Devices are named by their SDL instance id, which stays the same while the
// device is attached. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The pointer in screen pixels; (0, 0) without a video subsystem.
void cursorScreenPosition(int32_t* x, int32_t* y);
// Moves the pointer to screen pixels; nothing without a video subsystem.
void warpCursorOnScreen(int32_t x, int32_t y);

// Starts SDL's game-controller and joystick subsystems; false when they cannot start.
bool startGameDevices();
bool gameDevicesStarted();
// Closes every opened device and ends the subsystems.
void stopGameDevices();
// Reads every attached device's current values from the system.
void updateGameDevices();

struct GameDeviceInfo {
    int32_t id = -1;            // instance id
    bool isController = false;  // SDL knows a controller mapping for it
    std::string name;
};
// The attached devices, in SDL's device order.
std::vector<GameDeviceInfo> listGameDevices();
// True when the set of attached devices differs from the one seen at the previous call.
bool gameDevicesChanged();

// Pad state in the layout of the pad interface the runtime's tables assume.
enum PadButtonBit : uint16_t {
    kPadDpadUp = 0x0001,
    kPadDpadDown = 0x0002,
    kPadDpadLeft = 0x0004,
    kPadDpadRight = 0x0008,
    kPadStart = 0x0010,
    kPadBack = 0x0020,
    kPadLeftStick = 0x0040,
    kPadRightStick = 0x0080,
    kPadLeftShoulder = 0x0100,
    kPadRightShoulder = 0x0200,
    kPadA = 0x1000,
    kPadB = 0x2000,
    kPadX = 0x4000,
    kPadY = 0x8000,
};
struct PadState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;         // 0..255
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;  // y positive up
};
// Pad kinds: 1 gamepad, 2 wheel, 3 arcade stick, 4 flight stick, 5 dance pad,
// 6 guitar, 8 drum kit; 0 unknown.
bool openPad(int32_t id);
void closePad(int32_t id);
// False when the pad is not open or no longer attached.
bool readPad(int32_t id, PadState& out);
int32_t padKind(int32_t id);
// Motor strengths 0..65535; renewed at every poll, so the rumble lasts while set.
void setPadVibration(int32_t id, uint16_t left, uint16_t right);

struct JoystickState {
    std::vector<uint8_t> buttons;  // 1 while pressed
    std::vector<int16_t> axes;
    std::vector<uint32_t> hats;    // hundredths of degrees clockwise from up; 0xFFFFFFFF centred
};
bool openJoystick(int32_t id);
void closeJoystick(int32_t id);
// False when the joystick is not open or no longer attached.
bool readJoystick(int32_t id, JoystickState& out);
int32_t joystickButtonCount(int32_t id);

// The legacy joysticks: the first two attached joysticks by device order.
// Axes 0 to 5 are X, Y, Z, R (rudder), U and V; a missing axis reads centred.
struct LegacyJoystickPosition {
    uint32_t x = 32768, y = 32768;  // 0..65535
    uint32_t buttons = 0;           // bit n: button n + 1
    uint32_t z = 32768, r = 32768, u = 32768, v = 32768;
    uint32_t pointOfView = 65535;   // the first hat in hundredths of degrees clockwise from up; 65535 centred
};
// Reads the joystick's values at this moment; false when there is no such joystick.
bool readLegacyJoystick(int32_t index, LegacyJoystickPosition& out);

// Capability flags of a legacy joystick.
enum LegacyJoystickCapability : uint32_t {
    kLegacyHasZ = 0x1,
    kLegacyHasR = 0x2,
    kLegacyHasU = 0x4,
    kLegacyHasV = 0x8,
    kLegacyHasPointOfView = 0x10,
    kLegacyPointOfViewDegrees = 0x40,  // the point of view reports any angle, not only four directions
};
struct LegacyJoystickCapabilities {
    std::string name;           // at most 31 bytes, cut at a character boundary
    uint32_t axesInUse = 0;     // at most 6
    uint32_t buttonCount = 0;   // at most 32
    uint32_t flags = 0;         // LegacyJoystickCapability bits
};
bool readLegacyJoystickCapabilities(int32_t index, LegacyJoystickCapabilities& out);

}  // namespace platform

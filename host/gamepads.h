#pragma once
// Gamepads and joysticks. Four pad slots (16 buttons, 4 axes each) are filled
// by game controllers; a pool of eight records (128 buttons, 40 axes each)
// serves the other joysticks and controllers beyond four; the first two
// joysticks also feed the joystick events of object types as legacy joysticks.
// Connecting and losing a device posts an asynchronous system event. Polled
// once per game step. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int32_t kPadSlotCount = 4;
constexpr int32_t kPadButtonCount = 16;
constexpr int32_t kPadAxisCount = 4;
constexpr int32_t kJoystickPoolSize = 8;
constexpr int32_t kJoystickButtonCount = 128;
constexpr int32_t kJoystickAxisCount = 40;
constexpr float kDefaultButtonThreshold = 0.5f;
constexpr int32_t kDescriptionSize = 512;

// Button codes that read an axis as a button, and axis codes that negate.
constexpr int32_t kAxisAsButton = 0x1000;
constexpr int32_t kAxisNegativeSide = 0x2000;
constexpr int32_t kAxisCodeSpare = 0x4000;
constexpr int32_t kAxisNegated = 0x8000;

// The texts of the system event's event_type.
constexpr const char* kGamepadDiscoveredText = "gamepad discovered";
constexpr const char* kGamepadLostText = "gamepad lost";
constexpr const char* kGamepadsUnsupportedLine = "Gamepads are not supported on this system\n";

class GamepadDevice {
public:
    // Writes a line naming its axis count to the output stream.
    GamepadDevice(int32_t buttonCount, int32_t axisCount);

    void clear();
    // A change posts the discovered or lost event; not connected clears the values.
    void setConnected(bool flag);
    bool connected() const { return connected_; }
    void setDescription(const char* text);
    const char* description() const { return description_; }
    int32_t buttonCount() const { return connected_ ? buttonCount_ : 0; }
    int32_t axisCount() const { return connected_ ? axisCount_ : 0; }
    bool isButtonDown(int32_t code) const;
    bool isButtonPressed(int32_t code) const;
    bool isButtonReleased(int32_t code) const;
    float buttonValue(int32_t code) const;
    float axisValue(int32_t code) const;
    // previous := current, current := the new values (the arrays' own counts).
    void update(const float* buttons, const float* axes);
    void setVibration(float left, float right);
    void setLight(int32_t) {}

    int32_t tableIndex = -1;  // pad_index of its events
    float buttonThreshold = kDefaultButtonThreshold;
    float axisDeadZone = 0;
    float leftMotor = 0, rightMotor = 0;

private:
    float valueOf(const std::vector<float>& buttons, const std::vector<float>& axes, int32_t code) const;

    bool connected_ = false;
    int32_t buttonCount_;
    int32_t axisCount_;
    std::vector<float> previousButtons_, currentButtons_;
    std::vector<float> currentAxes_, previousAxes_;
    char description_[kDescriptionSize] = {};
};

// Entries 0..3 the pad slots, 4.. the pool records; null beyond the count.
int32_t gamepadCount();
GamepadDevice* gamepad(int32_t index);

// What gamepads reach of higher folders. Null hooks: joystick events go through
// the object types' dispatch lists.
struct GamepadHooks {
    void (*dispatchMouseFamilyEvent)(int32_t subEvent) = nullptr;
    // Object types defining the joystick sub-event.
    int32_t (*joystickSubEventCount)(int32_t subEvent) = nullptr;
};
extern GamepadHooks gamepadHooks;

void initDirectInput();
void initGamepads(int32_t poolCount);
void shutdownGamepads();
void releaseDirectInputDevices();
void resizeGamepadTable(int32_t count);
void pollGamepads();
void detectXInputPads();
void reenumerateDirectInputDevices();
// Starts the game-device subsystem; gamepadsSupported says whether it started.
void loadXInput();
bool gamepadsSupported();
void warnGamepadsUnsupported();
int32_t gamepadButtonIndex(int32_t device, int32_t code);  // -1: reads as 0
int32_t gamepadAxisIndex(int32_t device, int32_t code);
void postGamepadDiscoveredEvents();
void probeJoysticks();
void pollJoysticks();

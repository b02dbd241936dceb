/*
 * Keeps one table of gamepad records that scripts query by index, and fills it from two sources:
 * pad slots at the front and pool records behind them, which are lent to joystick nodes.
 * initDirectInput starts the device subsystem, fills the pad slots, opens the remaining joysticks
 * as nodes and then lends them records. After that pollGamepads refreshes the devices, handles
 * plugging changes and copies the new state into each connected record. Pads are always detected
 * before the pool is worked out, because the pool leaves out ids that sit in a slot. A separate
 * legacy path, pollJoysticks, turns two joysticks into object events without using the table.
 */
#include "host/gamepads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "platform/input_devices.h"

GamepadHooks gamepadHooks;

namespace {

// A joystick read whole into a pool record (a device of the older joystick interface).
struct JoystickNode {
    int32_t id = -1;
    std::string productName;
    int32_t buttonCount = 0;
    GamepadDevice* record = nullptr;
};

// Sole owner of the records. The free pool and the nodes hold plain pointers into it, which stay
// valid while the table grows because each record is allocated on its own.
std::vector<std::unique_ptr<GamepadDevice>> table;
std::vector<GamepadDevice*> freePool;  // pool records not given to a node
std::vector<JoystickNode> nodes;
// An entry of -1 marks a free slot, and detectXInputPads searches for that value.
int32_t padSlotIds[kPadSlotCount] = {-1, -1, -1, -1};  // device in each pad slot
bool xinputLoaded = false;
bool warnedUnsupported = false;

// Legacy joysticks: bits 0 and 1 present, bit 16 re-probe requested.
constexpr uint32_t kLegacyReprobe = 0x10000;
uint32_t legacyFlags = kLegacyReprobe;
int8_t joystickEventsUsed = -1;  // -1 not yet worked out

// The direction events of one legacy joystick, plus the first of eight consecutive button events,
// so the first joystick uses 21 to 28 and the second 36 to 43.
struct LegacySubEvents {
    int32_t left, right, up, down, firstButton;
};
constexpr LegacySubEvents kLegacySubEvents[2] = {{16, 17, 18, 19, 21}, {31, 32, 33, 34, 36}};

// Abstract codes: pad slots, then pool devices.
constexpr int32_t kFirstAbstractButton = 0x8001;
constexpr int32_t kLastAbstractButton = 0x8010;
constexpr int32_t kFirstAbstractAxis = 0x8011;
constexpr int32_t kLastAbstractAxis = 0x8014;
// Indexed by code minus 0x8001: code 0x8001 on a pad slot reads button 12, and 0x8009 reads button
// 5.
constexpr int32_t kPadButtonTable[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
// The last four entries read the first hat as buttons. 0x1021 is the positive side of axis 33,
// which is hat up, and 0x3021 is its negative side, hat down; 0x3020 and 0x1020 are the two sides
// of axis 32, left and right.
constexpr int32_t kPoolButtonTable[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x1021, 0x3021, 0x3020, 0x1020};
// 0x8001 and 0x8003 here mean axes 1 and 3 with kAxisNegated set, so both vertical axes come out
// with their sign turned.
constexpr int32_t kPadAxisTable[4] = {0, 0x8001, 2, 0x8003};
constexpr int32_t kPoolAxisTable[4] = {0, 1, 2, 5};

const char* padKindText(int32_t kind) {
    switch (kind) {
        case 1: return "Gamepad";
        case 2: return "Wheel";
        case 3: return "Arcade stick";
        case 4: return "Flight stick";
        case 5: return "Dance pad";
        case 6: return "Guitar";
        case 8: return "Drum kit";
        default: return nullptr;
    }
}

// Both conditions are needed. While this is false, detectXInputPads does nothing and
// poolCandidates drops controllers, so they reach neither a slot nor the pool.
bool padsEnabled() { return xinputLoaded && (gameData.general.featureBits & 4) != 0; }

bool idInPadSlot(int32_t id) {
    return std::find(std::begin(padSlotIds), std::end(padSlotIds), id) != std::end(padSlotIds);
}

JoystickNode* findNode(int32_t id) {
    for (JoystickNode& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// The devices the pool takes: every joystick that is not a controller, and
// controllers the pad slots have no room for.
std::vector<platform::GameDeviceInfo> poolCandidates() {
    std::vector<platform::GameDeviceInfo> list;
    for (platform::GameDeviceInfo& d : platform::listGameDevices()) {
        if (idInPadSlot(d.id)) continue;
        if (d.isController && !padsEnabled()) continue;
        list.push_back(std::move(d));
    }
    return list;
}

// Opens the device and leaves the node untouched on failure. The node's record stays null; the
// caller attaches one. Capping the button count keeps readNode inside its fixed array.
bool setUpNode(const platform::GameDeviceInfo& info, JoystickNode& node) {
    if (!platform::openJoystick(info.id)) return false;
    node.id = info.id;
    node.productName = info.name;
    node.buttonCount = std::min(platform::joystickButtonCount(info.id), kJoystickButtonCount);
    return true;
}

// The list is kept in table order, so the lowest free index goes out first. Null means the pool is
// used up, and callers keep the node without a record.
GamepadDevice* takePoolRecord() {
    if (freePool.empty()) return nullptr;
    GamepadDevice* record = freePool.front();
    freePool.erase(freePool.begin());
    return record;
}

// Sorting after each return keeps low indices in use: if records 5 and 4 come back in that order,
// the next device still gets 4.
void returnPoolRecord(GamepadDevice* record) {
    if (!record) return;
    freePool.push_back(record);
    std::sort(freePool.begin(), freePool.end(),
              [](const GamepadDevice* a, const GamepadDevice* b) { return a->tableIndex < b->tableIndex; });
}

// -32768 / 32767 lies slightly below -1, so the low end is clamped; 32767 gives exactly 1.
float scaleAxis(int16_t v) { return std::max(-1.0f, float(v) / 32767.0f); }

// Reads one pool device into its record. If the second try fails too, the record goes to not
// connected but the node stays, so the next poll tries the device again.
void readNode(JoystickNode& node) {
    // Devices beyond the pool's size have no record and are not read.
    if (!node.record) return;
    platform::JoystickState state;
    if (!platform::readJoystick(node.id, state)) {
        // One more try after re-opening, as a lost device is acquired again.
        platform::closeJoystick(node.id);
        if (!platform::openJoystick(node.id) || !platform::readJoystick(node.id, state)) {
            node.record->setConnected(false);
            return;
        }
    }
    // Full size and zeroed, because update copies as many values as the record holds. Buttons and
    // axes the device lacks then read as 0.
    float buttons[kJoystickButtonCount] = {};
    float axes[kJoystickAxisCount] = {};
    for (size_t b = 0; b < state.buttons.size() && b < size_t(node.buttonCount); ++b)
        buttons[b] = state.buttons[b] ? 1.0f : 0.0f;
    // Axes 0 to 31 are the device's own; the hats follow as pairs from 32 to 39.
    for (size_t a = 0; a < state.axes.size() && a < 32; ++a) axes[a] = scaleAxis(state.axes[a]);
    for (size_t h = 0; h < state.hats.size() && h < 4; ++h) {
        uint32_t pov = state.hats[h];
        // All low 16 bits set means a centred hat, which leaves both of its axes at 0.
        if ((pov & 0xFFFF) == 0xFFFF) continue;
        // The hat angle comes in hundredths of a degree: 9000 is 90 degrees, giving 1 on the sine
        // axis and 0 on the cosine axis.
        double angle = double(pov) / 100.0 * std::numbers::pi / 180.0;
        axes[32 + 2 * h] = float(std::sin(angle));
        axes[33 + 2 * h] = float(std::cos(angle));
    }
    node.record->update(buttons, axes);
    // Posts the discovered event on the first good read, or the first after a loss; on other polls
    // the state is unchanged and nothing happens.
    node.record->setConnected(true);
}

// The table must already hold the pad slots, as the record is not checked for null. A failed read
// empties the slot at once, without a second try; only a later detectXInputPads can fill it again.
void readPadSlot(int32_t slot) {
    GamepadDevice* pad = gamepad(slot);
    platform::PadState state;
    if (padSlotIds[slot] < 0 || !platform::readPad(padSlotIds[slot], state)) {
        pad->setDescription("");
        pad->setConnected(false);
        platform::closePad(padSlotIds[slot]);
        padSlotIds[slot] = -1;
        return;
    }
    float buttons[kPadButtonCount];
    for (int32_t b = 0; b < kPadButtonCount; ++b) buttons[b] = (state.buttons >> b) & 1 ? 1.0f : 0.0f;
    // The triggers replace the values taken from bits 10 and 11 with a level from 0 to 1. At the
    // default threshold of 0.5, a raw 128 (about 0.502) counts as down and 127 does not.
    buttons[10] = float(state.leftTrigger) / 255.0f;
    buttons[11] = float(state.rightTrigger) / 255.0f;
    float axes[kPadAxisCount] = {scaleAxis(state.leftX), scaleAxis(state.leftY), scaleAxis(state.rightX),
                                 scaleAxis(state.rightY)};
    pad->update(buttons, axes);
    // Motor levels set by scripts reach the device here, on each successful poll. A level of 0.5
    // becomes 32768 of 65535.
    platform::setPadVibration(padSlotIds[slot], uint16_t(std::lround(pad->leftMotor * 65535.0f)),
                              uint16_t(std::lround(pad->rightMotor * 65535.0f)));
}

// A device change seen by the poll (or reported by the window): pads and pool again.
void handleDeviceChange() {
    // The pads must be settled before the pool is enumerated again, or a controller about to take
    // a slot could also be opened as a pool joystick.
    probeJoysticks();
    detectXInputPads();
    if (!commandLineSwitches.noGamepads) reenumerateDirectInputDevices();
}

int32_t joystickSubEventCount(int32_t subEvent) {
    if (gamepadHooks.joystickSubEventCount) return gamepadHooks.joystickSubEventCount(subEvent);
    return eventDispatchList(EventKind::Mouse, subEvent).count;
}

void fireJoystickEvent(int32_t subEvent) {
    if (gamepadHooks.dispatchMouseFamilyEvent)
        gamepadHooks.dispatchMouseFamilyEvent(subEvent);
    else
        performEventForAll(EventKind::Mouse, subEvent);
}

}  // namespace

// ---- GamepadDevice ----

GamepadDevice::GamepadDevice(int32_t buttonCount, int32_t axisCount)
    : buttonCount_(buttonCount),
      axisCount_(axisCount),
      previousButtons_(size_t(buttonCount), 0.0f),
      currentButtons_(size_t(buttonCount), 0.0f),
      currentAxes_(size_t(axisCount), 0.0f),
      previousAxes_(size_t(axisCount), 0.0f) {
    debugOutputStream.print("Gamepad record with %d axes\n", int(axisCount));
}

// Both frames are zeroed together, so a lost device reports neither a press nor a release for
// buttons that were held.
void GamepadDevice::clear() {
    std::fill(previousButtons_.begin(), previousButtons_.end(), 0.0f);
    std::fill(currentButtons_.begin(), currentButtons_.end(), 0.0f);
    std::fill(currentAxes_.begin(), currentAxes_.end(), 0.0f);
    std::fill(previousAxes_.begin(), previousAxes_.end(), 0.0f);
}

// The early return keeps one event per change, although the polls call this on each read.
void GamepadDevice::setConnected(bool flag) {
    if (flag == connected_) return;
    connected_ = flag;
    int32_t map = createMapFromPairs(2, "event_type", 0.0, flag ? kGamepadDiscoveredText : kGamepadLostText,
                                     "pad_index", double(tableIndex), static_cast<const char*>(nullptr));
    // A negative map index means no map was made, so there is nothing to post.
    if (map >= 0) postAsyncEvent(map, int32_t(AsyncEventKind::System));
    if (!flag) clear();
}

void GamepadDevice::setDescription(const char* text) {
    if (!text) text = "";
    // Compares only the part that can be stored, so texts that differ past the first 511 bytes
    // count as equal.
    if (std::strncmp(description_, text, kDescriptionSize - 1) == 0) return;
    std::strncpy(description_, text, kDescriptionSize - 1);
    // strncpy writes no terminator when the text fills the whole length.
    description_[kDescriptionSize - 1] = 0;
}

// Looks a code up in whichever frame is passed in, so the press and release tests apply the same
// rules to both. Negative or out-of-range codes read as 0.
float GamepadDevice::valueOf(const std::vector<float>& buttons, const std::vector<float>& axes, int32_t code) const {
    if (code < 0) return 0;
    if (code & kAxisAsButton) {
        // Removing the flag bits leaves the axis number: 0x3021 gives 0x21, axis 33, and its
        // 0x2000 bit selects the negative side.
        int32_t axis = code & ~(kAxisAsButton | kAxisNegativeSide | kAxisCodeSpare);
        if (axis >= int32_t(axes.size())) return 0;
        float v = axes[size_t(axis)];
        // Each side counts only beyond the dead zone, so a level is never negative.
        if (code & kAxisNegativeSide) return v < -axisDeadZone ? -v : 0.0f;
        // The level is not rescaled, unlike in axisValue: with a dead zone of 0.2, an axis at 0.5
        // gives 0.5 here and 0.375 there.
        return v > axisDeadZone ? v : 0.0f;
    }
    return code < int32_t(buttons.size()) ? buttons[size_t(code)] : 0.0f;
}

bool GamepadDevice::isButtonDown(int32_t code) const {
    return valueOf(currentButtons_, currentAxes_, code) >= buttonThreshold;
}

// Compares the last two updates, so a press lasts until the next update: with a threshold of 0.5,
// going from 0.3 to 0.7 is a press, and staying at 0.7 is not.
bool GamepadDevice::isButtonPressed(int32_t code) const {
    return valueOf(currentButtons_, currentAxes_, code) >= buttonThreshold &&
           valueOf(previousButtons_, previousAxes_, code) < buttonThreshold;
}

bool GamepadDevice::isButtonReleased(int32_t code) const {
    return valueOf(currentButtons_, currentAxes_, code) < buttonThreshold &&
           valueOf(previousButtons_, previousAxes_, code) >= buttonThreshold;
}

float GamepadDevice::buttonValue(int32_t code) const { return valueOf(currentButtons_, currentAxes_, code); }

float GamepadDevice::axisValue(int32_t code) const {
    if (code < 0) return 0;
    float v;
    if (code & kAxisAsButton) {
        // In an axis code this flag works the other way round and reads a button as an axis:
        // 0x1005 gives the level of button 5.
        v = buttonValue(code & ~kAxisAsButton);
    } else if (code & kAxisNegated) {
        int32_t axis = code & ~kAxisNegated;
        if (axis >= axisCount_) return 0;
        v = -currentAxes_[size_t(axis)];
    } else {
        if (code >= axisCount_) return 0;
        v = currentAxes_[size_t(code)];
    }
    float d = axisDeadZone;
    // A dead zone of the whole range leaves nothing to scale (and would divide by 0).
    if (d >= 1) return 0;
    // Rescales what lies beyond the dead zone so that the value starts from 0 at its edge instead
    // of jumping. With 0.2, an input of -0.6 becomes (0.6 - 0.2) / 0.8, so -0.5.
    if (d > 0) {
        float magnitude = std::fabs(v);
        if (magnitude < d) return 0;
        v = std::copysign((magnitude - d) / (1 - d), v);
    }
    return v;
}

// Both arrays must hold at least the record's own counts. Swapping makes the old values the
// previous frame without allocating; the copies then overwrite what was two updates old.
void GamepadDevice::update(const float* buttons, const float* axes) {
    previousButtons_.swap(currentButtons_);
    previousAxes_.swap(currentAxes_);
    std::copy(buttons, buttons + buttonCount_, currentButtons_.begin());
    std::copy(axes, axes + axisCount_, currentAxes_.begin());
}

// Only stores the levels; readPadSlot sends them, so pool devices do not vibrate. NaN is replaced
// first because clamp would let it through.
void GamepadDevice::setVibration(float left, float right) {
    leftMotor = std::clamp(std::isnan(left) ? 0.0f : left, 0.0f, 1.0f);
    rightMotor = std::clamp(std::isnan(right) ? 0.0f : right, 0.0f, 1.0f);
}

// ---- the table ----

int32_t gamepadCount() { return int32_t(table.size()); }

GamepadDevice* gamepad(int32_t index) {
    return index >= 0 && index < int32_t(table.size()) ? table[size_t(index)].get() : nullptr;
}

void resizeGamepadTable(int32_t count) {
    count = std::max(count, 0);
    // The free list and the nodes must forget a record before it is destroyed, or they would keep
    // a dangling pointer.
    while (int32_t(table.size()) > count) {
        GamepadDevice* gone = table.back().get();
        freePool.erase(std::remove(freePool.begin(), freePool.end(), gone), freePool.end());
        for (JoystickNode& n : nodes)
            if (n.record == gone) n.record = nullptr;
        table.pop_back();
    }
    while (int32_t(table.size()) < count) {
        int32_t index = int32_t(table.size());
        // The index alone decides the record's shape, and only records past the pad slots enter
        // the free pool.
        bool slot = index < kPadSlotCount;
        table.push_back(std::make_unique<GamepadDevice>(slot ? kPadButtonCount : kJoystickButtonCount,
                                                        slot ? kPadAxisCount : kJoystickAxisCount));
        table.back()->tableIndex = index;
        if (!slot) returnPoolRecord(table.back().get());
    }
}

// Sizes the table and gives each node without a record one from the pool, in node order, until the
// pool is empty. Nodes are not marked connected here; their first successful read does that.
void initGamepads(int32_t poolCount) {
    resizeGamepadTable(kPadSlotCount + std::max(poolCount, 0));
    if (!commandLineSwitches.noGamepads) {
        for (JoystickNode& n : nodes) {
            if (n.record) continue;
            n.record = takePoolRecord();
            if (!n.record) break;
            n.record->setDescription(n.productName.c_str());
        }
    }
    detectXInputPads();
}

void loadXInput() {
    // Repeated calls do nothing once the start has succeeded; a failed start is tried again on the
    // next call.
    if (!xinputLoaded) xinputLoaded = platform::startGameDevices();
}

bool gamepadsSupported() { return xinputLoaded; }

void warnGamepadsUnsupported() {
    // The line is printed once, until shutdownGamepads resets the flag.
    if (warnedUnsupported) return;
    warnedUnsupported = true;
    debugOutputStream.print("%s", kGamepadsUnsupportedLine);
}

void initDirectInput() {
    // The pads and the other joysticks share SDL's device subsystem.
    loadXInput();
    if (commandLineSwitches.noGamepads || !platform::gameDevicesStarted()) {
        initGamepads(0);
        platform::gameDevicesChanged();
        return;
    }
    // Pads first, so that the pool takes only what the slots leave.
    resizeGamepadTable(kPadSlotCount);
    detectXInputPads();
    for (const platform::GameDeviceInfo& d : poolCandidates()) {
        JoystickNode node;
        // Skipping ids that already have a node keeps a repeated call from opening the same device
        // twice.
        if (findNode(d.id) || !setUpNode(d, node)) continue;
        nodes.push_back(std::move(node));
    }
    // Creates the pool records and lends them to the nodes just built.
    initGamepads(kJoystickPoolSize);
    platform::gameDevicesChanged();
}

void releaseDirectInputDevices() {
    for (JoystickNode& n : nodes) {
        platform::closeJoystick(n.id);
        returnPoolRecord(n.record);
    }
    nodes.clear();
}

// Devices are closed while the subsystem still runs, and the nodes give up their records before
// the table frees them. The remaining state goes back to its starting values, so a later start
// begins afresh.
void shutdownGamepads() {
    releaseDirectInputDevices();
    for (int32_t& id : padSlotIds) {
        platform::closePad(id);
        id = -1;
    }
    table.clear();
    freePool.clear();
    if (xinputLoaded) platform::stopGameDevices();
    xinputLoaded = false;
    warnedUnsupported = false;
    legacyFlags = kLegacyReprobe;
    joystickEventsUsed = -1;
}

// Works in two passes: slots whose pad no longer answers are freed first, then unclaimed
// controllers are opened into the free slots. A pad that still answers keeps its slot, and so its
// index.
void detectXInputPads() {
    if (!padsEnabled() || gamepadCount() < kPadSlotCount) return;
    for (int32_t slot = 0; slot < kPadSlotCount; ++slot) {
        GamepadDevice* pad = gamepad(slot);
        platform::PadState state;
        if (padSlotIds[slot] >= 0 && platform::readPad(padSlotIds[slot], state)) continue;
        if (pad->connected()) {
            pad->setDescription("");
            pad->setConnected(false);
        }
        platform::closePad(padSlotIds[slot]);
        padSlotIds[slot] = -1;
    }
    // Controllers not yet read take the free slots in device order.
    for (const platform::GameDeviceInfo& d : platform::listGameDevices()) {
        // A controller already serving a pool node stays there even when a slot becomes free, so
        // one device never feeds two records.
        if (!d.isController || idInPadSlot(d.id) || findNode(d.id)) continue;
        int32_t* freeSlot = std::find(std::begin(padSlotIds), std::end(padSlotIds), -1);
        // With no slot free, the remaining controllers are left for poolCandidates.
        if (freeSlot == std::end(padSlotIds)) break;
        platform::PadState state;
        // The test read comes before the slot is claimed, so a controller that cannot be read
        // leaves the slot for the next one.
        if (!platform::openPad(d.id) || !platform::readPad(d.id, state)) {
            platform::closePad(d.id);
            continue;
        }
        *freeSlot = d.id;
        GamepadDevice* pad = gamepad(int32_t(freeSlot - padSlotIds));
        if (const char* text = padKindText(platform::padKind(d.id))) pad->setDescription(text);
        pad->setConnected(true);
    }
}

// Rebuilds the node list from the devices now present. Known devices carry their record over and
// keep their index, new ones are opened, and those that are gone are closed.
void reenumerateDirectInputDevices() {
    std::vector<platform::GameDeviceInfo> present = poolCandidates();
    std::vector<JoystickNode> kept;
    for (const platform::GameDeviceInfo& d : present) {
        if (JoystickNode* old = findNode(d.id)) {
            kept.push_back(*old);
            old->id = -1;  // moved
            continue;
        }
        JoystickNode node;
        if (!setUpNode(d, node)) continue;
        // Lost devices give their records back only in the loop below, so a new device never takes
        // over a lost one's index in the same pass.
        node.record = takePoolRecord();
        if (node.record) {
            node.record->setDescription(node.productName.c_str());
            node.record->setConnected(true);
        }
        kept.push_back(std::move(node));
    }
    for (JoystickNode& old : nodes) {
        // An id of -1 was moved to the new list; closing it here would shut a device still in use.
        if (old.id < 0) continue;
        if (old.record) {
            // Posts the lost event and zeroes the values before the record becomes free for
            // another device.
            old.record->setConnected(false);
            old.record->setDescription("");
            returnPoolRecord(old.record);
        }
        platform::closeJoystick(old.id);
    }
    nodes = std::move(kept);
}

// Changes are handled before reading, so removed devices are already out of the lists. The
// noGamepads switch stops the pool only. Empty pad slots are not read.
void pollGamepads() {
    if (!platform::gameDevicesStarted()) return;
    platform::updateGameDevices();
    if (platform::gameDevicesChanged()) handleDeviceChange();
    if (!commandLineSwitches.noGamepads)
        for (JoystickNode& n : nodes) readNode(n);
    if (padsEnabled() && gamepadCount() >= kPadSlotCount)
        for (int32_t slot = 0; slot < kPadSlotCount; ++slot)
            if (gamepad(slot)->connected()) readPadSlot(slot);
}

// Codes below 0x8001 pass through as they are. Code 0x8001 gives 12 on devices 0 to 3 and 0 on
// others; the abstract axis codes give -1.
int32_t gamepadButtonIndex(int32_t device, int32_t code) {
    if (code < kFirstAbstractButton) return code;
    if (code > kLastAbstractButton) return -1;
    const int32_t* map = device >= 0 && device < kPadSlotCount ? kPadButtonTable : kPoolButtonTable;
    return map[code - kFirstAbstractButton];
}

// Translate a code only once: 0x8012 on a pad slot gives 0x8001, axis 1 negated, and passing that
// in again would give -1.
int32_t gamepadAxisIndex(int32_t device, int32_t code) {
    if (code < kFirstAbstractButton) return code;
    if (code < kFirstAbstractAxis || code > kLastAbstractAxis) return -1;
    const int32_t* map = device >= 0 && device < kPadSlotCount ? kPadAxisTable : kPoolAxisTable;
    return map[code - kFirstAbstractAxis];
}

// Repeats the event for devices already connected, as setConnected posts only on a change.
void postGamepadDiscoveredEvents() {
    for (auto& device : table) {
        if (!device->connected()) continue;
        int32_t map = createMapFromPairs(2, "event_type", 0.0, kGamepadDiscoveredText, "pad_index",
                                         double(device->tableIndex), static_cast<const char*>(nullptr));
        if (map >= 0) postAsyncEvent(map, int32_t(AsyncEventKind::System));
    }
}

// ---- legacy joysticks ----

void probeJoysticks() {
    // Does nothing until pollJoysticks has found that some object type uses these events.
    if (joystickEventsUsed != 1) return;
    for (int32_t j = 0; j < 2; ++j) {
        platform::LegacyJoystickPosition position;
        if (platform::readLegacyJoystick(j, position))
            legacyFlags |= 1u << j;
        else
            legacyFlags &= ~(1u << j);
    }
}

// The first call counts the objects' joystick events and keeps the answer until shutdown, so with
// no such events later calls return at once.
void pollJoysticks() {
    if (commandLineSwitches.noGamepads) return;
    if (joystickEventsUsed < 0) {
        int32_t total = 0;
        for (const LegacySubEvents& e : kLegacySubEvents) {
            for (int32_t s : {e.left, e.right, e.up, e.down}) total += joystickSubEventCount(s);
            for (int32_t b = 0; b < 8; ++b) total += joystickSubEventCount(e.firstButton + b);
        }
        joystickEventsUsed = total > 0 ? 1 : 0;
    }
    if (joystickEventsUsed == 0) return;
    if (legacyFlags & kLegacyReprobe) {
        legacyFlags &= ~kLegacyReprobe;
        probeJoysticks();
    }
    for (int32_t j = 0; j < 2; ++j) {
        if (!(legacyFlags & (1u << j))) continue;
        platform::LegacyJoystickPosition p;
        if (!platform::readLegacyJoystick(j, p)) continue;
        const LegacySubEvents& e = kLegacySubEvents[j];
        // Events fire on each poll while the stick is held, not just on the change. Positions from
        // 20000 to 44000 fire nothing, and a diagonal fires one event per axis.
        if (p.x < 20000) fireJoystickEvent(e.left);
        if (p.x > 44000) fireJoystickEvent(e.right);
        if (p.y < 20000) fireJoystickEvent(e.up);
        if (p.y > 44000) fireJoystickEvent(e.down);
        for (int32_t b = 0; b < 8; ++b)
            if (p.buttons & (1u << b)) fireJoystickEvent(e.firstButton + b);
    }
}

/*
 * Implements the built-in functions, variables and constants of the platform family and registers
 * them by name. A call reaches its handler through a table row or a numbered registration; the
 * handler reads its arguments with the getArg functions and writes its answer with setRealResult
 * or setText. Many names share one handler, and those without a service behind them read or check
 * arguments and give a fixed answer or none. State lives in shared objects such as virtualKeys,
 * guiDisplaySettings, platformDrawSwitches and gameSwitch. registerPlatformBuiltins also sets up
 * the platform requests before it registers its table.
 */
#include "host/platform_builtins.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/timing.h"
#include "base/utf8.h"
#include "data/game_data.h"
#include "graphics/scene/room_drawing.h"
#include "host/display_mapping.h"
#include "host/input_dialog_builtins.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "host/platform_requests.h"
#include "host/startup.h"
#include "host/system_info.h"
#include "io/async_operations.h"
#include "io/base64.h"
#include "io/container_builders.h"
#include "io/digests.h"
#include "net/purchase_builtins.h"
#include "script_objects/compiler_helpers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/builtins/default_result_real.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"

// Shared draw state: drawSwitchA and drawSwitchB write it, and drawSwitchBGet reads switchB back.
PlatformDrawSwitches platformDrawSwitches;

namespace {

constexpr const char* kCommonNotice = "This platform service is not available here";

void commonNotice() { debugOutputStream.print("%s\n", kCommonNotice); }
void ownNotice(const char* name) { debugOutputStream.print("%s: this platform service is not available here\n", name); }
// A null text becomes an empty one, so callers can pass on a lookup's result as it is.
void setText(Value* result, const char* text) { result->setString(text ? text : ""); }
bool isText(const Value& v) { return v.is(ValueKind::String); }
// These four kinds count as numbers, booleans included; a text that holds digits does not.
bool isNumberKind(const Value& v) {
    return v.is(ValueKind::Real) || v.is(ValueKind::Int32) || v.is(ValueKind::Int64) || v.is(ValueKind::Bool);
}
// Raises the error as non-fatal. Callers have to stop by themselves afterwards, so that nothing
// runs on the bad argument.
void nonFatal(const char* message) { raiseRuntimeError(message, false); }

// ------------------------------------------------------------------ virtual keys

// The slot of a 1-based key number, or -1 after the non-fatal error.
int32_t virtualKeySlot(const Value* args) {
    const int32_t number = getArgInt32(args, 0);
    // Scripts count keys from 1 and the table from 0: key 1 is slot 0, and key virtualKeySlotCount
    // is the last slot. With a null virtualKeys there is no table to index, so every number is
    // refused.
    if (number < 1 || number > virtualKeySlotCount || !virtualKeys) {
        nonFatal("Virtual key number out of range");
        return -1;
    }
    return number - 1;
}

// Takes a free slot and fills it. With no free slot it returns without setting a result or raising
// an error.
void vkeyAdd(Call& call) {
    const int32_t slot = findFreeVirtualKey();
    if (slot < 0) return;
    VirtualKey& k = virtualKeys[slot];
    k.left = getArgInt32(call.args, 0);
    k.top = getArgInt32(call.args, 1);
    k.width = getArgInt32(call.args, 2);
    k.height = getArgInt32(call.args, 3);
    // The far edges are kept beside the size: left 10 and width 50 give right 60. Code that
    // changes one has to change the other.
    k.right = k.left + k.width;
    k.bottom = k.top + k.height;
    k.keyCode = getArgInt32(call.args, 4);
    k.mouseButton = 0;
    k.value1 = k.value2 = 0;
    // Assigned rather than added, so a flag set for the slot's former key does not carry over to
    // the new one.
    k.flags = kVirtualKeyActive;
    // The script's number is the slot plus 1, which virtualKeySlot turns back in the other key
    // calls.
    setRealResult(call.result, slot + 1);
}
void vkeyDelete(Call& call) {
    // After an error the slot is -1. The guard here and in the next two handlers keeps it from
    // being used as an index.
    const int32_t slot = virtualKeySlot(call.args);
    if (slot >= 0) freeVirtualKey(slot);
}
void vkeyShow(Call& call) {
    const int32_t slot = virtualKeySlot(call.args);
    if (slot >= 0) virtualKeys[slot].flags |= kVirtualKeyVisible;
}
void vkeyHide(Call& call) {
    const int32_t slot = virtualKeySlot(call.args);
    // ~ works on an int, so the cast brings the mask back to 16 bits. The key's other flags stay
    // as they are.
    if (slot >= 0) virtualKeys[slot].flags &= uint16_t(~kVirtualKeyVisible);
}

// ------------------------------------------------------------------ service built-ins

void doNothing(Call&) {}
void resultZero(Call& call) { setRealResult(call.result, 0); }
void resultMinusOne(Call& call) { setRealResult(call.result, -1); }
void resultEmptyText(Call& call) { setText(call.result, ""); }
// Sets the kind and writes no number of its own, unlike resultZero.
void resultKindReal(Call& call) { call.result->setRaw(ValueKind::Real); }

// Two arguments, a text and a real; the empty operation only when the service is ready.
bool textAndReal(const Value* args) {
    // The first argument has to be a text and the second a number; if either is wrong, one common
    // error is raised.
    if (!isText(args[0]) || !isNumberKind(args[1])) {
        nonFatal("A text and a number are expected");
        return false;
    }
    return true;
}
void serviceTextReal(Call& call) {
    // On a wrong argument the error is raised and no result is set here.
    if (textAndReal(call.args)) setRealResult(call.result, 0);
}
void serviceTextRealRead(Call& call) {
    if (!textAndReal(call.args)) return;
    // The arguments are read just when the service is ready, and their values are dropped; the
    // result is 0 either way.
    if (isPlatformServiceReady()) {
        (void)getArgInt32(call.args, 1);
        (void)getArgString(call.args, 0);
    }
    setRealResult(call.result, 0);
}
void serviceReady(Call& call) { setRealResult(call.result, isPlatformServiceReady() ? 1 : 0); }
void serviceNotice(Call& call) {
    // This message goes to the error stream, while commonNotice and ownNotice write to the output
    // stream.
    debugErrorStream.print("The platform service is not available here\n");
    setRealResult(call.result, 0);
    (void)getArgString(call.args, 0);
}

// Reads a2 only when it was passed: its registration passes two.
void stub023(Value*, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // The row lets a call pass 0 to 3 arguments, so each read is guarded by argc; without the
    // guard a short call would read past its arguments. Reads run from the last argument to the
    // first, as in the other stubs that read several.
    if (argc > 2) (void)getArgInt32(args, 2);
    if (argc > 1) (void)getArgString(args, 1);
    if (argc > 0) (void)getArgInt32(args, 0);
}
void readStringA0(Call& call) { (void)getArgString(call.args, 0); }
void zeroReadStringA0(Call& call) {
    setRealResult(call.result, 0);
    readStringA0(call);
}
void stub026(Call& call) {
    setRealResult(call.result, 0);
    // Arguments 3 to 1 are read as numbers and argument 0 as a text, so the loop stops before 0.
    for (int i = 3; i >= 1; --i) (void)getArgInt32(call.args, i);
    (void)getArgString(call.args, 0);
}
void stub030(Call& call) {
    setRealResult(call.result, 0);
    (void)getArgString(call.args, 4);
    (void)getArgInt32(call.args, 3);
    (void)getArgInt32(call.args, 2);
    (void)getArgString(call.args, 1);
    (void)getArgString(call.args, 0);
}
// Argument 1 is passed over: the row takes three arguments, but the last and the first are the
// ones read.
void stub032(Call& call) {
    (void)getArgInt32(call.args, 2);
    (void)getArgInt32(call.args, 0);
}
// The row takes five arguments; the three after the second are not read.
void stub043(Call& call) {
    (void)getArgInt32(call.args, 1);
    (void)getArgInt32(call.args, 0);
}
// a0 must be 0 to 4, when it was passed: a call without it counts it as 0.
void stub044(Value*, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    const int32_t value = argc > 0 ? getArgInt32(args, 0) : 0;
    if (value < 0 || value > 4) nonFatal("The value must be 0 to 4");
}
void readStrings4(Call& call) {
    for (int i = 3; i >= 0; --i) (void)getArgString(call.args, i);
}
void readInts3(Call& call) {
    for (int i = 2; i >= 0; --i) (void)getArgInt32(call.args, i);
}
// Checks argument i against 0 to 4, both ends allowed. False means that the error has been raised
// already, so the caller just has to stop.
bool zeroToFour(const Value* args, int32_t i) {
    const int32_t value = getArgInt32(args, i);
    if (value >= 0 && value <= 4) return true;
    nonFatal("The value must be 0 to 4");
    return false;
}
// A value such as 5 raises the error and leaves the result unset.
void rangeResultZero(Call& call) {
    if (zeroToFour(call.args, 0)) setRealResult(call.result, 0);
}
void stub052(Call& call) {
    // The last argument is checked before the others are read, so a bad one ends the call with
    // those unread.
    if (!zeroToFour(call.args, 2)) return;
    (void)getArgInt32(call.args, 1);
    (void)getArgInt32(call.args, 0);
}
void readStrings2(Call& call) {
    (void)getArgString(call.args, 1);
    (void)getArgString(call.args, 0);
}
void readStrings3(Call& call) {
    for (int i = 2; i >= 0; --i) (void)getArgString(call.args, i);
}
void stub089(Call& call) {
    (void)getArgInt32(call.args, 2);
    readStrings2(call);
}
void stub096(Call& call) {
    (void)getArgString(call.args, 1);
    (void)getArgInt32(call.args, 0);
}
void stub132(Call& call) {
    setRealResult(call.result, 0);
    (void)getArgInt32(call.args, 1);
    (void)getArgInt32(call.args, 0);
}
void stub134(Call& call) {
    setRealResult(call.result, 0);
    (void)getArgInt32(call.args, 3);
    (void)getArgInt32(call.args, 2);
    readStrings2(call);
}
void stub135(Call& call) {
    setRealResult(call.result, 0);
    (void)getArgInt32(call.args, 2);
    (void)getArgInt32(call.args, 1);
    (void)getArgString(call.args, 0);
}
void stub140(Call& call) {
    setRealResult(call.result, 0);
    for (int i = 6; i >= 0; --i) (void)getArgString(call.args, i);
}
void stub141(Call& call) {
    setRealResult(call.result, 0);
    (void)getArgInt32(call.args, 4);
    // Argument 4 is the number; readStrings4 goes on with texts 3 to 0, which keeps the
    // last-to-first order.
    readStrings4(call);
}
void readBoolA0(Call& call) { (void)getArgBool(call.args, 0); }
void readIntA0(Call& call) { (void)getArgInt32(call.args, 0); }

// The file a submission names: save area first, then the bundle.
std::optional<std::vector<uint8_t>> readGameFile(const char* name) {
    // A null name is stopped here, because building a string_view from a null pointer is
    // undefined.
    if (!name) return std::nullopt;
    // A file in the save area hides one of the same name in the bundle. If the save file exists
    // but cannot be read, the bundle is not tried.
    if (saveFileExists(name)) return readSaveFile(name);
    if (bundleFileExists(name)) return readBundleFile(name);
    return std::nullopt;
}

void serviceSendFile(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc != 2) return nonFatal("Two arguments are expected");
    if (!isText(args[0]) && !isText(args[1])) return nonFatal("A text argument is expected");
    // The whole file is read to learn whether it can be; the bytes are dropped and nothing is
    // sent. A file that cannot be read ends the call with a message and no result.
    if (!readGameFile(getArgString(args, 0))) {
        debugOutputStream.print("The file to send was not found\n");
        return;
    }
    // Gives the current id without advancing it or starting an operation, so calls with no other
    // operation between them give the same number.
    setRealResult(result, nextAsyncId);
}
void serviceSendText(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc != 2) return nonFatal("Two arguments are expected");
    if (!isText(args[0]) && !isText(args[1])) return nonFatal("A text argument is expected");
    setRealResult(result, nextAsyncId);
}
void serviceListen(Call& call) { setRealResult(call.result, nextAsyncId); }

void openAddress(Call& call) {
    // The rows for one, two and three arguments all end up here, and only argument 0 is read: a
    // target or another extra argument has no effect.
    if (!isText(call.args[0])) return nonFatal("The address must be a text");
    setRealResult(call.result, openAddressOrFile(getArgString(call.args, 0)));
}
void openAddressOne(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc != 1) return nonFatal("One argument is expected");
    // Wraps the plain parameters in a Call. The two object pointers can be null, because
    // openAddress uses just the result and the arguments.
    Call call{result, nullptr, nullptr, args};
    openAddress(call);
}

void fixedText(Call& call) { setText(call.result, "playform"); }
void fixedTextB(Call& call) { setText(call.result, "linux"); }
// A double holds whole numbers exactly up to 2^53, which is about 285 years of microseconds.
void clockMicroseconds(Call& call) { setRealResult(call.result, double(getMicroseconds())); }
void generalText(Call& call) { setText(call.result, gameData.general.nameText.c_str()); }
void adapterInfo(Call& call) { setRealResult(call.result, buildAdapterInfoMap()); }
void languageCode(Call& call) { setText(call.result, uiLanguageCode().c_str()); }
void regionText(Call& call) { setText(call.result, regionCode().c_str()); }
void dpiX(Call& call) { setRealResult(call.result, displayDpiX()); }
void dpiY(Call& call) { setRealResult(call.result, displayDpiY()); }

// ------------------------------------------------------------------ GUI area

constexpr float kDefaultGuiOffset = 0.0f;

// Back to scale 1 and the default offset on both axes. guiSize and guiFit start from here, so
// values of an earlier call do not linger.
void resetGuiScales() {
    GuiDisplaySettings& g = guiDisplaySettings;
    g.maximiseScaleX = g.maximiseScaleY = 1.0f;
    g.maximiseOffsetX = g.maximiseOffsetY = kDefaultGuiOffset;
}
// The GUI passes recompute the transform while they run; otherwise the next frame does.
void recomputeGuiWhenPending() {
    if (guiDisplaySettings.drawing) updateGuiTransform();
}
void guiSize(Call& call) {
    GuiDisplaySettings& g = guiDisplaySettings;
    g.width = getArgInt32(call.args, 0);
    g.height = getArgInt32(call.args, 1);
    // A fixed size and the fitted mode exclude each other: guiSize resets the scales and turns
    // maximise off, while guiFit turns it on and sets the size to -1. In both the recompute comes
    // after all the settings, so that it sees the new ones together.
    resetGuiScales();
    g.maximise = false;
    recomputeGuiWhenPending();
    setRealResult(call.result, 0);
}
void guiWidth(Call& call) {
    // A negative size means that none is set, and the window's size stands in. After a GUI size of
    // 320 by 180 this gives 320; after guiFit it gives the window width.
    const int32_t w = guiDisplaySettings.width;
    setRealResult(call.result, w < 0 ? windowWidthValue() : w);
}
void guiHeight(Call& call) {
    const int32_t h = guiDisplaySettings.height;
    setRealResult(call.result, h < 0 ? windowHeightValue() : h);
}
void guiFit(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    GuiDisplaySettings& g = guiDisplaySettings;
    resetGuiScales();
    g.maximise = true;
    g.width = g.height = -1;
    // The pointers stand in the order of the arguments: x scale, y scale, x offset, y offset. A
    // call with 2 and 2 sets both scales to 2 and leaves the offsets at the values from
    // resetGuiScales. The bound of 4 keeps the loop inside this array.
    float* fields[4] = {&g.maximiseScaleX, &g.maximiseScaleY, &g.maximiseOffsetX, &g.maximiseOffsetY};
    for (int32_t i = 0; i < argc && i < 4; ++i) *fields[i] = getArgFloat(args, i);
    recomputeGuiWhenPending();
    setRealResult(result, 0);
}

// ------------------------------------------------------------------ pointer devices

bool validDevice(int32_t d) { return d >= 0 && d < kPointerDeviceCount; }
// Scripts pass the device first and the button second, while mouseButtonTest takes the button
// before the device, hence the swapped indexes. The flag chooses between held, pressed and
// released.
void pointerButton(Call& call, KeyFlag flag) {
    setRealResult(call.result, mouseButtonTest(flag, getArgInt32(call.args, 1), getArgInt32(call.args, 0)) ? 1 : 0);
}
void pointerDown(Call& call) { pointerButton(call, KeyFlag::Held); }
void pointerPressed(Call& call) { pointerButton(call, KeyFlag::Pressed); }
void pointerReleased(Call& call) { pointerButton(call, KeyFlag::Released); }
void pointerRoomX(Call& call) { setRealResult(call.result, mouseRoomX(getArgInt32(call.args, 0))); }
void pointerRoomY(Call& call) { setRealResult(call.result, mouseRoomY(getArgInt32(call.args, 0))); }
void pointerRawX(Call& call) {
    const int32_t d = getArgInt32(call.args, 0);
    // The device number indexes an array, so it is checked first; one out of range gives 0.
    setRealResult(call.result, validDevice(d) ? inputState.frame.windowMouseX[d] : 0);
}
void pointerRawY(Call& call) {
    const int32_t d = getArgInt32(call.args, 0);
    setRealResult(call.result, validDevice(d) ? inputState.frame.windowMouseY[d] : 0);
}
// floor((window position − offset) × GUI size / (window size − 2 × offset)), in single precision.
float guiCoordinate(int32_t position, int32_t offset, int32_t guiSize, int32_t windowSize) {
    // Scales from the window without its margins to the GUI size. Position 500 with offset 100,
    // GUI size 400 and window size 1000 gives the scale 400 / 800 = 0.5 and the result 200. With a
    // negative GUI size the scale is 1 and just the offset comes off.
    const float scale = guiSize < 0 ? 1.0f : float(guiSize) / float(windowSize - 2 * offset);
    return std::floor(float(position - offset) * scale);
}
void pointerGuiX(Call& call) {
    const int32_t d = getArgInt32(call.args, 0);
    // A device out of range leaves the result unset here, where pointerRawX answers 0.
    if (!validDevice(d)) return;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // Only left is used from the four edges: guiCoordinate takes it off the window width twice, so
    // both side margins count as equally wide. pointerGuiY does the same with top.
    computeLetterbox(left, top, right, bottom);
    setRealResult(call.result, guiCoordinate(inputState.frame.windowMouseX[d], left, guiDisplaySettings.width,
                                             mainWindow.windowWidth));
}
void pointerGuiY(Call& call) {
    const int32_t d = getArgInt32(call.args, 0);
    if (!validDevice(d)) return;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    computeLetterbox(left, top, right, bottom);
    setRealResult(call.result, guiCoordinate(inputState.frame.windowMouseY[d], top, guiDisplaySettings.height,
                                             mainWindow.windowHeight));
}

// Values and flags that no operation sets.
double storedValueA = 0, storedValueB = 0, storedValueC = 0;
// storedFlag is read as it stands and storedFlagB inverted, so these defaults give scripts 0 and
// 1.
bool storedFlag = false, storedFlagB = false;
void storedA(Call& call) { setRealResult(call.result, storedValueA); }
void storedB(Call& call) { setRealResult(call.result, storedValueB); }
void storedC(Call& call) { setRealResult(call.result, storedValueC); }
void storedFlagRead(Call& call) { setRealResult(call.result, storedFlag ? 1 : 0); }
void storedFlagBRead(Call& call) { setRealResult(call.result, storedFlagB ? 0 : 1); }

void serviceStatus(Call& call) { setRealResult(call.result, platformRequests.serviceStatus ? 1 : 0); }
void windowForeground(Call& call) {
    // The platform is asked at each call and no flag is kept, so there is nothing here to update
    // when the focus changes.
    setRealResult(call.result, platform::windowHasInputFocus(mainWindow.window) ? 1 : 0);
}

// ------------------------------------------------------------------ base64 and digests

void base64Encode(Call& call) {
    const char* text = getArgString(call.args, 0);
    // A string_view must not be built from null, so a null text counts as an empty one.
    setText(call.result, encodeBase64(std::string_view(text ? text : "")).c_str());
}
void base64Decode(Call& call) {
    const char* text = getArgString(call.args, 0);
    // The decoded bytes are passed on as a C string, so the script's text ends at their first zero
    // byte.
    setText(call.result, decodeBase64(std::string_view(text ? text : "")).c_str());
}

// The text's characters as UTF-16 little-endian units, a character above
// U+FFFF as its surrogate pair.
std::vector<uint8_t> utf16Units(const char* text) {
    std::vector<uint8_t> out;
    auto unit = [&](uint32_t u) {
        // Low byte first: the unit 0x20AC is stored as AC 20.
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    const char* cursor = text ? text : "";
    while (*cursor) {
        // This call moves cursor itself; the loop has no other step and ends at the text's zero
        // byte.
        uint32_t c = utf8DecodeNext(&cursor);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // For U+1F600 the rest is 0xF600. Its upper ten bits are 0x3D and its lower ten 0x200,
            // which gives the units D83D and DE00, stored as 3D D8 00 DE.
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            // Characters below U+10000 need one unit. The mask keeps a decoded value above
            // U+10FFFF within 16 bits as well.
            unit(c & 0xFFFF);
        }
    }
    return out;
}

// Runs all the bytes through a fresh Digest, so no state passes from one call to the next. The
// type needs a default constructor, add and hexText; Md5Digest and Sha1Digest are used with it.
template <typename Digest>
std::string digestOf(const void* bytes, size_t length) {
    Digest digest;
    digest.add(bytes, length);
    return digest.hexText();
}
template <typename Digest>
void textDigest(Call& call) {
    const char* text = getArgString(call.args, 0);
    text = text ? text : "";
    // Hashes the bytes as they are stored, without the ending zero. A null text was made empty
    // above, because strlen must not be given null.
    setText(call.result, digestOf<Digest>(text, std::strlen(text)).c_str());
}
// Gives another digest than textDigest for the same text: "A" is hashed here as the two bytes 41
// 00, there as the one byte 41.
template <typename Digest>
void text16Digest(Call& call) {
    const std::vector<uint8_t> units = utf16Units(getArgString(call.args, 0));
    setText(call.result, digestOf<Digest>(units.data(), units.size()).c_str());
}
template <typename Digest>
void fileDigest(Call& call) {
    const auto bytes = readGameFile(getArgString(call.args, 0));
    // A file that cannot be read gives an empty text, while an existing empty file gives the
    // digest of no bytes, so scripts can tell the two apart. The digest's string lives until the
    // end of this statement, which is long enough for the call.
    setText(call.result, bytes ? digestOf<Digest>(bytes->data(), bytes->size()).c_str() : "");
}

void internetConnection(Call& call) { setRealResult(call.result, internetConnected() ? 1 : 0); }

// a0 text, then pairs of a text and a number.
void serviceEvent(Value*, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // Pairs start at argument 1. With four arguments, 1 and 2 are checked as a pair and 3 is left
    // unchecked, since it has no partner. A valid event ends with no further effect and no result.
    for (int32_t i = 1; i + 1 < argc; i += 2)
        if (!isText(args[i]) || !isNumberKind(args[i + 1])) {
            showError("The service event needs pairs of a name and a number", false);
            return;
        }
}
void noticeCommon(Call& call) {
    commonNotice();
    setRealResult(call.result, 0);
}
void noticeCommonNoResult(Call&) { commonNotice(); }
// Many stub rows share this handler, so the name in the notice has to come from
// currentBuiltinName. A single text argument gives the common notice; no argument, several, or one
// that is not a text gives the notice with the name. The result is 0 in each case.
void noticeByArgument(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0);
    if (argc == 1 && isText(args[0]))
        commonNotice();
    else
        ownNotice(currentBuiltinName());
}
void serviceTexts(Value*, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // texts turns false on a wrong count or at the first argument that is not a text, which also
    // ends the loop. With 0 or 10 arguments the loop does not run at all.
    bool texts = argc >= 1 && argc <= 9;
    for (int32_t i = 0; texts && i < argc; ++i) texts = isText(args[i]);
    if (texts) return commonNotice();
    ownNotice(currentBuiltinName());
    nonFatal("One to nine texts are expected");
}

// Strictly above: a value equal to truthThreshold counts as off.
bool aboveThreshold(const Value* args) { return getArgDouble(args, 0) > truthThreshold; }
// Inverted: a value above the threshold passes false on, and another value passes true.
void builtinVariant(Call& call) { selectBuiltinVariant(!aboveThreshold(call.args)); }
void drawSwitchA(Call& call) { platformDrawSwitches.switchA = aboveThreshold(call.args); }
void surfaceRect(Call& call) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    computeLetterbox(left, top, right, bottom);
    // Scripts get a position and a size, not two corners: edges at 100 and 900 become left 100 and
    // width 800.
    setResultRealArray(call.result, {double(left), double(top), double(right - left), double(bottom - top)});
}
void drawSwitchB(Call& call) {
    PlatformDrawSwitches& s = platformDrawSwitches;
    // The sizes are saved while the switch is still on, before the new value goes in. Turning it
    // off thus keeps the surface size that was in use, and turning it on from off saves nothing.
    // After the assignment the test would see the new value and save at the wrong change.
    if (s.switchB) {
        s.savedSurfaceWidth = displayState.surfaceWidth;
        s.savedSurfaceHeight = displayState.surfaceHeight;
    }
    s.switchB = aboveThreshold(call.args);
}
void drawSwitchBGet(Call& call) { setRealResult(call.result, platformDrawSwitches.switchB ? 1 : 0); }

void switchGame(Call& call) {
    const char* next = getArgString(call.args, 0);
    const char* companion = getArgString(call.args, 1);
    const std::string name = next ? next : "";
    // The save area is the default. The bundle's path is taken just when the file exists there and
    // not in the save area, so a name found in neither still goes to resolveSavePath.
    std::string path = !saveFileExists(name) && bundleFileExists(name) ? resolveBundlePath(name) : resolveSavePath(name);
    // The next run reads the path back from its command line: a path that could
    // end its quotes there, and so add a switch, switches to nothing.
    if (!pathFitsRestartCommand(path)) {
        debugErrorStream.print("platform_switch_game: the path of \"%s\" holds a quote or a control character\n",
                               name.c_str());
        // Leaves the pending paths of an earlier call as they were, because the three below are
        // written as one set.
        return;
    }
    // The switch is noted here and not carried out: the paths wait in gameSwitch, with the current
    // game's own path as the one to return to. A null companion is resolved as an empty name.
    gameSwitch.pendingSwitchPath = std::move(path);
    gameSwitch.pendingCompanionPath = resolveSavePath(companion ? companion : "");
    gameSwitch.pendingReturnPath = gameData.path;
}
void launchText(Call& call) { setText(call.result, commandLineSwitches.launchParameter.c_str()); }

// Shared by the platform_default names, which differ in their number and argument count alone. The
// arguments are not read.
void defaultResult(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, DefaultResultReal);
}
// One handler answers for all the unsupported names, so the name to print is looked up at call
// time.
void reportUnsupportedBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    debugOutputStream.print("%s is not supported on this platform\n", currentBuiltinName());
}

// The platform table: 195 rows, aliases sharing their function.
const BuiltinTableRow kPlatformRows[] = {
    builtinRow<5, vkeyAdd, "left, top, width, height, key code">("platform_vkey_add"),
    builtinRow<1, vkeyDelete, "key">("platform_vkey_delete"),
    builtinRow<1, vkeyShow, "key">("platform_vkey_show"),
    builtinRow<1, vkeyHide, "key">("platform_vkey_hide"),
    builtinRow<5, vkeyAdd, "left, top, width, height, key code">("platform_vkey_add_alias"),
    builtinRow<1, vkeyDelete, "key">("platform_vkey_delete_alias"),
    builtinRow<1, vkeyShow, "key">("platform_vkey_show_alias"),
    builtinRow<1, vkeyHide, "key">("platform_vkey_hide_alias"),
    builtinRow<0, doNothing>("platform_stub_009"),
    builtinRow<0, doNothing>("platform_stub_010"),
    builtinRow<2, serviceTextReal>("platform_stub_011"),
    builtinRow<2, serviceTextRealRead>("platform_stub_012"),
    builtinRow<0, serviceReady>("platform_service_ready"),
    builtinRow<0, serviceReady>("platform_service_ready_alias"),
    builtinRow<2, serviceTextRealRead>("platform_stub_012_alias"),
    builtinRow<2, serviceTextReal>("platform_stub_011_alias"),
    builtinRow<2, serviceTextReal>("platform_stub_017"),
    builtinRow<1, serviceNotice>("platform_service_notice"),
    builtinRow<0, doNothing>("platform_stub_009_alias"),
    builtinRow<0, doNothing>("platform_stub_010_alias"),
    builtinRow<0, doNothing>("platform_stub_021"),
    builtinRow<0, doNothing>("platform_stub_022"),
    takingAtMost<3>(takingAtLeast<0>({"platform_stub_023", stub023, 2, 0})),
    builtinRow<0, doNothing>("platform_stub_024"),
    builtinRow<0, doNothing>("platform_stub_025"),
    builtinRow<4, stub026>("platform_stub_026"),
    builtinRow<1, readStringA0>("platform_stub_027"),
    builtinRow<1, zeroReadStringA0>("platform_stub_028"),
    builtinRow<0, resultZero>("platform_stub_029"),
    builtinRow<5, stub030>("platform_stub_030"),
    builtinRow<0, doNothing>("platform_stub_031"),
    builtinRow<3, stub032>("platform_stub_032"),
    {"platform_service_send_file", serviceSendFile, 2, 1, "file, text"},
    {"platform_service_send_text", serviceSendText, 2, 1, "text 1, text 2"},
    builtinRow<0, serviceListen>("platform_service_listen", 1),
    {"platform_open_url", openAddressOne, 1, 0, "address"},
    builtinRow<2, openAddress>("platform_open_url_target"),
    builtinRow<3, openAddress>("platform_open_url_ext"),
    {"platform_open_url_alias", openAddressOne, 1, 0, "address"},
    builtinRow<2, openAddress>("platform_open_url_target_alias"),
    builtinRow<3, openAddress>("platform_open_url_ext_alias"),
    builtinRow<1, fixedText>("platform_fixed_text"),
    builtinRow<5, stub043>("platform_stub_043"),
    takingAtMost<1>({"platform_stub_044", stub044, 0, 0}),
    builtinRow<4, readStrings4>("platform_stub_045"),
    builtinRow<3, readInts3>("platform_stub_046"),
    takingAtLeast<0>({"platform_stub_044_alias", stub044, 1, 0}),
    builtinRow<1, readStringA0>("platform_stub_048"),
    builtinRow<1, readStringA0>("platform_stub_049"),
    builtinRow<1, rangeResultZero>("platform_stub_050"),
    builtinRow<1, rangeResultZero>("platform_stub_051"),
    builtinRow<3, stub052>("platform_stub_052"),
    builtinRow<0, resultZero>("platform_stub_053"),
    builtinRow<0, resultZero>("platform_stub_054"),
    builtinRow<1, resultZero>("platform_stub_055"),
    builtinRow<1, doNothing>("platform_stub_056"),
    builtinRow<1, resultZero>("platform_stub_057"),
    builtinRow<2, readStringA0>("platform_stub_058"),
    builtinRow<1, doNothing>("platform_stub_059"),
    builtinRow<6, doNothing>("platform_stub_060"),
    builtinRow<8, doNothing>("platform_stub_061"),
    builtinRow<4, doNothing>("platform_stub_062"),
    builtinRow<5, doNothing>("platform_stub_063"),
    builtinRow<1, doNothing>("platform_stub_064"),
    builtinRow<1, doNothing>("platform_stub_065"),
    builtinRow<2, doNothing>("platform_stub_066"),
    builtinRow<4, readStrings4>("platform_stub_045_alias"),
    builtinRow<0, clockMicroseconds>("platform_clock_us"),
    builtinRow<0, resultZero>("platform_stub_069"),
    builtinRow<0, resultMinusOne>("platform_minus_one"),
    builtinRow<0, resultZero>("platform_stub_071"),
    builtinRow<0, generalText>("platform_general_text"),
    builtinRow<0, resultZero>("platform_stub_073"),
    builtinRow<1, resultZero>("platform_stub_074"),
    builtinRow<0, clockMicroseconds>("platform_clock_us_alias"),
    builtinRow<0, generalText>("platform_general_text_alias"),
    builtinRow<0, adapterInfo>("platform_adapter_info"),
    builtinRow<0, languageCode>("platform_language"),
    builtinRow<0, regionText>("platform_region"),
    builtinRow<0, resultZero>("platform_stub_080"),
    builtinRow<0, dpiX>("platform_dpi_x"),
    builtinRow<0, dpiY>("platform_dpi_y"),
    builtinRow<2, guiSize, "width, height">("platform_gui_size"),
    builtinRow<0, guiWidth>("platform_gui_width"),
    builtinRow<0, guiHeight>("platform_gui_height"),
    takingAtMost<4>(takingAtLeast<0>({"platform_gui_fit", guiFit, 2, 0})),
    builtinRow<0, doNothing>("platform_stub_087"),
    builtinRow<2, readStrings2>("platform_stub_088"),
    builtinRow<3, stub089>("platform_stub_089"),
    builtinRow<3, readStrings3>("platform_stub_090"),
    builtinRow<1, readStringA0>("platform_stub_091"),
    builtinRow<3, readStrings3>("platform_stub_092"),
    builtinRow<1, readStringA0>("platform_stub_093"),
    builtinRow<0, resultEmptyText>("platform_empty_text"),
    builtinRow<0, resultZero>("platform_stub_095"),
    builtinRow<2, stub096>("platform_stub_096"),
    builtinRow<0, doNothing>("platform_stub_087_alias"),
    builtinRow<2, readStrings2>("platform_stub_088_alias"),
    builtinRow<3, stub089>("platform_stub_089_alias"),
    builtinRow<3, readStrings3>("platform_stub_090_alias"),
    builtinRow<1, readStringA0>("platform_stub_091_alias"),
    builtinRow<3, readStrings3>("platform_stub_092_alias"),
    builtinRow<1, readStringA0>("platform_stub_093_alias"),
    builtinRow<0, resultEmptyText>("platform_empty_text_alias"),
    builtinRow<0, resultZero>("platform_stub_095_alias"),
    builtinRow<2, stub096>("platform_stub_096_alias"),
    builtinRow<2, pointerDown, "device, button code">("platform_pointer_button_down"),
    builtinRow<2, pointerPressed, "device, button code">("platform_pointer_button_pressed"),
    builtinRow<2, pointerReleased, "device, button code">("platform_pointer_button_released"),
    builtinRow<1, pointerRoomX, "device">("platform_pointer_room_x"),
    builtinRow<1, pointerRoomY, "device">("platform_pointer_room_y"),
    builtinRow<1, pointerRawX, "device">("platform_pointer_raw_x"),
    builtinRow<1, pointerRawY, "device">("platform_pointer_raw_y"),
    builtinRow<0, storedA>("platform_stored_value_a"),
    builtinRow<0, storedB>("platform_stored_value_b"),
    builtinRow<0, storedC>("platform_stored_value_c"),
    builtinRow<0, storedFlagRead>("platform_stored_flag"),
    builtinRow<2, pointerDown, "device, button code">("platform_pointer_button_down_alias"),
    builtinRow<2, pointerPressed, "device, button code">("platform_pointer_button_pressed_alias"),
    builtinRow<2, pointerReleased, "device, button code">("platform_pointer_button_released_alias"),
    builtinRow<1, pointerRoomX, "device">("platform_pointer_room_x_alias"),
    builtinRow<1, pointerRoomY, "device">("platform_pointer_room_y_alias"),
    builtinRow<1, pointerRawX, "device">("platform_pointer_raw_x_alias"),
    builtinRow<1, pointerRawY, "device">("platform_pointer_raw_y_alias"),
    builtinRow<1, pointerGuiX, "device">("platform_pointer_gui_x"),
    builtinRow<1, pointerGuiY, "device">("platform_pointer_gui_y"),
    builtinRow<0, storedA>("platform_stored_value_a_alias"),
    builtinRow<0, storedB>("platform_stored_value_b_alias"),
    builtinRow<0, storedC>("platform_stored_value_c_alias"),
    builtinRow<0, storedFlagRead>("platform_stored_flag_alias"),
    builtinRow<0, resultZero>("platform_stub_131"),
    builtinRow<2, stub132>("platform_stub_132"),
    builtinRow<0, fixedTextB>("platform_fixed_text_b"),
    builtinRow<4, stub134>("platform_stub_134"),
    builtinRow<3, stub135>("platform_stub_135"),
    builtinRow<0, resultZero>("platform_stub_136"),
    builtinRow<0, resultEmptyText>("platform_stub_137"),
    builtinRow<0, resultEmptyText>("platform_stub_138"),
    builtinRow<1, resultZero>("platform_stub_139"),
    builtinRow<7, stub140>("platform_stub_140"),
    builtinRow<5, stub141>("platform_stub_141"),
    builtinRow<1, resultKindReal>("platform_stub_142"),
    builtinRow<1, resultKindReal>("platform_stub_143"),
    builtinRow<1, resultKindReal>("platform_stub_144"),
    builtinRow<0, serviceStatus>("platform_service_status"),
    builtinRow<0, serviceStatus>("platform_service_status_alias"),
    builtinRow<0, windowForeground>("platform_window_foreground"),
    builtinRow<1, base64Encode, "text">("platform_base64_encode"),
    builtinRow<1, base64Decode, "text">("platform_base64_decode"),
    builtinRow<1, text16Digest<Md5Digest>, "text">("platform_md5_text16"),
    builtinRow<1, textDigest<Md5Digest>, "text">("platform_md5_text"),
    builtinRow<1, fileDigest<Md5Digest>, "file">("platform_md5_file"),
    builtinRow<1, text16Digest<Sha1Digest>, "text">("platform_sha1_text16"),
    builtinRow<1, textDigest<Sha1Digest>, "text">("platform_sha1_text"),
    builtinRow<1, fileDigest<Sha1Digest>, "file">("platform_sha1_file"),
    builtinRow<0, internetConnection>("platform_internet_connected"),
    builtinRow<1, readBoolA0>("platform_stub_157"),
    builtinRow<1, resultZero>("platform_stub_158"),
    builtinRow<1, readStringA0>("platform_stub_159"),
    {"platform_service_event", serviceEvent, -1, 0},
    builtinRow<0, noticeCommon>("platform_notice_common"),
    takingAtLeast<0>({"platform_stub_162", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_163", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_164", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_165", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_166", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_167", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_168", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_169", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_170", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_171", noticeByArgument, 1, 0}),
    builtinRow<1, noticeCommonNoResult>("platform_notice_common_b"),
    builtinRow<1, noticeCommonNoResult>("platform_notice_common_b_alias"),
    takingAtLeast<0>({"platform_stub_174", noticeByArgument, 1, 0}),
    takingAtLeast<0>({"platform_stub_175", noticeByArgument, 1, 0}),
    builtinRow<2, noticeCommon>("platform_notice_common_c"),
    {"platform_service_texts", serviceTexts, -1, 0},
    takingAtLeast<0>({"platform_stub_178", noticeByArgument, 1, 0}),
    builtinRow<2, resultEmptyText>("platform_stub_179"),
    builtinRow<2, resultEmptyText>("platform_stub_180"),
    builtinRow<1, resultEmptyText>("platform_stub_181"),
    builtinRow<0, resultEmptyText>("platform_stub_182"),
    builtinRow<0, resultEmptyText>("platform_stub_183"),
    builtinRow<1, readIntA0>("platform_stub_184"),
    builtinRow<0, doNothing>("platform_stub_185"),
    builtinRow<1, builtinVariant>("platform_builtin_variant", 1),
    builtinRow<1, drawSwitchA>("platform_draw_switch_a", 1),
    builtinRow<0, surfaceRect>("platform_surface_rect"),
    builtinRow<1, drawSwitchB>("platform_draw_switch_b", 1),
    builtinRow<0, drawSwitchBGet>("platform_draw_switch_b_get", 1),
    builtinRow<4, switchGame>("platform_switch_game"),
    builtinRow<0, storedFlagBRead>("platform_stored_flag_b"),
    builtinRow<0, launchText>("platform_launch_text"),
    builtinRow<0, resultZero>("platform_stub_194"),
    builtinRow<0, resultEmptyText>("platform_no_text"),
};

// Names for services this platform does not have; each answers DefaultResultReal.
const int32_t kDefaultResultArgumentCounts[] = {
    -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
};
// A position in this list is part of a script-visible name: the first entry becomes
// platform_default_001 and the last platform_default_163. An entry put in the middle would rename
// those after it; the check stops a changed count at compile time.
static_assert(sizeof kDefaultResultArgumentCounts / sizeof(int32_t) == 163);
// Entry n is the argument count of unsupported stub n: unsupported_stub_01 takes 4 arguments and
// unsupported_stub_07 takes 6. The order matters here for the same reason.
const int32_t kUnsupportedArgumentCounts[] = {
    4, 0, 1, 0, 1, 1, 6, 1, 3, 2, 3, 3, 3, 2, 3, 4, 4, 3, 1, 1, 0, 1, 0, 8, 1, 2, 1, 0, 1, 2, 1, 1, 1, 1, 0,
};
static_assert(sizeof kUnsupportedArgumentCounts / sizeof(int32_t) == 35);

// A name of each registration of a count table: prefix and 1-based number.
std::string numberedName(const char* prefix, size_t number, int width) {
    // Pads with zeros on the left up to width: 7 with width 3 gives 007. A longer number is kept
    // whole, so names with the same prefix stay distinct.
    std::string digits = std::to_string(number);
    while (int(digits.size()) < width) digits.insert(digits.begin(), '0');
    return prefix + digits;
}

// Reads none of its four arguments; the 0 goes with the printed message that nothing was sent.
void serviceStubSend(Call& call) {
    debugOutputStream.print("The service is not available: nothing was sent\n");
    setRealResult(call.result, 0);
}
void serviceStubValue(Call& call) { setRealResult(call.result, DefaultResultReal); }

// A table of its own, because registerServiceStubs registers it apart from kPlatformRows.
const BuiltinTableRow kServiceStubRows[] = {
    builtinRow<4, serviceStubSend>("service_stub_send"),
    builtinRow<1, serviceStubValue>("service_stub_value_a"),
    builtinRow<1, serviceStubValue>("service_stub_value_b"),
    builtinRow<1, serviceStubValue>("service_stub_value_c"),
};

// ------------------------------------------------------------------ variables and constants

bool variableZero(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, 0);
    return true;
}
// Like the other variable readers here, it ignores the object and the index, writes out and
// returns true whatever the state.
bool variableMinusOne(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, -1);
    return true;
}
bool variableOsVersion(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, osVersionNumber());
    return true;
}
bool variableDefault(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, DefaultResultReal);
    return true;
}
// The same value that platform_gui_width gives while no GUI size is set.
bool variableWindowWidth(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, windowWidthValue());
    return true;
}
bool variableWindowHeight(ScriptObject*, int32_t, Value& out) {
    setRealResult(&out, windowHeightValue());
    return true;
}

}  // namespace

// Adds the four service_stub names. registerPlatformBuiltins does not call it, so a host that
// wants them has to.
void registerServiceStubs() {
    debugOutputStream.print("Platform service stubs registered\n");
    registerBuiltinTable(kServiceStubRows);
}

void registerPlatformBuiltins() {
    // The request-queue and deferred-call locks are made with the program.
    clearPlatformRequests();
    // Comes after the clear, so that loading starts from a cleared request state.
    loadPlatformRequests();
    registerPurchaseBuiltins();
    // The service starts out as not ready, before the first of these rows can be called.
    setPlatformServiceReady(false);
    registerBuiltinTable(kPlatformRows);
    // Raised before each use, so the names start at 1; registerUnsupportedStubs counts the same
    // way.
    size_t number = 0;
    for (int32_t count : kDefaultResultArgumentCounts)
        registerBuiltin(numberedName("platform_default_", ++number, 3).c_str(), defaultResult, count, 1);
    registerCompilerHelpers();
}

// Makes the names unsupported_stub_01 to unsupported_stub_35, two digits wide where the
// platform_default names have three.
void registerUnsupportedStubs() {
    size_t number = 0;
    for (int32_t count : kUnsupportedArgumentCounts)
        registerBuiltin(numberedName("unsupported_stub_", ++number, 2).c_str(), reportUnsupportedBuiltin, count, 0);
}

// Each name is bound to a reader function, so its value is worked out when it is read and not at
// registration.
void registerPlatformVariables() {
    registerBuiltinVariable("platform_value_zero", variableZero, nullptr);
    registerBuiltinVariable("platform_value_minus_one", variableMinusOne, nullptr);
    registerBuiltinVariable("platform_os_version", variableOsVersion, nullptr);
    registerBuiltinVariable("platform_value_default", variableDefault, nullptr);
    registerBuiltinVariable("platform_window_width", variableWindowWidth, nullptr);
    registerBuiltinVariable("platform_window_height", variableWindowHeight, nullptr);
}

// Positions 2, 3, 32, 40, 51, 54, 66, 70, 73 and 88 are 0; 4, 33, 41, 52, 55, 67,
// 71, 74, 82 and 89 are 1; 1, 31, 39 and 72 are DefaultResultReal. Of the
// others, the first nine share 2, the next seven 3, the next six 4, and the
// rest count on from 5.
void registerPlatformConstants() {
    // Tells whether a position is in a list. The three lists below share no position, so the order
    // of the tests does not change a value.
    auto in = [](int position, std::initializer_list<int> list) {
        for (int p : list)
            if (p == position) return true;
        return false;
    };
    int others = 0;
    for (int position = 1; position <= 93; ++position) {
        // Left unset here, because each of the four branches gives it a value.
        double value;
        if (in(position, {2, 3, 32, 40, 51, 54, 66, 70, 73, 88})) {
            value = 0;
        } else if (in(position, {4, 33, 41, 52, 55, 67, 71, 74, 82, 89})) {
            value = 1;
        } else if (in(position, {1, 31, 39, 72})) {
            value = DefaultResultReal;
        } else {
            ++others;
            // others counts the positions in no list, this one included. Position 5 is the first
            // and gives 2, position 14 the tenth and gives 3, position 21 the seventeenth and
            // gives 4, position 27 the twenty-third and gives 5 + 0 = 5. Position 93 is the
            // sixty-ninth and gives 51. Adding a position to a list or taking one out can
            // therefore shift the values of later constants.
            value = others <= 9 ? 2 : others <= 16 ? 3 : others <= 22 ? 4 : 5 + (others - 23);
        }
        // The name carries the position and not the value: position 5 becomes platform_constant_05
        // with the value 2.
        addRealConstant(numberedName("platform_constant_", size_t(position), 2).c_str(), value);
    }
}

int32_t platformServiceResult(int32_t requestId, int32_t status, const uint8_t* data, int32_t length, int32_t& mapId) {
    // Two zero bytes follow the data. The first ends a text without a zero of its own, and the
    // second keeps afterZero inside the buffer: for the 2 bytes "ab" the buffer has 4, and
    // afterZero points at index 3, an empty text.
    std::vector<char> copy(size_t(length > 0 ? length : 0) + 2, 0);
    // memcpy must not be given null, and a negative length would become a huge size. In either
    // case the zeros stay and the text is empty.
    if (data && length > 0) std::memcpy(copy.data(), data, size_t(length));
    const char* text = copy.data();
    // For the 5 bytes "ab", zero, "cd", text is "ab" and afterZero is "cd".
    const char* afterZero = text + std::strlen(text) + 1;  // the text after the data's first zero byte
    // The sign of status decides where the text goes. Below 0 it is the error and above 0 the
    // result; at 0 the part before the first zero byte is the name and the part after it the
    // result. The other text entries get null and the number 0.0.
    mapId = createMapFromPairs(5, "id", double(requestId), nullptr,                                   //
                               "error", 0.0, status < 0 ? text : nullptr,                             //
                               "result", 0.0, status > 0 ? text : status == 0 ? afterZero : nullptr,  //
                               "status", double(status), nullptr,                                     //
                               "name", 0.0, status == 0 ? text : nullptr);
    // The map's id goes back through mapId; the returned kind is the same for each status, so a
    // caller tells success from failure by the map's entries.
    return kPlatformServiceResultKind;
}

// The on-screen virtual keys: their slot table, the options-file configuration,
// touches turned into key and button edges, and the saved-game form.
#include <cmath>
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "host/input_state.h"
#include "io/buffer.h"
#include "io/ini_file.h"
#include "vm/builtins/constants.h"

// Null until the first clear, configuration read or load. Once made, the array holds
// kVirtualKeySlotCount entries whatever virtualKeySlotCount says.
VirtualKey* virtualKeys = nullptr;
// How many slots the scans visit. A load may lower it, and clearVirtualKeys restores it.
int32_t virtualKeySlotCount = kVirtualKeySlotCount;
std::string virtualKeyConfigText;

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A named constant's value truncated to an integer; 0 when there is none.
int32_t constantValue(const char* name) {
    Value* v = findConstant(name);
    if (!v) return 0;
    double d = v->toReal();
    // Keeps the cast below defined. The lower bound is one less than the smallest integer because
    // truncation moves toward zero: -2147483648.5 still fits.
    if (!std::isfinite(d) || d >= 2147483648.0 || d <= -2147483649.0) return 0;
    return int32_t(d);
}

void allocateSlots() {
    // An existing table is kept with its contents; callers fill the slots themselves.
    if (!virtualKeys) virtualKeys = new VirtualKey[kVirtualKeySlotCount];
}

// Applies one touch edge rule to a pressed/down/released triple.
void applyEdges(uint8_t& pressed, uint8_t& down, uint8_t& released, bool touched, bool changed) {
    // The first pass with a touch sets only pressed, later passes set only down, and the pass
    // after it lifts sets released. The marks are added with OR, so those already set by other
    // input remain.
    pressed |= uint8_t(touched && changed);
    down |= uint8_t(touched && !changed);
    released |= uint8_t(!touched && changed);
}

// One saved value of a type; false when the stream has none left.
bool readNumber(Buffer& stream, BufferType type, int32_t* out) {
    Value v{};
    if (stream.read(type, v) != 0) return false;
    *out = int32_t(v.real);
    return true;
}

void writeNumber(Buffer& stream, BufferType type, int32_t n) {
    Value v = Value::makeReal(n);
    stream.write(type, v);
}

}  // namespace

int32_t parseKeyName(const char* text) {
    if (!text || !*text) return 0;
    if (startsWith(text, "VK_")) return constantValue(text);
    // Without this test a mouse button name would be read as the letter M.
    if (startsWith(text, "MB_")) return 0;
    if (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') return 0;
    // Any other text stands for its first character, so "A" gives 65.
    return int32_t(utf8Decode(text));
}

int32_t parseMouseButtonName(const char* text) {
    if (text && startsWith(text, "MB_")) return constantValue(text);
    return 0;
}

int32_t findFreeVirtualKey() {
    if (!virtualKeys) return -1;
    // Zero flags mark a free slot. The search stops at virtualKeySlotCount, so after a load of
    // three keys only those three slots can be reused.
    for (int32_t i = 0; i < virtualKeySlotCount; ++i)
        if (virtualKeys[i].flags == 0) return i;
    return -1;
}

void freeVirtualKey(int32_t index) {
    // Only the flags are cleared; the old rectangle and codes stay until the slot is filled again.
    if (virtualKeys && index >= 0 && index < kVirtualKeySlotCount) virtualKeys[index].flags = 0;
}

void clearVirtualKeys() {
    allocateSlots();
    for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) {
        virtualKeys[i] = VirtualKey{};
        virtualKeys[i].slotIndex = uint16_t(i);
    }
    virtualKeySlotCount = kVirtualKeySlotCount;
}

void readVirtualKeyConfig(const IniFile* file) {
    if (!file) return;
    // The options file is read before input starts: the table is made here then.
    if (!virtualKeys) clearVirtualKeys();
    int32_t count = file->readInt(kVirtualKeySection, kVirtualKeyCountKey, 0);
    virtualKeyConfigText = file->readString(kVirtualKeySection, kVirtualKeyTextKey, "");
    for (int32_t i = 0; i < count; ++i) {
        // Keys go into whatever slots are free, so keys already in the table are kept.
        int32_t slot = findFreeVirtualKey();
        if (slot < 0) break;  // every later key would be skipped too
        // Sections are numbered by position in the file, which can differ from the slot number.
        std::string section = kVirtualKeySectionPrefix + std::to_string(i);
        VirtualKey& key = virtualKeys[slot];
        key.left = file->readInt(section, kVirtualKeyLeftKey, 0);
        key.top = file->readInt(section, kVirtualKeyTopKey, 0);
        key.width = file->readInt(section, kVirtualKeyWidthKey, 0);
        key.height = file->readInt(section, kVirtualKeyHeightKey, 0);
        key.value1 = file->readInt(section, kVirtualKeyValue1Key, 0);
        key.value2 = file->readInt(section, kVirtualKeyValue2Key, 0);
        // Added in 64 bits because a large left and width from the file could overflow a 32-bit
        // sum.
        key.right = int32_t(int64_t(key.left) + key.width);
        key.bottom = int32_t(int64_t(key.top) + key.height);
        key.keyCode = parseKeyName(file->readString(section, kVirtualKeyKeyKey, "").c_str());
        key.mouseButton = parseMouseButtonName(file->readString(section, kVirtualKeyButtonKey, "").c_str());
        // Claims the slot. Without it the next pass would find the same slot free and overwrite
        // this key.
        key.flags = kVirtualKeyActive;
    }
}

void applyVirtualKeys() {
    if (!virtualKeys) return;
    // The identity matrix leaves touch positions unchanged when no hook supplies another. Elements
    // 12 and 13 hold the translation.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (inputHooks.readWorldMatrix) inputHooks.readWorldMatrix(m);
    uint32_t mask = 0;
    for (TouchRecord& touch : inputState.touches) {
        if (!(touch.state & 0x80000000u)) continue;
        double x = touch.x, y = touch.y;
        double fx = std::trunc(m[0] * x + m[4] * y + m[12]);
        double fy = std::trunc(m[1] * x + m[5] * y + m[13]);
        // The mask has one bit for each slot, so slots from 32 on cannot be touched.
        for (int32_t i = 0; i < virtualKeySlotCount && i < 32; ++i) {
            const VirtualKey& key = virtualKeys[i];
            if (!(key.flags & kVirtualKeyActive)) continue;
            // The right and bottom edges are outside: left 10 and width 20 accept 10 to 29.
            // Overlapping keys are all hit by one touch.
            if (key.left <= fx && fx < key.right && key.top <= fy && fy < key.bottom) mask |= 1u << i;
        }
        // Each record counts for one pass. A held touch needs its top bit set again before the
        // next call, or its keys read as released.
        touch.state = 0;
    }
    // Moving from slot 0 to slot 1 turns mask 1 into 2, so changed is 3: slot 0 is released and
    // slot 1 pressed in the same pass.
    uint32_t changed = inputState.previousTouchMask ^ mask;
    InputFrameSide& f = inputState.frame;
    for (int32_t i = 0; i < virtualKeySlotCount && i < 32; ++i) {
        const VirtualKey& key = virtualKeys[i];
        if (!(key.flags & kVirtualKeyActive)) continue;
        bool t = (mask >> i) & 1, c = (changed >> i) & 1;
        // Codes from a saved game or the options file are checked here, where they index.
        if (key.keyCode > 0 && key.keyCode < kKeyCodeCount) {
            int32_t k = key.keyCode;
            applyEdges(f.keyPressed[k], f.keyDown[k], f.keyReleased[k], t, c);
        } else if (key.keyCode == 0 && key.mouseButton >= 1 && key.mouseButton <= kMouseButtonCount) {
            // Buttons are numbered from 1 and the arrays from 0. A button applies only when the
            // key has no key code.
            int32_t b = key.mouseButton - 1;
            applyEdges(f.buttonPressed[0][b], f.buttonDown[0][b], f.buttonReleased[0][b], t, c);
        }
    }
    inputState.previousTouchMask = mask;
}

void saveVirtualKeys(Buffer& stream) {
    writeNumber(stream, BufferType::S32, kVirtualKeySaveVersion);
    // Without a table a count of 0 is written, which loadVirtualKeys accepts as an empty set.
    int32_t count = virtualKeys ? virtualKeySlotCount : 0;
    writeNumber(stream, BufferType::S32, count);
    for (int32_t i = 0; i < count; ++i) {
        const VirtualKey& k = virtualKeys[i];
        // Flags above 32767 are stored as negative numbers, and the load casts them back: 0x8001
        // is written as -32767.
        writeNumber(stream, BufferType::S16, int16_t(k.flags));
        writeNumber(stream, BufferType::S16, int16_t(k.slotIndex));
        // This order must match the fields list in loadVirtualKeys, since the stream carries no
        // names.
        for (int32_t v : {k.left, k.top, k.right, k.bottom, k.width, k.height, k.value1, k.value2, k.keyCode})
            writeNumber(stream, BufferType::S32, v);
        writeNumber(stream, BufferType::S32, k.mouseButton);
    }
}

bool loadVirtualKeys(Buffer& stream) {
    int32_t version = 0, count = 0;
    if (!readNumber(stream, BufferType::S32, &version) || version != kVirtualKeySaveVersion) return false;
    // The upper limit also protects the fixed array below from being overrun.
    if (!readNumber(stream, BufferType::S32, &count) || count < 0 || count > kVirtualKeySlotCount) return false;
    // Read whole before anything changes, so a short stream leaves the table as it was.
    VirtualKey loaded[kVirtualKeySlotCount];
    for (int32_t i = 0; i < count; ++i) {
        VirtualKey& k = loaded[i];
        int32_t flags = 0, index = 0;
        int32_t* fields[] = {&k.left, &k.top, &k.right, &k.bottom, &k.width, &k.height,
                             &k.value1, &k.value2, &k.keyCode, &k.mouseButton};
        // The saved slot number is read only to move past it; slots are numbered again by position
        // below.
        if (!readNumber(stream, BufferType::S16, &flags) || !readNumber(stream, BufferType::S16, &index)) return false;
        for (int32_t* field : fields)
            if (!readNumber(stream, BufferType::S32, field)) return false;
        k.flags = uint16_t(flags);
    }
    allocateSlots();
    for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) {
        // Slots beyond the saved count are blanked so that no earlier key survives the load.
        virtualKeys[i] = i < count ? loaded[i] : VirtualKey{};
        virtualKeys[i].slotIndex = uint16_t(i);
    }
    virtualKeySlotCount = count;
    return true;
}

// Writes the seed files of the input_record fuzz target into a directory, with
// the runtime's own writers of the two formats (the first byte picks the reader).
#include <cstdio>
#include <string>
#include <vector>

#include "host/input_state.h"
#include "io/buffer.h"

// Takes a pointer and a size because the callers hold their bytes in different forms, a fixed
// array and a Buffer.
static void save(const std::string& dir, const std::string& name, uint8_t selector, const uint8_t* bytes,
                 size_t size) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(selector, f);
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    InputFrameSide frame;
    frame.lastCharacter = 'h';
    // The text goes through the shared inputState and is then copied into the local frame. It
    // mixes ASCII with a three-byte and a four-byte UTF-8 sequence; the latter is U+1F600, which
    // is too large for one 16-bit unit.
    setKeyboardText("hi \xE4\xB8\x80\xF0\x9F\x98\x80");
    std::copy(std::begin(inputState.frame.keyboardText), std::end(inputState.frame.keyboardText), frame.keyboardText);
    frame.lastKey = frame.currentKey = 65;
    frame.keyDown[65] = frame.keyPressed[65] = 1;
    frame.lastButton[0] = 1;
    frame.buttonReleased[0][0] = 1;
    frame.wheelDown[0] = 1;
    frame.mouseX = 320;
    frame.mouseY = -4;
    uint8_t record[kInputRecordFrameSize];
    encodeInputRecordFrame(frame, record);
    save(dir, "frame", 0, record, sizeof record);

    // The table is global, so it is cleared before slots 0 and 1 are filled.
    clearVirtualKeys();
    virtualKeys[0].flags = kVirtualKeyActive | kVirtualKeyVisible;
    // left is not set here, so the right edge is the same number as the width, 40.
    virtualKeys[0].right = virtualKeys[0].width = 40;
    virtualKeys[0].bottom = virtualKeys[0].height = 30;
    virtualKeys[0].keyCode = 37;
    virtualKeys[1].flags = kVirtualKeyActive;
    virtualKeys[1].left = 50;
    virtualKeys[1].right = 90;
    virtualKeys[1].bottom = 40;
    virtualKeys[1].mouseButton = 2;
    // Both passes save the same slots and change only the count. The smaller count, 3, still
    // covers the two filled slots.
    for (int32_t count : {kVirtualKeySlotCount, 3}) {
        virtualKeySlotCount = count;
        Buffer stream;
        stream.initAllocated(64, BufferKind::Grow, 1);
        saveVirtualKeys(stream);
        // position marks the end of what was saved; the 64 given to initAllocated is only the
        // starting size of a growing buffer.
        save(dir, "virtual-keys-" + std::to_string(count), 1, stream.data(), size_t(stream.position));
    }
    return 0;
}

// libFuzzer target over the two readers of outside input bytes: an input
// recording's frame and the virtual-key table of a saved game. The first byte
// chooses the reader; what a reader accepts must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/debug_output.h"
#include "host/input_state.h"
#include "io/buffer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    clearVirtualKeys();
    return 0;
}

namespace {

void fuzzRecordFrame(const uint8_t* data, size_t size) {
    InputFrameSide frame;
    if (!decodeInputRecordFrame(data, size, frame)) return;
    if (frame.keyboardText[kKeyboardTextCapacity] != 0) std::abort();
    uint8_t back[kInputRecordFrameSize];
    encodeInputRecordFrame(frame, back);
    // Only the last text unit differs: it is re-terminated.
    constexpr size_t lastUnit = 2 + 2 * kKeyboardTextCapacity;
    if (std::memcmp(back, data, lastUnit) != 0 || back[lastUnit] != 0 || back[lastUnit + 1] != 0 ||
        std::memcmp(back + lastUnit + 2, data + lastUnit + 2, kInputRecordFrameSize - lastUnit - 2) != 0)
        std::abort();
    inputState.frame = frame;
    keyboardTextUtf8();
}

void fuzzVirtualKeys(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return;
    Buffer stream;
    stream.initAllocated(int32_t(size), BufferKind::Fixed, 1);
    if (size) std::memcpy(stream.data(), data, size);
    VirtualKey before[kVirtualKeySlotCount];
    std::memcpy(before, virtualKeys, sizeof before);
    int32_t countBefore = virtualKeySlotCount;
    if (!loadVirtualKeys(stream)) {
        // A refused table leaves the old one.
        if (std::memcmp(before, virtualKeys, sizeof before) != 0 || countBefore != virtualKeySlotCount) std::abort();
        return;
    }
    // Touches on what was loaded index nothing outside the state.
    for (int32_t t = 0; t < 4; ++t) {
        inputState.touches[t].state = 0x80000000u;
        inputState.touches[t].x = virtualKeys[t].left;
        inputState.touches[t].y = virtualKeys[t].top;
    }
    applyVirtualKeys();
    Buffer saved;
    saved.initAllocated(64, BufferKind::Grow, 1);
    saveVirtualKeys(saved);
    saved.seek(BufferSeekBase::Start, 0);
    VirtualKey loaded[kVirtualKeySlotCount];
    std::memcpy(loaded, virtualKeys, sizeof loaded);
    if (!loadVirtualKeys(saved) || std::memcmp(loaded, virtualKeys, sizeof loaded) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        fuzzVirtualKeys(data + 1, size - 1);
    else
        fuzzRecordFrame(data + 1, size - 1);
    return 0;
}

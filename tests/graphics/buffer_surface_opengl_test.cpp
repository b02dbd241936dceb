// Buffers exchanging pixels with surfaces on a real OpenGL context: rows
// copied out with padding, bytes uploaded back and read again, and the
// refusals of a short buffer and a missing surface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/images/dib_image.h"
#include "graphics/textures/buffer_surface_hooks.h"
#include "graphics/textures/surfaces.h"
#include "io/buffer.h"
#include "io/buffer_hooks.h"
#include "tests/support/opengl_test_device.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class BufferSurfaces : public testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "buffer surface test", 16, 16);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        saved = bufferDeviceHooks;
        installBufferSurfaceHooks();
        beginRenderFrame();
    }
    void TearDown() override { bufferDeviceHooks = saved; }

    static void* window;
    BufferDeviceHooks saved;
};
void* BufferSurfaces::window = nullptr;

TEST_F(BufferSurfaces, RowsGoOutWithPaddingAndComeBack) {
    const int32_t id = createSurface(2, 2, -1);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(setSurfaceTarget(0, id));
    clearRenderTargets(0xFF102030u, 1, 0, 7);  // an engine colour: red 0x30, green 0x20, blue 0x10
    ASSERT_TRUE(resetSurfaceTarget());

    Buffer b;
    b.initAllocated(20, BufferKind::Fixed, 1);
    std::memset(b.dataBytes, 0xEE, 20);
    ASSERT_TRUE(b.copyFromSurface(id, 0, 0, 4));
    // Blue, green, red, alpha in memory; rows at 0..7 and 12..19, the padding untouched.
    EXPECT_EQ(hex(b.dataBytes, 20), "102030ff102030ffeeeeeeee102030ff102030ff");

    // Four distinct pixels uploaded, then read back without padding.
    const uint8_t pixels[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    Buffer up;
    up.initAllocated(18, BufferKind::Fixed, 1);
    std::memcpy(up.dataBytes + 2, pixels, 16);
    ASSERT_TRUE(up.copyToSurface(id, 2, 0));
    Buffer back;
    back.initAllocated(16, BufferKind::Fixed, 1);
    ASSERT_TRUE(back.copyFromSurface(id, 0, 0, 0));
    EXPECT_EQ(hex(back.dataBytes, 16), hex(pixels, 16));
    // The same pixels as the surface's own image read gives them.
    std::unique_ptr<DibImage> image = readSurfaceRegionAsDib(id, 0, 0, 2, 2);
    ASSERT_TRUE(image);
    int rowSize = 0;
    uint8_t* rows = image->lockRows(0, nullptr, &rowSize);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(hex(rows, 8) + hex(rows + rowSize, 8), hex(pixels, 16));
    image->unlockRows();

    // A short buffer, a bad offset and a missing surface change nothing.
    Buffer shortBuffer;
    shortBuffer.initAllocated(19, BufferKind::Fixed, 1);
    EXPECT_FALSE(shortBuffer.copyFromSurface(id, 0, 0, 4));
    EXPECT_FALSE(shortBuffer.copyFromSurface(id, 0, 4, 0));
    EXPECT_FALSE(b.copyFromSurface(id, 0, -1, 0));
    EXPECT_FALSE(b.copyFromSurface(id, 0, 8, -20)) << "rows running backwards out of the buffer";
    EXPECT_EQ(hex(shortBuffer.dataBytes, 19), std::string(38, '0'));
    EXPECT_FALSE(b.copyFromSurface(id + 1000, 0, 0, 0));
    std::memset(up.dataBytes, 0x55, 18);
    EXPECT_FALSE(up.copyToSurface(id, 3, 0));
    EXPECT_FALSE(up.copyToSurface(id + 1000, 0, 0));
    ASSERT_TRUE(back.copyFromSurface(id, 0, 0, 0));
    EXPECT_EQ(hex(back.dataBytes, 16), hex(pixels, 16));
    EXPECT_TRUE(freeSurface(id, false));
    EXPECT_FALSE(b.copyFromSurface(id, 0, 0, 0));
}

}  // namespace

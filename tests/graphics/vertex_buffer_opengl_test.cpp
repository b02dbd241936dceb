// A vertex buffer in a custom format (three-float position, packed colour,
// texture coordinate) on the real OpenGL device: drawn through the batch,
// frozen into a device buffer, and rebuilt with the fast writers, the three
// pictures are identical and match numpy's rasteriser away from the edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/builtins/vertex_buffer_builtins.h"
#include "graphics/builtins/vertex_format_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/shaders/vertex_format.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"

namespace {

// Draws one table of triangles through script vertex buffers and checks the pixels read back from
// the device. The table feeds both sides: write() turns it into vertices through the built-ins,
// and the test prints the same numbers as text for a Python script. picture() draws a buffer in a
// frame of its own and returns its bytes, so that the three pictures can be compared byte for byte
// and one of them stand for all against the reference. The window lasts for the whole suite, while
// the registry, buffers and formats are renewed around each test.
constexpr int kWidth = 64, kHeight = 48;

struct Triangle {
    float x[3], y[3];
    uint32_t colour;  // 0xRRGGBB
};
const Triangle kTriangles[] = {
    {{2, 30, 6}, {3, 8, 40}, 0xE03020},  {{20, 60, 44}, {2, 6, 30}, 0x20C040},
    {{10, 58, 30}, {44, 40, 20}, 0x3050F0}, {{36, 50, 62}, {12, 46, 20}, 0xF0E010},
    {{4, 14, 9}, {44, 44, 30}, 0xA0A0A0},  {{40.5f, 47.5f, 40.5f}, {24.5f, 31.5f, 38.5f}, 0x10F0F0},
};

class VertexBufferOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "vertex buffer test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so nothing is drawn without
        // a device.
        ASSERT_NE(renderDevice.device, nullptr);
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        freeBuiltinRegistry();
        registerVertexBufferBuiltins();
        registerVertexFormatBuiltins();
    }
    // The batch is flushed first because vertices waiting in it still refer to a format that the
    // resets below remove.
    void TearDown() override {
        flushBatch();
        resetVertexBuffers();
        resetVertexFormats();
        freeBuiltinRegistry();
    }

    // Ids and handles travel as Real values like the other arguments. A result of another kind
    // reads as -1, and the value is released once its number has been taken.
    static double call(const std::string& name, std::vector<double> args = {}) {
        ArgumentRow row;
        for (double d : args) row.add(Value::makeReal(d));
        Value result;
        ErrorCapture capture(true);
        EXPECT_TRUE(callRowPresetToZero(name, row, result));
        EXPECT_EQ(ErrorCapture::lastReport(), "") << name;
        const double d = result.is(ValueKind::Real) ? result.real : -1;
        result.release();
        return d;
    }
    // Writes the triangles (validating or fast writers, as bound) into an open buffer.
    static void write(int32_t id) {
        // Position, colour, texture coordinate is the order in which the format is built. The
        // validating writers could take another order, but the fast ones append bytes as called.
        for (const Triangle& t : kTriangles)
            for (int k = 0; k < 3; ++k) {
                call("vertex_buffer_put_xyz", {double(id), t.x[k], t.y[k], 0});
                // The table holds no alpha, so full alpha is added: 0xE03020 becomes 0xFFE03020,
                // which a double holds exactly.
                call("vertex_buffer_put_packed_argb", {double(id), double(0xFF000000u | t.colour)});
                call("vertex_buffer_put_uv", {double(id), 0.5, 0.5});
            }
    }
    static std::vector<uint8_t> picture(int32_t id) {
        beginPixelTestFrame(kWidth, kHeight);
        call("vertex_buffer_draw", {double(id), 4, -1});
        // An unfrozen buffer is only copied into the batch by the draw, so the flush must come
        // before the pixels are read.
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        endPixelTestFrame();
        return bytes;
    }

    static inline void* window = nullptr;
};

TEST_F(VertexBufferOpenGl, BatchFrozenAndFastBuiltBuffersDrawTheSamePictureAsNumpy) {
    call("vertex_format_open");
    call("vertex_format_append_xyz");
    call("vertex_format_append_rgba");
    call("vertex_format_append_uv");
    const int32_t format = int32_t(call("vertex_format_close"));

    const int32_t checked = int32_t(call("vertex_buffer_new"));
    call("vertex_buffer_open_write", {double(checked), double(format)});
    write(checked);
    call("vertex_buffer_close_write", {double(checked)});
    const std::vector<uint8_t> batched = picture(checked);

    // Freezing gives up the copy in memory, so the batched picture had to be taken before this.
    call("vertex_buffer_make_static", {double(checked)});
    ASSERT_TRUE(getVertexBuffer(checked)->frozen);
    const std::vector<uint8_t> frozen = picture(checked);

    // The 18 vertices of 24 bytes need 432 bytes, more than this buffer starts with, so the fast
    // writers also have to grow it.
    const int32_t fast = int32_t(call("vertex_buffer_new_sized", {64}));
    // The switch rebinds the draw as well as the writers, so it stays off until the rebuilt
    // picture has been taken.
    selectVertexWriterChecking(false);
    call("vertex_buffer_open_write", {double(fast), double(format)});
    write(fast);
    call("vertex_buffer_close_write", {double(fast)});
    const std::vector<uint8_t> rebuilt = picture(fast);
    selectVertexWriterChecking(true);

    EXPECT_TRUE(batched == frozen) << "the frozen buffer draws another picture";
    EXPECT_TRUE(batched == rebuilt) << "the fast-built buffer draws another picture";

    // The script reads the size first, then one line per triangle, such as "2 3 30 8 6 40 E03020".
    std::string input = std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    for (const Triangle& t : kTriangles) {
        char line[160];
        std::snprintf(line, sizeof line, "%g %g %g %g %g %g %06X\n", t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2],
                      t.colour);
        input += line;
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/vertex_buffer_reference.py",
                                  input, testing::TempDir() + "vertex_buffer_reference.in", output),
              0)
        << output;
    std::istringstream rows(output);
    const BgraPicture got{kWidth, kHeight, batched};
    int compared = 0, coloured = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::string token;
            ASSERT_TRUE(rows >> token) << "the reference ended early";
            // The reference gives one token per pixel, row by row: "e" leaves the pixel out, "-"
            // means black background, and anything else is a hexadecimal colour.
            if (token == "e") continue;
            const uint32_t want = token == "-" ? 0 : uint32_t(std::stoul(token, nullptr, 16));
            EXPECT_EQ(got.at(x, y) & 0xFFFFFFu, want) << "pixel " << x << ", " << y;
            ++compared;
            coloured += token != "-";
        }
    // Without these two floors, a reference made up of "e" or "-" tokens could pass while proving
    // little. More than 1,536 of the 3,072 pixels must take part.
    EXPECT_GT(compared, kWidth * kHeight / 2);
    EXPECT_GT(coloured, 600);
}

}  // namespace

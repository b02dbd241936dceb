// The surface members of the draw family called through the registry on a
// real OpenGL context (Mesa on the offscreen driver): sizes refused and
// taken, the application surface's deferred resize and its protection from
// freeing, pixel words, the reports for a missing surface, the target stack's
// ends, and region copies (overlapping within one surface, clipped between
// two) against numpy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/hex_text.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"

namespace {

// Runtime errors counted since the last reset to 0. It sits at namespace scope so the captureless
// lambda installed by SetUp can increment it; tests that check several cases zero it before each
// one.
int reports = 0;

// The string is built from an iterator range, so zero bytes in the pixels are kept rather than
// ending it.
std::string hexOf(const std::vector<uint8_t>& bytes) { return hexText(std::string(bytes.begin(), bytes.end())); }

// The window is opened once for the suite, while the registry, the surfaces and the frame are set
// up and torn down around every test. Tests reach the built-ins by name through call() and check
// the results against the engine's own surface records, the device textures or numpy.
class DrawSurfaceBuiltins : public testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "surface built-in test", 32, 32);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, though TearDown still runs.
        ASSERT_NE(renderDevice.device, nullptr);
        freeBuiltinRegistry();
        registerDrawBuiltins();
        installTextureTableHooks();
        installSurfaceHooks();
        beginRenderFrame();
        reports = 0;
        // The pre-increment does both jobs in one expression: it counts the error, and the result,
        // at least 1, makes the hook answer true.
        runtimeErrorHooks.debuggerTakesError = [](const char*) { return ++reports > 0; };
    }
    void TearDown() override {
        // Batched vertices go out while the surface textures still exist; the textures are
        // released only after that.
        flushBatch();
        releaseAllSurfaceTextures();
        nextSurfaceId = 0;
        // Ids start over with each test, so a surfaceId left behind by the deferred resize test
        // could match a later test's surface and make it refuse to be freed.
        applicationSurface = ApplicationSurfaceState{};
        endRenderFrame();
        presentRenderFrame();
        destroyAllTextures();
        freeBuiltinRegistry();
    }

    // Calls a member by name with real arguments; the result as a real (a
    // pointer's value for a pointer result).
    static double call(const char* name, const std::vector<double>& arguments) {
        int32_t index = -1;
        // A linear search by exact name; the index < 0 condition ends it at the first match.
        for (int32_t k = 0; k < builtinRegistry.count && index < 0; ++k)
            if (std::strcmp(builtinRegistry.entries[k].name, name) == 0) index = k;
        EXPECT_GE(index, 0) << name;
        // The expectation above is not fatal, since gtest's ASSERT macros need a void function.
        // The value -999 is none of the answers the tests expect, so the caller's comparison fails
        // as well.
        if (index < 0) return -999;
        std::vector<Value> values;
        for (double d : arguments) values.push_back(Value::makeReal(d));
        std::vector<Value*> pointers;
        // Addresses are taken in a second loop, once the vector is full: push_back may move the
        // values and would leave earlier pointers dangling.
        for (Value& v : values) pointers.push_back(&v);
        Value result;
        // Starting as Undefined means a member that writes no result comes back as -999, so an
        // expected 0 proves that a real 0 was written.
        result.setRaw(ValueKind::Undefined);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
        double answer = -999;
        if (result.is(ValueKind::Real)) answer = result.real;
        else if (result.is(ValueKind::Pointer))
            answer = double(reinterpret_cast<intptr_t>(result.ptr));
        // Released only after the number has been read out of it.
        result.release();
        return answer;
    }
    // Goes from surface id to the surface's texture index to the device texture; null when the id
    // names no surface.
    static DeviceTexture* texture(int32_t id) {
        const Surface* surface = findSurface(id);
        return surface ? getDeviceTexture(surface->texture) : nullptr;
    }
    // A surface filled with distinct opaque pixels, B, G, R, A in memory.
    static int32_t patterned(int32_t w, int32_t h, uint8_t seed, std::vector<uint8_t>& pixels) {
        const int32_t id = int32_t(call("draw_surface_create", {double(w), double(h)}));
        EXPECT_GE(id, 0);
        pixels.clear();
        // Channels wrap modulo 256. With seed 11, pixel 1 is B 12, G 33 + 7 = 40, R 13, A 255.
        // Blue alone rises by one per pixel, so no two pixels match in surfaces of up to 256
        // pixels.
        for (int32_t i = 0; i < w * h; ++i)
            pixels.insert(pixels.end(), {uint8_t(seed + i), uint8_t(seed * 3 + i * 7), uint8_t(i * 13), 255});
        writeTextureRegion(pixels.data(), texture(id), 0, 0, w, h);
        return id;
    }
    static std::vector<uint8_t> contents(int32_t id, int32_t w, int32_t h) {
        PixelBlock block = readTextureRegion(texture(id), 0, 0, w, h);
        // An empty vector gives an empty hex string, which cannot equal numpy's non-empty answer,
        // so a failed readback fails the test.
        if (!block) return {};
        return std::vector<uint8_t>(block.get(), block.get() + size_t(w) * size_t(h) * 4);
    }
    // numpy's answer for a w x h copy from (sx, sy) of the source to (dx, dy)
    // of the destination, each array given as hex of B, G, R, A rows.
    static std::string numpyCopy(const std::vector<uint8_t>& destination, int32_t dw, int32_t dh,
                                 const std::vector<uint8_t>& source, int32_t sw, int32_t sh, int32_t dx, int32_t dy,
                                 int32_t sx, int32_t sy, int32_t w, int32_t h, bool same) {
        // x0..x1 and y0..y1 are the offsets inside the copied rectangle that lie within both
        // arrays. For "partly outside both", x0 = max(0, -5, 1) = 1 and x1 = min(6, 3, 7) = 3, y0
        // = 2 and y1 = 3, so two pixels from source row 0, columns 6 and 7, land in destination
        // row 5, columns 0 and 1. For one surface the source is a copy taken beforehand, so an
        // overlap reads the original pixels.
        const std::string script =
            "import sys\nimport numpy as np\n"
            "dw, dh, sw, sh, dx, dy, sx, sy, w, h, same = map(int, sys.argv[1:12])\n"
            "dst = np.frombuffer(bytes.fromhex(sys.argv[12]), np.uint8).reshape(dh, dw, 4).copy()\n"
            "src = dst.copy() if same else np.frombuffer(bytes.fromhex(sys.argv[13]), np.uint8).reshape(sh, sw, 4)\n"
            "x0, x1 = max(0, -sx, -dx), min(w, sw - sx, dw - dx)\n"
            "y0, y1 = max(0, -sy, -dy), min(h, sh - sy, dh - dy)\n"
            "if x1 > x0 and y1 > y0:\n"
            "    dst[dy + y0:dy + y1, dx + x0:dx + x1] = src[sy + y0:sy + y1, sx + x0:sx + x1]\n"
            "print(dst.tobytes().hex())\n";
        // The dash makes Python read its program from standard input, and the arguments after it
        // start at sys.argv[1].
        std::string command = "/usr/bin/python3 -";
        for (int32_t v : {dw, dh, sw, sh, dx, dy, sx, sy, w, h, int32_t(same)}) command += " " + std::to_string(v);
        // Eleven integers come first, so the hex strings are arguments 12 and 13. With same set, a
        // dash fills place 13 and the script never reads it.
        command += " " + hexOf(destination) + " " + (same ? std::string("-") : hexOf(source));
        std::string output;
        EXPECT_EQ(runProcessWithInput(command, script, testing::TempDir() + "surface_copy.py", output), 0) << output;
        // Drops the newline that print adds, leaving bare hex to compare.
        return output.substr(0, output.find('\n'));
    }

    ErrorCapture capture;
    static void* window;
};
void* DrawSurfaceBuiltins::window = nullptr;

TEST_F(DrawSurfaceBuiltins, SizesOutsideTheRangeAreRefusedAndTheLargestIsTaken) {
    const int32_t id = int32_t(call("draw_surface_create", {4, 4}));
    ASSERT_GE(id, 0);
    // The refused sizes come first and must leave the surface in place for the sizes that follow.
    const struct {
        double width, height;
        bool refused;
    } cases[] = {{0, 10, true}, {10, 0, true}, {8193, 10, true}, {10, -1, true}, {8192, 8192, false}, {6, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        reports = 0;
        const double answer = call("draw_surface_resize", {double(id), c.width, c.height});
        if (c.refused) {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(reports, 1);
            EXPECT_NE(ErrorCapture::lastReport().find("between 1 and 8192"), std::string::npos);
            continue;
        }
        // The device may refuse the largest size; the size check must not.
        EXPECT_EQ(reports, 0) << ErrorCapture::lastReport();
        if (answer == 1) {
            EXPECT_EQ(call("draw_surface_get_width", {double(id)}), c.width);
            EXPECT_EQ(call("draw_surface_get_height", {double(id)}), c.height);
        } else {
            EXPECT_EQ(answer, 0);
        }
        if (!surfaceExists(id)) break;  // a refused re-creation removes the surface
    }
    reports = 0;
    // The size is valid, so the report can only be about the missing surface, not the range.
    EXPECT_EQ(call("draw_surface_resize", {12345, 8, 8}), 0);
    EXPECT_EQ(reports, 1);
    EXPECT_NE(ErrorCapture::lastReport().find("resize a surface that does not exist"), std::string::npos);
}

// A size the device cannot have makes no surface (the texture used to be
// clamped while the surface reported the size asked for); a size it can have
// is reported as made.
TEST_F(DrawSurfaceBuiltins, CreationRefusesSizesTheDeviceCannotHave) {
    // Both members are tried just outside the range and inside it. The 70000 x 70000 case has
    // 4,900,000,000 pixels, more than 32 bits can count, so it must be refused by its sides.
    const struct {
        const char* name;
        double width, height;
        bool refused;
    } cases[] = {{"draw_surface_create", 0, 10, true},        {"draw_surface_create", -5, 10, true},
                 {"draw_surface_create", 10, 8193, true},     {"draw_surface_create", 70000, 70000, true},
                 {"draw_surface_create_full", 0, 4, true},    {"draw_surface_create_full", 4, 9000, true},
                 {"draw_surface_create", 1, 1, false},        {"draw_surface_create", 8192, 2, false},
                 {"draw_surface_create_full", 3, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
        reports = 0;
        // The full variant takes a third argument, passed here as 0.
        const std::vector<double> arguments =
            std::string(c.name) == "draw_surface_create" ? std::vector<double>{c.width, c.height}
                                                         : std::vector<double>{c.width, c.height, 0};
        const int32_t before = nextSurfaceId;
        const double id = call(c.name, arguments);
        if (c.refused) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(reports, 1);
            EXPECT_NE(ErrorCapture::lastReport().find("between 1 and 8192"), std::string::npos);
            EXPECT_EQ(nextSurfaceId, before) << "no id is used up";
            continue;
        }
        ASSERT_GE(id, 0);
        EXPECT_EQ(reports, 0) << ErrorCapture::lastReport();
        EXPECT_EQ(call("draw_surface_get_width", {id}), c.width);
        EXPECT_EQ(call("draw_surface_get_height", {id}), c.height);
        // The texture's own size is checked too, since the surface record could agree with the
        // request while the texture differs.
        const DeviceTexture* made = texture(int32_t(id));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->width(), int32_t(c.width));
        EXPECT_EQ(made->height(), int32_t(c.height));
        call("draw_surface_free", {id});
    }
}

TEST_F(DrawSurfaceBuiltins, TheApplicationSurfaceResizesLaterAndIsNotFreed) {
    const int32_t id = int32_t(call("draw_surface_create", {20, 10}));
    ASSERT_GE(id, 0);
    // Writing the state directly turns an ordinary surface into the application surface, which is
    // what makes the resize and the free below behave differently.
    applicationSurface.surfaceId = id;
    applicationSurface.width = 20;
    applicationSurface.height = 10;
    // The answer is 1 although nothing has changed size yet: the new size is only stored as
    // pending, and the width stays 20.
    EXPECT_EQ(call("draw_surface_resize", {double(id), 30, 16}), 1);
    EXPECT_TRUE(applicationSurface.resizePending);
    EXPECT_EQ(applicationSurface.pendingWidth, 30);
    EXPECT_EQ(applicationSurface.pendingHeight, 16);
    EXPECT_EQ(call("draw_surface_get_width", {double(id)}), 20);
    EXPECT_EQ(findSurface(id)->width, 20);
    // The free is ignored without a report.
    call("draw_surface_free", {double(id)});
    EXPECT_EQ(call("draw_surface_exists", {double(id)}), 1);
    EXPECT_EQ(reports, 0);
}

TEST_F(DrawSurfaceBuiltins, QueriesAnswerTheSurfaceOrMinusOne) {
    const int32_t id = int32_t(call("draw_surface_create", {5, 7}));
    ASSERT_GE(id, 0);
    const int32_t full = int32_t(call("draw_surface_create_full", {3, 2, 0}));
    ASSERT_GE(full, 0);
    EXPECT_NE(full, id);
    EXPECT_EQ(call("draw_surface_exists", {double(id)}), 1);
    EXPECT_EQ(call("draw_surface_get_width", {double(id)}), 5);
    EXPECT_EQ(call("draw_surface_get_height", {double(id)}), 7);
    EXPECT_EQ(call("draw_surface_get_texture", {double(id)}), double(findSurface(id)->texture));
    EXPECT_EQ(call("draw_surface_get_width", {double(full)}), 3);
    call("draw_surface_free", {double(id)});
    EXPECT_EQ(call("draw_surface_exists", {double(id)}), 0);
    // Queries on a freed surface answer -1 silently, unlike resizing or drawing one, which report
    // an error.
    EXPECT_EQ(call("draw_surface_get_width", {double(id)}), -1);
    EXPECT_EQ(call("draw_surface_get_height", {double(id)}), -1);
    EXPECT_EQ(call("draw_surface_get_texture", {double(id)}), -1);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(call("draw_surface_create_unsupported", {4, 4, 0}), -1);
    EXPECT_EQ(reports, 1);
}

TEST_F(DrawSurfaceBuiltins, PixelWordsOfOpaqueRed) {
    const int32_t id = int32_t(call("draw_surface_create", {4, 4}));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(setSurfaceTarget(0, id));
    clearRenderTargets(0xFF0000FFu, 1, 0, 7);  // opaque red as an engine colour, 0xAABBGGRR
    ASSERT_TRUE(resetSurfaceTarget());
    // 4278190335 is 0xFF0000FF: alpha in the top byte, red in the lowest. The plain read on the
    // next line drops alpha and leaves 0x0000FF, or 255.
    EXPECT_EQ(call("draw_surface_read_pixel_alpha", {double(id), 1, 2}), 4278190335.0);
    EXPECT_EQ(call("draw_surface_read_pixel", {double(id), 1, 2}), 255);
    // Outside the surface there is no pixel: 0, on any side.
    EXPECT_EQ(call("draw_surface_read_pixel_alpha", {double(id), -1, 0}), 0);
    EXPECT_EQ(call("draw_surface_read_pixel_alpha", {double(id), 4, 0}), 0);
    EXPECT_EQ(reports, 0);
    // A missing surface also answers 0, but with a report, which tells it apart from a position
    // outside an existing one.
    EXPECT_EQ(call("draw_surface_read_pixel", {777, 0, 0}), 0);
    EXPECT_EQ(reports, 1);
}

TEST_F(DrawSurfaceBuiltins, AMissingSurfaceIsReportedOnceOrTwiceForThePartVariants) {
    const int32_t id = int32_t(call("draw_surface_create", {4, 4}));
    ASSERT_GE(id, 0);
    call("draw_surface_free", {double(id)});
    const double s = id;
    // Two reports are expected only from draw_surface_draw_region and its full form; the
    // transformed form gives one. The copies name the missing surface as both destination and
    // source and still report once.
    const struct {
        const char* name;
        std::vector<double> arguments;
        int reports;
    } cases[] = {
        {"draw_surface_draw", {s, 0, 0}, 1},
        {"draw_surface_draw_full", {s, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, 1},
        {"draw_surface_draw_sized", {s, 0, 0, 4, 4}, 1},
        {"draw_surface_draw_sized_full", {s, 0, 0, 4, 4, 0xFFFFFF, 1}, 1},
        {"draw_surface_draw_region", {s, 0, 0, 2, 2, 0, 0}, 2},
        {"draw_surface_draw_region_full", {s, 0, 0, 2, 2, 0, 0, 1, 1, 0xFFFFFF, 1}, 2},
        {"draw_surface_draw_region_transformed", {s, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1}, 1},
        {"draw_surface_draw_repeated", {s, 0, 0}, 1},
        {"draw_surface_draw_repeated_full", {s, 0, 0, 1, 1, 0xFFFFFF, 1}, 1},
        {"draw_surface_copy", {s, 0, 0, s}, 1},
        {"draw_surface_copy_region", {s, 0, 0, s, 0, 0, 1, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports = 0;
        EXPECT_EQ(call(c.name, c.arguments), 0);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(DrawSurfaceBuiltins, TheTargetStackAnswersAtBothEnds) {
    EXPECT_EQ(call("draw_surface_pop_target", {}), 0);
    const int32_t id = int32_t(call("draw_surface_create", {4, 4}));
    ASSERT_GE(id, 0);
    EXPECT_EQ(call("draw_surface_push_target_full", {4, double(id)}), 0);   // no slot 4
    EXPECT_EQ(call("draw_surface_push_target", {double(id) + 50}), 0);      // no surface
    // The limit of 40 keeps the loop finite if pushing never fails. The push that ends it gives
    // the single report expected below, so the two refused pushes above must have been silent.
    int pushed = 0;
    while (pushed < 40 && call("draw_surface_push_target", {double(id)}) == 1) ++pushed;
    EXPECT_GT(pushed, 1);
    EXPECT_LT(pushed, 40);
    EXPECT_EQ(reports, 1);
    EXPECT_NE(ErrorCapture::lastReport().find("stack full"), std::string::npos);
    // Exactly as many pops succeed as pushes did, so the refused pushes left nothing on the stack.
    for (int k = 0; k < pushed; ++k) EXPECT_EQ(call("draw_surface_pop_target", {}), 1) << k;
    EXPECT_EQ(call("draw_surface_pop_target", {}), 0);
}

TEST_F(DrawSurfaceBuiltins, CopiesMatchNumpyWithinOneSurfaceAndClippedBetweenTwo) {
    // The first two cases overlap in opposite directions, so a copy that runs in one fixed order
    // over its own source would spoil one of them. In the last, dx = 6 equals the destination's
    // width, so x1 = 0 and the destination must stay unchanged.
    const struct {
        const char* label;
        int32_t dx, dy, sx, sy, w, h;
        bool same;
    } cases[] = {
        {"overlap right and down", 2, 1, 0, 0, 6, 6, true},
        {"overlap left and up", 0, 0, 1, 2, 7, 6, true},
        {"partly outside both", -1, 3, 5, -2, 6, 6, false},
        {"source past the far edges", 1, 1, 6, 5, 9, 9, false},
        {"nothing left after clipping", 6, 0, 0, 0, 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> source, destination;
        const int32_t from = patterned(8, 8, 11, source);
        // The seeds keep the two patterns apart: blue runs from 11 to 74 in the source and from 90
        // to 125 in the destination, so each pixel shows which surface it came from.
        const int32_t to = c.same ? from : patterned(6, 6, 90, destination);
        if (c.same) destination = source;
        const int32_t dw = c.same ? 8 : 6;
        call("draw_surface_copy_region", {double(to), double(c.dx), double(c.dy), double(from), double(c.sx),
                                          double(c.sy), double(c.w), double(c.h)});
        const std::string expected =
            numpyCopy(destination, dw, dw, source, 8, 8, c.dx, c.dy, c.sx, c.sy, c.w, c.h, c.same);
        EXPECT_EQ(hexOf(contents(to, dw, dw)), expected);
        call("draw_surface_free", {double(from)});
        if (!c.same) call("draw_surface_free", {double(to)});
    }
    // The whole source at a place: the part that fits.
    std::vector<uint8_t> source, destination;
    const int32_t from = patterned(8, 8, 5, source);
    const int32_t to = patterned(6, 6, 70, destination);
    // At (3, -2) the top two source rows and all but the first three columns fall outside, so
    // source columns 0 to 2, rows 2 to 7, fill destination columns 3 to 5, rows 0 to 5.
    call("draw_surface_copy", {double(to), 3, -2, double(from)});
    EXPECT_EQ(hexOf(contents(to, 6, 6)), numpyCopy(destination, 6, 6, source, 8, 8, 3, -2, 0, 0, 8, 8, false));
    // Clipping is no error: none of the copies in this test may report anything.
    EXPECT_EQ(reports, 0);
}

}  // namespace

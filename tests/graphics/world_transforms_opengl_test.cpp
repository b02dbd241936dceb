// The projection setters on the real device: quads at known world coordinates
// cover the pixels that a small numpy rasteriser (edge functions on numpy's
// projected corners, pixel centres on whole screen coordinates) covers, edge
// pixels aside; depth testing and culling of counter-clockwise faces follow.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/world_transforms.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"

namespace {

// Draws quads through the projection setters on an OpenGL device and compares the pixels read back
// with the coverage and depth that a Python script computes. A test sets a projection, draws with
// drawQuad, reads with pixels and hands the same camera numbers to numpyCoverage as text; if the
// two sets of numbers drift apart, the comparison means nothing. One window and device serve the
// whole suite, so SetUp puts the shared graphics state back to a known start before each test.
constexpr int kWidth = 64, kHeight = 48;

struct Corner {
    float x, y, z;
};
using Quad = std::vector<Corner>;  // four corners

// What numpy says of one quad: the windings of its two triangles and, per
// pixel, the depth at the centre, -1 for not covered, -2 for an edge.
struct Coverage {
    // One word for each triangle, such as "cw cw", in the order of the two triangles.
    std::string windings;
    // Stored row by row: pixel (x, y) is at y * 64 + x, the same order as the vector from pixels.
    std::vector<double> depth;
};

// Runs the script once for one camera and any number of quads. For each quad the output holds two
// winding words and then 64 * 48 = 3072 depth tokens, read here in that order.
std::vector<Coverage> numpyCoverage(const std::string& view, const std::vector<Quad>& quads) {
    std::ostringstream args;
    // Nine significant digits are enough to carry a float through text unchanged, so both sides
    // work on the same corners.
    args.precision(9);
    // The semicolon separates the camera from the corners. It is quoted because a shell would
    // otherwise end the command there.
    args << kWidth << ' ' << kHeight << ' ' << view << " \";\"";
    for (const Quad& q : quads)
        for (const Corner& c : q) args << ' ' << c.x << ' ' << c.y << ' ' << c.z;
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/transforms_reference.py raster " +
                             args.str(),
                         out),
              0)
        << "python3 with numpy is needed";
    std::istringstream in(out);
    std::vector<Coverage> result;
    for (size_t q = 0; q < quads.size(); ++q) {
        Coverage c;
        std::string first, second;
        in >> first >> second;
        c.windings = first + " " + second;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            std::string token;
            in >> token;
            c.depth.push_back(token == "-" ? -1.0 : token == "e" ? -2.0 : std::stod(token));
        }
        result.push_back(c);
    }
    EXPECT_EQ(result.size(), quads.size());
    return result;
}

class WorldTransformsOpenGl : public testing::Test {
protected:
    // The device is opened once for the suite; SetUp then checks it, so a device that failed to
    // open stops each test before it draws.
    static void SetUpTestSuite() { openTestDevice(window, "3D transforms test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        // The state record goes back to its defaults first, then the cache is reset and applied,
        // so that settings left by an earlier test on the shared device do not carry over.
        graphicsState = GraphicsState{};
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        resetFrameRenderStates();
        // With blending off a covered pixel holds exactly the colour drawn, which the comparisons
        // for equality need.
        renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        // The reference samples at whole screen coordinates, so the correction is set here
        // explicitly and does not depend on what ran before.
        renderDevice.halfPixelCorrection = true;
        setWorldIdentity();
        // Opaque black is the value the tests expect where nothing was drawn, and depth 1 lets any
        // nearer surface pass.
        clearRenderTargets(0xFF000000u, 1, 0, 7);
    }
    void TearDown() override {
        // Pending vertices are drawn before the mode changes, so they still get the state they
        // were queued under.
        flushBatch();
        setMode3D(false);
        flushBatch();
        endRenderFrame();
        presentRenderFrame();
        graphicsState = GraphicsState{};
        customProjectionFlag = false;
    }
    // Two triangles (0, 1, 2) and (0, 2, 3) in one colour 0xAARRGGBB.
    static void drawQuad(const Quad& q, uint32_t colour) {
        auto* v = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 16, 6));
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) v[i] = ColourVertex{q[order[i]].x, q[order[i]].y, q[order[i]].z, colour};
        // Flushing at once draws the quad under the projection and culling set now, not under
        // those of a later step.
        flushBatch();
    }
    static std::vector<uint32_t> pixels() {
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        std::vector<uint32_t> out;
        // The bytes come as blue, green, red, alpha and are packed into 0xAARRGGBB: 80 F0 40 FF
        // becomes 0xFF40F080, which compares directly with the colours given to drawQuad.
        for (size_t i = 0; i < bytes.size(); i += 4)
            out.push_back(uint32_t(bytes[i + 3]) << 24 | uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 1]) << 8 |
                          bytes[i]);
        return out;
    }
    // Every pixel numpy calls covered has the colour, every one it leaves out is black.
    static void expectCoverage(const Coverage& c, const std::vector<uint32_t>& got, uint32_t colour,
                               const std::string& what, int& covered) {
        // Five wrong pixels end the loop, so a wholly wrong picture does not flood the report. The
        // covered count is then partial.
        int bad = 0;
        covered = 0;
        for (int i = 0; i < kWidth * kHeight && bad < 5; ++i) {
            // On an edge, rounding may decide either way, so the device and numpy need not agree
            // there.
            if (c.depth[i] == -2.0) continue;
            uint32_t want = c.depth[i] >= 0 ? colour : 0xFF000000u;
            // Callers require a minimum of covered pixels; without it a quad that missed the
            // screen on both sides would pass.
            covered += c.depth[i] >= 0;
            if (got[i] != want) {
                ++bad;
                ADD_FAILURE() << what << ": pixel " << i % kWidth << "," << i / kWidth << " is " << std::hex << got[i]
                              << ", numpy says " << want;
            }
        }
    }

    static void* window;
};
void* WorldTransformsOpenGl::window = nullptr;

const Quad kRoomQuad = {{20.3f, 27.1f, 0}, {50.7f, 27.1f, 0}, {50.7f, 55.9f, 0}, {20.3f, 55.9f, 0}};

TEST_F(WorldTransformsOpenGl, LookAtPerspectiveCoversNumpysPixels) {
    // The camera stands off the axis and its up vector is tilted, so a swapped axis or sign would
    // move the picture instead of cancelling out.
    setProjectionLookAtPerspective(3, -2, -40, 1, 1, 0, 0, 1, 0.2f, 50, float(kWidth) / kHeight, 1, 200);
    Quad q = {{-10, -8, 5}, {12, -6, 0}, {9, 11, -3}, {-8, 9, 2}};
    drawQuad(q, 0xFF30C0F0);
    auto want = numpyCoverage("lookat 3 -2 -40 1 1 0 0 1 0.2 50 1.33333333 1 200", {q});
    int covered = 0;
    expectCoverage(want[0], pixels(), 0xFF30C0F0, "look-at perspective", covered);
    EXPECT_GT(covered, 200);
}

TEST_F(WorldTransformsOpenGl, TwoDimensionalProjectionsCoverNumpysPixels) {
    for (const char* kind : {"ortho2d", "persp2d"})
        for (float angle : {0.0f, 30.0f}) {
            // Each round starts from black, or pixels of the previous projection would count as
            // wrongly covered.
            clearRenderTargets(0xFF000000u, 1, 0, 7);
            if (std::string(kind) == "ortho2d") setProjectionOrtho2D(10, 20, 64, 48, angle);
            else setProjectionPerspective2D(10, 20, 64, 48, angle);
            drawQuad(kRoomQuad, 0xFFE08020);
            std::string what = std::string(kind) + " at " + std::to_string(angle);
            auto want = numpyCoverage(std::string(kind) + " 10 20 64 48 " + std::to_string(angle), {kRoomQuad});
            int covered = 0;
            expectCoverage(want[0], pixels(), 0xFFE08020, what, covered);
            EXPECT_GT(covered, 400) << what;
        }
}

TEST_F(WorldTransformsOpenGl, PerspectiveTwoDFillsTheTargetWithItsRectangle) {
    setProjectionPerspective2D(10, 20, 64, 48, 0);
    // The quad is exactly the view rectangle, 10 + 64 = 74 and 20 + 48 = 68, so every pixel must
    // have its colour, those at the border included.
    drawQuad({{10, 20, 0}, {74, 20, 0}, {74, 68, 0}, {10, 68, 0}}, 0xFF40F080);
    for (uint32_t p : pixels()) ASSERT_EQ(p, 0xFF40F080u);
}

TEST_F(WorldTransformsOpenGl, DepthTestingDecidesBetweenCrossingQuadsInBothOrders) {
    // One quad leans through the other: its left half in front, its right half behind.
    const Quad flat = {{-12, -9, 0}, {12, -9, 0}, {12, 9, 0}, {-12, 9, 0}};
    // Its depth runs from -8 at the left to 8 at the right and meets the flat quad at x = 0. The
    // camera is at z = -30, so a smaller z is nearer.
    const Quad leaning = {{-10, -6, -8}, {10, -6, 8}, {10, 6, 8}, {-10, 6, -8}};
    const uint32_t flatColour = 0xFF2040E0, leaningColour = 0xFFE0C020;
    // The camera is the same in all four rounds, so one run of the script serves them.
    auto want = numpyCoverage("lookat 0 0 -30 0 0 0 0 1 0 60 1.33333333 1 100", {flat, leaning});
    for (bool depth : {true, false})
        for (bool flatFirst : {true, false}) {
            setMode3D(depth);
            setProjectionLookAtPerspective(0, 0, -30, 0, 0, 0, 0, 1, 0, 60, float(kWidth) / kHeight, 1, 100);
            clearRenderTargets(0xFF000000u, 1, 0, 7);
            if (flatFirst) drawQuad(flat, flatColour), drawQuad(leaning, leaningColour);
            else drawQuad(leaning, leaningColour), drawQuad(flat, flatColour);
            std::vector<uint32_t> got = pixels();
            int front = 0, behind = 0;
            for (int i = 0; i < kWidth * kHeight; ++i) {
                double a = want[0].depth[i], b = want[1].depth[i];
                // Pixels outside either quad, on an edge or close to the crossing line are left
                // out; near that line the precision of the depth buffer would pick the winner.
                if (a < 0 || b < 0 || std::abs(a - b) < 1e-4) continue;
                // With depth testing the nearer quad wins in both drawing orders; without it the
                // quad drawn last wins everywhere.
                uint32_t expect = depth ? (b < a ? leaningColour : flatColour)
                                        : (flatFirst ? leaningColour : flatColour);
                (b < a ? front : behind)++;
                ASSERT_EQ(got[i], expect) << "depth " << depth << " flat first " << flatFirst << " pixel " << i % kWidth
                                          << "," << i / kWidth;
            }
            // Both sides of the crossing must have been tested, otherwise drawing order alone
            // could explain the result.
            EXPECT_GT(front, 50);
            EXPECT_GT(behind, 50);
        }
}

TEST_F(WorldTransformsOpenGl, CullingDropsCounterClockwiseFaces) {
    setProjectionOrtho2D(10, 20, 64, 48, 0);
    const Quad left = {{14.3f, 24.1f, 0}, {38.7f, 24.1f, 0}, {38.7f, 60.9f, 0}, {14.3f, 60.9f, 0}};
    // The same kind of rectangle with its corners listed down first and then across, which turns
    // the winding round on a screen whose y grows downwards.
    const Quad right = {{44.3f, 24.1f, 0}, {44.3f, 60.9f, 0}, {70.7f, 60.9f, 0}, {70.7f, 24.1f, 0}};
    auto want = numpyCoverage("ortho2d 10 20 64 48 0", {left, right});
    // The windings are confirmed by the reference before drawing, so a failure further down
    // concerns culling and not the test's own corners.
    ASSERT_EQ(want[0].windings, "cw cw");
    ASSERT_EQ(want[1].windings, "ccw ccw");
    // The round without culling shows that the right quad can be seen at all; the second shows
    // that culling is what removes it.
    for (bool cull : {false, true}) {
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        setCulling(cull);
        drawQuad(left, 0xFFFF8000);
        drawQuad(right, 0xFF00A0FF);
        std::vector<uint32_t> got = pixels();
        int bad = 0, seen[2] = {0, 0};
        for (int i = 0; i < kWidth * kHeight && bad < 5; ++i) {
            double l = want[0].depth[i], r = want[1].depth[i];
            if (l == -2.0 || r == -2.0) continue;
            uint32_t expect = l >= 0 ? 0xFFFF8000u : r >= 0 && !cull ? 0xFF00A0FFu : 0xFF000000u;
            seen[0] += l >= 0, seen[1] += r >= 0;
            if (got[i] != expect) {
                ++bad;
                ADD_FAILURE() << "cull " << cull << ": pixel " << i % kWidth << "," << i / kWidth << " is " << std::hex
                              << got[i] << ", expected " << expect;
            }
        }
        EXPECT_GT(seen[0], 300);
        EXPECT_GT(seen[1], 300);
    }
    // The device is shared by the suite, so culling is not left on for the next test.
    setCulling(false);
}

}  // namespace

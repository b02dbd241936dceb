// The draw state and the 2D primitives over the recording fake: the vertices
// each shape sends, checked against the shapes' formulas evaluated in float32
// by numpy (draw2d_reference.py) and against the colour words they carry.
#include "graphics/draw2d/draw2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/process_control.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/error_dialog.h"
#include "platform/fake_render.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "vm/runtime_error.h"

namespace {

// Exit codes caught by recordExit, which SetUp installs as the process exit handler. A fatal error
// then leaves an entry here instead of ending the test run, and tests that expect no error check
// that the list is empty.
std::vector<int> exits;
void recordExit(int code) { exits.push_back(code); }

// A vertex decoded from the recorded bytes. The colour is a device word, 0xAARRGGBB, and u and v
// stay 0 for the 16-byte layout, which has no texture coordinates.
struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// One draw as the device received it.
struct Draw {
    // The primitive kind: 1 is points, 2 separate lines, 3 a line strip, 4 a triangle list and 6 a
    // triangle fan.
    int32_t kind;
    int32_t primitives;
    int32_t stride;
    std::vector<Vertex> vertices;
};

// Sends what is still batched and decodes the draws recorded since the last call. Taking them also
// empties the record, so a test can draw, take and draw again without counting old shapes.
// Neighbouring shapes of one list kind and texture may arrive as a single draw.
std::vector<Draw> takeDraws() {
    flushBatch();
    std::vector<Draw> draws;
    for (const platform::FakeDraw& d : platform::takeFakeMemoryDraws()) {
        Draw draw{d.kind, d.primitives, d.stride, {}};
        // A stride of 0 would never advance, so such a draw gets no vertices. Bytes at the end
        // that do not fill a whole vertex are left out.
        for (size_t at = 0; d.stride > 0 && at + size_t(d.stride) <= d.bytes.size(); at += size_t(d.stride)) {
            Vertex v{};
            std::memcpy(&v.x, &d.bytes[at], 4);
            std::memcpy(&v.y, &d.bytes[at + 4], 4);
            std::memcpy(&v.z, &d.bytes[at + 8], 4);
            std::memcpy(&v.colour, &d.bytes[at + 12], 4);
            // Only the 24-byte layout goes on after the colour, with u at 16 and v at 20.
            if (d.stride == 24) {
                std::memcpy(&v.u, &d.bytes[at + 16], 4);
                std::memcpy(&v.v, &d.bytes[at + 20], 4);
            }
            draw.vertices.push_back(v);
        }
        draws.push_back(std::move(draw));
    }
    return draws;
}

// The reference positions of one shape.
std::vector<std::pair<float, float>> reference(const std::string& args) {
    std::string out;
    // The arguments go into the command line as they are: the shape's name, then its numbers. If
    // the script fails, the test goes on with the points that were read, and the size check in
    // expectPositions then fails as well.
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/draw2d_reference.py " + args, out), 0);
    std::istringstream in(out);
    std::vector<std::pair<float, float>> points;
    // Both numbers are read as text so that strtof can round them straight to float, with no
    // double in between to round twice.
    std::string x, y;
    while (in >> x >> y) points.emplace_back(std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr));
    return points;
}

// Positions equal to the reference; trigonometry may differ by an ulp or two
// between libm and numpy, so those cases pass a tolerance of a few ulps.
void expectPositions(const Draw& draw, const std::vector<std::pair<float, float>>& expected, int ulps = 0) {
    // Stops before the loop when the counts differ, since the loop indexes both lists by the
    // expected size.
    ASSERT_EQ(draw.vertices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // 1.2e-7 is about the relative spacing of floats, so the tolerance grows with the
        // coordinate: 40 with 4 ulps allows about 0.00002. With the default of 0 ulps, or an
        // expected 0, the values must be equal.
        const float tx = std::fabs(expected[i].first) * 1.2e-7f * float(ulps);
        const float ty = std::fabs(expected[i].second) * 1.2e-7f * float(ulps);
        EXPECT_NEAR(draw.vertices[i].x, expected[i].first, tx) << "vertex " << i;
        EXPECT_NEAR(draw.vertices[i].y, expected[i].second, ty) << "vertex " << i;
    }
}

// Gives each test a 640 by 480 device on the recording fake, with default draw state, an empty
// batch and an open frame. Much of what it touches is global, so TearDown has to undo what SetUp
// changed, or later tests in the same process would inherit it.
class Draw2D : public testing::Test {
protected:
    void SetUp() override {
        // A device left by an earlier test is released before the fake is selected, so that the
        // release does not go to a renderer that never made it.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useFakeRender();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        errorDialogsOff = true;
        previousExit = setProcessExitHandler(recordExit);
        exits.clear();
        resetRuntimeErrorState();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        // In this mode vertices are drawn straight from memory, which is what lets the fake keep
        // the bytes that takeDraws decodes.
        setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
        beginRenderFrame();
        // Untextured shapes draw with the white texture. This one-pixel texture belongs to the
        // fixture, so the global pointer to it must be put back before the fixture is destroyed.
        white.setWidth(1);
        white.setHeight(1);
        savedWhite = graphicsState.whiteDeviceTexture;
        graphicsState.whiteDeviceTexture = &white;
        drawState = DrawState{};
        setPrimitiveOffsets(0.0f);
        initCirclePrecision();
        // Setting up the device has already made calls; both records are emptied so that a test
        // sees only its own.
        platform::takeFakeRenderLog();
        platform::takeFakeMemoryDraws();
    }
    void TearDown() override {
        // Flushes while the fixture's white texture is still in place, because vertices left in
        // the batch may refer to it.
        flushBatch();
        graphicsState.whiteDeviceTexture = savedWhite;
        drawState = DrawState{};
        initCirclePrecision();
        endRenderFrame();
        // The device goes back to the fake that created it; the OpenGL backend is selected only at
        // the end.
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        setProcessExitHandler(previousExit);
        errorDialogsOff = false;
        resetRuntimeErrorState();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        platform::useOpenGlRender();
    }

    DeviceTexture white;
    // The white texture that was in place before SetUp, possibly null, restored by TearDown.
    DeviceTexture* savedWhite = nullptr;
    ProcessExitHandler previousExit = nullptr;
};

}  // namespace

// Engine colours hold red in the low byte, 0x00BBGGRR, while device words are 0xAARRGGBB, so
// converting swaps red and blue and puts in a separate alpha. That is why 0x563412 becomes
// 0x123456 below.
TEST_F(Draw2D, ColourWordsAndTheDrawState) {
    EXPECT_EQ(makeColour(0x112, 0x34, 0x56), 0x563412u);  // low bytes only
    // The top byte of the engine colour, 0xAA, is dropped in favour of the alpha argument.
    EXPECT_EQ(engineColourToDevice(0xAA563412, 0x80), 0x80123456u);
    EXPECT_EQ(rgbaToDevice(0x12, 0x34, 0x56, 0x78), 0x78123456u);
    EXPECT_EQ(replaceAlphaByte(0x11223344, 0xFF), 0xFF223344u);
    EXPECT_EQ(swapColourRedBlue(0x11223344), 0x11443322u);
    // Alpha is clamped to 0 to 1, scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so
    // 127. NaN has to come out as 0.
    const struct {
        double alpha;
        uint8_t byte;
    } alphas[] = {{-0.5, 0}, {0, 0}, {0.5, 127}, {1, 255}, {1.2, 255}, {std::nan(""), 0}};
    for (const auto& a : alphas) EXPECT_EQ(alphaToByte(a.alpha), a.byte) << a.alpha;

    EXPECT_EQ(getDrawColourDevice(), 0xFF000000u);  // opaque black at start
    setDrawColour(0x00563412);
    setDrawAlpha(0.5);
    EXPECT_EQ(getDrawColourDevice(), 0x7F123456u);
    EXPECT_EQ(getDrawColour(), 0x7F563412u);
    EXPECT_EQ(getDrawRed(), 0x12u);
    EXPECT_EQ(getDrawGreen(), 0x34u);
    EXPECT_EQ(getDrawBlue(), 0x56u);
    // Alpha is kept as a byte, so 0.5 reads back as 127/255, about 0.498.
    EXPECT_FLOAT_EQ(getDrawAlpha(), 127.0f / 255.0f);
    setDrawAlpha(7.0);  // clamped
    EXPECT_EQ(getDrawColourDevice(), 0xFF123456u);
    setDrawColourRgba(1, 2, 3, 0.0);
    EXPECT_EQ(getDrawColourDevice(), 0x00010203u);
    // This form takes no alpha and keeps the 0 set just before.
    setDrawColourRgb(4, 5, 6);
    EXPECT_EQ(getDrawColourDevice(), 0x00040506u);

    // The blend of the health bar: rounded to nearest, ties to even.
    EXPECT_EQ(blendColoursRounded(0x000000, 0xFFFFFF, 0.5f), 0x808080u);

    // Clearing flushes the batch first; the alpha form replaces the top byte.
    drawPoint(1, 1);
    clearScreenAlpha(0x00FF0000, 0.5);
    std::vector<std::string> log = platform::takeFakeRenderLog();
    // The log's size stands for "not found", and only the first match of each kind is kept. A
    // missing clear fails the assertion below before it is used as an index, and a missing draw
    // fails the order check.
    size_t drawAt = log.size(), clearAt = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("drawPrimitiveUp", 0) == 0 && drawAt == log.size()) drawAt = i;
        if (log[i].rfind("clear", 0) == 0 && clearAt == log.size()) clearAt = i;
    }
    ASSERT_LT(clearAt, log.size());
    EXPECT_LT(drawAt, clearAt);
    // Engine 0xFF0000 is blue, so the device word ends in 0000ff; 0.5 gives the 7f on top.
    EXPECT_NE(log[clearAt].find("colour=0x7f0000ff"), std::string::npos) << log[clearAt];
}

// The precision is held between 4 and 64 and rounded down to a multiple of four: 30 becomes 28 and
// 63 becomes 60. A filled ellipse is a triangle list with one triangle for each segment.
TEST_F(Draw2D, CirclePrecisionSetsTheTrianglesOfAFilledEllipse) {
    const struct {
        int32_t asked, segments;
    } cases[] = {{3, 4}, {30, 28}, {63, 60}, {100, 64}, {-5, 4}, {24, 24}};
    for (const auto& c : cases) {
        setCirclePrecision(c.asked);
        EXPECT_EQ(circlePrecision.segments, c.segments);
        drawEllipse(10, 20, 50, 40, false);
        std::vector<Draw> draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, 4);
        EXPECT_EQ(draws[0].primitives, c.segments) << c.asked;
        EXPECT_EQ(draws[0].stride, 16);
    }
    // The positions, with the primitive offset the device sets with a projection.
    setPrimitiveOffsets(1.0f);
    // The two limits and one value between them. The trailing 1 in the script's arguments is the
    // primitive offset set above.
    for (int32_t p : {4, 28, 64}) {
        setCirclePrecision(p);
        drawEllipse(10, 20, 50, 40, false);
        std::vector<Draw> draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        expectPositions(draws[0], reference("ellipse " + std::to_string(p) + " 10 20 50 40 1"), 4);
        // The outline is the rim alone, back to its first point.
        drawCircle(30, 30, 10, true);
        draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, 3);
        ASSERT_EQ(draws[0].vertices.size(), size_t(p + 1));
        // The rim starts at the right: centre 30 + radius 10 + offset 1 = 41. The closing point
        // has gone through a whole turn of trigonometry, so it gets a wider tolerance than the
        // first.
        EXPECT_NEAR(draws[0].vertices[0].x, 41.0f, 1e-5);
        EXPECT_NEAR(draws[0].vertices[size_t(p)].x, 41.0f, 1e-4);
        // As the precision is a multiple of four, p / 4 falls exactly on the quarter turn, where y
        // is 30 + 10 + 1.
        EXPECT_NEAR(draws[0].vertices[size_t(p / 4)].y, 41.0f, 1e-4);  // clockwise on screen: y grows first
    }
}

TEST_F(Draw2D, RectanglesSortTheirCornersAndNudgeWholeFarEdges) {
    setDrawColour(0x0000FF);
    // Far corner first, then the same rectangle near corner first: both must give identical
    // vertices in the same order.
    drawRectangle(10, 10, 0, 0, false);
    std::vector<Draw> swapped = takeDraws();
    drawRectangle(0, 0, 10, 10, false);
    std::vector<Draw> given = takeDraws();
    ASSERT_EQ(swapped.size(), 1u);
    ASSERT_EQ(given.size(), 1u);
    ASSERT_EQ(swapped[0].vertices.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(swapped[0].vertices[i].x, given[0].vertices[i].x);
        EXPECT_EQ(swapped[0].vertices[i].y, given[0].vertices[i].y);
        EXPECT_EQ(swapped[0].vertices[i].colour, 0xFFFF0000u);
    }
    // Filled: the offset reaches the far edges only.
    setPrimitiveOffsets(1.0f);
    drawRectangle(0, 0, 10, 10, false);
    std::vector<Draw> filled = takeDraws();
    ASSERT_EQ(filled.size(), 1u);
    // Two triangles, (0,0) (11,0) (11,11) and (11,11) (0,11) (0,0). The offset makes 10 into 11
    // but leaves the near edges at 0, so the fill covers pixels 0 to 10.
    const float xs[6] = {0, 11, 11, 11, 0, 0}, ys[6] = {0, 0, 11, 11, 11, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(filled[0].vertices[i].x, xs[i]) << i;
        EXPECT_EQ(filled[0].vertices[i].y, ys[i]) << i;
    }
    // Outline: a closed strip and the four corners as points, all moved by the offset.
    drawRectangle(0, 0, 10, 10, true);
    std::vector<Draw> outline = takeDraws();
    // The strip and the points are different kinds, so they cannot share a draw.
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].kind, 3);
    EXPECT_EQ(outline[0].vertices.size(), 5u);
    EXPECT_EQ(outline[1].kind, 1);
    ASSERT_EQ(outline[1].vertices.size(), 4u);
    EXPECT_EQ(outline[1].vertices[2].x, 11.0f);
    EXPECT_EQ(outline[1].vertices[0].y, 1.0f);

    // Coloured: a whole far edge moves out a little; 5.5 stays as given.
    setPrimitiveOffsets(0.0f);
    drawRectangleColoured(0, 0, 5.0f, 5.5f, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
    std::vector<Draw> coloured = takeDraws();
    ASSERT_EQ(coloured.size(), 1u);
    EXPECT_EQ(coloured[0].kind, 6);
    ASSERT_EQ(coloured[0].vertices.size(), 5u);
    EXPECT_EQ(coloured[0].vertices[1].x, 5.0f + kFarEdgeNudge);
    // Shows that the nudge is not lost when it is added to 5.0 in float.
    EXPECT_GT(coloured[0].vertices[1].x, 5.0f);
    EXPECT_EQ(coloured[0].vertices[2].y, 5.5f);
    EXPECT_EQ(coloured[0].vertices[0].colour, 0xFFFF0000u);  // TL c1
    EXPECT_EQ(coloured[0].vertices[1].colour, 0xFF00FF00u);  // TR c2
    EXPECT_EQ(coloured[0].vertices[2].colour, 0xFF0000FFu);  // BR c3
    EXPECT_EQ(coloured[0].vertices[3].colour, 0xFFFFFFFFu);  // BL c4
    // The fan names its first corner again as a fifth vertex.
    EXPECT_EQ(coloured[0].vertices[4].x, coloured[0].vertices[0].x);

    // Coloured outline: on the pixel centres (half the offset on every corner, no
    // nudge), so it lies on the filled rectangle's edge pixels; then the corners as points.
    setPrimitiveOffsets(1.0f);
    // Given far corner first, this sorts to 4..10 by 8..20, and half the offset of 1 puts the
    // corners at 4.5, 10.5, 8.5 and 20.5.
    drawRectangleColoured(10, 20, 4, 8, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, true);
    coloured = takeDraws();
    ASSERT_EQ(coloured.size(), 2u);
    EXPECT_EQ(coloured[0].kind, 3);
    ASSERT_EQ(coloured[0].vertices.size(), 5u);
    const float outlineXs[5] = {4.5f, 10.5f, 10.5f, 4.5f, 4.5f}, outlineYs[5] = {8.5f, 8.5f, 20.5f, 20.5f, 8.5f};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(coloured[0].vertices[i].x, outlineXs[i]) << i;
        EXPECT_EQ(coloured[0].vertices[i].y, outlineYs[i]) << i;
    }
    EXPECT_EQ(coloured[1].kind, 1);
    ASSERT_EQ(coloured[1].vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(coloured[1].vertices[i].x, outlineXs[i]) << i;
        // The corner points repeat the strip's colours, so they do not show up as spots of another
        // colour.
        EXPECT_EQ(coloured[1].vertices[i].colour, coloured[0].vertices[i].colour) << i;
    }
}

TEST_F(Draw2D, LinesTrianglesAndRoundRectanglesFollowTheirFormulas) {
    // Setting the colour after the alpha must not reset it: the vertices below still carry 0x7F on
    // top.
    setDrawAlpha(0.5);
    setDrawColour(0x00FF00);
    setPrimitiveOffsets(1.0f);
    drawLineWidth(3, 4, 40, 25, 6);
    std::vector<Draw> draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, 6);
    expectPositions(draws[0], reference("linewidth 3 4 40 25 6 1"));
    EXPECT_EQ(draws[0].vertices[0].colour, 0x7F00FF00u);
    drawLineWidthColour(3, 4, 40, 25, 2, 0x0000FF, 0xFF0000);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    // The fan runs around the line, so vertices 0 and 3 are one end with the first colour, and 1
    // and 2 are the other end with the second. Both take the draw alpha.
    EXPECT_EQ(draws[0].vertices[0].colour, 0x7FFF0000u);
    EXPECT_EQ(draws[0].vertices[1].colour, 0x7F0000FFu);
    EXPECT_EQ(draws[0].vertices[2].colour, 0x7F0000FFu);
    EXPECT_EQ(draws[0].vertices[3].colour, 0x7FFF0000u);
    drawLineWidth(5, 5, 5, 5, 4);  // no length: nothing
    EXPECT_TRUE(takeDraws().empty());

    // Points and one-pixel lines carry the offset; an outlined triangle half of it
    // (its lines pass through pixel centres), a filled one none.
    drawPoint(2, 3);
    drawLine(2, 3, 7, 9);
    drawTriangle(1, 2, 3, 4, 5, 6, true);
    drawTriangle(1, 2, 3, 4, 5, 6, false);
    draws = takeDraws();
    // Four shapes of four different kinds, so none of them merge and the index of a draw is the
    // order of the calls.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[0].vertices[0].x, 3.0f);
    EXPECT_EQ(draws[1].vertices[1].y, 10.0f);
    EXPECT_EQ(draws[2].kind, 3);
    ASSERT_EQ(draws[2].vertices.size(), 4u);
    EXPECT_EQ(draws[2].vertices[0].x, 1.5f);
    EXPECT_EQ(draws[2].vertices[3].y, 2.5f);  // back to the first corner
    EXPECT_EQ(draws[3].kind, 4);
    ASSERT_EQ(draws[3].vertices.size(), 3u);
    EXPECT_EQ(draws[3].vertices[0].x, 1.0f);
    EXPECT_EQ(draws[3].vertices[2].y, 6.0f);

    for (int32_t p : {4, 24}) {
        setCirclePrecision(p);
        // A corner size of 30 on a rectangle 10 high covers corners larger than the shape. The
        // colours keep their own top bytes here instead of taking the draw alpha of 0x7F.
        drawRoundRectColoured(0, 0, 20, 10, 8, 30, 0x11111111, 0x22222222, false);
        draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, 6);
        // The count fits a centre, four arcs of p / 4 + 1 points each and one closing point: 10 at
        // precision 4 and 30 at 24.
        EXPECT_EQ(draws[0].vertices.size(), size_t(p + 6));
        expectPositions(draws[0], reference("roundrect " + std::to_string(p) + " 0 0 20 10 8 30 1"), 4);
        EXPECT_EQ(draws[0].vertices[0].colour, 0x11111111u);
        EXPECT_EQ(draws[0].vertices[1].colour, 0x22222222u);
        drawRoundRectColoured(0, 0, 20, 10, 8, 30, 0x11111111, 0x22222222, true);
        draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].kind, 3);
        EXPECT_EQ(draws[0].vertices[0].x, draws[0].vertices[1].x);  // the centre replaced by the first rim point
        // The first vertex takes the rim's colour too; with the centre's, the outline would start
        // in the wrong colour.
        EXPECT_EQ(draws[0].vertices[0].colour, 0x22222222u);
    }
}

TEST_F(Draw2D, ArrowsAndButtons) {
    setPrimitiveOffsets(1.0f);
    // A head larger than the line is as long as the line.
    drawArrow(0, 0, 30, 40, 100);
    std::vector<Draw> draws = takeDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].kind, 2);  // the shaft, with the offset
    EXPECT_EQ(draws[0].vertices[1].x, 31.0f);
    EXPECT_EQ(draws[1].kind, 4);
    // The line is 50 long, so a size of 100 is cut to 50. The head is compared without any offset,
    // unlike the shaft, and the script is given the divisor so that it follows the constant.
    expectPositions(draws[1], reference("arrowhead 0 0 30 40 100 " + std::to_string(kArrowHeadWidthDivisor)));
    drawArrow(0, 0, 30, 40, 10);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 2u);
    expectPositions(draws[1], reference("arrowhead 0 0 30 40 10 " + std::to_string(kArrowHeadWidthDivisor)));
    // A line without length has no direction to point the head in, so neither shaft nor head is
    // drawn.
    drawArrow(7, 7, 7, 7, 10);
    EXPECT_TRUE(takeDraws().empty());

    setDrawColour(0x0000FF);
    drawButton(0, 0, 20, 10, true);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);  // three triangle lists of one texture share a draw
    // Three vertices for the light edges, three for the dark ones and six for the face, which
    // starts one bevel width in.
    ASSERT_EQ(draws[0].vertices.size(), 12u);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(draws[0].vertices[3].colour, engineColourToDevice(kButtonDarkColour, 255));
    EXPECT_EQ(draws[0].vertices[6].colour, 0xFFFF0000u);
    EXPECT_EQ(draws[0].vertices[6].x, kButtonBevelWidth);
    drawButton(0, 0, 20, 10, false);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    // With the last argument false the two edge colours change places, so the dark one comes
    // first.
    EXPECT_EQ(draws[0].vertices[0].colour, engineColourToDevice(kButtonDarkColour, 255));
}

TEST_F(Draw2D, HealthBars) {
    const uint32_t back = 0x404040, low = 0x0000FF, middle = 0x00FFFF, high = 0x00FF00;
    // At 0: the back and the border only.
    drawHealthBar(0, 0, 100, 10, 0, back, low, middle, high, 0, true, true);
    std::vector<Draw> draws = takeDraws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].kind, 6);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFF404040u);
    EXPECT_EQ(draws[1].kind, 3);
    EXPECT_EQ(draws[1].vertices[0].colour, 0xFF000000u);
    EXPECT_EQ(draws[2].kind, 1) << "the border's corners as points";
    // The border comes only with the back: with the back switched off, asking for the border draws
    // nothing, and an amount below 0 adds no bar.
    drawHealthBar(0, 0, 100, 10, -5, back, low, middle, high, 0, false, true);
    EXPECT_TRUE(takeDraws().empty());

    // At half: the middle colour, half as wide, in each direction.
    const struct {
        int32_t direction;
        float x1, y1, x2, y2;
    } directions[] = {{0, 0, 0, 50, 10}, {1, 50, 0, 100, 10}, {2, 0, 0, 100, 5}, {3, 0, 5, 100, 10}, {9, 0, 0, 50, 10}};
    for (const auto& d : directions) {
        drawHealthBar(0, 0, 100, 10, kHealthBarFullAmount / 2, back, low, middle, high, d.direction, false, false);
        draws = takeDraws();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].vertices.size(), 5u);
        EXPECT_EQ(draws[0].vertices[0].colour, 0xFFFFFF00u) << d.direction;
        EXPECT_EQ(draws[0].vertices[0].x, d.x1) << d.direction;
        EXPECT_EQ(draws[0].vertices[0].y, d.y1) << d.direction;
        // The bar is a coloured rectangle, so its far edges follow the same rule: whole values are
        // nudged, others stay.
        EXPECT_FLOAT_EQ(draws[0].vertices[2].x, d.x2 + (d.x2 == std::floor(d.x2) ? kFarEdgeNudge : 0)) << d.direction;
        EXPECT_FLOAT_EQ(draws[0].vertices[2].y, d.y2 + (d.y2 == std::floor(d.y2) ? kFarEdgeNudge : 0)) << d.direction;
    }
    // Full and beyond: the high colour over the whole bar; a quarter: halfway from low to middle.
    drawHealthBar(0, 0, 100, 10, kHealthBarFullAmount * 3, back, low, middle, high, 0, false, false);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(draws[0].vertices[1].x, 100 + kFarEdgeNudge);
    drawHealthBar(0, 0, 100, 10, kHealthBarFullAmount / 4, back, low, middle, high, 0, false, false);
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFFFF8000u);  // green 127.5 rounds to the even 128
}

TEST_F(Draw2D, UserPrimitives) {
    // Kind 4 with 7 vertices: 2 triangles; the seventh is given back and never
    // joins the next triangle list in the batch.
    setDrawColour(0x0000FF);
    beginPrimitive(4, -1);
    for (int i = 0; i < 7; ++i) addPrimitiveVertex(float(i), float(i * 2));
    endPrimitive();
    // The vertex count still says 7 after the draw: the spare vertex is dropped from the batch,
    // not from the collected list.
    EXPECT_EQ(userPrimitive.count, 7);
    beginPrimitive(4, -1);
    for (int i = 0; i < 3; ++i) addPrimitiveVertexColour(100.0f + float(i), 0, 0x00FF00, 0.5);
    endPrimitive();
    std::vector<Draw> draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, 4);
    EXPECT_EQ(draws[0].primitives, 3);
    ASSERT_EQ(draws[0].vertices.size(), 9u);
    EXPECT_EQ(draws[0].vertices[5].x, 5.0f);
    EXPECT_EQ(draws[0].vertices[5].colour, 0xFFFF0000u);
    // Had the seventh vertex stayed in the batch, this would be 6.0 and the second list's triangle
    // would be made of the wrong corners.
    EXPECT_EQ(draws[0].vertices[6].x, 100.0f);
    EXPECT_EQ(draws[0].vertices[6].colour, 0x7F00FF00u);

    // 1005 adds keep 1001; a line strip of them is 1000 lines.
    beginPrimitive(3, -1);
    for (int i = 0; i < 1005; ++i) addPrimitiveVertex(float(i), 0);
    EXPECT_EQ(userPrimitive.count, kUserPrimitiveCapacity);
    endPrimitive();
    draws = takeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitives, 1000);
    // The last vertex is number 1000, so the adds past the limit are ignored and overwrite
    // nothing.
    EXPECT_EQ(draws[0].vertices.back().x, 1000.0f);

    // Too few vertices, or a kind that is none, draw nothing.
    const struct {
        int32_t kind, vertices;
    } none[] = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {0, 9}, {7, 9}, {1, 0}};
    for (const auto& c : none) {
        beginPrimitive(c.kind, -1);
        for (int i = 0; i < c.vertices; ++i) addPrimitiveVertex(0, 0);
        endPrimitive();
        EXPECT_TRUE(takeDraws().empty()) << c.kind;
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(Draw2D, UserPrimitiveHandles) {
    // A texture id, -1 and a page entry name textures; anything else is the fatal error.
    const uint8_t pixels[8 * 4 * 4] = {};
    const int32_t id = createTextureFromPixels(8, 4, pixels, sizeof pixels);
    ASSERT_TRUE(textureExists(id));
    beginPrimitive(4, id);
    EXPECT_EQ(userPrimitive.texture, id);
    // A plain texture id has no page entry, so its coordinates are not remapped.
    EXPECT_EQ(userPrimitive.entry, nullptr);

    // Describes a 4 by 2 region at (2, 1) of the texture. Coordinates from 0 to 1 are then
    // relative to that region, and beginPrimitive has to turn the handle back into the texture's
    // id.
    TexturePageEntry entry{};
    entry.setField(0, 2);  // source x
    entry.setField(1, 1);  // source y
    entry.setTargetWidth(4);
    entry.setTargetHeight(2);
    entry.setTexture(int16_t(id));
    const TextureHandle handle = registerPageEntry(&entry);
    beginPrimitive(5, handle);
    EXPECT_EQ(userPrimitive.texture, id);
    // The page size is read from the device texture, not assumed to be the 8 by 4 of the pixels.
    EXPECT_EQ(userPrimitive.pageWidth, float(getDeviceTexture(id)->width()));
    addPrimitiveVertexTextured(0, 0, 0.5f, 1.0f);
    addPrimitiveVertexTexturedColour(1, 0, 0.0f, 0.0f, 0xFFFFFF, 1.0);
    addPrimitiveVertex(0, 1);
    const float pageWidth = userPrimitive.pageWidth, pageHeight = userPrimitive.pageHeight;
    // Halfway across the region is texel 2 + 0.5 * 4 = 4, and its bottom is texel 1 + 2 = 3;
    // dividing by the page size gives the device coordinates.
    EXPECT_FLOAT_EQ(userPrimitive.vertices[0].u, (2 + 0.5f * 4) / pageWidth);
    EXPECT_FLOAT_EQ(userPrimitive.vertices[0].v, (1 + 1.0f * 2) / pageHeight);
    EXPECT_FLOAT_EQ(userPrimitive.vertices[1].u, 2 / pageWidth);
    EXPECT_EQ(userPrimitive.vertices[2].u, 0.0f);  // the untextured form
    endPrimitive();
    ASSERT_EQ(takeDraws().size(), 1u);
    EXPECT_TRUE(exits.empty());

    // Ids that name no texture, a negative value other than -1, and a tagged page handle whose
    // index was never registered.
    for (int32_t bad : {500, 16384, 20000, -2, int32_t(kPageHandleTag | 0x3FFFFFF)}) {
        // Made anew for each handle, so an error raised by an earlier one cannot satisfy the
        // check.
        QuietErrors quiet;
        beginPrimitive(4, bad);
        EXPECT_TRUE(quiet.raised()) << bad;
        // After the error the texture falls back to -1, which leaves the primitive usable.
        EXPECT_EQ(userPrimitive.texture, -1);
        addPrimitiveVertex(0, 0);
        addPrimitiveVertex(1, 0);
        addPrimitiveVertex(0, 1);
        endPrimitive();
        EXPECT_EQ(takeDraws().size(), 1u);  // drawn without a texture
    }
    freeTexture(id);
    // The registered entry is a local of this test, so the registry is cleared before it goes out
    // of scope.
    clearPageEntryRegistry();
}

// The shapes put the current draw depth into z. One call is made for each way of building
// vertices, so a shape that wrote a fixed z would be caught.
TEST_F(Draw2D, EveryVertexCarriesTheDrawDepth) {
    setMode3D(true);
    setDrawDepth(50.0f);
    drawPoint(1, 1);
    drawLineWidth(0, 0, 10, 0, 2);
    drawEllipse(0, 0, 10, 10, false);
    drawRoundRect(0, 0, 10, 10, 4, 4, true);
    drawArrow(0, 0, 10, 10, 4);
    beginPrimitive(1, -1);
    addPrimitiveVertexTexturedColour(3, 3, 0, 0, 0xFFFFFF, 1.0);
    endPrimitive();
    std::vector<Draw> draws = takeDraws();
    // Depth and mode are put back before the assertions, because a failed ASSERT returns at once
    // and would leave them set for later tests.
    setDrawDepth(0.0f);
    setMode3D(false);
    // One draw for each call except the arrow, whose shaft and head are two.
    ASSERT_EQ(draws.size(), 7u);
    for (const Draw& draw : draws)
        for (const Vertex& v : draw.vertices) EXPECT_EQ(v.z, 50.0f) << "kind " << draw.kind;
}

// The render-state cache, its conversions, the setters, the 2D view and the
// frame operations over the recording fake; the matrix builders against GLM
// and the inverse against numpy.
#include <gtest/gtest.h>

#define GLM_FORCE_LEFT_HANDED
#define GLM_FORCE_DEPTH_ZERO_TO_ONE
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "io/buffer.h"
#include "platform/error_dialog.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/run_process.h"

namespace {

// Collects the debugger output of the running test through captureLine; SetUp empties it.
std::vector<std::string> logged;
void captureLine(const char* text) { logged.emplace_back(text); }

// Keeps the lines that begin with start, in log order. rfind with position 0 can match only at the
// beginning, so the text further along a line does not count.
std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}

// Render states are 32-bit words, and float states are held as their bit pattern; 1.0f, for
// example, is 1065353216. memcpy copies the bits without converting the value.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Returns instead of ending the process, so a test can look at what a failed start-up leaves
// behind.
void ignoreExit(int) {}

// A fixture for code that works on global objects. SetUp puts them back to their initial values,
// switches to the recording fake and captures the debug lines; TearDown undoes each of these
// choices, because they last for the whole process.
class RenderStates : public testing::Test {
protected:
    void SetUp() override {
        // A device left by an earlier test is released before the structure is overwritten, since
        // the assignment below would lose the pointers to it, and before the render backend is
        // changed.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        graphicsState = GraphicsState{};
        platform::useFakeRender();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        // Empties the list of recorded dialogs, so that a test counts only its own.
        platform::takeErrorDialogShowings();
        previousExit = setProcessExitHandler(ignoreExit);
        savedHooks = renderDeviceHooks;
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        logged.clear();
    }
    void TearDown() override {
        // Capturing stops before the device is released, so lines written during the release do
        // not reach logged.
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        setProcessExitHandler(previousExit);
        renderDeviceHooks = savedHooks;  // start-up installs the frame operations as hooks
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        platform::useOpenGlRender();
    }
    // Makes a 640 x 480 device without a window and throws away the calls made on the way, so a
    // test's log begins with its own actions. The state cache is neither reset nor applied here.
    bool create() {
        bool made = createRenderDevice(nullptr, 640, 480, 0);
        platform::takeFakeRenderLog();
        return made;
    }
    ProcessExitHandler previousExit = nullptr;
    RenderDeviceHooks savedHooks{};
};

// Separate alpha blending (33) and its pair (34, 35) are sent after the stencil states.
TEST_F(RenderStates, ResetThenApplySendsTheThirtyTwoStatesInIndexOrder) {
    ASSERT_TRUE(create());
    // After a reset each state counts as unsent, even one whose value the device already has,
    // which is why the next apply sends the full list.
    renderStateCache.reset();
    renderStateCache.apply();
    // The first number is the device's state, the second the converted value. Engine indices 1 to
    // 35 without 14, 19 and 22, which have no device state, make the 32 lines. The whole log is
    // compared, so an extra call or a sampler state would fail as well.
    std::vector<std::string> expected = {
        "setRenderState 7 0",   "setRenderState 8 3",   "setRenderState 9 2",   "setRenderState 14 1",
        "setRenderState 15 0",  "setRenderState 19 5",  "setRenderState 20 6",  "setRenderState 22 1",
        "setRenderState 23 4",  "setRenderState 24 0",  "setRenderState 25 5",  "setRenderState 27 1",
        "setRenderState 28 0",  "setRenderState 34 0",  "setRenderState 35 1",  "setRenderState 36 0",
        "setRenderState 37 1065353216", "setRenderState 48 0", "setRenderState 137 0", "setRenderState 140 3",
        "setRenderState 168 15", "setRenderState 52 0", "setRenderState 53 1",  "setRenderState 54 1",
        "setRenderState 55 1",  "setRenderState 56 8",  "setRenderState 57 0",  "setRenderState 58 4294967295",
        "setRenderState 59 4294967295", "setRenderState 206 0", "setRenderState 207 5", "setRenderState 208 6"};
    EXPECT_EQ(platform::takeFakeRenderLog(), expected);
    EXPECT_FALSE(renderStateCache.isDirty());
    // The first apply recorded what it sent, so a second one has nothing to do.
    renderStateCache.apply();
    EXPECT_TRUE(platform::takeFakeRenderLog().empty());
}

TEST_F(RenderStates, RequestingTheAppliedValueAgainLeavesTheStateClean) {
    ASSERT_TRUE(create());
    // Makes the applied values equal to the requested ones, the starting point for the dirty
    // checks below.
    renderStateCache.apply();
    platform::takeFakeRenderLog();
    renderStateCache.setRenderState(kRenderStateCulling, 1);
    renderStateCache.setSamplerState(3, kSamplerAddressV, 1);
    EXPECT_TRUE(renderStateCache.isDirty());
    // Going back to the applied value must clear the dirty mark again; a cache that only ever set
    // marks would send two needless calls here.
    renderStateCache.setRenderState(kRenderStateCulling, 0);
    renderStateCache.setSamplerState(3, kSamplerAddressV, 0);
    EXPECT_FALSE(renderStateCache.isDirty());
    renderStateCache.apply();
    EXPECT_TRUE(platform::takeFakeRenderLog().empty());
    // A real change goes out once, converted.
    renderStateCache.setRenderState(kRenderStateCulling, 1);
    renderStateCache.setSamplerState(3, kSamplerAddressV, 1);
    renderStateCache.apply();
    // Culling 1 becomes device value 2 on state 22. Address mode 1 becomes 3 for stage 3, where
    // the middle 2 is the device's number for the V address.
    EXPECT_EQ(platform::takeFakeRenderLog(),
              (std::vector<std::string>{"setRenderState 22 2", "setSamplerState 3 2 3"}));
}

TEST_F(RenderStates, StackOverflowAndUnderflowLogOneLineEach) {
    renderStateCache.reset();
    renderStateCache.setRenderState(kRenderStateAlphaReference, 7);
    // Fills all 32 levels, each holding the reference value 7.
    for (int i = 0; i < 32; ++i) renderStateCache.push();
    // One level holds the render states followed by the sampler states. The copy shows later that
    // the refused push wrote nothing into the stack.
    uint32_t saved[kRenderStateStackDepth][kEngineRenderStateCount + kSamplerStateCount];
    std::memcpy(saved, renderStateCache.stack, sizeof saved);
    renderStateCache.setRenderState(kRenderStateAlphaReference, 99);
    logged.clear();
    // The 33rd push must leave the depth at 32 and write one line to the log, and must not
    // overwrite the top level with 99.
    renderStateCache.push();
    EXPECT_EQ(renderStateCache.depth, 32);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::memcmp(saved, renderStateCache.stack, sizeof saved), 0);
    // As many pops as there were successful pushes, so the refused one must not have been counted;
    // the value is 7 again and nothing more is logged.
    for (int i = 0; i < 32; ++i) renderStateCache.pop();
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateAlphaReference), 7u);
    EXPECT_EQ(logged.size(), 1u);
    // A pop at depth 0 logs and requests level 0 again.
    renderStateCache.setRenderState(kRenderStateAlphaReference, 50);
    // With nothing left to pop, the depth stays 0 and level 0 is requested once more, so 50 gives
    // way to the 7 saved there by the first push.
    renderStateCache.pop();
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_EQ(renderStateCache.depth, 0);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateAlphaReference), 7u);
}

TEST_F(RenderStates, EarlyPopAfterResetRequestsTheResetValues) {
    renderStateCache.reset();
    renderStateCache.setRenderState(kRenderStateSourceBlend, 2);
    renderStateCache.setSamplerState(0, kSamplerMagFilter, 1);
    // Nothing has been pushed, yet level 0 already holds the reset values, because reset fills it.
    // The pop brings back source blend 5 and filter 0.
    renderStateCache.pop();
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateSourceBlend), 5u);
    EXPECT_EQ(renderStateCache.getSamplerState(0, kSamplerMagFilter), 0u);
}

TEST_F(RenderStates, GettersOutsideTheRangesAndBadIndicesAreIgnored) {
    renderStateCache.reset();
    // Render states go up to 35, stages up to 7 and sampler states up to 3. An index just past the
    // end reads as 0.
    EXPECT_EQ(renderStateCache.getRenderState(36), 0u);
    EXPECT_EQ(renderStateCache.getRenderState(-1), 0u);
    EXPECT_EQ(renderStateCache.getSamplerState(8, 0), 0u);
    EXPECT_EQ(renderStateCache.getSamplerState(0, 4), 0u);
    // Writes with a bad index must not mark anything either, or the next apply would send a state
    // that nobody changed.
    uint64_t dirty = renderStateCache.combinedDirty;
    renderStateCache.setRenderState(36, 1);
    renderStateCache.setRenderState(-3, 1);
    renderStateCache.setSamplerState(8, 0, 1);
    renderStateCache.setSamplerState(0, -1, 1);
    EXPECT_EQ(renderStateCache.combinedDirty, dirty);
    // A stage outside the range answers with the defaults, interpolation on and repeat off.
    EXPECT_TRUE(getStageInterpolation(8));
    EXPECT_FALSE(getStageRepeat(8));
    EXPECT_TRUE(getStageInterpolation(-1));
    // These writes are dropped; the loop below checks that they did not land in one of the eight
    // real stages.
    setStageInterpolation(9, false);
    setStageRepeat(-2, true);
    for (int stage = 0; stage < 8; ++stage) {
        EXPECT_TRUE(getStageInterpolation(stage));
        EXPECT_FALSE(getStageRepeat(stage));
    }
}

TEST_F(RenderStates, SettersRequestTheirStates) {
    renderStateCache.reset();
    // No device exists in this test: the setters only change requested values, so these can be
    // read back at once. A blend mode sets the colour pair (6, 7) and the alpha pair (34, 35)
    // together.
    setBlendMode(1);
    EXPECT_EQ(renderStateCache.getRenderState(6), 5u);
    EXPECT_EQ(renderStateCache.getRenderState(7), 2u);
    EXPECT_EQ(renderStateCache.getRenderState(34), 5u);
    EXPECT_EQ(renderStateCache.getRenderState(35), 2u);
    setBlendMode(3);
    EXPECT_EQ(renderStateCache.getRenderState(6), 1u);
    EXPECT_EQ(renderStateCache.getRenderState(7), 4u);
    // An unknown mode falls back to destination factor 6 and does not keep the 4 of the mode
    // before.
    setBlendMode(42);
    EXPECT_EQ(renderStateCache.getRenderState(7), 6u);
    // Each channel is one bit, from red as 1 up to alpha as 8, so red and blue give 1 + 4 = 5.
    setColourWriteMask(true, false, true, false);
    EXPECT_EQ(renderStateCache.getRenderState(24), 5u);
    setCulling(true);
    EXPECT_EQ(renderStateCache.getRenderState(8), 2u);
    setSmoothShading(false);
    EXPECT_EQ(renderStateCache.getRenderState(3), 1u);
    // The depth test goes on only in 3D mode.
    setDepthTest(true);
    EXPECT_EQ(renderStateCache.getRenderState(1), 0u);
    // The same call as before now takes effect, which shows that the mode is looked at when the
    // setter is called.
    graphicsState.mode3D = true;
    setDepthTest(true);
    EXPECT_EQ(renderStateCache.getRenderState(1), 1u);
    // The alpha test only with a device.
    setAlphaTest(true);
    EXPECT_FALSE(isAlphaTestOn());
    // Without a stage argument the setter reaches all the stages, so the last one is checked. Here
    // 0 stands for repeat and 1 for clamping.
    setTextureRepeat(true);
    EXPECT_TRUE(isTextureRepeatOn());
    EXPECT_EQ(renderStateCache.getSamplerState(7, kSamplerAddressU), 0u);
    setStageRepeat(7, false);
    EXPECT_EQ(renderStateCache.getSamplerState(7, kSamplerAddressV), 1u);
    setTextureInterpolation(false);
    EXPECT_EQ(renderStateCache.getSamplerState(5, kSamplerMinFilter), 1u);
    EXPECT_FALSE(isTextureInterpolationOn());
}

TEST_F(RenderStates, ConversionTables) {
    // One conversion function with pairs of engine value and expected device value.
    struct Row {
        uint32_t (*convert)(uint32_t);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
    };
    // The rows test both ends of each range and values beyond it. An unknown value gets a fixed
    // fallback, such as 1 for a blend factor of 18 or 8 for a comparison of 9. The colour mask has
    // no fallback and keeps its low four bits, so 0xFFFFFFF5 gives 5.
    std::vector<Row> rows = {
        {toDeviceBlend, {{0, 1}, {1, 1}, {11, 11}, {14, 14}, {17, 17}, {18, 1}, {0xFFFFFFFF, 1}}},
        {toDeviceCompare, {{0, 8}, {1, 1}, {4, 4}, {7, 7}, {8, 8}, {9, 8}, {0x80000000, 8}}},
        {toDeviceStencilOp, {{0, 1}, {1, 1}, {4, 4}, {8, 8}, {9, 1}, {0xFFFFFFFF, 1}}},
        {toDeviceFogMode, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0xFFFFFFFF, 3}}},
        {toDeviceCull, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {0xFFFFFFFF, 1}}},
        {toDeviceFill, {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {7, 3}}},
        {toDeviceShade, {{0, 2}, {1, 1}, {2, 2}, {3, 2}}},
        {toDeviceColourMask, {{0, 0}, {15, 15}, {16, 0}, {0xFFFFFFF5, 5}}},
        {toDeviceAddress, {{0, 1}, {1, 3}, {2, 3}, {0xFFFFFFFF, 3}}},
        {toDeviceFilter, {{0, 2}, {1, 1}, {5, 1}}},
    };
    for (size_t r = 0; r < rows.size(); ++r)
        for (auto [in, out] : rows[r].pairs) EXPECT_EQ(rows[r].convert(in), out) << "row " << r << " value " << in;
    // Indices without a device state are never sent.
    for (int32_t index : {-1, 0, 14, 19, 22, 36}) EXPECT_EQ(deviceRenderStateOf(index), -1) << index;
    EXPECT_EQ(deviceRenderStateOf(kRenderStateSeparateAlphaBlend), platform::kStateSeparateAlphaBlendEnable);
    EXPECT_EQ(deviceRenderStateOf(kRenderStateAlphaSourceBlend), platform::kStateSourceBlendAlpha);
    EXPECT_EQ(deviceRenderStateOf(kRenderStateAlphaDestinationBlend), platform::kStateDestinationBlendAlpha);
}

TEST_F(RenderStates, FogWithoutSupportStaysOff) {
    // Set before the device is created, so that the device reports no fog ability from the start.
    platform::fakeRenderConfig.deviceRasterCaps = 0;
    ASSERT_TRUE(create());
    renderStateCache.reset();
    setFog(true, 0x0000FF, 10, 20);
    // The request is refused as a whole: neither the engine's own flag nor the render state may
    // change.
    EXPECT_FALSE(graphicsState.fogEnabled);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFog), 0u);
}

TEST_F(RenderStates, FogOnVertexSupportAndTheOrthographicRange) {
    ASSERT_TRUE(create());  // the fake reports vertex fog
    renderStateCache.reset();
    // Kind 1 is the orthographic projection, here from 1 to 101, a depth of 100. For this kind the
    // fog distances are turned into fractions of the range.
    graphicsState.projection = ProjectionRecord{1, 1.0f, 101.0f};
    setFog(true, 0x0000FF, 11.9, 51);
    EXPECT_TRUE(graphicsState.fogEnabled);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFog), 1u);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFogVertexMode), 3u);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateRangeFog), 1u);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFogColour), 0xFFFF0000u);  // red as 0xAARRGGBB
    // Start 11.9 becomes 11: (11 - 1) / 100 and (51 - 1) / 100.
    EXPECT_FLOAT_EQ(floatOf(renderStateCache.getRenderState(kRenderStateFogStart)), 0.1f);
    EXPECT_FLOAT_EQ(floatOf(renderStateCache.getRenderState(kRenderStateFogEnd)), 0.5f);
    // For the other kind the distances are used as they are, so after the update the start is the
    // plain 11.0, still without its fraction.
    graphicsState.projection.kind = 0;
    updateFogRange();
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFogStart), bitsOf(11.0f));
    setFog(false, 0, 0, 0);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFog), 0u);
}

TEST_F(RenderStates, FogDistancesBecomeSixteenBitIntegersForEveryReal) {
    struct Case {
        double in;
        int16_t out;
    };
    // The results fit a conversion in three steps: drop the fraction, limit the value to the range
    // of a wider integer, keep the low 16 bits. So 65537.5 becomes 65537 and then 1, and 32768
    // wraps to -32768. A huge positive value ends at the wide maximum, whose low bits are all
    // ones, giving -1; the wide minimum gives 0, as does NaN.
    const Case cases[] = {{0.0, 0},         {-0.9, 0},         {12.7, 12},        {-12.7, -12},
                          {32767.0, 32767}, {32768.0, -32768}, {65537.5, 1},      {-32769.0, 32767},
                          {1e300, -1},      {-1e300, 0},       {NAN, 0},          {INFINITY, -1},
                          {-INFINITY, 0}};
    for (const Case& c : cases) EXPECT_EQ(toInt16(c.in), c.out) << c.in;
}

TEST_F(RenderStates, WriteToBufferGivesThirtyFiveValuesPythonReadsBack) {
    renderStateCache.reset();
    renderStateCache.setRenderState(kRenderStateAlphaReference, 0x80);
    // Four different bytes with the top bit set, so a wrong byte order or a signed value would
    // show in what Python reads.
    renderStateCache.setRenderState(kRenderStateStencilWriteMask, 0xA1B2C3D4);
    Buffer buffer;
    // Starts with 4 bytes although 140 are needed, so the buffer has to grow while it is written.
    buffer.initAllocated(4, BufferKind::Grow, 1);
    // The return value is the number of states written, 35 words of 4 bytes.
    EXPECT_EQ(renderStateCache.writeToBuffer(buffer), 35);
    ASSERT_EQ(buffer.usedSize(), 140);
    std::string hex;
    char two[3];
    for (int i = 0; i < buffer.usedSize(); ++i) {
        std::snprintf(two, sizeof two, "%02x", buffer.data()[i]);
        hex += two;
    }
    std::string output;
    // The format asks for 35 little-endian unsigned 32-bit values. unpack accepts only input of
    // exactly 140 bytes, so a wrong length makes the command fail.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import struct; print(*struct.unpack('<35I', bytes.fromhex('" + hex +
                             "')))\"",
                         output),
              0);
    std::istringstream values(output);
    // The written block begins with state 1; index 0 is not part of it.
    for (int index = 1; index <= 35; ++index) {
        uint64_t value = 0;
        values >> value;
        EXPECT_EQ(value, renderStateCache.getRenderState(index)) << index;
    }
}

TEST_F(RenderStates, EightBitDisplayRefusesToStart) {
    platform::FakeAdapter adapter;
    adapter.caps.hardwareDevice = true;
    // Width, height, bits per pixel and refresh rate: only the 8 bits make this adapter
    // unsuitable, as it does offer a hardware device.
    adapter.settings.mode = {800, 600, 8, 60, false};
    platform::fakeRenderConfig.adapters = {adapter};
    EXPECT_FALSE(initGraphics(nullptr, 320, 240, 0));
    // The refusal shows exactly one dialog and comes before any attempt to create a device, as the
    // log confirms below.
    auto shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(renderDevice.device, nullptr);
    EXPECT_TRUE(linesStarting(platform::takeFakeRenderLog(), "createDevice").empty());
}

TEST_F(RenderStates, StartUpThenResetClearsToBlackAndResendsTheFrameStates) {
    renderWindowState.clientWidth = 300;  // the host's client size bounds the render size
    renderWindowState.clientHeight = 1000;
    ASSERT_TRUE(initGraphics(nullptr, 320, 240, 8));
    int32_t w = 0, h = 0;
    getRenderSize(w, h);
    // Each side is the smaller of the requested and the client size: 300 of 320 and 300, and 240
    // of 240 and 1000.
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 240);
    EXPECT_NE(graphicsState.whiteDeviceTexture, nullptr);
    EXPECT_TRUE(getStageInterpolation(3));  // flags bit 3
    // Taking the log also empties it, so the log taken after the reset holds only what the reset
    // caused.
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(linesStarting(log, "createDevice").size(), 1u);
    // The white texture, in the default pool, filled through one staging texture.
    EXPECT_EQ(linesStarting(log, "createTexture 1 1 1 usage=0 format=21 pool=0").size(), 1u);
    EXPECT_EQ(linesStarting(log, "updateTexture").size(), 1u);

    vertexBatch.textureStage = 5;  // a shader's base sampler stage
    // The batch's stage must come back as 0, because the reset drops the state that a shader had
    // set up.
    ASSERT_TRUE(resetGraphicsDevice());
    EXPECT_EQ(vertexBatch.textureStage, 0);
    log = platform::takeFakeRenderLog();
    EXPECT_EQ(linesStarting(log, "reset ").size(), 1u);
    auto clears = linesStarting(log, "clear flags=7 colour=0x00000000 z=1 stencil=0");
    EXPECT_FALSE(clears.empty());
    // Every render state and every sampler state is sent again after the reset.
    EXPECT_GE(linesStarting(log, "setRenderState 7 ").size(), 1u);
    EXPECT_GE(linesStarting(log, "setRenderState 27 1").size(), 1u);
    EXPECT_GE(linesStarting(log, "setSamplerState 7 6 2").size(), 1u);
    EXPECT_GE(linesStarting(log, "setRenderState 143 1").size(), 1u);
    // The shutdown must clear both pointers. TearDown releases the device once more, so releasing
    // has to work when there is none.
    shutdownGraphics();
    EXPECT_EQ(graphicsState.whiteDeviceTexture, nullptr);
    EXPECT_EQ(renderDevice.device, nullptr);
}

TEST_F(RenderStates, FrameOperationsWithoutADeviceAnswerFalse) {
    EXPECT_FALSE(beginDrawFrame());
    EXPECT_FALSE(endDrawFrame(true));
    // Without a device the viewport call must not record a size, so the width keeps its initial 0.
    setViewport(0, 0, 10, 10);
    EXPECT_EQ(graphicsState.viewportWidth, 0);
}

TEST_F(RenderStates, ViewAtNinetyDegreesSeesTheTurnedRectangle) {
    // The view is turned about its centre (100, 50). At 90 degrees its 200 x 100 area covers x
    // from 50 to 150 and y from -50 to 150, and this case has no margin added.
    computeVisibleRectangle(0, 0, 200, 100, 90);
    // A reference, so the checks after the second call below see the new rectangle.
    const IntRect& r = graphicsState.visibleRectangle;
    EXPECT_EQ(r.right - r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 200);
    EXPECT_EQ((r.left + r.right) / 2, 100);
    EXPECT_EQ((r.top + r.bottom) / 2, 50);
    // An unturned view is widened by the margin on each side: the left edge is 10 less the margin,
    // the bottom 20 + 100 plus the margin.
    computeVisibleRectangle(10, 20, 200, 100, 0);
    EXPECT_EQ(r.left, 10 - int(kVisibleMargin));
    EXPECT_EQ(r.bottom, 120 + int(kVisibleMargin));
}

TEST_F(RenderStates, TwoDimensionalViewMapsTheRectangleOntoTheTarget) {
    ASSERT_TRUE(create());
    // The correction would shift the projection by a fraction of a pixel, and the corners would
    // miss -1 and 1 by more than the tolerance.
    renderDevice.halfPixelCorrection = false;
    for (bool mode3D : {false, true}) {
        graphicsState.mode3D = mode3D;
        setView2D(100, 50, 200, 100, 0);
        const Matrix4& vp = multiplyMatrix4(renderDevice.transforms[0], renderDevice.transforms[1]);
        // Corners of the view rectangle on the room plane land on the corners of clip space.
        auto clip = [&](float x, float y) {
            // Multiplies the row vector (x, y, 0, 1) by the matrix, which is why the translation
            // sits in elements 12 and 13. The division by w makes the same formula serve the
            // perspective view of 3D mode.
            float cx = x * vp.m[0] + y * vp.m[4] + vp.m[12], cy = x * vp.m[1] + y * vp.m[5] + vp.m[13];
            float cw = x * vp.m[3] + y * vp.m[7] + vp.m[15];
            return std::pair<float, float>{cx / cw, cy / cw};
        };
        // Position (100, 50) plus size 200 x 100 puts the opposite corner at (300, 150).
        auto [x0, y0] = clip(100, 50);
        auto [x1, y1] = clip(300, 150);
        EXPECT_NEAR(x0, -1, 1e-4) << mode3D;
        EXPECT_NEAR(x1, 1, 1e-4) << mode3D;
        // Outside 3D mode y grows downwards: the top edge is +1 in clip space.
        EXPECT_NEAR(y0, mode3D ? -1 : 1, 1e-4) << mode3D;
        EXPECT_NEAR(y1, mode3D ? 1 : -1, 1e-4) << mode3D;
        EXPECT_EQ(graphicsState.projection.kind, mode3D ? 0 : 1);
    }
}

TEST_F(RenderStates, CullRectangleFollowsTheInverseWorld) {
    ASSERT_TRUE(create());
    computeVisibleRectangle(0, 0, 100, 50, 0);
    Matrix4 world = identityMatrix4();
    world.m[0] = world.m[5] = 2;  // scale by 2, then move by (10, 20)
    world.m[12] = 10;
    world.m[13] = 20;
    setTransform(int32_t(TransformKind::World), world);
    // Marks the stored rectangle as out of date, so that the update computes it again; the mark
    // must be gone afterwards.
    invalidateCullRectangle();
    updateCullRectangle();
    const IntRect& c = graphicsState.cullRectangle;
    const IntRect& v = graphicsState.visibleRectangle;
    // Undoes the world transform on an edge: the move by 10 is taken off before the scale by 2 is
    // divided out. The cast cuts towards zero, which matters because the left edge is negative.
    EXPECT_EQ(c.left, int32_t((v.left - 10) / 2.0f));
    EXPECT_EQ(c.right, int32_t((v.right - 10) / 2.0f));
    EXPECT_EQ(c.bottom, int32_t((v.bottom - 20) / 2.0f));
    EXPECT_FALSE(graphicsState.cullRectangleStale);
}

// --- matrix builders and the inverse ----------------------------------------------------------

// GLM's column-major matrices are the transposes of our row-vector ones: the
// same sixteen floats in the same order.
void expectSameMatrix(const Matrix4& ours, const glm::mat4& theirs, const char* what) {
    const float* t = glm::value_ptr(theirs);
    // The tolerance is 1e-5 for elements up to 1 and grows with larger ones, since a float holds a
    // fixed number of digits and not a fixed error.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(ours.m[i], t[i], 1e-5f * std::max(1.0f, std::fabs(t[i]))) << what << " " << i;
}

TEST(MatrixBuilders, MatchGlmLeftHandedZeroToOne) {
    glm::vec3 eye(3, -2, 7), at(-1, 4, 0.5f), up(0.2f, 1, 0.1f);
    expectSameMatrix(buildLookAt({3, -2, 7}, {-1, 4, 0.5f}, {0.2f, 1, 0.1f}), glm::lookAtLH(eye, at, up), "lookAt");
    expectSameMatrix(buildPerspectiveFov(1.1f, 1.6f, 0.5f, 900), glm::perspectiveLH_ZO(1.1f, 1.6f, 0.5f, 900.0f),
                     "perspectiveFov");
    // A width by height volume at the near plane is the frustum of those half-sizes.
    expectSameMatrix(buildPerspective(4, 3, 2, 500), glm::frustumLH_ZO(-2.0f, 2.0f, -1.5f, 1.5f, 2.0f, 500.0f),
                     "perspective");
    // The negative height swaps bottom and top, 240 and -240, which makes y grow downwards.
    expectSameMatrix(buildOrtho(640, -480, 1, 32000), glm::orthoLH_ZO(-320.0f, 320.0f, 240.0f, -240.0f, 1.0f, 32000.0f),
                     "ortho");
    // Rotations: GLM turns counter-clockwise about the axis in a right-handed sense,
    // which as row vectors is our matrix.
    for (float a : {0.0f, 0.4f, -2.5f}) {
        expectSameMatrix(buildRotationX(a), glm::rotate(glm::mat4(1), a, glm::vec3(1, 0, 0)), "rotationX");
        expectSameMatrix(buildRotationY(a), glm::rotate(glm::mat4(1), a, glm::vec3(0, 1, 0)), "rotationY");
        expectSameMatrix(buildRotationZ(a), glm::rotate(glm::mat4(1), a, glm::vec3(0, 0, 1)), "rotationZ");
        // The axis (1, 2, -3) is not of unit length. GLM normalises it, so the builder has to do
        // so as well to match.
        expectSameMatrix(buildRotationAxis({1, 2, -3}, a), glm::rotate(glm::mat4(1), a, glm::vec3(1, 2, -3)), "axis");
    }
}

// Writes the elements as a comma-separated list for a Python array. Nine significant digits are
// enough to give back the same float, so numpy inverts the very matrix under test.
std::string matrixText(const Matrix4& m) {
    std::string text;
    char number[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(number, sizeof number, "%s%.9g", i ? "," : "", double(m.m[i]));
        text += number;
    }
    return text;
}

TEST(MatrixBuilders, InverseMatchesNumpyAndSingularLeavesOutAlone) {
    // A rigid view matrix, a projection whose last column is not (0, 0, 0, 1), and a dense matrix
    // without any structure, so an inverse that works only for affine matrices would fail.
    const Matrix4 samples[] = {
        buildLookAt({3, -2, 7}, {-1, 4, 0.5f}, {0, 1, 0}),
        buildPerspectiveFov(1.1f, 1.6f, 0.5f, 900),
        Matrix4{{2, 0.5f, -1, 3, 0.25f, 4, 0, 1, -2, 1, 5, 0.5f, 7, -3, 2, 1}},
    };
    for (const Matrix4& m : samples) {
        Matrix4 inverse{};
        ASSERT_TRUE(invertMatrix4(inverse, m));
        std::string output;
        ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import numpy as n; m=n.array([" + matrixText(m) +
                                 "],n.float64).reshape(4,4); print(' '.join(repr(float(x)) for x in "
                                 "n.linalg.inv(m).flatten()))\"",
                             output),
                  0);
        std::istringstream values(output);
        for (int i = 0; i < 16; ++i) {
            double expected = 0;
            values >> expected;
            // The comparison is relative for large elements, because numpy computes in double
            // precision and the code under test returns floats.
            EXPECT_NEAR(inverse.m[i], expected, 1e-4 * std::max(1.0, std::fabs(expected))) << i;
        }
        // Output and input are the same object here. The result must match the separate one bit
        // for bit, so the inverse may not read elements it has already overwritten.
        Matrix4 inPlace = m;
        ASSERT_TRUE(invertMatrix4(inPlace, inPlace));
        EXPECT_EQ(std::memcmp(&inPlace, &inverse, sizeof inverse), 0);
    }
    // The second row is twice the first, so the rows are dependent and the determinant is 0.
    Matrix4 singular{{1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 2, 1}};
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import numpy as n; m=n.array([" + matrixText(singular) +
                             "],n.float64).reshape(4,4); print(n.linalg.matrix_rank(m))\"",
                         output),
              0);
    // Rank 3 of 4 confirms independently that the sample is singular, so the refusal tested below
    // is the right answer.
    EXPECT_EQ(output, "3\n");
    const Matrix4 identity = identityMatrix4();
    // out starts with a known value, so that a partly written result of the failed call would be
    // noticed.
    Matrix4 out = identity;
    EXPECT_FALSE(invertMatrix4(out, singular));
    EXPECT_EQ(std::memcmp(&out, &identity, sizeof out), 0);
}

}  // namespace

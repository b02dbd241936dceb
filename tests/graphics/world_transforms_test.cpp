// Scripts' transforms, the world stack, the transform builder and the lights
// over the recording fake device; matrices against numpy in float32.
#include "graphics/draw3d/world_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/transforms.h"
#include "platform/fake_render.h"
#include "tests/support/run_process.h"

namespace {

// Checks the world, view and projection setters, the world matrix stack, the transform builders,
// depth clears and lights against a fake device that records what it is sent. Results are read
// back with copyTransform, from the fake device's stored state or from its log, and several
// matrices are compared with ones a Python script computes. The setters share graphicsState,
// worldTransformStack and customProjectionFlag, so the fixture clears these around each test.
// Taking the log also empties it, so a check sees just the calls made since the last take.
constexpr int32_t kView = 0, kProjection = 1, kWorld = 2;

// numpy's float32 matrix for "matrix" arguments of the reference script.
Matrix4 numpyMatrix(const std::string& args) {
    // The script prints sixteen numbers, which are read in the order of Matrix4's own array, so
    // element 12 is the x translation on both sides.
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/transforms_reference.py matrix " +
                             args,
                         out),
              0)
        << "python3 with numpy is needed";
    std::istringstream in(out);
    Matrix4 m{};
    for (float& v : m.m) in >> v;
    return m;
}

std::string words(std::initializer_list<float> values) {
    std::ostringstream out;
    // Nine significant digits keep each float exact in text. The trailing space lets the result be
    // joined to further arguments.
    out.precision(9);
    for (float v : values) out << v << ' ';
    return out.str();
}

void expectNear(const Matrix4& ours, const Matrix4& want, const std::string& what) {
    for (int i = 0; i < 16; ++i) {
        // The tolerance grows with the element but never falls below 2e-6: an element of 300 may
        // differ by 6e-4, one of 0.5 by 2e-6. A purely relative bound would reject rounding noise
        // where numpy has 0.
        float tolerance = 2e-6f * std::max(1.0f, std::fabs(want.m[i]));
        EXPECT_NEAR(ours.m[i], want.m[i], tolerance) << what << " element " << i;
    }
}

Matrix4 world() {
    Matrix4 m;
    copyTransform(kWorld, m);
    return m;
}

// Compares exactly, for cases where a matrix is copied or needs no rounding. A NaN in either
// matrix makes the answer false.
bool sameMatrix(const Matrix4& a, const Matrix4& b) {
    for (int i = 0; i < 16; ++i)
        if (a.m[i] != b.m[i]) return false;
    return true;
}

class WorldTransforms : public testing::Test {
protected:
    void SetUp() override {
        // A device left by an earlier test is released before the render back end is switched, so
        // that it goes through the back end it was made with.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        graphicsState = GraphicsState{};
        gameData.layerMode = false;
        // The fake has to be chosen before the device is created, since creation uses the back end
        // in force.
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        worldTransformStack.clear();
        customProjectionFlag = false;
        // Creating the device and applying the state cache have written to the log; emptying it
        // last leaves each test with its own calls.
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        setMode3D(false);
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        worldTransformStack.clear();
        customProjectionFlag = false;
        // Other tests in the same process may need the OpenGL back end, so it is put back once the
        // fake device is gone.
        platform::useOpenGlRender();
    }
};

TEST_F(WorldTransforms, StackHoldsFiftyOneMatricesAndRestoresThemInOrder) {
    EXPECT_TRUE(worldTransformStack.isEmpty());
    for (int i = 0; i < 51; ++i) {
        // Each saved matrix carries its number as x translation, so a pop out of order shows up in
        // m[12].
        setWorldTranslation(float(i), 0, 0);
        EXPECT_TRUE(worldTransformStack.push()) << i;
    }
    setWorldIdentity();
    // The stack is full at 51 matrices with topIndex 50. A further push is refused and must not
    // overwrite the top, which the first pop below confirms by giving 50.
    EXPECT_FALSE(worldTransformStack.push());
    EXPECT_EQ(worldTransformStack.topIndex, 50);
    for (int i = 50; i >= 0; --i) {
        ASSERT_TRUE(worldTransformStack.pop()) << i;
        EXPECT_EQ(world().m[12], float(i));
    }
    EXPECT_TRUE(worldTransformStack.isEmpty());
    setWorldScaling(2, 2, 2);
    // The flag is cleared by hand so that a failed call that still marked the cull rectangle would
    // be noticed.
    graphicsState.cullRectangleStale = false;
    EXPECT_FALSE(worldTransformStack.pop());
    EXPECT_FALSE(worldTransformStack.top());
    EXPECT_FALSE(worldTransformStack.discard());
    EXPECT_EQ(world().m[0], 2.0f);  // nothing changed
    EXPECT_FALSE(graphicsState.cullRectangleStale);
}

TEST_F(WorldTransforms, TopRestoresTheSameMatrixEveryTimeAndKeepsTheCount) {
    setWorldRotationZ(0.7f);
    ASSERT_TRUE(worldTransformStack.push());
    Matrix4 saved = world();
    for (int call = 0; call < 2; ++call) {
        // Moves the world away from the saved matrix, so that top has something to restore in each
        // round.
        addWorldTranslation(5, 6, 7);
        graphicsState.cullRectangleStale = false;
        ASSERT_TRUE(worldTransformStack.top());
        EXPECT_TRUE(sameMatrix(world(), saved)) << call;
        // The restored matrix must also reach the device, not just the copy that copyTransform
        // reads.
        EXPECT_TRUE(std::equal(saved.m, saved.m + 16, platform::fakeTransform(platform::kTransformStateWorld)));
        EXPECT_EQ(worldTransformStack.topIndex, 0);
        EXPECT_TRUE(graphicsState.cullRectangleStale);
    }
    addWorldTranslation(1, 0, 0);
    ASSERT_TRUE(worldTransformStack.discard());  // drops without touching the world
    EXPECT_FALSE(sameMatrix(world(), saved));
    EXPECT_TRUE(worldTransformStack.isEmpty());
}

TEST_F(WorldTransforms, AddSettersActAfterTheCurrentWorld) {
    for (float a : {0.0f, 0.5f, 1.0f, -2.25f, 3.14159265f}) {
        setWorldRotationZ(a);
        addWorldTranslation(10, 0, 0);
        // The added matrix is multiplied on the right: the rotation applies first and the
        // translation after it, in unrotated world axes.
        expectNear(world(), numpyMatrix("rzt " + words({a, 10, 0, 0})), "Rz x T at " + std::to_string(a));
    }
    // A point on the x axis turns first, then moves 10 along x.
    setWorldRotationZ(float(M_PI) / 2);
    // The point (1, 0, 0) turns to (0, 1, 0) and moves to (10, 1, 0). In the opposite order it
    // would move to (11, 0, 0) and turn to (0, 11, 0).
    addWorldTranslation(10, 0, 0);
    float x = 1, y = 0, z = 0;
    transformPointByWorld(x, y, z);
    EXPECT_NEAR(x, 10.0f, 1e-6f);
    EXPECT_NEAR(y, 1.0f, 1e-6f);
}

TEST_F(WorldTransforms, RotationAxisSetterTurnsTheOtherWayAndTheAddSetterDoesNot) {
    for (float a : {0.3f, -1.2f, 2.0f}) {
        setWorldRotationAxis(0, 0, 1, a);
        Matrix4 axis = world();
        // Setting a rotation about the z axis by a gives the same matrix as setWorldRotationZ with
        // -a, while the add setter below agrees with +a. Exchanging one for the other reverses the
        // turn.
        setWorldRotationZ(-a);
        expectNear(axis, world(), "axis setter");
        setWorldIdentity();
        addWorldRotationAxis(0, 0, 5, a);  // any length: the axis is normalised
        Matrix4 added = world();
        setWorldRotationZ(a);
        expectNear(added, world(), "axis add-setter");
    }
}

TEST_F(WorldTransforms, TransformPointByWorldDoesNotDivideByW) {
    Matrix4 projective = identityMatrix4();
    projective.m[3] = 2, projective.m[7] = 3, projective.m[11] = 4, projective.m[15] = 5;  // w = 2x + 3y + 4z + 5
    projective.m[12] = 1, projective.m[13] = -1, projective.m[14] = 0.5f;
    projective.m[1] = 0.25f;
    applyTransform(kWorld, projective);
    // Here w would be 4 + 9 + 16 + 5 = 34. The expected x is the undivided 2 + 1 = 3, y is 0.5 + 3
    // - 1 = 2.5 and z is 4 + 0.5 = 4.5.
    float x = 2, y = 3, z = 4;
    transformPointByWorld(x, y, z);
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(y, 2 * 0.25f + 3 - 1);
    EXPECT_FLOAT_EQ(z, 4.5f);
}

TEST_F(WorldTransforms, BuildTransformMatrixMatchesNumpysProduct) {
    struct Case {
        float tx, ty, tz, ax, ay, az, sx, sy, sz;
    };
    // The cases take each rotation alone before combining them, so a failure points to one axis.
    // They also cover scales of zero and below and angles of more than half a turn, in radians.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 1, 1, 1},           {5, -6, 7, 0, 0, 0, 1, 1, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},           {1, 2, 3, 0.5f, 0, 0, 1, 1, 1},
        {1, 2, 3, 0, 0.5f, 0, 1, 1, 1},        {1, 2, 3, 0, 0, 0.5f, 1, 1, 1},
        {-4, 8, 0.5f, 0.3f, -1.1f, 2.7f, 2, 3, 4}, {0, 0, 0, 3.1f, 1.6f, -0.9f, -1, 0.5f, 1},
        {100, 200, 300, 6.2f, -6.2f, 12.5f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        Matrix4 ours;
        buildTransformMatrix(ours, c.tx, c.ty, c.tz, c.ax, c.ay, c.az, c.sx, c.sy, c.sz);
        std::string args = words({c.tx, c.ty, c.tz, c.ax, c.ay, c.az, c.sx, c.sy, c.sz});
        expectNear(ours, numpyMatrix("trs " + args), args);
    }
    Matrix4 plain;
    buildTransformMatrix(plain, 5, -6, 7, 0, 0, 0, 1, 1, 1);
    Matrix4 want = identityMatrix4();
    want.m[12] = 5, want.m[13] = -6, want.m[14] = 7;
    // With no rotation and unit scale the result has to be exact, without the tolerance used
    // above.
    EXPECT_TRUE(sameMatrix(plain, want));
}

TEST_F(WorldTransforms, InPlaceBuilders) {
    Matrix4 m;
    buildTranslation(m, 1, 2, 3);
    EXPECT_TRUE(std::equal(m.m, m.m + 16, std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}.begin()));
    // The same matrix is reused, so the builder has to overwrite all sixteen elements; a leftover
    // translation would show in elements 12 to 14.
    buildScaling(m, 4, 5, 6);
    EXPECT_TRUE(std::equal(m.m, m.m + 16, std::vector<float>{4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 1}.begin()));
    buildIdentity(m);
    EXPECT_TRUE(sameMatrix(m, identityMatrix4()));
}

TEST_F(WorldTransforms, ProjectionSettersWriteTheRecordAndTheCustomFlag) {
    setProjectionOrtho2D(10, 20, 300, 200, 0);
    // The orthographic setter raises the custom flag and records kind 1, while both perspective
    // setters lower the flag and record kind 0.
    EXPECT_TRUE(customProjectionFlag);
    EXPECT_EQ(graphicsState.projection.kind, 1);
    EXPECT_EQ(graphicsState.projection.nearPlane, 1.0f);
    EXPECT_EQ(graphicsState.projection.farPlane, kFarPlane);

    setProjectionPerspective2D(10, 20, 300, 200, 30);
    EXPECT_FALSE(customProjectionFlag);
    EXPECT_EQ(graphicsState.projection.kind, 0);
    EXPECT_EQ(graphicsState.projection.farPlane, kFarPlane);

    // The flag is raised by hand because the call before left it false; otherwise the check below
    // could not show that the look-at setter lowers it.
    setCustomProjectionFlag(true);
    graphicsState.cullRectangleStale = false;
    setProjectionLookAtPerspective(0, 0, -10, 0, 0, 0, 0, 1, 0, 60, 4.0f / 3, 2, 500);
    EXPECT_FALSE(customProjectionFlag);
    EXPECT_EQ(graphicsState.projection.kind, 0);
    // Near and far are taken from the arguments here, unlike the 2D setters, which record
    // kFarPlane.
    EXPECT_EQ(graphicsState.projection.nearPlane, 2.0f);
    EXPECT_EQ(graphicsState.projection.farPlane, 500.0f);
    EXPECT_TRUE(graphicsState.cullRectangleStale);

    // The look-at alone leaves the projection and the record as they are.
    Matrix4 projection;
    copyTransform(kProjection, projection);
    setViewLookAt(1, 2, 3, 4, 5, 6, 0, 0, 1);
    Matrix4 after;
    copyTransform(kProjection, after);
    EXPECT_TRUE(sameMatrix(projection, after));
    EXPECT_EQ(graphicsState.projection.farPlane, 500.0f);
    Matrix4 view;
    copyTransform(kView, view);
    EXPECT_TRUE(sameMatrix(view, buildLookAt(Vec3{1, 2, 3}, Vec3{4, 5, 6}, Vec3{0, 0, 1})));
}

TEST_F(WorldTransforms, EveryTransformChangeMarksTheCullRectangleStale) {
    // Lambdas without captures convert to plain function pointers, so a new setter can be covered
    // by adding a row.
    const std::pair<const char*, void (*)()> changes[] = {
        {"identity", [] { setWorldIdentity(); }},
        {"translation", [] { setWorldTranslation(1, 2, 3); }},
        {"scaling", [] { setWorldScaling(1, 2, 3); }},
        {"rotation x", [] { setWorldRotationX(1); }},
        {"rotation y", [] { setWorldRotationY(1); }},
        {"rotation z", [] { setWorldRotationZ(1); }},
        {"rotation axis", [] { setWorldRotationAxis(1, 1, 0, 1); }},
        {"add translation", [] { addWorldTranslation(1, 2, 3); }},
        {"add scaling", [] { addWorldScaling(1, 2, 3); }},
        {"add rotation x", [] { addWorldRotationX(1); }},
        {"add rotation y", [] { addWorldRotationY(1); }},
        {"add rotation z", [] { addWorldRotationZ(1); }},
        {"add rotation axis", [] { addWorldRotationAxis(1, 1, 0, 1); }},
        {"apply", [] { applyTransform(kWorld, identityMatrix4()); }},
        {"look at", [] { setViewLookAt(0, 0, -1, 0, 0, 0, 0, 1, 0); }},
        {"ortho 2D", [] { setProjectionOrtho2D(0, 0, 10, 10, 0); }},
        {"perspective 2D", [] { setProjectionPerspective2D(0, 0, 10, 10, 0); }},
    };
    for (auto [name, change] : changes) {
        // Cleared before every change, or the mark left by the previous row would let a setter
        // that forgets it pass.
        graphicsState.cullRectangleStale = false;
        change();
        EXPECT_TRUE(graphicsState.cullRectangleStale) << name;
    }
}

TEST_F(WorldTransforms, NaNAndInfinityGiveWhatTheArithmeticGives) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    setWorldRotationZ(nan);
    EXPECT_TRUE(std::isnan(world().m[0]));
    setWorldScaling(inf, 0, 1);
    EXPECT_EQ(world().m[0], inf);
    // From here on no values are checked: a zero axis, a view without size and a camera looking at
    // its own position just have to return without a crash or a hang.
    setWorldRotationAxis(0, 0, 0, 1);  // no axis to normalise
    setProjectionPerspective2D(0, 0, 0, 0, inf);
    setProjectionLookAtPerspective(0, 0, 0, 0, 0, 0, 0, 0, 0, nan, 0, 1, 1);
    setProjectionOrtho2D(nan, nan, nan, nan, nan);
    Matrix4 m;
    buildTransformMatrix(m, inf, nan, 0, inf, 0, 0, 1, 1, 1);
    float x = nan, y = inf, z = 0;
    transformPointByWorld(x, y, z);
    SUCCEED();
}

// Takes the whole log and keeps the clear calls, so lines of other kinds are discarded and cannot
// be checked afterwards.
std::vector<std::string> clearLines() {
    std::vector<std::string> out;
    for (const std::string& line : platform::takeFakeRenderLog())
        if (line.rfind("clear ", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(WorldTransforms, DepthClears) {
    // Works outside 3D mode too, unlike clearDepthIn3DMode, which does nothing until the mode is
    // on and then clears to 1.
    clearDepth(0.25f);
    EXPECT_EQ(clearLines(), (std::vector<std::string>{"clear flags=6 colour=0x00000000 z=0.25 stencil=0"}));
    clearDepthIn3DMode();
    EXPECT_TRUE(clearLines().empty());
    setMode3D(true);
    clearDepthIn3DMode();
    EXPECT_EQ(clearLines(), (std::vector<std::string>{"clear flags=6 colour=0x00000000 z=1 stencil=0"}));
}

// --- lights -----------------------------------------------------------------------

TEST_F(WorldTransforms, LightsReachTheDeviceByTheirLowThreeBits) {
    // 9 & 7 = 1, so the settings land in light 1. The colour has red in its lowest byte: 0x0000FF
    // gives red 1 and blue 0.
    setDirectionalLight(9, 0, -1, 0, 0x0000FF);
    const platform::RenderLight& light = platform::fakeLight(1);
    EXPECT_EQ(light.type, platform::kLightDirectional);
    EXPECT_EQ(light.direction[1], -1.0f);
    EXPECT_EQ(light.diffuse.r, 1.0f);
    EXPECT_EQ(light.diffuse.b, 0.0f);
    EXPECT_EQ(light.diffuse.a, 0.0f);
    enableLight(9, true);
    EXPECT_TRUE(platform::fakeLightEnabled(1));
    enableLight(-7, true);  // -7 & 7 = 1 as well
    // 15 & 7 = 7, so this switches off light 7 and leaves light 1 on.
    enableLight(15, false);
    EXPECT_FALSE(platform::fakeLightEnabled(7));
    auto log = platform::takeFakeRenderLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "lightEnable 1 1"), log.end());
}

TEST_F(WorldTransforms, PointLightAttenuationFollowsTheRange) {
    struct Case {
        float range, attenuation1;
    };
    // The linear attenuation is 1 / range: 50 gives 0.02 and 0.5 gives 2. A range of 0 is accepted
    // and gives 0, avoiding the division.
    for (Case c : {Case{0, 0}, Case{50, 1.0f / 50}, Case{0.5f, 2}}) {
        setPointLight(3, 1, 2, 3, c.range, 0x102030);
        const platform::RenderLight& light = platform::fakeLight(3);
        EXPECT_EQ(light.type, platform::kLightPoint);
        EXPECT_EQ(light.range, c.range);
        EXPECT_EQ(light.attenuation0, 1.0f);
        EXPECT_FLOAT_EQ(light.attenuation1, c.attenuation1);
        EXPECT_EQ(light.attenuation2, 0.0f);
        EXPECT_EQ(light.position[2], 3.0f);
        // The lowest byte of 0x102030 is red, 0x30, and the third byte is blue, 0x10; each is
        // divided by 255.
        EXPECT_FLOAT_EQ(light.diffuse.r, 0x30 / 255.0f);
        EXPECT_FLOAT_EQ(light.diffuse.b, 0x10 / 255.0f);
    }
    // A negative or NaN range is refused: the light keeps its settings.
    for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // The last accepted case left range 0.5 and position (1, 2, 3), so any part of the refused
        // call that got through would change one of these.
        setPointLight(3, 9, 9, 9, bad, 0xFFFFFF);
        EXPECT_EQ(platform::fakeLight(3).range, 0.5f);
        EXPECT_EQ(platform::fakeLight(3).position[0], 1.0f);
    }
    // So is a directional light without a direction.
    setDirectionalLight(4, 0, 1, 0, 0xFFFFFF);
    // A zero vector has no direction to set, so the light keeps the downward 1 from the call
    // before.
    setDirectionalLight(4, 0, 0, 0, 0x000000);
    EXPECT_EQ(platform::fakeLight(4).direction[1], 1.0f);
}

TEST_F(WorldTransforms, AmbientLightSetsTheMaterialThenTheSwappedColour) {
    // Bytes 0 and 2 change places while the top byte and the green byte stay: 0x80112233 becomes
    // 0x80332211 for the device.
    setAmbientLight(0x80112233);
    auto log = platform::takeFakeRenderLog();
    ASSERT_EQ(log.size(), 2u);
    // The material comes first and is white in its ambient part, so the ambient colour that
    // follows is not tinted by it.
    EXPECT_EQ(log[0].rfind("setMaterial diffuse=1,1,1,1 ambient=1,1,1,1 specular=1,1,1,1 emissive=0,0,0,0 power=1", 0),
              0u)
        << log[0];
    EXPECT_EQ(log[1], "setRenderState " + std::to_string(platform::kStateAmbient) + " " +
                          std::to_string(0x80332211u));
}

TEST_F(WorldTransforms, RawDeviceStatesStayInsideTheirRanges) {
    // State 210 is the last one passed on; 211 and -1 are dropped without reaching the device.
    setDeviceRenderStateRaw(210, 5);
    setDeviceRenderStateRaw(211, 5);
    setDeviceRenderStateRaw(-1, 5);
    // Sampler 7 and state 16 are the upper limits. The three calls after this one each break a
    // single limit, so the log must hold two lines in all.
    setDeviceSamplerStateRaw(7, 16, 3);
    setDeviceSamplerStateRaw(8, 1, 3);
    setDeviceSamplerStateRaw(0, 17, 3);
    setDeviceSamplerStateRaw(-1, 1, 3);
    auto log = platform::takeFakeRenderLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "setRenderState 210 5");
    EXPECT_EQ(log[1].rfind("setSamplerState 7 16 3", 0), 0u) << log[1];
    const float plane[4] = {1, -2, 0.5f, 4};
    // The distance is the dot product with the first three plane values plus the fourth: 1 * 3 - 2
    // * 1 + 0.5 * 2 + 4 = 6. The plane is not normalised first.
    EXPECT_EQ(planeDistance(plane, 3, 1, 2), 3 - 2 + 1 + 4.0f);
}

TEST_F(WorldTransforms, DeviceResetForgetsLightsAndMaterial) {
    setPointLight(2, 1, 2, 3, 10, 0xFFFFFF);
    enableLight(2, true);
    setAmbientLight(0x404040);
    // After a reset the device is back at its own defaults, with light 2 directional and off and
    // the material black. Code that needs lights has to set and enable them again.
    ASSERT_TRUE(resetRenderDevice());
    EXPECT_EQ(platform::fakeLight(2).type, platform::kLightDirectional);
    EXPECT_FALSE(platform::fakeLightEnabled(2));
    EXPECT_EQ(platform::fakeMaterial().diffuse.r, 0.0f);
}

}  // namespace

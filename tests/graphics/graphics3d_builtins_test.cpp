// The 3D family's matrix, frustum, matrix-stack and GPU-state built-ins and its
// registration, called through the registry by name. Matrix results are
// checked against numpy (graphics3d_matrix_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "graphics/builtins/graphics3d_matrix_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "host/startup.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/fake_render.h"
#include "tests/graphics/fake_3d_game.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "vm/runtime_error.h"

namespace {

using Reals = std::vector<double>;

// Row by row, with the ones at indices 0, 5, 10 and 15. It serves as a neutral view transform and
// as the exact expected value of a popped base, so it must hold exact zeros and ones.
Reals identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Runs the numpy reference over the commands; one row of numbers per command.
std::vector<Reals> reference(const std::vector<std::string>& commands) {
    // The script pairs output with input by line position only: line k of its output answers
    // command k, so a command must not contain a line break.
    std::string input;
    for (const std::string& c : commands) input += c + "\n";
    std::string output;
    const std::string path = testing::TempDir() + "graphics3d_matrix_reference.in";
    // PLAYFORM_SOURCE_DIR has to be a string literal macro, because the compiler joins it with the
    // pieces on either side. A non-zero exit status fails the test and prints whatever the script
    // wrote.
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/graphics3d_matrix_reference.py",
                                  input, path, output),
              0)
        << output;
    std::vector<Reals> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        Reals row;
        std::istringstream numbers(line);
        for (double d; numbers >> d;) row.push_back(d);
        rows.push_back(row);
    }
    // A wrong row count is reported without stopping. The resize that follows keeps every want[k]
    // of a caller in bounds: a missing row becomes an empty one, which then fails the size check
    // in expectClose.
    EXPECT_EQ(rows.size(), commands.size()) << output;
    rows.resize(commands.size());
    return rows;
}

// Each number gets a space in front, so the result can be appended straight to a command word:
// "mul" plus {1, 0.5} gives "mul 1 0.5". Nine significant digits are enough to identify any float,
// so values of float precision reach the script unchanged.
std::string joined(const Reals& values) {
    std::ostringstream out;
    out.precision(9);
    for (double v : values) out << ' ' << v;
    return out.str();
}

void expectClose(const Reals& got, const Reals& want, const std::string& what) {
    // The assertion leaves only this helper; the calling test carries on with its next case. It
    // has to come before the loop, which indexes both vectors by the length of got.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        // The tolerance is relative above magnitude 1 and absolute below it: an expected 32000 may
        // be off by 0.32, an expected 0.003 by 0.00001. A NaN from reals() fails the comparison,
        // since no comparison with NaN holds.
        const double tolerance = 1e-5 * std::max(1.0, std::fabs(want[k]));
        EXPECT_NEAR(got[k], want[k], tolerance) << what << " element " << k;
    }
}

// Every test gets its own fake game, but the render state cache, graphics state, device and
// frustum planes are globals that outlive it. start() and stop() put them back to their defaults,
// so that no test sees what an earlier one left.
class Graphics3DBuiltins : public testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override { stop(); }

    // Separate from SetUp so that a test can stop the game and start another in the other mode.
    void start(bool layerMode) {
        startFake3DGame(scope, layerMode);
        // A fatal assertion inside startFake3DGame returns from that function only, so the failure
        // has to be looked up here before going on.
        if (HasFatalFailure()) return;
        frustumPlanes = FrustumPlanes{};
        // The returned log is dropped on purpose: a test that reads the log later should find the
        // device calls it caused itself, not those of the start.
        platform::takeFakeRenderLog();
    }
    void stop() {
        // The game ends first, while the cache and device it uses are still there. The device is
        // then released before its record is overwritten, because the fresh record no longer knows
        // what there was to release.
        scope.end();
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useOpenGlRender();
    }

    // The result belongs to the caller, which must release it. Tests that don't need it write
    // call(...).release(); real() and reals() release it themselves.
    Value call(const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        return callByName(name, row);
    }
    // A one-row array of reals as an argument; the argument holds the only reference.
    static Arg array(const Reals& values) {
        // The value starts as Undefined and becomes an array through the first element write, so
        // an empty list would yield an Undefined argument, not an empty array.
        Value v = Value::make(ValueKind::Undefined);
        for (size_t k = 0; k < values.size(); ++k) {
            Value* slot = Value::arrayElementForWrite(v, int32_t(k));
            if (slot) assignValue(*slot, Value::makeReal(values[k]));
        }
        // The argument has to be built before the local value is released; the other way round the
        // array would lose its last reference before the argument could take one.
        Arg argument(v);
        v.release();
        return argument;
    }
    // Turns wrong kinds into values that fail a comparison: anything but a one-row array gives an
    // empty vector, and an element that is not a real gives NaN. Takes over the result and
    // releases it, after the elements have been copied out.
    static Reals reals(Value result) {
        Reals out;
        if (result.is(ValueKind::Array) && result.arr && result.arr->rowCount == 1) {
            const ArrayRow& row = result.arr->rows[0];
            for (int32_t k = 0; k < row.count; ++k)
                out.push_back(row.elements[k].is(ValueKind::Real) ? row.elements[k].real : std::nan(""));
        }
        result.release();
        return out;
    }
    Reals realsOf(const std::string& name, std::initializer_list<Arg> arguments) { return reals(call(name, arguments)); }
    // A result of another kind becomes NaN, which equals nothing, so EXPECT_EQ on this value
    // checks the kind as well as the number. An int32 1 would fail against an expected 1.
    double real(const std::string& name, std::initializer_list<Arg> arguments = {}) {
        Value r = call(name, arguments);
        const double d = r.is(ValueKind::Real) ? r.real : std::nan("");
        r.release();
        return d;
    }
    // Calls expecting a fatal error (the game ends) whose report holds the text.
    void expectFatal(const std::string& name, std::initializer_list<Arg> arguments, const std::string& text) {
        // The capture has to be in place before the call and stay alive through the checks, which
        // read the abort flag and the report that the call left.
        ErrorCapture capture(true);
        call(name, arguments).release();
        EXPECT_TRUE(gameAborting) << name << " did not end the game";
        EXPECT_NE(ErrorCapture::lastReport().find(text), std::string::npos) << name << ": " << ErrorCapture::lastReport();
    }
    static void expectNoError() {
        EXPECT_FALSE(gameAborting);
        EXPECT_EQ(ErrorCapture::lastReport(), "");
    }
    // Calls expecting a non-fatal error; returns the result.
    double expectNonFatal(const std::string& name, std::initializer_list<Arg> arguments) {
        // Here the call must leave a report but not set the abort flag. The returned number lets
        // the caller check what the built-in answers on bad input, such as -1 or 0.
        ErrorCapture capture(true);
        const double r = real(name, arguments);
        EXPECT_FALSE(gameAborting) << name << " ended the game";
        EXPECT_FALSE(ErrorCapture::lastReport().empty()) << name << " raised nothing";
        return r;
    }

    BuiltGameScope scope;
};

// --- matrices ------------------------------------------------------------------------

TEST_F(Graphics3DBuiltins, MatrixBuildersAndProductsMatchNumpy) {
    // Nine reals: translation, rotation in degrees, scale. The two matrices are kept because the
    // multiply and vertex cases below feed them in again, both to the built-ins and, through
    // joined(), to the reference.
    const Reals a = realsOf("graphics_3d_matrix_make_transform", {R(3), R(-4), R(5), R(30), R(-45), R(60), R(2), R(0.5), R(1.5)});
    const Reals b = realsOf("graphics_3d_matrix_make_look_at", {R(10), R(20), R(-30), R(0), R(0), R(0), R(0), R(1), R(0)});
    // Each case pairs the reference command with the result the built-in already gave; the numbers
    // in the two must be kept the same by hand.
    struct Case {
        std::string command;
        Reals got;
    } cases[] = {
        {"identity", realsOf("graphics_3d_matrix_make_identity", {})},
        {"trs 3 -4 5 30 -45 60 2 0.5 1.5", a},
        {"lookat 10 20 -30 0 0 0 0 1 0", b},
        {"ortho 640 480 1 32000", realsOf("graphics_3d_matrix_make_orthographic", {R(640), R(480), R(1), R(32000)})},
        {"persp 640 480 1 1000", realsOf("graphics_3d_matrix_make_perspective", {R(640), R(480), R(1), R(1000)})},
        {"perspfov 60 1.3333 1 1000",
         realsOf("graphics_3d_matrix_make_perspective_angle", {R(60), R(1.3333), R(1), R(1000)})},
        {"mul" + joined(a) + joined(b), realsOf("graphics_3d_matrix_multiply", {array(a), array(b)})},
        {"vertex" + joined(a) + " 7 -8 9", realsOf("graphics_3d_matrix_transform_vertex", {array(a), R(7), R(-8), R(9)})},
    };
    // All commands go to the script in one batch, so Python starts once, and want[k] belongs to
    // cases[k] because the order is kept.
    std::vector<std::string> commands;
    for (const Case& c : cases) commands.push_back(c.command);
    const std::vector<Reals> want = reference(commands);
    for (size_t k = 0; k < std::size(cases); ++k) expectClose(cases[k].got, want[k], cases[k].command);
    expectNoError();
}

TEST_F(Graphics3DBuiltins, MatrixErrorsAreFatalWithTheirMeaning) {
    // One element short of a 4 by 4 matrix. Set and multiply report the length, while
    // transform_vertex reports the same array with its general kind message, so the expected texts
    // differ.
    Reals fifteen(15, 1.0);
    expectFatal("graphics_3d_matrix_get", {R(3)}, "transform kind");
    expectFatal("graphics_3d_matrix_set", {R(-1), array(identity())}, "transform kind");
    expectFatal("graphics_3d_matrix_set", {R(0), array(fifteen)}, "array of 16");
    // Eight arguments where nine are needed. The next call has all nine but an int32 zero in the
    // fifth place, which shows that integers are not converted to reals here.
    expectFatal("graphics_3d_matrix_make_transform", {R(1), R(2), R(3), R(0), R(0), R(0), R(1), R(1)}, "number of arguments");
    expectFatal("graphics_3d_matrix_make_transform",
                {R(1), R(2), R(3), R(0), Value::makeInt32(0), R(0), R(1), R(1), R(1)}, "not a real");
    expectFatal("graphics_3d_matrix_make_perspective", {R(0), R(480), R(1), R(100)}, "width and a height");
    expectFatal("graphics_3d_matrix_make_perspective_angle", {R(60), R(0), R(1), R(100)}, "field of view");
    // Multiply takes two reals or arrays, so a real in the first place passes or fails on its own
    // kind; the last multiply call has one argument and fails on the count instead.
    expectFatal("graphics_3d_matrix_multiply", {R(1), array(identity())}, "not a real or an array");
    expectFatal("graphics_3d_matrix_multiply", {array(identity()), array(fifteen)}, "array of 16");
    expectFatal("graphics_3d_matrix_multiply", {array(identity())}, "number of arguments");
    expectFatal("graphics_3d_matrix_transform_vertex", {array(fifteen), R(0), R(0), R(0)}, "not a real or an array");
}

// Set hands the matrix to the device as given; get reads it back; the cull
// rectangle is not marked stale by it.
TEST_F(Graphics3DBuiltins, SetAndGetTheDeviceTransforms) {
    const Reals m = realsOf("graphics_3d_matrix_make_transform", {R(1), R(2), R(3), R(10), R(20), R(30), R(1), R(1), R(1)});
    // The valid kinds are 0, 1 and 2; the frustum tests use 0 for the view and 1 for the
    // projection. Kinds -1 and 3 are the fatal neighbours checked above.
    for (int kind = 0; kind < 3; ++kind) {
        // Cleared before each set, so that the check at the end of the round would notice the set
        // raising the flag. The matrices are compared exactly, without a tolerance.
        graphicsState.cullRectangleStale = false;
        EXPECT_EQ(real("graphics_3d_matrix_set", {R(kind), array(m)}), 0);
        EXPECT_EQ(realsOf("graphics_3d_matrix_get", {R(kind)}), m) << kind;
        EXPECT_FALSE(graphicsState.cullRectangleStale) << kind;
    }
}

// --- the frustum -----------------------------------------------------------------------

TEST_F(Graphics3DBuiltins, SpheresAgainstAnOrthographicFrustum) {
    // Depends on start() having put back the default planes: with planes left from an earlier
    // test, a sphere this far out would be culled.
    EXPECT_EQ(real("graphics_3d_sphere_is_visible", {R(1e9), R(-1e9), R(5e8), R(0)}), 1) << "no update yet: all visible";
    // With an identity view the camera sits at the origin looking along positive z, so the
    // coordinates below can be read directly: the volume spans -320 to 320 in x, -240 to 240 in y
    // and 1 to 1000 in z.
    call("graphics_3d_matrix_set", {R(0), array(identity())}).release();
    const Reals ortho = realsOf("graphics_3d_matrix_make_orthographic", {R(640), R(480), R(1), R(1000)});
    call("graphics_3d_matrix_set", {R(1), array(ortho)}).release();
    // The planes are derived from the view and projection together, so the update comes after both
    // have been set.
    call("graphics_3d_frustum_update", {}).release();
    // A sphere is hidden once its centre lies farther outside a plane than its radius. At x =
    // -329.5 the centre is 9.5 units out, less than 10, so it is visible; at y = 251 and z = 1011
    // it is 11 units out and hidden; at z = -8 it is 9 units before the near plane and visible.
    struct Case {
        double x, y, z, radius;
        double visible;
    } cases[] = {
        {0, 0, 500, 1, 1},          // the middle
        {-329.5, 0, 500, 10, 1},    // just left of the edge, within the radius
        {-331, 0, 500, 10, 0},      // 11 units out
        {329.5, 0, 500, 10, 1},     // the right edge
        {0, 251, 500, 10, 0},       // above the top
        {0, 0, 1011, 10, 0},        // beyond the far plane
        {0, 0, -8, 10, 1},          // the near plane within reach
    };
    for (const Case& c : cases)
        EXPECT_EQ(real("graphics_3d_sphere_is_visible", {R(c.x), R(c.y), R(c.z), R(c.radius)}), c.visible)
            << c.x << ' ' << c.y << ' ' << c.z;
}

TEST_F(Graphics3DBuiltins, FrustumPlanesOfRandomTransformsMatchNumpy) {
    // The fixed seed gives the same matrices on each run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> spread(-2, 2);
    std::vector<std::string> commands;
    std::vector<Reals> got;
    for (int round = 0; round < 6; ++round) {
        Reals view(16), projection(16);
        // Rounded to float before use, so that the nine digits joined() prints give the reference
        // the very value the built-in receives.
        for (double& v : view) v = float(spread(random));
        for (double& v : projection) v = float(spread(random));
        call("graphics_3d_matrix_set", {R(0), array(view)}).release();
        call("graphics_3d_matrix_set", {R(1), array(projection)}).release();
        call("graphics_3d_frustum_update", {}).release();
        Reals planes;
        // Each plane adds its four numbers, so one round becomes one flat row in the order of
        // frustumPlanes.planes; the reference has to list the planes in that order too.
        for (const auto& p : frustumPlanes.planes) planes.insert(planes.end(), p, p + 4);
        got.push_back(planes);
        commands.push_back("planes" + joined(view) + joined(projection));
    }
    const std::vector<Reals> want = reference(commands);
    for (size_t k = 0; k < got.size(); ++k) expectClose(got[k], want[k], commands[k]);
}

// A zero projection leaves planes without a normal: they stay finite.
TEST_F(Graphics3DBuiltins, DegeneratePlanesStayFinite) {
    // Every plane normal comes out with length zero, and dividing by that length would give
    // infinities or NaN. The last check shows that such planes do not hide a sphere at the origin.
    call("graphics_3d_matrix_set", {R(1), array(Reals(16, 0.0))}).release();
    call("graphics_3d_frustum_update", {}).release();
    for (const auto& p : frustumPlanes.planes)
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(p[k]));
    EXPECT_EQ(real("graphics_3d_sphere_is_visible", {R(0), R(0), R(0), R(1)}), 1);
}

// --- the matrix stack --------------------------------------------------------------------

TEST_F(Graphics3DBuiltins, MatrixStackHoldsFiftyPushesAboveTheBase) {
    // Clearing leaves just the base matrix, at index 0. matrixStack.top is the index of the
    // topmost entry, so "empty" means top is 0, not that there is no matrix.
    call("graphics_3d_matrix_stack_clear", {}).release();
    EXPECT_EQ(real("graphics_3d_matrix_stack_is_empty"), 1);
    for (int k = 0; k < 50; ++k) call("graphics_3d_matrix_stack_push", {}).release();
    expectNoError();
    EXPECT_EQ(matrixStack.top, 50);
    // The 51st push ends the game and must leave top at 50 instead of stepping past the last
    // entry.
    expectFatal("graphics_3d_matrix_stack_push", {}, "full");
    EXPECT_EQ(matrixStack.top, 50);

    call("graphics_3d_matrix_stack_clear", {}).release();
    // Fills the base itself with a recognisable matrix. Popping with only the base left cannot
    // lower top, so it puts the identity there instead: the sixteen twos are gone and top is still
    // 0.
    call("graphics_3d_matrix_stack_set", {array(Reals(16, 2.0))}).release();
    call("graphics_3d_matrix_stack_pop", {}).release();
    EXPECT_EQ(matrixStack.top, 0);
    EXPECT_EQ(realsOf("graphics_3d_matrix_stack_top", {}), identity());
    EXPECT_EQ(real("graphics_3d_matrix_stack_is_empty"), 1);
}

TEST_F(Graphics3DBuiltins, PushComposesAfterWhatIsOnTheStack) {
    call("graphics_3d_matrix_stack_clear", {}).release();
    // One pure translation and one pure rotation. Their product depends on the order, so
    // multiplying the wrong way round would not match the reference.
    const Reals t = realsOf("graphics_3d_matrix_make_transform", {R(5), R(6), R(7), R(0), R(0), R(0), R(1), R(1), R(1)});
    const Reals r = realsOf("graphics_3d_matrix_make_transform", {R(0), R(0), R(0), R(0), R(0), R(40), R(1), R(1), R(1)});
    // The base is the identity after the clear, so this first push leaves t itself on top; the
    // second gives t times r, the old top on the left.
    call("graphics_3d_matrix_stack_push", {array(t)}).release();
    call("graphics_3d_matrix_stack_push", {array(r)}).release();
    EXPECT_EQ(real("graphics_3d_matrix_stack_is_empty"), 0);
    const Reals top = realsOf("graphics_3d_matrix_stack_top", {});
    expectClose(top, reference({"mul" + joined(t) + joined(r)})[0], "T x R");

    // Two kinds of bad argument, handled differently: a value that is not an array raises a
    // non-fatal error and returns 0, while an array of the wrong length ends the game. Neither may
    // push anything, so top stays at 2.
    EXPECT_EQ(expectNonFatal("graphics_3d_matrix_stack_push", {R(1)}), 0);
    EXPECT_EQ(matrixStack.top, 2);
    expectFatal("graphics_3d_matrix_stack_push", {array(Reals(15, 1.0))}, "array of 16");
    EXPECT_EQ(matrixStack.top, 2);
    expectClose(realsOf("graphics_3d_matrix_stack_top", {}), top, "unchanged");
    expectNonFatal("graphics_3d_matrix_stack_set", {R(4)});
    expectFatal("graphics_3d_matrix_stack_set", {array(Reals(17, 1.0))}, "array of 16");
    expectClose(realsOf("graphics_3d_matrix_stack_top", {}), top, "unchanged by bad sets");
}

// --- GPU states --------------------------------------------------------------------------

uint32_t requested(int32_t state) { return renderStateCache.getRenderState(state); }

TEST_F(Graphics3DBuiltins, BlendingPresetsAndSeparateFactors) {
    // An unknown preset returns -1 and leaves the factors alone, so the next two lines see the
    // starting state: 5 and 6 for both pairs, which reads back as preset 0.
    EXPECT_EQ(real("graphics_3d_state_set_blending", {R(7)}), -1);
    EXPECT_EQ(realsOf("graphics_3d_state_get_blending_full_separate", {}), (Reals{5, 6, 5, 6}));
    EXPECT_EQ(real("graphics_3d_state_get_blending"), 0);
    // Each row is a preset, its source factor and its destination factor. The getter has to find
    // the preset again from the factors.
    for (auto [preset, source, destination] : {std::tuple{1, 5, 2}, {2, 5, 4}, {3, 1, 4}}) {
        call("graphics_3d_state_set_blending", {R(preset)}).release();
        EXPECT_EQ(realsOf("graphics_3d_state_get_blending_full", {}), (Reals{double(source), double(destination)}));
        EXPECT_EQ(real("graphics_3d_state_get_blending"), preset);
    }
    // The colour pair alone is that of preset 0, but the alpha pair differs, so no preset
    // describes the state and the getter answers -1.
    call("graphics_3d_state_set_blending_full_separate", {R(5), R(6), R(2), R(2)}).release();
    EXPECT_EQ(real("graphics_3d_state_get_blending"), -1);
    EXPECT_EQ(realsOf("graphics_3d_state_get_blending_full_separate", {}), (Reals{5, 6, 2, 2}));
    EXPECT_EQ(requested(kRenderStateSeparateAlphaBlend), 1u);
    EXPECT_EQ(real("graphics_3d_state_get_blend_src_alpha"), 2);
    // The third element is ignored. Setting one pair also replaces the alpha pair and switches
    // separate alpha off, so the 2, 2 from before is gone.
    call("graphics_3d_state_set_blending_full", {array({3, 4, 9})}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_blending_full_separate", {}), (Reals{3, 4, 3, 4}));
    EXPECT_EQ(requested(kRenderStateSeparateAlphaBlend), 0u);
    call("graphics_3d_state_set_blending_full_separate", {array({7, 8, 9, 10})}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_blending_full_separate", {}), (Reals{7, 8, 9, 10}));
    expectNoError();
}

// The separate pair reaches the device only when separate alpha is on.
TEST_F(Graphics3DBuiltins, SeparateAlphaFactorsReachTheDevice) {
    call("graphics_3d_state_set_blending_full_separate", {R(5), R(6), R(2), R(1)}).release();
    // Setting only records the request; apply() is what sends it to the device, and so what puts
    // the lines into the log. The lines are joined because their order is not checked.
    renderStateCache.apply();
    std::string log;
    for (const std::string& line : platform::takeFakeRenderLog()) log += line + "\n";
    for (const char* line : {"setRenderState 206 1", "setRenderState 207 2", "setRenderState 208 1"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
}

TEST_F(Graphics3DBuiltins, FogKeepsItsSettingsWhenSwitchedOff) {
    // The colour's red and blue bytes change places and the alpha byte becomes FF: 0x123456 is
    // stored as 0xFF563412, and the getter returns that stored form.
    call("graphics_3d_state_set_fog", {R(1), R(0x123456), R(10.5), R(200)}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_fog", {}), (Reals{1, double(0xFF563412u), 10.5, 200}));
    // With the first argument 0 only the enable state changes. The other three values are ignored,
    // so the earlier colour and distances remain.
    call("graphics_3d_state_set_fog", {R(0), R(0xFFFFFF), R(1), R(2)}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_fog", {}), (Reals{0, double(0xFF563412u), 10.5, 200}));
    // Engine red 0x0000FF is device red 0xFFFF0000.
    call("graphics_3d_state_set_fog", {array({1, 0xFF, 3, 4})}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_fog", {}), (Reals{1, double(0xFFFF0000u), 3, 4}));
    // Three elements are too few. The leading 0 would have switched fog off, so fog still being on
    // shows that nothing was applied before the length was checked.
    EXPECT_EQ(expectNonFatal("graphics_3d_state_set_fog", {array({0, 0, 0})}), -1);
    EXPECT_EQ(requested(kRenderStateFog), 1u);
}

TEST_F(Graphics3DBuiltins, ChannelWriteMaskBothWays) {
    // Any non-zero channel value counts as on, so the 5 reads back as 1.
    call("graphics_3d_state_set_channel_write_mask", {R(1), R(0), R(5), R(0)}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_channel_write_mask", {}), (Reals{1, 0, 1, 0}));
    call("graphics_3d_state_set_channel_write_mask", {array({0, 1, 0, 1})}).release();
    EXPECT_EQ(realsOf("graphics_3d_state_get_channel_write_mask", {}), (Reals{0, 1, 0, 1}));
    // Sets a mix of ones and zeros first, so that the rejected all-zero array would show if even
    // part of it were applied.
    call("graphics_3d_state_set_channel_write_mask", {array({1, 0, 1, 0})}).release();
    EXPECT_EQ(expectNonFatal("graphics_3d_state_set_channel_write_mask", {array({0, 0, 0})}), -1);
    EXPECT_EQ(realsOf("graphics_3d_state_get_channel_write_mask", {}), (Reals{1, 0, 1, 0}));
}

TEST_F(Graphics3DBuiltins, WrongArgumentCountsAndStagesOutOfRange) {
    // The argument lists live as long as the cases array because they are braced directly into it.
    // Copying a Case elsewhere, say into a vector, copies only the view of the list and not its
    // arguments.
    struct Case {
        const char* name;
        std::initializer_list<Arg> arguments;
        double result;
    };
    // The answer on a wrong count depends on the built-in: the setters and from_map give -1, the
    // plain getters 0, and get_blending -1, the same value it gives when no preset fits.
    const Case cases[] = {
        {"graphics_3d_state_set_blend_enable", {R(1), R(2)}, -1},
        {"graphics_3d_state_set_blending_full", {R(1), R(2), R(3)}, -1},
        {"graphics_3d_state_set_blending_full", {array({1})}, -1},
        {"graphics_3d_state_set_blending_full_separate", {R(1), R(2)}, -1},
        {"graphics_3d_state_set_fog", {R(1), R(2)}, -1},
        {"graphics_3d_state_get_blend_enable", {R(1)}, 0},
        {"graphics_3d_state_get_cull_mode", {R(1)}, 0},
        {"graphics_3d_state_get_blending", {R(1)}, -1},
        {"graphics_3d_state_get_texture_wrap_stage", {}, 0},
        {"graphics_3d_state_from_map", {}, -1},
        {"graphics_3d_state_from_map", {R(9999)}, -1},
    };
    // Taken before the bad calls, since the first case would write this very state if it used its
    // first argument.
    const uint32_t before = requested(kRenderStateAlphaBlending);
    for (const Case& c : cases) EXPECT_EQ(expectNonFatal(c.name, c.arguments), c.result) << c.name;
    EXPECT_EQ(requested(kRenderStateAlphaBlending), before);
    EXPECT_EQ(requested(kRenderStateSourceBlend), 5u);

    // The calls without a stage first give all eight stages the same value, smoothing on and
    // wrapping off. Stages 9 and -1 are then ignored without an error, so only stage 3 and stage 7
    // differ in the loop below.
    call("graphics_3d_state_set_texture_smoothing", {R(1)}).release();
    call("graphics_3d_state_set_texture_wrap", {R(0)}).release();
    call("graphics_3d_state_set_texture_smoothing_stage", {R(9), R(0)}).release();
    call("graphics_3d_state_set_texture_wrap_stage", {R(-1), R(1)}).release();
    call("graphics_3d_state_set_texture_smoothing_stage", {R(3), R(0)}).release();
    call("graphics_3d_state_set_texture_wrap_stage", {R(7), R(1)}).release();
    expectNoError();
    for (int stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(real("graphics_3d_state_get_texture_smoothing_stage", {R(stage)}), stage == 3 ? 0 : 1) << stage;
        EXPECT_EQ(real("graphics_3d_state_get_texture_wrap_stage", {R(stage)}), stage == 7 ? 1 : 0) << stage;
    }
    // Reading a stage out of range gives 0. The getters without a stage still give the common
    // values, though stages 3 and 7 now differ.
    EXPECT_EQ(real("graphics_3d_state_get_texture_smoothing_stage", {R(9)}), 0);
    EXPECT_EQ(real("graphics_3d_state_get_texture_smoothing"), 1);
    EXPECT_EQ(real("graphics_3d_state_get_texture_wrap"), 0);
}

TEST_F(Graphics3DBuiltins, IntegerStatesReadBackUnsigned) {
    // The value is stored in 32 unsigned bits, so -2 wraps to 4294967296 - 2 = 4294967294.
    call("graphics_3d_state_set_alpha_test_threshold", {R(-2)}).release();
    EXPECT_EQ(real("graphics_3d_state_get_alpha_test_threshold"), 4294967294.0);
    call("graphics_3d_state_set_depth_func", {R(3)}).release();
    EXPECT_EQ(real("graphics_3d_state_get_depth_func"), 3);
    // 0.7 counts as true; cutting it down to an integer first would give 0 and switch depth writes
    // off.
    call("graphics_3d_state_set_depth_write_enable", {R(0.7)}).release();
    EXPECT_EQ(requested(kRenderStateDepthWrite), 1u);
    EXPECT_EQ(real("graphics_3d_state_get_depth_write_enable"), 1);
}

// --- state maps ----------------------------------------------------------------------------

TEST_F(Graphics3DBuiltins, StateMapRestoresEveryListedState) {
    // The values are chosen to be hard to carry through a map: fractional fog distances, a
    // threshold that wraps to a large unsigned number, and single stages that differ from the
    // rest.
    call("graphics_3d_state_set_fog", {R(1), R(0x102030), R(12.25), R(900.5)}).release();
    call("graphics_3d_state_set_blending_full_separate", {R(2), R(3), R(4), R(9)}).release();
    call("graphics_3d_state_set_alpha_test_threshold", {R(-5)}).release();
    call("graphics_3d_state_set_channel_write_mask", {R(1), R(0), R(1), R(0)}).release();
    call("graphics_3d_state_set_texture_smoothing_stage", {R(2), R(0)}).release();
    call("graphics_3d_state_set_texture_wrap_stage", {R(5), R(1)}).release();
    call("graphics_3d_state_set_cull_mode", {R(2)}).release();
    // A full copy taken before the map is made, used as the expected state after the restore.
    const RenderStateCache saved = renderStateCache;
    const int32_t id = int32_t(real("graphics_3d_state_to_map"));
    ASSERT_NE(getMap(id), nullptr);
    // 18 render states, the ones in the list below, plus 8 stages times 4 sampler kinds, which is
    // 32, make 50. A state added to the map changes this number and belongs in the list too.
    EXPECT_EQ(getMap(id)->size(), 50);

    // Scramble every state the map lists, then restore.
    for (int32_t state = 1; state < kEngineRenderStateCount; ++state) renderStateCache.setRenderState(state, 77);
    for (int32_t stage = 0; stage < 8; ++stage)
        for (int32_t kind = 0; kind < 4; ++kind) renderStateCache.setSamplerState(stage, kind, 77);
    // The answer is -1 on success as well as on failure, so the result alone does not tell whether
    // the map was applied; the comparisons do.
    EXPECT_EQ(real("graphics_3d_state_from_map", {R(id)}), -1);
    const int32_t listed[] = {kRenderStateAlphaBlending, kRenderStateDepthTest, kRenderStateDepthFunction,
                              kRenderStateDepthWrite, kRenderStateFog, kRenderStateFogColour, kRenderStateFogStart,
                              kRenderStateFogEnd, kRenderStateCulling, kRenderStateSourceBlend,
                              kRenderStateDestinationBlend, kRenderStateAlphaSourceBlend,
                              kRenderStateAlphaDestinationBlend, kRenderStateSeparateAlphaBlend,
                              kRenderStateColourWriteMask, kRenderStateAlphaTest, kRenderStateAlphaReference,
                              kRenderStateAlphaFunction};
    for (int32_t state : listed) EXPECT_EQ(requested(state), saved.getRenderState(state)) << state;
    for (int32_t stage = 0; stage < 8; ++stage)
        for (int32_t kind = 0; kind < 4; ++kind)
            EXPECT_EQ(renderStateCache.getSamplerState(stage, kind), saved.getSamplerState(stage, kind))
                << stage << ' ' << kind;
    expectNoError();
}

TEST_F(Graphics3DBuiltins, StateMapIgnoresKeysOutsideTheTable) {
    // Four near misses: a stage beyond 7, a sampler name with no stage digit, a valid key with a
    // trailing letter, and a name that only resembles a state key. The leading 4 counts the key,
    // number and string triples.
    const int32_t id = createMapFromPairs(4, "mag_filter_9", 1.0, nullptr, "address_u_", 1.0, nullptr,
                                          "mag_filter_2x", 1.0, nullptr, "depth_testing", 0.0, nullptr);
    ValueMap* map = getMap(id);
    ASSERT_NE(map, nullptr);
    // A key that is a number rather than a string, which the lookup must pass over without an
    // error.
    map->add(Value::makeReal(5), Value::makeReal(1));
    const RenderStateCache before = renderStateCache;
    call("graphics_3d_state_from_map", {R(id)}).release();
    // Compares every sampler and render state rather than the ones named, so a key that lands in
    // the wrong slot is noticed too.
    for (int32_t n = 0; n < kSamplerStateCount; ++n) EXPECT_EQ(renderStateCache.requestedSampler[n], before.requestedSampler[n]);
    for (int32_t s = 0; s < kEngineRenderStateCount; ++s) EXPECT_EQ(renderStateCache.requested[s], before.requested[s]);
    expectNoError();
}

// --- registration --------------------------------------------------------------------------

std::vector<std::string> familyNames(int32_t* first) {
    std::vector<std::string> names;
    *first = -1;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) {
        const std::string name = builtinRegistry.entries[k].name;
        if (name.rfind("graphics_3d_", 0) != 0) continue;
        if (*first < 0) *first = k;
        // The next match must sit right behind those already found: with the first at 200 and
        // three names collected, it has to be at 203. Indexing by first plus an offset relies on
        // this.
        EXPECT_EQ(k, *first + int32_t(names.size())) << name << " is not consecutive";
        names.push_back(name);
    }
    return names;
}

TEST_F(Graphics3DBuiltins, RegistrationInLayerModeAndOutOfIt) {
    int32_t first = -1;
    const std::vector<std::string> layer = familyNames(&first);
    // Has to be an assertion that stops the test, because the lines below index the list by fixed
    // positions.
    ASSERT_EQ(layer.size(), 14u + 56u);
    EXPECT_EQ(layer.front(), "graphics_3d_matrix_get");
    EXPECT_EQ(layer[14], "graphics_3d_matrix_stack_push");
    EXPECT_EQ(layer[20], "graphics_3d_state_set_blend_enable");
    EXPECT_EQ(layer[61], "graphics_3d_state_from_map");
    EXPECT_EQ(layer.back(), "graphics_3d_layer_get_lighting");
    EXPECT_EQ(builtinRegistry.entries[first + 12].flag, 0);  // texture_release_all
    EXPECT_EQ(builtinRegistry.entries[first + 24].argumentCount, 4);  // set_fog
    EXPECT_EQ(matrixStack.top, 0);

    // Ends the layer game that SetUp began and starts one without layer mode in the same test;
    // TearDown then stops this second one. The registry is filled anew, so first is looked up
    // again.
    stop();
    start(false);
    const std::vector<std::string> older = familyNames(&first);
    // Outside layer mode 87 other names come first, at 0 to 86, so the matrix names begin at 87
    // instead of 0.
    ASSERT_EQ(older.size(), 87u + 14u);
    EXPECT_EQ(older.front(), "graphics_3d_enter");
    EXPECT_EQ(older[86], "graphics_3d_enable_alpha_blend");
    EXPECT_EQ(older[87], "graphics_3d_matrix_get");
    EXPECT_EQ(older.back(), "graphics_3d_flush");
    // Two neighbouring rows with different names must point to the same function. The index uses
    // the first found in this second listing, not the one from layer mode.
    EXPECT_EQ(builtinRegistry.entries[first + 14].function, builtinRegistry.entries[first + 13].function)
        << "alias rows share their function";
}

}  // namespace

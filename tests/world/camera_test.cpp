// Cameras: both matrix forms and their inverses against GLM, the 2D view a
// camera records when applied, the 2D test, the manager's ids and lookups,
// the per-frame update, and the camera built-ins run from assembled bytecode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "data/game_data.h"
#include "data/object_type.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "graphics/draw3d/transforms.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/builtins/camera_builtins.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// The references must use the same depth setup as the camera's builders: the orthographic eye sits
// 16000 in front of the plane z = 0, halfway through a far distance of 32000.
constexpr float kFar = 32000.0f;
constexpr float kEye = -16000.0f;
constexpr float kPi = 3.14159265358979323846f;

// GLM keeps column-major matrices for column vectors; the transpose of ours
// (row-major, row vectors) has the very same memory layout.
void expectMatrixNear(const float* ours, const glm::mat4& reference, float tolerance, const std::string& what) {
    const float* r = glm::value_ptr(reference);
    for (int32_t i = 0; i < 16; ++i) {
        // The tolerance is absolute up to 1 and relative above it. The orthographic view holds a
        // 16000 translation in z, where 1e-5 allows 0.16, about what float arithmetic can keep.
        const float scale = std::max(1.0f, std::fabs(r[i]));
        EXPECT_NEAR(ours[i], r[i], tolerance * scale) << what << " element " << i;
    }
}

// The position is the top left corner and the angle is in degrees.
struct Rectangle {
    float x, y, width, height, angle;
};

// Only the fields are written. The matrices stay as they were until the caller builds, rebuilds or
// updates the camera.
void setRectangle(Camera& camera, const Rectangle& r) {
    camera.viewX = r.x;
    camera.viewY = r.y;
    camera.viewWidth = r.width;
    camera.viewHeight = r.height;
    camera.angle = r.angle;
}

// The view angle turns the up vector the opposite way: 0 gives (0, 1, 0) and 90 gives (-1, 0, 0).
glm::vec3 upOf(float angle) {
    const float theta = -angle * kPi / 180.0f;
    return glm::vec3(std::sin(theta), std::cos(theta), 0.0f);
}

// The manager and the device hooks are shared by the whole process, so they are set up and emptied
// around each test. Clearing the manager also restarts its ids at 0, which the tests count on.
class CameraMath : public testing::Test {
protected:
    void SetUp() override {
        installCameraDeviceHooks();
        cameraManager.clear();
    }
    void TearDown() override {
        cameraManager.clear();
        cameraDeviceHooks = CameraDeviceHooks{};
    }
};

// The set mixes no turn, a right angle, a negative angle and one just short of a full turn with
// square, wide and very narrow views, so swapped axes or signs show up.
const Rectangle kRectangles[] = {
    {0, 0, 640, 480, 0},       {100, 50, 320, 240, 30},     {-40, 12.5f, 1024, 768, 90},
    {7, 9, 200, 600, 200.25f}, {300, 400, 64, 64, -45},     {0, 0, 1, 1000, 359},
};

TEST_F(CameraMath, BothFormsMatchGlmAndTheirInversesGlmInverse) {
    for (const Rectangle& r : kRectangles) {
        SCOPED_TRACE(testing::Message() << r.x << ' ' << r.y << ' ' << r.width << 'x' << r.height << " @" << r.angle);
        // The builders take the centre of the view, not its corner: 100, 50 with size 320 by 240
        // gives 260, 170.
        const float cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        Camera ortho;
        setRectangle(ortho, r);
        ortho.buildOrthographic(cx, cy);
        // The eye and the target share x and y, so the view looks straight down the z axis and the
        // angle enters through the up vector alone.
        const glm::mat4 view = glm::lookAtLH(glm::vec3(cx, cy, kEye), glm::vec3(cx, cy, 0), upOf(r.angle));
        const glm::mat4 projection =
            glm::orthoLH_ZO(-r.width / 2, r.width / 2, -r.height / 2, r.height / 2, 1.0f, kFar);
        expectMatrixNear(ortho.view, view, 1e-5f, "orthographic view");
        expectMatrixNear(ortho.projection, projection, 1e-5f, "orthographic projection");
        // GLM multiplies column vectors, so its projection * view has the memory layout of view
        // times projection with row vectors.
        expectMatrixNear(ortho.viewProjection, projection * view, 1e-5f, "orthographic product");
        // Inverses get a looser tolerance because inverting amplifies the rounding of both sides.
        expectMatrixNear(ortho.inverseView, glm::inverse(view), 1e-4f, "inverse view");
        expectMatrixNear(ortho.inverseProjection, glm::inverse(projection), 1e-4f, "inverse projection");
        expectMatrixNear(ortho.inverseViewProjection, glm::inverse(projection * view), 1e-4f, "inverse product");
        EXPECT_TRUE(ortho.isOrthographic());
        EXPECT_EQ(ortho.is2D, 1);

        Camera perspective;
        setRectangle(perspective, r);
        perspective.buildPerspective(cx, cy);
        // The perspective eye stands one view width in front of the plane, so its distance changes
        // with the view, unlike the fixed orthographic eye.
        const glm::mat4 eyeView = glm::lookAtLH(glm::vec3(cx, cy, -r.width), glm::vec3(cx, cy, 0), upOf(r.angle));
        // The aspect is negative: minus height over width.
        const glm::mat4 lens = glm::perspectiveLH_ZO(1.0f, -r.height / r.width, 1.0f, kFar);
        expectMatrixNear(perspective.view, eyeView, 1e-5f, "perspective view");
        expectMatrixNear(perspective.projection, lens, 1e-5f, "perspective projection");
        // The product mixes a near plane of 1 with a far plane of 32000 and is the worst
        // conditioned of the inverses, hence 1e-3.
        expectMatrixNear(perspective.inverseViewProjection, glm::inverse(lens * eyeView), 1e-3f, "inverse product");
        EXPECT_FALSE(perspective.isOrthographic());
        EXPECT_EQ(perspective.is2D, 0);
    }
}

TEST_F(CameraMath, ASingularMatrixIsKeptAsCopiedInItsInverse) {
    Camera camera;
    float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 5, 6, 7, 1};  // row 1 = 2 x row 0
    // Row 1 is twice row 0, so the determinant is 0 and no inverse exists. The camera then keeps
    // the matrix itself in the inverse field instead of dividing by zero.
    camera.setView(singular);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(camera.inverseView[i], singular[i]) << i;
    // The product with the identity projection is singular too.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(camera.inverseViewProjection[i], singular[i]) << i;
}

// View and projection start as identity, but their products stay 0 until a matrix is set or built.
// Code that reads the product of an untouched camera gets zeros, not an identity.
TEST_F(CameraMath, ANewCameraHasIdentityMatricesAndZeroProducts) {
    Camera* camera = cameraManager.createCamera();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(camera->view[i], identity[i]);
        EXPECT_EQ(camera->projection[i], identity[i]);
        EXPECT_EQ(camera->viewProjection[i], 0.0f);
        EXPECT_EQ(camera->inverseViewProjection[i], 0.0f);
    }
    EXPECT_EQ(camera->target, -1);
    EXPECT_EQ(camera->updateScript, -1);
    EXPECT_EQ(camera->is2D, 1);
}

TEST_F(CameraMath, ApplyingRecordsTheRectangleAndAngleItWasBuiltFrom) {
    // The fixed seed gives the same 200 views on each run of one library, so a failure can be
    // repeated.
    std::mt19937 random(55);
    // Sizes start at 8, well away from 0, because the size has to be recovered from the matrices.
    std::uniform_real_distribution<float> position(-2000, 2000), size(8, 4000), turn(0, 360);
    for (int32_t k = 0; k < 200; ++k) {
        const Rectangle r{position(random), position(random), size(random), size(random), turn(random)};
        SCOPED_TRACE(testing::Message() << r.x << ' ' << r.y << ' ' << r.width << 'x' << r.height << " @" << r.angle);
        Camera camera;
        setRectangle(camera, r);
        camera.rebuild();
        // The record is wiped first, so the values checked below can only come from this apply().
        currentView2D = View2D{};
        camera.apply();
        // The error grows with the view: a size of 4000 is allowed 4.01, a size of 8 about 0.02.
        // Far positions get a share of their own distance on top.
        const float tolerance = 1e-3f * std::max(r.width, r.height) + 1e-2f;
        EXPECT_NEAR(currentView2D.width, r.width, tolerance);
        EXPECT_NEAR(currentView2D.height, r.height, tolerance);
        EXPECT_NEAR(currentView2D.x, r.x, tolerance + 1e-4f * std::fabs(r.x));
        EXPECT_NEAR(currentView2D.y, r.y, tolerance + 1e-4f * std::fabs(r.y));
        // The difference is wrapped to -180 to 180, so 0.01 against 359.99 counts as 0.02: 0.01 -
        // 359.99 + 540 is 180.02, and taking 180 away leaves 0.02.
        float difference = std::fmod(currentView2D.angle - r.angle + 540.0f, 360.0f) - 180.0f;
        EXPECT_NEAR(difference, 0.0f, 0.05f);
    }

    // A new camera records no size and angle 0; a perspective one records nothing.
    Camera fresh;
    // The numbers 1 to 5 are markers: zeros afterwards mean that apply() wrote the record,
    // unchanged markers that it did not.
    currentView2D = View2D{1, 2, 3, 4, 5};
    fresh.apply();
    EXPECT_EQ(currentView2D.width, 0.0f);
    EXPECT_EQ(currentView2D.height, 0.0f);
    EXPECT_EQ(currentView2D.angle, 0.0f);
    Camera perspective;
    setRectangle(perspective, Rectangle{0, 0, 320, 240, 0});
    // This build makes the camera non-2D, so apply() has no flat rectangle to record and the
    // previous one stays in force.
    perspective.buildPerspective(160, 120);
    currentView2D = View2D{1, 2, 3, 4, 5};
    perspective.apply();
    EXPECT_EQ(currentView2D.x, 1.0f);
    EXPECT_EQ(currentView2D.width, 3.0f);
}

TEST_F(CameraMath, Is2DFailsOnEachPerspectiveOrTiltTerm) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Term {
        bool projection;
        int32_t row, column;
    };
    // These are the only terms that decide: six off the diagonal of the projection's upper 3 by 3
    // block, its (2, 3) term, and the two view terms that feed x and y into depth.
    const Term terms[] = {{true, 0, 1}, {true, 0, 2}, {true, 1, 0}, {true, 1, 2}, {true, 2, 0},
                          {true, 2, 1}, {true, 2, 3}, {false, 0, 2}, {false, 1, 2}};
    for (const Term& t : terms) {
        // NaN must count as not zero. A test written as a greater-than comparison would let it
        // through, since comparisons with NaN are false.
        for (float value : {0.25f, std::numeric_limits<float>::quiet_NaN()}) {
            SCOPED_TRACE(testing::Message() << (t.projection ? "projection " : "view ") << t.row << ',' << t.column
                                            << " = " << value);
            Camera camera;
            float m[16];
            std::copy(identity, identity + 16, m);
            // The matrices are row-major, so row 2, column 3 is element 11.
            m[4 * t.row + t.column] = value;
            if (t.projection) {
                camera.setProjection(m);
            } else {
                camera.setView(m);
            }
            EXPECT_EQ(camera.is2D, 0);
            // Putting both identities back must give 2D again, which shows that the flag is worked
            // out anew on each set and does not stick.
            std::copy(identity, identity + 16, m);
            camera.setProjection(m);
            camera.setView(m);
            EXPECT_EQ(camera.is2D, 1);
        }
    }
    // Terms outside the list (translation, scale, view (2, 0)) keep the camera 2D.
    Camera camera;
    // Elements 0 and 5 scale, element 8 is view (2, 0), and 12 to 14 translate.
    float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0.5f, 0, 1, 0, 10, 20, 30, 1};
    camera.setView(m);
    EXPECT_EQ(camera.is2D, 1);
}

TEST_F(CameraMath, ManagerIdsLookupsAndTheActiveCamera) {
    for (int32_t id : {0, 1, 2}) EXPECT_EQ(cameraManager.createCamera()->id, id);
    // Camera 1 is made active first, so destroying it also has to clear the active camera and not
    // leave a dangling one.
    cameraManager.setActive(1);
    cameraManager.destroyCamera(1);
    EXPECT_EQ(cameraManager.activeCamera(), nullptr);  // the active camera was destroyed
    // The freed id 1 is not handed out again, so an old id held by a script cannot reach a newer
    // camera.
    EXPECT_EQ(cameraManager.createCamera()->id, 3);
    // Found by the scan, then by the cached index.
    for (int32_t id : {0, 2, 3}) {
        // Index 0 holds camera 0, so for ids 2 and 3 the cached guess is wrong and the first call
        // has to scan. The second call then starts from the index just found.
        cameraManager.lastIndex = 0;
        ASSERT_NE(cameraManager.findCamera(id), nullptr) << id;
        EXPECT_EQ(cameraManager.findCamera(id)->id, id);
    }
    EXPECT_EQ(cameraManager.findCamera(1), nullptr);
    // Destroying camera 1 closed the gap, so the list holds 0, 2, 3 and id 2 sits at index 1. Ids
    // and indexes must not be mixed up.
    EXPECT_EQ(cameraManager.indexOf(2), 1);
    cameraManager.destroyCamera(7);  // unknown: nothing
    EXPECT_EQ(cameraManager.cameras.size(), 3u);

    cameraManager.setActive(2);
    EXPECT_EQ(cameraManager.activeCamera()->id, 2);
    // An unknown id changes nothing, while -1 below is the way to have no active camera.
    cameraManager.setActive(9);  // unknown keeps the active camera
    EXPECT_EQ(cameraManager.activeCamera()->id, 2);
    cameraManager.setActive(-1);
    EXPECT_EQ(cameraManager.activeCamera(), nullptr);

    Camera* source = cameraManager.findCamera(2);
    setRectangle(*source, Rectangle{10, 20, 300, 200, 15});
    source->target = 4;
    source->rebuild();
    // The pending-change mark is raised on the source so that the 0 found in the copy shows it is
    // not carried over.
    source->markParametersChanged();
    Camera* copy = cameraManager.duplicateCamera(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, 4);
    EXPECT_EQ(copy->viewWidth, 300.0f);
    EXPECT_EQ(copy->target, 4);
    EXPECT_EQ(copy->parametersChanged, 0);
    // The source is read again after a camera was added, so camera objects must keep their address
    // while the list grows.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(copy->viewProjection[i], source->viewProjection[i]);
    // Camera 1 was destroyed above; duplicating an unknown id gives null and makes nothing.
    EXPECT_EQ(cameraManager.duplicateCamera(1), nullptr);

    cameraManager.clear();
    EXPECT_EQ(cameraManager.createCamera()->id, 0);
}

// ---------------------------------------------------------------- the update and the built-ins

int32_t gMarks = 0;
void builtinMark(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    ++gMarks;
    *result = Value::makeReal(0);
}
void registerCameraTestBuiltins() {
    // The runner's own built-ins go first so that the camera family keeps the numbers that the
    // tests look up directly.
    registerRunnerBuiltins();
    registerBuiltin("test_mark", builtinMark, 1, 0);
}

// The calling convention wants the last argument pushed first, so the list is walked backwards:
// {a, b} becomes b, then a. Only the first line of each push is indented here; a push of several
// lines brings its own indentation.
std::string argumentLines(const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += "    " + *it + "\n";
    return text;
}

// A script that calls one built-in with the given pushes (argument 0 first) and returns its result.
std::string callingScript(const std::string& name, const std::string& builtin, const std::vector<std::string>& pushes) {
    // The code entry and the script share one name, which run() looks up. The result of the call
    // stays on the stack for ret.v to return.
    return "code " + name + "\n" + argumentLines(pushes) + "    call.i " + builtin + "(" +
           std::to_string(pushes.size()) + ")\n    ret.v\nend\nscript " + name + " " + name + "\n";
}

// std::to_string writes six decimals, so 123.75 arrives exactly but anything finer than a
// millionth is lost. The conversion makes it a variable, as the calls expect.
std::string real(double d) { return "push.d " + std::to_string(d) + "\n    conv.d.v"; }

std::vector<std::string> reals(std::initializer_list<double> values) {
    std::vector<std::string> out;
    for (double v : values) out.push_back(real(v));
    return out;
}

// The pushes hold 1 to count, and the array call leaves one value on the stack. The whole text can
// therefore stand as a single push in an argument list.
std::string matrixOf(int32_t count) {
    std::vector<std::string> values;
    for (int32_t i = 0; i < count; ++i) values.push_back(real(i + 1));
    return argumentLines(values) + "    call.i compiler_helper_array_value(" + std::to_string(count) + ")";
}

// All scripts live in one game, and their camera ids are written into the bytecode. A test must
// therefore create its cameras in order from 0 before it runs a script that names them.
std::string cameraGame() {
    std::string text = "general\n    version 15\n    name \"cameras\"\nend\n";
    text += "code mark\n    push.d 1\n    conv.d.v\n    call.i test_mark(1)\n    popz.v\n    exit.i\nend\n";
    text += "script mark mark\n";
    // This script destroys camera 0 while that camera is running it, for the tests of scripts that
    // end their own camera.
    text += "code destroy_zero\n    push.d 0\n    conv.d.v\n    call.i camera_destroy(1)\n    popz.v\n    exit.i\nend\n";
    text += "script destroy_zero destroy_zero\n";
    text += callingScript("create", "camera_create", {});
    text += callingScript("create_with_argument", "camera_create", reals({1}));
    text += callingScript("view_3", "camera_create_view", reals({10, 20, 30}));
    text += callingScript("view_4", "camera_create_view", reals({10, 20, 300, 200}));
    // The six arguments after the rectangle are angle, target, horizontal and vertical speed, and
    // horizontal and vertical border.
    text += callingScript("view_10", "camera_create_view", reals({10, 20, 300, 200, 45, 100002, 4, 5, 6, 7}));
    text += callingScript("view_string", "camera_create_view", {real(10), real(20), "push.s \"30\"\n    conv.s.v", real(40)});
    text += callingScript("destroy_int64", "camera_destroy", {"push.l 0\n    conv.l.v"});
    text += callingScript("destroy_string", "camera_destroy", {"push.s \"0\"\n    conv.s.v"});
    text += callingScript("destroy_two", "camera_destroy", reals({0, 0}));
    text += callingScript("width_of_zero", "camera_get_view_width", reals({0}));
    text += callingScript("width_of_nine", "camera_get_view_width", reals({9}));
    text += callingScript("position_zero", "camera_set_view_position", reals({0, 40, 50}));
    text += callingScript("speed_zero", "camera_set_view_speed", reals({0, 2, 3}));
    // The matrix argument is itself a call: the view matrix of camera 0 is read as an array and
    // handed to camera 1.
    text += callingScript("copy_matrix", "camera_set_view_matrix",
                          {real(1), real(0) + "\n    call.i camera_get_view_matrix(1)"});
    text += callingScript("matrix_16", "camera_set_view_matrix", {real(0), matrixOf(16)});
    // 15 and 17 values lie on either side of the one accepted length.
    text += callingScript("matrix_15", "camera_set_view_matrix", {real(0), matrixOf(15)});
    text += callingScript("matrix_17", "camera_set_view_matrix", {real(0), matrixOf(17)});
    text += callingScript("matrix_real", "camera_set_view_matrix", reals({0, 5}));
    text += callingScript("port_x_9", "view_get_port_x", reals({9}));
    text += callingScript("set_port_x_2", "view_set_port_x", reals({2, 123.75}));
    text += callingScript("active", "camera_get_active", {});
    text += callingScript("set_default_1", "camera_set_default", reals({1}));
    text += callingScript("set_default_8", "camera_set_default", reals({8}));
    text += callingScript("default", "camera_get_default", {});
    return text;
}

// The fixture builds a data file from text, loads it and runs its scripts in the interpreter, with
// the camera manager's script instance as self. Tests then compare script results with the camera
// objects themselves.
class CameraScripts : public testing::Test, protected BuiltGameScope {
protected:
    Room room;
    Instance* self = nullptr;

    void SetUp() override {
        // The scripts call test_mark, so it is registered before the game is built and loaded.
        begin(registerCameraTestBuiltins);
        cameraManager.clear();
        gMarks = 0;
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(cameraGame(), game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "cameras.form")) << loadError;
        // The scripts number their own cameras from 0: the load's default camera goes.
        cameraManager.clear();
        // The default camera's id is kept outside the manager, and clearing the manager does not
        // reset it.
        defaultCameraId = -1;
        // These sizes are the limits that following is clamped to: a view 200 wide can go no
        // further right than 800.
        room.width = 1000;
        room.height = 800;
        currentRoom = &room;
        cameraManager.ensureScriptInstance();
        self = cameraManager.scriptInstance;
    }
    void TearDown() override {
        cameraManager.releaseScriptInstance();
        cameraManager.clear();
        // The following test creates an object type, which would otherwise outlive it.
        freeObjectTypes();
        end();
    }

    // Runs a script; its result as a real, NaN for another kind.
    double run(const char* name) {
        // Errors left by an earlier script are dropped, so a later lastReport() speaks of this run
        // alone.
        resetRuntimeErrorState();
        const int32_t index = findScriptByName(name);
        EXPECT_GE(index, 0) << name;
        Value result = Value::makeReal(0);
        EXPECT_TRUE(callScript(index, self, self, 0, &result, nullptr)) << name;
        // NaN compares unequal to everything, itself included, so a result of another kind fails
        // whatever number the caller expects.
        const double value = result.is(ValueKind::Real) ? result.real : std::nan("");
        // The number is taken out first, because release() gives up whatever the value holds.
        result.release();
        return value;
    }
};

TEST_F(CameraScripts, NamesCountsAndOrderAreTheFamilysOwn) {
    // Each string is a name and its registered argument count. The order matters as well: other
    // tests fetch camera_destroy as number 2 and camera_set_view_matrix as number 7.
    const char* const expected[] = {
        "camera_create 0", "camera_create_view 4", "camera_destroy 1", "camera_apply 1", "camera_get_active 0",
        "camera_get_default 0", "camera_set_default 1", "camera_set_view_matrix 2",
        "camera_set_projection_matrix 2", "camera_set_update_script 2", "camera_set_begin_script 2",
        "camera_set_end_script 2", "camera_set_view_position 3", "camera_set_view_size 3",
        "camera_set_view_speed 3", "camera_set_view_border 3", "camera_set_view_angle 2",
        "camera_set_view_target 2", "camera_get_view_matrix 1", "camera_get_projection_matrix 1",
        "camera_get_update_script 1", "camera_get_begin_script 1", "camera_get_end_script 1",
        "camera_get_view_x 1", "camera_get_view_y 1", "camera_get_view_width 1", "camera_get_view_height 1",
        "camera_get_view_speed_x 1", "camera_get_view_speed_y 1", "camera_get_view_border_x 1",
        "camera_get_view_border_y 1", "camera_get_view_angle 1", "camera_get_view_target 1", "view_get_camera 1",
        "view_get_visible 1", "view_get_port_x 1", "view_get_port_y 1", "view_get_port_width 1",
        "view_get_port_height 1", "view_get_surface 1", "view_set_camera 2", "view_set_visible 2",
        "view_set_port_x 2", "view_set_port_y 2", "view_set_port_width 2", "view_set_port_height 2",
        "view_set_surface 2",
    };
    // The sizes are asserted because the loop indexes this table with the family's count.
    ASSERT_EQ(std::size(expected), size_t(kCameraBuiltinCount));
    // The family is numbered first, ahead of every other family.
    for (int32_t i = 0; i < kCameraBuiltinCount; ++i) {
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        // No listed row has a count of -2, so a count that was never written would show.
        int32_t count = -2;
        uint8_t flag = 0;
        getBuiltinEntry(i, &entry, &function, &count, &flag);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->name) + ' ' + std::to_string(count), expected[i]) << i;
        EXPECT_EQ(flag, 1) << i;
        EXPECT_STREQ(cameraBuiltinName(i), entry->name);
    }
}

TEST_F(CameraScripts, GuardsRefuseWrongCountsAndKinds) {
    struct Case {
        const char* script;
        const char* report;  // the message's ending; null: none
    };
    // The 64-bit integer and the string both hold 0, the id of the one camera present. Only their
    // kind can be the reason for refusal.
    const Case cases[] = {
        {"create_with_argument", "camera_create: wrong number of arguments"},
        {"view_3", "camera_create_view: wrong number of arguments"},
        {"view_string", "camera_create_view: every argument must be a number"},
        {"destroy_int64", "camera_destroy: every argument must be a number"},
        {"destroy_string", "camera_destroy: every argument must be a number"},
        {"destroy_two", "camera_destroy: wrong number of arguments"},
        {"matrix_real", "camera_set_view_matrix: the arguments must be a camera id and an array"},
        {"width_of_nine", nullptr},  // no such camera: silent
    };
    // Camera 0 has to exist, otherwise a destroy that slipped past its guard would change nothing
    // and go unnoticed.
    ASSERT_EQ(run("create"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // run() presets the result to 0, so the -1 was written by the built-in.
        EXPECT_EQ(run(c.script), -1);
        if (c.report) {
            EXPECT_NE(ErrorCapture::lastReport().find(c.report), std::string::npos) << ErrorCapture::lastReport();
        } else {
            EXPECT_EQ(ErrorCapture::lastReport(), "");
        }
        EXPECT_EQ(cameraManager.cameras.size(), 1u);  // nothing created or destroyed
    }
    // A 32-bit integer id converts, yet is refused like any other kind but real.
    BuiltinEntry* entry = nullptr;
    BuiltinFunction destroy = nullptr;
    getBuiltinEntry(2, &entry, &destroy, nullptr, nullptr);
    resetRuntimeErrorState();
    Value result = Value::makeReal(0);
    // Id 0 belongs to the existing camera, so a body that converted the value would destroy it and
    // fail the count below.
    Value id = Value::makeInt32(0);
    destroy(&result, self, self, 1, &id);
    EXPECT_EQ(result.real, -1);
    EXPECT_NE(ErrorCapture::lastReport().find("camera_destroy: every argument must be a number"), std::string::npos);
    EXPECT_EQ(cameraManager.cameras.size(), 1u);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());  // none of them fatal
}

TEST_F(CameraScripts, CreatingWithAView) {
    ASSERT_EQ(run("view_4"), 0);
    Camera* four = cameraManager.findCamera(0);
    EXPECT_EQ(four->viewX, 10.0f);
    EXPECT_EQ(four->viewHeight, 200.0f);
    EXPECT_EQ(four->angle, 0.0f);
    EXPECT_EQ(four->target, -1);
    // A speed of -1 means no limit: following jumps straight to its goal.
    EXPECT_EQ(four->speedX, -1.0f);
    EXPECT_EQ(four->speedY, -1.0f);
    EXPECT_EQ(four->borderX, 0.0f);
    EXPECT_EQ(four->parametersChanged, 0);
    // The centre is 10 + 300 / 2 = 160 and 20 + 200 / 2 = 120. With angle 0 the translation is
    // simply its negative.
    EXPECT_FLOAT_EQ(four->view[12], -160.0f);  // built about the centre (160, 120)
    EXPECT_FLOAT_EQ(four->view[13], -120.0f);

    // The same built-in takes ten arguments although it is registered with four, so the registered
    // count is its minimum.
    ASSERT_EQ(run("view_10"), 1);
    Camera* ten = cameraManager.findCamera(1);
    EXPECT_EQ(ten->angle, 45.0f);
    EXPECT_EQ(ten->target, 100002);
    EXPECT_EQ(ten->speedX, 4.0f);
    EXPECT_EQ(ten->speedY, 5.0f);
    EXPECT_EQ(ten->borderX, 6.0f);
    EXPECT_EQ(ten->borderY, 7.0f);
    EXPECT_EQ(run("width_of_zero"), 300);
}

TEST_F(CameraScripts, MatricesRoundTripAndRefuseWrongRows) {
    Camera* a = cameraManager.createCamera();
    Camera* b = cameraManager.createCamera();
    // The matrix scales x by 2 and y by 3 and then translates. Its inverse is easy to follow: the
    // x translation 5 comes back as -5 / 2 = -2.5.
    const float m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    a->setView(m);
    EXPECT_EQ(run("copy_matrix"), -1);  // the setter leaves the result -1
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(b->view[i], m[i]) << i;
    EXPECT_FLOAT_EQ(b->inverseView[12], -2.5f);

    EXPECT_EQ(run("matrix_16"), -1);
    // matrixOf() numbers its values from 1, so element i must hold i + 1 and a transposed copy
    // would fail.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a->view[i], float(i + 1)) << i;
    EXPECT_EQ(a->is2D, 0);  // (0, 2) and (1, 2) are not 0
    for (const char* wrong : {"matrix_15", "matrix_17"}) {
        SCOPED_TRACE(wrong);
        // The known matrix is set again before each wrong array, so a setter that wrote part of it
        // before refusing would be seen.
        a->setView(m);
        run(wrong);
        EXPECT_NE(ErrorCapture::lastReport().find("a matrix needs exactly 16 values"), std::string::npos)
            << ErrorCapture::lastReport();
        for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a->view[i], m[i]) << i;  // kept
    }
    // An array value without its array record is refused the same way.
    BuiltinFunction setView = nullptr;
    // Number 7 is camera_set_view_matrix in the family's order. Null is accepted for the outputs
    // that are not wanted.
    getBuiltinEntry(7, nullptr, &setView, nullptr, nullptr);
    resetRuntimeErrorState();
    Value result = Value::makeReal(0);
    Value arguments[2] = {Value::makeReal(0), Value::make(ValueKind::Array)};
    // The kind says array but the record is null, so a check of the kind alone would go on to
    // dereference it.
    arguments[1].arr = nullptr;
    setView(&result, self, self, 2, arguments);
    EXPECT_NE(ErrorCapture::lastReport().find("the matrix array holds nothing"), std::string::npos)
        << ErrorCapture::lastReport();
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(a->view[i], m[i]) << i;
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(CameraScripts, ViewRowsGoThroughTheViewVariables) {
    // Views 0 and 1 get different numbers, so the answer tells which view an index out of range
    // was sent to.
    room.views[0].portX = 17;
    room.views[1].portX = 99;
    EXPECT_EQ(run("port_x_9"), 17);  // index 9 is out of range and addresses view 0
    EXPECT_EQ(run("set_port_x_2"), 0);  // the setter leaves the result as passed in
    // The port is an integer: 123.75 is rounded to 124, where truncation would give 123.
    EXPECT_EQ(room.views[2].portX, 124);  // rounded, as the variable converts
}

TEST_F(CameraScripts, ShortViewCallsReadNoArgument) {
    room.views[0].portX = 17;
    struct Case {
        const char* name;
        int32_t given;
        const char* report;
    };
    const Case cases[] = {
        {"view_get_port_x", 0, "view_get_port_x: 1 arguments expected, 0 given"},
        {"view_set_port_x", 1, "view_set_port_x: 2 arguments expected, 1 given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionId id = FunctionIdUnresolved;
        // These rows are found by name, and the entry fetched with the id also supplies
        // currentEntry for the direct call.
        ASSERT_TRUE(findFunctionIndex(c.name, &id));
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        getBuiltinEntry(id, &entry, &function, nullptr, nullptr);
        ASSERT_NE(function, nullptr);
        resetRuntimeErrorState();
        // Exactly the given arguments: a body reading past them is caught by the sanitizer.
        std::vector<Value> args(size_t(c.given), Value::makeReal(0));
        // The result starts at 5, so the 0 expected below shows that the refusal wrote it.
        Value result = Value::makeReal(5);
        BuiltinRegistry::currentEntry = entry;  // as the interpreter's call sets it
        function(&result, self, self, c.given, args.empty() ? nullptr : args.data());
        // The entry is cleared again so that later code does not take it for a call still in
        // progress.
        BuiltinRegistry::currentEntry = nullptr;
        EXPECT_EQ(result.real, 0);
        EXPECT_NE(ErrorCapture::lastReport().find(c.report), std::string::npos) << ErrorCapture::lastReport();
    }
    // The short setter call returned before it wrote to view 0.
    EXPECT_EQ(room.views[0].portX, 17);
}

TEST_F(CameraScripts, ActiveAndDefaultCameras) {
    EXPECT_EQ(run("active"), -1);  // outside drawing no camera is active
    cameraManager.createCamera();
    cameraManager.createCamera();
    // Making a camera active by hand stands in for drawing, outside which the row gives -1.
    cameraManager.setActive(1);
    EXPECT_EQ(run("active"), 1);
    cameraManager.setActive(-1);
    defaultCameraId = -1;
    EXPECT_EQ(run("default"), -1);
    run("set_default_1");
    EXPECT_EQ(run("default"), 1);
    run("set_default_8");  // no such camera: the default stays
    EXPECT_EQ(defaultCameraId, 1);
    cameraManager.destroyCamera(1);
    // The getter checks that the camera still exists each time it is asked, so a stale default id
    // is not handed to scripts.
    EXPECT_EQ(run("default"), -1);  // the id is kept, the camera is gone
    defaultCameraId = -1;
}

TEST_F(CameraScripts, UpdateFollowsClampsAndLimits) {
    createObjectType(3, "player", nullptr);
    Instance* player = new Instance(0, 0, 100001, 3, true);
    // Targets are given both as object type 3 and as instance 100001. The second is found through
    // this map, so the player must be in it.
    InstanceIdMap.insert(player->id, player);
    struct Case {
        const char* what;
        Rectangle view;
        float borderX, speedX;
        int32_t target;
        float playerX;
        uint8_t destroyed, deactivated;
        float expectedX;
    };
    // The player is kept borderX inside the view: at 310 with border 32 the left edge goes to 278,
    // at 490 it goes to 490 + 32 - 200 = 322. In the 1200 wide view the right limit, 1000 - 1200 =
    // -200, wins over the left limit 0.
    const Case cases[] = {
        {"border of half the width centres on floor(x)", {0, 0, 200, 100, 0}, 100, -1, 3, 500.7f, 0, 0, 400},
        {"border past the left edge", {300, 0, 200, 100, 0}, 32, -1, 100001, 310, 0, 0, 278},
        {"border past the right edge", {300, 0, 200, 100, 0}, 32, -1, 3, 490, 0, 0, 322},
        {"inside the border: still", {300, 0, 200, 100, 0}, 32, -1, 3, 400, 0, 0, 300},
        {"negative speed jumps", {0, 0, 200, 100, 0}, 100, -1, 3, 700, 0, 0, 600},
        {"speed 0 holds still", {0, 0, 200, 100, 0}, 100, 0, 3, 700, 0, 0, 0},
        {"speed 3 moves 3", {0, 0, 200, 100, 0}, 100, 3, 3, 700, 0, 0, 3},
        {"clamped at the room's right", {0, 0, 200, 100, 0}, 100, -1, 3, 990, 0, 0, 800},
        {"clamped at 0", {500, 0, 200, 100, 0}, 100, -1, 3, -50, 0, 0, 0},
        {"wider than the room ends negative", {0, 0, 1200, 100, 0}, 32, -1, 3, 500, 0, 0, -200},
        {"destroyed target: nothing", {300, 0, 200, 100, 0}, 100, -1, 100001, 900, 1, 0, 300},
        {"deactivated target: nothing", {300, 0, 200, 100, 0}, 100, -1, 3, 900, 0, 1, 300},
        {"no such object: nothing", {300, 0, 200, 100, 0}, 100, -1, 40, 900, 0, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera;
        setRectangle(camera, c.view);
        camera.borderX = c.borderX;
        // With no vertical border and the player at y = 50 of a view 100 high, y stays still and
        // only x is under test.
        camera.borderY = 0;
        camera.speedX = c.speedX;
        camera.speedY = -1;
        camera.target = c.target;
        camera.markParametersChanged();  // a target present or not, the parameters do not force a rebuild
        player->x = c.playerX;
        player->y = 50;
        player->destroyed = c.destroyed;
        player->deactivated = c.deactivated;
        camera.update();
        EXPECT_EQ(camera.viewX, c.expectedX);
        // A target that cannot be found or used ends the update early, even with a change pending,
        // so the view keeps its identity matrix. The other cases rebuild, including those where
        // the camera holds still.
        if (c.expectedX == c.view.x && (c.destroyed || c.deactivated || c.target == 40)) {
            EXPECT_EQ(camera.view[12], 0.0f);  // not rebuilt
        } else {
            EXPECT_FLOAT_EQ(camera.view[12], -(c.expectedX + c.view.width * 0.5f));
        }
    }
    player->destroyed = player->deactivated = 0;
    // The test made the player with new and deletes it, after lowering both flags.
    delete player;
}

TEST_F(CameraScripts, UpdateScriptsAndRebuilds) {
    ASSERT_EQ(run("create"), 0);
    Camera* camera = cameraManager.findCamera(0);
    setRectangle(*camera, Rectangle{0, 0, 200, 100, 0});
    camera->rebuild();
    // An identity matrix with 9 as its translation is no result of a rebuild for this view, so
    // finding 9 later means that the script's matrix was kept.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};

    // The update script wins: no following, no rebuild.
    camera->updateScript = findScriptByName("mark");
    camera->markParametersChanged();
    camera->setView(m);
    // The pending change would cause a rebuild, but with an update script set the script takes
    // over the whole update. The mark count and the untouched 9 show both halves.
    camera->update();
    EXPECT_EQ(gMarks, 1);
    EXPECT_EQ(camera->view[12], 9.0f);
    camera->updateScript = -1;

    // After a speed change the script's matrix stays; after a position change it is rebuilt.
    camera->parametersChanged = 0;
    // The speed plays no part in the matrices, so setting it raises no pending change and this
    // update leaves the 9 alone.
    run("speed_zero");
    camera->update();
    EXPECT_EQ(camera->view[12], 9.0f);
    // The new position 40, 50 with size 200 by 100 has its centre at 140, 100, which the rebuilt
    // view holds negated.
    run("position_zero");
    EXPECT_EQ(camera->parametersChanged, 1);
    camera->update();
    EXPECT_FLOAT_EQ(camera->view[12], -140.0f);
    EXPECT_FLOAT_EQ(camera->view[13], -100.0f);

    // A camera made perspective by script is rebuilt perspective.
    float lens[16];
    // The aspect is minus height over width, -100 / 200 = -0.5, so this is the lens the camera
    // would build for itself.
    cameraDeviceHooks.perspective(lens, 1.0f, -0.5f, 1.0f, 32000.0f);
    camera->setProjection(lens);
    // The update asks the current projection which form to rebuild. A script can thus switch a
    // camera to perspective once and have it stay that way.
    camera->update();
    EXPECT_FALSE(camera->isOrthographic());
    EXPECT_FLOAT_EQ(camera->view[14], 200.0f);  // eye at minus the view width
}

TEST_F(CameraScripts, EachScriptMayDestroyItsOwnCamera) {
    using Runner = void (*)(Camera*);
    // One entry for each of the three places where a camera runs a script. The lambdas capture
    // nothing, so they convert to plain function pointers.
    const Runner runners[] = {
        [](Camera* c) {
            c->updateScript = findScriptByName("destroy_zero");
            c->update();
        },
        [](Camera* c) {
            c->beginScript = findScriptByName("destroy_zero");
            c->runBeginScript();
        },
        [](Camera* c) {
            c->endScript = findScriptByName("destroy_zero");
            c->runEndScript();
        },
    };
    for (Runner runner : runners) {
        cameraManager.releaseScriptInstance();
        // Clearing restarts the ids, so the camera made below is number 0 again, the one that
        // destroy_zero names.
        cameraManager.clear();
        cameraManager.ensureScriptInstance();
        Camera* camera = cameraManager.createCamera();
        // The camera is active while its script destroys it, so the manager must also drop its
        // active entry.
        cameraManager.setActive(0);
        // The script runs as an event of its own. The marker 5 shows that the surrounding event is
        // put back even when the camera is gone afterwards.
        CurrentEvent.objectIndex = 5;
        // After this call the camera pointer dangles, so the checks below go through the manager
        // and the ids.
        runner(camera);  // AddressSanitizer reports any touch of the freed camera
        EXPECT_EQ(cameraManager.findCamera(0), nullptr);
        EXPECT_EQ(cameraManager.activeCamera(), nullptr);
        EXPECT_EQ(CurrentEvent.objectIndex, 5);  // restored
    }
    // The loop released the instance that self pointed to, so self is pointed at the current one.
    self = cameraManager.scriptInstance;
}

}  // namespace

namespace {

// Layer-mode rooms make a camera from each view entry, copy them into the
// runtime room and destroy them when a room is reset.
class LayerModeRoomCameras : public testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin();
        // The load builds matrices for the view cameras, so the hooks have to be in place before
        // it.
        installCameraDeviceHooks();
        cameraManager.clear();
    }
    void TearDown() override {
        cameraManager.clear();
        end();
    }
};

TEST_F(LayerModeRoomCameras, ViewsMakeCopyAndDestroyTheirCameras) {
    // View entries fill the slots in the order written: the first becomes views[0] although its
    // line starts with 1. The fields then run as view rectangle, port rectangle, borders, speeds
    // and target.
    const char* text = R"(general
    version 15
    name "layers"
    mode 2
end
room level
    size 2000 1000
    flags 1
    view 1 10 20 320 240 0 0 640 480 32 48 -1 4 7
    view 0 100 200 160 120 0 0 160 120 8 8 2 3 -1
end
)";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(loadBytes(files.dataFile, "layers.form")) << loadError;
    ASSERT_TRUE(gameData.layerMode);
    // The load made the default camera first.
    EXPECT_EQ(defaultCameraId, 0);
    Room* asset = getRoom(0);
    ASSERT_NE(asset, nullptr);
    // Ids follow the order of creation: 0 for the default camera, then 1 and 2 for the two view
    // entries.
    ASSERT_EQ(asset->views[0].cameraId, 1);
    ASSERT_EQ(asset->views[1].cameraId, 2);
    EXPECT_EQ(asset->views[2].cameraId, -1);  // no entry, no camera
    Camera* first = cameraManager.findCamera(1);
    EXPECT_EQ(first->viewX, 10.0f);
    EXPECT_EQ(first->viewHeight, 240.0f);
    EXPECT_EQ(first->borderX, 32.0f);
    EXPECT_EQ(first->borderY, 48.0f);
    EXPECT_EQ(first->speedX, -1.0f);
    EXPECT_EQ(first->speedY, 4.0f);
    EXPECT_EQ(first->target, 7);
    EXPECT_FLOAT_EQ(first->view[12], -170.0f);  // built about the centre (170, 140)
    EXPECT_FLOAT_EQ(first->view[13], -140.0f);

    {
        Room runtime;
        // The copy gets cameras of its own, 3 and 4, with the same settings. Sharing the asset's
        // ids would let the running room move the asset's cameras, and a reset would destroy them.
        runtime.copyFrom(asset, true);
        EXPECT_EQ(runtime.views[0].cameraId, 3);
        EXPECT_EQ(runtime.views[1].cameraId, 4);
        EXPECT_EQ(runtime.views[2].cameraId, -1);
        EXPECT_EQ(cameraManager.findCamera(4)->viewY, 200.0f);
        // The reset destroys the cameras this room owns and puts its view ids back to -1, so no
        // view keeps the id of a camera that is gone.
        runtime.resetToDefaults();
        EXPECT_EQ(runtime.views[0].cameraId, -1);
        EXPECT_EQ(cameraManager.findCamera(3), nullptr);
        EXPECT_EQ(cameraManager.findCamera(4), nullptr);
    }
    EXPECT_NE(cameraManager.findCamera(1), nullptr);  // the asset's cameras stay
    // What remains is the default camera and the asset's two, so the runtime room left none
    // behind.
    EXPECT_EQ(cameraManager.cameras.size(), 3u);
}

}  // namespace

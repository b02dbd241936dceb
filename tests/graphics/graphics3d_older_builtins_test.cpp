// The 3D family's older interface (mode, switches, primitives, shapes,
// projections, world transforms, models) and its lights, called through the
// registry by name on the recording device. World results are checked against
// numpy (graphics3d_matrix_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/models_3d.h"
#include "graphics/draw3d/primitives_3d.h"
#include "graphics/draw3d/world_transforms.h"
#include "host/startup.h"
#include "platform/fake_render.h"
#include "tests/graphics/fake_3d_game.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/runtime_error.h"

namespace fs = std::filesystem;

namespace {

using Reals = std::vector<double>;

// These lines live at file scope because the capture hook is a plain function pointer and cannot
// carry a fixture with it; start() empties them so that each run counts from zero.
std::vector<std::string> gLogLines;
void captureLog(const char* text) { gLogLines.emplace_back(text); }

// One row of numbers per command from the numpy reference.
std::vector<Reals> reference(const std::vector<std::string>& commands) {
    std::string input;
    for (const std::string& c : commands) input += c + "\n";
    std::string output;
    const std::string path = testing::TempDir() + "graphics3d_older_reference.in";
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/graphics3d_matrix_reference.py",
                                  input, path, output),
              0)
        << output;
    std::vector<Reals> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        Reals row;
        std::istringstream numbers(line);
        // Reading stops at the first word that is not a number, so a line of error text gives an
        // empty or short row, which expectClose then reports as a size mismatch.
        for (double d; numbers >> d;) row.push_back(d);
        rows.push_back(row);
    }
    // Callers index the result directly, as in reference(...)[0]. Padding with empty rows keeps
    // that in bounds when the script printed too few lines.
    rows.resize(commands.size());
    return rows;
}

// Each value gets a space in front, including the first, so the result can be appended straight to
// a command word: "vertex" + joined({7, 8}) is "vertex 7 8".
std::string joined(const Reals& values) {
    std::ostringstream out;
    out.precision(9);
    for (double v : values) out << ' ' << v;
    return out.str();
}

// The tolerance is absolute for small values and relative for large ones: 0.0001 when the wanted
// value is 0.5, but 0.04 when it is 400. The size check comes first because the loop indexes both
// rows by the length of got; its failure leaves only this helper, not the calling test.
void expectClose(const Reals& got, const Reals& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-4 * std::max(1.0, std::fabs(want[k]))) << what << " element " << k;
}

// An empty log gives an empty string, which is how a test can check that the device was sent
// nothing.
std::string joinedLog(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

class Graphics3DOlderBuiltins : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. The
        // canonical path then has symbolic links resolved before the save and bundle paths are
        // built from it.
        dir = testing::TempDir() + "playform-3d-older-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir = fs::canonical(dir).string();
        start(false);
    }
    void TearDown() override {
        // Everything that points into the directory is let go before the directory is deleted.
        stop();
        fs::remove_all(dir);
    }

    // Puts the process-wide state the built-ins use into a known condition and directs files and
    // log lines to this test. It can run again after stop() within one test, which is how a test
    // changes between the older and the layer interface; the directory is then used again.
    void start(bool layerMode) {
        startFake3DGame(scope, layerMode);
        // A fatal failure inside a helper only returns from that helper, so it has to be looked
        // for here before going on with a half-started game.
        if (HasFatalFailure()) return;
        // The lights, the transform stack and the world matrix are globals that outlive a game.
        // Without these resets a test would begin with whatever the one before it had left there.
        lightState3D = LightState3D{};
        worldTransformStack.clear();
        setWorldIdentity();
        // A save area and a bundle of this test's own.
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        // The game name is the last folder of the save path, so it has to agree with the "Models"
        // in the path built below.
        setSaveAreaGameName("Models");
        save = dir + "/xdg/playform/Models/";
        bundle = dir + "/bundle/";
        fs::create_directories(save);
        fs::create_directories(bundle);
        ASSERT_TRUE(setDataFileDirectory(bundle));
        gLogLines.clear();
        // The function is set before capturing is switched on, and stop() goes the other way
        // round, so the switch is never on while the pointer is null.
        appendDebuggerCapture = captureLog;
        debuggerCaptureOn = true;
        // Taking the log also empties it, so the device calls made during start-up do not show up
        // in what a test reads later.
        platform::takeFakeRenderLog();
    }
    // Undoes start(): capture, data directory, environment and game name first, then models and 3D
    // mode while the game still exists, then the game, and the device last. The device is released
    // before its record is overwritten with a fresh one, and the OpenGL backend then takes the
    // place of the recording one.
    void stop() {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        setDataFileDirectory("");
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        destroyAllModels();
        setMode3D(false);
        scope.end();
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useOpenGlRender();
    }

    // The caller owns the returned Value and must release it; real() and reals() do so themselves.
    // The arguments are taken by value and so stay alive until the call has returned.
    Value call(const std::string& name, std::vector<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        return callByName(name, row);
    }
    // A result that is not a real becomes NaN, which equals nothing, so an EXPECT_EQ on it fails
    // instead of passing by chance. The number is copied out before the release.
    double real(const std::string& name, std::vector<Arg> arguments = {}) {
        Value r = call(name, std::move(arguments));
        const double d = r.is(ValueKind::Real) ? r.real : std::nan("");
        r.release();
        return d;
    }
    // Accepts only an array of exactly one row; anything else gives an empty list, which differs
    // from every expected row. Elements that are not reals become NaN and fail a comparison too.
    // The numbers are copied out before the array is released.
    Reals reals(const std::string& name, std::vector<Arg> arguments) {
        Value result = call(name, std::move(arguments));
        Reals out;
        if (result.is(ValueKind::Array) && result.arr && result.arr->rowCount == 1) {
            const ArrayRow& row = result.arr->rows[0];
            for (int32_t k = 0; k < row.count; ++k)
                out.push_back(row.elements[k].is(ValueKind::Real) ? row.elements[k].real : std::nan(""));
        }
        result.release();
        return out;
    }
    static std::vector<Arg> numbers(const Reals& values) {
        std::vector<Arg> out;
        for (double v : values) out.push_back(Value::makeReal(v));
        return out;
    }
    // Calls expecting a non-fatal error; returns the result.
    double expectNonFatal(const std::string& name, std::vector<Arg> arguments) {
        // The capture has to cover the call itself, and the report is read while it is still in
        // place.
        ErrorCapture capture(true);
        const double r = real(name, std::move(arguments));
        EXPECT_FALSE(gameAborting) << name << " ended the game";
        EXPECT_FALSE(ErrorCapture::lastReport().empty()) << name << " raised nothing";
        return r;
    }
    static void expectNoError() {
        EXPECT_FALSE(gameAborting);
        EXPECT_EQ(ErrorCapture::lastReport(), "");
    }
    // Makes missing parent folders first. Binary mode keeps line ends as given, so texts can be
    // compared byte for byte.
    static void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so comparing it with a model's text
    // fails rather than crashes.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    BuiltGameScope scope;
    // save and bundle end in a slash and take a file name directly; dir does not, so its users add
    // their own.
    std::string dir, save, bundle;
};

Value R(double d) { return Value::makeReal(d); }

// --- mode and render switches ----------------------------------------------------------

TEST_F(Graphics3DOlderBuiltins, EnterAndLeaveAlwaysAnswerOne) {
    EXPECT_EQ(real("graphics_3d_enter"), 1);
    EXPECT_TRUE(isMode3D());
    EXPECT_EQ(real("graphics_3d_enter"), 1) << "already on";
    EXPECT_EQ(real("graphics_3d_leave"), 1);
    EXPECT_FALSE(isMode3D());
    EXPECT_EQ(real("graphics_3d_leave"), 1) << "already off";
}

// The fog colour is a real rounded to the nearest integer, an engine colour (0x00BBGGRR).
TEST_F(Graphics3DOlderBuiltins, FogColourIsRoundedToTheNearestInteger) {
    // The engine colour has red in the low byte and the device colour has it above green, so red
    // and blue change places and alpha becomes FF. 255 is 0x0000FF and becomes 0xFFFF0000; 256 is
    // 0x000100 and becomes 0xFF000100. Cutting 255.6 down to 255 would therefore show as full red
    // instead of a trace of green.
    struct Case {
        double colour;
        uint32_t device;  // 0xAARRGGBB as the render state holds it
    } cases[] = {
        {255.6, 0xFF000100u},  // 256: green 1
        {255.4, 0xFFFF0000u},  // 255: full red
        {0.2, 0xFF000000u},
    };
    for (const Case& c : cases) {
        real("graphics_3d_set_fog", {R(1), R(c.colour), R(0), R(100)});
        EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFogColour), c.device) << c.colour;
        EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFog), 1u);
    }
    // Fog has been on since the loop, so this shows that the first argument alone turns it off.
    real("graphics_3d_set_fog", {R(0), R(0), R(0), R(100)});
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateFog), 0u);
    expectNoError();
}

TEST_F(Graphics3DOlderBuiltins, SwitchesRequestTheirRenderStates) {
    // The two names are given opposite values, so each has to change the state itself for its
    // check to hold.
    real("graphics_3d_set_alpha_blend", {R(0)});
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateAlphaBlending), 0u);
    real("graphics_3d_enable_alpha_blend", {R(1)});
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateAlphaBlending), 1u);
    // On comes before off, so both directions are seen. Lighting is kept in two places, the render
    // state and lightState3D, and the two must agree.
    for (int on : {1, 0}) {
        real("graphics_3d_set_lighting", {R(on)});
        EXPECT_EQ(renderStateCache.getRenderState(kRenderStateLighting), uint32_t(on));
        EXPECT_EQ(lightState3D.lighting, on == 1);
        real("graphics_3d_set_depth_write", {R(on)});
        EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDepthWrite), uint32_t(on));
    }
    real("graphics_3d_enter");
    // The depth is held to the largest allowed one instead of being refused: no error is raised
    // for 20000.
    real("graphics_3d_set_depth", {R(20000)});
    EXPECT_EQ(getDrawDepth(), kMaxDrawDepth);
    expectNoError();
}

// Both names of every pair reach the device the same way and answer the same.
TEST_F(Graphics3DOlderBuiltins, AliasPairsBehaveIdentically) {
    real("graphics_3d_enter");
    struct Pair {
        const char* first;
        const char* second;
        Reals arguments;
        // Vertex calls need an open primitive around them and two more calls to fill a triangle;
        // the blend switch is called just once.
        bool primitive;  // drawn inside an open triangle list
    } pairs[] = {
        {"graphics_3d_vertex_colour", "graphics_3d_vertex_colour_alias", {1, 2, 3, 0x00FF00, 0.5}, true},
        {"graphics_3d_vertex_texture_colour", "graphics_3d_vertex_texture_colour_alias", {1, 2, 3, 0.25, 0.75, 0xFF, 1},
         true},
        {"graphics_3d_vertex_normal_colour", "graphics_3d_vertex_normal_colour_alias", {1, 2, 3, 0, 0, 1, 0xFF0000, 0.2},
         true},
        {"graphics_3d_vertex_normal_texture_colour",
         "graphics_3d_vertex_normal_texture_colour_alias",
         {1, 2, 3, 0, 1, 0, 0.5, 0.5, 0x808080, 1},
         true},
        {"graphics_3d_set_alpha_blend", "graphics_3d_enable_alpha_blend", {0}, false},
    };
    // The batch's vertex buffer is made at the first draw.
    real("graphics_3d_primitive_open", {R(4)});
    // One triangle is drawn before anything is compared, so that making the buffer is not logged
    // against the first name only, which would make the outcomes differ.
    for (int v = 0; v < 3; ++v) real("graphics_3d_vertex", {R(v), R(0), R(0)});
    real("graphics_3d_primitive_close");
    flushBatch();
    for (const Pair& p : pairs) {
        std::string outcomes[2];
        int k = 0;
        for (const char* name : {p.first, p.second}) {
            // Both names must start from the same point. With the first name's states still
            // cached, the second would have nothing new to send and its log would be shorter. The
            // flush and the discarded log clear out what earlier calls left behind.
            renderStateCache.reset();
            flushBatch();
            platform::takeFakeRenderLog();
            if (p.primitive) real("graphics_3d_primitive_open", {R(4)});
            // The outcome being compared is built up in order: the described result, then the raw
            // vertex bytes, then the device log.
            Value result = call(name, numbers(p.arguments));
            outcomes[k] = describe(result);
            result.release();
            if (p.primitive) {
                // The gathered vertices, then what the device is sent for them.
                for (int v = 1; v < 3; ++v) real(name, numbers(p.arguments));
                // The vertices are copied while the primitive is still open. Comparing raw bytes
                // makes position, normal, colour and texture coordinates all have to match
                // exactly.
                outcomes[k].append(reinterpret_cast<const char*>(vertexStore3D.vertices),
                                   sizeof(LitTexturedVertex) * size_t(vertexStore3D.count));
                real("graphics_3d_primitive_close");
                flushBatch();
            }
            // A switch only requests its state in the cache; this sends the requests on, so the
            // blend pair has something in the log to compare.
            renderStateCache.apply();
            std::string log = joinedLog(platform::takeFakeRenderLog());
            // Two names that both drew nothing would also match, so the draw of one triangle is
            // checked separately. This uses the full log, since the compared part is cut off at
            // the first mention of the buffer.
            if (p.primitive) {
                EXPECT_NE(log.find("drawPrimitive 4 0 1"), std::string::npos) << name << "\n" << log;
            }
            // Where the batch sits in its vertex buffer moves from call to call.
            outcomes[k] += log.substr(0, log.find("vb0"));
            ++k;
        }
        EXPECT_EQ(outcomes[0], outcomes[1]) << p.first;
    }
    // The model pairs record the same command.
    const char* modelPairs[][2] = {
        {"graphics_3d_model_vertex_colour", "graphics_3d_model_vertex_colour_alias"},
        {"graphics_3d_model_vertex_texture_colour", "graphics_3d_model_vertex_texture_colour_alias"},
        {"graphics_3d_model_vertex_normal_colour", "graphics_3d_model_vertex_normal_colour_alias"},
        {"graphics_3d_model_vertex_normal_texture_colour", "graphics_3d_model_vertex_normal_texture_colour_alias"},
    };
    // The values all differ, so two arguments exchanged by one of the names would change its
    // recorded text.
    const Reals tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const auto& pair : modelPairs) {
        // The registered count includes the model id, which goes first, so argument a takes tail[a
        // - 1]. The longest of these calls takes the id and ten numbers, which uses up the whole
        // row.
        const int32_t argc = builtinRegistry.entries[builtinIndexOf(pair[0])].argumentCount;
        std::string texts[2];
        for (int k = 0; k < 2; ++k) {
            // Each name records into a new model, so each text holds just its own command.
            const double model = real("graphics_3d_model_create");
            std::vector<Arg> arguments = {R(model)};
            for (int32_t a = 1; a < argc; ++a) arguments.push_back(R(tail[size_t(a - 1)]));
            real(pair[k], arguments);
            texts[k] = getModel(int32_t(model))->text();
        }
        EXPECT_EQ(texts[0], texts[1]) << pair[0];
        // The text gives the number of commands on a line of its own. Finding 1 there rules out
        // two empty models passing as equal.
        EXPECT_NE(texts[0].find("\n1\n"), std::string::npos) << texts[0];
    }
    expectNoError();
}

// A value of the wrong kind is the argument error and nothing is drawn.
TEST_F(Graphics3DOlderBuiltins, WrongArgumentKindsAreArgumentErrors) {
    real("graphics_3d_enter");
    ErrorCapture capture(true);
    // A string stands where the second corner's x should be; the report must name the built-in
    // that refused it.
    real("graphics_3d_draw_box", {R(0), R(0), R(0), "box", R(10), R(10), R(-1), R(1), R(1)});
    EXPECT_NE(ErrorCapture::lastReport().find("graphics_3d_draw_box"), std::string::npos) << ErrorCapture::lastReport();
}

// --- world transforms ------------------------------------------------------------------------

TEST_F(Graphics3DOlderBuiltins, TransformStackAnswersOneOrZero) {
    // On an empty stack pop, top and drop answer 0 and raise no error, as the check at the end
    // confirms.
    EXPECT_EQ(real("graphics_3d_transform_stack_empty"), 1);
    EXPECT_EQ(real("graphics_3d_transform_stack_pop"), 0);
    EXPECT_EQ(real("graphics_3d_transform_stack_top"), 0);
    EXPECT_EQ(real("graphics_3d_transform_stack_drop"), 0);
    real("graphics_3d_transform_set_translation", {R(5), R(6), R(7)});
    EXPECT_EQ(real("graphics_3d_transform_stack_push"), 1);
    EXPECT_EQ(real("graphics_3d_transform_stack_empty"), 0);
    // The world is changed after the push, so the translation seen below can only have come back
    // from the stack.
    real("graphics_3d_transform_set_identity");
    EXPECT_EQ(real("graphics_3d_transform_stack_top"), 1);
    // The origin moves by exactly the translation, so the answer is the saved (5, 6, 7).
    EXPECT_EQ(reals("graphics_3d_transform_vertex", {R(0), R(0), R(0)}), (Reals{5, 6, 7}));
    // Top left its entry in place, so there is still one to pop, and after it the stack is empty.
    EXPECT_EQ(real("graphics_3d_transform_stack_pop"), 1);
    EXPECT_EQ(real("graphics_3d_transform_stack_empty"), 1);
    // Fills every slot. One push more is refused with 0, again without an error, and the full
    // stack can still be dropped from and cleared.
    for (int k = 0; k < WorldTransformStack::kSlots; ++k) EXPECT_EQ(real("graphics_3d_transform_stack_push"), 1) << k;
    EXPECT_EQ(real("graphics_3d_transform_stack_push"), 0) << "full";
    EXPECT_EQ(real("graphics_3d_transform_stack_drop"), 1);
    real("graphics_3d_transform_stack_clear");
    EXPECT_EQ(real("graphics_3d_transform_stack_empty"), 1);
    expectNoError();
}

// The setters build the world that numpy builds; the vertex is (x, y, z, 1) x world.
TEST_F(Graphics3DOlderBuiltins, WorldTransformsAndTheVertexMatchNumpy) {
    const double angle = 0.7;  // radians
    // The order matters: each add works on the result so far, so the rotation is applied to the
    // vertex first, then the scaling, then the translation. Scaling after translating would also
    // scale the offset.
    real("graphics_3d_transform_set_rotation_z", {R(angle)});
    real("graphics_3d_transform_add_scaling", {R(2), R(0.5), R(3)});
    real("graphics_3d_transform_add_translation", {R(3), R(-4), R(5)});
    const Reals world = reals("graphics_3d_matrix_get", {R(2)});
    // 0.7 radians is about 40.107 degrees, and the sign is turned because the older setters rotate
    // the other way from trs, which therefore gets about -40.107.
    const double degrees = -angle * 180.0 / M_PI;
    // trs applies z rotation, then scaling, then translation (angles in degrees, turned the other way).
    const std::vector<Reals> want = reference({"trs 3 -4 5 0 0" + joined({degrees}) + " 2 0.5 3"});
    expectClose(world, want[0], "world");
    const Reals got = reals("graphics_3d_transform_vertex", {R(7), R(-8), R(9)});
    // The vertex is checked against numpy's own matrix and not the one read back, so a wrong world
    // cannot confirm itself.
    expectClose(got, reference({"vertex" + joined(want[0]) + " 7 -8 9"})[0], "vertex");
    expectNoError();
}

// --- models ----------------------------------------------------------------------------------

TEST_F(Graphics3DOlderBuiltins, ModelLoadLooksInTheSaveAreaThenTheBundle) {
    // This model only supplies file contents: its text is taken once with one command and again
    // after a second was added, so the command count after a load tells which file was read.
    const int32_t maker = int32_t(real("graphics_3d_model_create"));
    real("graphics_3d_model_box", {R(maker), R(0), R(0), R(0), R(1), R(1), R(1), R(1), R(1)});
    const std::string one = getModel(maker)->text();
    real("graphics_3d_model_wall", {R(maker), R(0), R(0), R(0), R(1), R(1), R(1), R(1), R(1)});
    const std::string two = getModel(maker)->text();
    write(bundle + "only_bundle.txt", one);
    write(bundle + "both.txt", one);
    write(save + "both.txt", two);
    write(bundle + "bad.txt", "101\n0\n");

    const int32_t model = int32_t(real("graphics_3d_model_create"));
    struct Case {
        const char* name;
        double result;
        int32_t commands;
    } cases[] = {
        {"only_bundle.txt", 1, 1},
        {"both.txt", 1, 2},  // the save area first
        {"bad.txt", 1, 0},
    };
    for (const Case& c : cases) {
        // Leaves a command in the model before each load. A load replaces what is there: if it
        // added instead, the first case would count 2 and not 1. bad.txt must likewise leave none,
        // though the answer is still 1.
        real("graphics_3d_model_box", {R(model), R(0), R(0), R(0), R(1), R(1), R(1), R(1), R(1)});
        EXPECT_EQ(real("graphics_3d_model_load", {R(model), Arg(c.name)}), c.result) << c.name;
        EXPECT_EQ(getModel(model)->count, c.commands) << c.name;
    }
    EXPECT_TRUE(gLogLines.empty());
    // A missing file is answered with 0 and one log line naming it, not with a game error. The
    // three loads before it must have logged nothing.
    EXPECT_EQ(real("graphics_3d_model_load", {R(model), Arg("missing.txt")}), 0);
    ASSERT_EQ(gLogLines.size(), 1u);
    EXPECT_NE(gLogLines[0].find("missing.txt"), std::string::npos) << gLogLines[0];
    expectNoError();
}

TEST_F(Graphics3DOlderBuiltins, ModelSaveStaysInTheSaveArea) {
    const int32_t model = int32_t(real("graphics_3d_model_create"));
    real("graphics_3d_model_cylinder", {R(model), R(0), R(0), R(0), R(1), R(1), R(1), R(1), R(1), R(1), R(24)});
    // Only the save folder itself exists at this point, so the save has to make sub/dir on the
    // way.
    real("graphics_3d_model_save", {R(model), Arg("sub/dir/m.txt")});
    EXPECT_EQ(read(save + "sub/dir/m.txt"), getModel(model)->text());

    // This is where the name would land if it were resolved against the working directory. The
    // file must not exist beforehand, or its absence afterwards could not be tested.
    const fs::path outside = fs::current_path().parent_path() / "outside.txt";
    ASSERT_FALSE(fs::exists(outside));
    // From the save folder the same name would lead to playform/outside.txt, so both places are
    // checked. The refusal goes to the log and is not a game error.
    real("graphics_3d_model_save", {R(model), Arg("../outside.txt")});
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(dir + "/xdg/playform/outside.txt"));
    ASSERT_FALSE(gLogLines.empty());
    EXPECT_NE(gLogLines.back().find("../outside.txt"), std::string::npos) << gLogLines.back();

    // What was saved loads back whole.
    const int32_t copy = int32_t(real("graphics_3d_model_create"));
    // Loading into a second model and comparing the texts shows that no command or number is lost
    // on the way through the file.
    EXPECT_EQ(real("graphics_3d_model_load", {R(copy), Arg("sub/dir/m.txt")}), 1);
    EXPECT_EQ(getModel(copy)->text(), getModel(model)->text());
    // Destroying removes the model, so its id finds nothing, while clearing keeps the model and
    // only empties it.
    real("graphics_3d_model_destroy", {R(copy)});
    EXPECT_EQ(getModel(copy), nullptr);
    real("graphics_3d_model_clear", {R(model)});
    EXPECT_EQ(getModel(model)->count, 0);
    expectNoError();
}

// --- lights ----------------------------------------------------------------------------------

class Graphics3DLayerLights : public Graphics3DOlderBuiltins {
protected:
    // The base has to run first because it makes the directory. The older-interface game it starts
    // is then stopped and a layer-mode game started in its place.
    void SetUp() override {
        Graphics3DOlderBuiltins::SetUp();
        stop();
        start(true);
    }
    // Seven numbers come back: enabled, 1 for a point light or 0 for a directional one, three for
    // position or direction, the range (1 for a directional light), and the colour.
    Reals light(int32_t index) { return reals("graphics_3d_layer_light_get", {R(index)}); }
};

TEST_F(Graphics3DLayerLights, LightsOutsideZeroToSevenChangeNothing) {
    // Sets up the highest valid light first, so the state being compared is not all zeros and a
    // write spilling over from index 8 has something to disturb.
    real("graphics_3d_layer_light_make_point", {R(7), R(1), R(2), R(3), R(50), R(0xFFFFFF)});
    const LightState3D before = lightState3D;
    platform::takeFakeRenderLog();
    for (double index : {8.0, -1.0}) {
        expectNonFatal("graphics_3d_layer_light_make_directional", {R(index), R(0), R(0), R(1), R(0xFF)});
        expectNonFatal("graphics_3d_layer_light_make_point", {R(index), R(0), R(0), R(1), R(10), R(0xFF)});
        expectNonFatal("graphics_3d_layer_light_enable", {R(index), R(1)});
    }
    // Compares the whole state at once, so a stray change to any light is noticed, not just one to
    // the light that was named.
    EXPECT_EQ(std::memcmp(&before, &lightState3D, sizeof before), 0);
    EXPECT_EQ(joinedLog(platform::takeFakeRenderLog()), "");
}

TEST_F(Graphics3DLayerLights, DirectionalAndPointLightsReadBack) {
    real("graphics_3d_layer_light_make_directional", {R(0), R(0), R(0), R(2), R(0x0000FF)});
    // The length 2 is normalised away and the direction reads back negated, so (0, 0, 2) becomes
    // (0, 0, -1). The colour keeps the engine's order with alpha added: 0xFF0000FF is 4278190335.
    // Making a light does not enable it, so the first number is 0.
    EXPECT_EQ(light(0), (Reals{0, 0, 0, 0, -1, 1, 4278190335.0})) << "pure red, alpha 255, unsigned";
    const std::string log = joinedLog(platform::takeFakeRenderLog());
    EXPECT_NE(log.find("setLight 0 type=3"), std::string::npos) << log;

    real("graphics_3d_layer_light_make_point", {R(3), R(10), R(-20), R(30), R(400), R(0x00FF00)});
    real("graphics_3d_layer_light_enable", {R(3), R(1)});
    EXPECT_EQ(light(3), (Reals{1, 1, 10, -20, 30, 400, double(0xFF00FF00u)}));
    real("graphics_3d_layer_light_enable", {R(3), R(0)});
    EXPECT_EQ(light(3)[0], 0);

    // A point light turned directional drops its position.
    real("graphics_3d_layer_light_make_directional", {R(3), R(3), R(0), R(-4), R(0xFFFFFF)});
    const Reals back = light(3);
    expectClose(back, Reals{0, 0, -0.6, 0, 0.8, 1, double(0xFFFFFFFFu)}, "3 0 -4");
    EXPECT_EQ(std::vector<float>(lightState3D.position[3], lightState3D.position[3] + 4), std::vector<float>(4, 0.0f));
    expectNoError();
}

// (0, 0, 0) has no unit direction: the record holds (0, 0, 0, 1), never NaN,
// and the device keeps the light it had.
TEST_F(Graphics3DLayerLights, ZeroDirectionStoresNoNaN) {
    // The light first gets a valid direction, so the zeros read back below must come from the
    // second call and not from an untouched record.
    real("graphics_3d_layer_light_make_directional", {R(2), R(1), R(0), R(0), R(0xFF)});
    platform::takeFakeRenderLog();
    real("graphics_3d_layer_light_make_directional", {R(2), R(0), R(0), R(0), R(0xFF00)});
    const Reals back = light(2);
    // Only the direction is lost: the new colour is stored all the same, as green with alpha 255.
    EXPECT_EQ(back, (Reals{0, 0, 0, 0, 0, 1, double(0xFF00FF00u)}));
    for (double v : back) EXPECT_FALSE(std::isnan(v));
    // The device is given the zero direction, which the OpenGL layer refuses.
    const std::string log = joinedLog(platform::takeFakeRenderLog());
    EXPECT_NE(log.find("setLight 2 type=3 diffuse=0,1,0 position=0,0,0 direction=0,0,0"), std::string::npos) << log;
    expectNoError();
}

// The call takes exactly one index from 0 to 7. A refusal answers the real 0 instead of an array;
// an array would arrive here as NaN and fail the comparison.
TEST_F(Graphics3DLayerLights, LightGetRefusesBadCallsWithZero) {
    EXPECT_EQ(expectNonFatal("graphics_3d_layer_light_get", {}), 0);
    EXPECT_EQ(expectNonFatal("graphics_3d_layer_light_get", {R(0), R(1)}), 0);
    EXPECT_EQ(expectNonFatal("graphics_3d_layer_light_get", {R(9)}), 0);
    EXPECT_EQ(expectNonFatal("graphics_3d_layer_light_get", {R(-1)}), 0);
}

TEST_F(Graphics3DLayerLights, AmbientEnableAndLightingReadBack) {
    EXPECT_EQ(real("graphics_3d_layer_light_get_ambient"), 0) << "the initial ambient";
    // The ambient colour is kept as 32 unsigned bits, so -1 reads back as 0xFFFFFFFF. Unlike a
    // light's colour it gets no alpha added: 0x203040 returns unchanged.
    real("graphics_3d_layer_light_set_ambient", {R(-1)});
    EXPECT_EQ(real("graphics_3d_layer_light_get_ambient"), 4294967295.0);
    real("graphics_3d_layer_light_set_ambient", {R(0x203040)});
    EXPECT_EQ(real("graphics_3d_layer_light_get_ambient"), double(0x203040));
    // Light 5 was never made, yet it can be enabled and reads back as on.
    real("graphics_3d_layer_light_enable", {R(5), R(1)});
    EXPECT_EQ(light(5)[0], 1);
    EXPECT_EQ(real("graphics_3d_layer_get_lighting"), 0);
    real("graphics_3d_layer_set_lighting", {R(1)});
    EXPECT_EQ(real("graphics_3d_layer_get_lighting"), 1);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateLighting), 1u);
    expectNoError();
}

// The layer names are the older interface's functions registered again.
TEST_F(Graphics3DLayerLights, LayerNamesShareTheOlderFunctions) {
    const char* pairs[][2] = {
        {"graphics_3d_light_set_ambient", "graphics_3d_layer_light_set_ambient"},
        {"graphics_3d_light_make_directional", "graphics_3d_layer_light_make_directional"},
        {"graphics_3d_light_make_point", "graphics_3d_layer_light_make_point"},
        {"graphics_3d_light_enable", "graphics_3d_layer_light_enable"},
        {"graphics_3d_set_lighting", "graphics_3d_layer_set_lighting"},
    };
    // start() sets the game up again for the other interface, so the layer functions are collected
    // first and the older names looked up in a second run. Equal pointers mean one function behind
    // both names.
    std::vector<BuiltinFunction> layer;
    for (const auto& p : pairs) layer.push_back(builtinRegistry.entries[builtinIndexOf(p[1])].function);
    stop();
    start(false);
    for (size_t k = 0; k < std::size(pairs); ++k)
        EXPECT_EQ(builtinRegistry.entries[builtinIndexOf(pairs[k][0])].function, layer[k]) << pairs[k][0];
}

// --- one frame of a game on the real device ------------------------------------------------

// A call of a built-in in the game text: arguments pushed last first.
std::string callLine(const std::string& name, const Reals& arguments) {
    std::ostringstream out;
    // Nine digits keep colours whole: 0xFFFFFF is 16777215, which the default six digits would
    // write as 1.67772e+07, a different number.
    out.precision(9);
    for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) out << "    push.d " << *a << "\n    conv.d.v\n";
    out << "    call.i " << name << "(" << arguments.size() << ")\n    popz.v\n";
    return out.str();
}

constexpr int kFrameWidth = 96, kFrameHeight = 72;
// These repeat the two draw calls in litGameText without the texture argument, -1. The numbers
// have to be changed in both places together, or the pictures no longer show the same shapes.
const char* const kBox = "block -14 -3 -4 -6 5 4 1 1";
const char* const kCylinder = "cylinder 3 -6 -5 10 1 7 1 1 1 24";

std::string litGameText() {
    std::string draw;
    draw += callLine("draw_set_colour", {0xFFFFFF});  // the default draw colour is black
    draw += callLine("graphics_3d_enter", {});
    draw += callLine("graphics_3d_set_backface_culling", {1});
    // Looks from (12, -16, 18) at the origin with z up, a 50 degree view, an aspect of 96 / 72 and
    // depths from 1 to 200. numpyShape passes the same camera.
    draw += callLine("graphics_3d_look_at_full",
                     {12, -16, 18, 0, 0, 0, 0, 0, 1, 50, double(kFrameWidth) / kFrameHeight, 1, 200});
    // Engine colours have blue first and numpy's have red first: 0x302010 here is 102030 there,
    // and the light's 0xC0E0FF is FFE0C0.
    draw += callLine("graphics_3d_light_set_ambient", {0x302010});
    // The direction (-0.96, 1.6, -0.72) has length 2 on purpose, so the engine must normalise it
    // to the (-0.48, 0.8, -0.36) that numpy is given.
    draw += callLine("graphics_3d_light_make_directional", {0, -0.96, 1.6, -0.72, 0xC0E0FF});
    draw += callLine("graphics_3d_light_enable", {0, 1});
    draw += callLine("graphics_3d_set_lighting", {1});
    draw += callLine("graphics_3d_draw_box", {-14, -3, -4, -6, 5, 4, -1, 1, 1});
    draw += callLine("graphics_3d_draw_cylinder", {3, -6, -5, 10, 1, 7, -1, 1, 1, 1, 24});
    return "general\n    version 15\n    mode 1\n    name \"litframe\"\n    window " + std::to_string(kFrameWidth) + " " +
           std::to_string(kFrameHeight) +
           "\n    room_order 0\n    first_instance_id 100002\nend\ncode draw\n" + draw +
           "    exit.i\nend\nobject lamp\n    event 8 0 draw\nend\nroom stage\n    size " +
           std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) +
           "\n    colour 0x000000\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// numpy's picture of one shape: per pixel "RRGGBB", "-" or "e".
std::vector<std::string> numpyShape(const std::string& shape) {
    std::ostringstream view;
    view.precision(9);
    view << "lookat 12 -16 18 0 0 0 0 0 1 50 " << double(kFrameWidth) / kFrameHeight << " 1 200";
    std::string out;
    // The semicolons separate the script's commands. They are quoted so that the shell passes them
    // on instead of ending the command there.
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/shapes_3d_reference.py raster " +
                             std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + " " + view.str() +
                             " \";\" colour FFFFFFFF light 102030 -0.48 0.8 -0.36 FFE0C0 \";\" " + shape,
                         out),
              0)
        << out;
    std::istringstream in(out);
    std::vector<std::string> pixels{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    EXPECT_EQ(pixels.size(), size_t(kFrameWidth) * kFrameHeight);
    // If the script failed, the missing pixels become "e", which the comparison skips. Indexing
    // stays in bounds, and the coverage counts then fail too.
    pixels.resize(size_t(kFrameWidth) * kFrameHeight, "e");
    return pixels;
}

// The game enters 3D mode, sets the camera, an ambient colour and a directional
// light, turns lighting on and draws a box and a cylinder: its last frame is
// numpy's picture of the two, within 2 per channel away from edges.
TEST(Graphics3DLitFrame, PlayformDrawsALitBoxAndCylinder) {
    // The game runs as a separate process here, so none of the fixture's globals are needed, only
    // a directory for its files.
    std::string dir = (fs::temp_directory_path() / "playform-3d-frame-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(litGameText(), game, error)) << error;
    game.baseDirectory = dir;
    game.writeDebugFile = false;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the game is started on it.
    std::ofstream(dir + "/game.data", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    const std::string png = dir + "/last.png";
    std::string output;
    // Without the display variables and with the offscreen driver the game needs no desktop. Error
    // output is merged in, so a failure shows what the game said.
    ASSERT_EQ(runProcess("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir +
                             "' XDG_DATA_HOME='" + dir + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                             "/app/playform' -datafile '" + dir + "/game.data' -frames 1 -lastframe '" + png +
                             "' 2>&1",
                         output),
              0)
        << output;
    // Prints the width and height, then each pixel as RRGGBB row by row, the same order and form
    // as numpyShape returns.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                         "im = Image.open(sys.argv[1]).convert('RGB'); "
                         "print(im.size[0], im.size[1], ' '.join('%02X%02X%02X' % p for p in im.getdata()))\" '" +
                             png + "'",
                         output),
              0)
        << output;
    std::istringstream in(output);
    int width = 0, height = 0;
    in >> width >> height;
    ASSERT_EQ(width, kFrameWidth);
    ASSERT_EQ(height, kFrameHeight);
    std::vector<std::string> got{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    ASSERT_EQ(got.size(), size_t(width) * height);

    // The two shapes apart: a pixel both could cover is left aside.
    const std::vector<std::string> box = numpyShape(kBox), cylinder = numpyShape(kCylinder);
    int covered[2] = {0, 0}, bad = 0;
    // Stops after six wrong pixels, so a wholly wrong picture does not flood the output.
    for (size_t i = 0; i < got.size() && bad < 6; ++i) {
        // numpy draws each shape alone and cannot tell which is in front, so pixels covered by
        // both are left out, as are the edge pixels, where rasterisers may differ.
        if (box[i] == "e" || cylinder[i] == "e" || (box[i] != "-" && cylinder[i] != "-")) continue;
        // A pixel that neither shape covers must show the room's black background, so stray
        // drawing is caught as well.
        const std::string& want = box[i] != "-" ? box[i] : cylinder[i] != "-" ? cylinder[i] : "000000";
        if (box[i] != "-") ++covered[0];
        if (cylinder[i] != "-") ++covered[1];
        const uint32_t a = uint32_t(std::stoul(got[i], nullptr, 16)), b = uint32_t(std::stoul(want, nullptr, 16));
        for (int shift : {0, 8, 16}) {
            // Each channel is compared on its own: 0x80 against 0x82 passes, 0x80 against 0x83
            // does not. The break counts a pixel once even if several channels are off.
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 2) {
                ++bad;
                ADD_FAILURE() << "pixel " << i % kFrameWidth << "," << i / kFrameWidth << " is " << got[i]
                              << ", numpy says " << want;
                break;
            }
        }
    }
    // Makes sure enough pixels of each shape were really compared. Otherwise a view that missed a
    // shape, or an empty reference, could pass on background alone.
    EXPECT_GT(covered[0], 150) << "box";
    EXPECT_GT(covered[1], 150) << "cylinder";
    fs::remove_all(dir);
}

}  // namespace

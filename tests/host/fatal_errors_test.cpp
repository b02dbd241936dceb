// Errors and other ends of a run through the real executable on the sanitizer
// build with leak detection on: a non-fatal report ends its line before the
// next output, and a fatal error, an unattended run's end, a data file that
// cannot be read and a graphics device that cannot be made each unwind to the
// host, run the shutdown (the changed high-score table is saved) and end the
// process with their own code, leaving nothing for the leak checker to report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/game_text_calls.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/runtime_error.h"

namespace fs = std::filesystem;
using namespace game_text;

namespace {

class ErrorsPlayed : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-errors-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fs::create_directories(dir_ + "/tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Run {
        int code = -1;
        std::string output;  // standard output and standard error together
    };
    // Builds the game text into game.form and plays it headless for at most
    // three frames, or as the options say; environment settings go before the
    // program, and the options may name the data file themselves.
    Run play(const std::string& text, const std::string& options = "-frames 3 -datafile game.form",
             const std::string& environment = "") {
        if (!text.empty()) {
            GameDescription game;
            std::string error;
            EXPECT_TRUE(parseGameText(text, game, error)) << error;
            GameFiles files = buildGameFiles(game);
            EXPECT_TRUE(files.ok()) << files.error;
            std::ofstream(dir_ + "/game.form", std::ios::binary)
                .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        }
        Run r;
        r.code = runProcess("cd '" + dir_ + "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                            "ASAN_OPTIONS=detect_leaks=1 " + environment + " TMPDIR='" + dir_ + "/tmp' XDG_DATA_HOME='" +
                            dir_ + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -noerrordialogs " +
                            options + " 2>&1",
                            r.output);
        return r;
    }
    // The game is named "errors", so it saves under that name.
    bool highScoresSaved() const { return fs::exists(dir_ + "/xdg/playform/errors/highscores.dat"); }

    std::string dir_;
};

// A one-room game: the create event runs body; a script `deep` and a step event are there to call.
std::string gameOf(const std::string& create, const std::string& step = "", const std::string& deep = "") {
    return "general\n    version 15\n    name \"errors\"\n    room_order 0\nend\n"
           "globals never_set\n"
           "code create\n" + create + "    exit.i\nend\n"
           "code step\n" + step + "    exit.i\nend\n"
           "code deep\n" + deep + "    push.i 0\n    conv.i.v\n    ret.v\nend\n"
           "script deep deep\n"
           "object thing\n    event 0 0 create\n    event 3 0 step\nend\n"
           "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

std::string say(const std::string& text) { return run("game_control_write_debug_line", {pushText(text)}); }

// What a game holds when the error comes: a buffer, a map, a particle type, a
// surface and a changed high-score table.
std::string holdThings() {
    return runReals("buffer_create", {64, 1, 1}) + runReals("data_structure_map_create", {}) +
           runReals("particle_type_create", {}) + runReals("draw_surface_create", {16, 16}) +
           run("input_dialog_score_add", {pushText("ann"), pushReal(50)});
}

const std::string ReadUnset = "    push.v global.never_set\n    popz.v\n";

// Assets the data file holds, loaded before the first room: a sprite, a sound
// and a font.
const std::string HeldAssets = "sprite s\n    size 16 16\nend\n"
                               "sound snd\n    kind 0\nend\n"
                               "font f\n    face \"x\"\n    size 12\nend\n";

}  // namespace

TEST_F(ErrorsPlayed, ANonFatalReportEndsItsLineBeforeTheNextOutput) {
    // The report text has no line end of its own.
    const Run r = play(gameOf(run("platform_service_event", {pushText("e"), pushText("x"), pushText("y")}) +
                              say("printed after")));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("The service event needs pairs of a name and a number\nprinted after\n"),
              std::string::npos)
        << r.output;
}

// A non-fatal error of the step event comes back every step: it is written
// whole once, and the lines that follow count the other steps (at most one a
// second, and one at the end), so every step is accounted for. A second error
// of the same step is written once and counted apart.
TEST_F(ErrorsPlayed, ANonFatalErrorRepeatedEveryStepIsWrittenOnceAndCounted) {
    constexpr size_t Frames = 40;
    const Run r = play(gameOf("", runReals("buffer_read", {7, 8}) +
                                      run("platform_service_event", {pushText("e"), pushText("x"), pushText("y")})),
                       "-frames " + std::to_string(Frames) + " -datafile game.form");
    EXPECT_EQ(r.code, 0) << r.output;
    for (const std::string message :
         {"buffer_read: 7 is not a buffer", "The service event needs pairs of a name and a number"}) {
        SCOPED_TRACE(message);
        size_t mentions = 0, lines = 0, counted = 0;
        for (size_t at = r.output.find(message); at != std::string::npos; at = r.output.find(message, at + 1)) {
            ++mentions;
            // A count line: The error "<where and what>" happened N more times.
            const size_t lineStart = r.output.rfind('\n', at) + 1;
            if (r.output.compare(lineStart, 11, "The error \"") != 0) continue;
            const size_t number = r.output.find("\" happened ", at);
            ASSERT_NE(number, std::string::npos) << r.output;
            counted += std::stoul(r.output.substr(number + 11));
            ++lines;
        }
        EXPECT_EQ(mentions, lines + 1) << r.output;  // the whole report once
        EXPECT_GE(lines, 1u) << r.output;
        EXPECT_EQ(counted, Frames - 1) << r.output;
    }
    EXPECT_NE(r.output.find("The error \"ERROR in Step Event 0 for object thing: buffer_read: 7 is not a buffer"),
              std::string::npos)
        << r.output;
}

TEST_F(ErrorsPlayed, AFatalErrorShutsTheGameDownAndEndsWithItsCode) {
    struct Case {
        const char* name;
        std::string game;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"a built-in's argument of the wrong kind", gameOf(holdThings() + runReals("buffer_base64_decode_new", {5})),
         BuiltinErrorExitCode, "buffer_base64_decode_new: argument 1 is a number, not a text"},
        {"a variable read before it is set", gameOf(holdThings() + ReadUnset), InterpreterErrorExitCode & 0xFF,
         "is read before it is set"},
        {"a script two calls deep reads a variable never set",
         gameOf(holdThings() + "    call.i deep(0)\n    popz.v\n", "", ReadUnset), InterpreterErrorExitCode & 0xFF,
         "is read before it is set"},
        {"a call of a script that does not exist", gameOf(holdThings() + "    call.i 100077(0)\n    popz.v\n"),
         InterpreterErrorExitCode & 0xFF, "does not exist"},
        {"the room before the first room", gameOf(holdThings() + runReals("action_previous_room", {})), 1,
         "Moving to the previous room before the first room"},
        {"an error in a later step event", gameOf(holdThings(), runReals("buffer_base64_decode_new", {5})),
         BuiltinErrorExitCode, "buffer_base64_decode_new: argument 1 is a number, not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ + "/xdg");
        const Run r = play(c.game);
        EXPECT_EQ(r.code, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        EXPECT_TRUE(highScoresSaved()) << "the shutdown list did not run";
    }
}

TEST_F(ErrorsPlayed, EveryOtherEndOfTheProcessShutsDownAndKeepsItsCode) {
    ASSERT_EQ(mkfifo((dir_ + "/pipe.form").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string game;  // "" builds none
        std::string options;
        std::string environment;
        int exitCode;
        const char* message;  // "" when the run prints nothing of its own
        bool shutdownSeen;    // the game changed its high scores, which the shutdown saves
    };
    const Case cases[] = {
        {"an unattended run ends after its first room", gameOf(holdThings()) + HeldAssets,
         "-unattended -datafile game.form", "", 0, "", true},
        {"an unattended run whose asked last frame cannot be written", gameOf(holdThings()) + HeldAssets,
         "-unattended -datafile game.form -lastframe pipe.form", "", 1, "Cannot write the last frame", true},
        {"a data file that does not exist", "", "-datafile missing.form", "", 1,
         "missing.form could not be read: no such file", false},
        {"a pipe in the data file's place", "", "-datafile pipe.form", "", 1,
         "pipe.form could not be read: is a pipe, not a regular file", false},
        {"no data file given, none beside the program and no dialog", "", "-unattended", "", 1,
         "No game data file was given or chosen", false},
        // The software renderer then offers no context of the version the device needs.
        {"a graphics device that cannot be made", gameOf(holdThings()) + HeldAssets, "-datafile game.form",
         "MESA_GL_VERSION_OVERRIDE=3.0", 255, "The graphics device could not be created", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ + "/xdg");
        const Run r = play(c.game, c.options, c.environment);
        EXPECT_EQ(r.code, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        EXPECT_EQ(highScoresSaved(), c.shutdownSeen) << r.output;
    }
}

namespace {

// A game whose create event runs `create` in a physics room, with a script
// `deep` (script 0, a function entry of its code) that runs `deep` and returns
// what it leaves on top; objectModel turns the object model on, whose
// function values call scripts.
std::string physicsGameOf(const std::string& create, const std::string& deep, bool objectModel) {
    return "general\n    version 15\n    name \"errors\"\n    room_order 0\n" +
           std::string(objectModel ? "    flags 32768\n" : "") + "end\n"
           "globals never_set\n"
           "sprite box\n    size 16 16\nend\n"
           "code create\n" + create + "    exit.i\nend\n"
           "code deep\n    .entry deep_entry body\n    exit.i\nbody:\n" + deep + "    ret.v\nend\n"
           "script deep deep_entry\n"
           "object holder\n    sprite 0\n    event 0 0 create\nend\n"
           "room r0\n    size 64 64\n    physics 1 0 10 0.1\n    instance 8 8 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// A text made at run time (so it is a record of its own to leak), then the
// failing piece added to it: the expression holds the half-built text when the error comes.
std::string heldText(const std::string& name) {
    return pushText(name + " ") + pushText("holds: ") + "    add.v.v\n";
}

}  // namespace

TEST_F(ErrorsPlayed, AFatalEndReleasesWhatEveryLiveFrameHolds) {
    struct Failure {
        const char* name;
        std::string piece;  // leaves a Value on the stack, or ends the run
        int exitCode;
        const char* message;
        const char* objectModelMessage;  // an unset read gives a value there: the add refuses it
    };
    const Failure failures[] = {
        {"a variable read before it is set", "    push.v global.never_set\n", InterpreterErrorExitCode & 0xFF,
         "is read before it is set", "add: the right operand is not set"},
        {"an add of a text and inf",
         heldText("inner") + pushReal(1e308) + pushReal(10) + "    mul.v.v\n    add.v.v\n",
         InterpreterErrorExitCode & 0xFF, "add: the operand types cannot be combined",
         "add: the operand types cannot be combined"},
        {"a fixture attached without a shape",
         "    push.i -1\n    conv.i.v\n    call.i physics_fixture_new(0)\n    call.i physics_fixture_attach(2)\n",
         BuiltinErrorExitCode, "A physics fixture of object holder has no shape",
         "A physics fixture of object holder has no shape"},
    };
    const std::string finish = "    add.v.v\n    popz.v\n";
    for (const Failure& f : failures) {
        struct Place {
            const char* name;
            std::string create, deep;
            bool objectModel = false;
        };
        const std::string inDeep = heldText("deep") + f.piece + "    add.v.v\n";
        const Place places[] = {
            {"in an expression", heldText("create") + f.piece + finish, "    pushi.e 0\n    conv.i.v\n"},
            {"in a called script", heldText("create") + "    call.i deep(0)\n" + finish, inDeep},
            {"in a script called through a function value",
             heldText("create") + "    call.i compiler_helper_self(0)\n    push.i 100000\n    conv.i.v\n"
                                  "    call.i compiler_helper_make_function(1)\n    callw.v 0\n" + finish,
             inDeep, true},
            {"inside a with-block", "    pushi.e -1\n    pushenv end\nstart:\n" + heldText("with") + f.piece + finish +
                                        "end:\n    popenv start\n",
             "    pushi.e 0\n    conv.i.v\n"},
            {"in a script called inside a with-block",
             "    pushi.e -1\n    pushenv end\nstart:\n" + heldText("with") + "    call.i deep(0)\n" + finish +
                 "end:\n    popenv start\n",
             inDeep},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(f.name) + ", " + p.name);
            const Run r = play(physicsGameOf(p.create, p.deep, p.objectModel));
            EXPECT_EQ(r.code, f.exitCode) << r.output;
            EXPECT_NE(r.output.find(p.objectModel ? f.objectModelMessage : f.message), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        }
    }
}

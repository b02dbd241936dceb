// Games that grow what they hold a batch every step, built by the data-file
// builder and played headless by playform under -memorylimit 64: every family
// ends with the out-of-memory error and exit code 1, its peak resident memory
// near the ceiling above the idle game's, whatever store the family uses. An
// image that declares more pixels than are left, an HTTP body larger than the
// ceiling and endless particle emitters have their own games.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/net/python_peer.h"
#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

using namespace game_text;

// The peak may pass the idle game's resident size plus the ceiling by this
// factor; the sanitizer's red zones, shadow and quarantine add to every block.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPeakFactor = 4.0;
#else
constexpr double kPeakFactor = 1.5;
#endif
constexpr long kCeilingKiB = 64 * 1024;
constexpr int kFrames = 1000000;

// One object whose create event runs `before` and whose step event runs `body`
// `batch` times, in a room stepped as fast as the machine allows.
std::string steppedGame(const std::string& before, const std::string& body, int batch) {
    return "general\n    version 15\n    name \"ceiling\"\n    game_name \"ceiling\"\n    room_order 0\nend\n"
           "globals a c d f\nbuiltin async_map\n"
           "code create\n" +
           before +
           "    exit.i\nend\n"
           "code step\n    .locals i\n    pushi.e 0\n    conv.i.v\n    pop.v.v local.i\n"
           "more:\n    pushloc.v local.i\n    pushi.e " +
           std::to_string(batch) + "\n    cmp.i.v lt\n    bf done\n" + body +
           "    pushloc.v local.i\n    pushi.e 1\n    add.i.v\n    pop.v.v local.i\n    b more\n"
           "done:\n    exit.i\nend\n"
           "object actor\n    event 0 0 create\n    event 3 0 step\nend\n"
           "room r0\n    speed 100000\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// Appends the value to the array in global a.
std::string appendToArray(const std::string& value) {
    return run("core_array_set", {pushGlobal("a"), call("core_array_length", {pushGlobal("a")}), value});
}

struct Played {
    int code;
    std::string err;
    long peakKiB;
};

class MemoryCeilingPlayed : public testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_EQ(folder.play(steppedGame("", "", 1), 3, err, "-memorylimit 64", &idleKiB), 0) << err;
    }
    Played play(const std::string& game, const std::string& extra = "") {
        Played p{};
        p.code = folder.play(game, kFrames, p.err, "-memorylimit 64 " + extra, &p.peakKiB);
        return p;
    }
    void expectEndedAtTheCeiling(const Played& p, const std::string& what) {
        EXPECT_EQ(p.code, 1) << what << "\n" << p.err.substr(0, 2000);
        EXPECT_NE(p.err.find("out of memory"), std::string::npos) << what << "\n" << p.err.substr(0, 2000);
        EXPECT_NE(p.err.find("memory ceiling of 64 MiB"), std::string::npos) << what << "\n" << p.err.substr(0, 2000);
        EXPECT_LT(double(p.peakKiB), kPeakFactor * double(kCeilingKiB + idleKiB))
            << what << ": " << p.peakKiB << " KiB at the peak, " << idleKiB << " KiB idle";
    }

    PlayedGameFolder folder{"playform-ceiling-steps"};
    long idleKiB = 0;
};

TEST_F(MemoryCeilingPlayed, EveryFamilyGrownEachStepEndsAtTheCeiling) {
    const std::string text = call("core_text_repeat", {pushText("x"), pushReal(1 << 16)});
    const std::string emptyArray = "    call.i compiler_helper_array_literal(0)\n";
    const std::string format = run("vertex_format_open", {}) + run("vertex_format_append_xy", {}) +
                               run("vertex_format_close", {});
    struct Family {
        const char* what;
        std::string before, body;
        int batch;
    } families[] = {
        {"rooms", "", run("room_add", {}), 200},
        {"cameras", "", run("camera_create", {}), 500},
        {"timelines", "", run("timeline_add", {}), 500},
        {"arrays of empty object literals", emptyArray + "    pop.v.v global.a\n",
         appendToArray("    call.i compiler_helper_object_literal(0)\n"), 2000},
        {"arrays of two-element array literals", emptyArray + "    pop.v.v global.a\n",
         appendToArray(pushReal(1) + pushReal(2) + "    call.i compiler_helper_array_literal(2)\n"), 2000},
        {"vertex formats", "", format, 500},
        {"particle emitters", store("c", "particle_system_create", {}),
         run("particle_emitter_create", {pushGlobal("c")}), 2000},
        {"arrays of texts", emptyArray + "    pop.v.v global.a\n", appendToArray(text), 20},
        {"lists of texts", store("c", "data_structure_list_create", {}),
         run("data_structure_list_add", {pushGlobal("c"), text}), 20},
        {"empty lists", "", run("data_structure_list_create", {}), 2000},
        {"1-byte buffers", "", run("buffer_create", {pushReal(1), pushReal(0), pushReal(1)}), 2000},
        {"1x1 grids", "", run("data_structure_grid_create", {pushReal(1), pushReal(1)}), 2000},
        {"surfaces", "", run("draw_surface_create", {pushReal(256), pushReal(256)}), 8},
        {"instances", "", call("instance_spawn", {pushReal(0), pushReal(0), pushReal(1)}) + "    popz.v\n", 500},
        {"path points", store("c", "path_add", {}),
         run("path_add_point", {pushGlobal("c"), pushReal(1), pushReal(2), pushReal(100)}), 2000},
        {"base64 texts", emptyArray + "    pop.v.v global.a\n",
         appendToArray(call("platform_base64_encode", {text})), 20},
    };
    for (const Family& f : families) {
        const Played p = play(steppedGame(f.before, f.body, f.batch) + "object dummy\nend\n");
        expectEndedAtTheCeiling(p, f.what);
    }
}

// An 8 KB PNG that declares 8192 x 8192 pixels (a 1-bit grey image of zeros,
// written by Python's zlib): its 256 MiB of pixels do not fit in what is left
// of 64 MiB, so the game ends before any of them is allocated.
TEST_F(MemoryCeilingPlayed, AnImageLargerThanWhatIsLeftEndsBeforeItsPixels) {
    std::string out;
    ASSERT_EQ(folder.python(R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
side = 8192
rows = (b"\0" + bytes(side // 8)) * side
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1] + "/big.png", "wb").write(png)
print(len(png))
)",
                            "make_png.py", out),
              0)
        << out;
    ASSERT_LT(std::atol(out.c_str()), 64 * 1024) << out;
    const std::string path = folder.dir() + "/big.png";
    const Played p = play(steppedGame(run("sprite_add", {pushText(path), pushReal(1), pushReal(0), pushReal(0),
                                                         pushReal(0), pushReal(0)}),
                                      "", 1));
    expectEndedAtTheCeiling(p, "an 8192 x 8192 PNG");
}

// A local server sends zeros without end, with and without a Content-Length of
// 1 GiB: the transfer fails (status -1 in the HTTP event) once the body would
// pass the ceiling, the game plays on, and its memory stays near the ceiling.
TEST_F(MemoryCeilingPlayed, AnHttpBodyPastTheCeilingFailsTheTransfer) {
    PythonPeer peer;
    ASSERT_GT(peer.port, 0);
    for (const char* path : {"/endless?announce=1", "/endless"}) {
        const std::string game =
            "general\n    version 15\n    name \"ceiling\"\n    game_name \"ceiling\"\n    room_order 0\nend\n"
            "globals d\nbuiltin async_map\n"
            "code create\n" +
            run("file_http_get", {pushText(peer.url(path))}) +
            "    exit.i\nend\n"
            // Progress events (status 1) come first; the answer ends the game.
            "code got\n" +
            store("d", "data_structure_map_find_value", {pushBuiltin("async_map"), pushText("status")}) +
            "    push.v global.d\n    pushi.e 1\n    cmp.i.v eq\n    bt progress\n" +
            pushGlobal("d") + "    call.i game_control_write_debug_line(1)\n    popz.v\n" + run("instance_request_game_end", {}) +
            "progress:\n    exit.i\nend\n"
            "object actor\n    event 0 0 create\n    event 7 62 got\nend\n"
            "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        Played p{};
        p.code = folder.play(game, 3000, p.err, "-memorylimit 64", &p.peakKiB);
        EXPECT_EQ(p.code, 0) << path << "\n" << p.err;
        EXPECT_NE(("\n" + p.err).find("\n-1\n"), std::string::npos) << path << "\n" << p.err;
        EXPECT_LT(double(p.peakKiB), kPeakFactor * double(kCeilingKiB + idleKiB))
            << path << ": " << p.peakKiB << " KiB at the peak, " << idleKiB << " KiB idle";
    }
}

}  // namespace

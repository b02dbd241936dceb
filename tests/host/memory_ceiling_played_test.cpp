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
#include <vector>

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
// `batch` times, in a small room stepped as fast as the machine allows
// (-flipex: frames are paced by presenting, which a headless run does at once).
std::string steppedGame(const std::string& before, const std::string& body, int batch, const std::string& room = "") {
    return "general\n    version 15\n    name \"ceiling\"\n    game_name \"ceiling\"\n    room_order 0\n"
           "    window 32 32\nend\n"
           "globals a c d f\n"
           "code create\n" +
           before +
           "    exit.i\nend\n"
           "code step\n    .locals i\n    pushi.e 0\n    conv.i.v\n    pop.v.v local.i\n"
           "more:\n    pushloc.v local.i\n    pushi.e " +
           std::to_string(batch) + "\n    cmp.i.v lt\n    bf done\n" + body +
           "    pushloc.v local.i\n    pushi.e 1\n    add.i.v\n    pop.v.v local.i\n    b more\n"
           "done:\n    exit.i\nend\n"
           "object actor\n    event 0 0 create\n    event 3 0 step\nend\nobject dummy\nend\n"
           "room r0\n    speed 100000\n    size 32 32\n" + room + "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// Keeps the value in the list in global a, made by `keeper`.
const std::string keeper = store("a", "data_structure_list_create", {});
std::string keep(const std::string& value) { return run("data_structure_list_add", {pushGlobal("a"), value}); }

struct Played {
    int code;
    std::string err;
    long peakKiB;
};

class MemoryCeilingPlayed : public testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_EQ(folder.play(steppedGame("", "", 1), 30, err, "-flipex -memorylimit 64", &idleKiB), 0) << err;
    }
    Played play(const std::string& game, const std::string& extra = "") {
        Played p{};
        p.code = folder.play(game, kFrames, p.err, "-flipex -memorylimit 64 " + extra, &p.peakKiB);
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

struct Family {
    const char* name;
    std::string before, body;
    int batch;
    std::string room = "";  // lines the room adds (a physics world)
};

std::vector<Family> families() {
    const std::string text = call("core_text_repeat", {pushText("x"), pushReal(1 << 16)});
    const std::string format = run("vertex_format_open", {}) + run("vertex_format_append_xy", {}) +
                               run("vertex_format_close", {});
    // A static body: density 0.
    std::string chain = store("c", "physics_fixture_new", {}) + run("physics_fixture_shape_chain", {pushGlobal("c"), pushReal(0)}) +
                        run("physics_fixture_set_density", {pushGlobal("c"), pushReal(0)});
    for (int k = 0; k < 100; ++k)
        chain += run("physics_fixture_add_vertex", {pushGlobal("c"), pushReal(k), pushReal((k % 2) * 3)});
    auto storeReal = [](const std::string& global, double value) {
        return pushReal(value) + "    pop.v.v global." + global + "\n";
    };
    const std::string physicsRoom = "    physics 1 0 0 0.1\n";
    std::string overlapping = chain;
    for (int k = 0; k < 2000; ++k) overlapping += run("physics_fixture_attach", {pushGlobal("c"), pushReal(100001)});
    std::string sixteenObjects;
    for (int k = 0; k < 16; ++k) sixteenObjects += "    call.i compiler_helper_object_literal(0)\n";
    return {
        {"rooms", "", run("room_add", {}), 400},
        {"cameras", "", run("camera_create", {}), 1000},
        {"timelines", "", run("timeline_add", {}), 1000},
        {"arrays_of_empty_object_literals", keeper, keep(sixteenObjects + "    call.i compiler_helper_array_literal(16)\n"),
         4000},
        {"two_element_array_literals", keeper,
         keep(pushReal(1) + pushReal(2) + "    call.i compiler_helper_array_literal(2)\n"), 8000},
        {"vertex_formats", "", format, 1000},
        {"particle_emitters", store("c", "particle_system_create", {}),
         run("particle_emitter_create", {pushGlobal("c")}), 8000},
        {"texts", keeper, keep(text), 40},
        {"base64_texts", keeper, keep(call("platform_base64_encode", {text})), 40},
        {"empty_lists", "", run("data_structure_list_create", {}), 8000},
        {"one_byte_buffers", "", run("buffer_create", {pushReal(1), pushReal(0), pushReal(1)}), 8000},
        {"one_cell_grids", "", run("data_structure_grid_create", {pushReal(1), pushReal(1)}), 8000},
        {"surfaces", "", run("draw_surface_create", {pushReal(256), pushReal(256)}), 16},
        {"instances", "", call("instance_spawn", {pushReal(0), pushReal(0), pushReal(1)}) + "    popz.v\n", 2000},
        {"path_points", store("c", "path_add", {}),
         run("path_add_point", {pushGlobal("c"), pushReal(1), pushReal(2), pushReal(100)}), 8000},
        // Families no earlier round named: each must meet the same count.
        {"layers_at_one_depth", "", run("layer_create", {pushReal(0)}), 2000},
        {"objects", "", run("object_add", {}), 2000},
        {"particle_types", "", run("particle_type_create", {}), 4000},
        {"empty_maps", "", run("data_structure_map_create", {}), 8000},
        {"room_instances", store("c", "room_add", {}),
         run("room_instance_add", {pushGlobal("c"), pushReal(0), pushReal(0), pushReal(1)}), 8000},
        // Memory a library holds where no allocator hook sees it: only the resident watchdog meets these.
        // The physics library's own heap: a 100-point chain bound to the actor again and again, each
        // copy 10 pixels below the last (its edges' copies, their broad-phase nodes and proxies).
        {"physics_chain_fixtures", chain + storeReal("f", 0),
         run("physics_fixture_attach_offset", {pushGlobal("c"), pushReal(100001), pushReal(0), pushGlobal("f")}) +
             pushGlobal("f") + "    pushi.e 10\n    add.i.v\n    pop.v.v global.f\n",
         1000, physicsRoom},
        // A library's working memory inside one of its calls, where no safe point is: 2,000 copies of the
        // chain on top of each other, bound while loading, and the physics step's search for touching
        // pairs grows without end in the first frame.
        {"physics_pairs_in_one_step", overlapping, "", 1, physicsRoom},
    };
}

class FamilyGrownEachStep : public MemoryCeilingPlayed, public testing::WithParamInterface<Family> {};

TEST_P(FamilyGrownEachStep, EndsAtTheCeiling) {
    const Family& f = GetParam();
    expectEndedAtTheCeiling(play(steppedGame(f.before, f.body, f.batch, f.room)), f.name);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyGrownEachStep, testing::ValuesIn(families()),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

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

// Memory the audio driver holds: the samples of buffer sounds are copied into
// OpenAL, which no allocator hook sees. Played on
// OpenAL's null device, so the driver is there on any machine.
class DriverMemoryPlayed : public MemoryCeilingPlayed {
protected:
    void SetUp() override {
        folder.setEnvironment("ALSOFT_DRIVERS=null");
        MemoryCeilingPlayed::SetUp();
    }
};

// A buffer of 1 MiB of samples in global a.
const std::string samples = store("a", "buffer_create", {pushReal(1 << 20), pushReal(0), pushReal(1)}) +
                            run("buffer_fill", {pushGlobal("a"), pushReal(0), pushReal(1), pushReal(7), pushReal(1 << 20)});
// A sound of the whole buffer: unsigned 8-bit, mono.
const std::string bufferSound = call("audio_create_buffer_sound", {pushGlobal("a"), pushReal(1), pushReal(44100),
                                                                   pushReal(0), pushReal(0), pushReal(0)});

TEST_F(DriverMemoryPlayed, BufferSoundsEndAtTheCeilingMadeInOneStepOrWhileLoading) {
    // Without end in the first step; then 150 in the create event, before any frame.
    expectEndedAtTheCeiling(play(steppedGame(samples, bufferSound + "    popz.v\n", 30000)), "in one step");
    std::string loading = samples;
    for (int k = 0; k < 150; ++k) loading += bufferSound + "    popz.v\n";
    expectEndedAtTheCeiling(play(steppedGame(loading, "", 1)), "150 in the create event");
}

// A sound freed gives its charge back: 4 GiB made and freed 1 MiB at a time
// over 64 frames plays to its end.
TEST_F(DriverMemoryPlayed, BufferSoundsFreedGiveTheirChargeBack) {
    const std::string cycle = bufferSound + "    call.i audio_free_buffer_sound(1)\n    popz.v\n";
    Played p{};
    p.code = folder.play(steppedGame(samples, cycle, 64), 64, p.err, "-flipex -memorylimit 64", &p.peakKiB);
    EXPECT_EQ(p.code, 0) << p.err.substr(0, 2000);
    EXPECT_EQ(p.err.find("out of memory"), std::string::npos) << p.err.substr(0, 2000);
}

// A 40 MB text body arrives within the ceiling, but its copies for the game
// would pass it: the HTTP event says the request failed (status -1) and the
// game plays on to its end.
TEST_F(MemoryCeilingPlayed, AnHttpBodyThatCannotBeHandedOverFailsTheRequest) {
    PythonPeer peer;
    ASSERT_GT(peer.port, 0);
    const std::string game =
        "general\n    version 15\n    name \"ceiling\"\n    game_name \"ceiling\"\n    room_order 0\n"
        "    window 32 32\nend\n"
        "globals d\nbuiltin async_map\n"
        "code create\n" +
        run("file_http_get", {pushText(peer.url("/letters?size=40000000"))}) +
        "    exit.i\nend\n"
        "code got\n" +
        store("d", "data_structure_map_find_value", {pushBuiltin("async_map"), pushText("status")}) +
        "    push.v global.d\n    pushi.e 1\n    cmp.i.v eq\n    bt progress\n" + pushGlobal("d") +
        "    call.i game_control_write_debug_line(1)\n    popz.v\n" + run("instance_request_game_end", {}) +
        "progress:\n    exit.i\nend\n"
        "object actor\n    event 0 0 create\n    event 7 62 got\nend\n"
        "room r0\n    size 32 32\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    Played p{};
    p.code = folder.play(game, 100000, p.err, "-flipex -memorylimit 64", &p.peakKiB);
    EXPECT_EQ(p.code, 0) << p.err.substr(0, 2000);
    EXPECT_NE(("\n" + p.err).find("\n-1\n"), std::string::npos) << p.err.substr(0, 2000);
    EXPECT_EQ(p.err.find("out of memory"), std::string::npos) << p.err.substr(0, 2000);
}

// A local server sends zeros without end, with and without a Content-Length of
// 1 GiB: the transfer fails (status -1 in the HTTP event) once the body would
// pass the ceiling, the game plays on, and its memory stays near the ceiling.
TEST_F(MemoryCeilingPlayed, AnHttpBodyPastTheCeilingFailsTheTransfer) {
    PythonPeer peer;
    ASSERT_GT(peer.port, 0);
    for (const char* path : {"/endless?announce=1", "/endless"}) {
        const std::string game =
            "general\n    version 15\n    name \"ceiling\"\n    game_name \"ceiling\"\n    room_order 0\n"
            "    window 32 32\nend\n"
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
            "room r0\n    size 32 32\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        Played p{};
        p.code = folder.play(game, 100000, p.err, "-flipex -memorylimit 64", &p.peakKiB);
        EXPECT_EQ(p.code, 0) << path << "\n" << p.err;
        EXPECT_NE(("\n" + p.err).find("\n-1\n"), std::string::npos) << path << "\n" << p.err;
        EXPECT_LT(double(p.peakKiB), kPeakFactor * double(kCeilingKiB + idleKiB))
            << path << ": " << p.peakKiB << " KiB at the peak, " << idleKiB << " KiB idle";
    }
}

}  // namespace

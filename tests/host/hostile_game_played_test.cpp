// Games that try to reach past what the player allowed, built by the data-file
// builder and played headless by playform: starting programs needs the
// player's switch, and scripts that allocate without end meet the memory ceiling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using namespace game_text;

// One object whose create event runs the code once, in one room.
std::string gameWithCreate(const std::string& code) {
    return "general\n    version 15\n    name \"hostile\"\n    game_name \"hostile\"\n    room_order 0\nend\n"
           "code create\n" +
           code +
           "    exit.i\nend\n"
           "object actor\n    event 0 0 create\nend\n"
           "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// A game that asks /bin/sh to write a file outside its save area, waiting for it.
TEST(HostileGamePlayed, StartingAProgramNeedsThePlayersSwitch) {
    PlayedGameFolder folder("playform-programs");
    const std::string outside = folder.dir() + "/outside";
    fs::create_directories(outside);
    const std::string game = gameWithCreate(print(
        "file_execute_program", {pushText("/bin/sh"), pushText("-c \\\"echo X > " + outside + "/file\\\""), pushReal(1)}));
    const std::string log = folder.dir() + "/log";
    struct Case {
        const char* extra;
        const char* result;
        bool written;
    } cases[] = {{"", "-1", false}, {"-allowprograms", "0", true}};
    for (const Case& c : cases) {
        std::string err;
        fs::remove(log);
        EXPECT_EQ(folder.play(game, 2, err, std::string(c.extra) + " -outputlog '" + log + "'"), 0) << err;
        EXPECT_NE(("\n" + err).find("\n" + std::string(c.result) + "\n"), std::string::npos) << c.extra << err;
        EXPECT_EQ(fs::exists(outside + "/file"), c.written) << c.extra;
        EXPECT_EQ(readAll(log).find("start playform with -allowprograms") != std::string::npos, !c.written)
            << readAll(log);
    }
    EXPECT_EQ(readAll(outside + "/file"), "X\n");
}

// A game switch whose name tries to close the quoted path in the next run's
// command line and add a switch of its own: the switch is refused, so no
// program starts, no log is written outside and the player's ceiling holds
// (the step event keeps 16 MiB a frame, past 64 MiB by frame five).
TEST(HostileGamePlayed, AGameSwitchNameAddsNoSwitchToTheNextRun) {
    PlayedGameFolder folder("playform-switch");
    const std::string outside = folder.dir() + "/outside";
    fs::create_directories(outside);
    struct Case {
        const char* what;
        std::string name;
        const char* person;
        int frames, exitCode;
    } cases[] = {
        {"programs", "g.data\\\" -allowprograms \\\"", "", 3, 0},
        {"an output log outside", "g.data\\\" -outputlog \\\"" + outside + "/log", "", 3, 0},
        {"a raised ceiling", "g.data\\\" -memorylimit \\\"4000", "-memorylimit 64", 30, 1},
    };
    for (const Case& c : cases) {
        const bool allocates = c.exitCode != 0;
        const std::string game =
            "general\n    version 15\n    name \"hostile\"\n    game_name \"hostile\"\n    room_order 0\nend\n"
            "code create\n" +
            print("file_execute_program",
                  {pushText("/bin/sh"), pushText("-c \\\"echo X > " + outside + "/file\\\""), pushReal(1)}) +
            run("platform_switch_game", {pushText(c.name), pushText(""), pushReal(0), pushReal(0)}) +
            "    exit.i\nend\ncode step\n" +
            (allocates ? run("buffer_create", {pushReal(16 << 20), pushReal(0), pushReal(1)}) : "") +
            "    exit.i\nend\n"
            "object actor\n    event 0 0 create\n    event 3 0 step\nend\n"
            "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        std::string err;
        EXPECT_EQ(folder.play(game, c.frames, err, c.person), c.exitCode) << c.what << "\n" << err;
        EXPECT_NE(err.find("holds a quote"), std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(err.find("\n0\n"), std::string::npos) << c.what << "\n" << err;
        EXPECT_TRUE(fs::is_empty(outside)) << c.what;
        if (allocates) {
            EXPECT_NE(err.find("memory ceiling of 64 MiB"), std::string::npos) << err;
        }
    }
}

// The create event allocates in a loop that never ends by itself, one program
// per family a script can grow; under a 64 MiB ceiling each ends with the
// out-of-memory error and exit code 1, never a signal, and its peak resident
// memory stays near the ceiling above what an idle game takes.
TEST(HostileGamePlayed, EndlessAllocationEndsAtTheMemoryCeiling) {
    const std::string bigText = call("core_text_repeat", {pushText("x"), pushReal(1 << 20)});
    const std::string format = run("vertex_format_open", {}) + run("vertex_format_append_xy", {}) +
                               store("f", "vertex_format_close", {});
    const std::string fixture = run("physics_world_create", {pushReal(0.1)}) + store("f", "physics_fixture_new", {}) +
                                run("physics_fixture_shape_circle", {pushGlobal("f"), pushReal(4)}) +
                                run("physics_fixture_set_density", {pushGlobal("f"), pushReal(1)});
    const std::string spawn = call("instance_spawn", {pushReal(0), pushReal(0), pushReal(1)});
    struct Program {
        const char* what;
        std::string before, body;
    } programs[] = {
        {"buffers", "", run("buffer_create", {pushReal(16 << 20), pushReal(0), pushReal(1)})},
        {"1-byte buffers", "", run("buffer_create", {pushReal(1), pushReal(0), pushReal(1)})},
        {"grids", "", run("data_structure_grid_create", {pushReal(1024), pushReal(1024)})},
        {"1x1 grids", "", run("data_structure_grid_create", {pushReal(1), pushReal(1)})},
        {"empty lists", "", run("data_structure_list_create", {})},
        {"empty stacks", "", run("data_structure_stack_create", {})},
        {"empty queues", "", run("data_structure_queue_create", {})},
        {"empty priority queues", "", run("data_structure_priority_create", {})},
        {"a list of texts", store("c", "data_structure_list_create", {}),
         run("data_structure_list_add", {pushGlobal("c"), bigText})},
        {"a queue of texts", store("c", "data_structure_queue_create", {}),
         run("data_structure_queue_enqueue", {pushGlobal("c"), bigText})},
        {"a map of texts", store("c", "data_structure_map_create", {}),
         run("data_structure_map_add",
             {pushGlobal("c"), call("data_structure_map_size", {pushGlobal("c")}), bigText})},
        {"maps", "", run("data_structure_map_add", {call("data_structure_map_create", {}), pushText("k"), bigText})},
        {"surfaces", "", run("draw_surface_create", {pushReal(1024), pushReal(1024)})},
        {"instances", "", spawn + "    popz.v\n"},
        {"physics bodies", fixture, run("physics_fixture_attach", {pushGlobal("f"), spawn})},
        {"vertex buffers", "", run("vertex_buffer_new", {})},
        {"vertex buffers from a buffer",
         format + store("c", "buffer_create", {pushReal(1 << 20), pushReal(0), pushReal(1)}),
         run("vertex_buffer_new_from_buffer", {pushGlobal("c"), pushGlobal("f")})},
        {"vertex writes", format + store("c", "vertex_buffer_new", {}) +
                              run("vertex_buffer_open_write", {pushGlobal("c"), pushGlobal("f")}),
         run("vertex_buffer_put_xy", {pushGlobal("c"), pushReal(1), pushReal(2)})},
        {"particle systems", "", run("particle_system_create", {})},
        {"particles", store("c", "particle_system_create", {}) + store("d", "particle_type_create", {}),
         run("particle_particles_create", {pushGlobal("c"), pushReal(0), pushReal(0), pushGlobal("d"), pushReal(250000)})},
        {"paths", "", run("path_add", {})},
        {"path points", store("c", "path_add", {}),
         run("path_add_point", {pushGlobal("c"), pushReal(1), pushReal(2), pushReal(100)})},
    };
    auto game = [](const std::string& code) { return "globals c d f\n" + gameWithCreate(code) + "object dummy\nend\n"; };
    PlayedGameFolder folder("playform-ceiling");
    std::string err;
    long idleKiB = 0, peakKiB = 0;
    ASSERT_EQ(folder.play(game(""), 2, err, "-memorylimit 64", &idleKiB), 0) << err;
    // The sanitizer's red zones and shadow add to every block it counts.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kSlack = 4;
#else
    constexpr long kSlack = 2;
#endif
    for (const Program& p : programs) {
        const std::string endless = p.before + "loop:\n" + p.body + "    b loop\n";
        EXPECT_EQ(folder.play(game(endless), 2, err, "-memorylimit 64", &peakKiB), 1) << p.what << "\n" << err;
        EXPECT_NE(err.find("out of memory"), std::string::npos) << p.what << "\n" << err;
        EXPECT_NE(err.find("memory ceiling of 64 MiB"), std::string::npos) << p.what << "\n" << err;
        EXPECT_LT(peakKiB - idleKiB, kSlack * 64 * 1024) << p.what << ": " << peakKiB << " KiB at the peak, "
                                                        << idleKiB << " KiB idle";
    }
}

}  // namespace

// Games stuck in an endless loop, built by the data-file builder and played
// headless by playform: SIGINT, SIGTERM or SIGHUP sent once the game says it
// is looping ends it within a generous bound, as a closed window ends it (its
// game-end event runs, exit status 0), wherever the loop is: in an event, in
// a called script, in a sort's comparison function, in a forEach callback, in
// a recursion that never branches. A
// second SIGINT ends the process at once, even while the game-end event loops.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"

namespace {

using namespace game_text;

// Runs the rest of the line and works through the steps of its second
// argument (comma-separated): a signal name sends that signal, any other text
// waits until the error file (first argument) holds it. Then prints the exit
// status (128 + the signal when one ended it) and the seconds from the first
// signal to the end. A game still running 60 s after that is killed and shows
// as 137.
const char* kSignalMeter =
    "python3 -c 'import signal, subprocess, sys, time\n"
    "log, steps = sys.argv[1], sys.argv[2].split(\",\")\n"
    "p = subprocess.Popen(sys.argv[3:])\n"
    "start = None\n"
    "for step in steps:\n"
    "    if step.startswith(\"SIG\"):\n"
    "        start = start or time.time()\n"
    "        if p.poll() is None: p.send_signal(getattr(signal, step))\n"
    "        continue\n"
    "    limit = time.time() + 120\n"
    "    while p.poll() is None and time.time() < limit:\n"
    "        try:\n"
    "            if step in open(log).read(): break\n"
    "        except OSError:\n"
    "            pass\n"
    "        time.sleep(0.01)\n"
    "    time.sleep(0.3)\n"
    "start = start or time.time()\n"
    "try:\n"
    "    p.wait(60)\n"
    "except subprocess.TimeoutExpired:\n"
    "    p.kill()\n"
    "    p.wait()\n"
    "code = p.returncode if p.returncode >= 0 else 128 - p.returncode\n"
    "print(code, round(time.time() - start, 3))'";

std::string say(const std::string& text) { return run("game_control_write_debug_line", {pushText(text)}); }
// A loop without end under its own label.
std::string forever(const std::string& label) { return label + ":\n    b " + label + "\n"; }

// A recursion with no loop and no branch, 2^32 leaves deep: fan(d) calls step(d + 1) twice,
// step(d) calls fan(d) by index (3) while d < 32, then leaf (5).
const std::string depth = "    push.v builtin.argument0\n";
const std::string recursion =
    "fan:\n" + depth + "    pushi.e 1\n    add.i.v\n    call.i step(1)\n    popz.v\n" + depth +
    "    pushi.e 1\n    add.i.v\n    call.i step(1)\n    popz.v\n    pushi.e 0\n    conv.i.v\n    ret.v\n"
    "step:\n" + depth + depth +
    "    pushi.e 5\n    shr.i.v\n    pushi.e 2\n    mul.i.v\n    pushi.e 3\n    add.i.v\n"
    "    call.i script_execute(2)\n    ret.v\n"
    "leaf:\n    pushi.e 0\n    conv.i.v\n    ret.v\n";

// One object whose create event runs `create`; its game-end event says "game end" and then runs `ending`.
// The code entry holds the scripts: spin (loops for ever), compare (a sort's comparison that loops for
// ever), visit (a forEach callback that loops for ever) and the recursion's fan, step and leaf.
std::string stuckGame(const std::string& create, const std::string& ending = "") {
    return "general\n    version 15\n    name \"stuck\"\n    room_order 0\n    window 32 32\n    flags 32768\nend\n"
           "instance slot0 slot1 sort forEach\nbuiltin argument0\n"
           "code create\n    .locals a\n" +
           say("looping") + create + "    exit.i\n" +
           "spin:\n" + forever("spin_loop") +
           "compare:\n" + forever("compare_loop") +
           "visit:\n" + forever("visit_loop") + recursion +
           "    .entry spin_entry spin\n    .entry compare_entry compare args 2\n    .entry visit_entry visit args 3\n"
           "    .entry fan_entry fan args 1\n    .entry step_entry step args 1\n    .entry leaf_entry leaf args 1\n"
           "end\n"
           "code ending\n" + say("game end") + ending + "    exit.i\nend\n"
           "script spin spin_entry\nscript compare compare_entry\nscript visit visit_entry\n"
           "script fan fan_entry\nscript step step_entry\nscript leaf leaf_entry\n"
           "object actor\n    event 0 0 create\n    event 7 3 ending\nend\n"
           "room r0\n    size 32 32\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// A three-element array in local a, then a.method(the script as a function).
std::string methodWithScript(const std::string& method, int scriptIndex) {
    return "    pushi.e 2\n    conv.i.v\n    pushi.e 1\n    conv.i.v\n    pushi.e 3\n    conv.i.v\n"
           "    call.i compiler_helper_array_literal(3)\n    pop.v.v local.a\n"
           "    push.i " + std::to_string(100000 + scriptIndex) +
           "\n    conv.i.v\n    call.i compiler_helper_make_function(1)\n"
           "    push.v local.a\n    push.v local.a\n    push.v -9." + method + "\n    callw.v 1\n    popz.v\n";
}

struct Ended {
    int code = -1;  // playform's exit status as the meter saw it
    double seconds = 1e9;
    std::string errors;
};

Ended playStuck(const std::string& game, const std::string& signals) {
    PlayedGameFolder folder("playform-interrupt");
    const std::string errors = folder.dir() + "/errors";
    folder.setMeter(std::string(kSignalMeter) + " '" + errors + "' '" + signals + "'");
    Ended e;
    long unused = 0;
    std::string err;
    EXPECT_EQ(folder.play(game, 1000000, err, "", &unused), 0) << err;  // the meter's own status
    std::istringstream(folder.meterLine()) >> e.code >> e.seconds;
    e.errors = err;
    return e;
}

// Generous: a loaded two-core machine running the sanitizer build.
constexpr double kBoundSeconds = 10.0;

struct Place {
    const char* name;
    std::string create;
};

std::vector<Place> places() {
    return {
        {"in_an_event", forever("event_loop")},
        {"in_a_called_script", "    call.i spin(0)\n    popz.v\n"},
        {"in_a_sorts_comparison", methodWithScript("sort", 1)},
        {"in_a_for_each_callback", methodWithScript("forEach", 2)},
        {"in_a_recursion_without_a_loop", "    pushi.e 0\n    conv.i.v\n    call.i fan(1)\n    popz.v\n"},
    };
}

class StuckGame : public testing::TestWithParam<Place> {};

TEST_P(StuckGame, EachTerminationSignalEndsItAsAClosedWindowDoes) {
    for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
        SCOPED_TRACE(signal);
        const Ended e = playStuck(stuckGame(GetParam().create), std::string("looping,") + signal);
        EXPECT_EQ(e.code, 0) << e.errors.substr(0, 3000);
        EXPECT_LT(e.seconds, kBoundSeconds);
        // The game's end event ran, as after a close.
        EXPECT_NE(e.errors.find("game end"), std::string::npos) << e.errors.substr(0, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, StuckGame, testing::ValuesIn(places()),
                         [](const testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

// The first SIGINT ends the loop in the create event; the game-end event then
// loops for ever too, and the second SIGINT ends the process at once.
TEST(StuckGameEnd, ASecondSigintEndsTheProcessAtOnce) {
    const Ended e = playStuck(stuckGame(forever("event_loop"), forever("end_loop")), "looping,SIGINT,game end,SIGINT");
    EXPECT_EQ(e.code, 128 + 2) << e.errors.substr(0, 3000);
    EXPECT_LT(e.seconds, kBoundSeconds);
    EXPECT_NE(e.errors.find("game end"), std::string::npos) << e.errors.substr(0, 3000);
    EXPECT_NE(e.errors.find("interrupted again"), std::string::npos) << e.errors.substr(0, 3000);
}

}  // namespace

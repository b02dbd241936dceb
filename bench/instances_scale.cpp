// A game of N moving, drawn instances played headless through the runtime's
// own start-up, frame tick and shut-down: per frame, the time of the step
// events and motion, of the collision phase and of the frame drawing (read
// from the engine-step sections the frame loop opens), then the time to leave
// the room, to enter it again and to quit the game with N instances in it.
//
// Usage: playform-instances-scale N [FRAMES [on|off [no-events]]]
// Prints: N STEP_US COLLISION_US DRAW_US FRAME_US LEAVE_MS ENTER_MS QUIT_MS
// (per-frame figures are the mean over the frames). on or off sets the
// collision-tree option (the builder's default is on); no-events leaves out
// the movers' collision event, so no pair of types has one.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/startup.h"
#include "platform/message_pump.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/sprite_chunk.h"
#include "vm/loop/interpreter.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Engine-step section ids the frame loop opens (category 6).
constexpr int32_t kEngineStepCategory = 6;
constexpr int32_t kCollisionSection = 0;
constexpr int32_t kStepEventsSection = 4;
constexpr int32_t kMotionSection = 5;
constexpr int32_t kDrawingSection = 12;

// The profiler hooks stand in for the profiler: only the outermost section is
// open at a time, so code and built-in calls inside it take their usual path.
struct SectionClock {
    int32_t depth = 0;
    int32_t openId = -1;
    Clock::time_point openedAt;
    double total[16] = {};
} sections;

bool profilerOn() { return sections.depth == 0; }
void beginSection(int32_t category, int32_t id) {
    ++sections.depth;
    sections.openId = category == kEngineStepCategory && id >= 0 && id < 16 ? id : -1;
    sections.openedAt = Clock::now();
}
void endSection() {
    --sections.depth;
    if (sections.openId >= 0) sections.total[sections.openId] += microsecondsSince(sections.openedAt);
    sections.openId = -1;
}
bool noFrameRateLimit() { return false; }

// A 16 x 16 sprite with a lighter border, packed by the builder.
SpriteDeclaration dotSprite() {
    SpriteDeclaration sprite;
    sprite.name = "dot";
    sprite.precise = false;
    SpriteFrameImage image{"", 16, 16, {}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            image.rgba.insert(image.rgba.end(), {uint8_t(edge ? 255 : 40), uint8_t(edge ? 220 : 120), 200, 255});
        }
    sprite.images.push_back(image);
    return sprite;
}

// One creation code per direction: the mover's speeds, and a depth of -y as
// top-down games sort, so the room's depth-ordered list differs from the order
// in which the instances were made.
std::string speedCode(const char* name, int hspeed, int vspeed) {
    return std::string("code ") + name + "\n    pushi.e " + std::to_string(hspeed) + "\n    conv.i.v\n" +
           "    pop.v.v self.hspeed\n    pushi.e " + std::to_string(vspeed) + "\n    conv.i.v\n" +
           "    pop.v.v self.vspeed\n    push.v self.y\n    neg.v.v\n    pop.v.v self.depth\n    exit.i\nend\n";
}

// Movers (object 0) bounce off the room's edges and turn around on meeting a
// block (object 1); one block stands per 100 movers. Room 0 holds them at a
// constant density (one 16 x 16 instance per 32 x 32 pixels) under a 640 x 480
// view; room 1 is empty.
std::string gameText(int count, const std::string& tree, bool events) {
    const int side = int(std::ceil(std::sqrt(double(count)))) * 32;
    const int blocks = count / 100 + 1;
    std::string text = "general\n    version 15\n    name \"scale\"\n    mode 0\n    window 640 480\n    room_order 0 1\n"
                       "    first_instance_id " + std::to_string(100001 + count + blocks) + "\nend\n"
                       "builtin x y hspeed vspeed depth room_width room_height\n";
    if (tree == "on" || tree == "off") text += "options\n    collision_tree " + tree + "\nend\n";
    text += speedCode("go_a", 2, 1) + speedCode("go_b", -1, 2) + speedCode("go_c", -2, -1) + speedCode("go_d", 1, -2);
    text += "code mover_step\n"
            "    push.v self.x\n    push.v self.hspeed\n    add.v.v\n    pushi.e 0\n    cmp.i.v lt\n"
            "    push.v self.x\n    push.v self.hspeed\n    add.v.v\n    pushbltn.v builtin.room_width\n"
            "    pushi.e 16\n    sub.i.v\n    cmp.v.v gt\n    or.b.b\n    bf horizontal_ok\n"
            "    push.v self.hspeed\n    neg.v.v\n    pop.v.v self.hspeed\nhorizontal_ok:\n"
            "    push.v self.y\n    push.v self.vspeed\n    add.v.v\n    pushi.e 0\n    cmp.i.v lt\n"
            "    push.v self.y\n    push.v self.vspeed\n    add.v.v\n    pushbltn.v builtin.room_height\n"
            "    pushi.e 16\n    sub.i.v\n    cmp.v.v gt\n    or.b.b\n    bf vertical_ok\n"
            "    push.v self.vspeed\n    neg.v.v\n    pop.v.v self.vspeed\nvertical_ok:\n    exit.i\nend\n"
            "code mover_meets_block\n"
            "    push.v self.hspeed\n    neg.v.v\n    pop.v.v self.hspeed\n"
            "    push.v self.vspeed\n    neg.v.v\n    pop.v.v self.vspeed\n    exit.i\nend\n";
    text += std::string("object mover\n    sprite 0\n    event 3 0 mover_step\n") +
            (events ? "    event 4 1 mover_meets_block\n" : "") + "end\n"
            "object block\n    sprite 0\nend\n";
    text += "room field\n    size " + std::to_string(side) + " " + std::to_string(side) +
            "\n    speed 60\n    flags 1\n    view 1 0 0 640 480 0 0 640 480 0 0 -1 -1 -1\n";
    const char* codes[] = {"go_a", "go_b", "go_c", "go_d"};
    uint32_t random = 12345;
    auto next = [&random](int range) {
        random = random * 1664525u + 1013904223u;
        return int((random >> 8) % uint32_t(range));
    };
    int id = 100001;
    for (int k = 0; k < count; ++k)
        text += "    instance " + std::to_string(next(side - 16)) + " " + std::to_string(next(side - 16)) + " 0 " +
                std::to_string(id++) + " " + codes[k % 4] + " 1 1 0xFFFFFFFF 0\n";
    for (int k = 0; k < blocks; ++k)
        text += "    instance " + std::to_string(next(side - 16)) + " " + std::to_string(next(side - 16)) + " 1 " +
                std::to_string(id++) + " - 1 1 0xFFFFFFFF 0\n";
    text += "end\nroom empty\n    size 640 480\n    speed 60\nend\n";
    return text;
}

// The measured room changes and the quit, apart so that callgrind can count
// each (bench/instances-scale --instructions toggles collection on them).
[[gnu::noinline]] void leaveTheRoom() { switchToRoom(1); }
[[gnu::noinline]] void enterTheRoomAgain() { switchToRoom(0); }
[[gnu::noinline]] void quitTheGame() {
    stopGame();
    stopServices();
    shutdownModules();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::string tree = argc > 3 ? argv[3] : "";
    const bool events = !(argc > 4 && std::string(argv[4]) == "no-events");
    if (count < 1 || frames < 1 || !(tree.empty() || tree == "on" || tree == "off")) {
        std::fprintf(stderr, "usage: playform-instances-scale N [FRAMES [on|off [no-events]]]\n");
        return 2;
    }
    char folderName[] = "/tmp/playform-instances-scale-XXXXXX";
    if (!mkdtemp(folderName)) return 1;
    const std::string folder = folderName;
    std::filesystem::create_directories(folder + "/tmp");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/xdg").c_str(), 1);
    setenv("MESA_SHADER_CACHE_DIR", (folder + "/mesa").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    GameDescription game;
    std::string error;
    if (!parseGameText(gameText(count, tree, events), game, error)) {
        std::fprintf(stderr, "instances-scale: %s\n", error.c_str());
        return 1;
    }
    game.writeDebugFile = false;
    game.sprites.push_back(dotSprite());
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "instances-scale: %s\n", files.error.c_str());
        return 1;
    }
    const std::string path = folder + "/scale.data";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));

    parseCommandLineArguments({"playform-instances-scale", "-nosound", "-datafile", path});
    initModules();
    if (!startUp()) {
        std::fprintf(stderr, "instances-scale: the game did not start\n");
        return 1;
    }
    interpreterHooks.profilerOn = profilerOn;
    interpreterHooks.beginProfilerSection = beginSection;
    interpreterHooks.endProfilerSection = endSection;
    frameLoopHooks.frameRateLimitOn = noFrameRateLimit;

    Clock::time_point start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        platform::runMessagePumpStep();
        if (!hostHooks.frameTick()) {
            std::fprintf(stderr, "instances-scale: the game ended after %d frames\n", f);
            return 1;
        }
    }
    const double frameTime = microsecondsSince(start) / frames;
    interpreterHooks.profilerOn = nullptr;

    start = Clock::now();
    leaveTheRoom();
    const double leave = microsecondsSince(start);
    start = Clock::now();
    enterTheRoomAgain();
    const double enter = microsecondsSince(start);
    // One more frame sorts the new instances by depth before the game quits.
    platform::runMessagePumpStep();
    hostHooks.frameTick();

    start = Clock::now();
    quitTheGame();
    const double quit = microsecondsSince(start);

    const double* t = sections.total;
    std::printf("%d %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", count, (t[kStepEventsSection] + t[kMotionSection]) / frames,
                t[kCollisionSection] / frames, t[kDrawingSection] / frames, frameTime, leave / 1000, enter / 1000,
                quit / 1000);
    std::filesystem::remove_all(folder);
    return 0;
}

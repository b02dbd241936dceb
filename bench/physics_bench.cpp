// Boxes falling into a walled container and coming to rest in a pile, with
// collision handlers between the boxes and with the walls (so contacts are
// recorded and dispatched as events). Each frame steps the room's world
// through PhysicsWorld::step; beside it, a bare library world holding copies
// of the same bodies takes the same steps with the same iterations, in the
// same run, frame by frame. Prints NAME N PLAYFORM_US BOX2D_US RATIO per size
// (microseconds per frame over FRAMES frames, 300 by default). The size is
// the first argument; --header as the second prints the column names first.
//
// "particles N": water of N physics particles settling in a walled box. At
// any size it prints particles-grid N GRID_US ALLPAIRS_US RATIO (one sub-step's
// pair search by the grid against all pairs, the same particles, the same
// run, the fastest of 40 calls each; the ratio is all-pairs over grid) and particles-step N STEP_US (the
// whole world step per frame, over FRAMES frames).
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "physics/fixture_defaults.h"
#include "physics/physics_world.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/loop/interpreter.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

namespace {

constexpr int32_t kBox = 16;  // pixels
constexpr int32_t kGap = 4;

std::string objectText(const char* name, const std::string& physics, int w, int h, std::vector<int> hits) {
    std::string t = std::string("object ") + name + "\n    sprite 0\n    physics uses 1 " + physics + "\n";
    for (const char* p : {"0 0", "W 0", "W H", "0 H"}) {
        std::string point = p;
        if (auto k = point.find('W'); k != std::string::npos) point.replace(k, 1, std::to_string(w));
        if (auto k = point.find('H'); k != std::string::npos) point.replace(k, 1, std::to_string(h));
        t += "    point " + point + "\n";
    }
    for (int hit : hits) t += "    event 4 " + std::to_string(hit) + " hit\n";
    return t + "end\n";
}

// Objects: 0 floor, 1 side wall, 2 box; the box handles the walls and boxes,
// the walls handle the boxes.
std::string gameText(int n) {
    const int cols = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + cols - 1) / cols;
    const int inner = cols * (kBox + kGap) + kGap;
    const int floorY = rows * (kBox + kGap) + 200;
    std::string t =
        "general\n    version 15\n    name \"pile\"\n    mode 0\n    room_order 0\nend\n"
        "code hit\n    exit.i\nend\n"
        "sprite box\n    size 16 16\nend\n";
    t += objectText("floor", "shape 1 density 0", inner + 2 * kBox, kBox, {2});
    t += objectText("side", "shape 1 density 0", kBox, floorY, {2});
    t += objectText("box", "shape 1 density 1 friction 0.5", kBox, kBox, {0, 1, 2});
    t += "room r0\n    size " + std::to_string(inner + 64) + " " + std::to_string(floorY + 64) +
         "\n    speed 60\n    physics 1 0 10 0.1\n";
    int id = 100001;
    auto instance = [&](int x, int y, int object) {
        t += "    instance " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(object) + " " +
             std::to_string(id++) + " - 1 1 0xFFFFFFFF 0\n";
    };
    instance(0, floorY, 0);
    instance(0, 0, 1);
    instance(kBox + inner, 0, 1);
    for (int k = 0; k < n; ++k)
        instance(kBox + kGap + (k % cols) * (kBox + kGap), 100 + (k / cols) * (kBox + kGap), 2);
    return t + "end\n";
}

bool loadGame(const std::string& text) {
    GameDescription game;
    std::string error;
    if (!parseGameText(text, game, error)) {
        std::fprintf(stderr, "game text: %s\n", error.c_str());
        return false;
    }
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "builder: %s\n", files.error.c_str());
        return false;
    }
    freeGameData();
    if (!adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "pile.form")) return false;
    return prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size) &&
           runPostLoadInit();
}

// A bare library world with copies of the bodies and fixtures, made in the
// order the source made them (its list runs newest first): the broad phase
// then pairs them in the same order and both worlds move alike, bit for bit.
std::unique_ptr<b2World> mirror(b2World& source) {
    auto bare = std::make_unique<b2World>(source.GetGravity());
    std::vector<b2Body*> made;
    for (b2Body* b = source.GetBodyList(); b; b = b->GetNext()) made.push_back(b);
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        b2Body* b = *it;
        b2BodyDef def;
        def.type = b->GetType();
        def.position = b->GetPosition();
        def.angle = b->GetAngle();
        def.linearDamping = b->GetLinearDamping();
        def.angularDamping = b->GetAngularDamping();
        def.awake = b->IsAwake();
        b2Body* copy = bare->CreateBody(&def);
        std::vector<b2Fixture*> fixtures;
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) fixtures.push_back(f);
        for (auto f = fixtures.rbegin(); f != fixtures.rend(); ++f) {
            b2FixtureDef fd;
            fd.shape = (*f)->GetShape();
            fd.density = (*f)->GetDensity();
            fd.friction = (*f)->GetFriction();
            fd.restitution = (*f)->GetRestitution();
            fd.isSensor = (*f)->IsSensor();
            copy->CreateFixture(&fd);
        }
    }
    return bare;
}

// Static walls around [0, w] x [0, h] metres and a water block of about n particles.
int particleBench(int n, int frames) {
    PhysicsWorld world(0.1f, 60);
    world.particles->radius = 0.1f;
    const float d = 0.2f, stride = 0.75f * d;
    const int side = int(std::ceil(std::sqrt(double(n))));
    const float w = float(side) * stride * 2, h = float(side) * stride * 2;
    b2BodyDef def;
    b2Body* walls = world.world->CreateBody(&def);
    b2PolygonShape box;
    box.SetAsBox(w / 2 + 1, 0.5f, b2Vec2(w / 2, h + 0.5f), 0);
    walls->CreateFixture(&box, 0);
    box.SetAsBox(0.5f, h / 2 + 1, b2Vec2(-0.5f, h / 2), 0);
    walls->CreateFixture(&box, 0);
    box.SetAsBox(0.5f, h / 2 + 1, b2Vec2(w + 0.5f, h / 2), 0);
    walls->CreateFixture(&box, 0);
    for (int k = 0; k < n; ++k) {
        ParticleDefinition p;
        p.position.Set(stride * (0.5f + float(k % side)), h - stride * (0.5f + float(k / side)));
        world.particles->createParticle(p);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration step{};
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        world.step(60, false);
        step += Clock::now() - t0;
    }
    // The fastest of many calls of each: on a shared machine a single call
    // often waits for the processor, which the minimum leaves out.
    std::vector<ParticleContact> contacts;
    const int repeats = 40;
    double gridUs = 1e300, allUs = 1e300;
    size_t gridPairs = 0, allPairs = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        world.particles->findContacts(contacts);
        const auto t1 = Clock::now();
        gridPairs = contacts.size();
        world.particles->findContactsAllPairs(contacts);
        const auto t2 = Clock::now();
        allPairs = contacts.size();
        gridUs = std::min(gridUs, std::chrono::duration<double, std::micro>(t1 - t0).count());
        allUs = std::min(allUs, std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    std::fprintf(stderr, "%d particles: %zu pairs by the grid, %zu by all pairs\n", world.particleCount(), gridPairs,
                 allPairs);
    std::printf("particles-grid %d %.1f %.1f %.2f\n", n, gridUs, allUs, gridUs > 0 ? allUs / gridUs : 0.0);
    std::printf("particles-step %d %.1f\n", n, std::chrono::duration<double, std::micro>(step).count() / frames);
    std::fflush(stdout);
    return gridPairs == allPairs ? 0 : 1;
}

}  // namespace

// One size per run (bench/physics runs the three): a process loads one game.
int main(int argc, char** argv) {
    consoleEchoOff = true;
    loaderHooks.registerAllBuiltins = [] {};
    installInterpreter();
    installEventDispatch();
    installWorldEventHooks();
    installPhysicsDefaults();
    const char* framesText = std::getenv("FRAMES");
    const int frames = framesText ? std::atoi(framesText) : 300;
    if (argc > 2 && std::string(argv[1]) == "particles") return particleBench(std::atoi(argv[2]), frames);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (argc > 2 && std::string(argv[2]) == "--header") std::printf("NAME N PLAYFORM_US BOX2D_US RATIO\n");
    {
        if (!loadGame(gameText(n))) {
            std::fprintf(stderr, "the game did not load: %s\n", gameData.error.message.c_str());
            return 1;
        }
        beginRunning();
        PhysicsWorld& world = *currentRoom->physicsWorld;
        std::unique_ptr<b2World> bare = mirror(*world.world);
        using Clock = std::chrono::steady_clock;
        Clock::duration ours{}, theirs{};
        for (int f = 0; f < frames; ++f) {
            const auto t0 = Clock::now();
            world.step(60, false);
            const auto t1 = Clock::now();
            bare->Step(1.0f / float(world.updateSpeed), world.iterations, world.iterations);
            bare->ClearForces();
            const auto t2 = Clock::now();
            ours += t1 - t0;
            theirs += t2 - t1;
        }
        const double us = std::chrono::duration<double, std::micro>(ours).count() / frames;
        const double bareUs = std::chrono::duration<double, std::micro>(theirs).count() / frames;
        // Both lists run newest first; the same steps leave the same places.
        int awake = 0, apart = 0;
        for (b2Body *b = world.world->GetBodyList(), *c = bare->GetBodyList(); b; b = b->GetNext()) {
            awake += b->IsAwake();
            if (!c || !(b->GetPosition() == c->GetPosition()) || b->GetAngle() != c->GetAngle()) ++apart;
            if (c) c = c->GetNext();
        }
        std::fprintf(stderr, "%d boxes: %d bodies, %d awake after %d frames, %d placed apart from the bare world's\n",
                     n, world.world->GetBodyCount(), awake, frames, apart);
        std::printf("pile %d %.1f %.1f %.3f\n", n, us, bareUs, bareUs > 0 ? us / bareUs : 0.0);
        std::fflush(stdout);
        if (apart) return 1;
    }
    return 0;
}

// Collision queries and the collision phase, the collision tree against the
// walk of the instance lists, at 1,000, 10,000 and 100,000 instances of
// 16 x 16 boxes placed at random with constant density (one per 32 x 32 cell
// on average). Rectangle, segment, meeting and free-place queries ask about
// the standing object type at random places; the phase moves the 1% of
// instances that belong to a moving type with a collision event for the
// standing type. Prints NAME N TREE_NS WALK_NS RATIO per case, then the
// general-allocator calls of one steady-state step with the tree on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "bench/support/counting_allocator.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/code_table.h"
#include "vm/script_object.h"
#include "world/collision/collision_phase.h"
#include "world/collision/collision_tree.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

constexpr int32_t Standing = 0;
constexpr int32_t Moving = 1;
constexpr int32_t Probe = 2;
constexpr int32_t PlaceCount = 1024;

void noEventCode(CodeEntry*, ScriptObject*, ScriptObject*, Value*, ScriptObject*, int32_t, Value*, ScriptObject*) {}

struct World {
    Room room;
    std::vector<Instance*> movers;
    Instance* probe = nullptr;
    std::vector<std::pair<float, float>> places;
    float side = 0;
    std::mt19937 random{4242};
    size_t next = 0;

    std::pair<float, float> place() { return places[next++ % places.size()]; }
};

World* gWorld = nullptr;
CodeObject gCode;
CodeEntry gEntry;

void setTree(bool on) {
    if (on) {
        gameOptions.flags |= kOptionCollisionTree;
    } else {
        gameOptions.flags &= ~kOptionCollisionTree;
    }
}

void buildWorld(int32_t n) {
    gWorld = new World();
    World& w = *gWorld;
    currentRoom = &w.room;
    setTree(true);
    w.side = std::sqrt(float(n)) * 32;
    std::uniform_real_distribution<float> coordinate(0, w.side);
    for (int32_t k = 0; k < n; ++k) {
        const bool moving = k % 100 == 99;
        Instance* i = w.room.createInstance(coordinate(w.random), coordinate(w.random), moving ? Moving : Standing);
        if (moving) w.movers.push_back(i);
    }
    w.probe = w.room.createInstance(-1000, -1000, Probe);
    for (int32_t k = 0; k < PlaceCount; ++k) w.places.emplace_back(coordinate(w.random), coordinate(w.random));
    dispatchCollisionEvents();
}

void freeWorld() {
    setTree(true);
    deleteCollisionTree();  // one release instead of a removal per instance
    gWorld->room.activeInstances.clear(1);
    currentRoom = nullptr;
    InstanceIdMap.clear(IntKeyDisposal::Leave);
    delete gWorld;
    gWorld = nullptr;
}

void rectangleQuery() {
    auto [x, y] = gWorld->place();
    benchmark::DoNotOptimize(findInstanceInRectangle(gWorld->probe, x, y, x + 24, y + 24, Standing, false, false));
}

void segmentQuery() {
    auto [x, y] = gWorld->place();
    benchmark::DoNotOptimize(findInstanceOnLine(gWorld->probe, x, y, x + 48, y + 24, Standing, false, false));
}

void meetingQuery() {
    auto [x, y] = gWorld->place();
    benchmark::DoNotOptimize(findInstanceMeetingAt(gWorld->probe, x, y, Standing));
}

void freePlaceQuery() {
    auto [x, y] = gWorld->place();
    benchmark::DoNotOptimize(isFreeOfInstancesAt(gWorld->probe, x, y));
}

// One step: every mover shifts a little, then the phase runs.
void phaseStep() {
    World& w = *gWorld;
    std::uniform_real_distribution<float> shift(-3, 3);
    for (Instance* i : w.movers) {
        i->previousX = i->x;
        i->previousY = i->y;
        i->setPosition(i->x + shift(w.random), i->y + shift(w.random));
    }
    dispatchCollisionEvents();
}

struct Case {
    const char* name;
    void (*run)();
};
const Case kCases[] = {
    {"rectangle", rectangleQuery},
    {"segment", segmentQuery},
    {"meeting", meetingQuery},
    {"free_place", freePlaceQuery},
    {"phase_1pct_moving", phaseStep},
};

size_t allocatorCallsOf(void (*round)(), int32_t times) {
    for (int32_t k = 0; k < times; ++k) round();  // steady state first
    const size_t before = allocatorCallCount();
    for (int32_t k = 0; k < times; ++k) round();
    return allocatorCallCount() - before;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    installWorldEventHooks();
    Sprite& sprite = *getSprite(addEmptySprite());
    sprite.frameCount = 1;
    sprite.width = sprite.height = 16;
    sprite.bboxRight = sprite.bboxBottom = 15;
    for (int32_t k = 0; k < 3; ++k) createObjectType(k, k == Standing ? "standing" : k == Moving ? "moving" : "probe", nullptr)->spriteIndex = 0;
    gCode.size = 4;
    gEntry.notLinked = 1;
    gEntry.codeObject = &gCode;
    executeCodeHook = noEventCode;
    EventHandler* handler = findObjectByIndex(Moving)->handlerSlot(EventKind::Collision, Standing);
    handler->code = &gEntry;
    handler->bound = true;
    // The walk's pair list is made with the option off; the tree phase needs none.
    setTree(false);
    buildCollisionPairs();

    std::printf("NAME N TREE_NS WALK_NS RATIO\n");
    for (int32_t n : {1000, 10000, 100000}) {
        buildWorld(n);
        benchmark::ClearRegisteredBenchmarks();
        // Tree runs first: with the option off, moves are not marked and the tree goes stale.
        for (bool tree : {true, false}) {
            for (const Case& c : kCases) {
                const std::string name = std::string(c.name) + (tree ? "/tree" : "/walk");
                benchmark::RegisterBenchmark(name.c_str(), [c, tree](benchmark::State& state) {
                    setTree(tree);
                    for (auto _ : state) c.run();
                })->Unit(benchmark::kNanosecond);
            }
        }
        BestTimes collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        for (const Case& c : kCases) {
            const double tree = collect.best[std::string(c.name) + "/tree"];
            const double walk = collect.best[std::string(c.name) + "/walk"];
            std::printf("%s %d %.0f %.0f %.3f\n", c.name, n, tree, walk, walk > 0 ? tree / walk : 0.0);
        }
        freeWorld();
        buildWorld(n);
        setTree(true);
        const size_t step = allocatorCallsOf(phaseStep, 4) / 4;
        const size_t queries = allocatorCallsOf(rectangleQuery, 1000) + allocatorCallsOf(segmentQuery, 1000) +
                               allocatorCallsOf(meetingQuery, 1000) + allocatorCallsOf(freePlaceQuery, 1000);
        std::printf("ALLOCATOR_CALLS N=%d phase_step %zu per_4000_queries %zu tree_blocks %d\n", n, step, queries,
                    collisionTree ? collisionTree->pool().blockCount() : 0);
        freeWorld();
    }
    std::fflush(stdout);
    collisionPairList.release();
    freeEventDispatchLists();
    freeObjectTypes();
    resetSprites();
    drainObjectPool();
    return 0;
}

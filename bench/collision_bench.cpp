// Collision queries and the collision phase, the collision tree against the
// walk of the instance lists, at 1,000, 10,000 and 100,000 instances of
// 16 x 16 boxes placed at random with constant density (one per 32 x 32 cell
// on average). Rectangle, segment, meeting and free-place queries ask about
// the standing object type at random places; the phase moves the 1% of
// instances that belong to a moving type with a collision event for the
// standing type. Prints NAME N TREE_NS WALK_NS RATIO per case, then the
// general-allocator calls of one steady-state step with the tree on. Then, at
// 1,000, 10,000 and 50,000 instances, a phase in which every instance moves,
// the tree's against a plain uniform grid written here as the reference (the
// same candidates, the same pairs): NAME N TREE_NS GRID_NS RATIO.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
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

// Every instance shifts by up to 3 pixels each step, in a pattern fixed at the
// start so drawing random numbers stays out of the timing; the instances wander
// around their places without drifting off.
struct AllMoving {
    std::vector<Instance*> instances;
    std::vector<std::pair<float, float>> shifts;
    int32_t step = 0;

    void fill(Room& room, std::mt19937& random) {
        std::uniform_real_distribution<float> shift(-3, 3);
        instances.clear();
        shifts.clear();
        for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom) {
            instances.push_back(i);
            shifts.emplace_back(shift(random), shift(random));
        }
    }
    void move() {
        const float sign = (step++ / 4) % 2 ? -1.0f : 1.0f;
        for (size_t k = 0; k < instances.size(); ++k) {
            Instance* i = instances[k];
            i->previousX = i->x;
            i->previousY = i->y;
            i->setPosition(i->x + sign * shifts[k].first, i->y + sign * shifts[k].second);
        }
    }
};
AllMoving gAllMoving;

// The reference broad phase: a uniform grid of 64-pixel cells rebuilt from
// every live instance's box each phase (a counting sort into one array), then
// each moved instance, in the tree phase's candidate order, looks up the cells
// its box covers. A pair is reported once, in the first cell both boxes share,
// and, as in the tree phase, not again by a hit that was itself looked up
// earlier in the phase. The pairs are handled as the tree phase handles them.
class UniformGrid {
public:
    static constexpr int32_t CellSide = 64;

    void collect(const std::vector<Instance*>& instances) {
        const size_t n = instances.size();
        boxes_.resize(n);
        looked_.assign(n, 0);
        pairs_.clear();
        int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
        for (size_t k = 0; k < n; ++k) {
            Instance* i = instances[k];
            if (i->boundsDirty) i->computeBoundingBox(false);
            boxes_[k] = instanceRect(*i);
            minX = std::min(minX, boxes_[k].minX);
            minY = std::min(minY, boxes_[k].minY);
            maxX = std::max(maxX, boxes_[k].maxX);
            maxY = std::max(maxY, boxes_[k].maxY);
        }
        if (n == 0) return;
        originX_ = minX;
        originY_ = minY;
        columns_ = (maxX - minX) / CellSide + 1;
        rows_ = (maxY - minY) / CellSide + 1;
        starts_.assign(size_t(columns_) * size_t(rows_) + 1, 0);
        for (size_t k = 0; k < n; ++k) forCells(boxes_[k], [&](int32_t cell, int32_t, int32_t) { ++starts_[cell + 1]; });
        for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
        fill_.assign(starts_.begin(), starts_.end() - 1);
        entries_.resize(starts_.back());
        for (size_t k = 0; k < n; ++k)
            forCells(boxes_[k], [&](int32_t cell, int32_t, int32_t) { entries_[fill_[cell]++] = int32_t(k); });
        // Candidates in the tree phase's order: the most recently moved first.
        for (size_t c = n; c-- > 0;) {
            Instance* mover = instances[c];
            const CollisionRect& r = boxes_[c];
            forCells(r, [&](int32_t cell, int32_t column, int32_t row) {
                for (int32_t e = starts_[cell]; e < starts_[cell + 1]; ++e) {
                    const int32_t k = entries_[e];
                    const CollisionRect& o = boxes_[k];
                    if (size_t(k) == c || looked_[k] || !rectsOverlap(r, o)) continue;
                    // Only the first shared cell reports the pair.
                    if (std::max(cellColumn(r.minX), cellColumn(o.minX)) != column ||
                        std::max(cellRow(r.minY), cellRow(o.minY)) != row)
                        continue;
                    Instance* hit = instances[k];
                    if (!hasEvent(mover, hit) && !hasEvent(hit, mover)) continue;
                    pairs_.push_back(CollisionPairEntry{mover, hit});
                }
            });
            looked_[c] = 1;
        }
    }
    void handle() {
        for (const CollisionPairEntry& pair : pairs_) handleCollisionPair(pair);
    }
    const std::vector<CollisionPairEntry>& pairs() const { return pairs_; }

private:
    int32_t originX_ = 0, originY_ = 0, columns_ = 0, rows_ = 0;
    std::vector<CollisionRect> boxes_;
    std::vector<uint8_t> looked_;
    std::vector<int32_t> starts_, fill_, entries_;
    std::vector<CollisionPairEntry> pairs_;

    int32_t cellColumn(int32_t x) const { return (x - originX_) / CellSide; }
    int32_t cellRow(int32_t y) const { return (y - originY_) / CellSide; }
    static bool hasEvent(const Instance* self, const Instance* other) {
        return self->objectType && self->objectType->findEvent(EventKind::Collision, other->objectIndex);
    }
    template <class F>
    void forCells(const CollisionRect& r, F f) const {
        for (int32_t row = cellRow(r.minY); row <= cellRow(r.maxY); ++row)
            for (int32_t column = cellColumn(r.minX); column <= cellColumn(r.maxX); ++column)
                f(row * columns_ + column, column, row);
    }
};
UniformGrid gGrid;

// Not inlined, so callgrind can count each on its own (--toggle-collect).
[[gnu::noinline]] void allMovingTreeStep() { dispatchCollisionEvents(); }

[[gnu::noinline]] void allMovingGridStep() {
    gGrid.collect(gAllMoving.instances);
    gGrid.handle();
}

using PairSet = std::set<std::pair<Instance*, Instance*>>;
PairSet unordered(const CollisionPairEntry* pairs, size_t count) {
    PairSet set;
    for (size_t k = 0; k < count; ++k) set.emplace(std::min(pairs[k].mover, pairs[k].other), std::max(pairs[k].mover, pairs[k].other));
    return set;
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

// With --all-moving-steps=K --size=N only the all-moving case runs, at N
// instances, untimed: K tree phases, then K grid phases, for callgrind.
int32_t optionValue(int argc, char** argv, const std::string& name) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind(name + "=", 0) == 0) return std::atoi(arg.c_str() + name.size() + 1);
    }
    return 0;
}

void countedRun(int32_t n, int32_t steps) {
    buildWorld(n);
    gAllMoving.fill(gWorld->room, gWorld->random);
    setTree(true);
    for (int32_t k = 0; k < steps; ++k) {
        gAllMoving.move();
        allMovingTreeStep();
    }
    setTree(false);
    for (int32_t k = 0; k < steps; ++k) {
        gAllMoving.move();
        allMovingGridStep();
    }
    freeWorld();
}

int main(int argc, char** argv) {
    const int32_t countedSteps = optionValue(argc, argv, "--all-moving-steps");
    const int32_t countedSize = optionValue(argc, argv, "--size");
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

    if (countedSteps > 0) {
        countedRun(countedSize > 0 ? countedSize : 10000, countedSteps);
        collisionPairList.release();
        freeEventDispatchLists();
        freeObjectTypes();
        resetSprites();
        drainObjectPool();
        return 0;
    }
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

    // Every instance moving: the tree's phase against the grid's.
    std::printf("NAME N TREE_NS GRID_NS RATIO\n");
    for (int32_t n : {1000, 10000, 50000}) {
        buildWorld(n);
        gAllMoving.fill(gWorld->room, gWorld->random);
        // Both give the same pairs after the same moves (the grid takes the
        // tree phase's candidate order, the reverse of the moves).
        setTree(true);
        gAllMoving.move();
        dispatchCollisionEvents();
        const PairSet treePairs = unordered(collisionPairList.items, size_t(collisionPairList.count));
        setTree(false);
        gGrid.collect(gAllMoving.instances);
        const PairSet gridPairs = unordered(gGrid.pairs().data(), gGrid.pairs().size());
        std::printf("PAIRS N=%d tree %zu grid %zu %s\n", n, treePairs.size(), gridPairs.size(),
                    treePairs == gridPairs ? "same" : "DIFFERENT");
        benchmark::ClearRegisteredBenchmarks();
        // The tree first: with the option off, moves are not marked and the tree goes stale.
        for (bool tree : {true, false}) {
            benchmark::RegisterBenchmark(tree ? "all_moving/tree" : "all_moving/grid", [tree](benchmark::State& state) {
                setTree(tree);
                for (auto _ : state) {
                    state.PauseTiming();
                    gAllMoving.move();
                    state.ResumeTiming();
                    tree ? allMovingTreeStep() : allMovingGridStep();
                }
            })->Unit(benchmark::kNanosecond);
        }
        BestTimes collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        const double tree = collect.best["all_moving/tree"];
        const double grid = collect.best["all_moving/grid"];
        std::printf("all_moving %d %.0f %.0f %.3f\n", n, tree, grid, grid > 0 ? tree / grid : 0.0);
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

// Variable storage against the standard containers: 16 variables read and
// written by id on each of 10,000 instances, and 10,000 script objects of 8
// variables made and released through the pool. Instances in a room: 10,000
// created at one depth and at random depths, destroyed and freed at one
// removal point, against new/delete of as many blocks of an instance's size
// with an unordered_map entry each. Prints
// NAME PLAYFORM_NS BASELINE_NS RATIO per case, then the general-allocator calls
// of one steady-state round of each playform case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/best_times.h"
#include "bench/support/counting_allocator.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// Times variable access, object pooling and room instance lifetimes, then runs the first two again
// outside the timer to count allocator calls. The playform benchmarks wrap round functions that do
// one full pass, while the baselines do the same amount of work inline. main pairs the results by
// function name, so the Playform and Baseline prefixes and the shared suffixes must match its
// lists. gInstances and gObjects outlive the benchmarks because the counting rounds use them too.
constexpr int InstanceCount = 10000;
constexpr int VariablesPerInstance = 16;
constexpr int ObjectCount = 10000;
constexpr int VariablesPerObject = 8;

// Owns its instances, which stay alive between benchmark runs until main deletes them.
std::vector<Instance*> gInstances;

void makeInstances() {
    // The library may call a benchmark function several times, and main calls this again, so only
    // the first call creates instances.
    if (!gInstances.empty()) return;
    for (int i = 0; i < InstanceCount; ++i) gInstances.push_back(new Instance(100000 + i, -1));
}

void roundInstanceVariables() {
    for (Instance* instance : gInstances) {
        for (int32_t v = 0; v < VariablesPerInstance; ++v) {
            // The ids run 0, 3, 6 up to 45, leaving gaps; the baseline uses the same ones.
            Value& cell = instance->variableSlot(v * 3);
            // A cell that is not yet Real starts at 1.0 and later rounds add 1, so every write
            // depends on a read.
            cell = Value::makeReal(cell.is(ValueKind::Real) ? cell.real + 1.0 : 1.0);
        }
    }
}

void PlayformInstanceVariables(benchmark::State& state) {
    makeInstances();
    for (auto _ : state) {
        roundInstanceVariables();
        benchmark::ClobberMemory();
    }
}

void BaselineInstanceVariables(benchmark::State& state) {
    std::vector<std::unique_ptr<std::unordered_map<int32_t, Value>>> maps;
    for (int i = 0; i < InstanceCount; ++i) maps.push_back(std::make_unique<std::unordered_map<int32_t, Value>>());
    for (auto _ : state) {
        for (auto& map : maps) {
            for (int32_t v = 0; v < VariablesPerInstance; ++v) {
                auto [it, inserted] = map->try_emplace(v * 3);
                // Marks a new cell Unset so that the Real test below fails and it starts at 1.0,
                // whatever kind a default Value has.
                if (inserted) it->second.setRaw(ValueKind::Unset);
                Value& cell = it->second;
                cell = Value::makeReal(cell.is(ValueKind::Real) ? cell.real + 1.0 : 1.0);
            }
        }
        benchmark::ClobberMemory();
    }
}

// Global so that its capacity survives from round to round and push_back need not allocate in the
// counted one.
std::vector<ScriptObject*> gObjects;

void roundPooledObjects() {
    for (int i = 0; i < ObjectCount; ++i) {
        ScriptObject* object = newScriptObject(0, ValueKind::Unset, false);
        for (int32_t v = 0; v < VariablesPerObject; ++v) object->variableSlot(v) = Value::makeReal(v);
        gObjects.push_back(object);
    }
    // Releasing starts only after all 10,000 objects exist, so the pool has to supply them all at
    // once instead of reusing one.
    for (ScriptObject* object : gObjects) ScriptObject::release(object);
    gObjects.clear();
}

void PlayformPooledObjects(benchmark::State& state) {
    gObjects.reserve(ObjectCount);
    for (auto _ : state) {
        roundPooledObjects();
        benchmark::ClobberMemory();
    }
}

// The stand-in: a heap object holding a node-based map per object.
struct PlainObject {
    std::unordered_map<int32_t, Value> variables;
};

void BaselinePooledObjects(benchmark::State& state) {
    std::vector<PlainObject*> objects;
    objects.reserve(ObjectCount);
    for (auto _ : state) {
        for (int i = 0; i < ObjectCount; ++i) {
            auto* object = new PlainObject();
            // Each variable takes a map node of its own, so a round allocates and frees 80,000
            // nodes besides the objects.
            for (int32_t v = 0; v < VariablesPerObject; ++v) object->variables[v] = Value::makeReal(v);
            objects.push_back(object);
        }
        for (PlainObject* object : objects) delete object;
        objects.clear();
        benchmark::ClobberMemory();
    }
}

// Creates 10,000 instances (at one depth, or at depths from a fixed random
// sequence), destroys them all and frees them at one removal point.
void roomRound(bool randomDepths) {
    Room room;
    // Restarting from the same seed gives every round the same depths.
    uint32_t seed = 12345;
    for (int i = 0; i < InstanceCount; ++i) {
        float depth = 0;
        if (randomDepths) {
            seed = seed * 1664525u + 1013904223u;
            // Keeps the top 12 bits, a whole number from 0 to 4095 that a float holds exactly. The
            // first step wraps to 87628868, giving depth 83. With 10,000 instances some depths
            // must repeat.
            depth = float(seed >> 20);
        }
        room.createInstanceAtDepth(0, 0, depth, -1);
    }
    // nextInRoom is read after destroyInstance, so the walk relies on the instance staying
    // allocated and linked until removeDestroyedInstances.
    for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom) destroyInstance(i);
    room.removeDestroyedInstances();
}

void PlayformRoomInstancesOneDepth(benchmark::State& state) {
    for (auto _ : state) roomRound(false);
}

void PlayformRoomInstancesRandomDepths(benchmark::State& state) {
    for (auto _ : state) roomRound(true);
}

struct InstanceSizedBlock {
    unsigned char bytes[sizeof(Instance)];
};

void BaselineRoomInstances(benchmark::State& state) {
    std::unordered_map<int32_t, InstanceSizedBlock*> byId;
    int32_t nextId = 0;
    for (auto _ : state) {
        for (int i = 0; i < InstanceCount; ++i) {
            // The parentheses zero the block, so its memory is written as well as allocated.
            auto* block = new InstanceSizedBlock();
            benchmark::DoNotOptimize(block);
            // Ids keep rising across iterations, so no round reuses an earlier key.
            byId[++nextId] = block;
        }
        for (auto& [id, block] : byId) delete block;
        byId.clear();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(PlayformInstanceVariables)->Unit(benchmark::kNanosecond);
BENCHMARK(BaselineInstanceVariables)->Unit(benchmark::kNanosecond);
BENCHMARK(PlayformPooledObjects)->Unit(benchmark::kNanosecond);
BENCHMARK(BaselinePooledObjects)->Unit(benchmark::kNanosecond);
BENCHMARK(PlayformRoomInstancesOneDepth)->Unit(benchmark::kNanosecond);
BENCHMARK(PlayformRoomInstancesRandomDepths)->Unit(benchmark::kNanosecond);
BENCHMARK(BaselineRoomInstances)->Unit(benchmark::kNanosecond);

size_t allocatorCallsOf(void (*round)()) {
    // The first round lets the containers and the pool grow, so the difference below covers a
    // warmed-up round only.
    round();  // reach steady state first
    size_t before = allocatorCallCount();
    round();
    return allocatorCallCount() - before;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BestTimes collect;
    // Passing a reporter replaces the library's console table, leaving the output to the printing
    // below.
    benchmark::RunSpecifiedBenchmarks(&collect);
    std::printf("NAME PLAYFORM_NS BASELINE_NS RATIO\n");
    for (const char* name : {"InstanceVariables", "PooledObjects"}) {
        double mine = collect.best[std::string("Playform") + name];
        double theirs = collect.best[std::string("Baseline") + name];
        // A ratio below 1 means playform was faster: 500 against 1000 prints 0.500. A baseline of
        // zero prints 0.000 instead of dividing by it.
        std::printf("%s %.0f %.0f %.3f\n", name, mine, theirs, theirs > 0 ? mine / theirs : 0.0);
    }
    const double baselineRoom = collect.best["BaselineRoomInstances"];
    // Both depth orders are set against one baseline, since plain blocks have no depth.
    for (const char* name : {"RoomInstancesOneDepth", "RoomInstancesRandomDepths"}) {
        double mine = collect.best[std::string("Playform") + name];
        std::printf("%s %.0f %.0f %.3f\n", name, mine, baselineRoom, baselineRoom > 0 ? mine / baselineRoom : 0.0);
    }
    // A benchmark filter may have skipped the cases that fill or reserve these, so both are
    // prepared again before counting.
    makeInstances();
    gObjects.reserve(ObjectCount);
    std::printf("ALLOCATOR_CALLS_PER_ROUND InstanceVariables %zu PooledObjects %zu\n",
                allocatorCallsOf(roundInstanceVariables), allocatorCallsOf(roundPooledObjects));
    for (Instance* instance : gInstances) delete instance;
    gInstances.clear();
    // Comes after the last round, when every pooled object has been released.
    drainObjectPool();
    return 0;
}

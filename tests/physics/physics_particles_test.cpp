// Physics particles and groups: the grid's pairs against numpy, the solver's
// behaviour read back through the buffer dump and Python's struct, group
// statistics against numpy, the edge cases, the built-ins and bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "physics/particle_solver.h"
#include "physics/physics_checks.h"
#include "tests/physics/physics_game.h"
#include "tests/support/run_process.h"

using namespace physics_game;

namespace {

// Passed as an argument to show that a built-in rejects it, or that it does not read it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Pi = 3.14159265358979323846;

// Start of a shell command: the trailing space lets callers append a subcommand (pairs, dump or
// stats) and its arguments directly.
std::string python() { return "/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/physics/physics_particle_reference.py "; }

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path, so a file must be read before the name is used again.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_physics_particles_" + std::to_string(getpid()) + "_" + name;
}

// One row per line that starts with a number. Blank lines are dropped, and a field that does not
// parse as a number ends its row early, so callers check the number of rows before indexing.
std::vector<std::vector<double>> parseLines(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        double v;
        while (fields >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// ---------------------------------------------------------------- the grid

std::set<std::pair<int32_t, int32_t>> numpyPairs(const std::vector<b2Vec2>& points, float d) {
    std::string input;
    char line[96];
    for (const b2Vec2& p : points) {
        // Nine significant digits carry a float through text and back unchanged, so Python
        // measures the very coordinates the solver holds.
        std::snprintf(line, sizeof line, "%.9g %.9g\n", double(p.x), double(p.y));
        input += line;
    }
    std::string output;
    // The diameter goes over with six decimals, which is exact for the default of 2. EXPECT is
    // used because ASSERT cannot return from a function with a result; on failure the set stays
    // empty and the caller's minimum size check fails too.
    EXPECT_EQ(runProcessWithInput(python() + "pairs " + std::to_string(d), input, tempPath("pairs"), output), 0);
    std::set<std::pair<int32_t, int32_t>> pairs;
    for (const auto& row : parseLines(output)) pairs.insert({int32_t(row[0]), int32_t(row[1])});
    return pairs;
}

TEST(ParticleGrid, PairsEqualAnAllPairsSearchOverCloudsEdgesAndNegativeCoordinates) {
    // The fixed seed gives the same clouds on each run of a build, so a failing pair can be looked
    // at again.
    std::mt19937 random(7);
    struct Cloud {
        const char* what;
        std::vector<b2Vec2> points;
    };
    std::vector<Cloud> clouds;
    std::uniform_real_distribution<float> wide(-20, 20), tight(-3, 3);
    // The lattice in c steps by 1 in x and 1.5 in y, so points two columns apart are exactly one
    // diameter (2) apart. Both sides must therefore agree on equality as well as on the cell a
    // boundary point belongs to.
    Cloud a{"random, both signs", {}}, b{"dense", {}}, c{"on cell edges", {}}, e{"far negative", {}};
    for (int k = 0; k < 600; ++k) a.points.emplace_back(wide(random), wide(random));
    for (int k = 0; k < 300; ++k) b.points.emplace_back(tight(random), tight(random));
    // Every point on a cell corner or edge of the 2-unit grid, a lattice of 1.
    for (int x = -6; x <= 6; ++x)
        for (int y = -6; y <= 6; ++y) c.points.emplace_back(float(x), float(y) * 1.5f);
    // Near -70000 neighbouring floats are 1/128 apart, so these points are coarsely rounded when
    // stored. The reference receives the rounded values, and the cell numbers are large and
    // negative.
    for (int k = 0; k < 300; ++k) e.points.emplace_back(wide(random) - 5000, wide(random) - 70000);
    clouds = {a, b, c, e};
    for (const Cloud& cloud : clouds) {
        SCOPED_TRACE(cloud.what);
        ParticleSolver solver;
        for (const b2Vec2& p : cloud.points) {
            ParticleDefinition d;
            d.position = p;
            ASSERT_GE(solver.createParticle(d), 0);
        }
        std::vector<ParticleContact> contacts;
        // Called without a step, so the contacts belong to the positions just created and no
        // solver movement separates them from the reference input.
        solver.findContacts(contacts);
        std::set<std::pair<int32_t, int32_t>> grid;
        for (const ParticleContact& k : contacts) {
            // A pair has one spelling, the smaller index first. Together with the insert check
            // below this catches a pair reported twice, which the comparison of sets alone would
            // hide.
            EXPECT_LT(k.a, k.b);
            EXPECT_TRUE(grid.insert({k.a, k.b}).second) << "pair twice: " << k.a << " " << k.b;
        }
        const auto expected = numpyPairs(cloud.points, solver.diameter());
        // Guards against an empty agreement: if Python failed or the cloud had no neighbours, two
        // empty sets would compare equal.
        EXPECT_GT(expected.size(), 10u);
        EXPECT_EQ(grid, expected);
    }
}

// ---------------------------------------------------------------- memory

// The solver's memory counts against the scripts' ceiling: 2,000 particles on
// one spot have 2 million pairs (48 MB), which would pass a ceiling 8 MiB above
// what is in use; the sub-step stops there after the ceiling's report, and what
// the solver held goes back with it.
TEST(ParticleMemory, TheSolverStopsAtTheCeiling) {
    // Static so that the lambda installed as the hook can count without capturing anything. It
    // keeps its value between runs in one process, hence the reset below.
    static int reports = 0;
    reports = 0;
    const size_t before = memoryInUse(), ceilingBefore = memoryCeiling();
    const auto hookBefore = memoryCeilingPassed;
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    {
        // World and solver live in this inner scope so that their destructors have run before
        // memory is compared with the starting figure.
        b2World world(b2Vec2(0, 10));
        ParticleSolver solver;
        for (int k = 0; k < 2000; ++k) {
            ParticleDefinition d;
            d.position.Set(1, 1);
            ASSERT_GE(solver.createParticle(d), 0);
        }
        // Measured after the particles exist, so the 8,388,608 spare bytes are left for what the
        // step itself allocates: contacts, mainly.
        const size_t ceiling = memoryInUse() + (8 << 20);
        setMemoryCeiling(ceiling);
        solver.step(world, 1.0f / 60);
        EXPECT_GT(reports, 0);
        EXPECT_LE(memoryInUse(), ceiling);
        // Restored before the remaining checks, so that nothing they allocate counts against the
        // lowered ceiling.
        setMemoryCeiling(ceilingBefore);
        EXPECT_EQ(solver.count(), 2000);
        // Coincident particles have no direction between them; dividing by their distance of 0
        // would give NaN, so every position is checked after the shortened step.
        for (int32_t i = 0; i < solver.count(); ++i) EXPECT_TRUE(finite(solver.position[size_t(i)]));
    }
    // The 64 KiB allowance is far below the 8 MiB the step could take, so a contact list left
    // behind would show here.
    EXPECT_LE(memoryInUse(), before + (64 << 10));
    memoryCeilingPassed = hookBefore;
}

// ---------------------------------------------------------------- through the world

constexpr double S = Scale;  // metres per room unit
// Length of one step in seconds, matching the 60 that stepWorld passes; the closed forms below
// depend on the two agreeing.
constexpr double Dt = 1.0 / 60;

// Fixture for tests that go through the built-ins. A test loads a room with play, calls built-ins
// by name through p, advances with stepWorld and reads particles back with dump. errorText is
// expected to describe the latest built-in call: it is empty again after a later call that
// succeeds.
class PhysicsParticles : public PhysicsGame {
protected:
    // Deletes the buffers registered in the list before the base class takes the game down. Value
    // lists are not tracked here; the tests that create one destroy it themselves.
    void TearDown() override {
        for (int32_t id : buffers) deleteBuffer(id);
        PhysicsGame::TearDown();
    }
    bool raised(const char* text) const { return errorText.find(text) != std::string::npos; }
    double p(const char* name, std::vector<double> args) { return call(name, std::move(args)); }
    // Steps the physics world directly at 60 steps a second, so n steps are n / 60 seconds.
    static void stepWorld(int n) {
        for (int k = 0; k < n; ++k) world().step(60, false);
    }
    // Starts at 64 bytes and grows as records are written; a dump of 200 positions already needs
    // 1,600. The id is registered so that TearDown deletes it.
    int32_t newBuffer() {
        buffers.push_back(createBuffer(64, 1, 1));
        return buffers.back();
    }
    // Every particle, written by the built-in and read back by Python's struct.
    std::vector<std::vector<double>> dump(uint32_t fields, int32_t group = -1) {
        // A fresh buffer for each dump, so records start at byte 0 and nothing from a longer
        // earlier dump is left in it.
        const int32_t id = newBuffer();
        if (group < 0)
            p("physics_particle_write_all", {double(id), double(fields)});
        else
            p("physics_group_write_particles", {double(group), double(id), double(fields)});
        EXPECT_TRUE(errorText.empty()) << errorText;
        Buffer* b = getBuffer(id);
        // The writers put the position back where it was, so the records are found from the start
        // and not from the position.
        EXPECT_EQ(b->position, 0);
        // The buffer may be larger than what was written: only the records.
        int32_t record = 0;
        // Adds up the bytes of one record. Bits 2 and 4 are listed twice because position and
        // velocity are two floats each: fields 2 | 4 give 16 bytes, 2 | 16 give 12.
        for (uint32_t bit : {1u, 2u, 2u, 4u, 4u, 8u, 16u}) record += (fields & bit) ? 4 : 0;
        const int32_t n = group < 0 ? world().particleCount() : world().groupParticleCount(group);
        const std::string path = tempPath("dump");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before Python opens it. The smaller of the two sizes keeps the write within the bytes
        // the buffer has in use.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b->data()), std::min(b->usedSize(), n * record));
        std::string output;
        EXPECT_EQ(runProcess(python() + "dump " + std::to_string(fields) + " " + path, output), 0);
        std::remove(path.c_str());
        return parseLines(output);
    }
    // Static boxes (16 x 16 pivots) along a floor and two walls: inside x in
    // [x0, x1], floor top at yFloor, walls up to yTop.
    static std::vector<std::string> walledBox(int x0, int x1, int yFloor, int yTop) {
        std::vector<std::string> lines;
        // Ids count up from here. The taller box used below, 400 to 600 wide with walls up to 300,
        // has 14 floor and 38 wall boxes and ends at 100052, so a test can add its own instance as
        // 100100.
        int id = 100001;
        auto add = [&](int x, int y) { lines.push_back(std::to_string(x) + " " + std::to_string(y) + " 0 " + std::to_string(id++)); };
        // Centres lie 8 below the floor line, which puts the tops on it. For 400 to 600 they run
        // from 392 to 600 in steps of 16, covering 384 to 608, so the floor reaches under both
        // walls.
        for (int x = x0 - 8; x <= x1 + 8; x += 16) add(x, yFloor + 8);
        // Builds both walls upwards, one box left and one right per row, with their inner faces on
        // x0 and x1. From a floor at 600 up to 400 the centres run from 592 to 400.
        for (int y = yFloor - 8; y >= yTop; y -= 16) add(x0 - 8, y), add(x1 + 8, y);
        return lines;
    }
    // Stages a definition and a box shape of half extents hw by hh; no particle exists until
    // physics_group_create is called. The definition's arguments are flags, group flags, x, y,
    // angle, velocity x and y, angular velocity, colour, alpha, strength and key.
    void waterBlock(double cx, double cy, double hw, double hh, uint32_t flags = 0, uint32_t groupFlags = 0) {
        p("physics_group_define", {double(flags), double(groupFlags), cx, cy, 0, 0, 0, 0, 0xFF0000, 1, 1, 0});
        p("physics_group_shape_box", {hw, hh, 0});
    }
    std::vector<int32_t> buffers;
};

TEST_F(PhysicsParticles, AParticleWithHalfGravityFallsAsTheIntegratorsClosedForm) {
    play({});
    p("physics_particle_set_gravity_scale", {0.5});
    // Arguments are flags, x, y, velocity x and y, colour, alpha and key; the result is the index
    // of the new particle.
    ASSERT_EQ(p("physics_particle_new", {0, 100, 100, 0, 0, 0xFFFFFF, 1, 0}), 0);
    const int n = 45;
    stepWorld(n);
    const auto rows = dump(2 | 4);
    ASSERT_EQ(rows.size(), 1u);
    // v_k = k g dt, y_n = y_0 + g dt^2 n (n + 1) / 2, metres; g = 10 x 0.5.
    const double g = 5;
    EXPECT_NEAR(rows[0][0], 100, 1e-4);
    // Velocity is updated before position, so step k moves by the new v_k and the sum is n (n + 1)
    // / 2. For 45 steps that is 5 x 1035 / 3600 = 1.4375 m; moving by the old velocity would give
    // 1.375 m and fail.
    EXPECT_NEAR(rows[0][1] * S, 100 * S + g * Dt * Dt * n * (n + 1) / 2, 1e-4);
    EXPECT_NEAR(rows[0][3] * S, g * Dt * n, 1e-4);
}

TEST_F(PhysicsParticles, AParticleThrownOntoAStaticBoxRestsOnItsTopNeverInside) {
    play({"640 480 0 100001"});  // a 16 x 16 static box: top at y 472
    p("physics_particle_set_radius", {2});
    ASSERT_EQ(p("physics_particle_new", {0, 640, 400, 0, 100, 0xFFFFFF, 1, 0}), 0);  // 10 m/s down
    // Looks after every single step, because a particle that entered the box and was pushed out
    // again would pass a check made only at the end.
    for (int k = 0; k < 120; ++k) {
        stepWorld(1);
        const float y = world().particles->position[0].y / float(S);
        // y grows downwards, so a smaller y is above the top at 472.
        ASSERT_LT(y, 471.9f) << "step " << k;  // the box's top less its skin
    }
    const auto rows = dump(2 | 4);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0][0], 640, 1e-3);
    // The particle's centre rests at the surface itself: its radius of 2 is not kept as a
    // distance, or y would be near 470 less the skin.
    EXPECT_GT(rows[0][1], 469.5);  // on the top, less the library's polygon skin
    // One step of gravity adds 10 / 60 = 0.167 m/s, which is 1.67 room units a second and so
    // within the tolerance of 2.
    EXPECT_NEAR(rows[0][3], 0, 2);  // at most one step of gravity
}

TEST_F(PhysicsParticles, AWaterBlockSettlesInAWalledBoxKeepingEveryParticle) {
    play(walledBox(400, 600, 600, 400));
    p("physics_particle_set_radius", {3});
    // The block spans y 440 to 520, so it starts 80 above the floor at 600 and has to fall and
    // spread.
    waterBlock(500, 480, 40, 40);
    ASSERT_EQ(p("physics_group_create", {}), 0);
    const auto before = dump(2);
    const size_t count = before.size();
    ASSERT_GT(count, 200u);
    auto meanY = [](const std::vector<std::vector<double>>& rows) {
        double sum = 0;
        for (const auto& r : rows) sum += r[1];
        return sum / double(rows.size());
    };
    // Kinetic energy without the mass, which is the same for all particles and drops out because
    // energies are only compared with each other.
    auto energy = [&] {
        double e = 0;
        for (const b2Vec2& v : world().particles->velocity) e += 0.5 * double(b2Dot(v, v));
        return e;
    };
    std::vector<double> energies;
    for (int k = 0; k < 240; ++k) {
        stepWorld(1);
        energies.push_back(energy());
    }
    const auto after = dump(2 | 4);
    ASSERT_EQ(after.size(), count);
    for (const auto& r : after) {
        EXPECT_GT(r[0], 400);
        EXPECT_LT(r[0], 600);
        EXPECT_LT(r[1], 600);
    }
    // y grows downwards, so a larger mean means the water has sunk.
    EXPECT_GT(meanY(after), meanY(before) + 5);
    const double peak = *std::max_element(energies.begin(), energies.end());
    // Mean over the steps from up to but not including to. Averaging 40 steps evens out sloshing
    // that a single step would show.
    auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t k = from; k < to; ++k) sum += energies[k];
        return sum / double(to - from);
    };
    EXPECT_LT(mean(200, 240), 0.1 * peak);
    // Besides being low against the peak, the energy must still be falling: the last 40 steps hold
    // less than half of what steps 120 to 159 did.
    EXPECT_LT(mean(200, 240), 0.5 * mean(120, 160));
}

TEST_F(PhysicsParticles, WallsNeverMoveAndZombiesGoAtTheNextStepShiftingLaterIndices) {
    play({});
    // Flag 4 makes the wall. Its velocity of 30 each way would carry it 15 units in the 30 steps
    // below if it were integrated.
    ASSERT_EQ(p("physics_particle_new", {4, 100, 100, 30, 30, 0, 1, 1}), 0);  // a wall
    ASSERT_EQ(p("physics_particle_new", {0, 300, 100, 0, 0, 0, 1, 2}), 1);
    ASSERT_EQ(p("physics_particle_new", {0, 500, 100, 0, 0, 0, 1, 3}), 2);
    // Freeing only marks the particle, so indices stay valid until the next step removes it.
    p("physics_particle_free", {1});
    EXPECT_EQ(p("physics_particle_count", {}), 3);  // still there until the step
    stepWorld(30);
    const auto rows = dump(2 | 0x10);
    ASSERT_EQ(rows.size(), 2u);
    // Compared exactly, since a wall's position must not be touched at all.
    EXPECT_EQ(rows[0][0], 100);
    EXPECT_EQ(rows[0][1], 100);
    EXPECT_EQ(rows[1][2], 3);  // the key-3 particle is now index 1
    EXPECT_GT(rows[1][1], 100);
}

TEST_F(PhysicsParticles, ARigidGroupKeepsItsShapeWhileItTurns) {
    // The settings are whether the room has a world, gravity x and y, and metres per room unit.
    // Without gravity the group's motion comes from its definition alone.
    play({}, "1 0 0 0.1");
    p("physics_particle_set_radius", {2});
    // Group flag 2 makes the group rigid; it starts at 20 units a second to the right, turning at
    // 90 degrees a second.
    p("physics_group_define", {0, 2, 300, 300, 0, 20, 0, 90, 0xFFFFFF, 1, 1, 0});
    p("physics_group_shape_box", {20, 8, 0});
    ASSERT_EQ(p("physics_group_create", {}), 0);
    // Distances of all pairs, in metres and in index order. Entry k means the same pair before and
    // after because no particle is removed in between.
    auto distances = [&] {
        const auto rows = dump(2);
        std::vector<double> d;
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = i + 1; j < rows.size(); ++j)
                d.push_back(std::hypot(rows[i][0] - rows[j][0], rows[i][1] - rows[j][1]) * S);
        return d;
    };
    const auto start = distances();
    // More than 100 pairs needs at least 15 particles, since 14 have only 91.
    ASSERT_GT(start.size(), 100u);
    stepWorld(60);
    const auto end = distances();
    ASSERT_EQ(end.size(), start.size());
    for (size_t k = 0; k < start.size(); ++k) ASSERT_NEAR(end[k], start[k], 1e-3) << k;
    EXPECT_NEAR(p("physics_group_angle", {0}), 90, 2);  // a quarter turn in a second
    EXPECT_NEAR(p("physics_group_angular_velocity", {0}), 90, 1);
    EXPECT_NEAR(p("physics_group_x", {0}) - 300, 20, 1);
}

TEST_F(PhysicsParticles, ALightBoxFallsSlowerIntoWaterThanThroughAir) {
    std::vector<std::string> lines = walledBox(400, 600, 600, 300);
    lines.push_back("500 330 2 100100");  // a crate, high above the water
    play(lines);
    p("physics_particle_set_radius", {3});
    // The water spans x 408 to 592 and y 505 to 595, just inside the walls and clear of the crate
    // at y 330.
    waterBlock(500, 550, 92, 45);
    ASSERT_EQ(p("physics_group_create", {}), 0);
    const int n = 125;
    stepWorld(n);
    // Through air: the same integrator with gravity 10.
    const double air = 330 + 10 * Dt * Dt * n * (n + 1) / 2 / S;
    const b2Body* crate = byId(100100)->physicsBody->body;
    // In air 125 steps would bring the crate 21.875 m down, which is 218.75 units, to y 548.75 and
    // so into the water. It must lag at least 10 units behind that.
    EXPECT_LT(crate->GetPosition().y / S, air - 10);
    // Free fall would have reached 20.83 m/s, so the limit is about 16.7 m/s.
    EXPECT_LT(crate->GetLinearVelocity().y, 0.8 * 10 * Dt * n);
}

TEST_F(PhysicsParticles, ColourMixingBringsTwoColoursCloser) {
    play({}, "1 0 0 0.1");
    // Flag 0x100 mixes colours. At the default radius of 10 the two particles, 5 apart, are in
    // contact from the first step.
    ASSERT_EQ(p("physics_particle_new", {0x100, 100, 100, 0, 0, 0x0000FF, 1, 0}), 0);  // red
    ASSERT_EQ(p("physics_particle_new", {0x100, 105, 100, 0, 0, 0xFF0000, 1, 0}), 1);  // blue
    auto gap = [&] {
        const auto rows = dump(8);
        const uint32_t a = uint32_t(rows[0][0]), b = uint32_t(rows[1][0]);
        int total = 0;
        // Sums the differences of the three low bytes and leaves out alpha in the top one. Pure
        // red against pure blue gives 255 + 0 + 255.
        for (int shift : {0, 8, 16}) total += std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
        return total;
    };
    const int before = gap();
    EXPECT_EQ(before, 2 * 255);
    stepWorld(1);
    const int after = gap();
    EXPECT_LT(after, before / 2);
}

TEST_F(PhysicsParticles, GroupStatisticsMatchNumpyOnTheDumpedParticles) {
    play({}, "1 0 0 0.1");
    p("physics_particle_set_radius", {2});
    p("physics_group_define", {0, 0, 250, 200, 30, 15, -5, 45, 0xFFFFFF, 1, 1, 0});
    p("physics_group_shape_circle", {25, 0});
    ASSERT_EQ(p("physics_group_create", {}), 0);
    const int32_t id = newBuffer();
    // Fields 6 are position and velocity, four floats or 16 bytes a particle. No step is taken, so
    // the statistics are those of the group as created.
    p("physics_group_write_particles", {0, double(id), 6});
    Buffer* b = getBuffer(id);
    const std::string path = tempPath("stats");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b->data()), world().groupParticleCount(0) * 16);
    const double mass = double(world().particles->particleMass());
    std::string output;
    ASSERT_EQ(runProcess(python() + "stats " + std::to_string(mass) + " " + path, output), 0);
    std::remove(path.c_str());
    const auto r = parseLines(output);
    ASSERT_EQ(r.size(), 1u);
    const auto& e = r[0];
    // The tolerance is 1e-4 of a scale given by the caller, not of the expected value, so a small
    // component is judged by the size of the whole: 0.025 for a centre near 250.
    auto near = [](double actual, double expected, double scale) { EXPECT_NEAR(actual, expected, 1e-4 * scale); };
    near(p("physics_group_mass", {0}), e[0], e[0]);
    near(p("physics_group_centre_x", {0}), e[1], 250);
    near(p("physics_group_centre_y", {0}), e[2], 250);
    near(p("physics_group_velocity_x", {0}), e[3], 15);
    near(p("physics_group_velocity_y", {0}), e[4], 15);
    near(p("physics_group_inertia", {0}), e[5] * S * S, e[5] * S * S);  // the dump is in room units
    // The reference answers in radians a second, the built-in in degrees.
    near(p("physics_group_angular_velocity", {0}), e[6] * 180 / Pi, 45);
    EXPECT_NEAR(p("physics_group_angular_velocity", {0}), 45, 0.1);
    EXPECT_NEAR(p("physics_group_x", {0}), 250, 1e-3);
    // The definition's angle of 30 reads back as -30, while the angular velocity of 45 keeps its
    // sign.
    EXPECT_NEAR(p("physics_group_angle", {0}), -30, 1e-3);  // the transform as created
}

TEST_F(PhysicsParticles, EdgeCases) {
    play({}, "1 0 0 0.1");
    // Slots: 0, 1 (capacity 3), then 3 (capacity 6); a freed slot is reused.
    p("physics_group_define", {0, 4, 100, 100, 0, 0, 0, 0, 0, 1, 1, 0});
    p("physics_group_shape_circle", {30, 0});
    EXPECT_EQ(p("physics_group_create", {}), 0);
    // The size is the number of slots, not of groups: after two creations it is 3, and slot 2
    // stands empty until the next one.
    EXPECT_EQ(world().groups.size(), 1u);
    EXPECT_EQ(p("physics_group_create", {}), 1);
    EXPECT_EQ(world().groups.size(), 3u);
    EXPECT_EQ(p("physics_group_create", {}), 2);
    EXPECT_EQ(p("physics_group_create", {}), 3);
    EXPECT_EQ(world().groups.size(), 6u);
    p("physics_group_free", {1});
    // The group is gone at once, though its particles stay in the solver as zombies until the next
    // step.
    EXPECT_EQ(p("physics_group_particle_count", {1}), 0);
    EXPECT_EQ(p("physics_group_create", {}), 1);
    // A box of (0, 0) is one room unit each way.
    p("physics_group_shape_box", {0, 0, 0});
    ASSERT_EQ(world().groupPolygon.size(), 4u);
    // Corner 2 is the one with both half extents positive, stored in metres: 1 room unit is 0.1.
    EXPECT_FLOAT_EQ(world().groupPolygon[2].x, 0.1f);
    EXPECT_FLOAT_EQ(world().groupPolygon[2].y, 0.1f);
    p("physics_group_shape_box", {-3, 2, 0});  // a negative half extent counts as its size
    EXPECT_FLOAT_EQ(world().groupPolygon[2].x, 0.3f);
    // Key 0 sets every particle's flags, key 0 ones included.
    const int32_t n = int32_t(p("physics_particle_count", {}));
    ASSERT_EQ(p("physics_particle_new", {0, 10, 10, 0, 0, 0, 1, 7}), n);
    p("physics_particle_set_flags_by_key", {7, 0x20});
    EXPECT_EQ(world().particles->flags[size_t(n)], 0x20u);
    // Particle 0 has key 0, so the call for key 7 must have passed it by.
    EXPECT_EQ(world().particles->flags[0], 0u);
    p("physics_particle_set_flags_by_key", {0, 0x40});
    // Slot 1's particles, freed but not yet removed, stay destroyed.
    int32_t destroyed = 0;
    // Setting flags replaces the other bits but has to carry the zombie bit over; otherwise a
    // destroyed particle would come back to life.
    for (uint32_t f : world().particles->flags) {
        EXPECT_EQ(f & ~ParticleFlag::Zombie, 0x40u);
        destroyed += (f & ParticleFlag::Zombie) != 0;
    }
    EXPECT_GT(destroyed, 0);
    const int32_t before = int32_t(p("physics_particle_count", {}));
    stepWorld(1);
    EXPECT_EQ(p("physics_particle_count", {}), before - destroyed);
    // All the destroyed particles had indices below n, so the key-7 particle moves down by exactly
    // their number.
    const int32_t m = n - destroyed;  // the key-7 particle's index now
    ASSERT_EQ(p("physics_particle_count", {}), m + 1);
    // Fields 2 | 8: two floats then a word per particle; the position stays.
    const int32_t id = newBuffer();
    Buffer* b = getBuffer(id);
    // Starting at 4 shows that the record goes to the current position: its 12 bytes fill 4 to 15.
    b->seek(BufferSeekBase::Start, 4);
    p("physics_particle_write_one", {double(m), double(id), 2 | 8});
    EXPECT_EQ(b->position, 4);
    const std::string path = tempPath("edge");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b->data() + 4), 12);
    std::string output;
    ASSERT_EQ(runProcess(python() + "dump 10 " + path, output), 0);
    std::remove(path.c_str());
    const auto rows = parseLines(output);
    ASSERT_EQ(rows.size(), 1u);
    // Still exactly 10 after the step: there is no gravity, and the groups around (100, 100) are
    // far out of reach.
    EXPECT_EQ(rows[0][0], 10);
    EXPECT_EQ(rows[0][1], 10);
    EXPECT_EQ(rows[0][2], double(0xFF000000u));  // alpha 1, black
    // Index = count writes nothing.
    const int32_t used = b->usedSize();
    p("physics_particle_write_one", {double(m + 1), double(id), 2});
    EXPECT_EQ(b->usedSize(), used);
    EXPECT_TRUE(errorText.empty()) << errorText;
}

TEST_F(PhysicsParticles, WritingStopsWhereTheBufferRefusesAndKeepsThePosition) {
    play({});
    for (int k = 0; k < 4; ++k) p("physics_particle_new", {0, 10.0 * k, 0, 0, 0, 0, 1, 0});
    const int32_t id = createBuffer(14, 0, 1);  // fixed: room for one and a half particles
    buffers.push_back(id);
    Buffer* b = getBuffer(id);
    // From position 2 the 8-byte records start at 2 and 10. The second one's x fills bytes 10 to
    // 13 and its y would need byte 14, which a 14-byte buffer does not have.
    b->seek(BufferSeekBase::Start, 2);
    p("physics_particle_write_all", {double(id), 2});
    EXPECT_TRUE(errorText.empty()) << errorText;
    EXPECT_EQ(b->position, 2);
    // Preset to a value that none of the four particles has, so the check cannot pass by chance.
    float x = -1;
    std::memcpy(&x, b->data() + 10, 4);  // the second particle's x lands at 10
    EXPECT_EQ(x, 10.0f);
}

TEST_F(PhysicsParticles, DestroyingInShapesAndJoiningGroups) {
    play({}, "1 0 0 0.1");
    // Ten particles on the line y = 0 with x = 10 k and key k. They overlap at the default radius
    // of 10, so all three shapes are applied before a step can push them apart.
    for (int k = 0; k < 10; ++k) p("physics_particle_new", {0, 10.0 * k, 0, 0, 0, 0, 1, double(k)});
    p("physics_particle_free_in_circle", {0, 0, 15});   // 0 and 10
    p("physics_particle_free_in_box", {50, 0, 5, 5});     // 50 only
    const int32_t list = createValueList();
    // Corners (60, -10), (90, -10) and (75, 20). At y = 0 the triangle reaches from x 65 to 85,
    // which takes in 70 and 80 and leaves out 60 and 90.
    for (double v : {60.0, -10.0, 90.0, -10.0, 75.0, 20.0}) getList(list)->add(Value::makeReal(v));
    p("physics_particle_free_in_polygon", {double(list)});  // 70 and 80
    EXPECT_TRUE(errorText.empty()) << errorText;
    destroyValueList(list);
    stepWorld(1);
    std::vector<double> keys;
    for (const auto& r : dump(0x10)) keys.push_back(r[0]);
    EXPECT_EQ(keys, (std::vector<double>{2, 3, 4, 6, 9}));

    // Joining moves b's range next to a's, and b's slot becomes empty.
    p("physics_group_define", {0, 0, 200, 200, 0, 0, 0, 0, 0, 1, 1, 1});
    p("physics_group_shape_circle", {20, 0});
    ASSERT_EQ(p("physics_group_create", {}), 0);
    // A particle created between the two groups, so their ranges are not adjacent and the join has
    // to move b past it. The circle stays staged, so the second group is created without setting a
    // shape again.
    p("physics_particle_new", {0, 500, 500, 0, 0, 0, 1, 2});
    p("physics_group_define", {0, 0, 400, 200, 0, 0, 0, 0, 0, 1, 1, 3});
    ASSERT_EQ(p("physics_group_create", {}), 1);
    const double a = p("physics_group_particle_count", {0}), bCount = p("physics_group_particle_count", {1});
    p("physics_group_join", {0, 1});
    EXPECT_EQ(p("physics_group_particle_count", {0}), a + bCount);
    EXPECT_EQ(p("physics_group_particle_count", {1}), 0);
    const auto rows = dump(0x10, 0);
    ASSERT_EQ(rows.size(), size_t(a + bCount));
    EXPECT_EQ(rows.front()[0], 1);
    EXPECT_EQ(rows.back()[0], 3);
    EXPECT_EQ(dump(0x10).back()[0], 2);  // the single particle now follows the joined group
    // Groups that empty go at the next step unless they may be empty.
    p("physics_group_free", {0});
    stepWorld(1);
    // Freeing the joined group removes what came from b as well: five particles of the first half
    // and the single one remain.
    EXPECT_EQ(p("physics_particle_count", {}), 6);
}

// ---------------------------------------------------------------- built-ins

TEST_F(PhysicsParticles, GettersAnswerMinusOneWithoutAWorldAndZeroForABadSlot) {
    // The leading 0 gives the room no physics world, so getters have nothing to read until
    // physics_world_create below.
    play({}, "0 0 10 0.1");
    const char* getters[] = {"physics_group_mass", "physics_group_inertia", "physics_group_centre_x",
                             "physics_group_centre_y", "physics_group_velocity_x", "physics_group_velocity_y",
                             "physics_group_angular_velocity", "physics_group_x", "physics_group_y",
                             "physics_group_angle", "physics_group_flags", "physics_group_particle_count"};
    for (const char* name : getters) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p(name, {0}), -1);
        EXPECT_TRUE(raised("no physics world")) << errorText;
    }
    for (const char* name : {"physics_particle_max_count", "physics_particle_radius", "physics_particle_density",
                             "physics_particle_damping", "physics_particle_gravity_scale", "physics_particle_count"})
        EXPECT_EQ(p(name, {}), -1) << name;
    p("physics_world_create", {0.1});
    for (const char* name : getters)
        for (double slot : {-1.0, 0.0, 5.0}) {
            EXPECT_EQ(p(name, {slot}), 0) << name << " " << slot;
            EXPECT_TRUE(errorText.empty()) << errorText;
        }
    // Defaults, and the radius in room units.
    EXPECT_EQ(p("physics_particle_max_count", {}), 0);
    EXPECT_FLOAT_EQ(float(p("physics_particle_radius", {})), 10.0f);
    EXPECT_EQ(p("physics_particle_density", {}), 1);
    EXPECT_EQ(p("physics_particle_damping", {}), 1);
    EXPECT_EQ(p("physics_particle_gravity_scale", {}), 1);
    p("physics_particle_set_radius", {4});
    EXPECT_FLOAT_EQ(float(p("physics_particle_radius", {})), 4.0f);
    EXPECT_FLOAT_EQ(world().particles->radius, 0.4f);
    // The default of 0 is not a limit of none, since other tests create hundreds of particles with
    // it. A limit of 2 makes the third creation return -1.
    p("physics_particle_set_max_count", {2});
    EXPECT_EQ(p("physics_particle_new", {0, 0, 0, 0, 0, 0, 1, 0}), 0);
    EXPECT_EQ(p("physics_particle_new", {0, 0, 0, 0, 0, 0, 1, 0}), 1);
    EXPECT_EQ(p("physics_particle_new", {0, 0, 0, 0, 0, 0, 1, 0}), -1);  // at the limit
    // Flags are read unsigned.
    p("physics_particle_set_flags", {0, double(0x80000100u)});
    // 0x80000100 is 2147483904, above the largest signed 32-bit number, so a conversion through
    // int32_t could not hold it.
    EXPECT_EQ(world().particles->flags[0], 0x80000100u);
    p("physics_group_define", {double(0xFFFFFFFFu), double(0x80000004u), 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    EXPECT_EQ(world().groupDefinition.flags, 0xFFFFFFFFu);
    EXPECT_EQ(world().groupDefinition.groupFlags, 0x80000004u);
}

TEST_F(PhysicsParticles, MissingListsAndBuffersRaiseTheirErrors) {
    play({});
    p("physics_particle_new", {0, 0, 0, 0, 0, 0, 1, 0});
    p("physics_particle_free_in_polygon", {42});
    EXPECT_TRUE(raised("does not exist")) << errorText;
    // A list that exists but has no points is accepted without an error, unlike the missing id
    // above.
    const int32_t empty = createValueList();
    p("physics_particle_free_in_polygon", {double(empty)});
    EXPECT_TRUE(errorText.empty()) << errorText;
    destroyValueList(empty);
    p("physics_particle_write_all", {77, 2});
    EXPECT_TRUE(raised("77 is not a buffer")) << errorText;
    p("physics_particle_write_one", {0, 77, 2});
    EXPECT_TRUE(raised("77 is not a buffer")) << errorText;
    p("physics_group_write_particles", {0, 77, 2});
    EXPECT_TRUE(raised("77 is not a buffer")) << errorText;
    // The ignored arguments of the shape rows are not read.
    p("physics_group_shape_circle", {5, NaN});
    EXPECT_TRUE(errorText.empty()) << errorText;
    p("physics_group_shape_polygon", {NaN});
    p("physics_group_add_vertex", {1, 2, NaN});
    EXPECT_TRUE(errorText.empty()) << errorText;
    // The polygon replaced the circle's outline and holds just the vertex added, so that call did
    // its work despite the NaN in its ignored argument.
    EXPECT_EQ(world().groupPolygon.size(), 1u);
}

TEST_F(PhysicsParticles, BadInputGetsClearErrorsAndNoCrash) {
    play({}, "1 0 0 0.1");
    // One row of calls with what must follow the last of them. A result of NAN means that the
    // result is not checked.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::vector<double>>> calls;
        double result;        // of the last call
        const char* error;    // "" for none
    };
    // The order matters, as all rows share one world and its staged shape. "no shape" must run
    // before any shape is staged, and the polygon gains a point in each of the next rows: (0, 0),
    // (10, 0), then (20, 0) on the same line.
    const Case cases[] = {
        {"NaN position", {{"physics_particle_new", {0, NaN, 0, 0, 0, 0, 1, 0}}}, -1, "not a finite number"},
        {"infinite radius", {{"physics_particle_free_in_circle", {0, 0, INFINITY}}}, NAN, "not a finite number"},
        {"NaN group angle", {{"physics_group_define", {0, 0, 0, 0, NaN, 0, 0, 0, 0, 1, 1, 0}}}, NAN,
         "not a finite number"},
        {"no shape", {{"physics_group_create", {}}}, -1, ""},
        {"one point", {{"physics_group_shape_polygon", {0}}, {"physics_group_add_vertex", {0, 0, 0}},
                       {"physics_group_create", {}}}, -1, ""},
        {"two points", {{"physics_group_add_vertex", {10, 0, 0}}, {"physics_group_create", {}}}, -1, ""},
        {"three in a line", {{"physics_group_add_vertex", {20, 0, 0}}, {"physics_group_create", {}}}, -1, ""},
        {"a freed slot", {{"physics_group_free", {0}}, {"physics_group_mass", {0}}}, 0, ""},
        {"a slot never made", {{"physics_group_flags", {1000}}}, 0, ""},
        {"a particle never made", {{"physics_particle_free", {5}}}, NAN, "no physics particle with index 5"},
        {"a negative particle", {{"physics_particle_free", {-1}}}, NAN, "no physics particle with index -1"},
        {"a frame out of range", {{"physics_particle_draw_sprite", {0, 0, 0, 3}}}, NAN, "has no frame 3"},
        {"a negative frame", {{"physics_particle_draw_sprite_ext", {0, 0, 0, -1, 1, 1, 0, 0, 1}}}, NAN,
         "has no frame -1"},
        {"a radius of 0", {{"physics_particle_set_radius", {0}}}, NAN, "above 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double result = NAN;
        // Earlier calls only prepare; their results are overwritten, and the error text is read
        // after the last one.
        for (const auto& [name, args] : c.calls) result = p(name, args);
        if (!std::isnan(c.result)) {
            EXPECT_EQ(result, c.result);
        }
        if (*c.error)
            EXPECT_TRUE(raised(c.error)) << errorText;
        else
            EXPECT_TRUE(errorText.empty()) << errorText;
    }
    // Polygons for destruction: too few points, a line, a NaN.
    p("physics_particle_new", {0, 1, 1, 0, 0, 0, 1, 0});
    for (std::vector<double> points : {std::vector<double>{0, 0}, {0, 0, 5, 5}, {0, 0, 5, 0, 10, 0},
                                       {0, 0, NaN, 0, 5, 5}}) {
        const int32_t list = createValueList();
        for (double v : points) getList(list)->add(Value::makeReal(v));
        p("physics_particle_free_in_polygon", {double(list)});
        destroyValueList(list);
    }
    // Checks the last list only, the one with the NaN. The outlines with no area before it are
    // judged by the particle count after the step.
    EXPECT_TRUE(raised("not a finite number")) << errorText;
    stepWorld(1);
    // The step comes first because a particle wrongly destroyed would still be counted until then.
    EXPECT_EQ(p("physics_particle_count", {}), 1);
    // A group far too large stops at the limit with an error.
    p("physics_group_define", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    p("physics_group_shape_circle", {1e6, 0});
    const double slot = p("physics_group_create", {});
    EXPECT_TRUE(raised("holds no more")) << errorText;
    // The group is kept with the particles that fitted, so its slot is valid and can be freed
    // below.
    EXPECT_GE(slot, 0);
    // The limit covers the whole solver, so the total includes the one particle that was there
    // before the group.
    EXPECT_EQ(p("physics_particle_count", {}), double(ParticleHardLimit));
    EXPECT_EQ(p("physics_particle_new", {0, 0, 0, 0, 0, 0, 1, 0}), -1);
    p("physics_group_free", {slot});
    stepWorld(1);
    // Once the group is freed and a step has run, only the earlier particle is left, so reaching
    // the limit did not damage what existed.
    EXPECT_EQ(p("physics_particle_count", {}), 1);
}

// Spring and elastic groups of any strength the definition takes (up to 1e6)
// keep their shape: a spring restores at most its whole stretch in a sub-step,
// so a strong one does not overshoot into NaN. A spinning, moving group of
// radius 20 stays within its radius of its centre for 40 steps.
TEST_F(PhysicsParticles, SpringGroupsOfAnyStrengthInRangeStayFiniteAndWhole) {
    play({}, "1 0 0 0.1");
    p("physics_particle_set_radius", {2});
    for (uint32_t flags : {ParticleFlag::Spring, ParticleFlag::Elastic})
        for (double strength : {1.0, 10.0, 1e6}) {
            SCOPED_TRACE(std::to_string(flags) + " strength " + std::to_string(strength));
            p("physics_group_define", {double(flags), 0, 640, 300, 0, 3, 0, 45, 0xFF, 1, strength, 0});
            p("physics_group_shape_circle", {20, 0});
            const double slot = p("physics_group_create", {});
            ASSERT_GE(slot, 0) << errorText;
            stepWorld(40);
            // Looked up again after the steps, so first and count describe the group's present
            // range.
            const ParticleGroup& g = *world().groupAt(int32_t(slot));
            const ParticleGroupStatistics s = world().particles->statistics(g);
            ASSERT_TRUE(finite(s.centre)) << s.centre.x;
            // A group's particles are one run of indices. The allowance is 20 units or 2 m plus
            // 0.2 m, one particle radius, and a NaN position fails too because it compares as not
            // less.
            for (int32_t i = g.first; i < g.first + g.count; ++i)
                EXPECT_LT((world().particles->position[size_t(i)] - s.centre).Length(), 20 * S + 0.2);
            // Freed and stepped away before the next round, as each group is created at the same
            // spot and would otherwise collide with the one before.
            p("physics_group_free", {slot});
            stepWorld(1);
        }
}

}  // namespace

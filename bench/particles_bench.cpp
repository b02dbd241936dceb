// updateParticleSystem on a steady population of shape particles (speed,
// direction, gravity, wiggles, three-colour blend, a stream emitter refilling
// what dies) against a plain loop over an array of the same records doing the
// same arithmetic. Prints NAME N PLAYFORM_US BASELINE_US RATIO per size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "physics/particle_engine.h"
#include "vm/builtins/well_random.h"

namespace {

constexpr int32_t kStream = 100;  // particles born (and dying) per step
constexpr double kRad = std::numbers::pi / 180.0;

struct Setup {
    int32_t system;
    int32_t type;
};

// A population of n = life × kStream particles in its steady state.
Setup buildEngine(int32_t n) {
    resetParticleModule();
    wellSeed(7);
    const int32_t life = n / kStream;
    const int32_t t = createParticleType();
    setParticleTypeShape(t, 2);
    setParticleTypeSpeed(t, 1, 3, -0.01f, 0.5f);
    setParticleTypeDirection(t, 0, 360, 1, 10);
    setParticleTypeGravity(t, 0.05f, 270);
    setParticleTypeSize(t, 0.5f, 1.5f, 0.01f, 0.2f);
    setParticleTypeLife(t, life, life);
    setParticleTypeColour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
    setParticleTypeAlpha3(t, 1, 0.5f, 0);
    const int32_t s = createParticleSystem();
    const int32_t e = createEmitter(s);
    setEmitterRegion(s, e, 0, 100, 0, 100, 0, 0);
    setEmitterStream(s, e, t, kStream);
    for (int32_t k = 0; k < life; ++k) updateParticleSystem(s);
    return {s, t};
}

// ---- the baseline: the same records and arithmetic in one plain loop ----

struct Baseline {
    std::vector<Particle> particles;
    int32_t life;
};

uint32_t blend(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double v = double((a >> shift) & 0xFF) * (1 - t) + double((b >> shift) & 0xFF) * t;
        out |= (uint32_t(int32_t(std::nearbyint(v))) & 0xFF) << shift;
    }
    return out;
}

void bornBaseline(Baseline& b, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        Particle p{};
        p.alive = 1;
        p.x = p.previousX = float(randomReal(1.0) * 100);
        p.y = p.previousY = float(randomReal(1.0) * 100);
        p.speed = float(1 + randomReal(1.0) * 2);
        p.direction = float(randomReal(1.0) * 360);
        p.orientation = 0;
        p.life = b.life;
        p.colour = 0x0000FF;
        p.alpha = 1;
        p.size = float(0.5 + randomReal(1.0));
        p.seed = int32_t(wellNext() % 100000);
        b.particles.push_back(p);
    }
}

inline double tri(double v) { return v <= 2 ? v : 4 - v; }

void stepBaseline(Baseline& b) {
    std::vector<Particle>& ps = b.particles;
    for (Particle& p : ps)
        if (++p.age >= p.life) p.alive = 0;
    size_t w = 0;
    for (size_t r = 0; r < ps.size(); ++r)
        if (ps[r].alive) ps[w++] = ps[r];
    ps.resize(w);
    const double g = 270 * kRad, gravity = 0.05;
    for (Particle& p : ps) {
        p.previousX = p.x;
        p.previousY = p.y;
        p.speed = std::fmax(float(p.speed - 0.01), 0.0f);
        p.direction = float(p.direction + 1.0);
        const double d = p.direction * kRad;
        const double vx = p.speed * std::cos(d) + gravity * std::cos(g);
        const double vy = -p.speed * std::sin(d) - gravity * std::sin(g);
        const double a = std::atan2(-vy, vx) / kRad;
        p.direction = float(a - std::floor(a / 360) * 360);
        p.speed = float(std::sqrt(vx * vx + vy * vy));
        const double pd = tri(double((p.age + 3 * int64_t(p.seed)) % 24) / 6) - 1;
        const double pw = tri(double((p.age + 4 * int64_t(p.seed)) % 20) / 5) - 1;
        const double dd = (p.direction + 10 * pd) * kRad, sp = p.speed + 0.5 * pw;
        p.x = float(p.x + sp * std::cos(dd));
        p.y = float(p.y - sp * std::sin(dd));
        p.size = std::fmax(float(p.size + 0.01), 0.0f);
        const double f = std::fmin(2.0 * p.age / p.life, 2.0);
        p.colour = f < 1 ? blend(0x0000FF, 0x00FF00, f) : blend(0x00FF00, 0xFF0000, f - 1);
        p.alpha = float(f < 1 ? 1 - 0.5 * f : 0.5 * (2 - f));
    }
    bornBaseline(b, kStream);
}

class Collect : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> microseconds;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            auto it = microseconds.find(name);
            if (it == microseconds.end() || time < it->second) microseconds[name] = time;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("NAME N PLAYFORM_US BASELINE_US RATIO\n");
    for (int32_t n : {10000, 100000}) {
        benchmark::ClearRegisteredBenchmarks();
        const Setup engine = buildEngine(n);
        Baseline baseline{{}, n / kStream};
        baseline.particles.reserve(size_t(n + kStream));
        bornBaseline(baseline, kStream);
        for (int32_t k = 1; k < baseline.life; ++k) stepBaseline(baseline);
        benchmark::RegisterBenchmark("playform", [engine](benchmark::State& state) {
            for (auto _ : state) updateParticleSystem(engine.system);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("baseline", [&baseline](benchmark::State& state) {
            for (auto _ : state) stepBaseline(baseline);
        })->Unit(benchmark::kMicrosecond);
        Collect collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        const double ours = collect.microseconds["playform"], theirs = collect.microseconds["baseline"];
        std::fprintf(stderr, "live particles: engine %d, baseline %zu\n", particleCount(engine.system),
                     baseline.particles.size());
        std::printf("update %d %.1f %.1f %.3f\n", n, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
    }
    resetParticleModule();
    return 0;
}

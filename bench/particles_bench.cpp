// updateParticleSystem on a steady population of shape particles (speed,
// direction, gravity, wiggles, three-colour blend, a stream emitter refilling
// what dies) against a plain loop over an array of the same records doing the
// same arithmetic. Then whole frames on an offscreen OpenGL context: the update
// and drawParticleSystem into the vertex batch, against the plain loop writing
// the same six vertices per particle into one array, uploaded and drawn with
// one GL call. Every frame ends with glFinish. Prints NAME N PLAYFORM_US
// BASELINE_US RATIO per size.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/texture_table.h"
#include "physics/particle_engine.h"
#include "platform/render_api.h"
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
    // Drops the particles and types of the previous size, then seeds the generator with a fixed
    // value, so that each build starts from the same random sequence.
    resetParticleModule();
    wellSeed(7);
    // For n = 10000 this is 100 steps, for 100000 it is 1000. The birth rate stays at kStream, so
    // a larger population comes from longer lives.
    const int32_t life = n / kStream;
    const int32_t t = createParticleType();
    setParticleTypeShape(t, 2);
    setParticleTypeSpeed(t, 1, 3, -0.01f, 0.5f);
    setParticleTypeDirection(t, 0, 360, 1, 10);
    setParticleTypeGravity(t, 0.05f, 270);
    setParticleTypeSize(t, 0.5f, 1.5f, 0.01f, 0.2f);
    // Equal bounds give each particle the same life, so births and deaths balance once the first
    // ones reach their end.
    setParticleTypeLife(t, life, life);
    setParticleTypeColour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
    setParticleTypeAlpha3(t, 1, 0.5f, 0);
    const int32_t s = createParticleSystem();
    const int32_t e = createEmitter(s);
    setEmitterRegion(s, e, 0, 100, 0, 100, 0, 0);
    setEmitterStream(s, e, t, kStream);
    // Running one whole lifetime in advance fills the population, so the timed steps don't measure
    // its growth.
    for (int32_t k = 0; k < life; ++k) updateParticleSystem(s);
    return {s, t};
}

// ---- the baseline: the same records and arithmetic in one plain loop ----

struct Baseline {
    // Kept in order of birth: new particles are appended, and the removal in stepBaseline
    // preserves the order of the survivors.
    std::vector<Particle> particles;
    int32_t life;
};

// Mixes the three colour bytes separately, with t from 0 to 1. Halfway between 0x0000FF and
// 0x00FF00, the two lower bytes are both 127.5, which rounds to 128 in the default mode, giving
// 0x008080.
uint32_t blend(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double v = double((a >> shift) & 0xFF) * (1 - t) + double((b >> shift) & 0xFF) * t;
        out |= (uint32_t(int32_t(std::nearbyint(v))) & 0xFF) << shift;
    }
    return out;
}

// Draws from the same ranges that buildEngine gives the engine's type: speed 1 to 3, direction 0
// to 360, size 0.5 to 1.5. Age starts at zero through the value initialisation of the record.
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
        // Shifts the phase of the wiggles, so particles born together don't swing in step.
        p.seed = int32_t(wellNext() % 100000);
        b.particles.push_back(p);
    }
}

// A triangle wave for v from 0 to 4, rising to 2 and falling back. Callers subtract 1 to get a
// swing from -1 to 1; v = 3, for example, gives 1 and then 0.
inline double tri(double v) { return v <= 2 ? v : 4 - v; }

// Ages and removes first, then moves the survivors, then adds the newborn. A new particle
// therefore keeps its birth position and age 0 until the next step.
void stepBaseline(Baseline& b) {
    std::vector<Particle>& ps = b.particles;
    for (Particle& p : ps)
        if (++p.age >= p.life) p.alive = 0;
    // Compacts in place: the write index never passes the read index, so no survivor is
    // overwritten before it is copied, and no second array is needed.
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
        // Speed and direction are turned into x and y parts to add gravity, then turned back. The
        // sine terms are negated because y grows downwards, so gravity at 270 degrees adds 0.05 to
        // vy.
        const double vx = p.speed * std::cos(d) + gravity * std::cos(g);
        const double vy = -p.speed * std::sin(d) - gravity * std::sin(g);
        const double a = std::atan2(-vy, vx) / kRad;
        // Wraps the angle from atan2 into one turn: -90 / 360 has floor -1, which gives 270.
        p.direction = float(a - std::floor(a / 360) * 360);
        p.speed = float(std::sqrt(vx * vx + vy * vy));
        // The direction wiggle repeats every 24 steps and the speed wiggle every 20. They go into
        // dd and sp, used for this move alone; the stored direction and speed stay unwiggled, so
        // the swings don't add up from step to step.
        const double pd = tri(double((p.age + 3 * int64_t(p.seed)) % 24) / 6) - 1;
        const double pw = tri(double((p.age + 4 * int64_t(p.seed)) % 20) / 5) - 1;
        const double dd = (p.direction + 10 * pd) * kRad, sp = p.speed + 0.5 * pw;
        p.x = float(p.x + sp * std::cos(dd));
        p.y = float(p.y - sp * std::sin(dd));
        p.size = std::fmax(float(p.size + 0.01), 0.0f);
        // Runs from 0 to 2 over the life, one unit per colour pair. At age 75 of 100, f is 1.5:
        // the colour is halfway from the second to the third, and alpha is 0.5 * 0.5 = 0.25.
        const double f = std::fmin(2.0 * p.age / p.life, 2.0);
        p.colour = f < 1 ? blend(0x0000FF, 0x00FF00, f) : blend(0x00FF00, 0xFF0000, f - 1);
        p.alpha = float(f < 1 ? 1 - 0.5 * f : 0.5 * (2 - f));
    }
    bornBaseline(b, kStream);
}

// ---- whole frames: the baseline writes the vertices itself ----

constexpr int kFrameWidth = 640, kFrameHeight = 480;

// Call init once, with a context current and particles alive, before the first frame. The program
// and texture belong to the engine and are borrowed; the vertex array and buffer are this struct's
// own, and main deletes them.
struct RawFrame {
    GLuint program = 0, texture = 0, array = 0, buffer = 0;
    GLint savedArray = 0;
    std::vector<TexturedVertex> vertices;

    // Learns the batch's program and the shape's texture from a frame the engine draws.
    void init(int32_t system) {
        beginRenderFrame();
        drawParticleSystem(system);
        flushBatch();
        // Asked after the flush, when the engine's draw has just bound its program and texture,
        // and before the frame is closed.
        glGetIntegerv(GL_CURRENT_PROGRAM, reinterpret_cast<GLint*>(&program));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&texture));
        endRenderFrame();
        const GLsizei stride = sizeof(TexturedVertex);
        // Remembers the engine's vertex array so that it can be bound again after each use of this
        // one; otherwise later attribute calls by the engine would change this array.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedArray);
        glGenVertexArrays(1, &array);
        glGenBuffers(1, &buffer);
        glBindVertexArray(array);
        // Has to come before the attribute pointers, since each of them records the buffer bound
        // at the time of its call.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(platform::kAttributePosition);
        glVertexAttribPointer(platform::kAttributePosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(platform::kAttributeDiffuse);
        // The position's three floats fill bytes 0 to 11, the packed colour 12 to 15, and the
        // texture coordinates start at 16. GL_BGRA matches a colour word of the form 0xAARRGGBB on
        // a little-endian machine.
        glVertexAttribPointer(platform::kAttributeDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(platform::kAttributeTexCoord0);
        glVertexAttribPointer(platform::kAttributeTexCoord0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(16));
        glBindVertexArray(GLuint(savedArray));
    }

    // The same corners as the engine: a 64 x 64 square scaled by the wiggled
    // size around the truncated position, unrotated.
    void frame(Baseline& b) {
        beginRenderFrame();
        stepBaseline(b);
        vertices.resize(b.particles.size() * 6);
        TexturedVertex* v = vertices.data();
        for (const Particle& p : b.particles) {
            // The size wiggle has a period of 16 steps and an amplitude of 0.2. It affects the
            // drawn corners, not the stored size: a size of 1 at the top of the swing gives a half
            // width of 32 * 1.2 = 38.4.
            const double w = tri(double((p.age + int64_t(p.seed)) % 16) / 4) - 1;
            const float half = 32.0f * float(p.size + 0.2 * w);
            const float x = std::trunc(p.x), y = std::trunc(p.y);
            const float a = p.alpha * 255.0f;
            // Limits alpha to a byte before packing, so it cannot spill into the colour bits; the
            // fraction is cut off, so 127.5 becomes 127.
            const uint32_t alpha = a >= 255 ? 255u : a > 0 ? uint32_t(a) : 0u;
            // Swaps the lowest and third bytes, as particle colours keep red lowest and the vertex
            // wants blue there. Colour 0x0000FF at alpha 0.5 becomes 0x7FFF0000.
            const uint32_t c = alpha << 24 | (p.colour & 0xFF) << 16 | (p.colour & 0xFF00) | (p.colour >> 16 & 0xFF);
            const float x0 = x - half, x1 = x + half, y0 = y - half, y1 = y + half;
            *v++ = {x0, y0, 0, c, 0, 0};
            *v++ = {x1, y0, 0, c, 1, 0};
            *v++ = {x1, y1, 0, c, 1, 1};
            *v++ = {x1, y1, 0, c, 1, 1};
            *v++ = {x0, y1, 0, c, 0, 1};
            *v++ = {x0, y0, 0, c, 0, 0};
        }
        // Binds the borrowed program again without setting uniforms: their values are stored in
        // the program object, so those from the engine's own drawing still apply.
        glUseProgram(program);
        glBindVertexArray(array);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Specifies the whole store anew each frame, which lets the driver hand out fresh memory
        // instead of waiting for a draw still using the old one.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TexturedVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glBindVertexArray(GLuint(savedArray));
        endRenderFrame();
        glFinish();
    }
};

// Follows the same order as RawFrame::frame: step, build vertices, draw, close the frame, wait for
// GL. The timings of the two therefore cover the same stages.
void engineFrame(int32_t system) {
    beginRenderFrame();
    updateParticleSystem(system);
    drawParticleSystem(system);
    flushBatch();
    endRenderFrame();
    glFinish();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("NAME N PLAYFORM_US BASELINE_US RATIO\n");
    for (int32_t n : {10000, 100000}) {
        // The benchmarks registered for the previous size hold references to that pass's baseline,
        // which no longer exists, so they must go before the next run.
        benchmark::ClearRegisteredBenchmarks();
        const Setup engine = buildEngine(n);
        Baseline baseline{{}, n / kStream};
        // A step removes the dead before it adds kStream new ones, so this capacity suffices and
        // the timed loop does not reallocate.
        baseline.particles.reserve(size_t(n + kStream));
        bornBaseline(baseline, kStream);
        // The first batch plus life - 1 steps makes life batches, aged 0 to life - 1. For n =
        // 10000 that is 100 batches of 100, and from then on each step removes one batch and adds
        // one.
        for (int32_t k = 1; k < baseline.life; ++k) stepBaseline(baseline);
        benchmark::RegisterBenchmark("playform", [engine](benchmark::State& state) {
            for (auto _ : state) updateParticleSystem(engine.system);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("baseline", [&baseline](benchmark::State& state) {
            for (auto _ : state) stepBaseline(baseline);
        })->Unit(benchmark::kMicrosecond);
        BestTimes collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        const double ours = collect.best["playform"], theirs = collect.best["baseline"];
        // Goes to stderr to keep the result table on stdout clean; the two counts show whether
        // both sides did their work on populations of like size.
        std::fprintf(stderr, "live particles: engine %d, baseline %zu\n", particleCount(engine.system),
                     baseline.particles.size());
        std::printf("update %d %.1f %.1f %.3f\n", n, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
    }

    // Whole frames on an offscreen context.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The final 0 keeps a value already present in the environment, so both settings can be
    // overridden from outside.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    void* window = platform::createOpenGlWindow("particles", kFrameWidth, kFrameHeight);
    // The update results are already printed and flushed by this point, so a machine without
    // OpenGL loses just the frame rows and gets exit code 1.
    if (!window || !createRenderDevice(window, kFrameWidth, kFrameHeight, 0)) {
        std::fprintf(stderr, "no OpenGL device on this driver\n");
        return 1;
    }
    setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize);
    beginRenderFrame();
    // View and texture filtering are set once here; the frames timed below don't set them again.
    setView2D(0, 0, kFrameWidth, kFrameHeight, 0);
    setTextureInterpolation(false);
    endRenderFrame();
    for (int32_t n : {10000, 100000}) {
        benchmark::ClearRegisteredBenchmarks();
        const Setup engine = buildEngine(n);
        createParticleShapeTextures();
        Baseline baseline{{}, n / kStream};
        baseline.particles.reserve(size_t(n + kStream));
        bornBaseline(baseline, kStream);
        for (int32_t k = 1; k < baseline.life; ++k) stepBaseline(baseline);
        RawFrame raw;
        // Draws one engine frame to learn its GL state, so it has to follow the filling of the
        // system and the making of the shape textures.
        raw.init(engine.system);
        benchmark::RegisterBenchmark("playform", [engine](benchmark::State& state) {
            for (auto _ : state) engineFrame(engine.system);
        })->Unit(benchmark::kMicrosecond)->UseRealTime();
        // UseRealTime on both sides reports wall-clock time, which includes waiting in glFinish
        // for work that the driver does outside this thread.
        benchmark::RegisterBenchmark("baseline", [&baseline, &raw](benchmark::State& state) {
            for (auto _ : state) raw.frame(baseline);
        })->Unit(benchmark::kMicrosecond)->UseRealTime();
        BestTimes collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        const double ours = collect.best["playform"], theirs = collect.best["baseline"];
        std::printf("frame %d %.1f %.1f %.3f\n", n, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
        // The buffer and vertex array must be deleted while the context still exists, and raw has
        // no destructor to do it. The textures, the device and the window follow after the loop in
        // that order.
        glDeleteBuffers(1, &raw.buffer);
        glDeleteVertexArrays(1, &raw.array);
    }
    resetParticleModule();
    destroyParticleShapeTextures();
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}

// Particle drawing on a real OpenGL context (Mesa on the offscreen driver):
// shape particles against Pillow composing the same shape images, the draw
// order, the cases that stop a system's drawing, and the depth queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/texture_table.h"
#include "physics/particle_engine.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/well_random.h"

namespace {

// The window, the read-back and Pillow's canvas all take their size from here. The two pictures
// are compared byte by byte, so they must keep the same dimensions.
constexpr int kWidth = 160, kHeight = 120;

std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_particles_" + std::to_string(getpid()) + "_" + name;
}

// The shape's picture as the runtime's embedded block holds it, written raw for Pillow.
std::string shapeFile(int32_t shape) {
    const std::string path = tempPath("shape" + std::to_string(shape) + ".raw");
    // Textures in the embedded block are numbered one above the shapes, so shape 0 is entry 1.
    const uint8_t* payload = embeddedTextureData(shape + 1);
    EXPECT_NE(payload, nullptr);
    // The pixels follow 16 leading bytes: 16 + 64 * 64 * 4 = 16400. The write below skips those
    // 16, because Pillow is given bare pixels.
    EXPECT_EQ(embeddedTextureSize(shape + 1), 16u + 64 * 64 * 4);
    if (payload) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(payload + 16), 64 * 64 * 4);
    return path;
}

// One particle of a fixture and its line for the Pillow reference.
struct Drawn {
    // The handle of a particle type, not a shape number. The shape and scale are looked up through
    // it.
    int32_t type;
    // The size multiplies the type's own scale, and the angle becomes the particle's orientation.
    float x, y, size, angle;
    // The byte order is the reverse of what pixel() returns: red is 0x0000FF here and reads back
    // as 0xFF0000.
    uint32_t colour;  // 0x00BBGGRR
    float alpha;
};

// The window, device and shape textures are made once and shared by the whole suite, while
// particles, random seed and render states are set afresh for each test.
class ParticleDrawing : public ::testing::Test {
protected:
    // The order matters: the device must be open and the embedded table set before the shape
    // textures are created.
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "particle test", kWidth, kHeight);
        ASSERT_TRUE(setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize));
        createParticleShapeTextures();
    }
    // The textures are released while the device that owns them is still open.
    static void TearDownTestSuite() {
        destroyParticleShapeTextures();
        closeTestDevice(window);
    }
    void SetUp() override {
        // If the suite's setup failed, this fatal check stops the test before anything uses the
        // missing device.
        ASSERT_NE(renderDevice.device, nullptr);
        resetParticleModule();
        // A fixed mask and seed make any random values drawn during particle creation the same on
        // every run.
        wellSetMask(0);
        wellSeed(7);
        beginPixelTestFrame(kWidth, kHeight);
        // As every game frame starts: blending on, vertex colours modulating the texture.
        resetFrameRenderStates();
        // These two settings come after the frame reset so that the reset cannot overwrite them.
        setTextureInterpolation(false);
        setBlendMode(0);
    }
    void TearDown() override {
        endPixelTestFrame();
        resetParticleModule();
    }
    static std::vector<uint8_t> frame() {
        // Quads still waiting in the batch have to be drawn before the read-back, or the picture
        // would lack them.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    static uint32_t pixel(const std::vector<uint8_t>& f, int x, int y) {
        // Rows are packed without padding, four bytes to a pixel: (55, 50) starts at byte (50 *
        // 160 + 55) * 4 = 32220.
        const uint8_t* p = &f[(size_t(y) * kWidth + x) * 4];
        // The bytes lie as B, G, R, A. Alpha is dropped, so opaque black gives 0 and counts as
        // background.
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];  // 0xRRGGBB
    }
    // Adds a particle to the system and sets what the fixture gives it.
    static void place(int32_t system, const Drawn& d) {
        createParticles(system, d.x, d.y, d.type, 1);
        ParticleSystem* s = findParticleSystem(system);
        // A new particle goes at the end of the array, so the one just created is at particleCount
        // - 1. Its remaining fields stay as createParticles set them.
        Particle& p = s->particles[s->particleCount - 1];
        p.size = d.size;
        p.orientation = d.angle;
        p.colour = d.colour;
        p.alpha = d.alpha;
    }
    // Pillow's frame of the same particles; B, G, R, A bytes.
    static std::vector<uint8_t> pillow(const std::vector<Drawn>& particles) {
        std::string spec = "canvas " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
        for (const Drawn& d : particles) {
            const ParticleType* t = findParticleType(d.type);
            // The size in pixels is the 64-pixel image times both scales. A sphere with yScale
            // 0.75 and size 0.75 is 48 wide and 36 high.
            const int w = int(std::lround(64 * t->xScale * d.size)), h = int(std::lround(64 * t->yScale * d.size));
            // Alpha is cut to a whole byte, not rounded: 0.5 gives 127.
            const int a = std::min(255, int(d.alpha * 255));
            // One line per particle: image file, width, height, angle, red, green, blue, alpha, x,
            // y and the additive flag. The position is truncated to whole pixels, so fixtures
            // should use whole coordinates.
            spec += shapeFile(t->shape) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                    std::to_string(d.angle) + " " + std::to_string(d.colour & 0xFF) + " " +
                    std::to_string(d.colour >> 8 & 0xFF) + " " + std::to_string(d.colour >> 16 & 0xFF) + " " +
                    std::to_string(a) + " " + std::to_string(int(d.x)) + " " + std::to_string(int(d.y)) + " " +
                    (t->additive ? "1" : "0") + "\n";
        }
        const std::string specPath = tempPath("spec.txt"), out = tempPath("out.raw");
        std::ofstream(specPath) << spec;
        std::string output;
        EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/physics/particle_reference.py " +
                                 specPath + " " + out + " 2>&1",
                             output),
                  0)
            << output;
        const std::string bytes = readAll(out);
        std::remove(specPath.c_str());
        std::remove(out.c_str());
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Mean difference per channel over the pixels either picture covers, leaving
    // out a one-pixel band around the covered area.
    static void expectClose(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& expected) {
        // Stops here when the reference is missing or short, because the loops below index both
        // pictures with the same offsets.
        ASSERT_EQ(drawn.size(), expected.size()) << "python3 with Pillow is needed";
        // A pixel is covered if either picture is not black there. Positions outside the frame
        // count as uncovered, so the frame's outermost pixels are left out too.
        auto covered = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return false;
            return pixel(drawn, x, y) != 0 || pixel(expected, x, y) != 0;
        };
        double sum[3] = {0, 0, 0};
        int counted = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // All nine pixels of the 3 by 3 block must be covered. This leaves out the
                // outlines, where two rasterisers can differ by much more than the tolerance.
                bool inner = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) inner = inner && covered(x + dx, y + dy);
                if (!inner) continue;
                ++counted;
                for (int c = 0; c < 3; ++c)
                    sum[c] += std::abs(int(drawn[(size_t(y) * kWidth + x) * 4 + c]) -
                                       int(expected[(size_t(y) * kWidth + x) * 4 + c]));
            }
        // Without a minimum, two nearly empty pictures would pass, and a count of zero would make
        // the division below meaningless.
        ASSERT_GT(counted, 500);
        // The limit applies to the mean: over 1000 counted pixels, a channel's differences may add
        // up to 2000.
        for (int c = 0; c < 3; ++c) EXPECT_LE(sum[c] / counted, 2.0) << "channel " << c << " over " << counted;
    }
    // Static because the suite-level setup and teardown, which have no fixture object, open and
    // close it.
    static void* window;
    ErrorCapture errors{true};
};
void* ParticleDrawing::window = nullptr;

// A type of the shape and scale that ages nothing by itself.
int32_t shapeType(int32_t shape, float xScale, float yScale, bool additive) {
    const int32_t t = createParticleType();
    setParticleTypeShape(t, shape);
    setParticleTypeScale(t, xScale, yScale);
    setParticleTypeBlend(t, additive);
    return t;
}

}  // namespace

TEST_F(ParticleDrawing, ShapesAreTintedScaledTurnedAndBlendedAsPillowComposesThem) {
    const int32_t disk = shapeType(1, 1, 1, false), sphere = shapeType(7, 1, 0.75f, false);
    const int32_t s = createParticleSystem();
    const std::vector<Drawn> fixture = {
        {disk, 30, 30, 0.5f, 0, 0x0000FF, 1.0f},          {sphere, 80, 32, 0.75f, 30, 0x40C020, 0.8f},
        {disk, 130, 35, 0.625f, 90, 0xFF8000, 0.6f},     {sphere, 40, 85, 0.5f, 90, 0xFFFFFF, 1.0f},
        {disk, 100, 85, 0.75f, 30, 0x8080FF, 0.5f},
    };
    // Particles are placed in the order of the fixture, which is also the order of the lines
    // Pillow gets, so overlaps are composed the same way.
    for (const Drawn& d : fixture) place(s, d);
    drawParticleSystem(s);
    // The two arguments may be evaluated in either order. That does no harm, since pillow() reads
    // type data and files but does not touch the frame.
    expectClose(frame(), pillow(fixture));
}

TEST_F(ParticleDrawing, AdditiveTypesAddToWhatIsThere) {
    const int32_t normal = shapeType(2, 1, 1, false), glow = shapeType(10, 1, 1, true);
    const int32_t s = createParticleSystem();
    // A dim square under two overlapping glows, then a normal disk: the blend
    // switches on and back off within the system.
    const std::vector<Drawn> fixture = {
        {normal, 60, 60, 1.0f, 0, 0x402010, 1.0f},
        {glow, 50, 55, 0.75f, 0, 0x2080FF, 0.9f},
        {glow, 75, 65, 0.75f, 30, 0xFF4020, 0.7f},
    };
    for (const Drawn& d : fixture) place(s, d);
    drawParticleSystem(s);
    expectClose(frame(), pillow(fixture));
    // The last particle drawn is additive, so the normal blend factor must have been put back at
    // the end of the system's drawing, not by a later particle.
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDestinationBlend), 6u);
}

TEST_F(ParticleDrawing, DrawOrderPutsTheNewestOrTheOldestOnTop) {
    const int32_t square = shapeType(2, 1, 1, false);
    // Both orders are drawn with the same two squares. Each is 32 pixels wide and their centres
    // are 10 apart, so x = 55 lies inside both.
    for (bool oldToNew : {true, false}) {
        const int32_t s = createParticleSystem();
        setParticleSystemDrawOrder(s, oldToNew);
        place(s, {square, 50, 50, 0.5f, 0, 0x0000FF, 1});  // oldest: red
        place(s, {square, 60, 50, 0.5f, 0, 0x00FF00, 1});  // newest: green
        // Wipes the picture of the previous pass. Otherwise its squares would still be there when
        // the second order is read.
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        drawParticleSystem(s);
        // The square drawn last covers the other: green when the newest is drawn last, red when
        // the oldest is.
        EXPECT_EQ(pixel(frame(), 55, 50), oldToNew ? 0x00FF00u : 0xFF0000u) << oldToNew;
        destroyParticleSystem(s);
    }
}

TEST_F(ParticleDrawing, DrawingStopsAndStillRestoresTheStates) {
    resetSprites();
    const int32_t emptySprite = addEmptySprite();
    ASSERT_EQ(getSprite(emptySprite)->frameCount, 0);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything and get the type, the
        // particle and the sprite as parameters.
        void (*spoil)(int32_t type, Particle& p, int32_t sprite);
    };
    const Case cases[] = {
        {"life below 1", [](int32_t, Particle& p, int32_t) { p.life = 0; }},
        {"sprite without frames", [](int32_t t, Particle&, int32_t sprite) {
             setParticleTypeSprite(t, sprite, true, false, false);
         }},
        {"shape 14", [](int32_t t, Particle&, int32_t) { findParticleType(t)->shape = 14; }},
    };
    for (const Case& c : cases) {
        // Both filter settings are tried, because code that restored a fixed value instead of the
        // earlier one would pass with just one of them.
        for (bool interpolation : {false, true}) {
            // Two of the cases alter a type, so the module is emptied before each pass to keep one
            // case from reaching into the next.
            resetParticleModule();
            setStageInterpolation(0, interpolation);
            clearRenderTargets(0xFF000000u, 1, 0, 7);
            // Each particle has its own type, so spoiling one leaves its neighbours intact. The
            // first type is additive, which means the blend state has already changed when drawing
            // stops.
            const int32_t glow = shapeType(2, 1, 1, true), spoilt = shapeType(2, 1, 1, false);
            const int32_t after = shapeType(2, 1, 1, false);
            const int32_t s = createParticleSystem();
            place(s, {glow, 30, 30, 0.25f, 0, 0xFFFFFF, 1});
            place(s, {spoilt, 80, 30, 0.25f, 0, 0xFFFFFF, 1});
            place(s, {after, 130, 30, 0.25f, 0, 0xFFFFFF, 1});
            // Spoils the middle particle once all three are placed. The first must appear, while
            // the second and the sound third must not, which shows that the system's drawing ends
            // there instead of skipping one.
            c.spoil(spoilt, findParticleSystem(s)->particles[1], emptySprite);
            drawParticleSystem(s);
            const std::vector<uint8_t> f = frame();
            EXPECT_EQ(pixel(f, 30, 30), 0xFFFFFFu) << c.what;
            EXPECT_EQ(pixel(f, 80, 30), 0u) << c.what;
            EXPECT_EQ(pixel(f, 130, 30), 0u) << c.what;
            EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDestinationBlend), 6u) << c.what;
            EXPECT_EQ(getStageInterpolation(0), interpolation) << c.what;
        }
    }
    // A particle whose type is gone is skipped, and drawing goes on.
    resetParticleModule();
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    const int32_t gone = shapeType(2, 1, 1, false), kept = shapeType(2, 1, 1, false);
    const int32_t s = createParticleSystem();
    place(s, {gone, 30, 30, 0.25f, 0, 0xFFFFFF, 1});
    place(s, {kept, 80, 30, 0.25f, 0, 0xFFFFFF, 1});
    // The type is destroyed after its particle was placed, so the particle still carries a handle
    // that no longer leads to a type.
    destroyParticleType(gone);
    drawParticleSystem(s);
    const std::vector<uint8_t> f = frame();
    EXPECT_EQ(pixel(f, 30, 30), 0u);
    EXPECT_EQ(pixel(f, 80, 30), 0xFFFFFFu);
    resetSprites();
}

TEST_F(ParticleDrawing, TheWhiteTextureIsOpaqueAndKeptApart) {
    ASSERT_NE(particleWhiteTexture, nullptr);
    // Asking for shape 14 gives the white texture, though a system's drawing stops at a type with
    // that shape.
    EXPECT_EQ(particleShapeTexture(14), particleWhiteTexture);
    for (int32_t k = 0; k < kParticleShapeCount; ++k) EXPECT_NE(particleShapeTexture(k), nullptr) << k;
}

// The legacy interleave's queries: systems drawn automatically, the greatest
// depth first, systems within the tolerance drawn together and only once.
TEST_F(ParticleDrawing, DepthQueriesWalkTheAutomaticSystemsDownward) {
    // With no systems at all, the query answers the same end marker that finishes the walk below.
    EXPECT_EQ(highestParticleDepth(), kNoParticleDepth);
    const float depths[] = {0.0f, 12.0f, 0.0004f, -5.0f, 30.0f};
    // The handles follow the order of the list, since the module was just reset: handle 4 is at
    // depth 30 and handle 1 at 12.
    for (float d : depths) setParticleSystemDepth(createParticleSystem(), d);
    setParticleSystemAutoDraw(4, false);  // the one at 30 is drawn by script only
    std::vector<float> walk;
    // The walk ends because every step must give a smaller depth, and the end marker must lie
    // below any depth in use.
    for (float d = highestParticleDepth(); d > kNoParticleDepth; d = nextParticleDepthBelow(d)) walk.push_back(d);
    // 30 is missing because its system is not drawn automatically. 0.0 is missing because it lies
    // within the tolerance of 0.0004 and belongs to that step.
    EXPECT_EQ(walk, (std::vector<float>{12.0f, 0.0004f, -5.0f}));
    EXPECT_EQ(nextParticleDepthBelow(-5.0f), kNoParticleDepth);
    // A huge depth, where the tolerance is below a float's step, still ends.
    setParticleSystemDepth(1, 1.0e9f);
    // Near 1.0e9 neighbouring floats are 64 apart, so subtracting a small tolerance gives the same
    // number back. The query must still move on to 0.0004, or a walk would repeat this depth
    // forever.
    EXPECT_EQ(nextParticleDepthBelow(1.0e9f), 0.0004f);
}

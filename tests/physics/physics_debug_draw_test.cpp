// Physics debug drawing on a real OpenGL context (Mesa on the offscreen
// driver): what the library draws of a world, and one body's outlines, as
// masks against Pillow drawing the same shapes from the bodies' vertices.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/textures/texture_table.h"
#include "physics/physics_debug_draw.h"
#include "tests/physics/physics_game.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"

using namespace physics_game;

namespace {

// Draws small physics scenes into a 160 x 120 back buffer, reads the pixels back and compares them
// with what a Pillow script makes of a text description. That text has one shape a line in pixels
// and comes from the bodies' vertices, the library's own callbacks or numbers worked out by hand.
// The fixture keeps one window for the suite and starts a new game and frame per test; play() or
// scene() has to run before world() is used. Outlines are compared as masks with a pixel of
// tolerance, sprite frames by colour at the exact place.
constexpr int kWidth = 160, kHeight = 120;
constexpr double Pi = 3.14159265358979323846;

// The process id keeps test processes running at the same time from sharing files. Within one
// process a name gives the same path again, so a later call overwrites the file.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_debug_draw_" + std::to_string(getpid()) + "_" + name;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records what the library draws, in pixels, as lines for the Pillow script.
struct Recorder : b2Draw {
    std::string spec;
    // Divides metres by Scale to get pixels, so (11, 6) becomes 110 and 60. The leading space lets
    // points be appended straight after the keyword.
    static std::string p(const b2Vec2& v) { return " " + std::to_string(v.x / Scale) + " " + std::to_string(v.y / Scale); }
    void DrawPolygon(const b2Vec2* v, int32 n, const b2Color&) override {
        spec += "outline";
        for (int32 i = 0; i < n; ++i) spec += p(v[i]);
        spec += "\n";
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color&) override {
        spec += "polygon";
        for (int32 i = 0; i < n; ++i) spec += p(v[i]);
        spec += "\n";
    }
    void DrawCircle(const b2Vec2& c, float r, const b2Color&) override {
        spec += "circle" + p(c - b2Vec2(r, r)) + p(c + b2Vec2(r, r)) + "\n";
    }
    void DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color&) override {
        spec += "ellipse" + p(c - b2Vec2(r, r)) + p(c + b2Vec2(r, r)) + "\n";
    }
    void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color&) override { spec += "line" + p(a) + p(b) + "\n"; }
    void DrawTransform(const b2Transform&) override {}
    void DrawPoint(const b2Vec2& a, float, const b2Color&) override { spec += "point" + p(a) + "\n"; }
};

class DebugDraw : public PhysicsGame {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "physics debug draw test", kWidth, kHeight);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        PhysicsGame::SetUp();
        beginPixelTestFrame(kWidth, kHeight);
        resetFrameRenderStates();
        setBlendMode(0);
        setDrawColour(0xFFFFFF);
    }
    void TearDown() override {
        endPixelTestFrame();
        PhysicsGame::TearDown();
    }
    // What was drawn: 1 where a pixel is not black.
    static std::vector<uint8_t> mask() {
        // Vertices still waiting in the batch have to reach the back buffer before it is read, or
        // the last shapes would be absent from the mask.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        std::vector<uint8_t> m(size_t(kWidth) * kHeight);
        // The fourth byte is left out, so an opaque black background counts as empty. The values
        // are exactly 0 or 1, which lets callers sum them to count pixels.
        for (size_t k = 0; k < m.size(); ++k) m[k] = (pixels[k * 4] | pixels[k * 4 + 1] | pixels[k * 4 + 2]) != 0;
        return m;
    }
    static std::vector<uint8_t> pillow(const std::string& shapes) {
        const std::string spec = tempPath("spec.txt"), out = tempPath("out.raw");
        // The temporary stream closes at the end of the statement, so the whole file is written
        // out before the script opens it.
        std::ofstream(spec) << "canvas " << kWidth << " " << kHeight << "\n" << shapes;
        std::string output;
        // gtest's ASSERT macros need a void function, so a failed run is reported here and
        // execution goes on to the size check in the caller. 2>&1 puts the script's error text in
        // the message.
        EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/physics/debug_draw_reference.py " + spec +
                                 " " + out + " 2>&1",
                             output),
                  0)
            << output;
        const std::string bytes = readAll(out);
        std::remove(spec.c_str());
        std::remove(out.c_str());
        std::vector<uint8_t> m(bytes.size());
        for (size_t k = 0; k < m.size(); ++k) m[k] = bytes[k] != 0;
        return m;
    }
    // Every pixel of each mask has a pixel of the other within one pixel.
    static void expectWithinOnePixel(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& expected,
                                     int atLeast = 100) {
        ASSERT_EQ(drawn.size(), expected.size()) << "python3 with Pillow is needed";
        auto near = [](const std::vector<uint8_t>& m, int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < kWidth && v < kHeight && m[size_t(v) * kWidth + u]) return true;
                }
            return false;
        };
        int drawnCount = 0, expectedCount = 0, stray = 0, missing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t k = size_t(y) * kWidth + x;
                drawnCount += drawn[k];
                expectedCount += expected[k];
                // Both directions are needed: an empty drawing has no stray pixels, and a fully
                // lit one has none missing. The tolerance absorbs different edge rounding in the
                // two rasterisers.
                if (drawn[k] && !near(expected, x, y)) ++stray;
                if (expected[k] && !near(drawn, x, y)) ++missing;
            }
        // Two empty masks would agree perfectly, so the reference must hold more than atLeast
        // pixels.
        EXPECT_GT(expectedCount, atLeast);
        EXPECT_EQ(stray, 0) << "of " << drawnCount << " drawn";
        EXPECT_EQ(missing, 0) << "of " << expectedCount << " expected";
    }
    // A box pivot, a crate turned by 30 degrees and a bob on a revolute joint to the pivot.
    void scene() {
        play({"40 60 0 100001", "110 60 1 100002", "90 95 2 100003"}, "1 0 0 0.1");
        b2Body* crate = body(100003).body;
        crate->SetTransform(crate->GetPosition(), 0.5235988f);
        ASSERT_GT(world().createRevoluteJoint(body(100001), body(100002), 40, 60, 0, 0, false, 0, 0, false, false), 0);
    }
    // The bodies' shapes from their own vertices, filled.
    static std::string shapes() {
        std::string s;
        // Reads the bodies as they stand at the call, so no step may run between this and the
        // drawing it is compared with.
        for (b2Body* b = world().world->GetBodyList(); b; b = b->GetNext())
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
                if (f->GetShape()->GetType() == b2Shape::e_circle) {
                    const auto* c = static_cast<const b2CircleShape*>(f->GetShape());
                    const b2Vec2 centre = b2Mul(b->GetTransform(), c->m_p);
                    const b2Vec2 r(c->m_radius, c->m_radius);
                    s += "ellipse" + Recorder::p(centre - r) + Recorder::p(centre + r) + "\n";
                } else {
                    const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
                    s += "polygon";
                    for (int32 i = 0; i < poly->m_count; ++i) s += Recorder::p(b2Mul(b->GetTransform(), poly->m_vertices[i]));
                    s += "\n";
                }
            }
        return s;
    }
    static void* window;
};
void* DebugDraw::window = nullptr;

TEST_F(DebugDraw, ShapesAndJointsAsPillowDrawsThem) {
    scene();
    // The joint as the library draws it, recorded.
    Recorder recorder;
    recorder.SetFlags(b2Draw::e_jointBit);
    world().world->SetDebugDraw(&recorder);
    world().world->DebugDraw();
    // The recorder is a local, so the world must let go of it before the test ends.
    world().world->SetDebugDraw(nullptr);
    ASSERT_FALSE(recorder.spec.empty());

    world().drawDebug(1 | 2);
    expectWithinOnePixel(mask(), pillow(shapes() + recorder.spec));
    // Nothing stays switched on after the call.
    EXPECT_EQ(world().debugDraw->GetFlags(), 0u);
}

TEST_F(DebugDraw, FlagsWithoutALibraryMeaningDrawNothing) {
    scene();
    // The four calls draw into the same frame, so one mask at the end catches output from
    // whichever flag produced it.
    for (uint32_t flags : {0x10u, 0x20u, 0x30u, 0x80u}) world().drawDebug(flags);
    const std::vector<uint8_t> m = mask();
    int drawn = 0;
    for (uint8_t v : m) drawn += v;
    EXPECT_EQ(drawn, 0);
}

TEST_F(DebugDraw, TheBodyBuiltinOutlinesTheCallersFixtures) {
    scene();
    call("physics_body_draw_debug", {}, byId(100003));
    EXPECT_TRUE(errorText.empty()) << errorText;
    // Only the crate, outlined.
    b2Body* b = body(100003).body;
    const auto* poly = static_cast<const b2PolygonShape*>(b->GetFixtureList()->GetShape());
    std::string crate = "outline";
    for (int32 i = 0; i < poly->m_count; ++i) crate += Recorder::p(b2Mul(b->GetTransform(), poly->m_vertices[i]));
    // Each 16-pixel side turned by 30 degrees spans about 16 * cos 30 = 14 rows or columns, some
    // 55 pixels for the whole outline, so the default minimum of 100 would be too high.
    expectWithinOnePixel(mask(), pillow(crate + "\n"), 40);
}

TEST_F(DebugDraw, ABodysJointsAreDrawnWithItsFixtures) {
    scene();
    // The bob: its circle, and a cross of half size 4 on the revolute's anchor A (the pivot's centre).
    call("physics_body_draw_debug", {}, byId(100002));
    const b2Vec2 c = body(100002).body->GetPosition();
    const float r = 4;
    std::ostringstream expected;
    // The body's centre is in metres: (11, 6) divided by 0.1 is (110, 60), and radius 4 gives the
    // bounding box 106 56 114 64. The cross runs from 40 - 4 = 36 to 44 across and from 60 - 4 =
    // 56 to 64 down.
    expected << "circle " << c.x / Scale - r << " " << c.y / Scale - r << " " << c.x / Scale + r << " "
             << c.y / Scale + r << "\n"
             << "line 36 56 44 64\nline 36 64 44 56\n";
    expectWithinOnePixel(mask(), pillow(expected.str()), 30);
}

TEST_F(DebugDraw, ParticlesAreOutlinedInTheirColoursOrWhite) {
    scene();
    const b2Vec2 centres[] = {{3, 3}, {8, 4}, {12, 9}};
    const uint8_t colours[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255};  // the last is black: not drawn
    PhysicsDebugDraw draw(&world());
    draw.DrawParticles(centres, 0.5f, colours, 3);
    std::string expected;
    // The third particle is left out of the reference, so a visible outline around pixel (120, 90)
    // would count as stray.
    for (int k = 0; k < 2; ++k)
        expected += "circle" + Recorder::p(centres[k] - b2Vec2(0.5f, 0.5f)) + Recorder::p(centres[k] + b2Vec2(0.5f, 0.5f)) + "\n";
    expectWithinOnePixel(mask(), pillow(expected), 30);
    // Without colours every particle is white.
    flushBatch();
    // Wipes the red and green outlines to opaque black, so that the white looked for below can
    // come from the next call alone.
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    draw.DrawParticles(centres + 2, 0.5f, nullptr, 1);
    flushBatch();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
    bool white = false;
    for (size_t k = 0; k + 3 < pixels.size(); k += 4)
        white = white || (pixels[k] == 255 && pixels[k + 1] == 255 && pixels[k + 2] == 255);
    EXPECT_TRUE(white);
}

// The world's particles are drawn only under the library's particle flag,
// which the script flags never set.
TEST_F(DebugDraw, TheParticleFlagOutlinesTheWorldsParticles) {
    play({});
    ASSERT_TRUE(world().setParticleRadius(5));
    world().createParticle(0, 30, 30, 0, 0, 0x0000FF, 1, 0);
    world().createParticle(0, 90, 60, 0, 0, 0x00FF00, 1, 0);
    world().drawDebug(0xFF);
    const std::vector<uint8_t> none = mask();
    EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
    world().drawDebugLibrary(DebugDrawParticleBit);
    expectWithinOnePixel(mask(), pillow("circle 25 25 35 35\ncircle 85 55 95 65\n"), 30);
}

// Particles drawn with a sprite frame, plain and transformed, against Pillow
// laying the same frame over black: the selection by mask and key, the frame
// offsets, scale, a quarter turn, the tint and the clamped alpha.
TEST_F(DebugDraw, ParticlesDrawnWithASpriteFrameMatchPillow) {
    play({}, "1 0 0 0.1");
    constexpr int W = 4, H = 3;
    std::vector<uint8_t> rgba;
    std::string hex;
    // The texture takes B, G, R, A bytes; Pillow gets the same pixels as R, G, B, A.
    for (int k = 0; k < W * H; ++k) {
        // Over the 12 pixels blue climbs from 40 to 227 and green falls from 250 to 41, so no
        // value wraps and each pixel differs, which exposes a mirrored or shifted frame. No
        // channel is 0, so the whole frame counts as lit.
        const uint8_t b = uint8_t(40 + 17 * k), g = uint8_t(250 - 19 * k), r = uint8_t(k % 2 ? 255 : 90);
        for (uint8_t v : {b, g, r, uint8_t(255)}) rgba.push_back(v);
        for (uint8_t v : {r, g, b, uint8_t(255)}) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", v);
            hex += two;
        }
    }
    const int32_t texture = createTextureFromPixels(W, H, rgba.data(), rgba.size());
    ASSERT_GE(texture, 0);
    TexturePageEntry entry{};
    const uint16_t fields[11] = {0, 0, W, H, 0, 0, W, H, W, H, uint16_t(texture)};
    for (int k = 0; k < 11; ++k) entry.setField(k, fields[k]);
    // The entry and this one-element table are locals of the test; the sprite just points at them
    // until it is detached at the end.
    TexturePageEntry* entries[1] = {&entry};
    const int32_t sprite = addEmptySprite();
    Sprite* s = getSprite(sprite);
    ASSERT_NE(s, nullptr);
    s->frameCount = 1;
    s->pageEntries = entries;
    // The origin is the point of the frame that sits on the particle: for a particle at (20, 20)
    // the top left corner lands on (18, 19).
    s->xOrigin = 2;
    s->yOrigin = 1;
    // The first argument holds the particle's flags and the last its key. Mask 0x40 with key 5 is
    // expected to pick this particle and the next: flags 0 has no bit outside the mask, and 0x40
    // lies within it.
    world().createParticle(0, 20, 20, 0, 0, 0xFFFFFF, 1, 5);
    world().createParticle(0x40, 60, 30, 0, 0, 0xFFFFFF, 1, 5);
    world().createParticle(0x4, 100, 40, 0, 0, 0xFFFFFF, 1, 5);   // not in the mask
    world().createParticle(0x40, 130, 50, 0, 0, 0xFFFFFF, 1, 6);  // another key
    auto frame = [] {
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    };
    auto pillowFrame = [&](const std::string& pastes) {
        const std::string spec = tempPath("sprite.txt"), out = tempPath("sprite.raw");
        std::ofstream(spec) << "canvas " << kWidth << " " << kHeight << "\nimage " << W << " " << H << " " << hex
                            << "\n" << pastes;
        std::string output;
        EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/physics/physics_particle_reference.py "
                             "sprite " + spec + " " + out + " 2>&1", output), 0) << output;
        const std::string bytes = readAll(out);
        std::remove(spec.c_str());
        std::remove(out.c_str());
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    // Compares pixel for pixel with no neighbourhood. Each colour channel may differ by up to 8 to
    // allow for rounding, and alpha is ignored.
    auto expectSame = [](const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& expected, int atLeast) {
        ASSERT_EQ(drawn.size(), expected.size()) << "python3 with Pillow is needed";
        int covered = 0, differing = 0;
        for (size_t k = 0; k + 3 < drawn.size(); k += 4) {
            const bool lit = expected[k] | expected[k + 1] | expected[k + 2];
            covered += lit;
            for (int c = 0; c < 3; ++c) differing += std::abs(int(drawn[k + c]) - int(expected[k + c])) > 8;
        }
        EXPECT_GE(covered, atLeast);
        EXPECT_EQ(differing, 0);
    };
    world().drawParticlesWithSprite(0x40, 5, sprite, 0);
    expectSame(frame(), pillowFrame("paste 18 19 1 1 0 255 255 255 255\npaste 58 29 1 1 0 255 255 255 255\n"), 2 * W * H);

    flushBatch();
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    // Mask 0 takes only the particle whose flags are 0; x 3, y 2, a quarter
    // turn, red, alpha 2 clamped to opaque. Corner offsets (-6, -2) .. (6, 4)
    // turn to x -2 .. 4, y -6 .. 6 around the particle.
    world().drawParticlesWithSpriteExt(0, 0, sprite, 0, 3, 2, float(Pi / 2), 0x0000FF, 2.0f);
    // Alpha -1 is clamped to 0: nothing shows.
    world().drawParticlesWithSpriteExt(0x4, 0, sprite, 0, 1, 1, 0, 0xFFFFFF, -1.0f);
    // The 4 x 3 frame scaled to 12 x 6 stands 6 wide and 12 high after the turn, from (20 - 2, 20
    // - 6) = (18, 14). That is 72 pixels, of which at least half, 36, have to be lit. The particle
    // has key 5 while the call passes key 0, so 0 has to select it as well.
    expectSame(frame(), pillowFrame("paste 18 14 3 2 1 255 0 0 255\n"), 3 * W * 2 * H / 2);
    // The table belongs to this test, so the sprite is detached from it before it is deleted.
    s->pageEntries = nullptr;
    s->frameCount = 0;
    deleteSprite(sprite);
}

TEST_F(DebugDraw, AColourOfTheLibraryBecomesAnEngineColour) {
    EXPECT_EQ(libraryColourToEngine(b2Color(1, 0, 0)), 0x0000FFu);
    // 0.5 * 255 = 127.5 becomes 0x7F and 0.9 * 255 = 229.5 becomes 0xE5. Red and blue are equal
    // here, so the pure red and pure blue cases are what settle the byte order.
    EXPECT_EQ(libraryColourToEngine(b2Color(0.5f, 0.9f, 0.5f)), 0x7FE57Fu);  // truncated, red low
    EXPECT_EQ(libraryColourToEngine(b2Color(0, 0, 1)), 0xFF0000u);
}

}  // namespace

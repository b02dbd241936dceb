// The 3D vertex store and the 3D shapes over the recording fake device: long
// strips, fans and line strips split across flushes, colour markers, page
// mapping, bad kinds and textures, and every shape's vertices against numpy's
// model of their formulas.
#include "graphics/draw3d/primitives_3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/texture_pages.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/shapes_3d.h"
#include "platform/fake_render.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/run_process.h"

namespace {

// Feeds vertices and whole shapes through the 3D vertex store and compares what comes out with an
// expected list. Vertices pass from the store to the batch and, on a flush, to the fake device,
// where drawn() collects them. When a recording node is set, closed primitives go to a hook
// instead, which appends them to a global list. The split tests number their vertices through x,
// so a lost, repeated or turned triangle shows up in the result. Store, hook, capacity table and
// texture repetition are shared globals, so the fixture resets them around each test.
struct Drawn {
    int32_t kind = 0;
    std::vector<LitTexturedVertex> vertices;
};

// Every draw the fake device made since the last call, the batch flushed first.
std::vector<Drawn> drawn() {
    flushBatch();
    std::vector<Drawn> out;
    for (const platform::FakeDraw& d : platform::takeFakeMemoryDraws()) {
        // 36 bytes is one LitTexturedVertex: three position floats, three normal floats, a 4-byte
        // colour and two texture coordinates. Draws with another stride have another layout and
        // cannot be copied into this struct.
        if (d.stride != 36) continue;
        Drawn one;
        one.kind = d.kind;
        one.vertices.resize(d.bytes.size() / 36);
        std::memcpy(one.vertices.data(), d.bytes.data(), one.vertices.size() * 36);
        out.push_back(std::move(one));
    }
    return out;
}

// A model cache node stand-in: what the store hands over while it records.
struct Recorded {
    int32_t kind;
    std::vector<LitTexturedVertex> vertices;
    bool repeating;  // texture repetition when the primitive arrived
};
// Global because the hook is a plain function pointer and has no other place to put its results.
// Tests that draw several shapes clear it before each one.
std::vector<Recorded> recorded;
// Copies the vertices, so a test can compare them after the store has gone on to other primitives.
// The node is ignored, which is what lets record() pass a dummy.
void recordVertices(ModelCacheNode*, int32_t kind, int32_t count, const LitTexturedVertex* v) {
    recorded.push_back({kind, std::vector<LitTexturedVertex>(v, v + count), isTextureRepeatOn()});
}

using Triangle = std::array<int, 3>;

// The triangles of one draw as vertex numbers (the x of each vertex), each
// turned so that its smallest number comes first, which keeps its winding;
// degenerate ones are dropped.
std::vector<Triangle> trianglesOf(int32_t kind, const std::vector<LitTexturedVertex>& v) {
    std::vector<Triangle> out;
    auto add = [&](int a, int b, int c) {
        Triangle t = {int(v[a].x), int(v[b].x), int(v[c].x)};
        // A strip may repeat a vertex at a split to keep its facing. The triangles this adds have
        // no area, so they must not count as a difference.
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return;
        // Rotating, unlike sorting, keeps the facing: (5, 3, 4) becomes (3, 4, 5), but the
        // opposite (4, 3, 5) becomes (3, 5, 4).
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    };
    const int n = int(v.size());
    // Every second triangle of a strip swaps its first two vertices to face the same way: vertices
    // 0 to 3 give (0, 1, 2) and (2, 1, 3), the latter stored as (1, 3, 2).
    if (kind == 5)
        for (int k = 0; k + 2 < n; ++k) k % 2 == 0 ? add(k, k + 1, k + 2) : add(k + 1, k, k + 2);
    if (kind == 6)
        for (int j = 1; j + 1 < n; ++j) add(0, j, j + 1);
    // Other kinds, and fewer than three vertices, give an empty list.
    return out;
}

class Primitives3D : public testing::Test {
protected:
    void SetUp() override {
        device.open(640, 480);
        // White is what expectSameShape counts on when it compares colours.
        setDrawColour(0xFFFFFF);
        vertexStore3D.recordingNode = nullptr;
        appendModelCacheVertices = nullptr;
        recorded.clear();
        // Called to discard draws left from before the test; the result is not needed.
        drawn();
    }
    void TearDown() override {
        setPrimitiveCapacityTable3DForTesting(nullptr);
        vertexStore3D.recordingNode = nullptr;
        appendModelCacheVertices = nullptr;
        setTextureRepeat(false);
        device.close();
    }
    // Sends closed primitives to recordVertices for the rest of the test. The node is the address
    // of a static int: it has to be non-null, but nothing may read it as a real ModelCacheNode.
    void record() {
        static int node;
        vertexStore3D.recordingNode = reinterpret_cast<ModelCacheNode*>(&node);
        appendModelCacheVertices = recordVertices;
    }
    // Changes the capacity of one kind and keeps the built-in values for the others. The kind
    // indexes the table directly, so it must lie from 0 to kPrimitiveKinds3D - 1.
    static void setCapacity(int32_t kind, int32_t capacity) {
        int32_t table[kPrimitiveKinds3D];
        std::copy(kPrimitiveCapacity3D, kPrimitiveCapacity3D + kPrimitiveKinds3D, table);
        table[kind] = capacity;
        setPrimitiveCapacityTable3DForTesting(table);
    }
    FakeBatchDevice device;
};

TEST_F(Primitives3D, LongStripsKeepEveryTriangleAndItsFacingForBothCapacityParities) {
    // Parity matters because a split carries the last two vertices over. With capacity 8 the next
    // part starts at vertex 6, which is even, and faces as before. With 7 it would start at vertex
    // 5, and triangle (5, 6, 7) would face the wrong way unless the store corrects for it.
    for (int32_t capacity : {1000, 999, 7, 8}) {
        SCOPED_TRACE(capacity);
        setCapacity(5, capacity);
        beginPrimitive3D(5, -1);
        for (int i = 0; i < 2500; ++i) addVertex3D(float(i), float(i % 2), 0);
        endPrimitive3D();
        std::vector<Triangle> got;
        for (const Drawn& d : drawn()) {
            ASSERT_EQ(d.kind, 5);
            auto t = trianglesOf(5, d.vertices);
            got.insert(got.end(), t.begin(), t.end());
        }
        std::vector<LitTexturedVertex> whole(2500);
        for (int i = 0; i < 2500; ++i) whole[i].x = float(i);
        // The expected list comes from the same strip unsplit. The vectors are compared in order,
        // so the triangles must also arrive in their original sequence.
        EXPECT_EQ(got, trianglesOf(5, whole));
    }
}

TEST_F(Primitives3D, LongFansKeepTheirHub) {
    // Capacity 5 leaves three triangles to a part, the hub and four rim vertices, so the hub has
    // to be put back hundreds of times.
    for (int32_t capacity : {1000, 5}) {
        SCOPED_TRACE(capacity);
        setCapacity(6, capacity);
        beginPrimitive3D(6, -1);
        for (int i = 0; i < 2500; ++i) addVertex3D(float(i), 0, 0);
        endPrimitive3D();
        std::vector<Triangle> got;
        for (const Drawn& d : drawn()) {
            ASSERT_EQ(d.kind, 6);
            EXPECT_EQ(d.vertices[0].x, 0.0f);
            auto t = trianglesOf(6, d.vertices);
            got.insert(got.end(), t.begin(), t.end());
        }
        ASSERT_EQ(got.size(), 2498u);
        // Each split must repeat the last rim vertex as well as the hub; without it the triangle
        // across the split would be missing.
        for (size_t j = 0; j < got.size(); ++j) EXPECT_EQ(got[j], (Triangle{0, int(j) + 1, int(j) + 2}));
    }
}

TEST_F(Primitives3D, LineStripsAndListsCarryAcrossAFlush) {
    beginPrimitive3D(3, -1);
    for (int i = 0; i < 2500; ++i) addVertex3D(float(i), 0, 0);
    endPrimitive3D();
    std::vector<std::pair<int, int>> segments;
    for (const Drawn& d : drawn())
        for (size_t i = 0; i + 1 < d.vertices.size(); ++i)
            segments.emplace_back(int(d.vertices[i].x), int(d.vertices[i + 1].x));
    // 2500 points make 2499 segments. If a split did not carry its last point over, the segment
    // joining the two parts would be lost.
    ASSERT_EQ(segments.size(), 2499u);
    for (int i = 0; i < 2499; ++i) EXPECT_EQ(segments[i], std::make_pair(i, i + 1));

    // A triangle list restarts empty, and its parts join in the batch again.
    beginPrimitive3D(4, -1);
    for (int i = 0; i < 2500; ++i) addVertex3D(float(i), 0, 0);
    endPrimitive3D();
    std::vector<float> xs;
    for (const Drawn& d : drawn())
        for (const auto& v : d.vertices) xs.push_back(v.x);
    // The device draws whole triangles: the last vertex is left over.
    ASSERT_EQ(xs.size(), 2499u);
    // The unbroken count shows that a split of a list neither drops a vertex nor repeats one, as
    // it must for strips and fans.
    for (int i = 0; i < 2499; ++i) EXPECT_EQ(xs[i], float(i));
}

TEST_F(Primitives3D, EndingTwiceDrawsTheSameVerticesTwice) {
    beginPrimitive3D(4, -1);
    for (int i = 0; i < 6; ++i) addVertexNormal3D(float(i), 1, 2, 0, 0, 1);
    endPrimitive3D();
    // Separates the two copies; without this flush they could join in the batch and arrive as one
    // draw of 12 vertices.
    flushBatch();
    // Ending does not empty the store, so the same six vertices go out again without a new begin.
    endPrimitive3D();
    auto d = drawn();
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(d[0].vertices.size(), 6u);
    EXPECT_EQ(0, std::memcmp(d[0].vertices.data(), d[1].vertices.data(), 6 * 36));
}

TEST_F(Primitives3D, ColourMarkersAndTheEightForms) {
    setDrawColour(0x2333FF);  // device form 0xFFFF3323: bit 0 clear once marked
    setDrawAlpha(0.5);
    beginPrimitive3D(1, -1);
    addVertex3D(1, 2, 3);
    addVertexColour3D(1, 2, 3, 0x102030, 1.0);
    addVertexTexture3D(1, 2, 3, 0.25f, 0.75f);
    addVertexTextureColour3D(1, 2, 3, 0.25f, 0.75f, 0x000000, 0.25);
    addVertexNormal3D(1, 2, 3, 4, 5, 6);
    addVertexNormalColour3D(1, 2, 3, 4, 5, 6, 0xFFFFFF, 2.0);
    addVertexNormalTexture3D(1, 2, 3, 4, 5, 6, 0.25f, 0.75f);
    addVertexNormalTextureColour3D(1, 2, 3, 4, 5, 6, 0.25f, 0.75f, 0xABCDEF, -1.0);
    endPrimitive3D();
    auto d = drawn();
    ASSERT_EQ(d.size(), 1u);
    const auto& v = d[0].vertices;
    ASSERT_EQ(v.size(), 8u);
    // Alpha 0.5 becomes 0x7F, and bit 0 of 0x23 is cleared, giving 0x22. This marks a vertex that
    // takes the current draw colour.
    const uint32_t drawColour = 0x7FFF3322u;
    // A vertex with its own colour has bit 16 set instead: 0x102030 turns into 0x302010 in device
    // order and then 0x312010. Alpha is clamped, so 2.0 gives 0xFF and -1.0 gives 0x00, while 0.25
    // gives 0x3F.
    const uint32_t expected[8] = {drawColour, 0xFF312010u, drawColour, 0x3F010000u,
                                  drawColour, 0xFFFFFFFFu, drawColour, 0x00EFCDABu};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].colour, expected[i]);
        bool own = i % 2 == 1;
        EXPECT_EQ(own ? (v[i].colour >> 16) & 1 : v[i].colour & 1, own ? 1u : 0u);
        // The eight calls above count in binary: bit 0 of i means an own colour, bit 1 texture
        // coordinates, bit 2 a normal. Call 5, for example, has a normal and a colour. Reordering
        // the calls breaks these checks.
        bool normal = i >= 4, textured = i % 4 >= 2;
        EXPECT_EQ(v[i].nx, normal ? 4.0f : 0.0f);
        EXPECT_EQ(v[i].nz, normal ? 6.0f : 0.0f);
        EXPECT_EQ(v[i].u, textured ? 0.25f : 0.0f);
        EXPECT_EQ(v[i].v, textured ? 0.75f : 0.0f);
        EXPECT_EQ(v[i].z, 3.0f);
    }
    // SetUp resets the draw colour but not the alpha, so it is put back here.
    setDrawAlpha(1.0);
}

TEST_F(Primitives3D, PageEntriesMapCoordinatesIntoTheirTexture) {
    int32_t slot = device.addTexture(64, 32);
    int32_t unloaded = device.addUnloadedSlot();
    TexturePageEntry entry{};
    const uint16_t fields[11] = {8, 4, 10, 12, 0, 0, 20, 24, 20, 24, uint16_t(slot)};
    for (int i = 0; i < 11; ++i) entry.setField(i, fields[i]);
    // Same rectangle, different texture: if the mapping were wrongly applied to the unloaded
    // texture, the coordinates checked at the end would change.
    TexturePageEntry gone = entry;
    gone.setTexture(int16_t(unloaded));
    TextureHandle handle = registerPageEntry(&entry), goneHandle = registerPageEntry(&gone);

    beginPrimitive3D(4, handle);
    for (int i = 0; i < 3; ++i) writeShapeVertex3D(float(i), 0, 0, 0, 0, 1, 0.5f, 0.5f);
    endPrimitive3D();
    EXPECT_EQ(vertexBatch.texture, getDeviceTexture(slot));
    auto d = drawn();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].vertices.size(), 3u);
    EXPECT_EQ(d[0].vertices[2].x, 2.0f);
    // 0.5 lands at 8 + 10 = 18 of 64 texels across, and at 4 + 12 = 16 of 32 down. The span is the
    // entry's 20 x 24, not its 10 x 12.
    EXPECT_FLOAT_EQ(d[0].vertices[0].u, (8 + 0.5f * 20) / 64);
    EXPECT_FLOAT_EQ(d[0].vertices[0].v, (4 + 0.5f * 24) / 32);

    beginPrimitive3D(4, handle);
    // These three forms each have to do the mapping. Coordinate 0 gives the rectangle's near
    // corner (8, 4), and 1 gives its far corner (28, 28).
    addVertexTexture3D(0, 0, 0, 0, 0);
    addVertexTextureColour3D(0, 0, 0, 1, 1, 0, 1);
    addVertexNormalTextureColour3D(0, 0, 0, 0, 0, 1, 1, 1, 0, 1);
    endPrimitive3D();
    d = drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FLOAT_EQ(d[0].vertices[0].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(d[0].vertices[0].v, 4.0f / 32);
    for (int i : {1, 2}) {
        EXPECT_FLOAT_EQ(d[0].vertices[i].u, 28.0f / 64);
        EXPECT_FLOAT_EQ(d[0].vertices[i].v, 28.0f / 32);
    }

    // A page entry of an unloaded texture: untextured, coordinates as given.
    beginPrimitive3D(4, goneHandle);
    for (int i = 0; i < 3; ++i) addVertexTexture3D(0, 0, 0, 0.5f, 0.25f);
    endPrimitive3D();
    EXPECT_EQ(vertexBatch.texture, nullptr);
    d = drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].vertices[2].u, 0.5f);
    EXPECT_EQ(d[0].vertices[2].v, 0.25f);
    // The entries are locals, so they are unregistered before they go out of scope.
    unregisterPageEntry(&entry);
    unregisterPageEntry(&gone);
}

TEST_F(Primitives3D, BadKindsDrawNothingAndBadTexturesDrawUntextured) {
    int32_t slot = device.addTexture(16, 16);
    // 0 and 7 lie just outside the valid kinds 1 to 6. The many vertices show that a bad kind also
    // stays quiet on a long primitive.
    for (int32_t kind : {0, 7, -1, 1000}) {
        SCOPED_TRACE(kind);
        beginPrimitive3D(kind, slot);
        for (int i = 0; i < 2500; ++i) addVertex3D(float(i), 0, 0);
        endPrimitive3D();
        EXPECT_TRUE(drawn().empty());
    }
    // -1 is the value for no texture, so -2 is the first bad negative. The tagged handle has the
    // form of a page entry, but no entry is registered in this test.
    for (TextureHandle bad : {-2, 5, 99999, int32_t(kPageHandleTag) + 77, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(bad);
        beginPrimitive3D(5, bad);
        for (int i = 0; i < 4; ++i) addVertexTexture3D(float(i), 0, 0, 0.5f, 0.5f);
        endPrimitive3D();
        EXPECT_EQ(vertexBatch.texture, nullptr);
        auto d = drawn();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].vertices.size(), 4u);
        EXPECT_EQ(d[0].vertices[3].u, 0.5f);
    }
    // A valid slot after the bad ones shows that their fallback to no texture does not stick.
    beginPrimitive3D(5, slot);
    for (int i = 0; i < 4; ++i) addVertex3D(float(i), 0, 0);
    endPrimitive3D();
    EXPECT_EQ(vertexBatch.texture, getDeviceTexture(slot));
    drawn();
}

TEST_F(Primitives3D, ARecordingNodeTakesClosedPrimitivesInsteadOfTheBatch) {
    record();
    setCapacity(5, 8);
    beginPrimitive3D(5, -1);
    for (int i = 0; i < 12; ++i) addVertex3D(float(i), 0, 0);
    endPrimitive3D();
    drawBlock3D(0, 0, 0, 1, 1, 1, -1, 1, 1);
    EXPECT_TRUE(drawn().empty());
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].vertices.size(), 8u);
    EXPECT_EQ(recorded[1].vertices.size(), 6u);  // 6, 7 carried, then 8 .. 11
    EXPECT_EQ(recorded[1].vertices[0].x, 6.0f);
    EXPECT_EQ(recorded[2].kind, 4);
    // Six faces of two triangles, written as a plain list: 6 x 2 x 3 = 36 vertices.
    EXPECT_EQ(recorded[2].vertices.size(), 36u);
    // Without a hook the node swallows the primitive.
    appendModelCacheVertices = nullptr;
    // Ending again sends the store's last primitive once more, so there is something to swallow;
    // it must not fall through to the batch.
    endPrimitive3D();
    EXPECT_TRUE(drawn().empty());
}

// --- shapes ----------------------------------------------------------------------

// numpy's primitives of one shape.
std::vector<Drawn> numpyShape(const std::string& args) {
    // The script prints the kind and vertex count of each primitive, then eight numbers a vertex.
    // Colour is not among them, so expectSameShape checks it against a constant.
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/shapes_3d_reference.py shape " + args,
                         out),
              0)
        << "python3 with numpy is needed";
    std::istringstream in(out);
    std::vector<Drawn> prims;
    int32_t kind, count;
    while (in >> kind >> count) {
        Drawn d;
        d.kind = kind;
        for (int i = 0; i < count; ++i) {
            LitTexturedVertex v{};
            in >> v.x >> v.y >> v.z >> v.nx >> v.ny >> v.nz >> v.u >> v.v;
            d.vertices.push_back(v);
        }
        prims.push_back(std::move(d));
    }
    return prims;
}

void expectSameShape(const std::vector<Recorded>& got, const std::vector<Drawn>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t p = 0; p < got.size(); ++p) {
        ASSERT_EQ(got[p].kind, want[p].kind) << what << " primitive " << p;
        ASSERT_EQ(got[p].vertices.size(), want[p].vertices.size()) << what << " primitive " << p;
        // Taken by the hook when the primitive arrived. Repetition is off again once the shape
        // returns, so it could not be checked here directly.
        EXPECT_TRUE(got[p].repeating) << what;
        for (size_t i = 0; i < got[p].vertices.size(); ++i) {
            const LitTexturedVertex &a = got[p].vertices[i], &b = want[p].vertices[i];
            const float ga[8] = {a.x, a.y, a.z, a.nx, a.ny, a.nz, a.u, a.v};
            const float wb[8] = {b.x, b.y, b.z, b.nx, b.ny, b.nz, b.u, b.v};
            // The tolerance is relative for values above 1 and absolute below: 2e-4 for an
            // expected 10, but 2e-5 for an expected 0, where a relative one would allow no error.
            for (int k = 0; k < 8; ++k)
                ASSERT_NEAR(ga[k], wb[k], 2e-5f * std::max(1.0f, std::abs(wb[k])))
                    << what << " primitive " << p << " vertex " << i << " field " << k;
            // Opaque white with bit 0 cleared, the mark of a vertex that uses the draw colour.
            ASSERT_EQ(a.colour, 0xFFFFFFFEu) << what;
        }
    }
}

TEST_F(Primitives3D, EveryShapeMatchesNumpysModel) {
    record();
    struct Case {
        std::string args;
        void (*draw)();
    };
    // Each row gives the same arguments twice, as text for the script and as a call, so both must
    // be changed together. The text leaves out the texture, the -1 before the two repeat values,
    // and writes the cylinder and cone flag as 1 or 0.
    const Case cases[] = {
        {"block 1 2 3 4.5 -6 9 2 3", [] { drawBlock3D(1, 2, 3, 4.5f, -6, 9, -1, 2, 3); }},
        {"cylinder 1 2 3 5 8 9 2 3 1 2", [] { drawCylinder3D(1, 2, 3, 5, 8, 9, -1, 2, 3, true, 2); }},
        {"cylinder 1 2 3 5 8 9 2 3 0 24", [] { drawCylinder3D(1, 2, 3, 5, 8, 9, -1, 2, 3, false, 24); }},
        {"cylinder 5 2 3 1 8 9 1 1 1 128", [] { drawCylinder3D(5, 2, 3, 1, 8, 9, -1, 1, 1, true, 128); }},
        {"cylinder 1 2 3 5 8 9 1 1 1 500", [] { drawCylinder3D(1, 2, 3, 5, 8, 9, -1, 1, 1, true, 500); }},
        {"cone -1 -2 0 3 2 10 4 0.5 1 7", [] { drawCone3D(-1, -2, 0, 3, 2, 10, -1, 4, 0.5f, true, 7); }},
        {"cone -1 -2 0 3 2 10 4 0.5 0 3", [] { drawCone3D(-1, -2, 0, 3, 2, 10, -1, 4, 0.5f, false, 3); }},
        {"ellipsoid 0 0 0 10 6 4 2 1 3", [] { drawEllipsoid3D(0, 0, 0, 10, 6, 4, -1, 2, 1, 3); }},
        {"ellipsoid 0 0 0 10 6 4 2 1 4", [] { drawEllipsoid3D(0, 0, 0, 10, 6, 4, -1, 2, 1, 4); }},
        {"ellipsoid 0 0 0 10 6 4 2 1 5", [] { drawEllipsoid3D(0, 0, 0, 10, 6, 4, -1, 2, 1, 5); }},
        {"ellipsoid 3 1 -2 -5 6 4 1 3 33", [] { drawEllipsoid3D(3, 1, -2, -5, 6, 4, -1, 1, 3, 33); }},
        {"wall 0 0 0 3 4 5 2 1", [] { drawWall3D(0, 0, 0, 3, 4, 5, -1, 2, 1); }},
        {"floor 1 0 2 5 8 -1 1 2", [] { drawFloor3D(1, 0, 2, 5, 8, -1, -1, 1, 2); }},
    };
    for (const Case& c : cases) {
        recorded.clear();
        // Starting with repetition off makes the check after the call meaningful: the shape has to
        // turn it on for its vertices and off again.
        setTextureRepeat(false);
        c.draw();
        EXPECT_FALSE(isTextureRepeatOn()) << c.args;
        expectSameShape(recorded, numpyShape(c.args), c.args);
    }
}

TEST_F(Primitives3D, StepsClampAndEllipsoidBandsFollowThem) {
    record();
    // Pairs of the steps asked for and the steps used; the range is 3 to 128.
    const int32_t steps[][2] = {{2, 3}, {3, 3}, {128, 128}, {500, 128}, {-7, 3}};
    for (const auto& s : steps) {
        recorded.clear();
        drawCylinder3D(0, 0, 0, 1, 1, 1, -1, 1, 1, true, s[0]);
        ASSERT_EQ(recorded.size(), 3u);
        EXPECT_EQ(recorded[1].kind, 5);
        // The side is a strip with two vertices a step and a closing pair, so 3 steps give 8. Each
        // cap is a fan of a hub, the rim and its first point again: 5 vertices for 3 steps.
        EXPECT_EQ(recorded[1].vertices.size(), size_t(2 * (s[1] + 1))) << s[0];
        EXPECT_EQ(recorded[0].vertices.size(), size_t(s[1] + 2)) << s[0];
    }
    // Pairs of steps and resulting bands, one primitive each. Bands are half the clamped steps,
    // rounded up: 5 gives 3, 1 is raised to 3 and gives 2, and 1000 is cut to 128 and gives 64.
    const int32_t bands[][2] = {{3, 2}, {4, 2}, {5, 3}, {1, 2}, {128, 64}, {1000, 64}};
    for (const auto& b : bands) {
        recorded.clear();
        drawEllipsoid3D(0, 0, 0, 1, 1, 1, -1, 1, 1, b[0]);
        EXPECT_EQ(recorded.size(), size_t(b[1])) << b[0];
    }
}

TEST_F(Primitives3D, ZeroBasesDrawNothingAndRestoreRepetition) {
    record();
    // Both starting values are needed: a shape that simply switched repetition off at the end
    // would pass with false alone.
    for (bool before : {false, true}) {
        setTextureRepeat(before);
        // Both corners share x and y, so the wall has no length although it is 10 high. The floor
        // below shares x and z in the same way.
        drawWall3D(2, 3, 0, 2, 3, 10, -1, 1, 1);
        EXPECT_EQ(isTextureRepeatOn(), before);
        drawFloor3D(2, 0, 5, 2, 10, 5, -1, 1, 1);
        EXPECT_EQ(isTextureRepeatOn(), before);
        drawBlock3D(0, 0, 0, 1, 1, 1, -1, 1, 1);
        EXPECT_EQ(isTextureRepeatOn(), before);
    }
    ASSERT_EQ(recorded.size(), 2u);  // the two blocks only
    EXPECT_TRUE(recorded[0].repeating && recorded[1].repeating);
}

TEST_F(Primitives3D, ShapesFlushAroundThemselvesAndStayUnbrokenOnTheBatch) {
    // A pending 2D-style draw is flushed before the shape, the shape's own draws after it.
    beginPrimitive3D(4, -1);
    for (int i = 0; i < 3; ++i) addVertex3D(0, 0, 0);
    endPrimitive3D();
    drawCylinder3D(0, 0, 0, 4, 4, 4, -1, 1, 1, true, 16);
    // Checked before drawn(), whose own flush would hide a shape that left vertices in the batch.
    EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::None);
    auto d = drawn();
    // The pending list, then cap, side and cap of the cylinder. The side stays one strip of 2 x
    // (16 + 1) = 34 vertices.
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, 4);
    EXPECT_EQ(d[1].kind, 6);
    EXPECT_EQ(d[2].kind, 5);
    EXPECT_EQ(d[2].vertices.size(), 34u);
    EXPECT_EQ(d[3].kind, 6);
}

TEST_F(Primitives3D, NonFiniteCoordinatesAreDrawnAsGiven) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    drawBlock3D(nan, 0, 0, inf, 1, -inf, -1, nan, 1);
    drawEllipsoid3D(0, nan, 0, 1, 1, inf, -1, 1, 1, 8);
    drawWall3D(nan, 0, 0, 1, 1, 1, -1, 1, 1);  // the length is NaN, not 0: drawn
    auto d = drawn();
    // One draw for the block, four for the bands of an 8-step ellipsoid and one for the wall.
    ASSERT_EQ(d.size(), 1u + 4u + 1u);
    // NaN never compares equal, even to itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(d[0].vertices[0].x));
}

}  // namespace

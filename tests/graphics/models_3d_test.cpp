// 3D models over the recording fake device: the model text file both ways
// (against a Python reader of the written text, and malformed files), strips
// and fans turned into lists, and the cache nodes with their device buffers.
#include "graphics/draw3d/models_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/model_buffers.h"
#include "graphics/draw3d/primitives_3d.h"
#include "platform/fake_render.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/run_process.h"
#include "tools/model_text.h"

namespace {

// Exercises models at three levels: commands to and from text, vertices gathered into a node's
// lists, and whole draws judged by the calls the fake device logged. A model keeps its commands,
// and the first draw with a texture replays them into a node for that texture, whose lists are
// then uploaded to buffers and reused. Models, draw state, transforms and the log are global, so
// tests destroy their models. Taking the log also empties it, which is why drawing tests take it
// just before the step they measure.
std::string tempPath(const std::string& name) { return testing::TempDir() + "models_3d_" + name; }

// Passes the length explicitly, so test bytes may contain NULs.
bool loadBytes(Model3D& model, const std::string& bytes) {
    return model.loadTextBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Counts lines that start with the prefix; rfind from position 0 can match only at the beginning,
// so text further along a line does not count.
int count(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
}

// --- the text file ------------------------------------------------------------------

TEST(ModelText, EveryCommandTypeSurvivesSaveAndLoadAndAPythonReaderAgrees) {
    const int32_t built = createModel();
    addModelPrimitiveBegin(built, 5);
    addModelVertex(built, 1.5f, -2.25f, 3);
    addModelVertexColour(built, 0.1f, 0.2f, 0.3f, 0x123457, 0.5f);
    addModelVertexTexture(built, 1, 2, 3, 0.25f, 0.75f);
    addModelVertexTextureColour(built, 4, 5, 6, 0.5f, 1.5f, 0xFF00FF, 1);
    addModelVertexNormal(built, 7, 8, 9, 0, 0, 1);
    // Extremes on purpose: 3.4e38 is just below the largest float, about 3.4028e38, and 1e-7 would
    // vanish in a text with a few fixed decimals.
    addModelVertexNormalColour(built, 1e-7f, -1e7f, 3.4e38f, 0, 1, 0, 0x00FF01, 0.125f);
    addModelVertexNormalTexture(built, -1, -2, -3, 1, 0, 0, 0.5f, 0.5f);
    addModelVertexNormalTextureColour(built, 10, 20, 30, 0, -1, 0, 2, 3, -1, 0.75f);
    addModelPrimitiveEnd(built);
    addModelBlock(built, -6, -7, -5, 7, 6, 8, 2, 1.5f);
    addModelCylinder(built, -8, -6, -9, 6, 8, 7, 1, 1, true, 24);
    addModelCone(built, 0, 0, 0, 4, 4, 9, 2, 1, false, 7);
    addModelEllipsoid(built, -9, -7, -8, 9, 7, 9, 1, 1, 20);
    addModelWall(built, 0, 0, 0, 10, 0, 5, 1, 1);
    addModelFloor(built, 0, 0, 0, 10, 10, 2, 3, 4);
    const std::string path = tempPath("every.txt");
    ASSERT_TRUE(saveModel(built, path));
    EXPECT_EQ(std::fopen((path + ".saving").c_str(), "rb"), nullptr) << "the temporary is renamed into place";

    const int32_t loaded = createModel();
    ASSERT_TRUE(loadModel(loaded, path));
    const Model3D& a = *getModel(built);
    const Model3D& b = *getModel(loaded);
    ASSERT_EQ(b.count, 16);
    ASSERT_EQ(a.count, b.count);
    for (int32_t c = 0; c < a.count; ++c) {
        EXPECT_EQ(b.commands[c]->type, a.commands[c]->type) << c;
        for (int32_t k = 0; k < kModelSlotCount; ++k)
            EXPECT_EQ(b.commands[c]->s[k].i, a.commands[c]->s[k].i) << "command " << c << " slot " << k;
    }
    // Slot numbers follow the argument order after the index. For this vertex, slots 0 to 2 are x,
    // y, z and slot 3 is the colour; the cylinder below has six corners and two repeats first,
    // which puts closed in slot 8 and steps in slot 9.
    EXPECT_EQ(b.commands[2]->s[3].i, 0x123457) << "colour";
    EXPECT_EQ(b.commands[8]->s[8].i, -1) << "colour";
    EXPECT_EQ(b.commands[11]->s[8].i, 1) << "closed";
    EXPECT_EQ(b.commands[11]->s[9].i, 24) << "steps";
    EXPECT_EQ(b.commands[12]->s[8].i, 0) << "open";
    EXPECT_EQ(b.commands[13]->s[8].i, 20) << "steps";

    std::string out;
    ASSERT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/model_text_reference.py " + path, out),
              0)
        << out;
    std::istringstream lines(out);
    int32_t c = 0;
    for (std::string line; std::getline(lines, line); ++c) {
        // Must stop the test rather than go on, because c indexes the command array below; too few
        // lines are caught after the loop instead.
        ASSERT_LT(c, a.count);
        std::istringstream words(line);
        int32_t type = -1;
        words >> type;
        EXPECT_EQ(type, a.commands[c]->type);
        for (int32_t k = 0; k < kModelSlotCount; ++k) {
            // A missing word leaves the NaN in place, and NaN equals nothing, so a short line
            // fails even where the slot holds 0.
            double value = std::nan("");
            words >> value;
            const ModelSlot& s = a.commands[c]->s[k];
            // A double holds every int32 and every float exactly, so one comparison serves both
            // kinds of slot without rounding.
            EXPECT_EQ(value, isModelIntegerSlot(type, k) ? double(s.i) : double(s.f)) << "command " << c << " slot " << k;
        }
    }
    EXPECT_EQ(c, a.count);
    destroyAllModels();
    std::remove(path.c_str());
}

TEST(ModelText, LinesAndCountsOfHandWrittenFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        int32_t commands;
    };
    // The first line must be exactly 100, or loading fails. The count line decides how many
    // commands result: a negative one gives none, a missing one gives none, and a huge one is held
    // to the file's size in bytes. "100\n2000000000\n" is 4 + 11 = 15 bytes, hence 15 commands.
    const Case cases[] = {
        {"a space after 100", "100 \n1\n2 1 2 3\n", false, 0},
        {"another version", "101\n1\n2 1 2 3\n", false, 0},
        {"empty file", "", false, 0},
        {"CR LF line ends", "100\r\n1\r\n2 1 2 3\r\n", true, 1},
        {"empty lines between commands", "100\n\n\n2\n\n2 1 2 3\n\r\n\n1\n", true, 2},
        {"NUL ends a line; the last line has no end", std::string("100\0001\0002 1 2 3", 13), true, 1},
        {"count 3 over two command lines", "100\n3\n2 1 1 1\n1\n", true, 3},
        {"a negative count", "100\n-4\n2 1 2 3\n", true, 0},
        {"no count line", "100", true, 0},
        {"a count past the file", "100\n2000000000\n", true, 15},
        {"a count past 64 bits", "100\n99999999999999999999999\n1\n", true, 30},
    };
    for (const Case& c : cases) {
        Model3D model;
        // Something to lose: the expected count of 0 in the failing cases shows that a refused
        // load still empties the model.
        model.appendCommand(kModelVertex, {9, 9, 9});
        EXPECT_EQ(loadBytes(model, c.bytes), c.ok) << c.what;
        EXPECT_EQ(model.count, c.commands) << c.what;
    }

    Model3D model;
    ASSERT_TRUE(loadBytes(model, "100\r\n1\r\n2 1 2 3\r\n"));
    EXPECT_EQ(model.commands[0]->s[2].f, 3.0f);
    ASSERT_TRUE(loadBytes(model, "100\n\n\n2\n\n2 1 2 3\n\r\n\n1\n"));
    EXPECT_EQ(model.commands[1]->type, kModelPrimitiveEnd);
    // In the literal, \000 is one NUL because an octal escape takes at most three digits, so the
    // bytes are 100, NUL, 1, NUL, 2 1 2 3. That is 13 bytes, given explicitly since the string
    // would otherwise end at the first NUL.
    ASSERT_TRUE(loadBytes(model, std::string("100\0001\0002 1 2 3", 13)));
    EXPECT_EQ(model.commands[0]->s[2].f, 3.0f) << "the last line is taken whole";
    ASSERT_TRUE(loadBytes(model, "100\n3\n2 1 1 1\n1\n"));
    // The count asks for three commands but only two lines follow. The third is filled in as type
    // 0, a primitive begin, with every slot zero.
    EXPECT_EQ(model.commands[2]->type, kModelPrimitiveBegin);
    for (int32_t k = 0; k < kModelSlotCount; ++k) EXPECT_EQ(model.commands[2]->s[k].i, 0) << k;
}

TEST(ModelText, MissingFilesAndBadIndicesGiveFalse) {
    const int32_t index = createModel();
    addModelVertex(index, 1, 2, 3);
    EXPECT_FALSE(loadModel(index, tempPath("no-such-file.txt")));
    EXPECT_EQ(getModel(index)->count, 0) << "left empty";
    EXPECT_FALSE(saveModel(index, tempPath("no-such-dir/model.txt")));
    // One index below the table and one that no model was created at. The calls without a result
    // are here to show that they return quietly; there is nothing else to check about them.
    for (int32_t bad : {-1, 99}) {
        EXPECT_FALSE(saveModel(bad, tempPath("bad.txt")));
        EXPECT_FALSE(loadModel(bad, tempPath("bad.txt")));
        addModelVertex(bad, 1, 2, 3);
        drawModel(bad, 0, 0, 0, -1);
        clearModel(bad);
        destroyModel(bad);
    }
    destroyModel(index);
    EXPECT_FALSE(saveModel(index, tempPath("bad.txt"))) << "an empty slot";
    EXPECT_EQ(createModel(), index) << "the first empty slot is reused";
    destroyAllModels();
}

// Integer slots truncate toward zero for every real; the kind of a primitive rounds.
TEST(ModelText, IntegerSlotsConvertEveryReal) {
    Model3D model;
    ASSERT_TRUE(loadBytes(model,
                          "100\n6\n3 0 0 0 2.9 1\n3 0 0 0 -2.9 1\n3 0 0 0 nan 1\n3 0 0 0 1e30 1\n"
                          "3 0 0 0 -1e30 1\n11 0 0 0 1 1 1 1 1 0.5 1e400\n"));
    // In a type 3 line the value after x, y, z is an integer slot. Thus 2.9 gives 2, -2.9 gives
    // -2, nan gives 0, and 1e30 and -1e30 stop at the ends of int32. A plain C++ cast of the last
    // three would be undefined.
    const int32_t want[] = {2, -2, 0, INT32_MAX, INT32_MIN};
    for (int32_t c = 0; c < 5; ++c) EXPECT_EQ(model.commands[c]->s[3].i, want[c]) << c;
    EXPECT_EQ(model.commands[5]->s[8].i, 0);
    // 1e400 is beyond even a double, yet it still ends at the largest int32, just as infinity does
    // in the next check.
    EXPECT_EQ(model.commands[5]->s[9].i, INT32_MAX);
    EXPECT_EQ(saturatingInt32(std::numeric_limits<double>::infinity()), INT32_MAX);

    // Reals past a float's range saturate; those below it become zero.
    ASSERT_TRUE(loadBytes(model, "100\n1\n2 1e39 -1e39 1e-50\n"));
    // The largest float is about 3.4e38, so 1e39 becomes infinity; the smallest above zero is
    // about 1.4e-45, so 1e-50 becomes 0.
    EXPECT_EQ(model.commands[0]->s[0].f, std::numeric_limits<float>::infinity());
    EXPECT_EQ(model.commands[0]->s[1].f, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(model.commands[0]->s[2].f, 0.0f);
}

TEST(ModelText, ToolsWriteTheRuntimesText) {
    const std::vector<ModelTextCommand> commands = everyModelCommand();
    const std::string text = modelText(commands);
    Model3D model;
    ASSERT_TRUE(loadBytes(model, text));
    ASSERT_EQ(model.count, int32_t(commands.size()));
    // Loading and writing again must give the same bytes, so the tools and the runtime have to
    // agree on number format and line ends as well as on values.
    EXPECT_EQ(model.text(), text);
    EXPECT_EQ(text.substr(0, 7), "100\n16\n");
    EXPECT_EQ(text.back(), '\n');
}

// --- strips, fans and growth ------------------------------------------------------------

std::vector<LitTexturedVertex> numbered(int n) {
    // Each vertex carries its own index in x, so xs can read back which source vertices a list
    // took and in what order.
    std::vector<LitTexturedVertex> v(size_t(n), LitTexturedVertex{});
    for (int i = 0; i < n; ++i) v[size_t(i)].x = float(i);
    return v;
}
std::vector<int> xs(const ModelVertexList& list) {
    std::vector<int> out;
    for (int32_t i = 0; i < list.count; ++i) out.push_back(int(list.vertices[i].x));
    return out;
}

TEST(ModelCacheNodes, StripsAndFansBecomeLists) {
    struct Case {
        int32_t kind, n;
        std::vector<int> triangles, lines, points;
    };
    // A strip or fan of n vertices makes n - 2 triangles, so 5 make 9 list entries. Every second
    // strip triangle is reversed to keep its winding: 1, 2, 3 is stored as 3, 2, 1. A line strip
    // of 3 makes 2 lines. Kind 9 is none of the known ones and falls back to points, while strips
    // and fans too short for one primitive add nothing.
    const Case cases[] = {
        {5, 5, {0, 1, 2, 3, 2, 1, 2, 3, 4}, {}, {}},  // the middle triangle reversed
        {6, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {}, {}},
        {4, 3, {0, 1, 2}, {}, {}},
        {3, 3, {}, {0, 1, 1, 2}, {}},
        {2, 2, {}, {0, 1}, {}},
        {1, 2, {}, {}, {0, 1}},
        {9, 1, {}, {}, {0}},
        {5, 2, {}, {}, {}},
        {6, 2, {}, {}, {}},
        {3, 1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        ModelCacheNode node;
        const std::vector<LitTexturedVertex> v = numbered(c.n);
        node.appendVertices(c.kind, c.n, v.data());
        EXPECT_EQ(xs(node.triangles), c.triangles) << c.kind << " of " << c.n;
        EXPECT_EQ(xs(node.lines), c.lines) << c.kind << " of " << c.n;
        EXPECT_EQ(xs(node.points), c.points) << c.kind << " of " << c.n;
        node.destroy();
    }
}

TEST(ModelCacheNodes, VertexArraysGrowByDoublingAndShrinkToFit) {
    ModelVertexList list;
    // The second argument is how many vertices to add: 0 on an empty list allocates nothing, and a
    // negative number trims the capacity to the count.
    EXPECT_EQ(growVertexArray(list, 0), nullptr);
    EXPECT_EQ(list.capacity, 0);
    growVertexArray(list, 3);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 3);
    for (int i = 0; i < 3; ++i) list.vertices[i].x = float(i);
    growVertexArray(list, 4);
    EXPECT_EQ(list.count, 7);
    // 3 + 4 = 7 vertices do not fit in 3, and doubling goes 3, 6, 12 until they do. The first
    // growth took exactly the 3 asked for.
    EXPECT_EQ(list.capacity, 12);
    growVertexArray(list, 0);
    EXPECT_EQ(list.capacity, 12);
    growVertexArray(list, -1);
    EXPECT_EQ(list.capacity, 7);
    EXPECT_EQ(list.vertices[2].x, 2.0f) << "contents kept";
    delete[] list.vertices;
}

// --- drawing on the fake device -----------------------------------------------------------

class Models3D : public testing::Test {
protected:
    // The draw colour is global and may hold what an earlier test set, so each test starts from
    // white.
    void SetUp() override {
        device.open(64, 48);
        setDrawColour(0xFFFFFF);
        texture = device.addTexture(8, 8);
    }
    void TearDown() override {
        // Models go first, while the device that made their buffers is still open.
        destroyAllModels();
        device.close();
    }
    // A triangle list of two plain vertices and one of its own colour.
    static int32_t triangleModel() {
        const int32_t index = createModel();
        addModelPrimitiveBegin(index, 4);
        addModelVertex(index, 0, 0, 0);
        addModelVertexColour(index, 1, 0, 0, 0x0000FF, 1);
        addModelVertex(index, 0, 1, 0);
        addModelPrimitiveEnd(index);
        return index;
    }
    FakeBatchDevice device;
    int32_t texture = -1;
};

TEST_F(Models3D, ACachedNodeDrawsFromItsBuffersAndTheWorldComesBack) {
    const int32_t index = triangleModel();
    Matrix4 world = identityMatrix4();
    // A scale of 2 makes the world differ from identity, so a draw that reset the transform
    // instead of restoring it would be noticed.
    world.m[0] = 2;
    setTransform(int32_t(TransformKind::World), world);
    platform::takeFakeRenderLog();
    drawModel(index, 5, 6, 7, -1);
    std::vector<std::string> log = platform::takeFakeRenderLog();
    // Three vertices in 108 bytes, 36 for each.
    EXPECT_EQ(count(log, "createVertexBuffer 108 usage=0x8 fvf=0x152"), 1);
    EXPECT_EQ(count(log, "drawPrimitive 4 0 1"), 1);
    EXPECT_EQ(count(log, "setStreamSource 0 vb"), 1);
    Matrix4 after;
    getTransform(int32_t(TransformKind::World), after);
    EXPECT_EQ(std::vector<float>(after.m, after.m + 16), std::vector<float>(world.m, world.m + 16));
    EXPECT_FALSE(isTextureRepeatOn());

    drawModel(index, 5, 6, 7, -1);
    log = platform::takeFakeRenderLog();
    EXPECT_EQ(count(log, "createVertexBuffer"), 0) << "buffers are made once";
    EXPECT_EQ(count(log, "drawPrimitive 4 0 1"), 1);
    // Only the device buffers go; the node keeps its vertices, so the next draw can upload them
    // again without replaying the commands.
    releaseModelBuffers(getModel(index)->nodes.head);
    drawModel(index, 5, 6, 7, -1);
    log = platform::takeFakeRenderLog();
    EXPECT_EQ(count(log, "createVertexBuffer"), 1) << "and again after a release";
}

// The plain interface keeps model buffers in the managed pool; a list whose
// buffer cannot be made is not drawn, and the next draw tries again.
TEST_F(Models3D, AListWithoutABufferIsNotDrawn) {
    const int32_t index = triangleModel();
    const int32_t pool = renderDevice.plainInterfaceOnly ? platform::kPoolManaged : platform::kPoolDefault;
    // The setting is a bit mask with one bit for each pool number. It is global, so it has to
    // return to 0 below for the retry and for later tests.
    platform::fakeRenderConfig.refusedVertexBufferPools = 1u << pool;
    platform::takeFakeRenderLog();
    drawModel(index, 0, 0, 0, -1);
    std::vector<std::string> log = platform::takeFakeRenderLog();
    // The fake logs the attempt even though it refuses it, so this proves the draw tried, and the
    // next line that it then drew nothing.
    EXPECT_EQ(count(log, "createVertexBuffer 108 usage=0x8 fvf=0x152 pool=" + std::to_string(pool)), 1);
    EXPECT_EQ(count(log, "drawPrimitive"), 0);
    platform::fakeRenderConfig.refusedVertexBufferPools = 0;
    drawModel(index, 0, 0, 0, -1);
    EXPECT_EQ(count(platform::takeFakeRenderLog(), "drawPrimitive 4 0 1"), 1);
}

TEST_F(Models3D, EachTextureHasItsNodeAndClearingFreesThem) {
    const int32_t index = triangleModel();
    drawModel(index, 0, 0, 0, -1);
    drawModel(index, 0, 0, 0, texture);
    drawModel(index, 0, 0, 0, texture);
    const Model3D& model = *getModel(index);
    // Three draws but two textures: the third draw finds the node the second one made. New nodes
    // join at the tail, so the untextured one stays at the head.
    ASSERT_EQ(model.nodes.count, 2);
    EXPECT_EQ(model.nodes.head->deviceTexture, nullptr);
    EXPECT_EQ(model.nodes.tail->deviceTexture, getDeviceTexture(texture));
    EXPECT_EQ(model.nodes.tail->previous, model.nodes.head);
    platform::takeFakeRenderLog();
    clearModel(index);
    // Counts the log lines beginning with "vb", one for each node's triangle buffer.
    EXPECT_EQ(count(platform::takeFakeRenderLog(), "vb"), 2) << "both buffers released";
    EXPECT_EQ(model.nodes.count, 0);
    EXPECT_EQ(model.count, 0);

    // A key naming no texture draws untextured and is never dereferenced.
    addModelVertex(index, 0, 0, 0);
    drawModel(index, 0, 0, 0, 12345);
    EXPECT_EQ(model.nodes.head->deviceTexture, nullptr);
}

TEST_F(Models3D, PlainVerticesTakeANewDrawColourAndOwnColoursStay) {
    const int32_t index = triangleModel();
    drawModel(index, 0, 0, 0, -1);
    const ModelCacheNode& node = *getModel(index)->nodes.head;
    const uint32_t own = node.triangles.vertices[1].colour;
    // The lowest bit of the recorded colour is a flag, so the colour is kept with that bit
    // cleared. A set bit means no vertex follows the draw colour, as the next test checks.
    EXPECT_EQ(node.recordedColour, drawState.drawColour & ~1u);
    setDrawColour(0x00FF00);
    platform::takeFakeRenderLog();
    drawModel(index, 0, 0, 0, -1);
    drawModel(index, 0, 0, 0, -1);
    const std::vector<std::string> log = platform::takeFakeRenderLog();
    // The first draw after the change recolours the vertices and uploads them again; the second
    // finds the recorded colour already matching. Vertex 1 came with its own colour and must come
    // through unchanged.
    EXPECT_EQ(count(log, "createVertexBuffer"), 1) << "rebuilt once";
    EXPECT_EQ(node.triangles.vertices[0].colour, drawState.drawColour & ~1u);
    EXPECT_EQ(node.triangles.vertices[2].colour, drawState.drawColour & ~1u);
    EXPECT_EQ(node.triangles.vertices[1].colour, own);
    EXPECT_EQ(node.recordedColour, drawState.drawColour & ~1u);
}

TEST_F(Models3D, AModelOfOwnColoursIsNeverRecoloured) {
    const int32_t index = createModel();
    addModelPrimitiveBegin(index, 2);
    addModelVertexColour(index, 0, 0, 0, 0x0000FF, 1);
    addModelVertexNormalTextureColour(index, 1, 1, 1, 0, 0, 1, 0, 0, 0x00FF00, 0.5f);
    addModelPrimitiveEnd(index);
    drawModel(index, 0, 0, 0, -1);
    const ModelCacheNode& node = *getModel(index)->nodes.head;
    // With the flag bit set, a new draw colour does not touch the node: no buffer is rebuilt and
    // the vertices keep their values.
    EXPECT_EQ(node.recordedColour & 1u, 1u);
    const uint32_t first = node.lines.vertices[0].colour;
    setDrawColour(0x123456);
    platform::takeFakeRenderLog();
    drawModel(index, 0, 0, 0, -1);
    EXPECT_EQ(count(platform::takeFakeRenderLog(), "createVertexBuffer"), 0);
    EXPECT_EQ(node.lines.vertices[0].colour, first);
}

TEST_F(Models3D, CommandsAddedAfterADrawReachOnlyNewTextures) {
    const int32_t index = triangleModel();
    drawModel(index, 0, 0, 0, -1);
    addModelPrimitiveBegin(index, 1);
    addModelVertex(index, 3, 3, 3);
    addModelPrimitiveEnd(index);
    drawModel(index, 0, 0, 0, -1);
    drawModel(index, 0, 0, 0, texture);
    const Model3D& model = *getModel(index);
    // The node was filled at the first draw and is not replayed when commands are added, so it
    // lacks the point. The second texture's node is made afterwards from the full command list.
    // Code that extends a model already drawn must clear it first to see the change under the same
    // texture.
    EXPECT_EQ(model.nodes.head->points.count, 0);
    EXPECT_EQ(model.nodes.tail->points.count, 1);
}

// The kind of a loaded primitive rounds: 4.6 opens a strip, whose 4 vertices make 2 triangles.
TEST_F(Models3D, ALoadedKindRoundsToTheNearest) {
    const int32_t index = createModel();
    ASSERT_TRUE(loadBytes(*getModel(index), "100\n7\n0 4.6\n2 0 0 0\n2 1 0 0\n2 0 1 0\n2 1 1 0\n1\n77 1 2 3\n"));
    EXPECT_EQ(getModel(index)->count, 7) << "unknown types are kept";
    drawModel(index, 0, 0, 0, -1);
    // 4.6 becomes kind 5, a strip, so 4 vertices make 2 triangles of 3 entries each. Truncating to
    // 4 would open a triangle list, which cannot make 6 entries from 4 vertices. The type 77
    // command is kept but adds no vertices.
    EXPECT_EQ(getModel(index)->nodes.head->triangles.count, 6);
}

// Shapes replay into the node with repetition on; the list drawn is what the shape made.
TEST_F(Models3D, ShapesReplayIntoTheNode) {
    const int32_t index = createModel();
    addModelBlock(index, 0, 0, 0, 1, 1, 1, 1, 1);
    drawModel(index, 0, 0, 0, texture);
    const ModelCacheNode& node = *getModel(index)->nodes.head;
    EXPECT_GT(node.triangles.count, 0);
    EXPECT_EQ(node.triangles.count % 3, 0);
    EXPECT_EQ(node.triangles.capacity, node.triangles.count) << "shrunk to fit before upload";
    // Shapes reach the node through this global while they replay. It must be null again after the
    // draw, or later shapes would be recorded into this node.
    EXPECT_EQ(vertexStore3D.recordingNode, nullptr);
}

}  // namespace

// Translated shaders on the real device: pixels read back and compared with
// what numpy and Pillow work out (device_shader_reference.py), within 2 per
// channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/shaders/device_shader.h"
#include "platform/render_api.h"
#include "platform/shader_translator.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"

namespace {

using namespace platform;

// Side of the window, the frame and the readback. The reference calls spell the same size out as
// "32 32" in their argument strings and the VPOS shader divides by 32, so a new value has to be
// carried there by hand.
constexpr int kSize = 32;

// The field order has to follow kVertexFvf: position, colour, one pair of texture coordinates.
// sizeof(Vertex) is passed as the stride of each draw, so a field added here without a change of
// format shifts what the shaders read.
struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
constexpr uint32_t kVertexFvf = kFvfXyz | kFvfDiffuse | 0x100;

// Hands the position on untouched, so the tests place their vertices directly in clip space and
// what is checked is the pixel program.
const char* kPassVertex = R"(
struct VIn { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
VOut main(VIn i) { VOut o; o.pos = i.pos; o.colour = i.colour; o.uv = i.uv; return o; }
)";

// Runs the script with the given arguments and splits its output on whitespace into integers,
// stopping at the first token that is not a number. A failed run is recorded without ending the
// test; the size checks in the callers then catch a short or empty list before it is indexed.
std::vector<int> reference(const std::string& args) {
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/device_shader_reference.py " + args,
                         out),
              0);
    std::istringstream in(out);
    std::vector<int> values;
    for (int v; in >> v;) values.push_back(v);
    return values;
}

// One window and device serve the whole suite, while bound shaders, textures and depth states
// belong to a single test. A test usually calls use(), then quad(), then read(), and hands the
// bytes to expectNear() along with the numbers from reference().
class DeviceShaderOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setShaderCacheDirectory("");
        openTestDevice(window, "device shaders", kSize, kSize);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        d = renderDevice.device;
        ASSERT_NE(d, nullptr);
        d->setFvf(kVertexFvf);
        // Opaque blue, which reads back as the bytes 255, 0, 0, 255 (blue, green, red, alpha). A
        // pixel that is discarded or missed by the geometry therefore shows this colour. Depth
        // starts at 1, the far end, so that the first quad of a depth test can pass.
        d->clear(kClearTarget | kClearZBuffer, 0xFF0000FF, 1.0f, 0);
    }
    // Runs even when an ASSERT has left the test early, so the shared device goes to the next test
    // with nothing bound. The programs are unbound before their references are released, and the
    // depth switches go back to 0 because only one test turns them on.
    void TearDown() override {
        d->setVertexShader(nullptr);
        d->setPixelShader(nullptr);
        for (RenderShader* s : made) s->release();
        for (int stage = 0; stage < 8; ++stage) d->setTexture(stage, nullptr);
        d->setRenderState(kStateZEnable, 0);
        d->setRenderState(kStateZWriteEnable, 0);
    }
    // Both stages from texts, set on the device.
    void use(const char* vertex, const char* pixel) {
        RenderShader *vs = nullptr, *ps = nullptr;
        std::string messages;
        ASSERT_EQ(d->createVertexShader(vertex, &vs, messages), kRenderOk) << messages;
        ASSERT_EQ(d->createPixelShader(pixel, &ps, messages), kRenderOk) << messages;
        // Kept until TearDown rather than released on the next use(), so a test may switch
        // programs several times while the earlier ones are still referenced.
        made.push_back(vs);
        made.push_back(ps);
        ASSERT_EQ(d->setVertexShader(vs), kRenderOk);
        ASSERT_EQ(d->setPixelShader(ps), kRenderOk);
    }
    // A quad over pixels [x0, x1) x [y0, y1) at depth z, texture coordinates
    // 0..1, placed so pixel centres take (i + 0.5) / n.
    void quad(float x0, float y0, float x1, float y1, float z = 0.0f) {
        // Direct3D 9 puts pixel centres at whole coordinates, hence the shift by half a pixel.
        // With kSize 32, cx(0) is -1.03125 and cx(32) is 0.96875; the centre of column 0 then lies
        // half a pixel inside the edge and gets u = 0.5 / 32.
        auto cx = [](float sx) { return (sx - 0.5f) / kSize * 2 - 1; };
        // Clip space y points up while rows count down, so the sign is turned: cy(0) is 1.03125
        // and cy(32) is -0.96875.
        auto cy = [](float sy) { return 1 - (sy - 0.5f) / kSize * 2; };
        // Corners in Z order, because the draw makes two triangles from four vertices: the second
        // one reuses the top-right and bottom-left corners.
        Vertex v[4] = {{cx(x0), cy(y0), z, 0xFFFFFFFF, 0, 0},
                       {cx(x1), cy(y0), z, 0xFFFFFFFF, 1, 0},
                       {cx(x0), cy(y1), z, 0xFFFFFFFF, 0, 1},
                       {cx(x1), cy(y1), z, 0xFFFFFFFF, 1, 1}};
        ASSERT_EQ(d->drawPrimitiveUp(5, 2, v, sizeof(Vertex)), kRenderOk);
    }
    // Fetches the whole frame and then cuts out the top-left width x height block row by row, so a
    // smaller result is packed without gaps, as the reference lists are.
    std::vector<uint8_t> read(int width = kSize, int height = kSize) {
        std::vector<uint8_t> all(size_t(kSize) * kSize * 4);
        EXPECT_EQ(d->readBackBuffer(0, 0, kSize, kSize, all.data()), kRenderOk);
        std::vector<uint8_t> part;
        for (int y = 0; y < height; ++y)
            part.insert(part.end(), all.begin() + (y * kSize) * 4, all.begin() + (y * kSize + width) * 4);
        return part;
    }
    // The size check comes first because the loop indexes both lists with the same i. The counter
    // rises only on a mismatch, so at most five are printed; the test has failed by then anyway.
    // The width serves just to name the pixel: with width 32, byte 137 is pixel 2,1 channel 1.
    static void expectNear(const std::vector<uint8_t>& got, const std::vector<int>& expected, int width) {
        ASSERT_EQ(got.size(), expected.size());
        int shown = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::abs(int(got[i]) - expected[i]) > 2 && shown++ < 5)
                ADD_FAILURE() << "pixel " << (i / 4) % size_t(width) << "," << (i / 4) / size_t(width) << " channel "
                              << i % 4 << ": " << int(got[i]) << " against " << expected[i];
    }

    // Static because the suite-wide setup and teardown are static and have no fixture object to
    // keep it in.
    static void* window;
    RenderDeviceApi* d = nullptr;
    std::vector<RenderShader*> made;
};
void* DeviceShaderOpenGl::window = nullptr;

TEST_F(DeviceShaderOpenGl, AGradientTimesATintEqualsNumpys) {
    use(kPassVertex, R"(
float4 tint;
float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return float4(uv.x, uv.y, 0, 1) * tint; }
)");
    // Only green is halved, so a tint that lands on the wrong channel shows. Column 16 should give
    // red 16.5 / 32 * 255 = 131, and row 16 should give green at half that, 66.
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    ASSERT_EQ(d->setPixelShaderConstantF(0, tint, 1), kRenderOk);
    quad(0, 0, kSize, kSize);
    expectNear(read(), reference("gradient 32 32 1 0.5 1 1"), kSize);
}

// Each program has a global constant of its own in register c0: both reach the
// pixels (the u scale of the vertex program, the tint of the pixel program).
TEST_F(DeviceShaderOpenGl, ConstantsInBothProgramsLinkAndKeepTheirOwnRegisters) {
    use(R"(
float4 uvScale;
struct VIn { float4 pos : POSITION; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut main(VIn i) { VOut o; o.pos = i.pos; o.uv = i.uv * uvScale.xy; return o; }
)",
        R"(
float4 tint;
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return float4(uv.x, uv.y, 0, 1) * tint; }
)");
    // The two sets differ so that a shared register would show. Red is scaled by 0.5 * 1 and green
    // by 1 * 0.5, the "0.5 0.5" given to the reference. If both programs read the tint, the
    // factors would be 1 and 0.25; if both read the scale, 0.25 and 1.
    const float scale[4] = {0.5f, 1.0f, 0.0f, 0.0f}, tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    ASSERT_EQ(d->setVertexShaderConstantF(0, scale, 1), kRenderOk);
    ASSERT_EQ(d->setPixelShaderConstantF(0, tint, 1), kRenderOk);
    quad(0, 0, kSize, kSize);
    expectNear(read(), reference("gradient 32 32 0.5 0.5 1 1"), kSize);
}

TEST_F(DeviceShaderOpenGl, TextureReadsAtTheSamplersStage) {
    // The script prints the 4 x 4 texture first (64 bytes) and then the 16 x 16 picture expected
    // from it, so the upload and the expectation come from one source.
    std::vector<int> expected = reference("texture");
    ASSERT_EQ(expected.size(), 64u + 16u * 16u * 4u);
    std::vector<uint8_t> texels(expected.begin(), expected.begin() + 64);
    RenderTexture* texture = nullptr;
    ASSERT_EQ(d->createTexture(4, 4, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture), kRenderOk);
    // The last argument is the length of a row in bytes: 4 texels of 4 bytes.
    ASSERT_EQ(texture->writePixels(0, 0, 4, 4, texels.data(), 16), kRenderOk);
    // Stage 1 matches register(s1) in both programs. Stage 0 gets no texture in this test, so a
    // sampler wired to the wrong stage cannot produce the expected picture.
    ASSERT_EQ(d->setTexture(1, texture), kRenderOk);
    const std::vector<int> drawn(expected.begin() + 64, expected.end());
    // The texture has a single level, so the plain read and the read at explicit level 0 must give
    // the same pixels.
    for (const char* pixel : {"sampler2D base : register(s1);\n"
                              "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(base, uv); }\n",
                              "sampler2D base : register(s1);\n"
                              "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2Dlod(base, float4(uv, 0, 0)); }\n"}) {
        SCOPED_TRACE(pixel);
        use(kPassVertex, pixel);
        quad(0, 0, 16, 16);
        expectNear(read(16, 16), drawn, 16);
    }
    d->setTexture(1, nullptr);
    texture->release();
}

TEST_F(DeviceShaderOpenGl, ClipDiscardsThePixelsBelowZero) {
    // No pixel centre falls on the limit itself: column 15 has u - 0.5 = -0.0156 and is dropped,
    // column 16 has +0.0156 and turns white. Dropped pixels keep the blue of SetUp.
    use(kPassVertex, "float4 main(float2 uv : TEXCOORD0) : COLOR0 { clip(uv.x - 0.5); return 1; }\n");
    quad(0, 0, kSize, kSize);
    expectNear(read(), reference("clip 32 32"), kSize);
}

TEST_F(DeviceShaderOpenGl, VposCountsPixelsFromTheTopLeft) {
    // Red and blue channels alone would not settle the direction of the rows; green grows from 0
    // in row 0 to 31 / 32 in row 31. A position off by half a pixel would move green by 0.5 / 32 *
    // 255 = 4, outside the tolerance of 2.
    use(kPassVertex, R"(
float4 main(float2 p : VPOS) : COLOR0 {
    float c = fmod(floor(p.x / 4) + floor(p.y / 4), 2);
    return float4(c, p.y / 32, 0, 1);
}
)");
    quad(0, 0, kSize, kSize);
    expectNear(read(), reference("checker 32 32"), kSize);
}

TEST_F(DeviceShaderOpenGl, VfaceIsPositiveOnClockwiseTriangles) {
    // Direct3D 9's front faces run clockwise on screen (rows top-down).
    use(kPassVertex, "float4 main(float face : VFACE) : COLOR0 { return face > 0 ? float4(0, 1, 0, 1) : "
                     "float4(1, 0, 0, 1); }\n");
    // The same mapping as in quad(), repeated because these triangles need a winding of their own.
    auto cx = [](float sx) { return (sx - 0.5f) / kSize * 2 - 1; };
    auto cy = [](float sy) { return 1 - (sy - 0.5f) / kSize * 2; };
    // Left half clockwise (top-left, top-right, bottom-left), right half counter-clockwise.
    const Vertex triangles[6] = {{cx(0), cy(0), 0, 0, 0, 0},  {cx(16), cy(0), 0, 0, 0, 0},
                                 {cx(0), cy(32), 0, 0, 0, 0}, {cx(16), cy(0), 0, 0, 0, 0},
                                 {cx(16), cy(32), 0, 0, 0, 0}, {cx(32), cy(0), 0, 0, 0, 0}};
    ASSERT_EQ(d->drawPrimitiveUp(4, 2, triangles, sizeof(Vertex)), kRenderOk);
    const std::vector<uint8_t> frame = read();
    // Both samples lie well inside their triangles, away from the slanted edges. A triangle
    // dropped for its winding would leave the blue of the clear there, which matches neither
    // expected colour.
    auto at = [&](int x, int y) { return frame.begin() + (y * kSize + x) * 4; };
    EXPECT_EQ(std::vector<uint8_t>(at(2, 2), at(2, 2) + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(at(18, 4), at(18, 4) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(DeviceShaderOpenGl, Color1GoesToTheSecondTarget) {
    RenderSurface* second = nullptr;
    ASSERT_EQ(d->createRenderTarget(kSize, kSize, kFormatA8R8G8B8, 0, true, &second), kRenderOk);
    ASSERT_EQ(d->setRenderTarget(1, second), kRenderOk);
    use(kPassVertex, R"(
struct POut { float4 a : COLOR0; float4 b : COLOR1; };
POut main(float2 uv : TEXCOORD0) { POut o; o.a = float4(1, 0, 0, 1); o.b = float4(uv.x, uv.y, 0, 1); return o; }
)");
    quad(0, 0, kSize, kSize);
    // Detached before anything is read, so the surface is no longer a drawing target when it is
    // locked below.
    ASSERT_EQ(d->setRenderTarget(1, nullptr), kRenderOk);
    std::vector<int> red;
    // Bytes run blue, green, red, alpha, so opaque red is 0, 0, 255, 255.
    for (int i = 0; i < kSize * kSize; ++i) red.insert(red.end(), {0, 0, 255, 255});
    expectNear(read(), red, kSize);
    LockedRect locked;
    ASSERT_EQ(second->lockRect(locked, nullptr, kLockReadOnly), kRenderOk);
    std::vector<uint8_t> rows;
    // Copied row by row because the pitch of a locked surface may be larger than the 128 bytes of
    // pixels in a row.
    for (int y = 0; y < kSize; ++y) rows.insert(rows.end(), locked.bits + y * locked.pitch, locked.bits + y * locked.pitch + kSize * 4);
    second->unlockRect();
    second->release();
    expectNear(rows, reference("gradient 32 32 1 1 1 1"), kSize);
}

TEST_F(DeviceShaderOpenGl, DepthOutputMeetsTheDepthTest) {
    d->setRenderState(kStateZEnable, 1);
    d->setRenderState(kStateZWriteEnable, 1);
    d->setRenderState(kStateZFunction, 4);  // less or equal
    use(kPassVertex, "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return float4(1, 0, 0, 1); }\n");
    // Lays down red at depth 0.5 for the second quad to be tested against.
    quad(0, 0, kSize, kSize, 0.5f);
    use(kPassVertex, R"(
struct POut { float4 c : COLOR0; float d : DEPTH; };
POut main(float2 uv : TEXCOORD0) { POut o; o.c = float4(0, 1, 0, 1); o.d = uv.x < 0.5 ? 0.25 : 0.75; return o; }
)");
    // The geometry sits at depth 0, in front of the red quad everywhere. If the shader's depth
    // were ignored, the whole frame would turn green. With it, 0.25 passes against 0.5 in columns
    // 0 to 15, and 0.75 fails in the rest, which stay red.
    quad(0, 0, kSize, kSize, 0.0f);
    std::vector<int> expected;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            expected.insert(expected.end(), x < kSize / 2 ? std::initializer_list<int>{0, 255, 0, 255}
                                                          : std::initializer_list<int>{0, 0, 255, 255});
    expectNear(read(), expected, kSize);
}

TEST_F(DeviceShaderOpenGl, MatricesMeanWhatDirect3D9RegistersMean) {
    // The values the reference uses, as the game hands them over (row-major).
    const float values[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0.25f, -0.5f, 0, 1};
    const Vertex points[4] = {{0.5f, 0.5f, 0, 0xFFFFFFFF, 0, 0},
                              {-0.5f, 0.5f, 0, 0xFFFFFFFF, 0, 0},
                              {0.5f, -0.5f, 0, 0xFFFFFFFF, 0, 0},
                              {0, 0, 0, 0xFFFFFFFF, 0, 0}};
    // `order` goes to the reference script and `body` into the vertex program, so the two must
    // describe the same multiplication.
    struct Case {
        int32_t kind;
        const char* order;
        const char* body;
    };
    // Kind and order each flip the matrix, so they cancel in pairs: 1 with "row" and 0 with
    // "column" move the points by the offset. In those cases (0.5, 0.5) lands at (0.5 * 0.5 +
    // 0.25, 0.5 * 0.25 - 0.5) = (0.5, -0.375).
    for (Case c : {Case{0, "row", "mul(i.pos, M)"}, Case{0, "column", "mul(M, i.pos)"},
                   Case{1, "row", "mul(i.pos, M)"}, Case{1, "column", "mul(M, i.pos)"}}) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.order);
        const std::string vertex = std::string("float4x4 M;\n"
                                               "struct VIn { float4 pos : POSITION; };\n"
                                               "float4 main(VIn i) : POSITION { return ") +
                                   c.body + "; }\n";
        Shader shader;
        shader.name = "sh_mul";
        shader.kind = c.kind;
        shader.programTexts[4] = vertex;
        shader.programTexts[5] = "float4 main() : COLOR0 { return 1; }\n";
        ASSERT_TRUE(compileShader(shader)) << shader.errorText;
        // Has to come before the setter, which writes for the active shader.
        activeShader = &shader;
        ASSERT_TRUE(setShaderUniformMatrix(findShaderUniform(shader, "M"), values));
        bindShaderProgram(&shader);
        // Black instead of the blue of SetUp: lit pixels are recognised by their first byte, blue,
        // and on the blue background every pixel would count as lit.
        d->clear(kClearTarget, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(d->drawPrimitiveUp(1, 4, points, sizeof(Vertex)), kRenderOk);
        const std::vector<uint8_t> frame = read();
        const std::vector<int> expected = reference(std::string("landing ") + std::to_string(c.kind) + " " + c.order +
                                                    " 32 32");
        ASSERT_EQ(expected.size(), 8u);
        int lit = 0;
        for (size_t i = 0; i < frame.size(); i += 4) lit += frame[i] > 128;
        // Together with the search below this means that the points fall on four separate pixels
        // and that nothing else is drawn.
        EXPECT_EQ(lit, 4);
        for (size_t p = 0; p < 4; ++p) {
            bool found = false;
            // One pixel of slack in each direction, since a point close to a pixel border may
            // round either way. The bounds test keeps the index inside the frame for points at the
            // rim.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int x = expected[p * 2] + dx, y = expected[p * 2 + 1] + dy;
                    if (x >= 0 && y >= 0 && x < kSize && y < kSize && frame[size_t(y * kSize + x) * 4] > 128)
                        found = true;
                }
            EXPECT_TRUE(found) << "point " << p << " at " << expected[p * 2] << "," << expected[p * 2 + 1];
        }
        // The shader is local to this pass of the loop, so it is unbound and the global pointer
        // cleared before its program is destroyed.
        bindShaderProgram(nullptr);
        activeShader = nullptr;
        destroyShaderProgram(shader.program, 1);
    }
}

}  // namespace

namespace {

// A cached translation the driver refuses (a sound entry whose GLSL does not
// compile) is dropped and made again: the shader compiles, draws, and the
// entry on disk is whole again.
TEST_F(DeviceShaderOpenGl, ACachedEntryTheDriverRefusesIsRebuilt) {
    std::string dir = testing::TempDir() + "refused-cache-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer,
    // and `dir` holds the real path afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setShaderCacheDirectory(dir);
    clearShaderMemoryCache();
    const char* pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return float4(0, 1, 0, 1); }\n";
    RenderShader* first = nullptr;
    std::string messages;
    ASSERT_EQ(d->createPixelShader(pixel, &first, messages), kRenderOk) << messages;
    first->release();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::string good;
    {
        std::ifstream in(files[0], std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file: the 64-digit key, then the entry; the refused one says the same but its GLSL.
    TranslatedShader refused;
    ASSERT_TRUE(deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(good.data()) + 64, good.size() - 64,
                                            refused));
    // The other fields stay as they were read, so the entry still deserializes and the failure
    // comes only when the driver compiles the text.
    refused.glsl = "#version 330\nthis is not GLSL\n";
    // The sum is formed before the output operator applies. The temporary stream closes at the end
    // of the statement, so the file is complete before the next creation looks at it.
    std::ofstream(files[0], std::ios::binary | std::ios::trunc) << good.substr(0, 64) + serializeTranslatedShader(refused);
    // Drops the copy in memory, so that the next creation has to go through the altered file.
    clearShaderMemoryCache();
    const uint64_t before = shaderFrontEndRuns();
    RenderShader* ps = nullptr;
    ASSERT_EQ(d->createPixelShader(pixel, &ps, messages), kRenderOk) << messages;
    made.push_back(ps);
    // Exactly one translation: the entry from disk costs none, and its replacement costs one. The
    // vertex shader is created further down so that its own translation does not enter this count.
    EXPECT_EQ(shaderFrontEndRuns(), before + 1);
    {
        std::ifstream in(files[0], std::ios::binary);
        // Compared byte for byte, which also requires that translating the same text twice gives
        // the same entry.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), good);
    }
    RenderShader* vs = nullptr;
    ASSERT_EQ(d->createVertexShader(kPassVertex, &vs, messages), kRenderOk) << messages;
    made.push_back(vs);
    ASSERT_EQ(d->setVertexShader(vs), kRenderOk);
    ASSERT_EQ(d->setPixelShader(ps), kRenderOk);
    quad(0, 0, 4, 4);
    const std::vector<uint8_t> pixels = read(4, 4);
    EXPECT_EQ(int(pixels[0]), 0);  // green only, whichever order red and blue come in
    EXPECT_EQ(int(pixels[1]), 255);
    EXPECT_EQ(int(pixels[2]), 0);
    // The cache directory is a process-wide setting made once for the suite, so it is put back
    // here, before the folder is deleted.
    setShaderCacheDirectory("");
    clearShaderMemoryCache();
    std::filesystem::remove_all(dir);
}

}  // namespace

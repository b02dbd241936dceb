// The shader table over the recording fake device: SHDR chunks written by the
// data-file builder (damaged ones too) read into the table, compilation at
// load, selecting and applying with the built-in uniforms, and the shader
// built-ins called by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/chunk_table.h"
#include "data/texture_pages.h"
#include "graphics/builtins/shader_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/shaders/shader_table.h"
#include "platform/fake_render.h"
#include "platform/shader_translator.h"
#include "tests/graphics/shader_chunk_load.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/published_rows.h"
#include "tests/vm/core_call.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

using platform::fakeShaderRegisters;
using platform::takeFakeRenderLog;

// Every built-in uniform, a tint and the base sampler on stage 3.
const char* kShaderA = R"(shader sh_a
    vertex
float4x4 pf_Matrices[5];
float4 pf_AmbientColour;
float4 pf_LightDirection[8];
float4 pf_LightColour[8];
float4 pf_LightPosition[8];
bool pf_LightingEnabled;
float4 tint;
struct VOut { float4 pos : POSITION; float4 c : COLOR0; float2 uv : TEXCOORD0; };
VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0) {
    VOut o;
    o.pos = mul(pf_Matrices[4], pos);
    o.c = pf_AmbientColour + pf_LightDirection[7] + pf_LightColour[7] + pf_LightPosition[7] + tint;
    if (pf_LightingEnabled) o.c = o.c * 0.5;
    o.uv = uv;
    return o;
}
    end_vertex
    pixel
sampler2D pf_BaseTexture : register(s3);
float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return c * tex2D(pf_BaseTexture, uv); }
    end_pixel
end
)";

// Few constants, `tint` among the first, so that its handle names another constant in A; no sampler.
const char* kShaderB = R"(shader sh_b
    vertex
float4 first;
float4 second;
float4 tint;
float4 main(float4 pos : POSITION) : POSITION { return pos + first + second + tint; }
    end_vertex
    pixel
float4 main() : COLOR0 { return 1; }
    end_pixel
end
)";

// The vertex text is there but no pixel text, so the load fails this shader before compiling: it
// keeps kShaderMissingTexts and a null program, but still takes an id.
const char* kMissingPixel = R"(shader sh_missing
    vertex
float4 main(float4 pos : POSITION) : POSITION { return pos; }
    end_vertex
end
)";

// The broken parameter list stands on the first line of the vertex text, which is why the tests
// look for "0:1:" in the message. The pixel text is well formed, so the failure belongs to stage 0
// alone.
const char* kSyntaxError = R"(shader sh_broken
    vertex
float4 main( : POSITION { }
    end_vertex
    pixel
float4 main() : COLOR0 { return 1; }
    end_pixel
end
)";

// The chunk order with SHDR last, so a text at the payload's end is at the file's end.
const std::string kShaderLast = "order GEN8 STRG CODE VARI FUNC SCPT GLOB SHDR\n";

// Matches anywhere in a line and keeps the log's order. The search text decides how narrow it is:
// "setVertexShader " with its trailing space leaves out the setVertexShaderConstantF lines, which
// "setVertexShader" alone would also find.
std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// Each test writes shaders as text, loads them through load, calls the built-ins by name through
// ok or error_, and then checks the fake device's log and registers. The shader table, device,
// lights and registry are globals, so SetUp and TearDown must bring them back to a known state
// around each test.
class ShaderTable : public testing::Test {
protected:
    // The fake device starts first. The registry is emptied before the shader rows go in, so it
    // holds that family alone; the test of the published order relies on this for its count.
    void SetUp() override {
        FakeBatchDevice::start(64, 64);
        platform::setShaderCacheDirectory("");
        freeBuiltinRegistry();
        registerShaderBuiltins();
        installShaderTableHooks();
        lightState3D = LightState3D{};
    }
    // Shaders and textures go while the device is still there; the device is released and its
    // globals overwritten only after that. A global added to the tests needs its reset here too,
    // or its value leaks into the next test.
    void TearDown() override {
        for (Value& a : arrays) a.release();
        freeShaders();
        forgetShaderTableHooks();
        destroyAllTextures();
        textureTable.entries.clear();
        clearPageEntryRegistry();
        freeBuiltinRegistry();
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        lightState3D = LightState3D{};
        platform::useOpenGlRender();
    }

    // Empties the render log after loading, whether or not the load worked, so what a test reads
    // later comes from its own calls and not from compiling. When it returns false, the reason is
    // in error.
    bool load(const std::string& blocks) {
        const bool result = loaded.load(blocks);
        takeFakeRenderLog();
        return result;
    }

    // The plain call, which does not judge errors; error_ builds on it and checks the report
    // itself. Tests that expect no error go through ok.
    double call(const std::string& name, std::vector<Arg> args = {}) { return callRowReal(name, args); }
    double ok(const std::string& name, std::vector<Arg> args = {}) { return callRowRealWithoutError(name, args); }
    // The error a call raises (fatal or not, as asked), and its result.
    std::string error_(bool fatal, const std::string& name, std::vector<Arg> args, double* result = nullptr) {
        ErrorCapture capture(true);
        // The raised error also prints to stderr. Capturing and dropping that text keeps the test
        // output readable, as the report is read from ErrorCapture instead.
        testing::internal::CaptureStderr();
        const double d = call(name, std::move(args));
        testing::internal::GetCapturedStderr();
        if (result) *result = d;
        const std::string report = ErrorCapture::lastReport();
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string.
        EXPECT_NE(report, "") << name << " raised nothing";
        // Has to be read while capture is still alive, as it is a global describing the error just
        // raised. A fatal error sets it; a plain one must leave it clear.
        EXPECT_EQ(gameAborting, fatal) << name << ": " << report;
        return report;
    }
    static Value r(double d) { return Value::makeReal(d); }
    // A loaded texture of that size on the fake device; its id.
    static int32_t pixelTexture(int32_t width, int32_t height) {
        // Four bytes for each pixel, so a 256 by 64 texture takes 65536 bytes. The sizes are
        // widened to size_t before multiplying, which keeps the product out of 32-bit arithmetic.
        const std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0x80);
        const int32_t id = createTextureFromPixels(width, height, pixels.data(), pixels.size());
        EXPECT_TRUE(textureExists(id));
        return id;
    }
    // An array of 1, 2 ... n, released with the fixture (calls take their own reference).
    Value array(int32_t n) {
        Value a;
        // The value starts out Undefined and becomes an array through the cell writes below, so n
        // must be at least 1 to get an array at all.
        a.setRaw(ValueKind::Undefined);
        for (int32_t k = 0; k < n; ++k) {
            Value e = Value::makeReal(double(k + 1));
            writeValueCell(a, e, k);
        }
        // TearDown releases this entry, so a test must not release the value it gets back.
        arrays.push_back(a);
        return a;
    }
    // A shader's constant: the vertex or pixel register it starts at.
    static const float* registerOf(const Shader& shader, int32_t handle) {
        // A handle is an index into the program's constants. The shader must have compiled, since
        // program is null otherwise, and the handle must not be the -1 of a failed lookup, which
        // would turn into a huge index.
        const ShaderConstant& c = shader.program->constants[size_t(handle)];
        // The argument picks the register set: true for pixel, false for vertex. The pointer is to
        // the first of four floats, and the next registers follow on, so [7 * 4 + 3] is the last
        // component of the eighth register.
        return fakeShaderRegisters(c.vertex == 0).f[c.registerIndex];
    }

    LoadedShaderChunk loaded;
    std::vector<Value> arrays;
    // These references name parts of loaded, so they show the latest load without being refreshed.
    // Members are initialised in the order they are declared, so loaded has to stay above them.
    const std::vector<uint8_t>& file = loaded.file;
    const DataError& error = loaded.error;
    const uint32_t& payloadAt = loaded.payloadAt;
    const std::string& printed = loaded.printed;
    FakeBatchDevice textures;
};

TEST_F(ShaderTable, TheFamilyIsPublishedInItsOrder) {
    // Each row gives the name and then the argument count, with -1 for the two uploads that take a
    // varying number of values. The order of the rows is part of what is checked.
    const PublishedRow rows[] = {
        {"shader_select", 1, 0},          {"shader_clear", 1, 0},
        {"shader_find_uniform", 2, 0},    {"shader_find_sampler_stage", 2, 0},
        {"shader_upload_ints", -1, 0},    {"shader_upload_int_array", 2, 0},
        {"shader_upload_floats", -1, 0},  {"shader_upload_float_array", 2, 0},
        {"shader_upload_world_matrix", 1, 0}, {"shader_upload_matrix_array", 2, 0},
        {"shader_compiled_ok", 1, 0},     {"shader_hardware_supported", 0, 0},
        {"shader_bind_texture_stage", 2, 0}, {"shader_texel_width", 1, 0},
        {"shader_texel_height", 1, 0},
    };
    expectPublishedRows(rows);
    // Equals the number of rows above, so a built-in added to the family without a row here fails
    // the test.
    EXPECT_EQ(builtinRegistry.count, 15);
}

TEST_F(ShaderTable, SkippedEntriesTakeNoIdAndNamesAreFound) {
    // Three entries are written, the middle one with offset zero. It is passed over, so sh_b gets
    // id 1 although it is the third entry.
    ASSERT_TRUE(load(std::string(kShaderA) + "shader_offset 0\n" + kShaderB)) << error.message;
    ASSERT_EQ(shaderCount(), 2);
    EXPECT_STREQ(getShader(0)->name, "sh_a");
    EXPECT_STREQ(getShader(1)->name, "sh_b");
    // The stored index follows the id and not the entry's position in the chunk, which would be 2.
    EXPECT_EQ(getShader(1)->index, 1);
    EXPECT_TRUE(shaderExists(1));
    EXPECT_FALSE(shaderExists(2));
    EXPECT_FALSE(shaderExists(-1));
    EXPECT_EQ(findShaderByName("sh_b"), 1);
    EXPECT_EQ(findShaderByName("sh_c"), -1);
    // The texts are read in place, inside the loaded file.
    const std::string_view vertex = getShader(0)->programTexts[4];
    // The text is a view into the file's bytes and not a copy, so the file must stay in memory for
    // as long as the table is used.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(vertex.data()), file.data());
    EXPECT_LT(reinterpret_cast<const uint8_t*>(vertex.data()), file.data() + file.size());
    EXPECT_NE(vertex.find("pf_Matrices"), std::string_view::npos);
    EXPECT_TRUE(getShader(0)->errorText.empty()) << getShader(0)->errorText;
    // Taken from register(s3) on pf_BaseTexture in the pixel text.
    EXPECT_EQ(getShader(0)->baseSamplerStage, 3);
    // A second load releases the first.
    ASSERT_TRUE(load(kShaderB));
    EXPECT_EQ(shaderCount(), 1);
    EXPECT_EQ(findShaderByName("sh_a"), -1);
}

TEST_F(ShaderTable, TrailersAreReadByTheirVersion) {
    // Four shaders, one for each form of the trailer: none, then versions 0, 1 and 2. A numbered
    // block line gives an offset and a size, while blocks A and B give an offset only.
    ASSERT_TRUE(load("shader plain kind 1\n    attribute in_Position\n    attribute -\nend\n"
                     "shader v0 kind 2 extended 0\n    attribute a\nend\n"
                     "shader v1 extended 1\n    block 1 4 16\n    block 2 8 7\n    block 3 12 0\n    block 4 16 3\n"
                     "    block A 20\nend\n"
                     "shader v2 extended 2\n    block 1 4 1\n    block 4 8 2\n    block A 12\n    block B 16\nend\n"))
        << error.message;
    ASSERT_EQ(shaderCount(), 4);
    // Block offsets count from the start of the chunk's payload and not from the start of the
    // file: "block 1 4 16" becomes payload + 4 with size 16.
    const uint8_t* payload = file.data() + payloadAt;
    const Shader& plain = *getShader(0);
    EXPECT_EQ(plain.kind, 1);
    ASSERT_EQ(plain.attributeCount, 2);
    EXPECT_STREQ(plain.attributeNames[0], "in_Position");
    // An attribute written as "-" has no name but keeps its place, so the count above is 2 and a
    // reader of the names must expect null.
    EXPECT_EQ(plain.attributeNames[1], nullptr);
    const Shader& v0 = *getShader(1);
    EXPECT_EQ(v0.kind, 2);  // without the extended bit
    // A version 0 trailer ends up the same as no trailer: null blocks and zero sizes.
    for (const Shader* s : {&plain, &v0}) {
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(s->programBlocks[b], nullptr);
            EXPECT_EQ(s->blockSizes[b], 0);
        }
        EXPECT_EQ(s->extraBlocks[0], nullptr);
        EXPECT_EQ(s->extraBlocks[1], nullptr);
    }
    const Shader& v1 = *getShader(2);
    // The third block has size 0 and still gets a pointer, so a non-null block does not mean there
    // are bytes to read.
    const uint8_t* v1Blocks[4] = {payload + 4, payload + 8, payload + 12, payload + 16};
    const int32_t v1Sizes[4] = {16, 7, 0, 3};
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(v1.programBlocks[b], v1Blocks[b]) << b;
        EXPECT_EQ(v1.blockSizes[b], v1Sizes[b]) << b;
    }
    // The text gives v1 a "block A 20" all the same, so the null shows that the version decides
    // and not the bytes that happen to follow.
    EXPECT_EQ(v1.extraBlocks[0], nullptr);  // version 1 has no further blocks
    const Shader& v2 = *getShader(3);
    EXPECT_EQ(v2.programBlocks[0], payload + 4);
    // Blocks 2 and 3 are left out of the v2 text; an omitted block is null and does not shift the
    // later ones down.
    EXPECT_EQ(v2.programBlocks[1], nullptr);
    EXPECT_EQ(v2.programBlocks[3], payload + 8);
    EXPECT_EQ(v2.blockSizes[3], 2);
    EXPECT_EQ(v2.extraBlocks[0], payload + 12);
    EXPECT_EQ(v2.extraBlocks[1], payload + 16);
}

TEST_F(ShaderTable, MalformedEntriesFailTheLoadNamingEntryAndField) {
    struct Case {
        const char* what;
        std::string text;
        const char* inMessage;
    };
    // Each case follows sh_a, which is entry 0, so the bad entry is 1. In the first case a zero
    // offset comes between them and the number is 2: messages count skipped entries, unlike ids. A
    // field line overwrites a value in the record, such as 0x40000000, reported as 1073741824. The
    // cases with kShaderLast need the chunk at the end of the file, so that reading on runs out of
    // bytes.
    const Case cases[] = {
        {"attribute count of 2^30", "shader_offset 0\nshader bad\n    field 40 0x40000000\nend\n",
         "shader entry 2 attribute count 1073741824"},
        {"text offset past the end", "shader bad\n    field 24 0x7FFFFFF0\nend\n", "shader entry 1 pair 3 vertex text"},
        {"text without its zero", "shader bad\n    open_text 3 pixel abc\nend\n" + kShaderLast,
         "shader entry 1 pair 3 pixel text"},
        {"entry offset past the end", "shader_offset 0x7FFFFFF0\n", "shader entry 1 record"},
        {"trailer past the end", "shader bad extended 0\n    field 44 2\nend\n" + kShaderLast,
         "shader entry 1 trailer blocks"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since the checks below are the same lines for all
        // of them.
        SCOPED_TRACE(c.what);
        // An earlier good load is released by the bad one.
        ASSERT_TRUE(load(kShaderB));
        EXPECT_FALSE(load(std::string(kShaderA) + c.text)) << "loaded";
        EXPECT_TRUE(error.failed);
        // The message must name the chunk as well as the entry and field, so that a damaged file
        // can be traced from the text alone.
        EXPECT_NE(error.message.find("SHDR"), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(c.inMessage), std::string::npos) << error.message;
        // The good shader before it was made; nothing of the bad entry.
        EXPECT_EQ(shaderCount(), 1);
        EXPECT_EQ(findShaderByName("bad"), -1);
    }
}

TEST_F(ShaderTable, CompileFailuresAreKeptAndTheLoadGoesOn) {
    // The good shader stands third, after two failures, which shows that a failure neither stops
    // the load nor shifts the ids after it.
    ASSERT_TRUE(load(std::string(kMissingPixel) + kSyntaxError + kShaderB + "shader sh_empty\n    vertex\n"
                     "    end_vertex\n    pixel\n    end_pixel\nend\n"))
        << error.message;
    ASSERT_EQ(shaderCount(), 4);
    const Shader& missing = *getShader(0);
    EXPECT_EQ(missing.errorText, kShaderMissingTexts);
    EXPECT_EQ(missing.program, nullptr);
    const Shader& broken = *getShader(1);
    EXPECT_NE(broken.errorText.find("0:1:"), std::string::npos) << broken.errorText;
    EXPECT_EQ(broken.failedStage, 0);
    EXPECT_TRUE(getShader(2)->errorText.empty()) << getShader(2)->errorText;
    EXPECT_NE(getShader(2)->program, nullptr);
    // Both blocks are present here but their texts are empty, and that counts the same as a
    // missing text.
    EXPECT_EQ(getShader(3)->errorText, kShaderMissingTexts);
    // One line for each failure, naming its shader.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
    for (const char* name : {"sh_missing", "sh_broken", "sh_empty"}) EXPECT_NE(printed.find(name), std::string::npos);
    EXPECT_EQ(ok("shader_compiled_ok", {r(0)}), 0);
    EXPECT_EQ(ok("shader_compiled_ok", {r(2)}), 1);
    // Starts at -1 so that the 0 checked below has to come from the call. Id 4 is one past the
    // last of the four shaders; it raises a plain error and still gives an answer.
    double result = -1;
    error_(false, "shader_compiled_ok", {r(4)}, &result);
    EXPECT_EQ(result, 0);
}

TEST_F(ShaderTable, SelectingBindsAndUploadsTheBuiltinUniformsAtOnce) {
    ASSERT_TRUE(load(std::string(kShaderA) + kShaderB)) << error.message;
    const Shader& a = *getShader(0);
    // Lights 0 and 7 on, light 7 with a colour; light 1 off.
    LightState3D& lights = lightState3D;
    lights.ambientColour = 0x00336699;  // red 0x99, green 0x66, blue 0x33
    lights.lighting = true;
    // Light 7 gets direction 0.25, 0.5, 0.75, 1 and position 10, 11, 12, 13, so each component
    // differs and a swapped one would show. Index 7 is also the last light, so the whole array
    // must have been uploaded.
    for (int c = 0; c < 4; ++c) {
        lights.direction[7][c] = 0.25f * float(c + 1);
        lights.position[7][c] = float(10 + c);
        lights.colour[7][c] = 0.5f;
        lights.colour[1][c] = 1.0f;
    }
    lights.enabled[7] = 1;
    // Light 1 has a full colour but is switched off, so the zero expected in its register further
    // down can only come from the enabled flag.
    lights.enabled[1] = 0;
    Matrix4 world = identityMatrix4();
    world.m[12] = 5;
    setTransform(int32_t(TransformKind::World), world);
    // Drops what setting the transform wrote, leaving only the lines that the selection makes.
    takeFakeRenderLog();

    ok("shader_select", {r(0)});
    EXPECT_EQ(activeShader, &a);
    auto log = takeFakeRenderLog();
    EXPECT_EQ(linesWith(log, "setVertexShader shader").size(), 1u);
    EXPECT_EQ(vertexBatch.textureStage, 3);
    // The five matrices: view, projection, world, world x view, world x view x projection.
    const float* matrices = registerOf(a, a.builtinUniforms[ShaderUniformMatrices]);
    EXPECT_EQ(matrices[2 * 16 + 12], 5.0f);  // the world's x translation
    // Compared with the device's own product and not a fixed number, so the check holds whatever
    // view and projection the device starts with.
    EXPECT_EQ(matrices[4 * 16 + 12], renderDevice.transforms[4].m[12]);
    const float* ambient = registerOf(a, a.builtinUniforms[ShaderUniformAmbientColour]);
    // The lowest byte is red: 0x99 is 153, and 153 / 255 is 0.6. The top byte of the colour is
    // zero, which gives the alpha of 0 below.
    EXPECT_FLOAT_EQ(ambient[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[3], 0.0f);
    const float* colours = registerOf(a, a.builtinUniforms[ShaderUniformLightColour]);
    EXPECT_EQ(colours[1 * 4], 0.0f);    // light 1 is off
    EXPECT_EQ(colours[7 * 4], 0.5f);
    // Direction component 3 was set to 0.25 * 4, which is 1; position component 1 was set to 10 +
    // 1.
    EXPECT_EQ(registerOf(a, a.builtinUniforms[ShaderUniformLightDirection])[7 * 4 + 3], 1.0f);
    EXPECT_EQ(registerOf(a, a.builtinUniforms[ShaderUniformLightPosition])[7 * 4 + 1], 11.0f);
    const ShaderConstant& enabled = a.program->constants[size_t(a.builtinUniforms[ShaderUniformLightingEnabled])];
    // Boolean constants have registers of their own, so this reads b and not the float registers
    // that registerOf returns. False picks the vertex set.
    EXPECT_EQ(fakeShaderRegisters(false).b[enabled.registerIndex], 1);

    // A transform change while it is active reaches the matrices at once.
    world.m[12] = 9;
    setTransform(int32_t(TransformKind::World), world);
    EXPECT_EQ(registerOf(a, a.builtinUniforms[ShaderUniformMatrices])[2 * 16 + 12], 9.0f);

    // Selecting it again does nothing.
    takeFakeRenderLog();
    ok("shader_select", {r(0)});
    EXPECT_TRUE(takeFakeRenderLog().empty());

    // The other shader has no sampler: the batch texture goes to no stage; -1 selects none.
    ok("shader_select", {r(1)});
    // The two values differ: -1 is a shader with no base sampler, while 0, checked below, is the
    // state with no shader selected.
    EXPECT_EQ(vertexBatch.textureStage, -1);
    ok("shader_select", {r(-1)});
    EXPECT_EQ(activeShader, nullptr);
    EXPECT_EQ(vertexBatch.textureStage, 0);
    log = takeFakeRenderLog();
    // The log covers both selections since it was last emptied, so the single "none" line belongs
    // to selecting -1.
    EXPECT_EQ(linesWith(log, "setVertexShader none").size(), 1u);
}

TEST_F(ShaderTable, BadSelectionsRaiseTheirErrors) {
    ASSERT_TRUE(load(std::string(kShaderA) + kSyntaxError)) << error.message;
    ok("shader_select", {r(0)});
    // An unknown id is a plain error, and the shader selected before stays in place.
    const std::string invalid = error_(false, "shader_select", {r(99)});
    EXPECT_NE(invalid.find(kInvalidShaderId), std::string::npos) << invalid;
    EXPECT_EQ(activeShader, getShader(0));  // nothing changed
    EXPECT_NE(error_(false, "shader_clear", {r(1)}).find("shader_clear takes no arguments"), std::string::npos);
    EXPECT_EQ(activeShader, getShader(0));
    for (const char* name : {"shader_find_uniform", "shader_find_sampler_stage"}) {
        // Starts at 0, which would be a usable handle, so the -1 has to come from the failed call.
        double result = 0;
        error_(false, name, {r(7), "tint"}, &result);
        EXPECT_EQ(result, -1) << name;
    }
    ok("shader_clear");
    EXPECT_EQ(activeShader, nullptr);
    // A shader that did not compile is accepted, and its own error stops the game when applied.
    const std::string report = error_(true, "shader_select", {r(1)});
    // The fatal report has to carry both the shader's name and the kept compiler message, since
    // the load went on without stopping for the failure.
    EXPECT_NE(report.find("sh_broken"), std::string::npos) << report;
    EXPECT_NE(report.find("0:1:"), std::string::npos) << report;
}

TEST_F(ShaderTable, UploadsReachTheActiveShader) {
    ASSERT_TRUE(load(std::string(kShaderA) + kShaderB)) << error.message;
    const Shader& a = *getShader(0);
    const Shader& b = *getShader(1);
    const int32_t tintA = int32_t(ok("shader_find_uniform", {r(0), "tint"}));
    ASSERT_GE(tintA, 0);
    EXPECT_EQ(ok("shader_find_uniform", {r(0), "nothing"}), -1);
    EXPECT_EQ(ok("shader_find_sampler_stage", {r(0), "pf_BaseTexture"}), 3);
    EXPECT_EQ(ok("shader_find_sampler_stage", {r(1), "pf_BaseTexture"}), -1);

    ok("shader_select", {r(0)});
    EXPECT_EQ(ok("shader_upload_floats", {r(tintA), r(1), r(2)}), 0);
    const float* tint = registerOf(a, tintA);
    // Components that were not passed are written as 0 and do not keep old values. The array
    // upload below shows it again: three values over 5, 6, 7, 8 leave 1, 2, 3, 0.
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{1, 2, 0, 0}));
    ok("shader_upload_floats", {r(tintA), r(5), r(6), r(7), r(8), r(9)});  // the fifth value is ignored
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{5, 6, 7, 8}));
    ok("shader_upload_float_array", {r(tintA), array(3)});
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{1, 2, 3, 0}));

    // B's handle while A is active names A's constant of that index.
    const int32_t tintB = int32_t(ok("shader_find_uniform", {r(1), "tint"}));
    ASSERT_GE(tintB, 0);
    // Guards the test itself. If both shaders had tint at the same index, the upload below would
    // land on A's tint and prove nothing about handles being plain indices into the active shader.
    ASSERT_NE(a.program->constants[size_t(tintB)].name, "tint");
    ok("shader_upload_floats", {r(tintB), r(4), r(3), r(2), r(1)});
    const float* other = registerOf(a, tintB);
    EXPECT_EQ(std::vector<float>(other, other + 4), (std::vector<float>{4, 3, 2, 1}));
    ok("shader_select", {r(1)});

    // Matrix arrays: 20 elements upload one matrix; 15 raise the empty-array error.
    const int32_t first = int32_t(ok("shader_find_uniform", {r(1), "first"}));
    takeFakeRenderLog();
    // A matrix takes 16 elements, so 20 / 16 gives one whole matrix and the last 4 elements are
    // not used. With 15 the division gives 0, and that is reported as an empty array.
    ok("shader_upload_matrix_array", {r(first), array(20)});
    auto log = takeFakeRenderLog();
    EXPECT_EQ(linesWith(log, "setVertexShaderConstantF").size(), 1u);
    // One matrix is 16 floats, which is four registers of four.
    EXPECT_NE(linesWith(log, "setVertexShaderConstantF")[0].find(" 4 "), std::string::npos) << log[0];
    EXPECT_EQ(registerOf(b, first)[0], 1.0f);
    EXPECT_NE(error_(false, "shader_upload_matrix_array", {r(first), array(15)}).find("the array is empty"),
              std::string::npos);
    EXPECT_NE(error_(false, "shader_upload_float_array", {r(first), r(3)}).find("the argument is not an array"),
              std::string::npos);
    EXPECT_NE(error_(false, "shader_upload_int_array", {r(first), "text"}).find("the argument is not an array"),
              std::string::npos);
    // The log was last emptied after the good upload, so this shows that none of the three failed
    // calls wrote a constant.
    EXPECT_TRUE(linesWith(takeFakeRenderLog(), "Constant").empty());
}

TEST_F(ShaderTable, TexelSizesAndStageBindingUseCheckedHandles) {
    const int32_t wide = pixelTexture(256, 64);
    const int32_t unloaded = textures.addUnloadedSlot();
    // One texel is 1 / size of the texture: 1 / 256 is 0.00390625 across and 1 / 64 down.
    EXPECT_EQ(ok("shader_texel_width", {r(wide)}), 0.00390625);
    EXPECT_EQ(ok("shader_texel_height", {r(wide)}), 1.0 / 64);
    // A handle with no loaded texture gives 1 and raises no error, whether it is negative, an
    // unloaded slot or unknown.
    for (double handle : {-1.0, double(unloaded), 12345.0}) {
        EXPECT_EQ(ok("shader_texel_width", {r(handle)}), 1) << handle;
        EXPECT_EQ(ok("shader_texel_height", {r(handle)}), 1) << handle;
    }
    TexturePageEntry loadedPage{}, unloadedPage{};
    loadedPage.setTexture(int16_t(wide));
    unloadedPage.setTexture(int16_t(unloaded));
    // The entry is registered by address and lives on the stack, so it must be unregistered before
    // the test ends. Its handle leads through the page to the texture, so it gives the same texel
    // size as the bare id.
    const TextureHandle loadedHandle = registerPageEntry(&loadedPage);
    const TextureHandle unloadedHandle = registerPageEntry(&unloadedPage);
    EXPECT_EQ(ok("shader_texel_width", {r(loadedHandle)}), 0.00390625);
    EXPECT_EQ(ok("shader_texel_width", {r(unloadedHandle)}), 1);

    takeFakeRenderLog();
    ok("shader_bind_texture_stage", {r(8), r(loadedHandle)});
    EXPECT_EQ(linesWith(takeFakeRenderLog(), "setTexture"), (std::vector<std::string>{"setTexture 8 texture"}));
    // Stage 8 was accepted just above; 9 and -1 fall outside the range and are ignored without an
    // error.
    ok("shader_bind_texture_stage", {r(9), r(wide)});
    ok("shader_bind_texture_stage", {r(-1), r(wide)});
    // A page handle and a bare id behave differently when the texture is not loaded: the page
    // handle leaves the stage as it was, while the bare id clears it.
    ok("shader_bind_texture_stage", {r(2), r(unloadedHandle)});  // changes nothing
    EXPECT_TRUE(linesWith(takeFakeRenderLog(), "setTexture").empty());
    ok("shader_bind_texture_stage", {r(2), r(unloaded)});  // an unloaded id binds none
    ok("shader_bind_texture_stage", {r(2), r(-1)});
    EXPECT_EQ(linesWith(takeFakeRenderLog(), "setTexture"),
              (std::vector<std::string>{"setTexture 2 none", "setTexture 2 none"}));
    unregisterPageEntry(&loadedPage);
    unregisterPageEntry(&unloadedPage);
    EXPECT_EQ(ok("shader_hardware_supported"), 1);
}

TEST_F(ShaderTable, TheBatchTextureGoesToTheShadersBaseStage) {
    ASSERT_TRUE(load(std::string(kShaderA) + kShaderB)) << error.message;
    const int32_t id = pixelTexture(16, 16);
    const DeviceTexture* texture = getDeviceTexture(id);
    // Draws one triangle, three vertices of 24 bytes, which makes the 72 bytes cleared. The log is
    // emptied between filling the batch and flushing it, so the result holds only the texture
    // lines of the flush.
    auto drawWith = [&](const DeviceTexture* drawn) {
        void* v = allocBatchVertices(PrimitiveKind::TriangleList, drawn, 24, 3);
        EXPECT_NE(v, nullptr);
        if (v) std::memset(v, 0, 72);
        takeFakeRenderLog();
        flushBatch();
        return linesWith(takeFakeRenderLog(), "setTexture");
    };
    EXPECT_EQ(drawWith(texture), (std::vector<std::string>{"setTexture 0 texture"}));
    // Called directly and not by name, as this test is about the draw path and not about argument
    // handling.
    builtinShaderSet(0);
    EXPECT_EQ(drawWith(texture), (std::vector<std::string>{"setTexture 3 texture"}));
    // Without the base sampler the drawn texture goes to stage 0; an untextured
    // draw leaves the stages as the game bound them.
    builtinShaderSet(1);
    EXPECT_EQ(drawWith(texture), (std::vector<std::string>{"setTexture 0 texture"}));
    EXPECT_TRUE(drawWith(nullptr).empty());
    builtinShaderReset();
    EXPECT_EQ(drawWith(texture), (std::vector<std::string>{"setTexture 0 texture"}));
}

TEST_F(ShaderTable, ClearingByDrawingDrawsWithoutTheShaderAndKeepsIt) {
    ASSERT_TRUE(load(kShaderA)) << error.message;
    // Makes the clear go through a drawn quad, the path where a selected game shader could affect
    // the result.
    renderDevice.clearByDrawing = true;
    builtinShaderSet(0);
    takeFakeRenderLog();
    clearRenderTargets(0xFF000000u, 1, 0, 3);
    auto log = takeFakeRenderLog();
    EXPECT_EQ(activeShader, getShader(0));
    // None while the quad draws, the shader again after.
    const auto binds = linesWith(log, "setVertexShader ");
    // ASSERT, since the lines below index both entries.
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0], "setVertexShader none");
    EXPECT_NE(binds[1], "setVertexShader none");
    // Finds the first line that begins with "draw"; a match later in a line does not count.
    const auto draw = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("draw") == 0; });
    ASSERT_NE(draw, log.end());
    // Compares positions in the log: unbind, draw, bind again. The two bind lines differ, so each
    // search finds its own line.
    EXPECT_LT(std::find(log.begin(), log.end(), binds[0]), draw);
    EXPECT_GT(std::find(log.begin(), log.end(), binds[1]), draw);
}

TEST_F(ShaderTable, TheBuilderListsShaderBlocksBack) {
    // Adds what sh_a lacks: a skipped entry, an older text pair, a nameless attribute and trailer
    // blocks, so that the round trip covers them too.
    const std::string blocks = std::string(kShaderA) +
                               "shader_offset 0\n"
                               "shader v2 kind 1 extended 2\n    pair 1 vertex\nold text\n    end_pair\n"
                               "    attribute a\n    attribute -\n    block 1 4 16\n    block A 8\nend\n";
    GameDescription game;
    std::string problem;
    ASSERT_TRUE(parseGameText("general\n    version 15\n    name \"listed\"\nend\n" + blocks, game, problem)) << problem;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::string listed;
    ASSERT_TRUE(listDataFile(files.dataFile, nullptr, listed, problem)) << problem;
    // The listing puts names in quotes and the input does not, so it is checked against expected
    // pieces and never against blocks as a whole.
    ASSERT_NE(listed.find("shader \"sh_a\"\n    vertex\nfloat4x4 pf_Matrices[5];\n"), std::string::npos) << listed;
    // The listing reads back into the same chunk.
    GameDescription again;
    ASSERT_TRUE(parseGameText(listed, again, problem)) << problem << "\n" << listed;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    std::string relisted;
    ASSERT_TRUE(listDataFile(rebuilt.dataFile, nullptr, relisted, problem)) << problem;
    // The second listing must equal the first to the letter, so anything the lister wrote that the
    // parser read differently would show up here.
    EXPECT_EQ(relisted, listed);
    EXPECT_NE(listed.find("shader \"v2\" kind 1 extended 2\n    pair 1 vertex\nold text\n    end_pair\n"
                          "    attribute \"a\"\n    attribute -\n    block 1 4 16\n    block A 8\nend\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("shader_offset 0\n"), std::string::npos);
}

}  // namespace

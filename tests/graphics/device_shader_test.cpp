// Device shaders over the recording fake: compiling (and its failures),
// the flat constant list, name lookup, binding, and what each setter writes
// into the constant registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/shaders/device_shader.h"
#include "platform/fake_render.h"
#include "platform/shader_translator.h"
#include "tests/vm/error_capture.h"
#include "vm/runtime_error.h"

namespace {

using platform::fakeShaderRegisters;
using platform::takeFakeRenderLog;

// main reads every constant declared here, so none can drop out of the table as unused.
// pf_Matrices takes 5 * 4 = 20 registers, and lateBlock is pinned to c250 to leave just six
// registers up to the last one, c255.
const char* kVertex = R"(
float4x4 pf_Matrices[5];
float4x4 M;
float4 list[3];
float4 lateBlock : register(c250);
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0) {
    VOut o;
    o.pos = mul(pos, M) + mul(pos, pf_Matrices[4]) + list[2] + lateBlock;
    o.uv = uv;
    return o;
}
)";

// One constant of each kind the setters handle: float, int, bool array, small matrix and sampler.
// `_tint` and `tint` exist side by side for the lookup test, and the sampler sits at s2 so that
// its stage cannot be mistaken for a default of 0.
const char* kPixel = R"(
float4 _tint;
float4 tint;
float plain;
int count;
bool flags[4];
float2x2 small;
sampler2D pf_BaseTexture : register(s2);
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
    float4 c = tex2D(pf_BaseTexture, uv) * _tint * tint * plain * count + mul(uv, small).xyxy;
    if (flags[2]) c += 1;
    return c;
}
)";

// Matches the text anywhere in a line and keeps the log's order. A search that ends in a number
// needs a trailing space, or "250 6" would also match "250 60".
std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// Each test gets a new device on the recording fake and a shader with both texts filled in but not
// compiled. Tests call activate(), use the setters through the global activeShader, and then look
// at the fake's registers or at its log. Taking the log empties it, so each check sees only the
// calls since the last one.
class DeviceShader : public testing::Test {
protected:
    void SetUp() override {
        // Another test in the same process may have left a device open; it is released before the
        // render API underneath is exchanged.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useFakeRender();
        platform::setShaderCacheDirectory("");
        ASSERT_TRUE(createRenderDevice(nullptr, 64, 64, 0));
        shader_.name = "sh_test";
        shader_.programTexts[4] = kVertex;
        shader_.programTexts[5] = kPixel;
        // Discards the lines that creating the device wrote.
        takeFakeRenderLog();
    }
    // The program is destroyed while the device still exists, and the global pointer is cleared
    // first because shader_ goes away with the fixture. The real render API is chosen again for
    // tests that run later in the process.
    void TearDown() override {
        activeShader = nullptr;
        if (shader_.program) destroyShaderProgram(shader_.program, 1);
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useOpenGlRender();
    }
    // Compiles the shader and makes it the active one.
    void activate(int32_t kind = 0) {
        // Compiles without binding: the setters need only activeShader. The kind is set first and
        // decides whether matrices are transposed on their way to the registers. The creation
        // lines are then dropped from the log.
        shader_.kind = kind;
        ASSERT_TRUE(compileShader(shader_)) << shader_.errorText;
        activeShader = &shader_;
        takeFakeRenderLog();
    }
    int32_t uniform(const char* name) { return findShaderUniform(shader_, name); }
    // Points at the four floats of register r. The registers lie next to each other, so a test may
    // read on into r + 1, as those that take eight floats do.
    const float* vertexRegister(uint32_t r) { return fakeShaderRegisters(false).f[r]; }
    const float* pixelRegister(uint32_t r) { return fakeShaderRegisters(true).f[r]; }
    Shader shader_;
};

TEST_F(DeviceShader, CompilingListsVertexConstantsFirstAndFindsTheFixedNames) {
    activate();
    const std::vector<ShaderConstant>& constants = shader_.program->constants;
    std::vector<std::string> names;
    for (const ShaderConstant& c : constants) names.push_back(c.name + (c.vertex ? "/v" : "/p"));
    EXPECT_EQ(names, (std::vector<std::string>{"pf_Matrices/v", "M/v", "list/v", "lateBlock/v", "_tint/p", "tint/p",
                                               "plain/p", "count/p", "flags/p", "small/p", "pf_BaseTexture/p"}));
    // Handles count within one program's table, while the position in the list runs over both:
    // `_tint` is fifth in the list but has handle 0.
    EXPECT_EQ(constants[1].handle, 1);
    EXPECT_EQ(constants[4].handle, 0);  // the first of the pixel program's table
    // Size of a single element, 4 * 4, whatever the array length; registerCount covers all five
    // elements, 5 * 4 = 20.
    EXPECT_EQ(constants[0].rowsTimesColumns, 16u);
    EXPECT_EQ(constants[0].registerCount, 20u);
    EXPECT_EQ(shader_.baseSamplerStage, 2);
    EXPECT_EQ(shader_.builtinUniforms[ShaderUniformMatrices], 0);
    // The shader declares just one of the fixed names, and the rest must hold -1, since 0 is a
    // valid position in the list.
    for (int i = 1; i < ShaderBuiltinUniformCount; ++i) EXPECT_EQ(shader_.builtinUniforms[i], -1);
}

TEST_F(DeviceShader, NamesAreFoundPrefixedFirst) {
    activate();
    // "_tint" and "tint" are both declared: the prefixed one wins; "plain" has no prefixed twin.
    EXPECT_EQ(uniform("tint"), 4);
    EXPECT_EQ(uniform("_tint"), 4);  // "__tint" is absent: found by its plain name
    EXPECT_EQ(uniform("plain"), 6);
    EXPECT_EQ(uniform("missing"), -1);
    EXPECT_EQ(findShaderSampler(shader_, "pf_BaseTexture"), 2);
    EXPECT_EQ(findShaderSampler(shader_, "tint"), 0);  // a sampler lookup answers the register
    // Far longer than any declared name: the lookup has to treat it as absent like any other.
    std::string longName(5000, 'x');
    EXPECT_EQ(uniform(longName.c_str()), -1);
    Shader uncompiled;
    EXPECT_EQ(findShaderUniform(uncompiled, "tint"), -1);
    EXPECT_EQ(findShaderSampler(uncompiled, "tint"), -1);
}

TEST_F(DeviceShader, SettersWriteTheRegistersDirect3D9Would) {
    activate();
    // A float scalar setter: the values meant, the rest 0, narrowed to float.
    ASSERT_TRUE(setShaderUniformFloat(uniform("plain"), 2, 1.5, 2.5, 9, 9));
    const uint32_t plainRegister = shader_.program->constants[6].registerIndex;
    EXPECT_EQ(std::vector<float>(pixelRegister(plainRegister), pixelRegister(plainRegister) + 4),
              (std::vector<float>{1.5f, 2.5f, 0, 0}));
    // Integers and booleans truncated toward zero.
    ASSERT_TRUE(setShaderUniformInt(uniform("count"), 4, -2.7, 3.9, 1, 0));
    EXPECT_EQ(std::vector<int32_t>(fakeShaderRegisters(true).i[0], fakeShaderRegisters(true).i[0] + 4),
              (std::vector<int32_t>{-2, 3, 1, 0}));
    // Three values for four flags, so the 7 is ignored and the last register becomes 0. Booleans
    // keep their whole number: 0.5 becomes 0 and -3.2 becomes -3, not 1.
    ASSERT_TRUE(setShaderUniformBool(uniform("flags"), 3, 1, 0.5, -3.2, 7));
    EXPECT_EQ(std::vector<int32_t>(fakeShaderRegisters(true).b, fakeShaderRegisters(true).b + 4),
              (std::vector<int32_t>{1, 0, -3, 0}));
    auto log = takeFakeRenderLog();
    EXPECT_EQ(linesWith(log, "setPixelShaderConstantF").size(), 1u);
    // The numbers are the first register, the count of registers and then the values. The boolean
    // line counts single flags, hence 4.
    EXPECT_EQ(linesWith(log, "setPixelShaderConstantI 0 1 -2 3 1 0").size(), 1u);
    EXPECT_EQ(linesWith(log, "setPixelShaderConstantB 0 4").size(), 1u);
}

TEST_F(DeviceShader, FiveFloatsIntoAFloat4ArrayRepackIntoTwoRegisters) {
    activate();
    const float five[5] = {1, 2, 3, 4, 5};
    // Five floats round up to two registers, and the last three places are filled with 0 rather
    // than with whatever follows the caller's array.
    ASSERT_TRUE(setShaderUniformFloatArray(uniform("list"), 5, five));
    const uint32_t r = shader_.program->constants[2].registerIndex;
    EXPECT_EQ(std::vector<float>(vertexRegister(r), vertexRegister(r) + 8),
              (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
    auto log = takeFakeRenderLog();
    ASSERT_EQ(linesWith(log, "setVertexShaderConstantF").size(), 1u);
    // rfind with position 0 tests whether the line starts with this text.
    EXPECT_EQ(linesWith(log, "setVertexShaderConstantF")[0].rfind("setVertexShaderConstantF " + std::to_string(r) + " 2 ", 0),
              0u);
    // Eight values go straight in; twenty are cut to the constant's three registers.
    float twenty[20];
    // Starts at 10 so that no value is 0. Without the cut to three registers, the one after the
    // constant would receive twenty[12] = 22 instead of keeping its 0.
    for (int i = 0; i < 20; ++i) twenty[i] = float(i + 10);
    ASSERT_TRUE(setShaderUniformFloatArray(uniform("list"), 20, twenty));
    log = takeFakeRenderLog();
    EXPECT_EQ(linesWith(log, "setVertexShaderConstantF " + std::to_string(r) + " 3 ").size(), 1u);
    EXPECT_EQ(vertexRegister(r + 3)[0], 0.0f);  // the register after the constant is untouched
}

TEST_F(DeviceShader, MatricesOfKindOneArriveTransposed) {
    float m[16];
    // Each entry equals its own index, so a misplaced one names where it came from: in the second
    // register the first value is 4 as given and 1 when transposed.
    for (int i = 0; i < 16; ++i) m[i] = float(i);
    struct Case {
        int32_t kind;
        bool transposed;
    };
    for (Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.kind);
        // The second pass compiles into the same shader, so the program of the first is destroyed
        // before its pointer is overwritten.
        if (shader_.program) destroyShaderProgram(shader_.program, 1), shader_.program = nullptr;
        activate(c.kind);
        const uint32_t r = shader_.program->constants[1].registerIndex;
        ASSERT_TRUE(setShaderUniformMatrix(uniform("M"), m));
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(vertexRegister(r + uint32_t(row))[col], c.transposed ? m[col * 4 + row] : m[row * 4 + col]);
        // The array setter transposes the same way, and a square float2x2 array too.
        const float pair[4] = {1, 2, 3, 4};
        ASSERT_TRUE(setShaderUniformFloatArray(uniform("small"), 4, pair));
        const uint32_t s = shader_.program->constants[9].registerIndex;
        // Each row of the 2 x 2 matrix fills a register of its own, padded with zeros: 1, 2 then
        // 3, 4 as given, or 1, 3 then 2, 4 when transposed.
        EXPECT_EQ(std::vector<float>(pixelRegister(s), pixelRegister(s) + 8),
                  c.transposed ? (std::vector<float>{1, 3, 0, 0, 2, 4, 0, 0})
                               : (std::vector<float>{1, 2, 0, 0, 3, 4, 0, 0}));
    }
}

TEST_F(DeviceShader, MatrixArraysNearTheEndKeepOnlyTheRegistersThatExist) {
    activate();
    std::vector<float> five(5 * 16);
    // Counts from 1, so the last value of register n (from 1) is 4 * n, and the sixth must end in
    // 24.
    for (size_t i = 0; i < five.size(); ++i) five[i] = float(i + 1);
    const int32_t late = uniform("lateBlock");
    ASSERT_EQ(shader_.program->constants[size_t(late)].registerIndex, 250u);
    // Five matrices need 20 registers, but from c250 only six exist, so 24 floats go in. The limit
    // here is the end of the register file and not the size of the constant, which is a single
    // float4.
    ASSERT_TRUE(setShaderUniformMatrixArray(late, 5, five.data()));
    auto log = takeFakeRenderLog();
    EXPECT_EQ(linesWith(log, "setVertexShaderConstantF 250 6 ").size(), 1u);
    EXPECT_TRUE(linesWith(log, "refused").empty());
    EXPECT_EQ(vertexRegister(255)[3], 24.0f);  // the sixth register's last value
    // The built-in matrices go in whole: five matrices, twenty registers.
    ASSERT_TRUE(setShaderUniformMatrixArray(uniform("pf_Matrices"), 5, five.data()));
    EXPECT_EQ(linesWith(takeFakeRenderLog(), "setVertexShaderConstantF 0 20 ").size(), 1u);
}

TEST_F(DeviceShader, BadIndicesAndNoProgramWriteNothing) {
    const float values[16] = {};
    // No active shader.
    EXPECT_FALSE(setShaderUniformFloat(0, 1, 1, 0, 0, 0));
    activate();
    const int32_t count = int32_t(shader_.program->constants.size());
    // -1 is what a failed lookup returns, so callers can pass it straight on. `count` is the first
    // position past the end of the list.
    for (int32_t index : {-1, count, count + 7}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(setShaderUniformFloat(index, 1, 1, 0, 0, 0));
        EXPECT_FALSE(setShaderUniformInt(index, 1, 1, 0, 0, 0));
        EXPECT_FALSE(setShaderUniformBool(index, 1, 1, 0, 0, 0));
        EXPECT_FALSE(setShaderUniformFloatArray(index, 4, values));
        EXPECT_FALSE(setShaderUniformMatrix(index, values));
        EXPECT_FALSE(setShaderUniformMatrixArray(index, 1, values));
    }
    // An active shader without a program.
    Shader empty;
    // Index 0 would be valid with a program, so the refusal must come from the missing program
    // alone.
    activeShader = &empty;
    EXPECT_FALSE(setShaderUniformFloat(0, 1, 1, 0, 0, 0));
    EXPECT_TRUE(linesWith(takeFakeRenderLog(), "Constant").empty());
}

TEST_F(DeviceShader, BindingSetsBothStagesAndNullClearsThem) {
    activate();
    bindShaderProgram(&shader_);
    bindShaderProgram(nullptr);
    auto log = takeFakeRenderLog();
    // The fake numbers shaders in order of creation, so this also shows that the vertex shader is
    // made and set first.
    EXPECT_EQ(log, (std::vector<std::string>{"setVertexShader shader1", "setPixelShader shader2",
                                             "setVertexShader none", "setPixelShader none"}));
    destroyShaderProgram(shader_.program, 1);
    // Cleared so that TearDown does not destroy the same program again.
    shader_.program = nullptr;
    EXPECT_EQ(takeFakeRenderLog(), (std::vector<std::string>{"shader1.release", "shader2.release"}));
}

TEST_F(DeviceShader, CompileFailuresKeepTheMessageAndTheStage) {
    // `stage` is 0 for the vertex text and 1 for the pixel text. `inError` is only a part of the
    // message, enough to show that the compiler's own wording got through.
    struct Case {
        const char* what;
        const char* vertex;
        const char* pixel;
        uint8_t stage;
        const char* inError;
    };
    // The second case has no error at all: a mere warning must fail the compile too. In the third,
    // the semantic is written FOG but reported with its index, as FOG0.
    const Case cases[] = {
        {"vertex syntax error", "float4 main( : POSITION { }", kPixel, 0, "0:1:"},
        {"pixel warning only", kVertex, "int n : register(i2);\nfloat4 main() : COLOR0 { return n; }", 1, "WARNING"},
        {"unknown input semantic", "float4 main(float4 p : POSITION, float4 f : FOG) : POSITION { return p + f; }",
         kPixel, 0, "FOG0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shader shader;
        shader.name = "sh_bad";
        shader.programTexts[4] = c.vertex;
        shader.programTexts[5] = c.pixel;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(compileShader(shader));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shader.program, nullptr);
        EXPECT_EQ(shader.failedStage, c.stage);
        EXPECT_NE(shader.errorText.find(c.inError), std::string::npos) << shader.errorText;
        // One line break in total, so the failure is announced on a single line that names the
        // shader.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find("sh_bad"), std::string::npos);
        // A vertex object made before the pixel one failed is released.
        auto log = takeFakeRenderLog();
        // The failing attempt is logged as a creation as well. A bad vertex text gives one
        // creation and no release; a bad pixel text gives two creations and one release, that of
        // the vertex shader.
        EXPECT_EQ(linesWith(log, "create").size(), linesWith(log, ".release").size() + 1);
    }
}

TEST_F(DeviceShader, AnEmptyTextIsNotCompiledAtAll) {
    // 4 is the vertex text and 5 the pixel text. The other one is valid each time, yet it must not
    // reach the device either.
    for (int empty : {4, 5}) {
        Shader shader;
        shader.programTexts[4] = kVertex;
        shader.programTexts[5] = kPixel;
        shader.programTexts[empty] = "";
        testing::internal::CaptureStdout();
        EXPECT_FALSE(compileShader(shader));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // compileShader() returns false here without a message, which tells this case apart from a
        // real compile error.
        EXPECT_TRUE(shader.errorText.empty());
        EXPECT_TRUE(takeFakeRenderLog().empty());
    }
}

TEST_F(DeviceShader, BindingAFailedShaderRaisesItsErrorAndLeavesTheDevice) {
    // Built by hand in the state that a failed compile leaves: no program, a message and the stage
    // it came from.
    Shader failed;
    failed.name = "sh_broken";
    failed.errorText = "0:3: 'x' : undeclared identifier";
    failed.failedStage = 1;
    ErrorCapture capture(true);
    // Captured and thrown away, to keep the expected report out of the test output.
    testing::internal::CaptureStderr();
    bindShaderProgram(&failed);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(ErrorCapture::lastReport().find("ERROR in shader sh_broken:\n0:3: 'x' : undeclared identifier\n"),
              std::string::npos)
        << ErrorCapture::lastReport();
    EXPECT_TRUE(gameAborting);  // fatal
    // No call reaches the device, not even one that clears the stages, so whatever was bound
    // before stays bound.
    EXPECT_TRUE(takeFakeRenderLog().empty());
}

}  // namespace

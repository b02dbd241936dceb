// Shaders of a data file on the real device: a shader that transforms by the
// built-in matrices puts a quad where numpy puts it (and follows a transform
// change made while it is active), the light uniforms reach the pixels as the
// 3D built-ins set them, and a clear by drawing leaves the shader active
// (shader_table_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/builtins/graphics3d_builtins.h"
#include "graphics/builtins/shader_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/shaders/shader_table.h"
#include "graphics/textures/texture_table.h"
#include "platform/shader_translator.h"
#include "tests/graphics/shader_chunk_load.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tests/vm/error_capture.h"

namespace {

constexpr int kSize = 32;

// Position through the built-in matrices (registers hold them row by row, which
// the default column-major packing reads transposed); white.
const char* kTransformed = R"(shader sh_transform
    vertex
float4x4 pf_Matrices[5];
float4 main(float4 pos : POSITION) : POSITION { return mul(pf_Matrices[4], pos); }
    end_vertex
    pixel
float4 main() : COLOR0 { return float4(1, 1, 1, 1); }
    end_pixel
end
)";

// The quad as given (clip space); the colour of a built-in light uniform.
std::string lightShader(const std::string& name, const std::string& colour) {
    return "shader " + name +
           "\n    vertex\n"
           "float4 pf_AmbientColour;\nfloat4 pf_LightColour[8];\nfloat4 pf_LightDirection[8];\n"
           "struct VOut { float4 pos : POSITION; float4 c : COLOR0; };\n"
           "VOut main(float4 pos : POSITION) { VOut o; o.pos = pos; o.c = " +
           colour +
           "; return o; }\n"
           "    end_vertex\n    pixel\n"
           "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n"
           "    end_pixel\nend\n";
}

std::vector<std::string> referenceLines(const std::string& args) {
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/shader_table_reference.py " + args,
                         out),
              0)
        << out;
    std::istringstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string matrixText(const Matrix4& m) {
    std::ostringstream text;
    text.precision(9);
    for (float v : m.m) text << v << " ";
    return text.str();
}

class ShaderTableOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::setShaderCacheDirectory("");
        openTestDevice(window, "shader table", kSize, kSize);
        installShaderTableHooks();
    }
    static void TearDownTestSuite() {
        forgetShaderTableHooks();
        closeTestDevice(window);
    }
    void SetUp() override {
        freeBuiltinRegistry();
        registerShaderBuiltins();
        registerGraphics3DBuiltins();
        lightState3D = LightState3D{};
        // Earlier suites may leave culling, depth or blending on.
        renderStateCache.setRenderState(kRenderStateCulling, 0);
        renderStateCache.setRenderState(kRenderStateDepthTest, 0);
        renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
        renderStateCache.setRenderState(kRenderStateColourWriteMask, 15);
        renderStateCache.apply();
        beginRenderFrame();
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        setTransform(int32_t(TransformKind::View), identityMatrix4());
        setTransform(int32_t(TransformKind::Projection), screenProjection(kSize, kSize));
        clearRenderTargets(0xFF000000u, 1, 0, 7);
    }
    void TearDown() override {
        builtinShaderReset();
        freeShaders();
        flushBatch();
        endRenderFrame();
        presentRenderFrame();
        renderDevice.clearByDrawing = false;
        freeBuiltinRegistry();
        lightState3D = LightState3D{};
    }

    static void call(const std::string& name, std::vector<Arg> args) {
        ErrorCapture capture(true);
        ArgumentRow row;
        for (Arg& a : args) row.add(a.v);
        Value result;
        ASSERT_TRUE(callRowPresetToZero(name, row, result));
        result.release();
        EXPECT_EQ(ErrorCapture::lastReport(), "") << name;
    }
    static Value r(double d) { return Value::makeReal(d); }

    // An axis-aligned quad at depth 0 as a triangle strip through the batch.
    static void quad(float x0, float y0, float x1, float y1) {
        auto* v = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleStrip, nullptr, 16, 4));
        ASSERT_NE(v, nullptr);
        v[0] = ColourVertex{x0, y0, 0, 0xFFFFFFFFu};
        v[1] = ColourVertex{x1, y0, 0, 0xFFFFFFFFu};
        v[2] = ColourVertex{x0, y1, 0, 0xFFFFFFFFu};
        v[3] = ColourVertex{x1, y1, 0, 0xFFFFFFFFu};
        flushBatch();
    }
    // B, G, R, A bytes of the whole target.
    static std::vector<uint8_t> pixels() {
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kSize, kSize, bytes.data()));
        return bytes;
    }
    // The target as lines of "1" (white) and "0" (black); "?" for anything else.
    static std::vector<std::string> mask() {
        const std::vector<uint8_t> bytes = pixels();
        std::vector<std::string> lines;
        for (int y = 0; y < kSize; ++y) {
            std::string line;
            for (int x = 0; x < kSize; ++x) {
                const uint8_t* p = &bytes[(size_t(y) * kSize + x) * 4];
                line += p[0] > 250 && p[1] > 250 && p[2] > 250 ? '1' : p[0] < 5 && p[1] < 5 && p[2] < 5 ? '0' : '?';
            }
            lines.push_back(line);
        }
        return lines;
    }
    // Where numpy puts the quad under the device's current transforms (as given, before its correction).
    static std::vector<std::string> expectedMask(const Matrix4& view, const Matrix4& projection, float x0, float y0,
                                                 float x1, float y1) {
        std::ostringstream args;
        args << "cover " << kSize << " " << kSize << " " << matrixText(identityMatrix4()) << matrixText(view)
             << matrixText(projection) << x0 << " " << y0 << " " << x1 << " " << y1;
        return referenceLines(args.str());
    }

    static void* window;
    LoadedShaderChunk loaded;
};
void* ShaderTableOpenGl::window = nullptr;

TEST_F(ShaderTableOpenGl, TheBuiltinMatricesPlaceTheQuadWhereNumpyDoes) {
    ASSERT_TRUE(loaded.load(kTransformed)) << loaded.error.message;
    ASSERT_TRUE(getShader(0)->errorText.empty()) << getShader(0)->errorText;
    const Matrix4 projection = screenProjection(kSize, kSize);
    Matrix4 view = identityMatrix4();
    view.m[0] = 1.5f;
    view.m[5] = 0.75f;
    view.m[12] = 3.0f;
    view.m[13] = 2.0f;
    setTransform(int32_t(TransformKind::View), view);
    call("shader_select", {r(0)});
    ASSERT_EQ(activeShader, getShader(0));
    quad(2.25f, 4.25f, 10.25f, 20.25f);
    const std::vector<std::string> first = expectedMask(view, projection, 2.25f, 4.25f, 10.25f, 20.25f);
    EXPECT_EQ(mask(), first);

    // A view change made while the shader is active moves what it draws next.
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    view.m[12] = 11.0f;
    view.m[13] = -1.0f;
    setTransform(int32_t(TransformKind::View), view);
    quad(2.25f, 4.25f, 10.25f, 20.25f);
    const std::vector<std::string> moved = expectedMask(view, projection, 2.25f, 4.25f, 10.25f, 20.25f);
    EXPECT_NE(moved, first);
    EXPECT_EQ(mask(), moved);
}

TEST_F(ShaderTableOpenGl, LightUniformsShowWhatTheLightBuiltinsSet) {
    ASSERT_TRUE(loaded.load(lightShader("sh_ambient", "pf_AmbientColour") +
                            lightShader("sh_colour", "pf_LightColour[0]") +
                            lightShader("sh_direction", "pf_LightDirection[0] * 0.5 + 0.5")))
        << loaded.error.message;
    for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(getShader(i)->errorText.empty()) << getShader(i)->errorText;
    // Engine colours hold red in the low byte.
    const double colour = 200 + 100 * 256 + 50 * 65536;
    call("graphics_3d_light_set_ambient", {r(30 + 60 * 256 + 90 * 65536)});
    call("graphics_3d_light_make_directional", {r(0), r(1), r(2), r(-2), r(colour)});
    call("graphics_3d_light_enable", {r(0), r(1)});
    const std::vector<std::string> expected = referenceLines("light 200 100 50 1 2 -2");
    ASSERT_EQ(expected.size(), 2u);
    auto centre = [&](int32_t shader) {
        call("shader_select", {r(shader)});
        setTransform(int32_t(TransformKind::Projection), identityMatrix4());
        quad(-1, -1, 1, 1);
        const std::vector<uint8_t> bytes = pixels();
        const uint8_t* p = &bytes[(size_t(kSize / 2) * kSize + kSize / 2) * 4];
        return std::vector<int>{p[2], p[1], p[0]};
    };
    auto near = [](const std::vector<int>& got, const std::string& line) {
        std::istringstream in(line);
        for (int k = 0, want; k < 3 && in >> want; ++k)
            EXPECT_LE(std::abs(got[size_t(k)] - want), 1) << "channel " << k << " of " << line;
    };
    near(centre(0), "30 60 90");
    near(centre(1), expected[0]);
    near(centre(2), expected[1]);
    // Light 0 turned off: its colour reaches the shader as black.
    call("graphics_3d_light_enable", {r(0), r(0)});
    call("shader_select", {r(-1)});
    near(centre(1), "0 0 0");
}

TEST_F(ShaderTableOpenGl, ClearingByDrawingClearsAsUsualAndKeepsTheShader) {
    ASSERT_TRUE(loaded.load(kTransformed)) << loaded.error.message;
    renderDevice.clearByDrawing = true;
    call("shader_select", {r(0)});
    clearRenderTargets(0xFF0000FFu, 1, 0, 3);  // red
    const std::vector<uint8_t> cleared = pixels();
    for (size_t k = 0; k < cleared.size(); k += 4)
        ASSERT_TRUE(cleared[k] == 0 && cleared[k + 1] == 0 && cleared[k + 2] == 255) << "pixel " << k / 4;
    EXPECT_EQ(activeShader, getShader(0));
    // The shader still draws: white where the quad is.
    quad(4.25f, 4.25f, 8.25f, 8.25f);
    const std::vector<uint8_t> drawn = pixels();
    const uint8_t* inside = &drawn[(size_t(6) * kSize + 6) * 4];
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 255);
    EXPECT_EQ(inside[2], 255);
}

// Each program compiles alone, but the pixel program reads as a float4 the
// varying the vertex program writes as a float2: the pair fails to link while the data file loads, and
// that is the shader's compile failure, named in the log and on the error stream.
TEST_F(ShaderTableOpenGl, APairThatDoesNotLinkFailsToCompile) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(loaded.load("shader sh_unlinked\n    vertex\n"
                            "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                            "VOut main(float4 pos : POSITION) { VOut o; o.pos = pos; o.uv = pos.xy; return o; }\n"
                            "    end_vertex\n    pixel\nfloat4 main(float4 uv : TEXCOORD0) : COLOR0 { return uv; }\n"
                            "    end_pixel\nend\n"))
        << loaded.error.message;
    const std::string errors = testing::internal::GetCapturedStderr();
    const Shader* shader = getShader(0);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->program, nullptr);
    EXPECT_EQ(shader->failedStage, 1);
    EXPECT_NE(shader->errorText.find("do not link"), std::string::npos) << shader->errorText;
    EXPECT_NE(loaded.printed.find("Shader sh_unlinked: the pixel program did not compile"), std::string::npos)
        << loaded.printed;
    EXPECT_NE(errors.find("Shader sh_unlinked: the pixel program did not compile"), std::string::npos) << errors;
}

// Stage 8, which only shaders reach, samples linear and wrapping: a black and
// a white texel across the target, u from 0.25 to 1.25.
TEST_F(ShaderTableOpenGl, TheNinthStageSamplesLinearAndWrapping) {
    ASSERT_TRUE(loaded.load("shader sh_stage8\n    vertex\n"
                            "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                            "VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0) { VOut o; o.pos = pos; o.uv = uv; "
                            "return o; }\n    end_vertex\n    pixel\nsampler2D extra : register(s8);\n"
                            "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(extra, uv); }\n"
                            "    end_pixel\nend\n"))
        << loaded.error.message;
    ASSERT_TRUE(getShader(0)->errorText.empty()) << getShader(0)->errorText;
    const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    const int32_t texture = createTextureFromPixels(2, 1, texels, sizeof texels);
    ASSERT_TRUE(textureExists(texture));
    call("shader_select", {r(0)});
    call("shader_bind_texture_stage", {r(8), r(texture)});
    auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleStrip, nullptr, 24, 4));
    ASSERT_NE(v, nullptr);
    v[0] = TexturedVertex{-1, 1, 0, 0xFFFFFFFFu, 0.25f, 0};
    v[1] = TexturedVertex{1, 1, 0, 0xFFFFFFFFu, 1.25f, 0};
    v[2] = TexturedVertex{-1, -1, 0, 0xFFFFFFFFu, 0.25f, 1};
    v[3] = TexturedVertex{1, -1, 0, 0xFFFFFFFFu, 1.25f, 1};
    const std::vector<uint8_t> bytes = pixels();
    call("shader_bind_texture_stage", {r(8), r(-1)});
    freeTexture(texture);
    for (int x = 0; x < kSize; ++x) {
        // Linear between the texel centres 0.25 (black) and 0.75 (white), repeating;
        // pixel centres sit on whole device coordinates.
        const double u = 0.25 + double(x) / kSize;
        const double phase = u - 0.25 - std::floor(u - 0.25);
        const double white = phase <= 0.5 ? phase * 2 : 2 - phase * 2;
        const uint8_t got = bytes[(size_t(kSize / 2) * kSize + size_t(x)) * 4];
        EXPECT_NEAR(got, white * 255, 3) << "x " << x;
    }
}

}  // namespace

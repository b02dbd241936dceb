// A shaded textured draw as the frame's first draw, as games draw a shaded
// sprite or a full-screen effect first: a red surface drawn through a pixel
// program sampling the base texture (and, with two samplers, a green surface
// on the second sampler's stage for the right half), then unshaded, then
// shaded again; on the screen and into a surface drawn afterwards. Every
// frame's picture, the last one saved, is checked against numpy.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"

namespace {

using namespace game_text;

const char* kVertex = R"(float4x4 pf_Matrices[5];
struct VIn { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut main(VIn i) {
    VOut o;
    o.pos = mul(pf_Matrices[4], i.pos);
    o.uv = i.uv;
    return o;
}
)";

// The pixel program with its first sampler named BASE.
std::string pixelText(const std::string& base, bool twoSamplers) {
    if (!twoSamplers)
        return "sampler2D " + base + ";\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(" + base +
               ", uv); }\n";
    return "sampler2D " + base + ";\nsampler2D second;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 {\n" +
           "    return uv.x < 0.5 ? tex2D(" + base + ", uv) : tex2D(second, uv);\n}\n";
}

// Window 64 x 32. The red 16 x 16 surface is drawn at x 0 shaded, x 20
// unshaded, x 40 shaded: on the screen's top row, or into a 64 x 16 surface
// that is drawn at (0, 16) after.
std::string firstDrawGame(bool intoSurface, bool twoSamplers, const std::string& base) {
    std::string text = "general\n    version 15\n    name \"first draw\"\n    window 64 32\n    room_order 0\nend\n"
                       "globals red green target made stage\n";
    text += "shader sh\n    vertex\n" + std::string(kVertex) + "    end_vertex\n    pixel\n" +
            pixelText(base, twoSamplers) + "    end_pixel\nend\n";
    const std::string red = pushGlobal("red");
    auto shaded = [&](double x) {
        std::string t = runReals("shader_select", {0});
        if (twoSamplers)
            t += run("shader_bind_texture_stage", {pushGlobal("stage"), call("draw_surface_get_texture",
                                                                             {pushGlobal("green")})});
        return t + run("draw_surface_draw", {red, pushReal(x), pushReal(0)}) + runReals("shader_select", {-1});
    };
    text += "code maker_draw\n    push.v global.made\n    conv.v.b\n    bt ready\n" +
            store("red", "draw_surface_create", {pushReal(16), pushReal(16)}) +
            store("green", "draw_surface_create", {pushReal(16), pushReal(16)}) +
            store("target", "draw_surface_create", {pushReal(64), pushReal(16)}) +
            store("stage", "shader_find_sampler_stage", {pushReal(0), pushText("second")}) +
            "    push.d 1\n    conv.d.v\n    pop.v.v global.made\nready:\n";
    // Clears are not textured draws: the shaded draw below is the frame's first.
    text += run("draw_surface_push_target", {red}) + runReals("draw_clear_with_alpha", {0x0000FF, 1}) +
            run("draw_surface_pop_target", {}) + run("draw_surface_push_target", {pushGlobal("green")}) +
            runReals("draw_clear_with_alpha", {0x00FF00, 1}) + run("draw_surface_pop_target", {});
    if (intoSurface)
        text += run("draw_surface_push_target", {pushGlobal("target")}) + runReals("draw_clear_with_alpha", {0, 1});
    text += shaded(0) + run("draw_surface_draw", {red, pushReal(20), pushReal(0)}) + shaded(40);
    if (intoSurface)
        text += run("draw_surface_pop_target", {}) +
                run("draw_surface_draw", {pushGlobal("target"), pushReal(0), pushReal(16)});
    text += "    exit.i\nend\n";
    text += "code maker_create\n    push.d 0\n    conv.d.v\n    pop.v.v global.made\n    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 64 32\n    colour 0x000000\n    flags 0\n"
            "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

// argv: folder, top row of the copies, two samplers (0 or 1).
const char* kCheckScript =
    "import sys\nimport numpy as np\nfrom PIL import Image\n"
    "d, top, two = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'\n"
    "want = np.zeros((32, 64, 3), int)\n"
    "for x in (0, 20, 40):\n"
    "    want[top:top + 16, x:x + 16] = (255, 0, 0)\n"
    "    if two and x != 20:\n"
    "        want[top:top + 16, x + 8:x + 16] = (0, 255, 0)\n"
    "got = np.asarray(Image.open(d + '/frame.png').convert('RGB'), int)\n"
    "bad = np.abs(got - want).max(2) > 2\n"
    "if got.shape != want.shape or bad.any():\n"
    "    ys, xs = np.nonzero(bad)\n"
    "    print('differs at', int(bad.sum()), 'pixels, first', (int(xs[0]), int(ys[0])), got[ys[0], xs[0]],\n"
    "          want[ys[0], xs[0]])\n";

// The sampler is the runtime's base-texture sampler, or the program's only
// (first) sampler under a name of its own, which takes the batch texture too.
TEST(ShaderFirstDrawPlayed, TheFramesFirstShadedDrawSamplesItsTexture) {
    struct Case {
        bool intoSurface, twoSamplers;
        const char* base;
    };
    const Case cases[] = {
        {false, false, "pf_BaseTexture"}, {false, false, "base"}, {true, false, "base"},
        {true, true, "pf_BaseTexture"},   {false, true, "base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.intoSurface ? "into a surface" : "on the screen") +
                     (c.twoSamplers ? ", two samplers, " : ", one sampler, ") + c.base);
        PlayedGameFolder folder("playform-shader-first-draw");
        const std::string& dir = folder.dir();
        std::string errors, output;
        ASSERT_EQ(folder.play(firstDrawGame(c.intoSurface, c.twoSamplers, c.base), 3, errors,
                              "-lastframe '" + dir + "/frame.png'"),
                  0)
            << errors;
        EXPECT_EQ(errors, "");
        ASSERT_EQ(folder.python(kCheckScript, "check.py", output,
                                std::string(" ") + (c.intoSurface ? "16" : "0") + (c.twoSamplers ? " 1" : " 0")),
                  0)
            << output;
        EXPECT_EQ(output, "");
    }
}

}  // namespace

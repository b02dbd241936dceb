// Shaders as real games write them, built by the data-file builder and played
// headless by playform: the vertex program transforms by the built-in
// matrices, the pixel program samples the base texture and reads a tint and an
// array constant of its own. A sprite drawn through it, and through a second
// shader whose constants are all in its vertex program, is checked in the last
// frame against numpy's colour maths within 2 per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/shader_pair_texts.h"

namespace {

using namespace game_text;

// Only the vertex program has constants (its tint scales the vertex colour).
const char* kPixelPlain = R"(sampler2D pf_BaseTexture;
float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return tex2D(pf_BaseTexture, uv) * colour; }
)";

std::string shaderBlock(const std::string& name, const std::string& vertex, const std::string& pixel) {
    return "shader " + name + "\n    vertex\n" + vertex + "    end_vertex\n    pixel\n" + pixel + "    end_pixel\nend\n";
}

// Writes one element of a global array.
std::string storeElement(const std::string& global, int index, double value) {
    return pushReal(value) + "    pushi.e " + std::to_string(index) + "\n    pop.v.v global." + global + "[]\n";
}

// Window and room 64 x 48; the 8 x 6 sprite drawn 24 x 18 at (4, 12) through
// sh_both and at (36, 12) through sh_vertex.
std::string shaderGame() {
    std::string text = "general\n    version 15\n    name \"shader game\"\n    window 64 48\n    room_order 0\nend\n"
                       "globals spr ut uw uv w\n";
    text += shaderBlock("sh_both", gameVertexText(false), kGamePixelWithConstants);
    text += shaderBlock("sh_vertex", gameVertexText(true), kPixelPlain);
    text += "code maker_create\n" +
            store("spr", "sprite_add",
                  {pushText("spr.png"), pushReal(1), pushReal(0), pushReal(0), pushReal(0), pushReal(0)}) +
            store("ut", "shader_find_uniform", {pushReal(0), pushText("tint")}) +
            store("uw", "shader_find_uniform", {pushReal(0), pushText("weights")}) +
            store("uv", "shader_find_uniform", {pushReal(1), pushText("vtint")});
    const double weights[8] = {0.8, 0, 0, 0, 0.1, 0.2, 0.05, 0};
    for (int i = 0; i < 8; ++i) text += storeElement("w", i, weights[i]);
    text += "    exit.i\nend\n";
    text += "code maker_draw\n" + runReals("shader_select", {0}) +
            run("shader_upload_floats", {pushGlobal("ut"), pushReal(1), pushReal(0.5), pushReal(0.25), pushReal(1)}) +
            run("shader_upload_float_array", {pushGlobal("uw"), pushGlobal("w")}) +
            run("draw_sprite_sized", {pushGlobal("spr"), pushReal(0), pushReal(4), pushReal(12), pushReal(24),
                                      pushReal(18)}) +
            runReals("shader_select", {1}) +
            run("shader_upload_floats", {pushGlobal("uv"), pushReal(0.5), pushReal(1), pushReal(0.75), pushReal(1)}) +
            run("draw_sprite_sized", {pushGlobal("spr"), pushReal(0), pushReal(36), pushReal(12), pushReal(24),
                                      pushReal(18)}) +
            runReals("shader_select", {-1}) + "    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 64 48\n    colour 0x000000\n    flags 0\n"
            "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

// The sprite: 8 x 6 opaque texels that differ from each other.
const char* kSpriteScript =
    "import sys\nfrom PIL import Image\n"
    "im = Image.new('RGBA', (8, 6))\n"
    "for y in range(6):\n"
    "    for x in range(8):\n"
    "        im.putpixel((x, y), (40 + 25 * x, 230 - 35 * y, 60 + 15 * x + 20 * y, 255))\n"
    "im.save(sys.argv[1] + '/spr.png')\n";

// The expected frame: black, and each drawing the sprite scaled by 3 (nearest)
// through its shader's maths in float32, rounded to bytes.
const char* kCheckScript =
    "import sys\nimport numpy as np\nfrom PIL import Image\n"
    "d = sys.argv[1]\n"
    "spr = np.asarray(Image.open(d + '/spr.png').convert('RGBA'), np.float32) / 255\n"
    "big = spr.repeat(3, 0).repeat(3, 1)\n"
    "both = big[..., :3] * np.float32([1, 0.5, 0.25]) * np.float32(0.8) + np.float32([0.1, 0.2, 0.05])\n"
    "vert = big[..., :3] * np.float32([0.5, 1, 0.75])\n"
    "want = np.zeros((48, 64, 3), np.float32)\n"
    "want[12:30, 4:28] = both\n"
    "want[12:30, 36:60] = vert\n"
    "want = np.clip(np.rint(want * 255), 0, 255).astype(int)\n"
    "got = np.asarray(Image.open(d + '/frame.png').convert('RGB'), int)\n"
    "if got.shape != want.shape:\n"
    "    print('size', got.shape, want.shape)\n"
    "    sys.exit(0)\n"
    "bad = np.abs(got - want).max(2) > 2\n"
    "if bad.any():\n"
    "    ys, xs = np.nonzero(bad)\n"
    "    print('differs at', int(bad.sum()), 'pixels, first', (int(xs[0]), int(ys[0])), got[ys[0], xs[0]],\n"
    "          want[ys[0], xs[0]])\n";

TEST(ShaderGamePlayed, ConstantsInOneOrBothProgramsDrawAsNumpyWorksOut) {
    PlayedGameFolder folder("playform-shader-game");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(folder.python(kSpriteScript, "spr.py", output), 0) << output;
    std::string errors;
    ASSERT_EQ(folder.play(shaderGame(), 3, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
    EXPECT_EQ(errors, "");
    ASSERT_EQ(folder.python(kCheckScript, "check.py", output), 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace

// A data file whose shader texts are hostile: each shader fails to compile
// with a line naming it, the game goes on, and selecting one in a create event
// ends the game with its error located at the shader, not at the event.
TEST(ShaderGamePlayed, HostileTextsFailToCompileAndTheErrorNamesTheShader) {
    auto repeat = [](const std::string& part, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i) s += part;
        return s;
    };
    const std::string plain = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n";
    struct Case {
        std::string name;
        std::string pixel;
        std::string vertex;  // empty: a plain one; otherwise the program that fails
    };
    std::vector<Case> cases = {
        {"sh_deep", "float4 main() : COLOR0 { return " + repeat("(", 6000) + "1" + repeat(")", 6000) + "; }\n", ""},
        {"sh_huge", plain + "// " + repeat("padding ", (1u << 20) / 8) + "\n", ""},
        {"sh_bytes", "float4 main() : COLOR0 { return \xff\xfe 1; }\n", ""},
        {"sh_comment", plain + "/* never closed\n", ""},
    };
    // Vertex texts that crash the system's glslang (the fuzzer's finds, after their stage byte).
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(PLAYFORM_SOURCE_DIR) / "fuzz/seeds/shader_text")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(bytes.size(), 1u);
        ASSERT_EQ(bytes[0], 0) << "a vertex text";
        if (bytes.back() != '\n') bytes += '\n';
        std::string name = "sh_" + entry.path().filename().string();
        std::replace(name.begin(), name.end(), '-', '_');
        cases.push_back({name, kPixelPlain, bytes.substr(1)});
    }
    ASSERT_EQ(cases.size(), 7u);
    std::string text = "general\n    version 15\n    name \"hostile shaders\"\n    window 32 32\n    room_order 0\nend\n";
    for (const Case& c : cases)
        text += shaderBlock(c.name, c.vertex.empty() ? gameVertexText(false) : c.vertex, c.pixel);
    text += shaderBlock("sh_fine", gameVertexText(false), kPixelPlain);
    text += "code maker_create\n" + print("shader_compiled_ok", {pushReal(double(cases.size()))}) + runReals("shader_select", {0}) +
            "    exit.i\nend\n";
    text += "object o\n    event 0 0 maker_create\nend\n";
    text += "room r0\n    size 32 32\n    flags 0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";

    PlayedGameFolder folder("playform-hostile-shaders");
    std::string errors;
    const int code = folder.play(text, 3, errors);
    EXPECT_GE(code, 0);
    EXPECT_LT(code, 128) << "the process died: " << errors.substr(0, 2000);
    for (const Case& c : cases)
        EXPECT_NE(errors.find("Shader " + c.name + ": the " + (c.vertex.empty() ? "pixel" : "vertex") +
                              " program did not compile: "),
                  std::string::npos)
            << c.name << "\n" << errors.substr(0, 2000);
    EXPECT_EQ(errors.find("Shader sh_fine"), std::string::npos);
    EXPECT_NE(errors.find("\n1\n"), std::string::npos) << "sh_fine compiled:\n" << errors.substr(0, 2000);
    EXPECT_NE(errors.find("ERROR in shader sh_deep:\nerror: the shader text as written nests brackets deeper than"),
              std::string::npos)
        << errors.substr(0, 2000);
    EXPECT_EQ(errors.find("Create Event"), std::string::npos) << errors.substr(0, 2000);
}

// Long expression chains within the limits, which a GL driver recursing once
// per term would crash on: the issue's macro doubled 14 times (16,384 terms),
// a 4,000-term sum, and the macro doubled 15 times (past the token limit).
// Each compiles or fails naming its shader, and the game goes on to draw with
// the one that compiled: red where its rectangle is, as numpy expects.
TEST(ShaderGamePlayed, LongExpressionChainsCompileOrFailByNameAndTheGameGoesOn) {
    auto doubled = [](int times) {
        std::string text = "#define A0 c.x*2.0+\n";
        for (int i = 1; i <= times; ++i)
            text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
        return text + "float4 main(float4 c : COLOR0) : COLOR0 { return float4(A" + std::to_string(times) +
               " 0.0, 0, 0, 1); }\n";
    };
    std::string sum = "float4 main(float4 c : COLOR0) : COLOR0 { float x = c.x; return float4(";
    for (int i = 0; i < 4000; ++i) sum += "x+";
    sum += "x, 0, 0, 1); }\n";
    std::string text = "general\n    version 15\n    name \"long chains\"\n    window 32 16\n    room_order 0\nend\n";
    text += shaderBlock("sh_doubled14", gameVertexText(false), doubled(14));
    text += shaderBlock("sh_sum", gameVertexText(false), sum);
    text += shaderBlock("sh_doubled15", gameVertexText(false), doubled(15));
    text += "code maker_create\n";
    for (int i = 0; i < 3; ++i) text += print("shader_compiled_ok", {pushReal(i)});
    text += "    exit.i\nend\n";
    text += "code maker_draw\n" + runReals("draw_set_colour", {0xFFFFFF}) + runReals("shader_select", {1}) +
            runReals("draw_rectangle", {0, 0, 7, 7, 0}) +
            runReals("shader_select", {-1}) + "    exit.i\nend\n";
    text += "object o\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 32 16\n    colour 0x000000\n    flags 0\n"
            "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";

    PlayedGameFolder folder("playform-long-chains");
    const std::string& dir = folder.dir();
    std::string errors, output;
    ASSERT_EQ(folder.play(text, 3, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors.substr(0, 2000);
    EXPECT_NE(errors.find("0\n1\n0\n"), std::string::npos) << errors.substr(0, 2000);
    for (const char* name : {"sh_doubled14", "sh_doubled15"})
        EXPECT_NE(errors.find("Shader " + std::string(name) + ": the pixel program did not compile: "),
                  std::string::npos)
            << errors.substr(0, 2000);
    EXPECT_NE(errors.find("results one on another"), std::string::npos) << errors.substr(0, 2000);
    EXPECT_NE(errors.find("as expanded has more than"), std::string::npos) << errors.substr(0, 2000);
    const char* check =
        "import sys\nimport numpy as np\nfrom PIL import Image\n"
        "want = np.zeros((16, 32, 3), int)\n"
        "want[0:8, 0:8] = (255, 0, 0)\n"
        "got = np.asarray(Image.open(sys.argv[1] + '/frame.png').convert('RGB'), int)\n"
        "bad = np.abs(got - want).max(2) > 2\n"
        "if got.shape != want.shape or bad.any():\n"
        "    ys, xs = np.nonzero(bad)\n"
        "    print('differs at', int(bad.sum()), 'pixels, first', (int(xs[0]), int(ys[0])), got[ys[0], xs[0]])\n";
    ASSERT_EQ(folder.python(check, "check.py", output), 0) << output;
    EXPECT_EQ(output, "");
}

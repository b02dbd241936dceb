// Every built-in that gives a texture against every built-in that takes one,
// played in a game of each room mode: the value a sprite, a background, a
// font or a surface gives (and -1, no texture) is taken by every texture
// argument without an error, and draw_texture_exists finds each given texture.
// A text where a texture goes is refused naming the kind in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tools/builtin_call_check.h"
#include "vm/builtin_registry.h"

namespace {

using namespace game_text;

struct Giver {
    const char* name;
    std::string value;  // code leaving the texture on the stack
};

// The givers: each built-in that answers a texture, and -1 for none.
std::vector<Giver> givers() {
    return {
        {"draw_sprite_get_texture", call("draw_sprite_get_texture", {pushReal(0), pushReal(0)})},
        {"draw_background_get_texture", call("draw_background_get_texture", {pushReal(0)})},
        {"draw_font_get_texture", call("draw_font_get_texture", {pushReal(0)})},
        {"draw_surface_get_texture", call("draw_surface_get_texture", {pushGlobal("surface")})},
        {"no texture", pushReal(-1)},
    };
}

struct Taker {
    const char* name;
    // Code taking the texture held in global.texture.
    std::string code;
};

const std::string kTexture = pushGlobal("texture");

std::string reals(std::initializer_list<double> values) {
    std::string text;
    for (double d : values) text += pushReal(d);
    return text;
}

std::vector<std::string> pushes(std::initializer_list<double> values) {
    std::vector<std::string> out;
    for (double d : values) out.push_back(pushReal(d));
    return out;
}

// The three-dimensional shapes: two corners, the texture, the repeats and their own extras.
std::string shape(const std::string& name, std::initializer_list<double> extras) {
    std::vector<std::string> args = pushes({0, 0, 0, 8, 8, 8});
    args.push_back(kTexture);
    args.push_back(pushReal(1));
    args.push_back(pushReal(1));
    for (double d : extras) args.push_back(pushReal(d));
    return run(name, args);
}

// The takers: every built-in argument that takes a texture.
std::vector<Taker> takers() {
    std::vector<Taker> t = {
        {"draw_primitive_open_texture",
         run("draw_primitive_open_texture", {pushReal(4), kTexture}) + runReals("draw_vertex_texture", {0, 0, 0, 0}) +
             runReals("draw_vertex_texture", {8, 0, 1, 0}) + runReals("draw_vertex_texture", {0, 8, 0, 1}) +
             run("draw_primitive_close", {})},
        {"draw_texture_exists", run("draw_texture_exists", {kTexture})},
        {"draw_texture_get_uv_width", run("draw_texture_get_uv_width", {kTexture})},
        {"draw_texture_get_uv_height", run("draw_texture_get_uv_height", {kTexture})},
        {"draw_texture_preload", run("draw_texture_preload", {kTexture})},
        {"draw_texture_set_priority", run("draw_texture_set_priority", {kTexture, pushReal(0)})},
        {"draw_texture_get_uv_rect", run("draw_texture_get_uv_rect", {kTexture})},
        {"graphics_3d_primitive_open_texture",
         run("graphics_3d_primitive_open_texture", {pushReal(4), kTexture}) +
             runReals("graphics_3d_vertex_texture", {0, 0, 0, 0, 0}) +
             runReals("graphics_3d_vertex_texture", {8, 0, 0, 1, 0}) +
             runReals("graphics_3d_vertex_texture", {0, 8, 0, 0, 1}) + run("graphics_3d_primitive_close", {})},
        {"graphics_3d_draw_box", shape("graphics_3d_draw_box", {})},
        {"graphics_3d_draw_cylinder", shape("graphics_3d_draw_cylinder", {1, 8})},
        {"graphics_3d_draw_cone", shape("graphics_3d_draw_cone", {1, 8})},
        {"graphics_3d_draw_ellipsoid", shape("graphics_3d_draw_ellipsoid", {8})},
        {"graphics_3d_draw_wall", shape("graphics_3d_draw_wall", {})},
        {"graphics_3d_draw_floor", shape("graphics_3d_draw_floor", {})},
        {"graphics_3d_model_draw", run("graphics_3d_model_draw", {pushGlobal("model"), reals({0}), reals({0}),
                                                                   reals({0}), kTexture})},
        {"vertex_buffer_draw", run("vertex_buffer_draw", {pushGlobal("buffer"), pushReal(4), kTexture})},
        {"shader_bind_texture_stage", run("shader_bind_texture_stage", {pushReal(0), kTexture})},
        {"shader_texel_width", run("shader_texel_width", {kTexture})},
        {"shader_texel_height", run("shader_texel_height", {kTexture})},
    };
    return t;
}

// One triangle of position, colour and UV in global.buffer; a textured model in global.model.
std::string makeBufferAndModel() {
    std::string text = run("vertex_format_open", {}) + run("vertex_format_append_xy", {}) +
                       run("vertex_format_append_rgba", {}) + run("vertex_format_append_uv", {}) +
                       store("format", "vertex_format_close", {}) + store("buffer", "vertex_buffer_new", {}) +
                       run("vertex_buffer_open_write", {pushGlobal("buffer"), pushGlobal("format")});
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {8.0, 0.0}, {0.0, 8.0}}) {
        text += run("vertex_buffer_put_xy", {pushGlobal("buffer"), pushReal(x), pushReal(y)}) +
                run("vertex_buffer_put_rgb_alpha", {pushGlobal("buffer"), pushReal(0xFFFFFF), pushReal(1)}) +
                run("vertex_buffer_put_uv", {pushGlobal("buffer"), pushReal(x / 8), pushReal(y / 8)});
    }
    text += run("vertex_buffer_close_write", {pushGlobal("buffer")}) + store("model", "graphics_3d_model_create", {}) +
            run("graphics_3d_model_primitive_open", {pushGlobal("model"), pushReal(4)}) +
            run("graphics_3d_model_vertex_texture", {pushGlobal("model"), reals({0}), reals({0}), reals({0}),
                                                     reals({0}), reals({0})}) +
            run("graphics_3d_model_vertex_texture", {pushGlobal("model"), reals({8}), reals({0}), reals({0}),
                                                     reals({1}), reals({0})}) +
            run("graphics_3d_model_vertex_texture", {pushGlobal("model"), reals({0}), reals({8}), reals({0}),
                                                     reals({0}), reals({1})}) +
            run("graphics_3d_model_primitive_close", {pushGlobal("model")});
    return text;
}

bool registered(const char* name) {
    FunctionId id = FunctionIdUnresolved;
    return findFunctionIndex(name, &id);
}

// A game of that mode whose draw event hands every giver's value to every
// taker the mode has, and writes whether the texture exists, once per giver.
std::string tableGame(bool layerMode, const std::vector<Giver>& gs, const std::vector<Taker>& ts) {
    const std::string fixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/graphics/";
    std::string text = "general\n    version 15\n    name \"texture table\"\n    window 32 32\n    room_order 0\n" +
                       std::string(layerMode ? "    mode 2\n" : "") + "end\nglobals texture surface buffer format model\n";
    text += "sprite ship\n    frame " + fixtures + "rgba.png\nend\n";
    text += "background ground\n    image " + fixtures + "rgb_trns.png\nend\n";
    text += "font hud\n    face \"DejaVu Sans\"\n    size 8\n"
            "    truetype /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 8 65 70\nend\n";
    text += "code maker_create\n" + store("surface", "draw_surface_create", {pushReal(16), pushReal(16)}) +
            makeBufferAndModel() + "    exit.i\nend\n";
    text += "code maker_draw\n";
    for (const Giver& g : gs) {
        if (!registered(g.name) && std::string(g.name) != "no texture") continue;
        text += g.value + "    pop.v.v global.texture\n";
        text += print("draw_texture_exists", {kTexture});
        for (const Taker& t : ts)
            if (registered(t.name)) text += t.code;
    }
    text += "    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 32 32\n    colour 0\n";
    if (layerMode) text += "    format 2\n";
    text += "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n";
    if (layerMode) text += "    layer \"Instances\" 1 2 0\n        instances 100001\n    end\n";
    text += "end\n";
    return text;
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(TextureHandlesPlayed, EveryTakerTakesWhatEveryGiverGivesInBothRoomModes) {
    PlayedGameFolder folder("playform-texture-table");
    for (const bool layerMode : {false, true}) {
        SCOPED_TRACE(layerMode ? "layer mode" : "plain mode");
        registerRuntimeTablesForMode(layerMode);
        size_t givenTextures = 0, takersHere = 0;
        for (const Giver& g : givers()) givenTextures += registered(g.name);
        for (const Taker& t : takers()) takersHere += registered(t.name);
        // Both modes have most of both sides: the table is not empty by a renamed row.
        EXPECT_GE(givenTextures, 3u);
        EXPECT_GE(takersHere, 15u);
        const std::string text = tableGame(layerMode, givers(), takers());
        freeBuiltinRegistry();
        std::string err;
        EXPECT_EQ(folder.play(text, 2, err, "-noerrordialogs"), 0) << err.substr(0, 3000);
        EXPECT_EQ(err.find("rror"), std::string::npos) << err.substr(0, 3000);
        EXPECT_EQ(err.find("not a"), std::string::npos) << err.substr(0, 3000);
        // Each frame writes 1 for each given texture and 0 for -1.
        EXPECT_EQ(countOf(err, "1\n"), 2 * givenTextures) << err.substr(0, 3000);
    }
}

TEST(TextureHandlesPlayed, ATextWhereATextureGoesIsRefusedNamingTheKind) {
    PlayedGameFolder folder("playform-texture-refused");
    registerRuntimeTablesForMode(false);
    const std::vector<Giver> text = {{"a text", pushText("ship")}};
    const std::vector<Taker> draw = {{"vertex_buffer_draw", takers()[15].code}};
    ASSERT_EQ(std::string(takers()[15].name), "vertex_buffer_draw");
    std::string game = tableGame(false, {}, draw);
    // The one giver here is a text, given where vertex_buffer_draw wants a texture.
    const std::string marker = "code maker_draw\n";
    game.insert(game.find(marker) + marker.size(), text[0].value + "    pop.v.v global.texture\n" + draw[0].code);
    freeBuiltinRegistry();
    std::string err;
    EXPECT_NE(folder.play(game, 2, err, "-noerrordialogs"), 0);
    EXPECT_NE(err.find("vertex_buffer_draw: argument 3 is a text, not a texture"), std::string::npos) << err;
}

}  // namespace

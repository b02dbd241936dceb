// Every built-in that gives a handle against every built-in that takes one,
// played in a game of each room mode. Textures: the value a sprite, a
// background, a font or a surface gives (and -1, no texture) is taken by every
// texture argument without an error; a text where a texture goes is refused naming the kind in words.
// The other kinds that more than one family gives or takes (surfaces, buffers,
// sprites, fonts, vertex formats and buffers, maps, sockets) are taken as
// given, and as a list or a buffer hands them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tools/builtin_call_check.h"
#include "vm/builtin_registry.h"

namespace {

using namespace game_text;

// One row of the giving side. The value is game code as text, not a handle: it runs inside the
// played game, so a fresh answer is asked for wherever the text is inserted.
struct Giver {
    // In tableGame this is looked up with registered(), so it must be the exact name of the
    // built-in, apart from the special row "no texture". In handleKinds the giver names are plain
    // labels and are not looked up.
    const char* name;
    std::string value;  // code leaving the texture on the stack
};

// The givers: each built-in that answers a texture, and -1 for none.
std::vector<Giver> givers() {
    // The zeros name the sprite, background and font that tableGame declares, one of each. The
    // surface row reads global.surface, so maker_create must have stored it before the draw event
    // runs.
    return {
        {"draw_sprite_get_texture", call("draw_sprite_get_texture", {pushReal(0), pushReal(0)})},
        {"draw_background_get_texture", call("draw_background_get_texture", {pushReal(0)})},
        {"draw_font_get_texture", call("draw_font_get_texture", {pushReal(0)})},
        {"draw_surface_get_texture", call("draw_surface_get_texture", {pushGlobal("surface")})},
        {"no texture", pushReal(-1)},
    };
}

// One row of the taking side. The code may run several built-ins, but the name alone decides
// whether the row is used in a mode, so the others it calls must exist wherever that one does.
struct Taker {
    const char* name;
    // Code taking the texture held in global.texture.
    std::string code;
};

// Reads the global each time a taker runs, so one text per taker serves every giver: tableGame
// pops a giver's value into global.texture and then appends the takers unchanged.
const std::string kTexture = pushGlobal("texture");

// Joins the pushes into one text. Where it fills a single argument slot, as in reals({0}), it must
// hold exactly one value; a second would put an extra value on the stack that the call does not
// count.
std::string reals(std::initializer_list<double> values) {
    std::string text;
    for (double d : values) text += pushReal(d);
    return text;
}

// Unlike reals, keeps each push as its own element, so the size of the vector matches the number
// of arguments: pushes({8, 8}) makes two arguments.
std::vector<std::string> pushes(std::initializer_list<double> values) {
    std::vector<std::string> out;
    for (double d : values) out.push_back(pushReal(d));
    return out;
}

// The three-dimensional shapes: two corners, the texture, the repeats and their own extras.
std::string shape(const std::string& name, std::initializer_list<double> extras) {
    // The order is fixed by the built-ins: six coordinates, then the texture as the seventh
    // argument, then two repeats, then the extras. A box has 9 arguments; a cylinder with extras
    // {1, 8} has 11.
    std::vector<std::string> args = pushes({0, 0, 0, 8, 8, 8});
    args.push_back(kTexture);
    args.push_back(pushReal(1));
    args.push_back(pushReal(1));
    for (double d : extras) args.push_back(pushReal(d));
    return run(name, args);
}

// The takers: every built-in argument that takes a texture.
std::vector<Taker> takers() {
    // Rows that open a primitive also close it, so the next taker starts with none open. The
    // refusal test at the end picks vertex_buffer_draw by its position, 15 counted from zero, so a
    // row added or removed before it means changing that index too.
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

// Answers for the tables registered at the moment of the call. It has to be asked after
// registerRuntimeTablesForMode and before freeBuiltinRegistry, which is why the game texts are
// built between those two. The index found is not needed, just whether there is one.
bool registered(const char* name) {
    FunctionId id = FunctionIdUnresolved;
    return findFunctionIndex(name, &id);
}

// One triangle of position, colour and UV in global.buffer; a textured model in global.model.
std::string makeBufferAndModel() {
    // The format has to be closed and stored before the buffer can be opened with it.
    // global.format stays set afterwards, and kindsGame uses it again for its own vertex buffer
    // and for vertex_buffer_new_from_buffer.
    std::string text = run("vertex_format_open", {}) + run("vertex_format_append_xy", {}) +
                       run("vertex_format_append_rgba", {}) + run("vertex_format_append_uv", {}) +
                       store("format", "vertex_format_close", {}) + store("buffer", "vertex_buffer_new", {}) +
                       run("vertex_buffer_open_write", {pushGlobal("buffer"), pushGlobal("format")});
    // The first element spells out std::pair so that the bare braces after it take the same type.
    // The corners are also the source of the UVs: dividing by 8 turns (8, 0) into (1, 0) and (0,
    // 8) into (0, 1).
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {8.0, 0.0}, {0.0, 8.0}}) {
        // Each vertex is put in the order the format was built: position, then colour with alpha,
        // then UV. Changing one order means changing the other.
        text += run("vertex_buffer_put_xy", {pushGlobal("buffer"), pushReal(x), pushReal(y)}) +
                run("vertex_buffer_put_rgb_alpha", {pushGlobal("buffer"), pushReal(0xFFFFFF), pushReal(1)}) +
                run("vertex_buffer_put_uv", {pushGlobal("buffer"), pushReal(x / 8), pushReal(y / 8)});
    }
    text += run("vertex_buffer_close_write", {pushGlobal("buffer")});
    // Without this return the text would call model built-ins that the mode lacks. global.model
    // then stays unset, which does no harm because graphics_3d_model_draw has to pass its own
    // registered() check before it is added.
    if (!registered("graphics_3d_model_create")) return text;  // plain mode only
    text += store("model", "graphics_3d_model_create", {}) +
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

// The end of a maker game: the draw code's last line, the maker object and a
// room holding one maker (on an instance layer in layer mode).
std::string makerEnd(bool layerMode) {
    // Continues a code block the caller has left open, and closes it. The line "done" is written
    // after everything the caller put in that block, so seeing it shows that the draw code ran
    // through to its end.
    std::string text = pushText("done") + "    call.i game_control_write_debug_line(1)\n    popz.v\n    exit.i\nend\n";
    // The two names must match the code blocks the callers write. The create code fills the
    // globals that the draw code reads.
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 32 32\n    colour 0\n";
    if (layerMode) text += "    format 2\n";
    text += "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n";
    // The layer lists the instance by the same number as the instance line above, so the two must
    // be changed together.
    if (layerMode) text += "    layer \"Instances\" 1 2 0\n        instances 100001\n    end\n";
    return text + "end\n";
}

// A game of that mode whose draw event hands every giver's value to every
// taker the mode has, and writes whether the texture exists, once per giver.
std::string tableGame(bool layerMode, const std::vector<Giver>& gs, const std::vector<Taker>& ts) {
    const std::string fixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/graphics/";
    // The globals line has to name each global that the generated code touches, including those
    // used inside makeBufferAndModel, so a new pushGlobal or store needs its name added here.
    std::string text = "general\n    version 15\n    name \"texture table\"\n    window 32 32\n    room_order 0\n" +
                       std::string(layerMode ? "    mode 2\n" : "    mode 1\n") + "end\nglobals texture surface buffer format model\n";
    text += "sprite ship\n    frame " + fixtures + "rgba.png\nend\n";
    text += "background ground\n    image " + fixtures + "rgb_trns.png\nend\n";
    text += "font hud\n    face \"DejaVu Sans\"\n    size 8\n"
            "    truetype /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 8 65 70\nend\n";
    text += "code maker_create\n" + store("surface", "draw_surface_create", {pushReal(16), pushReal(16)}) +
            makeBufferAndModel() + "    exit.i\nend\n";
    text += "code maker_draw\n";
    for (const Giver& g : gs) {
        // "no texture" is not a built-in and would fail the lookup, so it is let through by name.
        // Other givers that the mode lacks are skipped with all their takers.
        if (!registered(g.name) && std::string(g.name) != "no texture") continue;
        // The giver runs once and its value is kept in the global, so all takers of this round get
        // the same handle. With every row registered that makes 5 givers times 19 takers, or 95
        // hand-overs in each draw.
        text += g.value + "    pop.v.v global.texture\n";
        for (const Taker& t : ts)
            if (registered(t.name)) text += t.code;
    }
    return text + makerEnd(layerMode);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". The piece must not be empty, as an empty one matches at every position.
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
        // Adds 1 for each registered name. The "no texture" row adds nothing, so the most this can
        // reach is 4.
        for (const Giver& g : givers()) givenTextures += registered(g.name);
        for (const Taker& t : takers()) takersHere += registered(t.name);
        // Both modes have most of both sides (layer mode lacks the older 3D shapes and models):
        // the table is not empty by a renamed row.
        EXPECT_GE(givenTextures, 3u);
        EXPECT_GE(takersHere, 10u);
        const std::string text = tableGame(layerMode, givers(), takers());
        // The text is finished by now, so nothing after this point asks registered(). The next
        // round of the loop registers the tables of the other mode.
        freeBuiltinRegistry();
        std::string err;
        EXPECT_EQ(folder.play(text, 2, err, "-noerrordialogs"), 0) << err.substr(0, 3000);
        // Leaves out the first letter so that both "Error" and "error" are caught. An error that
        // is written out without changing the exit code still fails the test here.
        EXPECT_EQ(err.find("rror"), std::string::npos) << err.substr(0, 3000);
        EXPECT_EQ(err.find("not a"), std::string::npos) << err.substr(0, 3000);
        // Both frames ran every taker with every giver's value to the end.
        EXPECT_EQ(countOf(err, "done\n"), 2u) << err.substr(0, 3000);
    }
}

// ---------------------------------------------------------------- the other handle kinds

struct HandleKind {
    const char* name;
    // Values may use other globals, such as global.vb or global.buf, so these must be set up by
    // kindsGame before the table is played.
    std::vector<Giver> givers;  // the value on the stack
    std::vector<Taker> takers;  // taking global.h
};

// Takers read the handle from global.h, which the list and buffer forms overwrite with what they
// hand back. That lets the same taker code serve all three forms.
const std::string kHandle = pushGlobal("h");

std::vector<HandleKind> handleKinds() {
    // A built-in can stand on both sides: sprite_create_from_surface takes a surface in one kind
    // and gives a sprite in another, with run where it takes and call where its answer is wanted.
    // The vertex format is read from global.format because closing one needs an open format first.
    // The write test uses global.spare so that global.vb keeps its vertices. Datagrams go to the
    // loopback address, so they stay on the machine.
    return {
        {"surface",
         {{"draw_surface_create", call("draw_surface_create", pushes({8, 8}))},
          {"draw_surface_create_full", call("draw_surface_create_full", pushes({8, 8, 0}))}},
         {{"draw_surface_exists", run("draw_surface_exists", {kHandle})},
          {"draw_surface_get_width", run("draw_surface_get_width", {kHandle})},
          {"draw_surface_draw", run("draw_surface_draw", {kHandle, pushReal(0), pushReal(0)})},
          {"draw_surface_get_texture", run("draw_surface_get_texture", {kHandle})},
          {"buffer_copy_from_surface", run("buffer_copy_from_surface", {pushGlobal("buf"), kHandle, pushReal(0),
                                                                         pushReal(0), pushReal(0)})},
          {"sprite_create_from_surface",
           run("sprite_create_from_surface", {kHandle, reals({0}), reals({0}), reals({4}), reals({4}), reals({0}),
                                              reals({0}), reals({0}), reals({0})})}}},
        {"buffer",
         {{"buffer_create", call("buffer_create", pushes({320, 1, 1}))},
          {"buffer_from_vertex_buffer", call("buffer_from_vertex_buffer", {pushGlobal("vb"), pushReal(1), pushReal(1)})}},
         {{"buffer_exists", run("buffer_exists", {kHandle})},
          {"buffer_size", run("buffer_size", {kHandle})},
          {"vertex_buffer_new_from_buffer", run("vertex_buffer_new_from_buffer", {kHandle, pushGlobal("format")})},
          {"network_send_datagram", run("network_send_datagram", {pushGlobal("sock"), pushText("127.0.0.1"),
                                                                   pushReal(9), kHandle, pushReal(4)})}}},
        {"sprite",
         {{"a sprite of the game", pushReal(0)},
          {"sprite_duplicate", call("sprite_duplicate", {pushReal(0)})},
          {"sprite_create_from_surface",
           call("sprite_create_from_surface", {pushGlobal("surface"), reals({0}), reals({0}), reals({4}), reals({4}),
                                               reals({0}), reals({0}), reals({0}), reals({0})})}},
         {{"sprite_exists", run("sprite_exists", {kHandle})},
          {"sprite_get_width", run("sprite_get_width", {kHandle})},
          {"draw_sprite", run("draw_sprite", {kHandle, pushReal(0), pushReal(0), pushReal(0)})},
          {"draw_sprite_get_texture", run("draw_sprite_get_texture", {kHandle, pushReal(0)})},
          {"font_add_sprite_ext", run("font_add_sprite_ext", {kHandle, pushText("A"), pushReal(0), pushReal(0)})},
          {"sprite_duplicate", run("sprite_duplicate", {kHandle})}}},
        {"font",
         {{"a font of the game", pushReal(0)},
          {"font_add_sprite_ext", call("font_add_sprite_ext", {pushReal(0), pushText("AB"), pushReal(0), pushReal(0)})}},
         {{"font_exists", run("font_exists", {kHandle})},
          {"font_get_size", run("font_get_size", {kHandle})},
          {"draw_set_font", run("draw_set_font", {kHandle})},
          {"draw_font_get_texture", run("draw_font_get_texture", {kHandle})}}},
        {"vertex format",
         {{"vertex_format_close", pushGlobal("format")}},
         {{"vertex_buffer_new_from_buffer", run("vertex_buffer_new_from_buffer", {pushGlobal("buf"), kHandle})},
          {"vertex_buffer_open_write", run("vertex_buffer_open_write", {pushGlobal("spare"), kHandle}) +
                                           run("vertex_buffer_close_write", {pushGlobal("spare")})}}},
        {"vertex buffer",
         {{"vertex_buffer_new", pushGlobal("vb")},
          {"vertex_buffer_new_from_buffer", call("vertex_buffer_new_from_buffer", {pushGlobal("buf"), pushGlobal("format")})}},
         {{"vertex_buffer_vertex_total", run("vertex_buffer_vertex_total", {kHandle})},
          {"vertex_buffer_draw", run("vertex_buffer_draw", {kHandle, pushReal(4), pushReal(-1)})},
          {"buffer_from_vertex_buffer", run("buffer_from_vertex_buffer", {kHandle, pushReal(1), pushReal(1)})}}},
        {"map",
         {{"data_structure_map_create", call("data_structure_map_create", {})},
          {"file_json_decode", call("file_json_decode", {pushText("{}")})}},
         {{"data_structure_map_size", run("data_structure_map_size", {kHandle})},
          {"data_structure_exists", run("data_structure_exists", {kHandle, pushReal(1)})},
          {"file_json_encode", run("file_json_encode", {kHandle})}}},
        {"socket",
         {{"network_create_socket", call("network_create_socket", {pushReal(1)})}},
         {{"network_set_timeouts", run("network_set_timeouts", {kHandle, pushReal(1000), pushReal(1000)})},
          {"network_send_datagram", run("network_send_datagram", {kHandle, pushText("127.0.0.1"), pushReal(9),
                                                                   pushGlobal("buf"), pushReal(4)})}}},
    };
}

// The forms a handle reaches a taker in: as given, as a list gives it back, as
// a buffer read of a 64-bit integer (BUFFER_U64) gives it back.
std::vector<std::pair<const char*, std::string>> handleForms() {
    // Puts the handle in a new list and stores element 0 back into global.h, so the takers see
    // what the list returned and not the value that went in.
    const std::string list = store("list", "data_structure_list_create", {}) +
                             run("data_structure_list_add", {pushGlobal("list"), kHandle}) +
                             store("h", "data_structure_list_find_value", {pushGlobal("list"), pushReal(0)});
    // Eight bytes hold exactly one 64-bit value, and the write and the read must name the same
    // type, 12. The seek back to 0 is needed because the write moves the position to byte 8, where
    // nothing is left to read.
    const std::string buffer = store("word", "buffer_create", pushes({8, 1, 1})) +
                               run("buffer_write", {pushGlobal("word"), pushReal(12), kHandle}) +
                               run("buffer_seek", {pushGlobal("word"), pushReal(0), pushReal(0)}) +
                               store("h", "buffer_read", {pushGlobal("word"), pushReal(12)});
    return {{"as given", ""}, {"from a list", list}, {"from a buffer", buffer}};
}

// Builds the whole game text and reports through handed how many taker calls were written into it.
// The tables of the wanted mode must be registered when this is called, since unregistered takers
// are left out. Givers are not checked, so a giver added to handleKinds has to exist in both
// modes.
std::string kindsGame(bool layerMode, size_t& handed) {
    const std::string fixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/graphics/";
    std::string text = "general\n    version 15\n    name \"handle table\"\n    window 32 32\n    room_order 0\n" +
                       std::string(layerMode ? "    mode 2\n" : "    mode 1\n") +
                       "end\nglobals h surface buffer format model vb buf spare sock list word\n";
    text += "sprite ship\n    frame " + fixtures + "rgba.png\nend\n";
    text += "font hud\n    face \"DejaVu Sans\"\n    size 8\n"
            "    truetype /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 8 65 70\nend\n";
    text += "code maker_create\n" + makeBufferAndModel() + store("vb", "vertex_buffer_new", {}) +
            run("vertex_buffer_open_write", {pushGlobal("vb"), pushGlobal("format")});
    // x serves as both coordinates, giving (0,0), (8,8) and (0,0), a triangle without area. That
    // is enough here, as the handle is what is tested and not the picture.
    for (double x : {0.0, 8.0, 0.0}) {
        text += run("vertex_buffer_put_xy", {pushGlobal("vb"), pushReal(x), pushReal(x)}) +
                run("vertex_buffer_put_rgb_alpha", {pushGlobal("vb"), pushReal(0xFFFFFF), pushReal(1)}) +
                run("vertex_buffer_put_uv", {pushGlobal("vb"), pushReal(0), pushReal(0)});
    }
    text += run("vertex_buffer_close_write", {pushGlobal("vb")}) +
            store("buf", "buffer_create", pushes({320, 1, 1})) + store("spare", "vertex_buffer_new", {}) +
            store("sock", "network_create_socket", {pushReal(1)}) + "    exit.i\nend\n";
    // Must come before the loop, because the sprite giver that cuts from a surface reads
    // global.surface. This is draw code, so each frame makes a new one.
    text += "code maker_draw\n" + store("surface", "draw_surface_create", pushes({8, 8}));
    handed = 0;
    for (const HandleKind& kind : handleKinds()) {
        for (const Giver& g : kind.givers) {
            for (const auto& [form, code] : handleForms()) {
                // The giver runs again for each form, so a form starts from a newly given value
                // and not from what the previous form or its takers left in global.h.
                text += g.value + "    pop.v.v global.h\n" + code;
                for (const Taker& t : kind.takers)
                    if (registered(t.name)) {
                        text += t.code;
                        // Counts the calls in the text, so playing two frames does not double it.
                        ++handed;
                    }
            }
        }
    }
    return text + makerEnd(layerMode);
}

TEST(TextureHandlesPlayed, EveryOtherHandleKindIsTakenAsEveryGiverAndFormHandsItOn) {
    PlayedGameFolder folder("playform-handle-table");
    for (const bool layerMode : {false, true}) {
        SCOPED_TRACE(layerMode ? "layer mode" : "plain mode");
        registerRuntimeTablesForMode(layerMode);
        size_t handed = 0;
        const std::string text = kindsGame(layerMode, handed);
        freeBuiltinRegistry();
        // With every taker registered the sum is 186: surface 36, buffer 24, sprite 54, font 24,
        // vertex format 6, vertex buffer 18, map 18 and socket 6, each being givers times 3 forms
        // times takers. The limit leaves room for 35 to be absent.
        EXPECT_GT(handed, 150u);  // every kind, giver and form, with most takers in either mode
        std::string err;
        EXPECT_EQ(folder.play(text, 2, err, "-noerrordialogs"), 0) << err.substr(0, 3000);
        EXPECT_EQ(err.find("rror"), std::string::npos) << err.substr(0, 3000);
        EXPECT_EQ(err.find("not a"), std::string::npos) << err.substr(0, 3000);
        EXPECT_EQ(countOf(err, "done\n"), 2u) << err.substr(0, 3000);
    }
}

TEST(TextureHandlesPlayed, ATextWhereATextureGoesIsRefusedNamingTheKind) {
    PlayedGameFolder folder("playform-texture-refused");
    registerRuntimeTablesForMode(false);
    const std::vector<Giver> text = {{"a text", pushText("ship")}};
    const std::vector<Taker> draw = {{"vertex_buffer_draw", takers()[15].code}};
    // Guards the fixed index used just above: if the rows of takers() move, the test stops here
    // instead of checking some other built-in.
    ASSERT_EQ(std::string(takers()[15].name), "vertex_buffer_draw");
    // With no givers the loop in tableGame adds nothing, so the draw code holds just its ending.
    // The create code is still complete, and global.buffer is a valid first argument for the call
    // added below.
    std::string game = tableGame(false, {}, draw);
    // The one giver here is a text, given where vertex_buffer_draw wants a texture.
    const std::string marker = "code maker_draw\n";
    // Inserts right after the block's heading, ahead of the "done" line, so the text is stored and
    // handed over as the first thing the draw event does.
    game.insert(game.find(marker) + marker.size(), text[0].value + "    pop.v.v global.texture\n" + draw[0].code);
    freeBuiltinRegistry();
    std::string err;
    EXPECT_NE(folder.play(game, 2, err, "-noerrordialogs"), 0);
    // Arguments are counted from one in the message: the buffer, the number 4, then the texture as
    // the third. The wording is part of what is tested, so changing it in the runtime means
    // changing it here.
    EXPECT_NE(err.find("vertex_buffer_draw: argument 3 is a text, not a texture"), std::string::npos) << err;
}

}  // namespace

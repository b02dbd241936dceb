// Messages a game's author reads on standard error, from small games played by
// the real executable: each names what the author wrote (the object, the
// variable, the built-in) and none carries the runtime's internal numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/played_game.h"

namespace {

// A one-room game of one object "player" whose step event runs the code; the
// further text adds blocks (sprites, objects) and the room's extra lines.
std::string oneObjectGame(const std::string& step, const std::string& more = "", const std::string& room = "") {
    return "general\n    version 15\n    name \"messages\"\n    window 64 64\n    room_order 0\n"
           "    first_instance_id 100010\nend\n"
           "instance score\n"
           "code player_step\n" + step + "    exit.i\nend\n"
           "object player\n    event EVENT_STEP 0 player_step\nend\n" + more +
           "room r0\n    size 64 64\n    speed 60\n" + room + "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// Physics objects: "crate" without a sprite (two instances), "ball" with one.
const std::string PhysicsObjects =
    "sprite disc\n    size 8 8\nend\n"
    "object crate\n    physics uses 1 shape 1 density 1\n    point 0 0\n    point 8 0\n    point 8 8\n"
    "    point 0 8\nend\n"
    "object ball\n    sprite 0\n    physics uses 1 shape 0 density 1\n    point 4 4\n    point 8 4\nend\n";
const std::string PhysicsRoom =
    "    physics 1 0 10 0.1\n"
    "    instance 10 10 1 100002 - 1 1 0xFFFFFFFF 0\n"
    "    instance 30 10 1 100003 - 1 1 0xFFFFFFFF 0\n"
    "    instance 50 10 2 100004 - 1 1 0xFFFFFFFF 0\n";

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(AuthorMessages, NameWhatTheGameWroteWithoutInternalNumbers) {
    struct Case {
        const char* what;
        std::string game;
        std::vector<std::string> said;    // each once on standard error
        std::vector<std::string> unsaid;  // none of these
    };
    const std::vector<Case> cases = {
        {"an instance variable read before it is set",
         oneObjectGame("    push.v self.score\n    popz.v\n"),
         {"FATAL ERROR in Step Event 0 for object player:\nvariable player.score is read before it is set\n"},
         {"(id ", "index -2147483648", "position 1"}},
        {"a global variable read before it is set",
         oneObjectGame("    push.v global.total\n    popz.v\n", "globals total\n"),
         {"FATAL ERROR in Step Event 0 for object player:\nvariable global.total is read before it is set\n"},
         {"<unknown object>", "(id "}},
        {"a call given fewer arguments than it reads",
         oneObjectGame("    push.d 0\n    conv.d.v\n    call.i draw_rectangle(5)\n    popz.v\n"),
         {"FATAL ERROR in Step Event 0 for object player:\n",
          "the call of draw_rectangle wants 5 arguments but got 1"},
         {"a call argument reads a Value", "position 1"}},
        {"physics objects without a sprite are named once at room start",
         oneObjectGame("", PhysicsObjects, PhysicsRoom),
         {"object crate uses physics but has no sprite: its instances get no physics body\n"},
         {"object ball", "object player"}},
    };
    PlayedGameFolder folder("playform-author-messages");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        folder.play(c.game, 3, err, "-noerrordialogs");
        for (const std::string& s : c.said) EXPECT_EQ(countOf(err, s), 1u) << s << "\n" << err;
        for (const std::string& s : c.unsaid) EXPECT_EQ(err.find(s), std::string::npos) << s << "\n" << err;
    }
}

}  // namespace

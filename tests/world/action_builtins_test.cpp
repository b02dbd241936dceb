// The action family as a game's actions call it: assembled code run with an
// instance as self in a small room built by the data-file builder's game text,
// a probe built-in reading the state that events see.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/played_game.h"
#include "../support/run_process.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/path.h"
#include "audio/audio_engine.h"
#include "audio/audio_hooks.h"
#include "data/background.h"
#include "data/game_options.h"
#include "data/sprite_table.h"
#include "host/action_builtin_hooks.h"
#include "host/dialogs.h"
#include "host/startup.h"
#include "platform/dialog_layer.h"
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "platform/error_dialog.h"
#include "tests/support/built_game_scope.h"
#include "tests/world/numbered_scripts.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/code_table.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/action_media_hooks.h"
#include "world/builtins/global_variables.h"
#include "world/collision/instance_queries.h"
#include "world/collision/motion_planners.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

// ---------------------------------------------------------------- registration

// Position, name and argument count of the whole family, in position order.
const char* const kExpectedRows[kActionBuiltinCount] = {
    "action_inert_1 3", "action_set_sprite_scaled 2", "action_inert_2 1", "action_inert_3 6", "action_inert_4 1",
    "action_inert_5 1", "action_inert_6 1", "action_inert_7 1", "action_inert_8 0", "action_set_relative 1",
    "action_move_fixed_directions 2", "action_set_motion 2", "action_set_horizontal_speed 1",
    "action_set_vertical_speed 1", "action_set_gravity 2", "action_set_friction 1", "action_move_towards_point 3",
    "action_jump_to_position 2", "action_jump_to_start 0", "action_jump_to_random 2", "action_snap_to_grid 2",
    "action_wrap 1", "action_reverse_horizontal 0", "action_reverse_vertical 0", "action_move_to_contact 3",
    "action_bounce 2", "action_path_start 4", "action_path_end 0", "action_set_path_position 1",
    "action_set_path_speed 1", "action_step_towards 4", "action_step_towards_avoiding 4",
    // 33
    "action_destroy_self 0", "action_create_instance 3", "action_create_instance_moving 5",
    "action_create_random_instance 6", "action_change_object 2", "action_destroy_at_position 2",
    "action_set_sprite 3", "action_transform_sprite 4", "action_set_blend 2", "action_set_blend_2 2",
    "action_play_sound 2", "action_stop_sound 1", "action_sound_playing 1", "action_goto_room 1",
    "action_restart_room 0", "action_previous_room 0", "action_next_room 0", "action_previous_room_exists 0",
    "action_next_room_exists 0", "action_set_alarm 2", "action_sleep 2", "action_set_timeline 2",
    "action_set_timeline_position 1", "action_set_timeline_speed 1", "action_start_timeline 4",
    "action_resume_timeline 0", "action_pause_timeline 0", "action_stop_timeline 0", "action_show_message 1",
    "action_show_info 0", "action_show_video 3", "action_end_game 0", "action_restart_game 0",
    "action_save_game 1", "action_load_game 1", "action_replace_sprite 3", "action_replace_sound 2",
    "action_replace_background 2",
    // 71
    "action_if_position_free 3", "action_if_position_occupied 3", "action_if_expression 1",
    "action_if_instance_count 3", "action_if_object_at 3", "action_if_question 1", "action_if_random_chance 1",
    "action_if_mouse_button 1", "action_if_on_grid 2", "action_execute_script 6", "action_run_parent_event 0",
    "action_if_variable 3", "action_draw_value 3", "action_set_score 1", "action_if_score 2",
    "action_draw_score 3", "action_show_high_scores 11", "action_clear_high_scores 0", "action_set_lives 1",
    "action_if_lives 2", "action_draw_lives 3", "action_draw_lives_images 3", "action_set_health 1",
    "action_if_health 2", "action_draw_health_bar 6", "action_set_caption 6",
    // 97
    "action_particle_system_create 1", "action_particle_system_destroy 0", "action_particle_system_clear 0",
    "action_particle_type_shape 6", "action_particle_type_sprite 6", "action_particle_type_colour 6",
    "action_particle_type_colour_2 6", "action_particle_type_life 3", "action_particle_type_speed 6",
    "action_particle_type_gravity 3", "action_particle_type_secondary 5", "action_particle_emitter_create 6",
    "action_particle_emitter_destroy 1", "action_particle_emitter_burst 3", "action_particle_emitter_stream 3",
    "action_cd_play 2", "action_cd_stop 0", "action_cd_pause 0", "action_cd_resume 0", "action_if_cd_present 0",
    "action_if_cd_playing 0", "action_set_cursor 2", "action_open_web_page 1", "action_draw_sprite 4",
    "action_draw_background 4", "action_draw_text 3", "action_draw_text_transformed 6",
    "action_draw_rectangle 5", "action_draw_horizontal_gradient 6", "action_draw_vertical_gradient 6",
    "action_draw_ellipse 5", "action_draw_gradient_ellipse 6", "action_draw_line 4", "action_draw_arrow 5",
    "action_set_colour 1", "action_set_colour_2 1", "action_set_font 2", "action_full_screen 1",
    "action_snapshot 1", "action_effect 6",
};

// Positions count from 1, as in the test's loop, so p is one more than the index into
// kExpectedRows. Position 40 is therefore action_transform_sprite, and the run 97 to 119 reaches
// from action_particle_system_create to action_open_web_page. Inserting a row shifts each number
// after it here, as well as the equal-body pairs checked in the test.
bool flagOfPosition(int32_t p) {
    return p == 40 || p == 41 || p == 42 || p == 63 || p == 68 || p == 69 || p == 70 || (p >= 97 && p <= 119) ||
           p == 123 || p == 125 || p == 126 || p == 128 || p == 135 || p == 136;
}

TEST(ActionBuiltinTable, NamesCountsAndFlagsInPositionOrder) {
    freeBuiltinRegistry();
    const bool echo = consoleEchoOff;
    consoleEchoOff = true;
    // Leaves values other than -1 in the system, one type slot and the last emitter slot before
    // registering. Without them the -1 checks at the end of the test could pass on state that
    // registration never touched.
    actionParticleState.system = 7;
    actionParticleState.types[3] = 2;
    actionParticleState.emitters[15] = 1;
    registerAllBuiltins();
    consoleEchoOff = echo;
    FunctionId first = -1;
    ASSERT_TRUE(findFunctionIndex("action_inert_1", &first));
    // One element longer than the family, so that it can be indexed by position directly; element
    // 0 stays unused.
    BuiltinFunction functions[kActionBuiltinCount + 1] = {};
    for (int32_t p = 1; p <= kActionBuiltinCount; ++p) {
        BuiltinEntry* entry = nullptr;
        // The starting count of -2 and the flag of 9 below match no expected row, so an output
        // that getBuiltinEntry left unwritten fails the comparison instead of passing by chance.
        int32_t count = -2;
        uint8_t flag = 9;
        // The family is looked up by consecutive indices from the first name, so this holds only
        // while all its rows are registered in one unbroken block in table order.
        getBuiltinEntry(first + p - 1, &entry, &functions[p], &count, &flag);
        ASSERT_NE(entry, nullptr) << p;
        EXPECT_EQ(std::string(entry->name) + ' ' + std::to_string(count), kExpectedRows[p - 1]) << "position " << p;
        EXPECT_EQ(flag, flagOfPosition(p) ? 1 : 0) << "position " << p;
    }
    // The inert names share one empty body; the pairs are one body under two names.
    for (int32_t p : {3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(functions[p], functions[1]) << p;
    // Positions 41 and 42 are action_set_blend and action_set_blend_2. The pairs 102/103 and
    // 131/132 below are the particle colour and draw colour rows, which also share a body under
    // two names.
    EXPECT_EQ(functions[42], functions[41]);
    // Guards against the equalities holding merely because every name got one common function:
    // neighbours that should differ are compared too.
    EXPECT_NE(functions[41], functions[40]);
    EXPECT_NE(functions[2], functions[1]);
    EXPECT_EQ(functions[103], functions[102]);
    EXPECT_EQ(functions[132], functions[131]);
    for (int32_t p = 1; p <= kActionBuiltinCount; ++p)
        EXPECT_FALSE(isUnavailableBuiltin(functions[p])) << "position " << p;
    // Registering the family also resets the particle tables: the 7, 2 and 1 planted above must
    // all have become -1.
    EXPECT_EQ(actionParticleState.system, -1);
    for (int32_t i = 0; i < kActionParticleSlots; ++i) {
        EXPECT_EQ(actionParticleState.types[i], -1);
        EXPECT_EQ(actionParticleState.emitters[i], -1);
    }
    freeBuiltinRegistry();
}

// ---------------------------------------------------------------- actions run with an instance as self

// What the probe built-in saw: its tag and self's state when it ran.
struct ProbeRecord {
    int32_t tag;
    // NAN when the probe ran without an instance as self. NAN equals nothing, so a position check
    // on such a record fails instead of matching a real coordinate.
    float x, y;
    // The creation byte of self at the time of the probe, or -1 when there was no instance, which
    // keeps that case apart from the 0 seen during a create event.
    int32_t createDone;
    bool relative;
};
// Kept at file level because the probe is a plain function with no access to the fixture. Records
// pile up from every event that runs, including create events raised while a test sets up its
// instances, so tests clear it just before the call they examine.
std::vector<ProbeRecord> probes;

// The tag in argument 0 tells which event or script made the call, and the record order gives the
// order in which events ran. The relative flag is read at this moment, because it may change again
// before the script returns.
void probe(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value* args) {
    // Self is only a ScriptObject here and need not be an instance, so the isInstance test has to
    // come before the downcast.
    const Instance* i = self && self->isInstance ? static_cast<Instance*>(self) : nullptr;
    probes.push_back({getArgInt32(args, 0), i ? i->x : NAN, i ? i->y : NAN, i ? i->createDone : -1,
                      isActionRelative()});
    setRealResult(result, 0);
}

// The assembled objects name test_probe next to the ordinary built-ins, so both go into one
// registry. The probe is registered with one argument, matching the (1) in each call.
void registerWithProbe() {
    registerAllBuiltins();
    registerBuiltin("test_probe", probe, 1, 0);
}

// Object 0 is solid, 1 a plain mover (its user event 0 probes tag 1), 2 probes
// its create event (tag 2), 3 has no instances, 4 probes the no-more-lives
// (tag 6) and no-more-health (tag 9) events.
const char* kObjects = R"(code probe_create
    push.i 2
    conv.i.v
    call.i test_probe(1)
    popz.v
    exit.i
end
code probe_user
    push.i 1
    conv.i.v
    call.i test_probe(1)
    popz.v
    exit.i
end
code probe_lives
    push.i 6
    conv.i.v
    call.i test_probe(1)
    popz.v
    exit.i
end
code probe_health
    push.i 9
    conv.i.v
    call.i test_probe(1)
    popz.v
    exit.i
end
object wall
    solid 1
end
object mover
    event 7 10 probe_user
end
object spawned
    event 0 0 probe_create
end
object lonely
end
object watcher
    event 7 6 probe_lives
    event 7 9 probe_health
end
room only
end
)";
// These numbers are the order of the object blocks in kObjects. An object added anywhere but at
// the end shifts those after it, and this list has to follow.
constexpr int32_t kWall = 0, kMover = 1, kSpawned = 2, kLonely = 3, kWatcher = 4;

// Seventeen significant digits let any double survive the trip through text unchanged; 0.1 is
// written as 0.10000000000000001. The conversion to a variant follows as a second line that
// carries its own indentation, since the callers indent only the first line of a push.
std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "push.d " << d << "\n    conv.d.v";
    return text.str();
}
// The text goes between the quotes as it is, without escaping. A caller who needs a backslash or a
// line break in the game string must write the assembler's escape for it.
std::string pushText(const std::string& s) { return "push.s \"" + s + "\"\n    conv.s.v"; }

// One call of a script body: the built-in with its pushes (argument 0 first).
struct ActionCall {
    std::string name;
    // Each entry is the complete code for one argument, possibly two lines. They are stored in
    // argument order and turned round only when the script is written.
    std::vector<std::string> pushes;
};
// Short form for calls whose arguments are all numbers. Calls that mix in texts list their pushes
// by hand with pushText and pushReal.
ActionCall act(const std::string& name, std::initializer_list<double> values) {
    ActionCall c{name, {}};
    for (double v : values) c.pushes.push_back(pushReal(v));
    return c;
}

// A test follows a fixed order: add() collects scripts, load() builds and loads the game holding
// them, make() places instances, and call() or real() runs a script by number. A script added
// after load() is not in the loaded game.
class ActionScripts : public testing::Test, protected BuiltGameScope {
protected:
    // The fixture's own room, not the one named in the game text. Its size of 640 by 480 is what
    // the wrap, random jump, high score and background tests count on.
    Room room;
    // Game text of each script, in the order of their numbers. Every entry must define exactly one
    // script, or the numbers returned by add() no longer match the loaded game.
    std::vector<std::string> scripts;
    // Number of the 16 by 16 sprite that load() adds. The game text declares no sprites, so it
    // comes out as sprite 0, a number several tests write literally because they build their
    // scripts before load() has run.
    int32_t sprite16 = -1;

    void SetUp() override {
        begin(registerWithProbe);
        destroyedInstanceCount = 0;
        // Restarts instance numbering so that each test sees the same ids. After a creation the
        // variable holds the id just given out, which the creation test uses to find its new
        // instance.
        nextInstanceId = 100000;
        room.width = 640;
        room.height = 480;
        probes.clear();
        // Puts the real hook functions in place. Tests that want to record calls then replace
        // single hooks, and TearDown resets the whole set.
        installActionBuiltinHooks();
    }
    // Undoes the shared state in dependency order: the room pointer goes first so nothing still
    // refers to the fixture's room, the instances and queued changes go before the sprites, and
    // end() comes last because it closes the scope that begin() opened.
    void TearDown() override {
        currentRoom = nullptr;
        room.activeInstances.clear(1);
        room.inactiveInstances.clear(1);
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        PendingActivationChanges.release();
        resetSprites();
        // Tests leave their recording lambdas in these hooks. Resetting the structure keeps them
        // from being called by a later test.
        actionBuiltinHooks = ActionBuiltinHooks{};
        setActionRelative(0);
        // action_end_game only stores a request here, and no frame loop runs in this fixture to
        // consume it, so it would otherwise still be pending in the next test.
        pendingRoomCode = PendingRoomCode::None;
        gameGlobals.score = 0;
        gameGlobals.lives = -1;
        gameGlobals.health = kDefaultHealth;
        end();
    }

    // A script running the calls in order, returning the last call's result; its number.
    int32_t add(const std::vector<ActionCall>& calls) {
        // Names run s0, s1, s2 and so on from the current size, so a name agrees with the script's
        // number even when a test has appended a handwritten script in between.
        const std::string name = "s" + std::to_string(scripts.size());
        std::string text = "code " + name + "\n";
        for (size_t k = 0; k < calls.size(); ++k) {
            const ActionCall& c = calls[k];
            // Arguments are pushed last to first, which leaves argument 0 on top of the stack for
            // the call. For a call f(5, 0) the code pushes 0 and then 5.
            for (auto it = c.pushes.rbegin(); it != c.pushes.rend(); ++it) text += "    " + *it + "\n";
            text += "    call.i " + c.name + "(" + std::to_string(c.pushes.size()) + ")\n";
            // Every call leaves a result on the stack. All but the last are dropped so the stack
            // stays balanced, and the last becomes the script's return value, which lets a test
            // read the answer of a question action after setting the relative flag first.
            text += k + 1 < calls.size() ? "    popz.v\n" : "    ret.v\n";
        }
        text += "end\nscript " + name + " " + name + "\n";
        scripts.push_back(text);
        // The number is the index of the entry just appended, which is also the script's place in
        // the game because load() writes the scripts in this order.
        return int32_t(scripts.size() - 1);
    }
    int32_t add(const std::string& builtin, std::initializer_list<double> values) {
        return add({act(builtin, values)});
    }

    // The ASSERT lines return from load() only, not from the test that called it. A build failure
    // is therefore reported here first, and any failures that follow in the test are consequences
    // of it.
    void load() {
        std::string text = "general\n    version 15\n    name \"actions\"\n    room_order 0\nend\n";
        text += kObjects;
        for (const std::string& s : scripts) text += s;
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "actions.form")) << loadError;
        // The loaded room is bypassed: instances are created in and looked up from the fixture's
        // room, while room index 0 still lets the room order questions find their place in the
        // loaded order.
        currentRoom = &room;
        gameGlobals.roomIndex = 0;
        sprite16 = addEmptySprite();
        Sprite& s = *getSprite(sprite16);
        s.width = s.height = 16;
        // Bounding box edges are inclusive, so 0 to 15 covers 16 pixels. With the rectangular,
        // non-precise mask, an instance at x touches another exactly when their ranges x to x + 15
        // overlap, which is the arithmetic behind the contact and step tests.
        s.bboxRight = s.bboxBottom = 15;
        s.frameCount = 1;
        s.precise = false;
    }

    // Uses EXPECT because a function returning a value cannot use ASSERT, and so still hands back
    // null on failure. Passing false for withSprite gives an instance without an extent, or one
    // that gets another sprite afterwards.
    Instance* make(int32_t object, float x, float y, bool withSprite = true) {
        Instance* i = createInstanceAt(object, x, y);
        EXPECT_NE(i, nullptr);
        if (i && withSprite) i->setSprite(sprite16);
        return i;
    }

    // Each call starts as an event handler does: the relative flag clear.
    Value call(int32_t n, Instance* self, Instance* other = nullptr) {
        // Without this a script that set the relative flag would hand it on to the next call, and
        // absolute coordinates would silently become offsets.
        setActionRelative(0);
        return callNumberedScript(n, self, other);
    }
    // For results that are numbers. A script returning a text goes through call() instead, and the
    // test then releases the Value itself.
    double real(int32_t n, Instance* self, Instance* other = nullptr) { return realOfResult(n, call(n, self, other)); }
    // Describes the latest script call only, so it must be read before the next one: tests expect
    // true after a failing script and false right after a good one without clearing anything
    // between them.
    bool errorRaised() const { return errorSeenFlag != 0; }
};

TEST_F(ActionScripts, TheRelativeFlagHoldsWithinAHandlerAndEveryEventStartsClear) {
    const int32_t s = add({act("action_set_relative", {1}), act("action_jump_to_position", {5, 0}),
                           act("action_jump_to_position", {5, 0}), act("game_control_event_run", {7, 10}),
                           act("test_probe", {3})});
    // Clears the flag explicitly rather than relying on call() to do so, which shows that argument
    // 0 gives absolute movement: x becomes 5 instead of 115.
    const int32_t absolute = add({act("action_set_relative", {0}), act("action_jump_to_position", {5, 0})});
    load();
    Instance* self = make(kMover, 100, 20);
    probes.clear();
    real(s, self);
    // Both jumps add 5 to x under one setting of the flag: 100, 105, 110. The y offset of 0 leaves
    // 20 alone, where an absolute jump would have moved it to 0.
    EXPECT_EQ(self->x, 110);
    EXPECT_EQ(self->y, 20);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].tag, 1);
    EXPECT_FALSE(probes[0].relative) << "the performed event starts with the flag clear";
    EXPECT_EQ(probes[1].tag, 3);
    EXPECT_TRUE(probes[1].relative) << "the flag is back after the inner event";
    real(absolute, self);
    EXPECT_EQ(self->x, 5);
}

TEST_F(ActionScripts, RelativeSumsAreDoubleRoundedToSingle) {
    const int32_t jump = add({act("action_set_relative", {1}), act("action_jump_to_position", {0.1, 1e-9})});
    load();
    // 16777216 is 2 to the 24th, where neighbouring floats are already 1 or 2 apart, so adding
    // 1e-9 cannot change the stored y. For x the float 0.2 is widened, 0.1 is added as a double,
    // and the sum is rounded once; adding in single precision could give a different last bit.
    Instance* self = make(kMover, 0.2f, 16777216.0f);
    real(jump, self);
    EXPECT_EQ(self->x, float(double(0.2f) + 0.1));
    EXPECT_EQ(self->y, 16777216.0f) << "a tiny offset rounds away in single precision";
}

TEST_F(ActionScripts, FixedDirectionPatterns) {
    // The pattern has nine cells counted from 0, and a '1' selects a direction. Cell 4 is the
    // centre and means stop, so the speed of 3 is ignored.
    const int32_t centre = add({{"action_move_fixed_directions", {pushText("000010000"), pushReal(3)}}});
    // Holds no '1' at all. Other characters select nothing, and the motion is left as it was
    // without an error.
    const int32_t none = add({{"action_move_fixed_directions", {pushText("222202220"), pushReal(3)}}});
    // A pattern of the wrong length is an error, raised before anything is changed: the speed of 5
    // from the earlier setup must survive.
    const int32_t shortPattern = add({{"action_move_fixed_directions", {pushText("11"), pushReal(3)}}});
    const int32_t upOnly = add({{"action_move_fixed_directions", {pushText("000000010"), pushReal(4)}}});
    const int32_t upRelative = add({act("action_set_relative", {1}),
                                    {"action_move_fixed_directions", {pushText("000000001"), pushReal(1)}}});
    load();
    Instance* self = make(kMover, 50, 50);
    self->setDirection(90);
    self->setSpeed(5);
    real(centre, self);
    EXPECT_EQ(self->speed, 0);
    // Stopping also turns the instance to direction 0, which is why it was pointed at 90
    // beforehand.
    EXPECT_EQ(self->direction, 0);

    self->setDirection(90);
    self->setSpeed(5);
    real(none, self);
    EXPECT_FALSE(errorRaised());
    EXPECT_EQ(self->speed, 5);
    EXPECT_EQ(self->direction, 90);
    real(shortPattern, self);
    EXPECT_TRUE(errorRaised());
    EXPECT_EQ(self->speed, 5);

    real(upOnly, self);
    EXPECT_EQ(self->direction, 90) << "cell 7 is straight up";
    EXPECT_EQ(self->speed, 4);
    real(upRelative, self);
    EXPECT_EQ(self->direction, 45) << "cell 8 is up and right";
    EXPECT_EQ(self->speed, 5) << "relative speed: 4 + 1";
}

TEST_F(ActionScripts, MotionSettersAndTheirRelativeForms) {
    // Relative motion adds vectors rather than speeds. The instance moves (2, 0), and 2 in
    // direction 90 adds (0, -2) because y grows downwards. The result is (2, -2), which is
    // direction 45 and speed 2.8284.
    const int32_t motion = add({act("action_set_relative", {1}), act("action_set_motion", {90, 2})});
    const int32_t gravity = add({act("action_set_relative", {1}), act("action_set_gravity", {10, 0.5}),
                                 act("action_set_friction", {0.25}), act("action_set_horizontal_speed", {1})});
    const int32_t towards = add({act("action_set_relative", {1}), act("action_move_towards_point", {0, 10, 3})});
    const int32_t reverse = add({act("action_reverse_horizontal", {}), act("action_reverse_vertical", {})});
    const int32_t pathPos = add({act("action_set_relative", {1}), act("action_set_path_position", {-1})});
    const int32_t pathPosAbs = add("action_set_path_position", {1.5});
    load();
    Instance* self = make(kMover, 50, 50);
    self->setDirection(0);
    self->setSpeed(2);
    real(motion, self);
    EXPECT_FLOAT_EQ(self->hspeed, 2);
    EXPECT_FLOAT_EQ(self->vspeed, -2);
    EXPECT_FLOAT_EQ(self->direction, 45);
    EXPECT_NEAR(self->speed, 2.8284271, 1e-5);

    // One script then adds to each value in turn: gravity direction 270 + 10, gravity 1 + 0.5,
    // friction 0.5 + 0.25, and horizontal speed 2 + 1 on top of what the previous call left.
    self->gravityDirection = 270;
    self->gravity = 1;
    self->friction = 0.5f;
    real(gravity, self);
    EXPECT_EQ(self->gravityDirection, 280);
    EXPECT_EQ(self->gravity, 1.5f);
    EXPECT_EQ(self->friction, 0.75f);
    EXPECT_FLOAT_EQ(self->hspeed, 3);

    // Only the target point is taken relative to the instance. The speed ends as exactly 3
    // although the instance was moving at about 3.6 before, so the flag does not add the old speed
    // here.
    real(towards, self);
    EXPECT_FLOAT_EQ(self->direction, 270) << "straight down to (50, 60)";
    EXPECT_FLOAT_EQ(self->speed, 3);

    self->setHorizontalSpeed(2);
    self->setVerticalSpeed(-1);
    real(reverse, self);
    EXPECT_FLOAT_EQ(self->hspeed, -2);
    EXPECT_FLOAT_EQ(self->vspeed, 1);

    // Path positions are held within 0 to 1: 0.8 - 1 gives -0.2 and becomes 0, and the absolute
    // 1.5 below becomes 1.
    self->pathPosition = 0.8f;
    real(pathPos, self);
    EXPECT_EQ(self->pathPosition, 0);
    real(pathPosAbs, self);
    EXPECT_EQ(self->pathPosition, 1);
}

TEST_F(ActionScripts, WrapModesAndRandomJumpsOnTheGrid) {
    const int32_t wrap2 = add("action_wrap", {2});
    const int32_t wrap5 = add("action_wrap", {5});
    const int32_t wrap0 = add("action_wrap", {0});
    const int32_t jump = add("action_jump_to_random", {32, 32});
    load();
    // Made without a sprite, so a wrap moves the instance by exactly the room's size and the
    // expected numbers stay simple: 650 - 640 = 10 and 500 - 480 = 20.
    Instance* self = make(kMover, 0, 0, false);
    struct Case {
        int32_t script;
        float afterX, afterY;
    } cases[] = {{wrap2, 10, 20}, {wrap5, 650, 500}, {wrap0, 10, 500}};
    // Mode 0 wraps horizontally, mode 2 both ways, and mode 5 does nothing. Position and speed are
    // set afresh for each case; the speed points right and down, outwards past the edges that the
    // position has crossed.
    for (const Case& c : cases) {
        self->setPosition(650, 500);
        self->setHorizontalSpeed(1);
        self->setVerticalSpeed(1);
        real(c.script, self);
        EXPECT_EQ(self->x, c.afterX) << c.script;
        EXPECT_EQ(self->y, c.afterY) << c.script;
    }
    // A fixed seed makes the fifty jumps the same in every run, so a failure here can be repeated.
    wellSeed(7);
    for (int32_t k = 0; k < 50; ++k) {
        real(jump, self);
        // The grid arguments round the landing point to multiples of 32. The upper limits below
        // are strict: 640 and 480 themselves would already lie outside the room.
        EXPECT_EQ(std::fmod(self->x, 32.0f), 0);
        EXPECT_EQ(std::fmod(self->y, 32.0f), 0);
        EXPECT_GE(self->x, 0);
        EXPECT_LT(self->x, 640);
        EXPECT_GE(self->y, 0);
        EXPECT_LT(self->y, 480);
    }
}

TEST_F(ActionScripts, ARandomJumpGivesUpAfterNinetyNineAttempts) {
    // Grid sizes of 0 leave the random point unsnapped.
    const int32_t jump = add("action_jump_to_random", {0, 0});
    load();
    Instance* self = make(kMover, 5, 7);
    Instance* wall = make(kWall, 0, 0, false);
    ASSERT_NE(wall, nullptr);
    // A sprite of 700 by 500 at the origin of a 640 by 480 room covers every point a jump could
    // pick. Each attempt meets the solid wall, so the action has to use up its attempts and leave
    // the instance where it was.
    const int32_t cover = addEmptySprite();
    Sprite& s = *getSprite(cover);
    s.width = 700;
    s.height = 500;
    s.bboxRight = 699;
    s.bboxBottom = 499;
    s.frameCount = 1;
    wall->setSprite(cover);
    wellSeed(4321);
    real(jump, self);
    EXPECT_EQ(self->x, 5);
    // The next random number serves as a fingerprint of how many draws the action made. It is
    // compared below with the generator seeded alike and advanced by hand 198 times, two draws for
    // each of 99 attempts. The hand loop uses the bound 640 for both coordinates, so it relies on
    // a draw advancing the generator equally for any bound.
    const int32_t after = randomInt(1000000);
    wellSeed(4321);
    for (int32_t k = 0; k < 2 * kActionRandomJumpAttempts; ++k) (void)randomInt(640);
    EXPECT_EQ(randomInt(1000000), after) << "two draws for each of 99 attempts";
}

TEST_F(ActionScripts, CreationSeesTheRelativePositionBeforeItIsDone) {
    const int32_t create = add({act("action_set_relative", {1}), act("action_create_instance", {kSpawned, 16, 0})});
    const int32_t moving = add("action_create_instance_moving", {kSpawned, 5, 6, 3, 90});
    // The game has only objects 0 to 4. Creating one particular missing object is an error, unlike
    // the random choice below.
    const int32_t missing = add("action_create_instance", {77, 0, 0});
    // The first four arguments are candidate objects and the last two the position. None of these
    // four exists, so nothing is created and no error is raised.
    const int32_t noneExist = add("action_create_random_instance", {-5, 77, 88, 99, 1, 1});
    // Candidates that do not exist are left out of the draw. Object 2 is then the only choice, and
    // each of the eight calls below creates one instance, taking the count from 2 to 10 whatever
    // the random numbers are.
    const int32_t onlyThird = add("action_create_random_instance", {-5, 77, kSpawned, 99, 1, 1});
    load();
    Instance* self = make(kMover, 100, 50);
    probes.clear();
    real(create, self);
    ASSERT_EQ(probes.size(), 1u);
    // The create event already sees the final position, 100 + 16. The coordinates are thus in
    // place before the event runs, not corrected afterwards.
    EXPECT_EQ(probes[0].x, 116);
    EXPECT_EQ(probes[0].y, 50);
    EXPECT_EQ(probes[0].createDone, 0) << "the creation byte is set after the create event";
    EXPECT_EQ(countInstances(kSpawned), 1);
    real(moving, self);
    // Works only because nothing else has been created since the script ran: nextInstanceId still
    // holds the id given to the new instance.
    Instance* made = findInstanceById(nextInstanceId);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->createDone, 1);
    EXPECT_FLOAT_EQ(made->speed, 3);
    EXPECT_FLOAT_EQ(made->vspeed, -3);

    real(missing, self);
    EXPECT_TRUE(errorRaised());
    real(noneExist, self);
    EXPECT_FALSE(errorRaised());
    EXPECT_EQ(countInstances(kSpawned), 2);
    for (int32_t k = 0; k < 8; ++k) real(onlyThird, self);
    EXPECT_EQ(countInstances(kSpawned), 10);
}

TEST_F(ActionScripts, AppearanceAlarmsAndTimelines) {
    // The last argument is the mirror mode. Mode 3 mirrors both ways, which shows as a negative
    // sign on each scale: 2 becomes -2 and 3 becomes -3.
    const int32_t transform = add("action_transform_sprite", {2, 3, 45, 3});
    const int32_t blend = add("action_set_blend_2", {0x123456, 0.5});
    const int32_t alarm = add({act("action_set_relative", {1}), act("action_set_alarm", {10, 0})});
    // Alarm 12 lies outside the instance's alarms. The request is ignored without an error, unlike
    // many other bad numbers in this family.
    const int32_t alarmOut = add("action_set_alarm", {10, 12});
    // Arguments are the timeline, its position, 1 to leave it stopped, and 1 to loop. The game has
    // no timeline 4, yet the number is stored as given.
    const int32_t startStopped = add("action_start_timeline", {4, 7.5, 1, 1});
    const int32_t resume = add("action_resume_timeline", {});
    const int32_t stop = add("action_stop_timeline", {});
    const int32_t sprite = add("action_set_sprite", {55, -1, 0.25});
    load();
    Instance* self = make(kMover, 0, 0);
    real(transform, self);
    EXPECT_EQ(self->imageXScale, -2);
    EXPECT_EQ(self->imageYScale, -3);
    EXPECT_EQ(self->imageAngle, 45);
    real(blend, self);
    EXPECT_EQ(self->imageBlend, 0x123456);
    EXPECT_EQ(self->imageAlpha, 0.5f);

    self->setAlarm(0, 5);
    real(alarm, self);
    EXPECT_EQ(self->alarm(0), 15);
    // -1 marks an alarm that is off. A relative setting starts such an alarm from 0, so 10 is
    // expected rather than 9, whereas the running alarm above went from 5 to 15.
    self->setAlarm(0, -1);
    real(alarm, self);
    EXPECT_EQ(self->alarm(0), 10);
    real(alarmOut, self);
    EXPECT_FALSE(errorRaised());

    real(startStopped, self);
    EXPECT_EQ(self->timelineIndex, 4);
    EXPECT_EQ(self->timelinePosition, 7.5f);
    EXPECT_EQ(self->timelineRunning, 0);
    EXPECT_EQ(self->timelineLoop, 1);
    real(resume, self);
    EXPECT_EQ(self->timelineRunning, 1);
    EXPECT_EQ(self->timelinePosition, 7.5f) << "resumed from where it stood";
    real(stop, self);
    EXPECT_EQ(self->timelinePosition, 0);
    EXPECT_EQ(self->timelineRunning, 0);

    // Gives the image index a recognisable value, so that the -1 in the script can be seen to mean
    // keep the index rather than write it.
    self->imageIndex = 2;
    real(sprite, self);
    EXPECT_TRUE(errorRaised()) << "sprite 55 does not exist";
    EXPECT_EQ(self->imageIndex, 2) << "a negative index leaves it";
    EXPECT_EQ(self->imageSpeed, 0.25f) << "the speed is written all the same";
}

// Filled by a lambda without captures, which can reach only objects with static storage. The test
// clears it before use because it outlives the test.
std::vector<int64_t> sleeps;

// The hook receives microseconds while the action takes milliseconds. 5000 ms is cut to the limit
// of 3000000; 1e12 ms would overflow the conversion and saturates before the same cut; -10 becomes
// 0; and 12.3456 ms is 12345.6 microseconds, rounded to 12346.
TEST_F(ActionScripts, SleepsSaturateThenStopAtThreeSeconds) {
    const int32_t five = add("action_sleep", {5000, 0});
    const int32_t huge = add("action_sleep", {1e12, 0});
    const int32_t negative = add("action_sleep", {-10, 0});
    const int32_t short_ = add("action_sleep", {12.3456, 0});
    load();
    sleeps.clear();
    // Replacing the hook records the wanted time instead of waiting, so the six seconds of capped
    // sleeps cost the test nothing.
    actionBuiltinHooks.sleep = [](int64_t us) { sleeps.push_back(us); };
    Instance* self = make(kMover, 0, 0);
    for (int32_t s : {five, huge, negative, short_}) real(s, self);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{3000000, 3000000, 0, 12346}));
    EXPECT_EQ(actionSleepMicroseconds(-1e12), 0) << "a negative overflow saturates too";
}

TEST_F(ActionScripts, MessagesConvertHashesAndQuestionsAnswerThroughTheDialog) {
    const int32_t twoLines = add({{"action_show_message", {pushText("a#b")}}});
    // The C++ literal puts two backslashes in front of '#' in the game text. The message then
    // shows a plain '#', so a backslash protects it from becoming a line break.
    const int32_t escaped = add({{"action_show_message", {pushText("a\\\\#b")}}});
    const int32_t number = add("action_show_message", {12});
    load();
    // The scripted backend keeps each message in a list instead of opening a window. The list is
    // emptied once straight after, so that showings left by an earlier test are not counted.
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    (void)platform::takeErrorDialogShowings();
    Instance* self = make(kMover, 0, 0);
    for (int32_t s : {twoLines, escaped, number}) real(s, self);
    const auto showings = platform::takeErrorDialogShowings();
    // Switched back before the first assertion, because a failing ASSERT would leave the function
    // and keep the scripted backend for the tests that follow.
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
    ASSERT_EQ(showings.size(), 3u);
    EXPECT_EQ(showings[0].text, "a\rb") << "'#' becomes the line break";
    EXPECT_EQ(showings[1].text, "a#b");
    EXPECT_EQ(showings[2].text, "12");
}

TEST_F(ActionScripts, RoomOrderTestsInASingleRoomGame) {
    const int32_t previous = add("action_previous_room_exists", {});
    const int32_t next = add("action_next_room_exists", {});
    const int32_t end = add("action_end_game", {});
    load();
    Instance* self = make(kMover, 0, 0);
    EXPECT_EQ(real(previous, self), 0);
    EXPECT_EQ(real(next, self), 0);
    real(end, self);
    // Ending the game is a request for the frame loop to act on later. The script itself returns
    // normally, so the pending code is all there is to check here.
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
}

TEST_F(ActionScripts, RandomChance) {
    const int32_t one = add("action_if_random_chance", {1});
    const int32_t half = add("action_if_random_chance", {0.5});
    const int32_t negative = add("action_if_random_chance", {-3});
    const int32_t two = add("action_if_random_chance", {2});
    load();
    Instance* self = make(kMover, 0, 0);
    // Any chance of one or less succeeds every time. Fifty repeats each for 1, 0.5 and -3 make a
    // draw that succeeds only often very unlikely to pass.
    for (int32_t k = 0; k < 50; ++k) {
        EXPECT_EQ(real(one, self), 1);
        EXPECT_EQ(real(half, self), 1);
        EXPECT_EQ(real(negative, self), 1);
    }
    // Seeded so that the hit count is the same in every run; the tolerance then only has to allow
    // for the one sequence of this seed.
    wellSeed(2024);
    int32_t hits = 0;
    for (int32_t k = 0; k < 2000; ++k) hits += int32_t(real(two, self));
    // 1001 of 2000 on average; three standard deviations are about 67.
    EXPECT_NEAR(hits, 1001, 67);
    // The bound is the argument times 1000. For 3e6 that is 3e9, above the largest 32-bit value of
    // 2147483647, so it is clamped instead of wrapping to a negative number.
    EXPECT_EQ(actionChanceBound(2), 2000);
    EXPECT_EQ(actionChanceBound(3e6), INT32_MAX) << "past the 32-bit range the bound clamps";
}

TEST_F(ActionScripts, FreeAndOccupiedAreNoComplements) {
    const int32_t free0 = add("action_if_position_free", {20, 20, 0});
    const int32_t occupied0 = add("action_if_position_occupied", {20, 20, 0});
    const int32_t free1 = add("action_if_position_free", {20, 20, 1});
    const int32_t occupied1 = add("action_if_position_occupied", {20, 20, 1});
    const int32_t objectAt = add({act("action_set_relative", {1}), act("action_if_object_at", {kMover, 20, 20})});
    const int32_t count = add("action_if_instance_count", {kMover, 2, 0});
    load();
    Instance* self = make(kMover, 0, 0);
    // Tested at (20, 20), self would cover 20 to 35 each way and this instance covers 25 to 40, so
    // they overlap. As it is not solid, the two modes give different answers.
    make(kMover, 25, 25);  // not solid
    EXPECT_EQ(real(free0, self), 1) << "mode 0 looks at solid instances only";
    EXPECT_EQ(real(occupied0, self), 1) << "mode 0 looks at every instance";
    // Mode 1 swaps what each question looks at: the free test now counts every instance and finds
    // this one, while the occupied test counts only solid ones and finds none. That is why both
    // answers are 0.
    EXPECT_EQ(real(free1, self), 0);
    EXPECT_EQ(real(occupied1, self), 0);
    // The relative offset is added to self at (0, 0), and the other mover overlaps self there.
    EXPECT_EQ(real(objectAt, self), 1);
    EXPECT_EQ(real(count, self), 1);
    // The last argument picks the comparison: 0 equal, 1 smaller, 2 larger. There are two movers,
    // so 2 is smaller than 3; the object without instances has a count of 0, which equals 0 and is
    // not larger than it.
    EXPECT_TRUE(actionCompareInstanceCount(kMover, 3, 1));
    EXPECT_FALSE(actionCompareInstanceCount(kLonely, 0, 2));
    EXPECT_TRUE(actionCompareInstanceCount(kLonely, 0, 0));
}

TEST_F(ActionScripts, LivesAndHealthRaiseTheirEventsOnlyOnTheWayDown) {
    const int32_t loseLife = add({act("action_set_relative", {1}), act("action_set_lives", {-1})});
    const int32_t noHealth = add("action_set_health", {0});
    const int32_t score = add({act("action_set_relative", {1}), act("action_set_score", {7})});
    const int32_t ifScore = add("action_if_score", {10, 2});
    load();
    Instance* self = make(kMover, 0, 0);
    // Two watchers show that the event goes to every instance having it and not just to one. Self
    // is a mover without this event, so it adds no record.
    make(kWatcher, 0, 0);
    make(kWatcher, 0, 0);
    gameGlobals.lives = 1;
    probes.clear();
    real(loseLife, self);
    EXPECT_EQ(gameGlobals.lives, 0);
    ASSERT_EQ(probes.size(), 2u) << "the event on every watcher, once";
    EXPECT_EQ(probes[0].tag, 6);
    probes.clear();
    // Lives go from 0 to -1. They were not above zero before the change, so the event does not run
    // again, although the count keeps falling.
    real(loseLife, self);
    EXPECT_EQ(gameGlobals.lives, -1);
    EXPECT_TRUE(probes.empty());
    gameGlobals.health = 0;
    real(noHealth, self);
    EXPECT_TRUE(probes.empty());
    // Any amount above zero counts as alive: going from 0.5 to 0 raises the event, while setting 0
    // over 0 just before raised none.
    gameGlobals.health = 0.5;
    real(noHealth, self);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].tag, 9);

    gameGlobals.score = 5;
    real(score, self);
    EXPECT_EQ(gameGlobals.score, 12);
    // Operation 2 is larger: the score is now 5 + 7 = 12, which is above 10.
    EXPECT_EQ(real(ifScore, self), 1);
}

TEST_F(ActionScripts, IfVariableComparesByKind) {
    const int32_t texts = add({{"action_if_variable", {pushText("ab"), pushText("ab"), pushReal(0)}}});
    // A number and a text are never converted to each other. Even 1 against "1" raises an error,
    // and the answer is 0.
    const int32_t mixed = add({{"action_if_variable", {pushReal(1), pushText("1"), pushReal(0)}}});
    // Texts are ordered by their characters, not by length: "ab" is smaller than "b".
    const int32_t order = add({{"action_if_variable", {pushText("ab"), pushText("b"), pushReal(1)}}});
    load();
    Instance* self = make(kMover, 0, 0);
    EXPECT_EQ(real(texts, self), 1) << "two records holding equal texts";
    EXPECT_FALSE(errorRaised());
    EXPECT_EQ(real(mixed, self), 0);
    EXPECT_TRUE(errorRaised());
    EXPECT_EQ(real(order, self), 1);

    // Rows for kinds that scripts do not easily produce, compared directly. Operations 3 and 4 are
    // smaller-or-equal and larger-or-equal. The row with 2 to the 60th plus 1 needs an integer
    // comparison, since a double holds 53 significant bits and would make both numbers equal.
    // Distinct pointers fail every comparison, as they have no order.
    struct Case {
        const char* what;
        Value a, b;
        int32_t operation;
        bool expect;
    } cases[] = {
        {"reals smaller", Value::makeReal(1), Value::makeReal(2), 1, true},
        {"reals larger or equal", Value::makeReal(2), Value::makeReal(2), 4, true},
        {"booleans equal", Value::makeBool(true), Value::makeBool(true), 0, true},
        {"32-bit by value", Value::makeInt32(-3), Value::makeInt32(4), 1, true},
        {"64-bit by value", Value::makeInt64(int64_t(1) << 40), Value::makeInt64(1), 2, true},
        {"64-bit beyond a double's precision", Value::makeInt64((int64_t(1) << 60) + 1),
         Value::makeInt64(int64_t(1) << 60), 0, false},
        {"the same pointer is equal", Value::makePointer(&probes), Value::makePointer(&probes), 3, true},
        {"other pointers are neither smaller", Value::makePointer(&probes), Value::makePointer(&sleeps), 1, false},
        {"nor larger", Value::makePointer(&probes), Value::makePointer(&sleeps), 4, false},
        {"nor equal", Value::makePointer(&probes), Value::makePointer(&sleeps), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(valuesCompare(c.a, c.b, c.operation), c.expect) << c.what;
}

TEST_F(ActionScripts, ScriptsRunWithTheirErrorPassedOnAndCaptionsAreCopied) {
    const int32_t expression = add({{"action_if_expression", {pushText("kept")}}});
    // A two-character direction pattern raises a non-fatal error inside the script.
    scripts.push_back("code failing\n    push.d 3\n    conv.d.v\n    push.s \"11\"\n    conv.s.v\n"
                      "    call.i action_move_fixed_directions(2)\n    ret.v\nend\nscript failing failing\n");
    // The size is read before add() appends its own entry, so size - 1 is the number of the
    // handwritten script pushed just above. The remaining five values are the arguments passed to
    // it.
    const int32_t run = add("action_execute_script", {double(scripts.size() - 1), 1, 2, 3, 4, 5});
    const int32_t caption = add({{"action_set_caption",
                                  {pushReal(1), pushText("S: "), pushReal(0), pushText("L#"), pushReal(1),
                                   pushReal(3)}}});
    load();
    Instance* self = make(kMover, 0, 0);
    // Goes through call() because the result is a text. The expression action hands its argument
    // back unchanged, and the Value has to be released here once its text has been checked.
    Value v = call(expression, self);
    ASSERT_TRUE(v.is(ValueKind::String));
    EXPECT_STREQ(v.stringText(), "kept");
    v.release();
    real(run, self);
    EXPECT_TRUE(errorRaised()) << "the script's error is raised again";

    // The arguments come in pairs of a show flag and a caption, for score, lives and health. The
    // caption for health is the number 3, so its text becomes empty, while the flag before it
    // still takes effect.
    real(caption, self);
    EXPECT_TRUE(gameGlobals.captionsSet);
    EXPECT_TRUE(gameGlobals.showScore);
    EXPECT_FALSE(gameGlobals.showLives);
    EXPECT_TRUE(gameGlobals.showHealth);
    ASSERT_NE(gameGlobals.scoreCaption, nullptr);
    EXPECT_STREQ(gameGlobals.scoreCaption->text, "S: ");
    EXPECT_EQ(gameGlobals.scoreCaption->refCount, 1) << "a copy of its own";
    // The '#' is stored as it stands in the caption. Converting it to a line break is left to
    // drawing.
    EXPECT_STREQ(gameGlobals.livesCaption->text, "L#");
    EXPECT_STREQ(gameGlobals.healthCaption->text, "") << "an argument that is no text gives an empty caption";
}

TEST_F(ActionScripts, SnapContactBounceAndPathRows) {
    const int32_t snap = add("action_snap_to_grid", {16, 0});
    const int32_t contact = add("action_move_to_contact", {0, 0, 0});
    const int32_t contactShort = add("action_move_to_contact", {0, 10, 0});
    const int32_t contactAll = add("action_move_to_contact", {0, -5, 1});
    const int32_t bounce = add("action_bounce", {0, 0});
    const int32_t bounceAll = add("action_bounce", {0, 1});
    load();
    Instance* self = make(kMover, 37, 50.5f);
    // 37 on a grid of 16 goes to 32, the nearest multiple. A grid size of 0 switches snapping off
    // for that axis, which the half pixel in y makes visible.
    real(snap, self);
    EXPECT_EQ(self->x, 32);
    EXPECT_EQ(self->y, 50.5f) << "a vertical snap of 0 leaves y";

    // A solid wall at x 100 and a plain (not solid) instance at x 50, both 16 wide.
    make(kWall, 100, 0);
    Instance* plain = make(kMover, 50, 0);
    struct Case {
        const char* what;
        int32_t script;
        float afterX;
    } contacts[] = {
        {"a maximum of 0 is 1000 steps, stopping before the wall", contact, 84},
        {"at most 10 steps", contactShort, 10},
        {"every instance blocks with all", contactAll, 34},
    };
    // With self 16 wide, the wall at 100 is first touched from x 85, so movement stops at 84; the
    // plain instance at 50 stops it at 34. A negative maximum works like 0 and allows 1000 steps.
    // The plain instance does not stop the first two cases because only solid ones count there.
    for (const Case& c : contacts) {
        self->setPosition(0, 0);
        real(c.script, self);
        EXPECT_EQ(self->x, c.afterX) << c.what;
        EXPECT_EQ(self->y, 0) << c.what;
    }

    // Moving right at 8 just before the wall bounces; before the plain instance only with all.
    struct BounceCase {
        const char* what;
        float x;
        int32_t script;
        float afterHspeed;
    } bounces[] = {
        {"before the wall", 80, bounce, -8},
        {"before the plain instance", 30, bounce, 8},
        {"before the plain instance, all", 30, bounceAll, -8},
    };
    // What matters is the next position. From 80 a step of 8 would cover 88 to 103 and reach the
    // wall at 100; from 30 it would cover 38 to 53 and reach the plain instance at 50. Neither
    // start overlaps anything, so the reversal comes from looking ahead.
    for (const BounceCase& c : bounces) {
        self->setPosition(c.x, 0);
        self->setHorizontalSpeed(8);
        self->setVerticalSpeed(0);
        real(c.script, self);
        EXPECT_EQ(self->hspeed, c.afterHspeed) << c.what;
    }
    (void)plain;
}

TEST_F(ActionScripts, PathsStartRelativeOrAbsoluteAndEnd) {
    // The game has no paths: the first one added at run time is path 0.
    const int32_t p = 0;
    // After the path number come the speed, the action at the path's end, and a last argument
    // where 0 starts relative to the instance and 1 starts at the path's own coordinates.
    const int32_t relativeStart = add("action_path_start", {double(p), 4, 1, 0});
    const int32_t absoluteStart = add("action_path_start", {double(p), 2, 3, 1});
    const int32_t missing = add("action_path_start", {double(p + 5), 2, 0, 1});
    const int32_t stop = add("action_path_end", {});
    load();
    // The scripts were written with path number 0 before any path existed. The assertion stops the
    // test if the new path gets another number, as every later check would then concern the wrong
    // path.
    ASSERT_EQ(addPath(), p);
    getPath(p)->addPoint(10, 20, 100);
    getPath(p)->addPoint(110, 20, 100);
    Instance* self = make(kMover, 50, 60);
    real(relativeStart, self);
    EXPECT_EQ(self->pathIndex, p);
    EXPECT_EQ(self->pathSpeed, 4);
    EXPECT_EQ(self->pathEndAction, 1);
    EXPECT_EQ(self->x, 50) << "relative: the path starts where the instance stands";
    EXPECT_EQ(self->y, 60);
    real(stop, self);
    EXPECT_EQ(self->pathIndex, -1);
    real(absoluteStart, self);
    EXPECT_EQ(self->pathIndex, p);
    EXPECT_EQ(self->pathEndAction, 3);
    EXPECT_EQ(self->x, 10) << "absolute: the instance jumps to the path's start";
    EXPECT_EQ(self->y, 20);
    // The instance is still on path 0 from the absolute start. Asking for a path that does not
    // exist ends that one and raises no error.
    real(missing, self);
    EXPECT_EQ(self->pathIndex, -1) << "a missing path leaves the instance without one";
    EXPECT_FALSE(errorRaised());
}

TEST_F(ActionScripts, StepsTowardsAPointGoStraightOrAroundWhatBlocks) {
    const int32_t straight = add("action_step_towards", {10, 0, 4, 0});
    const int32_t down = add({act("action_set_relative", {1}), act("action_step_towards", {0, 10, 4, 0})});
    const int32_t far = add("action_step_towards", {60, 0, 8, 0});
    const int32_t farAll = add("action_step_towards", {60, 0, 8, 1});
    const int32_t avoiding = add("action_step_towards_avoiding", {100, 0, 4, 0});
    const int32_t avoidingAll = add("action_step_towards_avoiding", {100, 0, 4, 1});
    const int32_t avoidingRelative =
        add({act("action_set_relative", {1}), act("action_step_towards_avoiding", {0, -40, 4, 0})});
    load();
    // The settings are shared by the avoiding steps and fixed here because the table below depends
    // on them: turning by at most 30 degrees in a step, looking three steps ahead, and turning on
    // the spot when every direction is blocked.
    setMotionPotentialSettings(30, 10, 3, true);
    Instance* self = make(kMover, 0, 0);
    real(straight, self);
    // A step covers at most the given speed, so 4 of the 10 pixels are taken. The next check
    // starts from this position and adds its relative goal to it.
    EXPECT_EQ(self->x, 4);
    EXPECT_EQ(self->direction, 0);
    real(down, self);
    EXPECT_EQ(self->x, 4);
    EXPECT_EQ(self->y, 4) << "relative: 10 below where it stood, 4 of them taken";
    EXPECT_EQ(self->direction, 270);

    // A plain (not solid) instance at x 20 blocks only when every instance counts.
    make(kMover, 20, 0);
    struct Case {
        const char* what;
        int32_t script;
        float afterX, afterY, afterDirection;
    } cases[] = {
        {"straight past a plain instance", far, 8, 0, 0},
        {"straight, every instance blocks", farAll, 0, 0, 0},
        {"around: a plain instance is no obstacle", avoiding, 4, 0, 0},
        // Every direction within 30 degrees meets it three steps ahead: it turns on the spot.
        {"around, every instance blocks", avoidingAll, 0, 0, 30},
        {"around, relative goal straight up", avoidingRelative, 0, -4, 90},
    };
    // Going straight looks only at the next position. At 8 self covers 8 to 23 and overlaps the
    // plain instance at 20, so it stays when all count. An avoiding step of 4 would still be clear
    // at 4 to 19, but three steps ahead it covers 12 to 27, so it is refused as well.
    for (const Case& c : cases) {
        self->setPosition(0, 0);
        // A step may turn only 30 degrees. Starting from direction 0, a goal straight up could not
        // be reached in one call, so this case begins already facing it.
        self->setDirection(c.script == avoidingRelative ? 90 : 0);
        real(c.script, self);
        // Straight up moves x by the single-precision cosine of 90 degrees.
        EXPECT_NEAR(self->x, c.afterX, 1e-5) << c.what;
        EXPECT_NEAR(self->y, c.afterY, 1e-5) << c.what;
        EXPECT_FLOAT_EQ(self->direction, c.afterDirection) << c.what;
    }
}

TEST_F(ActionScripts, QuestionsAreAnsweredThroughTheDialog) {
    const int32_t ask = add({{"action_if_question", {pushText("Go on?#Sure")}}});
    load();
    platform::setDialogBackend(platform::DialogBackend::Scripted);
    platform::clearScriptedDialogAnswers();
    Instance* self = make(kMover, 0, 0);
    platform::ScriptedDialogAnswer yes, no;
    yes.button = kYesButton;
    no.button = kNoButton;
    // Two answers are queued for three questions. They are used in order, and the third call finds
    // the queue empty.
    platform::queueScriptedDialogAnswer(yes);
    platform::queueScriptedDialogAnswer(no);
    // Output printed while the dialogs are answered is captured and dropped, to keep it out of the
    // test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(real(ask, self), 1);
    EXPECT_EQ(real(ask, self), 0);
    EXPECT_EQ(real(ask, self), 0) << "no answer left: nothing shown, no";
    testing::internal::GetCapturedStdout();
    const std::vector<platform::DialogShowing> shown = platform::takeDialogShowings();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, kActionQuestionCaption);
    EXPECT_EQ(shown[0].itemText(kQuestionTextItem), "Go on?\rSure") << "'#' became a line break";
    platform::clearScriptedDialogAnswers();
    platform::setDialogBackend(platform::DialogBackend::Automatic);
}

TEST_F(ActionScripts, MouseButtonsAndTheGrid) {
    int32_t buttons[5];
    // The fifth script asks for button 7, a number that is no mouse button. All five are numbered
    // by index, so the expected values below list the buttons as 0, 1, 2, 3 and 7.
    for (int32_t b = 0; b < 5; ++b) buttons[b] = add("action_if_mouse_button", {double(b == 4 ? 7 : b)});
    const int32_t grid16 = add("action_if_on_grid", {16, 16});
    const int32_t gridY = add("action_if_on_grid", {0, 16});
    const int32_t gridNone = add("action_if_on_grid", {-16, 0});
    load();
    // These hooks belong to the whole program and are not reset by TearDown, so the test saves
    // them and puts them back itself.
    const FrameLoopHooks savedLoop = frameLoopHooks;
    const GlobalVariableHooks savedGlobals = globalVariableHooks;
    static int32_t held;  // the button held now (0: none)
    frameLoopHooks.mouseButtonDown = [](int32_t button) { return button == held; };
    // Always reports the middle button as released. Button 3 must therefore answer 1 in every row,
    // even while another is held, which shows that it is asked about its release and not whether
    // it is down.
    frameLoopHooks.mouseButtonReleased = [](int32_t button) { return button == 3; };
    globalVariableHooks.currentMouseButton = [](int32_t device) { return device == 0 ? held : 0; };
    Instance* self = make(kMover, 0, 0);
    // Button 0 asks whether no button is held, and the unknown number 7 gives the same answers as
    // 0. In the rows with a held button both are 0 and only the matching one is 1.
    struct Case {
        int32_t held;
        double expect[5];  // buttons 0, 1, 2, 3 and 7
    } cases[] = {
        {0, {1, 0, 0, 1, 1}},  // the middle button went up this step
        {1, {0, 1, 0, 1, 0}},
        {2, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        held = c.held;
        for (int32_t b = 0; b < 5; ++b) EXPECT_EQ(real(buttons[b], self), c.expect[b]) << c.held << ' ' << b;
    }
    frameLoopHooks = savedLoop;
    globalVariableHooks = savedGlobals;

    // Coordinates count as on the grid within a small tolerance: 32.00005 passes and 32.001 does
    // not. Negative multiples pass as well. A grid size of 0 or less skips that axis, so any
    // position passes when both are skipped.
    struct GridCase {
        float x, y;
        int32_t script;
        double expect;
    } grid[] = {
        {32, 48, grid16, 1},       {-16, -32, grid16, 1},     {32.00005f, 48, grid16, 1},
        {32.001f, 48, grid16, 0},  {32, 47.5f, grid16, 0},    {33, 48, gridY, 1},
        {33, 47, gridY, 0},        {33.3f, 47.7f, gridNone, 1},
    };
    for (const GridCase& g : grid) {
        self->setPosition(g.x, g.y);
        EXPECT_EQ(real(g.script, self), g.expect) << g.x << ',' << g.y << " script " << g.script;
    }
}

// One list for four different hooks, so that the order between drawing and sleeping can be checked
// and not only that each was called.
std::vector<std::string> loopCalls;

TEST_F(ActionScripts, ASleepDrawsTheFrameFirstWhenAsked) {
    const int32_t redraw = add("action_sleep", {20, 1});
    const int32_t plain = add("action_sleep", {20, 0});
    load();
    const FrameLoopHooks saved = frameLoopHooks;
    loopCalls.clear();
    frameLoopHooks.drawFrame = [] { loopCalls.push_back("draw"); };
    frameLoopHooks.endDrawFrame = [](bool present) { loopCalls.push_back(present ? "end present" : "end"); };
    frameLoopHooks.beginDrawFrame = [] { loopCalls.push_back("begin"); };
    actionBuiltinHooks.sleep = [](int64_t us) { loopCalls.push_back("sleep " + std::to_string(us)); };
    Instance* self = make(kMover, 0, 0);
    real(redraw, self);
    // The frame is drawn and presented before the wait, so the player sees it during the sleep. A
    // new frame is begun before the sleep as well, which leaves one open for the drawing that
    // follows in the script.
    EXPECT_EQ(loopCalls, (std::vector<std::string>{"draw", "end present", "begin", "sleep 20000"}));
    loopCalls.clear();
    real(plain, self);
    EXPECT_EQ(loopCalls, (std::vector<std::string>{"sleep 20000"}));
    frameLoopHooks = saved;
}

struct DrawnCall {
    // One record type for all drawing hooks. The text, or the kind and number, goes here; fields
    // that a hook has no value for are filled with zeros.
    std::string what;
    float x1, y1, x2, y2;
    uint32_t back, low, middle, high;
    bool showBack;
    double amount;
};
std::vector<DrawnCall> drawn;

// All scripts run in sequence and one list collects their calls, so the indices checked below
// depend on this order. Seven calls come from six scripts: one for the table, the score, the bar
// and the value, three for the lives, and none for the missing sprite.
TEST_F(ActionScripts, DrawingRowsHandTheirWorkToTheHooks) {
    const int32_t highScores = add("action_show_high_scores", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const int32_t score = add({act("action_set_relative", {1}),
                               {"action_draw_score", {pushReal(1), pushReal(2), pushText("Score#")}}});
    const int32_t lives = add("action_draw_lives_images", {10, 20, 0});
    // Sprite 42 does not exist, so nothing is drawn for any of the three lives. Only the total
    // number of calls shows it.
    const int32_t livesMissing = add("action_draw_lives_images", {10, 20, 42});
    const int32_t bar = add({act("action_set_relative", {1}), act("action_draw_health_bar", {0, 0, 100, 10, 5, 3})});
    const int32_t value = add({{"action_draw_value", {pushText("a#b"), pushReal(3), pushReal(4)}}});
    load();
    drawn.clear();
    actionBuiltinHooks.drawHighScoreTable = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        drawn.push_back({"scores", float(x1), float(y1), float(x2), float(y2), 0, 0, 0, 0, false, 0});
    };
    actionBuiltinHooks.drawText = [](float x, float y, const char* text) {
        drawn.push_back({text, x, y, 0, 0, 0, 0, 0, 0, false, 0});
    };
    actionBuiltinHooks.drawSpriteFrame = [](int32_t sprite, int32_t frame, float x, float y) {
        drawn.push_back({"sprite " + std::to_string(sprite) + " " + std::to_string(frame), x, y, 0, 0, 0, 0, 0, 0,
                         false, 0});
    };
    actionBuiltinHooks.drawHealthBar = [](float x1, float y1, float x2, float y2, double amount, uint32_t back,
                                          uint32_t low, uint32_t middle, uint32_t high, int32_t direction,
                                          bool showBack, bool showBorder) {
        EXPECT_EQ(direction, 0);
        EXPECT_TRUE(showBorder);
        drawn.push_back({"bar", x1, y1, x2, y2, back, low, middle, high, showBack, amount});
    };
    Instance* self = make(kMover, 30, 40);
    gameGlobals.score = 42;
    gameGlobals.lives = 3;
    gameGlobals.health = 50;
    for (int32_t s : {highScores, score, lives, livesMissing, bar, value}) real(s, self);
    ASSERT_EQ(drawn.size(), 7u);
    EXPECT_EQ(drawn[0].what, "scores");
    // The corners of 0 in the script are not used. The table is 200 by 200 around the centre of
    // the room, (320, 240), giving (220, 140) to (420, 340).
    EXPECT_EQ(drawn[0].x1, 220);
    EXPECT_EQ(drawn[0].y1, 140);
    EXPECT_EQ(drawn[0].x2, 420);
    EXPECT_EQ(drawn[0].y2, 340);
    // The score is added to the end of the caption, and '#' is converted in the joined text. The
    // position is self's (30, 40) plus (1, 2).
    EXPECT_EQ(drawn[1].what, "Score\r42");
    EXPECT_EQ(drawn[1].x1, 31);
    EXPECT_EQ(drawn[1].y1, 42);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(drawn[2 + i].what, "sprite 0 0");
        // One image per life, each one sprite width further right: 10, 26 and 42.
        EXPECT_EQ(drawn[2 + i].x1, 10 + 16 * i);
        EXPECT_EQ(drawn[2 + i].y1, 20);
    }
    const DrawnCall& b = drawn[5];
    // Both corners are moved by self's position, so the bar keeps its size of 100 by 10.
    EXPECT_EQ(b.x1, 30);
    EXPECT_EQ(b.y1, 40);
    EXPECT_EQ(b.x2, 130);
    EXPECT_EQ(b.y2, 50);
    // Back choice 5 and bar choice 3 are looked up in tables. The back gets its own colour and is
    // shown, while the bar has the same colour at its low and high ends and so does not change
    // with the health.
    EXPECT_EQ(b.back, 0x000080u);
    EXPECT_EQ(b.low, 0x808080u);
    EXPECT_EQ(b.high, 0x808080u);
    EXPECT_TRUE(b.showBack);
    EXPECT_EQ(b.amount, 50);
    EXPECT_EQ(drawn[6].what, "a#b") << "the value is drawn without '#' conversion";
}

// ---------------------------------------------------------------- particles, sounds, CD, cursor, window and drawing

class ActionMedia : public ActionScripts {
protected:
    void SetUp() override {
        ActionScripts::SetUp();
        // The particle and sound actions have hook sets of their own, so they are installed on top
        // of those set by the base fixture.
        installActionParticleHooks();
        installActionSoundHooks();
    }
    // Particles are shut down while the loaded game still exists, because the base class ends the
    // game. The cursor shape hook and cursor sprite are reset here, as the base class knows
    // nothing of them.
    void TearDown() override {
        shutdownParticles();
        actionParticleHooks = ActionParticleHooks{};
        actionSoundHooks = ActionSoundHooks{};
        gameRunHooks.setCursorShape = nullptr;
        gameGlobals.cursorSprite = -1;
        ActionScripts::TearDown();
    }
    // Turns an action's slot number into the engine's particle type. A missing one fails the test
    // but still returns a valid reference to an empty type, so the checks after it report
    // differences instead of reading through null.
    const ParticleType& typeOf(int32_t n) {
        static const ParticleType none{};
        const ParticleType* t = findParticleType(actionParticleState.types[n]);
        EXPECT_NE(t, nullptr) << "action type " << n;
        return t ? *t : none;
    }
};

TEST_F(ActionMedia, ATypeRowBeforeAnySystemMakesTheSystemAndItsType) {
    const int32_t shape = add("action_particle_type_shape", {3, 4, 0.5, 1.5, 0x0000FF, 0x00FF00});
    load();
    // No create action has run. The first row that needs a particle system makes one by itself,
    // and with it the type for its slot.
    real(shape, make(kMover, 0, 0));
    EXPECT_FALSE(errorRaised());
    ASSERT_NE(actionParticleState.system, -1);
    EXPECT_TRUE(particleSystemExists(actionParticleState.system));
    const ParticleType& t = typeOf(3);
    EXPECT_EQ(t.shape, 4);
    EXPECT_EQ(t.sizeMin, 0.5f);
    EXPECT_EQ(t.sizeMax, 1.5f);
    EXPECT_EQ(t.sizeChange, 0);
    EXPECT_EQ(t.colourMode, int32_t(ParticleColourMode::Two));
    EXPECT_EQ(t.colourParams[0], 0x0000FF);
    EXPECT_EQ(t.colourParams[1], 0x00FF00);
    // Only the slot named in the row may be filled, so a wrong index into the table shows up here.
    for (int32_t n = 0; n < kActionParticleSlots; ++n) {
        if (n == 3) continue;
        EXPECT_EQ(actionParticleState.types[n], -1) << n;
    }
}

TEST_F(ActionMedia, CreatingTheSystemAgainReusesItClearedAndForgetsTheTables) {
    const int32_t create = add({act("action_particle_system_create", {5}), act("action_particle_type_life", {0, 30, 40}),
                                act("action_particle_emitter_create", {0, 0, 10, 20, 10, 20}),
                                act("action_particle_emitter_burst", {0, 0, 7})});
    const int32_t again = add("action_particle_system_create", {-3});
    const int32_t clear = add("action_particle_system_clear", {});
    load();
    Instance* self = make(kMover, 0, 0);
    real(create, self);
    // Both engine ids are kept, because after the second create the tables no longer hold the type
    // and only the id can show that it still exists.
    const int32_t system = actionParticleState.system, firstType = actionParticleState.types[0];
    EXPECT_EQ(particleCount(system), 7);
    EXPECT_EQ(findParticleSystem(system)->depth, 5);
    real(again, self);
    // The same system is kept, but its depth changes from 5 to -3 and its seven particles are
    // gone.
    EXPECT_EQ(actionParticleState.system, system);
    EXPECT_EQ(particleCount(system), 0);
    EXPECT_EQ(findParticleSystem(system)->depth, -3);
    for (int32_t n = 0; n < kActionParticleSlots; ++n) {
        EXPECT_EQ(actionParticleState.types[n], -1);
        EXPECT_EQ(actionParticleState.emitters[n], -1);
    }
    EXPECT_TRUE(particleTypeExists(firstType)) << "types belong to the game, not the system";
    real(create, self);
    // The first type is still in the engine, but its slot was forgotten, so running the script
    // again cannot find it and makes another.
    EXPECT_NE(actionParticleState.types[0], firstType) << "the next type row makes a fresh type";
    EXPECT_EQ(particleCount(system), 7);
    real(clear, self);
    EXPECT_EQ(particleCount(system), 0);
    EXPECT_FALSE(errorRaised());
}

TEST_F(ActionMedia, TypeRowsCallTheSettersWithTheirArguments) {
    // The rows share one script because the order matters: the secondary row at the end looks up
    // slot 2, which must have been made by then, and slot 9, which no row makes.
    const int32_t rows = add({act("action_particle_type_speed", {1, 2, 3, 10, 20, 0.1}),
                              act("action_particle_type_sprite", {2, 5, 0, 1, 2, 0.25}),
                              act("action_particle_type_colour", {1, 0, 0x10, 0x20, 0.2, 0.8}),
                              act("action_particle_type_colour_2", {2, 1, 0x30, 0x40, 1, 0}),
                              act("action_particle_type_gravity", {1, 0.5, 270}),
                              act("action_particle_type_life", {2, 15, 25}),
                              act("action_particle_type_secondary", {1, 2, 3, 9, -4})});
    load();
    real(rows, make(kMover, 0, 0));
    EXPECT_FALSE(errorRaised());
    const ParticleType& one = typeOf(1);
    EXPECT_EQ(one.speedMin, 2);
    EXPECT_EQ(one.speedMax, 3);
    // The last argument of the speed row is a friction of 0.1. It is stored negated as the change
    // in speed for each step, so a positive friction slows the particle.
    EXPECT_EQ(one.speedChange, -0.1f) << "friction slows the particles";
    EXPECT_EQ(one.speedWiggle, 0);
    EXPECT_EQ(one.directionMin, 10);
    EXPECT_EQ(one.directionMax, 20);
    EXPECT_EQ(one.directionChange, 0);
    EXPECT_EQ(one.gravityAmount, 0.5f);
    EXPECT_EQ(one.gravityDirection, 270);
    EXPECT_EQ(one.colourMode, int32_t(ParticleColourMode::Mix)) << "mode 0 mixes the two colours";
    EXPECT_EQ(one.colourParams[0], 0x10);
    EXPECT_EQ(one.colourParams[1], 0x20);
    EXPECT_EQ(one.alphaStart, 0.2f);
    EXPECT_EQ(one.alphaEnd, 0.8f);
    // The action's slot number 2 is translated to the engine's own type id before it is stored.
    // Storing the plain 2 could refer to a different type.
    EXPECT_EQ(one.stepType, actionParticleState.types[2]);
    EXPECT_EQ(one.stepCount, 3);
    EXPECT_EQ(actionParticleState.types[9], -1);
    EXPECT_EQ(one.deathType, -1) << "an unmade entry is passed as -1";
    // The count goes through unchanged, negative or not, although the type next to it is missing.
    EXPECT_EQ(one.deathCount, -4);
    const ParticleType& two = typeOf(2);
    EXPECT_EQ(two.shape, 5);
    // Sprite 0 is the fixture's own 16 by 16 sprite.
    EXPECT_EQ(two.sprite, 0);
    EXPECT_EQ(two.animate, 1);
    EXPECT_EQ(two.stretch, 0);
    EXPECT_EQ(two.randomFrame, 0);
    EXPECT_EQ(two.sizeMin, 1);
    EXPECT_EQ(two.sizeMax, 2);
    EXPECT_EQ(two.sizeChange, 0.25f);
    EXPECT_EQ(two.colourMode, int32_t(ParticleColourMode::Two)) << "another mode changes over the life";
    EXPECT_EQ(two.colourParams[0], 0x30);
    EXPECT_EQ(two.alphaStart, 1);
    EXPECT_EQ(two.alphaEnd, 0);
    EXPECT_EQ(two.lifeMin, 15);
    EXPECT_EQ(two.lifeMax, 25);
}

TEST_F(ActionMedia, UnmadeEmittersAndNumbersOutsideTheTablesAreRefused) {
    // Slot 0 is the only one filled, with both a type and an emitter. Each refused call can then
    // be wrong in just one respect, such as a good emitter with type 16.
    const int32_t made = add({act("action_particle_type_life", {0, 50, 50}),
                              act("action_particle_emitter_create", {0, 0, 0, 10, 0, 10})});
    // The tables have slots 0 to 15, so -1 and 16 lie just outside at either end. Emitter 4 is
    // inside the table but was never made, which is refused in the same way.
    const std::vector<ActionCall> refused = {
        act("action_particle_emitter_burst", {4, 0, 10}),
        act("action_particle_emitter_stream", {4, 0, 10}),
        act("action_particle_emitter_burst", {0, 16, 10}),
        act("action_particle_emitter_burst", {-1, 0, 10}),
        act("action_particle_emitter_stream", {16, 0, 1}),
        act("action_particle_type_life", {16, 1, 2}),
        act("action_particle_type_shape", {-1, 0, 1, 1, 0, 0}),
        act("action_particle_emitter_create", {16, 0, 0, 1, 0, 1}),
        act("action_particle_emitter_destroy", {-1}),
        act("action_particle_type_secondary", {0, 16, 1, 0, 1}),
    };
    // Hides the fixture's member of the same name within this test. This one holds script numbers;
    // add() still appends the game text to the member.
    std::vector<int32_t> scripts;
    for (const ActionCall& c : refused) scripts.push_back(add({c}));
    load();
    Instance* self = make(kMover, 0, 0);
    real(made, self);
    ASSERT_FALSE(errorRaised());
    const int32_t system = actionParticleState.system;
    for (size_t k = 0; k < refused.size(); ++k) {
        SCOPED_TRACE(refused[k].name + " case " + std::to_string(k));
        real(scripts[k], self);
        EXPECT_TRUE(errorRaised());
        // A refused burst or stream must not have emitted anything before its error, so the count
        // is checked after every case and not only at the end.
        EXPECT_EQ(particleCount(system), 0);
    }
    // Starts from 1, since slot 0 was filled on purpose. A refused row must not have made an entry
    // in passing.
    for (int32_t n = 1; n < kActionParticleSlots; ++n) {
        EXPECT_EQ(actionParticleState.types[n], -1) << n;
        EXPECT_EQ(actionParticleState.emitters[n], -1) << n;
    }
    EXPECT_EQ(typeOf(0).stepCount, 0) << "the refused secondary row set nothing";
}

TEST_F(ActionMedia, DestroyedEmittersAndSystemsAreMadeAnewByTheNextCreate) {
    const int32_t make2 = add("action_particle_emitter_create", {2, 0, 0, 10, 0, 10});
    const int32_t destroy = add("action_particle_emitter_destroy", {2});
    const int32_t burst = add({act("action_particle_type_life", {0, 50, 50}), act("action_particle_emitter_burst", {2, 0, 20})});
    const int32_t destroySystem = add("action_particle_system_destroy", {});
    load();
    Instance* self = make(kMover, 0, 0);
    real(make2, self);
    // The emitter's engine id is remembered so that its removal can be checked in the engine
    // itself, apart from the slot being set back to -1.
    const int32_t system = actionParticleState.system, first = actionParticleState.emitters[2];
    ASSERT_TRUE(particleEmitterExists(system, first));
    real(destroy, self);
    EXPECT_EQ(actionParticleState.emitters[2], -1);
    EXPECT_FALSE(particleEmitterExists(system, first));
    real(make2, self);
    EXPECT_TRUE(particleEmitterExists(system, actionParticleState.emitters[2])) << "a new emitter";
    real(burst, self);
    EXPECT_EQ(particleCount(system), 20);

    // Destroying the system takes its emitters with it, so the whole emitter table has to be
    // cleared; a stale id would point into a system that no longer exists.
    real(destroySystem, self);
    EXPECT_EQ(actionParticleState.system, -1);
    EXPECT_FALSE(particleSystemExists(system));
    for (int32_t e : actionParticleState.emitters) EXPECT_EQ(e, -1);
    // The same script that made an emitter in the first system now makes a new system first,
    // because the table holds none.
    real(make2, self);
    const int32_t second = actionParticleState.system;
    ASSERT_NE(second, -1);
    EXPECT_TRUE(particleEmitterExists(second, actionParticleState.emitters[2]));
    real(burst, self);
    EXPECT_EQ(particleCount(second), 20);
    EXPECT_FALSE(errorRaised());
}

struct EffectCall {
    bool below;
    int32_t kind;
    float x, y;
    int32_t size;
    uint32_t colour;
};
// Reached by a lambda without captures, and cleared just before the hook is replaced.
std::vector<EffectCall> effects;

TEST_F(ActionMedia, EffectsStandAtThePointOrBesideSelf) {
    // The arguments are the kind, the position, the size, the colour, and a last one where 1 puts
    // the effect below the instances and 0 above them.
    const int32_t absolute = add("action_effect", {3, 10, 0, 1, 0xFF, 1});
    const int32_t beside = add({act("action_set_relative", {1}), act("action_effect", {3, 10, 0, 2, 0xFF00, 0})});
    load();
    Instance* self = make(kMover, 100, 50);
    // The first run uses the installed hook and checks that particles really appear in the system
    // below. After that the hook is replaced, so only the two later calls are recorded.
    real(absolute, self);
    EXPECT_GT(particleCount(effectSystem(true)), 0) << "the ready-made effect emitted below the instances";
    effects.clear();
    actionParticleHooks.createEffect = [](bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
        effects.push_back({below, kind, x, y, size, colour});
    };
    real(absolute, self);
    real(beside, self);
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_TRUE(effects[0].below);
    EXPECT_EQ(effects[0].kind, 3);
    EXPECT_EQ(effects[0].x, 10);
    EXPECT_EQ(effects[0].y, 0);
    EXPECT_EQ(effects[0].size, 1);
    EXPECT_EQ(effects[0].colour, 0xFFu);
    EXPECT_FALSE(effects[1].below);
    EXPECT_EQ(effects[1].x, 110) << "10 pixels right of self";
    EXPECT_EQ(effects[1].y, 50);
    EXPECT_EQ(effects[1].size, 2);
}

TEST_F(ActionMedia, TheCdPlayerHasNoDiscHere) {
    const int32_t present = add("action_if_cd_present", {});
    const int32_t playing = add("action_if_cd_playing", {});
    const int32_t controls = add({act("action_cd_play", {1, 3}), act("action_cd_pause", {}),
                                  act("action_cd_resume", {}), act("action_cd_stop", {})});
    load();
    Instance* self = make(kMover, 0, 0);
    // With no disc the questions answer 0 and the controls do nothing. None of them raises an
    // error, so a game using them goes on running.
    EXPECT_EQ(real(present, self), 0);
    EXPECT_EQ(real(playing, self), 0);
    real(controls, self);
    EXPECT_FALSE(errorRaised());
    EXPECT_EQ(real(playing, self), 0);
}

std::vector<std::string> soundCalls;

TEST_F(ActionMedia, SoundsUseTheEngineWhenItIsOnElseTheOlderLayer) {
    const int32_t play = add("action_play_sound", {4, 1});
    const int32_t stop = add("action_stop_sound", {4});
    const int32_t playing = add("action_sound_playing", {4});
    const int32_t replace = add({{"action_replace_sound", {pushReal(4), pushText("tone.wav")}}});
    load();
    Instance* self = make(kMover, 0, 0);
    const uint8_t engine = audioEngineEnabled;
    // The variable decides which sound system the installed hooks use. It is saved first and
    // restored once the part about the older layer is done.
    audioEngineEnabled = 0;
    for (int32_t s : {play, stop}) {
        real(s, self);
        EXPECT_TRUE(errorRaised()) << "the older layer has no sound 4";
    }
    // Asking whether a sound that does not exist is playing is answered with 0, while playing,
    // stopping or replacing it is an error.
    EXPECT_EQ(real(playing, self), 0);
    EXPECT_FALSE(errorRaised());
    real(replace, self);
    EXPECT_TRUE(errorRaised()) << "replacing a sound that does not exist";
    audioEngineEnabled = engine;

    soundCalls.clear();
    // Once the hook reports the engine as on, calls go to the recording functions. These accept
    // sound 4 without looking it up, so no error is expected any more.
    actionSoundHooks.engineEnabled = [] { return true; };
    actionSoundHooks.playSound = [](int32_t sound, float priority, bool loop) {
        soundCalls.push_back("play " + std::to_string(sound) + " " + std::to_string(priority) + " " +
                             std::to_string(loop));
    };
    actionSoundHooks.stopSound = [](int32_t sound) { soundCalls.push_back("stop " + std::to_string(sound)); };
    actionSoundHooks.isSoundPlaying = [](int32_t sound) { return sound == 4; };
    real(play, self);
    real(stop, self);
    EXPECT_EQ(real(playing, self), 1);
    EXPECT_FALSE(errorRaised());
    // The action supplies the priority of 1 itself, as the script gives only the sound and whether
    // to loop. std::to_string writes a float with six decimals.
    EXPECT_EQ(soundCalls, (std::vector<std::string>{"play 4 1.000000 1", "stop 4"}));
}

TEST_F(ActionMedia, ReplacingNeedsTheResourceAndThenTheFile) {
    const int32_t missingSprite = add({{"action_replace_sprite", {pushReal(99), pushText("nowhere.png"), pushReal(1)}}});
    const int32_t missingFile = add({{"action_replace_sprite", {pushReal(0), pushText("nowhere.png"), pushReal(1)}}});
    load();
    Instance* self = make(kMover, 0, 0);
    int32_t replaced = 0;
    // The hook's lambda cannot capture the local counter, so it goes through this static pointer.
    // The pointer is valid only while the test runs, and TearDown takes the hook away again.
    static int32_t* counter = nullptr;
    counter = &replaced;
    actionBuiltinHooks.replaceSpriteFromFile = [](int32_t, const char*, int32_t, bool, bool, bool, bool, int32_t,
                                                  int32_t) {
        ++*counter;
        return true;
    };
    real(missingSprite, self);
    EXPECT_TRUE(errorRaised());
    // The resource is looked up before the file. Sprite 99 fails at the first step and sprite 0 at
    // the second, so the reports must differ, and the replacing hook must not run for either.
    const std::string first = ErrorCapture::lastReport();
    real(missingFile, self);
    EXPECT_TRUE(errorRaised());
    EXPECT_NE(ErrorCapture::lastReport(), first) << "two different errors";
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(getSprite(0)->width, 16);
}

std::vector<int32_t> cursorShapes;

TEST_F(ActionMedia, TheCursorSpriteAndTheSystemCursor) {
    const int32_t hide = add("action_set_cursor", {-1, 0});
    const int32_t show = add("action_set_cursor", {0, 2});
    load();
    Instance* self = make(kMover, 0, 0);
    // The option flags are changed by the action and are shared by all tests, so they are saved
    // here and written back at the end.
    const uint32_t flags = gameOptions.flags;
    cursorShapes.clear();
    gameRunHooks.setCursorShape = [](int32_t shape) { cursorShapes.push_back(shape); };
    real(show, self);
    EXPECT_EQ(gameGlobals.cursorSprite, 0);
    EXPECT_TRUE(gameOptions.has(kOptionShowCursor));
    real(hide, self);
    EXPECT_EQ(gameGlobals.cursorSprite, -1);
    EXPECT_FALSE(gameOptions.has(kOptionShowCursor));
    // Any number but 0 for the second argument shows the system cursor, here 2. Showing passes
    // shape 0 to the platform and hiding passes -1.
    EXPECT_EQ(cursorShapes, (std::vector<int32_t>{0, -1}));
    gameOptions.flags = flags;
}

// Stands in for the window's state: one hook writes it and the other reads it, so a toggle sees
// the effect of the call before it.
bool fakeFullScreen = false;

TEST_F(ActionMedia, FullScreenModes) {
    const int32_t toggle = add("action_full_screen", {0});
    const int32_t window = add("action_full_screen", {1});
    const int32_t full = add("action_full_screen", {2});
    load();
    Instance* self = make(kMover, 0, 0);
    fakeFullScreen = false;
    actionBuiltinHooks.setFullScreen = [](bool on) { fakeFullScreen = on; };
    actionBuiltinHooks.isFullScreen = [] { return fakeFullScreen; };
    real(toggle, self);
    EXPECT_TRUE(fakeFullScreen);
    real(toggle, self);
    EXPECT_FALSE(fakeFullScreen) << "toggled twice: back as it was";
    // Asking for full screen twice leaves it on, which tells mode 2 apart from the toggling mode
    // 0.
    real(full, self);
    real(full, self);
    EXPECT_TRUE(fakeFullScreen);
    real(window, self);
    EXPECT_FALSE(fakeFullScreen);
    actionFullScreen(7);
    EXPECT_TRUE(fakeFullScreen);
}

// The scheme may be in any mixture of cases and spaces inside are allowed. Something must follow
// the two slashes, nothing may come before the scheme, and a line break or tab anywhere refuses
// the text.
TEST(ActionWebPage, OnlyHttpAndHttpsAddressesWithoutControlCharactersAreOpened) {
    const struct {
        const char* text;
        bool opened;
    } cases[] = {
        {"https://example.org/a b", true}, {"HTTP://EXAMPLE.ORG", true}, {"hTtPs://x", true},
        {"file:///etc/passwd", false},     {"/bin/sh", false},           {"--help", false},
        {"javascript:x", false},           {"", false},                  {"https://a\nb", false},
        {"https://a\tb", false},           {"https://", false},          {"http:/x", false},
        {"ftp://example.org", false},      {" https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpenableWebAddress(c.text), c.opened) << c.text;
    EXPECT_FALSE(isOpenableWebAddress(nullptr));
}

TEST_F(ActionMedia, AWebAddressTheHandlerCannotOpenIsAnError) {
    const int32_t open = add({{"action_open_web_page", {pushText("https://example.org/")}}});
    const int32_t notText = add("action_open_web_page", {3});
    load();
    Instance* self = make(kMover, 0, 0);
    static int32_t handed = 0;
    // A static variable keeps its value when the test is repeated in one process, so it is set to
    // 0 each time.
    handed = 0;
    actionBuiltinHooks.openWebAddress = [](const char*) {
        ++handed;
        return false;
    };
    real(open, self);
    EXPECT_TRUE(errorRaised());
    // The address passed the check and reached the handler, whose answer of false became the
    // error. The number 3 below fails earlier and leaves the count at 1.
    EXPECT_EQ(handed, 1);
    real(notText, self);
    EXPECT_TRUE(errorRaised());
    EXPECT_EQ(handed, 1);
}

std::vector<std::string> drawCalls;

// Each value gets a space in front, so results can be joined directly behind a name. Streams print
// whole numbers without decimals, and the expected and recorded sides both use this function, so
// they are formatted alike.
std::string numbers(std::initializer_list<double> values) {
    std::ostringstream text;
    for (double v : values) text << ' ' << v;
    return text.str();
}

// One list of calls is turned into two scripts that differ only in the relative flag set at the
// front. The same expected texts then serve both, with an offset of (0, 0) or of self's position.
TEST_F(ActionMedia, DrawingRowsOffsetEveryCornerAndKeepTheCornerOrders) {
    std::vector<ActionCall> calls = {
        act("action_draw_sprite", {0, 1, 2, -1}),
        act("action_draw_sprite", {0, 1, 2, 5}),
        act("action_draw_background", {0, 3, 4, 1}),
        {"action_draw_text", {pushText("a#b"), pushReal(5), pushReal(6)}},
        {"action_draw_text_transformed", {pushReal(12), pushReal(7), pushReal(8), pushReal(2), pushReal(3), pushReal(45)}},
        act("action_draw_rectangle", {1, 2, 3, 4, 1}),
        act("action_draw_rectangle", {1, 2, 3, 4, 0}),
        act("action_draw_horizontal_gradient", {1, 2, 3, 4, 0x11, 0x22}),
        act("action_draw_vertical_gradient", {1, 2, 3, 4, 0x11, 0x22}),
        act("action_draw_ellipse", {1, 2, 3, 4, 1}),
        act("action_draw_gradient_ellipse", {1, 2, 3, 4, 0x11, 0x22}),
        act("action_draw_line", {1, 2, 3, 4}),
        act("action_draw_arrow", {1, 2, 3, 4, 9}),
        act("action_set_colour_2", {0x123456}),
        act("action_set_font", {7, 2}),
    };
    const int32_t absolute = add(calls);
    // The relative row goes in after the absolute script has been added, so that script is not
    // affected.
    calls.insert(calls.begin(), act("action_set_relative", {1}));
    const int32_t relative = add(calls);
    const int32_t missingSprite = add("action_draw_sprite", {42, 0, 0, 0});
    const int32_t missingBackground = add("action_draw_background", {42, 0, 0, 0});
    load();
    Instance* self = make(kMover, 100, 200);
    // A frame argument of -1 means the instance's current image, whose fraction is dropped: 2.7
    // gives frame 2. The second sprite row names frame 5 and gets it unchanged.
    self->imageIndex = 2.7f;
    ActionBuiltinHooks& h = actionBuiltinHooks;
    h.drawSpriteFrame = [](int32_t sprite, int32_t frame, float x, float y) {
        drawCalls.push_back("sprite " + std::to_string(sprite) + " " + std::to_string(frame) + numbers({x, y}));
    };
    h.drawBackgroundTiled = [](int32_t id, float x, float y, bool tiled, float width, float height) {
        drawCalls.push_back("background " + std::to_string(id) + numbers({x, y, double(tiled), width, height}));
    };
    h.drawText = [](float x, float y, const char* text) { drawCalls.push_back(std::string("text ") + text + numbers({x, y})); };
    h.drawTextTransformed = [](float x, float y, const char* text, float xs, float ys, float angle) {
        drawCalls.push_back(std::string("transformed ") + text + numbers({x, y, xs, ys, angle}));
    };
    h.drawRectangle = [](float x1, float y1, float x2, float y2, bool outline) {
        drawCalls.push_back("rectangle" + numbers({x1, y1, x2, y2, double(outline)}));
    };
    h.drawRectangleColoured = [](float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                                 uint32_t c4) {
        drawCalls.push_back("gradient" + numbers({x1, y1, x2, y2, double(c1), double(c2), double(c3), double(c4)}));
    };
    h.drawEllipse = [](float x1, float y1, float x2, float y2, bool outline) {
        drawCalls.push_back("ellipse" + numbers({x1, y1, x2, y2, double(outline)}));
    };
    h.drawEllipseGradient = [](float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge) {
        drawCalls.push_back("gradient ellipse" + numbers({x1, y1, x2, y2, double(centre), double(edge)}));
    };
    h.drawLine = [](float x1, float y1, float x2, float y2) { drawCalls.push_back("line" + numbers({x1, y1, x2, y2})); };
    h.drawArrow = [](float x1, float y1, float x2, float y2, float size) {
        drawCalls.push_back("arrow" + numbers({x1, y1, x2, y2, size}));
    };
    h.setDrawColour = [](uint32_t colour) { drawCalls.push_back("colour" + numbers({double(colour)})); };
    h.setDrawFont = [](int32_t font, int32_t alignment) { drawCalls.push_back("font" + numbers({double(font), double(alignment)})); };
    ASSERT_EQ(addEmptyBackground(), 0);
    // Absolute, then with self's (100, 200) added to every point.
    for (const auto& [script, dx, dy] : {std::tuple{absolute, 0, 0}, std::tuple{relative, 100, 200}}) {
        drawCalls.clear();
        real(script, self);
        EXPECT_FALSE(errorRaised());
        // Adds the offset to both corners. Leaving out the second corner in an action would change
        // the size of the shape and fail the relative round only.
        const auto at = [&](double x1, double y1, double x2, double y2) {
            return numbers({x1 + dx, y1 + dy, x2 + dx, y2 + dy});
        };
        // The four gradient colours go round the corners from the top left: the horizontal one has
        // equal colours at the first and last corner, the vertical one at the first two. Sizes,
        // angles, colours and the font are not offset. The tiled background also receives the
        // room's size.
        const std::vector<std::string> expected = {
            "sprite 0 2" + numbers({1.0 + dx, 2.0 + dy}),
            "sprite 0 5" + numbers({1.0 + dx, 2.0 + dy}),
            "background 0" + numbers({3.0 + dx, 4.0 + dy, 1, 640, 480}),
            "text a\rb" + numbers({5.0 + dx, 6.0 + dy}),
            "transformed 12" + numbers({7.0 + dx, 8.0 + dy, 2, 3, 45}),
            "rectangle" + at(1, 2, 3, 4) + " 1",
            "rectangle" + at(1, 2, 3, 4) + " 0",
            "gradient" + at(1, 2, 3, 4) + numbers({0x11, 0x22, 0x22, 0x11}),
            "gradient" + at(1, 2, 3, 4) + numbers({0x11, 0x11, 0x22, 0x22}),
            "ellipse" + at(1, 2, 3, 4) + " 1",
            "gradient ellipse" + at(1, 2, 3, 4) + numbers({0x11, 0x22}),
            "line" + at(1, 2, 3, 4),
            "arrow" + at(1, 2, 3, 4) + " 9",
            "colour" + numbers({0x123456}),
            "font 7 2",
        };
        EXPECT_EQ(drawCalls, expected);
    }
    drawCalls.clear();
    real(missingSprite, self);
    EXPECT_TRUE(errorRaised());
    real(missingBackground, self);
    EXPECT_TRUE(errorRaised());
    // The missing sprite and background are noticed before any drawing hook is called.
    EXPECT_TRUE(drawCalls.empty());
}

// ---------------------------------------------------------------- games played by playform against the model

namespace fs = std::filesystem;
// The folder holding the Python models and picture checkers. It is taken from the source tree, so
// these tests need the sources at hand when they run.
const std::string kTests = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/";

// Code that prints a fixed text as one debug line. These marks show in the printed output which
// handler ran and when.
std::string say(const std::string& text) {
    return "    push.s \"" + text + "\"\n    conv.s.v\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
// An instance variable of self, or a global built-in (score, lives).
std::string show(const std::string& variable) {
    // The globals are pushed by a different instruction than the variables of self. Only score and
    // lives are recognised; any other name is read from the instance.
    const bool global = variable == "score" || variable == "lives";
    return (global ? "    pushbltn.v builtin." : "    push.v self.") + variable +
           "\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
// Writes a call like the fixture's add() does, last argument first, but always drops the result,
// so that the pieces can be joined into longer handlers.
std::string run(const ActionCall& c) {
    std::string text;
    for (auto it = c.pushes.rbegin(); it != c.pushes.rend(); ++it) text += "    " + *it + "\n";
    return text + "    call.i " + c.name + "(" + std::to_string(c.pushes.size()) + ")\n    popz.v\n";
}

// These tests build a complete game, run it in a process of its own and compare what it prints or
// draws with an independent calculation in Python.
class ActionGamesPlayed : public testing::Test {
protected:
    // The lines the game printed, played headless for that many frames.
    std::string play(const std::string& text, int32_t frames, const std::string& extra = "") {
        std::string errors;
        // A non-zero exit is reported together with the game's output, which is also where the
        // debug lines are read from.
        EXPECT_EQ(folder_.play(text, frames, errors, extra), 0) << errors;
        // The game's debug lines, without the audio library's own notes.
        std::istringstream lines(errors);
        std::string printed, line;
        while (std::getline(lines, line))
            if (line.rfind("AL lib:", 0) != 0) printed += line + "\n";
        return printed;
    }
    std::string model(const std::string& arguments, const std::string& input) {
        std::string output;
        // The input goes to the script through a file in the game's folder. A failing script is
        // reported here, and whatever it printed is still returned for the caller to compare.
        EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kTests + "action_model.py " + arguments, input,
                                      dir_ + "/model-input", output),
                  0);
        return output;
    }
    // Declared before dir_, which refers into it: members are initialised in the order of their
    // declaration.
    PlayedGameFolder folder_{"playform-actions"};
    const std::string& dir_ = folder_.dir();
};

// Printed in this order after each action. The model must print the same values in the same order,
// as the outputs are compared as whole texts.
const char* kTraceVariables[] = {"x", "y", "hspeed", "vspeed", "speed", "direction", "gravity_direction",
                                 "gravity", "friction"};

// The list is used twice: turned into game code here and passed as text to the model. All nine
// variables are printed after every action, so the first differing line shows which action went
// astray. Everything runs in one create event, so the relative flag lasts from one line to the
// next.
TEST_F(ActionGamesPlayed, MotionActionsFollowTheModel) {
    // Each line: the action and its arguments, as the model reads them.
    const std::vector<std::string> program = {
        "action_jump_to_position 100.25 50",
        "action_set_motion 30 3",
        "action_set_relative 1",
        "action_set_motion 90 2",
        "action_set_horizontal_speed -0.1",
        "action_set_vertical_speed 0.3",
        "action_set_gravity 10 0.2",
        "action_set_friction 0.05",
        "action_jump_to_position 0.1 -0.2",
        "action_move_towards_point 30 -40 5",
        "action_reverse_horizontal",
        "action_reverse_vertical",
        "action_move_fixed_directions \"000000001\" 1.5",
        "action_move_fixed_directions \"000010000\" 1",
        "action_move_fixed_directions \"100000000\" 2",
        "action_set_relative 0",
        "action_jump_to_position 650 -3",
        "action_wrap 0",
        "action_set_vertical_speed -1",
        "action_wrap 2",
        "action_jump_to_position 700 -5",
        "action_wrap 5",
        "action_wrap 1",
        "action_set_horizontal_speed 0",
        "action_move_towards_point 0 0 0",
        "action_set_motion 123.4 7.7",
        "action_jump_to_start",
    };
    std::string body, input;
    for (const std::string& line : program) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        ActionCall c{word, {}};
        // Arguments are split at spaces, so a quoted text must not contain any. The quotes only
        // mark it as a text and are cut off.
        while (words >> word)
            c.pushes.push_back(word[0] == '"' ? pushText(word.substr(1, word.size() - 2)) : pushReal(std::stod(word)));
        body += run(c);
        for (const char* v : kTraceVariables) body += show(v);
        input += line + "\n";
    }
    const std::string text = "general\n    version 15\n    name \"motion\"\n    room_order 0\nend\n"
                             "builtin x y hspeed vspeed speed direction gravity_direction gravity friction\n"
                             "code create\n" + body + "    exit.i\nend\nobject player\n    event 0 0 create\nend\n"
                             "room r0\n    instance 12 34 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    // The numbers 12 and 34 are the instance's starting position in the room text below. The final
    // jump to the start goes back there, so both places have to agree.
    const std::string expected = model("motion 12 34", input);
    // Stops with a clear message if the model printed nothing, before its output is used as the
    // standard.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(play(text, 1), expected);
}

// A player stepping right drops a coin every fifth step; the coin is collected
// in its alarm the step after (score and lives) and destroys itself; losing the
// last life moves on to the finishing room, which ends the game.
std::string collectingGame() {
    // Objects are numbered in the order of their blocks below: player 0, finish 1, coin 2. The
    // creation call and the instances in the rooms use these numbers.
    std::string t = "general\n    version 15\n    name \"collect\"\n    room_order 0 1\nend\n";
    t += "builtin x score lives\n";
    t += "code player_create\n" + run(act("action_set_score", {0})) + run(act("action_set_lives", {3})) +
         say("start") + show("score") + show("lives") + "    exit.i\nend\n";
    // The player moves 8 a step from x 0, so the test for 40 or more (operation 4) succeeds on the
    // fifth step. The relative flag is still set then, so creating at (0, 0) puts the coin where
    // the player stands, before the jump back to the start.
    t += "code player_step\n" + run(act("action_set_relative", {1})) + run(act("action_jump_to_position", {8, 0})) +
         show("x") + "    push.d 4\n    conv.d.v\n    push.d 40\n    conv.d.v\n    push.v self.x\n"
         "    call.i action_if_variable(3)\n    conv.v.b\n    bf done\n" +
         say("coin") + show("x") + run(act("action_create_instance", {2, 0, 0})) + run(act("action_jump_to_start", {})) +
         "done:\n    exit.i\nend\n";
    t += "code player_no_lives\n" + say("no more lives") + run(act("action_next_room", {})) + "    exit.i\nend\n";
    t += "code coin_create\n" + run(act("action_set_alarm", {1, 0})) + "    exit.i\nend\n";
    // The relative flag set in the player's step does not reach this event, so it is set again.
    // Each coin gives 10 points and takes one of the three lives, so the third coin brings the
    // lives to 0 and raises the player's event.
    t += "code coin_alarm\n" + say("collect") + run(act("action_set_relative", {1})) +
         run(act("action_set_score", {10})) + run(act("action_set_lives", {-1})) + show("score") + show("lives") +
         run(act("action_destroy_self", {})) + "    exit.i\nend\n";
    t += "code coin_destroy\n" + say("gone") + "    exit.i\nend\n";
    // Score and lives are printed in the second room to show that they outlast the change of room.
    t += "code finish_create\n" + say("finish") + show("score") + show("lives") + run(act("action_end_game", {})) +
         "    exit.i\nend\n";
    t += "object player\n    event 0 0 player_create\n    event 3 0 player_step\n    event 7 6 player_no_lives\nend\n";
    t += "object finish\n    event 0 0 finish_create\nend\n";
    t += "object coin\n    event 0 0 coin_create\n    event 2 0 coin_alarm\n    event 1 0 coin_destroy\nend\n";
    t += "room r0\n    instance 0 100 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    t += "room r1\n    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\nend\n";
    return t;
}

TEST_F(ActionGamesPlayed, ACollectingGameFollowsTheModel) {
    const std::string expected = model("game 40", "");
    // Makes sure the forty frames are enough for the whole story. If the model's output stopped
    // before the last room, equal outputs would not cover the change of room and the end.
    ASSERT_NE(expected.find("finish"), std::string::npos) << expected;
    EXPECT_EQ(play(collectingGame(), 40), expected);
}

TEST_F(ActionGamesPlayed, SavedGamesLoadAtTheNextStepAndParentsRunTheirEvent) {
    // The create event saves at x 10, moves on to x 99 and asks for the load; the
    // step prints x and moves one right, so the load is seen once the step comes.
    // The child's user event runs its parent's between its own two lines.
    std::string t = "general\n    version 15\n    name \"saves\"\n    room_order 0\nend\n";
    t += "builtin x\n";
    t += "code child_create\n" + run(act("action_jump_to_position", {10, 0})) +
         run({"action_save_game", {pushText("slot.sav")}}) + run(act("action_jump_to_position", {99, 0})) +
         run({"action_load_game", {pushText("slot.sav")}}) + say("loading") + show("x") +
         run(act("game_control_event_run", {7, 10})) + "    exit.i\nend\n";
    // The value is printed before the move, so the first line shows the position exactly as the
    // load left it.
    t += "code child_step\n" + show("x") + run(act("action_set_relative", {1})) +
         run(act("action_jump_to_position", {1, 0})) + "    exit.i\nend\n";
    t += "code child_user\n" + say("child first") + run(act("action_run_parent_event", {})) + say("child last") +
         "    exit.i\nend\n";
    t += "code parent_user\n" + say("parent") + show("x") + "    exit.i\nend\n";
    t += "object base\n    event 7 10 parent_user\nend\n";
    t += "object child\n    parent 0\n    event 0 0 child_create\n    event 3 0 child_step\n"
         "    event 7 10 child_user\nend\n";
    t += "room r0\n    instance 0 0 1 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    // The load does not interrupt the create event: x is still 99 in everything that event prints,
    // including the parent's line. The three frames then print 10, the saved position, followed by
    // 11 and 12.
    EXPECT_EQ(play(t, 3), "loading\n99\nchild first\nparent\n99\nchild last\n10\n11\n12\n");
    bool saved = false;
    // Looks through all folders below, since the test does not depend on where inside the save
    // area the file is put.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/xdg"))
        saved = saved || entry.path().filename() == "slot.sav";
    EXPECT_TRUE(saved) << "the save went to the save area";
}

TEST_F(ActionGamesPlayed, LivesImagesAreDrawnSideBySide) {
    // A 10 x 6 sprite, orange with a transparent top-left pixel, drawn once per life
    // (three) from (30, 40); read back with Pillow.
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image\n"
                         "im = Image.new('RGBA', (10, 6), (255, 128, 0, 255))\n"
                         "im.putpixel((0, 0), (0, 0, 0, 0))\n"
                         "im.save('" + dir_ + "/life.png')\" 2>&1",
                         output),
              0)
        << output;
    const std::string text = "general\n    version 15\n    name \"lives\"\n    room_order 0\nend\n"
                             "sprite life\n    frame " + dir_ + "/life.png\n    precise 0\nend\n"
                             "code draw\n" + run(act("action_set_lives", {3})) +
                             run(act("action_draw_lives_images", {30, 40, 0})) +
                             "    exit.i\nend\nobject painter\n    event 8 0 draw\nend\n"
                             "room r0\n    colour 0x202020\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const std::string frame = dir_ + "/frame.png";
    play(text, 2, "-lastframe '" + frame + "'");
    ASSERT_TRUE(fs::exists(frame));
    std::string expectations;
    // Goes one image further than there are lives. The place of the fourth image must show the
    // room's colour, which proves that drawing stopped after three.
    for (int32_t life = 0; life < 4; ++life) {
        const int32_t x = 30 + 10 * life;
        const std::string colour = life < 3 ? "FF8000" : "202020";
        // The images cover x to x + 9 and rows 40 to 45. The middle and the far corner are orange,
        // while the top-left pixel is transparent and lets the room's colour through. A wrong
        // spacing or size moves at least one of these points.
        expectations += std::to_string(x + 5) + " 43 " + colour + " life " + std::to_string(life) + " middle\n";
        expectations += std::to_string(x + 9) + " 45 " + colour + " life " + std::to_string(life) + " far corner\n";
        if (life < 3) expectations += std::to_string(x) + " 40 202020 life " + std::to_string(life) + " clear corner\n";
    }
    // One pixel below and one to the left of the row of images, to show that nothing is drawn
    // outside it.
    expectations += "30 46 202020 below\n29 43 202020 left\n";
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kTests + "pixel_check.py '" + frame + "'", expectations,
                                  dir_ + "/expectations", output),
              0)
        << output;
    // The checker prints only differences, so its output has to be empty in addition to its exit
    // code being 0.
    EXPECT_EQ(output, "");
}

TEST_F(ActionGamesPlayed, HealthBarsAndTheScoreAreDrawnAsTheTablesSay) {
    // Bars for back choices 0, 1 and 5 and bar choices 0 and 3 at health 0, 50
    // and 100, then the score with its caption; checked with Pillow.
    std::string draw, bars;
    const int32_t healths[] = {0, 50, 100};
    // Each health value makes a row of six bars, one for each pairing of back and bar choice. Rows
    // are 30 apart and columns 100, while a bar is 80 by 12, so there is free space round each
    // one.
    for (int32_t row = 0; row < 3; ++row) {
        draw += run(act("action_set_health", {double(healths[row])}));
        int32_t column = 0;
        for (int32_t back : {0, 1, 5}) {
            for (int32_t bar : {0, 3}) {
                const int32_t x1 = 20 + 100 * column++, y1 = 20 + 30 * row;
                draw += run(act("action_draw_health_bar", {double(x1), double(y1), double(x1 + 80), double(y1 + 12),
                                                           double(back), double(bar)}));
                // The checker gets the same numbers as the draw call, together with the health in
                // force when the bar was drawn.
                std::ostringstream line;
                line << x1 << ' ' << y1 << ' ' << x1 + 80 << ' ' << y1 + 12 << ' ' << healths[row] << ' ' << back << ' '
                     << bar << '\n';
                bars += line.str();
            }
        }
    }
    draw += run(act("action_set_score", {42}));
    draw += run({"action_draw_score", {pushReal(20), pushReal(200), pushText("Score: ")}});
    // The exact shape of the letters is not checked. Something has to be drawn where the score
    // stands, while the area to its right and the strip between the bars, which end at row 92, and
    // the text must be empty.
    bars += "drawn 20 200 120 216\nblank 300 200 400 216\nblank 20 120 600 190\n";
    const std::string text = "general\n    version 15\n    name \"bars\"\n    room_order 0\nend\n"
                             "code draw\n" + draw + "    exit.i\nend\nobject painter\n    event 8 0 draw\nend\n"
                             "room r0\n    colour 0x202020\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const std::string frame = dir_ + "/frame.png";
    play(text, 3, "-lastframe '" + frame + "'");
    ASSERT_TRUE(fs::exists(frame));
    std::string output;
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kTests + "health_bar_check.py '" + frame + "' 0x202020", bars,
                                  dir_ + "/bars", output),
              0)
        << output;
    EXPECT_EQ(output, "");
}

TEST_F(ActionGamesPlayed, DrawingActionsMatchPillowsPictures) {
    // A three-frame sprite (red, green, blue), and a grey sprite and background
    // that the create event replaces from the bundle by a magenta picture and a
    // picture of two halves; all made with Pillow.
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image\n"
                         "for n, c in enumerate([(255, 0, 0), (0, 255, 0), (0, 0, 255)]):\n"
                         "    Image.new('RGBA', (16, 16), c + (255,)).save('" + dir_ + "/frame%d.png' % n)\n"
                         "Image.new('RGBA', (16, 16), (255, 0, 255, 255)).save('" + dir_ + "/swap.png')\n"
                         "Image.new('RGBA', (16, 16), (128, 128, 128, 255)).save('" + dir_ + "/grey.png')\n"
                         "im = Image.new('RGBA', (20, 20), (48, 48, 96, 255))\n"
                         "im.paste((80, 96, 48, 255), (10, 0, 20, 20))\n"
                         "im.save('" + dir_ + "/cloth.png')\" 2>&1",
                         output),
              0)
        << output;
    // Engine colours are 0x00BBGGRR.
    const std::vector<ActionCall> absolute = {
        act("action_draw_background", {0, 5, 0, 1}),
        act("action_draw_horizontal_gradient", {10, 10, 109, 49, 0x0000FF, 0xFF0000}),
        act("action_draw_vertical_gradient", {120, 10, 219, 49, 0x00FF00, 0xFFFFFF}),
        act("action_set_colour", {0x00FFFF}),
        act("action_draw_rectangle", {230, 10, 299, 49, 0}),
        act("action_draw_ellipse", {10, 60, 109, 119, 0}),
        act("action_draw_gradient_ellipse", {120, 60, 219, 119, 0xFFFFFF, 0x0000FF}),
        act("action_draw_sprite", {0, 230, 60, -1}),
        act("action_draw_sprite", {1, 270, 60, 0}),
        act("action_draw_line", {230, 100, 300, 115}),
    };
    // Drawn by an instance at (0, 120), so the same kinds of shapes appear 120 rows lower, clear
    // of the absolute ones.
    const std::vector<ActionCall> relative = {
        act("action_set_relative", {1}),
        act("action_draw_horizontal_gradient", {10, 10, 109, 49, 0x0000FF, 0xFF0000}),
        act("action_draw_ellipse", {120, 10, 219, 49, 0}),
        act("action_draw_sprite", {0, 230, 10, 0}),
        act("action_draw_line", {10, 60, 300, 100}),
    };
    // Holds the image at 2.7 by stopping its animation. The sprite drawn with frame -1 must then
    // show the third picture, the blue one, in every frame of the run.
    std::string draw = "    push.d 0\n    pop.v.d self.image_speed\n    push.d 2.7\n    pop.v.d self.image_index\n";
    for (const ActionCall& c : absolute) draw += run(c);
    // These have to come last: the relative flag they set stays on until the end of the event and
    // would move the absolute shapes too.
    for (const ActionCall& c : relative) draw += run(c);
    const std::string text =
        "general\n    version 15\n    name \"drawing\"\n    room_order 0\nend\n"
        "builtin image_index image_speed\n"
        "sprite dots\n    frame " + dir_ + "/frame0.png\n    frame " + dir_ + "/frame1.png\n    frame " + dir_ +
        "/frame2.png\n    precise 0\nend\n"
        "sprite plain\n    frame " + dir_ + "/grey.png\n    precise 0\nend\n"
        "background cloth\n    image " + dir_ + "/grey.png\nend\n"
        "code create\n" + run({"action_replace_sprite", {pushReal(1), pushText("swap.png"), pushReal(1)}}) +
        run({"action_replace_background", {pushReal(0), pushText("cloth.png")}}) + "    exit.i\nend\n"
        "code draw\n" + draw + "    exit.i\nend\n"
        "object painter\n    event 0 0 create\n    event 8 0 draw\nend\n"
        "room r0\n    size 640 480\n    colour 0x202020\n    instance 0 120 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const std::string frame = dir_ + "/frame.png";
    play(text, 3, "-lastframe '" + frame + "'");
    ASSERT_TRUE(fs::exists(frame));
    // One line per expected shape, in drawing order, with the offset of 120 already added for the
    // relative ones: the gradient at rows 10 to 49 is expected at 130 to 169. Colours are written
    // red first here, so the engine's 0x0000FF appears as FF0000. The files named for tile and
    // second sprite are the replacements, not the grey picture they started with.
    const std::string shapes = "tiled " + dir_ + "/cloth.png 5 0\n"
                               "hgrad 10 10 109 49 FF0000 0000FF\n"
                               "vgrad 120 10 219 49 00FF00 FFFFFF\n"
                               "rect 230 10 299 49 FFFF00\n"
                               "ellipse 10 60 109 119 FFFF00\n"
                               "gellipse 120 60 219 119 FFFFFF FF0000\n"
                               "image " + dir_ + "/frame2.png 230 60\n"
                               "image " + dir_ + "/swap.png 270 60\n"
                               "line 230 100 300 115 FFFF00\n"
                               "hgrad 10 130 109 169 FF0000 0000FF\n"
                               "ellipse 120 130 219 169 FFFF00\n"
                               "image " + dir_ + "/frame0.png 230 130\n"
                               "line 10 180 300 220 FFFF00\n";
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kTests + "action_drawing_check.py '" + frame + "' 640 480",
                                  shapes, dir_ + "/shapes", output),
              0)
        << output;
    EXPECT_EQ(output, "");
}

TEST_F(ActionGamesPlayed, OnlyAWebAddressReachesTheDesktopHandlerAsOneArgument) {
    // A fake xdg-open first on PATH records each argument vector in a file of its own.
    const std::string bin = dir_ + "/bin", calls = dir_ + "/calls";
    fs::create_directories(bin);
    fs::create_directories(calls);
    // The record is written under a name starting with a dot and then renamed, so the waiting loop
    // below, which looks for names starting with "call.", cannot read a half-written file. The
    // process number keeps several calls apart, and the first line holds the number of arguments.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + calls + "/.$$'\nmv '" + calls +
                                            "/.$$' '" + calls + "/call.$$'\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    std::string body;
    for (const char* refused : {"file:///etc/passwd", "/bin/sh", "--help", "javascript:x", "", "https://a\\nb"})
        body += run({"action_open_web_page", {pushText(refused)}}) + say("refused");
    // Contains a space, so it would arrive as two arguments if it were passed through a shell
    // without quoting.
    body += run({"action_open_web_page", {pushText("https://example.org/a b")}}) + say("opened");
    const std::string text = "general\n    version 15\n    name \"web\"\n    room_order 0\nend\n"
                             "code create\n" + body + "    exit.i\nend\nobject opener\n    event 0 0 create\nend\n"
                             "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Placed in front, so that the game finds the fake handler first while the ordinary programs
    // stay within reach. The old value is put back as soon as the game has ended.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    const std::string printed = play(text, 1);
    setenv("PATH", path.c_str(), 1);
    size_t refusals = 0;
    for (size_t at = printed.find("The web page could not be opened"); at != std::string::npos;
         at = printed.find("The web page could not be opened", at + 1))
        ++refusals;
    // The same report six times: written once, then counted on a line that quotes it.
    EXPECT_EQ(refusals, 2u) << printed;
    EXPECT_NE(printed.find("happened 5 more times"), std::string::npos) << printed;
    EXPECT_NE(printed.find("opened"), std::string::npos) << printed;
    // The handler runs on its own; wait for its record (giving up only on a hang).
    std::vector<std::string> records;
    // Up to 12000 waits of 25 milliseconds, five minutes in all. The loop ends as soon as a record
    // is found, so the limit costs nothing in an ordinary run.
    for (int i = 0; i < 12000 && records.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (const auto& entry : fs::directory_iterator(calls))
            if (entry.path().filename().string().rfind("call.", 0) == 0)
                records.push_back(readAll(entry.path().string()));
    }
    // A single record shows that none of the refused texts reached the handler.
    ASSERT_EQ(records.size(), 1u);
    // The leading 1 is the argument count: the whole text, with its space, arrived as one
    // argument.
    EXPECT_EQ(records[0], "1\nhttps://example.org/a b\n");
}

}  // namespace

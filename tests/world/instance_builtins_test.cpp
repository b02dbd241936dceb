// The instance family as scripts call it: assembled code run with an instance
// as self in a small room built by the data-file builder's game text; the
// geometry tests against shapely; rooms requested by a game played by playform.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/timing.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "host/startup.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/message_pump.h"
#include "tests/support/built_game_scope.h"
#include "tests/world/numbered_scripts.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/script_table.h"
#include "vm/variables.h"
#include "world/builtins/instance_builtins.h"
#include "world/collision/collision_tree.h"
#include "world/collision/motion_grid.h"
#include "world/collision/motion_planners.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/game_step.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- registration

TEST(InstanceBuiltinTable, NamesCountsAndFlagsInPositionOrder) {
    // position, name, argument count; the flag byte is 1 at 23, 25, 28, 30-42, 85, 86, 88-93.
    const char* const expected[] = {
        "instance_jump_to_random_free 2", "instance_free_of_solids_at 2", "instance_free_of_all_at 2",
        "instance_meets_target_at 3", "instance_is_on_grid 2", "instance_snap_to_grid 2",
        "instance_head_towards 3", "instance_settle_in_direction 1", "instance_move_until_solid 2",
        "instance_move_until_any 2", "instance_move_out_of_solids 2", "instance_move_out_of_any 2",
        "instance_bounce_off_solids 1", "instance_bounce_off_solids_2 1", "instance_bounce_off_any 1",
        "instance_wrap_with_margin 3", "instance_set_motion 2", "instance_add_motion 2",
        "instance_box_distance_to_point 2", "instance_box_distance_to_target 1", "instance_follow_path 4",
        "instance_stop_path 0", "instance_step_straight 4", "instance_plan_straight_path 5",
        "instance_step_straight_avoiding 4", "instance_plan_straight_path_avoiding 5",
        "instance_set_detour_settings 4", "instance_step_detouring 4", "instance_plan_detour_path 6",
        "instance_step_detouring_avoiding 4", "instance_plan_detour_path_avoiding 6", "instance_cell_grid_new 6",
        "instance_cell_grid_free 1", "instance_cell_grid_open_all 1", "instance_cell_grid_open_cell 3",
        "instance_cell_grid_open_area 5", "instance_cell_grid_block_cell 3", "instance_cell_grid_cell_value 3",
        "instance_cell_grid_block_area 5", "instance_cell_grid_block_instances 3", "instance_cell_grid_route 7",
        "instance_cell_grid_draw 1", "instance_cell_grid_copy_to_value_grid 2", "instance_hit_at_point 5",
        "instance_hit_in_rectangle 7", "instance_hit_in_circle 6", "instance_hit_in_ellipse 7",
        "instance_hit_on_segment 7", "instance_nth_of 2", "instance_is_live 1", "instance_count_of 1",
        "instance_covering_point 3", "instance_closest_to_point 3", "instance_farthest_from_point 3",
        "instance_met_at 3", "instance_spawn 3", "instance_spawn_at_depth 4", "instance_spawn_on_layer 4",
        "instance_duplicate_self 1", "instance_switch_object 2", "instance_remove_self 0",
        "instance_set_sprite_checked 1", "instance_point_is_vacant 2", "instance_point_touches 3",
        "instance_remove_at_point 2", "instance_switch_at_point 4", "instance_nth_active_id 1",
        "instance_suspend_everyone 1", "instance_suspend_target 1", "instance_suspend_area 6",
        "instance_resume_everyone 0", "instance_resume_target 1", "instance_resume_area 5",
        "instance_request_room 1", "instance_request_previous_room 0", "instance_request_next_room 0",
        "instance_room_before 1", "instance_room_after 1", "instance_request_room_again 0",
        "instance_request_game_end 0", "instance_request_game_restart 0", "instance_load_game_file 1",
        "instance_save_game_file 1", "instance_save_game_buffer 1", "instance_load_game_buffer 1",
        "instance_inert_1 2", "instance_inert_2 1", "instance_pause_ms 1", "instance_point_within_rect 6",
        "instance_point_within_triangle 8", "instance_point_within_circle 5", "instance_rect_vs_rect 8",
        "instance_rect_vs_triangle 10", "instance_rect_vs_circle 7",
    };
    // A mismatch has to stop the test here, because the loop below uses i for both tables and
    // would read past the end of expected.
    ASSERT_EQ(std::size(expected), size_t(kInstanceBuiltinCount));
    auto flagOf = [](int32_t p) {
        return p == 23 || p == 25 || p == 28 || (p >= 30 && p <= 42) || p == 85 || p == 86 || p >= 88;
    };
    // The loop asks for registry entries by position, so registration has to start from an empty
    // registry. The same call at the end of the test leaves no entries behind for whatever runs
    // next.
    freeBuiltinRegistry();
    // The echo switch is global, so its earlier value is kept and put back as soon as the
    // built-ins are registered.
    const bool echo = consoleEchoOff;
    consoleEchoOff = true;
    registerAllBuiltins();  // the family is the first the start-up list registers
    consoleEchoOff = echo;
    BuiltinFunction functions[kInstanceBuiltinCount] = {};
    for (int32_t i = 0; i < kInstanceBuiltinCount; ++i) {
        BuiltinEntry* entry = nullptr;
        // The starting values -2 and 9 match no expected count or flag, so an output that
        // getBuiltinEntry left unset would fail the checks below instead of passing by chance.
        int32_t count = -2;
        uint8_t flag = 9;
        getBuiltinEntry(i, &entry, &functions[i], &count, &flag);
        ASSERT_NE(entry, nullptr) << i;
        // Name and count are joined into one string to fit the table's form, so a wrong name and a
        // wrong count both show in the same failure message.
        EXPECT_EQ(std::string(entry->name) + ' ' + std::to_string(count), expected[i]) << i;
        EXPECT_EQ(flag, flagOf(i) ? 1 : 0) << i;
        EXPECT_STREQ(instanceBuiltinName(i), entry->name);
    }
    // The function pointers themselves are compared. Positions 12 and 13 must share one function,
    // while position 14, whose name is just as close, must have its own.
    EXPECT_EQ(functions[13], functions[12]) << "position 13 is position 12 under a second name";
    EXPECT_NE(functions[14], functions[12]);
    // Asking for the name one past the end gives null, not a read beyond the table.
    EXPECT_EQ(instanceBuiltinName(kInstanceBuiltinCount), nullptr);
    FunctionId id = -1;
    ASSERT_TRUE(findFunctionIndex("instance_rect_vs_circle", &id));
    EXPECT_EQ(id, 93);
    freeBuiltinRegistry();
}

// ---------------------------------------------------------------- scripts with an instance as self

// Object 0 is solid, 1 a plain mover, 2 a child of 1, 3 has no instances.
std::vector<std::string> outputLines;
// Matches the signature of appendDebuggerCapture, which CreationResults points here to collect
// printed lines. The lines pile up in a global, so a test clears outputLines before it starts
// capturing.
void captureOutputLine(const char* text) { outputLines.push_back(text); }

// The order of these blocks sets the object numbers, and the constants below must follow it. The
// parent line uses a number too: moving mover away from position 1 would give child another parent
// and break the tests that expect a query for kMover to include children.
const char* kObjects = R"(object wall
    solid 1
end
object mover
end
object child
    parent 1
end
object lonely
end
)";
// Tests that need a missing object use numbers well past these four, such as 42, 55 and 77. Adding
// objects here must not reach those numbers.
constexpr int32_t kWall = 0, kMover = 1, kChild = 2, kLonely = 3;

std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "push.d " << d << "\n    conv.d.v";
    return text.str();
}

// The text goes between the quotes as it is, with no escaping, so s must not contain a quote or a
// line break.
std::string pushText(const std::string& s) { return "push.s \"" + s + "\"\n    conv.s.v"; }

// A test works in a fixed order: add() collects the calls as game text, load() builds and loads
// the game from them, and then make() and call() use it. A call added after load() is not part of
// the loaded game. Many results in the tests come from the 64 by 64 room and the 16 by 16 default
// sprite.
class InstanceScripts : public testing::Test, protected BuiltGameScope {
protected:
    Room room;
    std::vector<std::string> scripts;  // game text of the calls, named s0, s1, ...
    std::string generalLines;          // more lines of the general block
    int32_t sprite16 = -1;

    // The id counter and the destroyed count are globals, so they are set to fixed values here and
    // a test does not depend on those run before it. The room size enters many expected numbers,
    // such as the wrap from -1 to 63.
    void SetUp() override {
        begin(registerAllBuiltins);
        destroyedInstanceCount = 0;
        nextInstanceId = 100000;
        room.width = 64;
        room.height = 64;
    }
    // Puts back the global state the tests touch. currentRoom points at a member of this fixture,
    // so it is cleared before that member goes away. The hooks, planner settings, object-model
    // mode and capture pointer are reset here as well, so a test that stops early at a fatal
    // assertion does not pass them on to the next.
    void TearDown() override {
        currentRoom = nullptr;
        room.activeInstances.clear(1);
        room.inactiveInstances.clear(1);
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        PendingActivationChanges.release();
        gameOptions.flags &= ~kOptionCollisionTree;
        deleteCollisionTree();
        resetSprites();
        instanceBuiltinHooks = InstanceBuiltinHooks{};
        destroyAllMotionGrids();
        motionPotentialSettings = MotionPotentialSettings{};
        ObjectModelMode = 0;
        pendingRoomCode = PendingRoomCode::None;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        end();
    }

    // A script calling the built-in with the pushes (argument 0 first); its number.
    int32_t add(const std::string& builtin, const std::vector<std::string>& pushes) {
        // The number handed back is the script's position in scripts, and the name is built from
        // the same number. RoomOrderQueries pushes its raw room blocks after its last add(), so
        // they take no number that a script would need.
        const std::string name = "s" + std::to_string(scripts.size());
        std::string text = "code " + name + "\n";
        // Arguments are pushed last to first, which leaves argument 0 on top of the stack. For
        // instance_spawn with {7, 8, kMover} the code pushes 1, then 8, then 7.
        for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += "    " + *it + "\n";
        // The argument count in the call comes from the pushes, so a test that gives too few or
        // too many shows up as a wrong call. The ret.v line hands the built-in's result back to
        // the test unchanged.
        text += "    call.i " + builtin + "(" + std::to_string(pushes.size()) + ")\n    ret.v\nend\n";
        text += "script " + name + " " + name + "\n";
        scripts.push_back(text);
        return int32_t(scripts.size() - 1);
    }
    // For calls whose arguments are all numbers. The object constants fit into the braces because
    // a constexpr int that a double holds exactly is not a narrowing conversion; a run-time int
    // there would not compile. Calls with text go to the other overload through pushReal and
    // pushText.
    int32_t add(const std::string& builtin, std::initializer_list<double> values) {
        std::vector<std::string> pushes;
        for (double v : values) pushes.push_back(pushReal(v));
        return add(builtin, pushes);
    }

    // Builds and loads the game; the room becomes the current room.
    void load() {
        // The general block comes first, then the objects, then whatever the test collected. The
        // scripts hold object numbers, which match kObjects because no other object text is added
        // before it.
        std::string text = "general\n    version 15\n    name \"instances\"\n" + generalLines + "end\n";
        text += kObjects;
        for (const std::string& s : scripts) text += s;
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "instances.form")) << loadError;
        // Both the current room and the default sprite are set here, so make() may be used after
        // load() and not before.
        currentRoom = &room;
        sprite16 = boxSprite(16, 16);
    }

    // The box edges are inclusive: a 16-pixel sprite covers 0 to 15, so an instance at x 10 has
    // the box 10 to 25. With precise off, collisions use this box and not the pixels.
    static int32_t boxSprite(int32_t w, int32_t h) {
        const int32_t index = addEmptySprite();
        Sprite& s = *getSprite(index);
        s.width = w;
        s.height = h;
        s.bboxRight = w - 1;
        s.bboxBottom = h - 1;
        s.frameCount = 1;
        s.precise = false;
        return index;
    }

    // The sprite argument has two special values: -2 takes the 16 by 16 default, and -1 leaves the
    // new instance as it was created, which the suspend test uses to get an instance that is a
    // single point. The check is an EXPECT because gtest's fatal assertions cannot be used in a
    // function that returns a value.
    Instance* make(int32_t object, float x, float y, int32_t sprite = -2) {
        Instance* i = createInstanceAt(object, x, y);
        EXPECT_NE(i, nullptr);
        if (i && sprite != -1) i->setSprite(sprite == -2 ? sprite16 : sprite);
        return i;
    }

    // Runs script n with self and other; the result as it came back (the caller releases it).
    Value call(int32_t n, Instance* self, Instance* other = nullptr) { return callNumberedScript(n, self, other); }
    // For tests that need the number alone. Tests that look at the result's kind, such as the Bool
    // from instance_point_touches, take the raw Value from call().
    double real(int32_t n, Instance* self, Instance* other = nullptr) { return realOfResult(n, call(n, self, other)); }
};

// The wall covers -8 to 71 both ways, so every try must fail and self must stay at 5, 7. The
// number of tries cannot be seen from outside, so it is read from how far the random generator has
// moved on.
TEST_F(InstanceScripts, RandomPlacementGivesUpAfterExactlyAHundredTries) {
    const int32_t jump = add("instance_jump_to_random_free", {0, 0});
    const int32_t snapped = add("instance_jump_to_random_free", {16, 8});
    load();
    Instance* self = make(kMover, 5, 7);
    // A solid wall over the whole room: no place is free.
    Instance* wall = make(kWall, -8, -8, boxSprite(80, 80));
    ASSERT_NE(wall, nullptr);
    // The box (16 wide, origin 0) keeps x and y in 0 .. 48: 49 places each way.
    wellSeed(1234);
    real(jump, self);
    EXPECT_EQ(self->x, 5);
    EXPECT_EQ(self->y, 7);
    // This draw marks where the generator stands after the call. Seeding again and making the 200
    // draws by hand must lead to the same number; one draw more or less in the built-in would
    // shift the sequence.
    const int32_t after = randomInt(1000000);
    wellSeed(1234);
    // The bound 49 comes from the room width less the box's right edge: 64 - 15 = 49.
    for (int32_t k = 0; k < 2 * kRandomPlacementTries; ++k) (void)randomInt(49);
    EXPECT_EQ(randomInt(1000000), after) << "two draws for each of the hundred tries, no more";

    // The wall is also moved far outside the room, so it cannot cover a free place whatever the
    // lists still hold of it.
    destroyInstance(wall);
    wall->setPosition(1000, 1000);
    // With a grid of 16 by 8, x can land on 0, 16, 32 or 48 and y on a multiple of 8 up to 48.
    // Twenty rounds give a placement off the grid or past the edge a fair chance to show.
    for (int32_t k = 0; k < 20; ++k) {
        real(snapped, self);
        EXPECT_EQ(std::fmod(self->x, 16.0f), 0) << self->x;
        EXPECT_EQ(std::fmod(self->y, 8.0f), 0) << self->y;
        EXPECT_LE(self->x, 48);
        EXPECT_LE(self->y, 48);
    }
}

TEST_F(InstanceScripts, ARangeOfWidthZeroTakesItsLowEndWithoutADraw) {
    const int32_t jump = add("instance_jump_to_random_free", {0, 0});
    load();
    // 65 pixels wide: right - left is the room's width, so x has one place and no draw.
    Instance* self = make(kMover, 30, 3, boxSprite(65, 10));
    wellSeed(99);
    real(jump, self);
    // Self started at x 30, so 0 shows that the call moved it there and did not leave it alone.
    EXPECT_EQ(self->x, 0);
    // As in the test above, one more draw tells where the generator stands. If x had used up a
    // draw, both y and this number would differ from the sequence made by hand below.
    const int32_t after = randomInt(1000000);
    wellSeed(99);
    const int32_t y = randomInt(55);  // y from 0 to 64 + 0 - 9 = 55
    EXPECT_EQ(self->y, y);
    EXPECT_EQ(randomInt(1000000), after) << "only the y draw was taken";
}

// The rows mix calls that answer with a number and calls that move self, so each row checks the
// result and the position afterwards. For the answering calls the position must come out
// unchanged.
TEST_F(InstanceScripts, GridWrapAndBoxDistances) {
    struct Case {
        const char* what;
        int32_t script;
        float x, y;        // self's position before the call
        double result;     // NaN: no result to check
        float afterX, afterY;
    };
    const int32_t onGrid00 = add("instance_is_on_grid", {0, 0});
    const int32_t onGrid16 = add("instance_is_on_grid", {16, 0});
    const int32_t onGridV = add("instance_is_on_grid", {0, 16});
    // The arguments are horizontal, vertical and margin. A wrap shifts by the room size plus twice
    // the margin: with margin 0, -1 becomes 63, and with margin 10, -11 becomes -11 + 64 + 20 =
    // 73. The margin-10 script wraps horizontally alone, so its y of -30 stays.
    const int32_t wrap0 = add("instance_wrap_with_margin", {1, 1, 0});
    const int32_t wrap10 = add("instance_wrap_with_margin", {1, 0, 10});
    const int32_t inside = add("instance_box_distance_to_point", {15, 15});
    const int32_t right = add("instance_box_distance_to_point", {30, 10});
    // Self stands at 10, 10 with the box 10 to 25. The point 28, 29 is 3 to the right and 4 below
    // the corner, which makes a distance of 5.
    const int32_t corner = add("instance_box_distance_to_point", {28, 29});
    load();
    const double none = std::nan("");
    const Case cases[] = {
        {"(0, 0) is always on the grid", onGrid00, 33.3f, 7.1f, 1, 33.3f, 7.1f},
        {"x 32 on a 16 grid", onGrid16, 32, 5, 1, 32, 5},
        {"x 33 off a 16 grid", onGrid16, 33, 5, 0, 33, 5},
        {"y 5 off a vertical 16 grid", onGridV, 32, 5, 0, 32, 5},
        {"margin 0 at -1", wrap0, -1, 10, none, 63, 10},
        {"margin 0 at W + 1", wrap0, 65, 10, none, 1, 10},
        {"margin 0 below the bottom", wrap0, 10, 70, none, 10, 6},
        {"margin 10 inside the margin stays", wrap10, -10, 10, none, -10, 10},
        {"margin 10 past it", wrap10, -11, -30, none, 73, -30},
        {"a point inside the box", inside, 10, 10, 0, 10, 10},
        {"a point to the right", right, 10, 10, 5, 10, 10},
        {"a point off a corner", corner, 10, 10, 5, 10, 10},
    };
    Instance* self = make(kMover, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrap rows move self, so each row sets its own starting position and does not depend
        // on the row before.
        self->setPosition(c.x, c.y);
        const double r = real(c.script, self);
        // NaN marks a row whose result does not matter. It must be tested with isnan, because a
        // comparison with NaN is false even against itself.
        if (!std::isnan(c.result)) {
            EXPECT_DOUBLE_EQ(r, c.result);
        }
        EXPECT_EQ(self->x, c.afterX);
        EXPECT_EQ(self->y, c.afterY);
    }
}

// All the calls run with a null self. Zero is the answer for yes-or-no, count and distance calls,
// while the two calls that would name an instance answer kNoInstance.
TEST_F(InstanceScripts, WithoutASelfInstanceNothingMovesAndTheAnswerIsZeroOrNone) {
    const int32_t cases[] = {
        add("instance_jump_to_random_free", {0, 0}),      add("instance_free_of_solids_at", {1, 1}),
        add("instance_meets_target_at", {1, 1, -1}),      add("instance_is_on_grid", {16, 16}),
        add("instance_box_distance_to_point", {50, 50}),  add("instance_box_distance_to_target", {-3}),
        add("instance_wrap_with_margin", {1, 1, 0}),      add("instance_set_motion", {90, 4}),
        add("instance_count_of", {-1}),                   add("instance_is_live", {-1}),
    };
    const int32_t duplicate = add("instance_duplicate_self", {1});
    const int32_t metAt = add("instance_met_at", {1, 1, -3});
    load();
    // The bystander stands outside the room on purpose: a wrap wrongly applied to it would change
    // x from -5 to 59 and y from 70 to 6, and a motion call would change its speed.
    Instance* bystander = make(kMover, -5, 70);
    for (int32_t s : cases) {
        SCOPED_TRACE(s);
        EXPECT_EQ(real(s, nullptr), 0);
    }
    EXPECT_EQ(real(duplicate, nullptr), kNoInstance);
    EXPECT_EQ(real(metAt, nullptr), kNoInstance);
    // The duplicate call must not have made anything: the bystander is still alone in the room.
    EXPECT_EQ(room.activeInstances.count, 1);
    EXPECT_EQ(bystander->x, -5);
    EXPECT_EQ(bystander->y, 70);
    EXPECT_EQ(bystander->speed, 0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(InstanceScripts, BoxDistanceToTargets) {
    // Negative targets stand for roles: -1 is self, -2 the other instance passed to call(), -3
    // everyone. Numbers from 0 up are objects, and 77 is one that does not exist.
    const int32_t toSelf = add("instance_box_distance_to_target", {-1});
    const int32_t toOther = add("instance_box_distance_to_target", {-2});
    const int32_t toAll = add("instance_box_distance_to_target", {-3});
    const int32_t toWall = add("instance_box_distance_to_target", {kWall});
    const int32_t toLonely = add("instance_box_distance_to_target", {kLonely});
    const int32_t toMissing = add("instance_box_distance_to_target", {77});
    load();
    Instance* self = make(kMover, 10, 10);    // box 10..25
    Instance* touching = make(kWall, 25, 10);  // box 25..40: shares column 25
    Instance* far = make(kChild, 10, 40);     // box 40..55 down: 15 apart
    ASSERT_TRUE(self && touching && far);
    // kNoBoxDistance is the answer when nothing could be measured. It has to differ from 0, which
    // means that the boxes touch.
    EXPECT_EQ(real(toSelf, self), kNoBoxDistance);
    EXPECT_EQ(real(toOther, self, touching), 0);
    EXPECT_EQ(real(toOther, self, far), 15);
    EXPECT_EQ(real(toOther, self, self), kNoBoxDistance) << "self is never measured";
    EXPECT_EQ(real(toAll, self), 0);
    EXPECT_EQ(real(toWall, self), 0);
    EXPECT_EQ(real(toLonely, self), kNoBoxDistance);
    EXPECT_EQ(real(toMissing, self), kNoBoxDistance);
    // The flag is set by hand without a flush, so the wall is still in the room's list and has to
    // be skipped by its flag. The nearest instance left is the child, 40 - 25 = 15 below.
    touching->deactivated = 1;
    EXPECT_EQ(real(toAll, self), 15) << "a sleeping instance is not measured";
    far->setPosition(40, 40);  // dx 15, dy 15
    EXPECT_FLOAT_EQ(float(real(toAll, self)), float(std::sqrt(450.0)));
}

// Instances are counted from 0 in the order they were made: a, b, c. An index past the end is not
// an error but gives the last instance, while an empty list gives kNoInstance.
TEST_F(InstanceScripts, NthOfAndIsLive) {
    const int32_t nthAll0 = add("instance_nth_of", {-3, 0});
    const int32_t nthAll1 = add("instance_nth_of", {-3, 1});
    const int32_t nthAll9 = add("instance_nth_of", {-3, 9});
    const int32_t nthMover9 = add("instance_nth_of", {kMover, 9});
    const int32_t nthLonely = add("instance_nth_of", {kLonely, 0});
    const int32_t liveAll = add("instance_is_live", {-3});
    const int32_t liveLonely = add("instance_is_live", {kLonely});
    const int32_t liveChild = add("instance_is_live", {kChild});
    const int32_t liveSelf = add("instance_is_live", {-1});
    const int32_t liveNone = add("instance_is_live", {-4});
    const int32_t resumeAll = add("instance_resume_everyone", std::vector<std::string>{});
    const int32_t countSelf = add("instance_count_of", {-1});
    const int32_t countMover = add("instance_count_of", {kMover});
    load();
    EXPECT_EQ(real(nthAll0, nullptr), kNoInstance) << "an empty room";
    EXPECT_EQ(real(liveAll, nullptr), 0);
    EXPECT_EQ(real(liveSelf, nullptr), 0);
    Instance* a = make(kMover, 0, 0);
    Instance* b = make(kChild, 0, 0);
    Instance* c = make(kWall, 0, 0);
    EXPECT_EQ(real(nthAll1, a), b->id);
    EXPECT_EQ(real(nthAll9, a), c->id) << "past the end: the list's last instance";
    EXPECT_EQ(real(nthMover9, a), b->id) << "the type's list includes the child";
    EXPECT_EQ(real(nthLonely, a), kNoInstance);
    // With -1 as the target the count is 1 when self is awake and 0 when there is no self.
    EXPECT_EQ(real(countSelf, a), 1);
    EXPECT_EQ(real(countSelf, nullptr), 0);
    EXPECT_EQ(real(countMover, a), 2);
    // Just the flag changes here; b stays in the lists until the flush further down. This checks
    // that the calls skip sleepers by the flag, so index 1 now falls on c.
    b->deactivated = 1;
    EXPECT_EQ(real(nthAll1, a), c->id) << "a sleeping instance is not counted";
    EXPECT_EQ(real(liveSelf, b), 0);
    EXPECT_EQ(real(liveNone, a), 0);
    EXPECT_EQ(real(liveAll, a), 1);

    // The child asleep after a flush: out of its type's lists until woken and flushed again.
    PendingActivationChanges.add(b);
    applyPendingActivationChanges();
    ASSERT_EQ(room.inactiveInstances.count, 1);
    EXPECT_EQ(real(liveChild, a), 0);
    EXPECT_EQ(real(liveLonely, a), 0);
    real(resumeAll, a);
    EXPECT_EQ(real(liveChild, a), 1) << "woken in this phase, found on the pending list";
    applyPendingActivationChanges();
    EXPECT_EQ(room.inactiveInstances.count, 0);
    EXPECT_EQ(real(liveChild, a), 1);
}

// Four instances are put to sleep and woken in different ways. The requests gather on a pending
// list, and moving between the room's active and inactive lists waits for the flush, so each
// request is followed by one before the pattern is read.
TEST_F(InstanceScripts, SuspendAndResume) {
    const int32_t allButMe = add("instance_suspend_everyone", {1});
    const int32_t everyone = add("instance_suspend_everyone", {0});
    const int32_t resume = add("instance_resume_everyone", std::vector<std::string>{});
    // The last two arguments choose the side of the region and whether self is spared. 1, 0 takes
    // what touches the region 0 to 10; 0, 1 further down takes what lies wholly outside 0 to 30
    // and keeps self awake.
    const int32_t areaInside = add("instance_suspend_area", {0, 0, 10, 10, 1, 0});
    const int32_t areaOutside = add("instance_suspend_area", {0, 0, 30, 30, 0, 1});
    const int32_t resumeArea = add("instance_resume_area", {0, 0, 10, 10, 1});
    const int32_t suspendMovers = add("instance_suspend_target", {kMover});
    const int32_t resumeChild = add("instance_resume_target", {kChild});
    const int32_t suspendOther = add("instance_suspend_target", {-2});
    load();
    Instance* self = make(kMover, 40, 40);
    Instance* onBorder = make(kWall, 10, 10);    // box 10..25: touches the region's corner
    Instance* beyond = make(kChild, 11, 11, -1);  // no sprite: the point (11, 11)
    Instance* insideAll = make(kWall, 2, 2, boxSprite(4, 4));
    // One digit for each instance, in the order self, onBorder, beyond, insideAll, with 1 for
    // asleep. "0111" means that everyone but self sleeps.
    auto asleep = [&] {
        std::string s;
        for (Instance* i : {self, onBorder, beyond, insideAll}) s += i->deactivated ? '1' : '0';
        return s;
    };
    auto flush = [&] { applyPendingActivationChanges(); };

    real(allButMe, self);
    EXPECT_EQ(room.inactiveInstances.count, 0) << "nothing moves before the flush";
    EXPECT_EQ(room.activeInstances.count, 4);
    flush();
    EXPECT_EQ(asleep(), "0111");
    EXPECT_EQ(room.inactiveInstances.count, 3);
    real(resume, self);
    flush();
    EXPECT_EQ(asleep(), "0000");
    real(everyone, self);
    flush();
    EXPECT_EQ(asleep(), "1111");
    EXPECT_EQ(room.activeInstances.count, 0);
    // Everyone is woken again so that the area cases start from "0000".
    real(resume, self);
    flush();

    // The box of onBorder begins at 10, exactly on the region's edge, and counts as inside.
    // insideAll covers 2 to 5. beyond is the point 11, 11 and self begins at 40, so both stay
    // awake.
    real(areaInside, self);
    flush();
    EXPECT_EQ(asleep(), "0101") << "the box on the border is inside; the point at 11 is not";
    real(resumeArea, self);
    flush();
    EXPECT_EQ(asleep(), "0000");
    real(areaOutside, self);  // region 0..30: only self (box 40..55) lies wholly outside, and not-me wakes it
    flush();
    EXPECT_EQ(asleep(), "0000");

    real(suspendMovers, self);
    flush();
    EXPECT_EQ(asleep(), "1010") << "the mover and its child";
    // Waking by the child object leaves self asleep, since the parent's instances do not belong to
    // the child.
    real(resumeChild, self);
    flush();
    EXPECT_EQ(asleep(), "1000");
    // There is no self here, and the target -2 resolves to the other instance given to call(), so
    // onBorder falls asleep beside self.
    real(suspendOther, nullptr, onBorder);
    flush();
    EXPECT_EQ(asleep(), "1100");
}

TEST_F(InstanceScripts, PointTouchesWithAndWithoutTheTree) {
    // The wall's box is 0 to 10, and 10.7 still touches its last column while -0.7 does not touch
    // its first. Cutting off the fraction would turn -0.7 into 0 and report a hit, so the pair
    // pins down how positions left of zero are rounded.
    const int32_t spot = add("instance_point_touches", {10.7, 5.2, kWall});
    const int32_t leftOfBox = add("instance_point_touches", {-0.7, 5.2, kWall});
    const int32_t selfTarget = add("instance_point_touches", {3, 3, -1});
    const int32_t missing = add("instance_point_touches", {3, 3, 55});
    // Both boxes begin at x 0, so this point just left of them is covered by nobody.
    const int32_t vacant = add("instance_point_is_vacant", {-0.7, 5.2});
    load();
    // The same calls must give the same answers whether the lists are walked or the tree is
    // searched.
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "with the collision tree" : "walking the lists");
        if (tree) {
            gameOptions.flags |= kOptionCollisionTree;
        } else {
            gameOptions.flags &= ~kOptionCollisionTree;  // the built game turns it on
        }
        // The instances are made anew in each pass, after the option has been switched, and
        // cleared at the end of it, so neither pass works on instances left from the other.
        Instance* wall = make(kWall, 0, 0, boxSprite(11, 11));  // box 0..10
        Instance* self = make(kMover, 0, 0);
        ASSERT_TRUE(wall && self);
        if (tree) {
            ASSERT_NE(collisionTree, nullptr);
        }
        Value v = call(spot, self);
        // The answer has to come back as a Bool and not as a plain number; its value is still read
        // through the real field.
        EXPECT_TRUE(v.is(ValueKind::Bool)) << unsigned(v.kind());
        EXPECT_EQ(v.real, 1);
        // -0.7 lies left of the box, through the tree as on the walk.
        v = call(leftOfBox, self);
        EXPECT_EQ(v.real, 0);
        EXPECT_EQ(call(selfTarget, self).real, 1);
        EXPECT_EQ(call(missing, self).real, 0);
        EXPECT_EQ(real(vacant, self), 1);
        room.activeInstances.clear(1);
    }
}

// For two shapes, 0 means apart, 1 that the first lies wholly in the second, and 2 that they
// overlap in part, where sharing an edge is enough. The order matters: a large first rectangle
// around a small second one gives 2, not 1. instance_rect_vs_rect accepts its corners reversed,
// while instance_point_within_rect does not.
TEST_F(InstanceScripts, GeometryEdgeCases) {
    struct Case {
        const char* what;
        int32_t script;
        double result;
    };
    // Building the table adds the scripts as a side effect, so it has to be complete before
    // load(). The circle rows use a 3-4-5 triangle: from the corner 2, 2 to the centre 5, 6 is
    // exactly the radius 5 and still counts, while 6, 6 is about 5.66 away and does not.
    const Case cases[] = {
        {"a rectangle and its copy", add("instance_rect_vs_rect", {0, 0, 10, 10, 0, 0, 10, 10}), 1},
        {"the copy given corner-reversed", add("instance_rect_vs_rect", {10, 10, 0, 0, 0, 10, 10, 0}), 1},
        {"sharing only an edge", add("instance_rect_vs_rect", {0, 0, 10, 10, 10, 0, 20, 10}), 2},
        {"a cross", add("instance_rect_vs_rect", {4, 0, 6, 20, 0, 8, 20, 12}), 2},
        {"inside out: the destination in the source", add("instance_rect_vs_rect", {0, 0, 20, 20, 5, 5, 6, 6}), 2},
        {"apart", add("instance_rect_vs_rect", {0, 0, 10, 10, 11, 0, 20, 10}), 0},
        {"point in rect", add("instance_point_within_rect", {5, 5, 0, 0, 10, 10}), 1},
        {"point on the rect's edge", add("instance_point_within_rect", {10, 5, 0, 0, 10, 10}), 1},
        {"x1 > x2 never holds a point", add("instance_point_within_rect", {5, 5, 10, 0, 0, 10}), 0},
        {"a triangle inside the rectangle", add("instance_rect_vs_triangle", {0, 0, 10, 10, 4, 4, 6, 4, 5, 6}), 0},
        {"a rectangle inside the triangle", add("instance_rect_vs_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}), 1},
        {"a degenerate triangle", add("instance_point_within_triangle", {1, 1, 0, 0, 2, 2, 4, 4}), 0},
        {"the circle's rim", add("instance_point_within_circle", {3, 4, 0, 0, 5}), 1},
        {"a circle around the rectangle", add("instance_rect_vs_circle", {0, 0, 2, 2, 1, 1, 5}), 1},
        {"a circle off the corner", add("instance_rect_vs_circle", {0, 0, 2, 2, 5, 6, 5}), 2},
        {"a circle beyond the corner", add("instance_rect_vs_circle", {0, 0, 2, 2, 6, 6, 5}), 0},
        {"inert 1", add("instance_inert_1", {3, 4}), -1},
        {"inert 2", add("instance_inert_2", {3}), -1},
    };
    load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(real(c.script, nullptr), c.result);
    }
    // The unregistered circle form: overlapping, and 1 only when no edge line is within r.
    EXPECT_EQ(circleVersusRectangle(5, 5, 2, 0, 0, 10, 10), 1);
    // The centre is 5 from each edge line. A radius of 2 reaches none of them and gave 1 above; a
    // radius of 6 reaches them and gives 2. In the next check the circle spans x 13 to 17, beyond
    // the right edge at 10, and gives 0.
    EXPECT_EQ(circleVersusRectangle(5, 5, 6, 0, 0, 10, 10), 2);
    EXPECT_EQ(circleVersusRectangle(15, 5, 2, 0, 0, 10, 10), 0);
}

std::vector<int64_t> sleptFor;
// Takes the place of the real sleep through instanceBuiltinHooks, so the test sees the requested
// microseconds without waiting for them.
void recordSleep(int64_t microseconds) { sleptFor.push_back(microseconds); }
int sleepPumps = 0;  // any sleep that waits at all pumps the messages at least once
void countSleepPump() { ++sleepPumps; }

// 3,000,000 ms times 1000 is 3,000,000,000 microseconds, more than the 2,147,483,647 a 32-bit int
// can hold. The value must be 64 bits wide before the multiplication, not after it.
TEST_F(InstanceScripts, PauseWidensBeforeMultiplying) {
    const int32_t zero = add("instance_pause_ms", {0});
    const int32_t negative = add("instance_pause_ms", {-5});
    const int32_t huge = add("instance_pause_ms", {3000000});
    load();
    sleptFor.clear();
    instanceBuiltinHooks.sleep = recordSleep;
    // The built-in passes a negative time on as it is: -5 becomes -5000. Turning it into no wait
    // at all is left to planSleep, which is checked separately below.
    for (int32_t s : {zero, negative, huge}) real(s, nullptr);
    EXPECT_EQ(sleptFor, (std::vector<int64_t>{0, -5000, 3000000000}));
    // What the sleep makes of them: nothing, nothing, and its 3 s cap.
    EXPECT_EQ(planSleep(0, 2, false).durationMicroseconds, 0);
    EXPECT_EQ(planSleep(-5000, 2, false).durationMicroseconds, 0);
    EXPECT_EQ(planSleep(3000000000, 2, false).durationMicroseconds, kLongestSleepMicroseconds);
    // The real sleep returns at once for the first two: it never waits, so never pumps.
    instanceBuiltinHooks.sleep = nullptr;
    // TearDown does not reset the message pump, so the test has to put the saved one back itself.
    const auto savedPump = platform::messagePumpStep;
    platform::messagePumpStep = countSleepPump;
    sleepPumps = 0;
    real(zero, nullptr);
    real(negative, nullptr);
    EXPECT_EQ(sleepPumps, 0);
    platform::messagePumpStep = savedPump;
}

// The spawning calls answer with the new instance's id, or -1 when nothing was made. A missing
// object or layer is reported without ending the game.
TEST_F(InstanceScripts, CreationResults) {
    const int32_t spawn = add("instance_spawn", {7, 8, kMover});
    const int32_t spawnMissing = add("instance_spawn", {7, 8, 42});
    const int32_t atDepth = add("instance_spawn_at_depth", {1, 2, -30, kWall});
    // The layer may be given by number or by name. The room has neither layer 5 nor "Nowhere", so
    // both forms must fail, each with a message that names the layer the way it was asked for.
    const int32_t onLayerId = add("instance_spawn_on_layer", {1, 2, 5, kWall});
    const int32_t onLayerName = add("instance_spawn_on_layer", {pushReal(1), pushReal(2), pushText("Nowhere"),
                                                                pushReal(kWall)});
    const int32_t duplicate = add("instance_duplicate_self", {1});
    const int32_t switchMissing = add("instance_switch_object", {42, 1});
    const int32_t switchToWall = add("instance_switch_object", {kWall, 0});
    const int32_t nthActive = add("instance_nth_active_id", {1});
    const int32_t nthActivePast = add("instance_nth_active_id", {99});
    const int32_t remove = add("instance_remove_self", std::vector<std::string>{});
    const int32_t saveFile = add("instance_save_game_file", {pushText("")});
    load();
    outputLines.clear();
    // The layer messages are printed lines rather than error reports, so they are collected
    // through the debugger capture. Both the switch and the function must be set, and both are
    // turned off again once the layer calls are done.
    debuggerCaptureOn = true;
    appendDebuggerCapture = captureOutputLine;

    const double id = real(spawn, nullptr);
    // The result is looked up as an id instead of being trusted as non-zero, which proves that the
    // instance was entered under that id.
    Instance* made = findInstanceById(int32_t(id));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->x, 7);
    EXPECT_EQ(made->objectIndex, kMover);

    EXPECT_EQ(real(spawnMissing, nullptr), -1);
    EXPECT_NE(ErrorCapture::lastReport().find("42"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "not fatal";

    Instance* deep = findInstanceById(int32_t(real(atDepth, nullptr)));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->depth, -30);
    EXPECT_EQ(real(onLayerId, nullptr), -1);
    EXPECT_EQ(real(onLayerName, nullptr), -1);
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    // Other calls may have printed while the capture was on, so the lines are filtered by the word
    // "layer" before they are counted.
    std::vector<std::string> layerLines;
    for (const std::string& line : outputLines)
        if (line.find("layer") != std::string::npos) layerLines.push_back(line);
    ASSERT_EQ(layerLines.size(), 2u) << testing::PrintToString(outputLines);
    EXPECT_NE(layerLines[0].find("with id 5"), std::string::npos) << layerLines[0];
    EXPECT_NE(layerLines[1].find("named \"Nowhere\""), std::string::npos) << layerLines[1];

    // The copy: self's state under its own id, re-sorted by its depth at the flush.
    made->setPosition(20, 21);
    made->hspeed = 3;
    const double copyId = real(duplicate, made);
    Instance* copy = findInstanceById(int32_t(copyId));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, made);
    EXPECT_EQ(copy->id, int32_t(copyId));
    EXPECT_EQ(copy->x, 20);
    EXPECT_EQ(copy->hspeed, 3);
    EXPECT_EQ(copy->createDone, 1);
    EXPECT_GE(PendingDepthChanges.count, 1);

    // The position counts from 0 along the room's active list, so 1 is the instance after the
    // head.
    EXPECT_EQ(real(nthActive, nullptr), room.activeInstances.head->nextInRoom->id);
    EXPECT_EQ(real(nthActivePast, nullptr), kNoInstance);

    // Switching to object 42, which does not exist, reports the error and must leave the instance
    // as the mover it was.
    real(switchMissing, made);
    EXPECT_EQ(made->objectIndex, kMover);
    EXPECT_NE(ErrorCapture::lastReport().find("42"), std::string::npos);
    real(switchToWall, made);
    EXPECT_EQ(made->objectIndex, kWall);
    // Removal marks the instance and leaves it in memory for now, so the pointer can still be read
    // here.
    real(remove, made);
    EXPECT_EQ(made->destroyed, 1);

    // The save row is built now: saving with no name writes nothing and raises no error.
    real(saveFile, nullptr);
    // The last report may still be the one for object 42 from above, so this looks for the message
    // that must not appear instead of expecting an empty report.
    EXPECT_EQ(ErrorCapture::lastReport().find("is not available"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    // In object-model mode the made instance comes back as an object; nothing made is still -1.
    ObjectModelMode = 1;
    Value v = call(spawn, nullptr);
    // The Value now holds the instance itself and not its id. Looking up the id stored in that
    // instance must lead back to the same pointer.
    ASSERT_TRUE(v.is(ValueKind::Object)) << unsigned(v.kind());
    EXPECT_EQ(v.obj, findInstanceById(static_cast<Instance*>(v.obj)->id));
    EXPECT_EQ(real(spawnMissing, nullptr), -1);
    ObjectModelMode = 0;
}

TEST_F(InstanceScripts, RoomOrderQueries) {
    const int32_t before1 = add("instance_room_before", {1});
    const int32_t before0 = add("instance_room_before", {0});
    const int32_t after1 = add("instance_room_after", {1});
    const int32_t after2 = add("instance_room_after", {2});
    const int32_t afterMissing = add("instance_room_after", {9});
    const int32_t end = add("instance_request_game_end", std::vector<std::string>{});
    const int32_t restart = add("instance_request_game_restart", std::vector<std::string>{});
    // Raw game text is pushed after the last add(), so the script numbers stay right. The room
    // order lives in the general block, which load() writes from generalLines.
    scripts.push_back("room r0\nend\nroom r1\nend\nroom r2\nend\n");
    generalLines = "    room_order 0 1 2\n";
    load();
    EXPECT_EQ(real(before1, nullptr), 0);
    // The ends of the order do not wrap around: before room 0 and after room 2 there is nothing,
    // and a room number that does not exist gets the same -1.
    EXPECT_EQ(real(before0, nullptr), -1);
    EXPECT_EQ(real(after1, nullptr), 2);
    EXPECT_EQ(real(after2, nullptr), -1);
    EXPECT_EQ(real(afterMissing, nullptr), -1);
    // The request leaves a code in pendingRoomCode and nothing ends within the call, so the test
    // can go on and see the restart request replace it.
    real(end, nullptr);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
    real(restart, nullptr);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::RestartGame);
}

// ---------------------------------------------------------------- geometry against shapely

const std::string kTests = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/";

// Random shapes are written out as rows of text, judged by a Python script that uses shapely, and
// compared with the built-ins' own functions. Python must answer with one line for each row in the
// same order, since rows and answers are paired by position alone.
TEST(InstanceGeometryBuiltins, AgreeWithShapelyOnRandomCases) {
    // The fixed seed makes a failure repeatable. The coordinates inside braces are also drawn in a
    // fixed order, because a braced list is evaluated from left to right; passed as ordinary
    // function arguments, their order would be open.
    std::mt19937 random(4817);
    std::uniform_real_distribution<float> coordinate(-50, 50);
    std::uniform_real_distribution<float> radius(0.5f, 40);
    struct Row {
        std::string kind;
        std::vector<float> v;
    };
    std::vector<Row> rows;
    // Swaps the x pair and the y pair separately, so the box ends up with its top left corner
    // first. A point test against reversed corners finds nothing, so such rows would test little.
    auto sorted = [&](std::vector<float> box) {
        if (box[0] > box[2]) std::swap(box[0], box[2]);
        if (box[1] > box[3]) std::swap(box[1], box[3]);
        return box;
    };
    for (int32_t k = 0; k < 400; ++k) {
        auto c = [&] { return coordinate(random); };
        rows.push_back({"rect_point", {c(), c(), c(), c(), c(), c()}});
        const std::vector<float> box = sorted({c(), c(), c(), c()});
        // Replaces the six values pushed above: the point comes first, then the sorted box.
        rows.back().v = {c(), c(), box[0], box[1], box[2], box[3]};
        rows.push_back({"triangle_point", {c(), c(), c(), c(), c(), c(), c(), c()}});
        rows.push_back({"circle_point", {c(), c(), c(), c(), radius(random)}});
        // These corners are left unsorted on purpose, since the rectangle test accepts them in any
        // order.
        rows.push_back({"rect_rect", {c(), c(), c(), c(), c(), c(), c(), c()}});
        rows.push_back({"rect_triangle", {c(), c(), c(), c(), c(), c(), c(), c(), c(), c()}});
        const std::vector<float> s = sorted({c(), c(), c(), c()});
        rows.push_back({"rect_circle", {s[0], s[1], s[2], s[3], c(), c(), radius(random)}});
    }
    std::ostringstream input;
    // Nine significant digits bring any float back exactly, so Python judges the same shapes as
    // the code here.
    input.precision(9);
    for (const Row& r : rows) {
        input << r.kind;
        for (float f : r.v) input << ' ' << f;
        input << '\n';
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + kTests + "geometry_reference.py", input.str(),
                                  testing::TempDir() + "geometry_input", output),
              0)
        << output;
    std::istringstream lines(output);
    int32_t compared = 0, triangleMissed = 0;
    for (const Row& r : rows) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "python gave too few lines";
        if (line == "skip") continue;  // within a rounding of a border
        std::istringstream fields(line);
        // A line holds the expected code and then whether shapely sees any overlap at all. The two
        // can disagree for a triangle, which is counted further down.
        int32_t expected = -1, shapelyOverlap = 0;
        fields >> expected >> shapelyOverlap;
        const std::vector<float>& v = r.v;
        // Stays -1 if no kind matches, which is not a valid answer, so a mistyped kind fails
        // instead of passing unseen.
        int32_t ours = -1;
        // The rectangle test is written out here with inclusive edges, in the row's order of
        // point, left, top, right, bottom.
        if (r.kind == "rect_point") ours = v[0] >= v[2] && v[0] <= v[4] && v[1] >= v[3] && v[1] <= v[5];
        if (r.kind == "triangle_point") ours = pointWithinTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        if (r.kind == "circle_point") ours = pointWithinCircle(v[0], v[1], v[2], v[3], v[4]);
        if (r.kind == "rect_rect") ours = rectangleVersusRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        if (r.kind == "rect_triangle")
            ours = rectangleVersusTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        if (r.kind == "rect_circle") ours = rectangleVersusCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        EXPECT_EQ(ours, expected) << line << " for " << r.kind << ' ' << testing::PrintToString(v);
        // The stated difference: a triangle meeting the rectangle with no rectangle corner inside it gives 0.
        if (r.kind == "rect_triangle" && expected == 0 && shapelyOverlap) ++triangleMissed;
        ++compared;
    }
    // There are 400 rounds of 6 rows, so 2400 in all. More than 2000 compared means that fewer
    // than 400 rows may be skipped for lying too near a border.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(triangleMissed, 0) << "the random cases include the stated difference";
}

// ---------------------------------------------------------------- playform run as a player would

class PlayformRoomRequests : public testing::Test {
protected:
    // mkdtemp writes the unique name over the XXXXXX in dir_ itself, so it needs the string's own
    // buffer. Each test gets its own folder, and runs at the same time do not disturb each other.
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-requests-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fs::create_directories(dir_ + "/tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the game, runs the real program on it and returns its exit code. output receives both
    // of its output streams, log the contents of its log file. The build checks are EXPECTs
    // because the function returns a value.
    int play(const std::string& text, int32_t frames, std::string& output, std::string& log) {
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::string path = dir_ + "/game.form";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        const std::string logPath = dir_ + "/out.log";
        // Without this, a log left by an earlier run could pass for the log of a program that
        // wrote none.
        fs::remove(logPath);
        // The display variables are removed so the program cannot open a window on the desktop of
        // whoever runs the tests. Temporary and saved data are sent into dir_, which TearDown
        // deletes. HANG_GUARD and PLAYFORM_BINARY_DIR are joined with the text around them by the
        // compiler, so they must be string literals.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" + dir_ +
                                    "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -frames " + std::to_string(frames) +
                                    " -tracescripts -outputlog '" + logPath + "' -datafile '" + path + "' 2>&1";
        const int code = runProcess(command, output);
        log = readAll(logPath);
        return code;
    }
    std::string dir_;
};

// Three rooms whose creation code asks for the next room; the last one's asks
// for lastRequest.
std::string roomsGame(const std::string& lastRequest) {
    // The rooms are numbered by the order of their blocks, and room_order uses those numbers. Each
    // code entry drops the request's result with popz.v, since nothing uses it.
    std::string text = "general\n    version 15\n    name \"requests\"\n    room_order 0 1 2\nend\n";
    for (const char* name : {"room0_next", "room1_next"})
        text += std::string("code ") + name + "\n    call.i instance_request_next_room(0)\n    popz.v\n    exit.i\nend\n";
    // The call is written with no arguments, so lastRequest must name a built-in that takes none.
    text += "code room2_last\n    call.i " + lastRequest + "(0)\n    popz.v\n    exit.i\nend\n";
    text += "room r0\n    creation_code room0_next\nend\n";
    text += "room r1\n    creation_code room1_next\nend\n";
    text += "room r2\n    creation_code room2_last\nend\n";
    return text;
}

// The frame limit of 100000 is far more than three rooms need, so the end request should be what
// stops the game. The trace names each room's creation code as it runs, and the places of the
// names in the log give the order.
TEST_F(PlayformRoomRequests, RoomsFollowInOrderAndAnEndRequestStopsEarly) {
    std::string output, log;
    const int code = play(roomsGame("instance_request_game_end"), 100000, output, log);
    EXPECT_EQ(code, 0) << output << log;
    const size_t r0 = log.find("room0_next"), r1 = log.find("room1_next"), r2 = log.find("room2_last");
    ASSERT_NE(r0, std::string::npos) << log;
    ASSERT_NE(r1, std::string::npos) << log;
    ASSERT_NE(r2, std::string::npos) << log;
    EXPECT_LT(r0, r1);
    EXPECT_LT(r1, r2);
}

// The game must fail with its own message and a non-zero exit code. Because a crash would also
// give a non-zero code, the message is looked for, and a sanitizer report in the output fails the
// test.
TEST_F(PlayformRoomRequests, NextPastTheLastRoomEndsWithTheFatalReport) {
    std::string output, log;
    const int code = play(roomsGame("instance_request_next_room"), 50, output, log);
    EXPECT_NE(code, 0) << output << log;
    EXPECT_NE((output + log).find("next room after the last room"), std::string::npos) << output << log;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
}


// ---------------------------------------------------------------- planners and motion grids

std::string pathText(const Path* path) {
    // tellp is 0 while the stream is empty, so the separator is left out before the first point. A
    // path reads as "0,40;10,40".
    std::ostringstream text;
    for (const PathPoint& p : path->points()) text << (text.tellp() ? ";" : "") << p.x << ',' << p.y;
    return text.str();
}

// The result is 1 when the goal is reached or lies within one step, even if something blocks it,
// and 0 while there is still way to go. A blocked step leaves both position and direction alone.
TEST_F(InstanceScripts, StraightStepsReachStopAndStayWhenBlocked) {
    const int32_t far = add("instance_step_straight", {40, 0, 10, 0});
    const int32_t near = add("instance_step_straight", {8, 0, 10, 0});
    const int32_t diagonal = add("instance_step_straight", {6, 48, 5, 0});
    const int32_t avoiding = add("instance_step_straight_avoiding", {40, 0, 10, kChild});
    load();
    Instance* self = make(kMover, 0, 0);
    // A solid wall from x 20 to 35 beside self's 16-pixel box.
    make(kWall, 20, 0);
    self->setDirection(123);
    EXPECT_EQ(real(far, self), 0) << "the step to x 10 meets the wall";
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(self->direction, 123);
    // The goal at x 8 is less than one step away, but the box there would cover 8 to 23 and meet
    // the wall at 20.
    EXPECT_EQ(real(near, self), 1) << "within one step but blocked: reached, unmoved";
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(real(avoiding, self), 0) << "only children of the mover block";
    EXPECT_EQ(self->x, 10);
    EXPECT_EQ(self->direction, 0);

    self->setPosition(0, 40);
    // From 0, 40 to 6, 48 is a distance of 10, so a step of 5 goes half way, to 3, 44.
    EXPECT_EQ(real(diagonal, self), 0);
    EXPECT_FLOAT_EQ(self->x, 3);
    EXPECT_FLOAT_EQ(self->y, 44);
    EXPECT_NEAR(self->direction, 306.8699, 1e-3) << "down and right, y growing downward";
    self->setPosition(6, 48);
    EXPECT_EQ(real(diagonal, self), 1) << "at the goal";
}

// The settings are global and shared by all planners, so the order of the settings calls matters:
// each step runs with whatever was set last. The arguments are largest rotation, rotation step,
// look-ahead and turning on the spot.
TEST_F(InstanceScripts, DetourStepsTryBelowThenAboveAndTurnOnTheSpot) {
    const int32_t settings = add("instance_set_detour_settings", {90, 45, 1, 1});
    const int32_t noTurn = add("instance_set_detour_settings", {90, 45, 1, 0});
    const int32_t floor = add("instance_set_detour_settings", {0.2, 0, 0.5, 1});
    const int32_t step = add("instance_step_detouring", {60, 0, 20, 0});
    load();
    // These are the values before any script has set them, so they must be read ahead of the first
    // settings call.
    EXPECT_EQ(motionPotentialSettings.maximumRotation, 30);
    EXPECT_EQ(motionPotentialSettings.rotationStep, 10);
    EXPECT_EQ(motionPotentialSettings.lookAhead, 3);
    EXPECT_TRUE(motionPotentialSettings.turnOnTheSpot);
    Instance* self = make(kMover, 0, 0);
    // Values below 1 are raised to 1: 0.2, 0 and 0.5 all end up there. A rotation step of 0 would
    // give a search through the angles no way to advance.
    real(floor, self);
    EXPECT_EQ(motionPotentialSettings.maximumRotation, 1);
    EXPECT_EQ(motionPotentialSettings.rotationStep, 1);
    EXPECT_EQ(motionPotentialSettings.lookAhead, 1);

    // A tall wall at x 31: straight on is blocked; 45 degrees below (tried
    // before 45 above) clears it.
    make(kWall, 31, -100, boxSprite(16, 200));
    real(settings, self);
    EXPECT_EQ(real(step, self), 0);
    // A step of 20 at 45 degrees moves 14.14 along each axis. The box then ends at about x 29.1,
    // short of the wall at 31, while straight on it would cover 20 to 35. Angles run
    // counterclockwise with y growing downward, so 45 degrees below is 315.
    EXPECT_NEAR(self->x, 14.1421, 1e-3);
    EXPECT_NEAR(self->y, 14.1421, 1e-3);
    EXPECT_FLOAT_EQ(self->direction, 315);

    // Inside a wall no direction is free: it turns by the maximum rotation only when asked to.
    Instance* stuck = make(kMover, 200, 200);
    make(kWall, 150, 150, boxSprite(120, 120));
    stuck->setDirection(10);
    EXPECT_EQ(real(step, stuck), 0);
    EXPECT_EQ(stuck->x, 200);
    // The direction was 10 and the largest rotation is 90, which makes 100. With turning switched
    // off below, the same step leaves it there.
    EXPECT_FLOAT_EQ(stuck->direction, 100);
    real(noTurn, self);
    EXPECT_EQ(real(step, stuck), 0);
    EXPECT_FLOAT_EQ(stuck->direction, 100);
}

// A planner walks self along the way, writes down each place as a path point and then restores
// self, so every case checks position or direction as well as the path. The points begin with the
// starting place.
TEST_F(InstanceScripts, PlannedPathsRecordTheStepsAndPutSelfBack) {
    const int32_t straight = add("instance_plan_straight_path", {0, 25, 40, 10, 0});
    const int32_t straightBlocked = add("instance_plan_straight_path", {0, 60, 0, 10, 0});
    const int32_t detour = add("instance_plan_detour_path", {0, 25, 40, 10, 1, 0});
    const int32_t half = add("instance_plan_detour_path", {0, 25, 40, 10, 0.5, 0});
    const int32_t stall = add("instance_plan_detour_path_avoiding", {0, 25, 40, 10, 4, kWall});
    const int32_t missing = add("instance_plan_straight_path", {99, 25, 40, 10, 0});
    const int32_t missingAvoiding = add("instance_plan_detour_path_avoiding", {99, 25, 40, 10, 2, kWall});
    load();
    const int32_t p = addPath();
    // The scripts name the path by the number 0, so it has to be the first one made.
    ASSERT_EQ(p, 0);
    Path* path = getPath(p);
    Instance* self = make(kMover, 0, 40);
    self->setDirection(10);

    EXPECT_EQ(real(straight, self), 1);
    // Steps of 10 lead to 20, and the last one is shortened to land exactly on the goal at 25.
    EXPECT_EQ(pathText(path), "0,40;10,40;20,40;25,40");
    EXPECT_FALSE(path->isClosed());
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(self->direction, 10);

    EXPECT_EQ(real(detour, self), 1);
    EXPECT_EQ(pathText(path), "0,40;10,40;20,40;25,40");
    EXPECT_EQ(self->y, 40);
    EXPECT_EQ(self->direction, 10);

    EXPECT_EQ(real(half, self), 0) << "a length factor below 1";
    EXPECT_EQ(pathText(path), "0,40;10,40;20,40;25,40") << "refused before the path is touched";

    // A wall from x 30 stops the straight plan after one step.
    self->setPosition(0, 0);
    Instance* wall = make(kWall, 30, 0);
    EXPECT_EQ(real(straightBlocked, self), 0);
    // At x 10 the box covers 10 to 25 and is free; at x 20 it would cover 20 to 35 and meet the
    // wall at 30. The path keeps the part walked so far although the plan failed.
    EXPECT_EQ(pathText(path), "0,0;10,0");
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(self->direction, 10);

    // Inside a wall every step stalls: more than 100 in a row end the plan.
    wall->setPosition(-50, -50);
    wall->setSprite(boxSprite(150, 150));
    EXPECT_EQ(real(stall, self), 0);
    // One point for the start and one for each of the 101 stalled steps: the plan gives up once
    // the count goes above 100. Without such a limit a self that turns on the spot would plan
    // forever.
    EXPECT_EQ(path->pointCount(), 1 + 101);
    EXPECT_EQ(self->direction, 10) << "the turns on the spot are undone too";

    for (int32_t script : {missing, missingAvoiding}) {
        real(script, self);
        EXPECT_NE(ErrorCapture::lastReport().find("path 99"), std::string::npos) << ErrorCapture::lastReport();
    }
}

// The scripts name grid 0 and path 0, so creation has to hand out those numbers in this order. A
// cell holds -1 when blocked and 0 when open, and -1 is also the answer for a cell outside the
// grid or for a grid that was freed.
TEST_F(InstanceScripts, CellGridsThroughTheirEntries) {
    const int32_t create = add("instance_cell_grid_new", {0, 0, 8, 8, 8, 8});
    const int32_t blockObject = add("instance_cell_grid_block_instances", {0, kWall, 0});
    const int32_t blockSelf = add("instance_cell_grid_block_instances", {0, -1, 0});
    const int32_t value22 = add("instance_cell_grid_cell_value", {0, 2, 2});
    const int32_t value33 = add("instance_cell_grid_cell_value", {0, 3, 3});
    const int32_t value66 = add("instance_cell_grid_cell_value", {0, 6, 6});
    const int32_t valueOutside = add("instance_cell_grid_cell_value", {0, 8, 0});
    const int32_t openAll = add("instance_cell_grid_open_all", {0});
    const int32_t blockArea = add("instance_cell_grid_block_area", {0, 0, 0, 63, 7});
    // The area begins far left of the grid and must be clipped to it. It reaches x 5, inside the
    // first 8-pixel cell, so cell 0 opens and cell 1 stays blocked.
    const int32_t openArea = add("instance_cell_grid_open_area", {0, -100, 0, 5, 7});
    const int32_t value00 = add("instance_cell_grid_cell_value", {0, 0, 0});
    const int32_t value10 = add("instance_cell_grid_cell_value", {0, 1, 0});
    const int32_t route = add("instance_cell_grid_route", {0, 0, 4, 4, 60, 4, 1});
    const int32_t routeNoPath = add("instance_cell_grid_route", {0, 7, 4, 4, 60, 60, 1});
    const int32_t free = add("instance_cell_grid_free", {0});
    const int32_t copy = add("instance_cell_grid_copy_to_value_grid", {0, 0});
    const int32_t smallGrid = add("instance_cell_grid_new", {0, 0, 3, 2, 10, 10});
    const int32_t blockCell = add("instance_cell_grid_block_cell", {0, 2, 1});
    const int32_t copyMismatch = add("instance_cell_grid_copy_to_value_grid", {0, 1});
    const int32_t copyMissing = add("instance_cell_grid_copy_to_value_grid", {5, 0});
    load();
    EXPECT_EQ(real(create, nullptr), 0);
    Instance* self = make(kMover, 40, 40);
    make(kWall, 8, 8);
    // The wall's box, 8 to 23, fills cells 1 and 2 at 8 pixels each, and self's, 40 to 55, fills 5
    // and 6. Cell 3 lies between them and stays open.
    real(blockObject, self);
    real(blockSelf, self);
    EXPECT_EQ(real(value22, self), -1) << "the wall covers cells 1 to 2";
    EXPECT_EQ(real(value33, self), 0);
    EXPECT_EQ(real(value66, self), -1) << "self covers cells 5 to 6";
    EXPECT_EQ(real(valueOutside, self), -1);
    real(openAll, self);
    real(blockArea, self);
    real(openArea, self);
    EXPECT_EQ(real(value00, self), 0);
    EXPECT_EQ(real(value10, self), -1);
    const int32_t p = addPath();
    EXPECT_EQ(real(route, self), 0) << "the top row is blocked at the goal";
    EXPECT_EQ(real(routeNoPath, self), 0) << "a missing path finds nothing";
    real(openAll, self);
    EXPECT_EQ(real(route, self), 1);
    // From x 4 to x 60 along the open top row the way runs through cells 0 to 7, one point for
    // each.
    EXPECT_EQ(getPath(p)->pointCount(), 8);
    real(free, self);
    EXPECT_EQ(real(value33, self), -1) << "a destroyed grid";

    // Copies into a value grid of the same size; a different size or a missing
    // grid is an error and copies nothing.
    EXPECT_EQ(real(smallGrid, self), 0) << "the freed slot is reused";
    real(blockCell, self);
    // Both grids hold six cells but in different shapes, so a copy that compared just the number
    // of cells would wrongly accept the second.
    const int32_t same = createValueGrid(3, 2), other = createValueGrid(2, 3);
    ASSERT_EQ(same, 0);
    ASSERT_EQ(other, 1);
    // The 7 is a marker: if the refused copy below had written anything, this cell would be 0.
    getGrid(other)->setCell(0, 0, Value::makeReal(7));
    real(copy, self);
    // The good copy runs before the two failing ones, while the last report is still empty, so any
    // error it raised would show here.
    EXPECT_EQ(ErrorCapture::lastReport(), "");
    for (int32_t x = 0; x < 3; ++x) {
        for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(getGrid(same)->cellAt(x, y)->real, x == 2 && y == 1 ? -1 : 0);
    }
    real(copyMismatch, self);
    EXPECT_NE(ErrorCapture::lastReport().find("3 x 2"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_EQ(getGrid(other)->cellAt(0, 0)->real, 7);
    real(copyMissing, self);
    EXPECT_NE(ErrorCapture::lastReport().find("does not exist"), std::string::npos) << ErrorCapture::lastReport();
    // TearDown frees the motion grids but names no value grids, so the test gives these back
    // itself.
    destroyValueGrid(same);
    destroyValueGrid(other);
}

}  // namespace

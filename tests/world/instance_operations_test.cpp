// Instance operations with real object types and events (a game built from
// game text and loaded): creation, destruction, object changes, moves, snap,
// wrap and the query callbacks with their filter.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/script_chunk.h"
#include "data/sprite_table.h"
#include "physics/fixture_defaults.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/rooms/room.h"

namespace {

// Collects the numbers that the game's events pass to test_mark, in the order the events run. The
// tests read 1 as the parent's create event, 2 as its destroy event, 3 as the create event of
// kOther and 4 as its destroy event. A test clears the list before a step so that it sees just the
// events of that step.
std::vector<int32_t> gMarks;

// Takes the number from the real field without looking at the kind of value, and writes a result
// so the calling script has a defined value.
void builtinMark(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    gMarks.push_back(int32_t(args[0].real));
    *result = Value::makeReal(0);
}
void registerTestFunctions() { registerBuiltin("test_mark", builtinMark, 1, 0); }

// Object indices in the game text. They have to follow the order of the objects there, and kChild
// must have kParent as its parent, since the create and filter tests count on both.
constexpr int32_t kParent = 0, kChild = 1, kOther = 2;

// Builds the fixture game anew for a test, loads it and makes an empty room current. Much of the
// state used by the operations is global, so SetUp puts it back to known values before the test
// body runs.
class InstanceOperations : public testing::Test, protected BuiltGameScope {
protected:
    Room room;

    void SetUp() override {
        begin(registerTestFunctions);
        gMarks.clear();
        destroyedInstanceCount = 0;
        nextInstanceId = 100000;  // instance ids start where query filters take them as ids
        GameDescription game;
        std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/world/operations.game.txt");
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // A failed ASSERT leaves SetUp at once; googletest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(parseGameText(text.str(), game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "operations.form")) << loadError;
        // The creation functions take no room argument; the tests find the new instances in this
        // room's lists because it is the current one.
        currentRoom = &room;
        // The query callbacks report through these globals, which outlive a test. The start state
        // is no filter, nothing found and a free place.
        QueryObjectFilter = QueryAnyInstance;
        QueryFoundInstance = nullptr;
        QueryPlaceFree = 1;
    }
    // The room's instances and the pending changes go first, then the sprites, and the game scope
    // ends last.
    void TearDown() override {
        room.activeInstances.clear(1);
        room.inactiveInstances.clear(1);
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        resetSprites();
        end();
    }
};

TEST_F(InstanceOperations, CreationRunsTheCreateEventAtOnce) {
    Instance* a = createInstanceAt(kParent, 5, 6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gMarks, (std::vector<int32_t>{1}));
    EXPECT_EQ(a->createDone, 1);
    EXPECT_EQ(room.activeInstances.count, 1);
    Instance* b = createInstanceAtDepth(kChild, 0, 0, -40);  // inherits the create event
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->depth, -40);
    // The instance created at depth -40 is at the head of the active list, although it was created
    // second.
    EXPECT_EQ(room.activeInstances.head, b);
    EXPECT_EQ(gMarks, (std::vector<int32_t>{1, 1}));

    // An unknown object index gives a null instance and an error report that names the index, but
    // no exit.
    EXPECT_EQ(createInstanceAt(99, 0, 0), nullptr);
    EXPECT_NE(ErrorCapture::lastReport().find("does not exist: 99"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());  // not fatal
    EXPECT_EQ(createInstanceOnLayer(kParent, 0, 0, 12), nullptr);  // no such layer
    EXPECT_EQ(createInstanceOnNamedLayer(kParent, 0, 0, "Instances"), nullptr);
    // The three refused creations have left nothing behind in the room.
    EXPECT_EQ(room.activeInstances.count, 2);
}

// The destroyed flag makes the second call do nothing: one mark, one count. The instance can still
// be read afterwards, so destroying it does not free it at once.
TEST_F(InstanceOperations, DestroyingTwicePerformsOneEvent) {
    Instance* a = createInstanceAt(kOther, 0, 0);
    gMarks.clear();
    destroyInstance(a);
    destroyInstance(a);
    EXPECT_EQ(gMarks, (std::vector<int32_t>{4}));
    EXPECT_EQ(a->destroyed, 1);
    EXPECT_EQ(destroyedInstanceCount, 1);
    // Clearing the flag through this function raises the counter as well, from 1 to 2, so the
    // counter is not the number of instances now destroyed.
    markInstanceDestroyed(a, false);
    EXPECT_EQ(a->destroyed, 0);
    EXPECT_EQ(destroyedInstanceCount, 2);
    setInstanceCreationDone(a, false);
    EXPECT_EQ(a->createDone, 0);
}

// The last argument of changeInstanceObject chooses whether events run. With events, the old
// object's destroy event comes before the new object's create event.
TEST_F(InstanceOperations, ChangingTheObject) {
    Instance* a = createInstanceAt(kParent, 0, 0);
    gMarks.clear();
    changeInstanceObject(a, kParent, true);  // the same object: no events
    EXPECT_TRUE(gMarks.empty());
    changeInstanceObject(a, kOther, true);
    EXPECT_EQ(gMarks, (std::vector<int32_t>{2, 3}));  // the old destroy, then the new create
    EXPECT_EQ(a->objectIndex, kOther);
    gMarks.clear();
    // Without events the object index changes just the same, and no mark is added.
    changeInstanceObject(a, kParent, false);
    EXPECT_TRUE(gMarks.empty());
    EXPECT_EQ(a->objectIndex, kParent);
    // Object 77 does not exist: the instance keeps its object and the report names the number.
    changeInstanceObject(a, 77, true);
    EXPECT_EQ(a->objectIndex, kParent);
    EXPECT_NE(ErrorCapture::lastReport().find("77"), std::string::npos);
    // A destroyed instance does not perform its destroy event again.
    destroyInstance(a);
    gMarks.clear();
    changeInstanceObject(a, kOther, true);
    EXPECT_EQ(gMarks, (std::vector<int32_t>{3}));

    // A sprite index that is not in the table is reported by number.
    trySetInstanceSprite(a, 5);
    EXPECT_NE(ErrorCapture::lastReport().find("5"), std::string::npos);
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.frameCount = 2;
    trySetInstanceSprite(a, index);
    EXPECT_EQ(a->spriteIndex, index);
}

TEST_F(InstanceOperations, MoveTowardsSnapAndWrap) {
    Instance* a = createInstanceAt(kParent, 0, 0);
    // The way from (0, 0) to (3, 4) is 5 long, so speed 10 splits into 10 * 3 / 5 = 6 and 10 * 4 /
    // 5 = 8.
    moveInstanceTowards(a, 3, 4, 10);
    EXPECT_FLOAT_EQ(a->hspeed, 6);
    EXPECT_FLOAT_EQ(a->vspeed, 8);
    EXPECT_FLOAT_EQ(a->speed, 10);

    // Snapping goes to the nearest multiple: 13 / 5 = 2.6 rounds to 3, giving 15. Later -7 / 4 =
    // -1.75 rounds to -2, giving -8.
    a->setPosition(13, -7);
    snapInstanceToGrid(a, 5, 0);  // a grid of 0 leaves y
    EXPECT_EQ(a->x, 15);
    EXPECT_EQ(a->y, -7);
    snapInstanceToGrid(a, -1, 4);  // nor does one below 0 leave x
    EXPECT_EQ(a->x, 15);
    EXPECT_EQ(a->y, -8);

    // With a y scale of 2 the sprite counts as 32 by 32 for wrapping. The expected values below
    // fit a room of 640 by 480, so one wrap moves an instance by 672 across or 512 down.
    a->spriteIndex = addEmptySprite();
    Sprite& sprite = *getSprite(a->spriteIndex);
    sprite.width = 32;
    sprite.height = 16;
    sprite.frameCount = 1;
    a->imageYScale = 2;
    // An instance wraps on an axis when it is outside the room and moving further out. For example
    // -1 + 672 = 671, 700 - 672 = 28, -5 + 512 = 507 and 480 - 512 = -32.
    struct Case {
        float x, y, hspeed, vspeed;
        float wrappedX, wrappedY;
    } cases[] = {
        {-1, 10, -2, 0, 671, 10},  // past the left edge: room width plus the sprite width
        {-50, 10, 0, 0, -50, 10},  // standing still outside is not wrapped
        {700, 10, 3, 0, 28, 10},
        {10, -5, 0, -1, 10, 507},  // y scale 2: the sprite's height counts twice
        {10, 480, 0, 1, 10, -32},
        {-5, -5, 2, 2, -5, -5},  // moving back into the room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        a->setPosition(c.x, c.y);
        a->hspeed = c.hspeed;
        a->vspeed = c.vspeed;
        wrapInstanceInRoom(a, true, true);
        EXPECT_EQ(a->x, c.wrappedX);
        EXPECT_EQ(a->y, c.wrappedY);
    }
    // It leaves on both axes here, but just the vertical wrap is asked for: x stays and y becomes
    // -1 + 512 = 511.
    a->setPosition(-1, -1);
    a->hspeed = a->vspeed = -1;
    wrapInstanceInRoom(a, false, true);
    EXPECT_EQ(a->x, -1);
    EXPECT_EQ(a->y, 511);
}

// Calls the callbacks directly, without a tree or list walk around them. They return true to go on
// to the next candidate and false to stop, and leave their answer in the Query globals.
TEST_F(InstanceOperations, QueryCallbacksAndTheirFilter) {
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.width = sprite.height = 10;  // the whole box is frame (no masks: solid)
    sprite.bboxRight = sprite.bboxBottom = 9;
    sprite.frameCount = 1;
    Instance* child = createInstanceAt(kChild, 0, 0);
    Instance* other = createInstanceAt(kOther, 5, 5);
    child->setSprite(index);
    other->setSprite(index);
    // The boxes have to be computed again now that the sprite is set and has its size. The child
    // then covers 0..9 and the other instance 5..14 on both axes.
    child->boundsDirty = other->boundsDirty = 1;
    // Lies inside the child's box, so the cases below differ in the filter alone.
    const ShapeQuery query{2, 2, 4, 4, 0};
    // One number holds either an object index or an instance id. That is why ids start at 100000:
    // 99999 is still below the ids and matches nothing here, and neither does -5.
    struct Case {
        int32_t filter;
        Instance* candidate;
        bool matches;
    } cases[] = {
        {QueryAnyInstance, child, true}, {kParent, child, true},   // a parent filter finds its children
        {kChild, child, true},           {kOther, child, false},   {child->id, child, true},
        {other->id, child, false},       {-5, child, false},        {99999, child, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        QueryObjectFilter = c.filter;
        QueryFoundInstance = nullptr;
        EXPECT_EQ(matchRectangleCandidate(c.candidate, &query), !c.matches);  // a match stops the walk
        EXPECT_EQ(QueryFoundInstance, c.matches ? c.candidate : nullptr);
    }
    QueryObjectFilter = kParent;
    QueryFoundInstance = nullptr;
    // Starts left of the child's box and ends inside it at (3, 3).
    const ShapeQuery line{-5, 3, 3, 3, 0};
    EXPECT_FALSE(matchLineCandidate(child, &line));
    EXPECT_EQ(QueryFoundInstance, child);

    QueryObjectFilter = QueryAnyInstance;
    QueryFoundInstance = nullptr;
    EXPECT_TRUE(matchInstanceCandidate(child, child));  // itself is skipped
    EXPECT_FALSE(matchInstanceCandidate(other, child));
    EXPECT_EQ(QueryFoundInstance, other);
    child->deactivated = 1;  // not live
    QueryFoundInstance = nullptr;
    EXPECT_TRUE(matchInstanceCandidate(child, other));
    EXPECT_EQ(QueryFoundInstance, nullptr);
    child->deactivated = 0;

    // The boxes overlap, so the missing solid flag is the one reason that the place stays free.
    EXPECT_TRUE(placeBlockedBySolidCandidate(other, child));  // not solid
    EXPECT_EQ(QueryPlaceFree, 1);
    EXPECT_TRUE(placeBlockedByCandidate(child, child));
    EXPECT_FALSE(placeBlockedByCandidate(other, child));
    EXPECT_EQ(QueryPlaceFree, 0);
    // A blocking candidate sets the flag to 0. Set it back to 1 so that the next check shows its
    // own effect.
    QueryPlaceFree = 1;
    other->solid = 1;
    EXPECT_FALSE(placeBlockedBySolidCandidate(other, child));
    EXPECT_EQ(QueryPlaceFree, 0);
    // The instance is still solid and still overlaps, but once destroyed it no longer blocks.
    destroyInstance(other);
    QueryPlaceFree = 1;
    EXPECT_TRUE(placeBlockedBySolidCandidate(other, child));
    EXPECT_EQ(QueryPlaceFree, 1);
}

TEST(InstanceGeometryHelpers, BoxesAndSegments) {
    // Left, top, right, bottom, with the right and bottom pixels included: columns 10..15 and rows
    // 20..25. A box starting at column 15 overlaps it, one starting at 16 does not.
    const InstanceBox box{10, 20, 15, 25};
    struct BoxCase {
        InstanceBox other;
        bool overlaps;
    } boxes[] = {{{15, 25, 30, 30}, true}, {{16, 20, 30, 30}, false}, {{0, 0, 10, 20}, true}, {{0, 0, 9, 30}, false},
                 {{12, 26, 13, 40}, false}};
    for (const BoxCase& c : boxes) {
        EXPECT_EQ(boxesOverlap(box, c.other), c.overlaps);
        // The answer must not depend on which box comes first.
        EXPECT_EQ(boxesOverlap(c.other, box), c.overlaps);
    }
    // A segment is a start point and an extent, not two points: {5, 30, 20, -20} runs from (5, 30)
    // to (25, 10) and passes (10, 25) on the box's left edge.
    struct SegmentCase {
        Segment segment;
        bool meets;
    } segments[] = {
        {{0, 22, 30, 0}, true},     {{30, 22, -30, 0}, true},   // either direction
        {{0, 22, 10, 0}, true},     {{0, 22, 9.99, 0}, false},  // ending on the left edge meets it
        {{16, 0, 0, 40}, false},    {{15.5, 0, 0, 40}, true},   // right + 1 is outside
        {{0, 0, 30, 60}, true},     {{0, 26, 30, 0}, false},    // bottom + 1 is outside
        {{0, 10, 30, 9.9}, false},  {{5, 30, 20, -20}, true},
    };
    for (const SegmentCase& c : segments) {
        SCOPED_TRACE(std::to_string(c.segment.x) + "," + std::to_string(c.segment.y) + " by " +
                     std::to_string(c.segment.dx) + "," + std::to_string(c.segment.dy));
        EXPECT_EQ(segmentMeetsBox(c.segment, box), c.meets);
    }
}

// Both results are kept before either is compared, which would show a buffer shared between calls.
// A null prefix leaves just the number.
TEST(InstanceGeometryHelpers, MessagesWithNumbersAreTheirOwnStrings) {
    const std::string a = formatMessageWithNumber("object ", 12);
    const std::string b = formatMessageWithNumber("sprite ", -2147483648LL);
    EXPECT_EQ(a, "object 12");  // not overwritten by the later call
    EXPECT_EQ(b, "sprite -2147483648");
    EXPECT_EQ(formatMessageWithNumber(nullptr, 7), "7");
}

TEST_F(InstanceOperations, AScreenshotNeedsANameAndTheReadBack) {
    EXPECT_FALSE(saveScreenshotToFile(""));
    EXPECT_NE(ErrorCapture::lastReport().find("screenshot needs a file name"), std::string::npos);
    EXPECT_FALSE(saveScreenshotToFile(nullptr));
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    // Until the read-back of the colour target is installed nothing is written.
    int writes = 0;
    // A lambda without captures cannot reach the local variable, so a static pointer leads it to
    // the count.
    static int* counter = nullptr;
    counter = &writes;
    screenshotHooks.writePngFile = [](const char*, const uint8_t*, int, int) {
        ++*counter;
        return true;
    };
    EXPECT_FALSE(saveScreenshotToFile("shot.png"));
    EXPECT_EQ(writes, 0);
    // Put the default hooks back, because the installed one counts through a pointer to a local of
    // this test.
    screenshotHooks = ScreenshotHooks{};
}

}  // namespace

/*
 * Exercises a single Instance through its whole life: start values taken from its object type,
 * setters, copying, dumping, and its ties to the garbage collector and built-in variables. Much of
 * the state is global, such as the type table, the option flags, ObjectModelMode, the id map and
 * the list of stale boxes, so the fixture sets it up and puts it back around each test. Tests that
 * follow ownership keep raw pointers and compare reference counts, cell counts or pool sizes
 * before and after an operation. For that reason the order of creating, copying, collecting and
 * deleting is part of what they check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "script_objects/accessor_record.h"
#include "script_objects/global_builtin_names.h"
#include "vm/garbage_collector.h"
#include "vm/loop/member_access.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "vm/variable_map.h"
#include "vm/variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/loop/event_passes.h"
#include "world/rooms/room.h"

namespace {

class Instances : public testing::Test {
protected:
    void SetUp() override {
        installCollectorRoots();
        // These two numbers are chosen to be recognisable: a new instance has to report them as
        // slotCount 4 and passStamp 41.
        instanceVariableCount = 4;
        eventPassCounter = 41;
        ObjectType* type = createObjectType(3, "ship", nullptr);
        type->spriteIndex = 9;
        type->maskIndex = 4;
        type->depth = -20;
        type->flags = ObjectFlag::Solid | ObjectFlag::Persistent | ObjectFlag::CollisionTree;  // not visible
        // Type 0 is visible and nothing else, the reverse of the ship, so a change of type shows
        // in both visible and solid. It is also the type that an instance created with index -1
        // ends up with.
        createObjectType(0, "first", nullptr)->flags = ObjectFlag::Visible;
    }
    // Options and mode are global and would leak into the next test, so they are put back here and
    // not at the end of each test, where a failed assertion could skip them. The pool is drained
    // last.
    void TearDown() override {
        freeObjectTypes();
        gameOptions.flags &= ~kOptionCollisionTree;
        ObjectModelMode = 0;
        drainObjectPool();
    }
};

// What one instance looks like right after construction.
struct Expected {
    const char* what;
    int32_t objectIndex;  // argument
    int32_t storedIndex;
    bool hasType;
    int32_t sprite, mask;
    float depth;
    uint8_t solid, visible, persistent, boundsDirty;
};

// The rows cover three outcomes. An existing type supplies its own values, a missing type keeps
// the index 7 but leaves the type null and the box unmarked, and -1 is stored as 0 and so takes
// the visible flag of type 0.
TEST_F(Instances, StartValuesByObjectType) {
    const Expected rows[] = {
        {"existing type", 3, 3, true, 9, 4, -20.0f, 1, 0, 1, 1},
        {"missing type", 7, 7, false, -1, -1, 0.0f, 0, 0, 0, 0},
        {"index -1 is stored as 0", -1, 0, true, -1, -1, 0.0f, 0, 1, 0, 1},
    };
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.what);
        Instance instance(12.5f, -3.0f, 100042, row.objectIndex, false);
        EXPECT_EQ(instance.objectIndex, row.storedIndex);
        EXPECT_EQ(instance.objectType != nullptr, row.hasType);
        EXPECT_EQ(instance.spriteIndex, row.sprite);
        EXPECT_EQ(instance.maskIndex, row.mask);
        EXPECT_EQ(instance.depth, row.depth);
        EXPECT_EQ(instance.solid, row.solid);
        EXPECT_EQ(instance.visible, row.visible);
        EXPECT_EQ(instance.persistent, row.persistent);
        EXPECT_EQ(instance.boundsDirty, row.boundsDirty);
        // Everything else starts the same whatever the type.
        EXPECT_EQ(instance.id, 100042);
        EXPECT_EQ(instance.isInstance, 1);
        EXPECT_EQ(instance.slots, nullptr);
        // The slot count is set at construction although no slot storage exists yet, so a count
        // above zero does not mean that slots can be read.
        EXPECT_EQ(instance.slotCount, 4u);
        EXPECT_EQ(instance.defaultKind, ValueKind::Unset);
        EXPECT_EQ(instance.passStamp, 41u);
        EXPECT_GE(instance.gcIndex, 0);
        // gcIndex is the position of the object in the table of the collector, and the entry there
        // must point back to the same object.
        EXPECT_EQ(ScriptObjectTable.objects[instance.gcIndex], &instance);
        EXPECT_EQ(instance.x, 12.5f);
        EXPECT_EQ(instance.startX, 12.5f);
        EXPECT_EQ(instance.previousX, 12.5f);
        EXPECT_EQ(instance.y, -3.0f);
        EXPECT_EQ(instance.startY, -3.0f);
        EXPECT_EQ(instance.previousY, -3.0f);
        EXPECT_EQ(instance.imageIndex, 0.0f);
        EXPECT_EQ(instance.imageSpeed, 1.0f);
        EXPECT_EQ(instance.imageXScale, 1.0f);
        EXPECT_EQ(instance.imageYScale, 1.0f);
        EXPECT_EQ(instance.imageAngle, 0.0f);
        EXPECT_EQ(instance.imageAlpha, 1.0f);
        EXPECT_EQ(instance.imageBlend, 0xFFFFFF);
        EXPECT_EQ(instance.gravityDirection, 270.0f);
        EXPECT_EQ(instance.speed, 0.0f);
        for (int32_t i = 0; i < InstanceAlarmCount; ++i) EXPECT_EQ(instance.alarms[i], -1);
        EXPECT_EQ(instance.pathIndex, -1);
        EXPECT_EQ(instance.pathScale, 1.0f);
        EXPECT_EQ(instance.timelineIndex, -1);
        EXPECT_EQ(instance.timelineSpeed, 1.0f);
        EXPECT_EQ(instance.mouseState, 2);
        EXPECT_EQ(instance.layerId, -1);
        EXPECT_EQ(instance.collisionStamp, -1);
        EXPECT_EQ(instance.sortDepth, 0.0f);
        // Adding the flags up is a short way to require that all seven are 0.
        EXPECT_EQ(instance.destroyed + instance.deactivated + instance.destroying + instance.carriedOver +
                      instance.createDone + instance.preciseCollision + instance.onLayer,
                  0);
        EXPECT_EQ(instance.physicsBody, nullptr);
        EXPECT_EQ(instance.skeleton, nullptr);
        EXPECT_EQ(instance.frameCount(), 0);
        EXPECT_EQ(instance.skeletonState(), nullptr);
        if (row.hasType) {
            // The last constructor argument is false, so the instance knows its type while the
            // list of the type does not contain it.
            EXPECT_EQ(instance.objectType->ownInstances.count, 0);  // not asked to join
        }
    }
}

TEST_F(Instances, JoinsAndLeavesTheObjectTypesLists) {
    ObjectType* ship = findObjectByIndex(3);
    ObjectType* first = findObjectByIndex(0);
    {
        // The inner scope ends the life of the instance while both types still exist, so the count
        // after it shows what the destructor did.
        Instance instance(0, 0, 100001, 3, true);
        EXPECT_EQ(ship->ownInstances.count, 1);
        // One call leaves the old list, joins the new one and takes over the flags: the ship is
        // solid and invisible, the first type the opposite.
        instance.setObject(0, true);
        EXPECT_EQ(ship->ownInstances.count, 0);
        EXPECT_EQ(first->ownInstances.count, 1);
        EXPECT_EQ(instance.visible, 1);
        EXPECT_EQ(instance.solid, 0);
        instance.setObject(7, true);  // no such type: it leaves and joins nothing
        EXPECT_EQ(instance.objectType, nullptr);
        EXPECT_EQ(first->ownInstances.count, 0);
        // Rejoining from a null type puts the instance back in a list, which gives the destructor
        // something to leave.
        instance.setObject(3, true);
    }
    EXPECT_EQ(ship->ownInstances.count, 0);  // the destructor left
}

// Valid alarm indices are 0 to 11. Index 12 is the first one past the end, and INT32_MIN is the
// lowest negative value an index can have.
TEST_F(Instances, AlarmsOutsideZeroToElevenReadMinusOneAndAreNotStored) {
    Instance instance(100001, 3);
    instance.setAlarm(11, 5);
    instance.setAlarm(12, 7);
    instance.setAlarm(-1, 8);
    EXPECT_EQ(instance.alarm(11), 5);
    EXPECT_EQ(instance.alarm(12), -1);
    EXPECT_EQ(instance.alarm(-1), -1);
    EXPECT_EQ(instance.alarm(INT32_MIN), -1);
    // Alarms 0 to 10 still read -1, so the two refused writes did not land in a neighbouring
    // alarm.
    for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(instance.alarm(i), -1);
}

// NaN compares false with both limits, so a clamp that only tests for below 0 and above 1 would
// let it through. The expected result is 0, while the infinities go to the nearer end.
TEST_F(Instances, PathPositionsAreClampedToTheUnitRange) {
    Instance instance(100001, 3);
    const struct {
        float in, out;
    } rows[] = {{-0.5f, 0.0f}, {1.5f, 1.0f}, {0.25f, 0.25f}, {0.0f, 0.0f}, {1.0f, 1.0f},
                {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {-INFINITY, 0.0f}, {INFINITY, 1.0f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        instance.setPathPosition(row.in);
        instance.setPathPreviousPosition(row.in);
        EXPECT_EQ(instance.pathPosition, row.out);
        EXPECT_EQ(instance.pathPreviousPosition, row.out);
    }
    // Only positions are clamped; a path speed may be negative or larger than 1.
    instance.setPathSpeed(-3.5f);
    EXPECT_EQ(instance.pathSpeed, -3.5f);
}

TEST_F(Instances, AMissingSpriteResetsTheImageIndex) {
    Instance instance(100001, 3);
    // The type gives sprite 9, so only the first pass changes the sprite index. In later passes it
    // is 5 already, and the image index must still be reset and the box marked, NaN included.
    for (float index : {3.0f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(index);
        instance.imageIndex = index;
        instance.boundsDirty = 0;
        instance.setSprite(5);
        EXPECT_EQ(instance.spriteIndex, 5);
        EXPECT_EQ(instance.imageIndex, 0.0f);
        EXPECT_EQ(instance.boundsDirty, 1);
    }
}

TEST_F(Instances, MovedListFollowsTheCollisionTreeOption) {
    // Heap instances are used because the test deletes them at chosen moments to watch the list
    // shrink.
    auto* a = new Instance(100001, 3);
    auto* b = new Instance(100002, 3);
    EXPECT_EQ(staleBoxList.count, 0);  // option off: nothing is marked
    gameOptions.flags |= kOptionCollisionTree;
    a->markMoved();
    b->markMoved();
    // The newest mark stands at the front. After a and b the front is b; marking a again moves its
    // one node, so the count stays 2.
    a->markMoved();  // back to the front, once
    EXPECT_EQ(staleBoxList.count, 2);
    EXPECT_EQ(staleBoxList.first(), a);
    // Changing the sprite can change the box, so it marks the instance as moved just as markMoved
    // does.
    b->setSprite(1);
    EXPECT_EQ(staleBoxList.first(), b);
    delete b;
    EXPECT_EQ(staleBoxList.count, 1);
    EXPECT_EQ(staleBoxList.first(), a);
    // The option is switched off before the delete on purpose: if leaving the list depended on the
    // option, the list would keep a pointer to freed memory.
    gameOptions.flags &= ~kOptionCollisionTree;
    delete a;  // leaves the list even with the option turned off since
    EXPECT_EQ(staleBoxList.count, 0);
    // An empty list is a head linked to itself, not a null pointer.
    EXPECT_EQ(staleBoxList.head.next, &staleBoxList.head);
}

TEST_F(Instances, SetIdMovesTheInstanceInTheIdMap) {
    Instance instance(100001, 3);
    InstanceIdMap.insert(instance.id, &instance);
    // With false only the id field changes, so the map still finds the instance under 100001 and
    // knows nothing of 100050.
    instance.setId(100050, false);
    EXPECT_EQ(findInstanceById(100001), &instance);
    EXPECT_EQ(findInstanceById(100050), nullptr);
    // The old id is put back first so that the moving call starts from the id under which the map
    // holds the instance.
    instance.setId(100001, false);
    instance.setId(100060, true);
    EXPECT_EQ(findInstanceById(100001), nullptr);
    EXPECT_EQ(findInstanceById(100060), &instance);
    EXPECT_EQ(instance.id, 100060);
}

// Follows one copy from start to end: what is taken over, what is left behind, what is shared
// until written, and that no value cell is left over afterwards.
TEST_F(Instances, CopyGivesTheCopyItsOwnVariablesAndReferences) {
    ObjectModelMode = 1;
    // Cells are compared with this baseline, so cells already in use before the test do not
    // matter.
    const size_t cellsBefore = ValueCellPool::cellsInUse();
    auto* source = new Instance(1.0f, 2.0f, 100001, 3, false);
    auto* copy = new Instance(0, 0, 100002, 0, false);
    source->variableSlot(100000) = Value::makeReal(4.0);
    source->variableSlot(100001).initString("shared");
    // The raw pointer adds no reference, so the counts read later belong to the two instances
    // alone.
    RefString* text = source->variableSlot(100001).str;
    Value& arrayCell = source->variableSlot(100002);
    arrayCell.setRaw(ValueKind::Array);
    // The new array is told which cell owns it. A write through a different cell can then be
    // recognised and given an array of its own, as the write to the copy below shows.
    arrayCell.arr = newRefArray(&arrayCell);
    Value element = Value::makeReal(7.0);
    writeValueCell(arrayCell, element, 0);
    RefArray* array = arrayCell.arr;
    source->setMemberString("label", "named", 1);
    source->alarms[2] = 30;
    source->hspeed = 1.5f;
    source->pathIndex = 4;
    source->timelineRunning = 1;
    source->layerId = 8;
    source->destroyed = 1;
    source->carriedOver = 1;
    copy->variableSlot(100009).initString("dropped");  // the copy's own variables are replaced
    RefString* dropped = copy->variableSlot(100009).str;
    // The extra reference keeps the string alive when the copy drops its old variables. Without it
    // the count of 1 checked after the copy would be read from a released string.
    dropped->addRef();
    // Numbered slots stay with their owner (instances normally have none).
    source->slots = static_cast<Value*>(allocateTracked(sizeof(Value) * 2));
    source->slotCapacity = 2;
    source->slots[0] = Value::makeReal(1.0);
    source->slots[1] = Value::makeReal(2.0);

    // The argument true makes the copy join the list of its new type. The source was built with
    // false and is in no list, so the count of 1 can only be the copy.
    copy->copyFrom(*source, true);
    // The test allocated these slots, so it frees them itself; the null keeps the destructor of
    // the source from freeing them again.
    freeTracked(source->slots);
    source->slots = nullptr;
    EXPECT_EQ(dropped->refCount, 1);
    dropped->release();
    EXPECT_EQ(copy->id, 100001);
    EXPECT_EQ(copy->objectIndex, 3);
    EXPECT_EQ(copy->objectType, source->objectType);
    EXPECT_EQ(copy->objectType->ownInstances.count, 1);  // joined
    EXPECT_EQ(copy->x, 1.0f);
    EXPECT_EQ(copy->hspeed, 1.5f);
    EXPECT_EQ(copy->alarm(2), 30);
    EXPECT_EQ(copy->pathIndex, 4);
    EXPECT_EQ(copy->timelineRunning, 1);
    EXPECT_EQ(copy->layerId, 8);
    // The destroyed flag is copied like ordinary state, while carriedOver is not, although both
    // were 1 in the source.
    EXPECT_EQ(copy->destroyed, 1);
    EXPECT_EQ(copy->carriedOver, 0);
    EXPECT_EQ(copy->slots, nullptr);
    ASSERT_NE(copy->variables, nullptr);
    EXPECT_EQ(copy->variables->count(), 3u);
    // Three variables in each instance make 6 cells. The cell of the dropped variable must have
    // been returned, or there would be 7.
    EXPECT_EQ(ValueCellPool::cellsInUse(), cellsBefore + 6);
    // Text and array are shared at first, not duplicated: one object each, with one reference per
    // instance.
    EXPECT_EQ(text->refCount, 2);
    EXPECT_EQ(array->refCount, 2);
    ASSERT_NE(copy->namedProperties->find("label"), nullptr);
    EXPECT_STREQ(copy->namedProperties->find("label")->value.stringText(), "named");

    // Changes on one side stay there.
    copy->variableSlot(100000) = Value::makeReal(5.0);
    Value other;
    other.initString("changed");
    writeValueCell(copy->variableSlot(100001), other, WholeValueIndex);
    other.release();
    Value nine = Value::makeReal(9.0);
    writeValueCell(copy->variableSlot(100002), nine, 0);
    copy->setMemberString("label", "renamed", 1);
    EXPECT_EQ(source->variableSlot(100000).real, 4.0);
    EXPECT_STREQ(source->variableSlot(100001).stringText(), "shared");
    // Writing to the copy released its reference and replaced only its own cell, so the source is
    // the sole holder of the old text.
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(source->variableSlot(100002).arr, array);
    EXPECT_EQ(array->rows[0].elements[0].real, 7.0);
    // The element write gave the copy a separate array, so element 0 of the source stays 7 while
    // the copy received 9.
    EXPECT_NE(copy->variableSlot(100002).arr, array);
    EXPECT_EQ(array->refCount, 1);
    EXPECT_STREQ(source->namedProperties->find("label")->value.stringText(), "named");

    // The copy goes first so that its departure from the type list can be checked. Only after both
    // deletes can the cell count return to the baseline.
    delete copy;
    EXPECT_EQ(findObjectByIndex(3)->ownInstances.count, 0);
    delete source;
    EXPECT_EQ(ValueCellPool::cellsInUse(), cellsBefore);
}

TEST_F(Instances, DumpListsTheFieldsThenTheNamedProperties) {
    ObjectModelMode = 1;
    Instance instance(2.5f, 0, 100077, 3, false);
    instance.setAlarm(11, 6);
    instance.setMemberReal("speed_bonus", 3, 1);
    testing::internal::CaptureStdout();
    const bool echoOff = consoleEchoOff;
    // The echo switch is global; it is turned on for the dump so that the text reaches the
    // captured output, and then restored.
    consoleEchoOff = false;
    instance.dumpVariables(debugOutputStream);
    consoleEchoOff = echoOff;
    std::string text = testing::internal::GetCapturedStdout();
    // Each search starts where the last match was found, so the lines must appear in the listed
    // order. After a miss the position stays, and the remaining lines are still checked.
    size_t at = 0;
    for (const char* line : {"id: 100077\n", "sprite_index: 9 ()\n", "image_blend: 16777215\n", "depth: -20\n",
                             "x: 2.5\n", "gravity_direction: 270\n", "object_index: 3 (ship)\n", "alarm[0]: -1\n",
                             "alarm[11]: 6\n", "path_index: -1\n", "timeline_loop: 0\n", "speed_bonus"}) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << text;
        if (found != std::string::npos) at = found;
    }
}

// A built-in variable of one instance (its x) and one of the game.
bool readX(ScriptObject* self, int32_t, Value& out) {
    out = Value::makeReal(static_cast<Instance*>(self)->x);
    return true;
}
// Writes straight into the C++ field, so a script write to the property is visible in instance.x.
bool writeX(ScriptObject* self, int32_t, Value& value) {
    static_cast<Instance*>(self)->x = float(value.real);
    return true;
}
bool readScore(ScriptObject*, int32_t, Value& out) {
    out = Value::makeReal(100);
    return true;
}

// Checks the full path: registration, the accessor record that a new instance receives for each
// variable not excluded, and member access that ends in the C++ getter or setter.
TEST_F(Instances, InObjectModelModeBuiltinVariablesAreAccessorProperties) {
    ObjectModelMode = 1;
    // Hooks and variables are registered before the instance is created, as its constructor is
    // what puts the accessor properties in place.
    installAccessorHooks();
    registerBuiltinVariable("x", readX, writeX);
    registerBuiltinVariable("score", readScore, nullptr);
    registerBuiltinVariable("x_read_only", readX, nullptr);
    ASSERT_TRUE(isExcludedBuiltinName("score"));
    ASSERT_FALSE(isExcludedBuiltinName("x"));
    {
        // The instance lives in an inner scope so that it is gone before the collection below;
        // otherwise its properties would still refer to the accessor records.
        Instance instance(4.0f, 0, 100001, 3, false);
        // An excluded name belongs to the game and not to an instance, so it gets no named
        // property even though it was registered.
        EXPECT_EQ(instance.namedProperties->find("score"), nullptr);
        VariableNode* node = instance.namedProperties->find("x");
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->value.is(ValueKind::Object));
        EXPECT_EQ(node->value.obj->accessorMarker, AccessorRecordMarker);
        EXPECT_EQ(node->value.flags, 1u);

        Value out;
        // Out is made Unset before each read, so a value left from an earlier read cannot pass for
        // a fresh answer.
        out.setRaw(ValueKind::Unset);
        readMemberByName(&instance, -1, "x", WholeValueIndex, out);
        ASSERT_TRUE(out.is(ValueKind::Real));
        EXPECT_EQ(out.real, 4.0);
        Value value = Value::makeReal(-6.0);
        writeMemberByName(&instance, -1, "x", WholeValueIndex, value);
        EXPECT_EQ(instance.x, -6.0f);
        out.setRaw(ValueKind::Unset);
        readMemberByName(&instance, -1, "x", WholeValueIndex, out);
        EXPECT_EQ(out.real, -6.0);
        // Without a setter the write is refused and the getter still answers.
        Value refused = Value::makeReal(50.0);
        writeMemberByName(&instance, -1, "x_read_only", WholeValueIndex, refused);
        EXPECT_EQ(instance.x, -6.0f);
        out.setRaw(ValueKind::Unset);
        readMemberByName(&instance, -1, "x_read_only", WholeValueIndex, out);
        EXPECT_EQ(out.real, -6.0);
    }
    collectGarbage(nullptr);  // the accessor records nothing refers to any more go to the pool
    freeBuiltinVariables();
    // The hooks are global and are taken out again, so later tests start without them.
    accessorGetterHook = nullptr;
    accessorSetterHook = nullptr;
}

TEST_F(Instances, AnObjectHeldOnlyByAnInstanceVariableLivesUntilCleared) {
    ObjectModelMode = 1;
    Room room;
    currentRoom = &room;
    auto* instance = new Instance(100001, 3);
    // The active list of the current room is the way for the collector to reach the instance, and
    // through its variable the held object.
    room.activeInstances.append(instance);
    ScriptObject* held = newScriptObject(0, ValueKind::Undefined, false);
    held->variableSlot(100000).initString("payload");
    instance->variableSlot(100003) = Value::makeObject(held);
    // The index is remembered because gcIndex becomes -1 on release, and the table entry has to be
    // checked afterwards.
    const int32_t index = held->gcIndex;
    collectGarbage(nullptr);
    EXPECT_EQ(held->gcIndex, index);
    EXPECT_EQ(ScriptObjectTable.objects[index], held);
    EXPECT_STREQ(held->variableSlot(100000).stringText(), "payload");

    // The pool size is read before the only reference is overwritten, so the single released
    // object shows as exactly one more.
    const size_t pooled = pooledObjectCount();
    instance->variableSlot(100003) = Value::makeReal(0);
    collectGarbage(nullptr);
    // Reading the object after its collection works because it was put in the pool and its memory
    // was kept.
    EXPECT_EQ(held->gcIndex, -1);  // released to the pool
    EXPECT_EQ(pooledObjectCount(), pooled + 1);
    EXPECT_EQ(ScriptObjectTable.objects[index], nullptr);
    EXPECT_EQ(instance->gcIndex >= 0 && ScriptObjectTable.objects[instance->gcIndex] == instance, true);

    // The instance leaves the room list before it is deleted, so the list never holds a pointer to
    // freed memory.
    room.activeInstances.remove(instance);
    delete instance;
    currentRoom = nullptr;
}

}  // namespace

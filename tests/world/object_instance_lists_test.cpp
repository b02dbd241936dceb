// The object types' instance lists (own and all-instances) keep their order
// through removals at the head, in the middle and at the tail, through repeated
// entries, and through room changes that carry persistent instances and wake a
// persistent room, checked against a Python model of the lists
// (instance_lists_model.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/command_line_switches.h"
#include "data/object_type.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

const std::string kModel = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/instance_lists_model.py";

void registerNoBuiltins() {}

// Object types: 0 base; 1 walker (parent 0, persistent); 2 sitter (parent 0);
// 3 loner (persistent); 4 runner (parent 1).
struct TypeRow {
    int32_t index, parent;
    bool persistent;
};
constexpr TypeRow kTypes[] = {{0, -1, false}, {1, 0, true}, {2, 0, false}, {3, -1, true}, {4, 1, false}};

struct RoomRow {
    bool persistent;
    std::vector<std::pair<int32_t, int32_t>> instances;  // id, object
};
// Room 1 places 104 again (a persistent walker that merges with it), and a
// persistent loner of its own.
const RoomRow kRooms[] = {
    {false, {{101, 1}, {102, 2}, {103, 3}, {104, 1}, {105, 2}, {106, 4}, {107, 2}, {108, 1}}},
    {true, {{201, 2}, {104, 4}, {202, 3}, {203, 0}, {204, 4}}},
};

std::string gameText() {
    std::string text = "general\n    version 15\n    name \"lists\"\n    mode 0\n    room_order 0 1\n"
                       "    first_instance_id 300000\nend\n";
    for (const TypeRow& t : kTypes)
        text += "object o" + std::to_string(t.index) + "\n    parent " + std::to_string(t.parent) +
                "\n    persistent " + (t.persistent ? "1" : "0") + "\nend\n";
    for (size_t r = 0; r < std::size(kRooms); ++r) {
        text += "room r" + std::to_string(r) + "\n    persistent " + (kRooms[r].persistent ? "1" : "0") + "\n";
        for (const auto& [id, object] : kRooms[r].instances)
            text += "    instance 0 0 " + std::to_string(object) + " " + std::to_string(id) + " - 1 1 0xFFFFFFFF 0\n";
        text += "end\n";
    }
    return text;
}

// The model's description of the types and rooms.
std::string modelHeader() {
    std::string text;
    for (const TypeRow& t : kTypes)
        text += "type " + std::to_string(t.index) + " " + std::to_string(t.parent) + " " +
                (t.persistent ? "1" : "0") + "\n";
    for (size_t r = 0; r < std::size(kRooms); ++r) {
        text += "room " + std::to_string(r) + " " + (kRooms[r].persistent ? "1" : "0");
        for (const auto& [id, object] : kRooms[r].instances)
            text += " " + std::to_string(id) + ":" + std::to_string(object);
        text += "\n";
    }
    return text;
}

// The runtime's lists in the model's print format; an instance is named by its id.
std::string listsText() {
    std::string text;
    auto put = [&text](const char* name, int32_t index, const ObjectInstanceList& list) {
        text += std::string(name) + " " + std::to_string(index);
        int32_t walked = 0;
        for (ObjectInstanceNode* n = list.head; n; n = n->next, ++walked) text += " " + std::to_string(n->instance->id);
        text += "\n";
        // The count and the backward links agree with the forward walk.
        EXPECT_EQ(walked, list.count) << name << " " << index;
        std::vector<Instance*> backward;
        for (ObjectInstanceNode* n = list.tail; n; n = n->previous) backward.push_back(n->instance);
        EXPECT_EQ(int32_t(backward.size()), walked) << name << " " << index;
    };
    for (const TypeRow& t : kTypes) {
        ObjectType* type = findObjectByIndex(t.index);
        put("own", t.index, type->ownInstances);
        put("all", t.index, type->allInstances);
    }
    return text + "--\n";
}

class ObjectInstanceLists : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerNoBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        commandLineSwitches = CommandLineSwitches{};
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(gameText(), game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "lists.form")) << loadError;
        script = modelHeader();
    }
    void TearDown() override {
        clearObjectInstanceLists();
        for (Instance* i : loose) delete i;
        endRunningGame();
        end();
    }

    // Records the operation for the model and the runtime's lists after it.
    void check() {
        script += "check\n";
        actual += listsText();
    }
    void expectModelAgrees() {
        std::string expected;
        ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + kModel, script, testing::TempDir() + "lists_ops", expected), 0);
        EXPECT_EQ(actual, expected) << script;
    }

    // An instance outside any room, joining no list until added.
    Instance* looseInstance(int32_t id, int32_t object) {
        loose.push_back(new Instance(id, object));
        return loose.back();
    }
    void add(Instance* i) {
        i->objectType->addInstance(i);
        script += "add " + std::to_string(i->id) + " " + std::to_string(i->objectIndex) + "\n";
    }
    void remove(Instance* i) {
        i->objectType->removeInstance(i);
        script += "remove " + std::to_string(i->id) + " " + std::to_string(i->objectIndex) + "\n";
    }
    void destroy(int32_t id) {
        Instance* i = findInstanceById(id);
        ASSERT_NE(i, nullptr) << id;
        i->destroyed = 1;
        currentRoom->removeDestroyedInstances();
        script += "destroy " + std::to_string(id) + "\n";
    }
    void goTo(int32_t room) {
        leaveRoom(false);
        gotoRoom(room, false);
        script += "goto " + std::to_string(room) + "\n";
    }

    std::string script, actual;
    std::vector<Instance*> loose;
};

}  // namespace

TEST_F(ObjectInstanceLists, RemovalsAtTheHeadInTheMiddleAndAtTheTailKeepTheOrder) {
    std::vector<Instance*> made;
    for (int32_t k = 0; k < 12; ++k) {
        made.push_back(looseInstance(1000 + k, kTypes[size_t(k) % std::size(kTypes)].index));
        add(made.back());
    }
    check();
    // Type 1's own list is 1001, 1006, 1011; the base type's all-instances list
    // holds every instance of types 0, 1, 2 and 4 in arrival order.
    for (int32_t k : {1, 6, 11, 0, 9, 4}) {  // head, middle, tail of lists, then of the base's list
        remove(made[size_t(k)]);
        check();
    }
    // Rejoining goes to the tails; removing an instance that is not listed changes nothing.
    add(made[6]);
    add(made[0]);
    remove(made[4]);
    check();
    expectModelAgrees();
}

TEST_F(ObjectInstanceLists, ARepeatedEntryLeavesOneAtATimeFromTheFront) {
    Instance* a = looseInstance(2000, 4);
    Instance* b = looseInstance(2001, 2);
    Instance* c = looseInstance(2002, 4);
    for (Instance* i : {a, b, a, c, a}) add(i);
    check();
    for (Instance* i : {a, c, a, b, a}) {
        remove(i);
        check();
    }
    for (Instance* i : {c, a}) add(i);
    check();
    expectModelAgrees();
}

// Long lists with random joins and leaves: the index behind removal grows,
// wraps around and closes its gaps without losing an entry or the order.
TEST_F(ObjectInstanceLists, RandomJoinsAndLeavesOfHundredsOfInstancesMatchTheModel) {
    std::mt19937 random(20261216);
    std::vector<Instance*> made;
    for (int32_t k = 0; k < 600; ++k) made.push_back(looseInstance(5000 + k, kTypes[random() % std::size(kTypes)].index));
    for (Instance* i : made) add(i);
    check();
    for (int32_t step = 0; step < 1500; ++step) {
        Instance* i = made[random() % made.size()];
        if (random() % 3 == 0) add(i); else remove(i);
        if (step % 100 == 99) check();
    }
    std::shuffle(made.begin(), made.end(), random);
    for (Instance* i : made) {
        remove(i);
        remove(i);
    }
    check();
    expectModelAgrees();
}

TEST_F(ObjectInstanceLists, RoomChangesWithPersistentInstancesKeepTheListOrder) {
    startGame();
    script += "start 0\n";
    check();
    destroy(101);  // the head of several lists
    destroy(105);  // the middle
    destroy(108);  // the tail
    check();
    goTo(1);  // 103, 104 and the rest of walker's kind come along; 104 merges with room 1's
    check();
    destroy(203);
    goTo(0);  // room 1 is persistent: its other instances sleep
    check();
    goTo(1);  // and wake again at the tails
    check();
    expectModelAgrees();
}

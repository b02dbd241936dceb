// The data_structure family through the registry, as scripts call it: the
// registration order, each container kind's members and edge cases as one
// table of calls, the dead-id conventions, and the sizes that cannot be built.
#include <gtest/gtest.h>

#include <unistd.h>


#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "io/value_containers.h"
#include "tests/support/quiet_errors.h"
#include "tests/vm/core_call.h"

namespace {

// One expected registry row. An argumentCount of -1 belongs to stack_push, queue_enqueue and
// list_add, which take any number of values after the id. The count isn't a ceiling on what the
// tests pass: list_read is listed with 2 and also called with 3, and map_create is listed with 0
// and called with 1.
struct RowName {
    const char* name;
    int32_t argumentCount;
};

// The registrar's rows as the family's tables list them (rows 0-73, then 74-129).
const RowName ExpectedRows[] = {
    {"data_structure_set_precision", 1},
    {"data_structure_exists", 2},
    {"data_structure_stack_create", 0},
    {"data_structure_stack_destroy", 1},
    {"data_structure_stack_clear", 1},
    {"data_structure_stack_copy", 2},
    {"data_structure_stack_size", 1},
    {"data_structure_stack_empty", 1},
    {"data_structure_stack_push", -1},
    {"data_structure_stack_pop", 1},
    {"data_structure_stack_top", 1},
    {"data_structure_stack_write", 1},
    {"data_structure_stack_read", 2},
    {"data_structure_queue_create", 0},
    {"data_structure_queue_destroy", 1},
    {"data_structure_queue_clear", 1},
    {"data_structure_queue_copy", 2},
    {"data_structure_queue_size", 1},
    {"data_structure_queue_empty", 1},
    {"data_structure_queue_enqueue", -1},
    {"data_structure_queue_dequeue", 1},
    {"data_structure_queue_head", 1},
    {"data_structure_queue_tail", 1},
    {"data_structure_queue_write", 1},
    {"data_structure_queue_read", 2},
    {"data_structure_list_create", 0},
    {"data_structure_list_destroy", 1},
    {"data_structure_list_clear", 1},
    {"data_structure_list_copy", 2},
    {"data_structure_list_size", 1},
    {"data_structure_list_empty", 1},
    {"data_structure_list_add", -1},
    {"data_structure_list_insert", 3},
    {"data_structure_list_replace", 3},
    {"data_structure_list_delete", 2},
    {"data_structure_list_find_index", 2},
    {"data_structure_list_find_value", 2},
    {"data_structure_list_mark_as_list", 2},
    {"data_structure_list_mark_as_map", 2},
    {"data_structure_list_sort", 2},
    {"data_structure_list_shuffle", 1},
    {"data_structure_list_write", 1},
    {"data_structure_list_read", 2},
    {"data_structure_list_set", 3},
    {"data_structure_list_exchange", 3},
    {"data_structure_list_assign", 3},
    {"data_structure_map_create", 0},
    {"data_structure_map_destroy", 1},
    {"data_structure_map_clear", 1},
    {"data_structure_map_copy", 2},
    {"data_structure_map_size", 1},
    {"data_structure_map_empty", 1},
    {"data_structure_map_add", 3},
    {"data_structure_map_replace", 3},
    {"data_structure_map_assign", 3},
    {"data_structure_map_exchange", 3},
    {"data_structure_map_add_list", 3},
    {"data_structure_map_add_map", 3},
    {"data_structure_map_replace_existing", 3},
    {"data_structure_map_replace_list", 3},
    {"data_structure_map_replace_map", 3},
    {"data_structure_map_delete", 2},
    {"data_structure_map_key_exists", 2},
    {"data_structure_map_find_value", 2},
    {"data_structure_map_find_previous", 2},
    {"data_structure_map_find_next", 2},
    {"data_structure_map_find_first", 1},
    {"data_structure_map_find_last", 1},
    {"data_structure_map_write", 1},
    {"data_structure_map_read", 2},
    {"data_structure_map_secure_save", 2},
    {"data_structure_map_secure_load", 1},
    {"data_structure_map_secure_load_buffer", 1},
    {"data_structure_map_secure_save_buffer", 2},
    {"data_structure_priority_create", 0},
    {"data_structure_priority_destroy", 1},
    {"data_structure_priority_clear", 1},
    {"data_structure_priority_copy", 2},
    {"data_structure_priority_size", 1},
    {"data_structure_priority_empty", 1},
    {"data_structure_priority_add", 3},
    {"data_structure_priority_change_priority", 3},
    {"data_structure_priority_find_priority", 2},
    {"data_structure_priority_delete_value", 2},
    {"data_structure_priority_delete_min", 1},
    {"data_structure_priority_find_min", 1},
    {"data_structure_priority_delete_max", 1},
    {"data_structure_priority_find_max", 1},
    {"data_structure_priority_write", 1},
    {"data_structure_priority_read", 2},
    {"data_structure_grid_create", 2},
    {"data_structure_grid_destroy", 1},
    {"data_structure_grid_copy", 2},
    {"data_structure_grid_resize", 3},
    {"data_structure_grid_width", 1},
    {"data_structure_grid_height", 1},
    {"data_structure_grid_clear", 2},
    {"data_structure_grid_set", 4},
    {"data_structure_grid_assign", 4},
    {"data_structure_grid_exchange", 4},
    {"data_structure_grid_add", 4},
    {"data_structure_grid_multiply", 4},
    {"data_structure_grid_set_region", 6},
    {"data_structure_grid_add_region", 6},
    {"data_structure_grid_multiply_region", 6},
    {"data_structure_grid_set_disk", 5},
    {"data_structure_grid_add_disk", 5},
    {"data_structure_grid_multiply_disk", 5},
    {"data_structure_grid_set_grid_region", 8},
    {"data_structure_grid_add_grid_region", 8},
    {"data_structure_grid_multiply_grid_region", 8},
    {"data_structure_grid_get", 3},
    {"data_structure_grid_region_sum", 5},
    {"data_structure_grid_region_max", 5},
    {"data_structure_grid_region_min", 5},
    {"data_structure_grid_region_mean", 5},
    {"data_structure_grid_disk_sum", 4},
    {"data_structure_grid_disk_max", 4},
    {"data_structure_grid_disk_min", 4},
    {"data_structure_grid_disk_mean", 4},
    {"data_structure_grid_region_value_exists", 6},
    {"data_structure_grid_region_value_x", 6},
    {"data_structure_grid_region_value_y", 6},
    {"data_structure_grid_disk_value_exists", 5},
    {"data_structure_grid_disk_value_x", 5},
    {"data_structure_grid_disk_value_y", 5},
    {"data_structure_grid_shuffle", 1},
    {"data_structure_grid_write", 1},
    {"data_structure_grid_read", 2},
    {"data_structure_grid_sort", 3},
};

// One call: member (without the family prefix), argument tokens, the result
// token expected and whether the non-fatal data-structure error is raised.
// Tokens: r:<real> t:<text> l:<int64> u (undefined).
struct Step {
    // Only the part after "data_structure_" goes here, since call() puts the prefix in front.
    const char* member;
    std::vector<const char*> arguments;
    const char* expected;
    // Left out in most steps, so a step without it also asserts that no error was raised.
    bool error = false;
};

// Turns a result into the notation of the tables. %.17g prints enough digits to tell any two
// doubles apart, so 1.001 appears as r:1.0009999999999999 while 2 stays r:2. It goes by kind(),
// which reports a marked child as a Real, so marks don't show in a token. Unlisted kinds print
// their number and match no expected token.
std::string tokenText(const Value& v) {
    char text[64];
    switch (v.kind()) {
        case ValueKind::Real: std::snprintf(text, sizeof text, "r:%.17g", v.real); return text;
        case ValueKind::Int64: return "l:" + std::to_string(v.i64);
        case ValueKind::String: return std::string("t:") + (v.stringText() ? v.stringText() : "");
        case ValueKind::Undefined: return "u";
        case ValueKind::Pointer: return "p";
        default: return "kind " + std::to_string(unsigned(v.kind()));
    }
}

// Rebuilds the builtin registry and empties the container tables for each test, so ids start at 0
// and the step tables can name them outright. Steps within a test share that state: later ones
// rely on what earlier ones created, destroyed or changed.
class DataStructureBuiltins : public testing::Test {
protected:
    void SetUp() override {
        // The registry is emptied first so that registering again doesn't add to rows that are
        // already there.
        freeBuiltinRegistry();
        registerCoreBuiltins();
        registerDataStructureBuiltins();
        destroyAllContainers();
        setContainerPrecision(1e-7);
    }
    void TearDown() override {
        destroyAllContainers();
        // set_precision changes a global value, so it is put back here as well as in SetUp and
        // can't reach tests outside this fixture.
        setContainerPrecision(1e-7);
        freeBuiltinRegistry();
    }

    // Calls a member by name; the result's token (the result is released).
    std::string call(const std::string& member, const std::vector<const char*>& tokens) {
        // Goes through the registry by name, as a script call does. The token is made before the
        // result is released, because a string's characters belong to the result.
        ArgumentRow row;
        for (const char* t : tokens) EXPECT_TRUE(addToken(row, t)) << t;
        Value r = callByName("data_structure_" + member, row);
        std::string text = tokenText(r);
        r.release();
        return text;
    }

    void run(const std::vector<Step>& steps) {
        int n = 0;
        for (const Step& s : steps) {
            // Both flags stay set once raised, so they are cleared before each step; otherwise one
            // expected error would be counted against the steps after it.
            errorSeenFlag = 0;
            ScriptErrorState.pending = 0;
            std::string got = call(s.member, s.arguments);
            // The trace adds the step number and member to the messages of the checks below, which
            // otherwise all point at the same lines.
            SCOPED_TRACE("step " + std::to_string(n++) + ": " + s.member);
            EXPECT_EQ(got, s.expected);
            EXPECT_EQ(errorSeenFlag != 0, s.error) << ErrorCapture::lastReport();
            EXPECT_EQ(ScriptErrorState.pending, 0) << "a fatal error";
            // The report is searched only if an error was both expected and raised. It has to name
            // the member that was called, so a right error from the wrong member fails.
            if (s.error && errorSeenFlag) {
                EXPECT_NE(ErrorCapture::lastReport().find("data_structure_" + std::string(s.member)), std::string::npos)
                    << ErrorCapture::lastReport();
            }
        }
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    }

    // Members are built in declaration order and destroyed in reverse, so capture is in place
    // before quiet and outlasts it.
    ErrorCapture capture{true};
    QuietErrors quiet;
};

}  // namespace

TEST_F(DataStructureBuiltins, RegistersTheRowsInOrderWithCountsAndFlagByteOne) {
    // SetUp has registered the core builtins too. They are removed so that this family's rows
    // start at index 0 and can be compared by position.
    freeBuiltinRegistry();
    registerDataStructureBuiltins();
    // This has to be an ASSERT: the loop uses the registry's count to index ExpectedRows, and a
    // larger count would run past its end.
    ASSERT_EQ(builtinRegistry.count, int32_t(std::size(ExpectedRows)));
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        const BuiltinEntry& e = builtinRegistry.entries[i];
        EXPECT_STREQ(e.name, ExpectedRows[i].name) << "row " << i;
        EXPECT_EQ(e.argumentCount, ExpectedRows[i].argumentCount) << e.name;
        EXPECT_EQ(e.flag, 1) << e.name;
    }
}

TEST_F(DataStructureBuiltins, TextFormsThroughTheWriteAndReadMembers) {
    // [1, "ab"]; the legacy triple text of a list holding the string "w".
    const char* listText = "t:2E0100000200000000000000000000000000F03F01000000020000006162";
    // In the legacy layout each value carries its kind, a real and a string, whichever of them it
    // uses. Here that is kind 1, eight zero bytes for the real, length 1 and 77 for "w".
    const char* legacyText = "t:2E010000010000000100000000000000000000000100000077";
    // Numbers are written low byte first. In listText, 2E010000 is code 302 and 02000000 the
    // count; 00000000 with 000000000000F03F is a real 1, and 01000000, 02000000, 6162 is the
    // string "ab". The map text works the same way with code 402 (92010000): one entry, key "k" as
    // 6B, and a value of 7 ending in 1C40. The stack text starts with 102 (66000000).
    run({
        {"list_create", {}, "r:0"},
        {"list_add", {"r:0", "r:1", "t:ab"}, "u"},
        {"list_write", {"r:0"}, listText},
        {"list_create", {}, "r:1"},
        {"list_read", {"r:1", listText}, "u"},
        {"list_size", {"r:1"}, "r:2"},
        {"list_find_value", {"r:1", "r:1"}, "t:ab"},
        // A text that is not a string does nothing; a bad text leaves the list.
        {"list_read", {"r:1", "r:5"}, "u"},
        {"list_read", {"r:1", "t:ZZ"}, "u"},
        {"list_size", {"r:1"}, "r:2"},
        // A third argument above 0 reads the legacy layout.
        {"list_read", {"r:1", legacyText, "r:1"}, "u"},
        {"list_find_value", {"r:1", "r:0"}, "t:w"},
        {"list_read", {"r:1", legacyText, "r:0"}, "u"},
        {"list_size", {"r:1"}, "r:1"},
        {"list_read", {"r:7", listText}, "u", true},
        {"map_create", {}, "r:0"},
        {"map_add", {"r:0", "t:k", "r:7"}, "r:1"},
        {"map_write", {"r:0"}, "t:920100000100000001000000010000006B000000000000000000001C40"},
        {"map_create", {}, "r:1"},
        {"map_read", {"r:1", "t:920100000100000001000000010000006B000000000000000000001C40"}, "u"},
        {"map_find_value", {"r:1", "t:k"}, "r:7"},
        {"map_read", {"r:9", "t:00"}, "u", true},
        {"queue_create", {}, "r:0"},
        {"queue_enqueue", {"r:0", "t:q"}, "u"},
        {"stack_create", {}, "r:0"},
        {"stack_read", {"r:0", "t:660000000100000000000000000000000000F03F"}, "u"},
        {"stack_pop", {"r:0"}, "r:1"},
        {"stack_write", {"r:5"}, "u", true},
    });
}

TEST_F(DataStructureBuiltins, ExistenceAndPrecision) {
    // The second argument of exists selects the kind: 1 is a map, 2 a list and 3 a stack, all
    // present under id 0, while the kinds asked for with 4 and 7 have nothing there. With
    // precision 0.5, searching for 2.4 finds the item 2, as they differ by 0.4; 2.6 differs by 0.6
    // and finds nothing. Strings are still found by their text.
    run({
        {"list_create", {}, "r:0"},
        {"map_create", {}, "r:0"},
        {"stack_create", {}, "r:0"},
        {"exists", {"r:0", "r:1"}, "r:1"},
        {"exists", {"r:0", "r:2"}, "r:1"},
        {"exists", {"r:0", "r:3"}, "r:1"},
        {"exists", {"r:0", "r:4"}, "r:0"},
        {"exists", {"r:0", "r:7"}, "r:0"},
        {"exists", {"r:-1", "r:1"}, "r:0"},
        {"exists", {"r:5", "r:2"}, "r:0"},
        {"set_precision", {"r:-0.5"}, "u"},
        {"list_add", {"r:0", "r:1", "r:2"}, "u"},
        {"list_find_index", {"r:0", "r:2.4"}, "r:1"},
        {"list_find_index", {"r:0", "r:2.6"}, "r:-1"},
        {"list_add", {"r:0", "t:x"}, "u"},
        {"list_find_index", {"r:0", "t:x"}, "r:2"},
    });
    // The step passed -0.5, so the sign is dropped when the precision is stored.
    EXPECT_EQ(containerPrecision, 0.5);
}

TEST_F(DataStructureBuiltins, Stacks) {
    // Two kinds of nothing are kept apart: pop and top on an empty live stack return undefined
    // quietly, while the same calls on a dead id also raise the error. The copy is taken while
    // stack 0 holds 1 and "two"; popping stack 0 afterwards leaves both in stack 1. The refused
    // copies must not disturb stack 0, which still holds its one item at the end.
    run({
        {"stack_create", {}, "r:0"},
        {"stack_create", {}, "r:1"},
        {"stack_pop", {"r:0"}, "u"},
        {"stack_top", {"r:0"}, "u"},
        {"stack_empty", {"r:0"}, "r:1"},
        {"stack_push", {"r:0"}, "u", true},  // no value
        {"stack_push", {"r:0", "r:1", "t:two", "l:3"}, "u"},
        {"stack_size", {"r:0"}, "r:3"},
        {"stack_top", {"r:0"}, "l:3"},
        {"stack_pop", {"r:0"}, "l:3"},
        {"stack_copy", {"r:1", "r:0"}, "u"},
        {"stack_pop", {"r:0"}, "t:two"},
        {"stack_size", {"r:1"}, "r:2"},
        {"stack_top", {"r:1"}, "t:two"},
        {"stack_clear", {"r:1"}, "u"},
        {"stack_empty", {"r:1"}, "r:1"},
        {"stack_destroy", {"r:1"}, "u"},
        // Dead ids: every member raises the one error; destroying twice too.
        {"stack_destroy", {"r:1"}, "u", true},
        {"stack_size", {"r:1"}, "u", true},
        {"stack_empty", {"r:-1"}, "u", true},
        {"stack_push", {"r:9", "r:1"}, "u", true},
        {"stack_pop", {"r:1"}, "u", true},
        {"stack_top", {"r:1"}, "u", true},
        {"stack_clear", {"r:1"}, "u", true},
        {"stack_copy", {"r:0", "r:1"}, "u", true},
        {"stack_copy", {"r:1", "r:0"}, "u", true},
        {"stack_write", {"r:0"}, "t:660000000100000000000000000000000000F03F"},
        {"stack_size", {"r:0"}, "r:1"},
        {"stack_create", {}, "r:1"},  // the freed id is reused
    });
}

TEST_F(DataStructureBuiltins, Queues) {
    // Enqueueing without a value is silent here, although stack_push and list_add raise the error
    // for it. After the first dequeue, queue 0 holds "b" and 3 and is copied to queue 1. Queue 0
    // is then cleared, and queue 1 must still give "b" and afterwards have 3 at its head.
    run({
        {"queue_create", {}, "r:0"},
        {"queue_dequeue", {"r:0"}, "u"},
        {"queue_head", {"r:0"}, "u"},
        {"queue_tail", {"r:0"}, "u"},
        {"queue_enqueue", {"r:0"}, "u"},  // no value: nothing
        {"queue_size", {"r:0"}, "r:0"},
        {"queue_enqueue", {"r:0", "r:1", "t:b", "r:3"}, "u"},
        {"queue_head", {"r:0"}, "r:1"},
        {"queue_tail", {"r:0"}, "r:3"},
        {"queue_dequeue", {"r:0"}, "r:1"},
        {"queue_size", {"r:0"}, "r:2"},
        {"queue_empty", {"r:0"}, "r:0"},
        {"queue_create", {}, "r:1"},
        {"queue_copy", {"r:1", "r:0"}, "u"},
        {"queue_dequeue", {"r:1"}, "t:b"},
        {"queue_clear", {"r:0"}, "u"},
        {"queue_empty", {"r:0"}, "r:1"},
        {"queue_head", {"r:1"}, "r:3"},
        {"queue_destroy", {"r:1"}, "u"},
        {"queue_destroy", {"r:1"}, "u", true},
        {"queue_enqueue", {"r:1", "r:5"}, "u", true},
        {"queue_dequeue", {"r:1"}, "u", true},
        {"queue_tail", {"r:-3"}, "u", true},
        {"queue_read", {"r:0", "t:"}, "u"},  // an empty text is refused quietly
    });
}

TEST_F(DataStructureBuiltins, ListsPositionsAndSearch) {
    // The members differ in the positions they accept. Insert takes 0 to size, replace and delete
    // 0 to size - 1, and set, exchange and assign any position from 0 that the list can grow to.
    // The list goes from 10, 20, 30 to "first", 10, 20, 31, then loses its head. Setting position
    // 5 fills 3 and 4 with Real 0 for a size of 6, and exchanging at 7 makes the size 8. A refused
    // position changes nothing, though assign still returns its value.
    run({
        {"list_create", {}, "r:0"},
        {"list_add", {"r:0"}, "u", true},  // no value
        {"list_add", {"r:0", "r:10", "r:20"}, "u"},
        {"list_insert", {"r:0", "r:2", "r:30"}, "u"},  // size: appends
        {"list_insert", {"r:0", "r:4", "r:99"}, "u"},  // size + 1: nothing
        {"list_insert", {"r:0", "r:-1", "r:99"}, "u"},
        {"list_insert", {"r:0", "r:0", "t:first"}, "u"},
        {"list_size", {"r:0"}, "r:4"},
        {"list_replace", {"r:0", "r:4", "r:99"}, "u"},  // size: nothing
        {"list_replace", {"r:0", "r:3", "r:31"}, "u"},
        {"list_delete", {"r:0", "r:-1"}, "u"},
        {"list_delete", {"r:0", "r:4"}, "u"},
        {"list_find_value", {"r:0", "r:3"}, "r:31"},
        {"list_find_value", {"r:0", "r:4"}, "u"},
        {"list_find_value", {"r:0", "r:-1"}, "u"},
        {"list_find_index", {"r:0", "t:first"}, "r:0"},
        {"list_find_index", {"r:0", "l:20"}, "r:2"},  // an Int64 equals the real
        {"list_find_index", {"r:0", "r:99"}, "r:-1"},
        {"list_delete", {"r:0", "r:0"}, "u"},
        {"list_find_value", {"r:0", "r:0"}, "r:10"},
        {"list_set", {"r:0", "r:5", "r:6"}, "u"},  // past the end: grows with Real 0
        {"list_size", {"r:0"}, "r:6"},
        {"list_find_value", {"r:0", "r:4"}, "r:0"},
        {"list_set", {"r:0", "r:-1", "r:6"}, "u"},
        {"list_exchange", {"r:0", "r:0", "r:11"}, "r:10"},
        {"list_exchange", {"r:0", "r:7", "r:8"}, "r:0"},  // past the old end
        {"list_exchange", {"r:0", "r:-2", "r:8"}, "r:0"},
        {"list_assign", {"r:0", "r:1", "t:x"}, "t:x"},
        {"list_assign", {"r:0", "r:-1", "t:y"}, "t:y"},
        {"list_size", {"r:0"}, "r:8"},
        {"list_empty", {"r:0"}, "r:0"},
        {"list_clear", {"r:0"}, "u"},
        {"list_empty", {"r:0"}, "r:1"},
        {"list_write", {"r:99"}, "u", true},
    });
}

TEST_F(DataStructureBuiltins, ListSortKeepsEqualItemsInOrderAscendingAndReversesThemDescending) {
    // 1a and 1b are equal within the precision; their order shows in the exact values.
    run({
        {"list_create", {}, "r:0"},
        {"set_precision", {"r:0.01"}, "u"},
        {"list_add", {"r:0", "r:2", "r:1.001", "r:1.002"}, "u"},
        {"list_sort", {"r:0", "r:1"}, "u"},
        {"list_find_value", {"r:0", "r:0"}, "r:1.0009999999999999"},
        {"list_find_value", {"r:0", "r:1"}, "r:1.002"},
        {"list_find_value", {"r:0", "r:2"}, "r:2"},
        {"list_sort", {"r:0", "r:0"}, "u"},
        {"list_find_value", {"r:0", "r:0"}, "r:2"},
        {"list_find_value", {"r:0", "r:1"}, "r:1.002"},
        {"list_find_value", {"r:0", "r:2"}, "r:1.0009999999999999"},
        {"list_shuffle", {"r:0"}, "u"},
        {"list_size", {"r:0"}, "r:3"},
    });
}

TEST_F(DataStructureBuiltins, ListDestroyIsSilentInsideTheTableAndMarksMakeChildren) {
    // The second argument of a mark call is a position, and the value there becomes the child's
    // id: position 0 holds 1, so list 1 becomes a child, and position 1 holds 0, so map 0 does.
    // The call returns the value at that position, even a string, or undefined past the end.
    // Copying list 0 into list 1 also brings over the mark that names list 1, so destroying list 0
    // has to finish although list 1 then lists itself as a child.
    run({
        {"list_create", {}, "r:0"},
        {"list_create", {}, "r:1"},
        {"map_create", {}, "r:0"},
        {"list_add", {"r:0", "r:1", "r:0", "t:text"}, "u"},
        {"list_mark_as_list", {"r:0", "r:0"}, "r:1"},
        {"list_mark_as_map", {"r:0", "r:1"}, "r:0"},
        {"list_mark_as_map", {"r:0", "r:3"}, "u"},  // outside: nothing
        {"list_mark_as_list", {"r:0", "r:2"}, "t:text"},
        {"list_copy", {"r:1", "r:0"}, "u"},  // the copy shares the children's ids
        {"list_destroy", {"r:0"}, "u"},       // takes list 1 and map 0 with it
        {"exists", {"r:1", "r:2"}, "r:0"},
        {"exists", {"r:0", "r:1"}, "r:0"},
        {"list_destroy", {"r:0"}, "u"},  // dead, inside the table: silent
        {"list_destroy", {"r:1"}, "u"},
        {"list_destroy", {"r:2"}, "u", true},  // outside the table
        {"list_destroy", {"r:-1"}, "u", true},
        {"list_size", {"r:0"}, "u", true},
        {"list_add", {"r:0", "r:1"}, "u", true},
        {"list_insert", {"r:0", "r:0", "r:1"}, "u", true},
        {"list_find_value", {"r:0", "r:0"}, "u", true},
        {"list_set", {"r:0", "r:0", "r:1"}, "u", true},
        {"list_sort", {"r:0", "r:1"}, "u", true},
    });
}

TEST_F(DataStructureBuiltins, MapsAddReplaceExchangeAndWalk) {
    // Add keeps the first value of a key, while replace and assign overwrite it. Exchange returns
    // the old value, 4 for "c", and replace_existing returns whether the key was there before, yet
    // stores the value either way. Five keys less "d" leave four, and copying them into map 1
    // drops that map's own key 5. Clearing map 0 comes last, after the copy has been checked.
    run({
        {"map_create", {}, "r:0"},
        {"map_add", {"r:0", "t:a", "r:1"}, "r:1"},
        {"map_add", {"r:0", "t:a", "r:2"}, "r:0"},
        {"map_find_value", {"r:0", "t:a"}, "r:1"},
        {"map_replace", {"r:0", "t:a", "r:3"}, "u"},
        {"map_replace", {"r:0", "t:b", "t:bee"}, "u"},
        {"map_assign", {"r:0", "t:c", "r:4"}, "r:4"},
        {"map_exchange", {"r:0", "t:c", "r:5"}, "r:4"},
        {"map_exchange", {"r:0", "t:d", "r:6"}, "r:6"},  // absent: the value just stored
        {"map_replace_existing", {"r:0", "t:e", "r:7"}, "r:0"},
        {"map_replace_existing", {"r:0", "t:e", "r:8"}, "r:1"},
        {"map_size", {"r:0"}, "r:5"},
        {"map_key_exists", {"r:0", "t:d"}, "r:1"},
        {"map_delete", {"r:0", "t:d"}, "u"},
        {"map_key_exists", {"r:0", "t:d"}, "r:0"},
        {"map_find_value", {"r:0", "t:d"}, "u"},
        {"map_find_next", {"r:0", "t:absent"}, "u"},
        {"map_find_previous", {"r:0", "t:absent"}, "u"},
        {"map_empty", {"r:0"}, "r:0"},
        {"map_create", {}, "r:1"},
        {"map_find_first", {"r:1"}, "u"},
        {"map_find_last", {"r:1"}, "u"},
        {"map_add", {"r:1", "r:5", "t:five"}, "r:1"},
        {"map_find_first", {"r:1"}, "r:5"},
        {"map_find_last", {"r:1"}, "r:5"},
        {"map_find_next", {"r:1", "r:5"}, "u"},
        {"map_copy", {"r:1", "r:0"}, "u"},
        {"map_size", {"r:1"}, "r:4"},
        {"map_find_value", {"r:1", "t:e"}, "r:8"},
        {"map_clear", {"r:0"}, "u"},
        {"map_empty", {"r:0"}, "r:1"},
        {"map_write", {"r:99"}, "u", true},
        {"map_secure_load", {"t:no-such-file"}, "r:-1"},
    });
}

// The walk order isn't specified, so the test compares the two directions with each other instead
// of with a fixed list. Fifty visits without a repeat mean every key was reached.
TEST_F(DataStructureBuiltins, MapIterationVisitsEveryKeyOnceBothWays) {
    call("map_create", {});
    std::vector<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        std::string key = "t:k" + std::to_string(i);
        call("map_add", {"r:0", key.c_str(), "r:1"});
    }
    std::vector<std::string> forward, backward;
    // The token returned for a key is in the same notation that call() takes, so it is passed
    // straight back to get its neighbour. The "u" given after the last key ends the loop.
    for (std::string k = call("map_find_first", {"r:0"}); k != "u";) {
        forward.push_back(k);
        k = call("map_find_next", {"r:0", k.c_str()});
    }
    for (std::string k = call("map_find_last", {"r:0"}); k != "u";) {
        // Inserting at the front turns the backward walk around, so it can be compared directly
        // with the forward one.
        backward.insert(backward.begin(), k);
        k = call("map_find_previous", {"r:0", k.c_str()});
    }
    EXPECT_EQ(forward.size(), 50u);
    EXPECT_EQ(forward, backward);
    std::sort(forward.begin(), forward.end());
    // std::unique only finds neighbouring duplicates, hence the sort before it. It returns the end
    // iterator when there was nothing to remove.
    EXPECT_EQ(std::unique(forward.begin(), forward.end()), forward.end());
}

TEST_F(DataStructureBuiltins, NestedAddsTakeOnlyAPlainRealNamingALiveChild) {
    // 3.5 is cut to 3, so list 3 becomes the child under "l" until replace_list puts list 0 there.
    // List 2 was offered for a key already in use and never became a child. Strings, Int64 values,
    // negative numbers and dead ids are refused with an error and store nothing, so the size is 3,
    // for "l", "m" and "n". Destroying map 0 takes lists 0 and 1 and map 1, and leaves lists 2 and
    // 3 alive.
    run({
        {"map_create", {}, "r:0"},
        {"map_create", {}, "r:1"},
        {"list_create", {}, "r:0"},
        {"list_create", {}, "r:1"},
        {"list_create", {}, "r:2"},
        {"list_create", {}, "r:3"},
        {"map_add_list", {"r:0", "t:l", "r:3.5"}, "r:1"},  // truncated toward zero
        {"map_add_list", {"r:0", "t:l", "r:2"}, "r:0"},    // the key exists
        {"map_add_list", {"r:0", "t:x", "r:9"}, "u", true},
        {"map_add_list", {"r:0", "t:x", "t:1"}, "u", true},
        {"map_add_list", {"r:0", "t:x", "l:1"}, "u", true},
        {"map_add_list", {"r:0", "t:x", "r:-1"}, "u", true},
        {"map_add_map", {"r:0", "t:m", "r:1"}, "r:1"},
        {"map_add_map", {"r:0", "t:x", "r:7"}, "u", true},
        {"map_replace_list", {"r:0", "t:l", "r:0"}, "r:1"},  // existed
        {"map_replace_list", {"r:0", "t:n", "r:1"}, "r:0"},  // added
        {"map_replace_map", {"r:0", "t:q", "r:5"}, "u", true},
        {"map_size", {"r:0"}, "r:3"},
        {"map_destroy", {"r:0"}, "u"},  // lists 0 and 1 and map 1 go with it
        {"exists", {"r:0", "r:2"}, "r:0"},
        {"exists", {"r:1", "r:2"}, "r:0"},
        {"exists", {"r:1", "r:1"}, "r:0"},
        {"exists", {"r:2", "r:2"}, "r:1"},
        {"exists", {"r:3", "r:2"}, "r:1"},  // replaced out of the map: no longer its child
        {"map_destroy", {"r:0"}, "u"},      // dead, inside the table: silent
        {"map_destroy", {"r:2"}, "u", true},
        {"map_size", {"r:0"}, "u", true},
        {"map_add", {"r:0", "t:a", "r:1"}, "u", true},
        {"map_find_first", {"r:0"}, "u", true},
        {"map_add_list", {"r:0", "t:a", "r:2"}, "u", true},
    });
}

TEST_F(DataStructureBuiltins, AValueCarryingAMarkIsNotAPlainListId) {
    call("map_create", {});
    call("map_create", {});
    call("list_create", {});
    EXPECT_EQ(call("map_add_list", {"r:0", "t:l", "r:0"}), "r:1");
    // The marked value as find_value hands it back is refused by another map.
    ArgumentRow row;
    // The arguments are built by hand here, because call() reduces a result to a token and the
    // mark would be lost on the way.
    addToken(row, "r:0");
    addToken(row, "t:l");
    Value marked = callByName("data_structure_map_find_value", row);
    EXPECT_EQ(marked.kind(), ValueKind::Real);
    // A plain Real has a kind word of 0. The marked one still reports Real through kind(), so a
    // check of kind() alone would let it in; the whole word has to be compared. Accepting it would
    // make the same list a child of two maps.
    EXPECT_NE(marked.kindWord, 0u);
    ArgumentRow add;
    addToken(add, "r:1");
    addToken(add, "t:l");
    add.add(marked);
    errorSeenFlag = 0;
    Value r = callByName("data_structure_map_add_list", add);
    EXPECT_TRUE(errorSeenFlag);
    EXPECT_NE(ErrorCapture::lastReport().find("not a list"), std::string::npos);
    // The refusal comes before anything is stored, so map 1 stays empty.
    EXPECT_EQ(getMap(1)->size(), 0);
    r.release();
}

TEST_F(DataStructureBuiltins, MapBucketCounts) {
    // The argument asks for a number of buckets. Zero and negative counts give the default, 3 is
    // rounded up to the next power of two, 4, and 64 is kept as it is. The largest int is held at
    // MaxInitialMapBuckets instead of being rounded up out of range.
    struct Case {
        const char* count;
        int32_t buckets;
    } cases[] = {{"r:0", 4096}, {"r:-5", 4096}, {"r:3", 4}, {"r:2147483647", MaxInitialMapBuckets}, {"r:64", 64}};
    int32_t id = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(call("map_create", {c.count}), "r:" + std::to_string(id)) << c.count;
        ASSERT_NE(getMap(id), nullptr);
        // The mask is one less than the bucket count, so 4 buckets have mask 3.
        EXPECT_EQ(getMap(id)->table.mask + 1, c.buckets) << c.count;
        ++id;
    }
    // Map 0 was made with a count of 0, which ties the 4096 in the table above to
    // DefaultMapBuckets.
    EXPECT_EQ(getMap(0)->table.mask + 1, DefaultMapBuckets);
}

TEST_F(DataStructureBuiltins, GridSizesThatCannotBeBuiltAreRefusedWithoutAGrid) {
    // A refused size returns -1 with an error and takes no id, as the next good grid still gets id
    // 0. 100000 by 100000 is 10^10 cells, more than a 32-bit count can hold, while a width of 0 is
    // allowed. Destroying a dead grid raises the error even for an id inside the table, where
    // lists and maps stay silent.
    run({
        {"grid_create", {"r:-1", "r:5"}, "r:-1", true},
        {"grid_create", {"r:5", "r:-1"}, "r:-1", true},
        {"grid_create", {"r:100000", "r:100000"}, "r:-1", true},
        {"exists", {"r:0", "r:5"}, "r:0"},
        {"grid_create", {"r:0", "r:5"}, "r:0"},
        {"grid_create", {"r:3", "r:2"}, "r:1"},
        {"grid_destroy", {"r:0"}, "u"},
        {"grid_destroy", {"r:0"}, "u", true},
        {"grid_destroy", {"r:7"}, "u", true},
        {"grid_get", {"r:1", "r:2", "r:1"}, "r:0"},
    });
    ASSERT_NE(getGrid(1), nullptr);
    EXPECT_EQ(getGrid(1)->width, 3);
    EXPECT_EQ(getGrid(1)->height, 2);
    // (2, 1) is the last cell of a 3 by 2 grid, so the Real 0 filling reaches the far corner.
    EXPECT_EQ(getGrid(1)->cellAt(2, 1)->real, 0.0);
    EXPECT_TRUE(getGrid(1)->cellAt(2, 1)->is(ValueKind::Real));
}

// A large grid's cells are zero without being touched: making one of 1 GiB
// raises the peak resident size by far less than its size.
TEST_F(DataStructureBuiltins, ALargeGridIsNotTouchedWhenMade) {
    // The second number in /proc/self/statm is the resident size in pages. A page of 4096 bytes
    // counts as 4 kB, and a failed read gives 0.
    auto residentKb = [] {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const long before = residentKb();
    EXPECT_EQ(call("grid_create", {"r:8192", "r:8192"}), "r:0");
    // Measured before cellAt below, since reading a cell may bring its page into memory.
    const long after = residentKb();
    ASSERT_NE(getGrid(0), nullptr);
    EXPECT_TRUE(getGrid(0)->cellAt(8191, 8191)->is(ValueKind::Real));
    // 8192 * 8192 is 67,108,864 cells, so 1 GiB means 16 bytes each, or 1,048,576 kB. The limit is
    // 307,200 kB, which leaves room for unrelated growth but not for a loop that fills every cell.
    EXPECT_LT(after - before, 300L * 1024) << "resident " << before << " kB before, " << after << " kB after";
    call("grid_destroy", {"r:0"});
}

TEST_F(DataStructureBuiltins, ListSetAtTheLastPositionIsAnErrorAndLeavesTheList) {
    call("list_create", {});
    call("list_add", {"r:0", "r:1"});
    ScriptErrorState.pending = 0;
    // Storing at position 2147483647 would need a size of 2^31, one more than an int32_t can hold.
    // The list must refuse before growing, so its single item is still there afterwards.
    call("list_set", {"r:0", "r:2147483647", "r:2"});
    EXPECT_TRUE(quiet.raised());
    EXPECT_EQ(getList(0)->size(), 1);
    EXPECT_EQ(getList(0)->items[0].real, 1.0);
}

// Calls the C++ functions directly instead of going through the registry, so ids are plain
// integers and errors are read from errorSeenFlag. The flag has to be cleared before each call
// whose error is tested, or an earlier one would satisfy the check.
TEST_F(DataStructureBuiltins, NativeListAndStackEntryPoints) {
    int32_t list = createList();
    int32_t map = createMap();
    ASSERT_GE(list, 0);
    listAddNestedMap(list, map);
    ContainerKind kind;
    int32_t child;
    // Adding the map stores a marked value in the list, and nestedChildOf takes the kind and id
    // out of it again. The ASSERT guards the two checks below, as kind and child start out unset.
    ASSERT_TRUE(nestedChildOf(getList(list)->items[0], kind, child));
    EXPECT_EQ(kind, ContainerKind::Map);
    EXPECT_EQ(child, map);
    errorSeenFlag = 0;
    // Only one list exists, so the next id up is dead.
    listAddNestedMap(list + 1, map);
    EXPECT_TRUE(errorSeenFlag);

    int32_t stack = createValueStack();
    Value values[2] = {Value::makeReal(1), Value::makeReal(2)};
    stackPushValues(stack, 2, values);
    EXPECT_EQ(getStack(stack)->size(), 2);
    errorSeenFlag = 0;
    // A count of 0 is an error, just as stack_push without a value is for scripts.
    stackPushValues(stack, 0, values);
    EXPECT_TRUE(errorSeenFlag);
    // The values were pushed in array order, so 2 is on top. The result is a pointer, not a value
    // handed over, so it is read before the stack is used again.
    Value* top = stackPopInPlace(stack);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->real, 2.0);
    stackPopInPlace(stack);
    EXPECT_EQ(stackPopInPlace(stack), nullptr);
    errorSeenFlag = 0;
    // An empty stack and a dead id both return null. Only the raised flag tells this case from the
    // one before it.
    EXPECT_EQ(stackPopInPlace(stack + 1), nullptr);
    EXPECT_TRUE(errorSeenFlag);
    EXPECT_EQ(ScriptErrorState.pending, 0);
}

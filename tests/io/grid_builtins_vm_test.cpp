// Grid and priority-queue members from bytecode: calls assembled into a game,
// built into a data file and run by playform-vm, where a result arrives as
// Real 0 and names resolve through the start-up list's registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "tests/support/run_process.h"

namespace {

const std::string ToolDirectory = std::string(PLAYFORM_BINARY_DIR) + "/tools/";

// One call: member (without the family prefix), arguments as r:<real> or
// t:<text>, and the text core_to_text makes of its result.
struct VmStep {
    const char* member;
    std::vector<std::string> arguments;
    const char* printed;
};

std::string pushCode(const std::string& token) {
    if (token[0] == 't') return "    push.s \"" + token.substr(2) + "\"\n    conv.s.v\n";
    return "    push.d " + token.substr(2) + "\n    conv.d.v\n";
}

// The game's main script returns one line per call.
std::string gameText(const std::vector<VmStep>& steps) {
    std::string code = "    push.s \"\"\n    conv.s.v\n";
    for (const VmStep& s : steps) {
        for (auto a = s.arguments.rbegin(); a != s.arguments.rend(); ++a) code += pushCode(*a);
        code += "    call.i data_structure_" + std::string(s.member) + "(" + std::to_string(s.arguments.size()) +
                ")\n    call.i core_to_text(1)\n    add.v.v\n    push.s \"\\n\"\n    conv.s.v\n    add.v.v\n";
    }
    return "general\n    version 15\n    name \"grids\"\nend\ncode main\n" + code + "    ret.v\nend\nscript main main\n";
}

// Builds and runs the game; its exit status, standard output and error stream.
int runGame(const std::string& text, std::string& out, std::string& err) {
    const std::string textPath = node_differential::temporaryPath(".game.txt");
    const std::string dataPath = node_differential::temporaryPath(".data");
    const std::string errPath = node_differential::temporaryPath(".err");
    EXPECT_TRUE(node_differential::writeFile(textPath, text));
    std::string built;
    EXPECT_EQ(runProcess(ToolDirectory + "playform-build " + textPath + " -o " + dataPath + " --no-debug 2>&1", built), 0)
        << built;
    const int status = runProcess(ToolDirectory + "playform-vm " + dataPath + " 2>" + errPath, out);
    err = readAll(errPath);
    std::remove(textPath.c_str());
    std::remove(dataPath.c_str());
    std::remove(errPath.c_str());
    return status;
}

}  // namespace

TEST(GridBuiltinsVm, EdgeCasesFromBytecode) {
    const std::vector<VmStep> steps = {
        {"grid_create", {"r:3", "r:3"}, "0"},
        {"grid_region_max", {"r:0", "r:5", "r:5", "r:7", "r:7"}, "0"},  // nothing covered: the preset Real 0
        {"grid_get", {"r:0", "r:3", "r:0"}, "undefined"},
        {"grid_set_region", {"r:0", "r:5", "r:5", "r:-3", "r:2", "r:1"}, "0"},
        {"grid_region_sum", {"r:0", "r:0", "r:0", "r:2", "r:2"}, "3"},
        {"grid_add", {"r:0", "r:0", "r:0", "t:ab"}, "0"},
        {"grid_add", {"r:0", "r:0", "r:0", "t:cd"}, "0"},
        {"grid_get", {"r:0", "r:0", "r:0"}, "abcd"},
        {"grid_region_mean", {"r:0", "r:0", "r:0", "r:2", "r:2"}, "0.375"},
        {"grid_disk_value_x", {"r:0", "r:1", "r:1", "r:3", "t:abcd"}, "0"},
        {"grid_disk_value_x", {"r:0", "r:1", "r:1", "r:3", "t:none"}, "-1"},
        {"priority_create", {}, "0"},
        {"priority_delete_min", {"r:0"}, "0"},
        {"priority_add", {"r:0", "t:a", "r:3"}, "0"},
        {"priority_add", {"r:0", "t:b", "r:1"}, "0"},
        {"priority_add", {"r:0", "t:c", "r:1"}, "0"},
        {"priority_find_min", {"r:0"}, "b"},
        {"priority_delete_max", {"r:0"}, "a"},
        {"priority_size", {"r:0"}, "2"},
    };
    std::string expected;
    for (const VmStep& s : steps) expected += std::string(s.printed) + "\n";
    std::string out, err;
    EXPECT_EQ(runGame(gameText(steps), out, err), 0) << err;
    EXPECT_EQ(out, expected + "\n") << err;
    // The one line of the checked get outside the grid.
    EXPECT_NE(err.find("data_structure_grid_get"), std::string::npos) << err;
}

TEST(GridBuiltinsVm, ResizeToNoCellsEndsTheGame) {
    const std::vector<VmStep> steps = {
        {"grid_create", {"r:3", "r:3"}, "0"},
        {"grid_resize", {"r:0", "r:0", "r:5"}, "0"},
    };
    std::string out, err;
    EXPECT_NE(runGame(gameText(steps), out, err), 0) << out;
    EXPECT_NE(err.find("data_structure_grid_resize"), std::string::npos) << err;
}

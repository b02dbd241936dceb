// A seeded random run of list and map members, assembled into a game, built
// into a data file and run by playform-vm, against the same run over Python's
// list and dict (tests/io/container_ops_reference.py); results line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "tests/support/run_process.h"

namespace {

const std::string ToolDirectory = std::string(PLAYFORM_BINARY_DIR) + "/tools/";

struct Operation {
    const char* name;
    int arguments;  // besides the container id: 1 value/key, 2 position or key and value
    bool positional;
};

const Operation Operations[] = {
    {"list_add", 1, false},        {"list_insert", 2, true},      {"list_delete", 1, true},
    {"list_find_index", 1, false}, {"list_find_value", 1, true},  {"list_set", 2, true},
    {"list_replace", 2, true},     {"list_exchange", 2, true},    {"list_size", 0, false},
    {"map_add", 2, false},         {"map_replace", 2, false},     {"map_delete", 1, false},
    {"map_key_exists", 1, false},  {"map_find_value", 1, false},  {"map_replace_existing", 2, false},
    {"map_exchange", 2, false},    {"map_size", 0, false},
};

// A key or value token: a small integer or one of a few short texts.
std::string randomToken(std::mt19937& rng) {
    if (rng() % 3 == 0) return "t:k" + std::to_string(rng() % 6);
    return "r:" + std::to_string(int(rng() % 16));
}

std::string pushCode(const std::string& token) {
    if (token[0] == 't') return "    push.s \"" + token.substr(2) + "\"\n    conv.s.v\n";
    return "    push.d " + token.substr(2) + "\n    conv.d.v\n";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

TEST(DataStructureRandomRun, ListAndMapMembersAgreeWithPythonListAndDict) {
    std::mt19937 rng(20261214);
    std::string ops;
    // Both containers get id 0; the script's text result gathers one line per call.
    std::string code =
        "    call.i data_structure_list_create(0)\n    popz.v\n    call.i data_structure_map_create(0)\n    popz.v\n"
        "    push.s \"\"\n    conv.s.v\n";
    int listSize = 0;  // a rough guide for positions: the reference keeps the truth
    for (int n = 0; n < 600; ++n) {
        const Operation& op = Operations[rng() % std::size(Operations)];
        std::vector<std::string> args;
        if (op.positional) args.push_back("r:" + std::to_string(int(rng() % (listSize + 4)) - 1));
        while (int(args.size()) < op.arguments) args.push_back(randomToken(rng));
        if (std::string(op.name) == "list_add" || std::string(op.name) == "list_insert") ++listSize;
        ops += op.name;
        for (const std::string& a : args) ops += " " + a;
        ops += "\n";
        // Argument 0 (the id) is pushed last, so it ends on top.
        for (auto a = args.rbegin(); a != args.rend(); ++a) code += pushCode(*a);
        code += "    push.d 0\n    conv.d.v\n    call.i data_structure_" + std::string(op.name) + "(" +
                std::to_string(args.size() + 1) + ")\n    call.i core_to_text(1)\n    add.v.v\n" +
                "    push.s \"\\n\"\n    conv.s.v\n    add.v.v\n";
    }
    std::string game = "general\n    version 15\n    name \"containers\"\nend\ncode main\n" + code +
                       "    ret.v\nend\nscript main main\n";

    std::string gamePath = node_differential::temporaryPath(".game.txt");
    std::string dataPath = node_differential::temporaryPath(".data");
    std::string opsPath = node_differential::temporaryPath(".ops");
    ASSERT_TRUE(node_differential::writeFile(gamePath, game));
    ASSERT_TRUE(node_differential::writeFile(opsPath, ops));
    std::string output;
    ASSERT_EQ(runProcess(ToolDirectory + "playform-build " + gamePath + " -o " + dataPath + " --no-debug 2>&1", output), 0)
        << output;
    std::string ours, theirs;
    EXPECT_EQ(runProcess(ToolDirectory + "playform-vm " + dataPath + " 2>&1", ours), 0) << ours;
    EXPECT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/io/container_ops_reference.py " + opsPath,
                         theirs),
              0)
        << theirs;
    std::vector<std::string> a = lines(ours), b = lines(theirs), opLines = lines(ops);
    ASSERT_EQ(b.size(), opLines.size());
    ASSERT_EQ(a.size(), b.size()) << ours;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "operation " << i << ": " << opLines[i];
    std::remove(gamePath.c_str());
    std::remove(dataPath.c_str());
    std::remove(opsPath.c_str());
}

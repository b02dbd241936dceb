#pragma once
// One script case written twice, as JS and as the assembler text of a game's
// code, rendered into a whole program for each side: a JS file that Node runs
// and a game text that the data-file builder turns into a data file for
// playform-vm. Both print the value main() returns, or the text of an
// exception that nothing caught, so tables of cases compare the two outcomes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

namespace script_vs_node {

struct ScriptCase {
    std::string name;
    // JS that defines function main() (and whatever it needs); sloppy mode.
    std::string js;
    // The body of the case's one code block: labels and instructions. Each
    // name in functions is a label that starts a function (a script of that
    // name, which compiler_helper_make_function reaches as 100000 + its place
    // in functions); main must be one of them. "name args N" gives the
    // function N declared arguments (its length).
    std::string game;
    std::vector<std::string> functions;
    std::string locals;    // the block's local names, slot order ("arguments" first gives the arguments object)
    std::string members;   // names read and written as members (scope -9)
    std::string globals;   // global variable names

    ScriptCase(std::string n, std::string j, std::string g, std::vector<std::string> f = {"main"},
               std::string l = "", std::string m = "", std::string gl = "")
        : name(std::move(n)), js(std::move(j)), game(std::move(g)), functions(std::move(f)), locals(std::move(l)),
          members(std::move(m)), globals(std::move(gl)) {}
};

// The outcome of one side: the returned value's text, or the text of the
// exception nothing caught.
struct Outcome {
    bool uncaught = false;
    std::string text;
    std::string log;  // what the run wrote to standard error (playform-vm)
    bool operator==(const Outcome& o) const { return uncaught == o.uncaught && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.uncaught ? "uncaught: " : "returned: ") << o.text;
}

inline std::string renderJs(const ScriptCase& c) {
    return c.js +
           "\ntry {\n  console.log('R:' + String(main()));\n} catch (e) {\n"
           "  console.log('U:' + String(e));\n}\n";
}

// The game text: the object model's flag, two numbered slots that the object
// model reserves ahead of the member names, one code block whose offset 0 is
// the script-file code run once at load (nothing here), and a script per function.
inline std::string renderGameText(const ScriptCase& c) {
    std::string text =
        "general\n    version 15\n    name \"script_case\"\n    flags 32768\nend\n"
        "instance slot0 slot1 " + c.members + "\nbuiltin argument0 argument1 argument2\n";
    if (!c.globals.empty()) text += "globals " + c.globals + "\n";
    std::istringstream names(c.locals);
    size_t localCount = 0;
    for (std::string name; names >> name;) ++localCount;
    text += "code case locals " + std::to_string(localCount) + "\n";
    if (localCount) text += "    .locals " + c.locals + "\n";
    text += "    exit.i\n" + c.game + "\n";
    // A function is written "name" or "name args N" (its length).
    for (const std::string& f : c.functions) {
        const std::string name = f.substr(0, f.find(' '));
        text += "    .entry " + name + "_entry " + f + "\n";
    }
    text += "end\n";
    for (const std::string& f : c.functions) {
        const std::string name = f.substr(0, f.find(' '));
        text += "script " + name + " " + name + "_entry\n";
    }
    return text;
}

inline std::string scratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playform-case-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern + "/";
}

inline Outcome runNode(const ScriptCase& c) {
    Outcome o;
    const std::string dir = scratchDirectory();
    if (dir.empty()) {
        ADD_FAILURE() << "cannot make a scratch directory";
        return o;
    }
    std::ofstream(dir + "case.js", std::ios::binary) << renderJs(c);
    std::string output;
    // The path comes from mkdtemp, so the command holds no outside text.
    const int status = runProcess("node " + dir + "case.js", output);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_EQ(status, 0) << c.name << ": node failed; is it installed (scripts/setup)?";
    while (!output.empty() && output.back() == '\n') output.pop_back();
    o.uncaught = output.rfind("U:", 0) == 0;
    o.text = output.size() >= 2 ? output.substr(2) : output;
    return o;
}

// Builds the game text with the data-file builder and runs main under
// playform-vm as a child process (leak detection on).
inline Outcome runPlayform(const ScriptCase& c) {
    Outcome o;
    GameDescription game;
    std::string error;
    if (!parseGameText(renderGameText(c), game, error)) {
        ADD_FAILURE() << c.name << ": " << error;
        return o;
    }
    GameFiles files = buildGameFiles(game);
    if (!files.error.empty()) {
        ADD_FAILURE() << c.name << ": " << files.error;
        return o;
    }
    const std::string dir = scratchDirectory();
    if (dir.empty()) {
        ADD_FAILURE() << "cannot make a scratch directory";
        return o;
    }
    {
        std::ofstream data(dir + "case.data", std::ios::binary);
        data.write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    }
    std::string output;
    const int status = runProcess("ASAN_OPTIONS=detect_leaks=1 " HANG_GUARD + std::string(PLAYFORM_BINARY_DIR) +
                                      "/tools/playform-vm " + dir + "case.data 2>" + dir + "stderr.txt",
                                  output);
    o.log = readAll(dir + "stderr.txt");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::string marker = "unhandled exception: ";
    const size_t at = o.log.find(marker);
    if (status == 0) {
        o.text = output;
    } else if (at != std::string::npos) {
        o.uncaught = true;
        o.text = o.log.substr(at + marker.size(), o.log.find('\n', at) - at - marker.size());
    } else {
        ADD_FAILURE() << c.name << ": playform-vm ended with status " << status << "\n" << o.log;
    }
    EXPECT_EQ(o.log.find("Sanitizer"), std::string::npos) << c.name << "\n" << o.log;
    return o;
}

}  // namespace script_vs_node

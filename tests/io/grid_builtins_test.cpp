// The grid and priority-queue members of the data_structure family, called
// through the registry: rectangles and disks against a numpy model, copies of
// a grid into itself, the shuffle against a Python replay of the generator's
// draws, priority queues against a Python list, the edge cases as one table,
// the checking switch and the row sort's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "io/grid_builtins.h"
#include "io/grid_regions.h"
#include "io/value_containers.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "vm/builtins/well_random.h"

namespace {

// The trailing blank lets a script path be appended directly. Each use asserts exit status 0, so a
// machine without this interpreter at this path fails those tests instead of skipping them.
const std::string Python = "/usr/bin/python3 ";

// Tokens: r:<real> t:<text> u (undefined).
std::string tokenText(const Value& v) {
    // The longest %.17g output is about 24 characters, so 64 bytes hold the prefix and the number
    // with room to spare.
    char text[64];
    switch (v.kind()) {
        // Seventeen significant digits identify a double exactly, so equal tokens mean equal
        // values. The price is that 3.001 prints as r:3.0009999999999999, which is how the
        // expected tokens have to spell it.
        case ValueKind::Real: std::snprintf(text, sizeof text, "r:%.17g", v.real); return text;
        // A null text pointer and an empty string both come out as a bare t:, so a test cannot
        // tell them apart through this token.
        case ValueKind::String: return std::string("t:") + (v.stringText() ? v.stringText() : "");
        case ValueKind::Undefined: return "u";
        // Other kinds get a token that matches no expected r:, t: or u, so an unexpected kind
        // fails the comparison and shows its number.
        default: return "kind " + std::to_string(unsigned(v.kind()));
    }
}

// Blank lines at the end are dropped so that the line count can be compared with the number of
// operations. Blank lines in the middle stay, because the callers pair lines with operations by
// index.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Two lines of numbers (or "none") that must hold the same doubles.
bool sameNumbers(const std::string& a, const std::string& b) {
    // The comparison is by value, so a model that prints 2.0 agrees with 2 here.
    const std::vector<std::string> x = words(a), y = words(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        // strtod turns a word it cannot read into 0, so without this branch "none" would match a
        // cell or result of 0.
        if (x[i] == "none" || y[i] == "none") {
            if (x[i] != y[i]) return false;
        } else if (std::strtod(x[i].c_str(), nullptr) != std::strtod(y[i].c_str(), nullptr)) {
            return false;
        }
    }
    return true;
}

// Gives the same 17-digit form as tokenText but without the prefix, so a cell read directly and
// one returned by a call have the same spelling.
std::string number(double d) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
}

// Lines written to the error stream while a test runs.
std::string& errorLines() {
    // The capture hook is a plain function pointer, and a lambda converts to one only if it
    // captures nothing. The text therefore lives in a function-level static rather than in the
    // fixture, and it outlasts a test, so SetUp has to clear it.
    static std::string lines;
    return lines;
}

// Each test starts from a freshly filled registry, no live containers and the default precision of
// 1e-7. Tests write ids such as r:0 literally, which works because numbering starts again at 0
// once the containers are gone.
class GridBuiltins : public testing::Test {
protected:
    void SetUp() override {
        freeBuiltinRegistry();
        registerCoreBuiltins();
        registerDataStructureBuiltins();
        destroyAllContainers();
        setContainerPrecision(1e-7);
        errorLines().clear();
        // The debugger hooks are process-wide, so the previous values are kept here before they
        // are replaced and TearDown puts them back.
        savedCaptureOn = debuggerCaptureOn;
        savedCapture = appendDebuggerCapture;
        debuggerCaptureOn = true;
        // The text is appended as it arrives, and lines are later counted by their newline
        // characters, so a message delivered in several pieces still counts once.
        appendDebuggerCapture = [](const char* text) { errorLines() += text; };
    }
    void TearDown() override {
        debuggerCaptureOn = savedCaptureOn;
        appendDebuggerCapture = savedCapture;
        // Some tests leave checking off. Switching it rebinds registry entries, so it is turned
        // back on while the registry still exists, before freeBuiltinRegistry below.
        selectGridAccessChecking(true);
        destroyAllContainers();
        setContainerPrecision(1e-7);
        freeBuiltinRegistry();
    }

    // Calls a member by name with typed tokens; the result's token.
    std::string call(const std::string& member, const std::vector<std::string>& tokens) {
        ArgumentRow row;
        // A token that does not parse is reported, but the call still goes ahead with the
        // arguments that were accepted, so a failure here usually explains the odd result after
        // it.
        for (const std::string& t : tokens) EXPECT_TRUE(addToken(row, t)) << t;
        Value r = callByName("data_structure_" + member, row);
        // The token text is built before release, because for a string result it is read from the
        // value's own storage.
        std::string text = tokenText(r);
        r.release();
        return text;
    }

    std::string gridLine(int32_t id) {
        // Reads the real field of each cell whatever its kind, so the line means something only
        // for a grid of numbers. Cells come out row by row, x + y * width, and a dead id gives an
        // empty line.
        const ValueGrid* g = getGrid(id);
        std::string line;
        for (int64_t i = 0; g && i < g->cellCount(); ++i) line += (i ? " " : "") + number(g->cells[i].real);
        return line;
    }

    ErrorCapture capture{true};
    QuietErrors quiet;
    bool savedCaptureOn = false;
    // Holds the hook that was installed before the test; a null pointer is restored just like a
    // real one.
    void (*savedCapture)(const char*) = nullptr;
};

// One call of the edge-case table: member, argument tokens, expected result
// token, whether the data-structure error is raised and how many lines the
// error stream gets.
struct Step {
    const char* member;
    std::vector<std::string> arguments;
    const char* expected;
    // Compared with errorSeenFlag after the row's call. Both this and the line count default to
    // nothing raised, so most rows leave them out.
    bool error = false;
    int lines = 0;
};

size_t lineCount(const std::string& text) {
    // Counts newline characters, so a last line without its newline is not counted and an empty
    // stream gives 0.
    size_t n = 0;
    for (char ch : text) n += ch == '\n';
    return n;
}

}  // namespace

// ---------------------------------------------------------------- against the numpy model

TEST_F(GridBuiltins, RectanglesAndDisksAgreeWithANumpyModel) {
    struct Size {
        // The sizes cover a wide grid, a single column where x and y must not be swapped, and a
        // square where such a swap would stay in range.
        int w, h;
    } sizes[] = {{7, 5}, {1, 6}, {9, 9}};
    // The seed is fixed and the standard defines this generator's output, so the same operations
    // come up on each run and a reported operation number can be found again.
    std::mt19937 rng(20261216);
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        destroyAllContainers();
        ASSERT_EQ(call("grid_create", {"r:" + std::to_string(size.w), "r:" + std::to_string(size.h)}), "r:0");
        // Quarters: sums, means and products stay exact, and equal cells are common.
        auto quarter = [&] { return number(double(int(rng() % 49) - 8) / 4); };
        std::string input = "grid " + std::to_string(size.w) + " " + std::to_string(size.h) + "\n";
        for (int y = 0; y < size.h; ++y) {
            for (int x = 0; x < size.w; ++x) {
                // A draw of 0 to 48, minus 8 and divided by 4, gives -2 to 10 in steps of 0.25.
                // The cast to int comes before the subtraction, since the generator's unsigned
                // type would wrap below zero.
                const std::string v = quarter();
                call("grid_set", {"r:0", "r:" + std::to_string(x), "r:" + std::to_string(y), "r:" + v});
            }
        }
        // The starting cells are read back from the grid rather than from the drawn values, so the
        // model begins with exactly what the grid holds.
        input += gridLine(0) + "\n";
        // Corners run from -3 to n + 2, three cells past either edge. For a width of 7 that is -3
        // to 9. The two corners are drawn independently, so reversed rectangles and rectangles
        // wholly outside occur as well.
        auto corner = [&](int n) { return std::to_string(int(rng() % (n + 6)) - 3); };
        // Centres run from -2 to n - 0.25 in quarter steps, so a disk can lie between cells or
        // start outside the left and top edges.
        auto centre = [&](int n) { return number(double(int(rng() % (4 * n + 8)) - 8) / 4); };
        // Radii run from 0 to 3 in quarter steps, and 0 is included because such a disk covers at
        // most one cell.
        auto radius = [&] { return number(double(rng() % 13) / 4); };
        // A value to look for: usually a cell of the grid, sometimes any quarter.
        auto sought = [&] {
            // Two draws in three pick an existing cell, so searches often succeed. The grid is
            // looked up at the time of the draw, so the cell reflects the changes made so far.
            const ValueGrid* g = getGrid(0);
            return rng() % 3 ? number(g->cells[rng() % g->cellCount()].real) : quarter();
        };
        // This list and the two member lists below are parallel and must keep one order. Index 0
        // to 3 takes no value, 4 to 6 takes a value to look for, and 7 to 9 takes a value and
        // changes the grid. The tests on k below depend on those limits.
        const char* regionOps[] = {"sum", "mean", "max", "min", "findx", "findy", "contains", "set", "add", "mul"};
        const char* regionMembers[] = {"grid_region_sum",       "grid_region_mean",    "grid_region_max",
                                       "grid_region_min",       "grid_region_value_x", "grid_region_value_y",
                                       "grid_region_value_exists", "grid_set_region", "grid_add_region",
                                       "grid_multiply_region"};
        const char* diskMembers[] = {"grid_disk_sum",       "grid_disk_mean",    "grid_disk_max",
                                     "grid_disk_min",       "grid_disk_value_x", "grid_disk_value_y",
                                     "grid_disk_value_exists", "grid_set_disk", "grid_add_disk",
                                     "grid_multiply_disk"};
        const char* copyModes[] = {"set", "add", "mul"};
        const char* copyMembers[] = {"grid_set_grid_region", "grid_add_grid_region", "grid_multiply_grid_region"};
        std::vector<std::string> ours, opLines;
        for (int n = 0; n < 400; ++n) {
            // Values 0 to 9 choose a rectangle operation, 10 to 19 a disk operation and 20 a copy,
            // so about 19 of the 400 operations are copies.
            const int kind = int(rng() % 21);
            std::string line;
            std::vector<std::string> args = {"r:0"};
            std::string member;
            bool changes = false;
            if (kind < 10) {
                const int k = kind;
                line = regionOps[k];
                member = regionMembers[k];
                for (int i = 0; i < 4; ++i) {
                    // Even positions are x and use the width, odd ones are y and use the height,
                    // which gives the order x1, y1, x2, y2.
                    const std::string c = corner(i % 2 ? size.h : size.w);
                    line += " " + c;
                    args.push_back("r:" + c);
                }
                if (k >= 4) {
                    // Multipliers are 0.5 or -2 because scaling by a power of two is exact in
                    // binary, so repeated multiplication adds no rounding that the model could do
                    // differently.
                    std::string v = k >= 7 ? (k == 9 ? (rng() % 2 ? "0.5" : "-2") : quarter()) : sought();
                    line += " " + v;
                    args.push_back("r:" + v);
                }
                changes = k >= 7;
            } else if (kind < 20) {
                const int k = kind - 10;
                // The model's script knows the disk operations by the rectangle names with a d in
                // front, so dsum stands for the disk sum.
                line = std::string("d") + regionOps[k];
                member = diskMembers[k];
                // Each initialiser is finished before the next begins, so the draw order is fixed.
                // Passing the three draws as arguments of one call would leave the order to the
                // compiler.
                const std::string cx = centre(size.w), cy = centre(size.h), r = radius();
                line += " " + cx + " " + cy + " " + r;
                args.insert(args.end(), {"r:" + cx, "r:" + cy, "r:" + r});
                if (k >= 4) {
                    std::string v = k >= 7 ? (k == 9 ? (rng() % 2 ? "0.5" : "-2") : quarter()) : sought();
                    line += " " + v;
                    args.push_back("r:" + v);
                }
                changes = k >= 7;
            } else {
                const int m = int(rng() % 3);
                line = std::string("copy ") + copyModes[m];
                member = copyMembers[m];
                // Grid 0 is named a second time as the source, so these copies overlap themselves
                // whenever the two areas meet.
                args.push_back("r:0");
                // Four numbers give the source rectangle and the last two give the target
                // position, still alternating between x and y.
                for (int i = 0; i < 6; ++i) {
                    const std::string c = corner(i % 2 ? size.h : size.w);
                    line += " " + c;
                    args.push_back("r:" + c);
                }
                changes = true;
            }
            opLines.push_back(line);
            input += line + "\n";
            const std::string result = call(member, args);
            if (changes) {
                // After a change the whole grid is recorded, not just the area touched, so a write
                // outside the rectangle or disk shows up at the operation that made it.
                ours.push_back(gridLine(0));
            } else {
                // Undefined, the answer when nothing is covered, becomes the word the model
                // prints. Otherwise the two-character r: prefix is cut off to leave a bare number.
                ours.push_back(result == "u" ? "none" : result.substr(2));
            }
        }
        const std::string inputPath = node_differential::temporaryPath(".grid.txt");
        ASSERT_TRUE(node_differential::writeFile(inputPath, input));
        std::string theirs;
        // The source directory macro is a string literal and joins the literal after it at compile
        // time. The script's output has to hold one line for each operation, in order, which the
        // size check below relies on.
        ASSERT_EQ(runProcess(Python + PLAYFORM_SOURCE_DIR "/tests/io/grid_reference.py " + inputPath, theirs), 0)
            << theirs;
        std::remove(inputPath.c_str());
        const std::vector<std::string> expected = splitLines(theirs);
        ASSERT_EQ(expected.size(), ours.size());
        // Reporting stops after five mismatches, because one wrong change carries into the grid
        // lines that follow it and would flood the log.
        int mismatches = 0;
        for (size_t i = 0; i < ours.size() && mismatches < 5; ++i) {
            if (!sameNumbers(ours[i], expected[i])) {
                ++mismatches;
                ADD_FAILURE() << "operation " << i << ": " << opLines[i] << "\n ours:   " << ours[i]
                              << "\n numpy:  " << expected[i];
            }
        }
    }
    EXPECT_FALSE(quiet.raised());
}

// ---------------------------------------------------------------- copies within one grid

TEST_F(GridBuiltins, CopiesWithinOneGridEqualCopiesFromAnUnchangedSnapshot) {
    std::mt19937 rng(77);
    for (int n = 0; n < 300; ++n) {
        destroyAllContainers();
        const int w = 1 + int(rng() % 9), h = 1 + int(rng() % 9);
        const int32_t self = createValueGrid(w, h), snapshot = createValueGrid(0, 0), other = createValueGrid(0, 0);
        // Cells are numbered by their position, so a value in the result tells which source cell
        // it came from.
        for (int64_t i = 0; i < getGrid(self)->cellCount(); ++i) getGrid(self)->cells[i] = Value::makeReal(double(i));
        // The snapshot must be taken before the first combine. It is then only read, which makes
        // it the reference for what the source held at the start.
        getGrid(snapshot)->copyFrom(getGrid(self));
        getGrid(other)->copyFrom(getGrid(self));
        // Positions run from -4 to size + 3, so both the source rectangle and the target can hang
        // over an edge or miss the grid.
        auto c = [&](int size) { return int32_t(int(rng() % (size + 8)) - 4); };
        const int32_t x1 = c(w), y1 = c(h), x2 = c(w), y2 = c(h), dx = c(w), dy = c(h);
        const GridCombineMode mode = rng() % 2 ? GridCombineMode::Set : GridCombineMode::Add;
        // Source and target are the same object, so a cell could be overwritten before it is read.
        // Copying x 0 to 1 of the row 0 1 2 to x = 1 must give 0 0 1; a plain left-to-right copy
        // would read the new cell 1 and give 0 0 0.
        getGrid(self)->combineRegionFromGrid(mode, *getGrid(self), x1, y1, x2, y2, dx, dy);
        getGrid(other)->combineRegionFromGrid(mode, *getGrid(snapshot), x1, y1, x2, y2, dx, dy);
        // The assertion stops at the first difference, and its message holds everything needed to
        // repeat that one copy by hand.
        ASSERT_EQ(gridLine(self), gridLine(other)) << w << " x " << h << ": (" << x1 << ", " << y1 << ")-(" << x2
                                                   << ", " << y2 << ") to (" << dx << ", " << dy << ")";
    }
}

TEST_F(GridBuiltins, ARectangleCopiedFarRightKeepsItsRows) {
    // Rows 0-2 of a 10 x 10 grid copied to x = 8: two columns fit, all three rows land.
    call("grid_create", {"r:10", "r:10"});
    // Grid 0 is the target and stays at zero, while grid 1 is the source and is filled with ones
    // below. A sum over the target therefore counts the copied cells.
    call("grid_create", {"r:10", "r:10"});
    call("grid_set_region", {"r:1", "r:0", "r:0", "r:9", "r:9", "r:1"});
    call("grid_set_grid_region", {"r:0", "r:1", "r:0", "r:0", "r:5", "r:2", "r:8", "r:4"});
    EXPECT_EQ(call("grid_region_sum", {"r:0", "r:0", "r:0", "r:9", "r:9"}), "r:6");
    // This rectangle has exactly 2 x 3 = 6 cells. With cells of 0 or 1, a sum of 6 here and 6 over
    // the whole grid shows that the copy landed here and nowhere else.
    EXPECT_EQ(call("grid_region_sum", {"r:0", "r:8", "r:4", "r:9", "r:6"}), "r:6");
}

// ---------------------------------------------------------------- shuffle

TEST_F(GridBuiltins, ShuffleReplaysTheGeneratorsDrawsInOrder) {
    const int w = 5, h = 3;
    // The draws the shuffle will make from this seed, taken from the generator itself.
    wellSeed(4242);
    std::string draws;
    // The replay expects eight swaps per cell, so 15 cells give 120 swaps and 480 draws. A shuffle
    // that used another number of swaps would end in a different order.
    for (int s = 0; s < w * h * 8; ++s) {
        // Both columns are drawn before both rows. The order matters, since the draws come from
        // one stream, and separate initialisers keep it fixed from left to right.
        const int x1 = randomInt(w), x2 = randomInt(w), y1 = randomInt(h), y2 = randomInt(h);
        draws += std::to_string(x1) + " " + std::to_string(x2) + " " + std::to_string(y1) + " " + std::to_string(y2) + "\n";
    }
    call("grid_create", {"r:5", "r:3"});
    for (int i = 0; i < w * h; ++i) getGrid(0)->cells[i] = Value::makeReal(i);
    // Seeding again rewinds the generator to the first recorded draw. Nothing that draws may come
    // between this line and the shuffle, or the replay would be out of step.
    wellSeed(4242);
    call("grid_shuffle", {"r:0"});
    // The script treats cells as one flat list and swaps x1 + y1 * 5 with x2 + y2 * 5. The points
    // (1, 2) and (4, 0), for example, swap entries 11 and 4.
    const std::string script =
        "import sys\n"
        "w, h = 5, 3\n"
        "cells = list(range(w * h))\n"
        "for line in sys.stdin:\n"
        "    x1, x2, y1, y2 = map(int, line.split())\n"
        "    if (x1, y1) != (x2, y2):\n"
        "        a, b = x1 + y1 * w, x2 + y2 * w\n"
        "        cells[a], cells[b] = cells[b], cells[a]\n"
        "print(' '.join(str(c) for c in cells))\n";
    const std::string scriptPath = node_differential::temporaryPath(".py");
    ASSERT_TRUE(node_differential::writeFile(scriptPath, script));
    std::string theirs;
    ASSERT_EQ(runProcessWithInput(Python + scriptPath, draws, testing::TempDir() + "grid_shuffle_draws", theirs), 0);
    std::remove(scriptPath.c_str());
    EXPECT_TRUE(sameNumbers(gridLine(0), theirs)) << gridLine(0) << "\n" << theirs;
    // Shows that this seed really moves cells, so the agreement above is not between two lists
    // that ended where they began.
    EXPECT_NE(gridLine(0), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14");
}

// ---------------------------------------------------------------- priority queues

TEST_F(GridBuiltins, PriorityQueueMembersAgreeWithAPythonListModel) {
    // The model keeps two parallel lists; removal moves the last entry into the
    // hole, and the first of equal priorities or values wins.
    const std::string model =
        "import sys\n"
        "vals, pris = [], []\n"
        "def key(t):\n"
        "    return ('t', t[2:]) if t[0] == 't' else ('r', float(t[2:]))\n"
        "def tok(k):\n"
        "    return 't:' + k[1] if k[0] == 't' else 'r:%.17g' % k[1]\n"
        "def first(v):\n"
        "    return next((i for i, x in enumerate(vals) if x == v), -1)\n"
        "def extreme(sign):\n"
        "    best = 0\n"
        "    for i in range(1, len(pris)):\n"
        "        if (pris[i] < pris[best]) if sign < 0 else (pris[i] > pris[best]):\n"
        "            best = i\n"
        "    return best\n"
        "def remove(i):\n"
        "    v = vals[i]\n"
        "    vals[i], pris[i] = vals[-1], pris[-1]\n"
        "    vals.pop(); pris.pop()\n"
        "    return v\n"
        "for line in sys.stdin:\n"
        "    t = line.split()\n"
        "    op = t[0]\n"
        "    out = 'u'\n"
        "    if op == 'add':\n"
        "        vals.append(key(t[1])); pris.append(float(t[2][2:]))\n"
        "    elif op == 'change':\n"
        "        i = first(key(t[1]))\n"
        "        if i >= 0: pris[i] = float(t[2][2:])\n"
        "    elif op == 'findp':\n"
        "        i = first(key(t[1]))\n"
        "        if i >= 0: out = 'r:%.17g' % pris[i]\n"
        "    elif op == 'delv':\n"
        "        i = first(key(t[1]))\n"
        "        if i >= 0: remove(i)\n"
        "    elif op in ('delmin', 'delmax'):\n"
        "        out = tok(remove(extreme(-1 if op == 'delmin' else 1))) if vals else 'r:0'\n"
        "    elif op in ('findmin', 'findmax'):\n"
        "        if vals: out = tok(vals[extreme(-1 if op == 'findmin' else 1)])\n"
        "    elif op == 'size':\n"
        "        out = 'r:%d' % len(vals)\n"
        "    print(out)\n";
    // The add row is there twice so that additions make up two draws in ten. Three in ten remove
    // something if they can, so the queue stays short and the empty cases come up often.
    struct Op {
        const char* line;
        const char* member;
        int arguments;
    } ops[] = {{"add", "priority_add", 2},       {"add", "priority_add", 2},
               {"change", "priority_change_priority", 2},
               {"findp", "priority_find_priority", 1}, {"delv", "priority_delete_value", 1},
               {"delmin", "priority_delete_min", 0},   {"delmax", "priority_delete_max", 0},
               {"findmin", "priority_find_min", 0},    {"findmax", "priority_find_max", 0},
               {"size", "priority_size", 0}};
    // Moving the last entry into the hole affects later ties. With priorities a 0, b 1, c 1,
    // deleting the minimum removes a and puts c first, so the next minimum is c, where shifting
    // the entries down would give b.
    ASSERT_EQ(call("priority_create", {}), "r:0");
    std::mt19937 rng(515);
    std::string input;
    std::vector<std::string> ours;
    for (int n = 0; n < 800; ++n) {
        const Op& op = ops[rng() % std::size(ops)];
        std::vector<std::string> args = {"r:0"};
        std::string line = op.line;
        if (op.arguments >= 1) {
            // Three values in four are numbers from 0 to 5 and the rest are the texts a to c. So
            // few choices make duplicates common, which exercises the search for the first match.
            const std::string v = rng() % 4 ? "r:" + std::to_string(rng() % 6) : std::string("t:") + char('a' + rng() % 3);
            args.push_back(v);
            line += " " + v;
        }
        if (op.arguments == 2) {
            // Only five priorities, 0 to 4, are used, so ties between entries are frequent.
            const std::string p = "r:" + std::to_string(rng() % 5);
            args.push_back(p);
            line += " " + p;
        }
        input += line + "\n";
        // Members without a result answer u and the model prints u for them too, so each operation
        // takes exactly one line on both sides.
        ours.push_back(call(op.member, args));
    }
    const std::string scriptPath = node_differential::temporaryPath(".py");
    ASSERT_TRUE(node_differential::writeFile(scriptPath, model));
    std::string theirs;
    ASSERT_EQ(runProcessWithInput(Python + scriptPath, input, testing::TempDir() + "priority_ops", theirs), 0) << theirs;
    std::remove(scriptPath.c_str());
    const std::vector<std::string> expected = splitLines(theirs), lines = splitLines(input);
    ASSERT_EQ(expected.size(), ours.size());
    // Tokens are compared as text, which works because both sides print numbers with 17 digits.
    // The first mismatch ends the test, since the two queues would differ from there on.
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], expected[i]) << "operation " << i << ": " << lines[i];
    EXPECT_FALSE(quiet.raised());
}

// ---------------------------------------------------------------- the edge cases

TEST_F(GridBuiltins, EdgeCasesAsOneTable) {
    // Rows share their grids and queues and run from top to bottom, so a row's expected value
    // depends on those before it, and ids follow the order of the create rows. A new create row
    // would shift later ids. For example, cell (1, 0) is set to 4, gains 0.5 and is doubled, which
    // gives the r:9 expected further on. The disk sum at (1, 2) with radius 1 meets 1, 2 and the
    // text 2.5, and answers 3.
    const std::vector<Step> steps = {
        // Grid 0: 3 x 3. Strings under Add and Multiply.
        {"grid_create", {"r:3", "r:3"}, "r:0"},
        {"grid_set", {"r:0", "r:0", "r:0", "t:cd"}, "u"},
        {"grid_add", {"r:0", "r:0", "r:0", "t:ab"}, "u"},
        {"grid_get", {"r:0", "r:0", "r:0"}, "t:cdab"},
        {"grid_add", {"r:0", "r:0", "r:0", "r:5"}, "u"},  // one string: the value is set
        {"grid_get", {"r:0", "r:0", "r:0"}, "r:5"},
        {"grid_add", {"r:0", "r:0", "r:0", "t:x"}, "u"},
        {"grid_get", {"r:0", "r:0", "r:0"}, "t:x"},
        {"grid_multiply", {"r:0", "r:0", "r:0", "r:3"}, "u"},
        {"grid_get", {"r:0", "r:0", "r:0"}, "t:x"},
        {"grid_set", {"r:0", "r:1", "r:0", "r:4"}, "u"},
        {"grid_multiply", {"r:0", "r:1", "r:0", "t:2"}, "u"},
        {"grid_get", {"r:0", "r:1", "r:0"}, "r:4"},
        {"grid_add", {"r:0", "r:1", "r:0", "r:0.5"}, "u"},
        {"grid_multiply", {"r:0", "r:1", "r:0", "r:2"}, "u"},
        {"grid_get", {"r:0", "r:1", "r:0"}, "r:9"},
        {"grid_add", {"r:0", "r:3", "r:0", "r:1"}, "u", false, 1},  // outside: one line
        // Region sum converts "2.5"; disk sum skips it; mean counts only reals.
        {"grid_clear", {"r:0", "r:0"}, "u"},
        {"grid_set", {"r:0", "r:2", "r:2", "t:2.5"}, "u"},
        {"grid_set", {"r:0", "r:0", "r:2", "r:1"}, "u"},
        {"grid_set", {"r:0", "r:1", "r:2", "r:2"}, "u"},
        {"grid_region_sum", {"r:0", "r:0", "r:2", "r:2", "r:2"}, "r:5.5"},
        {"grid_disk_sum", {"r:0", "r:1", "r:2", "r:1"}, "r:3"},
        {"grid_region_mean", {"r:0", "r:0", "r:2", "r:2", "r:2"}, "r:1.5"},
        {"grid_disk_mean", {"r:0", "r:2", "r:2", "r:0"}, "r:0"},  // only the string: none qualifies
        // Radius-0 disks: (2, 1) covers exactly that cell, (1.5, 1) none.
        {"grid_clear", {"r:0", "r:0"}, "u"},
        {"grid_set_disk", {"r:0", "r:2", "r:1", "r:0", "r:9"}, "u"},
        {"grid_get", {"r:0", "r:2", "r:1"}, "r:9"},
        {"grid_region_sum", {"r:0", "r:0", "r:0", "r:2", "r:2"}, "r:9"},
        {"grid_set_disk", {"r:0", "r:1.5", "r:1", "r:0", "r:9"}, "u"},
        {"grid_region_sum", {"r:0", "r:0", "r:0", "r:2", "r:2"}, "r:9"},
        {"grid_disk_value_x", {"r:0", "r:1", "r:1", "r:5", "r:9"}, "r:2"},
        {"grid_disk_value_y", {"r:0", "r:1", "r:1", "r:5", "r:9"}, "r:1"},
        {"grid_disk_value_exists", {"r:0", "r:1", "r:1", "r:0.5", "r:9"}, "r:0"},
        {"grid_region_value_x", {"r:0", "r:0", "r:0", "r:1", "r:2", "r:9"}, "r:-1"},
        {"grid_region_value_y", {"r:0", "r:0", "r:0", "r:1", "r:2", "r:9"}, "r:-1"},
        // Max over 1, 3, 3 (equal within the precision) gives the first 3.
        {"set_precision", {"r:0.01"}, "u"},
        {"grid_set", {"r:0", "r:0", "r:0", "r:1"}, "u"},
        {"grid_set", {"r:0", "r:0", "r:1", "r:3.001"}, "u"},
        {"grid_set", {"r:0", "r:0", "r:2", "r:3.002"}, "u"},
        {"grid_region_max", {"r:0", "r:0", "r:0", "r:0", "r:2"}, "r:3.0009999999999999"},
        {"grid_region_min", {"r:0", "r:0", "r:2", "r:0", "r:0"}, "r:1"},
        {"grid_region_max", {"r:0", "r:5", "r:5", "r:7", "r:7"}, "u"},  // nothing covered: left as it came
        {"grid_disk_max", {"r:0", "r:-9", "r:-9", "r:1"}, "u"},
        {"set_precision", {"r:1e-7"}, "u"},
        // A string among numbers: one warning line per scan, a cell still comes back.
        {"grid_set", {"r:0", "r:0", "r:1", "t:s"}, "u"},
        {"grid_region_max", {"r:0", "r:0", "r:0", "r:0", "r:2"}, "t:s", false, 1},
        {"grid_disk_min", {"r:0", "r:0", "r:1", "r:1"}, "r:0", false, 1},
        // Set region (5, 5, -3, 2) on a 4 x 6 grid: x 0..3, y 2..5.
        {"grid_create", {"r:4", "r:6"}, "r:1"},
        {"grid_set_region", {"r:1", "r:5", "r:5", "r:-3", "r:2", "r:1"}, "u"},
        {"grid_region_sum", {"r:1", "r:0", "r:0", "r:3", "r:5"}, "r:16"},
        {"grid_region_sum", {"r:1", "r:0", "r:2", "r:3", "r:5"}, "r:16"},
        {"grid_region_value_y", {"r:1", "r:0", "r:0", "r:3", "r:5", "r:1"}, "r:2"},
        // Resize 3 x 3 to 2 x 2 keeps four cells; copy takes the source's size.
        {"grid_create", {"r:3", "r:3"}, "r:2"},
        {"grid_set_region", {"r:2", "r:0", "r:0", "r:2", "r:2", "r:1"}, "u"},
        {"grid_resize", {"r:2", "r:2", "r:2"}, "u"},
        {"grid_width", {"r:2"}, "r:2"},
        {"grid_height", {"r:2"}, "r:2"},
        {"grid_region_sum", {"r:2", "r:0", "r:0", "r:9", "r:9"}, "r:4"},
        {"grid_resize", {"r:2", "r:3", "r:1"}, "u"},
        {"grid_region_sum", {"r:2", "r:0", "r:0", "r:9", "r:9"}, "r:2"},
        {"grid_copy", {"r:2", "r:1"}, "u"},
        {"grid_width", {"r:2"}, "r:4"},
        {"grid_height", {"r:2"}, "r:6"},
        {"grid_region_sum", {"r:2", "r:0", "r:0", "r:9", "r:9"}, "r:16"},
        // Checked get and set outside the grid: one line each, Undefined for the get.
        {"grid_get", {"r:2", "r:4", "r:0"}, "u", false, 1},
        {"grid_get", {"r:2", "r:-1", "r:0"}, "u", false, 1},
        {"grid_set", {"r:2", "r:0", "r:6", "r:1"}, "u", false, 1},
        {"grid_assign", {"r:2", "r:0", "r:0", "t:a"}, "t:a"},
        {"grid_exchange", {"r:2", "r:0", "r:0", "t:b"}, "t:a"},
        {"grid_get", {"r:2", "r:0", "r:0"}, "t:b"},
        {"grid_exchange", {"r:2", "r:9", "r:0", "t:c"}, "u", false, 1},
        // Sort: a column outside does nothing; descending [3, 1, 2] gives [3, 2, 1].
        {"grid_create", {"r:1", "r:3"}, "r:3"},
        {"grid_set", {"r:3", "r:0", "r:0", "r:3"}, "u"},
        {"grid_set", {"r:3", "r:0", "r:1", "r:1"}, "u"},
        {"grid_set", {"r:3", "r:0", "r:2", "r:2"}, "u"},
        {"grid_sort", {"r:3", "r:1", "r:1"}, "u"},
        {"grid_sort", {"r:3", "r:-1", "r:1"}, "u"},
        {"grid_get", {"r:3", "r:0", "r:1"}, "r:1"},
        {"grid_sort", {"r:3", "r:0", "r:0"}, "u"},
        {"grid_get", {"r:3", "r:0", "r:0"}, "r:3"},
        {"grid_get", {"r:3", "r:0", "r:1"}, "r:2"},
        {"grid_get", {"r:3", "r:0", "r:2"}, "r:1"},
        {"grid_sort", {"r:3", "r:0", "r:1"}, "u"},
        {"grid_get", {"r:3", "r:0", "r:0"}, "r:1"},
        // Priorities 3, 1, 1: the second entry is the minimum; an empty queue gives 0.
        {"priority_create", {}, "r:0"},
        {"priority_delete_min", {"r:0"}, "r:0"},
        {"priority_delete_max", {"r:0"}, "r:0"},
        {"priority_find_min", {"r:0"}, "u"},
        {"priority_find_priority", {"r:0", "t:a"}, "u"},
        {"priority_add", {"r:0", "t:a", "r:3"}, "u"},
        {"priority_add", {"r:0", "t:b", "r:1"}, "u"},
        {"priority_add", {"r:0", "t:c", "r:1"}, "u"},
        {"priority_find_min", {"r:0"}, "t:b"},
        {"priority_find_max", {"r:0"}, "t:a"},
        {"priority_find_priority", {"r:0", "t:c"}, "r:1"},
        {"priority_size", {"r:0"}, "r:3"},
        {"priority_empty", {"r:0"}, "r:0"},
        {"priority_delete_min", {"r:0"}, "t:b"},
        {"priority_create", {}, "r:1"},
        {"priority_copy", {"r:1", "r:0"}, "u"},
        {"priority_size", {"r:1"}, "r:2"},
        {"priority_clear", {"r:0"}, "u"},
        {"priority_empty", {"r:0"}, "r:1"},
        {"priority_read", {"r:0", "t:ZZ"}, "u"},  // a bad text leaves the queue
        {"priority_destroy", {"r:1"}, "u"},
        // Dead ids: the one data-structure error; width and height answer 0.
        {"priority_destroy", {"r:1"}, "u", true},
        {"priority_add", {"r:1", "r:1", "r:1"}, "u", true},
        {"priority_delete_min", {"r:7"}, "u", true},
        {"grid_width", {"r:9"}, "r:0", true},
        {"grid_height", {"r:-1"}, "r:0", true},
        {"grid_get", {"r:9", "r:0", "r:0"}, "r:0", true},
        {"grid_set", {"r:9", "r:0", "r:0", "r:1"}, "u", true},
        {"grid_assign", {"r:9", "r:0", "r:0", "r:1"}, "u", true},
        {"grid_add_disk", {"r:9", "r:0", "r:0", "r:1", "r:1"}, "u", true},
        {"grid_set_grid_region", {"r:0", "r:9", "r:0", "r:0", "r:1", "r:1", "r:0", "r:0"}, "u", true},
        {"grid_copy", {"r:9", "r:0"}, "u", true},
        {"grid_sort", {"r:9", "r:0", "r:1"}, "u", true},
        {"grid_shuffle", {"r:9"}, "u", true},
        {"grid_write", {"r:9"}, "u", true},
    };
    int n = 0;
    for (const Step& s : steps) {
        // The error flag, the pending code and the captured lines are cleared before each call, so
        // a row is judged on what its own call does and not on an earlier row's error.
        errorSeenFlag = 0;
        ScriptErrorState.pending = 0;
        errorLines().clear();
        const std::string got = call(s.member, s.arguments);
        // The number counts rows from 0 and appears in the messages of the four checks below,
        // since the rows themselves carry no number.
        SCOPED_TRACE("step " + std::to_string(n++) + ": " + s.member);
        EXPECT_EQ(got, s.expected);
        EXPECT_EQ(errorSeenFlag != 0, s.error) << ErrorCapture::lastReport();
        // Even rows that expect the data-structure error must leave this at 0. That error sets the
        // flag without becoming fatal.
        EXPECT_EQ(ScriptErrorState.pending, 0) << "a fatal error";
        EXPECT_EQ(lineCount(errorLines()), size_t(s.lines)) << errorLines();
    }
    // Looks back over the whole table: none of its calls may have asked the process to exit.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(GridBuiltins, ResizeToNoCellsIsFatalAndLeavesTheGrid) {
    call("grid_create", {"r:3", "r:3"});
    // Covers a zero width, a negative width and a zero height, one at a time, each beside a valid
    // other side.
    for (const auto& size : std::vector<std::vector<std::string>>{{"r:0", "r:5"}, {"r:-2", "r:5"}, {"r:5", "r:0"}}) {
        // The abort flag would stay set from the previous size and let the next check pass without
        // a new error, so it is cleared on each round.
        resetRuntimeErrorState();
        call("grid_resize", {"r:0", size[0], size[1]});
        EXPECT_TRUE(gameAborting) << size[0] << " x " << size[1];
        // The report has to contain the full name of the member, which ties the fatal error to
        // this call.
        EXPECT_NE(ErrorCapture::lastReport().find("data_structure_grid_resize"), std::string::npos);
    }
    // The abort state is cleared once more before the size is checked, so the test does not end
    // while the program still counts as aborting.
    resetRuntimeErrorState();
    EXPECT_EQ(getGrid(0)->width, 3);
    EXPECT_EQ(getGrid(0)->height, 3);
}

TEST_F(GridBuiltins, SizesPastTheCellCountRaiseTheFamilysErrorAndLeaveTheGrid) {
    call("grid_create", {"r:2", "r:2"});
    call("grid_set", {"r:0", "r:1", "r:1", "r:7"});
    errorSeenFlag = 0;
    // Each side fits in 32 bits, but the product is 10,000,000,000 cells, far above the 32-bit
    // signed limit of 2,147,483,647. A check of the sides alone would not catch it.
    call("grid_resize", {"r:0", "r:100000", "r:100000"});
    EXPECT_TRUE(errorSeenFlag);
    // Unlike a resize to no cells, this error sets the flag but leaves nothing pending, so a
    // script could carry on.
    EXPECT_EQ(ScriptErrorState.pending, 0);
    EXPECT_EQ(getGrid(0)->width, 2);
    // The cell farthest from the origin still holds its value, so the old cells were kept and not
    // cleared or cut before the size was refused.
    EXPECT_EQ(call("grid_get", {"r:0", "r:1", "r:1"}), "r:7");
}

TEST_F(GridBuiltins, AddCutsJoinedTextsOnACharacterBoundary) {
    // 1022 bytes then a two-byte character: the cut drops the whole character.
    call("grid_create", {"r:1", "r:1"});
    // The cases meet at a limit of 1023 bytes. Here 1022 bytes leave room for one more, which is
    // too little for a two-byte character.
    const std::string head(1022, 'a');
    call("grid_set", {"r:0", "r:0", "r:0", "t:" + head});
    // The escapes are the two UTF-8 bytes of one character. The z ends the second escape because
    // it is not a hex digit; a letter from a to f there would be read as part of it.
    call("grid_add", {"r:0", "r:0", "r:0", "t:\xc3\xa9z"});
    // The z would have fitted into the free byte, but the text ends at the cut and later
    // characters are not pulled forward.
    EXPECT_EQ(call("grid_get", {"r:0", "r:0", "r:0"}), "t:" + head);
    call("grid_set", {"r:0", "r:0", "r:0", "t:" + head.substr(1)});
    call("grid_add", {"r:0", "r:0", "r:0", "t:\xc3\xa9z"});
    // With one byte less in front, 1021 + 2 = 1023 bytes fit exactly. The character stays whole
    // and the z, which would be byte 1024, is dropped.
    EXPECT_EQ(call("grid_get", {"r:0", "r:0", "r:0"}), "t:" + head.substr(1) + "\xc3\xa9");
}

TEST_F(GridBuiltins, DisksWithoutAFiniteCentreOrRadiusCoverNothing) {
    call("grid_create", {"r:4", "r:4"});
    // Every cell is set to 1, so a sum gives the number of cells a disk covers, 16 for the whole
    // grid.
    call("grid_clear", {"r:0", "r:1"});
    // The last value is finite but huge. As a centre it is too far away to reach a cell, while as
    // a radius it covers the grid.
    for (const char* bad : {"nan", "inf", "-inf", "1e300"}) {
        const std::string v = std::string("r:") + bad;
        for (int which = 0; which < 3; ++which) {
            std::vector<std::string> args = {"r:0", "r:1", "r:1", "r:1"};
            // Position 0 is the grid id, so 0, 1 and 2 replace the centre's x, the centre's y and
            // the radius in turn.
            args[size_t(which) + 1] = v;
            // The sum is taken before the disk is set to 5. The huge radius comes last of the
            // twelve combinations, so the cells are still 1 and the answer is 16; moved earlier in
            // the list, it would make later sums count fives.
            EXPECT_EQ(call("grid_disk_sum", args), std::string(bad) == "1e300" && which == 2 ? "r:16" : "r:0")
                << bad << " at " << which;
            args.push_back("r:5");
            call("grid_set_disk", args);
        }
    }
    // Only the huge radius (finite) reached the cells.
    EXPECT_EQ(call("grid_region_sum", {"r:0", "r:0", "r:0", "r:3", "r:3"}), "r:80");
}

TEST_F(GridBuiltins, TextFormsThroughWriteAndRead) {
    call("grid_create", {"r:2", "r:1"});
    call("grid_set", {"r:0", "r:1", "r:0", "t:hi"});
    const std::string text = call("grid_write", {"r:0"});
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The result keeps its t: and can therefore be passed on unchanged as an argument token.
    ASSERT_EQ(text.rfind("t:", 0), 0u);
    // The receiving grid is made larger on purpose: a width of 2 afterwards shows that reading
    // replaces the size as well as the cells.
    call("grid_create", {"r:5", "r:5"});
    call("grid_read", {"r:1", text});
    EXPECT_EQ(call("grid_width", {"r:1"}), "r:2");
    EXPECT_EQ(call("grid_get", {"r:1", "r:1", "r:0"}), "t:hi");

    call("priority_create", {});
    call("priority_add", {"r:0", "t:v", "r:2"});
    const std::string queue = call("priority_write", {"r:0"});
    call("priority_create", {});
    // The text is read into a second, empty queue, so the value found there can only have come
    // from the text.
    call("priority_read", {"r:1", queue});
    EXPECT_EQ(call("priority_find_max", {"r:1"}), "t:v");
    EXPECT_FALSE(quiet.raised());
}

// ---------------------------------------------------------------- the checking switch

TEST_F(GridBuiltins, TheCheckingSwitchRebindsSetAndGetAndUncheckedAccessStaysInTheGrid) {
    const int32_t set = builtinIndexOf("data_structure_grid_set"), get = builtinIndexOf("data_structure_grid_get");
    // The index must be valid before it is used on the registry's entries below, so a missing name
    // ends the test here.
    ASSERT_GE(set, 0);
    ASSERT_GE(get, 0);
    // The functions are copied out before the switch, because switching overwrites the registry
    // entries and these copies are needed later to see that they come back.
    const BuiltinFunction checkedSet = builtinRegistry.entries[set].function;
    const BuiltinFunction checkedGet = builtinRegistry.entries[get].function;
    // The extra parentheses keep the comma in the template arguments from being read as a
    // separator between macro arguments.
    EXPECT_EQ(checkedSet, (entry<4, gridSetChecked>));
    EXPECT_EQ(checkedGet, (entry<3, gridGetChecked>));
    call("grid_create", {"r:2", "r:2"});

    selectGridAccessChecking(false);
    EXPECT_FALSE(gridAccessChecking);
    EXPECT_NE(builtinRegistry.entries[set].function, checkedSet);
    EXPECT_NE(builtinRegistry.entries[get].function, checkedGet);
    // Unchecked: no error and no line; a dead id or a cell outside reads as
    // Undefined and writes nothing.
    errorSeenFlag = 0;
    errorLines().clear();
    EXPECT_EQ(call("grid_set", {"r:0", "r:1", "r:1", "r:5"}), "u");
    EXPECT_EQ(call("grid_get", {"r:0", "r:1", "r:1"}), "r:5");
    // In a 2 x 2 grid, x = 2 on row 0 has the flat index 2, which is cell (0, 1). Checking only
    // the index would put the 6 there, so the coordinate itself has to be tested.
    EXPECT_EQ(call("grid_set", {"r:0", "r:2", "r:0", "r:6"}), "u");
    // The same trap on the other side: -1 + 1 * 2 = 1 is the index of cell (1, 0).
    EXPECT_EQ(call("grid_set", {"r:0", "r:-1", "r:1", "r:6"}), "u");
    EXPECT_EQ(call("grid_set", {"r:0", "r:0", "r:100000", "r:6"}), "u");
    EXPECT_EQ(call("grid_set", {"r:7", "r:0", "r:0", "r:6"}), "u");
    EXPECT_EQ(call("grid_get", {"r:0", "r:2", "r:1"}), "u");
    EXPECT_EQ(call("grid_get", {"r:0", "r:0", "r:-7"}), "u");
    EXPECT_EQ(call("grid_get", {"r:7", "r:0", "r:0"}), "u");
    // The total is just the accepted 5, so none of the four refused writes reached a cell.
    EXPECT_EQ(call("grid_region_sum", {"r:0", "r:0", "r:0", "r:1", "r:1"}), "r:5");
    EXPECT_EQ(errorSeenFlag, 0);
    EXPECT_EQ(errorLines(), "");

    selectGridAccessChecking(true);
    // Switching back must restore the very same functions, not merely ones that behave alike.
    EXPECT_EQ(builtinRegistry.entries[set].function, checkedSet);
    EXPECT_EQ(builtinRegistry.entries[get].function, checkedGet);
    EXPECT_EQ(call("grid_get", {"r:0", "r:2", "r:0"}), "u");
    // The stream was empty up to this point, so the single line comes from the read just above and
    // shows that checking works again.
    EXPECT_EQ(lineCount(errorLines()), 1u);
}

TEST_F(GridBuiltins, NativeAccessorsFollowTheSwitch) {
    call("grid_create", {"r:3", "r:2"});
    // The pointer is kept for the whole test, which relies on the grid being neither resized nor
    // destroyed in between.
    ValueGrid* g = getGrid(0);
    // Compares addresses, not values: the accessor has to hand out the cell inside the grid, so
    // that native code can write through it.
    EXPECT_EQ(gridCellAddress(0, 2, 1), g->cellAt(2, 1));
    // Checked: outside gives cell (0, 0) with its own line; negatives are outside.
    errorLines().clear();
    // A caller gets a usable cell even for a bad position, but a write through it lands in the top
    // left corner.
    EXPECT_EQ(gridCellAddress(0, 3, 0), g->cellAt(0, 0));
    EXPECT_EQ(gridCellAddress(0, 0, -1), g->cellAt(0, 0));
    EXPECT_EQ(lineCount(errorLines()), 2u);
    EXPECT_NE(errorLines().find("cell address"), std::string::npos) << errorLines();
    errorSeenFlag = 0;
    // A dead id has no cell to fall back on, so the answer is null even with checking on.
    EXPECT_EQ(gridCellAddress(5, 0, 0), nullptr);
    EXPECT_TRUE(errorSeenFlag);

    Value v = Value::makeReal(4);
    gridSetCell(0, 1, 1, v);
    EXPECT_EQ(g->cellAt(1, 1)->real, 4.0);
    errorLines().clear();
    // A refused write reports one line, and unlike the address lookup it does not fall back to
    // cell (0, 0); the sum at the end would show it.
    gridSetCell(0, -1, 0, v);
    EXPECT_EQ(lineCount(errorLines()), 1u);
    errorSeenFlag = 0;
    gridSetCell(5, 0, 0, v);
    EXPECT_TRUE(errorSeenFlag);

    selectGridAccessChecking(false);
    errorLines().clear();
    errorSeenFlag = 0;
    // With checking off, the same position that gave cell (0, 0) above now gives null, so a caller
    // has to be ready for null in either mode.
    EXPECT_EQ(gridCellAddress(0, 3, 0), nullptr);
    EXPECT_EQ(gridCellAddress(5, 0, 0), nullptr);
    gridSetCell(0, 3, 0, v);
    gridSetCell(5, 0, 0, v);
    EXPECT_EQ(errorLines(), "");
    EXPECT_EQ(errorSeenFlag, 0);
    // Only the write to (1, 1) counts. The later writes outside the grid used the same value, so a
    // stray one would have raised the sum above 4.
    EXPECT_EQ(call("grid_region_sum", {"r:0", "r:0", "r:0", "r:2", "r:1"}), "r:4");
}

// ---------------------------------------------------------------- sorting rows

TEST_F(GridBuiltins, SortingMixedKeysWithinThePrecisionKeepsEveryRow) {
    // Keys 0, 0.4, 0.8, ... under precision 0.5 chain equal neighbours that are
    // not equal to each other; strings are mixed in. Column 1 names the row.
    const int rows = 10000;
    // The precision applies to all containers, not just to this grid; the fixture sets it back
    // after the test.
    call("set_precision", {"r:0.5"});
    call("grid_create", {"r:2", "r:" + std::to_string(rows)});
    ValueGrid* g = getGrid(0);
    std::mt19937 rng(9);
    for (int y = 0; y < rows; ++y) {
        // Keys run from 0 to 19.6. Under a precision of 0.5, 0 equals 0.4 and 0.4 equals 0.8, but
        // 0 does not equal 0.8. Library sorts require equality to carry over, and std::sort given
        // such a comparison may run past the ends of its range.
        Value key = Value::makeReal(double(rng() % 50) * 0.4);
        // About one key in five becomes a text from 0 to 19, so numbers are compared with strings
        // throughout the sort.
        if (rng() % 5 == 0) key.setString(std::to_string(rng() % 20).c_str());
        g->setCell(0, y, key);
        key.release();
        // The row number goes beside the key. It is unique, so it shows afterwards whether a row
        // was lost or doubled.
        g->setCell(1, y, Value::makeReal(y));
    }
    // The descending sort starts from the result of the ascending one, so the second round works
    // on rows that are already in order.
    for (const char* ascending : {"r:1", "r:0"}) {
        call("grid_sort", {"r:0", "r:0", ascending});
        std::vector<bool> seen(rows, false);
        for (int y = 0; y < rows; ++y) {
            const double id = g->cellAt(1, y)->real;
            // The range is tested before the number is used as an index. With 10000 rows, each in
            // range and none repeated, every original row must be present. The order of the keys
            // is not checked, since chained equality leaves no single right order.
            ASSERT_TRUE(id >= 0 && id < rows && !seen[size_t(id)]) << "row " << y;
            seen[size_t(id)] = true;
        }
    }
    EXPECT_FALSE(quiet.raised());
}

TEST_F(GridBuiltins, MixedKindWarningsFollowTheCheckingSwitch) {
    // A string first and a number after warns only with checking on; a number
    // first and a string after warns either way. The scan still answers.
    const struct {
        const char* first;
        const char* second;
        bool checking;
        // The number of warning lines for one scan; each case runs two scans.
        size_t lines;
    } cases[] = {
        {"t:s", "r:1", true, 1},  {"t:s", "r:1", false, 0}, {"r:1", "t:s", true, 1},
        {"r:1", "t:s", false, 1}, {"r:1", "r:2", true, 0},  {"t:a", "t:b", false, 0},
    };
    call("grid_create", {"r:1", "r:2"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second + (c.checking ? ", checking" : ", unchecked"));
        // The mode is set anew for each case, and the fixture turns checking back on after the
        // last one.
        selectGridAccessChecking(c.checking);
        call("grid_assign", {"r:0", "r:0", "r:0", c.first});
        call("grid_assign", {"r:0", "r:0", "r:1", c.second});
        // Cleared after the two assignments, so the count covers just the scans that follow.
        errorLines().clear();
        // Which cell wins is left open, since the cases mix kinds; the scan has to return one of
        // them and not Undefined.
        EXPECT_NE(call("grid_region_max", {"r:0", "r:0", "r:0", "r:0", "r:1"}), "u");
        // A radius of 1 around (0, 0) reaches (0, 1) as well, so the disk scan sees the same two
        // cells in the same column.
        EXPECT_NE(call("grid_disk_min", {"r:0", "r:0", "r:0", "r:1"}), "u");
        // The region scan and the disk scan warn independently, so a case with one line per scan
        // gives two in total.
        EXPECT_EQ(lineCount(errorLines()), 2 * c.lines) << errorLines();
    }
}

// Motion grids: the cell operations and their edge cases, and the route search
// against networkx and a plain model of the search on seeded random grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/played_game.h"
#include "../support/run_process.h"
#include "data/path.h"
#include "world/collision/motion_grid.h"

namespace {

// Grids live in one table outside the test object, so TearDown empties it; the tests count on that
// when they expect a first new grid to get slot 0. They drive the grid functions directly and read
// the results back through the two helpers, a copy of the cells and a route written as text. The
// played tests further down do not use this fixture: they write a game as text, run it headless
// and compare its printed lines, or its last frame, with what a Python script expects.
class MotionGrids : public testing::Test {
protected:
    void TearDown() override { destroyAllMotionGrids(); }

    // Returns a copy, so a list taken before a search can be compared with the cells after it. The
    // grid must exist, as the pointer is used without a test.
    static std::vector<int32_t> cellsOf(int32_t grid) {
        const MotionGrid* g = getMotionGrid(grid);
        return std::vector<int32_t>(g->cells, g->cells + g->cellCount);
    }
    // Writes points as "x,y;x,y", the form in which the reference script answers, so routes
    // compare as strings. The casts drop any fraction, which loses nothing for the whole-number
    // positions used here. A path without points gives an empty string.
    static std::string pointsOf(const Path& path) {
        std::string text;
        for (const PathPoint& p : path.points()) {
            if (!text.empty()) text += ';';
            text += std::to_string(int64_t(p.x)) + ',' + std::to_string(int64_t(p.y));
        }
        return text;
    }
};

TEST_F(MotionGrids, CellsRectanglesAndTheTable) {
    const int32_t g = createMotionGrid(0, 0, 10, 10, 32, 32);
    ASSERT_EQ(g, 0);
    const MotionGrid* grid = getMotionGrid(g);
    EXPECT_EQ(grid->cellCount, 100);
    for (int32_t v : cellsOf(g)) EXPECT_EQ(v, MotionGridFree);

    // The cell is deliberately off the diagonal: (3, 7) is index 7 + 3 * 10 = 37, while a
    // row-major layout would put it at 73, so swapped axes cannot pass.
    blockMotionGridCell(g, 3, 7);
    EXPECT_EQ(grid->cells[7 + 3 * 10], MotionGridBlocked) << "column-major";
    EXPECT_EQ(motionGridCell(g, 3, 7), -1);
    clearMotionGridCell(g, 3, 7);
    EXPECT_EQ(motionGridCell(g, 3, 7), 0);

    struct Outside {
        int32_t grid, cx, cy;
    };
    // Reading outside gives -1, the same value as a blocked cell. Each position would go wrong if
    // only the index were checked: in this 10 x 10 grid (0, 10) gives index 10, which is really
    // cell (1, 0), (10, 0) gives 100, one past the end, and (0, -1) gives -1. The last two rows
    // name slots that hold no grid.
    for (const Outside& o : {Outside{g, -1, 0}, Outside{g, 10, 0}, Outside{g, 0, 10}, Outside{g, 0, -1},
                             Outside{5, 0, 0}, Outside{-1, 0, 0}}) {
        EXPECT_EQ(motionGridCell(o.grid, o.cx, o.cy), -1) << o.grid << ' ' << o.cx << ' ' << o.cy;
        blockMotionGridCell(o.grid, o.cx, o.cy);  // does nothing, never writes outside
    }

    // Rectangles: x from -100 to 5 is column 0 only; a rectangle wholly left of
    // the grid, within one cell of it, touches nothing.
    struct Rect {
        const char* what;
        int32_t x1, y1, x2, y2;
        std::vector<std::pair<int, int>> blocked;
    };
    // Cells are 32 wide and high, so the corners 33 and 70 fall in cells 1 and 2 whichever comes
    // first, and 310 falls in cell 9 while 5000 has to be cut back to it. The rectangles that end
    // at -1 guard the rounding: integer division takes -20 / 32 to 0, which would wrongly block
    // column 0.
    const Rect rects[] = {
        {"x -100 to 5", -100, 40, 5, 40, {{0, 1}}},
        {"reversed corners", 70, 70, 33, 33, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
        {"wholly left within a cell", -20, 0, -1, 0, {}},
        {"wholly above within a cell", 0, -31, 0, -1, {}},
        {"past the far edges", 310, 310, 5000, 5000, {{9, 9}}},
    };
    for (const Rect& r : rects) {
        SCOPED_TRACE(r.what);
        // Each rectangle starts from an open grid, otherwise the count below would include the
        // cells of the one before.
        clearMotionGrid(g);
        blockMotionGridRectangle(g, r.x1, r.y1, r.x2, r.y2);
        int32_t count = 0;
        for (int32_t v : cellsOf(g)) count += v == -1;
        // The number of blocked cells together with the check of each listed cell proves the exact
        // set: nothing missing and nothing extra.
        EXPECT_EQ(count, int32_t(r.blocked.size()));
        for (auto [cx, cy] : r.blocked) EXPECT_EQ(motionGridCell(g, cx, cy), -1) << cx << ',' << cy;
    }
    // Everything is blocked first, so that clearing x -100 to 5 at y 0 can be seen to open cell
    // (0, 0) and leave its neighbour (1, 0) blocked.
    blockMotionGridRectangle(g, 0, 0, 1000, 1000);
    clearMotionGridRectangle(g, -100, 0, 5, 0);
    EXPECT_EQ(motionGridCell(g, 0, 0), 0);
    EXPECT_EQ(motionGridCell(g, 1, 0), -1);

    // The lowest empty slot is reused.
    EXPECT_EQ(createMotionGrid(0, 0, 1, 1, 1, 1), 1);
    EXPECT_EQ(createMotionGrid(0, 0, 1, 1, 1, 1), 2);
    // Slot 1 is emptied while slot 2 is still in use, which leaves a hole in the table. The next
    // grid has to fill that hole rather than go to slot 3, so the slot count stays at 3.
    destroyMotionGrid(1);
    destroyMotionGrid(1);  // twice: nothing
    EXPECT_EQ(getMotionGrid(1), nullptr);
    EXPECT_EQ(createMotionGrid(5, 5, 2, 2, 4, 4), 1);
    EXPECT_EQ(getMotionGrid(1)->left, 5);
    EXPECT_EQ(motionGridSlotCount(), 3);
    // Besides destroying the grids this takes the slot count back to 0, which is what lets each
    // test begin at slot 0.
    destroyAllMotionGrids();
    EXPECT_EQ(motionGridSlotCount(), 0);
}

TEST_F(MotionGrids, SizesBelowOneOrTooManyCellsMakeNoGrid) {
    // Captures what is written to stderr during the refusals to keep it out of the test's output.
    // The text is dropped unchecked.
    testing::internal::CaptureStderr();
    // Columns, rows, cell width and cell height. 8193 x 8193 is 67125249 cells, refused for its
    // size. 65536 x 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so the limit has to be
    // tested on a product that cannot overflow.
    const int32_t bad[][4] = {{0, 5, 1, 1}, {5, 0, 1, 1}, {5, 5, 0, 1}, {5, 5, 1, 0}, {-3, 5, 1, 1},
                              {8193, 8193, 1, 1}, {65536, 65536, 1, 1}};
    for (const auto& b : bad) {
        EXPECT_EQ(createMotionGrid(0, 0, b[0], b[1], b[2], b[3]), -1) << b[0] << 'x' << b[1];
    }
    testing::internal::GetCapturedStderr();
    // A refused grid takes up no slot, so the next valid one still gets 0.
    EXPECT_EQ(motionGridSlotCount(), 0);
    EXPECT_EQ(createMotionGrid(0, 0, 1, 1, 1, 1), 0);
}

TEST_F(MotionGrids, RouteSearchEdgeCases) {
    const int32_t g = createMotionGrid(0, 0, 4, 4, 10, 10);
    Path path;
    // A point no search would produce, so a refused search that cleared or changed the path would
    // show up against this text.
    path.addPoint(1, 2, 50);
    const std::string before = pointsOf(path);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> blocked;
        int32_t sx, sy, gx, gy;
        bool diagonal;
        const char* points;  // null: no route, path untouched
    };
    // Cells are 10 x 10, so 5 lies in cell 0, 15 in cell 1 and 40 just past the last one. A route
    // keeps the exact start and goal positions and passes through cell centres between them: with
    // (1, 0) blocked, the way from (5, 5) to (15, 15) goes by the centre of cell (0, 1), which is
    // 5,15. Within a single cell there is no centre to visit, so 1,2 and 8,9 are joined directly.
    const Case cases[] = {
        {"diagonal with one side blocked goes round", {{1, 0}}, 5, 5, 15, 15, true, "5,5;5,15;15,15"},
        {"diagonal with both sides free", {}, 5, 5, 15, 15, true, "5,5;15,15"},
        {"diagonals off", {}, 5, 5, 15, 15, false, "5,5;5,15;15,15"},
        {"start and goal in one cell", {}, 1, 2, 8, 9, true, "1,2;8,9"},
        {"ties: the walk back prefers left, then up", {}, 5, 5, 25, 25, false, "5,5;5,15;5,25;15,25;25,25"},
        {"start blocked", {{0, 0}}, 5, 5, 25, 25, true, nullptr},
        {"goal blocked", {{2, 2}}, 5, 5, 25, 25, true, nullptr},
        {"start outside", {}, -1, 5, 25, 25, true, nullptr},
        {"goal past the far edge", {}, 5, 5, 40, 5, true, nullptr},
        {"walled off", {{2, 0}, {2, 1}, {2, 2}, {2, 3}}, 5, 5, 35, 5, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearMotionGrid(g);
        for (auto [cx, cy] : c.blocked) blockMotionGridCell(g, cx, cy);
        // Taken after blocking and before the search, because the search writes its labels into
        // these same cells. Labels left behind would change what the next search sees.
        const std::vector<int32_t> cells = cellsOf(g);
        Path out;
        // Each case works on a copy of the marker path, so a route found in one case cannot affect
        // the untouched check of a later one.
        out.assign(path);
        const bool found = findMotionGridPath(g, &out, c.sx, c.sy, c.gx, c.gy, c.diagonal);
        EXPECT_EQ(found, c.points != nullptr);
        EXPECT_EQ(pointsOf(out), c.points ? c.points : before);
        if (found) {
            EXPECT_FALSE(out.isClosed());
            EXPECT_EQ(out.kind(), int32_t(PathKind::Straight));
            for (const PathPoint& p : out.points()) EXPECT_EQ(p.speed, DefaultPathSpeedFactor);
        }
        EXPECT_EQ(cellsOf(g), cells) << "labels cleared";
    }
    // No path to write to, and a slot without a grid: both answer false, and the path given to the
    // second stays as it was.
    EXPECT_FALSE(findMotionGridPath(g, nullptr, 5, 5, 15, 15, true));
    EXPECT_FALSE(findMotionGridPath(7, &path, 5, 5, 15, 15, true));
    EXPECT_EQ(pointsOf(path), before);
}

TEST_F(MotionGrids, TheQueueStartsAt4096AndDoublesKeepingItsOrder) {
    const int32_t small = createMotionGrid(0, 0, 3, 3, 1, 1);
    Path path;
    ASSERT_TRUE(findMotionGridPath(small, &path, 0, 0, 2, 2, false));
    EXPECT_EQ(motionGridQueueCapacity(), 4096);
    // From the centre of an open 2101 x 2101 grid the frontier passes 4096 cells;
    // a queue that lost its order on growth would no longer find the shortest route.
    const int32_t big = createMotionGrid(0, 0, 2101, 2101, 1, 1);
    // Without diagonals the cells at distance d from the centre number 4 * d while they fit in the
    // grid, so 1050 steps out there are 4200, more than 4096 and fewer than 8192: one doubling is
    // enough. The corner is 1050 + 1050 = 2100 steps away, hence 2101 points. The same path object
    // held the small grid's route, so the exact count also shows that a search replaces old
    // points.
    ASSERT_TRUE(findMotionGridPath(big, &path, 1050, 1050, 0, 0, false));
    EXPECT_EQ(path.pointCount(), 2101) << "2100 steps";
    EXPECT_EQ(motionGridQueueCapacity(), 8192);
    ASSERT_TRUE(findMotionGridPath(small, &path, 0, 0, 2, 2, false));
    EXPECT_EQ(motionGridQueueCapacity(), 8192) << "it never shrinks";
}

// Seeded random grids against networkx (reachability, step count) and the
// model of the search (the exact point list).
TEST_F(MotionGrids, RoutesMatchNetworkxAndTheModelOnRandomGrids) {
    // The standard fixes the sequence mt19937 gives for a seed, and taking remainders avoids the
    // library distributions, whose results differ between implementations, so the grids are the
    // same everywhere. Adding, removing or reordering a draw changes every grid after it.
    std::mt19937 random(20261216);
    struct Run {
        int32_t cols, rows, cw, ch, left, top;
        bool diagonal;
        int32_t sx, sy, gx, gy;
        std::string cells;
    };
    // All cases are drawn before any is searched, so that a single run of the script answers the
    // whole batch.
    std::vector<Run> runs;
    for (int32_t k = 0; k < 300; ++k) {
        Run r;
        r.cols = 1 + int32_t(random() % 60);
        r.rows = 1 + int32_t(random() % 40);
        r.cw = 1 + int32_t(random() % 9);
        r.ch = 1 + int32_t(random() % 9);
        r.left = int32_t(random() % 41) - 20;
        r.top = int32_t(random() % 41) - 20;
        r.diagonal = k % 2 == 0;
        const int32_t percent = int32_t(random() % 61);
        // One character a cell, column by column, the order of the grid's own array; the string is
        // later copied in index for index. The share of blocked cells varies from 0 to 60 percent
        // from one grid to the next.
        for (int32_t c = 0; c < r.cols * r.rows; ++c) r.cells += int32_t(random() % 100) < percent ? '1' : '0';
        // Positions mostly inside, now and then just outside.
        auto pick = [&](int32_t origin, int32_t extent) {
            // Reaches two pixels past either edge: with origin 0 and extent 9 the results run from
            // -2 to 10, while 0 to 8 lie inside.
            return origin - 2 + int32_t(random() % uint32_t(extent + 4));
        };
        r.sx = pick(r.left, r.cols * r.cw);
        r.sy = pick(r.top, r.rows * r.ch);
        r.gx = pick(r.left, r.cols * r.cw);
        r.gy = pick(r.top, r.rows * r.ch);
        runs.push_back(r);
    }
    std::ostringstream input;
    for (const Run& r : runs) {
        // The script reads the fields in this order, which is not the order createMotionGrid
        // takes: here the origin comes after the cell size.
        input << r.cols << ' ' << r.rows << ' ' << r.cw << ' ' << r.ch << ' ' << r.left << ' ' << r.top << ' '
              << r.diagonal << ' ' << r.sx << ' ' << r.sy << ' ' << r.gx << ' ' << r.gy << ' ' << r.cells << '\n';
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput(std::string("python3 ") + PLAYFORM_SOURCE_DIR +
                                      "/tests/world/motion_grid_reference.py",
                                  input.str(), testing::TempDir() + "motion_grid_cases.txt", output),
              0)
        << output;
    std::istringstream answers(output);
    int32_t found = 0, longerThanShortest = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        SCOPED_TRACE("case " + std::to_string(k));
        int32_t steps = 0;
        std::string points;
        // Each case is answered by two words, a step count and a point list without spaces. A
        // negative count and the word none mean there is no route. Reading must stay in step with
        // the cases, so a short answer ends the test.
        ASSERT_TRUE(answers >> steps >> points);
        const int32_t g = createMotionGrid(r.left, r.top, r.cols, r.rows, r.cw, r.ch);
        // Writes the cells directly, with the same index on both sides, so the column-major layout
        // needs no conversion here.
        for (int32_t c = 0; c < r.cols * r.rows; ++c) getMotionGrid(g)->cells[c] = r.cells[c] == '1' ? -1 : 0;
        Path path;
        const bool ok = findMotionGridPath(g, &path, r.sx, r.sy, r.gx, r.gy, r.diagonal);
        EXPECT_EQ(ok, steps >= 0) << "reachability";
        EXPECT_EQ(ok ? pointsOf(path) : std::string("none"), points);
        if (ok) {
            ++found;
            // Steps are one fewer than points, except within a single cell, where start and goal
            // make two points but no step. Two points can also be a real step between neighbouring
            // cells, so the reference count is needed to tell these apart.
            const int32_t ours = path.pointCount() == 2 && steps == 0 ? 0 : path.pointCount() - 1;
            // Without diagonals the search is a plain breadth-first search; with
            // them a diagonal past an already labelled side cell is not taken, so a
            // route may be longer than the graph's shortest, never shorter.
            if (r.diagonal) {
                EXPECT_GE(ours, steps);
                longerThanShortest += ours > steps;
            } else {
                EXPECT_EQ(ours, steps);
            }
        }
        destroyMotionGrid(g);
    }
    // Guards against a generator that makes hardly any reachable goals, with which the point lists
    // would agree by being none.
    EXPECT_GT(found, 60) << "enough of the cases find a route";
    std::printf("%d of %zu random searches found a route; %d longer than the shortest\n", found, runs.size(),
                longerThanShortest);
}

// ---------------------------------------------------------------- games played headless

std::string realText(double v) {
    // 17 significant digits are enough for any double to read back as the same value, so the game
    // and the models work from identical numbers. Whole numbers stay short, 30 as 30, while 0.1
    // becomes 0.10000000000000001.
    std::ostringstream t;
    t.precision(17);
    t << v;
    return t.str();
}
std::string pushReal(double v) { return "    push.d " + realText(v) + "\n    conv.d.v\n"; }
// A call whose result is dropped, or printed through the debug line.
std::string call(const std::string& name, const std::vector<double>& args, bool print = false) {
    std::string text;
    // Arguments are pushed last to first, leaving the first one on top of the stack when the call
    // is made.
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += pushReal(*it);
    text += "    call.i " + name + "(" + std::to_string(args.size()) + ")\n";
    // When printing, the result stays on the stack and becomes the single argument of the debug
    // line call, whose own result is then dropped. Either way the stack ends as it began, so these
    // pieces can be joined in any number.
    return text + (print ? "    call.i game_control_write_debug_line(1)\n    popz.v\n" : "    popz.v\n");
}
std::string show(const std::string& variable) {
    return "    push.v self." + variable + "\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
// The points of path `path` as the model listed them, after its point count.
std::string showPath(int32_t path, int32_t points) {
    // Prints 1 + 2 * points lines. The number of points is fixed when the code is written, not
    // read by the game, so the count printed first is what reveals a path of another length.
    std::string text = call("path_get_number", {double(path)}, true);
    for (int32_t i = 0; i < points; ++i) {
        text += call("path_get_point_x", {double(path), double(i)}, true);
        text += call("path_get_point_y", {double(path), double(i)}, true);
    }
    return text;
}

// The lines a game printed, played headless for that many frames.
std::string playedLines(PlayedGameFolder& folder, const std::string& text, int32_t frames, const std::string& extra) {
    std::string errors;
    // A nonfatal check, since the fatal kind cannot be used in a function that returns a value;
    // the printed lines are still returned and compared by the caller.
    EXPECT_EQ(folder.play(text, frames, errors, extra), 0) << errors;
    std::istringstream lines(errors);
    std::string printed, line;
    // Lines from the audio library and the warning about first_instance_id are left out, because
    // callers compare the rest exactly. Each kept line ends with a newline, so expected texts need
    // one after their last line too.
    while (std::getline(lines, line))
        if (line.rfind("AL lib:", 0) != 0 && line.find("warning: first_instance_id") == std::string::npos)
            printed += line + "\n";
    return printed;
}

// Plays a game whose one mover runs `code` in its create event, with solid walls
// and plain instances placed in the room; the printed lines.
std::string playMoverGame(PlayedGameFolder& folder, const std::string& code,
                          const std::vector<std::pair<double, double>>& walls,
                          const std::vector<std::pair<double, double>>& plains, int32_t frames = 1,
                          const std::string& extra = "", const std::string& drawCode = "") {
    std::string t = "general\n    version 15\n    name \"planners\"\n    room_order 0\nend\n";
    t += "builtin x y direction\n";
    t += "sprite box\n    size 16 16\n    box 0 0 15 15\n    precise 0\nend\n";
    t += "code mover_create\n" + code + "    exit.i\nend\n";
    if (!drawCode.empty()) t += "code mover_draw\n" + drawCode + "    exit.i\nend\n";
    // Objects are numbered in the order they are defined: wall 0, plain 1, mover 2. The calls that
    // place them below use these numbers, so moving or inserting a definition means changing them
    // as well.
    t += "object wall\n    sprite 0\n    solid 1\nend\n";
    t += "object plain\n    sprite 0\nend\n";
    // The draw event is bound only when there is draw code, since the code block it names is left
    // out otherwise.
    t += "object mover\n    sprite 0\n    event 0 0 mover_create\n" +
         std::string(drawCode.empty() ? "" : "    event 8 0 mover_draw\n") + "end\n";
    t += "room r0\n    colour 0x202020\n";
    int32_t id = 100001;
    auto place = [&](double x, double y, int32_t object) {
        t += "    instance " + realText(x) + " " + realText(y) + " " + std::to_string(object) + " " +
             std::to_string(id++) + " - 1 1 0xFFFFFFFF 0\n";
    };
    for (auto [x, y] : walls) place(x, y, 0);
    for (auto [x, y] : plains) place(x, y, 1);
    place(0, 0, 2);
    t += "end\n";
    return playedLines(folder, t, frames, extra);
}

TEST(MotionPlannersPlayed, StepsAndPlansFollowTheSinglePrecisionModel) {
    // A wall three boxes high at x 100, a closed pocket at (300, 300), and a plain
    // instance at (60, 200).
    const std::vector<std::pair<double, double>> walls = {
        {100, 50}, {100, 66}, {100, 82}, {284, 284}, {300, 284}, {316, 284}, {284, 300},
        {316, 300}, {284, 316}, {300, 316}, {316, 316}};
    const std::vector<std::pair<double, double>> plains = {{60, 200}};
    // Position, direction and settings carry over from line to line, so the order matters and a
    // new line can change the answers after it. From (20, 60) a step of 30 brings the box to x 50
    // to 65, clear of the wall, and a further 40 would bring it to 90 to 105, into the wall at
    // 100. Lines that differ only in the last argument try both its values with the plain
    // instance, which is not solid, in the way.
    const std::vector<std::string> program = {
        // Straight steps: on, reaching, blocked, within one step but blocked (true, unmoved).
        "place 20 60 0", "linear_step 60 60 8 0", "linear_step 90 70 200 0", "place 20 60 0",
        "linear_step 200 60 30 0", "linear_step 200 60 40 0", "place 20 200 0", "linear_step 60 200 30 0",
        "place 20 200 0", "linear_step 60 200 30 1", "place 30 30 45", "linear_step 30 30 5 0",
        "place 10.5 300.25 0", "linear_step 400 123.7 7.3 0", "linear_step 400 123.7 7.3 0",
        "linear_step 11 301 1000 0",
        // Around the wall: straight on, then turning on the spot and trying the sides.
        "settings 30 10 3 1", "place 60 70 0", "potential_step 200 70 4 0", "potential_step 200 70 4 0",
        "potential_step 200 70 4 0", "potential_step 200 70 4 0", "potential_step 200 70 4 0",
        "potential_step 200 70 4 0", "potential_step 200 70 4 0", "potential_step 200 70 4 0",
        "potential_step 200 70 4 0", "potential_step 200 70 4 0", "potential_step 200 70 4 0",
        "place 50 200 0", "potential_step 100 200 4 0", "place 50 200 0", "potential_step 100 200 4 1",
        "place 40 70 180", "potential_step 42.5 71 4 0",
        // Settings below 1 become 1: one degree of turn, one step ahead.
        "settings 0.2 0 0.5 1", "place 84 70 0", "potential_step 200 70 4 0", "potential_step 200 70 4 0",
        "settings 30 10 3 0", "place 84 70 0", "potential_step 200 70 4 0",
        "settings 30 10 3 1",
        // Planned paths: reaching, blocked part-way, around the wall, refused, stalled.
        "place 20 150 0", "linear_path 80 150 25 0", "place 20 60 0", "linear_path 200 60 30 0",
        "place 60 70 0", "potential_path 160 70 4 4 0", "potential_path 160 70 4 0.5 0",
        "place 300 300 0", "potential_path 400 300 4 2 0"};

    std::string input;
    for (const std::string& line : program) input += line + "\n";
    PlayedGameFolder folder("playform-planners");
    std::string expected;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                      "/tests/world/motion_planner_model.py",
                                  input, folder.dir() + "/program", expected),
              0)
        << expected;

    // The game: the same program, printing what the model prints; a plan's
    // points are read for as many as the model listed (the count shows any more).
    std::istringstream answers(expected);
    // Passes over model lines whose values are not needed to write the game. Every operation must
    // take exactly the lines the model printed for it, or a later plan would read its point count
    // from the wrong line.
    auto skip = [&](int32_t n) {
        std::string line;
        for (int32_t k = 0; k < n; ++k) std::getline(answers, line);
    };
    std::string code;
    int32_t paths = 0;
    for (const std::string& line : program) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        std::vector<double> a;
        for (double v; words >> v;) a.push_back(v);
        const std::string position = show("x") + show("y") + show("direction");
        if (op == "place") {
            // Placing, like changing the settings, prints nothing, so no model lines are skipped
            // for it.
            code += call("action_jump_to_position", {a[0], a[1]}) + call("action_set_motion", {a[2], 0});
        } else if (op == "settings") {
            code += call("instance_set_detour_settings", a);
        } else if (op == "linear_step" || op == "potential_step") {
            code += call(op == "linear_step" ? "instance_step_straight" : "instance_step_detouring", a, true) +
                    position;
            // Four lines for a step: its result, then x, y and direction.
            skip(4);
        } else {
            // The game starts without paths and each plan adds one, so counting the plans here
            // gives the number path_add will hand out.
            const int32_t path = paths++;
            std::vector<double> args = {double(path)};
            args.insert(args.end(), a.begin(), a.end());
            code += call("path_add", {}) +
                    call(op == "linear_path" ? "instance_plan_straight_path" : "instance_plan_detour_path", args, true);
            std::string found, count;
            std::getline(answers, found);
            std::getline(answers, count);
            code += showPath(path, std::stoi(count)) + position;
            // The result and the count are already read. What remains is two coordinates for each
            // point and the three lines of the position, so a plan of 4 points leaves 2 * 4 + 3 =
            // 11 lines.
            skip(2 * std::stoi(count) + 3);
        }
    }
    EXPECT_EQ(playMoverGame(folder, code, walls, plains), expected);
}

TEST(MotionPlannersPlayed, ADrawnGridIsRedWhereBlockedAndGreenWhereFree) {
    // A grid of 5 x 4 cells of 16 x 12 at (40, 40), three cells blocked, drawn each
    // frame; read back from the last frame.
    const int32_t left = 40, top = 40, cw = 16, ch = 12, columns = 5, rows = 4;
    const std::vector<std::pair<int32_t, int32_t>> blocked = {{1, 0}, {3, 2}, {0, 3}};
    // The grid is made, blocked, drawn and freed within one draw event. Without the freeing, the
    // next frame's grid would get another number and the 0 used in these calls would mean the old
    // one.
    std::string draw = call("instance_cell_grid_new", {double(left), double(top), double(columns), double(rows),
                                                       double(cw), double(ch)});
    for (auto [cx, cy] : blocked) draw += call("instance_cell_grid_block_cell", {0, double(cx), double(cy)});
    draw += call("instance_cell_grid_draw", {0}) + call("instance_cell_grid_free", {0});
    PlayedGameFolder folder("playform-grid-drawing");
    const std::string frame = folder.dir() + "/frame.png";
    // Nothing the game prints matters here; the result is the image of the last frame, and the
    // next line makes sure it was written before its pixels are read.
    playMoverGame(folder, "", {}, {}, 2, "-lastframe '" + frame + "'", draw);
    ASSERT_TRUE(std::filesystem::exists(frame));

    std::string expectations;
    for (int32_t cx = 0; cx < columns; ++cx) {
        for (int32_t cy = 0; cy < rows; ++cy) {
            const bool isBlocked = std::find(blocked.begin(), blocked.end(), std::make_pair(cx, cy)) != blocked.end();
            // Cell (3, 2) starts at 40 + 3 * 16 = 88 and 40 + 2 * 12 = 64. Testing its first pixel
            // as well as its centre catches a grid drawn one pixel off.
            const int32_t x0 = left + cx * cw, y0 = top + cy * ch;
            const char* colour = isBlocked ? "FF0000" : "008000";
            // The centre and the first pixel of each cell.
            for (auto [x, y] : {std::make_pair(x0 + cw / 2, y0 + ch / 2), std::make_pair(x0, y0)})
                expectations += std::to_string(x) + ' ' + std::to_string(y) + ' ' + colour + " cell " +
                                std::to_string(cx) + ',' + std::to_string(cy) + '\n';
        }
    }
    // The grid ends before x 40 + 5 * 16 = 120 and y 40 + 4 * 12 = 88, so these four points lie
    // just outside it and must keep the room's colour, 0x202020, set in playMoverGame.
    expectations += "38 50 202020 left of the grid\n60 37 202020 above the grid\n"
                    "130 50 202020 right of the grid\n60 92 202020 below the grid\n";
    std::string output;
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/pixel_check.py '" +
                                      frame + "'",
                                  expectations, folder.dir() + "/expectations", output),
              0)
        << output;
    EXPECT_EQ(output, "");
}

TEST(MotionPlannersPlayed, RoutesAGamePrintsMatchTheModel) {
    // Seeded random grids searched by a game's code, each route printed through
    // the debug line point by point, against the model's point lists.
    std::mt19937 random(99);
    std::ostringstream input;
    std::string code;
    struct Case {
        int32_t cols, rows;
        std::string cells;
        std::vector<int32_t> numbers;  // left, top, cell width and height, start, goal, diagonals
    };
    std::vector<Case> cases;
    for (int32_t k = 0; k < 60; ++k) {
        Case c;
        c.cols = 1 + int32_t(random() % 10);
        c.rows = 1 + int32_t(random() % 8);
        const int32_t cw = 1 + int32_t(random() % 9), ch = 1 + int32_t(random() % 9);
        const int32_t left = int32_t(random() % 41) - 20, top = int32_t(random() % 41) - 20;
        const int32_t percent = int32_t(random() % 41);
        for (int32_t i = 0; i < c.cols * c.rows; ++i) c.cells += int32_t(random() % 100) < percent ? '1' : '0';
        // Mostly inside, now and then just outside.
        auto pick = [&](int32_t origin, int32_t extent) { return origin - 1 + int32_t(random() % uint32_t(extent + 2)); };
        const int32_t sx = pick(left, c.cols * cw), sy = pick(top, c.rows * ch);
        const int32_t gx = pick(left, c.cols * cw), gy = pick(top, c.rows * ch);
        c.numbers = {left, top, cw, ch, sx, sy, gx, gy, k % 2 == 0};
        input << c.cols << ' ' << c.rows << ' ' << cw << ' ' << ch << ' ' << left << ' ' << top << ' ' << (k % 2 == 0)
              << ' ' << sx << ' ' << sy << ' ' << gx << ' ' << gy << ' ' << c.cells << '\n';
        cases.push_back(c);
    }
    PlayedGameFolder folder("playform-routes");
    std::string answers;
    ASSERT_EQ(runProcessWithInput("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/motion_grid_reference.py",
                                  input.str(), folder.dir() + "/cases", answers),
              0)
        << answers;
    std::istringstream lines(answers);
    std::string expected;
    int32_t found = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const std::vector<int32_t>& n = c.numbers;
        // The step count is read just to reach the point list behind it; the word none decides
        // whether there is a route.
        std::string steps, points;
        ASSERT_TRUE(lines >> steps >> points);
        std::vector<std::string> coordinates;
        if (points != "none") {
            std::string part;
            for (std::istringstream list(points); std::getline(list, part, ';');) {
                const size_t comma = part.find(',');
                coordinates.push_back(part.substr(0, comma));
                coordinates.push_back(part.substr(comma + 1));
            }
            ++found;
        }
        // A failed search leaves the newly added path empty, so the game prints 0 for the result
        // and 0 for the count, with no coordinates after them.
        expected += (points != "none" ? "1\n" : "0\n") + std::to_string(coordinates.size() / 2) + "\n";
        for (const std::string& v : coordinates) expected += v + "\n";

        code += call("instance_cell_grid_new", {double(n[0]), double(n[1]), double(c.cols), double(c.rows),
                                                double(n[2]), double(n[3])});
        // Turns the column-major index back into a cell: with 3 rows, index 7 is column 7 / 3 = 2
        // and row 7 % 3 = 1.
        for (int32_t i = 0; i < c.cols * c.rows; ++i)
            if (c.cells[size_t(i)] == '1')
                code += call("instance_cell_grid_block_cell", {0, double(i / c.rows), double(i % c.rows)});
        // A path is added for every case, with or without a route, which keeps the path's number
        // equal to k. The grid is freed at the end of each case instead, so its number stays 0.
        code += call("path_add", {});
        code += call("instance_cell_grid_route", {0, double(k), double(n[4]), double(n[5]), double(n[6]), double(n[7]),
                                                  double(n[8])},
                     true);
        code += showPath(int32_t(k), int32_t(coordinates.size() / 2)) + call("instance_cell_grid_free", {0});
    }
    EXPECT_GT(found, 20) << "enough of the cases find a route";
    EXPECT_EQ(playMoverGame(folder, code, {}, {}), expected);
}

TEST(MotionPlannersPlayed, RotatedInstancesBlockTheCellsTheirMaskOrTheirBoxTouches) {
    // A 20 x 12 ring with a bar, origin (10, 6), placed turned and stretched; a grid
    // of 8 x 6 cells over them is blocked precisely, then by the boxes, and every
    // cell printed. The model reads the mask from the image with Pillow.
    PlayedGameFolder folder("playform-cell-blocking");
    const std::string image = folder.dir() + "/ring.png";
    std::string output;
    // Pillow draws the image, so the mask has known gaps: pixels between the ring and the bar stay
    // transparent, and there the precise test can differ from the box.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image\n"
                         "im = Image.new('RGBA', (20, 12), (0, 0, 0, 0))\n"
                         "for x in range(20):\n"
                         "    for y in range(12):\n"
                         "        r = ((x - 9.5) / 10) ** 2 + ((y - 5.5) / 6) ** 2\n"
                         "        if 0.55 <= r <= 1 or x == 3:\n"
                         "            im.putpixel((x, y), (200, 60, 20, 255))\n"
                         "im.save('" + image + "')\" 2>&1",
                         output),
              0)
        << output;
    struct Placed {
        double x, y, xscale, yscale, angle;
    };
    const Placed placed[] = {{100, 71, 1, 1, 30}, {150, 90, 1.5, 1, 200}, {70, 105, 1, 0.75, 95}};
    // Covers x 52 to 179 and y 44 to 115, the area the three placed instances lie in.
    const int32_t grid[6] = {52, 44, 16, 12, 8, 6};  // left, top, columns, rows, cell width, cell height
    std::string input = "grid";
    for (int32_t v : grid) input += " " + std::to_string(v);
    input += "\n";
    std::string room;
    int32_t id = 100001;
    // The model's input and the room are written from the same values in one loop, so both see the
    // same placements. The three instances take numbers 100001 to 100003, which leaves 100004 for
    // the one that runs the blocking.
    for (const Placed& p : placed) {
        input += "instance " + realText(p.x) + " " + realText(p.y) + " " + realText(p.xscale) + " " +
                 realText(p.yscale) + " " + realText(p.angle) + "\n";
        room += "    instance " + realText(p.x) + " " + realText(p.y) + " 0 " + std::to_string(id++) + " - " +
                realText(p.xscale) + " " + realText(p.yscale) + " 0xFFFFFFFF " + realText(p.angle) + "\n";
    }
    std::string model;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                      "/tests/world/cell_blocking_model.py '" + image + "' 10 6",
                                  input, folder.dir() + "/blocking", model),
              0)
        << model;
    std::istringstream rows(model);
    std::string precise, box;
    ASSERT_TRUE(std::getline(rows, precise) && std::getline(rows, box));
    // If both lists were equal, a game that ignored the precise flag would pass the comparison at
    // the end.
    ASSERT_NE(precise, box) << "the precise test leaves some cells of the boxes free";
    std::string expected;
    for (const std::string& line : {precise, box}) {
        std::istringstream values(line);
        for (std::string v; values >> v;) expected += v + "\n";
    }

    // Object 0 has the ring; object 1 runs the blocking and prints the cells.
    std::string code = call("instance_cell_grid_new", {double(grid[0]), double(grid[1]), double(grid[2]),
                                                       double(grid[3]), double(grid[4]), double(grid[5])});
    // Precise comes first because the model's first line is the precise one. The cells are opened
    // before each round, otherwise those blocked by the first would still count in the second.
    // Each round prints 16 * 12 = 192 values, column by column.
    for (int32_t precise = 1; precise >= 0; --precise) {
        code += call("instance_cell_grid_open_all", {0}) + call("instance_cell_grid_block_instances", {0, 0, double(precise)});
        for (int32_t cx = 0; cx < grid[2]; ++cx)
            for (int32_t cy = 0; cy < grid[3]; ++cy)
                code += call("instance_cell_grid_cell_value", {0, double(cx), double(cy)}, true);
    }
    // The origin 10 6 must agree with the one handed to the model, and the box 0 0 19 11 spans the
    // whole 20 x 12 image. The blocker has no sprite, and the blocking call names object 0, so the
    // blocker itself does not add cells.
    const std::string text = "general\n    version 15\n    name \"blocking\"\n    room_order 0\nend\n"
                             "sprite ring\n    frame " + image + "\n    origin 10 6\n    box 0 0 19 11\n    precise 1\n"
                             "    masks shared\nend\n"
                             "code blocker_create\n" + code + "    exit.i\nend\n"
                             "object ringed\n    sprite 0\nend\nobject blocker\n    event 0 0 blocker_create\nend\n"
                             "room r0\n" + room + "    instance 0 0 1 " + std::to_string(id) +
                             " - 1 1 0xFFFFFFFF 0\nend\n";
    EXPECT_EQ(playedLines(folder, text, 1, ""), expected);
}

}  // namespace

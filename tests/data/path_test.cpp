// Paths: samples, lengths and positions against an independent numpy model and
// a direct Bezier evaluation, the edits and their edge cases, the path table,
// the PATH chunk (read back with Python's struct) and the older stream form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"
#include "data/memory_stream.h"
#include "data/path.h"
#include "tests/data/chunk_offsets.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"
#include "tools/path_chunk.h"

namespace {

// Rebuilds a float from the hex text of its 32 bits, so "3f800000" gives 1.0. Passing bits rather
// than decimals means no value is rounded on the way from the Python model, which the
// zero-tolerance comparisons below depend on.
float fromBits(const std::string& hex) {
    uint32_t u = uint32_t(std::stoul(hex, nullptr, 16));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Distance in representable floats between two finite values.
int64_t ulps(float a, float b) {
    // The bits are copied into signed integers because neighbouring floats of one sign have
    // neighbouring bit patterns, which turns a distance into a subtraction.
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative floats count upwards in bits as they move away from zero, so they are folded onto
    // the negative side of one number line: -0.0 has the bits INT32_MIN and maps to 0, the same as
    // +0.0, and the next float below it maps to -1. The 64-bit type keeps the difference of two
    // far-apart values from overflowing.
    int64_t la = ia < 0 ? int64_t(INT32_MIN) - ia : ia, lb = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
    return std::llabs(la - lb);
}

// Runs the Python model with a mode, a seed and a path count, and returns its output line by line.
// A failed run is recorded but does not stop the caller, so each caller asserts the number of
// lines before it indexes into them.
std::vector<std::string> modelLines(const char* mode, int seed, int count) {
    std::string output;
    EXPECT_EQ(runProcess("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/data/path_model.py " + mode +
                             " " + std::to_string(seed) + " " + std::to_string(count),
                         output),
              0);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Splits on any run of whitespace; word 0 of a model line is its tag, so the data starts at word
// 1.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// A path from a model "path" line, built through the edits a script would use.
Path pathFromLine(const std::string& line) {
    // The words are: tag, kind, closed ("1" for true), precision, point count, then x, y and speed
    // for each point.
    std::vector<std::string> w = words(line);
    Path p;
    p.setKind(std::stoi(w[1]));
    p.setClosed(w[2] == "1");
    p.setPrecision(std::stoi(w[3]));
    int n = std::stoi(w[4]);
    // Point i starts at word 5 + 3i, so point 2 is read from words 11, 12 and 13, each the hex
    // bits of a float.
    for (int i = 0; i < n; ++i)
        p.addPoint(fromBits(w[5 + 3 * i]), fromBits(w[6 + 3 * i]), fromBits(w[7 + 3 * i]));
    return p;
}

// The tolerance counts representable floats, not an absolute distance: 0 demands the same value
// (with +0 and -0 taken as equal) and 1 lets the result be a direct neighbour. The name and index
// only label a failure.
void expectClose(float actual, float expected, int64_t tolerance, const char* what, size_t i) {
    EXPECT_LE(ulps(actual, expected), tolerance) << what << " " << i << ": " << actual << " vs " << expected;
}

}  // namespace

// Each path takes four lines: its definition, its samples, its totals and its positions. Sixty
// paths therefore give the 240 lines asserted below, and the loop steps by four.
TEST(PathModel, SamplesLengthsAndPositionsMatchTheNumpyModel) {
    std::vector<std::string> lines = modelLines("model", 20240611, 60);
    ASSERT_EQ(lines.size(), 240u);
    for (size_t r = 0; r < lines.size(); r += 4) {
        SCOPED_TRACE(lines[r].substr(0, 40));
        Path p = pathFromLine(lines[r]);
        // Straight paths must match the model exactly; smooth ones may be one representable float
        // away, as their samples come out of curve arithmetic.
        const int64_t tol = p.kind() == 1 ? 1 : 0;
        std::vector<std::string> s = words(lines[r + 1]);
        // Word 1 is the sample count and each sample then takes four words: x, y, speed and
        // distance. The count has to be asserted first, since the loop indexes both the path's
        // samples and the words by it.
        size_t m = std::stoul(s[1]);
        ASSERT_EQ(p.samples().size(), m);
        for (size_t i = 0; i < m; ++i) {
            const PathSample& got = p.samples()[i];
            expectClose(got.x, fromBits(s[2 + 4 * i]), tol, "x", i);
            expectClose(got.y, fromBits(s[3 + 4 * i]), tol, "y", i);
            expectClose(got.speed, fromBits(s[4 + 4 * i]), tol, "speed", i);
            expectClose(got.distance, fromBits(s[5 + 4 * i]), tol, "distance", i);
        }
        std::vector<std::string> t = words(lines[r + 2]);
        expectClose(p.length(), fromBits(t[1]), tol, "length", 0);
        expectClose(p.totalTime(), fromBits(t[2]), tol, "time", 0);
        std::vector<std::string> at = words(lines[r + 3]);
        // Dividing by 199 makes the 200 positions run from exactly 0 to exactly 1, so both ends of
        // the path are covered. Each position takes three words.
        for (size_t i = 0; i < 200; ++i) {
            PathSample q = p.pointAt(float(i) / 199.0f);
            expectClose(q.x, fromBits(at[1 + 3 * i]), tol, "at x", i);
            expectClose(q.y, fromBits(at[2 + 3 * i]), tol, "at y", i);
            expectClose(q.speed, fromBits(at[3 + 3 * i]), tol, "at speed", i);
        }
    }
}

// Each path takes two lines here, its definition and its expected samples, so 25 paths give 50
// lines. The expected points are evaluated straight from the Bezier formula, which checks the
// subdivision independently of the numpy model.
TEST(PathModel, CurveSamplesAreTheQuadraticBezierPointsWhenTheThresholdIsOutOfReach) {
    std::vector<std::string> lines = modelLines("bezier", 77, 25);
    ASSERT_EQ(lines.size(), 50u);
    for (size_t r = 0; r < lines.size(); r += 2) {
        SCOPED_TRACE(lines[r].substr(0, 40));
        Path p = pathFromLine(lines[r]);
        std::vector<std::string> s = words(lines[r + 1]);
        size_t m = std::stoul(s[1]);
        ASSERT_EQ(p.samples().size(), m);
        for (size_t i = 0; i < m; ++i) {
            // The stride is still four words a sample, but the fourth, the distance, is not
            // compared in this mode.
            expectClose(p.samples()[i].x, fromBits(s[2 + 4 * i]), 1, "x", i);
            expectClose(p.samples()[i].y, fromBits(s[3 + 4 * i]), 1, "y", i);
            expectClose(p.samples()[i].speed, fromBits(s[4 + 4 * i]), 1, "speed", i);
        }
    }
}

// A smooth path makes up to 255 samples a point: its samples are charged to the
// memory ceiling as they grow, so 4,000 far-apart points (16 MB of samples)
// under a ceiling 4 MiB above what is in use stop at the ceiling's report.
TEST(PathMemory, SmoothSamplesAreChargedBeforeTheyAreMade) {
    // The counter is static because the hook is a lambda without captures; it is set to 0 again so
    // that a repeated run in the same process starts fresh.
    static int reports = 0;
    reports = 0;
    // The ceiling and its hook are shared by the whole process, so both are saved here and put
    // back before the test ends.
    const size_t ceilingBefore = memoryCeiling();
    const auto hookBefore = memoryCeilingPassed;
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    {
        // The inner block destroys the path, and frees its samples, while the counting hook is
        // still in place.
        Path p;
        p.setKind(1);
        p.setPrecision(8);
        // The x values alternate between 0 and 10000, so neighbouring points are far apart and the
        // subdivision goes deep. At precision 8 that is up to 255 samples a point: 4,000 x 255 x
        // 16 bytes is about 16 MB.
        for (int k = 0; k < 4000; ++k) p.addPoint(k % 2 ? 10000.0f : 0.0f, float(k), 100);
        // The ceiling is set only after the points are stored, so the 4 MiB of room is there for
        // the samples alone. Adding points makes no samples; the call to length() is what makes
        // them.
        setMemoryCeiling(memoryInUse() + (4 << 20));
        (void)p.length();
        // The ceiling goes back up before the checks so that their own allocations are not counted
        // against it.
        setMemoryCeiling(ceilingBefore);
        EXPECT_GT(reports, 0);
        // Capacity is checked rather than size, because it is the reserved memory that counts. 4
        // MiB holds 262,144 samples of 16 bytes.
        EXPECT_LE(p.samples().capacity() * sizeof(PathSample), size_t(4) << 20);
        // Samples made before the ceiling was reached are kept, which also shows that the work had
        // really started.
        EXPECT_GT(p.samples().size(), 1000u);
    }
    memoryCeilingPassed = hookBefore;
}

TEST(PathEdits, EdgeCases) {
    struct P {
        float x, y, s;
    };
    // Kind, closing and precision are set before the points, and the path comes back by value, so
    // the cases below share no state.
    auto make = [](int kind, bool closed, int precision, std::initializer_list<P> points) {
        Path p;
        p.setKind(kind);
        p.setClosed(closed);
        p.setPrecision(precision);
        for (const P& q : points) p.addPoint(q.x, q.y, q.s);
        return p;
    };
    {
        SCOPED_TRACE("open smooth, three points, precision 0 and 1");
        Path p0 = make(1, false, 0, {{0, 0, 100}, {100, 0, 50}, {100, 100, 20}});
        // At precision 0 the curve is not divided at all and an open smooth path keeps only its
        // two end points; the middle point is never touched.
        ASSERT_EQ(p0.samples().size(), 2u);
        EXPECT_EQ(p0.samples()[1].y, 100);
        Path p1 = make(1, false, 1, {{0, 0, 100}, {100, 0, 50}, {100, 100, 20}});
        ASSERT_EQ(p1.samples().size(), 3u);
        // (P0 + 6 P1 + P2) / 8
        EXPECT_FLOAT_EQ(p1.samples()[1].x, 87.5f);
        // The curve runs between the midpoints of P0-P1 and P1-P2 with P1 as control point;
        // halfway along, that works out to the weights 1, 6, 1 over 8. Here y = (0 + 6 x 0 + 100)
        // / 8 = 12.5, and the speed is blended the same way to 52.5.
        EXPECT_FLOAT_EQ(p1.samples()[1].y, 12.5f);
        EXPECT_FLOAT_EQ(p1.samples()[1].speed, (100 + 6 * 50 + 20) / 8.0f);
    }
    {
        SCOPED_TRACE("closed straight path of n points");
        Path p = make(0, true, 4, {{0, 0, 100}, {30, 0, 100}, {30, 40, 100}});
        // Closing a straight path adds the first point again as a last sample, so three points
        // give four samples. The length includes the closing side: 30 + 40 + 50 = 120.
        ASSERT_EQ(p.samples().size(), 4u);
        EXPECT_EQ(p.samples()[3].x, 0);
        EXPECT_EQ(p.samples()[3].y, 0);
        EXPECT_FLOAT_EQ(p.length(), 120);
    }
    {
        SCOPED_TRACE("t = 0.5 open and closed on (0,0)-(100,0)");
        Path open = make(0, false, 4, {{0, 0, 100}, {100, 0, 50}});
        PathSample q = open.pointAt(0.5f);
        EXPECT_EQ(q.x, 50);
        EXPECT_EQ(q.y, 0);
        // Speed is interpolated along with the position: halfway between 100 and 50 is 75.
        EXPECT_EQ(q.speed, 75);
        Path closed;  // closed by default
        closed.addPoint(0, 0, 100);
        closed.addPoint(100, 0, 50);
        // The closed path runs there and back, 200 in all, so half of it is the far point at x =
        // 100 and not the middle of the segment.
        EXPECT_EQ(closed.pointAt(0.5f).x, 100);
        EXPECT_EQ(closed.length(), 200);
    }
    {
        SCOPED_TRACE("all points equal");
        Path p = make(0, false, 4, {{5, 6, 30}, {5, 6, 40}, {5, 6, 50}});
        // A path whose points coincide has length 0, so no position can be placed by distance.
        // Each t, even outside 0 to 1, gives the first point with its speed of 30.
        for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f}) EXPECT_EQ(p.pointAt(t).speed, 30) << t;
    }
    {
        SCOPED_TRACE("kind and precision clamps");
        Path p;
        EXPECT_EQ(p.kind(), 0);
        EXPECT_TRUE(p.isClosed());
        EXPECT_EQ(p.precision(), 4);
        // Kinds other than 0 and 1 come out as 0 through the setter, while precision is held
        // between 0 and 8: 12 becomes 8 and -3 becomes 0.
        p.setKind(5);
        EXPECT_EQ(p.kind(), 0);
        p.setKind(-1);
        EXPECT_EQ(p.kind(), 0);
        p.setPrecision(12);
        EXPECT_EQ(p.precision(), 8);
        p.setPrecision(-3);
        EXPECT_EQ(p.precision(), 0);
    }
    {
        SCOPED_TRACE("insert at count and count + 1, delete then add");
        Path p = make(0, false, 4, {{0, 0, 100}, {10, 0, 100}});
        // Inserting at the index equal to the count appends; one past that is ignored and leaves
        // the count at 3.
        p.insertPoint(2, 20, 0, 100);
        EXPECT_EQ(p.pointCount(), 3);
        EXPECT_EQ(p.point(2).x, 20);
        p.insertPoint(4, 99, 0, 100);
        EXPECT_EQ(p.pointCount(), 3);
        p.insertPoint(0, -10, 0, 100);
        EXPECT_EQ(p.point(0).x, -10);
        // The x values are now -10, 0, 10, 20. Deleting index 1 closes the gap, so 10 moves to
        // index 1, and the next added point reports index 3.
        p.deletePoint(1);
        EXPECT_EQ(p.point(1).x, 10);
        EXPECT_EQ(p.addPoint(30, 0, 100), 3);
        // Reading a point outside the range, on either side, gives the default point instead of
        // touching the array.
        EXPECT_EQ(p.point(7).x, DefaultPathPoint.x);
        EXPECT_EQ(p.point(-1).speed, DefaultPathPoint.speed);
    }
    {
        SCOPED_TRACE("closed smooth of precision 0 has no samples");
        // Unlike an open path, a closed one has no fixed ends to fall back on, so without
        // subdivision nothing is left. Length and position must still answer: 0 and the default
        // speed.
        Path p = make(1, true, 0, {{0, 0, 100}, {50, 0, 100}, {50, 50, 100}});
        EXPECT_TRUE(p.samples().empty());
        EXPECT_EQ(p.length(), 0);
        EXPECT_EQ(p.pointAt(0.5f).speed, DefaultPathSpeedFactor);
    }
    {
        SCOPED_TRACE("append to itself, reverse, shift, speeds untouched by transforms");
        Path p = make(0, false, 4, {{0, 0, 10}, {10, 0, 20}, {10, 20, 30}});
        // The source grows while it is being read, so the number of points to copy must be fixed
        // beforehand; three points become six, not an endless loop.
        p.append(&p);
        EXPECT_EQ(p.pointCount(), 6);
        EXPECT_EQ(p.point(3).x, 0);
        p.append(nullptr);
        EXPECT_EQ(p.pointCount(), 6);
        // Reversal turns the order around but leaves each speed with its own point, so the old
        // last point (10, 20, 30) comes first. The shift by 5 then takes its x from 10 to 15.
        p.reverse();
        EXPECT_EQ(p.point(0).speed, 30);
        p.shift(5, -5);
        EXPECT_EQ(p.point(0).x, 15);
        p.mirror();
        p.flip();
        p.rotate(33);
        p.scale(2, 3);
        const float speeds[] = {30, 20, 10, 30, 20, 10};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p.point(i).speed, speeds[i]) << i;
    }
    {
        SCOPED_TRACE("mirror and flip about the box centre");
        // The box centre is (5, 2). Mirroring swaps x = 0 and x = 10 and flipping swaps y = 0 and
        // y = 4. Scaling also works from the centre: 5 + 5 x 3 = 20, 5 - 5 x 3 = -10, and 2 + 2 x
        // 0.5 = 3.
        Path p = make(0, false, 4, {{0, 0, 100}, {10, 4, 100}});
        p.mirror();
        EXPECT_EQ(p.point(0).x, 10);
        EXPECT_EQ(p.point(1).x, 0);
        p.flip();
        EXPECT_EQ(p.point(0).y, 4);
        p.scale(3, 0.5f);
        EXPECT_EQ(p.point(0).x, 20);
        EXPECT_EQ(p.point(1).x, -10);
        EXPECT_EQ(p.point(0).y, 3);
    }
}

TEST(PathEdits, RotateMatchesNumpy) {
    Path p;
    p.setClosed(false);
    const float pts[][2] = {{10, 20}, {110, 25}, {60, 140}, {-30, 70}};
    for (auto& q : pts) p.addPoint(q[0], q[1], 100);
    p.rotate(90);
    // The script turns the points about the centre of their bounding box, here (40, 80), not about
    // their average. It computes in doubles and rounds to float32 at the end; nine significant
    // digits are enough to carry a float32 through text. The point (10, 20) ends up at about (-20,
    // 110).
    std::string script =
        "import numpy as np\n"
        "p = np.array([[10,20],[110,25],[60,140],[-30,70]], dtype=np.float32).astype(np.float64)\n"
        "c = (p.min(axis=0) + p.max(axis=0)) / 2\n"
        "a = np.radians(90.0)\n"
        "d = p - c\n"
        "r = np.stack([d[:,0]*np.cos(a) + d[:,1]*np.sin(a), d[:,1]*np.cos(a) - d[:,0]*np.sin(a)], axis=1) + c\n"
        "print(' '.join('%.9g' % v for v in r.astype(np.float32).ravel()))\n";
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 -", script, std::string(PLAYFORM_BINARY_DIR) + "/rotate.py", output), 0);
    std::istringstream in(output);
    for (int i = 0; i < 4; ++i) {
        float x, y;
        in >> x >> y;
        EXPECT_FLOAT_EQ(p.point(i).x, x) << i;
        EXPECT_FLOAT_EQ(p.point(i).y, y) << i;
    }
    // Positive angles turn counter-clockwise on screen (y down): right goes up.
    Path q;
    // The centre is (5, 0), so the right-hand point lies 5 to the right of it and a quarter turn
    // takes it to y = -5, which is upwards.
    q.addPoint(0, 0, 100);
    q.addPoint(10, 0, 100);
    q.rotate(90);
    EXPECT_NEAR(q.point(1).y, -5, 1e-5);
}

// Edits rebuild the samples only when they are next read: a path built point
// by point, read between edits or not, has the samples, totals and positions
// of the same path set at once, for both kinds and both closings.
TEST(PathEdits, APathBuiltPointByPointReadsAsOneSetAtOnce) {
    // The points lie on a wave of 300 steps with changing speeds, so a sample left over from a
    // shorter path would show up as a difference.
    std::vector<PathPoint> points;
    for (int i = 0; i < 300; ++i)
        points.push_back(PathPoint{float(100 + 80 * std::cos(i * 0.3)), float(i * 2.5), float(40 + i % 90)});
    for (int32_t kind : {0, 1}) {
        for (bool closed : {false, true}) {
            Path whole;
            // Precision is not among the arguments, so all three paths keep the default and can be
            // compared sample by sample.
            whole.setPoints(kind, closed, points);
            Path built, readOften;
            for (Path* p : {&built, &readOften}) {
                p->setKind(kind);
                p->setClosed(closed);
            }
            for (size_t i = 0; i < points.size(); ++i) {
                built.addPoint(points[i].x, points[i].y, points[i].speed);
                readOften.addPoint(points[i].x, points[i].y, points[i].speed);
                // The samples are read after 1, 38, 75 and so on up to 297 points, so later
                // additions have to discard samples that were already made. The other path is not
                // read until all points are in.
                if (i % 37 == 0) {
                    EXPECT_GT(readOften.samples().size(), 0u);  // read mid-way: never stale
                }
            }
            for (const Path* p : {&built, &readOften}) {
                ASSERT_EQ(p->samples().size(), whole.samples().size()) << kind << closed;
                for (size_t k = 0; k < whole.samples().size(); ++k) {
                    // The values are compared exactly: all paths must go through the same
                    // arithmetic in the same order, so no rounding difference is allowed for.
                    EXPECT_EQ(p->samples()[k].x, whole.samples()[k].x);
                    EXPECT_EQ(p->samples()[k].y, whole.samples()[k].y);
                    EXPECT_EQ(p->samples()[k].distance, whole.samples()[k].distance);
                }
                EXPECT_EQ(p->length(), whole.length());
                EXPECT_EQ(p->totalTime(), whole.totalTime());
                for (float t : {0.1f, 0.5f, 0.93f}) EXPECT_EQ(p->xAt(t), whole.xAt(t));
            }
        }
    }
    // A position read right after an edit sees the edit.
    Path p;
    p.setClosed(false);
    p.addPoint(0, 0, 100);
    p.addPoint(10, 0, 100);
    // This read makes the samples, so the change on the next line is tested against an existing
    // cache and not against a path never read.
    EXPECT_EQ(p.xAt(1), 10);
    p.changePoint(1, 30, 0, 100);
    EXPECT_EQ(p.xAt(1), 30);
    EXPECT_EQ(p.length(), 30);
}

// The path table is shared by the process, so each test starts from a fresh one and clears it
// afterwards.
class PathTable : public ::testing::Test {
protected:
    void SetUp() override { initPathTable(); }
    void TearDown() override { clearPathTable(); }
};

// A deleted path leaves its slot behind as empty. The count therefore stays at 2 after the
// deletion and the next path gets index 2, so an index held elsewhere never comes to mean a
// different new path.
TEST_F(PathTable, SlotsAreAppendedAndNeverReused) {
    EXPECT_EQ(addPath(), 0);
    EXPECT_EQ(addPath(), 1);
    EXPECT_STREQ(pathName(1), "__newpath1");
    EXPECT_EQ(findPathByName("__newpath1"), 1);
    EXPECT_TRUE(deletePath(0));
    EXPECT_FALSE(deletePath(0));
    EXPECT_EQ(pathCount(), 2);
    EXPECT_FALSE(pathExists(0));
    EXPECT_STREQ(pathName(0), "");
    EXPECT_EQ(addPath(), 2);
    // Duplicating an empty slot or an index past the end gives -1 and adds no slot, as the
    // unchanged count below confirms.
    EXPECT_EQ(duplicatePath(0), -1);
    EXPECT_EQ(duplicatePath(9), -1);
    EXPECT_EQ(pathCount(), 3);
    getPath(1)->addPoint(4, 5, 6);
    getPath(1)->setKind(1);
    // The copy goes into a new slot at the end and takes over the points and the kind.
    int32_t copy = duplicatePath(1);
    EXPECT_EQ(copy, 3);
    EXPECT_EQ(getPath(3)->pointCount(), 1);
    EXPECT_EQ(getPath(3)->kind(), 1);
    EXPECT_EQ(getPath(-1), nullptr);
}

TEST_F(PathTable, AssignIntoEmptySlotsAndOntoItself) {
    addPath();
    addPath();
    getPath(0)->addPoint(1, 2, 3);
    EXPECT_TRUE(deletePath(1));
    // The destination comes first, then the source. Assignment may refill an emptied slot, but
    // both indices must lie within the table, as the two failing calls below show.
    EXPECT_TRUE(assignPath(1, 0));
    EXPECT_TRUE(pathExists(1));
    EXPECT_STREQ(pathName(1), "");  // a slot refilled by assignment has no name
    // An empty name is not a name to search for, although slot 1 now has exactly that.
    EXPECT_EQ(findPathByName(""), -1);
    EXPECT_EQ(getPath(1)->pointCount(), 1);
    EXPECT_FALSE(assignPath(5, 0));
    EXPECT_FALSE(assignPath(0, 5));
    ErrorCapture capture;
    static int reports;
    reports = 0;
    // Returning true tells the runtime that the debugger has taken the error; the increment makes
    // that so from the first report on.
    runtimeErrorHooks.debuggerTakesError = [](const char*) { return ++reports > 0; };
    // Assigning a path onto itself fails with one reported error, and the path keeps its point
    // instead of being cleared before the copy.
    EXPECT_FALSE(assignPath(0, 0));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(getPath(0)->pointCount(), 1);
}

// ---- the PATH chunk ----

namespace {

// Covers the slot layouts the chunk can hold: "loop" in slot 0, "line" placed at index 3 so that
// slots 1 and 2 stay empty, and an unnamed path in slot 4 with no points and a kind the setter
// would not accept. That makes five slots for three paths.
const char* const kPathGame = R"(path loop
    kind smooth
    closed 1
    precision 3
    point 10 20 100
    point 200 20 50
    point 200 150 80
end
path line index 3
    kind straight
    closed 0
    precision 4
    point 0 0 100
    point 64 0 100
end
path -
    kind 7
    closed 0
    precision 2
end
nodebug
)";

// Parse and build errors are recorded without stopping, so after a failure the returned bytes may
// be of no use to the calling test.
std::vector<uint8_t> buildPathGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(kPathGame, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

}  // namespace

class PathChunk : public ::testing::Test {
protected:
    BuiltGameScope scope;
    void SetUp() override { scope.begin(); }
    void TearDown() override { scope.end(); }
};

TEST_F(PathChunk, LoadedPathsMatchPythonsReadingOfTheChunk) {
    std::vector<uint8_t> file = buildPathGame();
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const std::string path = std::string(PLAYFORM_BINARY_DIR) + "/path_test." + std::to_string(getpid()) + ".data";
    std::string error, output;
    ASSERT_TRUE(writeFileBytes(path, file, error)) << error;
    // The script skips the 8-byte file header, then hops from chunk to chunk by 8 plus the chunk's
    // size until it finds PATH. The payload is a slot count followed by offsets counted from the
    // start of the file, where 0 marks an empty slot. An entry has a 20-byte head (name offset,
    // kind, closed, precision, point count) and then three floats a point.
    std::string script = "import struct, sys\n"
                         "d = open(sys.argv[1], 'rb').read()\n"
                         "at = 8\n"
                         "while d[at:at+4] != b'PATH':\n"
                         "    at += 8 + struct.unpack_from('<I', d, at + 4)[0]\n"
                         "p = at + 8\n"
                         "n = struct.unpack_from('<I', d, p)[0]\n"
                         "for i in range(n):\n"
                         "    e = struct.unpack_from('<I', d, p + 4 + 4 * i)[0]\n"
                         "    if e == 0:\n"
                         "        print('empty'); continue\n"
                         "    name, kind, closed, prec, count = struct.unpack_from('<IiIiI', d, e)\n"
                         "    text = d[name:d.index(b'\\0', name)].decode() if name else ''\n"
                         "    pts = struct.unpack_from('<%df' % (3 * count), d, e + 20)\n"
                         "    print(text, kind, closed, prec, count, ' '.join('%g' % v for v in pts))\n";
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 - " + path, script, path + ".py", output), 0) << output;
    std::remove(path.c_str());
    ASSERT_TRUE(scope.loadBytes(file, "paths.data")) << scope.loadError;
    std::istringstream in(output);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(int32_t(lines.size()), pathCount());
    ASSERT_EQ(pathCount(), 5);
    for (int32_t i = 0; i < pathCount(); ++i) {
        SCOPED_TRACE(i);
        if (lines[size_t(i)] == "empty") {
            EXPECT_FALSE(pathExists(i));
            continue;
        }
        const Path* p = getPath(i);
        ASSERT_NE(p, nullptr);
        char head[128];
        // The text must match Python's print character for character, so the head ends in a space
        // even when no points follow: Python prints one before its empty last argument.
        std::snprintf(head, sizeof head, "%s %d %d %d %d ", pathName(i), p->kind(), p->isClosed() ? 1 : 0,
                      p->precision(), p->pointCount());
        std::string mine = head;
        for (int32_t k = 0; k < p->pointCount(); ++k) {
            char v[64];
            std::snprintf(v, sizeof v, "%s%g %g %g", k ? " " : "", p->point(k).x, p->point(k).y, p->point(k).speed);
            mine += v;
        }
        EXPECT_EQ(mine, lines[size_t(i)]);
    }
    // The path keeps the index given in the text, and the lookup is case-sensitive.
    EXPECT_EQ(findPathByName("line"), 3);
    EXPECT_EQ(findPathByName("Line"), -1);
    EXPECT_STREQ(pathName(4), "");
    EXPECT_EQ(getPath(4)->kind(), 7);  // stored as it stands, drawn straight
    EXPECT_EQ(getPath(4)->samples().size(), 0u);
}

TEST_F(PathChunk, BadEntriesFailTheLoadNamingTheChunkAndThePlace) {
    const std::vector<uint8_t> good = buildPathGame();
    const size_t chunk = payloadOffset(good, "PATH");
    // The first word after the slot count is the file offset of slot 0's entry, which the cases
    // below use to reach fields inside it.
    uint32_t first;
    std::memcpy(&first, &good[chunk + 4], 4);
    const auto size = int32_t(good.size());
    // Each case overwrites one 4-byte field of a good file. At size - 8 an entry starts inside the
    // file, but its 20-byte head does not fit. A count of 0x20000000 at 12 bytes a point is
    // 0x180000000 bytes, which no longer fits in 32 bits, so a size check done in 32 bits would
    // see a wrong number.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"slot count past the chunk", chunk, 100000},
        {"entry offset past the file", chunk + 4, size + 16},
        {"entry running off the file", chunk + 4, size - 8},
        {"name offset past the file", first, size + 4},
        {"negative point count", first + 16, -1},
        {"point count past the chunk", first + 16, 1000},
        {"point count overflowing", first + 16, 0x20000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        std::memcpy(&bad[c.at], &c.value, 4);
        // Closing and reopening the scope gives each case a clean start; the last one opened is
        // closed by TearDown.
        scope.end();
        scope.begin();
        EXPECT_FALSE(scope.loadBytes(bad, "paths.data"));
        EXPECT_NE(scope.loadError.find("PATH"), std::string::npos) << scope.loadError;
        // The message must also give a place in hex, not just the chunk's name.
        EXPECT_NE(scope.loadError.find("0x"), std::string::npos) << scope.loadError;
    }
}

// The listing is itself valid game text. Building it again must give identical bytes, so the
// lister may not lose the empty slots, the missing name or the unusual kind.
TEST_F(PathChunk, GameTextBuildsListsAndBuildsAgainToTheSameBytes) {
    std::vector<uint8_t> file = buildPathGame();
    std::string listing, error;
    ASSERT_TRUE(listDataFile(file, listing, error)) << error;
    EXPECT_NE(listing.find("path \"loop\"\n    kind smooth\n    closed 1\n    precision 3\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("end\npath -\n    kind 7\n"), std::string::npos) << listing;
    GameDescription again;
    ASSERT_TRUE(parseGameText(listing, again, error)) << error << "\n" << listing;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    EXPECT_EQ(rebuilt.dataFile, file);
    GameDescription wrong;
    // The text form is stricter than the chunk: closed must be 0 or 1, a point needs all three
    // numbers, and a kind given as a word must be a known one.
    EXPECT_FALSE(parseGameText("path p\n    closed 2\nend\n", wrong, error));
    EXPECT_FALSE(parseGameText("path p\n    point 1 2\nend\n", wrong, error));
    EXPECT_FALSE(parseGameText("path p\n    kind curly\nend\n", wrong, error));
}

// ---- the older stream form ----

namespace {

// Index 2 on the second path leaves slot 1 empty, so two declarations make three slots.
std::vector<PathDeclaration> streamPaths() {
    PathDeclaration a;
    a.name = "first";
    a.kind = 1;
    a.closed = false;
    a.precision = 2;
    a.points = {{0, 0, 100}, {50, 0, 80}, {50, 50, 60}};
    PathDeclaration b;
    b.name = "second";
    b.index = 2;
    b.points = {{1, 2, 3}};
    return {a, b};
}

bool readStream(const std::vector<uint8_t>& bytes) {
    MemoryStream s;
    s.writeBytes(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before loading; otherwise
    // there would be nothing to read.
    s.setPosition(0);
    return loadPathsFromStream(&s);
}

}  // namespace

// Both stream versions must load to the same table. Loading replaces the earlier contents, as the
// second round again finds three slots and not six.
TEST_F(PathTable, StreamFormAtBothVersions) {
    for (int32_t version : {420, 800}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(readStream(pathStreamBytes(streamPaths(), version)));
        ASSERT_EQ(pathCount(), 3);
        EXPECT_FALSE(pathExists(1));
        EXPECT_STREQ(pathName(0), "first");
        EXPECT_EQ(getPath(0)->kind(), 1);
        EXPECT_FALSE(getPath(0)->isClosed());
        EXPECT_EQ(getPath(0)->precision(), 2);
        EXPECT_EQ(getPath(0)->point(1).speed, 80);
        // Precision 2 gives 2 x 2 - 1 = 3 points on the curve, plus the two ends of the open path.
        EXPECT_EQ(getPath(0)->samples().size(), 5u);  // P0, three on the curve, P2
        EXPECT_EQ(getPath(2)->point(0).y, 2);
        EXPECT_EQ(findPathByName("second"), 2);
    }
}

TEST_F(PathTable, BadStreamsFailAndKeepWhatWasRead) {
    // An unknown stream version is refused before any slot is read, so the table stays empty.
    EXPECT_FALSE(readStream(pathStreamBytes(streamPaths(), 421)));
    EXPECT_EQ(pathCount(), 0);
    for (int32_t version : {420, 800}) {
        SCOPED_TRACE(version);
        std::vector<PathDeclaration> paths = streamPaths();
        // Without a fixed index the path fills the first slot of its own stream, so that stream
        // holds a single slot that can be spliced on below.
        paths[1].index = -1;
        std::vector<uint8_t> good = pathStreamBytes({paths[0]}, version);
        std::vector<uint8_t> bad = pathStreamBytes({paths[1]}, version, 531);
        // One good slot, then a slot whose record claims the wrong version.
        std::vector<uint8_t> both = good;
        // Bytes 4 to 7 hold the slot count, low byte first, so this raises it from 1 to 2. The
        // second stream is then added without its own 8-byte head of version and count.
        both[4] = 2;
        both.insert(both.end(), bad.begin() + 8, bad.end());
        EXPECT_FALSE(readStream(both));
        // The slot read before the failure stays, and the failed one does not count.
        EXPECT_EQ(pathCount(), 1);
        EXPECT_TRUE(pathExists(0));
        // A slot count or point count larger than the stream fails before allocating.
        std::vector<uint8_t> many = good;
        // Byte 7 is the highest byte of the slot count, which becomes 0x40000001.
        many[7] = 0x40;
        EXPECT_FALSE(readStream(many));
        // With its last nine bytes gone, the stream ends in the middle of a record.
        std::vector<uint8_t> truncated(good.begin(), good.end() - 9);
        EXPECT_FALSE(readStream(truncated));
    }
    std::vector<uint8_t> points = pathStreamBytes({streamPaths()[0]}, 420);
    // The point count of the only record: version, count, present, name (4 + 5), record
    // version, kind, closed, precision.
    const size_t countAt = 8 + 4 + 9 + 16;
    // One count is negative, the other would need 0x10000000 x 12 bytes, about 3 GB, from a stream
    // of under a hundred bytes.
    for (int32_t value : {-1, 0x10000000}) {
        std::memcpy(&points[countAt], &value, 4);
        EXPECT_FALSE(readStream(points)) << value;
    }
}

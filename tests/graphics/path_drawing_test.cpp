// Path drawing read from the line strip it queues on the recording fake
// device: the strip's vertices (one every 4 units of length, the count rounded
// half to even), where a relative or absolute draw puts them, and paths too
// short to draw.
#include "graphics/draw2d/path_drawing.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "data/path.h"
#include "graphics/device/vertex_batch.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

namespace {

// What one draw queued: the line strips (each a batch of its own) and their vertices.
struct Recorded {
    int strips = 0;
    std::vector<std::pair<float, float>> vertices;
};
Recorded recorded;

class PathDrawing : public testing::Test {
protected:
    FakeBatchDevice device;
    void SetUp() override {
        device.open(640, 480);
        recorded = Recorded{};
    }
    void TearDown() override {
        clearPathTable();
        device.close();
    }
    static void draw(const Path& p, float x, float y, bool absolute) {
        FakeBatchDevice::take();
        drawPath(p, x, y, absolute);
        recorded = Recorded{};
        if (vertexBatch.primitiveKind == PrimitiveKind::LineStrip) ++recorded.strips;
        for (const TexturedVertex& v : FakeBatchDevice::take()) recorded.vertices.emplace_back(v.x, v.y);
    }
    static Path& path(std::initializer_list<std::pair<float, float>> points, bool closed) {
        Path& p = *getPath(addPath());
        p.setClosed(closed);
        for (auto [x, y] : points) p.addPoint(x, y, DefaultPathSpeedFactor);
        return p;
    }
};

TEST_F(PathDrawing, RelativeDrawsStartAtThePositionAbsoluteOnesAtThePathsOwnPoints) {
    // An L of legs 40 and 20: 60 long, 15 segments of 4, the corner a vertex.
    const Path& l = path({{5, 5}, {45, 5}, {45, 25}}, false);
    struct Case {
        float x, y;
        bool absolute;
        float dx, dy;  // where the path's own points move
    } cases[] = {{10, 10, false, 5, 5}, {0, 0, true, 0, 0}, {-3, 7, true, -3, 7}, {0, 0, false, -5, -5}};
    for (const Case& c : cases) {
        draw(l, c.x, c.y, c.absolute);
        ASSERT_EQ(recorded.vertices.size(), 16u) << c.x << "," << c.y << " absolute " << c.absolute;
        EXPECT_EQ(recorded.strips, 1);
        for (int i = 0; i <= 15; ++i) {
            const float d = 4.0f * float(i);  // distance along the L
            const float x = d <= 40 ? 5 + d : 45, y = d <= 40 ? 5 : 5 + d - 40;
            EXPECT_NEAR(recorded.vertices[i].first, x + c.dx, 1e-4) << "vertex " << i;
            EXPECT_NEAR(recorded.vertices[i].second, y + c.dy, 1e-4) << "vertex " << i;
        }
    }
}

TEST_F(PathDrawing, SegmentCountRoundsHalfToEvenAndShortPathsDrawNothing) {
    struct Case {
        float length;
        size_t vertices;  // segments + 1, or 0 when nothing is drawn
    } cases[] = {{0, 0}, {2, 0}, {2.5f, 2}, {6, 3}, {10, 3}, {14, 5}, {18, 5}, {400, 101}};
    for (const Case& c : cases) {
        draw(path({{0, 0}, {c.length, 0}}, false), 0, 0, false);
        EXPECT_EQ(recorded.vertices.size(), c.vertices) << "length " << c.length;
        EXPECT_EQ(recorded.strips, c.vertices ? 1 : 0) << "length " << c.length;
        if (c.vertices == 0) continue;
        // Evenly spread from one end to the other.
        const float step = c.length / float(c.vertices - 1);
        for (size_t i = 0; i < recorded.vertices.size(); ++i)
            EXPECT_NEAR(recorded.vertices[i].first, step * float(i), 1e-3) << "length " << c.length << " vertex " << i;
    }
    Path& empty = *getPath(addPath());
    draw(empty, 3, 4, false);
    EXPECT_EQ(recorded.strips, 0);
}

TEST_F(PathDrawing, AClosedPathEndsWhereItStarted) {
    draw(path({{0, 0}, {8, 0}, {8, 8}, {0, 8}}, true), 20, 30, false);
    ASSERT_EQ(recorded.vertices.size(), 9u);  // 32 long
    EXPECT_EQ(recorded.vertices.front(), std::make_pair(20.0f, 30.0f));
    EXPECT_EQ(recorded.vertices.back(), std::make_pair(20.0f, 30.0f));
    EXPECT_EQ(recorded.vertices[4], std::make_pair(28.0f, 38.0f));
}

// A very long path sends only what the user primitive keeps: its first 1001
// vertices, still 4 units apart.
TEST_F(PathDrawing, AVeryLongPathStopsAtWhatThePrimitiveKeeps) {
    draw(path({{0, 0}, {400000, 0}}, false), 0, 0, false);
    ASSERT_EQ(recorded.vertices.size(), size_t(PathDrawVertexLimit));
    EXPECT_EQ(recorded.strips, 1);
    EXPECT_NEAR(recorded.vertices.back().first, 4000.0f, 1e-2);
}

}  // namespace

// ---------------------------------------------------------------- a played game

namespace {

// A closed smooth path drawn every frame by draw_path, and an 8 x 8 red sprite
// following it from the start (absolute, restarting at the end) at speed 4.
constexpr const char* kPathGame = R"(general
    version 15
    name "pathframe"
    window 320 240
    room_order 0
    first_instance_id 100002
end
builtin x y
sprite dot
    frame dot.png
    origin 4 4
    precise 0
end
path loop
    kind smooth
    closed 1
    precision 4
    point 80 60 100
    point 240 50 100
    point 280 180 50
    point 160 220 150
    point 50 170 100
end
code create
    pushi.e 1
    conv.i.v
    pushi.e 1
    conv.i.v
    push.d 4
    conv.d.v
    pushi.e 0
    conv.i.v
    call.i instance_follow_path(4)
    popz.v
    exit.i
end
code draw
    pushi.e 1
    conv.i.v
    pushi.e 0
    conv.i.v
    pushi.e 0
    conv.i.v
    pushi.e 0
    conv.i.v
    call.i draw_path(4)
    popz.v
    push.v self.y
    push.v self.x
    pushi.e 0
    conv.i.v
    pushi.e 0
    conv.i.v
    call.i draw_sprite(4)
    popz.v
    exit.i
end
object mover
    sprite 0
    event 0 0 create
    event 8 0 draw
end
room field
    size 320 240
    colour 0xFFFFFF
    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0
end
)";

}  // namespace

// playform run as a user runs it (-frames N -lastframe PNG): the line's lit
// pixels lie on the model's polyline, each model vertex has a lit pixel near it,
// and the follower's sprite stands where the model puts it after N steps.
TEST(PathFrame, PlayformDrawsAClosedSmoothPathAndItsFollower) {
    std::string dir = (std::filesystem::temp_directory_path() / "playform-path-frame-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string script = std::string(PLAYFORM_SOURCE_DIR) + "/tests/graphics/path_frame_check.py";
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 '" + script + "' sprite '" + dir + "/dot.png' 2>&1", output), 0) << output;
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(kPathGame, game, error)) << error;
    game.baseDirectory = dir;
    game.writeDebugFile = false;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::ofstream(dir + "/game.data", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    for (int frames : {1, 40}) {
        SCOPED_TRACE(frames);
        const std::string png = dir + "/last-" + std::to_string(frames) + ".png";
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir +
                                    "' XDG_DATA_HOME='" + dir + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -datafile '" + dir + "/game.data' -frames " +
                                    std::to_string(frames) + " -lastframe '" + png + "' 2>&1";
        ASSERT_EQ(runProcess(command, output), 0) << output;
        ASSERT_EQ(runProcess("/usr/bin/python3 '" + script + "' check '" + png + "' " + std::to_string(frames) +
                                 " 4 4 80 60 100 240 50 100 280 180 50 160 220 150 50 170 100 2>&1",
                             output),
                  0)
            << output;
        EXPECT_EQ(output.rfind("checked ", 0), 0u) << output;
    }
    std::filesystem::remove_all(dir);
}

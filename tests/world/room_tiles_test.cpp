/*
 * Checks how a Room stores its tiles: adding, growing, deleting, finding by id, changing by depth,
 * picking by point and sorting. The tests build tiles with tileAt, hand them to room.addTile and
 * then read the room's own fields, so they pin the array layout as well as the results. Ids come
 * from the global nextTileId, which the fixture sets back before each test; the literal ids
 * expected here depend on that. The sort is compared with Python's, so python3 must be on the
 * path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/tracking_allocator.h"
#include "world/rooms/room.h"

namespace {

// Leaves id and visible alone: the id is given by addTile, and the depth tests expect an added
// tile to be visible.
RoomTile tileAt(float x, float y, int32_t w, int32_t h, float depth, float xs = 1, float ys = 1) {
    RoomTile t;
    t.x = x;
    t.y = y;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.xScale = xs;
    t.yScale = ys;
    return t;
}

class RoomTiles : public testing::Test {
protected:
    Room room;
    // The counter is raised before it is used, so the first tile of a test gets 10000001.
    void SetUp() override { nextTileId = 10000000; }
};

TEST_F(RoomTiles, AddGivesIdsAndGrowsByTen) {
    // Eleven tiles are one more than the first block of ten holds, so the last add takes the
    // capacity from 10 to 20.
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(room.addTile(tileAt(0, 0, 1, 1, 0)), k);
        EXPECT_EQ(room.tileCache, k);
    }
    EXPECT_EQ(room.tileCapacity, 20);
    EXPECT_EQ(room.tiles[0].id, 10000001);
    EXPECT_EQ(room.tiles[10].id, 10000011);
    EXPECT_EQ(nextTileId, 10000011);
}

// A growth the memory ceiling refuses leaves the tiles as they were.
TEST_F(RoomTiles, ARefusedGrowthKeepsTheTiles) {
    // Ten tiles fill the array exactly, so the next add cannot succeed without growing.
    for (int k = 0; k < 10; ++k) room.addTile(tileAt(float(k), 0, 1, 1, 0));
    ASSERT_EQ(room.tileCount, room.tileCapacity);
    // Static, so that the hook's lambda can count without capturing anything.
    static int reports = 0;
    reports = 0;
    const size_t ceilingBefore = memoryCeiling();
    const auto hookBefore = memoryCeilingPassed;
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    // One byte above the present use leaves no room for a larger array.
    setMemoryCeiling(memoryInUse() + 1);
    const int32_t index = room.addTile(tileAt(99, 0, 1, 1, 0));
    const bool reserved = room.reserveTiles(1000);
    // The old ceiling and hook return before the checks, so the last add below can grow again and
    // later tests keep their limit.
    setMemoryCeiling(ceilingBefore);
    memoryCeilingPassed = hookBefore;
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(reserved);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(room.tileCount, 10);
    EXPECT_EQ(room.tileCapacity, 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(room.tiles[k].x, float(k));
    EXPECT_EQ(room.addTile(tileAt(10, 0, 1, 1, 0)), 10);
}

TEST_F(RoomTiles, DeletingTheOnlyTileFreesTheArray) {
    room.addTile(tileAt(0, 0, 1, 1, 0));
    room.deleteTile(1);   // past the end
    room.deleteTile(-1);  // negative
    EXPECT_EQ(room.tileCount, 1);
    room.deleteTile(0);
    EXPECT_EQ(room.tiles, nullptr);
    EXPECT_EQ(room.tileCapacity, 0);
    room.addTile(tileAt(0, 0, 1, 1, 0));
    EXPECT_EQ(room.tileCapacity, 10);
    room.deleteTilesAtDepth(0);
    EXPECT_EQ(room.tiles, nullptr);
}

TEST_F(RoomTiles, FindByIdUsesAndKeepsTheCache) {
    for (int k = 0; k < 5; ++k) room.addTile(tileAt(0, 0, 1, 1, 0));
    EXPECT_EQ(room.findTileById(10000002), 1);
    EXPECT_EQ(room.tileCache, 1);
    EXPECT_EQ(room.findTileById(77), -1);  // never given
    EXPECT_EQ(room.tileCache, 1);
    // The cache still says 1, where 10000003 now lies, so the lookup has to compare the id before
    // trusting it.
    room.deleteTile(0);  // the cached index now holds another tile
    EXPECT_EQ(room.findTileById(10000002), 0);
    EXPECT_EQ(room.tileCache, 0);
}

TEST_F(RoomTiles, DepthOperationsTouchOnlyThatDepth) {
    room.addTile(tileAt(0, 0, 10, 10, 5));
    room.addTile(tileAt(0, 0, 10, 10, 6));
    room.addTile(tileAt(20, 0, 10, 10, 5));
    room.hideTilesAtDepth(5);
    EXPECT_EQ(room.tiles[0].visible, 0);
    EXPECT_EQ(room.tiles[1].visible, 1);
    room.showTilesAtDepth(5);
    EXPECT_EQ(room.tiles[2].visible, 1);
    room.shiftTilesAtDepth(5, 3, -2);
    EXPECT_EQ(room.tiles[2].x, 23);
    EXPECT_EQ(room.tiles[2].y, -2);
    EXPECT_EQ(room.tiles[1].x, 0);
    room.setTileDepth(5, 7);
    EXPECT_EQ(room.tiles[0].depth, 7);
    EXPECT_EQ(room.tiles[1].depth, 6);
    // After the shift the first tile spans x 3 to 13 and the third 23 to 33, both y -2 to 8.
    room.deleteTilesAt(7, 25, 0);  // only the third holds the point
    ASSERT_EQ(room.tileCount, 2);
    EXPECT_EQ(room.tiles[0].id, 10000001);
    EXPECT_EQ(room.tiles[1].id, 10000002);
    room.deleteTilesAtDepth(7);
    ASSERT_EQ(room.tileCount, 1);
    EXPECT_EQ(room.tiles[0].depth, 6);
}

TEST_F(RoomTiles, TileAtEdgesAndTies) {
    room.addTile(tileAt(0, 0, 10, 10, 1));        // 0: centre (5, 5)
    room.addTile(tileAt(4, 4, 10, 10, 1));        // 1: centre (9, 9)
    room.addTile(tileAt(0, 0, 10, 10, 2));        // 2: another depth
    room.addTile(tileAt(100, 0, 5, 5, 1, 2, 2));  // 3: scaled to 10 by 10
    room.addTile(tileAt(100, 0, 10, 10, 1));      // 4: same centre as 3
    // Tiles are half open: tile 1 covers 4 up to but not including 14. At (5, 5) tiles 0 and 1
    // both hold the point, and 0 wins with its centre at distance zero.
    struct Row {
        const char* what;
        float depth, x, y;
        int32_t expected;
    } rows[] = {
        {"nearer centre wins", 1, 5, 5, 0},
        {"other tile's centre", 1, 9, 9, 1},
        {"only one holds it", 1, 12, 12, 1},
        {"right edge excluded", 1, 14, 5, -1},
        {"bottom edge excluded", 1, 5, 14, -1},
        {"left and top edges included", 1, 0, 0, 0},
        {"other depth", 2, 5, 5, 2},
        {"no tile at the depth", 3, 5, 5, -1},
        {"scaled rectangle", 1, 109, 9, 3},
        {"tie goes to the first", 1, 105, 5, 3},
        {"scaled right edge excluded", 1, 110, 5, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(room.tileAt(row.depth, row.x, row.y), row.expected);
    }
}

// The sort against Python's stable sorted(key=-depth).
TEST_F(RoomTiles, SortMatchesPythonsStableSort) {
    std::mt19937 random(5);
    // The cast to int comes before the subtraction because the generator's values are unsigned.
    // Depths run from -3 to 3, so sixty tiles must share depths and the order of ties is tested.
    for (int k = 0; k < 60; ++k) room.addTile(tileAt(0, 0, 1, 1, float(int(random() % 7) - 3)));
    std::string input;
    for (int32_t i = 0; i < room.tileCount; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %.1f\n", room.tiles[i].id, double(room.tiles[i].depth));
        input += line;
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 -c 'import sys\n"
                                  "t = [l.split() for l in sys.stdin if l.strip()]\n"
                                  "print(\" \".join(i for i, d in sorted(t, key=lambda t: -float(t[1]))))'",
                                  input, testing::TempDir() + "tile_sort_input.txt", output),
              0);
    room.sortTilesByDepth();
    std::ostringstream mine;
    for (int32_t i = 0; i < room.tileCount; ++i) mine << (i ? " " : "") << room.tiles[i].id;
    EXPECT_EQ(mine.str() + "\n", output);
}

TEST_F(RoomTiles, SortExamples) {
    for (float d : {10.0f, 30.0f, 20.0f, 20.0f}) room.addTile(tileAt(0, 0, 1, 1, d));
    room.sortTilesByDepth();
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < room.tileCount; ++i) ids.push_back(room.tiles[i].id);
    // Depths fall 30, 20, 20, 10, and the two at 20 keep the order they were added in.
    EXPECT_EQ(ids, (std::vector<int32_t>{10000002, 10000003, 10000004, 10000001}));
}

}  // namespace

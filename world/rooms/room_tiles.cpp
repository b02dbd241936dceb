/*
 * Keeps a room's tiles in one contiguous array, with an id given to each added tile, and edits or
 * queries them by index, id, depth or point. Storage grows through reserveTiles, and deletions
 * close the gaps in order, so an index holds only until tiles are deleted or sorted. Depths are
 * matched by exact float equality. Adding a tile or changing its depth does not reorder the array;
 * sortTilesByDepth does that.
 */
#include "world/rooms/room_tiles.h"

#include <algorithm>

#include "base/tracking_allocator.h"
#include "world/rooms/room.h"

int32_t nextTileId = 0;

void setNextTileId(int32_t id) { nextTileId = id; }

namespace {
constexpr int32_t TileGrowth = 10;
}

// With x 10, width 16 and xScale 2, right is 42: a px of 41.5 is inside, 42 is not.
bool RoomTile::contains(float px, float py) const {
    const float right = x + float(width) * xScale;
    const float bottom = y + float(height) * yScale;
    return px >= x && px < right && py >= y && py < bottom;
}

// Sets the capacity to n, dropping tiles past it; zero or less frees the array. When growing
// fails, the count and capacity stay as they were.
bool Room::reserveTiles(int32_t n) {
    if (n <= 0) {
        freeTracked(tiles);
        tiles = nullptr;
        tileCount = tileCapacity = 0;
        return true;
    }
    if (!growTracked(tiles, size_t(n))) return false;
    tileCapacity = n;
    if (tileCount > n) tileCount = n;
    return true;
}

int32_t Room::addTile(const RoomTile& tile) {
    // Half as much again when full, so adding tiles one by one stays linear.
    if (tileCount == tileCapacity && !reserveTiles(tileCount + std::max(TileGrowth, tileCount / 2))) return -1;
    // Growth steps from empty are 10, 20, 30, 45: the half only exceeds TileGrowth from 22 tiles
    // on.
    const int32_t index = tileCount++;
    tiles[index] = tile;
    // Replaces whatever id the passed tile carried; the counter moves first, so after
    // setNextTileId(100) the next tile gets 101.
    tiles[index].id = ++nextTileId;
    tileCache = index;
    return index;
}

int32_t Room::findTileById(int32_t id) {
    // Deleting and sorting leave tileCache untouched, so its range and id are checked again before
    // it is trusted.
    if (tileCache >= 0 && tileCache < tileCount && tiles[tileCache].id == id) return tileCache;
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tiles[i].id == id) {
            tileCache = i;
            return i;
        }
    }
    return -1;
}

void Room::deleteTile(int32_t index) {
    if (index < 0 || index >= tileCount) return;
    for (int32_t i = index + 1; i < tileCount; ++i) tiles[i - 1] = tiles[i];
    if (--tileCount == 0) reserveTiles(0);
}

namespace {
// Compacts the array in order, dropping the tiles the test picks.
template <typename Drop>
void dropTiles(Room& room, Drop drop) {
    int32_t kept = 0;
    for (int32_t i = 0; i < room.tileCount; ++i) {
        // kept never passes i, so a write cannot overwrite a tile not yet tested.
        if (!drop(room.tiles[i])) room.tiles[kept++] = room.tiles[i];
    }
    room.tileCount = kept;
    if (kept == 0) room.reserveTiles(0);
}
}  // namespace

void Room::deleteTilesAtDepth(float depth) {
    dropTiles(*this, [depth](const RoomTile& t) { return t.depth == depth; });
}

void Room::deleteTilesAt(float depth, float x, float y) {
    dropTiles(*this, [=](const RoomTile& t) { return t.depth == depth && t.contains(x, y); });
}

void Room::hideTilesAtDepth(float depth) {
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tiles[i].depth == depth) tiles[i].visible = 0;
    }
}

void Room::showTilesAtDepth(float depth) {
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tiles[i].depth == depth) tiles[i].visible = 1;
    }
}

void Room::shiftTilesAtDepth(float depth, float dx, float dy) {
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tiles[i].depth != depth) continue;
        tiles[i].x += dx;
        tiles[i].y += dy;
    }
}

void Room::setTileDepth(float oldDepth, float newDepth) {
    for (int32_t i = 0; i < tileCount; ++i) {
        if (tiles[i].depth == oldDepth) tiles[i].depth = newDepth;
    }
}

int32_t Room::tileAt(float depth, float x, float y) const {
    int32_t best = -1;
    double bestDistance = 0;
    for (int32_t i = 0; i < tileCount; ++i) {
        const RoomTile& t = tiles[i];
        if (t.depth != depth || !t.contains(x, y)) continue;
        const double cx = double(t.x) + double(t.width) * double(t.xScale) / 2 - double(x);
        const double cy = double(t.y) + double(t.height) * double(t.yScale) / 2 - double(y);
        const double distance = cx * cx + cy * cy;
        // Squared distances to the tile centres rank the same as real ones; on a tie the lower
        // index stays.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void Room::sortTilesByDepth() {
    bool ordered = true;
    for (int32_t i = 1; i < tileCount && ordered; ++i) ordered = !(tiles[i].depth > tiles[i - 1].depth);
    if (ordered) return;
    // Stable insertion sort, deepest first.
    for (int32_t i = 1; i < tileCount; ++i) {
        RoomTile moving = tiles[i];
        int32_t j = i;
        // The strict comparison keeps equal depths in order; depths 10, 30, 20 become 30, 10, 20,
        // then 30, 20, 10.
        while (j > 0 && tiles[j - 1].depth < moving.depth) {
            tiles[j] = tiles[j - 1];
            --j;
        }
        tiles[j] = moving;
    }
}

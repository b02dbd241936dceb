/*
 * Lets scripts read, change, list, add and delete the tiles of the current room, one by one or by
 * depth. Scripts name a tile by its id while the room stores tiles by index, so an id is looked up
 * again on each call. Single-tile members hand a small lambda to answerTile or changeTile, which
 * find the tile through tileArg; most depth members go through onRoom. The shared state is
 * currentRoom, which may be null and is tested before use.
 */
#include "graphics/builtins/draw_tile_builtins.h"

#include <vector>

#include "data/background.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/rooms/room.h"

namespace {

// Answered by the members that return a tile id when there is no id to give.
constexpr double kFailureReal = -1;

int32_t intArg(const Call& c, int32_t i) { return getArgInt32(c.args, i); }
float floatArg(const Call& c, int32_t i) { return getArgFloat(c.args, i); }

// The current room's tile of the id in argument 0, or null after the
// tile-missing error.
RoomTile* tileArg(const Call& c) {
    const int32_t id = intArg(c, 0);
    // Having no room is folded into the not-found index, so both cases raise the same error below.
    const int32_t index = currentRoom ? currentRoom->findTileById(id) : -1;
    if (index < 0) {
        raiseRuntimeError("Trying to use a tile that does not exist", false);
        return nullptr;
    }
    // The pointer refers to the room's own tile, which is what lets setters change it in place.
    // Callers use it at once and do not keep it across an add or a delete.
    return currentRoom->tile(index);
}

// A getter answers the field as a real; 0 after the error for a missing tile.
template <typename Read>
void answerTile(Call& c, Read read) {
    // The 0 is written first and replaced only when a tile is found, so the lambda never has to
    // deal with a missing one.
    setRealResult(c.result, 0);
    if (const RoomTile* tile = tileArg(c)) setRealResult(c.result, read(*tile));
}

// A setter changes the tile in place; nothing for a missing tile.
template <typename Write>
void changeTile(Call& c, Write write) {
    // A setter answers 0 whether or not the tile was found; only the error tells the two apart.
    setRealResult(c.result, 0);
    if (RoomTile* tile = tileArg(c)) write(*tile);
}

// The layer members act on the current room; without one there is nothing to do.
template <typename Act>
void onRoom(Call& c, Act act) {
    // The result is 0 in both cases, and a missing room raises no error here, unlike a missing
    // tile.
    setRealResult(c.result, 0);
    if (currentRoom) act(*currentRoom);
}

}  // namespace

void drawTileGetX(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.x); });
}
void drawTileGetY(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.y); });
}
void drawTileGetLeft(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.sourceLeft); });
}
void drawTileGetTop(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.sourceTop); });
}
void drawTileGetWidth(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.width); });
}
void drawTileGetHeight(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.height); });
}
void drawTileGetDepth(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.depth); });
}
void drawTileGetVisible(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.visible); });
}
void drawTileGetXScale(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.xScale); });
}
void drawTileGetYScale(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.yScale); });
}
void drawTileGetBlend(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.blend); });
}
void drawTileGetAlpha(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.alpha); });
}
void drawTileGetBackground(Call& c) {
    answerTile(c, [](const RoomTile& t) { return double(t.backgroundIndex); });
}

void drawTileSetVisible(Call& c) {
    // The setters read their new values before changeTile looks up the tile, so the arguments are
    // read even when the tile turns out to be missing.
    const bool on = getArgBool(c.args, 1);
    // Stored as exactly 1 or 0, which drawTileGetVisible then answers as a real.
    changeTile(c, [on](RoomTile& t) { t.visible = on ? 1 : 0; });
}
void drawTileSetBackground(Call& c) {
    const int32_t background = intArg(c, 1);
    changeTile(c, [background](RoomTile& t) { t.backgroundIndex = background; });
}
void drawTileSetRegion(Call& c) {
    // Width and height are the same fields that drawTileGetWidth and drawTileGetHeight answer. The
    // four values are stored as given, without a check against the background's size.
    const int32_t left = intArg(c, 1), top = intArg(c, 2), width = intArg(c, 3), height = intArg(c, 4);
    changeTile(c, [=](RoomTile& t) {
        t.sourceLeft = left;
        t.sourceTop = top;
        t.width = width;
        t.height = height;
    });
}
void drawTileSetPosition(Call& c) {
    const float x = floatArg(c, 1), y = floatArg(c, 2);
    changeTile(c, [=](RoomTile& t) {
        t.x = x;
        t.y = y;
    });
}
void drawTileSetDepth(Call& c) {
    const float depth = floatArg(c, 1);
    changeTile(c, [depth](RoomTile& t) { t.depth = depth; });
}
void drawTileSetScale(Call& c) {
    const float xScale = floatArg(c, 1), yScale = floatArg(c, 2);
    changeTile(c, [=](RoomTile& t) {
        t.xScale = xScale;
        t.yScale = yScale;
    });
}
void drawTileSetBlend(Call& c) {
    const int32_t blend = intArg(c, 1);
    changeTile(c, [blend](RoomTile& t) { t.blend = blend; });
}
void drawTileSetAlpha(Call& c) {
    const float alpha = floatArg(c, 1);
    changeTile(c, [alpha](RoomTile& t) { t.alpha = alpha; });
}

void drawTileGetCount(Call& c) { setRealResult(c.result, currentRoom ? currentRoom->tileCount : 0); }

void drawTileGetId(Call& c) {
    // Argument 0 is a position in the room's tile array here, not an id; a null tile gives -1.
    const RoomTile* tile = currentRoom ? currentRoom->tile(intArg(c, 0)) : nullptr;
    setRealResult(c.result, tile ? double(tile->id) : kFailureReal);
}

namespace {
// The ids of the tiles that pass, in array order; the real 0 when the room
// has no tiles at all.
template <typename Pick>
void answerTileIds(Value* result, Pick pick) {
    setRealResult(result, 0);
    // Only a room without tiles, or no room, leaves the real 0. If the room has 3 tiles at depth
    // 10 and the script asks for depth 20, it gets an array of length 0 instead, so scripts must
    // allow for both.
    if (!currentRoom || currentRoom->tileCount == 0) return;
    std::vector<double> ids;
    for (int32_t i = 0; i < currentRoom->tileCount; ++i)
        if (pick(currentRoom->tiles[i])) ids.push_back(currentRoom->tiles[i].id);
    setResultRealArray(result, int32_t(ids.size()), ids.data());
}
}  // namespace

void drawTileGetIds(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    // This member receives the raw argument count and checks it itself, refusing extra arguments
    // with a non-fatal error.
    if (argc != 0) {
        setRealResult(result, 0);
        raiseRuntimeError("draw_tile_get_ids takes no arguments", false);
        return;
    }
    answerTileIds(result, [](const RoomTile&) { return true; });
}

void drawTileGetIdsAtDepth(Call& c) {
    // Read as a float like the depth a setter stores, so the exact comparison matches: 0.1 is
    // rounded the same way on both sides.
    const float depth = floatArg(c, 0);
    answerTileIds(c.result, [depth](const RoomTile& t) { return t.depth == depth; });
}

void drawTileAdd(Call& c) {
    // Set first so that -1 stands for each early return below: unknown background, no room, or a
    // refused growth.
    setRealResult(c.result, kFailureReal);
    const int32_t background = intArg(c, 0);
    if (!backgroundExists(background)) {
        raiseRuntimeError("Trying to add a tile of a background that does not exist", false);
        return;
    }
    if (!currentRoom) return;
    RoomTile tile;
    tile.backgroundIndex = background;
    tile.sourceLeft = intArg(c, 1);
    tile.sourceTop = intArg(c, 2);
    tile.width = intArg(c, 3);
    tile.height = intArg(c, 4);
    tile.x = floatArg(c, 5);
    tile.y = floatArg(c, 6);
    tile.depth = floatArg(c, 7);
    // The script passes no scale, alpha, blend or visibility, so a new tile starts unscaled, at
    // alpha 1 and visible; the setters can change this later.
    tile.xScale = tile.yScale = 1;
    tile.alpha = 1;
    tile.blend = 0xFFFFFF;
    tile.visible = 1;
    const int32_t index = currentRoom->addTile(tile);
    if (index < 0) return;  // the memory ceiling refused the growth: the failure result stands
    // The id is read from the stored tile because the local one was never given an id here.
    setRealResult(c.result, currentRoom->tiles[index].id);
}

void drawTileExists(Call& c) {
    // Tests the lookup directly instead of using tileArg, so asking about a missing tile answers 0
    // without an error.
    setRealResult(c.result, currentRoom && currentRoom->findTileById(intArg(c, 0)) >= 0 ? 1 : 0);
}

void drawTileDelete(Call& c) {
    setRealResult(c.result, 0);
    // tileArg serves as the check and raises the error; the id is then looked up again because
    // deleteTile needs an index, not a pointer. A tile found also proves that currentRoom is not
    // null.
    if (tileArg(c)) currentRoom->deleteTile(currentRoom->findTileById(intArg(c, 0)));
}

void drawTileLayerHide(Call& c) {
    // The capture is evaluated before onRoom runs, so the depth is read even when there is no
    // room.
    onRoom(c, [depth = floatArg(c, 0)](Room& room) { room.hideTilesAtDepth(depth); });
}

void drawTileLayerShow(Call& c) {
    onRoom(c, [depth = floatArg(c, 0)](Room& room) { room.showTilesAtDepth(depth); });
}

void drawTileLayerDelete(Call& c) {
    onRoom(c, [depth = floatArg(c, 0)](Room& room) { room.deleteTilesAtDepth(depth); });
}

void drawTileLayerShift(Call& c) {
    // Captures are initialised in the order written, so the arguments are read as 0, 1, 2.
    onRoom(c, [depth = floatArg(c, 0), dx = floatArg(c, 1), dy = floatArg(c, 2)](Room& room) {
        room.shiftTilesAtDepth(depth, dx, dy);
    });
}

void drawTileLayerFind(Call& c) {
    const int32_t index = currentRoom ? currentRoom->tileAt(floatArg(c, 0), floatArg(c, 1), floatArg(c, 2)) : -1;
    // An index of 0 or more can only come from an existing room, so currentRoom needs no second
    // test here.
    setRealResult(c.result, index >= 0 ? double(currentRoom->tiles[index].id) : kFailureReal);
}

void drawTileLayerDeleteAt(Call& c) {
    onRoom(c, [depth = floatArg(c, 0), x = floatArg(c, 1), y = floatArg(c, 2)](Room& room) {
        room.deleteTilesAt(depth, x, y);
    });
}

void drawTileLayerDepth(Call& c) {
    // Both depths are read before the room is changed: the first selects the tiles, the second is
    // their new depth.
    onRoom(c, [depth = floatArg(c, 0), newDepth = floatArg(c, 1)](Room& room) { room.setTileDepth(depth, newDepth); });
}

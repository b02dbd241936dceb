#pragma once
// The small running game that the saved-game fuzz target loads into and its
// seed writer saves from: two runtime rooms, the second current with instances.
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/object_type.h"
#include "host/input_state.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"
#include "world/rooms/saved_game.h"

inline void ignoreSavedGameExit(int) {}

inline void startSmallSavedGame() {
    consoleEchoOff = true;
    errorDialogsOff = true;
    setProcessExitHandler(ignoreSavedGameExit);
    instanceVariableCount = 2;
    createObjectType(0, "wall", nullptr)->depth = 10;
    createObjectType(1, "ship", nullptr)->depth = -5;
    gameRunHooks.saveVirtualKeys = saveVirtualKeys;
    gameRunHooks.loadVirtualKeys = loadVirtualKeys;
    initGameGlobals();
    gameGlobals.gameId = 77;
    gameGlobals.score = 5;
    runtimeRoomTable.resize(2);
    auto* other = new Room();
    other->persistent = true;
    RoomTile tile;
    tile.depth = 3;
    other->addTile(tile);
    runtimeRoomTable.rooms[0] = other;
    auto* room = new Room();
    runtimeRoomTable.rooms[1] = room;
    gameGlobals.roomIndex = 1;
    setCurrentRoom(room);
    room->createInstance(10, 20, 1)->variableSlot(0) = Value::makeReal(2.5);
    room->createInstance(3, 4, 0);
}

// Everything a load replaces, as the bytes the game saves, plus the lists a
// stream never holds directly.
inline std::vector<uint8_t> smallGameDigest() {
    const int32_t id = createBuffer(256, 1, 1);
    std::vector<uint8_t> out;
    if (saveGameToBuffer(id)) {
        Buffer* b = getBuffer(id);
        out.assign(b->data(), b->data() + b->position);
    }
    deleteBuffer(id);
    for (int32_t n : {InstanceIdMap.count(), findObjectByIndex(0)->ownInstances.count,
                      findObjectByIndex(1)->ownInstances.count, pendingRoomCode})
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(uint32_t(n) >> (8 * k)));
    return out;
}

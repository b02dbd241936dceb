#include "world/rooms/room_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "script_objects/resource_names.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"

namespace {

constexpr const char* kMissingRoomName = "<undefined>";
// Names of rooms added or duplicated at run time.
constexpr const char* kAddedRoomNamePattern = "__added_room_%d";

struct RoomSlot {
    Room* room = nullptr;  // owned
    std::string name;
};
// Never destroyed: a process ending with exit() while a game runs leaves the
// table, and the rooms it points to, reachable to the end.
std::vector<RoomSlot>& roomSlots = *new std::vector<RoomSlot>();

const std::vector<int32_t>& roomOrder() { return gameData.general.roomOrder; }

std::string addedRoomName(int32_t index) {
    char text[128];
    std::snprintf(text, sizeof text, kAddedRoomNamePattern, index);
    return text;
}

// Appends a slot; the table owns the room from here on.
int32_t appendRoom(Room* room) {
    const int32_t index = roomCount();
    room->setName(addedRoomName(index).c_str());
    roomSlots.push_back(RoomSlot{room, room->name});
    return index;
}

// The id counters and the game id start from the general chunk's values.
void takeGeneralValues(const GeneralChunkInfo& general) {
    setNextInstanceId(general.firstInstanceId);
    setNextTileId(general.firstTileId);
    gameGlobals.gameId = general.gameId;
}

}  // namespace

int32_t roomCount() { return int32_t(roomSlots.size()); }

Room* getRoom(int32_t n) { return n >= 0 && n < roomCount() ? roomSlots[size_t(n)].room : nullptr; }

bool roomExists(int32_t n) { return getRoom(n) != nullptr; }

const char* roomName(int32_t n) { return roomExists(n) ? roomSlots[size_t(n)].name.c_str() : kMissingRoomName; }

int32_t findRoomByName(const char* text) {
    if (!text) return -1;
    for (size_t i = 0; i < roomSlots.size(); ++i)
        if (roomSlots[i].room && roomSlots[i].name == text) return int32_t(i);
    return -1;
}

int32_t roomOrderCount() { return int32_t(roomOrder().size()); }

int32_t firstRoomInOrder() { return roomOrder().empty() ? -1 : roomOrder().front(); }

int32_t lastRoomInOrder() { return roomOrder().empty() ? -1 : roomOrder().back(); }

int32_t previousRoomInOrder(int32_t n) {
    const std::vector<int32_t>& order = roomOrder();
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i] == n) return order[i - 1];
    return -1;
}

int32_t nextRoomInOrder(int32_t n) {
    const std::vector<int32_t>& order = roomOrder();
    for (size_t i = order.size(); i-- > 1;)
        if (order[i - 1] == n) return order[i];
    return -1;
}

int32_t addRoom() {
    auto* room = new Room();
    room->makeEmptyEntry();
    return appendRoom(room);
}

int32_t duplicateRoom(int32_t n) {
    const Room* source = getRoom(n);
    if (!source) return -1;
    auto* room = new Room();
    room->ownsEntry = true;  // its creation lists are its own copy
    room->copyFrom(source, false);
    return appendRoom(room);
}

bool assignRoom(int32_t n, int32_t m) {
    const Room* source = getRoom(m);
    Room* old = getRoom(n);
    if (!source || !old) return false;
    // The copy is made before the old asset goes, so a room can be assigned to
    // itself. An asset is a template: it takes the creation lists, never
    // instances made from them.
    auto* room = new Room();
    room->copyFrom(source, false);
    room->setName(old->name.c_str());
    if (currentRoom == old) currentRoom = nullptr;
    delete old;
    roomSlots[size_t(n)].room = room;
    return true;
}

bool loadRoomChunk(ByteReader& chunk) {
    freeRoomAssets();
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) return false;
    roomSlots.resize(offsets.size());
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) continue;
        auto* room = new Room();
        roomSlots[i].room = room;
        room->loadFromChunk(chunk, offsets[i]);
        roomSlots[i].name = room->name;
    }
    return !chunk.failed();
}

bool prepareRooms() { return true; }

void resetRoomTable() { freeRoomAssets(); }

void freeRoomAssets() {
    for (RoomSlot& slot : roomSlots) {
        if (slot.room == currentRoom) currentRoom = nullptr;
        delete slot.room;
    }
    roomSlots.clear();
}

void freeRoomTable() {
    freeRoomAssets();
    currentRoom = nullptr;
    gameGlobals.cursorFrame = 0;
}

void installRoomTableHooks() {
    // A load pass in layer mode starts with no cameras but the default one.
    loaderHooks.resetRooms = [] {
        resetRoomTable();
        if (gameData.layerMode) {
            cameraManager.clear();
            createDefaultCamera();
        }
    };
    loaderHooks.loadRoomChunk = loadRoomChunk;
    loaderHooks.prepareRooms = prepareRooms;
    loaderHooks.freeRooms = freeRoomAssets;
    loaderHooks.takeGeneralValues = takeGeneralValues;
    // A speed that is not a finite positive number leaves the timer following the clock.
    loaderHooks.setGameSpeed = [](double framesPerSecond) {
        gameFrameTimer.setRate(std::isfinite(framesPerSecond) && framesPerSecond > 0 ? framesPerSecond : 0.0);
    };
    // Rooms join the resource-name object under their names.
    resourceNameSources[int32_t(ResourceKind::Room)] = {roomCount, [](int32_t n) -> const char* {
        return roomExists(n) ? roomName(n) : nullptr;
    }};
}

#include "world/rooms/room_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "world/room.h"

namespace {

constexpr const char* kMissingRoomName = "<undefined>";

struct RoomSlot {
    Room* room = nullptr;  // owned
    std::string name;
};
std::vector<RoomSlot> roomSlots;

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

bool loadRoomChunk(ByteReader& chunk) {
    freeRoomTable();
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

void freeRoomTable() {
    for (RoomSlot& slot : roomSlots) {
        if (slot.room == currentRoom) currentRoom = nullptr;
        delete slot.room;
    }
    roomSlots.clear();
}

void installRoomTableHooks() {
    loaderHooks.loadRoomChunk = loadRoomChunk;
    loaderHooks.prepareRooms = prepareRooms;
    loaderHooks.freeRooms = freeRoomTable;
}

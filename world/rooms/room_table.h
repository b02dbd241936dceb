#pragma once
// The room table: the room assets read from the ROOM chunk, by index and by
// name. Entering rooms, the room order and adding rooms at run time build on it.
#include <cstdint>

#include "data/byte_reader.h"

struct Room;

// Number of room slots; slots of the chunk with offset 0 stay empty.
int32_t roomCount();
// The room asset of slot n; null when n is out of range or the slot is empty.
Room* getRoom(int32_t n);
bool roomExists(int32_t n);
// The name of room n; a fixed text when there is no such room.
const char* roomName(int32_t n);
// The first non-empty slot whose name equals the text byte for byte; -1 when none.
int32_t findRoomByName(const char* text);

// The ROOM chunk: a count and one file offset per slot (0: empty). A bad offset
// or room entry is recorded on the reader.
bool loadRoomChunk(ByteReader& chunk);
// The post-load step of rooms (nothing to do yet).
bool prepareRooms();
// Destroys every room asset and empties the table.
void freeRoomTable();
// Lets the data loader reach the room table.
void installRoomTableHooks();

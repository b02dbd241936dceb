#pragma once
// The room table: the room assets read from the ROOM chunk, by index and by
// name, the room order of the general chunk, and the assets a game adds,
// duplicates and overwrites at run time. The assets are templates: the rooms
// played in are their runtime copies (world/rooms/room_transitions.h).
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

// The room order read from the general chunk. An empty order has no first and
// no last room (-1 both).
int32_t roomOrderCount();
int32_t firstRoomInOrder();
int32_t lastRoomInOrder();
// The entry before the first place of n from the second place on; -1 when
// there is none (or the order has fewer than two entries).
int32_t previousRoomInOrder(int32_t n);
// The entry after the last place of n before the last place; -1 when none.
int32_t nextRoomInOrder(int32_t n);

// A new blank room asset (speed 30, its own empty creation lists) under a
// made-up name; returns its index.
int32_t addRoom();
// A new asset copied from asset n (settings, world and its own copy of the
// creation lists; no instances); -1 when n does not exist.
int32_t duplicateRoom(int32_t n);
// Replaces asset n with a copy of asset m (n = m included); false when either
// does not exist.
bool assignRoom(int32_t n, int32_t m);

// The ROOM chunk: a count and one file offset per slot (0: empty). A bad offset
// or room entry is recorded on the reader.
bool loadRoomChunk(ByteReader& chunk);
// The post-load step of rooms (nothing to do).
bool prepareRooms();
// Empties the table before a load pass.
void resetRoomTable();
// Destroys every room asset and empties the table (shutdown); the cursor
// frame counter starts again from 0.
void freeRoomTable();
// The same without touching the cursor frame counter (a new data file).
void freeRoomAssets();
// Lets the data loader reach the room table and hand it the id counters.
void installRoomTableHooks();

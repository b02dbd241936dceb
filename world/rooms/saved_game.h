#pragma once
// Saved games: the whole running game (game values, global variables, every
// runtime room with its instances, the virtual keys) as a stream of typed
// values in a buffer or a save file. A load is only scheduled; the next game
// step applies it first. A damaged or foreign stream is refused whole: it is
// read and checked before anything in the running game changes.
#include <cstdint>
#include <string>

class Buffer;
struct RefString;

constexpr int32_t kSavedGameVersion = 851;
// Save files past this size are refused before they are read.
constexpr int64_t kSavedGameFileLimit = int64_t(256) << 20;

// The version of the last game-values section read (0 before any).
extern int32_t savedGameVersion;

// Section 1, the game values. Writing reports whether the buffer took it all.
bool writeGameState(Buffer& buffer);
// Section 3, the rooms; false when a room refuses to be saved or the buffer is full.
bool writeRoomStates(Buffer& buffer);
bool writeRealToBuffer(Buffer& buffer, double value);

// Sections 1 to 4 at the buffer's position; false (position put back) when the
// id names no buffer or the whole stream does not fit.
bool saveGameToBuffer(int32_t bufferId);
// Sections 1 to 4 into a file of the save area, replacing it atomically; false
// with nothing written when the stream or the file cannot be made.
bool saveGameToFile(const char* name);
// Makes the buffer the pending load; false (after a message) when a file load
// is pending or the id names no buffer.
bool scheduleGameLoad(int32_t bufferId);
// Reads a save file (save area first, then the bundle) into a new buffer and
// schedules it; a missing name or unreadable file gives a message only.
void loadGameFromFile(const RefString* name);
void loadGameFromFile(const char* name);
// Applies the pending load: true when a whole, valid stream replaced the game;
// false when nothing was pending or the stream was refused (game unchanged).
bool applyPendingLoadedGame();
// Whether a load is pending, and dropping it (game end, tests).
bool gameLoadPending();
void cancelPendingGameLoad();

#pragma once
// Moving the game from room to room: entering a room (its runtime copy made on
// the first visit, woken on later visits of a persistent room), leaving it
// (carrying persistent instances out), and the start and end of a game run,
// with the game-wide values they reset.
#include <cstddef>
#include <cstdint>
#include <vector>

class Buffer;
struct Instance;
struct Room;

// The rooms played in, by room index: a slot stays null until its room is
// first entered and then holds the runtime copy of the asset. A persistent
// room keeps its copy after it is left; other copies go when their room is left.
struct RuntimeRoomTable {
    std::vector<Room*> rooms;  // owned

    int32_t count() const { return int32_t(rooms.size()); }
    Room* at(int32_t index) const { return index >= 0 && index < count() ? rooms[size_t(index)] : nullptr; }
    // Grows with null slots; shrinking destroys the rooms cut off.
    void resize(int32_t n);
    // Destroys every room and empties the table.
    void clear();
};
extern RuntimeRoomTable& runtimeRoomTable;

// Persistent instances between leaving one room and entering the next: plain
// copies that belong to no room, object list, layer or id map. Each leave
// starts it with room for 10; it grows by 5 at a time.
struct CarriedInstanceList {
    Instance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // Deletes the entries and starts again with room for 10.
    void reset();
    void append(Instance* instance);
    // Deletes the entries and frees the storage.
    void release();
};
extern CarriedInstanceList carriedInstances;

// What room changes call in the subsystems above world/; the host fills them
// at start-up. A null hook does nothing (the extension hooks then report
// success, the debugger wait is off).
struct GameRunHooks {
    void (*clearInputState)() = nullptr;
    void (*clearVirtualKeys)() = nullptr;
    void (*setCursorShape)(int32_t shape) = nullptr;  // 0 the arrow, -1 none
    void (*setTextureInterpolation)(bool on) = nullptr;
    void (*resetRenderStates)() = nullptr;
    // Particles, extensions, sounds and text drawing, once they exist.
    void (*clearEffectParticles)() = nullptr;
    void (*attachParticleSystemsToRoom)() = nullptr;
    void (*detachParticleSystemsFromRoom)() = nullptr;
    bool (*runExtensionInitFunctions)() = nullptr;
    bool (*runExtensionFinalFunctions)() = nullptr;
    void (*stopAllSounds)(bool flag) = nullptr;
    void (*resetTextDrawState)() = nullptr;
    // Sizes the back buffer for the room just entered (graphics/).
    void (*fitRenderSizeToRoom)() = nullptr;
    // The remote debugger asked the game to wait before its first room.
    bool (*debuggerStartWait)() = nullptr;
    // Starts the profiler as the game starts: capture mode while the debugger
    // holds the start, else report mode when the command line asks for a report.
    void (*startProfiler)(bool debuggerHold) = nullptr;
    // The virtual-key section of saved games (host/); loading changes the
    // keys only when the section reads whole.
    void (*saveVirtualKeys)(Buffer& stream) = nullptr;
    bool (*loadVirtualKeys)(Buffer& stream) = nullptr;
};
extern GameRunHooks gameRunHooks;

// Enters room index; starting is set only for the first room of a game run.
// A room that does not exist is refused with a fatal runtime error naming the
// index, and the pending room code becomes the abort code.
void gotoRoom(int32_t index, bool starting);
// Leaves the current room; endingGame adds the game-end event.
void leaveRoom(bool endingGame);
// Starts a game run in the first room of the room order (an empty order is a
// fatal error with a clear message).
void startGame();
// Enters the first room of the room order (the start of a run, or once the
// remote debugger releases the start-up wait).
void enterFirstRoom();
// Ends a game run: the room is left with the game-end event and every runtime
// room is destroyed.
void endGame();
void setCurrentRoom(Room* room);
// Deletes the carried instances and frees their list (shutdown).
void freeCarriedInstances();
// Destroys every runtime room and the carried instances (shutdown).
void freeRuntimeRooms();

// The game-wide values to their start values (module start) and their
// texts freed (shutdown).
void initGameGlobals();
void freeGameGlobals();

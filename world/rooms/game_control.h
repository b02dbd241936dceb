#pragma once
// The pending room change that the frame tick acts on, the end-of-game
// request, and the game-wide values (score, lives, health, captions, ...)
// that scripts read and write as built-in variables and saved games store.
#include <cstdint>

struct RefString;
struct Value;

// Codes of the pending room change; room indexes (0 and up) request that room.
namespace PendingRoomCode {
constexpr int32_t None = -1;
constexpr int32_t EndGame = -100;
constexpr int32_t RestartGame = -200;
constexpr int32_t LoadGame = -300;
constexpr int32_t Abort = -400;  // stop at once: fatal error, failed room request, game switch
}  // namespace PendingRoomCode

extern int32_t pendingRoomCode;

// Start values of health and its caption (the caption's text is 8 bytes).
constexpr double kDefaultHealth = 100.0;
constexpr const char* kDefaultHealthCaption = "Health: ";

// The game-wide values. The captions are counted references, or null for
// none (an empty text); whoever replaces one drops the old reference.
struct GameGlobals {
    bool running = false;
    bool debuggerHold = false;  // the remote debugger holds the game
    int32_t gameId = 0;         // from the general chunk
    int32_t roomIndex = 0;      // index of the current room
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = true;
    bool captionsSet = false;  // set once a script configures the caption display
    RefString* scoreCaption = nullptr;
    int32_t lives = -1;
    bool showLives = false;
    RefString* livesCaption = nullptr;
    double health = kDefaultHealth;
    bool showHealth = false;
    RefString* healthCaption = nullptr;  // the game start gives it kDefaultHealthCaption
    int32_t cursorSprite = -1;           // sprite drawn as the mouse cursor, -1 for none
    int32_t cursorFrame = 0;             // +1 at the end of every completed step
    bool automaticDrawing = true;
    RefString* loadRequestFileName = nullptr;  // the saved game a pending load reads
};
extern GameGlobals gameGlobals;

// Asks for room index as the next room (the frame tick enters it after the
// step) and sets the transition kind to 0. A room that does not exist raises
// a fatal runtime error naming the index and asks for the abort instead.
void requestRoomGoto(int32_t index);

// Requests the end of the game (used instead of ending the process when the
// game was launched from another game).
void quitGame();

// Calls into dynamic libraries that scripts bind by name; net/ fills these at
// start-up. A null member means the service is absent.
struct ExternalCallHooks {
    // The new function's id, or -1 when the library or function cannot be bound.
    // kinds holds argumentCount entries: 1 for text, anything else real.
    int32_t (*define)(const char* library, const char* function, int32_t convention, int32_t argumentCount,
                      const int32_t* kinds, bool resultIsText) = nullptr;
    // Calls function id with argumentCount values and writes its result.
    void (*call)(int32_t id, int32_t argumentCount, Value* arguments, Value& result) = nullptr;
    // Unloads the library of every function bound from that library name.
    void (*freeLibrary)(const char* library) = nullptr;
};
extern ExternalCallHooks externalCallHooks;

// What the game-control built-ins reach of the host: the main window, the
// render device and the window's text. Null members answer null / do nothing.
struct GameControlHostHooks {
    void* (*mainWindowHandle)() = nullptr;
    void* (*renderDeviceHandle)() = nullptr;
    void (*setWindowText)(const char* utf8) = nullptr;
};
extern GameControlHostHooks gameControlHostHooks;

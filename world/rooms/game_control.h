#pragma once
// The pending room change that the frame tick acts on, the end-of-game
// request, and the game-wide values (score, lives, health, captions, ...)
// that scripts read and write as built-in variables and saved games store.
#include <cstdint>

struct RefString;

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

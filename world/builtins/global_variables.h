#pragma once
// The game's global built-in variables (ids 85 to 202, after the instance
// variables): the running script's arguments, value-model constants, the
// current room, score, lives and health with their captions, names and
// directories, input, clock and calendar, the running event and the last
// error. Getters ignore self.
#include <cstdint>
#include <string>

// Registers ids 85 to 202 in order (the room background and view variables in
// their place), then the platform variables through the hook below.
void registerGlobalVariables();

// Keeps the game directory: the path up to and including its last '/' (else
// its last '\'), logged in three lines. Only the first call of a process acts;
// a path without a separator keeps an empty directory and logs nothing.
void initGameDirectory(const char* path);
// The kept game directory ("" before initGameDirectory).
const std::string& gameDirectory();

// Ids the rest of the runtime names.
namespace GlobalVariableId {
constexpr int32_t First = 85;
constexpr int32_t Argument = 86;
constexpr int32_t Argument0 = 87;
constexpr int32_t ArgumentCount = 103;
constexpr int32_t Room = 109;
constexpr int32_t InstanceCount = 125;
constexpr int32_t FirstRoomBackground = 136;
constexpr int32_t LastRoomView = 169;
constexpr int32_t ApplicationSurface = 202;
constexpr int32_t Count = 118;  // ids 85 to 202
}  // namespace GlobalVariableId

// Services of the host that the global variables read and write (input of
// pointer device 0 and the keyboard, the temporary directory, the overlay's
// frame rate) and the host's own variables registered after these; and the
// application surface of graphics/. The host and graphics/ fill them at
// start-up; an unset hook reads 0 or the empty text and writes nothing.
struct GlobalVariableHooks {
    int32_t (*mouseRoomX)(int32_t device) = nullptr;
    int32_t (*mouseRoomY)(int32_t device) = nullptr;
    int32_t (*currentMouseButton)(int32_t device) = nullptr;
    void (*setCurrentMouseButton)(int32_t button, int32_t device) = nullptr;  // only 1 to 3 take effect
    int32_t (*lastMouseButton)(int32_t device) = nullptr;
    void (*setLastMouseButton)(int32_t button, int32_t device) = nullptr;
    int32_t (*currentKeyCode)() = nullptr;
    void (*setCurrentKeyCode)(int32_t code) = nullptr;  // only codes below 256 take effect
    int32_t (*lastKeyCode)() = nullptr;
    void (*setLastKeyCode)(int32_t code) = nullptr;
    int32_t (*lastCharacter)() = nullptr;  // a code point
    void (*setLastCharacter)(int32_t codePoint) = nullptr;
    const char* (*keyboardText)() = nullptr;  // UTF-8
    void (*setKeyboardText)(const char* utf8) = nullptr;  // null clears it
    const std::string& (*tempDirectory)() = nullptr;
    float (*instantFrameRate)() = nullptr;
    // The application surface's id (graphics/); null: none (-1).
    int32_t (*applicationSurface)() = nullptr;
    // Registers the host's platform variables, which take the ids from 203 on.
    void (*registerPlatformVariables)() = nullptr;
};
extern GlobalVariableHooks globalVariableHooks;

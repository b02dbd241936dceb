#pragma once
// The game-control family of built-ins: performing events from code, binding
// and calling functions of dynamic libraries, window and device handles, debug
// and test output, process priority, alarms and variables reached by name, the
// clipboard and the game speed. The date and time members (positions 52 to
// 100) are in date_time_builtins.
#include <cstdint>

struct Instance;

constexpr int32_t kGameControlBuiltinCount = 102;

// Registers the rows in their fixed order; while external calls are disabled
// the 21 library rows (positions 5 to 25) are left out.
void registerGameControlBuiltins();

// Performs the running event's handler of the parent of the object that owns
// the running handler, on self with other; nothing when there is none.
void runParentEvent(Instance* self, Instance* other);

// The nice value the main thread gets for a priority level (-3 to 3; others 0).
int gameControlNiceValue(int32_t level);

// The marker that ends the process from the test output.
constexpr const char* kTestOutputQuitMarker = "@@QUIT";

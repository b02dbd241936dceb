#pragma once
// The built-in variable table as the game sees it: filled once at start-up,
// instance variables first (ids 0 to 84), then the game's global variables.
// Instance getters and setters act on the Instance given as self; without one
// (no self, or a self that is not an instance) they fail, and the interpreter
// reports its read or write error.
#include <cstdint>

#include "world/instances/instance_motion.h"

struct Value;

// Empties the table and registers every built-in variable in the order that
// fixes their ids. Runs before a data file's code is bound to the ids.
void initBuiltinVariables();
// Ids 0 to 84.
void registerInstanceVariables();

// Writes one line per table entry, settable or read-only, into the save
// area's BuiltinVariableDumpFile; does nothing when it cannot be written.
void dumpBuiltinVariableNames();
constexpr const char* BuiltinVariableDumpFile = "builtin_variables.txt";

// The instance's box, recomputed first (with the collision tree's update) when it is dirty.
InstanceBox boundingBoxOf(Instance& instance);

// Ids the rest of the runtime names.
namespace InstanceVariableId {
constexpr int32_t X = 0;
constexpr int32_t Alarm = 15;
constexpr int32_t Depth = 19;
constexpr int32_t FirstPhysics = 53;
constexpr int32_t LastPhysics = 80;
constexpr int32_t Layer = 84;
constexpr int32_t Count = 85;
}  // namespace InstanceVariableId

// Values the instance table reads from subsystems above this one; unset hooks
// read as "none".
struct InstanceVariableHooks {
    int32_t (*multisampleLevels)() = nullptr;  // bits 2, 4, 8, 16 of the display's sample counts; 0 when unset
    int32_t (*asyncMapId)() = nullptr;         // the map of the asynchronous event being performed; -1 when unset
    int32_t (*purchaseMapId)() = nullptr;      // the map of the purchase result being performed; -1 when unset
    // The physics rows (FirstPhysics to LastPhysics) by id, with the array
    // index as the script gave it; false fails the read or write. Unset: every
    // physics row fails.
    bool (*readPhysics)(int32_t variable, Instance* instance, int32_t index, Value& out) = nullptr;
    bool (*writePhysics)(int32_t variable, Instance* instance, int32_t index, Value& value) = nullptr;
};
extern InstanceVariableHooks instanceVariableHooks;

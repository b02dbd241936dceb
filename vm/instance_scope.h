#pragma once
// What the VM needs of game instances, which world/ owns: the VM sees them only
// as ScriptObject*. world/instances/instance_scope.cpp fills the table at
// start-up (installInstanceScope); a null member means there is no world:
// targets name no instance and nothing is found.
#include <cstdint>

struct ScriptObject;

// How a target walk chooses its instances. All (-3) walks the current room's
// active list; an object index walks the object type's list of its own and its
// descendants' instances; an id names the one instance of that id. Only
// eligible instances (neither destroyed nor deactivated) count unless a flag says more.
namespace TargetWalk {
enum : uint32_t {
    // Self (-1) and other (-2) name those instances (else they name nothing).
    SelfAndOther = 1u << 0,
    // Every member of a list counts, and the instance of an id whatever its state.
    EveryMember = 1u << 1,
    // The instance of an id counts while deactivated too (never once destroyed).
    IdMayBeDeactivated = 1u << 2,
    // After an object type's list, the instances whose object change or
    // activation change waits for the next flush, in that order...
    ObjectChangesPending = 1u << 3,
    ActivationsPending = 1u << 4,
    // ...matched by object type inheritance (else by the exact object index).
    PendingByInheritance = 1u << 5,
    // An object index without an object type names nothing, pending instances included.
    RequireObjectType = 1u << 6,
    // An instance an object's walk meets again moves to the end and is visited once.
    Deduplicate = 1u << 7,
};
}  // namespace TargetWalk

// Called once per instance of a walk; false ends the walk.
using TargetVisitor = bool (*)(ScriptObject* instance, void* context);

struct InstanceScopeHooks {
    // Visits the instances a target names under the walk flags; answers how many
    // were visited, or -1 when the target names no set of instances.
    int32_t (*forEachTarget)(int32_t target, uint32_t walk, TargetVisitor visit, void* context) = nullptr;
    // The first instance the same walk would visit, or null.
    ScriptObject* (*firstOfTarget)(int32_t target, uint32_t walk) = nullptr;
    // The instance of an id unless destroyed (deactivated ones are found), else null.
    ScriptObject* (*findInstance)(int32_t id) = nullptr;
    // The id and the object index of an instance.
    int32_t (*instanceId)(const ScriptObject* instance) = nullptr;
    int32_t (*objectIndexOf)(const ScriptObject* instance) = nullptr;
    // The name of an object type; the empty text when the index names none.
    const char* (*objectName)(int32_t objectIndex) = nullptr;
    // Asks for the end of the game after the current step.
    void (*requestGameEnd)() = nullptr;
    // Asks the frame tick to stop at once (a fatal error).
    void (*requestAbort)() = nullptr;
};
extern InstanceScopeHooks instanceScopeHooks;

// The hooks, answering as for no instances when world/ is absent.
int32_t visitTargetInstances(int32_t target, uint32_t walk, TargetVisitor visit, void* context);
ScriptObject* firstTargetInstance(int32_t target, uint32_t walk);
ScriptObject* findLiveInstance(int32_t id);
// The name of the object type of an index, or of an instance's type.
const char* objectTypeName(int32_t objectIndex);
const char* instanceObjectTypeName(const ScriptObject* instance);

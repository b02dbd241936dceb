#pragma once
// Stop-the-world mark-and-sweep of script objects, in object-model mode only.
#include <cstddef>
#include <cstdint>

struct ScriptObject;

// Incremented at the start of every collection; objects and arrays keep the
// stamp of the last collection that marked them.
extern uint32_t CollectionStamp;

// With null: marks from the roots and releases every unmarked object; false.
// With an object: marks only, frees nothing; true when that object was not reached.
// Outside object-model mode, or before markWorldRootsHook is filled: frees
// nothing and answers false.
// Roots: the global object; what markWorldRootsHook marks (the current room's
// instances and the layer and camera script instances when a room is current;
// every container's values always); what markObjectModelRootsHook marks. Marking follows object and
// accessor values, array elements and scope links (a closure's enclosing locals).
bool collectGarbage(ScriptObject* object);

// Marks the roots that higher folders own (the object model's standard
// prototypes, the current exception, the locals of running calls); null when none.
extern void (*markObjectModelRootsHook)(uint8_t* marks, size_t length);

// Marks the roots that world/ owns: the current room's instances, the layer and
// camera script instances, and every container's values (installCollectorRoots).
extern void (*markWorldRootsHook)(uint8_t* marks, size_t length);

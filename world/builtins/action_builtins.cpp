// The action family's registration: its four slices in position order.
#include "world/builtins/action_builtins.h"

#include "vm/builtin_registry.h"
#include "world/builtins/action_builtins_rows.h"

// Defines the particle state and hooks the actions share; registration empties the former, then
// adds the four row tables.
ActionParticleState actionParticleState;
ActionBuiltinHooks actionBuiltinHooks;

void registerActionBuiltins() {
    actionParticleState.system = -1;
    // The arrays lack default initialisers, so before this loop their slots hold 0, not the -1
    // meaning none.
    for (int32_t i = 0; i < kActionParticleSlots; ++i) {
        actionParticleState.types[i] = -1;
        actionParticleState.emitters[i] = -1;
    }
    registerBuiltinTable(action_builtins::kMotionRows);
    registerBuiltinTable(action_builtins::kInstanceRows);
    registerBuiltinTable(action_builtins::kConditionRows);
    registerBuiltinTable(action_builtins::kMediaRows);
}

#pragma once
// Shared by the instance family's sources: the call record each built-in
// body receives (the registry's, with self and other read as instances) and
// each source's slice of the registration table.
#include <cstddef>
#include <cstdint>

#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"
#include "world/instances/instance.h"

// The instance family reads self and other as instances: a caller that is not
// an instance arrives as null.
template <>
inline Instance* callObjectAs<Instance>(ScriptObject* object) {
    return object && object->isInstance ? static_cast<Instance*>(object) : nullptr;
}

namespace instance_builtins {

// The call record of the family's bodies; rows wrap them in entry<N, Body>.
using Call = BasicCall<Instance>;

// The instance's id, or the instance itself in object-model mode; -4 for none.
void setInstanceResult(Value* result, Instance* instance);

// Moves self to a random place free of solids, snapped to the grid, within
// the room and keeping its box inside; after that many failed attempts it stays.
void jumpToRandomFreePlace(Instance* self, int32_t hsnap, int32_t vsnap, int32_t attempts);

// The slices in position order: 0 to 42, 43 to 87, 88 to 93.
constexpr size_t kMotionRowCount = 43;
constexpr size_t kWorldRowCount = 45;
constexpr size_t kGeometryRowCount = 6;
extern const BuiltinTableRow kMotionRows[kMotionRowCount];
extern const BuiltinTableRow kWorldRows[kWorldRowCount];
extern const BuiltinTableRow kGeometryRows[kGeometryRowCount];

}  // namespace instance_builtins

#pragma once
// Shared by the instance family's sources: the call record each built-in
// body receives, the wrapper that checks the argument count and finds the
// instances, and each source's slice of the registration table.
#include <cstddef>
#include <cstdint>

#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"
#include "world/instances/instance.h"

namespace instance_builtins {

struct Call {
    Value* result;
    Instance* self;   // null when the caller is not an instance
    Instance* other;  // likewise
    Value* args;
};

inline Instance* asInstance(ScriptObject* object) {
    return object && object->isInstance ? static_cast<Instance*>(object) : nullptr;
}

// The body runs only with the N arguments it reads.
template <int32_t N, void (*Body)(Call&)>
void entry(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, N)) return;
    Call call{result, asInstance(self), asInstance(other), args};
    Body(call);
}

// The instance's id, or the instance itself in object-model mode; -4 for none.
void setInstanceResult(Value* result, Instance* instance);
// The non-fatal error of an entry whose subsystem is not part of this build.
void reportUnavailable(Call&);

// The slices in position order: 0 to 42, 43 to 87, 88 to 93.
constexpr size_t kMotionRowCount = 43;
constexpr size_t kWorldRowCount = 45;
constexpr size_t kGeometryRowCount = 6;
extern const BuiltinTableRow kMotionRows[kMotionRowCount];
extern const BuiltinTableRow kWorldRows[kWorldRowCount];
extern const BuiltinTableRow kGeometryRows[kGeometryRowCount];

}  // namespace instance_builtins

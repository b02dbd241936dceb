#pragma once
// The instance variables that read and write an instance's body in room
// units and degrees, and the contacts of the collision being reported. The
// instance variable table reaches them through its hooks.
#include <cstdint>

#include "world/builtins/instance_variables.h"

struct Instance;
struct Value;

// The variables' ids in the instance table.
namespace PhysicsVariable {
constexpr int32_t Angle = 53;
constexpr int32_t X = 54;
constexpr int32_t Y = 55;
constexpr int32_t AngularVelocity = 56;
constexpr int32_t VelocityX = 57;
constexpr int32_t VelocityY = 58;
constexpr int32_t StepSpeedX = 59;
constexpr int32_t StepSpeedY = 60;
constexpr int32_t AngularDamping = 61;
constexpr int32_t LinearDamping = 62;
constexpr int32_t Bullet = 63;
constexpr int32_t FixedRotation = 64;
constexpr int32_t Active = 65;
constexpr int32_t Mass = 66;
constexpr int32_t Inertia = 67;
constexpr int32_t CentreX = 68;
constexpr int32_t CentreY = 69;
constexpr int32_t StepSpeed = 70;
constexpr int32_t Dynamic = 71;
constexpr int32_t Kinematic = 72;
constexpr int32_t Sleeping = 73;
constexpr int32_t PreviousX = 74;
constexpr int32_t PreviousY = 75;
constexpr int32_t ContactCount = 76;
constexpr int32_t ContactX = 77;
constexpr int32_t ContactY = 78;
constexpr int32_t ContactNormalX = 79;
constexpr int32_t ContactNormalY = 80;
}  // namespace PhysicsVariable
static_assert(PhysicsVariable::Angle == InstanceVariableId::FirstPhysics);
static_assert(PhysicsVariable::ContactNormalY == InstanceVariableId::LastPhysics);

// False when the variable's needs (a body, the current room's world) are not
// met, for a contact the instance is not in, for an index outside the
// contact, for a write to a read-only row and for a written value that is not
// finite (or a negative damping); the body then stays as it was.
bool readPhysicsVariable(int32_t variable, Instance* instance, int32_t index, Value& out);
bool writePhysicsVariable(int32_t variable, Instance* instance, int32_t index, Value& value);

// The read as a real; 0 when the read fails.
double physicsVariableOr0(int32_t variable, Instance& instance);

// Fills the instance variable table's physics hooks.
void installPhysicsVariableHooks();

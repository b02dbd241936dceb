#pragma once
// Joints between two instances' bodies: the record that gives a library joint
// its script id, the registry of all records (shared by every world), and the
// value codes scripts read and write.
#include <box2d/b2_joint.h>

#include <cstdint>

class PhysicsWorld;

// The kinds a joint record can be, numbered as scripts and the drawing see
// them. A rope is a distance joint of the library without a spring.
enum class JointKind : int32_t {
    Revolute = 1,
    Prismatic = 2,
    Distance = 3,
    Pulley = 4,
    Gear = 6,
    Wheel = 7,
    Weld = 8,
    Friction = 9,
    Rope = 10,
};

namespace JointValue {
constexpr int32_t AnchorAX = 0;
constexpr int32_t AnchorAY = 1;
constexpr int32_t AnchorBX = 2;
constexpr int32_t AnchorBY = 3;
constexpr int32_t ReactionForceX = 4;
constexpr int32_t ReactionForceY = 5;
constexpr int32_t ReactionTorque = 6;
constexpr int32_t MotorSpeed = 7;
constexpr int32_t Angle = 8;
constexpr int32_t MotorTorque = 9;
constexpr int32_t MaxMotorTorque = 10;
constexpr int32_t Translation = 11;
constexpr int32_t Speed = 12;
constexpr int32_t MotorForce = 13;
constexpr int32_t MaxMotorForce = 14;
constexpr int32_t Length = 15;
constexpr int32_t LengthB = 16;
constexpr int32_t DampingRatio = 17;
constexpr int32_t Frequency = 18;
constexpr int32_t LowerAngleLimit = 19;
constexpr int32_t UpperAngleLimit = 20;
constexpr int32_t LimitEnabled = 21;
constexpr int32_t MaxLength = 22;
constexpr int32_t MaxTorque = 23;
constexpr int32_t MaxForce = 24;
}  // namespace JointValue

// Code 21 switches the limit on above this.
constexpr float JointLimitThreshold = 0.5f;
constexpr int32_t JointRegistryBuckets = 64;  // a power of two

struct PhysicsJoint {
    PhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;  // owned by the world's library world
    int32_t id = 0;
    JointKind kind = JointKind::Revolute;
    // The library takes a stiffness and a damping; the record keeps what the
    // script set, so reads give it back (distance, wheel, weld).
    float frequency = 0;
    float dampingRatio = 0;
    // The registry bucket's list.
    PhysicsJoint* next = nullptr;
    PhysicsJoint* previous = nullptr;

    // Revolute, prismatic and wheel joints: both bodies woken, then the switch.
    void enableMotor(bool on);
    // Reads scale lengths by the current room's world (the joint's own when
    // the room has none); a code the kind lacks reads 0.
    float getValue(int32_t code) const;
    // A code the kind lacks, or a read-only one, is ignored. False, with a
    // non-fatal error, when the value is refused (limits that would cross, a
    // value the library cannot take); the joint is then unchanged.
    bool setValue(int32_t code, float value);
    // The frequency and damping ratio handed to the library as its stiffness
    // and damping; a distance joint with a spring loses its fixed length.
    void applySpring();
};

// The id the next registered joint gets minus one; ids start at 1 and are never reused.
extern int32_t nextJointId;

// Enters a record for the library joint (its user data names the record).
PhysicsJoint* registerJointRecord(PhysicsWorld* world, b2Joint* joint, JointKind kind);
PhysicsJoint* findJoint(int32_t id);
PhysicsJoint* findJointByLibraryJoint(const b2Joint* joint);
// Takes the record out of the registry and frees it; the library joint is the caller's.
void unregisterJoint(PhysicsJoint* record);
int32_t registeredJointCount();
// Calls visit(PhysicsJoint*) for every record; visit may not unregister.
template <typename Visit>
void forEachJoint(Visit visit);

namespace joint_registry {
extern PhysicsJoint* heads[JointRegistryBuckets];
}

template <typename Visit>
void forEachJoint(Visit visit) {
    for (PhysicsJoint* head : joint_registry::heads)
        for (PhysicsJoint* j = head; j; j = j->next) visit(j);
}

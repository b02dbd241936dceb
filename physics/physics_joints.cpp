/*
 * Creates the joints that tie two physics bodies together, hands them out as integer ids, and
 * later reads, changes or destroys them through those ids. Creation validates its arguments, wakes
 * both bodies, fills a library definition and passes it to registerJoint, which pairs the new
 * library joint with a PhysicsJoint record. The records sit in one hashed registry shared by all
 * worlds, and record and library joint point at each other, so both must be released together and
 * in the right order. Room coordinates are multiplied by the world's scale on the way in, and
 * positions and lengths read back are divided by it. Spring settings are kept on the record as
 * frequency and damping ratio, and applySpring turns them into what the library stores.
 */
#include "physics/physics_joints.h"

#include <box2d/b2_body.h>
#include <box2d/b2_common.h>
#include <box2d/b2_distance_joint.h>
#include <box2d/b2_friction_joint.h>
#include <box2d/b2_gear_joint.h>
#include <box2d/b2_prismatic_joint.h>
#include <box2d/b2_pulley_joint.h>
#include <box2d/b2_revolute_joint.h>
#include <box2d/b2_weld_joint.h>
#include <box2d/b2_wheel_joint.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "physics/physics_body.h"
#include "physics/physics_checks.h"
#include "physics/physics_world.h"

// Last id handed out. It is raised before use, so the first joint gets 1, and destroying a joint
// does not give its id back: a stale id finds nothing instead of reaching a newer joint.
int32_t nextJointId = 0;

namespace joint_registry {
// Each bucket is a doubly linked list of records, with its head here and its tail below. New
// records go on the tail, so a bucket stays in creation order. Both ends are null when the bucket
// is empty.
PhysicsJoint* heads[JointRegistryBuckets] = {};
PhysicsJoint* tails[JointRegistryBuckets] = {};
int32_t count = 0;
}  // namespace joint_registry

namespace {

// The mask equals a remainder only while the bucket count is a power of two. With 32 buckets, for
// instance, id 35 gives 35 & 31 = 3; a count of 30 would leave some buckets unreachable.
int32_t bucketOf(int32_t id) { return id & (JointRegistryBuckets - 1); }

// A sleeping body is skipped by the solver, so a motor change would show no effect until something
// else woke the pair.
void wakeBodies(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

// The scale and step of the current room's world, or of the joint's own
// world when the room has none.
const PhysicsWorld& readingWorld(const PhysicsJoint& j) {
    const PhysicsWorld* current = currentPhysicsWorld();
    return current ? *current : *j.world;
}

// An update speed of zero or below gives 0 in place of a division by zero, and the reactions and
// motor readings multiplied by it then come out as 0.
float inverseStep(const PhysicsWorld& w) { return w.updateSpeed > 0 ? 1.0f / float(w.updateSpeed) : 0.0f; }

// enableMotor and the motor speed case of setValue treat whatever passes here and is neither
// revolute nor prismatic as a wheel joint. Adding a kind to this list needs a branch of its own in
// both, or the cast there would be to the wrong type.
bool hasMotor(JointKind k) { return k == JointKind::Revolute || k == JointKind::Prismatic || k == JointKind::Wheel; }
// These are the kinds applySpring has a case for; the two lists have to stay in step, or a stored
// setting would not reach the library joint.
bool hasSpring(JointKind k) { return k == JointKind::Distance || k == JointKind::Wheel || k == JointKind::Weld; }

// Joint values against the ranges the library's solver holds (library units).
bool jointPointsUsable(std::initializer_list<b2Vec2> points, const char* operation) {
    // One bad point fails the whole list, and the check is reported once per call however many
    // points are out of range.
    bool ok = true;
    for (const b2Vec2& p : points) ok = ok && within(p, PhysicsMaxPosition);
    return physicsCheck(ok, "anchors within 1e7 m", operation);
}

// Callers with only one of the two values pass 0 for the other, which passes its range and leaves
// the given value to decide.
bool jointMotorUsable(float limit, float speed, const char* operation) {
    return physicsCheck(withinPositive(limit, PhysicsMaxForce) && within(speed, PhysicsMaxSpeed),
                        "0 <= motor force or torque <= 1e30, motor speed within 1e7", operation);
}

bool jointSpringUsable(float frequency, float damping, const char* operation) {
    return physicsCheck(withinPositive(frequency, PhysicsMaxMaterial) && withinPositive(damping, PhysicsMaxMaterial),
                        "0 <= frequency and damping ratio <= 1e6", operation);
}

// The library normalises an axis by its length: both must be finite and the
// length above 0 (components whose squares overflow or vanish are refused).
bool jointAxisUsable(const b2Vec2& axis, const char* operation) {
    // A non-finite axis is given length 0 and so fails the same test as a zero axis. For example
    // (3, 4) has length 5 and passes, while (1e30, 0) squares to infinity and is refused.
    const float length = finite(axis) ? axis.Length() : 0;
    return physicsCheck(std::isfinite(length) && length > b2_epsilon, "an axis of finite, non-zero length", operation);
}

}  // namespace

// ---------------------------------------------------------------- registry

PhysicsJoint* registerJointRecord(PhysicsWorld* world, b2Joint* joint, JointKind kind) {
    using namespace joint_registry;
    // The registry owns the record until unregisterJoint deletes it. The joint must not be null,
    // since its user data is written just below.
    auto* record = new PhysicsJoint;
    record->world = world;
    record->joint = joint;
    record->id = ++nextJointId;
    record->kind = kind;
    // The way back from a library joint to its record, read by findJointByLibraryJoint when only
    // the library's joint is at hand, as when walking a body's joint list.
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    const int32_t b = bucketOf(record->id);
    record->previous = tails[b];
    if (tails[b]) tails[b]->next = record;
    else heads[b] = record;
    tails[b] = record;
    ++count;
    return record;
}

// Walks only the bucket the id falls in. An id that was never issued, or whose joint has been
// destroyed, gives null.
PhysicsJoint* findJoint(int32_t id) {
    for (PhysicsJoint* j = joint_registry::heads[bucketOf(id)]; j; j = j->next)
        if (j->id == id) return j;
    return nullptr;
}

PhysicsJoint* findJointByLibraryJoint(const b2Joint* joint) {
    if (!joint) return nullptr;
    auto* record = reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
    // The pointer is accepted only if the record points back at this same joint. A joint with no
    // record has user data 0 and gives null.
    return record && record->joint == joint ? record : nullptr;
}

// Unlinks and deletes the record but leaves the library joint alone. A caller that has already
// destroyed the library joint must set record->joint to null first, because the back pointer is
// cleared through it and would otherwise be written into freed memory.
void unregisterJoint(PhysicsJoint* record) {
    using namespace joint_registry;
    if (!record) return;
    const int32_t b = bucketOf(record->id);
    // A record without a previous one is the head of its bucket, and one without a next is the
    // tail, so removing the sole record sets both ends to null.
    if (record->previous) record->previous->next = record->next;
    else heads[b] = record->next;
    if (record->next) record->next->previous = record->previous;
    else tails[b] = record->previous;
    if (record->joint) record->joint->GetUserData().pointer = 0;
    --count;
    delete record;
}

int32_t registeredJointCount() { return joint_registry::count; }

// ---------------------------------------------------------------- values

void PhysicsJoint::enableMotor(bool on) {
    // Kinds without a motor ignore the call, and their bodies are not woken.
    if (!hasMotor(kind)) return;
    wakeBodies(joint);
    switch (kind) {
    case JointKind::Revolute: static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on); break;
    case JointKind::Prismatic: static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on); break;
    default: static_cast<b2WheelJoint*>(joint)->EnableMotor(on); break;
    }
}

// Reads one value by its code. A code that does not apply to this kind of joint gives 0, so a
// caller can't tell that from a true zero. Positions, translations and lengths are divided by the
// scale: at 0.1 metres per room unit, an anchor at 2 m reads as 20. Speeds, forces and torques
// stay in library units.
float PhysicsJoint::getValue(int32_t code) const {
    const PhysicsWorld& w = readingWorld(*this);
    const float s = w.scale;
    // Each view is taken only where the kind says the joint is of that type.
    auto revolute = [&] { return static_cast<b2RevoluteJoint*>(joint); };
    auto prismatic = [&] { return static_cast<b2PrismaticJoint*>(joint); };
    auto wheel = [&] { return static_cast<b2WheelJoint*>(joint); };
    auto distance = [&] { return static_cast<b2DistanceJoint*>(joint); };
    auto pulley = [&] { return static_cast<b2PulleyJoint*>(joint); };
    auto friction = [&] { return static_cast<b2FrictionJoint*>(joint); };
    switch (code) {
    case JointValue::AnchorAX: return joint->GetAnchorA().x / s;
    case JointValue::AnchorAY: return joint->GetAnchorA().y / s;
    case JointValue::AnchorBX: return joint->GetAnchorB().x / s;
    case JointValue::AnchorBY: return joint->GetAnchorB().y / s;
    case JointValue::ReactionForceX: return joint->GetReactionForce(inverseStep(w)).x;
    case JointValue::ReactionForceY: return joint->GetReactionForce(inverseStep(w)).y;
    case JointValue::ReactionTorque: return joint->GetReactionTorque(inverseStep(w));
    case JointValue::MotorSpeed:
        if (kind == JointKind::Revolute) return revolute()->GetMotorSpeed();
        if (kind == JointKind::Prismatic) return prismatic()->GetMotorSpeed();
        if (kind == JointKind::Wheel) return wheel()->GetMotorSpeed();
        return 0;
    case JointValue::Angle:
        // Joint angles are returned in radians, unlike the angle limits further down, which are
        // converted to degrees.
        if (kind == JointKind::Revolute) return revolute()->GetJointAngle();
        // For a weld this is the fixed angle given at creation, not the bodies' present angle to
        // each other. createWeldJoint negates it, so a weld made with 90 degrees reads about
        // -1.571.
        if (kind == JointKind::Weld) return static_cast<b2WeldJoint*>(joint)->GetReferenceAngle();
        return 0;
    case JointValue::MotorTorque:
        if (kind == JointKind::Revolute) return revolute()->GetMotorTorque(inverseStep(w));
        if (kind == JointKind::Wheel) return wheel()->GetMotorTorque(inverseStep(w));
        return 0;
    case JointValue::MaxMotorTorque:
        if (kind == JointKind::Revolute) return revolute()->GetMaxMotorTorque();
        if (kind == JointKind::Wheel) return wheel()->GetMaxMotorTorque();
        return 0;
    case JointValue::Translation:
        if (kind == JointKind::Prismatic) return prismatic()->GetJointTranslation() / s;
        if (kind == JointKind::Wheel) return wheel()->GetJointTranslation() / s;
        return 0;
    case JointValue::Speed:
        if (kind == JointKind::Prismatic) return prismatic()->GetJointSpeed();
        if (kind == JointKind::Wheel) return wheel()->GetJointLinearSpeed();
        return 0;
    case JointValue::MotorForce:
        // The one reading that takes the step of the joint's own world.
        return kind == JointKind::Prismatic ? prismatic()->GetMotorForce(inverseStep(*world)) : 0;
    case JointValue::MaxMotorForce: return kind == JointKind::Prismatic ? prismatic()->GetMaxMotorForce() : 0;
    case JointValue::Length:
        if (kind == JointKind::Distance) return distance()->GetLength() / s;
        if (kind == JointKind::Pulley) return pulley()->GetLengthA() / s;
        return 0;
    case JointValue::LengthB: return kind == JointKind::Pulley ? pulley()->GetLengthB() / s : 0;
    // Taken from the record, because the library joint holds only the stiffness and damping worked
    // out from these two settings.
    case JointValue::DampingRatio: return hasSpring(kind) ? dampingRatio : 0;
    case JointValue::Frequency: return hasSpring(kind) ? frequency : 0;
    case JointValue::LowerAngleLimit:
        return kind == JointKind::Revolute ? float(double(revolute()->GetLowerLimit()) * RadiansToDegrees) : 0;
    case JointValue::UpperAngleLimit:
        return kind == JointKind::Revolute ? float(double(revolute()->GetUpperLimit()) * RadiansToDegrees) : 0;
    case JointValue::LimitEnabled: return kind == JointKind::Revolute && revolute()->IsLimitEnabled() ? 1 : 0;
    // A rope is built as a distance joint, so the distance view is the right cast for this kind
    // too.
    case JointValue::MaxLength: return kind == JointKind::Rope ? distance()->GetMaxLength() / s : 0;
    case JointValue::MaxTorque: return kind == JointKind::Friction ? friction()->GetMaxTorque() : 0;
    case JointValue::MaxForce: return kind == JointKind::Friction ? friction()->GetMaxForce() : 0;
    default: return 0;
    }
}

// Changes one value by its code. False means the value was refused and the joint is as it was; a
// code that does not suit the joint's kind changes nothing and still returns true.
bool PhysicsJoint::setValue(int32_t code, float value) {
    auto revolute = [&] { return static_cast<b2RevoluteJoint*>(joint); };
    auto distance = [&] { return static_cast<b2DistanceJoint*>(joint); };
    auto friction = [&] { return static_cast<b2FrictionJoint*>(joint); };
    // This table guards the casts below: most cases cast with no further test of the kind, so a
    // code let through for the wrong kind would reach into an object of another type.
    const bool known = (code == JointValue::MotorSpeed && hasMotor(kind)) ||
                       (code == JointValue::MaxMotorTorque && (kind == JointKind::Revolute || kind == JointKind::Wheel)) ||
                       (code == JointValue::MaxMotorForce && kind == JointKind::Prismatic) ||
                       (code == JointValue::Length && kind == JointKind::Distance) ||
                       ((code == JointValue::DampingRatio || code == JointValue::Frequency) && hasSpring(kind)) ||
                       ((code == JointValue::LowerAngleLimit || code == JointValue::UpperAngleLimit ||
                         code == JointValue::LimitEnabled) &&
                        kind == JointKind::Revolute) ||
                       (code == JointValue::MaxLength && kind == JointKind::Rope) ||
                       ((code == JointValue::MaxTorque || code == JointValue::MaxForce) && kind == JointKind::Friction);
    if (!known) return true;
    if (!physicsCheck(finite(value), "finite joint value", "physics joint value")) return false;
    const char* operation = "physics joint value";
    switch (code) {
    case JointValue::MotorSpeed:
        if (!jointMotorUsable(0, value, operation)) return false;
        wakeBodies(joint);
        if (kind == JointKind::Revolute) revolute()->SetMotorSpeed(value);
        else if (kind == JointKind::Prismatic) static_cast<b2PrismaticJoint*>(joint)->SetMotorSpeed(value);
        else static_cast<b2WheelJoint*>(joint)->SetMotorSpeed(value);
        return true;
    case JointValue::MaxMotorTorque:
        if (!jointMotorUsable(value, 0, operation)) return false;
        if (kind == JointKind::Revolute) revolute()->SetMaxMotorTorque(value);
        else static_cast<b2WheelJoint*>(joint)->SetMaxMotorTorque(value);
        return true;
    case JointValue::MaxMotorForce:
        if (!jointMotorUsable(value, 0, operation)) return false;
        static_cast<b2PrismaticJoint*>(joint)->SetMaxMotorForce(value); return true;
    case JointValue::Length:
        // The length is taken in metres and not multiplied by the scale, whereas getValue divides
        // by the scale when reading it back. At a scale of 0.1, setting 5 reads back as 50.
        if (!physicsCheck(withinPositive(value, PhysicsMaxPosition), "0 <= length <= 1e7 m", operation)) return false;
        distance()->SetLength(value);
        // Setting the length alone leaves the old minimum and maximum in force; applySpring moves
        // them to the new length, or opens them when there is a spring.
        applySpring();
        return true;
    case JointValue::DampingRatio:
        // The new ratio is checked together with the stored frequency and stored only once
        // accepted, so a refusal leaves the record matching the library joint.
        if (!jointSpringUsable(frequency, value, operation)) return false;
        dampingRatio = value;
        applySpring();
        return true;
    case JointValue::Frequency:
        if (!jointSpringUsable(value, dampingRatio, operation)) return false;
        frequency = value;
        applySpring();
        return true;
    case JointValue::LowerAngleLimit:
    case JointValue::UpperAngleLimit: {
        const float radians = float(double(value) * DegreesToRadians);
        // The limit not being set keeps its present value, and the pair is checked as a whole.
        // With limits of 0 and 30 degrees, a lower limit of 60 is refused; moving the range to 60
        // to 90 means raising the upper limit first.
        const float lower = code == JointValue::LowerAngleLimit ? radians : revolute()->GetLowerLimit();
        const float upper = code == JointValue::UpperAngleLimit ? radians : revolute()->GetUpperLimit();
        if (!physicsCheck(lower <= upper, "lower angle limit not above the upper", "physics joint limits"))
            return false;
        revolute()->SetLimits(lower, upper);
        return true;
    }
    case JointValue::LimitEnabled: revolute()->EnableLimit(value > JointLimitThreshold); return true;
    case JointValue::MaxLength:
        if (!physicsCheck(withinPositive(value, PhysicsMaxPosition), "0 <= length <= 1e7 m", operation)) return false;
        distance()->SetMaxLength(value);
        // Keeps the rope's length equal to its maximum, as createRopeJoint sets it up. The maximum
        // is read back because the library may have adjusted the value it was given.
        distance()->SetLength(distance()->GetMaxLength());
        return true;
    case JointValue::MaxTorque:
        if (!jointMotorUsable(value, 0, operation)) return false;
        friction()->SetMaxTorque(value);
        return true;
    case JointValue::MaxForce:
        if (!jointMotorUsable(value, 0, operation)) return false;
        friction()->SetMaxForce(value);
        return true;
    default: return true;
    }
}

// Derives stiffness and damping from the record's frequency and damping ratio and the bodies'
// masses. Two bodies of mass 4 act as a mass of 2; at 1 Hz and ratio 0.5 that gives a stiffness of
// about 79 and a damping of about 12.6. The masses are read at this moment, so a later mass change
// has no effect on the spring until this runs again. A frequency of 0 makes both results 0,
// whatever the ratio.
void PhysicsJoint::applySpring() {
    float stiffness = 0, damping = 0;
    b2Body* a = joint->GetBodyA();
    b2Body* b = joint->GetBodyB();
    switch (kind) {
    case JointKind::Distance: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        // With a spring the length is a rest length; without, it is held.
        if (frequency > 0) {
            d->SetMinLength(0);
            d->SetMaxLength(FLT_MAX);
        } else {
            // The minimum is set twice because the library clamps each bound against the other.
            // Going from 2 m to 5 m, the first call is held at the old maximum of 2, the second
            // raises the maximum to 5, and the third can then reach 5. Going down, the first call
            // lowers the minimum so that the maximum can follow.
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
            d->SetMinLength(d->GetLength());
        }
        break;
    }
    case JointKind::Wheel: {
        b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        auto* w = static_cast<b2WheelJoint*>(joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    case JointKind::Weld: {
        b2AngularStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        auto* w = static_cast<b2WeldJoint*>(joint);
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- world

PhysicsJoint* PhysicsWorld::registerJoint(const b2JointDef& definition, JointKind kind) {
    // The library returns null for a joint asked for while the world is stepping, and the record
    // code uses the joint at once. Callers therefore pass jointBodiesUsable, which includes the
    // lock check, before coming here.
    b2Joint* joint = world->CreateJoint(&definition);
    return registerJointRecord(this, joint, kind);
}

void PhysicsWorld::destroyJointRecord(PhysicsJoint* record) {
    if (!record) return;
    // The library can't remove a joint in the middle of a step, so a locked world leaves both the
    // joint and its record in place.
    if (!physicsCheck(!record->world->locked(), "world not locked", "physics joint destroy")) return;
    // A gear holding a freed joint would crash the solver: gears go first.
    std::vector<int32_t> gears;
    // Ids are gathered first and the gears destroyed afterwards, since unregistering a record
    // during the walk would free the node being visited. One pass is enough: createGearJoint
    // accepts only revolute and prismatic joints, so no gear depends on another gear.
    forEachJoint([&](PhysicsJoint* j) {
        if (j->kind != JointKind::Gear) return;
        auto* gear = static_cast<b2GearJoint*>(j->joint);
        if (gear->GetJoint1() == record->joint || gear->GetJoint2() == record->joint) gears.push_back(j->id);
    });
    for (int32_t id : gears)
        if (PhysicsJoint* gear = findJoint(id)) {
            gear->world->world->DestroyJoint(gear->joint);
            // Cleared before unregisterJoint, which would otherwise write to the user data of the
            // joint just freed.
            gear->joint = nullptr;
            unregisterJoint(gear);
        }
    record->world->world->DestroyJoint(record->joint);
    record->joint = nullptr;
    unregisterJoint(record);
}

// The result tells whether the id was known.
bool PhysicsWorld::destroyJoint(int32_t id) {
    PhysicsJoint* record = findJoint(id);
    if (!record) return false;
    // Freed in the world that made it, whichever room is current.
    record->world->destroyJointRecord(record);
    return true;
}

// To be used before a body is destroyed, because the library frees a body's joints along with it
// and would leave their records pointing at freed memory.
void PhysicsWorld::destroyBodyJoints(b2Body* body) {
    if (!body) return;
    std::vector<int32_t> ids;
    for (b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next)
        if (PhysicsJoint* record = findJointByLibraryJoint(edge->joint)) ids.push_back(record->id);
    // Destroying a joint changes the body's joint list and can take gears with it, hence the
    // copied ids and the fresh lookup. If a body has revolute joint 5 and gear 7 built on it,
    // destroying 5 also removes 7, and the lookup of 7 then finds nothing and is skipped.
    for (int32_t id : ids)
        if (PhysicsJoint* record = findJoint(id)) destroyJointRecord(record);
}

void PhysicsWorld::destroyAllJoints() {
    // The library joints go with the library world; their ids must not stay alive.
    std::vector<PhysicsJoint*> mine;
    forEachJoint([&](PhysicsJoint* j) {
        if (j->world == this) mine.push_back(j);
    });
    // Must run while the library world still exists, because unregisterJoint clears the user data
    // of each library joint. Gears need no special order here, as no library joint is destroyed.
    for (PhysicsJoint* j : mine) unregisterJoint(j);
}

// ---------------------------------------------------------------- creation

namespace {

void wake(b2Body* body) {
    body->SetAwake(true);  // also sets the sleep time to 0
}

}  // namespace

// The checks shared by all the creators. Null bodies are caught first, so the comparison of the
// two bodies that follows can't be satisfied by missing ones; the library itself requires two
// distinct bodies.
bool PhysicsWorld::jointBodiesUsable(const PhysicsBody& a, const PhysicsBody& b, const char* operation) {
    if (!physicsCheck(a.body && b.body && a.world == this && b.world == this, "both bodies in this world", operation))
        return false;
    if (!physicsCheck(a.body != b.body, "two different bodies", operation)) return false;
    return physicsCheck(!locked(), "world not locked", operation);
}

// Anchors are room positions. At a scale of 0.1, anchors at (0, 0) and (30, 40) become (0, 0) and
// (3, 4), a joint 5 m long. Like the other creators, it returns the new id, or -1 on refusal, and
// does all its checks before waking a body, so a refused call changes nothing.
int32_t PhysicsWorld::createDistanceJoint(PhysicsBody& a, PhysicsBody& b, float ax, float ay, float bx, float by,
                                          bool collide) {
    const char* operation = "physics distance joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!jointPointsUsable({b2Vec2(ax * scale, ay * scale), b2Vec2(bx * scale, by * scale)}, operation)) return -1;
    wake(a.body);
    wake(b.body);
    b2DistanceJointDef def;
    def.Initialize(a.body, b.body, b2Vec2(ax * scale, ay * scale), b2Vec2(bx * scale, by * scale));
    // With no stiffness the joint is rigid: Initialize has set the length, minimum and maximum to
    // the distance between the anchors.
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Distance)->id;
}

int32_t PhysicsWorld::createRopeJoint(PhysicsBody& a, PhysicsBody& b, float ax, float ay, float bx, float by,
                                      float maxLength, bool collide) {
    const char* operation = "physics rope joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!jointPointsUsable({b2Vec2(ax * scale, ay * scale), b2Vec2(bx * scale, by * scale)}, operation)) return -1;
    if (!physicsCheck(withinPositive(maxLength * scale, PhysicsMaxPosition), "0 <= length <= 1e7 m", operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2DistanceJointDef def;
    def.bodyA = a.body;
    def.bodyB = b.body;
    // The definition is filled by hand because Initialize would fix the lengths to the present
    // anchor distance. The room positions therefore have to be turned into each body's own
    // coordinates here.
    def.localAnchorA = b2MulT(a.body->GetTransform(), b2Vec2(ax * scale, ay * scale));
    def.localAnchorB = b2MulT(b.body->GetTransform(), b2Vec2(bx * scale, by * scale));
    // A rope: slack up to its maximum length, no spring.
    def.minLength = 0;
    def.maxLength = maxLength * scale;
    def.length = def.maxLength;
    def.stiffness = 0;
    def.damping = 0;
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Rope)->id;
}

int32_t PhysicsWorld::createRevoluteJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float lower, float upper,
                                          bool limit, float maxTorque, float speed, bool motor, bool collide) {
    const char* operation = "physics revolute joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!jointPointsUsable({b2Vec2(x * scale, y * scale)}, operation) || !jointMotorUsable(maxTorque, speed, operation))
        return -1;
    // The limits are compared after conversion to radians, in the same form the library receives
    // them. They count from the bodies' relative angle at creation, which Initialize records as
    // the reference.
    if (!physicsCheck(float(double(lower) * DegreesToRadians) <= float(double(upper) * DegreesToRadians),
                      "lower angle limit not above the upper", operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2RevoluteJointDef def;
    def.Initialize(a.body, b.body, b2Vec2(x * scale, y * scale));
    def.lowerAngle = float(double(lower) * DegreesToRadians);
    def.upperAngle = float(double(upper) * DegreesToRadians);
    def.enableLimit = limit;
    def.maxMotorTorque = maxTorque;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Revolute)->id;
}

int32_t PhysicsWorld::createPrismaticJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float axisX,
                                           float axisY, float lower, float upper, bool limit, float maxForce,
                                           float speed, bool motor, bool collide) {
    const char* operation = "physics prismatic joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    const b2Vec2 axis(axisX, axisY);
    if (!jointAxisUsable(axis, operation)) return -1;
    if (!physicsCheck(lower <= upper, "lower translation not above the upper", operation)) return -1;
    // The two translation limits travel as the components of one point, so the range check for
    // anchors covers them as well.
    if (!jointPointsUsable({b2Vec2(x * scale, y * scale), b2Vec2(lower * scale, upper * scale)}, operation) ||
        !jointMotorUsable(maxForce, speed, operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2PrismaticJointDef def;
    // The axis is a direction and is not scaled; Initialize converts it to the first body's
    // coordinates, so it turns with that body.
    def.Initialize(a.body, b.body, b2Vec2(x * scale, y * scale), axis);
    def.lowerTranslation = lower * scale;
    def.upperTranslation = upper * scale;
    def.enableLimit = limit;
    def.maxMotorForce = maxForce;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Prismatic)->id;
}

int32_t PhysicsWorld::createPulleyJoint(PhysicsBody& a, PhysicsBody& b, float groundAX, float groundAY,
                                        float groundBX, float groundBY, float ax, float ay, float bx, float by,
                                        float ratio, bool collide) {
    const char* operation = "physics pulley joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!physicsCheck(ratio > b2_epsilon && ratio <= PhysicsMaxMaterial, "0 < ratio <= 1e6", operation)) return -1;
    const b2Vec2 groundA(groundAX * scale, groundAY * scale), groundB(groundBX * scale, groundBY * scale);
    // Body anchors are in the body's own coordinates and in metres, so they go through the
    // transform without the scale, unlike the ground anchors. On an unrotated body at (3, 4), a
    // local anchor of (1, 0) lands at (4, 4).
    const b2Vec2 anchorA = b2Mul(a.body->GetTransform(), b2Vec2(ax, ay));
    const b2Vec2 anchorB = b2Mul(b.body->GetTransform(), b2Vec2(bx, by));
    if (!jointPointsUsable({groundA, groundB, anchorA, anchorB}, operation)) return -1;
    // The library divides by both rope lengths.
    if (!physicsCheck(b2Distance(groundA, anchorA) > b2_linearSlop && b2Distance(groundB, anchorB) > b2_linearSlop,
                      "anchors apart from their ground anchors", operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2PulleyJointDef def;
    // Takes the two rope lengths from the present distances; the joint then keeps the first length
    // plus ratio times the second constant. With a ratio of 2, letting out 1 m on the second side
    // draws in 2 m on the first.
    def.Initialize(a.body, b.body, groundA, groundB, anchorA, anchorB, ratio);
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Pulley)->id;
}

int32_t PhysicsWorld::createWheelJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float axisX, float axisY,
                                       bool motor, float maxTorque, float speed, float frequency, float damping,
                                       bool collide) {
    const char* operation = "physics wheel joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    const b2Vec2 axis(axisX, axisY);
    if (!jointAxisUsable(axis, operation)) return -1;
    if (!jointPointsUsable({b2Vec2(x * scale, y * scale)}, operation) || !jointMotorUsable(maxTorque, speed, operation) ||
        !jointSpringUsable(frequency, damping, operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2WheelJointDef def;
    def.Initialize(a.body, b.body, b2Vec2(x * scale, y * scale), axis);
    def.enableMotor = motor;
    def.maxMotorTorque = maxTorque;
    def.motorSpeed = speed;
    def.enableLimit = false;
    def.collideConnected = collide;
    PhysicsJoint* record = registerJoint(def, JointKind::Wheel);
    // The definition carries no spring, so the settings go on the record first and applySpring
    // then reads them from there and passes them to the library joint.
    record->frequency = frequency;
    record->dampingRatio = damping;
    record->applySpring();
    return record->id;
}

int32_t PhysicsWorld::createWeldJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float angle, float frequency,
                                      float damping, bool collide) {
    const char* operation = "physics weld joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!jointPointsUsable({b2Vec2(x * scale, y * scale)}, operation) || !jointSpringUsable(frequency, damping, operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2WeldJointDef def;
    def.Initialize(a.body, b.body, b2Vec2(x * scale, y * scale));
    // Has to follow Initialize, which sets the reference angle from the bodies' present pose. The
    // sign is turned and degrees become radians: 90 gives about -1.571.
    def.referenceAngle = float(-double(angle) * DegreesToRadians);
    def.collideConnected = collide;
    PhysicsJoint* record = registerJoint(def, JointKind::Weld);
    record->frequency = frequency;
    record->dampingRatio = damping;
    // At a frequency of 0 the stiffness and damping are 0, which the library treats as a rigid
    // weld.
    record->applySpring();
    return record->id;
}

int32_t PhysicsWorld::createFrictionJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float maxForce,
                                          float maxTorque, bool collide) {
    const char* operation = "physics friction joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    // Force and torque each go through the motor check on their own, with 0 standing for the
    // speed.
    if (!jointPointsUsable({b2Vec2(x * scale, y * scale)}, operation) || !jointMotorUsable(maxForce, 0, operation) ||
        !jointMotorUsable(maxTorque, 0, operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2FrictionJointDef def;
    def.Initialize(a.body, b.body, b2Vec2(x * scale, y * scale));
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return registerJoint(def, JointKind::Friction)->id;
}

int32_t PhysicsWorld::createGearJoint(PhysicsBody& a, PhysicsBody& b, PhysicsJoint& joint1, PhysicsJoint& joint2,
                                      float ratio) {
    auto geared = [](const PhysicsJoint& j) { return j.kind == JointKind::Revolute || j.kind == JointKind::Prismatic; };
    // Joints of other kinds are turned away with -1 before any check is reported. This also
    // establishes what destroyJointRecord relies on, that a gear is never built on a gear.
    if (!geared(joint1) || !geared(joint2)) return -1;
    const char* operation = "physics gear joint";
    if (!jointBodiesUsable(a, b, operation)) return -1;
    if (!physicsCheck(within(ratio, PhysicsMaxMaterial), "ratio within 1e6", operation)) return -1;
    if (!physicsCheck(joint1.world == this && joint2.world == this && &joint1 != &joint2,
                      "two different joints of this world", operation))
        return -1;
    // The library gears each joint's second body and asserts that it is dynamic;
    // a joint's body order is fixed when it is made, so any other gear is refused.
    auto gearedBodyDynamic = [](const PhysicsJoint& j) { return j.joint->GetBodyB()->GetType() == b2_dynamicBody; };
    if (!physicsCheck(gearedBodyDynamic(joint1) && gearedBodyDynamic(joint2),
                      "each geared joint's second body dynamic", operation))
        return -1;
    wake(a.body);
    wake(b.body);
    b2GearJointDef def;
    def.bodyA = a.body;
    def.bodyB = b.body;
    // The gear keeps these two library pointers for as long as it lives, which is why destroying
    // either joint destroys the gear first.
    def.joint1 = joint1.joint;
    def.joint2 = joint2.joint;
    // The library keeps the first joint's coordinate plus ratio times the second's constant. With
    // two revolute joints and a ratio of 2, turning the second by 0.1 radians turns the first by
    // -0.2.
    def.ratio = ratio;
    def.collideConnected = false;
    return registerJoint(def, JointKind::Gear)->id;
}

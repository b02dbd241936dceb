/*
 * Serves the physics variables of an instance by turning a variable id into a query or change on
 * its body, or into a lookup of the contacts the current world holds. Both entry points first
 * check that the body and world the id needs are there, then convert between the solver's metres
 * and room units with the world's scale. Speeds per step also depend on the current step rate, so
 * their values change with it. Failure is passed back as false, and the two entry points are
 * reached through hooks that must be installed first.
 */
#include "physics/physics_variables.h"

#include <cmath>

#include "data/game_data.h"
#include "physics/physics_body.h"
#include "physics/physics_checks.h"
#include "physics/physics_world.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"
#include "world/builtins/variable_conversions.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

namespace {

namespace V = PhysicsVariable;

// A body still in its world; a wrapper detached by its world's teardown has none.
PhysicsBody* bodyOf(Instance* instance) {
    PhysicsBody* wrapper = instance ? instance->physicsBody : nullptr;
    return wrapper && wrapper->body ? wrapper : nullptr;
}

// Frames per second of the step: the frame timer's in layer mode, else the
// room speed; 0 when there is none (no room, a speed of 0, a stopped timer).
double stepRate() {
    const double rate = gameData.layerMode ? gameFrameTimer.currentRate() : currentRoom ? double(currentRoom->speed) : 0.0;
    // Every unusable rate becomes 0, so callers need only test for a rate above 0 before dividing.
    return std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

// Metres per second as room units per step; 0 without a step rate.
double perStep(double metresPerSecond, double s) {
    const double rate = stepRate();
    // With a scale of 0.1 and 60 steps a second, 3 m/s is 30 units a second and so 0.5 a step.
    return rate > 0 ? metresPerSecond / s / rate : 0.0;
}

// Lists the ids that convert lengths or ask for contacts. A new variable measured in lengths must
// be added here; otherwise it would be read with the fallback scale of 1 when the room has no
// world.
bool needsWorld(int32_t variable) {
    switch (variable) {
    case V::X:
    case V::Y:
    case V::VelocityX:
    case V::VelocityY:
    case V::StepSpeedX:
    case V::StepSpeedY:
    case V::CentreX:
    case V::CentreY:
    case V::StepSpeed:
    case V::PreviousX:
    case V::PreviousY:
    case V::ContactCount:
    case V::ContactX:
    case V::ContactY:
    case V::ContactNormalX:
    case V::ContactNormalY:
        return true;
    default:
        return false;
    }
}

// Relies on the five contact ids being consecutive, 76 to 80.
bool isContactRow(int32_t variable) { return variable >= V::ContactCount && variable <= V::ContactNormalY; }

// Meant for contact ids alone, as the default branch takes whatever is left to be a normal. The
// count ignores the index; the other rows fail when the world finds no contact or point for it.
bool readContact(int32_t variable, const PhysicsWorld& world, const Instance* instance, int32_t index, double& r) {
    float a = 0, b = 0;
    switch (variable) {
    case V::ContactCount:
        r = world.contactPointCount(instance);
        return true;
    case V::ContactX:
    case V::ContactY:
        if (!world.contactPoint(instance, index, a, b)) return false;
        r = variable == V::ContactX ? a : b;
        return true;
    default:
        if (!world.contactNormal(instance, index, a, b)) return false;
        r = variable == V::ContactNormalX ? a : b;
        return true;
    }
}

// The scale s is a real one for every row that divides by it, since needsWorld has already turned
// those away without a world. An id with no row here returns false.
bool readBody(int32_t variable, const PhysicsBody& body, double s, double& r) {
    switch (variable) {
    case V::Angle: r = narrowToSingle(body.angle()); return true;
    case V::X: r = double(body.x()) / s; return true;
    case V::Y: r = double(body.y()) / s; return true;
    case V::AngularVelocity: r = narrowToSingle(body.angularVelocity()); return true;
    case V::VelocityX: r = double(body.velocityX()) / s; return true;
    case V::VelocityY: r = double(body.velocityY()) / s; return true;
    case V::StepSpeedX: r = perStep(double(body.velocityX()), s); return true;
    case V::StepSpeedY: r = perStep(double(body.velocityY()), s); return true;
    case V::AngularDamping: r = body.angularDamping(); return true;
    case V::LinearDamping: r = body.linearDamping(); return true;
    case V::Bullet: r = body.bullet() ? 1 : 0; return true;
    case V::FixedRotation: r = body.fixedRotation() ? 1 : 0; return true;
    case V::Active: r = body.active() ? 1 : 0; return true;
    case V::Mass: r = body.mass(); return true;
    case V::Inertia: r = narrowToSingle(double(body.inertia())); return true;
    case V::CentreX: r = double(body.centreX()) / s; return true;
    case V::CentreY: r = double(body.centreY()) / s; return true;
    // Each component is narrowed to single before the sum and the root is narrowed again, so the
    // result matches the two step speeds as single values. Components of 3 and 4 give 5.
    case V::StepSpeed: {
        const double a = narrowToSingle(perStep(double(body.velocityX()), s));
        const double b = narrowToSingle(perStep(double(body.velocityY()), s));
        r = narrowToSingle(std::sqrt(a * a + b * b));
        return true;
    }
    case V::Dynamic: r = body.dynamic() ? 1 : 0; return true;
    case V::Kinematic: r = body.kinematic() ? 1 : 0; return true;
    case V::Sleeping: r = body.sleeping() ? 1 : 0; return true;
    case V::PreviousX: r = double(body.rememberedX) / s; return true;
    case V::PreviousY: r = double(body.rememberedY) / s; return true;
    default: return false;
    }
}

// A room-unit value times the scale (and the rate), as the library's single;
// false when it is not finite.
bool metres(float value, double factor, float& out) {
    // The product is tested as well as the input, because a finite value can outgrow a single:
    // 1e38 times 60 does. The output is written even on failure, so callers must test the result
    // first.
    out = narrowToSingle(double(value) * factor);
    return finite(value) && finite(out);
}

}  // namespace

bool readPhysicsVariable(int32_t variable, Instance* instance, int32_t index, Value& out) {
    if (variable < InstanceVariableId::FirstPhysics || variable > InstanceVariableId::LastPhysics) return false;
    const PhysicsWorld* world = currentPhysicsWorld();
    if (needsWorld(variable) && !world) return false;
    double r = 0;
    // Contact rows need no body. The world can be dereferenced here because needsWorld covers all
    // of them.
    if (isContactRow(variable)) {
        if (!readContact(variable, *world, instance, index, r)) return false;
    } else {
        const PhysicsBody* body = bodyOf(instance);
        // The fallback scale of 1 is used only for rows without lengths, such as angles, damping
        // and mass.
        if (!body || !readBody(variable, *body, world ? double(world->scale) : 1.0, r)) return false;
    }
    setVariableResult(out, r);
    return true;
}

bool writePhysicsVariable(int32_t variable, Instance* instance, int32_t, Value& value) {
    PhysicsBody* body = bodyOf(instance);
    // Every write needs a body, so a contact id fails here or in the default case below.
    if (!body) return false;
    const PhysicsWorld* world = currentPhysicsWorld();
    if (needsWorld(variable) && !world) return false;
    const double s = world ? double(world->scale) : 1.0;
    const float v = variableSingle(value);
    const bool truth = value.toReal() > truthThreshold;
    float m = 0;
    switch (variable) {
    case V::Angle: return finite(v) && body->setAngle(v);
    // The body sets both coordinates at once, so the other one is read back in metres and passed
    // unchanged. The velocity rows work the same way.
    case V::X: return metres(v, s, m) && body->setPosition(m, body->y());
    case V::Y: return metres(v, s, m) && body->setPosition(body->x(), m);
    case V::AngularVelocity: return finite(v) && body->setAngularVelocity(v);
    case V::VelocityX: return metres(v, s, m) && body->setLinearVelocity(m, body->velocityY());
    case V::VelocityY: return metres(v, s, m) && body->setLinearVelocity(body->velocityX(), m);
    // Without a step rate a speed per step means nothing: the write is refused.
    case V::StepSpeedX:
        // The reverse of perStep: 0.5 units a step at a scale of 0.1 and 60 steps a second gives 3
        // m/s.
        return stepRate() > 0 && metres(v, s * stepRate(), m) && body->setLinearVelocity(m, body->velocityY());
    case V::StepSpeedY:
        return stepRate() > 0 && metres(v, s * stepRate(), m) && body->setLinearVelocity(body->velocityX(), m);
    // NaN and infinity are refused by the finite test and a negative damping by the second; zero
    // is allowed.
    case V::AngularDamping: return finite(v) && v >= 0 && body->setAngularDamping(v);
    case V::LinearDamping: return finite(v) && v >= 0 && body->setLinearDamping(v);
    // This setter's outcome is not examined, so the write counts as done, while the rows below
    // pass on the body's own answer.
    case V::Bullet: body->setBullet(truth); return true;
    case V::FixedRotation: return body->setFixedRotation(truth);
    case V::Active: return body->setActive(truth);
    default: return false;  // read-only
    }
}

// Reads with index 0, so a contact row gives the first point. A result of 0 does not tell a failed
// read from a true zero.
double physicsVariableOr0(int32_t variable, Instance& instance) {
    Value out = Value::makeReal(0);
    if (!readPhysicsVariable(variable, &instance, 0, out)) return 0;
    return out.toReal();
}

void installPhysicsVariableHooks() {
    instanceVariableHooks.readPhysics = readPhysicsVariable;
    instanceVariableHooks.writePhysics = writePhysicsVariable;
}

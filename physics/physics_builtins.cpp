// The physics family. Positions and lengths in room units are multiplied by
// the current world's scale on the way in and divided on the way out; angles
// in degrees become radians where the library takes them. A built-in that
// answers a value starts from -1 (0 where noted) and keeps it on an error.
#include "physics/physics_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "physics/fixture_builder.h"
#include "physics/physics_body.h"
#include "physics/physics_joints.h"
#include "physics/physics_world.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/variables.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/instances/instance.h"
#include "world/instances/instance_scope.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

namespace {

using PCall = BasicCall<Instance>;

constexpr uint8_t F = 1;  // the flag byte of most rows
constexpr int32_t TargetSelf = -1;
constexpr int32_t TargetOther = -2;
constexpr int32_t TargetAll = -3;

// These small readers take a zero-based argument position, so the rows below can be checked
// against the argument names in the table: position 0 is the first name listed there.
int32_t i32(PCall& c, int32_t n) { return getArgInt32(c.args, n); }
float real(PCall& c, int32_t n) { return getArgFloat(c.args, n); }
bool on(PCall& c, int32_t n) { return getArgBool(c.args, n); }
void answer(PCall& c, double v) { setRealResult(c.result, v); }

// Arguments first..last (inclusive) read as reals must be finite before the
// library sees them: as given (the reader would make a NaN 0) and as singles.
bool finiteArgs(PCall& c, int32_t first, int32_t last) {
    // The range is inclusive at both ends, so checking a single argument is written as n, n. The
    // loop stops at the first bad argument, which gives one error however many are wrong.
    for (int32_t n = first; n <= last; ++n) {
        // Both reads are needed. 1e300 is finite as a double but becomes infinity as a single, so
        // only the second test catches it; a NaN would come back from the single reader as 0, so
        // only the first test catches that.
        if (std::isfinite(getArgDouble(c.args, n)) && std::isfinite(real(c, n))) continue;
        // The message counts arguments from 1 while the code counts from 0, so a bad value at
        // position 2 is reported as argument 3.
        raiseNamedBuiltinError("argument %d is not a finite number", int(n + 1));
        return false;
    }
    return true;
}

// The current room's world, or null after the error that says what is missing.
PhysicsWorld* worldOrError() {
    // The room has to be tested before its world, because the next check reads through
    // currentRoom. Each failure has its own message, and the caller only has to return on null
    // since the error is already raised.
    if (!currentRoom) {
        raiseNamedBuiltinError("there is no current room");
        return nullptr;
    }
    if (!currentRoom->physicsWorld) {
        raiseNamedBuiltinError("the current room has no physics world");
        return nullptr;
    }
    return currentRoom->physicsWorld;
}

// Looks up a builder and raises the error itself on a miss, so a row that gets null must simply
// stop. Raising again in the row would report the same miss twice.
FixtureBuilder* builderOrError(int32_t id) {
    FixtureBuilder* builder = findFixtureBuilder(id);
    if (!builder) raiseNamedBuiltinError("there is no physics fixture with id %d", int(id));
    return builder;
}

// Same contract as builderOrError: null means the error has been raised. The lookup takes no
// world, so rows that need only the joint can skip worldOrError.
PhysicsJoint* jointOrError(int32_t id) {
    PhysicsJoint* joint = findJoint(id);
    if (!joint) raiseNamedBuiltinError("there is no physics joint with id %d", int(id));
    return joint;
}

// An instance can hold a PhysicsBody wrapper whose inner body is null, so all three pointers are
// tested in order. Once this answers true, i->physicsBody and its body may be dereferenced without
// further checks.
bool hasBody(const Instance* i) { return i && i->physicsBody && i->physicsBody->body; }

// Only the calling instance is considered, never c.other. Rows that must stay silent when there is
// no body use hasBody directly instead.
PhysicsBody* selfBodyOrError(PCall& c) {
    if (hasBody(c.self)) return c.self->physicsBody;
    raiseNamedBuiltinError("the calling instance has no physics body");
    return nullptr;
}

// Fixture binding, removal and overlap: -1 the caller, -3 every live active
// instance of the room, 100000 and above an id, other values an object's own
// instances. Answers false after the error for an id with no instance.
template <class Visit>
bool visitFixtureTargets(int32_t target, Instance* self, Visit visit) {
    // A missing caller is not an error here: nothing is visited and the answer is still true. A
    // true answer therefore means no error was raised, not that visit ran.
    if (target == TargetSelf) {
        if (self) visit(self);
        return true;
    }
    if (target == TargetAll) {
        if (!currentRoom) return true;
        // The next pointer is read after visit has run on the instance, so a visitor must not
        // unlink or free the instance it is given.
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom)
            if (isEligibleInstance(i)) visit(i);
        return true;
    }
    // The object and instance ranges share one number line, split at InstanceIdBase, so this test
    // must come before the object lookup below. An id names exactly one instance, which is why a
    // miss is an error here but an empty object is not.
    if (target >= InstanceIdBase) {
        Instance* i = findInstanceById(target);
        // Only the destroyed mark is tested for an id, not isEligibleInstance as in the two loops,
        // so naming an instance directly is less strict than reaching it through its room or
        // object.
        if (!i || i->destroyed) {
            raiseNamedBuiltinError("instance %d not found", int(target));
            return false;
        }
        visit(i);
        return true;
    }
    // Negative values other than -1 and -3 end here. That includes -2, which the joint rows accept
    // as the other instance but which visits nothing and raises nothing here.
    if (target < 0) return true;
    // An index with no object is skipped quietly, and so is an object with no instances. The list
    // walk also ends at the first node whose instance is null.
    if (ObjectType* type = findObjectByIndex(target))
        for (ObjectInstanceNode* node = type->ownInstances.head; node && node->instance; node = node->next)
            if (isEligibleInstance(node->instance)) visit(node->instance);
    return true;
}

// Joint creation: -1 the caller, -2 the other instance, below 100000 the
// first instance of that object, otherwise the instance with that id.
Instance* jointInstanceOrError(PCall& c, int32_t target) {
    // Each branch only fills found when its candidate passes, so every kind of miss falls through
    // to the single error at the end.
    Instance* found = nullptr;
    // Both special targets come from the call itself and go through the same eligibility test; a
    // caller or other instance that fails it is reported as not found, with -1 or -2 as the number
    // in the message.
    if (target == TargetSelf || target == TargetOther) {
        Instance* i = target == TargetSelf ? c.self : c.other;
        if (isEligibleInstance(i)) found = i;
    } else if (target >= InstanceIdBase) {
        Instance* i = findInstanceById(target);
        if (i && !i->destroyed) found = i;
    } else if (target >= 0) {
        // The visitor stores the instance and answers false to end the walk, so only the first
        // match is used even when the object has many instances.
        walkTargetInstances(target, c.self, c.other, 0, [&](Instance* i) {
            found = i;
            return false;
        });
    }
    if (!found) raiseNamedBuiltinError("instance %d not found", int(target));
    return found;
}

// The bodies of the two joint arguments (0 and 1) in the current world.
bool jointBodies(PCall& c, PhysicsWorld*& world, PhysicsBody*& a, PhysicsBody*& b) {
    // The checks run in a fixed order (world, first instance, second instance, then both bodies)
    // and stop at the first failure, so one bad call raises one error. The three output references
    // are complete only when the answer is true; a and b are not written before that.
    world = worldOrError();
    if (!world) return false;
    Instance* ia = jointInstanceOrError(c, i32(c, 0));
    if (!ia) return false;
    Instance* ib = jointInstanceOrError(c, i32(c, 1));
    if (!ib) return false;
    // Both instances are known to exist by now, so the message can name the one that lacks a body
    // by its own id, even if the script passed -1, -2 or an object index.
    for (Instance* i : {ia, ib}) {
        if (hasBody(i)) continue;
        raiseNamedBuiltinError("instance %d has no physics body", int(i->id));
        return false;
    }
    a = ia->physicsBody;
    b = ib->physicsBody;
    return true;
}

// ---------------------------------------------------------------- world

int32_t updateSpeedForRoom(const Room& room) {
    // Without layer mode the speed belongs to the room. With it, the frame timer's rate is used
    // instead, and the room's speed remains the fallback.
    if (!gameData.layerMode) return room.speed;
    const double rate = gameFrameTimer.currentRate();
    // The bounds keep the cast to int32_t in range and keep the speed at 1 or more; a NaN rate
    // fails both comparisons and falls back too. The fraction is cut off, not rounded, so a rate
    // of 59.94 gives 59.
    return rate >= 1 && rate < 1e9 ? int32_t(rate) : room.speed;
}

// This row cannot use worldOrError, since a missing world is the normal case here and only a
// missing room is an error.
void worldCreate(PCall& c) {
    if (!currentRoom) {
        raiseNamedBuiltinError("there is no current room");
        return;
    }
    const float scale = real(c, 0);
    // The scale must be above zero because other rows multiply by it and bodyDrawDebug divides by
    // it. Testing the single-precision value also refuses a tiny double that rounds down to 0.
    if (!(std::isfinite(scale) && scale > 0)) {
        raiseNamedBuiltinError("the scale must be a positive number");
        return;
    }
    const int32_t speed = updateSpeedForRoom(*currentRoom);
    // A second call for the same room updates the existing world in place. Replacing the object
    // would leave pointers to it dangling, such as the world pointer each body carries and
    // bodyTestOverlap compares.
    if (PhysicsWorld* w = currentRoom->physicsWorld) {
        w->setScale(scale);
        w->setUpdateSpeed(speed);
        return;
    }
    // The room holds the new world from here on, and worldOrError hands out this same pointer to
    // the later rows. Creating it again after a room change is up to the script, because the
    // lookup always goes through currentRoom.
    currentRoom->physicsWorld = new PhysicsWorld(scale, speed);
}

void worldSetGravity(PCall& c) {
    // The world is checked first, so a call with no world reports that and not a bad number. The
    // two components are passed on without the scale: they are an acceleration, not a room
    // position.
    if (PhysicsWorld* w = worldOrError(); w && finiteArgs(c, 0, 1)) w->setGravity(real(c, 0), real(c, 1));
}
void worldSetUpdateSpeed(PCall& c) {
    // This replaces the speed worldCreate picked from the room or frame timer. A later worldCreate
    // in the same room overwrites it again.
    if (PhysicsWorld* w = worldOrError()) w->setUpdateSpeed(i32(c, 0));
}
void worldSetIterations(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->setIterations(i32(c, 0));
}
void worldDrawDebug(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->drawDebug(getArgUInt32(c.args, 0));
}
void worldSetPaused(PCall& c) {
    // One row serves both directions: a true argument pauses and a false one resumes.
    if (PhysicsWorld* w = worldOrError()) on(c, 0) ? w->pause() : w->resume();
}

// ---------------------------------------------------------------- fixture builders

void fixtureNew(PCall& c) { answer(c, createFixtureBuilder()->id); }
// There is no argument to turn this off again; the row can only set the mark on the builder.
void fixtureMakeKinematic(PCall& c) {
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setKinematic(true);
}
void fixtureSetAwake(PCall& c) {
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setAwake(on(c, 1));
}
// One body serves every single-number property; the setter is chosen at compile time by the table
// row. The setter's bool answer is dropped on purpose with the cast, so a finite value it refuses
// raises no error from this row.
template <bool (FixtureBuilder::*Set)(float)>
void fixtureSetReal(PCall& c) {
    FixtureBuilder* f = builderOrError(i32(c, 0));
    if (f && finiteArgs(c, 1, 1)) (void)(f->*Set)(real(c, 1));
}
void fixtureSetGroup(PCall& c) {
    // The group is narrowed to 16 bits, so only -32768 to 32767 pass through unchanged. A larger
    // number wraps: 40000 becomes -25536, which also flips its sign.
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setGroup(int16_t(i32(c, 1)));
}
void fixtureSetSensor(PCall& c) {
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setSensor(on(c, 1));
}
void fixtureShapeCircle(PCall& c) {
    // The world is needed before any body exists because the radius is converted with its scale at
    // this moment. A fixture shaped under one scale is not converted again if worldCreate changes
    // the scale later.
    PhysicsWorld* w = worldOrError();
    // The builder is looked up only when there is a world, so a call that lacks both raises just
    // the world error. The other shape rows that convert lengths follow the same pattern.
    FixtureBuilder* f = w ? builderOrError(i32(c, 0)) : nullptr;
    if (f) f->setCircle(real(c, 1) * w->scale);
}
void fixtureShapeBox(PCall& c) {
    PhysicsWorld* w = worldOrError();
    FixtureBuilder* f = w ? builderOrError(i32(c, 0)) : nullptr;
    // The two sizes are half extents: for a box 64 by 32 room units the script passes 32 and 16,
    // and with a scale of 0.5 the builder receives 16 and 8.
    if (f) f->setBox(real(c, 1) * w->scale, real(c, 2) * w->scale);
}
void fixtureShapeEdge(PCall& c) {
    PhysicsWorld* w = worldOrError();
    FixtureBuilder* f = w ? builderOrError(i32(c, 0)) : nullptr;
    // The 0 is never used for a shape: without a world f is null as well, and the call below is
    // skipped.
    const float s = w ? w->scale : 0;
    if (f) f->setEdge(real(c, 1) * s, real(c, 2) * s, real(c, 3) * s, real(c, 4) * s);
}
void fixtureShapePolygon(PCall& c) {
    // Only the kind of shape is chosen here, with no coordinates, so no world or scale is needed.
    // The points arrive one at a time through fixtureAddVertex, as they do for a chain.
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setPolygon();
}
void fixtureShapeChain(PCall& c) {
    if (FixtureBuilder* f = builderOrError(i32(c, 0))) f->setChain(on(c, 1));
}
void fixtureAddVertex(PCall& c) {
    PhysicsWorld* w = worldOrError();
    FixtureBuilder* f = w ? builderOrError(i32(c, 0)) : nullptr;
    // Both coordinates are checked before the builder is touched, so a bad one adds no
    // half-converted point.
    if (!f || !finiteArgs(c, 1, 2)) return;
    // With a scale of 0.5 the point 100, 40 is stored as 50, 20. Unlike the setters above, a
    // refusal by the builder is reported, since a silently lost vertex would change the outline.
    if (!f->addPoint(real(c, 1) * w->scale, real(c, 2) * w->scale))
        raiseNamedBuiltinError("the point was refused by fixture %d", int(f->id));
}
// Shared by the two attach rows. It binds the same builder to every instance the target stands
// for; the builder is only read from here, not freed, so the script can attach it again and must
// release it through fixtureFree.
void attach(PCall& c, float offsetX, float offsetY) {
    answer(c, -1);
    PhysicsWorld* w = worldOrError();
    FixtureBuilder* f = w ? builderOrError(i32(c, 0)) : nullptr;
    if (!f) return;
    int32_t last = -1;
    // last is overwritten on each visit, so with several instances the script gets the answer for
    // the final one only. A target that matches nothing leaves it at -1 with no error raised.
    if (!visitFixtureTargets(i32(c, 1), c.self, [&](Instance* i) { last = w->bindFixtureToInstance(*f, *i, offsetX, offsetY); }))
        return;
    answer(c, last);
}
void fixtureAttach(PCall& c) { attach(c, 0, 0); }
// The -1 is set before the check because attach, which also sets it, is not reached when an offset
// is not finite. The offsets are handed on without the scale in this row.
void fixtureAttachOffset(PCall& c) {
    answer(c, -1);
    if (finiteArgs(c, 2, 3)) attach(c, real(c, 2), real(c, 3));
}
void fixtureFree(PCall& c) {
    // The builder is looked up and freed in one call whose false answer means the id was unknown,
    // so a second free of the same id raises the error.
    if (!destroyFixtureBuilder(i32(c, 0))) raiseNamedBuiltinError("there is no physics fixture with id %d", int(i32(c, 0)));
}

// ---------------------------------------------------------------- the caller's body

// The world and the caller's body, with the errors; for rows that need both.
bool worldAndBody(PCall& c, PhysicsWorld*& w, PhysicsBody*& b) {
    // Both outputs are written on every path, so callers may declare them without a value. If the
    // world is missing, the body is not looked up and only one error is raised.
    w = worldOrError();
    b = w ? selfBodyOrError(c) : nullptr;
    return b != nullptr;
}

// Shared by the force and impulse rows, which differ only in the member function the table
// supplies. The first two arguments are a point and are scaled; the last two are the force or
// impulse itself and go through unchanged.
template <bool (PhysicsBody::*Apply)(float, float, float, float)>
void bodyApplyAt(PCall& c) {
    PhysicsWorld* w;
    PhysicsBody* b;
    if (!worldAndBody(c, w, b) || !finiteArgs(c, 0, 3)) return;
    (b->*Apply)(real(c, 0) * w->scale, real(c, 1) * w->scale, real(c, 2), real(c, 3));
}
void bodyApplyAngularImpulse(PCall& c) {
    PhysicsWorld* w;
    PhysicsBody* b;
    if (worldAndBody(c, w, b) && finiteArgs(c, 0, 0)) b->applyAngularImpulse(real(c, 0));
}
void bodyApplyTorque(PCall& c) {
    // A torque has no position to convert, so this row asks only for the body and does not need
    // the current room's world.
    PhysicsBody* b = selfBodyOrError(c);
    if (b && finiteArgs(c, 0, 0)) b->applyTorque(real(c, 0));
}
void bodySetMassData(PCall& c) {
    PhysicsWorld* w;
    PhysicsBody* b;
    if (!worldAndBody(c, w, b) || !finiteArgs(c, 0, 3)) return;
    // Only the centre is a position, so only arguments 1 and 2 are scaled. Mass and inertia are
    // taken as already being in the library's units.
    b->setMassData(real(c, 0), real(c, 1) * w->scale, real(c, 2) * w->scale, real(c, 3));
}
void bodyDrawDebug(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // An instance without a body draws nothing and raises no error, which lets a draw event call
    // this unconditionally. The factor is the inverse of the scale because drawing goes from
    // library units back to room units: a scale of 0.5 gives 2.
    if (w && hasBody(c.self)) c.self->physicsBody->drawDebug(1.0f / w->scale);
}
void bodyTestOverlap(PCall& c) {
    // This row starts from 0, not -1, so a script that tests the answer as a condition does not
    // read an error as an overlap.
    answer(c, 0);
    PhysicsWorld* w;
    PhysicsBody* b;
    if (!worldAndBody(c, w, b) || !finiteArgs(c, 0, 2)) return;
    const float x = real(c, 0) * w->scale, y = real(c, 1) * w->scale;
    // The product is formed in double and narrowed once at the end, so the angle loses precision
    // only in the last step: 90 degrees becomes about 1.5708.
    const float angle = float(double(real(c, 2)) * DegreesToRadians);
    bool hit = false;
    // The visitor cannot stop the walk, so hit guards the body instead: after the first overlap
    // the remaining instances are passed over without another test.
    visitFixtureTargets(i32(c, 3), c.self, [&](Instance* i) {
        // A body from a different world must be left out, since its coordinates have no relation
        // to the ones scaled here with w.
        if (!hit && hasBody(i) && i->physicsBody->world == w) hit = w->testOverlap(*b, x, y, angle, *i->physicsBody);
    });
    if (hit) answer(c, 1);
}
void bodyRemoveFixture(PCall& c) {
    answer(c, -1);
    // The world pointer itself is not used; the check only makes the row fail with the usual error
    // when the room has no world.
    if (!worldOrError()) return;
    const int32_t index = i32(c, 1);
    visitFixtureTargets(i32(c, 0), c.self, [&](Instance* i) {
        // The same index is applied to every matching instance, and each one overwrites the
        // answer. If the first removal succeeds and the last fails, the script sees 0; -1 remains
        // when no target had a body.
        if (hasBody(i)) answer(c, i->physicsBody->removeFixture(index) ? 1 : 0);
    });
}
// The member function in the template argument picks friction, density or restitution. The fixture
// index is passed on unchecked, so what a bad index yields is decided by the getter.
template <float (PhysicsBody::*Read)(int32_t) const>
void bodyFixtureRead(PCall& c) {
    answer(c, -1);
    if (PhysicsBody* b = selfBodyOrError(c)) answer(c, (b->*Read)(i32(c, 0)));
}
template <bool (PhysicsBody::*Write)(int32_t, float)>
void bodyFixtureWrite(PCall& c) {
    // The answer is 0 whether or not the write took place: the setter's bool is not passed to the
    // script, so only a raised error tells the two apart here.
    answer(c, 0);
    PhysicsBody* b = selfBodyOrError(c);
    if (b && finiteArgs(c, 1, 1)) (b->*Write)(i32(c, 0), real(c, 1));
}

// ---------------------------------------------------------------- joints

// Each creation answers -1 until the joint exists.
void jointDistance(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // The bodies are settled first, so a, b and w are valid in the call below. Argument 6 is a
    // switch and is left out of the finite check. The same layout repeats in the other creation
    // rows.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 5)) return;
    // The anchors go to the world object as the script gave them; no scale is applied in this row.
    // Check the creating method before adding a conversion here, or the scale could be applied
    // twice.
    answer(c, w->createDistanceJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), on(c, 6)));
}
void jointRope(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // The range runs to 6 here because the maximum length follows the four anchor coordinates; the
    // collide switch then moves to position 7.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 6)) return;
    answer(c, w->createRopeJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), real(c, 6), on(c, 7)));
}
void jointRevolute(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // Position 6 is the limit switch sitting between the angles and the motor values, so the
    // finite check is split into 2 to 5 and 7 to 8. Adding or moving an argument means changing
    // these ranges, the call and the table row together.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 5) || !finiteArgs(c, 7, 8)) return;
    answer(c, w->createRevoluteJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), on(c, 6), real(c, 7),
                                     real(c, 8), on(c, 9), on(c, 10)));
}
void jointPrismatic(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // The axis takes two extra positions compared with the revolute joint, which moves the limit
    // switch to 8 and the motor values to 9 and 10.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 7) || !finiteArgs(c, 9, 10)) return;
    answer(c, w->createPrismaticJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), real(c, 6), real(c, 7),
                                      on(c, 8), real(c, 9), real(c, 10), on(c, 11), on(c, 12)));
}
void jointPulley(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // The nine numbers from 2 to 10 are two ground anchors, two body anchors and the ratio, with
    // no switch among them, so one range covers them all.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 10)) return;
    answer(c, w->createPulleyJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), real(c, 6), real(c, 7),
                                   real(c, 8), real(c, 9), real(c, 10), on(c, 11)));
}
void jointWheel(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    // The switch at position 6 turns the motor on and comes before the motor's numbers, while in
    // the revolute and prismatic rows it follows them.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 5) || !finiteArgs(c, 7, 10)) return;
    answer(c, w->createWheelJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), on(c, 6), real(c, 7),
                                  real(c, 8), real(c, 9), real(c, 10), on(c, 11)));
}
void jointGear(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w = worldOrError();
    if (!w) return;
    // The two joints are resolved before the bodies, and the second only if the first was found,
    // so a call with several bad ids reports just the first one.
    PhysicsJoint* j1 = jointOrError(i32(c, 2));
    PhysicsJoint* j2 = j1 ? jointOrError(i32(c, 3)) : nullptr;
    if (!j2) return;
    PhysicsBody *a, *b;
    // jointBodies fetches the world again into w; it is the same world, as nothing in between
    // changes the room.
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 4, 4)) return;
    answer(c, w->createGearJoint(*a, *b, *j1, *j2, real(c, 4)));
}
void jointWeld(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 6)) return;
    answer(c, w->createWeldJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), real(c, 6), on(c, 7)));
}
void jointFriction(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w;
    PhysicsBody *a, *b;
    if (!jointBodies(c, w, a, b) || !finiteArgs(c, 2, 5)) return;
    answer(c, w->createFrictionJoint(*a, *b, real(c, 2), real(c, 3), real(c, 4), real(c, 5), on(c, 6)));
}
void jointEnableMotor(PCall& c) {
    // Nothing is answered to the script here, and the joint decides what enabling a motor means
    // for its own kind.
    if (PhysicsJoint* j = jointOrError(i32(c, 0))) j->enableMotor(on(c, 1));
}
void jointGet(PCall& c) {
    answer(c, -1);
    // The code picks which property is read and is passed on as it is. Here -1 can also be a real
    // reading, such as a negative angle, so a script cannot use it alone to detect a missing
    // joint.
    if (PhysicsJoint* j = jointOrError(i32(c, 0))) answer(c, j->getValue(i32(c, 1)));
}
void jointSet(PCall& c) {
    PhysicsJoint* j = jointOrError(i32(c, 0));
    // The value sits at position 2, after the joint and the code, and only it must be finite. An
    // unknown joint is reported before the value is looked at.
    if (j && finiteArgs(c, 2, 2)) j->setValue(i32(c, 1), real(c, 2));
}
void jointFree(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // Removal goes through the world and not through jointOrError, so this is the one joint row
    // here, apart from creation, that needs a current room with a world.
    if (w && !w->destroyJointById(i32(c, 0))) raiseNamedBuiltinError("there is no physics joint with id %d", int(i32(c, 0)));
}

// ---------------------------------------------------------------- particles

uint32_t u32(PCall& c, int32_t n) { return getArgUInt32(c.args, n); }

// The world and a buffer, with the errors; null when either is missing.
Buffer* worldBuffer(PhysicsWorld*& w, int32_t id) {
    // w is written on every path, so callers may leave it without a value, and it is not null
    // whenever a buffer is returned. The buffer is looked up only after the world, to raise one
    // error at most.
    w = worldOrError();
    if (!w) return nullptr;
    Buffer* buffer = getBuffer(id);
    if (!buffer) raiseInvalidBuffer(id);
    return buffer;
}

void particleNew(PCall& c) {
    answer(c, -1);
    PhysicsWorld* w = worldOrError();
    // The checks skip position 5, the colour, which is read as an unsigned integer and cannot be
    // infinite; alpha at 6 is a real and is checked. Position, velocity and the rest are passed on
    // without the scale in this row.
    if (!w || !finiteArgs(c, 1, 4) || !finiteArgs(c, 6, 6)) return;
    answer(c, w->createParticle(u32(c, 0), real(c, 1), real(c, 2), real(c, 3), real(c, 4), u32(c, 5), real(c, 6),
                                i32(c, 7)));
}
void particleFree(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // The number is an index into the particles and not an id from a table, and the world answers
    // false when it names none.
    if (w && !w->destroyParticle(i32(c, 0)))
        raiseNamedBuiltinError("there is no physics particle with index %d", int(i32(c, 0)));
}
void particleFreeInCircle(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (w && finiteArgs(c, 0, 2)) w->destroyParticlesInCircle(real(c, 0), real(c, 1), real(c, 2));
}
void particleFreeInBox(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (w && finiteArgs(c, 0, 3)) w->destroyParticlesInBox(real(c, 0), real(c, 1), real(c, 2), real(c, 3));
}
void particleFreeInPolygon(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (!w) return;
    const int32_t id = i32(c, 0);
    ValueList* list = getList(id);
    if (!list) {
        raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(id));
        return;
    }
    // The list is flat, x then y, so the point count is half its size, and an odd last value is
    // ignored: 7 values give 3 points. The cap keeps the writes inside the fixed array below;
    // points beyond it are dropped without an error.
    const int32_t n = std::min(list->size() / 2, GroupPolygonMaxPoints);
    b2Vec2 points[GroupPolygonMaxPoints];
    for (int32_t k = 0; k < n; ++k) {
        const double x = list->itemAt(2 * k)->toReal(), y = list->itemAt(2 * k + 1)->toReal();
        // The test is on the narrowed values, since that is what the shape stores; 1e300 in the
        // list becomes infinity and is refused. Returning here happens before anything is
        // destroyed, so one bad point leaves all particles alone.
        if (!std::isfinite(float(x)) || !std::isfinite(float(y))) {
            // Points are counted from 0 in this message, unlike the argument numbers in
            // finiteArgs: the third pair in the list is point 2.
            raiseNamedBuiltinError("point %d of the polygon is not a finite number", int(k));
            return;
        }
        points[k].Set(float(x), float(y));
    }
    // An empty list, or one with a single value, gives no points and removes nothing. Only the
    // first n entries of the array have been filled.
    if (n > 0) w->destroyParticlesInPolygon(points, n);
}
void particleSetFlags(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->setParticleFlags(i32(c, 0), u32(c, 1));
}
void particleSetFlagsByKey(PCall& c) {
    // A key can stand for several particles, whereas the row above addresses a single one by its
    // index.
    if (PhysicsWorld* w = worldOrError()) w->setParticleFlagsByKey(i32(c, 0), u32(c, 1));
}
// A missing sprite draws nothing; a frame outside its frames is refused.
bool spriteFrameUsable(int32_t sprite, int32_t frame) {
    const Sprite* s = getSprite(sprite);
    if (!s) return false;
    // The last usable frame is frameCount - 1, so a sprite with 4 frames takes 0 to 3. Frames are
    // not wrapped, so an animation counter must be reduced by the script first.
    if (frame >= 0 && frame < s->frameCount) return true;
    raiseNamedBuiltinError("sprite %d has no frame %d", int(sprite), int(frame));
    return false;
}
void particleDrawSprite(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (w && spriteFrameUsable(i32(c, 2), i32(c, 3))) w->drawParticlesWithSprite(u32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3));
}
void particleDrawSpriteExt(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // The sprite test comes last because it can fail silently; in this order a non-finite argument
    // is still reported when the sprite is missing. Colour at position 7 is an integer and is
    // skipped.
    if (!w || !finiteArgs(c, 4, 6) || !finiteArgs(c, 8, 8) || !spriteFrameUsable(i32(c, 2), i32(c, 3))) return;
    w->drawParticlesWithSpriteExt(u32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3), real(c, 4), real(c, 5),
                                  float(double(real(c, 6)) * DegreesToRadians), u32(c, 7), real(c, 8));
}
void particleCount(PCall& c) {
    answer(c, -1);
    if (PhysicsWorld* w = worldOrError()) answer(c, w->particleCount());
}
void particleWriteAll(PCall& c) {
    PhysicsWorld* w;
    // The mask at position 1 selects the fields to write and is passed on unchanged. The buffer is
    // handed over by reference, so it must not be freed while the world is writing.
    if (Buffer* b = worldBuffer(w, i32(c, 0))) w->writeAllParticles(*b, u32(c, 1));
}
void particleWriteOne(PCall& c) {
    PhysicsWorld* w;
    if (Buffer* b = worldBuffer(w, i32(c, 1))) w->writeParticle(i32(c, 0), *b, u32(c, 2));
}

// ---------------------------------------------------------------- particle groups

void groupDefine(PCall& c) {
    // A group is described step by step in the world itself, not through an id as fixtures are.
    // This row, the shape rows and groupAddVertex fill that one pending description, so two groups
    // cannot be prepared side by side in one world.
    PhysicsWorld* w = worldOrError();
    if (!w || !finiteArgs(c, 2, 7) || !finiteArgs(c, 9, 10)) return;
    (void)w->setGroupDefinition(u32(c, 0), u32(c, 1), real(c, 2), real(c, 3), real(c, 4), real(c, 5), real(c, 6),
                          real(c, 7), u32(c, 8), real(c, 9), real(c, 10), i32(c, 11));
}
void groupShapeCircle(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // The table gives this row a second argument that is ignored; it is kept in the count so that
    // calls passing it still match. The box, polygon and vertex rows do the same with their last
    // argument.
    if (w && finiteArgs(c, 0, 0)) (void)w->setGroupCircle(real(c, 0));
}
void groupShapeBox(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (w && finiteArgs(c, 0, 1)) (void)w->setGroupBox(real(c, 0), real(c, 1));
}
void groupShapePolygon(PCall&) {
    if (PhysicsWorld* w = worldOrError()) w->setGroupPolygon();
}
void groupAddVertex(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // A refused point raises no error from this row, in contrast to fixtureAddVertex, which
    // reports it.
    if (w && finiteArgs(c, 0, 1)) (void)w->addGroupPoint(real(c, 0), real(c, 1));
}
void groupCreate(PCall& c) {
    answer(c, -1);
    // The call takes no arguments because everything comes from the description stored earlier, so
    // groupDefine and a shape row have to run first. The answer is the slot that the other group
    // rows take.
    if (PhysicsWorld* w = worldOrError()) answer(c, w->createParticleGroup());
}
void groupJoin(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->joinParticleGroups(i32(c, 0), i32(c, 1));
}
void groupFree(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->destroyParticleGroup(i32(c, 0));
}
void groupParticleCount(PCall& c) {
    answer(c, -1);
    if (PhysicsWorld* w = worldOrError()) answer(c, w->groupParticleCount(i32(c, 0)));
}
void groupWriteParticles(PCall& c) {
    PhysicsWorld* w;
    if (Buffer* b = worldBuffer(w, i32(c, 1))) w->writeGroupParticles(i32(c, 0), *b, u32(c, 2));
}
// A group getter: -1 without a world, 0 for an empty or bad slot.
template <float (PhysicsWorld::*Read)(int32_t) const>
void groupRead(PCall& c) {
    // The -1 covers only a missing world. With a world it is always replaced by the getter's
    // value, and a reading such as a coordinate may itself be -1.
    answer(c, -1);
    if (PhysicsWorld* w = worldOrError()) answer(c, (w->*Read)(i32(c, 0)));
}
void groupSetFlags(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->setGroupFlags(i32(c, 0), u32(c, 1));
}
void groupFlags(PCall& c) {
    answer(c, -1);
    if (PhysicsWorld* w = worldOrError()) answer(c, w->groupFlags(i32(c, 0)));
}

// ---------------------------------------------------------------- particle-system parameters

template <auto Read>
void particleParameter(PCall& c) {
    // The template takes any member pointer that can be called without arguments, so getters with
    // different return types, such as a count and a radius, can share this body.
    answer(c, -1);
    if (PhysicsWorld* w = worldOrError()) answer(c, (w->*Read)());
}
void particleSetMaxCount(PCall& c) {
    if (PhysicsWorld* w = worldOrError()) w->setParticleMaxCount(i32(c, 0));
}
void particleSetRadius(PCall& c) {
    PhysicsWorld* w = worldOrError();
    // The conditions run left to right, so a missing world or a non-finite radius has already
    // raised its own error and the range message appears only when the world itself refused the
    // value.
    if (w && finiteArgs(c, 0, 0) && !w->setParticleRadius(real(c, 0)))
        raiseNamedBuiltinError("the particle radius must be above 0 and at most 1e5 m");
}
// As with fixtureSetReal, a finite value that the setter refuses is dropped without an error from
// this row; the radius has a row of its own because its refusal is reported.
template <bool (PhysicsWorld::*Write)(float)>
void particleSetReal(PCall& c) {
    PhysicsWorld* w = worldOrError();
    if (w && finiteArgs(c, 0, 0)) (void)(w->*Write)(real(c, 0));
}

// ---------------------------------------------------------------- the table

const BuiltinTableRow kRows[] = {
    builtinRow<1, worldCreate, "scale">("physics_world_create", F),
    builtinRow<2, worldSetGravity, "gx, gy">("physics_world_set_gravity", F),
    builtinRow<1, worldSetUpdateSpeed, "steps per second">("physics_world_set_update_speed", F),
    builtinRow<1, worldSetIterations, "count">("physics_world_set_iterations", F),
    builtinRow<1, worldDrawDebug, "flags">("physics_world_draw_debug", F),
    builtinRow<1, worldSetPaused, "on">("physics_world_set_paused", F),
    builtinRow<0, fixtureNew>("physics_fixture_new", F),
    builtinRow<1, fixtureMakeKinematic, "id">("physics_fixture_make_kinematic", F),
    builtinRow<2, fixtureSetAwake, "id, on">("physics_fixture_set_awake", F),
    builtinRow<2, fixtureSetReal<&FixtureBuilder::setDensity>, "id, value">("physics_fixture_set_density", F),
    builtinRow<2, fixtureSetReal<&FixtureBuilder::setRestitution>, "id, value">("physics_fixture_set_restitution", F),
    builtinRow<2, fixtureSetReal<&FixtureBuilder::setFriction>, "id, value">("physics_fixture_set_friction", F),
    builtinRow<2, fixtureSetGroup, "id, group">("physics_fixture_set_group", F),
    builtinRow<2, fixtureSetSensor, "id, on">("physics_fixture_set_sensor", F),
    builtinRow<2, fixtureSetReal<&FixtureBuilder::setLinearDamping>, "id, value">("physics_fixture_set_linear_damping", F),
    builtinRow<2, fixtureSetReal<&FixtureBuilder::setAngularDamping>, "id, value">("physics_fixture_set_angular_damping", F),
    builtinRow<2, fixtureShapeCircle, "id, radius">("physics_fixture_shape_circle", F),
    builtinRow<3, fixtureShapeBox, "id, half width, half height">("physics_fixture_shape_box", F),
    builtinRow<5, fixtureShapeEdge, "id, x1, y1, x2, y2">("physics_fixture_shape_edge", F),
    builtinRow<1, fixtureShapePolygon, "id">("physics_fixture_shape_polygon", F),
    builtinRow<2, fixtureShapeChain, "id, loop">("physics_fixture_shape_chain", F),
    builtinRow<3, fixtureAddVertex, "id, x, y">("physics_fixture_add_vertex", F),
    builtinRow<2, fixtureAttach, "id, target">("physics_fixture_attach", F),
    builtinRow<4, fixtureAttachOffset, "id, target, offset x, offset y">("physics_fixture_attach_offset", F),
    builtinRow<1, fixtureFree, "id">("physics_fixture_free", F),
    builtinRow<4, bodyApplyAt<&PhysicsBody::applyForce>, "x, y, fx, fy">("physics_body_apply_force", F),
    builtinRow<4, bodyApplyAt<&PhysicsBody::applyImpulse>, "x, y, ix, iy">("physics_body_apply_impulse", F),
    builtinRow<1, bodyApplyAngularImpulse, "value">("physics_body_apply_angular_impulse", F),
    builtinRow<4, bodyApplyAt<&PhysicsBody::applyLocalForce>, "x, y, fx, fy">("physics_body_apply_local_force", F),
    builtinRow<4, bodyApplyAt<&PhysicsBody::applyLocalImpulse>, "x, y, ix, iy">("physics_body_apply_local_impulse", F),
    builtinRow<1, bodyApplyTorque, "value">("physics_body_apply_torque", F),
    builtinRow<4, bodySetMassData, "mass, centre x, centre y, inertia">("physics_body_set_mass_data", F),
    builtinRow<0, bodyDrawDebug>("physics_body_draw_debug", F),
    builtinRow<4, bodyTestOverlap, "x, y, angle, target">("physics_body_test_overlap", F),
    builtinRow<2, bodyRemoveFixture, "target, fixture index">("physics_body_remove_fixture", F),
    builtinRow<1, bodyFixtureRead<&PhysicsBody::fixtureFriction>, "fixture index">("physics_body_fixture_friction", F),
    builtinRow<1, bodyFixtureRead<&PhysicsBody::fixtureDensity>, "fixture index">("physics_body_fixture_density", F),
    builtinRow<1, bodyFixtureRead<&PhysicsBody::fixtureRestitution>, "fixture index">("physics_body_fixture_restitution", F),
    builtinRow<2, bodyFixtureWrite<&PhysicsBody::setFixtureFriction>, "fixture index, value">("physics_body_set_fixture_friction", F),
    builtinRow<2, bodyFixtureWrite<&PhysicsBody::setFixtureDensity>, "fixture index, value">("physics_body_set_fixture_density", F),
    builtinRow<2, bodyFixtureWrite<&PhysicsBody::setFixtureRestitution>, "fixture index, value">("physics_body_set_fixture_restitution", F),
    builtinRow<7, jointDistance, "a, b, anchor A x, anchor A y, anchor B x, anchor B y, collide">("physics_joint_new_distance", F),
    builtinRow<8, jointRope, "a, b, anchor A x, anchor A y, anchor B x, anchor B y, maximum length, collide">("physics_joint_new_rope", F),
    builtinRow<11, jointRevolute, "a, b, anchor x, anchor y, lower angle, upper angle, limit on, maximum motor torque, motor speed, motor on, collide">("physics_joint_new_revolute", F),
    builtinRow<13, jointPrismatic, "a, b, anchor x, anchor y, axis x, axis y, lower translation, upper translation, limit on, maximum motor force, motor speed, motor on, collide">("physics_joint_new_prismatic", F),
    builtinRow<12, jointPulley, "a, b, ground anchor A x, ground anchor A y, ground anchor B x, ground anchor B y, anchor A x, anchor A y, anchor B x, anchor B y, ratio, collide">("physics_joint_new_pulley", F),
    builtinRow<12, jointWheel, "a, b, anchor x, anchor y, axis x, axis y, motor on, maximum motor torque, motor speed, frequency, damping, collide">("physics_joint_new_wheel", F),
    builtinRow<5, jointGear, "a, b, joint 1 id, joint 2 id, ratio">("physics_joint_new_gear", F),
    builtinRow<8, jointWeld, "a, b, anchor x, anchor y, reference angle, frequency, damping, collide">("physics_joint_new_weld", F),
    builtinRow<7, jointFriction, "a, b, anchor x, anchor y, maximum force, maximum torque, collide">("physics_joint_new_friction", 0),
    builtinRow<2, jointEnableMotor, "joint, on">("physics_joint_enable_motor", F),
    builtinRow<2, jointGet, "joint, code">("physics_joint_get", F),
    builtinRow<3, jointSet, "joint, code, value">("physics_joint_set", F),
    builtinRow<1, jointFree, "joint">("physics_joint_free", F),
    builtinRow<8, particleNew, "flags, x, y, vx, vy, colour, alpha, key">("physics_particle_new", F),
    builtinRow<1, particleFree, "index">("physics_particle_free", F),
    builtinRow<3, particleFreeInCircle, "x, y, radius">("physics_particle_free_in_circle", 0),
    builtinRow<4, particleFreeInBox, "x, y, half width, half height">("physics_particle_free_in_box", 0),
    builtinRow<1, particleFreeInPolygon, "list id">("physics_particle_free_in_polygon", 0),
    builtinRow<2, particleSetFlags, "index, flags">("physics_particle_set_flags", 0),
    builtinRow<2, particleSetFlagsByKey, "key, flags">("physics_particle_set_flags_by_key", 0),
    builtinRow<4, particleDrawSprite, "mask, key, sprite, frame">("physics_particle_draw_sprite", F),
    builtinRow<9, particleDrawSpriteExt, "mask, key, sprite, frame, x scale, y scale, angle, colour, alpha">("physics_particle_draw_sprite_ext", F),
    builtinRow<0, particleCount>("physics_particle_count", F),
    builtinRow<2, particleWriteAll, "buffer, fields">("physics_particle_write_all", F),
    builtinRow<3, particleWriteOne, "index, buffer, fields">("physics_particle_write_one", F),
    builtinRow<12, groupDefine, "flags, group flags, x, y, angle, vx, vy, angular velocity, colour, alpha, strength, key">("physics_group_define", F),
    builtinRow<2, groupShapeCircle, "radius, ignored">("physics_group_shape_circle", F),
    builtinRow<3, groupShapeBox, "half width, half height, ignored">("physics_group_shape_box", F),
    builtinRow<1, groupShapePolygon, "ignored">("physics_group_shape_polygon", F),
    builtinRow<3, groupAddVertex, "x, y, ignored">("physics_group_add_vertex", F),
    builtinRow<0, groupCreate>("physics_group_create", F),
    builtinRow<2, groupJoin, "a, b">("physics_group_join", F),
    builtinRow<1, groupFree, "slot">("physics_group_free", F),
    builtinRow<1, groupParticleCount, "slot">("physics_group_particle_count", F),
    builtinRow<3, groupWriteParticles, "slot, buffer, fields">("physics_group_write_particles", F),
    builtinRow<1, groupRead<&PhysicsWorld::groupMass>, "slot">("physics_group_mass", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupInertia>, "slot">("physics_group_inertia", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupCentreX>, "slot">("physics_group_centre_x", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupCentreY>, "slot">("physics_group_centre_y", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupVelocityX>, "slot">("physics_group_velocity_x", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupVelocityY>, "slot">("physics_group_velocity_y", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupAngularVelocity>, "slot">("physics_group_angular_velocity", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupX>, "slot">("physics_group_x", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupY>, "slot">("physics_group_y", 0),
    builtinRow<1, groupRead<&PhysicsWorld::groupAngle>, "slot">("physics_group_angle", 0),
    builtinRow<2, groupSetFlags, "slot, flags">("physics_group_set_flags", 0),
    builtinRow<1, groupFlags, "slot">("physics_group_flags", 0),
    builtinRow<0, particleParameter<&PhysicsWorld::particleMaxCount>>("physics_particle_max_count", 0),
    builtinRow<0, particleParameter<&PhysicsWorld::particleRadius>>("physics_particle_radius", 0),
    builtinRow<0, particleParameter<&PhysicsWorld::particleDensity>>("physics_particle_density", 0),
    builtinRow<0, particleParameter<&PhysicsWorld::particleDamping>>("physics_particle_damping", 0),
    builtinRow<0, particleParameter<&PhysicsWorld::particleGravityScale>>("physics_particle_gravity_scale", 0),
    builtinRow<1, particleSetMaxCount, "count">("physics_particle_set_max_count", 0),
    builtinRow<1, particleSetRadius, "radius">("physics_particle_set_radius", 0),
    builtinRow<1, particleSetReal<&PhysicsWorld::setParticleDensity>, "value">("physics_particle_set_density", 0),
    builtinRow<1, particleSetReal<&PhysicsWorld::setParticleDamping>, "value">("physics_particle_set_damping", 0),
    builtinRow<1, particleSetReal<&PhysicsWorld::setParticleGravityScale>, "value">("physics_particle_set_gravity_scale", 0),
};
// The build stops when a row is added or removed until this count is changed too, which catches a
// row lost by accident in an edit or merge.
static_assert(sizeof kRows / sizeof kRows[0] == 98);

}  // namespace

// Until this has run, none of the rows above can be found by name. It is the only function in this
// file visible outside it.
void registerPhysicsBuiltins() { registerBuiltinTable(kRows); }

#pragma once
// The physics world of one room: a library world, its contact records, its
// collision-category table and its settings. Instances of physics objects own
// bodies in it; each frame it advances and copies the bodies back.
#include <box2d/b2_world.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "physics/physics_contacts.h"

class FixtureBuilder;
class PhysicsBody;
class PhysicsDebugDraw;
struct Instance;
struct PhysicsJoint;
enum class JointKind : int32_t;

constexpr float DefaultPhysicsGravity = 10.0f;
constexpr int32_t PhysicsCategoryCount = 32;

struct PhysicsCategorySlot {
    int32_t objectIndex = -1;  // -1: free
    uint32_t categoryBits = 0;
    uint32_t maskBits = 0;
};

class PhysicsWorld {
public:
    // The contact records of the current step, in the order recorded.
    PhysicsContact* contacts = nullptr;
    int32_t contactCount = 0;
    int32_t contactCapacity = 0;
    PhysicsContact* reportingContact = nullptr;
    std::unique_ptr<b2World> world;
    std::unique_ptr<PhysicsContactListener> listener;
    PhysicsContactFilter filter;
    int32_t updateSpeed = 0;
    int32_t iterations = 10;
    float scale = 0;
    uint8_t paused = 0;
    PhysicsCategorySlot categories[PhysicsCategoryCount];
    // The table as the fixtures last took it: slots only gain bits, so an
    // unchanged table means no fixture's words are stale.
    PhysicsCategorySlot refreshedCategories[PhysicsCategoryCount];
    // The wrappers of this world's bodies.
    PhysicsBody* firstBody = nullptr;
    std::unique_ptr<PhysicsDebugDraw> debugDraw;

    // A world with gravity (0, DefaultPhysicsGravity).
    PhysicsWorld(float scale, int32_t updateSpeed);
    // The other's update speed, iterations, scale and gravity; nothing else.
    explicit PhysicsWorld(const PhysicsWorld& other);
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;
    // Detaches every wrapper of its bodies; frees the library world.
    ~PhysicsWorld();
    void attachServices();

    // Wakes sleeping dynamic bodies when the gravity is not zero.
    void setGravity(float gx, float gy);
    void setUpdateSpeed(int32_t value) { updateSpeed = value; }
    void setIterations(int32_t value) { iterations = value; }
    void setScale(float value) { scale = value; }
    void pause() { paused = 1; }
    void resume() { paused = 0; }

    // One frame: path moves, the sub-steps, copy back, collision events.
    void step(int32_t roomRate, bool pathsActive);
    void moveBodiesOnPaths();
    void rememberBodyPositions();
    void copyBodiesToInstances();
    void dispatchCollisionEvents();

    // Contacts.
    void recordContact(b2Contact* contact);
    void recordSensorContact(b2Contact* contact);
    void recordSolvedContact(b2Contact* contact) { recordContact(contact); }
    // The last record, removed (null when none); valid until the next record.
    PhysicsContact* popContact();
    int32_t contactPointCount(const Instance* instance) const;
    bool contactPoint(const Instance* instance, int32_t i, float& x, float& y) const;
    bool contactNormal(const Instance* instance, int32_t i, float& nx, float& ny) const;
    const PhysicsContact* reportingContactFor(const Instance* instance) const;
    void forgetFixture(const b2Fixture* fixture);

    // Categories.
    int32_t findCategory(int32_t objectIndex) const;
    int32_t findOrAddCategory(int32_t objectIndex);
    int32_t categoryOwnerFor(int32_t objectIndex, int32_t partnerCount) const;
    int32_t categoryFor(int32_t objectIndex);
    // Gives every fixture of every slotted body its slot's words; only
    // fixtures whose words changed are refiltered.
    void refreshFilters();

    // Bodies.
    int32_t bindFixtureToInstance(FixtureBuilder& builder, Instance& instance, float offsetX, float offsetY);
    void destroyBody(PhysicsBody* body);
    void destroyRoomBodies();
    bool locked() const { return world->IsLocked(); }

    // Joints (physics/physics_joints.cpp). Each creation takes room units
    // and degrees, answers the new joint id, or -1 after a runtime error when
    // the library could not take the joint (bodies not both of this world, a
    // body with itself, a zero axis, a ratio not above 0).
    int32_t createDistanceJoint(PhysicsBody& a, PhysicsBody& b, float ax, float ay, float bx, float by, bool collide);
    int32_t createRopeJoint(PhysicsBody& a, PhysicsBody& b, float ax, float ay, float bx, float by, float maxLength,
                            bool collide);
    int32_t createRevoluteJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float lower, float upper, bool limit,
                                float maxTorque, float speed, bool motor, bool collide);
    int32_t createPrismaticJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float axisX, float axisY,
                                 float lower, float upper, bool limit, float maxForce, float speed, bool motor,
                                 bool collide);
    // Anchors A and B are body coordinates in metres.
    int32_t createPulleyJoint(PhysicsBody& a, PhysicsBody& b, float groundAX, float groundAY, float groundBX,
                              float groundBY, float ax, float ay, float bx, float by, float ratio, bool collide);
    int32_t createWheelJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float axisX, float axisY, bool motor,
                             float maxTorque, float speed, float frequency, float damping, bool collide);
    int32_t createWeldJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float angle, float frequency,
                            float damping, bool collide);
    int32_t createFrictionJoint(PhysicsBody& a, PhysicsBody& b, float x, float y, float maxForce, float maxTorque,
                                bool collide);
    // -1 without an error unless both joints are revolute or prismatic.
    int32_t createGearJoint(PhysicsBody& a, PhysicsBody& b, PhysicsJoint& joint1, PhysicsJoint& joint2, float ratio);
    PhysicsJoint* registerJoint(const b2JointDef& definition, JointKind kind);
    // Destroys the joint in its own world, whichever world this is; false
    // when the id is not registered.
    bool destroyJoint(int32_t id);
    bool destroyJointById(int32_t id) { return destroyJoint(id); }
    // The library joint and its record, after every gear that uses it.
    void destroyJointRecord(PhysicsJoint* record);
    // Every registered joint attached to the body.
    void destroyBodyJoints(b2Body* body);
    // Unregisters every record of this world; the library joints go with it.
    void destroyAllJoints();

    // Debug drawing (physics/physics_debug_draw.cpp): script flags 1 shapes,
    // 2 joints, 4 centres of mass, 8 bounding boxes, 0x40 broad-phase pairs.
    void drawDebug(uint32_t flags);
    // The body's fixtures placed at (x, y) metres and angle radians against
    // the target's fixtures where they are; child 0 of each shape.
    bool testOverlap(const PhysicsBody& body, float x, float y, float angle, const PhysicsBody& target) const;

private:
    bool jointBodiesUsable(const PhysicsBody& a, const PhysicsBody& b, const char* operation);
    // The record of each unordered fixture pair in this step: an open
    // addressing table, emptied when the records are dispatched.
    struct PairSlot {
        const void* low;
        const void* high;
        int32_t record;  // -1: empty
    };
    std::vector<PairSlot> pairSlots;
    int32_t pairsUsed = 0;
    // The record of the pair, or -1 after entering it with the record given.
    int32_t findOrAddPair(const void* low, const void* high, int32_t record);
    void clearPairs();
    PhysicsContact* appendContact();
};

// The current room's world, null when it has none.
PhysicsWorld* currentPhysicsWorld();

// The fixture of the instance's physics object shape (circle, box or polygon)
// with the object's physics settings, bound in the world.
void buildPhysicsFixture(Instance& instance, PhysicsWorld* world);

// Fills the physics hooks of instances (world/instances/physics_hooks.h), the
// frame loop's physics step and the instance variables' physics rows.
void installPhysicsInstanceHooks();

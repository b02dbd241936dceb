#pragma once
// The physics world of one room: a library world, its contact records, its
// collision-category table and its settings. Instances of physics objects own
// bodies in it; each frame it advances and copies the bodies back.
#include <box2d/b2_world.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "physics/particle_solver.h"
#include "physics/physics_contacts.h"

class Buffer;
class FixtureBuilder;
class PhysicsBody;
class PhysicsDebugDraw;
struct Instance;
struct PhysicsJoint;
enum class JointKind : int32_t;

constexpr float DefaultPhysicsGravity = 10.0f;
// Game angles are degrees; the physics library works in radians.
constexpr double DegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr double RadiansToDegrees = 180.0 / 3.14159265358979323846;
constexpr int32_t PhysicsCategoryCount = 32;
constexpr uint32_t DebugDrawParticleBit = 0x20;
// The pending group shape: a box is a polygon of its four corners.
enum class ParticleShapeKind : int32_t { None, Circle, Polygon };
constexpr int32_t GroupPolygonMaxPoints = 8;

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
    // Physics particles (physics/physics_particles.cpp): the solver, the
    // pending group definition and shape, and the group slots (null: empty).
    std::unique_ptr<ParticleSolver> particles;
    ParticleGroupDefinition groupDefinition;
    ParticleShapeKind groupShapeKind = ParticleShapeKind::None;
    float groupCircleRadius = 0;
    std::vector<b2Vec2> groupPolygon;  // at most 8 points
    std::vector<ParticleGroup*> groups;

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

    // Physics particles (physics/physics_particles.cpp): room units, degrees
    // and engine colours in, library units inside. Values outside the ranges of
    // physics/physics_checks.h are refused with the operation's error and
    // change nothing (a refused particle answers -1).
    int32_t createParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                           int32_t key);
    // False for an index outside 0 .. count - 1.
    bool destroyParticle(int32_t index);
    void destroyParticlesInCircle(float x, float y, float r);
    void destroyParticlesInBox(float x, float y, float hw, float hh);
    // Nothing for fewer than 3 points or a hull with no area.
    void destroyParticlesInPolygon(const b2Vec2* points, int32_t n);
    void setParticleFlags(int32_t index, uint32_t flags);
    void setParticleFlagsByKey(int32_t key, uint32_t flags);
    bool setGroupDefinition(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx, float vy,
                            float angularVelocity, uint32_t colour, float alpha, float strength, int32_t key);
    bool setGroupCircle(float r);
    bool setGroupBox(float hw, float hh);
    void setGroupPolygon();
    bool addGroupPoint(float x, float y);
    // The new group's slot; -1 when no shape is pending or it cannot be filled.
    int32_t createParticleGroup();
    void joinParticleGroups(int32_t a, int32_t b);
    void destroyParticleGroup(int32_t slot);
    void setGroupFlags(int32_t slot, uint32_t flags);
    uint32_t groupFlags(int32_t slot) const;
    int32_t groupParticleCount(int32_t slot) const;
    float groupMass(int32_t slot) const;
    float groupInertia(int32_t slot) const;
    float groupCentreX(int32_t slot) const;
    float groupCentreY(int32_t slot) const;
    float groupVelocityX(int32_t slot) const;
    float groupVelocityY(int32_t slot) const;
    float groupAngularVelocity(int32_t slot) const;
    float groupX(int32_t slot) const;
    float groupY(int32_t slot) const;
    float groupAngle(int32_t slot) const;
    // Field bits: 1 flags, 2 position, 4 velocity, 8 colour, 0x10 key. The
    // buffer position is restored afterwards.
    void writeParticles(Buffer& buffer, uint32_t fields, int32_t from, int32_t to);
    void writeAllParticles(Buffer& buffer, uint32_t fields);
    void writeParticle(int32_t index, Buffer& buffer, uint32_t fields);
    void writeGroupParticles(int32_t slot, Buffer& buffer, uint32_t fields);
    void drawParticlesWithSprite(uint32_t mask, int32_t key, int32_t sprite, int32_t frame);
    void drawParticlesWithSpriteExt(uint32_t mask, int32_t key, int32_t sprite, int32_t frame, float xscale,
                                    float yscale, float angle, uint32_t colour, float alpha);
    int32_t particleCount() const { return particles->count(); }
    int32_t particleMaxCount() const { return particles->maxCount; }
    float particleRadius() const { return particles->radius / scale; }
    float particleDensity() const { return particles->density; }
    float particleDamping() const { return particles->damping; }
    float particleGravityScale() const { return particles->gravityScale; }
    void setParticleMaxCount(int32_t count) { particles->maxCount = count < 0 ? 0 : count; }
    // Refused (false) when the radius in metres is not above 0 or past the
    // longest shape size; the caller reports it.
    bool setParticleRadius(float radius);
    bool setParticleDensity(float value);
    bool setParticleDamping(float value);
    bool setParticleGravityScale(float value);
    // The group in a slot, null for a negative, too large or empty slot.
    ParticleGroup* groupAt(int32_t slot) const;
    void attachParticles();
    void destroyAllParticleGroups();

    // Debug drawing (physics/physics_debug_draw.cpp): script flags 1 shapes,
    // 2 joints, 4 centres of mass, 8 bounding boxes, 0x40 broad-phase pairs.
    void drawDebug(uint32_t flags);
    // The library's draw flags; 0x20 draws the physics particles.
    void drawDebugLibrary(uint32_t libraryFlags);
    // The body's fixtures placed at (x, y) metres and angle radians against
    // the target's fixtures where they are; child 0 of each shape.
    bool testOverlap(const PhysicsBody& body, float x, float y, float angle, const PhysicsBody& target) const;

private:
    bool jointBodiesUsable(const PhysicsBody& a, const PhysicsBody& b, const char* operation);
    // The record of each unordered fixture pair in this step: an open
    // addressing table, emptied when the records are dispatched by moving to
    // the next generation, so a crowded table is not walked every frame.
    struct PairSlot {
        const void* low;
        const void* high;
        int32_t record;
        uint32_t generation;  // empty unless pairGeneration
    };
    std::vector<PairSlot> pairSlots;
    int32_t pairsUsed = 0;
    uint32_t pairGeneration = 1;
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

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
struct Instance;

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
    // Joints are not built yet: there is none to destroy.
    void destroyAllJoints() {}
    bool locked() const { return world->IsLocked(); }

private:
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

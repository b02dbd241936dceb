#pragma once
// Fluid-like particles that live beside the library world: single particles
// and groups filled from a shape, stepped after each library sub-step with
// the same dt. Positions are metres, velocities metres per second.
#include <box2d/b2_math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/tracking_allocator.h"

class b2Shape;
class b2World;

// Particle flag words as scripts pass them.
namespace ParticleFlag {
constexpr uint32_t Water = 0;
constexpr uint32_t Zombie = 0x2;
constexpr uint32_t Wall = 0x4;
constexpr uint32_t Spring = 0x8;
constexpr uint32_t Elastic = 0x10;
constexpr uint32_t Viscous = 0x20;
constexpr uint32_t Powder = 0x40;
constexpr uint32_t Tensile = 0x80;
constexpr uint32_t ColourMixing = 0x100;
// Other bits (listeners, filters, barrier, reactive, repulsive, static
// pressure) are stored and reported but act on nothing here.
}  // namespace ParticleFlag

namespace ParticleGroupFlag {
constexpr uint32_t Solid = 0x1;  // stored and reported; groups do not keep apart from each other here
constexpr uint32_t Rigid = 0x2;
constexpr uint32_t CanBeEmpty = 0x4;
}  // namespace ParticleGroupFlag

// With no maximum count set, one world holds at most this many particles.
constexpr int32_t ParticleHardLimit = 1 << 20;

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct ParticleDefinition {
    uint32_t flags = 0;
    b2Vec2 position{0, 0};
    b2Vec2 velocity{0, 0};
    ParticleColour colour;
    int32_t userData = 0;
};

struct ParticleGroupDefinition {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

// A contiguous index range of particles; the solver owns it.
struct ParticleGroup {
    int32_t first = 0;
    int32_t count = 0;
    uint32_t groupFlags = 0;
    float strength = 1.0f;
    int32_t userData = 0;
    b2Vec2 position{0, 0};  // the transform as created (rigid groups: integrated)
    float angle = 0;
    int32_t slot = -1;      // the owner's slot index, -1 when none
};

struct ParticleGroupStatistics {
    float mass = 0;
    b2Vec2 centre{0, 0};
    b2Vec2 linearVelocity{0, 0};
    float inertia = 0;
    float angularVelocity = 0;
};

// A touching pair of particles: a < b, weight 1 - distance / diameter, unit
// normal from a to b.
struct ParticleContact {
    int32_t a, b;
    float weight;
    b2Vec2 normal;
};

class ParticleSolver {
public:
    ParticleSolver();
    ~ParticleSolver();
    ParticleSolver(const ParticleSolver&) = delete;
    ParticleSolver& operator=(const ParticleSolver&) = delete;

    // System parameters.
    float radius = 1.0f;
    float density = 1.0f;
    float damping = 1.0f;
    float gravityScale = 1.0f;
    int32_t maxCount = 0;  // 0: none (the hard limit still holds)

    int32_t count() const { return int32_t(flags.size()); }
    // Room left under the maximum count and the hard limit.
    int32_t room() const;
    float diameter() const { return 2 * radius; }
    float particleMass() const;

    // The new particle's index, or -1 at the limit.
    int32_t createParticle(const ParticleDefinition& definition);
    // Marks the particle as a zombie: it goes at the start of the next sub-step.
    void destroyParticle(int32_t index);
    // Marks every particle inside the shape placed by the transform.
    int32_t destroyParticlesInShape(const b2Shape& shape, const b2Transform& transform);
    // Fills the shape (in group space) with a lattice; null when nothing was
    // made. truncated is set when the limit stopped the fill early.
    ParticleGroup* createGroup(const ParticleGroupDefinition& definition, const b2Shape& shape, bool& truncated);
    // Moves b's range next to a's, a takes b's particles; b is gone.
    void joinGroups(ParticleGroup* a, ParticleGroup* b);
    // Marks the group's particles as zombies; the group goes at once.
    void destroyGroup(ParticleGroup* group);
    ParticleGroupStatistics statistics(const ParticleGroup& group) const;

    // One sub-step against the world's bodies.
    void step(b2World& world, float dt);
    // The pairs closer than the diameter, each once, from the grid; false
    // (the list cut short) when the memory ceiling refuses the room they need.
    bool findContacts(std::vector<ParticleContact>& out);
    // The same from every pair (for checks and the benchmark).
    void findContactsAllPairs(std::vector<ParticleContact>& out) const;

    // Called when the solver drops a group by itself (empty at a sub-step).
    std::function<void(ParticleGroup*)> onGroupRemoved;

    std::vector<uint32_t> flags;
    std::vector<b2Vec2> position;
    std::vector<b2Vec2> velocity;
    std::vector<ParticleColour> colour;
    std::vector<int32_t> userData;
    std::vector<ParticleGroup*> group;
    std::vector<std::unique_ptr<ParticleGroup>> groups;

private:
    struct Spring {
        int32_t a, b;
        float length;
        float strength;
    };
    struct Proxy {
        uint64_t key;
        int32_t index;
    };
    struct BodyContact {
        int32_t index;
        class b2Body* body;
        float distance;
        b2Vec2 normal;  // from the body to the particle
        b2Vec2 point;
    };
    std::vector<Spring> springs;
    std::vector<Proxy> proxies;
    bool proxiesValid = false;      // proxies hold every particle in an order from an earlier sort
    std::vector<uint64_t> keys;     // the proxies' keys and indices, apart, for the pair search
    std::vector<int32_t> indices;
    std::vector<ParticleContact> contacts;
    std::vector<BodyContact> bodyContacts;
    std::vector<float> weights;
    std::vector<b2Vec2> accumulation;

    // What the solver holds is counted by the allocator; growth a step or a
    // call can make without bound is first met against the memory ceiling
    // (base/tracking_allocator.h), whose report ends the game.
    // Room for at least `needed` items; false when the ceiling refuses it.
    template <class T>
    bool reserveCharged(std::vector<T>& v, size_t needed);
    bool reserveParticles(size_t needed);

    // False when the particle's memory is refused.
    bool appendParticle(const ParticleDefinition& definition, ParticleGroup* owner);
    // Applies a new order (order[k] = old index of new particle k) to every array.
    void reorder(const std::vector<int32_t>& order);
    void removeZombies();
    bool sortProxies();
    bool findBodyContacts(b2World& world);
    // Rigid groups take their mass-weighted linear and angular velocity.
    void solveRigid();
    // Rigid groups move as one: turned about their centre, transform integrated.
    void moveRigid(float dt);
    void solveBodyContacts();
};

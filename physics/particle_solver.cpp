/*
 * Simulates a fluid of round particles inside a Box2D world and lets them push dynamic bodies.
 * Particle data lives in parallel arrays that share one index, and a group owns a contiguous range
 * of that index, so anything that drops or moves particles goes through reorder, which also remaps
 * springs and group ranges. A step first removes marked particles, then sorts them into a grid of
 * diameter-sized cells, finds particle pairs and body contacts from it, turns those into velocity
 * changes, and moves positions last. The sorted grid is kept between steps and is marked stale
 * when particles are added or reordered. The solver's lasting arrays grow through reserveCharged,
 * whose refusal ends the operation early with false.
 */
#include "physics/particle_solver.h"

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_distance.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_world.h>

#include <algorithm>
#include <cmath>

#include "base/tracking_allocator.h"

namespace {

// Tuning constants of the solver, all dimensionless unless noted.
struct TuningTable {
    float stride = 0.75f;                // lattice spacing and mass area, in diameters
    float pressureStrength = 0.05f;      // pressure per weight above the rest weight
    // On the square lattice of createGroup a particle has four neighbours at 0.75 diameters, each
    // of weight 1 - 0.75 = 0.25, which sum to 1. The diagonal ones are 1.06 diameters away and do
    // not count. Changing the stride therefore means changing this value too.
    float restWeight = 1.0f;             // summed weight of a particle at rest in a lattice
    float maxWeight = 5.0f;              // weights above this press no harder
    float viscousStrength = 0.25f;       // share of the relative velocity removed per contact
    float powderStrength = 0.5f;         // repulsion of powder pairs, in diameters per step
    // Equal to 1 - stride, the weight of two lattice neighbours, so powder laid down on the
    // lattice starts without repulsion.
    float powderMinWeight = 0.25f;       // powder pairs closer than the stride repel
    float tensilePressure = 0.2f;        // surface tension from the summed weights
    float tensileNormal = 0.2f;          // surface tension from the accumulated normals
    float springStrength = 0.25f;        // share of a spring's stretch restored per step
    float springMaxShare = 0.5f;         // at most: each end takes half, the whole stretch (more overshoots and grows)
    int32_t colourMixing = 128;          // share of a colour difference mixed per step, of 256
    int64_t fillExamineFactor = 64;      // lattice points looked at per point the limit allows
};
constexpr TuningTable Tuning{};

int32_t cellOf(float v, float d) {
    const float c = std::floor(v / d);
    // Written as a negated comparison because NaN fails every comparison. Converting NaN or an
    // out-of-range float to int32_t would be undefined.
    if (!(c > -2147483520.0f)) return -2147483647;  // NaN too
    if (c > 2147483520.0f) return 2147483646;
    return int32_t(c);
}

// Signed cells in unsigned order: the sign bit flipped.
uint64_t keyOf(int32_t cx, int32_t cy) {
    // The column cx fills the high half, so sorted keys run column by column and, within a column,
    // by rising cy. Without the flip, cell -1 would sort after cell 0 and the range searches over
    // keys would miss cells.
    return uint64_t(uint32_t(cx) ^ 0x80000000u) << 32 | uint64_t(uint32_t(cy) ^ 0x80000000u);
}

// Velocity of a point at arm r from a centre turning at w: w = 2 and r = (1, 0) give (0, 2).
b2Vec2 cross(float w, const b2Vec2& r) { return b2Vec2(-w * r.y, w * r.x); }

// Signed distance from a point to a shape child and the unit normal from the
// shape toward the point; false when it cannot be told (on an edge).
bool distanceTo(const b2Shape& shape, int32_t child, const b2Transform& xf, const b2Vec2& p, float& distance,
                b2Vec2& normal) {
    // The point enters as a proxy of one vertex without radius, already in world space, hence the
    // identity transform. With useRadii the shape's own radius is taken off, and b2Distance
    // reports 0 once the point is within it, which leads to the inside cases below.
    b2DistanceInput input;
    input.proxyA.Set(&shape, child);
    input.proxyB.m_vertices = &p;
    input.proxyB.m_count = 1;
    input.proxyB.m_radius = 0;
    input.transformA = xf;
    input.transformB.SetIdentity();
    input.useRadii = true;
    b2SimplexCache cache;
    cache.count = 0;
    b2DistanceOutput output;
    b2Distance(&output, &cache, &input);
    if (output.distance > 0) {
        // The witness points give the direction; when they are too close together to normalize
        // there is no usable normal.
        normal = output.pointB - output.pointA;
        if (normal.Normalize() == 0) return false;
        distance = output.distance;
        return true;
    }
    // Inside: the shape's own measure.
    const b2Vec2 local = b2MulT(xf, p);
    if (shape.GetType() == b2Shape::e_circle) {
        const auto& circle = static_cast<const b2CircleShape&>(shape);
        b2Vec2 r = local - circle.m_p;
        const float length = r.Normalize();
        // At the exact centre all directions are equally short, so a fixed one is taken to keep
        // the normal at unit length.
        if (length == 0) r.Set(0, -1);
        // Negative inside: at 0.5 from the centre of a circle of radius 2 the distance is -1.5.
        distance = length - circle.m_radius;
        normal = b2Mul(xf.q, r);
        return true;
    }
    if (shape.GetType() == b2Shape::e_polygon) {
        const auto& polygon = static_cast<const b2PolygonShape&>(shape);
        // The face with the largest separation is the nearest way out for a point inside. With
        // separations -3, -0.5, -2 and -1.5 the second face wins, and its normal is the push
        // direction.
        float best = -b2_maxFloat;
        int32_t face = 0;
        for (int32_t k = 0; k < polygon.m_count; ++k) {
            const float s = b2Dot(polygon.m_normals[k], local - polygon.m_vertices[k]);
            if (s > best) best = s, face = k;
        }
        // The polygon's skin radius is taken off here as well, so this measure agrees with the one
        // b2Distance gives outside.
        distance = best - polygon.m_radius;
        normal = b2Mul(xf.q, polygon.m_normals[face]);
        return true;
    }
    return false;
}

// Pairs closer than d among the proxies (sorted by key), each once: a cell
// with itself and its four forward neighbours. Cells come in key order, so
// the row to the right, (cx + 1, cy - 1 .. cy + 1), is found by a pointer
// that only moves forward. Stops, answering false, at the first pair emit
// refuses.
template <class Emit>
bool pairsFromSortedProxies(const std::vector<b2Vec2>& position, const uint64_t* keys, const int32_t* indices,
                            int32_t n, float d, Emit emit) {
    // Cells are as wide as d, so two particles closer than d lie in the same or in adjoining
    // cells. The comparison is strict: a pair exactly d apart is not reported.
    const float d2 = d * d;
    auto test = [&](int32_t a, int32_t b) {
        const b2Vec2 delta = position[size_t(b)] - position[size_t(a)];
        const float dist2 = b2Dot(delta, delta);
        // True means carry on, either because the pair is too far apart or because emit accepted
        // it.
        return !(dist2 < d2) || emit(a, b, delta, dist2);
    };
    // Start of the scan in the next column. It can only advance because the first key wanted grows
    // with the current cell. It must stay at the start of that range, not its end: cell (3, 5)
    // scans (4, 4) to (4, 6), and the next cell (3, 6) still needs (4, 5) and (4, 6).
    int32_t right = 0;
    for (int32_t begin = 0; begin < n;) {
        int32_t end = begin;
        while (end < n && keys[end] == keys[begin]) ++end;
        // Undoes keyOf: the high half is cx, the low half cy, each with its sign bit flipped back.
        const int32_t cx = int32_t(uint32_t(keys[begin] >> 32) ^ 0x80000000u);
        const int32_t cy = int32_t(uint32_t(keys[begin]) ^ 0x80000000u);
        // Pairs inside the run of equal keys; starting j after i keeps a particle from meeting
        // itself and a pair from coming twice.
        for (int32_t i = begin; i < end; ++i)
            for (int32_t j = i + 1; j < end; ++j)
                if (!test(indices[i], indices[j])) return false;
        // The cell below: the next run when it is (cx, cy + 1).
        if (cy < INT32_MAX) {
            const uint64_t below = keyOf(cx, cy + 1);
            for (int32_t j = end; j < n && keys[j] == below; ++j)
                for (int32_t i = begin; i < end; ++i)
                    if (!test(indices[i], indices[j])) return false;
        }
        if (cx < INT32_MAX) {
            // The column to the left and the cell above are not searched: those pairs were tested
            // when the other cell was the current one. The guards keep cy - 1 and cy + 1 from
            // overflowing.
            const uint64_t first = keyOf(cx + 1, cy > INT32_MIN ? cy - 1 : cy);
            const uint64_t last = keyOf(cx + 1, cy < INT32_MAX ? cy + 1 : cy);
            while (right < n && keys[right] < first) ++right;
            for (int32_t j = right; j < n && keys[j] <= last; ++j)
                for (int32_t i = begin; i < end; ++i)
                    if (!test(indices[i], indices[j])) return false;
        }
        begin = end;
    }
    return true;
}

// Builds a contact with a < b and the normal pointing from a to b, whichever way round the pair
// was found; the delta has to flip with the swap. The weight falls linearly from 1 at the same
// spot to 0 at one diameter: a distance of 0.75 with d = 1 gives 0.25.
ParticleContact makeContact(int32_t a, int32_t b, b2Vec2 delta, float dist2, float d) {
    const float dist = std::sqrt(dist2);
    if (a > b) std::swap(a, b), delta = -delta;
    // Particles at the same spot get a zero normal instead of a division by zero. They still add
    // weight to each other, but forces along the normal do nothing for them.
    b2Vec2 normal = dist > 0 ? (1.0f / dist) * delta : b2Vec2(0, 0);
    return ParticleContact{a, b, 1.0f - dist / d, normal};
}

}  // namespace

ParticleSolver::ParticleSolver() = default;
ParticleSolver::~ParticleSolver() = default;

// ---------------------------------------------------------------- memory

template <class T>
bool ParticleSolver::reserveCharged(std::vector<T>& v, size_t needed) {
    // Enough capacity already means no question to the ceiling, so asking for one more element per
    // append is cheap.
    if (needed <= v.capacity()) return true;
    if (needed > v.max_size()) return false;
    // Grows by at least half so that repeated appends copy seldom: at capacity 100, a need of 101
    // reserves 150.
    const size_t target = std::min(std::max(needed, v.capacity() + v.capacity() / 2), v.max_size());
    // Met against the ceiling before the vector grows, the whole new block while the old one is
    // still held: on the main thread the ceiling's report ends the game, elsewhere the step stops.
    if (!roomInCeiling(target * sizeof(T))) return false;
    v.reserve(target);
    return true;
}

// Makes room in all six parallel arrays. If one is refused, the earlier ones have only gained
// capacity, so their lengths still agree.
bool ParticleSolver::reserveParticles(size_t needed) {
    return reserveCharged(flags, needed) && reserveCharged(position, needed) && reserveCharged(velocity, needed) &&
           reserveCharged(colour, needed) && reserveCharged(userData, needed) && reserveCharged(group, needed);
}

// ---------------------------------------------------------------- particles

int32_t ParticleSolver::room() const {
    // A maxCount of zero or less means no limit of its own, and then only the hard limit holds. If
    // maxCount is set below the current number of particles, the result is 0, not negative.
    const int32_t limit = maxCount > 0 ? std::min(maxCount, ParticleHardLimit) : ParticleHardLimit;
    return std::max(0, limit - count());
}

// The mass of the square one lattice point stands for, so a filled shape weighs about its area
// times the density. With a diameter of 1 and a density of 1 that is 0.75 * 0.75 = 0.5625.
float ParticleSolver::particleMass() const {
    const float side = Tuning.stride * diameter();
    return density * side * side;
}

bool ParticleSolver::appendParticle(const ParticleDefinition& definition, ParticleGroup* owner) {
    // All room is made before the first push, so a refusal cannot leave the arrays with different
    // lengths.
    if (!reserveParticles(flags.size() + 1)) return false;
    proxiesValid = false;
    flags.push_back(definition.flags);
    position.push_back(definition.position);
    velocity.push_back(definition.velocity);
    colour.push_back(definition.colour);
    userData.push_back(definition.userData);
    group.push_back(owner);
    return true;
}

// Returns the new index, or -1 when there is no room or memory is refused. The index holds only
// until particles are next reordered, by a removal or a join.
int32_t ParticleSolver::createParticle(const ParticleDefinition& definition) {
    if (room() <= 0 || !appendParticle(definition, nullptr)) return -1;
    return count() - 1;
}

// Only marks the particle, so other indices stay valid until removeZombies runs at the start of
// the next step. An index out of range is ignored.
void ParticleSolver::destroyParticle(int32_t index) {
    if (index >= 0 && index < count()) flags[size_t(index)] |= ParticleFlag::Zombie;
}

// Returns how many particles this call marked; those marked earlier are not counted again.
int32_t ParticleSolver::destroyParticlesInShape(const b2Shape& shape, const b2Transform& transform) {
    int32_t marked = 0;
    for (int32_t i = 0; i < count(); ++i) {
        if (flags[size_t(i)] & ParticleFlag::Zombie) continue;
        if (!shape.TestPoint(transform, position[size_t(i)])) continue;
        flags[size_t(i)] |= ParticleFlag::Zombie;
        ++marked;
    }
    return marked;
}

// Fills the shape with lattice points in its own space, then places them by the definition's
// position and angle. The particles are appended one after another, which gives the group its
// contiguous range. Sets truncated when the limit, the memory or the search budget stops the
// filling; the particles made so far stay.
ParticleGroup* ParticleSolver::createGroup(const ParticleGroupDefinition& definition, const b2Shape& shape,
                                           bool& truncated) {
    truncated = false;
    b2Transform identity;
    identity.SetIdentity();
    b2AABB box;
    shape.ComputeAABB(&box, identity, 0);
    const float stride = Tuning.stride * diameter();
    // The lattice starts at a multiple of the stride, not at the box corner, so shapes described
    // in the same space share one lattice. With a stride of 0.75 a lower bound of 1.0 starts at
    // 0.75. Doubles keep the multiples exact far from the origin.
    const double x0 = std::floor(double(box.lowerBound.x) / stride) * stride;
    const double y0 = std::floor(double(box.lowerBound.y) / stride) * stride;
    const double nxReal = std::ceil((double(box.upperBound.x) - x0) / stride);
    const double nyReal = std::ceil((double(box.upperBound.y) - y0) / stride);
    // Also turns away NaN, since the comparisons are negated. The cap on the next line keeps the
    // conversion to int64_t in range for huge or infinite boxes.
    if (!(nxReal >= 0 && nyReal >= 0)) return nullptr;
    const int64_t nx = int64_t(std::min(nxReal, 1e12)), ny = int64_t(std::min(nyReal, 1e12));

    auto made = std::make_unique<ParticleGroup>();
    ParticleGroup* g = made.get();
    g->first = count();
    g->groupFlags = definition.groupFlags;
    g->strength = definition.strength;
    g->userData = definition.userData;
    g->position = definition.position;
    g->angle = definition.angle;
    const b2Transform placement(definition.position, b2Rot(definition.angle));
    int32_t left = room();
    // Bounds the work for a shape that is large but mostly empty, such as a long thin slanted one:
    // room for 1000 particles allows 1000 * 64 + 1024 = 65024 points to be looked at.
    int64_t examineLeft = int64_t(left) * Tuning.fillExamineFactor + 1024;
    for (int64_t iy = 0; iy < ny && !truncated; ++iy) {
        for (int64_t ix = 0; ix < nx; ++ix) {
            if (--examineLeft < 0) {
                truncated = true;
                break;
            }
            const b2Vec2 local(float(x0 + double(ix) * stride), float(y0 + double(iy) * stride));
            // Upper bounds are left out, so two boxes that share an edge in the same space do not
            // both put a particle on it.
            if (local.x >= box.upperBound.x || local.y >= box.upperBound.y) continue;
            if (!shape.TestPoint(identity, local)) continue;
            // Asked only once a point is known to lie inside, so a shape that uses up the room
            // exactly does not count as truncated.
            if (left == 0) {
                truncated = true;
                break;
            }
            --left;
            ParticleDefinition p;
            p.flags = definition.flags;
            p.position = b2Mul(placement, local);
            // The particles start out moving as one body that turns about the definition's
            // position.
            p.velocity = definition.linearVelocity + cross(definition.angularVelocity, p.position - definition.position);
            p.colour = definition.colour;
            p.userData = definition.userData;
            if (!appendParticle(p, g)) {
                truncated = true;
                break;
            }
        }
    }
    g->count = count() - g->first;
    // Returning here frees the group; that is sound because no particle was appended that could
    // point to it.
    if (g->count == 0 && !(g->groupFlags & ParticleGroupFlag::CanBeEmpty)) return nullptr;
    // Spring and elastic pairs keep the distance they were made at.
    if (definition.flags & (ParticleFlag::Spring | ParticleFlag::Elastic)) {
        // A grid over this group's particles alone, so springs never tie it to others nearby. At
        // lattice spacing only the four direct neighbours are closer than a diameter.
        std::vector<Proxy> local;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            local.push_back({keyOf(cellOf(position[size_t(i)].x, diameter()), cellOf(position[size_t(i)].y, diameter())), i});
        std::sort(local.begin(), local.end(), [](const Proxy& a, const Proxy& b) { return a.key < b.key; });
        std::vector<uint64_t> localKeys;
        std::vector<int32_t> localIndices;
        for (const Proxy& p : local) localKeys.push_back(p.key), localIndices.push_back(p.index);
        (void)pairsFromSortedProxies(position, localKeys.data(), localIndices.data(), int32_t(localKeys.size()),
                                     diameter(), [&](int32_t a, int32_t b, b2Vec2, float dist2) {
                                         if (!reserveCharged(springs, springs.size() + 1)) return false;
                                         springs.push_back({a, b, std::sqrt(dist2), definition.strength});
                                         return true;
                                     });
    }
    // The list owns the group, and the returned pointer stays good as the list grows because the
    // group itself does not move. It ends when the group is joined into another, destroyed or
    // removed as empty.
    groups.push_back(std::move(made));
    return g;
}

// Rebuilds the particle arrays so that place k holds old particle order[k]; indices not listed are
// dropped. With three particles and order {2, 0}, newIndex becomes {1, -1, 0}. The order must keep
// the particles of a group side by side. Contacts are not remapped, so they are out of date until
// they are found again.
void ParticleSolver::reorder(const std::vector<int32_t>& order) {
    proxiesValid = false;
    const size_t n = order.size();
    std::vector<int32_t> newIndex(flags.size(), -1);
    std::vector<uint32_t> f(n);
    std::vector<b2Vec2> p(n), v(n);
    std::vector<ParticleColour> c(n);
    std::vector<int32_t> u(n);
    std::vector<ParticleGroup*> g(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t o = size_t(order[k]);
        newIndex[o] = int32_t(k);
        f[k] = flags[o], p[k] = position[o], v[k] = velocity[o], c[k] = colour[o], u[k] = userData[o], g[k] = group[o];
    }
    flags.swap(f), position.swap(p), velocity.swap(v), colour.swap(c), userData.swap(u), group.swap(g);
    std::vector<Spring> kept;
    for (const Spring& s : springs) {
        const int32_t a = newIndex[size_t(s.a)], b = newIndex[size_t(s.b)];
        // A spring that lost either end goes with it.
        if (a >= 0 && b >= 0) kept.push_back({a, b, s.length, s.strength});
    }
    springs.swap(kept);
    // Groups stay contiguous: each takes the span its particles now hold.
    for (auto& owned : groups) owned->count = 0;
    // Walking backwards makes the last write to first the lowest index of the group.
    for (size_t k = n; k-- > 0;) {
        if (!group[k]) continue;
        group[k]->first = int32_t(k);
        ++group[k]->count;
    }
    // An empty group keeps its place but is pulled back to the new end, so its range never starts
    // past the arrays.
    for (auto& owned : groups)
        if (owned->count == 0) owned->first = std::min(owned->first, int32_t(n));
}

// Drops marked particles, then groups left empty unless they may be empty. This is where indices
// shift, so it has to run before a step finds contacts.
void ParticleSolver::removeZombies() {
    bool any = false;
    for (uint32_t f : flags)
        if (f & ParticleFlag::Zombie) {
            any = true;
            break;
        }
    if (any) {
        std::vector<int32_t> order;
        order.reserve(flags.size());
        for (int32_t i = 0; i < count(); ++i)
            if (!(flags[size_t(i)] & ParticleFlag::Zombie)) order.push_back(i);
        reorder(order);
    }
    for (size_t k = 0; k < groups.size();) {
        ParticleGroup* g = groups[k].get();
        if (g->count > 0 || (g->groupFlags & ParticleGroupFlag::CanBeEmpty)) {
            ++k;
            continue;
        }
        // The callback runs while the group still exists. joinGroups and destroyGroup erase a
        // group without calling it.
        if (onGroupRemoved) onGroupRemoved(g);
        // k stays put, as the next group has moved into this place.
        groups.erase(groups.begin() + std::ptrdiff_t(k));
    }
}

// Moves b's particles to just after a's last one, hands them to a and erases b. With a holding 0
// and 1 and b holding 3 and 4 of five particles, the order becomes 0, 1, 3, 4, 2. The groupFlags
// are merged, so joining a rigid group makes the result rigid; strength, user data, position and
// angle remain those of a.
void ParticleSolver::joinGroups(ParticleGroup* a, ParticleGroup* b) {
    if (!a || !b || a == b) return;
    std::vector<int32_t> order;
    order.reserve(flags.size());
    const int32_t aEnd = a->first + a->count, bEnd = b->first + b->count;
    auto addB = [&] {
        for (int32_t i = b->first; i < bEnd; ++i) order.push_back(i);
    };
    if (a->count == 0) {
        // An empty range has no end to follow: b's particles stay where they are.
        for (int32_t i = 0; i < count(); ++i) order.push_back(i);
    } else {
        for (int32_t i = 0; i < count(); ++i) {
            if (i >= b->first && i < bEnd) continue;
            order.push_back(i);
            if (i == aEnd - 1) addB();
        }
    }
    // Must come before b is erased: reorder writes through these pointers and would otherwise
    // reach a freed group.
    for (int32_t i = b->first; i < bEnd; ++i) group[size_t(i)] = a;
    a->groupFlags |= b->groupFlags;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& owned) { return owned.get() == b; });
    if (it != groups.end()) groups.erase(it);
    reorder(order);
}

// Marks the group's particles and erases the group at once. The particles lose their pointer to it
// first, because they stay in the arrays until removeZombies runs.
void ParticleSolver::destroyGroup(ParticleGroup* g) {
    if (!g) return;
    for (int32_t i = g->first; i < g->first + g->count; ++i) {
        flags[size_t(i)] |= ParticleFlag::Zombie;
        group[size_t(i)] = nullptr;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& owned) { return owned.get() == g; });
    if (it != groups.end()) groups.erase(it);
}

// All particles weigh the same, so centre and velocity are plain averages. The turning rate is
// angular momentum over inertia: particles at x = 1 and -1 moving at 2 and -2 along y give 4m / 2m
// = 2. Marked particles are left out, and a group without others gets the default result.
ParticleGroupStatistics ParticleSolver::statistics(const ParticleGroup& g) const {
    ParticleGroupStatistics s;
    const float m = particleMass();
    int32_t n = 0;
    b2Vec2 p(0, 0), v(0, 0);
    for (int32_t i = g.first; i < g.first + g.count; ++i) {
        if (flags[size_t(i)] & ParticleFlag::Zombie) continue;
        p += position[size_t(i)];
        v += velocity[size_t(i)];
        ++n;
    }
    if (n == 0) return s;
    s.mass = m * float(n);
    s.centre = (1.0f / float(n)) * p;
    s.linearVelocity = (1.0f / float(n)) * v;
    float inertia = 0, momentum = 0;
    for (int32_t i = g.first; i < g.first + g.count; ++i) {
        if (flags[size_t(i)] & ParticleFlag::Zombie) continue;
        const b2Vec2 r = position[size_t(i)] - s.centre;
        inertia += m * b2Dot(r, r);
        momentum += m * b2Cross(r, velocity[size_t(i)] - s.linearVelocity);
    }
    s.inertia = inertia;
    // A single particle, or several at one spot, has no inertia and so no turning rate.
    s.angularVelocity = inertia > 0 ? momentum / inertia : 0;
    return s;
}

// ---------------------------------------------------------------- pairs

bool ParticleSolver::sortProxies() {
    const float d = diameter();
    // Ties fall back to the index, so both ways of sorting below end in the same order and the
    // contacts do not depend on which one ran.
    auto less = [](const Proxy& a, const Proxy& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); };
    if (proxiesValid && proxies.size() == flags.size()) {
        // Particles move little between sub-steps: the last order, re-keyed,
        // is nearly sorted, and an insertion sort finishes it in about n steps.
        for (Proxy& proxy : proxies) {
            const b2Vec2& p = position[size_t(proxy.index)];
            proxy.key = keyOf(cellOf(p.x, d), cellOf(p.y, d));
        }
        // Limits the shifts of the insertion sort, which could be quadratic after a large change:
        // 1000 particles allow 4064. Once it is spent, the proxies are built anew and sorted in
        // full.
        int64_t budget = 4 * int64_t(proxies.size()) + 64;
        for (size_t k = 1; k < proxies.size() && budget >= 0; ++k) {
            const Proxy moving = proxies[k];
            size_t j = k;
            for (; j > 0 && less(moving, proxies[j - 1]) && --budget >= 0; --j) proxies[j] = proxies[j - 1];
            proxies[j] = moving;
        }
        if (budget >= 0) return true;
    }
    if (!reserveCharged(proxies, flags.size())) return false;
    proxies.resize(flags.size());
    for (int32_t i = 0; i < count(); ++i)
        proxies[size_t(i)] = {keyOf(cellOf(position[size_t(i)].x, d), cellOf(position[size_t(i)].y, d)), i};
    std::sort(proxies.begin(), proxies.end(), less);
    proxiesValid = true;
    return true;
}

// Fills out with the pairs closer than a diameter. Refreshes the proxies on the way, which
// findBodyContacts then relies on. On false the list may be incomplete.
bool ParticleSolver::findContacts(std::vector<ParticleContact>& out) {
    out.clear();
    if (!sortProxies() || !reserveCharged(keys, proxies.size()) || !reserveCharged(indices, proxies.size()))
        return false;
    keys.resize(proxies.size());
    indices.resize(proxies.size());
    for (size_t k = 0; k < proxies.size(); ++k) keys[k] = proxies[k].key, indices[k] = proxies[k].index;
    const float d = diameter();
    return pairsFromSortedProxies(position, keys.data(), indices.data(), int32_t(keys.size()), d,
                                  [&](int32_t a, int32_t b, b2Vec2 delta, float dist2) {
                                      if (out.size() == out.capacity() && !reserveCharged(out, out.size() + 1))
                                          return false;
                                      out.push_back(makeContact(a, b, delta, dist2, d));
                                      return true;
                                  });
}

// Tests all pairs, so its cost grows with the square of the count: 1000 particles mean 499500
// tests. It uses the same strict distance test and makeContact as findContacts but lists pairs in
// index order and leaves the proxies alone.
void ParticleSolver::findContactsAllPairs(std::vector<ParticleContact>& out) const {
    out.clear();
    const float d = diameter(), d2 = d * d;
    for (int32_t a = 0; a < count(); ++a)
        for (int32_t b = a + 1; b < count(); ++b) {
            const b2Vec2 delta = position[size_t(b)] - position[size_t(a)];
            const float dist2 = b2Dot(delta, delta);
            if (dist2 < d2) out.push_back(makeContact(a, b, delta, dist2, d));
        }
}

// Needs proxies that are sorted for the current positions, so it has to follow findContacts. A
// particle can get several contacts with one body, one for each fixture and shape child within
// reach.
bool ParticleSolver::findBodyContacts(b2World& world) {
    bodyContacts.clear();
    const float d = diameter(), r = radius;
    for (b2Body* body = world.GetBodyList(); body; body = body->GetNext()) {
        const b2Transform& xf = body->GetTransform();
        for (b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
            if (fixture->IsSensor()) continue;
            const b2Shape& shape = *fixture->GetShape();
            for (int32_t child = 0; child < shape.GetChildCount(); ++child) {
                b2AABB box;
                shape.ComputeAABB(&box, xf, child);
                // Widened by a full diameter, more than the radius a contact needs, so no particle
                // in reach is cut off.
                box.lowerBound -= b2Vec2(d, d);
                box.upperBound += b2Vec2(d, d);
                // False when the contact's memory is refused.
                auto visit = [&](int32_t i) {
                    const b2Vec2& p = position[size_t(i)];
                    if (p.x < box.lowerBound.x || p.x > box.upperBound.x || p.y < box.lowerBound.y ||
                        p.y > box.upperBound.y)
                        return true;
                    float distance;
                    b2Vec2 normal;
                    // The distance runs from the particle's centre to the surface and is negative
                    // inside, so deep particles count as contacts too.
                    if (!distanceTo(shape, child, xf, p, distance, normal) || distance >= r) return true;
                    if (!reserveCharged(bodyContacts, bodyContacts.size() + 1)) return false;
                    // Going back along the normal by the distance gives the point on the surface
                    // where the impulse will act.
                    bodyContacts.push_back({i, body, distance, normal, p - distance * normal});
                    return true;
                };
                const int32_t cx0 = cellOf(box.lowerBound.x, d), cx1 = cellOf(box.upperBound.x, d);
                const int32_t cy0 = cellOf(box.lowerBound.y, d), cy1 = cellOf(box.upperBound.y, d);
                // Computed in 64 bits, since the difference of two clamped cells can exceed
                // int32_t.
                if (int64_t(cx1) - cx0 + 1 > int64_t(proxies.size())) {
                    // A box wider than there are particles: look at each particle.
                    for (const Proxy& proxy : proxies)
                        if (!visit(proxy.index)) return false;
                    continue;
                }
                for (int32_t cx = cx0; cx <= cx1; ++cx) {
                    // Within one column the keys from cy0 to cy1 are contiguous, so one binary
                    // search per column finds the start and the loop runs to the last key.
                    auto lo = std::lower_bound(proxies.begin(), proxies.end(), keyOf(cx, cy0),
                                               [](const Proxy& p, uint64_t key) { return p.key < key; });
                    const uint64_t last = keyOf(cx, cy1);
                    for (; lo != proxies.end() && lo->key <= last; ++lo)
                        if (!visit(lo->index)) return false;
                }
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- the sub-step

void ParticleSolver::solveRigid() {
    // Replaces the single velocities in a rigid group by the one rigid motion with the same linear
    // and angular momentum.
    for (auto& owned : groups) {
        ParticleGroup& g = *owned;
        if (!(g.groupFlags & ParticleGroupFlag::Rigid) || g.count == 0) continue;
        const ParticleGroupStatistics s = statistics(g);
        for (int32_t i = g.first; i < g.first + g.count; ++i)
            velocity[size_t(i)] = s.linearVelocity + cross(s.angularVelocity, position[size_t(i)] - s.centre);
    }
}

void ParticleSolver::moveRigid(float dt) {
    for (auto& owned : groups) {
        ParticleGroup& g = *owned;
        if (!(g.groupFlags & ParticleGroupFlag::Rigid) || g.count == 0) continue;
        // Body contacts may have changed single velocities: the group moves as one.
        const ParticleGroupStatistics s = statistics(g);
        // The statistics are taken once, before positions change. Particles turn about the centre
        // of mass, which itself moves in a straight line.
        const b2Rot turn(s.angularVelocity * dt);
        const b2Vec2 centre = s.centre + dt * s.linearVelocity;
        for (int32_t i = g.first; i < g.first + g.count; ++i) {
            const b2Vec2 r = b2Mul(turn, position[size_t(i)] - s.centre);
            position[size_t(i)] = centre + r;
            // Uses the arm after turning, so the velocities fit the new positions.
            velocity[size_t(i)] = s.linearVelocity + cross(s.angularVelocity, r);
        }
        // The group's own origin need not be the centre of mass, so it is carried round that
        // centre as well.
        g.position = centre + b2Mul(turn, g.position - s.centre);
        g.angle += s.angularVelocity * dt;
    }
}

void ParticleSolver::solveBodyContacts() {
    const float m = particleMass();
    for (const BodyContact& c : bodyContacts) {
        const size_t i = size_t(c.index);
        if (flags[i] & ParticleFlag::Wall) continue;
        // Velocity relative to the body's surface at the contact. The normal points from the body
        // to the particle, so a negative normal part means they approach.
        const b2Vec2 rel = velocity[i] - c.body->GetLinearVelocityFromWorldPoint(c.point);
        const float vn = b2Dot(rel, c.normal);
        if (vn < 0) {
            // Removes the whole approaching part and leaves sliding untouched. With vn = -2 the
            // particle gains 2 along the normal, and a dynamic body gets the opposite impulse of
            // 2m against it, so momentum is kept.
            velocity[i] -= vn * c.normal;
            if (c.body->GetType() == b2_dynamicBody) c.body->ApplyLinearImpulse(m * vn * c.normal, c.point, true);
        }
        // Moves the particle until its centre is one radius off the surface: at distance -0.1 and
        // radius 0.5 it shifts by 0.6.
        if (c.distance < radius) position[i] += (radius - c.distance) * c.normal;
    }
}

// Advances the particles by dt. The order matters: contacts use indices that only settle after
// removal, forces change velocities only, and positions follow from the final velocities, apart
// from the push out of bodies.
void ParticleSolver::step(b2World& world, float dt) {
    // (1) zombies, then empty groups.
    removeZombies();
    // The negated test also stops on a NaN dt. Marked particles are gone by now even when nothing
    // else happens.
    if (count() == 0 || !(dt > 0)) return;
    const size_t n = flags.size();
    const float d = diameter();
    // The speed that covers one diameter in a step. Pair forces are scaled by it, so their tuning
    // does not depend on particle size or dt.
    const float critical = d / dt;
    // (2) gravity, (3) the speed cap.
    const b2Vec2 g = dt * gravityScale * world.GetGravity();
    for (size_t i = 0; i < n; ++i) {
        velocity[i] += g;
        const float speed2 = b2Dot(velocity[i], velocity[i]);
        if (speed2 > critical * critical) velocity[i] *= critical / std::sqrt(speed2);
    }
    // (4) pairs, (5) bodies. Memory the ceiling refuses ends the sub-step here
    // (the ceiling's report ends the game).
    if (!findContacts(contacts) || !findBodyContacts(world) || !reserveCharged(weights, n)) {
        // Drops what was found so far, so no half-filled list is left behind.
        contacts.clear();
        bodyContacts.clear();
        return;
    }
    // (6) pressure.
    weights.assign(n, 0.0f);
    for (const ParticleContact& c : contacts) weights[size_t(c.a)] += c.weight, weights[size_t(c.b)] += c.weight;
    // Excess weight over rest, never negative, so sparse particles are not pulled together here. A
    // weight of 3 gives 2, and the cap limits the result to 5 - 1 = 4. Powder builds no pressure
    // of its own but is still pushed by a neighbour that does.
    auto pressure = [&](size_t i) {
        if (flags[i] & ParticleFlag::Powder) return 0.0f;
        return std::max(0.0f, std::min(weights[i], Tuning.maxWeight) - Tuning.restWeight);
    };
    for (const ParticleContact& c : contacts) {
        const size_t a = size_t(c.a), b = size_t(c.b);
        const float h = pressure(a) + pressure(b);
        if (h == 0) continue;
        // With critical 60, weight 0.25 and h = 2 this is 0.05 * 60 * 0.25 * 2 = 1.5, taken from a
        // and given to b, which drives them apart and keeps their total momentum.
        const b2Vec2 dv = (Tuning.pressureStrength * critical * c.weight * h) * c.normal;
        velocity[a] -= dv;
        velocity[b] += dv;
    }
    // (7) damping of approaching pairs.
    for (const ParticleContact& c : contacts) {
        const size_t a = size_t(c.a), b = size_t(c.b);
        const float vn = b2Dot(velocity[b] - velocity[a], c.normal);
        if (vn >= 0) continue;
        // Each end takes at most half of the approach speed, so a pair can be stopped but not
        // thrown back. With damping * weight = 0.25 and vn = -2, each end changes by 0.5 and the
        // approach falls to -1.
        const b2Vec2 f = (std::min(0.5f, damping * c.weight) * vn) * c.normal;
        velocity[a] += f;
        velocity[b] -= f;
    }
    // (8) the behaviours of particle kinds.
    uint32_t all = 0;
    // The flags of all particles together, so a pass over the contacts is skipped when no particle
    // needs it.
    for (uint32_t f : flags) all |= f;
    if (all & ParticleFlag::Viscous)
        for (const ParticleContact& c : contacts) {
            const size_t a = size_t(c.a), b = size_t(c.b);
            // One viscous particle is enough to slow the pair, whereas surface tension and colour
            // mixing below need the flag on both.
            if (!((flags[a] | flags[b]) & ParticleFlag::Viscous)) continue;
            const b2Vec2 f = (Tuning.viscousStrength * c.weight) * (velocity[b] - velocity[a]);
            velocity[a] += f;
            velocity[b] -= f;
        }
    if (all & ParticleFlag::Powder)
        for (const ParticleContact& c : contacts) {
            const size_t a = size_t(c.a), b = size_t(c.b);
            if (!((flags[a] | flags[b]) & ParticleFlag::Powder) || c.weight <= Tuning.powderMinWeight) continue;
            const b2Vec2 f = (Tuning.powderStrength * critical * (c.weight - Tuning.powderMinWeight)) * c.normal;
            velocity[a] -= f;
            velocity[b] += f;
        }
    if (all & ParticleFlag::Tensile) {
        if (!reserveCharged(accumulation, n)) return;
        accumulation.assign(n, b2Vec2(0, 0));
        for (const ParticleContact& c : contacts) {
            const size_t a = size_t(c.a), b = size_t(c.b);
            if (!(flags[a] & flags[b] & ParticleFlag::Tensile)) continue;
            // The factor is 0 both at full overlap and at one diameter, and largest, 0.25, at
            // weight 0.5. The sums point away from the neighbours: inside the fluid they cancel,
            // at the surface they point outward.
            const b2Vec2 w = ((1 - c.weight) * c.weight) * c.normal;
            accumulation[a] -= w;
            accumulation[b] += w;
        }
        for (const ParticleContact& c : contacts) {
            const size_t a = size_t(c.a), b = size_t(c.b);
            if (!(flags[a] & flags[b] & ParticleFlag::Tensile)) continue;
            const float h = weights[a] + weights[b];
            // Negative values pull the pair together. Two lone particles with weight 0.25 have h =
            // 0.5 and accumulated normals of 0.1875 in opposite directions, so the bracket is 0.2
            // * -1.5 + 0.2 * 0.375 = -0.225.
            const float fn = (Tuning.tensilePressure * (h - 2) +
                              Tuning.tensileNormal * b2Dot(accumulation[b] - accumulation[a], c.normal)) *
                             critical * c.weight;
            velocity[a] -= fn * c.normal;
            velocity[b] += fn * c.normal;
        }
    }
    for (const Spring& s : springs) {
        const size_t a = size_t(s.a), b = size_t(s.b);
        // Stretch is judged at the positions the ends would reach with their present velocities,
        // so the forces added so far are already counted.
        const b2Vec2 delta = (position[b] + dt * velocity[b]) - (position[a] + dt * velocity[a]);
        float length = delta.Length();
        // Avoids a division by zero; delta is zero as well, so the spring then gives no push.
        if (length == 0) length = b2_epsilon;
        const float share = std::min(Tuning.springStrength * s.strength, Tuning.springMaxShare);
        // Dividing by dt turns the wanted shift into a velocity. With strength 1 each end covers a
        // quarter of the stretch, so half of it is left after the step.
        const b2Vec2 f = (share / dt * (s.length - length) / length) * delta;
        velocity[a] -= f;
        velocity[b] += f;
    }
    if (all & ParticleFlag::ColourMixing)
        for (const ParticleContact& c : contacts) {
            const size_t a = size_t(c.a), b = size_t(c.b);
            if (!(flags[a] & flags[b] & ParticleFlag::ColourMixing)) continue;
            auto mix = [](uint8_t& x, uint8_t& y) {
                // 128 of 256 is half the difference: 100 and 200 both become 150. What one gains
                // the other loses, so their sum is kept and both stay between the old values.
                // Negative differences round down: 3 and 0 become 1 and 2.
                const int32_t delta = (Tuning.colourMixing * (int32_t(y) - int32_t(x))) >> 8;
                x = uint8_t(int32_t(x) + delta);
                y = uint8_t(int32_t(y) - delta);
            };
            mix(colour[a].r, colour[b].r);
            mix(colour[a].g, colour[b].g);
            mix(colour[a].b, colour[b].b);
            mix(colour[a].a, colour[b].a);
        }
    // (9) rigid groups, (10) bodies, (11) walls, (12) motion.
    solveRigid();
    // Comes after solveRigid so that bodies meet particles already moving with their group.
    solveBodyContacts();
    // Walls have taken part in the forces above and so picked up velocity; clearing it here, after
    // the last force, keeps them in place in the loop below.
    for (size_t i = 0; i < n; ++i)
        if (flags[i] & ParticleFlag::Wall) velocity[i].SetZero();
    for (size_t i = 0; i < n; ++i) {
        // Left to moveRigid, or these particles would move twice.
        if (group[i] && (group[i]->groupFlags & ParticleGroupFlag::Rigid)) continue;
        position[i] += dt * velocity[i];
    }
    moveRigid(dt);
}

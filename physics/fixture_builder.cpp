/*
 * Collects the shape, material and damping of a physics fixture and keeps the builders findable by
 * id. A shape setter drops the old shape first; setPolygon and setChain then leave an empty shape
 * whose points arrive through addPoint in the builder's own vertex list. applyVertices turns that
 * list into library geometry and has to run before the shape is used for a fixture. Builders made
 * by createFixtureBuilder belong to the registry, a hash table of linked lists, until
 * destroyFixtureBuilder deletes them.
 */
#include "physics/fixture_builder.h"

#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_polygon_shape.h>

#include <cstdio>
#include <cstring>

#include "data/object_type.h"
#include "physics/physics_checks.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"

namespace {

// The registry: a power-of-two count of buckets, each a doubly linked list
// with new builders at its tail.
constexpr int32_t BuilderBuckets = 64;

// Links one builder into its bucket. The node and its builder are deleted together in
// destroyFixtureBuilder.
struct BuilderNode {
    FixtureBuilder* builder;
    BuilderNode* next;
    BuilderNode* previous;
};

struct BuilderBucket {
    BuilderNode* head = nullptr;
    BuilderNode* tail = nullptr;
};

BuilderBucket buckets[BuilderBuckets];
// Raised before use, so the first builder gets id 1.
int32_t nextFixtureId = 0;
int32_t registered = 0;

// The mask works as a remainder because the bucket count is a power of two: ids 1 and 65 both land
// in bucket 1. The unsigned cast keeps a negative id inside the array, as -1 gives bucket 63,
// where the search then finds no such builder.
BuilderBucket& bucketOf(int32_t id) { return buckets[uint32_t(id) & (BuilderBuckets - 1)]; }

BuilderNode* findNode(int32_t id) {
    for (BuilderNode* n = bucketOf(id).head; n; n = n->next)
        if (n->builder->id == id) return n;
    return nullptr;
}

}  // namespace

FixtureBuilder::FixtureBuilder(int32_t fixtureId) : id(fixtureId) {}

FixtureBuilder::~FixtureBuilder() { clearShape(); }

FixtureShape FixtureBuilder::shape() const {
    // The cast relies on FixtureShape using the library's own type numbers.
    return definition.shape ? FixtureShape(int32_t(definition.shape->GetType())) : FixtureShape::None;
}

// Frees shape and vertices together, so that points of an earlier polygon or chain cannot be
// applied to the next shape.
void FixtureBuilder::clearShape() {
    delete definition.shape;
    definition.shape = nullptr;
    delete[] vertices;
    vertices = nullptr;
    vertexCount = vertexCapacity = 0;
}

// The capacity must be at least vertexCount, since all present vertices are copied into the new
// array.
void FixtureBuilder::reserveVertices(int32_t capacity) {
    auto* grown = new b2Vec2[size_t(capacity)];
    if (vertexCount) std::memcpy(grown, vertices, sizeof(b2Vec2) * size_t(vertexCount));
    delete[] vertices;
    vertices = grown;
    vertexCapacity = capacity;
}

bool FixtureBuilder::setCircle(float radius) {
    clearShape();
    if (!physicsCheck(radius > 0 && within(radius, PhysicsMaxLength), "0 < radius <= 1e5 m", "fixture_set_circle_shape"))
        return false;
    auto* circle = new b2CircleShape();
    circle->m_radius = radius;
    definition.shape = circle;
    return true;
}

// Testing the area alone would let two negative extents through, as -1 by -1 also has a positive
// product; the test on halfWidth refuses them.
bool FixtureBuilder::setBox(float halfWidth, float halfHeight) {
    clearShape();
    // The library's mass computation asserts on a box without area.
    if (!physicsCheck(within(halfWidth, PhysicsMaxLength) && within(halfHeight, PhysicsMaxLength) &&
                          4 * halfWidth * halfHeight > 2 * b2_epsilon && halfWidth > 0,
                      "0 < half extents <= 1e5 m, with an area", "fixture_set_box_shape"))
        return false;
    // The vertex list stays null here, which is how addPoint and applyVertices tell a finished box
    // from a polygon still being collected.
    auto* box = new b2PolygonShape();
    box->SetAsBox(halfWidth, halfHeight);
    definition.shape = box;
    return true;
}

bool FixtureBuilder::setEdge(float x1, float y1, float x2, float y2) {
    clearShape();
    const b2Vec2 a(x1, y1), b(x2, y2);
    if (!physicsCheck(within(a, PhysicsMaxLength) && within(b, PhysicsMaxLength) && b2DistanceSquared(a, b) > 0,
                      "ends within 1e5 m, edge length > 0",
                      "fixture_set_edge_shape"))
        return false;
    reserveVertices(2);
    vertices[0] = a;
    vertices[1] = b;
    vertexCount = 2;
    auto* edge = new b2EdgeShape();
    // The edge is complete at this point. applyVertices later passes over it, although it has a
    // vertex list.
    edge->SetTwoSided(a, b);
    definition.shape = edge;
    return true;
}

void FixtureBuilder::setPolygon() {
    clearShape();
    definition.shape = new b2PolygonShape();
    // The full capacity is reserved at once, because a polygon's list never grows.
    reserveVertices(MaxPolygonPoints);
}

void FixtureBuilder::setChain(bool loop) {
    clearShape();
    chainLoop = loop ? 1 : 0;
    definition.shape = new b2ChainShape();
    reserveVertices(MaxPolygonPoints);
}

bool FixtureBuilder::addPoint(float x, float y) {
    const FixtureShape kind = shape();
    if ((kind == FixtureShape::Polygon || kind == FixtureShape::Chain) &&
        !physicsCheck(within(b2Vec2(x, y), PhysicsMaxLength), "point within 1e5 m", "physics fixture point"))
        return false;
    switch (kind) {
    case FixtureShape::Polygon:
        // A box is a polygon without a vertex list: it takes no points.
        if (!vertices || vertexCount >= MaxPolygonPoints) return false;
        // The point is stored before the test, so it stays in the list even when checkConvex
        // answers false.
        vertices[vertexCount++] = b2Vec2(x, y);
        return checkConvex();
    case FixtureShape::Chain:
        // Grows by half: 8 becomes 12, then 18. setChain starts with 8, so the product is never
        // stuck at zero.
        if (vertexCount >= vertexCapacity) reserveVertices(vertexCount * 3 / 2);
        vertices[vertexCount++] = b2Vec2(x, y);
        return true;
    default:
        return false;
    }
}

// Takes each edge in turn and requires the other vertices to lie on its positive side. For (0,0),
// (1,0), (1,1) the first edge is (1,0) and the third point gives 1 * 1 - 1 * 0 = 1, which passes.
// The same points in reverse order give negative values and fail, so the winding matters as well
// as the outline.
bool FixtureBuilder::checkConvex() {
    // One or two points have no inside yet; applyVertices refuses a polygon that stays this short.
    if (vertexCount <= 2) return true;
    for (int32_t i = 0; i < vertexCount; ++i) {
        const int32_t i1 = i + 1 < vertexCount ? i + 1 : 0;
        const float ex = vertices[i1].x - vertices[i].x;
        const float ey = vertices[i1].y - vertices[i].y;
        for (int32_t j = 0; j < vertexCount; ++j) {
            // The edge's own ends have a cross product of zero and would fail the test.
            if (j == i || j == i1) continue;
            const float dy = vertices[j].y - vertices[i].y;
            const float dx = vertices[j].x - vertices[i].x;
            const float a = dy * ex;
            const float b = dx * ey;
            const float c = a - b;
            // Written as a negation so that a NaN, for which the comparison is false, fails too.
            if (!(c > ConvexTolerance)) {
                raiseBuiltinError("The points of physics fixture %d do not make a convex polygon", int(id));
                return false;
            }
        }
    }
    return true;
}

bool FixtureBuilder::applyVertices(const Instance& instance) {
    // Circles and boxes have no vertex list and were finished by their setters.
    if (!vertices || !definition.shape) return true;
    const char* objectName = instance.objectType && instance.objectType->name ? instance.objectType->name : "";
    if (shape() == FixtureShape::Polygon) {
        if (vertexCount <= 2) {
            char message[1024];
            std::snprintf(message, sizeof message, "A physics polygon of object %s needs more than 2 points",
                          objectName);
            raiseRuntimeError(message, true);
            return false;
        }
        // Set computes a hull of its own from the points, so the list is checked before the shape
        // is changed.
        if (!physicsCheck(polygonHullUsable(vertices, vertexCount), "polygon hull of 3 to 8 corners",
                          "physics polygon"))
            return false;
        // The definition holds a pointer to const, but setPolygon created the object as non-const,
        // so writing through the cast is allowed.
        const_cast<b2PolygonShape*>(static_cast<const b2PolygonShape*>(definition.shape))->Set(vertices, vertexCount);
        return true;
    }
    if (shape() == FixtureShape::Chain) {
        if (!physicsCheck(chainUsable(vertices, vertexCount, chainLoop != 0), "chain vertices apart", "physics chain"))
            return false;
        // The library fills a chain shape only once, so each call builds a new one from the list,
        // and the builder can be applied again.
        auto* chain = new b2ChainShape();
        if (chainLoop) {
            chain->CreateLoop(vertices, vertexCount);
        } else {
            // Ghost vertices continue the first and last edges.
            const b2Vec2 before = vertices[0] + (vertices[0] - vertices[1]);
            // Mirrors the second-last point through the last: ends (4,0) and (6,0) give (8,0).
            // Both ghost points need at least two vertices.
            const b2Vec2 after = vertices[vertexCount - 1] + (vertices[vertexCount - 1] - vertices[vertexCount - 2]);
            chain->CreateChain(vertices, vertexCount, before, after);
        }
        delete definition.shape;
        definition.shape = chain;
    }
    return true;
}

namespace {

// Shared by the material and damping setters, which store the value only after it has passed.
bool settingInRange(float value, float limit, const char* expression, const char* operation) {
    return physicsCheck(withinPositive(value, limit), expression, operation);
}

}  // namespace

bool FixtureBuilder::setDensity(float value) {
    if (!settingInRange(value, PhysicsMaxDensity, "0 <= density <= 1e6", "physics fixture density")) return false;
    definition.density = value;
    return true;
}

bool FixtureBuilder::setRestitution(float value) {
    if (!settingInRange(value, PhysicsMaxMaterial, "0 <= restitution <= 1e6", "physics fixture restitution"))
        return false;
    definition.restitution = value;
    return true;
}

bool FixtureBuilder::setFriction(float value) {
    if (!settingInRange(value, PhysicsMaxMaterial, "0 <= friction <= 1e6", "physics fixture friction")) return false;
    definition.friction = value;
    return true;
}

bool FixtureBuilder::setLinearDamping(float value) {
    if (!settingInRange(value, PhysicsMaxMaterial, "0 <= damping <= 1e6", "physics fixture linear damping"))
        return false;
    linearDamping = value;
    return true;
}

bool FixtureBuilder::setAngularDamping(float value) {
    if (!settingInRange(value, PhysicsMaxMaterial, "0 <= damping <= 1e6", "physics fixture angular damping"))
        return false;
    angularDamping = value;
    return true;
}

FixtureBuilder* createFixtureBuilder() {
    auto* builder = new FixtureBuilder(++nextFixtureId);
    auto* node = new BuilderNode{builder, nullptr, nullptr};
    BuilderBucket& b = bucketOf(builder->id);
    // The new node goes behind the old tail; in an empty bucket it becomes the head as well.
    node->previous = b.tail;
    if (b.tail) b.tail->next = node;
    else b.head = node;
    b.tail = node;
    ++registered;
    return builder;
}

FixtureBuilder* findFixtureBuilder(int32_t id) {
    BuilderNode* n = findNode(id);
    return n ? n->builder : nullptr;
}

// Unlinks the node first, moving head or tail when it stood at an end, and then deletes the
// builder with its shape. Pointers obtained earlier from createFixtureBuilder or
// findFixtureBuilder are invalid afterwards.
bool destroyFixtureBuilder(int32_t id) {
    BuilderNode* n = findNode(id);
    if (!n) return false;
    BuilderBucket& b = bucketOf(id);
    if (n->previous) n->previous->next = n->next;
    else b.head = n->next;
    if (n->next) n->next->previous = n->previous;
    else b.tail = n->previous;
    delete n->builder;
    delete n;
    --registered;
    return true;
}

int32_t fixtureBuilderCount() { return registered; }

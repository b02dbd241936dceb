#pragma once
// Object types: the defaults instances start from, the parent they inherit event
// handlers from, their handlers by event kind and subtype, and the lists of their
// instances. Also the table of types (OBJT), the per-event dispatch lists the
// game step walks, the collision pairs, and the operations that run an event
// with the current-event context that error reports and built-ins read.
#include <cstdint>
#include <string>

#include "data/byte_reader.h"

struct Instance;
struct ScriptObject;
class CodeEntry;

// Event kinds 0 to 11; timeline moments use the kind 100000 in the context.
namespace EventKind {
constexpr int32_t Create = 0;
constexpr int32_t Destroy = 1;
constexpr int32_t Alarm = 2;
constexpr int32_t Step = 3;
constexpr int32_t Collision = 4;
constexpr int32_t Keyboard = 5;
constexpr int32_t Mouse = 6;
constexpr int32_t Other = 7;
constexpr int32_t Draw = 8;
constexpr int32_t KeyPress = 9;
constexpr int32_t KeyRelease = 10;
constexpr int32_t Unnamed = 11;
constexpr int32_t Count = 12;
constexpr int32_t TimelineMoment = 100000;
}  // namespace EventKind

constexpr int32_t MaxEventSubtype = 255;
constexpr int32_t MaxEventNesting = 32;

// One handler of an object type or a timeline moment. A handler that is not
// bound counts as absent in every lookup.
class EventHandler {
public:
    virtual ~EventHandler();

    // Binds the handler to the code of the first action of an action list
    // ({count, action offsets}; the code index at offset 32 of the action record).
    // Without actions the handler stays unbound. A bad offset or a code index
    // outside the code list is recorded on the reader.
    bool readFromData(ByteReader& chunk, uint32_t actionListOffset);
    bool prepare() { return true; }
    // Runs the code for self and other with the action-relative flag cleared.
    bool run(ScriptObject* self, ScriptObject* other);

    CodeEntry* code = nullptr;  // owned by the code table
    bool bound = false;
};

// {x, y} of a physics shape point.
struct PhysicsPoint {
    float x = 0;
    float y = 0;
};

struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* previous;
    Instance* instance;  // null ends a walk
    int32_t laterCopies;  // further nodes of the same instance after this one (the first node only)
    uint64_t order;       // larger than that of every node appended before it
};

// A doubly linked list of instances in insertion order. An open-addressed
// index from each instance to its first node makes removal take constant time
// however long the list is.
struct ObjectInstanceList {
    ObjectInstanceNode* head = nullptr;
    ObjectInstanceNode* tail = nullptr;
    int32_t count = 0;

    ObjectInstanceList() = default;
    ~ObjectInstanceList() { clear(); }
    ObjectInstanceList(const ObjectInstanceList&) = delete;
    ObjectInstanceList& operator=(const ObjectInstanceList&) = delete;

    // Adds a node at the tail (a second node when the instance is already listed).
    void append(Instance* instance);
    // Takes out the instance's first node; false when it is not listed.
    bool remove(Instance* instance);
    void clear();
    // The order of the instance's first node: of two listed instances, a walk
    // of the list meets the one of smaller order first. UINT64_MAX when not listed.
    uint64_t orderOf(const Instance* instance) const;

private:
    uint64_t nextOrder_ = 0;
    // Slots hold the first node of each listed instance; the capacity is a power of two.
    ObjectInstanceNode** slots_ = nullptr;
    int32_t capacity_ = 0;
    int32_t used_ = 0;

    int32_t findSlot(const Instance* instance) const;
    // False, nothing stored, when the index is full and cannot grow.
    bool insertSlot(ObjectInstanceNode* node);
    void eraseSlot(int32_t slot);
    // False, the index as it was, when the larger table cannot be had.
    bool growIndex();
};

// Handlers of one kind, indexed by subtype; null items are absent.
struct EventSlot {
    int32_t count = 0;
    EventHandler** items = nullptr;
};

namespace ObjectFlag {
constexpr uint32_t Solid = 1u << 0;
constexpr uint32_t Visible = 1u << 1;
constexpr uint32_t Persistent = 1u << 2;
constexpr uint32_t HasCollisionHandlers = 1u << 3;
constexpr uint32_t CollisionTree = 1u << 4;
constexpr uint32_t ResetValue = Visible | CollisionTree;
}  // namespace ObjectFlag

struct ObjectType {
    uint32_t flags = ObjectFlag::ResetValue;
    int32_t spriteIndex = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t maskIndex = -1;
    char* name = nullptr;  // owned copy, or null
    int32_t objectIndex = -1;

    // Physics settings that instances build their fixture from.
    uint8_t usesPhysics = 0;
    uint8_t sensor = 0;
    int32_t shapeKind = 0;  // 0 circle, 1 box, 2 polygon
    int32_t collisionGroup = 0;
    float density = 0;
    float restitution = 0;
    float linearDamping = 0;
    float angularDamping = 0;
    float friction = 0;
    uint8_t awake = 1;
    uint8_t kinematic = 0;
    uint8_t warnedNoSpriteBody = 0;  // the author was told once that no body is made without a sprite
    int32_t shapePointCount = 0;
    PhysicsPoint* shapePoints = nullptr;  // owned

    ObjectType* parent = nullptr;  // set by linkObjectParents
    EventSlot events[EventKind::Count];
    ObjectInstanceList ownInstances;  // instances of exactly this type
    ObjectInstanceList allInstances;  // of this type and every descendant

    explicit ObjectType(int32_t index);
    ~ObjectType();
    ObjectType(const ObjectType&) = delete;
    ObjectType& operator=(const ObjectType&) = delete;

    void reset();
    // Reads an OBJT entry at a file offset of the chunk in the layout of a
    // data-file version; the chunk's object count bounds collision subtypes.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset, uint8_t version, uint32_t objectCount);
    void setName(const char* text);
    void takeName(char* owned);
    void setSolid(bool on);
    void setVisible(bool on);
    void setPersistent(bool on);
    void markCollisionHandlers() { flags |= ObjectFlag::HasCollisionHandlers; }
    void setParentType(ObjectType* type) { parent = type; }
    bool solid() const { return flags & ObjectFlag::Solid; }
    bool visible() const { return flags & ObjectFlag::Visible; }
    bool persistent() const { return flags & ObjectFlag::Persistent; }

    // The item at (kind, subtype), growing the slot with empty handlers first;
    // null, the slot as it was, when the memory ceiling refuses the growth.
    EventHandler* handlerSlot(int32_t kind, int32_t subtype);
    EventHandler* ownEvent(int32_t kind, int32_t subtype) const;
    // The bound handler with inheritance (and, for collisions, the other
    // object's ancestors); a bad kind or subtype raises a fatal error.
    EventHandler* findEvent(int32_t kind, int32_t subtype) const;
    bool hasEvent(int32_t kind, int32_t subtype) const;
    bool isDescendantOf(int32_t index) const;

    // The instance joins the own list and the all-instances list of the type and every ancestor.
    void addInstance(Instance* instance);
    void removeInstance(Instance* instance);
    bool prepareEvents();
};

// ---- the table ----

void createObjectTable();
// Reads OBJT: the types, the object count, then the parent links.
bool loadObjectChunk(ByteReader& chunk);
// Sets every parent pointer; a parent cycle is refused: false with a message
// naming an object in it (the links are then left cleared).
bool linkObjectParents(std::string* error = nullptr);
// Post-load step: prepares every type's handlers and links the parents.
bool prepareObjectEvents();
bool objectExists(int32_t index);
// The type's name; the shared empty text when the index names no type.
const char* objectName(int32_t index);
int32_t findObjectByName(const char* text);
ObjectType* findObjectByIndex(int32_t index);
// A new type at index = the object count, named with a fixed prefix.
int32_t addObjectType();
// Removes a type: child types and instances stop pointing at it first.
bool deleteObjectType(int32_t index);
int32_t objectCount();
// Number of types in the table (the bound of every walk up the parents).
int32_t objectTypeRecordCount();
void clearObjectInstanceLists();
void freeObjectTypes();
// Makes and registers a type under an index (tests and tools); null when taken.
ObjectType* createObjectType(int32_t index, const char* name, ObjectType* parent);

// Iteration in table order: bucket 0 to 511, each bucket in insertion order.
class ObjectTypeMapIterator {
public:
    ObjectTypeMapIterator();
    // The next type, null at the end.
    ObjectType* next();

private:
    int32_t bucket_ = 0;
    void* node_ = nullptr;
};

// ---- dispatch lists and collision pairs ----

// Object indices (ascending) whose type or an ancestor handles (kind, subtype).
struct EventDispatchList {
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t* items = nullptr;
};
const EventDispatchList& eventDispatchList(int32_t kind, int32_t subtype);

struct CollisionPair {
    int32_t objectIndex;
    int32_t otherIndex;
    ObjectType* object;
    ObjectType* other;
    int32_t flag;  // always 1
};
int32_t collisionPairCount();
const CollisionPair* collisionPairs();
// Advanced whenever the pair list is built anew or freed, so a table made from it knows when to follow.
uint32_t collisionPairGeneration();

// False when the memory ceiling refused a list's growth: that list then ends
// short (what it holds stays whole) and the out-of-memory report has run.
bool buildEventDispatchLists();
bool buildCollisionPairs();
void freeEventDispatchLists();

// ---- running events ----

// The running handler's owner (object or timeline index), kind and subtype.
struct CurrentEventRecord {
    int32_t objectIndex = -1;
    int32_t kind = -1;
    int32_t subtype = 0;
};
extern CurrentEventRecord CurrentEvent;
extern int32_t eventNestingDepth;

// What object types read of higher folders: world/ fills the room and instance
// hooks (installWorldEventHooks), physics/ the fixture default
// (installPhysicsDefaults). A null hook reads as "no" / none.
struct ObjectTypeHooks {
    bool (*instancePersistent)(Instance*) = nullptr;
    bool (*currentRoomPersistent)() = nullptr;
    Instance* (*firstActiveInstance)() = nullptr;  // of the current room
    Instance* (*nextActiveInstance)(Instance*) = nullptr;
    bool (*instanceRunnable)(Instance*) = nullptr;  // neither destroyed nor deactivated
    int32_t (*instanceObjectIndex)(Instance*) = nullptr;
    ScriptObject* (*asScriptObject)(Instance*) = nullptr;
    // Forgets the type of an instance whose type is deleted.
    void (*forgetObjectType)(Instance*) = nullptr;
    // The pending room code is set (not -1).
    bool (*roomChangePending)() = nullptr;
    bool (*hasCurrentRoom)() = nullptr;
    // The friction a new fixture starts from (types of versions below 9).
    float (*fixtureDefaultFriction)() = nullptr;
};
extern ObjectTypeHooks objectTypeHooks;

// Feeds the current event to runtime-error reports.
void installEventDispatch();

EventHandler* findObjectEvent(int32_t objectIndex, int32_t kind, int32_t subtype, int32_t* ownerIndex);
bool performEvent(ScriptObject* self, ScriptObject* other, int32_t objectIndex, int32_t kind, int32_t subtype);
bool performObjectEvent(Instance* self, Instance* other, int32_t objectIndex, int32_t kind, int32_t subtype);
bool performEventForInstance(Instance* self, Instance* other, int32_t kind, int32_t subtype);
void performEventForAll(int32_t kind, int32_t subtype);
void performTimelineMoment(ScriptObject* self, ScriptObject* other, int32_t timelineIndex, int32_t moment);

// Names of events for reports and tools.
std::string eventDisplayName(int32_t kind, int32_t subtype);
std::string eventShortName(int32_t kind, int32_t subtype);

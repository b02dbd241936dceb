#pragma once
// A game instance: a script object placed in a room, of an object type, with
// the built-in state of a placed object (sprite and image, position and
// motion, bounding box, alarms, path and timeline, layer and depth) and the
// links that put it into the room's, the object type's and the collision
// tree's lists. Its script variables live in the id-keyed variable map.
#include <cstdint>

#include "data/sprite_table.h"
#include "vm/script_object.h"
#include "world/instances/int_key_map.h"

class Buffer;
struct ObjectType;
struct Instance;
struct InstanceList;
struct Room;
class CodeEntry;
class DebugOutput;
class SkeletonInstance;

// A link of an intrusive list of instances; an unlinked link points to itself
// and has no owner.
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* previous;
    const void* owner;   // the list it is a member of, null when unlinked
    Instance* instance;  // the instance that holds the link

    InstanceLink() : next(this), previous(this), owner(nullptr), instance(nullptr) {}
    InstanceLink(const InstanceLink&) = delete;
    InstanceLink& operator=(const InstanceLink&) = delete;
};
// The link each instance lends to the collected-instance list (world/instances/instance_scope.h).
using CollectedInstanceNode = InstanceLink;

// A circular list of InstanceLinks around a sentinel.
struct InstanceLinkList {
    InstanceLink head;
    int32_t count = 0;

    InstanceLinkList() = default;
    InstanceLinkList(const InstanceLinkList&) = delete;
    InstanceLinkList& operator=(const InstanceLinkList&) = delete;

    // Moves the link to the front (taking it out of this list first when it is there).
    void pushFront(InstanceLink& link);
    // Takes the link out when it is a member of this list; other links are left alone.
    void unlink(InstanceLink& link);
    bool contains(const InstanceLink& link) const { return link.owner == this; }
    // The first member's instance, null when empty.
    Instance* first() const { return count ? head.next->instance : nullptr; }
};

// The rigid body of an instance in a physics world (physics/physics_body.h);
// the instance frees it through instancePhysicsHooks.destroyBody.
class PhysicsBody;

constexpr int32_t InstanceAlarmCount = 12;
// The animation speed a new instance starts with.
constexpr float DefaultImageSpeed = 1;

struct Instance : ScriptObject {
    uint8_t boundsDirty = 0;  // the box must be recomputed before use
    uint8_t visible = 0;
    uint8_t solid = 0;
    uint8_t persistent = 0;   // survives room changes; its events run while one is pending
    uint8_t destroyed = 0;    // destruction requested; stays in its lists until the removal point
    uint8_t deactivated = 0;  // held in the room's inactive list
    uint8_t destroying = 0;   // the destroy event has started
    uint8_t carriedOver = 0;  // carried into this room as persistent: its create event is skipped once
    uint8_t createDone = 0;
    uint64_t passStamp = 0;   // the event-pass counter when the instance was made
    int32_t id = 0;
    int32_t objectIndex = 0;
    ObjectType* objectType = nullptr;
    PhysicsBody* physicsBody = nullptr;    // owned
    SkeletonInstance* skeleton = nullptr;  // owned
    // The sprite index last found not skeletal, and skeletalSpritesMade then.
    int32_t plainSpriteIndex = INT32_MIN;
    uint32_t plainSpriteCheck = 0;
    int32_t spriteIndex = -1;
    float imageIndex = 0;
    float imageSpeed = DefaultImageSpeed;
    float imageXScale = 1;
    float imageYScale = 1;
    float imageAngle = 0;
    float imageAlpha = 1;
    int32_t imageBlend = 0xFFFFFF;
    int32_t maskIndex = -1;  // -1: the sprite itself
    uint8_t preciseCollision = 0;
    float x = 0;
    float y = 0;
    float startX = 0;
    float startY = 0;
    float previousX = 0;
    float previousY = 0;
    float direction = 0;
    float speed = 0;
    float friction = 0;
    float gravityDirection = 270;
    float gravity = 0;
    float hspeed = 0;
    float vspeed = 0;
    int32_t bboxLeft = 0;
    int32_t bboxTop = 0;
    int32_t bboxRight = 0;
    int32_t bboxBottom = 0;
    int32_t alarms[InstanceAlarmCount];
    int32_t pathIndex = -1;
    float pathPosition = 0;  // 0 to 1
    float pathPreviousPosition = 0;
    float pathSpeed = 0;
    float pathScale = 1;
    float pathOrientation = 0;
    int32_t pathEndAction = 0;  // 0 stop, 1 restart, 2 continue, 3 reverse
    float pathOriginX = 0;
    float pathOriginY = 0;
    int32_t timelineIndex = -1;
    float timelinePreviousPosition = 0;
    float timelinePosition = 0;
    float timelineSpeed = 1;
    uint8_t timelineRunning = 0;
    uint8_t timelineLoop = 0;
    uint8_t wasOutsideRoom = 0;
    CodeEntry* creationCode = nullptr;
    ObjectType* previousObjectType = nullptr;  // left by an object change not yet applied
    int32_t mouseState = 2;  // bits 0-1: 1 inside, 2 outside; bits 2-3: change since the last mouse pass
    int32_t layerId = -1;
    uint8_t onLayer = 0;
    Instance* nextInRoom = nullptr;
    Instance* previousInRoom = nullptr;
    InstanceList* roomList = nullptr;  // the room list holding the instance, null when in none
    float depth = 0;
    float sortDepth = 0;  // depth under which it was last inserted into the room list
    int32_t collisionStamp = -1;  // the collision phase that last looked it up in the tree
    int32_t candidatePosition = 0;  // its place among that phase's candidates
    uint8_t inCollisionTree = 0;  // it has an entry in the collision tree
    uint8_t scriptStandIn = 0;    // a room's script stand-in: never in the tree, the phase or a query
    uint8_t pendingListBits = 0;  // the pending lists it is on (each list's memberBit)
    InstanceLink staleBoxLink;    // on the list of tree entries to refresh
    InstanceLink candidateLink;   // on the next collision phase's candidate list
    InstanceLink posedLink;       // on the list of skeletal instances whose entries follow their pose
    CollectedInstanceNode collectedNode;

    // An instance at (x, y) of the object index (-1 is stored as 0): the object
    // type's sprite, mask, depth and flags, every other field at its start
    // value, its variables in the id map. In object-model mode each per-instance
    // built-in variable becomes an accessor property. With joinLists set it
    // joins the object type's instance lists; the room code puts it into the
    // room and the id map.
    Instance(float x, float y, int32_t instanceId, int32_t objectIndex, bool joinLists);
    // At (0, 0), joining no list.
    Instance(int32_t instanceId, int32_t objectIndex) : Instance(0, 0, instanceId, objectIndex, false) {}
    // Leaves the object type's lists, its room list, the id map, the pending
    // lists and the collision tree; frees the physics body and the skeleton state.
    ~Instance() override;

    // Carried into the current room as persistent (its create event is skipped once).
    bool enteredAsPersistent() const { return carriedOver != 0; }
    void setEnteredAsPersistent(bool flag) { carriedOver = flag ? 1 : 0; }
    void setPreviousPathPosition(float position) { pathPreviousPosition = position; }

    // Takes the object type's sprite, mask, depth and flags; a missing type
    // leaves them and stores no type.
    void setObject(int32_t index, bool joinLists);
    // A frame index past the new sprite's frames (or any, for a missing sprite) becomes 0.
    void setSprite(int32_t index);
    int32_t frameCount();
    // The skeleton state of a skeletal sprite, made on first use; null otherwise.
    // The sprite's kind is looked up once per sprite shown, not per call, as
    // collision tests ask it for every pair.
    SkeletonInstance* skeletonState() {
        if (skeleton || (spriteIndex == plainSpriteIndex && plainSpriteCheck == skeletalSpritesMade)) return skeleton;
        return decideSkeletonState();
    }
    // Alarm i for 0..11; other indices read -1 and are not stored.
    int32_t alarm(int32_t i) const { return uint32_t(i) < uint32_t(InstanceAlarmCount) ? alarms[i] : -1; }
    void setAlarm(int32_t i, int32_t value) {
        if (uint32_t(i) < uint32_t(InstanceAlarmCount)) alarms[i] = value;
    }
    // Path positions are clamped to 0..1 (NaN gives 0).
    void setPathPosition(float value);
    void setPathPreviousPosition(float value);
    void setPathSpeed(float value) { pathSpeed = value; }

    // Position and motion (instance_motion.cpp). A setter given the value the
    // instance already has changes nothing; a new position or mask marks the
    // box dirty and the instance moved.
    void setPosition(float newX, float newY);
    void setMask(int32_t index);
    // Wrapped into 0 to 360; hspeed and vspeed follow.
    void setDirection(float degrees);
    void setSpeed(float value);
    // Direction and speed follow.
    void setHorizontalSpeed(float value);
    void setVerticalSpeed(float value);
    // hspeed and vspeed from speed and direction, and back; values within a
    // small tolerance of an integer snap to it.
    void updateHorizontalVertical();
    void updateDirectionAndSpeed();
    // Stores the flag; a set flag marks the instance moved.
    void setBoundsDirty(bool flag);
    // Adds amount along the direction (degrees) to hspeed and vspeed.
    void addMotion(float degrees, float amount);
    // Once per step: friction slows the speed towards 0 (never past it), then
    // gravity adds motion along its direction.
    void applyFrictionAndGravity();

    // Starts following a path; a negative index ends the path, a missing or
    // empty path or a negative scale leaves none. A relative path starts where
    // the instance stands, an absolute one moves it to the path's start.
    void startPath(int32_t index, float speed, float scale, float orientation, bool relative, int32_t endAction);
    // One step along the path; true when an end was reached with a path speed
    // other than 0 (the caller performs the path-end event).
    bool advanceOnPath();

    // Shape tests against the inclusive box (right + 1 and bottom + 1 are
    // outside); a destroyed instance meets nothing. With precise set, a
    // precise mask sprite decides by its pixels.
    bool containsPoint(double px, double py, bool precise);
    bool intersectsRectangle(double x1, double y1, double x2, double y2, bool precise);
    // The ellipse inscribed in the rectangle.
    bool intersectsEllipse(double x1, double y1, double x2, double y2, bool precise);
    bool intersectsLine(double x1, double y1, double x2, double y2, bool precise);
    bool collidesWith(Instance* other, bool precise);
    // a, whose sprite is skeletal, against b (a mask sprite or another
    // skeleton), by a's bounding polygons.
    static bool skeletonCollidesWith(Instance* a, Instance* b, bool precise);
    // Before every collision test: a skeleton with bounding polygons gives the
    // box (and makes the tests precise); a dirty box is recomputed with a tree update.
    void refreshBoundingBox();

    // Copies the other instance's state, named properties and id-map variables
    // (with their own references); numbered slots are not copied.
    void copyFrom(const Instance& other, bool joinLists);
    // One labelled line per built-in field, then the named properties.
    void dumpVariables(DebugOutput& stream) const;
    // With updateMap set the instance moves from its old id to the new one in the id map.
    void setId(int32_t newId, bool updateMap);
    // With the collision-tree option on, puts the instance at the front of the
    // stale-box list, so its tree entry is refreshed before the next query, and
    // of the collision candidates.
    void markMoved();

    // Geometry (instance_motion.cpp). Each setter stores a value that differs
    // from the current one, marks the box dirty and the instance moved.
    void setXScale(float value);
    void setYScale(float value);
    void setAngle(float value);
    // The box of a posed skeleton's bounds, else from the mask sprite placed
    // with the instance's position, scales and angle (a point at the position
    // without one); with updateTree set the collision tree takes the new box.
    void computeBoundingBox(bool updateTree);

    // True when the instance's type or one of its ancestors has that index.
    bool isInstanceOf(int32_t index) const;

    // The immediate part of an object change: the new type's defaults, sprite,
    // depth and physics; the lists follow at the next flush (applyObjectChange).
    void changeObject(int32_t index);
    // Leaves the previous type's lists, joins the current type's and re-sorts
    // the instance in the current room.
    void applyObjectChange();
    // The saved record (world/rooms/room_saved.cpp); a dirty box is recomputed first.
    void saveState(Buffer& buffer);
    // Reads a record into a new instance; with registerFlag set an active
    // instance joins its object type's lists once the whole record is read.
    // False on a short or malformed record.
    bool loadState(Buffer& buffer, bool registerFlag);
    // Builds the fixture of a physics object in the room's physics world.
    void createPhysicsFromObject(Room* room);
    // On entering a room: drops the old body and builds the fixture again.
    void rebindPhysics(Room* room);

private:
    void leaveObjectLists();
    void resetStartValues();
    SkeletonInstance* decideSkeletonState();  // the lookup behind skeletonState
    void computeMaskBox();
    // The box from the skeleton's bounds in the instance's pose; false (box
    // kept) when the skeleton has no bounding polygons to pose.
    bool takeSkeletonBounds();
};

// The self of code that runs for the room rather than for one of its
// instances (cameras, layers, creation code): an instance of no room, kept out
// of the collision tree, the collision phase and every query.
Instance* newScriptStandIn();

// Every instance of every live room by id; a repeated id keeps both entries
// and the earlier one is found.
extern IntKeyMap<Instance> InstanceIdMap;
// The last id given; a new instance takes the next one.
extern int32_t nextInstanceId;
void setNextInstanceId(int32_t id);
// Instances marked destroyed since the last removal point.
extern int32_t destroyedInstanceCount;

// The instance of an id, null for a negative or unknown id; destroyed ones are found.
Instance* findInstanceById(int32_t id);

// The instance whose sprite is being drawn (a skeletal sprite draws its
// skeleton state); null outside such drawing. An instance clears it when freed.
extern Instance* drawingInstance;

// Instances whose list membership changes at the next flush: a growable array
// of distinct instances.
struct PendingInstanceList {
    PendingInstanceList() = default;
    // memberBit: this list's bit in Instance::pendingListBits, so that a test for
    // membership needs no walk of the list; 0 walks the list every time.
    explicit PendingInstanceList(uint8_t memberBit) : memberBit(memberBit) {}

    Instance** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    uint8_t memberBit = 0;

    // Appends unless present; returns the instance's position, or -1 (the list
    // as it was) when the memory ceiling refuses the growth.
    int32_t add(Instance* instance);
    bool remove(Instance* instance);
    void clear();
    void release();

private:
    // Whether the instance may be on the list: false only when it surely is not.
    bool mayHold(const Instance* instance) const;
};
extern PendingInstanceList PendingObjectChanges;
extern PendingInstanceList PendingActivationChanges;
// Instances whose depth changed since the last flush.
extern PendingInstanceList PendingDepthChanges;
int32_t addPendingDepthChange(Instance* instance);

// Once per instance: its destroy event, then it is marked destroyed and
// counted; it stays in every list until the next removal point.
void destroyInstance(Instance* instance);
// Deletes every instance in the id map and empties it (shutdown).
void destroyAllInstances();

/*
 * Builds, retypes, copies and frees instances, and keeps the lists and maps that point at them in
 * step. Construction runs through setObject, which takes the object type's defaults and calls
 * setSprite, and only then fills in position, id and start values; entering the room and the id
 * map is left to the caller. Other structures hold plain pointers to an instance, so the
 * destructor withdraws it from them before its memory goes. Pending lists gather instances for a
 * later flush, and one bit per list inside the instance spares most membership searches.
 */
#include "world/instances/instance.h"

#include <charconv>
#include <cmath>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/skeleton_instance.h"
#include "data/sprite_table.h"
#include "script_objects/accessor_record.h"
#include "script_objects/global_builtin_names.h"
#include "vm/variable_map.h"
#include "vm/variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/physics_hooks.h"
#include "world/loop/event_passes.h"
#include "world/rooms/room.h"

IntKeyMap<Instance> InstanceIdMap(1024);
int32_t nextInstanceId = 0;
Instance* drawingInstance = nullptr;
int32_t destroyedInstanceCount = 0;
// The arguments are distinct single bits, so one byte in the instance records membership of all
// three lists: an instance waiting for an object change and a depth change has 1 | 4 = 5.
PendingInstanceList PendingObjectChanges(1);
PendingInstanceList PendingActivationChanges(2);
PendingInstanceList PendingDepthChanges(4);

// ---------------------------------------------------------------- link lists

void InstanceLinkList::pushFront(InstanceLink& link) {
    // Unlinking first turns a repeated push into a move to the front: count drops by one here and
    // rises again below. It also leaves owner set only when another list holds the link, which the
    // next test relies on.
    unlink(link);
    if (link.owner) return;  // a member of another list: that list keeps it
    // The sentinel points to itself when the list is empty, so the same four writes serve an empty
    // and a filled list. With A in front, pushing B gives head, B, A. The old first link must be
    // updated through head.next before head.next is overwritten.
    link.next = head.next;
    link.previous = &head;
    head.next->previous = &link;
    head.next = &link;
    link.owner = this;
    ++count;
}

void InstanceLinkList::unlink(InstanceLink& link) {
    if (link.owner != this) return;
    link.previous->next = link.next;
    link.next->previous = link.previous;
    // Back to the self-linked, ownerless state, so a second unlink returns at the owner test and
    // the link can join another list.
    link.next = link.previous = &link;
    link.owner = nullptr;
    --count;
}

// ---------------------------------------------------------------- instances

namespace {

// NaN fails the first comparison and so gives 0; 1.7 gives 1 and -0.2 gives 0.
float clampUnit(float value) { return value > 0 ? (value < 1 ? value : 1) : 0; }

// Gives the instance an accessor property for every built-in variable that
// belongs to one instance rather than to the game.
void addBuiltinAccessors(Instance& instance) {
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) {
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[i];
        if (!entry.name || isExcludedBuiltinName(entry.name)) continue;
        // A variable that is not settable gets a null setter in its pair.
        ScriptObject* pair = newAccessorPair(entry.getter, entry.settable ? entry.setter : nullptr);
        instance.setMemberObject(entry.name, pair, 1);
    }
}

}  // namespace

Instance::Instance(float atX, float atY, int32_t instanceId, int32_t index, bool joinLists) {
    initialise(uint32_t(instanceVariableCount), ValueKind::Unset);
    // The links must name their instance before setObject runs, because setObject marks the
    // instance moved, which can put links on lists whose readers go from link to instance.
    staleBoxLink.instance = this;
    candidateLink.instance = this;
    posedLink.instance = this;
    collectedNode.instance = this;
    for (int32_t& a : alarms) a = -1;
    passStamp = eventPassCounter;
    setObject(index, joinLists);
    x = startX = previousX = atX;
    y = startY = previousY = atY;
    id = instanceId;
    resetStartValues();
    gcIndex = ScriptObjectTable.add(this);
    if (ObjectModelMode) addBuiltinAccessors(*this);
    isInstance = 1;
}

// The start values that the object type does not give.
void Instance::resetStartValues() {
    imageIndex = 0;
    imageSpeed = DefaultImageSpeed;
    imageXScale = imageYScale = 1;
    imageAngle = 0;
    imageAlpha = 1;
    imageBlend = 0xFFFFFF;
    for (int32_t& a : alarms) a = -1;
    pathIndex = -1;
    pathPosition = pathPreviousPosition = 0;
    pathSpeed = 0;
    pathScale = 1;
    pathOrientation = 0;
    pathEndAction = 0;
    timelineIndex = -1;
    timelinePreviousPosition = timelinePosition = 0;
    timelineSpeed = 1;
    timelineRunning = timelineLoop = 0;
    // Value 2 means the mouse is outside, with the change bits clear.
    mouseState = 2;
    layerId = -1;
}

// Each removal needs fields that are still intact: the type pointers for the object lists, gcIndex
// for the object table, id for the map. Keep the removals ahead of any step that resets those
// fields.
Instance::~Instance() {
    if (drawingInstance == this) drawingInstance = nullptr;
    if (collectedNode.owner) {
        collectedNode.previous->next = collectedNode.next;
        collectedNode.next->previous = collectedNode.previous;
    }
    leaveObjectLists();
    // The body is freed through a hook that may be unset, so both the body and the hook are
    // tested.
    if (physicsBody && instancePhysicsHooks.destroyBody) instancePhysicsHooks.destroyBody(*this);
    deleteSkeletonInstance(skeleton);
    skeleton = nullptr;
    ScriptObjectTable.remove(gcIndex);
    gcIndex = -1;
    removeInstanceFromCollisionTree(this);
    // Out of its room list too, so a room emptied later never meets it again.
    if (roomList) roomList->remove(this);
    // The instance is passed along with the id because ids can repeat; the entry to drop is this
    // instance's own, not another one under the same number.
    InstanceIdMap.detach(id, this);
    // The pending lists hold plain pointers, and their clear() writes into every instance listed,
    // so a freed instance must not stay on them.
    PendingObjectChanges.remove(this);
    PendingActivationChanges.remove(this);
    PendingDepthChanges.remove(this);
}

// Must run while objectType still names the old type, so callers use it before storing a new one.
// It also runs for instances built with joinLists false, so removeInstance gets called for
// instances that never joined.
void Instance::leaveObjectLists() {
    if (objectType) objectType->removeInstance(this);
    // An object change not yet applied leaves the instance in its old type's lists.
    if (previousObjectType && previousObjectType != objectType) previousObjectType->removeInstance(this);
}

void Instance::setObject(int32_t index, bool joinLists) {
    leaveObjectLists();
    objectIndex = index == -1 ? 0 : index;
    objectType = findObjectByIndex(objectIndex);
    // objectIndex keeps the requested number even when no such type exists, while objectType is
    // null.
    if (!objectType) return;
    if (joinLists) objectType->addInstance(this);
    maskIndex = objectType->maskIndex;
    depth = float(objectType->depth);
    solid = objectType->solid();
    visible = objectType->visible();
    persistent = objectType->persistent();
    setSprite(objectType->spriteIndex);
    boundsDirty = 1;
    markMoved();
}

void Instance::setSprite(int32_t index) {
    spriteIndex = index;
    int32_t frames = 0;
    if (Sprite* sprite = getSprite(index)) {
        frames = sprite->frameCount;
        deleteSkeletonInstance(skeleton);
        skeleton = nullptr;
        skeletonState();
    }
    // Compared as reals, so a NaN or huge index resets too.
    if (!(std::trunc(double(imageIndex)) < double(frames))) imageIndex = 0;
    boundsDirty = 1;
    markMoved();
}

// Reached from skeletonState() only when no state exists and the remembered answer does not apply.
// A negative result is stored with the current skeletalSpritesMade: if sprite 7 is found plain at
// count 3, later calls skip the lookup until the sprite or the count changes.
SkeletonInstance* Instance::decideSkeletonState() {
    Sprite* sprite = getSprite(spriteIndex);
    if (sprite && sprite->kind == SpriteKind::Skeleton) skeleton = newSkeletonInstance(*sprite);
    if (!skeleton) {
        plainSpriteIndex = spriteIndex;
        plainSpriteCheck = skeletalSpritesMade;
    }
    return skeleton;
}

// A skeletal sprite has a duration rather than stored frames, so the count is seconds times rate,
// rounded: 1.5 seconds at 30 gives 45. The rate is the game speed in layer mode when positive,
// else the current room's speed, else 30.
int32_t Instance::frameCount() {
    Sprite* sprite = getSprite(spriteIndex);
    if (!sprite) return 0;
    if (sprite->kind != SpriteKind::Skeleton) return sprite->frameCount;
    SkeletonInstance* state = skeletonState();
    if (!state) return 0;
    double rate = 30;
    if (gameData.layerMode && gameData.general.gameSpeed > 0) {
        rate = gameData.general.gameSpeed;
    } else if (currentRoom) {
        rate = currentRoom->speed;
    }
    double frames = state->animationSeconds() * rate + 0.5;
    // The range test comes before the cast, since converting NaN or an out-of-range double to
    // int32_t is undefined; such values give 0.
    return frames >= 0 && frames < 2147483647.0 ? int32_t(frames) : 0;
}

void Instance::setPathPosition(float value) { pathPosition = clampUnit(value); }

void Instance::setPathPreviousPosition(float value) { pathPreviousPosition = clampUnit(value); }

// The id is copied but InstanceIdMap is not touched, and the physics body, room list, links and
// collector index remain the target's own.
void Instance::copyFrom(const Instance& other, bool joinLists) {
    // Copying onto itself would release the variables below before they were read.
    if (&other == this) return;
    // Has to come before objectType is overwritten, or the old type's lists would keep the
    // instance.
    leaveObjectLists();
    carriedOver = 0;
    id = other.id;
    spriteIndex = other.spriteIndex;
    imageIndex = other.imageIndex;
    imageSpeed = other.imageSpeed;
    imageXScale = other.imageXScale;
    imageYScale = other.imageYScale;
    imageAngle = other.imageAngle;
    imageAlpha = other.imageAlpha;
    imageBlend = other.imageBlend;
    maskIndex = other.maskIndex;
    depth = other.depth;
    preciseCollision = other.preciseCollision;
    x = other.x;
    y = other.y;
    startX = other.startX;
    startY = other.startY;
    previousX = other.previousX;
    previousY = other.previousY;
    direction = other.direction;
    speed = other.speed;
    friction = other.friction;
    gravityDirection = other.gravityDirection;
    gravity = other.gravity;
    hspeed = other.hspeed;
    vspeed = other.vspeed;
    boundsDirty = other.boundsDirty;
    if (boundsDirty) markMoved();
    bboxLeft = other.bboxLeft;
    bboxTop = other.bboxTop;
    bboxRight = other.bboxRight;
    bboxBottom = other.bboxBottom;
    visible = other.visible;
    solid = other.solid;
    persistent = other.persistent;
    objectIndex = other.objectIndex;
    objectType = other.objectType;
    if (joinLists && objectType) objectType->addInstance(this);
    for (int32_t i = 0; i < InstanceAlarmCount; ++i) alarms[i] = other.alarms[i];
    if (other.namedProperties) {
        if (!namedProperties) namedProperties = new VariableMap();
        namedProperties->copyFrom(*other.namedProperties);
    } else if (namedProperties) {
        namedProperties->clear();
    }
    // A fresh map whose cells hold their own references to the other's values.
    releaseVariables();
    delete variables;
    variables = nullptr;
    if (other.variables) {
        variables = new VariableIdMap();
        other.variables->forEach([this](int32_t key, Value* source) {
            // Room is reserved before a cell is taken from the pool, so a refusal leaves no cell
            // without an owner.
            if (!variables->reserveOne()) return;  // refused: the copy goes without this variable
            Value* cell = ValueCellPool::take();
            copyValue(*cell, *source);
            variables->insert(key, cell);
        });
    }
    destroyed = other.destroyed;
    deactivated = other.deactivated;
    pathIndex = other.pathIndex;
    pathPosition = other.pathPosition;
    pathPreviousPosition = other.pathPreviousPosition;
    pathSpeed = other.pathSpeed;
    pathScale = other.pathScale;
    pathOrientation = other.pathOrientation;
    pathEndAction = other.pathEndAction;
    pathOriginX = other.pathOriginX;
    pathOriginY = other.pathOriginY;
    timelineIndex = other.timelineIndex;
    timelinePreviousPosition = other.timelinePreviousPosition;
    timelinePosition = other.timelinePosition;
    timelineSpeed = other.timelineSpeed;
    timelineRunning = other.timelineRunning;
    timelineLoop = other.timelineLoop;
    creationCode = other.creationCode;
    wasOutsideRoom = other.wasOutsideRoom;
    // Each instance deletes its own skeleton state, so the other's state is duplicated rather than
    // shared.
    deleteSkeletonInstance(skeleton);
    skeleton = nullptr;
    if (other.skeleton) {
        skeleton = new SkeletonInstance();
        skeleton->copyFrom(*other.skeleton);
    }
    layerId = other.layerId;
}

void Instance::dumpVariables(DebugOutput& stream) const {
    auto real = [&stream](const char* label, float value) {
        char text[32];
        // Writes the shortest text that reads back as the same float, whatever the locale: 0.1f
        // prints as 0.1. One byte is held back for the terminator, which to_chars does not write.
        auto result = std::to_chars(text, text + sizeof text - 1, value);
        *result.ptr = '\0';
        stream.print("%s: %s\n", label, text);
    };
    auto integer = [&stream](const char* label, int64_t value) { stream.print("%s: %lld\n", label, (long long)value); };
    integer("id", id);
    const Sprite* sprite = getSprite(spriteIndex);
    stream.print("sprite_index: %d (%s)\n", spriteIndex, sprite && sprite->name ? sprite->name : "");
    real("image_index", imageIndex);
    real("image_speed", imageSpeed);
    real("image_xscale", imageXScale);
    real("image_yscale", imageYScale);
    real("image_angle", imageAngle);
    real("image_alpha", imageAlpha);
    integer("image_blend", imageBlend);
    integer("mask_index", maskIndex);
    real("depth", depth);
    integer("precise_collision", preciseCollision);
    real("x", x);
    real("y", y);
    real("xstart", startX);
    real("ystart", startY);
    real("xprevious", previousX);
    real("yprevious", previousY);
    real("direction", direction);
    real("speed", speed);
    real("friction", friction);
    real("gravity_direction", gravityDirection);
    real("gravity", gravity);
    real("hspeed", hspeed);
    real("vspeed", vspeed);
    integer("bbox_left", bboxLeft);
    integer("bbox_right", bboxRight);
    integer("bbox_top", bboxTop);
    integer("bbox_bottom", bboxBottom);
    integer("visible", visible);
    integer("solid", solid);
    integer("persistent", persistent);
    stream.print("object_index: %d (%s)\n", objectIndex, objectName(objectIndex));
    for (int32_t i = 0; i < InstanceAlarmCount; ++i) stream.print("alarm[%d]: %d\n", i, alarms[i]);
    integer("destroyed", destroyed);
    integer("deactivated", deactivated);
    integer("path_index", pathIndex);
    real("path_position", pathPosition);
    real("path_positionprevious", pathPreviousPosition);
    real("path_speed", pathSpeed);
    real("path_scale", pathScale);
    real("path_orientation", pathOrientation);
    integer("path_endaction", pathEndAction);
    integer("timeline_index", timelineIndex);
    real("timeline_position", timelinePosition);
    real("timeline_speed", timelineSpeed);
    integer("timeline_running", timelineRunning);
    integer("timeline_loop", timelineLoop);
    if (namedProperties) namedProperties->writeText(stream);
}

// The map entry is found by the old id, so it is detached before the field changes and inserted
// again afterwards. With updateMap false only the field changes.
void Instance::setId(int32_t newId, bool updateMap) {
    if (updateMap) InstanceIdMap.detach(id, this);
    id = newId;
    if (updateMap) InstanceIdMap.insert(id, this);
}

bool Instance::isInstanceOf(int32_t index) const {
    int32_t hops = 0;  // bounded, so a parent cycle made at run time cannot hang
    // A chain without a cycle cannot hold more types than there are records, so the bound never
    // cuts a valid search short. With 3 records and a cycle the walk ends after 4 visits and
    // reports false.
    for (const ObjectType* type = objectType; type && hops <= objectTypeRecordCount(); type = type->parent, ++hops) {
        if (type->objectIndex == index) return true;
    }
    return false;
}

void setNextInstanceId(int32_t id) { nextInstanceId = id; }

Instance* newScriptStandIn() {
    auto* instance = new Instance(0, 0, 0, -1, false);
    instance->scriptStandIn = 1;
    // Its construction marked it moved; it leaves the lists that made it a candidate.
    removeInstanceFromCollisionTree(instance);
    return instance;
}

Instance* findInstanceById(int32_t id) {
    if (id < 0) return nullptr;
    return InstanceIdMap.find(id);
}

int32_t addPendingDepthChange(Instance* instance) { return PendingDepthChanges.add(instance); }

// A list without a bit of its own answers true, which sends add and remove to the full walk.
bool PendingInstanceList::mayHold(const Instance* instance) const {
    return memberBit == 0 || (instance->pendingListBits & memberBit) != 0;
}

int32_t PendingInstanceList::add(Instance* instance) {
    // A set bit may be stale (a copied instance, a list released under it), so
    // it is confirmed by a walk; a clear bit means the instance is not here.
    if (mayHold(instance)) {
        for (int32_t i = 0; i < count; ++i) {
            if (items[i] == instance) return i;
        }
    }
    // Capacity goes 16, 32, 64 and so on. On refusal the method returns before count, capacity or
    // the member bit change.
    if (count == capacity) {
        const int32_t grown = capacity ? capacity * 2 : 16;
        if (!growTracked(items, size_t(grown))) return -1;
        capacity = grown;
    }
    items[count] = instance;
    instance->pendingListBits |= memberBit;
    return count++;
}

bool PendingInstanceList::remove(Instance* instance) {
    if (!mayHold(instance)) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] != instance) continue;
        // Later entries move down one place, keeping their order: removing A from A, B, C leaves
        // B, C. Positions returned earlier by add are then out of date for the entries that moved.
        for (int32_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
        --count;
        instance->pendingListBits &= uint8_t(~memberBit);
        return true;
    }
    return false;
}

// Writes into every listed instance, so all of them must still be alive; the destructor ensures
// this by removing itself. The array is kept for reuse.
void PendingInstanceList::clear() {
    for (int32_t i = 0; i < count; ++i) items[i]->pendingListBits &= uint8_t(~memberBit);
    count = 0;
}

// Does not touch the instances, so their bits stay set; add copes by confirming a set bit with a
// walk. The list can be used again, growing from 16.
void PendingInstanceList::release() {
    freeTracked(items);
    items = nullptr;
    capacity = count = 0;
}

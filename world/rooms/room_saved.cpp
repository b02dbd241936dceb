// The saved records of rooms and their instances, written into and read back
// from a buffer of typed values. Reading checks every count against what the
// buffer still holds and registers nothing until a room's record is read whole.
#include <string>
#include <vector>

#include "data/object_type.h"
#include "host/debug_output.h"
#include "io/buffer.h"
#include "vm/runtime_error.h"
#include "vm/tracking_allocator.h"
#include "vm/value.h"
#include "vm/value_buffer.h"
#include "vm/variable_map.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/room.h"

namespace {

// Least bytes of a tile record and of an instance record (all fixed items), for
// checking the counts before anything is allocated.
constexpr int64_t kTileRecordSize = 14 * 4;
constexpr int64_t kInstanceRecordSize = 63 * 4;

void putS32(Buffer& buffer, int32_t n) {
    Value v = Value::makeReal(n);
    buffer.write(BufferType::S32, v);
}
void putU32(Buffer& buffer, uint32_t n) {
    Value v = Value::makeReal(n);
    buffer.write(BufferType::U32, v);
}
void putF32(Buffer& buffer, float f) {
    Value v = Value::makeReal(f);
    buffer.write(BufferType::F32, v);
}
void putFlag(Buffer& buffer, bool flag) { putS32(buffer, flag ? 1 : 0); }
// A float field stored as an integer is truncated toward zero (clamped, NaN as 0).
void putTruncated(Buffer& buffer, float f) {
    double d = f;
    putS32(buffer, !(d == d) ? 0 : d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d));
}

// Typed reads that remember the first failure; a failed read gives 0.
struct RecordReader {
    Buffer& buffer;
    bool ok = true;

    double item(BufferType type) {
        if (!ok) return 0;
        Value v = Value::makeReal(0);
        if (buffer.read(type, v) != 0) ok = false;
        double d = ok ? v.real : 0;
        v.release();
        return d;
    }
    int32_t s32() { return int32_t(item(BufferType::S32)); }
    uint32_t u32() { return uint32_t(int64_t(item(BufferType::U32))); }
    float f32() { return float(item(BufferType::F32)); }
    bool flag() { return s32() != 0; }
    std::string text() {
        if (!ok) return {};
        Value v = Value::makeReal(0);
        if (buffer.read(BufferType::String, v) != 0 || !v.stringText()) ok = false;
        std::string s = ok ? v.stringText() : "";
        v.release();
        return s;
    }
    // A count of records of at least minimum bytes each that must fit in what remains.
    int32_t count(int64_t minimum) {
        int32_t n = s32();
        if (ok && (n < 0 || int64_t(n) * minimum > bufferBytesLeft(buffer))) ok = false;
        return ok ? n : 0;
    }
};

void saveTile(const RoomTile& t, Buffer& buffer) {
    putF32(buffer, t.x);
    putF32(buffer, t.y);
    putS32(buffer, t.backgroundIndex);
    putS32(buffer, t.sourceLeft);
    putS32(buffer, t.sourceTop);
    putS32(buffer, t.width);
    putS32(buffer, t.height);
    putF32(buffer, t.depth);
    putS32(buffer, t.id);
    putF32(buffer, t.xScale);
    putF32(buffer, t.yScale);
    putS32(buffer, t.blend);
    putF32(buffer, t.alpha);
    putFlag(buffer, t.visible);
}

void loadTile(RoomTile& t, RecordReader& in) {
    t.x = in.f32();
    t.y = in.f32();
    t.backgroundIndex = in.s32();
    t.sourceLeft = in.s32();
    t.sourceTop = in.s32();
    t.width = in.s32();
    t.height = in.s32();
    t.depth = in.f32();
    t.id = in.s32();
    t.xScale = in.f32();
    t.yScale = in.f32();
    t.blend = in.s32();
    t.alpha = in.f32();
    t.visible = in.flag() ? 1 : 0;
}

void loadBackground(RoomBackground& b, RecordReader& in) {
    b.visible = in.flag();
    b.foreground = in.flag();
    b.backgroundIndex = in.s32();
    b.x = in.f32();
    b.y = in.f32();
    b.tileX = in.flag();
    b.tileY = in.flag();
    b.hspeed = in.f32();
    b.vspeed = in.f32();
    b.xScale = in.f32();
    b.yScale = in.f32();
    b.blend = in.s32();
    b.alpha = in.f32();
}

void loadView(RoomView& v, RecordReader& in) {
    v.visible = in.flag();
    v.viewX = float(in.s32());
    v.viewY = float(in.s32());
    v.viewWidth = float(in.s32());
    v.viewHeight = float(in.s32());
    v.portX = in.s32();
    v.portY = in.s32();
    v.portWidth = in.s32();
    v.portHeight = in.s32();
    v.angle = in.f32();
    v.hborder = in.s32();
    v.vborder = in.s32();
    v.hspeed = in.s32();
    v.vspeed = in.s32();
    v.followObject = in.s32();
    v.extraId = in.s32();
}

// Every item of an instance record into a new instance, joining no list; false
// on a short or malformed record.
bool readInstanceRecord(Instance& i, Buffer& buffer) {
    RecordReader in{buffer};
    i.id = in.s32();
    i.deactivated = in.flag() ? 1 : 0;
    const int32_t objectIndex = in.s32();
    if (!in.ok) return false;
    i.setObject(objectIndex, false);
    i.spriteIndex = in.s32();
    i.imageIndex = in.f32();
    i.imageSpeed = in.f32();
    i.imageXScale = in.f32();
    i.imageYScale = in.f32();
    i.imageAngle = in.f32();
    i.imageAlpha = in.f32();
    i.imageBlend = int32_t(in.u32());
    i.maskIndex = in.s32();
    i.depth = in.f32();
    i.preciseCollision = in.flag() ? 1 : 0;
    for (float* f : {&i.x, &i.y, &i.startX, &i.startY, &i.previousX, &i.previousY, &i.direction, &i.speed, &i.friction,
                     &i.gravityDirection, &i.gravity, &i.hspeed, &i.vspeed})
        *f = in.f32();
    i.bboxLeft = in.s32();
    i.bboxRight = in.s32();
    i.bboxTop = in.s32();
    i.bboxBottom = in.s32();
    i.visible = in.flag() ? 1 : 0;
    i.solid = in.flag() ? 1 : 0;
    i.persistent = in.flag() ? 1 : 0;
    for (int32_t& alarm : i.alarms) alarm = in.s32();
    i.destroyed = in.flag() ? 1 : 0;
    i.pathIndex = in.s32();
    for (float* f : {&i.pathPosition, &i.pathPreviousPosition, &i.pathSpeed, &i.pathScale, &i.pathOrientation})
        *f = in.f32();
    i.pathEndAction = in.s32();
    i.pathOriginX = in.f32();
    i.pathOriginY = in.f32();
    i.timelineIndex = in.s32();
    i.timelinePreviousPosition = in.f32();
    i.timelinePosition = in.f32();
    i.timelineSpeed = in.f32();
    i.timelineRunning = in.flag() ? 1 : 0;
    i.timelineLoop = in.flag() ? 1 : 0;
    i.wasOutsideRoom = in.flag() ? 1 : 0;
    if (!in.ok) return false;
    i.boundsDirty = 0;
    if (i.namedProperties && !i.namedProperties->readFromBuffer(buffer)) return false;
    if (i.slotCount == 0) return true;
    // Each value is at least its kind word.
    const int32_t stored = in.count(4);
    if (!in.ok) return false;
    if (stored != instanceVariableCount)
        debugOutputStream.print("saved instance %d holds %d variables, the game has %d; the extra ones are dropped\n",
                                i.id, stored, instanceVariableCount);
    for (int32_t k = 0; k < stored; ++k) {
        Value value = Value::make(ValueKind::Undefined);
        if (!readValueFromBuffer(value, buffer)) {
            value.release();
            return false;
        }
        if (k < instanceVariableCount) {
            Value& slot = i.variableSlot(k);
            slot.release();
            slot = value;
        } else {
            value.release();
        }
    }
    return true;
}

// Reads count instance records; on failure the ones read are deleted.
bool readInstances(Buffer& buffer, int32_t count, std::vector<Instance*>& out) {
    for (int32_t n = 0; n < count; ++n) {
        auto* instance = new Instance(0, 0);
        if (!readInstanceRecord(*instance, buffer)) {
            delete instance;
            return false;
        }
        out.push_back(instance);
    }
    return true;
}

}  // namespace

void RoomBackground::saveState(Buffer& buffer) const {
    putFlag(buffer, visible);
    putFlag(buffer, foreground);
    putS32(buffer, backgroundIndex);
    putF32(buffer, x);
    putF32(buffer, y);
    putFlag(buffer, tileX);
    putFlag(buffer, tileY);
    putF32(buffer, hspeed);
    putF32(buffer, vspeed);
    putF32(buffer, xScale);
    putF32(buffer, yScale);
    putS32(buffer, blend);
    putF32(buffer, alpha);
}

bool RoomBackground::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    RoomBackground b;
    loadBackground(b, in);
    if (in.ok) *this = b;
    return in.ok;
}

void RoomView::saveState(Buffer& buffer) const {
    putFlag(buffer, visible);
    putTruncated(buffer, viewX);
    putTruncated(buffer, viewY);
    putTruncated(buffer, viewWidth);
    putTruncated(buffer, viewHeight);
    putS32(buffer, portX);
    putS32(buffer, portY);
    putS32(buffer, portWidth);
    putS32(buffer, portHeight);
    putF32(buffer, angle);
    putS32(buffer, hborder);
    putS32(buffer, vborder);
    putS32(buffer, hspeed);
    putS32(buffer, vspeed);
    putS32(buffer, followObject);
    putS32(buffer, extraId);
}

bool RoomView::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    RoomView v = *this;
    loadView(v, in);
    if (in.ok) *this = v;
    return in.ok;
}

void RoomTile::saveState(Buffer& buffer) const { saveTile(*this, buffer); }

bool RoomTile::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    RoomTile t;
    loadTile(t, in);
    if (in.ok) *this = t;
    return in.ok;
}

void Instance::saveState(Buffer& buffer) {
    if (boundsDirty) computeBoundingBox(true);
    putS32(buffer, id);
    putFlag(buffer, deactivated);
    putS32(buffer, objectIndex);
    putS32(buffer, spriteIndex);
    for (float f : {imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha}) putF32(buffer, f);
    putU32(buffer, uint32_t(imageBlend));
    putS32(buffer, maskIndex);
    putF32(buffer, depth);
    putFlag(buffer, preciseCollision);
    for (float f : {x, y, startX, startY, previousX, previousY, direction, speed, friction, gravityDirection, gravity,
                    hspeed, vspeed})
        putF32(buffer, f);
    for (int32_t n : {bboxLeft, bboxRight, bboxTop, bboxBottom}) putS32(buffer, n);
    for (uint8_t flag : {visible, solid, persistent}) putFlag(buffer, flag);
    for (int32_t alarm : alarms) putS32(buffer, alarm);
    putFlag(buffer, destroyed);
    putS32(buffer, pathIndex);
    for (float f : {pathPosition, pathPreviousPosition, pathSpeed, pathScale, pathOrientation}) putF32(buffer, f);
    putS32(buffer, pathEndAction);
    putF32(buffer, pathOriginX);
    putF32(buffer, pathOriginY);
    putS32(buffer, timelineIndex);
    for (float f : {timelinePreviousPosition, timelinePosition, timelineSpeed}) putF32(buffer, f);
    for (uint8_t flag : {timelineRunning, timelineLoop, wasOutsideRoom}) putFlag(buffer, flag);
    if (namedProperties) namedProperties->writeToBuffer(buffer);
    if (slotCount == 0) return;
    putS32(buffer, instanceVariableCount);
    for (int32_t k = 0; k < instanceVariableCount; ++k) Value::writeToBuffer(variableSlot(k), buffer);
}

bool Instance::loadState(Buffer& buffer, bool registerFlag) {
    if (!readInstanceRecord(*this, buffer)) return false;
    if (registerFlag && !deactivated && objectType) objectType->addInstance(this);
    return true;
}

bool Room::saveState(Buffer& buffer) const {
    if (physicsEnabled || physicsWorld) {
        // Reported without ending the game; the save fails.
        (void)showError("A room with a physics world cannot be saved in a saved game.", false);
        return false;
    }
    buffer.writeString(caption.c_str());
    putS32(buffer, width);
    putS32(buffer, height);
    putS32(buffer, speed);
    putFlag(buffer, persistent);
    putU32(buffer, uint32_t(colour));
    putFlag(buffer, showColour);
    buffer.writeString(creationCodeName.c_str());
    for (const RoomBackground& b : backgrounds) b.saveState(buffer);
    putFlag(buffer, viewsEnabled);
    for (const RoomView& v : views) v.saveState(buffer);
    putS32(buffer, tileCount);
    for (int32_t t = 0; t < tileCount; ++t) tiles[t].saveState(buffer);
    putS32(buffer, activeInstances.count);
    for (Instance* i = activeInstances.head; i; i = i->nextInRoom) i->saveState(buffer);
    putS32(buffer, inactiveInstances.count);
    for (Instance* i = inactiveInstances.head; i; i = i->nextInRoom) i->saveState(buffer);
    return true;
}

bool Room::loadState(Buffer& buffer, bool isCurrent) {
    RecordReader in{buffer};
    caption = in.text();
    width = in.s32();
    height = in.s32();
    speed = in.s32();
    persistent = in.flag();
    colour = int32_t(in.u32());
    showColour = in.flag();
    creationCodeName = in.text();
    for (RoomBackground& b : backgrounds) loadBackground(b, in);
    viewsEnabled = in.flag();
    for (RoomView& v : views) loadView(v, in);
    const int32_t storedTiles = in.count(kTileRecordSize);
    if (in.ok) reserveTiles(storedTiles);
    for (int32_t n = 0; n < storedTiles && in.ok; ++n) {
        RoomTile t;
        loadTile(t, in);
        if (!in.ok) break;
        // The tile keeps its stored id; the counter is restored by the caller.
        const int32_t index = addTile(t);
        tiles[index].id = t.id;
        --nextTileId;
    }
    std::vector<Instance*> active, inactive;
    const int32_t activeCount = in.count(kInstanceRecordSize);
    if (in.ok && !readInstances(buffer, activeCount, active)) in.ok = false;
    const int32_t inactiveCount = in.count(kInstanceRecordSize);
    if (in.ok && !readInstances(buffer, inactiveCount, inactive)) in.ok = false;
    if (!in.ok) {
        for (Instance* i : active) delete i;
        for (Instance* i : inactive) delete i;
        resetToDefaults();
        return false;
    }
    // Only a whole record enters the lists, the object lists and the id map.
    for (Instance* i : active) {
        if (isCurrent && !i->deactivated && i->objectType) i->objectType->addInstance(i);
        activeInstances.insertByDepth(i);
        if (isCurrent) {
            InstanceIdMap.insert(i->id, i);
            addInstanceToLayer(i);
        }
    }
    for (Instance* i : inactive) {
        inactiveInstances.append(i);
        if (isCurrent) {
            InstanceIdMap.insert(i->id, i);
            addInstanceToLayer(i);
        }
    }
    return true;
}

// The saved records of rooms and their instances, written into and read back
// from a buffer of typed values. Reading checks every count against what the
// buffer still holds and registers nothing until a room's record is read whole.
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "io/buffer.h"
#include "io/value_buffer.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variable_map.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"

namespace {

// Least bytes of a tile record and of an instance record (all fixed items), for
// checking the counts before anything is allocated.
constexpr int64_t kTileRecordSize = 14 * 4;
// The writer emits 51 fixed items besides the alarms, and the 63 here counts twelve alarms on top.
// Named properties and variables only add to that, so this stays a lower bound. A fixed item added
// to the record should raise it too.
constexpr int64_t kInstanceRecordSize = 63 * 4;

// Typed writes that remember whether the buffer took them all (a fixed buffer
// that runs out refuses the rest).
struct RecordWriter {
    Buffer& buffer;
    // Once false it stays false, though later writes are still tried. Callers can write a whole
    // record and look at it once at the end.
    bool ok = true;

    void item(BufferType type, double d) {
        Value v = Value::makeReal(d);
        if (buffer.write(type, v) != 0) ok = false;
    }
    void s32(int32_t n) { item(BufferType::S32, n); }
    void u32(uint32_t n) { item(BufferType::U32, n); }
    void f32(float f) { item(BufferType::F32, f); }
    void flag(bool b) { s32(b ? 1 : 0); }
    // A float field stored as an integer is truncated toward zero (clamped, NaN as 0).
    void truncated(float f) {
        double d = f;
        // The range is tested before the cast because converting an out-of-range double to int32_t
        // is undefined. So -3.7 gives -3, 3e9 gives 2147483647 and NaN gives 0.
        s32(!(d == d) ? 0 : d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d));
    }
    void text(const std::string& t) {
        if (buffer.writeString(t.c_str()) != 0) ok = false;
    }
};

// Typed reads that remember the first failure; a failed read gives 0.
struct RecordReader {
    Buffer& buffer;
    bool ok = true;

    double item(BufferType type) {
        // After the first failure the buffer is no longer touched and each item reads as 0, so a
        // loader can run through all its fields and check ok once.
        if (!ok) return 0;
        Value v = Value::makeReal(0);
        if (buffer.read(type, v) != 0) ok = false;
        double d = ok ? v.real : 0;
        v.release();
        return d;
    }
    int32_t s32() { return int32_t(item(BufferType::S32)); }
    // The value passes through int64_t because the upper half of the unsigned range, such as
    // 4294967295, does not fit an int32_t.
    uint32_t u32() { return uint32_t(int64_t(item(BufferType::U32))); }
    float f32() { return float(item(BufferType::F32)); }
    bool flag() { return s32() != 0; }
    std::string text() {
        if (!ok) return {};
        Value v = Value::makeReal(0);
        if (buffer.read(BufferType::String, v) != 0 || !v.stringText()) ok = false;
        // The text is copied before the release below, since v may hold the only reference to it.
        std::string s = ok ? v.stringText() : "";
        v.release();
        return s;
    }
    // A count of records of at least minimum bytes each that must fit in what remains.
    int32_t count(int64_t minimum) {
        int32_t n = s32();
        // The product is taken in 64 bits so that a huge count cannot wrap round and pass. Ten
        // tiles need 10 * 56 = 560 bytes, so with 500 left the count is refused before anything is
        // allocated for it.
        if (ok && (n < 0 || int64_t(n) * minimum > bufferBytesLeft(buffer))) ok = false;
        return ok ? n : 0;
    }
};

// Records carry no field names or tags: loadTile must read the same items, with the same types, in
// this very order. The same holds for the other write and load pairs below.
void writeTile(RecordWriter& out, const RoomTile& t) {
    out.f32(t.x);
    out.f32(t.y);
    out.s32(t.backgroundIndex);
    out.s32(t.sourceLeft);
    out.s32(t.sourceTop);
    out.s32(t.width);
    out.s32(t.height);
    out.f32(t.depth);
    out.s32(t.id);
    out.f32(t.xScale);
    out.f32(t.yScale);
    out.s32(t.blend);
    out.f32(t.alpha);
    out.flag(t.visible);
}

void writeBackground(RecordWriter& out, const RoomBackground& b) {
    out.flag(b.visible);
    out.flag(b.foreground);
    out.s32(b.backgroundIndex);
    out.f32(b.x);
    out.f32(b.y);
    out.flag(b.tileX);
    out.flag(b.tileY);
    out.f32(b.hspeed);
    out.f32(b.vspeed);
    out.f32(b.xScale);
    out.f32(b.yScale);
    out.s32(b.blend);
    out.f32(b.alpha);
}

// The view's camera is not saved; with layers, where it stands is saved as the
// view's rectangle and angle, so a loaded camera resumes from there.
void writeView(RecordWriter& out, const RoomView& v) {
    // Outside layer mode, or when the view's camera is not found, the view's own rectangle and
    // angle are written instead.
    const Camera* camera = gameData.layerMode ? cameraManager.findCamera(v.cameraId) : nullptr;
    out.flag(v.visible);
    out.truncated(camera ? camera->viewX : v.viewX);
    out.truncated(camera ? camera->viewY : v.viewY);
    out.truncated(camera ? camera->viewWidth : v.viewWidth);
    out.truncated(camera ? camera->viewHeight : v.viewHeight);
    out.s32(v.portX);
    out.s32(v.portY);
    out.s32(v.portWidth);
    out.s32(v.portHeight);
    out.f32(camera ? camera->angle : v.angle);
    out.s32(v.hborder);
    out.s32(v.vborder);
    out.s32(v.hspeed);
    out.s32(v.vspeed);
    out.s32(v.followObject);
    out.s32(v.extraId);
}

// The instance record; a dirty box is recomputed (and the tree updated) first.
void writeInstance(RecordWriter& out, Instance& i) {
    // The box must be current here because the reader takes the stored edges as they are and marks
    // them clean.
    if (i.boundsDirty) i.computeBoundingBox(true);
    out.s32(i.id);
    out.flag(i.deactivated);
    out.s32(i.objectIndex);
    out.s32(i.spriteIndex);
    for (float f : {i.imageIndex, i.imageSpeed, i.imageXScale, i.imageYScale, i.imageAngle, i.imageAlpha}) out.f32(f);
    out.u32(uint32_t(i.imageBlend));
    out.s32(i.maskIndex);
    out.f32(i.depth);
    out.flag(i.preciseCollision);
    // The order of this list is part of the record format; readInstanceRecord walks the same
    // fields by pointer in the same order.
    for (float f : {i.x, i.y, i.startX, i.startY, i.previousX, i.previousY, i.direction, i.speed, i.friction,
                    i.gravityDirection, i.gravity, i.hspeed, i.vspeed})
        out.f32(f);
    for (int32_t n : {i.bboxLeft, i.bboxRight, i.bboxTop, i.bboxBottom}) out.s32(n);
    for (uint8_t flag : {i.visible, i.solid, i.persistent}) out.flag(flag);
    for (int32_t alarm : i.alarms) out.s32(alarm);
    out.flag(i.destroyed);
    out.s32(i.pathIndex);
    for (float f : {i.pathPosition, i.pathPreviousPosition, i.pathSpeed, i.pathScale, i.pathOrientation}) out.f32(f);
    out.s32(i.pathEndAction);
    out.f32(i.pathOriginX);
    out.f32(i.pathOriginY);
    out.s32(i.timelineIndex);
    for (float f : {i.timelinePreviousPosition, i.timelinePosition, i.timelineSpeed}) out.f32(f);
    for (uint8_t flag : {i.timelineRunning, i.timelineLoop, i.wasOutsideRoom}) out.flag(flag);
    // Nothing in the record tells whether named properties follow. The reader decides by whether
    // its own instance has them after setObject, so both sides have to agree on that.
    if (i.namedProperties) i.namedProperties->writeToBuffer(out.buffer);
    // An instance without variable slots gets no count either, and the reader stops at the same
    // point.
    if (i.slotCount == 0) return;
    // The count is stored so that a record can still be read when the game's number of variables
    // differs.
    out.s32(instanceVariableCount);
    // A variable never set is written with the instance's default kind.
    for (int32_t k = 0; k < instanceVariableCount; ++k) Value::writeToBuffer(i.variableSlot(k), out.buffer);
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

// The rectangle comes back in whole numbers, so a view saved at 10.75 returns at 10. cameraId is
// not in the record and is left untouched.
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
    // Checked early because a failed read yields 0, which setObject would take for a real object
    // index.
    if (!in.ok) return false;
    // The object is set before the remaining items are read, so the stored values replace whatever
    // this call puts into those fields.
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
    // The edges just read belong to the position, scale and angle just read, so no recomputation
    // is due.
    i.boundsDirty = 0;
    // Named properties and variable values are read straight from the buffer, past the
    // RecordReader, so their failures have to be returned here and do not show in in.ok.
    if (i.namedProperties && !i.namedProperties->readFromBuffer(buffer)) return false;
    if (i.slotCount == 0) return true;
    // Each value is at least its kind word.
    const int32_t stored = in.count(4);
    if (!in.ok) return false;
    if (stored != instanceVariableCount)
        debugOutputStream.print("saved instance %d holds %d variables, the game has %d; the extra ones are dropped\n",
                                i.id, stored, instanceVariableCount);
    // All stored values are read, even those without a slot, to leave the buffer at the next
    // record. With 5 stored and 3 in the game, values 3 and 4 are read and released; with 3 stored
    // and 5 in the game, slots 3 and 4 keep what they had.
    for (int32_t k = 0; k < stored; ++k) {
        Value value = Value::make(ValueKind::Undefined);
        if (!readValueFromBuffer(value, buffer)) {
            value.release();
            return false;
        }
        if (k < instanceVariableCount) {
            Value& slot = i.variableSlot(k);
            // The slot's old value is released first, then the slot takes over the new one, which
            // is therefore not released here.
            slot.release();
            slot = value;
        } else {
            value.release();
        }
    }
    return true;
}

// The room's name, layers, clear flags and creation lists are not part of the record, so a
// successful load leaves them as they were in the room.
void writeRoomRecord(RecordWriter& out, const Room& room) {
    out.text(room.caption);
    out.s32(room.width);
    out.s32(room.height);
    out.s32(room.speed);
    out.flag(room.persistent);
    out.u32(uint32_t(room.colour));
    out.flag(room.showColour);
    out.text(room.creationCodeName);
    for (const RoomBackground& b : room.backgrounds) writeBackground(out, b);
    out.flag(room.viewsEnabled);
    for (const RoomView& v : room.views) writeView(out, v);
    out.s32(room.tileCount);
    for (int32_t t = 0; t < room.tileCount; ++t) writeTile(out, room.tiles[t]);
    // The count comes from the list and the records from walking it, so the two must agree or the
    // reader loses its place.
    out.s32(room.activeInstances.count);
    for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom) writeInstance(out, *i);
    out.s32(room.inactiveInstances.count);
    for (Instance* i = room.inactiveInstances.head; i; i = i->nextInRoom) writeInstance(out, *i);
}

// Reads count instance records; on failure the ones read are deleted.
bool readInstances(Buffer& buffer, int32_t count, std::vector<Instance*>& out) {
    for (int32_t n = 0; n < count; ++n) {
        auto* instance = new Instance(0, 0);
        if (!readInstanceRecord(*instance, buffer)) {
            // Only the half-read instance is deleted here. Those already in out stay there, and
            // Room::loadState deletes them when the load fails.
            delete instance;
            return false;
        }
        out.push_back(instance);
    }
    return true;
}

}  // namespace

void RoomBackground::saveState(Buffer& buffer) const {
    RecordWriter out{buffer};
    writeBackground(out, *this);
}

bool RoomBackground::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    // Reading goes into a local copy, so a short record leaves the slot unchanged.
    RoomBackground b;
    loadBackground(b, in);
    if (in.ok) *this = b;
    return in.ok;
}

void RoomView::saveState(Buffer& buffer) const {
    RecordWriter out{buffer};
    writeView(out, *this);
}

bool RoomView::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    // The copy starts from the present view, not from defaults, so that cameraId, which loadView
    // does not set, survives the assignment.
    RoomView v = *this;
    loadView(v, in);
    if (in.ok) *this = v;
    return in.ok;
}

void RoomTile::saveState(Buffer& buffer) const {
    RecordWriter out{buffer};
    writeTile(out, *this);
}

bool RoomTile::loadState(Buffer& buffer) {
    RecordReader in{buffer};
    RoomTile t;
    loadTile(t, in);
    if (in.ok) *this = t;
    return in.ok;
}

void Instance::saveState(Buffer& buffer) {
    RecordWriter out{buffer};
    writeInstance(out, *this);
}

// Unlike the slots above, this fills the instance in place, so a failure leaves it partly
// overwritten. Registering covers only the object's instance list; the id map and room lists are
// left to the caller.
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
    // A buffer that does not grow must hold the whole record: its size is
    // found first by writing into a growing buffer at the same position.
    if (buffer.kind == BufferKind::Fixed || buffer.kind == BufferKind::Fast) {
        Buffer probe;
        // The probe starts at the same position with the same alignment, so any padding comes out
        // as it will in the real buffer.
        probe.initAllocated(buffer.position + 256, BufferKind::Grow, buffer.alignment);
        probe.position = buffer.position;
        RecordWriter measure{probe};
        writeRoomRecord(measure, *this);
        // Comparing positions also covers the properties and variables written without the
        // RecordWriter. If a buffer of 1000 bytes stands at 100 and the probe ends at 1020, the
        // save fails before the real buffer is touched.
        if (!measure.ok || probe.position > buffer.size) return false;
    }
    RecordWriter out{buffer};
    writeRoomRecord(out, *this);
    return out.ok;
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
    // Space for the full count is made at once, so the addTile calls below need not grow the
    // array.
    if (in.ok && !reserveTiles(storedTiles)) in.ok = false;
    for (int32_t n = 0; n < storedTiles && in.ok; ++n) {
        RoomTile t;
        loadTile(t, in);
        if (!in.ok) break;
        // The tile keeps its stored id; the counter is restored by the caller.
        const int32_t index = addTile(t);
        if (index < 0) {
            in.ok = false;
            break;
        }
        tiles[index].id = t.id;
        // Takes back the id that addTile handed out. With the counter at 500, the tile first gets
        // 500, then its stored id, and the counter returns to 500.
        --nextTileId;
    }
    std::vector<Instance*> active, inactive;
    const int32_t activeCount = in.count(kInstanceRecordSize);
    if (in.ok && !readInstances(buffer, activeCount, active)) in.ok = false;
    const int32_t inactiveCount = in.count(kInstanceRecordSize);
    if (in.ok && !readInstances(buffer, inactiveCount, inactive)) in.ok = false;
    if (!in.ok) {
        // These instances are in no room list yet, so resetToDefaults would not reach them and
        // they must be deleted here.
        for (Instance* i : active) delete i;
        for (Instance* i : inactive) delete i;
        resetToDefaults();
        return false;
    }
    // Only a whole record enters the lists, the object lists and the id map.
    for (Instance* i : active) {
        if (isCurrent && !i->deactivated && i->objectType) i->objectType->addInstance(i);
        // Records were written in list order and equal depths keep their arrival order, so the
        // saved drawing order is restored.
        activeInstances.insertByDepth(i);
        if (isCurrent) {
            InstanceIdMap.insert(i->id, i);
            addInstanceToLayer(i);
        }
    }
    // Inactive instances keep their saved order and join no object's instance list, but in the
    // current room they can still be found by id.
    for (Instance* i : inactive) {
        inactiveInstances.append(i);
        if (isCurrent) {
            InstanceIdMap.insert(i->id, i);
            addInstanceToLayer(i);
        }
    }
    return true;
}

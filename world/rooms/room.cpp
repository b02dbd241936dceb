/*
 * Fills a Room from an entry of the ROOM chunk or from the older room stream, copies one room into
 * another, and threads the room's instances through intrusive lists. Both loaders, and a copy from
 * another room, begin with resetToDefaults, so they work on a room already emptied. loadFromChunk
 * stores instances and tiles as definitions in a RoomEntry, and copyFrom turns those into live
 * ones when asked to; loadFromStream makes live ones directly. Depth order rests on sortDepth, the
 * depth noted when an instance enters the list. The hooks installed at the end give the collector,
 * the object types and the skeletons their view of the current room.
 */
#include "world/rooms/room.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/byte_reader.h"
#include "data/game_data.h"
#include "data/memory_stream.h"
#include "data/object_type.h"
#include "data/skeleton_instance.h"
#include "io/container_roots.h"
#include "vm/code_table.h"
#include "vm/garbage_collector.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_scope.h"
#include "world/instances/physics_hooks.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room_table.h"

// Null while no room is current, so the hooks at the end test it before following it.
Room* currentRoom = nullptr;
// The collector hook marks this instance only while there is a current room.
Instance* layerScriptInstance = nullptr;
RoomAssetHooks roomAssetHooks;

namespace {

// The version word the older room stream starts with.
constexpr int32_t kRoomStreamVersion = 541;
// At most this many instances are listed.
constexpr int32_t kListedInstanceLimit = 1000;
// Entry sizes of the ROOM chunk.
constexpr uint32_t kBackgroundEntrySize = 40;
// Fourteen four-byte fields, read one after another by loadFromChunk.
constexpr uint32_t kViewEntrySize = 56;
// Nine four-byte fields; the creation code id is the fifth, at byte 16.
constexpr uint32_t kInstanceEntrySize = 36;
// Twelve four-byte fields, the last three being the two scales and the colour.
constexpr uint32_t kTileEntrySize = 48;
// Minimum bytes of one record of the older stream, for checking counts.
constexpr int64_t kStreamBackgroundSize = 40;
// The same fourteen fields as a view entry of the chunk.
constexpr int64_t kStreamViewSize = 56;
constexpr int64_t kStreamInstanceSize = 20;  // four integers and the text's length word
// Nine integers: this form has no scales and no colour, so those keep RoomTile's defaults.
constexpr int64_t kStreamTileSize = 36;

// A real truncated toward zero into a 32-bit integer, clamped (NaN gives 0).
int32_t truncatedInt(double v) {
    // NaN is the one value unequal to itself. It has to be caught first: both range tests below
    // are false for it, and casting it to an integer is undefined, as is casting a value out of
    // range.
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// The top byte scaled to 0..1: 0x80FF0000 gives 128 / 255, about 0.502.
float alphaOfColour(uint32_t colour) { return float(colour >> 24) / 255.0f; }
// Drops the alpha byte: 0x80FF0000 gives 0xFF0000.
int32_t blendOfColour(uint32_t colour) { return int32_t(colour & 0xFFFFFF); }

// Takes each instance of the list off its layer, out of the id map and deletes it.
void deleteInstancesOf(Room& room, InstanceList& list) {
    // The head is read afresh on each pass, so the loop ends only because deleting an instance
    // unlinks it from this list.
    while (Instance* instance = list.head) {
        room.removeInstanceFromLayer(instance);
        delete instance;  // leaves the list and the id map itself
    }
}

// One more background or view entry than the 8 slots hold is skipped with a note.
void noteSkippedSlots(const Room& room, const char* what, uint32_t count) {
    // Callers check that count is above 8 first; a smaller unsigned count would wrap in the
    // subtraction.
    debugOutputStream.print("room %s: %u %s entries, the last %u skipped (a room has 8)\n", room.name.c_str(), count, what,
                            count - 8);
}

// The entries of a pointer list at a file offset; offset 0 is an empty list.
std::vector<uint32_t> pointerList(ByteReader& chunk, uint32_t offset, const char* what) {
    if (offset == 0) return {};
    ByteReader list = chunk.restFrom(offset, what);
    uint32_t n = list.count(4);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = list.u32();
    return offsets;
}

// The code-table entry of a creation code id; -1 for none. An id outside the
// code list is recorded on the reader.
int32_t creationCodeEntry(ByteReader& chunk, uint32_t at, int32_t codeId) {
    // Without a code list the answer is -1 whatever the id, so codeCount is consulted only when
    // code is present.
    if (codeId == -1 || !gameData.codePresent) return -1;
    if (codeId < 0 || uint32_t(codeId) >= gameData.code.codeCount) {
        chunk.fail(at, "creation code id %d lies outside the code list of %u entries", codeId, gameData.code.codeCount);
        return -1;
    }
    // The result is an index into the code table, not the id from the file; loadFromChunk and
    // copyFrom hand it to getCodeEntry.
    return addCodeEntry(codeId, 0);
}

// Reads of the older stream that check what remains: a read past the end marks
// the reader failed and gives 0.
struct StreamReader {
    MemoryStream& stream;
    // Sticky: once false it stays false, and further reads return 0 without moving the stream. A
    // loader can therefore read a whole record and test ok once afterwards.
    bool ok = true;

    int64_t remaining() const { return stream.size() - stream.position(); }
    int32_t i32() {
        if (!ok || remaining() < 4) {
            ok = false;
            return 0;
        }
        return stream.readInt32();
    }
    bool flag() { return i32() != 0; }
    // A length-prefixed text; a length past the end fails.
    std::string text() {
        int32_t n = i32();
        // The length is checked before the string is allocated, so a damaged length cannot ask for
        // more memory than the stream has bytes left.
        if (!ok || n < 0 || n > remaining()) {
            ok = false;
            return {};
        }
        std::string s(size_t(n), '\0');
        if (n) stream.readBytes(s.data(), n);
        // Cuts the text at its first zero byte. A five-byte text "ab", zero, "cd" becomes "ab",
        // while the stream has still moved on by five.
        s.resize(std::strlen(s.c_str()));
        return s;
    }
    // A count of records of at least minimum bytes each that must fit in what remains.
    int32_t count(int64_t minimum) {
        int32_t n = i32();
        // The product is taken in 64 bits because a large count would overflow 32: 100,000,000
        // views of 56 bytes make 5,600,000,000. With 112 bytes left, a count of 2 views passes and
        // 3 fails.
        if (!ok || n < 0 || int64_t(n) * minimum > remaining()) {
            ok = false;
            return 0;
        }
        return n;
    }
};

}  // namespace

// ---------------------------------------------------------------- instance lists

void InstanceList::append(Instance* instance) {
    // Ignores depth and leaves sortDepth alone, so a caller that needs depth order must choose the
    // place and set sortDepth itself. The instance must not be in a list already, as its old links
    // are overwritten.
    instance->nextInRoom = nullptr;
    instance->previousInRoom = tail;
    if (tail) {
        tail->nextInRoom = instance;
    } else {
        head = instance;
    }
    tail = instance;
    // roomList is the mark of membership: remove refuses an instance whose roomList is another
    // list, and insertEachByDepth passes over one that has any.
    instance->roomList = this;
    ++count;
}

// insertByDepth comes here when no member lies at or below the new depth, which includes the empty
// list.
void InstanceList::pushFront(Instance* instance) {
    instance->previousInRoom = nullptr;
    instance->nextInRoom = head;
    if (head) {
        head->previousInRoom = instance;
    } else {
        tail = instance;
    }
    head = instance;
    instance->roomList = this;
    ++count;
}

// Walks back from the tail to the last member whose sortDepth is not greater than the new depth
// and links in after it. Equal depths thus keep their order of arrival: with 10, 20, 20, 30 in the
// list, a new 20 goes after the second 20.
void InstanceList::insertByDepth(Instance* instance) {
    // Later comparisons use this noted depth, so changing an instance's depth while it is listed
    // does not disturb the order; it has to be inserted again to move.
    instance->sortDepth = instance->depth;
    Instance* after = tail;
    while (after && after->sortDepth > instance->depth) after = after->previousInRoom;
    if (!after) {
        pushFront(instance);
        return;
    }
    instance->previousInRoom = after;
    instance->nextInRoom = after->nextInRoom;
    if (after->nextInRoom) {
        after->nextInRoom->previousInRoom = instance;
    } else {
        tail = instance;
    }
    after->nextInRoom = instance;
    instance->roomList = this;
    ++count;
}

namespace {

// Below this many, walking from the tail for each costs less than sorting.
constexpr int32_t kMergedInsertionMinimum = 32;

// Both conditions matter to the merge in insertEachByDepth, which walks from the head and relies
// on ascending order. An empty list passes.
bool sortedWithoutNaN(const InstanceList& list) {
    for (const Instance* i = list.head; i; i = i->nextInRoom) {
        if (std::isnan(i->sortDepth)) return false;
        if (i->nextInRoom && i->sortDepth > i->nextInRoom->sortDepth) return false;
    }
    return true;
}

}  // namespace

// Inserts a batch with the same result as calling insertByDepth on each in turn, skipping
// instances that are deactivated or already in a list. Small batches do just that; larger ones are
// sorted and merged in one pass, unless a NaN or an unsorted list would make the two ways differ.
void InstanceList::insertEachByDepth(Instance* const* instances, int32_t n) {
    if (n < kMergedInsertionMinimum) {
        for (int32_t k = 0; k < n; ++k)
            if (!instances[k]->deactivated && !instances[k]->roomList) insertByDepth(instances[k]);
        return;
    }
    std::vector<Instance*> entering;
    bool merge = true;
    for (int32_t k = 0; k < n; ++k) {
        Instance* instance = instances[k];
        if (instance->deactivated || instance->roomList) continue;
        // NaN compares false with everything, which breaks the ordering std::stable_sort requires,
        // so such a batch is inserted one by one.
        if (std::isnan(instance->depth)) merge = false;
        entering.push_back(instance);
    }
    // In an unsorted list the two walks disagree. With 30, 10 in the list and 20 entering, the
    // walk from the tail stops at 10 and puts 20 last, while a walk from the head would put it
    // before 30.
    if (!merge || !sortedWithoutNaN(*this)) {
        for (Instance* instance : entering) insertByDepth(instance);
        return;
    }
    // Each goes before the first member deeper than it, as the walk from the
    // tail would place it; equal depths keep their order.
    std::stable_sort(entering.begin(), entering.end(),
                     [](const Instance* a, const Instance* b) { return a->depth < b->depth; });
    // The position only moves forward, since the entering instances ascend. With 10, 30 in the
    // list and 5, 20, 30 entering, 5 goes before 10, 20 goes before the old 30, and the new 30
    // passes the old one and lands at the end.
    Instance* before = head;
    for (Instance* instance : entering) {
        while (before && before->sortDepth <= instance->depth) before = before->nextInRoom;
        instance->sortDepth = instance->depth;
        // Past the tail the position stays null, so the remaining instances are appended in sorted
        // order.
        if (!before) {
            append(instance);
            continue;
        }
        // Links in just ahead of the found member. The instance becomes the new head when that
        // member had no predecessor; the tail cannot change here.
        instance->nextInRoom = before;
        instance->previousInRoom = before->previousInRoom;
        if (before->previousInRoom) before->previousInRoom->nextInRoom = instance; else head = instance;
        before->previousInRoom = instance;
        instance->roomList = this;
        ++count;
    }
}

void InstanceList::remove(Instance* instance) {
    if (instance->roomList != this) return;  // not in this list
    if (instance->previousInRoom) {
        instance->previousInRoom->nextInRoom = instance->nextInRoom;
    } else {
        head = instance->nextInRoom;
    }
    if (instance->nextInRoom) {
        instance->nextInRoom->previousInRoom = instance->previousInRoom;
    } else {
        tail = instance->previousInRoom;
    }
    // The links are cleared, so a loop that removes as it walks must fetch nextInRoom before
    // calling this.
    instance->nextInRoom = instance->previousInRoom = nullptr;
    instance->roomList = nullptr;
    --count;
}

// Empties the list; mode 1 also deletes the instances, while other values leave them alive and
// unlisted. Each is unlinked before any deletion, so the loop ends in either mode.
void InstanceList::clear(int32_t mode) {
    while (Instance* instance = head) {
        remove(instance);
        if (mode == 1) delete instance;
    }
}

// ---------------------------------------------------------------- rooms

void RoomView::reset() {
    // extraId survives the reset. loadFromStream and copyFrom carry it over in the same way when
    // they overwrite a view.
    const int32_t surface = extraId;
    *this = RoomView();
    extraId = surface;
}

// Destruction takes the same path as a reset, so owned parts are released in the same order.
Room::~Room() { resetToDefaults(); }

// Releases what the room holds and restores the starting values. Instances go first, while the
// layers they are taken off still exist; the layers themselves go near the end. name and ownsEntry
// are left as they are, and copyFrom reads ownsEntry after this call.
void Room::resetToDefaults() {
    deleteInstancesOf(*this, activeInstances);
    deleteInstancesOf(*this, inactiveInstances);
    // The world goes after its bodies' instances.
    if (physicsWorld && instancePhysicsHooks.destroyWorld) instancePhysicsHooks.destroyWorld(physicsWorld);
    physicsWorld = nullptr;
    tileCache = -1;
    caption.clear();
    speed = 30;
    width = 640;
    height = 480;
    persistent = false;
    colour = 0xC0C0C0;
    showColour = true;
    for (RoomBackground& b : backgrounds) b = RoomBackground();
    viewsEnabled = false;
    clearViewBackground = false;
    clearDisplayBuffer = false;
    for (RoomView& v : views) {
        // Must come before the view is reset, which would lose the camera's id.
        if (gameData.layerMode) cameraManager.destroyCamera(v.cameraId);
        v.reset();
    }
    creationCodeName.clear();
    creationCode = nullptr;
    physicsEnabled = false;
    physicsGravityX = physicsGravityY = 0;
    physicsPixelsToMetres = 0;
    creationOrder.clear();
    // Gives up only this room's share: copyFrom may have let another room use the same entry,
    // which then stays alive.
    entry.reset();
    reserveTiles(0);
    destroyAllLayers();
    elementIdMap.clear();
    // Would otherwise still point at an element of the layers just destroyed.
    lastFoundElement = nullptr;
}

// Reads the fixed fields of the entry, then follows its offsets to the background, view, instance
// and tile lists, and finally to the layers. On failure it returns false and the room keeps what
// had been read so far, whereas loadFromStream goes back to the defaults.
bool Room::loadFromChunk(ByteReader& chunk, uint32_t entryOffset) {
    resetToDefaults();
    ByteReader e = chunk.restFrom(entryOffset, "room entry");
    // The 56 bytes reach through the tile list offset, the four-byte field at 52. Later fields
    // depend on the version or the format and are checked where they are read.
    if (!e.hasAt(0, 56)) {
        e.fail(entryOffset, "room entry of 56 bytes runs past the chunk");
        return false;
    }
    // Gathered apart from the room: a return before the lists are read leaves entry null rather
    // than half filled.
    auto fresh = std::make_shared<RoomEntry>();
    setName(chunk.textAt(e.u32At(0), "room name"));
    const char* captionText = chunk.textAt(e.u32At(4), "room caption");
    caption = captionText ? captionText : "";
    width = e.i32At(8);
    height = e.i32At(12);
    speed = e.i32At(16);
    fresh->speed = speed;
    persistent = e.u32At(20) != 0;
    colour = e.i32At(24);
    showColour = e.u32At(28) != 0;
    if (gameData.codePresent) {
        creationCodeName = kRoomCreationCodeName;
        int32_t code = creationCodeEntry(chunk, entryOffset + 32, e.i32At(32));
        if (code >= 0) creationCode = getCodeEntry(code);
    }
    const uint16_t flags = e.u16At(36);
    const int16_t format = e.i16At(38);
    viewsEnabled = (flags & 1) != 0;
    clearViewBackground = (flags & 2) != 0;
    // This bit is inverted: set means do not clear. Flags of 5 turn views on and leave both clear
    // settings false.
    clearDisplayBuffer = (flags & 4) == 0;

    if (gameData.version >= 6) {
        if (!e.hasAt(56, 32)) {
            e.fail(entryOffset + 56, "room entry's physics fields run past the chunk");
            return false;
        }
        physicsEnabled = e.u32At(56) != 0;
        physicsGravityX = truncatedInt(e.f32At(76));
        physicsGravityY = truncatedInt(e.f32At(80));
        physicsPixelsToMetres = e.f32At(84);
        if (physicsEnabled && instancePhysicsHooks.createWorld) {
            // In layer mode the game has one speed for its rooms; otherwise the world steps at
            // this room's own speed, read above.
            int32_t rate = gameData.layerMode ? truncatedInt(gameData.general.gameSpeed) : speed;
            physicsWorld = instancePhysicsHooks.createWorld(name.c_str(), physicsPixelsToMetres, rate,
                                                            float(physicsGravityX), float(physicsGravityY));
        }
    }

    std::vector<uint32_t> list = pointerList(chunk, e.u32At(40), "background list");
    if (list.size() > size_t(kRoomBackgroundCount)) noteSkippedSlots(*this, "background", uint32_t(list.size()));
    for (size_t i = 0; i < list.size() && i < size_t(kRoomBackgroundCount) && !chunk.failed(); ++i) {
        ByteReader b = chunk.recordAt(list[i], kBackgroundEntrySize, "background entry");
        RoomBackground& slot = backgrounds[i];
        slot.visible = b.bool32();
        slot.foreground = b.bool32();
        slot.backgroundIndex = b.i32();
        slot.x = float(b.i32());
        slot.y = float(b.i32());
        slot.tileX = b.bool32();
        slot.tileY = b.bool32();
        slot.hspeed = float(b.i32());
        slot.vspeed = float(b.i32());
        const bool stretch = b.bool32();
        int32_t w = 0, h = 0;
        // Stretching becomes a scale against the room's size: a 320 pixel wide image in a 640
        // pixel room gets an xScale of 2. A zero or negative size leaves that scale as it was,
        // avoiding a division by zero. The room's width and height must have been read by now.
        if (stretch && roomAssetHooks.backgroundSize && roomAssetHooks.backgroundSize(slot.backgroundIndex, &w, &h)) {
            if (w > 0) slot.xScale = float(width) / float(w);
            if (h > 0) slot.yScale = float(height) / float(h);
        }
    }

    list = pointerList(chunk, e.u32At(44), "view list");
    if (list.size() > size_t(kRoomViewCount)) noteSkippedSlots(*this, "view", uint32_t(list.size()));
    for (size_t i = 0; i < list.size() && i < size_t(kRoomViewCount) && !chunk.failed(); ++i) {
        ByteReader v = chunk.recordAt(list[i], kViewEntrySize, "view entry");
        RoomView& slot = views[i];
        slot.visible = v.bool32();
        slot.viewX = float(v.i32());
        slot.viewY = float(v.i32());
        slot.viewWidth = float(v.i32());
        slot.viewHeight = float(v.i32());
        slot.portX = v.i32();
        slot.portY = v.i32();
        slot.portWidth = v.i32();
        slot.portHeight = v.i32();
        slot.hborder = v.i32();
        slot.vborder = v.i32();
        slot.hspeed = v.i32();
        slot.vspeed = v.i32();
        slot.followObject = v.i32();
        slot.angle = 0;
        // The camera is made from the slot, so this has to follow the reads that fill it.
        if (gameData.layerMode) slot.cameraId = cameraManager.createFromViewEntry(&slot)->id;
    }

    // The code-table index of each creation code stays in the room's own list;
    // the data file's bytes are never written.
    list = pointerList(chunk, e.u32At(48), "instance list");
    fresh->instances.reserve(list.size());
    for (size_t i = 0; i < list.size() && !chunk.failed(); ++i) {
        ByteReader r = chunk.recordAt(list[i], kInstanceEntrySize, "instance entry");
        RoomInstanceEntry d;
        d.x = r.i32();
        d.y = r.i32();
        d.objectIndex = r.i32();
        d.id = r.i32();
        // The added 16 is the offset of this field within the entry, passed along so that a bad id
        // is reported at its own position.
        d.creationCode = creationCodeEntry(chunk, list[i] + 16, r.i32());
        d.xScale = r.f32();
        d.yScale = r.f32();
        d.colour = r.u32();
        d.angle = r.f32();
        fresh->instances.push_back(d);
    }

    list = pointerList(chunk, e.u32At(52), "tile list");
    fresh->tiles.reserve(list.size());
    for (size_t i = 0; i < list.size() && !chunk.failed(); ++i) {
        ByteReader r = chunk.recordAt(list[i], kTileEntrySize, "tile entry");
        RoomTileEntry t;
        t.x = r.i32();
        t.y = r.i32();
        t.backgroundIndex = r.i32();
        t.sourceLeft = r.i32();
        t.sourceTop = r.i32();
        t.width = r.i32();
        t.height = r.i32();
        t.depth = r.i32();
        t.id = r.i32();
        t.xScale = r.f32();
        t.yScale = r.f32();
        t.colour = r.u32();
        fresh->tiles.push_back(t);
    }
    // In place before buildLayers runs, so the layers are built with the room's definitions
    // already available.
    entry = std::move(fresh);

    // Entries of a lower format have no layer list field at 88, so those bytes must not be read as
    // one.
    if (format >= 2 && !chunk.failed()) {
        if (!e.hasAt(88, 4)) {
            e.fail(entryOffset + 88, "room entry's layer list field runs past the chunk");
            return false;
        }
        buildLayers(chunk, e.u32At(88));
    }
    return !chunk.failed();
}

// Reads the fields strictly in sequence, as this form has no offsets to jump by. Instances and
// tiles become live at once and entry stays null. Any failure returns false with the room back at
// its defaults.
bool Room::loadFromStream(MemoryStream& stream) {
    resetToDefaults();
    StreamReader in{stream};
    if (in.i32() != kRoomStreamVersion) {
        resetToDefaults();
        return false;
    }
    caption = in.text();
    width = in.i32();
    height = in.i32();
    speed = in.i32();
    persistent = in.flag();
    colour = in.i32();
    showColour = in.flag();
    creationCodeName = in.text();
    const int32_t backgroundCount = in.count(kStreamBackgroundSize);
    if (backgroundCount > kRoomBackgroundCount) noteSkippedSlots(*this, "background", uint32_t(backgroundCount));
    // Entries beyond the eighth are still read in full, because the stream must reach the next
    // section; they are just not stored. The same holds for the views below.
    for (int32_t i = 0; i < backgroundCount && in.ok; ++i) {
        RoomBackground b;
        b.visible = in.flag();
        b.foreground = in.flag();
        b.backgroundIndex = in.i32();
        b.x = float(in.i32());
        b.y = float(in.i32());
        b.tileX = in.flag();
        b.tileY = in.flag();
        b.hspeed = float(in.i32());
        b.vspeed = float(in.i32());
        in.flag();  // stretch: the stream form keeps unit scales
        if (i < kRoomBackgroundCount) backgrounds[i] = b;
    }
    viewsEnabled = in.flag();
    const int32_t viewCount = in.count(kStreamViewSize);
    if (viewCount > kRoomViewCount) noteSkippedSlots(*this, "view", uint32_t(viewCount));
    for (int32_t i = 0; i < viewCount && in.ok; ++i) {
        RoomView v;
        v.visible = in.flag();
        v.viewX = float(in.i32());
        v.viewY = float(in.i32());
        v.viewWidth = float(in.i32());
        v.viewHeight = float(in.i32());
        v.portX = in.i32();
        v.portY = in.i32();
        v.portWidth = in.i32();
        v.portHeight = in.i32();
        v.hborder = in.i32();
        v.vborder = in.i32();
        v.hspeed = in.i32();
        v.vspeed = in.i32();
        v.followObject = in.i32();
        if (i < kRoomViewCount) {
            v.extraId = views[i].extraId;
            views[i] = v;
        }
    }
    const int32_t instanceCount = in.count(kStreamInstanceSize);
    for (int32_t i = 0; i < instanceCount && in.ok; ++i) {
        // The initialisers of one declaration run from left to right, so the four reads follow the
        // stream's order. Written as arguments of a single call they would have no fixed order.
        const int32_t x = in.i32(), y = in.i32(), objectIndex = in.i32(), id = in.i32();
        in.text();  // the creation code's text is not kept
        // Stops before an instance is made from a record that was cut short.
        if (!in.ok) break;
        auto* instance = new Instance(float(x), float(y), id, objectIndex, false);
        activeInstances.insertByDepth(instance);
    }
    const int32_t tileCount = in.count(kStreamTileSize);
    if (in.ok && !reserveTiles(tileCount)) in.ok = false;
    for (int32_t i = 0; i < tileCount && in.ok; ++i) {
        RoomTile t;
        t.x = float(in.i32());
        t.y = float(in.i32());
        t.backgroundIndex = in.i32();
        t.sourceLeft = in.i32();
        t.sourceTop = in.i32();
        t.width = in.i32();
        t.height = in.i32();
        t.depth = float(in.i32());
        t.id = in.i32();
        // The member has to be named through this because the local tileCount, the number the
        // stream announced, hides it. The member counts the tiles stored so far.
        if (in.ok) tiles[this->tileCount++] = t;
    }
    if (!in.ok) {
        // Also deletes the instances already made from the records before the failure.
        resetToDefaults();
        return false;
    }
    physicsEnabled = false;
    return true;
}

// Replaces this room's contents with those of the source; a null source leaves the defaults. With
// createInstances, live instances and tiles are built from the source's definitions. Instances
// already live in the source are copied in either case, and the layers follow at the end. The name
// is not copied.
void Room::copyFrom(const Room* source, bool createInstances) {
    // Without this test the reset below would wipe the source before it was read.
    if (source == this) return;  // a room is already a copy of itself
    resetToDefaults();
    if (!source) return;
    caption = source->caption;
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    colour = source->colour;
    showColour = source->showColour;
    creationCodeName = source->creationCodeName;
    creationCode = source->creationCode;
    physicsEnabled = source->physicsEnabled;
    physicsGravityX = source->physicsGravityX;
    physicsGravityY = source->physicsGravityY;
    physicsPixelsToMetres = source->physicsPixelsToMetres;
    for (int32_t i = 0; i < kRoomBackgroundCount; ++i) backgrounds[i] = source->backgrounds[i];
    viewsEnabled = source->viewsEnabled;
    clearViewBackground = source->clearViewBackground;
    clearDisplayBuffer = source->clearDisplayBuffer;
    for (int32_t i = 0; i < kRoomViewCount; ++i) {
        const int32_t surface = views[i].extraId;
        views[i] = source->views[i];
        views[i].extraId = surface;
        // Each view gets its own copy of the source view's camera.
        Camera* camera = gameData.layerMode ? cameraManager.duplicateCamera(source->views[i].cameraId) : nullptr;
        // Replaces the id copied along with the view. resetToDefaults destroys the camera of each
        // view, so a shared id would let one room destroy the other's camera. Outside layer mode,
        // or when no duplicate is made, it is -1.
        views[i].cameraId = camera ? camera->id : -1;
    }
    // The world has to exist before the instances below call createPhysicsFromObject on this room.
    if (source->physicsWorld && instancePhysicsHooks.copyWorld)
        physicsWorld = instancePhysicsHooks.copyWorld(source->physicsWorld);
    // A room that owns its entry gets a separate copy, so definitions added to it later do not
    // show up in the source. Other rooms share the source's entry.
    if (ownsEntry) {
        entry = source->entry ? std::make_shared<RoomEntry>(*source->entry) : std::make_shared<RoomEntry>();
    } else {
        entry = source->entry;
    }

    if (createInstances && source->entry) {
        for (const RoomInstanceEntry& d : source->entry->instances) {
            if (d.objectIndex < 0) continue;
            auto* instance = new Instance(float(d.x), float(d.y), d.id, d.objectIndex, true);
            instance->creationCode = d.creationCode >= 0 ? getCodeEntry(d.creationCode) : nullptr;
            instance->setXScale(d.xScale);
            instance->setYScale(d.yScale);
            instance->imageBlend = blendOfColour(d.colour);
            instance->imageAlpha = alphaOfColour(d.colour);
            instance->setAngle(d.angle);
            instance->createPhysicsFromObject(this);
            instance->layerId = layerIdOfInstance(d.id);
            activeInstances.insertByDepth(instance);
            InstanceIdMap.insert(instance->id, instance);
            addInstanceToCollisionTree(instance);
            // Keeps the order of the definitions, which activeInstances loses by sorting on depth.
            creationOrder.push_back(instance->id);
        }
        const auto& list = source->entry->tiles;
        // A refused array leaves the copy without tiles rather than writing past it.
        if (reserveTiles(int32_t(list.size()))) {
            for (const RoomTileEntry& d : list) {
                RoomTile t;
                t.x = float(d.x);
                t.y = float(d.y);
                t.backgroundIndex = d.backgroundIndex;
                t.sourceLeft = d.sourceLeft;
                t.sourceTop = d.sourceTop;
                t.width = d.width;
                t.height = d.height;
                t.depth = float(d.depth);
                t.id = d.id;
                t.xScale = d.xScale;
                t.yScale = d.yScale;
                t.blend = blendOfColour(d.colour);
                t.alpha = alphaOfColour(d.colour);
                t.visible = 1;
                tiles[tileCount++] = t;
            }
        }
    } else if (!createInstances && !ownsEntry && source->tileCount > 0) {
        // Takes the source's live tiles as they now stand instead of rebuilding them from the
        // definitions.
        if (reserveTiles(source->tileCount)) {
            for (int32_t i = 0; i < source->tileCount; ++i) tiles[i] = source->tiles[i];
            tileCount = source->tileCount;
        }
    }

    // Going from head to tail keeps the order of equal depths, since insertByDepth places each
    // after its equals. Depths changed since the source's insertion take effect here, as the copy
    // is placed by its current depth.
    for (Instance* other = source->activeInstances.head; other; other = other->nextInRoom) {
        auto* copy = new Instance(other->id, other->objectIndex);
        copy->copyFrom(*other, true);
        activeInstances.insertByDepth(copy);
        InstanceIdMap.insert(copy->id, copy);
    }
    // Inactive instances are appended in the source's order without regard to depth.
    for (Instance* other = source->inactiveInstances.head; other; other = other->nextInRoom) {
        auto* copy = new Instance(other->id, other->objectIndex);
        copy->copyFrom(*other, false);
        inactiveInstances.append(copy);
        InstanceIdMap.insert(copy->id, copy);
    }
    // Comes last, when the copied instances are already in InstanceIdMap.
    copyLayersFrom(*source);
}

// Starts a fresh entry instead of clearing the old one, which another room may share. From here on
// copyFrom gives this room its own copy of an entry.
void Room::makeEmptyEntry() {
    entry = std::make_shared<RoomEntry>();
    ownsEntry = true;
}

int32_t Room::addInstanceDefinition(float x, float y, int32_t objectIndex) {
    if (!entry) entry = std::make_shared<RoomEntry>();
    RoomInstanceEntry d;
    d.x = truncatedInt(x);
    d.y = truncatedInt(y);
    d.objectIndex = objectIndex;
    d.id = ++nextInstanceId;
    entry->instances.push_back(d);
    return d.id;
}

// The counterpart for tiles, with ids from a counter of their own. Depth is truncated like the
// coordinates, so 5.7 is stored as 5.
int32_t Room::addTileDefinition(int32_t background, int32_t left, int32_t top, int32_t tileWidth, int32_t tileHeight,
                                float x, float y, float depth, float xScale, float yScale, uint32_t tileColour) {
    if (!entry) entry = std::make_shared<RoomEntry>();
    RoomTileEntry t;
    t.x = truncatedInt(x);
    t.y = truncatedInt(y);
    t.backgroundIndex = background;
    t.sourceLeft = left;
    t.sourceTop = top;
    t.width = tileWidth;
    t.height = tileHeight;
    t.depth = truncatedInt(depth);
    t.id = ++nextTileId;
    t.xScale = xScale;
    t.yScale = yScale;
    t.colour = tileColour;
    entry->tiles.push_back(t);
    return t.id;
}

// Empties the definitions only; tiles already live in the room stay.
void Room::clearTileDefinitions() {
    if (entry) entry->tiles.clear();
}

// Moves each background by one step per call. Positions are not wrapped here, so they keep growing
// in the direction of the speed.
void Room::scrollBackgrounds() {
    for (RoomBackground& b : backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void Room::listInstances() const {
    debugOutputStream.print("Instances of room %s (%d active):\n", name.c_str(), activeInstances.count);
    int32_t listed = 0;
    // The heading above gives the full count even when the listing stops at the limit.
    for (const Instance* i = activeInstances.head; i && listed < kListedInstanceLimit; i = i->nextInRoom, ++listed) {
        const char* objectName = i->objectType && i->objectType->name ? i->objectType->name : "<none>";
        debugOutputStream.print("%p depth %g object %s\n", static_cast<const void*>(i), double(i->depth), objectName);
    }
}

// ---------------------------------------------------------------- layers


void installCollectorRoots() {
    // The lambda captures nothing and reads the globals when a collection runs, so it follows room
    // changes without being installed again.
    markWorldRootsHook = [](uint8_t* marks, size_t length) {
        if (currentRoom) {
            for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) i->markReachable(marks, length);
            // Deactivated instances are still alive and can be activated again, so what they hold
            // must be marked too.
            for (Instance* i = currentRoom->inactiveInstances.head; i; i = i->nextInRoom) i->markReachable(marks, length);
            if (layerScriptInstance) layerScriptInstance->markReachable(marks, length);
            if (cameraManager.scriptInstance) cameraManager.scriptInstance->markReachable(marks, length);
        }
        // Containers hold values whether or not a room is current.
        markContainerRoots(marks, length);
    };
}

// Connects the object type and skeleton code to the world, then installs the room table, collector
// and instance scope hooks. The room hooks look up currentRoom on each call, so one installation
// serves across room changes.
void installWorldEventHooks() {
    ObjectTypeHooks& h = objectTypeHooks;
    h.instancePersistent = [](Instance* i) { return i->persistent != 0; };
    h.currentRoomPersistent = [] { return currentRoom && currentRoom->persistent; };
    h.firstActiveInstance = []() -> Instance* { return currentRoom ? currentRoom->activeInstances.head : nullptr; };
    h.nextActiveInstance = [](Instance* i) { return i->nextInRoom; };
    h.instanceRunnable = [](Instance* i) { return !i->destroyed && !i->deactivated; };
    h.instanceObjectIndex = [](Instance* i) { return i->objectIndex; };
    h.asScriptObject = [](Instance* i) -> ScriptObject* { return i; };
    h.forgetObjectType = [](Instance* i) { i->objectType = nullptr; };
    h.roomChangePending = [] { return pendingRoomCode != PendingRoomCode::None; };
    h.hasCurrentRoom = [] { return currentRoom != nullptr; };
    // Skeleton frame numbers count at the game's speed: the frame timer's in
    // layer mode, else the current room's.
    skeletonInstanceHooks.frameRate = []() -> int32_t {
        if (gameData.layerMode) return Value::makeReal(gameFrameTimer.currentRate()).toInt();
        // The rate is 0 when no room is current.
        return currentRoom ? currentRoom->speed : 0;
    };
    installRoomTableHooks();
    installCollectorRoots();
    installInstanceScope();
}

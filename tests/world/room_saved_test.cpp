// Saved records of rooms and instances: the bytes as an independent reader
// (Python's struct module, following the record tables) sees them, every field
// round-tripped, and corrupt records failing cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "io/buffer.h"
#include "tests/vm/error_capture.h"
#include "vm/value.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// Takes the bytes up to position, the write cursor, so allocated space beyond the last write stays
// out of the comparisons.
std::vector<uint8_t> bytesOf(const Buffer& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position);
}

// A buffer made ready for one direction: the default constructor gives an empty one that grows
// from 256 bytes for saving, the other a fixed one holding exactly the given bytes for loading.
struct OwnedBuffer {
    Buffer buffer;
    OwnedBuffer() { buffer.initAllocated(256, BufferKind::Grow, 1); }
    explicit OwnedBuffer(const std::vector<uint8_t>& bytes) {
        // Fixed and exactly as long as the input, so a load that wants one byte more than the
        // record has must fail instead of finding spare room.
        buffer.initAllocated(int32_t(bytes.size()), BufferKind::Fixed, 1);
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        // The memcpy goes around the buffer's own writing, so the filled length is set by hand;
        // position is left alone, and loading starts at the first byte.
        buffer.used = int32_t(bytes.size());
    }
};

// Counts entries instead of stopping at the first match, so an instance listed twice gives 2 and
// fails a check for 1.
int32_t membersOf(const ObjectInstanceList& list, const Instance* instance) {
    int32_t n = 0;
    for (ObjectInstanceNode* node = list.head; node; node = node->next) n += node->instance == instance ? 1 : 0;
    return n;
}

class RoomRecords : public ::testing::Test {
protected:
    // The variable count and both object types come before fillRoom, whose instances use variable
    // slots 0 and 1 and the types 0 and 1. The counters are fixed so that ids can be predicted:
    // the first instance is 1001 and the first tile 5001.
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        instanceVariableCount = 3;
        nextInstanceId = 1000;
        nextTileId = 5000;
        createObjectType(0, "wall", nullptr)->depth = 10;
        createObjectType(1, "ship", nullptr)->depth = -5;
        fillRoom();
    }
    // The room is emptied while the object types its instances belong to still exist, and the
    // types are freed after that. The error capture goes last, so it covers the whole teardown.
    void TearDown() override {
        room.resetToDefaults();
        currentRoom = nullptr;
        InstanceIdMap.clear(IntKeyDisposal::Leave);
        freeObjectTypes();
        drainObjectPool();
        instanceVariableCount = 0;
        consoleEchoOff = false;
        capture.reset();
    }

    // A room with fractional views, tiles, two active instances and a deactivated one.
    void fillRoom() {
        room.caption = "Saved";
        room.width = 1024;
        room.height = 768;
        room.speed = 45;
        room.persistent = true;
        // The high bit makes this negative as an int32_t; the reader sees the same four bytes
        // unsigned, as 2160115904.
        room.colour = int32_t(0x80C0C0C0u);
        room.showColour = false;
        room.creationCodeName = "room code";
        // The values follow the member order of RoomBackground. The reader test finds 6 as
        // backgroundIndex, 1.5 as x, the false after -2.5 as tileX, -0.75 as vspeed and 0x123456
        // (1193046) as blend, so reordering members there breaks this line.
        room.backgrounds[1] = {true, true, 6, 1.5f, -2.5f, false, true, 0.25f, -0.75f, 2, 3, 0x123456, 0.5f};
        room.viewsEnabled = true;
        room.views[0].visible = true;
        // View positions and sizes are saved as whole numbers cut toward zero: 12.9 becomes 12 and
        // 319.99 becomes 319. The negative -3.7 tells this from rounding down, since it must give
        // -3 and not -4.
        room.views[0].viewX = 12.9f;
        room.views[0].viewY = -3.7f;
        room.views[0].viewWidth = 319.99f;
        room.views[0].angle = 30.5f;
        room.views[0].extraId = 7;
        room.views[3].followObject = 1;
        RoomTile tile;
        tile.x = 4.5f;
        tile.depth = 100;
        tile.blend = 0x00FF00;
        tile.alpha = 0.25f;
        room.addTile(tile);
        // The same tile goes in again, now hidden; the two records differ in visible and in the
        // ids 5001 and 5002.
        tile.visible = 0;
        room.addTile(tile);
        Instance* a = room.createInstance(10.5f, 20.25f, 1);
        a->imageBlend = int32_t(0x80FF0000u);  // the high bit set
        a->imageAngle = 12;
        a->speed = 3;
        // Differs from speed on purpose of the check: the record must carry 2.5 as stored, not a
        // value worked out from speed.
        a->hspeed = 2.5f;
        a->alarms[11] = 9;
        a->pathIndex = 2;
        a->pathPosition = 0.5f;
        a->timelineRunning = 1;
        a->boundsDirty = 1;  // recomputed before the record is written
        // Slots 0 and 1 get a real and a text while slot 2 stays unset, so one record holds three
        // kinds of value of different lengths.
        a->variableSlot(0) = Value::makeReal(2.5);
        Value text = Value::makeReal(0);
        text.initString("hi");
        a->variableSlot(1) = text;
        Instance* b = room.createInstance(-4, 8, 0);
        b->solid = 1;
        Instance* c = room.createInstance(99, 98, 1);
        c->deactivated = 1;
        // Setting deactivated is just a mark; this call puts the third instance on the inactive
        // list, which gives the two active and one inactive that the tests count.
        room.applyActivationChanges();
    }

    // Saves into a fresh growing buffer, so size can't be the reason for a failure. A failed save
    // is reported but does not stop the test, and whatever was written is returned.
    std::vector<uint8_t> saved(const Room& r) {
        OwnedBuffer out;
        EXPECT_TRUE(r.saveState(out.buffer));
        return bytesOf(out.buffer);
    }

    // Held by pointer so that SetUp and TearDown decide how long the capture lasts, not the
    // fixture's construction and destruction.
    std::unique_ptr<ErrorCapture> capture;
    Room room;
};

}  // namespace

TEST_F(RoomRecords, PythonStructReaderFollowsTheRecordTables) {
    const std::vector<uint8_t> bytes = saved(room);
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/room_record_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    std::string output;
    ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/room_record_reader.py " + path,
                         output),
              0)
        << output;
    std::remove(path);
    // The reader prints one key=value per line. Each line is split at its first '=', so a value
    // may contain more of them; lines without one are skipped, and a last line without a newline
    // is still taken.
    std::map<std::string, std::string> f;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
        start = end == std::string::npos ? output.size() : end + 1;
    }
    // A missing key gives -12345, which no check below expects, so it shows up as a failed
    // comparison instead of an exception from std::stod on an empty string.
    auto real = [&](const std::string& key) { return f.count(key) ? std::stod(f[key]) : -12345.0; };
    // Compared as text, so these are the whole numbers and strings. Some were not set by fillRoom
    // and show the defaults, such as viewHeight 480 and alarm0 -1. The box at 10, 20 comes from
    // the instance at 10.5, 20.25, whose bounds were marked dirty.
    const std::pair<const char*, const char*> expected[] = {
        {"unread", "0"},
        {"caption", "Saved"},
        {"width", "1024"},
        {"height", "768"},
        {"speed", "45"},
        {"persistent", "1"},
        {"colour", "2160115904"},
        {"showColour", "0"},
        {"creationCodeName", "room code"},
        {"backgrounds.count", "8"},
        {"backgrounds.1.visible", "1"},
        {"backgrounds.1.backgroundIndex", "6"},
        {"backgrounds.1.tileX", "0"},
        {"backgrounds.1.blend", "1193046"},
        {"backgrounds.0.backgroundIndex", "-1"},
        {"viewsEnabled", "1"},
        {"views.0.viewX", "12"},
        {"views.0.viewY", "-3"},
        {"views.0.viewWidth", "319"},
        {"views.0.viewHeight", "480"},
        {"views.0.portWidth", "640"},
        {"views.0.extraId", "7"},
        {"views.3.followObject", "1"},
        {"views.3.hborder", "32"},
        {"tiles.count", "2"},
        {"tiles.0.id", "5001"},
        {"tiles.1.id", "5002"},
        {"tiles.1.visible", "0"},
        {"tiles.0.blend", "65280"},
        {"active.count", "2"},
        {"active.0.id", "1001"},
        {"active.0.objectIndex", "1"},
        {"active.0.imageBlend", "2164195328"},
        {"active.0.alarm11", "9"},
        {"active.0.alarm0", "-1"},
        {"active.0.pathIndex", "2"},
        {"active.0.timelineRunning", "1"},
        {"active.0.bboxLeft", "10"},
        {"active.0.bboxTop", "20"},
        {"active.0.variables.count", "3"},
        {"active.0.variables.1", "hi"},
        {"active.0.variables.2.kind", "16777215"},
        {"active.1.id", "1002"},
        {"active.1.solid", "1"},
        {"inactive.count", "1"},
        {"inactive.0.id", "1003"},
        {"inactive.0.deactivated", "1"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(f[key], value) << key;
    // Fractional fields are compared as numbers, so the reader's way of printing them doesn't
    // matter. The values chosen are exact in binary, which allows EXPECT_EQ without a tolerance.
    EXPECT_EQ(real("backgrounds.1.x"), 1.5);
    EXPECT_EQ(real("backgrounds.1.vspeed"), -0.75);
    EXPECT_EQ(real("backgrounds.1.alpha"), 0.5);
    EXPECT_EQ(real("views.0.angle"), 30.5);
    EXPECT_EQ(real("tiles.0.x"), 4.5);
    EXPECT_EQ(real("tiles.0.alpha"), 0.25);
    EXPECT_EQ(real("active.0.x"), 10.5);
    EXPECT_EQ(real("active.0.y"), 20.25);
    // Not set on the instance: -5 is the depth of its object type, "ship".
    EXPECT_EQ(real("active.0.depth"), -5);
    EXPECT_EQ(real("active.0.hspeed"), 2.5);
    EXPECT_EQ(real("active.0.pathPosition"), 0.5);
    EXPECT_EQ(real("active.0.gravityDirection"), 270);
    EXPECT_EQ(real("active.0.variables.0"), 2.5);
    EXPECT_EQ(real("active.1.x"), -4);
}

// Checks the size of the fixed part of a record: 242 words and two one-byte texts make 970 bytes.
// The last 12 bytes are the tile, active and inactive counts, in that order.
TEST_F(RoomRecords, AnEmptyRoomEndsWithThreeZeroCounts) {
    Room empty;
    const std::vector<uint8_t> bytes = saved(empty);
    // Two empty texts, 6 words, 8 backgrounds of 13 words, a flag, 8 views of 16 words, 3 counts.
    ASSERT_EQ(bytes.size(), 2 + 4 * (6 + 8 * 13 + 1 + 8 * 16 + 3));
    for (size_t k = bytes.size() - 12; k < bytes.size(); ++k) EXPECT_EQ(bytes[k], 0) << k;
}

// Loads as the current room (true) and saves again: equal bytes cover the fields that are not
// checked one by one.
TEST_F(RoomRecords, EveryFieldRoundTrips) {
    const std::vector<uint8_t> before = saved(room);
    const int32_t tileCounter = nextTileId;
    const int32_t mapped = InstanceIdMap.count();
    Room loaded;
    OwnedBuffer in(before);
    ASSERT_TRUE(loaded.loadState(in.buffer, true));
    EXPECT_EQ(in.buffer.position, int32_t(before.size()));
    EXPECT_EQ(saved(loaded), before);
    EXPECT_EQ(nextTileId, tileCounter) << "loading tiles leaves the counter alone";
    ASSERT_EQ(loaded.tileCount, 2);
    EXPECT_EQ(loaded.tiles[0].id, 5001);
    EXPECT_EQ(loaded.tiles[1].id, 5002);
    EXPECT_EQ(loaded.views[0].viewX, 12) << "view positions come back whole";
    EXPECT_EQ(loaded.views[0].viewY, -3);
    // The fixture's own 1001 to 1003 are still registered, so the loaded ones are added beside
    // entries with the same ids. The deactivated instance counts too.
    EXPECT_EQ(InstanceIdMap.count(), mapped + 3) << "the current room's instances are registered";

    ASSERT_EQ(loaded.activeInstances.count, 2);
    Instance* ship = loaded.activeInstances.head;
    EXPECT_EQ(ship->id, 1001);
    EXPECT_EQ(uint32_t(ship->imageBlend), 0x80FF0000u);
    EXPECT_EQ(membersOf(ship->objectType->ownInstances, ship), 1);
    EXPECT_EQ(ship->variableSlot(0).real, 2.5);
    EXPECT_STREQ(ship->variableSlot(1).stringText(), "hi");
    ASSERT_EQ(loaded.inactiveInstances.count, 1);
    Instance* asleep = loaded.inactiveInstances.head;
    EXPECT_EQ(asleep->id, 1003);
    EXPECT_EQ(asleep->deactivated, 1);
    EXPECT_EQ(membersOf(asleep->objectType->ownInstances, asleep), 0) << "a deactivated instance joins no object list";
    loaded.resetToDefaults();
    // Resetting the loaded room takes out just its own three entries, although the fixture's share
    // their ids.
    EXPECT_EQ(InstanceIdMap.count(), mapped);
}

// With false the instances are built and linked into the room, but neither the id map nor the
// object types' lists may change.
TEST_F(RoomRecords, AnotherRoomsInstancesAreNotRegistered) {
    const std::vector<uint8_t> before = saved(room);
    const int32_t mapped = InstanceIdMap.count();
    const int32_t members = findObjectByIndex(1)->ownInstances.count;
    Room loaded;
    OwnedBuffer in(before);
    ASSERT_TRUE(loaded.loadState(in.buffer, false));
    EXPECT_EQ(loaded.activeInstances.count, 2);
    EXPECT_EQ(InstanceIdMap.count(), mapped);
    EXPECT_EQ(findObjectByIndex(1)->ownInstances.count, members);
}

TEST_F(RoomRecords, APhysicsRoomIsRefusedWithoutEndingTheGame) {
    room.physicsEnabled = true;
    OwnedBuffer out;
    EXPECT_FALSE(room.saveState(out.buffer));
    // Position 0 shows that the refusal comes before the first byte, so no half-written record is
    // left in the buffer.
    EXPECT_EQ(out.buffer.position, 0);
    EXPECT_NE(ErrorCapture::lastReport().find("physics"), std::string::npos) << ErrorCapture::lastReport();
    // The report is made, yet no exit was asked for.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(RoomRecords, AFixedBufferTooSmallFailsTheSave) {
    const size_t whole = saved(room).size();
    // No room at all, room that ends early in the record, and room for all but the last byte.
    for (int32_t size : {0, 64, int32_t(whole) - 1}) {
        Buffer small;
        small.initAllocated(size, BufferKind::Fixed, 1);
        EXPECT_FALSE(room.saveState(small)) << size;
    }
    // The counterpart to whole - 1: a buffer of exactly the record's size is enough.
    Buffer exact;
    exact.initAllocated(int32_t(whole), BufferKind::Fixed, 1);
    EXPECT_TRUE(room.saveState(exact));
}

// The records hold three values per instance. With a count of 2 the third must still be read past,
// and with 4 the load must not read a fourth; either mistake would shift everything after the
// first instance, which the ids 1002 and 1003 would reveal.
TEST_F(RoomRecords, ADifferentVariableCountKeepsTheStreamAligned) {
    const std::vector<uint8_t> bytes = saved(room);
    for (int32_t count : {2, 4}) {
        SCOPED_TRACE(count);
        instanceVariableCount = count;
        Room loaded;
        OwnedBuffer in(bytes);
        ASSERT_TRUE(loaded.loadState(in.buffer, false));
        EXPECT_EQ(in.buffer.position, int32_t(bytes.size()));
        Instance* ship = loaded.activeInstances.head;
        EXPECT_EQ(ship->variableSlot(0).real, 2.5);
        EXPECT_STREQ(ship->variableSlot(1).stringText(), "hi");
        // The instances after it read right.
        EXPECT_EQ(ship->nextInRoom->id, 1002);
        EXPECT_EQ(ship->nextInRoom->solid, 1);
        EXPECT_EQ(loaded.inactiveInstances.head->id, 1003);
    }
}

// Cuts the record at every length from 0 to one byte short. Late cuts matter most: tiles and
// earlier instances have been read by then, and none may remain in the room, the id map or the
// object lists.
TEST_F(RoomRecords, EveryTruncationFailsAndChangesNothing) {
    const std::vector<uint8_t> bytes = saved(room);
    const int32_t tileCounter = nextTileId;
    const int32_t mapped = InstanceIdMap.count();
    const int32_t members = findObjectByIndex(1)->ownInstances.count;
    for (size_t n = 0; n < bytes.size(); ++n) {
        Room loaded;
        OwnedBuffer in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        ASSERT_FALSE(loaded.loadState(in.buffer, true)) << n << " bytes";
        ASSERT_EQ(loaded.activeInstances.count, 0);
        ASSERT_EQ(loaded.inactiveInstances.count, 0);
        ASSERT_EQ(loaded.tileCount, 0);
        ASSERT_EQ(nextTileId, tileCounter);
        ASSERT_EQ(InstanceIdMap.count(), mapped);
        ASSERT_EQ(findObjectByIndex(1)->ownInstances.count, members);
    }
}

TEST_F(RoomRecords, BadCountsFailBeforeAnythingIsAllocated) {
    Room empty;
    const std::vector<uint8_t> bytes = saved(empty);
    const int32_t mapped = InstanceIdMap.count();
    // Steps back from the end to the tile count (12), the active count (8) and the inactive count
    // (4).
    for (size_t back : {12u, 8u, 4u}) {
        // A negative count, one whose product with a record size overflows 32 bits, and a
        // plausible 1 with too little data behind it: a tile takes 56 bytes, but just 8 follow its
        // count.
        for (int32_t count : {-1, 0x7FFFFFFF, 1}) {
            std::vector<uint8_t> bad = bytes;
            std::memcpy(bad.data() + bad.size() - back, &count, 4);
            Room loaded;
            OwnedBuffer in(bad);
            EXPECT_FALSE(loaded.loadState(in.buffer, true)) << "count " << count << " at end - " << back;
            EXPECT_EQ(InstanceIdMap.count(), mapped);
        }
    }
    // A variable count of -1 or 2^31 - 1 in an instance record: the last word
    // before the values of the only instance (three values: real, text, unset).
    Room one;
    Instance* i = one.createInstance(0, 0, 0);
    i->variableSlot(0) = Value::makeReal(1);
    std::vector<uint8_t> record = saved(one);
    // A real takes a 4-byte kind and an 8-byte number, an unset value the kind alone: 12 + 4 + 4 =
    // 20 bytes.
    const size_t valuesBytes = (4 + 8) + (4) + (4);  // real, unset, unset
    // With the 4-byte inactive count behind the values and the count's own 4 bytes, this is 28
    // bytes from the end.
    const size_t countAt = record.size() - 4 - valuesBytes - 4;  // before the inactive count and the values
    int32_t stored;
    std::memcpy(&stored, record.data() + countAt, 4);
    // Proves the offset before anything is overwritten; if the record layout changes, the test
    // stops here instead of corrupting some other field.
    ASSERT_EQ(stored, 3);
    for (int32_t count : {-1, 0x7FFFFFFF}) {
        std::vector<uint8_t> bad = record;
        std::memcpy(bad.data() + countAt, &count, 4);
        Room loaded;
        OwnedBuffer in(bad);
        EXPECT_FALSE(loaded.loadState(in.buffer, true)) << count;
        // The one extra entry is the instance created in room one; the failed load adds none.
        EXPECT_EQ(InstanceIdMap.count(), mapped + 1);
    }
    one.resetToDefaults();
}

// Needs no fixture, as these records involve no object types, instances or id counters. The three
// are 43 words, 172 bytes, so the 64-byte buffer also has to grow, and they are read back in the
// order written.
TEST(RoomSlotRecords, BackgroundViewAndTileRecordsAlone) {
    Buffer buffer;
    buffer.initAllocated(64, BufferKind::Grow, 1);
    RoomBackground b;
    b.x = 3.5f;
    b.blend = 0x0000FF;
    b.saveState(buffer);
    RoomView v;
    v.viewX = -7.9f;
    v.extraId = 2;
    v.saveState(buffer);
    RoomTile t;
    t.id = 77;
    t.saveState(buffer);
    EXPECT_EQ(buffer.position, 4 * (13 + 16 + 14));
    OwnedBuffer in(bytesOf(buffer));
    RoomBackground b2;
    RoomView v2;
    RoomTile t2;
    ASSERT_TRUE(b2.loadState(in.buffer));
    ASSERT_TRUE(v2.loadState(in.buffer));
    ASSERT_TRUE(t2.loadState(in.buffer));
    EXPECT_EQ(b2.x, 3.5f);
    EXPECT_EQ(b2.blend, 0x0000FF);
    EXPECT_EQ(v2.viewX, -7);
    EXPECT_EQ(v2.extraId, 2);
    EXPECT_EQ(t2.id, 77);
    // A short record leaves the slot as it was.
    RoomTile t3;
    t3.id = 5;
    // The three loads above used up the buffer, so nothing is left for this one.
    EXPECT_FALSE(t3.loadState(in.buffer));
    EXPECT_EQ(t3.id, 5);
}

// The room table over builder-made files: empty slots, the room order with a
// room in it twice, rooms added, duplicated and assigned at run time, the id
// counters of the general chunk, the reset before a load pass and corrupt
// ROOM chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "physics/fixture_defaults.h"
#include "tests/data/chunk_offsets.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// Slot 1 is empty; beta stands twice in the order.
const char* kTableGame = R"(general
    version 15
    name "table"
    mode 0
    first_instance_id 123456
    first_tile_id 7654321
    game_id 4242
    room_order 0 2 0 3 2
end
code beta_code
    exit.i
end
object thing
end
room alpha index 0
    speed 45
end
room beta index 2
    persistent 1
    size 320 200
    creation_code beta_code
    instance 10 20 0 123001 - 1 1 0xFFFFFFFF 0
    instance 30 40 0 123002 - 1 1 0xFFFFFFFF 0
    tile 0 0 1 0 0 8 8 100 7650001 1 1 0xFFFFFFFF
end
room gamma index 3
end
)";

// A parse failure is recorded with EXPECT_TRUE, which does not stop the test, so the caller still
// gets whatever description was filled in up to then.
GameDescription tableGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(kTableGame, game, error)) << error;
    return game;
}

// Tests share one pair of load helpers and judge a load by its bool and by loadError; begin() and
// end() of the scope bracket each test.
class RoomTable : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }

    // Builds and loads a game; false with the load error in loadError.
    bool load(const GameDescription& game) {
        // A build error is reported here on its own and the bytes still go to the loader, so a
        // false return speaks of the load and not of the builder.
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        built = files.dataFile;
        return loadBytes(built);
    }
    // This one-parameter form hides the base's function of the same name, which is why the call
    // inside is qualified; unqualified it would find only this function and not compile.
    bool loadBytes(const std::vector<uint8_t>& bytes) { return BuiltGameScope::loadBytes(bytes, "table.form"); }

    // The last image that load() built, replaced by the next load(). Tests that make their own
    // bytes call loadBytes() directly and leave it as it was.
    std::vector<uint8_t> built;
};

}  // namespace

TEST_F(RoomTable, AnEmptySlotIsAbsentNamelessAndSkippedByNameSearch) {
    ASSERT_TRUE(load(tableGame())) << loadError;
    // The count follows the highest index, not the number of rooms declared: three rooms at
    // indices 0, 2 and 3 give four slots.
    EXPECT_EQ(roomCount(), 4);
    EXPECT_FALSE(roomExists(1));
    EXPECT_EQ(getRoom(1), nullptr);
    EXPECT_STREQ(roomName(1), "<undefined>");
    EXPECT_STREQ(roomName(4), "<undefined>");
    EXPECT_STREQ(roomName(-1), "<undefined>");
    // The text that roomName() gives for a missing room must not be found as a name, or slot 1
    // would come back as a match.
    EXPECT_EQ(findRoomByName("<undefined>"), -1);
    EXPECT_EQ(findRoomByName(""), -1);
    EXPECT_EQ(findRoomByName("gamma"), 3);
    EXPECT_EQ(findRoomByName(nullptr), -1);
}

TEST_F(RoomTable, TheOrderFindsNeighboursAtTheFirstAndLastPlaces) {
    ASSERT_TRUE(load(tableGame())) << loadError;
    // Order 0 2 0 3 2: a room's previous room is taken at its first place from
    // the second on, its next room at its last place before the end.
    EXPECT_EQ(roomOrderCount(), 5);
    EXPECT_EQ(firstRoomInOrder(), 0);
    EXPECT_EQ(lastRoomInOrder(), 2);
    // Room 0 stands at places 0 and 2. Its first place from the second on is place 2, whose left
    // neighbour is 2; its last place before the end is also place 2, whose right neighbour is 3.
    EXPECT_EQ(previousRoomInOrder(0), 2);
    EXPECT_EQ(nextRoomInOrder(0), 3);
    // Room 2 stands at places 1 and 4. The search for its next room leaves out place 4, the last,
    // so both answers come from place 1, which has room 0 on either side.
    EXPECT_EQ(previousRoomInOrder(2), 0);
    EXPECT_EQ(nextRoomInOrder(2), 0);
    EXPECT_EQ(previousRoomInOrder(3), 0);
    EXPECT_EQ(nextRoomInOrder(3), 2);
    // A room that is in no place of the order has no neighbours, whether or not its slot is empty.
    EXPECT_EQ(previousRoomInOrder(1), -1);
    EXPECT_EQ(nextRoomInOrder(1), -1);

    // Each row is an order, the room asked about and the four answers. In the order 5 5 5 the
    // middle place answers both ways, so the room is its own neighbour.
    struct Row {
        std::vector<int32_t> order;
        int32_t room, first, last, previous, next;
    } rows[] = {
        {{}, 0, -1, -1, -1, -1},
        {{4}, 4, 4, 4, -1, -1},     // fewer than two entries
        {{1, 0}, 1, 1, 0, -1, 0},   // the first room has no previous room
        {{1, 0}, 0, 1, 0, 1, -1},   // the last room has no next room
        {{5, 5, 5}, 5, 5, 5, 5, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.order) + " room " + std::to_string(row.room));
        // The order is replaced without another load, so the four queries have to read it at the
        // moment of the call.
        gameData.general.roomOrder = row.order;
        EXPECT_EQ(firstRoomInOrder(), row.first);
        EXPECT_EQ(lastRoomInOrder(), row.last);
        EXPECT_EQ(previousRoomInOrder(row.room), row.previous);
        EXPECT_EQ(nextRoomInOrder(row.room), row.next);
    }
}

TEST_F(RoomTable, TheGeneralChunkSetsTheIdCountersAndTheGameId) {
    // Start values that differ from the file's, so that the checks below can pass only if the load
    // wrote the counters.
    nextInstanceId = 5;
    nextTileId = 6;
    gameGlobals.gameId = 1;
    ASSERT_TRUE(load(tableGame())) << loadError;
    // The counters are exactly the chunk's numbers: the ids in beta's creation lists, such as
    // 123001 and 7650001, do not move them.
    EXPECT_EQ(nextInstanceId, 123456);
    EXPECT_EQ(nextTileId, 7654321);
    EXPECT_EQ(gameGlobals.gameId, 4242);
}

TEST_F(RoomTable, AddAndDuplicateAppendAssetsOfTheirOwn) {
    ASSERT_TRUE(load(tableGame())) << loadError;
    EXPECT_EQ(duplicateRoom(1), -1) << "an empty slot";
    EXPECT_EQ(duplicateRoom(9), -1);
    EXPECT_EQ(duplicateRoom(-1), -1);
    EXPECT_EQ(roomCount(), 4) << "nothing added";

    // This pointer is used again after the table has grown, so the test relies on existing rooms
    // keeping their address when one is appended.
    const Room* beta = getRoom(2);
    const int32_t copy = duplicateRoom(2);
    ASSERT_EQ(copy, 4);
    EXPECT_EQ(roomCount(), 5);
    Room* dup = getRoom(copy);
    ASSERT_NE(dup, nullptr);
    // The name is made from the new room's index, here 4, and the search finds it like a name read
    // from the file.
    EXPECT_STREQ(roomName(copy), "__added_room_4");
    EXPECT_EQ(findRoomByName("__added_room_4"), copy);
    EXPECT_TRUE(dup->persistent);
    EXPECT_EQ(dup->width, 320);
    EXPECT_EQ(dup->creationCode, beta->creationCode);
    EXPECT_EQ(dup->activeInstances.count, 0) << "no instances are made";
    ASSERT_NE(dup->entry, nullptr);
    EXPECT_NE(dup->entry, beta->entry) << "its own creation lists";
    EXPECT_EQ(dup->entry->instances.size(), 2u);
    // An entry added to the duplicate must leave beta's list at two, which different entry
    // pointers alone would not prove for the lists inside.
    dup->addInstanceDefinition(1, 1, 0);
    EXPECT_EQ(beta->entry->instances.size(), 2u);

    const int32_t added = addRoom();
    ASSERT_EQ(added, 5);
    Room* blank = getRoom(added);
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(roomName(added), "__added_room_5");
    EXPECT_EQ(blank->speed, 30);
    ASSERT_NE(blank->entry, nullptr);
    EXPECT_TRUE(blank->entry->instances.empty());
    EXPECT_EQ(blank->creationCode, nullptr);
    // A duplicate of an added room is an asset like any other.
    EXPECT_EQ(duplicateRoom(added), 6);
}

TEST_F(RoomTable, AssignCopiesTheTemplateOverTheSlotAndKeepsItsName) {
    ASSERT_TRUE(load(tableGame())) << loadError;
    EXPECT_FALSE(assignRoom(1, 2)) << "an empty slot takes nothing";
    EXPECT_FALSE(assignRoom(0, 1)) << "from an empty slot";
    EXPECT_FALSE(assignRoom(0, 7));
    EXPECT_FALSE(assignRoom(-1, 0));
    EXPECT_EQ(getRoom(1), nullptr);
    // The refused copy from the empty slot 1 must not have reset alpha on the way; its own speed
    // is still there.
    EXPECT_EQ(getRoom(0)->speed, 45);

    ASSERT_TRUE(assignRoom(0, 2));
    Room* alpha = getRoom(0);
    EXPECT_TRUE(alpha->persistent);
    EXPECT_EQ(alpha->width, 320);
    // Beta declares no speed, so the default 30 replaces alpha's 45: the whole template is copied,
    // not just the fields that were set.
    EXPECT_EQ(alpha->speed, 30);
    EXPECT_STREQ(roomName(0), "alpha");
    EXPECT_EQ(findRoomByName("alpha"), 0);
    // A template holds no instances: none are in the id map or the object's lists.
    EXPECT_EQ(alpha->activeInstances.count, 0);
    EXPECT_EQ(findInstanceById(123001), nullptr);
    EXPECT_EQ(findObjectByIndex(0)->ownInstances.count, 0);
    // Entering the assigned room makes the creation list's instances once.
    {
        // The inner scope ends the runtime copy before the next assignment replaces an asset.
        Room run;
        run.copyFrom(alpha, true);
        EXPECT_EQ(run.activeInstances.count, 2);
        EXPECT_EQ(run.tileCount, 1);
    }

    // Onto itself: the copy is made before the old asset goes.
    ASSERT_TRUE(assignRoom(2, 2));
    // Asked for again because the assignment replaced the asset, so a pointer to slot 2 taken
    // earlier could not be used here.
    Room* beta = getRoom(2);
    EXPECT_TRUE(beta->persistent);
    EXPECT_EQ(beta->width, 320);
    EXPECT_STREQ(roomName(2), "beta");
    ASSERT_NE(beta->entry, nullptr);
    EXPECT_EQ(beta->entry->instances.size(), 2u);
    ASSERT_NE(beta->creationCode, nullptr);
    EXPECT_STREQ(beta->creationCode->name, "beta_code");
}

TEST_F(RoomTable, ALoadPassStartsWithAnEmptyTable) {
    ASSERT_TRUE(load(tableGame())) << loadError;
    ASSERT_EQ(roomCount(), 4);
    GameDescription roomless = tableGame();
    roomless.rooms.clear();
    // The order goes together with the rooms; left in place it would still name rooms the file no
    // longer has.
    roomless.general.roomOrder.clear();
    ASSERT_TRUE(load(roomless)) << loadError;
    EXPECT_EQ(roomCount(), 0);
    EXPECT_EQ(firstRoomInOrder(), -1);
    EXPECT_EQ(lastRoomInOrder(), -1);
}

TEST_F(RoomTable, CorruptCountsAndOffsetsAreLoadErrorsNamingTheChunkAndTheOffset) {
    // A ROOM chunk laid out by hand: the count, then the words given.
    auto withRoomWords = [](std::vector<uint32_t> words) {
        // The declared rooms and their order are dropped so that the raw payload is the ROOM chunk
        // under test.
        GameDescription game = tableGame();
        game.rooms.clear();
        game.general.roomOrder.clear();
        RawChunk raw{"ROOM", {}};
        // Words are written low byte first, so 0x7FFFFFF0 becomes F0 FF FF 7F.
        for (uint32_t word : words)
            for (int k = 0; k < 4; ++k) raw.payload.push_back(uint8_t(word >> (8 * k)));
        game.rawChunks.push_back(raw);
        return buildGameFiles(game).dataFile;
    };
    auto hex = [](uint32_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", n);
        return std::string(text);
    };

    {
        SCOPED_TRACE("a count past the chunk");
        // A count of 3 needs three offset words, 12 bytes, but only 4 bytes follow it. The error
        // gives the payload's start, where the count stands.
        std::vector<uint8_t> file = withRoomWords({3, 0});
        const uint32_t payload = uint32_t(payloadOffset(file, "ROOM"));
        EXPECT_FALSE(loadBytes(file));
        EXPECT_NE(loadError.find("ROOM chunk at offset " + hex(payload)), std::string::npos) << loadError;
        EXPECT_NE(loadError.find("count 3"), std::string::npos) << loadError;
        EXPECT_EQ(roomCount(), 0);
    }
    {
        SCOPED_TRACE("an entry past the end of the file");
        std::vector<uint8_t> file = withRoomWords({1, 0x7FFFFFF0u});
        EXPECT_FALSE(loadBytes(file));
        EXPECT_NE(loadError.find("ROOM chunk at offset 0x7FFFFFF0"), std::string::npos) << loadError;
    }
    {
        SCOPED_TRACE("an entry whose 56 bytes run past the chunk");
        // The entry begins 8 bytes into a 16-byte payload, so only 8 of its 56 bytes are there.
        // Its file offset is known only once the file is built, hence the four bytes patched in
        // just before it.
        std::vector<uint8_t> file = withRoomWords({1, 0, 0, 0});
        const uint32_t entry = uint32_t(payloadOffset(file, "ROOM")) + 8;
        file[entry - 4] = uint8_t(entry);
        file[entry - 3] = uint8_t(entry >> 8);
        file[entry - 2] = uint8_t(entry >> 16);
        file[entry - 1] = uint8_t(entry >> 24);
        EXPECT_FALSE(loadBytes(file));
        EXPECT_NE(loadError.find("ROOM chunk at offset " + hex(entry)), std::string::npos) << loadError;
    }
    {
        SCOPED_TRACE("a room name outside the file");
        // The count, one offset and 23 zero words: 92 bytes for a 56-byte entry, so the entry
        // itself fits and the name is what fails.
        std::vector<uint8_t> file = withRoomWords(std::vector<uint32_t>(2 + 23, 0));
        const uint32_t payload = uint32_t(payloadOffset(file, "ROOM"));
        const uint32_t entry = payload + 8;
        // Takes an offset from the start of the file, not of the chunk, as the offsets stored in
        // the chunk are.
        auto put = [&file](uint32_t at, uint32_t word) {
            for (int k = 0; k < 4; ++k) file[at + uint32_t(k)] = uint8_t(word >> (8 * k));
        };
        put(payload, 1);
        put(payload + 4, entry);
        put(entry, 0x7FFFFF00u);  // the name's offset
        EXPECT_FALSE(loadBytes(file));
        EXPECT_NE(loadError.find("ROOM chunk at offset 0x7FFFFF00: room name"), std::string::npos) << loadError;
    }
}

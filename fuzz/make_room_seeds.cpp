// Writes the seed files of the room_state fuzz target into a directory: saved
// room records from Room::saveState and older room streams from the tools'
// writer (the first byte picks the reader).
#include <cstdio>
#include <string>
#include <vector>

#include "data/object_type.h"
#include "io/buffer.h"
#include "tools/room_chunk.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

// The selector byte precedes the record, so equal bytes can be saved for different readers.
static void save(const std::string& dir, const std::string& name, uint8_t selector, const uint8_t* bytes,
                 size_t size) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(selector, f);
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    // Set before an instance is made, so that variable slot 0, written below, is within the count.
    instanceVariableCount = 3;
    // Both types are created before the room, whose instances name them by index: 1 is the ship at
    // depth -5, 0 the wall at depth 10.
    createObjectType(0, "wall", nullptr)->depth = 10;
    createObjectType(1, "ship", nullptr)->depth = -5;
    {
        // The inner block destroys both rooms and their buffers before freeObjectTypes runs at the
        // end of main.
        Room room;
        room.caption = "seed";
        room.views[0].viewX = 3.5f;
        RoomTile tile;
        tile.depth = 10;
        room.addTile(tile);
        Instance* ship = room.createInstance(10, 20, 1);
        ship->variableSlot(0) = Value::makeReal(2.5);
        // The flag is written directly on the instance, so applyActivationChanges has to run
        // before saveState for the room to act on it.
        room.createInstance(3, 4, 0)->deactivated = 1;
        room.applyActivationChanges();
        Buffer out;
        out.initAllocated(256, BufferKind::Grow, 1);
        room.saveState(out);
        save(dir, "record-current", 2, out.data(), size_t(out.position));
        // The same bytes as record-current; only the selector differs, 0 in place of 2.
        save(dir, "record-other", 0, out.data(), size_t(out.position));
        Room empty;
        Buffer blank;
        blank.initAllocated(64, BufferKind::Grow, 1);
        empty.saveState(blank);
        save(dir, "record-empty", 0, blank.data(), size_t(blank.position));
    }
    RoomDeclaration d;
    d.caption = "old";
    d.creationCode = "code text";
    // These lists fill members by position, so a change to the member order in the declarations
    // changes what the seed holds. The numbers mostly count upward to keep neighbouring fields
    // distinct.
    d.backgrounds.push_back({true, false, 1, 2, 3, true, true, 4, 5, false});
    d.views.push_back({true, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    d.instances.push_back({10, 20, 1, 300, "create", 1, 1, 0, 0});
    d.tiles.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 0});
    std::vector<uint8_t> stream = roomStreamBytes(d);
    save(dir, "stream-541", 1, stream.data(), stream.size());
    freeObjectTypes();
    return 0;
}

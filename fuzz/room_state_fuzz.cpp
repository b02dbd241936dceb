// libFuzzer target over the readers of rooms from outside bytes. The first byte
// picks the reader: bit 0 set, the older room stream (Room::loadFromStream);
// clear, the saved room record (Room::loadState, bit 1 choosing the current
// room), and a record that loads is saved again. Afterwards the id map, the
// object lists and the tile counter must be as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/memory_stream.h"
#include "data/object_type.h"
#include "io/buffer.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {
void ignoreExit(int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    errorDialogsOff = true;
    setProcessExitHandler(ignoreExit);
    instanceVariableCount = 3;
    createObjectType(0, "wall", nullptr)->depth = 10;
    createObjectType(1, "ship", nullptr)->depth = -5;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const int32_t tiles = nextTileId;
    const int32_t mapped = InstanceIdMap.count();
    {
        Room room;
        if (mode & 1) {
            MemoryStream stream(int64_t(bytes.size()));
            if (!bytes.empty()) stream.writeBytes(bytes.data(), int64_t(bytes.size()));
            stream.setPosition(0);
            room.loadFromStream(stream);
        } else {
            Buffer in;
            in.initAllocated(int32_t(bytes.size()), BufferKind::Fixed, 1);
            if (!bytes.empty()) std::memcpy(in.data(), bytes.data(), bytes.size());
            in.used = int32_t(bytes.size());
            if (room.loadState(in, (mode & 2) != 0)) {
                Buffer out;
                out.initAllocated(256, BufferKind::Grow, 1);
                room.saveState(out);
            } else if (room.activeInstances.count || room.inactiveInstances.count || room.tileCount) {
                std::abort();  // a failed load leaves the room reset
            }
            if (nextTileId != tiles) std::abort();
        }
    }
    if (InstanceIdMap.count() != mapped) std::abort();
    if (findObjectByIndex(0)->ownInstances.count || findObjectByIndex(1)->ownInstances.count) std::abort();
    return 0;
}

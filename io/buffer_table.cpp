/*
 * Hands out small integer ids for buffers, each id being an index into one growing pointer table.
 * The creating and registering functions end in store, which gets an id from allocateBufferSlot
 * and then marks it taken, so the table and the free-slot record have to change together. Lookups
 * go through getBuffer, and deleteBuffer puts the id back for reuse.
 */
#include "io/buffer_table.h"

#include <cstdio>
#include <functional>
#include <queue>
#include <vector>

#include "base/tracking_allocator.h"

#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// Never freed: buffers may outlive static destruction.
std::vector<Buffer*>& slots() {
    static std::vector<Buffer*>* table = new std::vector<Buffer*>();
    return *table;
}

// The freed slots below the high-water mark, lowest on top, so that the first
// free id is found without scanning the table; every slot from the mark up is free.
struct FreeSlots {
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> freed;
    int32_t highWater = 0;
};
FreeSlots& freeSlots() {
    static FreeSlots* free = new FreeSlots();
    return *free;
}

int32_t store(Buffer* buffer) {
    const int32_t id = allocateBufferSlot();
    FreeSlots& free = freeSlots();
    // allocateBufferSlot only peeks, so the id is claimed here. With ids 0 to 3 stored and 1
    // freed, the next store pops 1; the one after finds the heap empty, gets id 4 and moves the
    // mark to 5.
    if (!free.freed.empty() && free.freed.top() == id) free.freed.pop();
    else free.highWater = id + 1;
    slots()[size_t(id)] = buffer;
    return id;
}

}  // namespace

int32_t allocateBufferSlot() {
    std::vector<Buffer*>& table = slots();
    FreeSlots& free = freeSlots();
    if (!free.freed.empty()) return free.freed.top();
    if (size_t(free.highWater) < table.size()) return free.highWater;
    const size_t first = table.size();
    // Reached only when the mark equals the table size, so the old size is the next id: a full
    // table of 32 grows to 64 and gives 32.
    table.resize(first == 0 ? 32 : first * 2, nullptr);
    return int32_t(first);
}

int32_t createBuffer(int32_t size, int32_t kind, int32_t alignment) {
    if (kind > 4) {
        raiseBuiltinError("creating a buffer: %d is not a buffer kind", int(kind));
        return -1;
    }
    Buffer* buffer = kind == int32_t(BufferKind::Fast) ? new ByteBuffer() : new Buffer();
    if (!buffer->initAllocated(size, kind < 0 ? BufferKind::Fixed : BufferKind(kind), alignment)) {
        // The buffer has no id yet, so a failed setup leaves the table unchanged.
        delete buffer;
        return -1;
    }
    return store(buffer);
}

int32_t createBufferOverMemory(void* data, int32_t size, bool owns) {
    Buffer* buffer = new Buffer();
    buffer->initOverMemory(data, size, BufferKind::Fixed, 1, owns);
    return store(buffer);
}

int32_t registerBuffer(Buffer* buffer) { return store(buffer); }

Buffer* getBuffer(int32_t id) {
    std::vector<Buffer*>& table = slots();
    return id >= 0 && size_t(id) < table.size() ? table[size_t(id)] : nullptr;
}

void deleteBuffer(int32_t id) {
    Buffer* buffer = getBuffer(id);
    if (!buffer) return;
    // The slot is emptied before the delete, so the id never leads to a half-destroyed buffer.
    // Only live ids get this far, which keeps duplicates out of the heap.
    slots()[size_t(id)] = nullptr;
    freeSlots().freed.push(id);
    delete buffer;
}

void raiseInvalidBuffer(int32_t id) {
    char message[160];
    std::snprintf(message, sizeof message, "%s: %d is not a buffer", currentBuiltinName(), int(id));
    raiseRuntimeError(message, false);
}

int32_t writeBufferById(int32_t id, BufferType type, const Value& value) {
    Buffer* buffer = getBuffer(id);
    if (!buffer) {
        raiseInvalidBuffer(id);
        return -1;
    }
    return buffer->write(type, value);
}

#include "vm/garbage_collector.h"

#include <cstring>

#include "base/tracking_allocator.h"
#include "vm/script_object.h"
#include "vm/variables.h"

uint32_t CollectionStamp = 0;
void (*markObjectModelRootsHook)(uint8_t* marks, size_t length) = nullptr;
void (*markWorldRootsHook)(uint8_t* marks, size_t length) = nullptr;

namespace {

void markRoots(uint8_t* marks, size_t length) {
    if (GlobalObject) GlobalObject->markReachable(marks, length);
    markWorldRootsHook(marks, length);
    if (markObjectModelRootsHook) markObjectModelRootsHook(marks, length);
}

}  // namespace

bool collectGarbage(ScriptObject* object) {
    // Without the world's roots a sweep would free what instances and containers hold.
    if (!ObjectModelMode || !markWorldRootsHook) return false;
    ++CollectionStamp;
    if (CollectionStamp == 0) CollectionStamp = 1;  // 0 is the stamp of never-marked objects
    const size_t length = ScriptObjectTable.capacity();
    auto* marks = static_cast<uint8_t*>(TrackingAllocator::allocateZeroed(length ? length : 1, "gc", __LINE__));
    // Refused: nothing is collected, and every object counts as reached.
    if (!marks) return false;
    markRoots(marks, length);
    if (object) {
        bool unreached = object->gcIndex < 0 || size_t(object->gcIndex) >= length || marks[object->gcIndex] == 0;
        freeTracked(marks);
        return unreached;
    }
    // Releasing an instance may free others' slots, so re-read each slot as we go.
    for (size_t i = 0; i < length && i < ScriptObjectTable.capacity(); ++i) {
        if (marks[i]) continue;
        if (ScriptObject* unreached = ScriptObjectTable.objects[i]) ScriptObject::release(unreached);
    }
    freeTracked(marks);
    return false;
}

/* Calls the variadic queue enqueues the way C code does: doubles and
   pointers passed through the C variadic convention. */
#include <stddef.h>

#include "io/container_builders.h"

void enqueueMixedPairs(int32_t queue) {
    enqueueNumbersOrTexts(queue, 3, 1.5, (const char*)NULL, 0.0, "text", -2.0, (const char*)NULL);
}

void enqueueNothing(int32_t queue) { enqueueNumbersOrTexts(queue, 0); }

void enqueuePointerPairs(int32_t queue, void* pointer) {
    enqueueNumbersOrPointers(queue, 2, 4.0, (void*)NULL, 0.0, pointer);
}

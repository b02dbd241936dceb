/* Calls the variadic map builder the way C code does: doubles and pointers
   passed through the C variadic convention. */
#include <stddef.h>

#include "io/container_builders.h"

int32_t buildEmptyPairMap(void) { return createMapFromPairs(0); }

int32_t buildMixedPairMap(void) {
    return createMapFromPairs(5, "status", 1.0, (const char*)NULL, "url", 0.0, "http://example.invalid/a",
                              "status", 2.0, (const char*)NULL, "size", 5.0, "text wins", "", -0.5,
                              (const char*)NULL);
}

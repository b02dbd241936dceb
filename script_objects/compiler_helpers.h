#pragma once
// The hidden built-ins through which compiled script code reaches the object
// model: typeof, new, instanceof, try records and throws, closures, literals
// and for-in enumeration.
#include <cstddef>
#include <cstdint>

// Registers the 23 helpers in their fixed order (each with flag byte 1).
void registerCompilerHelpers();

// The number of for-in enumerators that are alive (tests).
size_t liveEnumeratorCount();
// Marks the objects every live enumerator walks (the collector's roots).
void markLiveEnumerators(uint8_t* marks, size_t length);

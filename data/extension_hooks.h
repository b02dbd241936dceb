#pragma once
// The EXTN chunk and the binding of extension functions reach net/ through
// these hooks, which net/ fills at start-up. A null hook passes the chunk by
// with a log line, and the binding step does nothing.
#include "data/byte_reader.h"
#include "data/chunk_table.h"

struct ExtensionLoaderHooks {
    ChunkReader readExtensionChunk = nullptr;  // EXTN
    bool (*bindExtensions)() = nullptr;         // post-load: binding extension functions
    void (*freeExtensions)() = nullptr;         // with the rest of the game data
};
extern ExtensionLoaderHooks extensionLoaderHooks;

bool dispatchExtensionChunk(ByteReader& chunk);
bool bindExtensionsStep();

/*
 * Forwards extension loading and binding to whichever hooks are installed, returning their result,
 * and counts an absent hook as success, not failure.
 */
#include "data/extension_hooks.h"

#include "base/debug_output.h"

ExtensionLoaderHooks extensionLoaderHooks;

bool dispatchExtensionChunk(ByteReader& chunk) {
    if (extensionLoaderHooks.readExtensionChunk) return extensionLoaderHooks.readExtensionChunk(chunk);
    debugOutputStream.print("Chunk EXTN skipped: no extension layer\n");
    return true;
}

bool bindExtensionsStep() { return extensionLoaderHooks.bindExtensions ? extensionLoaderHooks.bindExtensions() : true; }

#pragma once
// Sprites loaded from web addresses: the completion of a download (the
// image-load event) and the hook data/ starts downloads through.
#include <cstdint>

#include "io/async_operations.h"

// Builds the image-load map (source, id, http_status, status), decodes the
// bytes into the sprite when the transfer succeeded and the slot still holds
// one, and returns the image-load event kind.
int32_t spriteImageLoaded(AsyncOperation* operation, void* context, int32_t* mapId);
// Frees the pending SpriteLoadRecord.
void freeSpriteLoadRecord(AsyncOperation* operation);
// Points the sprites' download hook at startHttpGet with these two.
void installSpriteDownloads();

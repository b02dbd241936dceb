#pragma once
// Backgrounds loaded from web addresses: the pending record of a download, its
// completion (the image-load event) and the hook data/ starts downloads through.
#include <cstdint>

#include "io/async_operations.h"

struct BackgroundDownload {
    int32_t index = 0;
    int32_t flags = 0;  // kBackgroundRemoveBack, kBackgroundSmooth, kBackgroundPreload
};

// Builds the image-load map (source, id, http_status, status), decodes the
// bytes into the background when the transfer succeeded and the slot still
// holds one, and returns the image-load event kind.
int32_t onBackgroundDownloaded(AsyncOperation* operation, void* context, int32_t* mapId);
// Frees the pending record.
void releaseBackgroundDownload(AsyncOperation* operation);
// Points data/'s download hook at startHttpGet with these two.
void installBackgroundDownloads();

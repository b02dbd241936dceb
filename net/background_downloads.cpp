/*
 * Downloads a background's image and decodes it into its slot when the transfer completes. The
 * hook starts an HTTP GET with a heap-allocated record of slot and flags; the completion callback
 * reads that record, and the release callback deletes it.
 */
#include "net/background_downloads.h"

#include "base/debug_output.h"
#include "data/background.h"
#include "io/container_builders.h"
#include "net/http_client.h"

namespace {

constexpr int32_t kHttpOk = 200;

void startBackgroundDownload(const char* url, int32_t index, int32_t flags) {
    startHttpGet(url, onBackgroundDownloaded, releaseBackgroundDownload, new BackgroundDownload{index, flags});
}

}  // namespace

int32_t onBackgroundDownloaded(AsyncOperation* operation, void* context, int32_t* mapId) {
    const auto* record = static_cast<const BackgroundDownload*>(context);
    const char* url = operation->name ? operation->name.get() : "";
    const int32_t httpStatus = operation->resultNumber.load(std::memory_order_acquire);
    int32_t length = operation->dataLength.load(std::memory_order_acquire);
    // The reported length may exceed what the block holds: 5000 reported with a capacity of 4096
    // passes 4096 bytes on.
    if (length > operation->dataCapacity) length = operation->dataCapacity;
    // Tells whether bytes came, whatever the HTTP status: a 404 with a 512-byte page gives status
    // 0 in the map, yet nothing is decoded.
    const bool arrived = length > 0 && operation->data;
    const int32_t index = record ? record->index : -1;
    *mapId = createMapFromPairs(4,                                                          //
                                "source", 0.0, url,                                         //
                                "id", double(index), static_cast<const char*>(nullptr),     //
                                "http_status", double(httpStatus), static_cast<const char*>(nullptr),
                                "status", arrived ? 0.0 : -1.0, static_cast<const char*>(nullptr));
    // Looked up at completion, since the slot may have been emptied during the transfer.
    Background* background = getBackground(index);
    if (record && httpStatus == kHttpOk && arrived && background) {
        const bool removeBack = (record->flags & kBackgroundRemoveBack) != 0;
        // The decoder logs a line naming the URL when no format succeeds.
        background->loadImageBytes(url, operation->data.get(), size_t(length), removeBack,
                                   (record->flags & kBackgroundSmooth) != 0,
                                   (record->flags & kBackgroundPreload) != 0, !removeBack);
    }
    return int32_t(AsyncEventKind::ImageLoad);
}

void releaseBackgroundDownload(AsyncOperation* operation) {
    delete static_cast<BackgroundDownload*>(operation->context);
    // Cleared so that a repeated release deletes null, which does nothing.
    operation->context = nullptr;
}

void installBackgroundDownloads() { backgroundDownloadHooks.start = startBackgroundDownload; }

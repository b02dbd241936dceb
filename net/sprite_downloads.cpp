/*
 * Turns a finished HTTP transfer into sprite frames and an event map for the script side.
 * installSpriteDownloads puts startSpriteDownload in the hook; that function starts the request
 * with a heap copy of the load record as its context. On completion spriteImageLoaded reads the
 * record and the received bytes, fills the map and tries the decoders, and freeSpriteLoadRecord
 * deletes the record.
 */
#include "net/sprite_downloads.h"

#include <cstring>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "io/container_builders.h"
#include "net/http_client.h"

namespace {

constexpr int32_t kHttpOk = 200;

bool startsWith(const uint8_t* data, size_t length, const char* prefix, size_t prefixLength) {
    return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

void startSpriteDownload(const char* url, const SpriteLoadRecord& record) {
    // The request outlives the caller's record, so it gets its own copy, which
    // freeSpriteLoadRecord deletes.
    startHttpGet(url, spriteImageLoaded, freeSpriteLoadRecord, new SpriteLoadRecord(record));
}

}  // namespace

int32_t spriteImageLoaded(AsyncOperation* operation, void* context, int32_t* mapId) {
    const auto* record = static_cast<const SpriteLoadRecord*>(context);
    const char* url = operation->name ? operation->name.get() : "";
    const int32_t httpStatus = operation->resultNumber.load(std::memory_order_acquire);
    int32_t length = operation->dataLength.load(std::memory_order_acquire);
    // Only dataCapacity bytes are held, so a larger reported length would make the decoders read
    // past the buffer.
    if (length > operation->dataCapacity) length = operation->dataCapacity;
    const bool arrived = length > 0 && operation->data;
    // Without a record the index is -1 and the branch that decodes is not taken, but the map is
    // still built.
    const int32_t index = record ? record->spriteIndex : -1;
    *mapId = createMapFromPairs(4,                                                          //
                                "source", 0.0, url,                                         //
                                "id", double(index), static_cast<const char*>(nullptr),     //
                                "http_status", double(httpStatus), static_cast<const char*>(nullptr),
                                "status", arrived ? 0.0 : -1.0, static_cast<const char*>(nullptr));
    // A sprite deleted meanwhile is not decoded.
    Sprite* sprite = getSprite(index);
    if (record && httpStatus == kHttpOk && arrived && sprite) {
        SpriteLoadRequest request;
        request.path = url;
        request.frames = record->frameCount;
        request.xOrigin = record->xOrigin;
        request.yOrigin = record->yOrigin;
        request.precise = (record->flags & kSpriteLoadPrecise) != 0;
        request.removeBackground = (record->flags & kSpriteLoadRemoveBack) != 0;
        request.smooth = (record->flags & kSpriteLoadSmooth) != 0;
        request.preload = (record->flags & kSpriteLoadPreload) != 0;
        request.plain = !request.removeBackground;
        const uint8_t* data = operation->data.get();
        const size_t size = size_t(length);
        bool ok = false;
        // The leading bytes choose the decoder, not the extension in the URL. Each later test runs
        // only while ok is false, and bytes matching none of the three signatures end in the
        // message below.
        if (startsWith(data, size, "\xFF\xD8\xFF", 3)) ok = sprite->setFromJpeg(data, size, request);
        if (!ok && startsWith(data, size, "GIF8", 4)) ok = sprite->setFromGif(data, size, request);
        if (!ok && startsWith(data, size, "\x89PNG", 4)) ok = sprite->setFromPng(data, size, request);
        if (!ok) debugOutputStream.print("Sprite image %s could not be decoded\n", url);
    } else if (record && sprite) {
        debugOutputStream.print("Sprite image %s did not arrive (HTTP status %d)\n", url, int(httpStatus));
    }
    return int32_t(AsyncEventKind::ImageLoad);
}

void freeSpriteLoadRecord(AsyncOperation* operation) {
    delete static_cast<SpriteLoadRecord*>(operation->context);
    // With the pointer cleared, a second call deletes null, which does nothing.
    operation->context = nullptr;
}

void installSpriteDownloads() { spriteDownloadHooks.start = startSpriteDownload; }

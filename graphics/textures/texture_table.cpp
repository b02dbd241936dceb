/*
 * Gives device textures integer ids and finds them again by id. The create functions build a
 * DeviceTexture, take a slot from allocTextureSlot and fill it with the image size and texel size.
 * A slot counts as loaded even when its texture is null, so a valid id does not prove that the
 * texture was made; getDeviceTexture tells. Two smaller registries stand beside the table: an
 * index over a block of embedded payloads, and page entries reached through tagged handles, which
 * textureSlotOfHandle turns into table ids.
 */
#include "graphics/textures/texture_table.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "base/debug_output.h"
#include "data/texture_pages.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "platform/render_api.h"

TextureTable textureTable;
void (*destroyAllSurfacesHook)() = nullptr;

namespace {

struct EmbeddedTextureTable {
    // Borrowed, not copied: the block must stay in memory as long as embedded textures are looked
    // up.
    const uint8_t* block = nullptr;
    size_t size = 0;
    int32_t count = 0;
    uint64_t payloadBytes = 0;  // the sum of all payload sizes
};
EmbeddedTextureTable embedded;

// An entry's position here is the index inside its handle, so single entries are set to null and
// not erased, which would shift the others.
std::vector<TexturePageEntry*> pageEntries;
std::unordered_map<const TexturePageEntry*, uint32_t> pageEntryIndices;

// Reads byte by byte, so neither the pointer's alignment nor the machine's byte order matters. The
// bytes 10 01 00 00 in hex give 0x110, which is 272.
uint32_t readLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Null for an id out of range and for a freed slot. A loaded slot is returned even if its texture
// is null, so callers still have to check that.
TextureTableEntry* slot(int32_t id) {
    if (id < 0 || id >= textureTable.count()) return nullptr;
    TextureTableEntry* e = textureTable.entries[size_t(id)].get();
    return e && e->loaded ? e : nullptr;
}

// A size of zero gives 1.0 and not a division by zero.
float inverse(uint32_t n) { return n ? 1.0f / float(n) : 1.0f; }

// The sizes are stored in 16 signed bits, so each must be at most 32767. Setting loaded is what
// claims the slot.
void fill(int32_t id, DeviceTexture* texture, int32_t width, int32_t height, float texelWidth, float texelHeight) {
    TextureTableEntry* e = textureTable.entries[size_t(id)].get();
    e->texture = texture;
    e->imageWidth = int16_t(width);
    e->imageHeight = int16_t(height);
    e->texelWidth = texelWidth;
    e->texelHeight = texelHeight;
    e->loaded = true;
}

void fillFromInfo(int32_t id, DeviceTexture* texture, const TextureInfo& info) {
    // Texels follow the device texture, which can be larger than the image it holds.
    bool sized = texture && texture->width() > 0 && texture->height() > 0;
    fill(id, texture, int32_t(info.width), int32_t(info.height),
         sized ? 1.0f / float(texture->width()) : inverse(info.width),
         sized ? 1.0f / float(texture->height()) : inverse(info.height));
}

// A texture that could not be made still fills the slot, with the requested size and texels of
// 1.0.
void fillFromRecord(int32_t id, DeviceTexture* texture, int32_t width, int32_t height) {
    if (texture)
        fill(id, texture, width, height, 1.0f / float(texture->width()), 1.0f / float(texture->height()));
    else
        fill(id, nullptr, width, height, 1.0f, 1.0f);
}

}  // namespace

// The lowest freed slot is used before the table grows: with slots 0 to 3 and slot 1 freed, the
// next id is 1. The slot stays free until it is filled, so a second call before that would return
// the same id.
int32_t allocTextureSlot() {
    for (int32_t id = 0; id < textureTable.count(); ++id)
        if (!textureTable.entries[size_t(id)]->loaded) return id;
    textureTable.entries.push_back(std::make_unique<TextureTableEntry>());
    return textureTable.count() - 1;
}

int32_t createTextureFromChunkEntry(const uint8_t* payload, uint32_t size, uint32_t) {
    return createTextureSlotFromPayload(payload, size);
}

int32_t createTextureSlotFromPayload(const uint8_t* payload, uint32_t size) {
    TextureInfo info;
    // The slot is taken first so that a refused decode names the texture.
    int32_t id = allocTextureSlot();
    const std::string name = "texture " + std::to_string(id);
    DeviceTexture* texture;
    {
        // The scope receives only the pointer of name, which is why the string is declared outside
        // this block and outlives it.
        ImageNameScope scope(name.c_str());
        texture = createTextureFromPayload(payload, size, &info, kTextureFormatArgb);
    }
    // A payload that fails to decode still gets a filled slot with a null texture, and its id is
    // returned.
    fillFromInfo(id, texture, info);
    return id;
}

int32_t createTextureFromPixels(int32_t width, int32_t height, const uint8_t* data, size_t dataSize) {
    TextureInfo info;
    DeviceTexture* texture;
    // The data counts as raw RGBA only when its size matches exactly, 1024 bytes for 16 x 16.
    // Anything else is decoded as a payload.
    if (width > 0 && height > 0 && dataSize == size_t(width) * size_t(height) * 4)
        texture = createTextureFromRgba(data, width, height, &info);
    else
        texture = createTextureFromPayload(data, uint32_t(dataSize), &info, kTextureFormatArgb);
    int32_t id = allocTextureSlot();
    fill(id, texture, width, height, inverse(info.width), inverse(info.height));
    return id;
}

// Returns -1 only for a null image; an image whose pixels are refused still gets an id.
int32_t createTextureFromPixelImage(const PixelImage* image) {
    if (!image) return -1;
    const PixelBlock* block = image->pixelBlock();
    size_t bytes = size_t(image->width()) * size_t(image->height()) * 4;
    // An invalid image has no pixels: the size check sends it down the payload path, which refuses it.
    if (!block->pixels || size_t(block->byteSize) < bytes) bytes = 0;
    return createTextureFromPixels(image->width(), image->height(),
                                   reinterpret_cast<const uint8_t*>(block->pixels), bytes);
}

// key and smooth take effect while the DIB is converted into the temporary PixelImage.
int32_t createTextureFromDib(const DibImage* dib, bool key, bool smooth) {
    if (!dib) return -1;
    auto image = std::make_unique<PixelImage>();
    image->constructFromAnyDib(*dib, key, smooth);
    return createTextureFromPixelImage(image.get());
}

int32_t createRenderTargetTexture(int32_t width, int32_t height, bool target, bool secondTarget, int32_t kind) {
    // Without target the usage is 0, whatever secondTarget says.
    uint32_t usage = target ? (secondTarget ? 10u : 2u) : 0u;
    int32_t code = kind == 1 ? kTextureFormatR16F : kind == 2 ? kTextureFormatR32F : kTextureFormatArgb;
    DeviceTexture* texture = createDeviceTexture(width, height, usage, code);
    int32_t id = allocTextureSlot();
    // The id is returned even when no texture could be made, so makeSurface checks it with
    // getDeviceTexture.
    fillFromRecord(id, texture, width, height);
    return id;
}

int32_t registerDeviceTexture(DeviceTexture* texture, int32_t width, int32_t height) {
    int32_t id = allocTextureSlot();
    // Negative sizes become 0 before the conversion to unsigned, where -1 would turn into
    // 4294967295. inverse then answers 1.0.
    fill(id, texture, width, height, inverse(uint32_t(width > 0 ? width : 0)), inverse(uint32_t(height > 0 ? height : 0)));
    return id;
}

int32_t createGlyphTexture(int32_t width, int32_t height, const uint8_t* coverage) {
    if (width < 1 || height < 1 || !coverage) return -1;
    std::vector<uint32_t> block(size_t(width) * size_t(height));
    // Coverage becomes the alpha of a white pixel: 0x80 gives 0x80FFFFFF, so the glyph takes its
    // colour when it is drawn.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint32_t(coverage[i]) << 24 | 0x00FFFFFFu;
    int32_t id = allocTextureSlot();
    DeviceTexture* texture = createDeviceTexture(width, height, 1, kTextureFormatArgb);
    fillFromRecord(id, texture, width, height);
    // The slot is already filled here, so freeTexture can find the texture, destroy it and free
    // the id.
    if (!uploadTexturePixels(texture, 0, width, height, reinterpret_cast<const uint8_t*>(block.data()))) {
        freeTexture(id);
        return -1;
    }
    return id;
}

bool textureExists(int32_t id) { return slot(id) != nullptr; }

DeviceTexture* getDeviceTexture(int32_t id) {
    TextureTableEntry* e = slot(id);
    return e ? e->texture : nullptr;
}

// The share of the texture that the image covers: an image 100 wide in a texture 128 wide gives
// 100 / 128, about 0.78. An unknown id answers 1.0.
float getTextureUvWidth(int32_t id) {
    TextureTableEntry* e = slot(id);
    return e ? e->texelWidth * float(e->imageWidth) : 1.0f;
}

float getTextureUvHeight(int32_t id) {
    TextureTableEntry* e = slot(id);
    return e ? e->texelHeight * float(e->imageHeight) : 1.0f;
}

// The entry stays in the table so that other ids do not move; clearing loaded opens it for reuse.
// A second call on the same free slot does nothing.
void freeTexture(int32_t id) {
    TextureTableEntry* e = slot(id);
    if (!e) return;
    destroyDeviceTexture(e->texture);
    e->texture = nullptr;
    e->loaded = false;
}

void preloadTexture(int32_t id) {
    DeviceTexture* t = getDeviceTexture(id);
    if (t && t->texture()) t->texture()->preLoad();
}

uint32_t setTextureSlotPriority(int32_t id, uint32_t priority) {
    return DeviceTexture::setPriority(getDeviceTexture(id), priority);
}

// On the stage the batch texture goes to (a shader's base sampler); none at -1.
void bindTextureSlot(int32_t id) {
    if (vertexBatch.textureStage >= 0) bindTexture(vertexBatch.textureStage, getDeviceTexture(id));
}

// pixels must cover the slot's whole recorded image, as no size is passed to check against.
bool uploadSlotPixels(int32_t id, const uint8_t* pixels) {
    TextureTableEntry* e = slot(id);
    if (!e) return false;
    return uploadTexturePixels(e->texture, 0, e->imageWidth, e->imageHeight, pixels);
}

void clearTextureTable() {
    textureTable.entries.clear();
    textureTable.entries.shrink_to_fit();
}

// Textures are freed while their slots still exist, then the table is emptied. The surface hook
// comes last and deletes records whose texture ids no longer mean anything.
void destroyAllTextures() {
    for (int32_t id = 0; id < textureTable.count(); ++id) freeTexture(id);
    clearTextureTable();
    if (destroyAllSurfacesHook) destroyAllSurfacesHook();
}

void destroyTextureTableAtShutdown() { destroyAllTextures(); }

void releaseAllDeviceTextureObjects() {
    // Follows the device's own list and not the table. The link is read after the release, so
    // releaseTextureObjects must leave t itself in place.
    for (DeviceTexture* t = firstDeviceTexture(); t; t = t->next) releaseTextureObjects(t);
}

// The block starts with a 32-bit count, followed by a length and an offset for each payload, with
// offsets counted from the start of the block. The whole directory is checked here, so the lookups
// below need to check only n.
bool setEmbeddedTextureTable(const uint8_t* block, size_t size) {
    // Cleared first, so a refused block leaves an empty table and not the previous one.
    embedded = EmbeddedTextureTable{};
    if (!block || size < 4) return false;
    uint32_t count = readLe32(block);
    // Dividing avoids a product that could overflow. A block of 20 bytes has room for (20 - 4) / 8
    // = 2 directory pairs.
    if (count > (size - 4) / 8) {
        debugErrorStream.print("Embedded texture block: %u payloads do not fit its %zu bytes\n", count, size);
        return false;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = readLe32(block + 4 + 8 * size_t(i));
        uint32_t offset = readLe32(block + 8 + 8 * size_t(i));
        // Subtracting avoids the 32-bit wrap that offset + length could have. With size 100 and
        // offset 90, a length of 20 exceeds the 10 bytes left and is refused.
        if (offset > size || length > size - offset) {
            debugErrorStream.print("Embedded texture block: payload %u lies outside its %zu bytes\n", i, size);
            return false;
        }
        total += length;
    }
    embedded = EmbeddedTextureTable{block, size, int32_t(count), total};
    return true;
}

int32_t embeddedTextureCount() { return embedded.count; }

const uint8_t* embeddedTextureData(int32_t n) {
    if (n < 0 || n >= embedded.count) return nullptr;
    return embedded.block + readLe32(embedded.block + 8 + 8 * size_t(n));
}

uint32_t embeddedTextureSize(int32_t n) {
    if (n < 0 || n >= embedded.count) return 0;
    return readLe32(embedded.block + 4 + 8 * size_t(n));
}

// The texture takes no slot in the table, so the caller receives the pointer itself and not an id.
DeviceTexture* loadEmbeddedTexture(int32_t n) {
    const uint8_t* data = embeddedTextureData(n);
    if (!data) return nullptr;
    TextureInfo info;
    return createTextureFromPayload(data, embeddedTextureSize(n), &info, kTextureFormatFile);
}

bool isInEmbeddedTextureTable(const void* address) {
    auto a = reinterpret_cast<uintptr_t>(address), start = reinterpret_cast<uintptr_t>(embedded.block);
    return embedded.block && a >= start && a - start < embedded.payloadBytes;
}

// The handle is the tag bit combined with the entry's index. Registering the same entry again
// returns the same handle.
TextureHandle registerPageEntry(TexturePageEntry* entry) {
    if (!entry) return kNoTextureHandle;
    auto found = pageEntryIndices.find(entry);
    if (found != pageEntryIndices.end()) return TextureHandle(kPageHandleTag | found->second);
    // Indices must stay below the tag, or the two parts of a handle would overlap.
    if (pageEntries.size() >= kPageHandleTag) return kNoTextureHandle;
    pageEntryIndices.emplace(entry, uint32_t(pageEntries.size()));
    pageEntries.push_back(entry);
    return TextureHandle(kPageHandleTag | uint32_t(pageEntries.size() - 1));
}

void unregisterPageEntry(TexturePageEntry* entry) {
    auto found = pageEntryIndices.find(entry);
    if (found == pageEntryIndices.end()) return;
    pageEntries[found->second] = nullptr;  // the index is not reused, so an old handle stays dead
    pageEntryIndices.erase(found);
}

// Numbering starts again at 0 after this, so a handle from before may name a different entry and
// must not be kept.
void clearPageEntryRegistry() {
    pageEntries.clear();
    pageEntryIndices.clear();
}

bool isPageEntryHandle(TextureHandle handle) { return pageEntryOfHandle(handle) != nullptr; }

// Null for a negative or untagged handle, for an index past the end and for an entry since
// unregistered.
TexturePageEntry* pageEntryOfHandle(TextureHandle handle) {
    if (handle < 0 || !(uint32_t(handle) & kPageHandleTag)) return nullptr;
    size_t index = uint32_t(handle) & ~kPageHandleTag;
    return index < pageEntries.size() ? pageEntries[index] : nullptr;
}

int32_t textureSlotOfHandle(TextureHandle handle) {
    // A page handle leads to whatever texture its entry holds now, while a plain handle is itself
    // a table id. Either gives -1 if that slot is not loaded.
    if (TexturePageEntry* entry = pageEntryOfHandle(handle)) {
        int32_t id = entry->texture();
        return textureExists(id) ? id : -1;
    }
    return textureExists(handle) ? handle : -1;
}

void installTextureTableHooks() {
    textureCreator = [](const uint8_t* payload, uint32_t available, int32_t, bool flag, uint32_t) -> int32_t {
        if (!payload) return -1;
        RawTextureHeader header;
        // Raw payloads are checked before a slot is taken, so a refused one uses no id and gets
        // its own result, apart from the -1 for a null payload.
        if (isRawTexturePayload(payload, available) && checkRawTexturePayload(payload, available, header))
            return kTexturePayloadRefused;
        return createTextureFromChunkEntry(payload, available, flag ? 1u : 0u);
    };
}

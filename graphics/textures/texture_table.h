#pragma once
// The texture table: small integer ids for device textures, with the size of
// the image each holds and the texel size that turns pixels into texture
// coordinates; the embedded texture block; and texture handles.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/textures/device_texture.h"

class PixelImage;
class DibImage;
struct TexturePageEntry;

struct TextureTableEntry {
    DeviceTexture* texture = nullptr;  // owned; null when creation failed
    int16_t imageWidth = 0;
    int16_t imageHeight = 0;
    float texelWidth = 0;
    float texelHeight = 0;
    bool loaded = false;
};

struct TextureTable {
    std::vector<std::unique_ptr<TextureTableEntry>> entries;  // owned, so an exit mid-game leaks none
    int32_t count() const { return int32_t(entries.size()); }
};
extern TextureTable textureTable;

// Creators; each returns the slot id.
int32_t allocTextureSlot();
int32_t createTextureFromChunkEntry(const uint8_t* payload, uint32_t size, uint32_t flags);
int32_t createTextureSlotFromPayload(const uint8_t* payload, uint32_t size);
int32_t createTextureFromPixels(int32_t width, int32_t height, const uint8_t* data, size_t dataSize);
int32_t createTextureFromPixelImage(const PixelImage* image);
int32_t createTextureFromDib(const DibImage* dib, bool key, bool smooth);
// kind 1 selects R16F, kind 2 R32F, any other 32-bit colour.
int32_t createRenderTargetTexture(int32_t width, int32_t height, bool target, bool secondTarget, int32_t kind);
int32_t registerDeviceTexture(DeviceTexture* texture, int32_t width, int32_t height);
// White pixels with the coverage as alpha; -1 when the upload fails.
int32_t createGlyphTexture(int32_t width, int32_t height, const uint8_t* coverage);

// Points the data-file loader's texture creator at createTextureFromChunkEntry.
void installTextureTableHooks();

// Queries and actions; invalid ids are ignored or answered with the default.
bool textureExists(int32_t id);
DeviceTexture* getDeviceTexture(int32_t id);
float getTextureUvWidth(int32_t id);
float getTextureUvHeight(int32_t id);
void freeTexture(int32_t id);
void preloadTexture(int32_t id);
uint32_t setTextureSlotPriority(int32_t id, uint32_t priority);
void bindTextureSlot(int32_t id);
bool uploadSlotPixels(int32_t id, const uint8_t* pixels);
void clearTextureTable();
void destroyAllTextures();
void destroyTextureTableAtShutdown();
void releaseAllDeviceTextureObjects();
// The surface side of destroyAllTextures (the surface map), filled by surfaces.
extern void (*destroyAllSurfacesHook)();

// The embedded block: a count, then (size, offset) pairs, little-endian,
// offsets from the block's start. False (and nothing recorded) when the count
// or any payload does not fit the block.
bool setEmbeddedTextureTable(const uint8_t* block, size_t size);
const uint8_t* embeddedTextureData(int32_t n);
uint32_t embeddedTextureSize(int32_t n);
int32_t embeddedTextureCount();
DeviceTexture* loadEmbeddedTexture(int32_t n);
bool isInEmbeddedTextureTable(const void* address);
// The runtime's own block, assembled at build time.
extern const uint8_t kEmbeddedTextureBlock[];
extern const size_t kEmbeddedTextureBlockSize;

// Texture handles: a texture id, -1 for none, or a tagged index into the
// registry of page entries (those of the data file and run-time ones). Every
// use checks the handle; anything else names no texture.
using TextureHandle = int32_t;
constexpr TextureHandle kNoTextureHandle = -1;
constexpr uint32_t kPageHandleTag = 0x40000000u;
TextureHandle registerPageEntry(TexturePageEntry* entry);
// Forgets an entry about to be freed: its handle then names nothing.
void unregisterPageEntry(TexturePageEntry* entry);
void clearPageEntryRegistry();
bool isPageEntryHandle(TextureHandle handle);
// The page entry a handle names, or null.
TexturePageEntry* pageEntryOfHandle(TextureHandle handle);
// The texture id a handle names (directly or through its page entry), or -1.
int32_t textureSlotOfHandle(TextureHandle handle);

#pragma once
// Device textures and render targets: one DeviceTexture per texture the
// runtime draws with or draws into. Records are made from texture payloads
// (RAW or an image file), from raw pixels or as render targets; they upload
// pixels, bind to texture stages and colour-target slots, and keep the
// eight-level render-target stack that surfaces push and pop. In deferred
// mode a record keeps its payload or pixels and makes its device objects on
// first use; they can be released again without losing the record.
#include <cstddef>
#include <cstdint>

namespace platform {
class RenderTexture;
class RenderSurface;
}  // namespace platform

// Format codes: 0 the file's own, 1..5 DXT1..DXT5, 6 A8R8G8B8, 7 D32, 8 D24S8,
// 9 R16F, 10 R32F, 11 A4R4G4B4; above 11 a device format passed through.
enum TextureFormatCode : int32_t {
    kTextureFormatFile = 0, kTextureFormatDxt1 = 1, kTextureFormatDxt5 = 5, kTextureFormatArgb = 6,
    kTextureFormatD32 = 7, kTextureFormatD24S8 = 8, kTextureFormatR16F = 9, kTextureFormatR32F = 10,
    kTextureFormatArgb4 = 11,
};

struct DeviceTexture {
    // Sizes the packed size can hold: 1 to 8192 pixels a side.
    static constexpr int kMaxSide = 8192;
    static constexpr uint32_t kTargetWritten = 1, kDefaultPool = 0x10000, kManagedPool = 0x20000;

    int32_t formatCode = 0;   // a TextureFormatCode
    uint32_t packedSize = 0;  // bits 0-12 width - 1, 13-25 height - 1, 26-31 levels - 1
    uint32_t flags = 0;
    void* deviceTexture = nullptr;  // the layer's RenderTexture, null until made or after a failure
    platform::RenderSurface* colourSurface = nullptr;  // a target's own surface, else level 0
    platform::RenderSurface* depthSurface = nullptr;   // a target's depth-stencil surface
    uint8_t* pixelBlock = nullptr;  // the pixel copy's allocation (width x height x 4 + 16 bytes)
    uint8_t* pixels = nullptr;      // its start rounded up to 16 bytes
    const uint8_t* payload = nullptr;  // the payload the record was made from (not owned)
    uint32_t payloadSize = 0;
    DeviceTexture* next = nullptr;  // the list of all device textures
    size_t chargedBytes = 0;        // what the record holds, charged against the memory ceiling

    // Sizes in pixels (1..8192); values outside that range are clamped.
    void setWidth(int width);
    void setHeight(int height);
    int width() const { return int(packedSize & 0x1FFF) + 1; }
    int height() const { return int((packedSize >> 13) & 0x1FFF) + 1; }
    void setFormatCode(int32_t code) { formatCode = code; }
    void setLevelCount(int levels);
    int levelCount() const { return int(packedSize >> 26) + 1; }
    platform::RenderTexture* texture() const { return static_cast<platform::RenderTexture*>(deviceTexture); }

    // A record linked at the head of the list (format code set by the creator).
    static DeviceTexture* construct(int width, int height, int levels);
    static DeviceTexture* constructWrapping(platform::RenderTexture* texture, int width, int height, int levels,
                                            int32_t formatCode);
    // Unlinks and deletes (device objects and pixels must be gone).
    static void destroy(DeviceTexture* texture);
    static uint32_t setPriority(DeviceTexture* texture, uint32_t priority);
};

// Filled by the creation operations: width and height are what callers use.
struct TextureInfo {
    uint32_t width = 0, height = 0;
    int32_t bitsPerPixel = 0;
    int32_t levelCount = 0;
    int32_t formatCode = 0;
    int32_t resourceKind = 0;
    int32_t fileFormat = 0;
};

// The RAW payload: magic "RAW ", width, height, kind (0 RGBA bytes, 1 16-bit
// A4 B4 G4 R4 from bit 0 up), pixels; little-endian.
constexpr uint32_t kRawTextureMagic = 0x20574152;
constexpr size_t kRawHeaderSize = 16;
struct RawTextureHeader {
    uint32_t width = 0, height = 0, kind = 0;
    size_t pixelBytes = 0;
};
// Checks a RAW header against the bytes given: magic, sides 1..8192, kind 0
// or 1, and the pixels fitting. Null error text on success.
const char* checkRawTexturePayload(const uint8_t* data, size_t size, RawTextureHeader& header);
bool isRawTexturePayload(const uint8_t* data, size_t size);
bool isPngPayload(const uint8_t* data, size_t size);

// Options (deferred from the options file, forced DXT5 from the command line).
extern bool deferredTextureCreation;
extern bool forceDxt5Textures;
extern bool textureBindingEnabled;
// Divides the sizes of textures made from image files (a draw built-in sets it; 1 by default).
extern int32_t textureScaleFactor;
// Binds of a texture other than the one bound (the overlay shows it).
extern int32_t textureSwitchCount;

// Called by the PNG texture decoder before it starts and once all rows are
// decoded; they do nothing.
using PngDecodeStartHook = void (*)(DeviceTexture* texture);
using PngDecodedHook = void (*)(DeviceTexture* texture, int32_t formatCode, int width, int height,
                                size_t rowBytes, int bitDepth, uint8_t* const* rows);
extern PngDecodeStartHook pngDecodeStartHook;
extern PngDecodedHook pngDecodedHook;

int32_t deviceFormatOf(int32_t formatCode);
int32_t getMaxTextureSize();
int32_t roundUpTextureSize(int32_t n);

// usage bit 1 (2) asks for a render target.
DeviceTexture* createDeviceTexture(int32_t width, int32_t height, uint32_t usage, int32_t formatCode);
// A payload of the data file or the embedded block; never changed. Null for a
// refused RAW payload (see checkRawTexturePayload) and in deferred mode for an
// image whose information cannot be read.
DeviceTexture* createTextureFromPayload(const uint8_t* data, uint32_t size, TextureInfo* info, int32_t hint);
// 32-bit pixels, bytes B, G, R, A.
DeviceTexture* createTextureFromRgba(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info);
bool uploadTexturePixels(DeviceTexture* texture, int32_t level, int32_t width, int32_t height, const uint8_t* pixels);
bool updateTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void createTextureDeviceObjects(DeviceTexture* texture);
void ensureDeviceTexture(DeviceTexture* texture);
void prefetchTexture(DeviceTexture* texture);
void releaseTextureObjects(DeviceTexture* texture);
void destroyDeviceTexture(DeviceTexture* texture);
void setTexturePoolFlags(DeviceTexture* texture, int32_t pool);
// Releases the three device references without unbinding the record.
void releaseTextureSurfaces(DeviceTexture* texture);
void unlinkDeviceTexture(DeviceTexture* texture);
DeviceTexture* firstDeviceTexture();

// Stages 0..8; null clears the stage.
void bindTexture(int32_t stage, DeviceTexture* texture);
bool bindRenderTarget(int32_t slot, DeviceTexture* texture);
void resolveTargetTexture(DeviceTexture* texture);

struct RenderTargetLevel {
    platform::RenderSurface* colour[4] = {};
    platform::RenderSurface* depth = nullptr;
    DeviceTexture* textures[4] = {};
    void clear();
};
struct RenderTargetStack {
    static constexpr int32_t kLevels = 8;
    RenderTargetLevel levels[kLevels];
    int32_t depth = 0;
};
extern RenderTargetStack renderTargetStack;
extern DeviceTexture* boundTargetTextures[4];

bool pushRenderTargets();
bool popRenderTargets();
void popAllRenderTargets();
// Frame end: the one level pushed is popped; any other depth is dropped unrestored.
void endFrameRenderTargets();

void scalePixelsNearest(int32_t destinationWidth, int32_t destinationHeight, uint32_t* destination,
                        int32_t sourceWidth, int32_t sourceHeight, const uint32_t* source);

// A plain A8R8G8B8 device texture at the record's size from B, G, R, A rows
// (records the caller owns, outside the list), its release, and forgetting the
// textures bound to the stages (the device is going away).
bool createDeviceTextureObject(DeviceTexture* texture, const uint8_t* pixels, int32_t pitch);
void releaseDeviceTextureObject(DeviceTexture* texture);
void releaseBoundTextures();

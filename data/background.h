#pragma once
// Backgrounds: image assets drawn behind or in front of a room, and the tile
// sets of tilemaps. A data-file background is a rectangle of a texture page,
// used in place; one made at run time (from an image file, a web address, a
// colour or a gradient) owns a pixel image and a texture made from it.
//
// data/ sits below graphics/ and net/: textures come through
// spriteGraphicsHooks, image work through backgroundImageHooks and downloads
// through backgroundDownloadHooks (null hooks: no images, downloads never
// start). Drawing them is graphics/draw2d/background_drawing.h.
#include <cstddef>
#include <cstdint>

#include "data/byte_reader.h"

class PixelImage;
class DibImage;
struct TexturePageEntry;

// An engine colour (0x00BBGGRR) and an alpha 0..1 as a vertex colour
// 0xAARRGGBB: red and blue exchanged, the colour's top byte dropped, alpha x 255
// truncated toward zero and limited to 0..255 (NaN gives 0).
uint32_t packColourWithAlpha(uint32_t colour, float alpha);

// The bits of a pending download's flags.
constexpr int32_t kBackgroundRemoveBack = 1;
constexpr int32_t kBackgroundSmooth = 2;
constexpr int32_t kBackgroundPreload = 4;

class Background {
public:
    Background();
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    int32_t width = 0, height = 0;
    int64_t imageCharge = 0;  // what its decoded image costs the image memory budget
    bool transparent = false, smooth = false, preload = false;
    int32_t texture = -1;                   // owned texture id, -1 for none
    PixelImage* image = nullptr;            // owned; run-time backgrounds only
    TexturePageEntry* pageEntry = nullptr;  // inside the data file, or none

    // Tile-set values (layer games; 0 unless a BGND entry of format 2 or later
    // filled them). frameTable holds tileCount x framesPerTile little-endian
    // int32 entries inside the data file: the tile drawn for tile i at
    // animation frame f is entry i x framesPerTile + f (0 draws nothing).
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileBorderX = 0, tileBorderY = 0;
    int32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int64_t frameTime = 0;  // one animation frame, in layer frame-timer units
    const uint8_t* frameTable = nullptr;
    // Entry i x framesPerTile + f of the frame table; 0 outside it.
    int32_t tileFrame(int32_t tile, int32_t frame) const;

    // Destroys the image, frees the texture and zeroes every other field.
    void reset();
    // Fills the background from the BGND entry at block offset entryOffset;
    // false (the error on the reader) for an entry, page entry or frame table
    // that does not lie inside the file, or a bad tile count.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset);

    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    bool isTransparent() const { return transparent; }
    bool isSmooth() const { return smooth; }
    bool isPreloaded() const { return preload; }
    // The page entry's checked handle, else the texture id (-1 for none).
    int32_t textureHandle() const;

    void freeTexture();
    // A new texture from the image (-1 without one), preloaded when asked.
    void rebuildTexture();
    // Takes the other's size, flags, page entry and a copy of its image (not
    // its tile set); assigning a background to itself changes nothing.
    void assign(const Background& other);
    // Reads the page entry's rectangle back from its texture into an image of
    // the background's own; false when it already has an image or the
    // read-back fails.
    bool copyPageToImage();
    // Replaces the background by a DIB image; with the conversion flag only
    // 32-bit images keep their alpha. An image past the device's texture size
    // becomes a placeholder of the limited size.
    void setFromDib(const DibImage* dib, bool removeBack, bool smooth, bool preload, bool conversion);
    void setFilled(int32_t width, int32_t height, uint32_t colour, bool preload);
    void setGradient(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind, bool preload);
    // Alpha = min(alpha, mean of the other's red, green, blue) over the overlap;
    // a log line when either has no image.
    void setAlphaFrom(const Background& other);
    // A new 24-bit DIB of the image (the caller owns it), null without one.
    DibImage* toDib24() const;
    // Reads a file from the save area, else the bundle, and decodes it; false
    // (the background left empty) when it cannot be read or decoded.
    bool loadFromFile(const char* path, bool removeBack, bool smooth, bool preload, bool conversion);
    // Decodes JPEG, GIF or PNG bytes by their signature; false, with a log
    // line naming the source, when no format decodes.
    bool loadImageBytes(const char* source, const uint8_t* bytes, size_t size, bool removeBack, bool smooth,
                        bool preload, bool conversion);
    void destroy() { delete this; }

private:
    void setImage(PixelImage* newImage);
};

// Image work of graphics/ that backgrounds need beyond the sprite hooks.
struct BackgroundImageHooks {
    // Decodes a JPEG (format 0), GIF (1) or PNG (2) file held in memory into a
    // new 32-bit DIB; null when it does not decode.
    DibImage* (*decodeToDib)(int32_t format, const uint8_t* bytes, size_t size) = nullptr;
    void (*deleteDib)(DibImage* dib) = nullptr;
    bool (*dibSize)(const DibImage* dib, int32_t* width, int32_t* height) = nullptr;
    // A new pixel image of a DIB: 32-bit rows as they stand with the conversion
    // flag, else any depth made opaque; keyed and smoothed as asked.
    PixelImage* (*imageFromDib)(const DibImage* dib, bool conversion, bool removeBack, bool smooth) = nullptr;
    PixelImage* (*filledImage)(int32_t width, int32_t height, uint32_t colour) = nullptr;
    PixelImage* (*gradientImage)(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2,
                                 int32_t kind) = nullptr;
    PixelImage* (*copyImage)(const PixelImage* image) = nullptr;
    void (*setAlphaFromMask)(PixelImage* image, const PixelImage* mask) = nullptr;
    // The page entry's source rectangle read back from its texture; null on failure.
    PixelImage* (*readPageEntryImage)(const TexturePageEntry* entry) = nullptr;
    int32_t (*maxTextureSize)() = nullptr;
};
extern BackgroundImageHooks backgroundImageHooks;

// Starts the download of a web address into a background slot; flags are the
// kBackground* bits.
struct BackgroundDownloadHooks {
    void (*start)(const char* url, int32_t index, int32_t flags) = nullptr;
};
extern BackgroundDownloadHooks backgroundDownloadHooks;

// True for the two web-address scheme prefixes (compared byte for byte).
bool isWebAddress(const char* path);

// ---- the background table (ids never fault) ----
void resetBackgroundTable();
// The BGND reader of the load pass; false when the chunk holds bad data.
bool loadBackgrounds(ByteReader& chunk);
int32_t backgroundCount();
bool backgroundExists(int32_t id);
Background* getBackground(int32_t id);
const char* backgroundName(int32_t id);
int32_t findBackgroundByName(const char* name);
void appendEmptyBackground();
int32_t addEmptyBackground();
int32_t addBackgroundFromFile(const char* path, bool removeBack, bool smooth, bool preload);
// False for a bad id, a missing file, a file that does not decode, and every
// web address (whose load completes later).
bool replaceBackgroundFromFile(int32_t id, const char* path, bool removeBack, bool smooth, bool preload);
int32_t addBackgroundFromFileLegacy(const char* path, bool preload);
bool replaceBackgroundFromFileLegacy(int32_t id, const char* path, bool preload);
bool deleteBackground(int32_t id);
int32_t duplicateBackground(int32_t id);
bool assignBackground(int32_t target, int32_t source);
void rebuildBackgroundTextures();
void freeBackgroundTextures();
void shutdownBackgrounds();

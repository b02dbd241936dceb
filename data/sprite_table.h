#pragma once
// Sprites: the Sprite record (frames, origin, collision box, packed masks), the
// SPRT chunk reader and the sprite table with its name map. Drawing them is
// graphics/draw2d/sprite_drawing.h.
//
// A frame is drawn from exactly one source: entry n of pageEntries when the
// sprite has page entries, else the whole texture in slot n of textures.
// Data-file sprites use their page entries and packed masks in place inside
// the data file; sprites made at run time hold frame images with textures of
// their own and, once made, owned page entries covering those textures.
//
// data/ sits below graphics/: the texture table and pixel images are reached
// through spriteGraphicsHooks, which graphics/ fills when it starts (null
// hooks: no textures).
#include <cstddef>
#include <cstdint>

#include "data/byte_reader.h"

class PixelImage;
class DibImage;
class PackedDibImage;
class MemoryStream;
struct TexturePageEntry;
struct SkeletonData;
struct CollisionMask;
struct VectorItem;
struct VectorFrameSet;

enum class SpriteKind : int32_t { Bitmap = 0, Vector = 1, Skeleton = 2 };
enum class BoundingBoxMode : int32_t { Automatic = 0, FullImage = 1, Manual = 2 };

// What a sprite made from an image file or decoded pixels is made with. plain
// takes the image as it stands, without keying out its background.
struct SpriteLoadRequest {
    const char* path = nullptr;
    int32_t frames = 1;
    bool precise = false;
    bool removeBackground = false;
    bool smooth = false;
    bool preload = false;
    int32_t xOrigin = 0, yOrigin = 0;
    bool plain = true;
};

class SkeletonInstance;  // data/skeleton_instance.h

constexpr float kDefaultPlaybackSpeed = 1.0f;

class Sprite {
public:
    Sprite();
    virtual ~Sprite();
    Sprite(const Sprite&) = delete;
    Sprite& operator=(const Sprite&) = delete;

    int64_t imageCharge = 0;  // what its decoded images cost the image memory budget
    int32_t bboxMode = int32_t(BoundingBoxMode::Automatic);
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;  // inclusive, frame pixels
    int32_t frameCount = 0;  // 0x7FFFFFFF for skeletal sprites
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t boundingRadius = 0;  // farthest frame corner from the origin, rounded up
    bool precise = true;
    bool masksReady = false;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    bool maskPerFrame = true;
    bool ownsPageEntries = false;
    int32_t ownedPageEntryCount = 0;
    int32_t maskCount = 0;
    CollisionMask* masks = nullptr;  // maskCount records, owned
    int32_t frameImageCount = 0;
    PixelImage** frameImages = nullptr;  // run-time sprites only
    int32_t textureCount = 0;
    int32_t* textures = nullptr;  // texture-table slot per frame image, -1 for none
    TexturePageEntry** pageEntries = nullptr;  // one per frame, or null
    SkeletonData* skeleton = nullptr;
    const char* name = nullptr;  // the table's block for this slot
    int32_t index = 0;
    int32_t packedMaskCount = 0;
    const uint8_t* packedMasks = nullptr;  // inside the data file, not copied
    uint64_t packedMaskBytes = 0;          // how many bytes of the file they cover
    float playbackSpeed = kDefaultPlaybackSpeed;
    SpriteKind kind = SpriteKind::Bitmap;
    bool vectorFromData = false;
    VectorItem** shapeItems = nullptr;  // shapeItemCount items, owned (data/vector_sprite.h)
    int32_t shapeItemCount = 0;
    VectorFrameSet* vectorFrames = nullptr;  // owned

    // Frees every image, texture, owned entry, mask, shape and skeleton, and
    // restores the defaults (the packed masks, maskPerFrame, vectorFromData,
    // boundingRadius and playbackSpeed stay).
    void reset();
    // Fills the sprite from the SPRT entry that starts at the chunk reader's
    // block offset entryOffset; false (the error on the reader) for bad data.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset);
    // A texture handle for frame n (wrapped into range), -1 without frames or textures.
    int32_t frameTextureHandle(int32_t n) const;
    // {left, top, right, bottom} of frame n, newly allocated with new[]; all 0
    // for a frame out of range.
    int32_t* frameBounds(int32_t n) const;
    // Frame image n as a new DIB; null out of range or without frame images.
    DibImage* frameAsDib24(int32_t n) const;
    DibImage* frameAsDib32(int32_t n) const;
    void freeFrameTextures();
    void createFrameTextures();
    void createOwnedPageEntries();
    // Vector shapes (data/vector_sprite.cpp): frees items and the frame set.
    void freeVectorShapes();
    // A vector file from the save area, else the bundle; false when it is in
    // neither or does not hold a well-formed block (the sprite then has no shapes).
    bool loadVectorFromFile(const char* path, int32_t xOrigin, int32_t yOrigin);
    // The textures of gradient fills and bitmap items, made again or freed.
    void createVectorTextures();
    void freeVectorTextures();
    // Drawing a vector frame (graphics/draw2d/vector_sprite_drawing.cpp); angles in degrees.
    void drawVectorFrame(int32_t n, float xOrigin, float yOrigin, float x, float y, float xscale, float yscale,
                         float angle, int32_t colour, float alpha) const;
    void drawVectorTiled(int32_t n, float x, float y, float xscale, float yscale, bool tileHorizontally,
                         bool tileVertically, float left, float top, float width, float height, int32_t colour,
                         float alpha) const;
    // The frame index n wrapped into 0..frameCount-1 (frameCount > 0).
    int32_t wrapFrame(int32_t n) const;

    // Collision masks and the collision box (data/collision_mask.cpp).
    // Rectangles are {left, top, right, bottom}, inclusive.
    // The packed data-file masks as byte masks, once.
    void expandMasks();
    void freeMasks();
    // One mask per frame from the frame images' alpha (run-time bitmap sprites).
    void makeMasksFromImages();
    void remakeMasks();
    // Rebuilds the masks of a run-time bitmap sprite from a MaskShape.
    void setCollisionMask(bool separate, int32_t bboxMode, const int32_t* rectangle, int32_t shape,
                          uint32_t tolerance);
    // Fills one mask from the frame image (null: no pixels) and the current box.
    void buildShapeMask(const CollisionMask* unionSource, CollisionMask& mask, const PixelImage* image, int32_t shape,
                        uint32_t tolerance) const;
    // count masks from run bytes: each byte b writes (b & 0x7F) + 1 bytes of b >> 7.
    void makeMasksFromRuns(const uint8_t* const* runs, const int32_t* runLengths, int32_t count);
    // The bounding radius and, unless manual, the collision box.
    void computeBounds();
    void setBoundingBoxMode(int32_t mode);
    void setManualBox(const int32_t* rectangle);
    void setPrecise(bool flag);
    // The precise tests of an instance standing at (x, y) with its world box;
    // they search only the intersection of the box and the probe.
    bool masksOverlap(int32_t frameA, const int32_t* boxA, int32_t xA, int32_t yA, float xscaleA, float yscaleA,
                      float angleA, Sprite* spriteB, int32_t frameB, const int32_t* boxB, int32_t xB, int32_t yB,
                      float xscaleB, float yscaleB, float angleB);
    bool maskContainsPoint(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                           float angle, int32_t px, int32_t py);
    bool maskHitsRectangle(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                           float angle, const int32_t* rectangle);
    bool maskHitsEllipse(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                         float angle, const int32_t* rectangle);
    bool maskHitsLine(int32_t frame, const int32_t* box, int32_t x, int32_t y, float xscale, float yscale,
                      float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

    // Sprites made and changed at run time (graphics/images/sprite_making.cpp).
    // An image file (JPEG and GIF by their first bytes, anything else as PNG)
    // from the save area, else the bundle; false when it is in neither or does
    // not decode.
    bool loadFromFile(const SpriteLoadRequest& request);
    bool setFromPng(const uint8_t* data, size_t length, const SpriteLoadRequest& request);
    bool setFromJpeg(const uint8_t* data, size_t length, const SpriteLoadRequest& request);
    bool setFromGif(const uint8_t* data, size_t length, const SpriteLoadRequest& request);
    // Frames from width x height decoded pixels (0xAARRGGBB); always true.
    bool setFromPixels(const uint32_t* pixels, int32_t width, int32_t height, const SpriteLoadRequest& request);
    void setFromImageFrames(const PackedDibImage& holder, bool removeBackground, bool smooth);
    void setFromImageStrip(const PackedDibImage& holder, bool removeBackground, bool smooth, int32_t frames,
                           bool plain);
    void setFromImage(const DibImage& image, bool precise, bool transparent, bool smooth, bool preload,
                      int32_t xOrigin, int32_t yOrigin, bool plain);
    // Appends one frame, resized to the sprite's size; false (nothing changed)
    // when the sprite's frames are page entries that cannot be read back.
    bool addFrameFromImage(const DibImage& image, bool removeBackground, bool smooth, bool plain);
    // Appends resized copies of the other's frames; a non-fatal error when
    // either has no frame images.
    void appendFrames(const Sprite& other);
    void setAlphaFromSprite(const Sprite& other);
    // Makes this sprite a copy of another bitmap sprite (itself: unchanged).
    void assign(const Sprite& other);
    // Frame images rebuilt from the texture pages of a data-file sprite.
    bool readBackFrames();
    // The legacy stream record (versions 542 and 800) and one of its masks.
    bool readFromStream(MemoryStream* stream);
    bool readMaskFromStream(int32_t index, MemoryStream* stream);
    // Textures, owned page entries, bounds and masks of new frame images.
    void finishFrameImages();

private:
    void freeOwnedPageEntries();
    void computeBoundingRadius();
    bool readFrameList(ByteReader& entry, bool countFirst);
};

// The largest distance from the origin (xOrigin, yOrigin) to a corner of a
// width x height frame, each distance rounded up in single precision.
int32_t spriteBoundingRadius(int32_t width, int32_t height, int32_t xOrigin, int32_t yOrigin);

// What graphics/ offers sprites while they are loaded, made and freed. Texture
// handles follow the texture table: a texture id, or a registered page entry's handle.
struct SpriteGraphicsHooks {
    int32_t (*createTextureFromPixelImage)(const PixelImage* image) = nullptr;  // -1 on failure
    void (*freeTexture)(int32_t id) = nullptr;
    void (*preloadTexture)(int32_t id) = nullptr;
    int32_t (*registerPageEntry)(TexturePageEntry* entry) = nullptr;
    void (*unregisterPageEntry)(TexturePageEntry* entry) = nullptr;
    void (*deleteImage)(PixelImage* image) = nullptr;
    // Width and height of a valid image; false for an invalid one.
    bool (*imageSize)(const PixelImage* image, int32_t* width, int32_t* height) = nullptr;
    // {left, top, right, bottom} around the image's opaque pixels.
    void (*opaqueBounds)(const PixelImage* image, int32_t* rect) = nullptr;
    DibImage* (*imageAsDib)(const PixelImage* image, int32_t bits) = nullptr;
    // The pixels (0xAARRGGBB, rows of imageSize's width) of a valid image, else null.
    const uint32_t* (*imagePixels)(const PixelImage* image) = nullptr;
};
extern SpriteGraphicsHooks spriteGraphicsHooks;

// A sprite's pending download from a web address.
constexpr int32_t kSpriteLoadPrecise = 1;
constexpr int32_t kSpriteLoadRemoveBack = 2;
constexpr int32_t kSpriteLoadSmooth = 4;
constexpr int32_t kSpriteLoadPreload = 8;
struct SpriteLoadRecord {
    int32_t spriteIndex = 0;
    int32_t frameCount = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t flags = 0;  // kSpriteLoad* bits
};
// net/ starts downloads through this (null: web addresses load nothing).
struct SpriteDownloadHooks {
    void (*start)(const char* url, const SpriteLoadRecord& record) = nullptr;
};
extern SpriteDownloadHooks spriteDownloadHooks;

// ---- the sprite table ----
// Counts sprites turned skeletal (loaded so or replaced from a skeleton file),
// so a holder that found its sprite plain knows when to look again.
extern uint32_t skeletalSpritesMade;
int32_t spriteCount();
bool spriteExists(int32_t index);
// The sprite of an index, null when out of range or empty.
Sprite* getSprite(int32_t index);
// The slot's name, or the shared empty text.
const char* spriteName(int32_t index);
// The index registered for a name, -1 when absent.
int32_t findSpriteByName(const char* name);
void registerSpriteName(const char* name, int32_t index);
// The SPRT reader of the load pass; false when the chunk holds bad data.
bool loadSpriteChunk(ByteReader& chunk);
// Before a load: deletes every sprite and name and empties the map.
void resetSprites();
// At shutdown: frees the names, every frame texture and every sprite.
void freeSprites();
void deleteAllSprites();
// Once the render device exists: frame textures and owned page entries.
void uploadSpriteTextures();
void releaseSpriteTextures();
// Appends a default sprite with a generated name; its index.
int32_t addEmptySprite();
// False for an out-of-range or empty slot; else frees the sprite and empties its slot.
bool deleteSprite(int32_t index);
void initSpriteModule();
// Gives up the last slot (a sprite just added whose load failed).
void dropLastSprite();
// The sprite of an index in range, a new default one in an empty slot; its
// index and name set and its name registered again. Null out of range.
Sprite* spriteForSlot(int32_t index);

// Empties the table and sizes it to count empty slots (a legacy list about to be read).
void sizeSpriteTable(int32_t count);
// A new sprite in slot index (in range) named name (copied; empty or null: a
// generated name), its name registered; the slot's old sprite is deleted.
Sprite* newNamedSprite(int32_t index, const char* name);

// A new animation state for a skeletal sprite; null for other sprites.
SkeletonInstance* newSkeletonInstance(const Sprite& sprite);

/*
 * Keeps the table of sprites and the page entries, images and textures that belong to each one.
 * loadSpriteChunk fills the table by letting each Sprite parse its own entry, uploadSpriteTextures
 * then makes textures and page entries, and deleting a sprite gives its resources back through
 * reset. Sprites and names are parallel vectors in which one index means the same slot. The name
 * map's keys and each sprite's name pointer borrow the text held in names, so they are good only
 * while the slot keeps that name. Graphics work goes through hooks that are tested for null before
 * each call.
 */
#include "data/sprite_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/tracking_allocator.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/image_budget.h"
#include "data/name_index_map.h"
#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "data/texture_pages.h"
#include "data/vector_sprite.h"
#include "vm/value.h"

SpriteGraphicsHooks spriteGraphicsHooks;
SpriteDownloadHooks spriteDownloadHooks;

namespace {

constexpr const char* kGeneratedNameFormat = "__sprite%d";
// The largest int32, so wrapFrame leaves frame numbers from 0 up to one below it as they are.
constexpr int32_t kSkeletonFrameCount = 0x7FFFFFFF;
// A stored frame count of -1 marks an entry with a kind word and data of that kind behind it;
// other negative counts are refused.
constexpr int32_t kExtendedEntry = -1;
// Fifteen words of 4 bytes, from the name offset to the frame count.
constexpr uint32_t kEntryHeaderBytes = 0x3C;

struct SpriteTable {
    std::vector<Sprite*> sprites;  // null for an empty slot
    std::vector<char*> names;      // owned; null for an empty slot
    NameIndexMap map;
};
SpriteTable table;

const char kEmptyText[] = "";

void deleteEverySpriteAndName() {
    for (Sprite* sprite : table.sprites) delete sprite;
    for (char* name : table.names) freeTracked(name);
    table.sprites.clear();
    table.sprites.shrink_to_fit();
    table.names.clear();
    table.names.shrink_to_fit();
    // The map's keys were the names just freed.
    table.map.clear();
}

// Index 7 gives "__sprite7". The caller owns the text and releases it with freeTracked.
char* generatedName(int32_t index) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, kGeneratedNameFormat, int(index));
    return duplicateString(buffer);
}

}  // namespace

// ---- Sprite ----

Sprite::Sprite() { reset(); }

Sprite::~Sprite() { reset(); }

// Runs from the constructor, the destructor and the start of readFromData, so it must work on an
// empty sprite and leave one that can be reset again. In the constructor it tests pointers and
// counts before it sets them, so those members need initial values in the class.
void Sprite::reset() {
    refundImageBytes(imageCharge);
    freeVectorShapes();
    delete skeleton;
    skeleton = nullptr;
    if (ownsPageEntries) {
        freeOwnedPageEntries();
    } else {
        delete[] pageEntries;  // the array is the sprite's; the entries lie in the data file
        pageEntries = nullptr;
    }
    for (int32_t i = 0; i < frameImageCount; ++i)
        if (frameImages[i] && spriteGraphicsHooks.deleteImage) spriteGraphicsHooks.deleteImage(frameImages[i]);
    delete[] frameImages;
    frameImages = nullptr;
    frameImageCount = 0;
    // This walks the textures array, so it has to run before the array is deleted.
    freeFrameTextures();
    delete[] textures;
    textures = nullptr;
    textureCount = 0;
    freeMasks();
    width = height = 1;
    frameCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    xOrigin = yOrigin = 0;
    bboxMode = int32_t(BoundingBoxMode::Automatic);
    transparent = true;
    smooth = false;
    preload = true;
    precise = true;
    kind = SpriteKind::Bitmap;
    name = nullptr;
    index = 0;
}

void Sprite::freeOwnedPageEntries() {
    if (pageEntries && ownedPageEntryCount > 0) {
        // The entries are unregistered while their memory still exists; deleting the block first
        // would hand the hook dangling pointers.
        for (int32_t i = 0; i < ownedPageEntryCount; ++i)
            if (spriteGraphicsHooks.unregisterPageEntry) spriteGraphicsHooks.unregisterPageEntry(pageEntries[i]);
        delete[] pageEntries[0];  // one block holds every owned entry
    }
    delete[] pageEntries;
    pageEntries = nullptr;
    ownedPageEntryCount = 0;
    ownsPageEntries = false;
}

// The distance from the origin to the farthest of the four corners, rounded up. A 32 x 32 sprite
// with its origin at 16, 16 has a distance of 22.6 and a radius of 23; with the origin at 0, 0 the
// far corner is 45.3 away and the radius is 46.
int32_t spriteBoundingRadius(int32_t width, int32_t height, int32_t xOrigin, int32_t yOrigin) {
    int32_t radius = 0;
    for (int64_t cx : {int64_t(0), int64_t(width)})
        for (int64_t cy : {int64_t(0), int64_t(height)}) {
            // Taken in 64 bits because a stored size minus a stored origin can leave the int32
            // range.
            int64_t dx = cx - xOrigin, dy = cy - yOrigin;
            float distance = std::sqrt(float(dx * dx) + float(dy * dy));
            float up = std::ceil(distance);
            // As a float the limit rounds to 2147483648, which an int32 cannot hold, so distances
            // from there on are clamped before the cast.
            int32_t r = up >= 2147483647.0f ? INT32_MAX : int32_t(up);
            if (r > radius) radius = r;
        }
    return radius;
}

void Sprite::computeBoundingRadius() { boundingRadius = spriteBoundingRadius(width, height, xOrigin, yOrigin); }

// The remainder keeps the sign of n: with 4 frames, 5 gives 1, while -1 stays -1 and is moved up
// to 3. frameCount must not be 0, since the remainder would divide by it; frameTextureHandle
// checks that first.
int32_t Sprite::wrapFrame(int32_t n) const {
    int32_t m = n % frameCount;
    return m < 0 ? m + frameCount : m;
}

// The frame offsets (count already read) and the packed masks after them.
bool Sprite::readFrameList(ByteReader& e, bool countFirst) {
    // Without countFirst the caller has already set frameCount and the reader stands at the first
    // offset.
    if (countFirst) {
        uint32_t at = e.position();
        frameCount = e.i32();
        if (!e.failed() && frameCount < 0) {
            e.fail(at, "negative frame count %d", frameCount);
            frameCount = 0;
            return false;
        }
    }
    uint32_t listAt = e.position();
    // A refused count is not kept: later steps size frame arrays by it.
    if (e.failed()) {
        frameCount = 0;
        return false;
    }
    // The product is taken in 64 bits because 0x40000000 frames times 4 would be 0 in 32 bits. The
    // test comes before the array is allocated, so a bad count cannot ask for a huge one.
    if (uint64_t(frameCount) * 4 > e.remaining()) {
        e.fail(listAt, "%d frame offsets run past the end of the chunk", frameCount);
        frameCount = 0;
        return false;
    }
    if (frameCount > 0) {
        pageEntries = new TexturePageEntry*[size_t(frameCount)];
        for (int32_t i = 0; i < frameCount; ++i) {
            uint32_t offset = e.u32();
            // A zero offset keeps its place as a null entry, so later frames keep their numbers;
            // code that reads pageEntries has to test for null.
            pageEntries[i] = offset ? texturePageEntryAt(e, offset) : nullptr;
        }
    }
    uint32_t maskAt = e.position();
    int32_t m = e.i32();
    if (e.failed()) return false;
    if (m < 0) {
        e.fail(maskAt, "negative mask count %d", m);
        return false;
    }
    if (m > 0) {
        // Negative sizes are refused here because the unsigned casts below would turn them into
        // huge ones.
        if (width < 0 || height < 0) {
            e.fail(maskAt, "%d masks of negative size %d x %d", m, width, height);
            return false;
        }
        // One bit per pixel, with each row filled up to a whole byte: a 10 x 4 mask takes 2 bytes
        // a row and 8 in all, so 3 masks take 24.
        uint64_t bytes = uint64_t(m) * uint64_t(height) * ((uint64_t(width) + 7) / 8);
        if (bytes > e.remaining()) {
            e.fail(e.position(), "%d packed masks of %llu bytes run past the end of the chunk", m,
                   (unsigned long long)bytes);
            return false;
        }
        packedMaskCount = m;
        packedMasks = e.bytesAt(e.position(), uint32_t(bytes), "packed masks");
        packedMaskBytes = bytes;
        // With 8 masks for 8 frames each frame has its own; a single mask for 8 frames leaves the
        // flag false.
        maskPerFrame = m == frameCount;
    }
    return !e.failed();
}

bool Sprite::readFromData(ByteReader& chunk, uint32_t entryOffset) {
    reset();
    ByteReader e = chunk.restFrom(entryOffset, "sprite entry");
    if (e.failed()) return false;
    if (e.remaining() < kEntryHeaderBytes) {
        e.fail(entryOffset, "sprite entry of %u bytes is shorter than its %u-byte header", e.remaining(),
               kEntryHeaderBytes);
        return false;
    }
    e.skip(4);  // the name, read by the table
    width = e.i32();
    height = e.i32();
    // The stored order is left, right, bottom, top, so these four reads cannot be sorted into the
    // usual order.
    bboxLeft = e.i32();
    bboxRight = e.i32();
    bboxBottom = e.i32();
    bboxTop = e.i32();
    transparent = e.bool32();
    smooth = e.bool32();
    preload = e.bool32();
    bboxMode = e.i32();
    precise = e.bool32();
    xOrigin = e.i32();
    yOrigin = e.i32();
    uint32_t countAt = e.position();
    int32_t count = e.i32();
    const bool layers = gameData.layerMode;
    if (count != kExtendedEntry) {
        kind = SpriteKind::Bitmap;
        if (count < 0) {
            e.fail(countAt, "negative frame count %d", count);
            return false;
        }
        frameCount = count;
        // In layer mode a plain count of 0 means that another count follows, and readFrameList
        // reads it. Outside layer mode 0 is simply no frames.
        if (!readFrameList(e, layers && count == 0)) return false;
        computeBoundingRadius();
        return true;
    }
    frameCount = 0;
    e.skip(4);  // not read
    uint32_t kindAt = e.position();
    int32_t storedKind = e.i32();
    // Only layer-mode entries have this word; reading it elsewhere would shift everything after it
    // by 4 bytes.
    if (layers) playbackSpeed = e.f32();
    if (e.failed()) return false;
    kind = SpriteKind(storedKind);
    // Counted before the skeleton is read, so an entry whose skeleton fails to load counts too.
    if (kind == SpriteKind::Skeleton) ++skeletalSpritesMade;
    switch (storedKind) {
        case int32_t(SpriteKind::Bitmap):
            if (!readFrameList(e, layers)) return false;
            computeBoundingRadius();
            return true;
        case int32_t(SpriteKind::Vector):
            e.skip(4);
            vectorFromData = true;
            return parseVectorShapes(*this, e, xOrigin, yOrigin);
        case int32_t(SpriteKind::Skeleton): {
            e.skip(4);
            uint32_t wordsAt = e.position();
            // The lengths of the skeleton text, the atlas text and the page image, in the order
            // the three lie in the block.
            int32_t lengths[3];
            for (int32_t& n : lengths) n = e.i32();
            const int32_t imageWidth = e.i32(), imageHeight = e.i32();
            if (e.failed()) return false;
            // Three int32 lengths can add up to 6442450941, more than 32 bits hold. Once the total
            // is known to fit in what remains, the cast to uint32_t below loses nothing.
            uint64_t total = 0;
            for (int32_t n : lengths) {
                if (n < 0) {
                    e.fail(wordsAt, "negative skeleton block length %d", n);
                    return false;
                }
                total += uint64_t(n);
            }
            if (total > e.remaining()) {
                e.fail(e.position(), "skeleton block of %llu bytes runs past the end of the chunk",
                       (unsigned long long)total);
                return false;
            }
            // A total of 0 gives a null block, which initFromStored refuses, so such a sprite ends
            // up without a skeleton.
            const uint8_t* block = total ? e.bytesAt(e.position(), uint32_t(total), "skeleton block") : nullptr;
            auto holder = std::make_unique<SkeletonData>();
            // The holder frees a partly loaded skeleton on failure. On success ownership passes to
            // the sprite, whose reset deletes it.
            if (holder->initFromStored(block, lengths[0], lengths[1], lengths[2], imageWidth, imageHeight)) {
                skeleton = holder.release();
            } else {
                // The entry stays a skeletal sprite without a skeleton: it draws and collides as nothing.
                debugOutputStream.print("The skeleton of the sprite entry at 0x%X could not be loaded\n", entryOffset);
            }
            frameCount = kSkeletonFrameCount;
            return true;
        }
        // An unknown kind does not stop the load: the sprite keeps the stored number as its kind
        // and has no frames.
        default:
            (void)kindAt;
            return true;
    }
}

// The frame number is wrapped, so any value picks a frame. The result is -1 for other kinds, for
// no frames, and when the frame has no entry, hook or texture.
int32_t Sprite::frameTextureHandle(int32_t n) const {
    if (kind != SpriteKind::Bitmap || frameCount <= 0) return -1;
    n = wrapFrame(n);
    // Entries from the data file get their handle by registration when asked for. Owned entries
    // only describe the sprite's own textures, so those are read straight from the array.
    if (pageEntries && !ownsPageEntries) {
        TexturePageEntry* entry = pageEntries[n];
        return entry && spriteGraphicsHooks.registerPageEntry ? spriteGraphicsHooks.registerPageEntry(entry) : -1;
    }
    return textures && n < textureCount ? textures[n] : -1;
}

// The caller gets a new array of four, left, top, right, bottom, and must free it with delete[].
// The frame is not wrapped: a number out of range gives four zeros.
int32_t* Sprite::frameBounds(int32_t n) const {
    auto* rect = new int32_t[4]{0, 0, 0, 0};
    if (n < 0 || n >= frameCount) return rect;
    if (pageEntries) {
        if (const TexturePageEntry* entry = pageEntries[n]) {
            rect[0] = entry->targetX();
            rect[1] = entry->targetY();
            // The right and bottom edges lie one past the last pixel: target 3 with source width
            // 20 gives 23.
            rect[2] = entry->targetX() + entry->sourceWidth();
            rect[3] = entry->targetY() + entry->sourceHeight();
        }
    } else if (kind == SpriteKind::Vector) {
        if (vectorFrames && size_t(n) < vectorFrames->frames.size()) {
            const VectorFrame& frame = vectorFrames->frames[size_t(n)];
            rect[0] = truncateToInt32(frame.left);
            rect[1] = truncateToInt32(frame.top);
            rect[2] = truncateToInt32(frame.right);
            rect[3] = truncateToInt32(frame.bottom);
        }
    } else if (n < frameImageCount && frameImages[n] && spriteGraphicsHooks.opaqueBounds) {
        spriteGraphicsHooks.opaqueBounds(frameImages[n], rect);
    }
    return rect;
}

// The frame is not wrapped, so a number outside the stored images gives null.
DibImage* Sprite::frameAsDib24(int32_t n) const {
    if (kind != SpriteKind::Bitmap || n < 0 || n >= frameImageCount || !frameImages[n] ||
        !spriteGraphicsHooks.imageAsDib)
        return nullptr;
    return spriteGraphicsHooks.imageAsDib(frameImages[n], 24);
}

DibImage* Sprite::frameAsDib32(int32_t n) const {
    if (kind != SpriteKind::Bitmap || n < 0 || n >= frameImageCount || !frameImages[n] ||
        !spriteGraphicsHooks.imageAsDib)
        return nullptr;
    return spriteGraphicsHooks.imageAsDib(frameImages[n], 32);
}

void Sprite::freeFrameTextures() {
    freeVectorTextures();
    for (int32_t i = 0; i < textureCount; ++i)
        if (textures[i] >= 0) {
            if (spriteGraphicsHooks.freeTexture) spriteGraphicsHooks.freeTexture(textures[i]);
            // Marking the slot keeps a second call from freeing the same id again; reset,
            // createFrameTextures and releaseSpriteTextures all come through here.
            textures[i] = -1;
        }
}

void Sprite::createFrameTextures() {
    // Old ids are freed before the array that holds them is replaced, so textures can be made
    // again without losing any.
    freeFrameTextures();
    createVectorTextures();
    // Frames from the data file are drawn through their page entries and need no textures of their
    // own.
    if (pageEntries && !ownsPageEntries) return;
    // Only bitmap frames are textures (a skeletal sprite's frame count is not a count of images).
    int32_t n = kind == SpriteKind::Bitmap && frameCount > 0 ? frameCount : 0;
    delete[] textures;
    textures = n ? new int32_t[size_t(n)] : nullptr;
    textureCount = n;
    for (int32_t i = 0; i < n; ++i) {
        PixelImage* image = i < frameImageCount ? frameImages[i] : nullptr;
        int32_t id = image && spriteGraphicsHooks.createTextureFromPixelImage
                         ? spriteGraphicsHooks.createTextureFromPixelImage(image)
                         : -1;
        // A frame without an image still takes a slot, with -1, so array positions stay equal to
        // frame numbers.
        textures[i] = id;
        if (id >= 0 && preload && spriteGraphicsHooks.preloadTexture) spriteGraphicsHooks.preloadTexture(id);
    }
}

void Sprite::createOwnedPageEntries() {
    // Entries that lie in the data file are left alone; only missing or owned ones are made anew.
    if (pageEntries && !ownsPageEntries) return;
    freeOwnedPageEntries();
    if (frameImageCount <= 0) return;
    // All entries share one block, and freeOwnedPageEntries relies on pageEntries[0] being its
    // start.
    auto* block = new TexturePageEntry[size_t(frameImageCount)]{};
    pageEntries = new TexturePageEntry*[size_t(frameImageCount)];
    for (int32_t i = 0; i < frameImageCount; ++i) {
        TexturePageEntry& entry = block[i];
        int32_t w = 0, h = 0;
        if (frameImages[i] && spriteGraphicsHooks.imageSize) spriteGraphicsHooks.imageSize(frameImages[i], &w, &h);
        // The entry covers the whole image, with positions at 0 and all three sizes equal: 64 x 48
        // gives 0, 0, 64, 48, 0, 0, 64, 48, 64, 48.
        const uint16_t fields[10] = {0, 0, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w), uint16_t(h), uint16_t(w), uint16_t(h)};
        for (int f = 0; f < 10; ++f) entry.setField(f, fields[f]);
        entry.setTexture(int16_t(textures && i < textureCount ? textures[i] : -1));
        pageEntries[i] = &entry;
        if (spriteGraphicsHooks.registerPageEntry) spriteGraphicsHooks.registerPageEntry(&entry);
    }
    ownsPageEntries = true;
    ownedPageEntryCount = frameImageCount;
}

// ---- the table ----

uint32_t skeletalSpritesMade = 0;

int32_t spriteCount() { return int32_t(table.sprites.size()); }

Sprite* getSprite(int32_t index) {
    return index >= 0 && size_t(index) < table.sprites.size() ? table.sprites[size_t(index)] : nullptr;
}

bool spriteExists(int32_t index) { return getSprite(index) != nullptr; }

// A bad index or an empty slot gives a static empty text, so the result is never null. The table
// owns the text, and the pointer ends with the slot's name.
const char* spriteName(int32_t index) {
    if (index < 0 || size_t(index) >= table.names.size() || !table.names[size_t(index)]) return kEmptyText;
    return table.names[size_t(index)];
}

int32_t findSpriteByName(const char* name) {
    const int32_t* value = table.map.findValue(name);
    return value ? *value : -1;
}

// The map's key is this very text, so the callers here pass the table's own copy and not a
// temporary one.
void registerSpriteName(const char* name, int32_t index) { table.map.insert(name, index); }

bool loadSpriteChunk(ByteReader& chunk) {
    std::vector<uint32_t> offsets = chunk.offsetList();
    // The offsets are read before the reset, so a list that cannot be read leaves the old table in
    // place.
    if (chunk.failed()) return false;
    resetSprites();
    table.sprites.assign(offsets.size(), nullptr);
    table.names.assign(offsets.size(), nullptr);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // A zero offset is an empty slot: it keeps its index, so the sprites after it keep theirs.
        if (!offsets[i]) continue;
        auto* sprite = new Sprite();
        // Stored before it is read, so that after a failed load the table still owns it and the
        // next reset frees it.
        table.sprites[i] = sprite;
        bool ok = sprite->readFromData(chunk, offsets[i]);
        // The name offset is the entry's first word, which readFromData skipped. u32At counts from
        // the chunk's start: an entry at 0x5020 in a chunk that begins at 0x5000 is read at 0x20.
        uint32_t nameOffset = ok ? chunk.u32At(offsets[i] - chunk.begin()) : 0;
        const char* text = nameOffset ? chunk.textAt(nameOffset, "sprite name") : nullptr;
        if (chunk.failed()) return false;
        char* name = text ? duplicateString(text) : generatedName(int32_t(i));
        registerSpriteName(name, int32_t(i));
        table.names[i] = name;
        sprite->index = int32_t(i);
        sprite->name = name;
    }
    return true;
}

void resetSprites() { deleteEverySpriteAndName(); }

void freeSprites() {
    releaseSpriteTextures();
    deleteAllSprites();
}

void deleteAllSprites() { deleteEverySpriteAndName(); }

void uploadSpriteTextures() {
    for (Sprite* sprite : table.sprites)
        if (sprite) {
            // Textures come first because the page entries made next record their ids.
            sprite->createFrameTextures();
            sprite->createOwnedPageEntries();
        }
}

// Only the texture ids go; the sprites and their images stay, so uploadSpriteTextures can make the
// textures again.
void releaseSpriteTextures() {
    for (Sprite* sprite : table.sprites)
        if (sprite) sprite->freeFrameTextures();
}

// Appends at the end and does not fill slots that deleteSprite emptied.
int32_t addEmptySprite() {
    auto index = int32_t(table.sprites.size());
    char* name = generatedName(index);
    registerSpriteName(name, index);
    auto* sprite = new Sprite();
    sprite->index = index;
    sprite->name = name;
    table.sprites.push_back(sprite);
    table.names.push_back(name);
    return index;
}

bool deleteSprite(int32_t index) {
    Sprite* sprite = getSprite(index);
    if (!sprite) return false;
    delete sprite;  // the destructor resets it
    table.sprites[size_t(index)] = nullptr;
    char*& name = table.names[size_t(index)];
    // The map entry goes while its key text still exists. The slot itself stays, empty, so higher
    // indexes do not move.
    table.map.removeBlock(name);
    freeTracked(name);
    name = nullptr;
    return true;
}

void initSpriteModule() {}

// Shortens the table by one, where deleteSprite would leave an empty slot. The last slot may
// already be empty, hence the test of the name.
void dropLastSprite() {
    if (table.sprites.empty()) return;
    delete table.sprites.back();
    char* name = table.names.back();
    if (name) {
        table.map.removeBlock(name);
        freeTracked(name);
    }
    table.sprites.pop_back();
    table.names.pop_back();
}

// Fills in what the slot lacks and keeps a sprite or name already there. The table does not grow:
// an index outside it gives null.
Sprite* spriteForSlot(int32_t index) {
    if (index < 0 || size_t(index) >= table.sprites.size()) return nullptr;
    Sprite*& sprite = table.sprites[size_t(index)];
    if (!sprite) sprite = new Sprite();
    char*& name = table.names[size_t(index)];
    if (!name) name = generatedName(index);
    sprite->index = index;
    sprite->name = name;
    registerSpriteName(name, index);
    return sprite;
}

// The old contents are deleted whatever the new size is, and a negative count is taken as 0.
void sizeSpriteTable(int32_t count) {
    deleteEverySpriteAndName();
    table.sprites.assign(size_t(std::max(count, 0)), nullptr);
    table.names.assign(size_t(std::max(count, 0)), nullptr);
}

Sprite* newNamedSprite(int32_t index, const char* name) {
    if (index < 0 || size_t(index) >= table.sprites.size()) return nullptr;
    // Whatever sprite the slot held is replaced. The name passed in must not be the slot's own
    // text, which is freed here before the copy is made.
    deleteSprite(index);
    char* copy = name && *name ? duplicateString(name) : generatedName(index);
    auto* sprite = new Sprite();
    sprite->index = index;
    sprite->name = copy;
    table.sprites[size_t(index)] = sprite;
    table.names[size_t(index)] = copy;
    registerSpriteName(copy, index);
    return sprite;
}

// Null for a sprite of another kind or one whose skeleton did not load, so callers must test the
// result. The caller owns the state, which borrows the sprite's skeleton data and so must not be
// used after the sprite is deleted.
SkeletonInstance* newSkeletonInstance(const Sprite& sprite) {
    if (sprite.kind != SpriteKind::Skeleton || !sprite.skeleton || !sprite.skeleton->isComplete()) return nullptr;
    auto state = std::make_unique<SkeletonInstance>();
    if (!state->init(*sprite.skeleton)) return nullptr;
    return state.release();
}

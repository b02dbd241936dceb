/*
 * Keeps a table of image assets indexed by id, fills slots from the data file, from save or bundle
 * files or with generated images, and starts downloads into them. Data-file entries point at a
 * shared texture page, while run-time ones hold a pixel image from which rebuildTexture makes the
 * texture, so a change of pixels must be followed by a rebuild. Old contents are given up through
 * reset, which also returns their budget charge. Pixel and texture work goes through hook structs
 * whose members may be null, so each call tests its hook first.
 */
#include "data/background.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/image_budget.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "vm/real_conversions.h"
#include "vm/value.h"

BackgroundImageHooks backgroundImageHooks;
BackgroundDownloadHooks backgroundDownloadHooks;

// For colour 0x00112233 and alpha 0.5 the product 127.5 truncates to 0x7F, red 0x33 moves up to
// bits 16-23 and blue 0x11 down to the lowest byte, giving 0x7F332211.
uint32_t packColourWithAlpha(uint32_t colour, float alpha) {
    // Limited above before converting, so a huge alpha is opaque; NaN and the
    // negative infinity convert to the lowest integer and land on 0.
    float scaled = alpha * 255.0f;
    if (scaled > 255.0f) scaled = 255.0f;
    const int32_t whole = truncateToInt32(double(scaled));
    const uint32_t a = whole < 0 ? 0u : uint32_t(whole);
    return a << 24 | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

namespace {

constexpr const char* kGeneratedNameFormat = "__background%d";
// Name offset, three flags, page offset and format: 4 + 12 + 4 + 4 bytes.
constexpr uint32_t kEntryHeaderBytes = 24;
// The 24 header bytes, five tile values (20), two counts (8), 4 skipped bytes and the 8-byte time;
// the frame table starts right after them.
constexpr uint32_t kTileSetEntryBytes = 64;
constexpr uint32_t kPlaceholderColour = 0xFFFF0000u;

// The vectors run in parallel: index i in both belongs to background id i, so they must grow and
// be cleared together.
struct BackgroundTable {
    std::vector<Background*> backgrounds;  // null for an empty slot
    std::vector<char*> names;              // owned; null for an empty slot
};
BackgroundTable table;

const char kEmptyText[] = "";

const SpriteGraphicsHooks& gfx() { return spriteGraphicsHooks; }
const BackgroundImageHooks& images() { return backgroundImageHooks; }

char* generatedName(int32_t index) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, kGeneratedNameFormat, int(index));
    return duplicateString(buffer);
}

// Deleting a background runs reset through its destructor, so images, textures and budget charges
// go back here too. Pointers handed out by getBackground and backgroundName are dead afterwards.
void deleteEveryBackgroundAndName() {
    for (Background* b : table.backgrounds) delete b;
    for (char* name : table.names) freeTracked(name);
    table.backgrounds.clear();
    table.backgrounds.shrink_to_fit();
    table.names.clear();
    table.names.shrink_to_fit();
}

bool fileExists(const char* path) { return saveFileExists(path) || bundleFileExists(path); }

// Packs the options into one integer for the download hook: removeBack and preload without smooth
// give 1 | 4 = 5.
int32_t downloadFlags(bool removeBack, bool smooth, bool preload) {
    return (removeBack ? kBackgroundRemoveBack : 0) | (smooth ? kBackgroundSmooth : 0) |
           (preload ? kBackgroundPreload : 0);
}

void startDownload(const char* url, int32_t index, bool removeBack, bool smooth, bool preload) {
    if (backgroundDownloadHooks.start) backgroundDownloadHooks.start(url, index, downloadFlags(removeBack, smooth, preload));
}

// The slot's background, made when the slot is empty; null for an id out of range.
Background* backgroundForReplace(int32_t id) {
    if (id < 0 || size_t(id) >= table.backgrounds.size()) return nullptr;
    Background*& slot = table.backgrounds[size_t(id)];
    if (!slot) slot = new Background();
    // A slot emptied by deleteBackground has lost its name as well, so slot 7 comes back as
    // "__background7".
    if (!table.names[size_t(id)]) table.names[size_t(id)] = generatedName(id);
    return slot;
}

}  // namespace

// ---- Background ----

Background::Background() { reset(); }

// The graphics hooks must still be installed when a background is destroyed, because the image and
// texture are released through them.
Background::~Background() { reset(); }

// Takes ownership of newImage. It must not be the image already held, since that one is deleted
// before the pointer is stored.
void Background::setImage(PixelImage* newImage) {
    if (image && gfx().deleteImage) gfx().deleteImage(image);
    image = newImage;
}

void Background::reset() {
    refundImageBytes(imageCharge);
    setImage(nullptr);
    freeTexture();
    width = height = 0;
    transparent = smooth = preload = false;
    // The page entry and frame table lie inside the data file and are not owned, so the pointers
    // are dropped without freeing anything.
    pageEntry = nullptr;
    tileWidth = tileHeight = tileBorderX = tileBorderY = tileColumns = framesPerTile = tileCount = 0;
    frameTime = 0;
    frameTable = nullptr;
}

// With 4 frames per tile, tile 3 at frame 2 is entry 3 x 4 + 2 = 14, at byte 56. The value is put
// together byte by byte because the table has no promised alignment, and the result does not
// depend on the host's byte order.
int32_t Background::tileFrame(int32_t tile, int32_t frame) const {
    if (!frameTable || tile < 0 || frame < 0 || tile >= tileCount || frame >= framesPerTile) return 0;
    const uint8_t* p = frameTable + (size_t(tile) * size_t(framesPerTile) + size_t(frame)) * 4;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Reads the common header first and the tile-set part only when the game and the format call for
// it. The sub-readers report into the chunk's error record, so a failure in either one shows on
// the chunk.
bool Background::readFromData(ByteReader& chunk, uint32_t entryOffset) {
    reset();
    ByteReader e = chunk.recordAt(entryOffset, kEntryHeaderBytes, "background entry");
    if (e.failed()) return false;
    e.skip(4);  // the name, read by the table
    transparent = e.bool32();
    smooth = e.bool32();
    preload = e.bool32();
    const uint32_t pageOffset = e.u32();
    const int32_t format = e.i32();
    // A zero offset means no page: the size stays 0 x 0 from the reset and the entry is still
    // valid.
    if (pageOffset) {
        pageEntry = texturePageEntryAt(e, pageOffset);
        if (!pageEntry) return false;
        width = int16_t(pageEntry->boundingWidth());
        height = int16_t(pageEntry->boundingHeight());
    }
    if (!gameData.layerMode || format < 2) return !e.failed();

    // The longer record is requested only now, so an entry without a tile set may lie less than 64
    // bytes from the end of the file.
    ByteReader t = chunk.recordAt(entryOffset, kTileSetEntryBytes, "background tile-set entry");
    if (t.failed()) return false;
    // seek takes an offset from the start of the block, not from the record, hence the added
    // entryOffset.
    t.seek(entryOffset + kEntryHeaderBytes);
    // The declarators are evaluated from left to right, so their order is the file's field order
    // and must not change.
    const int32_t w = t.i32(), h = t.i32(), bx = t.i32(), by = t.i32(), columns = t.i32();
    const uint32_t countsAt = t.position();
    const int32_t frames = t.i32(), count = t.i32();
    t.skip(4);  // not read
    const int64_t time = t.i64();
    if (t.failed()) return false;
    // Signs are checked before the casts below, where -1 would turn into a huge unsigned count.
    if (frames < 0 || count < 0) {
        t.fail(countsAt, "tile count %d x frames per tile %d is negative", count, frames);
        return false;
    }
    const uint64_t entries = uint64_t(count) * uint64_t(frames);
    if (entries > uint64_t(INT32_MAX)) {
        t.fail(countsAt, "tile count %d x frames per tile %d overflows", count, frames);
        return false;
    }
    const uint32_t tableAt = entryOffset + kTileSetEntryBytes;
    // Up to INT32_MAX entries of 4 bytes need more than 32 bits, so the size is compared with the
    // file in 64 bits before it is narrowed for bytesAt.
    const uint64_t bytes = entries * 4;
    if (uint64_t(tableAt) + bytes > t.blockSize()) {
        t.fail(tableAt, "frame table of %llu entries runs past the end of the file", (unsigned long long)entries);
        return false;
    }
    // An empty table leaves the pointer null, and tileFrame then answers 0.
    const uint8_t* frameBytes = bytes ? t.bytesAt(tableAt, uint32_t(bytes), "frame table") : nullptr;
    if (t.failed()) return false;
    // The tile fields are stored only after the last check, so a failed read leaves them all at
    // zero.
    tileWidth = w;
    tileHeight = h;
    tileBorderX = bx;
    tileBorderY = by;
    tileColumns = columns;
    framesPerTile = frames;
    tileCount = count;
    frameTime = time;
    frameTable = frameBytes;
    return true;
}

// A page entry wins over an owned texture, which is why copyPageToImage has to clear it before the
// new texture can be seen.
int32_t Background::textureHandle() const {
    if (pageEntry) return gfx().registerPageEntry ? gfx().registerPageEntry(pageEntry) : -1;
    return texture;
}

// Setting -1 makes a second call harmless; 0 counts as a real texture id.
void Background::freeTexture() {
    if (texture >= 0 && gfx().freeTexture) gfx().freeTexture(texture);
    texture = -1;
}

// The old texture goes first so that its id is not lost. Without an image, as with a page-backed
// background, the id stays -1.
void Background::rebuildTexture() {
    freeTexture();
    if (image && gfx().createTextureFromPixelImage) texture = gfx().createTextureFromPixelImage(image);
    if (texture >= 0 && preload && gfx().preloadTexture) gfx().preloadTexture(texture);
}

// The page entry is shared by pointer while the pixels are duplicated, so the two backgrounds can
// later be changed or destroyed independently.
void Background::assign(const Background& other) {
    if (&other == this) return;
    // The copy is made before the reset, so nothing the other holds is lost.
    PixelImage* copy = other.image && images().copyImage ? images().copyImage(other.image) : nullptr;
    reset();
    width = other.width;
    height = other.height;
    transparent = other.transparent;
    smooth = other.smooth;
    preload = other.preload;
    pageEntry = other.pageEntry;
    image = copy;
    // The copied pixels cost the budget what the other's cost; the copy gives it back when it goes.
    if (copy) {
        chargeImageBytes(other.imageCharge);
        imageCharge = other.imageCharge;
    }
    rebuildTexture();
}

// The page entry is given up only after the read-back has succeeded, so a failure leaves the
// background drawable from its page. Width and height keep their values.
bool Background::copyPageToImage() {
    if (image || !pageEntry || !images().readPageEntryImage) return false;
    PixelImage* read = images().readPageEntryImage(pageEntry);
    if (!read) return false;
    image = read;
    pageEntry = nullptr;
    rebuildTexture();
    return true;
}

// The DIB is only read and stays the caller's. The flags are stored before the size check, so they
// hold even when there is no usable DIB.
void Background::setFromDib(const DibImage* dib, bool removeBack, bool smoothEdges, bool preloadTexture,
                            bool conversion) {
    reset();
    transparent = removeBack;
    smooth = smoothEdges;
    preload = preloadTexture;
    if (!dib || !images().dibSize || !images().dibSize(dib, &width, &height)) return;
    // Without the hook no size can exceed the limit.
    const int32_t limit = images().maxTextureSize ? images().maxTextureSize() : INT32_MAX;
    if (width > limit || height > limit) {
        debugOutputStream.print("Background image of %dx%d is larger than the texture limit %d: a placeholder stands in\n",
                                int(width), int(height), int(limit));
        // Each side is limited separately: 5000x300 under a limit of 4096 becomes 4096x300.
        if (width > limit) width = limit;
        if (height > limit) height = limit;
        if (images().filledImage) image = images().filledImage(width, height, kPlaceholderColour);
    } else if (images().imageFromDib) {
        image = images().imageFromDib(dib, conversion, removeBack, smoothEdges);
    }
    rebuildTexture();
}

void Background::setFilled(int32_t w, int32_t h, uint32_t colour, bool preloadTexture) {
    reset();
    preload = preloadTexture;
    if (images().filledImage) image = images().filledImage(w, h, colour);
    // The size is taken from the image actually made, so a failed creation leaves 0 x 0 rather
    // than the requested size.
    if (image && gfx().imageSize) gfx().imageSize(image, &width, &height);
    rebuildTexture();
}

void Background::setGradient(int32_t w, int32_t h, uint32_t colour1, uint32_t colour2, int32_t kind,
                             bool preloadTexture) {
    reset();
    preload = preloadTexture;
    if (images().gradientImage) image = images().gradientImage(w, h, colour1, colour2, kind);
    if (image && gfx().imageSize) gfx().imageSize(image, &width, &height);
    rebuildTexture();
}

// Changes this image's pixels in place, so the texture must be made again; the other background is
// only read.
void Background::setAlphaFrom(const Background& other) {
    if (!image || !other.image || !images().setAlphaFromMask) {
        debugOutputStream.print("Background alpha not set: both backgrounds need an image of their own\n");
        return;
    }
    images().setAlphaFromMask(image, other.image);
    rebuildTexture();
}

// A page-backed background gives null until copyPageToImage has given it pixels.
DibImage* Background::toDib24() const {
    return image && gfx().imageAsDib ? gfx().imageAsDib(image, 24) : nullptr;
}

bool Background::loadFromFile(const char* path, bool removeBack, bool smoothEdges, bool preloadTexture,
                              bool conversion) {
    std::optional<std::vector<uint8_t>> bytes;
    // A save file hides a bundle file of the same path. A null path leaves bytes unset and takes
    // the unreadable branch.
    if (path) bytes = saveFileExists(path) ? readSaveFile(path) : readBundleFile(path);
    freeTexture();
    if (bytes && loadImageBytes(path, bytes->data(), bytes->size(), removeBack, smoothEdges, preloadTexture, conversion))
        return true;
    // A file that cannot be read or decoded leaves the background empty.
    if (!bytes) debugOutputStream.print("Background file %s could not be read\n", path ? path : "");
    reset();
    return false;
}

// A failed decode leaves the current image and size in place; loadFromFile does the clearing.
bool Background::loadImageBytes(const char* source, const uint8_t* bytes, size_t size, bool removeBack,
                                bool smoothEdges, bool preloadTexture, bool conversion) {
    struct Signature {
        int32_t format;
        const char* bytes;
        size_t length;
    };
    // The first number is the format code handed to decodeToDib, and the last is how many leading
    // bytes are compared.
    static const Signature kSignatures[] = {{0, "\xFF\xD8\xFF", 3}, {1, "GIF8", 4}, {2, "\x89PNG", 4}};
    for (const Signature& s : kSignatures) {
        // The length test comes before memcmp so that input shorter than a signature is never read
        // past its end.
        if (!bytes || size < s.length || std::memcmp(bytes, s.bytes, s.length) != 0) continue;
        // What the decode charged to the image budget is the background's until its image goes.
        const bool loaded = loadChargingImage(imageCharge, [&] {
            DibImage* dib = images().decodeToDib ? images().decodeToDib(s.format, bytes, size) : nullptr;
            if (!dib) return false;
            setFromDib(dib, removeBack, smoothEdges, preloadTexture, conversion);
            // setFromDib keeps no pointer to the DIB, so it can be freed as soon as the image is
            // made.
            if (images().deleteDib) images().deleteDib(dib);
            return true;
        });
        if (loaded) return true;
    }
    debugOutputStream.print("Background image %s could not be decoded\n", source ? source : "");
    return false;
}

// ---- the table ----

bool isWebAddress(const char* path) {
    return path && (std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0);
}

void resetBackgroundTable() { deleteEveryBackgroundAndName(); }

bool loadBackgrounds(ByteReader& chunk) {
    // The offsets are read before the old table is dropped, so a bad list leaves the loaded
    // backgrounds untouched.
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) return false;
    resetBackgroundTable();
    table.backgrounds.assign(offsets.size(), nullptr);
    table.names.assign(offsets.size(), nullptr);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // A zero offset keeps its slot, empty and unnamed, so that later ids still match their
        // place in the file.
        if (!offsets[i]) continue;
        auto* background = new Background();
        // Stored before it is read, so that on failure the table already owns it and a later reset
        // frees it.
        table.backgrounds[i] = background;
        if (!background->readFromData(chunk, offsets[i])) return false;
        ByteReader entry = chunk.recordAt(offsets[i], 4, "background entry");
        const uint32_t nameOffset = entry.u32();
        const char* text = nameOffset ? chunk.textAt(nameOffset, "background name") : nullptr;
        // This catches errors from both the entry and the text, because the readers share one
        // error record. It must come before the copy, since textAt returns an empty string on
        // failure.
        if (chunk.failed()) return false;
        table.names[i] = text ? duplicateString(text) : generatedName(int32_t(i));
    }
    return true;
}

int32_t backgroundCount() { return int32_t(table.backgrounds.size()); }

// The table stores pointers, so a result stays valid while the table grows, until that background
// is deleted.
Background* getBackground(int32_t id) {
    return id >= 0 && size_t(id) < table.backgrounds.size() ? table.backgrounds[size_t(id)] : nullptr;
}

bool backgroundExists(int32_t id) { return getBackground(id) != nullptr; }

const char* backgroundName(int32_t id) {
    if (id < 0 || size_t(id) >= table.names.size() || !table.names[size_t(id)]) return kEmptyText;
    return table.names[size_t(id)];
}

// Names may repeat; the lowest id wins.
int32_t findBackgroundByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < table.backgrounds.size(); ++i)
        if (table.backgrounds[i] && table.names[i] && std::strcmp(table.names[i], name) == 0) return int32_t(i);
    return -1;
}

void appendEmptyBackground() {
    // Taken before either vector grows, so the number in the name equals the new id. Emptied slots
    // are not reused.
    auto index = int32_t(table.backgrounds.size());
    table.names.push_back(generatedName(index));
    table.backgrounds.push_back(new Background());
}

int32_t addEmptyBackground() {
    appendEmptyBackground();
    return backgroundCount() - 1;
}

// A web address gets its slot at once and the id is returned while it is still empty. A missing
// file adds no slot, but one that fails to decode still returns the id of an empty background. The
// conversion flag is the opposite of removeBack.
int32_t addBackgroundFromFile(const char* path, bool removeBack, bool smooth, bool preload) {
    if (!path) return -1;
    if (isWebAddress(path)) {
        const int32_t index = addEmptyBackground();
        startDownload(path, index, removeBack, smooth, preload);
        return index;
    }
    if (!fileExists(path)) return -1;
    const int32_t index = addEmptyBackground();
    getBackground(index)->loadFromFile(path, removeBack, smooth, preload, !removeBack);
    return index;
}

// A missing file leaves the old background as it was, while one that does not decode empties it.
// For a web address the old contents stay and only an empty slot is filled.
bool replaceBackgroundFromFile(int32_t id, const char* path, bool removeBack, bool smooth, bool preload) {
    if (id < 0 || id >= backgroundCount() || !path) return false;
    if (isWebAddress(path)) {
        backgroundForReplace(id);
        startDownload(path, id, removeBack, smooth, preload);
        return false;
    }
    if (!fileExists(path)) return false;
    return backgroundForReplace(id)->loadFromFile(path, removeBack, smooth, preload, !removeBack);
}

// Unlike addBackgroundFromFile, this removes the back with the conversion flag also on, and has no
// download branch.
int32_t addBackgroundFromFileLegacy(const char* path, bool preload) {
    if (!path || !fileExists(path)) return -1;
    const int32_t index = addEmptyBackground();
    getBackground(index)->loadFromFile(path, true, false, preload, true);
    return index;
}

// True means that the id and the file exist, not that the image decoded.
bool replaceBackgroundFromFileLegacy(int32_t id, const char* path, bool preload) {
    if (id < 0 || id >= backgroundCount() || !path || !fileExists(path)) return false;
    backgroundForReplace(id)->loadFromFile(path, true, false, preload, true);
    return true;
}

// The slot stays in the table, so the other ids and backgroundCount do not change.
bool deleteBackground(int32_t id) {
    Background* background = getBackground(id);
    if (!background) return false;
    delete background;
    table.backgrounds[size_t(id)] = nullptr;
    freeTracked(table.names[size_t(id)]);
    table.names[size_t(id)] = nullptr;
    return true;
}

int32_t duplicateBackground(int32_t id) {
    const Background* source = getBackground(id);
    if (!source) return -1;
    const int32_t index = addEmptyBackground();
    Background* copy = getBackground(index);
    copy->assign(*getBackground(id));
    // A page-backed source gives the copy pixels of its own here; if the read-back fails, the copy
    // goes on sharing the page entry. A source with an image was already copied by assign.
    copy->copyPageToImage();
    return index;
}

// An empty target slot is filled first. Assigning a background to itself succeeds and changes
// nothing.
bool assignBackground(int32_t target, int32_t source) {
    const Background* from = getBackground(source);
    if (!from || target < 0 || target >= backgroundCount()) return false;
    backgroundForReplace(target)->assign(*from);
    return true;
}

void rebuildBackgroundTextures() {
    for (Background* b : table.backgrounds)
        if (b) b->rebuildTexture();
}

// Images and page entries are kept, so rebuildBackgroundTextures can restore the owned textures
// afterwards.
void freeBackgroundTextures() {
    for (Background* b : table.backgrounds)
        if (b) b->freeTexture();
}

void shutdownBackgrounds() {
    // The destructors that run next find the texture id at -1 and do not free it again.
    freeBackgroundTextures();
    deleteEveryBackgroundAndName();
}

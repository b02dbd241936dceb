/*
 * Converts sprites between game text, PNG frames, packed texture pages and the binary forms of a
 * sprite: SPRT chunk entries and stream records. For a chunk, a parsed block gets its files
 * loaded, its frames are packed into pages, which yields the texture-page records and the page
 * indexes in each sprite, and the chunk writer then turns those indexes into offsets. That order
 * matters, because the writer counts page indexes and not images. Masks come from the alpha of the
 * loaded frames, or from raw bytes given in the text. The listing functions walk the chunks back
 * into text and need the TPAG chunk to turn frame offsets into indexes again.
 */
#include "tools/sprite_chunk.h"

#include <algorithm>

#include "data/byte_reader.h"
#include "data/memory_stream.h"
#include "data/skeleton_scramble.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "tools/chunk_text.h"
#include "tools/data_file_builder.h"
#include "tools/embedded_textures.h"

namespace {

using namespace chunk_text;

// The starting width of a page; a wider cell gets a page of its own width.
constexpr int32_t kPageWidth = 1024;
constexpr int32_t kMaxPageSide = 8192;  // the largest side a RAW texture may have
// Every frame is framed by this many pixels repeating its edge, so that a sprite
// drawn with interpolation never takes colour from its neighbour on the page.
constexpr int32_t kBorder = 1;

// Serves both for the trimmed part of a frame and for a cell on a page; x and y are the top left
// corner.
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// The rectangle around the pixels whose alpha is not 0; 1 x 1 at the corner when none is.
Rect opaqueRect(const SpriteFrameImage& image) {
    // The bounds start inverted, so the first visible pixel sets all four, and a right edge still
    // at -1 means that none was found.
    int32_t left = image.width, top = image.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + 3]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // A fully transparent frame keeps one pixel, so its cell and record do not end up with a size
    // of zero.
    if (right < 0) return {0, 0, 1, 1};
    // Both edges are inclusive, hence the + 1: columns 3 to 5 give a width of 3.
    return {left, top, right - left + 1, bottom - top + 1};
}

// A negative width means that no size was given; the first frame then decides, and a sprite
// without frames counts as 1 wide. The height below works the same way.
int32_t spriteWidth(const SpriteDeclaration& s) {
    return s.width >= 0 ? s.width : s.images.empty() ? 1 : s.images[0].width;
}
int32_t spriteHeight(const SpriteDeclaration& s) {
    return s.height >= 0 ? s.height : s.images.empty() ? 1 : s.images[0].height;
}

// A page is filled in shelves, rows of cells set side by side. shelfX and shelfY are the next free
// corner, shelfHeight is the tallest cell of the current shelf, and usedWidth is the furthest
// right edge reached, to which the page is cut at the end.
struct Page {
    int32_t width = 0, height = 0;
    int32_t usedWidth = 0;
    int32_t shelfX = 0, shelfY = 0, shelfHeight = 0;
    std::vector<uint8_t> rgba;  // grown as shelves are added (width fixed)
};

// The width passed in is that of the cell, border included, so the cell that opens a page fits
// across it.
Page newPage(int32_t frameWidth) {
    Page page;
    page.width = std::max(kPageWidth, frameWidth);
    return page;
}

}  // namespace

// The decoder lends its cached pixels, so they are copied out before the cache is released, and
// the release happens on both paths. On failure the width, height and pixels of the caller stay
// unchanged.
bool decodePngToRgba(const std::vector<uint8_t>& bytes, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba) {
    int w = 0, h = 0;
    const uint32_t* pixels = decodePngCached(bytes.data(), bytes.size(), &w, &h, false);
    if (!pixels) {
        releaseCachedPng();
        return false;
    }
    width = w;
    height = h;
    rgba.resize(size_t(w) * size_t(h) * 4);
    for (size_t k = 0; k < size_t(w) * size_t(h); ++k) {
        // The word 0x80FF4000 becomes the bytes FF 40 00 80: red, green, blue, then alpha.
        uint32_t p = pixels[k];  // 0xAARRGGBB
        rgba[k * 4] = uint8_t(p >> 16);
        rgba[k * 4 + 1] = uint8_t(p >> 8);
        rgba[k * 4 + 2] = uint8_t(p);
        rgba[k * 4 + 3] = uint8_t(p >> 24);
    }
    releaseCachedPng();
    return true;
}

std::vector<uint32_t> texturePageRecordOffsets(std::vector<uint8_t>& file, uint32_t pagesAt, uint32_t pagesLength,
                                               DataError& dataError) {
    // A zero length stands for no TPAG chunk and gives an empty list, so any nonzero frame offset
    // looked up in it later is not found.
    if (!pagesLength) return {};
    ByteReader pages = ByteReader::forChunk(file.data(), uint32_t(file.size()), pagesAt, pagesLength, &dataError,
                                            "data file", makeChunkTag("TPAG"));
    return pages.offsetList();
}

namespace {

// The block of a skeletal entry after its skipped word: skeleton text length,
// atlas text length, PNG byte count, the page's width and height, then the
// scrambled skeleton text, the scrambled atlas text and the PNG.
bool loadSkeletonBlock(SpriteDeclaration& s, const std::string& baseDirectory, std::string& error) {
    // The block ends up in kindData, which writeSpriteChunk writes for extended entries of a kind
    // other than 0. Checking here instead of in the parser lets the layout line come before or
    // after the skeleton line.
    if (!s.extended || s.kind != 2) {
        error = "sprite " + s.name + ": a skeleton line needs layout extended 2";
        return false;
    }
    std::vector<uint8_t> files[3];
    const std::string* names[3] = {&s.skeletonFile, &s.atlasFile, &s.pageFile};
    for (int k = 0; k < 3; ++k) {
        const std::string& file = *names[k];
        std::string path = file[0] == '/' || baseDirectory.empty() ? file : baseDirectory + "/" + file;
        if (!readFileBytes(path, files[k], error)) {
            // The error already holds the bare reason from the failed read; it is wrapped here
            // with the line, the sprite and the file.
            error = fileLinePrefix(s.skeletonLine) + "sprite " + s.name + ": skeleton " + file + ": " + error;
            return false;
        }
    }
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The page is decoded for its size and to reject other formats; the block stores the PNG bytes
    // as they were read.
    if (!decodePngToRgba(files[2], width, height, rgba)) {
        error = "sprite " + s.name + ": skeleton page " + s.pageFile + " is not a PNG image";
        return false;
    }
    // The texts are scrambled in place, so their lengths stay as they were and the header below
    // can take them from the same buffers. The PNG is left as it is.
    scrambleSkeletonText(files[0].data(), files[0].size());
    scrambleSkeletonText(files[1].data(), files[1].size());
    // Drops bytes from an earlier data line or an earlier load, which would otherwise stand in
    // front of the header.
    s.kindData.clear();
    // Five words, 20 bytes in all, lowest byte first: a length of 300 is stored as 2C 01 00 00.
    for (int32_t v : {int32_t(files[0].size()), int32_t(files[1].size()), int32_t(files[2].size()), width, height})
        for (int shift = 0; shift < 32; shift += 8) s.kindData.push_back(uint8_t(uint32_t(v) >> shift));
    for (const auto& bytes : files) s.kindData.insert(s.kindData.end(), bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// Returns an empty string on success, otherwise the tail of a message that the caller puts
// directly behind the file name; hence the leading colon or space.
std::string loadImageFile(SpriteFrameImage& image, const std::string& baseDirectory) {
    const std::string path = image.file[0] == '/' || baseDirectory.empty() ? image.file : baseDirectory + "/" + image.file;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFileBytes(path, bytes, error)) return ": " + error;
    if (!decodePngToRgba(bytes, image.width, image.height, image.rgba)) return " is not a PNG image";
    return "";
}

bool loadSpriteFrameFiles(std::vector<SpriteDeclaration>& sprites, const std::string& baseDirectory, std::string& error) {
    for (SpriteDeclaration& s : sprites) {
        if (!s.skeletonFile.empty() && !loadSkeletonBlock(s, baseDirectory, error)) return false;
        if (!loadVectorBitmapFiles(s.vector, baseDirectory, error)) {
            error = "sprite " + s.name + ": " + error;
            return false;
        }
        for (SpriteFrameImage& image : s.images) {
            // Frames without a file, and frames whose pixels are already there, are kept, so
            // images filled in memory pass through and a second call does not read the frames
            // again.
            if (image.file.empty() || !image.rgba.empty()) continue;
            const std::string why = loadImageFile(image, baseDirectory);
            if (!why.empty()) {
                error = fileLinePrefix(image.line) + "sprite " + s.name + ": frame " + image.file + why;
                return false;
            }
        }
        // packedSpriteMasks reads the pixels of every frame with the width and height of the
        // first, so a smaller frame would be read past its end.
        for (const SpriteFrameImage& image : s.images)
            if (image.width != s.images[0].width || image.height != s.images[0].height) {
                error = "sprite " + s.name + ": frames differ in size";
                return false;
            }
    }
    return true;
}

// Trims each frame, puts it on a page with its border and appends one record per frame, then one
// texture per page. Sprites without images are passed over and keep the page indexes from their
// frame_page lines. The frames must be loaded first, as their pixels are read here.
void packSpriteFrames(std::vector<SpriteDeclaration>& sprites, std::vector<TexturePageRecord>& records,
                      std::vector<TextureEntry>& textures) {
    std::vector<Page> pages;
    struct Placed {
        size_t page;
        Rect at;
    };
    // Finds room for a cell, border included, on the last page; earlier pages are not searched
    // again. On a page 1024 wide, a 600 x 50 cell takes the corner 0, 0. A 500 x 30 cell no longer
    // fits beside it, since 600 + 500 exceeds 1024, and opens a shelf at y 50.
    auto place = [&](int32_t w, int32_t h) -> Placed {
        if (pages.empty()) pages.push_back(newPage(w));
        Page* page = &pages.back();
        if (page->shelfX + w > page->width) {  // next shelf
            page->shelfY += page->shelfHeight;
            page->shelfX = 0;
            page->shelfHeight = 0;
        }
        // Tested after the move to a new shelf, so the height check uses the row where the cell
        // would really go.
        if (w > page->width || page->shelfY + h > kMaxPageSide) {
            pages.push_back(newPage(w));
            page = &pages.back();
        }
        // The position is recorded before the shelf moves on.
        Placed p{pages.size() - 1, {page->shelfX, page->shelfY, w, h}};
        page->shelfX += w;
        page->usedWidth = std::max(page->usedWidth, p.at.x + w);
        page->shelfHeight = std::max(page->shelfHeight, h);
        page->height = std::max(page->height, page->shelfY + h);
        // The page grows downwards only, so the row length stays the same and pixels already
        // placed keep their offsets. New bytes are 0, which leaves unused areas transparent.
        page->rgba.resize(size_t(page->width) * size_t(page->height) * 4);
        return p;
    };
    // Textures that were there before keep their indexes; the new pages are numbered after them.
    const auto firstTexture = int32_t(textures.size());
    for (SpriteDeclaration& s : sprites) {
        if (s.images.empty()) continue;
        // The indexes are rebuilt from the images, which replaces any frame_page lines and keeps a
        // repeated call from doubling them.
        s.pages.clear();
        for (const SpriteFrameImage& image : s.images) {
            Rect trim = opaqueRect(image);
            Placed p = place(trim.w + 2 * kBorder, trim.h + 2 * kBorder);
            // This reference is taken after place has returned, since adding a page can move the
            // whole vector.
            Page& page = pages[p.page];
            // The cell holds the frame and, around it, its nearest edge pixel repeated.
            for (int32_t y = 0; y < p.at.h; ++y)
                for (int32_t x = 0; x < p.at.w; ++x) {
                    // Clamping yields the repeated edge: a trimmed width of 3 gives a cell 5 wide,
                    // whose columns read source columns 0, 0, 1, 2, 2.
                    const int32_t fx = std::clamp(x - kBorder, 0, trim.w - 1);
                    const int32_t fy = std::clamp(y - kBorder, 0, trim.h - 1);
                    size_t from = (size_t(trim.y + fy) * size_t(image.width) + size_t(trim.x + fx)) * 4;
                    size_t to = (size_t(p.at.y + y) * size_t(page.width) + size_t(p.at.x + x)) * 4;
                    std::copy_n(image.rgba.begin() + long(from), 4, page.rgba.begin() + long(to));
                }
            // The record must point at the frame itself, so the position steps over the border.
            p.at.x += kBorder;
            p.at.y += kBorder;
            TexturePageRecord record;
            // In order: the place on the page, the trimmed size, the offset of the trimmed part in
            // the full frame, that size again, and the full size. A 32 x 32 frame visible in
            // columns 4 to 11 and rows 2 to 9, placed first, gives 1 1 8 8 4 2 8 8 32 32.
            const uint16_t fields[10] = {uint16_t(p.at.x), uint16_t(p.at.y), uint16_t(trim.w), uint16_t(trim.h),
                                         uint16_t(trim.x), uint16_t(trim.y), uint16_t(trim.w), uint16_t(trim.h),
                                         uint16_t(image.width), uint16_t(image.height)};
            std::copy(std::begin(fields), std::end(fields), record.fields);
            record.texture = int16_t(firstTexture + int32_t(p.page));
            // The index is read before the record is appended, so it is the one the record is
            // about to get.
            s.pages.push_back(int32_t(records.size()));
            records.push_back(record);
        }
    }
    // Each page is cut to the width its frames use.
    for (const Page& page : pages) {
        // Cutting changes the row length, so rows are copied one by one: a page 1024 wide with 300
        // columns in use goes from 4096 to 1200 bytes a row.
        const auto rowBytes = size_t(page.usedWidth) * 4;
        std::vector<uint8_t> rgba(rowBytes * size_t(page.height));
        for (int32_t y = 0; y < page.height; ++y)
            std::copy_n(page.rgba.begin() + long(size_t(y) * size_t(page.width) * 4), rowBytes,
                        rgba.begin() + long(size_t(y) * rowBytes));
        textures.push_back({0, rawTexturePayload(uint32_t(page.usedWidth), uint32_t(page.height), 0, rgba)});
    }
}

// Returns the masks one after another, with their number in maskCount. Any nonzero raw count,
// negative ones included, takes precedence and is passed on with its bytes unchecked against the
// sprite's size; a count of 0 falls through to the masks worked out from the frames.
std::vector<uint8_t> packedSpriteMasks(const SpriteDeclaration& s, int32_t& maskCount) {
    if (s.rawMaskCount) {
        maskCount = s.rawMaskCount;
        return s.rawMasks;
    }
    maskCount = 0;
    std::vector<uint8_t> out;
    if (s.masks == SpriteMaskMode::None || s.images.empty()) return out;
    // Each row starts on a new byte: 10 pixels take 2 bytes, and the last 6 bits stay 0.
    const int32_t w = s.images[0].width, h = s.images[0].height, rowBytes = (w + 7) / 8;
    auto opaque = [&](const SpriteFrameImage& image, int32_t x, int32_t y) {
        return image.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] != 0;
    };
    // Appends one mask; covered decides each pixel. The leftmost pixel is the highest bit, so
    // column 10 sets bit 0x20 of the second byte.
    auto emit = [&](auto&& covered) {
        for (int32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> row(size_t(rowBytes), 0);
            for (int32_t x = 0; x < w; ++x)
                if (covered(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
        }
        ++maskCount;
    };
    // Per-frame mode gives as many masks as frames; shared mode gives a single one, set wherever
    // at least one frame is visible.
    if (s.masks == SpriteMaskMode::PerFrame) {
        for (const SpriteFrameImage& image : s.images) emit([&](int32_t x, int32_t y) { return opaque(image, x, y); });
    } else {
        emit([&](int32_t x, int32_t y) {
            return std::any_of(s.images.begin(), s.images.end(), [&](const SpriteFrameImage& i) { return opaque(i, x, y); });
        });
    }
    return out;
}

namespace {

// Starts from a blank image of at least 1 x 1, so a frame without pixels, or with too few for its
// size, is still written as a valid image.
void writeStreamImage(MemoryStream& out, const SpriteFrameImage& frame) {
    PixelImage image;
    image.constructFilled(std::max(frame.width, 1), std::max(frame.height, 1), 0);
    if (frame.width > 0 && frame.height > 0 && frame.rgba.size() >= size_t(frame.width) * size_t(frame.height) * 4) {
        for (size_t i = 0, n = size_t(frame.width) * size_t(frame.height); i < n; ++i) {
            const uint8_t* p = &frame.rgba[i * 4];
            // Puts alpha on top, then red, green and blue, the reverse of the split in
            // decodePngToRgba.
            image.pixels()[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    image.writeToStream(&out);
}

// Record version 542 carries the size, box and flags in front of the origin and has no mask data;
// other versions start at the origin and end with the masks. Without a given size or frames the
// size is 0 here, where the chunk writer uses 1.
void writeStreamRecord(MemoryStream& out, const SpriteDeclaration& s, int32_t recordVersion) {
    const int32_t frames = int32_t(s.images.size());
    const int32_t w = s.width >= 0 ? s.width : frames ? s.images[0].width : 0;
    const int32_t h = s.height >= 0 ? s.height : frames ? s.images[0].height : 0;
    out.writeInt32(recordVersion);
    if (recordVersion == 542) {
        out.writeInt32(w);
        out.writeInt32(h);
        out.writeInt32(s.bboxLeft);
        // A negative right or bottom edge means the last column or row: a width of 32 gives 31.
        out.writeInt32(s.bboxRight >= 0 ? s.bboxRight : w - 1);
        out.writeInt32(s.bboxBottom >= 0 ? s.bboxBottom : h - 1);
        out.writeInt32(s.bboxTop);
        out.writeBool(s.transparent);
        out.writeBool(s.smooth);
        out.writeBool(s.preload);
        out.writeInt32(s.bboxMode);
        out.writeBool(s.precise);
    }
    out.writeInt32(s.xOrigin);
    out.writeInt32(s.yOrigin);
    out.writeInt32(frames);
    for (const SpriteFrameImage& frame : s.images) writeStreamImage(out, frame);
    if (recordVersion == 542) return;
    // Tells the reader whether a mask follows for each frame or one for all of them.
    out.writeBool(s.masks == SpriteMaskMode::PerFrame);
    if (frames == 0) return;
    int32_t maskCount = 0;
    // Works on a copy without its raw count, so the masks are computed from the frames. The row
    // arithmetic below relies on the size of the first frame, which raw mask bytes need not match.
    SpriteDeclaration sized = s;
    sized.rawMaskCount = 0;
    const std::vector<uint8_t> packed = packedSpriteMasks(sized, maskCount);
    if (s.masks == SpriteMaskMode::None) {
        out.writeInt32(0);  // a mask of another version is skipped
        return;
    }
    const int32_t mw = s.images[0].width, mh = s.images[0].height, rowBytes = (mw + 7) / 8;
    for (int32_t m = 0; m < maskCount; ++m) {
        out.writeInt32(800);
        out.writeInt32(mw);
        out.writeInt32(mh);
        for (int i = 0; i < 4; ++i) out.writeInt32(0);
        // Masks lie back to back, each mh rows of rowBytes. The packed bits are spread out here to
        // one boolean per pixel.
        const uint8_t* rows = packed.data() + size_t(m) * size_t(mh) * size_t(rowBytes);
        for (int32_t y = 0; y < mh; ++y)
            for (int32_t x = 0; x < mw; ++x) out.writeBool(rows[size_t(y) * rowBytes + size_t(x / 8)] & (0x80 >> (x % 8)));
    }
}

}  // namespace

// For version 800 each sprite goes into a stream of its own, which is then added compressed; for
// other versions the records are written straight into the main stream. The slot is created anew
// in each round, so nothing carries over from the sprite before.
std::vector<uint8_t> spriteStreamBytes(const std::vector<SpriteDeclaration>& sprites, int32_t version,
                                       int32_t recordVersion) {
    MemoryStream s;
    s.writeInt32(version);
    s.writeInt32(int32_t(sprites.size()));
    for (const SpriteDeclaration& d : sprites) {
        MemoryStream slot;
        MemoryStream& out = version == 800 ? slot : s;
        out.writeBool(true);
        out.writeString(d.name.c_str());
        writeStreamRecord(out, d, recordVersion);
        if (version == 800) s.writeCompressed(&slot);
    }
    // After the last write the position is the end of the data, so it serves as the length.
    return std::vector<uint8_t>(s.data(), s.data() + s.position());
}

// Writes the offset table, then the entries in order. pageCount must match the records in the page
// chunk, because frame offsets are computed from it. When a sprite fails, the entries before it
// are already in the form, so the form should not be finished after an error.
bool writeSpriteChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<SpriteDeclaration>& sprites,
                      FormBuilder::ChunkId pageChunk, size_t pageCount, bool layerMode, std::string& error) {
    size_t tableAt = putOffsetTable(form, chunk, int32_t(sprites.size()));
    for (size_t i = 0; i < sprites.size(); ++i) {
        const SpriteDeclaration& s = sprites[i];
        auto fail = [&](const std::string& why) {
            error = "sprite " + s.name + ": " + why;
            return false;
        };
        // Entries differ in length, so each table slot is filled in when its entry begins.
        form.setPositionOffset(chunk, tableAt + 4 * i, chunk, form.payload(chunk).size());
        if (s.nameless) form.putNullOffset(chunk); else form.putTextOffset(chunk, s.name);
        const int32_t w = spriteWidth(s), h = spriteHeight(s);
        form.putI32(chunk, w);
        form.putI32(chunk, h);
        form.putI32(chunk, s.bboxLeft);
        form.putI32(chunk, s.bboxRight >= 0 ? s.bboxRight : w - 1);
        form.putI32(chunk, s.bboxBottom >= 0 ? s.bboxBottom : h - 1);
        form.putI32(chunk, s.bboxTop);
        form.putI32(chunk, s.transparent);
        form.putI32(chunk, s.smooth);
        form.putI32(chunk, s.preload);
        form.putI32(chunk, s.bboxMode);
        form.putI32(chunk, s.precise);
        form.putI32(chunk, s.xOrigin);
        form.putI32(chunk, s.yOrigin);
        // The frames are counted from the page indexes, so images that have not been through
        // packSpriteFrames yet are written as no frames.
        const auto frames = int32_t(s.pages.size());
        auto frameList = [&]() {
            for (int32_t page : s.pages) {
                // A negative index comes from a frame_page line with a dash and becomes offset 0.
                if (page < 0) {
                    form.putI32(chunk, 0);
                } else if (pageChunk < 0 || size_t(page) >= pageCount) {
                    return fail("frame page " + std::to_string(page) + " is not a texture_page record");
                } else {
                    // The page chunk is taken to be a count word, one offset per page, then
                    // records of 22 bytes. With 3 pages, record 2 lies at 4 + 12 + 44 = 60.
                    form.putPositionOffset(chunk, pageChunk, 4 + 4 * pageCount + 22 * size_t(page));
                }
            }
            int32_t maskCount = 0;
            std::vector<uint8_t> masks = packedSpriteMasks(s, maskCount);
            // The mask count is written even when it is 0, since a reader expects that word after
            // the frames.
            form.putI32(chunk, maskCount);
            form.putBytes(chunk, masks.data(), masks.size());
            return true;
        };
        if (!s.extended) {
            if (s.zeroCount && !layerMode) return fail("a zero count word needs layer mode");
            // In layer mode a first word of 0 tells the reader that the real count follows. A
            // sprite without frames therefore needs two zeros; with one, the mask count after it
            // would be taken for the frame count.
            if (layerMode && (s.zeroCount || frames == 0)) form.putI32(chunk, 0);
            form.putI32(chunk, frames);
            if (!frameList()) return false;
            continue;
        }
        // The -1 stands where a plain entry has its frame count and so marks the extended layout.
        form.putI32(chunk, -1);
        form.putI32(chunk, 0);  // not read
        form.putI32(chunk, s.kind);
        if (layerMode) form.putF32(chunk, s.playbackSpeed);
        // Kind 0 has a frame count in layer mode alone. Elsewhere there is no word to hold it, so
        // frames are refused and just the mask count follows.
        if (s.kind == 0) {
            if (layerMode) {
                form.putI32(chunk, frames);
            } else if (frames) {
                return fail("an extended bitmap entry holds frames in layer mode only");
            }
            if (!frameList()) return false;
        } else {
            if (s.kind == 1 || s.kind == 2) form.putI32(chunk, 0);  // the skipped word
            // A vector block parsed from text takes precedence over raw data bytes. Other kinds,
            // and kind 1 without such a block, write kindData unchanged.
            if (s.kind == 1 && s.vector.present) {
                const std::vector<uint8_t> block = vectorBlockBytes(s.vector);
                form.putBytes(chunk, block.data(), block.size());
            } else {
                form.putBytes(chunk, s.kindData.data(), s.kindData.size());
            }
        }
    }
    return true;
}

bool parseSpriteBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      SpriteDeclaration& s, std::string& error) {
    if (head.size() != 2) {
        error = "sprite takes a name (- for none)";
        return false;
    }
    s.name = head[1];
    s.nameless = s.name == "-";
    return readBlock(lines, next, "sprite", error, [&](const std::vector<std::string>& w, std::string& problem) {
        const std::string& key = w[0];
        // Lines of a vector block have their own parser and are sorted out first, so their keys do
        // not reach the unknown-line error.
        if (isVectorBlockLine(key)) return parseVectorBlockLine(w, s.vector, problem);
        // Reads n numbers into the given fields. The word count is tested before each word is
        // read, so the index stays inside the line as long as n equals the number of pointers
        // passed. A bad later number leaves the earlier fields changed.
        auto numbers = [&](size_t n, std::initializer_list<int32_t*> out) {
            int64_t v;
            size_t k = 1;
            for (int32_t* o : out) {
                if (w.size() != n + 1 || !parseNumber(w[k++], INT32_MIN, INT32_MAX, v)) {
                    problem = key + " takes " + std::to_string(n) + " number" + (n > 1 ? "s" : "");
                    return false;
                }
                *o = int32_t(v);
            }
            return true;
        };
        auto flag = [&](bool& out) {
            int32_t v;
            if (!numbers(1, {&v})) return false;
            out = v != 0;
            return true;
        };
        if (key == "size") return numbers(2, {&s.width, &s.height});
        if (key == "origin") return numbers(2, {&s.xOrigin, &s.yOrigin});
        // The text gives left, top, right, bottom, while the chunk stores left, right, bottom,
        // top; listSpriteChunk swaps them back.
        if (key == "box") return numbers(4, {&s.bboxLeft, &s.bboxTop, &s.bboxRight, &s.bboxBottom});
        if (key == "box_mode") return numbers(1, {&s.bboxMode});
        if (key == "transparent") return flag(s.transparent);
        if (key == "smooth") return flag(s.smooth);
        if (key == "preload") return flag(s.preload);
        if (key == "precise") return flag(s.precise);
        if (key == "frame") {
            if (w.size() != 2) {
                problem = "frame takes a PNG file";
                return false;
            }
            // Size and pixels stay empty until loadSpriteFrameFiles reads the file; the line is
            // kept for its error message.
            s.images.push_back({w[1], 0, 0, {}, int32_t(next)});
            return true;
        }
        if (key == "frame_page") {
            // A dash leaves v at -1, which the chunk writer turns into offset 0. Negative numbers
            // are refused by the range, so the dash is the one way to get it.
            int64_t v = -1;
            if (w.size() != 2 || (w[1] != "-" && !parseNumber(w[1], 0, INT32_MAX, v))) {
                problem = "frame_page takes a texture_page index or -";
                return false;
            }
            s.pages.push_back(int32_t(v));
            return true;
        }
        if (key == "masks") {
            if (w.size() == 2 && (w[1] == "none" || w[1] == "per_frame" || w[1] == "shared")) {
                s.masks = w[1] == "none" ? SpriteMaskMode::None
                          : w[1] == "per_frame" ? SpriteMaskMode::PerFrame : SpriteMaskMode::Shared;
                return true;
            }
            problem = "masks takes none, per_frame or shared";
            return false;
        }
        if (key == "mask_bytes" || key == "data") {
            int64_t count = 0;
            size_t from = 1;
            // Negative counts are allowed. The count is not compared with the number of bytes that
            // follow, so text can describe masks whose count and bytes disagree.
            if (key == "mask_bytes" && (w.size() < 2 || !parseNumber(w[1], INT32_MIN, INT32_MAX, count))) {
                problem = "mask_bytes takes a count and hex bytes";
                return false;
            }
            if (key == "mask_bytes") from = 2;
            std::string hex;
            // The words are joined first, so digits may be split by spaces in any way: 0A FF and
            // 0AFF give the same two bytes.
            for (size_t k = from; k < w.size(); ++k) hex += w[k];
            // After this check every pair is valid hex, so the stoul below cannot throw.
            if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                problem = key + " bytes are pairs of hex digits";
                return false;
            }
            std::vector<uint8_t>& out = key == "data" ? s.kindData : s.rawMasks;
            // Bytes are appended, so long data can be spread over several lines; for mask_bytes
            // the count of the last line holds.
            for (size_t k = 0; k < hex.size(); k += 2) out.push_back(uint8_t(std::stoul(hex.substr(k, 2), nullptr, 16)));
            if (key == "mask_bytes") s.rawMaskCount = int32_t(count);
            return true;
        }
        if (key == "skeleton") {
            if (w.size() != 4) {
                problem = "skeleton takes FILE.json FILE.atlas PAGE.png";
                return false;
            }
            // Just the names are stored; loadSkeletonBlock reads the files and checks the layout
            // once the whole block is known.
            s.skeletonFile = w[1];
            s.skeletonLine = int32_t(next);
            s.atlasFile = w[2];
            s.pageFile = w[3];
            return true;
        }
        if (key == "layout") {
            if (w.size() == 2 && (w[1] == "plain" || w[1] == "zero_count")) {
                s.extended = false;
                s.zeroCount = w[1] == "zero_count";
                return true;
            }
            int64_t kind;
            // The speed may be left out and is then 1. The fields are set after the whole line has
            // been accepted, so a bad layout line changes nothing.
            float speed = 1;
            if (w.size() >= 3 && w.size() <= 4 && w[1] == "extended" && parseNumber(w[2], INT32_MIN, INT32_MAX, kind) &&
                (w.size() == 3 || parseFloat(w[3], speed))) {
                s.extended = true;
                s.kind = int32_t(kind);
                s.playbackSpeed = speed;
                return true;
            }
            problem = "layout takes plain, zero_count or extended KIND [SPEED]";
            return false;
        }
        problem = "unknown sprite line " + key;
        return false;
    });
}

bool listTexturePageChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("TPAG"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // Ten unsigned words and one signed texture index, 2 bytes each, make up the 22 bytes.
        ByteReader r = chunk.recordAt(offsets[i], 22, "texture-page record");
        std::string line = "texture_page";
        for (int k = 0; k < 10; ++k) line += " " + std::to_string(r.u16());
        line += " " + std::to_string(r.i16());
        if (!r.failed()) out += line + "\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

// An entry holds the start of its payload but no length, so the entries are all read first and the
// starts sorted; each end is then worked out from the next start.
bool listTextureChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error) {
    DataError dataError;
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &dataError, "data file",
                                            makeChunkTag("TXTR"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // flag word, payload offset
    for (uint32_t offset : offsets) {
        ByteReader r = chunk.recordAt(offset, 8, "texture entry");
        uint32_t flag = r.u32();
        entries.emplace_back(flag, r.u32());
    }
    // A payload runs to the next payload, or to the end of the chunk.
    std::vector<uint32_t> starts;
    for (const auto& e : entries)
        if (e.second) starts.push_back(e.second);
    std::sort(starts.begin(), starts.end());
    for (const auto& [flag, payloadAt] : entries) {
        if (chunk.failed()) break;
        std::string line = "texture " + std::to_string(flag);
        if (!payloadAt) {
            out += line + " -\n";
            continue;
        }
        // Searching for a strictly greater start lets entries share a payload: with starts 100,
        // 100 and 180, both entries at 100 run to 180.
        auto after = std::upper_bound(starts.begin(), starts.end(), payloadAt);
        uint32_t end = after == starts.end() ? at + length : *after;
        // The bounds are tested before the subtraction, since an end at or before the start would
        // wrap round to a huge unsigned length.
        const uint8_t* bytes = payloadAt >= at && end <= at + length && payloadAt < end
                                   ? chunk.bytesAt(payloadAt, end - payloadAt, "texture payload")
                                   : nullptr;
        if (!bytes) {
            chunk.fail(payloadAt, "texture payload lies outside the chunk");
            break;
        }
        line += " ";
        char hex[3];
        for (uint32_t k = 0; k < end - payloadAt; ++k) {
            std::snprintf(hex, sizeof hex, "%02X", bytes[k]);
            line += hex;
        }
        out += line + "\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

bool listSpriteChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt, uint32_t pagesLength,
                     bool layerMode, std::string& out, std::string& error) {
    DataError dataError;
    const auto size = uint32_t(file.size());
    ByteReader chunk = ByteReader::forChunk(file.data(), size, at, length, &dataError, "data file", makeChunkTag("SPRT"));
    // Reports into the same dataError, so a damaged page list also makes the sprite listing fail.
    std::vector<uint32_t> pageOffsets = texturePageRecordOffsets(file, pagesAt, pagesLength, dataError);
    std::vector<uint32_t> offsets = chunk.offsetList();
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        if (!offsets[i]) {
            // A sprite's head line takes a name and no index, unlike that of a sound, so skipping
            // the slot would silently move every later sprite.
            chunk.fail(at, "sprite %zu is an empty slot, which game text cannot describe", i);
            break;
        }
        // The length of an entry is not known in advance, so the reader covers everything from its
        // start onwards.
        ByteReader e = chunk.restFrom(offsets[i], "sprite entry");
        uint32_t nameAt = e.u32();
        const char* name = nameAt ? chunk.textAt(nameAt, "sprite name") : nullptr;
        std::string text = "sprite " + (name ? quotedText(name) : std::string("-")) + "\n";
        int32_t f[13];
        // Stored order: width, height, left, right, bottom, top, transparent, smooth, preload, box
        // mode, precise, then the origin. The lines below pick from it by index.
        for (int32_t& v : f) v = e.i32();
        text += "    size " + std::to_string(f[0]) + " " + std::to_string(f[1]) + "\n";
        text += "    box " + std::to_string(f[2]) + " " + std::to_string(f[5]) + " " + std::to_string(f[3]) + " " +
                std::to_string(f[4]) + "\n";
        text += "    transparent " + std::to_string(f[6] != 0) + "\n    smooth " + std::to_string(f[7] != 0) +
                "\n    preload " + std::to_string(f[8] != 0) + "\n    box_mode " + std::to_string(f[9]) +
                "\n    precise " + std::to_string(f[10] != 0) + "\n";
        text += "    origin " + std::to_string(f[11]) + " " + std::to_string(f[12]) + "\n";
        // This word has three meanings: -1 opens an extended entry, 0 in layer mode says that the
        // real count follows, and other values are the frame count itself.
        int32_t count = e.i32();
        bool hasFrames = true;
        bool countFollows = false;
        if (count == -1) {
            e.skip(4);
            int32_t kind = e.i32();
            text += "    layout extended " + std::to_string(kind);
            if (layerMode) text += " " + floatText(e.f32());
            text += "\n";
            if (kind != 0) {
                if (kind == 1 || kind == 2) e.skip(4);
                hasFrames = false;
                // The kind's data runs to the next entry, or to the end of the chunk.
                uint32_t end = at + length;
                // Takes the nearest offset beyond this entry, which works even when the table is
                // not in the order of the entries.
                for (uint32_t o : offsets)
                    if (o > offsets[i] && o < end) end = o;
                // Kind 1 is decoded into vector lines, and a block that cannot be decoded fails
                // the listing instead of falling back to raw bytes. Other kinds print as hex, and
                // nothing is printed when no bytes remain.
                if (kind == 1 && !e.failed() && e.position() < end) {
                    std::string problem;
                    if (!listVectorBlock(&file[e.position()], end - e.position(), text, problem)) {
                        e.fail(e.position(), "%s", problem.c_str());
                        break;
                    }
                } else if (!e.failed() && e.position() <= end && end - e.position() > 0) {
                    text += "    data ";
                    char hex[3];
                    for (uint32_t k = e.position(); k < end; ++k) {
                        std::snprintf(hex, sizeof hex, "%02X", file[k]);
                        text += hex;
                    }
                    text += "\n";
                }
            }
            // Replaces the -1, which the range check below would reject. Outside layer mode an
            // extended bitmap has no count word, so it stays at 0 frames.
            count = 0;
            countFollows = layerMode;
        } else if (layerMode && count == 0) {
            countFollows = true;
            text += "    layout zero_count\n";
        }
        if (hasFrames) {
            if (countFollows) count = e.i32();
            // Each frame takes a 4-byte offset, so a count that cannot fit in the rest of the
            // chunk is refused before the loop starts. The 64-bit product cannot overflow.
            if (count < 0 || uint64_t(count) * 4 > e.remaining()) e.fail(e.position(), "bad frame count %d", count);
            for (int32_t k = 0; k < count && !e.failed(); ++k) {
                uint32_t offset = e.u32();
                if (!offset) {
                    text += "    frame_page -\n";
                    continue;
                }
                auto found = std::find(pageOffsets.begin(), pageOffsets.end(), offset);
                if (found == pageOffsets.end()) {
                    // The offset word has been read already, so stepping back 4 bytes reports
                    // where it stands.
                    e.fail(e.position() - 4, "frame offset 0x%X is not a texture-page record", offset);
                    break;
                }
                text += "    frame_page " + std::to_string(found - pageOffsets.begin()) + "\n";
            }
            int32_t masks = e.i32();
            if (masks > 0 && !e.failed()) {
                // Uses the size stored in the entry, with negative sides taken as 0: 2 masks of 10
                // x 4 pixels need 2 * 4 * 2 = 16 bytes. The total is compared with what remains
                // before it is narrowed to 32 bits.
                uint64_t bytes = uint64_t(masks) * uint64_t(std::max(f[1], 0)) * ((uint64_t(std::max(f[0], 0)) + 7) / 8);
                const uint8_t* p = bytes <= e.remaining() ? e.bytesAt(e.position(), uint32_t(bytes), "packed masks") : nullptr;
                if (!p) {
                    e.fail(e.position(), "packed masks run past the chunk");
                } else {
                    text += "    mask_bytes " + std::to_string(masks) + " ";
                    char hex[3];
                    for (uint64_t k = 0; k < bytes; ++k) {
                        std::snprintf(hex, sizeof hex, "%02X", p[k]);
                        text += hex;
                    }
                    text += "\n";
                }
            }
        }
        // The block is appended after this test, so a sprite that failed part way leaves no text
        // behind.
        if (e.failed()) break;
        out += text + "end\n";
    }
    if (dataError.failed) error = dataError.message;
    return !dataError.failed;
}

/*
 * Keeps a picture as one owned block of 32-bit 0xAARRGGBB words, top row first, and builds it from
 * a copy, a crop, a fill, a gradient, a stream or a DIB. Builders drop the old pixels, record the
 * new size and obtain memory through allocate, which alone marks the image as valid; an image that
 * could not be made therefore has a size but no pixels. DIB input passes the bounds check in
 * dibRows before it is copied, then finishDib may cut out a key colour and soften the edges. The
 * remaining methods edit the pixels in place or export them to DIBs, a compressed stream or a PNG,
 * and do nothing or report failure without valid pixels.
 */
#include "graphics/images/pixel_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/allocation_count.h"
#include "data/memory_stream.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/image_decoders.h"

namespace {

// The first 32-bit integer of a stored image selects its layout. Both layouts are read, but
// writeToStream produces only the compressed one.
constexpr int32_t kCompressedTag = 540;
constexpr int32_t kPlainTag = 800;

// The parameters are 64-bit so that the product of two int sizes cannot overflow. 8192 x 8192 is
// exactly 2^26 pixels and still passes; its 2^28 bytes fit the int byteSize.
bool sizeFits(int64_t w, int64_t h) { return w >= 1 && h >= 1 && w * h <= kMaxImagePixels; }

// Engine colours carry red in the low byte, so 0x0000FF (red) becomes the pixel 0xFFFF0000.
uint32_t opaqueOfEngineColour(uint32_t colour) { return 0xFF000000u | swapRedBlueColour(colour & 0xFFFFFF); }

// Built byte by byte, so the result depends on neither the host's byte order nor the alignment of
// p.
uint32_t readPixelWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writePixelWord(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A new DIB of the depth code whose rows hold the low bytesPerPixel bytes of each
// pixel word (red and blue exchanged first when asked); null when it cannot be made.
std::unique_ptr<DibImage> newDibFromPixels(const uint32_t* pixels, int width, int height, int depthCode,
                                           int bytesPerPixel, bool swapRedBlue) {
    // The depth and both sizes are set before lockRows, which hands back the row size used for
    // stepping. Rows are addressed by that size and not by width x bytesPerPixel, since a DIB row
    // may be padded.
    auto dib = newDibImage();
    dib->setDepthCode(depthCode);
    dib->setWidth(width);
    dib->setHeight(height);
    int rowSize = 0;
    uint8_t* rows = dib->lockRows(0, nullptr, &rowSize);
    if (!rows) return nullptr;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = rows + size_t(y) * size_t(rowSize);
        for (int x = 0; x < width; ++x, p += bytesPerPixel) {
            // The word goes through a four-byte buffer so that a 3-byte pixel writes only three
            // bytes and the last one cannot run past its row. Unswapped, 0xFF112233 is stored as
            // 33 22 11 and its alpha is dropped.
            uint8_t word[4];
            const uint32_t v = pixels[size_t(y) * size_t(width) + size_t(x)];
            writePixelWord(word, swapRedBlue ? swapRedBlueColour(v) : v);
            std::memcpy(p, word, size_t(bytesPerPixel));
        }
    }
    dib->unlockRows();
    return dib;
}

// Inflates at most capacity bytes of a zlib stream into out; false when the data
// is corrupt or ends before the stream does. Bytes past the capacity are ignored.
// *produced: the bytes written either way.
bool inflateAtMost(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t* produced) {
    // Zeroed because inflateInit reads the input fields and the allocator's opaque pointer before
    // any data is supplied.
    z_stream z{};
    // The library's window and state are counted with the rest of the process's memory.
    z.zalloc = [](voidpf, uInt items, uInt size) -> voidpf { return countedCalloc(items, size); };
    z.zfree = [](voidpf, voidpf block) { countedFree(block); };
    // This return leaves *produced unwritten, so the caller has to set it to 0 beforehand.
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.next_out = out;
    bool ok = false;
    size_t inLeft = length, outLeft = capacity;
    for (;;) {
        // zlib counts in 32 bits: feed both sides in pieces.
        if (z.avail_in == 0 && inLeft > 0) {
            z.avail_in = uInt(std::min<size_t>(inLeft, 1u << 30));
            inLeft -= z.avail_in;
        }
        if (z.avail_out == 0 && outLeft > 0) {
            z.avail_out = uInt(std::min<size_t>(outLeft, 1u << 30));
            outLeft -= z.avail_out;
        }
        // Tested before inflate is called, so a full buffer counts as success even when the
        // stream's end and checksum have not been reached.
        if (z.avail_out == 0) {  // every pixel byte is filled: the rest of the data is not needed
            ok = true;
            break;
        }
        // With no input left and nothing more to put out, inflate returns Z_BUF_ERROR, which is
        // not Z_OK; this is how truncated data ends the loop instead of spinning.
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Anything else than progress: corrupt data, a dictionary, or data that ended early.
        if (rc != Z_OK) break;
    }
    *produced = capacity - outLeft - z.avail_out;
    inflateEnd(&z);
    return ok;
}

// The DIB's rows when they lie inside its block and hold width pixels of the given size.
const uint8_t* dibRows(const DibImage& dib, int bytesPerPixel) {
    if (!dib.block() || !dib.rowPointer() || !sizeFits(dib.width(), dib.height())) return nullptr;
    // With the width at least 1, this also rejects a zero or negative row size before it is
    // converted to unsigned below.
    if (int64_t(dib.rowSize()) < int64_t(dib.width()) * bytesPerPixel) return nullptr;
    // A row pointer before the block wraps to a huge value here and fails the comparison with the
    // block size.
    const size_t start = size_t(dib.rowPointer() - dib.block());
    // The last row needs only its pixels, not its padding: 3 pixels of 3 bytes, rows of 12 and
    // height 2 need 12 + 9 = 21 bytes.
    const uint64_t needed = uint64_t(dib.rowSize()) * uint64_t(dib.height() - 1) + uint64_t(dib.width()) * bytesPerPixel;
    // start is compared first so that the subtraction cannot wrap below zero.
    if (start > dib.blockSize() || needed > dib.blockSize() - start) return nullptr;
    return dib.rowPointer();
}

}  // namespace

PixelImage::~PixelImage() { countedFree(block_.pixels); }

// Leaves width_ and height_ alone; callers set them when the image takes a new size.
void PixelImage::release() {
    countedFree(block_.pixels);
    block_ = PixelBlock{};
    valid_ = 0;
}

// The size is recorded before it is checked, so a refused or failed allocation still reports what
// was asked for. On success all pixels are 0, that is transparent black.
bool PixelImage::allocate(int w, int h) {
    release();
    width_ = w;
    height_ = h;
    if (!sizeFits(w, h)) return false;
    // calloc: a large block comes zeroed from the system, untouched until written.
    block_.pixels = static_cast<uint32_t*>(countedCalloc(size_t(w) * size_t(h), 4));
    if (!block_.pixels) return false;
    block_.byteSize = w * h * 4;
    valid_ = 1;
    return true;
}

// The self test has to come before release, which would otherwise free the very pixels to be
// copied. A source without pixels passes on only its size.
void PixelImage::constructCopy(const PixelImage& other) {
    if (&other == this) return;
    release();
    width_ = other.width_;
    height_ = other.height_;
    if (!other.valid() || !allocate(other.width_, other.height_)) return;
    std::memcpy(block_.pixels, other.block_.pixels, size_t(block_.byteSize));
}

void PixelImage::constructCrop(const PixelImage& other, int x, int y, int w, int h) {
    if (&other == this) return;
    release();
    // The rectangle is not clipped: it must lie wholly inside the source. With a source 10 wide, x
    // 6 and w 5 reach 11 and are refused. The sums are 64-bit so that large arguments cannot
    // overflow past the test.
    if (!other.valid() || x < 0 || y < 0 || w < 1 || h < 1 || int64_t(x) + w > other.width_ ||
        int64_t(y) + h > other.height_) {
        width_ = w;
        height_ = h;
        return;
    }
    if (!allocate(w, h)) return;
    for (int row = 0; row < h; ++row)
        std::memcpy(block_.pixels + size_t(row) * size_t(w),
                    other.block_.pixels + size_t(y + row) * size_t(other.width_) + size_t(x), size_t(w) * 4);
}

// Sizes below 1 are raised to 1, so 0 x 0 gives a single pixel.
void PixelImage::constructFilled(int w, int h, uint32_t colour) {
    if (!allocate(std::max(w, 1), std::max(h, 1))) return;
    std::fill_n(block_.pixels, size_t(width_) * size_t(height_), opaqueOfEngineColour(colour));
}

// The gradient is painted into a temporary 24-bit DIB and then converted like any other DIB, so
// the drawing code deals with colour only and not with alpha.
void PixelImage::constructGradient(int w, int h, uint32_t colour1, uint32_t colour2, int kind) {
    release();
    const int W = std::max(w, 1), H = std::max(h, 1);
    if (!sizeFits(W, H)) {
        width_ = W;
        height_ = H;
        return;
    }
    DibImage dib;
    dib.setDepthCode(6);
    dib.setWidth(W);
    dib.setHeight(H);
    int rowSize = 0;
    uint8_t* rows = dib.lockRows(0, nullptr, &rowSize);
    if (!rows) return;
    auto put = [&](int x, int y, uint32_t c) {
        uint8_t* p = rows + size_t(y) * size_t(rowSize) + size_t(x) * 3;
        p[0] = uint8_t(c >> 16);  // blue
        p[1] = uint8_t(c >> 8);   // green
        p[2] = uint8_t(c);        // red
    };
    // Blend positions use the sizes clamped to 1, so no size divides by 0.
    auto c = [&](double t) { return mergeColour(colour1, colour2, float(t)); };
    // The shorter side, kept as a double so that m / 2.0 stays fractional for odd sizes.
    const double m = std::min(W, H);
    switch (kind) {
        case int(GradientKind::Horizontal):
            for (int x = 0; x < W; ++x) {
                // The position starts at 0 and stops short of 1: a width of 4 gives 0, 0.25, 0.5
                // and 0.75.
                const uint32_t col = c(double(x) / W);
                for (int y = 0; y < H; ++y) put(x, y, col);
            }
            break;
        case int(GradientKind::Vertical):
            for (int y = 0; y < H; ++y) {
                const uint32_t col = c(double(y) / H);
                for (int x = 0; x < W; ++x) put(x, y, col);
            }
            break;
        case int(GradientKind::Rectangle):
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Distance to the nearest edge, which forms nested rectangles. In a 5 x 5
                    // image the border has d 0 and the centre d 2, a blend position of 2 / 2.5 =
                    // 0.8.
                    const int d = std::min({y, H - 1 - y, x, W - 1 - x});
                    put(x, y, c(d / (m / 2.0)));
                }
            break;
        case int(GradientKind::Ellipse): {
            // Fills the corners first, because the ellipses below never reach them.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) put(x, y, colour1 & 0xFFFFFF);
            // Draws ellipses from the outside in, each one pixel smaller on every side, so later
            // ones overwrite the middle of earlier ones. As i stays below m / 2, both radii remain
            // above 0: a 5 x 5 image uses 2.5, 1.5 and 0.5. For a square image the work grows with
            // the cube of its side.
            for (int i = 0; i < m / 2.0; ++i) {
                const uint32_t col = c(i / (m / 2.0));
                const double rx = (W - 2.0 * i) / 2.0, ry = (H - 2.0 * i) / 2.0;
                for (int y = i; y <= H - 1 - i; ++y)
                    for (int x = i; x <= W - 1 - i; ++x) {
                        const double dx = (x - W / 2.0) / rx, dy = (y - H / 2.0) / ry;
                        if (dx * dx + dy * dy <= 1.0) put(x, y, col);
                    }
            }
            break;
        }
        case int(GradientKind::DoubleHorizontal):
            for (int x = 0; x < W; ++x) {
                // Mirrored about the middle: a width of 5 gives 0, 0.4, 0.8, 0.4 and 0.
                const uint32_t col = c(std::min(x, W - 1 - x) / (W / 2.0));
                for (int y = 0; y < H; ++y) put(x, y, col);
            }
            break;
        case int(GradientKind::DoubleVertical):
            for (int y = 0; y < H; ++y) {
                const uint32_t col = c(std::min(y, H - 1 - y) / (H / 2.0));
                for (int x = 0; x < W; ++x) put(x, y, col);
            }
            break;
        default: break;  // black
    }
    dib.unlockRows();
    // The conversion sets alpha to 255. Keying stays off, or each pixel sharing the bottom-left
    // colour would be cut out of the gradient.
    constructFromDib24or32(dib, false, false);
}

// An unknown tag consumes just its four bytes and leaves an empty 0 x 0 image.
void PixelImage::constructFromStream(MemoryStream* stream) {
    release();
    width_ = height_ = 0;
    if (!stream) return;
    const int32_t tag = stream->readInt32();
    if (tag == kCompressedTag) {
        // A false flag is the whole record of an image without pixels, as writeToStream leaves it,
        // so no sizes may be read after it.
        if (!stream->readBool()) return;
        const int32_t w = stream->readInt32(), h = stream->readInt32();
        const int32_t length = stream->readInt32();
        width_ = w;
        height_ = h;
        // The block is passed over whatever the sizes are, so what follows stays readable.
        const int64_t remaining = stream->size() - stream->position();
        // A stored length is only a claim: a negative one counts as 0, and 500 with 120 bytes left
        // becomes 120.
        const int64_t available = length < 0 ? 0 : std::min<int64_t>(length, remaining);
        // Taken before the position moves on, since the pointer must refer to the start of the
        // block.
        const uint8_t* data = stream->data() ? stream->data() + stream->position() : nullptr;
        stream->setPosition(stream->position() + available);
        if (!sizeFits(w, h) || !allocate(w, h)) return;
        // Inflated straight into the pixels, then read as little-endian words in place.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(block_.pixels);
        // Stays 0 when there is no data or zlib cannot start, in which case nothing needs
        // clearing.
        size_t produced = 0;
        if (!data || !inflateAtMost(data, size_t(available), bytes, size_t(block_.byteSize), &produced)) {
            std::memset(bytes, 0, produced);  // a block that cannot be inflated leaves them 0
            return;
        }
        // Only the inflated part needs reading; a short block leaves the rest 0.
        for (size_t i = 0; i < (produced + 3) / 4; ++i) block_.pixels[i] = readPixelWord(bytes + i * 4);
    } else if (tag == kPlainTag) {
        const int32_t w = stream->readInt32(), h = stream->readInt32();
        const int32_t length = stream->readInt32();
        width_ = w;
        height_ = h;
        const int64_t remaining = stream->size() - stream->position();
        const int64_t available = length < 0 ? 0 : std::min<int64_t>(length, remaining);
        const uint8_t* data = stream->data() ? stream->data() + stream->position() : nullptr;
        stream->setPosition(stream->position() + available);
        // Unlike the compressed layout, a block too short for all pixels is refused outright
        // instead of being filled in part. The position has already moved past it.
        if (!sizeFits(w, h) || !data || available < int64_t(w) * h * 4) return;
        if (!allocate(w, h)) return;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) block_.pixels[i] = readPixelWord(data + i * 4);
    }
}

// Keying has to run first, because smoothing works outward from pixels whose alpha is 0. Without
// key, smooth has no effect.
void PixelImage::finishDib(bool key, bool smooth) {
    if (!valid() || !key) return;
    keyOutBottomLeftColour();
    if (smooth) smoothTransparentEdges();
}

// Takes only depth code 7 and keeps the fourth byte of each pixel as alpha. Another depth, or rows
// that fail dibRows, leaves the size without pixels.
void PixelImage::constructFromDib(const DibImage& dib, bool key, bool smooth) {
    release();
    width_ = dib.width();
    height_ = dib.height();
    const uint8_t* rows = dib.depthCode() == 7 ? dibRows(dib, 4) : nullptr;
    if (!rows || !allocate(dib.width(), dib.height())) return;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = rows + size_t(y) * size_t(dib.rowSize());
        for (int x = 0; x < width_; ++x) block_.pixels[size_t(y) * size_t(width_) + size_t(x)] = readPixelWord(p + x * 4);
    }
    finishDib(key, smooth);
}

// Takes depth codes 6 (3 bytes a pixel) and 7 (4 bytes) and makes each pixel opaque; the fourth
// byte of a 32-bit pixel is ignored.
void PixelImage::constructFromDib24or32(const DibImage& dib, bool key, bool smooth) {
    release();
    width_ = dib.width();
    height_ = dib.height();
    const int depth = dib.depthCode();
    const int bytes = depth == 6 ? 3 : 4;
    const uint8_t* rows = depth == 6 || depth == 7 ? dibRows(dib, bytes) : nullptr;
    if (!rows || !allocate(dib.width(), dib.height())) return;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = rows + size_t(y) * size_t(dib.rowSize());
        for (int x = 0; x < width_; ++x, p += bytes)
            block_.pixels[size_t(y) * size_t(width_) + size_t(x)] =
                0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    finishDib(key, smooth);
}

void PixelImage::constructFromAnyDib(const DibImage& dib, bool key, bool smooth) {
    constructFromDib24or32(dib, key, smooth);
}

// With alpha set, a 24-bit DIB yields no pixels, because constructFromDib accepts only depth code
// 7.
void PixelImage::constructFromDibKeyed(const DibImage& dib, bool key, bool smooth, bool alpha) {
    if (alpha)
        constructFromDib(dib, key, smooth);
    else
        constructFromAnyDib(dib, key, smooth);
}

// Works only on an image that already has pixels. Assigning a source without pixels drops the ones
// held here.
void PixelImage::assign(const PixelImage& other) {
    if (!valid() || &other == this) return;
    constructCopy(other);
}

void PixelImage::setAlphaAll(uint8_t alpha) {
    if (!valid()) return;
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; ++i)
        block_.pixels[i] = (block_.pixels[i] & 0xFFFFFF) | uint32_t(alpha) << 24;
}

// The mask's brightness acts as a ceiling on alpha, so it can lower alpha but not raise it. The
// mask's own alpha is ignored, and pixels beyond the shared top-left area keep theirs.
void PixelImage::setAlphaFromMask(const PixelImage& mask) {
    if (!valid() || !mask.valid()) return;
    const int w = std::min(width_, mask.width_), h = std::min(height_, mask.height_);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t m = mask.block_.pixels[size_t(y) * size_t(mask.width_) + size_t(x)];
            const uint32_t mean = (((m >> 16) & 0xFF) + ((m >> 8) & 0xFF) + (m & 0xFF)) / 3;
            uint32_t& p = block_.pixels[size_t(y) * size_t(width_) + size_t(x)];
            // With alpha 200 and a mask colour of 0x306090, the mean is (48 + 96 + 144) / 3 = 96,
            // so alpha becomes 96.
            p = (p & 0xFFFFFF) | std::min(p >> 24, mean) << 24;
        }
}

// An unacceptable size or a failed allocation leaves the old image and its size untouched.
void PixelImage::resizeNearest(int newWidth, int newHeight) {
    if (!valid() || (newWidth == width_ && newHeight == height_) || !sizeFits(newWidth, newHeight)) return;
    auto* fresh = static_cast<uint32_t*>(countedCalloc(size_t(newWidth) * size_t(newHeight), 4));
    if (!fresh) return;
    for (int y = 0; y < newHeight; ++y) {
        // Rounds down to a source row: going from 3 rows to 5 reads rows 0, 0, 1, 1 and 2. The
        // product is 64-bit to avoid overflow.
        const int64_t sy = int64_t(y) * height_ / newHeight;
        for (int x = 0; x < newWidth; ++x) {
            const int64_t sx = int64_t(x) * width_ / newWidth;
            if (sx < width_ && sy < height_)
                fresh[size_t(y) * size_t(newWidth) + size_t(x)] = block_.pixels[size_t(sy) * size_t(width_) + size_t(sx)];
        }
    }
    // The old block is the source of the loop above, so it can be freed only now.
    countedFree(block_.pixels);
    block_.pixels = fresh;
    width_ = newWidth;
    height_ = newHeight;
    block_.byteSize = newWidth * newHeight * 4;
}

// The edges are inclusive, and a pixel counts as soon as its alpha is above 0.
PixelRect PixelImage::computeOpaqueBounds() const {
    if (!valid() || width_ < 1 || height_ < 1) return PixelRect{};
    // Starts inverted so that the first counted pixel sets all four edges. A fully transparent 10
    // x 8 image returns this start value, 9, 7, 0, 0, with left greater than right.
    PixelRect r{width_ - 1, height_ - 1, 0, 0};
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (block_.pixels[size_t(y) * size_t(width_) + size_t(x)] >> 24) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x);
                r.bottom = std::max(r.bottom, y);
            }
    return r;
}

// Alpha is lost, and the bytes stay in the order blue, green, red. The caller owns the DIB; null
// means no pixels or rows that could not be locked.
std::unique_ptr<DibImage> PixelImage::toDib24() const {
    return valid() ? newDibFromPixels(block_.pixels, width_, height_, 6, 3, false) : nullptr;
}

// Red and blue are exchanged here, unlike in toDib24, so each pixel's bytes begin red, green,
// blue.
std::unique_ptr<DibImage> PixelImage::toDib32() const {
    return valid() ? newDibFromPixels(block_.pixels, width_, height_, 7, 4, true) : nullptr;
}

void PixelImage::writeToStream(MemoryStream* stream) const {
    if (!stream) return;
    stream->writeInt32(kCompressedTag);
    stream->writeBool(valid());
    if (!valid()) return;
    stream->writeInt32(width_);
    stream->writeInt32(height_);
    // A second full-size copy of the pixels in little-endian order, so the stored bytes do not
    // depend on the host.
    MemoryStream bytes(block_.byteSize);
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; ++i) {
        uint8_t b[4];
        writePixelWord(b, block_.pixels[i]);
        bytes.writeBytes(b, 4);
    }
    // constructFromStream expects a 32-bit length and then zlib data after the height; this call
    // has to supply both.
    stream->writeCompressed(&bytes);
}

bool PixelImage::savePng(const char* path) const {
    if (!valid()) return false;
    // The swapped pixels go to a separate buffer, so saving leaves the image as it is.
    std::vector<uint8_t> rgba(size_t(block_.byteSize));
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; ++i)
        writePixelWord(&rgba[i * 4], swapRedBlueColour(block_.pixels[i]));
    return savePngFile(path, rgba.data(), width_, height_);
}

void PixelImage::keyOutBottomLeftColour() {
    if (!valid()) return;
    // Rows run from the top, so the bottom-left pixel opens the last row: index 15 in a 5 x 4
    // image. The key is copied out because the loop also clears that pixel.
    const uint32_t key = block_.pixels[size_t(height_ - 1) * size_t(width_)] & 0xFFFFFF;
    // Matches anywhere in the image are cleared, not just those connected to the corner, and alpha
    // plays no part in the comparison.
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; ++i)
        if ((block_.pixels[i] & 0xFFFFFF) == key) block_.pixels[i] &= 0xFFFFFF;
    bleedTransparentColour();
}

// Gives transparent pixels the colour of a visible neighbour, so that filtered drawing does not
// mix the key colour into the edges. The neighbours are tried in the order left, right, above,
// below.
void PixelImage::bleedTransparentColour() {
    if (!valid()) return;
    uint32_t* px = block_.pixels;
    const int w = width_, h = height_;
    auto at = [&](int x, int y) -> uint32_t& { return px[size_t(y) * size_t(w) + size_t(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (at(x, y) >> 24) continue;
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
                const uint32_t n = at(nx[k], ny[k]);
                if (n >> 24) {
                    // Alpha stays 0, so this pixel cannot serve as a source for the next one and
                    // the colour spreads by only one pixel, although the scan works in place.
                    at(x, y) = n & 0xFFFFFF;
                    break;
                }
            }
        }
}

// Each transparent pixel takes 0x20 off the alpha of its visible neighbours, diagonals included,
// so the loss adds up: an opaque pixel touching three of them drops from 255 to 159. Places
// outside the image do not count as transparent.
void PixelImage::smoothTransparentEdges() {
    if (!valid()) return;
    uint32_t* px = block_.pixels;
    const int w = width_, h = height_;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (px[size_t(y) * size_t(w) + size_t(x)] >> 24) continue;
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
                    uint32_t& n = px[size_t(ny) * size_t(w) + size_t(nx)];
                    // The test prevents a borrow out of the alpha byte. Starting at 255, seven
                    // steps lead to 31, where it stops above 0; an alpha that is a multiple of
                    // 0x20 can reach 0 and then counts as transparent if the scan has yet to visit
                    // it.
                    if ((n >> 24) >= 0x20) n -= 0x20u << 24;
                }
        }
}

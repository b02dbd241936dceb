/*
 * Decodes JPEG, GIF and PNG data held in memory into 32-bit pixels, and shrinks pixel arrays by
 * averaging. Each decoder reads the size from the header and passes it to admitImageSize, which
 * applies the texture limit and charges the memory budget, before it allocates any pixels. JPEG
 * and PNG library errors come back by longjmp, so what must be freed is kept in a record outside
 * the function that calls setjmp. JPEG and GIF pixels are handed to the caller, while one PNG
 * record stays cached here until releaseCachedPng.
 */
#include "graphics/images/image_decoders.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "graphics/textures/device_texture.h"

namespace {

// Set by ImageNameScope and read by admitImageSize for its reports and its cost; null while no
// scope has given a name.
const char* decodingImageName = nullptr;
ImageKept decodingImageKept = ImageKept::Texture;

bool sidesAllowed(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width * height <= kMaxImagePixels;
}

}  // namespace

// A null name keeps the one of the enclosing scope, but the kept kind is replaced in any case.
ImageNameScope::ImageNameScope(const char* name, ImageKept kept) : saved(decodingImageName), savedKept(decodingImageKept) {
    if (name) decodingImageName = name;
    decodingImageKept = kept;
}
// Puts back what the constructor found, so nested scopes must end in the reverse order of their
// start.
ImageNameScope::~ImageNameScope() {
    decodingImageName = saved;
    decodingImageKept = savedKept;
}

// For 300 x 200 pixels with deferred textures, pixels and texture take 240000 bytes each: 480000
// for ImageKept::Texture, 960000 otherwise.
int64_t imageMemoryCost(int64_t width, int64_t height, ImageKept kept) {
    const int64_t pixelBytes = width * height * 4;
    // Textures made at once get power-of-two sides; deferred ones keep the image's.
    const int64_t textureWidth = deferredTextureCreation ? width : roundUpTextureSize(int32_t(width));
    const int64_t textureHeight = deferredTextureCreation ? height : roundUpTextureSize(int32_t(height));
    const int64_t textureBytes = textureWidth * textureHeight * 4;
    if (kept == ImageKept::Texture) return pixelBytes + textureBytes;
    // The frame's pixels, the texture's pixel copy and the device texture.
    return pixelBytes + pixelBytes + 2 * textureBytes;
}

// The side limit holds for each call; budget and ceiling are tested only with charge, so reading a
// header alone costs nothing.
bool admitImageSize(int64_t width, int64_t height, bool charge) {
    const char* name = decodingImageName ? decodingImageName : "an image";
    const int64_t limit = getMaxTextureSize();
    if (width > limit || height > limit) {
        debugErrorStream.print("%s: %lld x %lld pixels is larger than the texture limit of %lld; it is not decoded\n",
                               name, (long long)width, (long long)height, (long long)limit);
        return false;
    }
    if (!charge) return true;
    const int64_t cost = imageMemoryCost(width, height, decodingImageKept);
    const int64_t budget = optionsFileSettings.imageMemoryBudget;
    // The cost is compared with what is left of the budget, so an image that fits exactly is
    // admitted.
    if (cost > budget - imageBytesUsed) {
        debugErrorStream.print("%s: %lld x %lld pixels would cost %lld bytes, past the image memory budget of %lld "
                               "(%lld used); it is not decoded\n",
                               name, (long long)width, (long long)height, (long long)cost, (long long)budget,
                               (long long)imageBytesUsed);
        return false;
    }
    // The pixels must fit in what is left of the memory ceiling before any is
    // allocated: a small file can declare a huge image. Past it the ceiling's
    // report ends the game on the main thread; elsewhere the decode fails.
    if (!roomInCeiling(size_t(width * height) * 4)) return false;
    // Charged last, so an image refused by any test above leaves the total as it was.
    chargeImageBytes(cost);
    return true;
}

namespace {

// Zeroing is for decoders that may leave some pixels unwritten. The block has to go back through
// TrackingAllocator::free.
uint32_t* allocatePixels(int64_t width, int64_t height, bool zeroed = true) {
    const size_t bytes = size_t(width * height) * 4;
    return static_cast<uint32_t*>(zeroed ? TrackingAllocator::allocateZeroed(bytes, __FILE__, __LINE__)
                                         : TrackingAllocator::allocate(bytes, __FILE__, __LINE__));
}

}  // namespace

// ---------------------------------------------------------------------------
// JPEG

namespace {

// The library's errors jump back to the decode, which gives null; the standard
// manager would end the process.
struct JpegErrorManager {
    // Must stay the first member: the library keeps a pointer to it, and jpegErrorExit casts that
    // pointer to the whole struct to reach the jump buffer.
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1); }

void jpegIgnoreMessage(j_common_ptr) {}

// Everything a decode owns lives here, outside the frame that calls setjmp.
struct JpegDecode {
    jpeg_decompress_struct info;
    JpegErrorManager error;
    jpeg_source_mgr source;
    // Tells decodeJpeg whether there is a library object to destroy; it stays false when creating
    // it fails.
    bool created;
    uint8_t* line;
    uint32_t* pixels;
};

}  // namespace

// Nothing to do, as setJpegMemorySource has already pointed the source at the whole data.
void jpegSourceInit(j_decompress_ptr) {}

// All data is in memory from the start: a request for more means the file ended
// early, which fails the decode.
boolean jpegSourceFill(j_decompress_ptr info) {
    // Ends in error_exit, which for decodes started here jumps back to runJpegDecode, so the
    // return below only completes the function.
    ERREXIT(info, JERR_INPUT_EOF);
    return FALSE;
}

void jpegSourceSkip(j_decompress_ptr info, long n) {
    if (n <= 0) return;
    jpeg_source_mgr* source = info->src;
    // A skip beyond the end just empties the buffer: 50 asked with 10 left leaves 0, and the next
    // read then fails in jpegSourceFill.
    size_t skip = std::min(size_t(n), source->bytes_in_buffer);
    source->next_input_byte += skip;
    source->bytes_in_buffer -= skip;
}

void jpegSourceTerm(j_decompress_ptr) {}

void setJpegMemorySource(j_decompress_ptr info, jpeg_source_mgr* source, const uint8_t* data, size_t length) {
    source->init_source = jpegSourceInit;
    source->fill_input_buffer = jpegSourceFill;
    source->skip_input_data = jpegSourceSkip;
    // The library's own recovery is enough here, since it works on the buffer through the
    // functions set above.
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = jpegSourceTerm;
    source->next_input_byte = data;
    source->bytes_in_buffer = length;
    info->src = source;
}

namespace {

bool runJpegDecode(JpegDecode* d, const uint8_t* data, size_t length, int* width, int* height) {
    // jpeg_std_error fills in the whole manager, so the two replacements must come after it.
    d->info.err = jpeg_std_error(&d->error.base);
    d->error.base.error_exit = jpegErrorExit;
    d->error.base.output_message = jpegIgnoreMessage;
    // Comes before jpeg_create_decompress, which can itself raise an error. A library error makes
    // setjmp return a second time, with 1, and the decode ends here.
    if (setjmp(d->error.jump)) return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    setJpegMemorySource(&d->info, &d->source, data, length);
    int header;
    // A stream may carry a tables-only part before its image, so reading goes on to the next
    // header. Data that ends there raises the end-of-input error.
    while ((header = jpeg_read_header(&d->info, TRUE)) == JPEG_HEADER_TABLES_ONLY) {
    }
    if (header != JPEG_HEADER_OK) return false;
    if (!sidesAllowed(d->info.image_width, d->info.image_height)) return false;
    if (!admitImageSize(d->info.image_width, d->info.image_height, true)) return false;
    // One- and three-component images come out of the library as B, G, R, 255
    // straight into the pixel rows (the same values as converting each pixel).
    const bool direct = d->info.num_components == 1 || d->info.num_components == 3;
    // Has to stand between jpeg_read_header, which sets the default colour space, and
    // jpeg_start_decompress, which uses it.
    if (direct) d->info.out_color_space = JCS_EXT_BGRA;
    if (!jpeg_start_decompress(&d->info)) return false;
    // The output sizes are set by jpeg_start_decompress, so they are read only after it.
    const int64_t w = d->info.output_width;
    const int64_t h = d->info.output_height;
    const int components = d->info.output_components;
    // Direct rows overwrite every pixel; converted ones may leave pixels 0.
    d->pixels = allocatePixels(w, h, !direct);
    if (!d->pixels) return false;
    if (!direct) {
        // Kept in the record at once, so decodeJpeg frees it even when a later row jumps out.
        d->line = static_cast<uint8_t*>(std::malloc(size_t(w * components)));
        if (!d->line) return false;
    }
    while (d->info.output_scanline < d->info.output_height) {
        // Taken before the read, which advances output_scanline; afterwards it would name the
        // following row.
        uint32_t* out = d->pixels + int64_t(d->info.output_scanline) * w;
        JSAMPROW row = direct ? reinterpret_cast<JSAMPROW>(out) : d->line;
        if (jpeg_read_scanlines(&d->info, &row, 1) != 1) return false;
        if (direct) continue;
        const uint8_t* c = d->line;
        // Components 10, 20, 30, 40 become 0x280A141E: alpha 40, red 10, green 20, blue 30.
        if (components == 4) {  // the fourth component becomes alpha
            for (int64_t x = 0; x < w; ++x, c += 4)
                out[x] = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
        // Other component counts leave the pixels 0.
    }
    // Can still raise an error, in which case the decode fails and decodeJpeg frees the finished
    // pixels.
    jpeg_finish_decompress(&d->info);
    *width = int(w);
    *height = int(h);
    return true;
}

}  // namespace

// The caller's width and height are written only on success. The returned pixels come from
// TrackingAllocator.
uint32_t* decodeJpeg(const uint8_t* data, size_t length, int* width, int* height) {
    if (!data || length == 0) return nullptr;
    // Zeroed, so the clean-up below can tell what was created from what a failed decode did not
    // reach.
    JpegDecode d{};
    int w = 0, h = 0;
    bool ok = runJpegDecode(&d, data, length, &w, &h);
    // Runs after success and failure alike; the pixels are not part of the library object and
    // survive it.
    if (d.created) jpeg_destroy_decompress(&d.info);
    std::free(d.line);
    if (!ok) {
        TrackingAllocator::free(d.pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return d.pixels;
}

// ---------------------------------------------------------------------------
// GIF

namespace {

// The position stays at or below the length, which keeps the subtraction in gifReadFromMemory from
// wrapping.
struct GifSource {
    const uint8_t* data;
    size_t length;
    size_t position;
};

}  // namespace

// Near the end it copies what is left and returns the smaller count, from which the library sees
// that the data ran out.
int gifReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    if (n <= 0) return 0;
    size_t take = std::min(size_t(n), source->length - source->position);
    std::memcpy(out, source->data + source->position, take);
    source->position += take;
    return int(take);
}

namespace {

// Records up to the first image: its graphic-control block gives the transparent
// index, then its rows are read one at a time onto the logical screen.
uint32_t* readFirstGifImage(GifFileType* gif, int* width, int* height) {
    const int64_t screenWidth = gif->SWidth;
    const int64_t screenHeight = gif->SHeight;
    // The result has the size of the logical screen, which may be larger or smaller than the first
    // image.
    if (!sidesAllowed(screenWidth, screenHeight)) return nullptr;
    if (!admitImageSize(screenWidth, screenHeight, true)) return nullptr;
    // Matches no index, as those read from a row are 0 or more.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return nullptr;  // the file ends before any image
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return nullptr;
        // The first byte is the block's length, bit 0 of the next marks transparency and the fifth
        // is the index: 4, 1, 0, 0, 7 gives 7. A later control block without the bit resets it to
        // -1.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) transparent = (block[1] & 1) ? block[4] : -1;
        // An extension's remaining sub-blocks must be read until null before the next record type
        // can be asked for.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return nullptr;
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
    const GifImageDesc& desc = gif->Image;
    // The image may reach past the right and bottom of the screen and is clipped below, but it may
    // not start left of or above it.
    if (!sidesAllowed(desc.Width, desc.Height) || desc.Left < 0 || desc.Top < 0) return nullptr;
    // The image's own colour table takes precedence over the one shared by the whole GIF.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return nullptr;

    // Zeroed, so screen pixels the image does not cover stay 0, fully transparent.
    uint32_t* pixels = allocatePixels(screenWidth, screenHeight);
    auto* line = static_cast<GifPixelType*>(std::malloc(size_t(desc.Width)));
    if (!pixels || !line) {
        TrackingAllocator::free(pixels);
        std::free(line);
        return nullptr;
    }
    // Interlaced rows arrive in four passes.
    static const int kPassStart[4] = {0, 4, 2, 1};
    // For 10 rows the passes bring 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    static const int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < desc.Height; y += step) {
            // Rows below the screen are read too, because the compressed data can only be taken in
            // order; they are dropped afterwards.
            if (DGifGetLine(gif, line, desc.Width) == GIF_ERROR) {
                TrackingAllocator::free(pixels);
                std::free(line);
                return nullptr;
            }
            const int64_t row = int64_t(desc.Top) + y;
            if (row >= screenHeight) continue;
            uint32_t* out = pixels + row * screenWidth;
            // Negative or 0 when the image starts at or past the right edge, and then the loop
            // writes nothing.
            const int64_t columns = std::min<int64_t>(desc.Width, screenWidth - desc.Left);
            for (int64_t x = 0; x < columns; ++x) {
                const int index = line[x];
                if (index >= map->ColorCount) continue;  // past the table: 0
                const GifColorType& c = map->Colors[index];
                // A transparent pixel keeps its table colour and only its alpha becomes 0.
                const uint32_t alpha = index == transparent ? 0 : 0xFF;
                out[desc.Left + x] = alpha << 24 | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            }
        }
    }
    std::free(line);
    *width = int(screenWidth);
    *height = int(screenHeight);
    return pixels;
}

}  // namespace

uint32_t* decodeGif(const uint8_t* data, size_t length, int* width, int* height) {
    if (!data || length == 0) return nullptr;
    // The library keeps a pointer to this local, so it has to live until DGifCloseFile.
    GifSource source{data, length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gifReadFromMemory, &error);
    if (!gif) return nullptr;
    int w = 0, h = 0;
    uint32_t* pixels = readFirstGifImage(gif, &w, &h);
    // Closed whether or not an image was read. The pixels were allocated apart from the library's
    // blocks and stay valid.
    DGifCloseFile(gif, &error);
    if (pixels) {
        *width = w;
        *height = h;
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// PNG

void pngReadFromMemory(png_structp png, png_bytep out, size_t n) {
    auto* record = static_cast<PngDecodeRecord*>(png_get_io_ptr(png));
    // Compared with what is left, so the position cannot pass the length. png_error does not
    // return, so no partial copy is made.
    if (n > size_t(record->length) - record->position) png_error(png, "the data ends early");
    std::memcpy(out, record->data + record->position, n);
    record->position += n;
}

namespace {

// The library requires that its error function not return; this one jumps to the latest setjmp on
// the read struct.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    debugOutputStream.print("PNG: %s\n", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// The library's own blocks are counted with the rest of the process's memory.
png_voidp pngAllocate(png_structp, png_alloc_size_t size) { return countedMalloc(size); }
void pngFree(png_structp, png_voidp block) { countedFree(block); }

// Holds at most one decoded image, and its pixels are what the cached decode functions return.
PngDecodeRecord* cachedPng = nullptr;

}  // namespace

PngDecodeRecord::~PngDecodeRecord() {
    // Destroys both info structs together with the read struct.
    if (png) png_destroy_read_struct(&png, &info, &endInfo);
    // A block lent by the caller of decodePngCachedInto is left alone.
    if (pixelsOwned) countedFree(pixels);
    countedFree(rows);
}

bool PngDecodeRecord::readHeader() {
    // The length is tested first because the signature comparison reads 8 bytes.
    if (!data || length < 8 || png_sig_cmp(data, 0, 8) != 0) {
        debugOutputStream.print("PNG: the data does not start with the PNG signature\n");
        failed = 1;
        return false;
    }
    if (!png) {
        // The record itself is the error pointer, and the library's blocks go through the counted
        // allocator, so they must be freed by pngFree.
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, pngError, pngWarning, nullptr, pngAllocate,
                                       pngFree);
        if (!png) return (failed = 1, false);
        info = png_create_info_struct(png);
        endInfo = png_create_info_struct(png);
        if (!info || !endInfo) return (failed = 1, false);
    }
    // Library errors in the calls below land here and mark the record as failed.
    if (setjmp(png_jmpbuf(png))) return (failed = 1, false);
    // The signature is already checked, so reading begins at byte 8 and png_set_sig_bytes tells
    // the library not to expect it.
    position = 8;
    png_set_read_fn(png, this, pngReadFromMemory);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (!sidesAllowed(w, h)) {
        debugOutputStream.print("PNG: an image of %u x %u pixels is too large\n", unsigned(w), unsigned(h));
        return (failed = 1, false);
    }
    // Only the side limit is applied; decode calls again with charge before it allocates pixels.
    if (!admitImageSize(w, h, false)) return (failed = 1, false);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Every image comes out as 8-bit blue, green, red, alpha.
    if (depth == 16) png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Spreads the values over the full range: a 1-bit 1 becomes 255 and a 2-bit 2 becomes 170.
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte only when neither the colour type nor a transparency chunk
    // supplies alpha, so each pixel ends with four bytes.
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Must follow all the transformations above; the row size and bit depth read next describe the
    // converted rows.
    png_read_update_info(png, info);

    rowBytes = png_get_rowbytes(png, info);
    bitDepth = png_get_bit_depth(png, info);
    // The row table, box scaling and callers count on 4 bytes a pixel: 100 pixels must give 400
    // bytes.
    if (rowBytes != size_t(w) * 4) return (failed = 1, false);
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

bool PngDecodeRecord::decode() {
    if (!readHeader()) return false;
    if (!admitImageSize(width, height, true)) return (failed = 1, false);
    const size_t bytes = rowBytes * size_t(height);
    // A block set beforehand is decoded into directly when its capacity suffices; with none, the
    // record allocates its own and frees it later.
    if (!pixels) {
        pixels = static_cast<uint8_t*>(countedMalloc(bytes));
        pixelsOwned = true;
    } else if (!pixelsOwned && pixelCapacity < bytes) {
        debugOutputStream.print("PNG: the image needs %zu bytes, the block holds %zu\n", bytes, pixelCapacity);
        return (failed = 1, false);
    }
    rows = static_cast<uint8_t**>(countedMalloc(sizeof(uint8_t*) * size_t(height)));
    if (!pixels || !rows) return (failed = 1, false);
    // Rows follow one another without gaps, so the result can be used as one pixel array.
    for (int32_t y = 0; y < height; ++y) rows[y] = pixels + size_t(y) * rowBytes;
    // A new jump target is needed, since the one set in readHeader belongs to a call that has
    // returned.
    if (setjmp(png_jmpbuf(png))) return (failed = 1, false);
    png_read_image(png, rows);
    return true;
}

namespace {

bool startPngRecord(PngDecodeRecord* record, const uint8_t* data, size_t length) {
    // The record keeps the length as a 32-bit int, so a longer input is refused before the cast
    // could make it negative.
    if (length > 0x7FFFFFFF) return false;
    record->data = data;
    record->length = int32_t(length);
    return true;
}

uint32_t* decodeIntoCachedPng(const uint8_t* data, size_t length, int* width, int* height, uint32_t* block,
                              size_t capacity, bool reduce) {
    // While a record is cached it answers each call, whatever data is passed, so releaseCachedPng
    // must come before the next image.
    if (!cachedPng) {
        cachedPng = new PngDecodeRecord;
        if (block) {
            cachedPng->pixels = reinterpret_cast<uint8_t*>(block);
            cachedPng->pixelsOwned = false;
            cachedPng->pixelCapacity = capacity;
        }
        if (!startPngRecord(cachedPng, data, length) || !cachedPng->decode()) {
            debugOutputStream.print("PNG: the image could not be decoded\n");
            // Dropping the failed record lets the next call start a new decode.
            releaseCachedPng();
            *width = -1;
            *height = -1;
            return nullptr;
        }
        if (reduce) {
            auto* pixels = reinterpret_cast<uint32_t*>(cachedPng->pixels);
            // Halves once per factor of two: factor 4 takes 100 x 60 to 50 x 30 and then 25 x 15.
            // It stops early before a side could become 0.
            for (int factor = std::max(textureScaleFactor, 1); factor >= 2; factor /= 2) {
                if (cachedPng->width < 2 || cachedPng->height < 2) break;
                const int w = cachedPng->width / 2, h = cachedPng->height / 2;
                // Works in place because each pixel is written at or before the positions it and
                // later pixels are read from.
                boxScale32(w, h, pixels, cachedPng->width, cachedPng->height, pixels);
                cachedPng->width = w;
                cachedPng->height = h;
            }
        }
    }
    *width = cachedPng->width;
    *height = cachedPng->height;
    return reinterpret_cast<uint32_t*>(cachedPng->pixels);
}

}  // namespace

uint32_t* decodePngCached(const uint8_t* data, size_t length, int* width, int* height, bool reduce) {
    return decodeIntoCachedPng(data, length, width, height, nullptr, 0, reduce);
}

uint32_t* decodePngCachedInto(const uint8_t* data, size_t length, int* width, int* height, uint32_t* pixels,
                              size_t capacity, bool reduce) {
    // Refused here because a null block further down would mean that the cache allocates its own.
    if (!pixels) {
        *width = -1;
        *height = -1;
        return nullptr;
    }
    return decodeIntoCachedPng(data, length, width, height, pixels, capacity, reduce);
}

// Ends the life of pixels the cache owns, so pointers returned by decodePngCached must no longer
// be used.
void releaseCachedPng() {
    delete cachedPng;
    cachedPng = nullptr;
}

// The header readers and the texture decoder use a record of their own, so they
// never discard pixels a caller still holds from decodePngCached.
bool readPngSizeScaled(const uint8_t* data, size_t length, int* width, int* height, bool scale) {
    PngDecodeRecord record;
    if (!startPngRecord(&record, data, length) || !record.readHeader()) {
        debugOutputStream.print("PNG: the image header could not be read\n");
        *width = -1;
        *height = -1;
        return false;
    }
    // Whole division agrees with repeated halving for powers of two: 101 at factor 4 gives 25, as
    // 50 and then 25 do.
    const int factor = scale ? std::max(textureScaleFactor, 1) : 1;
    *width = record.width / factor;
    *height = record.height / factor;
    return true;
}

namespace {

bool fitsTexture(const PngDecodeRecord& record) {
    if (record.width <= DeviceTexture::kMaxSide && record.height <= DeviceTexture::kMaxSide) return true;
    debugOutputStream.print("PNG: %d x %d pixels is larger than a texture can be\n", record.width, record.height);
    return false;
}

}  // namespace

bool readTexturePngHeader(DeviceTexture* texture) {
    if (!texture) return false;
    PngDecodeRecord record;
    // The texture is changed only after all three steps succeed, so a bad header leaves its sizes
    // and format alone.
    if (!startPngRecord(&record, texture->payload, texture->payloadSize) || !record.readHeader() ||
        !fitsTexture(record)) {
        debugOutputStream.print("PNG: the texture header could not be read\n");
        return false;
    }
    texture->setWidth(record.width);
    texture->setHeight(record.height);
    texture->setFormatCode(6);
    return true;
}

intptr_t decodePng(DeviceTexture* texture) {
    if (!texture) return -1;
    // Called before the data is looked at, so it runs for textures whose decode then fails as
    // well.
    pngDecodeStartHook(texture);
    PngDecodeRecord record;
    // The order matters: fitsTexture looks at the sizes that decode sets.
    if (!startPngRecord(&record, texture->payload, texture->payloadSize) || !record.decode() || !fitsTexture(record)) {
        debugOutputStream.print("PNG: the texture could not be decoded\n");
        return -1;
    }
    texture->setWidth(record.width);
    texture->setHeight(record.height);
    texture->setFormatCode(6);
    // The rows and pixels belong to the local record and are freed when this function returns, so
    // the hook has to finish with them during the call.
    pngDecodedHook(texture, 6, record.width, record.height, record.rowBytes, record.bitDepth, record.rows);
    return reinterpret_cast<intptr_t>(texture->deviceTexture);
}

// ---------------------------------------------------------------------------
// Box scaling

namespace {

// The four pixels' channels summed two at a time (channels 16 bits apart) and
// divided by 4, rounded down.
inline uint32_t average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    constexpr uint32_t kMask = 0x00FF00FF;
    // Four 8-bit values add up to at most 1020, which fits the 16 bits each channel has here, so
    // no carry reaches its neighbour.
    uint32_t even = (a & kMask) + (b & kMask) + (c & kMask) + (d & kMask);
    uint32_t odd = ((a >> 8) & kMask) + ((b >> 8) & kMask) + ((c >> 8) & kMask) + ((d >> 8) & kMask);
    // The shift moves the upper channel's two low bits into the lower half, and the mask removes
    // them. Values 255, 255, 255, 254 give 1019 / 4 = 254.
    return ((even >> 2) & kMask) | (((odd >> 2) & kMask) << 8);
}

}  // namespace

// Averages a 2 x 2 square at each sampled position, whatever the ratio: from 8 columns to 2 it
// reads columns 0, 1 and 4, 5. Rows are taken as unpadded.
void boxScale32(int newWidth, int newHeight, uint32_t* destination, int sourceWidth, int sourceHeight,
                const uint32_t* source) {
    if (!destination || !source || newWidth < 1 || newHeight < 1 || sourceWidth < 1 || sourceHeight < 1) return;
    // The step has 16 fraction bits: 5 columns to 2 give 163840, so output column 1 starts at
    // 163840 >> 16 = 2.
    const int64_t stepX = int64_t(sourceWidth) * 65536 / newWidth;
    const int64_t stepY = int64_t(sourceHeight) * 65536 / newHeight;
    for (int y = 0; y < newHeight; ++y) {
        const int64_t sy = std::min<int64_t>((y * stepY) >> 16, sourceHeight - 1);
        // At the bottom edge the last row is used twice, so the average does not read past the
        // source.
        const int64_t sy1 = std::min<int64_t>(sy + 1, sourceHeight - 1);
        const uint32_t* row0 = source + sy * sourceWidth;
        const uint32_t* row1 = source + sy1 * sourceWidth;
        uint32_t* out = destination + int64_t(y) * newWidth;
        for (int x = 0; x < newWidth; ++x) {
            const int64_t sx = std::min<int64_t>((x * stepX) >> 16, sourceWidth - 1);
            const int64_t sx1 = std::min<int64_t>(sx + 1, sourceWidth - 1);
            out[x] = average4(row0[sx], row0[sx1], row1[sx], row1[sx1]);
        }
    }
}

// The same sampling as boxScale32 on unpadded rows of 3-byte pixels, each channel averaged by
// itself. Sizes are printed before the check, so refused calls show up too.
void boxScale24(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                const uint8_t* source) {
    debugOutputStream.print("boxScale24: %d x %d from %d x %d\n", newWidth, newHeight, sourceWidth, sourceHeight);
    if (!destination || !source || newWidth < 1 || newHeight < 1 || sourceWidth < 1 || sourceHeight < 1) return;
    const int64_t stepX = int64_t(sourceWidth) * 65536 / newWidth;
    const int64_t stepY = int64_t(sourceHeight) * 65536 / newHeight;
    for (int y = 0; y < newHeight; ++y) {
        const int64_t sy = std::min<int64_t>((y * stepY) >> 16, sourceHeight - 1);
        const int64_t sy1 = std::min<int64_t>(sy + 1, sourceHeight - 1);
        const uint8_t* row0 = source + sy * sourceWidth * 3;
        const uint8_t* row1 = source + sy1 * sourceWidth * 3;
        uint8_t* out = destination + int64_t(y) * newWidth * 3;
        for (int x = 0; x < newWidth; ++x) {
            const int64_t sx = std::min<int64_t>((x * stepX) >> 16, sourceWidth - 1) * 3;
            // sx is a byte offset, so it is turned back into a column before the clamp: in a
            // source 4 wide, column 3 gives 9 for both.
            const int64_t sx1 = std::min<int64_t>(sx / 3 + 1, sourceWidth - 1) * 3;
            for (int c = 0; c < 3; ++c)
                out[x * 3 + c] = uint8_t((row0[sx + c] + row0[sx1 + c] + row1[sx + c] + row1[sx1 + c]) >> 2);
        }
    }
}

// The most negative int has no positive form and stays as it is.
int absoluteValue(int x) { return x < 0 ? int(0u - unsigned(x)) : x; }

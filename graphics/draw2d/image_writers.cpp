/*
 * Encodes pixel blocks as PNG files or as a 24-bit BMP in memory. Both PNG entry points share
 * writePng, which drives libpng and passes its output to a callback: savePngFile streams straight
 * into a file handle, while writePngFileAt collects the bytes in a vector and opens its file only
 * after encoding succeeds. libpng reports errors by a long jump back into writePng, so objects
 * with destructors live in the callers and the failed step travels in a context struct. The BMP
 * encoder is independent of libpng and fills a single allocated block.
 */
#include "graphics/draw2d/image_writers.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/file_builtins.h"
#include "io/file_handle.h"

namespace {

// What the PNG library's error handler reports back through its jump.
struct PngWriteContext {
    // Set ahead of each stage, so that after a jump it names the one that failed; this initial
    // value remains when the write structure cannot be created.
    const char* step = "creating the write structure";
    char message[256] = "";
    png_infop info = nullptr;  // here, not in a local: a jump would leave a local's value undefined
};

// libpng requires that an error handler does not return. The text is copied, cut to 255
// characters, before the jump abandons the frames that may hold it.
void pngWriteError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    if (context) std::snprintf(context->message, sizeof context->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void pngWriteWarning(png_structp, png_const_charp message) {
    debugOutputStream.print("PNG warning: %s\n", message ? message : "");
}

// The library part of the write; only plain locals, since errors jump out of
// the library's calls back to the setjmp here.
bool writePng(PngWriteContext* context, void* io, png_rw_ptr write, const uint8_t* pixels, int width, int height,
              png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, pngWriteError, pngWriteWarning);
    if (!png) return false;
    // Changed only after the last libpng call that can jump, so its value is still defined when
    // setjmp returns a second time.
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        context->step = "creating the information structure";
        context->info = png_create_info_struct(png);
        // Jumps to the cleanup below like an error raised by the library itself.
        if (!context->info) png_error(png, "out of memory");
        context->step = "installing the write callbacks";
        png_set_write_fn(png, io, write, pngFlushNothing);
        context->step = "setting the header";
        png_set_IHDR(png, context->info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        context->step = "writing the information";
        png_write_info(png, context->info);
        context->step = "writing the image";
        const size_t stride = size_t(width) * 4;
        // The row table comes from the caller, because a vector created here could be skipped by a
        // jump. libpng takes non-const rows, hence the cast; for width 3, row 2 starts at byte 24.
        for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels) + size_t(y) * stride;
        png_write_image(png, rows);
        context->step = "writing the end";
        png_write_end(png, nullptr);
        ok = true;
    }
    // Reached on success and after a jump alike; info may still be null here, which libpng
    // accepts.
    png_destroy_write_struct(&png, &context->info);
    return ok;
}

void pngWriteToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool taken = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        taken = false;  // no exception may cross the library's C frames
    }
    // Raised outside the catch block, so the long jump does not leave an active exception handler.
    if (!taken) png_error(png, "out of memory");
}

// Little-endian whatever the host's byte order, as BMP requires: putU32 stores 0x12345678 as 78 56
// 34 12.
void putU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

}  // namespace

void pngWriteToFileHandle(png_struct_def* png, uint8_t* data, size_t length) {
    auto* file = static_cast<FileHandle*>(png_get_io_ptr(png));
    // The count passed to writeBytes is 32-bit, so a longer block is refused rather than
    // truncated. A short write becomes a libpng error and ends the encoding.
    if (!file || length > size_t(INT32_MAX) || file->writeBytes(data, 1, int32_t(length)) != int32_t(length))
        png_error(png, "the file did not take the bytes");
}

void pngFlushNothing(png_struct_def*) {}

bool savePngFile(const char* path, const uint8_t* pixels, int width, int height) {
    const std::string resolved = resolveSavePath(path ? path : "");
    if (resolved.empty()) {
        debugOutputStream.print("PNG: cannot save \"%s\": the path lies outside the save area\n", path ? path : "");
        return false;
    }
    // Checked before the file is opened, so a call without pixels creates nothing and the row
    // table below gets a positive size.
    if (!pixels || width <= 0 || height <= 0) {
        debugOutputStream.print("PNG: cannot save \"%s\": no pixels (%d x %d)\n", resolved.c_str(), width, height);
        return false;
    }
    createParentDirectories(resolved);
    std::unique_ptr<FileHandle> file = FileHandle::open(resolved.c_str(), "wb");
    if (!file) {
        debugOutputStream.print("PNG: cannot open \"%s\" for writing\n", resolved.c_str());
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    PngWriteContext context;
    bool ok = writePng(&context, file.get(), pngWriteToFileHandle, pixels, width, height, rows.data());
    if (!ok)
        debugOutputStream.print("PNG: saving \"%s\" failed while %s: %s\n", resolved.c_str(), context.step,
                                context.message);
    // Closed even after a failed encode. A failed close turns success into failure, and is logged
    // only if no encoding error was logged already.
    if (!file->close()) {
        if (ok) debugOutputStream.print("PNG: cannot write \"%s\"\n", resolved.c_str());
        ok = false;
    }
    return ok;
}

bool writePngFileAt(const char* path, const uint8_t* pixels, int width, int height) {
    if (!path || !*path || !pixels || width <= 0 || height <= 0) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // Encoding into memory first leaves a file already at this path untouched when the encoding
    // fails.
    std::vector<uint8_t> bytes;
    PngWriteContext context;
    if (!writePng(&context, &bytes, pngWriteToVector, pixels, width, height, rows.data())) {
        debugOutputStream.print("PNG: saving \"%s\" failed while %s: %s\n", path, context.step, context.message);
        return false;
    }
    // Only a regular file is written: a pipe or a device is refused, never waited on.
    std::FILE* file = openFileUtf8(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write; buffered bytes may reach the
    // disk only here, so its result counts too.
    return std::fclose(file) == 0 && written;
}

std::unique_ptr<uint8_t[]> encodeBmp24(const uint8_t* pixels, int width, int height, int32_t* size,
                                       int bytesPerPixel) {
    if (size) *size = 0;
    // Null pixels are accepted when either dimension is 0; the result is then a bare 54-byte
    // header. At least 3 bytes per pixel are needed because the copy below reads three.
    if (width < 0 || height < 0 || bytesPerPixel < 3 || (!pixels && width > 0 && height > 0)) return nullptr;
    // Rounds the row up to a multiple of 4: width 2 needs 6 bytes and takes 8, so a 2 x 2 image
    // has 16 bytes of rows and a 70-byte file.
    const int64_t rowSize = (int64_t(width) * 3 + 3) / 4 * 4;
    const int64_t imageSize = rowSize * height;
    const int64_t fileSize = 54 + imageSize;
    if (fileSize > INT32_MAX) return nullptr;
    // The trailing parentheses zero the block, which supplies the row padding and the header
    // fields not set below.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(fileSize)]());
    if (!block) return nullptr;
    uint8_t* b = block.get();
    b[0] = 'B';
    b[1] = 'M';
    putU32(b + 2, uint32_t(fileSize));
    // The pixel data starts after the 14-byte file header and the 40-byte information header.
    putU32(b + 10, 54);
    putU32(b + 14, 40);
    putU32(b + 18, uint32_t(width));
    // A positive height tells readers that the rows run bottom-up, which the copy loop must match.
    putU32(b + 22, uint32_t(height));
    putU16(b + 26, 1);
    putU16(b + 28, 24);
    putU32(b + 34, uint32_t(imageSize));
    const size_t sourceRow = size_t(width) * size_t(bytesPerPixel);
    for (int row = 0; row < height; ++row) {
        // File row 0 takes the last source row; with height 3, file rows 0, 1, 2 read source rows
        // 2, 1, 0.
        const uint8_t* source = pixels + size_t(height - 1 - row) * sourceRow;
        uint8_t* out = b + 54 + size_t(row) * size_t(rowSize);
        for (int x = 0; x < width; ++x, source += bytesPerPixel, out += 3) std::memcpy(out, source, 3);
    }
    if (size) *size = int32_t(fileSize);
    return block;
}

#pragma once
// Writers of screen and surface pixels: a PNG file (in the save area or at a
// given path) and a 24-bit BMP file in memory.
#include <cstddef>
#include <cstdint>
#include <memory>

struct png_struct_def;

// Writes width × height pixels (4 bytes each: red, green, blue, alpha; top row
// first) as an 8-bit RGBA PNG file. The path is resolved into the save area and
// its parent directories are created. Every failed step is logged; false then.
bool savePngFile(const char* path, const uint8_t* pixels, int width, int height);
// The same at a path taken as it stands (one the user gave on the command
// line), without creating directories; false when it cannot be written.
bool writePngFileAt(const char* path, const uint8_t* pixels, int width, int height);

// The PNG library's write and flush callbacks over a FileHandle (the io pointer).
void pngWriteToFileHandle(png_struct_def* png, uint8_t* data, size_t length);
void pngFlushNothing(png_struct_def* png);

// A BMP file (54-byte header, rows bottom-up, each padded to 4 bytes) of the
// first three bytes of every source pixel; source pixels lie bytesPerPixel apart
// and rows width × bytesPerPixel apart, top row first. A 32-bit 0xAARRGGBB pixel
// gives blue, green, red. The file size goes to *size. Null (size 0) for a
// negative size, fewer than 3 bytes per pixel, no pixels, or a file past 2 GB.
std::unique_ptr<uint8_t[]> encodeBmp24(const uint8_t* pixels, int width, int height, int32_t* size,
                                       int bytesPerPixel);

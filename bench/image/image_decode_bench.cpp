// Decode speed of playform's image readers against the libraries used plainly:
// PNGs by decodePngCached against libpng's simplified reader, JPEGs by
// decodeJpeg against a bare libjpeg scan-line loop giving the same 32-bit
// pixels. Both sides allocate their output in every run. The images come from the
// folder given by IMAGE_BENCH_DIR (bench/image-decode makes them).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "graphics/images/image_decoders.h"

namespace {

// Each benchmark loads its image into memory before the timing loop, so file reading stays out of
// the figures, then decodes and frees the pixels once per iteration. The playform and library
// functions are registered in pairs on the same image, so their times can be set side by side.
// readImage falls back to the current directory when the variable is unset, and ends the process
// with status 1 on a missing or empty file.
std::vector<uint8_t> readImage(const char* name) {
    const char* dir = std::getenv("IMAGE_BENCH_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "image-decode: cannot read %s\n", name);
        std::exit(1);
    }
    return bytes;
}

void playformPng(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = readImage(name);
    for (auto _ : state) {
        int width = 0, height = 0;
        // The release must stay inside the loop: it is timed as std::free is in libraryPng, and a
        // result held from one run could otherwise serve the next.
        benchmark::DoNotOptimize(decodePngCached(data.data(), data.size(), &width, &height, false));
        releaseCachedPng();
    }
}

void libraryPng(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = readImage(name);
    for (auto _ : state) {
        png_image image{};
        // libpng's simplified reader needs a zeroed structure with the version set before the
        // first call.
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, data.data(), data.size());
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it: four bytes per pixel here.
        image.format = PNG_FORMAT_BGRA;
        auto* pixels = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
        // A stride of 0 means tightly packed rows. This call also frees the reader's internal
        // state.
        png_image_finish_read(&image, nullptr, pixels, 0, nullptr);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void playformJpeg(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = readImage(name);
    for (auto _ : state) {
        int width = 0, height = 0;
        uint32_t* pixels = decodeJpeg(data.data(), data.size(), &width, &height);
        benchmark::DoNotOptimize(pixels);
        TrackingAllocator::free(pixels);
    }
}

void libraryJpeg(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = readImage(name);
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        // The error manager must be in place before jpeg_create_decompress, which already reports
        // through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data.data(), data.size());
        jpeg_read_header(&info, TRUE);
        // jpeg_read_header sets a default colour space, so the choice must come after it and
        // before jpeg_start_decompress.
        info.out_color_space = JCS_EXT_BGRA;  // the same 32-bit output
        jpeg_start_decompress(&info);
        // output_width is only final once decompression has started.
        const size_t rowBytes = size_t(info.output_width) * 4;
        auto* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * info.output_height));
        // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter.
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels + size_t(info.output_scanline) * rowBytes;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

}  // namespace

// The second argument only labels the case; the string is passed on as name.
BENCHMARK_CAPTURE(playformPng, png_rgb, "rgb.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraryPng, png_rgb, "rgb.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(playformPng, png_rgba, "rgba.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraryPng, png_rgba, "rgba.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(playformPng, png_palette, "palette.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraryPng, png_palette, "palette.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(playformJpeg, jpeg_colour, "colour.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraryJpeg, jpeg_colour, "colour.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(playformJpeg, jpeg_grey, "grey.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libraryJpeg, jpeg_grey, "grey.jpg")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    consoleEchoOff = true;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

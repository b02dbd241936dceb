// Decode speed of playform's image readers against the libraries used plainly:
// PNGs by decodePngCached against libpng's simplified reader, JPEGs by
// decodeJpeg against a bare libjpeg scan-line loop. The images come from the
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

#include "graphics/images/image_decoders.h"
#include "host/debug_output.h"
#include "vm/tracking_allocator.h"

namespace {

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
        benchmark::DoNotOptimize(decodePngCached(data.data(), data.size(), &width, &height, false));
        releaseCachedPng();
    }
}

void libraryPng(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> data = readImage(name);
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, data.data(), data.size());
        image.format = PNG_FORMAT_BGRA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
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
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data.data(), data.size());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        std::vector<uint8_t> pixels(size_t(info.output_width) * info.output_height * size_t(info.output_components));
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() + size_t(info.output_scanline) * info.output_width * info.output_components;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
}

}  // namespace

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

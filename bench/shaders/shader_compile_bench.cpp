// A load's shaders of the shape games write (matrices in the vertex program; a
// sampler, a tint and an array constant in the pixel one), 20 or 50 distinct
// pairs: cold through the compiler program, as the runtime does on a first
// run (one process serves the load, its start included); the same inside the
// process; and warm, read back from the disk cache as on later runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shader_translator.h"
#include "tests/support/shader_pair_texts.h"

namespace {

// Pairs that differ in their texts (so in their cache keys), not in their work.
std::vector<std::string> distinctTexts(const std::string& text, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(text + "// shader " + std::to_string(i) + "\n");
    return texts;
}

using Translate = bool (*)(bool, std::string_view, platform::TranslatedShader&, std::string&);

bool translateLoad(Translate translate, const std::vector<std::string>& vertex, const std::vector<std::string>& pixel,
                   benchmark::State& state) {
    for (size_t i = 0; i < vertex.size(); ++i) {
        platform::TranslatedShader v, p;
        std::string messages;
        if (!translate(false, vertex[i], v, messages) || !translate(true, pixel[i], p, messages)) {
            state.SkipWithError(messages.c_str());
            return false;
        }
        benchmark::DoNotOptimize(p.glsl.data());
    }
    return true;
}

bool translateIsolated(bool pixel, std::string_view text, platform::TranslatedShader& out, std::string& messages) {
    return platform::translateShader(pixel, text, out, messages);
}
bool translateCached(bool pixel, std::string_view text, platform::TranslatedShader& out, std::string& messages) {
    return platform::translateShaderCached(pixel, text, out, messages);
}

void coldInCompilerProgram(benchmark::State& state) {
    const auto vertex = distinctTexts(gameVertexText(false), int(state.range(0)));
    const auto pixel = distinctTexts(kGamePixelWithConstants, int(state.range(0)));
    for (auto _ : state) {
        platform::beginShaderCompilerLoad();
        const bool ok = translateLoad(translateIsolated, vertex, pixel, state);
        platform::endShaderCompilerLoad();
        if (!ok) break;
    }
}

void coldInProcess(benchmark::State& state) {
    const auto vertex = distinctTexts(gameVertexText(false), int(state.range(0)));
    const auto pixel = distinctTexts(kGamePixelWithConstants, int(state.range(0)));
    for (auto _ : state)
        if (!translateLoad(platform::translateShaderInThisProcess, vertex, pixel, state)) break;
}

void warmFromTheDiskCache(benchmark::State& state) {
    const auto vertex = distinctTexts(gameVertexText(false), int(state.range(0)));
    const auto pixel = distinctTexts(kGamePixelWithConstants, int(state.range(0)));
    std::string dir = (std::filesystem::temp_directory_path() / "playform-shader-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string saved = platform::shaderCacheDirectory();
    platform::setShaderCacheDirectory(dir);
    platform::clearShaderMemoryCache();
    if (translateLoad(translateCached, vertex, pixel, state)) {
        for (auto _ : state) {
            platform::clearShaderMemoryCache();  // a later run: the disk only
            if (!translateLoad(translateCached, vertex, pixel, state)) break;
        }
    }
    platform::setShaderCacheDirectory(saved);
    platform::clearShaderMemoryCache();
    std::filesystem::remove_all(dir);
}

BENCHMARK(coldInCompilerProgram)->Name("cold_in_compiler_program")->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(coldInProcess)->Name("cold_in_process")->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(warmFromTheDiskCache)->Name("warm_from_disk_cache")->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

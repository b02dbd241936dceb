// A cold compile of a shader pair of the shape games write (matrices in the
// vertex program; a sampler, a tint and an array constant in the pixel one):
// through the compiler program, as the runtime does, and inside the process,
// so the cost of the separate program shows. No cache takes part.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/shader_translator.h"
#include "tests/support/shader_pair_texts.h"

namespace {

template <bool (*translate)(bool, std::string_view, platform::TranslatedShader&, std::string&)>
void compilePair(benchmark::State& state) {
    const std::string vertexText = gameVertexText(false);
    for (auto _ : state) {
        platform::TranslatedShader vertex, pixel;
        std::string messages;
        if (!translate(false, vertexText, vertex, messages) ||
            !translate(true, kGamePixelWithConstants, pixel, messages)) {
            state.SkipWithError(messages.c_str());
            break;
        }
        benchmark::DoNotOptimize(pixel.glsl.data());
    }
}

BENCHMARK(compilePair<platform::translateShader>)->Name("pair_in_compiler_program")->Unit(benchmark::kMillisecond);
BENCHMARK(compilePair<platform::translateShaderInThisProcess>)
    ->Name("pair_in_process")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

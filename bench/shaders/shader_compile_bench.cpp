// A cold compile of a shader pair of the shape games write (matrices in the
// vertex program; a sampler, a tint and an array constant in the pixel one):
// through the compiler program, as the runtime does, and inside the process,
// so the cost of the separate program shows. No cache takes part.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/shader_translator.h"

namespace {

const char* kVertex = R"(float4x4 pf_Matrices[5];
struct VIn { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
VOut main(VIn i) {
    VOut o;
    o.pos = mul(pf_Matrices[4], i.pos);
    o.colour = i.colour;
    o.uv = i.uv;
    return o;
}
)";

const char* kPixel = R"(sampler2D pf_BaseTexture;
float4 tint;
float4 weights[2];
float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {
    float4 t = tex2D(pf_BaseTexture, uv) * colour;
    return float4(t.rgb * tint.rgb * weights[0].x + weights[1].rgb, t.a);
}
)";

template <bool (*translate)(bool, std::string_view, platform::TranslatedShader&, std::string&)>
void compilePair(benchmark::State& state) {
    for (auto _ : state) {
        platform::TranslatedShader vertex, pixel;
        std::string messages;
        if (!translate(false, kVertex, vertex, messages) || !translate(true, kPixel, pixel, messages)) {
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

#pragma once
// A shader pair of the shape real games write: the vertex program transforms
// by the built-in matrices (and, tinted, scales the vertex colour by a
// constant of its own); the pixel program samples the base texture and reads
// a tint and an array constant. Played games and the compile benchmark use it.
#include <string>

inline const char* kGameVertexWithMatrices = R"(float4x4 pf_Matrices[5];
float4 vtint;
struct VIn { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
VOut main(VIn i) {
    VOut o;
    o.pos = mul(pf_Matrices[4], i.pos);
    o.colour = i.colour * USE_VTINT;
    o.uv = i.uv;
    return o;
}
)";

// Both programs with constants: the pixel program's tint and weights.
inline const char* kGamePixelWithConstants = R"(sampler2D pf_BaseTexture;
float4 tint;
float4 weights[2];
float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {
    float4 t = tex2D(pf_BaseTexture, uv) * colour;
    return float4(t.rgb * tint.rgb * weights[0].x + weights[1].rgb, t.a);
}
)";

// The vertex program, with its tint constant used or multiplied away.
inline std::string gameVertexText(bool tinted) {
    std::string text = kGameVertexWithMatrices;
    const std::string mark = "USE_VTINT";
    text.replace(text.find(mark), mark.size(), tinted ? "vtint" : "1");
    return text;
}

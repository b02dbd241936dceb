// Seeds of the shader cache fuzz target: entries the runtime's cache writer
// makes from a vertex and a pixel program, for a stopped text and for the
// verdicts of a passed and a failed trial on the GL driver, without their
// closing digest (the target appends a fresh one, so its mutants reach the
// reader behind the check).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/shader_translator.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    struct Program {
        const char* name;
        bool pixel;
        const char* text;
    };
    const Program programs[] = {
        {"vertex", false,
         "float4x4 pf_Matrices[5];\nfloat3x2 skew;\nint2 counts;\nbool4 flags;\n"
         "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
         "VOut main(float4 pos : POSITION, float2 uv : TEXCOORD0) { VOut o; o.pos = mul(pf_Matrices[4], pos);"
         " o.uv = uv + mul(float3(counts, 1), skew) * (flags.y ? 1 : 0); return o; }\n"},
        {"pixel", true,
         "sampler2D pf_BaseTexture;\nfloat4 tint;\nfloat4 weights[2];\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(pf_BaseTexture, uv) * tint * weights[1].x; }\n"},
    };
    // An entry the writer makes for a text stopped at its deadline.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"stopped", platform::serializeStoppedShader(10, "the shader compiler took longer than 10 s")},
        {"passed", platform::serializeProbeVerdict(true, "")},
        {"refused", platform::serializeProbeVerdict(false, "error: the translated program does not compile: 0:1(1)")}};
    for (const Program& p : programs) {
        platform::TranslatedShader shader;
        std::string messages;
        if (!platform::translateShader(p.pixel, p.text, shader, messages)) {
            std::fprintf(stderr, "%s: %s\n", p.name, messages.c_str());
            return 1;
        }
        entries.push_back({p.name, platform::serializeTranslatedShader(shader)});
    }
    for (auto& [name, entry] : entries) {
        entry.resize(entry.size() - 32);  // the SHA-256 digest
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (!f || std::fwrite(entry.data(), 1, entry.size(), f) != entry.size()) return 1;
        std::fclose(f);
    }
    return 0;
}

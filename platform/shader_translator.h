#pragma once
// Direct3D 9 HLSL program texts to GLSL 330 core: glslang's HLSL front end
// makes SPIR-V, SPIRV-Cross writes GLSL, and the constants are reflected with
// the registers Direct3D 9 would give them. The only code that includes
// glslang or SPIRV-Cross. No GL call is made here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render_api.h"

namespace platform {

// How one constant's registers become a GLSL uniform.
enum class UniformShape : uint8_t {
    FloatVector,  // float, float2 .. float4 (and arrays): one register an element
    IntVector,    // int .. int4: one integer register an element
    BoolVector,   // bool .. bool4: one boolean register a component; GLSL sees uint
    FloatMatrix,  // `units` registers an element, `width` components of each
    Sampler,      // the sampler stage is the register index
};

struct TranslatedUniform {
    ShaderConstantInfo info;  // what the constant table reports
    std::string glslName;     // the name a GL program knows it by
    UniformShape shape = UniformShape::FloatVector;
    uint8_t width = 1;        // components a register (or, for booleans, registers) gives an element
    uint8_t units = 1;        // registers an element of a matrix takes
    uint8_t glColumns = 1, glRows = 1;  // the GLSL matrix type
    bool transposed = false;  // registers hold the GLSL matrix's rows
};

struct TranslatedShader {
    std::string glsl;
    std::vector<TranslatedUniform> uniforms;  // in declaration order
};

// The entry point every program text declares.
constexpr const char* kShaderEntryPoint = "main";

// Translator version: part of every cache key, so a new translator never
// reads an older one's entries.
constexpr uint32_t kShaderTranslatorVersion = 2;

// Limits on a program text, as written and as its macros expand it, far above
// any real shader; a text past them is refused before the parser sees it. The
// parser's recursion grows with the tokens, so the stack the compiler runs on
// holds any text within the limits several times over.
constexpr size_t kMaxShaderTextBytes = 512 * 1024;
constexpr int kMaxShaderNesting = 256;
constexpr size_t kMaxShaderTokens = 128 * 1024;
constexpr size_t kShaderCompilerStack = size_t(256) << 20;

// Translates a vertex (pixel false) or pixel program. False with the
// compiler's messages when it does not compile; a warning is a failure too.
// The compiler runs in a program of its own (kShaderCompilerProgram), so a
// text that crashes it, expands without end or floods its output is a failed
// compile with a message and the process goes on.
bool translateShader(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages);

// The same translation made inside the calling process: the compiler
// program's work.
bool translateShaderInThisProcess(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages);
// False with the reason when a text is empty or past the limits as written.
bool shaderTextWithinLimits(std::string_view hlsl, std::string& messages);

// The compiler program: looked for beside the running executable, then where
// the build put it. It reads the text on its standard input and writes its
// answer to its standard output.
constexpr const char* kShaderCompilerProgram = "playform-shader-compiler";
// How long one translation may take, and the most its answer may hold; a
// compiler past either is stopped and the text fails.
constexpr int kShaderCompilerSeconds = 10;
constexpr size_t kMaxShaderCompilerAnswer = size_t(16) << 20;
// The address space the compiler program gives itself (not under the
// sanitizers, which reserve far more).
constexpr size_t kShaderCompilerMemory = size_t(2) << 30;

// Tests point the runtime at another compiler program ("" finds the real one
// again) and shorten the deadline (0 restores kShaderCompilerSeconds).
void setShaderCompilerProgram(const std::string& path);
void setShaderCompilerDeadline(int milliseconds);

// The compiler program's whole work: argument "vertex" or "pixel", the text
// on standard input, the answer on standard output. Returns the exit status.
int runShaderCompilerProgram(int argc, char** argv);

// Translations made through the front end since the process started (the
// cache's hits do not count).
uint64_t shaderFrontEndRuns();

// The text a cache entry holds, and its reading; false for a short, corrupt
// or foreign entry.
std::string serializeTranslatedShader(const TranslatedShader& shader);
bool deserializeTranslatedShader(const uint8_t* data, size_t size, TranslatedShader& out);

// Translation through the cache: identical texts translate once per run, and
// translations persist under $XDG_CACHE_HOME/playform/shaders/ (default
// ~/.cache/...). Failures are never cached.
bool translateShaderCached(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages);
// The cache directory in use; tests point it elsewhere ("" turns the disk cache off).
std::string shaderCacheDirectory();
void setShaderCacheDirectory(const std::string& directory);
// Forgets the translations kept in memory (tests).
void clearShaderMemoryCache();

}  // namespace platform

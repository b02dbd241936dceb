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
constexpr uint32_t kShaderTranslatorVersion = 4;

// Limits on a program text, as written and as its macros expand it, far above
// any real shader; a text past them is refused before the parser sees it. The
// parser's recursion grows with the tokens, so the stack the compiler runs on
// holds any text within the limits several times over.
constexpr size_t kMaxShaderTextBytes = 512 * 1024;
constexpr int kMaxShaderNesting = 256;
constexpr size_t kMaxShaderTokens = 128 * 1024;
constexpr size_t kShaderCompilerStack = size_t(256) << 20;
// Bounds on the GLSL written, which the GL driver compiles on the game's own
// stack: every result is a temporary, so statements stay short whatever the
// text, and a driver that grafts temporaries back into one expression meets
// at most kMaxGlslChain levels; GLSL past a bound is refused rather than
// handed to the driver.
constexpr int kMaxGlslNesting = 128;
constexpr size_t kMaxGlslStatementTokens = 16384;
constexpr size_t kMaxGlslChain = 4096;

// Translates a vertex (pixel false) or pixel program. False with the
// compiler's messages when it does not compile; a warning is a failure too.
// The compiler runs in a program of its own (kShaderCompilerProgram), so a
// text that crashes it, expands without end or floods its output is a failed
// compile with a message and the process goes on.
// stoppedAt, when given, is set to the processor-time deadline (ms) a text was
// stopped at, else 0: such a failure is the text's own and may be remembered.
bool translateShader(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages,
                     int* stoppedAt = nullptr);

// The same translation made inside the calling process: the compiler
// program's work.
bool translateShaderInThisProcess(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages);
// False with the reason when a text is empty or past the limits as written.
bool shaderTextWithinLimits(std::string_view hlsl, std::string& messages);

// The compiler program: looked for beside the running executable, then where
// the build put it. Started with the argument "serve", it reads requests on its
// standard input and writes one answer for each on its standard output until
// its input ends, so one process serves a whole load.
constexpr const char* kShaderCompilerProgram = "playform-shader-compiler";
// How much processor time one translation may take (counted in the compiler's
// own time, so a busy machine does not fail a valid shader), the wall-clock
// time that stops a compiler that hangs without working, and the most an
// answer may hold; a compiler past any of them is stopped and the text fails.
constexpr int kShaderCompilerSeconds = 10;
constexpr int kShaderCompilerWallSeconds = 120;
constexpr size_t kMaxShaderCompilerAnswer = size_t(16) << 20;
// A load's stopped compiles together: once this much processor time went to
// texts stopped at their deadline, each later text of the load gets the short
// deadline, so each further hostile text costs seconds; a text already stopped
// once fails at once.
constexpr int kShaderLoadStuckSeconds = 20;
constexpr int kShaderCompilerShortSeconds = 2;
// The address space the compiler program may add to what it holds once
// started, and again once its trial context is open (a driver may reserve much
// of it for the context): the kernel's backstop between two looks at its
// resident memory. Not under the sanitizers, which reserve far more.
constexpr size_t kShaderCompilerMemory = size_t(2) << 30;
// The resident memory one request may add to what the compiler program held
// when the request began (for a trial, once its context is open), watched by
// the runtime (so it holds under the sanitizers too); past it the program is
// stopped.
constexpr size_t kShaderCompilerResident = size_t(1) << 30;

struct ShaderCompilerLimits {
    int cpuMilliseconds = kShaderCompilerSeconds * 1000;
    int wallMilliseconds = kShaderCompilerWallSeconds * 1000;
    size_t answerBytes = kMaxShaderCompilerAnswer;
    int loadStuckMilliseconds = kShaderLoadStuckSeconds * 1000;
    int shortMilliseconds = kShaderCompilerShortSeconds * 1000;
    size_t residentBytes = kShaderCompilerResident;
};

// Tests point the runtime at another compiler program ("" finds the real one
// again) and set smaller limits (a default-made value restores them).
void setShaderCompilerProgram(const std::string& path);
void setShaderCompilerLimits(const ShaderCompilerLimits& limits);
ShaderCompilerLimits shaderCompilerLimits();

// A load's compiles share one compiler process and one budget for stopped
// texts: begin before the first, end after the last (the process is ended).
// Compiles outside a load start a process that stays until the next end.
void beginShaderCompilerLoad();
void endShaderCompilerLoad();

// The compiler program's whole work: argument "serve", requests on standard
// input, answers on standard output. Returns the exit status.
int runShaderCompilerProgram(int argc, char** argv);

// Compiler processes started since the process started.
uint64_t shaderCompilerStarts();

// The GL driver's compiler meets a translated program first in the compiler
// program, on an offscreen context of the same driver: a stage alone is
// compiled; a pair is compiled, linked and drawn once into a tiny framebuffer,
// so the driver's work at the first draw happens there too. The same limits
// hold as for a translation. Only what passed may reach the game's context.
enum class ShaderProbeVerdict : uint8_t {
    Passed,
    Refused,    // the driver compiled it and refused it, with its log: remembered
    Failed,     // the driver crashed on it or a limit stopped it: remembered
    NotProbed,  // no answer about the text (no context, another driver, the program missing): not remembered
};
// The driver a verdict holds for: vendor, renderer and version of the current
// GL context, one a line; empty when no context is current.
std::string currentShaderDriver();
// Probes the vertex and pixel translations, given as their cache entries
// (serializeTranslatedShader; either may be empty: the other stage alone), on
// the driver named; the reason with any other verdict.
ShaderProbeVerdict probeShaderEntries(const std::string& driver, const std::string& vertexEntry,
                                      const std::string& pixelEntry, std::string& messages);
// The compiler program's side of a probe; the context is opened at the first.
ShaderProbeVerdict probeShadersInThisProcess(const std::string& driver, const TranslatedShader* vertex,
                                             const TranslatedShader* pixel, std::string& messages);
// Opens the compiler program's trial context once (later calls answer the
// first call's outcome); false with the reason it cannot be opened.
bool openShaderTrialContext(std::string& failure);
// Probes made through the compiler program since the process started (the
// cache's answers do not count).
uint64_t shaderProbeRuns();

// Translations made through the front end since the process started (the
// cache's hits do not count).
uint64_t shaderFrontEndRuns();

// The text a cache entry holds, and its reading; false for a short, corrupt
// or foreign entry.
std::string serializeTranslatedShader(const TranslatedShader& shader);
bool deserializeTranslatedShader(const uint8_t* data, size_t size, TranslatedShader& out);
// The same for a text stopped at its deadline: the deadline and the messages.
std::string serializeStoppedShader(int deadline, const std::string& messages);
bool deserializeStoppedShader(const uint8_t* data, size_t size, int& deadline, std::string& messages);

// Translation through the cache: identical texts translate once per run, and
// translations persist under $XDG_CACHE_HOME/playform/shaders/ (default
// ~/.cache/...), the least recently used going first past kShaderCacheBytes.
// Of the failures only a text stopped at a limit is remembered; it fails at
// once on later runs, whatever deadline stopped it. fromCache, when given,
// says whether the translation was read rather than made.
constexpr uint64_t kShaderCacheBytes = uint64_t(64) << 20;
bool translateShaderCached(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages,
                           bool* fromCache = nullptr);
// A probe through the cache: passed and failed verdicts are remembered by
// driver and translations, in this run and in the directory beside the
// translations (kShaderProbeDirectorySuffix added to its name, holding at
// most the cache's limit times kShaderProbeCacheBytes / kShaderCacheBytes),
// so a text is probed once per driver version. True when the translations
// passed; otherwise the reason. refusedNow, when given, says whether a trial
// made now found the driver refusing the text.
constexpr const char* kShaderProbeDirectorySuffix = "-probed";
constexpr uint64_t kShaderProbeCacheBytes = kShaderCacheBytes / 16;
bool probeShadersCached(const std::string& driver, const TranslatedShader* vertex, const TranslatedShader* pixel,
                        std::string& messages, bool* refusedNow = nullptr);
// A remembered verdict, and its reading; false for a short, corrupt or foreign entry.
std::string serializeProbeVerdict(bool passed, const std::string& messages);
bool deserializeProbeVerdict(const uint8_t* data, size_t size, bool& passed, std::string& messages);
// Drops a text's entry (a translation the GL driver refused), so the next
// translation is made afresh.
void forgetCachedShader(bool pixel, std::string_view hlsl);
// The most the cache directory may hold (tests; 0 restores kShaderCacheBytes).
void setShaderCacheLimit(uint64_t bytes);
// The cache directory in use; tests point it elsewhere ("" turns the disk cache off).
std::string shaderCacheDirectory();
void setShaderCacheDirectory(const std::string& directory);
// Forgets the translations kept in memory (tests).
void clearShaderMemoryCache();

}  // namespace platform

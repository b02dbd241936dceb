// The HLSL-to-GLSL translator: Direct3D 9's register assignment in the
// reflection, the fix-ups that make the two stages link on the layer's
// attribute locations, compile failures, and the translation cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shader_translator.h"

namespace {

using namespace platform;

const char* kPassVertex = R"(
float4x4 transform;
struct VIn { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct VOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
VOut main(VIn i) {
    VOut o;
    o.pos = mul(i.pos, transform);
    o.colour = i.colour;
    o.uv = i.uv;
    return o;
}
)";

const ShaderConstantInfo* findConstant(const TranslatedShader& shader, const std::string& name) {
    for (const TranslatedUniform& u : shader.uniforms)
        if (u.info.name == name) return &u.info;
    return nullptr;
}

TEST(ShaderTranslator, ReflectionFollowsDirect3D9RegisterRules) {
    // Each constant starts a fresh register of its own set; a column-major
    // matrix takes a register per column; booleans one register each.
    const char* text = R"(
float a;
float2 b;
float3x4 m;
float4x4 bones[5];
int n;
bool flags[4];
sampler2D tex;
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
    float4 c = tex2D(tex, uv) * a + float4(b, 0, 0) + mul(m, float4(uv, 0, 1)).xyzx + bones[4][1] * n;
    if (flags[3]) c += 1;
    return c;
}
)";
    TranslatedShader out;
    std::string messages;
    ASSERT_TRUE(translateShader(true, text, out, messages)) << messages;
    struct Expect {
        const char* name;
        int32_t set;
        uint32_t index, count;
        int32_t parameterClass, type;
        uint32_t rows, columns, elements, bytes;
    };
    const Expect table[] = {
        {"a", kRegisterSetFloat, 0, 1, kParameterScalar, kParameterTypeFloat, 1, 1, 1, 4},
        {"b", kRegisterSetFloat, 1, 1, kParameterVector, kParameterTypeFloat, 1, 2, 1, 8},
        {"m", kRegisterSetFloat, 2, 4, kParameterMatrixColumns, kParameterTypeFloat, 3, 4, 1, 48},
        {"bones", kRegisterSetFloat, 6, 20, kParameterMatrixColumns, kParameterTypeFloat, 4, 4, 5, 320},
        {"n", kRegisterSetInt, 0, 1, kParameterScalar, kParameterTypeInt, 1, 1, 1, 4},
        {"flags", kRegisterSetBool, 0, 4, kParameterScalar, kParameterTypeBool, 1, 1, 4, 16},
        {"tex", kRegisterSetSampler, 0, 1, kParameterObject, kParameterTypeSampler2D, 1, 1, 1, 4},
    };
    ASSERT_EQ(out.uniforms.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Expect& e = table[i];
        const ShaderConstantInfo& c = out.uniforms[i].info;
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.registerSet, e.set);
        EXPECT_EQ(c.registerIndex, e.index);
        EXPECT_EQ(c.registerCount, e.count);
        EXPECT_EQ(c.parameterClass, e.parameterClass);
        EXPECT_EQ(c.parameterType, e.type);
        EXPECT_EQ(c.rows, e.rows);
        EXPECT_EQ(c.columns, e.columns);
        EXPECT_EQ(c.elements, e.elements);
        EXPECT_EQ(c.bytes, e.bytes);
    }
}

TEST(ShaderTranslator, ExplicitRegistersAreHonouredAndOthersFillAround) {
    const char* text = R"(
float4 first;
float4 fixedAt : register(c1);
float4x4 after;
sampler2D baseTex;
sampler2D second : register(s0);
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
    return first + fixedAt + after[0] + tex2D(baseTex, uv) + tex2D(second, uv);
}
)";
    TranslatedShader out;
    std::string messages;
    ASSERT_TRUE(translateShader(true, text, out, messages)) << messages;
    ASSERT_NE(findConstant(out, "fixedAt"), nullptr);
    EXPECT_EQ(findConstant(out, "first")->registerIndex, 0u);
    EXPECT_EQ(findConstant(out, "fixedAt")->registerIndex, 1u);
    EXPECT_EQ(findConstant(out, "after")->registerIndex, 2u);
    EXPECT_EQ(findConstant(out, "second")->registerIndex, 0u);
    EXPECT_EQ(findConstant(out, "baseTex")->registerIndex, 1u);  // s0 is taken
}

TEST(ShaderTranslator, InputsAndOutputsAreMatchedBySemantic) {
    TranslatedShader vertex, pixel;
    std::string messages;
    ASSERT_TRUE(translateShader(false, kPassVertex, vertex, messages)) << messages;
    // Vertex inputs at the layer's attribute locations.
    EXPECT_NE(vertex.glsl.find("layout(location = " + std::to_string(kAttributePosition) + ") in vec4"),
              std::string::npos);
    EXPECT_NE(vertex.glsl.find("layout(location = " + std::to_string(kAttributeDiffuse) + ") in vec4"),
              std::string::npos);
    EXPECT_NE(vertex.glsl.find("layout(location = " + std::to_string(texCoordAttribute(0)) + ") in vec2"),
              std::string::npos);
    // The layer's clip-space conventions close every vertex program.
    EXPECT_NE(vertex.glsl.find("gl_Position = deviceClip(gl_Position);"), std::string::npos);
    EXPECT_NE(vertex.glsl.find("out vec4 pfv_COLOR0;"), std::string::npos) << vertex.glsl;
    EXPECT_NE(vertex.glsl.find("out vec2 pfv_TEXCOORD0;"), std::string::npos);

    const char* pixelText = R"(
struct POut { float4 a : COLOR0; float4 b : COLOR1; };
POut main(float4 colour : COLOR0, float2 uv : TEXCOORD0, float2 pos : VPOS, float face : VFACE) {
    POut o;
    o.a = colour * face;
    o.b = float4(uv, pos);
    return o;
}
)";
    ASSERT_TRUE(translateShader(true, pixelText, pixel, messages)) << messages;
    EXPECT_NE(pixel.glsl.find("in vec4 pfv_COLOR0;"), std::string::npos) << pixel.glsl;
    EXPECT_NE(pixel.glsl.find("in vec2 pfv_TEXCOORD0;"), std::string::npos);
    EXPECT_NE(pixel.glsl.find("layout(location = 1) out vec4"), std::string::npos);
    EXPECT_NE(pixel.glsl.find("#define pf_vpos (floor(gl_FragCoord.xy))"), std::string::npos);
    EXPECT_NE(pixel.glsl.find("#define pf_vface ((gl_FrontFacing ? 1.0 : -1.0))"), std::string::npos);
    EXPECT_EQ(pixel.glsl.find("in vec2 pf_vpos;"), std::string::npos);
}

TEST(ShaderTranslator, FailuresComeBackAsTheCompilersText) {
    struct Case {
        const char* what;
        bool pixel;
        const char* text;
        const char* expected;  // in the messages
    };
    const Case cases[] = {
        {"syntax error", true, "float4 main() : COLOR0 { return float4(1, 1, 1 }\n", "0:1:"},
        {"warning only", true, "int n : register(i2);\nfloat4 main() : COLOR0 { return n; }\n", "WARNING"},
        {"unknown input semantic", false, "float4 main(float4 p : POSITION, float4 f : FOG) : POSITION { return p + f; }\n",
         "FOG0"},
        {"effect syntax", true,
         "texture t; sampler2D s = sampler_state { Texture = <t>; };\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }\n",
         "error"},
        {"empty text", true, "", "empty"},
        {"misspelt entry point", true, "float4 mian() : COLOR0 { return 1; }\n", "no entry point 'main'"},
        {"comments only", true, "// nothing here\n/* nor here */\n", "no entry point 'main'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatedShader out;
        std::string messages;
        EXPECT_FALSE(translateShader(c.pixel, c.text, out, messages));
        EXPECT_NE(messages.find(c.expected), std::string::npos) << messages;
        EXPECT_TRUE(out.glsl.empty());
    }
}

// Texts made to run the compiler out of stack, memory or sense: each comes back
// as a failure with a message, or compiles, and the process goes on. The long
// chains stay within the limits and reach the compiler on its own stack.
TEST(ShaderTranslator, HostileTextsFailWithAMessage) {
    auto repeat = [](const std::string& part, size_t times) {
        std::string s;
        s.reserve(part.size() * times);
        for (size_t i = 0; i < times; ++i) s += part;
        return s;
    };
    const std::string head = "float4 main(float4 c : COLOR0) : COLOR0 { float x = c.x; return ";
    const std::string tail = "; }\n";
    const size_t room = kMaxShaderTokens - 40;  // tokens left beside head and tail
    struct Case {
        std::string what, text, expected;  // expected: in the messages; empty: it compiles
    };
    const Case cases[] = {
        {"6000 nested parentheses", head + repeat("(", 6000) + "x" + repeat(")", 6000) + tail, "nests brackets"},
        {"nesting just within the limit", head + repeat("(", kMaxShaderNesting - 2) + "x" +
                                              repeat(")", kMaxShaderNesting - 2) + tail, ""},
        {"brackets in comments do not count", "// " + repeat("(", 6000) + "\n/* " + repeat("[", 6000) + " */\n" +
                                                   head + "x" + tail, ""},
        {"nesting made by macros", "#define P " + repeat("(", 50) + "\n#define Q " + repeat(")", 50) + "\n" + head +
                                       repeat("P ", 120) + "x" + repeat(" Q", 120) + tail, "as expanded nests"},
        {"1 MiB of text", head + "x" + tail + "// " + repeat("padding ", (1u << 20) / 8), "longer than"},
        {"too many tokens", head + repeat("!", kMaxShaderTokens) + "x" + tail, "as written has more than"},
        {"too many tokens made by macros", "#define N " + repeat("!", 64) + "\n" + head +
                                               repeat("N ", kMaxShaderTokens / 64 + 1) + "x" + tail,
         "as expanded has more than"},
        {"non-UTF-8 bytes", head + "\xff\xfe\x80 x" + tail, "error"},
        {"non-UTF-8 bytes in a comment", "// caf\xe9\n" + head + "x" + tail, ""},
        {"unterminated comment", head + "x" + tail + "/* never closed", "comment"},
        // The longest chains within the limits, each a recursion of its own in
        // the compiler: they translate, or fail where the GLSL would chain more
        // results than a GL driver is given.
        {"logical not chain", head + repeat("!", room) + "x" + tail, "results one on another"},
        {"cast chain", head + repeat("(float)", room / 3) + "x" + tail, ""},
        {"sum chain", head + repeat("x+", room / 2) + "x" + tail, "results one on another"},
        {"assignment chain", head + repeat("x=", room / 2) + "x" + tail, ""},
        {"conditional chain", head + repeat("x?x:", room / 4) + "x" + tail, "results one on another"},
        {"sum chain within the bound", head + repeat("x+", kMaxGlslChain - 8) + "x" + tail, ""},
    };
    // The deadline only guards this test from a hang: what is tested is the limits.
    ShaderCompilerLimits generous;
    generous.cpuMilliseconds = 600 * 1000;
    generous.wallMilliseconds = 3600 * 1000;
    setShaderCompilerLimits(generous);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatedShader out;
        std::string messages;
        const bool translated = translateShader(true, c.text, out, messages);
        if (c.expected.empty()) {
            EXPECT_TRUE(translated) << messages.substr(0, 500);
        } else {
            EXPECT_FALSE(translated);
            EXPECT_NE(messages.find(c.expected), std::string::npos) << messages.substr(0, 500);
        }
    }
    setShaderCompilerLimits({});
}

// Texts that crash the system's glslang (the fuzzer's finds; the first byte
// is the stage) and a macro doubled forty times: each fails with a message
// from the compiler program, and this process goes on translating.
TEST(ShaderTranslator, TextsThatBreakTheCompilerFailAndTheProcessGoesOn) {
    struct Case {
        std::string what;
        bool pixel;
        std::string text;
        std::string expected;  // in the messages
    };
    std::vector<Case> cases;
    const std::filesystem::path finds = std::filesystem::path(PLAYFORM_SOURCE_DIR) / "fuzz/seeds/shader_text";
    for (const auto& entry : std::filesystem::directory_iterator(finds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(bytes.size(), 1u) << entry.path();
        cases.push_back({entry.path().filename().string(), (bytes[0] & 1) != 0, bytes.substr(1), "error"});
    }
    ASSERT_EQ(cases.size(), 3u);
    std::string bomb = "#define A0 x+\n";
    for (int i = 1; i <= 40; ++i)
        bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
    bomb += "float4 main(float4 c : COLOR0) : COLOR0 { float x = c.x; return A40 x; }\n";
    cases.push_back({"macro bomb", true, bomb, "used more than 2000 ms of processor time"});

    // The bomb works without end: it passes any processor-time deadline; the
    // wall clock only guards the test.
    ShaderCompilerLimits limits;
    limits.cpuMilliseconds = 2000;
    limits.wallMilliseconds = 3600 * 1000;
    setShaderCompilerLimits(limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranslatedShader out;
        std::string messages;
        EXPECT_FALSE(translateShader(c.pixel, c.text, out, messages));
        EXPECT_NE(messages.find(c.expected), std::string::npos) << messages.substr(0, 500);
        EXPECT_TRUE(out.glsl.empty());
    }
    setShaderCompilerLimits({});
    TranslatedShader after;
    std::string messages;
    EXPECT_TRUE(translateShader(false, kPassVertex, after, messages)) << messages;
}

// Every way the compiler program can misbehave, played by small scripts: a
// failed compile with a message that says what happened. Each limit is one the
// test sets small, and each stand-in passes its limit whatever the machine's
// load: it sleeps or spins without end, or declares a long answer.
TEST(ShaderTranslator, AMisbehavingCompilerProgramIsAFailedCompile) {
    const std::string dir = testing::TempDir() + "shader-compilers-XXXXXX";
    std::string made = dir;
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    struct Case {
        const char* what;
        const char* script;  // the program's shell text; null: no program at all
        const char* expected;
        char small;  // the limit set small: 'c' processor time, 'w' wall clock, 0 neither
    };
    const Case cases[] = {
        {"missing", nullptr, "does not start", 0},
        {"killed by a signal", "kill -SEGV $$", "stopped on signal 11", 0},
        {"exit status", "exit 3", "failed with exit status 3", 0},
        {"endless answer", "printf '\\377\\377\\377\\177'; exec cat /dev/zero", "answer is longer than 1024 bytes",
         0},
        {"answer past the cap", "printf '\\001\\004\\000\\000'; head -c 1025 /dev/zero; exec sleep 600",
         "answer is longer than 1024 bytes", 0},
        {"never answers", "exec sleep 600", "took longer than 300 ms", 'w'},
        {"closes its output and goes on", "exec >&- <&-; exec sleep 600", "took longer than 300 ms", 'w'},
        {"works without end", "while :; do :; done", "used more than 300 ms of processor time", 'c'},
        {"no answer", "exit 0", "answer is unreadable", 0},
        {"garbled translation", "printf '\\015\\000\\000\\000Tnot an entry'; exec sleep 600", "answer is unreadable",
         0},
        {"its own failure", "printf '\\017\\000\\000\\000Ferror: told so'; exec sleep 600", "error: told so", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderCompilerLimits limits;
        limits.answerBytes = 1024;
        // The limit under test is small; the others only guard from a hang.
        limits.cpuMilliseconds = c.small == 'c' ? 300 : 3600 * 1000;
        limits.wallMilliseconds = c.small == 'w' ? 300 : 3600 * 1000;
        setShaderCompilerLimits(limits);
        const std::string program = made + "/" + std::to_string(&c - cases);
        if (c.script) {
            std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
            ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        }
        setShaderCompilerProgram(program);
        TranslatedShader out;
        std::string messages;
        EXPECT_FALSE(translateShader(false, kPassVertex, out, messages));
        EXPECT_NE(messages.find(c.expected), std::string::npos) << messages;
        EXPECT_TRUE(out.glsl.empty());
    }
    setShaderCompilerProgram("");
    setShaderCompilerLimits({});
    std::filesystem::remove_all(made);
}

// A load's texts share one compiler process: a failed compile keeps it, a
// crash ends it and the next text starts another; the load's end ends it.
TEST(ShaderTranslator, OneCompilerProcessServesALoad) {
    const std::string bad = "float4 main( : COLOR0 {}";
    beginShaderCompilerLoad();
    const uint64_t before = shaderCompilerStarts();
    std::string messages;
    for (int i = 0; i < 4; ++i) {
        TranslatedShader out;
        const std::string text = std::string(kPassVertex) + "// " + std::to_string(i) + "\n";
        EXPECT_TRUE(translateShader(false, text, out, messages)) << messages;
        EXPECT_FALSE(translateShader(true, bad, out, messages));
    }
    EXPECT_EQ(shaderCompilerStarts(), before + 1);
    // A crash on the fuzzer's find ends that process; the next text starts one.
    const std::filesystem::path finds = std::filesystem::path(PLAYFORM_SOURCE_DIR) / "fuzz/seeds/shader_text";
    const auto first = *std::filesystem::directory_iterator(finds);
    std::ifstream in(first.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TranslatedShader out;
    EXPECT_FALSE(translateShader((bytes[0] & 1) != 0, bytes.substr(1), out, messages));
    EXPECT_TRUE(translateShader(false, kPassVertex, out, messages)) << messages;
    EXPECT_EQ(shaderCompilerStarts(), before + 2);
    endShaderCompilerLoad();
    EXPECT_TRUE(translateShader(false, kPassVertex, out, messages)) << messages;
    EXPECT_EQ(shaderCompilerStarts(), before + 3);
    endShaderCompilerLoad();
}

// Runs one busy loop per given count on the calling thread's processor; they
// end with the object.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> pids_;
};

// The processor time of this process's ended children, in milliseconds.
int64_t childrenCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The deadline counts the compiler's own processor time: a heavy valid text
// sharing its processor with two busy loops (the compiler inherits this
// thread's processor) compiles within three times the time it takes alone,
// however long that is on the wall clock; a compiler working without end
// still fails.
TEST(ShaderTranslator, AHeavyShaderBesideBusyLoopsCompilesAndAStuckOneFails) {
    std::string heavy = "float4 main(float4 c : COLOR0) : COLOR0 { float x = c.x; return ";
    for (int i = 0; i < 2000; ++i) heavy += "x*" + std::to_string(i % 7 + 1) + ".0+";
    heavy += "x; }\n";
    // Its processor time alone, in a process of its own that has ended.
    std::string messages;
    TranslatedShader out;
    endShaderCompilerLoad();
    const int64_t before = childrenCpuMilliseconds();
    ASSERT_TRUE(translateShader(true, heavy, out, messages)) << messages.substr(0, 500);
    endShaderCompilerLoad();
    const int64_t alone = childrenCpuMilliseconds() - before;

    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        BusyLoops loops(2);
        ShaderCompilerLimits limits;
        limits.cpuMilliseconds = int(3 * alone + 500);
        limits.wallMilliseconds = 3600 * 1000;  // only guards the test
        setShaderCompilerLimits(limits);
        EXPECT_TRUE(translateShader(true, heavy + "// beside busy loops\n", out, messages)) << messages.substr(0, 500);
        const std::string program = testing::TempDir() + "shader-compiler-spins.sh";
        std::ofstream(program) << "#!/bin/sh\nwhile :; do :; done\n";
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        setShaderCompilerProgram(program);
        EXPECT_FALSE(translateShader(true, heavy, out, messages));
        EXPECT_NE(messages.find("ms of processor time"), std::string::npos) << messages;
        setShaderCompilerProgram("");
        std::filesystem::remove(program);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    setShaderCompilerLimits({});
}

// A load's stopped texts share a budget: once it is spent, each later text of
// the load gets the short deadline; the next load starts with the whole budget.
TEST(ShaderTranslator, ALoadsStuckTextsAreBoundedTogether) {
    const std::string program = testing::TempDir() + "shader-compiler-stuck.sh";
    std::ofstream(program) << "#!/bin/sh\nwhile :; do :; done\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    setShaderCompilerProgram(program);
    ShaderCompilerLimits limits;
    limits.cpuMilliseconds = 300;
    limits.shortMilliseconds = 100;
    limits.loadStuckMilliseconds = 500;
    limits.wallMilliseconds = 3600 * 1000;  // only guards the test
    setShaderCompilerLimits(limits);
    const char* expected[] = {"more than 300 ms", "more than 300 ms", "more than 100 ms", "more than 100 ms"};
    for (int load = 0; load < 2; ++load) {
        beginShaderCompilerLoad();
        for (const char* e : expected) {
            SCOPED_TRACE(e);
            TranslatedShader out;
            std::string messages;
            int stoppedAt = 0;
            EXPECT_FALSE(translateShader(true, kPassVertex, out, messages, &stoppedAt));
            EXPECT_NE(messages.find(e), std::string::npos) << messages;
            EXPECT_EQ(stoppedAt, messages.find("300 ms") != std::string::npos ? 300 : 100);
        }
        endShaderCompilerLoad();
    }
    setShaderCompilerProgram("");
    setShaderCompilerLimits({});
    std::filesystem::remove(program);
}

// The compiler program inherits none of the game's descriptors: files and
// sockets are not opened close-on-exec, and one held by the compiler would
// stay open after the game closed it.
TEST(ShaderTranslator, TheCompilerProgramGetsNoneOfTheGamesDescriptors) {
    const std::string program = testing::TempDir() + "shader-compiler-descriptors.sh";
    const int opened = ::open("/dev/null", O_RDONLY);
    const int held = fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(held, 100);
    // The answer: its length (17), then the failure.
    std::ofstream(program) << "#!/bin/sh\nif [ -e /proc/$$/fd/" << held
                           << " ]; then printf '\\022\\000\\000\\000Fdescriptor held  '; "
                              "else printf '\\022\\000\\000\\000Fdescriptor closed'; fi\nexec sleep 600\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    setShaderCompilerProgram(program);
    TranslatedShader out;
    std::string messages;
    EXPECT_FALSE(translateShader(false, kPassVertex, out, messages));
    EXPECT_NE(messages.find("descriptor closed"), std::string::npos) << messages;
    setShaderCompilerProgram("");
    ::close(held);
    std::filesystem::remove(program);
}

// The translation through the compiler program is the one made in process,
// byte for byte: the cache entries of both are the same.
TEST(ShaderTranslator, TheCompilerProgramTranslatesAsTheProcessItselfWould) {
    const char* pixelText = R"(
float4x4 bones[3];
float4 tint : register(c20);
int n;
bool flag;
sampler2D tex;
float4 main(float2 uv : TEXCOORD0, float face : VFACE) : COLOR0 {
    float4 c = tex2D(tex, uv) * tint + bones[2][1] * n;
    return flag ? c * face : c;
}
)";
    for (const auto& [pixel, text] : {std::pair<bool, const char*>{false, kPassVertex}, {true, pixelText}}) {
        TranslatedShader isolated, here;
        std::string messages;
        ASSERT_TRUE(translateShader(pixel, text, isolated, messages)) << messages;
        ASSERT_TRUE(translateShaderInThisProcess(pixel, text, here, messages)) << messages;
        EXPECT_EQ(serializeTranslatedShader(isolated), serializeTranslatedShader(here));
    }
}

// A cache directory of its own for each test.
class ShaderCache : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "shader-cache-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        saved_ = shaderCacheDirectory();
        setShaderCacheDirectory(dir_ + "/shaders");
        clearShaderMemoryCache();
    }
    void TearDown() override {
        chmod((dir_ + "/shaders").c_str(), 0700);
        setShaderCacheDirectory(saved_);
        clearShaderMemoryCache();
        std::filesystem::remove_all(dir_);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + "/shaders", error))
            files.push_back(e.path().string());
        return files;
    }
    std::string dir_, saved_;
};

TEST_F(ShaderCache, ASecondCompileSkipsTheFrontEnd) {
    TranslatedShader first, second, third;
    std::string messages;
    const uint64_t before = shaderFrontEndRuns();
    ASSERT_TRUE(translateShaderCached(false, kPassVertex, first, messages)) << messages;
    ASSERT_TRUE(translateShaderCached(false, kPassVertex, second, messages));
    EXPECT_EQ(shaderFrontEndRuns(), before + 1);
    EXPECT_EQ(second.glsl, first.glsl);
    // From the disk in a later run (the memory cache emptied).
    clearShaderMemoryCache();
    ASSERT_TRUE(translateShaderCached(false, kPassVertex, third, messages));
    EXPECT_EQ(shaderFrontEndRuns(), before + 1);
    EXPECT_EQ(serializeTranslatedShader(third), serializeTranslatedShader(first));
    // The other stage is another key.
    TranslatedShader pixel;
    translateShaderCached(true, kPassVertex, pixel, messages);
    EXPECT_EQ(shaderFrontEndRuns(), before + 2);
}

TEST_F(ShaderCache, DamagedEntriesAreRebuilt) {
    TranslatedShader reference;
    std::string messages;
    ASSERT_TRUE(translateShaderCached(false, kPassVertex, reference, messages)) << messages;
    ASSERT_EQ(entries().size(), 1u);
    const std::string path = entries()[0];
    std::ifstream in(path, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file: the 64-digit key, then the entry (magic, version, ...).
    std::string otherVersion = good;
    otherVersion[64 + 8] = char(kShaderTranslatorVersion + 1);
    // A sound entry of another text under this text's name.
    TranslatedShader other;
    ASSERT_TRUE(translateShaderCached(true, "float4 main() : COLOR0 { return 1; }", other, messages)) << messages;
    std::string foreign;
    for (const std::string& file : entries()) {
        if (file == path) continue;
        std::ifstream otherIn(file, std::ios::binary);
        foreign.assign((std::istreambuf_iterator<char>(otherIn)), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(foreign.empty());
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    const std::pair<const char*, std::string> damages[] = {
        {"truncated", good.substr(0, good.size() / 3)},
        {"flipped", flipped},
        {"other version", otherVersion},
        {"foreign", foreign},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : damages) {
        SCOPED_TRACE(what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        clearShaderMemoryCache();
        const uint64_t before = shaderFrontEndRuns();
        TranslatedShader again;
        ASSERT_TRUE(translateShaderCached(false, kPassVertex, again, messages));
        EXPECT_EQ(shaderFrontEndRuns(), before + 1);
        EXPECT_EQ(again.glsl, reference.glsl);
    }
}

TEST_F(ShaderCache, FailuresAreNotCachedAndAnUnwritableDirectoryOnlyLosesTheCache) {
    TranslatedShader out;
    std::string messages;
    const uint64_t before = shaderFrontEndRuns();
    EXPECT_FALSE(translateShaderCached(true, "float4 main( : COLOR0 {}", out, messages));
    EXPECT_FALSE(translateShaderCached(true, "float4 main( : COLOR0 {}", out, messages));
    EXPECT_EQ(shaderFrontEndRuns(), before + 2);
    EXPECT_TRUE(entries().empty());

    std::filesystem::create_directories(dir_ + "/shaders");
    ASSERT_EQ(chmod((dir_ + "/shaders").c_str(), 0500), 0);
    ASSERT_TRUE(translateShaderCached(false, kPassVertex, out, messages)) << messages;
    EXPECT_FALSE(out.glsl.empty());
    if (geteuid() != 0) {
        EXPECT_TRUE(entries().empty());
    }
}

// Past its limit the directory loses its least recently used entries first;
// a read entry counts as used.
TEST_F(ShaderCache, AnEntryPastTheLimitEvictsTheLeastRecentlyUsed) {
    auto text = [](int i) { return std::string(kPassVertex) + "// " + std::to_string(i) + "\n"; };
    std::string messages;
    TranslatedShader out;
    std::vector<std::string> byText;  // each text's entry file
    uint64_t entrySize = 0;
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::string> before = entries();
        ASSERT_TRUE(translateShaderCached(false, text(i), out, messages)) << messages;
        for (const std::string& file : entries())
            if (std::count(before.begin(), before.end(), file) == 0) byText.push_back(file);
        ASSERT_EQ(byText.size(), size_t(i + 1));
        entrySize = std::max<uint64_t>(entrySize, std::filesystem::file_size(byText.back()));
    }
    // Ages set apart by hand: entry 0 oldest, then 1, then 2.
    const auto now = std::filesystem::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i) std::filesystem::last_write_time(byText[i], now - std::chrono::hours(30 - 10 * i));
    // Entry 0 is read again: now entry 1 is the least recently used.
    clearShaderMemoryCache();
    const uint64_t runs = shaderFrontEndRuns();
    ASSERT_TRUE(translateShaderCached(false, text(0), out, messages));
    EXPECT_EQ(shaderFrontEndRuns(), runs);
    setShaderCacheLimit(3 * entrySize + entrySize / 2);
    ASSERT_TRUE(translateShaderCached(false, text(3), out, messages)) << messages;
    setShaderCacheLimit(0);
    const std::vector<std::string> files = entries();
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(std::count(files.begin(), files.end(), byText[1]), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), byText[0]), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), byText[2]), 1);
}

// A text stopped at its deadline is remembered, in this run and on disk, and
// fails again at once, under a longer deadline too.
TEST_F(ShaderCache, ATextStoppedAtItsDeadlineIsRemembered) {
    std::string bomb = "#define A0 x+\n";
    for (int i = 1; i <= 40; ++i)
        bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
    bomb += "float4 main(float4 c : COLOR0) : COLOR0 { float x = c.x; return A40 x; }\n";
    ShaderCompilerLimits limits;
    limits.cpuMilliseconds = 300;
    limits.wallMilliseconds = 3600 * 1000;  // only guards the test
    setShaderCompilerLimits(limits);
    TranslatedShader out;
    std::string messages;
    const uint64_t before = shaderFrontEndRuns();
    EXPECT_FALSE(translateShaderCached(true, bomb, out, messages));
    EXPECT_NE(messages.find("more than 300 ms of processor time"), std::string::npos) << messages;
    EXPECT_EQ(entries().size(), 1u);
    for (bool fromDisk : {false, true}) {
        SCOPED_TRACE(fromDisk ? "from the disk" : "in this run");
        if (fromDisk) clearShaderMemoryCache();
        messages.clear();
        EXPECT_FALSE(translateShaderCached(true, bomb, out, messages));
        EXPECT_NE(messages.find("more than 300 ms of processor time"), std::string::npos) << messages;
        EXPECT_EQ(shaderFrontEndRuns(), before + 1);
    }
    limits.cpuMilliseconds = 400;
    setShaderCompilerLimits(limits);
    clearShaderMemoryCache();
    EXPECT_FALSE(translateShaderCached(true, bomb, out, messages));
    EXPECT_NE(messages.find("more than 300 ms of processor time"), std::string::npos) << messages;
    EXPECT_EQ(shaderFrontEndRuns(), before + 1);
    setShaderCompilerLimits({});
}

TEST(ShaderCacheEntry, ReadsBackWhatItWrites) {
    TranslatedShader shader, back;
    std::string messages;
    ASSERT_TRUE(translateShader(false, kPassVertex, shader, messages)) << messages;
    const std::string bytes = serializeTranslatedShader(shader);
    ASSERT_TRUE(deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back));
    EXPECT_EQ(back.glsl, shader.glsl);
    ASSERT_EQ(back.uniforms.size(), 1u);
    EXPECT_EQ(back.uniforms[0].glslName, shader.uniforms[0].glslName);
    EXPECT_EQ(back.uniforms[0].info.registerCount, 4u);
    EXPECT_TRUE(back.uniforms[0].transposed);
}

}  // namespace

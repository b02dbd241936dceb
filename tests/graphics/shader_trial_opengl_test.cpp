// Translated programs meet the GL driver first in the compiler program: a
// trial that crashes, runs past its deadline or past its memory limit (a
// stand-in program that does so) is a failed compile, remembered on disk and
// not tried again on the next start; a passed trial is not repeated, and a
// new driver is tried afresh.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/device/render_device.h"
#include "platform/render_api.h"
#include "platform/shader_translator.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/shader_pair_texts.h"

namespace {

using namespace platform;

const char* kPixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * 0.5; }\n";

class ShaderTrialOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "shader trials", 8, 8); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        d = renderDevice.device;
        ASSERT_NE(d, nullptr);
        dir_ = testing::TempDir() + "shader-trial-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        setShaderCacheDirectory(dir_ + "/shaders");
        clearShaderMemoryCache();
    }
    void TearDown() override {
        setShaderCompilerProgram("");
        setShaderCompilerLimits({});
        setShaderCacheDirectory("");
        clearShaderMemoryCache();
        std::filesystem::remove_all(dir_);
    }
    // A stand-in compiler program running the shell text, whatever it is asked.
    std::string standIn(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        EXPECT_EQ(chmod(path.c_str(), 0700), 0);
        return path;
    }
    // The verdicts on disk.
    size_t verdicts() const {
        size_t n = 0;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + "/shaders" + kShaderProbeDirectorySuffix, error))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    static inline void* window = nullptr;
    RenderDeviceApi* d = nullptr;
    std::string dir_;
};

// Each misbehaving trial fails the stage it tried, with its reason; on the
// next start (memory forgotten, the real compiler program back) the text fails
// at once with the same reason, and no program is started for it.
TEST_F(ShaderTrialOpenGl, ACrashADeadlineAndAMemoryLimitAreRememberedFailures) {
    struct Case {
        const char* what;
        std::string body;
        const char* reason;
        int cpuMilliseconds;  // the memory case meets its limit long before its deadline
    };
    // Each says its trial context is open (the ready mark) before it misbehaves, as the real program does.
    const std::string ready = "printf '\\001\\000\\000\\000R'; ";
    const Case cases[] = {
        {"crash", ready + "kill -SEGV $$", "stopped on signal 11", 300},
        {"deadline", ready + "while :; do :; done", "more than 300 ms of processor time", 300},
        {"memory", ready + "exec python3 -c 'import time\nx = []\nwhile True: x.append(b\"\\1\" * (1 << 20))'",
         "more than 64 MiB of memory", 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Programs that differ (verdicts are kept by the translation).
        const std::string pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * " +
                                  std::to_string(0.25 + 0.125 * double(&c - cases)) + "; }\n";
        // The translation is in the cache already, so only the trial meets the stand-in.
        TranslatedShader translated;
        std::string messages;
        ASSERT_TRUE(translateShaderCached(true, pixel, translated, messages)) << messages;
        ShaderCompilerLimits limits;
        limits.cpuMilliseconds = c.cpuMilliseconds;
        limits.residentBytes = size_t(64) << 20;
        limits.wallMilliseconds = 3600 * 1000;  // only guards the test
        setShaderCompilerLimits(limits);
        setShaderCompilerProgram(standIn(std::string(c.what) + ".sh", c.body));
        RenderShader* shader = nullptr;
        const uint64_t runs = shaderProbeRuns();
        EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(shaderProbeRuns(), runs + 1);
        EXPECT_NE(messages.find("trial on the GL driver failed"), std::string::npos) << messages;
        EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
        const std::string first = messages;

        setShaderCompilerProgram("");
        setShaderCompilerLimits({});
        clearShaderMemoryCache();
        const uint64_t starts = shaderCompilerStarts();
        messages.clear();
        EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
        EXPECT_EQ(messages, first);
        EXPECT_EQ(shaderProbeRuns(), runs + 1);
        EXPECT_EQ(shaderCompilerStarts(), starts);
    }
    EXPECT_EQ(verdicts(), 3u);
}

// A program that ends or is stopped before its trial context is open has not
// met the text: the compile fails now, nothing is remembered, and the next
// start tries the text again.
TEST_F(ShaderTrialOpenGl, AnEndBeforeTheContextIsOpenIsNotHeldAgainstTheText) {
    const std::string pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * 0.875; }\n";
    TranslatedShader translated;
    std::string messages;
    ASSERT_TRUE(translateShaderCached(true, pixel, translated, messages)) << messages;
    for (const char* body : {"kill -SEGV $$", "while :; do :; done"}) {
        SCOPED_TRACE(body);
        ShaderCompilerLimits limits;
        limits.cpuMilliseconds = 300;
        limits.wallMilliseconds = 3600 * 1000;  // only guards the test
        setShaderCompilerLimits(limits);
        setShaderCompilerProgram(standIn("early.sh", body));
        RenderShader* shader = nullptr;
        EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
        EXPECT_EQ(shader, nullptr);
        EXPECT_NE(messages.find("trial on the GL driver failed"), std::string::npos) << messages;
        EXPECT_EQ(verdicts(), 0u);
        clearShaderMemoryCache();
    }
    // The real program, next start: the text is tried and draws.
    setShaderCompilerProgram("");
    setShaderCompilerLimits({});
    const uint64_t runs = shaderProbeRuns();
    RenderShader* shader = nullptr;
    EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderOk) << messages;
    ASSERT_NE(shader, nullptr);
    shader->release();
    EXPECT_EQ(shaderProbeRuns(), runs + 1);
    EXPECT_EQ(verdicts(), 1u);
}

// Only what the trial measured is a verdict: a signal the driver raises on
// itself is held against the text, a kill from outside (the machine's
// out-of-memory killer, a task manager) after the context opened is not, and
// the next start tries that text again and draws it.
TEST_F(ShaderTrialOpenGl, OnlyASignalRaisedInTheDriverIsHeldAgainstTheText) {
    struct Case {
        const char* signal;
        bool held;
    };
    const Case cases[] = {{"KILL", false}, {"TERM", false}, {"HUP", false}, {"SEGV", true},
                          {"BUS", true},   {"ILL", true},   {"FPE", true},  {"ABRT", true}};
    const std::string ready = "printf '\\001\\000\\000\\000R'; ";
    size_t held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * " +
                                  std::to_string(0.0625 + 0.03125 * double(&c - cases)) + "; }\n";
        TranslatedShader translated;
        std::string messages;
        ASSERT_TRUE(translateShaderCached(true, pixel, translated, messages)) << messages;
        ShaderCompilerLimits limits;
        limits.wallMilliseconds = 3600 * 1000;  // only guards the test
        setShaderCompilerLimits(limits);
        setShaderCompilerProgram(standIn("killed.sh", ready + "kill -" + c.signal + " $$"));
        RenderShader* shader = nullptr;
        EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
        EXPECT_EQ(shader, nullptr);
        EXPECT_NE(messages.find("stopped on signal"), std::string::npos) << messages;
        held += c.held ? 1 : 0;
        EXPECT_EQ(verdicts(), held);

        // The next start, with the real program back.
        setShaderCompilerProgram("");
        setShaderCompilerLimits({});
        clearShaderMemoryCache();
        const uint64_t runs = shaderProbeRuns();
        messages.clear();
        if (c.held) {
            EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
            EXPECT_EQ(shaderProbeRuns(), runs);
        } else {
            EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderOk) << messages;
            ASSERT_NE(shader, nullptr);
            shader->release();
            EXPECT_EQ(shaderProbeRuns(), runs + 1);
            ++held;  // its passed trial is kept
        }
        clearShaderMemoryCache();
    }
}

// A stand-in that speaks the trial's protocol: for each request it does one
// thing before saying its context is ready, another after, then passes. Its
// context start-up is not the text's: it never meets the short deadline, and
// the deadline and memory limit count from the ready mark; a trial's own
// processor time and memory still stop it. Memory held by earlier trials
// (a driver that keeps what it compiled) is not charged to a later text.
TEST_F(ShaderTrialOpenGl, LimitsCountTheTrialNotTheContextStartOrEarlierTrials) {
    const std::string script = dir_ + "/trial.py";
    std::ofstream(script) << "import os, sys, time\n"
                             "held = []\n"
                             "def act(what):\n"
                             "    if what == 'burn':\n"
                             "        start = time.process_time()\n"
                             "        while time.process_time() - start < 1.5: pass\n"
                             "    elif what == 'memory':\n"
                             "        held.append(b'\\1' * (72 << 20))\n"
                             "    elif what == 'keep':\n"
                             "        held.append(b'\\1' * (24 << 20))\n"
                             "def read(n):\n"
                             "    data = b''\n"
                             "    while len(data) < n:\n"
                             "        chunk = os.read(0, n - len(data))\n"
                             "        if not chunk: sys.exit(0)\n"
                             "        data += chunk\n"
                             "    return data\n"
                             "def answer(payload):\n"
                             "    os.write(1, len(payload).to_bytes(4, 'little') + payload)\n"
                             "while True:\n"
                             "    head = read(5)\n"
                             "    read(int.from_bytes(head[1:], 'little'))\n"
                             "    act(sys.argv[1])\n"
                             "    answer(b'R')\n"
                             "    act(sys.argv[2])\n"
                             "    answer(b'P')\n";
    struct Case {
        const char* what;
        const char* before;  // before the ready mark
        const char* after;   // in the trial
        const char* reason;  // empty: every text passes
    };
    const Case cases[] = {
        {"slow context start", "burn", "-", ""},
        {"memory kept from earlier trials", "-", "keep", ""},
        {"slow trial", "-", "burn", "more than 600 ms of processor time"},
        {"memory in the trial", "-", "memory", "more than 48 MiB of memory"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three texts for one program (a load's), translated already so only the trials meet the stand-in.
        setShaderCompilerProgram("");
        setShaderCompilerLimits({});
        std::string texts[3];
        for (std::string& text : texts) {
            text = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * " +
                   std::to_string(0.015625 * ++made) + "; }\n";
            TranslatedShader translated;
            std::string messages;
            ASSERT_TRUE(translateShaderCached(true, text, translated, messages)) << messages;
        }
        ShaderCompilerLimits limits;
        limits.cpuMilliseconds = 60000;
        limits.shortMilliseconds = 600;
        limits.loadStuckMilliseconds = 0;  // the short deadline from the first text
        limits.residentBytes = size_t(48) << 20;
        limits.wallMilliseconds = 3600 * 1000;  // only guards the test
        setShaderCompilerLimits(limits);
        setShaderCompilerProgram(standIn("trial.sh", "exec python3 '" + script + "' " + c.before + " " + c.after));
        const size_t before = verdicts();
        beginShaderCompilerLoad();
        for (const std::string& text : texts) {
            RenderShader* shader = nullptr;
            std::string messages;
            const int32_t result = d->createPixelShader(text, &shader, messages);
            if (*c.reason == 0) {
                EXPECT_EQ(result, kRenderOk) << messages;
                if (shader) shader->release();
            } else {
                EXPECT_EQ(result, kRenderInvalidCall);
                EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
            }
        }
        endShaderCompilerLoad();
        // Passed or failed, each text's verdict is remembered.
        EXPECT_EQ(verdicts(), before + 3);
    }
}

// A program that refuses the request itself (it cannot read it: exit status 2)
// says nothing of the text: the compile fails this time, nothing is
// remembered, and the next start tries the text on the real program.
TEST_F(ShaderTrialOpenGl, ARefusedRequestIsNotTheTextsFailure) {
    const std::string pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * 0.875; }\n";
    TranslatedShader translated;
    std::string messages;
    ASSERT_TRUE(translateShaderCached(true, pixel, translated, messages)) << messages;
    setShaderCompilerProgram(standIn("refuses.sh", "exit 2"));
    RenderShader* shader = nullptr;
    EXPECT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderInvalidCall);
    EXPECT_NE(messages.find("exit status 2"), std::string::npos) << messages;
    EXPECT_EQ(verdicts(), 0u);

    setShaderCompilerProgram("");
    clearShaderMemoryCache();
    const uint64_t runs = shaderProbeRuns();
    messages.clear();
    ASSERT_EQ(d->createPixelShader(pixel, &shader, messages), kRenderOk) << messages;
    EXPECT_EQ(shaderProbeRuns(), runs + 1);
    shader->release();
}

// A pair that passes is tried once: stages and pair, then never again, in
// this run or the next; it draws. A verdict holds for its driver only.
TEST_F(ShaderTrialOpenGl, APassedTrialIsNotRepeatedAndANewDriverIsTriedAgain) {
    const std::string vertex = gameVertexText(false);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        clearShaderMemoryCache();
        const uint64_t runs = shaderProbeRuns();
        RenderShader* vs = nullptr;
        RenderShader* ps = nullptr;
        std::string messages;
        ASSERT_EQ(d->createVertexShader(vertex, &vs, messages), kRenderOk) << messages;
        ASSERT_EQ(d->createPixelShader(kPixel, &ps, messages), kRenderOk) << messages;
        EXPECT_EQ(d->linkShaders(vs, ps, messages), kRenderOk) << messages;
        EXPECT_EQ(shaderProbeRuns(), runs + (start == 0 ? 3 : 0));
        vs->release();
        ps->release();
    }
    EXPECT_EQ(verdicts(), 3u);

    TranslatedShader v, p;
    std::string messages;
    ASSERT_TRUE(translateShaderCached(false, vertex, v, messages)) << messages;
    ASSERT_TRUE(translateShaderCached(true, kPixel, p, messages)) << messages;
    const std::string driver = currentShaderDriver();
    ASSERT_FALSE(driver.empty());
    uint64_t runs = shaderProbeRuns();
    EXPECT_TRUE(probeShadersCached(driver, &v, &p, messages)) << messages;
    EXPECT_EQ(shaderProbeRuns(), runs);
    // Another driver version: tried again, and this program's context is not on it.
    EXPECT_FALSE(probeShadersCached(driver + ".1", &v, &p, messages));
    EXPECT_EQ(shaderProbeRuns(), runs + 1);
    EXPECT_NE(messages.find("another GL driver"), std::string::npos) << messages;
    // Nothing was learnt about the text: not remembered.
    EXPECT_FALSE(probeShadersCached(driver + ".1", &v, &p, messages));
    EXPECT_EQ(shaderProbeRuns(), runs + 2);
    EXPECT_EQ(verdicts(), 3u);
}

// The driver's own refusal comes back from the trial with its log, and a pair
// that does not fit fails at the link with the linker's messages.
TEST_F(ShaderTrialOpenGl, TheDriversRefusalsComeBackFromTheTrial) {
    TranslatedShader v, p, refused;
    std::string messages;
    ASSERT_TRUE(translateShaderCached(false, gameVertexText(false), v, messages)) << messages;
    ASSERT_TRUE(translateShaderCached(true, kPixel, p, messages)) << messages;
    const std::string driver = currentShaderDriver();
    refused = p;
    refused.glsl = "#version 330\nthis is not GLSL\n";
    EXPECT_FALSE(probeShadersCached(driver, nullptr, &refused, messages));
    EXPECT_NE(messages.find("the translated program does not compile"), std::string::npos) << messages;
    // The pixel program reads as integers what the vertex program writes as floats.
    refused.glsl = "#version 330\nflat in ivec4 nowhere;\nout vec4 colour;\nvoid main() { colour = vec4(nowhere); }\n";
    TranslatedShader clash = v;
    clash.glsl = "#version 330\nout vec4 nowhere;\nvoid main() { nowhere = vec4(1.0); gl_Position = vec4(0.0); }\n";
    EXPECT_FALSE(probeShadersCached(driver, &clash, &refused, messages));
    EXPECT_NE(messages.find("do not link"), std::string::npos) << messages;
    // The translations themselves pass.
    EXPECT_TRUE(probeShadersCached(driver, &v, &p, messages)) << messages;
}

}  // namespace

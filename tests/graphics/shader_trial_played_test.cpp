// Short shader texts within every translator limit that take a GL driver down
// (a chain through the game's own variable, calls the driver inlines 65,536
// times, a million-element array written in a loop) played in a game beside a
// plain shader: each fails naming its shader, the game draws with the plain
// one to its last frame (checked against numpy), playform's own peak memory
// stays under twice the idle game's, and the next start fails them again at
// once from the cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/shader_pair_texts.h"

namespace {

using namespace game_text;

// Runs the rest of the line and prints playform's own peak resident KiB (its
// child programs not counted) and the processor milliseconds of the run,
// children included.
const char* kOwnPeakMeter =
    "python3 -c 'import resource, subprocess, sys, time\n"
    "p = subprocess.Popen(sys.argv[1:])\n"
    "peak = 0\n"
    "while p.poll() is None:\n"
    "    try:\n"
    "        for line in open(\"/proc/%d/status\" % p.pid):\n"
    "            if line.startswith(\"VmHWM:\"): peak = max(peak, int(line.split()[1]))\n"
    "    except OSError:\n"
    "        pass\n"
    "    time.sleep(0.005)\n"
    "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
    "print(peak, int((u.ru_utime + u.ru_stime) * 1000))\n"
    "sys.exit(p.returncode if p.returncode >= 0 else 128 - p.returncode)'";

const char* kPlainPixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour * float4(1, 0.5, 0.25, 1); }\n";

std::string chainText() {
    std::string text = "float4 main(float4 c : COLOR0) : COLOR0 {\n    float a = c.x;\n";
    for (int i = 0; i < 12000; ++i) text += "    a = a * 1.0001 + c.y;\n";
    return text + "    return float4(a, 0, 0, 1);\n}\n";
}

std::string inlinedText() {
    std::string text = "float f0(float x) { return x * 1.0001 + 0.5; }\n";
    for (int k = 1; k <= 16; ++k)
        text += "float f" + std::to_string(k) + "(float x) { return f" + std::to_string(k - 1) + "(f" +
                std::to_string(k - 1) + "(x)); }\n";
    return text + "float4 main(float4 c : COLOR0) : COLOR0 { return float4(f16(c.x), 0, 0, 1); }\n";
}

const char* kArrayText =
    "float4 main(float4 c : COLOR0) : COLOR0 {\n    float arr[1048576];\n"
    "    for (int i = 0; i < 1048576; i++) arr[i] = c.x * i;\n    return float4(arr[1048575], 0, 0, 1);\n}\n";

std::string shaderBlock(const std::string& name, const std::string& pixel) {
    return "shader " + name + "\n    vertex\n" + gameVertexText(false) + "    end_vertex\n    pixel\n" + pixel +
           "    end_pixel\nend\n";
}

// Window 32 x 16: the plain shader (0) draws a white rectangle orange at
// (4, 4)-(12, 12) every frame; the create event prints whether each shader
// compiled.
std::string game(const std::vector<std::pair<std::string, std::string>>& hostile) {
    std::string text = "general\n    version 15\n    name \"trials\"\n    window 32 16\n    room_order 0\nend\n";
    text += shaderBlock("sh_plain", kPlainPixel);
    for (const auto& [name, pixel] : hostile) text += shaderBlock(name, pixel);
    text += "code maker_create\n";
    for (size_t i = 0; i <= hostile.size(); ++i) text += print("shader_compiled_ok", {pushReal(double(i))});
    text += "    exit.i\nend\n";
    text += "code maker_draw\n" + runReals("draw_set_colour", {0xFFFFFF}) + runReals("shader_select", {0}) +
            runReals("draw_rectangle", {4, 4, 11, 11, 0}) + runReals("shader_select", {-1}) + "    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 32 16\n    colour 0x000000\n    flags 0\n"
            "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

const char* kCheckScript =
    "import sys\nimport numpy as np\nfrom PIL import Image\n"
    "want = np.zeros((16, 32, 3), int)\n"
    "want[4:12, 4:12] = np.rint(np.float32([1, 0.5, 0.25]) * 255)\n"
    "got = np.asarray(Image.open(sys.argv[1] + '/frame.png').convert('RGB'), int)\n"
    "bad = np.abs(got - want).max(2) > 2\n"
    "if got.shape != want.shape or bad.any():\n"
    "    print('differs at', int(bad.sum()), 'pixels')\n";

struct Start {
    int code = -1;
    std::string errors;
    long peakKiB = 0, cpuMs = 0;
    // The lines naming shaders (the driver may say more on the error stream when it fails).
    std::string shaderLines() const {
        std::istringstream in(errors);
        std::string line, lines;
        while (std::getline(in, line))
            if (line.rfind("Shader ", 0) == 0) lines += line + "\n";
        return lines;
    }
};

Start play(PlayedGameFolder& folder, const std::string& text) {
    Start run;
    run.code = folder.play(text, 3, run.errors, "-lastframe '" + folder.dir() + "/frame.png'", &run.peakKiB);
    std::istringstream(folder.meterLine()) >> run.peakKiB >> run.cpuMs;
    return run;
}

TEST(ShaderTrialPlayed, TextsThatTakeTheDriverDownFailByNameAndTheGameGoesOn) {
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"sh_chain", chainText()}, {"sh_inlined", inlinedText()}, {"sh_array", kArrayText}};
    PlayedGameFolder folder("playform-shader-trials");
    // A cache and a driver cache of the game's own, shared by its starts.
    folder.setEnvironment("XDG_CACHE_HOME='" + folder.dir() + "/cache' MESA_SHADER_CACHE_DIR='" + folder.dir() +
                          "/mesa'");
    folder.setMeter(kOwnPeakMeter);
    const Start idle = play(folder, game({}));
    ASSERT_EQ(idle.code, 0) << idle.errors;
    ASSERT_GT(idle.peakKiB, 0);

    Start first;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "next start");
        const Start run = play(folder, game(hostile));
        ASSERT_EQ(run.code, 0) << run.errors.substr(0, 3000);
        for (const auto& [name, pixel] : hostile)
            EXPECT_NE(run.errors.find("Shader " + name + ": the "), std::string::npos)
                << name << "\n" << run.errors.substr(0, 3000);
        EXPECT_EQ(run.errors.find("Shader sh_plain"), std::string::npos) << run.errors.substr(0, 3000);
        EXPECT_LT(run.peakKiB, 2 * idle.peakKiB) << "idle " << idle.peakKiB << " KiB";
        std::string output;
        ASSERT_EQ(folder.python(kCheckScript, "check.py", output), 0) << output;
        EXPECT_EQ(output, "");
        if (start == 0) {
            first = run;
        } else {
            // Failed at once: the same reasons, and no processor time spent on them again.
            EXPECT_EQ(run.shaderLines(), first.shaderLines());
            EXPECT_LT(run.cpuMs, idle.cpuMs + (first.cpuMs - idle.cpuMs) / 4)
                << "idle " << idle.cpuMs << " ms, first start " << first.cpuMs << " ms";
        }
    }
    std::cerr << "idle " << idle.peakKiB << " KiB " << idle.cpuMs << " ms; first " << first.peakKiB << " KiB "
              << first.cpuMs << " ms\n" << first.shaderLines();
}

// Runs the rest of the line; once the trial program named in the hold file
// (argument 1) holds with its context open, checks that it is playform's child
// and sends it SIGKILL, as the machine's out-of-memory killer would. Prints
// "killed" (or "not held") with the trial's pid, and ends as playform ended.
const char* kTrialKiller =
    "python3 -c 'import os, signal, subprocess, sys, time\n"
    "hold = sys.argv[1]\n"
    "p = subprocess.Popen(sys.argv[2:])\n"
    "pid = None\n"
    "limit = time.time() + 120\n"
    "while p.poll() is None and time.time() < limit:\n"
    "    try:\n"
    "        text = open(hold).read()\n"
    "    except OSError:\n"
    "        text = \"\"\n"
    "    if text.endswith(\"\\n\"):\n"
    "        pid = int(text)\n"
    "        break\n"
    "    time.sleep(0.01)\n"
    "if pid is not None and int(open(\"/proc/%d/stat\" % pid).read().rsplit(\")\", 1)[1].split()[1]) == p.pid:\n"
    "    os.kill(pid, signal.SIGKILL)\n"
    "    said = \"killed %d\" % pid\n"
    "else:\n"
    "    said = \"not held %s\" % pid\n"
    "p.wait()\n"
    "print(said)\n"
    "sys.exit(p.returncode if p.returncode >= 0 else 128 - p.returncode)'";

// A trial program killed from outside while its context is open has not
// measured the text: the start it happened in has no program for it (and ends
// at the draw that needs it), but the next start tries the text again and
// draws with it.
TEST(ShaderTrialPlayed, ATrialKilledFromOutsideLeavesTheTextForTheNextStart) {
    PlayedGameFolder folder("playform-shader-killed");
    const std::string cache = "XDG_CACHE_HOME='" + folder.dir() + "/cache' MESA_SHADER_CACHE_DIR='" + folder.dir() +
                              "/mesa'";
    const std::string hold = folder.dir() + "/trial.pid";
    folder.setEnvironment(cache + " PLAYFORM_TEST_TRIAL_HOLD='" + hold + "'");
    folder.setMeter(std::string(kTrialKiller) + " '" + hold + "'");
    Start killed;
    killed.code = folder.play(game({}), 3, killed.errors, "-lastframe '" + folder.dir() + "/frame.png'",
                              &killed.peakKiB);
    ASSERT_EQ(folder.meterLine().rfind("killed ", 0), 0u) << folder.meterLine() << "\n" << killed.errors;
    EXPECT_NE(killed.errors.find("signal 9"), std::string::npos) << killed.errors.substr(0, 3000);

    // The next start, with nothing held: the text is tried again, compiles and draws.
    folder.setEnvironment(cache);
    folder.setMeter("");
    const Start next = play(folder, game({}));
    ASSERT_EQ(next.code, 0) << next.errors.substr(0, 3000);
    EXPECT_EQ(next.errors.find("Shader sh_plain"), std::string::npos) << next.errors.substr(0, 3000);
    EXPECT_NE(("\n" + next.errors).find("\n1\n"), std::string::npos) << next.errors.substr(0, 3000);
    std::string output;
    ASSERT_EQ(folder.python(kCheckScript, "check.py", output), 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace

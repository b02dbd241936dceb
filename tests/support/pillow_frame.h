#pragma once
// The frame Pillow composes for a pixel test: an opaque black canvas, then
// Python steps applied to `canvas` with the test image `im`. B, G, R, A bytes;
// empty when Python fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

// image holds width x height pixels in Pillow's raw layout `rawMode` ("RGBA" or "BGRA").
inline std::vector<uint8_t> pillowFrame(const char* name, const std::vector<uint8_t>& image, int width, int height,
                                        const char* rawMode, int canvasWidth, int canvasHeight,
                                        const std::string& steps) {
    const char* dir = std::getenv("TMPDIR");
    const std::string base =
        std::string(dir ? dir : "/tmp") + "/playform_" + name + "_" + std::to_string(getpid());
    std::ofstream(base + ".in", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    const std::string script =
        "from PIL import Image\n"
        "im = Image.frombytes('RGBA', (" + std::to_string(width) + ", " + std::to_string(height) + "), open('" + base +
        ".in', 'rb').read(), 'raw', '" + rawMode + "')\n"
        "canvas = Image.new('RGBA', (" + std::to_string(canvasWidth) + ", " + std::to_string(canvasHeight) +
        "), (0, 0, 0, 255))\n" + steps + "open('" + base + ".out', 'wb').write(canvas.tobytes('raw', 'BGRA'))\n";
    std::string output;
    std::vector<uint8_t> frame;
    if (runProcessWithInput("/usr/bin/python3 -", script, base + ".py", output) == 0) {
        const std::string raw = readAll(base + ".out");
        frame.assign(raw.begin(), raw.end());
    }
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    return frame;
}

// Writes width x height RGBA pixels to a PNG file through Pillow; Python's exit
// status (0 when written), its output in `output`.
inline int savePngWithPillow(const std::vector<uint8_t>& rgba, int width, int height, const std::string& png,
                             std::string& output) {
    const std::string raw = png + ".raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), long(rgba.size()));
    const std::string command = "/usr/bin/python3 -c \"from PIL import Image; Image.frombytes('RGBA', (" +
                                std::to_string(width) + ", " + std::to_string(height) + "), open('" + raw +
                                "', 'rb').read()).save('" + png + "')\" 2>&1";
    const int status = runProcess(command, output);
    std::remove(raw.c_str());
    return status;
}

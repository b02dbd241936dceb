/*
 * Compares results with Node by running a script in a child process. The script and the inputs go
 * to two temporary files, node reads them, and its output comes back through a pipe and is split
 * into lines. Output line i answers input line i, so an input must not contain a newline. The bit
 * helpers here and those put in front of the script use the same 16-digit form, so doubles cross
 * over without decimal rounding.
 */
#pragma once
// Runs a small Node script over a file of input lines and returns its output
// lines: the reference for number text, text-to-number and comparison tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"

namespace node_differential {

// mkstemps fills in the X characters in place and creates the file, so the name is already taken
// when it is returned. The caller has to remove the file. Failure gives an empty string.
inline std::string temporaryPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/playform-node-XXXXXX" + suffix;
    // The suffix length tells mkstemps how many characters to leave alone after the X characters.
    int fd = mkstemps(path.data(), int(std::strlen(suffix)));
    if (fd < 0) return {};
    close(fd);
    return path;
}

inline bool writeFile(const std::string& path, const std::string& contents) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // so that an error while flushing counts as failure.
    return std::fclose(f) == 0 && ok;
}

// The script gets the input file's path as process.argv[2] and reads one input
// per line; it must print exactly one output line per input line.
inline std::vector<std::string> run(const std::string& script, const std::vector<std::string>& inputs) {
    std::vector<std::string> lines;
    const std::string scriptPath = temporaryPath(".js");
    const std::string inputPath = temporaryPath(".txt");
    if (scriptPath.empty() || inputPath.empty()) {
        ADD_FAILURE() << "cannot create temporary files";
        return lines;
    }
    std::string joined;
    for (const auto& input : inputs) {
        joined += input;
        joined += '\n';
    }
    // Each input ends in a newline, so split leaves one empty item at the end, which pop drops.
    // Reading as latin1 keeps one character per byte. DataView writes and reads big-endian by
    // default, which matches the digit order of hexBits.
    const std::string prelude =
        "const inputs = require('fs').readFileSync(process.argv[2], 'latin1').split('\\n');\n"
        "inputs.pop();\n"
        "const bitsOf = (x) => { const v = new DataView(new ArrayBuffer(8)); v.setFloat64(0, x);"
        " return v.getBigUint64(0).toString(16).padStart(16, '0'); };\n"
        "const fromBits = (h) => { const v = new DataView(new ArrayBuffer(8)); v.setBigUint64(0, BigInt('0x' + h));"
        " return v.getFloat64(0); };\n"
        "const fromHexText = (h) => Buffer.from(h, 'hex').toString('utf8');\n";
    if (!writeFile(scriptPath, prelude + script) || !writeFile(inputPath, joined)) {
        ADD_FAILURE() << "cannot write temporary files";
        return lines;
    }
    // Both paths come from mkstemps, so the command holds no outside text.
    const std::string command = "node " + scriptPath + " " + inputPath;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run node";
        return lines;
    }
    std::string output;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // The pipe has been read to its end by now, so node cannot be stuck on a full pipe. pclose
    // waits for it to exit, and only then are its files removed.
    int status = pclose(pipe);
    std::remove(scriptPath.c_str());
    std::remove(inputPath.c_str());
    EXPECT_EQ(status, 0) << "node failed; is it installed (scripts/setup)?";
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty line:
        // "a\nb\n" gives two lines.
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(lines.size(), inputs.size()) << "node printed a different number of lines";
    // After a wrong count the answers can no longer be paired with the inputs, so they are
    // replaced by empty lines, and callers can still index by input.
    if (lines.size() != inputs.size()) lines.assign(inputs.size(), std::string());
    return lines;
}

// Leading zeros are kept, so 1.0 gives 3ff0000000000000 and equal texts mean equal bits, signed
// zeros and NaN patterns included.
inline std::string hexBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// The inverse of hexBits. An empty text reads as +0.
inline double fromHexBits(const std::string& text) {
    uint64_t bits = std::strtoull(text.c_str(), nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

using ::hexText;

}  // namespace node_differential

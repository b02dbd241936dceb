#pragma once
// Runs a command through the shell for tests that check against python3 or
// node; returns its exit status and standard output.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

// Put before a child's command: ends it only when it hangs, at a limit far past
// what any run needs on a loaded two-core machine (the longest played games
// take seconds there), so no outcome ever depends on how busy the machine is.
#define HANG_GUARD "timeout -k 10 600 "

inline int runProcess(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// runProcess with the text as the command's standard input, passed through
// a file named from inputPath and this process's id, so two test programs
// running at once never read each other's input.
inline int runProcessWithInput(const std::string& command, const std::string& input, const std::string& inputPath,
                               std::string& output) {
    const std::string path = inputPath + "." + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << input;
    const int status = runProcess(command + " < " + path, output);
    std::remove(path.c_str());
    return status;
}

// The whole content of a file a child process wrote ("" when there is none).
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

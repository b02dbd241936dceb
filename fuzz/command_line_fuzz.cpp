// libFuzzer target over the command-line tokenizer: the input, cut at its first
// zero byte, is split into tokens one by one and whole. Both must agree, every
// token must be a piece of the text with its quotes dropped, and each step must
// move on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "host/command_line.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* line = text.c_str();  // ends at the first zero byte
    const size_t length = std::char_traits<char>::length(line);
    std::vector<std::string> stepped;
    commandLineTokens.clear();
    for (size_t position = 0;;) {
        const size_t next = nextCommandLineToken(position, line);
        if (next > length) std::abort();  // past the text's end
        if (next == position || commandLineTokens.size() == stepped.size()) break;
        stepped.push_back(commandLineToken);
        position = next;
    }
    const std::vector<std::string> whole = splitCommandLine(line);
    if (whole.size() != stepped.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != stepped[i] || whole[i].size() > length) std::abort();
        if (whole[i].find('"') != std::string::npos) std::abort();
    }
    commandLineTokens.clear();
    commandLineToken.clear();
    return 0;
}

// libFuzzer target over the high-score file reader and the score text codec.
// The first byte chooses. A file loads over a known table, and whatever it
// loads must save and load back to the same table and bytes; a code decodes
// within its range, and a text encoded and decoded comes back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "host/high_scores.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    initHighScores();
    return 0;
}

namespace {

bool sameTable(const HighScoreEntry* a, const HighScoreEntry* b) {
    for (int32_t k = 0; k < kHighScoreRows; ++k)
        if (a[k].entryName != b[k].entryName || a[k].entryScore != b[k].entryScore) return false;
    return true;
}

void fuzzFile(const uint8_t* data, size_t size) {
    resetHighScores();
    highScoreTable.entries[4].entryName.reset();
    // A private, exactly sized copy: any over-read is caught.
    std::vector<uint8_t> bytes(data, data + size);
    decodeHighScoreFile(bytes.data(), bytes.size());
    for (const HighScoreEntry& entry : highScoreTable.entries)
        if (entry.entryName && entry.entryName->size() > kHighScoreNameLimit) std::abort();
    // Rows without a name save as empty ones with score 0.
    for (HighScoreEntry& entry : highScoreTable.entries) {
        if (!entry.entryName) {
            entry.entryName = std::string();
            entry.entryScore = 0;
        }
    }
    HighScoreEntry loaded[kHighScoreRows];
    for (int32_t k = 0; k < kHighScoreRows; ++k) loaded[k] = highScoreTable.entries[k];
    std::vector<uint8_t> saved = encodeHighScoreFile();
    resetHighScores();
    decodeHighScoreFile(saved.data(), saved.size());
    if (!sameTable(loaded, highScoreTable.entries) || encodeHighScoreFile() != saved) std::abort();
}

void fuzzCodec(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    DecodedScoreText decoded = decodeScoreText(text.c_str());
    if (decoded.text.size() > kScoreCodeLimit / 2) std::abort();
    if (size < 5) return;
    int32_t number = int32_t((uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                              uint32_t(data[3]) << 24) & 0x7FFFFFFF);
    scoreCodecKey = int8_t(data[4]);
    std::string name(text.c_str() + 5);
    std::string code = encodeScoreText(number, name.c_str());
    if (name.size() > kScoreTextLimit) {
        if (!code.empty()) std::abort();
    } else if (code.size() <= kScoreCodeLimit) {
        DecodedScoreText back = decodeScoreText(code.c_str());
        if (back.number != number || back.text != name) std::abort();
    }
    scoreCodecKey = 173;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        fuzzCodec(data + 1, size - 1);
    else
        fuzzFile(data + 1, size - 1);
    return 0;
}

#pragma once
// Helpers shared by the writers, game-text blocks and listings of the asset
// chunks (objects, timelines, rooms): indices in declaration order, offset
// tables, number words, `end`-terminated blocks and printed numbers and texts.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/form_builder.h"
#include "tools/game_text.h"
#include "vm/code_listing.h"

namespace chunk_text {

// Indices in declaration order: explicit, or one after the previous.
template <typename T>
inline bool assignIndices(const std::vector<T>& items, const char* what, std::vector<int32_t>& indices, int32_t& count,
                   std::string& error) {
    std::set<int32_t> taken;
    int32_t next = 0;
    count = 0;
    for (const T& item : items) {
        int32_t index = item.index >= 0 ? item.index : next;
        if (!taken.insert(index).second) {
            error = std::string(what) + " index " + std::to_string(index) + " is given twice";
            return false;
        }
        indices.push_back(index);
        next = index + 1;
        if (index + 1 > count) count = index + 1;
    }
    return true;
}

// A table of N offsets (filled as entries are written); returns where it starts.
inline size_t putOffsetTable(FormBuilder& form, FormBuilder::ChunkId chunk, int32_t count) {
    form.putI32(chunk, count);
    size_t at = form.payload(chunk).size();
    for (int32_t k = 0; k < count; ++k) form.putI32(chunk, 0);
    return at;
}

inline bool parseNumber(const std::string& word, int64_t low, int64_t high, int64_t& out) {
    if (word.empty()) return false;
    char* end;
    errno = 0;
    out = std::strtoll(word.c_str(), &end, 0);
    return !*end && errno == 0 && out >= low && out <= high;
}

inline bool parseFloat(const std::string& word, float& out) {
    if (word.empty()) return false;
    char* end;
    out = std::strtof(word.c_str(), &end);
    return !*end;
}

inline std::string floatText(float v) {
    std::string s;
    appendFloat(s, v);
    return s;
}

inline std::string quotedText(const std::string& text) {
    std::string out;
    appendQuotedText(out, text.c_str());
    return out;
}

// Reads block lines up to `end`, handing each split line to take.
template <typename Take>
bool readBlock(const std::vector<std::string>& lines, size_t& next, const char* what, std::string& error, Take&& take) {
    while (next < lines.size()) {
        std::vector<std::string> w;
        std::string problem;
        size_t lineNumber = ++next;
        if (!splitGameTextWords(lines[lineNumber - 1], w, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "end") return true;
        if (!take(w, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
    }
    error = std::string(what) + " has no end";
    return false;
}

// "line N: " before an error about a file named on the game text's line N; "" when none is known.
inline std::string fileLinePrefix(int32_t line) { return line > 0 ? "line " + std::to_string(line) + ": " : ""; }

inline bool parseHeadIndex(const std::vector<std::string>& head, const char* what, std::string& name, int32_t& index,
                    std::string& error) {
    if (head.size() != 2 && !(head.size() == 4 && head[2] == "index")) {
        error = std::string(what) + " takes a name and optionally index N";
        return false;
    }
    name = head[1];
    int64_t n = -1;
    if (head.size() == 4 && !parseNumber(head[3], 0, 0xFFFFFF, n)) {
        error = std::string(what) + " index must be a number from 0";
        return false;
    }
    index = int32_t(n);
    return true;
}

}  // namespace chunk_text

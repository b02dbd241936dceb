// libFuzzer target over the INI reader and writer: the bytes are parsed as the
// options file is, then a tail of them drives writes and deletes, and the
// serialised text must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/debug_output.h"
#include "io/ini_file.h"

namespace {

// Picks a name from a short fixed set or a slice of the input, so edits hit
// existing sections and keys as well as new ones.
std::string pick(std::string_view& ops, std::string_view text) {
    if (ops.empty()) return "s";
    const uint8_t c = uint8_t(ops[0]);
    ops.remove_prefix(1);
    static const char* const kNames[] = {"s", "k", "Runtime", "", "a b", "x\r\ny", "\"q\""};
    if (c < 7 * 16) return kNames[c % 7];
    const size_t start = text.empty() ? 0 : c % text.size();
    return std::string(text.substr(start, c % 9));
}

bool plain(std::string_view text, bool mayBeEmpty) {
    if (text.empty()) return mayBeEmpty;
    if (text.front() == ' ' || text.back() == ' ') return false;
    for (unsigned char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '_' ||
              c == '.' || c == '-'))
            return false;
    return true;
}

bool allPlain(const IniFile& ini) {
    for (const IniSection& section : ini.sections()) {
        if (!plain(section.name, false)) return false;
        for (const IniEntry& entry : section.entries)
            if (!plain(entry.key, false) || !plain(entry.value, true)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The last 64 bytes (at most) drive the edits; the rest is the INI text.
    const size_t split = size > 64 ? size - 64 : size / 2;
    const std::string_view text = input.substr(0, split);
    std::string_view ops = input.substr(split);

    IniFile ini;
    ini.openFromText(text);
    for (const IniSection& section : ini.sections())
        for (const IniEntry& entry : section.entries) {
            ini.readInt(section.name, entry.key, 0);
            ini.readReal(section.name, entry.key, 0);
        }
    ini.findEntry("Runtime", "DebugMode");

    while (!ops.empty()) {
        const uint8_t op = uint8_t(ops[0]) % 4;
        ops.remove_prefix(1);
        std::string section = pick(ops, text);
        std::string key = pick(ops, text);
        switch (op) {
            case 0:
            case 1: {
                std::string value = pick(ops, text);
                ini.writeString(section.c_str(), key.c_str(), value.c_str());
                break;
            }
            case 2: ini.deleteKey(section, key); break;
            default: ini.deleteSection(section); break;
        }
    }

    // The written text parses back to the same lists: reading reverses the
    // order, so parsing and writing twice gives the text again. Names and values
    // that the text form cannot carry (quotes, brackets, '=', comment marks,
    // line ends, edge blanks) are left out of the check.
    const std::string written = ini.toText();
    if (allPlain(ini)) {
        IniFile once;
        once.openFromText(written);
        IniFile twice;
        twice.openFromText(once.toText());
        if (twice.toText() != written) std::abort();
    }
    return 0;
}

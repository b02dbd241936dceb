#pragma once
// Bytes as lower-case hexadecimal, two digits a byte: how tests hand bytes to
// Python and Node and compare what comes back.
#include <string>

inline std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/*
 * Encodes bytes as base64 text and decodes such text back, using an alphabet string and a reverse
 * table built from it at compile time. Encoding turns three bytes into four characters; decoding
 * collects four places at a time and lets Decoder turn them into up to three bytes under an output
 * limit. The std::string versions size their buffers and call the pointer versions.
 */
#include "io/base64.h"

#include <cstring>

namespace {

// The alphabet with its terminating zero: a padding character maps to place 64.
constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Places of every byte value (64 for the zero byte, -1 outside the alphabet).
struct IndexTable {
    int8_t place[256];
    constexpr IndexTable() : place() {
        for (int i = 0; i < 256; ++i) place[i] = -1;
        for (int i = 64; i >= 0; --i) place[uint8_t(kAlphabet[i])] = int8_t(i);
    }
};
constexpr IndexTable kIndex;

// The collected characters of one group decoded; only the first `bytes` are stored.
struct Decoder {
    uint8_t* at;
    uint8_t* limit;  // out + outSize - 1
    // The uint8_t casts cut off bits shifted above a byte. A missing place given as 64 adds
    // nothing to the bytes that are kept: places 19, 22, 4 and 64 give 77 and 97 as the first two
    // bytes.
    void group(const int32_t c[4], int bytes) {
        const uint8_t b[3] = {uint8_t((c[0] << 2) + ((c[1] >> 4) & 3)), uint8_t(((c[2] >> 2) & 15) ^ (c[1] << 4)),
                              uint8_t((c[2] << 6) + c[3])};
        for (int i = 0; i < bytes; ++i)
            if (at < limit) *at++ = b[i];
    }
};

}  // namespace

bool isBase64Char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int32_t base64Index(int c) {
    // The table has 256 entries, so other values must be turned away before the lookup.
    if (c < 0 || c > 255) return -1;
    return kIndex.place[c];
}

void encodeBase64(const uint8_t* bytes, int32_t length, char* out) {
    int32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    const int32_t rest = length - i;
    if (rest > 0) {
        const uint8_t b0 = bytes[i], b1 = rest > 1 ? bytes[i + 1] : 0;
        const char group[3] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) + (b1 >> 4)], kAlphabet[(b1 & 15) << 2]};
        // A rest of 1 byte gives 2 characters and 2 padding signs, a rest of 2 gives 3 and 1: the
        // single byte 77 becomes TQ==.
        for (int32_t k = 0; k <= rest; ++k) *out++ = group[k];
        for (int32_t k = rest; k < 3; ++k) *out++ = '=';
    }
    *out = 0;
}

int32_t decodeBase64(const char* text, int32_t outSize, uint8_t* out, bool terminate) {
    if (!out || outSize <= 0) return 0;
    Decoder d{out, out + (outSize - 1)};
    int32_t c[4];
    int n = 0;
    for (const char* p = text; p && *p && *p != '=' && isBase64Char(uint8_t(*p)); ++p) {
        c[n++] = base64Index(uint8_t(*p));
        if (n == 4) {
            d.group(c, 3);
            n = 0;
        }
    }
    if (n > 0) {
        for (int k = n; k < 4; ++k) c[k] = 64;
        // A group of n characters holds n - 1 whole bytes, so a lone last character yields none.
        d.group(c, n - 1);
    }
    const int32_t written = int32_t(d.at - out);
    if (terminate && d.at < d.limit) *d.at = 0;
    return written;
}

char* stripDoubleQuotes(char* text) {
    if (!text) return text;
    for (char* p = std::strchr(text, '"'); p; p = std::strchr(p + 1, '"')) *p = ' ';
    return text;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), out.data());
    out.pop_back();
    return out;
}

std::string decodeBase64(std::string_view text) {
    // The decoder reads a zero-terminated text: stop at the first zero byte, as it would.
    std::string copy(text.substr(0, text.find('\0')));
    // Three bytes for each full group plus 4 cover a partial group and the byte the decoder holds
    // back: 6 characters give 7 bytes of room for 4 decoded ones.
    std::string out(copy.size() / 4 * 3 + 4, '\0');
    const int32_t n = decodeBase64(copy.c_str(), int32_t(out.size()), reinterpret_cast<uint8_t*>(out.data()), false);
    out.resize(size_t(n));
    return out;
}

/*
 * Feeds data piecewise into library MD5 and SHA-1 contexts and renders the results as hex. A
 * digest object serves one message: any number of add calls, then a single finish or hexText,
 * which itself calls finish.
 */
#include "io/digests.h"

void Md5Digest::add(const void* bytes, size_t length) {
    // An empty piece leaves the digest unchanged, so its pointer may be null.
    if (length > 0) MD5Update(&context, static_cast<const uint8_t*>(bytes), length);
}

void Md5Digest::finish(uint8_t out[Md5DigestBytes]) { MD5Final(out, &context); }

std::string Md5Digest::hexText() {
    uint8_t digest[Md5DigestBytes];
    finish(digest);
    return digestHexText(digest, sizeof digest);
}

void Sha1Digest::add(const void* bytes, size_t length) {
    if (length > 0) SHA1Update(&context, static_cast<const uint8_t*>(bytes), length);
}

void Sha1Digest::finish(uint8_t out[Sha1DigestBytes]) { SHA1Final(out, &context); }

std::string Sha1Digest::hexText() {
    // The digest bytes are the five state words, each most significant byte first.
    uint8_t digest[Sha1DigestBytes];
    finish(digest);
    return digestHexText(digest, sizeof digest);
}

std::string digestHexText(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        // High half first, so byte 0xA3 becomes "a3"; the fixed width keeps leading zeros.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

std::string md5HexText(const void* bytes, size_t length) {
    Md5Digest d;
    d.add(bytes, length);
    return d.hexText();
}

std::string sha1HexText(const void* bytes, size_t length) {
    Sha1Digest d;
    d.add(bytes, length);
    return d.hexText();
}

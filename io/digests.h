#pragma once
// MD5 and SHA-1 digests fed in pieces, and their text as lower-case hex
// (32 and 40 digits). Shared by the buffer, text and file digests and HMAC.
#include <cstddef>
#include <cstdint>
#include <string>

#include <md5.h>
#include <sha1.h>

constexpr size_t Md5DigestBytes = 16;
constexpr size_t Sha1DigestBytes = 20;

class Md5Digest {
public:
    Md5Digest() { MD5Init(&context); }
    void add(const void* bytes, size_t length);
    // The 16 digest bytes; the digest cannot be fed afterwards.
    void finish(uint8_t out[Md5DigestBytes]);
    std::string hexText();

private:
    MD5_CTX context;
};

class Sha1Digest {
public:
    Sha1Digest() { SHA1Init(&context); }
    void add(const void* bytes, size_t length);
    void finish(uint8_t out[Sha1DigestBytes]);
    std::string hexText();

private:
    SHA1_CTX context;
};

// Two lower-case hexadecimal digits per byte, in order.
std::string digestHexText(const uint8_t* bytes, size_t length);
// Whole-block conveniences.
std::string md5HexText(const void* bytes, size_t length);
std::string sha1HexText(const void* bytes, size_t length);

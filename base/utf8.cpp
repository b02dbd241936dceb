/*
 * Decodes, encodes, counts, compares, searches and converts text held as UTF-8. The reading side
 * rests on decodeAt, which judges one sequence and tells how many bytes it spans; the cursor
 * functions move by that length, and the counting, comparing and searching loops step with them.
 * Those loops rely on a zero byte to end the text, whereas utf8Repaired and utf8CutLength go by a
 * given length and test the bytes themselves. utf8Repaired also holds second bytes to narrower
 * ranges than decodeAt, which looks only at the lead's class and the continuation bits.
 */
#include "base/utf8.h"

#include <cstring>
#include <utf8proc.h>

#include "base/tracking_allocator.h"

namespace {

// Decodes at p; sets *length to the bytes consumed, which stop short of a terminator.
uint32_t decodeAt(const unsigned char* p, int* length) {
    unsigned lead = p[0];
    // The terminator decodes as 0 with length 0, so a cursor at the end stays there however often
    // it is advanced.
    if (lead < 0x80) {
        *length = lead ? 1 : 0;
        return lead;
    }
    int need;
    uint32_t cp;
    if (lead >= 0xC0 && lead < 0xE0) {
        need = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        need = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        need = 4;
        cp = lead & 0x07;
    } else {
        *length = 1;  // a continuation byte or an invalid lead on its own
        return Utf8Truncated;
    }
    for (int k = 1; k < need; ++k) {
        // A terminator fails this test too, so a sequence cut short ends here and nothing after
        // the zero byte is read.
        if ((p[k] & 0xC0) != 0x80) {
            *length = k;  // the next byte (or the terminator) starts afresh
            return Utf8Truncated;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    *length = need;
    return cp;
}

uint32_t lowerCase(uint32_t cp) {
    return uint32_t(utf8proc_tolower(cp));
}

}  // namespace

uint32_t utf8Decode(const char* text) {
    int length;
    return decodeAt(reinterpret_cast<const unsigned char*>(text), &length);
}

uint32_t utf8DecodeNext(const char** cursor) {
    int length;
    uint32_t cp = decodeAt(reinterpret_cast<const unsigned char*>(*cursor), &length);
    *cursor += length;
    return cp;
}

uint32_t utf8DecodeNext(char** cursor) {
    return utf8DecodeNext(const_cast<const char**>(cursor));
}

// Writes no terminator and checks no space, so the caller needs up to four free bytes. The limits
// are where 7, 11 and 16 payload bits run out: 0x20AC needs 14 bits and becomes E2 82 AC.
void utf8Encode(char** cursor, uint32_t cp) {
    auto* p = reinterpret_cast<unsigned char*>(*cursor);
    if (cp < 0x80) {
        p[0] = uint8_t(cp);
        *cursor += 1;
    } else if (cp < 0x800) {
        p[0] = uint8_t(0xC0 | ((cp >> 6) & 0x1F));
        p[1] = uint8_t(0x80 | (cp & 0x3F));
        *cursor += 2;
    } else if (cp < 0x10000) {
        p[0] = uint8_t(0xE0 | ((cp >> 12) & 0x0F));
        p[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        p[2] = uint8_t(0x80 | (cp & 0x3F));
        *cursor += 3;
    } else {
        p[0] = uint8_t(0xF0 | ((cp >> 18) & 0x07));
        p[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        p[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        p[3] = uint8_t(0x80 | (cp & 0x3F));
        *cursor += 4;
    }
}

// Shares its limits with utf8Encode; a buffer sized by this function fits only while the two
// agree.
int utf8EncodedSize(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// An ill-formed piece counts as one character: E2 82 41 gives 2, the broken sequence and the
// letter.
int32_t utf8Length(const char* text) {
    int32_t n = 0;
    while (*text) {
        utf8DecodeNext(&text);
        ++n;
    }
    return n;
}

int32_t utf8CountCharacters(const char* text, size_t length, const char** stop) {
    const char* const end = text + length;
    int32_t n = 0;
    // Each pass takes whole words while it can, then decodes one character and tries words again,
    // so the fast path resumes once the byte that stopped it is behind.
    for (;;) {
        // Eight single-byte characters at a time while no byte is zero or past 0x7F.
        while (end - text >= 8) {
            uint64_t word;
            std::memcpy(&word, text, sizeof word);
            // A byte past 0x7F has its own high bit set. A zero byte gets one from the
            // subtraction, 0x00 - 0x01 being 0xFF, while 0x41 gives 0x40 and stays clear. A borrow
            // can also mark the byte above a zero, which is harmless since the word is already
            // rejected.
            if (((word | ((word - 0x0101010101010101ull) & ~word)) & 0x8080808080808080ull) != 0) break;
            n += 8;
            text += 8;
        }
        if (!*text) break;
        utf8DecodeNext(&text);
        ++n;
    }
    if (stop) *stop = text;
    return n;
}

int utf8Compare(const char* a, const char* b) {
    while (*a && *b) {
        const char* startA = a;
        const char* startB = b;
        uint32_t ca = utf8DecodeNext(&a);
        uint32_t cb = utf8DecodeNext(&b);
        if (ca != cb) return int(utf8Decode(startA)) - int(utf8Decode(startB));
    }
    // At least one text has ended, and an end decodes as 0: "ab" against "abc" gives 0 - 99, so
    // the shorter sorts first, and equal texts give 0.
    return int(utf8Decode(a)) - int(utf8Decode(b));
}

int utf8CompareNoCase(const char* a, const char* b) {
    while (*a && *b) {
        uint32_t ca = utf8DecodeNext(&a);
        uint32_t cb = utf8DecodeNext(&b);
        // The lower-case lookup is made only for code points that differ.
        if (ca != cb && lowerCase(ca) != lowerCase(cb)) return int(ca) - int(cb);
    }
    return int(utf8Decode(a)) - int(utf8Decode(b));
}

// n counts characters, not bytes. A text that ends sooner decides the result there, and n of 0 or
// less compares equal.
int utf8CompareN(const char* a, const char* b, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        if (!*a || !*b) return int(utf8Decode(a)) - int(utf8Decode(b));
        uint32_t ca = utf8DecodeNext(&a);
        uint32_t cb = utf8DecodeNext(&b);
        if (ca != cb) return int(ca) - int(cb);
    }
    return 0;
}

// Comparing over just the pattern's length makes each try a prefix test. An empty pattern matches
// at the start of a text that has characters; in an empty text the loop never runs and the result
// is null.
const char* utf8Find(const char* text, const char* pattern) {
    int32_t patternLength = utf8Length(pattern);
    int32_t length = utf8Length(text);
    const char* p = text;
    for (int32_t k = 0; k < length; ++k) {
        if (utf8CompareN(p, pattern, patternLength) == 0) return p;
        utf8DecodeNext(&p);
    }
    return nullptr;
}

uint16_t* widenText(const char* text) {
    size_t n = std::strlen(text);
    auto* out = static_cast<uint16_t*>(allocateTracked((n + 1) * sizeof(uint16_t)));
    if (!out) return nullptr;
    // Going through int8_t carries the sign up: 0xE9 becomes 0xFFE9, while 0x41 stays 0x0041. The
    // low byte is unchanged, so narrowText gets the original back.
    for (size_t k = 0; k < n; ++k) out[k] = uint16_t(int16_t(int8_t(text[k])));
    out[n] = 0;
    return out;
}

char* narrowText(const uint16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    auto* out = static_cast<char*>(allocateTracked(n + 1));
    if (!out) return nullptr;
    for (size_t k = 0; k < n; ++k) out[k] = char(text[k] & 0xFF);
    out[n] = 0;
    return out;
}

// The buffer needs room for the text and its terminator, and must not overlap the text.
void copyTextInto(char* buffer, const char* text) {
    std::memcpy(buffer, text, std::strlen(text) + 1);
}

std::string utf8Repaired(const char* text, size_t length) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Enough for well-formed text; a replacement takes three bytes and may stand for a single one,
    // so the string can outgrow this.
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        // The sequence's length and the range its second byte must fall in.
        size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        // The narrowed ranges shut out overlong forms after E0 and F0, surrogates after ED and
        // values past U+10FFFF after F4. Leads that fit no case keep need at 0.
        if (b >= 0xC2 && b <= 0xDF) need = 2;
        else if (b == 0xE0) need = 3, low = 0xA0;
        else if (b == 0xED) need = 3, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) need = 3;
        else if (b == 0xF0) need = 4, low = 0x90;
        else if (b == 0xF4) need = 4, high = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) need = 4;
        size_t good = need ? 1 : 0;
        while (good > 0 && good < need && i + good < length) {
            const unsigned char c = bytes[i + good];
            const bool fits = good == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
            if (!fits) break;
            ++good;
        }
        if (need && good == need) {
            out.append(text + i, need);
            i += need;
        } else {
            out += kReplacement;
            // Only the bytes that fitted are skipped, so the one that broke the sequence is judged
            // afresh: E2 82 41 gives one replacement, then the letter. A byte that cannot lead has
            // good at 0 and still moves on by one, or the loop would never end.
            i += good ? good : 1;
        }
    }
    return out;
}

size_t utf8CutLength(const char* text, size_t length, size_t most) {
    if (length <= most) return length;
    // text[cut] is the first byte left out; while it is a continuation byte the cut splits a
    // character. For 61 E2 82 AC and most 3, cut goes from 3 to 1.
    size_t cut = most;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

#pragma once
// A small writer of FORM data files for tests and fuzz seeds: chunks as tag plus
// payload bytes, little-endian field helpers, and payload builders for the
// general, options, language, texture-page and texture chunks laid out byte for
// byte as the loader reads them. Header-only and self-contained.
//
// Offsets stored in a file count from its first byte, so payloads record where
// they need one: text(s) stores the offset of a zero-terminated text placed in a
// trailing STRG chunk, local(p) the offset of position p of the same payload.
// build() lays the chunks out and patches both kinds.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace formwriter {

class Payload {
public:
    Payload& u8(uint8_t v) { return raw(&v, 1); }
    Payload& u16(uint16_t v) { return le(v, 2); }
    Payload& i16(int16_t v) { return le(uint16_t(v), 2); }
    Payload& u32(uint32_t v) { return le(v, 4); }
    Payload& i32(int32_t v) { return le(uint32_t(v), 4); }
    Payload& u64(uint64_t v) { return le(v, 8); }
    Payload& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Payload& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    Payload& raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    // A 4-byte offset of a zero-terminated text elsewhere in the file.
    Payload& text(const std::string& s) {
        texts.emplace_back(bytes.size(), s);
        return u32(0);
    }
    // A 4-byte offset of a position inside this payload.
    Payload& local(uint32_t payloadPosition) {
        locals.emplace_back(bytes.size(), payloadPosition);
        return u32(0);
    }
    size_t size() const { return bytes.size(); }

    // Writes at a fixed position, growing the payload with zeros when needed.
    Payload& putU32(size_t at, uint32_t v) { return put(at, v, 4); }
    Payload& putI32(size_t at, int32_t v) { return put(at, uint32_t(v), 4); }
    Payload& putU64(size_t at, uint64_t v) { return put(at, v, 8); }
    Payload& putU8(size_t at, uint8_t v) { return put(at, v, 1); }
    Payload& putF32(size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return put(at, bits, 4);
    }
    Payload& putText(size_t at, const std::string& s) {
        put(at, 0, 4);
        texts.emplace_back(at, s);
        return *this;
    }

    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, std::string>> texts;
    std::vector<std::pair<size_t, uint32_t>> locals;

private:
    Payload& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Payload& put(size_t at, uint64_t v, int n) {
        if (bytes.size() < at + n) bytes.resize(at + n, 0);
        for (int i = 0; i < n; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
        return *this;
    }
};

struct Chunk {
    std::string tag;  // four characters
    Payload payload;
};

struct BuildOptions {
    int64_t formLengthDelta = 0;  // added to the correct FORM length
};

inline void storeU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Lays out FORM, the chunks in order, then a STRG chunk with every text.
inline std::vector<uint8_t> build(const std::vector<Chunk>& chunks, BuildOptions options = {}) {
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    std::vector<std::pair<size_t, std::string>> textRefs;  // file position of the reference, text
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.begin() + 4);
        size_t lengthAt = out.size();
        out.resize(out.size() + 4);
        storeU32(out, lengthAt, uint32_t(c.payload.size()));
        size_t start = out.size();
        out.insert(out.end(), c.payload.bytes.begin(), c.payload.bytes.end());
        for (auto& [at, target] : c.payload.locals) storeU32(out, start + at, uint32_t(start + target));
        for (auto& [at, s] : c.payload.texts) textRefs.emplace_back(start + at, s);
    }
    if (!textRefs.empty()) {
        // A string chunk as the loader reads it: a count, the record offsets, then
        // the records {length, bytes, zero}; references point at the bytes.
        out.insert(out.end(), {'S', 'T', 'R', 'G', 0, 0, 0, 0});
        size_t lengthAt = out.size() - 4;
        size_t start = out.size();
        out.resize(out.size() + 4 + 4 * textRefs.size());
        storeU32(out, start, uint32_t(textRefs.size()));
        for (size_t k = 0; k < textRefs.size(); ++k) {
            const auto& [at, s] = textRefs[k];
            size_t record = out.size();
            out.resize(out.size() + 4);
            storeU32(out, record, uint32_t(s.size()));
            storeU32(out, start + 4 + 4 * k, uint32_t(record));
            storeU32(out, at, uint32_t(out.size()));
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        storeU32(out, lengthAt, uint32_t(out.size() - start));
    }
    storeU32(out, 4, uint32_t(int64_t(out.size()) - 8 + options.formLengthDelta));
    return out;
}

// ---- payload builders ----

struct General {
    uint8_t debugLinkVeto = 0;
    uint8_t version = 14;
    std::string nameText = "test";
    std::string gameName = "Test Game";
    std::string displayName = "Test Game Window";
    int32_t firstInstanceId = 100000;
    int32_t firstTileId = 10000000;
    int32_t gameId = 1234;
    int32_t modeField = 2;
    int32_t windowWidth = 640;
    int32_t windowHeight = 480;
    uint32_t flags = 0;
    uint64_t featureBits = 0;
    int32_t applicationId = 0;
    int32_t debuggerPort = 6502;
    std::vector<int32_t> roomOrder = {0};
    float gameSpeed = 60.0f;  // written for version 14 and above in layer mode
};

inline uint32_t generalRoomOrderOffset(uint8_t version) {
    if (version < 8) return 0x24;
    if (version <= 9) return 0x64;
    if (version == 10) return 0x68;
    if (version == 11) return 0x70;
    if (version == 12) return 0x78;
    if (version == 13) return 0x7C;
    return 0x80;
}

inline Payload general(const General& g) {
    Payload p;
    p.zeros(0x84);
    p.putU8(0, g.debugLinkVeto).putU8(1, g.version);
    p.putText(0x08, g.nameText);
    p.putI32(0x0C, g.firstInstanceId).putI32(0x10, g.firstTileId).putI32(0x14, g.gameId);
    if (g.version >= 8) p.putText(0x28, g.gameName);
    p.putI32(0x2C, g.modeField);
    p.putI32(0x3C, g.windowWidth).putI32(0x40, g.windowHeight).putU32(0x44, g.flags);
    if (g.version >= 10) p.putText(0x64, g.displayName);
    if (g.version >= 12) p.putU64(0x70, g.featureBits);
    if (g.version >= 13) p.putI32(0x78, g.applicationId);
    if (g.version >= 14) p.putI32(0x7C, g.debuggerPort);
    // The room order replaces whatever lay at its position.
    uint32_t at = generalRoomOrderOffset(g.version);
    p.putU32(at, uint32_t(g.roomOrder.size()));
    for (size_t i = 0; i < g.roomOrder.size(); ++i) p.putI32(at + 4 + 4 * i, g.roomOrder[i]);
    size_t end = at + 4 + 4 * g.roomOrder.size();
    if (g.version >= 14 && g.modeField >= 2) p.putF32(end + 40, g.gameSpeed);
    return p;
}

struct Options {
    uint32_t flags = 0;  // bits in the newer layout's positions
    int32_t unnamedValue10 = 100;
    uint32_t windowColour = 0x123456;
    int32_t colourDepth = 0, resolution = 0, refreshRate = 0;
    std::vector<std::pair<std::string, std::string>> constants;
};

// The newer layout: marker -1, format, 64-bit flags, fields, constants from 0x3C.
inline Payload optionsNew(const Options& o, int32_t format = 2) {
    Payload p;
    p.i32(-1).i32(format).u64(o.flags).i32(o.unnamedValue10).u32(o.windowColour);
    p.i32(o.colourDepth).i32(o.resolution).i32(o.refreshRate).i32(0).i32(0);
    p.zeros(8).u32(0).i32(255);
    p.u32(uint32_t(o.constants.size()));
    for (auto& [name, value] : o.constants) p.text(name).text(value);
    return p;
}

// The older layout: one word per option at fixed offsets, constants from 0x8C.
inline Payload optionsOld(const Options& o) {
    static const std::pair<uint32_t, uint32_t> kWords[] = {
        {0x00, 0},  {0x04, 1},  {0x08, 2},  {0x0C, 3},  {0x10, 4},  {0x18, 5},  {0x1C, 6},  {0x24, 7},
        {0x34, 8},  {0x3C, 9},  {0x40, 10}, {0x44, 11}, {0x48, 12}, {0x4C, 13}, {0x50, 14}, {0x58, 15},
        {0x5C, 16}, {0x6C, 17}, {0x74, 18}, {0x7C, 20}, {0x80, 21}, {0x84, 22}, {0x88, 23},
    };
    Payload p;
    p.zeros(0x8C);
    for (auto& [offset, bit] : kWords) p.putU32(offset, (o.flags >> bit) & 1);
    p.putI32(0x14, o.unnamedValue10).putU32(0x20, o.windowColour);
    p.putI32(0x28, o.colourDepth).putI32(0x2C, o.resolution).putI32(0x30, o.refreshRate);
    p.putI32(0x70, 255);
    p.u32(uint32_t(o.constants.size()));
    for (auto& [name, value] : o.constants) p.text(name).text(value);
    return p;
}

struct LanguageEntry {
    std::string name, region;
    std::vector<std::string> texts;
};

inline Payload languages(const std::vector<std::string>& entryNames, const std::vector<LanguageEntry>& list) {
    Payload p;
    p.u32(1).u32(uint32_t(list.size())).u32(uint32_t(entryNames.size()));
    for (auto& n : entryNames) p.text(n);
    for (auto& l : list) {
        p.text(l.name).text(l.region);
        for (auto& t : l.texts) p.text(t);
    }
    return p;
}

struct TexturePage {
    uint16_t fields[10] = {};  // source x, y, w, h, target x, y, w, h, bounding w, h
    int16_t texture = 0;
};

// TPAG: a count, the record offsets, then the 22-byte records.
inline Payload texturePages(const std::vector<TexturePage>& pages) {
    Payload p;
    p.u32(uint32_t(pages.size()));
    uint32_t recordsAt = uint32_t(4 + 4 * pages.size());
    for (size_t i = 0; i < pages.size(); ++i) p.local(uint32_t(recordsAt + 22 * i));
    for (auto& page : pages) {
        for (uint16_t f : page.fields) p.u16(f);
        p.i16(page.texture);
    }
    return p;
}

struct TextureEntry {
    uint32_t flagWord = 0;
    std::vector<uint8_t> payload;  // empty: no payload (offset 0)
};

// TXTR: a count, the entry offsets, the 8-byte entries, then the payloads.
inline Payload textures(const std::vector<TextureEntry>& entries) {
    Payload p;
    p.u32(uint32_t(entries.size()));
    uint32_t entriesAt = uint32_t(4 + 4 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) p.local(uint32_t(entriesAt + 8 * i));
    uint32_t payloadAt = uint32_t(entriesAt + 8 * entries.size());
    for (auto& e : entries) {
        p.u32(e.flagWord);
        if (e.payload.empty()) {
            p.u32(0);
        } else {
            p.local(payloadAt);
            payloadAt += uint32_t(e.payload.size());
        }
    }
    for (auto& e : entries) p.raw(e.payload.data(), e.payload.size());
    return p;
}

// A small complete file: general, options, texture pages, textures and languages.
inline std::vector<Chunk> goodFileChunks() {
    std::vector<Chunk> chunks;
    chunks.push_back({"GEN8", general(General{})});
    Options o;
    o.constants = {{"GAME_VERSION", "3"}, {"colour", "red"}};
    chunks.push_back({"OPTN", optionsNew(o)});
    TexturePage a, b;
    a.fields[2] = 16;
    a.texture = 1;
    b.texture = 0;
    chunks.push_back({"TPAG", texturePages({a, b})});
    chunks.push_back({"TXTR", textures({{0, {1, 2, 3, 4}}, {1, {5, 6}}})});
    chunks.push_back({"LANG", languages({"hello"}, {{"English", "", {"Hello"}}, {"French", "FR", {"Bonjour"}}})});
    return chunks;
}

}  // namespace formwriter

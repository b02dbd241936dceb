#pragma once
// Sample data files for the data tests and the loader's fuzz seeds, laid out with
// the data-file builder's chunk writers (tools/data_file_builder.h).
#include <cstdint>
#include <vector>

#include "data/vector_sprite.h"
#include "tools/data_file_builder.h"

// The general settings the data tests start from.
inline GeneralSettings testGeneral() {
    GeneralSettings g;
    g.version = 14;
    g.name = "test";
    g.gameName = "Test Game";
    g.displayName = "Test Game Window";
    g.gameId = 1234;
    g.featureBits = 0;
    g.roomOrder = {0};
    return g;
}

// Options whose window colour differs from the default, so a read is seen.
inline OptionsSettings testOptions() {
    OptionsSettings o;
    o.windowColour = 0x123456;
    return o;
}

// The options in the older layout.
inline ChunkPayload olderOptionsPayload(OptionsSettings o) {
    o.olderLayout = true;
    return optionsChunkPayload(o);
}

// A small complete file: general, options, texture pages, textures and languages.
inline std::vector<FormChunk> goodFileChunks() {
    std::vector<FormChunk> chunks;
    chunks.push_back({"GEN8", generalChunkPayload(testGeneral())});
    OptionsSettings o = testOptions();
    o.constants = {{"GAME_VERSION", "3"}, {"colour", "red"}};
    chunks.push_back({"OPTN", optionsChunkPayload(o)});
    TexturePageRecord a, b;
    a.fields[2] = 16;
    a.texture = 1;
    b.texture = 0;
    chunks.push_back({"TPAG", texturePageChunkPayload({a, b})});
    chunks.push_back({"TXTR", textureChunkPayload({{0, {1, 2, 3, 4}}, {1, {5, 6}}})});
    chunks.push_back({"LANG", languageChunkPayload({{"hello"}, {{"English", "", {"Hello"}}, {"French", "FR", {"Bonjour"}}}})});
    return chunks;
}

// Overwrites a little-endian word of a built file (to damage it on purpose).
inline void storeU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A frame with a transparent border at the left and the bottom, and holes.
inline SpriteFrameImage sampleFrame(int32_t w, int32_t h, uint32_t seed) {
    SpriteFrameImage image{"", w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 20 + seed);
            p[1] = uint8_t(y * 30);
            p[2] = uint8_t(seed * 50);
            p[3] = x == 0 || y == h - 1 || (x + y + int32_t(seed)) % 5 == 0 ? 0 : 255;
        }
    return image;
}

// A bitmap sprite of in-memory frames.
inline SpriteDeclaration sampleBitmapSprite(const std::string& name, int frames, int32_t w, int32_t h) {
    SpriteDeclaration s;
    s.name = name;
    for (int f = 0; f < frames; ++f) s.images.push_back(sampleFrame(w, h, uint32_t(f + 1)));
    return s;
}

// Sprites of every layout: plain with masks per frame, shared masks (layer
// mode: the count after a zero word), hand-made pages with a null frame, an
// extended bitmap, vector, skeletal and unknown kinds, and a nameless entry.
inline GameDescription spriteSampleGame(bool layerMode) {
    GameDescription game;
    game.general.modeField = layerMode ? 2 : 1;
    game.writeDebugFile = false;
    game.texturePages = std::vector<TexturePageRecord>{{{0, 0, 2, 2, 0, 0, 2, 2, 2, 2}, 0}};
    game.textures = std::vector<TextureEntry>{{0, {}}};

    SpriteDeclaration a = sampleBitmapSprite("walker", 3, 9, 7);
    a.xOrigin = 3;
    a.yOrigin = 4;
    a.masks = SpriteMaskMode::PerFrame;
    a.bboxMode = 2;
    a.smooth = true;
    game.sprites.push_back(a);

    SpriteDeclaration b = sampleBitmapSprite("shared_mask", 2, 17, 3);
    b.masks = SpriteMaskMode::Shared;
    b.zeroCount = layerMode;
    b.xOrigin = -5;
    b.precise = false;
    game.sprites.push_back(b);

    SpriteDeclaration hand;
    hand.name = "hand_made";
    hand.width = 2;
    hand.height = 2;
    hand.pages = {0, -1, 0};
    hand.rawMaskCount = 2;  // two masks for three frames: one list, not per frame
    hand.rawMasks = {0x80, 0x40, 0xC0, 0x00};
    game.sprites.push_back(hand);

    SpriteDeclaration extended = sampleBitmapSprite("extended_bitmap", layerMode ? 2 : 0, 4, 4);
    extended.extended = true;
    extended.playbackSpeed = 0.25f;
    if (!layerMode) {
        extended.width = extended.height = 8;
        extended.rawMaskCount = 1;  // outside layer mode the word after the kind is the mask count
        extended.rawMasks = std::vector<uint8_t>(8, 0xFF);
    }
    game.sprites.push_back(extended);

    SpriteDeclaration vector;
    vector.name = "vector";
    vector.extended = true;
    vector.kind = 1;
    // An empty block one pixel square; not precise, so the entry's box stays.
    vector.precise = false;
    vector.vector.present = true;
    vector.vector.setBoundsGiven = true;
    vector.vector.setBounds[2] = vector.vector.setBounds[3] = 1 / kVectorScale;
    game.sprites.push_back(vector);

    SpriteDeclaration skeleton;
    skeleton.name = "skeleton";
    skeleton.extended = true;
    skeleton.kind = 2;
    skeleton.kindData = {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0, 0, 32, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0x89};
    game.sprites.push_back(skeleton);

    SpriteDeclaration other;
    other.name = "other_kind";
    other.extended = true;
    other.kind = 7;
    game.sprites.push_back(other);

    SpriteDeclaration nameless = sampleBitmapSprite("", 1, 2, 2);
    nameless.nameless = true;
    game.sprites.push_back(nameless);
    return game;
}

inline TexturePageRecord backgroundPageRecord(uint16_t w, uint16_t h) {
    TexturePageRecord r;
    const uint16_t fields[10] = {2, 3, w, h, 0, 0, w, h, w, h};
    std::copy(std::begin(fields), std::end(fields), r.fields);
    return r;
}

// Backgrounds for the data tests and the loader's fuzz seeds. Slot 0: format 1
// with a page; slot 1 empty; slot 2: format 2 with a frame table; slot 3:
// nameless, no page, format 2 with an empty table.
inline GameDescription backgroundSampleGame(bool layerMode) {
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = layerMode ? 2 : 1;
    game.texturePages = std::vector<TexturePageRecord>{backgroundPageRecord(64, 32), backgroundPageRecord(40, 20)};
    BackgroundDeclaration a;
    a.name = "sky";
    a.page = 0;
    a.transparent = true;
    a.format = 1;
    BackgroundDeclaration b;
    b.name = "tiles";
    b.index = 2;
    b.page = 1;
    b.smooth = true;
    b.preload = false;
    b.format = 2;
    b.tileWidth = 8;
    b.tileHeight = 10;
    b.borderX = 1;
    b.borderY = 2;
    b.columns = 5;
    b.framesPerTile = 3;
    b.tileCount = 4;
    b.frameTime = 0x123456789ll;
    b.frames = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11};
    BackgroundDeclaration c;
    c.name = "-";
    c.nameless = true;
    c.format = 2;
    c.tileWidth = 16;
    game.backgrounds = {a, b, c};
    return game;
}

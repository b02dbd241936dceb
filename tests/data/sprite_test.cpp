// Sprites: the name map and its hash, the SPRT reader (checked against
// Python's struct reading the builder's files), bad entries, and the table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/name_index_map.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "tests/data/chunk_offsets.h"
#include "tests/data/sample_files.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

// ---- the hash and the name map ----

TEST(MurmurHash, MatchesTheReferenceVerificationValue) {
    // The reference verification: hash keys {0}, {0,1}, ... {0..254} with seeds
    // 256 - length, then hash the 256 results (little-endian) with seed 0.
    uint8_t key[256];
    // One four-byte result for each key length from 0 to 255.
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i) {
        // Byte i is stored before the call, but the call reads only i bytes. So the pass for i = 0
        // hashes nothing with seed 256, and the last pass hashes bytes 0..254 with seed 1.
        key[i] = uint8_t(i);
        uint32_t h = murmurHash3(key, size_t(i), uint32_t(256 - i));
        // The low byte goes first by shifting, not by copying the word, so the second hash sees
        // the same bytes on a host of either byte order.
        for (int b = 0; b < 4; ++b) hashes[i * 4 + b] = uint8_t(h >> (8 * b));
    }
    EXPECT_EQ(murmurHash3(hashes, sizeof hashes, 0), 0xB0F57EE3u);
    EXPECT_EQ(murmurHashString(""), 0u);
    EXPECT_EQ(murmurHash3("", 0, 1), 0x514E28B7u);  // the reference's value for seed 1
}

// Runs random inserts, removals and lookups on the map and on a std::unordered_map side by side.
// The fixed seed makes a failing step come up again on the next run.
TEST(NameIndexMap, AgreesWithUnorderedMapOverLongRunsWithGrowthAndRemovals) {
    std::mt19937 random(4949);
    NameIndexMap map;
    std::unordered_map<std::string, int32_t> model;
    std::vector<std::unique_ptr<char[]>> blocks;  // one block per text, kept while in the map
    std::unordered_map<std::string, const char*> blockOf;
    // Gives equal text the same block each time. The map tells entries apart by block, so a fresh
    // copy per insertion would add a second entry for a known name and count() would run ahead of
    // model.size().
    auto blockFor = [&](const std::string& text) {
        auto found = blockOf.find(text);
        if (found != blockOf.end()) return found->second;
        blocks.emplace_back(new char[text.size() + 1]);
        std::memcpy(blocks.back().get(), text.c_str(), text.size() + 1);
        return blockOf[text] = blocks.back().get();
    };
    // Actions 0..5 insert, 6 and 7 remove, 8 and 9 look up. With three insertions to each removal,
    // about three quarters of the 6001 names, some 4500, are present in the long run, which is
    // enough to push the capacity past 4096.
    std::uniform_int_distribution<int> nameOf(0, 6000), action(0, 9);
    for (int step = 0; step < 60000; ++step) {
        std::string text = "n" + std::to_string(nameOf(random));
        int a = action(random);
        if (a < 6) {
            // The step number serves as the value, so inserting a name again changes what it
            // should answer and a stale value shows.
            map.insert(blockFor(text), step);
            model[text] = step;
        } else if (a < 8) {
            // Passes the local string's buffer, not the stored block, so removal has to go by
            // text. The block stays in blocks and is used again if the name returns.
            map.remove(text.c_str());
            model.erase(text);
        } else {
            auto found = model.find(text);
            const int32_t* value = map.findValue(text.c_str());
            // Presence is compared before either side is read, since both value and found may
            // stand for nothing.
            ASSERT_EQ(value != nullptr, found != model.end()) << text << " at step " << step;
            if (value) {
                ASSERT_EQ(*value, found->second) << text;
            }
        }
        ASSERT_EQ(map.count(), int32_t(model.size())) << "step " << step;
    }
    EXPECT_GT(map.capacity(), 4096);  // it grew several times
    // Covers the names that the random lookups may have missed since their last change.
    for (const auto& [text, value] : model) ASSERT_EQ(*map.findValue(text.c_str()), value) << text;
}

TEST(NameIndexMap, BlocksOfEqualTextAreTwoEntriesAndTheFirstAnswers) {
    NameIndexMap map;
    // Arrays, not pointers to literals: two equal literals may share one address, and the test
    // needs two separate blocks.
    char first[] = "hero", second[] = "hero";
    map.insert(first, 1);
    map.insert(second, 2);
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(*map.findValue("hero"), 1);
    map.insert(first, 7);  // the same block again replaces and counts nothing
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(*map.findValue("hero"), 7);
    // Removal by block takes out just this entry, so the lookup that follows falls through to the
    // second block's value.
    map.removeBlock(first);
    EXPECT_EQ(*map.findValue("hero"), 2);
    map.removeBlock(first);  // gone already: nothing happens
    EXPECT_EQ(map.count(), 1);
}

TEST(NameIndexMap, NamesSharingA31BitHashAreToldApartByText) {
    // Two texts with equal 31-bit hashes, found by the birthday bound.
    std::unordered_map<int32_t, std::string> seen;
    std::string a, b;
    // Stops at the first collision, as the texts start with "s" and a is therefore never set to an
    // empty string. With 2^31 possible hashes, one is expected after roughly 58,000 names.
    for (int i = 0; a.empty(); ++i) {
        std::string text = "s" + std::to_string(i);
        // emplace leaves an existing entry as it is, so on a collision it->second is still the
        // earlier text and text is the later one.
        auto [it, fresh] = seen.emplace(NameIndexMap::hashKey(text.c_str()), text);
        if (!fresh) {
            a = it->second;
            b = text;
        }
    }
    ASSERT_EQ(NameIndexMap::hashKey(a.c_str()), NameIndexMap::hashKey(b.c_str()));
    NameIndexMap map;
    map.insert(a.c_str(), 10);
    // Only a is in the map, and b has the same hash. A search that stopped at equal hashes would
    // answer with a's entry here, and the removal below would drop it.
    EXPECT_EQ(map.find(b.c_str()), -1) << "an absent name answers nothing";
    map.remove(b.c_str());
    EXPECT_EQ(map.count(), 1) << "removing an absent name drops nothing";
    map.insert(b.c_str(), 20);
    EXPECT_EQ(*map.findValue(a.c_str()), 10);
    EXPECT_EQ(*map.findValue(b.c_str()), 20);
    // Removing one of two entries with the same hash must leave the other reachable.
    map.remove(a.c_str());
    EXPECT_EQ(map.find(a.c_str()), -1);
    EXPECT_EQ(*map.findValue(b.c_str()), 20);
}

TEST(NameIndexMap, GrowsOnTheInsertionThatFindsTheCountAboveTheThreshold) {
    NameIndexMap map;
    const int32_t threshold = map.growThreshold();
    std::vector<std::string> names;
    // All names are made before the first insertion. The map is given pointers into these strings,
    // and a growing vector could move short strings and leave those pointers dangling.
    for (int32_t i = 0; i <= threshold + 1; ++i) names.push_back("g" + std::to_string(i));
    // Inserts threshold + 1 names. The insertions find counts of 0 up to threshold, none above it,
    // so the capacity must not change. Were the threshold 10, these would be g0..g10, and g11
    // below would find 11 and double the capacity.
    for (int32_t i = 0; i <= threshold; ++i) map.insert(names[size_t(i)].c_str(), i);
    EXPECT_EQ(map.capacity(), NameIndexMap::kInitialCapacity);
    map.insert(names.back().c_str(), threshold + 1);
    EXPECT_EQ(map.capacity(), 2 * NameIndexMap::kInitialCapacity);
    // Growth has to carry over the earlier entries as well as the one that caused it.
    for (int32_t i = 0; i <= threshold + 1; ++i) EXPECT_EQ(*map.findValue(names[size_t(i)].c_str()), i);
}

// ---- the table ----

TEST(SpriteTable, DeletedSlotsStayEmptyAndNamesFollowTheirSprites) {
    // The table is shared by the whole process, so it is emptied first; otherwise the indices 0
    // and 1 expected below would depend on what ran before.
    resetSprites();
    int32_t a = addEmptySprite(), b = addEmptySprite();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_STREQ(spriteName(1), getSprite(1)->name);
    EXPECT_EQ(findSpriteByName(spriteName(1)), 1);
    // A copy, because the name can no longer be asked for by index once the sprite is deleted.
    std::string nameOfA = spriteName(a);
    EXPECT_TRUE(deleteSprite(a));
    EXPECT_FALSE(deleteSprite(a));
    EXPECT_FALSE(deleteSprite(7));
    // The count is of slots, not of live sprites: slot 0 is empty but still counted.
    EXPECT_EQ(spriteCount(), 2);
    EXPECT_EQ(getSprite(a), nullptr);
    EXPECT_FALSE(spriteExists(a));
    EXPECT_STREQ(spriteName(a), "");
    EXPECT_STREQ(spriteName(-1), "");
    EXPECT_EQ(findSpriteByName(nameOfA.c_str()), -1);
    EXPECT_EQ(findSpriteByName(spriteName(b)), b);
    // The new sprite goes to the end and does not fill slot 0, so an index held from before a
    // deletion does not come to mean another sprite.
    EXPECT_EQ(addEmptySprite(), 2);
    // A second registration of b's text under another block: b's own entry
    // still answers, and deleting b removes b's entry, not the other.
    std::string copy = spriteName(b);
    // The entry uses copy's own buffer as its block, so copy must stay alive and unchanged until
    // resetSprites() drops the entry.
    registerSpriteName(copy.c_str(), 2);
    EXPECT_EQ(findSpriteByName(copy.c_str()), b);
    EXPECT_TRUE(deleteSprite(b));
    EXPECT_EQ(findSpriteByName(copy.c_str()), 2);
    resetSprites();
    EXPECT_EQ(spriteCount(), 0);
    EXPECT_EQ(findSpriteByName(copy.c_str()), -1);
}

TEST(SpriteTable, FrameHandlesWrapAndOwnedEntriesCoverTheirTextures) {
    SpriteGraphicsHooks saved = spriteGraphicsHooks;
    // Static, so that the lambdas can reach it without a capture. It outlives one run of the test,
    // hence the clear().
    static std::vector<TexturePageEntry*> registered;
    registered.clear();
    spriteGraphicsHooks.registerPageEntry = [](TexturePageEntry* e) {
        registered.push_back(e);
        // The handles start at 0x40000000, far from the texture numbers. Entry 1 gets 0x40000001,
        // so an answer of 11 further down can only be the texture.
        return int32_t(0x40000000 | (registered.size() - 1));
    };
    spriteGraphicsHooks.unregisterPageEntry = [](TexturePageEntry* e) { std::erase(registered, e); };
    // Reports 12 by 5 for any image it is asked about. The width of 0 expected below therefore
    // shows that a null image is not measured.
    spriteGraphicsHooks.imageSize = [](const PixelImage*, int32_t* w, int32_t* h) {
        *w = 12;
        *h = 5;
        return true;
    };
    {
        // Lives in an inner block so that its destructor has run by the time the registry is
        // checked.
        Sprite s;
        s.frameCount = 4;
        EXPECT_EQ(s.frameTextureHandle(0), -1) << "no textures yet";
        s.textureCount = 4;
        s.textures = new int32_t[4]{10, 11, 12, 13};
        // Frames wrap in both directions over the four textures: -1 becomes 3, giving 13, and 9
        // becomes 1, giving 11.
        EXPECT_EQ(s.frameTextureHandle(-1), 13);
        EXPECT_EQ(s.frameTextureHandle(9), 11);
        // Owned entries for two frame images (stand-in pointers; no image is touched).
        s.frameImageCount = 2;
        s.frameImages = new PixelImage*[2]{nullptr, nullptr};
        s.createOwnedPageEntries();
        ASSERT_TRUE(s.ownsPageEntries);
        EXPECT_EQ(s.ownedPageEntryCount, 2);
        EXPECT_EQ(registered.size(), 2u);
        const TexturePageEntry& e = *s.pageEntries[1];
        EXPECT_EQ(e.sourceWidth(), 0) << "no image, no size";
        EXPECT_EQ(e.texture(), 11);
        EXPECT_EQ(s.frameTextureHandle(1), 11) << "owned entries answer with the texture";
        // The caller owns the returned array, so the unique_ptr frees it. Frame 5 is past the last
        // frame and has to wrap like the handles do.
        std::unique_ptr<int32_t[]> bounds(s.frameBounds(5));
        EXPECT_EQ(bounds[2], 0);
        s.kind = SpriteKind::Vector;
        EXPECT_EQ(s.frameTextureHandle(1), -1);
        s.kind = SpriteKind::Bitmap;
    }
    EXPECT_TRUE(registered.empty()) << "freed entries leave the registry";
    spriteGraphicsHooks = saved;
}

// ---- SPRT files from the builder ----

std::string hexBytes(const uint8_t* p, size_t n) {
    std::string out;
    // Two digits and the terminating zero.
    char hex[3];
    for (size_t k = 0; k < n; ++k) {
        std::snprintf(hex, sizeof hex, "%02X", p[k]);
        out += hex;
    }
    return out;
}

// The loaded sprite in the line format of check_data_file.py's sprites mode.
std::string describe(const Sprite& s, const char* name) {
    char line[512];
    uint32_t speedBits;
    // The speed is printed as its bit pattern, so the comparison with Python is exact and no
    // decimal rounding comes in: 0.5 gives 3F000000.
    std::memcpy(&speedBits, &s.playbackSpeed, 4);
    std::snprintf(line, sizeof line, "%s size=%d,%d box=%d,%d,%d,%d flags=%d%d%d%d mode=%d origin=%d,%d kind=%d frames=%d speed=%08X pages=",
                  name, s.width, s.height, s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom, s.transparent, s.smooth,
                  s.preload, s.precise, s.bboxMode, s.xOrigin, s.yOrigin, int(s.kind), s.frameCount, speedBits);
    std::string out = line;
    // Without page entries the loop must not start, whatever frameCount says; a vector sprite has
    // none.
    for (int32_t f = 0; s.pageEntries && f < s.frameCount; ++f) {
        if (f) out += ";";
        const TexturePageEntry* e = s.pageEntries[f];
        if (!e) {
            out += "-";
            continue;
        }
        // Ten 16-bit fields, low byte first, put together from bytes: 34 12 gives 0x1234, printed
        // as 4660. The texture follows as the last number.
        for (int k = 0; k < 10; ++k) out += std::to_string(uint16_t(e->bytes[2 * k] | e->bytes[2 * k + 1] << 8)) + ",";
        out += std::to_string(e->texture());
    }
    // Each mask row is padded to whole bytes, so widths 1..8 take one byte and 9 takes two. Two
    // masks of a sprite 6 wide and 5 high come to 2 * 5 * 1 = 10 bytes.
    size_t maskBytes = size_t(s.packedMaskCount) * size_t(s.height) * size_t((s.width + 7) / 8);
    std::snprintf(line, sizeof line, " masks=%d perframe=%d bytes=", s.packedMaskCount, s.maskPerFrame);
    out += line + hexBytes(s.packedMasks, s.packedMasks ? maskBytes : 0);
    out += " radius=" + std::to_string(s.boundingRadius);
    return out;
}

// Keeps a game scope open around each test. A test that ends the scope to load another file must
// begin it again, so that TearDown has one to end.
class SpriteChunk : public ::testing::Test {
protected:
    BuiltGameScope scope;
    void SetUp() override { scope.begin(); }
    void TearDown() override { scope.end(); }

    std::vector<uint8_t> build(const GameDescription& game) {
        // The check is an EXPECT because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        return files.dataFile;
    }

    // Python's reading of a file, one line per entry.
    std::vector<std::string> pythonLines(const std::vector<uint8_t>& file, const std::string& tag) {
        // The process number keeps test runs going on at the same time from overwriting each
        // other's file.
        std::string path = std::string(PLAYFORM_BINARY_DIR) + "/sprite_test_" + tag + "." + std::to_string(getpid()) + ".data";
        std::string error, output;
        EXPECT_TRUE(writeFileBytes(path, file, error)) << error;
        int status = runProcess("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                    "/tests/tools/check_data_file.py sprites " + path + " 2>&1",
                                output);
        std::remove(path.c_str());
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Loads a file expected to fail; the error.
    std::string loadFailure(const std::vector<uint8_t>& file) {
        EXPECT_FALSE(scope.loadBytes(file, "sprites.data"));
        return scope.loadError;
    }
};

// Compares two separate readers of the same bytes, the loader and the Python script, line by line
// in one text format.
TEST_F(SpriteChunk, LoadedEntriesMatchPythonsReadingInBothModes) {
    for (bool layerMode : {true, false}) {
        SCOPED_TRACE(layerMode ? "layer mode" : "older mode");
        std::vector<uint8_t> file = build(spriteSampleGame(layerMode));
        std::vector<std::string> expected = pythonLines(file, layerMode ? "layers" : "older");
        ASSERT_TRUE(scope.loadBytes(file, "sprites.data")) << scope.loadError;
        ASSERT_EQ(spriteCount(), 8);
        ASSERT_EQ(expected.size(), 8u);
        for (int32_t i = 0; i < 8; ++i) {
            const Sprite* s = getSprite(i);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->index, i);
            // Both sides are char pointers, so this compares addresses: the table must hand out
            // the sprite's own name block, not an equal copy.
            EXPECT_EQ(s->name, spriteName(i));
            EXPECT_EQ(findSpriteByName(spriteName(i)), i);
            std::string line = expected[size_t(i)];
            // Python prints a dash for an entry without a name, while the loader makes one up from
            // the index. "- size=..." thus becomes "__sprite7 size=..." for index 7; the space
            // after the dash is kept.
            if (line.rfind("- ", 0) == 0) line = std::string(spriteName(i)) + line.substr(1);
            EXPECT_EQ(describe(*s, spriteName(i)), line);
        }
        // What the lines cannot show at a glance.
        EXPECT_TRUE(getSprite(0)->maskPerFrame);
        EXPECT_EQ(getSprite(0)->packedMaskCount, 3);
        EXPECT_FALSE(getSprite(2)->maskPerFrame);
        EXPECT_EQ(getSprite(2)->pageEntries[1], nullptr);
        EXPECT_EQ(getSprite(3)->frameCount, layerMode ? 2 : 0);
        EXPECT_EQ(getSprite(3)->packedMaskCount, layerMode ? 0 : 1);
        EXPECT_EQ(getSprite(4)->kind, SpriteKind::Vector);
        EXPECT_TRUE(getSprite(4)->vectorFromData);
        EXPECT_EQ(getSprite(4)->pageEntries, nullptr);
        // The largest 32-bit count is kept as read, yet asking for a frame must answer -1 and not
        // index into textures that do not exist.
        EXPECT_EQ(getSprite(5)->frameCount, 0x7FFFFFFF);
        EXPECT_EQ(getSprite(5)->frameTextureHandle(0), -1);
        EXPECT_EQ(int32_t(getSprite(6)->kind), 7);
        EXPECT_STREQ(spriteName(7), "__sprite7");
        scope.end();
        scope.begin();
    }
}

// A built file with one entry patched: the offset of the entry's SPRT record.
struct PatchedEntry {
    std::vector<uint8_t> file;
    size_t sprt = 0;   // the chunk payload
    size_t entry = 0;  // the entry
    void put(size_t at, int32_t v) { std::memcpy(&file[at], &v, 4); }
    int32_t get(size_t at) const {
        int32_t v;
        std::memcpy(&v, &file[at], 4);
        return v;
    }
};

TEST_F(SpriteChunk, BadEntriesFailTheLoadNamingTheChunkAndThePlace) {
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = 1;
    SpriteDeclaration s = sampleBitmapSprite("one", 2, 8, 4);
    s.masks = SpriteMaskMode::PerFrame;
    game.sprites.push_back(s);
    SpriteDeclaration skeleton;
    skeleton.name = "bones";
    skeleton.extended = true;
    skeleton.kind = 2;
    skeleton.kindData = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x', 'y', 'z'};
    game.sprites.push_back(skeleton);
    const std::vector<uint8_t> good = build(game);
    // The unpatched file has to load, or the failures below would not prove that the patched word
    // caused them.
    ASSERT_TRUE(scope.loadBytes(good, "sprites.data")) << scope.loadError;
    scope.end();

    // The payload starts with the entry count, followed by one offset per entry. The offsets count
    // from the start of the file, so they index good directly.
    const size_t sprt = payloadOffset(good, "SPRT");
    uint32_t entry, bones;
    std::memcpy(&entry, &good[sprt + 4], 4);
    std::memcpy(&bones, &good[sprt + 8], 4);
    const size_t size = good.size();
    // Each case overwrites one 32-bit word at a file offset and names the text its error must
    // contain. With two frames, an entry has its frame count at 0x38, the frame offsets at 0x3C
    // and 0x40 and the mask count at 0x44. A frame record at size - 4 begins inside the file but
    // runs past its end.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        const char* says;
    } cases[] = {
        {"entry count past the chunk", sprt, 1000, "SPRT"},
        {"entry offset past the file", sprt + 4, int32_t(size + 16), "sprite entry"},
        {"name offset past the file", entry, int32_t(size + 4), "sprite name"},
        {"negative frame count", entry + 0x38, -2, "negative frame count"},
        {"frame offsets past the chunk", entry + 0x38, 0x01000000, "frame offsets"},
        {"frame record past the file", entry + 0x3C, int32_t(size - 4), "texture-page record"},
        {"negative mask count", entry + 0x44, -1, "negative mask count"},
        {"packed masks past the chunk", entry + 0x44, 5000, "packed masks"},
        {"masks of negative size", entry + 0x04, -8, "negative size"},
        {"negative skeleton length", bones + 0x48, -1, "negative skeleton"},
        {"skeleton block past the chunk", bones + 0x4C, 100000, "skeleton block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that patches do not add up.
        std::vector<uint8_t> bad = good;
        std::memcpy(&bad[c.at], &c.value, 4);
        scope.begin();
        std::string error = loadFailure(bad);
        EXPECT_NE(error.find("SPRT"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("0x"), std::string::npos) << "the offset: " << error;
        // Steps after a failed load (texture upload) size frame arrays by the count.
        if (const Sprite* one = getSprite(0); one && c.at == entry + 0x38) {
            // Both cases that patch this word, -2 and 0x01000000, must leave 0 behind, not the
            // rejected count.
            EXPECT_EQ(one->frameCount, 0);
        }
        scope.end();
    }
    // The loop ended its last scope, and TearDown will end one more.
    scope.begin();
}

TEST_F(SpriteChunk, GameTextBuildsListsAndBuildsAgainToTheSameBytes) {
    std::string dir = std::string(PLAYFORM_BINARY_DIR) + "/sprite_text_" + std::to_string(getpid());
    std::string output;
    // Draws two 6 by 5 images, transparent but for columns 1..4 and rows i..3. Frame 0 is thus
    // opaque from row 0 and frame 1 from row 1, a difference that the trimming and mask checks
    // rely on.
    ASSERT_EQ(runProcess("mkdir -p " + dir + " && /usr/bin/python3 -c \"from PIL import Image\n"
                         "for i in range(2):\n"
                         "    im = Image.new('RGBA', (6, 5), (0, 0, 0, 0))\n"
                         "    for x in range(1, 5):\n"
                         "        for y in range(i, 4):\n"
                         "            im.putpixel((x, y), (40 * x, 50 * y, 99, 255))\n"
                         "    im.save('" + dir + "/f%d.png' % i)\" 2>&1",
                         output),
              0)
        << output;
    const std::string text =
        "general\n    mode 2\nend\n"
        "sprite hero\n    origin 3 2\n    box 1 0 4 3\n    box_mode 2\n    frame f0.png\n    frame f1.png\n"
        "    masks per_frame\nend\n"
        "sprite dot\n    size 2 2\n    layout zero_count\n    frame_page 0\n    frame_page -\nend\n"
        "sprite shape\n    layout extended 7 0.5\n    data 0A0B\nend\n"
        "nodebug\n";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    game.baseDirectory = dir;
    GameFiles first = buildGameFiles(game);
    ASSERT_TRUE(first.ok()) << first.error;
    std::string listed;
    ASSERT_TRUE(listDataFile(first.dataFile, nullptr, listed, error)) << error;
    EXPECT_NE(listed.find("sprite \"hero\"\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("    frame_page -\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("    layout extended 7 0.5\n    data 0A0B\n"), std::string::npos) << listed;
    // This description is given no baseDirectory, so the listing has to build without being told
    // where the PNG files are.
    GameDescription again;
    ASSERT_TRUE(parseGameText(listed, again, error)) << error << "\n" << listed;
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    // Equal bytes mean that the listing kept everything the builder needs.
    EXPECT_EQ(first.dataFile, second.dataFile) << listed;

    ASSERT_TRUE(scope.loadBytes(first.dataFile, "hero.data")) << scope.loadError;
    const Sprite* hero = getSprite(findSpriteByName("hero"));
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->width, 6);
    EXPECT_EQ(hero->height, 5);
    EXPECT_EQ(hero->frameCount, 2);
    // Frame 1 is trimmed to its opaque pixels: x 1..4, y 1..3.
    const TexturePageEntry* e = hero->pageEntries[1];
    EXPECT_EQ(e->targetX(), 1);
    EXPECT_EQ(e->targetY(), 1);
    EXPECT_EQ(e->sourceWidth(), 4);
    EXPECT_EQ(e->sourceHeight(), 3);
    EXPECT_EQ(e->boundingWidth(), 6);
    // Mask rows of frame 0: pixels 1..4 of rows 0..3 set.
    ASSERT_EQ(hero->packedMaskCount, 2);
    // The leftmost pixel is the highest bit. Pixels 1..4 are bits 6..3, so the row is 0x40 + 0x20
    // + 0x10 + 0x08 = 0x78.
    EXPECT_EQ(hero->packedMasks[0], 0x78);
    // One byte per row and five rows per mask: byte 4 is the last row of frame 0 and byte 5 the
    // first of frame 1.
    EXPECT_EQ(hero->packedMasks[4], 0x00);
    EXPECT_EQ(hero->packedMasks[5], 0x00) << "frame 1's first row is clear";
    // They expand on the first precise test (origin 3, 2 placed at 3, 2: pixels are world points).
    Sprite* tested = getSprite(findSpriteByName("hero"));
    // Far larger than the sprite, so the mask alone decides the answers below.
    const int32_t box[4] = {-50, -50, 50, 50};
    EXPECT_FALSE(tested->masksReady);
    EXPECT_TRUE(tested->maskContainsPoint(0, box, 3, 2, 1, 1, 0, 1, 0));
    ASSERT_TRUE(tested->masksReady);
    EXPECT_TRUE(tested->maskPerFrame);
    // The same point that hit in frame 0 misses here, since frame 1 starts at row 1. This shows
    // that each frame uses its own mask.
    EXPECT_FALSE(tested->maskContainsPoint(1, box, 3, 2, 1, 1, 0, 1, 0));
    EXPECT_FALSE(tested->maskContainsPoint(0, box, 3, 2, 1, 1, 0, 0, 0));
    EXPECT_TRUE(tested->maskContainsPoint(3, box, 3, 2, 1, 1, 0, 4, 3)) << "frame 3 wraps to frame 1";
    runProcess("rm -rf " + dir, output);
}

}  // namespace

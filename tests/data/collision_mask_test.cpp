// Collision masks: expansion, masks from alpha, shapes and runs, the collision
// box, and the five precise tests, checked against numpy, Pillow and a
// brute-force Python model of the local-frame transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/collision_mask.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "tests/support/run_process.h"
#include "vm/loop/interpreter.h"

namespace {

// The script takes its questions on standard input, one command per line, and the tests expect one
// answer line for each, in the same order.
const std::string kReference = std::string(PLAYFORM_SOURCE_DIR) + "/tests/data/mask_reference.py";

// The reference's answer lines (Debian's python3 holds numpy and Pillow).
std::vector<std::string> reference(const std::string& input, const char* tag) {
    // The function returns a value, so it can't use the ASSERT macros. A failed run is reported
    // here with the script's output, and the caller still gets whatever lines came back, which is
    // why callers compare the line count or the whole list.
    std::string output;
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " + kReference, input, testing::TempDir() + tag, output), 0)
        << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    // getline drops the newline, so a line compares directly with the text from bitsOf. Empty
    // output gives an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Writes one character per pixel, row after row with no separator, so pixel (x, y) of a mask w
// wide is character y * w + x. In a 4 x 3 mask, pixel (2, 1) is character 6. The '0' + byte sum
// relies on mask bytes being 0 or 1.
std::string bitsOf(const CollisionMask& mask) {
    std::string s;
    for (int32_t i = 0; i < mask.size; ++i) s += char('0' + mask.bits[i]);
    return s;
}

// Two lower-case digits per byte, high half first: 0xA5 becomes "a5". The packed masks travel to
// the script as one word this way.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A frame image of w x h pixels, each given as 0xAARRGGBB.
PixelImage* imageOf(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    auto* image = new PixelImage();
    image->constructFilled(w, h, 0);
    // Copies as many pixels as the list holds, so the list may be no longer than w * h. The caller
    // owns the new image until giveFrames hands it to a sprite.
    std::memcpy(image->pixels(), pixels.data(), pixels.size() * 4);
    return image;
}

// A run-time bitmap sprite whose frames are the given images (owned by it).
void giveFrames(Sprite& s, int32_t w, int32_t h, const std::vector<PixelImage*>& images) {
    s.width = w;
    s.height = h;
    // Both counts follow the list, one image per frame. The function expects a fresh sprite: it
    // replaces the frame array without looking at an earlier one.
    s.frameCount = int32_t(images.size());
    s.frameImageCount = int32_t(images.size());
    // The array comes from the heap because the sprite keeps it along with the images. A pointer
    // to the caller's vector would dangle once the call is over.
    s.frameImages = new PixelImage*[images.size()];
    for (size_t i = 0; i < images.size(); ++i) s.frameImages[i] = images[i];
}

// One mask from a text of 0/1, through run bytes of one pixel each.
void giveMask(Sprite& s, int32_t w, int32_t h, const std::string& bits, int32_t frames = 1) {
    s.width = w;
    s.height = h;
    s.frameCount = frames;
    std::vector<uint8_t> runs;
    // A run byte holds the pixel value in its top bit and the run length minus one in the low
    // seven bits. 0x80 is therefore one solid pixel and 0x00 one empty pixel, which makes one byte
    // per character of the text.
    for (char c : bits) runs.push_back(c == '1' ? 0x80 : 0x00);
    const uint8_t* data[1] = {runs.data()};
    const int32_t lengths[1] = {int32_t(runs.size())};
    // One mask is made whatever the frame count, so with frames = 8 all frames share it and with
    // frames = 0 the sprite has a mask but no frame. The run bytes are local and end with this
    // call; the tests read the expanded masks afterwards.
    s.makeMasksFromRuns(data, lengths, 1);
}

// Runs each test with the sprite graphics hooks installed. The hooks are one global set, so SetUp
// keeps the earlier set and TearDown puts it back, even when an ASSERT leaves the test early.
class CollisionMasks : public testing::Test {
protected:
    void SetUp() override {
        saved = spriteGraphicsHooks;
        installSpriteGraphicsHooks();
    }
    void TearDown() override { spriteGraphicsHooks = saved; }
    SpriteGraphicsHooks saved;
};

// ---- building masks ----

TEST_F(CollisionMasks, ExpansionMatchesNumpyUnpackbits) {
    // A fixed seed repeats the same bytes on each run, and the standard defines this generator's
    // output exactly, so a failure can be reproduced elsewhere.
    std::mt19937 random(50);
    std::ostringstream input;
    std::vector<std::string> ours;
    std::vector<std::vector<uint8_t>> blocks;
    // The widths lie around the byte boundary: under one byte, exactly one, one pixel over, and
    // two bytes plus one pixel. These are where row padding goes wrong.
    for (int32_t w : {1, 7, 8, 9, 17}) {
        const int32_t h = 3, count = 2;
        // Each row is padded to whole bytes. At width 9 a row takes (9 + 7) / 8 = 2 bytes, so 2
        // masks of 3 rows take 12 bytes.
        std::vector<uint8_t> packed(size_t(count * h * ((w + 7) / 8)));
        for (uint8_t& b : packed) b = uint8_t(random());
        Sprite s;
        s.width = w;
        s.height = h;
        // Five frames against two masks: the counts differ, so maskPerFrame has to come out false
        // below.
        s.frameCount = 5;
        s.packedMaskCount = count;
        s.packedMasks = packed.data();
        s.packedMaskBytes = packed.size();
        s.expandMasks();
        ASSERT_TRUE(s.masksReady);
        ASSERT_EQ(s.maskCount, count);
        EXPECT_FALSE(s.maskPerFrame);
        ours.push_back(bitsOf(s.masks[0]) + bitsOf(s.masks[1]));
        input << "unpack " << w << " " << h << " " << count << " " << hex(packed) << "\n";
        // The bytes belong to the vector, so the sprite gives up its pointer before it is
        // destroyed.
        s.packedMasks = nullptr;
    }
    EXPECT_EQ(reference(input.str(), "unpack"), ours);
}

TEST_F(CollisionMasks, ExpansionNeedsPackedMasksAndAPositiveSize) {
    const uint8_t packed[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Sprite s;
    s.expandMasks();
    EXPECT_FALSE(s.masksReady) << "no packed masks";
    s.packedMaskCount = 1;
    s.packedMasks = packed;
    s.width = 0;
    s.height = 4;
    s.expandMasks();
    EXPECT_FALSE(s.masksReady) << "width 0";
    // Three pixels fit in one byte, so 4 rows need 4 bytes. The call is refused with 3 bytes and
    // accepted with 4, which tests both sides of the limit.
    s.width = 3;
    s.frameCount = 1;
    s.packedMaskBytes = 3;
    s.expandMasks();
    EXPECT_FALSE(s.masksReady) << "4 rows past the 3 bytes the reader checked";
    s.packedMaskBytes = 4;
    s.expandMasks();
    ASSERT_TRUE(s.masksReady);
    // One mask for one frame: the counts agree, so each frame has its own mask.
    EXPECT_TRUE(s.maskPerFrame);
    s.packedMasks = nullptr;
}

TEST_F(CollisionMasks, MasksFromFrameAlphaMatchPillow) {
    // The process id keeps test processes that run at the same time from writing the same picture.
    const std::string png = testing::TempDir() + "mask_alpha_" + std::to_string(getpid()) + ".png";
    std::string output;
    // The alpha values favour 0 and include 1, the smallest value that must still count as solid.
    // The seed inside the script makes the picture the same each time.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"import random; from PIL import Image; random.seed(7); "
                         "im = Image.new('RGBA', (13, 9)); "
                         "im.putdata([(random.randrange(256), 9, 200, random.choice([0, 0, 1, 128, 255])) "
                         "for _ in range(13 * 9)]); im.save('" + png + "')\"",
                         output),
              0);
    const std::string bytes = readAll(png);
    int w = 0, h = 0;
    const uint32_t* pixels = decodePngCached(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h, false);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(w, 13);
    // The decoder hands out pixels from its cache, so they are copied before releaseCachedPng
    // gives the cached picture up.
    std::vector<uint32_t> copy(pixels, pixels + w * h);
    releaseCachedPng();
    Sprite s;
    // Each frame gets its own image, because the sprite owns every image in its list and one
    // shared image would be owned twice.
    giveFrames(s, w, h, {imageOf(w, h, copy), imageOf(w, h, copy)});
    s.makeMasksFromImages();
    ASSERT_TRUE(s.masksReady);
    ASSERT_EQ(s.maskCount, 2);
    const std::vector<std::string> expected = reference("alpha " + png + "\n", "alpha");
    ASSERT_EQ(expected.size(), 1u);
    // Both frames hold the same picture, so the one reference answer serves for either. Checking
    // the second also covers the step from frame to frame.
    EXPECT_EQ(bitsOf(s.masks[1]), expected[0]);
    std::remove(png.c_str());
}

TEST_F(CollisionMasks, FrameMasksNeedAPreciseTransparentRunTimeBitmap) {
    struct Case {
        const char* what;
        void (*change)(Sprite&);
    };
    // Each case spoils one condition of a sprite that would otherwise qualify, since a new Sprite
    // starts as a precise, transparent bitmap. The lambdas capture nothing and so convert to the
    // plain function pointer in Case.
    const Case cases[] = {
        {"not precise", [](Sprite& s) { s.precise = false; }},
        {"opaque frames", [](Sprite& s) { s.transparent = false; }},
        {"vector", [](Sprite& s) { s.kind = SpriteKind::Vector; }},
        {"data-file page entries", [](Sprite& s) { s.pageEntries = new TexturePageEntry*[1]{nullptr}; }},
        {"height 0", [](Sprite& s) { s.height = 0; }},
    };
    for (const Case& c : cases) {
        Sprite s;
        giveFrames(s, 2, 2, {imageOf(2, 2, {0xFF000000u, 0, 0, 0})});
        c.change(s);
        s.makeMasksFromImages();
        EXPECT_FALSE(s.masksReady) << c.what;
        // The vector case changed the kind. It is put back so that the sprite is destroyed as the
        // bitmap its frame images belong to.
        s.kind = SpriteKind::Bitmap;
    }
}

TEST_F(CollisionMasks, AFrameImageSmallerThanTheSpriteReadsAsEmptyOutside) {
    Sprite s;
    // The second frame is 2 x 1 in a 4 x 3 sprite: read by its own size.
    giveFrames(s, 4, 3,
               {imageOf(4, 3, std::vector<uint32_t>(12, 0xFF000000u)), imageOf(2, 1, {0x01000000u, 0x00FFFFFFu})});
    s.makeMasksFromImages();
    ASSERT_TRUE(s.masksReady);
    EXPECT_EQ(bitsOf(s.masks[0]), "111111111111");
    EXPECT_EQ(bitsOf(s.masks[1]), "100000000000");
    // The same rule must hold when the masks come from setCollisionMask with the precise shape.
    // The box pointer may be null here because only manual mode, 2, supplies a box in these tests.
    s.setCollisionMask(true, 0, nullptr, int32_t(MaskShape::Precise), 0);
    EXPECT_EQ(bitsOf(s.masks[1]), "100000000000");
}

TEST_F(CollisionMasks, ShapeMasksMatchThePythonFormulas) {
    struct Case {
        // Mode 2 takes the box from l, t, r, b. Mode 1 covers the full image, and the four values
        // are then left at zero.
        int32_t w, h, mode, l, t, r, b;
    };
    // Boxes 1 x 1, 1 x 5 (L = R), 6 x 4 and 7 x 7 in manual mode, a manual box
    // clamped into the frame, and a full-image box.
    const Case cases[] = {
        {9, 9, 2, 3, 3, 3, 3}, {9, 9, 2, 4, 1, 4, 5}, {9, 9, 2, 1, 2, 6, 5},
        {9, 9, 2, 1, 1, 7, 7}, {8, 6, 2, -3, 2, 11, 40}, {7, 5, 1, 0, 0, 0, 0},
    };
    std::ostringstream input;
    std::vector<std::string> ours;
    for (const Case& c : cases)
        for (MaskShape shape : {MaskShape::Rectangle, MaskShape::Ellipse, MaskShape::Diamond}) {
            Sprite s;
            // The image is fully transparent, so a solid pixel in the result can come only from
            // the shape and not from alpha.
            giveFrames(s, c.w, c.h, {imageOf(c.w, c.h, std::vector<uint32_t>(size_t(c.w * c.h), 0))});
            const int32_t rect[4] = {c.l, c.t, c.r, c.b};
            s.setCollisionMask(true, c.mode, rect, int32_t(shape), 0);
            ASSERT_TRUE(s.masksReady);
            ours.push_back(bitsOf(s.masks[0]));
            // The reference is given the box the sprite ended up with, not the one requested, so
            // it needs no clamping rule of its own.
            input << "shape " << c.w << " " << c.h << " " << s.bboxLeft << " " << s.bboxTop << " " << s.bboxRight << " "
                  << s.bboxBottom << " " << int32_t(shape) << "\n";
            // In the 8 x 6 frame the requested box (-3, 2, 11, 40) is cut to (0, 2, 7, 5), the
            // inclusive limits being width - 1 and height - 1.
            if (c.l == -3) {
                EXPECT_EQ(s.bboxLeft, 0);
                EXPECT_EQ(s.bboxRight, 7);
                EXPECT_EQ(s.bboxBottom, 5);
                EXPECT_EQ(s.bboxMode, 0) << "the mode itself is not changed";
            }
        }
    EXPECT_EQ(reference(input.str(), "shape"), ours);
    // The one-pixel-wide ellipse keeps the centre column where v^2 < 1.
    EXPECT_EQ(ours[4], std::string(9 * 1 + 4, '0') + "1" + std::string(4, '0') +
                           [] {
                               // The expected text is for ours[4]: three shapes per box make index
                               // 4 the ellipse of the second box, column 4 and rows 1 to 5 of a 9
                               // x 9 frame. The first part covers rows 0 and 1, this lambda rows 2
                               // to 5, and the last part the three empty rows 6 to 8.
                               std::string rows;
                               for (int y = 2; y <= 5; ++y) rows += std::string(4, '0') + "1" + std::string(4, '0');
                               return rows;
                           }() +
                           std::string(9 * 3, '0'));
}

TEST_F(CollisionMasks, UnionWithoutSeparateAndPreciseTolerance) {
    Sprite s;
    // Frame 0 solid at pixel 0, frame 1 at pixel 3 (alpha 1) and pixel 2 (alpha 200 in the low byte only).
    giveFrames(s, 2, 2, {imageOf(2, 2, {0xFF000000u, 0, 0, 0}), imageOf(2, 2, {0, 0, 0x000000C8u, 0x01000000u})});
    // With separate off, bits carry forward from frame to frame: mask 0 holds frame 0 alone, mask
    // 1 holds frames 0 and 1. The alpha stays in the top byte for the comparison, so alpha 1
    // counts as 0x01000000, far above 200.
    s.setCollisionMask(false, 1, nullptr, int32_t(MaskShape::Precise), 200);
    EXPECT_EQ(bitsOf(s.masks[0]), "1000");
    EXPECT_EQ(bitsOf(s.masks[1]), "1001") << "any non-zero alpha beats a tolerance below 2^24";
    s.setCollisionMask(true, 1, nullptr, int32_t(MaskShape::Precise), 200);
    EXPECT_EQ(bitsOf(s.masks[1]), "0001");
    // The comparison is strict. A tolerance of exactly 0x01000000 equals the value of alpha 1, so
    // that pixel no longer counts as solid.
    s.setCollisionMask(true, 1, nullptr, int32_t(MaskShape::Precise), 0x01000000u);
    EXPECT_EQ(bitsOf(s.masks[1]), "0000");
    s.setCollisionMask(true, 1, nullptr, 9, 0);
    EXPECT_EQ(bitsOf(s.masks[0]), "0000") << "an unknown shape leaves the cleared mask";
}

TEST_F(CollisionMasks, RunsFillMasksAndStopAtTheirEnd) {
    Sprite s;
    s.width = 3;
    s.height = 2;
    const uint8_t first[] = {0x81, 0x00, 0x82};  // 2 solid, 1 empty, 3 solid
    const uint8_t second[] = {0xFF, 0xFF, 0x85};  // 128 + 128 + 6 bytes into a 6-byte mask
    const uint8_t* runs[2] = {first, second};
    const int32_t lengths[2] = {3, 3};
    // The first list gives 2 solid, 1 empty and 3 solid pixels, just filling 3 x 2. In the second,
    // the first run alone asks for 128 pixels, so filling has to stop at the mask's sixth byte.
    s.makeMasksFromRuns(runs, lengths, 2);
    ASSERT_TRUE(s.masksReady);
    EXPECT_EQ(bitsOf(s.masks[0]), "110111");
    EXPECT_EQ(bitsOf(s.masks[1]), "111111");
    // A length of 1 reads just 0x81, two solid pixels, and leaves the other four empty. A length
    // of 0 gives an empty mask, which also shows that nothing remains from the earlier call.
    const int32_t shortLengths[2] = {1, 0};  // only the run bytes given are read
    s.makeMasksFromRuns(runs, shortLengths, 2);
    EXPECT_EQ(bitsOf(s.masks[0]), "110000");
    EXPECT_EQ(bitsOf(s.masks[1]), "000000");
    // Asking again on a sprite that is not precise drops the masks it had, rather than keeping the
    // old ones ready.
    s.precise = false;
    s.makeMasksFromRuns(runs, lengths, 2);
    EXPECT_FALSE(s.masksReady);
}

// ---- the collision box ----

TEST_F(CollisionMasks, ComputeBoundsFollowsTheMode) {
    const uint32_t o = 0xFF000000u, _ = 0;
    // Frame 0 is opaque at (1, 1); frame 1 at (3, 0) and (2, 2).
    const std::vector<uint32_t> frame0 = {_, _, _, _, _, o, _, _, _, _, _, _};
    // The names o and _ draw the frames in rows of four. Index 3 is (3, 0) and index 10 is (2, 2);
    // in frame 0, index 5 is (1, 1).
    const std::vector<uint32_t> frame1 = {_, _, _, o, _, _, _, _, _, _, o, _};
    {
        Sprite s;
        giveFrames(s, 4, 3, {imageOf(4, 3, frame0), imageOf(4, 3, frame1)});
        s.xOrigin = 4;
        s.computeBounds();
        // The radius reaches from the origin to the farthest corner. From (4, 0) in a 4 x 3 sprite
        // that is the corner (0, 3), at sqrt(16 + 9) = 5.
        EXPECT_EQ(s.boundingRadius, 5);
        // The box encloses the opaque pixels of both frames together: columns 1 to 3 and rows 0 to
        // 2, with the right and bottom edges inclusive.
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{1, 0, 3, 2}));
        // Setting the mode recomputes the box at once, without a call to computeBounds. Mode 1
        // takes the whole frame.
        s.setBoundingBoxMode(1);
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{0, 0, 3, 2}));
        s.setBoundingBoxMode(7);
        s.setBoundingBoxMode(-1);
        EXPECT_EQ(s.bboxMode, 1) << "modes outside 0..2 are ignored";
        const int32_t manual[4] = {-5, 1, 40, 2};
        s.setManualBox(manual);
        EXPECT_EQ(s.bboxLeft, 0) << "only in manual mode";
        s.setBoundingBoxMode(2);
        s.setManualBox(manual);
        // A manual box is stored as given, even outside the frame, and computeBounds leaves it
        // alone. setCollisionMask is the place where such a box is clamped.
        s.computeBounds();
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{-5, 1, 40, 2}));
    }
    {
        Sprite s;  // every frame fully transparent
        giveFrames(s, 4, 3, {imageOf(4, 3, std::vector<uint32_t>(12, 0x00FFFFFFu))});
        s.computeBounds();
        // With no opaque pixel the box is inside out, left 3 past right 0 and top 2 past bottom 0.
        // These are the starting values of a search for the smallest and largest positions that
        // met no pixel.
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{3, 2, 0, 0}));
        s.transparent = false;
        s.computeBounds();
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{0, 0, 3, 2}));
    }
    {
        Sprite s;  // no frames
        s.width = 5;
        s.bboxRight = 4;
        s.computeBounds();
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{0, 0, 0, 0}));
        s.frameCount = 2;  // frames without images (data-file frames) keep the box
        s.bboxLeft = 1;
        s.bboxRight = 3;
        s.computeBounds();
        EXPECT_EQ((std::vector{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector{1, 0, 3, 0}));
    }
}

TEST_F(CollisionMasks, SetPreciseRebuildsTheMasksOfBitmapSprites) {
    Sprite s;
    giveFrames(s, 2, 1, {imageOf(2, 1, {0xFF000000u, 0})});
    s.setPrecise(true);
    EXPECT_FALSE(s.masksReady) << "unchanged flag: nothing";
    // Turning the flag off and on again is a real change, so the second call builds the masks from
    // the frame images that giveFrames had only stored.
    s.setPrecise(false);
    EXPECT_FALSE(s.precise);
    s.setPrecise(true);
    ASSERT_TRUE(s.masksReady);
    EXPECT_EQ(bitsOf(s.masks[0]), "10");
}

// ---- the precise tests ----

struct Placed {
    // Names a sprite that the script learned from an earlier "sprite" line, so ids used here must
    // match those lines.
    std::string id;
    // Left, top, right and bottom in room coordinates, all inclusive.
    int32_t box[4];
    int32_t x, y;
    float sx, sy, angle;
};

std::string placedText(const Placed& p) {
    std::ostringstream s;
    // Nine significant digits are enough for any float to read back as the same value, so the
    // script computes with the same 33.3f as the code under test.
    s.precision(9);
    s << p.id << " " << p.box[0] << " " << p.box[1] << " " << p.box[2] << " " << p.box[3] << " " << p.x << " " << p.y
      << " " << p.sx << " " << p.sy << " " << p.angle;
    return s.str();
}

TEST_F(CollisionMasks, TheFiveTestsMatchABruteForceReference) {
    std::mt19937 random(5050);
    auto randomBits = [&](int32_t n) {
        std::string bits;
        // About one pixel in three is solid, which leaves enough gaps for both hits and misses.
        for (int32_t i = 0; i < n; ++i) bits += random() % 3 == 0 ? '1' : '0';
        return bits;
    };
    Sprite a, b;
    const std::string bitsA = randomBits(9 * 7), bitsB = randomBits(6 * 11);
    giveMask(a, 9, 7, bitsA);
    a.xOrigin = 4;
    a.yOrigin = 3;
    giveMask(b, 6, 11, bitsB);
    b.xOrigin = 1;
    b.yOrigin = 5;
    std::ostringstream input;
    // The sprites are described first, size, origin and bits, because the question lines refer to
    // them by id.
    input << "sprite a 9 7 4 3 " << bitsA << "\nsprite b 6 11 1 5 " << bitsB << "\n";
    const float scales[] = {-1, 0.5f, 1, 3};
    const float angles[] = {0, 90, 33.3f};
    // The standard does not fix how these distributions turn random numbers into values, so
    // another library may draw other cases. The check still holds, since the script is sent the
    // very cases that were drawn.
    std::uniform_int_distribution<int> pick(0, 1000), near(-12, 12), reach(0, 30);
    auto place = [&](const char* id) {
        Placed p{id, {}, near(random), near(random), scales[pick(random) % 4], scales[pick(random) % 4],
                 angles[pick(random) % 3]};
        // The reach is 0 or more, so the box contains the position and keeps left <= right and top
        // <= bottom. It is not derived from scale or angle, so it may cut off part of the sprite,
        // and the script has to apply the same cut.
        p.box[0] = p.x - reach(random);
        p.box[1] = p.y - reach(random);
        p.box[2] = p.x + reach(random);
        p.box[3] = p.y + reach(random);
        return p;
    };
    std::vector<bool> ours;
    // Parity picks the sprite and n % 5 the test. As 2 and 5 share no factor, each test meets
    // either parity 60 times in 600 rounds.
    for (int n = 0; n < 600; ++n) {
        Placed p = place(n % 2 ? "a" : "b");
        Sprite& s = n % 2 ? a : b;
        // Four numbers serve as a point, two corners or two line ends, depending on the test.
        const int32_t probe[4] = {near(random), near(random), near(random), near(random)};
        // The rectangle and ellipse tests get ordered corners. The line test uses the raw probe,
        // so segments run in all directions.
        const int32_t rect[4] = {std::min(probe[0], probe[2]), std::min(probe[1], probe[3]), std::max(probe[0], probe[2]),
                                 std::max(probe[1], probe[3])};
        const std::string at = placedText(p);
        switch (n % 5) {
            case 0:
                // n goes up to 599 while the sprite has one frame. The script is not told the
                // frame, so any frame number must give the answer of the single mask.
                ours.push_back(s.maskContainsPoint(n, p.box, p.x, p.y, p.sx, p.sy, p.angle, probe[0], probe[1]));
                input << "point " << at << " " << probe[0] << " " << probe[1] << "\n";
                break;
            case 1:
                ours.push_back(s.maskHitsRectangle(n, p.box, p.x, p.y, p.sx, p.sy, p.angle, rect));
                input << "rect " << at << " " << rect[0] << " " << rect[1] << " " << rect[2] << " " << rect[3] << "\n";
                break;
            case 2:
                ours.push_back(s.maskHitsEllipse(n, p.box, p.x, p.y, p.sx, p.sy, p.angle, rect));
                input << "ellipse " << at << " " << rect[0] << " " << rect[1] << " " << rect[2] << " " << rect[3]
                      << "\n";
                break;
            case 3:
                ours.push_back(
                    s.maskHitsLine(n, p.box, p.x, p.y, p.sx, p.sy, p.angle, probe[0], probe[1], probe[2], probe[3]));
                input << "line " << at << " " << probe[0] << " " << probe[1] << " " << probe[2] << " " << probe[3]
                      << "\n";
                break;
            default: {
                // Both sprites, each way round.
                Placed q = place("b");
                // The placement drawn above may carry id "b", but here it is used for sprite a.
                // The text in 'at' still has the old id, so placedText is called again below.
                p.id = "a";
                ours.push_back(a.masksOverlap(n, p.box, p.x, p.y, p.sx, p.sy, p.angle, &b, n, q.box, q.x, q.y, q.sx,
                                              q.sy, q.angle));
                ours.push_back(b.masksOverlap(n, q.box, q.x, q.y, q.sx, q.sy, q.angle, &a, n, p.box, p.x, p.y, p.sx,
                                              p.sy, p.angle));
                input << "overlap " << placedText(p) << " " << placedText(q) << "\n";
                // Two lines, in the order of the two answers pushed above. Overlap rounds
                // therefore add two answers each: 480 + 2 * 120 = 720 in all.
                input << "overlap " << placedText(q) << " " << placedText(p) << "\n";
            }
        }
    }
    const std::vector<std::string> expected = reference(input.str(), "five");
    ASSERT_EQ(expected.size(), ours.size());
    int hits = 0;
    for (size_t n = 0; n < ours.size(); ++n) {
        EXPECT_EQ(ours[n], expected[n] == "1") << "case " << n;
        hits += ours[n];
    }
    // Guards against a trivial match, where nearly every answer is the same on both sides. Of the
    // 720 answers, more than 60 and fewer than 660 must be hits.
    EXPECT_GT(hits, 60);
    EXPECT_LT(hits, int(ours.size()) - 60);
}

TEST_F(CollisionMasks, EdgeCasesOfTheTests) {
    Sprite s;
    // One shared mask for 8 frames: a single solid pixel at (2, 1) of 4 x 3.
    giveMask(s, 4, 3, "000000100000", 8);
    // Large enough not to cut anything off, so the answers below depend on the mask alone.
    const int32_t box[4] = {-100, -100, 100, 100};
    // The origin is (0, 0), so room point (12, 11) for a sprite at (10, 10) is pixel (2, 1), the
    // solid one. Point (13, 11) lands one column further, on an empty pixel.
    EXPECT_TRUE(s.maskContainsPoint(7, box, 10, 10, 1, 1, 0, 12, 11)) << "frame 7 of 8 uses the shared mask";
    EXPECT_TRUE(s.maskContainsPoint(-1, box, 10, 10, 1, 1, 0, 12, 11));
    EXPECT_FALSE(s.maskContainsPoint(0, box, 10, 10, 1, 1, 0, 13, 11));
    // A horizontal segment hits the same pixels drawn either way.
    for (int32_t y = 9; y <= 13; ++y)
        EXPECT_EQ(s.maskHitsLine(0, box, 10, 10, 1, 1, 0, 20, y, 0, y), s.maskHitsLine(0, box, 10, 10, 1, 1, 0, 0, y, 20, y))
            << y;
    // The loop compares the two directions with each other and would pass if neither hit. This
    // line shows that row 11, local row 1, does hit.
    EXPECT_TRUE(s.maskHitsLine(0, box, 10, 10, 1, 1, 0, 20, 11, 0, 11));
    // Scaled and unrotated, a local coordinate of -0.5 truncates to column 0.
    Sprite column;
    giveMask(column, 2, 1, "10");
    Sprite dot;
    dot.width = dot.height = 1;
    dot.frameCount = 1;  // no masks: a solid pixel
    // An inclusive box of the one pixel (-1, 0), so the answer rests on a single sample. The dot
    // stands at (-1, 0) and covers that pixel.
    const int32_t one[4] = {-1, 0, -1, 0};
    // Column i = -1 of an instance at 0 with scale 2: (-1 - 0) * 0.5 + 0 = -0.5.
    EXPECT_TRUE(column.masksOverlap(0, one, 0, 0, 2, 1, 0, &dot, 0, one, -1, 0, 1, 1, 0));
    // An opaque precise sprite has no masks and answers true.
    Sprite opaque;
    giveFrames(opaque, 2, 2, {imageOf(2, 2, {0, 0, 0, 0})});
    opaque.transparent = false;
    opaque.makeMasksFromImages();
    EXPECT_FALSE(opaque.masksReady);
    const int32_t rect[4] = {0, 0, 1, 1};
    EXPECT_TRUE(opaque.maskContainsPoint(0, box, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_TRUE(opaque.maskHitsRectangle(0, box, 0, 0, 1, 1, 0, rect));
    EXPECT_TRUE(opaque.maskHitsEllipse(0, box, 0, 0, 1, 1, 45, rect));
    EXPECT_TRUE(opaque.maskHitsLine(0, box, 0, 0, 1, 1, 0, 0, 0, 1, 1));
    EXPECT_TRUE(opaque.masksOverlap(0, rect, 0, 0, 1, 1, 0, &opaque, 0, rect, 0, 0, 1, 1, 0));
    // Without frames every test answers false.
    Sprite none;
    // The mask is full but there are no frames, so the false answers below show that the frame
    // count decides before the mask does.
    giveMask(none, 2, 2, "1111", 0);
    EXPECT_FALSE(none.maskContainsPoint(0, box, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_FALSE(opaque.masksOverlap(0, rect, 0, 0, 1, 1, 0, &none, 0, rect, 0, 0, 1, 1, 0));
    EXPECT_FALSE(opaque.masksOverlap(0, rect, 0, 0, 1, 1, 0, nullptr, 0, rect, 0, 0, 1, 1, 0));
}

TEST_F(CollisionMasks, TheSpriteAgainstSpriteTestIsAProfilerSection) {
    // Static, so the lambdas below can use it without a capture. It therefore outlives the test
    // and is cleared at the start for repeated runs.
    static std::vector<int32_t> events;
    events.clear();
    // Holds the interpreter's hooks, while the fixture's member of the same name holds the sprite
    // hooks. It is put back at the end of the test.
    const InterpreterHooks saved = interpreterHooks;
    interpreterHooks.profilerOn = [] { return true; };
    interpreterHooks.beginProfilerSection = [](int32_t category, int32_t id) {
        events.push_back(category);
        events.push_back(id);
    };
    interpreterHooks.endProfilerSection = [] { events.push_back(-1); };
    Sprite s;
    // Solid at (1, 0) and (0, 1). Moved right by one, the second copy covers (2, 0) and (1, 1), so
    // no solid pixels meet.
    giveMask(s, 2, 2, "0110");
    const int32_t box[4] = {0, 0, 1, 1};
    EXPECT_TRUE(s.masksOverlap(0, box, 0, 0, 1, 1, 0, &s, 0, box, 0, 0, 1, 1, 0));
    EXPECT_FALSE(s.masksOverlap(0, box, 0, 0, 1, 1, 0, &s, 0, box, 1, 0, 1, 1, 0)) << "shifted by one, the diagonals miss";
    // Each call opens one section, category 6 and id 3, and closes it, logged as -1. The miss
    // closes its section just like the hit.
    EXPECT_EQ(events, (std::vector<int32_t>{6, 3, -1, 6, 3, -1}));
    interpreterHooks.profilerOn = [] { return false; };
    events.clear();
    (void)s.masksOverlap(0, box, 0, 0, 1, 1, 0, &s, 0, box, 0, 0, 1, 1, 0);
    EXPECT_TRUE(events.empty());
    interpreterHooks = saved;
}

TEST_F(CollisionMasks, DegenerateTransformsGiveEmptyPixels) {
    Sprite s;
    giveMask(s, 3, 3, "111111111");
    const int32_t box[4] = {-5, -5, 5, 5};
    const int32_t rect[4] = {-5, -5, 5, 5};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The results in this loop are ignored. The calls only have to return for scales with no
    // usable inverse and for angles that are huge or infinite.
    for (float scale : {0.0f, -0.0f, 1e-38f, inf, nan})
        for (float angle : {0.0f, 33.3f, 1e30f, inf}) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(angle));
            (void)s.maskContainsPoint(0, box, 0, 0, scale, scale, angle, 1, 1);
            (void)s.maskHitsRectangle(0, box, 0, 0, scale, 1, angle, rect);
            (void)s.maskHitsEllipse(0, box, 0, 0, 1, scale, angle, rect);
            (void)s.maskHitsLine(0, box, 0, 0, scale, scale, angle, -5, -3, 5, 4);
            (void)s.masksOverlap(0, box, 0, 0, scale, scale, angle, &s, 0, box, 1, 1, 1, scale, 0);
        }
    // Far positions: the differences do not overflow.
    EXPECT_FALSE(s.maskContainsPoint(0, box, INT32_MIN, INT32_MIN, 1, 1, 0, INT32_MAX, INT32_MAX));
    // The distance is about 4.3e9, and dividing by a scale of 1e-30 gives about 4e39, beyond the
    // largest float of about 3.4e38. Such a coordinate has to count as off the frame.
    EXPECT_FALSE(s.maskContainsPoint(0, box, INT32_MIN, 0, 1e-30f, 1, 10, INT32_MAX, 0));
    // A scale of 0 maps every point off the frame.
    EXPECT_FALSE(s.maskContainsPoint(0, box, 0, 0, 0, 0, 0, 1, 1));
}

}  // namespace

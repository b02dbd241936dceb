// Sprites made at run time from Pillow-made image files in a temporary bundle
// (whole images, strips, keyed backgrounds, a PNG named .jpg, a missing file),
// merged, copied and re-coloured, checked against Pillow's own pixels; and the
// sprite built-ins called through the registry: missing-sprite answers, the
// setters and the users they mark, the kind errors and the older layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/path_layer.h"
#include "data/collision_mask.h"
#include "data/memory_stream.h"
#include "data/sprite_table.h"
#include "graphics/builtins/asset_image_builtins.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/pixel_image.h"
#include "graphics/images/sprite_making.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tests/vm/error_capture.h"
#include "tools/sprite_chunk.h"
#include "vm/builtin_registry.h"

namespace {

using Pixels = std::vector<uint32_t>;

// Runs sprite making without a graphics device: SetUp points the graphics hooks at plain
// PixelImage operations, has Pillow write the input files and their expected pixels into a
// temporary folder, makes that folder the data directory and registers the sprite built-ins.
// TearDown undoes all of this, so each test builds its own folder and starts with no sprites.
class SpriteMaking : public ::testing::Test {
protected:
    SpriteGraphicsHooks savedGraphics;
    std::unique_ptr<ErrorCapture> capture;
    std::string dir;

    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        savedGraphics = spriteGraphicsHooks;
        // Cleared before the hooks below are filled in, so that those not set here hold their
        // defaults instead of functions left by another test.
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
        // An invalid image reports failure and leaves the two outputs untouched.
        spriteGraphicsHooks.imageSize = [](const PixelImage* image, int32_t* w, int32_t* h) {
            if (!image->valid()) return false;
            *w = image->width();
            *h = image->height();
            return true;
        };
        spriteGraphicsHooks.imagePixels = [](const PixelImage* image) -> const uint32_t* {
            return image->valid() ? image->pixels() : nullptr;
        };
        // Asking for 24 bits gives a 24-bit DIB and any other value a 32-bit one. The release
        // hands ownership to the caller, which has to delete the result.
        spriteGraphicsHooks.imageAsDib = [](const PixelImage* image, int32_t bits) -> DibImage* {
            return (bits == 24 ? image->toDib24() : image->toDib32()).release();
        };
        spriteGraphicsHooks.opaqueBounds = [](const PixelImage* image, int32_t* rect) {
            PixelRect r = image->computeOpaqueBounds();
            rect[0] = r.left;
            rect[1] = r.top;
            rect[2] = r.right;
            rect[3] = r.bottom;
        };
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = std::string(tmp ? tmp : "/tmp") + "/playform_sprite_making_" + std::to_string(getpid());
        // Pillow writes the files and, beside each, the pixels a test expects as raw RGBA.
        const std::string script =
            "import os, sys\nfrom PIL import Image\n"
            "d = sys.argv[1]\nos.makedirs(d, exist_ok=True)\n"
            "def ref(name, im):\n"
            "    open(os.path.join(d, name + '.rgba'), 'wb').write(im.convert('RGBA').tobytes())\n"
            "def save(name, im, **kw):\n"
            "    im.save(os.path.join(d, name), **kw)\n"
            "    ref(name, Image.open(os.path.join(d, name)))\n"
            "sky = Image.new('RGBA', (12, 7))\n"
            "sky.putdata([((x * 21) % 256, (y * 37) % 256, (x * y * 5) % 256, (x * 40 + y) % 256)"
            " for y in range(7) for x in range(12)])\n"
            "save('sky.png', sky)\n"
            "sky.save(os.path.join(d, 'sky_named.jpg'), format='PNG')\n"
            "photo = Image.new('RGB', (13, 9))\n"
            "photo.putdata([((x * 19) % 256, (y * 29) % 256, ((x + y) * 11) % 256) for y in range(9) for x in range(13)])\n"
            "save('photo.jpg', photo, quality=90)\n"
            "pal = Image.new('P', (10, 6))\n"
            "pal.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])\n"
            "pal.putdata([(x * 3 + y * 17) % 256 for y in range(6) for x in range(10)])\n"
            "save('tiles.gif', pal)\n"
            "strip = Image.new('RGBA', (100, 5))\n"
            "strip.putdata([((x * 7) % 256, (y * 50) % 256, (x // 33) * 80, 255) for y in range(5) for x in range(100)])\n"
            "save('strip.png', strip)\n"
            "for i in range(3):\n"
            "    ref('strip_%d' % i, strip.crop((i * 33, 0, i * 33 + 33, 5)))\n"
            "keyed = Image.new('RGB', (6, 4), (9, 200, 30))\n"
            "for x in range(1, 5): keyed.putpixel((x, 1), (250, 10, 10))\n"
            "save('keyed.png', keyed)\n"
            "small = Image.new('RGBA', (32, 32))\n"
            "small.putdata([((x * 8) % 256, (y * 8) % 256, 77, 255) for y in range(32) for x in range(32)])\n"
            "save('small.png', small)\n"
            "ref('small_64', small.resize((64, 64), Image.NEAREST))\n"
            "big = Image.new('RGBA', (64, 64), (1, 2, 3, 255))\n"
            "save('big.png', big)\n";
        std::string output;
        // The script arrives on Python's standard input and finds the folder in sys.argv[1]. If it
        // fails, for instance because Pillow is not installed, the fatal assertion in SetUp makes
        // googletest skip the test body.
        ASSERT_EQ(runProcessWithInput("/usr/bin/python3 - " + dir, script, dir + ".py", output), 0) << output;
        setDataFileDirectory(dir);
        resetSprites();
        // The registry is emptied first, so the names called by the tests can only come from the
        // registration that follows.
        freeBuiltinRegistry();
        registerSpriteAssetBuiltins();
    }
    void TearDown() override {
        // The sprites go first, while the hooks that know how to delete their images are still in
        // place; restoring the saved hooks earlier would leave those images to other functions.
        resetSprites();
        freeBuiltinRegistry();
        setDataFileDirectory("");
        spriteGraphicsHooks = savedGraphics;
        consoleEchoOff = false;
        capture.reset();
        std::string output;
        runProcess("rm -rf '" + dir + "'", output);
    }

    // Pillow's pixels of a reference as 0xAARRGGBB.
    Pixels pillow(const std::string& name) {
        const std::string raw = readAll(dir + "/" + name + ".rgba");
        Pixels pixels;
        // The file holds R, G, B, A bytes, so 9, 200, 30, 255 becomes 0xFF09C81E. The bound i + 3
        // drops an incomplete last pixel, and an empty file gives an empty list.
        for (size_t i = 0; i + 3 < raw.size(); i += 4)
            pixels.push_back(uint32_t(uint8_t(raw[i + 3])) << 24 | uint32_t(uint8_t(raw[i])) << 16 |
                             uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]));
        return pixels;
    }

    // A missing or invalid frame gives an empty list, so a comparison with a reference fails
    // instead of reading through a null pointer. Only the upper bound is checked, so n must not be
    // negative.
    static Pixels frame(const Sprite& s, int32_t n) {
        if (n >= s.frameImageCount || !s.frameImages[n] || !s.frameImages[n]->valid()) return {};
        const PixelImage& image = *s.frameImages[n];
        return Pixels(image.pixels(), image.pixels() + size_t(image.width()) * size_t(image.height()));
    }

    // Adds a sprite with its origin at (0, 0) and returns its slot, or -1 when the file cannot be
    // used.
    int32_t add(const char* file, int32_t frames = 1, bool removeBack = false, bool smooth = false) {
        return addSpriteFromFile(file, frames, false, removeBack, smooth, false, 0, 0);
    }

    // Calls a built-in by its registered name. The caller owns the returned value and has to
    // release it, even when the result does not matter.
    Value call(const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        return callByName(name, row);
    }
    double real(const std::string& name, std::initializer_list<Arg> arguments) {
        Value v = call(name, arguments);
        // -999 marks an answer that is not a number. It has to differ from -1 and 0, which the
        // built-ins use as real answers.
        const double out = v.is(ValueKind::Real) ? v.real : -999;
        v.release();
        return out;
    }
    static Value r(double d) { return Value::makeReal(d); }

    // The reverse of pillow(): splits each 0xAARRGGBB pixel into the R, G, B, A bytes that the
    // stream writer takes.
    static SpriteFrameImage frameImage(const Pixels& pixels, int32_t w, int32_t h) {
        SpriteFrameImage f;
        f.width = w;
        f.height = h;
        for (uint32_t p : pixels)
            f.rgba.insert(f.rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        return f;
    }
    static bool readList(const std::vector<uint8_t>& bytes) {
        MemoryStream stream;
        stream.writeBytes(bytes.data(), int64_t(bytes.size()));
        // Writing leaves the position at the end, so without this the loader would find nothing to
        // read.
        stream.setPosition(0);
        return loadSpritesFromStream(&stream);
    }
};

TEST_F(SpriteMaking, FilesBecomeFramesWithPillowsPixels) {
    struct Case {
        const char* file;
        int32_t frames;
        int32_t width, height, frameCount;
        std::vector<std::string> references;  // one per frame
    } cases[] = {
        {"sky.png", 1, 12, 7, 1, {"sky.png"}},
        {"sky_named.jpg", 1, 12, 7, 1, {"sky.png"}},  // a PNG by any name
        {"photo.jpg", 1, 13, 9, 1, {"photo.jpg"}},
        {"tiles.gif", 1, 10, 6, 1, {"tiles.gif"}},
        // 100 columns into 3 frames of 33; the last column belongs to none.
        {"strip.png", 3, 33, 5, 3, {"strip_0", "strip_1", "strip_2"}},
        // More frames than columns: one frame per column.
        {"sky.png", 40, 1, 7, 12, {}},
    };
    // The references decide how many frames are compared by pixel. The 40-frame case has none, so
    // only its shape is checked: 12 columns allow 12 frames, each one column wide.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " x" + std::to_string(c.frames));
        const int32_t index = add(c.file, c.frames);
        ASSERT_GE(index, 0);
        const Sprite* s = getSprite(index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, c.height);
        EXPECT_EQ(s->frameCount, c.frameCount);
        EXPECT_EQ(s->frameImageCount, c.frameCount);
        EXPECT_EQ(s->index, index);
        // A sprite made from a file gets a generated name, and looking that name up has to lead
        // back to the same slot.
        EXPECT_EQ(findSpriteByName(spriteName(index)), index);
        for (size_t f = 0; f < c.references.size(); ++f) EXPECT_EQ(frame(*s, int32_t(f)), pillow(c.references[f])) << f;
    }
}

TEST_F(SpriteMaking, AMissingOrUndecodableFileGivesTheSlotUp) {
    // Fills slot 0, so that the failed replacements below have an existing sprite to leave alone.
    add("sky.png");
    const int32_t count = spriteCount();
    std::string output;
    runProcess("printf 'not an image' > '" + dir + "/text.png'", output);
    // The three files fail in different ways: the first does not exist, the second exists but is
    // no image, and the third names a path above the data directory. In each case the count must
    // not grow.
    for (const char* file : {"absent.png", "text.png", "../outside.png"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(add(file), -1);
        EXPECT_EQ(spriteCount(), count);
    }
    EXPECT_EQ(addSpriteFromFile(nullptr, 1, false, false, false, false, 0, 0), -1);
    EXPECT_FALSE(replaceSpriteFromFile(0, "absent.png", 1, false, false, false, false, 0, 0));
    // The file is good here but the slot is not: count is one past the last sprite.
    EXPECT_FALSE(replaceSpriteFromFile(count, "sky.png", 1, false, false, false, false, 0, 0));
    EXPECT_EQ(getSprite(0)->width, 12);  // a failed replace looked nothing up
}

TEST_F(SpriteMaking, RemovingTheBackgroundKeysOutTheBottomLeftColour) {
    const Pixels source = pillow("keyed.png");
    // Rows run from the top, so the bottom-left pixel of the 6 x 4 image is index 3 * 6 = 18.
    const uint32_t background = source[size_t(3) * 6];  // bottom-left
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        const Sprite* s = getSprite(add("keyed.png", 1, true, smooth));
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->transparent);
        const Pixels pixels = frame(*s, 0);
        ASSERT_EQ(pixels.size(), source.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (source[i] == background) {
                EXPECT_EQ(pixels[i] >> 24, 0u) << i;
            } else if (!smooth) {
                EXPECT_EQ(pixels[i], source[i]) << i;
            } else {
                // Smoothing lowers the alpha of opaque pixels next to transparent ones.
                EXPECT_EQ(pixels[i] & 0xFFFFFF, source[i] & 0xFFFFFF) << i;
                // The bound can be strict for each opaque pixel because they form a single row,
                // with keyed-out pixels directly above and below each one.
                EXPECT_LT(pixels[i] >> 24, 0xFFu) << i;
            }
        }
        // The box follows the opaque pixels: columns 1..4 of row 1.
        EXPECT_EQ(s->bboxLeft, 1);
        EXPECT_EQ(s->bboxTop, 1);
        EXPECT_EQ(s->bboxRight, 4);
        EXPECT_EQ(s->bboxBottom, 1);
    }
    // Without keying the colour stays.
    EXPECT_EQ(frame(*getSprite(add("keyed.png")), 0), source);
}

TEST_F(SpriteMaking, MergingCopyingAndAlphaTransfer) {
    const int32_t big = add("big.png");
    const int32_t small = add("small.png");
    // The appended frame takes the target's size: 32 x 32 is enlarged to 64 x 64 by nearest
    // neighbour, so each pixel becomes a 2 x 2 block.
    getSprite(big)->appendFrames(*getSprite(small));
    const Sprite& merged = *getSprite(big);
    EXPECT_EQ(merged.frameCount, 2);
    EXPECT_EQ(merged.width, 64);
    EXPECT_EQ(frame(merged, 1), pillow("small_64"));

    // Merging a sprite with itself appends one copy of each original frame.
    getSprite(big)->appendFrames(*getSprite(big));
    // Two frames become four in the order 0, 1, 0, 1, so frame 3 is the copy of the enlarged one.
    // Appending must work from the original count, or the list would grow while it is being read.
    EXPECT_EQ(getSprite(big)->frameCount, 4);
    EXPECT_EQ(frame(*getSprite(big), 3), pillow("small_64"));

    // Copying onto itself leaves the sprite as it was.
    ASSERT_TRUE(assignSprite(big, big));
    EXPECT_EQ(getSprite(big)->frameCount, 4);
    EXPECT_EQ(frame(*getSprite(big), 1), pillow("small_64"));

    const int32_t copy = duplicateSprite(small);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(frame(*getSprite(copy), 0), pillow("small.png"));
    // The copy owns images of its own, so changing or deleting one sprite leaves the other's
    // frames intact.
    EXPECT_NE(getSprite(copy)->frameImages[0], getSprite(small)->frameImages[0]);
    EXPECT_EQ(duplicateSprite(999), -1);

    // Alpha: target frame i from source frame i mod the source's count.
    const int32_t sky = add("sky.png", 3);  // 3 frames of 4 x 7
    Pixels mask(4 * 7);
    // An opaque grey ramp: multiplying by 0x010101 puts the same byte in red, green and blue. The
    // last of the 28 pixels gets 27 * 9 = 243, so no value spills into the next channel.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = 0xFF000000u | uint32_t(i * 9) * 0x010101u;
    const int32_t source = addSpriteFromPixels(mask.data(), 4, 7, 1, false, false, 0, 0);
    // Copied before the call because the transfer changes the frame. The source has one frame, so
    // target frame 2 takes its alpha from source frame 2 mod 1 = 0.
    const Pixels before = frame(*getSprite(sky), 2);
    getSprite(sky)->setAlphaFromSprite(*getSprite(source));
    const Pixels after = frame(*getSprite(sky), 2);
    // The colour stays, and the alpha becomes the smaller of the old alpha and the source's grey.
    // At i = 10 the grey is 90, so an alpha above 90 drops to 90 and a lower one is kept.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], (before[i] & 0xFFFFFF) | std::min(before[i] >> 24, uint32_t(i * 9) & 0xFF) << 24) << i;
}

TEST_F(SpriteMaking, BuiltinQueriesAndMissingSprites) {
    const int32_t s = add("strip.png", 3);
    // One row per query, with its answer for the three-frame strip and for a slot without a
    // sprite. The right edge of the box is inclusive, hence 32 for a width of 33.
    struct Case {
        const char* name;
        double present, missing;
    } cases[] = {
        {"sprite_exists", 1, 0},          {"sprite_get_number", 3, -1},   {"sprite_get_width", 33, -1},
        {"sprite_get_height", 5, -1},     {"sprite_get_transparent", 0, -1}, {"sprite_get_smooth", 0, -1},
        {"sprite_get_preload", 1, -1},    {"sprite_get_xoffset", 0, -1},  {"sprite_get_bbox_mode", 0, -1},
        {"sprite_get_bbox_right", 32, -1}, {"sprite_get_precise", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(real(c.name, {r(s)}), c.present);
        EXPECT_EQ(real(c.name, {r(99)}), c.missing);
        EXPECT_EQ(real(c.name, {r(-1)}), c.missing);
    }
    // The name query answers a missing sprite with an empty string rather than -1, so it cannot go
    // through real().
    Value name = call("sprite_get_name", {r(99)});
    ASSERT_TRUE(name.is(ValueKind::String));
    EXPECT_STREQ(name.str->text, "");
    name.release();
    EXPECT_EQ(real("sprite_delete", {r(99)}), -1);
    EXPECT_EQ(real("sprite_duplicate", {r(99)}), -1);
    EXPECT_EQ(real("sprite_replace", {r(99), "sky.png", r(1), r(0), r(0), r(0), r(0)}), -1);
    EXPECT_EQ(real("sprite_noop_b", {r(s), r(1), r(2)}), 0);
    // Gives -1 even though the sprite exists, while the built-in before it gives 0.
    EXPECT_EQ(real("sprite_unsupported_a", {r(s)}), -1);
    EXPECT_EQ(real("sprite_delete", {r(s)}), 1);
    EXPECT_EQ(real("sprite_exists", {r(s)}), 0);
}

TEST_F(SpriteMaking, BuiltinSettersAndKindErrors) {
    const int32_t s = add("keyed.png", 1, true);
    call("sprite_set_offset", {r(s), r(3), r(2)}).release();
    EXPECT_EQ(getSprite(s)->xOrigin, 3);
    EXPECT_EQ(getSprite(s)->yOrigin, 2);
    // Both values lie outside the modes 0 to 2, and the mode must read 0 after either call.
    for (double mode : {3.0, -1.0}) {
        call("sprite_set_bbox_mode", {r(s), r(mode)}).release();
        EXPECT_EQ(getSprite(s)->bboxMode, 0);
    }
    call("sprite_set_bbox", {r(s), r(0), r(0), r(5), r(3)}).release();  // mode 0: box unchanged
    // Still the 4 that came from the opaque pixels, not the 5 just passed. The same call takes
    // effect below once the mode is 2.
    EXPECT_EQ(getSprite(s)->bboxRight, 4);
    call("sprite_set_bbox_mode", {r(s), r(2)}).release();
    call("sprite_set_bbox", {r(s), r(0), r(0), r(5), r(3)}).release();
    EXPECT_EQ(getSprite(s)->bboxRight, 5);
    EXPECT_EQ(getSprite(s)->bboxBottom, 3);

    // No file is loaded for these two kinds, so empty slots are added and the kind is set by hand;
    // that is enough for the checks on the kind.
    const int32_t vector = addEmptySprite();
    getSprite(vector)->kind = SpriteKind::Vector;
    getSprite(vector)->frameCount = 1;
    const int32_t skeleton = addEmptySprite();
    getSprite(skeleton)->kind = SpriteKind::Skeleton;
    // When both sprites are of the wrong kind, as when assigning a skeletal sprite to a vector
    // one, the report is about the target, so the target is checked first.
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;  // a part of the report
    } cases[] = {
        {"sprite_set_precise", {double(vector), 1}, "no collision masks"},
        {"sprite_collision_mask", {double(vector), 0, 0, 0, 0, 0, 0, 0, 0}, "only bitmap"},
        {"sprite_set_alpha_from_sprite", {double(vector), double(s)}, "target is not"},
        {"sprite_set_alpha_from_sprite", {double(s), double(vector)}, "source is not"},
        {"sprite_duplicate", {double(vector)}, "vector sprites"},
        {"sprite_duplicate", {double(skeleton)}, "skeletal sprites"},
        {"sprite_assign", {double(s), 99}, "both sprites"},
        {"sprite_assign", {double(vector), double(skeleton)}, "target is a vector"},
        {"sprite_assign", {double(skeleton), double(vector)}, "source is a vector"},
        {"sprite_merge", {double(skeleton), double(s)}, "target is a skeletal"},
        {"sprite_merge", {double(s), double(skeleton)}, "source is a skeletal"},
        {"sprite_save", {double(vector), 0, 0}, "only a bitmap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's report; otherwise a call that reports nothing could pass on
        // older text.
        resetRuntimeErrorState();
        ArgumentRow row;
        for (double a : c.args) row.add(Value::makeReal(a));
        // The table holds numbers only, so the last 0 of this row is a placeholder that is swapped
        // for the file name, giving (sprite, 0, "x.png").
        if (std::string(c.name) == "sprite_save") {
            row.values.pop_back();
            row.addString("x.png");
        }
        callByName(c.name, row).release();
        EXPECT_NE(ErrorCapture::lastReport().find(c.error), std::string::npos) << ErrorCapture::lastReport();
    }
    resetRuntimeErrorState();
    // Turning precise masks off is accepted for a vector sprite; the table above shows that
    // turning them on is an error.
    call("sprite_set_precise", {r(vector), r(0)}).release();
    EXPECT_EQ(ErrorCapture::lastReport(), "");
    EXPECT_FALSE(getSprite(vector)->precise);
}

TEST_F(SpriteMaking, BuiltinAddReplaceAndSaveLayouts) {
    // Registered layout: (file, frames, remove-back, smooth, x, y), precise and preload off.
    const double a = real("sprite_add", {"strip.png", r(3), r(0), r(0), r(4), r(5)});
    ASSERT_GE(a, 0);
    EXPECT_EQ(getSprite(int32_t(a))->xOrigin, 4);
    EXPECT_FALSE(getSprite(int32_t(a))->precise);
    // Older layout: (file, frames, precise, transparent, smooth, preload, x, y).
    const double b = real("sprite_add", {"keyed.png", r(1), r(1), r(1), r(0), r(1), r(2), r(1)});
    ASSERT_GE(b, 0);
    EXPECT_TRUE(getSprite(int32_t(b))->precise);
    EXPECT_EQ(getSprite(int32_t(b))->yOrigin, 1);
    EXPECT_EQ(getSprite(int32_t(b))->maskCount, 1);
    // A number where the file name belongs is answered with -1, like a missing file.
    EXPECT_EQ(real("sprite_add", {r(5), r(1), r(0), r(0), r(0), r(0)}), -1);
    EXPECT_EQ(real("sprite_add", {"absent.png", r(1), r(0), r(0), r(0), r(0)}), -1);

    EXPECT_EQ(real("sprite_replace", {r(a), "sky.png", r(1), r(0), r(0), r(0), r(0)}), 1);
    EXPECT_EQ(getSprite(int32_t(a))->width, 12);
    // The seven-argument replace turns precise on, although the six-argument add had left it off
    // for this sprite.
    EXPECT_TRUE(getSprite(int32_t(a))->precise);
    EXPECT_EQ(real("sprite_replace", {r(a), "strip.png", r(3), r(0), r(0), r(0), r(0), r(6), r(7)}), 1);
    EXPECT_EQ(getSprite(int32_t(a))->width, 33);
    EXPECT_EQ(getSprite(int32_t(a))->yOrigin, 7);
    // Eight arguments fit neither the seven-argument nor the nine-argument layout. The call fails
    // before touching the sprite, which keeps its width of 33.
    EXPECT_EQ(real("sprite_replace", {r(a), "sky.png", r(1), r(0), r(0), r(0), r(0), r(0)}), -1);
    EXPECT_EQ(getSprite(int32_t(a))->width, 33);

    // The strip saved: frames side by side, as Pillow cut them.
    call("sprite_save_strip", {r(a), "out/strip.png"}).release();
    call("sprite_save", {r(a), r(1), "out/frame1.png"}).release();
    std::string output;
    // Three frames of 33 columns make 99, so the source is cropped to drop its 100th column. Frame
    // 1 covers columns 33 to 65, since Pillow's right edge is exclusive.
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image; import sys; d = sys.argv[1]; "
                         "s = Image.open(d + '/strip.png').convert('RGBA'); print(s.size, s.tobytes() == "
                         "Image.open(sys.argv[2]).convert('RGBA').crop((0, 0, 99, 5)).tobytes(), "
                         "Image.open(d + '/frame1.png').convert('RGBA').tobytes() == "
                         "Image.open(sys.argv[2]).convert('RGBA').crop((33, 0, 66, 5)).tobytes())\" '" +
                             saveDirectory() + "out' '" + dir + "/strip.png'",
                         output),
              0)
        << output;
    EXPECT_EQ(output, "(99, 5) True True\n");
    // Saved files go to the save directory, not to the temporary folder, so TearDown would not
    // remove them.
    deleteSaveFile("out/strip.png");
    deleteSaveFile("out/frame1.png");
}

TEST_F(SpriteMaking, LegacyStreamsReadBackWhatTheWriterWrote) {
    // Two frames of Pillow's sky: as saved, and with every other pixel cleared.
    const Pixels sky = pillow("sky.png");
    // Clears the pixels whose column and row add up to an odd number, so the two frames have
    // different masks as well as different pixels.
    Pixels holes = sky;
    for (size_t i = 0; i < holes.size(); ++i)
        if ((i % 12 + i / 12) % 2) holes[i] = 0;
    SpriteDeclaration first;
    first.name = "first";
    first.xOrigin = 3;
    first.yOrigin = -2;
    first.images = {frameImage(sky, 12, 7), frameImage(holes, 12, 7)};
    // The box, the mode and the two flags differ from what the loader computes or defaults to, so
    // the checks below can tell a stored field from a derived one.
    first.bboxLeft = 1;
    first.bboxTop = 2;
    first.bboxRight = 9;
    first.bboxBottom = 5;
    first.bboxMode = 2;
    first.smooth = true;
    first.preload = false;
    SpriteDeclaration second;
    second.name = "second";
    // The second sprite has another size and frame count. Reading it correctly shows that the
    // loader ended the first record, masks included, at the right byte.
    second.images = {frameImage(pillow("strip_1"), 33, 5)};
    auto opaque = [](const Pixels& p, size_t i) { return (p[i] >> 24) != 0; };
    for (int32_t list : {400, 800})
        for (int32_t record : {542, 800})
            for (SpriteMaskMode mode : {SpriteMaskMode::PerFrame, SpriteMaskMode::Shared, SpriteMaskMode::None}) {
                // The mask mode makes no difference to a 542 record, so one pass is enough. That
                // leaves four combinations for each list version.
                if (record == 542 && mode != SpriteMaskMode::PerFrame) continue;  // 542 keeps no masks
                SCOPED_TRACE(std::to_string(list) + "/" + std::to_string(record) + " masks " +
                             std::to_string(int(mode)));
                first.masks = mode;
                ASSERT_TRUE(readList(spriteStreamBytes({first, second}, list, record)));
                // Each pass loads into the table left by the one before, so a count of exactly 2
                // also shows that loading replaces the old sprites instead of adding to them.
                ASSERT_EQ(spriteCount(), 2);
                EXPECT_EQ(findSpriteByName("first"), 0);
                EXPECT_EQ(findSpriteByName("second"), 1);
                const Sprite& s = *getSprite(0);
                EXPECT_EQ(s.index, 0);
                EXPECT_STREQ(s.name, "first");
                EXPECT_EQ(s.frameCount, 2);
                EXPECT_EQ(frame(s, 0), sky);
                EXPECT_EQ(frame(s, 1), holes);
                EXPECT_EQ(frame(*getSprite(1), 0), pillow("strip_1"));
                EXPECT_EQ(s.xOrigin, 3);
                EXPECT_EQ(s.yOrigin, -2);
                EXPECT_EQ(s.width, 12);
                EXPECT_EQ(s.height, 7);
                // The two record versions part here: a 542 record carries the box, the mode and
                // the flags, while an 800 record leaves them to be computed or defaulted.
                if (record == 542) {
                    // Every stored field; the masks made from the frames' alpha.
                    EXPECT_EQ(s.bboxLeft, 1);
                    EXPECT_EQ(s.bboxTop, 2);
                    EXPECT_EQ(s.bboxRight, 9);
                    EXPECT_EQ(s.bboxBottom, 5);
                    EXPECT_EQ(s.bboxMode, 2);
                    EXPECT_TRUE(s.smooth);
                    EXPECT_FALSE(s.preload);
                } else {
                    // The rest keep their defaults; the box follows the opaque pixels
                    // (only the top-left pixel of the sky is clear).
                    EXPECT_EQ(s.bboxMode, 0);
                    EXPECT_TRUE(s.preload);
                    EXPECT_EQ(s.bboxLeft, 0);
                    EXPECT_EQ(s.bboxRight, 11);
                    EXPECT_EQ(s.bboxBottom, 6);
                }
                // An 800 record written without masks gets none from the frames' alpha, and the
                // sprite must say so through masksReady.
                if (mode == SpriteMaskMode::None) {
                    EXPECT_FALSE(s.masksReady);
                    EXPECT_EQ(s.maskCount, 0);
                    continue;
                }
                ASSERT_TRUE(s.masksReady);
                ASSERT_EQ(s.maskCount, mode == SpriteMaskMode::Shared ? 1 : 2);
                for (int32_t m = 0; m < s.maskCount; ++m)
                    for (size_t i = 0; i < sky.size(); ++i) {
                        // A shared mask is the union of the frames. The pixels left in the second
                        // frame are a subset of the first's, so here the union equals the sky's
                        // own mask.
                        const bool want = mode == SpriteMaskMode::Shared ? opaque(sky, i) || opaque(holes, i)
                                                                          : opaque(m ? holes : sky, i);
                        ASSERT_EQ(s.masks[m].bits[i], want ? 1 : 0) << m << " " << i;
                    }
            }
}

TEST_F(SpriteMaking, DamagedLegacyStreamsFailKeepingWhatWasRead) {
    const Pixels sky = pillow("sky.png");
    SpriteDeclaration one;
    one.name = "a";
    one.images = {frameImage(sky, 12, 7)};
    one.masks = SpriteMaskMode::PerFrame;
    SpriteDeclaration two = one;
    two.name = "b";
    // Every cut of a good list fails; the sprites before the cut stay.
    for (int32_t list : {400, 800})
        for (int32_t record : {542, 800}) {
            SCOPED_TRACE(std::to_string(list) + "/" + std::to_string(record));
            const std::vector<uint8_t> whole = spriteStreamBytes({one, two}, list, record);
            const std::vector<uint8_t> firstOnly = spriteStreamBytes({one}, list, record);
            // Tries each length from zero to one byte short of the whole, so the data ends once
            // inside each field of both records.
            for (size_t cut = 0; cut < whole.size(); ++cut) {
                const std::vector<uint8_t> part(whole.begin(), whole.begin() + ptrdiff_t(cut));
                ASSERT_FALSE(readList(part)) << cut;
                // Slot one holds a whole record once the cut passes it.
                if (cut >= firstOnly.size()) {
                    ASSERT_NE(getSprite(0), nullptr) << cut;
                    ASSERT_EQ(frame(*getSprite(0), 0), sky) << cut;
                }
            }
        }
    // Counts and sizes that the bytes left cannot hold. With list 400, name "a" and
    // record 800 the frame count is at 29; in 542 the size at 21 and the count at 73.
    auto patched = [&](int32_t record, size_t at, int32_t value) {
        std::vector<uint8_t> bytes = spriteStreamBytes({one}, 400, record);
        // Overwrites one little-endian word: 401 is written as 91 01 00 00 in hexadecimal. The
        // cast to unsigned makes a negative value shift as its bit pattern, so -1 becomes four FF
        // bytes.
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
        return bytes;
    };
    const std::vector<uint8_t> good800 = spriteStreamBytes({one}, 400, 800);
    // Shows that the list loads before it is damaged, so the failures below come from the patched
    // word alone.
    ASSERT_TRUE(readList(good800));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"list version", patched(800, 0, 401)},
        {"slot count", patched(800, 4, 0x7FFFFFFF)},
        {"negative slot count", patched(800, 4, -1)},
        {"record version", patched(800, 17, 543)},
        {"frame count", patched(800, 29, 0x7FFFFFFF)},
        {"negative frame count", patched(800, 29, -5)},
        {"mask width", good800 /* patched below */},
        {"mask narrower than the sprite", good800 /* patched below */},
        {"size larger than the frames", patched(542, 21, 4000)},
        {"frame count 542", patched(542, 73, 0x40000000)},
    };
    // The mask's width word, just after its version.
    {
        std::vector<uint8_t> bytes = good800;
        // Counted back from the end: the mask's 12 x 7 booleans take four bytes each, 336 in all,
        // and the 24 bytes before them begin with the width.
        const size_t at = bytes.size() - 12 * 7 * 4 - 24;
        // Guards the offset: the word before the width must be the mask's version, and the low
        // byte of 800 (0x320) is 0x20. If the layout moves, the test stops here instead of
        // patching some other field.
        ASSERT_EQ(bytes[at - 4], 0x20);  // 800, little-endian
        // Little-endian, these four bytes make the width 0x0100FFFF, or 16842751, far more columns
        // than the remaining bytes can hold.
        bytes[at] = 0xFF;
        bytes[at + 1] = 0xFF;
        bytes[at + 2] = 0x00;
        bytes[at + 3] = 0x01;
        // The indexes 6 and 7 refer to the two placeholder rows of the table, so a row inserted
        // above them means changing these numbers.
        cases[6].bytes = bytes;
        // A mask one column narrower than the sprite, its booleans all there.
        bytes[at] = 11;
        // With its upper bytes cleared the width is 11. The data still holds booleans for 12
        // columns, so the failure has to come from comparing the mask with the sprite, not from
        // running out of bytes.
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
        cases[7].bytes = bytes;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(readList(c.bytes));
    }
    EXPECT_FALSE(loadSpritesFromStream(nullptr));
}

}  // namespace

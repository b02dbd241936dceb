// Backgrounds loaded from image files in the bundle: Pillow-made PNG, JPEG and
// GIF files decode to Pillow's pixels; a file that only looks like a JPEG, an
// empty file, one past the decoders' pixel limit and a missing one give the
// table's answers; an image past the
// device's texture size becomes the placeholder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/path_layer.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "tests/support/run_process.h"

namespace {

// Loads backgrounds from image files that Pillow writes into a temporary directory and compares
// the decoded pixels with Pillow's own decode. SetUp saves both hook tables, installs replacements
// that need no graphics device, writes the files and starts with a fresh background table. The
// tests then add, replace, fill and copy backgrounds, some of them swapping in further hooks.
// TearDown empties the table while the test hooks are still in place, and only then restores the
// saved ones.
class BackgroundImages : public ::testing::Test {
protected:
    BackgroundImageHooks savedImages;
    SpriteGraphicsHooks savedGraphics;
    std::string dir;

    void SetUp() override {
        savedImages = backgroundImageHooks;
        savedGraphics = spriteGraphicsHooks;
        installBackgroundGraphicsHooks();
        // Set after the install so that it replaces the installed hook. A limit of 16 admits the
        // 12, 13 and 10 pixel wide images but not the 20 pixel wide one.
        backgroundImageHooks.maxTextureSize = [] { return 16; };
        // Clearing the table leaves texture creation unset, which is why loaded backgrounds keep
        // texture -1 unless a test adds that hook.
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
        spriteGraphicsHooks.imageSize = [](const PixelImage* image, int32_t* w, int32_t* h) {
            *w = image->width();
            *h = image->height();
            return true;
        };
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp ? tmp : "/tmp") + "/playform_background_images_" + std::to_string(getpid());
        // Pillow writes the files and, beside each, its own decode as raw RGBA.
        const std::string script =
            "import os, sys\nfrom PIL import Image\n"
            "d = sys.argv[1]\nos.makedirs(d, exist_ok=True)\n"
            "def save(name, im, **kw):\n"
            "    im.save(os.path.join(d, name), **kw)\n"
            "    ref = Image.open(os.path.join(d, name)).convert('RGBA')\n"
            "    open(os.path.join(d, name + '.rgba'), 'wb').write(ref.tobytes())\n"
            "sky = Image.new('RGBA', (12, 7))\n"
            "sky.putdata([((x * 21) % 256, (y * 37) % 256, (x * y * 5) % 256, (x * 40 + y) % 256)"
            " for y in range(7) for x in range(12)])\n"
            "save('sky.png', sky)\n"
            "photo = Image.new('RGB', (13, 9))\n"
            "photo.putdata([((x * 19) % 256, (y * 29) % 256, ((x + y) * 11) % 256) for y in range(9) for x in range(13)])\n"
            "save('photo.jpg', photo, quality=90)\n"
            "pal = Image.new('P', (10, 6))\n"
            "pal.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])\n"
            "pal.putdata([(x * 3 + y * 17) % 256 for y in range(6) for x in range(10)])\n"
            "save('tiles.gif', pal)\n"
            "save('wide.png', Image.new('RGBA', (20, 4), (1, 2, 3, 255)))\n"
            "png = open(os.path.join(d, 'sky.png'), 'rb').read()\n"
            "open(os.path.join(d, 'fake.jpg'), 'wb').write(b'\\xff\\xd8\\xff' + png)\n"
            "open(os.path.join(d, 'empty.png'), 'wb').close()\n"
            // A header claiming 30000 x 30000 pixels, past the decoders' limit.
            "import struct, zlib\n"
            "def chunk(tag, body):\n"
            "    return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))\n"
            "open(os.path.join(d, 'huge.png'), 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', "
            "struct.pack('>IIBBBBB', 30000, 30000, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(b'\\0' * 64)) + "
            "chunk(b'IEND', b''))\n";
        std::string output;
        // The script arrives on standard input and the directory as its first argument. A fatal
        // failure here skips the test body, which could not work without the files.
        ASSERT_EQ(runProcessWithInput("/usr/bin/python3 - " + dir, script, dir + ".py", output), 0) << output;
        // Lets the tests name files by bare name, such as sky.png, and have them found in the
        // temporary directory.
        setDataFileDirectory(dir);
        // Indices start again from 0, which the tests that address slot 0 directly rely on.
        resetBackgroundTable();
    }
    void TearDown() override {
        // Must come before the hooks are restored, since the images made by these tests are
        // deleted through the deleteImage hook set in SetUp.
        shutdownBackgrounds();
        setDataFileDirectory("");
        backgroundImageHooks = savedImages;
        spriteGraphicsHooks = savedGraphics;
        std::string output;
        runProcess("rm -rf '" + dir + "'", output);
    }

    // Pillow's decode of a file as 0xAARRGGBB pixels.
    std::vector<uint32_t> pillowPixels(const std::string& name) {
        const std::string raw = readAll(dir + "/" + name + ".rgba");
        std::vector<uint32_t> pixels;
        // Each char passes through uint8_t first, because a signed char of 0xFF would widen to
        // 0xFFFFFFFF and overwrite the other channels. The bytes 01 02 03 FF become 0xFF010203.
        for (size_t i = 0; i + 3 < raw.size(); i += 4)
            pixels.push_back(uint32_t(uint8_t(raw[i + 3])) << 24 | uint32_t(uint8_t(raw[i])) << 16 |
                             uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]));
        return pixels;
    }

    static std::vector<uint32_t> pixelsOf(const Background& b) {
        // An empty list for a background without an image can't be mistaken for real pixels.
        if (!b.image) return {};
        return std::vector<uint32_t>(b.image->pixels(), b.image->pixels() + size_t(b.image->width()) * size_t(b.image->height()));
    }
};

TEST_F(BackgroundImages, FilesDecodeToPillowsPixelsAndBadOnesLeaveTheSlotEmpty) {
    struct Case {
        const char* file;
        int32_t width, height;  // 0 x 0: the background stays empty
        bool replaced;           // replaceBackgroundFromFile's answer
    } cases[] = {
        {"sky.png", 12, 7, true},  {"photo.jpg", 13, 9, true}, {"tiles.gif", 10, 6, true},
        {"fake.jpg", 0, 0, false}, {"empty.png", 0, 0, false}, {"huge.png", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A file that exists but can't be decoded still takes a slot and returns its index; only a
        // missing file gives -1. The three flags are transparent, smooth and preload, in that
        // order.
        const int32_t index = addBackgroundFromFile(c.file, false, true, true);
        ASSERT_GE(index, 0);
        const Background* b = getBackground(index);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, c.width);
        EXPECT_EQ(b->height, c.height);
        EXPECT_EQ(b->texture, -1);  // no device here
        // Width 0 marks the files that must fail to decode.
        if (c.width) {
            EXPECT_TRUE(b->smooth);
            EXPECT_TRUE(b->preload);
            EXPECT_FALSE(b->transparent);
            EXPECT_EQ(pixelsOf(*b), pillowPixels(c.file));
        } else {
            EXPECT_EQ(b->image, nullptr);
        }
        // Replacing a loaded background answers whether the file decoded; a bad
        // file leaves the slot empty.
        const int32_t target = addBackgroundFromFile("sky.png", false, false, true);
        EXPECT_EQ(replaceBackgroundFromFile(target, c.file, false, false, true), c.replaced);
        EXPECT_EQ(getBackground(target)->width, c.width);
        EXPECT_EQ(getBackground(target)->image != nullptr, c.replaced);
    }
    // The loop added two backgrounds for each of its six files, so this is 12, and the failing
    // calls below must not raise it.
    const int32_t count = backgroundCount();
    EXPECT_EQ(addBackgroundFromFile("missing.png", false, false, true), -1);
    EXPECT_EQ(addBackgroundFromFileLegacy("missing.png", true), -1);
    // Unlike an undecodable file, which empties the slot, a missing one leaves it alone. Slot 0
    // holds sky.png from the first pass of the loop.
    EXPECT_FALSE(replaceBackgroundFromFile(0, "missing.png", false, false, true));
    EXPECT_FALSE(replaceBackgroundFromFileLegacy(0, "missing.png", true));
    EXPECT_EQ(backgroundCount(), count);
    EXPECT_EQ(getBackground(0)->width, 12);  // untouched by the failed replaces
}

TEST_F(BackgroundImages, AnImagePastTheTextureSizeBecomesThePlaceholder) {
    const int32_t index = addBackgroundFromFile("wide.png", true, false, false);
    const Background* b = getBackground(index);
    ASSERT_NE(b, nullptr);
    // Only the side that is too long is cut: 20 x 4 becomes 16 x 4. The flags given to the call
    // are kept on the placeholder.
    EXPECT_EQ(b->width, 16);
    EXPECT_EQ(b->height, 4);
    EXPECT_TRUE(b->transparent);
    ASSERT_NE(b->image, nullptr);
    // Engine colour 0xFFFF0000 (blue), stored opaque.
    EXPECT_EQ(pixelsOf(*b), std::vector<uint32_t>(16 * 4, 0xFF0000FFu));
}

TEST_F(BackgroundImages, LegacyLoadsKeyOutTheBottomLeftColour) {
    // Under the limit of 16 this load yields the placeholder, so the slot is filled but not yet
    // with the file's pixels.
    const int32_t index = addBackgroundFromFileLegacy("wide.png", true);
    ASSERT_GE(index, 0);
    // Raising the limit lets the replace below keep the real 20 x 4 image, whose colour key is
    // what the test checks.
    backgroundImageHooks.maxTextureSize = [] { return 64; };
    EXPECT_TRUE(replaceBackgroundFromFileLegacy(index, "wide.png", true));
    const Background* b = getBackground(index);
    EXPECT_TRUE(b->transparent);
    EXPECT_FALSE(b->smooth);
    // Without an image the loop below would have no pixels to check and would pass.
    ASSERT_NE(b->image, nullptr);
    // Every pixel has the bottom-left pixel's colour: all keyed out.
    for (uint32_t p : pixelsOf(*b)) EXPECT_EQ(p >> 24, 0u);
}

TEST_F(BackgroundImages, TexturesFollowTheImageAndThePreloadFlag) {
    // Static so that the hook lambdas can reach it without capturing, which lets them convert to
    // plain function pointers. It outlives a single run of the test, hence the clear.
    static std::vector<std::string> log;
    log.clear();
    spriteGraphicsHooks.createTextureFromPixelImage = [](const PixelImage* image) {
        log.push_back("create " + std::to_string(image->width()));
        // A texture's id is the position of its create entry in the log, counted from 1, so ids
        // are unique and the expected list can be followed by hand.
        return int32_t(log.size());
    };
    spriteGraphicsHooks.freeTexture = [](int32_t id) { log.push_back("free " + std::to_string(id)); };
    spriteGraphicsHooks.preloadTexture = [](int32_t id) { log.push_back("preload " + std::to_string(id)); };
    const int32_t loaded = addBackgroundFromFile("sky.png", false, false, true);
    // Without the preload flag there is a create but no preload entry. The log so far is create,
    // preload, create, which makes the two ids 1 and 3.
    const int32_t lazy = addBackgroundFromFile("tiles.gif", false, false, false);
    addEmptyBackground();  // no image: no texture
    EXPECT_EQ(getBackground(loaded)->texture, 1);
    EXPECT_EQ(getBackground(lazy)->texture, 3);
    // Each background frees its old texture before creating the new one, and the preload flag is
    // honoured again. The new creates are entries 5 and 8, so those are the ids freed by the next
    // call.
    rebuildBackgroundTextures();
    freeBackgroundTextures();
    EXPECT_EQ(getBackground(loaded)->texture, -1);
    EXPECT_EQ(log, (std::vector<std::string>{"create 12", "preload 1", "create 10", "free 1", "create 12", "preload 5",
                                             "free 3", "create 10", "free 5", "free 8"}));
}

TEST_F(BackgroundImages, FilledGradientAlphaAndCopies) {
    Background a, mask;
    // The engine colour 0x0000FF is red, stored as 0xFFFF0000.
    a.setFilled(4, 3, 0x0000FF, true);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 3);
    EXPECT_EQ(pixelsOf(a), std::vector<uint32_t>(12, 0xFFFF0000u));
    // Without an image of its own nothing changes.
    a.setAlphaFrom(mask);
    EXPECT_EQ(pixelsOf(a)[0], 0xFFFF0000u);
    // A grey has the same value in all channels, so the alpha taken from it is 0x30 whichever
    // channel or average is used.
    mask.setFilled(2, 2, 0x303030, false);
    a.setAlphaFrom(mask);
    EXPECT_EQ(pixelsOf(a)[0], 0x30FF0000u);      // inside the overlap
    // Index 3 is x = 3 in the top row, beyond the 2 x 2 mask, so it keeps its full alpha.
    EXPECT_EQ(pixelsOf(a)[3], 0xFFFF0000u);      // outside it
    // The gradient replaces the mask's 2 x 2 fill with a new 5 x 2 image, whose first pixel has
    // the starting colour, black and opaque.
    mask.setGradient(5, 2, 0x000000, 0xFFFFFF, 0, false);
    EXPECT_EQ(mask.width, 5);
    EXPECT_EQ(pixelsOf(mask)[0], 0xFF000000u);
    // A copy owns its own image; assigning onto itself keeps it.
    Background copy;
    copy.assign(a);
    ASSERT_NE(copy.image, nullptr);
    EXPECT_NE(copy.image, a.image);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(a));
    // An assign that dropped the target's image before reading the source would lose the pixels
    // here.
    copy.assign(copy);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(a));
}

}  // namespace

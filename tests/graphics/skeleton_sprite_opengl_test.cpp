// Skeletal sprites' data: loaded from a skeleton file and its atlas in a
// bundle, or from a SPRT entry the builder wrote; the page texture's pixels
// against Pillow's decode of the page PNG; the lists; and bad files, which
// leave an incomplete holder and a line naming the fault.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/skeleton_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/form_builder.h"
#include "tools/game_text.h"
#include "world/instances/instance.h"

namespace {

// Exercises skeleton loading on a real OpenGL device that the whole suite shares, with a bundle
// directory written afresh for each test. SetUp installs the graphics hooks, routes debugger
// output into logText, runs a Python script that makes the bundle, and then points the data file
// directory at it. The tests reach the loader by three routes: SkeletonData directly,
// Sprite::loadFromFile, and a data file built in memory. Results are checked through holder
// fields, texture pixels read back from the device, and substrings of logText, which is cleared
// wherever an earlier load's lines could satisfy a later check.
std::string logText;

class SkeletonSprites : public testing::Test {
protected:
    static inline void* window = nullptr;
    // Holds the process id, so test processes running at the same time do not share a directory.
    // Tests within one process reuse the same path, which TearDown empties between them.
    std::string dir;

    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "skeleton test", 64, 32);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }

    void SetUp() override {
        installSkeletonGraphicsHooks();
        installSpriteGraphicsHooks();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { logText += text; };
        // logText lives at namespace level and outlasts the fixture object, so lines from the
        // previous test would still be here.
        logText.clear();
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp ? tmp : "/tmp") + "/playform_skeleton_" + std::to_string(getpid());
        const std::string fixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/skeleton";
        // The bundle: the fixtures at its top and in sub/, the page PNG made by
        // Pillow, with its pixels as B, G, R, A bytes beside it.
        const std::string script =
            "import os, sys\nfrom PIL import Image\n"
            "d = sys.argv[1]\n"
            "os.makedirs(d + '/bundle/sub', exist_ok=True)\n"
            "im = Image.new('RGBA', (64, 32))\n"
            "im.putdata([((x * 4) % 256, (y * 8) % 256, (x * y) % 256, 255 - x) for y in range(32) for x in range(64)])\n"
            "for where in ('/bundle/', '/bundle/sub/'):\n"
            "    im.save(d + where + 'hero.png')\n"
            "    for name in ('hero.json', 'hero.atlas'):\n"
            "        open(d + where + name, 'wb').write(open('" + fixtures + "/' + name, 'rb').read())\n"
            "im.save(d + '/x.png')\n"
            "open(d + '/hero.bgra', 'wb').write(Image.open(d + '/bundle/hero.png').tobytes('raw', 'BGRA'))\n";
        std::string output;
        // The "-" makes Python read the script from its standard input, and dir arrives as
        // sys.argv[1]. A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(runProcessWithInput("/usr/bin/python3 - " + dir, script, dir + ".py", output), 0)
            << "python3 with Pillow is needed: " << output;
        // File names in the tests, such as hero.json or sub/hero.json, are relative to this
        // directory.
        ASSERT_TRUE(setDataFileDirectory(dir + "/bundle/"));
    }
    // Undoes the process-wide settings made by SetUp, then removes the files. The capture hook is
    // dropped so that later output no longer lands in logText.
    void TearDown() override {
        setDataFileDirectory("");
        appendDebuggerCapture = nullptr;
        debuggerCaptureOn = false;
        std::string output;
        runProcess("rm -rf '" + dir + "'", output);
    }

    // The page texture's pixels equal Pillow's decode of hero.png.
    void expectPagePixels(const SkeletonData& holder) {
        // The ASSERT checks end only this helper, not the test that called it. Each one guards the
        // step after it: the atlas before its pages, the count before pages[0], the handle before
        // the texture lookup.
        ASSERT_TRUE(holder.atlas);
        ASSERT_EQ(holder.atlas->pages.size(), 1u);
        const platform::SkeletonAtlasPage& page = *holder.atlas->pages[0];
        EXPECT_EQ(page.width, 64);
        EXPECT_EQ(page.height, 32);
        ASSERT_GE(page.rendererHandle, 0);
        PixelBlock block = readTextureRegion(getDeviceTexture(page.rendererHandle), 0, 0, 64, 32);
        ASSERT_TRUE(block);
        // Rows run top to bottom with four bytes a pixel. For example, x = 1, y = 2 starts at byte
        // (2 * 64 + 1) * 4 = 516 and holds B 2, G 16, R 4, A 254. The channels follow different
        // formulas, so swapped channels or a flipped image would show up as a mismatch.
        const std::string want = readAll(dir + "/hero.bgra");
        ASSERT_EQ(want.size(), size_t(64 * 32 * 4));
        EXPECT_EQ(std::memcmp(block.get(), want.data(), want.size()), 0) << "page pixels differ from Pillow's";
    }

    // A copy of the bundle's fixtures with one file replaced (or removed for an empty text).
    void replace(const std::string& name, const std::string& text) {
        const std::string path = dir + "/bundle/" + name;
        // Empty text means removal, so this helper cannot write an empty file.
        if (text.empty()) {
            std::remove(path.c_str());
            return;
        }
        std::string error;
        ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()), error)) << error;
    }
};

std::vector<std::string> stringsOf(const ValueList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.size(); ++i) out.emplace_back(list.itemAt(i)->stringText());
    return out;
}

// Looks up a key in the map with this handle. A missing map or key gives a marker text instead of
// a null pointer, so the caller's comparison fails with something readable.
std::string mapText(int32_t map, const char* key) {
    ValueMap* m = getMap(map);
    if (!m) return "(no map)";
    Value k;
    k.initString(key);
    ValueMapEntry* entry = m->find(k);
    // The temporary key is released once here, for both outcomes. The entry belongs to the map and
    // is still readable afterwards.
    k.release();
    return entry ? entry->value.stringText() : "(no entry)";
}

}  // namespace

TEST_F(SkeletonSprites, FilesInTheBundleLoadWithTheirPageAndLogLines) {
    // The same skeleton is asked for at the top, in a subdirectory, and with a backslash as
    // separator. The atlas and page must be found beside the skeleton in each case.
    for (const std::string path : {"hero.json", "sub/hero.json", "sub\\hero.json"}) {
        SCOPED_TRACE(path);
        // Without this, the lines logged for the first path would satisfy the checks for the next
        // two.
        logText.clear();
        SkeletonData holder;
        ASSERT_TRUE(holder.initFromFile(path.c_str())) << logText;
        EXPECT_TRUE(holder.isComplete());
        EXPECT_EQ(holder.data->bones.size(), 4u);
        EXPECT_EQ(holder.data->defaultSkin->name, "default");
        expectPagePixels(holder);
        EXPECT_NE(logText.find("Skeleton atlas region torso at 0, 0\n"), std::string::npos) << logText;
        EXPECT_NE(logText.find("Skeleton atlas page hero.png, 64 x 32\n"), std::string::npos) << logText;
        EXPECT_NE(logText.find("Skeleton loaded: 4 bones, 6 slots, 2 skins, 2 animations\n"), std::string::npos)
            << logText;
    }
}

TEST_F(SkeletonSprites, ListsNameAnimationsSkinsAndSlots) {
    SkeletonData holder;
    ASSERT_TRUE(holder.initFromFile("hero.json")) << logText;
    ValueList animations, skins, slots;
    holder.listAnimations(&animations);
    holder.listSkins(&skins);
    holder.listSlots(&slots);
    holder.listSlots(nullptr);  // no list: nothing
    EXPECT_EQ(stringsOf(animations), (std::vector<std::string>{"idle", "wave"}));
    EXPECT_EQ(stringsOf(skins), (std::vector<std::string>{"default", "winter"}));
    // Fatal on mismatch, because the loop below indexes six items.
    ASSERT_EQ(slots.size(), 6);
    // Each row is a slot's name, its bone and its attachment, in list order. The hitbox slot shows
    // that the three may all differ, and hand that a slot with no attachment reports "(none)".
    const char* want[6][3] = {{"cape", "torso", "cape"},  {"torso", "torso", "torso"},    {"head", "head", "head"},
                              {"arm", "arm", "arm"},      {"hitbox", "torso", "body"},    {"hand", "arm", "(none)"}};
    for (int32_t i = 0; i < 6; ++i) {
        // Each list item is a number holding the handle of that slot's map, not the map itself.
        const auto map = int32_t(slots.itemAt(i)->real);
        EXPECT_EQ(mapText(map, "name"), want[i][0]);
        EXPECT_EQ(mapText(map, "bone"), want[i][1]);
        EXPECT_EQ(mapText(map, "attachment"), want[i][2]);
    }
}

TEST_F(SkeletonSprites, ASpriteFileEndingInJsonBecomesASkeletalSprite) {
    Sprite sprite;
    SpriteLoadRequest request;
    request.path = "sub/hero.json";
    ASSERT_TRUE(sprite.loadFromFile(request)) << logText;
    EXPECT_EQ(sprite.kind, SpriteKind::Skeleton);
    EXPECT_EQ(sprite.frameCount, 0x7FFFFFFF);
    ASSERT_NE(sprite.skeleton, nullptr);
    EXPECT_TRUE(sprite.skeleton->isComplete());
    // A skeleton that does not load leaves the sprite to the image loaders,
    // which find no image in a JSON text.
    replace("hero.atlas", "");
    // Only the atlas at the top of the bundle was removed. The copy in sub/ is intact, so the path
    // changes to hero.json to meet the fault.
    Sprite other;
    request.path = "hero.json";
    EXPECT_FALSE(other.loadFromFile(request));
    EXPECT_EQ(other.skeleton, nullptr);
    EXPECT_EQ(other.kind, SpriteKind::Bitmap);
}

// An instance keeps the answer that its sprite is not skeletal, yet sees the
// same sprite slot turned skeletal by a skeleton file, and a new sprite index.
TEST_F(SkeletonSprites, AnInstanceSeesItsSpriteSlotTurnSkeletal) {
    sizeSpriteTable(2);
    Sprite* slot = spriteForSlot(0);
    spriteForSlot(1)->frameCount = 1;
    {
        // The inner block destroys the instance before resetSprites clears the table its index
        // refers to.
        Instance instance(0, -1);
        instance.spriteIndex = 1;
        EXPECT_EQ(instance.skeletonState(), nullptr);
        // Moving from slot 1 to slot 0 checks the new index. Asking twice then lets the "not
        // skeletal" answer be remembered before the slot's content changes under an unchanged
        // index.
        instance.spriteIndex = 0;
        EXPECT_EQ(instance.skeletonState(), nullptr);
        EXPECT_EQ(instance.skeletonState(), nullptr);
        SpriteLoadRequest request;
        request.path = "hero.json";
        ASSERT_TRUE(slot->loadFromFile(request)) << logText;
        EXPECT_NE(instance.skeletonState(), nullptr);
    }
    // The sprite table is global, so its two slots must not carry over into later tests.
    resetSprites();
}

TEST_F(SkeletonSprites, TheBuilderStoresScrambledTextsThatTheLoaderReads) {
    const std::string text =
        "general\n    mode 2\nend\n"
        "sprite hero\n    layout extended 2\n    skeleton hero.json hero.atlas hero.png\nend\n"
        "nodebug\n";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    // The sprite entry names its three files without a directory, so this must be set before
    // buildGameFiles reads them.
    game.baseDirectory = dir + "/bundle";
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    // The texts are not stored as they stand.
    const std::string stored(files.dataFile.begin(), files.dataFile.end());
    // Either phrase would appear in the data file if the JSON or the atlas text were stored
    // plainly.
    EXPECT_EQ(stored.find("\"bones\""), std::string::npos);
    EXPECT_EQ(stored.find("region torso"), std::string::npos);
    // The listing prints the entry's block as its data line, and builds again to the same bytes.
    std::string listed;
    ASSERT_TRUE(listDataFile(files.dataFile, nullptr, listed, error)) << error;
    const size_t layout = listed.find("    layout extended 2");
    ASSERT_NE(layout, std::string::npos) << listed.substr(0, 2000);
    // The first data line after the layout line must start at the newline that ends the layout
    // line, which means it follows directly with nothing between.
    EXPECT_EQ(listed.find("\n    data ", layout), listed.find('\n', layout)) << listed.substr(layout, 200);
    GameDescription again;
    ASSERT_TRUE(parseGameText(listed, again, error)) << error;
    // No base directory is set for this second build, since the listing carries the skeleton's
    // bytes itself.
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.dataFile, files.dataFile);

    // No page file is read: the page comes from the stored PNG.
    replace("hero.png", "");
    BuiltGameScope scope;
    scope.begin();
    // Hooks and capture are set again after begin, so that they are in force when loadBytes makes
    // the atlas and its texture.
    installSkeletonGraphicsHooks();
    installSpriteGraphicsHooks();
    appendDebuggerCapture = [](const char* line) { logText += line; };
    debuggerCaptureOn = true;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "skeleton.data")) << scope.loadError;
    const Sprite* sprite = getSprite(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->kind, SpriteKind::Skeleton);
    EXPECT_EQ(sprite->frameCount, 0x7FFFFFFF);
    EXPECT_EQ(sprite->pageEntries, nullptr);
    ASSERT_NE(sprite->skeleton, nullptr) << logText;
    EXPECT_TRUE(sprite->skeleton->isComplete());
    EXPECT_EQ(sprite->skeleton->data->animations.size(), 2u);
    EXPECT_EQ(pendingSkeletonImage().bytes, nullptr) << "the stored image is only held while its atlas is made";
    // The expected pixels come from hero.bgra, which sits outside the bundle and so survives the
    // removal of hero.png.
    expectPagePixels(*sprite->skeleton);
    scope.end();
}

TEST_F(SkeletonSprites, BadFilesLeaveAnIncompleteHolderAndSaySo) {
    const std::string hero = readAll(dir + "/bundle/hero.json");
    const std::string atlas = readAll(dir + "/bundle/hero.atlas");
    // One fault per row: the file to replace, its new text, and a phrase the log must contain. The
    // ../x.png page does exist, so it is refused for its place and not for being absent. In the
    // cyclic row, bone a names b, which is listed after it. In the mesh row, six coordinates make
    // three vertices, so valid indices are 0 to 2 and 9 is out of range.
    struct Case {
        const char* what;
        const char* file;
        std::string text;  // empty: the file is removed
        const char* says;
    } cases[] = {
        {"missing atlas", "hero.atlas", "", "cannot read atlas file hero.atlas"},
        {"missing page file", "hero.png", "", "page image hero.png cannot be loaded"},
        {"page named outside the bundle", "hero.atlas", "page ../x.png 64 32\nregion torso 0 0 16 24\n",
         "page image ../x.png must lie beside the atlas"},
        {"cyclic parent", "hero.json",
         R"({"bones": [{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})",
         "parent b is not an earlier bone"},
        {"triangle index past the vertices", "hero.json",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}], "skins": [{"name": "default",
             "attachments": {"s": {"m": {"type": "mesh", "path": "torso", "uvs": [0, 0, 1, 0, 0, 1],
             "vertices": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 9]}}}}]})",
         "triangle index 9 is not one of its 3 vertices"},
        {"truncated JSON", "hero.json", hero.substr(0, hero.size() / 2), "ends before its last value is complete"},
        {"not a PNG page", "hero.png", "not an image", "page image hero.png cannot be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replace(c.file, c.text);
        logText.clear();
        SkeletonData holder;
        EXPECT_FALSE(holder.initFromFile("hero.json"));
        EXPECT_FALSE(holder.isComplete());
        EXPECT_NE(logText.find(c.says), std::string::npos) << logText;
        // The same fault is met again through the sprite route, which must not keep a half-loaded
        // skeleton.
        Sprite sprite;
        SpriteLoadRequest request;
        request.path = "hero.json";
        EXPECT_FALSE(sprite.loadFromFile(request));
        EXPECT_EQ(sprite.skeleton, nullptr);
        // Put the good files back for the next case.
        replace("hero.json", hero);
        replace("hero.atlas", atlas);
        std::string output;
        // SetUp saved x.png from the same image as hero.png, so it serves as the clean copy. All
        // three files are restored whichever one the case changed, which keeps the cases
        // independent of their order.
        ASSERT_EQ(runProcess("cp '" + dir + "/x.png' '" + dir + "/bundle/hero.png'", output), 0);
    }
}

// The texture-query members of the draw family over the recording fake
// device, with a game made by the data-file builder: texture-coordinate
// rectangles of page entries and bare textures (a trimmed frame checked
// against Python's single-precision arithmetic), frames taken from the
// calling instance, missing assets and other sprite kinds, fabricated
// handles, the scale factor and the sampler switches.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "data/background.h"
#include "data/font.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/builtins/draw_texture_text_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/font_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "host/startup.h"
#include "platform/fake_render.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "tools/embedded_textures.h"
#include "vm/script_object.h"
#include "world/instances/instance.h"

namespace {

using Reals = std::vector<double>;
// Left, top, right and bottom in texture coordinates, the trimmed columns and rows before the
// piece, and the shares of the frame's width and height it covers. A bare texture is used whole
// with nothing trimmed.
const Reals kWhole = {0, 0, 1, 1, 0, 0, 1, 1};

// The frame of the trimmed sprite: opaque only in columns 2..7 and rows 1..4,
// so the page holds a 6 x 4 piece of a 10 x 7 frame.
constexpr int kTrimWidth = 10, kTrimHeight = 7;
std::vector<uint8_t> trimmedFrame() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kTrimHeight; ++y)
        for (int x = 0; x < kTrimWidth; ++x) {
            // Transparent pixels keep a colour as well, so alpha alone marks the box that gets
            // trimmed.
            const bool opaque = x >= 2 && x <= 7 && y >= 1 && y <= 4;
            rgba.insert(rgba.end(), {uint8_t(20 * x), uint8_t(30 * y), 90, uint8_t(opaque ? 255 : 0)});
        }
    return rgba;
}

std::vector<uint8_t> grey(uint32_t width, uint32_t height) {
    return rawTexturePayload(width, height, 0, std::vector<uint8_t>(size_t(width) * height * 4, 128));
}

class TextureBuiltins : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        // A device left open by another suite has to be released before the empty RenderDevice
        // overwrites the fields that name it, and before the fake takes over.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useFakeRender();
        deferredTextureCreation = false;
        textureScaleFactor = 1;
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        scope.begin(registerAllBuiltins);
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        installFontGraphicsHooks();
        loadGame();
        // Loading may send device calls of its own. Taking the log empties it, so a test sees just
        // what it causes itself.
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        scope.end();
        // Textures are destroyed while the device that holds them still exists. After its release
        // the globals go back to their defaults and OpenGL is selected again, for suites that run
        // later in the same process.
        destroyAllTextures();
        clearPageEntryRegistry();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        fontHooks = FontHooks{};
        textDrawState = TextDrawState{};
        graphicsState = GraphicsState{};
        renderStateCache.reset();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useOpenGlRender();
        textureScaleFactor = 1;
    }

    // Texture 0 holds a 100 x 60 image (on a 128 x 64 texture), texture 1 the
    // 256 x 256 page of record 0: source (32, 0), size 16 x 16, target (3, 5),
    // bounding 32 x 32. A sprite, a background and a font use that record.
    void loadGame() {
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 1;
        game.textures = std::vector<TextureEntry>{{0, grey(100, 60)}, {0, grey(256, 256)}};
        TexturePageRecord page;
        // In order: source x, y, width, height; target x, y, width, height; bounding width and
        // height.
        const uint16_t fields[10] = {32, 0, 16, 16, 3, 5, 16, 16, 32, 32};
        std::copy(std::begin(fields), std::end(fields), page.fields);
        // The record lies on texture 1, so its coordinates are shares of 256. Taking the size of
        // texture 0, which is 128 wide, would give 32 / 128 = 0.25 for the left edge in place of
        // 0.125.
        page.texture = 1;
        game.texturePages = std::vector<TexturePageRecord>{page};
        SpriteDeclaration paged;
        paged.name = "paged";
        paged.width = paged.height = 32;
        paged.pages = {0};
        game.sprites.push_back(paged);
        SpriteDeclaration trimmed;
        trimmed.name = "trimmed";
        // This sprite names no record: the builder trims and packs its image, so a test has to
        // read the place on the page from the loaded entry.
        trimmed.images.push_back({"", kTrimWidth, kTrimHeight, trimmedFrame()});
        game.sprites.push_back(trimmed);
        BackgroundDeclaration background;
        background.name = "paged_background";
        background.page = 0;
        game.backgrounds.push_back(background);
        FontDeclaration font;
        font.name = "paged_font";
        font.face = "Paged";
        font.first = 32;
        font.last = 65;
        font.page = 0;
        // The advances, 4 for the space and 9 for 'A', differ from the rectangle widths 0 and 8,
        // so a measurement that added up widths would show.
        font.glyphs = {{' ', 0, 0, 0, 0, 4, 0}, {'A', 0, 0, 8, 8, 9, 0}};
        game.fonts.push_back(font);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "textures.data")) << scope.loadError;
        paged_ = findSpriteByName("paged");
        trimmed_ = findSpriteByName("trimmed");
        background_ = findBackgroundByName("paged_background");
        font_ = findFontByName("paged_font");
        ASSERT_GE(paged_, 0);
        ASSERT_GE(trimmed_, 0);
        ASSERT_GE(background_, 0);
        ASSERT_GE(font_, 0);
        ASSERT_TRUE(textureExists(0) && textureExists(1));
    }

    // A run-time sprite of four frames, each on a bare texture of its own; its index.
    int32_t addBareSprite() {
        const int32_t index = addEmptySprite();
        Sprite* sprite = getSprite(index);
        // The sprite gets a list of four texture ids and is given no page entry here, so its
        // frames resolve to those ids directly.
        sprite->frameCount = sprite->textureCount = 4;
        sprite->textures = new int32_t[4];
        // One texture per frame: the id that comes back tells which frame was chosen.
        for (int k = 0; k < 4; ++k) {
            const std::vector<uint8_t> pixels(4 * 4 * 4, uint8_t(k * 40));
            sprite->textures[k] = createTextureFromPixels(4, 4, pixels.data(), pixels.size());
        }
        return index;
    }

    Value callAs(ScriptObject* self, const std::string& name, std::initializer_list<Arg> arguments) {
        ArgumentRow row;
        for (const Arg& a : arguments) row.add(a.v);
        Value result;
        // A built-in that stores no result leaves Undefined here, which real() and handle() report
        // as the wrong kind and reals() turns into an empty list.
        result.setRaw(ValueKind::Undefined);
        const int32_t index = builtinIndexOf(name);
        EXPECT_GE(index, 0) << name;
        if (index < 0) return result;
        // Built-ins take an array of pointers. They are collected once the row is full, so a later
        // add() cannot move the values they point at.
        std::vector<Value*> pointers;
        for (Value& v : row.values) pointers.push_back(&v);
        callBuiltinByIndex(self, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
        return result;
    }
    Value call(const std::string& name, std::initializer_list<Arg> arguments) { return callAs(nullptr, name, arguments); }

    // The reals of a one-row array result (released); empty for anything else.
    static Reals reals(Value result) {
        Reals out;
        if (result.is(ValueKind::Array) && result.arr && result.arr->rowCount == 1) {
            const ArrayRow& row = result.arr->rows[0];
            // An element that is no real becomes NaN, which is unequal to every number, itself
            // included, so a comparison with the expected row fails.
            for (int32_t k = 0; k < row.count; ++k)
                out.push_back(row.elements[k].is(ValueKind::Real) ? row.elements[k].real : std::nan(""));
        }
        // The numbers are copied out before this. The release ends the array the caller handed
        // over, so the caller must not release it again.
        result.release();
        return out;
    }
    Reals realsOf(const std::string& name, std::initializer_list<Arg> arguments) { return reals(call(name, arguments)); }
    double real(const std::string& name, std::initializer_list<Arg> arguments) {
        Value r = call(name, arguments);
        EXPECT_TRUE(r.is(ValueKind::Real)) << name << " gave " << describe(r);
        // The wrong kind is reported above, and NaN makes the caller's own comparison fail too.
        const double d = r.is(ValueKind::Real) ? r.real : std::nan("");
        r.release();
        return d;
    }
    // The handle a texture getter answers (as a script passes it on).
    Value handle(const std::string& name, std::initializer_list<Arg> arguments) {
        Value r = call(name, arguments);
        EXPECT_TRUE(r.is(ValueKind::Pointer)) << name << " gave " << describe(r);
        return r;
    }
    // Handles are numbers carried in a pointer value: a texture id or a tagged page entry. This
    // builds one from any number, and the tests never read through it.
    static Value pointer(int64_t address) { return Value::makePointer(reinterpret_cast<void*>(intptr_t(address))); }

    BuiltGameScope scope;
    int32_t paged_ = -1, trimmed_ = -1, background_ = -1, font_ = -1;
};

TEST_F(TextureBuiltins, ResultRealArrayIsOneOwnedRowOfReals) {
    // An empty list still has to give one row, of length 0.
    for (int32_t n : {0, 1, 8}) {
        SCOPED_TRACE(n);
        // 1e300 does not fit into single precision, so a detour through float would show.
        const double values[8] = {0.5, -1, 2, 3, 4, 5, 6, 1e300};
        Value result = Value::makeReal(7);
        setResultRealArray(&result, n, values);
        ASSERT_TRUE(result.is(ValueKind::Array));
        EXPECT_TRUE(ownsArray(result));
        ASSERT_EQ(result.arr->rowCount, 1);
        ASSERT_EQ(result.arr->rows[0].count, n);
        for (int32_t k = 0; k < n; ++k) EXPECT_EQ(result.arr->rows[0].elements[k].real, values[k]);
        // Replacing an array result releases the old one (ASan sees any leak).
        setResultRealArray(&result, {1, 2});
        EXPECT_EQ(reals(result), (Reals{1, 2}));
    }
}

TEST_F(TextureBuiltins, UvRectanglesOfPageEntriesAndBareTextures) {
    const int32_t bare = addBareSprite();
    // From record 0 on the 256 x 256 page: left 32 / 256 = 0.125, right (32 + 16) / 256 = 0.1875,
    // bottom 16 / 256 = 0.0625. The piece sits at (3, 5) in its frame and covers 16 / 32 = 0.5 of
    // it each way.
    const Reals example = {0.125, 0, 0.1875, 0.0625, 3, 5, 0.5, 0.5};
    const Reals exampleFour(example.begin(), example.begin() + 4);
    Value pagedHandle = handle("draw_sprite_get_texture", {R(paged_), R(0)});
    Value bareHandle = handle("draw_sprite_get_texture", {R(bare), R(2)});
    EXPECT_EQ(bareHandle.i64, getSprite(bare)->textures[2]) << "a bare frame's handle is its texture id";
    struct Case {
        const char* what;
        Reals got, want;
    } cases[] = {
        {"sprite on a page", realsOf("draw_sprite_get_uv_rect", {R(paged_), R(0)}), example},
        {"background on a page", realsOf("draw_background_get_uv_rect", {R(background_), R(0)}), exampleFour},
        {"font on a page", realsOf("draw_font_get_uv_rect", {R(font_), R(0)}), exampleFour},
        {"handle of a page entry", realsOf("draw_texture_get_uv_rect", {pagedHandle}), example},
        {"sprite on bare textures", realsOf("draw_sprite_get_uv_rect", {R(bare), R(1)}), kWhole},
        {"handle of a bare texture", realsOf("draw_texture_get_uv_rect", {bareHandle}), kWhole},
        {"no texture", realsOf("draw_texture_get_uv_rect", {R(-1)}), kWhole},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // All three assets use record 0, so they answer its one handle.
    for (const char* member : {"draw_background_get_texture", "draw_font_get_texture"}) {
        // Character 5 is the first after "draw_": 'b' for the background member, 'f' for the font
        // one.
        Value same = handle(member, {R(member[5] == 'b' ? background_ : font_)});
        EXPECT_EQ(same.i64, pagedHandle.i64) << member;
        same.release();
    }
    pagedHandle.release();
    bareHandle.release();
}

// The packer's place for the trimmed piece and the texture size come from the
// runtime; Python finds the opaque box itself and does the arithmetic in float32.
TEST_F(TextureBuiltins, TrimmedEntryMatchesPythonsSinglePrecisionGeometry) {
    const Sprite* sprite = getSprite(trimmed_);
    ASSERT_TRUE(sprite && sprite->pageEntries && sprite->pageEntries[0]);
    const TexturePageEntry* entry = sprite->pageEntries[0];
    // The size is taken from the device texture because coordinates are shares of the texture, not
    // of the image on it: an image 100 wide on 128 columns ends at 0.78125.
    const DeviceTexture* texture = getDeviceTexture(entry->texture());
    ASSERT_NE(texture, nullptr);
    std::string pixels;
    for (uint8_t b : trimmedFrame()) pixels += std::to_string(b) + ",";
    // The script rounds 1 / W to single precision and then multiplies, which can differ in the
    // last bit from dividing by W. The comparison is exact, so the order of operations counts. The
    // repr() output reads back without loss.
    const std::string script =
        "import numpy as np\n"
        "from PIL import Image\n"
        "im = Image.frombytes('RGBA', (" + std::to_string(kTrimWidth) + ", " + std::to_string(kTrimHeight) +
        "), bytes([" + pixels + "]))\n"
        "left, top, right, bottom = im.getchannel('A').getbbox()\n"
        "w, h = right - left, bottom - top\n"
        "sx, sy, W, H = " + std::to_string(entry->sourceX()) + ", " + std::to_string(entry->sourceY()) + ", " +
        std::to_string(texture->width()) + ", " + std::to_string(texture->height()) + "\n"
        "f = np.float32\n"
        "u, v = f(1) / f(W), f(1) / f(H)\n"
        "values = [f(sx) * u, f(sy) * v, f(sx + w) * u, f(sy + h) * v, left, top, f(w) / f(im.width), f(h) / f(im.height)]\n"
        "print(' '.join(repr(float(x)) for x in values))\n";
    std::string out;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 -", script, ::testing::TempDir() + "trimmed_uv.py", out), 0) << out;
    std::istringstream in(out);
    Reals want;
    for (double d; in >> d;) want.push_back(d);
    ASSERT_EQ(want.size(), 8u) << out;
    EXPECT_EQ(want[4], 2) << "the frame's opaque box starts at column 2";
    // The piece covers 6 of 10 columns, and 0.6 in single precision is about 0.60000002 as a
    // double, so a share computed in double precision would not be equal.
    EXPECT_EQ(realsOf("draw_sprite_get_uv_rect", {R(trimmed_), R(0)}), want);
}

// A negative frame is the caller's image index rounded down; a caller that is
// no instance (the global object of a layer script) draws frame 0.
TEST_F(TextureBuiltins, NegativeFramesFollowTheCallingInstance) {
    const int32_t bare = addBareSprite();
    const int32_t* textures = getSprite(bare)->textures;
    Instance* instance = new Instance(100001, 0);
    ScriptObject* global = newScriptObject(4, ValueKind::Unset, true);
    // 6.9 rounds down to 6 and wraps at four frames to 2. A frame of 1 is taken as given, whatever
    // the image index; with no self, 5 wraps to 1. An index of 1e20 is too large for int32_t and
    // is expected to give frame 0.
    struct Case {
        ScriptObject* self;
        float imageIndex;
        double frame;
        int32_t expected;  // frame whose texture comes back
    } cases[] = {
        {instance, 2.7f, -1, 2}, {instance, 3.2f, -5, 3}, {instance, 6.9f, -1, 2}, {instance, 2.7f, 1, 1},
        {instance, 1e20f, -1, 0}, {global, 0, -1, 0}, {nullptr, 0, -1, 0}, {nullptr, 0, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image index " << c.imageIndex << " frame " << c.frame
                                        << (c.self == global ? " global" : c.self ? " instance" : " no self"));
        instance->imageIndex = c.imageIndex;
        Value r = callAs(c.self, "draw_sprite_get_texture", {R(bare), R(c.frame)});
        EXPECT_TRUE(r.is(ValueKind::Pointer));
        EXPECT_EQ(r.i64, textures[c.expected]);
        r.release();
        EXPECT_EQ(reals(callAs(c.self, "draw_sprite_get_uv_rect", {R(bare), R(c.frame)})), kWhole);
    }
    delete instance;
    ScriptObject::release(global);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(TextureBuiltins, MissingAssetsAndOtherSpriteKindsAreNonFatalErrors) {
    const int32_t vector = addBareSprite(), skeletal = addBareSprite();
    // Both sprites keep their four textures, so the kind alone makes the members refuse them.
    getSprite(vector)->kind = SpriteKind::Vector;
    getSprite(skeletal)->kind = SpriteKind::Skeleton;
    // A missing asset gives 0. The texture getter answers -1 for the other sprite kinds, while the
    // rectangle member answers a plain 0 and no array, which real() checks.
    struct Case {
        const char* member;
        double asset;
        double result;
        const char* message;
    } cases[] = {
        {"draw_sprite_get_texture", 999, 0, "sprite that does not exist"},
        {"draw_sprite_get_texture", -1, 0, "sprite that does not exist"},
        {"draw_sprite_get_texture", double(vector), -1, "vector sprite"},
        {"draw_sprite_get_texture", double(skeletal), -1, "skeletal sprite"},
        {"draw_sprite_get_uv_rect", 999, 0, "sprite that does not exist"},
        {"draw_sprite_get_uv_rect", double(vector), 0, "only available for bitmap sprites"},
        {"draw_sprite_get_uv_rect", double(skeletal), 0, "only available for bitmap sprites"},
        {"draw_background_get_texture", 999, 0, "background that does not exist"},
        {"draw_background_get_uv_rect", -3, 0, "background that does not exist"},
        {"draw_font_get_texture", 999, 0, "font that does not exist"},
        {"draw_font_get_uv_rect", -3, 0, "font that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.member << " of " << c.asset);
        // Cleared for each case, or an error from an earlier one would satisfy the check below.
        errorSeenFlag = 0;
        EXPECT_EQ(real(c.member, {R(c.asset), R(0)}), c.result);
        EXPECT_NE(errorSeenFlag, 0);
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "none of these ends the game";
}

// Values a script can make up name no texture: nothing is read through them,
// and the answers are those of a missing texture. Texture 0 and the first
// registered page entry are real, so a handle cut to its low 32 bits shows.
TEST_F(TextureBuiltins, FabricatedHandlesAnswerAsNoTexture) {
    Value pagedHandle = handle("draw_sprite_get_texture", {R(paged_), R(0)});
    // The first registered entry has index 0, so its handle is the bare tag. The tagged handles
    // fabricated below build on this.
    ASSERT_EQ(uint64_t(pagedHandle.i64), uint64_t(kPageHandleTag));
    pagedHandle.release();
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    const int32_t freed = createTextureFromPixels(4, 4, pixels.data(), pixels.size());
    freeTexture(freed);
    // The real ones first: texture 0 holds 100 of its 128 columns.
    EXPECT_EQ(real("draw_texture_exists", {R(0)}), 1);
    EXPECT_EQ(real("draw_texture_get_uv_width", {R(0)}), 100.0 / 128);
    // Texture 0 was a real above and is a pointer of value 0 here. Both forms name it, so a zero
    // pointer must not be taken for a missing texture. The image fills 60 of 64 rows.
    EXPECT_EQ(real("draw_texture_get_uv_height", {pointer(0)}), 60.0 / 64);
    EXPECT_EQ(realsOf("draw_texture_get_uv_rect", {pointer(kPageHandleTag)})[0], 0.125);

    // A preload that does reach the device leaves one line in the log, which gives the empty logs
    // expected further down their meaning.
    platform::takeFakeRenderLog();
    call("draw_texture_preload", {R(0)}).release();
    EXPECT_EQ(platform::takeFakeRenderLog().size(), 1u) << "texture 0 is preloaded";

    // 2^40 and 2^33 have nothing but zeros in their low 32 bits. Cut down, they would name texture
    // 0 and answer a width of 0.78125 where 1 is expected. The last value asks for entry 77, far
    // beyond what this small game registers.
    const struct {
        const char* what;
        Value value;
    } fabricated[] = {
        {"pointer 2^40", pointer(int64_t(1) << 40)},
        {"pointer 2^40 + a page tag", pointer((int64_t(1) << 40) | kPageHandleTag)},
        {"pointer -5", pointer(-5)},
        {"64-bit 2^33", Value::makeInt64(int64_t(1) << 33)},
        {"real 1e12", R(1e12)},
        {"a freed id", R(freed)},
        {"a page tag past the registry", pointer(kPageHandleTag | 77)},
    };
    for (const auto& f : fabricated) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(real("draw_texture_exists", {f.value}), 0);
        EXPECT_EQ(real("draw_texture_get_uv_width", {f.value}), 1);
        EXPECT_EQ(real("draw_texture_get_uv_height", {f.value}), 1);
        EXPECT_EQ(realsOf("draw_texture_get_uv_rect", {f.value}), kWhole);
        call("draw_texture_preload", {f.value}).release();
        call("draw_texture_set_priority", {f.value, R(5)}).release();
        EXPECT_TRUE(platform::takeFakeRenderLog().empty()) << "nothing reaches the device";
    }
    // core_to_pointer makes the same values from script numbers.
    for (double address : {1099511627776.0, -5.0}) {
        Value made = call("core_to_pointer", {R(address)});
        ASSERT_TRUE(made.is(ValueKind::Pointer));
        EXPECT_EQ(real("draw_texture_exists", {made}), 0) << address;
        EXPECT_EQ(realsOf("draw_texture_get_uv_rect", {made}), kWhole) << address;
        made.release();
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(TextureBuiltins, ScaleFactorTakesOnlyPositivePowersOfTwo) {
    // 0 passes the usual n & (n - 1) check for powers of two and -4 is a power of two but for its
    // sign, so both need a refusal of their own. 3 and 6 have two bits set.
    struct Case {
        double factor;
        bool fatal;
        int32_t after;
    } cases[] = {{3, true, 2}, {0, true, 2}, {-4, true, 2}, {6, true, 2}, {4, false, 4}, {1, false, 1}, {1024, false, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        ErrorCapture capture(true);
        // Starting from 2, which no accepted case sets, tells a change from a refusal that leaves
        // the old factor.
        textureScaleFactor = 2;
        call("draw_texture_set_scale_factor", {R(c.factor)}).release();
        EXPECT_EQ(textureScaleFactor, c.after);
        if (c.fatal) {
            EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
            EXPECT_NE(ErrorCapture::lastReport().find("power of two"), std::string::npos) << ErrorCapture::lastReport();
        } else {
            EXPECT_TRUE(ErrorCapture::exitCodes().empty());
        }
    }
}

// Stage switches touch their one stage; stages outside 0..7 change nothing.
TEST_F(TextureBuiltins, SamplerSwitchesReachTheirStages) {
    // Copies the sampler states requested for all stages and both switches of each stage, so a
    // write that lands on a neighbouring stage shows too.
    auto snapshot = [] {
        std::vector<uint32_t> s(renderStateCache.requestedSampler, renderStateCache.requestedSampler + kSamplerStateCount);
        for (int k = 0; k < kSamplerStageCount; ++k) {
            s.push_back(graphicsState.stageInterpolation[k]);
            s.push_back(graphicsState.stageRepeat[k]);
        }
        return s;
    };
    // Smoothing starts on and wrap off. The calls below pass the opposite values, so one that got
    // through would change the snapshot.
    call("draw_texture_set_smoothing", {R(1)}).release();
    call("draw_texture_set_wrap", {R(0)}).release();
    const std::vector<uint32_t> start = snapshot();
    // 8 is the first stage past the end, -1 lies before the start, and 1e10 does not fit into
    // int32_t.
    for (double stage : {8.0, -1.0, 1e10}) {
        call("draw_texture_set_smoothing_stage", {R(stage), R(0)}).release();
        call("draw_texture_set_wrap_stage", {R(stage), R(1)}).release();
        EXPECT_EQ(snapshot(), start) << "stage " << stage;
    }
    call("draw_texture_set_smoothing_stage", {R(3), R(0)}).release();
    call("draw_texture_set_wrap_stage", {R(5), R(1)}).release();
    // One switch was turned at stage 3 and the other at stage 5, so a mix-up of switch or stage
    // fails here.
    for (int k = 0; k < kSamplerStageCount; ++k) {
        EXPECT_EQ(getStageInterpolation(k), k != 3) << k;
        EXPECT_EQ(getStageRepeat(k), k == 5) << k;
    }
    // The switches without a stage reach all stages, including the two that were set singly above.
    call("draw_texture_set_smoothing", {R(0)}).release();
    call("draw_texture_set_wrap", {R(1)}).release();
    for (int k = 0; k < kSamplerStageCount; ++k) {
        EXPECT_FALSE(getStageInterpolation(k)) << k;
        EXPECT_TRUE(getStageRepeat(k)) << k;
    }
    // Colour modulation goes to stage 0's combiners at once.
    platform::takeFakeRenderLog();
    call("draw_texture_set_colour_modulation", {R(0)}).release();
    call("draw_texture_set_colour_modulation", {R(1)}).release();
    std::vector<std::string> log;
    for (const std::string& line : platform::takeFakeRenderLog())
        if (line.rfind("setTextureStageState", 0) == 0) log.push_back(line);
    // Two calls with two lines each: 0 and 1 come from switching off, 2 and 3 from switching on.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].rfind("setTextureStageState 0 ", 0), 0u) << log[0];
    EXPECT_NE(log[0], log[2]) << "on and off send different operations";
}

// The measuring members take strings only; 'A' advances 9 and a space 4.
TEST_F(TextureBuiltins, MeasuringTakesStringsAndTheCurrentFont) {
    call("draw_set_font", {R(font_)}).release();
    EXPECT_EQ(real("draw_text_block_width", {"AA AA"}), 40);
    // The full text measures 9 + 9 + 4 + 9 + 9 = 40, over the limit of 20. Broken at the space,
    // each line is 9 + 9 = 18, and the space itself is not counted.
    EXPECT_EQ(real("draw_text_block_width_full", {"AA AA", R(-1), R(20)}), 18) << "wrapped at the space";
    const double line = real("draw_text_block_height", {"A"});
    EXPECT_GT(line, 0);
    EXPECT_EQ(real("draw_text_block_height", {"A#A"}), 2 * line);
    // The distance of 30 replaces the line height between the two lines, and the last line keeps
    // its own height, hence line + 30.
    EXPECT_EQ(real("draw_text_block_height_full", {"A#A", R(30), R(-1)}), line + 30);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    // The member does not turn a number into text: the string reader reports an error with its
    // exit code, and the result is still a real, 0.
    ErrorCapture capture(true);
    EXPECT_EQ(real("draw_text_block_width", {R(5)}), 0);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode}) << "the string reader's error";
    EXPECT_NE(ErrorCapture::lastReport().find("draw_text_block_width"), std::string::npos) << ErrorCapture::lastReport();
}

}  // namespace

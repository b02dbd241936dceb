// Device textures, render targets and the texture table over the recording
// fake device: sizes, RAW payloads, deferred creation, the target stack and
// resolves, slots, the embedded block and texture handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/graphics/image_fixtures.h"
#include "tools/embedded_textures.h"

namespace {

// Each test calls create() itself, not SetUp, so that it can first change what the fake device
// reports. The tests then check the records, the global tables and the text log of device calls.
class DeviceTextures : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        // A device left by an earlier test is released before its record is overwritten, since the
        // record is what leads to it.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        // Has to come before create(), which makes its device on whichever backend is selected.
        platform::useFakeRender();
        deferredTextureCreation = false;
        forceDxt5Textures = false;
        textureScaleFactor = 1;
    }
    // Textures and saved targets are given up while the device still exists. After that the device
    // is released and its record and the window's are reset.
    void TearDown() override {
        destroyAllTextures();
        clearPageEntryRegistry();
        popAllRenderTargets();
        // These are plain pointers to records that have been destroyed by now, so they must not
        // stay for the next test.
        for (auto& bound : boundTargetTextures) bound = nullptr;
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        deferredTextureCreation = false;
        // A test may have pointed the table at a local vector that is gone by now, so the built-in
        // block is put back.
        setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize);
        platform::useOpenGlRender();
    }
    void create() {
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        // Drops the calls made while the device was created, so that a test's log begins with its
        // own.
        platform::takeFakeRenderLog();
    }
    // rfind with position 0 can match only at the start of a line, so this counts prefixes. A test
    // gives as much of the line as it wants to fix and leaves out the rest.
    static int count(const std::vector<std::string>& log, const std::string& prefix) {
        return int(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(DeviceTextures, SizesAreRoundedOnlyForImmediatePlainTextures) {
    create();
    // All four rows ask for 100 x 60. Only the immediate texture with usage 0 grows to powers of
    // two, 128 x 64. Deferred textures and render targets keep the exact size.
    struct Case {
        bool deferred;
        uint32_t usage;
        int width, height;
    } cases[] = {{false, 0, 128, 64}, {true, 0, 100, 60}, {false, 2, 100, 60}, {true, 2, 100, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deferred " << c.deferred << " usage " << c.usage);
        deferredTextureCreation = c.deferred;
        DeviceTexture* t = createDeviceTexture(100, 60, c.usage, kTextureFormatArgb);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->width(), c.width);
        EXPECT_EQ(t->height(), c.height);
        // A deferred record has no device object until its first bind.
        EXPECT_EQ(t->texture() != nullptr, !c.deferred);
        // Every render target is in the default pool; a deferred target keeps no pixel copy.
        if (c.usage) {
            EXPECT_TRUE(t->flags & DeviceTexture::kDefaultPool);
        }
        // Three of the four cases keep a copy of their pixels. Only the deferred render target has
        // none.
        EXPECT_EQ(t->pixels == nullptr, c.usage && c.deferred);
        destroyDeviceTexture(t);
    }
}

TEST_F(DeviceTextures, DeviceMaximumCapsTheRoundedSize) {
    // The limits are set before create(), so the new device already reports them.
    platform::fakeRenderConfig.maxTextureWidth = 4096;
    platform::fakeRenderConfig.maxTextureHeight = 2048;
    create();
    // One limit serves both directions, so it is the smaller of 4096 and 2048.
    EXPECT_EQ(getMaxTextureSize(), 2048);
    DeviceTexture* t = createDeviceTexture(3000, 3000, 0, kTextureFormatArgb);
    ASSERT_NE(t, nullptr);
    // 3000 would round up to 4096, and the limit cuts that to 2048.
    EXPECT_EQ(t->width(), 2048);
    EXPECT_EQ(t->height(), 2048);
    destroyDeviceTexture(t);
    platform::fakeRenderConfig.maxTextureHeight = 4096;
    // The device is made again so that the changed height limit takes effect, which raises the
    // common limit to 4096.
    releaseRenderDevice();
    create();
    // 5000 would round up to 8192 and is cut to 4096. Zero gives 1, so the result can always be
    // used as a size.
    EXPECT_EQ(roundUpTextureSize(5000), 4096);
    EXPECT_EQ(roundUpTextureSize(1), 1);
    EXPECT_EQ(roundUpTextureSize(0), 1);
    EXPECT_EQ(roundUpTextureSize(129), 256);
}

TEST_F(DeviceTextures, RawPayloadsAreConvertedIntoThePixelCopy) {
    create();
    std::vector<uint8_t> argb = rawTexturePayload(1, 1, 0, {10, 20, 30, 40});
    // The two bytes are the value 0x1234, low byte first. From the lowest nibble up it holds A 4,
    // R 3, G 2 and B 1, so the converted pixel is 0x4321.
    std::vector<uint8_t> argb4 = rawTexturePayload(1, 1, 1, {0x34, 0x12});
    std::vector<uint8_t> unknown = rawTexturePayload(1, 1, 2, {1, 2, 3, 4});
    TextureInfo info;
    DeviceTexture* t = createTextureFromPayload(argb.data(), uint32_t(argb.size()), &info, kTextureFormatArgb);
    ASSERT_NE(t, nullptr);
    // The payload is R, G, B, A and the pixel copy B, G, R, A, so red and blue change places.
    EXPECT_EQ(std::vector<uint8_t>(t->pixels, t->pixels + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
    EXPECT_EQ(info.formatCode, kTextureFormatArgb);
    EXPECT_EQ(info.bitsPerPixel, 32);
    destroyDeviceTexture(t);

    t = createTextureFromPayload(argb4.data(), uint32_t(argb4.size()), &info, kTextureFormatArgb);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->formatCode, kTextureFormatArgb4);
    EXPECT_EQ(uint16_t(t->pixels[0] | t->pixels[1] << 8), 0x4321);
    EXPECT_EQ(info.bitsPerPixel, 16);
    auto log = platform::takeFakeRenderLog();
    // The log still holds the creation of the first 1 x 1 texture, so the format is part of the
    // prefix that tells the two apart.
    EXPECT_EQ(count(log, "createTexture 1 1 1 usage=0 format=26 pool=0"), 1);
    destroyDeviceTexture(t);

    // Pixel format 2 is refused even though the header and the number of bytes would do for
    // four-byte pixels.
    EXPECT_EQ(createTextureFromPayload(unknown.data(), uint32_t(unknown.size()), &info, kTextureFormatArgb), nullptr);
}

// An image file made into a texture at once gets level 0 only (draws never
// sample mip levels), and the memory ceiling is charged for that level alone.
TEST_F(DeviceTextures, ImageFileTexturesHaveOneLevel) {
    create();
    std::vector<uint8_t> png = readImageFixture("rgb.png");
    // Taken before creation, because other allocations may already be charged and only the
    // difference belongs to this texture.
    const size_t chargedBefore = chargedMemory();
    TextureInfo info;
    DeviceTexture* t = createTextureFromPayload(png.data(), uint32_t(png.size()), &info, kTextureFormatArgb);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->texture(), nullptr);
    EXPECT_EQ(t->texture()->levelCount(), 1);
    EXPECT_EQ(t->levelCount(), 1);
    // The 1 after the size is the level count. The space behind it keeps counts such as 10 from
    // matching.
    const std::string made = "createTexture " + std::to_string(info.width) + " " + std::to_string(info.height) + " 1 ";
    EXPECT_EQ(count(platform::takeFakeRenderLog(), made), 1) << made;
    // Four bytes for each pixel of level 0. A full chain of levels would add about a third to
    // that.
    EXPECT_EQ(chargedMemory() - chargedBefore, size_t(info.width) * info.height * 4);
    destroyDeviceTexture(t);
}

TEST_F(DeviceTextures, RawPayloadStaysAsLoadedAndBadHeadersAreRefused) {
    create();
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> payload = rawTexturePayload(2, 2, 0, pixels);
    // Conversion swaps red and blue. If it did so inside the payload, the second texture made from
    // the same bytes would get them swapped back, so the bytes are compared with this copy.
    const std::vector<uint8_t> original = payload;
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "immediate");
        deferredTextureCreation = deferred;
        DeviceTexture* a = createTextureFromPayload(payload.data(), uint32_t(payload.size()), nullptr, 6);
        DeviceTexture* b = createTextureFromPayload(payload.data(), uint32_t(payload.size()), nullptr, 6);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(payload, original);
        if (!deferred) {
            EXPECT_EQ(std::memcmp(a->pixels, b->pixels, 16), 0);
        } else {
            // A deferred record points into the caller's bytes and does not copy them, so they
            // have to stay in place for as long as the record may still be decoded.
            EXPECT_EQ(a->payload, payload.data());
        }
        destroyDeviceTexture(a);
        destroyDeviceTexture(b);
    }
    deferredTextureCreation = false;
    // Each entry breaks one rule. 2 x 2 pixels need 16 bytes and get 15. The 1 x 8193 entry has
    // all its bytes, so only the height limit can refuse it. 0x40000000 squared and times 4 wraps
    // to 0 in 32 bits, which would look small enough to fit.
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"pixels past the end", rawTexturePayload(2, 2, 0, std::vector<uint8_t>(15))},
        {"header cut short", std::vector<uint8_t>(payload.begin(), payload.begin() + 12)},
        {"width 0", rawTexturePayload(0, 2, 0, pixels)},
        {"height above 8192", rawTexturePayload(1, 8193, 1, std::vector<uint8_t>(8193 * 2))},
        {"sizes whose product wraps", rawTexturePayload(0x40000000u, 0x40000000u, 0, pixels)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        RawTextureHeader header;
        // The check returns null for a good header, so any other result is a refusal.
        EXPECT_NE(checkRawTexturePayload(b.bytes.data(), b.bytes.size(), header), nullptr);
        EXPECT_EQ(createTextureFromPayload(b.bytes.data(), uint32_t(b.bytes.size()), nullptr, 6), nullptr);
    }
}

TEST_F(DeviceTextures, DeferredRecordsMakeTheirObjectsOnFirstBindAndCanDropThem) {
    // Only device creation has to see this switch. It is set back straight after create(), even if
    // that failed, so later tests get the extended interface again.
    platform::extendedInterfaceAvailable = false;  // the plain interface: managed textures
    create();
    platform::extendedInterfaceAvailable = true;
    ASSERT_TRUE(renderDevice.plainInUse);
    deferredTextureCreation = true;
    std::vector<uint8_t> payload = rawTexturePayload(3, 2, 0, std::vector<uint8_t>(24, 7));
    DeviceTexture* t = createTextureFromPayload(payload.data(), uint32_t(payload.size()), nullptr, 6);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->texture(), nullptr);
    // Until the first bind the record only remembers its payload, and the device has not been
    // called.
    EXPECT_EQ(count(platform::takeFakeRenderLog(), "createTexture"), 0);
    bindTexture(0, t);
    EXPECT_NE(t->texture(), nullptr);
    auto log = platform::takeFakeRenderLog();
    // Exact size, and with the plain interface the managed pool is written by a lock.
    EXPECT_EQ(count(log, "createTexture 3 2 1 usage=0 format=21"), 1);
    // Exactly one lock: the managed texture is written in place and needs no second texture.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("texture", 0) == 0 && l.find(".lock 0") != std::string::npos; }),
              1);
    EXPECT_EQ(count(log, "updateTexture"), 0);
    // Drops the device object but keeps the pointer to the payload, so the next bind can build the
    // texture again.
    releaseTextureObjects(t);
    EXPECT_EQ(t->texture(), nullptr);
    EXPECT_EQ(t->payload, payload.data());
    bindTexture(0, t);
    EXPECT_NE(t->texture(), nullptr);
    destroyDeviceTexture(t);
}

TEST_F(DeviceTextures, BindingCountsSwitchesAndIgnoresStagesAboveEight) {
    create();
    DeviceTexture* a = createDeviceTexture(4, 4, 0, kTextureFormatArgb);
    DeviceTexture* b = createDeviceTexture(4, 4, 0, kTextureFormatArgb);
    // The whole log is compared below, so the calls from creating the two textures are removed
    // first.
    platform::takeFakeRenderLog();
    int32_t before = textureSwitchCount;
    bindTexture(0, a);
    bindTexture(0, a);
    bindTexture(1, b);
    // Binding `a` a second time does not count as a switch, although the log below shows that the
    // call is still passed to the device.
    EXPECT_EQ(textureSwitchCount - before, 2);
    // Stage 9 is refused before it reaches the device and leaves no line in the log.
    bindTexture(9, a);
    bindTexture(0, nullptr);
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(log, (std::vector<std::string>{"setTexture 0 texture", "setTexture 0 texture", "setTexture 1 texture",
                                             "setTexture 0 none"}));
    destroyDeviceTexture(a);
    destroyDeviceTexture(b);
}

TEST_F(DeviceTextures, TheStackHoldsEightLevels) {
    create();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(pushRenderTargets());
    // The ninth push is refused and leaves the depth at 8, so eight pops still match.
    EXPECT_FALSE(pushRenderTargets());
    EXPECT_EQ(renderTargetStack.depth, 8);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(popRenderTargets());
    EXPECT_FALSE(popRenderTargets());
    EXPECT_EQ(renderTargetStack.depth, 0);
    // Every surface reference the levels took was given back.
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(count(log, "back1.destroy") + count(log, "backdepth2.destroy"), 0);
}

TEST_F(DeviceTextures, PushBindPopRestoresTheBackBuffer) {
    create();
    DeviceTexture* target = createDeviceTexture(32, 16, 2, kTextureFormatArgb);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(pushRenderTargets());
    ASSERT_TRUE(bindRenderTarget(0, target));
    EXPECT_EQ(boundTargetTextures[0], target);
    // Index 4 is refused, and the target bound at index 0 stays bound.
    EXPECT_FALSE(bindRenderTarget(4, target));
    platform::takeFakeRenderLog();
    ASSERT_TRUE(popRenderTargets());
    auto log = platform::takeFakeRenderLog();
    // The level saved the back buffer and its depth surface, and the pop sets both again.
    EXPECT_EQ(count(log, "setRenderTarget 0 back"), 1);
    EXPECT_EQ(count(log, "setDepthStencilSurface backdepth"), 1);
    // The back buffer has no texture record, so the entry goes back to null.
    EXPECT_EQ(boundTargetTextures[0], nullptr);
    destroyDeviceTexture(target);
}

TEST_F(DeviceTextures, TargetIsResolvedOnceForEachTimeItIsDrawnInto) {
    create();
    DeviceTexture* target = createDeviceTexture(32, 16, 2, kTextureFormatArgb);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(pushRenderTargets());
    // Nothing is drawn in this test. Binding a texture as a target is enough to count as drawing
    // into it.
    ASSERT_TRUE(bindRenderTarget(0, target));  // drawn into
    ASSERT_TRUE(popRenderTargets());
    platform::takeFakeRenderLog();
    // The first bind copies the target into its texture with stretchRect. The second finds nothing
    // new and copies nothing.
    bindTexture(0, target);  // sampled twice
    bindTexture(0, target);
    ASSERT_TRUE(pushRenderTargets());
    ASSERT_TRUE(bindRenderTarget(0, target));  // drawn again
    ASSERT_TRUE(popRenderTargets());
    bindTexture(0, target);
    auto log = platform::takeFakeRenderLog();
    // Two rounds of drawing and three binds give two copies.
    EXPECT_EQ(count(log, "stretchRect target"), 2);
    destroyDeviceTexture(target);
}

TEST_F(DeviceTextures, DestroyingABoundAndPushedTargetRemovesItFirst) {
    create();
    DeviceTexture* target = createDeviceTexture(8, 8, 2, kTextureFormatArgb);
    ASSERT_TRUE(bindRenderTarget(0, target));
    // Pushing after the bind puts the target in two places, the current binding and saved level 0,
    // and destroying it has to clear both.
    ASSERT_TRUE(pushRenderTargets());
    EXPECT_EQ(renderTargetStack.levels[0].textures[0], target);
    destroyDeviceTexture(target);
    EXPECT_EQ(boundTargetTextures[0], nullptr);
    EXPECT_EQ(renderTargetStack.levels[0].textures[0], nullptr);
    // The pop restores the surface it holds a reference to, and no record.
    EXPECT_TRUE(popRenderTargets());
    EXPECT_EQ(boundTargetTextures[0], nullptr);
}

TEST_F(DeviceTextures, DestroyingThePendingBatchTextureDrawsTheBatchFirst) {
    create();
    DeviceTexture* t = createDeviceTexture(8, 8, 0, kTextureFormatArgb);
    // Batch vertices are requested inside a frame, as real drawing does.
    beginRenderFrame();
    // Leaves three vertices of 24 bytes waiting in the batch with `t` as their texture.
    ASSERT_NE(allocBatchVertices(PrimitiveKind::TriangleList, t, 24, 3), nullptr);
    destroyDeviceTexture(t);
    // Only the pointer value is compared. The batch must not keep the address of a destroyed
    // texture, as it would use it at the next draw.
    EXPECT_NE(vertexBatch.texture, t);
    endRenderFrame();
}

TEST_F(DeviceTextures, DefaultPoolUploadsGoThroughAStagingTexture) {
    create();
    ASSERT_FALSE(renderDevice.plainInUse);  // the extended interface puts textures in the default pool
    DeviceTexture* t = createDeviceTexture(2, 1, 0, kTextureFormatArgb);
    // Cleared after the texture itself was made, so the createTexture line counted below can only
    // be the staging texture.
    platform::takeFakeRenderLog();
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(uploadTexturePixels(t, 0, 2, 1, pixels));
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(count(log, "createTexture 2 1 1 usage=0 format=21 pool=2"), 1);
    EXPECT_EQ(count(log, "updateTexture"), 1);
    // These are the bytes that updateTexture carried, which shows that the pixels arrived
    // unchanged.
    EXPECT_EQ(std::vector<uint8_t>(platform::fakeLastUpdatedTextureBytes().begin(),
                                   platform::fakeLastUpdatedTextureBytes().begin() + 8),
              std::vector<uint8_t>(pixels, pixels + 8));
    destroyDeviceTexture(t);
}

// The same set-up under a second suite name, for tests that work with table ids and handles.
class TextureTables : public DeviceTextures {};

TEST_F(TextureTables, FreedSlotsAreReusedFirst) {
    create();
    const uint8_t pixel[4] = {1, 2, 3, 4};
    // Ids are slot numbers and start at 0 in each test, because TearDown empties the table.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(createTextureFromPixels(1, 1, pixel, 4), i);
    freeTexture(3);
    EXPECT_FALSE(textureExists(3));
    // The hole at 3 is filled before the table grows, and the next texture gets 5.
    EXPECT_EQ(createTextureFromPixels(1, 1, pixel, 4), 3);
    EXPECT_EQ(createTextureFromPixels(1, 1, pixel, 4), 5);
    freeTexture(99);
    freeTexture(-1);
    // Slots 0 to 5. Freeing 99 and -1 changes nothing.
    EXPECT_EQ(textureTable.count(), 6);
}

TEST_F(TextureTables, PixelsOfTheExactSizeAreRawAnythingElseAPayload) {
    create();
    std::vector<uint8_t> data(16, 0x55);
    // 2 x 2 pixels of four bytes are exactly 16 bytes, so these are taken as pixels. With 15 the
    // bytes are treated as a payload with a header.
    int32_t exact = createTextureFromPixels(2, 2, data.data(), 16);
    int32_t payload = createTextureFromPixels(2, 2, data.data(), 15);
    ASSERT_TRUE(textureExists(exact) && textureExists(payload));
    ASSERT_NE(getDeviceTexture(exact)->texture(), nullptr);
    EXPECT_EQ(getDeviceTexture(exact)->pixels[0], 0x55);
    // Fifteen bytes are neither RAW nor an image: a loaded slot without a device texture.
    DeviceTexture* failed = getDeviceTexture(payload);
    EXPECT_TRUE(failed == nullptr || failed->texture() == nullptr);
    // Binding a slot that has no texture must do nothing harmful. The call passes by returning.
    bindTextureSlot(payload);
}

TEST_F(TextureTables, QueriesOfInvalidIdsAnswerTheDefaults) {
    create();
    std::vector<uint8_t> pixels(100 * 10 * 4, 0xFF);
    int32_t id = createTextureFromPixels(100, 10, pixels.data(), pixels.size());
    // The immediate texture is rounded up to 128 x 16, so the image covers 100/128 of its width
    // and 10/16 of its height.
    EXPECT_FLOAT_EQ(getTextureUvWidth(id), 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(getTextureUvHeight(id), 10.0f / 16.0f);
    // One id below the table, one just past the last slot and one far above it.
    for (int32_t bad : {-1, id + 1, 16384}) {
        EXPECT_FALSE(textureExists(bad));
        EXPECT_EQ(getDeviceTexture(bad), nullptr);
        EXPECT_EQ(getTextureUvWidth(bad), 1.0f);
        EXPECT_FALSE(uploadSlotPixels(bad, pixels.data()));
    }
}

TEST_F(TextureTables, GlyphCoverageBecomesWhiteWithThatAlpha) {
    create();
    const uint8_t coverage[3] = {0x80, 0x00, 0xFF};
    int32_t id = createGlyphTexture(3, 1, coverage);
    ASSERT_TRUE(textureExists(id));
    uint32_t p[3];
    std::memcpy(p, getDeviceTexture(id)->pixels, sizeof p);
    // Read as a 32-bit value the pixel is 0xAARRGGBB, so the coverage lands in the top byte above
    // white.
    EXPECT_EQ(p[0], 0x80FFFFFFu);
    EXPECT_EQ(p[1], 0x00FFFFFFu);
    EXPECT_EQ(p[2], 0xFFFFFFFFu);
    // A failed upload frees the slot.
    platform::fakeRenderConfig.failTextureLockCount = -1;
    // The next free slot's number, since no slot has been freed before. The failed call takes that
    // slot and has to give it back, so the id must not exist afterwards.
    int32_t count = textureTable.count();
    EXPECT_EQ(createGlyphTexture(3, 1, coverage), -1);
    EXPECT_FALSE(textureExists(count));
}

// Kinds 1 and 2 get the float formats, while 0 and 4 both use the ordinary 32-bit format.
TEST_F(TextureTables, RenderTargetKindsSelectTheirFormats) {
    create();
    platform::takeFakeRenderLog();
    struct Case {
        int32_t kind, deviceFormat;
    } cases[] = {{0, 21}, {1, 111}, {2, 114}, {4, 21}};
    for (const Case& c : cases) {
        int32_t id = createRenderTargetTexture(50, 20, true, false, c.kind);
        ASSERT_TRUE(textureExists(id));
        auto log = platform::takeFakeRenderLog();
        EXPECT_EQ(count(log, "createTexture 50 20 1 usage=1 format=" + std::to_string(c.deviceFormat)), 1) << c.kind;
        // The target keeps its exact 50 x 20, so the image fills the whole width.
        EXPECT_FLOAT_EQ(getTextureUvWidth(id), 1.0f);
    }
}

TEST_F(TextureTables, EmbeddedBlockIsCheckedAgainstItsSize) {
    create();
    std::vector<uint8_t> raw = rawTexturePayload(2, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    // The second payload is no valid texture. The table checks only where payloads lie, not what
    // is in them, so the block is accepted.
    std::vector<uint8_t> block = embeddedTextureBlock({raw, {9, 9, 9}});
    ASSERT_TRUE(setEmbeddedTextureTable(block.data(), block.size()));
    EXPECT_EQ(embeddedTextureCount(), 2);
    EXPECT_EQ(embeddedTextureSize(0), raw.size());
    EXPECT_EQ(std::vector<uint8_t>(embeddedTextureData(0), embeddedTextureData(0) + raw.size()), raw);
    // Index 2 is one past the last entry. The three queries answer null or 0 and do not read
    // beyond the table.
    EXPECT_EQ(embeddedTextureData(2), nullptr);
    EXPECT_EQ(embeddedTextureSize(2), 0u);
    EXPECT_EQ(loadEmbeddedTexture(2), nullptr);
    DeviceTexture* t = loadEmbeddedTexture(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width(), 2);
    destroyDeviceTexture(t);
    // The range begins at the block's first byte, and the byte before it is outside.
    EXPECT_TRUE(isInEmbeddedTextureTable(block.data()));
    EXPECT_FALSE(isInEmbeddedTextureTable(block.data() - 1));

    // Each copy spoils one field of a good block. Here the low byte of the count changes from 2 to
    // 255, so the entries alone would run past the end.
    std::vector<uint8_t> hugeCount = block;
    hugeCount[0] = 0xFF;
    std::vector<uint8_t> pastEnd = block;
    pastEnd[8] = uint8_t(block.size());  // payload 0 starts at the end and runs past it
    std::vector<uint8_t> wrapping = block;
    std::memset(&wrapping[4], 0xFF, 4);  // size 0xFFFFFFFF: offset + size wraps
    for (const auto* bad : {&hugeCount, &pastEnd, &wrapping}) {
        EXPECT_FALSE(setEmbeddedTextureTable(bad->data(), bad->size()));
        // A refused block also removes the table that was set before, so nothing can still be
        // loaded from it.
        EXPECT_EQ(embeddedTextureCount(), 0);
        EXPECT_EQ(loadEmbeddedTexture(0), nullptr);
    }
    // Three bytes cannot hold even the 4-byte count.
    EXPECT_FALSE(setEmbeddedTextureTable(block.data(), 3));
}

TEST_F(TextureTables, HandlesNameSlotsOrPageEntriesAndNothingElse) {
    create();
    const uint8_t pixel[4] = {1, 2, 3, 4};
    int32_t a = createTextureFromPixels(1, 1, pixel, 4);
    int32_t b = createTextureFromPixels(1, 1, pixel, 4);
    TexturePageEntry entry{};
    entry.setTexture(int16_t(b));
    TextureHandle page = registerPageEntry(&entry);
    // Registering an entry twice returns the handle it already has.
    EXPECT_EQ(registerPageEntry(&entry), page);
    // Plain handles are slot numbers, and a page handle leads through its entry to slot b. A
    // tagged number that was never registered, a number past the slots and a negative number all
    // answer -1.
    struct Case {
        TextureHandle handle;
        int32_t slot;
    } cases[] = {{a, a}, {b, b}, {-1, -1}, {page, b}, {TextureHandle(kPageHandleTag | 7), -1}, {12345, -1},
                 {int32_t(0x80000000u), -1}};
    for (const Case& c : cases) EXPECT_EQ(textureSlotOfHandle(c.handle), c.slot) << std::hex << c.handle;
    EXPECT_EQ(pageEntryOfHandle(page), &entry);
    EXPECT_EQ(pageEntryOfHandle(a), nullptr);
    freeTexture(b);
    // The entry is still registered, but the slot it names is gone, so its handle no longer gives
    // a slot.
    EXPECT_EQ(textureSlotOfHandle(page), -1);
    // A forgotten entry's handle names nothing, and registering it again gives a new handle.
    unregisterPageEntry(&entry);
    EXPECT_EQ(pageEntryOfHandle(page), nullptr);
    TextureHandle again = registerPageEntry(&entry);
    EXPECT_NE(again, page);
    EXPECT_EQ(pageEntryOfHandle(again), &entry);
    // The registry holds the address of `entry`, which lives on this function's stack, so it has
    // to be removed before the test returns.
    unregisterPageEntry(&entry);
}

TEST_F(TextureTables, LoaderHookRefusesABadRawHeaderAndMakesSlots) {
    create();
    installTextureTableHooks();
    std::vector<uint8_t> good = rawTexturePayload(1, 1, 0, {1, 2, 3, 4});
    // The hook returns the new slot's id, which the loader stores in place of the file's index.
    int32_t id = textureCreator(good.data(), uint32_t(good.size()), 0, false, 0);
    EXPECT_TRUE(textureExists(id));
    // The header promises 4 x 4 pixels, 64 bytes, and only 4 follow.
    std::vector<uint8_t> bad = rawTexturePayload(4, 4, 0, {1, 2, 3, 4});
    // A bad header has its own result, separate from the -1 for an entry without bytes, so the
    // loader can tell a damaged file from an empty entry.
    EXPECT_EQ(textureCreator(bad.data(), uint32_t(bad.size()), 0, false, 1), kTexturePayloadRefused);
    EXPECT_EQ(textureCreator(nullptr, 0, 0, false, 2), -1);
    // The hook is global, so it is replaced here by one that returns the index and makes no
    // textures.
    textureCreator = [](const uint8_t*, uint32_t, int32_t, bool, uint32_t index) -> int32_t { return int32_t(index); };
}

}  // namespace

// Background drawing read from the quads it queues on the recording fake
// device: every operation, on a background of a page entry and on one of its
// own texture, matches its drawer called directly with the values it should
// hand on; a stretch to nothing draws nothing.
#include "graphics/draw2d/background_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "data/background.h"
#include "data/texture_pages.h"
#include "graphics/draw2d/textured_quads.h"
#include "tests/support/fake_batch_device.h"

namespace {

// Checks background drawing without a GPU by comparing the vertices that reach a recording fake
// device. Each operation runs once on a background backed by a page entry and once on one with its
// own texture, and each result must equal that of the lower-level drawer called directly. Both
// backgrounds are 40 x 20, so one set of expected arguments serves for both. The fixture owns the
// page entry, and the vertex record is shared static state that quadsOf empties around every draw.
class BackgroundDrawing : public ::testing::Test {
protected:
    FakeBatchDevice device;
    TexturePageEntry entry{};
    Background fromPage, fromTexture;

    void SetUp() override {
        // The view covers 0..100 in both directions.
        device.open(100, 100);
        // The page background is a 40 x 20 rectangle of a larger page; the
        // other one has a 40 x 20 texture of its own.
        const int32_t page = device.addTexture(64, 32);
        // The source rectangle spans x 8 to 48 and y 4 to 24, inside the 64 x 32 page and away
        // from its corner, so a drawer that ignored the offset would give other texture
        // coordinates.
        const uint16_t fields[10] = {8, 4, 40, 20, 0, 0, 40, 20, 40, 20};
        for (int f = 0; f < 10; ++f) entry.setField(f, fields[f]);
        entry.setTexture(int16_t(page));
        fromPage.pageEntry = &entry;
        fromPage.width = 40;
        fromPage.height = 20;
        fromTexture.texture = device.addTexture(40, 20);
        fromTexture.width = 40;
        fromTexture.height = 20;
    }
    void TearDown() override {
        fromTexture.texture = -1;  // the stand-in's slot: nothing to free
        device.close();
    }
    template <typename Draw>
    static std::vector<TexturedVertex> quadsOf(Draw draw) {
        // The first take throws away vertices left from earlier draws; the second returns just
        // those that draw() queued.
        FakeBatchDevice::take();
        draw();
        return FakeBatchDevice::take();
    }
};

TEST_F(BackgroundDrawing, EachOperationReachesItsDrawerWithItsValues) {
    // Computed in double and then narrowed to float, because the vertices are compared for
    // equality and a differently rounded angle could shift them.
    const float quarterTurn = float(90.0 * M_PI / 180.0);
    // draw runs on both backgrounds; the other two give the reference quads, one from the page
    // entry and one from the texture id.
    struct Case {
        const char* what;
        std::function<void(const Background&)> draw;
        std::function<void(TexturePageEntry*)> entryDrawer;
        std::function<void(int32_t)> textureDrawer;
    };
    // Arguments mostly differ within a call, so swapped ones change the quads. The stretched case
    // turns a size into scales: 80 / 40 = 2 across and 10 / 20 = 0.5 down. Operations without an
    // origin or angle of their own must hand on zeros.
    const Case cases[] = {
        {"plain", [](const Background& b) { drawBackgroundAt(b, 3, 4); },
         [](TexturePageEntry* e) { drawPageEntry(e, 3, 4); }, [](int32_t t) { drawTexture(t, 3, 4); }},
        {"transformed: the angle in radians",
         [](const Background& b) { drawBackgroundTransformed(b, 5, 6, 2, -1, 90, 0x0000FF, 0.5f); },
         [&](TexturePageEntry* e) { drawPageEntryTransformed(e, 0, 0, 5, 6, 2, -1, quarterTurn, 0x0000FF, 0.5f); },
         [&](int32_t t) { drawTextureTransformed(t, 0, 0, 5, 6, 2, -1, quarterTurn, 0x0000FF, 0.5f); }},
        {"stretched: the scale from the size",
         [](const Background& b) { drawBackgroundStretched(b, 1, 2, 80, 10, 0x00FF00, 1); },
         [](TexturePageEntry* e) { drawPageEntryTransformed(e, 0, 0, 1, 2, 2, 0.5f, 0, 0x00FF00, 1); },
         [](int32_t t) { drawTextureTransformed(t, 0, 0, 1, 2, 2, 0.5f, 0, 0x00FF00, 1); }},
        {"part: unturned", [](const Background& b) { drawBackgroundPart(b, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF0000, 0.25f); },
         [](TexturePageEntry* e) { drawPageEntryPart(e, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF0000, 0.25f); },
         [](int32_t t) { drawTexturePart(t, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF0000, 0.25f); }},
        {"general: the angle in radians",
         [](const Background& b) { drawBackgroundGeneral(b, 1, 2, 3, 4, 5, 6, 7, 8, 90, 1, 2, 3, 4, 0.75f); },
         [&](TexturePageEntry* e) { drawPageEntryGeneral(e, 1, 2, 3, 4, 5, 6, 7, 8, quarterTurn, 1, 2, 3, 4, 0.75f); },
         [&](int32_t t) { drawTextureGeneral(t, 1, 2, 3, 4, 5, 6, 7, 8, quarterTurn, 1, 2, 3, 4, 0.75f); }},
        {"tiled: no origin",
         [](const Background& b) { drawBackgroundTiled(b, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 0xABCDEF, 1); },
         [](TexturePageEntry* e) { drawPageEntryTiled(e, 0, 0, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 0xABCDEF, 1); },
         [](int32_t t) { drawTextureTiled(t, 0, 0, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 0xABCDEF, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto page = quadsOf([&] { c.draw(fromPage); });
        // Two empty lists would compare equal, so a draw that queued nothing has to fail here
        // first.
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page, quadsOf([&] { c.entryDrawer(&entry); }));
        const auto own = quadsOf([&] { c.draw(fromTexture); });
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own, quadsOf([&] { c.textureDrawer(fromTexture.texture); }));
        EXPECT_NE(page, own) << "the two sources differ in their texels";
    }
}

TEST_F(BackgroundDrawing, StretchedToNothingDrawsNothing) {
    struct Case {
        float w, h;
        // The last two cases have a usable target size but a background size of 0 or -1, for which
        // the scale would be infinite or negative. NAN needs its own case because every ordered
        // comparison with it is false, so a plain test for w <= 0 would let it through.
        int32_t ownW, ownH;
    } cases[] = {{0, 10, 40, 20},   {10, 0, 40, 20}, {-5, 10, 40, 20},
                 {NAN, 10, 40, 20}, {10, 10, 0, 20}, {10, 10, 40, -1}};
    for (const Case& c : cases) {
        // Only the background's own size changes; the page entry keeps its 40 x 20 rectangle, so
        // an empty result must come from the size check and not from an empty source.
        fromPage.width = c.ownW;
        fromPage.height = c.ownH;
        EXPECT_TRUE(quadsOf([&] { drawBackgroundStretched(fromPage, 0, 0, c.w, c.h, 0xFFFFFF, 1); }).empty())
            << c.w << " x " << c.h << " of " << c.ownW << " x " << c.ownH;
    }
}

}  // namespace

// Surfaces over the recording fake device: ids, the application surface, the
// target stack with its saved views, releases, and the drawing wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/images/dib_image.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "vm/runtime_error.h"

namespace {

// The viewport and the 2D view in force.
struct View {
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    float x, y, width, height, angle;
    // The floats compare exactly. That holds here because the expected views use whole numbers,
    // which a float stores without rounding.
    bool operator==(const View&) const = default;
};

// GoogleTest finds this through the namespace of View and uses it in failure messages, which would
// otherwise show the raw bytes of the struct.
void PrintTo(const View& v, std::ostream* out) {
    *out << "viewport (" << v.viewportX << ", " << v.viewportY << ", " << v.viewportWidth << ", " << v.viewportHeight
         << ") view (" << v.x << ", " << v.y << ", " << v.width << ", " << v.height << ", " << v.angle << ")";
}

// The code under test keeps its state in globals, so each test starts by rebuilding that state and
// ends by putting it back.
class Surfaces : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        // A device still held from earlier is released first, because the assignment below
        // overwrites the pointers to it.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        // The fake has to be chosen before the device is created, so that the device comes from
        // it.
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        installSurfaceHooks();
        resetState();
        setViewport(0, 0, 640, 480);
        setView2D(0, 0, 640, 480, 0);
        resetRuntimeErrorState();
        errorDialogsOff = true;
        // Drops the calls logged during setup, so a test that reads the log finds only its own.
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        // Pending vertices are drawn while the device and their textures still exist. The device
        // itself goes only after surfaces, textures and targets have been let go.
        flushBatch();
        releaseAllSurfaceTextures();
        destroyAllTextures();
        popAllRenderTargets();
        resetState();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        resetRuntimeErrorState();
        errorDialogsOff = false;
        platform::useOpenGlRender();
    }
    static void resetState() {
        destroySurfaceMap();
        // Restarting the counter lets the tests expect exact ids beginning at 0.
        nextSurfaceId = 0;
        // -1 marks a slot with no surface bound.
        std::fill(std::begin(boundSurfaceIds), std::end(boundSurfaceIds), -1);
        surfaceViewStack.depth = 0;
        applicationSurface = ApplicationSurfaceState{};
        customProjectionFlag = false;
    }
    // The viewport and the 2D view live in two different globals; one snapshot of both lets a test
    // compare them together.
    static View currentView() {
        const GraphicsState& g = graphicsState;
        return View{g.viewportX, g.viewportY, g.viewportWidth, g.viewportHeight, currentView2D.x, currentView2D.y,
                    currentView2D.width, currentView2D.height, currentView2D.angle};
    }
    // Matches any entry that contains the text, so a test need not spell out the whole logged
    // call.
    static bool logHas(const std::vector<std::string>& log, const std::string& text) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

TEST_F(Surfaces, IdsGrowAndAreNeverReused) {
    // A third argument of -1 asks for a new id; any other value names an existing surface.
    EXPECT_EQ(createSurface(32, 16, -1), 0);
    EXPECT_EQ(createSurface(32, 16, -1), 1);
    EXPECT_EQ(createSurface(8, 8, -1), 2);
    EXPECT_TRUE(freeSurface(1, false));
    EXPECT_FALSE(freeSurface(1, false)) << "already gone";
    // Id 1 is free by now, yet the counter moves on from 2 to 3.
    EXPECT_EQ(createSurface(4, 4, -1), 3);
    EXPECT_FALSE(surfaceExists(1));
    EXPECT_EQ(getSurfaceWidth(1), -1);
    EXPECT_EQ(getSurfaceHeight(1), -1);
    EXPECT_EQ(getSurfaceTexture(1), -1);
    EXPECT_EQ(getSurfaceWidth(0), 32);
    EXPECT_EQ(getSurfaceHeight(0), 16);
    EXPECT_TRUE(textureExists(getSurfaceTexture(2)));

    // An existing id re-creates its texture; an id without a record is refused.
    int32_t oldTexture = getSurfaceTexture(2);
    EXPECT_EQ(createSurface(10, 12, 2), 2);
    EXPECT_EQ(getSurfaceWidth(2), 10);
    EXPECT_NE(getSurfaceTexture(2), -1);
    EXPECT_EQ(getSurfaceHeight(2), 12);
    // Surfaces 0, 2 and 3 hold one loaded texture each, which makes 3; a leaked old texture would
    // make 4. Counting avoids relying on which table slot the new texture receives.
    EXPECT_EQ(std::count_if(textureTable.entries.begin(), textureTable.entries.end(),
                            [](const auto& e) { return e->loaded; }),
              3)
        << "the replaced texture " << oldTexture << " is freed";
    EXPECT_EQ(createSurface(10, 12, 7), -1);
    EXPECT_FALSE(surfaceExists(7));

    // Resizing keeps the id; clearing drops the texture but keeps the record.
    EXPECT_TRUE(resizeSurface(0, 50, 40));
    EXPECT_EQ(getSurfaceWidth(0), 50);
    EXPECT_TRUE(clearSurfaceTexture(3));
    EXPECT_TRUE(surfaceExists(3));
    EXPECT_EQ(getSurfaceTexture(3), -1);
    // Width 0 means a record without a texture, while -1 means there is no such surface.
    EXPECT_EQ(getSurfaceWidth(3), 0);
    EXPECT_FALSE(clearSurfaceTexture(9));
    EXPECT_FALSE(resizeSurface(9, 4, 4));
}

TEST_F(Surfaces, TheApplicationSurfaceAnswersItsRecordedSize) {
    int32_t id = createSurface(64, 48, -1);
    ASSERT_GE(id, 0);
    // Once the id is registered here, size queries answer the recorded 100 x 50 instead of the 64
    // x 48 the surface was created with.
    applicationSurface.surfaceId = id;
    applicationSurface.width = 100;
    applicationSurface.height = 50;
    EXPECT_EQ(getSurfaceWidth(id), 100);
    EXPECT_EQ(getSurfaceHeight(id), 50);
    EXPECT_FALSE(freeSurface(id, false)) << "kept unless forced";
    EXPECT_TRUE(surfaceExists(id));

    // Resizing this surface also updates the record, from 100 x 50 to 80 x 60.
    EXPECT_TRUE(resizeSurface(id, 80, 60));
    EXPECT_EQ(applicationSurface.width, 80);
    EXPECT_EQ(applicationSurface.height, 60);

    // A failed re-creation removes the surface and records 1 x 1.
    platform::fakeRenderConfig.failTextureCount = 1;
    EXPECT_FALSE(resizeSurface(id, 90, 70));
    EXPECT_FALSE(surfaceExists(id));
    EXPECT_EQ(applicationSurface.width, 1);
    EXPECT_EQ(applicationSurface.height, 1);
    EXPECT_EQ(getSurfaceWidth(id), -1);

    // One more failure, this time for a brand-new surface. The call answers -1, and neither the
    // surface map nor the texture table may keep anything of it.
    platform::fakeRenderConfig.failTextureCount = 1;
    EXPECT_EQ(createSurface(16, 16, -1), -1);
    EXPECT_EQ(surfaceMap.count(), 0) << "a new surface whose texture fails is removed again";
    for (int32_t t = 0; t < textureTable.count(); ++t) EXPECT_FALSE(textureExists(t)) << "no empty slot is left";
}

TEST_F(Surfaces, NestedTargetsRestoreTheViewsBeforeThem) {
    // The two sizes differ, so the viewport alone shows which target is in force.
    int32_t a = createSurface(32, 16, -1), b = createSurface(20, 10, -1);
    setView2D(5, 6, 320, 240, 0);
    // The flag is true before a is bound and false before b, so the two resets must bring back
    // false and then true.
    customProjectionFlag = true;
    const View before = currentView();

    ASSERT_TRUE(setSurfaceTarget(0, a));
    // Binding slot 0 sets both the viewport and the view to the whole surface, starting at the
    // origin with no rotation.
    EXPECT_EQ(currentView(), (View{0, 0, 32, 16, 0, 0, 32, 16, 0}));
    EXPECT_EQ(boundSurfaceIds[0], a);
    // The fractions reveal how a view is saved: 1.75 comes back as 1, where rounding would give 2,
    // and 2.25 comes back as 2.
    setView2D(1.75f, 2.25f, 100, 50, 10);
    customProjectionFlag = false;

    ASSERT_TRUE(setSurfaceTarget(0, b));
    EXPECT_EQ(currentView(), (View{0, 0, 20, 10, 0, 0, 20, 10, 0}));
    EXPECT_EQ(surfaceViewStack.depth, 2);

    ASSERT_TRUE(resetSurfaceTarget());
    EXPECT_EQ(currentView(), (View{0, 0, 32, 16, 1, 2, 100, 50, 10})) << "the view saved before b, truncated";
    EXPECT_EQ(boundSurfaceIds[0], a);
    EXPECT_FALSE(customProjectionFlag);

    ASSERT_TRUE(resetSurfaceTarget());
    // This view returns exactly, since 5, 6, 320 and 240 are already whole and truncation changes
    // nothing.
    EXPECT_EQ(currentView(), before);
    EXPECT_EQ(boundSurfaceIds[0], -1);
    EXPECT_TRUE(customProjectionFlag);

    EXPECT_FALSE(resetSurfaceTarget()) << "the render-target stack is empty";
    EXPECT_EQ(currentView(), before);
    EXPECT_EQ(surfaceViewStack.depth, 0);
}

TEST_F(Surfaces, OtherSlotsSaveNoLevel) {
    int32_t a = createSurface(32, 16, -1), b = createSurface(32, 16, -1);
    ASSERT_TRUE(setSurfaceTarget(0, a));
    // Binding slot 1 records the surface id but pushes no view, so the depth stays at the 1 that
    // slot 0 made.
    ASSERT_TRUE(setSurfaceTarget(1, b));
    EXPECT_EQ(boundSurfaceIds[1], b);
    EXPECT_EQ(surfaceViewStack.depth, 1);
    // One reset clears both slots: the level saved when slot 0 was bound holds the ids from that
    // moment, when slot 1 was still -1.
    ASSERT_TRUE(resetSurfaceTarget());
    EXPECT_EQ(boundSurfaceIds[1], -1) << "restored from the level slot 0 saved";
    EXPECT_EQ(boundSurfaceIds[0], -1);

    // Slots 4 and -1 are out of range and id 99 was never created; each call is refused without
    // pushing a level.
    EXPECT_FALSE(setSurfaceTarget(4, a));
    EXPECT_FALSE(setSurfaceTarget(-1, a));
    EXPECT_FALSE(setSurfaceTarget(0, 99));
    EXPECT_TRUE(clearSurfaceTexture(b));
    EXPECT_FALSE(setSurfaceTarget(1, b)) << "no texture";
    EXPECT_EQ(surfaceViewStack.depth, 0);
}

TEST_F(Surfaces, ANinthNestedTargetIsReportedAndRefused) {
    std::vector<int32_t> ids;
    // The widths run from 8 to 16, so the current view identifies the surface being drawn to.
    for (int i = 0; i < 9; ++i) ids.push_back(createSurface(8 + i, 8, -1));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(setSurfaceTarget(0, ids[size_t(i)])) << i;
    const View eighth = currentView();
    EXPECT_EQ(errorSeenFlag, 0);
    // All eight levels are taken. The refusal has to leave the depth, the bound id and the view as
    // the eighth target set them.
    EXPECT_FALSE(setSurfaceTarget(0, ids[8]));
    EXPECT_EQ(errorSeenFlag, 1) << "an error is reported";
    EXPECT_FALSE(gameAborting) << "and it is not fatal";
    EXPECT_EQ(surfaceViewStack.depth, 8);
    EXPECT_EQ(boundSurfaceIds[0], ids[7]);
    EXPECT_EQ(currentView(), eighth);
    // Exactly eight resets succeed and the next one fails, so the refused ninth target left
    // nothing on the render-target stack either.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(resetSurfaceTarget()) << i;
    EXPECT_FALSE(resetSurfaceTarget());
}

TEST_F(Surfaces, FreeingABoundSurfaceResetsTheTargetFirst) {
    int32_t a = createSurface(32, 16, -1);
    const View before = currentView();
    ASSERT_TRUE(setSurfaceTarget(0, a));
    // The surface is still bound in slot 0. Its target is undone as part of the release, which
    // empties both stacks and brings back the earlier view.
    EXPECT_TRUE(freeSurface(a, false));
    EXPECT_EQ(surfaceViewStack.depth, 0);
    EXPECT_EQ(renderTargetStack.depth, 0);
    EXPECT_EQ(boundSurfaceIds[0], -1);
    EXPECT_EQ(currentView(), before);
}

TEST_F(Surfaces, ReleasingAllLeavesNoSurfaceAndNoApplicationSurface) {
    int32_t a = createSurface(32, 16, -1), b = createSurface(8, 8, -1), app = createSurface(64, 64, -1);
    applicationSurface.surfaceId = app;
    // The texture ids are noted beforehand, because a released surface can no longer be asked for
    // its texture.
    int32_t textures[3] = {getSurfaceTexture(a), getSurfaceTexture(b), getSurfaceTexture(app)};
    // One surface is bound so that releasing them all also has to undo a target.
    ASSERT_TRUE(setSurfaceTarget(0, b));
    releaseAllSurfaceTextures();
    for (int32_t id : {a, b, app}) EXPECT_FALSE(surfaceExists(id)) << id;
    for (int32_t t : textures) EXPECT_FALSE(textureExists(t)) << t;
    EXPECT_EQ(surfaceMap.count(), 0);
    EXPECT_EQ(applicationSurface.surfaceId, kNoApplicationSurface);
    EXPECT_EQ(surfaceViewStack.depth, 0) << "the bound surface's target was reset";
    // Ids 0 to 2 were used above. Emptying the map does not restart the counter, so the next id is
    // 3.
    EXPECT_EQ(createSurface(8, 8, -1), 3) << "ids still never come back";
}

TEST_F(Surfaces, WrappersDrawNothingForBadSizesAndFormatsFollowTheKind) {
    int32_t id = createSurface(32, 16, -1);
    // A zero width or a negative height is turned down before any vertex is queued, which the
    // untouched batch kind confirms.
    EXPECT_FALSE(drawSurfaceStretched(id, 0, 0, 0, 10, 0xFFFFFF, 1));
    EXPECT_FALSE(drawSurfaceStretched(id, 0, 0, 10, -1, 0xFFFFFF, 1));
    EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::None) << "nothing pending";
    EXPECT_TRUE(drawSurfaceStretched(id, 0, 0, 64, 8, 0xFFFFFF, 1));
    EXPECT_NE(vertexBatch.primitiveKind, PrimitiveKind::None);
    flushBatch();
    // These four wrappers answer false for a missing surface without raising an error;
    // drawSurfacePart below also answers false but reports one.
    EXPECT_FALSE(drawSurface(99, 0, 0));
    EXPECT_FALSE(drawSurfaceTransformed(99, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(drawSurfaceGeneral(99, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1));
    EXPECT_FALSE(drawSurfaceTiled(99, 0, 0, 1, 1, true, true, 0, 0, 10, 10, 0xFFFFFF, 1));
    EXPECT_EQ(errorSeenFlag, 0);
    EXPECT_FALSE(drawSurfacePart(99, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
    EXPECT_EQ(errorSeenFlag, 1) << "a missing surface's part is a runtime error";
    EXPECT_FALSE(gameAborting);

    // The log is emptied here and taken again after each creation, so a format found in it belongs
    // to the call just before.
    platform::takeFakeRenderLog();
    EXPECT_GE(createSurfaceWithFormat(8, 8, -1, 1), 0);
    EXPECT_TRUE(logHas(platform::takeFakeRenderLog(), "format=111"));  // R16F
    EXPECT_GE(createSurfaceWithFormat(8, 8, -1, 2), 0);
    EXPECT_TRUE(logHas(platform::takeFakeRenderLog(), "format=114"));  // R32F
    EXPECT_GE(createSurfaceWithFormat(8, 8, -1, 0), 0);
    EXPECT_TRUE(logHas(platform::takeFakeRenderLog(), "format=21"));  // 32-bit colour
}

TEST_F(Surfaces, WithoutADeviceTargetsAndReadsAnswerFalseOrNull) {
    int32_t id = createSurface(16, 16, -1);
    // The pointer is only set aside, not released, so the surface keeps its texture. It has to be
    // put back before the test ends, because TearDown releases the device through it.
    platform::RenderDeviceApi* device = renderDevice.device;
    renderDevice.device = nullptr;
    EXPECT_FALSE(setSurfaceTarget(0, id));
    EXPECT_FALSE(resetSurfaceTarget());
    EXPECT_FALSE(readSurfaceRegionAsDib(id, 0, 0, 4, 4));
    renderDevice.device = device;
    EXPECT_FALSE(readSurfaceRegionAsDib(99, 0, 0, 4, 4));
    EXPECT_TRUE(readSurfaceRegionAsDib(id, 0, 0, 4, 4));
}

}  // namespace

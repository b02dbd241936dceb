// The vertex batch over the recording fake: appending and flushing in each
// storage mode, the buffer pool across frames, the adapter workaround, buffer
// records, declarations and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/process_control.h"
#include "data/game_options.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/device_texture.h"
#include "platform/error_dialog.h"
#include "platform/fake_render.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// Exit codes in the order the handler received them. Because recordExit returns instead of ending
// the process, code after a fatal error keeps running, and tests can check what the batch does
// next.
std::vector<int> exits;
void recordExit(int code) { exits.push_back(code); }

// rfind with position 0 can only match at the very start of a line, so this is a prefix test. Log
// order is kept, which is why callers may read [0] as the earliest matching call.
std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}
// The prefix also matches "drawPrimitiveUp", so draws from a vertex buffer and draws from user
// memory are counted alike in each storage mode.
std::vector<std::string> draws(const std::vector<std::string>& log) { return linesStarting(log, "drawPrimitive"); }

const char* modeName(BatchBufferMode mode) {
    switch (mode) {
        case BatchBufferMode::SharedBuffer: return "shared";
        case BatchBufferMode::PooledBuffers: return "pooled";
        default: return "user";
    }
}

// Gives each test a fresh fake device inside an open frame, with an empty render log and with
// process exits recorded. Device, batch and error state are globals, so whatever a test changes
// must be undone in TearDown or by the test itself.
class Batch : public testing::Test {
protected:
    void SetUp() override {
        // A device left over from earlier must be released before the struct is overwritten on the
        // next line, or its pointers would be lost.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        // The backend has to be chosen before createRenderDevice, which would otherwise create the
        // device on whichever backend was selected last.
        platform::useFakeRender();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        errorDialogsOff = true;
        previousExit = setProcessExitHandler(recordExit);
        exits.clear();
        resetRuntimeErrorState();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        // Drops the calls made by device creation and the first state apply, so that a test's
        // first log holds only its own calls and buffer numbers can be read from vb0 up.
        platform::takeFakeRenderLog();
        textureA.setWidth(4);
        textureB.setWidth(8);
    }
    // Closes the frame that SetUp opened, so a test that ends a frame itself must begin another
    // before it returns. Formats and device go before the globals are put back, and the OpenGL
    // backend is selected last.
    void TearDown() override {
        endRenderFrame();
        releaseRenderDevice();
        releaseAllVertexFormats();
        renderDevice = RenderDevice{};
        setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
        setProcessExitHandler(previousExit);
        errorDialogsOff = false;
        resetRuntimeErrorState();
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
        platform::useOpenGlRender();
    }
    // Two quads' worth of textured vertices (a triangle list of 6 each).
    static void quad(const DeviceTexture* texture, float x) {
        // The third argument picks the vertex layout: a small value such as 24 is the byte size of
        // a built-in layout, here drawn as fvf 0x142, while custom formats pass their handle
        // instead. The assertion below only leaves this helper, so the calling test carries on
        // after a failure.
        auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, texture, 24, 6));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 6; ++i) v[i] = TexturedVertex{x + float(i), 0, 0, 0xFFFFFFFF, 0, 0};
    }
    // Gives an empty string when there is no message or it has no text, so a search in the result
    // simply fails instead of reading through a null pointer.
    static std::string lastError() { return lastErrorMessage && lastErrorMessage->text ? lastErrorMessage->text : ""; }

    DeviceTexture textureA, textureB;
    ProcessExitHandler previousExit = nullptr;
};

// Tests loop over these within one frame and one device, so each pass also switches mode on a
// batch that the previous pass has already used.
const BatchBufferMode kModes[] = {BatchBufferMode::UserMemory, BatchBufferMode::SharedBuffer,
                                  BatchBufferMode::PooledBuffers};

// Requests are only collected until something forces a draw. A new request joins the pending one
// when kind, layout, texture and render states still match; otherwise the pending vertices are
// drawn first.
TEST_F(Batch, QuadsOfOneTextureShareADrawUnlessAStateChangesBetween) {
    for (BatchBufferMode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        setBatchBufferMode(int32_t(mode));
        platform::takeFakeRenderLog();
        quad(&textureA, 0);
        quad(&textureA, 10);
        flushBatch();
        auto one = draws(platform::takeFakeRenderLog());
        ASSERT_EQ(one.size(), 1u);
        // Two quads give 12 vertices, so 12 / 3 = 4 triangles in one call. The user memory form
        // logs kind, count and stride; the buffer form logs kind, start vertex and count.
        EXPECT_EQ(one[0], mode == BatchBufferMode::UserMemory ? "drawPrimitiveUp 4 4 24" : "drawPrimitive 4 0 4");

        quad(&textureA, 0);
        // A render state requested between the quads.
        renderStateCache.setRenderState(kRenderStateAlphaBlending,
                                        renderStateCache.getRenderState(kRenderStateAlphaBlending) ? 0 : 1);
        // The state was flipped relative to its current value, so it is a real change on each pass
        // of the mode loop. The first quad must be drawn under the old state, which leaves this
        // one to a second draw.
        quad(&textureA, 10);
        flushBatch();
        EXPECT_EQ(draws(platform::takeFakeRenderLog()).size(), 2u);

        quad(&textureA, 0);
        quad(&textureB, 10);  // another texture
        quad(nullptr, 20);    // no texture is a texture key of its own
        flushBatch();
        EXPECT_EQ(draws(platform::takeFakeRenderLog()).size(), 3u);
    }
}

// Vertices of a strip or fan depend on the ones before them, so joining two requests would create
// primitives between the shapes. Two equal requests in a row must therefore give two draws.
TEST_F(Batch, StripsAndFansAreNeverAppendedTo) {
    for (BatchBufferMode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        setBatchBufferMode(int32_t(mode));
        platform::takeFakeRenderLog();
        for (PrimitiveKind kind : {PrimitiveKind::TriangleStrip, PrimitiveKind::TriangleFan, PrimitiveKind::LineStrip}) {
            ASSERT_NE(allocBatchVertices(kind, nullptr, 16, 4), nullptr);
            ASSERT_NE(allocBatchVertices(kind, nullptr, 16, 4), nullptr);
        }
        flushBatch();
        auto lines = draws(platform::takeFakeRenderLog());
        ASSERT_EQ(lines.size(), 6u);
        // Four vertices make 4 - 2 = 2 triangles as a strip or fan and 4 - 1 = 3 lines as a line
        // strip. The start vertex stays 0 even for the second shape, because the position in the
        // buffer is passed as the stream offset.
        const char* expected[] = {"5 0 2", "5 0 2", "6 0 2", "6 0 2", "3 0 3", "3 0 3"};
        const char* expectedUp[] = {"5 2 16", "5 2 16", "6 2 16", "6 2 16", "3 3 16", "3 3 16"};
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], mode == BatchBufferMode::UserMemory ? std::string("drawPrimitiveUp ") + expectedUp[i]
                                                                    : std::string("drawPrimitive ") + expected[i]);
    }
}

// A caller may reserve for the worst case and hand back what it did not fill. The count runs 6 - 2
// = 4, then 4 + 2 = 6, then 6 - 2 = 4, which leaves two lines for the flush.
TEST_F(Batch, VerticesGivenBackAreNotDrawnAndTheNextRequestFollowsOn) {
    for (BatchBufferMode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        setBatchBufferMode(int32_t(mode));
        platform::takeFakeRenderLog();
        auto* v = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 6));
        ASSERT_NE(v, nullptr);
        // Only the first four of the six reserved vertices are written, since the last two are
        // about to be given back.
        for (int i = 0; i < 4; ++i) v[i] = ColourVertex{float(i), 0, 0, 0xFF000000u | uint32_t(i)};
        returnBatchVertices(2);
        auto* w = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 2));
        EXPECT_EQ(w, v + 4);  // the given-back room is reused
        returnBatchVertices(2);
        flushBatch();
        auto lines = draws(platform::takeFakeRenderLog());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], mode == BatchBufferMode::UserMemory ? "drawPrimitiveUp 2 2 16" : "drawPrimitive 2 0 2");
        // Giving back more than the batch holds empties it, and no further.
        ASSERT_NE(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 4), nullptr);
        // Taking 100 from a batch of 4 must stop at zero. The request further down shows that the
        // emptied batch still accepts vertices and draws its one line.
        returnBatchVertices(100);
        flushBatch();
        EXPECT_TRUE(draws(platform::takeFakeRenderLog()).empty());
        auto* x = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 2));
        ASSERT_NE(x, nullptr);
        flushBatch();
        EXPECT_EQ(draws(platform::takeFakeRenderLog()).size(), 1u);
    }
}

// Counts round down to whole primitives: 3 / 2 = 1 line, 7 / 3 = 2 triangles, and a strip of one
// vertex gives 1 - 1 = 0 lines. A count of zero must skip the device call altogether.
TEST_F(Batch, PrimitiveCountsFollowTheKind) {
    struct Case {
        int32_t kind, vertices;
        const char* draw;  // null: nothing drawn
    } cases[] = {
        {2, 3, "drawPrimitiveUp 2 1 16"},  // a line list of 3 draws one line
        {4, 2, nullptr},                    // a triangle list of 2 draws nothing
        {4, 7, "drawPrimitiveUp 4 2 16"},
        {1, 5, "drawPrimitiveUp 1 5 16"},
        {3, 1, nullptr},
        {5, 2, nullptr},
        {9, 3, "drawPrimitiveUp 1 3 16"},  // an unknown kind draws points
    };
    // In this mode the draw call itself logs the primitive count and the stride, so one line of
    // log is enough to check each case.
    setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
    for (const Case& c : cases) {
        ASSERT_NE(allocBatchVertices(c.kind, nullptr, 16, c.vertices), nullptr);
        flushBatch();
        auto lines = draws(platform::takeFakeRenderLog());
        if (!c.draw) {
            EXPECT_TRUE(lines.empty()) << c.kind << " " << c.vertices;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.kind << " " << c.vertices;
            EXPECT_EQ(lines[0], c.draw);
        }
    }
}

// Walks the shared buffer through its life: created at the start capacity, replaced when one
// request exceeds it, appended to while there is room, and rewound with a discard when the rest is
// too small.
TEST_F(Batch, SharedBufferTooSmallIsReplacedByOneOfDoubledCapacity) {
    const int64_t start = kSharedBufferStartCapacity;
    const std::string startText = std::to_string(start), doubled = std::to_string(2 * start);
    setBatchBufferMode(int32_t(BatchBufferMode::SharedBuffer));
    ASSERT_NE(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 24, 6), nullptr);
    auto log = platform::takeFakeRenderLog();
    ASSERT_EQ(linesStarting(log, "createVertexBuffer").size(), 1u);
    EXPECT_EQ(linesStarting(log, "createVertexBuffer")[0], "createVertexBuffer " + startText + " usage=0x200 fvf=0x0 pool=2");
    EXPECT_EQ(linesStarting(log, "vb0.lock")[0], "vb0.lock 0 " + startText + " 0x2000");  // discard at offset 0

    // One vertex more than the buffer holds: it is replaced by one of twice the capacity.
    const int32_t big = int32_t(start / 24 + 1);
    ASSERT_NE(allocBatchVertices(PrimitiveKind::TriangleList, &textureA, 24, big), nullptr);
    log = platform::takeFakeRenderLog();
    // The six vertices pending in the old buffer are drawn (6 / 3 = 2 triangles) before that
    // buffer is released. Released first, they would be lost.
    EXPECT_EQ(linesStarting(log, "drawPrimitive")[0], "drawPrimitive 4 0 2");
    EXPECT_EQ(linesStarting(log, "vb0.release").size(), 1u);
    EXPECT_EQ(linesStarting(log, "createVertexBuffer")[0], "createVertexBuffer " + doubled + " usage=0x200 fvf=0x0 pool=2");
    EXPECT_EQ(vertexBatch.sharedCapacity, 2 * start);
    flushBatch();
    platform::takeFakeRenderLog();

    // The next batch appends behind it with no-overwrite, at a byte offset.
    const int64_t written = int64_t(big) * 24;
    ASSERT_NE(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 2), nullptr);
    flushBatch();
    log = platform::takeFakeRenderLog();
    // The lock covers the whole rest of the buffer, not just the 32 bytes requested, so later
    // appends to the same batch can use the same lock.
    EXPECT_EQ(linesStarting(log, "vb1.lock")[0],
              "vb1.lock " + std::to_string(written) + " " + std::to_string(2 * start - written) + " 0x1000");
    EXPECT_EQ(linesStarting(log, "setStreamSource")[0], "setStreamSource 0 vb1 " + std::to_string(written) + " 16");
    EXPECT_EQ(linesStarting(log, "setFvf")[0], "setFvf 0x42");

    // A request that does not fit behind the written part starts again at 0 with discard.
    ASSERT_NE(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, int32_t(start / 16)), nullptr);
    // The big batch and the two line vertices already take more than half of the doubled buffer.
    // Start / 16 vertices of 16 bytes need about half of it, so they cannot fit behind.
    log = platform::takeFakeRenderLog();
    EXPECT_EQ(linesStarting(log, "vb1.lock")[0], "vb1.lock 0 " + doubled + " 0x2000");
    // The request fits the capacity once the position is back at 0, so rewinding is enough and no
    // larger buffer is made.
    EXPECT_TRUE(linesStarting(log, "createVertexBuffer").empty());
}

// Within a frame a pooled buffer is filled from front to back. Once the frame ends its position
// returns to 0, but it is handed out again only after four full frames, so new data does not
// overwrite vertices from recent frames.
TEST_F(Batch, PooledBuffersAreRewoundAtFrameEndAndRestFourFrames) {
    setBatchBufferMode(int32_t(BatchBufferMode::PooledBuffers));
    // Frame 0: one buffer takes both batches, discard first, then no-overwrite.
    quad(&textureA, 0);
    quad(&textureB, 0);
    flushBatch();
    auto log = platform::takeFakeRenderLog();
    ASSERT_EQ(linesStarting(log, "createVertexBuffer").size(), 1u);
    EXPECT_EQ(linesStarting(log, "createVertexBuffer")[0],
              "createVertexBuffer " + std::to_string(kPooledMinimumCapacity * 24) + " usage=0x200 fvf=0x142 pool=2");
    auto locks = linesStarting(log, "vb0.lock");
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0], "vb0.lock 0 " + std::to_string(kPooledMinimumCapacity * 24) + " 0x2000");
    // The first quad took 6 * 24 = 144 bytes, so the second lock starts there and spans the
    // remaining capacity less six vertices.
    EXPECT_EQ(locks[1], "vb0.lock 144 " + std::to_string((kPooledMinimumCapacity - 6) * 24) + " 0x1000");
    auto sources = linesStarting(log, "setStreamSource");
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[1], "setStreamSource 0 vb0 144 24");
    DynamicVertexBuffer* first = vertexBatch.head;
    ASSERT_NE(first, nullptr);
    // Pooled positions count vertices, not bytes: two quads of 6 give 12.
    EXPECT_EQ(first->writePosition, 12);
    endRenderFrame();
    EXPECT_EQ(first->writePosition, 0);
    // The frame of last use must survive the rewind, since the resting time is measured from it.
    EXPECT_EQ(first->lastUsedFrame, 0);
    EXPECT_EQ(first->flags & DynamicVertexBuffer::kUsedThisFrame, 0u);
    EXPECT_EQ(vertexBatch.frameNumber, 1);

    // Frames 1 to 4 each need a buffer of their own; frame 5 takes the first again.
    for (int frame = 1; frame <= 5; ++frame) {
        beginRenderFrame();
        platform::takeFakeRenderLog();
        quad(&textureA, 0);
        flushBatch();
        log = platform::takeFakeRenderLog();
        // Frames 1 to 4 find the earlier buffers still resting and create vb1 to vb4. In frame 5
        // the buffer of frame 0 has rested through frames 1 to 4, so vb0 is locked again and
        // nothing is created.
        size_t expected = frame <= 4 ? size_t(frame) : 0;
        EXPECT_EQ(linesStarting(log, "vb" + std::to_string(expected) + ".lock").size(), 1u) << "frame " << frame;
        EXPECT_EQ(linesStarting(log, "createVertexBuffer").size(), frame <= 4 ? 1u : 0u) << "frame " << frame;
        endRenderFrame();
    }
    // Balances the endRenderFrame in TearDown.
    beginRenderFrame();
}

// With this adapter setting a buffer is used for one draw only. Each draw would otherwise cost a
// buffer of the usual size, so the minimum capacity of new ones drops at the end of the frame.
TEST_F(Batch, SecondWorkaroundStopsAppendsAfterADrawAndShrinksThePool) {
    renderDevice.batchWorkaround = true;
    setBatchBufferMode(int32_t(BatchBufferMode::PooledBuffers));
    quad(&textureA, 0);
    quad(&textureB, 0);
    flushBatch();
    auto log = platform::takeFakeRenderLog();
    EXPECT_EQ(linesStarting(log, "createVertexBuffer").size(), 2u);  // nothing appended to the drawn one
    // Moving the position to the capacity marks the buffer as full, so the ordinary check for room
    // rejects it until it is rewound.
    EXPECT_EQ(vertexBatch.head->writePosition, vertexBatch.head->capacity);
    endRenderFrame();
    EXPECT_EQ(vertexBatch.minimumPooledCapacity, kWorkaroundPooledMinimumCapacity);
    beginRenderFrame();
    platform::takeFakeRenderLog();
    quad(&textureA, 0);
    // The buffer is created by the request itself, so the log can be read without a flush. 98304
    // bytes are 4096 vertices of 24 bytes, against 65536 vertices without the workaround.
    log = platform::takeFakeRenderLog();
    ASSERT_EQ(linesStarting(log, "createVertexBuffer").size(), 1u);
    EXPECT_EQ(linesStarting(log, "createVertexBuffer")[0], "createVertexBuffer 98304 usage=0x200 fvf=0x142 pool=2");
}

// Types 1 to 6 map to the device type one lower, while 0 and 7 fall back to 0; usages 0 and 15
// likewise fall back to 0. The index counts earlier elements of the same engine usage, not device
// usage: usages 5 and 6 both become device usage 1, yet each starts at index 0, while the second
// and third usage 4 get 1 and 2.
TEST_F(Batch, DeclarationsMapEveryTypeAndUsageAndCountUsageIndices) {
    // (engine type, engine usage) -> (device type, device usage, usage index).
    struct Element {
        int32_t type, usage;
        uint8_t deviceType, deviceUsage, index;
    } elements[] = {
        {1, 1, 0, 0, 0},  {2, 2, 1, 10, 0}, {3, 3, 2, 3, 0},  {4, 4, 3, 5, 0},   {5, 5, 4, 1, 0},
        {6, 6, 5, 1, 0},  {7, 7, 0, 6, 0},  {0, 8, 0, 6, 0},  {1, 9, 0, 7, 0},   {1, 10, 0, 8, 0},
        {1, 11, 0, 9, 0}, {1, 12, 0, 11, 0}, {1, 13, 0, 12, 0}, {1, 14, 0, 13, 0}, {1, 15, 0, 0, 0},
        {2, 4, 1, 5, 1},  {2, 4, 1, 5, 2},  {1, 1, 0, 0, 1},  {5, 2, 4, 10, 1},  {1, 0, 0, 0, 0},
    };
    auto* format = new VertexFormat;
    // Each element is added with a bit of its own; the 20 elements reach bit 19, which fits in 32
    // bits.
    uint32_t bit = 1;
    for (const Element& e : elements) {
        format->addElement(e.type, e.usage, bit);
        bit <<= 1;
    }
    registerVertexFormat(format);
    createVertexDeclaration(format);
    ASSERT_NE(format->declaration, nullptr);
    const auto& made = platform::fakeLastDeclaration();
    ASSERT_EQ(made.size(), std::size(elements));
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made[i].stream, 0);
        // Offsets are compared with those the format worked out while elements were added, so this
        // only shows that they are passed on unchanged.
        EXPECT_EQ(made[i].offset, format->elements[i].offset);
        EXPECT_EQ(made[i].type, elements[i].deviceType);
        EXPECT_EQ(made[i].method, 0);
        EXPECT_EQ(made[i].usage, elements[i].deviceUsage);
        EXPECT_EQ(made[i].usageIndex, elements[i].index);
    }
}

// A custom format is named by its handle where built-in layouts pass their size. Its stride is the
// sum of its elements, 8 + 4 + 8 = 20 bytes, and the draw uses a declaration with the fvf set to
// 0.
TEST_F(Batch, CustomFormatsDrawWithTheirDeclarationAndAStrideOfZeroDrawsNothing) {
    auto* format = new VertexFormat;
    format->addElement(2, 1, 1);
    format->addElement(5, 2, 2);
    format->addElement(2, 4, 4);
    registerVertexFormat(format);  // its declaration is made when it is first drawn
    auto* empty = registerVertexFormat(new VertexFormat);
    for (BatchBufferMode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        setBatchBufferMode(int32_t(mode));
        platform::takeFakeRenderLog();
        ASSERT_NE(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, format->handle, 3), nullptr);
        flushBatch();
        auto log = platform::takeFakeRenderLog();
        ASSERT_EQ(draws(log).size(), 1u);
        EXPECT_EQ(draws(log)[0], mode == BatchBufferMode::UserMemory ? "drawPrimitiveUp 4 1 20" : "drawPrimitive 4 0 1");
        EXPECT_EQ(linesStarting(log, "setFvf")[0], "setFvf 0x0");
        EXPECT_EQ(linesStarting(log, "setVertexDeclaration")[0], "setVertexDeclaration declaration");

        // No elements: a stride of 0 reserves nothing and draws nothing.
        EXPECT_NE(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, empty->handle, 3), nullptr);
        // Both requests return a non-null pointer although their stride is 0, so non-null alone
        // does not mean there is room for vertices.
        EXPECT_NE(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 0x1000000 | 77, 3), nullptr);  // no such format
        flushBatch();
        log = platform::takeFakeRenderLog();
        EXPECT_TRUE(draws(log).empty());
        EXPECT_TRUE(linesStarting(log, "createVertexBuffer").empty());
    }
    EXPECT_EQ(vertexSizeFromFormat(uint32_t(format->handle)), 20);
    // Sizes add up from the fvf bits: 16 for the four-component position and 4 for the colour give
    // 20. Below, 16 + 4 + 8 for one texture coordinate pair is 28, and 12 + 12 for the normal + 4
    // + 8 is 36.
    EXPECT_EQ(vertexSizeFromFormat(0x4002 | 0x40), 20);  // four-component position instead of the plain one
    EXPECT_EQ(vertexSizeFromFormat(0x4 | 0x40 | 0x100), 28);
    EXPECT_EQ(vertexSizeFromFormat(0x152), 36);
}

TEST_F(Batch, ABufferNoPoolCanMakeIsTheFatalError) {
    // One bit per pool number, so 0x7 refuses pools 0, 1 and 2 and no attempt can succeed.
    platform::fakeRenderConfig.refusedVertexBufferPools = 0x7;
    setBatchBufferMode(int32_t(BatchBufferMode::PooledBuffers));
    void* v = allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 24, 6);
    // Execution only gets here because the recording handler returns. The message reports 65536 *
    // 24 = 1572864 bytes and zero buffers, as refused creations are not counted.
    EXPECT_EQ(exits, std::vector<int>{BuiltinErrorExitCode});
    EXPECT_NE(lastError().find("Unable to create a vertex buffer of 1572864 bytes (0 buffers, 0 KB created)"),
              std::string::npos)
        << lastError();
    // Both pools were tried: dynamic in system memory, then write-only in the default pool.
    auto creates = linesStarting(platform::takeFakeRenderLog(), "createVertexBuffer");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[1], "createVertexBuffer 1572864 usage=0x8 fvf=0x142 pool=0");
    // Should the game go on, the request still has memory of its own.
    ASSERT_NE(v, nullptr);
    // Writes all 144 requested bytes, because a caller that was given a pointer will fill it
    // without knowing that creation failed.
    std::memset(v, 0, 6 * 24);

    // The default pool alone still makes a buffer, one that is not dynamic: its locks carry no flags.
    exits.clear();
    platform::fakeRenderConfig.refusedVertexBufferPools = 1u << platform::kPoolSystemMemory;
    quad(&textureA, 0);
    quad(&textureB, 0);
    flushBatch();
    EXPECT_TRUE(exits.empty());
    // The prefix "vb" takes in every call on a buffer, not only locks. The first one is a lock of
    // the whole buffer with flags 0, as the discard and no-overwrite flags are meant for dynamic
    // buffers.
    auto locks = linesStarting(platform::takeFakeRenderLog(), "vb");
    ASSERT_GE(locks.size(), 2u);
    EXPECT_EQ(locks[0], "vb0.lock 0 1572864 0x0");
}

// Sizes must be computed in 64 bits: 2147483647 * 36 wrapped to 32 bits would look like a request
// that could be served. Unlike the small request in the pool failure test, this one ends in null.
TEST_F(Batch, RequestsTooLargeForAnyBufferAreRefusedWithoutWrapping) {
    setBatchBufferMode(int32_t(BatchBufferMode::SharedBuffer));
    // 2^31 - 1 vertices of 36 bytes: 77 GB, far past what a 32-bit size could hold.
    EXPECT_EQ(allocBatchVertices(PrimitiveKind::PointList, nullptr, 36, 0x7FFFFFFF), nullptr);
    EXPECT_FALSE(exits.empty());
    // The shared buffer's capacity doubled past the request's 77,309,411,292 bytes.
    EXPECT_NE(lastError().find("of 137438953472 bytes"), std::string::npos) << lastError();
    // A refused request leaves no batch open, so the flush has nothing to draw from a buffer that
    // does not exist.
    EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::None);
    flushBatch();
    EXPECT_TRUE(draws(platform::takeFakeRenderLog()).empty());
    // The next ordinary request is served as before.
    exits.clear();
    resetRuntimeErrorState();
    ASSERT_NE(allocBatchVertices(PrimitiveKind::PointList, nullptr, 36, 10), nullptr);
    flushBatch();
    EXPECT_TRUE(exits.empty());
    // The huge capacity that could not be created is not remembered; the next request creates a
    // buffer of the start capacity again.
    EXPECT_EQ(vertexBatch.sharedCapacity, kSharedBufferStartCapacity);
    EXPECT_EQ(draws(platform::takeFakeRenderLog()), std::vector<std::string>{"drawPrimitive 1 0 10"});
}

// Buffer records are vertex buffers owned by the caller, outside the batch's own storage. A failed
// fill is reported through the last error and a false result, without ending the process.
TEST_F(Batch, BufferRecordsFillDrawAndReportFillFailures) {
    setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
    DynamicVertexBuffer record;
    // The size is given in vertices here: 3 * 16 bytes for fvf 0x42 make 48, in a write-only
    // buffer of the default pool.
    ASSERT_TRUE(createDynamicVertexBuffer(&record, 0x42, 3, 0));
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "createVertexBuffer")[0],
              "createVertexBuffer 48 usage=0x8 fvf=0x42 pool=0");
    const ColourVertex triangle[3] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 3}};
    // The source array holds just 48 bytes, so without the cap the copy would read past its end as
    // well as overrun the buffer.
    ASSERT_TRUE(fillDynamicVertexBuffer(&record, triangle, 1000));  // at most the capacity
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "vb0.lock")[0], "vb0.lock 0 48 0x0");
    const auto& bytes = platform::fakeVertexBufferBytes(0);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(std::memcmp(bytes.data(), triangle, 48), 0);

    quad(&textureA, 0);  // pending batch is drawn first
    // The pending quad was requested earlier, so it must reach the device first to keep the
    // drawing order. It is lines[0]; the record's triangle is lines[1].
    drawVertexBuffer(PrimitiveKind::TriangleList, 3, &textureB, &record);
    auto lines = draws(platform::takeFakeRenderLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "drawPrimitive 4 0 1");

    platform::fakeRenderConfig.failLockCount = 1;
    EXPECT_FALSE(fillDynamicVertexBuffer(&record, triangle, 48));
    EXPECT_TRUE(exits.empty());  // not fatal
    EXPECT_NE(lastError().find("Unable to lock a vertex buffer"), std::string::npos) << lastError();
    // The single lock failure was used up by the fill above, so this fill locks successfully and
    // fails only when it unlocks.
    platform::fakeRenderConfig.failUnlockCount = 1;
    EXPECT_FALSE(fillDynamicVertexBuffer(&record, triangle, 48));
    EXPECT_NE(lastError().find("Unable to unlock a vertex buffer"), std::string::npos) << lastError();
    EXPECT_TRUE(exits.empty());

    // Byte units with dynamic usage.
    DynamicVertexBuffer bytesRecord;
    // With these flags 100 is the size in bytes; counted in vertices it would have been 1600.
    ASSERT_TRUE(createDynamicVertexBuffer(&bytesRecord, 0x42, 100, 2 | 8));
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "createVertexBuffer")[0],
              "createVertexBuffer 100 usage=0x200 fvf=0x42 pool=2");
    EXPECT_EQ(vertexBatch.buffersCreated, 2);
    // 48 + 100 bytes; buffer records are added to the same totals that the fatal error message
    // reports.
    EXPECT_EQ(vertexBatch.bytesCreated, 148);
    destroyDynamicVertexBuffer(&record, false);
    destroyDynamicVertexBuffer(&bytesRecord, false);
    // One call per buffer, its release.
    EXPECT_EQ(linesStarting(platform::takeFakeRenderLog(), "vb").size(), 2u);
}

// A clear done as a drawing borrows transforms and render states that the game has set, so each of
// them must be back afterwards, both in the engine's copies and on the device.
TEST_F(Batch, ClearByDrawingDrawsAQuadAndRestoresTransformsAndStates) {
    renderDevice.clearByDrawing = true;
    setBatchBufferMode(int32_t(BatchBufferMode::PooledBuffers));
    Matrix4 view = identityMatrix4(), projection = identityMatrix4(), world = identityMatrix4();
    // Each matrix differs from identity in a different entry, so one that is left at identity or
    // swapped with another shows up in the comparison.
    view.m[12] = 5;
    projection.m[0] = 2.0f / 640;
    world.m[13] = -3;
    setTransform(0, view);
    setTransform(1, projection);
    setTransform(2, world);
    renderStateCache.setRenderState(kRenderStateCulling, 2);
    // Taken from renderDevice and not from the local matrices, so the comparison is with what
    // setTransform actually stored.
    Matrix4 before[3] = {renderDevice.transforms[0], renderDevice.transforms[1], renderDevice.transforms[2]};
    RenderStateCache statesBefore = renderStateCache;

    quad(&textureA, 0);  // pending drawing goes first
    platform::takeFakeRenderLog();
    clearRenderTargets(0x80112233, 0.25f, 9, 7);
    auto log = platform::takeFakeRenderLog();
    EXPECT_TRUE(linesStarting(log, "clear").empty());
    auto lines = draws(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "drawPrimitive 5 0 2");
    // The clear's states reach the device before its strip.
    auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    auto strip = at("drawPrimitive 5 0 2");
    for (const std::string& state :
         {"setRenderState " + std::to_string(platform::kStateZFunction) + " 8",
          "setRenderState " + std::to_string(platform::kStateCullMode) + " 1",
          "setRenderState " + std::to_string(platform::kStateZEnable) + " 1"})
        EXPECT_LT(at(state), strip) << state;
    // The strip's corners at the depth, in the device colour.
    const auto& bytes = platform::fakeVertexBufferBytes(1);
    // With all three transforms at identity, corners from -1 to 1 cover the whole target. Red and
    // blue change places for the device, so 0x80112233 becomes 0x80332211.
    const ColourVertex expected[4] = {{-1, -1, 0.25f, 0x80332211}, {-1, 1, 0.25f, 0x80332211},
                                      {1, -1, 0.25f, 0x80332211}, {1, 1, 0.25f, 0x80332211}};
    ASSERT_GE(bytes.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof expected), 0);
    EXPECT_EQ(linesStarting(log, "setTransform").size(), 6u);  // three to identity, three back
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ(std::memcmp(renderDevice.transforms[kind].m, before[kind].m, sizeof before[kind].m), 0) << kind;
    // Checks the device's own projection as well, since restoring only the engine's copy would
    // leave later draws using identity.
    EXPECT_EQ(std::memcmp(platform::fakeTransform(platform::kTransformStateProjection), before[1].m, 64), 0);
    EXPECT_TRUE(renderDevice.halfPixelCorrection);
    EXPECT_EQ(std::memcmp(renderStateCache.requested, statesBefore.requested, sizeof statesBefore.requested), 0);
    EXPECT_EQ(renderStateCache.depth, statesBefore.depth);

    // Depth only: no colour writes.
    clearRenderTargets(0, 1, 0, 2);
    log = platform::takeFakeRenderLog();
    EXPECT_LT(at("setRenderState " + std::to_string(platform::kStateColourWriteEnable) + " 0"),
              at("drawPrimitive 5 0 2"));
}

// The user memory switch beats everything, the vertex declarations switch comes next and selects
// pooled buffers, and only then does the options file decide, where 0 is user memory, 1 pooled and
// 2 shared.
TEST_F(Batch, StorageModeComesFromTheCommandLineElseTheOptionsFile) {
    struct Case {
        bool userMemoryDraw, vertexDeclarations;
        int32_t optionsMode;
        BatchBufferMode expected;
    } cases[] = {
        {false, false, 0, BatchBufferMode::UserMemory},   {false, false, 1, BatchBufferMode::PooledBuffers},
        {false, false, 2, BatchBufferMode::SharedBuffer}, {true, false, 2, BatchBufferMode::UserMemory},
        {false, true, 0, BatchBufferMode::PooledBuffers}, {true, true, 1, BatchBufferMode::UserMemory},
    };
    // These settings are globals that the fixture does not reset, so the test puts them back
    // itself.
    CommandLineSwitches savedSwitches = commandLineSwitches;
    OptionsFileSettings savedOptions = optionsFileSettings;
    for (const Case& c : cases) {
        commandLineSwitches.userMemoryDraw = c.userMemoryDraw;
        commandLineSwitches.vertexDeclarations = c.vertexDeclarations;
        optionsFileSettings.vertexBatchMode = c.optionsMode;
        applyBatchBufferModeSettings();
        EXPECT_EQ(getBatchBufferMode(), int32_t(c.expected)) << c.userMemoryDraw << c.vertexDeclarations << c.optionsMode;
    }
    commandLineSwitches = savedSwitches;
    optionsFileSettings = savedOptions;
    // The draw built-in's numbering; other values change nothing, and each change flushes.
    setBatchBufferMode(0);
    quad(&textureA, 0);
    setBatchBufferMode(7);
    EXPECT_EQ(getBatchBufferMode(), 0);
    // The pending quad is drawn even though 7 is no known mode and the mode stays 0, so the flush
    // does not depend on the value being accepted.
    EXPECT_EQ(draws(platform::takeFakeRenderLog()).size(), 1u);
    vertexBatch.userMemoryFlag = true;  // user memory wins, but the getter answers the shared flag first
    EXPECT_EQ(getBatchBufferMode(), 0);
}

}  // namespace

// Script vertex buffers through their built-ins on the recording fake device:
// the validating and the fast writers, growth, drawing through the batch (and
// its split), freezing, creation from script buffers, and every fatal error.
// Expected bytes come from Python's struct module and slicing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "io/buffer_hooks.h"
#include "io/buffer_vertex.h"
#include "platform/fake_render.h"
#include "tests/graphics/vertex_family_calls.h"
#include "tests/support/hex_text.h"
#include "tests/support/run_process.h"

namespace {

// The bytes a Python expression gives (a bytes value), as hexadecimal.
std::string python(const std::string& expression) {
    std::string output;
    // The shell receives the expression inside single quotes, so callers must use double quotes
    // within it.
    const std::string command = "/usr/bin/python3 -c 'import struct; print((" + expression + ").hex())'";
    EXPECT_EQ(runProcess(command, output), 0) << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// The string is built from a range, so zero bytes are kept and do not end it.
std::string hexOf(const std::vector<uint8_t>& bytes) { return hexText(std::string(bytes.begin(), bytes.end())); }

// The bytes of the last device vertex buffer the fake made.
std::vector<uint8_t> lastFakeVertexBuffer() {
    // The fake gives no bytes for an index past its last buffer, so n stops at the number of
    // buffers; with none, the result is empty.
    size_t n = 0;
    while (!platform::fakeVertexBufferBytes(n).empty()) ++n;
    return n ? platform::fakeVertexBufferBytes(n - 1) : std::vector<uint8_t>{};
}

// The prefix also matches "drawPrimitiveUp", so draws from ordinary memory and from device buffers
// are both kept, in log order.
std::vector<std::string> draws(const std::vector<std::string>& log) {
    std::vector<std::string> found;
    for (const std::string& line : log)
        if (line.rfind("drawPrimitive", 0) == 0) found.push_back(line);
    return found;
}

// The helpers go through ok(), so an unexpected error while a test prepares its buffers fails that
// test too.
class VertexBuffers : public VertexFamily {
protected:
    // Position (two floats), colour, texture coordinate: stride 20.
    int32_t positionColourUv() { return format({"xy", "rgba", "uv"}); }
    // The buffer is left open for writing. The caller has to close it before freezing it, which is
    // refused on an open buffer.
    int32_t openBuffer(int32_t handle) {
        const int32_t id = int32_t(ok("vertex_buffer_new"));
        ok("vertex_buffer_open_write", {r(id), r(handle)});
        return id;
    }
    // One vertex by the validating writers in the format's order.
    void vertex(int32_t id, float x, float y, uint32_t colour) {
        // The third of these calls completes the vertex and raises the vertex total by one.
        ok("vertex_buffer_put_xy", {r(id), r(x), r(y)});
        ok("vertex_buffer_put_packed_argb", {r(id), r(colour)});
        ok("vertex_buffer_put_uv", {r(id), r(0.25), r(0.75)});
    }
};

TEST_F(VertexBuffers, TheFamilyRegistersItsRowsInOrder) {
    const char* names[] = {
        "vertex_buffer_new", "vertex_buffer_new_sized", "vertex_buffer_free", "vertex_buffer_open_write",
        "vertex_buffer_close_write", "vertex_buffer_put_xy", "vertex_buffer_put_xyz", "vertex_buffer_put_rgb_alpha",
        "vertex_buffer_put_packed_argb", "vertex_buffer_put_uv", "vertex_buffer_put_normal_vector",
        "vertex_buffer_put_f1", "vertex_buffer_put_f2", "vertex_buffer_put_f3", "vertex_buffer_put_f4",
        "vertex_buffer_put_bytes4", "vertex_buffer_draw", "vertex_buffer_make_static", "vertex_buffer_vertex_total",
        "vertex_buffer_byte_capacity", "vertex_buffer_new_from_buffer", "vertex_buffer_new_from_buffer_range"};
    // These run parallel to the names. The buffer id counts as an argument, so put_xyz takes four:
    // the id and three coordinates.
    const int32_t counts[] = {0, 1, 1, 2, 1, 3, 4, 3, 2, 3, 4, 2, 3, 4, 5, 5, 3, 1, 1, 1, 2, 4};
    // Only the first row is looked up by name. The other 21 must follow it directly, so an
    // inserted or moved row shows up as a mismatch.
    const int32_t first = builtinIndexOf("vertex_buffer_new");
    ASSERT_GE(first, 0);
    for (int32_t k = 0; k < 22; ++k) {
        EXPECT_STREQ(builtinRegistry.entries[first + k].name, names[k]);
        EXPECT_EQ(builtinRegistry.entries[first + k].argumentCount, counts[k]) << names[k];
    }
}

TEST_F(VertexBuffers, ValidatingWritersPlaceElementsByUsageInAnyOrder) {
    const int32_t id = openBuffer(positionColourUv());
    // The texture coordinate is last in the format but written first. It must still land at byte
    // 12, after the 8 bytes of position and 4 of colour.
    ok("vertex_buffer_put_uv", {r(id), r(0.5), r(-2)});
    ok("vertex_buffer_put_rgb_alpha", {r(id), r(0x00332211), r(0.5)});
    // Two of the three elements are written, and an unfinished vertex is not counted.
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 0);
    EXPECT_EQ(ok("vertex_buffer_put_xy", {r(id), r(3.5), r(-7)}), 0);
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 1);
    // The alpha byte is 0.5 x 255 truncated; the colour's bytes turn to 0xAARRGGBB.
    EXPECT_EQ(hexOf(bytesOf(id)), python("struct.pack(\"<2fI2f\", 3.5, -7, 0x7F112233, 0.5, -2)"));

    // Two floats of any usage: f2 fills the position, then the texture coordinate.
    ok("vertex_buffer_put_packed_argb", {r(id), r(0xFF00FF00u)});
    ok("vertex_buffer_put_f2", {r(id), r(1), r(2)});
    ok("vertex_buffer_put_f2", {r(id), r(3), r(4)});
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 2);
    // One vertex is 20 bytes, or 40 hexadecimal digits, so this skips the first vertex and
    // compares the second.
    EXPECT_EQ(hexOf(bytesOf(id)).substr(40), python("struct.pack(\"<2fI2f\", 1, 2, 0xFF00FF00, 3, 4)"));
    EXPECT_EQ(ok("vertex_buffer_close_write", {r(id)}), 0);
}

TEST_F(VertexBuffers, EveryElementTypeHasItsWriter) {
    ok("vertex_format_open");
    ok("vertex_format_append_xyz");
    ok("vertex_format_append_normal_vector");
    // The first number selects the element type: 1 is one float, 3 three floats, 4 four floats and
    // 6 four bytes. With position and normal the vertex takes 12 + 12 + 4 + 12 + 16 + 4 = 60
    // bytes.
    ok("vertex_format_append_element", {r(1), r(5)});
    ok("vertex_format_append_element", {r(3), r(7)});
    ok("vertex_format_append_element", {r(4), r(6)});
    ok("vertex_format_append_element", {r(6), r(13)});
    const int32_t id = openBuffer(int32_t(ok("vertex_format_close")));
    // Each value is cut to its low byte, so 0x1FF is stored as 255.
    ok("vertex_buffer_put_bytes4", {r(id), r(1), r(2), r(0x1FF), r(255)});
    ok("vertex_buffer_put_f4", {r(id), r(1), r(2), r(3), r(4)});
    ok("vertex_buffer_put_normal_vector", {r(id), r(0), r(1), r(0)});
    // Position and normal are both three floats and come before the third such element. They have
    // to be filled before put_f3 below, which would otherwise take the first of them.
    ok("vertex_buffer_put_xyz", {r(id), r(-1), r(-2), r(-3)});
    ok("vertex_buffer_put_f1", {r(id), r(9)});
    // By type alone, three floats go to the first such element not yet written.
    ok("vertex_buffer_put_f3", {r(id), r(5), r(6), r(7)});
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 1);
    EXPECT_EQ(hexOf(bytesOf(id)),
              python("struct.pack(\"<3f3ff3f4f4B\", -1, -2, -3, 0, 1, 0, 9, 5, 6, 7, 1, 2, 3, 4, 1, 2, 255, 255)"));
}

TEST_F(VertexBuffers, FastWritersAppendInCallOrder) {
    const int32_t handle = positionColourUv();
    const int32_t id = openBuffer(handle);
    // From here the same put names run the fast writers, which pay no attention to the usage of an
    // element.
    selectVertexWriterChecking(false);
    // With the texture coordinate called first, its 8 bytes now start the vertex, where the format
    // has its position.
    ok("vertex_buffer_put_uv", {r(id), r(0.5), r(-2)});
    ok("vertex_buffer_put_packed_argb", {r(id), r(0x80112233u)});
    ok("vertex_buffer_put_xy", {r(id), r(3.5), r(-7)});
    // 8 + 4 + 8 bytes make one full stride of 20.
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 1);
    ok("vertex_buffer_put_rgb_alpha", {r(id), r(0x00332211), r(1.0)});
    ok("vertex_buffer_put_bytes4", {r(id), r(1), r(2), r(3), r(4)});
    ok("vertex_buffer_put_f1", {r(id), r(6)});
    EXPECT_EQ(hexOf(bytesOf(id)),
              python("struct.pack(\"<2fI2fI4Bf\", 0.5, -2, 0x80112233, 3.5, -7, 0xFF112233, 1, 2, 3, 4, 6)"));
    // Three more writes bring the total to 2, although they add just 12 bytes: the data is 32
    // bytes long, and two full vertices would take 40.
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 2);
    selectVertexWriterChecking(true);
    // Back to validating: the buffer is mid-vertex for the fast writers only.
    const std::string report = error(true, "vertex_buffer_put_normal_vector", {r(id), r(0), r(0), r(1)});
    EXPECT_NE(report.find("no element"), std::string::npos) << report;
}

TEST_F(VertexBuffers, BuffersGrowByHalfTheirCapacityAndOneVertex) {
    const int32_t id = openBuffer(positionColourUv());
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(id)}), 32768);
    // 1,638 vertices of 20 bytes fit; the next one makes room at its first element.
    for (int32_t k = 0; k < 1638; ++k) vertex(id, float(k), 0, 0xFFFFFFFF);
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(id)}), 32768);
    // The 1,638 vertices take 32,760 bytes and leave 8. This write is itself 8 bytes long, but
    // room is made for the whole 20-byte vertex, so the buffer grows now.
    ok("vertex_buffer_put_uv", {r(id), r(0), r(0)});
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(id)}), 32768 + 16384 + 20);

    // The fast writers grow by the same rule before the write that would not fit.
    const int32_t fast = openBuffer(positionColourUv());
    selectVertexWriterChecking(false);
    // Writes of 4 bytes fill the 32,768 exactly, so the capacity must not have changed yet; one
    // more float makes it grow.
    for (int32_t k = 0; k < 8192; ++k) call("vertex_buffer_put_f1", {r(fast), r(k)});
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(fast)}), 32768);
    ok("vertex_buffer_put_f1", {r(fast), r(1)});
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(fast)}), 32768 + 16384 + 20);
    selectVertexWriterChecking(true);
    // Growth changes the capacity alone. The length counts the bytes written: 8,193 floats of 4
    // bytes.
    EXPECT_EQ(getVertexBuffer(fast)->length, 32772u);
}

TEST_F(VertexBuffers, SizesOfNewBuffersAndOfBuffersMadeFromScriptBuffers) {
    // A request below 256 bytes is raised to 256, while 1,000 is taken as it is.
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(ok("vertex_buffer_new_sized", {r(10)}))}), 256);
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(ok("vertex_buffer_new_sized", {r(1000)}))}), 1000);

    ok("vertex_format_open");
    ok("vertex_format_append_xyz");
    ok("vertex_format_append_rgba");
    ok("vertex_format_append_uv");
    const int32_t f24 = int32_t(ok("vertex_format_close"));
    std::vector<uint8_t> hundred(100);
    // The product wraps at 256, so byte 37 holds 259 - 256 = 3. Neighbouring bytes differ, which
    // would reveal a shifted copy.
    for (size_t k = 0; k < hundred.size(); ++k) hundred[k] = uint8_t(k * 7);
    const int32_t source = scriptBuffer(hundred, 0);
    const int32_t id = int32_t(ok("vertex_buffer_new_from_buffer", {r(source), r(f24)}));
    // 100 bytes hold four whole vertices of 24. The 4 bytes left over are not counted as a vertex,
    // yet they stay in the length and in the data.
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 4);
    EXPECT_EQ(getVertexBuffer(id)->length, 100u);
    // The minimum of 256 applies to this way of making a buffer too.
    EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(id)}), 256);
    EXPECT_EQ(bytesOf(id), hundred);
    EXPECT_EQ(getVertexBuffer(id)->contentFormat, getVertexFormat(f24));

    // The buffer family reads it back through its hook.
    installVertexBufferBufferHooks();
    int32_t copy = -1;
    EXPECT_EQ(createBufferFromVertexBuffer(id, 0, 1, &copy), VertexCopyError::None);
    ASSERT_NE(getBuffer(copy), nullptr);
    // Listing the copy here lets TearDown delete it with the other script buffers.
    buffers.push_back(copy);
    // The copy is made of whole vertices, 4 x 24 bytes, so the 4 left-over bytes are dropped.
    EXPECT_EQ(getBuffer(copy)->size, 96);
    EXPECT_EQ(std::vector<uint8_t>(getBuffer(copy)->data(), getBuffer(copy)->data() + 96),
              std::vector<uint8_t>(hundred.begin(), hundred.begin() + 96));
    // The hooks are global and outlive the fixture, so they are cleared for the tests that follow.
    bufferDeviceHooks = BufferDeviceHooks{};
}

TEST_F(VertexBuffers, RangesLapTheEndOfAWrappingBufferAndStayInsideAFixedOne) {
    const int32_t f8 = format({"xy"});
    std::vector<uint8_t> bytes(30);
    // The bytes run down from 200 to 171 without repeating, so a wrong starting point or lap
    // cannot give the right slice.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(200 - k);
    const std::string pattern = "bytes(200 - k for k in range(30))";
    const int32_t wrap = scriptBuffer(bytes, 2), fixed = scriptBuffer(bytes, 0);
    // The slice states the expected bytes by repeating the source. Offset 24 with two vertices of
    // 8 bytes covers 24 to 40, that is bytes 24 to 29 and then 0 to 9. Offset -4 counts back from
    // the end to 30 - 4 = 26. The third case needs 64 bytes and passes the end of the 30 bytes
    // twice.
    struct Case {
        int32_t offset, count;
        std::string slice;
    } cases[] = {
        {24, 2, "(b * 2)[24:40]"},
        {-4, 1, "(b * 2)[26:34]"},
        {10, 8, "(b * 4)[10:74]"},
        {0, 3, "b[0:24]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slice);
        const int32_t id = int32_t(ok("vertex_buffer_new_from_buffer_range", {r(wrap), r(f8), r(c.offset), r(c.count)}));
        EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), c.count);
        // A range buffer is exactly as large as its vertices. One vertex gives 8 bytes here,
        // without the minimum of 256.
        EXPECT_EQ(ok("vertex_buffer_byte_capacity", {r(id)}), 8 * c.count);
        EXPECT_EQ(hexOf(bytesOf(id)), python("(lambda b: " + c.slice + ")(" + pattern + ")"));
    }
    // 22 + 8 = 30 ends exactly at the end of the fixed buffer, the last offset at which a vertex
    // fits.
    const int32_t inside = int32_t(ok("vertex_buffer_new_from_buffer_range", {r(fixed), r(f8), r(22), r(1)}));
    EXPECT_EQ(hexOf(bytesOf(inside)), python("(" + pattern + ")[22:30]"));
    // Past the end, or before the start, of a fixed buffer: the creation error.
    const std::string past = error(true, "vertex_buffer_new_from_buffer_range", {r(fixed), r(f8), r(24), r(1)});
    EXPECT_NE(past.find("could not be created"), std::string::npos) << past;
    error(true, "vertex_buffer_new_from_buffer_range", {r(fixed), r(f8), r(-8), r(1)});
    error(true, "vertex_buffer_new_from_buffer_range", {r(fixed), r(f8), r(0), r(-1)});
}

TEST_F(VertexBuffers, AFormatWithoutElementsMakesNoBufferAndDrawsNothing) {
    // A format closed without appends still has a handle but no elements, so its vertices have no
    // size by which bytes could be divided.
    const int32_t empty = format({});
    const int32_t source = scriptBuffer(std::vector<uint8_t>(40), 0);
    const std::string whole = error(true, "vertex_buffer_new_from_buffer", {r(source), r(empty)});
    EXPECT_NE(whole.find("could not be created"), std::string::npos) << whole;
    error(true, "vertex_buffer_new_from_buffer_range", {r(source), r(empty), r(0), r(2)});

    // Written with the fast writers and closed, it still draws nothing.
    const int32_t id = openBuffer(empty);
    // The validating writer would raise an error, as the format has no element to match; the fast
    // one just appends the bytes.
    selectVertexWriterChecking(false);
    ok("vertex_buffer_put_f2", {r(id), r(1), r(2)});
    selectVertexWriterChecking(true);
    ok("vertex_buffer_close_write", {r(id)});
    // Taking the log empties it, so the check below sees nothing but the calls made by this draw
    // and flush.
    platform::takeFakeRenderLog();
    ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    flushBatch();
    EXPECT_TRUE(draws(platform::takeFakeRenderLog()).empty());
}

TEST_F(VertexBuffers, DrawingCopiesIntoTheBatch) {
    const int32_t handle = positionColourUv();
    const int32_t id = openBuffer(handle);
    for (int32_t k = 0; k < 6; ++k) vertex(id, float(k), float(k * 2), 0xFF0000FF);
    ok("vertex_buffer_close_write", {r(id)});
    platform::takeFakeRenderLog();
    ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    ASSERT_EQ(vertexBatch.primitiveKind, PrimitiveKind::TriangleList);
    EXPECT_EQ(vertexBatch.vertexType, handle);
    ASSERT_EQ(vertexBatch.written, 6);
    // The batch is compared before the flush, while the vertices are still waiting in it: 6 x 20 =
    // 120 bytes, unchanged.
    EXPECT_EQ(std::vector<uint8_t>(vertexBatch.start, vertexBatch.start + 120), bytesOf(id));
    flushBatch();
    // The log line reads kind 4, two triangles, stride 20. The "Up" form draws from ordinary
    // memory.
    EXPECT_EQ(draws(platform::takeFakeRenderLog()), (std::vector<std::string>{"drawPrimitiveUp 4 2 20"}));
}

TEST_F(VertexBuffers, LargeListsSplitIntoWholePrimitivesAndOtherKindsDrawNothing) {
    // With pooled buffers the batch draws from device buffers, so the lines below say
    // "drawPrimitive" and not "drawPrimitiveUp".
    setBatchBufferMode(int32_t(BatchBufferMode::PooledBuffers));
    const int32_t handle = positionColourUv();
    const int32_t id = openBuffer(handle);
    selectVertexWriterChecking(false);
    // The loop makes 70,000 vertices, more than the 65,536 that go into one draw. That number is
    // not a multiple of three, so the split has to round down.
    for (int32_t k = 0; k < 70000; ++k) {
        call("vertex_buffer_put_xy", {r(id), r(k % 600), r(k % 400)});
        call("vertex_buffer_put_packed_argb", {r(id), r(0xFFFFFFFF)});
        call("vertex_buffer_put_uv", {r(id), r(0), r(0)});
    }
    selectVertexWriterChecking(true);
    ok("vertex_buffer_close_write", {r(id)});
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 70000);
    platform::takeFakeRenderLog();
    // 65,536 vertices rounded down to whole triangles, then the rest.
    ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    flushBatch();
    // 65,536 / 3 gives 21,845 triangles, or 65,535 vertices. The 4,465 left give 1,488 triangles,
    // and the last vertex is not drawn.
    EXPECT_EQ(draws(platform::takeFakeRenderLog()),
              (std::vector<std::string>{"drawPrimitive 4 0 21845", "drawPrimitive 4 0 1488"}));
    // Kind 2 is split as well, again into two draws.
    ok("vertex_buffer_draw", {r(id), r(2), r(-1)});
    flushBatch();
    EXPECT_EQ(draws(platform::takeFakeRenderLog()).size(), 2u);
    // For a buffer in memory these kinds are accepted without an error but draw nothing, even
    // after a flush.
    for (int32_t kind : {3, 5, 6}) {
        ok("vertex_buffer_draw", {r(id), r(kind), r(-1)});
        flushBatch();
        EXPECT_TRUE(draws(platform::takeFakeRenderLog()).empty()) << "kind " << kind;
    }
}

TEST_F(VertexBuffers, FrozenBuffersDrawFromTheDeviceAndCannotBeReopened) {
    const int32_t handle = positionColourUv();
    const int32_t id = openBuffer(handle);
    for (int32_t k = 0; k < 3; ++k) vertex(id, float(k), 1, 0xFF00FF00);
    ok("vertex_buffer_close_write", {r(id)});
    // The bytes are copied now because freezing sets the data pointer to null.
    const std::vector<uint8_t> bytes = bytesOf(id);
    platform::takeFakeRenderLog();
    ok("vertex_buffer_make_static", {r(id)});
    const VertexBuffer* b = getVertexBuffer(id);
    ASSERT_TRUE(b->frozen);
    EXPECT_EQ(b->data, nullptr);
    const auto log = platform::takeFakeRenderLog();
    ASSERT_FALSE(log.empty());
    // Three vertices of 20 bytes give 60. The space after the number keeps a longer one, such as
    // 600, from matching.
    EXPECT_EQ(log[0].rfind("createVertexBuffer 60 ", 0), 0u) << log[0];
    EXPECT_EQ(lastFakeVertexBuffer(), bytes);
    ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    // The draw is in the log without a flush: a frozen buffer goes straight to the device and does
    // not pass through the batch.
    EXPECT_EQ(draws(platform::takeFakeRenderLog()), (std::vector<std::string>{"drawPrimitive 4 0 1"}));
    // The total survives freezing, although the bytes in memory are gone.
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(id)}), 3);

    EXPECT_NE(error(true, "vertex_buffer_open_write", {r(id), r(handle)}).find("frozen"), std::string::npos);
    // Kind 6 is an error on a frozen buffer, whereas the same kind on a buffer in memory draws
    // nothing without complaint.
    EXPECT_NE(error(true, "vertex_buffer_draw", {r(id), r(6), r(-1)}).find("primitive kind 6"), std::string::npos);
    EXPECT_NE(error(true, "vertex_buffer_make_static", {r(id)}).find("frozen"), std::string::npos);
    ok("vertex_buffer_free", {r(id)});
    EXPECT_EQ(getVertexBuffer(id), nullptr);
}

TEST_F(VertexBuffers, AFailedFreezeLeavesTheBufferDrawableFromMemory) {
    const int32_t id = openBuffer(positionColourUv());
    for (int32_t k = 0; k < 3; ++k) vertex(id, float(k), 1, 0xFF00FF00);
    ok("vertex_buffer_close_write", {r(id)});
    // Every bit is set, so the fake refuses a vertex buffer in whichever pool the freeze asks for.
    platform::fakeRenderConfig.refusedVertexBufferPools = ~0u;
    {
        // The call goes through call() and not ok(), so an error raised by the refusal is captured
        // and does not fail the test. What matters is the state of the buffer afterwards.
        ErrorCapture capture(true);
        call("vertex_buffer_make_static", {r(id)});
    }
    // Other tests share this setting, and it must be put back for their device buffers to be made.
    platform::fakeRenderConfig.refusedVertexBufferPools = 0;
    const VertexBuffer* b = getVertexBuffer(id);
    EXPECT_FALSE(b->frozen);
    EXPECT_EQ(b->deviceBuffer, nullptr);
    ASSERT_NE(b->data, nullptr);
    platform::takeFakeRenderLog();
    ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    flushBatch();
    // The "Up" form shows that the vertices came from memory through the batch, as they would have
    // without the attempt to freeze.
    EXPECT_EQ(draws(platform::takeFakeRenderLog()), (std::vector<std::string>{"drawPrimitiveUp 4 1 20"}));

    // Nothing written yet: freezing leaves it as it is.
    const int32_t empty = int32_t(ok("vertex_buffer_new"));
    ok("vertex_buffer_make_static", {r(empty)});
    EXPECT_FALSE(getVertexBuffer(empty)->frozen);
}

TEST_F(VertexBuffers, EveryFatalErrorHasItsOwnMessage) {
    const int32_t handle = positionColourUv();
    // The buffers cover the states the cases need: open with nothing written, closed with one
    // vertex, stopped after the first of three elements, and never opened.
    const int32_t open = openBuffer(handle);
    const int32_t closed = openBuffer(handle);
    vertex(closed, 1, 2, 3);
    ok("vertex_buffer_close_write", {r(closed)});
    const int32_t partial = openBuffer(handle);
    ok("vertex_buffer_put_xy", {r(partial), r(0), r(0)});
    const int32_t fresh = int32_t(ok("vertex_buffer_new"));
    // The source holds 8 bytes and one vertex needs 20, so the range case at the end of the table
    // cannot be met.
    const int32_t source = scriptBuffer(std::vector<uint8_t>(8), 0);
    // The name is both the built-in to call and a text that its report must contain; the words
    // tell apart the reasons one built-in can fail for.
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* words;
    } cases[] = {
        {"vertex_buffer_new", {1}, "takes 0"},
        {"vertex_buffer_new_sized", {}, "takes 1"},
        {"vertex_buffer_free", {99}, "does not exist"},
        {"vertex_buffer_free", {}, "takes 1"},
        {"vertex_buffer_open_write", {99, double(handle)}, "does not exist"},
        {"vertex_buffer_open_write", {double(fresh), 5}, "vertex format 5"},
        {"vertex_buffer_open_write", {double(fresh)}, "takes 2"},
        {"vertex_buffer_close_write", {double(partial)}, "partly written"},
        {"vertex_buffer_close_write", {99}, "does not exist"},
        {"vertex_buffer_put_xy", {double(closed), 1, 2}, "not open"},
        {"vertex_buffer_put_xy", {99, 1, 2}, "does not exist"},
        {"vertex_buffer_put_xy", {double(open), 1}, "takes 3"},
        {"vertex_buffer_put_xy", {double(partial), 1, 2}, "already written"},
        {"vertex_buffer_put_normal_vector", {double(open), 0, 0, 1}, "no element"},
        {"vertex_buffer_put_f4", {double(open), 0, 0, 0, 1}, "no element"},
        {"vertex_buffer_put_bytes4", {double(open), 0, 0, 0, 1}, "no element"},
        {"vertex_buffer_draw", {double(fresh), 4, -1}, "no content"},
        {"vertex_buffer_draw", {double(closed), 7, -1}, "primitive kind 7"},
        {"vertex_buffer_draw", {double(closed), 0, -1}, "primitive kind 0"},
        {"vertex_buffer_draw", {99, 4, -1}, "does not exist"},
        {"vertex_buffer_make_static", {double(open)}, "open for writing"},
        {"vertex_buffer_make_static", {99}, "does not exist"},
        {"vertex_buffer_vertex_total", {99}, "does not exist"},
        {"vertex_buffer_byte_capacity", {99}, "does not exist"},
        {"vertex_buffer_new_from_buffer", {99, double(handle)}, "buffer 99 does not exist"},
        {"vertex_buffer_new_from_buffer", {double(source), 7}, "vertex format 7"},
        {"vertex_buffer_new_from_buffer", {double(source)}, "takes 2"},
        {"vertex_buffer_new_from_buffer_range", {double(source), double(handle), 0, 1}, "could not be created"},
    };
    // A set drops duplicates, so its size equals the number of cases only if no two reports are
    // the same.
    std::set<std::string> messages;
    for (const Case& c : cases) {
        std::vector<Arg> args;
        for (double d : c.args) args.emplace_back(r(d));
        const std::string report = error(true, c.name, std::move(args));
        EXPECT_NE(report.find(c.name), std::string::npos) << report;
        EXPECT_NE(report.find(c.words), std::string::npos) << c.name << ": " << report;
        messages.insert(report);
    }
    EXPECT_EQ(messages.size(), std::size(cases));
    // The failures changed nothing.
    EXPECT_EQ(getVertexBuffer(partial)->writtenMask, 1u);
    EXPECT_EQ(getVertexBuffer(closed)->vertexCount, 1);
    EXPECT_EQ(ok("vertex_buffer_vertex_total", {r(open)}), 0);
}

// The fast forms check the id and the state but stay silent, where the validating ones raise a
// fatal error. ok() tests the silence, and the state read at the end tests that nothing was
// written.
TEST_F(VertexBuffers, FastFormsWithABadIdOrTheWrongStateDoNothing) {
    const int32_t handle = positionColourUv();
    const int32_t closed = openBuffer(handle);
    vertex(closed, 1, 2, 3);
    ok("vertex_buffer_close_write", {r(closed)});
    const int32_t open = openBuffer(handle);
    const int32_t fresh = int32_t(ok("vertex_buffer_new"));
    const int32_t frozen = openBuffer(handle);
    vertex(frozen, 1, 2, 3);
    ok("vertex_buffer_close_write", {r(frozen)});
    ok("vertex_buffer_make_static", {r(frozen)});
    ASSERT_TRUE(getVertexBuffer(frozen)->frozen);
    const std::vector<uint8_t> closedBytes = bytesOf(closed);

    selectVertexWriterChecking(false);
    platform::takeFakeRenderLog();
    // The ids cover an unused slot, a negative number and one far past the table, followed by
    // buffers that exist but are not open for writing.
    for (double id : {99.0, -1.0, 1e6, double(closed), double(fresh), double(frozen)}) {
        ok("vertex_buffer_put_xy", {r(id), r(1), r(2)});
        ok("vertex_buffer_put_f4", {r(id), r(1), r(2), r(3), r(4)});
        ok("vertex_buffer_put_bytes4", {r(id), r(1), r(2), r(3), r(4)});
    }
    // The closed buffer is left out because it has content and would really draw.
    for (double id : {99.0, -1.0, double(fresh)}) ok("vertex_buffer_draw", {r(id), r(4), r(-1)});
    // The closed buffer is missing here too, since it is in the right state and would be frozen.
    for (double id : {99.0, double(open), double(fresh), double(frozen)}) ok("vertex_buffer_make_static", {r(id)});
    flushBatch();
    EXPECT_TRUE(draws(platform::takeFakeRenderLog()).empty());
    selectVertexWriterChecking(true);
    EXPECT_EQ(bytesOf(closed), closedBytes);
    EXPECT_EQ(getVertexBuffer(fresh)->length, 0u);
    EXPECT_EQ(getVertexBuffer(open)->length, 0u);
    EXPECT_FALSE(getVertexBuffer(open)->frozen);
    EXPECT_EQ(getVertexBuffer(frozen)->vertexCount, 1);
}

TEST_F(VertexBuffers, TheSwitchRebindsTheThirteenNames) {
    const char* names[] = {"vertex_buffer_put_xy", "vertex_buffer_put_xyz", "vertex_buffer_put_rgb_alpha",
                           "vertex_buffer_put_packed_argb", "vertex_buffer_put_uv",
                           "vertex_buffer_put_normal_vector", "vertex_buffer_put_f1", "vertex_buffer_put_f2",
                           "vertex_buffer_put_f3", "vertex_buffer_put_f4", "vertex_buffer_put_bytes4",
                           "vertex_buffer_draw", "vertex_buffer_make_static"};
    // The functions bound at the start are kept, so the test can tell that switching back restores
    // exactly these and not merely some other set.
    std::vector<BuiltinFunction> checking;
    for (const char* n : names) checking.push_back(builtinRegistry.entries[builtinIndexOf(n)].function);
    selectVertexWriterChecking(false);
    for (size_t k = 0; k < std::size(names); ++k)
        EXPECT_NE(builtinRegistry.entries[builtinIndexOf(names[k])].function, checking[k]) << names[k];
    // Rebinding replaces the function and leaves the row's argument count alone.
    EXPECT_EQ(builtinRegistry.entries[builtinIndexOf("vertex_buffer_put_xy")].argumentCount, 3);
    selectVertexWriterChecking(true);
    for (size_t k = 0; k < std::size(names); ++k)
        EXPECT_EQ(builtinRegistry.entries[builtinIndexOf(names[k])].function, checking[k]) << names[k];
}

TEST_F(VertexBuffers, BuffersForgetAFreedFormat) {
    const int32_t handle = positionColourUv();
    const int32_t closed = openBuffer(handle);
    vertex(closed, 1, 2, 3);
    ok("vertex_buffer_close_write", {r(closed)});
    const int32_t open = openBuffer(handle);
    // Both buffers refer to this format, one through its finished content and one through the
    // write still in progress.
    ok("vertex_format_free", {r(handle)});
    // Without its format the closed buffer counts as having no content, and the open one as not
    // open, with the same words as for buffers that were never filled or opened.
    EXPECT_NE(error(true, "vertex_buffer_draw", {r(closed), r(4), r(-1)}).find("no content"), std::string::npos);
    EXPECT_NE(error(true, "vertex_buffer_put_xy", {r(open), r(1), r(2)}).find("not open"), std::string::npos);
}

TEST_F(VertexBuffers, FreedSlotsAreReusedAndTheTableDoubles) {
    std::vector<int32_t> ids;
    // Ids are handed out in order from 0, so the 33rd buffer gets 32, the first id beyond a table
    // of 32 slots.
    for (int32_t k = 0; k < 33; ++k) ids.push_back(int32_t(ok("vertex_buffer_new_sized", {r(256)})));
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 32);
    ok("vertex_buffer_free", {r(5)});
    // The freed slot is used before a new one is taken. Once it is filled, the next buffer goes
    // after the last id, at 33.
    EXPECT_EQ(ok("vertex_buffer_new"), 5);
    EXPECT_EQ(ok("vertex_buffer_new"), 33);
}

}  // namespace

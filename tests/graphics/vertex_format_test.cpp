// Script vertex formats: building them with the vertex_format built-ins (the
// layout, the handles, each refusal with its own message), looking them up,
// freeing them, and the byte-order swap of vertex data.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "tests/graphics/vertex_family_calls.h"

namespace {

// Builds vertex formats by calling the vertex_format built-ins by name, then checks the resulting
// layouts, handles, messages and render calls; the byte swap is tested on VertexFormat objects
// directly. A format under construction lives in the shared vertexFormatBuilder until close turns
// it into a handle, so open, appends and close have to come in that order. Several tests expect
// exact handle values, which relies on a test beginning with an empty format table.
class VertexFormats : public VertexFamily {};

TEST_F(VertexFormats, TheFamilyRegistersItsTenRowsInOrder) {
    const std::pair<const char*, int32_t> rows[] = {
        {"vertex_format_open", 0},          {"vertex_format_free", 1},
        {"vertex_format_close", 0},         {"vertex_format_append_xy", 0},
        {"vertex_format_append_xyz", 0},    {"vertex_format_append_rgba", 0},
        {"vertex_format_append_normal_vector", 0}, {"vertex_format_append_uv", 0},
        {"vertex_format_append_texcoord_pair", 0}, {"vertex_format_append_element", 2},
    };
    const int32_t first = builtinIndexOf("vertex_format_open");
    ASSERT_GE(first, 0);
    // The rows are found by their distance from the first one, so a row inserted, dropped or moved
    // within the ten fails here even if its name is still registered.
    for (int32_t k = 0; k < 10; ++k) {
        EXPECT_STREQ(builtinRegistry.entries[first + k].name, rows[k].first);
        EXPECT_EQ(builtinRegistry.entries[first + k].argumentCount, rows[k].second) << rows[k].first;
    }
    // Both names must share one function, so a change to the one is a change to the other.
    EXPECT_EQ(builtinRegistry.entries[builtinIndexOf("vertex_format_append_uv")].function,
              builtinRegistry.entries[builtinIndexOf("vertex_format_append_texcoord_pair")].function);
}

TEST_F(VertexFormats, ElementsAreLaidOutInOrderWithOneUsageBitEach) {
    const int32_t handle = format({"xy", "rgba", "uv"});
    EXPECT_EQ(handle, kVertexFormatHandleBit);
    const VertexFormat* f = getVertexFormat(handle);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->elementCount, 3);
    // xy takes 8 bytes, rgba 4 and uv 8: the offsets run 0, 0 + 8 = 8 and 8 + 4 = 12, and the
    // stride ends at 12 + 8 = 20.
    const int32_t offsets[] = {0, 8, 12}, types[] = {2, 5, 2}, usages[] = {1, 2, 4};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(f->elements[k].offset, offsets[k]);
        EXPECT_EQ(f->elements[k].type, types[k]);
        EXPECT_EQ(f->elements[k].usage, usages[k]);
        // The bit follows the position in the format and not the usage. Here both give 1, 2, 4;
        // the mask of the second format below tells them apart, since its five appends give 31
        // although its usages include 14 and 5.
        EXPECT_EQ(f->elements[k].usageBit, 1u << k);
    }
    EXPECT_EQ(f->stride, 20);
    EXPECT_EQ(f->usageMask, 7u);
    EXPECT_EQ(vertexSizeFromFormat(uint32_t(handle)), 20);

    // The custom append and the fixed ones of every size.
    ok("vertex_format_open");
    ok("vertex_format_append_xyz");
    ok("vertex_format_append_normal_vector");
    // The first argument is the element type, which fixes the size, and the second is the usage.
    // Type 4 takes 16 bytes and types 6 and 1 take 4 each, so the last element starts at 12 + 12 +
    // 16 + 4 = 44.
    ok("vertex_format_append_element", {r(4), r(14)});
    ok("vertex_format_append_element", {r(6), r(5)});
    ok("vertex_format_append_element", {r(1), r(2)});
    const VertexFormat* g = getVertexFormat(int32_t(ok("vertex_format_close")));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->stride, 12 + 12 + 16 + 4 + 4);
    EXPECT_EQ(g->elements[4].offset, 44);
    EXPECT_EQ(g->usageMask, 31u);
    // Close must leave the builder empty and its bit counter at 0; otherwise the next format would
    // begin its usage bits at bit 5.
    EXPECT_EQ(vertexFormatBuilder.open, nullptr);
    EXPECT_EQ(vertexFormatBuilder.nextBit, 0u);
}

TEST_F(VertexFormats, EachRefusalHasItsOwnMessageAndLeavesTheFormatAsItWas) {
    std::set<std::string> messages;
    // Calls a built-in that must fail without ending the game and collects its report. An insert
    // that finds the text already in the set fails the test, so no message may repeat, not even
    // between two bad values of the same argument.
    auto refused = [&](const std::string& name, std::vector<Arg> args) {
        const std::string report = error(false, name, std::move(args));
        EXPECT_TRUE(messages.insert(report).second) << "message used twice: " << report;
    };
    // Nothing open.
    refused("vertex_format_close", {});
    refused("vertex_format_append_xy", {});
    refused("vertex_format_append_element", {r(2), r(1)});
    refused("vertex_format_open", {r(1)});
    // The refused open with a surplus argument must not have opened anything.
    EXPECT_EQ(vertexFormatBuilder.open, nullptr);

    ok("vertex_format_open");
    refused("vertex_format_open", {});
    refused("vertex_format_close", {r(1)});
    refused("vertex_format_append_rgba", {r(1)});
    // Types are refused at 0 and 7 and usages at 0 and 15, the values just outside each range; the
    // last call lacks its usage.
    refused("vertex_format_append_element", {r(7), r(1)});
    refused("vertex_format_append_element", {r(0), r(1)});
    refused("vertex_format_append_element", {r(1), r(15)});
    refused("vertex_format_append_element", {r(1), r(0)});
    refused("vertex_format_append_element", {r(1)});
    EXPECT_EQ(vertexFormatBuilder.open->elementCount, 0);

    // 1 + k % 14 keeps the usage within 1 to 14 and repeats some, which is allowed. Thirty-two
    // elements of 4 bytes give a stride of 128 and use up all 32 bits of the mask, so a
    // thirty-third has no bit left.
    for (int32_t k = 0; k < 32; ++k) ok("vertex_format_append_element", {r(1), r(1 + k % 14)});
    const int32_t stride = vertexFormatBuilder.open->stride;
    EXPECT_EQ(stride, 128);
    EXPECT_EQ(vertexFormatBuilder.open->usageMask, 0xFFFFFFFFu);
    refused("vertex_format_append_xy", {});
    refused("vertex_format_append_element", {r(1), r(1)});
    EXPECT_EQ(vertexFormatBuilder.open->elementCount, 32);
    EXPECT_EQ(vertexFormatBuilder.open->stride, stride);
    const VertexFormat* f = getVertexFormat(int32_t(ok("vertex_format_close")));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->elementCount, 32);
}

TEST_F(VertexFormats, HandlesOfFreedFormatsAreGivenAgainAndLookUpsNeedTheHandleBit) {
    const int32_t a = format({"xy"}), b = format({"xyz"});
    EXPECT_EQ(a, kVertexFormatHandleBit);
    EXPECT_EQ(b, kVertexFormatHandleBit | 1);
    ok("vertex_format_free", {r(a)});
    EXPECT_EQ(getVertexFormat(a), nullptr);
    EXPECT_FALSE(vertexFormatExists(a));
    // The freed slot is taken before a new one, so the old handle now names a different format. A
    // script that kept the old number would reach the new format through it.
    EXPECT_EQ(format({"rgba"}), kVertexFormatHandleBit);

    // Slots 0 and 1 are taken, so these four fill 2 to 5 and slot 6 stays unused.
    for (int32_t k = 0; k < 4; ++k) format({"uv"});
    ASSERT_TRUE(vertexFormatExists(kVertexFormatHandleBit | 5));
    EXPECT_EQ(getVertexFormat(5), nullptr) << "a plain number is no handle";
    // -1 has all its bits set, the handle bit among them, so testing that bit is not enough: the
    // index needs a range check too.
    EXPECT_EQ(getVertexFormat(-1), nullptr);
    EXPECT_EQ(getVertexFormat(kVertexFormatHandleBit | 6), nullptr);

    // Freeing what names no format changes nothing.
    ok("vertex_format_free", {r(5)});
    ok("vertex_format_free", {r(kVertexFormatHandleBit | 40)});
    ok("vertex_format_free", {r(kVertexFormatHandleBit + 0.5)});
    EXPECT_TRUE(vertexFormatExists(kVertexFormatHandleBit | 5));

    // A format closed without elements still gets a handle. Its stride is 0, which code that
    // divides by the stride has to allow for.
    const int32_t empty = format({});
    ASSERT_NE(getVertexFormat(empty), nullptr);
    EXPECT_EQ(getVertexFormat(empty)->stride, 0);
    EXPECT_EQ(getVertexFormat(empty)->usageMask, 0u);
}

TEST_F(VertexFormats, FreeWithAWrongCountOrAHandleThatIsNoNumberEndsTheGame) {
    const int32_t a = format({"xy"});
    const std::string count = error(true, "vertex_format_free", {r(a), r(a)});
    // The handle is passed as text, which is refused and not converted to a number.
    const std::string kind = error(true, "vertex_format_free", {"16777216"});
    EXPECT_NE(count, kind);
    EXPECT_NE(count.find("vertex_format_free"), std::string::npos) << count;
    // Both calls are refused before anything is freed, even though the first one carried a valid
    // handle.
    EXPECT_TRUE(vertexFormatExists(a));
}

TEST_F(VertexFormats, FreeingFlushesThePendingBatchFirst) {
    const int32_t a = format({"xy", "rgba"});
    // Three vertices of 8 + 4 = 12 bytes, 36 in all, stay pending because nothing here flushes
    // them.
    auto* v = static_cast<uint8_t*>(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, a, 3));
    ASSERT_NE(v, nullptr);
    std::memset(v, 0, 36);
    // Taking the log empties it, so a draw found below can only have come from the free.
    platform::takeFakeRenderLog();
    ok("vertex_format_free", {r(a)});
    const auto log = platform::takeFakeRenderLog();
    bool drawn = false;
    for (const std::string& line : log) drawn = drawn || line.rfind("drawPrimitiveUp 4 1 12", 0) == 0;
    EXPECT_TRUE(drawn) << "the batch in the freed format was drawn before it went";
    EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::None);
}

// Each byte holds its own index, so an expected block reads as a list of source positions.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    return bytes;
}

TEST_F(VertexFormats, SwappingReversesEachComponentAndLapsTheBlockWhenAsked) {
    VertexFormat twoFloats;
    twoFloats.addElement(2, 1, 1);
    // Wrapping in a 12-byte block from 8: one vertex; bytes 8-11 and 0-3.
    std::vector<uint8_t> block = counting(12);
    // The count of 2 is cut to the 12 / 8 = 1 whole vertex the block holds. A second vertex would
    // start at byte 4 and turn bytes 8-11 back again.
    twoFloats.swapVertexBytes(block.data(), 2, 8, 12, true);
    EXPECT_EQ(block, (std::vector<uint8_t>{3, 2, 1, 0, 4, 5, 6, 7, 11, 10, 9, 8}));

    // Without wrapping the count is cut to what fits after the start.
    block = counting(12);
    // 12 - 4 = 8 bytes remain after the start, room for one of the five vertices asked for.
    twoFloats.swapVertexBytes(block.data(), 5, 4, 12, false);
    EXPECT_EQ(block, (std::vector<uint8_t>{0, 1, 2, 3, 7, 6, 5, 4, 11, 10, 9, 8}));

    // Packed colours and byte quadruples swap as whole words; -1 sets no limit.
    VertexFormat mixed;
    mixed.addElement(5, 2, 1);
    mixed.addElement(6, 5, 2);
    block = counting(8);
    mixed.swapVertexBytes(block.data(), 1, 0, -1, false);
    EXPECT_EQ(block, (std::vector<uint8_t>{3, 2, 1, 0, 7, 6, 5, 4}));

    // Refused: no data, no block size with wrapping, a block too small for one vertex.
    block = counting(12);
    twoFloats.swapVertexBytes(nullptr, 1, 0, 12, false);
    twoFloats.swapVertexBytes(block.data(), 1, 0, -1, true);
    twoFloats.swapVertexBytes(block.data(), 1, 0, 4, true);
    twoFloats.swapVertexBytes(block.data(), 1, 0, 0, true);
    EXPECT_EQ(block, counting(12));
    // Without elements the stride is 0, so there is no vertex size to divide the block by; the
    // call must return with the bytes as they were.
    VertexFormat none;
    none.swapVertexBytes(block.data(), 3, 0, 12, true);
    EXPECT_EQ(block, counting(12));
}

// An even length gives the pointer back; an odd one gives null and leaves the bytes alone, so a
// caller can tell that nothing was reversed.
TEST_F(VertexFormats, ReverseBytesTakesEvenLengthsOnly) {
    std::vector<uint8_t> block = counting(6);
    EXPECT_EQ(reverseBytes(block.data(), 6), block.data());
    EXPECT_EQ(block, (std::vector<uint8_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(reverseBytes(block.data(), 5), nullptr);
    EXPECT_EQ(block, (std::vector<uint8_t>{5, 4, 3, 2, 1, 0}));
}

TEST_F(VertexFormats, ResetForgetsTheOpenFormat) {
    format({"xy"});
    ok("vertex_format_open");
    ok("vertex_format_append_xy");
    // Reset has to drop the finished formats as well as the open one and its bit counter. The next
    // format then gets the first handle again.
    resetVertexFormats();
    EXPECT_EQ(vertexFormatBuilder.open, nullptr);
    EXPECT_EQ(vertexFormatBuilder.nextBit, 0u);
    EXPECT_EQ(getVertexFormat(kVertexFormatHandleBit), nullptr);
    EXPECT_EQ(format({"uv"}), kVertexFormatHandleBit);
}

}  // namespace

/*
 * Drives Buffer, its byte-only variant, the table that hands buffers out by id and the saved-file
 * header reader, checking status codes, positions and raw bytes. A typed value goes in through
 * write or poke, lands in dataBytes and comes back through read or peek; write and read work at
 * the current position, rounded up to the alignment, while poke and peek take an explicit offset.
 * A status of 0 means done, and the negative ones tell apart the reasons for refusing. The table
 * is shared by the whole process, so the table tests delete the buffers they create to keep later
 * ids predictable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"

// The types from U8 to F64 alone need 26 bytes, so a buffer that starts with 2 must grow several
// times during the writes. Each value survives its own type unchanged, 1.5 in F32 for example,
// which is what lets the reads compare exactly.
TEST(Buffer, TypedWritesAndReadsRoundTrip) {
    Buffer b;
    b.initAllocated(2, BufferKind::Grow, 1);
    struct { BufferType type; double value; } cases[] = {
        {BufferType::U8, 200}, {BufferType::S8, -5}, {BufferType::U16, 65000}, {BufferType::S16, -300},
        {BufferType::U32, 4000000000.0}, {BufferType::S32, -2000000000}, {BufferType::F32, 1.5}, {BufferType::F64, 0.1},
        {BufferType::Bool, 1},
    };
    for (const auto& c : cases) {
        Value v = Value::makeReal(c.value);
        ASSERT_EQ(b.write(c.type, v), 0);
    }
    EXPECT_EQ(b.writeString("text"), 0);
    // A null text is stored as the single character \x04 plus a terminator, and the second
    // readString below gets exactly that back.
    EXPECT_EQ(b.writeString(nullptr), 0);
    EXPECT_GE(b.size, b.position);
    b.seek(BufferSeekBase::Start, 0);
    for (const auto& c : cases) {
        Value v = Value::makeReal(0);
        ASSERT_EQ(b.read(c.type, v), 0);
        EXPECT_EQ(v.real, c.value);
    }
    // The returned text is a tracked block that belongs to the caller. The read also steps over
    // the terminator, so the next readString starts on the following text.
    char* text = b.readString();
    EXPECT_STREQ(text, "text");
    freeTracked(text);
    text = b.readString();
    EXPECT_STREQ(text, "\x04");
    freeTracked(text);
}

TEST(Buffer, FixedBuffersRefuseToRunPastTheEnd) {
    Buffer b;
    b.initAllocated(6, BufferKind::Fixed, 1);
    Value v = Value::makeReal(7);
    EXPECT_EQ(b.write(BufferType::S32, v), 0);
    // The first S32 fills bytes 0 to 3; a second would end at 8, past the 6 available. A refused
    // write leaves the position at 4 instead of writing the two bytes that fit.
    EXPECT_EQ(b.write(BufferType::S32, v), -2);
    EXPECT_EQ(b.position, 4);
    b.seek(BufferSeekBase::Start, 4);
    EXPECT_EQ(b.read(BufferType::F64, v), -1);
    // A failed read still assigns the value: the 7 in v is replaced by the BufferReadFailure
    // marker.
    EXPECT_EQ(v.real, BufferReadFailure);
    b.seek(BufferSeekBase::End, 0);
    EXPECT_EQ(b.read(BufferType::U8, v), -1);
    uint8_t out[16];
    b.seek(BufferSeekBase::Start, 2);
    // Byte runs are clipped, not refused: from position 2 of 6, a request for 16 yields 4. The
    // read leaves the position at the end, so the writeBytes after it has room for 0.
    EXPECT_EQ(b.readBytes(out, 1, 16), 4);
    EXPECT_EQ(b.writeBytes(out, 1, 16), 0);
    // Offset 5 plus four bytes passes the end, and peek reports that as 0 rather than as a status.
    b.peek(5, BufferType::S32, v);
    EXPECT_EQ(v.real, 0);
    b.peek(0, BufferType::S32, v);
    EXPECT_EQ(v.real, 7);
}

TEST(Buffer, AlignmentRoundsThePosition) {
    EXPECT_EQ(roundBufferAlignment(3), 4);
    EXPECT_EQ(roundBufferAlignment(600), 1024);
    EXPECT_EQ(roundBufferAlignment(0), 1);
    Buffer b;
    b.initAllocated(16, BufferKind::Fixed, 4);
    Value v = Value::makeReal(1);
    b.write(BufferType::U8, v);
    b.write(BufferType::U8, v);
    // The first U8 goes to byte 0 and leaves position 1; the second is rounded up to byte 4, so
    // the position ends at 5, not 2.
    EXPECT_EQ(b.position, 5);
}

TEST(Buffer, StringReadsStopAtTheUsedSize) {
    const char raw[4] = {'a', 'b', 'c', 'd'};  // no terminator inside
    Buffer b;
    // The buffer works directly on raw, which is only read here; a write through it would modify a
    // const array.
    b.initOverMemory(const_cast<char*>(raw), 4, BufferKind::Fixed, 1, false);
    char* text = b.readString();
    EXPECT_STREQ(text, "abcd");
    freeTracked(text);
    // The first read used up all four bytes. From there readString returns null, unlike read with
    // a string type, which gives an empty text.
    EXPECT_EQ(b.readString(), nullptr);
}

namespace {

Value real(double d) { return Value::makeReal(d); }

// Reads one typed value; its real (or its 64-bit integer as a real).
double readReal(Buffer& b, BufferType type, int32_t* status = nullptr) {
    Value v = real(0);
    const int32_t r = b.read(type, v);
    if (status) *status = r;
    double d = v.is(ValueKind::Int64) ? double(v.i64) : v.real;
    // The number is copied out first, since release ends the use of whatever v holds.
    v.release();
    return d;
}

// Takes the full size rather than the used part, and passes the length explicitly so that zero
// bytes don't cut the result short.
std::string bytesOf(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.dataBytes), size_t(b.size)); }

}  // namespace

// The behaviours the buffer's rules single out, one row each.
TEST(BufferEdges, AlignmentRequestsRoundUpToAPowerOfTwoAndPlaceTheData) {
    // Requests are clamped to the range 1 to 1024 and otherwise go up to the next power of two: 5
    // gives 8, -7 gives 1, 5000 gives 1024.
    const struct { int32_t request, alignment; } rows[] = {{1024, 1024}, {600, 1024}, {5, 8}, {1, 1}, {-7, 1}, {5000, 1024}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(roundBufferAlignment(row.request), row.alignment);
        Buffer b;
        ASSERT_TRUE(b.initAllocated(3, BufferKind::Fixed, row.request));
        EXPECT_EQ(b.alignment, row.alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.dataBytes) % uintptr_t(row.alignment), 0u);
        // The raw block is larger than the data by the alignment, which leaves room to shift
        // dataBytes up to a boundary wherever the block begins: 3 bytes at alignment 8 take 11.
        EXPECT_EQ(b.rawBlockSize, 3 + row.alignment);
    }
}

// Size 1 doubles to 2 and 4 for the S32. The F64 then ends at 12, so 4 goes through 8 to 16. The
// used count follows the data written, 12, and not the capacity.
TEST(BufferEdges, GrowBuffersDoubleUntilTheValueFits) {
    Buffer b;
    b.initAllocated(1, BufferKind::Grow, 1);
    Value v = real(-2);
    EXPECT_EQ(b.write(BufferType::S32, v), 0);
    EXPECT_EQ(b.size, 4);
    EXPECT_EQ(b.write(BufferType::F64, v), 0);
    EXPECT_EQ(b.size, 16);
    EXPECT_EQ(b.used, 12);

    Buffer one;  // a one-byte type grows too
    one.initAllocated(1, BufferKind::Grow, 1);
    one.seek(BufferSeekBase::Start, 1);
    EXPECT_EQ(one.write(BufferType::U8, v), 0);
    EXPECT_EQ(one.size, 2);
    // Writing -2 as U8 keeps the low eight bits, 0xFE.
    EXPECT_EQ(uint8_t(one.dataBytes[1]), 0xFE);
}

TEST(BufferEdges, AlignmentFourPlacesEachValueOnABoundary) {
    Buffer b;
    b.initAllocated(12, BufferKind::Fixed, 4);
    // The filler shows which bytes a write skips. After the U8 at 0, the S32 is placed at 4, and
    // bytes 1 to 3 must still be 0xEE.
    std::memset(b.dataBytes, 0xEE, 12);
    Value v = real(0x11);
    b.write(BufferType::U8, v);
    v = real(0x44332211);
    b.write(BufferType::S32, v);
    EXPECT_EQ(bytesOf(b).substr(0, 8), std::string("\x11\xEE\xEE\xEE\x11\x22\x33\x44"));

    // Seeking does not round by itself; the write does, moving 1 up to 4 before it stores the
    // byte.
    b.seek(BufferSeekBase::Start, 1);
    v = real(0x55);
    b.write(BufferType::U8, v);
    EXPECT_EQ(uint8_t(b.dataBytes[4]), 0x55);
    EXPECT_EQ(b.position, 5);
}

// Ten bytes are not a multiple of the alignment 4, so the boundaries shift from lap to lap.
// wrapOffset carries that shift, the bytes already lapped modulo 4. After one lap it is 2, and
// position 2 counts as byte 12 of the endless stream, a multiple of 4.
TEST(BufferEdges, WrapReadsLapTheEndAndMoveTheWrapOffset) {
    Buffer b;
    b.initAllocated(10, BufferKind::Wrap, 4);
    for (int i = 0; i < 10; ++i) b.dataBytes[i] = uint8_t(i);
    EXPECT_EQ(readReal(b, BufferType::U32), double(0x03020100));
    EXPECT_EQ(readReal(b, BufferType::U32), double(0x07060504));
    EXPECT_EQ(readReal(b, BufferType::U32), double(0x01000908));  // bytes 8, 9, 0, 1
    EXPECT_EQ(b.wrapOffset, 2);
    EXPECT_EQ(b.position, 2);
    EXPECT_EQ(readReal(b, BufferType::U32), double(0x05040302));  // the next boundary of this lap is 2

    // Seeking back over the start unwinds the lap; forward over the end advances it.
    b.seek(BufferSeekBase::Relative, -7);
    EXPECT_EQ(b.position, 9);
    EXPECT_EQ(b.wrapOffset, 0);
    // 9 + 25 is 34: three laps and position 4. The offset goes 0, 2, 0, 2, as 30 modulo 4 is 2.
    b.seek(BufferSeekBase::Relative, 25);
    EXPECT_EQ(b.position, 4);
    EXPECT_EQ(b.wrapOffset, 2);  // three laps of 10 with alignment 4
    b.seek(BufferSeekBase::Relative, 10);
    EXPECT_EQ(b.wrapOffset, 0);
    // One lap moves the offset by 10 modulo 4, which is 2, and the sum is kept modulo 4. Unwinding
    // from 0 therefore gives 2, and advancing from 2 gives 0.
    b.unwindAlignmentOffset();
    EXPECT_EQ(b.wrapOffset, 2);
    b.advanceAlignmentOffset();
    EXPECT_EQ(b.wrapOffset, 0);
}

TEST(BufferEdges, SixtyFourBitIntegersKeepTheirExactBits) {
    Buffer b;
    b.initAllocated(16, BufferKind::Fixed, 1);
    // A double has 53 significant bits and this number needs 63, so any detour through a real
    // would lose the final 1.
    const int64_t big = (int64_t(1) << 62) + 1;  // not representable as a double
    Value v = Value::makeInt64(big);
    ASSERT_EQ(b.write(BufferType::U64, v), 0);
    b.seek(BufferSeekBase::Start, 0);
    Value out = real(0);
    ASSERT_EQ(b.read(BufferType::U64, out), 0);
    EXPECT_TRUE(out.is(ValueKind::Int64));
    EXPECT_EQ(out.i64, big);
    b.peek(0, BufferType::U64, out);
    EXPECT_EQ(out.i64, big);
    v = Value::makeInt64(-2);
    b.poke(8, BufferType::U64, v);
    b.peek(8, BufferType::U64, out);
    EXPECT_EQ(out.i64, -2);
}

// Rounding comes before the bounds check. Position 1 becomes 4, the S32 would end at 8 in a buffer
// of 6, and the failure leaves the rounded 4 behind.
TEST(BufferEdges, ReadingPastTheEndFailsWithThePositionRounded) {
    Buffer b;
    b.initAllocated(6, BufferKind::Fixed, 4);
    b.seek(BufferSeekBase::Start, 1);
    int32_t status = 0;
    EXPECT_EQ(readReal(b, BufferType::S32, &status), BufferReadFailure);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(b.position, 4);
}

TEST(BufferEdges, SeekRows) {
    // Each row starts at position 4 of 10. End counts backwards and is clamped at both sides: 50
    // gives 0, 3 gives 7 and -3 gives 10. Negative results of the other bases become 0, and an
    // unknown base leaves the position alone.
    const struct { BufferSeekBase base; int32_t offset, expected; } rows[] = {
        {BufferSeekBase::End, 50, 0},   {BufferSeekBase::End, 3, 7},        {BufferSeekBase::End, -3, 10},
        {BufferSeekBase::Start, -5, 0}, {BufferSeekBase::Start, 500, 500},  {BufferSeekBase::Relative, -9, 0},
        {BufferSeekBase::Relative, 2, 6}, {BufferSeekBase(3), 8, 4},
    };
    for (const auto& row : rows) {
        Buffer b;
        b.initAllocated(10, BufferKind::Fixed, 1);
        b.position = 4;
        EXPECT_EQ(b.seek(row.base, row.offset), row.expected) << int(row.base) << " " << row.offset;
        EXPECT_EQ(b.position, row.expected);
    }
    // Start has no upper clamp: the access after it bounds itself.
    Buffer b;
    b.initAllocated(10, BufferKind::Fixed, 1);
    // The largest position there is: adding even one byte to it overflows 32 bits, so the bounds
    // checks must hold without relying on that sum.
    b.seek(BufferSeekBase::Start, INT32_MAX);
    Value v = real(1);
    EXPECT_EQ(b.write(BufferType::U8, v), -2);
    EXPECT_EQ(readReal(b, BufferType::U8), BufferReadFailure);
}

TEST(BufferEdges, ResizeBelowThePositionRestartsAtZero) {
    Buffer b;
    b.initAllocated(10, BufferKind::Wrap, 4);
    for (int i = 0; i < 10; ++i) b.dataBytes[i] = uint8_t(i + 1);
    for (int i = 0; i < 3; ++i) readReal(b, BufferType::U32);
    // The three reads ended at position 2 of the second lap; 7 more reaches 9 without crossing the
    // end, so the offset stays 2. Shrinking to 8 then leaves position 9 outside, and position and
    // lap offset both restart at 0.
    b.seek(BufferSeekBase::Relative, 7);
    EXPECT_EQ(b.position, 9);
    EXPECT_EQ(b.wrapOffset, 2);
    b.resize(8);
    EXPECT_EQ(b.position, 0);
    EXPECT_EQ(b.wrapOffset, 0);
    EXPECT_EQ(b.used, 8);
    EXPECT_EQ(b.kind, BufferKind::Wrap);
    EXPECT_EQ(bytesOf(b), "\x01\x02\x03\x04\x05\x06\x07\x08");
    b.resize(12);  // growing keeps the bytes and zero-fills the rest
    EXPECT_EQ(bytesOf(b), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\0\0\0\0", 12));
    // The added zeros count towards the size but not as used data.
    EXPECT_EQ(b.used, 8);
}

TEST(BufferEdges, StringsStopAtTheUsedSize) {
    Buffer b;
    b.initAllocated(8, BufferKind::Fixed, 1);
    std::memcpy(b.dataBytes, "abcdefgh", 8);
    // Lowering used below the size separates the two limits: the text must end after "abcde"
    // although three more letters follow in memory. The position still moves one further, to 6, as
    // if a terminator had been there.
    b.used = 5;
    Value out = real(0);
    ASSERT_EQ(b.read(BufferType::String, out), 0);
    EXPECT_STREQ(out.stringText(), "abcde");
    EXPECT_EQ(b.position, 6);
    // At or past the used size: the empty text, one byte on.
    ASSERT_EQ(b.read(BufferType::Text, out), 0);
    EXPECT_STREQ(out.stringText(), "");
    EXPECT_EQ(b.position, 7);
    out.release();
}

TEST(BufferEdges, KindFourRefusesWritesPastTheEndLikeFixed) {
    Buffer b;
    b.initAllocated(5, BufferKind(4), 1);
    Value v = real(1);
    EXPECT_EQ(b.write(BufferType::S32, v), 0);
    EXPECT_EQ(b.write(BufferType::S32, v), -2);
    EXPECT_EQ(b.size, 5);
    // The S32 took four of the five bytes, so one of the four offered here fits, and the count
    // returned is 1.
    EXPECT_EQ(b.writeBytes("xyzw", 1, 4), 1);
}

// A half is refused with -1 instead of being stored approximately, and poke leaves the bytes as
// they were. The final position 2 is the width of one half, so just one of the write and the read
// stepped over it.
TEST(BufferEdges, HalfPrecisionHasNoConversion) {
    Buffer b;
    b.initAllocated(8, BufferKind::Fixed, 1);
    Value v = real(1.5);
    EXPECT_EQ(b.write(BufferType::F16, v), -1);
    b.poke(0, BufferType::F16, v);
    EXPECT_EQ(bytesOf(b), std::string(8, '\0'));
    int32_t status = 0;
    EXPECT_EQ(readReal(b, BufferType::F16, &status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(b.position, 2);
}

TEST(BufferEdges, PokeOfU32GoesThroughTheSignedReader) {
    Buffer b;
    b.initAllocated(8, BufferKind::Fixed, 1);
    Value v = real(3000000000.0);
    b.poke(0, BufferType::U32, v);
    // 3000000000 is 0xB2D05E00, but poke stores 0x80000000, since the number lies outside the
    // signed range. The write that follows also begins at byte 0, because poke does not move the
    // position.
    EXPECT_EQ(bytesOf(b).substr(0, 4), std::string("\0\0\0\x80", 4));
    ASSERT_EQ(b.write(BufferType::U32, v), 0);  // a write keeps the bits
    Value out = real(0);
    b.peek(0, BufferType::U32, out);
    EXPECT_EQ(out.real, 3000000000.0);
}

TEST(BufferEdges, GrowthPastTheSizeLimitIsNoRoom) {
    Buffer b;
    b.initAllocated(1, BufferKind::Grow, 1);
    // The value would end at INT32_MAX - 4, while doubling from 1 reaches 2^30 and next 2^31, more
    // than an int32_t holds. The growth is given up and the size stays 1.
    b.seek(BufferSeekBase::Start, INT32_MAX - 8);
    Value v = real(1);
    EXPECT_EQ(b.write(BufferType::S32, v), -2);
    EXPECT_EQ(b.size, 1);
    EXPECT_EQ(b.writeBytes("abcdefgh", 1, 8), 0);
    Buffer big;
    // The size alone would fit, but with the 16 bytes added for alignment it exceeds INT32_MAX by
    // 6.
    EXPECT_FALSE(big.initAllocated(INT32_MAX - 10, BufferKind::Fixed, 16));
    EXPECT_EQ(big.size, 0);
    EXPECT_EQ(createBuffer(INT32_MAX - 10, 0, 16), -1);
}

TEST(BufferEdges, ByteBuffersTakeOnlyBytes) {
    ByteBuffer b;
    b.initAllocated(2, 1);
    EXPECT_EQ(b.kind, BufferKind::Fast);
    Value v = real(0x1FF);
    // A type other than U8 gives -4 whatever the room, and a lack of room gives -2. Reads use the
    // same two codes, where a plain Buffer answers -1 at the end.
    EXPECT_EQ(b.write(BufferType::S32, v), -4);
    EXPECT_EQ(b.write(BufferType::U8, v), 0);
    EXPECT_EQ(b.write(BufferType::U8, v), 0);
    EXPECT_EQ(b.write(BufferType::U8, v), -2);
    EXPECT_EQ(b.size, 2);
    EXPECT_EQ(b.used, 2);
    b.seek(BufferSeekBase::Start, 0);
    int32_t status = 0;
    EXPECT_EQ(readReal(b, BufferType::U16, &status), 0);
    EXPECT_EQ(status, -4);
    EXPECT_EQ(readReal(b, BufferType::U8, &status), 255);
    b.seek(BufferSeekBase::End, 0);
    EXPECT_EQ(readReal(b, BufferType::U8, &status), 0);
    EXPECT_EQ(status, -2);
    v = real(7);
    b.poke(1, BufferType::U8, v);
    // Offset 2 is outside and S8 is not accepted; both pokes are ignored, which the final bytes FF
    // 07 confirm.
    b.poke(2, BufferType::U8, v);
    b.poke(0, BufferType::S8, v);
    Value out = real(0);
    b.peek(1, BufferType::U8, out);
    EXPECT_EQ(out.real, 7);
    // out still holds 7 here, so the 0 shows that a refused peek overwrites it.
    b.peek(0, BufferType::S8, out);
    EXPECT_EQ(out.real, 0);
    EXPECT_EQ(bytesOf(b), "\xFF\x07");
}

TEST(BufferEdges, NullTextsAndUntypedHelpers) {
    Buffer b;
    b.initAllocated(0, BufferKind::Grow, 1);
    EXPECT_EQ(b.writeString(nullptr), 0);
    EXPECT_EQ(bytesOf(b).substr(0, 2), std::string("\x04\0", 2));
    EXPECT_TRUE(b.scratch.is(ValueKind::Undefined));
    b.addUse();
    b.addUse();
    b.dropUse();
    EXPECT_EQ(b.useCount, 1);

    uint8_t* block = nullptr;
    int32_t length = 0;
    // A negative offset counts as 0 and a negative length as everything left. The block is a copy
    // that the caller frees.
    ASSERT_TRUE(b.extractBytes(&block, &length, -4, -1));
    EXPECT_EQ(length, b.size);
    EXPECT_EQ(block[0], 4);
    freeTracked(block);
    ASSERT_TRUE(b.extractBytes(&block, &length, 1, 100));
    EXPECT_EQ(length, b.size - 1);
    freeTracked(block);

    // The -1 again means the whole source. Writing 5 bytes at offset 6 grows the buffer to exactly
    // 11, without doubling.
    EXPECT_TRUE(b.writeMemoryAt("hello", 5, 0, -1, 6));  // Grow: the buffer grows to take it
    EXPECT_EQ(b.size, 11);
    EXPECT_EQ(bytesOf(b).substr(6), "hello");

    Buffer empty;
    empty.initEmpty();
    EXPECT_EQ(empty.kind, BufferKind::Grow);
    EXPECT_FALSE(empty.extractBytes(&block, &length, 0, 4));
    // block still held the freed address from above, so null shows that a failed extraction resets
    // it.
    EXPECT_EQ(block, nullptr);
    Value v = real(1);
    EXPECT_EQ(empty.write(BufferType::U8, v), 0);
    EXPECT_EQ(empty.size, 1);
}

TEST(BufferTable, CreatesEachKindAndRefusesUnknownKinds) {
    QuietErrors quiet;
    // Asking for a slot only finds the lowest free one and does not reserve it, so the same answer
    // later proves that the failed creation stored nothing.
    const int32_t before = allocateBufferSlot();
    EXPECT_EQ(createBuffer(8, 5, 1), -1);
    EXPECT_TRUE(quiet.raised()) << "a kind above 4 is a fatal built-in error";
    EXPECT_EQ(allocateBufferSlot(), before) << "nothing stored";
    EXPECT_EQ(getBuffer(before), nullptr);
    // Drops the error that kind 5 left pending, before the calls that must raise none.
    ScriptErrorState.pending = 0;

    // Kind 3 makes a ByteBuffer, a negative kind falls back to Fixed, and 4 is the highest one
    // accepted.
    const int32_t fast = createBuffer(4, 3, 1), negative = createBuffer(4, -2, 1), four = createBuffer(4, 4, 1);
    EXPECT_FALSE(quiet.raised());
    ASSERT_NE(dynamic_cast<ByteBuffer*>(getBuffer(fast)), nullptr);
    EXPECT_EQ(getBuffer(negative)->kind, BufferKind::Fixed);
    EXPECT_EQ(dynamic_cast<ByteBuffer*>(getBuffer(negative)), nullptr);
    EXPECT_EQ(int32_t(getBuffer(four)->kind), 4);

    static uint8_t packet[3] = {9, 8, 7};
    const int32_t over = createBufferOverMemory(packet, 3, false);
    Buffer* wrapped = getBuffer(over);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->dataBytes, packet);
    EXPECT_EQ(wrapped->kind, BufferKind::Fixed);
    EXPECT_EQ(wrapped->alignment, 1);
    EXPECT_EQ(wrapped->used, 3);
    for (int32_t id : {fast, negative, four, over}) deleteBuffer(id);
    // The packet is static memory, so deleting the buffer over it must leave it alone.
    EXPECT_EQ(packet[0], 9);
    EXPECT_EQ(getBuffer(fast), nullptr);
    EXPECT_EQ(getBuffer(-1), nullptr);
    EXPECT_EQ(getBuffer(1 << 20), nullptr);
}

TEST(BufferTable, GrowsToThirtyTwoSlotsThenDoubles) {
    std::vector<int32_t> ids;
    // Seventy buffers cross the table sizes 32 and 64, so ids given out early have to survive two
    // enlargements.
    for (int i = 0; i < 70; ++i) ids.push_back(createBuffer(1, 0, 1));
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t k = 0; k < i; ++k) ASSERT_NE(ids[i], ids[k]);
    // Freed slots are handed out again, lowest first.
    deleteBuffer(ids[40]);
    deleteBuffer(ids[3]);
    EXPECT_EQ(allocateBufferSlot(), std::min(ids[40], ids[3]));
    // Declarators in one statement run from left to right, so the three ids are taken in this
    // order.
    const int32_t first = createBuffer(1, 0, 1), second = createBuffer(1, 0, 1), third = createBuffer(1, 0, 1);
    EXPECT_EQ(first, std::min(ids[40], ids[3]));
    EXPECT_EQ(second, std::max(ids[40], ids[3]));
    EXPECT_EQ(third, *std::max_element(ids.begin(), ids.end()) + 1) << "then the first slot never used";
    // The replaced entries go back into ids so that the loop below deletes each living buffer
    // once.
    ids[3] = first;
    ids[40] = second;
    ids.push_back(third);
    // The final check needs the whole table empty, including whatever earlier tests created.
    for (int32_t id : ids) deleteBuffer(id);
    // With every slot free the first id is 0 and the table holds a multiple of 32 slots.
    EXPECT_EQ(allocateBufferSlot(), 0);
}

TEST(BufferTable, WritesByIdAndReportsDeadIds) {
    ErrorCapture capture{true};
    QuietErrors quiet;
    const int32_t id = createBuffer(4, 0, 1);
    Value v = real(0x01020304);
    errorSeenFlag = 0;
    EXPECT_EQ(writeBufferById(id, BufferType::S32, v), 0);
    // A full buffer is an ordinary result, -2 with no error raised; only the dead id below sets
    // the flag.
    EXPECT_EQ(writeBufferById(id, BufferType::S32, v), -2);
    EXPECT_EQ(errorSeenFlag, 0);
    deleteBuffer(id);
    EXPECT_EQ(writeBufferById(id, BufferType::S32, v), -1);
    EXPECT_NE(errorSeenFlag, 0) << "the invalid-buffer error";
    EXPECT_FALSE(quiet.raised()) << "not fatal";
}

namespace {

// Header bytes packed by Python's struct, as base64 text.
std::string pythonHeaderBase64(const std::string& tag, int version, long long value64, int value32) {
    std::string output;
    const std::string command = "python3 -c \"import struct, base64; print(base64.b64encode(struct.pack('<4sIqi4s', b'" +
                                tag + "', " + std::to_string(version) + ", " + std::to_string(value64) + ", " +
                                std::to_string(value32) + ", b'zzzz')).decode())\"";
    // EXPECT rather than ASSERT, because ASSERT returns void and can't be used in a function with
    // a result.
    EXPECT_EQ(runProcess(command, output), 0);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

}  // namespace

TEST(BufferFileHeaderTest, ChecksTagAndVersionOfDecodedTextsAndFiles) {
    const std::string good = pythonHeaderBase64("BUFF", 1, -5000000000LL, 77);
    ASSERT_EQ(good.size(), 32u);
    BufferFileHeader h;
    ASSERT_TRUE(decodeBufferHeaderText(good.c_str(), h));
    EXPECT_EQ(h.tag, BufferFileTag);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.value64, -5000000000LL);
    EXPECT_EQ(h.value32, 77);
    EXPECT_FALSE(decodeBufferHeaderText(pythonHeaderBase64("BUFX", 1, 0, 0).c_str(), h));
    EXPECT_FALSE(decodeBufferHeaderText(pythonHeaderBase64("BUFF", 2, 0, 0).c_str(), h));
    // Twelve characters decode to 9 bytes, enough for tag and version but not for the 24-byte
    // header.
    EXPECT_FALSE(decodeBufferHeaderText(good.substr(0, 12).c_str(), h)) << "short";
    EXPECT_FALSE(decodeBufferHeaderText(nullptr, h));

    namespace fs = std::filesystem;
    std::string root = testing::TempDir() + "playform-buffhdr-XXXXXX";
    // mkdtemp replaces the X characters in place, so root holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    root = fs::canonical(root).string();
    // Points the save area into the temporary directory, so that writeSaveFile below stays out of
    // the user's own data.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setSaveAreaGameName("buffhdr");
    fs::create_directories(root + "/bundle");
    ASSERT_TRUE(setDataFileDirectory(root + "/bundle/"));
    std::string output;
    ASSERT_EQ(runProcess("python3 -c \"import base64, sys; sys.stdout.buffer.write(base64.b64decode('" + good +
                             "') + b'payload')\" > " + root + "/bundle/Saved.BIN",
                         output),
              0);
    BufferFileHeader f;
    EXPECT_TRUE(readBufferFileHeader("saved.bin", f)) << "found in the bundle, in any letter case";
    EXPECT_EQ(f.value64, -5000000000LL);
    // Web addresses are refused whatever the case of their scheme, even when they end in a file
    // name that exists.
    EXPECT_FALSE(readBufferFileHeader("http://saved.bin", f));
    EXPECT_FALSE(readBufferFileHeader("HTTPS://example.com/saved.bin", f));
    EXPECT_FALSE(readBufferFileHeader("missing.bin", f));
    // Eight bytes with the right tag and version: the refusal can only come from the missing rest.
    ASSERT_TRUE(writeSaveFile("short.bin", "BUFF\x01\0\0\0", 8));
    EXPECT_FALSE(readBufferFileHeader("short.bin", f));
    // The environment, game name and data directory belong to the whole process, so they are put
    // back for later tests.
    unsetenv("XDG_DATA_HOME");
    setSaveAreaGameName("game");
    setDataFileDirectory("");
    fs::remove_all(root);
}

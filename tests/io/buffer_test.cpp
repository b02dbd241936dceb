#include <gtest/gtest.h>

#include "base/tracking_allocator.h"
#include "io/buffer.h"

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
    EXPECT_EQ(b.writeString(nullptr), 0);
    EXPECT_GE(b.size, b.position);
    b.seek(BufferSeekBase::Start, 0);
    for (const auto& c : cases) {
        Value v = Value::makeReal(0);
        ASSERT_EQ(b.read(c.type, v), 0);
        EXPECT_EQ(v.real, c.value);
    }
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
    EXPECT_EQ(b.write(BufferType::S32, v), -2);
    EXPECT_EQ(b.position, 4);
    b.seek(BufferSeekBase::Start, 4);
    EXPECT_EQ(b.read(BufferType::F64, v), -1);
    EXPECT_EQ(v.real, BufferReadFailure);
    b.seek(BufferSeekBase::End, 0);
    EXPECT_EQ(b.read(BufferType::U8, v), -1);
    uint8_t out[16];
    b.seek(BufferSeekBase::Start, 2);
    EXPECT_EQ(b.readBytes(out, 1, 16), 4);
    EXPECT_EQ(b.writeBytes(out, 1, 16), 0);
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
    EXPECT_EQ(b.position, 5);
}

TEST(Buffer, StringReadsStopAtTheUsedSize) {
    const char raw[4] = {'a', 'b', 'c', 'd'};  // no terminator inside
    Buffer b;
    b.initOverMemory(const_cast<char*>(raw), 4, BufferKind::Fixed, 1, false);
    char* text = b.readString();
    EXPECT_STREQ(text, "abcd");
    freeTracked(text);
    EXPECT_EQ(b.readString(), nullptr);
}

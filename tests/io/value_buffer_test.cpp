// The saved form of values in a buffer: the layout of arrays, strings and the
// other kinds, what reads back, and hostile counts and nesting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "io/buffer.h"
#include "io/value_buffer.h"
#include "vm/value.h"

namespace {

// Takes the bytes up to the position and not the whole allocation, so it has to run before the
// seek back to the start.
std::vector<uint8_t> bytesOf(Buffer& b) {
    return std::vector<uint8_t>(b.data(), b.data() + b.position);
}

void putI32(std::vector<uint8_t>& v, int32_t n) {
    uint8_t b[4];
    std::memcpy(b, &n, 4);
    v.insert(v.end(), b, b + 4);
}
void putF64(std::vector<uint8_t>& v, double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    v.insert(v.end(), b, b + 8);
}

}  // namespace

TEST(ValueBuffer, ArrayOfTwoRowsIsWrittenAsTheLayoutGives) {
    Value array = Value::make(ValueKind::Undefined);
    Value one = Value::makeReal(1), two = Value::makeReal(2);
    // A row has 32000 columns, so index 32000 is row 1, column 0, and 32001 is row 1, column 1.
    // Row 0 comes to exist without any elements.
    writeValueCell(array, one, 32000);
    writeValueCell(array, two, 32001);
    ASSERT_EQ(array.arr->rowCount, 2);
    ASSERT_EQ(array.arr->rows[0].count, 0);
    Buffer buffer;
    buffer.initAllocated(4, BufferKind::Grow, 1);
    Value::writeToBuffer(array, buffer);
    std::vector<uint8_t> expected;
    putI32(expected, 2);  // kind Array
    // Two rows follow. Row 0 is just its count, 0; row 1 is its count, 2, then a kind word of 0
    // for Real and an eight-byte number for each element. With the kind word above, that makes 40
    // bytes in all.
    putI32(expected, 2);
    putI32(expected, 0);
    putI32(expected, 2);
    putI32(expected, 0);
    putF64(expected, 1);
    putI32(expected, 0);
    putF64(expected, 2);
    EXPECT_EQ(bytesOf(buffer), expected);

    buffer.seek(BufferSeekBase::Start, 0);
    Value back = Value::makeReal(5);
    Value::readFromBuffer(back, buffer);
    ASSERT_TRUE(back.is(ValueKind::Array));
    ASSERT_EQ(back.arr->rowCount, 2);
    EXPECT_EQ(back.arr->rows[0].count, 0);
    ASSERT_EQ(back.arr->rows[1].count, 2);
    EXPECT_EQ(back.arr->rows[1].elements[1].real, 2.0);
    EXPECT_TRUE(ownsArray(back));
    back.clear();
    array.clear();
}

TEST(ValueBuffer, StringsKindsAndReadingOverAnotherKind) {
    Buffer buffer;
    buffer.initAllocated(1, BufferKind::Grow, 1);
    Value text = Value::make(ValueKind::Undefined);
    // C3 A9 is one letter in UTF-8 but two bytes, so a length counted in letters would lose the
    // end of the text.
    text.setString("h\xC3\xA9llo");
    Value undefined = Value::make(ValueKind::Undefined);
    Value nullString = Value::make(ValueKind::String);  // no record: written as the missing-string text
    Value::writeToBuffer(text, buffer);
    Value::writeToBuffer(undefined, buffer);
    Value::writeToBuffer(nullString, buffer);
    buffer.seek(BufferSeekBase::Start, 0);
    // One cell takes all three reads, going from number to text to Undefined and back to text, so
    // each read has to let go of what the cell held.
    Value cell = Value::makeReal(3);
    Value::readFromBuffer(cell, buffer);
    ASSERT_TRUE(cell.is(ValueKind::String));
    EXPECT_STREQ(cell.stringText(), "h\xC3\xA9llo");
    Value::readFromBuffer(cell, buffer);
    EXPECT_TRUE(cell.is(ValueKind::Undefined));
    Value::readFromBuffer(cell, buffer);
    EXPECT_STREQ(cell.stringText(), "\x04");
    text.clear();
    cell.clear();
}

// What is written reads back: a kind whose payload cannot travel is written as
// Undefined, marker bits above the kind are left out, and the inner occurrence
// of an array holding itself is written as an empty array.
TEST(ValueBuffer, EverythingWrittenReadsBack) {
    Buffer buffer;
    buffer.initAllocated(1, BufferKind::Grow, 1);
    Value object = Value::makeObject(nullptr);
    Value marked = Value::makeReal(4);
    marked.kindWord |= 0x01000000u;
    Value loop = Value::make(ValueKind::Undefined);
    Value one = Value::makeReal(1);
    writeValueCell(loop, one, 0);
    writeValueCell(loop, loop, 1);
    Value::writeToBuffer(object, buffer);
    Value::writeToBuffer(marked, buffer);
    Value::writeToBuffer(loop, buffer);
    buffer.seek(BufferSeekBase::Start, 0);
    Value back = Value::makeReal(0);
    ASSERT_TRUE(readValueFromBuffer(back, buffer));
    EXPECT_TRUE(back.is(ValueKind::Undefined));
    ASSERT_TRUE(readValueFromBuffer(back, buffer));
    // Compares the whole kind word and not just the kind, so a marker bit carried through would
    // show.
    EXPECT_EQ(back.kindWord, uint32_t(ValueKind::Real));
    EXPECT_EQ(back.real, 4.0);
    ASSERT_TRUE(readValueFromBuffer(back, buffer));
    ASSERT_TRUE(back.is(ValueKind::Array));
    ASSERT_EQ(back.arr->rows[0].count, 2);
    const Value& inner = back.arr->rows[0].elements[1];
    ASSERT_TRUE(inner.is(ValueKind::Array));
    EXPECT_EQ(inner.arr->rowCount, 0);
    back.clear();
    Value& self = loop.arr->rows[0].elements[1];
    // Undoes the cycle by hand: the count drops by the reference the array holds on itself, and
    // the cell is overwritten so that clear does not follow it. Otherwise the count would never
    // reach zero and the array would leak.
    --self.arr->refCount;
    self.setRaw(ValueKind::Undefined);
    loop.clear();
}

TEST(ValueBuffer, HostileCountsAllocateNothing) {
    // An array claiming a billion rows in a 12-byte stream, and one nested past the limit.
    std::vector<uint8_t> bytes;
    putI32(bytes, 2);
    putI32(bytes, 1000000000);
    putI32(bytes, 0);
    Buffer buffer;
    buffer.initOverMemory(bytes.data(), int32_t(bytes.size()), BufferKind::Fixed, 1, false);
    Value v = Value::makeReal(0);
    Value::readFromBuffer(v, buffer);
    EXPECT_TRUE(v.is(ValueKind::Array));
    EXPECT_EQ(v.arr->rowCount, 0);
    v.clear();
    std::vector<uint8_t> deep;
    // Each round is an array of one row with one element, and that element is the next round's
    // array, so the 2400 bytes ask for 200 levels. The innermost element is missing from the
    // stream.
    for (int k = 0; k < 200; ++k) {
        putI32(deep, 2);
        putI32(deep, 1);
        putI32(deep, 1);
    }
    Buffer nested;
    nested.initOverMemory(deep.data(), int32_t(deep.size()), BufferKind::Fixed, 1, false);
    Value::readFromBuffer(v, nested);
    // Only the outermost kind is checked; the point is that the read comes back and clear can free
    // whatever was built.
    EXPECT_TRUE(v.is(ValueKind::Array));
    v.clear();
}

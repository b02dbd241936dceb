// The arithmetic, logic, comparison and conversion handlers, run on a real
// stack block: the typed pairs against Python's fixed-width integers, floats
// and fmod; the object-model forms against Node; and the edge cases that the
// typed forms keep (string repetition, odd shifts, epsilon comparisons).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/comparison_epsilon.h"
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"

namespace {

using namespace VMStack;

// One stack item: its type and contents.
struct Item {
    // The type code used in instruction words: 0 double, 1 float, 2 int32, 3 int64, 4 boolean, 5
    // Value, 6 string. It decides which of the fields below is meaningful.
    uint8_t type = 0;
    // Also carries float32 items; widening a float to double is exact, and pushItem narrows it
    // back.
    double d = 0;
    // Holds the int32, int64 and boolean contents; pushItem cuts it to four bytes for the two
    // narrow types.
    int64_t l = 0;
    std::string s;
    bool nullString = false;
    Value v = Value::make(ValueKind::Undefined);

    static Item real(double x) { Item i; i.type = 0; i.d = x; return i; }
    static Item float32(float x) { Item i; i.type = 1; i.d = x; return i; }
    static Item int32(int32_t x) { Item i; i.type = 2; i.l = x; return i; }
    static Item int64(int64_t x) { Item i; i.type = 3; i.l = x; return i; }
    // Takes a full int32 because a boolean slot can hold values other than 0 and 1, and tests
    // below push 2, 3 and 7.
    static Item boolean(int32_t x) { Item i; i.type = 4; i.l = x; return i; }
    static Item string(const std::string& text) { Item i; i.type = 6; i.s = text; return i; }
    static Item nullText() { Item i; i.type = 6; i.nullString = true; return i; }
    static Item value(const Value& x) { Item i; i.type = 5; i.v = x; return i; }  // takes the value's references
};

// The push overload is chosen by the C++ type of its argument, so the casts here decide how many
// bytes an item takes on the stack.
uint8_t* pushItem(uint8_t* sp, const Item& item) {
    switch (item.type) {
        case 0: return push(sp, item.d);
        case 1: return push(sp, float(item.d));
        // Booleans share the four-byte slot of int32; only the type in the instruction word tells
        // them apart.
        case 2: case 4: return push(sp, int32_t(item.l));
        case 3: return push(sp, item.l);
        // Each push creates a fresh record whose reference goes to the stack, so a string item may
        // be pushed repeatedly.
        case 6: return pushString(sp, item.nullString ? nullptr : RefString::create(item.s.c_str()));
        // Here the item's own references go to the stack, so an item with a counted value is good
        // for one push only. Tests that need the value again copy it first with copyValue.
        default: return pushValue(sp, item.v);
    }
}

// A one-element array.
Value makeArray() {
    // Writing cell 0 of an undefined value turns it into an array, and the caller owns the
    // reference.
    Value a = Value::make(ValueKind::Undefined);
    Value e = Value::makeReal(1);
    writeValueCell(a, e, 0);
    return a;
}

// Each call makes a new record with one reference, which a test either pushes or releases itself.
Value stringValue(const std::string& text) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text.c_str());
    return v;
}

// Runs single instruction words without a program: a test describes the operands as items, run
// pushes them and calls the handler, and the test then reads the result between the returned top
// and base.
class ArithmeticHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>();
        installInterpreter();
        // The epsilon is a global that the comparison tests measure against, so it is set to a
        // known value before each test and again afterwards.
        ComparisonEpsilon = 1e-5;
        std::memset(block, 0, sizeof block);
        context = VMContext{};
        context.codeName = "test";
    }
    void TearDown() override {
        // A handler's exception stays in global state, so it is dropped here to keep it from
        // reaching the next test.
        ExceptionState.currentException.clear();
        ExceptionState.exceptionPending = false;
        capture.reset();
        ComparisonEpsilon = 1e-5;
    }

    // The top of the stack: 4-byte aligned and not 8-byte aligned, as items often are.
    uint8_t* top() { return block + sizeof block - 4; }

    // Runs one word over the items (the first is deepest); returns the new top.
    uint8_t* run(uint8_t opcode, const std::vector<Item>& items, uint8_t type1, uint8_t type2, uint16_t low = 0) {
        // The stack grows downward, so each push returns a lower address, and every run starts
        // again from the same top.
        uint8_t* sp = top();
        for (const Item& item : items) sp = pushItem(sp, item);
        // Adding the operand sizes back to the lowered top gives the address just above the
        // operands. After the handler, base minus the new top is the size of what it left: 4 for
        // an int32, ValueSize for a Value, 0 for nothing.
        base = sp;
        for (const Item& item : items) base += operandStackSize(item.type);
        // Clearing the earlier outcome makes failed() speak for this word alone. A pending
        // exception is not cleared here, so a test that causes one must clear it before it runs
        // another word.
        context.endingRun = 0;
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        InstructionWord word = makeWord(opcode, type1, type2, low);
        // The slot is derived from the whole word, since the handler depends on the operand types
        // as well as the opcode. There is no program behind the word, so the code pointer is null.
        return opcodeHandlers.slots[slotOf(word)](word, sp, nullptr, &context);
    }
    // A two-operand word over (left, right).
    uint8_t* binary(uint8_t opcode, const Item& left, const Item& right, uint16_t low = 0) {
        // The left operand is pushed first and lies deeper, so the right one is on top and its
        // type goes into the first type field. Swapping the two would make the handler read each
        // operand with the other's type.
        return run(opcode, {left, right}, right.type, left.type, low);
    }
    bool failed() const { return !ErrorCapture::exitCodes().empty(); }

    std::unique_ptr<ErrorCapture> capture;
    // The size is a multiple of 16, so with this alignment top(), four bytes below the end, is
    // never 8-byte aligned, wherever the fixture is placed.
    alignas(16) uint8_t block[4096];
    uint8_t* base = nullptr;  // the address above the operands
    VMContext context;
};

// Hexadecimal notation carries a double to the Python script without any rounding.
std::string hexDouble(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", d);
    return text;
}

// ---------------------------------------------------------------- typed pairs against Python

struct TypedOp {
    const char* name;
    uint8_t opcode;
    // The low bits of the instruction word: 0 asks for the plain typed form, and 0x8000 turns
    // ShiftRight into the unsigned shift.
    uint16_t low;
};
const TypedOp TypedOps[] = {
    {"add", Opcode::Add, 0},         {"sub", Opcode::Subtract, 0},   {"mul", Opcode::Multiply, 0},
    {"div", Opcode::Divide, 0},      {"rem", Opcode::Remainder, 0},  {"idiv", Opcode::IntegerDivide, 0},
    {"and", Opcode::And, 0},         {"or", Opcode::Or, 0},          {"xor", Opcode::Xor, 0},
    {"shl", Opcode::ShiftLeft, 0},   {"shr", Opcode::ShiftRight, 0}, {"ushr", Opcode::ShiftRight, 0x8000},
};

// Every operation runs on every pair of the 37 sample operands, 12 times 37 times 37 or 16428
// cases. Python computes them all in one process, and its answers are read back in the order the
// cases were built.
TEST_F(ArithmeticHandlers, TypedPairsMatchFixedWidthIntegersAndFloatsInPython) {
    // 1e10 does not fit in 32 bits and 3e19 does not fit in 64, so they exercise the conversions
    // from double to integer that the bitwise and shift operations need.
    const std::vector<double> doubles = {0.0, 0.5, -0.5, 1.0, 2.5, -7.0, 7.9, 6.9, 3.2, -8.0, 1e10, 3e19};
    const std::vector<int64_t> int32s = {0, 1, -1, 2, -7, 7, 33, 2147483647, -2147483647 - 1, -100000};
    // 63 and 64 lie on either side of the 64-bit shift width. The multiples of 2^32 have zero low
    // halves, which a zero test on 32 bits would mistake for zero.
    const std::vector<int64_t> int64s = {0, 1, -1, 5, -8, 63, 64, INT64_MAX, INT64_MIN, (int64_t(1) << 40) + 3,
                                         int64_t(1) << 32, -(int64_t(3) << 32)};
    const std::vector<int64_t> bools = {0, 1, 2};
    const char letters[] = "dilb";
    const uint8_t types[] = {0, 2, 3, 4};
    // The argument is a position in letters (d, i, l, b), not a type code.
    auto itemsOf = [&](int t) {
        std::vector<Item> out;
        if (t == 0) for (double d : doubles) out.push_back(Item::real(d));
        if (t == 1) for (int64_t n : int32s) out.push_back(Item::int32(int32_t(n)));
        if (t == 2) for (int64_t n : int64s) out.push_back(Item::int64(n));
        if (t == 3) for (int64_t n : bools) out.push_back(Item::boolean(int32_t(n)));
        return out;
    };
    auto text = [](const Item& i) { return i.type == 0 ? hexDouble(i.d) : std::to_string(i.l); };

    struct Case {
        const TypedOp* op;
        Item left, right;
        std::string line;
    };
    std::vector<Case> cases;
    for (const TypedOp& op : TypedOps) {
        for (int lt = 0; lt < 4; ++lt) {
            for (int rt = 0; rt < 4; ++rt) {
                for (const Item& a : itemsOf(lt)) {
                    for (const Item& b : itemsOf(rt)) {
                        // One case per line: operation, both type letters, both values. A
                        // subtraction of int64 5 from int32 7 is sub|i|l|7|5.
                        std::string line = std::string(op.name) + "|" + letters[lt] + "|" + letters[rt] + "|" + text(a) +
                                           "|" + text(b);
                        cases.push_back({&op, a, b, line});
                    }
                }
            }
        }
    }
    (void)types;
    std::string input;
    for (const Case& c : cases) input += c.line + "\n";
    const std::string inputPath = node_differential::temporaryPath(".txt");
    ASSERT_TRUE(node_differential::writeFile(inputPath, input));
    std::string output;
    ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/vm/arithmetic_reference.py < " + inputPath,
                         output),
              0);
    std::remove(inputPath.c_str());
    std::istringstream lines(output);
    int failures = 0;
    for (const Case& c : cases) {
        std::string expected;
        // Reads in step with the cases; if Python printed too few lines, the expected text is
        // empty and the case counts as a mismatch.
        std::getline(lines, expected);
        uint8_t* sp = binary(c.op->opcode, c.left, c.right, c.op->low);
        std::string got;
        if (failed()) {
            got = "error";
            EXPECT_EQ(sp, base) << c.line << ": a refused pair leaves nothing";
        } else {
            int32_t size = int32_t(base - sp);
            int32_t popped = 0, pushed = 0;
            InstructionWord word = makeWord(c.op->opcode, c.right.type, c.left.type, c.op->low);
            // The stack effect is worked out from the word alone, so it must agree with the size
            // the handler really left. The word is built as binary builds it, with the right
            // operand's type first.
            EXPECT_TRUE(arithmeticStackEffect(word, popped, pushed));
            EXPECT_EQ(pushed, size) << c.line << ": the verifier's stack effect";
            // Eight bytes can be a double or an int64, and the stack does not say which, so the
            // tag in Python's answer decides how they are read.
            if (size == 8 && (expected.rfind("d|", 0) == 0 || expected == "error")) {
                double d = read<double>(sp);
                // All NaNs become one text, because their sign and payload bits are not being
                // compared.
                got = std::isnan(d) ? "d|nan" : "d|" + hexDouble(d);
            } else if (size == 8) {
                got = "l|" + std::to_string(read<int64_t>(sp));
            } else {
                got = std::string(expected.rfind("b|", 0) == 0 ? "b|" : "i|") + std::to_string(read<int32_t>(sp));
            }
        }
        // Python's float.hex and C's %a write the same numbers differently: compare values.
        bool same = got == expected;
        // The same number may be spelled 0x1p+0 by one side and 0x1.0000000000000p+0 by the other,
        // so differing texts are parsed before they count as a mismatch. The offset of 2 skips the
        // d| tag.
        if (!same && got.rfind("d|", 0) == 0 && expected.rfind("d|", 0) == 0 && expected != "d|nan") {
            // The sign bits are compared as well, since == treats 0.0 and -0.0 as equal.
            same = std::strtod(got.c_str() + 2, nullptr) == std::strtod(expected.c_str() + 2, nullptr) &&
                   std::signbit(std::strtod(got.c_str() + 2, nullptr)) == std::signbit(std::strtod(expected.c_str() + 2, nullptr));
        }
        // Counting goes on past 20 mismatches, but only the first 20 are printed, so one broken
        // operation does not flood the log.
        if (!same && ++failures <= 20) ADD_FAILURE() << c.line << " gave " << got << ", Python says " << expected;
    }
    EXPECT_EQ(failures, 0);
    // Guards against an emptied operand list, with which the loop above would pass without testing
    // anything.
    EXPECT_GT(cases.size(), 10000u);
}

// ---------------------------------------------------------------- object-model forms against Node

struct ScriptOperand {
    std::string token;  // for Node
    // Owned by the list for the whole test; each run gets its own copy.
    Value value;
};

// Numbers stay below 2^63: beyond it the integer conversions keep their own result (0).
std::vector<ScriptOperand> scriptOperands() {
    std::vector<ScriptOperand> out;
    // 4294967297 is 2^32 + 1 and becomes 1 as a 32-bit integer, and a shift count of 33 acts as 1
    // in JavaScript.
    for (double d : {0.0, -0.0, 1.0, -1.0, 2.5, 7.0, -7.0, std::nan(""), double(INFINITY), -double(INFINITY), 2147483648.0, 4294967297.0,
                     1e18, 33.0}) {
        // Sending the bits instead of decimal digits keeps negative zero and the exact value
        // intact.
        out.push_back({"n:" + node_differential::hexBits(d), Value::makeReal(d)});
    }
    for (const char* s : {"", "5", "abc", " 12 ", "0x1F", "1e3", "-0", "true"}) {
        std::string hex;
        // Node splits each input line at spaces, so texts travel as hex: " 12 " becomes 20313220.
        for (unsigned char c : std::string(s)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        out.push_back({"s:" + hex, stringValue(s)});
    }
    out.push_back({"b:1", Value::makeBool(true)});
    out.push_back({"b:0", Value::makeBool(false)});
    out.push_back({"u", Value::make(ValueKind::Undefined)});
    out.push_back({"z", Value::make(ValueKind::Null)});
    return out;
}

// Turns a result into the same text that the script's show function prints. It also releases the
// value it reads, so it may be called only once for each result.
std::string describeResult(uint8_t* sp, uint8_t* base) {
    // Comparisons leave a four-byte 0 or 1 instead of a Value, which corresponds to a JavaScript
    // boolean.
    if (base - sp == 4) return "b:" + std::to_string(read<int32_t>(sp));
    if (base - sp != ValueSize) return "size " + std::to_string(base - sp);
    Value v = readValue(sp);
    std::string out;
    if (v.is(ValueKind::Real)) {
        out = std::isnan(v.real) ? "n:nan" : "n:" + node_differential::hexBits(v.real);
    } else if (v.is(ValueKind::String)) {
        out = "s:";
        for (unsigned char c : std::string(v.stringText() ? v.stringText() : "")) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
    } else {
        out = "kind " + std::to_string(unsigned(v.kind()));
    }
    v.release();
    return out;
}

// Runs 20 binary forms on all pairs of the 26 operands and 6 unary forms on each one, 13676 inputs
// in total, and compares them with one Node run over the same list.
TEST_F(ArithmeticHandlers, ObjectModelFormsMatchNode) {
    struct Form {
        const char* js;  // operator text for Node
        uint8_t opcode;
        // Bits 8 to 11 select the sub-operation. 0x8100 combines sub-operation 1 with the
        // unsigned-shift bit, and 0x200 on Add is the addition that converts both sides to
        // numbers, so two texts are not joined.
        uint16_t low;
        bool unary;
    };
    const Form forms[] = {
        {"+", Opcode::Add, 0x100, false},      {"n+", Opcode::Add, 0x200, false},     {"-", Opcode::Subtract, 0x100, false},
        {"*", Opcode::Multiply, 0x100, false}, {"/", Opcode::Divide, 0x100, false},   {"%", Opcode::Remainder, 0x100, false},
        {"&", Opcode::And, 0x100, false},      {"|", Opcode::Or, 0x100, false},       {"^", Opcode::Xor, 0x100, false},
        {"<<", Opcode::ShiftLeft, 0x100, false}, {">>", Opcode::ShiftRight, 0x100, false},
        {">>>", Opcode::ShiftRight, 0x8100, false}, {"<", Opcode::Compare, 0x700, false},
        {">", Opcode::Compare, 0x800, false},  {"<=", Opcode::Compare, 0x900, false}, {">=", Opcode::Compare, 0xA00, false},
        {"==", Opcode::Compare, 0xC00, false}, {"!=", Opcode::Compare, 0xD00, false}, {"===", Opcode::Compare, 0xE00, false},
        {"!==", Opcode::Compare, 0xF00, false}, {"u-", Opcode::Negate, 0x100, true},  {"u+", Opcode::Negate, 0x200, true},
        {"u!", Opcode::Not, 0x100, true},      {"u~", Opcode::Not, 0x200, true},      {"Boolean", Opcode::Convert, 0x100, true},
        {"Number", Opcode::Convert, 0x200, true},
    };
    std::vector<ScriptOperand> operands = scriptOperands();
    std::vector<std::string> inputs, results;
    for (const Form& f : forms) {
        for (size_t a = 0; a < operands.size(); ++a) {
            // Unary forms go through the inner loop once; the second operand is then neither
            // pushed nor written to the input line.
            for (size_t b = 0; b < (f.unary ? 1 : operands.size()); ++b) {
                inputs.push_back(std::string(f.js) + " " + operands[a].token + (f.unary ? "" : " " + operands[b].token));
                Value x, y;
                // The handler uses up the references of its operands, so it is given copies and
                // the originals remain for the next pair.
                copyValue(x, operands[a].value);
                copyValue(y, operands[b].value);
                uint8_t* sp;
                if (f.unary) {
                    // Convert names its target type in the second type field, here 5 for a Value;
                    // the other unary forms leave that field at 0.
                    sp = run(f.opcode, {Item::value(x)}, 5, f.opcode == Opcode::Convert ? 5 : 0, f.low);
                    // A unary run never pushes y, so its reference has to be given up here.
                    y.release();
                } else {
                    sp = binary(f.opcode, Item::value(x), Item::value(y), f.low);
                }
                results.push_back(failed() ? "error" : describeResult(sp, base));
            }
        }
    }
    // take decodes a token into a JavaScript value, show encodes the result as describeResult
    // does, and operators without a case of their own are evaluated from their text. The missing
    // second token of a unary line shows up as undefined.
    const std::string script =
        "const take = (t) => { if (t === 'u') return undefined; if (t === 'z') return null;\n"
        "  const [k, v] = [t[0], t.slice(2)]; if (k === 'n') return fromBits(v); if (k === 'b') return v === '1';\n"
        "  return fromHexText(v); };\n"
        "const show = (r) => { if (typeof r === 'boolean') return 'b:' + (r ? 1 : 0);\n"
        "  if (typeof r === 'number') return Number.isNaN(r) ? 'n:nan' : 'n:' + bitsOf(r);\n"
        "  return 's:' + Buffer.from(r, 'utf8').toString('hex'); };\n"
        "for (const line of inputs) { const [op, at, bt] = line.split(' '); const a = take(at), b = bt === undefined ? 0 : take(bt);\n"
        "  let r; switch (op) {\n"
        "  case 'n+': r = Number(a) + Number(b); break; case 'u-': r = -a; break; case 'u+': r = +a; break;\n"
        "  case 'u!': r = !a; break; case 'u~': r = ~a; break; case 'Boolean': r = Boolean(a); break;\n"
        "  case 'Number': r = Number(a); break; default: r = eval('a ' + op + ' b'); }\n"
        "  console.log(show(r)); }\n";
    std::vector<std::string> expected = node_differential::run(script, inputs);
    int failures = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (results[k] != expected[k] && ++failures <= 20) {
            ADD_FAILURE() << inputs[k] << " gave " << results[k] << ", Node says " << expected[k];
        }
    }
    EXPECT_EQ(failures, 0);
    for (ScriptOperand& o : operands) o.value.release();
}

TEST_F(ArithmeticHandlers, ObjectModelFormsThrowForUnsetOperands) {
    uint8_t* sp = binary(Opcode::Subtract, Item::value(Value::makeReal(1)), Item::value(Value::make(ValueKind::Unset)), 0x100);
    EXPECT_TRUE(ExceptionState.exceptionPending);
    EXPECT_NE(std::string(ExceptionState.currentException.stringText()).find("ReferenceError: the right operand"),
              std::string::npos);
    // A throwing word still replaces its two operands with one Value, so the stack has the same
    // depth as after a normal result.
    EXPECT_EQ(base - sp, ValueSize);  // the result's place is kept
    // run does not reset exceptions, so the flag is lowered by hand before the next word.
    ExceptionState.exceptionPending = false;
    binary(Opcode::Compare, Item::value(Value::make(ValueKind::Unset)), Item::value(Value::makeReal(1)), 0x700);
    EXPECT_NE(std::string(ExceptionState.currentException.stringText()).find("left operand"), std::string::npos);
}

// ---------------------------------------------------------------- the typed edge cases

TEST_F(ArithmeticHandlers, ValueOperandsGiveValueResults) {
    // One Value operand is enough to make the result a Value, even when the other is a plain
    // double.
    uint8_t* sp = binary(Opcode::Add, Item::value(Value::makeInt32(5)), Item::real(0.5));
    ASSERT_EQ(base - sp, ValueSize);
    Value v = readValue(sp);
    EXPECT_TRUE(v.is(ValueKind::Real));
    EXPECT_EQ(v.real, 5.5);

    // Two plain int32 operands stay in 32 bits: the largest value plus one wraps to the smallest.
    sp = binary(Opcode::Add, Item::int32(2147483647), Item::int32(1));
    ASSERT_EQ(base - sp, 4);
    EXPECT_EQ(read<int32_t>(sp), INT32_MIN);

    // An int64 with an int32 is computed in 64 bits and wraps: twice INT64_MAX is 2^64 - 2, which
    // reads as -2.
    sp = binary(Opcode::Multiply, Item::value(Value::makeInt64(INT64_MAX)), Item::value(Value::makeInt32(2)));
    v = readValue(sp);
    EXPECT_TRUE(v.is(ValueKind::Int64));
    EXPECT_EQ(v.i64, -2);

    // Integer kinds divide as integers even inside Values, so 7 / 2 is 3 of kind Int32 and not
    // 3.5.
    sp = binary(Opcode::Divide, Item::value(Value::makeInt32(7)), Item::value(Value::makeInt32(2)));
    v = readValue(sp);
    EXPECT_TRUE(v.is(ValueKind::Int32));
    EXPECT_EQ(v.i32, 3);
}

TEST_F(ArithmeticHandlers, KindsArithmeticRefusesAreErrorsForEitherSide) {
    // Its only reference goes to the stack with the third case, so the test does not release it.
    Value array = makeArray();
    struct Case {
        Value left, right;
        const char* message;
    };
    Case cases[] = {
        {Value::makeReal(1), Value::makePointer(nullptr), "right operand is a pointer"},
        {Value::make(ValueKind::Undefined), Value::makeReal(1), "left operand is undefined"},
        {array, Value::makeReal(1), "left operand is an array"},
        {Value::makeReal(1), Value::make(ValueKind::Null), "right operand is null"},
    };
    for (Case& c : cases) {
        uint8_t* sp = binary(Opcode::Subtract, Item::value(c.left), Item::value(c.right));
        EXPECT_TRUE(failed()) << c.message;
        // A refusal takes both operands off the stack and pushes no result.
        EXPECT_EQ(sp, base);
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_TRUE(context.endingRun);
        resetRuntimeErrorState();
    }
}

TEST_F(ArithmeticHandlers, StringsJoinAndRepeat) {
    uint8_t* sp = binary(Opcode::Add, Item::string("ab"), Item::string("cd"));
    ASSERT_EQ(base - sp, StringItemSize);
    RefString* s = readString(sp);
    EXPECT_STREQ(s->text, "abcd");
    EXPECT_EQ(s->length, 4);
    releaseString(s);

    // A null text joins as if it were empty, and the result is a Value because the right operand
    // is one.
    sp = binary(Opcode::Add, Item::nullText(), Item::value(stringValue("x")));
    Value v = readValue(sp);
    EXPECT_TRUE(v.is(ValueKind::String));
    EXPECT_STREQ(v.stringText(), "x");
    v.release();

    struct Repeat {
        Item count;
        const char* expected;
    };
    // The count is truncated, so 2.9 repeats twice; zero and negative counts give an empty text
    // instead of an error.
    Repeat repeats[] = {{Item::int32(3), "ababab"}, {Item::int32(0), ""}, {Item::int32(-1), ""}, {Item::real(2.9), "abab"}};
    for (Repeat& r : repeats) {
        sp = binary(Opcode::Multiply, r.count, Item::string("ab"));
        ASSERT_FALSE(failed());
        s = readString(sp);
        EXPECT_STREQ(s->text, r.expected);
        releaseString(s);
    }
    // Repetition needs the count on the left; with the text on the left the word is refused.
    binary(Opcode::Multiply, Item::string("ab"), Item::int32(3));
    EXPECT_TRUE(failed());
    // The typed add does not turn a number into text; that is left to sub-operation 1, used at the
    // end of this test.
    binary(Opcode::Add, Item::string("ab"), Item::int32(3));
    EXPECT_TRUE(failed());
    binary(Opcode::Subtract, Item::string("ab"), Item::string("a"));
    EXPECT_NE(ErrorCapture::lastReport().find("is a text"), std::string::npos);
    // Sub-operation 1 joins the number's text.
    sp = binary(Opcode::Add, Item::string("n"), Item::int32(3), 0x100);
    v = readValue(sp);
    EXPECT_STREQ(v.stringText(), "n3");
    v.release();
}

// A sum longer than a record's length can hold is the add's error, found
// before a block is asked for or a byte read: the left record claims more
// bytes than it has, and another holder keeps it from being appended to.
TEST_F(ArithmeticHandlers, TextSumsPastTheLengthLimitAreErrors) {
    // Three more bytes take the first length to 2147483648, one past what an int32 can hold; the
    // second is already at the limit.
    for (const int32_t claimed : {INT32_MAX - 2, INT32_MAX}) {
        SCOPED_TRACE(claimed);
        Value left = stringValue("ab");
        Value kept = Value::make(ValueKind::Undefined);
        copyValue(kept, left);
        // left and kept share one record, so the false length shows through both until it is put
        // back below.
        left.str->length = claimed;
        binary(Opcode::Add, Item::value(left), Item::value(stringValue("xyz")));
        EXPECT_TRUE(failed());
        EXPECT_NE(ErrorCapture::lastReport().find("add: the joined string would be too long"), std::string::npos)
            << ErrorCapture::lastReport();
        // The failed add must still have given up its own reference. This is checked before kept
        // is used further, since a count of 1 means that kept is the last holder.
        ASSERT_EQ(kept.str->refCount, 1);
        EXPECT_STREQ(kept.str->text, "ab");
        // The true length is restored before the record is released.
        kept.str->length = 2;
        kept.release();
    }
}

// The object-model join throws a RangeError where the sum would pass the
// length limit or the memory ceiling refuses it, and leaves its operands whole.
TEST_F(ArithmeticHandlers, ObjectModelTextSumsTheLimitOrCeilingRefusesThrow) {
    struct Case {
        int32_t claimed;  // the left record's length while it is added; 0 keeps it true
        bool ceiling;     // the memory ceiling is lowered to refuse the join
        const char* message;
    };
    const Case cases[] = {
        {INT32_MAX - 2, false, "RangeError: the joined text would be too long"},
        {INT32_MAX, false, "RangeError: the joined text would be too long"},
        {0, true, "RangeError: out of memory joining texts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The text is long enough that a joined copy cannot fit in the 1024 bytes of room the
        // ceiling case leaves.
        Value left = stringValue(std::string(4096, 'a').c_str());
        Value kept = Value::make(ValueKind::Undefined);
        copyValue(kept, left);
        if (c.claimed) left.str->length = c.claimed;
        auto hookBefore = memoryCeilingPassed;
        if (c.ceiling) {
            // An empty hook, so that passing the ceiling has no effect beyond the refused
            // allocation.
            memoryCeilingPassed = [](size_t, size_t) {};
            setMemoryCeiling(memoryInUse() + 1024);
        }
        uint8_t* sp = binary(Opcode::Add, Item::value(left), Item::value(stringValue("xyz")), 0x100);
        // The ceiling and the hook are put back before the first ASSERT, because a failing ASSERT
        // leaves the function at once and later tests would run under the lowered ceiling.
        setMemoryCeiling(0);
        memoryCeilingPassed = hookBefore;
        ASSERT_TRUE(ExceptionState.exceptionPending);
        EXPECT_STREQ(ExceptionState.currentException.stringText(), c.message);
        Value result = readValue(sp);
        // The place of the result holds undefined after the throw, so the stack stays readable.
        EXPECT_TRUE(result.is(ValueKind::Undefined));
        clearException();
        kept.str->length = 4096;
        ASSERT_EQ(kept.str->refCount, 1);
        // Comparing the whole text shows that the refused join wrote nothing into the shared
        // record.
        EXPECT_EQ(std::string(kept.str->text), std::string(4096, 'a'));
        kept.release();
    }
}

TEST_F(ArithmeticHandlers, DivisionByZeroAndTheOddResultsTheTypedFormsKeep) {
    // Integer division by zero is a runtime error, while the double division after it follows
    // floating-point rules and gives infinity.
    binary(Opcode::Divide, Item::int32(7), Item::int32(0));
    EXPECT_NE(ErrorCapture::lastReport().find("division by zero"), std::string::npos);
    uint8_t* sp = binary(Opcode::Divide, Item::real(7), Item::real(0));
    EXPECT_EQ(read<double>(sp), INFINITY);
    // Both sides are truncated first, so 7.9 and 2.5 divide as 7 / 2, and the 3 comes back as a
    // double.
    sp = binary(Opcode::IntegerDivide, Item::real(7.9), Item::real(2.5));
    EXPECT_EQ(read<double>(sp), 3.0);
    // 0.5 truncates to 0, so this fails although the divisor as written is not zero.
    binary(Opcode::IntegerDivide, Item::real(1), Item::real(0.5));
    EXPECT_TRUE(failed());
    // The remainder takes the sign of the left operand, as in C: -7 is -3 times 2 plus -1.
    sp = binary(Opcode::Remainder, Item::int32(-7), Item::int32(2));
    EXPECT_EQ(read<int32_t>(sp), -1);
    // Doubles are truncated for the bit operation, 6 & 3 is 2, and the result is a double again.
    sp = binary(Opcode::And, Item::real(6.9), Item::real(3.2));
    EXPECT_EQ(read<double>(sp), 2.0);
    // The expected number is what -4 becomes when its 64 bits are read as unsigned: 2^64 - 4,
    // which a double rounds to 2^64. The int32 shift that follows keeps the sign and gives -4.
    sp = binary(Opcode::ShiftRight, Item::real(-8), Item::int32(1));
    EXPECT_EQ(read<double>(sp), 18446744073709551616.0);
    sp = binary(Opcode::ShiftRight, Item::int32(-8), Item::int32(1));
    EXPECT_EQ(read<int32_t>(sp), -4);
    sp = binary(Opcode::ShiftLeft, Item::real(-8), Item::int32(1));
    EXPECT_EQ(read<double>(sp), -16.0);
    // A 64-bit divisor whose low 32 bits are zero still divides.
    sp = binary(Opcode::Divide, Item::int64(int64_t(1) << 33), Item::int64(int64_t(1) << 32));
    EXPECT_EQ(read<int64_t>(sp), 2);
}

TEST_F(ArithmeticHandlers, NegateAndNotWorkInPlace) {
    uint8_t* sp = run(Opcode::Negate, {Item::boolean(1)}, 4, 0);
    EXPECT_EQ(read<int32_t>(sp), -1);
    sp = run(Opcode::Not, {Item::boolean(0)}, 4, 0);
    EXPECT_EQ(read<int32_t>(sp), 1);
    // Not on a boolean is logical: any nonzero content, such as 2, gives 0.
    sp = run(Opcode::Not, {Item::boolean(2)}, 4, 0);
    EXPECT_EQ(read<int32_t>(sp), 0);
    // Negating a Value of kind Bool keeps the kind, so the number inside becomes -1.0 while the
    // value still calls itself a Bool.
    sp = run(Opcode::Negate, {Item::value(Value::makeBool(true))}, 5, 0);
    Value v = readValue(sp);
    EXPECT_TRUE(v.is(ValueKind::Bool));
    EXPECT_EQ(v.real, -1.0);
    // On a double, Not works on bits: 5.7 truncates to 5, and ~5 is -6.
    sp = run(Opcode::Not, {Item::real(5.7)}, 0, 0);
    EXPECT_EQ(read<double>(sp), -6.0);
    // The smallest int32 has no positive counterpart and wraps back to itself.
    sp = run(Opcode::Negate, {Item::int32(INT32_MIN)}, 2, 0);
    EXPECT_EQ(read<int32_t>(sp), INT32_MIN);
    run(Opcode::Negate, {Item::value(stringValue("a"))}, 5, 0);
    EXPECT_NE(ErrorCapture::lastReport().find("negate: the operand is a text"), std::string::npos);
    // The refused negate leaves its operand in place, so the text is read from its slot and
    // released here.
    readValue(top() - ValueSize).release();
    // Sub-operation 1 turns NaN into the fixed NaN.
    sp = run(Opcode::Negate, {Item::value(Value::make(ValueKind::Undefined))}, 5, 0, 0x100);
    v = readValue(sp);
    uint64_t bits;
    // A NaN never equals itself, so the exact pattern can only be checked through its bits.
    std::memcpy(&bits, &v.real, 8);
    EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
}

TEST_F(ArithmeticHandlers, ComparisonsUseTheEpsilonAndOrderEveryPair) {
    // The relation number goes into bits 8 and up: 1 is less, 3 equal, 4 not equal and 6 greater.
    // The result must always be a four-byte 0 or 1.
    auto compare = [&](const Item& a, const Item& b, int relation) {
        uint8_t* sp = binary(Opcode::Compare, a, b, uint16_t(relation << 8));
        EXPECT_EQ(base - sp, 4);
        return read<int32_t>(sp);
    };
    // With an epsilon of 1e-5, a difference of 5e-6 counts as equal and one of 2e-5 does not.
    EXPECT_EQ(compare(Item::real(1.0), Item::real(1.0 + ComparisonEpsilon / 2), 3), 1);
    EXPECT_EQ(compare(Item::real(1.0), Item::real(1.0 + ComparisonEpsilon * 2), 3), 0);
    for (int relation = 1; relation <= 6; ++relation) {
        // Even not-equal (4) is 0 with a NaN, unlike the usual floating-point rule, where NaN
        // differs from everything.
        EXPECT_EQ(compare(Item::real(std::nan("")), Item::real(1), relation), 0) << relation;
        EXPECT_EQ(compare(Item::value(Value::makeReal(std::nan(""))), Item::int32(1), relation), 0) << relation;
        // A text is not converted for a number: "1" against 1 satisfies not-equal and no other
        // relation.
        EXPECT_EQ(compare(Item::string("1"), Item::real(1), relation), relation == 4 ? 1 : 0) << relation;
    }
    EXPECT_EQ(compare(Item::value(Value::make(ValueKind::Undefined)), Item::value(Value::make(ValueKind::Undefined)), 3), 1);
    Value array = makeArray();
    Value other = makeArray();
    Value same;
    copyValue(same, array);
    Value array2;
    // Each comparison uses up its operands, so this second copy must be made before the first
    // comparison gives up array's reference.
    copyValue(array2, array);
    EXPECT_EQ(compare(Item::value(array), Item::value(same), 3), 1);
    // Arrays are equal by identity: other has the same contents but is a different array.
    EXPECT_EQ(compare(Item::value(array2), Item::value(other), 3), 0);
    // Texts: byte order, a null text equal to the empty one, and greater than any other.
    EXPECT_EQ(compare(Item::string("abc"), Item::string("abd"), 1), 1);
    // Bytes compare as unsigned: 0xC3 is above the 0x7A of z, while a signed char would put it
    // below.
    EXPECT_EQ(compare(Item::string("\xC3\xA9"), Item::string("z"), 6), 1);
    EXPECT_EQ(compare(Item::nullText(), Item::string(""), 3), 1);
    EXPECT_EQ(compare(Item::nullText(), Item::string("a"), 6), 1);
    // Greater also holds with the operands the other way round, so a null text has no fixed place
    // in a sort order.
    EXPECT_EQ(compare(Item::string("a"), Item::nullText(), 6), 1);
    // Wrapping differences: int32 and int64 pairs subtract in their width.
    EXPECT_EQ(compare(Item::int32(INT32_MIN), Item::int32(1), 1), 0);
    EXPECT_EQ(compare(Item::int64(5), Item::int32(4), 6), 1);
    EXPECT_EQ(compare(Item::boolean(1), Item::string("x"), 3), 1);
    EXPECT_EQ(compare(Item::real(1.5), Item::boolean(1), 3), 1);  // 0.5 truncates to 0
    // Two equal float32 items still give 0 for equality; this pins the result for that type.
    EXPECT_EQ(compare(Item::float32(1), Item::float32(1), 3), 0);
    binary(Opcode::Compare, Item::value(Value::make(ValueKind::Null)), Item::real(1), 3 << 8);
    EXPECT_NE(ErrorCapture::lastReport().find("cannot be compared"), std::string::npos);
}

TEST_F(ArithmeticHandlers, ConversionsCoverTheTable) {
    // The source type goes into the first type field and the target into the second, with the same
    // codes as Item.
    auto convert = [&](const Item& from, uint8_t to) { return run(Opcode::Convert, {from}, from.type, to); };
    uint8_t* sp = convert(Item::real(2.7), 2);
    EXPECT_EQ(read<int32_t>(sp), 2);
    sp = convert(Item::real(2.7), 3);
    EXPECT_EQ(read<int64_t>(sp), 2);
    sp = convert(Item::real(2.7), 4);
    EXPECT_EQ(read<int32_t>(sp), 1);
    sp = convert(Item::real(0.3), 4);
    EXPECT_EQ(read<int32_t>(sp), 0);
    // Only a positive number becomes true, so -1 gives 0, unlike in C.
    sp = convert(Item::int32(-1), 4);
    EXPECT_EQ(read<int32_t>(sp), 0);
    // Narrowing keeps the low 32 bits: 2^32 + 9 becomes 9.
    sp = convert(Item::int64((int64_t(1) << 32) + 9), 2);
    EXPECT_EQ(read<int32_t>(sp), 9);
    sp = convert(Item::int64(int64_t(1) << 40), 5);
    EXPECT_TRUE(readValue(sp).is(ValueKind::Int64));
    // A boolean slot holding 7 is normalized to 1.0 when it becomes a Value.
    sp = convert(Item::boolean(7), 5);
    EXPECT_TRUE(readValue(sp).is(ValueKind::Bool));
    EXPECT_EQ(readValue(sp).real, 1.0);
    struct Text {
        Item from;
        const char* text;
    };
    // The smallest int64 checks the sign handling, since its magnitude does not fit in a signed
    // 64-bit integer.
    Text texts[] = {{Item::real(2.0), "2"}, {Item::real(2.5), "2.5"}, {Item::int32(-12), "-12"},
                    {Item::int64(INT64_MIN), "-9223372036854775808"}, {Item::boolean(3), "true"}};
    for (Text& t : texts) {
        sp = convert(t.from, 6);
        RefString* s = readString(sp);
        EXPECT_STREQ(s->text, t.text);
        releaseString(s);
    }
    sp = convert(Item::string("12.5"), 0);
    EXPECT_EQ(read<double>(sp), 12.5);
    sp = convert(Item::string("-42"), 3);
    EXPECT_EQ(read<int64_t>(sp), -42);
    sp = convert(Item::string("true"), 4);
    EXPECT_EQ(read<int32_t>(sp), 1);
    // A null text converts to 0 without an error.
    sp = convert(Item::nullText(), 2);
    EXPECT_EQ(read<int32_t>(sp), 0);
    sp = convert(Item::value(stringValue("true")), 4);
    EXPECT_EQ(read<int32_t>(sp), 1);
    sp = convert(Item::value(Value::makeReal(2.5)), 6);
    RefString* s = readString(sp);
    EXPECT_STREQ(s->text, "2.5");
    releaseString(s);
    sp = convert(Item::value(stringValue("kept")), 6);
    s = readString(sp);
    EXPECT_STREQ(s->text, "kept");
    // Exactly one reference may remain after the conversion; an extra one would keep the record
    // alive after the release below.
    EXPECT_EQ(s->refCount, 1);
    releaseString(s);
    // 9 is not a type code, so the word must be refused as an unknown conversion.
    run(Opcode::Convert, {Item::int32(1)}, 2, 9);
    EXPECT_NE(ErrorCapture::lastReport().find("conversion"), std::string::npos);
    // The pre-decoded int32-to-Value form.
    sp = top();
    sp = push<int32_t>(sp, -3);
    // This handler is called directly through its own entry, because slot lookup by word is not
    // how the pre-decoded form is reached here.
    sp = opcodeHandlers.convertInt32Fast(makeWord(Opcode::Convert, 2, 5), sp, nullptr, &context);
    // The four-byte integer has been replaced by a full Value, so the top now lies ValueSize below
    // the start.
    EXPECT_EQ(top() - sp, ValueSize);
    // An int32 becomes a Real, while the int64 converted above kept its integer kind.
    EXPECT_TRUE(readValue(sp).is(ValueKind::Real));
    EXPECT_EQ(readValue(sp).real, -3.0);
}

}  // namespace

/*
 * Implements the number, array, random, trigonometry, statistics, conversion and geometry builtins
 * that scripts call, and the tables that register them. A table entry points at a function that
 * takes the argument count and values, usually checks the count first, reads the arguments as
 * plain numbers and writes one result. Array access turns a row and column into one flat index,
 * and lookups that miss leave their details in the shared ArrayIndexFault. Random builtins draw
 * from one shared generator, so the number and order of draws decide what a given seed produces.
 * The functions after registerCoreBuiltins offer some of the same operations to C++ callers and
 * share the helpers.
 */
#include "vm/builtins/core_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/timing.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/text_builtins.h"
#include "vm/builtins/well_random.h"
#include "vm/comparison_epsilon.h"
#include "vm/runtime_error.h"

namespace {

constexpr double Pi = 3.141592653589793;
// Derived in double and rounded to float once, so single-precision angle code multiplies by one
// fixed factor.
constexpr float DegreesToRadiansF = float(Pi / 180.0);
constexpr float RadiansToDegreesF = float(180.0 / Pi);

// The comparison is strict, so a magnitude equal to the threshold is kept. NaN fails the
// comparison and passes through unchanged. With a positive threshold, negative zero comes out as
// plain 0.
float snap(float f, float threshold) { return std::fabs(f) < threshold ? 0.0f : f; }

// ---------------------------------------------------------------- kind tests

template <uint32_t Kind>
void kindTest(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The whole kind word: container markers above the low 24 bits fail every test.
    setRealResult(result, args[0].kindWord == Kind ? 1.0 : 0.0);
}

// ---------------------------------------------------------------- arrays

bool isArrayWithRecord(const Value& v) { return v.kind() == ValueKind::Array && v.arr; }

// Measures row 0 only; a non-array, an array without a record and an array without rows all give 0
// rather than an error.
void arrayLength(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    const Value& a = args[0];
    setRealResult(result, isArrayWithRecord(a) && a.arr->rowCount > 0 ? a.arr->rows[0].count : 0);
}

// A row outside the array gives 0 and records no index fault, so scripts can probe for rows.
void arrayRowLength(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    int32_t row = getArgInt32(args, 1);
    const Value& a = args[0];
    setRealResult(result, isArrayWithRecord(a) && row >= 0 && row < a.arr->rowCount ? a.arr->rows[row].count : 0);
}

// The count must be exactly one: with extra arguments the result is 0 even for a real array.
void arrayRowCount(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, argc == 1 && isArrayWithRecord(args[0]) ? args[0].arr->rowCount : 0);
}

// Flat index row * 32000 + column; false when it leaves the 32-bit range.
bool flatIndex(int64_t row, int64_t column, int32_t& index) {
    // The sum is formed in 64 bits so that the range check sees the true value. Row 67108, column
    // 27647 gives 2147483647, the last index that fits; row 67109, column 0 gives 2147488000 and
    // is refused. The column itself is not checked: (0, 32001) and (1, 1) both give 32001.
    int64_t flat = row * ArrayRowStride + column;
    if (flat < INT32_MIN || flat > INT32_MAX) return false;
    index = int32_t(flat);
    return true;
}

// The element at a flat index of an array with a record, or null (fault recorded).
const Value* findElement(const Value& array, int32_t index) {
    // The array must already have passed isArrayWithRecord, since arr is dereferenced without a
    // test. The returned pointer refers to the array's own storage, so copy the element before
    // storing into the same array.
    int32_t row, column;
    splitArrayIndex(index, row, column);
    const RefArray* r = array.arr;
    if (row >= 0 && row < r->rowCount && column >= 0 && column < r->rows[row].count) return &r->rows[row].elements[column];
    ArrayIndexFault.pending = 1;
    ArrayIndexFault.row = row;
    ArrayIndexFault.column = column;
    ArrayIndexFault.rowCount = r->rowCount;
    // The count -1 marks a row that does not exist, which keeps it apart from an existing row with
    // 0 elements.
    ArrayIndexFault.elementCount = row >= 0 && row < r->rowCount ? r->rows[row].count : -1;
    return nullptr;
}

// Used for a pair that has no flat index. The array is not looked at, so the fault reports 0 rows
// and no such row. Clamping keeps an oversized coordinate at the 32-bit limit instead of letting
// it wrap to an unrelated number.
void recordOutOfRange(int64_t row, int64_t column) {
    ArrayIndexFault.pending = 1;
    ArrayIndexFault.row = int32_t(std::clamp<int64_t>(row, INT32_MIN, INT32_MAX));
    ArrayIndexFault.column = int32_t(std::clamp<int64_t>(column, INT32_MIN, INT32_MAX));
    ArrayIndexFault.rowCount = 0;
    ArrayIndexFault.elementCount = -1;
}

void arrayGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    int32_t index = getArgInt32(args, 1);
    // This has to come before findElement, which relies on the record being there. A value that
    // cannot be indexed yields a cleared result, while a bad index yields Real 0 and an error.
    if (!isArrayWithRecord(args[0])) {
        result->clear();
        return;
    }
    if (const Value* element = findElement(args[0], index)) {
        setCopyResult(result, *element);
        return;
    }
    // The result is set before the error is raised, so it is defined however the raise proceeds.
    // The message is built from the fields findElement has just filled in.
    setRealResult(result, 0.0);
    raiseBuiltinError("core_array_get: index [%d,%d] is out of range: the array has %d rows and that row %d elements",
                      ArrayIndexFault.row, ArrayIndexFault.column, ArrayIndexFault.rowCount,
                      ArrayIndexFault.elementCount);
}

// Checks a store's array argument; raises the store's fatal errors.
bool checkStoreTarget(Value* result, int32_t argc, Value* args, int32_t wanted, bool twoDimensional) {
    // Callers depend on this starting value: a store that returns nothing, or that stops early,
    // leaves Real 0 behind.
    setRealResult(result, 0.0);
    // The count is tested first because args[0] may be read only if there is an argument, and the
    // kind is tested before arr is looked at.
    if (argc < 1 || args[0].kind() != ValueKind::Array) {
        raiseBuiltinError(twoDimensional ? "%s: the first argument is not an array (2D store)"
                                         : "%s: the first argument is not an array",
                          currentBuiltinName());
        return false;
    }
    // The wanted count includes the array itself: 3 for array, index, value and 4 for array, row,
    // column, value. More arguments are refused just like fewer.
    if (argc != wanted || !args[0].arr) {
        raiseBuiltinError(twoDimensional ? "%s: a 2D store takes an array with storage and %d arguments"
                                         : "%s: a store takes an array with storage and %d arguments",
                          currentBuiltinName(), wanted);
        return false;
    }
    return true;
}

// Stores in place: every value sharing the record sees the store.
void storeAt(Value* result, Value* args, int64_t row, int64_t column, const Value& value, bool returnCopy) {
    // Expects checkStoreTarget to have succeeded. A pair without a flat index records a fault and
    // stores nothing, and the result stays the Real 0 set by that check.
    int32_t index;
    if (!flatIndex(row, column, index)) {
        recordOutOfRange(row, column);
        return;
    }
    Value::storeArrayElement(args[0], value, index);
    // The copy is taken from the value argument, not read back from the array.
    if (returnCopy) setCopyResult(result, value);
}

void arraySet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!checkStoreTarget(result, argc, args, 3, false)) return;
    // With row 0 the flat index equals the argument, so flatIndex cannot fail here. An index of
    // 32000 or more is passed on whole: 32001 is the same flat index as row 1, column 1.
    storeAt(result, args, 0, getArgInt32(args, 1), args[2], false);
}

void arraySetReturn(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!checkStoreTarget(result, argc, args, 3, false)) return;
    storeAt(result, args, 0, getArgInt32(args, 1), args[2], true);
}

// Reads the old element into the result (Real 0 when missing), then stores.
void exchangeAt(Value* result, Value* args, int64_t row, int64_t column, const Value& value) {
    // Runs its own array checks because arrayExchange and arrayExchange2d reach it without going
    // through checkStoreTarget successfully.
    setRealResult(result, 0.0);
    if (args[0].kind() != ValueKind::Array) {
        raiseBuiltinError("%s: trying to index a variable which is not an array", currentBuiltinName());
        return;
    }
    if (!args[0].arr) return;  // no storage to read or write
    int32_t index;
    if (!flatIndex(row, column, index)) {
        recordOutOfRange(row, column);
        return;
    }
    // The old element must be copied out before the store replaces it. When the slot is missing,
    // findElement records the fault, the result stays Real 0, and the store is still made.
    if (const Value* element = findElement(args[0], index)) setCopyResult(result, *element);
    Value::storeArrayElement(args[0], value, index);
}

void arrayExchange(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    exchangeAt(result, args, 0, getArgInt32(args, 1), args[2]);
}

void arrayGet2d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0.0);
    // Exactly three arguments are needed; otherwise the result is Real 0 with no error.
    if (argc != 3) return;
    int32_t row = getArgInt32(args, 1);
    int32_t column = getArgInt32(args, 2);
    if (!isArrayWithRecord(args[0])) {
        result->clear();
        return;
    }
    int32_t index;
    // Unlike arrayGet, this form raises no error. A missing element gives Real 0 with the fault
    // recorded by findElement, and a pair without a flat index gives Real 0 with nothing recorded.
    if (!flatIndex(row, column, index)) return;
    if (const Value* element = findElement(args[0], index)) setCopyResult(result, *element);
}

void arraySet2d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!checkStoreTarget(result, argc, args, 4, true)) return;
    storeAt(result, args, getArgInt32(args, 1), getArgInt32(args, 2), args[3], false);
}

void arraySet2dReturn(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!checkStoreTarget(result, argc, args, 4, true)) return;
    storeAt(result, args, getArgInt32(args, 1), getArgInt32(args, 2), args[3], true);
}

void arrayExchange2d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc != 4) {
        // Called only for the errors it raises: the count differs from 4, so the check cannot
        // succeed here.
        checkStoreTarget(result, argc, args, 4, true);
        return;
    }
    exchangeAt(result, args, getArgInt32(args, 1), getArgInt32(args, 2), args[3]);
}

// ---------------------------------------------------------------- random values

// Two outputs as a 63-bit number: the first the low word, the second the high.
uint64_t draw63() {
    // The two draws stand in separate statements to fix their order. Within one expression the
    // compiler could choose the order, and the same seed could then give different numbers.
    uint64_t low = wellNext();
    uint64_t high = wellNext() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

// The draw below a width of magnitude (0, 2^63]; negative when the width is.
int64_t drawBelow(uint64_t magnitude, bool negative) {
    // The magnitude must not be 0, since it divides. The remainder is at most 2^63 - 1, so the
    // negation cannot overflow. With magnitude 6, a draw of 20 gives 2, or -2 for a negative
    // width.
    uint64_t r = draw63() % magnitude;
    return negative ? -int64_t(r) : int64_t(r);
}

// The width of 0..n (inclusive) as a magnitude; false when it does not fit 64 signed bits.
bool widthUpTo(int64_t n, uint64_t& magnitude) {
    // INT64_MAX has no room for the extra one, and INT64_MIN cannot be negated. Both 5 and -5 give
    // magnitude 6, and callers pass the sign separately to drawBelow. INT64_MIN + 1 still passes,
    // with magnitude 2^63.
    if (n == INT64_MAX || n == INT64_MIN) return false;
    magnitude = n >= 0 ? uint64_t(n) + 1 : uint64_t(-n) + 1;
    return true;
}

// The width of lo..hi (inclusive); false when it does not fit 64 signed bits.
bool widthBetween(int64_t lo, int64_t hi, uint64_t& magnitude) {
    // Needs lo <= hi. Unsigned subtraction gives the right distance even where the signed one
    // would overflow: -3 and 4 give span 7 and magnitude 8.
    uint64_t span = uint64_t(hi) - uint64_t(lo);
    // A span of INT64_MAX is refused too, because the inclusive width would be 2^63.
    if (span >= uint64_t(INT64_MAX)) return false;
    magnitude = span + 1;
    return true;
}

void randomRealBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, randomRealBelow(getArgDouble(args, 0)));
}

void randomRealRange(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    double a = getArgDouble(args, 0);
    double b = getArgDouble(args, 1);
    setRealResult(result, randomRealBetween(a, b));
}

// The bound itself can be drawn and may be negative: 3 gives 0 to 3, and -3 gives -3 to 0. The
// result is a Real, so integers beyond 2^53 are rounded to the nearest double.
void randomIntBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int64_t n = getArgInt64(args, 0);
    uint64_t magnitude;
    if (!widthUpTo(n, magnitude)) {
        setRealResult(result, 0.0);
        raiseRuntimeError("core_random_int: the range is too wide for a 64-bit integer", false);
        return;
    }
    setRealResult(result, double(drawBelow(magnitude, n < 0)));
}

void randomIntRange(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    int64_t a = getArgInt64(args, 0);
    int64_t b = getArgInt64(args, 1);
    // Sorting lets scripts give the bounds in either order and meets the lo <= hi condition of
    // widthBetween.
    int64_t lo = std::min(a, b), hi = std::max(a, b);
    uint64_t magnitude;
    if (!widthBetween(lo, hi, magnitude)) {
        setRealResult(result, 0.0);
        raiseRuntimeError("core_random_int_range: the range is too wide for a 64-bit integer", false);
        return;
    }
    // The draw is at most hi - lo, so the sum stays within the bounds and cannot overflow.
    setRealResult(result, double(lo + drawBelow(magnitude, false)));
}

void randomSetVariant(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Any positive number selects mask 1; zero and negative numbers select mask 0.
    wellSetMask(getArgInt32(args, 0) > 0 ? 1 : 0);
    setRealResult(result, 0.0);
}

void randomSetSeed(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    wellSeed(getArgUInt32(args, 0));
    setRealResult(result, 0.0);
}

void randomGetSeed(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, double(WellRandom.seed));
}

void randomSeedFromClock(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    uint64_t t = uint64_t(getMicroseconds()) + uint64_t(clockStartCount());
    uint32_t lo = uint32_t(t), hi = uint32_t(t >> 32);
    // Folds 64 bits into 32 and copies the fast-changing low half into the high half. For t =
    // 0x12345, lo is 0x00012345 and hi is 0, so the seed is 0x00012345 ^ 0x00000001 ^ 0x23450000 =
    // 0x23442344.
    uint32_t seed = (hi + lo) ^ ((lo >> 16) & 0xFFFFu) ^ (lo << 16);
    wellSeed(seed);
    // Returning the seed lets a script note it and repeat the run later. A double holds each
    // 32-bit value exactly.
    setRealResult(result, double(seed));
}

// ---------------------------------------------------------------- numbers

template <double (*F)(double)>
void unaryDouble(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, F(getArgDouble(args, 0)));
}

template <double (*F)(double, double)>
void binaryDouble(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    double a = getArgDouble(args, 0);
    double b = getArgDouble(args, 1);
    setRealResult(result, F(a, b));
}

double roundToInt32(double x) {
    // nearbyint follows the default rounding mode: ties to even.
    double r = std::nearbyint(x);
    // The negated test also catches NaN, which fails both comparisons. NaN and out-of-range
    // results therefore become -2147483648. Within range, 2.5 gives 2 and 3.5 gives 4.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return -2147483648.0;
    return r;
}
double floorOf(double x) { return std::floor(x); }
double ceilOf(double x) { return std::ceil(x); }
// The fraction keeps the sign of x: -1.25 gives -0.25.
double fracOf(double x) { return x - std::trunc(x); }
double squareOf(double x) { return x * x; }
double expOf(double x) { return std::exp(x); }
double lnOf(double x) { return std::log(x); }
// A quotient of two rounded logarithms, so its last digits may differ from those of std::log2.
double log2Of(double x) { return std::log(x) / std::log(2.0); }
double log10Of(double x) { return std::log10(x); }
double radiansToDegrees(double x) { return x * (180.0 / Pi); }
double powerOf(double a, double b) { return std::pow(a, b); }
// The base comes first: n = 2, x = 8 gives about 3.
double logBase(double n, double x) { return std::log(x) / std::log(n); }

void sqrtBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    double x = getArgDouble(args, 0);
    setRealResult(result, 0.0);
    // Written as a negated test so that NaN is refused along with negative numbers; the result is
    // already Real 0 when the error is raised.
    if (!(x >= 0.0)) {
        raiseRuntimeError("core_sqrt: cannot take the square root of a negative number", false);
        return;
    }
    setRealResult(result, std::sqrt(x));
}

// ---------------------------------------------------------------- trigonometry

// Single precision in and out; tiny results snap to 0.
template <double (*F)(double)>
void trigRadians(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    float x = getArgFloat(args, 0);
    // The function runs in double on a value already rounded to float, then its result is rounded
    // to float before the snap.
    setRealResult(result, snap(float(F(double(x))), TrigonometrySnapThreshold));
}

template <double (*F)(double)>
void trigDegrees(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The product is rounded to float, so 180 degrees becomes a number close to pi rather than pi.
    // Its sine is a tiny residue instead of 0, the kind of value the snap is for.
    float radians = getArgFloat(args, 0) * DegreesToRadiansF;
    setRealResult(result, snap(float(F(double(radians))), TrigonometrySnapThreshold));
}

double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }

// Inverse functions; the arc sine and cosine check their domain first.
template <double (*F)(double), bool CheckDomain, bool Degrees>
void trigInverse(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    float x = getArgFloat(args, 0);
    setRealResult(result, 0.0);
    // NaN fails both comparisons and is refused as well. The arc tangent accepts any number, so it
    // is instantiated with the check off.
    if (CheckDomain && !(x >= -1.0f && x <= 1.0f)) {
        char message[128];
        std::snprintf(message, sizeof message, "%s: the argument lies outside [-1, 1]", currentBuiltinName());
        raiseRuntimeError(message, false);
        return;
    }
    float r = float(F(double(x)));
    // The conversion comes before the snap, so the threshold applies to degrees here and to
    // radians in the other form.
    if (Degrees) r *= RadiansToDegreesF;
    setRealResult(result, snap(r, TrigonometrySnapThreshold));
}

template <bool Degrees>
void trigAtan2(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    float y = getArgFloat(args, 0);
    float x = getArgFloat(args, 1);
    // Taking y and x separately keeps the quadrant: y = 1, x = -1 gives 135 degrees, where the arc
    // tangent of y / x would give -45. It also needs no division when x is 0.
    float r = float(std::atan2(double(y), double(x)));
    if (Degrees) r *= RadiansToDegreesF;
    setRealResult(result, snap(r, TrigonometrySnapThreshold));
}

// ---------------------------------------------------------------- statistics

// Index of the argument with the smallest (largest) number; the first of equals.
template <bool Largest, class ValueAt>
int32_t extremeIndex(int32_t count, ValueAt valueAt) {
    // Needs count >= 1, because element 0 is read without a test. valueAt maps an index to a Value
    // pointer, so one scan serves both adjacent arguments and an array of pointers.
    int32_t best = 0;
    double bestNumber = getArgDouble(valueAt(0), 0);
    for (int32_t k = 1; k < count; ++k) {
        double n = getArgDouble(valueAt(k), 0);
        // Strict comparisons keep the first of equals: the minimum of 3, 1, 1 is index 1. NaN
        // loses every comparison, so a later NaN is skipped, but a NaN in first place is never
        // replaced.
        if (Largest ? n > bestNumber : n < bestNumber) {
            best = k;
            bestNumber = n;
        }
    }
    return best;
}

// Numbers are used only for comparing; the result is a copy of the winning argument itself, not
// the number read from it.
template <bool Largest>
void extreme(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc <= 0) {
        setRealResult(result, 0.0);
        return;
    }
    // The arguments lie side by side: their addresses need no array of their own.
    setCopyResult(result, args[extremeIndex<Largest>(argc, [args](int32_t k) { return &args[k]; })]);
}

void extreme3Check(Value* result, int32_t argc) {
    // Called for what haveArguments does about a short call; its answer is not needed, because
    // callers return straight after.
    if (argc < 3) haveArguments(result, argc, 3);
}

void min3(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args) {
    if (argc < 3) return extreme3Check(result, argc);
    // argc is passed on whole, so arguments after the third take part in the comparison too.
    extreme<false>(result, self, other, argc, args);
}

void max3(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args) {
    if (argc < 3) return extreme3Check(result, argc);
    extreme<true>(result, self, other, argc, args);
}

void mean(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc <= 0) {
        setRealResult(result, 0.0);
        return;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < argc; ++k) sum += getArgDouble(args, k);
    setRealResult(result, sum / argc);
}

void median(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc <= 0) {
        setRealResult(result, 0.0);
        return;
    }
    // Sorting works on a separate list of numbers, so the caller's arguments keep their order.
    std::vector<double> numbers(static_cast<size_t>(argc));
    for (int32_t k = 0; k < argc; ++k) numbers[size_t(k)] = getArgDouble(args, k);
    // A strict order with NaN last keeps the sort well defined.
    std::sort(numbers.begin(), numbers.end(), [](double a, double b) {
        return a < b || (std::isnan(b) && !std::isnan(a));
    });
    // An even count takes the upper of the two middle numbers, not their average: for 1, 2, 3, 4
    // the index is 4 / 2 = 2 and the result is 3.
    setRealResult(result, numbers[size_t(argc / 2)]);
}

int32_t chooseIndex(int32_t count) {
    // Needs count >= 1; the callers handle an empty list themselves.
    uint32_t drawn = uint32_t(randomInt(count));
    int64_t index = int64_t(std::floor(float(drawn)));
    // The trip through float can round up to the count. With count 16777220, a draw of 16777219
    // becomes 16777220 as a float, and this limit brings it back to the last index.
    return index >= count ? count - 1 : int32_t(index);
}

void choose(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc <= 0) {
        setRealResult(result, 0.0);
        return;
    }
    setCopyResult(result, args[chooseIndex(argc)]);
}

void clamp(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    double v = getArgDouble(args, 0);
    double lo = getArgDouble(args, 1);
    double hi = getArgDouble(args, 2);
    // The upper bound is applied last and wins when the bounds are crossed: v = 5, lo = 10, hi = 3
    // goes to 10 and then to 3. A NaN value stays NaN.
    setRealResult(result, std::min(std::max(v, lo), hi));
}

void lerp(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    double a = getArgDouble(args, 0);
    double b = getArgDouble(args, 1);
    double t = getArgDouble(args, 2);
    // t is not limited to 0..1, so values outside extrapolate: a = 10, b = 20, t = 1.5 gives 25.
    setRealResult(result, a + t * (b - a));
}

// ---------------------------------------------------------------- conversions

// Conversions work on a copy: converting an array reads its first element
// without touching the caller's array.
void toReal(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    Value copy;
    copyValue(copy, args[0]);
    double d = copy.toReal();
    copy.release();
    setRealResult(result, d);
}

void toInt64(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    Value copy;
    copyValue(copy, args[0]);
    int64_t n = copy.toInt64();
    copy.release();
    // The old result is released before the plain assignment overwrites it. By then n is a bare
    // integer that depends on no Value.
    result->release();
    *result = Value::makeInt64(n);
}

void toPointer(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    Value copy;
    copyValue(copy, args[0]);
    uintptr_t p = copy.toPointer();
    copy.release();
    // The address has already been taken out of the copy, so releasing both the copy and the old
    // result does not affect it.
    result->release();
    *result = Value::makePointer(reinterpret_cast<void*>(p));
}

// ---------------------------------------------------------------- geometry

void distance2d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    float dx = getArgFloat(args, 2) - getArgFloat(args, 0);
    float dy = getArgFloat(args, 3) - getArgFloat(args, 1);
    // The differences, squares and root stay in single precision: (1, 2) to (4, 6) gives the root
    // of 9 + 16, which is 5.
    setRealResult(result, std::sqrt(dx * dx + dy * dy));
}

void distance3d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    float dx = getArgFloat(args, 3) - getArgFloat(args, 0);
    float dy = getArgFloat(args, 4) - getArgFloat(args, 1);
    float dz = getArgFloat(args, 5) - getArgFloat(args, 2);
    setRealResult(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

void direction(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    float dx = getArgFloat(args, 2) - getArgFloat(args, 0);
    float dy = getArgFloat(args, 3) - getArgFloat(args, 1);
    float d;
    // Handles vertical lines exactly, without rounding from atan2. Angles run counterclockwise
    // with y growing downwards, so dy > 0 points to 270 and dy < 0 to 90. Two equal points give 0.
    if (dx == 0.0f) {
        d = dy > 0.0f ? 270.0f : dy < 0.0f ? 90.0f : 0.0f;
    } else {
        float a = float(std::atan2(double(dy), double(dx))) * RadiansToDegreesF;
        // Flips the atan2 angle into the downward-y convention and keeps it non-negative: dx = 1,
        // dy = 1 gives a = 45 and d = 315, while dx = 1, dy = -1 gives a = -45 and d = 45.
        d = a <= 0.0f ? 0.0f - a : 360.0f - a;
        // A tiny positive angle rounds 360 - a up to 360: that direction is 0.
        if (d >= 360.0f) d = 0.0f;
    }
    setRealResult(result, d);
}

float snapFraction(float p) {
    float whole = std::trunc(p);
    // trunc rounds towards zero, so only a value just past a whole number snaps: slightly above 5
    // becomes 5, while slightly below 5 is compared with 4 and stays. Adding 0.0f turns a negative
    // zero into plain 0.
    return std::fabs(p - whole) < LengthDirectionSnapThreshold ? whole + 0.0f : p;
}

void lengthDirX(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    float length = getArgFloat(args, 0);
    float radians = getArgFloat(args, 1) * DegreesToRadiansF;
    setRealResult(result, snapFraction(float(std::cos(double(radians))) * length));
}

void lengthDirY(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    float length = getArgFloat(args, 0);
    float radians = getArgFloat(args, 1) * DegreesToRadiansF;
    // Negated because y grows downwards, which matches direction: an angle of 90 with length 10
    // gives about -10.
    setRealResult(result, snapFraction(-(float(std::sin(double(radians))) * length)));
}

void dot2d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    double x1 = getArgDouble(args, 0), y1 = getArgDouble(args, 1);
    double x2 = getArgDouble(args, 2), y2 = getArgDouble(args, 3);
    // Computed in double, whereas the normalised form works in float throughout.
    setRealResult(result, x1 * x2 + y1 * y2);
}

void dot3d(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    double x1 = getArgDouble(args, 0), y1 = getArgDouble(args, 1), z1 = getArgDouble(args, 2);
    double x2 = getArgDouble(args, 3), y2 = getArgDouble(args, 4), z2 = getArgDouble(args, 5);
    setRealResult(result, x1 * x2 + y1 * y2 + z1 * z2);
}

// A zero-length vector has no direction: its normalised dot product is 0, not NaN.
float normalisedDot(float dot, float length1, float length2) {
    // Testing the product covers a zero length on either side, and also two tiny lengths whose
    // product underflows to 0.
    float lengths = length1 * length2;
    return lengths == 0.0f ? 0.0f : dot / lengths;
}

void dot2dNormalised(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    float x1 = getArgFloat(args, 0), y1 = getArgFloat(args, 1);
    float x2 = getArgFloat(args, 2), y2 = getArgFloat(args, 3);
    float dot = x1 * x2 + y1 * y2;
    setRealResult(result, normalisedDot(dot, std::sqrt(x1 * x1 + y1 * y1), std::sqrt(x2 * x2 + y2 * y2)));
}

void dot3dNormalised(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    float x1 = getArgFloat(args, 0), y1 = getArgFloat(args, 1), z1 = getArgFloat(args, 2);
    float x2 = getArgFloat(args, 3), y2 = getArgFloat(args, 4), z2 = getArgFloat(args, 5);
    float dot = x1 * x2 + y1 * y2 + z1 * z2;
    setRealResult(result, normalisedDot(dot, std::sqrt(x1 * x1 + y1 * y1 + z1 * z1), std::sqrt(x2 * x2 + y2 * y2 + z2 * z2)));
}

void angleDifference(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    float d = getArgFloat(args, 0) - getArgFloat(args, 1);
    float r = std::fmod(d, 360.0f);
    // fmod keeps the sign of its dividend, so r lies between -360 and 360 here. Adding 540 makes
    // it positive, and the result falls in [-180, 180). For 10 and 350: -340 + 540 = 200, less 180
    // is 20. A difference of exactly 180 comes out as -180.
    r = std::fmod(r + 540.0f, 360.0f) - 180.0f;
    setRealResult(result, r);
}

// ---------------------------------------------------------------- epsilon

void setEpsilon(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    double e = getArgDouble(args, 0);
    setRealResult(result, 0.0);
    // Negative numbers, NaN and anything from the limit upwards leave the current epsilon alone,
    // without an error.
    if (!(e >= 0.0) || !(e < ComparisonEpsilonLimit)) return;
    // The stored epsilon does not become 0: a request for 0 stores the smallest value instead, and
    // getEpsilon then reports that value.
    ComparisonEpsilon = e == 0.0 ? ComparisonEpsilonSmallest : e;
}

void getEpsilon(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, ComparisonEpsilon);
}

// Registration order up to the conversions; the text rows and geometry follow.
const BuiltinTableRow FirstRows[] = {
    {"core_is_bool", kindTest<uint32_t(ValueKind::Bool)>, 1, 0, "value"},
    {"core_is_real", kindTest<uint32_t(ValueKind::Real)>, 1, 0, "value"},
    {"core_is_string", kindTest<uint32_t(ValueKind::String)>, 1, 0, "value"},
    {"core_is_array", kindTest<uint32_t(ValueKind::Array)>, 1, 0, "value"},
    {"core_is_undefined", kindTest<uint32_t(ValueKind::Undefined)>, 1, 0, "value"},
    {"core_is_int32", kindTest<uint32_t(ValueKind::Int32)>, 1, 0, "value"},
    {"core_is_int64", kindTest<uint32_t(ValueKind::Int64)>, 1, 0, "value"},
    {"core_is_pointer", kindTest<uint32_t(ValueKind::Pointer)>, 1, 0, "value"},
    {"core_is_kind_4", kindTest<4>, 1, 0, "value"},
    {"core_is_kind_8", kindTest<8>, 1, 0, "value"},
    {"core_is_kind_9", kindTest<9>, 1, 0, "value"},
    {"core_array_length", arrayLength, 1, 0, "array"},
    {"core_array_row_length", arrayRowLength, 2, 0, "array, row"},
    {"core_array_row_count", arrayRowCount, 1, 0, "array"},
    {"core_array_get", arrayGet, 2, 0, "array, index"},
    refusingMore({"core_array_set", arraySet, 3, 0, "array, index, value"}),
    refusingMore({"core_array_set_return", arraySetReturn, 3, 0, "array, index, value"}),
    {"core_array_exchange", arrayExchange, 3, 0, "array, index, value"},
    // The 2D forms act only with one argument more than their registered count,
    // so a call must give that many.
    {"core_array_get_2d", arrayGet2d, 2, 0, "array, row, column", 3},
    refusingMore({"core_array_set_2d", arraySet2d, 3, 0, "array, row, column, value", 4}),
    refusingMore({"core_array_set_2d_return", arraySet2dReturn, 3, 0, "array, row, column, value", 4}),
    refusingMore({"core_array_exchange_2d", arrayExchange2d, 3, 0, "array, row, column, value", 4}),
    {"core_random_real", randomRealBuiltin, 1, 0, "x"},
    {"core_random_real_range", randomRealRange, 2, 0, "a, b"},
    {"core_random_int", randomIntBuiltin, 1, 0, "n"},
    {"core_random_int_range", randomIntRange, 2, 0, "a, b"},
    {"core_random_set_variant", randomSetVariant, 1, 0, "variant"},
    {"core_random_set_seed", randomSetSeed, 1, 0, "seed"},
    {"core_random_get_seed", randomGetSeed, 0},
    {"core_random_seed_from_clock", randomSeedFromClock, 0},
    {"core_abs", unaryDouble<absoluteValue>, 1, 0, "x"},
    {"core_round", unaryDouble<roundToInt32>, 1, 0, "x"},
    {"core_floor", unaryDouble<floorOf>, 1, 0, "x"},
    {"core_ceil", unaryDouble<ceilOf>, 1, 0, "x"},
    {"core_sign", unaryDouble<signOf>, 1, 0, "x"},
    {"core_frac", unaryDouble<fracOf>, 1, 0, "x"},
    {"core_sqrt", sqrtBuiltin, 1, 0, "x"},
    {"core_sqr", unaryDouble<squareOf>, 1, 0, "x"},
    {"core_exp", unaryDouble<expOf>, 1, 0, "x"},
    {"core_ln", unaryDouble<lnOf>, 1, 0, "x"},
    {"core_log2", unaryDouble<log2Of>, 1, 0, "x"},
    {"core_log10", unaryDouble<log10Of>, 1, 0, "x"},
    {"core_sin", trigRadians<sinOf>, 1, 0, "radians"},
    {"core_cos", trigRadians<cosOf>, 1, 0, "radians"},
    {"core_tan", trigRadians<tanOf>, 1, 0, "radians"},
    {"core_asin", trigInverse<asinOf, true, false>, 1, 0, "x"},
    {"core_acos", trigInverse<acosOf, true, false>, 1, 0, "x"},
    {"core_atan", trigInverse<atanOf, false, false>, 1, 0, "x"},
    {"core_atan2", trigAtan2<false>, 2, 0, "y, x"},
    {"core_sin_degrees", trigDegrees<sinOf>, 1, 0, "degrees"},
    {"core_cos_degrees", trigDegrees<cosOf>, 1, 0, "degrees"},
    {"core_tan_degrees", trigDegrees<tanOf>, 1, 0, "degrees"},
    {"core_asin_degrees", trigInverse<asinOf, true, true>, 1, 0, "x"},
    {"core_acos_degrees", trigInverse<acosOf, true, true>, 1, 0, "x"},
    {"core_atan_degrees", trigInverse<atanOf, false, true>, 1, 0, "x"},
    {"core_atan2_degrees", trigAtan2<true>, 2, 0, "y, x"},
    {"core_degrees_to_radians", unaryDouble<degreesToRadians>, 1, 0, "degrees"},
    {"core_radians_to_degrees", unaryDouble<radiansToDegrees>, 1, 0, "radians"},
    {"core_power", binaryDouble<powerOf>, 2, 0, "x, power"},
    {"core_log_base", binaryDouble<logBase>, 2, 0, "n, x"},
    {"core_min", extreme<false>, -1},
    {"core_max", extreme<true>, -1},
    {"core_min3", min3, 3, 0, "a, b, c"},
    {"core_max3", max3, 3, 0, "a, b, c"},
    {"core_mean", mean, -1},
    {"core_median", median, -1},
    {"core_choose", choose, -1},
    {"core_clamp", clamp, 3, 1, "v, lo, hi"},
    {"core_lerp", lerp, 3, 1, "a, b, t"},
    {"core_to_real", toReal, 1, 0, "any value"},
    {"core_to_text", coreToText, 1, 0, "any value"},
    {"core_to_int64", toInt64, 1, 0, "any value"},
    {"core_to_pointer", toPointer, 1, 0, "any value"},
};

const BuiltinTableRow GeometryRows[] = {
    {"core_distance_2d", distance2d, 4, 0, "x1, y1, x2, y2"},
    {"core_direction", direction, 4, 0, "x1, y1, x2, y2"},
    {"core_length_dir_x", lengthDirX, 2, 0, "len, dir"},
    {"core_length_dir_y", lengthDirY, 2, 0, "len, dir"},
    {"core_distance_3d", distance3d, 6, 0, "x1, y1, z1, x2, y2, z2"},
    {"core_dot_2d", dot2d, 4, 0, "x1, y1, x2, y2"},
    {"core_dot_2d_normalised", dot2dNormalised, 4, 0, "x1, y1, x2, y2"},
    {"core_dot_3d", dot3d, 6, 0, "x1, y1, z1, x2, y2, z2"},
    {"core_dot_3d_normalised", dot3dNormalised, 6, 0, "x1, y1, z1, x2, y2, z2"},
    {"core_set_epsilon", setEpsilon, 1, 0, "e"},
    {"core_get_epsilon", getEpsilon, 0},
    // Registered with one argument, reads two.
    {"core_angle_difference", angleDifference, 1, 0, "a, b", 2},
};

}  // namespace

// The order of the three calls is the registration order, with the text builtins between the two
// tables; moving a call or a row changes it.
void registerCoreBuiltins() {
    registerBuiltinTable(FirstRows);
    registerTextBuiltins();
    registerBuiltinTable(GeometryRows);
}

// ---------------------------------------------------------------- direct calls

double randomRealBelow(double x) { return randomReal(1.0) * x; }

// The bounds may come in either order. Equal bounds return that number but still use up a draw,
// which moves the random sequence on.
double randomRealBetween(double a, double b) {
    double lo = std::min(a, b), hi = std::max(a, b);
    return lo + randomReal(1.0) * (hi - lo);
}

int64_t randomIntegerBetween(int32_t a, int32_t b) {
    int64_t lo = std::min(a, b), hi = std::max(a, b);
    // Both bounds are 32-bit, so the inclusive width is at most 2^32 and needs no range check once
    // widened. For -2 and 3 the width is 6, giving -2 to 3.
    return lo + drawBelow(uint64_t(hi - lo) + 1, false);
}

int64_t randomIntegerUpTo(int64_t n) {
    uint64_t magnitude;
    // The two bounds that widthUpTo refuses give 0 here without an error and without a draw,
    // whereas core_random_int raises an error for them.
    if (!widthUpTo(n, magnitude)) return 0;
    return drawBelow(magnitude, n < 0);
}

double absoluteValue(double x) { return std::fabs(x); }

// NaN fails both tests and gives -1; negative zero equals 0 and gives 0.
double signOf(double x) { return x > 0.0 ? 1.0 : x == 0.0 ? 0.0 : -1.0; }

// Stays in double from start to end, unlike the script builtin, which rounds to float; only the
// snap threshold is shared.
double sinSnapped(double radians) {
    double r = std::sin(radians);
    return std::fabs(r) < double(TrigonometrySnapThreshold) ? 0.0 : r;
}

double cosSnapped(double radians) {
    double r = std::cos(radians);
    return std::fabs(r) < double(TrigonometrySnapThreshold) ? 0.0 : r;
}

double degreesToRadians(double degrees) { return degrees * (Pi / 180.0); }

int compareReals(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    // Compares instead of subtracting, because a difference cut down to int would make 0.25 and
    // 0.5 look equal. NaN compares as equal to everything, so a list to be sorted must not contain
    // it.
    return x < y ? -1 : x > y ? 1 : 0;
}

// Returns one of the caller's own pointers, not a copy, and null when the count is 0 or less. The
// first of equal values wins, as in core_min.
Value* minimumOfValues(Value** values, int32_t count) {
    return count > 0 ? values[extremeIndex<false>(count, [values](int32_t k) { return values[k]; })] : nullptr;
}

Value* maximumOfValues(Value** values, int32_t count) {
    return count > 0 ? values[extremeIndex<true>(count, [values](int32_t k) { return values[k]; })] : nullptr;
}

Value* chooseOfValues(Value** values, int32_t count) {
    // The count is tested before chooseIndex runs, so an empty list returns null and uses no draw.
    return count > 0 ? values[chooseIndex(count)] : nullptr;
}

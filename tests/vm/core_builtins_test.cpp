// Edge cases of the core family that the Python reference does not cover:
// errors, arrays shared in place, kind words, statistics over mixed kinds,
// random ranges at their limits and the comparison epsilon.
#include "core_call.h"
#include "vm/builtins/well_random.h"
#include "vm/comparison_epsilon.h"

namespace {

// A one-row array of the given reals, owned by the caller's cell.
Value makeArray(std::initializer_list<double> reals) {
    // The first store turns the undefined cell into an array, so an empty list would give back
    // Undefined. The caller must release the result.
    Value a;
    a.setRaw(ValueKind::Undefined);
    int32_t k = 0;
    for (double d : reals) {
        Value e = Value::makeReal(d);
        writeValueCell(a, e, k++);
    }
    return a;
}

}  // namespace

TEST_F(CoreBuiltins, RegistersOneHundredAndEightEntriesWithTheirFlags) {
    // The core family follows the instance family; the families registered after it follow.
    FunctionId base = -1;
    // Positions below count from this first entry, so the test does not depend on how many
    // builtins the earlier families register.
    ASSERT_TRUE(findFunctionIndex("core_is_bool", &base));
    // Checked with an assertion because the code below indexes CoreBuiltinCount entries from base.
    ASSERT_GE(builtinRegistry.count, base + CoreBuiltinCount);
    if (base > 0) {
        // rfind with position 0 can match only at the start, so it works as a prefix test.
        EXPECT_EQ(std::string(builtinRegistry.entries[base - 1].name).rfind("core_", 0), std::string::npos);
    }
    // When the core family is the last one registered there is no next entry to read.
    if (builtinRegistry.count > base + CoreBuiltinCount) {
        EXPECT_NE(std::string(builtinRegistry.entries[base + CoreBuiltinCount].name).rfind("core_", 0), 0u);
    }
    const BuiltinEntry* core = builtinRegistry.entries + base;
    // Builtins are reached by index, so these spot checks notice an entry inserted, dropped or
    // moved within the family.
    EXPECT_STREQ(core[70].name, "core_to_text");
    EXPECT_STREQ(core[73].name, "core_number_format");
    EXPECT_STREQ(core[95].name, "core_text_count");
    EXPECT_STREQ(core[96].name, "core_distance_2d");
    EXPECT_STREQ(core[107].name, "core_angle_difference");
    for (int32_t k = 0; k < CoreBuiltinCount; ++k) {
        EXPECT_EQ(core[k].flag, (k == 67 || k == 68) ? 1 : 0) << k;
    }
    EXPECT_EQ(core[60].argumentCount, -1);
    EXPECT_EQ(core[107].argumentCount, 1);  // declared 1, reads two
}

TEST_F(CoreBuiltins, EdgeCaseTable) {
    const double nan = std::nan("");
    // Results that are easy to get wrong. Rounding takes halves to the even number, so 2.5 gives 2
    // and 3.5 gives 4, and a value that does not fit 32 bits gives the lowest 32-bit integer. Y
    // grows downwards, so a step of +5 in y points to 270. Angle differences wrap: 10 - 350 = -340
    // becomes 20, and a half turn gives -180. Clamping applies the upper bound last, so 5 between
    // 10 and 0 gives 0. The median of four values is the upper middle one.
    struct Case {
        const char* name;
        std::vector<double> arguments;
        double expected;
    } cases[] = {
        {"core_sign", {nan}, -1},
        {"core_round", {2.5}, 2},
        {"core_round", {3.5}, 4},
        {"core_round", {-0.5}, 0},
        {"core_round", {3e9}, -2147483648.0},
        {"core_round", {nan}, -2147483648.0},
        {"core_frac", {-3.75}, -0.75},
        {"core_direction", {0, 0, 0, 5}, 270},
        {"core_direction", {0, 0, 5, 0}, 0},
        {"core_direction", {0, 0, 0, -5}, 90},
        {"core_direction", {0, 0, -5, 0}, 180},
        {"core_direction", {3, 3, 3, 3}, 0},
        {"core_angle_difference", {10, 350}, 20},
        {"core_angle_difference", {350, 10}, -20},
        {"core_angle_difference", {0, 180}, -180},
        {"core_clamp", {5, 10, 0}, 0},
        {"core_clamp", {5, 0, 10}, 5},
        {"core_lerp", {10, 20, 0.25}, 12.5},
        {"core_median", {1, 2, 3, 4}, 3},
        {"core_median", {7}, 7},
        {"core_median", {}, 0},
        {"core_median", {5, nan, 1}, 5},
        {"core_mean", {}, 0},
        {"core_mean", {1, 2, 6}, 3},
        {"core_min", {}, 0},
        {"core_max", {3, 9, 9, -1}, 9},
        {"core_sin", {3.141592653589793}, 0},  // snapped
        {"core_cos_degrees", {90}, 0},
        {"core_length_dir_x", {10, 90}, 0},
        {"core_length_dir_y", {10, 90}, -10},
        {"core_dot_2d_normalised", {0, 0, 1, 1}, 0},  // no direction: 0, not NaN
        {"core_dot_2d_normalised", {2, 0, -3, 0}, -1},
        {"core_log_base", {2, 1024}, 10},
        {"core_random_int", {0}, 0},
    };
    for (const Case& c : cases) {
        ArgumentRow row;
        for (double d : c.arguments) row.add(R(d));
        Value r = callByName(c.name, row);
        ASSERT_TRUE(r.is(ValueKind::Real)) << c.name;
        // Exact comparison is intended: the snapped sine and cosine cases must give 0 itself, not
        // a tiny remainder.
        EXPECT_EQ(r.real, c.expected) << c.name << " of " << c.arguments.size() << " arguments";
    }
    // None of these cases counts as an error, not even the calls without arguments.
    EXPECT_EQ(errorSeenFlag, 0);
}

TEST_F(CoreBuiltins, DomainErrorsAreNonFatalAndGiveZero) {
    for (const char* name : {"core_sqrt", "core_asin", "core_acos", "core_asin_degrees", "core_acos_degrees"}) {
        // The error flag stays set once raised, so it is cleared for each name; otherwise the
        // first failure would satisfy the later checks.
        resetRuntimeErrorState();
        // The letters after "core_" pick the bad input: -1 for the square root and 2 for the
        // inverse functions, whose domain is -1 to 1.
        EXPECT_EQ(callReal(name, {R(name[5] == 's' && name[6] == 'q' ? -1.0 : 2.0)}), 0.0) << name;
        EXPECT_EQ(errorSeenFlag, 1) << name;
        EXPECT_FALSE(gameAborting) << name;
        EXPECT_NE(ErrorCapture::lastReport().find(name), std::string::npos) << ErrorCapture::lastReport();
    }
    resetRuntimeErrorState();
    // NaN is outside the domain too: it is reported and gives 0 instead of passing through.
    EXPECT_EQ(callReal("core_sqrt", {R(std::nan(""))}), 0.0);
    EXPECT_EQ(errorSeenFlag, 1);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(CoreBuiltins, ShortCallsAreArgumentErrorsNotReadsPastTheRow) {
    // One argument satisfies the declared count, so the missing second one has to be caught when
    // the function reads it.
    Value r = call("core_angle_difference", {R(10)});
    EXPECT_TRUE(r.is(ValueKind::Real));
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    EXPECT_NE(ErrorCapture::lastReport().find("core_angle_difference"), std::string::npos);
    r.release();
}

TEST_F(CoreBuiltins, MinAndMaxReturnTheArgumentItself) {
    // Strings compete by their numeric value: "3" loses to 2 here, and "10" beats 4 below and
    // comes back as the string it was.
    Value r = call("core_min", {"3", R(2)});
    EXPECT_TRUE(r.is(ValueKind::Real));
    EXPECT_EQ(r.real, 2.0);
    r.release();
    // On a tie the earlier argument is kept, so the kind of the result depends on the order.
    r = call("core_min", {R(2), "2"});
    EXPECT_TRUE(r.is(ValueKind::Real));  // the first of equals
    r.release();
    r = call("core_max", {R(2), "10", Value::makeInt32(4)});
    ASSERT_TRUE(r.is(ValueKind::String));
    EXPECT_STREQ(r.stringText(), "10");
    r.release();
    // The winner keeps its kind as well, so an Int64 is not turned into a Real.
    r = call("core_min3", {Value::makeInt64(-5), R(0), R(1)});
    EXPECT_TRUE(r.is(ValueKind::Int64));
    EXPECT_EQ(r.i64, -5);
    r.release();
}

TEST_F(CoreBuiltins, KindTestsCompareTheWholeKindWord) {
    Value marked = Value::makeReal(1);
    // With the extra bit the word equals no plain kind, so even the test for a real says no
    // although the kind bits still say Real.
    marked.kindWord |= 0x1000000u;  // a container marker above the kind bits
    const char* tests[] = {"core_is_bool", "core_is_real", "core_is_string", "core_is_array", "core_is_undefined",
                           "core_is_int32", "core_is_int64", "core_is_pointer", "core_is_kind_4", "core_is_kind_8",
                           "core_is_kind_9"};
    for (const char* name : tests) EXPECT_EQ(callReal(name, {marked}), 0.0) << name;
    EXPECT_EQ(callReal("core_is_bool", {Value::makeBool(true)}), 1.0);
    // A bool counts as a number in arithmetic but not in this test.
    EXPECT_EQ(callReal("core_is_real", {Value::makeBool(true)}), 0.0);
    EXPECT_EQ(callReal("core_is_int32", {Value::makeInt32(1)}), 1.0);
    EXPECT_EQ(callReal("core_is_int64", {Value::makeInt64(1)}), 1.0);
    EXPECT_EQ(callReal("core_is_undefined", {Value::make(ValueKind::Undefined)}), 1.0);
    EXPECT_EQ(callReal("core_is_pointer", {Value::makePointer(nullptr)}), 1.0);
    EXPECT_EQ(callReal("core_is_string", {"x"}), 1.0);
    EXPECT_EQ(callReal("core_is_kind_8", {Value::make(ValueKind::Reserved8)}), 1.0);
}

TEST_F(CoreBuiltins, ArraySizes) {
    Value a = makeArray({1, 2, 3});
    Value e = Value::makeReal(9);
    // A flat index is row times stride plus column, so column 4 of row 2 makes that row five long
    // and leaves row 1 present but empty.
    writeValueCell(a, e, 2 * ArrayRowStride + 4);  // row 2 holds five elements
    EXPECT_EQ(callReal("core_array_length", {a}), 3);
    EXPECT_EQ(callReal("core_array_row_length", {a, R(2)}), 5);
    // Rows outside 0 to 2 have length 0 and raise no error.
    EXPECT_EQ(callReal("core_array_row_length", {a, R(-1)}), 0);
    EXPECT_EQ(callReal("core_array_row_length", {a, R(3)}), 0);
    EXPECT_EQ(callReal("core_array_row_count", {a}), 3);
    // An extra argument makes the row count 0 even though the array has three rows.
    EXPECT_EQ(callReal("core_array_row_count", {a, R(1)}), 0);
    // A value that is no array has length 0.
    EXPECT_EQ(callReal("core_array_length", {R(4)}), 0);
    a.release();
}

TEST_F(CoreBuiltins, StoresChangeTheSharedRecordInPlace) {
    Value a = makeArray({1, 2, 3});
    Value b;
    // copyValue shares the array record instead of duplicating its elements, so b shows what each
    // store does to it.
    copyValue(b, a);  // a second variable sharing the record
    Value r = call("core_array_set", {a, R(1), R(42)});
    EXPECT_TRUE(r.is(ValueKind::Real));
    EXPECT_EQ(r.real, 0.0);
    // The store must not give a its own copy: both variables still point to one record and b sees
    // the new 42.
    EXPECT_EQ(a.arr, b.arr);
    EXPECT_EQ(b.arr->rows[0].elements[1].real, 42.0);

    // The exchange hands back the element it replaced, 1, after storing 7 in its place.
    Value old = call("core_array_exchange", {a, R(0), R(7)});
    EXPECT_EQ(old.real, 1.0);
    EXPECT_EQ(b.arr->rows[0].elements[0].real, 7.0);
    // The row has three elements, so storing at index 5 extends it to six; the call returns the
    // stored value instead of 0.
    Value stored = call("core_array_set_return", {a, R(5), R(8)});
    EXPECT_EQ(stored.real, 8.0);
    EXPECT_EQ(b.arr->rows[0].count, 6);  // grown in place
    Value got = call("core_array_get", {b, R(5)});
    EXPECT_EQ(got.real, 8.0);

    // 2D forms act only with one argument more than declared.
    Value twoD = call("core_array_set_2d", {a, R(1), R(2), R(5)});
    EXPECT_EQ(b.arr->rowCount, 2);
    EXPECT_EQ(b.arr->rows[1].elements[2].real, 5.0);
    Value read = call("core_array_get_2d", {b, R(1), R(2)});
    EXPECT_EQ(read.real, 5.0);
    // Without the column, the read gives Real 0 and no error, unlike the 2D store with too few
    // arguments in the next test.
    Value ignored = call("core_array_get_2d", {b, R(1)});
    EXPECT_EQ(ignored.real, 0.0);
    Value swapped = call("core_array_exchange_2d", {a, R(1), R(2), R(6)});
    EXPECT_EQ(swapped.real, 5.0);
    EXPECT_EQ(b.arr->rows[1].elements[2].real, 6.0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    for (Value* v : {&old, &stored, &got, &twoD, &read, &ignored, &swapped, &a, &b}) v->release();
}

TEST_F(CoreBuiltins, ArrayErrors) {
    Value a = makeArray({1, 2});
    // One stride plus 3 means row 1, column 3, but the array has only row 0, so the read is out of
    // range.
    Value missing = call("core_array_get", {a, R(ArrayRowStride + 3)});
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    // The report gives row, column, row count and row length.
    EXPECT_NE(ErrorCapture::lastReport().find("[1,3]"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_NE(ErrorCapture::lastReport().find("1 rows"), std::string::npos);
    missing.release();

    // Reading from something that is no array gives Undefined, not the Real 0 that other builtins
    // use.
    Value undefinedResult = call("core_array_get", {R(3), R(0)});
    EXPECT_TRUE(undefinedResult.is(ValueKind::Undefined));

    // The list of exit codes grows with each fatal error, so it is emptied here and the sizes
    // below count from zero.
    ErrorCapture::exitCodes().clear();
    resetRuntimeErrorState();
    Value notArray = call("core_array_set", {R(3), R(0), R(1)});
    EXPECT_EQ(ErrorCapture::exitCodes().size(), 1u);
    resetRuntimeErrorState();
    // Only three arguments are given where the 2D store needs four, and this counts as the second
    // error.
    Value wrongCount = call("core_array_set_2d", {a, R(0), R(1)});
    EXPECT_EQ(ErrorCapture::exitCodes().size(), 2u);
    resetRuntimeErrorState();
    // The exchange's missing element reads as Real 0 without an error.
    Value fresh = call("core_array_exchange", {a, R(10), R(4)});
    EXPECT_EQ(fresh.real, 0.0);
    EXPECT_EQ(ErrorCapture::exitCodes().size(), 2u);
    // An index past the 32-bit range stores nothing.
    Value far = call("core_array_set_2d", {a, R(2e6), R(0), R(1)});
    // If the row number were multiplied by the stride in 32 bits it could wrap and land on some
    // other row; the unchanged row count shows that no row was added.
    EXPECT_EQ(a.arr->rowCount, 1);
    for (Value* v : {&notArray, &wrongCount, &fresh, &far, &a}) v->release();
}

TEST_F(CoreBuiltins, RandomRangesStayInside) {
    // A fixed seed makes the draws repeat on each run, so a failure can be reproduced.
    wellSeed(31337);
    for (int k = 0; k < 300; ++k) {
        // A negative limit turns the range round: -3 draws whole numbers from -3 to 0, both
        // included.
        double v = callReal("core_random_int", {R(-3)});
        EXPECT_TRUE(v >= -3 && v <= 0 && v == std::trunc(v)) << v;
        // The bounds may come in either order; the smaller one is taken as the start.
        v = callReal("core_random_int_range", {R(5), R(2)});
        EXPECT_TRUE(v >= 2 && v <= 5 && v == std::trunc(v)) << v;
        v = callReal("core_random_real_range", {R(-2), R(-4)});
        // Real ranges leave out their upper end, unlike the integer ranges.
        EXPECT_TRUE(v >= -4 && v < -2) << v;
    }
    // Both ends of a range turn up.
    bool low = false, high = false;
    // Within 200 draws from only two values each must appear; if one end were left out, its flag
    // would stay false.
    for (int k = 0; k < 200; ++k) {
        double v = callReal("core_random_int_range", {R(1), R(2)});
        low |= v == 1;
        high |= v == 2;
    }
    EXPECT_TRUE(low && high);
}

TEST_F(CoreBuiltins, RandomRangesTooWideForSixtyFourBitsAreErrors) {
    // Each range has more values than a signed 64-bit count can hold. From -1 to INT64_MAX there
    // are 2^63 + 1 of them, and the real bounds are about 1.84e19 apart, twice the limit of about
    // 9.22e18.
    const Value wide[][2] = {{Value::makeInt64(INT64_MIN), Value::makeInt64(INT64_MAX)},
                             {Value::makeInt64(-1), Value::makeInt64(INT64_MAX)},
                             {R(-9.2e18), R(9.2e18)}};
    for (const auto& pair : wide) {
        resetRuntimeErrorState();
        EXPECT_EQ(callReal("core_random_int_range", {pair[0], pair[1]}), 0.0);
        EXPECT_EQ(errorSeenFlag, 1);
        EXPECT_NE(ErrorCapture::lastReport().find("too wide"), std::string::npos);
    }
    // Counting 0, the range up to INT64_MAX holds 2^63 values, one too many, and the magnitude of
    // INT64_MIN is itself too large for a signed 64-bit number.
    for (Value n : {Value::makeInt64(INT64_MAX), Value::makeInt64(INT64_MIN)}) {
        resetRuntimeErrorState();
        EXPECT_EQ(callReal("core_random_int", {n}), 0.0);
        EXPECT_EQ(errorSeenFlag, 1);
    }
    // The widest range that fits still draws.
    resetRuntimeErrorState();
    // From 0 to INT64_MAX - 1 there are exactly INT64_MAX values, the largest count that fits.
    double v = callReal("core_random_int_range", {Value::makeInt64(0), Value::makeInt64(INT64_MAX - 1)});
    EXPECT_GE(v, 0.0);
    EXPECT_EQ(errorSeenFlag, 0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(CoreBuiltins, SeedsAreUnsignedAndClockSeedsAreRemembered) {
    // The seed is kept as 32 unsigned bits, so -1 reads back as 2^32 - 1.
    callReal("core_random_set_seed", {R(-1)});
    EXPECT_EQ(callReal("core_random_get_seed", {}), 4294967295.0);
    double seed = callReal("core_random_seed_from_clock", {});
    EXPECT_GE(seed, 0.0);
    EXPECT_EQ(callReal("core_random_get_seed", {}), seed);
    // The clock seed replays like any other.
    double first = callReal("core_random_real", {R(1)});
    callReal("core_random_set_seed", {R(seed)});
    EXPECT_EQ(callReal("core_random_real", {R(1)}), first);
    callReal("core_random_set_variant", {R(1)});
    EXPECT_EQ(WellRandom.mask, WellAlternativeMask);
    // The generator is global, so the standard variant is put back for the tests that follow.
    callReal("core_random_set_variant", {R(0)});
    EXPECT_EQ(WellRandom.mask, WellStandardMask);
    // choose picks one of its arguments unconverted.
    Value picked = call("core_choose", {"only"});
    ASSERT_TRUE(picked.is(ValueKind::String));
    EXPECT_STREQ(picked.stringText(), "only");
    picked.release();
    // With nothing to choose from, the result is Real 0.
    EXPECT_EQ(callReal("core_choose", {}), 0.0);
}

TEST_F(CoreBuiltins, ComparisonEpsilon) {
    double saved = ComparisonEpsilon;
    callReal("core_set_epsilon", {R(0.001)});
    EXPECT_EQ(callReal("core_get_epsilon", {}), 0.001);
    // Negative values, NaN and anything from the limit upwards are ignored, the limit itself
    // included, so the earlier 0.001 stays in force.
    for (double ignored : {-1.0, std::nan(""), ComparisonEpsilonLimit, 5.0}) {
        callReal("core_set_epsilon", {R(ignored)});
        EXPECT_EQ(ComparisonEpsilon, 0.001) << ignored;
    }
    // Zero is accepted but raised to the smallest allowed epsilon, so it never becomes an exact
    // comparison.
    callReal("core_set_epsilon", {R(0)});
    EXPECT_EQ(ComparisonEpsilon, ComparisonEpsilonSmallest);
    // Comparisons elsewhere use this global, so the old value goes back.
    ComparisonEpsilon = saved;
}

TEST_F(CoreBuiltins, Conversions) {
    Value n = call("core_to_int64", {"123"});
    EXPECT_TRUE(n.is(ValueKind::Int64));
    EXPECT_EQ(n.i64, 123);
    Value p = call("core_to_pointer", {R(4096)});
    EXPECT_TRUE(p.is(ValueKind::Pointer));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.ptr), 4096u);
    // An array converts through its first element and stays as it was.
    Value a = makeArray({2.5, 7});
    EXPECT_EQ(callReal("core_to_real", {a}), 2.5);
    // The conversion must neither keep a reference to the array nor overwrite the cell it was
    // given.
    EXPECT_EQ(a.arr->refCount, 1);
    EXPECT_EQ(a.arr->rows[0].count, 2);
    Value t = call("core_to_text", {a});
    ASSERT_TRUE(t.is(ValueKind::String));
    // The outer brackets hold the rows and the inner ones the elements, so an array of one row
    // still has two pairs.
    EXPECT_STREQ(t.stringText(), "[[2.5,7]]");
    for (Value* v : {&n, &p, &a, &t}) v->release();
    // Text is read as a decimal real only: no hexadecimal, no infinity or nan words.
    EXPECT_EQ(callReal("core_to_real", {"0x1A"}), 0.0);
    // Leading spaces are skipped and reading stops at the x, so 12.5e1 gives 125. By the same rule
    // "0x1A" stops after its 0.
    EXPECT_EQ(callReal("core_to_real", {" 12.5e1x"}), 125.0);
    EXPECT_EQ(callReal("core_to_real", {"inf"}), 0.0);
    EXPECT_EQ(callReal("core_to_real", {"nan"}), 0.0);
}

TEST_F(CoreBuiltins, DirectCallForms) {
    wellSeed(5);
    for (int k = 0; k < 100; ++k) {
        // The bounds are reversed and span 2^32 values, so the width has to be computed in more
        // than 32 bits.
        int64_t v = randomIntegerBetween(INT32_MAX, INT32_MIN);
        EXPECT_TRUE(v >= INT32_MIN && v <= INT32_MAX);
        int64_t w = randomIntegerUpTo(-7);
        EXPECT_TRUE(w >= -7 && w <= 0);
        double r = randomRealBetween(3, 1);
        EXPECT_TRUE(r >= 1 && r < 3);
    }
    // The direct form gives 0 for a range that is too wide, as the builtin does.
    EXPECT_EQ(randomIntegerUpTo(INT64_MAX), 0);
    EXPECT_EQ(signOf(std::nan("")), -1.0);
    EXPECT_EQ(sinSnapped(3.141592653589793), 0.0);
    EXPECT_EQ(cosSnapped(0), 1.0);
    double values[] = {3, 1, 2};
    std::qsort(values, 3, sizeof(double), compareReals);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[2], 3);
    // The two equal values at 1 and 2 show which one wins a tie.
    Value row[] = {R(4), R(-1), R(-1), R(9)};
    Value* pointers[] = {&row[0], &row[1], &row[2], &row[3]};
    // The result is one of the given pointers, not a copy, so the address proves that the first of
    // the equals was kept.
    EXPECT_EQ(minimumOfValues(pointers, 4), &row[1]);
    EXPECT_EQ(maximumOfValues(pointers, 4), &row[3]);
    // No values means no pointer, so a caller must check for null before it reads the result.
    EXPECT_EQ(minimumOfValues(pointers, 0), nullptr);
    Value* chosen = chooseOfValues(pointers, 4);
    EXPECT_TRUE(chosen >= &row[0] && chosen <= &row[3]);
}

#include <set>

#include "builtin_call_table.h"

TEST_F(CoreBuiltins, EveryBuiltinOnceThroughTheRegistry) {
    // The call table also covers the builtin that sets the epsilon, so the global is saved first.
    double savedEpsilon = ComparisonEpsilon;
    std::set<std::string> named;
    for (const BuiltinCallCase& c : CoreBuiltinCallCases) {
        EXPECT_TRUE(named.insert(c.name).second) << c.name << " is listed twice";
        ArgumentRow row;
        // The argument list ends with a null pointer. A token that cannot be read stops the test,
        // since the call would otherwise run with a short row.
        for (const char* const* a = c.arguments; *a; ++a) ASSERT_TRUE(addToken(row, *a)) << *a;
        Value r = callByName(c.name, row);
        // Only the kind of the result is compared; the exact values are left to the other tests.
        EXPECT_EQ(r.kind(), c.expected) << c.name << " gave " << describe(r);
        r.release();
    }
    FunctionId base = -1;
    ASSERT_TRUE(findFunctionIndex("core_is_bool", &base));
    // This is the opposite direction: each registered core builtin must have a case. Together with
    // the size check below, the two sets of names must be identical, so a new builtin fails here
    // until it gets a case.
    for (int32_t k = base; k < base + CoreBuiltinCount; ++k) {
        EXPECT_EQ(named.count(builtinRegistry.entries[k].name), 1u) << builtinRegistry.entries[k].name << " has no case";
    }
    EXPECT_EQ(named.size(), size_t(CoreBuiltinCount));
    EXPECT_EQ(errorSeenFlag, 0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    ComparisonEpsilon = savedEpsilon;
    // The cases include the builtin that switches the generator variant, so the mask is set again
    // at the end.
    wellSetMask(0);
}

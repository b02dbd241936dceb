/*
 * Checks small numeric, vector and error-reporting helpers against values worked out by hand. The
 * numeric and vector cases depend only on their arguments, and compare exactly except after
 * normalising, where rounding is allowed for. The logging and dialog cases go through state that
 * outlives a test, the result-text hook and the dialog backend, so each sets what it needs first
 * and puts it back at the end.
 */
#include "graphics/draw2d/small_routines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "platform/error_dialog.h"
#include "tests/graphics/image_writers_support.h"

TEST(SmallRoutines, FloatsAndIntegers) {
    // Rounds towards negative infinity; truncation would give -1.
    EXPECT_EQ(floorFloat(-1.5f), -2.0f);
    EXPECT_EQ(floorFloatForLayers(2.75f), 2.0f);
    EXPECT_EQ(floatModulo(-7.5f, 2.0f), -1.5f);  // the sign of the dividend, as fmod
    EXPECT_EQ(floatModuloForLayers(7.5f, -2.0f), 1.5f);
    EXPECT_EQ(sqrtFloat(6.25f), 2.5f);
    int64_t wide = 0;
    // The widened value comes back twice, as the result and through the pointer.
    EXPECT_EQ(int32ToInt64(-5, &wide), -5);
    EXPECT_EQ(wide, -5);
    const int32_t value = -123456;
    EXPECT_EQ(derefInt32(&value), -123456);
    static_assert(!needsByteSwap());
}

TEST(SmallRoutines, Vec3) {
    Vec3 v{1, 2, 3};
    vec3SetDefault(&v);
    EXPECT_EQ(v.x, kVec3DefaultComponent);
    EXPECT_EQ(v.z, kVec3DefaultComponent);
    vec3Fill(&v, 4.0f);
    EXPECT_EQ(vec3LengthSquared(v), 48.0f);
    // The difference is (0, 4, 3), so the length is exactly 5 and the unit vector (0, 0.8, 0.6).
    Vec3 d = vec3Subtract(Vec3{3, 5, 7}, Vec3{3, 1, 4});
    EXPECT_EQ(d.y, 4.0f);
    EXPECT_EQ(d.z, 3.0f);
    EXPECT_EQ(vec3Length(d), 5.0f);
    vec3Normalise(&d);
    EXPECT_FLOAT_EQ(d.y, 0.8f);
    EXPECT_FLOAT_EQ(d.z, 0.6f);
    EXPECT_EQ(vec3Length(Vec3{}), 0.0f);
    // Row vectors: the translation sits in elements 12 to 14.
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    const Vec3 p{1, 2, 3};
    // For x: 1*0 + 2*(-1) + 3*0 + 10 = 8.
    const Vec3 t = vec3TransformPoint(&p, m);
    EXPECT_EQ(t.x, 10.0f - 2.0f);
    EXPECT_EQ(t.y, 20.0f + 1.0f);
    EXPECT_EQ(t.z, 30.0f + 6.0f);
    // A null point gives the zero vector, without even the matrix's translation.
    const Vec3 none = vec3TransformPoint(nullptr, m);
    EXPECT_EQ(none.x + none.y + none.z, 0.0f);
}

TEST(SmallRoutines, LogSystemErrorNamesTheCode) {
    // A device made by an earlier test in this program leaves its result-text hook behind.
    setDeviceResultTextHook(nullptr);
    std::string log = captureLog([] { logSystemError(ENOENT, "opening %s", "a.png"); });
    EXPECT_EQ(log, "opening a.png: No such file or directory\n");
    // The code exceeds the int32_t range, so the cast makes it negative; the log shows both forms.
    log = captureLog([] { logSystemError(int32_t(0x8876086C), "device call"); });
    EXPECT_EQ(log, "device call: error -2005530516 (0x8876086C)\n");
    setDeviceResultTextHook([](int32_t code) -> const char* { return code == int32_t(0x8876086C) ? "invalid call" : nullptr; });
    log = captureLog([] { logSystemError(int32_t(0x8876086C), "device call"); });
    EXPECT_EQ(log, "device call: invalid call\n");
    // The hook is still set but returns null for this code, so the numeric form is used.
    log = captureLog([] { logSystemError(99999, "odd"); });
    EXPECT_EQ(log, "odd: error 99999 (0x0001869F)\n");
    setDeviceResultTextHook(nullptr);
    const std::string longText(3000, 'x');
    log = captureLog([&] { logSystemError(EACCES, "%s", longText.c_str()); });
    EXPECT_EQ(log, std::string(1023, 'x') + ": Permission denied\n");  // the message is cut at 1024 bytes
}

TEST(SmallRoutines, FixedErrorBox) {
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    platform::clearErrorDialogAnswers();
    showFixedErrorBox();
    auto shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kFixedErrorBoxText);
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
}

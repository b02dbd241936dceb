/*
 * Gives the drawing code thin maths wrappers, vector helpers and a logger that turns a numeric
 * result code into text. The logger shares one piece of state, the device text hook, and still
 * works while that hook is null.
 */
#include "graphics/draw2d/small_routines.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/debug_output.h"
#include "platform/error_dialog.h"

float floorFloat(float x) { return std::floor(x); }
float floorFloatForLayers(float x) { return std::floor(x); }
float floatModulo(float a, float b) { return std::fmod(a, b); }
float floatModuloForLayers(float a, float b) { return std::fmod(a, b); }
float sqrtFloat(float x) { return std::sqrt(x); }

Vec3* vec3SetDefault(Vec3* v) { return vec3Fill(v, kVec3DefaultComponent); }

Vec3* vec3Fill(Vec3* v, float value) {
    v->x = v->y = v->z = value;
    return v;
}

Vec3 vec3Subtract(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3* vec3Normalise(Vec3* v) {
    const float inverse = 1.0f / std::sqrt(vec3LengthSquared(*v));
    v->x *= inverse;
    v->y *= inverse;
    v->z *= inverse;
    return v;
}

float vec3LengthSquared(const Vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// A NaN sum fails the comparison too, so it gives 0.
float vec3Length(const Vec3& v) {
    const float squared = vec3LengthSquared(v);
    return squared > 0.0f ? std::sqrt(squared) : 0.0f;
}

// No w is computed and nothing is divided by it, so this suits affine matrices. With an identity
// matrix whose m[12] is 5, (1, 2, 3) becomes (6, 2, 3).
Vec3 vec3TransformPoint(const Vec3* point, const float* m) {
    if (!point || !m) return Vec3{};
    const float x = point->x, y = point->y, z = point->z;
    return Vec3{m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14]};
}

int64_t int32ToInt64(int32_t value, int64_t* out) {
    *out = value;
    return *out;
}

int32_t derefInt32(const int32_t* pointer) { return *pointer; }

namespace {
DeviceResultTextHook gDeviceResultText = nullptr;
}

void setDeviceResultTextHook(DeviceResultTextHook hook) { gDeviceResultText = hook; }

void logSystemError(int32_t code, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);

    // The device's text wins over the system's, even for a code that is also a valid error number.
    const char* text = gDeviceResultText ? gDeviceResultText(code) : nullptr;
    char system[1024];
    // System error numbers are positive, so zero and negative codes go straight to the numeric
    // form.
    if (!text && code > 0) {
        // The GNU form answers "Unknown error N" for a number it does not know.
        const char* s = strerror_r(code, system, sizeof system);
        // The returned pointer is used because the GNU form may hand back a static string and
        // leave the buffer unfilled.
        if (s && std::strncmp(s, "Unknown error", 13) != 0) text = s;
    }
    if (text)
        debugOutputStream.print("%s: %s\n", message, text);
    else
        debugOutputStream.print("%s: error %d (0x%08X)\n", message, int(code), unsigned(code));
}

const char* const kFixedErrorBoxText = "The game met an unexpected error in its graphics.";

void showFixedErrorBox() { platform::showErrorBox("Error", kFixedErrorBoxText); }

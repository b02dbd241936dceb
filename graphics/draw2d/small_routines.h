#pragma once
// Small single-precision maths, Vec3 helpers and the error-logging helpers that
// the drawing code shares.
#include <cstdint>

#include "graphics/draw3d/transforms.h"

// floor(x); the grid code and the layer code each keep a name of their own.
float floorFloat(float x);
float floorFloatForLayers(float x);
// The C library's fmod in single precision; two names, as for floor.
float floatModulo(float a, float b);
float floatModuloForLayers(float a, float b);
float sqrtFloat(float x);

// The value every component takes in vec3SetDefault.
constexpr float kVec3DefaultComponent = 0.0f;
Vec3* vec3SetDefault(Vec3* v);
Vec3* vec3Fill(Vec3* v, float value);
Vec3 vec3Subtract(const Vec3& a, const Vec3& b);
// Multiplies by 1 / length (a zero vector gives infinities or NaN, as the division does).
Vec3* vec3Normalise(Vec3* v);
float vec3LengthSquared(const Vec3& v);
// 0 when the squared length is not positive.
float vec3Length(const Vec3& v);
// x' = m00 x + m10 y + m20 z + m30, likewise y' and z', for a row-major 4 × 4
// matrix (16 floats); the zero vector when there is no point.
Vec3 vec3TransformPoint(const Vec3* point, const float* matrix);

// The value sign-extended into 64 bits, written to out and returned.
int64_t int32ToInt64(int32_t value, int64_t* out);
int32_t derefInt32(const int32_t* pointer);
// Vertex and buffer data need no byte swapping on this platform.
constexpr bool needsByteSwap() { return false; }

// The text of a render-device result code, or null when the code is not one of
// the device layer's. The render device fills it at start-up.
using DeviceResultTextHook = const char* (*)(int32_t code);
void setDeviceResultTextHook(DeviceResultTextHook hook);

// Writes one line to the log: the formatted message (at most 1024 bytes) and the
// code's text: the device layer's own text, else the system's text of an error
// number, else the number.
void logSystemError(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text of showFixedErrorBox.
extern const char* const kFixedErrorBoxText;
// Shows one fixed message in the error message box.
void showFixedErrorBox();

#pragma once
// 4x4 matrices: 16 floats, row-major; points are row vectors (p x M), so
// A x B applies A first and the translation sits in elements 12 to 14.
// Vectors: three single-precision floats.

struct Matrix4 {
    float m[16];
};

// A point or direction.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The identity matrix.
Matrix4 identityMatrix4();
// Built in place: the identity; a translation (x, y, z in elements 12 to 14);
// a scaling (x, y, z in elements 0, 5, 10, element 15 = 1).
void buildIdentity(Matrix4& out);
void buildTranslation(Matrix4& out, float x, float y, float z);
void buildScaling(Matrix4& out, float x, float y, float z);
// The ordinary product a x b.
Matrix4 multiplyMatrix4(const Matrix4& a, const Matrix4& b);

// Left-handed builders for row vectors (Direct3D's conventions, depth 0 to 1).
Matrix4 buildLookAt(const Vec3& eye, const Vec3& at, const Vec3& up);
Matrix4 buildPerspectiveFov(float fovY, float aspect, float zn, float zf);
Matrix4 buildPerspective(float w, float h, float zn, float zf);
Matrix4 buildOrtho(float w, float h, float zn, float zf);
Matrix4 buildRotationX(float a);
Matrix4 buildRotationY(float a);
Matrix4 buildRotationZ(float a);
// About the axis v (normalised here) by a radians.
Matrix4 buildRotationAxis(const Vec3& v, float a);

// The 2D view's constants: the draw depth limits (the orthographic eye stands
// at the lower one), the far plane and the y-direction factor (1: y grows down).
constexpr float kMinDrawDepth = -16000.0f;
constexpr float kMaxDrawDepth = 16000.0f;
constexpr float kFarPlane = 32000.0f;
constexpr float kYDirectionFactor = 1.0f;

// The current 2D view (degrees for the angle), set by setView2D.
struct View2D {
    float x = 0, y = 0, width = 0, height = 0, angle = 0;
};
extern View2D currentView2D;

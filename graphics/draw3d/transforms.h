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
// The ordinary product a x b.
Matrix4 multiplyMatrix4(const Matrix4& a, const Matrix4& b);

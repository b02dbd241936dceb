#pragma once
// Vectors and transforms of 3D drawing.

// A point or direction: three single-precision floats.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

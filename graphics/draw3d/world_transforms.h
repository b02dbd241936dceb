#pragma once
// Scripts' view, projection and world transforms: depth clears, the look-at and
// projection setters (each writing the projection record and the custom
// projection flag), the world setters and add-setters, and the world stack of
// the older 3D interface. Every transform change marks the cull rectangle stale.
#include <cstdint>

#include "graphics/draw3d/transforms.h"

// Clears depth to z and stencil to 0 on the bound targets.
void clearDepth(float z);
// The same with depth 1, only while 3D mode is on.
void clearDepthIn3DMode();
void setCustomProjectionFlag(bool on);

// Forward to getTransform and setTransform; applyTransform marks the cull rectangle stale.
void copyTransform(int32_t kind, Matrix4& out);
void applyTransform(int32_t kind, const Matrix4& matrix);

void setViewLookAt(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup, float yup,
                   float zup);
// Angle in degrees.
void setProjectionLookAtPerspective(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto,
                                    float xup, float yup, float zup, float angle, float aspect, float znear,
                                    float zfar);
void setProjectionOrtho2D(float x, float y, float w, float h, float angle);
void setProjectionPerspective2D(float x, float y, float w, float h, float angle);

// World setters; angles in radians.
void setWorldIdentity();
void setWorldTranslation(float x, float y, float z);
void setWorldScaling(float x, float y, float z);
void setWorldRotationX(float a);
void setWorldRotationY(float a);
void setWorldRotationZ(float a);
// About (x, y, z) by -a: this setter alone turns the other way (the add-setter does not).
void setWorldRotationAxis(float x, float y, float z, float a);
// world = world x the built matrix: the new transform acts after the old one.
void addWorldTranslation(float x, float y, float z);
void addWorldScaling(float x, float y, float z);
void addWorldRotationX(float a);
void addWorldRotationY(float a);
void addWorldRotationZ(float a);
void addWorldRotationAxis(float x, float y, float z, float a);
// (x, y, z, 1) x world, the first three components, without dividing by w.
void transformPointByWorld(float& x, float& y, float& z);

// 51 saved world matrices; the top index is -1 when empty.
struct WorldTransformStack {
    static constexpr int32_t kSlots = 51;
    Matrix4 slots[kSlots] = {};
    int32_t topIndex = -1;

    void clear();
    bool isEmpty() const;
    // Saves the current world; false when full.
    bool push();
    // Restores the top matrix as the world and drops it; false when empty.
    bool pop();
    // Restores the top matrix as the world and keeps it; false when empty.
    bool top();
    // Drops the top matrix without touching the world; false when empty.
    bool discard();
};
extern WorldTransformStack worldTransformStack;

/*
 * Fills the cameras' function table with small adapters around the matrix builders and the device
 * state. Matrices and vectors cross this boundary as plain float arrays, so each adapter copies
 * them into Matrix4 or Vec3, calls the builder and copies the result back.
 */
#include "graphics/draw3d/camera_device_hooks.h"

#include <cstring>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw3d/transforms.h"
#include "world/rooms/camera.h"

namespace {

Matrix4 toMatrix(const float m[16]) {
    Matrix4 result;
    std::memcpy(result.m, m, sizeof result.m);
    return result;
}

// Writes sizeof m.m bytes, so the target must have room for the whole matrix.
void store(float out[16], const Matrix4& m) { std::memcpy(out, m.m, sizeof m.m); }

Vec3 toVec(const float v[3]) { return Vec3{v[0], v[1], v[2]}; }

}  // namespace

void installCameraDeviceHooks() {
    CameraDeviceHooks& h = cameraDeviceHooks;
    h.lookAt = [](float out[16], const float eye[3], const float at[3], const float up[3]) {
        store(out, buildLookAt(toVec(eye), toVec(at), toVec(up)));
    };
    h.orthographic = [](float out[16], float w, float height, float zn, float zf) {
        store(out, buildOrtho(w, height, zn, zf));
    };
    h.perspective = [](float out[16], float fov, float aspect, float zn, float zf) {
        store(out, buildPerspectiveFov(fov, aspect, zn, zf));
    };
    h.multiply = [](float out[16], const float a[16], const float b[16]) {
        store(out, multiplyMatrix4(toMatrix(a), toMatrix(b)));
    };
    // The matrix is inverted in a copy and stored only on success, so on false the caller's array
    // is unchanged.
    h.invert = [](float m[16]) {
        Matrix4 matrix = toMatrix(m);
        if (!invertMatrix4(matrix, matrix)) return false;
        store(m, matrix);
        return true;
    };
    h.setTransform = [](int32_t kind, const float m[16]) { setTransform(kind, toMatrix(m)); };
    // The cull rectangle is invalidated last, once the new view and visible rectangle are both in
    // place.
    h.recordView2D = [](float x, float y, float w, float height, float angle) {
        currentView2D = View2D{x, y, w, height, angle};
        computeVisibleRectangle(x, y, w, height, angle);
        invalidateCullRectangle();
    };
    h.eyeDepth = kMinDrawDepth;
    h.farPlane = kFarPlane;
    h.yFactor = int32_t(kYDirectionFactor);
}

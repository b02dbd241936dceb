/*
 * Reads and writes the view, projection and world matrices held by the render state; the only
 * matrices kept here are the saved worlds of the stack. Writes pass through setAndInvalidate, so a
 * new setter should use it too or the cull rectangle would go stale unnoticed. The set functions
 * replace the world, while the add functions read it back, multiply and store it. The projection
 * setters write the view first, then the projection record, the projection matrix and the custom
 * projection flag, which have to stay in step.
 */
#include "graphics/draw3d/world_transforms.h"

#include <cmath>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw3d/draw_depth.h"

WorldTransformStack worldTransformStack;

namespace {

constexpr int32_t kView = int32_t(TransformKind::View);
constexpr int32_t kProjection = int32_t(TransformKind::Projection);
constexpr int32_t kWorld = int32_t(TransformKind::World);

void setAndInvalidate(int32_t kind, const Matrix4& matrix) {
    setTransform(kind, matrix);
    invalidateCullRectangle();
}

void setWorld(const Matrix4& matrix) { setAndInvalidate(kWorld, matrix); }

// The current world is the left operand, so it acts first. After a translation by (10, 0, 0),
// adding a scaling by 2 gives a world that moves by 20.
void addWorld(const Matrix4& matrix) {
    Matrix4 world;
    getTransform(kWorld, world);
    setWorld(multiplyMatrix4(world, matrix));
}

Matrix4 translation(float x, float y, float z) {
    Matrix4 m;
    buildTranslation(m, x, y, z);
    return m;
}

Matrix4 scaling(float x, float y, float z) {
    Matrix4 m;
    buildScaling(m, x, y, z);
    return m;
}

float degreesToRadians(float angle) { return angle * float(M_PI) / 180.0f; }

// The view of the 2D projection setters: from (cx, cy, eyeZ) to the room plane, up turned by -angle.
void setView2DLookAt(float x, float y, float w, float h, float angle, float eyeZ) {
    // Angle 0 gives the up vector (0, 1, 0) and 90 gives (-1, 0, 0). The rotation is about the
    // centre of the view, not its corner.
    float cx = x + w / 2, cy = y + h / 2, r = -degreesToRadians(angle);
    // Eye and target share x and y, so the view runs straight along z. eyeZ must not be 0, since
    // the direction would then have no length; a negative value looks towards growing z.
    setAndInvalidate(kView, buildLookAt(Vec3{cx, cy, eyeZ}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(r), std::cos(r), 0.0f}));
}

}  // namespace

void clearDepth(float z) { clearRenderTargets(0, z, 0, platform::kClearZBuffer | platform::kClearStencil); }

void clearDepthIn3DMode() {
    // Depth 1 is the far end of the range the projection builders produce.
    if (isMode3D()) clearDepth(1.0f);
}

void setCustomProjectionFlag(bool on) { customProjectionFlag = on; }

void copyTransform(int32_t kind, Matrix4& out) { getTransform(kind, out); }

void applyTransform(int32_t kind, const Matrix4& matrix) { setAndInvalidate(kind, matrix); }

void setViewLookAt(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto, float xup, float yup,
                   float zup) {
    setAndInvalidate(kView, buildLookAt(Vec3{xfrom, yfrom, zfrom}, Vec3{xto, yto, zto}, Vec3{xup, yup, zup}));
}

void setProjectionLookAtPerspective(float xfrom, float yfrom, float zfrom, float xto, float yto, float zto,
                                    float xup, float yup, float zup, float angle, float aspect, float znear,
                                    float zfar) {
    setViewLookAt(xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup);
    // The record repeats the near and far planes given to the matrix below; change both together.
    // Its first field is 0 in the perspective setters and 1 in the orthographic one.
    graphicsState.projection = ProjectionRecord{0, znear, zfar};
    setAndInvalidate(kProjection, buildPerspectiveFov(degreesToRadians(angle) * kYDirectionFactor,
                                                      aspect * kYDirectionFactor, znear, zfar));
    customProjectionFlag = false;
}

void setProjectionOrtho2D(float x, float y, float w, float h, float angle) {
    setView2DLookAt(x, y, w, h, angle, kMinDrawDepth);
    graphicsState.projection = ProjectionRecord{1, 1.0f, kFarPlane};
    // The negative height turns y over so that it grows downwards: the view's top edge lies at -h
    // / 2 from the centre, and -h / 2 * 2 / -h = 1, the top in clip space. With the eye at -16000
    // and planes 1 and 32000, z from -15999 to 16000 is visible.
    setAndInvalidate(kProjection, buildOrtho(w, -h * kYDirectionFactor, 1.0f, kFarPlane));
    customProjectionFlag = true;
}

void setProjectionPerspective2D(float x, float y, float w, float h, float angle) {
    // The eye stands w in front of the room plane, where the view volume is w by h.
    setView2DLookAt(x, y, w, h, angle, -w);
    graphicsState.projection = ProjectionRecord{0, 1.0f, kFarPlane};
    // The near plane is 1 wide at distance 1, so the volume is as wide as it is distant. For w =
    // 640 and h = 480 it is 1 by 0.75 there and 640 by 480 at the room plane. w must not be 0, as
    // it divides h and sets the eye distance.
    setAndInvalidate(kProjection, buildPerspective(1.0f, (h / w) * kYDirectionFactor, 1.0f, kFarPlane));
    customProjectionFlag = false;
}

void setWorldIdentity() { setWorld(identityMatrix4()); }
void setWorldTranslation(float x, float y, float z) { setWorld(translation(x, y, z)); }
void setWorldScaling(float x, float y, float z) { setWorld(scaling(x, y, z)); }
void setWorldRotationX(float a) { setWorld(buildRotationX(a)); }
void setWorldRotationY(float a) { setWorld(buildRotationY(a)); }
void setWorldRotationZ(float a) { setWorld(buildRotationZ(a)); }
void setWorldRotationAxis(float x, float y, float z, float a) { setWorld(buildRotationAxis(Vec3{x, y, z}, -a)); }

void addWorldTranslation(float x, float y, float z) { addWorld(translation(x, y, z)); }
void addWorldScaling(float x, float y, float z) { addWorld(scaling(x, y, z)); }
void addWorldRotationX(float a) { addWorld(buildRotationX(a)); }
void addWorldRotationY(float a) { addWorld(buildRotationY(a)); }
void addWorldRotationZ(float a) { addWorld(buildRotationZ(a)); }
void addWorldRotationAxis(float x, float y, float z, float a) { addWorld(buildRotationAxis(Vec3{x, y, z}, a)); }

void transformPointByWorld(float& x, float& y, float& z) {
    Matrix4 w;
    getTransform(kWorld, w);
    const float* m = w.m;
    // The inputs are copied because x, y and z are references: writing x first would otherwise
    // feed the new value into y and z.
    float px = x, py = y, pz = z;
    x = px * m[0] + py * m[4] + pz * m[8] + m[12];
    y = px * m[1] + py * m[5] + pz * m[9] + m[13];
    z = px * m[2] + py * m[6] + pz * m[10] + m[14];
}

// Resets only the index; the old matrices stay in the slots and the current world is untouched.
void WorldTransformStack::clear() { topIndex = -1; }

bool WorldTransformStack::isEmpty() const { return topIndex < 0; }

bool WorldTransformStack::push() {
    // The last usable index is 50, so the 51st push succeeds and the 52nd is refused with the
    // stack and the world unchanged.
    if (topIndex >= kSlots - 1) return false;
    ++topIndex;
    getTransform(kWorld, slots[topIndex]);
    return true;
}

bool WorldTransformStack::pop() {
    if (isEmpty()) return false;
    // The slot is read before the index drops, since topIndex names the matrix itself and not the
    // next free slot.
    setWorld(slots[topIndex]);
    --topIndex;
    return true;
}

bool WorldTransformStack::top() {
    if (isEmpty()) return false;
    setWorld(slots[topIndex]);
    return true;
}

bool WorldTransformStack::discard() {
    if (isEmpty()) return false;
    --topIndex;
    return true;
}

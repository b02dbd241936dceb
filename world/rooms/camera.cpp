/*
 * Keeps each camera's matrices in step with its view rectangle and passes them to the render
 * device through cameraDeviceHooks. In an update, a script takes over, or the rectangle moves
 * after a target and rebuild chooses the orthographic or perspective builder. Both builders go
 * through setView and setProjection, which refresh the inverses, the product and the 2D flag, so
 * apply can read stored results without computing them again. The manager owns the cameras in one
 * vector whose ascending ids the lookup relies on. Cameras and the manager share the global hook
 * table and the manager's script instance.
 */
#include "world/rooms/camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/object_type.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

CameraDeviceHooks cameraDeviceHooks;
CameraManager cameraManager;
int32_t defaultCameraId = -1;
int32_t currentViewIndex = 0;

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr int32_t kFirstInstanceId = 100000;

// Uses memcpy, so the two ranges must not overlap; setMatrix goes through a local array for that
// reason.
void copyMatrix(float* out, const float* m) { std::memcpy(out, m, 16 * sizeof(float)); }

// Inverts in place; a singular matrix (or no device) keeps the copy as it is.
void invertInPlace(float m[16]) {
    if (cameraDeviceHooks.invert) (void)cameraDeviceHooks.invert(m);
}

// The up vector of both forms: the view turned by the angle (degrees).
void upVector(float angle, float up[3]) {
    // An angle of 90 gives theta = -pi/2 and the up vector (-1, 0, 0); apply turns the same vector
    // back into 90 degrees.
    const float theta = -angle * kPi / 180.0f;
    up[0] = std::sin(theta);
    up[1] = std::cos(theta);
    up[2] = 0.0f;
}

void unitColumn(const float* m, int32_t c, float out[3]) {
    // Points are row vectors, so the camera's axes are the columns of the view matrix: elements c,
    // 4 + c and 8 + c.
    out[0] = m[c];
    out[1] = m[4 + c];
    out[2] = m[8 + c];
    const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // A column of zeros stays zero instead of being divided by its length.
    if (length > 0.0f) {
        for (int32_t i = 0; i < 3; ++i) out[i] /= length;
    }
}

// The first live instance the target names, or null.
Instance* findTarget(int32_t target) {
    // Numbers from 100000 name one instance. If it is destroyed or deactivated the result is null,
    // and no other instance of its object is tried.
    if (target >= kFirstInstanceId) {
        Instance* instance = findInstanceById(target);
        return instance && !instance->destroyed && !instance->deactivated ? instance : nullptr;
    }
    ObjectType* type = findObjectByIndex(target);
    if (!type) return nullptr;
    // Dead entries are skipped, but a node without an instance ends the walk.
    for (ObjectInstanceNode* node = type->allInstances.head; node && node->instance; node = node->next) {
        if (!node->instance->destroyed && !node->instance->deactivated) return node->instance;
    }
    return nullptr;
}

// One axis of following: keep the target inside the border, clamp to the room, limit the speed.
float follow(float view, float size, float border, float speed, float target, float roomSize) {
    float next = view;
    // Borders that meet or overlap leave no room to move inside them, so the target is centred:
    // size 640, border 320 and target 1000 give 680.
    if (2.0f * border >= size) {
        next = target - size * 0.5f;
    } else if (view > target - border) {
        // The target is too near the low edge; the view moves just far enough to restore the
        // border. Between the two borders the view doesn't move.
        next = target - border;
    } else if (target + border > view + size) {
        // With view 0, size 640, border 100 and target 600, the far border reaches 700, so the
        // view moves to 60.
        next = target + border - size;
    }
    if (next < 0.0f) next = 0.0f;
    // Tested after the lower limit, so this one wins when the room is smaller than the view: size
    // 640 in a room of 500 gives -140.
    if (next + size > roomSize) next = roomSize - size;
    // The limit comes after the clamps, so even a return into the room takes several updates. With
    // speed 4 a move from 0 to 60 gives 4; speed 0 holds the view still, and a negative speed
    // means no limit.
    if (speed >= 0.0f) {
        if (view > next && view - next > speed) next = view - speed;
        if (next > view && next - view > speed) next = view + speed;
    }
    return next;
}

}  // namespace

float* Camera::projectionMatrix(float out[16]) const {
    copyMatrix(out, projection);
    return out;
}
float* Camera::viewMatrix(float out[16]) const {
    copyMatrix(out, view);
    return out;
}
float* Camera::viewProjectionMatrix(float out[16]) const {
    copyMatrix(out, viewProjection);
    return out;
}
float* Camera::inverseProjectionMatrix(float out[16]) const {
    copyMatrix(out, inverseProjection);
    return out;
}
float* Camera::inverseViewMatrix(float out[16]) const {
    copyMatrix(out, inverseView);
    return out;
}
float* Camera::inverseViewProjectionMatrix(float out[16]) const {
    copyMatrix(out, inverseViewProjection);
    return out;
}

namespace {

// Stores m in one matrix and its inverse beside it, then the product and its inverse.
void setMatrix(Camera& camera, float* matrix, float* inverse, const float m[16]) {
    float copy[16];
    copyMatrix(copy, m);  // m may be one of the camera's own matrices
    copyMatrix(matrix, copy);
    // The inversion works in place, so the inverse starts as a copy of the matrix.
    copyMatrix(inverse, copy);
    invertInPlace(inverse);
    // Reads both current matrices. Between a setView and the setProjection that follows it, the
    // product therefore pairs the new view with the old projection.
    if (cameraDeviceHooks.multiply) cameraDeviceHooks.multiply(camera.viewProjection, camera.view, camera.projection);
    copyMatrix(camera.inverseViewProjection, camera.viewProjection);
    invertInPlace(camera.inverseViewProjection);
    camera.updateIs2D();
}

}  // namespace

void Camera::setView(const float m[16]) { setMatrix(*this, view, inverseView, m); }

void Camera::setProjection(const float m[16]) { setMatrix(*this, projection, inverseProjection, m); }

void Camera::updateIs2D() {
    // Perspective and tilt terms; a NaN fails the comparison and counts as a term.
    static constexpr int32_t kProjectionTerms[] = {1, 2, 4, 6, 8, 9, 11};
    // These are the shares of x and y in view depth. Turning the view about the depth axis leaves
    // them zero, so a rotated 2D view still counts as flat.
    static constexpr int32_t kViewTerms[] = {2, 6};
    bool flat = true;
    for (int32_t i : kProjectionTerms) flat = flat && projection[i] == 0.0f;
    for (int32_t i : kViewTerms) flat = flat && view[i] == 0.0f;
    is2D = flat ? 1 : 0;
}

void Camera::buildOrthographic(float centreX, float centreY) {
    const CameraDeviceHooks& d = cameraDeviceHooks;
    // Both builders are needed before anything is stored, so view and projection are never
    // replaced one without the other here.
    if (!d.lookAt || !d.orthographic) return;
    float up[3];
    upVector(angle, up);
    // Eye and target share x and y, so the camera looks straight along the depth axis and only the
    // up vector carries the angle.
    const float eye[3] = {centreX, centreY, d.eyeDepth};
    const float at[3] = {centreX, centreY, 0.0f};
    float v[16], p[16];
    d.lookAt(v, eye, at, up);
    d.orthographic(p, viewWidth, viewHeight, 1.0f, d.farPlane);
    setView(v);
    setProjection(p);
}

void Camera::buildPerspective(float centreX, float centreY) {
    const CameraDeviceHooks& d = cameraDeviceHooks;
    if (!d.lookAt || !d.perspective) return;
    float up[3];
    upVector(angle, up);
    // The eye stands back by the view's width, so a wider rectangle is seen from further away.
    const float eye[3] = {centreX, centreY, -viewWidth};
    const float at[3] = {centreX, centreY, 0.0f};
    float v[16], p[16];
    d.lookAt(v, eye, at, up);
    d.perspective(p, 1.0f, -viewHeight / viewWidth, 1.0f, d.farPlane);
    setView(v);
    setProjection(p);
}

void Camera::rebuild() {
    const float cx = viewX + viewWidth * 0.5f, cy = viewY + viewHeight * 0.5f;
    // A new camera's identity projection has element 11 at zero, so it takes the orthographic
    // branch until it is given a projection where that element isn't zero.
    if (isOrthographic()) {
        buildOrthographic(cx, cy);
    } else {
        buildPerspective(cx, cy);
    }
}

void Camera::apply() {
    const CameraDeviceHooks& d = cameraDeviceHooks;
    if (isOrthographic()) {
        // The clip-space axes through the inverse (affine part only): their
        // lengths are the view's size, the vertical one's direction its angle.
        const float* m = inverseViewProjection;
        // Clip space runs from -1 to 1, so an axis spans two units. For a view 640 wide the first
        // row of the inverse has length 320, and doubling it gives 640.
        const float across[3] = {2.0f * m[0], 2.0f * m[1], 2.0f * m[2]};
        const float upright[3] = {2.0f * m[4], 2.0f * m[5], 2.0f * m[6]};
        const float acrossSquared = across[0] * across[0] + across[1] * across[1] + across[2] * across[2];
        const float uprightSquared = upright[0] * upright[0] + upright[1] * upright[1] + upright[2] * upright[2];
        // A NaN sum fails the comparison too and gives a size of 0.
        const float width = acrossSquared > 0.0f ? std::sqrt(acrossSquared) : 0.0f;
        const float height = uprightSquared > 0.0f ? std::sqrt(uprightSquared) : 0.0f;
        // The clip-space origin lands on the view's centre, also when the view is turned.
        const float x = m[12] - width * 0.5f;
        // The corner is measured from the centre without regard to the angle, so the record
        // describes the rectangle before turning: centre 240 and height 480 give 0.
        const float y = m[13] - height * 0.5f;
        float degrees = 0.0f;  // a view of no height has no direction: angle 0
        if (height > 0.0f) {
            const float ux = upright[0] / height;
            // Rounding can push the quotient slightly past 1, where acos would return NaN.
            const float uy = std::clamp(upright[1] / height, -1.0f, 1.0f);
            // acos covers only 0 to 180 degrees, so the sign of ux picks the half. Up (-1, 0)
            // gives 90; up (1, 0) also gives 90 at first and becomes 270.
            float radians = std::acos(uy);
            // The up direction of a view turned by a is (-sin a, cos a).
            if (ux > 0.0f) radians = 2.0f * kPi - radians;
            degrees = radians * 180.0f / kPi;
        }
        if (d.recordView2D) d.recordView2D(x, y, width, height, degrees);
    }
    // A perspective camera gets here without recording a 2D view, so the earlier record stays in
    // force.
    if (!d.setTransform) return;
    d.setTransform(0, view);
    if (d.yFactor == -1) {
        d.setTransform(1, projection);
    } else {
        float flipped[16];
        copyMatrix(flipped, projection);
        // Column 1 produces clip-space y, so all four of its rows change sign. The flip is made on
        // a copy, which keeps the stored projection in agreement with its inverse and the product.
        for (int32_t r = 0; r < 4; ++r) flipped[4 * r + 1] = -flipped[4 * r + 1];  // projection x Y: column 1 negated
        d.setTransform(1, flipped);
    }
}

void Camera::update() {
    // An update script replaces the built-in behaviour: neither the following nor the rebuild
    // below runs.
    if (updateScript != -1) {
        runScript(updateScript);  // may destroy this camera: nothing follows
        return;
    }
    if (target == -1) {
        if (parametersChanged) rebuild();
        return;
    }
    Instance* instance = findTarget(target);
    // With no live target the rectangle and matrices stay where they were.
    if (!instance) return;
    if (instance->boundsDirty) instance->computeBoundingBox(true);
    // Following works on whole positions: 10.7 counts as 10 and -0.5 as -1.
    const float tx = std::floor(instance->x), ty = std::floor(instance->y);
    const float roomWidth = currentRoom ? float(currentRoom->width) : 0.0f;
    const float roomHeight = currentRoom ? float(currentRoom->height) : 0.0f;
    const float newX = follow(viewX, viewWidth, borderX, speedX, tx, roomWidth);
    const float newY = follow(viewY, viewHeight, borderY, speedY, ty, roomHeight);
    viewX = newX;
    viewY = newY;
    rebuild();
}

void Camera::runScript(int32_t scriptIndex) {
    if (scriptIndex == -1) return;
    // The object model uses the global object as self; otherwise the manager's script instance
    // must exist, or the script is not run.
    ScriptObject* self = ObjectModelMode ? GlobalObject : cameraManager.scriptInstance;
    if (!self) return;
    const int32_t savedObject = CurrentEvent.objectIndex;
    // For the length of the call the event's object index carries this camera's id. The old value
    // is kept in a local, so restoring it needs nothing from the camera.
    CurrentEvent.objectIndex = id;
    Value result = Value::makeReal(0);
    (void)callScript(scriptIndex, self, self, 0, &result, nullptr);
    result.release();
    CurrentEvent.objectIndex = savedObject;
}

void Camera::position(float out[3]) const {
    out[0] = -view[12];
    out[1] = -view[13];
    out[2] = -view[14];
}
void Camera::forward(float out[3]) const { unitColumn(view, 2, out); }
void Camera::up(float out[3]) const { unitColumn(view, 1, out); }
void Camera::right(float out[3]) const { unitColumn(view, 0, out); }

CameraManager::~CameraManager() { clear(); }

Camera* CameraManager::createCamera() {
    Camera* camera = new Camera;
    add(camera);
    return camera;
}

void CameraManager::add(Camera* camera) {
    // Takes ownership and overwrites any id the camera had. It must not already be in the list,
    // because clear deletes each entry. Ids only grow between clears, so appending keeps the
    // ascending order.
    if (!camera) return;
    camera->id = nextId++;
    cameras.push_back(camera);
}

int32_t CameraManager::indexOf(int32_t id) {
    const int32_t count = static_cast<int32_t>(cameras.size());
    // The remembered index may be out of date after a removal, so it is checked against the size
    // and the id before use.
    if (lastIndex < count && cameras[lastIndex] && cameras[lastIndex]->id == id) return lastIndex;
    for (int32_t i = 0; i < count; ++i) {
        if (!cameras[i]) continue;
        if (cameras[i]->id == id) {
            lastIndex = i;
            return i;
        }
        // Ids ascend, so a larger one proves absence: among 0, 2 and 5 the search for 3 stops at
        // 5.
        if (cameras[i]->id > id) break;
    }
    return -1;
}

Camera* CameraManager::findCamera(int32_t id) {
    int32_t index = indexOf(id);
    return index < 0 ? nullptr : cameras[index];
}

void CameraManager::destroyCamera(int32_t id) {
    const int32_t index = indexOf(id);
    if (index < 0) return;
    Camera* camera = cameras[index];
    // Cleared before the delete so that activeCamera cannot return a dangling pointer.
    if (active == camera) active = nullptr;
    delete camera;
    cameras.erase(cameras.begin() + index);
}

void CameraManager::setActive(int32_t id) {
    if (id == -1) {
        active = nullptr;
        return;
    }
    if (Camera* camera = findCamera(id)) active = camera;
}

Camera* CameraManager::duplicateCamera(int32_t id) {
    Camera* source = findCamera(id);
    if (!source) return nullptr;
    // Creating the copy may reallocate the vector, but source points at the camera itself and
    // stays valid.
    Camera* copy = createCamera();
    copy->viewX = source->viewX;
    copy->viewY = source->viewY;
    copy->viewWidth = source->viewWidth;
    copy->viewHeight = source->viewHeight;
    copy->speedX = source->speedX;
    copy->speedY = source->speedY;
    copy->borderX = source->borderX;
    copy->borderY = source->borderY;
    copy->angle = source->angle;
    copy->target = source->target;
    copy->beginScript = source->beginScript;
    copy->endScript = source->endScript;
    copy->updateScript = source->updateScript;
    // Going through the setters recomputes the copy's inverses, product and 2D flag instead of
    // copying them.
    copy->setView(source->view);
    copy->setProjection(source->projection);
    return copy;
}

Camera* CameraManager::createFromViewEntry(const RoomView* entry) {
    if (!entry) return nullptr;
    Camera* camera = createCamera();
    camera->viewX = entry->viewX;
    camera->viewY = entry->viewY;
    camera->viewWidth = entry->viewWidth;
    camera->viewHeight = entry->viewHeight;
    camera->speedX = float(entry->hspeed);
    camera->speedY = float(entry->vspeed);
    camera->borderX = float(entry->hborder);
    camera->borderY = float(entry->vborder);
    camera->angle = 0.0f;
    camera->target = entry->followObject;
    // Calls the orthographic builder directly, so the form doesn't depend on the current
    // projection as it would in rebuild.
    camera->buildOrthographic(camera->viewX + camera->viewWidth * 0.5f, camera->viewY + camera->viewHeight * 0.5f);
    return camera;
}

void CameraManager::clear() {
    for (Camera* camera : cameras) delete camera;
    cameras.clear();
    // Numbering starts again, so an id kept from before the clear can later name a different
    // camera.
    nextId = 0;
    lastIndex = 0;
    active = nullptr;
    scriptInstance = nullptr;  // deleted when the room was left
}

void CameraManager::ensureScriptInstance() {
    if (!scriptInstance) scriptInstance = newScriptStandIn();
}

void CameraManager::releaseScriptInstance() {
    delete scriptInstance;
    scriptInstance = nullptr;
}

void createDefaultCamera() {
    Camera* camera = cameraManager.createCamera();
    defaultCameraId = camera->id;
}

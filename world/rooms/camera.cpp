#include "world/rooms/camera.h"

#include <cstring>

CameraManager cameraManager;

float* Camera::viewProjectionMatrix(float out[16]) const {
    std::memcpy(out, viewProjection, sizeof viewProjection);
    return out;
}

float* Camera::inverseViewProjectionMatrix(float out[16]) const {
    std::memcpy(out, inverseViewProjection, sizeof inverseViewProjection);
    return out;
}

CameraManager::~CameraManager() { clear(); }

Camera* CameraManager::createCamera() {
    Camera* camera = new Camera;
    add(camera);
    return camera;
}

void CameraManager::add(Camera* camera) {
    if (!camera) return;
    camera->id = nextId++;
    cameras.push_back(camera);
}

int32_t CameraManager::indexOf(int32_t id) {
    const int32_t count = static_cast<int32_t>(cameras.size());
    if (lastIndex < count && cameras[lastIndex] && cameras[lastIndex]->id == id) return lastIndex;
    for (int32_t i = 0; i < count; ++i) {
        if (!cameras[i]) continue;
        if (cameras[i]->id == id) {
            lastIndex = i;
            return i;
        }
        if (cameras[i]->id > id) break;
    }
    return -1;
}

Camera* CameraManager::findCamera(int32_t id) {
    int32_t index = indexOf(id);
    return index < 0 ? nullptr : cameras[index];
}

void CameraManager::clear() {
    for (Camera* camera : cameras) delete camera;
    cameras.clear();
    nextId = 0;
    lastIndex = 0;
    active = nullptr;
}

void CameraManager::ensureScriptInstance() {}

void CameraManager::releaseScriptInstance() {}

#pragma once
// Cameras: a camera turns a rectangle of the room into view and projection
// transforms. Matrices are 4x4 single-precision, row-major (element (r, c) at
// 4r + c); a point is a row vector on the left, the translation in row 3.
// (Building the matrices, the per-frame update and the camera scripts join this file.)
#include <cstdint>
#include <vector>

struct Camera {
    int32_t id = -1;  // -1 until the camera manager adds it
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewProjection[16] = {};
    float inverseProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float inverseView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float inverseViewProjection[16] = {};
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float speedX = 0, speedY = 0, borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;
    int32_t beginScript = -1, endScript = -1, updateScript = -1;
    uint8_t is2D = 1;
    uint8_t parametersChanged = 0;

    // Copy the 16 floats out into the caller's buffer and return it.
    float* viewProjectionMatrix(float out[16]) const;
    float* inverseViewProjectionMatrix(float out[16]) const;
};

// Every camera by id, in ascending id order; owns them.
class CameraManager {
public:
    CameraManager() = default;
    CameraManager(const CameraManager&) = delete;
    CameraManager& operator=(const CameraManager&) = delete;
    ~CameraManager();

    Camera* createCamera();
    void add(Camera* camera);
    int32_t indexOf(int32_t id);
    Camera* findCamera(int32_t id);
    void clear();
    // The self instance of camera scripts, made on entering a room in layer
    // mode and released on leaving it. The camera scripts fill these in;
    // until then they do nothing.
    void ensureScriptInstance();
    void releaseScriptInstance();

    int32_t nextId = 0;
    Camera* active = nullptr;
    std::vector<Camera*> cameras;
    int32_t lastIndex = 0;
};
extern CameraManager cameraManager;

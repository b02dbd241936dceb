#pragma once
// Cameras: a camera turns a rectangle of the room into view and projection
// transforms. Matrices are 4x4 single-precision, row-major (element (r, c) at
// 4r + c); a point is a row vector on the left, the translation in row 3.
// The camera manager owns every camera by id; room views, the default camera
// and the camera built-ins name cameras by those ids.
#include <cstdint>
#include <vector>

struct Instance;
struct RoomView;

// What cameras use of the render device above world/: its matrix builders, its
// transforms and its 2D view record. Graphics fills the table at start-up
// (installCameraDeviceHooks); with a builder unset, matrices stay as they are.
struct CameraDeviceHooks {
    void (*lookAt)(float out[16], const float eye[3], const float at[3], const float up[3]) = nullptr;
    void (*orthographic)(float out[16], float width, float height, float zn, float zf) = nullptr;
    void (*perspective)(float out[16], float fovY, float aspect, float zn, float zf) = nullptr;
    void (*multiply)(float out[16], const float a[16], const float b[16]) = nullptr;  // out = a x b
    bool (*invert)(float m[16]) = nullptr;  // in place; false and unchanged when singular
    void (*setTransform)(int32_t kind, const float m[16]) = nullptr;  // 0 view, 1 projection
    // Records x, y, width, height and angle (degrees) as the current 2D view
    // and recomputes the visible rectangle from them.
    void (*recordView2D)(float x, float y, float width, float height, float angle) = nullptr;
    float eyeDepth = -16000.0f;  // where the 2D view's eye stands (it looks at depth 0)
    float farPlane = 32000.0f;   // the far plane of every 2D projection
    int32_t yFactor = 1;         // the device's vertical direction (1 or -1)
};
extern CameraDeviceHooks cameraDeviceHooks;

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
    float angle = 0;  // degrees
    int32_t target = -1;  // below 100000 an object index, from 100000 an instance id
    int32_t beginScript = -1, endScript = -1, updateScript = -1;
    uint8_t is2D = 1;  // no perspective or tilt terms: 2D culling applies
    uint8_t parametersChanged = 0;  // the next update rebuilds from the view parameters

    // Copy the 16 floats out into the caller's buffer and return it.
    float* projectionMatrix(float out[16]) const;
    float* viewMatrix(float out[16]) const;
    float* viewProjectionMatrix(float out[16]) const;
    float* inverseProjectionMatrix(float out[16]) const;
    float* inverseViewMatrix(float out[16]) const;
    float* inverseViewProjectionMatrix(float out[16]) const;

    void markParametersChanged() { parametersChanged = 1; }
    // Store the matrix and recompute the inverses, the product and is2D.
    void setView(const float m[16]);
    void setProjection(const float m[16]);
    bool isOrthographic() const { return projection[11] == 0.0f; }
    void updateIs2D();
    void buildOrthographic(float centreX, float centreY);
    void buildPerspective(float centreX, float centreY);
    // Rebuilds about the view rectangle's centre, in the form the projection has now.
    void rebuild();
    // Hands the transforms to the render device (and, when orthographic, the 2D view).
    void apply();
    // The per-frame update: the update script, or following the target.
    void update();
    // Runs a script with the camera script instance as self and other. The
    // script may destroy this camera: nothing here touches it afterwards.
    void runScript(int32_t scriptIndex);
    void runBeginScript() { runScript(beginScript); }
    void runEndScript() { runScript(endScript); }

    // Directions of the view matrix.
    void position(float out[3]) const;
    void forward(float out[3]) const;
    void up(float out[3]) const;
    void right(float out[3]) const;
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
    void destroyCamera(int32_t id);
    // -1: none active; an unknown id keeps the active camera.
    void setActive(int32_t id);
    Camera* activeCamera() const { return active; }
    Camera* duplicateCamera(int32_t id);
    // A camera over a room view's rectangle, following its object.
    Camera* createFromViewEntry(const RoomView* entry);
    void clear();
    // The self instance of camera scripts, made on entering a room in layer
    // mode and released on leaving it.
    void ensureScriptInstance();
    void releaseScriptInstance();

    int32_t nextId = 0;
    Camera* active = nullptr;
    Instance* scriptInstance = nullptr;
    std::vector<Camera*> cameras;
    int32_t lastIndex = 0;
};
extern CameraManager cameraManager;

// The camera that draws rooms without views (layer mode); -1 until made.
extern int32_t defaultCameraId;
// Makes the default camera (at load, in layer mode).
void createDefaultCamera();

// The index of the view being drawn while the views are drawn, 0 otherwise.
extern int32_t currentViewIndex;

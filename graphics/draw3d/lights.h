#pragma once
// The fixed-function side of 3D drawing: the device lights and the one
// material, the light record the 3D built-ins keep and shaders read, the
// matrix builder of the matrix built-ins, and direct device-state calls.
#include <cstdint>

#include "graphics/draw3d/transforms.h"
#include "platform/render_api.h"

// The material every lit draw uses: white diffuse, ambient and specular, no emission, power 1.
platform::RenderMaterial engineMaterial();
// The device light of a type and an engine colour (0x00BBGGRR): the diffuse is
// its bytes / 255 with alpha 0, every field not given is 0.
platform::RenderLight deviceLight(int32_t type, uint32_t colour);

// Sets the material, then the device ambient as 0xAARRGGBB (red and blue exchanged).
void setAmbientLight(uint32_t colour);
// Light index & 7; colours are engine colours.
void setDirectionalLight(int32_t index, float x, float y, float z, uint32_t colour);
// Attenuation 0 is 1; attenuation 1 is 1 / range when the range is above 0.
void setPointLight(int32_t index, float x, float y, float z, float range, uint32_t colour);
void enableLight(int32_t index, bool on);

// Rotation about y by ay, then x by ax, then z by az, then the scaling, then
// the translation (angles in radians, row vectors).
void buildTransformMatrix(Matrix4& out, float tx, float ty, float tz, float ax, float ay, float az, float sx,
                          float sy, float sz);

// Straight to the device without the cache: render states 0..210, sampler
// stages 0..7 and types 0..16; anything else is ignored.
void setDeviceRenderStateRaw(int32_t state, uint32_t value);
void setDeviceSamplerStateRaw(int32_t stage, int32_t type, uint32_t value);

// a x + b y + c z + d for the plane (a, b, c, d).
float planeDistance(const float plane[4], float x, float y, float z);

// What the 3D built-ins remember of the eight lights, for shaders to read.
struct LightState3D {
    static constexpr int32_t kLights = 8;
    static constexpr int32_t kDirectional = 0, kPoint = 1;
    // Directional: the negated unit direction and 1; point: zeros.
    float direction[kLights][4] = {};
    // Point: x, y, z and the range; directional: zeros.
    float position[kLights][4] = {};
    // Red, green, blue / 255 and 1.
    float colour[kLights][4] = {};
    int32_t type[kLights] = {};
    float enabled[kLights] = {};  // 0 or 1
    uint32_t ambientColour = kInitialAmbient;  // engine colour as last given
    bool lighting = false;                      // the lighting switch as last given

    static constexpr uint32_t kInitialAmbient = 0x000000;
};
extern LightState3D lightState3D;

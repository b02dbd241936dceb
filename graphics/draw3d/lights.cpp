/*
 * Translates lights and colours into device form and sends them, and builds the combined rotation,
 * scaling and translation matrix. Calls that change lighting flush the batch first, so vertices
 * already waiting are lit by the old settings. Without a device the sending functions do nothing.
 */
#include "graphics/draw3d/lights.h"

#include <cmath>

#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"

LightState3D lightState3D;

namespace {

// Red is the lowest byte: 0x000080FF gives red 1, green 128 / 255 or about 0.5, and blue 0.
platform::RenderColour colourOf(uint32_t engineColour) {
    return platform::RenderColour{float(engineColour & 0xFF) / 255.0f, float((engineColour >> 8) & 0xFF) / 255.0f,
                                  float((engineColour >> 16) & 0xFF) / 255.0f, 0.0f};
}

void sendLight(int32_t index, const platform::RenderLight& light) {
    if (!renderDevice.device) return;
    flushBatch();
    // The mask wraps the index into 0..7, so 9 addresses light 1 and -1 addresses light 7.
    renderDevice.device->setLight(index & 7, light);  // a refused light keeps its old settings
}

}  // namespace

platform::RenderMaterial engineMaterial() {
    platform::RenderMaterial m;
    m.diffuse = m.ambient = m.specular = platform::RenderColour{1, 1, 1, 1};
    m.emissive = platform::RenderColour{0, 0, 0, 0};
    m.power = 1.0f;
    return m;
}

platform::RenderLight deviceLight(int32_t type, uint32_t colour) {
    platform::RenderLight light;
    light.type = type;
    light.diffuse = colourOf(colour);
    light.direction[0] = light.direction[1] = light.direction[2] = 0.0f;
    return light;
}

void setAmbientLight(uint32_t colour) {
    if (!renderDevice.device) return;
    flushBatch();
    // The device multiplies ambient light by the material's ambient colour, so the white material
    // lets it through unchanged.
    renderDevice.device->setMaterial(engineMaterial());
    // Green and the top byte stay in place while the outer bytes swap: 0x00332211 becomes
    // 0x00112233.
    uint32_t device = (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | (colour >> 16 & 0xFF);
    renderDevice.device->setRenderState(platform::kStateAmbient, device);
}

void setDirectionalLight(int32_t index, float x, float y, float z, uint32_t colour) {
    platform::RenderLight light = deviceLight(platform::kLightDirectional, colour);
    light.direction[0] = x, light.direction[1] = y, light.direction[2] = z;
    sendLight(index, light);
}

void setPointLight(int32_t index, float x, float y, float z, float range, uint32_t colour) {
    platform::RenderLight light = deviceLight(platform::kLightPoint, colour);
    light.position[0] = x, light.position[1] = y, light.position[2] = z;
    light.range = range;
    light.attenuation0 = 1.0f;
    // The light fades as 1 / (1 + distance / range): a range of 200 gives 0.005, which is half
    // strength at distance 200. The test also avoids dividing by zero.
    if (range > 0) light.attenuation1 = 1.0f / range;
    sendLight(index, light);
}

void enableLight(int32_t index, bool on) {
    if (!renderDevice.device) return;
    flushBatch();
    renderDevice.device->lightEnable(index & 7, on);
}

void buildTransformMatrix(Matrix4& out, float tx, float ty, float tz, float ax, float ay, float az, float sx,
                          float sy, float sz) {
    float sa = std::sin(ax), ca = std::cos(ax), sb = std::sin(ay), cb = std::cos(ay), sc = std::sin(az),
          cc = std::cos(az);
    float* m = out.m;
    // Each scale factor multiplies a whole column, because with row vectors the scaling follows
    // the rotation. With all angles 0 the upper part is just sx, sy, sz on the diagonal.
    m[0] = (cb * cc - sa * sb * sc) * sx, m[1] = (cb * sc + sa * sb * cc) * sy, m[2] = -ca * sb * sz, m[3] = 0;
    m[4] = -ca * sc * sx, m[5] = ca * cc * sy, m[6] = sa * sz, m[7] = 0;
    m[8] = (sb * cc + sa * cb * sc) * sx, m[9] = (sb * sc - sa * cb * cc) * sy, m[10] = ca * cb * sz, m[11] = 0;
    m[12] = tx, m[13] = ty, m[14] = tz, m[15] = 1;
}

void setDeviceRenderStateRaw(int32_t state, uint32_t value) {
    // No flush happens here, so a caller that wants waiting vertices drawn under the old value
    // must flush first.
    if (!renderDevice.device || state < 0 || state > 210) return;
    renderDevice.device->setRenderState(state, value);
}

void setDeviceSamplerStateRaw(int32_t stage, int32_t type, uint32_t value) {
    if (!renderDevice.device || stage < 0 || stage > 7 || type < 0 || type > 16) return;
    renderDevice.device->setSamplerState(stage, type, value);
}

float planeDistance(const float plane[4], float x, float y, float z) {
    return plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
}

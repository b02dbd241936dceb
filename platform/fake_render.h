#pragma once
// A recording stand-in for the render layer: every call is logged as a line of
// text, and tests choose the adapters it reports and how it fails (no
// interface, device creation refused, flip-ex refused, a lost device).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/render_api.h"

namespace platform {

struct FakeAdapter {
    RenderCaps caps;  // hardwareDevice true by default below
    AdapterIdentity identity;
    DisplaySettings settings;
    bool settingsReadable = true;
    std::vector<DisplayMode> modes;
};

struct FakeRenderConfig {
    bool failInterface = false;      // the factory answers null
    bool refuseFlipEx = false;       // creation and reset with swap effect flip-ex fail
    int32_t failCreateCount = 0;     // this many createDevice calls fail first (-1: all)
    int32_t failResetCount = 0;      // this many reset calls fail first (-1: all)
    bool refuseFullScreen = false;   // creation and reset asked for full screen stay windowed
    int32_t cooperativeLevel = kRenderOk;  // what testCooperativeLevel answers
    int32_t presentResult = kRenderOk;
    int32_t supportedSamplesMask = 0x6;    // value n set for each supported sample count n
    int32_t rasterPollsUntilBlank = 0;     // getRasterStatus answers "not in blank" this many times
    uint32_t deviceRasterCaps = 0x80;      // the device's fog support: 0x80 vertex fog, 0x100 table fog
    std::vector<FakeAdapter> adapters;     // empty: one 1024 x 768 32-bit adapter
    int32_t failTextureCount = 0;          // this many createTexture calls fail first (-1: all)
    int32_t failTextureLockCount = 0;      // this many texture locks fail first (-1: all)
    int32_t maxTextureWidth = 8192;        // the device's reported maximum texture sides
    int32_t maxTextureHeight = 8192;
    uint32_t refusedVertexBufferPools = 0;  // bit p: vertex buffers in pool p cannot be made
    int32_t failLockCount = 0;             // this many vertex-buffer locks fail first (-1: all)
    int32_t failUnlockCount = 0;           // this many vertex-buffer unlocks fail first (-1: all)
    int32_t failSurfaceLockCount = 0;      // this many surface locks fail first (-1: all)
    int32_t failStretchCount = 0;          // this many stretchRect calls fail first (-1: all)
};

// A draw from memory: its kind, primitive count, stride and vertex bytes.
struct FakeDraw {
    int32_t kind = 0;
    int32_t primitives = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;
};

extern FakeRenderConfig fakeRenderConfig;
// Every call made to the fake since the last take, one line each ("createDevice ...").
std::vector<std::string> takeFakeRenderLog();
// Every draw from memory since the last take, with a copy of its vertices.
std::vector<FakeDraw> takeFakeMemoryDraws();
// The parameters of the last successful createDevice or reset.
const PresentParameters& fakeLastParameters();
// The matrices the fake device last received for a transform state.
const float* fakeTransform(int32_t state);
// The light, switch and material the fake device last accepted (index & 7).
const RenderLight& fakeLight(int32_t index);
bool fakeLightEnabled(int32_t index);
const RenderMaterial& fakeMaterial();
// The bytes of the last system-memory texture copied by updateTexture (4 a pixel).
const std::vector<uint8_t>& fakeLastUpdatedTextureBytes();
// The elements of the last declaration made, without the end marker.
const std::vector<RenderVertexElement>& fakeLastDeclaration();
// The bytes of each vertex buffer made, by creation order (kept after release).
const std::vector<uint8_t>& fakeVertexBufferBytes(size_t index);
// The shader constant registers of a stage as the fake device last received them.
struct FakeShaderRegisters {
    float f[kFloatRegisterCount][4];
    int32_t i[kIntRegisterCount][4];
    int32_t b[kBoolRegisterCount];
};
const FakeShaderRegisters& fakeShaderRegisters(bool pixel);
// Points renderInterfaceFactory at the fake and resets its configuration.
void useFakeRender();
// Points it back at OpenGL.
void useOpenGlRender();

}  // namespace platform

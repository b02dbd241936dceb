#pragma once
// The render-state cache: drawing code requests states here; only the values
// that differ from what the device last received are sent, at the next batch
// boundary. Also the engine's state numbering with its device conversions, the
// small setters the drawing built-ins use, the per-frame states and the 2D view.
#include <cstdint>

#include "graphics/draw3d/transforms.h"

class Buffer;

// The engine's render-state indices.
enum EngineRenderState : int32_t {
    kRenderStateDepthTest = 1,
    kRenderStateFillMode = 2,
    kRenderStateShadeMode = 3,
    kRenderStateDepthWrite = 4,
    kRenderStateAlphaTest = 5,
    kRenderStateSourceBlend = 6,
    kRenderStateDestinationBlend = 7,
    kRenderStateCulling = 8,
    kRenderStateDepthFunction = 9,
    kRenderStateAlphaReference = 10,
    kRenderStateAlphaFunction = 11,
    kRenderStateAlphaBlending = 12,
    kRenderStateFog = 13,
    kRenderStateFogColour = 15,
    kRenderStateFogTableMode = 16,
    kRenderStateFogStart = 17,
    kRenderStateFogEnd = 18,
    kRenderStateRangeFog = 20,
    kRenderStateLighting = 21,
    kRenderStateFogVertexMode = 23,
    kRenderStateColourWriteMask = 24,
    kRenderStateStencilTest = 25,
    kRenderStateStencilFail = 26,
    kRenderStateStencilDepthFail = 27,
    kRenderStateStencilPass = 28,
    kRenderStateStencilFunction = 29,
    kRenderStateStencilReference = 30,
    kRenderStateStencilReadMask = 31,
    kRenderStateStencilWriteMask = 32,
    kRenderStateSeparateAlphaBlend = 33,  // 1: the alpha pair 34, 35 blends alpha apart from colour
    kRenderStateAlphaSourceBlend = 34,
    kRenderStateAlphaDestinationBlend = 35,
};
constexpr int32_t kEngineRenderStateCount = 36;
constexpr int32_t kSamplerStageCount = 8;

enum SamplerStateKind : int32_t { kSamplerMagFilter = 0, kSamplerMinFilter = 1, kSamplerAddressU = 2, kSamplerAddressV = 3 };
constexpr int32_t kSamplerStateCount = kSamplerStageCount * 4;
constexpr int32_t kRenderStateStackDepth = 32;

struct RenderStateCache {
    uint64_t renderDirty = 0;
    uint64_t samplerDirty = 0;  // bit stage x 4 + kind
    uint64_t combinedDirty = 0;
    uint32_t applied[kEngineRenderStateCount] = {};
    uint32_t requested[kEngineRenderStateCount] = {};
    uint32_t appliedSampler[kSamplerStateCount] = {};
    uint32_t requestedSampler[kSamplerStateCount] = {};
    // Each level: the 36 requested render states, then the 32 sampler states.
    uint32_t stack[kRenderStateStackDepth][kEngineRenderStateCount + kSamplerStateCount] = {};
    int32_t depth = 0;

    RenderStateCache();
    void reset();
    // Indices 0..35, stages 0..7, kinds 0..3; others are ignored.
    void setRenderState(int32_t index, uint32_t value);
    void setSamplerState(int32_t stage, int32_t kind, uint32_t value);
    // The requested value; 0 outside the ranges.
    uint32_t getRenderState(int32_t index) const;
    uint32_t getSamplerState(int32_t stage, int32_t kind) const;
    void push();
    void pop();
    void apply();
    void forceReapply();
    bool isDirty() const { return combinedDirty != 0; }
    // The requested render states 1..35 as 35 little-endian 32-bit values; returns 35.
    int32_t writeToBuffer(Buffer& buffer) const;
};
extern RenderStateCache renderStateCache;

// The reset value of an engine render state (0 for index 0 and outside the range).
uint32_t renderStateResetValue(int32_t index);

// Engine values to the device's (Direct3D 9 numbering).
uint32_t toDeviceBlend(uint32_t value);
uint32_t toDeviceCompare(uint32_t value);
uint32_t toDeviceStencilOp(uint32_t value);
uint32_t toDeviceFogMode(uint32_t value);
uint32_t toDeviceCull(uint32_t value);
uint32_t toDeviceFill(uint32_t value);
uint32_t toDeviceShade(uint32_t value);
uint32_t toDeviceColourMask(uint32_t value);
uint32_t toDeviceAddress(uint32_t value);
uint32_t toDeviceFilter(uint32_t value);
// The device render state of an engine index; -1 for one that is not sent.
int32_t deviceRenderStateOf(int32_t index);

// The device side of RenderStateCache::apply; nothing without a device or out of range.
void applyDeviceRenderState(int32_t index, uint32_t value);
void applyDeviceSamplerState(int32_t stage, int32_t kind, uint32_t value);

// The projection record: every projection setter writes it, the fog range reads it.
struct ProjectionRecord {
    uint8_t kind = 1;  // 0 perspective, 1 orthographic
    float nearPlane = 1.0f, farPlane = 32000.0f;
};
struct IntRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The states kept beside the cache.
struct GraphicsState {
    bool stageInterpolation[kSamplerStageCount] = {true, true, true, true, true, true, true, true};
    bool stageRepeat[kSamplerStageCount] = {};
    bool fogEnabled = false;
    uint32_t fogColour = 0;  // 0xAARRGGBB as sent
    float fogStart = 0.0f, fogEnd = 1.0f;
    bool mode3D = false;
    bool perspectiveProjection = true;
    bool depthTest = true;
    ProjectionRecord projection;
    IntRect visibleRectangle;
    IntRect cullRectangle;
    bool cullRectangleStale = true;
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    int32_t whiteTexture = -1;  // texture-table slot of the 1 x 1 white texture
    struct DeviceTexture* whiteDeviceTexture = nullptr;
    int64_t presentMicroseconds = 0;  // end of the frame to the end of the present
    // Vector sprites' anti-aliased fringe, set by the draw built-ins: the
    // switch and the width in pixels (0..1).
    bool vectorAntiAlias = false;
    float vectorAntiAliasWidth = 1.0f;
};
extern GraphicsState graphicsState;

// Setters for the drawing and 3D built-ins.
void setBlendFactors(uint32_t source, uint32_t destination);
void setBlendMode(int32_t mode);
void setColourWriteMask(bool red, bool green, bool blue, bool alpha);
void setCulling(bool on);
void setDepthTest(bool on);
void setDepthWrite(bool on);
void setLighting(bool on);
void setSmoothShading(bool on);
void setAlphaTest(bool on);
bool isAlphaTestOn();
void setAlphaReference(uint32_t value);
uint32_t getAlphaReference();
void setAlphaFunction(uint32_t value);
uint32_t getAlphaFunction();
// Engine colour 0x00BBGGRR; start and end become 16-bit integers first.
void setFog(bool on, uint32_t colour, double start, double end);
void updateFogRange();
void setTextureInterpolation(bool on);
void setStageInterpolation(int32_t stage, bool on);
bool isTextureInterpolationOn();
bool getStageInterpolation(int32_t stage);
void setTextureRepeat(bool on);
void setStageRepeat(int32_t stage, bool on);
bool isTextureRepeatOn();
bool getStageRepeat(int32_t stage);
void setTextureCombineMode(bool modulate);
void setPerspectiveProjection(bool on);
// Stage-0 combiners: texture x vertex colour, or the texture alone.
void setTextureColourModulation(bool on);
// The device's normal normalisation.
void enableNormalNormalisation();

// A real as a 16-bit signed integer: truncated, NaN 0, the low 16 bits of the
// value clamped to 32 bits (as a 32-bit integer cast to 16 bits wraps).
int16_t toInt16(double value);

void resetFrameRenderStates();

// The 2D view (its constants and record beside the matrix builders).
constexpr float kVisibleMargin = 2.0f;
constexpr float kSmallAngle = 0.001f;  // degrees
void setView2D(float x, float y, float width, float height, float angle);
void computeVisibleRectangle(float x, float y, float width, float height, float angle);
void invalidateCullRectangle();
void updateCullRectangle();
// 4x4 inverse by cofactors; false and out unchanged when the determinant is 0.
// out may be matrix.
bool invertMatrix4(Matrix4& out, const Matrix4& matrix);

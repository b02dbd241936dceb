#pragma once
// The render layer: a Direct3D 9-shaped interface (an interface object that
// lists adapters and makes devices; a device with frames, clears, viewport,
// transforms, textures and drawing from memory) over OpenGL 3.3 core, plus a
// recording fake (platform/fake_render.h). No SDL or GL type appears here.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Result codes of the layer; negative values are failures.
enum RenderResult : int32_t {
    kRenderOk = 0,
    kRenderDeviceLost = int32_t(0x88760868),
    kRenderDeviceNotReset = int32_t(0x88760869),
    kRenderNotAvailable = int32_t(0x8876086A),
    kRenderInvalidCall = int32_t(0x8876086C),
    kRenderOutOfVideoMemory = int32_t(0x8876017C),
    kRenderOutOfMemory = int32_t(0x8007000E),
    kRenderNoContext = int32_t(0x88760900),   // no OpenGL context on the window
    kRenderOldOpenGl = int32_t(0x88760901),   // the context is below OpenGL 3.3
};
// The text of a result code; a fixed text for codes the layer does not know.
const char* renderResultText(int32_t code);
// The text of a code that is the layer's own; null for any other code.
const char* knownRenderResultText(int32_t code);
inline bool renderFailed(int32_t code) { return code < 0; }

// Values of the presentation parameters and creation calls.
constexpr int32_t kFormatA8R8G8B8 = 21;
constexpr int32_t kFormatX8R8G8B8 = 22;
constexpr int32_t kFormatD24S8 = 75;
constexpr int32_t kFormatD16 = 80;
constexpr int32_t kSwapDiscard = 1;
constexpr int32_t kSwapCopy = 3;
constexpr int32_t kSwapFlipEx = 5;
constexpr uint32_t kIntervalDefault = 0;
constexpr uint32_t kIntervalOne = 1;
constexpr uint32_t kIntervalImmediate = 0x80000000u;
constexpr uint32_t kBehaviourSoftwareVertices = 0x20;
constexpr uint32_t kBehaviourHardwareVertices = 0x40;
constexpr uint32_t kBehaviourFpuPreserve = 0x02;
constexpr uint32_t kClearTarget = 1, kClearZBuffer = 2, kClearStencil = 4;
// Vertex layout bits (the fixed vertex formats).
constexpr uint32_t kFvfXyz = 0x002, kFvfXyzRhw = 0x004, kFvfNormal = 0x010, kFvfPointSize = 0x020,
                   kFvfDiffuse = 0x040, kFvfSpecular = 0x080, kFvfTexCountMask = 0xF00;
// Fixed vertex attribute locations: every vertex layout binds its elements
// here and every program the layer generates or translates reads them here.
// OpenGL 3.3 promises 16 locations.
constexpr int32_t kAttributePosition = 0;
constexpr int32_t kAttributeNormal = 1;
constexpr int32_t kAttributeDiffuse = 2;
constexpr int32_t kAttributeSpecular = 3;
constexpr int32_t kAttributeTexCoord0 = 4;  // set n at 4 + n
constexpr int32_t kAttributeTexCoordCount = 8;
constexpr int32_t kAttributePointSize = 12;
constexpr int32_t kAttributeBlendWeight = 13;
constexpr int32_t kAttributeBlendIndices = 14;
constexpr int32_t kAttributeTangent = 15;
constexpr int32_t kAttributeCount = 16;
constexpr int32_t texCoordAttribute(int32_t n) {
    return n >= 0 && n < kAttributeTexCoordCount ? kAttributeTexCoord0 + n : -1;
}
// Render states the layer takes, numbered as Direct3D 9 numbers them.
constexpr int32_t kStateZEnable = 7, kStateFillMode = 8, kStateShadeMode = 9, kStateZWriteEnable = 14,
                  kStateAlphaTestEnable = 15, kStateSourceBlend = 19, kStateDestinationBlend = 20,
                  kStateCullMode = 22, kStateZFunction = 23, kStateAlphaReference = 24, kStateAlphaFunction = 25,
                  kStateAlphaBlendEnable = 27, kStateFogEnable = 28, kStateFogColour = 34, kStateFogTableMode = 35,
                  kStateFogStart = 36, kStateFogEnd = 37, kStateFogDensity = 38, kStateRangeFogEnable = 48,
                  kStateStencilEnable = 52, kStateStencilFail = 53, kStateStencilZFail = 54, kStateStencilPass = 55,
                  kStateStencilFunction = 56, kStateStencilReference = 57, kStateStencilMask = 58,
                  kStateStencilWriteMask = 59, kStateLighting = 137, kStateAmbient = 139, kStateFogVertexMode = 140,
                  kStateNormalizeNormals = 143, kStateColourWriteEnable = 168, kStateBlendFactor = 193,
                  kStateSeparateAlphaBlendEnable = 206, kStateSourceBlendAlpha = 207,
                  kStateDestinationBlendAlpha = 208;
// Values: fill 1 point, 2 wireframe, 3 solid; shade 1 flat, 2 Gouraud; cull 1 none, 2 clockwise,
// 3 counter-clockwise; comparisons 1 never .. 8 always; blend factors 1 zero .. 17 inverse
// source colour 2; stencil operations 1 keep .. 8 decrement; fog modes 0 none, 1 exp, 2 exp2, 3 linear.
// Sampler states and their values.
constexpr int32_t kSamplerAddressU = 1, kSamplerAddressV = 2, kSamplerMagFilter = 5, kSamplerMinFilter = 6;
constexpr uint32_t kAddressWrap = 1, kAddressMirror = 2, kAddressClamp = 3;
constexpr uint32_t kFilterPoint = 1, kFilterLinear = 2;
// Texture stage states and the colour operations of stage 0.
constexpr int32_t kStageColourOp = 1, kStageAlphaOp = 4;
constexpr uint32_t kOpSelectTexture = 2, kOpModulate = 4;
// Transform states.
constexpr int32_t kTransformStateView = 2, kTransformStateProjection = 3, kTransformStateWorld = 256;
// Primitive kinds: 1 point list, 2 line list, 3 line strip, 4 triangle list, 5 strip, 6 fan.

struct PresentParameters {
    int32_t backBufferWidth = 0;
    int32_t backBufferHeight = 0;
    int32_t backBufferFormat = 0;
    int32_t backBufferCount = 0;
    int32_t multiSampleType = 0;  // 0 none, else the sample count
    int32_t swapEffect = 0;
    void* deviceWindow = nullptr;
    // Windowed or full screen; creation and reset put the window in that mode.
    // A window that cannot go full screen stays a window: the call succeeds
    // and sets this back to true.
    bool windowed = false;
    bool enableAutoDepthStencil = false;
    int32_t autoDepthStencilFormat = 0;
    uint32_t presentationInterval = 0;
};

struct RenderCaps {
    bool hardwareDevice = false;   // the adapter has a hardware device type
    int32_t adaptersInGroup = 1;   // 0: a subordinate of an adapter group
    int32_t masterAdapterOrdinal = 0;
    int32_t maxTextureWidth = 0;
    int32_t maxTextureHeight = 0;
    uint32_t vertexShaderVersion = 0;  // kVertexShaderVersion3 on the OpenGL device
    uint32_t pixelShaderVersion = 0;
    int32_t simultaneousRenderTargets = 1;
    uint32_t rasterCaps = 0;  // 0x80 vertex fog, 0x100 table fog
};

struct AdapterIdentity {
    std::string description;
    std::string deviceName;
};

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t refreshRate = 0;  // hertz; 0 not reported
    bool interlaced = false;
};

struct DisplaySettings {  // the current settings of an adapter's display
    int32_t x = 0, y = 0;
    DisplayMode mode;
};

// A display-mode request: a field of 0 or less is not asked for and keeps the
// display's current value.
struct DisplayModeRequest {
    int32_t width = 0, height = 0, refreshRate = 0, bitsPerPixel = 0;
};

struct RenderViewport {
    int32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0, maxZ = 1;
};

// Texture formats beyond the back buffer's (Direct3D 9's values; the DXT
// formats are four-character codes).
constexpr int32_t kFormatA4R4G4B4 = 26;
constexpr int32_t kFormatD32 = 71;
constexpr int32_t kFormatR16F = 111;
constexpr int32_t kFormatR32F = 114;
constexpr int32_t fourCc(char a, char b, char c, char d) {
    return int32_t(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
                   uint32_t(uint8_t(d)) << 24);
}
constexpr int32_t kFormatDxt1 = fourCc('D', 'X', 'T', '1'), kFormatDxt2 = fourCc('D', 'X', 'T', '2'),
                  kFormatDxt3 = fourCc('D', 'X', 'T', '3'), kFormatDxt4 = fourCc('D', 'X', 'T', '4'),
                  kFormatDxt5 = fourCc('D', 'X', 'T', '5');
// Texture usage bits. The pools (below) are emulated alike for textures: a
// default or managed texture is a GL texture that can be locked; a
// system-memory texture is memory only, copied into another by updateTexture.
constexpr uint32_t kUsageRenderTarget = 1, kUsageDepthStencil = 2;
// A lock that will overwrite the whole rectangle: nothing is read back first.
constexpr uint32_t kLockNoRead = 0x2000;
// A lock that only reads: the unlock writes nothing back.
constexpr uint32_t kLockReadOnly = 0x10;
// Stretch filters.
constexpr int32_t kStretchPoint = 1, kStretchLinear = 2;

struct RenderRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct LockedRect {
    int32_t pitch = 0;  // bytes from one row (of 4 x 4 blocks for DXT formats) to the next
    uint8_t* bits = nullptr;
};

// A colour or depth buffer: a render target, a depth-stencil surface, the
// back buffer's own, or one level of a texture. Counted: whoever is handed
// one (get calls included) releases it once.
class RenderSurface {
public:
    virtual ~RenderSurface() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual int32_t format() const = 0;
    virtual int32_t samples() const = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    // A rectangle (null: all) of a lockable render target as rows of its own
    // layout, top row first; the unlock writes it back. Other surfaces refuse.
    virtual int32_t lockRect(LockedRect& locked, const RenderRect* rect, uint32_t flags) = 0;
    virtual int32_t unlockRect() = 0;
};

class RenderTexture {
public:
    virtual ~RenderTexture() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual int32_t format() const = 0;
    virtual int32_t levelCount() const = 0;
    virtual int32_t pool() const = 0;
    // Writes a rectangle of level 0 from rows of blue, green, red, alpha bytes;
    // a DXT texture takes the whole level and compresses it.
    virtual int32_t writePixels(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                                int32_t pitch) = 0;
    // A rectangle of a level (null: all of it) in the texture's own layout;
    // the unlock writes it back.
    virtual int32_t lockRect(int32_t level, LockedRect& locked, const RenderRect* rect, uint32_t flags) = 0;
    virtual int32_t unlockRect(int32_t level) = 0;
    // Level n as a surface (a render target's texture can be a blit's destination).
    virtual int32_t getSurfaceLevel(int32_t level, RenderSurface** surface) = 0;
    virtual uint32_t setPriority(uint32_t priority) = 0;
    virtual void preLoad() = 0;
    virtual void release() = 0;
};

// Vertex buffer usage, pools and lock flags (Direct3D 9's values). Pools are
// usage hints here: every buffer is a GL buffer object.
constexpr uint32_t kUsageWriteOnly = 0x8, kUsageDynamic = 0x200;
constexpr int32_t kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMemory = 2;
// Discard orphans the buffer's storage; no-overwrite maps without waiting for draws.
constexpr uint32_t kLockNoOverwrite = 0x1000, kLockDiscard = 0x2000;

class RenderVertexBuffer {
public:
    virtual ~RenderVertexBuffer() = default;
    virtual uint32_t length() const = 0;
    // Maps bytes offset..offset + size (size 0: to the end) for writing.
    virtual int32_t lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual int32_t unlock() = 0;
    virtual void release() = 0;
};

// One element of a vertex declaration; a list ends with kVertexElementEnd.
struct RenderVertexElement {
    uint16_t stream = 0;
    uint16_t offset = 0;
    uint8_t type = 0;  // 0..3 float1..float4, 4 colour 0xAARRGGBB, 5 four unsigned bytes
    uint8_t method = 0;
    uint8_t usage = 0;  // 0 position, 3 normal, 5 texture coordinate, 10 colour, ...
    uint8_t usageIndex = 0;
};
constexpr uint8_t kDeclTypeFloat1 = 0, kDeclTypeFloat2 = 1, kDeclTypeFloat3 = 2, kDeclTypeFloat4 = 3,
                  kDeclTypeColour = 4, kDeclTypeUbyte4 = 5, kDeclTypeUnused = 17;
constexpr uint8_t kDeclUsagePosition = 0, kDeclUsageBlendWeight = 1, kDeclUsageBlendIndices = 2,
                  kDeclUsageNormal = 3, kDeclUsagePointSize = 4, kDeclUsageTexCoord = 5, kDeclUsageTangent = 6,
                  kDeclUsageBinormal = 7, kDeclUsageTessFactor = 8, kDeclUsagePositionT = 9, kDeclUsageColour = 10,
                  kDeclUsageFog = 11, kDeclUsageDepth = 12, kDeclUsageSample = 13;
constexpr RenderVertexElement kVertexElementEnd = {0xFF, 0, kDeclTypeUnused, 0, 0, 0};

class RenderVertexDeclaration {
public:
    virtual ~RenderVertexDeclaration() = default;
    virtual void release() = 0;
};

// A light as Direct3D 9 gives it: type 1 point, 2 spot, 3 directional;
// colours as red, green, blue, alpha reals; angles theta and phi in radians.
constexpr int32_t kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3;
constexpr int32_t kLightCount = 8;  // the lights the layer keeps, indices 0..7
struct RenderColour {
    float r = 0, g = 0, b = 0, a = 0;
};
struct RenderLight {
    int32_t type = kLightDirectional;
    RenderColour diffuse{1, 1, 1, 0}, specular, ambient;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    float range = 0, falloff = 0;
    float attenuation0 = 0, attenuation1 = 0, attenuation2 = 0;
    float theta = 0, phi = 0;
};
// The one material; Direct3D 9's default is all zero.
struct RenderMaterial {
    RenderColour diffuse, ambient, specular, emissive;
    float power = 0;
};

// Whether the lighting equation can use a light: a known type, a range that
// is a number not below 0, and for directional and spot lights a direction.
inline bool isUsableLight(const RenderLight& light) {
    if (light.type < kLightPoint || light.type > kLightDirectional) return false;
    if (!(light.range >= 0)) return false;
    if (light.type == kLightPoint) return true;
    const float* d = light.direction;
    float length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return length > 0 && std::isfinite(length);
}

// Shaders from Direct3D 9 HLSL texts. The register sets, and the classes and
// types of constants, are numbered as Direct3D 9's constant tables number them.
constexpr int32_t kRegisterSetBool = 0, kRegisterSetInt = 1, kRegisterSetFloat = 2, kRegisterSetSampler = 3;
constexpr int32_t kParameterScalar = 0, kParameterVector = 1, kParameterMatrixRows = 2,
                  kParameterMatrixColumns = 3, kParameterObject = 4;
constexpr int32_t kParameterTypeBool = 1, kParameterTypeInt = 2, kParameterTypeFloat = 3,
                  kParameterTypeSampler = 10, kParameterTypeSampler1D = 11, kParameterTypeSampler2D = 12,
                  kParameterTypeSampler3D = 13, kParameterTypeSamplerCube = 14;
// Registers of each stage: float4, int4 and boolean ones.
constexpr uint32_t kFloatRegisterCount = 256, kIntRegisterCount = 16, kBoolRegisterCount = 16;
// The shader versions the device reports (3.0).
constexpr uint32_t kVertexShaderVersion3 = 0xFFFE0300u, kPixelShaderVersion3 = 0xFFFF0300u;

// One top-level constant of a shader, as Direct3D 9 assigns its registers.
struct ShaderConstantInfo {
    std::string name;
    int32_t registerSet = kRegisterSetFloat;
    uint32_t registerIndex = 0, registerCount = 0;
    int32_t parameterClass = kParameterScalar, parameterType = kParameterTypeFloat;
    uint32_t rows = 1, columns = 1, elements = 1, bytes = 0;
};

// A vertex or pixel shader object: the translated program and its constants.
class RenderShader {
public:
    virtual ~RenderShader() = default;
    virtual bool isPixelShader() const = 0;
    virtual const std::vector<ShaderConstantInfo>& constants() const = 0;
    virtual void release() = 0;
};

class RenderDeviceApi {
public:
    virtual ~RenderDeviceApi() = default;
    virtual int32_t testCooperativeLevel() = 0;
    virtual int32_t reset(PresentParameters& parameters) = 0;
    virtual int32_t getCaps(RenderCaps& caps) = 0;
    virtual int32_t beginScene() = 0;
    virtual int32_t endScene() = 0;
    virtual int32_t present() = 0;
    // Clears the viewport's rectangle; colour 0xAARRGGBB.
    virtual int32_t clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) = 0;
    virtual int32_t setViewport(const RenderViewport& viewport) = 0;
    virtual int32_t setTransform(int32_t state, const float* matrix) = 0;
    // inVerticalBlank answers true when the display is in its blank.
    virtual int32_t getRasterStatus(int32_t swapChain, bool& inVerticalBlank) = 0;
    // levels 0 means a full chain. Usage and pool as above.
    virtual int32_t createTexture(int32_t width, int32_t height, int32_t levels, uint32_t usage, int32_t format,
                                  int32_t pool, RenderTexture** texture) = 0;
    // samples 0 is single-sampled; a render target's samples match its depth-stencil surface.
    // A lockable target is single-sampled.
    virtual int32_t createRenderTarget(int32_t width, int32_t height, int32_t format, int32_t samples,
                                       bool lockable, RenderSurface** surface) = 0;
    virtual int32_t createDepthStencilSurface(int32_t width, int32_t height, int32_t format, int32_t samples,
                                              bool discard, RenderSurface** surface) = 0;
    // Colour target slots 0..3; slot 0 cannot be null. Setting slot 0 sets the
    // viewport to the whole target.
    virtual int32_t setRenderTarget(int32_t slot, RenderSurface* surface) = 0;
    virtual int32_t getRenderTarget(int32_t slot, RenderSurface** surface) = 0;
    virtual int32_t setDepthStencilSurface(RenderSurface* surface) = 0;
    virtual int32_t getDepthStencilSurface(RenderSurface** surface) = 0;
    virtual int32_t getBackBuffer(RenderSurface** surface) = 0;
    // Copies a rectangle (null: all) between colour surfaces, resolving samples.
    virtual int32_t stretchRect(RenderSurface* source, const RenderRect* sourceRect, RenderSurface* destination,
                                const RenderRect* destinationRect, int32_t filter) = 0;
    // Copies a system-memory texture into a texture of the same size and format.
    virtual int32_t updateTexture(RenderTexture* source, RenderTexture* destination) = 0;
    virtual int32_t setTexture(int32_t stage, RenderTexture* texture) = 0;
    virtual int32_t setTextureFilter(int32_t stage, bool linear) = 0;
    // One render state (numbering above); unknown states are refused.
    virtual int32_t setRenderState(int32_t state, uint32_t value) = 0;
    // One sampler state of a stage 0..7.
    virtual int32_t setSamplerState(int32_t stage, int32_t kind, uint32_t value) = 0;
    // The colour or alpha operation of stage 0: modulate (texture x diffuse) or the texture alone.
    virtual int32_t setTextureStageState(int32_t stage, int32_t kind, uint32_t value) = 0;
    // Light index 0..7. A light the lighting cannot use (an unknown type, a
    // negative or NaN range, a directional or spot light without a direction)
    // is refused and the light keeps its settings. Enabling a light never set
    // enables the default light (white, directional, along +z).
    virtual int32_t setLight(int32_t index, const RenderLight& light) = 0;
    virtual int32_t lightEnable(int32_t index, bool on) = 0;
    virtual int32_t setMaterial(const RenderMaterial& material) = 0;
    virtual int32_t setFvf(uint32_t fvf) = 0;
    virtual int32_t drawPrimitiveUp(int32_t primitiveKind, int32_t primitiveCount, const void* vertices,
                                    int32_t stride) = 0;
    // Vertex buffers and declarations. Setting a layout word replaces the
    // declaration and setting a declaration replaces the layout word.
    virtual int32_t createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, int32_t pool,
                                       RenderVertexBuffer** buffer) = 0;
    virtual int32_t createVertexDeclaration(const RenderVertexElement* elements,
                                            RenderVertexDeclaration** declaration) = 0;
    virtual int32_t setVertexDeclaration(RenderVertexDeclaration* declaration) = 0;
    virtual int32_t setStreamSource(int32_t stream, RenderVertexBuffer* buffer, uint32_t offset, uint32_t stride) = 0;
    // Draws from the stream source, starting at its offset plus startVertex vertices.
    virtual int32_t drawPrimitive(int32_t primitiveKind, int32_t startVertex, int32_t primitiveCount) = 0;
    // Shader objects from HLSL texts; a text that does not compile is refused
    // with the compiler's messages (warnings included). A null shader returns
    // the stage to the layer's generated programs. Constants go into the
    // stage's registers: float4 and int4 registers four values each, boolean
    // registers one value each; a range past the registers is refused.
    virtual int32_t createVertexShader(std::string_view text, RenderShader** shader, std::string& messages) = 0;
    virtual int32_t createPixelShader(std::string_view text, RenderShader** shader, std::string& messages) = 0;
    // Links a vertex and a pixel shader as they will draw together; refused
    // with the linker's messages when the two do not fit each other.
    virtual int32_t linkShaders(RenderShader* vertex, RenderShader* pixel, std::string& messages) = 0;
    virtual int32_t setVertexShader(RenderShader* shader) = 0;
    virtual int32_t setPixelShader(RenderShader* shader) = 0;
    virtual int32_t setVertexShaderConstantF(uint32_t start, const float* values, uint32_t count) = 0;
    virtual int32_t setVertexShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) = 0;
    virtual int32_t setVertexShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) = 0;
    virtual int32_t setPixelShaderConstantF(uint32_t start, const float* values, uint32_t count) = 0;
    virtual int32_t setPixelShaderConstantI(uint32_t start, const int32_t* values, uint32_t count) = 0;
    virtual int32_t setPixelShaderConstantB(uint32_t start, const int32_t* values, uint32_t count) = 0;
    // Reads a rectangle of the back buffer, top row first, as blue, green, red, alpha bytes.
    virtual int32_t readBackBuffer(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* pixels) = 0;
    virtual void release() = 0;
};

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual bool isExtended() const = 0;
    virtual int32_t adapterCount() = 0;
    virtual int32_t getDeviceCaps(int32_t adapter, RenderCaps& caps) = 0;
    virtual int32_t getAdapterIdentity(int32_t adapter, AdapterIdentity& identity) = 0;
    // Current settings of the adapter's display; failure leaves the defaults to the caller.
    virtual int32_t getDisplaySettings(int32_t adapter, DisplaySettings& settings) = 0;
    // Display modes by index; false past the last one.
    virtual bool enumDisplayMode(int32_t adapter, int32_t index, DisplayMode& mode) = 0;
    virtual int32_t getAdapterDisplayMode(int32_t adapter, DisplayMode& mode, int32_t& format) = 0;
    virtual int32_t checkMultiSampleType(int32_t adapter, int32_t format, bool windowed, int32_t samples) = 0;
    // kRenderOk when the adapter's display has a mode matching every asked
    // field of the request; nothing changes.
    virtual int32_t testDisplayMode(int32_t adapter, const DisplayModeRequest& request) {
        (void)adapter, (void)request;
        return kRenderNotAvailable;
    }
    // Makes that mode the window's own full-screen mode. The desktop keeps its
    // mode and gets it back whenever the window leaves full screen or closes.
    virtual int32_t applyDisplayMode(int32_t adapter, void* window, const DisplayModeRequest& request) {
        (void)adapter, (void)window, (void)request;
        return kRenderNotAvailable;
    }
    virtual int32_t createDevice(int32_t adapter, void* window, uint32_t behaviour, PresentParameters& parameters,
                                 RenderDeviceApi** device) = 0;
    virtual void release() = 0;
};

// The optional system library of the extended interface. Here it is always
// present unless switched off (tests do, so the plain paths run too).
extern bool extendedInterfaceAvailable;
bool loadExtendedInterfaceLibrary();

// Makes the interface object over OpenGL; null when SDL video cannot start.
RenderInterface* createOpenGlInterface(bool extended);
// The interface factory the render device calls; tests point it at the fake.
extern RenderInterface* (*renderInterfaceFactory)(bool extended);

// Sets the OpenGL attributes (3.3 core, double buffered, no depth in the
// window: the back buffer is a framebuffer object). Called before a window
// that the render layer draws into is made.
bool setOpenGlWindowAttributes();
// Lets go of the OpenGL library the attributes took hold of (before SDL quits).
void releaseOpenGlLibrary();
// A window for the render layer (hidden on the offscreen driver): attributes,
// then the window. Null when it cannot be made (no OpenGL on the driver).
void* createOpenGlWindow(const char* title, int32_t width, int32_t height);
void destroyOpenGlWindow(void* window);
// Shows the window and raises it.
void showOpenGlWindow(void* window);
// The drawable size of a window; 0 x 0 without one.
void openGlWindowSize(void* window, int32_t& width, int32_t& height);

}  // namespace platform

/*
 * Render and sampler requests pass through a cache that compares each with the value last sent;
 * apply() then converts the engine values that differ and hands them to the device. Some setters
 * also record their setting in graphicsState, from which resetFrameRenderStates() rebuilds fog,
 * depth test and repeat before it forces every state out. The texture combiners and normal
 * normalisation bypass the cache, so pending vertices must be flushed before a combiner changes.
 * The 2D view code turns a rectangle and an angle into view and projection matrices, and keeps a
 * culling rectangle that is recomputed only when marked stale.
 */
#include "graphics/device/render_state.h"

#include <cmath>
#include <cstring>

#include "base/debug_output.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "io/buffer.h"
#include "platform/render_api.h"

// The cache's constructor writes into graphicsState, which is defined after it. That works because
// the fields of graphicsState have constant initialisers, so they are in place before any
// constructor runs; a field that needed run-time initialisation would break this order.
RenderStateCache renderStateCache;
GraphicsState graphicsState;

namespace {

// One bit per engine index, 36 in all, hence the 64-bit type. Indices without a device state have
// bits too; applyDeviceRenderState() drops them.
constexpr uint64_t kAllRenderBits = (uint64_t(1) << kEngineRenderStateCount) - 1;
constexpr uint64_t kAllSamplerBits = (uint64_t(1) << kSamplerStateCount) - 1;

// The device takes each state as a 32-bit integer, so the fog distances travel as the raw bits of
// the float; 1.0f becomes 0x3F800000. Copying the bytes avoids reading a float through an integer
// pointer.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void flushPendingBatch() {
    if (renderDeviceHooks.flushBatch) renderDeviceHooks.flushBatch();
}

// Fog with the colour as the device takes it.
void applyFog(bool on, uint32_t deviceColour, float start, float end) {
    // The settings are stored even when fog is off, so that resetFrameRenderStates() can pass them
    // in again. The colour is already in device order here; converting it a second time would swap
    // red and blue back.
    GraphicsState& g = graphicsState;
    g.fogEnabled = on;
    g.fogColour = deviceColour;
    g.fogStart = start;
    g.fogEnd = end;
    if (!on) {
        renderStateCache.setRenderState(kRenderStateFog, 0);
        return;
    }
    int32_t support = getFogSupport();
    if (support == 0) {
        // Without fog support the flag is cleared as well, so later frames replay fog as off.
        g.fogEnabled = false;
        renderStateCache.setRenderState(kRenderStateFog, 0);
        return;
    }
    renderStateCache.setRenderState(kRenderStateFog, 1);
    // Support 1 selects table fog; any other non-zero value selects vertex fog with range
    // distances. Mode 3 is linear in both cases, which is why a start and an end are needed.
    if (support == 1) {
        renderStateCache.setRenderState(kRenderStateFogTableMode, 3);
    } else {
        renderStateCache.setRenderState(kRenderStateFogVertexMode, 3);
        renderStateCache.setRenderState(kRenderStateRangeFog, 1);
    }
    renderStateCache.setRenderState(kRenderStateFogColour, deviceColour);
    // Reads the start and end stored above, so it has to come after them.
    updateFogRange();
}

}  // namespace

// --- conversions ------------------------------------------------------------------

uint32_t toDeviceBlend(uint32_t value) { return value >= 1 && value <= 17 ? value : 1; }
// Values outside 1 to 7 become 8, which always passes, so an unknown comparison hides nothing.
uint32_t toDeviceCompare(uint32_t value) { return value >= 1 && value <= 7 ? value : 8; }
// An unknown operation becomes 1, which keeps the stencil value.
uint32_t toDeviceStencilOp(uint32_t value) { return value >= 1 && value <= 8 ? value : 1; }
uint32_t toDeviceFogMode(uint32_t value) { return value <= 2 ? value : 3; }
// The engine counts from 0 and the device from 1: 0 (off) goes out as 1, 1 as 2 and 2 as 3.
// Anything else turns culling off.
uint32_t toDeviceCull(uint32_t value) { return value == 1 ? 2 : value == 2 ? 3 : 1; }
uint32_t toDeviceFill(uint32_t value) { return value == 1 || value == 2 ? value : 3; }
uint32_t toDeviceShade(uint32_t value) { return value == 1 ? 1 : 2; }
uint32_t toDeviceColourMask(uint32_t value) { return value & 15; }
uint32_t toDeviceAddress(uint32_t value) { return value == 0 ? platform::kAddressWrap : platform::kAddressClamp; }
// Engine value 0 means linear here and wrap in toDeviceAddress(), so a zeroed sampler entry stands
// for linear filtering with repeat.
uint32_t toDeviceFilter(uint32_t value) { return value == 0 ? platform::kFilterLinear : platform::kFilterPoint; }

int32_t deviceRenderStateOf(int32_t index) {
    using namespace platform;
    // The position in the table is the engine index, so the order must match EngineRenderState.
    // The gaps in that enum (0, 14, 19 and 22) hold -1 and are never sent.
    static const int32_t table[kEngineRenderStateCount] = {
        -1, kStateZEnable, kStateFillMode, kStateShadeMode, kStateZWriteEnable, kStateAlphaTestEnable,
        kStateSourceBlend, kStateDestinationBlend, kStateCullMode, kStateZFunction, kStateAlphaReference,
        kStateAlphaFunction, kStateAlphaBlendEnable, kStateFogEnable, -1, kStateFogColour, kStateFogTableMode,
        kStateFogStart, kStateFogEnd, -1, kStateRangeFogEnable, kStateLighting, -1, kStateFogVertexMode,
        kStateColourWriteEnable, kStateStencilEnable, kStateStencilFail, kStateStencilZFail, kStateStencilPass,
        kStateStencilFunction, kStateStencilReference, kStateStencilMask, kStateStencilWriteMask,
        kStateSeparateAlphaBlendEnable, kStateSourceBlendAlpha, kStateDestinationBlendAlpha};
    return index >= 0 && index < kEngineRenderStateCount ? table[index] : -1;
}

uint32_t renderStateResetValue(int32_t index) {
    // These are engine values, indexed like the table above, and are converted only on the way
    // out: culling is 0 here and reaches the device as 1. Blending starts as source alpha (5) over
    // inverse source alpha (6).
    static const uint32_t table[kEngineRenderStateCount] = {
        0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, floatBits(0.0f), floatBits(1.0f), 0, 0, 0, 0, 3,
        15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6};
    return index >= 0 && index < kEngineRenderStateCount ? table[index] : 0;
}

void applyDeviceRenderState(int32_t index, uint32_t value) {
    platform::RenderDeviceApi* device = renderDevice.device;
    int32_t state = deviceRenderStateOf(index);
    if (!device || state < 0) return;
    // Only states with their own engine numbering or a limited range are converted. Switches,
    // references, stencil masks, the fog colour and float bits pass through unchanged.
    switch (index) {
        case kRenderStateFillMode: value = toDeviceFill(value); break;
        case kRenderStateShadeMode: value = toDeviceShade(value); break;
        case kRenderStateSourceBlend:
        case kRenderStateDestinationBlend:
        case kRenderStateAlphaSourceBlend:
        case kRenderStateAlphaDestinationBlend: value = toDeviceBlend(value); break;
        case kRenderStateCulling: value = toDeviceCull(value); break;
        case kRenderStateDepthFunction:
        case kRenderStateAlphaFunction:
        case kRenderStateStencilFunction: value = toDeviceCompare(value); break;
        case kRenderStateFogTableMode:
        case kRenderStateFogVertexMode: value = toDeviceFogMode(value); break;
        case kRenderStateColourWriteMask: value = toDeviceColourMask(value); break;
        case kRenderStateStencilFail:
        case kRenderStateStencilDepthFail:
        case kRenderStateStencilPass: value = toDeviceStencilOp(value); break;
        default: break;
    }
    device->setRenderState(state, value);
}

void applyDeviceSamplerState(int32_t stage, int32_t kind, uint32_t value) {
    platform::RenderDeviceApi* device = renderDevice.device;
    if (!device || stage < 0 || stage >= kSamplerStageCount) return;
    switch (kind) {
        case kSamplerMagFilter: device->setSamplerState(stage, platform::kSamplerMagFilter, toDeviceFilter(value)); break;
        case kSamplerMinFilter: device->setSamplerState(stage, platform::kSamplerMinFilter, toDeviceFilter(value)); break;
        case kSamplerAddressU: device->setSamplerState(stage, platform::kSamplerAddressU, toDeviceAddress(value)); break;
        case kSamplerAddressV: device->setSamplerState(stage, platform::kSamplerAddressV, toDeviceAddress(value)); break;
        default: break;
    }
}

// --- the cache ----------------------------------------------------------------------

RenderStateCache::RenderStateCache() { reset(); }

// Brings the cache, its stack and part of graphicsState to their starting values without touching
// the device. The mode3D flag, the projection record and the view rectangles keep their values.
void RenderStateCache::reset() {
    for (int32_t i = 1; i < kEngineRenderStateCount; ++i) applied[i] = requested[i] = renderStateResetValue(i);
    for (int32_t i = 0; i < kSamplerStateCount; ++i) appliedSampler[i] = requestedSampler[i] = 0;
    // Requested and applied values agree at this point, yet the device may hold something else, so
    // the render states are marked for sending. Sampler states are not marked; they go out after a
    // changed request or through forceReapply().
    renderDirty = kAllRenderBits;
    samplerDirty = 0;
    combinedDirty = renderDirty | samplerDirty;
    // Every level holds the reset values, so a pop without a push requests defined states.
    for (auto& level : stack) {
        std::memcpy(level, requested, sizeof requested);
        std::memcpy(level + kEngineRenderStateCount, requestedSampler, sizeof requestedSampler);
    }
    depth = 0;
    GraphicsState& g = graphicsState;
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) {
        g.stageInterpolation[stage] = true;
        g.stageRepeat[stage] = false;
    }
    g.fogEnabled = false;
    g.fogColour = 0;
    g.fogStart = 0.0f;
    g.fogEnd = 1.0f;
    g.perspectiveProjection = true;
    g.depthTest = true;
}

void RenderStateCache::setRenderState(int32_t index, uint32_t value) {
    // A repeated request returns before the dirty bits are touched, so a bit set by reset()
    // survives it.
    if (index < 0 || index >= kEngineRenderStateCount || requested[index] == value) return;
    uint64_t bit = uint64_t(1) << index;
    // Compares with what was last sent, not with the last request, so a change undone before
    // apply() costs nothing. With culling applied as 0, a request for 2 sets bit 8 and a request
    // for 0 clears it again.
    if (value != applied[index])
        renderDirty |= bit;
    else
        renderDirty &= ~bit;
    requested[index] = value;
    combinedDirty = renderDirty | samplerDirty;
}

void RenderStateCache::setSamplerState(int32_t stage, int32_t kind, uint32_t value) {
    if (stage < 0 || stage >= kSamplerStageCount || kind < 0 || kind > 3) return;
    // Four kinds per stage, so stage 3 with kind 2 is entry and bit 14. apply() and pop() undo
    // this with n / 4 and n % 4.
    int32_t n = stage * 4 + kind;
    if (requestedSampler[n] == value) return;
    uint64_t bit = uint64_t(1) << n;
    if (value != appliedSampler[n])
        samplerDirty |= bit;
    else
        samplerDirty &= ~bit;
    requestedSampler[n] = value;
    combinedDirty = renderDirty | samplerDirty;
}

uint32_t RenderStateCache::getRenderState(int32_t index) const {
    return index >= 0 && index < kEngineRenderStateCount ? requested[index] : 0;
}

uint32_t RenderStateCache::getSamplerState(int32_t stage, int32_t kind) const {
    if (stage < 0 || stage >= kSamplerStageCount || kind < 0 || kind > 3) return 0;
    return requestedSampler[stage * 4 + kind];
}

void RenderStateCache::push() {
    // A push at 32 levels stores nothing and leaves depth alone, so the next pop returns to the
    // last level that was stored.
    if (depth >= kRenderStateStackDepth) {
        debugOutputStream.print("Render state stack overflow: %d levels in use\n", int(depth));
        return;
    }
    std::memcpy(stack[depth], requested, sizeof requested);
    std::memcpy(stack[depth] + kEngineRenderStateCount, requestedSampler, sizeof requestedSampler);
    ++depth;
}

// Requests the saved values through the ordinary setters, so only those that differ from the
// applied ones become dirty, and nothing reaches the device before apply(). The flags in
// graphicsState are not part of a level and stay as they are.
void RenderStateCache::pop() {
    if (depth > 0)
        --depth;
    else
        debugOutputStream.print("Render state stack underflow: pop without a push\n");
    // After an underflow depth is still 0, so level 0 is requested: the reset values, or what the
    // last push at that level stored.
    const uint32_t* level = stack[depth];
    for (int32_t i = 0; i < kEngineRenderStateCount; ++i) setRenderState(i, level[i]);
    for (int32_t n = 0; n < kSamplerStateCount; ++n) setSamplerState(n / 4, n % 4, level[kEngineRenderStateCount + n]);
}

// Sends the dirty render states in index order, then the dirty sampler states. Entries count as
// applied even when there is no device to take them, so a device made later needs forceReapply()
// to receive them.
void RenderStateCache::apply() {
    if (renderDirty) {
        for (int32_t i = 0; i < kEngineRenderStateCount; ++i) {
            if (!(renderDirty & (uint64_t(1) << i))) continue;
            applyDeviceRenderState(i, requested[i]);
            // Stores the engine value rather than the converted one, because the setters compare
            // engine values.
            applied[i] = requested[i];
        }
        renderDirty = 0;
    }
    if (samplerDirty) {
        for (int32_t n = 0; n < kSamplerStateCount; ++n) {
            if (!(samplerDirty & (uint64_t(1) << n))) continue;
            applyDeviceSamplerState(n / 4, n % 4, requestedSampler[n]);
            appliedSampler[n] = requestedSampler[n];
        }
        samplerDirty = 0;
    }
    combinedDirty = 0;
}

// For when the device's own states can no longer be relied on to match the applied values, as
// after a device reset: every entry is sent, changed or not.
void RenderStateCache::forceReapply() {
    renderDirty = kAllRenderBits;
    samplerDirty = kAllSamplerBits;
    combinedDirty = renderDirty | samplerDirty;
    apply();
}

int32_t RenderStateCache::writeToBuffer(Buffer& buffer) const {
    for (int32_t i = 1; i < kEngineRenderStateCount; ++i) {
        uint32_t v = requested[i];
        // Splitting by shifts fixes the byte order whatever the host's own is: 15 is written as 0F
        // 00 00 00.
        uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        buffer.writeBytes(bytes, 1, 4);
    }
    return kEngineRenderStateCount - 1;
}

// --- setters ------------------------------------------------------------------------

void setBlendFactors(uint32_t source, uint32_t destination) {
    // The alpha pair follows the colour pair, so switching on separate alpha blending changes
    // nothing until the alpha factors are set on their own.
    renderStateCache.setRenderState(kRenderStateSourceBlend, source);
    renderStateCache.setRenderState(kRenderStateDestinationBlend, destination);
    renderStateCache.setRenderState(kRenderStateAlphaSourceBlend, source);
    renderStateCache.setRenderState(kRenderStateAlphaDestinationBlend, destination);
}

void setBlendMode(int32_t mode) {
    // Factors in Direct3D numbering: 1 zero, 2 one, 4 inverse source colour, 5 source alpha, 6
    // inverse source alpha. Mode 1 therefore adds light, and mode 3 drops the source and darkens
    // the target by it, so white gives black. Unknown modes fall back to normal alpha blending.
    switch (mode) {
        case 1: setBlendFactors(5, 2); break;
        case 2: setBlendFactors(5, 4); break;
        case 3: setBlendFactors(1, 4); break;
        default: setBlendFactors(5, 6); break;
    }
}

void setColourWriteMask(bool red, bool green, bool blue, bool alpha) {
    // One bit per channel, so red with alpha gives 1 + 8 = 9.
    renderStateCache.setRenderState(kRenderStateColourWriteMask,
                                    (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u));
}

void setCulling(bool on) { renderStateCache.setRenderState(kRenderStateCulling, on ? 2 : 0); }

void setDepthTest(bool on) {
    // The flag is kept in 2D mode too; resetFrameRenderStates() combines it with mode3D when it
    // requests the depth test.
    graphicsState.depthTest = on;
    if (graphicsState.mode3D && on) renderStateCache.setRenderState(kRenderStateDepthTest, 1);
}

void setDepthWrite(bool on) { renderStateCache.setRenderState(kRenderStateDepthWrite, on ? 1 : 0); }
void setLighting(bool on) { renderStateCache.setRenderState(kRenderStateLighting, on ? 1 : 0); }
void setSmoothShading(bool on) { renderStateCache.setRenderState(kRenderStateShadeMode, on ? 2 : 1); }

void setAlphaTest(bool on) {
    // Without a device the request is dropped, not kept for later, and isAlphaTestOn() goes on
    // giving its previous answer.
    if (renderDevice.device) renderStateCache.setRenderState(kRenderStateAlphaTest, on ? 1 : 0);
}
bool isAlphaTestOn() { return renderStateCache.getRenderState(kRenderStateAlphaTest) != 0; }
void setAlphaReference(uint32_t value) { renderStateCache.setRenderState(kRenderStateAlphaReference, value); }
uint32_t getAlphaReference() { return renderStateCache.getRenderState(kRenderStateAlphaReference); }
void setAlphaFunction(uint32_t value) { renderStateCache.setRenderState(kRenderStateAlphaFunction, value); }
uint32_t getAlphaFunction() { return renderStateCache.getRenderState(kRenderStateAlphaFunction); }

int16_t toInt16(double value) {
    // NaN fails both comparisons below and would reach the integer cast, which is undefined for
    // it.
    if (std::isnan(value)) return 0;
    double truncated = std::trunc(value);
    // Clamping comes before the low 16 bits are taken: 40000 wraps to -25536, while 1e12 becomes
    // 2147483647 and so gives -1.
    int64_t whole = truncated >= 2147483647.0 ? 2147483647 : truncated <= -2147483648.0 ? -2147483648LL : int64_t(truncated);
    return int16_t(uint16_t(uint64_t(whole) & 0xFFFF));
}

void setFog(bool on, uint32_t colour, double start, double end) {
    // The alpha in the argument is discarded and replaced by full opacity; engine red 0x000000FF
    // becomes 0xFFFF0000.
    uint32_t deviceColour = 0xFF000000u | engineToDeviceColour(colour & 0x00FFFFFFu);
    applyFog(on, deviceColour, float(toInt16(start)), float(toInt16(end)));
}

// Works from the stored distances and writes only to the cache, so repeated calls do not scale
// twice. A change of the fog distances or the projection record takes effect only after another
// call.
void updateFogRange() {
    const GraphicsState& g = graphicsState;
    float start = g.fogStart, end = g.fogEnd;
    // An orthographic projection needs the distances as fractions of the depth range: with near 1
    // and far 101, a start of 26 becomes 0.25. A perspective one takes them as they are, and so
    // does an empty range, which would divide by zero.
    if (g.projection.kind == 1) {
        float span = g.projection.farPlane - g.projection.nearPlane;
        if (span != 0.0f) {
            start = (start - g.projection.nearPlane) / span;
            end = (end - g.projection.nearPlane) / span;
        }
    }
    renderStateCache.setRenderState(kRenderStateFogStart, floatBits(start));
    renderStateCache.setRenderState(kRenderStateFogEnd, floatBits(end));
}

void setStageInterpolation(int32_t stage, bool on) {
    if (stage < 0 || stage >= kSamplerStageCount) return;
    graphicsState.stageInterpolation[stage] = on;
    // Sampler value 0 is linear and 1 is point, so the switch is inverted here. Both filters
    // change together.
    renderStateCache.setSamplerState(stage, kSamplerMagFilter, on ? 0 : 1);
    renderStateCache.setSamplerState(stage, kSamplerMinFilter, on ? 0 : 1);
}
void setTextureInterpolation(bool on) {
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) setStageInterpolation(stage, on);
}
// Stage 0 answers for all stages; a setting made for another stage alone does not show here.
bool isTextureInterpolationOn() { return graphicsState.stageInterpolation[0]; }
bool getStageInterpolation(int32_t stage) {
    // A stage outside the range reports true, the same as the starting value.
    return stage >= 0 && stage < kSamplerStageCount ? graphicsState.stageInterpolation[stage] : true;
}

void setStageRepeat(int32_t stage, bool on) {
    if (stage < 0 || stage >= kSamplerStageCount) return;
    graphicsState.stageRepeat[stage] = on;
    // Inverted as for the filters: 0 wraps and 1 clamps, for both directions.
    renderStateCache.setSamplerState(stage, kSamplerAddressU, on ? 0 : 1);
    renderStateCache.setSamplerState(stage, kSamplerAddressV, on ? 0 : 1);
}
void setTextureRepeat(bool on) {
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) setStageRepeat(stage, on);
}
bool isTextureRepeatOn() { return graphicsState.stageRepeat[0]; }
bool getStageRepeat(int32_t stage) {
    return stage >= 0 && stage < kSamplerStageCount ? graphicsState.stageRepeat[stage] : false;
}

// Goes straight to the device, so vertices still waiting in the batch would be drawn with the new
// combiner. Callers flush first, as setTextureCombineMode() and resetFrameRenderStates() do.
void setTextureColourModulation(bool on) {
    platform::RenderDeviceApi* device = renderDevice.device;
    if (!device) return;
    uint32_t op = on ? platform::kOpModulate : platform::kOpSelectTexture;
    device->setTextureStageState(0, platform::kStageColourOp, op);
    device->setTextureStageState(0, platform::kStageAlphaOp, op);
}

void setTextureCombineMode(bool modulate) {
    flushPendingBatch();
    setTextureColourModulation(modulate);
}

// Only recorded; the next setView2D() reads it, and only in 3D mode.
void setPerspectiveProjection(bool on) { graphicsState.perspectiveProjection = on; }

void enableNormalNormalisation() {
    // The cache has no index for this state, so forceReapply() does not restore it;
    // resetFrameRenderStates() sets it again on each call.
    if (renderDevice.device) renderDevice.device->setRenderState(platform::kStateNormalizeNormals, 1);
}

// Brings the device to a known state for a frame: flush, request the frame's values, then send
// everything. Values set here replace what was requested before, while fog, depth test and repeat
// are taken from graphicsState.
void resetFrameRenderStates() {
    if (!renderDevice.device) return;
    GraphicsState& g = graphicsState;
    // What is pending draws at its own stage; then the batch texture goes to
    // stage 0 again, as without a shader.
    flushPendingBatch();
    vertexBatch.textureStage = 0;
    enableNormalNormalisation();
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
    // Depth testing needs both the 3D mode and the flag kept by setDepthTest().
    renderStateCache.setRenderState(kRenderStateDepthTest, g.mode3D && g.depthTest ? 1 : 0);
    applyFog(g.fogEnabled, g.fogColour, g.fogStart, g.fogEnd);
    bindTexture(0, nullptr);
    // The device option overrides any filtering chosen per stage.
    setTextureInterpolation(renderDevice.bilinearFiltering);
    // The combiner call below takes effect at once, so nothing may be left pending at this point.
    flushPendingBatch();
    setTextureColourModulation(true);
    // Stage 0's flag is copied to all stages, replacing their separate repeat settings.
    setTextureRepeat(g.stageRepeat[0]);
    // Has to come last, so that the requests above are included; states that look unchanged to the
    // cache are sent as well.
    renderStateCache.forceReapply();
}

// --- the 2D view --------------------------------------------------------------------

void computeVisibleRectangle(float x, float y, float width, float height, float angle) {
    // Finds the whole-number box that encloses the view. Without rotation it is the view widened
    // by the margin on each side: x 100 with width 200 gives 98 to 302.
    IntRect& r = graphicsState.visibleRectangle;
    if (std::fabs(angle) < kSmallAngle) {
        r.left = int32_t(x - kVisibleMargin);
        r.top = int32_t(y - kVisibleMargin);
        r.right = int32_t(x + width + kVisibleMargin);
        r.bottom = int32_t(y + height + kVisibleMargin);
        return;
    }
    double radians = double(angle) * M_PI / 180.0;
    double s = std::fabs(std::sin(radians)), c = std::fabs(std::cos(radians));
    // Quarter turns give exact zeros, so their rectangles come out whole.
    if (s < 1e-9) s = 0;
    if (c < 1e-9) c = 0;
    // Size of the upright box around the turned view, placed about the same centre and without the
    // margin. A 640 x 480 view at the origin turned by 90 degrees gives 480 x 640, so left 80,
    // right 560, top -80 and bottom 560.
    double rw = c * width + s * height, rh = s * width + c * height;
    r.left = int32_t(x + (width - rw) / 2);
    r.top = int32_t(y + (height - rh) / 2);
    r.right = int32_t(x + (width + rw) / 2);
    r.bottom = int32_t(y + (height + rh) / 2);
}

void setView2D(float x, float y, float width, float height, float angle) {
    GraphicsState& g = graphicsState;
    currentView2D = View2D{x, y, width, height, angle};
    computeVisibleRectangle(x, y, width, height, angle);
    float cx = x + width / 2, cy = y + height / 2;
    // The angle is negated and turned into radians, and the camera's up vector is tilted by it: 0
    // degrees gives (0, 1) and 90 degrees gives (-1, 0).
    float a = -angle * float(M_PI) / 180.0f;
    Vec3 up{std::sin(a), std::cos(a), 0.0f};
    Matrix4 view, projection;
    if (g.mode3D && g.perspectiveProjection) {
        // The eye stands one view width in front of the z = 0 plane, and the projection is 1 by
        // height / width at near distance 1. By similar triangles that plane shows width by
        // height, so drawing at depth 0 keeps its size.
        view = buildLookAt(Vec3{cx, cy, -width}, Vec3{cx, cy, 0.0f}, up);
        // The record must change together with the projection, because updateFogRange() decides by
        // it whether to scale the fog distances.
        g.projection = ProjectionRecord{0, 1.0f, kFarPlane};
        projection = buildPerspective(1.0f, (height / width) * kYDirectionFactor, 1.0f, kFarPlane);
    } else {
        view = buildLookAt(Vec3{cx, cy, kMinDrawDepth}, Vec3{cx, cy, 0.0f}, up);
        g.projection = ProjectionRecord{1, 1.0f, kFarPlane};
        // Outside 3D mode the height takes the opposite sign, which turns the y direction over.
        float h = g.mode3D ? height * kYDirectionFactor : -height * kYDirectionFactor;
        projection = buildOrtho(width, h, 1.0f, kFarPlane);
    }
    setTransform(int32_t(TransformKind::View), view);
    setTransform(int32_t(TransformKind::Projection), projection);
    // The culling rectangle is derived from the visible rectangle computed above, so the old one
    // no longer holds.
    invalidateCullRectangle();
}

void invalidateCullRectangle() { graphicsState.cullRectangleStale = true; }

// Carries the visible rectangle back through the world matrix, so that it can be compared with
// untransformed coordinates. The work is done only when marked stale, so any change of the world
// matrix or the visible rectangle needs invalidateCullRectangle() first.
void updateCullRectangle() {
    GraphicsState& g = graphicsState;
    if (!g.cullRectangleStale) return;
    Matrix4 m = renderDevice.transforms[int32_t(TransformKind::World)];
    invertMatrix4(m, m);  // a singular world matrix is used as it is
    const IntRect& v = g.visibleRectangle;
    const float xs[2] = {float(v.left), float(v.right)}, ys[2] = {float(v.top), float(v.bottom)};
    bool first = true;
    for (float px : xs)
        for (float py : ys) {
            // Each corner is a row vector at z = 0, with the translation in elements 12 and 13. A
            // world matrix that only shifts x by 100 turns a visible span of 0 to 640 into -100 to
            // 540.
            int32_t tx = int32_t(px * m.m[0] + py * m.m[4] + m.m[12]);
            int32_t ty = int32_t(px * m.m[1] + py * m.m[5] + m.m[13]);
            // The first corner seeds the box; growing the previous rectangle instead would keep
            // its old extent.
            if (first) {
                g.cullRectangle = IntRect{tx, ty, tx, ty};
                first = false;
                continue;
            }
            if (tx < g.cullRectangle.left) g.cullRectangle.left = tx;
            if (tx > g.cullRectangle.right) g.cullRectangle.right = tx;
            if (ty < g.cullRectangle.top) g.cullRectangle.top = ty;
            if (ty > g.cullRectangle.bottom) g.cullRectangle.bottom = ty;
        }
    g.cullRectangleStale = false;
}

bool invertMatrix4(Matrix4& out, const Matrix4& matrix) {
    double a[16];
    // The copy lets out be the same object as matrix, and the arithmetic runs in double to lose
    // less precision.
    for (int i = 0; i < 16; ++i) a[i] = matrix.m[i];
    // The 3x3 minor of a without row r and column c.
    auto minor = [&](int r, int c) {
        double s[9];
        int k = 0;
        for (int i = 0; i < 4; ++i) {
            if (i == r) continue;
            for (int j = 0; j < 4; ++j)
                if (j != c) s[k++] = a[i * 4 + j];
        }
        // The 3x3 determinant, expanded along its first row.
        return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
               s[2] * (s[3] * s[7] - s[4] * s[6]);
    };
    double cofactor[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cofactor[r * 4 + c] = ((r + c) % 2 ? -1.0 : 1.0) * minor(r, c);
    double determinant = 0;
    // Expands along row 0 and reuses the cofactors already computed.
    for (int c = 0; c < 4; ++c) determinant += a[c] * cofactor[c];
    // Only an exact zero is refused; a nearly singular matrix is still inverted and can give very
    // large elements.
    if (determinant == 0.0) return false;
    // The inverse is the transposed matrix of cofactors over the determinant.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r * 4 + c] = float(cofactor[c * 4 + r] / determinant);
    return true;
}

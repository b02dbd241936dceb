#pragma once
// The frame operations around the render device: graphics start-up and
// shutdown, the frame begin and end the frame tick calls, the device reset
// wrapper, the viewport and the render size, and the white texture.
#include <cstdint>

struct DeviceTexture;

// Calls into parts that are not built yet; each does nothing while null.
struct FrameHooks {
    void (*clearTextureTable)() = nullptr;
    void (*releaseAllSurfaceTextures)() = nullptr;
    void (*releaseAllDynamicBuffers)() = nullptr;
};
extern FrameHooks frameHooks;

// Flags as createRenderDevice takes them (the general chunk's flags word).
bool initGraphics(void* window, int32_t width, int32_t height, uint32_t flags);
void shutdownGraphics();
bool beginDrawFrame();
bool endDrawFrame(bool present);
bool presentEmptyFrame();
bool resetGraphicsDevice();
void applyPendingWindowPlacement();
void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void getRenderSize(int32_t& width, int32_t& height);
void setRenderSize(int32_t width, int32_t height);
void createWhiteTexture();
void releaseWhiteTexture();
// Clears colour, depth (1) and stencil (0) to black on the bound targets.
void clearToBlack();

float absFloat(float x);
void setVector3(float x, float y, float z, float* out);

#pragma once
// An offscreen OpenGL window with the render device on it, opened once per test
// suite, and the 2D projection the pixel tests draw with.
#include <gtest/gtest.h>

#include "graphics/device/render_device.h"
#include "graphics/draw3d/transforms.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"

// Opens the window and the device; a fatal test failure when either cannot be made.
inline void openTestDevice(void*& window, const char* title, int32_t width, int32_t height) {
    platform::useOpenGlRender();
    renderDevice = RenderDevice{};
    window = platform::createOpenGlWindow(title, width, height);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(createRenderDevice(window, width, height, 0));
}

// Releases both and resets the device records, so a later suite in the same
// process sizes its back buffer afresh.
inline void closeTestDevice(void*& window) {
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    window = nullptr;
    renderDevice = RenderDevice{};
    renderWindowState = RenderWindowState{};
}

// x right, y down, whole coordinates on pixel centres before the half-pixel correction.
inline Matrix4 screenProjection(float width, float height) {
    Matrix4 m = identityMatrix4();
    m.m[0] = 2.0f / width;
    m.m[5] = -2.0f / height;
    m.m[12] = -1.0f;
    m.m[13] = 1.0f;
    return m;
}

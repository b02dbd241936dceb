#pragma once
// An empty game of either mode loaded on the recording fake device, with every
// built-in registered: the start of the 3D built-in tests.
#include <gtest/gtest.h>

#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "host/startup.h"
#include "platform/fake_render.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "vm/runtime_error.h"

// Callers check HasFatalFailure() afterwards.
inline void startFake3DGame(BuiltGameScope& scope, bool layerMode) {
    consoleEchoOff = true;
    if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
    renderDevice = RenderDevice{};
    platform::useFakeRender();
    ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
    renderDevice.halfPixelCorrection = false;
    scope.begin(registerAllBuiltins);
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = layerMode ? 2 : 1;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "graphics3d.data")) << scope.loadError;
    ASSERT_EQ(gameData.layerMode, layerMode);
    renderStateCache.reset();
}

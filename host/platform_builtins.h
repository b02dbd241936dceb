#pragma once
// The platform family: virtual keys, the GUI area, pointer devices, digests and
// base64, opening addresses, switching games, system facts and the built-ins of
// services this platform does not have; the stubs of absent services; the
// platform's built-in variables and named constants.
#include <cstdint>

void registerServiceStubs();
void registerPlatformBuiltins();
void registerUnsupportedStubs();
void registerPlatformVariables();
void registerPlatformConstants();

// The two frame-drawing switches and the application-surface size that the
// second one saves when it is turned.
struct PlatformDrawSwitches {
    bool switchA = false;
    bool switchB = false;
    int32_t savedSurfaceWidth = 0, savedSurfaceHeight = 0;
};
extern PlatformDrawSwitches platformDrawSwitches;

// A service's reply to a submission: a new result map of the request id, the
// data as text by status, the status and the data's first text. The
// asynchronous-event kind of the reply (67); nothing calls it on this platform.
constexpr int32_t kPlatformServiceResultKind = 67;
int32_t platformServiceResult(int32_t requestId, int32_t status, const uint8_t* data, int32_t length, int32_t& mapId);

#pragma once
// Platform-internal: the SDL video subsystem, started on first use.
namespace platform {

// Starts SDL video when it is not running; false when it cannot start.
bool ensureVideoSubsystem();

}  // namespace platform

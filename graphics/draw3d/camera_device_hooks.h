#pragma once
// Fills the table through which world/'s cameras reach the matrix builders,
// the transforms and the 2D view record of the render device.
void installCameraDeviceHooks();

#pragma once
// The gamepad built-in family: presence, descriptions, per-device dead zone and
// button threshold, buttons and axes through the abstract codes, vibration and
// the light colour, each over the device table. Main thread only.

// Registers the family's 18 rows (flag byte 1 on each), then starts the
// game-device subsystem.
void registerGamepadBuiltins();

#pragma once
// 3D mode and the draw depth: the z that every 2D vertex is written with.
// The mode flag itself lives in graphicsState beside the depth-test flag.

// Switches 3D mode; a change flushes the batch and turns perspective and depth
// testing on or off with it. Always true.
bool setMode3D(bool on);
bool isMode3D();

// The draw depth: z clamped to kMinDrawDepth..kMaxDrawDepth in 3D mode or in a
// layer-mode game, else 0 whatever z is.
void setDrawDepth(float z);
float getDrawDepth();

// Set while a custom orthographic projection is in force: 2D sprite drawing
// then skips its visibility test. Surface targets save and restore it.
extern bool customProjectionFlag;

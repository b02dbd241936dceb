#pragma once
// Draws the visible on-screen virtual keys as white quads into the vertex
// batch, laid over the letterboxed application surface.

// The depth of the quads.
constexpr float kVirtualKeyDepth = 0.0f;

// Six vertices of a triangle list per visible slot; nothing without the table.
void drawVirtualKeys();

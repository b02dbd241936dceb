#pragma once
// Fills the surface members of the buffers' device hooks: buffers copy
// surface pixels out and back through them.

void installBufferSurfaceHooks();

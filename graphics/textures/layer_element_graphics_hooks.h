#pragma once
// Fills the table through which world/'s layer element drawing reaches the
// vertex batch, the transforms, the render-state cache and the draw depth.
void installLayerElementGraphicsHooks();

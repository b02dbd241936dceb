#pragma once
// Surface members of the draw family (the registrar in draw_builtins.cpp
// lists them in their places): creating, resizing, freeing and querying
// surfaces, making them the drawing target and resetting it, drawing them in
// the usual variants, saving them as PNG files, reading single pixels and
// copying pixels between surfaces.
#include "vm/builtin_registry.h"

void drawSurfaceCreate(Call& c);
void drawSurfaceCreateUnsupported(Call& c);
void drawSurfaceCreateFull(Call& c);
void drawSurfaceResize(Call& c);
void drawSurfaceFree(Call& c);
void drawSurfaceExists(Call& c);
void drawSurfaceGetWidth(Call& c);
void drawSurfaceGetHeight(Call& c);
void drawSurfaceGetTexture(Call& c);
void drawSurfacePushTarget(Call& c);
void drawSurfacePushTargetFull(Call& c);
void drawSurfacePopTarget(Call& c);
void drawSurfaceDraw(Call& c);
void drawSurfaceDrawFull(Call& c);
void drawSurfaceDrawSized(Call& c);
void drawSurfaceDrawSizedFull(Call& c);
void drawSurfaceDrawRegion(Call& c);
void drawSurfaceDrawRegionFull(Call& c);
void drawSurfaceDrawRegionTransformed(Call& c);
void drawSurfaceDrawRepeated(Call& c);
void drawSurfaceDrawRepeatedFull(Call& c);
void drawSurfaceSave(Call& c);
void drawSurfaceSaveRegion(Call& c);
void drawSurfaceReadPixel(Call& c);
void drawSurfaceReadPixelAlpha(Call& c);
void drawSurfaceCopy(Call& c);
void drawSurfaceCopyRegion(Call& c);

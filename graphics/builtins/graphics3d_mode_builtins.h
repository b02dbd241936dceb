#pragma once
// The 3D family's older interface, first block: 3D mode, the render switches,
// immediate primitives, the six shapes and the projection setters. Each body
// reads its arguments and calls the drawing operation it names.
// The registrar in graphics3d_builtins.cpp lists them in their places.
#include "vm/builtin_registry.h"

void graphics3dEnter(Call& call);
void graphics3dLeave(Call& call);
void graphics3dSetPerspective(Call& call);
void graphics3dSetDepthTest(Call& call);
void graphics3dSetDepth(Call& call);
void graphics3dSetSmoothShading(Call& call);
void graphics3dSetFog(Call& call);
void graphics3dSetBackfaceCulling(Call& call);
void graphics3dSetDepthWrite(Call& call);
void graphics3dPrimitiveOpen(Call& call);
void graphics3dPrimitiveOpenTexture(Call& call);
void graphics3dPrimitiveClose(Call& call);
void graphics3dVertex(Call& call);
void graphics3dVertexColour(Call& call);
void graphics3dVertexTexture(Call& call);
void graphics3dVertexTextureColour(Call& call);
void graphics3dVertexNormal(Call& call);
void graphics3dVertexNormalColour(Call& call);
void graphics3dVertexNormalTexture(Call& call);
void graphics3dVertexNormalTextureColour(Call& call);
void graphics3dDrawBox(Call& call);
void graphics3dDrawCylinder(Call& call);
void graphics3dDrawCone(Call& call);
void graphics3dDrawEllipsoid(Call& call);
void graphics3dDrawWall(Call& call);
void graphics3dDrawFloor(Call& call);
void graphics3dLookAt(Call& call);
void graphics3dLookAtFull(Call& call);
void graphics3dSetOrthographicView(Call& call);
void graphics3dSetPerspectiveView(Call& call);
// Remembers the switch for the lighting getter, then turns device lighting on or off.
void graphics3dSetLighting(Call& call);
// Requests the alpha-blending render state as the integer given.
void graphics3dSetAlphaBlend(Call& call);

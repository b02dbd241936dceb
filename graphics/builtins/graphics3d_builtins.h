#pragma once
// The 3D family: the older 3D interface outside layer mode, the matrix
// members in every game, and the matrix stack, GPU states and layer lights in
// layer mode.

void registerGraphics3DBuiltins();

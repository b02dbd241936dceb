/*
 * Declares the ways to draw one background, from a plain copy at a point to a scaled, rotated,
 * cut-out or tiled one. The calls are independent of each other and take the background by const
 * reference, with Background only forward-declared so that callers need not include its
 * definition.
 */
#pragma once
// Background drawing: a background's page entry or its own texture handed to
// the textured-quad drawers. Colours are engine colours 0x00BBGGRR, alphas
// 0..1, angles in degrees.
#include <cstdint>

class Background;

void drawBackgroundAt(const Background& background, float x, float y);
void drawBackgroundTransformed(const Background& background, float x, float y, float xscale, float yscale, float angle,
                               uint32_t colour, float alpha);
// Takes the size wanted on screen instead of scale factors; a size that is zero, negative or NaN
// draws nothing, so this call can't mirror.
void drawBackgroundStretched(const Background& background, float x, float y, float width, float height, uint32_t colour,
                             float alpha);
void drawBackgroundPart(const Background& background, float left, float top, float width, float height, float x,
                        float y, float xscale, float yscale, uint32_t colour, float alpha);
void drawBackgroundGeneral(const Background& background, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t colour1, uint32_t colour2,
                           uint32_t colour3, uint32_t colour4, float alpha);
void drawBackgroundTiled(const Background& background, float x, float y, float xscale, float yscale,
                         bool tileHorizontally, bool tileVertically, float left, float top, float width, float height,
                         uint32_t colour, float alpha);

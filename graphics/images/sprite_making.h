#pragma once
// Sprites added, refilled and copied at run time: the table operations over
// image files, decoded pixels and other sprites. The Sprite methods that make
// frames are declared with Sprite (data/sprite_table.h) and defined beside these.
#include <cstdint>

class MemoryStream;

// A new sprite from an image file or web address; its index, -1 when the file
// is in neither the save area nor the bundle or does not decode.
int32_t addSpriteFromFile(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                          bool preload, int32_t xOrigin, int32_t yOrigin);
// Refills sprite n the same way; false for n out of range, a missing or
// undecodable file, and every web address (whose load completes later).
bool replaceSpriteFromFile(int32_t n, const char* path, int32_t frames, bool precise, bool removeBackground,
                           bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin);
int32_t addSpriteFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                            bool smooth, int32_t xOrigin, int32_t yOrigin);
// A new copy of sprite n (a data-file sprite's frames read back); -1 when missing.
int32_t duplicateSprite(int32_t n);
// Makes sprite destination a copy of sprite source; false unless both are in range
// and the source slot holds a sprite.
bool assignSprite(int32_t destination, int32_t source);
// Replaces the table by a legacy list (versions 400 and 800, each slot of 800
// a compressed block); false for a bad version or record, keeping what was read.
bool loadSpritesFromStream(MemoryStream* stream);

#pragma once
// Sprite drawing: picks the frame, skips sprites the view cannot show, and hands
// each frame to its drawer (bitmap quads to the textured-quad drawers, vector
// and skeletal frames to their own subsystems). Colours are engine colours
// 0x00BBGGRR, alphas 0..1, angles in degrees.
#include <cstdint>

class Sprite;

void drawSpriteAt(const Sprite& sprite, int32_t frame, float x, float y);
void drawSpriteTransformed(const Sprite& sprite, int32_t frame, float x, float y, float xscale, float yscale,
                           float angle, int32_t colour, float alpha);
void drawSpriteGeneral(const Sprite& sprite, int32_t frame, float left, float top, float width, float height, float x,
                       float y, float xscale, float yscale, float angle, int32_t colour1, int32_t colour2,
                       int32_t colour3, int32_t colour4, float alpha);
void drawSpritePart(const Sprite& sprite, int32_t frame, float left, float top, float width, float height, float x,
                    float y, float xscale, float yscale, int32_t colour, float alpha);
void drawSpriteStretched(const Sprite& sprite, int32_t frame, float x, float y, float width, float height,
                         int32_t colour, float alpha);
void drawSpriteTiled(const Sprite& sprite, int32_t frame, float x, float y, float xscale, float yscale,
                     bool tileHorizontally, bool tileVertically, float left, float top, float width, float height,
                     int32_t colour, float alpha);
void drawSpriteCorners(const Sprite& sprite, int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3,
                       float x4, float y4, int32_t colour, float alpha);

// The tiling remainder: a when b <= 0, else a value in [0, b).
float wrapOffset(float a, float b);

// Subsystems sprite drawing reaches that do not exist yet or sit above
// graphics/ (the profiler); null hooks do nothing.
struct SpriteDrawHooks {
    // A camera is active and it is not a 2D camera.
    bool (*activeCameraIsNot2D)() = nullptr;
    // Profiler sections around plain and transformed drawing.
    void (*beginProfile)(int32_t category, int32_t id) = nullptr;
    void (*endProfile)(int32_t category, int32_t id) = nullptr;
    // Vector and skeletal frames (drawn by their own subsystems).
    void (*drawVectorFrame)(const Sprite& sprite, int32_t frame, float xo, float yo, float x, float y, float xs,
                            float ys, float angle, int32_t colour, float alpha) = nullptr;
    void (*drawVectorTiled)(const Sprite& sprite, int32_t frame, float x, float y, float xs, float ys, bool tileX,
                            bool tileY, float left, float top, float width, float height, int32_t colour,
                            float alpha) = nullptr;
    void (*drawSkeleton)(const Sprite& sprite, int32_t frame, float x, float y, float xs, float ys, float angle,
                         int32_t colour, float alpha) = nullptr;
};
extern SpriteDrawHooks spriteDrawHooks;

#pragma once
// The sprite table as instances and drawing read it. Sprite assets are not
// loaded yet, so no index names a sprite.
#include <cstdint>

enum class SpriteKind : int32_t { Bitmap = 0, Vector = 1, Skeletal = 2 };

struct SkeletonData;

// The animation state of a skeletal sprite's skeleton, owned by one instance.
class SkeletonInstance {
public:
    virtual ~SkeletonInstance() = default;
    // An independent copy of the state.
    virtual SkeletonInstance* clone() const = 0;
    // Length of the current animation in seconds.
    virtual double animationSeconds() const = 0;
};

struct Sprite {
    const char* name = nullptr;
    int32_t width = 0;  // in pixels
    int32_t height = 0;
    int32_t frameCount = 0;
    SpriteKind kind = SpriteKind::Bitmap;
    SkeletonData* skeleton = nullptr;  // skeletal sprites only
    // The collision mask's box (inclusive) and the origin, in sprite pixels.
    int32_t bboxLeft = 0;
    int32_t bboxTop = 0;
    int32_t bboxRight = 0;
    int32_t bboxBottom = 0;
    int32_t xOrigin = 0;
    int32_t yOrigin = 0;
    bool precise = false;  // collisions test the mask's pixels
};

bool spriteExists(int32_t index);
// The sprite of an index, null when there is none.
Sprite* getSprite(int32_t index);
// A new animation state for a skeletal sprite; null for other sprites.
SkeletonInstance* newSkeletonInstance(const Sprite& sprite);

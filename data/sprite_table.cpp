#include "data/sprite_table.h"

bool spriteExists(int32_t index) { return getSprite(index) != nullptr; }

Sprite* getSprite(int32_t) { return nullptr; }

SkeletonInstance* newSkeletonInstance(const Sprite&) { return nullptr; }

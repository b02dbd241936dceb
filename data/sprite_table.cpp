#include "data/sprite_table.h"

#include <memory>
#include <vector>

namespace {
// Each sprite keeps its address while the table grows.
std::vector<std::unique_ptr<Sprite>> sprites;
}  // namespace

bool spriteExists(int32_t index) { return getSprite(index) != nullptr; }

Sprite* getSprite(int32_t index) {
    if (index < 0 || size_t(index) >= sprites.size()) return nullptr;
    return sprites[size_t(index)].get();
}

int32_t addSprite(const Sprite& sprite) {
    sprites.push_back(std::make_unique<Sprite>(sprite));
    return int32_t(sprites.size() - 1);
}

void clearSpriteTable() { sprites.clear(); }

SkeletonInstance* newSkeletonInstance(const Sprite&) { return nullptr; }

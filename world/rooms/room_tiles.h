#pragma once
// Legacy tiles: the flat, depth-sorted tile array of rooms without layers.
#include <cstdint>

class Buffer;

struct RoomTile {
    float x = 0;
    float y = 0;
    int32_t backgroundIndex = -1;
    int32_t sourceLeft = 0;
    int32_t sourceTop = 0;
    int32_t width = 0;
    int32_t height = 0;
    float depth = 0;
    int32_t id = 0;
    float xScale = 1;
    float yScale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    uint8_t visible = 1;

    // The scaled rectangle holds the point; the right and bottom edges do not.
    bool contains(float px, float py) const;
    // The saved record; reading fails (false, tile unchanged) on a short buffer.
    void saveState(Buffer& buffer) const;
    bool loadState(Buffer& buffer);
};

// The last tile id given; a new tile takes the next one.
extern int32_t nextTileId;
void setNextTileId(int32_t id);

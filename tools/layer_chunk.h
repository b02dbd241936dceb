#pragma once
// The layer lists of ROOM entries (entry format 2 and up): their records, the
// writer, the game-text `layer` blocks inside a `room` block and the listing
// that prints a layer list back as those blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct LayerAssetTileDeclaration {
    int32_t x = 0, y = 0, sprite = -1, left = 0, top = 0, width = 0, height = 0, depth = 0, id = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;  // ARGB
};

struct LayerAssetSpriteDeclaration {
    std::string name = "-";  // "-" for none
    int32_t sprite = -1, x = 0, y = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float speed = 1, frame = 0, angle = 0;
};

// One layer record. Raw fields (optional) replace what the writer would
// store, for bad-input fixtures.
struct LayerDeclaration {
    std::string name = "-";
    int32_t id = 0, type = 2, depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    // type 1
    int32_t bgVisible = 1, bgForeground = 0, bgSprite = -1, bgTileX = 0, bgTileY = 0, bgStretch = 0;
    uint32_t bgColour = 0xFFFFFFFF;
    float bgFrame = 0, bgSpeed = 0;
    // type 2
    std::vector<int32_t> instances;
    std::optional<uint32_t> instanceCount;
    // type 3
    std::vector<LayerAssetTileDeclaration> tiles;
    std::vector<LayerAssetSpriteDeclaration> sprites;
    std::optional<uint32_t> tileListOffset, spriteListOffset, tileCount, spriteCount;
    // type 4
    int32_t tileset = -1, width = 0, height = 0;
    std::vector<uint32_t> cells;
    // the record's offset in the room's layer list
    std::optional<uint32_t> recordOffset;
};

struct LayerListDeclaration {
    std::vector<LayerDeclaration> layers;
    std::optional<uint32_t> count;  // raw count of the list
};

// Writes the list and sets the entry's field at fieldAt to it.
void writeLayerList(FormBuilder& form, FormBuilder::ChunkId chunk, size_t fieldAt, const LayerListDeclaration& list);

// Game text: a room line that belongs to layers (`layer ...` with its block, or
// `layer_count N`). Returns false for a line it does not know (handled = false)
// or a malformed one (problem set).
bool parseLayerLine(const std::vector<std::string>& w, const std::vector<std::string>& lines, size_t& next,
                    LayerListDeclaration& list, bool& handled, std::string& problem);

// Lines of the layer list at a file offset, as a room block holds them.
void listLayerList(class ByteReader& chunk, uint32_t listAt, std::string& text);

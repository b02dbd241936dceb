#pragma once
// Rooms (ROOM) of a game description: their records, the chunk writer, the
// game-text blocks that describe them and the listing that prints a ROOM chunk
// back as those blocks.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/form_builder.h"
#include "tools/layer_chunk.h"

struct RoomBackgroundDeclaration {
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    int32_t x = 0, y = 0;
    bool tileX = true, tileY = true;
    int32_t hspeed = 0, vspeed = 0;
    bool stretch = false;
};

struct RoomViewDeclaration {
    bool visible = false;
    int32_t viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
    int32_t follow = -1;
};

// Creation codes are code names, "-" for none or "#N" for the raw code id N.
struct RoomInstanceDeclaration {
    int32_t x = 0, y = 0;
    int32_t object = 0;
    int32_t id = 0;
    std::string code = "-";
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;  // bits 24-31 alpha
    float angle = 0;
};

struct RoomTileDeclaration {
    int32_t x = 0, y = 0;
    int32_t background = -1;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t depth = 0;
    int32_t id = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

struct RoomDeclaration {
    int32_t index = -1;  // -1: one after the previous room (the first: 0)
    std::string name;
    std::string caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t colour = 0xC0C0C0;
    bool showColour = true;
    std::string creationCode = "-";
    uint16_t flags = 0;   // bit 0 views, bit 1 clear view background, bit 2 keep the display
    int16_t format = 1;   // 2 or more: the entry has a layer list (`layers`)
    uint32_t layerField = 0;  // the raw layer-list field of entries below format 2
    // Physics fields, read by the runtime from data-file version 6.
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    std::vector<RoomBackgroundDeclaration> backgrounds;
    std::vector<RoomViewDeclaration> views;
    std::vector<RoomInstanceDeclaration> instances;
    std::vector<RoomTileDeclaration> tiles;
    LayerListDeclaration layers;  // written for format 2 and up
};

// The ROOM chunk; codeIndex maps code names to code indices. False with error
// set for an unknown code name or a repeated index.
bool writeRoomChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<RoomDeclaration>& rooms,
                    const std::map<std::string, int32_t>& codeIndex, std::string& error);

// Game text: the lines of a `room` block after its head line, up to `end`.
bool parseRoomBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    RoomDeclaration& room, std::string& error);

// Game-text blocks of a ROOM payload at a file position; codeNames by code index.
bool listRoomChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, const std::vector<std::string>& codeNames,
                   std::string& out, std::string& error);

// The older stream form of a room: the version word, then the settings,
// backgrounds, views, instances (creation codes as texts, "-" writing an empty
// one) and tiles with their counts, as a memory stream stores them.
std::vector<uint8_t> roomStreamBytes(const RoomDeclaration& room, int32_t version = 541);

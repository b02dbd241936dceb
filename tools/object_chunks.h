#pragma once
// Object types (OBJT) and timelines (TMLN) of a game description: their
// records, the chunk writers, the game-text blocks that describe them and the
// listing that prints a data file's chunks back as those blocks.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct ObjectEventDeclaration {
    int32_t kind = 0;
    int32_t subtype = 0;
    std::string code;  // the code entry its first action runs; "-": an action list without actions
};

struct ObjectDeclaration {
    int32_t index = -1;  // -1: one after the previous object (the first: 0)
    std::string name;
    int32_t sprite = -1;  // written as stored (the marker bit 31 included)
    bool visible = true;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    // Physics block: written for data-file versions 6 and later; friction,
    // awake and kinematic from version 9.
    bool usesPhysics = false;
    bool sensor = false;
    int32_t shape = 0;
    float density = 0.5f;
    float restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float friction = 0.2f;
    bool awake = true;
    bool kinematic = false;
    std::vector<std::pair<float, float>> points;
    std::vector<ObjectEventDeclaration> events;
};

struct TimelineMomentDeclaration {
    int32_t step = 0;
    std::string code;  // as for object events
};

struct TimelineDeclaration {
    int32_t index = -1;  // as for objects
    std::string name;
    std::vector<TimelineMomentDeclaration> moments;
};

// Writers; codeIndex maps code names to code indices. False with error set for
// an unknown code name, a repeated index or a bad kind.
bool writeObjectChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ObjectDeclaration>& objects,
                      uint8_t version, const std::map<std::string, int32_t>& codeIndex, std::string& error);
bool writeTimelineChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<TimelineDeclaration>& timelines,
                        const std::map<std::string, int32_t>& codeIndex, std::string& error);

// Game text: the lines of an `object` / `timeline` block after its head line,
// up to `end`. next is the index of the line after the head; it moves past `end`.
bool parseObjectBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      ObjectDeclaration& object, std::string& error);
bool parseTimelineBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                        TimelineDeclaration& timeline, std::string& error);

// Game-text blocks of an OBJT / TMLN payload at a file position; codeNames by code index.
bool listObjectChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, int version,
                     const std::vector<std::string>& codeNames, std::string& out, std::string& error);
bool listTimelineChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length,
                       const std::vector<std::string>& codeNames, std::string& out, std::string& error);

#pragma once
// The shader table: the game's shaders read from the SHDR chunk and compiled
// at load, the shader scripts and layers ask for (pending) and the one bound
// on the device (active), and the built-in uniforms every shader receives
// when it becomes active: transforms, lights and the ambient colour.
#include <cstdint>

#include "data/byte_reader.h"
#include "graphics/shaders/device_shader.h"

// The text a shader gets when its compiled pair has no vertex or pixel text.
constexpr const char* kShaderMissingTexts = "the shader has no vertex or pixel program text to compile";
// The error of a shader id outside the table, shared by every shader built-in.
constexpr const char* kInvalidShaderId = "invalid shader id";
// Maps a colour byte onto the unit range for the ambient-colour uniform.
constexpr float kShaderByteColourScale = 255.0f;

// The fields of one SHDR entry, as addShader takes them: texts and names used
// in place inside the data file (null or empty when absent).
struct ShaderEntryFields {
    const char* name = nullptr;
    int32_t kind = 0;  // without the extended bit
    std::string_view programTexts[8];
    const uint8_t* programBlocks[4] = {};
    const uint8_t* extraBlocks[2] = {};
    int32_t blockSizes[4] = {};
    std::vector<const char*> attributeNames;
};

// SHDR: releases an earlier load, reads every entry and compiles each shader.
// A malformed entry fails the load with an error naming the entry and field;
// a shader that does not compile keeps its error and the load goes on.
bool loadShaderChunk(ByteReader& chunk);
// Appends a shader; its index is its table position.
Shader* addShader(const ShaderEntryFields& fields);
Shader* getShader(int32_t index);
bool shaderExists(int32_t index);
int32_t shaderCount();
// The first shader whose name equals the text bytewise; -1 when none.
int32_t findShaderByName(const char* name);
// Releases every shader and empties the pending and active shader.
void freeShaders();

// The shader asked for; dirty while it differs from the active one.
struct ShaderState {
    Shader* pending = nullptr;
    bool dirty = false;
};
extern ShaderState shaderState;

void setPendingShader(Shader* shader);
// Flushes, binds the pending shader (a failed one raises its fatal error) and
// uploads its built-in uniforms.
void applyShaderState();
// A shader by index (nothing for -1, an error for any other id outside the
// table), applied at once when that changes what is bound; and back to none.
void builtinShaderSet(int32_t index);
void builtinShaderReset();
// The five transforms into the active shader's matrices uniform.
void uploadShaderTransforms();

// Points the loader, the asset-name lookup and the render device at the table.
void installShaderTableHooks();

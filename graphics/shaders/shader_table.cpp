/*
 * Keeps the loaded shaders and controls which one is active. loadShaderChunk reads the entries,
 * adds a record for those present and compiles it, keeping records whose compile failed. Selection
 * takes two steps: setPendingShader notes the wanted shader and whether it differs from the active
 * one, then applyShaderState flushes the batch, binds the program and uploads transforms and light
 * values. Names and texts stay pointers into the loaded data, so that data must outlive the table.
 */
#include "graphics/shaders/shader_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/lights.h"
#include "platform/shader_translator.h"
#include "vm/builtins/constants.h"
#include "vm/runtime_error.h"

// pending is the shader asked for, while activeShader is the one last applied; dirty says that
// applyShaderState still has to bring them together.
ShaderState shaderState;

namespace {

// Held by pointer so that a record keeps its address as the vector grows; activeShader and
// shaderState.pending point straight at these records.
std::vector<std::unique_ptr<Shader>> shaders;

// The top bit of the kind word announces a trailer after the attribute list: 0x80000001 is kind 1
// with a trailer.
constexpr uint32_t kExtendedBit = 0x80000000u;
constexpr uint32_t kEntryFixedBytes = 0x2C;  // name, kind word, four text pairs, attribute count

// A field's name in load errors: "shader entry N FIELD".
struct FieldName {
    char text[96];
    FieldName(uint32_t entry, const char* field) { std::snprintf(text, sizeof text, "shader entry %u %s", entry, field); }
    // The text lives inside this object, so a temporary FieldName is good for the call it is
    // passed to, but its pointer must not be kept.
    operator const char*() const { return text; }
};

const char* const kTextFields[8] = {"pair 1 vertex text", "pair 1 pixel text", "pair 2 vertex text",
                                    "pair 2 pixel text",  "pair 3 vertex text", "pair 3 pixel text",
                                    "pair 4 vertex text", "pair 4 pixel text"};

// A stored block offset: 0 is none; any other must lie inside the file.
const uint8_t* blockAt(ByteReader& chunk, uint32_t offset, uint32_t entry, const char* field) {
    if (offset == 0) return nullptr;
    return chunk.bytesAt(offset, 1, FieldName(entry, field));
}

// Reads the entry at a stored offset into fields; false once the reader failed.
bool readShaderEntry(ByteReader& chunk, uint32_t at, uint32_t entry, ShaderEntryFields& fields) {
    ByteReader e = chunk.recordAt(at, kEntryFixedBytes, FieldName(entry, "record"));
    const uint32_t nameAt = e.u32();
    const uint32_t kindWord = e.u32();
    uint32_t textAt[8];
    for (uint32_t& t : textAt) t = e.u32();
    // Taken before the count is read, so that the failure below points at the count field itself.
    const uint32_t attributeCountAt = e.position();
    const uint32_t attributes = e.u32();
    if (e.failed()) return false;
    fields.name = chunk.textAt(nameAt, FieldName(entry, "name"));
    if (!fields.name) fields.name = "";
    fields.kind = int32_t(kindWord & ~kExtendedBit);
    for (int i = 0; i < 8; ++i) fields.programTexts[i] = chunk.textViewAt(textAt[i], FieldName(entry, kTextFields[i]));
    // The attribute count must fit in the bytes that follow before anything is made for it.
    const uint32_t listAt = at + kEntryFixedBytes;
    // Multiplied in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
    // test.
    if (uint64_t(attributes) * 4 > uint64_t(chunk.blockSize()) - listAt) {
        chunk.fail(attributeCountAt, "%s %u does not fit in the %u bytes that follow",
                   static_cast<const char*>(FieldName(entry, "attribute count")), attributes,
                   chunk.blockSize() - listAt);
        return false;
    }
    ByteReader list = chunk.recordAt(listAt, attributes * 4, FieldName(entry, "attribute list"));
    if (list.failed()) return false;
    fields.attributeNames.reserve(attributes);
    for (uint32_t k = 0; k < attributes && !chunk.failed(); ++k)
        fields.attributeNames.push_back(chunk.textAt(list.u32(), FieldName(entry, "attribute name")));
    if (!(kindWord & kExtendedBit) || chunk.failed()) return !chunk.failed();

    // The extended trailer: its version says how many of its blocks it holds.
    const uint32_t trailerAt = listAt + attributes * 4;
    const uint32_t version = chunk.recordAt(trailerAt, 4, FieldName(entry, "trailer version")).u32();
    // Version 0 is a trailer with no blocks, which is a valid end of the entry.
    if (chunk.failed() || version == 0) return !chunk.failed();
    // Four pairs of offset and size take 32 bytes; from version 2 on, three more words bring it to
    // 44.
    ByteReader blocks = chunk.recordAt(trailerAt + 4, version >= 2 ? 0x2C : 0x20, FieldName(entry, "trailer blocks"));
    static const char* const kBlockFields[4] = {"block 1", "block 2", "block 3", "block 4"};
    for (int b = 0; b < 4; ++b) {
        const uint32_t offset = blocks.u32();
        fields.blockSizes[b] = blocks.i32();
        if (!blocks.failed()) fields.programBlocks[b] = blockAt(chunk, offset, entry, kBlockFields[b]);
    }
    if (version >= 2) {
        const uint32_t furtherA = blocks.u32();
        blocks.skip(4);  // not read
        const uint32_t furtherB = blocks.u32();
        if (!blocks.failed()) {
            fields.extraBlocks[0] = blockAt(chunk, furtherA, entry, "further block A");
            fields.extraBlocks[1] = blockAt(chunk, furtherB, entry, "further block B");
        }
    }
    return !chunk.failed();
}

// Forgets the pending and active shader when they are about to go.
void dropShaderState() {
    shaderState = ShaderState{};
    // Unbinding comes before the release in freeShaders, so the device is not left with a shader
    // bound that is about to go.
    if (activeShader) {
        bindShaderProgram(nullptr);
        activeShader = nullptr;
    }
    vertexBatch.textureStage = 0;
}

// A float array uniform of the active shader; skipped when absent.
void uploadFloats(int32_t uniform, const float* values, int32_t count) {
    if (uniform >= 0) setShaderUniformFloatArray(uniform, count, values);
}

}  // namespace

bool loadShaderChunk(ByteReader& chunk) {
    // Starts from an empty table, so the indices of the new shaders begin at 0.
    freeShaders();
    // The chunk's texts share one compiler process and one budget for stuck texts.
    platform::beginShaderCompilerLoad();
    struct LoadEnd {
        // Placed in a destructor so that the end call matches the begin call however the function
        // is left.
        ~LoadEnd() { platform::endShaderCompilerLoad(); }
    } loadEnd;
    const uint32_t count = chunk.count(4);
    std::vector<uint32_t> offsets;
    offsets.reserve(count);
    for (uint32_t i = 0; i < count && !chunk.failed(); ++i) offsets.push_back(chunk.u32());
    for (uint32_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        // An absent entry takes no slot. With offsets (x, 0, y) the shader at y gets index 1,
        // while its load errors still call it entry 2.
        if (offsets[i] == 0) continue;
        ShaderEntryFields fields;
        if (!readShaderEntry(chunk, offsets[i], i, fields)) break;
        Shader* shader = addShader(fields);
        // An empty errorText after a failure means the texts were missing; other failures have
        // recorded their own. The shader stays in the table either way, so the load goes on and
        // the error is raised when the shader is bound.
        if (!compileShader(*shader) && shader->errorText.empty()) {
            announceShaderFailure(*shader, kShaderMissingTexts);
            shader->errorText = kShaderMissingTexts;
        }
    }
    return !chunk.failed();
}

Shader* addShader(const ShaderEntryFields& fields) {
    auto shader = std::make_unique<Shader>();
    // Read before the push, so the index equals the record's position in the table.
    shader->index = int32_t(shaders.size());
    shader->name = fields.name ? fields.name : "";
    shader->kind = fields.kind;
    for (int i = 0; i < 8; ++i) shader->programTexts[i] = fields.programTexts[i];
    for (int i = 0; i < 4; ++i) {
        shader->programBlocks[i] = fields.programBlocks[i];
        shader->blockSizes[i] = fields.blockSizes[i];
    }
    shader->extraBlocks[0] = fields.extraBlocks[0];
    shader->extraBlocks[1] = fields.extraBlocks[1];
    shader->attributeCount = int32_t(fields.attributeNames.size());
    shader->attributeNames = fields.attributeNames;
    shaders.push_back(std::move(shader));
    return shaders.back().get();
}

Shader* getShader(int32_t index) {
    if (index < 0 || size_t(index) >= shaders.size()) return nullptr;
    return shaders[size_t(index)].get();
}

bool shaderExists(int32_t index) { return getShader(index) != nullptr; }

int32_t shaderCount() { return int32_t(shaders.size()); }

int32_t findShaderByName(const char* name) {
    if (!name) return -1;
    // The match is case-sensitive, and the first of several shaders with the same name wins.
    for (size_t i = 0; i < shaders.size(); ++i)
        if (std::strcmp(shaders[i]->name, name) == 0) return int32_t(i);
    return -1;
}

void freeShaders() {
    // Has to come first: the active and pending pointers refer to records destroyed below.
    dropShaderState();
    for (auto& shader : shaders)
        if (shader->program) destroyShaderProgram(shader->program, 1);
    shaders.clear();
}

void setPendingShader(Shader* shader) {
    if (shader == shaderState.pending) return;
    shaderState.pending = shader;
    // Compared with the active shader, not the previous pending one: with A active, asking for B
    // and then A again leaves nothing to apply.
    shaderState.dirty = shader != activeShader;
}

void applyShaderState() {
    // Vertices already queued belong to the old shader, so they must be drawn before the binding
    // changes.
    flushBatch();
    shaderState.dirty = false;
    activeShader = shaderState.pending;
    bindShaderProgram(activeShader);
    if (!activeShader) {
        vertexBatch.textureStage = 0;
        return;
    }
    const Shader& s = *activeShader;
    // Reads activeShader, so it has to follow the assignment and binding above.
    uploadShaderTransforms();
    vertexBatch.textureStage = s.baseSamplerStage;
    const LightState3D& lights = lightState3D;
    const uint32_t ambient = lights.ambientColour;
    // The lowest byte goes first: 0xFF204080 gives 128, 64, 32 and 255, each divided by the scale.
    const float ambientColour[4] = {float(ambient & 0xFF) / kShaderByteColourScale,
                                    float((ambient >> 8) & 0xFF) / kShaderByteColourScale,
                                    float((ambient >> 16) & 0xFF) / kShaderByteColourScale,
                                    float((ambient >> 24) & 0xFF) / kShaderByteColourScale};
    uploadFloats(s.builtinUniforms[ShaderUniformAmbientColour], ambientColour, 4);
    uploadFloats(s.builtinUniforms[ShaderUniformLightDirection], &lights.direction[0][0], 32);
    float colours[LightState3D::kLights][4];
    // Colours are multiplied by the light's enabled value, so a light with 0 there reaches the
    // shader as black and needs no flag of its own.
    for (int32_t i = 0; i < LightState3D::kLights; ++i)
        for (int32_t c = 0; c < 4; ++c) colours[i][c] = lights.colour[i][c] * lights.enabled[i];
    uploadFloats(s.builtinUniforms[ShaderUniformLightColour], &colours[0][0], 32);
    uploadFloats(s.builtinUniforms[ShaderUniformLightPosition], &lights.position[0][0], 32);
    if (s.builtinUniforms[ShaderUniformLightingEnabled] >= 0)
        setShaderUniformBool(s.builtinUniforms[ShaderUniformLightingEnabled], 1, lights.lighting ? 1 : 0, 0, 0, 0);
}

void uploadShaderTransforms() {
    if (!activeShader || activeShader->builtinUniforms[ShaderUniformMatrices] < 0) return;
    // View, projection, world, world x view, world x view x projection.
    float matrices[5 * 16];
    // Packs the five matrices back to back, as the array setter expects; that setter also does the
    // transposing for kind 1 shaders.
    for (int m = 0; m < 5; ++m) std::memcpy(matrices + m * 16, renderDevice.transforms[m].m, sizeof(float) * 16);
    setShaderUniformMatrixArray(activeShader->builtinUniforms[ShaderUniformMatrices], 5, matrices);
}

void builtinShaderSet(int32_t index) {
    Shader* shader = nullptr;
    // -1 selects no shader. An unknown index raises an error and returns before the pending shader
    // is changed.
    if (index != -1) {
        shader = getShader(index);
        if (!shader) {
            raiseRuntimeError(kInvalidShaderId, false);
            return;
        }
    }
    setPendingShader(shader);
    if (shaderState.dirty) applyShaderState();
}

void builtinShaderReset() {
    // Flushes even when no shader was active, in which case applyShaderState does not run.
    flushBatch();
    setPendingShader(nullptr);
    if (shaderState.dirty) applyShaderState();
}

// Until this has run, the loader, the name lookup and the render device have no route to the
// functions here.
void installShaderTableHooks() {
    loaderHooks.loadShaderChunk = loadShaderChunk;
    loaderHooks.freeShaders = freeShaders;
    assetNameLookups[AssetNameShader] = findShaderByName;
    renderDeviceHooks.uploadShaderTransforms = uploadShaderTransforms;
}

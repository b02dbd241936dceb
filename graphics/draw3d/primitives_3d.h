#pragma once
// 3D immediate primitives: one fixed store of lit, textured vertices that
// scripts, the 3D shapes and model replay fill vertex by vertex. A full store
// is drawn and restarted with the vertices a strip, fan or line strip must
// carry, so long primitives stay unbroken and keep their facing.
#include <cstdint>

#include "graphics/device/vertex_layouts.h"
#include "graphics/textures/texture_table.h"

struct ModelCacheNode;
struct TexturePageEntry;

static_assert(sizeof(LitTexturedVertex) == 36, "the 3D store draws with layout 0x152");

constexpr int32_t kVertexStore3DSize = 1001;
constexpr int32_t kPrimitiveKinds3D = 7;  // kinds 0..6; others have capacity 0

// Vertices a primitive of each kind gathers before it is drawn and restarted:
// the list kinds hold whole primitives, strips and fans room for their carry.
constexpr int32_t kPrimitiveCapacity3D[kPrimitiveKinds3D] = {0, 1000, 1000, 1000, 999, 1000, 1000};

struct VertexStore3D {
    LitTexturedVertex vertices[kVertexStore3DSize] = {};
    int32_t count = 0;
    int32_t kind = 0;
    int32_t texture = -1;                     // texture-table id, -1 for none
    const TexturePageEntry* entry = nullptr;  // maps texture coordinates when set
    float pageWidth = 0.0f, pageHeight = 0.0f;
    int32_t capacity = 0;
    ModelCacheNode* recordingNode = nullptr;  // receives closed primitives instead of the batch
    int32_t cursor = 0;                       // the block's write position
};
extern VertexStore3D vertexStore3D;

// How the model cache takes a closed primitive while it records; filled by the model code.
extern void (*appendModelCacheVertices)(ModelCacheNode* node, int32_t kind, int32_t count,
                                        const LitTexturedVertex* vertices);

// The capacity of a kind; 0 outside 0..6.
int32_t primitiveCapacity3D(int32_t kind);
// Tests only: another table of seven capacities (each kept to 0..1001), null for the stored one.
void setPrimitiveCapacityTable3DForTesting(const int32_t* table);

// The texture is a loaded texture id, -1 or a page-entry handle; anything else
// draws untextured. A page entry of an unloaded texture leaves (u, v) unmapped.
void beginPrimitive3D(int32_t kind, TextureHandle texture);
// Colours are engine colours (0x00BBGGRR) with alpha 0..1; without one the
// vertex takes the draw colour. Normals default to 0, (u, v) to (0, 0).
void addVertex3D(float x, float y, float z);
void addVertexColour3D(float x, float y, float z, uint32_t colour, double alpha);
void addVertexTexture3D(float x, float y, float z, float u, float v);
void addVertexTextureColour3D(float x, float y, float z, float u, float v, uint32_t colour, double alpha);
void addVertexNormal3D(float x, float y, float z, float nx, float ny, float nz);
void addVertexNormalColour3D(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, double alpha);
void addVertexNormalTexture3D(float x, float y, float z, float nx, float ny, float nz, float u, float v);
void addVertexNormalTextureColour3D(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                    uint32_t colour, double alpha);
// Draws the gathered vertices (or hands them to the recording node); the store
// keeps them, so a second call draws them again. Kinds outside 1..6 draw nothing.
void endPrimitive3D();
// Draws what is gathered and restarts with the vertices the kind carries.
void flushContinuePrimitive3D();
// A draw-colour vertex with mapped (u, v) at the write cursor; the count follows the cursor.
void writeShapeVertex3D(float x, float y, float z, float nx, float ny, float nz, float u, float v);

/*
 * Gathers the vertices of one 3D primitive at a time in a single global store and passes the
 * result to the vertex batch or, while a model is recording, to its cache node. beginPrimitive3D
 * resets the store and settles kind, texture and capacity, so it has to come before any vertex.
 * The add functions meet in one helper that flushes a full store and carries on; block shapes
 * write through a separate cursor. Because the store is shared, primitives cannot be nested.
 */
#include "graphics/draw3d/primitives_3d.h"

#include <algorithm>
#include <cstring>

#include "data/texture_pages.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/textures/device_texture.h"

VertexStore3D vertexStore3D;
void (*appendModelCacheVertices)(ModelCacheNode*, int32_t, int32_t, const LitTexturedVertex*) = nullptr;

namespace {

// Holds a clamped copy of a test table, so the caller's array need not outlive the call that
// installs it.
int32_t testCapacities[kPrimitiveKinds3D] = {};
const int32_t* capacityTable = kPrimitiveCapacity3D;

// The draw colour marks its vertices with bit 0 clear, so cached models can be recoloured.
uint32_t drawColourMarked() { return drawState.drawColour & ~1u; }
// An own colour carries bit 0 of the engine colour set, bit 16 of the device word.
uint32_t ownColourMarked(uint32_t colour, double alpha) {
    return engineColourToDevice(colour | 1u, alphaToByte(alpha));
}

// Maps (u, v) from the entry's rectangle to its whole page: with source x 64, target width 32 and
// page width 256, u = 0.5 becomes (64 + 16) / 256 = 0.3125. Without an entry or a positive page
// size the values stay as given.
void mapUv(LitTexturedVertex& vertex, float u, float v) {
    const VertexStore3D& s = vertexStore3D;
    vertex.u = u;
    vertex.v = v;
    if (!s.entry || !(s.pageWidth > 0.0f) || !(s.pageHeight > 0.0f)) return;
    vertex.u = (float(s.entry->sourceX()) + u * float(s.entry->targetWidth())) / s.pageWidth;
    vertex.v = (float(s.entry->sourceY()) + v * float(s.entry->targetHeight())) / s.pageHeight;
}

void add(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v, bool mapped) {
    VertexStore3D& s = vertexStore3D;
    // Flushing before the write rather than after it means a primitive that exactly fills the
    // store is drawn once, by its end call. A kind with capacity 0 comes through here for each
    // vertex and draws nothing.
    if (s.count >= s.capacity) flushContinuePrimitive3D();
    // Capacities stay within the store, and a flush leaves at most 3 vertices.
    LitTexturedVertex& vertex = s.vertices[std::min(s.count, kVertexStore3DSize - 1)];
    vertex = LitTexturedVertex{x, y, z, nx, ny, nz, colour, u, v};
    if (mapped) mapUv(vertex, u, v);
    s.count = std::min(s.count + 1, kVertexStore3DSize);
}

}  // namespace

int32_t primitiveCapacity3D(int32_t kind) {
    return kind >= 0 && kind < kPrimitiveKinds3D ? capacityTable[kind] : 0;
}

void setPrimitiveCapacityTable3DForTesting(const int32_t* table) {
    if (!table) {
        capacityTable = kPrimitiveCapacity3D;
        return;
    }
    for (int32_t i = 0; i < kPrimitiveKinds3D; ++i) testCapacities[i] = std::clamp(table[i], 0, kVertexStore3DSize);
    capacityTable = testCapacities;
}

// The recording node is left alone here, so one recording can span many primitives. Texture fields
// are cleared first, so each early return below leaves an untextured primitive.
void beginPrimitive3D(int32_t kind, TextureHandle texture) {
    VertexStore3D& s = vertexStore3D;
    s.count = 0;
    s.cursor = 0;
    s.kind = kind;
    s.texture = -1;
    s.entry = nullptr;
    s.pageWidth = s.pageHeight = 0.0f;
    s.capacity = primitiveCapacity3D(kind);
    if (texture == kNoTextureHandle) return;
    if (textureExists(texture)) {
        s.texture = texture;
        return;
    }
    const TexturePageEntry* entry = pageEntryOfHandle(texture);
    if (!entry) return;  // names no texture: drawn untextured
    // A page entry of an unloaded texture draws untextured with (u, v) as given.
    if (!textureExists(entry->texture())) return;
    const DeviceTexture* device = getDeviceTexture(entry->texture());
    if (!device) return;
    s.entry = entry;
    s.texture = entry->texture();
    s.pageWidth = float(device->width());
    s.pageHeight = float(device->height());
}

// The draw colour is read per vertex, so a change between two calls affects later vertices only.
// Passing false keeps (0, 0) instead of moving it to the entry's corner of the page.
void addVertex3D(float x, float y, float z) { add(x, y, z, 0, 0, 0, drawColourMarked(), 0, 0, false); }

void addVertexColour3D(float x, float y, float z, uint32_t colour, double alpha) {
    add(x, y, z, 0, 0, 0, ownColourMarked(colour, alpha), 0, 0, false);
}

void addVertexTexture3D(float x, float y, float z, float u, float v) {
    add(x, y, z, 0, 0, 0, drawColourMarked(), u, v, true);
}

void addVertexTextureColour3D(float x, float y, float z, float u, float v, uint32_t colour, double alpha) {
    add(x, y, z, 0, 0, 0, ownColourMarked(colour, alpha), u, v, true);
}

void addVertexNormal3D(float x, float y, float z, float nx, float ny, float nz) {
    add(x, y, z, nx, ny, nz, drawColourMarked(), 0, 0, false);
}

void addVertexNormalColour3D(float x, float y, float z, float nx, float ny, float nz, uint32_t colour,
                             double alpha) {
    add(x, y, z, nx, ny, nz, ownColourMarked(colour, alpha), 0, 0, false);
}

void addVertexNormalTexture3D(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    add(x, y, z, nx, ny, nz, drawColourMarked(), u, v, true);
}

void addVertexNormalTextureColour3D(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                    uint32_t colour, double alpha) {
    add(x, y, z, nx, ny, nz, ownColourMarked(colour, alpha), u, v, true);
}

void endPrimitive3D() {
    const VertexStore3D& s = vertexStore3D;
    if (s.kind < 1 || s.kind > 6 || s.count < 1) return;
    if (s.recordingNode) {
        if (appendModelCacheVertices) appendModelCacheVertices(s.recordingNode, s.kind, s.count, s.vertices);
        return;
    }
    // The texture is looked up again because it may have been unloaded since the begin call; the
    // primitive then goes out with a null texture.
    const DeviceTexture* texture = textureExists(s.texture) ? getDeviceTexture(s.texture) : nullptr;
    void* out = allocBatchVertices(s.kind, texture, int32_t(sizeof(LitTexturedVertex)), s.count);
    if (out) std::memcpy(out, s.vertices, sizeof(LitTexturedVertex) * size_t(s.count));
}

// The carried vertices are copied out first, since the restart overwrites the front of the store.
// The list kinds carry nothing, which fits their stored capacities: 1000 is whole lines and 999 is
// 333 whole triangles.
void flushContinuePrimitive3D() {
    VertexStore3D& s = vertexStore3D;
    const int32_t n = s.count;
    LitTexturedVertex carried[3];
    int32_t kept = 0;
    switch (s.kind) {
        case 3:  // line strip: the last vertex starts the next segment
            if (n >= 1) carried[kept++] = s.vertices[n - 1];
            break;
        case 5:  // triangle strip: an odd count repeats a vertex so the winding keeps alternating
            if (n >= 2) {
                carried[kept++] = s.vertices[n - 2];
                // With vertices 0 to 4 the next triangle, (3, 4, 5), has odd winding. Carrying 3,
                // 3, 4 puts an empty triangle first, so (3, 4, 5) is again the second one and
                // keeps its facing.
                if (n % 2 == 1) carried[kept++] = s.vertices[n - 2];
                carried[kept++] = s.vertices[n - 1];
            }
            break;
        case 6:  // triangle fan: the hub and the last rim vertex
            if (n >= 2) {
                carried[kept++] = s.vertices[0];
                carried[kept++] = s.vertices[n - 1];
            }
            break;
        default: break;
    }
    endPrimitive3D();
    for (int32_t i = 0; i < kept; ++i) s.vertices[i] = carried[i];
    s.count = kept;
}

void writeShapeVertex3D(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    VertexStore3D& s = vertexStore3D;
    // There is no flush on this path: vertices beyond the store size are dropped. Vertices from
    // the add functions do not move the cursor, so mixing both in one primitive would overwrite
    // them.
    if (s.cursor >= kVertexStore3DSize) return;
    LitTexturedVertex& vertex = s.vertices[s.cursor++];
    vertex = LitTexturedVertex{x, y, z, nx, ny, nz, drawColourMarked(), u, v};
    mapUv(vertex, u, v);
    s.count = s.cursor;
}

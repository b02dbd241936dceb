#pragma once
// 3D models: recorded lists of drawing commands that scripts build, save to
// and load from a text file, and draw at a position with a texture. The first
// draw with a texture replays the commands once into a cache node of vertex
// lists; later draws with that texture draw the node's device buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/device/vertex_layouts.h"
#include "graphics/textures/texture_table.h"

namespace platform {
class RenderVertexBuffer;
}
struct DeviceTexture;

enum Model3DCommandType : int32_t {
    kModelPrimitiveBegin = 0,
    kModelPrimitiveEnd = 1,
    kModelVertex = 2,
    kModelVertexColour = 3,
    kModelVertexTexture = 4,
    kModelVertexTextureColour = 5,
    kModelVertexNormal = 6,
    kModelVertexNormalColour = 7,
    kModelVertexNormalTexture = 8,
    kModelVertexNormalTextureColour = 9,
    kModelBlock = 10,
    kModelCylinder = 11,
    kModelCone = 12,
    kModelEllipsoid = 13,
    kModelWall = 14,
    kModelFloor = 15,
};

// A slot holds a 32-bit float, or a 32-bit integer for the integer slots.
union ModelSlot {
    float f;
    int32_t i;
};
constexpr int32_t kModelSlotCount = 10;

struct Model3DCommand {
    int32_t type = 0;
    ModelSlot s[kModelSlotCount] = {};
};

// Whether slot k (0-based) of a command type holds an integer: the colour of
// the coloured vertices, closed and steps of cylinders and cones, steps of ellipsoids.
bool isModelIntegerSlot(int32_t type, int32_t k);
// A real to a 32-bit integer by truncation, for every real: NaN 0, out-of-range values saturated.
int32_t saturatingInt32(double value);

// One vertex list of a cache node: the vertices, their device buffer (made at
// the first draw), the count and the capacity.
struct ModelVertexList {
    LitTexturedVertex* vertices = nullptr;
    platform::RenderVertexBuffer* buffer = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

// n = 0 changes nothing; n = -1 shrinks the array to fit; n > 0 makes room for n
// more (capacity n when it was 0, then doubled until it holds count + n) and
// adds n to the count; the caller writes the n vertices at the old count. The
// array, or null when n > 0 could not be met (count unchanged then).
LitTexturedVertex* growVertexArray(ModelVertexList& list, int32_t n);

// Recorded colour of a node whose vertices all carry their own colours.
constexpr uint32_t kModelNodeOwnColours = 0xFFFFFFFFu;

// The vertices of a model as drawn with one texture.
struct ModelCacheNode {
    ModelCacheNode* next = nullptr;
    ModelCacheNode* previous = nullptr;
    uint32_t recordedColour = uint32_t(-2);  // device draw colour, bit 0 clear; odd: never recoloured
    TextureHandle textureKey = kNoTextureHandle;
    DeviceTexture* deviceTexture = nullptr;
    ModelVertexList triangles, lines, points;

    // Takes a closed primitive from the 3D vertex store: strips and fans become lists.
    void appendVertices(int32_t kind, int32_t n, const LitTexturedVertex* vertices);
    // The vertices carrying the recorded colour take the new one; buffers are rebuilt at the next draw.
    void recolour(uint32_t colour);
    // Releases the buffers and frees the arrays.
    void destroy();
};

// Owning doubly linked list of a model's cache nodes.
struct ModelNodeList {
    ModelCacheNode* head = nullptr;
    ModelCacheNode* tail = nullptr;
    int32_t count = 0;
};

struct Model3D {
    int32_t count = 0;
    int32_t capacity = 0;
    Model3DCommand** commands = nullptr;  // each owned by the model
    ModelNodeList nodes;

    Model3D() = default;
    ~Model3D() { clear(); }
    Model3D(const Model3D&) = delete;
    Model3D& operator=(const Model3D&) = delete;

    // Grows to 32 entries when empty, else doubles; the cache nodes are not touched.
    void appendCommand(int32_t type, const ModelSlot (&slots)[kModelSlotCount]);
    void appendCommand(int32_t type, std::initializer_list<float> reals);
    // Frees every command and every cache node.
    void clear();
    // The text file: "100", the count, then per command its type and ten slots.
    std::string text() const;
    bool saveText(const std::string& path) const;
    // Clears first; false when the file is missing or empty or its first line is not exactly 100.
    bool loadText(const std::string& path);
    bool loadTextBytes(const uint8_t* data, size_t size);
    void draw(float x, float y, float z, TextureHandle texture);
};

// Models by index; an empty slot is null.
struct ModelTable {
    std::vector<Model3D*> slots;
    size_t firstFree = 0;  // no free slot below it
};
extern ModelTable modelTable;

int32_t createModel();
void destroyModel(int32_t index);
// The model at an index, or null for a bad index or an empty slot.
Model3D* getModel(int32_t index);
void clearModel(int32_t index);
bool saveModel(int32_t index, const std::string& path);
bool loadModel(int32_t index, const std::string& path);
void drawModel(int32_t index, float x, float y, float z, TextureHandle texture);
// Frees every model (shutdown and tests).
void destroyAllModels();

void addModelPrimitiveBegin(int32_t index, int32_t kind);
void addModelPrimitiveEnd(int32_t index);
void addModelVertex(int32_t index, float x, float y, float z);
void addModelVertexColour(int32_t index, float x, float y, float z, int32_t colour, float alpha);
void addModelVertexTexture(int32_t index, float x, float y, float z, float u, float v);
void addModelVertexTextureColour(int32_t index, float x, float y, float z, float u, float v, int32_t colour,
                                 float alpha);
void addModelVertexNormal(int32_t index, float x, float y, float z, float nx, float ny, float nz);
void addModelVertexNormalColour(int32_t index, float x, float y, float z, float nx, float ny, float nz,
                                int32_t colour, float alpha);
void addModelVertexNormalTexture(int32_t index, float x, float y, float z, float nx, float ny, float nz, float u,
                                 float v);
void addModelVertexNormalTextureColour(int32_t index, float x, float y, float z, float nx, float ny, float nz,
                                       float u, float v, int32_t colour, float alpha);
void addModelBlock(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                   float vrepeat);
void addModelCylinder(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                      float vrepeat, bool closed, int32_t steps);
void addModelCone(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                  float vrepeat, bool closed, int32_t steps);
void addModelEllipsoid(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                       float vrepeat, int32_t steps);
void addModelWall(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                  float vrepeat);
void addModelFloor(int32_t index, float x1, float y1, float z1, float x2, float y2, float z2, float hrepeat,
                   float vrepeat);

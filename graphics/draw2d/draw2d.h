#pragma once
// The 2D draw state (draw colour and alpha, primitive offset, circle precision)
// and every untextured 2D shape: points, lines, triangles, rectangles,
// ellipses, rounded rectangles, arrows, buttons and health bars, plus the user
// primitive a game builds vertex by vertex. All of it goes into the pending
// vertex batch.
#include <cstdint>

#include "graphics/device/vertex_layouts.h"
#include "graphics/textures/texture_table.h"

struct TexturePageEntry;

// The stored constants the shapes use.
constexpr double kHealthBarFullAmount = 100.0;     // the amount of a full health bar
constexpr float kArrowHeadWidthDivisor = 3.0f;     // the head is 2 x size / divisor wide
constexpr uint32_t kButtonDarkColour = 0x808080;   // engine colour of a button's shaded half
constexpr float kButtonBevelWidth = 2.0f;
constexpr float kFarEdgeNudge = 0.01f;             // whole-number far edges move out by this
constexpr int32_t kUserPrimitiveCapacity = 1001;   // vertices kept by the user primitive
constexpr int32_t kDefaultCirclePrecision = 24;
constexpr int32_t kMaxCirclePrecision = 64;

// Process-wide draw state. Colours in device order (0xAARRGGBB).
struct DrawState {
    uint32_t drawColour = 0xFF000000;  // the draw alpha in the top byte
    uint8_t drawAlpha = 255;
    float primitiveOffsetX = 0.0f;
    float primitiveOffsetY = 0.0f;
};
extern DrawState drawState;

// Segments (a multiple of 4 from 4 to 64) and the cosines and sines of
// 2 pi i / segments for i = 0 .. segments.
struct CirclePrecision {
    int32_t segments = 0;
    float cosines[kMaxCirclePrecision + 1] = {};
    float sines[kMaxCirclePrecision + 1] = {};
};
extern CirclePrecision circlePrecision;

struct UserPrimitive {
    int32_t kind = 0;
    TexturedVertex vertices[kUserPrimitiveCapacity] = {};
    int32_t count = 0;
    int32_t texture = -1;                     // texture-table id, -1 for none
    const TexturePageEntry* entry = nullptr;  // maps texture coordinates when set
    float pageWidth = 0.0f, pageHeight = 0.0f;
};
extern UserPrimitive userPrimitive;

// Colour words: engine colours are 0x00BBGGRR, device colours 0xAARRGGBB.
uint32_t engineColourToDevice(uint32_t colour, uint32_t alpha);
uint32_t rgbaToDevice(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
uint32_t replaceAlphaByte(uint32_t colour, uint32_t alpha);
uint32_t swapColourRedBlue(uint32_t colour);
// trunc(clamp(alpha, 0, 1) x 255); NaN gives 0.
uint8_t alphaToByte(double alpha);
// Each channel blended and rounded to nearest, ties to even; 0x00BBGGRR.
uint32_t blendColoursRounded(uint32_t a, uint32_t b, float t);

// Draw state.
uint32_t makeColour(uint32_t r, uint32_t g, uint32_t b);
void setDrawColour(uint32_t colour);
void setDrawAlpha(double alpha);
void setDrawColourRgb(uint32_t r, uint32_t g, uint32_t b);
void setDrawColourRgba(uint32_t r, uint32_t g, uint32_t b, double alpha);
uint32_t getDrawColour();  // 0xAABBGGRR
uint32_t getDrawRed();
uint32_t getDrawGreen();
uint32_t getDrawBlue();
uint32_t getDrawColourDevice();
float getDrawAlpha();
// Both primitive offsets; the render device sets them with a projection.
void setPrimitiveOffsets(float offset);
// The colour's top byte is the alpha.
void clearScreen(uint32_t colour);
void clearScreenAlpha(uint32_t colour, double alpha);
void clearScreenUnflushed(uint32_t colour);
void setCirclePrecision(int32_t n);
void initCirclePrecision();

// Shapes. Colours are engine colours drawn with the draw alpha, except the
// device colours of the two "Coloured" ellipse and rounded-rectangle forms.
void drawPoint(float x, float y);
void drawPointColour(float x, float y, uint32_t colour);
void drawLine(float x1, float y1, float x2, float y2);
void drawLineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void drawLineWidth(float x1, float y1, float x2, float y2, float width);
void drawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void drawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void drawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                        uint32_t c3, bool outline);
void drawRectangle(float x1, float y1, float x2, float y2, bool outline);
void drawRectangleColoured(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, bool outline);
void drawEllipseColoured(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void drawEllipse(float x1, float y1, float x2, float y2, bool outline);
void drawEllipseGradient(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void drawCircle(float x, float y, float r, bool outline);
void drawCircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline);
void drawRoundRectColoured(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                           uint32_t centre, uint32_t edge, bool outline);
void drawRoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline);
void drawRoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                         uint32_t centre, uint32_t edge, bool outline);
void drawArrow(float x1, float y1, float x2, float y2, float size);
void drawButton(float x1, float y1, float x2, float y2, bool raised);
void drawHealthBar(float x1, float y1, float x2, float y2, double amount, uint32_t back, uint32_t low,
                   uint32_t middle, uint32_t high, int32_t direction, bool showBack, bool showBorder);

// The user primitive. The handle is a texture id, -1 for none or a page-entry
// handle; anything else is a fatal runtime error.
void beginPrimitive(int32_t kind, TextureHandle handle);
void addPrimitiveVertex(float x, float y);
void addPrimitiveVertexColour(float x, float y, uint32_t colour, double alpha);
void addPrimitiveVertexTextured(float x, float y, float u, float v);
void addPrimitiveVertexTexturedColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void endPrimitive();
void mapPrimitiveUv(TexturedVertex& vertex, float u, float v);

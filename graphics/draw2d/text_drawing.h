#pragma once
// Text layout and drawing: UTF-8 text is turned into 16-bit lines (at '#',
// carriage returns and line feeds, and by word wrap when a width is given),
// placed by the current alignment and drawn glyph by glyph, as textured quads
// straight into the vertex batch or, for sprite fonts, as sprite frames.
//
#include <cstdint>
#include <vector>

class Font;

// The drawing state of the module (main thread).
struct TextDrawState {
    int32_t currentFont = -1;  // -1: the built-in font
    int32_t hAlign = 0;        // 0 left, 1 centre, 2 right
    int32_t vAlign = 0;        // 0 top, 1 middle, 2 bottom
    Font* builtInFont = nullptr;
    Font* resolvedFont = nullptr;
};
extern TextDrawState textDrawState;

void setDrawFont(int32_t id);
void setTextHAlign(int32_t value);
void setTextVAlign(int32_t value);
// Font -1, both alignments 0, draw colour opaque black and draw alpha 255 (game end).
void resetTextDrawState();
// Forgets the built-in font (the font module owns it and its texture and frees
// them in shutdownFonts, just before), then resetTextDrawState (shutdown).
void shutdownText();
// Builds the built-in font once; it, or null when it could not be built.
Font* createDefaultFont();
// The current font when its id names one, else the built-in font.
Font* resolveDrawFont();

// The lines of one text: a 16-bit buffer the list owns, each line ending at
// a zero written into it. Lines are kept as offsets, so the buffer may grow.
class TextLineList {
public:
    void init() { clear(); }
    void clear();
    void append(int32_t start);
    int32_t count() const { return int32_t(starts.size()); }
    // Line n, null past the end.
    const uint16_t* lineAt(int32_t n) const;

    std::vector<uint16_t> buffer;
    std::vector<int32_t> starts;
};

// This wrap width (and every negative one) means no wrapping.
constexpr int32_t kNoWrapWidth = 10000000;
// What a character above U+FFFF draws and measures as.
constexpr uint16_t kReplacementGlyph = 0x25AF;

// The advance of one character, for wrapping.
using GlyphAdvanceFunction = int32_t (*)(const void* context, uint16_t code);
// Splits a copy of the text (the caller's text is never changed) into the list
// with the resolved font's advances; a null text leaves the list untouched.
void splitTextLines(const char* text, int32_t wrapWidth, TextLineList& list);
// The same with any advance function.
void splitTextLines(const char* text, int32_t wrapWidth, TextLineList& list, GlyphAdvanceFunction advance,
                    const void* context);

int32_t textWidth(const char* text, int32_t separation, int32_t wrapWidth);
int32_t textHeight(const char* text, int32_t separation, int32_t wrapWidth);
void drawText(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void drawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                         float yscale, float angle);
void drawTextColoured(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, int32_t c1,
                      int32_t c2, int32_t c3, int32_t c4, float alpha);
void drawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                 float xscale, float yscale, float angle, int32_t c1, int32_t c2, int32_t c3,
                                 int32_t c4, float alpha);

// Below this |angle| in degrees a transformed line is drawn unrotated.
constexpr float kTextNoRotationAngle = 0.0001f;

// One line of a font (engine colours 0x00BBGGRR, alpha 0..1, angles in
// degrees); a null font or line draws nothing.
void fontDrawString(Font* font, float x, float y, const uint16_t* line, int32_t colour, float alpha);
void fontDrawStringTransformed(Font* font, float x, float y, const uint16_t* line, float xscale, float yscale,
                               float angle, int32_t colour, float alpha);
void fontDrawStringColoured(Font* font, float x, float y, const uint16_t* line, int32_t c1, int32_t c2, int32_t c3,
                            int32_t c4, float alpha);
void fontDrawStringTransformedColoured(Font* font, float x, float y, const uint16_t* line, float xscale,
                                       float yscale, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                                       float alpha);

// The debug overlay's timing zone around plain and transformed text; host/
// fills it, null hooks time nothing.
struct TextZoneHooks {
    void (*beginZone)(uint32_t colour, const char* name) = nullptr;
    void (*endZone)() = nullptr;
};
extern TextZoneHooks textZoneHooks;

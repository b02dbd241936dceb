// Text drawing against the least work that shows the same glyphs: frames of
// 2,000 glyphs drawn through drawText (a page font; a TrueType font whose atlas
// already holds every character; a TrueType font shown more distinct
// characters than its atlas has cells; coloured text through
// drawTextColoured), each against a baseline that writes the same quads from a
// filled atlas into one vertex array and draws it in one call. Every frame ends
// with glFinish, so both sides pay for the drawing they cause.
//
// Prints NAME PLAYFORM_US BASELINE_US RATIO (microseconds per frame).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "data/font.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/glyph_atlas.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/textures/font_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "platform/render_api.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kLines = 40, kPerLine = 50;  // 2,000 glyphs
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Read by fontHooks.renderFrame and advanced once per timed frame on both sides. The warm-up
// frames in main leave it at 0.
uint32_t frameNumber = 0;

// What the baseline knows of a character: its quad relative to the pen and its texels.
struct BaselineGlyph {
    float left, top, right, bottom, u0, v0, u1, v1, advance;
};

// One text with its font, drawn by both sides. main fills in text after codes, and fillBaseline
// sets texture, glyphs and distinct from the font's state after a first draw.
struct Case {
    const char* name;
    Font* font = nullptr;
    std::string text;             // kLines lines of kPerLine characters, '#' between
    std::vector<uint16_t> codes;  // the same characters, without the breaks
    bool coloured = false;
    const DeviceTexture* texture = nullptr;
    // Has 65,536 entries so that a 16-bit code indexes it without a range check. A character the
    // font lacks keeps an all-zero entry: an empty quad that does not move the pen.
    std::vector<BaselineGlyph> glyphs = std::vector<BaselineGlyph>(65536);  // by code
    size_t distinct = 0;
};

std::string utf8Of(const std::vector<uint16_t>& codes) {
    std::string out;
    char buffer[8];
    for (size_t i = 0; i < codes.size(); ++i) {
        // The break goes before characters 50, 100 and so on but not before the first, so 2,000
        // codes give 40 lines with 39 breaks. baselineFrame starts new lines by the same test.
        if (i && i % kPerLine == 0) out += '#';
        char* cursor = buffer;
        utf8Encode(&cursor, codes[i]);
        out.append(buffer, cursor);
    }
    return out;
}

// Printable ASCII without the line-break characters.
std::vector<uint16_t> asciiCodes() {
    std::vector<uint16_t> codes;
    // Runs on the number of codes kept, not on i, because two characters of each cycle of 94 are
    // dropped. The codes cover 33 to 126, so the text has 92 distinct characters and no spaces.
    for (int i = 0; int(codes.size()) < kLines * kPerLine; ++i) {
        uint16_t c = uint16_t(33 + i % 94);
        if (c != '#' && c != '\\') codes.push_back(c);
    }
    return codes;
}

bool readAbsolute(const char* path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t block[65536];
    size_t n;
    bytes.clear();
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return true;
}

// A page font on a 256 x 128 sheet: 95 glyphs of 8 x 12 on a grid.
Font* makePageFont() {
    std::vector<uint8_t> texels(256 * 128 * 4);
    // Every fourth byte is alpha: texels 0, 3, 6 and so on are transparent and the others opaque,
    // so the glyphs have both kinds. The colour bytes just vary with i.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i % 4 == 3 ? ((i / 4) % 3 ? 255 : 0) : i * 31);
    const int32_t texture = createTextureFromPixels(256, 128, texels.data(), texels.size());
    std::vector<uint8_t> metrics;
    // Four bytes a glyph: x, y, width, height, with 32 glyphs to a row. Glyph 33 gets x = 33 % 32
    // * 8 = 8 and y = 33 / 32 * 12 = 12. The largest x is 248, which still fits a byte.
    for (int i = 0; i < 95; ++i) metrics.insert(metrics.end(), {uint8_t(i % 32 * 8), uint8_t(i / 32 * 12), 8, 12});
    auto* font = new Font();
    font->initBuiltIn(metrics.data(), 32, 126, texture);
    return font;
}

// The baseline's table: every character's quad as the font has it now.
void fillBaseline(Case& c) {
    // Call this only after the font has drawn the text once, since the sheet and the glyph
    // positions are read as they stand. A font with a page entry takes its texture from there,
    // others from textureId.
    const TextureTableEntry& slot =
        *textureTable.entries[size_t(c.font->pageEntry ? c.font->pageEntry->texture() : c.font->textureId)];
    c.texture = slot.texture;
    const float tw = slot.texelWidth, th = slot.texelHeight;
    const float e = c.font->edgeInset;
    std::vector<bool> seen(65536);
    for (uint16_t code : c.codes) {
        if (seen[code]) continue;
        seen[code] = true;
        // Counted before the lookup, so characters missing from the font are included.
        ++c.distinct;
        const Glyph* g = c.font->findGlyph(code);
        if (!g) continue;
        const float x = float(g->x()), y = float(g->y()), w = float(g->width()), h = float(g->height());
        // The inset e moves the quad's edges and the texel rectangle's edges by the same amount,
        // so texels keep their scale. With x = 8, w = 8 and e = 0.5 the quad is 9 wide and covers
        // texels 7.5 to 16.5.
        c.glyphs[code] = {float(g->offset()) - e, -e, float(g->offset()) + w + e, h + e, (x - e) * tw, (y - e) * th,
                          (x + w + e) * tw, (y + h + e) * th, float(g->shift())};
    }
}

void baselineFrame(const Case& c) {
    // Reserves the whole frame at once: 2,000 codes of 6 vertices are 12,000. The loop must write
    // six for each code, even for a missing glyph, or part of the reserved space would stay unset.
    auto* v = static_cast<TexturedVertex*>(
        allocBatchVertices(PrimitiveKind::TriangleList, c.texture, 24, int32_t(c.codes.size()) * 6));
    float x = 0, y = 0;
    const float lineHeight = float(c.font->lineHeight());
    // A nominal line of 50 characters at 8 pixels, 400 in all, over which the coloured case
    // blends. A pen at x = 200 gets a blend amount of 0.5.
    const float width = float(kPerLine) * 8;
    for (size_t i = 0; i < c.codes.size(); ++i) {
        if (i && i % kPerLine == 0) {
            x = 0;
            y += lineHeight;
        }
        const BaselineGlyph& g = c.glyphs[c.codes[i]];
        uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF;
        if (c.coloured) {
            // The blend runs from the left colour to the right colour that playformFrame passes to
            // drawTextColoured. Red and blue are then swapped for the vertex format and the alpha
            // is set to opaque.
            left = 0xFF000000u | swapColourRedBlue(mergeColour(0x0000FF, 0xFF0000, x / width));
            right = 0xFF000000u | swapColourRedBlue(mergeColour(0x0000FF, 0xFF0000, (x + g.advance) / width));
        }
        const float l = x + g.left, r = x + g.right, t = y + g.top, b = y + g.bottom;
        // Two triangles share the diagonal from top left to bottom right: corners 0, 1, 2 and then
        // 2, 4, 0. Without an index buffer the two shared corners are written twice.
        v[0] = {l, t, 0, left, g.u0, g.v0};
        v[1] = {r, t, 0, right, g.u1, g.v0};
        v[2] = {r, b, 0, right, g.u1, g.v1};
        v[3] = v[2];
        v[4] = {l, b, 0, left, g.u0, g.v1};
        v[5] = v[0];
        v += 6;
        x += g.advance;
    }
}

void playformFrame(const Case& c) {
    if (c.coloured)
        drawTextColoured(0, 0, c.text.c_str(), -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1);
    else
        drawText(0, 0, c.text.c_str(), -1, -1);
}

void runFrames(benchmark::State& state, const Case* c, bool baseline) {
    // The cases run one after another and share textDrawState, so each run selects its own font
    // before its first frame.
    textDrawState.builtInFont = c->font;
    textDrawState.currentFont = -1;
    for (auto _ : state) {
        beginRenderFrame();
        ++frameNumber;
        if (baseline) baselineFrame(*c);
        else playformFrame(*c);
        endRenderFrame();
        glFinish();
    }
}

// Collects the mean real time of each run by name.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    // Keyed by the registered name alone, without the suffix that UseRealTime adds to the
    // displayed one, so main can look a case up. With repetitions, the mean is reported after the
    // single runs and replaces them.
    std::map<std::string, double> micros;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
                micros[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Set before the window is made, as SDL and Mesa read these while starting up. The final 0
    // keeps a value the caller has already set.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    benchmark::Initialize(&argc, argv);
    void* window = platform::createOpenGlWindow("text-draw", kWidth, kHeight);
    if (!window || !createRenderDevice(window, kWidth, kHeight, 0)) {
        std::fprintf(stderr, "no OpenGL device on this driver\n");
        return 1;
    }
    installTextureTableHooks();
    installSpriteGraphicsHooks();
    installFontGraphicsHooks();
    // Replaces the font file reader after the hooks are installed and before the first font is
    // added, so that kSans is opened by its absolute path.
    fontHooks.readFile = readAbsolute;
    fontHooks.renderFrame = [] { return frameNumber; };
    resetFontTable();
    Matrix4 projection = identityMatrix4();
    // Maps pixels with the origin at the top left to clip space: x = 320 gives 320 * 2 / 640 - 1 =
    // 0, y = 0 gives 1 and y = 480 gives -1.
    projection.m[0] = 2.0f / kWidth;
    projection.m[5] = -2.0f / kHeight;
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    beginRenderFrame();
    setTransform(0, identityMatrix4());
    setTransform(2, identityMatrix4());
    setTransform(1, projection);
    // White at full alpha matches the 0xFFFFFFFF that the baseline writes into its uncoloured
    // vertices.
    setDrawColour(0xFFFFFF);
    setDrawAlpha(1.0);
    endRenderFrame();

    Font* page = makePageFont();
    // The file is added twice to give the warm and churn cases a font each. With one font, the
    // churn text would compete for the cells the warm case needs filled.
    Font* sans = getFont(addFontFromFile(kSans, 14, false, false, 32, 127));
    Font* churn = getFont(addFontFromFile(kSans, 14, false, false, 32, 127));
    if (!sans || !sans->isTrueType() || !churn) {
        std::fprintf(stderr, "%s could not be loaded\n", kSans);
        return 1;
    }
    // More distinct characters than the atlas has cells, every frame.
    std::vector<uint16_t> many;
    for (int32_t i = 0; i < churn->glyphCount && int(many.size()) < kLines * kPerLine; ++i) {
        uint16_t code = churn->glyphTable[i]->code();
        // Codes above 0xA0 cannot be '#' or a backslash, so the text gets no line breaks beyond
        // those utf8Of adds.
        if (code > 0xA0) many.push_back(code);
    }
    while (int(many.size()) < kLines * kPerLine) many.push_back(many[many.size() % 500]);

    // The registered benchmarks hold pointers to these elements, so the array must stay in place
    // until RunSpecifiedBenchmarks has returned.
    static Case cases[4];
    const struct {
        const char* name;
        Font* font;
        std::vector<uint16_t> codes;
        bool coloured;
    } setups[4] = {{"page", page, asciiCodes(), false},
                   {"truetype-warm", sans, asciiCodes(), false},
                   {"truetype-churn", churn, many, false},
                   {"coloured", page, asciiCodes(), true}};
    for (int i = 0; i < 4; ++i) {
        cases[i].name = setups[i].name;
        cases[i].font = setups[i].font;
        cases[i].codes = setups[i].codes;
        cases[i].coloured = setups[i].coloured;
    }
    for (Case& c : cases) {
        c.text = utf8Of(c.codes);
        textDrawState.builtInFont = c.font;
        beginRenderFrame();
        playformFrame(c);  // warms the atlas
        endRenderFrame();
        fillBaseline(c);
    }
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/playform").c_str(), runFrames, &c, false)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string(c.name) + "/baseline").c_str(), runFrames, &c, true)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
    // Goes to stderr to keep stdout for the table. The churn case does its job only while the
    // distinct characters outnumber the cells.
    std::fprintf(stderr, "TrueType atlas: %d cells; the churn text shows %zu distinct characters\n",
                 churn->atlas->cellCount, cases[2].distinct);
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("NAME PLAYFORM_US BASELINE_US RATIO\n");
    for (const Case& c : cases) {
        // The names must match those registered above. A case that did not run, for instance under
        // a benchmark filter, reads as 0, and a zero baseline prints a ratio of 0.00. Times of 300
        // and 200 print 1.50, so above 1 playform is slower.
        const double p = table.micros[std::string(c.name) + "/playform"];
        const double b = table.micros[std::string(c.name) + "/baseline"];
        std::printf("%s %.0f %.0f %.2f\n", c.name, p, b, b > 0 ? p / b : 0.0);
    }
    // The state still points at the last font used, so it is cleared before the fonts are deleted.
    // The device and its window go last.
    textDrawState = TextDrawState{};
    delete page;
    resetFontTable();
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}

// Room drawing against raw OpenGL on the same context: a layer-mode room of
// 10,000 sprite instances and a 512 x 512 tilemap scrolled each frame, sprite
// and tile set on one texture page. The playform side draws whole frames with
// drawFrame (with the application surface, as games run, and without it) and,
// apart, walks the room's layers handing every element to its drawing routine;
// the raw side writes the same quads (the tilemap's visible cells and the
// 10,000 sprites) into one buffer upload and draws them in one call with the
// layer's own program and texture. Every frame ends with glFinish, so both
// sides pay for the drawing they cause.
//
// Prints NAME PLAYFORM_FPS RAW_GL_FPS RATIO (frames per second; the ratio is
// playform's rate over raw GL's).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "platform/render_api.h"
#include "tools/background_chunk.h"
#include "tools/data_file_builder.h"
#include "tools/runtime_load.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kInstances = 10000;
constexpr int kMapSide = 512;
constexpr int kTile = 16, kSetColumns = 8, kSetTiles = kSetColumns * kSetColumns;
constexpr int kSpriteTile = 9;  // the sprite's frame is this tile of the set's image
constexpr int kScrollStep = 3, kScrollRange = kMapSide * kTile - kWidth;

Room room;
Layer* tileLayer = nullptr;
Layer* spriteLayer = nullptr;
TilemapElement* tilemap = nullptr;
int64_t frameNumber = 0;

// A 128 x 128 image of 64 tiles, each a random colour with a darker diagonal.
std::vector<uint8_t> tilesetImage() {
    std::mt19937 random(7);
    std::vector<uint32_t> colours(kSetTiles);
    for (uint32_t& c : colours) c = random();
    const int side = kSetColumns * kTile;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const uint32_t c = colours[size_t(y / kTile * kSetColumns + x / kTile)];
            const int shade = x % kTile == y % kTile ? 2 : 1;
            rgba.insert(rgba.end(), {uint8_t((c & 0xFF) / shade), uint8_t((c >> 8 & 0xFF) / shade),
                                     uint8_t((c >> 16 & 0xFF) / shade), 255});
        }
    return rgba;
}

// The tile set packed onto a page by the builder's own packer, and a sprite
// whose one frame is a tile of the same page.
std::vector<uint8_t> buildGame(std::string& error) {
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = 2;
    BackgroundDeclaration set;
    set.name = "tiles";
    set.image = {"", kSetColumns * kTile, kSetColumns * kTile, tilesetImage()};
    set.format = 2;
    set.tileWidth = set.tileHeight = kTile;
    set.columns = kSetColumns;
    set.framesPerTile = 1;
    set.tileCount = kSetTiles;
    for (int t = 0; t < kSetTiles; ++t) set.frames.push_back(t);
    std::vector<BackgroundDeclaration> sets{set};
    std::vector<TexturePageRecord> pages;
    std::vector<TextureEntry> textures;
    packBackgroundImages(sets, pages, textures);
    TexturePageRecord frame = pages[size_t(sets[0].page)];
    frame.fields[0] = uint16_t(frame.fields[0] + kSpriteTile % kSetColumns * kTile);
    frame.fields[1] = uint16_t(frame.fields[1] + kSpriteTile / kSetColumns * kTile);
    for (int f : {2, 3, 6, 7, 8, 9}) frame.fields[f] = kTile;
    frame.fields[4] = frame.fields[5] = 0;
    pages.push_back(frame);
    sets[0].image = SpriteFrameImage{};
    game.backgrounds = sets;
    SpriteDeclaration sprite;
    sprite.name = "dot";
    sprite.width = sprite.height = kTile;
    sprite.pages.push_back(int32_t(pages.size() - 1));
    game.sprites.push_back(sprite);
    game.texturePages = pages;
    game.textures = textures;
    GameFiles files = buildGameFiles(game);
    error = files.error;
    return files.dataFile;
}

// The visible rectangle of the fixed view.
const ViewRect kView{0, 0, kWidth, kHeight};

void scroll() {
    ++frameNumber;
    tileLayer->x = -float(frameNumber * kScrollStep % kScrollRange);
}

// One whole frame of the room, with or without the application surface.
void roomFrame(bool surface) {
    applicationSurface.use = surface;
    beginRenderFrame();
    scroll();
    drawFrame();
    endRenderFrame();
    glFinish();
}
void roomFrameWithSurface() { roomFrame(true); }
void roomFrameWithoutSurface() { roomFrame(false); }

// The room's layers deepest first, every element through its routine.
void layerWalkFrame() {
    beginRenderFrame();
    scroll();
    for (Layer* layer = room.layers.last; layer; layer = layer->prev) {
        setDrawDepth(float(layer->depth));
        for (LayerElement* e = layer->elements.first; e; e = e->next) drawLayerElement(kView, layer, e);
    }
    endRenderFrame();
    glFinish();
}

// The hand-written side: the layer's program and texture, a vertex array and a
// buffer of its own, one upload and one draw per frame.
struct RawGl {
    GLuint program = 0, texture = 0, array = 0, buffer = 0;
    GLint savedArray = 0;
    std::vector<TexturedVertex> vertices;
    float texelWidth = 0, texelHeight = 0;
    float originU = 0, originV = 0;

    void init() {
        const Background& set = *getBackground(0);
        const TexturePageEntry& e = *set.pageEntry;
        texelWidth = textureTable.entries[size_t(e.texture())]->texelWidth;
        texelHeight = textureTable.entries[size_t(e.texture())]->texelHeight;
        originU = float(e.sourceX()) * texelWidth;
        originV = float(e.sourceY()) * texelHeight;
        // Learn the layer's program and texture names from a frame it draws.
        beginRenderFrame();
        drawBackgroundAt(set, 0, 0);
        flushBatch();
        glGetIntegerv(GL_CURRENT_PROGRAM, reinterpret_cast<GLint*>(&program));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&texture));
        endRenderFrame();
        const GLsizei stride = sizeof(TexturedVertex);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedArray);
        glGenVertexArrays(1, &array);
        glGenBuffers(1, &buffer);
        glBindVertexArray(array);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(platform::kAttributePosition);
        glVertexAttribPointer(platform::kAttributePosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(platform::kAttributeDiffuse);
        glVertexAttribPointer(platform::kAttributeDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(platform::kAttributeTexCoord0);
        glVertexAttribPointer(platform::kAttributeTexCoord0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(16));
        glBindVertexArray(GLuint(savedArray));
        vertices.reserve(size_t(kInstances + (kWidth / kTile + 2) * (kHeight / kTile + 2)) * 6);
    }

    void quad(float x, float y, int tile) {
        const float u0 = originU + float(tile % kSetColumns * kTile) * texelWidth;
        const float v0 = originV + float(tile / kSetColumns * kTile) * texelHeight;
        const float u1 = u0 + kTile * texelWidth, v1 = v0 + kTile * texelHeight;
        const float x1 = x + kTile, y1 = y + kTile;
        const uint32_t c = 0xFFFFFFFFu;
        vertices.insert(vertices.end(), {{x, y, 0, c, u0, v0},
                                         {x1, y, 0, c, u1, v0},
                                         {x, y1, 0, c, u0, v1},
                                         {x, y1, 0, c, u0, v1},
                                         {x1, y, 0, c, u1, v0},
                                         {x1, y1, 0, c, u1, v1}});
    }

    // The tilemap's visible cells at the layer's position, then every sprite.
    void frame() {
        beginRenderFrame();
        scroll();
        vertices.clear();
        const int x = int(tileLayer->x);
        const int firstColumn = -x / kTile, lastColumn = std::min((kWidth + kTile - x) / kTile, kMapSide);
        const int lastRow = std::min((kHeight + kTile) / kTile, kMapSide);
        for (int row = 0; row < lastRow; ++row)
            for (int column = firstColumn; column < lastColumn; ++column) {
                const uint32_t tile = tilemap->cells[row * kMapSide + column] & kTileIndexMask;
                if (tile) quad(float(x + column * kTile), float(row * kTile), int(tile));
            }
        for (LayerElement* e = spriteLayer->elements.first; e; e = e->next) {
            const Instance* i = static_cast<InstanceElement*>(e)->instance;
            quad(i->x, i->y, kSpriteTile);
        }
        glUseProgram(program);
        glBindVertexArray(array);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TexturedVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glBindVertexArray(GLuint(savedArray));
        endRenderFrame();
        glFinish();
    }
};
RawGl raw;

void rawFrame() { raw.frame(); }

void runFrames(benchmark::State& state, void (*frame)()) {
    for (auto _ : state) frame();
}

struct Line {
    const char* name;
    void (*frame)();
};
const Line kLines[] = {
    {"room", roomFrameWithSurface},
    {"room-no-surface", roomFrameWithoutSurface},
    {"layer-walk", layerWalkFrame},
};

// Collects the mean real time of each run by name.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> micros;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
                micros[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
};

// The pixels of the last frame a side drew, at one scroll position.
std::vector<uint8_t> pictureOf(void (*draw)()) {
    frameNumber = 41;
    draw();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data());
    return pixels;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    benchmark::Initialize(&argc, argv);
    void* window = platform::createOpenGlWindow("room-drawing", kWidth, kHeight);
    if (!window || !createRenderDevice(window, kWidth, kHeight, 0)) {
        std::fprintf(stderr, "no OpenGL device on this driver\n");
        return 1;
    }
    installTextureTableHooks();
    installSpriteGraphicsHooks();
    installBackgroundGraphicsHooks();
    std::string error;
    const std::vector<uint8_t> bytes = buildGame(error);
    if (bytes.empty() || !loadGameDataLikeTheRuntime(bytes, "room-drawing.data", error)) {
        std::fprintf(stderr, "the game did not build or load: %s\n", error.c_str());
        return 1;
    }
    const Background* set = getBackground(0);
    const Sprite* dot = getSprite(0);
    if (!set || !set->pageEntry || !dot || !dot->pageEntries ||
        dot->pageEntries[0]->texture() != set->pageEntry->texture()) {
        std::fprintf(stderr, "the sprite and the tile set are not on one texture page\n");
        return 1;
    }

    // The room: the tilemap's layer behind the instances' layer.
    initLayerPools();
    currentRoom = &room;
    room.width = kWidth;
    room.height = kHeight;
    createObjectType(0, "dot", nullptr)->spriteIndex = 0;
    spriteLayer = room.createLayer(0, "sprites");
    tileLayer = room.createLayer(100, "tiles");
    std::mt19937 random(11);
    for (int i = 0; i < kInstances; ++i)
        room.createInstanceOnLayer(float(random() % (kWidth - kTile)), float(random() % (kHeight - kTile)), spriteLayer,
                                   0);
    std::vector<uint32_t> cells(size_t(kMapSide) * kMapSide);
    for (uint32_t& cell : cells) cell = 1 + random() % (kSetTiles - 1);
    tilemap = acquireTilemapElement();
    tilemap->tilesetIndex = 0;
    tilemap->width = tilemap->height = kMapSide;
    tilemap->cells = cells.data();
    room.addLayerElement(tileLayer, tilemap, false);

    beginRenderFrame();
    setView2D(0, 0, kWidth, kHeight, 0);
    setTextureInterpolation(false);
    endRenderFrame();
    raw.init();
    const std::vector<uint8_t> theirs = pictureOf(rawFrame);
    for (const Line& line : kLines) {
        const std::vector<uint8_t> ours = pictureOf(line.frame);
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); i += 4)
            differing += ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1] || ours[i + 2] != theirs[i + 2];
        if (differing) std::fprintf(stderr, "warning: %s and raw GL differ in %zu pixels\n", line.name, differing);
    }

    // Each playform line is timed beside a raw GL run of its own, so that a
    // change in the machine's load falls on both.
    for (const Line& line : kLines) {
        benchmark::RegisterBenchmark((std::string(line.name) + "/playform").c_str(), runFrames, line.frame)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string(line.name) + "/raw-gl").c_str(), runFrames, rawFrame)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("NAME PLAYFORM_FPS RAW_GL_FPS RATIO\n");
    for (const Line& line : kLines) {
        const double p = table.micros[std::string(line.name) + "/playform"];
        const double r = table.micros[std::string(line.name) + "/raw-gl"];
        const double playformFps = p > 0 ? 1e6 / p : 0, rawFps = r > 0 ? 1e6 / r : 0;
        std::printf("%s %.1f %.1f %.2f\n", line.name, playformFps, rawFps, rawFps > 0 ? playformFps / rawFps : 0.0);
    }

    tilemap->cells = nullptr;
    room.resetToDefaults();
    currentRoom = nullptr;
    releaseLayerPools();
    releaseGameData();
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}

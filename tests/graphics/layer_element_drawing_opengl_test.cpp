// Layer element drawing on a real OpenGL context (Mesa on the offscreen
// driver), with a tile set and sprites made by the data-file builder: tilemaps
// with mirror, flip and rotation, the trimmed (slow) tile path, single tiles,
// tile and instance elements and the background fill, against Pillow composing
// the same images; batch use read from the batch, kept in ordinary memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tools/data_file_builder.h"
#include "vm/code_table.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace {

// The frame holds 6 x 4 whole tiles of 8 pixels. The Pillow steps further down repeat 48, 32 and
// the 8 and 10 pixel tile geometry as literals, so a change to these constants has to be carried
// into those strings as well.
constexpr int kWidth = 48, kHeight = 32;
// The tile set: 2 x 2 cells of 10 x 10 pixels, each an 8 x 8 tile in a 1-pixel border.
constexpr int kTile = 8, kBorder = 1, kCellSize = kTile + 2 * kBorder, kSetColumns = 2;
constexpr int kSetWidth = kSetColumns * kCellSize, kSetHeight = 2 * kCellSize;
// Animation: tile i at frame f is kFrames[i x 2 + f].
const std::vector<int32_t> kFrames = {0, 0, 1, 2, 2, 3, 3, 1};
constexpr int kSpriteWidth = 6, kSpriteHeight = 4;

// Every interior pixel distinct, borders magenta. The trimmable form has a
// transparent first column and a transparent extra row of cells below, so the
// builder trims it to an entry with an offset and a smaller size.
std::vector<uint8_t> tilesetRgba(bool trimmable) {
    // The trimmable picture is 20 x 30 rather than 20 x 20; rows 20 to 29 are the extra, wholly
    // transparent row of cells.
    const int height = trimmable ? kSetHeight + kCellSize : kSetHeight;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kSetWidth; ++x) {
            // Position inside the 10 x 10 cell: 0 and 9 are border, 1 to 8 belong to the tile.
            // Sampling one pixel too far therefore shows up as magenta.
            const int cx = x % kCellSize, cy = y % kCellSize;
            // The transparent column x = 0 lies in the border of the left cells, so trimming it
            // moves the stored picture without changing a pixel of any tile. That is what lets
            // both sets share one expected image.
            if (y >= kSetHeight || (trimmable && x == 0))
                rgba.insert(rgba.end(), {0, 0, 0, 0});
            else if (cx == 0 || cy == 0 || cx == kCellSize - 1 || cy == kCellSize - 1)
                rgba.insert(rgba.end(), {255, 0, 255, 255});
            else
                rgba.insert(rgba.end(),
                            {uint8_t(10 + x * 12), uint8_t(10 + y * 12), uint8_t((x * 7 + y * 13) % 200 + 40), 255});
        }
    return rgba;
}

// Red rises with x, and green with y in frame 0 but falls with y in frame 1, while blue is 20 or
// 220. A mirrored, flipped or wrong frame therefore gives different pixels.
std::vector<uint8_t> spriteFrameRgba(int frame) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSpriteHeight; ++y)
        for (int x = 0; x < kSpriteWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(30 + x * 40), uint8_t(frame ? 250 - y * 50 : 20 + y * 50),
                                     uint8_t(frame * 200 + 20), 255});
    return rgba;
}

// Python that defines tile(t): tile t of the untrimmed set image `im`.
const char* const kTileOfSet =
    "def tile(t):\n"
    "    c, r = t % 2, t // 2\n"
    "    return im.crop((1 + c * 10, 1 + r * 10, 9 + c * 10, 9 + r * 10))\n"
    "def place(t, x, y, mirror=0, flip=0, rotate=0):\n"
    "    p = tile(t)\n"
    "    if mirror: p = p.transpose(Image.Transpose.FLIP_LEFT_RIGHT)\n"
    "    if flip: p = p.transpose(Image.Transpose.FLIP_TOP_BOTTOM)\n"
    "    if rotate: p = p.transpose(Image.Transpose.ROTATE_270)\n"
    "    canvas.paste(p, (x, y), p)\n";

struct Cell {
    int tile;
    bool mirror, flip, rotate;
    // Packs the cell as tilemaps store it, the index in the low bits and one bit for each
    // transform; {2, false, true, false} becomes 2 | kTileFlipBit.
    uint32_t bits() const {
        return uint32_t(tile) | (mirror ? kTileMirrorBit : 0) | (flip ? kTileFlipBit : 0) |
               (rotate ? kTileRotateBit : 0);
    }
};

// A 4 x 2 map: every combination of the three bits over the three tiles.
const Cell kMapCells[8] = {
    {1, false, false, false}, {1, true, false, false}, {2, false, true, false}, {3, false, false, true},
    {1, true, true, true},    {2, true, false, true},  {3, false, true, true},  {2, true, true, false},
};
constexpr int kMapColumns = 4, kMapRows = 2;

// Pillow steps placing the map's cells at (x, y); the mirror bit is ignored when masked out.
std::string mapSteps(int x, int y, bool mirrorKept) {
    // The steps use the cell's tile number directly as the picture's tile, which holds only at
    // animation frame 0, where kFrames maps each tile to itself (entries 0, 2, 4 and 6 are 0, 1,
    // 2, 3).
    std::string steps = kTileOfSet;
    for (int i = 0; i < kMapColumns * kMapRows; ++i) {
        const Cell& c = kMapCells[i];
        // The booleans print as 0 or 1 and become place()'s arguments, which are applied as
        // mirror, flip, then turn. With the map at (7, 7), cell 5 is column 1 of row 1 and gives
        // place(2, 15, 15, 1, 0, 1).
        steps += "place(" + std::to_string(c.tile) + ", " + std::to_string(x + i % kMapColumns * kTile) + ", " +
                 std::to_string(y + i / kMapColumns * kTile) + ", " + std::to_string(c.mirror && mirrorKept) + ", " +
                 std::to_string(c.flip) + ", " + std::to_string(c.rotate) + ")\n";
    }
    return steps;
}

// The batch mode found by SetUp, put back by TearDown so that the ordinary-memory mode doesn't
// leak into tests of other suites.
int32_t savedBatchMode = 0;

// Each test starts inside an open render frame with a black target, the built game loaded and the
// view at the origin. It draws elements, checks how much is waiting in the batch, then calls
// frame() to flush and read the pixels. The order matters: once flushed, the batch no longer shows
// what was queued. A new fixture object is made for every test, while the window is shared by the
// suite.
class LayerElementDrawing : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "layer element test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        consoleEchoOff = true;
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        // The batch in ordinary memory, so that the vertices waiting in it can be read.
        savedBatchMode = getBatchBufferMode();
        // Has to come before any drawing, as lastQueuedQuad() reads the vertices straight from the
        // batch's memory.
        setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
        setTileMask(0x7FFFFFFF);
        beginRenderFrame();
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        view(0, 0);
        setTextureInterpolation(false);
        // Black has to match the pixels that the Pillow steps leave untouched; several tests
        // expect a frame with no steps at all.
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        setDrawAlpha(1.0);
        ASSERT_TRUE(load()) << scope.loadError;
    }
    void TearDown() override {
        endPixelTestFrame();
        setBatchBufferMode(savedBatchMode);
        // The instances belong to the fixture's room but refer to object types of the loaded game,
        // so they are removed while that game is still there.
        room.activeInstances.clear(1);
        // Instance tests point this global at the fixture's own room, which is destroyed with the
        // fixture; left set, it would dangle into the next test.
        currentRoom = nullptr;
        PendingDepthChanges.release();
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        backgroundImageHooks = BackgroundImageHooks{};
        setTileMask(0x7FFFFFFF);
    }

    // The view at (x, y) and the rectangle element drawing culls against.
    void view(int x, int y) {
        // The projection and the culling rectangle must move together, otherwise elements would be
        // culled against a place other than the one shown. view(100, 0) gives the rectangle 100,
        // 0, 148, 32.
        setView2D(float(x), float(y), kWidth, kHeight, 0);
        rect = ViewRect{x, y, x + kWidth, y + kHeight};
    }

    // Builds and loads one game with two tile sets that differ only in picture, one sprite of two
    // frames and one object using it. Sprite 0 and object 0 are used by number in the tests; the
    // tile sets are looked up by name.
    bool load() {
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 2;
        for (bool trimmable : {false, true}) {
            BackgroundDeclaration set;
            set.name = trimmable ? "trimmed" : "tiles";
            const std::vector<uint8_t> rgba = tilesetRgba(trimmable);
            // The height follows from the byte count: 1600 / 4 / 20 = 20 rows for the plain
            // picture and 2400 / 4 / 20 = 30 for the trimmable one.
            set.image = {"", kSetWidth, int32_t(rgba.size() / 4 / kSetWidth), rgba};
            set.format = 2;
            set.tileWidth = set.tileHeight = kTile;
            set.borderX = set.borderY = kBorder;
            set.columns = kSetColumns;
            set.framesPerTile = 2;
            // Four tiles with two frames each account for the eight entries of kFrames; the three
            // values have to change together.
            set.tileCount = 4;
            set.frames = kFrames;
            game.backgrounds.push_back(set);
        }
        SpriteDeclaration ship;
        ship.name = "ship";
        ship.images.push_back({"", kSpriteWidth, kSpriteHeight, spriteFrameRgba(0)});
        ship.images.push_back({"", kSpriteWidth, kSpriteHeight, spriteFrameRgba(1)});
        game.sprites.push_back(ship);
        ObjectDeclaration plain;
        plain.name = "plain";
        plain.sprite = 0;
        game.objects.push_back(plain);
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        if (!scope.loadBytes(files.dataFile, "layers.data")) return false;
        tiles = findBackgroundByName("tiles");
        trimmed = findBackgroundByName("trimmed");
        return getBackground(tiles) && getBackground(trimmed) && getSprite(0);
    }

    static std::vector<uint8_t> frame() {
        // Quads still waiting in the batch would be missing from the picture. The flush also
        // empties the batch, so the queued counts start from zero for the next drawing.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    static void clear() { clearRenderTargets(0xFF000000u, 1, 0, 7); }
    // The vertices waiting in the batch, and the quads they make.
    static int64_t queuedVertices() { return vertexBatch.primitiveKind != PrimitiveKind::None ? vertexBatch.written : 0; }
    // A quad is written as two separate triangles, hence six vertices.
    static int64_t queuedQuads() { return queuedVertices() / 6; }
    // The last quad waiting in the batch; null when there is none.
    static const LayerVertex* lastQueuedQuad() {
        // A different stride means that the waiting vertices are of another layout, and the cast
        // below would misread them.
        if (queuedVertices() < 6 || vertexBatch.stride != int32_t(sizeof(LayerVertex))) return nullptr;
        // Points at the first of the quad's six vertices: with 12 written, at vertex 6. The
        // pointer is good only until the batch is flushed or written again.
        return reinterpret_cast<const LayerVertex*>(vertexBatch.start) + (queuedVertices() - 6);
    }
    // Compares colour only; the fourth byte of each pixel is skipped. An image of the wrong size
    // ends the comparison at once, which also keeps the loop from reading past an empty result.
    static void expectFrame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance = 0) {
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        // Stops after five wrong pixels, so that a wholly wrong picture doesn't flood the log.
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(got[i + k]) - int(want[i + k])) > tolerance) {
                    ++wrong;
                    // The pixels are stored blue, green, red, so the channels are printed in
                    // reverse to read as red, green, blue.
                    ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn "
                                  << int(got[i + 2]) << "," << int(got[i + 1]) << "," << int(got[i]) << " expected "
                                  << int(want[i + 2]) << "," << int(want[i + 1]) << "," << int(want[i]);
                    // One report a pixel is enough, as it already prints all three channels.
                    break;
                }
    }
    // The source is the untrimmed picture even for drawings made from the trimmed set, so trimming
    // has to be invisible in the result.
    std::vector<uint8_t> pillowTiles(const char* name, const std::string& steps) const {
        return pillowFrame(name, tilesetRgba(false), kSetWidth, kSetHeight, "RGBA", kWidth, kHeight, steps);
    }
    std::vector<uint8_t> pillowSprite(const char* name, int spriteFrame, const std::string& steps) const {
        return pillowFrame(name, spriteFrameRgba(spriteFrame), kSpriteWidth, kSpriteHeight, "RGBA", kWidth, kHeight,
                           steps);
    }

    // The map of kMapCells on a tile set.
    TilemapElement mapOn(int32_t tileset) {
        // The cells live in the fixture's array, so the returned copy stays valid for the whole
        // test, but maps made by two calls share them. Writing to cells afterwards changes every
        // such map.
        TilemapElement map;
        map.tilesetIndex = tileset;
        map.width = kMapColumns;
        map.height = kMapRows;
        for (int i = 0; i < kMapColumns * kMapRows; ++i) cells[i] = kMapCells[i].bits();
        map.cells = cells;
        return map;
    }

    BuiltGameScope scope;
    Room room;
    ViewRect rect;
    int32_t tiles = -1, trimmed = -1;
    uint32_t cells[64] = {};
    static void* window;
};
void* LayerElementDrawing::window = nullptr;

// ---------------------------------------------------------------- tilemaps

TEST_F(LayerElementDrawing, TilemapCellsMirrorFlipAndTurnClockwiseLikePillowsTransposes) {
    Layer layer;
    layer.x = 3;
    layer.y = 2;
    TilemapElement map = mapOn(tiles);
    map.x = 4;
    map.y = 5;
    // Pins down the path under test: were the set to fall back to the slow form, the picture could
    // still be right and the fast path would go untested.
    ASSERT_EQ(tilesetTexCoords(getBackground(tiles)).form, TilesetTexCoords::Form::Fast);
    // Layer and map offsets add up, 3 + 4 and 2 + 5, which is why the expected map stands at (7,
    // 7).
    drawTilemapElement(rect, &layer, &map);
    EXPECT_EQ(queuedVertices(), 6 * 8) << "every cell drawn, the rest handed back";
    expectFrame(frame(), pillowTiles("map", mapSteps(7, 7, true)));
}

TEST_F(LayerElementDrawing, TileMaskWithoutTheMirrorBitDrawsEveryCellUnmirrored) {
    TilemapElement map = mapOn(tiles);
    map.x = 6;
    map.y = 9;
    // Removes just the mirror bit, leaving index, flip and turn. The cells themselves still hold
    // the bit, so the expected steps ignore it through mirrorKept.
    setTileMask(0x7FFFFFFF & ~kTileMirrorBit);
    drawTilemapElement(rect, nullptr, &map);
    expectFrame(frame(), pillowTiles("mask", mapSteps(6, 9, false)));
}

TEST_F(LayerElementDrawing, TrimmedTileSetDrawsTheUntrimmedSetsPixels) {
    // The trimmed page entry starts at column 1 and is shorter than its bounding box. The asserts
    // make sure that the builder really trimmed and that the slow form is chosen, without which
    // the comparison below would prove nothing.
    const Background* set = getBackground(trimmed);
    ASSERT_NE(set->pageEntry, nullptr);
    EXPECT_EQ(set->pageEntry->targetX(), 1) << "the builder trims the transparent column";
    EXPECT_LT(set->pageEntry->targetHeight(), set->pageEntry->boundingHeight());
    ASSERT_EQ(tilesetTexCoords(set).form, TilesetTexCoords::Form::Slow);

    TilemapElement fast = mapOn(tiles);
    fast.x = 5;
    fast.y = 3;
    // The position passed here is the whole position: the map's own x and y of 5 and 3 aren't
    // added to it, or the map would land at (10, 6).
    drawTilemapElementAt(rect, &fast, 5, 3, 0);
    EXPECT_EQ(queuedQuads(), 8);
    const std::vector<uint8_t> untrimmed = frame();
    clear();
    TilemapElement slow = mapOn(trimmed);
    drawTilemapElementAt(rect, &slow, 5, 3, 0);
    EXPECT_EQ(queuedQuads(), 8) << "one quad a tile through the background's general drawer";
    const std::vector<uint8_t> drawn = frame();
    // The first comparison holds the two paths to identical pixels, the second holds them to
    // Pillow, so an error common to both is still found.
    expectFrame(drawn, untrimmed);
    expectFrame(drawn, pillowTiles("trimmed", mapSteps(5, 3, true)));
}

TEST_F(LayerElementDrawing, AnimationFrameSelectsTheFrameTableEntry) {
    TilemapElement map;
    map.tilesetIndex = tiles;
    map.width = 3;
    map.height = 1;
    cells[0] = 1;
    cells[1] = 2;
    cells[2] = 3;
    map.cells = cells;
    // The entry is tile x 2 + frame: 1 x 2 + 1 = 3 holds 2, 2 x 2 + 1 = 5 holds 3 and 3 x 2 + 1 =
    // 7 holds 1.
    map.frame = 1;  // tiles 1, 2, 3 show 2, 3, 1
    drawTilemapElementAt(rect, &map, 0, 0, 0);
    expectFrame(frame(),
                pillowTiles("animated", std::string(kTileOfSet) + "place(2, 0, 0)\nplace(3, 8, 0)\nplace(1, 16, 0)\n"));
    clear();
    // The frame isn't wrapped for tilemaps: tile 1 reads entry 4 (2), tile 2 reads entry 6 (3),
    // and tile 3 would read entry 8 of a table with eight, so it is skipped.
    map.frame = 2;  // past the tile's entries: the next tile's, and past the table's end nothing
    drawTilemapElementAt(rect, &map, 0, 0, 0);
    expectFrame(frame(), pillowTiles("next", std::string(kTileOfSet) + "place(2, 0, 0)\nplace(3, 8, 0)\n"));
}

TEST_F(LayerElementDrawing, TilemapPartlyLeftOfTheViewWritesOnlyTheVisibleColumns) {
    // Six columns of 8 from x = -20: columns 0 and 1 end left of the view.
    TilemapElement map;
    map.tilesetIndex = tiles;
    map.width = 6;
    map.height = 2;
    for (int i = 0; i < 12; ++i) cells[i] = uint32_t(1 + i % 3);
    // Index 8 is column 2 of row 1, spanning x = -4 to 4. It is partly visible, so it is left out
    // for being empty and not by culling.
    cells[8] = 0;  // an empty visible cell
    map.cells = cells;
    drawTilemapElementAt(rect, &map, -20, 0, 0);
    EXPECT_EQ(queuedVertices(), 6 * 7) << "columns 2 to 5 of two rows, less the empty cell";
    std::string steps = kTileOfSet;
    // Cells left of the view may stay in the steps, since Pillow clips what is pasted outside the
    // canvas.
    for (int i = 0; i < 12; ++i)
        if (cells[i])
            steps += "place(" + std::to_string(cells[i]) + ", " + std::to_string(-20 + i % 6 * 8) + ", " +
                     std::to_string(i / 6 * 8) + ")\n";
    expectFrame(frame(), pillowTiles("left", steps));
}

TEST_F(LayerElementDrawing, TilemapLargerThanABatchIsWrittenInPieces) {
    // 200 x 55 cells to visit, more quads than one batch request holds: a
    // full piece, then one cut to the cells left. The view shows the last
    // rows, where the pieces meet; the very last cell is empty, so the last
    // piece hands one quad back.
    constexpr int kColumns = 200, kRows = 55;
    // 11000 cells need 66000 vertices. The check keeps the map from being shrunk until a single
    // piece would hold it.
    static_assert(kColumns * kRows * 6 > 65536);
    std::vector<uint32_t> big(size_t(kColumns) * kRows);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint32_t(1 + i % 3);
    big.back() = 0;
    TilemapElement map;
    map.tilesetIndex = tiles;
    map.width = kColumns;
    map.height = kRows;
    map.cells = big.data();
    // Places the map's bottom right corner on the frame's: x = 48 - 1600 = -1552 and y = 32 - 440
    // = -408.
    const int x = kWidth - kColumns * kTile, y = kHeight - kRows * kTile;
    // Covers the whole map instead of the view, so that culling doesn't cut the work down to a few
    // tiles and the batch limit is really reached.
    const ViewRect everything{x, y, kWidth, kHeight};
    drawTilemapElementAt(everything, &map, float(x), float(y), 0);
    EXPECT_EQ(queuedVertices(), 6 * (kColumns * kRows - 1));
    std::string steps = kTileOfSet;
    // Only rows 51 to 54 and columns 194 to 199 fall inside the frame, so the other cells can be
    // left out of the expected picture.
    for (int row = kRows - kHeight / kTile; row < kRows; ++row)
        for (int column = kColumns - kWidth / kTile; column < kColumns; ++column)
            if (const uint32_t cell = big[size_t(row) * kColumns + size_t(column)])
                steps += "place(" + std::to_string(cell) + ", " + std::to_string(x + column * kTile) + ", " +
                         std::to_string(y + row * kTile) + ")\n";
    expectFrame(frame(), pillowTiles("pieces", steps));
    map.cells = nullptr;
}

TEST_F(LayerElementDrawing, TilemapOutsideTheViewOrOnAnUnusableTileSetRequestsNothing) {
    // The map is 32 x 16, so at x = -40 it ends at -8, at y = 40 it starts below the 32 rows and
    // at x = 60 it starts right of the 48 columns.
    TilemapElement map = mapOn(tiles);
    struct Case {
        const char* what;
        float x, y;
        void (*damage)(Background&);
    } cases[] = {
        {"wholly left", -40, 0, nullptr},
        {"wholly below", 0, 40, nullptr},
        {"wholly right", 60, 0, nullptr},
        {"no tile width", 0, 0, [](Background& b) { b.tileWidth = 0; }},
        {"no tile height", 0, 0, [](Background& b) { b.tileHeight = 0; }},
        {"no tiles per row", 0, 0, [](Background& b) { b.tileColumns = 0; }},
        {"no frames per tile", 0, 0, [](Background& b) { b.framesPerTile = 0; }},
    };
    Background& set = *getBackground(tiles);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases damage the loaded tile set itself, so its values are kept and put back;
        // otherwise one case's zero would hide what the next one tests.
        const int32_t width = set.tileWidth, height = set.tileHeight, columns = set.tileColumns,
                      frames = set.framesPerTile;
        if (c.damage) c.damage(set);
        flushBatch();
        drawTilemapElementAt(rect, &map, c.x, c.y, 0);
        // The single-tile routine has to refuse the same positions and the same unusable sets as
        // the tilemap routine.
        drawTile(rect, &set, 1, 0, c.x, c.y, 0);
        EXPECT_EQ(queuedVertices(), 0);
        set.tileWidth = width, set.tileHeight = height, set.tileColumns = columns, set.framesPerTile = frames;
    }
    expectFrame(frame(), pillowTiles("nothing", ""));
}

// ---------------------------------------------------------------- single tiles

TEST_F(LayerElementDrawing, SingleTileTakesTheFrameWithinItsOwnEntriesAndTheGivenDepth) {
    setDrawDepth(7);
    ASSERT_EQ(getDrawDepth(), 7.0f) << "layer mode keeps draw depths";
    // Unlike a tilemap's, a single tile's frame is reduced by the frames per tile first. Tile 1 at
    // frame 3 reads entry 1 x 2 + 1 = 3, which holds 2; tile 2 at frame -1 reads 2 x 2 - 1 = 3,
    // the same entry.
    struct Case {
        uint32_t data;
        int32_t frame;
        int expected;  // the tile drawn
    } cases[] = {
        {1, 0, 1},
        {1, 1, 2},
        {1, 3, 2},   // 3 mod 2 = 1
        {2, -1, 2},  // -1 keeps its sign: entry 3, tile 1's second frame
        {3 | kTileFlipBit, 0, 3},
    };
    std::string steps = kTileOfSet;
    int x = 0;
    for (const Case& c : cases) {
        drawTile(rect, getBackground(tiles), c.data, c.frame, float(x), 4, 50);
        const LayerVertex* last = lastQueuedQuad();
        ASSERT_NE(last, nullptr);
        // The depth passed in, and not the draw depth of 7, has to reach all six vertices. They
        // are read before frame() flushes them.
        for (int v = 0; v < 6; ++v) EXPECT_EQ(last[v].z, 50.0f);
        steps += "place(" + std::to_string(c.expected) + ", " + std::to_string(x) + ", 4, 0, " +
                 std::to_string((c.data & kTileFlipBit) != 0) + ")\n";
        // The one-pixel gap keeps neighbours from hiding a tile drawn too wide; the five tiles end
        // at x = 44, inside the frame.
        x += kTile + 1;
    }
    EXPECT_EQ(getDrawDepth(), 7.0f) << "the draw depth is restored";
    // One tile from the trimmed set, with two transforms at once, takes the slow form through the
    // same routine. It stands at y = 20, clear of the row above.
    drawTile(rect, getBackground(trimmed), 3 | kTileRotateBit | kTileMirrorBit, 0, 0, 20, 50);
    steps += "place(3, 0, 20, 1, 0, 1)\n";
    expectFrame(frame(), pillowTiles("single", steps));
}

// ---------------------------------------------------------------- tile elements

TEST_F(LayerElementDrawing, TileOnAMovedLayerIsCulledAtItsMovedPosition) {
    Layer layer;
    // The moved tile stands at x = 110. The view at the origin ends at 48, so culling with the
    // tile's own x of 10 would wrongly let it through.
    layer.x = 100;
    TileElement tile;
    tile.visible = true;
    tile.spriteIndex = 0;
    tile.x = 10;
    tile.y = 6;
    tile.width = 4;
    tile.height = 3;
    tile.sourceLeft = 1;
    tile.sourceTop = 1;
    LegacyTileChunk chunk;
    chunk.used = 1;
    chunk.tiles[0].spriteIndex = 0;
    chunk.tiles[0].x = 10;
    chunk.tiles[0].y = 6;
    chunk.tiles[0].width = 4;
    chunk.tiles[0].height = 3;
    chunk.tiles[0].sourceLeft = 1;
    chunk.tiles[0].sourceTop = 1;
    chunk.tiles[0].colour = 0xFFFFFF;
    LegacyTilesElement legacy;
    // The list links to the chunk on the stack, which is why it is unlinked at the end of the
    // test, before either goes out of scope.
    legacy.chunks.append(&chunk);

    // At the view's origin only the unmoved position would be seen: both are culled.
    drawTileElement(rect, &layer, &tile);
    drawLegacyTilesElement(rect, &layer, &legacy);
    EXPECT_EQ(queuedQuads(), 0);
    // The view over the moved position draws both there.
    view(100, 0);
    // World x 110 seen from a view at 100 appears at 10 in the frame, where the crop is expected.
    drawTileElement(rect, &layer, &tile);
    EXPECT_EQ(queuedQuads(), 1);
    tile.visible = false;
    drawTileElement(rect, &layer, &tile);
    EXPECT_EQ(queuedQuads(), 1) << "an invisible tile draws nothing";
    expectFrame(frame(), pillowSprite("tile", 0, "canvas.paste(im.crop((1, 1, 5, 4)), (10, 6))\n"));
    clear();
    drawLegacyTilesElement(rect, &layer, &legacy);
    EXPECT_EQ(queuedQuads(), 1);
    expectFrame(frame(), pillowSprite("legacy", 0, "canvas.paste(im.crop((1, 1, 5, 4)), (10, 6))\n"));
    // Negative scales cull the box they reach to the left.
    clear();
    layer.x = 0;
    view(0, 0);
    tile.visible = true;
    tile.x = 2;
    tile.xScale = -1;
    // With its width of 4 mirrored about x = 2, the tile covers -2 to 2.
    drawTileElement(rect, &layer, &tile);
    EXPECT_EQ(queuedQuads(), 1) << "reaching from 2 left to -2 it still overlaps the view";
    legacy.chunks.unlink(&chunk);
}

// ---------------------------------------------------------------- instances and sprites

TEST_F(LayerElementDrawing, InstanceDefaultsDrawAtTheFlooredIndexAndTransformsTruncate) {
    currentRoom = &room;
    Instance* plain = room.createInstance(20, 4, 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->spriteIndex, 0);
    // A value that tells the two roundings apart: the floor is -1, which wraps to frame 1 of two,
    // while cutting off the fraction gives frame 0.
    plain->imageIndex = -0.5f;  // floored: frame -1, the last
    InstanceElement element;
    element.instance = plain;
    drawInstanceElement(rect, nullptr, &element);
    expectFrame(frame(), pillowSprite("floor", 1, "canvas.paste(im, (20, 4))\n"));

    clear();
    // Any transform switches to the other rounding. Mirrored about x = 20, the 6-pixel sprite
    // covers 14 to 20, hence the paste at 14.
    plain->imageXScale = -1;  // truncated: frame 0, mirrored to the left of x
    drawInstanceElement(rect, nullptr, &element);
    expectFrame(frame(),
                pillowSprite("mirror", 0, "canvas.paste(im.transpose(Image.Transpose.FLIP_LEFT_RIGHT), (14, 4))\n"));
    EXPECT_EQ(drawingInstance, nullptr) << "recorded for the draw only";

    clear();
    struct Case {
        const char* what;
        void (*set)(Instance&);
    } hidden[] = {
        {"invisible", [](Instance& i) { i.visible = 0; }},
        {"destroyed", [](Instance& i) { i.destroyed = 1; }},
        {"deactivated", [](Instance& i) { i.deactivated = 1; }},
        {"no object type", [](Instance& i) { i.objectType = nullptr; }},
        {"no sprite", [](Instance& i) { i.spriteIndex = 7; }},
    };
    // One of the cases clears the type pointer, so it is kept here for the restore after each
    // case.
    ObjectType* type = plain->objectType;
    for (const Case& c : hidden) {
        SCOPED_TRACE(c.what);
        c.set(*plain);
        drawInstanceElement(rect, nullptr, &element);
        // Everything is put back, so that each case hides the instance by its own field alone.
        plain->visible = 1, plain->destroyed = 0, plain->deactivated = 0, plain->objectType = type,
        plain->spriteIndex = 0;
    }
    element.instance = nullptr;
    drawInstanceElement(rect, nullptr, &element);
    expectFrame(frame(), pillowSprite("hidden", 0, ""));
}

// Draw events run in place of the sprite, also one inherited from a parent.
struct DrawEventRun {
    // What the replaced code hook saw: the two script objects passed to it and the value of
    // drawingInstance while the event ran.
    ScriptObject *self, *other;
    Instance* drawing;
};
// At namespace scope because the hook is a plain function pointer, and a lambda can convert to one
// only if it captures nothing.
std::vector<DrawEventRun> drawEventRuns;

TEST_F(LayerElementDrawing, InstanceWithADrawEventRunsItInsteadOfDrawingItsSprite) {
    CodeObject code;
    code.size = 4;
    CodeEntry entry;
    entry.notLinked = 1;
    entry.codeObject = &code;
    const ExecuteCodeFunction saved = executeCodeHook;
    drawEventRuns.clear();
    // Records the call instead of running bytecode, so the code entry needs no real instructions.
    executeCodeHook = [](CodeEntry*, ScriptObject* self, ScriptObject* other, Value*, ScriptObject*, int32_t, Value*,
                         ScriptObject*) {
        drawEventRuns.push_back({self, other, drawingInstance});
    };
    ObjectType* parent = findObjectByIndex(0);
    EventHandler* handler = parent->handlerSlot(8, 0);
    handler->code = &entry;
    handler->bound = true;
    // The child gets no handler of its own; it can find the draw event only through the parent
    // links made below.
    ObjectType* child = createObjectType(1, "child", parent);
    // Gives the child a sprite that would be seen if the inherited event were missed.
    child->spriteIndex = 0;
    ASSERT_TRUE(linkObjectParents());
    currentRoom = &room;
    for (int32_t type : {0, 1}) {
        SCOPED_TRACE(type);
        drawEventRuns.clear();
        Instance* painter = room.createInstance(20, 4, type);
        ASSERT_NE(painter, nullptr);
        InstanceElement element;
        element.instance = painter;
        drawInstanceElement(rect, nullptr, &element);
        ASSERT_EQ(drawEventRuns.size(), 1u);
        EXPECT_EQ(drawEventRuns[0].self, painter);
        EXPECT_EQ(drawEventRuns[0].other, painter);
        EXPECT_EQ(drawEventRuns[0].drawing, painter) << "the event's own drawing finds the instance";
        EXPECT_EQ(drawingInstance, nullptr);
    }
    executeCodeHook = saved;
    expectFrame(frame(), pillowSprite("event", 0, ""));  // no sprite drawn
}

TEST_F(LayerElementDrawing, SpriteElementAddsTheLayerOffsetAndTruncatesItsFrame) {
    Layer layer;
    layer.x = 10;
    layer.y = 5;
    SpriteElement sprite;
    sprite.spriteIndex = 0;
    sprite.x = 4;
    sprite.y = 3;
    sprite.frame = 1.9f;
    sprite.yScale = -1;
    sprite.colour = 0xFFFFFF;
    // The offsets add up to (14, 8). Flipped about its top edge, the 4-pixel sprite reaches from
    // row 4 to row 8, hence the paste at (14, 4). The frame 1.9 is cut to 1, not rounded to 2.
    drawSpriteElement(rect, &layer, &sprite);
    expectFrame(frame(),
                pillowSprite("element", 1, "canvas.paste(im.transpose(Image.Transpose.FLIP_TOP_BOTTOM), (14, 4))\n"));
}

// ---------------------------------------------------------------- backgrounds

TEST_F(LayerElementDrawing, BackgroundWithoutSpriteFillsTheWholeViewportWhereverTheViewIs) {
    clearRenderTargets(0xFFFF0000u, 1, 0, 7);  // blue
    // Far from the origin, so a fill placed in room coordinates at the origin would miss the frame
    // altogether.
    view(500, 300);
    Matrix4 before[3];
    // The fill may change the matrices, the half-pixel correction and the culling state for its
    // own drawing, but it has to leave them as it found them; these copies and the checks below
    // hold it to that.
    for (int k = 0; k < 3; ++k) before[k] = renderDevice.transforms[k];
    renderStateCache.setRenderState(kRenderStateCulling, 2);
    LayerBackground fill;
    fill.visible = true;
    fill.spriteIndex = -1;
    fill.colour = 0x0000FF;  // red
    fill.alpha = 0.5f;
    BackgroundElement element;
    element.background = &fill;
    drawBackgroundElement(rect, nullptr, &element);
    // Half red over blue gives about 127 red and 128 blue. The tolerance of 1 allows for 0.5 x 255
    // falling between two whole values.
    expectFrame(frame(),
                pillowFrame("fill", {0, 0, 0, 0}, 1, 1, "RGBA", kWidth, kHeight,
                            "canvas.paste((0, 0, 255, 255), (0, 0, 48, 32))\n"
                            "canvas = Image.alpha_composite(canvas, Image.new('RGBA', (48, 32), (255, 0, 0, 127)))\n"),
                1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(&before[k], &renderDevice.transforms[k], sizeof(Matrix4)), 0) << k;
    EXPECT_TRUE(renderDevice.halfPixelCorrection);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateCulling), 2u);

    clear();
    fill.visible = false;
    drawBackgroundElement(rect, nullptr, &element);
    expectFrame(frame(), pillowSprite("invisible", 0, ""));
}

TEST_F(LayerElementDrawing, BackgroundWithSpriteTilesFromTheLayerPosition) {
    Layer layer;
    layer.x = 3;
    layer.y = 1;
    LayerBackground tiled;
    tiled.visible = true;
    tiled.spriteIndex = 0;
    // Only the horizontal direction tiles, so one row is expected at y = 1. Copies also extend
    // left of the layer's x: the first starts at 3 - 6 = -3 and fills columns 0 to 2.
    tiled.tileX = true;
    tiled.colour = 0xFFFFFF;
    tiled.alpha = 1;
    tiled.frame = 1.7f;
    BackgroundElement element;
    element.background = &tiled;
    drawBackgroundElement(rect, &layer, &element);
    expectFrame(frame(), pillowSprite("tiled", 1, "for x in range(3 - 6, 48, 6):\n    canvas.paste(im, (x, 1))\n"));
}

TEST_F(LayerElementDrawing, ElementsReachTheirRoutinesByKind) {
    int drawnSystem = -1;
    static int* seen;
    // The static pointer lets the captureless lambda reach this test's local variable. It is set
    // before the hook is installed, and the hook is removed before the variable goes out of scope.
    seen = &drawnSystem;
    particleDrawingHooks.drawParticleSystemIfAutomatic = [](int32_t index) { *seen = index; };
    ParticleSystemElement particles;
    particles.systemIndex = 4;
    drawLayerElement(rect, nullptr, &particles);
    EXPECT_EQ(drawnSystem, 4);
    particleDrawingHooks = ParticleDrawingHooks{};
    drawLayerElement(rect, nullptr, &particles);  // no particle subsystem: nothing

    TilemapElement map = mapOn(tiles);
    flushBatch();
    drawLayerElement(rect, nullptr, &map);
    EXPECT_EQ(queuedQuads(), 8);
}

}  // namespace

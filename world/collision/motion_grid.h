#pragma once
// Motion grids: a rectangle of the room cut into equal cells, each free (0) or
// blocked (-1), and the breadth-first route search over them that writes the
// shortest cell route into a path. Grids live in a table whose index is the id
// scripts hold; they outlive rooms and go at shutdown.
#include <cstdint>

class Path;
struct Instance;

constexpr int32_t MotionGridFree = 0;
constexpr int32_t MotionGridBlocked = -1;
// A grid may hold at most this many cells.
constexpr int64_t MotionGridMaxCells = int64_t(1) << 26;
// The shared search queue's capacity after its first growth.
constexpr int32_t MotionGridQueueStart = 4096;
// Drawing colours in blue-green-red order.
constexpr uint32_t MotionGridBlockedColour = 255;
constexpr uint32_t MotionGridFreeColour = 0x8000;

class MotionGrid {
public:
    MotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
    virtual ~MotionGrid();
    MotionGrid(const MotionGrid&) = delete;
    MotionGrid& operator=(const MotionGrid&) = delete;

    int32_t left;
    int32_t top;
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t columns;
    int32_t rows;
    int32_t* cells;  // column-major: cell (cx, cy) is cells[cy + cx * rows]
    int32_t cellCount;

    bool inside(int32_t cx, int32_t cy) const { return cx >= 0 && cy >= 0 && cx < columns && cy < rows; }
    int32_t& at(int32_t cx, int32_t cy) { return cells[cy + int64_t(cx) * rows]; }
    // Sets every cell the room rectangle touches (edges included) to value.
    void fillRectangle(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t value);
    void blockInstance(Instance* instance, bool precise);
    // The shortest route from start to goal as a straight open path through cell
    // centres; false (path untouched) when there is none.
    bool findPath(Path* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY, bool diagonals);
};

// ---- the grid table

// A new grid in the lowest empty slot; -1 (with a non-fatal error) for sizes
// below 1 or more than MotionGridMaxCells cells.
int32_t createMotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                         int32_t cellHeight);
// Null for an index out of range or an empty slot.
MotionGrid* getMotionGrid(int32_t index);
int32_t motionGridSlotCount();
void destroyMotionGrid(int32_t index);
void destroyAllMotionGrids();
void clearMotionGrid(int32_t index);
void clearMotionGridCell(int32_t index, int32_t cx, int32_t cy);
void blockMotionGridCell(int32_t index, int32_t cx, int32_t cy);
// -1 for a bad index or a cell outside the grid.
int32_t motionGridCell(int32_t index, int32_t cx, int32_t cy);
void clearMotionGridRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void blockMotionGridRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void blockMotionGridInstance(int32_t index, Instance* instance, bool precise);
bool findMotionGridPath(int32_t index, Path* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                        bool diagonals);
void drawMotionGrid(int32_t index);
// Non-fatal errors for a missing grid or value grid and for different sizes.
void copyMotionGridToValueGrid(int32_t index, int32_t valueGrid);

// The shared search queue's capacity (0 before the first search).
int32_t motionGridQueueCapacity();

// How a grid is drawn; graphics/ fills it (a null member draws nothing).
struct MotionGridDrawingHooks {
    void (*fillRectangle)(float x1, float y1, float x2, float y2, uint32_t colour) = nullptr;
};
extern MotionGridDrawingHooks motionGridDrawingHooks;

/*
 * Keeps grids in a table indexed by the id that scripts hold, and searches one grid at a time for
 * a route. Fills and blocks turn room coordinates into a clamped range of cells. The search writes
 * its step labels into those same cells, reads the route back from them and then frees them again,
 * so labels must not outlive a search. The queue is shared by all grids, so two searches must not
 * overlap. Functions that take an index look the grid up first and do nothing, give a fallback or
 * raise a non-fatal error when it is missing.
 */
#include "world/collision/motion_grid.h"

#include <algorithm>
#include <string>
#include <vector>

#include "data/path.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/instances/instance.h"

MotionGridDrawingHooks motionGridDrawingHooks;

namespace {

// Owns the grids. A destroyed grid leaves a null slot, so the ids of the others stay the same.
std::vector<MotionGrid*> gridTable;

// The search queue shared by every grid: a ring of cell indices that only grows.
struct CellQueue {
    // The queued cells start at head and may wrap past the end of the ring.
    std::vector<int32_t> ring;
    int32_t head = 0;
    int32_t count = 0;

    // Keeps the storage. A search that stops at the goal can leave cells queued, so the next one
    // must start with this.
    void clear() { head = count = 0; }
    void push(int32_t cell) {
        const int32_t capacity = int32_t(ring.size());
        // One slot stays spare: with 4096 slots the ring grows when 4095 cells are queued and
        // another arrives. An empty ring grows here too, before the modulo below would divide by
        // zero.
        if (count + 1 >= capacity) grow();
        ring[(head + count) % int32_t(ring.size())] = cell;
        ++count;
    }
    // The caller must check count first, since an empty queue is not detected here.
    int32_t pop() {
        const int32_t cell = ring[head];
        head = (head + 1) % int32_t(ring.size());
        --count;
        return cell;
    }
    // Doubles the ring, keeping the queued order from index 0.
    void grow() {
        const int32_t capacity = int32_t(ring.size());
        std::vector<int32_t> bigger(capacity == 0 ? MotionGridQueueStart : size_t(capacity) * 2);
        // Unrolls the wrap: with capacity 4096, head 4000 and k 100, the cell comes from slot 4
        // and goes to slot 100. When capacity is 0 so is count, and the modulo is not reached.
        for (int32_t k = 0; k < count; ++k) bigger[k] = ring[(head + k) % capacity];
        ring.swap(bigger);
        head = 0;
    }
};
CellQueue searchQueue;

// Rounds down where C++ division truncates toward zero. For -5 and 32 the quotient is 0 with a
// remainder and unlike signs, giving -1; -64 and 32 divide evenly and stay at -2. b must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// The trailing () zeroes the cells, so a new grid is wholly free. Sizes are not checked here:
// createMotionGrid limits them first, which keeps the int32_t product in cellCount from
// overflowing.
MotionGrid::MotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                       int32_t cellHeight)
    : left(left),
      top(top),
      cellWidth(cellWidth),
      cellHeight(cellHeight),
      columns(columns),
      rows(rows),
      cells(new int32_t[size_t(columns) * size_t(rows)]()),
      cellCount(columns * rows) {}

MotionGrid::~MotionGrid() { delete[] cells; }

namespace {

// The cells a room rectangle touches, clamped to the grid; empty when first > last.
struct CellRange {
    int64_t c0, c1, r0, r1;
};

// The corners may come in either order. With left 0, cells 32 wide and 10 columns, x from 40 to
// 100 gives columns 1 to 3, while x from -50 to -10 gives 0 to -1, which is empty.
CellRange cellRange(const MotionGrid& g, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    // Floor division, so a rectangle wholly left of or above the grid touches nothing.
    return {std::max<int64_t>(floorDiv(std::min(x1, x2) - g.left, g.cellWidth), 0),
            std::min<int64_t>(floorDiv(std::max(x1, x2) - g.left, g.cellWidth), g.columns - 1),
            std::max<int64_t>(floorDiv(std::min(y1, y2) - g.top, g.cellHeight), 0),
            std::min<int64_t>(floorDiv(std::max(y1, y2) - g.top, g.cellHeight), g.rows - 1)};
}

}  // namespace

void MotionGrid::fillRectangle(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t value) {
    const CellRange range = cellRange(*this, x1, y1, x2, y2);
    // The bounds are already clamped, so the casts below lose nothing, and an empty range skips
    // the loops.
    for (int64_t cx = range.c0; cx <= range.c1; ++cx) {
        for (int64_t cy = range.r0; cy <= range.r1; ++cy) at(int32_t(cx), int32_t(cy)) = value;
    }
}

void MotionGrid::blockInstance(Instance* instance, bool precise) {
    if (!instance) return;
    // The cell range is read from the bounding box, so a stale box must be recomputed first.
    if (instance->boundsDirty) instance->computeBoundingBox(true);
    const CellRange range =
        cellRange(*this, instance->bboxLeft, instance->bboxTop, instance->bboxRight, instance->bboxBottom);
    for (int64_t cx = range.c0; cx <= range.c1; ++cx) {
        for (int64_t cy = range.r0; cy <= range.r1; ++cy) {
            int32_t& cell = at(int32_t(cx), int32_t(cy));
            // Without precise the bounding box alone decides, and the whole range is blocked.
            if (!precise) {
                cell = MotionGridBlocked;
                continue;
            }
            // Cells are only ever blocked here, not freed, so a blocked one needs no shape test.
            if (cell == MotionGridBlocked) continue;
            const double rx = double(left) + double(cx) * cellWidth, ry = double(top) + double(cy) * cellHeight;
            // The far edges stop one pixel short of the next cell: a cell 32 wide starting at 64
            // is tested from 64 to 95, so neighbouring cells share no edge.
            if (instance->intersectsRectangle(rx, ry, rx + cellWidth - 1, ry + cellHeight - 1, true)) {
                cell = MotionGridBlocked;
            }
        }
    }
}

// Labels cells outward from the start until the goal is taken from the queue, then follows the
// labels down from the goal. A null path, or an end point outside the grid or in a blocked cell,
// returns before any cell is changed. Any exit added after labelling begins must still pass
// through the clean-up at the end.
bool MotionGrid::findPath(Path* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                          bool diagonals) {
    if (!path) return false;
    CellQueue& queue = searchQueue;
    queue.clear();
    const int64_t width = int64_t(columns) * cellWidth, height = int64_t(rows) * cellHeight;
    auto cellOf = [&](int32_t x, int32_t y, int32_t* cx, int32_t* cy) {
        // The far limits are compared in 64 bits because left + width may exceed int32_t. This
        // test must precede the divisions, which truncate and would put a point just left of the
        // grid in column 0.
        if (x < left || int64_t(x) >= left + width || y < top || int64_t(y) >= top + height) return false;
        *cx = int32_t((int64_t(x) - left) / cellWidth);
        *cy = int32_t((int64_t(y) - top) / cellHeight);
        return at(*cx, *cy) != MotionGridBlocked;
    };
    int32_t sx, sy, gx, gy;
    if (!cellOf(startX, startY, &sx, &sy) || !cellOf(goalX, goalY, &gx, &gy)) return false;

    // Numbered as the cells are stored: with 10 rows, cell (3, 4) is 34, and the division and
    // remainder by rows below give 3 and 4 back.
    const int32_t goalCell = gy + gx * rows, startCell = sy + sx * rows;
    // The start gets 1 because 0 means free, and a free start would be labelled and queued again
    // by its neighbours.
    cells[startCell] = 1;
    queue.push(startCell);
    bool found = false;
    while (queue.count > 0) {
        const int32_t c = queue.pop();
        // When start and goal share a cell this succeeds on the first pop, and the route is just
        // the two exact points.
        if (c == goalCell) {
            found = true;
            break;
        }
        const int32_t cx = c / rows, cy = c % rows;
        const int32_t n = cells[c] + 1;
        // A labelled cell no longer counts as open, so a cell is queued at most once and keeps its
        // first label.
        auto open = [&](int32_t x, int32_t y) { return inside(x, y) && at(x, y) == MotionGridFree; };
        // Every neighbour is tested before any is labelled.
        const bool l = open(cx - 1, cy), r = open(cx + 1, cy), u = open(cx, cy - 1), d = open(cx, cy + 1);
        // A diagonal also needs both straight neighbours beside it to be open, so no label is
        // passed diagonally around a blocked corner.
        const bool ld = diagonals && l && d && open(cx - 1, cy + 1);
        const bool lu = diagonals && l && u && open(cx - 1, cy - 1);
        const bool rd = diagonals && r && d && open(cx + 1, cy + 1);
        const bool ru = diagonals && r && u && open(cx + 1, cy - 1);
        auto label = [&](bool ok, int32_t x, int32_t y) {
            if (!ok) return;
            const int32_t k = y + x * rows;
            cells[k] = n;
            queue.push(k);
        };
        label(l, cx - 1, cy);
        label(r, cx + 1, cy);
        label(u, cx, cy - 1);
        label(d, cx, cy + 1);
        label(ld, cx - 1, cy + 1);
        label(lu, cx - 1, cy - 1);
        label(rd, cx + 1, cy + 1);
        label(ru, cx + 1, cy - 1);
    }

    if (found) {
        // The route is walked back from the goal, then handed to the path reversed and built once.
        std::vector<PathPoint> route;
        route.push_back(PathPoint{float(goalX), float(goalY), DefaultPathSpeedFactor});
        // The straight directions come first, so a limit of 4 leaves the diagonals out, and with 8
        // a straight step wins over a diagonal one with the same label.
        static const int32_t kWalk[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        const int32_t directions = diagonals ? 8 : 4;
        int32_t cx = gx, cy = gy;
        while (cx != sx || cy != sy) {
            // A cell labelled 5 was reached from a neighbour labelled 4, so going one lower each
            // time ends at the start, which alone was given 1.
            const int32_t want = at(cx, cy) - 1;
            int32_t k = 0;
            for (; k < directions; ++k) {
                const int32_t x = cx + kWalk[k][0], y = cy + kWalk[k][1];
                if (inside(x, y) && at(x, y) == want) break;
            }
            if (k == directions) break;  // labels always lead back; never taken
            cx += kWalk[k][0];
            cy += kWalk[k][1];
            // Leaves out the centre of the start cell, because the exact start point is added
            // after the loop.
            if (cx == sx && cy == sy) break;
            route.push_back(PathPoint{float(int64_t(left) + int64_t(cx) * cellWidth + cellWidth / 2),
                                      float(int64_t(top) + int64_t(cy) * cellHeight + cellHeight / 2),
                                      DefaultPathSpeedFactor});
        }
        route.push_back(PathPoint{float(startX), float(startY), DefaultPathSpeedFactor});
        std::reverse(route.begin(), route.end());
        path->setPoints(int32_t(PathKind::Straight), false, std::move(route));
    }
    // Runs after a failed search too. Blocked cells are negative and stay as they are; a label
    // left behind would not count as free and would close its cell to the next search.
    for (int32_t k = 0; k < cellCount; ++k) {
        if (cells[k] > 0) cells[k] = MotionGridFree;
    }
    return found;
}

// ---- the grid table

int32_t createMotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                         int32_t cellHeight) {
    if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1 ||
        int64_t(columns) * int64_t(rows) > MotionGridMaxCells) {
        raiseRuntimeError("cell grid: columns, rows and cell sizes must be at least 1, with at most 67108864 cells",
                          false);
        return -1;
    }
    auto* grid = new MotionGrid(left, top, columns, rows, cellWidth, cellHeight);
    // The lowest empty slot is reused, so the id of a destroyed grid may later name a new one.
    for (size_t k = 0; k < gridTable.size(); ++k) {
        if (!gridTable[k]) {
            gridTable[k] = grid;
            return int32_t(k);
        }
    }
    gridTable.push_back(grid);
    return int32_t(gridTable.size() - 1);
}

MotionGrid* getMotionGrid(int32_t index) {
    return index >= 0 && size_t(index) < gridTable.size() ? gridTable[size_t(index)] : nullptr;
}

int32_t motionGridSlotCount() { return int32_t(gridTable.size()); }

void destroyMotionGrid(int32_t index) {
    if (!getMotionGrid(index)) return;
    delete gridTable[size_t(index)];
    // Nulled rather than erased, because erasing would shift the ids of all later grids.
    gridTable[size_t(index)] = nullptr;
}

void destroyAllMotionGrids() {
    for (MotionGrid* grid : gridTable) delete grid;
    // The swap also gives back the table's storage, and the next grid gets id 0.
    std::vector<MotionGrid*>().swap(gridTable);
}

void clearMotionGrid(int32_t index) {
    if (MotionGrid* g = getMotionGrid(index)) std::fill(g->cells, g->cells + g->cellCount, MotionGridFree);
}

void clearMotionGridCell(int32_t index, int32_t cx, int32_t cy) {
    MotionGrid* g = getMotionGrid(index);
    if (g && g->inside(cx, cy)) g->at(cx, cy) = MotionGridFree;
}

void blockMotionGridCell(int32_t index, int32_t cx, int32_t cy) {
    MotionGrid* g = getMotionGrid(index);
    if (g && g->inside(cx, cy)) g->at(cx, cy) = MotionGridBlocked;
}

int32_t motionGridCell(int32_t index, int32_t cx, int32_t cy) {
    MotionGrid* g = getMotionGrid(index);
    return g && g->inside(cx, cy) ? g->at(cx, cy) : MotionGridBlocked;
}

void clearMotionGridRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // The coordinates widen to 64 bits in this call, so subtracting the grid's origin from them
    // cannot overflow.
    if (MotionGrid* g = getMotionGrid(index)) g->fillRectangle(x1, y1, x2, y2, MotionGridFree);
}

void blockMotionGridRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (MotionGrid* g = getMotionGrid(index)) g->fillRectangle(x1, y1, x2, y2, MotionGridBlocked);
}

void blockMotionGridInstance(int32_t index, Instance* instance, bool precise) {
    if (MotionGrid* g = getMotionGrid(index)) g->blockInstance(instance, precise);
}

bool findMotionGridPath(int32_t index, Path* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                        bool diagonals) {
    MotionGrid* g = getMotionGrid(index);
    return g && g->findPath(path, startX, startY, goalX, goalY, diagonals);
}

void drawMotionGrid(int32_t index) {
    MotionGrid* g = getMotionGrid(index);
    if (!g || !motionGridDrawingHooks.fillRectangle) return;
    for (int32_t cx = 0; cx < g->columns; ++cx) {
        for (int32_t cy = 0; cy < g->rows; ++cy) {
            // Multiplying in double avoids int32_t overflow for far cells; only the result is
            // narrowed to float.
            const float x = float(double(g->left) + double(cx) * g->cellWidth);
            const float y = float(double(g->top) + double(cy) * g->cellHeight);
            const uint32_t colour = g->at(cx, cy) == MotionGridBlocked ? MotionGridBlockedColour : MotionGridFreeColour;
            motionGridDrawingHooks.fillRectangle(x, y, x + float(g->cellWidth), y + float(g->cellHeight), colour);
        }
    }
}

void copyMotionGridToValueGrid(int32_t index, int32_t valueGrid) {
    MotionGrid* g = getMotionGrid(index);
    ValueGrid* target = getGrid(valueGrid);
    if (!g || !target) {
        raiseRuntimeError("cell grid copy: the cell grid or the value grid does not exist", false);
        return;
    }
    // The sizes must match exactly, or nothing is copied.
    if (target->width != g->columns || target->height != g->rows) {
        const std::string text = "cell grid copy: the value grid is " + std::to_string(target->width) + " x " +
                                 std::to_string(target->height) + ", the cell grid " + std::to_string(g->columns) +
                                 " x " + std::to_string(g->rows);
        raiseRuntimeError(text.c_str(), false);
        return;
    }
    for (int32_t cx = 0; cx < g->columns; ++cx) {
        for (int32_t cy = 0; cy < g->rows; ++cy) target->setCell(cx, cy, Value::makeReal(g->at(cx, cy)));
    }
}

// The ring never shrinks, so this reflects the longest queue so far over all grids, doubling from
// 4096 to 8192 and on.
int32_t motionGridQueueCapacity() { return int32_t(searchQueue.ring.size()); }

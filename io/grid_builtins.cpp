/*
 * Carries script calls on priority queues and grids to the containers behind their ids. A call
 * turns its id into a live container, raising the family's error for a dead one, then hands its
 * arguments to that container or to combineCellValues and stores the answer in the result. Set,
 * add and multiply share templates that differ in the combine mode. The plain cell get and set
 * exist in a checked and an unchecked form, and selectGridAccessChecking chooses which one scripts
 * reach. The same switch steers gridCellAddress and gridSetCell, which take ids and coordinates
 * directly instead of a Call.
 */
#include "io/grid_builtins.h"

#include <cstdint>
#include <cstdio>

#include "base/debug_output.h"
#include "io/container_tables.h"
#include "io/grid_regions.h"
#include "io/value_containers.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// The message takes its name from the built-in that is running. gridCellAddress and gridSetCell
// take no Call and word their own messages.
void raiseDead(int32_t id) {
    raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(id));
}

// After a null the error has already been raised, so callers only have to stop.
ValuePriorityQueue* queueArg(const Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    ValuePriorityQueue* q = getPriorityQueue(id);
    if (!q) raiseDead(id);
    return q;
}

// i picks the argument that holds the id, for the built-ins that take a second grid.
ValueGrid* gridArg(const Call& c, int32_t i = 0) {
    const int32_t id = getArgInt32(c.args, i);
    ValueGrid* g = getGrid(id);
    if (!g) raiseDead(id);
    return g;
}

// A null element, meaning nothing was found, becomes Undefined; otherwise the result gets a copy.
void setElement(Value* result, const Value* element) {
    if (element) {
        setCopyResult(result, *element);
    } else {
        result->clear();
    }
}

// The line a checked access outside the grid writes to the error stream.
void logOutside(int32_t id, int32_t x, int32_t y, const ValueGrid& g) {
    debugErrorStream.print("%s: cell (%d, %d) is outside grid %d of %d x %d cells\n", currentBuiltinName(), int(x),
                           int(y), int(id), int(g.width), int(g.height));
}

// The live grid and in-range cell of a checked access (id, x, y in arguments
// 0 to 2): a dead id raises the error, a cell outside logs its line; null then.
Value* checkedCell(const Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    ValueGrid* g = getGrid(id);
    if (!g) {
        raiseDead(id);
        return nullptr;
    }
    const int32_t x = getArgInt32(c.args, 1), y = getArgInt32(c.args, 2);
    Value* cell = g->cellAt(x, y);
    if (!cell) logOutside(id, x, y, *g);
    return cell;
}

// The cell of an unchecked access, or null: still one id and bounds test.
Value* uncheckedCell(const Call& c) {
    ValueGrid* g = getGrid(getArgInt32(c.args, 0));
    return g ? g->cellAt(getArgInt32(c.args, 1), getArgInt32(c.args, 2)) : nullptr;
}

// A dead id or a cell outside is passed over without an error or a logged line.
void gridSetUnchecked(Call& c) {
    if (Value* cell = uncheckedCell(c)) combineCellValues(GridCombineMode::Set, *cell, c.args[3]);
}

void gridGetUnchecked(Call& c) { setElement(c.result, uncheckedCell(c)); }

// Only the id is checked here. The coordinates go to combineCell as given, together with the id,
// which a ValueGrid is not otherwise told in this code.
template <GridCombineMode Mode>
void combineCellMember(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    ValueGrid* g = getGrid(id);
    if (!g) return raiseDead(id);
    g->combineCell(id, Mode, getArgInt32(c.args, 1), getArgInt32(c.args, 2), c.args[3]);
}

// The corners as the script gave them, from arguments 1 to 4. Nothing here orders or clips them;
// they reach the grid's methods unchanged.
struct Rect {
    int32_t x1, y1, x2, y2;
};

Rect rectArgs(const Call& c) {
    return {getArgInt32(c.args, 1), getArgInt32(c.args, 2), getArgInt32(c.args, 3), getArgInt32(c.args, 4)};
}

// Centre and radius stay doubles, so fractions such as a radius of 1.5 reach the grid's methods.
struct Disk {
    double cx, cy, r;
};

Disk diskArgs(const Call& c) { return {getArgDouble(c.args, 1), getArgDouble(c.args, 2), getArgDouble(c.args, 3)}; }

// The mode is a template argument, so each combination is a plain function of its own. The value
// follows the four corners, as argument 5.
template <GridCombineMode Mode>
void combineRegionMember(Call& c) {
    ValueGrid* g = gridArg(c);
    if (!g) return;
    const Rect r = rectArgs(c);
    g->combineRegion(Mode, r.x1, r.y1, r.x2, r.y2, c.args[5]);
}

// A disk takes three numbers where a region takes four, so the value is argument 4 here.
template <GridCombineMode Mode>
void combineDiskMember(Call& c) {
    ValueGrid* g = gridArg(c);
    if (!g) return;
    const Disk d = diskArgs(c);
    g->combineDisk(Mode, d.cx, d.cy, d.r, c.args[4]);
}

// Argument 0 is the grid that is changed and argument 1 the one that is read; the corners follow
// in 2 to 5 and the target position in 6 and 7. With two dead ids only the first raises its error.
template <GridCombineMode Mode>
void combineGridRegionMember(Call& c) {
    ValueGrid* g = gridArg(c);
    if (!g) return;
    const ValueGrid* source = gridArg(c, 1);
    if (!source) return;
    const int32_t x1 = getArgInt32(c.args, 2), y1 = getArgInt32(c.args, 3), x2 = getArgInt32(c.args, 4),
                  y2 = getArgInt32(c.args, 5);
    g->combineRegionFromGrid(Mode, *source, x1, y1, x2, y2, getArgInt32(c.args, 6), getArgInt32(c.args, 7));
}

// Refuses a size whose cells cannot be counted in an int32 with the family's
// error, before the grid is touched.
bool cellCountFits(int32_t width, int32_t height) {
    // The product is taken in 64 bits, as it could overflow an int32: 65536 x 65536 is 4294967296
    // and is refused, while 46340 x 46340 is 2147395600 and passes.
    if (int64_t(width) * int64_t(height) <= INT32_MAX) return true;
    raiseContainerError("%s: a grid of %d x %d cells cannot be made", currentBuiltinName(), int(width), int(height));
    return false;
}

}  // namespace

// ---------------------------------------------------------------- priority queues

void priorityCreate(Call& c) { setRealResult(c.result, createValuePriorityQueue()); }

// Argument 1 is the value and argument 2 its priority, the same order as in
// priorityChangePriority.
void priorityAdd(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) q->add(c.args[1], c.args[2]);
}

void priorityChangePriority(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) q->changePriority(c.args[1], c.args[2]);
}

// A value for which the queue returns no priority gives Undefined.
void priorityFindPriority(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) setElement(c.result, q->priorityOf(c.args[1]));
}

void priorityDeleteValue(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) q->removeValue(c.args[1]);
}

// The removal members answer Real 0 for an empty queue.
void priorityDeleteMin(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) q->removeMin(*c.result);
}

// Looks without removing, and goes through setElement because findMin returns a pointer; removeMin
// writes the result itself.
void priorityFindMin(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) setElement(c.result, q->findMin());
}

void priorityDeleteMax(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) q->removeMax(*c.result);
}

void priorityFindMax(Call& c) {
    if (ValuePriorityQueue* q = queueArg(c)) setElement(c.result, q->findMax());
}

// The optional third argument, read as a boolean, selects the legacy value layout.
void priorityRead(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // This built-in takes the raw argument list because it needs argc: the third argument may be
    // absent, and it is read only when argc says it is there.
    if (!haveArguments(result, argc, 2)) return;
    const int32_t id = getArgInt32(args, 0);
    ValuePriorityQueue* q = getPriorityQueue(id);
    if (!q) return raiseDead(id);
    // With a second argument of another kind the queue is left as it was.
    if (!args[1].is(ValueKind::String)) return;
    const char* text = args[1].stringText();
    const bool legacy = argc > 2 && getArgBool(args, 2);
    q->readText(text ? text : "", legacy);
}

// ---------------------------------------------------------------- grid size

void gridCopy(Call& c) {
    ValueGrid* destination = gridArg(c, 0);
    if (!destination) return;
    const ValueGrid* source = gridArg(c, 1);
    // Tested on the source's size before copyFrom, so a refused copy leaves the destination
    // unchanged.
    if (!source || !cellCountFits(source->width, source->height)) return;
    destination->copyFrom(source);
}

void gridResize(Call& c) {
    ValueGrid* g = gridArg(c);
    if (!g) return;
    const int32_t width = getArgInt32(c.args, 1), height = getArgInt32(c.args, 2);
    // Has to come before cellCountFits, which looks at the product alone: -2 x -3 gives 6 and
    // would pass there.
    if (width <= 0 || height <= 0) {
        char message[256];
        std::snprintf(message, sizeof message, "%s: a grid cannot be resized to %d x %d cells", currentBuiltinName(),
                      int(width), int(height));
        raiseRuntimeError(message, true);
        return;
    }
    if (cellCountFits(width, height)) g->resizeKeeping(width, height);
}

void gridWidth(Call& c) {
    // Stored before the lookup, so a dead id answers 0 once its error is raised.
    setRealResult(c.result, 0);
    if (ValueGrid* g = gridArg(c)) setRealResult(c.result, g->width);
}

void gridHeight(Call& c) {
    setRealResult(c.result, 0);
    if (ValueGrid* g = gridArg(c)) setRealResult(c.result, g->height);
}

void gridClear(Call& c) {
    if (ValueGrid* g = gridArg(c)) g->clearTo(c.args[1]);
}

// ---------------------------------------------------------------- cells

void gridSetChecked(Call& c) {
    // checkedCell has already raised or logged when it returns null, so nothing more is needed
    // here.
    if (Value* cell = checkedCell(c)) combineCellValues(GridCombineMode::Set, *cell, c.args[3]);
}

// A dead id leaves Real 0; a cell outside the grid gives Undefined.
void gridGetChecked(Call& c) {
    setRealResult(c.result, 0);
    const int32_t id = getArgInt32(c.args, 0);
    // The id is tested separately because checkedCell returns null both for a dead id and for a
    // cell outside. Without this test setElement would turn the Real 0 of a dead id into
    // Undefined.
    if (!getGrid(id)) return raiseDead(id);
    setElement(c.result, checkedCell(c));
}

// The result is the assigned value, even when the cell is outside the grid and only a line is
// logged. The dead id returns before the copy is made, so every path that makes the copy also
// reaches its release.
void gridAssign(Call& c) {
    if (!getGrid(getArgInt32(c.args, 0))) return raiseDead(getArgInt32(c.args, 0));
    Value value;
    copyValue(value, c.args[3]);  // the argument may be the cell being replaced
    if (Value* cell = checkedCell(c)) combineCellValues(GridCombineMode::Set, *cell, value);
    setCopyResult(c.result, value);
    value.release();
}

// The cell's previous value; Undefined for a cell outside the grid.
void gridExchange(Call& c) {
    if (!getGrid(getArgInt32(c.args, 0))) return raiseDead(getArgInt32(c.args, 0));
    Value* cell = checkedCell(c);
    // Nothing is written in this case: the new value is dropped.
    if (!cell) return c.result->clear();
    Value previous;
    // Copied before the cell is overwritten, as the old value could not be read afterwards. The
    // copy is released once the result has its own.
    copyValue(previous, *cell);
    combineCellValues(GridCombineMode::Set, *cell, c.args[3]);
    setCopyResult(c.result, previous);
    previous.release();
}

// Adding and multiplying go through combineCell, so the checking switch does not change them.
void gridAdd(Call& c) { combineCellMember<GridCombineMode::Add>(c); }
void gridMultiply(Call& c) { combineCellMember<GridCombineMode::Multiply>(c); }

// ---------------------------------------------------------------- regions, disks, grid regions

void gridSetRegion(Call& c) { combineRegionMember<GridCombineMode::Set>(c); }
// This and the wrappers around it give each mode its own function taking just a Call, while the
// shared work stays in the templates.
void gridAddRegion(Call& c) { combineRegionMember<GridCombineMode::Add>(c); }
void gridMultiplyRegion(Call& c) { combineRegionMember<GridCombineMode::Multiply>(c); }
void gridSetDisk(Call& c) { combineDiskMember<GridCombineMode::Set>(c); }
void gridAddDisk(Call& c) { combineDiskMember<GridCombineMode::Add>(c); }
void gridMultiplyDisk(Call& c) { combineDiskMember<GridCombineMode::Multiply>(c); }
void gridSetGridRegion(Call& c) { combineGridRegionMember<GridCombineMode::Set>(c); }
void gridAddGridRegion(Call& c) { combineGridRegionMember<GridCombineMode::Add>(c); }
void gridMultiplyGridRegion(Call& c) { combineGridRegionMember<GridCombineMode::Multiply>(c); }

// ---------------------------------------------------------------- queries

void gridRegionSum(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        setRealResult(c.result, g->regionSum(r.x1, r.y1, r.x2, r.y2));
    }
}

// A dead id raises its error and stores nothing in the result; this holds for the other region and
// disk queries too.
void gridRegionMean(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        setRealResult(c.result, g->regionMean(r.x1, r.y1, r.x2, r.y2));
    }
}

// The grid writes the result itself, as the answer is a Value and not a plain number as for sum
// and mean.
void gridRegionMax(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        g->regionMax(*c.result, r.x1, r.y1, r.x2, r.y2);
    }
}

void gridRegionMin(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        g->regionMin(*c.result, r.x1, r.y1, r.x2, r.y2);
    }
}

// The disk queries mirror the region queries, with centre and radius in arguments 1 to 3.
void gridDiskSum(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        setRealResult(c.result, g->diskSum(d.cx, d.cy, d.r));
    }
}

void gridDiskMean(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        setRealResult(c.result, g->diskMean(d.cx, d.cy, d.r));
    }
}

void gridDiskMax(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        g->diskMax(*c.result, d.cx, d.cy, d.r);
    }
}

void gridDiskMin(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        g->diskMin(*c.result, d.cx, d.cy, d.r);
    }
}

void gridRegionValueExists(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        setRealResult(c.result, g->regionContains(r.x1, r.y1, r.x2, r.y2, c.args[5]) ? 1 : 0);
    }
}

// X and Y are found by two separate searches. A script that wants both has to leave the grid
// unchanged between the calls, or the two may belong to different cells.
void gridRegionValueX(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        setRealResult(c.result, g->regionFindX(r.x1, r.y1, r.x2, r.y2, c.args[5]));
    }
}

void gridRegionValueY(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Rect r = rectArgs(c);
        setRealResult(c.result, g->regionFindY(r.x1, r.y1, r.x2, r.y2, c.args[5]));
    }
}

// The value looked for is argument 4, after the three disk numbers.
void gridDiskValueExists(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        setRealResult(c.result, g->diskContains(d.cx, d.cy, d.r, c.args[4]) ? 1 : 0);
    }
}

// As with regions, X and Y come from separate searches of the same grid.
void gridDiskValueX(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        setRealResult(c.result, g->diskFindX(d.cx, d.cy, d.r, c.args[4]));
    }
}

void gridDiskValueY(Call& c) {
    if (ValueGrid* g = gridArg(c)) {
        const Disk d = diskArgs(c);
        setRealResult(c.result, g->diskFindY(d.cx, d.cy, d.r, c.args[4]));
    }
}

// ---------------------------------------------------------------- shuffle, sort, text form

void gridShuffle(Call& c) {
    if (ValueGrid* g = gridArg(c)) g->shuffle();
}

void gridSort(Call& c) {
    ValueGrid* g = gridArg(c);
    if (!g) return;
    const int32_t column = getArgInt32(c.args, 1);
    // The script's boolean becomes a sign: true passes 1 and false passes -1.
    g->sortByColumn(column, getArgBool(c.args, 2) ? 1 : -1);
}

// ---------------------------------------------------------------- the checking switch

void selectGridAccessChecking(bool checked) {
    // The flag and the two bindings have to change together: the flag steers gridCellAddress and
    // gridSetCell, the bindings steer the script's get and set. Changing one alone would leave the
    // two routes to a cell with different rules.
    gridAccessChecking = checked;
    rebindBuiltin("data_structure_grid_set", checked ? entry<4, gridSetChecked> : entry<4, gridSetUnchecked>);
    rebindBuiltin("data_structure_grid_get", checked ? entry<3, gridGetChecked> : entry<3, gridGetUnchecked>);
}

Value* gridCellAddress(int32_t gridId, int32_t x, int32_t y) {
    ValueGrid* g = getGrid(gridId);
    // Casting to unsigned lets one comparison catch both ends: -1 becomes 4294967295, which is not
    // below a width. The cells test covers a grid that has no storage.
    const bool inside = g && uint32_t(x) < uint32_t(g->width) && uint32_t(y) < uint32_t(g->height) && g->cells;
    // Without checking, a dead id and a cell outside both answer null without a message, so
    // callers must be ready for null.
    if (!gridAccessChecking) return inside ? g->cellAt(x, y) : nullptr;
    if (!g) {
        raiseContainerError("grid cell address: data structure with index %d does not exist", int(gridId));
        return nullptr;
    }
    if (inside) return g->cellAt(x, y);
    debugErrorStream.print("grid cell address: (%d, %d) lies outside grid %d of %d x %d cells; cell (0, 0) is used\n",
                           int(x), int(y), int(gridId), int(g->width), int(g->height));
    // The caller gets cell (0, 0) to work on, so a write through this address changes that cell.
    // It is null if the grid has no cells.
    return g->cells;
}

// A write outside the grid is dropped, with or without checking; it does not move to cell (0, 0)
// as an address from gridCellAddress does. Checking only decides whether the drop is reported.
void gridSetCell(int32_t gridId, int32_t x, int32_t y, const Value& value) {
    ValueGrid* g = getGrid(gridId);
    const bool inside = g && uint32_t(x) < uint32_t(g->width) && uint32_t(y) < uint32_t(g->height) && g->cells;
    if (inside) return combineCellValues(GridCombineMode::Set, *g->cellAt(x, y), value);
    if (!gridAccessChecking) return;
    if (!g) {
        raiseContainerError("setting a grid cell: data structure with index %d does not exist", int(gridId));
        return;
    }
    debugErrorStream.print("setting a grid cell: (%d, %d) is outside grid %d of %d x %d cells\n", int(x), int(y),
                           int(gridId), int(g->width), int(g->height));
}

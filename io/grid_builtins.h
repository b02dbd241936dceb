#pragma once
// The priority-queue and grid members of the data_structure family (their
// rows sit in the family's table, io/data_structure_builtins.cpp), the switch
// between checked and unchecked grid accessors, and two native grid accessors.
//
// Unchecked accessors skip the error and the log line, never the id and
// bounds test: a dead id or a cell outside the grid reads as Undefined and
// writes nothing.
#include <cstdint>

#include "vm/builtin_registry.h"
#include "vm/value.h"

// Priority queues.
void priorityCreate(Call& c);
void priorityAdd(Call& c);
void priorityChangePriority(Call& c);
void priorityFindPriority(Call& c);
void priorityDeleteValue(Call& c);
void priorityDeleteMin(Call& c);
void priorityFindMin(Call& c);
void priorityDeleteMax(Call& c);
void priorityFindMax(Call& c);
void priorityRead(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// Grids: size, cells and clearing.
void gridCopy(Call& c);
void gridResize(Call& c);
void gridWidth(Call& c);
void gridHeight(Call& c);
void gridClear(Call& c);
void gridSetChecked(Call& c);
void gridGetChecked(Call& c);
void gridAssign(Call& c);
void gridExchange(Call& c);
void gridAdd(Call& c);
void gridMultiply(Call& c);

// Rectangles, disks and grid regions, by combine mode.
void gridSetRegion(Call& c);
void gridAddRegion(Call& c);
void gridMultiplyRegion(Call& c);
void gridSetDisk(Call& c);
void gridAddDisk(Call& c);
void gridMultiplyDisk(Call& c);
void gridSetGridRegion(Call& c);
void gridAddGridRegion(Call& c);
void gridMultiplyGridRegion(Call& c);

// Queries.
void gridRegionSum(Call& c);
void gridRegionMax(Call& c);
void gridRegionMin(Call& c);
void gridRegionMean(Call& c);
void gridDiskSum(Call& c);
void gridDiskMax(Call& c);
void gridDiskMin(Call& c);
void gridDiskMean(Call& c);
void gridRegionValueExists(Call& c);
void gridRegionValueX(Call& c);
void gridRegionValueY(Call& c);
void gridDiskValueExists(Call& c);
void gridDiskValueX(Call& c);
void gridDiskValueY(Call& c);

void gridShuffle(Call& c);
void gridSort(Call& c);

// Stores the flag as the checking switch and binds data_structure_grid_set
// and data_structure_grid_get to their checked or unchecked forms.
void selectGridAccessChecking(bool checked);

// The cell (x, y) of a grid, following the checking switch. Checked: a dead
// id raises the data-structure error (null); a cell outside the grid logs a
// line and gives cell (0, 0) (null for a grid without cells). Unchecked: null
// for a dead id or a cell outside the grid.
Value* gridCellAddress(int32_t gridId, int32_t x, int32_t y);
// Sets cell (x, y) to a copy of value, following the checking switch as the
// set member does.
void gridSetCell(int32_t gridId, int32_t x, int32_t y, const Value& value);

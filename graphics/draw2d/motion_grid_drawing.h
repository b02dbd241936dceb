#pragma once
// Fills the table through which world/'s motion grids draw their cells.
void installMotionGridDrawing();

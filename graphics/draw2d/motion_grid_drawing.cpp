#include "graphics/draw2d/motion_grid_drawing.h"

#include "graphics/draw2d/draw2d.h"
#include "world/collision/motion_grid.h"

namespace {

// One colour at all four corners, filled, with the current drawing alpha.
void fillCell(float x1, float y1, float x2, float y2, uint32_t colour) {
    drawRectangleColoured(x1, y1, x2, y2, colour, colour, colour, colour, false);
}

}  // namespace

void installMotionGridDrawing() { motionGridDrawingHooks.fillRectangle = fillCell; }

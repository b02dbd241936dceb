#pragma once
// Skeletal sprite drawing: a posed skeleton's region and mesh attachments go
// straight into the vertex batch, its bounding polygons as one-pixel lines.
// The SkeletonData drawing members (data/skeleton_sprite.h) are defined here.

// Points sprite drawing's skeleton hook at SkeletonData::drawForInstance.
void installSkeletonSpriteDrawing();

#pragma once
// Fills the skeleton runtime's callbacks: atlas page textures from the pending
// stored image or the page file, their disposal, and whole-file reads through
// the path layer (save area, then bundle).
void installSkeletonGraphicsHooks();

#pragma once
// The physics family: the current room's world, fixture builders, the calling
// instance's body, joints, physics particles and particle groups.

void registerPhysicsBuiltins();

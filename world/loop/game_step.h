#pragma once
// One game step: the frame delta, garbage collection, input, then the event
// phases in their fixed order, the instance changes of each phase applied
// before the next and the step stopped once a room change is pending; then
// particles, the removal of destroyed instances, drawing, background scroll
// and the cursor animation.
#include <cstdint>

struct Instance;

void runGameStep();

// Applies the object, depth and activation changes the last phase left.
void flushPendingInstanceChanges();
void applyPendingObjectChanges();
// Re-sorts the listed instances (deactivated ones stay where they are).
void applyPendingDepthChanges();
void applyPendingActivationChanges();

// Friction, gravity, paths and speeds of every active instance, or the room's
// physics world; true when the physics world stepped (no collision phase then).
bool updateMotion(bool anyPath);
// Advances the image index by the image speed, wrapping once by the frame
// count with the animation-end event.
void advanceAnimationFrame(Instance* instance);

// The window was resized: the next step performs the resize draw event once.
void setResizeNotice();
bool resizeNoticePending();

// The collision phase of the step (skipped when the physics world stepped).
// The collision work fills this call point with its pass.
void runCollisionPhase();

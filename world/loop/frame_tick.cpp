#include "world/loop/frame_tick.h"

FrameTickState frameTickState;
FrameTimer gameFrameTimer;

#pragma once
// Fills the action family's hooks with the host's drawing, dialogs and high scores.

void installActionBuiltinHooks();

#pragma once
// Fills data/'s path drawing hooks with the user primitive.
void installPathGraphicsHooks();

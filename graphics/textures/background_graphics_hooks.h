#pragma once
// Fills data/'s background image hooks with the decoders, DIB and pixel-image
// operations and the device's texture limit.
void installBackgroundGraphicsHooks();

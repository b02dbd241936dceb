#pragma once
// Fills data/'s font hooks with the texture table, the batch flush and the
// built-in font's embedded texture.
void installFontGraphicsHooks();

#pragma once
// The sprite, background and font families of the asset built-ins. Their rows
// hold their places (names, argument counts, flag bytes) until they are built.

void registerSpriteAssetBuiltins();      // 45 rows
void registerBackgroundAssetBuiltins();  // 26 rows
void registerFontAssetBuiltins();        // 16 rows

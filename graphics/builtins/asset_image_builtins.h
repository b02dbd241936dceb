#pragma once
// The sprite, background and font families of the asset built-ins.

void registerSpriteAssetBuiltins();      // 45 rows
void registerBackgroundAssetBuiltins();  // 26 rows
void registerFontAssetBuiltins();        // 16 rows

#pragma once
// The asset built-ins' registrar: every asset family in the order that fixes
// their function ids, after the data file's layer mode is known.

void registerAssetBuiltins();

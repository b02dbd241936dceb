#pragma once
// The sound family of the asset built-ins: names and queries of sounds, and
// the older layer's sounds added, replaced and deleted at run time. Which
// table answers follows the engine choice the data file made at load.

void registerSoundAssetBuiltins();  // 11 rows

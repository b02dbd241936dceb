/*
 * Registers the built-in functions of the asset families in one fixed sequence, passing the layer
 * mode to the object and room families.
 */
#include "host/asset_builtins.h"

#include "audio/asset_sound_builtins.h"
#include "data/game_data.h"
#include "graphics/builtins/asset_image_builtins.h"
#include "world/builtins/asset_object_room_builtins.h"
#include "world/builtins/asset_script_path_timeline_builtins.h"

void registerAssetBuiltins() {
    // Runs inside the pre-scan, after the general chunk has decided layer mode.
    const bool layerMode = gameData.layerMode;
    // Moving or inserting a call here renumbers the functions registered after it.
    registerSpriteAssetBuiltins();
    registerBackgroundAssetBuiltins();
    registerSoundAssetBuiltins();
    registerFontAssetBuiltins();
    registerScriptPathTimelineBuiltins();
    registerObjectAssetBuiltins(layerMode);
    registerRoomAssetBuiltins(layerMode);
    registerAssetLookupBuiltins();
}

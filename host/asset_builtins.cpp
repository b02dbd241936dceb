#include "host/asset_builtins.h"

#include "data/game_data.h"
#include "graphics/builtins/asset_image_builtins.h"
#include "vm/builtin_registry.h"
#include "world/builtins/asset_object_room_builtins.h"
#include "world/builtins/asset_script_path_timeline_builtins.h"

namespace {

// The sound family waits for the audio subsystem; its rows hold their places here.
const BuiltinTableRow kSoundRows[] = {
    unavailableRow<1>("sound_name"),
    unavailableRow<1>("sound_exists"),
    unavailableRow<1>("sound_get_name"),
    unavailableRow<1>("sound_get_kind"),
    unavailableRow<1>("sound_get_preload"),
    unavailableRow<1>("sound_discard"),
    unavailableRow<1>("sound_restore"),
    unavailableRow<3>("sound_add", 1),
    unavailableRow<4>("sound_replace", 1),
    unavailableRow<1>("sound_delete", 1),
    unavailableRow<1>("sound_remove", 1),
};

}  // namespace

void registerAssetBuiltins() {
    // Runs inside the pre-scan, after the general chunk has decided layer mode.
    const bool layerMode = gameData.layerMode;
    registerSpriteAssetBuiltins();
    registerBackgroundAssetBuiltins();
    registerBuiltinTable(kSoundRows);
    registerFontAssetBuiltins();
    registerScriptPathTimelineBuiltins();
    registerObjectAssetBuiltins(layerMode);
    registerRoomAssetBuiltins(layerMode);
    registerAssetLookupBuiltins();
}

#include "world/builtins/asset_object_room_builtins.h"

#include <cstring>

#include "vm/builtin_registry.h"

namespace {

const BuiltinTableRow kObjectRows[] = {
    unavailableRow<1>("object_name"),
    unavailableRow<1>("object_exists"),
    unavailableRow<1>("object_get_name"),
    unavailableRow<1>("object_get_sprite"),
    unavailableRow<1>("object_get_solid"),
    unavailableRow<1>("object_get_visible"),
    unavailableRow<1>("object_get_depth"),
    unavailableRow<2>("object_set_depth", 1),
    unavailableRow<1>("object_get_persistent"),
    unavailableRow<1>("object_get_mask"),
    unavailableRow<1>("object_get_parent"),
    unavailableRow<1>("object_get_physics"),
    unavailableRow<2>("object_is_ancestor"),
    unavailableRow<2>("object_set_sprite", 1),
    unavailableRow<2>("object_set_solid", 1),
    unavailableRow<2>("object_set_visible", 1),
    unavailableRow<2>("object_set_persistent", 1),
    unavailableRow<2>("object_set_mask", 1),
    unavailableRow<2>("object_set_parent", 1),
    unavailableRow<2>("object_set_flag4", 1),
    unavailableRow<0>("object_add", 1),
    unavailableRow<1>("object_delete", 1),
    unavailableRow<3>("object_event_clear", 1),
    unavailableRow<4>("object_event_add", 1),
};
// The rows that layer mode leaves out of the object table.
bool onlyOutsideLayerMode(const char* name) {
    return std::strcmp(name, "object_get_depth") == 0 || std::strcmp(name, "object_set_depth") == 0;
}

const BuiltinTableRow kRoomRows[] = {
    unavailableRow<1>("room_name"),
    unavailableRow<1>("room_exists"),
    unavailableRow<1>("room_get_name"),
    unavailableRow<2>("room_set_width", 1),
    unavailableRow<2>("room_set_height", 1),
    unavailableRow<2>("room_set_caption", 1),
    unavailableRow<2>("room_set_persistent", 1),
    unavailableRow<2>("room_set_code", 1),
    unavailableRow<3>("room_set_background_colour", 1),
    unavailableRow<3>("room_set_background_color", 1),
    unavailableRow<12>("room_set_background", 1),
    unavailableRow<16>("room_set_view", 1),
    unavailableRow<2>("room_set_view_enabled", 1),
    unavailableRow<0>("room_add", 1),
    unavailableRow<1>("room_duplicate", 1),
    unavailableRow<2>("room_assign", 1),
    unavailableRow<4>("room_instance_add", 1),
    unavailableRow<1>("room_instance_clear", 1),
    unavailableRow<9>("room_tile_add", 1),
    unavailableRow<12>("room_tile_add_ext", 1),
    unavailableRow<1>("room_tile_clear", 1),
    unavailableRow<2>("room_get_camera", 1),
};
// The row that only layer mode registers.
constexpr const char* kLayerModeRoomRow = "room_get_camera";

const BuiltinTableRow kLookupRows[] = {
    unavailableRow<1>("asset_get_index", 1),
    unavailableRow<1>("asset_get_type", 1),
};

}  // namespace

void registerObjectAssetBuiltins(bool layerMode) {
    for (const BuiltinTableRow& row : kObjectRows)
        if (!layerMode || !onlyOutsideLayerMode(row.name)) registerBuiltinTable(&row, 1);
}

void registerRoomAssetBuiltins(bool layerMode) {
    for (const BuiltinTableRow& row : kRoomRows)
        if (layerMode || std::strcmp(row.name, kLayerModeRoomRow) != 0) registerBuiltinTable(&row, 1);
}

void registerAssetLookupBuiltins() { registerBuiltinTable(kLookupRows); }

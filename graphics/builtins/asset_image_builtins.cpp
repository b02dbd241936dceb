#include "graphics/builtins/asset_image_builtins.h"

#include "vm/builtin_registry.h"

namespace {

const BuiltinTableRow kBackgroundRows[] = {
    unavailableRow<1>("background_name"),
    unavailableRow<1>("background_exists"),
    unavailableRow<1>("background_get_name"),
    unavailableRow<1>("background_get_width"),
    unavailableRow<1>("background_get_height"),
    unavailableRow<1>("background_get_transparent"),
    unavailableRow<1>("background_get_smooth"),
    unavailableRow<1>("background_get_preload"),
    unavailableRow<2>("background_set_alpha_from_background", 1),
    unavailableRow<3>("background_create_colour", 1),
    unavailableRow<3>("background_create_color", 1),
    unavailableRow<4>("background_replace", 1),
    unavailableRow<6>("background_create_from_screen", 1),
    unavailableRow<7>("background_create_from_surface", 1),
    unavailableRow<5>("background_create_gradient", 1),
    unavailableRow<3>("background_add", 1),
    unavailableRow<1>("background_unsupported_a", 1),
    unavailableRow<2>("background_unsupported_b", 1),
    unavailableRow<1>("background_delete", 1),
    unavailableRow<1>("background_duplicate", 1),
    unavailableRow<2>("background_assign", 1),
    unavailableRow<2>("background_save", 1),
    unavailableRow<1>("background_prefetch", 1),
    unavailableRow<1>("background_prefetch_multi", 1),
    unavailableRow<1>("background_flush", 1),
    unavailableRow<1>("background_flush_multi", 1),
};

const BuiltinTableRow kFontRows[] = {
    unavailableRow<1>("font_name"),
    unavailableRow<1>("font_exists"),
    unavailableRow<1>("font_get_name"),
    unavailableRow<1>("font_get_fontname"),
    unavailableRow<1>("font_get_size"),
    unavailableRow<1>("font_get_bold"),
    unavailableRow<1>("font_get_italic"),
    unavailableRow<1>("font_get_first"),
    unavailableRow<1>("font_get_last"),
    unavailableRow<6>("font_add", 1),
    unavailableRow<7>("font_replace", 1),
    unavailableRow<4>("font_add_sprite", 1),
    unavailableRow<4>("font_add_sprite_ext", 1),
    unavailableRow<5>("font_replace_sprite", 1),
    unavailableRow<5>("font_replace_sprite_ext", 1),
    unavailableRow<1>("font_delete", 1),
};

}  // namespace

void registerBackgroundAssetBuiltins() { registerBuiltinTable(kBackgroundRows); }
void registerFontAssetBuiltins() { registerBuiltinTable(kFontRows); }

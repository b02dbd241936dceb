// The draw family through the registry: its registration order, names,
// counts and flag bytes as the family's table lists them, its place third in
// the start-up list, the members not yet built, and the colour arithmetic
// against Python's reference answers.
#include "graphics/builtins/draw_builtins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "tests/support/published_rows.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"

namespace {


// The family's registration order, copied from its table (rows 1-290).
const PublishedRow ExpectedRows[] = {
    {"draw_display_get_width", 0, 0},
    {"draw_display_get_height", 0, 0},
    {"draw_display_get_colour_depth", 0, 0},
    {"draw_display_get_frequency", 0, 0},
    {"draw_display_get_platform_value", 0, 0},
    {"draw_display_set_size", 2, 1},
    {"draw_display_set_colour_depth", 1, 1},
    {"draw_display_set_frequency", 1, 1},
    {"draw_display_set_all", 4, 1},
    {"draw_display_test_all", 4, 1},
    {"draw_display_reset", 2, 1},
    {"draw_display_mouse_get_x", 0, 0},
    {"draw_display_mouse_get_y", 0, 0},
    {"draw_display_mouse_set", 2, 0},
    {"draw_set_auto_drawing", 1, 0},
    {"draw_get_batch_mode", 0, 0},
    {"draw_display_get_flip_present", 0, 0},
    {"draw_set_batch_mode", 1, 0},
    {"draw_display_set_flip_present", 1, 0},
    {"draw_display_ignored_setting", 1, 0},
    {"draw_mouse_events_set_ignored", 1, 0},
    {"draw_mouse_events_get", 0, 0},
    {"draw_window_set_fullscreen", 1, 0},
    {"draw_window_get_fullscreen", 0, 0},
    {"draw_window_ignored_set_1", 1, 0},
    {"draw_window_ignored_get_1", 0, 0},
    {"draw_window_ignored_set_2", 1, 0},
    {"draw_window_ignored_get_2", 0, 0},
    {"draw_window_ignored_set_3", 1, 0},
    {"draw_window_ignored_get_3", 0, 0},
    {"draw_window_ignored_set_4", 1, 0},
    {"draw_window_ignored_get_4", 0, 0},
    {"draw_window_set_caption", 1, 0},
    {"draw_window_get_caption", 0, 0},
    {"draw_window_set_cursor", 1, 0},
    {"draw_window_get_cursor", 0, 0},
    {"draw_window_set_colour", 1, 0},
    {"draw_window_set_colour_alias", 1, 0},
    {"draw_window_get_colour", 0, 0},
    {"draw_window_get_colour_alias", 0, 0},
    {"draw_window_set_min_width", 1, 0},
    {"draw_window_set_max_width", 1, 0},
    {"draw_window_set_min_height", 1, 0},
    {"draw_window_set_max_height", 1, 0},
    {"draw_window_set_position", 2, 0},
    {"draw_window_set_size", 2, 0},
    {"draw_window_set_rectangle", 4, 0},
    {"draw_window_centre", 0, 0},
    {"draw_window_ignored_action", 0, 0},
    {"draw_window_get_x", 0, 0},
    {"draw_window_get_y", 0, 0},
    {"draw_window_get_width", 0, 0},
    {"draw_window_get_height", 0, 0},
    {"draw_display_get_visible_rects", 4, 0},
    {"draw_window_mouse_get_x", 0, 0},
    {"draw_window_mouse_get_y", 0, 0},
    {"draw_window_mouse_set", 2, 0},
    {"draw_window_view_mouse_get_x", 1, 0},
    {"draw_window_view_mouse_get_y", 1, 0},
    {"draw_window_ignored_3", 3, 0},
    {"draw_window_views_mouse_get_x", 0, 0},
    {"draw_window_views_mouse_get_y", 0, 0},
    {"draw_window_ignored_2", 2, 0},
    {"draw_screen_to_file", 1, 0},
    {"draw_screen_to_file_region", 5, 0},
    {"draw_read_pixel", 2, 0},
    {"draw_read_pixel_alpha", 2, 0},
    {"draw_set_colour", 1, 0},
    {"draw_set_colour_alias", 1, 0},
    {"draw_set_alpha", 1, 0},
    {"draw_get_colour", 0, 0},
    {"draw_get_colour_alias", 0, 0},
    {"draw_get_alpha", 0, 0},
    {"draw_make_colour", 3, 0},
    {"draw_make_colour_alias", 3, 0},
    {"draw_make_colour_from_rgb", 3, 0},
    {"draw_make_colour_from_rgb_alias", 3, 0},
    {"draw_make_colour_from_hsv", 3, 0},
    {"draw_make_colour_from_hsv_alias", 3, 0},
    {"draw_colour_get_red", 1, 0},
    {"draw_colour_get_red_alias", 1, 0},
    {"draw_colour_get_green", 1, 0},
    {"draw_colour_get_green_alias", 1, 0},
    {"draw_colour_get_blue", 1, 0},
    {"draw_colour_get_blue_alias", 1, 0},
    {"draw_colour_get_hue", 1, 0},
    {"draw_colour_get_hue_alias", 1, 0},
    {"draw_colour_get_saturation", 1, 0},
    {"draw_colour_get_saturation_alias", 1, 0},
    {"draw_colour_get_value", 1, 0},
    {"draw_colour_get_value_alias", 1, 0},
    {"draw_blend_colours", 3, 0},
    {"draw_blend_colours_alias", 3, 0},
    {"draw_set_blending", 1, 1},
    {"draw_set_blending_full", 2, 1},
    {"draw_set_channel_write_mask", 4, 1},
    {"draw_set_channel_write_mask_alias", 4, 1},
    {"draw_set_alpha_test", 1, 0},
    {"draw_set_alpha_test_threshold", 1, 0},
    {"draw_get_alpha_test", 0, 0},
    {"draw_get_alpha_test_threshold", 0, 0},
    {"draw_clear", 1, 0},
    {"draw_clear_with_alpha", 2, 0},
    {"draw_point", 2, 0},
    {"draw_line", 4, 0},
    {"draw_thick_line", 5, 0},
    {"draw_rectangle", 5, 0},
    {"draw_rounded_rect", 5, 0},
    {"draw_rounded_rect_full", 7, 0},
    {"draw_triangle", 7, 0},
    {"draw_circle", 4, 0},
    {"draw_ellipse", 5, 0},
    {"draw_arrow", 5, 0},
    {"draw_button", 5, 0},
    {"draw_level_bar", 11, 0},
    {"draw_path", 4, 0},
    {"draw_point_colour", 3, 1},
    {"draw_point_colour_alias", 3, 1},
    {"draw_line_colour", 6, 1},
    {"draw_line_colour_alias", 6, 1},
    {"draw_thick_line_colour", 7, 1},
    {"draw_thick_line_colour_alias", 7, 1},
    {"draw_rectangle_colour", 9, 1},
    {"draw_rectangle_colour_alias", 9, 1},
    {"draw_rounded_rect_colour", 7, 1},
    {"draw_rounded_rect_colour_alias", 7, 1},
    {"draw_rounded_rect_colour_full", 9, 1},
    {"draw_rounded_rect_colour_full_alias", 9, 1},
    {"draw_triangle_colour", 10, 1},
    {"draw_triangle_colour_alias", 10, 1},
    {"draw_circle_colour", 6, 1},
    {"draw_circle_colour_alias", 6, 1},
    {"draw_ellipse_colour", 7, 1},
    {"draw_ellipse_colour_alias", 7, 1},
    {"draw_set_circle_segments", 1, 1},
    {"draw_primitive_open", 1, 1},
    {"draw_primitive_open_texture", 2, 1},
    {"draw_primitive_close", 0, 1},
    {"draw_vertex", 2, 1},
    {"draw_vertex_colour", 4, 1},
    {"draw_vertex_colour_alias", 4, 1},
    {"draw_vertex_texture", 4, 1},
    {"draw_vertex_texture_colour", 6, 1},
    {"draw_vertex_texture_colour_alias", 6, 1},
    {"draw_sprite_get_uv_rect", 2, 1},
    {"draw_background_get_uv_rect", 2, 1},
    {"draw_font_get_uv_rect", 2, 1},
    {"draw_sprite_get_texture", 2, 1},
    {"draw_background_get_texture", 1, 1},
    {"draw_font_get_texture", 1, 1},
    {"draw_texture_exists", 1, 1},
    {"draw_texture_set_smoothing", 1, 1},
    {"draw_texture_set_smoothing_stage", 2, 1},
    {"draw_texture_set_colour_modulation", 1, 1},
    {"draw_texture_set_wrap", 1, 1},
    {"draw_texture_set_wrap_stage", 2, 1},
    {"draw_texture_get_uv_width", 1, 1},
    {"draw_texture_get_uv_height", 1, 1},
    {"draw_texture_preload", 1, 1},
    {"draw_texture_set_priority", 2, 1},
    {"draw_texture_set_scale_factor", 1, 1},
    {"draw_texture_get_uv_rect", 1, 1},
    {"draw_set_font", 1, 0},
    {"draw_set_horizontal_alignment", 1, 0},
    {"draw_set_vertical_alignment", 1, 0},
    {"draw_text_block_width", 1, 0},
    {"draw_text_block_height", 1, 0},
    {"draw_text_block_width_full", 3, 0},
    {"draw_text_block_height_full", 3, 0},
    {"draw_text", 3, 0},
    {"draw_text_full", 5, 0},
    {"draw_text_transformed", 6, 1},
    {"draw_text_full_transformed", 8, 1},
    {"draw_text_colour", 8, 1},
    {"draw_text_colour_alias", 8, 1},
    {"draw_text_transformed_colour", 11, 1},
    {"draw_text_transformed_colour_alias", 11, 1},
    {"draw_text_full_colour", 10, 1},
    {"draw_text_full_colour_alias", 10, 1},
    {"draw_text_full_transformed_colour", 13, 1},
    {"draw_text_full_transformed_colour_alias", 13, 1},
    {"draw_own_sprite", 0, 0},
    {"draw_sprite", 4, 0},
    {"draw_sprite_full", 9, 1},
    {"draw_sprite_on_corners", 11, 0},
    {"draw_sprite_sized", 6, 0},
    {"draw_sprite_sized_full", 8, 1},
    {"draw_sprite_region", 8, 0},
    {"draw_sprite_region_full", 12, 1},
    {"draw_sprite_region_transformed", 16, 1},
    {"draw_sprite_repeated", 4, 0},
    {"draw_sprite_repeated_full", 8, 1},
    {"draw_background", 3, 0},
    {"draw_background_full", 8, 1},
    {"draw_background_sized", 5, 0},
    {"draw_background_sized_full", 7, 1},
    {"draw_background_region", 7, 0},
    {"draw_background_region_full", 11, 1},
    {"draw_background_region_transformed", 15, 1},
    {"draw_background_repeated", 3, 0},
    {"draw_background_repeated_full", 7, 1},
    {"draw_set_corner_ids", 1, 1},
    {"draw_tile_get_x", 1, 0},
    {"draw_tile_get_y", 1, 0},
    {"draw_tile_get_left", 1, 0},
    {"draw_tile_get_top", 1, 0},
    {"draw_tile_get_width", 1, 0},
    {"draw_tile_get_height", 1, 0},
    {"draw_tile_get_depth", 1, 0},
    {"draw_tile_get_visible", 1, 0},
    {"draw_tile_get_xscale", 1, 0},
    {"draw_tile_get_yscale", 1, 0},
    {"draw_tile_get_blend", 1, 0},
    {"draw_tile_get_alpha", 1, 0},
    {"draw_tile_get_background", 1, 0},
    {"draw_tile_set_visible", 2, 0},
    {"draw_tile_set_background", 2, 0},
    {"draw_tile_set_region", 5, 0},
    {"draw_tile_set_position", 3, 0},
    {"draw_tile_set_depth", 2, 0},
    {"draw_tile_set_scale", 3, 0},
    {"draw_tile_set_blend", 2, 1},
    {"draw_tile_set_alpha", 2, 0},
    {"draw_tile_get_count", 0, 0},
    {"draw_tile_get_id", 1, 0},
    {"draw_tile_get_ids", 0, 0},
    {"draw_tile_get_ids_at_depth", 1, 0},
    {"draw_tile_add", 8, 0},
    {"draw_tile_exists", 1, 0},
    {"draw_tile_delete", 1, 0},
    {"draw_tile_layer_hide", 1, 0},
    {"draw_tile_layer_show", 1, 0},
    {"draw_tile_layer_delete", 1, 0},
    {"draw_tile_layer_shift", 3, 0},
    {"draw_tile_layer_find", 3, 0},
    {"draw_tile_layer_delete_at", 3, 0},
    {"draw_tile_layer_depth", 2, 0},
    {"draw_surface_create", 2, 1},
    {"draw_surface_create_unsupported", 3, 1},
    {"draw_surface_create_full", 3, 1},
    {"draw_surface_resize", 3, 1},
    {"draw_surface_free", 1, 1},
    {"draw_surface_exists", 1, 1},
    {"draw_surface_get_width", 1, 1},
    {"draw_surface_get_height", 1, 1},
    {"draw_surface_get_texture", 1, 1},
    {"draw_surface_push_target", 1, 1},
    {"draw_surface_push_target_full", 2, 1},
    {"draw_surface_pop_target", 0, 1},
    {"draw_surface_draw", 3, 1},
    {"draw_surface_draw_full", 8, 1},
    {"draw_surface_draw_sized", 5, 1},
    {"draw_surface_draw_sized_full", 7, 1},
    {"draw_surface_draw_region", 7, 1},
    {"draw_surface_draw_region_full", 11, 1},
    {"draw_surface_draw_region_transformed", 15, 1},
    {"draw_surface_draw_repeated", 3, 1},
    {"draw_surface_draw_repeated_full", 7, 1},
    {"draw_surface_save", 2, 1},
    {"draw_surface_save_region", 6, 1},
    {"draw_surface_read_pixel", 3, 1},
    {"draw_surface_read_pixel_alpha", 3, 1},
    {"draw_surface_copy", 4, 1},
    {"draw_surface_copy_region", 8, 1},
    {"draw_skeleton_animation_set", 1, 1},
    {"draw_skeleton_animation_get", 0, 1},
    {"draw_skeleton_animation_mix", 3, 1},
    {"draw_skeleton_animation_set_full", 2, 1},
    {"draw_skeleton_animation_get_full", 1, 1},
    {"draw_skeleton_animation_get_duration", 1, 1},
    {"draw_skeleton_animation_clear", 1, 1},
    {"draw_skeleton_skin_set", 2, 1},
    {"draw_skeleton_skin_get", 2, 1},
    {"draw_skeleton_attachment_set", 2, 1},
    {"draw_skeleton_attachment_get", 2, 1},
    {"draw_skeleton_attachment_create", 8, 1},
    {"draw_skeleton_collision_draw_set", 1, 1},
    {"draw_skeleton_bone_data_get", 2, 1},
    {"draw_skeleton_bone_data_set", 2, 1},
    {"draw_skeleton_bone_state_get", 2, 1},
    {"draw_skeleton_bone_state_set", 2, 1},
    {"draw_skeleton", 11, 1},
    {"draw_skeleton_time", 11, 1},
    {"draw_skeleton_collision", 9, 1},
    {"draw_skeleton_animation_list", 2, 1},
    {"draw_skeleton_skin_list", 2, 1},
    {"draw_skeleton_slot_list", 2, 1},
    {"draw_vector_set_antialias", 1, 1},
    {"draw_vector_set_antialias_width", 1, 1},
    {"draw_vector_get_antialias_width", 0, 1},
};

// Names registered for one function, first name first.
const std::vector<std::vector<const char*>> AliasGroups = {
    {"draw_window_set_colour", "draw_window_set_colour_alias"},
    {"draw_window_get_colour", "draw_window_get_colour_alias"},
    {"draw_set_colour", "draw_set_colour_alias"},
    {"draw_get_colour", "draw_get_colour_alias"},
    {"draw_make_colour", "draw_make_colour_alias", "draw_make_colour_from_rgb", "draw_make_colour_from_rgb_alias"},
    {"draw_make_colour_from_hsv", "draw_make_colour_from_hsv_alias"},
    {"draw_colour_get_red", "draw_colour_get_red_alias"},
    {"draw_colour_get_green", "draw_colour_get_green_alias"},
    {"draw_colour_get_blue", "draw_colour_get_blue_alias"},
    {"draw_colour_get_hue", "draw_colour_get_hue_alias"},
    {"draw_colour_get_saturation", "draw_colour_get_saturation_alias"},
    {"draw_colour_get_value", "draw_colour_get_value_alias"},
    {"draw_blend_colours", "draw_blend_colours_alias"},
    {"draw_skeleton_animation_get", "draw_skeleton_animation_get_full"},
    {"draw_set_channel_write_mask", "draw_set_channel_write_mask_alias"},
    {"draw_point_colour", "draw_point_colour_alias"},
    {"draw_line_colour", "draw_line_colour_alias"},
    {"draw_thick_line_colour", "draw_thick_line_colour_alias"},
    {"draw_rectangle_colour", "draw_rectangle_colour_alias"},
    {"draw_rounded_rect_colour", "draw_rounded_rect_colour_alias"},
    {"draw_rounded_rect_colour_full", "draw_rounded_rect_colour_full_alias"},
    {"draw_triangle_colour", "draw_triangle_colour_alias"},
    {"draw_circle_colour", "draw_circle_colour_alias"},
    {"draw_ellipse_colour", "draw_ellipse_colour_alias"},
    {"draw_vertex_colour", "draw_vertex_colour_alias"},
    {"draw_vertex_texture_colour", "draw_vertex_texture_colour_alias"},
    {"draw_text_colour", "draw_text_colour_alias"},
    {"draw_text_transformed_colour", "draw_text_transformed_colour_alias"},
    {"draw_text_full_colour", "draw_text_full_colour_alias"},
    {"draw_text_full_transformed_colour", "draw_text_full_transformed_colour_alias"},
    // draw_skeleton_animation_get and its _full form are unbuilt rows: each
    // checks its own count (0 and 1), so they share no function until built.
};

// Takes a snapshot of the registry's names in index order. Each name is copied into a std::string,
// so the list can still be read after freeBuiltinRegistry() and compared with the names of a later
// registration. Comparing two snapshots checks the number of entries, their spelling and their
// order at once.
std::vector<std::string> registeredNames() {
    std::vector<std::string> names;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) names.emplace_back(builtinRegistry.entries[k].name);
    return names;
}

// Adds nothing to CoreBuiltins; it exists to give the fixture tests here a suite name of their
// own. GoogleTest does not let TEST and TEST_F share one suite name, which is why the two tests
// that fill the registry by hand are grouped under DrawBuiltinRegistration instead.
class DrawBuiltins : public CoreBuiltins {};

}  // namespace

// Registers the draw family on its own, so that a registry index equals an index into
// ExpectedRows, then compares the two from end to end.
TEST(DrawBuiltinRegistration, RegistersTheWholeTableInOrderWithCountsAndFlags) {
    // The count checks need the draw rows alone in the registry. Entries left by an earlier test
    // would raise the count and push every draw row away from its place in ExpectedRows.
    freeBuiltinRegistry();
    registerDrawBuiltins();
    // std::size gives an unsigned size_t, and the cast keeps the comparison between two signed
    // numbers. A mismatch ends the test here, before any row is compared, since one missing row
    // would make all the rows after it look wrong too.
    ASSERT_EQ(builtinRegistry.count, int32_t(std::size(ExpectedRows)));
    // Ties the header's constant to the same number. Adding or removing a member therefore means
    // changing three things together: the registration, ExpectedRows and kDrawBuiltinCount.
    ASSERT_EQ(builtinRegistry.count, kDrawBuiltinCount);
    expectPublishedRows(ExpectedRows);
    // Members not yet built are held to this as well: they need a function that can be called, not
    // an empty slot. EXPECT lets the loop run on, so a single run names every row that fails.
    for (int32_t i = 0; i < builtinRegistry.count; ++i)
        EXPECT_NE(builtinRegistry.entries[i].function, nullptr) << builtinRegistry.entries[i].name;
    // Leaves no draw-only registry behind for the next test. A failed ASSERT returns before
    // reaching this line, so the next test still has to free the registry itself before it
    // registers.
    freeBuiltinRegistry();
}

// The tile and surface rows (203 to 264) hold their own functions in their
// places, none of them the placeholder, each row a function of its own.
TEST(DrawBuiltinRegistration, TileAndSurfaceRowsAreBuiltInTheirPlaces) {
    // As in the test above, the row numbers hold only when the draw family is registered alone,
    // with its first row at index 0.
    freeBuiltinRegistry();
    registerDrawBuiltins();
    // Guards the indexing below: with the full count present, row 264 is sure to lie inside the
    // registry.
    ASSERT_EQ(builtinRegistry.count, kDrawBuiltinCount);
    // Rows are numbered from 1 and both ends are included, so this visits 62 rows, entries[202] to
    // entries[263]. If a row is added or removed before the tile rows, both bounds must move with
    // it. The name check would not notice, because it reads the same index from both lists.
    for (int32_t row = 203; row <= 264; ++row) {
        const BuiltinEntry& entry = builtinRegistry.entries[row - 1];
        EXPECT_STREQ(entry.name, ExpectedRows[row - 1].name) << "row " << row;
        // The non-null check in the previous test cannot tell a built member from an unbuilt one,
        // because the placeholder is a function too. This asks for the placeholder by identity.
        EXPECT_FALSE(isUnavailableBuiltin(entry.function)) << entry.name;
        // Looks back only at earlier rows of the range, so each pair is compared once: row 203 has
        // nothing to compare, row 205 is held against 203 and 204, and the whole range makes 1891
        // pairs. A row registered by mistake with its neighbour's function shows up here.
        for (int32_t other = 203; other < row; ++other)
            EXPECT_NE(builtinRegistry.entries[other - 1].function, entry.function) << entry.name;
    }
    // The entry references taken in the loop point into the registry, so it may be freed only once
    // the loop is done.
    freeBuiltinRegistry();
}

// Works in two halves that need each other. Equality within a group would also hold if every name
// in the registry pointed at one function, so the second half checks that the different colour
// members really do differ.
TEST_F(DrawBuiltins, AliasesShareOneFunctionAndBuiltMembersHaveTheirOwn) {
    for (const auto& group : AliasGroups) {
        // The first name of a group is the reference for the rest. Its index must be checked
        // before use, because a name that is not found gives a negative number, which would read
        // outside entries.
        int32_t first = builtinIndexOf(group[0]);
        ASSERT_GE(first, 0) << group[0];
        // Starts at 1 because group[0] is the reference. For draw_make_colour, with four names,
        // that makes three comparisons, and together they show that all four share one function.
        for (size_t k = 1; k < group.size(); ++k) {
            int32_t other = builtinIndexOf(group[k]);
            ASSERT_GE(other, 0) << group[k];
            // Compares the function pointers, not the results of calls, so the aliases are shown
            // to be the same function whatever arguments they might be given.
            EXPECT_EQ(builtinRegistry.entries[other].function, builtinRegistry.entries[first].function) << group[k];
        }
    }
    // The colour members are distinct functions, none of them the stand-in.
    const char* colourMembers[] = {"draw_make_colour", "draw_make_colour_from_hsv", "draw_colour_get_red",
                                   "draw_colour_get_green", "draw_colour_get_blue", "draw_colour_get_hue",
                                   "draw_colour_get_saturation", "draw_colour_get_value", "draw_blend_colours",
                                   "draw_display_get_width"};
    // Takes one name from each colour group, plus draw_display_get_width as a member from outside
    // the colour code. Ten names give 45 pairs. Only one name per group may be listed, since two
    // aliases of one function would fail.
    for (size_t a = 0; a < std::size(colourMembers); ++a) {
        for (size_t b = a + 1; b < std::size(colourMembers); ++b) {
            // Both names are looked up afresh for each pair, and the message prints both, because
            // a clash does not show which of the two is registered wrongly.
            EXPECT_NE(builtinRegistry.entries[builtinIndexOf(colourMembers[a])].function,
                      builtinRegistry.entries[builtinIndexOf(colourMembers[b])].function)
                << colourMembers[a] << " and " << colourMembers[b];
        }
    }
}

// Third in the start-up list: right after the core family's last member, and
// the same ids after a second registration.
TEST_F(DrawBuiltins, RegisteredRightAfterTheCoreFamilyWithStableIds) {
    // The order check needs to know where the core family ends, so the registry is emptied and
    // filled with that family alone; its last entry is then the family's last member.
    freeBuiltinRegistry();
    registerCoreBuiltins();
    // Must be a std::string and not a pointer to the entry's name: the registry is freed on the
    // next line, while the name is still needed for the lookup after the full registration.
    std::string lastCore = builtinRegistry.entries[builtinRegistry.count - 1].name;
    freeBuiltinRegistry();
    // Now the full start-up registration runs, so the indexes below are those the families get
    // when they are registered together.
    registerAllBuiltins();
    int32_t first = builtinIndexOf("draw_display_get_width");
    ASSERT_GE(first, 0);
    // Adjacent indexes prove that no other family was registered between the two. If the last core
    // member were at index 99, the first draw member would have to be at 100.
    EXPECT_EQ(first, builtinIndexOf(lastCore) + 1);
    // Checks that the family stays in one unbroken block in table order. Here index i of the table
    // lies at first + i in the registry, unlike in the draw-only tests, where the two are equal.
    for (int32_t i = 0; i < kDrawBuiltinCount; ++i) {
        EXPECT_STREQ(builtinRegistry.entries[first + i].name, ExpectedRows[i].name) << "row " << i + 1;
    }
    // A member's id is its position in the registry, so an equal ordered list of names means equal
    // ids. The snapshot has to be taken before the registry is freed.
    std::vector<std::string> before = registeredNames();
    freeBuiltinRegistry();
    registerAllBuiltins();
    // Vector equality also compares lengths, so a second run that left entries out or registered
    // some twice fails as well as one that changed their order.
    EXPECT_EQ(registeredNames(), before);
}

// Each line of the script's output is one case: a member name without its draw_ prefix, the
// arguments, the expected result and last the tolerance. A line such as "colour_get_red 255 255 0"
// would call draw_colour_get_red with 255 and demand exactly 255.
TEST_F(DrawBuiltins, ColourArithmeticMatchesPythonsReference) {
    std::string out;
    // Needs python3 on the machine running the tests. PLAYFORM_SOURCE_DIR must be a string
    // literal, as it is joined to its neighbours at compile time; the absolute location keeps the
    // test independent of the working directory. A non-zero exit ends the test, since partial
    // output is no reference.
    ASSERT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/draw_colour_reference.py", out), 0);
    std::istringstream lines(out);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string member;
        in >> member;
        // Members take different numbers of arguments, so all numbers are gathered first and the
        // last two are then told apart from the arguments by their position.
        std::vector<double> numbers;
        for (double d; in >> d;) numbers.push_back(d);
        // One argument, the expected value and the tolerance are the least a case can have.
        // Without this check, a short line would make the index size() - 2 wrap round and read
        // outside the vector.
        ASSERT_GE(numbers.size(), 3u) << line;
        double tolerance = numbers.back();
        double expected = numbers[numbers.size() - 2];
        ArgumentRow row;
        // Stops before the last two numbers: with five numbers, k takes 0, 1 and 2. Writing k + 2
        // on the left avoids subtracting from an unsigned size.
        for (size_t k = 0; k + 2 < numbers.size(); ++k) row.add(Value::makeReal(numbers[k]));
        // Cleared for each case, so that an error raised by one line is not blamed on the lines
        // after it.
        errorSeenFlag = 0;
        Value r = callByName("draw_" + member, row);
        ASSERT_TRUE(r.is(ValueKind::Real)) << line;
        EXPECT_EQ(errorSeenFlag, 0) << line;
        // A tolerance of zero asks for the exact double, with no rounding allowed. This branch
        // comes first, so it also applies to a make_colour_from_hsv line that gives zero.
        if (tolerance == 0) {
            EXPECT_EQ(r.real, expected) << line;
        } else if (member == "make_colour_from_hsv") {
            // Unsigned 0x00BBGGRR; each channel within one step of colorsys.
            EXPECT_GE(r.real, 0) << line;
            // The packed numbers cannot be compared by their plain difference: one step in red
            // changes the value by 1, but one step in blue changes it by 65536. Both are turned
            // into integers so that their bytes can be taken apart.
            uint32_t got = uint32_t(r.real), want = uint32_t(expected);
            // The tolerance applies to each byte separately. The bytes are cast to int before
            // subtracting so that a difference may be negative: 0x10 against 0x11 gives -1, whose
            // absolute value is 1. Shift 24 covers the top byte, which holds no colour in this
            // layout.
            for (int shift : {0, 8, 16, 24})
                EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)), tolerance) << line;
        } else {
            EXPECT_LE(std::abs(r.real - expected), tolerance) << line;
        }
        // The result belongs to this loop, so it is released once per case, after the last read of
        // r.real.
        r.release();
        ++cases;
    }
    // Keeps the test from passing on nothing. If the script ended normally but printed no lines,
    // the loop would never run and no check would fail; at least 51 cases must have gone through.
    EXPECT_GT(cases, 50);
}

// Passes two arguments to a member whose row lists three. The call must come back with 0 and raise
// an error, not build a colour from what it was given.
TEST_F(DrawBuiltins, ColourMembersCheckTheirArgumentCount) {
    // Cleared first, so that a non-zero flag afterwards can only come from this call.
    errorSeenFlag = 0;
    EXPECT_EQ(callReal("draw_make_colour", {Value::makeReal(1), Value::makeReal(2)}), 0);
    EXPECT_NE(errorSeenFlag, 0);
}

TEST_F(DrawBuiltins, TheAlphaTestStaysOffWhileThereIsNoDevice) {
    // The whole test rests on there being no device. If one had been created, the answers below
    // would mean something else, so the test stops here.
    ASSERT_EQ(renderDevice.device, nullptr);
    // Puts the cached render state back to its starting values, so the 0 read below cannot depend
    // on what an earlier test left in the cache.
    renderStateCache.reset();
    // Only the effect of the call matters, but it still returns a Value, which is released at
    // once.
    call("draw_set_alpha_test", {Value::makeReal(1)}).release();
    // Asked to switch on with 1, the member still reports 0: without a device the request is not
    // kept for later.
    EXPECT_EQ(callReal("draw_get_alpha_test", {}), 0);
    // Setting and reading the state without a device must also not end the program, so no exit
    // code may have been recorded.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

/*
 * Decides whether a built-in variable name belongs to the whole game by comparing it with a fixed
 * table of C strings. The table is constant and private to these lines, and the lookup keeps no
 * other state, so calls need no set-up and no order. The position of a name in the table does not
 * affect the answer, so a new one can go anywhere in it. The cost is a linear scan, longest for
 * names that are not listed.
 */
#include "script_objects/global_builtin_names.h"

#include <cstring>

namespace {

// The game-wide built-in variables: script arguments, value-model constants,
// room, score, captions, names and directories, input, clock, the running
// event, errors, room backgrounds and views.
const char* const kGlobalBuiltinNames[] = {
    "action_relative", "argument", "argument0", "argument1", "argument2", "argument3", "argument4",
    "argument5", "argument6", "argument7", "argument8", "argument9", "argument10", "argument11",
    "argument12", "argument13", "argument14", "argument15", "argument_count", "debug_mode",
    "pointer_invalid", "pointer_null", "undefined", "null", "room", "room_first", "room_last",
    "transition_kind", "legacy_zero", "score", "lives", "health", "game_id", "empty_string",
    "game_display_name", "game_name", "save_directory", "game_directory", "temp_directory",
    "program_directory", "instance_count", "instance_id", "room_width", "room_height", "room_caption",
    "room_speed", "room_persistent", "room_colour", "room_colour_visible", "background_colour",
    "background_colour_visible", "background_visible", "background_foreground", "background_index",
    "background_x", "background_y", "background_width", "background_height", "background_tile_x",
    "background_tile_y", "background_x_scale", "background_y_scale", "background_hspeed",
    "background_vspeed", "background_blend", "background_alpha", "views_enabled", "view_current",
    "view_visible", "view_x", "view_y", "view_width", "view_height", "view_port_x", "view_port_y",
    "view_port_width", "view_port_height", "view_angle", "view_border_h", "view_border_v",
    "view_speed_h", "view_speed_v", "view_follow_object", "view_surface", "view_camera", "mouse_x",
    "mouse_y", "mouse_button", "mouse_last_button", "keyboard_key", "keyboard_last_key",
    "keyboard_last_char", "keyboard_text", "cursor_sprite", "show_score", "show_lives", "show_health",
    "score_caption", "lives_caption", "health_caption", "fps", "fps_instant", "current_time",
    "current_year", "current_month", "current_day", "current_weekday", "current_hour",
    "current_minute", "current_second", "event_type", "event_subtype", "event_object", "event_action",
    "fixed_zero", "error_occurred", "error_last", "application_surface",
};

}  // namespace

bool isExcludedBuiltinName(const char* name) {
    // A null name counts as not listed; strcmp below must not receive a null pointer.
    if (!name) return false;
    for (const char* listed : kGlobalBuiltinNames) {
        // The whole name must match, case included: "score" is found, while "Score" and "scor" are
        // not, and "argument1" does not match the entry "argument10".
        if (std::strcmp(listed, name) == 0) return true;
    }
    return false;
}

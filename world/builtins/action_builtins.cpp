// The action family's registration: the three built slices in position order,
// then the particle, CD, cursor, drawing and window actions holding their
// places until their services exist.
#include "world/builtins/action_builtins.h"

#include <iterator>

#include "vm/builtin_registry.h"
#include "world/builtins/action_builtins_rows.h"

ActionParticleState actionParticleState;
ActionBuiltinHooks actionBuiltinHooks;

namespace {

const BuiltinTableRow kParticleToWindowRows[] = {
    unavailableRow<1>("action_particle_system_create", 1),
    unavailableRow<0>("action_particle_system_destroy", 1),
    unavailableRow<0>("action_particle_system_clear", 1),
    unavailableRow<6>("action_particle_type_shape", 1),
    unavailableRow<6>("action_particle_type_sprite", 1),
    unavailableRow<6>("action_particle_type_colour", 1),
    unavailableRow<6>("action_particle_type_colour_2", 1),
    unavailableRow<3>("action_particle_type_life", 1),
    unavailableRow<6>("action_particle_type_speed", 1),
    unavailableRow<3>("action_particle_type_gravity", 1),
    unavailableRow<5>("action_particle_type_secondary", 1),
    unavailableRow<6>("action_particle_emitter_create", 1),
    unavailableRow<1>("action_particle_emitter_destroy", 1),
    unavailableRow<3>("action_particle_emitter_burst", 1),
    unavailableRow<3>("action_particle_emitter_stream", 1),
    unavailableRow<2>("action_cd_play", 1),
    unavailableRow<0>("action_cd_stop", 1),
    unavailableRow<0>("action_cd_pause", 1),
    unavailableRow<0>("action_cd_resume", 1),
    unavailableRow<0>("action_if_cd_present", 1),
    unavailableRow<0>("action_if_cd_playing", 1),
    unavailableRow<2>("action_set_cursor", 1),
    unavailableRow<1>("action_open_web_page", 1),
    unavailableRow<4>("action_draw_sprite"),
    unavailableRow<4>("action_draw_background"),
    unavailableRow<3>("action_draw_text"),
    unavailableRow<6>("action_draw_text_transformed", 1),
    unavailableRow<5>("action_draw_rectangle"),
    unavailableRow<6>("action_draw_horizontal_gradient", 1),
    unavailableRow<6>("action_draw_vertical_gradient", 1),
    unavailableRow<5>("action_draw_ellipse"),
    unavailableRow<6>("action_draw_gradient_ellipse", 1),
    unavailableRow<4>("action_draw_line"),
    unavailableRow<5>("action_draw_arrow"),
    unavailableRow<1>("action_set_colour"),
    unavailableRow<1>("action_set_colour_2"),
    unavailableRow<2>("action_set_font"),
    unavailableRow<1>("action_full_screen"),
    unavailableRow<1>("action_snapshot", 1),
    unavailableRow<6>("action_effect", 1),
};
static_assert(std::size(kParticleToWindowRows) == 40);

}  // namespace

void registerActionBuiltins() {
    actionParticleState.system = -1;
    for (int32_t i = 0; i < kActionParticleSlots; ++i) {
        actionParticleState.types[i] = -1;
        actionParticleState.emitters[i] = -1;
    }
    registerBuiltinTable(action_builtins::kMotionRows);
    registerBuiltinTable(action_builtins::kInstanceRows);
    registerBuiltinTable(action_builtins::kConditionRows);
    registerBuiltinTable(kParticleToWindowRows);
}

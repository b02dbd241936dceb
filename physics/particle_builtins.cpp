// The particle family: one body per built-in, one row per registered name.
// Handles, counts, colours, shapes and kinds are read as 32-bit integers,
// positions, sizes, speeds, angles, scales, alphas and depths as single
// reals, switches as booleans; answers are reals.
#include "physics/particle_builtins.h"

#include <cstdint>

#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"

namespace {

// Passed unchanged as the last argument of every row in kParticleRows.
constexpr uint8_t kFlag = 1;

// The readers take a zero-based argument position. The positions a body uses must agree with the
// argument names and the count in its table row.
int32_t i32(Call& c, int32_t n) { return getArgInt32(c.args, n); }
// Reads a signed integer and keeps its bits as unsigned, so -1 becomes 0xFFFFFFFF.
uint32_t colour(Call& c, int32_t n) { return uint32_t(getArgInt32(c.args, n)); }
// A single real holds whole numbers exactly only up to 16777216; 16777217 arrives as 16777216.
// Handles and counts therefore go through i32.
float real(Call& c, int32_t n) { return getArgFloat(c.args, n); }
bool flag(Call& c, int32_t n) { return getArgBool(c.args, n); }
// A double holds every 32-bit integer exactly, so handles and counts come back unchanged. Bodies
// that do not call this leave c.result untouched.
void answer(Call& c, double v) { setRealResult(c.result, v); }

// ---- particle types ----
void typeCreate(Call& c) { answer(c, createParticleType()); }
void typeDestroy(Call& c) { destroyParticleType(i32(c, 0)); }
// The engine's yes or no is turned into the number 1 or 0, as in the other existence tests.
void typeExists(Call& c) { answer(c, particleTypeExists(i32(c, 0)) ? 1 : 0); }
// Reaches the engine's reset of a type, while typeDestroy reaches its removal.
void typeClear(Call& c) { resetParticleType(i32(c, 0)); }
// The shape number goes to the engine without a range check here.
void typeShape(Call& c) { setParticleTypeShape(i32(c, 0), i32(c, 1)); }
// The three switches at positions 2 to 4 are animate, stretch and random frame. All are booleans,
// so exchanging two of them would still compile.
void typeSprite(Call& c) { setParticleTypeSprite(i32(c, 0), i32(c, 1), flag(c, 2), flag(c, 3), flag(c, 4)); }
// Minimum, maximum, change and wiggle follow the handle in this order. Speed, direction and
// orientation use the same layout, so a change to one should be compared with the others.
void typeSize(Call& c) { setParticleTypeSize(i32(c, 0), real(c, 1), real(c, 2), real(c, 3), real(c, 4)); }
void typeScale(Call& c) { setParticleTypeScale(i32(c, 0), real(c, 1), real(c, 2)); }
// Unlike size and speed, the two lifetime limits are read as integers, so the engine receives no
// fractions.
void typeLife(Call& c) { setParticleTypeLife(i32(c, 0), i32(c, 1), i32(c, 2)); }
// The count comes before the emitted type, here and in typeDeath. The functions that create
// particles take the type first, and since both are integers the compiler would not notice a
// mix-up.
void typeStep(Call& c) { setParticleTypeStepEmission(i32(c, 0), i32(c, 1), i32(c, 2)); }
void typeDeath(Call& c) { setParticleTypeDeathEmission(i32(c, 0), i32(c, 1), i32(c, 2)); }
void typeSpeed(Call& c) { setParticleTypeSpeed(i32(c, 0), real(c, 1), real(c, 2), real(c, 3), real(c, 4)); }
void typeDirection(Call& c) { setParticleTypeDirection(i32(c, 0), real(c, 1), real(c, 2), real(c, 3), real(c, 4)); }
// Has the layout of typeDirection plus a switch at position 5. C++ does not fix the order in which
// these arguments are evaluated, so no read may depend on an earlier one.
void typeOrientation(Call& c) {
    setParticleTypeOrientation(i32(c, 0), real(c, 1), real(c, 2), real(c, 3), real(c, 4), flag(c, 5));
}
// The amount stands before the direction, and both are single reals.
void typeGravity(Call& c) { setParticleTypeGravity(i32(c, 0), real(c, 1), real(c, 2)); }
// Takes the same argument types as typeColour2 but reaches a different engine function, so the two
// are easily confused when editing.
void typeColourMix(Call& c) { setParticleTypeColourMix(i32(c, 0), colour(c, 1), colour(c, 2)); }
// Each channel takes a minimum and a maximum, read as plain integers and not as packed colours.
// After the type, 255, 255, 0, 0, 0, 0 gives red the range 255 to 255, and green and blue the
// range 0 to 0.
void typeColourRgb(Call& c) {
    setParticleTypeColourRgb(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3), i32(c, 4), i32(c, 5), i32(c, 6));
}
// Keeps the pairing of typeColourRgb, with hue, saturation and value in place of the three
// channels.
void typeColourHsv(Call& c) {
    setParticleTypeColourHsv(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3), i32(c, 4), i32(c, 5), i32(c, 6));
}
void typeColour1(Call& c) { setParticleTypeColour1(i32(c, 0), colour(c, 1)); }
void typeColour2(Call& c) { setParticleTypeColour2(i32(c, 0), colour(c, 1), colour(c, 2)); }
// Four table rows lead here: two spellings of colour, each with the digit 3 and with the word
// three. A change to this body changes them all.
void typeColour3(Call& c) { setParticleTypeColour3(i32(c, 0), colour(c, 1), colour(c, 2), colour(c, 3)); }
void typeAlpha1(Call& c) { setParticleTypeAlpha1(i32(c, 0), real(c, 1)); }
void typeAlpha2(Call& c) { setParticleTypeAlpha2(i32(c, 0), real(c, 1), real(c, 2)); }
// Start, middle and end alpha, registered both as alpha3 and as alpha_three.
void typeAlpha3(Call& c) { setParticleTypeAlpha3(i32(c, 0), real(c, 1), real(c, 2), real(c, 3)); }
// The switch is true for additive blending.
void typeBlend(Call& c) { setParticleTypeBlend(i32(c, 0), flag(c, 1)); }

// ---- particle systems and particles ----
void systemCreate(Call& c) { answer(c, createParticleSystem()); }
void systemDestroy(Call& c) { destroyParticleSystem(i32(c, 0)); }
void systemExists(Call& c) { answer(c, particleSystemExists(i32(c, 0)) ? 1 : 0); }
void systemClear(Call& c) { clearParticleSystem(i32(c, 0)); }
// True asks for drawing from old to new.
void systemDrawOrder(Call& c) { setParticleSystemDrawOrder(i32(c, 0), flag(c, 1)); }
// The depth is a single real, so a fractional depth can be passed on.
void systemDepth(Call& c) { setParticleSystemDepth(i32(c, 0), real(c, 1)); }
void systemPosition(Call& c) { setParticleSystemPosition(i32(c, 0), real(c, 1), real(c, 2)); }
void systemAutoUpdate(Call& c) { setParticleSystemAutoUpdate(i32(c, 0), flag(c, 1)); }
void systemAutoDraw(Call& c) { setParticleSystemAutoDraw(i32(c, 0), flag(c, 1)); }
// Updates the named system on request, apart from the automatic setting made by systemAutoUpdate.
void systemUpdate(Call& c) { updateParticleSystem(i32(c, 0)); }
// The drawing counterpart of systemUpdate, with systemAutoDraw as its automatic setting.
void systemDraw(Call& c) { drawParticleSystem(i32(c, 0)); }
// Position comes before type and count, so the two coordinates are reals at 1 and 2 and the
// integers follow at 3 and 4.
void particlesCreate(Call& c) { createParticles(i32(c, 0), real(c, 1), real(c, 2), i32(c, 3), i32(c, 4)); }
// The colour sits between type and count, which moves the count from position 4 to 5 compared with
// particlesCreate.
void particlesCreateColoured(Call& c) {
    createParticlesColoured(i32(c, 0), real(c, 1), real(c, 2), i32(c, 3), colour(c, 4), i32(c, 5));
}
void particlesClear(Call& c) { clearParticles(i32(c, 0)); }
// The system is the only argument, so the count is asked for a whole system and not for one
// emitter.
void particlesCount(Call& c) { answer(c, particleCount(i32(c, 0))); }

// ---- emitters and effects ----
void emitterCreate(Call& c) { answer(c, createEmitter(i32(c, 0))); }
// An emitter is named by two handles, the system at 0 and the emitter at 1. The other functions
// for a single existing emitter follow the same order.
void emitterDestroy(Call& c) { destroyEmitter(i32(c, 0), i32(c, 1)); }
// Needs only the system, since no single emitter is chosen.
void emitterDestroyAll(Call& c) { destroyAllEmitters(i32(c, 0)); }
void emitterExists(Call& c) { answer(c, particleEmitterExists(i32(c, 0), i32(c, 1)) ? 1 : 0); }
void emitterClear(Call& c) { clearEmitter(i32(c, 0), i32(c, 1)); }
// The bounds go by axis, not by corner: a region from (10,20) to (30,40) is passed as 10, 30, 20,
// 40. Shape and distribution follow as integers.
void emitterRegion(Call& c) {
    setEmitterRegion(i32(c, 0), i32(c, 1), real(c, 2), real(c, 3), real(c, 4), real(c, 5), i32(c, 6), i32(c, 7));
}
// Shares its four arguments with emitterStream, but here the last one is the count for this one
// call.
void emitterBurst(Call& c) { emitParticles(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3)); }
// The last argument is a count per step, stored as a setting of the emitter.
void emitterStream(Call& c) { setEmitterStream(i32(c, 0), i32(c, 1), i32(c, 2), i32(c, 3)); }
// The leading true is fixed here and selects the variant below; it is not a script argument. The
// script's own arguments therefore start at position 0 with the kind.
void effectBelow(Call& c) { createEffect(true, i32(c, 0), real(c, 1), real(c, 2), i32(c, 3), colour(c, 4)); }
// Differs from effectBelow only in the fixed false, so argument changes belong in both.
void effectAbove(Call& c) { createEffect(false, i32(c, 0), real(c, 1), real(c, 2), i32(c, 3), colour(c, 4)); }
// The parameter is unnamed because nothing is read or answered, but the signature must stay like
// that of the other bodies for builtinRow.
void effectClear(Call&) { clearEffectParticles(); }

// The order fixes the function ids; some functions have two names.
const BuiltinTableRow kParticleRows[] = {
    builtinRow<0, typeCreate>("particle_type_create", kFlag),
    builtinRow<1, typeDestroy, "type">("particle_type_destroy", kFlag),
    builtinRow<1, typeExists, "type">("particle_type_exists", kFlag),
    builtinRow<1, typeClear, "type">("particle_type_clear", kFlag),
    builtinRow<2, typeShape, "type, shape">("particle_type_shape", kFlag),
    builtinRow<5, typeSprite, "type, sprite, animate, stretch, random frame">("particle_type_sprite", kFlag),
    builtinRow<5, typeSize, "type, min, max, change, wiggle">("particle_type_size", kFlag),
    builtinRow<3, typeScale, "type, x scale, y scale">("particle_type_scale", kFlag),
    builtinRow<3, typeLife, "type, min, max">("particle_type_life", kFlag),
    builtinRow<3, typeStep, "type, count, emitted type">("particle_type_step", kFlag),
    builtinRow<3, typeDeath, "type, count, emitted type">("particle_type_death", kFlag),
    builtinRow<5, typeSpeed, "type, min, max, change, wiggle">("particle_type_speed", kFlag),
    builtinRow<5, typeDirection, "type, min, max, change, wiggle">("particle_type_direction", kFlag),
    builtinRow<6, typeOrientation, "type, min, max, change, wiggle, relative">("particle_type_orientation", kFlag),
    builtinRow<3, typeGravity, "type, amount, direction">("particle_type_gravity", kFlag),
    builtinRow<3, typeColourMix, "type, colour 1, colour 2">("particle_type_colour_mix", kFlag),
    builtinRow<7, typeColourRgb, "type, red min, red max, green min, green max, blue min, blue max">("particle_type_colour_rgb", kFlag),
    builtinRow<7, typeColourHsv, "type, hue min, hue max, saturation min, saturation max, value min, value max">("particle_type_colour_hsv", kFlag),
    builtinRow<2, typeColour1, "type, colour">("particle_type_colour1", kFlag),
    builtinRow<3, typeColour2, "type, start colour, end colour">("particle_type_colour2", kFlag),
    builtinRow<4, typeColour3, "type, start colour, middle colour, end colour">("particle_type_colour3", kFlag),
    builtinRow<4, typeColour3, "type, start colour, middle colour, end colour">("particle_type_colour_three", kFlag),
    builtinRow<3, typeColourMix, "type, colour 1, colour 2">("particle_type_color_mix", kFlag),
    builtinRow<7, typeColourRgb, "type, red min, red max, green min, green max, blue min, blue max">("particle_type_color_rgb", kFlag),
    builtinRow<7, typeColourHsv, "type, hue min, hue max, saturation min, saturation max, value min, value max">("particle_type_color_hsv", kFlag),
    builtinRow<2, typeColour1, "type, colour">("particle_type_color1", kFlag),
    builtinRow<3, typeColour2, "type, start colour, end colour">("particle_type_color2", kFlag),
    builtinRow<4, typeColour3, "type, start colour, middle colour, end colour">("particle_type_color3", kFlag),
    builtinRow<4, typeColour3, "type, start colour, middle colour, end colour">("particle_type_color_three", kFlag),
    builtinRow<2, typeAlpha1, "type, alpha">("particle_type_alpha1", kFlag),
    builtinRow<3, typeAlpha2, "type, start, end">("particle_type_alpha2", kFlag),
    builtinRow<4, typeAlpha3, "type, start, middle, end">("particle_type_alpha3", kFlag),
    builtinRow<4, typeAlpha3, "type, start, middle, end">("particle_type_alpha_three", kFlag),
    builtinRow<2, typeBlend, "type, additive">("particle_type_blend", kFlag),
    builtinRow<0, systemCreate>("particle_system_create", kFlag),
    builtinRow<1, systemDestroy, "system">("particle_system_destroy", kFlag),
    builtinRow<1, systemExists, "system">("particle_system_exists", kFlag),
    builtinRow<1, systemClear, "system">("particle_system_clear", kFlag),
    builtinRow<2, systemDrawOrder, "system, old to new">("particle_system_draw_order", kFlag),
    builtinRow<2, systemDepth, "system, depth">("particle_system_depth", kFlag),
    builtinRow<3, systemPosition, "system, x, y">("particle_system_position", kFlag),
    builtinRow<2, systemAutoUpdate, "system, on">("particle_system_automatic_update", kFlag),
    builtinRow<2, systemAutoDraw, "system, on">("particle_system_automatic_draw", kFlag),
    builtinRow<1, systemUpdate, "system">("particle_system_update", kFlag),
    builtinRow<1, systemDraw, "system">("particle_system_draw", kFlag),
    builtinRow<5, particlesCreate, "system, x, y, type, count">("particle_particles_create", kFlag),
    builtinRow<6, particlesCreateColoured, "system, x, y, type, colour, count">("particle_particles_create_colour", kFlag),
    builtinRow<6, particlesCreateColoured, "system, x, y, type, colour, count">("particle_particles_create_color", kFlag),
    builtinRow<1, particlesClear, "system">("particle_particles_clear", kFlag),
    builtinRow<1, particlesCount, "system">("particle_particles_count", kFlag),
    builtinRow<1, emitterCreate, "system">("particle_emitter_create", kFlag),
    builtinRow<2, emitterDestroy, "system, emitter">("particle_emitter_destroy", kFlag),
    builtinRow<1, emitterDestroyAll, "system">("particle_emitter_destroy_all", kFlag),
    builtinRow<2, emitterExists, "system, emitter">("particle_emitter_exists", kFlag),
    builtinRow<2, emitterClear, "system, emitter">("particle_emitter_clear", kFlag),
    builtinRow<8, emitterRegion, "system, emitter, x min, x max, y min, y max, shape, distribution">("particle_emitter_region", kFlag),
    builtinRow<4, emitterBurst, "system, emitter, type, count">("particle_emitter_burst", kFlag),
    builtinRow<4, emitterStream, "system, emitter, type, count per step">("particle_emitter_stream", kFlag),
    builtinRow<5, effectBelow, "kind, x, y, size, colour">("particle_effect_create_below", kFlag),
    builtinRow<5, effectAbove, "kind, x, y, size, colour">("particle_effect_create_above", kFlag),
    builtinRow<0, effectClear>("particle_effect_clear", kFlag),
};

}  // namespace

// Hands over the whole table in one call. The first number in each row is its argument count and
// has to cover the highest position its body reads: emitterRegion reads 0 to 7 and its row says 8.
// A row inserted in the middle would shift the ids of those after it.
void registerParticleBuiltins() { registerBuiltinTable(kParticleRows); }

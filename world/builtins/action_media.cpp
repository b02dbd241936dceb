// The action family's media slice: the particle actions over one system with
// numbered types and emitters, CD audio, the cursor and web page, drawing into
// the open frame, the draw colour and font, full screen, snapshots and effects;
// and the sound and replace-from-file actions of the second slice.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "data/background.h"
#include "data/game_options.h"
#include "data/sprite_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/action_builtins_rows.h"
#include "world/builtins/action_media_hooks.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

// Carries out the media actions of the action family by passing script arguments on to function
// tables that other modules fill. A name in kMediaRows leads to a function that reads its
// arguments from the Call, checks what can be checked here and then calls a hook; most drawing
// rows first shift their points by self's position. The particle rows share one state: a single
// system plus numbered type and emitter slots, where -1 means not made yet. Slots are filled on
// demand, so a type row works before any create row, but bursts and streams need their emitter
// created first.
ActionSoundHooks actionSoundHooks;
ActionParticleHooks actionParticleHooks;

namespace {

// These are references, not copies, so hooks installed after start-up are seen here. The two
// tables are const through these names, which keeps the actions from changing them; only the
// particle state is written.
const ActionSoundHooks& sounds = actionSoundHooks;
const ActionParticleHooks& particles = actionParticleHooks;
ActionParticleState& state = actionParticleState;

}  // namespace

// ---------------------------------------------------------------- sounds

void actionPlaySound(int32_t sound, bool loop) {
    // This one pointer stands for the whole sound table: when it is null nothing is installed, and
    // when it is set the entries below are called without a test of their own. An installer must
    // therefore fill them together.
    if (!sounds.engineEnabled) return;
    if (sounds.engineEnabled()) {
        // The action has no priority argument, so each sound started this way gets priority 1.
        sounds.playSound(sound, 1, loop);
        return;
    }
    const char* file = nullptr;
    int32_t voice = -1;
    // The lookup fills both file and voice. Passing a voice pointer also makes the sound's voice
    // if it has none yet, so the voice is ready for playLegacySound.
    if (!sounds.legacySound(sound, &file, nullptr, nullptr, &voice)) {
        raiseRuntimeError(formatMessageWithNumber("Playing a sound that does not exist: ", sound).c_str(), false);
        // Leaving here matters: for a missing sound there is no file name or voice to hand to
        // playLegacySound.
        return;
    }
    sounds.playLegacySound(file, voice, loop);
}

// Takes the same two routes as actionPlaySound: the engine by sound number, the older layer by
// file name and voice. A number unknown to the older layer is an error here as well.
void actionStopSound(int32_t sound) {
    if (!sounds.engineEnabled) return;
    if (sounds.engineEnabled()) {
        sounds.stopSound(sound);
        return;
    }
    const char* file = nullptr;
    int32_t voice = -1;
    if (!sounds.legacySound(sound, &file, nullptr, nullptr, &voice)) {
        raiseRuntimeError(formatMessageWithNumber("Stopping a sound that does not exist: ", sound).c_str(), false);
        return;
    }
    sounds.stopLegacySound(file, voice);
}

namespace {

// Asks whichever layer is active. Unlike play and stop, a sound missing from the older layer
// raises no error and simply counts as not playing.
bool actionSoundPlaying(int32_t sound) {
    if (!sounds.engineEnabled) return false;
    if (sounds.engineEnabled()) return sounds.isSoundPlaying(sound);
    const char* file = nullptr;
    int32_t voice = -1;
    // The order of the two calls matters: the lookup must fill file and voice before the second
    // call reads them, and && guarantees that.
    return sounds.legacySound(sound, &file, nullptr, nullptr, &voice) && sounds.isLegacySoundPlaying(file, voice);
}

// ---------------------------------------------------------------- particles

bool particlesPresent() { return particles.createSystem != nullptr; }

// Action type and emitter numbers index 16-entry tables; any other is refused.
bool validSlot(int32_t n, const char* what) {
    // With the 16 slots, 0 and 15 pass while -1 and 16 are refused. The callers index the state
    // arrays straight after this test, so it must come first.
    if (n >= 0 && n < kActionParticleSlots) return true;
    const std::string message = std::string("The particle action has no ") + what + " number ";
    raiseRuntimeError(formatMessageWithNumber(message.c_str(), n).c_str(), false);
    // The error call is followed by a plain false, so each caller has to leave on false without
    // touching the tables.
    return false;
}

// Makes the shared system on first use and returns the same one until it is destroyed. It calls
// createSystem unchecked, so a caller must have tested particlesPresent first.
int32_t ensureSystem() {
    if (state.system == -1) state.system = particles.createSystem();
    return state.system;
}

// The type behind action type n, made when it is not yet; the system first.
int32_t ensureType(int32_t n) {
    (void)ensureSystem();
    // The slot number must already have passed validSlot. Once filled, a slot keeps its engine
    // type until a system create row empties it, so several type rows for one number build up the
    // same type.
    if (state.types[n] == -1) state.types[n] = particles.createType();
    return state.types[n];
}

// Only drops the stored numbers and frees nothing in the engine. It is meant for moments when the
// emitters are already gone with a reset or destroyed system.
void forgetEmitters() {
    for (int32_t& e : state.emitters) e = -1;
}

}  // namespace

namespace action_builtins {
namespace {

void particleSystemCreate(Call& c) {
    const float depth = getArgFloat(c.args, 0);
    if (!particlesPresent()) return;
    // A second create does not make a second system: a live one is taken again and emptied by the
    // reset.
    const int32_t system = ensureSystem();
    particles.resetSystem(system);
    // The depth has to follow the reset, which restores the defaults and would otherwise undo it.
    particles.setSystemDepth(system, depth);
    // Emptying the slots makes the next type row for a number start from a fresh engine type,
    // without settings from before the create.
    for (int32_t& t : state.types) t = -1;
    forgetEmitters();
}

// Without a system there is nothing to destroy, and the guard keeps -1 from the engine. The type
// slots are left alone, so types set up earlier can still be used with a system made later, unless
// a create row empties them.
void particleSystemDestroy(Call&) {
    if (!particlesPresent()) return;
    if (state.system != -1) particles.destroySystem(state.system);
    state.system = -1;
    // The emitters went with the system; a later create must make new ones.
    forgetEmitters();
}

// Removes the particles but keeps the system, its emitters and the types. It does not make a
// system just to clear it.
void particleSystemClear(Call&) {
    if (particlesPresent() && state.system != -1) particles.clearParticles(state.system);
}

// The type a type row sets, made when needed; -1 when the row must do nothing.
int32_t typeOfRow(Call& c) {
    // Argument 0 is the type number in all the type rows, which is why it is read here. A refused
    // number has already raised its error, so a caller that gets -1 just returns.
    const int32_t n = getArgInt32(c.args, 0);
    if (!particlesPresent() || !validSlot(n, "particle type")) return -1;
    return ensureType(n);
}

// Sets shape, size range and colours in one row. The last two values of the size call, change and
// wiggle, are 0, so this row also cancels a size change set by an earlier sprite row.
void particleTypeShape(Call& c) {
    const int32_t shape = getArgInt32(c.args, 1);
    const float sizeMin = getArgFloat(c.args, 2), sizeMax = getArgFloat(c.args, 3);
    const uint32_t c1 = uint32_t(getArgInt32(c.args, 4)), c2 = uint32_t(getArgInt32(c.args, 5));
    const int32_t t = typeOfRow(c);
    if (t == -1) return;
    particles.setTypeShape(t, shape);
    particles.setTypeSize(t, sizeMin, sizeMax, 0, 0);
    particles.setTypeColour2(t, c1, c2);
}

void particleTypeSprite(Call& c) {
    const int32_t shape = getArgInt32(c.args, 1), sprite = getArgInt32(c.args, 2);
    const float sizeMin = getArgFloat(c.args, 3), sizeMax = getArgFloat(c.args, 4), change = getArgFloat(c.args, 5);
    const int32_t t = typeOfRow(c);
    if (t == -1) return;
    particles.setTypeShape(t, shape);
    // The three flags mean that the sprite animates over its frames, is not stretched, and does
    // not start on a random frame.
    particles.setTypeSprite(t, sprite, true, false, false);
    particles.setTypeSize(t, sizeMin, sizeMax, change, 0);
}

void particleTypeColour(Call& c) {
    const int32_t mode = getArgInt32(c.args, 1);
    const uint32_t c1 = uint32_t(getArgInt32(c.args, 2)), c2 = uint32_t(getArgInt32(c.args, 3));
    const float start = getArgFloat(c.args, 4), end = getArgFloat(c.args, 5);
    const int32_t t = typeOfRow(c);
    if (t == -1) return;
    // Mode 0 picks the mixed colour and any other value, negative ones included, the two-colour
    // form. Both colour names in the table lead here, so a change affects both.
    if (mode != 0) {
        particles.setTypeColour2(t, c1, c2);
    } else {
        particles.setTypeColourMix(t, c1, c2);
    }
    particles.setTypeAlpha2(t, start, end);
}

void particleTypeLife(Call& c) {
    const int32_t min = getArgInt32(c.args, 1), max = getArgInt32(c.args, 2);
    const int32_t t = typeOfRow(c);
    if (t != -1) particles.setTypeLife(t, min, max);
}

void particleTypeSpeed(Call& c) {
    const float speedMin = getArgFloat(c.args, 1), speedMax = getArgFloat(c.args, 2);
    const float directionMin = getArgFloat(c.args, 3), directionMax = getArgFloat(c.args, 4);
    const float friction = getArgFloat(c.args, 5);
    const int32_t t = typeOfRow(c);
    if (t == -1) return;
    // Friction is given as a positive loss of speed, while the engine wants a change: a friction
    // of 0.5 becomes -0.5 and slows the particle down. A negative friction speeds it up.
    particles.setTypeSpeed(t, speedMin, speedMax, -friction, 0);
    particles.setTypeDirection(t, directionMin, directionMax, 0, 0);
}

void particleTypeGravity(Call& c) {
    const float amount = getArgFloat(c.args, 1), direction = getArgFloat(c.args, 2);
    const int32_t t = typeOfRow(c);
    if (t != -1) particles.setTypeGravity(t, amount, direction);
}

void particleTypeSecondary(Call& c) {
    const int32_t stepType = getArgInt32(c.args, 1), stepCount = getArgInt32(c.args, 2);
    const int32_t deathType = getArgInt32(c.args, 3), deathCount = getArgInt32(c.args, 4);
    const int32_t n = getArgInt32(c.args, 0);
    // All three numbers are checked before anything is made, so a refused row leaves no half-set
    // type behind. The test stops at the first bad number, which gives one error rather than
    // several.
    if (!particlesPresent() || !validSlot(n, "particle type") || !validSlot(stepType, "particle type") ||
        !validSlot(deathType, "particle type"))
        return;
    // Making type n before the slots below are read lets a type emit itself: with n and the step
    // type both 2 and slot 2 empty, the second read already finds the new type.
    const int32_t t = ensureType(n);
    // The emitted types are looked up but not made, so a slot that no type row has filled hands -1
    // to the engine.
    particles.setTypeStepEmission(t, stepCount, state.types[stepType]);
    particles.setTypeDeathEmission(t, deathCount, state.types[deathType]);
}

void particleEmitterCreate(Call& c) {
    const int32_t n = getArgInt32(c.args, 0), shape = getArgInt32(c.args, 1);
    const float xMin = getArgFloat(c.args, 2), xMax = getArgFloat(c.args, 3);
    const float yMin = getArgFloat(c.args, 4), yMax = getArgFloat(c.args, 5);
    if (!particlesPresent() || !validSlot(n, "emitter")) return;
    const int32_t system = ensureSystem();
    // An emitter that already exists is kept and only gets a new region, so repeating the row
    // moves it instead of adding another.
    if (state.emitters[n] == -1) state.emitters[n] = particles.createEmitter(system);
    // The region is passed as both x bounds, then both y bounds, in the order of the row's
    // arguments. The final 0 is the distribution, which the action offers no argument for.
    particles.setEmitterRegion(system, state.emitters[n], xMin, xMax, yMin, yMax, shape, 0);
}

void particleEmitterDestroy(Call& c) {
    const int32_t n = getArgInt32(c.args, 0);
    if (!particlesPresent() || !validSlot(n, "emitter")) return;
    const int32_t system = ensureSystem();
    // Destroying an emitter that was never made is silent, unlike a burst or stream from one.
    if (state.emitters[n] != -1) particles.destroyEmitter(system, state.emitters[n]);
    // Forgotten, so a later create makes a new emitter instead of reusing a freed index.
    state.emitters[n] = -1;
}

// The emitter and type entries of a burst or stream; false, with the error
// for an unmade emitter, when the row must do nothing.
bool emissionEntries(Call& c, int32_t& emitter, int32_t& type, int32_t& count) {
    // The count is written before the checks, while emitter and type are set only on success. The
    // caller must not use them when the result is false.
    const int32_t n = getArgInt32(c.args, 0), m = getArgInt32(c.args, 1);
    count = getArgInt32(c.args, 2);
    if (!particlesPresent() || !validSlot(n, "emitter") || !validSlot(m, "particle type")) return false;
    (void)ensureSystem();
    // Only the emitter has to exist. A type slot that is still empty raises no error and passes on
    // as -1.
    if (state.emitters[n] == -1) {
        raiseRuntimeError(formatMessageWithNumber("The particle emitter has not been created: ", n).c_str(), false);
        return false;
    }
    emitter = state.emitters[n];
    type = state.types[m];
    return true;
}

void particleEmitterBurst(Call& c) {
    int32_t emitter = -1, type = -1, count = 0;
    // The state's system number may be read here because emissionEntries has made sure of a system
    // before returning true.
    if (emissionEntries(c, emitter, type, count)) particles.emitParticles(state.system, emitter, type, count);
}

void particleEmitterStream(Call& c) {
    int32_t emitter = -1, type = -1, count = 0;
    // Shares the checks of the burst row but sets the emitter's stream instead of emitting at
    // once.
    if (emissionEntries(c, emitter, type, count)) particles.setEmitterStream(state.system, emitter, type, count);
}

// ---------------------------------------------------------------- CD audio

void cdPlay(Call& c) {
    const int32_t first = getArgInt32(c.args, 0), last = getArgInt32(c.args, 1);
    // The track numbers go on unchecked, so a reversed or missing range is for the hook to deal
    // with.
    if (sounds.cdPlayTracks) sounds.cdPlayTracks(first, last);
}
void cdStop(Call&) { callHook(sounds.cdStop); }
void cdPause(Call&) { callHook(sounds.cdPause); }
void cdResume(Call&) { callHook(sounds.cdResume); }
// The && binds before the ?:, so a missing hook gives the answer 0 just as an absent disc does.
void cdPresent(Call& c) { setRealResult(c.result, sounds.cdMediaPresent && sounds.cdMediaPresent() ? 1 : 0); }
void cdPlaying(Call& c) { setRealResult(c.result, sounds.cdIsPlaying && sounds.cdIsPlaying() ? 1 : 0); }

// ---------------------------------------------------------------- cursor and web page

void setCursor(Call& c) {
    const int32_t sprite = getArgInt32(c.args, 0), show = getArgInt32(c.args, 1);
    // The sprite number is stored as given, with no test that the sprite exists.
    gameGlobals.cursorSprite = sprite;
    if (show > 0) {
        gameOptions.flags |= kOptionShowCursor;
    } else {
        // Masking clears this one option and leaves the other option bits as they were. Zero and
        // negative values of the argument both end up here.
        gameOptions.flags &= ~uint32_t(kOptionShowCursor);
    }
    // The option bit alone is only a stored setting; this call passes the choice to the window at
    // once, with 0 for shown and -1 for hidden.
    if (gameRunHooks.setCursorShape) gameRunHooks.setCursorShape(show > 0 ? 0 : -1);
}

void openWebPage(Call& c) {
    const char* address = getArgString(c.args, 0);
    // The test comes before the hook, so the hook is never handed a null address or another
    // scheme.
    if (!isOpenableWebAddress(address)) {
        raiseRuntimeError("The web page could not be opened: only an http or https address is opened", false);
        return;
    }
    // A missing hook and a failed opening give the same error, so a script can't tell them apart.
    if (!actionBuiltinHooks.openWebAddress || !actionBuiltinHooks.openWebAddress(address))
        raiseRuntimeError("The web page could not be opened", false);
}

// ---------------------------------------------------------------- drawing

// A point of a drawing row: self's position added when the flag is set.
float atX(const Call& c, float x) { return c.self ? relative(c.self->x, x) : x; }
// Without a self instance the coordinate is used as it stands, even when the relative flag is set.
float atY(const Call& c, float y) { return c.self ? relative(c.self->y, y) : y; }

// The four corner arguments from argument 0, offset as a point each.
struct Corners {
    // The coordinates are final: the offset has already been added, so the rows must not add it
    // again.
    float x1, y1, x2, y2;
};
// Both corners are offset from self, not the second from the first. With self at (100, 50) and the
// flag set, the arguments 0, 0, 32, 16 give (100, 50) and (132, 66).
Corners cornersOf(Call& c) {
    const float x1 = getArgFloat(c.args, 0), y1 = getArgFloat(c.args, 1);
    const float x2 = getArgFloat(c.args, 2), y2 = getArgFloat(c.args, 3);
    return {atX(c, x1), atY(c, y1), atX(c, x2), atY(c, y2)};
}

void drawSprite(Call& c) {
    const int32_t sprite = getArgInt32(c.args, 0);
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    int32_t image = getArgInt32(c.args, 3);
    if (!spriteExists(sprite)) {
        raiseRuntimeError(formatMessageWithNumber("Drawing a sprite that does not exist: ", sprite).c_str(), false);
        return;
    }
    // A negative image means the frame self is showing, with any fraction cut off, so 2.7 draws
    // frame 2. Without self it is frame 0. A number past the last frame is passed on as given.
    if (image < 0) image = c.self ? int32_t(c.self->imageIndex) : 0;
    if (actionBuiltinHooks.drawSpriteFrame) actionBuiltinHooks.drawSpriteFrame(sprite, image, atX(c, x), atY(c, y));
}

void drawBackground(Call& c) {
    const int32_t background = getArgInt32(c.args, 0);
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    const int32_t tiled = getArgInt32(c.args, 3);
    if (!backgroundExists(background)) {
        raiseRuntimeError(
            formatMessageWithNumber("Drawing a background that does not exist: ", background).c_str(), false);
        return;
    }
    // The tiles cover the room, from (0, 0) to its width and height.
    const float width = currentRoom ? float(currentRoom->width) : 0;
    // With no current room both sizes are 0. They are passed even when tiling is off.
    const float height = currentRoom ? float(currentRoom->height) : 0;
    if (actionBuiltinHooks.drawBackgroundTiled)
        actionBuiltinHooks.drawBackgroundTiled(background, atX(c, x), atY(c, y), tiled > 0, width, height);
}

// The text form of argument 0 with '#' made a line break; freed by the caller.
char* drawnText(Call& c) {
    // The conversion works on the same buffer, so the pointer returned is the one to release with
    // freeTracked.
    char* text = valueText(c.args[0]);
    if (actionBuiltinHooks.convertHashNewlines) actionBuiltinHooks.convertHashNewlines(text);
    return text;
}

void drawText(Call& c) {
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    char* text = drawnText(c);
    if (actionBuiltinHooks.drawText) actionBuiltinHooks.drawText(atX(c, x), atY(c, y), text);
    // The text is released whether or not the hook is installed. A hook therefore has the pointer
    // for the length of the call only and must copy what it wants to keep.
    freeTracked(text);
}

void drawTextTransformed(Call& c) {
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    const float xscale = getArgFloat(c.args, 3), yscale = getArgFloat(c.args, 4), angle = getArgFloat(c.args, 5);
    char* text = drawnText(c);
    if (actionBuiltinHooks.drawTextTransformed)
        actionBuiltinHooks.drawTextTransformed(atX(c, x), atY(c, y), text, xscale, yscale, angle);
    // Same ownership as in drawText: drawnText allocates on each path, so this release must be
    // reached on each path too.
    freeTracked(text);
}

void drawRectangle(Call& c) {
    const Corners k = cornersOf(c);
    // Only a positive number asks for an outline; 0 and -1 both give a filled rectangle.
    const int32_t outline = getArgInt32(c.args, 4);
    if (actionBuiltinHooks.drawRectangle) actionBuiltinHooks.drawRectangle(k.x1, k.y1, k.x2, k.y2, outline > 0);
}

void drawHorizontalGradient(Call& c) {
    const Corners k = cornersOf(c);
    const uint32_t c1 = uint32_t(getArgInt32(c.args, 4)), c2 = uint32_t(getArgInt32(c.args, 5));
    // The four colours go round the rectangle from (x1, y1): colour 1 at both x1 corners and
    // colour 2 at both x2 corners, so the blend runs across.
    if (actionBuiltinHooks.drawRectangleColoured)
        actionBuiltinHooks.drawRectangleColoured(k.x1, k.y1, k.x2, k.y2, c1, c2, c2, c1);
}

void drawVerticalGradient(Call& c) {
    const Corners k = cornersOf(c);
    const uint32_t c1 = uint32_t(getArgInt32(c.args, 4)), c2 = uint32_t(getArgInt32(c.args, 5));
    // Same walk round the corners, but colour 1 sits on both y1 corners and colour 2 on both y2
    // corners, so the blend runs from y1 to y2.
    if (actionBuiltinHooks.drawRectangleColoured)
        actionBuiltinHooks.drawRectangleColoured(k.x1, k.y1, k.x2, k.y2, c1, c1, c2, c2);
}

void drawEllipse(Call& c) {
    const Corners k = cornersOf(c);
    // The flag is read with getArgBool here, not with the greater-than-zero test used for the
    // rectangle.
    const bool outline = getArgBool(c.args, 4);
    if (actionBuiltinHooks.drawEllipse) actionBuiltinHooks.drawEllipse(k.x1, k.y1, k.x2, k.y2, outline);
}

void drawGradientEllipse(Call& c) {
    const Corners k = cornersOf(c);
    const uint32_t c1 = uint32_t(getArgInt32(c.args, 4)), c2 = uint32_t(getArgInt32(c.args, 5));
    if (actionBuiltinHooks.drawEllipseGradient) actionBuiltinHooks.drawEllipseGradient(k.x1, k.y1, k.x2, k.y2, c1, c2);
}

void drawLine(Call& c) {
    const Corners k = cornersOf(c);
    if (actionBuiltinHooks.drawLine) actionBuiltinHooks.drawLine(k.x1, k.y1, k.x2, k.y2);
}

void drawArrow(Call& c) {
    const Corners k = cornersOf(c);
    const float size = getArgFloat(c.args, 4);
    if (actionBuiltinHooks.drawArrow) actionBuiltinHooks.drawArrow(k.x1, k.y1, k.x2, k.y2, size);
}

void setColour(Call& c) {
    const int32_t colour = getArgInt32(c.args, 0);
    // The cast keeps the bit pattern, so a script's -1 arrives as 0xFFFFFFFF. Two action names
    // share this function.
    if (actionBuiltinHooks.setDrawColour) actionBuiltinHooks.setDrawColour(uint32_t(colour));
}

void setFont(Call& c) {
    const int32_t font = getArgInt32(c.args, 0), alignment = getArgInt32(c.args, 1);
    if (actionBuiltinHooks.setDrawFont) actionBuiltinHooks.setDrawFont(font, alignment);
}

// ---------------------------------------------------------------- window, snapshot and effects

void fullScreen(Call& c) { actionFullScreen(getArgInt32(c.args, 0)); }

void snapshot(Call& c) {
    const char* file = getArgString(c.args, 0);
    // A missing name is ignored, and the result of the save is dropped, so a script gets no word
    // from here of a failed snapshot.
    if (file) (void)saveScreenshotToFile(file);
}

void effect(Call& c) {
    const int32_t kind = getArgInt32(c.args, 0);
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2);
    const int32_t size = getArgInt32(c.args, 3), colour = getArgInt32(c.args, 4);
    const bool below = getArgBool(c.args, 5);
    // Effects need only this hook and none of the shared particle state, so no system or slot is
    // made for them. The below flag is the last argument of the row but the first of the hook.
    if (particles.createEffect) particles.createEffect(below, kind, atX(c, x), atY(c, y), size, uint32_t(colour));
}

}  // namespace

// ---------------------------------------------------------------- rows of the second slice

void playSound(Call& c) {
    const int32_t sound = getArgInt32(c.args, 0);
    actionPlaySound(sound, getArgBool(c.args, 1));
}
void stopSound(Call& c) { actionStopSound(getArgInt32(c.args, 0)); }
void soundPlaying(Call& c) { setRealResult(c.result, actionSoundPlaying(getArgInt32(c.args, 0)) ? 1 : 0); }

// The common gate of the two replace rows. The resource is tested before the file, so when both
// are missing only the resource is reported. A null file name is caught before the file lookups.
bool replacementReady(const char* noun, int32_t id, bool exists, const char* file) {
    if (!exists) {
        const std::string message = std::string("Replacing a ") + noun + " that does not exist: ";
        raiseRuntimeError(formatMessageWithNumber(message.c_str(), id).c_str(), false);
        return false;
    }
    // The replacements read the save area first, then the bundle.
    if (!file || !(saveFileExists(file) || bundleFileExists(file))) {
        raiseRuntimeError((std::string("Replacing a ") + noun + " from a file that does not exist").c_str(), false);
        return false;
    }
    return true;
}

void replaceSprite(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    const char* file = getArgString(c.args, 1);
    const int32_t frames = getArgInt32(c.args, 2);
    const Sprite* sprite = getSprite(id);
    // The gate must come first in this test: it guarantees that sprite is not null for the reads
    // below, and it still reports a bad request when no replace hook is installed.
    if (!replacementReady("sprite", id, sprite != nullptr, file) || !actionBuiltinHooks.replaceSpriteFromFile) return;
    (void)actionBuiltinHooks.replaceSpriteFromFile(id, file, frames, sprite->precise, sprite->transparent,
                                                   sprite->smooth, sprite->preload, sprite->xOrigin,
                                                   sprite->yOrigin);
}

void replaceSound(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    const char* file = getArgString(c.args, 1);
    int32_t kind = 0;
    bool preload = false;
    // Only kind and preload are asked for, so they can be handed back unchanged with the new file.
    // Voice is null here, which avoids making a voice for a sound that may never play.
    const bool exists = sounds.legacySound && sounds.legacySound(id, nullptr, &kind, &preload, nullptr);
    // The replace hook is called without its own test, relying on the table having been filled as
    // a whole, since exists can only be true when legacySound is set.
    if (replacementReady("sound", id, exists, file)) (void)sounds.replaceLegacySound(id, file, kind, preload);
}

// The number in each row is its argument count, and the text names the arguments in the order the
// function reads them by index, so the three must change together. The row count comes from the
// constant: too small does not compile, too large leaves empty rows at the end.
const BuiltinTableRow kMediaRows[kMediaRowCount] = {
    builtinRow<1, particleSystemCreate, "depth">("action_particle_system_create", 1),
    builtinRow<0, particleSystemDestroy>("action_particle_system_destroy", 1),
    builtinRow<0, particleSystemClear>("action_particle_system_clear", 1),
    builtinRow<6, particleTypeShape, "type n, shape, size min, size max, colour 1, colour 2">("action_particle_type_shape", 1),
    builtinRow<6, particleTypeSprite, "type n, shape, sprite, size min, size max, size change">("action_particle_type_sprite", 1),
    builtinRow<6, particleTypeColour, "type n, mode, colour 1, colour 2, alpha start, alpha end">("action_particle_type_colour", 1),
    builtinRow<6, particleTypeColour, "type n, mode, colour 1, colour 2, alpha start, alpha end">("action_particle_type_colour_2", 1),
    builtinRow<3, particleTypeLife, "type n, min, max">("action_particle_type_life", 1),
    builtinRow<6, particleTypeSpeed, "type n, speed min, speed max, direction min, direction max, friction">("action_particle_type_speed", 1),
    builtinRow<3, particleTypeGravity, "type n, amount, direction">("action_particle_type_gravity", 1),
    builtinRow<5, particleTypeSecondary, "type n, step type m, step count, death type k, death count">("action_particle_type_secondary", 1),
    builtinRow<6, particleEmitterCreate, "emitter n, shape, x min, x max, y min, y max">("action_particle_emitter_create", 1),
    builtinRow<1, particleEmitterDestroy, "emitter n">("action_particle_emitter_destroy", 1),
    builtinRow<3, particleEmitterBurst, "emitter n, type m, count">("action_particle_emitter_burst", 1),
    builtinRow<3, particleEmitterStream, "emitter n, type m, count">("action_particle_emitter_stream", 1),
    builtinRow<2, cdPlay, "first track, last track">("action_cd_play", 1),
    builtinRow<0, cdStop>("action_cd_stop", 1),
    builtinRow<0, cdPause>("action_cd_pause", 1),
    builtinRow<0, cdResume>("action_cd_resume", 1),
    builtinRow<0, cdPresent>("action_if_cd_present", 1),
    builtinRow<0, cdPlaying>("action_if_cd_playing", 1),
    builtinRow<2, setCursor, "sprite, show system cursor">("action_set_cursor", 1),
    builtinRow<1, openWebPage, "address">("action_open_web_page", 1),
    builtinRow<4, drawSprite, "sprite, x, y, image">("action_draw_sprite"),
    builtinRow<4, drawBackground, "background, x, y, tiled">("action_draw_background"),
    builtinRow<3, drawText, "any value, x, y">("action_draw_text"),
    builtinRow<6, drawTextTransformed, "any value, x, y, x scale, y scale, angle">("action_draw_text_transformed", 1),
    builtinRow<5, drawRectangle, "x1, y1, x2, y2, outline">("action_draw_rectangle"),
    builtinRow<6, drawHorizontalGradient, "x1, y1, x2, y2, colour 1, colour 2">("action_draw_horizontal_gradient", 1),
    builtinRow<6, drawVerticalGradient, "x1, y1, x2, y2, colour 1, colour 2">("action_draw_vertical_gradient", 1),
    builtinRow<5, drawEllipse, "x1, y1, x2, y2, outline">("action_draw_ellipse"),
    builtinRow<6, drawGradientEllipse, "x1, y1, x2, y2, colour 1, colour 2">("action_draw_gradient_ellipse", 1),
    builtinRow<4, drawLine, "x1, y1, x2, y2">("action_draw_line"),
    builtinRow<5, drawArrow, "x1, y1, x2, y2, tip size">("action_draw_arrow"),
    builtinRow<1, setColour, "colour">("action_set_colour"),
    builtinRow<1, setColour, "colour">("action_set_colour_2"),
    builtinRow<2, setFont, "font, alignment">("action_set_font"),
    builtinRow<1, fullScreen, "mode">("action_full_screen"),
    builtinRow<1, snapshot, "file name">("action_snapshot", 1),
    builtinRow<6, effect, "kind, x, y, size, colour, below">("action_effect", 1),
};

}  // namespace action_builtins

// Mode 1 asks for a window and mode 2 for full screen. Any other value, such as 0, switches to the
// opposite of the current state.
void actionFullScreen(int32_t mode) {
    const ActionBuiltinHooks& h = actionBuiltinHooks;
    if (!h.setFullScreen) return;
    if (mode == 1 || mode == 2) {
        h.setFullScreen(mode == 2);
    } else {
        // If the state can't be asked, the game counts as windowed, so the switch turns full
        // screen on.
        h.setFullScreen(!(h.isFullScreen && h.isFullScreen()));
    }
}

// Accepts an http or https address with something after the scheme and no control characters, and
// refuses null.
bool isOpenableWebAddress(const char* address) {
    if (!address) return false;
    size_t scheme = 0;
    if (strncasecmp(address, "http://", 7) == 0) {
        scheme = 7;
    } else if (strncasecmp(address, "https://", 8) == 0) {
        scheme = 8;
    } else {
        return false;
    }
    if (address[scheme] == '\0') return false;
    // The whole string is scanned, so a line break or tab anywhere refuses it. The cast is needed
    // because iscntrl is undefined for negative values, which a plain char can hold for bytes
    // above 127.
    for (const char* p = address; *p; ++p)
        if (std::iscntrl(static_cast<unsigned char>(*p))) return false;
    return true;
}

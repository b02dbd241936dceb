/*
 * Answers the script calls that name, query, add, replace and delete sounds, each body reading its
 * arguments from the call and writing its answer back into it. Name and existence queries pick the
 * engine's table or the older one by audioEngineEnabled, while the calls that change sounds first
 * ask newerEngine and stop there when it has answered for them. kSoundRows ties the bodies to
 * their registered names, and registerSoundAssetBuiltins hands that table to the registry.
 */
#include "audio/asset_sound_builtins.h"

#include "audio/audio_engine.h"
#include "audio/legacy_sounds.h"
#include "audio/sound_asset.h"
#include "audio/voice_playback.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

int32_t intArg(const Call& c, int32_t i) { return getArgInt32(c.args, i); }

// True when the newer engine serves the game's sounds: the older layer's rows
// then answer 0 and do nothing.
bool newerEngine(Call& c) {
    if (!audioEngineEnabled) return false;
    // The answer is set here, so a body that sees true must return at once or it would overwrite
    // the 0.
    setRealResult(c.result, 0);
    return true;
}

void nameBody(Call& c) {
    const int32_t id = intArg(c, 0);
    const char* name = audioEngineEnabled ? soundName(id) : legacySoundName(id);
    // A null name answers an empty string.
    c.result->setString(name ? name : "");
}

void existsBody(Call& c) {
    const int32_t id = intArg(c, 0);
    setRealResult(c.result, (audioEngineEnabled ? soundOrVoiceExists(id) : legacySoundExists(id)) ? 1 : 0);
}

// The older table answers these whichever engine is in use.
void kindBody(Call& c) {
    const LegacySound* sound = getLegacySound(intArg(c, 0));
    setRealResult(c.result, sound ? sound->kind : -1);
}

void preloadBody(Call& c) {
    const LegacySound* sound = getLegacySound(intArg(c, 0));
    setRealResult(c.result, sound && sound->preload ? 1 : 0);
}

void discardBody(Call& c) {
    if (newerEngine(c)) return;
    // An unknown id is ignored and the prepared result stays.
    if (LegacySound* sound = getLegacySound(intArg(c, 0))) sound->releaseVoice();
}

void restoreBody(Call& c) {
    if (newerEngine(c)) return;
    if (LegacySound* sound = getLegacySound(intArg(c, 0))) sound->createVoice();
}

// The file is read through the path layer by the older table's loader.
void addBody(Call& c) {
    if (newerEngine(c)) return;
    const char* file = getArgString(c.args, 0);
    // A null file name answers -1 and adds nothing.
    setRealResult(c.result, file ? addLegacySound(file, intArg(c, 1), getArgBool(c.args, 2)) : -1);
}

void replaceBody(Call& c) {
    if (newerEngine(c)) return;
    const int32_t id = intArg(c, 0);
    const char* file = getArgString(c.args, 1);
    // The checks run left to right, so the table is asked to replace only an id it has, with a
    // file name that is not null; otherwise the answer is 0.
    const bool ok = getLegacySound(id) && file && replaceLegacySound(id, file, intArg(c, 2), getArgBool(c.args, 3));
    setRealResult(c.result, ok ? 1 : 0);
}

void deleteBody(Call& c) {
    if (newerEngine(c)) return;
    const int32_t id = intArg(c, 0);
    if (!deleteLegacySound(id)) {
        raiseNamedBuiltinError("there is no sound %d", int(id));
        setRealResult(c.result, 0);
        return;
    }
    setRealResult(c.result, 1);
}

const BuiltinTableRow kSoundRows[] = {
    builtinRow<1, nameBody, "sound">("sound_name"),
    builtinRow<1, existsBody, "sound">("sound_exists"),
    builtinRow<1, nameBody, "sound">("sound_get_name"),
    builtinRow<1, kindBody, "sound">("sound_get_kind"),
    builtinRow<1, preloadBody, "sound">("sound_get_preload"),
    builtinRow<1, discardBody, "sound">("sound_discard"),
    builtinRow<1, restoreBody, "sound">("sound_restore"),
    builtinRow<3, addBody, "file, kind, preload">("sound_add", 1),
    builtinRow<4, replaceBody, "sound, file, kind, preload">("sound_replace", 1),
    builtinRow<1, deleteBody, "sound">("sound_delete", 1),
    builtinRow<1, deleteBody, "sound">("sound_remove", 1),
};

}  // namespace

void registerSoundAssetBuiltins() { registerBuiltinTable(kSoundRows); }

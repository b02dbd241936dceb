/*
 * Lets scripts set, read, save and restore render and sampler states, all through the shared
 * renderStateCache. A setter checks its argument count, converts its values to the 32-bit words
 * the cache holds and writes them; a getter reads the words and turns them back into reals. Small
 * helpers carry the common shapes (one integer, one flag, several values or one array), so most
 * public functions only name a state. Two tables drive the map functions: saving walks them to
 * write entries, and restoring looks each key up in them.
 */
#include "graphics/builtins/graphics3d_state_builtins.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "graphics/builtins/draw_texture_text_builtins.h"
#include "graphics/device/render_state.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// Shared by every count check below, for setters and getters alike.
constexpr const char* kWrongArgumentCount = "Wrong number of arguments for a GPU state function";
constexpr const char* kBadStateArray = "A GPU state function was given an array of the wrong size";
constexpr const char* kNoSuchMap = "A GPU state map does not exist";

// The states a state map saves and restores: key, engine state, float flag.
struct RenderStateRow {
    // These texts are the keys of the saved map, so changing one makes restoreEntry skip entries
    // stored under the old key.
    const char* key;
    int32_t state;
    // True when the 32-bit word holds the bits of a float. The map then stores the number itself,
    // and both directions convert with bit_cast; a wrong flag would save 1.0 as 1065353216.
    bool isFloat;
};
// Saving and restoring both use this table, so a new row takes effect in both directions. Keys
// have to stay distinct, because restoreEntry stops at the first match.
const RenderStateRow kRenderStateRows[] = {
    {"alpha_blend", kRenderStateAlphaBlending, false},
    {"depth_test", kRenderStateDepthTest, false},
    {"depth_func", kRenderStateDepthFunction, false},
    {"depth_write", kRenderStateDepthWrite, false},
    {"fog", kRenderStateFog, false},
    {"fog_colour", kRenderStateFogColour, false},
    {"fog_start", kRenderStateFogStart, true},
    {"fog_end", kRenderStateFogEnd, true},
    {"cull_mode", kRenderStateCulling, false},
    {"blend_src", kRenderStateSourceBlend, false},
    {"blend_dest", kRenderStateDestinationBlend, false},
    {"blend_src_alpha", kRenderStateAlphaSourceBlend, false},
    {"blend_dest_alpha", kRenderStateAlphaDestinationBlend, false},
    {"separate_alpha_blend", kRenderStateSeparateAlphaBlend, false},
    {"colour_write_mask", kRenderStateColourWriteMask, false},
    {"alpha_test", kRenderStateAlphaTest, false},
    {"alpha_ref", kRenderStateAlphaReference, false},
    {"alpha_func", kRenderStateAlphaFunction, false},
};
// Sampler rows: the key is the prefix followed by the stage in decimal.
struct SamplerStateRow {
    // Ends in an underscore, with the stage number following directly, as in mag_filter_3. No
    // prefix may begin another one, since restoreEntry settles on the first that fits.
    const char* prefix;
    int32_t kind;
};
const SamplerStateRow kSamplerStateRows[] = {
    {"mag_filter_", kSamplerMagFilter},
    {"min_filter_", kSamplerMinFilter},
    {"address_u_", kSamplerAddressU},
    {"address_v_", kSamplerAddressV},
};

// A setter's result is -1 whatever happens; a wrong count changes nothing.
bool setterCount(Value* result, int32_t argc, int32_t needed) {
    // Written before the check so that the result is already in place when the count is wrong.
    setRealResult(result, -1);
    if (argc == needed) return true;
    raiseRuntimeError(kWrongArgumentCount, false);
    return false;
}

// On success the result is left unwritten and the caller has to fill it. On a wrong count it
// becomes the failure value, which the blending getters set to -1 because 0 is one of the presets.
bool getterCount(Value* result, int32_t argc, int32_t needed, double failure = 0) {
    if (argc == needed) return true;
    setRealResult(result, failure);
    raiseRuntimeError(kWrongArgumentCount, false);
    return false;
}

uint32_t state(int32_t index) { return renderStateCache.getRenderState(index); }
void setState(int32_t index, uint32_t value) { renderStateCache.setRenderState(index, value); }
// The word is widened as unsigned, so 0xFFFFFFFF reaches the script as 4294967295 and not as -1.
void setUnsignedResult(Value* result, uint32_t value) { setRealResult(result, double(value)); }
void setFlagResult(Value* result, bool on) { setRealResult(result, on ? 1 : 0); }

// Going through int64_t lets negative numbers wrap, where a direct cast from a negative double to
// uint32_t is undefined: -1 gives 0xFFFFFFFF. The fraction is dropped, so 2.9 gives 2. The
// conversion runs on a copy, leaving the caller's value untouched.
uint32_t valueAsUInt32(const Value& value) {
    Value copy = value;
    return uint32_t(int64_t(copy.toReal()));
}
double valueAsReal(const Value& value) {
    Value copy = value;
    return copy.toReal();
}

// The arguments of a setter that takes n values either one by one or as one
// array (exactly n long, or at least n when atLeast). False after the error.
bool spreadArguments(Value* result, int32_t argc, const Value* args, int32_t n, bool atLeast, Value* out) {
    // Set first, so it stands after either error as well as after success.
    setRealResult(result, -1);
    // This test comes before the array test. Callers pass 2 or 4 for n, so a single argument can
    // only mean the array form.
    if (argc == n) {
        for (int32_t k = 0; k < n; ++k) out[k] = args[k];
        return true;
    }
    if (argc != 1) {
        raiseRuntimeError(kWrongArgumentCount, false);
        return false;
    }
    const Value& a = args[0];
    // Only the first row of the array is used. Anything that is not an array, or has no row,
    // counts as -1 and so ends in the same error as a wrong length.
    const int32_t count = a.is(ValueKind::Array) && a.arr && a.arr->rowCount >= 1 ? a.arr->rows[0].count : -1;
    // With n = 2 and atLeast, an array of three passes and its third element is ignored; with n =
    // 4 and no atLeast, an array of five is refused.
    if (count < 0 || (atLeast ? count < n : count != n)) {
        raiseRuntimeError(kBadStateArray, false);
        return false;
    }
    for (int32_t k = 0; k < n; ++k) out[k] = a.arr->rows[0].elements[k];
    return true;
}

// Writes all four factors and the flag on every call, so no alpha factor from an earlier separate
// setting survives. Callers without separate alpha pass the colour pair twice, which is what lets
// graphics3dStateGetBlending recognise a preset.
void setBlendPairs(uint32_t source, uint32_t destination, uint32_t alphaSource, uint32_t alphaDestination,
                   bool separate) {
    setState(kRenderStateSourceBlend, source);
    setState(kRenderStateDestinationBlend, destination);
    setState(kRenderStateAlphaSourceBlend, alphaSource);
    setState(kRenderStateAlphaDestinationBlend, alphaDestination);
    setState(kRenderStateSeparateAlphaBlend, separate ? 1 : 0);
}

// Magnification and minification: 0 linear, 1 point. Addresses: 0 wrap, 1 clamp.
void setStageSmoothing(int32_t stage, bool on) {
    renderStateCache.setSamplerState(stage, kSamplerMagFilter, on ? 0 : 1);
    renderStateCache.setSamplerState(stage, kSamplerMinFilter, on ? 0 : 1);
}
// Both axes change together; the getters can therefore look at the U address alone.
void setStageWrap(int32_t stage, bool on) {
    renderStateCache.setSamplerState(stage, kSamplerAddressU, on ? 0 : 1);
    renderStateCache.setSamplerState(stage, kSamplerAddressV, on ? 0 : 1);
}
// Has to be asked before a stage from a script or a map key reaches the sampler calls; nothing
// else here bounds it.
bool validStage(int32_t stage) { return stage >= 0 && stage < kSamplerStageCount; }

// The integer is stored as given, with no range check at this level.
void setIntegerState(Value* result, int32_t argc, const Value* args, int32_t index) {
    if (setterCount(result, argc, 1)) setState(index, uint32_t(getArgInt32(args, 0)));
}
// Stores exactly 0 or 1, unlike setIntegerState, which keeps other integers.
void setBoolState(Value* result, int32_t argc, const Value* args, int32_t index) {
    if (setterCount(result, argc, 1)) setState(index, getArgBool(args, 0) ? 1 : 0);
}
void getIntegerState(Value* result, int32_t argc, int32_t index) {
    if (getterCount(result, argc, 0)) setUnsignedResult(result, state(index));
}
// Any nonzero word reads as 1, so a state set to 2 through setIntegerState still comes back as 1.
void getFlagState(Value* result, int32_t argc, int32_t index) {
    if (getterCount(result, argc, 0)) setFlagResult(result, state(index) != 0);
}

// The decimal stage after a sampler prefix; -1 unless the rest is all digits.
int32_t stageAfterPrefix(const char* rest) {
    // An empty rest is refused, and the limit of three characters keeps the number at 999 or
    // below, so the sum cannot overflow.
    if (!*rest || std::strlen(rest) > 3) return -1;
    int32_t stage = 0;
    for (const char* c = rest; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        // For the rest "12" this runs 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Whether such a stage
        // exists is left to validStage.
        stage = stage * 10 + (*c - '0');
    }
    return stage;
}

// Applies one map entry, trying the exact render-state keys first and the sampler prefixes after.
// Entries with a key that is not text, or that no row knows, are passed over without an error, so
// a map may hold other data too.
void restoreEntry(const ValueMapEntry& entry) {
    if (!entry.key.is(ValueKind::String)) return;
    const char* key = entry.key.stringText();
    if (!key) return;
    for (const RenderStateRow& row : kRenderStateRows) {
        if (std::strcmp(key, row.key) != 0) continue;
        // A float row narrows the real to float and stores its bits; the others store the
        // truncated integer.
        setState(row.state, row.isFloat ? std::bit_cast<uint32_t>(float(valueAsReal(entry.value)))
                                        : valueAsUInt32(entry.value));
        return;
    }
    for (const SamplerStateRow& row : kSamplerStateRows) {
        const size_t length = std::strlen(row.prefix);
        if (std::strncmp(key, row.prefix, length) != 0) continue;
        const int32_t stage = stageAfterPrefix(key + length);
        // A bad suffix gives -1, which validStage refuses, so a key such as mag_filter_x changes
        // nothing.
        if (validStage(stage)) renderStateCache.setSamplerState(stage, row.kind, valueAsUInt32(entry.value));
        return;
    }
}

}  // namespace

void graphics3dStateSetBlendEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateAlphaBlending);
}
void graphics3dStateSetDepthTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateDepthTest);
}
void graphics3dStateSetDepthFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateDepthFunction);
}
void graphics3dStateSetDepthWriteEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setBoolState(result, argc, args, kRenderStateDepthWrite);
}

// Switching fog off keeps its colour and range for the next switch on.
void graphics3dStateSetFog(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    Value v[4];
    if (!spreadArguments(result, argc, args, 4, false, v)) return;
    const uint32_t enable = valueAsUInt32(v[0]);
    setState(kRenderStateFog, enable);
    if (enable == 0) return;
    const uint32_t colour = valueAsUInt32(v[1]);
    // Swaps the lowest and third bytes, keeps the middle one and fills the top byte with FF. A
    // colour of 0x123456 becomes 0xFF563412.
    const uint32_t device =
        0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
    setState(kRenderStateFogColour, device);
    // The cache holds plain 32-bit words, so the range goes in as float bits, matching the float
    // rows of kRenderStateRows.
    setState(kRenderStateFogStart, std::bit_cast<uint32_t>(float(valueAsReal(v[2]))));
    setState(kRenderStateFogEnd, std::bit_cast<uint32_t>(float(valueAsReal(v[3]))));
}

void graphics3dStateSetCullMode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateCulling);
}

void graphics3dStateSetBlending(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 1)) return;
    setBlendMode(getArgInt32(args, 0));
    // Runs after the mode is set, so that a separate alpha setting left by an earlier call does
    // not stay switched on.
    setState(kRenderStateSeparateAlphaBlend, 0);
}

// Source and destination come as two arguments or as an array whose first two elements are used.
// The same pair serves for alpha.
void graphics3dStateSetBlendingFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    Value v[2];
    if (!spreadArguments(result, argc, args, 2, true, v)) return;
    const uint32_t source = valueAsUInt32(v[0]), destination = valueAsUInt32(v[1]);
    setBlendPairs(source, destination, source, destination, false);
}

void graphics3dStateSetBlendingFullSeparate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    Value v[4];
    if (!spreadArguments(result, argc, args, 4, false, v)) return;
    // The order is colour source, colour destination, alpha source, alpha destination, the same as
    // graphics3dStateGetBlendingFullSeparate returns.
    setBlendPairs(valueAsUInt32(v[0]), valueAsUInt32(v[1]), valueAsUInt32(v[2]), valueAsUInt32(v[3]), true);
}

void graphics3dStateSetChannelWriteMask(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    Value v[4];
    if (!spreadArguments(result, argc, args, 4, false, v)) return;
    uint32_t mask = 0;
    // Argument k controls bit k. The values 1, 0, 1, 1 set bits 0, 2 and 3, which gives 13. Any
    // value that truncates to nonzero counts as on, while 0.5 truncates to 0 and counts as off.
    for (int32_t k = 0; k < 4; ++k)
        if (valueAsUInt32(v[k]) != 0) mask |= 1u << k;
    setState(kRenderStateColourWriteMask, mask);
}

void graphics3dStateSetAlphaTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setBoolState(result, argc, args, kRenderStateAlphaTest);
}
void graphics3dStateSetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateAlphaReference);
}
void graphics3dStateSetAlphaTestFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setIntegerState(result, argc, args, kRenderStateAlphaFunction);
}

void graphics3dStateSetTextureSmoothing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 1)) return;
    const bool on = getArgBool(args, 0);
    // Overwrites every stage, including those set one by one before.
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) setStageSmoothing(stage, on);
}
void graphics3dStateSetTextureSmoothingStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 2)) return;
    const int32_t stage = getArgInt32(args, 0);
    // An invalid stage is ignored without an error, and the result stays -1.
    if (validStage(stage)) setStageSmoothing(stage, getArgBool(args, 1));
}
void graphics3dStateSetTextureWrap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 1)) return;
    const bool on = getArgBool(args, 0);
    for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) setStageWrap(stage, on);
}
void graphics3dStateSetTextureWrapStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 2)) return;
    const int32_t stage = getArgInt32(args, 0);
    if (validStage(stage)) setStageWrap(stage, getArgBool(args, 1));
}

void graphics3dStateGetBlendEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getFlagState(result, argc, kRenderStateAlphaBlending);
}
void graphics3dStateGetDepthTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getFlagState(result, argc, kRenderStateDepthTest);
}
void graphics3dStateGetDepthFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateDepthFunction);
}
void graphics3dStateGetDepthWriteEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getFlagState(result, argc, kRenderStateDepthWrite);
}

// Answers with four reals: enable as 0 or 1, the colour word, start and end. The last two are
// decoded from float bits. The argument count is not looked at.
void graphics3dStateGetFog(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setResultRealArray(result, {state(kRenderStateFog) != 0 ? 1.0 : 0.0, double(state(kRenderStateFogColour)),
                                double(std::bit_cast<float>(state(kRenderStateFogStart))),
                                double(std::bit_cast<float>(state(kRenderStateFogEnd)))});
}

void graphics3dStateGetCullMode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateCulling);
}

// The preset whose factors are set, when colour and alpha share them; else -1.
void graphics3dStateGetBlending(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    if (!getterCount(result, argc, 0, -1)) return;
    const uint32_t source = state(kRenderStateSourceBlend), destination = state(kRenderStateDestinationBlend);
    int32_t preset = -1;
    // The alpha pair has to equal the colour pair, otherwise no single preset describes the state.
    // The separate-alpha flag itself is not consulted.
    if (source == state(kRenderStateAlphaSourceBlend) && destination == state(kRenderStateAlphaDestinationBlend)) {
        // The row number is the answer: source 5 with destination 2 gives 1. The rows are all
        // different, so at most one can match and the loop needs no early exit.
        const uint32_t presets[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
        for (int32_t k = 0; k < 4; ++k)
            if (presets[k][0] == source && presets[k][1] == destination) preset = k;
    }
    setRealResult(result, preset);
}

void graphics3dStateGetBlendingFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    if (!getterCount(result, argc, 0, -1)) return;
    setResultRealArray(result, {double(state(kRenderStateSourceBlend)), double(state(kRenderStateDestinationBlend))});
}

void graphics3dStateGetBlendingFullSeparate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    if (!getterCount(result, argc, 0, -1)) return;
    setResultRealArray(result, {double(state(kRenderStateSourceBlend)), double(state(kRenderStateDestinationBlend)),
                                double(state(kRenderStateAlphaSourceBlend)),
                                double(state(kRenderStateAlphaDestinationBlend))});
}

void graphics3dStateGetBlendSrc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateSourceBlend);
}
void graphics3dStateGetBlendDest(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateDestinationBlend);
}
void graphics3dStateGetBlendSrcAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateAlphaSourceBlend);
}
void graphics3dStateGetBlendDestAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateAlphaDestinationBlend);
}

void graphics3dStateGetChannelWriteMask(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    if (!getterCount(result, argc, 0)) return;
    const uint32_t mask = state(kRenderStateColourWriteMask);
    // Unpacks bits 0 to 3 in the order the setter takes them: a mask of 13 gives 1, 0, 1, 1.
    setResultRealArray(result, {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                                double((mask >> 3) & 1)});
}

void graphics3dStateGetAlphaTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getFlagState(result, argc, kRenderStateAlphaTest);
}
void graphics3dStateGetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateAlphaReference);
}
void graphics3dStateGetAlphaTestFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    getIntegerState(result, argc, kRenderStateAlphaFunction);
}

void graphics3dStateGetTextureSmoothing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    // Stage 0 and its magnification filter stand for the whole; stages set one by one may differ
    // from this answer.
    if (getterCount(result, argc, 0)) setFlagResult(result, renderStateCache.getSamplerState(0, kSamplerMagFilter) == 0);
}
void graphics3dStateGetTextureSmoothingStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!getterCount(result, argc, 1)) return;
    const int32_t stage = getArgInt32(args, 0);
    // The stage test comes first and stops the lookup, so an invalid stage gives 0 and never
    // reaches the cache.
    setFlagResult(result, validStage(stage) && renderStateCache.getSamplerState(stage, kSamplerMagFilter) == 0);
}
void graphics3dStateGetTextureWrap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value*) {
    if (getterCount(result, argc, 0)) setFlagResult(result, renderStateCache.getSamplerState(0, kSamplerAddressU) == 0);
}
void graphics3dStateGetTextureWrapStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!getterCount(result, argc, 1)) return;
    const int32_t stage = getArgInt32(args, 0);
    setFlagResult(result, validStage(stage) && renderStateCache.getSamplerState(stage, kSamplerAddressU) == 0);
}

void graphics3dStatePush(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    renderStateCache.push();
}
void graphics3dStatePop(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    renderStateCache.pop();
}

// 18 render states, then each sampler row for stages 0..7: 50 entries.
void graphics3dStateToMap(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    const int32_t id = createMapFromPairs(0);
    // The id is returned before the map is looked up, so the script gets it even if the lookup
    // finds nothing. Releasing the map is left to whoever holds the id.
    setRealResult(result, id);
    ValueMap* map = getMap(id);
    if (!map) return;
    for (const RenderStateRow& row : kRenderStateRows) {
        const uint32_t bits = state(row.state);
        // Float rows are stored as readable numbers and not as bit patterns; restoreEntry reverses
        // this.
        map->addTextKeyed(row.key, row.isFloat ? double(std::bit_cast<float>(bits)) : double(bits), nullptr);
    }
    for (const SamplerStateRow& row : kSamplerStateRows)
        for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) {
            char key[256];
            // Builds the key that stageAfterPrefix takes apart again, such as address_u_5 for
            // stage 5.
            std::snprintf(key, sizeof key, "%s%d", row.prefix, stage);
            map->addTextKeyed(key, double(renderStateCache.getSamplerState(stage, row.kind)), nullptr);
        }
}

void graphics3dStateFromMap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!setterCount(result, argc, 1)) return;
    const ValueMap* map = getMap(getArgInt32(args, 0));
    if (!map) return raiseRuntimeError(kNoSuchMap, false);
    // Each step finds the next entry from the current key, so the map must stay unchanged during
    // the walk; restoreEntry writes only to the cache. States with no entry in the map keep their
    // present value.
    for (ValueMapEntry* entry = map->firstKey(); entry; entry = map->findNextKey(entry->key)) restoreEntry(*entry);
}

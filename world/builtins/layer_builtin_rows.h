#pragma once
// Shared by the layer family's sources: the call record each body receives,
// the family's entry (the -1 result, the exact count check with the row's own
// count error, the row's default), the layer and element arguments, the two
// reports, and each source's slice of the registration table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/debug_output.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace layer_builtins {

// What a body receives: the result, self, the argument count and the arguments.
struct LayerCall {
    Value* result;
    ScriptObject* self;
    int32_t argc;
    Value* args;
    Room* room;  // the layer target room; null when there is no room at all
};

inline std::string withName(const char* what) { return std::string(currentBuiltinName()) + ": " + what; }

// A log is one line of debug output; an error is a non-fatal report.
inline void logLine(const char* what) { debugOutputStream.print("%s\n", withName(what).c_str()); }
inline void reportError(const char* what) { showError((withName(what) + "\n").c_str(), false); }
inline void countError() { reportError("argument count"); }

enum RowFlags : unsigned {
    kNoCountCheck = 1,
    kNoResult = 2,
};

// The family's entry: the -1 result, the count check, then the row's default.
template <int32_t N, auto Body, int Default, unsigned Flags>
void layerEntry(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!(Flags & kNoResult)) setRealResult(result, -1);
    if (!(Flags & kNoCountCheck) && argc != N) return countError();
    if (!(Flags & kNoResult) && Default != -1) setRealResult(result, Default);
    LayerCall c{result, self, argc, args, layerTargetRoom()};
    Body(c);
}

template <int32_t N, auto Body, int Default = -1, unsigned Flags = 0>
constexpr BuiltinTableRow row(const char* name, const char* argumentNames = nullptr) {
    return {name, layerEntry<N, Body, Default, Flags>, N, 1, argumentNames};
}

// A text argument names a layer (the first in list order); anything else is an id.
inline Layer* layerArg(LayerCall& c, int32_t i) {
    if (!c.room) return nullptr;
    if (c.args[i].kind() == ValueKind::String) return c.room->findLayerByName(getArgString(c.args, i));
    return c.room->findLayerById(getArgInt32(c.args, i));
}

inline LayerElement* elementArg(LayerCall& c, int32_t i, Layer** layerOut = nullptr) {
    if (layerOut) *layerOut = nullptr;
    if (!c.room) return nullptr;
    return c.room->findElementById(getArgInt32(c.args, i), layerOut);
}

// The element of argument i when it has the kind, else null.
template <typename Element, LayerElementKind Kind>
Element* elementOfKind(LayerCall& c, int32_t i = 0, Layer** layerOut = nullptr) {
    LayerElement* element = elementArg(c, i, layerOut);
    return element && element->kind == Kind ? static_cast<Element*>(element) : nullptr;
}

// The layer of argument 0, or a log naming it missing.
inline Layer* layerOrLog(LayerCall& c) {
    Layer* layer = layerArg(c, 0);
    if (!layer) logLine("layer not found");
    return layer;
}

inline void answer(LayerCall& c, double d) { setRealResult(c.result, d); }

// Links a new element into the layer, prepared exactly when the target room
// is the current room, and answers its id.
inline void addElement(LayerCall& c, Layer* layer, LayerElement* element) {
    answer(c, c.room->addLayerElement(layer, element, c.room == currentRoom));
}

// The first element of the layer with the id answers by its kind.
template <LayerElementKind Kind>
void elementExists(LayerCall& c) {
    Layer* layer = layerArg(c, 0);
    if (!layer) return;
    if (LayerElement* element = layer->findElementById(getArgInt32(c.args, 1))) answer(c, element->kind == Kind ? 1 : 0);
}

// The element destroy every element kind's destroy row shares.
void destroyElement(LayerCall& c);

// The slices in position order: rows 1 to 85, 86 to 123, 124 to 144.
constexpr size_t kLayerRowCount = 85;
constexpr size_t kTilemapRowCount = 38;
constexpr size_t kTileElementRowCount = 21;
extern const BuiltinTableRow kLayerRows[kLayerRowCount];
extern const BuiltinTableRow kTilemapRows[kTilemapRowCount];
extern const BuiltinTableRow kTileElementRows[kTileElementRowCount];

}  // namespace layer_builtins

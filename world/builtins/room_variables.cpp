/*
 * Exposes the current room's background and view slots to scripts as built-in variables. A table
 * pairs each name with a getter and, where writing is allowed, a setter, and registration walks it
 * once from top to bottom. Most entries come from two templates, which find the slot for an index
 * in currentRoom and then read one field as a double or store one converted value. The room is
 * looked up at each access and no slot pointer is kept, so a change of room takes effect at the
 * next read or write.
 */
#include "world/builtins/room_variables.h"

#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/variable_conversions.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"

namespace {

// The slot an index selects: outside 0 to 7 (the whole-value index too), slot 0.
inline int32_t slotOf(int32_t index) { return index >= 0 && index < kRoomBackgroundCount ? index : 0; }

RoomBackground* backgroundSlot(int32_t index) {
    // Both -1 and 8 lead to slot 0, while 7 reaches the last one. Null is left to mean just one
    // thing, that there is no current room.
    return currentRoom ? &currentRoom->backgrounds[slotOf(index)] : nullptr;
}

// Views go through the same slotOf and so are bounded by kRoomBackgroundCount; the view array
// needs at least that many slots.
RoomView* viewSlot(int32_t index) { return currentRoom ? &currentRoom->views[slotOf(index)] : nullptr; }

// ---------------------------------------------------------------- shapes
// Integer fields read signed, flags 0 or 1, singles widen exactly.

template <typename Slot, Slot* (*Find)(int32_t), auto Field>
bool readSlot(ScriptObject*, int32_t index, Value& out) {
    Slot* slot = Find(index);
    // Without a slot the variable reads 0 and the getter still returns true, so the read itself
    // does not fail.
    setVariableResult(out, slot ? double(slot->*Field) : 0.0);
    return true;
}

// A write converts the value and stores it in the slot's field; no slot, no write.
template <typename Slot, Slot* (*Find)(int32_t), auto Field, auto Convert>
bool storeSlot(ScriptObject*, int32_t index, Value& value) {
    Slot* slot = Find(index);
    // Tested before the conversion, so without a room the value is not even converted.
    if (!slot) return false;
    slot->*Field = Convert(value);
    return true;
}

// These shorthands bind the slot type and its finder, leaving only the field to be named in the
// table. The setter's suffix picks the conversion, which has to suit the field's type.
template <auto Field>
constexpr auto readBackground = readSlot<RoomBackground, backgroundSlot, Field>;
template <auto Field>
constexpr auto backgroundSingle = storeSlot<RoomBackground, backgroundSlot, Field, variableSingle>;
template <auto Field>
constexpr auto backgroundInt = storeSlot<RoomBackground, backgroundSlot, Field, variableInt>;
template <auto Field>
constexpr auto backgroundTruth = storeSlot<RoomBackground, backgroundSlot, Field, variableTruth>;
template <auto Field>
constexpr auto readView = readSlot<RoomView, viewSlot, Field>;
template <auto Field>
constexpr auto viewSingle = storeSlot<RoomView, viewSlot, Field, variableSingle>;
template <auto Field>
constexpr auto viewInt = storeSlot<RoomView, viewSlot, Field, variableInt>;
template <auto Field>
constexpr auto viewTruth = storeSlot<RoomView, viewSlot, Field, variableTruth>;

// The size of the slot's background asset; 0 when there is none.
template <bool Width>
bool readBackgroundSize(ScriptObject*, int32_t index, Value& out) {
    int32_t width = 0, height = 0;
    RoomBackground* slot = backgroundSlot(index);
    // With no hook installed both sizes stay 0. A hook that returns false may already have written
    // to them, so they are put back to 0.
    if (slot && roomAssetHooks.backgroundSize && !roomAssetHooks.backgroundSize(slot->backgroundIndex, &width, &height)) {
        width = height = 0;
    }
    setVariableResult(out, slot ? double(Width ? width : height) : 0.0);
    return true;
}

bool readViewsEnabled(ScriptObject*, int32_t, Value& out) {
    // One switch for the whole room, so the index is ignored.
    setVariableResult(out, currentRoom && currentRoom->viewsEnabled ? 1 : 0);
    return true;
}

bool writeViewsEnabled(ScriptObject*, int32_t, Value& value) {
    if (!currentRoom) return false;
    currentRoom->viewsEnabled = variableTruth(value);
    return true;
}

bool readViewCurrent(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, currentRoom ? currentViewIndex : 0);
    return true;
}

// Row order fixes the ids: the first row is 136, and view_camera, the 34th, is 136 + 33 = 169. A
// row put in the middle would shift the ids of those after it. The null setters belong to the two
// background sizes and view_current.
struct RoomVariableRow {
    const char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;  // null: read-only
};

using B = RoomBackground;
using V = RoomView;

// Ids 136 to 169, in registration order.
const RoomVariableRow RoomVariableRows[] = {
    {"background_visible", readBackground<&B::visible>, backgroundTruth<&B::visible>},
    {"background_foreground", readBackground<&B::foreground>, backgroundTruth<&B::foreground>},
    {"background_index", readBackground<&B::backgroundIndex>, backgroundInt<&B::backgroundIndex>},
    {"background_x", readBackground<&B::x>, backgroundSingle<&B::x>},
    {"background_y", readBackground<&B::y>, backgroundSingle<&B::y>},
    {"background_width", readBackgroundSize<true>, nullptr},
    {"background_height", readBackgroundSize<false>, nullptr},
    {"background_tile_x", readBackground<&B::tileX>, backgroundTruth<&B::tileX>},
    {"background_tile_y", readBackground<&B::tileY>, backgroundTruth<&B::tileY>},
    {"background_x_scale", readBackground<&B::xScale>, backgroundSingle<&B::xScale>},
    {"background_y_scale", readBackground<&B::yScale>, backgroundSingle<&B::yScale>},
    {"background_hspeed", readBackground<&B::hspeed>, backgroundSingle<&B::hspeed>},
    {"background_vspeed", readBackground<&B::vspeed>, backgroundSingle<&B::vspeed>},
    {"background_blend", readBackground<&B::blend>, backgroundInt<&B::blend>},
    {"background_alpha", readBackground<&B::alpha>, backgroundSingle<&B::alpha>},
    {"views_enabled", readViewsEnabled, writeViewsEnabled},
    {"view_current", readViewCurrent, nullptr},
    {"view_visible", readView<&V::visible>, viewTruth<&V::visible>},
    {"view_x", readView<&V::viewX>, viewSingle<&V::viewX>},
    {"view_y", readView<&V::viewY>, viewSingle<&V::viewY>},
    {"view_width", readView<&V::viewWidth>, viewSingle<&V::viewWidth>},
    {"view_height", readView<&V::viewHeight>, viewSingle<&V::viewHeight>},
    {"view_port_x", readView<&V::portX>, viewInt<&V::portX>},
    {"view_port_y", readView<&V::portY>, viewInt<&V::portY>},
    {"view_port_width", readView<&V::portWidth>, viewInt<&V::portWidth>},
    {"view_port_height", readView<&V::portHeight>, viewInt<&V::portHeight>},
    {"view_angle", readView<&V::angle>, viewSingle<&V::angle>},
    {"view_border_h", readView<&V::hborder>, viewInt<&V::hborder>},
    {"view_border_v", readView<&V::vborder>, viewInt<&V::vborder>},
    {"view_speed_h", readView<&V::hspeed>, viewInt<&V::hspeed>},
    {"view_speed_v", readView<&V::vspeed>, viewInt<&V::vspeed>},
    {"view_follow_object", readView<&V::followObject>, viewInt<&V::followObject>},
    {"view_surface", readView<&V::extraId>, viewInt<&V::extraId>},
    {"view_camera", readView<&V::cameraId>, viewInt<&V::cameraId>},
};

}  // namespace

void registerRoomVariables() {
    // A null setter is passed on as it is, so registerBuiltinVariable has to accept one.
    for (const RoomVariableRow& row : RoomVariableRows) registerBuiltinVariable(row.name, row.getter, row.setter);
}

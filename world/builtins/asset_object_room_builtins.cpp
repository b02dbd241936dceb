/*
 * Lets scripts query and edit object types and rooms while the program runs, and turn asset names
 * into indices or kind codes. A body reads its arguments from the Call, usually finds its record
 * by the index in argument 0, and writes any answer through c.result. The constant tables tie
 * these bodies to script names, and the register functions pass the rows on, with the layer mode
 * flag deciding which ones go in. Edits go straight into the shared type and room records. Name
 * queries depend on the shared assetNameLookups array, so installAssetNameLookups has to run
 * before asset_get_type can find the kinds it fills in.
 */
#include "world/builtins/asset_object_room_builtins.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/font.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// Answer for a missing record or an unmatched name. It is a double because results go out as
// reals, and valid indices start at 0, so it cannot be mistaken for one.
constexpr double kNoAsset = -1;

// The kind codes asset_get_type answers.
constexpr int32_t kAssetKindObject = 0;
constexpr int32_t kAssetKindSprite = 1;
constexpr int32_t kAssetKindSound = 2;  // either sound table
constexpr int32_t kAssetKindRoom = 3;
constexpr int32_t kAssetKindBackground = 4;
constexpr int32_t kAssetKindPath = 5;
constexpr int32_t kAssetKindScript = 6;
constexpr int32_t kAssetKindFont = 7;
constexpr int32_t kAssetKindTimeline = 8;
constexpr int32_t kAssetKindShader = 9;

// Parent indices from here up are not object indices and are not looked up.
constexpr int32_t kParentLookupLimit = 1000000;

int32_t intArg(const Call& c, int32_t i) { return getArgInt32(c.args, i); }
float floatArg(const Call& c, int32_t i) { return getArgFloat(c.args, i); }
bool boolArg(const Call& c, int32_t i) { return getArgBool(c.args, i); }

// A null name becomes empty text, so the name bodies can pass on a lookup's answer without testing
// it.
void setText(Call& c, const char* text) { c.result->setString(text ? text : ""); }
void setTruth(Call& c, bool v) { setRealResult(c.result, v ? 1 : 0); }

// The bodies below are written for this call to return: after it they set a result or leave by
// their own return.
void report(const char* text) { raiseRuntimeError(text, false); }

// ---------------------------------------------------------------- object types

ObjectType* objectArg(const Call& c) { return findObjectByIndex(intArg(c, 0)); }

void objectNameBody(Call& c) { setText(c, objectName(intArg(c, 0))); }
void objectExistsBody(Call& c) { setTruth(c, objectExists(intArg(c, 0))); }

// A field of the type, or the missing answer.
template <auto Field, int Missing>
void objectFieldBody(Call& c) {
    // The field is a template argument, so one body serves several getters while keeping the plain
    // Call& form that a row needs. A missing type and a field that really holds Missing give the
    // same answer, for example a depth of -1; object_exists tells them apart.
    const ObjectType* type = objectArg(c);
    setRealResult(c.result, type ? double(type->*Field) : double(Missing));
}

template <uint32_t Bit>
void objectFlagBody(Call& c) {
    // A missing type answers 0, the same as a type whose bit is clear.
    const ObjectType* type = objectArg(c);
    setTruth(c, type && (type->flags & Bit));
}

void objectPhysicsBody(Call& c) {
    const ObjectType* type = objectArg(c);
    // Physics use is a field of its own and not a bit in flags, so objectFlagBody cannot serve it.
    setTruth(c, type && type->usesPhysics);
}

// Walks the parent indices up from the type's parent; ends at a negative
// index, an index that names no type, or after as many steps as there are types.
void objectIsAncestorBody(Call& c) {
    const ObjectType* type = objectArg(c);
    const int32_t ancestor = intArg(c, 1);
    bool found = false;
    int32_t steps = 0;
    // The walk starts at the parent, so a type does not count as its own ancestor. With parents 5
    // -> 3 -> 1, asking (5, 1) tests 3, then 1, and answers 1; asking (5, 5) tests 3 and 1,
    // reaches the negative end and answers 0. The step limit ends the walk even if the indices
    // form a cycle.
    for (int32_t at = type ? type->parentIndex : -1; at >= 0 && steps <= objectTypeRecordCount(); ++steps) {
        if (at == ancestor) {
            found = true;
            break;
        }
        // The comparison comes before this lookup, so a parent index that equals the ancestor
        // counts even when it names no type.
        const ObjectType* up = findObjectByIndex(at);
        if (!up) break;
        at = up->parentIndex;
    }
    setTruth(c, found);
}

template <auto Field>
void objectSetFieldBody(Call& c) {
    // The value is stored as read, with no check that it names an existing sprite or lies in a
    // range. A missing type is ignored without a message.
    if (ObjectType* type = objectArg(c)) type->*Field = intArg(c, 1);
}

template <uint32_t Bit>
void objectSetFlagBody(Call& c) {
    ObjectType* type = objectArg(c);
    if (!type) return;
    // Only Bit changes; the other flags packed into the same word keep their state.
    if (boolArg(c, 1))
        type->flags |= Bit;
    else
        type->flags &= ~Bit;
}

void objectSetParentBody(Call& c) {
    const int32_t index = intArg(c, 0), parent = intArg(c, 1);
    ObjectType* type = findObjectByIndex(index);
    // Making a type its own parent, or naming a missing child type, changes nothing and reports
    // nothing.
    if (index == parent || !type) return;
    // Any negative parent detaches the type and is stored as -1, so -5 reads back as -1.
    if (parent < 0) {
        type->parentIndex = -1;
        type->setParentType(nullptr);
        buildEventDispatchLists();
        return;
    }
    const ObjectType* parentType = findObjectByIndex(parent);
    if (!parentType) {
        report("object_set_parent: the parent object does not exist");
        return;
    }
    // If type 2 has parent 1, then object_set_parent(1, 2) would link 1 -> 2 -> 1. Type 2 is a
    // descendant of 1, so the call stops here with both parent fields unchanged.
    if (parentType->isDescendantOf(index)) {
        report("object_set_parent: the object is an ancestor of the parent; the change would make a cycle");
        return;
    }
    // The link is kept twice, as an index and as a pointer, and both are set before the dispatch
    // lists are rebuilt. A parent of 1000000 or more keeps its index but gets a null pointer.
    type->parentIndex = parent;
    type->setParentType(parent < kParentLookupLimit ? findObjectByIndex(parent) : nullptr);
    buildEventDispatchLists();
}

void objectAddBody(Call& c) { setRealResult(c.result, addObjectType()); }

void objectDeleteBody(Call& c) {
    const int32_t index = intArg(c, 0);
    // Testing first separates the two failures: a missing object is reported and answers 0, while
    // a deletion that fails afterwards answers 0 without a message from here.
    if (!objectExists(index)) {
        report("object_delete: the object does not exist");
        setTruth(c, false);
        return;
    }
    setTruth(c, deleteObjectType(index));
}

// The handler stops being found by the event lookup (its code stays with the
// code table) and the dispatch lists are rebuilt. A kind outside 0..11 or a
// negative subtype is the lookup's fatal error.
void objectEventClearBody(Call& c) {
    ObjectType* type = objectArg(c);
    const int32_t kind = intArg(c, 1), subtype = intArg(c, 2);
    if (!type || !type->hasEvent(kind, subtype)) return;
    // Only the handler that ownEvent returns is unbound. If it returns none, no handler changes,
    // but the lists are still rebuilt.
    if (EventHandler* own = type->ownEvent(kind, subtype)) own->bound = false;
    buildEventDispatchLists();
}

void objectEventAddBody(Call& c) {
    // None of the four arguments is read; the call leaves a line in the debug output and answers 0
    // so that the script can go on.
    debugOutputStream.print("object_event_add is not supported: events cannot be added at run time\n");
    setRealResult(c.result, 0);
}

// The number in each row is the argument count and must cover the highest index its body reads.
// object_name and object_get_name share one body, so a change to it affects both.
const BuiltinTableRow kObjectRows[] = {
    builtinRow<1, objectNameBody, "object">("object_name"),
    builtinRow<1, objectExistsBody, "object">("object_exists"),
    builtinRow<1, objectNameBody, "object">("object_get_name"),
    builtinRow<1, objectFieldBody<&ObjectType::spriteIndex, -1>, "object">("object_get_sprite"),
    builtinRow<1, objectFlagBody<ObjectFlag::Solid>, "object">("object_get_solid"),
    builtinRow<1, objectFlagBody<ObjectFlag::Visible>, "object">("object_get_visible"),
    builtinRow<1, objectFieldBody<&ObjectType::depth, -1>, "object">("object_get_depth"),
    builtinRow<2, objectSetFieldBody<&ObjectType::depth>, "object, depth">("object_set_depth", 1),
    builtinRow<1, objectFlagBody<ObjectFlag::Persistent>, "object">("object_get_persistent"),
    builtinRow<1, objectFieldBody<&ObjectType::maskIndex, -1>, "object">("object_get_mask"),
    builtinRow<1, objectFieldBody<&ObjectType::parentIndex, -1>, "object">("object_get_parent"),
    builtinRow<1, objectPhysicsBody, "object">("object_get_physics"),
    builtinRow<2, objectIsAncestorBody, "object, ancestor">("object_is_ancestor"),
    builtinRow<2, objectSetFieldBody<&ObjectType::spriteIndex>, "object, sprite">("object_set_sprite", 1),
    builtinRow<2, objectSetFlagBody<ObjectFlag::Solid>, "object, bool">("object_set_solid", 1),
    builtinRow<2, objectSetFlagBody<ObjectFlag::Visible>, "object, bool">("object_set_visible", 1),
    builtinRow<2, objectSetFlagBody<ObjectFlag::Persistent>, "object, bool">("object_set_persistent", 1),
    builtinRow<2, objectSetFieldBody<&ObjectType::maskIndex>, "object, mask sprite">("object_set_mask", 1),
    builtinRow<2, objectSetParentBody, "object, parent">("object_set_parent", 1),
    builtinRow<2, objectSetFlagBody<ObjectFlag::CollisionTree>, "object, bool">("object_set_flag4", 1),
    builtinRow<0, objectAddBody>("object_add", 1),
    builtinRow<1, objectDeleteBody, "object">("object_delete", 1),
    builtinRow<3, objectEventClearBody, "object, event kind, subtype">("object_event_clear", 1),
    builtinRow<4, objectEventAddBody>("object_event_add", 1),
};
// The rows that layer mode leaves out of the object table.
bool onlyOutsideLayerMode(const char* name) {
    // The match is on the exact text, so a row renamed in kObjectRows but not here would also be
    // registered in layer mode.
    return std::strcmp(name, "object_get_depth") == 0 || std::strcmp(name, "object_set_depth") == 0;
}

// ---------------------------------------------------------------- rooms

Room* roomArg(const Call& c) { return getRoom(intArg(c, 0)); }

// A slot 0..7 of argument 1, else null.
template <typename Slot, int32_t Count>
Slot* slotArg(const Call& c, Slot (&slots)[Count]) {
    // Count is deduced from the array passed in, so the range check follows the array's real size
    // for both backgrounds and views.
    const int32_t n = intArg(c, 1);
    return n >= 0 && n < Count ? &slots[n] : nullptr;
}

void roomNameBody(Call& c) { setText(c, roomName(intArg(c, 0))); }
void roomExistsBody(Call& c) { setTruth(c, roomExists(intArg(c, 0))); }

template <auto Field>
void roomSetIntBody(Call& c) {
    // The number goes into the room record without a range check, and a missing room is ignored.
    if (Room* room = roomArg(c)) room->*Field = intArg(c, 1);
}

template <auto Field>
void roomSetBoolBody(Call& c) {
    if (Room* room = roomArg(c)) room->*Field = boolArg(c, 1);
}

template <auto Field>
void roomSetTextBody(Call& c) {
    Room* room = roomArg(c);
    const char* text = getArgString(c.args, 1);
    // Null text is stored as empty text, so the field is never assigned null.
    if (room) room->*Field = text ? text : "";
}

void roomSetColourBody(Call& c) {
    Room* room = roomArg(c);
    if (!room) return;
    // The colour and its show flag are written together, so a script that changes one must also
    // pass the value it wants for the other.
    room->colour = intArg(c, 1);
    room->showColour = boolArg(c, 2);
}

void roomSetBackgroundBody(Call& c) {
    Room* room = roomArg(c);
    // Argument 1 picks the slot, so the slot's fields start at argument 2, in the order given by
    // the row's argument text. A missing room or a slot out of range leaves everything untouched,
    // never a half-written slot.
    RoomBackground* slot = room ? slotArg(c, room->backgrounds) : nullptr;
    if (!slot) return;
    slot->visible = boolArg(c, 2);
    slot->foreground = boolArg(c, 3);
    slot->backgroundIndex = intArg(c, 4);
    slot->x = floatArg(c, 5);
    slot->y = floatArg(c, 6);
    slot->tileX = boolArg(c, 7);
    slot->tileY = boolArg(c, 8);
    slot->hspeed = floatArg(c, 9);
    slot->vspeed = floatArg(c, 10);
    slot->alpha = floatArg(c, 11);
    // The call has no scale arguments, so a scale the slot had before is reset to 1.
    slot->xScale = 1;
    slot->yScale = 1;
}

void roomSetViewBody(Call& c) {
    Room* room = roomArg(c);
    RoomView* view = room ? slotArg(c, room->views) : nullptr;
    if (!view) return;
    // The view rectangle is read as floats and may hold fractions, while the port, borders and
    // speeds are read as whole numbers. The view's cameraId is not touched.
    view->visible = boolArg(c, 2);
    view->viewX = floatArg(c, 3);
    view->viewY = floatArg(c, 4);
    view->viewWidth = floatArg(c, 5);
    view->viewHeight = floatArg(c, 6);
    view->portX = intArg(c, 7);
    view->portY = intArg(c, 8);
    view->portWidth = intArg(c, 9);
    view->portHeight = intArg(c, 10);
    view->hborder = intArg(c, 11);
    view->vborder = intArg(c, 12);
    view->hspeed = intArg(c, 13);
    view->vspeed = intArg(c, 14);
    view->followObject = intArg(c, 15);
}

void roomAddBody(Call& c) { setRealResult(c.result, addRoom()); }
void roomDuplicateBody(Call& c) { setRealResult(c.result, duplicateRoom(intArg(c, 0))); }

void roomAssignBody(Call& c) {
    // The target comes first and the source second. Failure is only reported; no result is
    // written.
    if (!assignRoom(intArg(c, 0), intArg(c, 1))) report("room_assign: both rooms must exist");
}

void roomInstanceAddBody(Call& c) {
    Room* room = roomArg(c);
    // The object index is handed on without an existence check here; only the room is tested.
    setRealResult(c.result, room ? room->addInstanceDefinition(floatArg(c, 1), floatArg(c, 2), intArg(c, 3))
                                 : kNoAsset);
}

void roomInstanceClearBody(Call& c) {
    Room* room = roomArg(c);
    // A room can be without an entry, so the pointer is tested before its instance list is
    // emptied.
    if (room && room->entry) room->entry->instances.clear();
}

// (room, background, left, top, width, height, x, y, depth) with a colour word.
void addTile(Call& c, float xScale, float yScale, uint32_t colour) {
    // Set first so that both early returns below answer -1.
    setRealResult(c.result, kNoAsset);
    Room* room = roomArg(c);
    if (!room) return;
    const int32_t background = intArg(c, 1);
    if (!backgroundExists(background)) {
        // Two built-ins share this helper, so the message takes its name from the one now running.
        // The temporary string lives until the report call returns, which keeps the c_str pointer
        // valid.
        report((std::string(currentBuiltinName()) + ": the background does not exist").c_str());
        return;
    }
    // The position and depth pass through int32 before they become floats, so their fractions do
    // not reach the tile.
    setRealResult(c.result, room->addTileDefinition(background, intArg(c, 2), intArg(c, 3), intArg(c, 4),
                                                    intArg(c, 5), float(intArg(c, 6)), float(intArg(c, 7)),
                                                    float(intArg(c, 8)), xScale, yScale, colour));
}

// Full scale with white at full alpha, the same tile that room_tile_add_ext makes with scales of 1
// and an alpha of 1.
void roomTileAddBody(Call& c) { addTile(c, 1, 1, 0xFFFFFFFFu); }

// The alpha, clamped to 0..1, becomes the colour's top byte above white.
void roomTileAddExtBody(Call& c) {
    const float alpha = std::clamp(floatArg(c, 11), 0.0f, 1.0f);
    // The fraction is cut off: alpha 0.5 gives 127.5, then 127, and the word 0x7FFFFFFF. The clamp
    // above keeps the product within one byte, so an alpha of 2 gives 255 and not a value that
    // spills out of the top byte.
    const uint32_t top = uint32_t(alpha * 255.0f);
    addTile(c, floatArg(c, 9), floatArg(c, 10), top << 24 | 0xFFFFFFu);
}

void roomTileClearBody(Call& c) {
    if (Room* room = roomArg(c)) room->clearTileDefinitions();
}

void roomGetCameraBody(Call& c) {
    Room* room = roomArg(c);
    const RoomView* view = room ? slotArg(c, room->views) : nullptr;
    // A missing room and a view number out of range both answer -1.
    setRealResult(c.result, view ? view->cameraId : kNoAsset);
}

// Both spellings of the background colour call share one body. The counts must cover the bodies'
// highest argument index: room_set_view reads up to index 15 and so takes 16.
const BuiltinTableRow kRoomRows[] = {
    builtinRow<1, roomNameBody, "room">("room_name"),
    builtinRow<1, roomExistsBody, "room">("room_exists"),
    builtinRow<1, roomNameBody, "room">("room_get_name"),
    builtinRow<2, roomSetIntBody<&Room::width>, "room, width">("room_set_width", 1),
    builtinRow<2, roomSetIntBody<&Room::height>, "room, height">("room_set_height", 1),
    builtinRow<2, roomSetTextBody<&Room::caption>, "room, text">("room_set_caption", 1),
    builtinRow<2, roomSetBoolBody<&Room::persistent>, "room, bool">("room_set_persistent", 1),
    builtinRow<2, roomSetTextBody<&Room::creationCodeName>, "room, text">("room_set_code", 1),
    builtinRow<3, roomSetColourBody, "room, colour, show">("room_set_background_colour", 1),
    builtinRow<3, roomSetColourBody, "room, colour, show">("room_set_background_color", 1),
    builtinRow<12, roomSetBackgroundBody, "room, slot, visible, foreground, background index, x, y, tile-horizontally, tile-vertically, horizontal speed, vertical speed, alpha">("room_set_background", 1),
    builtinRow<16, roomSetViewBody, "room, view, visible, view x, view y, view width, view height, port x, port y, port width, port height, horizontal border, vertical border, horizontal speed, vertical speed, followed object">("room_set_view", 1),
    builtinRow<2, roomSetBoolBody<&Room::viewsEnabled>, "room, bool">("room_set_view_enabled", 1),
    builtinRow<0, roomAddBody>("room_add", 1),
    builtinRow<1, roomDuplicateBody, "room">("room_duplicate", 1),
    builtinRow<2, roomAssignBody, "target, source">("room_assign", 1),
    builtinRow<4, roomInstanceAddBody, "room, x, y, object">("room_instance_add", 1),
    builtinRow<1, roomInstanceClearBody, "room">("room_instance_clear", 1),
    builtinRow<9, roomTileAddBody, "room, background, left, top, width, height, x, y, depth">("room_tile_add", 1),
    builtinRow<12, roomTileAddExtBody, "room, background, left, top, width, height, x, y, depth, x scale, y scale, alpha">("room_tile_add_ext", 1),
    builtinRow<1, roomTileClearBody, "room">("room_tile_clear", 1),
    builtinRow<2, roomGetCameraBody, "room, view">("room_get_camera", 1),
};
// The row that only layer mode registers.
constexpr const char* kLayerModeRoomRow = "room_get_camera";

// ---------------------------------------------------------------- lookups by name

void assetGetIndexBody(Call& c) {
    const char* name = getArgString(c.args, 0);
    // Starting at -1 gives the answer for a null name, and for a name that resolveIdentifier
    // leaves unresolved without writing to found.
    Value found = Value::makeReal(kNoAsset);
    if (name) resolveIdentifier(name, found);
    setCopyResult(c.result, found);
    // Released only after the result is written, because found is the source of that write.
    found.release();
}

// The order asset_get_type tries the tables in, with each table's kind code.
struct KindLookup {
    // The table and the code are separate because two sound tables share one code and the codes do
    // not follow the search order.
    AssetNameKind table;
    int32_t code;
};
// The first match wins, so a name used by both an object and a sprite answers 0, the object code.
// Reordering the entries would change such answers.
constexpr KindLookup kKindOrder[] = {
    {AssetNameObject, kAssetKindObject},         {AssetNameSprite, kAssetKindSprite},
    {AssetNameLegacySound, kAssetKindSound},     {AssetNameSound, kAssetKindSound},
    {AssetNameBackground, kAssetKindBackground}, {AssetNamePath, kAssetKindPath},
    {AssetNameFont, kAssetKindFont},             {AssetNameTimeline, kAssetKindTimeline},
    {AssetNameScript, kAssetKindScript},         {AssetNameRoom, kAssetKindRoom},
    {AssetNameShader, kAssetKindShader},
};

void assetGetTypeBody(Call& c) {
    setRealResult(c.result, kNoAsset);
    const char* name = getArgString(c.args, 0);
    if (!name) return;
    for (const KindLookup& k : kKindOrder) {
        auto* lookup = assetNameLookups[k.table];
        // A kind with no lookup installed is skipped. Index 0 is a valid asset, hence the test for
        // >= 0.
        if (lookup && lookup(name) >= 0) {
            setRealResult(c.result, k.code);
            return;
        }
    }
}

const BuiltinTableRow kLookupRows[] = {
    builtinRow<1, assetGetIndexBody, "text">("asset_get_index", 1),
    builtinRow<1, assetGetTypeBody, "text">("asset_get_type", 1),
};

}  // namespace

void registerObjectAssetBuiltins(bool layerMode) {
    // Rows are registered one at a time so that single names can be left out; each pointer refers
    // to the constant table, not to a copy.
    for (const BuiltinTableRow& row : kObjectRows)
        if (!layerMode || !onlyOutsideLayerMode(row.name)) registerBuiltinTable(&row, 1);
}

void registerRoomAssetBuiltins(bool layerMode) {
    // Layer mode takes the whole table; otherwise the camera row is the one skipped.
    for (const BuiltinTableRow& row : kRoomRows)
        if (layerMode || std::strcmp(row.name, kLayerModeRoomRow) != 0) registerBuiltinTable(&row, 1);
}

void registerAssetLookupBuiltins() { registerBuiltinTable(kLookupRows); }

void installAssetNameLookups() {
    // Only these seven entries are set. Those for sounds, paths and shaders keep whatever they
    // held.
    assetNameLookups[AssetNameSprite] = findSpriteByName;
    assetNameLookups[AssetNameObject] = findObjectByName;
    assetNameLookups[AssetNameBackground] = findBackgroundByName;
    assetNameLookups[AssetNameFont] = findFontByName;
    assetNameLookups[AssetNameTimeline] = findTimelineByName;
    assetNameLookups[AssetNameScript] = findScriptByName;
    assetNameLookups[AssetNameRoom] = findRoomByName;
}

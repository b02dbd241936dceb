// The layer family's rows on layers as a whole, instances on layers, and
// background and sprite elements; every row follows the family's conventions
// (world/builtins/layer_builtin_rows.h). Tilemaps, tile data and tile
// elements have sources of their own.
#include "world/builtins/layer_builtins.h"

#include <vector>

#include "world/builtins/layer_builtin_rows.h"
#include "world/instances/instance.h"

// No room, an unknown id or an element without a layer ends the call with nothing changed.
// Otherwise the order is fixed: note the bound instance, remove the element, clear the instance's
// own layer fields, and last destroy a dynamic layer left empty. Nothing reads the element after
// its removal, nor the layer after that last step.
void destroyLayerElementOfAnyKind(Room* room, int32_t elementId) {
    if (!room) return;
    Layer* layer = nullptr;
    LayerElement* element = room->findElementById(elementId, &layer);
    if (!element || !layer) return;
    // A bound instance leaves the layer with its element, whatever the id map says.
    Instance* standing = nullptr;
    // The pointer is taken before the removal, as the element is not to be relied on afterwards.
    // It can be null, and then there are no instance fields to clear.
    if (element->kind == LayerElementKind::Instance) standing = static_cast<InstanceElement*>(element)->instance;
    room->removeElement(layer, element);
    // The fields are cleared only while they still name this layer; an instance already recorded
    // on another one keeps that record.
    if (standing && standing->layerId == layer->id) {
        standing->onLayer = 0;
        standing->layerId = -1;
    }
    // The count is read after the removal: a dynamic layer that held one element is now at 0 and
    // goes, while one that held two stays with 1.
    if (layer->isDynamic && layer->elements.count == 0) room->destroyLayer(layer->id);
}

namespace layer_builtins {

// The destroy rows of backgrounds, sprites, tiles and tilemaps all point here, so the id alone
// decides what is removed; its kind is not compared with the row's name.
void destroyElement(LayerCall& c) { destroyLayerElementOfAnyKind(c.room, getArgInt32(c.args, 0)); }

namespace {

// ---------------------------------------------------------------- layers

void getId(LayerCall& c) {
    const char* text = getArgString(c.args, 0);
    // No room, no text or no layer of that name all end without an answer and without a log.
    if (!c.room || !text) return;
    if (Layer* layer = c.room->findLayerByName(text)) answer(c, layer->id);
}

void getDepth(LayerCall& c) {
    // layerOrLog reports a missing layer itself, so rows built on it simply stop on null; rows
    // built on layerArg give their own message or stay silent.
    if (Layer* layer = layerOrLog(c)) answer(c, layer->depth);
}

void create(LayerCall& c) {
    // The table turns this row's count check off so that the name can be left out, which leaves
    // the lower bound to be tested here.
    if (c.argc < 1) return countError();
    const int32_t depth = getArgInt32(c.args, 0);
    // Argument 1 is read only when it was passed. With a depth alone the name goes on as null,
    // which createLayer has to accept.
    const char* name = c.argc >= 2 ? getArgString(c.args, 1) : nullptr;
    Layer* layer = c.room ? c.room->createLayer(depth, name) : nullptr;
    // Null stands for a missing room as well as for a failed creation, and both give the same
    // error.
    if (!layer) return reportError("no room to make the layer in");
    answer(c, layer->id);
}

void destroy(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    // Instances standing on it leave it first, so none keeps its id.
    for (LayerElement* e = layer->elements.first; e; e = e->next) {
        if (e->kind != LayerElementKind::Instance) continue;
        if (Instance* standing = static_cast<InstanceElement*>(e)->instance; standing && standing->layerId == layer->id) {
            standing->onLayer = 0;
            standing->layerId = -1;
        }
    }
    c.room->destroyLayer(layer->id);
}

// Two paths, chosen by whether the call's room is the current one. In the current room the live
// instance is found and handed to the room to be moved. For another room only the instance id is
// recorded, in a fresh element linked to the layer, and no Instance is looked up.
void addInstance(LayerCall& c) {
    Layer* layer = layerArg(c, 0);
    if (!layer) return reportError("layer not found");
    const int32_t instanceId = getArgInt32(c.args, 1);
    // The id is copied because the removals below may destroy a layer and leave the pointer stale.
    // Both paths look the layer up again by this id before they link anything to it.
    const int32_t layerId = layer->id;
    if (c.room == currentRoom) {
        Instance* instance = findInstanceById(instanceId);
        if (!instance) return reportError("instance not found");
        // Stopping here also protects a dynamic layer that holds just this instance: taking it off
        // and putting it back could destroy the layer in between.
        if (instance->onLayer && instance->layerId == layerId) return;  // already there
        c.room->removeInstanceFromLayer(instance);
        // Taking it off may have emptied and destroyed the named layer.
        layer = c.room->findLayerById(layerId);
        if (!layer) return reportError("layer not found");
        c.room->placeInstanceOnLayer(instance, layer);
        return;
    }
    // A holder of -1 means that no layer of this room has the id. Otherwise the old entry goes
    // first, so that the id does not stand on two layers; an id already on the named layer is
    // taken off and linked anew.
    const int32_t holder = c.room->layerIdOfInstance(instanceId);
    if (holder != -1) c.room->removeInstanceIdFromLayer(c.room->findLayerById(holder), instanceId);
    layer = c.room->findLayerById(layerId);
    if (!layer) return reportError("layer not found");
    InstanceElement* element = acquireInstanceElement();
    // Two separate ids: instanceId says which instance is meant, while id is the element's own, by
    // which the element rows find it. Both are set before linking.
    element->instanceId = instanceId;
    element->id = newElementId();
    c.room->linkElement(layer, element);
}

void removeInstance(LayerCall& c) {
    Layer* layer = layerArg(c, 0);
    if (!layer) return reportError("layer not found");
    Instance* instance = findInstanceById(getArgInt32(c.args, 1));
    if (!instance) return reportError("instance not found");
    // onLayer is tested before layerId, because the layer id means something only while the
    // instance is on a layer. These two cases are logs, while a missing layer or instance is an
    // error.
    if (!instance->onLayer) return logLine("the instance is on no layer");
    if (instance->layerId != layer->id) return logLine("the instance is on another layer");
    if (currentRoom) currentRoom->removeInstanceElement(layer, instance);
}

void hasInstance(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    Instance* instance = findInstanceById(getArgInt32(c.args, 1));
    if (!instance) return logLine("instance not found");
    // The answer comes from the instance's own fields and not from a walk through the layer's
    // elements.
    if (instance->onLayer && instance->layerId == layer->id) answer(c, 1);
}

void setVisible(LayerCall& c) {
    if (Layer* layer = layerOrLog(c)) layer->visible = getArgBool(c.args, 1);
}
void getVisible(LayerCall& c) {
    if (Layer* layer = layerOrLog(c)) answer(c, layer->visible ? 1 : 0);
}
void exists(LayerCall& c) {
    // Answers only on success, and layerArg keeps a failed probe quiet, since asking whether a
    // layer exists is no error.
    if (layerArg(c, 0)) answer(c, 1);
}

// Silent setters and getters of one layer field.
template <auto Field, auto Read>
void setLayerField(LayerCall& c) {
    // Field is a member pointer and Read one of the readers defined below, both fixed at compile
    // time, so each table row gets a function of its own. A missing layer turns the write into
    // nothing.
    if (Layer* layer = layerArg(c, 0)) layer->*Field = Read(c.args, 1);
}
template <auto Field>
void getLayerField(LayerCall& c) {
    // The cast to double gives float and integer fields one way to answer.
    if (Layer* layer = layerArg(c, 0)) answer(c, double(layer->*Field));
}

// The three target room rows share one stored index. Nothing here checks that the index names a
// room, and the reset puts -1 in through the same setter.
void setTargetRoom(LayerCall& c) { setLayerTargetRoomIndex(getArgInt32(c.args, 0)); }
void getTargetRoom(LayerCall& c) { answer(c, layerTargetRoomIndex()); }
void resetTargetRoom(LayerCall&) { setLayerTargetRoomIndex(-1); }

void getAll(LayerCall& c) {
    if (!c.room) return;
    // Ids are collected as doubles because the result array takes doubles; a 32-bit id fits one
    // exactly. Dynamic layers are left out, so a script does not see them in this list.
    std::vector<double> ids;
    for (Layer* l = c.room->layers.first; l; l = l->next)
        if (!l->isDynamic) ids.push_back(l->id);
    // An empty list goes on as count 0, and data() may then be null.
    setResultRealArray(c.result, int32_t(ids.size()), ids.data());
}

void getAllElements(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    std::vector<double> ids;
    ids.reserve(size_t(layer->elements.count));
    for (LayerElement* e = layer->elements.first; e; e = e->next) ids.push_back(e->id);
    setResultRealArray(c.result, int32_t(ids.size()), ids.data());
}

void getName(LayerCall& c) {
    // A null name gives an empty string, so the script gets text for any layer that is found.
    if (Layer* layer = layerOrLog(c)) c.result->setString(layer->name ? layer->name : "");
}

void setDepth(LayerCall& c) {
    if (!c.room) return;
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    const int32_t depth = getArgInt32(c.args, 1);
    // An unchanged depth stops here, which spares the layer's move and a pending entry for each of
    // its instances.
    if (depth == layer->depth) return;
    c.room->setLayerDepth(layer, depth, false);
    for (LayerElement* e = layer->elements.first; e; e = e->next) {
        if (e->kind != LayerElementKind::Instance) continue;
        // The pointer is tested because an element need not have one: the path for other rooms in
        // addInstance fills in an id and no instance.
        if (Instance* instance = static_cast<InstanceElement*>(e)->instance) {
            // The field changes at once and the instance is queued as well, so the new depth can
            // be read before the queue is worked through.
            instance->depth = float(depth);
            addPendingDepthChange(instance);
        }
    }
}

void getElementLayer(LayerCall& c) {
    Layer* layer = nullptr;
    if (!elementArg(c, 0, &layer) || !layer) return logLine("element not found");
    answer(c, layer->id);
}

void getElementType(LayerCall& c) {
    LayerElement* element = elementArg(c, 0);
    if (!element) return logLine("element not found");
    // Scripts receive the enumerator's number, so renumbering LayerElementKind would change what
    // they see.
    answer(c, double(element->kind));
}

void elementMove(LayerCall& c) {
    LayerElement* element = elementArg(c, 0);
    if (!element) return logLine("element not found");
    // c.room is used without a test, which relies on elementArg finding nothing when there is no
    // room.
    Layer* layer = c.room->findLayerById(getArgInt32(c.args, 1));
    if (!layer) return logLine("layer not found");
    c.room->moveElementToLayer(element, layer);
}

// The depth is read as an integer and then widened, so a fractional depth cannot be forced. It is
// passed on even when the flag is false.
void forceDrawDepth(LayerCall& c) { setDrawDepthOverride(getArgBool(c.args, 0), float(getArgInt32(c.args, 1))); }
void isDrawDepthForced(LayerCall& c) { answer(c, drawDepthOverride() ? 1 : 0); }
void getForcedDepth(LayerCall& c) { answer(c, drawDepthOverrideDepth()); }

// ---------------------------------------------------------------- background and sprite elements

LayerBackground* backgroundArg(LayerCall& c) {
    LayerElement* element = elementArg(c, 0);
    // The cast below is valid only after this kind test. An element of another kind counts as not
    // found, and the background pointer may itself be null, so callers test the result.
    if (!element || element->kind != LayerElementKind::Background) return nullptr;
    return static_cast<BackgroundElement*>(element)->background;
}

SpriteElement* spriteArg(LayerCall& c) {
    LayerElement* element = elementArg(c, 0);
    if (!element || element->kind != LayerElementKind::Sprite) return nullptr;
    return static_cast<SpriteElement*>(element);
}

// The first element of the layer with that name, when it has the kind.
void idByName(LayerCall& c, const char* name, LayerElementKind kind) {
    Layer* layer = layerArg(c, 0);
    if (!layer) return;
    // Only the first match is considered: if a background and a sprite share a name and the
    // background comes first, asking for the sprite gives no answer.
    LayerElement* element = layer->findElementByName(name);
    if (element && element->kind == kind) answer(c, element->id);
}

void backgroundGetId(LayerCall& c) {
    Layer* layer = layerArg(c, 0);
    // The background looked for bears the layer's own name. idByName resolves argument 0 once more
    // and arrives at the same layer.
    if (layer) idByName(c, layer->name, LayerElementKind::Background);
}

void backgroundCreate(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    BackgroundElement* element = acquireBackgroundElement();
    // The element refers to its background by pointer, so each new element needs an object of its
    // own, reached through the element from then on.
    auto* b = new LayerBackground();
    // Neutral starting values: scale, alpha and speed are 1, and colour is -1, which has all bits
    // set. Only the sprite index comes from the script.
    b->visible = true;
    b->foreground = false;
    b->spriteIndex = getArgInt32(c.args, 1);
    b->tileX = b->tileY = false;
    b->xScale = b->yScale = 1;
    b->colour = -1;
    b->alpha = 1;
    b->frame = 0;
    b->speed = 1;
    element->background = b;
    addElement(c, layer, element);
}

template <auto Field, auto Read>
void setBackgroundField(LayerCall& c) {
    if (LayerBackground* b = backgroundArg(c)) b->*Field = Read(c.args, 1);
}
template <auto Field>
void getBackgroundField(LayerCall& c) {
    if (LayerBackground* b = backgroundArg(c)) answer(c, double(b->*Field));
}

// Unlike the background row, this one takes the name from the script, as argument 1.
void spriteGetId(LayerCall& c) { idByName(c, getArgString(c.args, 1), LayerElementKind::Sprite); }

void spriteCreate(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    SpriteElement* element = acquireSpriteElement();
    // The arguments run layer, x, y, sprite, so the sprite index is number 3. Fields not set here,
    // such as scale and alpha, keep what acquireSpriteElement gave them.
    element->spriteIndex = getArgInt32(c.args, 3);
    element->x = getArgFloat(c.args, 1);
    element->y = getArgFloat(c.args, 2);
    addElement(c, layer, element);
}

template <auto Field, auto Read>
void setSpriteField(LayerCall& c) {
    if (SpriteElement* s = spriteArg(c)) s->*Field = Read(c.args, 1);
}
template <auto Field>
void getSpriteField(LayerCall& c) {
    if (SpriteElement* s = spriteArg(c)) answer(c, double(s->*Field));
}
void spriteGetColour(LayerCall& c) {
    // Going through uint32_t keeps the answer from being negative: a colour of -1 is read as
    // 4294967295.
    if (SpriteElement* s = spriteArg(c)) answer(c, double(uint32_t(s->colour)));
}

// Short names for the readers, usable as template arguments because they are constexpr. They must
// stand before the table that names them.
constexpr auto readInt = getArgInt32;
constexpr auto readFloat = getArgFloat;
constexpr auto readBool = getArgBool;

}  // namespace

// Each row ties a script name to its handler and to the text naming its arguments. The getters and
// setters of plain fields have no code of their own beyond the member and reader named here, so
// the reader must suit the member's type.
const BuiltinTableRow kLayerRows[] = {
    row<1, getId>("layer_get_id", "name"),
    row<1, getDepth>("layer_get_depth", "layer"),
    takingAtLeast<1>(row<2, create, -1, kNoCountCheck>("layer_create", "depth, name")),
    row<1, destroy>("layer_destroy", "layer"),
    row<2, addInstance>("layer_add_instance", "layer, instance id"),
    row<2, removeInstance>("layer_remove_instance", "layer, instance id"),
    row<2, hasInstance>("layer_has_instance", "layer, instance id"),
    row<2, setVisible>("layer_set_visible", "layer, visible"),
    row<1, getVisible, 0>("layer_get_visible", "layer"),
    row<1, exists, 0>("layer_exists", "layer"),
    row<2, setLayerField<&Layer::x, readFloat>>("layer_set_x", "layer, x"),
    row<2, setLayerField<&Layer::y, readFloat>>("layer_set_y", "layer, y"),
    row<1, getLayerField<&Layer::x>, 0>("layer_get_x", "layer"),
    row<1, getLayerField<&Layer::y>, 0>("layer_get_y", "layer"),
    row<2, setLayerField<&Layer::hspeed, readFloat>>("layer_set_hspeed", "layer, hspeed"),
    row<2, setLayerField<&Layer::vspeed, readFloat>>("layer_set_vspeed", "layer, vspeed"),
    row<1, getLayerField<&Layer::hspeed>, 0>("layer_get_hspeed", "layer"),
    row<1, getLayerField<&Layer::vspeed>, 0>("layer_get_vspeed", "layer"),
    row<2, setLayerField<&Layer::beginScript, readInt>>("layer_set_begin_script", "layer, begin script"),
    row<2, setLayerField<&Layer::endScript, readInt>>("layer_set_end_script", "layer, end script"),
    row<2, setLayerField<&Layer::shader, readInt>>("layer_set_shader", "layer, shader"),
    row<1, getLayerField<&Layer::beginScript>>("layer_get_begin_script", "layer"),
    row<1, getLayerField<&Layer::endScript>>("layer_get_end_script", "layer"),
    row<1, getLayerField<&Layer::shader>>("layer_get_shader", "layer"),
    row<1, setTargetRoom, -1, kNoCountCheck | kNoResult>("layer_set_target_room", "room"),
    row<0, getTargetRoom, -1, kNoCountCheck>("layer_get_target_room"),
    row<0, resetTargetRoom, -1, kNoCountCheck | kNoResult>("layer_reset_target_room"),
    row<0, getAll>("layer_get_all"),
    row<1, getAllElements>("layer_get_all_elements", "layer"),
    row<1, getName>("layer_get_name", "layer"),
    row<2, setDepth>("layer_set_depth", "layer, depth"),
    row<1, getElementLayer>("layer_get_element_layer", "element"),
    row<1, getElementType>("layer_get_element_type", "element"),
    row<2, elementMove>("layer_element_move", "element, layer id"),
    row<2, forceDrawDepth, -1, kNoResult>("layer_force_draw_depth", "force, depth"),
    row<0, isDrawDepthForced, -1, kNoCountCheck>("layer_is_draw_depth_forced"),
    row<0, getForcedDepth, -1, kNoCountCheck>("layer_get_forced_depth"),

    row<1, backgroundGetId>("layer_background_get_id", "layer"),
    row<2, elementExists<LayerElementKind::Background>, 0>("layer_background_exists", "layer, element id"),
    row<2, backgroundCreate>("layer_background_create", "layer, sprite index"),
    row<1, destroyElement>("layer_background_destroy", "element"),
    row<2, setBackgroundField<&LayerBackground::visible, readBool>>("layer_background_set_visible", "element, visible"),
    row<2, setBackgroundField<&LayerBackground::spriteIndex, readInt>>("layer_background_set_sprite", "element, sprite index"),
    row<2, setBackgroundField<&LayerBackground::tileX, readBool>>("layer_background_set_htiled", "element, tile horizontally"),
    row<2, setBackgroundField<&LayerBackground::tileY, readBool>>("layer_background_set_vtiled", "element, tile vertically"),
    row<2, setBackgroundField<&LayerBackground::xScale, readFloat>>("layer_background_set_xscale", "element, x scale"),
    row<2, setBackgroundField<&LayerBackground::yScale, readFloat>>("layer_background_set_yscale", "element, y scale"),
    row<2, setBackgroundField<&LayerBackground::colour, readInt>>("layer_background_set_colour", "element, colour"),
    row<2, setBackgroundField<&LayerBackground::alpha, readFloat>>("layer_background_set_alpha", "element, alpha"),
    row<2, setBackgroundField<&LayerBackground::frame, readFloat>>("layer_background_set_frame", "element, frame"),
    row<2, setBackgroundField<&LayerBackground::speed, readFloat>>("layer_background_set_speed", "element, speed"),
    row<1, getBackgroundField<&LayerBackground::visible>, 1>("layer_background_get_visible", "element"),
    row<1, getBackgroundField<&LayerBackground::spriteIndex>>("layer_background_get_sprite", "element"),
    row<1, getBackgroundField<&LayerBackground::tileX>, 0>("layer_background_get_htiled", "element"),
    row<1, getBackgroundField<&LayerBackground::tileY>, 0>("layer_background_get_vtiled", "element"),
    row<1, getBackgroundField<&LayerBackground::xScale>, 1>("layer_background_get_xscale", "element"),
    row<1, getBackgroundField<&LayerBackground::yScale>, 1>("layer_background_get_yscale", "element"),
    row<1, getBackgroundField<&LayerBackground::colour>, 0>("layer_background_get_colour", "element"),
    row<1, getBackgroundField<&LayerBackground::alpha>, 0>("layer_background_get_alpha", "element"),
    row<1, getBackgroundField<&LayerBackground::frame>>("layer_background_get_frame", "element"),
    row<1, getBackgroundField<&LayerBackground::speed>, 0>("layer_background_get_speed", "element"),

    row<2, spriteGetId>("layer_sprite_get_id", "layer, name"),
    row<2, elementExists<LayerElementKind::Sprite>, 0>("layer_sprite_exists", "layer, element id"),
    row<4, spriteCreate>("layer_sprite_create", "layer, x, y, sprite index"),
    row<1, destroyElement>("layer_sprite_destroy", "element"),
    row<2, setSpriteField<&SpriteElement::spriteIndex, readInt>>("layer_sprite_set_sprite", "element, sprite index"),
    row<2, setSpriteField<&SpriteElement::frame, readFloat>>("layer_sprite_set_frame", "element, frame"),
    row<2, setSpriteField<&SpriteElement::speed, readFloat>>("layer_sprite_set_speed", "element, speed"),
    row<2, setSpriteField<&SpriteElement::xScale, readFloat>>("layer_sprite_set_xscale", "element, x scale"),
    row<2, setSpriteField<&SpriteElement::yScale, readFloat>>("layer_sprite_set_yscale", "element, y scale"),
    row<2, setSpriteField<&SpriteElement::angle, readFloat>>("layer_sprite_set_angle", "element, angle"),
    row<2, setSpriteField<&SpriteElement::colour, readInt>>("layer_sprite_set_colour", "element, colour"),
    row<2, setSpriteField<&SpriteElement::alpha, readFloat>>("layer_sprite_set_alpha", "element, alpha"),
    row<2, setSpriteField<&SpriteElement::x, readFloat>>("layer_sprite_set_x", "element, x"),
    row<2, setSpriteField<&SpriteElement::y, readFloat>>("layer_sprite_set_y", "element, y"),
    row<1, getSpriteField<&SpriteElement::spriteIndex>>("layer_sprite_get_sprite", "element"),
    row<1, getSpriteField<&SpriteElement::frame>>("layer_sprite_get_frame", "element"),
    row<1, getSpriteField<&SpriteElement::speed>, 0>("layer_sprite_get_speed", "element"),
    row<1, getSpriteField<&SpriteElement::xScale>, 1>("layer_sprite_get_xscale", "element"),
    row<1, getSpriteField<&SpriteElement::yScale>, 1>("layer_sprite_get_yscale", "element"),
    row<1, getSpriteField<&SpriteElement::angle>, 0>("layer_sprite_get_angle", "element"),
    row<1, spriteGetColour, 0>("layer_sprite_get_colour", "element"),
    row<1, getSpriteField<&SpriteElement::alpha>, 0>("layer_sprite_get_alpha", "element"),
    row<1, getSpriteField<&SpriteElement::x>, 0>("layer_sprite_get_x", "element"),
    row<1, getSpriteField<&SpriteElement::y>, 0>("layer_sprite_get_y", "element"),

};

// The three tables must add up to the declared count: 85 rows here, 38 for tilemaps and 21 for
// tile elements make 144. A new row means raising kLayerBuiltinCount in the header too, or the
// build stops.
static_assert(kLayerRowCount + kTilemapRowCount + kTileElementRowCount == size_t(kLayerBuiltinCount));

}  // namespace layer_builtins

void registerLayerBuiltins() {
    using namespace layer_builtins;
    // Table order is registration order: whole layers with backgrounds and sprites, then tilemaps,
    // then tile elements.
    registerBuiltinTable(kLayerRows);
    registerBuiltinTable(kTilemapRows);
    registerBuiltinTable(kTileElementRows);
}

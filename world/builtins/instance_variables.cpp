/*
 * Connects script-visible names such as x, alarm or layer to getter and setter functions that work
 * on an Instance. Most rows of the table are instantiations of a few templates, which take the
 * field or operation as a template argument; rows with a rule of their own have hand-written
 * functions. Instance getters and setters first turn self into an Instance and return false
 * without one, while the game-wide rows ignore self. Values owned by other subsystems come through
 * the shared instanceVariableHooks. At start-up initBuiltinVariables clears the shared table, then
 * registers these rows ahead of the global ones, because a row's position becomes its id.
 */
#include "world/builtins/instance_variables.h"

#include <string>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "data/sprite_table.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/variable_conversions.h"
#include "world/instances/instance.h"
#include "world/loop/event_passes.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

// Every hook starts out null, and the getters test a hook each time they run. A subsystem can
// therefore install its functions before or after the table is registered.
InstanceVariableHooks instanceVariableHooks;

// Takes a non-const reference because asking for the box may recompute it. The result is a copy,
// so it does not follow the instance when it moves later. The four edges are passed by position:
// left, top, right, bottom.
InstanceBox boundingBoxOf(Instance& instance) {
    if (instance.boundsDirty) instance.computeBoundingBox(true);
    return InstanceBox{instance.bboxLeft, instance.bboxTop, instance.bboxRight, instance.bboxBottom};
}

namespace {

// The instance a getter or setter acts on; null without one.
inline Instance* selfInstance(ScriptObject* self) {
    // The isInstance flag is what makes the static_cast valid, since the cast itself checks
    // nothing. A null self stops at the first test.
    return self && self->isInstance ? static_cast<Instance*>(self) : nullptr;
}

// The element an array variable selects: an index outside the array, or the
// whole-value index, selects element 0.
inline int32_t elementOf(int32_t index, int32_t length) { return index >= 0 && index < length ? index : 0; }

// ---------------------------------------------------------------- shapes

// Reads a field as a real (singles widen exactly, bytes give 0 or 1).
template <auto Field>
bool readField(ScriptObject* self, int32_t, Value& out) {
    // The unnamed parameter is the array index. These rows are plain variables, so an index given
    // by the script has no effect.
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    setVariableResult(out, double(instance->*Field));
    return true;
}

// Stores the converted value and touches nothing else on the instance. A variable whose change has
// to reach other state needs callWithSingle or a writer of its own instead.
template <auto Field>
bool storeSingle(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->*Field = variableSingle(value);
    return true;
}

// Converts with variableIntFromSingle, whereas sprite_index and layer use variableTruncated. The
// two are separate conversions, so keep each row's choice when adding or moving rows.
template <auto Field>
bool storeIntFromSingle(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->*Field = variableIntFromSingle(value);
    return true;
}

// Used by solid, visible and persistent. Whatever number the script gives, the field receives
// exactly 1 or 0, so reading it back through readField yields 1 or 0 as well.
template <auto Field>
bool storeFlag(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->*Field = variableFlag(value) ? 1 : 0;
    return true;
}

// Same stored form as storeFlag, but the decision is made by variableTruth; the timeline_running
// and timeline_loop rows use it.
template <auto Field>
bool storeTruth(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->*Field = variableTruth(value) ? 1 : 0;
    return true;
}

// Hands the value as a single to an instance operation that keeps the state consistent.
template <void (Instance::*Operation)(float)>
bool callWithSingle(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    (instance->*Operation)(variableSingle(value));
    return true;
}

// ---------------------------------------------------------------- rows with their own rule

bool writeX(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // Setting one coordinate goes through setPosition with the other passed unchanged, rather than
    // writing the field directly as previous_x does.
    instance->setPosition(variableSingle(value), instance->y);
    return true;
}

bool writeY(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->setPosition(instance->x, variableSingle(value));
    return true;
}

bool readAlarm(ScriptObject* self, int32_t index, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // An index equal to InstanceAlarmCount, or a negative one, reads alarm 0 instead of failing.
    setVariableResult(out, instance->alarm(elementOf(index, InstanceAlarmCount)));
    return true;
}

bool writeAlarm(ScriptObject* self, int32_t index, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // The index rule is the same as for reading, so a write with an index outside the array
    // changes alarm 0 and still reports success.
    instance->setAlarm(elementOf(index, InstanceAlarmCount), variableIntFromSingle(value));
    return true;
}

// A new depth re-sorts the instance at the next flush and may move it between layers.
bool writeDepth(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // Narrowed before the comparison so that single is compared with single. A script value of 0.1
    // held as a double differs from the stored single 0.1, and comparing those directly would make
    // every repeated write look like a change.
    const float depth = variableSingle(value);
    // Writing the depth the instance already has succeeds without notifying the room or queueing
    // anything.
    if (depth == instance->depth) return true;
    // Must precede the two calls below: they receive only the instance, so the new depth has to be
    // in it already.
    instance->depth = depth;
    // Without a current room this step is skipped, but the change is still queued.
    if (currentRoom) currentRoom->onInstanceDepthChanged(instance);
    addPendingDepthChange(instance);
    return true;
}

template <int32_t InstanceBox::*Edge>
bool readBox(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // Going through boundingBoxOf rather than reading the bbox field keeps the answer right after
    // a change that only marked the box dirty.
    setVariableResult(out, double(boundingBoxOf(*instance).*Edge));
    return true;
}

bool writeSpriteIndex(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->setSprite(variableTruncated(value));
    return true;
}

// The frame shown while the animation stands still, -1 while it runs.
bool readImageSingle(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // The test looks at imageSpeed alone, so the frame is also returned when the script stopped
    // the animation by setting image_speed to 0.
    setVariableResult(out, instance->imageSpeed == 0 ? double(instance->imageIndex) : -1.0);
    return true;
}

// A frame stops the animation on it; a negative value starts it again from where it is.
bool writeImageSingle(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // Writing 2 sets imageIndex to 2 and imageSpeed to 0, after which image_single reads 2.
    // Writing -1 leaves imageIndex alone and sets the speed, after which image_single reads -1 as
    // long as that speed is not 0. Zero counts as a frame.
    const double real = variableReal(value);
    if (real < 0) {
        // The speed from before the stop is not remembered, so a custom image_speed has to be set
        // again by the script.
        instance->imageSpeed = DefaultImageSpeed;
    } else {
        instance->imageIndex = narrowToSingle(real);
        instance->imageSpeed = 0;
    }
    return true;
}

bool readImageCount(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    setVariableResult(out, instance->frameCount());
    return true;
}

// A sprite measure scaled by the instance's scale; 0 while the sprite does not exist.
template <int32_t Sprite::*Measure, float Instance::*Scale>
bool readSpriteMeasure(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    double result = 0;
    if (spriteExists(instance->spriteIndex)) {
        if (const Sprite* sprite = getSprite(instance->spriteIndex)) {
            // The product is formed in double. A width of 32 at scale 1.5 gives 48, and at scale
            // -1 it gives -32: the sign of the scale is kept, so a mirrored instance reports a
            // negative measure.
            result = double(float(sprite->*Measure)) * double(instance->*Scale);
        }
    }
    setVariableResult(out, result);
    return true;
}

bool readImageBlend(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    // The unsigned step keeps the result from being negative: a stored -1 reads as 4294967295.
    setVariableResult(out, double(uint32_t(instance->imageBlend)));
    return true;
}

bool writeMaskIndex(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    instance->setMask(variableIntFromSingle(value));
    return true;
}

// Values of the game rather than of one instance: they need no self.
bool readAsyncMap(ScriptObject*, int32_t, Value& out) {
    // Without the hook the answer is -1, and the read still succeeds; only the physics rows fail
    // when their hook is unset.
    setVariableResult(out, instanceVariableHooks.asyncMapId ? instanceVariableHooks.asyncMapId() : -1);
    return true;
}

bool readPurchaseMap(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, instanceVariableHooks.purchaseMapId ? instanceVariableHooks.purchaseMapId() : -1);
    return true;
}

bool readMultisampleLevels(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, instanceVariableHooks.multisampleLevels ? instanceVariableHooks.multisampleLevels() : 0);
    return true;
}

bool readStepDelta(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, double(stepDeltaMicroseconds));
    return true;
}

bool readConstantOne(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, 1);
    return true;
}

// The layer the instance stands on, -1 when none or when it is a layer made
// implicitly for a depth.
bool readLayer(ScriptObject* self, int32_t, Value& out) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    double result = -1;
    // The onLayer flag is needed besides layerId, because writeLayer keeps an id even when the
    // instance was placed on no layer.
    if (instance->onLayer && currentRoom) {
        const Layer* layer = currentRoom->findLayerById(instance->layerId);
        if (layer && !layer->isDynamic) result = layer->id;
    }
    setVariableResult(out, result);
    return true;
}

// Moves the instance to the layer with that id; an id naming no layer leaves
// it on none while the id is kept.
bool writeLayer(ScriptObject* self, int32_t, Value& value) {
    Instance* instance = selfInstance(self);
    if (!instance) return false;
    const int32_t id = variableTruncated(value);
    // Runs while layerId still holds the old id, so whatever the call reads from the instance
    // describes the layer being left. Keep it ahead of the assignment.
    if (currentRoom) currentRoom->removeInstanceFromLayer(instance);
    instance->layerId = id;
    if (currentRoom) {
        // If no layer has id 7, writing 7 leaves layerId at 7 while reading the variable gives -1.
        // Without a current room only the id is stored.
        if (Layer* layer = currentRoom->findLayerById(id)) currentRoom->placeInstanceOnLayer(instance, layer);
    }
    return true;
}

// The physics rows live with the bodies, above this folder.
template <int32_t Id>
bool physicsGetter(ScriptObject* self, int32_t index, Value& out) {
    // The row's id is a template argument because the getter signature carries no id. The index is
    // passed on as given, without elementOf, so the hook has to deal with its range.
    Instance* instance = selfInstance(self);
    return instance && instanceVariableHooks.readPhysics && instanceVariableHooks.readPhysics(Id, instance, index, out);
}

template <int32_t Id>
bool physicsSetter(ScriptObject* self, int32_t index, Value& value) {
    Instance* instance = selfInstance(self);
    // Only ids 53 to 65 have a setter in the table; the physics rows from 66 to 80 are read-only
    // and never reach this hook.
    return instance && instanceVariableHooks.writePhysics &&
           instanceVariableHooks.writePhysics(Id, instance, index, value);
}

// ---------------------------------------------------------------- the table

struct InstanceVariableRow {
    const char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;  // null: read-only
};

using I = Instance;

// In registration order: the position is the id.
const InstanceVariableRow InstanceVariableRows[] = {
    {"x", readField<&I::x>, writeX},
    {"y", readField<&I::y>, writeY},
    {"previous_x", readField<&I::previousX>, storeSingle<&I::previousX>},
    {"previous_y", readField<&I::previousY>, storeSingle<&I::previousY>},
    {"start_x", readField<&I::startX>, storeSingle<&I::startX>},
    {"start_y", readField<&I::startY>, storeSingle<&I::startY>},
    {"hspeed", readField<&I::hspeed>, callWithSingle<&I::setHorizontalSpeed>},
    {"vspeed", readField<&I::vspeed>, callWithSingle<&I::setVerticalSpeed>},
    {"direction", readField<&I::direction>, callWithSingle<&I::setDirection>},
    {"speed", readField<&I::speed>, callWithSingle<&I::setSpeed>},
    {"friction", readField<&I::friction>, storeSingle<&I::friction>},
    {"gravity", readField<&I::gravity>, storeSingle<&I::gravity>},
    {"gravity_direction", readField<&I::gravityDirection>, storeSingle<&I::gravityDirection>},
    {"object_index", readField<&I::objectIndex>, nullptr},
    {"id", readField<&I::id>, nullptr},
    {"alarm", readAlarm, writeAlarm},
    {"solid", readField<&I::solid>, storeFlag<&I::solid>},
    {"visible", readField<&I::visible>, storeFlag<&I::visible>},
    {"persistent", readField<&I::persistent>, storeFlag<&I::persistent>},
    {"depth", readField<&I::depth>, writeDepth},
    {"bbox_left", readBox<&InstanceBox::left>, nullptr},
    {"bbox_right", readBox<&InstanceBox::right>, nullptr},
    {"bbox_top", readBox<&InstanceBox::top>, nullptr},
    {"bbox_bottom", readBox<&InstanceBox::bottom>, nullptr},
    {"sprite_index", readField<&I::spriteIndex>, writeSpriteIndex},
    {"image_index", readField<&I::imageIndex>, storeSingle<&I::imageIndex>},
    {"image_single", readImageSingle, writeImageSingle},
    {"image_count", readImageCount, nullptr},
    {"sprite_width", readSpriteMeasure<&Sprite::width, &I::imageXScale>, nullptr},
    {"sprite_height", readSpriteMeasure<&Sprite::height, &I::imageYScale>, nullptr},
    {"sprite_origin_x", readSpriteMeasure<&Sprite::xOrigin, &I::imageXScale>, nullptr},
    {"sprite_origin_y", readSpriteMeasure<&Sprite::yOrigin, &I::imageYScale>, nullptr},
    {"image_x_scale", readField<&I::imageXScale>, callWithSingle<&I::setXScale>},
    {"image_y_scale", readField<&I::imageYScale>, callWithSingle<&I::setYScale>},
    {"image_angle", readField<&I::imageAngle>, callWithSingle<&I::setAngle>},
    {"image_alpha", readField<&I::imageAlpha>, storeSingle<&I::imageAlpha>},
    {"image_blend", readImageBlend, storeIntFromSingle<&I::imageBlend>},
    {"image_speed", readField<&I::imageSpeed>, storeSingle<&I::imageSpeed>},
    {"mask_index", readField<&I::maskIndex>, writeMaskIndex},
    {"path_index", readField<&I::pathIndex>, nullptr},
    {"path_position", readField<&I::pathPosition>, callWithSingle<&I::setPathPosition>},
    {"path_previous_position", readField<&I::pathPreviousPosition>, callWithSingle<&I::setPathPreviousPosition>},
    {"path_speed", readField<&I::pathSpeed>, callWithSingle<&I::setPathSpeed>},
    {"path_scale", readField<&I::pathScale>, storeSingle<&I::pathScale>},
    {"path_orientation", readField<&I::pathOrientation>, storeSingle<&I::pathOrientation>},
    {"path_end_action", readField<&I::pathEndAction>, storeIntFromSingle<&I::pathEndAction>},
    {"timeline_index", readField<&I::timelineIndex>, storeIntFromSingle<&I::timelineIndex>},
    {"timeline_position", readField<&I::timelinePosition>, storeSingle<&I::timelinePosition>},
    {"timeline_speed", readField<&I::timelineSpeed>, storeSingle<&I::timelineSpeed>},
    {"timeline_running", readField<&I::timelineRunning>, storeTruth<&I::timelineRunning>},
    {"timeline_loop", readField<&I::timelineLoop>, storeTruth<&I::timelineLoop>},
    {"async_map", readAsyncMap, nullptr},
    {"purchase_map", readPurchaseMap, nullptr},
    {"physics_angle", physicsGetter<53>, physicsSetter<53>},
    {"physics_x", physicsGetter<54>, physicsSetter<54>},
    {"physics_y", physicsGetter<55>, physicsSetter<55>},
    {"physics_angular_velocity", physicsGetter<56>, physicsSetter<56>},
    {"physics_velocity_x", physicsGetter<57>, physicsSetter<57>},
    {"physics_velocity_y", physicsGetter<58>, physicsSetter<58>},
    {"physics_step_speed_x", physicsGetter<59>, physicsSetter<59>},
    {"physics_step_speed_y", physicsGetter<60>, physicsSetter<60>},
    {"physics_angular_damping", physicsGetter<61>, physicsSetter<61>},
    {"physics_linear_damping", physicsGetter<62>, physicsSetter<62>},
    {"physics_bullet", physicsGetter<63>, physicsSetter<63>},
    {"physics_fixed_rotation", physicsGetter<64>, physicsSetter<64>},
    {"physics_active", physicsGetter<65>, physicsSetter<65>},
    {"physics_mass", physicsGetter<66>, nullptr},
    {"physics_inertia", physicsGetter<67>, nullptr},
    {"physics_centre_x", physicsGetter<68>, nullptr},
    {"physics_centre_y", physicsGetter<69>, nullptr},
    {"physics_step_speed", physicsGetter<70>, nullptr},
    {"physics_dynamic", physicsGetter<71>, nullptr},
    {"physics_kinematic", physicsGetter<72>, nullptr},
    {"physics_sleeping", physicsGetter<73>, nullptr},
    {"physics_previous_x", physicsGetter<74>, nullptr},
    {"physics_previous_y", physicsGetter<75>, nullptr},
    {"physics_contact_count", physicsGetter<76>, nullptr},
    {"physics_contact_x", physicsGetter<77>, nullptr},
    {"physics_contact_y", physicsGetter<78>, nullptr},
    {"physics_contact_normal_x", physicsGetter<79>, nullptr},
    {"physics_contact_normal_y", physicsGetter<80>, nullptr},
    {"display_multisample_levels", readMultisampleLevels, nullptr},
    {"step_delta_us", readStepDelta, nullptr},
    {"constant_one", readConstantOne, nullptr},
    {"layer", readLayer, writeLayer},
};
// Catches a row added or removed without updating Count, but not two rows swapped. Order matters
// too: physics_angle sits at position 53 and passes 53 to its hook, so a row inserted above it
// would shift its position while the template argument stayed the same.
static_assert(sizeof InstanceVariableRows / sizeof InstanceVariableRows[0] == InstanceVariableId::Count);

}  // namespace

void initBuiltinVariables() {
    // Walks every entry of the table rather than the first count ones, so nothing from an earlier
    // filling remains.
    for (BuiltinVariableEntry& entry : BuiltinVariableTable.entries) {
        // The name has to be freed before the next line overwrites the entry, which would lose the
        // pointer.
        freeTracked(entry.name);
        entry = BuiltinVariableEntry{};
    }
    // Reset before registering, and instance variables go first: the ids in InstanceVariableId,
    // such as Alarm at 15, hold only if x is the first entry.
    BuiltinVariableTable.count = 0;
    registerInstanceVariables();
    registerGlobalVariables();
}

void registerInstanceVariables() {
    // A null setter is passed on as it is; it is how a row declares itself read-only.
    for (const InstanceVariableRow& row : InstanceVariableRows) registerBuiltinVariable(row.name, row.getter, row.setter);
}

// Builds the whole text in memory and writes it with a single call. Lines follow table order, so
// the first line belongs to id 0, and the output reflects whatever has been registered so far.
void dumpBuiltinVariableNames() {
    std::string text;
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) {
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[i];
        // Appending a null pointer to a std::string is undefined, so an entry without a name
        // contributes an empty one and keeps its line, which preserves the match between line and
        // id.
        text += entry.name ? entry.name : "";
        text += entry.settable ? "\tread and write\n" : "\tread only\n";
    }
    (void)writeSaveFile(BuiltinVariableDumpFile, text.data(), text.size());
}

/*
 * Turns the state of the running game into the flat binary records that the debugger reads, and
 * changes single container entries on its behalf. The records carry no field names or tags, so the
 * order of the writes is the format, and both ends must change together. When the flags leave out
 * globals, draw state, surfaces or the instance list, a zero word stands in their place so that
 * what follows still lines up. Lists whose length is found while walking reserve a count first and
 * patch it afterwards. Container readers and setters share one numbering of positions, so a
 * position shown in a window can be sent back to edit that entry.
 */
#include "host/debugger_records.h"

#include <algorithm>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "io/buffer.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "physics/physics_variables.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/loop/interpreter.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

// Optional callbacks for the captured output and the pending error. The call stack record tests
// each for null, so it can be written before either is filled in.
DebuggerLinkTexts debuggerLinkTexts;

// ---------------------------------------------------------------- the buffer writer

void BufferDebuggerWriter::writeBytes(const void* bytes, size_t count) {
    // The size is narrowed to 32 bits, so a single write has to stay below 2 GB.
    buffer_.writeBytes(bytes, 1, int32_t(count));
}

int64_t BufferDebuggerWriter::position() const { return buffer_.position; }

// Seeks from the start of the buffer, the same base that position() counts from, so a saved
// position can be returned to. The offset is narrowed to 32 bits here.
void BufferDebuggerWriter::seekTo(int64_t position) { buffer_.seek(BufferSeekBase::Start, int32_t(position)); }

// ---------------------------------------------------------------- instances

namespace {

// Booleans travel as a whole 32-bit word, which keeps the records made of word-sized fields.
void flag(DebuggerWriter& out, bool value) { out.u32(value ? 1 : 0); }

// The 18 physics fields, the numbers the physics variables report; all zero
// without a body (and the scaled ones without the room's world).
void writePhysicsBlock(DebuggerWriter& out, Instance& i) {
    namespace V = PhysicsVariable;
    // Every field goes through this one lookup, which yields 0 where there is nothing to report,
    // so the block has the same length with or without a body.
    const auto real = [&](int32_t variable) { return physicsVariableOr0(variable, i); };
    const auto single = [&](int32_t variable) { out.f32(float(real(variable))); };
    // Any non-zero number becomes exactly 1, so the reader can treat the word as a boolean.
    const auto word = [&](int32_t variable) { out.u32(real(variable) != 0 ? 1 : 0); };
    word(V::Active);
    word(V::FixedRotation);
    // These eight floats follow the two leading words; the list order is the order in the record,
    // so a new variable cannot be slipped in without shifting the fields behind it.
    for (int32_t variable : {V::AngularVelocity, V::VelocityX, V::VelocityY, V::StepSpeedX, V::StepSpeedY, V::X, V::Y,
                             V::Angle})
        single(variable);
    word(V::Bullet);
    single(V::CentreX);
    single(V::CentreY);
    word(V::Dynamic);
    word(V::Kinematic);
    single(V::Inertia);
    single(V::Mass);
    word(V::Sleeping);
}

}  // namespace

// A null instance writes nothing at all, not even a placeholder, so a caller has to announce the
// record's presence itself, as the call stack does with its 1 or 0 word.
void writeInstanceForDebugger(DebuggerWriter& out, Instance* instance) {
    if (!instance) return;
    Instance& i = *instance;
    // The bounding box is computed lazily. Without this refresh the four bbox fields further down
    // could describe where the instance was before it last moved.
    if (i.boundsDirty) i.refreshBoundingBox();
    out.u32(uint32_t(i.id));
    out.u32(uint32_t(i.objectIndex));
    out.f32(i.x);
    out.f32(i.y);
    out.f32(i.direction);
    out.f32(i.friction);
    out.f32(i.gravity);
    out.f32(i.gravityDirection);
    out.f32(i.hspeed);
    out.f32(i.vspeed);
    out.f32(i.speed);
    out.f32(i.previousX);
    out.f32(i.previousY);
    out.u32(uint32_t(i.spriteIndex));
    out.f32(i.imageAlpha);
    out.f32(i.imageAngle);
    out.u32(uint32_t(i.imageBlend));
    out.f32(i.imageIndex);
    out.u32(uint32_t(i.frameCount()));
    out.f32(i.imageSpeed);
    out.f32(i.imageXScale);
    out.f32(i.imageYScale);
    for (int32_t a = 0; a < InstanceAlarmCount; ++a) out.u32(uint32_t(i.alarm(a)));
    out.u32(uint32_t(i.pathIndex));
    out.f32(i.pathPosition);
    out.f32(i.pathPreviousPosition);
    out.u32(uint32_t(i.pathEndAction));
    out.f32(i.pathScale);
    out.f32(i.pathSpeed);
    out.f32(i.pathOrientation);
    out.f32(i.startX);
    out.f32(i.startY);
    flag(out, i.persistent);
    out.f32(i.depth);
    flag(out, i.visible);
    out.i32(i.maskIndex);
    flag(out, i.solid);
    out.i32(i.bboxTop);
    out.i32(i.bboxBottom);
    out.i32(i.bboxLeft);
    out.i32(i.bboxRight);
    // Size and origin are sent already scaled: a sprite 32 wide with an x scale of 2 reports 64,
    // and a negative scale gives a negative width. Without a sprite four zeros keep the later
    // fields in place.
    if (const Sprite* sprite = getSprite(i.spriteIndex)) {
        out.f32(float(sprite->width) * i.imageXScale);
        out.f32(float(sprite->height) * i.imageYScale);
        out.f32(float(sprite->xOrigin) * i.imageXScale);
        out.f32(float(sprite->yOrigin) * i.imageYScale);
    } else {
        for (int k = 0; k < 4; ++k) out.f32(0);
    }
    writePhysicsBlock(out, i);
    out.u32(uint32_t(i.timelineIndex));
    flag(out, i.timelineRunning);
    out.f32(i.timelineSpeed);
    out.f32(i.timelinePosition);
    flag(out, i.timelineLoop);
    writeInstanceVariablesForDebugger(out, &i);
}

// Writes a count, then a name and a value for each member, internal ones included but not those of
// the prototype chain. A null object yields a count of 0. The count is only known once the
// enumerator runs dry, hence the reserved slot that is patched at the end.
void writeObjectMembersForDebugger(DebuggerWriter& out, ScriptObject* object) {
    int64_t at = out.reserveCount();
    uint32_t count = 0;
    if (object) {
        PropertyEnumerator enumerator(object, 0);
        enumerator.walkChain = 0;
        enumerator.includeInternal = 1;
        Value name;
        name.setRaw(ValueKind::Undefined);
        while (enumerator.next(name)) {
            const char* text = name.stringText();
            // The own-property read borrows the member's references.
            Value value = Value::make(ValueKind::Unset);
            // If the name has no text, the value stays Unset and is still written, so each counted
            // member has both its parts.
            if (text) getOwnPropertyViaHook(object, value, text);
            out.text(text);
            writeValueForDebugger(value, out);
            // The text pointer belongs to the name value, so the name may only be cleared after
            // the lookup and the write, and before the enumerator fills it again.
            name.clear();
            ++count;
        }
        name.clear();
    }
    out.patchCount(at, count);
}

// ---------------------------------------------------------------- blocks

void writeInstanceListForDebugger(DebuggerWriter& out, int32_t flags) {
    // The count slot is reserved even when the list was not requested or no room exists; the patch
    // then stores 0.
    int64_t at = out.reserveCount();
    uint32_t count = 0;
    if ((flags & DebuggerStateFlag::InstanceList) && currentRoom) {
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) {
            out.u32(uint32_t(i->id));
            out.u32(uint32_t(i->objectIndex));
            ++count;
        }
    }
    out.patchCount(at, count);
}

void writeStructureCountsForDebugger(DebuggerWriter& out) {
    out.u32(uint32_t(getListTable().count()));
    out.u32(uint32_t(getStackTable().count()));
    out.u32(uint32_t(getMapTable().count()));
    out.u32(uint32_t(getQueueTable().count()));
    out.u32(uint32_t(getPriorityQueueTable().count()));
    out.u32(uint32_t(getGridTable().count()));
}

void writeDrawStateForDebugger(DebuggerWriter& out, int32_t flags) {
    if (!(flags & DebuggerStateFlag::DrawState)) {
        out.u32(0);
        return;
    }
    out.u32(1);
    // The requested states 1 to 35, as the cache saves them.
    for (int32_t index = 1; index < kEngineRenderStateCount; ++index) out.u32(renderStateCache.getRenderState(index));
    out.u32(drawState.drawColour);
    out.u32(drawState.drawAlpha);
    flag(out, graphicsState.mode3D);
}

void writeSurfaceListForDebugger(DebuggerWriter& out, int32_t flags) {
    if (!(flags & DebuggerStateFlag::Surfaces)) {
        out.u32(0);
        return;
    }
    // A length of zero or less ends the block here: the application surface and the surface list
    // follow only a positive length. An unrequested block therefore reads the same as an empty
    // texture table.
    int32_t length = textureTable.count();
    out.i32(length);
    if (length <= 0) return;
    out.i32(applicationSurface.surfaceId);
    int64_t at = out.reserveCount();
    uint32_t count = 0;
    // The ids are counted as they are visited, so the patched count always matches the number of
    // ids written.
    surfaceMap.forEach([&](int32_t id, Surface*) {
        out.u32(uint32_t(id));
        ++count;
    });
    out.patchCount(at, count);
}

// Writes the full stop record: the running code, its locals, self and outer frames, then globals,
// captured output, container counts, instances, draw state, surfaces and the pending error. The
// part after the frames is written whether or not code is running.
void writeCallStackForDebugger(DebuggerWriter& out, int32_t flags) {
    const VMContext* context = currentVMContext;
    if (context) {
        out.u64(handleForCodeObject(context->codeObject, context->instructionOffset));
        out.u32(uint32_t(context->instructionOffset));
        out.u32(debuggerInstanceId(context->self));
        out.u32(debuggerInstanceId(context->other));
        if (flags & DebuggerStateFlag::Locals) {
            writeLocalsForDebugger(out, context->locals);
        } else {
            out.u32(0);
        }
        uint32_t selfId = debuggerInstanceId(context->self);
        // The cast to Instance further down relies on a non-zero id meaning that self really is an
        // instance; with an id of 0 the pointer is never cast.
        if ((flags & DebuggerStateFlag::SelfInstance) && selfId) {
            out.u32(1);
            writeInstanceForDebugger(out, static_cast<Instance*>(context->self));
        } else {
            out.u32(0);
        }
        writeCallFramesForDebugger(out, context, flags);
    } else {
        // With no code running, this one address replaces the whole code section. No offset, ids,
        // locals, self or frames follow it, so the reader must test the address before reading on.
        out.u64(DebuggerNoCodeAddress);
    }
    if (flags & DebuggerStateFlag::Globals) {
        writeGlobalVariablesForDebugger(out);
    } else {
        out.u32(0);
    }
    out.text(debuggerLinkTexts.capturedOutput ? debuggerLinkTexts.capturedOutput() : nullptr);
    writeStructureCountsForDebugger(out);
    writeInstanceListForDebugger(out, flags);
    writeDrawStateForDebugger(out, flags);
    writeSurfaceListForDebugger(out, flags);
    out.text(debuggerLinkTexts.pendingError ? debuggerLinkTexts.pendingError() : nullptr);
}

void writeGlobalsForDebugger(DebuggerWriter& out, int32_t flags) {
    if (flags & DebuggerStateFlag::Globals) {
        writeGlobalVariablesForDebugger(out);
    } else {
        out.u32(0);
    }
    writeStructureCountsForDebugger(out);
    writeInstanceListForDebugger(out, flags);
}

// ---------------------------------------------------------------- data-structure windows

int32_t writeWindowHeader(DebuggerWriter& out, int32_t size, int32_t& start) {
    int32_t count;
    // A negative start asks for the whole container. It is granted only if everything fits the
    // limit; otherwise the count is 0 and the size alone tells the debugger to ask again in
    // windows. start is reset to 0 because callers index with it afterwards.
    if (start < 0) {
        start = 0;
        count = size <= DebuggerWindowLimit ? size : 0;
    } else {
        // The clamp handles a start beyond the end: size 10 with start 7 leaves 3 entries, while
        // start 12 gives -2 and so 0, and the caller's loop does not run.
        count = std::clamp(size - start, 0, DebuggerWindowLimit);
    }
    out.u32(uint32_t(size));
    out.u32(uint32_t(count));
    return count;
}

void writeListForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValueList* list = getList(id);
    if (!list) {
        // The marker takes the place of the size word, so the reader has to compare the first word
        // with it before treating it as a size. The other container writers do the same.
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t count = writeWindowHeader(out, list->length, start);
    for (int32_t k = 0; k < count; ++k) writeValueForDebugger(list->items[start + k], out);
}

void writeStackForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValueStack* stack = getStack(id);
    if (!stack) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t count = writeWindowHeader(out, stack->length, start);
    // Position 0 is the top of the stack, which is the last array element. With length 5, start 1
    // and k 2 the index is 5 - 1 - 3 = 1.
    for (int32_t k = 0; k < count; ++k) writeValueForDebugger(stack->items[stack->length - 1 - (start + k)], out);
}

void writeQueueForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValueQueue* queue = getQueue(id);
    if (!queue) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t count = writeWindowHeader(out, queue->size(), start);
    // Positions count from the front of the queue, not from the start of the array: with headIndex
    // 3 and start 2, the first entry written is items[5].
    for (int32_t k = 0; k < count; ++k) writeValueForDebugger(queue->items[queue->headIndex + start + k], out);
}

namespace {

// A priority as a number, without conversions that could raise an error.
double priorityNumber(const Value& priority) {
    // Bool shares the real field with Real. A 64-bit integer above 2^53 may lose its lowest digits
    // in the double, and any other kind, such as a string, shows as 0.
    switch (priority.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return priority.real;
        case ValueKind::Int32:
            return priority.i32;
        case ValueKind::Int64:
            return double(priority.i64);
        default:
            return 0;
    }
}

}  // namespace

void writePriorityQueueForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValuePriorityQueue* queue = getPriorityQueue(id);
    if (!queue) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t count = writeWindowHeader(out, queue->count, start);
    // Values and priorities lie in parallel arrays, so one index serves both. Each entry is the
    // value followed by its priority as a plain double, in array order.
    for (int32_t k = 0; k < count; ++k) {
        writeValueForDebugger(queue->values[start + k], out);
        const Value& priority = queue->priorities[start + k];
        out.f64(priorityNumber(priority));
    }
}


void writeMapForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValueMap* map = getMap(id);
    if (!map) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t count = writeWindowHeader(out, map->size(), start);
    ValueMapIterator iterator;
    ValueMapEntry* entry = iterator.init(*map);
    // The map has no access by position, so the iterator steps over the first entries. The header
    // has already turned a negative start into 0, and a start past the end simply runs the
    // iterator out.
    for (int32_t skipped = 0; entry && skipped < start; ++skipped) entry = iterator.next();
    for (int32_t k = 0; k < count; ++k) {
        if (!entry) {
            // The reply promised count entries: say so, and keep the reply's shape.
            debugOutputStream.print("debugger: map %d gave no entry %d of %d\n", int(id), int(start + k), int(count));
            writeValueForDebugger(Value::make(ValueKind::Undefined), out);
            writeValueForDebugger(Value::make(ValueKind::Undefined), out);
            continue;
        }
        writeValueForDebugger(entry->key, out);
        writeValueForDebugger(entry->value, out);
        entry = iterator.next();
    }
}

void writeGridForDebugger(DebuggerWriter& out, int32_t id, int32_t start) {
    ValueGrid* grid = getGrid(id);
    if (!grid) {
        out.u32(DebuggerMissingMarker);
        return;
    }
    int32_t columns;
    if (start < 0) {
        // The product is taken in 64 bits, as a grid of 70000 by 70000 cells would overflow 32. A
        // negative start requests all columns; if the grid has too many cells, none are sent and
        // only the dimensions go out.
        columns = int64_t(grid->width) * grid->height <= DebuggerGridCellLimit ? grid->width : 0;
        start = 0;
    } else {
        // A non-negative start names one column, so a large grid is fetched column by column. A
        // start past the last column sends no cells.
        columns = start < grid->width ? 1 : 0;
    }
    out.u32(uint32_t(grid->width));
    out.u32(uint32_t(grid->height));
    out.u32(uint32_t(columns));
    for (int32_t c = 0; c < columns; ++c) {
        // Cells go out a column at a time, top to bottom, and an absent cell is written as 0, so
        // the reader can rely on columns times height values.
        for (int32_t row = 0; row < grid->height; ++row) {
            const Value* cell = grid->cellAt(start + c, row);
            writeValueForDebugger(cell ? *cell : Value::makeReal(0), out);
        }
    }
}

// ---------------------------------------------------------------- entry setters

bool setDebuggerListEntry(int32_t id, int32_t position, const Value& value) {
    ValueList* list = getList(id);
    // The position comes from the request, so it is checked against the current length. A refusal
    // returns false with the list unchanged; the other setters follow the same pattern.
    if (!list || position < 0 || position >= list->length) return false;
    list->replaceAt(position, value);
    return true;
}

bool setDebuggerStackEntry(int32_t id, int32_t position, const Value& value) {
    ValueStack* stack = getStack(id);
    if (!stack || position < 0 || position >= stack->length) return false;
    // Counts from the top exactly as the stack's writer does, so position 0 replaces the value
    // that would be popped next.
    assignValue(stack->items[stack->length - 1 - position], value);
    return true;
}

bool setDebuggerQueueEntry(int32_t id, int32_t position, const Value& value) {
    ValueQueue* queue = getQueue(id);
    // The live entries lie between headIndex and tailIndex, so their difference is the bound; the
    // position is then offset by headIndex as in the writer.
    if (!queue || position < 0 || position >= queue->tailIndex - queue->headIndex) return false;
    assignValue(queue->items[queue->headIndex + position], value);
    return true;
}

bool setDebuggerPriorityEntry(int32_t id, int32_t position, const Value& value) {
    ValuePriorityQueue* queue = getPriorityQueue(id);
    if (!queue || position < 0 || position >= queue->count) return false;
    // Only the value is replaced. The priority stays, so the entry's rank in the queue does not
    // change.
    assignValue(queue->values[position], value);
    return true;
}

bool setDebuggerMapEntry(int32_t id, int32_t position, const Value& value) {
    ValueMap* map = getMap(id);
    if (!map || position < 0 || position >= map->size()) return false;
    ValueMapIterator iterator;
    ValueMapEntry* entry = iterator.init(*map);
    // Walks in the same iteration order as the map's writer, so position 2 takes two steps from
    // the first entry. The position is only meaningful while the map's entries have not changed
    // since the window was read.
    for (int32_t k = 0; entry && k < position; ++k) entry = iterator.next();
    if (!entry) return false;
    // The key is left alone, so the entry stays findable where the map filed it.
    assignValue(entry->value, value);
    return true;
}

bool setDebuggerGridCell(int32_t id, int32_t column, int32_t row, const Value& value) {
    ValueGrid* grid = getGrid(id);
    // cellAt doubles as the bounds check: a null cell means the column or row is refused before
    // anything is written.
    if (!grid || !grid->cellAt(column, row)) return false;
    grid->setCell(column, row, value);
    return true;
}

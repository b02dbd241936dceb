/*
 * Builds the binary replies a remote debugger reads, in two shapes. The data commands share one
 * path: a request reader takes the items in order, each id or handle is resolved to a live object,
 * and the answer goes through a buffer writer whose leading count word is filled in at the end.
 * The state dump takes no request: it writes a header, then sections for code, object types,
 * scripts, names, rooms and timelines, and goes back to store its total size. Code blocks are
 * named throughout the dump by index and handle, both taken from the code table's entry.
 */
#include "host/debugger_replies.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/debug_info.h"
#include "data/object_type.h"
#include "data/timeline.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "host/debugger_records.h"
#include "host/debugger_request_reader.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/loaded_code.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

// The members start out null and every use here tests them first. With none set, the game counts
// as running, no link bytes are subtracted and a finished dump is not sent.
DebuggerReplyHooks debuggerReplyHooks;

namespace {

// The count word of a reply's item list, patched to the items answered.
class ItemCount {
public:
    // The count word is reserved on construction, so the object must be created exactly where the
    // count belongs in the reply, before any item is written.
    explicit ItemCount(DebuggerWriter& out) : out_(out), at_(out.reserveCount()) {}
    // Patching in the destructor covers every way out of a scope: a finished loop, a break on a
    // short request, an early return, or a continue in an enclosing loop. The writer must be
    // declared before this object so that it still exists here.
    ~ItemCount() { out_.patchCount(at_, answered); }
    uint32_t answered = 0;

private:
    // Held by reference, not owned.
    DebuggerWriter& out_;
    int64_t at_;
};

}  // namespace

// The subtraction is guarded because both values are unsigned: 100 bytes tracked against 150 for
// the link gives 0 instead of wrapping round to a huge number. A result too large for the 32-bit
// reply field is held at UINT32_MAX.
uint32_t debuggerMemoryInUse() {
    size_t used = TrackingAllocator::bytesInUse();
    size_t link = debuggerReplyHooks.linkBytes ? debuggerReplyHooks.linkBytes() : 0;
    used = used > link ? used - link : 0;
    return uint32_t(std::min<size_t>(used, UINT32_MAX));
}

// ---------------------------------------------------------------- instances and objects

void writeDebuggerInstances(Buffer& reply, Buffer& request) {
    // The pattern the other list commands follow too: the count word is reserved before the
    // request's count is read, so an unreadable count still yields a valid reply with 0 items.
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    // The second argument is the size in bytes of one request item, here a single 32-bit id. It
    // has to change together with the reads in the loop.
    if (!in.count(n, 4)) return;
    for (; items.answered < n; ++items.answered) {
        uint32_t id;
        // The item is read in full before anything is written for it, so a request that ends here
        // leaves no half item behind the patched count.
        if (!in.u32(id)) break;
        out.u32(id);
        Instance* instance = findInstanceById(int32_t(id));
        // The presence word tells the debugger whether an instance record follows; an unknown id
        // takes just two words, the id and 0.
        out.u32(instance ? 1 : 0);
        if (instance) writeInstanceForDebugger(out, instance);
    }
}

// Works like the instance command, but items are 64-bit handles. The handle is echoed as received,
// whether or not it still resolves to an object.
void writeDebuggerObjects(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    if (!in.count(n, 8)) return;
    for (; items.answered < n; ++items.answered) {
        uint64_t reference;
        if (!in.u64(reference)) break;
        out.u64(reference);
        ScriptObject* object = resolveObjectHandle(reference);
        out.u32(object ? 1 : 0);
        if (object) writeObjectMembersForDebugger(out, object);
    }
}

// ---------------------------------------------------------------- call state

void writeDebuggerCallState(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    int32_t flags = 0;
    // A request without flags is still answered, with flags 0, since this reply has no item list
    // that could be left empty.
    if (!in.i32(flags)) flags = 0;
    const bool paused = debuggerReplyHooks.paused && debuggerReplyHooks.paused();
    // The first word tells the debugger which layout follows. The memory figure and the 64-bit
    // zero belong to the paused layout only.
    out.u32(paused ? 1 : 0);
    if (paused) {
        out.u32(debuggerMemoryInUse());
        out.u64(0);
        writeCallStackForDebugger(out, flags);
    } else {
        writeGlobalsForDebugger(out, flags);
    }
}

// ---------------------------------------------------------------- arrays

void writeDebuggerArrays(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    if (!in.count(n, 12)) return;
    for (; items.answered < n; ++items.answered) {
        uint64_t reference;
        int32_t start;
        if (!in.u64(reference)) break;
        if (!in.i32(start)) break;
        RefArray* array = resolveArrayHandle(reference);
        // A handle that does not resolve and an array without row storage both count as 0 rows,
        // which makes the window 0 below, so the null array is never read.
        const int32_t rows = array && array->rows ? std::max(array->rowCount, 0) : 0;
        int32_t window;
        // A negative start asks for the whole array, granted only when it fits in one window: 8
        // rows are all sent, while 25 rows give a window of 0 and just the row total, from which
        // the debugger can ask for pieces.
        if (start < 0) {
            start = 0;
            window = rows <= DebuggerArrayWindow ? rows : 0;
        } else {
            // With 25 rows, start 20 gives a window of 5 and start 0 gives 10; start 30 gives -5,
            // clamped to 0. The row loop therefore stays inside the array.
            window = std::clamp(rows - start, 0, DebuggerArrayWindow);
        }
        out.u64(reference);
        out.u32(uint32_t(rows));
        out.u32(uint32_t(start));
        out.u32(uint32_t(window));
        for (int32_t r = start; r < start + window; ++r) {
            const ArrayRow& row = array->rows[r];
            // Only rows are windowed: a row is sent with all its elements, however many it has. A
            // row without storage is sent as count 0.
            const int32_t count = row.elements ? std::max(row.count, 0) : 0;
            out.u32(uint32_t(count));
            for (int32_t e = 0; e < count; ++e) writeValueForDebugger(row.elements[e], out);
        }
    }
}

// ---------------------------------------------------------------- data structures

void writeDebuggerStructures(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    if (!in.count(n, 12)) return;
    for (; items.answered < n; ++items.answered) {
        uint32_t kind, id;
        int32_t start;
        if (!in.u32(kind) || !in.u32(id) || !in.i32(start)) break;
        out.u32(kind);
        out.u32(id);
        out.u32(uint32_t(std::max(start, 0)));
        // The window writers see the start as asked: a negative one asks for the whole structure.
        switch (kind) {
            case 0: writeListForDebugger(out, int32_t(id), start); break;
            case 1: writeMapForDebugger(out, int32_t(id), start); break;
            case 2: writeStackForDebugger(out, int32_t(id), start); break;
            case 3: writeQueueForDebugger(out, int32_t(id), start); break;
            case 4: writePriorityQueueForDebugger(out, int32_t(id), start); break;
            case 5: writeGridForDebugger(out, int32_t(id), start); break;
            // An unknown kind gets its three echoed words and nothing more, and still counts as an
            // answered item.
            default: break;
        }
    }
}

// Answers one word: 1 when the entry was overwritten, 0 when the request was short, the kind is
// unknown or the setter refused. The value is built here, lent to the setter, which stores a copy,
// and released here on every path.
void setDebuggerStructureEntry(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t kind, id, position, second, type;
    Value value = Value::make(ValueKind::Undefined);
    // Every kind sends all five words, though only a grid uses the second position. The chain
    // stops at the first failed read, so the variables may be unset and must not be used unless
    // read is true.
    bool read = in.u32(kind) && in.u32(id) && in.u32(position) && in.u32(second) && in.u32(type);
    if (read) {
        // Type 1 is followed by text; every other type value is read as a 64-bit real.
        if (type == 1) {
            std::string text;
            read = in.text(text);
            if (read) value.initString(text.c_str());
        } else {
            double real;
            read = in.f64(real);
            if (read) value = Value::makeReal(real);
        }
    }
    bool written = false;
    if (read) {
        const int32_t i = int32_t(id), p = int32_t(position);
        switch (kind) {
            case 0: written = setDebuggerListEntry(i, p, value); break;
            case 1: written = setDebuggerMapEntry(i, p, value); break;
            case 2: written = setDebuggerStackEntry(i, p, value); break;
            case 3: written = setDebuggerQueueEntry(i, p, value); break;
            case 4: written = setDebuggerPriorityEntry(i, p, value); break;
            case 5: written = setDebuggerGridCell(i, p, int32_t(second), value); break;
            default: break;
        }
    }
    // Must come after the setter, which copies from this value. It also runs when nothing was
    // read, on a value that is then still undefined.
    value.release();
    out.u32(written ? 1 : 0);
}

// ---------------------------------------------------------------- buffers

void writeDebuggerBuffers(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    if (!in.signedCount(n, 8)) return;
    for (; items.answered < n; ++items.answered) {
        int32_t id;
        uint32_t page;
        if (!in.i32(id) || !in.u32(page)) break;
        out.u32(uint32_t(id));
        Buffer* buffer = getBuffer(id);
        // The buffer holding the request itself is reported as missing, like an id with no buffer.
        if (!buffer || buffer == &request) {
            out.u32(DebuggerMissingMarker);
            continue;
        }
        const int64_t size = std::max(buffer->size, 0);
        // Widened to 64 bits before multiplying, because a large page number times 1024 does not
        // fit in 32.
        int64_t offset = int64_t(page) * DebuggerBufferPage;
        // A page past the end falls back to the last page holding data. For size 2500, page 7 asks
        // for offset 7168 and gets 2499 / 1024 * 1024 = 2048, with 452 bytes. Using size - 1 keeps
        // a size of exactly 2048 on offset 1024 instead of an empty page at 2048.
        if (offset >= size) offset = size > 0 ? ((size - 1) / DebuggerBufferPage) * DebuggerBufferPage : 0;
        const int64_t count = buffer->data() ? std::clamp<int64_t>(size - offset, 0, DebuggerBufferPage) : 0;
        out.u32(uint32_t(size));
        out.u32(uint32_t(buffer->kind));
        out.u32(uint32_t(buffer->alignment));
        out.u32(uint32_t(buffer->position));
        // The offset sent is the one really used, so the debugger can tell when it got a different
        // page from the one it asked for.
        out.u32(uint32_t(offset));
        out.u32(uint32_t(count));
        if (count > 0) out.writeBytes(buffer->data() + offset, size_t(count));
    }
}

// ---------------------------------------------------------------- images

namespace {

// The texture slot behind an image request, or -1.
DeviceTexture* imageTexture(uint32_t id, bool textureSlot, int32_t& slot, int32_t& surface) {
    // The caller's flag decides what the id means. A texture slot is used directly and has no
    // surface, while a surface id is first checked and then turned into its texture's slot. Both
    // numbers are set even when null is returned.
    if (textureSlot) {
        slot = int32_t(id);
        surface = -1;
    } else {
        surface = int32_t(id);
        slot = surfaceExists(surface) ? getSurfaceTexture(surface) : -1;
    }
    if (slot < 0 || !textureExists(slot)) return nullptr;
    return getDeviceTexture(slot);
}

}  // namespace

void writeDebuggerImages(Buffer& reply, Buffer& request) {
    DebuggerRequestReader in(request);
    BufferDebuggerWriter out(reply);
    uint32_t n = 0;
    ItemCount items(out);
    if (!in.signedCount(n, 8)) return;
    // Draws still waiting in the batch have to reach their targets first, or the pixels read back
    // would lack them. One flush serves all items, as nothing is drawn inside the loop.
    if (n > 0 && renderDevice.device) flushBatch();
    for (; items.answered < n; ++items.answered) {
        uint32_t id, textureFlag;
        if (!in.u32(id) || !in.u32(textureFlag)) break;
        int32_t slot = -1, surface = -1;
        DeviceTexture* texture = renderDevice.device ? imageTexture(id, textureFlag != 0, slot, surface) : nullptr;
        PixelBlock pixels;
        int32_t width = 0, height = 0;
        if (texture) {
            width = texture->width();
            height = texture->height();
            if (width <= getMaxTextureSize() && height <= getMaxTextureSize())
                pixels = readTextureRegion(texture, 0, 0, width, height);
        }
        // No device, no texture, an oversized texture and a failed read all end here. The answer
        // is a single marker without the id, so the debugger has to match answers to requests by
        // their order.
        if (!pixels) {
            out.u32(DebuggerImageFailure);
            continue;
        }
        // Four bytes per pixel: a 64 by 32 texture sends 8192 bytes.
        const uint32_t bytes = uint32_t(width) * uint32_t(height) * 4;
        out.i32(slot);
        out.i32(surface);
        out.u32(uint32_t(width));
        out.u32(uint32_t(height));
        out.u32(bytes);
        out.writeBytes(pixels.get(), bytes);
    }
}

// ---------------------------------------------------------------- the state dump

namespace {

// Bytes, then zero bytes up to the next multiple of 4.
void writeDebuggerBytes(DebuggerWriter& out, const uint8_t* bytes, int32_t count) {
    static const uint8_t zeros[4] = {};
    if (count > 0 && bytes) out.writeBytes(bytes, size_t(count));
    // A count of 5 has a remainder of 1, so 3 zero bytes follow; a multiple of 4 gets none. The
    // caller sends the unpadded length ahead of the bytes, so the reader can work out the padding.
    if (count > 0 && (count & 3)) out.writeBytes(zeros, size_t(4 - (count & 3)));
}

// The code table's entry for a code index: scripts bind entries of their own,
// and the debugger resolves handles through the table.
CodeEntry* tableEntryFor(CodeEntry* entry) {
    if (!entry) return nullptr;
    for (int32_t k = 0; k < CodeTable.count; ++k) {
        CodeEntry* candidate = CodeTable.entries[k];
        if (candidate == entry) return entry;
        // A different entry with the same index stands in for the one given. Negative indices are
        // left out, or two unrelated entries without an index would match each other.
        if (candidate && candidate->codeIndex == entry->codeIndex && entry->codeIndex >= 0) return candidate;
    }
    return entry;
}

// A code block's index and handle; -1 and 0 without one.
void writeCodeReference(DebuggerWriter& out, CodeEntry* entry) {
    entry = tableEntryFor(entry);
    out.i32(entry ? entry->codeIndex : -1);
    out.u64(entry ? handleForCode(entry, 0) : 0);
}

// Empty table slots are sent as well, as index -1, no name and length 0, so a block's position in
// this section equals its position in the code table.
void writeCodeBlocks(DebuggerWriter& out) {
    out.u32(DebuggerSectionCodeBlocks);
    ItemCount blocks(out);
    for (int32_t k = 0; k < CodeTable.count; ++k, ++blocks.answered) {
        CodeEntry* entry = CodeTable.entries[k];
        const CodeObject* code = entry ? entry->codeObject : nullptr;
        const int32_t length = code && code->bytecode() ? std::max(code->length(), 0) : 0;
        out.i32(entry ? entry->codeIndex : -1);
        out.text(entry ? entry->name : nullptr);
        out.u32(uint32_t(length));
        writeDebuggerBytes(out, code ? code->bytecode() : nullptr, length);
    }
}

// A handler counts only when it is both bound and has code; callers rely on this before they read
// its code.
bool handlerPresent(const EventHandler* handler) { return handler && handler->bound && handler->code; }

void writeObjectTypes(DebuggerWriter& out) {
    out.u32(DebuggerSectionObjectTypes);
    ItemCount types(out);
    ObjectTypeMapIterator walk;
    for (ObjectType* type = walk.next(); type; type = walk.next(), ++types.answered) {
        out.i32(type->objectIndex);
        out.u32(type->flags);
        out.i32(type->spriteIndex);
        out.i32(type->maskIndex);
        out.i32(type->depth);
        out.i32(type->parentIndex);
        out.text(type->name);
        // The last kind is not sent.
        for (int32_t kind = 0; kind < EventKind::Count - 1; ++kind) {
            const EventSlot& slot = type->events[kind];
            // One count per event kind, patched as each pass of the loop ends. Missing handlers
            // are skipped, so the subtype is sent with each one: slots 0 and 3 filled give a count
            // of 2 and subtypes 0 and 3.
            ItemCount handlers(out);
            for (int32_t subtype = 0; subtype < slot.count; ++subtype) {
                const EventHandler* handler = slot.items ? slot.items[subtype] : nullptr;
                if (!handlerPresent(handler)) continue;
                out.i32(subtype);
                writeCodeReference(out, handler->code);
                out.text(handler->code->name);
                ++handlers.answered;
            }
        }
    }
}

void writeScripts(DebuggerWriter& out) {
    out.u32(DebuggerSectionScripts);
    ItemCount scripts(out);
    for (int32_t k = 0; k < ScriptTable.count; ++k, ++scripts.answered) {
        const ScriptAsset* script = ScriptTable.records ? ScriptTable.records[k] : nullptr;
        CodeEntry* entry = script ? script->codeEntry : nullptr;
        const int32_t index = entry ? entry->codeIndex : -1;
        out.i32(index);
        // The handle is sent only with an index of 0 or more. This differs from
        // writeCodeReference, which sends a 0 handle after -1, so the two layouts cannot be
        // swapped without changing the reader.
        if (index >= 0) out.u64(handleForCode(tableEntryFor(entry), 0));
        // The script table's own name comes first, then the script's, then none.
        const char* name = ScriptTable.names && ScriptTable.names[k] ? ScriptTable.names[k] : script ? script->name : nullptr;
        out.text(name);
    }
}

// Callback for the two name walks below. The context carries the writer and the number added to
// each slot, so one function serves both globals and instance variables.
void writeSlotName(int32_t slot, const char* name, void* context) {
    auto& [out, base] = *static_cast<std::pair<DebuggerWriter*, int32_t>*>(context);
    out->i32(base + slot);
    out->text(name);
}

void writeNames(DebuggerWriter& out) {
    out.u32(DebuggerSectionNames);
    out.u32(uint32_t(std::max(builtinRegistry.count, 0)));
    for (int32_t k = 0; k < builtinRegistry.count; ++k) out.text(builtinRegistry.entries[k].name);

    const int32_t variables = std::clamp(BuiltinVariableTable.count, 0, BuiltinVariableCapacity);
    int32_t named = 0;
    for (int32_t k = 0; k < variables; ++k) named += BuiltinVariableTable.entries[k].name ? 1 : 0;
    out.u32(uint32_t(named));
    for (int32_t k = 0; k < named; ++k) out.text(BuiltinVariableTable.entries[k].name);

    std::pair<DebuggerWriter*, int32_t> context{&out, 0};
    out.u32(uint32_t(globalVariableNameCount()));
    forEachGlobalVariableName(writeSlotName, &context);
    // The same context is reused with a new base: instance slot 2 goes out as the base plus 2,
    // while global slots are sent unchanged.
    context.second = DebuggerInstanceVariableBase;
    out.u32(uint32_t(instanceVariableNameCount()));
    forEachInstanceVariableName(writeSlotName, &context);

    const int32_t lists = localNameListCount();
    out.u32(uint32_t(lists));
    for (int32_t list = 0; list < lists; ++list) {
        const int32_t count = localNameCount(list);
        // Each list is headed by the code it belongs to, since local slots are numbered from 0
        // again in every list.
        out.text(localNameListCode(list));
        out.u32(uint32_t(count));
        for (int32_t slot = 0; slot < count; ++slot) {
            out.i32(DebuggerLocalVariableBase + slot);
            out.text(localNameAt(list, slot));
        }
    }

    const int32_t strings = std::max(LoadedCode.stringCount, 0);
    // The handle stands for the string offset table as a whole, and is 0 when there is none; the
    // texts follow in index order.
    out.u64(LoadedCode.stringOffsets ? handleForPointer(LoadedCode.stringOffsets) : 0);
    out.u32(uint32_t(strings));
    for (int32_t k = 0; k < strings; ++k) out.text(stringConstantText(k));
}

void writeRooms(DebuggerWriter& out) {
    out.u32(DebuggerSectionRooms);
    const int32_t rooms = std::max(roomCount(), 0);
    out.u32(uint32_t(rooms));
    int32_t sourceNames = 0;  // placed instances sent so far, over all rooms
    for (int32_t n = 0; n < rooms; ++n) {
        const Room* room = getRoom(n);
        out.text(room ? room->name.c_str() : nullptr);
        if (room && room->creationCode) {
            writeCodeReference(out, room->creationCode);
        } else {
            // A room without creation code sends this one word and no handle, unlike the -1 and 0
            // pair of writeCodeReference.
            out.u32(DebuggerMissingMarker);
        }
        ItemCount placed(out);
        // The count word is already reserved, so leaving here still sends a count of 0 for this
        // room.
        if (!room || !room->entry) continue;
        for (const RoomInstanceEntry& instance : room->entry->instances) {
            if (instance.id < 0 || instance.creationCode == -1) continue;
            CodeEntry* code = getCodeEntry(instance.creationCode);
            if (!code) continue;
            writeCodeReference(out, code);
            // The name index moves on only for instances really sent and does not restart per
            // room: if the first room sends 3, the next room's first one takes name 3.
            out.text(debugInstanceName(sourceNames++));
            out.u32(uint32_t(instance.id));
            ++placed.answered;
        }
    }
}

// A moment's event is either an encoded script index or a pointer to an event handler. The script
// test must come first, because an encoded index must not be read through as a pointer.
CodeEntry* momentCode(MomentEvent event) {
    if (!event) return nullptr;
    if (isScriptMoment(event)) {
        const int32_t script = momentScriptIndex(event);
        if (script < 0 || script >= ScriptTable.count || !ScriptTable.records || !ScriptTable.records[script])
            return nullptr;
        return ScriptTable.records[script]->codeEntry;
    }
    const EventHandler* handler = reinterpret_cast<const EventHandler*>(event);
    return handlerPresent(handler) ? handler->code : nullptr;
}

void writeTimelines(DebuggerWriter& out) {
    out.u32(DebuggerSectionTimelines);
    const int32_t timelines = std::max(timelineCount(), 0);
    out.u32(uint32_t(timelines));
    for (int32_t n = 0; n < timelines; ++n) {
        const Timeline* timeline = getTimeline(n);
        // A missing timeline still takes its place, with no name and 0 moments, so positions in
        // this section match timeline indices.
        out.text(timeline ? timelineName(n) : nullptr);
        const int32_t moments = timeline ? timeline->momentCount() : 0;
        out.u32(uint32_t(moments));
        for (int32_t m = 0; m < moments; ++m) {
            out.i32(timeline->momentStep(m));
            writeCodeReference(out, momentCode(timeline->momentEvents(m)));
        }
    }
}

}  // namespace

void buildDebuggerState(Buffer& reply) {
    BufferDebuggerWriter out(reply);
    const int64_t start = out.position();
    out.u32(DebuggerReplyTag);
    out.u32(0);  // the total size, written last
    out.u32(DebuggerStateDumpReplyCode);
    out.u32(DebuggerStateDumpFormatA);
    out.u32(DebuggerStateDumpFormatB);
    out.u32(0);  // the platform value
    writeCodeBlocks(out);
    writeObjectTypes(out);
    writeScripts(out);
    writeNames(out);
    writeRooms(out);
    writeTimelines(out);
    const int64_t end = out.position();
    // The size word sits 4 bytes in, right after the tag. The size counts from the tag, so it
    // includes the tag and the size word themselves.
    out.seekTo(start + 4);
    out.u32(uint32_t(end - start));
    // Puts the position back at the end; writeDebuggerState takes the number of bytes to send from
    // it.
    out.seekTo(end);
}

void writeDebuggerState(Buffer& reply) {
    const int32_t start = reply.position;
    buildDebuggerState(reply);
    const int32_t size = reply.position - start;
    debugOutputStream.print("debugger state: %d bytes\n", size);
    // The dump may start partway into the buffer, so only the bytes from the starting position on
    // are sent.
    if (debuggerReplyHooks.send && size > 0 && reply.data())
        debuggerReplyHooks.send(reply.data() + start, size_t(size));
}

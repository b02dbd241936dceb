/*
 * Makes byte buffers callable from scripts. A handler takes a Call, reads its arguments by index,
 * turns a buffer id into a Buffer through the buffer table, forwards to the matching Buffer method
 * and leaves any answer in c.result. Handlers that answer with a status, id, size or position
 * store -1 first, so an early return after an error leaves that value in place. Operations that
 * make a buffer fill it before giving it an id, and the surface and vertex handlers go through
 * device hooks and the vertex copy functions. The table at the end ties script names to handlers,
 * and registration hands it over in one call.
 */
#include "io/buffer_builtins.h"

#include <cstdio>
#include <iterator>

#include "io/buffer.h"
#include "io/buffer_groups.h"
#include "io/buffer_hooks.h"
#include "io/buffer_table.h"
#include "io/buffer_vertex.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

namespace {

// Real ids, sizes and positions are not negative, so -1 cannot be mistaken for one of them.
// Buffer::write can also answer -1 for a refused value; a bad id differs from that by the error
// raised with it.
constexpr double kFailure = -1;

// The buffer named by argument i, or null after the invalid-buffer error.
Buffer* bufferArg(const Value* args, int32_t i = 0) {
    const int32_t id = getArgInt32(args, i);
    Buffer* b = getBuffer(id);
    if (!b) raiseInvalidBuffer(id);
    return b;
}

// The cast checks nothing: any integer becomes a BufferType, which the enum's fixed underlying
// type permits. Unknown codes therefore reach the Buffer methods, which must handle them, as
// bufferTypeSize does by giving 0.
BufferType typeArg(const Value* args, int32_t i) { return BufferType(getArgInt32(args, i)); }

// Tests the range only, not for a power of two, so 3 passes here.
bool alignmentInRange(int32_t alignment) { return alignment >= 1 && alignment <= 1024; }

// ---------------------------------------------------------------- create, delete, typed access

void create(Call& c) {
    setRealResult(c.result, kFailure);
    const int32_t size = getArgInt32(c.args, 0), kind = getArgInt32(c.args, 1), alignment = getArgInt32(c.args, 2);
    if (size <= 0) return raiseNamedBuiltinError("the size %d is not above 0", int(size));
    if (!alignmentInRange(alignment)) return raiseNamedBuiltinError("the alignment %d is not 1 to 1024", int(alignment));
    // The kind goes on as a plain integer because the accepted word 4 has no BufferKind name.
    const int32_t id = createBuffer(size, kind, alignment);
    // A negative id is not stored, so the -1 set at the start remains the answer.
    if (id >= 0) setRealResult(c.result, id);
}

// Looks the id up with getBuffer instead of bufferArg, so deleting an id that names no buffer
// returns quietly, without an error.
void destroy(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    Buffer* b = getBuffer(id);
    if (!b) return;
    // Holders counted by addUse still rely on this object and its memory; deleting it now would
    // leave them with dangling pointers. The count has to fall back to 0 first.
    if (b->useCount > 0) return raiseNamedBuiltinError("buffer %d is in use and cannot be deleted", int(id));
    deleteBuffer(id);
}

void write(Call& c) {
    setRealResult(c.result, kFailure);
    // The value is passed on as an unconverted Value, since only Buffer::write knows which types
    // accept it. Its status becomes the result: 0 for done, -1 for refused, -2 for no room.
    if (Buffer* b = bufferArg(c.args)) setRealResult(c.result, b->write(typeArg(c.args, 1), c.args[2]));
}

void read(Call& c) {
    Buffer* b = bufferArg(c.args);
    if (!b) return;
    // The value is read straight into the result slot, so the status itself is not given to the
    // script.
    const int32_t status = b->read(typeArg(c.args, 1), *c.result);
    // Both conditions are needed. The status alone would also catch F16 and unknown types, which
    // fail with Real 0 and raise no error here; the marker alone would catch an F64 that holds
    // exactly those bits and was read successfully. The kind is tested before the real field is
    // looked at.
    if (status != 0 && c.result->kind() == ValueKind::Real && c.result->real == BufferReadFailure) {
        // Replaces the internal failure marker, so that the script gets 0 and not -1.0e308.
        setRealResult(c.result, 0);
        raiseNamedBuiltinError("reading past the end of buffer %d", int(getArgInt32(c.args, 0)));
    }
}

void poke(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->poke(getArgInt32(c.args, 1), typeArg(c.args, 2), c.args[3]);
}

void peek(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->peek(getArgInt32(c.args, 1), typeArg(c.args, 2), *c.result);
}

// The base is 0 for the start, 1 for the current position and 2 for the end. The answer is the new
// position.
void seek(Call& c) {
    setRealResult(c.result, kFailure);
    if (Buffer* b = bufferArg(c.args))
        setRealResult(c.result, b->seek(BufferSeekBase(getArgInt32(c.args, 1)), getArgInt32(c.args, 2)));
}

// ---------------------------------------------------------------- files

void saveToFile(Call& c) {
    // Offset 0 with a negative count selects the whole buffer size, not just the used part.
    if (Buffer* b = bufferArg(c.args)) b->saveToFile(getArgString(c.args, 1), 0, -1);
}

void saveRangeToFile(Call& c) {
    if (Buffer* b = bufferArg(c.args))
        b->saveToFile(getArgString(c.args, 1), getArgInt32(c.args, 2), getArgInt32(c.args, 3));
}

// A new empty Grow buffer of alignment 1 filled by the operation; registered
// and its id the result on success, else destroyed with the one load error.
template <typename Fill>
void newFilledBuffer(Call& c, Fill fill) {
    setRealResult(c.result, kFailure);
    auto* b = new Buffer();
    // A Grow buffer of size 0 can take data of a length not known beforehand, so the fill
    // operation needs no size from its caller.
    b->initEmpty();
    if (!fill(*b)) {
        // The buffer has not been registered yet, so this function still owns it and no id can
        // refer to it.
        delete b;
        return raiseNamedBuiltinError("could not load the data into a new buffer");
    }
    // Registration comes last so that a script can only obtain an id for a filled buffer.
    setRealResult(c.result, registerBuffer(b));
}

void loadFromFile(Call& c) {
    const char* name = getArgString(c.args, 0);
    // The lambda captures name by reference, which is sound because newFilledBuffer runs it before
    // returning.
    newFilledBuffer(c, [&](Buffer& b) { return b.loadFromFile(name, 0, -1, 0); });
}

// Reads the file from its start to its end; the third argument is the offset in the buffer. Growth
// and wrapping depend on the kind of the existing buffer.
void loadInto(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->loadFromFile(getArgString(c.args, 1), 0, -1, getArgInt32(c.args, 2));
}

void loadRangeInto(Call& c) {
    if (Buffer* b = bufferArg(c.args))
        b->loadFromFile(getArgString(c.args, 1), getArgInt32(c.args, 2), getArgInt32(c.args, 3),
                        getArgInt32(c.args, 4));
}

// ---------------------------------------------------------------- ranges

void copyRange(Call& c) {
    // Both ids are looked up before either buffer is touched, and with getBuffer, so that a single
    // error covers the pair. When both are bad, the message names the source id.
    const int32_t sourceId = getArgInt32(c.args, 0), destinationId = getArgInt32(c.args, 3);
    Buffer* source = getBuffer(sourceId);
    Buffer* destination = getBuffer(destinationId);
    if (!source || !destination)
        return raiseNamedBuiltinError("%d is not a buffer", int(source ? destinationId : sourceId));
    // Stricter than Buffer::copyTo, which can copy a buffer onto itself by way of a snapshot.
    if (source == destination) return raiseNamedBuiltinError("the source and destination are the same buffer");
    source->copyTo(getArgInt32(c.args, 1), getArgInt32(c.args, 2), destination, getArgInt32(c.args, 4));
}

// An unknown id is a normal question here, so it gives false and no error.
void exists(Call& c) { setCopyResult(c.result, Value::makeBool(getBuffer(getArgInt32(c.args, 0)) != nullptr)); }

// Scripts pass the size last, but Buffer::fill takes it second, hence argument 4 before argument
// 2. Stride -1 puts copies at alignment boundaries and true zeroes the gaps: a U16 filled over 10
// bytes from offset 0 with alignment 4 lands at 0, 4 and 8, while bytes 2, 3, 6 and 7 become 0.
void fill(Call& c) {
    if (Buffer* b = bufferArg(c.args))
        b->fill(getArgInt32(c.args, 1), getArgInt32(c.args, 4), typeArg(c.args, 2), c.args[3], -1, true);
}

// Gives the full size of the buffer, not the end of the furthest byte written.
void size(Call& c) {
    setRealResult(c.result, kFailure);
    if (Buffer* b = bufferArg(c.args)) setRealResult(c.result, b->size);
}

void position(Call& c) {
    setRealResult(c.result, kFailure);
    if (Buffer* b = bufferArg(c.args)) setRealResult(c.result, b->position);
}

// When the new size is refused, the buffer keeps its old block and contents.
void resize(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->resize(getArgInt32(c.args, 1));
}

void md5Text(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->md5Text(*c.result, getArgInt32(c.args, 1), getArgInt32(c.args, 2));
}

void sha1Text(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->sha1Text(*c.result, getArgInt32(c.args, 1), getArgInt32(c.args, 2));
}

void base64Encode(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->base64Encode(*c.result, getArgInt32(c.args, 1), getArgInt32(c.args, 2));
}

// A null text makes base64Decode return false, which ends in the load error with no buffer
// registered.
void base64DecodeNew(Call& c) {
    const char* text = getArgString(c.args, 0);
    newFilledBuffer(c, [&](Buffer& b) { return b.base64Decode(text, 0, -1); });
}

void base64DecodeInto(Call& c) {
    if (Buffer* b = bufferArg(c.args)) b->base64Decode(getArgString(c.args, 1), getArgInt32(c.args, 2), -1);
}

void typeSize(Call& c) { setRealResult(c.result, bufferTypeSize(typeArg(c.args, 0))); }

// The address points into the buffer's current block. A resize moves the bytes to a new block and
// deletion ends the buffer, so an address obtained earlier must not be used after either.
void dataPointer(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    Buffer* b = getBuffer(id);
    if (!b) raiseNamedBuiltinError("%d is not a buffer: no data address", int(id));
    // Runs after the error as well, so a bad id gives a null pointer as the result.
    setCopyResult(c.result, Value::makePointer(b ? b->data() : nullptr));
}

// ---------------------------------------------------------------- surfaces

bool surfaceFound(int32_t id) { return bufferDeviceHooks.surfaceExists && bufferDeviceHooks.surfaceExists(id); }

void copyFromSurface(Call& c) {
    Buffer* b = bufferArg(c.args);
    if (!b) return;
    const int32_t surface = getArgInt32(c.args, 1);
    // With no surfaceExists hook installed, surfaceFound is false for every id, so this error is
    // raised before any pixel copy is tried.
    if (!surfaceFound(surface)) return raiseNamedBuiltinError("surface %d does not exist to copy from", int(surface));
    // The last argument is the padding per row: a surface 10 pixels wide with padding 8 takes 10 x
    // 4 + 8 = 48 bytes a row.
    b->copyFromSurface(surface, getArgInt32(c.args, 2), getArgInt32(c.args, 3), getArgInt32(c.args, 4));
}

void copyToSurface(Call& c) {
    Buffer* b = bufferArg(c.args);
    if (!b) return;
    const int32_t surface = getArgInt32(c.args, 1);
    if (!surfaceFound(surface)) return raiseNamedBuiltinError("surface %d does not exist to copy to", int(surface));
    // Arguments 3 and 2 are swapped on purpose: scripts give the ignored value before the offset,
    // while Buffer::copyToSurface takes the offset first. Argument 4 is not read.
    b->copyToSurface(surface, getArgInt32(c.args, 3), getArgInt32(c.args, 2));
}

// ---------------------------------------------------------------- vertex buffers

void reportVertexError(VertexCopyError e, int32_t vertexBuffer) {
    // Converted to int to match the %d in the messages.
    const int id = int(vertexBuffer);
    switch (e) {
        // Returning without an error here lets copyVertexRange pass its outcome on without testing
        // it first.
        case VertexCopyError::None: return;
        case VertexCopyError::MissingVertexBuffer: return raiseNamedBuiltinError("vertex buffer %d does not exist", id);
        case VertexCopyError::FrozenVertexBuffer: return raiseNamedBuiltinError("vertex buffer %d is frozen", id);
        case VertexCopyError::NoVertexData: return raiseNamedBuiltinError("vertex buffer %d has no vertex data", id);
        case VertexCopyError::NoVertexFormat: return raiseNamedBuiltinError("vertex buffer %d has no vertex format", id);
        case VertexCopyError::BadAlignment: return raiseNamedBuiltinError("the alignment is not 1 to 1024");
        case VertexCopyError::BadVertexCount: return raiseNamedBuiltinError("the vertex count is not above 0");
        case VertexCopyError::BadFirstVertex:
            return raiseNamedBuiltinError("the first vertex lies outside vertex buffer %d", id);
        case VertexCopyError::CreateFailed: return raiseNamedBuiltinError("the buffer could not be created");
        case VertexCopyError::BadDestination: return raiseNamedBuiltinError("the destination is not a buffer");
    }
}

void fromVertexBuffer(Call& c) {
    setRealResult(c.result, kFailure);
    const int32_t vb = getArgInt32(c.args, 0);
    int32_t id = -1;
    const VertexCopyError e = createBufferFromVertexBuffer(vb, getArgInt32(c.args, 1), getArgInt32(c.args, 2), &id);
    // The id is used only when the outcome is None; otherwise the result stays -1.
    if (e != VertexCopyError::None) return reportVertexError(e, vb);
    setRealResult(c.result, id);
}

void fromVertexRange(Call& c) {
    setRealResult(c.result, kFailure);
    const int32_t vb = getArgInt32(c.args, 0);
    int32_t id = -1;
    const VertexCopyError e = createBufferFromVertexRange(vb, getArgInt32(c.args, 1), getArgInt32(c.args, 2),
                                                          getArgInt32(c.args, 3), getArgInt32(c.args, 4), &id);
    if (e != VertexCopyError::None) return reportVertexError(e, vb);
    setRealResult(c.result, id);
}

void copyVertexRange(Call& c) {
    setRealResult(c.result, kFailure);
    const int32_t vb = getArgInt32(c.args, 0);
    const VertexCopyError e = copyVertexRangeToBuffer(vb, getArgInt32(c.args, 1), getArgInt32(c.args, 2),
                                                      getArgInt32(c.args, 3), getArgInt32(c.args, 4));
    reportVertexError(e, vb);
}

// The number in a row is its argument count and the text names the arguments in order. It must
// cover the highest index the handler reads: fill reads c.args[4], so its row says 5. The queue
// and group handlers come from the included headers.
const BuiltinTableRow Rows[] = {
    builtinRow<3, create, "size, kind, alignment">("buffer_create"),
    builtinRow<1, destroy, "id">("buffer_delete"),
    builtinRow<3, write, "id, type, value">("buffer_write"),
    builtinRow<2, read, "id, type">("buffer_read"),
    builtinRow<4, poke, "id, offset, type, value">("buffer_poke"),
    builtinRow<3, peek, "id, offset, type">("buffer_peek"),
    builtinRow<3, seek, "id, base, offset">("buffer_seek"),
    builtinRow<2, saveToFile, "id, file name">("buffer_save_to_file"),
    builtinRow<4, saveRangeToFile, "id, file name, offset, size">("buffer_save_range_to_file"),
    builtinRow<1, loadFromFile, "file name">("buffer_load_from_file"),
    builtinRow<3, loadInto, "id, file name, offset">("buffer_load_into"),
    builtinRow<5, loadRangeInto, "id, file name, source offset, size, destination offset">("buffer_load_range_into"),
    builtinRow<4, bufferQueueSave, "id, file name, offset, size">("buffer_queue_save"),
    builtinRow<4, bufferQueueLoad, "id, file name, offset, size">("buffer_queue_load"),
    builtinRow<1, bufferGroupBegin, "folder name">("buffer_group_begin"),
    builtinRow<0, bufferGroupEnd>("buffer_group_end"),
    builtinRow<2, bufferGroupOption, "key, value">("buffer_group_option"),
    builtinRow<5, copyRange, "source id, source offset, size, destination id, destination offset">("buffer_copy_range"),
    builtinRow<1, exists, "id">("buffer_exists"),
    builtinRow<5, fill, "id, offset, type, value, size">("buffer_fill"),
    builtinRow<1, size, "id">("buffer_size"),
    builtinRow<1, position, "id">("buffer_position"),
    builtinRow<2, resize, "id, new size">("buffer_resize"),
    builtinRow<3, md5Text, "id, offset, size">("buffer_md5_text"),
    builtinRow<3, sha1Text, "id, offset, size">("buffer_sha1_text"),
    builtinRow<3, base64Encode, "id, offset, size">("buffer_base64_encode"),
    builtinRow<1, base64DecodeNew, "text">("buffer_base64_decode_new"),
    builtinRow<3, base64DecodeInto, "id, text, offset">("buffer_base64_decode_into"),
    builtinRow<1, typeSize, "type">("buffer_type_size"),
    builtinRow<1, dataPointer, "id">("buffer_data_pointer"),
    builtinRow<5, copyFromSurface, "id, surface id, ignored, offset, row padding">("buffer_copy_from_surface"),
    builtinRow<5, copyToSurface, "id, surface id, ignored, offset, ignored">("buffer_copy_to_surface"),
    builtinRow<3, fromVertexBuffer, "vertex buffer id, kind, alignment">("buffer_from_vertex_buffer"),
    builtinRow<5, fromVertexRange, "vertex buffer id, kind, alignment, first vertex, vertex count">("buffer_from_vertex_range"),
    builtinRow<5, copyVertexRange, "vertex buffer id, first vertex, vertex count, buffer id, destination offset">("buffer_copy_vertex_range"),
};
// Adding or dropping a row stops the build until this count is changed to match.
static_assert(std::size(Rows) == 35);

}  // namespace

// Rows has static storage, so it stays valid after this call returns.
void registerBufferBuiltins() { registerBuiltinTable(Rows); }

/*
 * Creates, fills, draws and freezes vertex buffers for scripts. A buffer is opened with a format,
 * filled one element at a time and closed, which moves the format from writingFormat to
 * contentFormat; after that it can be drawn or frozen. Writers, draw and freeze exist in two
 * forms: a checking one that raises errors when this order is broken, and a fast one that skips
 * quietly. selectVertexWriterChecking swaps them under the same script names, so a change to the
 * bytes one form writes has to be made in the other too.
 */
#include "graphics/builtins/vertex_buffer_builtins.h"

#include <cstring>

#include "data/background.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

namespace {

// Both sizes are in bytes and set only the starting capacity, as a full buffer grows through
// reserve. At 20 bytes a vertex the default holds 1638 vertices.
constexpr uint32_t kDefaultCapacity = 32768;
constexpr uint32_t kSmallestCapacity = 256;

// Every error of this family ends the game; each names the built-in.
bool countIs(int32_t argumentCount, int32_t expected) {
    if (argumentCount == expected) return true;
    raiseBuiltinError("%s: takes %d arguments, %d given", currentBuiltinName(), expected, argumentCount);
    return false;
}

// The buffer of the first argument, or null after the error (no buffer, or a frozen one when refused).
VertexBuffer* existing(const Value* args, bool frozenAllowed) {
    const uint32_t id = getArgUInt32(args, 0);
    VertexBuffer* buffer = getVertexBuffer(int32_t(id));
    if (!buffer) {
        raiseBuiltinError("%s: vertex buffer %u does not exist", currentBuiltinName(), id);
        return nullptr;
    }
    // Existence is tested first, since the flag can be read only from a real buffer. Callers that
    // write, close or freeze pass false; draw, free and the queries pass true.
    if (buffer->frozen && !frozenAllowed) {
        raiseBuiltinError("%s: vertex buffer %u is frozen", currentBuiltinName(), id);
        return nullptr;
    }
    return buffer;
}

// The validating bodies check their own argument count, which each row
// gives once: a wrong count is this family's fatal error, not the registry's.
using CountedBody = void (*)(Value* result, int32_t argumentCount, Value* args, int32_t expected);
template <int32_t N, CountedBody Body>
void countedEntry(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* args) {
    Body(result, argumentCount, args, N);
}
// N goes into both the row and the body's expected count, so the registered and the checked number
// cannot drift apart.
template <int32_t N, CountedBody Body, ArgumentNames Names = "">
constexpr BuiltinTableRow countedRow(const char* name) {
    static_assert(Names.fits(N), "a row names each of its arguments once");
    return refusingMore({name, countedEntry<N, Body>, N, 0, Names.rowText()});
}

// ---------------------------------------------------------------- lifetime

void newBuffer(Value* result, int32_t argumentCount, Value*, int32_t expected) {
    // The failure value is set first and stays unless a later step replaces it, so an early return
    // leaves a defined result.
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    setRealResult(result, createVertexBuffer(kDefaultCapacity));
}

void newSized(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    uint32_t size = getArgUInt32(args, 0);
    // Small requests are raised to the minimum: 100 becomes 256, while 1000 stays 1000.
    setRealResult(result, createVertexBuffer(size < kSmallestCapacity ? kSmallestCapacity : size));
}

void freeBuffer(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    // A frozen buffer may be freed. The result is -1 after a successful free as well, so it does
    // not tell success from failure.
    if (existing(args, true)) deleteVertexBuffer(int32_t(getArgUInt32(args, 0)));
}

void openWrite(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    VertexBuffer* buffer = existing(args, false);
    if (!buffer) return;
    const int32_t handle = getArgInt32(args, 1);
    VertexFormat* format = getVertexFormat(handle);
    if (!format) {
        raiseBuiltinError("%s: vertex format %d does not exist", currentBuiltinName(), handle);
        return;
    }
    // Opening starts the content over: length and counters return to 0, while data and capacity
    // are left alone for reuse. contentFormat is not touched here; closeWrite replaces it.
    buffer->writingFormat = format;
    buffer->elementsPerVertex = format->elementCount;
    buffer->length = 0;
    buffer->writtenMask = 0;
    buffer->elementIndex = 0;
    buffer->vertexCount = 0;
    buffer->state = VertexBufferState::Open;
    setRealResult(result, 0);
}

void closeWrite(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    VertexBuffer* buffer = existing(args, false);
    if (!buffer) return;
    // A non-zero mask means that the current vertex has some of its elements but not yet the rest.
    // After the error the buffer is still open, with nothing changed.
    if (buffer->writtenMask != 0) {
        raiseBuiltinError("%s: vertex buffer %u ends in a partly written vertex", currentBuiltinName(),
                          getArgUInt32(args, 0));
        return;
    }
    // Moving the format is what marks the content as finished: the writers require writingFormat,
    // and draw requires contentFormat. Without a writingFormat, null moves across and the state
    // becomes Empty.
    buffer->contentFormat = buffer->writingFormat;
    buffer->writingFormat = nullptr;
    buffer->state = buffer->contentFormat ? VertexBufferState::Closed : VertexBufferState::Empty;
    setRealResult(result, 0);
}

// ---------------------------------------------------------------- validating writers

template <int32_t Usage, int32_t Type, int32_t Floats>
void putFloats(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    VertexBuffer* buffer = checkVertexBufferWrite(result, argumentCount, args, expected);
    if (!buffer) return;
    // Sized for the widest form, so Floats must not exceed 4.
    float values[4];
    for (int32_t i = 0; i < Floats; ++i) values[i] = getArgFloat(args, i + 1);
    // With Usage 0 the element is claimed by its type alone. putFloats<1, 3, 3> claims by usage 1
    // and type 3, then copies three floats, 12 bytes; if the claim gives null, nothing is written.
    uint8_t* at = Usage ? buffer->claimElement(Usage, Type) : buffer->claimElementOfType(Type);
    if (at) std::memcpy(at, values, sizeof(float) * Floats);
}

void putColour(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    VertexBuffer* buffer = checkVertexBufferWrite(result, argumentCount, args, expected);
    if (!buffer) return;
    const uint32_t packed = packColourWithAlpha(getArgUInt32(args, 1), getArgFloat(args, 2));
    // Usage and type are the same as in putPacked, so both writers fill the same kind of 4-byte
    // element and differ only in how the value is made.
    if (uint8_t* at = buffer->claimElement(2, 5)) std::memcpy(at, &packed, 4);
}

void putPacked(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    VertexBuffer* buffer = checkVertexBufferWrite(result, argumentCount, args, expected);
    if (!buffer) return;
    const uint32_t packed = getArgUInt32(args, 1);
    if (uint8_t* at = buffer->claimElement(2, 5)) std::memcpy(at, &packed, 4);
}

void putBytes(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    VertexBuffer* buffer = checkVertexBufferWrite(result, argumentCount, args, expected);
    if (!buffer) return;
    uint8_t bytes[4];
    // Only the low 8 bits count, so 300 is stored as 44. Going through an array keeps the bytes in
    // argument order on any machine, which a packed integer would not.
    for (int32_t i = 0; i < 4; ++i) bytes[i] = uint8_t(getArgUInt32(args, i + 1));
    if (uint8_t* at = buffer->claimElementOfType(6)) std::memcpy(at, bytes, 4);
}

// ---------------------------------------------------------------- drawing and freezing

void draw(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    VertexBuffer* buffer = existing(args, true);
    if (!buffer) return;
    if (!buffer->contentFormat) {
        raiseBuiltinError("%s: vertex buffer %u has no content to draw", currentBuiltinName(), getArgUInt32(args, 0));
        return;
    }
    const int32_t kind = getArgInt32(args, 1);
    // A frozen buffer is drawn by the device as it is, which has no fans.
    if (kind < 1 || kind > (buffer->frozen ? 5 : 6)) {
        raiseBuiltinError("%s: primitive kind %d cannot draw %s vertex buffer", currentBuiltinName(), kind,
                          buffer->frozen ? "a frozen" : "a");
        return;
    }
    submitVertexBuffer(buffer, kind, getArgTexture(args, 2, kNoTextureHandle));
}

void makeStatic(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    VertexBuffer* buffer = existing(args, false);
    if (!buffer) return;
    // writingFormat is held from open to close, so this refuses a buffer whose content may still
    // change.
    if (buffer->writingFormat) {
        raiseBuiltinError("%s: vertex buffer %u is still open for writing", currentBuiltinName(), getArgUInt32(args, 0));
        return;
    }
    freezeVertexBuffer(buffer);
}

// ---------------------------------------------------------------- queries and creation from buffers

void vertexTotal(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    // Failure gives 0 here and not -1, so the result alone does not tell an error from a buffer
    // without vertices.
    setRealResult(result, 0);
    if (!countIs(argumentCount, expected)) return;
    if (VertexBuffer* buffer = existing(args, true)) setRealResult(result, buffer->vertexCount);
}

void byteCapacity(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    // This is the allocated size in bytes; the part in use is length.
    if (VertexBuffer* buffer = existing(args, true)) setRealResult(result, buffer->capacity);
}

void newFromBuffer(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    setRealResult(result, createVertexBufferFromBuffer(getArgInt32(args, 0), getArgInt32(args, 1)));
}

void newFromBufferRange(Value* result, int32_t argumentCount, Value* args, int32_t expected) {
    setRealResult(result, -1);
    if (!countIs(argumentCount, expected)) return;
    setRealResult(result, createVertexBufferFromBufferRange(getArgInt32(args, 0), getArgInt32(args, 1),
                                                            getArgInt32(args, 2), getArgInt32(args, 3)));
}

// ---------------------------------------------------------------- fast forms
// No validation: a bad id, or a buffer that is not open (writers), without
// content (draw) or not closed (freeze), does nothing; one compare each.

// Room for size bytes at the end of an open buffer, grown as the validating path grows it.
inline uint8_t* fastAppend(VertexBuffer* buffer, uint32_t size) {
    // The sum is made in 64 bits because 32 would wrap: a length of 4294967290 plus 16 would
    // become 10 and seem to fit. reserve runs only when room is short, and if it fails no element
    // is counted.
    if (uint64_t(buffer->length) + size > buffer->capacity && !buffer->reserve(size)) return nullptr;
    // Taken after reserve, because growing may move the data and leave an earlier address
    // dangling.
    uint8_t* at = buffer->data + buffer->length;
    buffer->length += size;
    // With three elements per vertex, the third append raises elementIndex from 2 to 3, which sets
    // it back to 0 and adds one vertex. Usage and type are not compared with the format, so the
    // script must write elements in the format's order.
    if (++buffer->elementIndex >= buffer->elementsPerVertex) {
        buffer->elementIndex = 0;
        ++buffer->vertexCount;
    }
    return at;
}

template <int32_t Floats>
void fastFloats(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    // The buffer is used without a null test, so for a bad id vertexBufferOrNone must answer one
    // that is not Open. The values are read only after this compare, so a skipped call reads just
    // the id.
    if (buffer->state != VertexBufferState::Open) return;
    float values[4];
    for (int32_t i = 0; i < Floats; ++i) values[i] = getArgFloat(c.args, i + 1);
    if (uint8_t* at = fastAppend(buffer, sizeof(float) * Floats)) std::memcpy(at, values, sizeof(float) * Floats);
}

void fastColour(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    if (buffer->state != VertexBufferState::Open) return;
    // Packs with the same function as putColour, so switching forms does not change the stored
    // colour.
    const uint32_t packed = packColourWithAlpha(getArgUInt32(c.args, 1), getArgFloat(c.args, 2));
    if (uint8_t* at = fastAppend(buffer, 4)) std::memcpy(at, &packed, 4);
}

void fastPacked(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    if (buffer->state != VertexBufferState::Open) return;
    const uint32_t packed = getArgUInt32(c.args, 1);
    if (uint8_t* at = fastAppend(buffer, 4)) std::memcpy(at, &packed, 4);
}

void fastBytes(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    if (buffer->state != VertexBufferState::Open) return;
    uint8_t bytes[4];
    for (int32_t i = 0; i < 4; ++i) bytes[i] = uint8_t(getArgUInt32(c.args, i + 1));
    if (uint8_t* at = fastAppend(buffer, 4)) std::memcpy(at, bytes, 4);
}

void fastDraw(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    if (!buffer->contentFormat) return;
    // The kind goes on as given; keeping it in the range that the checking draw enforces is up to
    // the script.
    submitVertexBuffer(buffer, getArgInt32(c.args, 1), getArgTexture(c.args, 2, kNoTextureHandle));
}

void fastMakeStatic(Call& c) {
    VertexBuffer* buffer = vertexBufferOrNone(getArgInt32(c.args, 0));
    // This one compare rules out both a buffer still open and one without content.
    if (buffer->state != VertexBufferState::Closed) return;
    freezeVertexBuffer(buffer);
}

// The rebindable rows: name, validating body, fast body.
struct WriterRow {
    // Must equal a name in kVertexBufferRows, because rebinding finds the built-in by it.
    const char* name;
    BuiltinFunction checking;
    BuiltinFunction fast;
};
// The checking column repeats what kVertexBufferRows registers under the same name, so a change to
// a writer's arguments has to be made in both columns here and in that table. The counts include
// the buffer id: x and y make 3.
const WriterRow kWriterRows[] = {
    {"vertex_buffer_put_xy", countedEntry<3, putFloats<1, 2, 2>>, entry<3, fastFloats<2>>},
    {"vertex_buffer_put_xyz", countedEntry<4, putFloats<1, 3, 3>>, entry<4, fastFloats<3>>},
    {"vertex_buffer_put_rgb_alpha", countedEntry<3, putColour>, entry<3, fastColour>},
    {"vertex_buffer_put_packed_argb", countedEntry<2, putPacked>, entry<2, fastPacked>},
    {"vertex_buffer_put_uv", countedEntry<3, putFloats<4, 2, 2>>, entry<3, fastFloats<2>>},
    {"vertex_buffer_put_normal_vector", countedEntry<4, putFloats<3, 3, 3>>, entry<4, fastFloats<3>>},
    {"vertex_buffer_put_f1", countedEntry<2, putFloats<0, 1, 1>>, entry<2, fastFloats<1>>},
    {"vertex_buffer_put_f2", countedEntry<3, putFloats<0, 2, 2>>, entry<3, fastFloats<2>>},
    {"vertex_buffer_put_f3", countedEntry<4, putFloats<0, 3, 3>>, entry<4, fastFloats<3>>},
    {"vertex_buffer_put_f4", countedEntry<5, putFloats<0, 4, 4>>, entry<5, fastFloats<4>>},
    {"vertex_buffer_put_bytes4", countedEntry<5, putBytes>, entry<5, fastBytes>},
    {"vertex_buffer_draw", countedEntry<3, draw>, entry<3, fastDraw>},
    {"vertex_buffer_make_static", countedEntry<1, makeStatic>, entry<1, fastMakeStatic>},
};

// Scripts start with the checking bodies, as these are the ones registered; the fast ones come in
// only through selectVertexWriterChecking.
const BuiltinTableRow kVertexBufferRows[] = {
    countedRow<0, newBuffer>("vertex_buffer_new"),
    countedRow<1, newSized, "size">("vertex_buffer_new_sized"),
    countedRow<1, freeBuffer, "id">("vertex_buffer_free"),
    countedRow<2, openWrite, "id, format">("vertex_buffer_open_write"),
    countedRow<1, closeWrite, "id">("vertex_buffer_close_write"),  // 5
    countedRow<3, putFloats<1, 2, 2>, "id, x, y">("vertex_buffer_put_xy"),
    countedRow<4, putFloats<1, 3, 3>, "id, x, y, z">("vertex_buffer_put_xyz"),
    countedRow<3, putColour, "id, colour, alpha">("vertex_buffer_put_rgb_alpha"),
    countedRow<2, putPacked, "id, packed colour">("vertex_buffer_put_packed_argb"),
    countedRow<3, putFloats<4, 2, 2>, "id, u, v">("vertex_buffer_put_uv"),  // 10
    countedRow<4, putFloats<3, 3, 3>, "id, x, y, z">("vertex_buffer_put_normal_vector"),
    countedRow<2, putFloats<0, 1, 1>, "id, f1">("vertex_buffer_put_f1"),
    countedRow<3, putFloats<0, 2, 2>, "id, f1, f2">("vertex_buffer_put_f2"),
    countedRow<4, putFloats<0, 3, 3>, "id, f1, f2, f3">("vertex_buffer_put_f3"),
    countedRow<5, putFloats<0, 4, 4>, "id, f1, f2, f3, f4">("vertex_buffer_put_f4"),  // 15
    countedRow<5, putBytes, "id, byte 1, byte 2, byte 3, byte 4">("vertex_buffer_put_bytes4"),
    countedRow<3, draw, "id, kind, texture">("vertex_buffer_draw"),
    countedRow<1, makeStatic, "id">("vertex_buffer_make_static"),
    countedRow<1, vertexTotal, "id">("vertex_buffer_vertex_total"),
    countedRow<1, byteCapacity, "id">("vertex_buffer_byte_capacity"),  // 20
    countedRow<2, newFromBuffer, "buffer, format">("vertex_buffer_new_from_buffer"),
    countedRow<4, newFromBufferRange, "buffer, format, source offset, vertex count">(
        "vertex_buffer_new_from_buffer_range"),
};

}  // namespace

VertexBuffer* checkVertexBufferWrite(Value* result, int32_t argumentCount, const Value* arguments, int32_t expected) {
    // The writers above do not set the result again, so a script gets 0 whether or not the element
    // was stored.
    setRealResult(result, 0);
    if (!countIs(argumentCount, expected)) return nullptr;
    VertexBuffer* buffer = existing(arguments, false);
    if (!buffer) return nullptr;
    // openWrite sets this format and closeWrite clears it, so a buffer that passes has a format to
    // claim elements from.
    if (!buffer->writingFormat) {
        raiseBuiltinError("%s: vertex buffer %u is not open for writing", currentBuiltinName(),
                          getArgUInt32(arguments, 0));
        return nullptr;
    }
    return buffer;
}

void registerVertexBufferBuiltins() { registerBuiltinTable(kVertexBufferRows); }

void selectVertexWriterChecking(bool checking) {
    // Only the names in kWriterRows are switched; creating, opening, closing, freeing and the
    // queries keep their checks in both modes.
    for (const WriterRow& row : kWriterRows) rebindBuiltin(row.name, checking ? row.checking : row.fast);
}

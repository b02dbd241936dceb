/*
 * Lets scripts build a vertex format one element at a time and get a handle for it. The steps
 * share vertexFormatBuilder, so one format at most is under construction: open allocates it, the
 * appends add to it, and close registers it, makes its device declaration and empties the builder.
 * A call out of that order raises an error and leaves the builder as it was. Freeing goes by
 * handle and does not use the builder.
 */
#include "graphics/builtins/vertex_format_builtins.h"

#include <cstdint>

#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_format.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

constexpr int32_t kMostElements = 32;

// Every row checks its own argument count: a format built-in given the
// wrong count reports it and does nothing.
template <int32_t N, void (*Body)(Value*, Value*)>
void countedEntry(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* args) {
    // Set before anything can fail, so a wrong count or a refused call returns -1. Of the counted
    // bodies just close overwrites it; a successful open or append returns -1 as well.
    setRealResult(result, -1);
    if (argumentCount != N) {
        if (N == 0) raiseNamedBuiltinError("takes no arguments, %d given", argumentCount);
        else raiseNamedBuiltinError("takes %d arguments, %d given", N, argumentCount);
        return;
    }
    Body(result, args);
}
template <int32_t N, void (*Body)(Value*, Value*)>
constexpr BuiltinTableRow countedRow(const char* name) {
    return refusingMore({name, countedEntry<N, Body>, N, 0});
}

void open(Value*, Value*) {
    VertexFormatBuilder& b = vertexFormatBuilder;
    if (b.open) {
        raiseNamedBuiltinError("a vertex format is already open; close it first");
        return;
    }
    b.open = new VertexFormat{};
    b.nextBit = 1;
}

void close(Value* result, Value*) {
    VertexFormatBuilder& b = vertexFormatBuilder;
    if (!b.open) {
        raiseNamedBuiltinError("no vertex format is open");
        return;
    }
    // The pointer that registration returns, not b.open, is the one used from here on.
    VertexFormat* format = registerVertexFormat(b.open);
    createVertexDeclaration(format);
    b = VertexFormatBuilder{};
    setRealResult(result, format->handle);
}

// The format to append to, or null after the error.
VertexFormat* appendable() {
    VertexFormatBuilder& b = vertexFormatBuilder;
    if (!b.open) {
        raiseNamedBuiltinError("no vertex format is open");
        return nullptr;
    }
    // nextBit starts at 1 and doubles with each append, so the third element gets 4. Zero means
    // the bit has been shifted out and the format is full.
    if (b.nextBit == 0) {
        raiseNamedBuiltinError("a vertex format holds at most %d elements", kMostElements);
        return nullptr;
    }
    return b.open;
}

void append(VertexFormat* format, int32_t type, int32_t usage) {
    format->addElement(type, usage, vertexFormatBuilder.nextBit);
    vertexFormatBuilder.nextBit <<= 1;
}

template <int32_t Type, int32_t Usage>
void appendFixed(Value*, Value*) {
    if (VertexFormat* format = appendable()) append(format, Type, Usage);
}

void appendElement(Value*, Value* args) {
    // Checked before the arguments are read, so a script with no open format hears about that
    // first. A refused type or usage uses up no bit.
    VertexFormat* format = appendable();
    if (!format) return;
    const int32_t type = getArgInt32(args, 0), usage = getArgInt32(args, 1);
    if (type < 1 || type > 6) {
        raiseNamedBuiltinError("element type %d is not one of 1 to 6", type);
        return;
    }
    if (usage < 1 || usage > 14) {
        raiseNamedBuiltinError("element usage %d is not one of 1 to 14", usage);
        return;
    }
    append(format, type, usage);
}

// A wrong count or a handle that is not a number ends the game; a handle of
// no format changes nothing.
void freeFormat(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* args) {
    setRealResult(result, -1);
    if (argumentCount != 1) {
        raiseBuiltinError("%s: takes 1 argument, %d given", currentBuiltinName(), argumentCount);
        return;
    }
    if (!args[0].is(ValueKind::Real)) {
        raiseBuiltinError("%s: the vertex format handle must be a number", currentBuiltinName());
        return;
    }
    const double handle = args[0].real;
    // The range test precedes the cast because converting a double that int32_t cannot hold is
    // undefined; NaN fails it too. The cast drops a fraction, so a valid handle plus 0.5 still
    // finds the format, and the comparison below then rejects it.
    VertexFormat* format = handle >= kVertexFormatHandleBit && handle <= INT32_MAX ? getVertexFormat(int32_t(handle))
                                                                                  : nullptr;
    if (!format || double(format->handle) != handle) return;
    // Queued drawing goes out while the declaration still exists.
    flushBatch();
    releaseVertexDeclaration(format);
    destroyVertexFormat(format);
}

// The template pairs are type and usage, so <2, 4> appends the same element as
// vertex_format_append_element with 2 and 4.
const BuiltinTableRow kVertexFormatRows[] = {
    countedRow<0, open>("vertex_format_open"),
    {"vertex_format_free", freeFormat, 1, 0, "handle"},
    countedRow<0, close>("vertex_format_close"),
    countedRow<0, appendFixed<2, 1>>("vertex_format_append_xy"),
    countedRow<0, appendFixed<3, 1>>("vertex_format_append_xyz"),
    countedRow<0, appendFixed<5, 2>>("vertex_format_append_rgba"),
    countedRow<0, appendFixed<3, 3>>("vertex_format_append_normal_vector"),
    countedRow<0, appendFixed<2, 4>>("vertex_format_append_uv"),
    countedRow<0, appendFixed<2, 4>>("vertex_format_append_texcoord_pair"),
    {"vertex_format_append_element", countedEntry<2, appendElement>, 2, 0, "type, usage"},
};

}  // namespace

void registerVertexFormatBuiltins() { registerBuiltinTable(kVertexFormatRows); }

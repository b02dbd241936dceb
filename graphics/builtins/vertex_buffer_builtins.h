#pragma once
// The vertex_buffer built-ins: buffers made, written element by element,
// closed, drawn, frozen and freed by scripts; the writers in a validating and
// a fast form, one switch choosing between them.
#include <cstdint>

#include "vm/value.h"

struct VertexBuffer;

void registerVertexBufferBuiltins();
// Binds the thirteen writer names (and the draw and freeze) to the validating
// bodies (true, as registered) or the fast ones.
void selectVertexWriterChecking(bool checking);
// The validating writers' common checks: the argument count, the id, a frozen
// buffer, a buffer not open for writing. The buffer, or null after the fatal error.
VertexBuffer* checkVertexBufferWrite(Value* result, int32_t argumentCount, const Value* arguments, int32_t expected);

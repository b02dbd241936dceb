#pragma once
// The id table through which scripts and other subsystems name buffers. An id
// is the buffer's index in the table; a free slot holds nothing.
#include <cstdint>

#include "io/buffer.h"

// The first free id, growing the table (to 32 slots, then doubling); the slot
// stays free until something is stored in it.
int32_t allocateBufferSlot();
// A new zero-filled buffer of size bytes, registered; its id. Kind 3 makes a
// ByteBuffer, a negative kind a Fixed buffer; a kind above 4 raises the fatal
// built-in error, stores nothing and gives -1 (as does a size past the limit).
int32_t createBuffer(int32_t size, int32_t kind, int32_t alignment);
// A Fixed buffer of alignment 1 over the caller's bytes, registered; its id.
// The bytes are freed with the buffer only when owns is set.
int32_t createBufferOverMemory(void* data, int32_t size, bool owns);
// Registers a buffer made elsewhere (the table owns it from then on); its id.
int32_t registerBuffer(Buffer* buffer);
// The buffer of a live id; null for a negative id, one past the table or a free slot.
Buffer* getBuffer(int32_t id);
// Destroys the buffer of a live id and frees its slot; anything else is ignored.
void deleteBuffer(int32_t id);
// The buffer family's one non-fatal error for an id that names no buffer.
void raiseInvalidBuffer(int32_t id);
// A typed write to the buffer of an id and its status; a dead id raises the
// non-fatal invalid-buffer error and gives -1.
int32_t writeBufferById(int32_t id, BufferType type, const Value& value);

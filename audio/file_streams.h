#pragma once
// Streams a script opens from Ogg files in the save area or the bundle:
// sound ids 300000 + slot of the file-stream table.
#include <cstdint>

// Opens the file (save area first, then the bundle); the new id, or -1 when
// neither holds it or the table is full.
int32_t createStreamFromFile(const char* path);
// Stops every voice of the stream at once and marks the record freed (the
// stream update reclaims it); 1, or -1 for an id that names no stream.
int32_t freeStream(int32_t id);
// Destroys freed records that no active decoder slot still reads.
void reclaimFreedFileStreams();

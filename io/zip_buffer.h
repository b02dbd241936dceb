#pragma once
// Zip archives whose bytes are a buffer's bytes 0 .. used size, read through
// the zip library with the buffer as its source. The archive holds a use of
// the buffer from opening to closing, so the buffer cannot be deleted meanwhile.
#include <zip.h>

class Buffer;

// The archive (read-only), or null with the library's error code in
// *errorCode. A used size of 0 gives an empty archive. flags may ask for
// ZIP_CHECKCONS; other open flags are ignored.
zip_t* openZipFromBuffer(Buffer* buffer, int flags, int* errorCode);

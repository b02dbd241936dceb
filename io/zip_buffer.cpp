/*
 * Lets the zip library read an archive straight out of a Buffer by answering its source commands
 * in one callback. openZipFromBuffer pairs the buffer with a read offset in a heap-allocated
 * state, which the library hands back with each command. Open resets the offset, read and seek
 * move it, and free ends the state's life. Read, stat and seek take their length from
 * sourceLength, so they agree on where the bytes end.
 */
#include "io/zip_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "io/buffer.h"

namespace {

// The source's state: the buffer and the read offset into its used bytes.
struct BufferZipSource {
    Buffer* buffer;
    int64_t offset = 0;
    zip_error_t error;
};

// Clamps used to 0 .. size: used 1200 in a buffer of size 1000 gives 1000, and a negative value
// gives 0.
int64_t sourceLength(const BufferZipSource& s) { return std::max(0, std::min(s.buffer->used, s.buffer->size)); }

zip_int64_t bufferSourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<BufferZipSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            s->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Reads go through the buffer's own seek and stream read, bounded by the used size.
            const int64_t available = std::max<int64_t>(0, sourceLength(*s) - s->offset);
            // The request is capped to INT32_MAX because readBytes takes a 32-bit count. With 1000
            // bytes and offset 900, a request for 4096 reads 100; the next one returns 0, the end
            // of the data.
            const int64_t n = std::min<int64_t>({int64_t(std::min<zip_uint64_t>(length, INT32_MAX)), available});
            if (n <= 0) return 0;
            s->buffer->seek(BufferSeekBase::Start, int32_t(s->offset));
            const int32_t got = s->buffer->readBytes(data, 1, int32_t(n));
            s->offset += got;
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(sourceLength(*s));
            st->comp_size = st->size;
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, length);
        case ZIP_SOURCE_FREE:
            s->buffer->dropUse();
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Seeking to -22 from the end of 1000 bytes gives 978. A target outside the data gives
            // a negative result, and the offset stays where it was.
            const zip_int64_t to = zip_source_seek_compute_offset(zip_uint64_t(s->offset), zip_uint64_t(sourceLength(*s)),
                                                                  data, length, &s->error);
            if (to < 0) return -1;
            s->offset = to;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return s->offset;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            // Writing is refused.
            zip_error_set(&s->error, ZIP_ER_RDONLY, 0);
            return -1;
    }
}

}  // namespace

zip_t* openZipFromBuffer(Buffer* buffer, int flags, int* errorCode) {
    if (errorCode) *errorCode = ZIP_ER_OK;
    zip_error_t error;
    zip_error_init(&error);
    if (!buffer) {
        if (errorCode) *errorCode = ZIP_ER_INVAL;
        return nullptr;
    }
    auto* state = new BufferZipSource{buffer, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(bufferSourceCallback, state, &error);
    if (!source) {
        // Without a source no ZIP_SOURCE_FREE will arrive, so the state is deleted here. The
        // buffer's use is not taken yet and needs no dropUse.
        zip_error_fini(&state->error);
        delete state;
        if (errorCode) *errorCode = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    // From here the source owns the state and its use of the buffer; freeing the source drops both.
    buffer->addUse();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | (flags & ZIP_CHECKCONS), &error);
    if (!archive) {
        if (errorCode) *errorCode = zip_error_code_zip(&error);
        // A failed open leaves the source with the caller. Freeing it runs the ZIP_SOURCE_FREE
        // case, which also balances the addUse above.
        zip_source_free(source);
    }
    zip_error_fini(&error);
    return archive;
}

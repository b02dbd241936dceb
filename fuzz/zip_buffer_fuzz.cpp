// libFuzzer target over zip archives held in buffers: the input's bytes are a
// buffer's bytes; the archive is opened (with and without the consistency
// check) and every entry is read to its end, at most 1 MiB each.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/buffer.h"
#include "io/zip_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    Buffer buffer;
    if (!buffer.initAllocated(int32_t(size), BufferKind::Fixed, 1)) return 0;
    if (size > 0) std::memcpy(buffer.dataBytes, data, size);
    for (int flags : {0, int(ZIP_CHECKCONS)}) {
        int error = 0;
        zip_t* archive = openZipFromBuffer(&buffer, flags, &error);
        if (!archive) continue;
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        std::vector<uint8_t> chunk(4096);
        for (zip_int64_t i = 0; i < count && i < 256; ++i) {
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            if (!file) continue;
            size_t total = 0;
            for (zip_int64_t n; total < (1u << 20) && (n = zip_fread(file, chunk.data(), chunk.size())) > 0;)
                total += size_t(n);
            zip_fclose(file);
        }
        zip_discard(archive);
        if (buffer.useCount != 0) __builtin_trap();
    }
    return 0;
}

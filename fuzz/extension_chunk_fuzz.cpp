// libFuzzer target over the extension records: the first byte picks the reader
// (0 a data file whose EXTN chunk is read, 1 an extension file in its stream form).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "data/byte_reader.h"
#include "data/chunk_table.h"
#include "data/memory_stream.h"
#include "net/extensions.h"

// Feeds untrusted bytes to one of two readers, then uses what was read. The data-file path fills
// the shared extensionPackages table, queries it and empties it; the stream path keeps its records
// in locals and copies and rewrites one only if it was read.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

namespace {

void readDataFile(const uint8_t* data, size_t size) {
    // The vector holds exactly size bytes, so a sanitizer build can catch a read past the input's
    // end.
    std::vector<uint8_t> block(data, data + size);
    DataError error;
    walkFormChunks(block.data(), uint32_t(block.size()), error, "fuzz", [&](ChunkTag tag, uint32_t at, uint32_t length) {
        // Other chunks return true to keep the walk going; the first EXTN chunk is loaded and ends
        // it with false.
        if (!(tag == makeChunkTag("EXTN"))) return true;
        ByteReader chunk = ByteReader::forChunk(block.data(), uint32_t(block.size()), at, length, &error, "fuzz", tag);
        loadExtensionChunk(chunk);
        return false;
    });
    // Whatever was read answers the lookups.
    for (const auto& package : extensionPackages)
        if (package)
            for (const auto& file : package->files)
                for (const auto& function : file->functions) {
                    findExtensionFunctionId(function->name.c_str());
                    function->kindAt(function->argumentCount);
                }
    // The table outlives this call, so leftovers would make the next input's result depend on this
    // one.
    extensionPackages.clear();
}

void readStream(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.writeBytes(data, int64_t(size));
    // Writing leaves the position after the data, so reading must start again from 0.
    stream.setPosition(0);
    ExtensionFile file;
    if (file.readFromStream(stream)) {
        ExtensionFile copy;
        copy.copyFrom(file);
        MemoryStream again;
        copy.writeToStream(again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Any nonzero first byte, not just 1, takes the stream path.
    if (data[0] == 0) readDataFile(data + 1, size - 1);
    else readStream(data + 1, size - 1);
    return 0;
}

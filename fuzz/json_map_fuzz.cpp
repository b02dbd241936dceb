// file_json_decode's decoder over arbitrary text, then the encoder over the
// map it made, checked against the library's writer: every input ends in a map
// or -1, never a crash, an over-read or a native stack overflow; the containers
// each input makes are destroyed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/container_tables.h"
#include "io/json_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text is copied to a block of its own size, so a read past it is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t id = decodeJsonTextToMap(std::string_view(text.data(), text.size()));
    if (id >= 0) {
        std::string encoded;
        encodeMapAsJsonText(id, encoded);
        // What the encoder writes decodes again, and is what the library writes.
        const int32_t again = decodeJsonTextToMap(encoded);
        if (again < 0) __builtin_trap();
        std::string throughLibrary;
        encodeMapThroughLibrary(id, throughLibrary);
        if (throughLibrary != encoded) __builtin_trap();
    }
    destroyAllContainers();
    return 0;
}

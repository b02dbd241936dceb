// The container text readers over arbitrary bytes: the bytes as a hex text into
// every reader, with and without the legacy layout, and the raw bytes as an older
// map text. A text that reads back is written and must read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/container_tables.h"
#include "io/container_text.h"
#include "io/value_containers.h"

namespace {

template <typename T>
void readBoth(const std::string& hex) {
    for (bool legacy : {false, true}) {
        T container;
        if (container.readText(hex.c_str(), legacy)) {
            T again;
            if (!again.readText(container.writeText().c_str(), false)) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ContainerTextStream stream;
    stream.writeBytes(data, size);
    const std::string hex = stream.toHexText();
    readBoth<ValueStack>(hex);
    readBoth<ValueQueue>(hex);
    readBoth<ValueList>(hex);
    readBoth<ValuePriorityQueue>(hex);
    readBoth<ValueGrid>(hex);
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::string* text : {&hex, &raw}) {
        ValueMap map;
        if (map.readText(text->c_str())) {
            ValueMap again;
            if (!again.readText(map.writeText().c_str())) __builtin_trap();
        }
    }
    destroyAllContainers();
    return 0;
}

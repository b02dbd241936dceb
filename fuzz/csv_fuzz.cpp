// CSV text into a grid over arbitrary bytes: a grid or -1, never a crash or an
// over-read; every cell of a grid made is a String or Real 0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/container_tables.h"
#include "io/csv_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t id = loadCsvTextIntoGrid(std::string_view(text.data(), text.size()));
    if (ValueGrid* grid = getGrid(id)) {
        for (int64_t i = 0; i < grid->cellCount(); ++i) {
            const Value& v = grid->cells[i];
            if (!v.is(ValueKind::String) && !(v.is(ValueKind::Real) && v.real == 0)) __builtin_trap();
        }
    } else if (id != -1 || size != 0) {
        __builtin_trap();  // only the empty text gives no grid
    }
    destroyAllContainers();
    return 0;
}

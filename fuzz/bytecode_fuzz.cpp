// libFuzzer target over the bytecode verifier: the input's first four bytes
// are the entry offset, the rest is the code of one entry. The verifier must
// answer every input without reading outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/loop/bytecode_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    int32_t entry;
    std::memcpy(&entry, data, 4);
    // An exact-size copy, so any read past the code is caught.
    std::vector<uint8_t> code(data + 4, data + size);
    char message[256];
    verifyBytecode(code.empty() ? nullptr : code.data(), int32_t(code.size()), entry, "fuzz", message, sizeof message);
    return 0;
}

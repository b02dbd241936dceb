// Machine-bound map texts read from a buffer under a fixed key: every input
// ends in a new map or -1, never a crash or a read past the buffer. Inputs
// whose first byte is odd get this machine's tag in front, so the body's
// base64 and JSON are reached as well as the tag check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/secure_map.h"
#include "vm/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keyed = [] {
        MachineKey key;
        for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
        setMachineKeyOverride(&key);
        return true;
    }();
    (void)keyed;
    std::string bytes;
    if (size > 0 && (data[0] & 1)) {
        char tag[SecureMapTagLength];
        if (!buildSecureSaveKey(tag)) __builtin_trap();
        bytes.assign(tag, SecureMapTagLength);
        data += 1;
        size -= 1;
    }
    bytes.append(reinterpret_cast<const char*>(data), size);
    if (bytes.empty() || bytes.size() > (1u << 24)) return 0;
    // The buffer owns a block of exactly the input's size, so an over-read is caught.
    auto* block = new uint8_t[bytes.size()];
    std::memcpy(block, bytes.data(), bytes.size());
    const int32_t bufferId = createBufferOverMemory(block, int32_t(bytes.size()), false);
    Value result = Value::makeReal(0);
    Value argument = Value::makeReal(bufferId);
    Call call{&result, nullptr, nullptr, &argument};
    dataStructureMapSecureLoadBuffer(call);
    if (result.real >= 0 && !getMap(int32_t(result.real))) __builtin_trap();
    deleteBuffer(bufferId);
    delete[] block;
    destroyAllContainers();
    return 0;
}

// Shader cache entries over arbitrary bytes: read as they are, and again with
// a good digest appended so the reader behind the digest check is reached. An
// entry read never names registers outside its register set; a stopped text's
// entry read has a deadline and a message; a trial's verdict read is a pass
// without messages or a failure with them.
#include <sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shader_translator.h"

namespace {

void check(const platform::TranslatedShader& shader) {
    for (const platform::TranslatedUniform& u : shader.uniforms) {
        const platform::ShaderConstantInfo& c = u.info;
        uint32_t limit = c.registerSet == platform::kRegisterSetFloat ? platform::kFloatRegisterCount : 16;
        if (uint64_t(c.registerIndex) + c.registerCount > limit) __builtin_trap();
        if (u.width < 1 || u.width > 4 || u.units < 1 || u.units > 4) __builtin_trap();
    }
}

// Reads the bytes as each kind of entry and checks what reads.
void readEntries(const uint8_t* data, size_t size) {
    platform::TranslatedShader shader;
    int deadline = 0;
    bool passed = false;
    std::string messages;
    if (platform::deserializeTranslatedShader(data, size, shader)) check(shader);
    if (platform::deserializeStoppedShader(data, size, deadline, messages) && (deadline <= 0 || messages.empty()))
        __builtin_trap();
    if (platform::deserializeProbeVerdict(data, size, passed, messages) && passed != messages.empty())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readEntries(data, size);
    std::vector<uint8_t> sealed(data, data + size);
    sealed.resize(size + SHA256_DIGEST_LENGTH);
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, data, size);
    SHA256Final(sealed.data() + size, &context);
    readEntries(sealed.data(), sealed.size());
    return 0;
}

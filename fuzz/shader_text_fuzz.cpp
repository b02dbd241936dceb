// libFuzzer target over the shader translator: the first byte picks the stage
// (bit 0 set: pixel), the rest is the program text. A translation either fails
// with a message or gives GLSL and constants inside their register sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shader_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool pixel = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    platform::TranslatedShader shader;
    std::string messages;
    if (!platform::translateShader(pixel, text, shader, messages)) {
        if (messages.empty()) __builtin_trap();
        return 0;
    }
    if (shader.glsl.empty()) __builtin_trap();
    for (const platform::TranslatedUniform& u : shader.uniforms) {
        const platform::ShaderConstantInfo& c = u.info;
        const uint32_t limit = c.registerSet == platform::kRegisterSetFloat ? platform::kFloatRegisterCount
                               : c.registerSet == platform::kRegisterSetInt ? platform::kIntRegisterCount
                               : c.registerSet == platform::kRegisterSetBool ? platform::kBoolRegisterCount
                                                                              : 16;
        if (uint64_t(c.registerIndex) + c.registerCount > limit) __builtin_trap();
    }
    return 0;
}

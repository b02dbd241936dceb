/*
 * Keeps the shared hook table and the shader now being reported as unlocked globals; a null shader
 * name is stored as an empty one.
 */
#include "base/error_context.h"

#include <string>

RuntimeErrorHooks runtimeErrorHooks;

namespace errorcontext {
std::string shaderName;
uint8_t shaderKind = 0;
}  // namespace errorcontext

void setShaderErrorSource(const char* shaderName, uint8_t shaderKind) {
    errorcontext::shaderName = shaderName ? shaderName : "";
    errorcontext::shaderKind = shaderKind;
}

void clearShaderErrorSource() {
    errorcontext::shaderName.clear();
    errorcontext::shaderKind = 0;
}

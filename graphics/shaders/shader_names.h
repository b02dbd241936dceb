#pragma once
// The names the runtime looks for in a game's shader texts: the entry point,
// the base-texture sampler and the six built-in uniforms (each also found with
// a leading underscore). Listed for game authors in tools/README.md.
#include "platform/shader_translator.h"

constexpr const char* kShaderEntryPointName = platform::kShaderEntryPoint;
constexpr const char* kShaderBaseSamplerName = "pf_BaseTexture";

// The built-in uniforms, in the order of Shader::builtinUniforms.
enum ShaderBuiltinUniform : int32_t {
    ShaderUniformMatrices = 0,  // float4x4[5]: view, projection, world, world x view, world x view x projection
    ShaderUniformLightDirection,
    ShaderUniformLightPosition,
    ShaderUniformLightColour,
    ShaderUniformAmbientColour,
    ShaderUniformLightingEnabled,
    ShaderBuiltinUniformCount,
};
constexpr const char* kShaderBuiltinUniformNames[ShaderBuiltinUniformCount] = {
    "pf_Matrices", "pf_LightDirection", "pf_LightPosition", "pf_LightColour", "pf_AmbientColour",
    "pf_LightingEnabled",
};

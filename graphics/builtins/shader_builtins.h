#pragma once
// The shader built-ins: select and clear a shader, find its uniforms and
// samplers, upload uniform values, ask whether it compiled, bind textures to
// sampler stages and answer texel sizes.

void registerShaderBuiltins();

#pragma once
// Direct3D 9's fixed-function pipeline on OpenGL 3.3 core: the render states
// that shaders must carry (stage-0 combiners, alpha test, flat shading, fog,
// lighting with its defaults) become a key of state bits, and one GLSL 330
// program is generated and kept per key. Internal to the OpenGL layer.
#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/render_api.h"

namespace platform {

// The states the generated programs read; values use Direct3D 9's numbering.
struct FixedFunctionState {
    bool alphaTest = false;
    uint32_t alphaFunction = 8;  // always
    uint32_t alphaReference = 0;
    uint32_t shadeMode = 2;  // Gouraud
    bool fog = false;
    uint32_t fogTableMode = 0;
    uint32_t fogVertexMode = 0;
    bool rangeFog = false;
    uint32_t fogColour = 0;  // 0xAARRGGBB
    float fogStart = 0.0f, fogEnd = 1.0f, fogDensity = 1.0f;
    bool lighting = false;  // the layer starts unlit; the render-state cache sends the switch
    bool normalizeNormals = false;
    uint32_t ambient = 0;  // global ambient, 0xAARRGGBB
    // The lights in world space and the material; the defaults are Direct3D 9's.
    RenderLight lights[kLightCount];
    bool lightEnabled[kLightCount] = {};
    RenderMaterial material;
    uint32_t colourOp = 4;  // stage 0: modulate
    uint32_t alphaOp = 2;   // stage 0: the texture's alpha
    bool dualSourceBlend = false;
};

// What one draw brings besides the states.
struct FixedFunctionDraw {
    bool preTransformed = false;
    bool textured = false;  // a texture on stage 0 and coordinates in the vertices
    bool hasNormal = false;
    bool hasDiffuse = false;
    bool wFog = false;  // the projection is w-friendly: pixel fog reads w, else device z
};

struct FixedFunctionProgram {
    GLuint name = 0;
    GLint transform = -1, worldView = -1, viewport = -1, alphaReference = -1, fogColour = -1, fogRange = -1,
          ambient = -1, materialDiffuse = -1, materialAmbient = -1, materialEmissive = -1, normalMatrix = -1,
          lightType = -1, lightDiffuse = -1, lightAmbient = -1, lightPosition = -1, lightDirection = -1,
          lightAttenuation = -1, lightSpot = -1;
};

// Direct3D 9's clip space to the layer's (y flip, half-pixel move, depth 0..w
// to -w..w): a GLSL function deviceClip and its uViewport uniform, used by
// every vertex program the layer generates or translates.
const char* deviceClipSnippet();

// The key of state bits a draw needs its program for.
uint32_t fixedFunctionKey(const FixedFunctionState& state, const FixedFunctionDraw& draw);
// The GLSL 330 sources of the program for a key.
std::string fixedFunctionVertexSource(uint32_t key);
std::string fixedFunctionFragmentSource(uint32_t key);

class FixedFunctionPrograms {
public:
    // The program of a key, generated and linked on first use; null when it does not link.
    const FixedFunctionProgram* get(uint32_t key);
    void release();
    size_t size() const { return programs_.size(); }

private:
    std::unordered_map<uint32_t, FixedFunctionProgram> programs_;
};

// Sets the program's uniforms: the row-vector matrices (world x view x
// projection, world x view, view), the viewport and the states. Lights are
// moved into view space here, where the program lights.
void uploadFixedFunctionUniforms(const FixedFunctionProgram& program, const FixedFunctionState& state,
                                 const float* worldViewProjection, const float* worldView, const float* view,
                                 const float* viewport);

}  // namespace platform

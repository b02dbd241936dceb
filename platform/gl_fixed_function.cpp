#include "platform/gl_fixed_function.h"

#include <cstring>

#include "platform/render_api.h"

namespace platform {

namespace {

// Key bits.
constexpr uint32_t kPreTransformed = 1u << 0, kTextured = 1u << 1, kColourSelect = 1u << 2,
                   kAlphaModulate = 1u << 3, kAlphaTest = 1u << 4, kAlphaFunctionShift = 5, kFlat = 1u << 8,
                   kFogKindShift = 9, kFogModeShift = 11, kFogW = 1u << 13, kRangeFog = 1u << 14,
                   kLighting = 1u << 15, kNormalize = 1u << 16, kHasNormal = 1u << 17, kHasDiffuse = 1u << 18,
                   kDualSource = 1u << 19;
constexpr uint32_t kFogNone = 0, kFogPixel = 1, kFogVertex = 2;

uint32_t fogKind(uint32_t key) { return (key >> kFogKindShift) & 3; }
uint32_t fogMode(uint32_t key) { return (key >> kFogModeShift) & 3; }

// The GLSL comparison of the alpha byte against the reference for Direct3D's function 1..8.
const char* alphaComparison(uint32_t function) {
    switch (function) {
        case 1: return "false";
        case 2: return "a < ref";
        case 3: return "a == ref";
        case 4: return "a <= ref";
        case 5: return "a > ref";
        case 6: return "a != ref";
        case 7: return "a >= ref";
        default: return "true";
    }
}

// The fog factor from a distance d, 1 meaning no fog.
std::string fogFactor(uint32_t mode) {
    switch (mode) {
        case 1: return "exp(-uFogRange.z * d)";
        case 2: return "exp(-(uFogRange.z * d) * (uFogRange.z * d))";
        default: return "(uFogRange.y - d) / (uFogRange.y - uFogRange.x)";
    }
}

std::string colourQualifier(uint32_t key) { return (key & kFlat) ? "flat " : ""; }

GLuint compile(GLenum kind, const std::string& source) {
    GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

void colourUniform(GLint location, uint32_t argb) {
    glUniform4f(location, float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
}

}  // namespace

uint32_t fixedFunctionKey(const FixedFunctionState& s, const FixedFunctionDraw& d) {
    uint32_t key = 0;
    if (d.preTransformed) key |= kPreTransformed;
    if (d.textured) {
        key |= kTextured;
        if (s.colourOp == kOpSelectTexture) key |= kColourSelect;
        if (s.alphaOp == kOpModulate) key |= kAlphaModulate;
    }
    if (s.alphaTest) {
        uint32_t function = s.alphaFunction >= 1 && s.alphaFunction <= 8 ? s.alphaFunction : 8;
        key |= kAlphaTest | ((function - 1) << kAlphaFunctionShift);
    }
    if (s.shadeMode == 1) key |= kFlat;
    if (s.fog) {
        auto mode = [](uint32_t m) { return m >= 1 && m <= 2 ? m : 3u; };
        if (s.fogTableMode != 0) {
            key |= (kFogPixel << kFogKindShift) | (mode(s.fogTableMode) << kFogModeShift);
            if (d.wFog) key |= kFogW;
        } else if (s.fogVertexMode != 0 && !d.preTransformed) {
            key |= (kFogVertex << kFogKindShift) | (mode(s.fogVertexMode) << kFogModeShift);
            if (s.rangeFog) key |= kRangeFog;
        }
    }
    if (s.lighting && !d.preTransformed) {
        key |= kLighting;
        if (s.normalizeNormals) key |= kNormalize;
        if (d.hasNormal) key |= kHasNormal;
    }
    if (d.hasDiffuse) key |= kHasDiffuse;
    if (s.dualSourceBlend) key |= kDualSource;
    return key;
}

std::string fixedFunctionVertexSource(uint32_t key) {
    std::string s = "#version 330 core\n";
    s += "layout(location = " + std::to_string(kAttributePosition) + ") in vec4 inPosition;\n";
    s += "layout(location = " + std::to_string(kAttributeNormal) + ") in vec3 inNormal;\n";
    s += "layout(location = " + std::to_string(kAttributeDiffuse) + ") in vec4 inColour;\n";
    s += "layout(location = " + std::to_string(kAttributeTexCoord0) + ") in vec2 inTexCoord;\n";
    s += "uniform mat4 uTransform;\n"   // world x view x projection, row-vector form
         "uniform mat4 uWorldView;\n"
         "uniform vec4 uViewport;\n"    // x, y, width, height
         "uniform vec4 uFogRange;\n"    // start, end, density
         "uniform vec4 uAmbient;\n"
         "uniform vec4 uMaterialDiffuse;\n"
         "uniform vec4 uMaterialAmbient;\n"
         "uniform vec4 uMaterialEmissive;\n";
    s += colourQualifier(key) + "out vec4 vColour;\n";
    s += "out vec2 vTexCoord;\nout float vFog;\n";
    s += "void main() {\n";
    if (key & kPreTransformed) {
        // Screen pixels: centres on whole coordinates, rows top-down, z and 1/w given.
        s += "    float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n"
             "    vec2 ndc = (inPosition.xy + 0.5 - uViewport.xy) * 2.0 / uViewport.zw - 1.0;\n"
             "    gl_Position = vec4(ndc * w, (2.0 * inPosition.z - 1.0) * w, w);\n";
    } else {
        s += "    vec4 clip = uTransform * vec4(inPosition.xyz, 1.0);\n"
             // Rows top-down: flip y. Centres on whole coordinates: move half a pixel.
             "    clip.y = -clip.y;\n"
             "    clip.xy += clip.w / uViewport.zw;\n"
             // Clip depth 0..w becomes -w..w.
             "    clip.z = 2.0 * clip.z - clip.w;\n"
             "    gl_Position = clip;\n"
             "    vec4 eye = uWorldView * vec4(inPosition.xyz, 1.0);\n";
    }
    if (key & kLighting) {
        // Direct3D 9's defaults: the vertex colour is the diffuse material, ambient and
        // emissive come from the material; the lights add to this sum.
        s += (key & kHasDiffuse) ? "    vec4 diffuse = inColour;\n" : "    vec4 diffuse = uMaterialDiffuse;\n";
        if (key & kHasNormal) {
            s += "    vec3 normal = mat3(uWorldView) * inNormal;\n";
            if (key & kNormalize) s += "    normal = normalize(normal);\n";
        }
        s += "    vec3 lit = uMaterialEmissive.rgb + uMaterialAmbient.rgb * uAmbient.rgb;\n"
             "    vColour = vec4(clamp(lit, 0.0, 1.0), diffuse.a);\n";
    } else {
        s += "    vColour = inColour;\n";
    }
    s += "    vTexCoord = inTexCoord;\n";
    if (fogKind(key) == kFogVertex) {
        s += std::string("    float d = ") + ((key & kRangeFog) ? "length(eye.xyz)" : "eye.z") + ";\n";
        s += "    vFog = clamp(" + fogFactor(fogMode(key)) + ", 0.0, 1.0);\n";
    } else {
        s += "    vFog = 1.0;\n";
    }
    s += "}\n";
    return s;
}

std::string fixedFunctionFragmentSource(uint32_t key) {
    std::string s = "#version 330 core\n";
    s += colourQualifier(key) + "in vec4 vColour;\n";
    s += "in vec2 vTexCoord;\nin float vFog;\n"
         "uniform sampler2D uTexture0;\n"
         "uniform float uAlphaReference;\n"
         "uniform vec4 uFogColour;\n"
         "uniform vec4 uFogRange;\n";
    if (key & kDualSource) {
        s += "layout(location = 0, index = 0) out vec4 outColour;\n"
             "layout(location = 0, index = 1) out vec4 outColour2;\n";
    } else {
        // Every bound colour target takes the colour, as Direct3D's fixed function writes them all.
        s += "layout(location = 0) out vec4 outColour;\n"
             "layout(location = 1) out vec4 outColour1;\n"
             "layout(location = 2) out vec4 outColour2;\n"
             "layout(location = 3) out vec4 outColour3;\n";
    }
    s += "void main() {\n    vec4 c = vColour;\n";
    if (key & kTextured) {
        s += "    vec4 t = texture(uTexture0, vTexCoord);\n";
        s += (key & kColourSelect) ? "    c.rgb = t.rgb;\n" : "    c.rgb = t.rgb * c.rgb;\n";
        s += (key & kAlphaModulate) ? "    c.a = t.a * c.a;\n" : "    c.a = t.a;\n";
    }
    if (key & kAlphaTest) {
        // Alpha as a byte against the reference byte.
        uint32_t function = ((key >> kAlphaFunctionShift) & 7) + 1;
        s += "    float a = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);\n    float ref = uAlphaReference;\n";
        s += std::string("    if (!(") + alphaComparison(function) + ")) discard;\n";
    }
    if (fogKind(key) == kFogPixel) {
        s += std::string("    float d = ") + ((key & kFogW) ? "1.0 / gl_FragCoord.w" : "gl_FragCoord.z") + ";\n";
        s += "    float f = clamp(" + fogFactor(fogMode(key)) + ", 0.0, 1.0);\n";
        s += "    c.rgb = mix(uFogColour.rgb, c.rgb, f);\n";
    } else if (fogKind(key) == kFogVertex) {
        s += "    c.rgb = mix(uFogColour.rgb, c.rgb, vFog);\n";
    }
    s += "    outColour = c;\n";
    if (key & kDualSource) s += "    outColour2 = c;\n";
    else s += "    outColour1 = c;\n    outColour2 = c;\n    outColour3 = c;\n";
    s += "}\n";
    return s;
}

const FixedFunctionProgram* FixedFunctionPrograms::get(uint32_t key) {
    auto found = programs_.find(key);
    if (found != programs_.end()) return found->second.name ? &found->second : nullptr;
    FixedFunctionProgram& p = programs_[key];
    GLuint vs = compile(GL_VERTEX_SHADER, fixedFunctionVertexSource(key));
    GLuint fs = compile(GL_FRAGMENT_SHADER, fixedFunctionFragmentSource(key));
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return nullptr;
    }
    GLuint name = glCreateProgram();
    glAttachShader(name, vs);
    glAttachShader(name, fs);
    glLinkProgram(name);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(name);
        return nullptr;
    }
    p.name = name;
    p.transform = glGetUniformLocation(name, "uTransform");
    p.worldView = glGetUniformLocation(name, "uWorldView");
    p.viewport = glGetUniformLocation(name, "uViewport");
    p.alphaReference = glGetUniformLocation(name, "uAlphaReference");
    p.fogColour = glGetUniformLocation(name, "uFogColour");
    p.fogRange = glGetUniformLocation(name, "uFogRange");
    p.ambient = glGetUniformLocation(name, "uAmbient");
    p.materialDiffuse = glGetUniformLocation(name, "uMaterialDiffuse");
    p.materialAmbient = glGetUniformLocation(name, "uMaterialAmbient");
    p.materialEmissive = glGetUniformLocation(name, "uMaterialEmissive");
    glUseProgram(name);
    glUniform1i(glGetUniformLocation(name, "uTexture0"), 0);
    return &p;
}

void FixedFunctionPrograms::release() {
    for (auto& entry : programs_)
        if (entry.second.name) glDeleteProgram(entry.second.name);
    programs_.clear();
}

void uploadFixedFunctionUniforms(const FixedFunctionProgram& p, const FixedFunctionState& s,
                                 const float* worldViewProjection, const float* worldView, const float* viewport) {
    // Row-vector matrices read as column-major are their transposes: M^T p = (p M)^T.
    glUniformMatrix4fv(p.transform, 1, GL_FALSE, worldViewProjection);
    glUniformMatrix4fv(p.worldView, 1, GL_FALSE, worldView);
    glUniform4fv(p.viewport, 1, viewport);
    glUniform1f(p.alphaReference, float(s.alphaReference & 0xFF));
    colourUniform(p.fogColour, s.fogColour);
    glUniform4f(p.fogRange, s.fogStart, s.fogEnd, s.fogDensity, 0.0f);
    colourUniform(p.ambient, s.ambient);
    // Direct3D 9's default material: all zero.
    glUniform4f(p.materialDiffuse, 0, 0, 0, 0);
    glUniform4f(p.materialAmbient, 0, 0, 0, 0);
    glUniform4f(p.materialEmissive, 0, 0, 0, 0);
}

}  // namespace platform

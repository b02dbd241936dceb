/*
 * Writes, compiles and feeds the GLSL programs that stand in for Direct3D's fixed vertex and pixel
 * processing. fixedFunctionKey packs the state that changes the shader text into one integer; both
 * source generators read that same key, so what the vertex stage writes matches what the fragment
 * stage reads. FixedFunctionPrograms::get builds a program the first time its key is asked for and
 * remembers the result. Matrices, colours, fog ranges and lights are not part of the key:
 * uploadFixedFunctionUniforms sends them to the current program, so the program must be bound
 * before it is called.
 */
#include "platform/gl_fixed_function.h"

#include <cmath>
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
// Values of the two-bit fog kind in bits 9 and 10 of the key. The fog mode takes bits 11 and 12,
// and the alpha function, less one, bits 5 to 7. A field that grows would run into its neighbour.
constexpr uint32_t kFogNone = 0, kFogPixel = 1, kFogVertex = 2;

uint32_t fogKind(uint32_t key) { return (key >> kFogKindShift) & 3; }
uint32_t fogMode(uint32_t key) { return (key >> kFogModeShift) & 3; }

// The GLSL comparison of the alpha byte against the reference for Direct3D's function 1..8.
const char* alphaComparison(uint32_t function) {
    // The names a and ref are locals that the fragment source declares just before it uses this
    // text.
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
    // The text expects a float d in scope where it is inserted, and its result is not limited to
    // 0..1, so both users wrap it in clamp. In the linear case, start 10, end 50 and d 20 give (50
    // - 20) / (50 - 10) = 0.75, three quarters of the surface colour.
    switch (mode) {
        case 1: return "exp(-uFogRange.z * d)";
        case 2: return "exp(-(uFogRange.z * d) * (uFogRange.z * d))";
        default: return "(uFogRange.y - d) / (uFogRange.y - uFogRange.x)";
    }
}

// Applied to vColour in both stages, so that the output and the input are declared alike.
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

// Direct3D packs alpha in the top byte while the uniform wants red first: 0xFF804020 is sent as
// 128/255, 64/255, 32/255 and 1.
void colourUniform(GLint location, uint32_t argb) {
    glUniform4f(location, float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
}

// (v, w) x m for a row-major row-vector matrix, the first three components.
void transformRow(const float* v, float w, const float* m, float* out) {
    // With w 1 the translation in m[12] to m[14] is added, as a position needs; with w 0 it drops
    // out, as a direction needs.
    for (int c = 0; c < 3; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + w * m[12 + c];
}

// The inverse transpose of the upper 3 x 3 of a row-major matrix, row-major; a
// singular matrix gives its own 3 x 3.
void normalMatrix(const float* m, float* out) {
    // Normals need this matrix to stay at right angles to a surface under uneven scaling. A scale
    // of 2, 1, 1 has determinant 2 and cofactors 1, 2, 2 on the diagonal, so the result is 0.5, 1,
    // 1.
    float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    float cofactor[9] = {e * i - f * h, f * g - d * i, d * h - e * g,   //
                         c * h - b * i, a * i - c * g, b * g - a * h,   //
                         b * f - c * e, c * d - a * f, a * e - b * d};
    float determinant = a * cofactor[0] + b * cofactor[1] + c * cofactor[2];
    if (determinant == 0 || !std::isfinite(determinant)) {
        const float same[9] = {a, b, c, d, e, f, g, h, i};
        std::memcpy(out, same, sizeof same);
        return;
    }
    // The inverse's transpose is the cofactor matrix over the determinant.
    for (int k = 0; k < 9; ++k) out[k] = cofactor[k] / determinant;
}

}  // namespace

// Shader text for turning Direct3D clip coordinates into OpenGL's. The shift is multiplied by w
// because the division by w comes later: in a viewport 800 wide one unit after the division is 400
// pixels, so 1/800 is half a pixel. The text also declares uViewport, so a shader that includes it
// must not declare it again.
const char* deviceClipSnippet() {
    return "uniform vec4 uViewport;\n"  // x, y, width, height
           "vec4 deviceClip(vec4 clip) {\n"
           // Rows top-down: flip y. Centres on whole coordinates: move half a pixel.
           "    clip.y = -clip.y;\n"
           "    clip.xy += clip.w / uViewport.zw;\n"
           // Clip depth 0..w becomes -w..w.
           "    clip.z = 2.0 * clip.z - clip.w;\n"
           "    return clip;\n"
           "}\n";
}

uint32_t fixedFunctionKey(const FixedFunctionState& s, const FixedFunctionDraw& d) {
    uint32_t key = 0;
    if (d.preTransformed) key |= kPreTransformed;
    // The texture operations count only when a texture is drawn, so untextured draws that differ
    // in them share one program.
    if (d.textured) {
        key |= kTextured;
        if (s.colourOp == kOpSelectTexture) key |= kColourSelect;
        if (s.alphaOp == kOpModulate) key |= kAlphaModulate;
    }
    if (s.alphaTest) {
        // A function outside 1..8 becomes 8, which passes every pixel. One is taken off so that it
        // fits three bits: function 5 is stored as 4 and, with the alpha test bit, adds 0x90 to
        // the key.
        uint32_t function = s.alphaFunction >= 1 && s.alphaFunction <= 8 ? s.alphaFunction : 8;
        key |= kAlphaTest | ((function - 1) << kAlphaFunctionShift);
    }
    if (s.shadeMode == 1) key |= kFlat;
    if (s.fog) {
        // Modes other than 1 and 2 are folded into 3, the linear one.
        auto mode = [](uint32_t m) { return m >= 1 && m <= 2 ? m : 3u; };
        // Table fog wins over vertex fog when both are set. Vertex fog needs a view-space
        // position, which pre-transformed vertices lack, so they get none from it.
        if (s.fogTableMode != 0) {
            key |= (kFogPixel << kFogKindShift) | (mode(s.fogTableMode) << kFogModeShift);
            if (d.wFog) key |= kFogW;
        } else if (s.fogVertexMode != 0 && !d.preTransformed) {
            key |= (kFogVertex << kFogKindShift) | (mode(s.fogVertexMode) << kFogModeShift);
            if (s.rangeFog) key |= kRangeFog;
        }
    }
    // Left out for pre-transformed vertices for the same reason: the lighting text reads eye,
    // which their branch of the vertex source does not declare.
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
    // The locations are written into the text, so programs of different keys take the same vertex
    // attribute layout.
    s += "layout(location = " + std::to_string(kAttributePosition) + ") in vec4 inPosition;\n";
    s += "layout(location = " + std::to_string(kAttributeNormal) + ") in vec3 inNormal;\n";
    s += "layout(location = " + std::to_string(kAttributeDiffuse) + ") in vec4 inColour;\n";
    s += "layout(location = " + std::to_string(kAttributeTexCoord0) + ") in vec2 inTexCoord;\n";
    // The uniforms are declared for every key. One that the generated code does not use may get
    // location -1, which glUniform calls ignore, so a single upload routine serves all the
    // programs.
    s += "uniform mat4 uTransform;\n"   // world x view x projection, row-vector form
         "uniform mat4 uWorldView;\n"
         "uniform vec4 uFogRange;\n"    // start, end, density
         "uniform vec4 uAmbient;\n"
         "uniform vec4 uMaterialDiffuse;\n"
         "uniform vec4 uMaterialAmbient;\n"
         "uniform vec4 uMaterialEmissive;\n"
         "uniform mat3 uNormalMatrix;\n"      // inverse transpose of world x view
         "uniform int uLightType[8];\n"       // 0 off, 1 point, 2 spot, 3 directional
         "uniform vec4 uLightDiffuse[8];\n"
         "uniform vec4 uLightAmbient[8];\n"
         "uniform vec4 uLightPosition[8];\n"  // view space; w the range
         "uniform vec4 uLightDirection[8];\n" // view space, unit: towards a directional light, along a spot
         "uniform vec4 uLightAttenuation[8];\n"  // 0, 1, 2 and the spot falloff
         "uniform vec4 uLightSpot[8];\n";     // cosines of half theta and half phi
    s += deviceClipSnippet();
    s += colourQualifier(key) + "out vec4 vColour;\n";
    s += "out vec2 vTexCoord;\nout float vFog;\n";
    s += "void main() {\n";
    // The position is multiplied by w so that the hardware's division gives back ndc while texture
    // coordinates are still interpolated in perspective. At x 0 in a viewport 800 wide from 0, ndc
    // is 0.5 * 2 / 800 - 1 = -0.99875, the centre of the first column. Rows already count
    // downwards, so y is not negated as deviceClip does.
    if (key & kPreTransformed) {
        // Screen pixels: centres on whole coordinates, rows top-down, z and 1/w given.
        s += "    float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n"
             "    vec2 ndc = (inPosition.xy + 0.5 - uViewport.xy) * 2.0 / uViewport.zw - 1.0;\n"
             "    gl_Position = vec4(ndc * w, (2.0 * inPosition.z - 1.0) * w, w);\n";
    } else {
        s += "    gl_Position = deviceClip(uTransform * vec4(inPosition.xyz, 1.0));\n"
             "    vec4 eye = uWorldView * vec4(inPosition.xyz, 1.0);\n";
    }
    if (key & kLighting) {
        // Direct3D 9's per-vertex lighting with its default material sources: the
        // vertex colour (when there is one) is the diffuse, the ambient and the
        // emissive are the material's; no specular. Lights come in view space.
        s += (key & kHasDiffuse) ? "    vec4 diffuse = inColour;\n" : "    vec4 diffuse = uMaterialDiffuse;\n";
        // Without a normal the zero vector makes each diffuse term 0, and just the ambient and
        // emissive parts light the vertex. A zero normal is kept from normalize, whose result for
        // it is undefined.
        if (key & kHasNormal) {
            s += "    vec3 normal = uNormalMatrix * inNormal;\n";
            if (key & kNormalize) s += "    if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
        } else {
            s += "    vec3 normal = vec3(0.0);\n";
        }
        // Here l points from the vertex towards the light. For a spot, rho is the cosine of the
        // angle off its axis, so a larger value is nearer the middle: above cone.x the light is
        // full, at or below cone.y there is none. With cosines 0.9 and 0.7, rho 0.8 and falloff 1,
        // the factor is 0.1 / 0.2 = 0.5. When both cosines are equal, the first test and the
        // second leave no case that reaches the division.
        s += "    vec3 ambientSum = vec3(0.0), diffuseSum = vec3(0.0);\n"
             "    for (int i = 0; i < 8; ++i) {\n"
             "        int type = uLightType[i];\n"
             "        if (type == 0) continue;\n"
             "        vec3 l = uLightDirection[i].xyz;\n"
             "        float attenuation = 1.0;\n"
             "        if (type != 3) {\n"
             "            vec3 toLight = uLightPosition[i].xyz - eye.xyz;\n"
             "            float d = length(toLight);\n"
             "            if (d > uLightPosition[i].w) continue;\n"
             "            l = d > 0.0 ? toLight / d : vec3(0.0);\n"
             "            vec3 a = uLightAttenuation[i].xyz;\n"
             "            attenuation = 1.0 / (a.x + a.y * d + a.z * d * d);\n"
             "            if (type == 2) {\n"
             "                float rho = dot(-l, uLightDirection[i].xyz);\n"
             "                vec2 cone = uLightSpot[i].xy;\n"
             "                if (rho <= cone.y) continue;\n"
             "                if (rho <= cone.x)\n"
             "                    attenuation *= pow((rho - cone.y) / (cone.x - cone.y), uLightAttenuation[i].w);\n"
             "            }\n"
             "        }\n"
             "        ambientSum += attenuation * uLightAmbient[i].rgb;\n"
             "        diffuseSum += attenuation * max(dot(normal, l), 0.0) * uLightDiffuse[i].rgb;\n"
             "    }\n"
             "    vec3 lit = uMaterialEmissive.rgb + uMaterialAmbient.rgb * (uAmbient.rgb + ambientSum) +\n"
             "               diffuse.rgb * diffuseSum;\n"
             "    vColour = vec4(clamp(lit, 0.0, 1.0), clamp(diffuse.a, 0.0, 1.0));\n";
    } else {
        s += "    vColour = inColour;\n";
    }
    s += "    vTexCoord = inTexCoord;\n";
    if (fogKind(key) == kFogVertex) {
        // Range fog measures the straight distance to the viewer, plain fog just the depth, so
        // plain fog changes as the camera turns.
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
    // Dual-source blending takes a second colour for the same target, hence location 0 with index
    // 1. Note that outColour2 names that second source here but the third target in the other
    // branch.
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
        // Any colour operation other than selecting the texture multiplies, and any alpha
        // operation other than modulate takes the texture's alpha alone. An untextured draw keeps
        // the vertex colour.
        s += (key & kColourSelect) ? "    c.rgb = t.rgb;\n" : "    c.rgb = t.rgb * c.rgb;\n";
        s += (key & kAlphaModulate) ? "    c.a = t.a * c.a;\n" : "    c.a = t.a;\n";
    }
    // The comparison names the pixels that pass, so the discard negates it. An alpha of 0.5
    // becomes floor(127.5 + 0.5) = 128 and passes a >= ref against a reference of 128.
    if (key & kAlphaTest) {
        // Alpha as a byte against the reference byte.
        uint32_t function = ((key >> kAlphaFunctionShift) & 7) + 1;
        s += "    float a = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);\n    float ref = uAlphaReference;\n";
        s += std::string("    if (!(") + alphaComparison(function) + ")) discard;\n";
    }
    if (fogKind(key) == kFogPixel) {
        // gl_FragCoord.w holds 1/w, so its inverse is the w of the clip position; the other choice
        // is the depth in the window. Fog is mixed in after the alpha test and leaves alpha alone.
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
    // Inserted before compiling: a key whose program fails keeps name 0, and later calls return
    // null at once instead of compiling it again.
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
    // The program still holds its attached shaders, so they are just marked here and go when the
    // program is deleted.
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
    p.normalMatrix = glGetUniformLocation(name, "uNormalMatrix");
    p.lightType = glGetUniformLocation(name, "uLightType");
    p.lightDiffuse = glGetUniformLocation(name, "uLightDiffuse");
    p.lightAmbient = glGetUniformLocation(name, "uLightAmbient");
    p.lightPosition = glGetUniformLocation(name, "uLightPosition");
    p.lightDirection = glGetUniformLocation(name, "uLightDirection");
    p.lightAttenuation = glGetUniformLocation(name, "uLightAttenuation");
    p.lightSpot = glGetUniformLocation(name, "uLightSpot");
    // The sampler is set once because a program keeps its uniforms. A newly built program is left
    // current, but one found in the map is not made current, so callers must bind it themselves.
    glUseProgram(name);
    glUniform1i(glGetUniformLocation(name, "uTexture0"), 0);
    return &p;
}

// Needs the context that made the programs. Pointers handed out by get are void afterwards, and
// failed keys are forgotten too, so they are compiled afresh.
void FixedFunctionPrograms::release() {
    for (auto& entry : programs_)
        if (entry.second.name) glDeleteProgram(entry.second.name);
    programs_.clear();
}

void uploadFixedFunctionUniforms(const FixedFunctionProgram& p, const FixedFunctionState& s,
                                 const float* worldViewProjection, const float* worldView, const float* view,
                                 const float* viewport) {
    // Row-vector matrices read as column-major are their transposes: M^T p = (p M)^T.
    glUniformMatrix4fv(p.transform, 1, GL_FALSE, worldViewProjection);
    glUniformMatrix4fv(p.worldView, 1, GL_FALSE, worldView);
    glUniform4fv(p.viewport, 1, viewport);
    // Sent as 0..255, not 0..1, because the shader compares it with alpha scaled to a byte.
    glUniform1f(p.alphaReference, float(s.alphaReference & 0xFF));
    colourUniform(p.fogColour, s.fogColour);
    glUniform4f(p.fogRange, s.fogStart, s.fogEnd, s.fogDensity, 0.0f);
    colourUniform(p.ambient, s.ambient);
    if (p.lightType < 0) return;  // a program without lighting
    const RenderMaterial& m = s.material;
    glUniform4f(p.materialDiffuse, m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a);
    glUniform4f(p.materialAmbient, m.ambient.r, m.ambient.g, m.ambient.b, m.ambient.a);
    glUniform4f(p.materialEmissive, m.emissive.r, m.emissive.g, m.emissive.b, m.emissive.a);
    float normal[9];
    normalMatrix(worldView, normal);
    glUniformMatrix3fv(p.normalMatrix, 1, GL_FALSE, normal);
    GLint types[kLightCount];
    float diffuse[kLightCount][4], ambient[kLightCount][4], position[kLightCount][4], direction[kLightCount][4],
        attenuation[kLightCount][4], spot[kLightCount][4];
    for (int i = 0; i < kLightCount; ++i) {
        const RenderLight& l = s.lights[i];
        // A disabled light is sent as type 0, which the shader's loop skips; its other values are
        // still filled in to keep the arrays aligned by light.
        types[i] = s.lightEnabled[i] ? l.type : 0;
        auto colour = [](float* out, const RenderColour& c) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; };
        colour(diffuse[i], l.diffuse);
        colour(ambient[i], l.ambient);
        // Lights go through the view matrix alone, not the world matrix, and end in the space of
        // the shader's eye position. transformRow writes three components, which leaves the fourth
        // for the range.
        transformRow(l.position, 1.0f, view, position[i]);
        position[i][3] = l.range;
        transformRow(l.direction, 0.0f, view, direction[i]);
        // The view matrix may scale, so the length is taken after the transform. A directional
        // light along (0, -2, 0) under an identity view has length 2 and scale -0.5, giving (0, 1,
        // 0), up towards the light. A zero direction stays zero instead of being divided by 0.
        float length = std::sqrt(direction[i][0] * direction[i][0] + direction[i][1] * direction[i][1] +
                                 direction[i][2] * direction[i][2]);
        // Towards a directional light; along a spot light's axis.
        float scale = length > 0 ? (l.type == kLightDirectional ? -1.0f : 1.0f) / length : 0.0f;
        for (int k = 0; k < 3; ++k) direction[i][k] *= scale;
        direction[i][3] = 0;
        attenuation[i][0] = l.attenuation0, attenuation[i][1] = l.attenuation1, attenuation[i][2] = l.attenuation2;
        attenuation[i][3] = l.falloff;
        // theta and phi are full cone angles in radians, while the shader measures from the axis,
        // so each is halved before its cosine is taken.
        spot[i][0] = std::cos(l.theta / 2), spot[i][1] = std::cos(l.phi / 2), spot[i][2] = spot[i][3] = 0;
    }
    glUniform1iv(p.lightType, kLightCount, types);
    // The rows of each array lie together in memory, so the address of the first float is enough
    // to send them all in one call.
    glUniform4fv(p.lightDiffuse, kLightCount, &diffuse[0][0]);
    glUniform4fv(p.lightAmbient, kLightCount, &ambient[0][0]);
    glUniform4fv(p.lightPosition, kLightCount, &position[0][0]);
    glUniform4fv(p.lightDirection, kLightCount, &direction[0][0]);
    glUniform4fv(p.lightAttenuation, kLightCount, &attenuation[0][0]);
    glUniform4fv(p.lightSpot, kLightCount, &spot[0][0]);
}

}  // namespace platform

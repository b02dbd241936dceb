#include "platform/shader_translator.h"

#include <pthread.h>

#include <glslang/Include/Types.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/gl_fixed_function.h"

namespace platform {

namespace {

std::mutex translatorMutex;  // glslang's process state is not for two threads at once

// What glslang's syntax tree tells of one top-level constant.
struct SourceConstant {
    std::string name;
    glslang::TBasicType basic = glslang::EbtFloat;
    glslang::TSamplerDim dim = glslang::Esd2D;
    int explicitRegister = -1;  // register(cN) or register(sN)
};

// The top-level constants in declaration order: the members of the global
// block, then the samplers.
void collectSourceConstants(const glslang::TIntermediate& intermediate, std::vector<SourceConstant>& globals,
                            std::vector<SourceConstant>& samplers) {
    const glslang::TIntermAggregate* root = intermediate.getTreeRoot() ? intermediate.getTreeRoot()->getAsAggregate()
                                                                       : nullptr;
    if (!root) return;
    for (const TIntermNode* node : root->getSequence()) {
        const glslang::TIntermAggregate* objects = node->getAsAggregate();
        if (!objects || objects->getOp() != glslang::EOpLinkerObjects) continue;
        for (const TIntermNode* object : objects->getSequence()) {
            const glslang::TIntermSymbol* symbol = object->getAsSymbolNode();
            if (!symbol) continue;
            const glslang::TType& type = symbol->getType();
            if (type.getQualifier().storage != glslang::EvqUniform) continue;
            if (type.getBasicType() == glslang::EbtBlock && type.getStruct()) {
                for (const glslang::TTypeLoc& member : *type.getStruct()) {
                    SourceConstant c;
                    c.name = member.type->getFieldName().c_str();
                    c.basic = member.type->getBasicType();
                    const glslang::TQualifier& q = member.type->getQualifier();
                    if (q.hasOffset() && q.layoutOffset % 16 == 0) c.explicitRegister = q.layoutOffset / 16;
                    globals.push_back(c);
                }
            } else if (type.getBasicType() == glslang::EbtSampler) {
                SourceConstant c;
                c.name = symbol->getName().c_str();
                c.basic = glslang::EbtSampler;
                c.dim = type.getSampler().dim;
                if (type.getQualifier().hasBinding()) c.explicitRegister = int(type.getQualifier().layoutBinding);
                samplers.push_back(c);
            }
        }
    }
}

// Gives each constant without an explicit register the lowest free run of
// its register set, in declaration order; false when a set overflows.
bool assignRegisters(std::vector<TranslatedUniform>& uniforms, const std::vector<int>& explicitRegisters,
                     std::string& messages) {
    auto limit = [](int32_t set) -> uint32_t {
        switch (set) {
            case kRegisterSetBool: return kBoolRegisterCount;
            case kRegisterSetInt: return kIntRegisterCount;
            case kRegisterSetSampler: return 16;
            default: return kFloatRegisterCount;
        }
    };
    std::map<int32_t, std::vector<bool>> used;
    for (int32_t set : {kRegisterSetBool, kRegisterSetInt, kRegisterSetFloat, kRegisterSetSampler})
        used[set].assign(limit(set), false);
    auto overflow = [&](const ShaderConstantInfo& c) {
        messages = "error: constant '" + c.name + "' does not fit in the registers";
        return false;
    };
    for (size_t i = 0; i < uniforms.size(); ++i) {
        ShaderConstantInfo& c = uniforms[i].info;
        if (explicitRegisters[i] < 0) continue;
        c.registerIndex = uint32_t(explicitRegisters[i]);
        if (uint64_t(c.registerIndex) + c.registerCount > limit(c.registerSet)) return overflow(c);
        for (uint32_t r = 0; r < c.registerCount; ++r) used[c.registerSet][c.registerIndex + r] = true;
    }
    for (size_t i = 0; i < uniforms.size(); ++i) {
        ShaderConstantInfo& c = uniforms[i].info;
        if (explicitRegisters[i] >= 0) continue;
        std::vector<bool>& taken = used[c.registerSet];
        uint32_t start = 0;
        bool found = false;
        for (; uint64_t(start) + c.registerCount <= taken.size(); ++start) {
            bool free = true;
            for (uint32_t r = 0; r < c.registerCount && free; ++r) free = !taken[start + r];
            if (free) {
                found = true;
                break;
            }
        }
        if (!found) return overflow(c);
        c.registerIndex = start;
        for (uint32_t r = 0; r < c.registerCount; ++r) taken[start + r] = true;
    }
    return true;
}

std::string upper(std::string text) {
    for (char& ch : text) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// A semantic with its index written out: "COLOR" is "COLOR0".
std::string normalSemantic(const char* semantic) {
    std::string s = upper(semantic ? semantic : "");
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.back()))) s += '0';
    if (s == "SV_POSITION0") s = "POSITION0";
    return s;
}

// The layer's attribute location of a vertex input semantic; -1 for none.
int32_t attributeOfSemantic(const std::string& s) {
    auto indexOf = [&](const char* prefix) -> int {
        size_t n = std::char_traits<char>::length(prefix);
        if (s.compare(0, n, prefix) != 0 || s.size() == n) return -1;
        int value = 0;
        for (size_t i = n; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i])) || value > 100) return -1;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    if (indexOf("POSITION") == 0) return kAttributePosition;
    if (indexOf("POSITIONT") == 0) return kAttributePosition;
    if (indexOf("NORMAL") == 0) return kAttributeNormal;
    if (indexOf("COLOR") == 0) return kAttributeDiffuse;
    if (indexOf("COLOR") == 1) return kAttributeSpecular;
    if (int n = indexOf("TEXCOORD"); n >= 0) return texCoordAttribute(n);
    if (indexOf("PSIZE") == 0) return kAttributePointSize;
    if (indexOf("BLENDWEIGHT") == 0) return kAttributeBlendWeight;
    if (indexOf("BLENDINDICES") == 0) return kAttributeBlendIndices;
    if (indexOf("TANGENT") == 0) return kAttributeTangent;
    return -1;
}

// An identifier for a varying of a semantic, the same in both stages.
std::string varyingName(const std::string& semantic) {
    std::string name = "pfv_";
    for (char ch : semantic) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

struct SpvcContext {
    spvc_context context = nullptr;
    ~SpvcContext() {
        if (context) spvc_context_destroy(context);
    }
};

// Replaces the one whole line "line" of text; false when it is not there.
bool replaceLine(std::string& text, const std::string& line, const std::string& with) {
    size_t at = text.find("\n" + line + "\n");
    if (at == std::string::npos) return false;
    text.replace(at + 1, line.size() + 1, with);
    return true;
}

// The messages glslang gives, without trailing blank lines.
std::string trimmed(const char* log) {
    std::string s = log ? log : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct TextShape;
TextShape shapeOf(std::string_view text, bool directivesAreLines);
std::string glslPastLimits(const std::string& glsl);

bool crossCompile(bool pixel, const std::vector<uint32_t>& spirv, const std::vector<SourceConstant>& globals,
                  const std::vector<SourceConstant>& samplers, TranslatedShader& out, std::string& messages) {
    SpvcContext holder;
    if (spvc_context_create(&holder.context) != SPVC_SUCCESS) return messages = "error: no SPIRV-Cross context", false;
    spvc_context context = holder.context;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    auto failed = [&](const char* what) {
        messages = std::string("error: ") + what + ": " + (spvc_context_get_last_error_string(context) ?: "");
        return false;
    };
    if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS)
        return failed("the SPIR-V does not parse");
    if (spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
        SPVC_SUCCESS)
        return failed("no GLSL writer");
    spvc_compiler_options options = nullptr;
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    // Every result in a temporary of its own: a long expression becomes a run
    // of short statements, which no GL driver has to recurse deeply into.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FORCE_TEMPORARY, SPVC_TRUE);
    // Globals become one plain uniform structure: uniform blocks cannot take register(cN) offsets.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS,
                                   SPVC_TRUE);
    spvc_compiler_install_compiler_options(compiler, options);
    spvc_compiler_build_combined_image_samplers(compiler);

    spvc_resources resources = nullptr;
    if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return failed("no reflection");
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;

    // Inputs and outputs by semantic: vertex inputs at the layer's locations,
    // varyings named after their semantic so the stages link, pixel colours at
    // location n, VPOS and VFACE from the rasteriser.
    std::string defines;
    std::vector<std::string> dropLines;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        std::string semantic =
            normalSemantic(spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationHlslSemanticGOOGLE));
        if (!pixel) {
            int32_t location = attributeOfSemantic(semantic);
            if (location < 0) {
                messages = "error: vertex input semantic " + semantic + " has no attribute";
                return false;
            }
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, unsigned(location));
        } else if (semantic == "VPOS0" || semantic == "VFACE0") {
            std::string name = semantic == "VPOS0" ? "pf_vpos" : "pf_vface";
            spvc_compiler_set_name(compiler, list[i].id, name.c_str());
            spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
            unsigned size = spvc_type_get_vector_size(type);
            std::string value;
            if (semantic == "VFACE0") {
                value = "(gl_FrontFacing ? 1.0 : -1.0)";
                if (size > 1) value = "vec" + std::to_string(size) + value;
            } else {
                // The pixel's top-left corner; the layer's rows run top-down already.
                value = size == 1 ? "floor(gl_FragCoord.x)"
                        : size == 2 ? "floor(gl_FragCoord.xy)"
                        : size == 3 ? "vec3(floor(gl_FragCoord.xy), 0.0)"
                                    : "vec4(floor(gl_FragCoord.xy), 0.0, 0.0)";
            }
            const char* glslType = size == 1 ? "float" : size == 2 ? "vec2" : size == 3 ? "vec3" : "vec4";
            defines += "#define " + name + " (" + value + ")\n";
            dropLines.push_back(std::string("in ") + glslType + " " + name + ";");
        } else {
            spvc_compiler_set_name(compiler, list[i].id, varyingName(semantic).c_str());
        }
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        std::string semantic =
            normalSemantic(spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationHlslSemanticGOOGLE));
        if (!pixel) {
            spvc_compiler_set_name(compiler, list[i].id, varyingName(semantic).c_str());
            spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
        } else {
            unsigned location = 0;
            if (semantic.compare(0, 5, "COLOR") == 0) location = unsigned(semantic[5] - '0');
            else if (semantic.compare(0, 9, "SV_TARGET") == 0) location = unsigned(semantic[9] - '0');
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, location);
        }
    }

    // The global block: shapes of its members, and a name of its own in each
    // stage, so the two programs' different blocks link side by side.
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
    spvc_type_id blockType = 0;
    spvc_variable_id blockVariable = 0;
    for (size_t i = 0; i < count; ++i)
        if (std::string(list[i].name) == "$Global") blockType = list[i].base_type_id, blockVariable = list[i].id;
    std::vector<int> explicitRegisters;
    std::vector<uint32_t> members;  // member index of each uniform of the block
    if (blockVariable) {
        spvc_compiler_set_name(compiler, blockVariable, pixel ? "pf_pixel_globals" : "pf_vertex_globals");
        spvc_compiler_set_name(compiler, blockType, pixel ? "pf_PixelGlobals" : "pf_VertexGlobals");
        spvc_type block = spvc_compiler_get_type_handle(compiler, blockType);
        unsigned memberCount = spvc_type_get_num_member_types(block);
        if (memberCount != globals.size()) return messages = "error: the global constants do not match", false;
        for (unsigned m = 0; m < memberCount; ++m) {
            const SourceConstant& source = globals[m];
            spvc_type t = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, m));
            TranslatedUniform u;
            ShaderConstantInfo& c = u.info;
            c.name = source.name;
            unsigned elements = 1;
            for (unsigned d = 0; d < spvc_type_get_num_array_dimensions(t); ++d)
                elements *= std::max(1u, unsigned(spvc_type_get_array_dimension(t, d)));
            unsigned vector = spvc_type_get_vector_size(t), columns = spvc_type_get_columns(t);
            c.elements = elements;
            if (source.basic == glslang::EbtStruct || source.basic == glslang::EbtBlock || vector > 4 ||
                columns > 4 || elements > 256) {
                messages = "error: constant '" + c.name + "' is of a kind the layer does not take";
                return false;
            }
            if (columns > 1) {
                // HLSL rows are GLSL columns. Column-major (the default) keeps one HLSL
                // column a register, so the registers are the GLSL matrix's rows.
                u.shape = UniformShape::FloatMatrix;
                u.glColumns = uint8_t(columns), u.glRows = uint8_t(vector);
                u.transposed = spvc_compiler_has_member_decoration(compiler, blockType, m, SpvDecorationRowMajor);
                u.units = u.transposed ? u.glRows : u.glColumns;
                u.width = u.transposed ? u.glColumns : u.glRows;
                c.rows = columns, c.columns = vector;
                c.parameterClass = u.transposed ? kParameterMatrixColumns : kParameterMatrixRows;
                c.registerSet = kRegisterSetFloat;
                c.parameterType = kParameterTypeFloat;
                c.registerCount = u.units * elements;
            } else {
                c.rows = 1, c.columns = vector;
                c.parameterClass = vector > 1 ? kParameterVector : kParameterScalar;
                u.width = uint8_t(vector);
                if (source.basic == glslang::EbtBool) {
                    u.shape = UniformShape::BoolVector;
                    c.registerSet = kRegisterSetBool;
                    c.parameterType = kParameterTypeBool;
                    c.registerCount = vector * elements;
                } else if (source.basic == glslang::EbtInt || source.basic == glslang::EbtUint) {
                    u.shape = UniformShape::IntVector;
                    c.registerSet = kRegisterSetInt;
                    c.parameterType = kParameterTypeInt;
                    c.registerCount = elements;
                } else {
                    u.shape = UniformShape::FloatVector;
                    c.registerSet = kRegisterSetFloat;
                    c.parameterType = kParameterTypeFloat;
                    c.registerCount = elements;
                }
            }
            c.bytes = 4 * c.rows * c.columns * elements;
            out.uniforms.push_back(u);
            explicitRegisters.push_back(c.registerSet == kRegisterSetFloat ? source.explicitRegister : -1);
            members.push_back(m);
        }
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
    std::vector<spvc_variable_id> samplerVariables;
    for (const SourceConstant& source : samplers) {
        spvc_variable_id id = 0;
        for (size_t i = 0; i < count; ++i)
            if (source.name == list[i].name) id = list[i].id;
        if (!id) continue;
        TranslatedUniform u;
        u.shape = UniformShape::Sampler;
        ShaderConstantInfo& c = u.info;
        c.name = source.name;
        c.registerSet = kRegisterSetSampler;
        c.registerCount = 1;
        c.parameterClass = kParameterObject;
        c.parameterType = source.dim == glslang::Esd1D     ? kParameterTypeSampler1D
                          : source.dim == glslang::Esd3D   ? kParameterTypeSampler3D
                          : source.dim == glslang::EsdCube ? kParameterTypeSamplerCube
                                                           : kParameterTypeSampler2D;
        c.bytes = 4;
        out.uniforms.push_back(u);
        explicitRegisters.push_back(source.explicitRegister);
        members.push_back(0);
        samplerVariables.push_back(id);
    }
    if (!assignRegisters(out.uniforms, explicitRegisters, messages)) return false;

    const char* text = nullptr;
    if (spvc_compiler_compile(compiler, &text) != SPVC_SUCCESS) return failed("GLSL was not written");
    out.glsl = text;
    // Names as written (the writer may change names that GLSL reserves).
    size_t samplerIndex = 0;
    for (size_t i = 0; i < out.uniforms.size(); ++i) {
        TranslatedUniform& u = out.uniforms[i];
        if (u.shape == UniformShape::Sampler) {
            u.glslName = spvc_compiler_get_name(compiler, samplerVariables[samplerIndex++]);
        } else {
            u.glslName = std::string(spvc_compiler_get_name(compiler, blockVariable)) + "." +
                         spvc_compiler_get_member_name(compiler, blockType, members[i]);
        }
    }

    for (const std::string& line : dropLines)
        if (!replaceLine(out.glsl, line, "")) return messages = "error: the rasteriser input was not placed", false;
    size_t versionEnd = out.glsl.find('\n');
    if (versionEnd == std::string::npos) return messages = "error: GLSL without a version line", false;
    out.glsl.insert(versionEnd + 1, defines);
    if (messages = glslPastLimits(out.glsl); !messages.empty()) return false;
    if (!pixel) {
        // Direct3D 9's clip space becomes the layer's by the snippet every generated program uses.
        if (!replaceLine(out.glsl, "void main()", "void pf_translated_main()\n"))
            return messages = "error: no entry point in the GLSL", false;
        out.glsl += deviceClipSnippet();
        out.glsl += "void main()\n{\n    pf_translated_main();\n    gl_Position = deviceClip(gl_Position);\n}\n";
    }
    return true;
}

// What bounds how deep a parser recurses: the deepest bracket nesting, ( [
// and { together, the number of tokens (each operator character counts) and
// the most tokens one statement holds, all outside comments. Preprocessor
// lines are skipped when directivesAreLines is set (written GLSL).
struct TextShape {
    int nesting = 0;
    size_t tokens = 0;
    size_t longestStatement = 0;
};

TextShape shapeOf(std::string_view text, bool directivesAreLines) {
    TextShape shape;
    int depth = 0;
    size_t statementStart = 0;
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        if ((ch == '/' && i + 1 < text.size() && text[i + 1] == '/') || (ch == '#' && directivesAreLines)) {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (ch == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        ++shape.tokens;
        if (word(ch)) {
            while (i + 1 < text.size() && word(text[i + 1])) ++i;
        } else if (ch == '"') {
            for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
                if (text[i] == '\\') ++i;
        } else if (ch == '(' || ch == '[' || ch == '{') {
            shape.nesting = std::max(shape.nesting, ++depth);
        } else if (ch == ')' || ch == ']' || ch == '}') {
            depth = std::max(0, depth - 1);
        }
        if (ch == ';' || ch == '{' || ch == '}') {
            shape.longestStatement = std::max(shape.longestStatement, shape.tokens - statementStart);
            statementStart = shape.tokens;
        }
    }
    shape.longestStatement = std::max(shape.longestStatement, shape.tokens - statementStart);
    return shape;
}

// The longest run of temporaries each computed from the one before: a GL
// driver grafts single-use temporaries back into one expression tree and
// recurses once per level of it. The writer names its temporaries _N.
size_t longestTemporaryChain(const std::string& glsl) {
    std::unordered_map<std::string, size_t> depth;
    size_t longest = 0;
    size_t start = 0;
    while (start < glsl.size()) {
        size_t end = glsl.find_first_of(";{}", start);
        if (end == std::string::npos) end = glsl.size();
        // The first lone '=' parts what a statement writes from what it reads.
        size_t assign = std::string::npos;
        for (size_t i = start; i < end; ++i)
            if (glsl[i] == '=' && (i + 1 >= end || glsl[i + 1] != '=') &&
                (i == start || std::string("=<>!+-*/%&|^").find(glsl[i - 1]) == std::string::npos)) {
                assign = i;
                break;
            }
        if (assign != std::string::npos) {
            size_t reads = 0;
            std::vector<std::string> written;
            for (size_t i = start; i < end; ++i) {
                const bool wordStart = i == start || !(std::isalnum(static_cast<unsigned char>(glsl[i - 1])) ||
                                                       glsl[i - 1] == '_');
                if (glsl[i] != '_' || !wordStart || i + 1 >= end ||
                    !std::isdigit(static_cast<unsigned char>(glsl[i + 1])))
                    continue;
                size_t j = i + 1;
                while (j < end && (std::isalnum(static_cast<unsigned char>(glsl[j])) || glsl[j] == '_')) ++j;
                std::string name = glsl.substr(i, j - i);
                if (i < assign) {
                    written.push_back(std::move(name));
                } else if (auto found = depth.find(name); found != depth.end()) {
                    reads = std::max(reads, found->second);
                }
                i = j - 1;
            }
            for (const std::string& name : written) {
                size_t& d = depth[name];
                d = std::max(d, reads + 1);
                longest = std::max(longest, d);
            }
        }
        start = end + 1;
    }
    return longest;
}

// Why written GLSL is refused (a GL driver recurses once per level of a
// nested expression): brackets nested too deep, a statement too long or too
// long a chain of temporaries. Empty when it is within the bounds.
std::string glslPastLimits(const std::string& glsl) {
    if (const size_t chain = longestTemporaryChain(glsl); chain > kMaxGlslChain)
        return "error: the translated program chains " + std::to_string(chain) +
               " results one on another, more than " + std::to_string(kMaxGlslChain);
    const TextShape shape = shapeOf(glsl, true);
    if (shape.nesting > kMaxGlslNesting)
        return "error: the translated program nests brackets deeper than " + std::to_string(kMaxGlslNesting) +
               " levels";
    if (shape.longestStatement > kMaxGlslStatementTokens)
        return "error: the translated program has a statement of more than " +
               std::to_string(kMaxGlslStatementTokens) + " tokens";
    return {};
}

// Why a text (as written, or as its macros expand it) is refused before the
// parser sees it; empty when it is within the limits.
std::string textPastLimits(std::string_view text, const char* what) {
    const std::string start = std::string("error: the shader text ") + what;
    const TextShape shape = shapeOf(text, false);
    if (shape.nesting > kMaxShaderNesting)
        return start + " nests brackets deeper than " + std::to_string(kMaxShaderNesting) + " levels";
    if (shape.tokens > kMaxShaderTokens)
        return start + " has more than " + std::to_string(kMaxShaderTokens) + " tokens";
    return {};
}

// Runs a task on a thread of its own with a stack of kShaderCompilerStack
// bytes; false when no such thread can be started.
bool runWithLargeStack(const std::function<void()>& task) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool started =
        pthread_attr_setstacksize(&attributes, kShaderCompilerStack) == 0 &&
        pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                (*static_cast<const std::function<void()>*>(argument))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&task)) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    return started;
}

bool translateOnThisThread(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages);

}  // namespace

bool shaderTextWithinLimits(std::string_view hlsl, std::string& messages) {
    if (hlsl.empty()) return messages = "error: empty shader text", false;
    if (hlsl.size() > kMaxShaderTextBytes)
        return messages = "error: the shader text is longer than " + std::to_string(kMaxShaderTextBytes) + " bytes",
               false;
    messages = textPastLimits(hlsl, "as written");
    return messages.empty();
}

bool translateShaderInThisProcess(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages) {
    out = TranslatedShader{};
    messages.clear();
    if (!shaderTextWithinLimits(hlsl, messages)) return false;
    // glslang's parser and the passes after it recurse as deep as the text
    // nests; on a stack of known size every text within the limits fits.
    bool translated = false;
    if (!runWithLargeStack([&] { translated = translateOnThisThread(pixel, hlsl, out, messages); }))
        return messages = "error: no thread for the shader compiler", false;
    return translated;
}

namespace {

bool translateOnThisThread(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages) {
    std::lock_guard<std::mutex> lock(translatorMutex);
    static bool initialised = glslang::InitializeProcess();
    (void)initialised;
    EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    const char* text = hlsl.data();
    int length = int(hlsl.size());
    auto makeShader = [&] {
        auto made = std::make_unique<glslang::TShader>(stage);
        made->setStringsWithLengths(&text, &length, 1);
        made->setEntryPoint("main");  // the SPIR-V entry; GLSL calls it main too
        made->setSourceEntryPoint(kShaderEntryPoint);
        made->setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        // glslang refuses OpenGL targets for HLSL: Vulkan semantics, and SPIRV-Cross writes GLSL.
        made->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        made->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        made->setEnvTargetHlslFunctionality1();  // keeps the semantics in the SPIR-V
        made->setHlslIoMapping(true);
        made->setPreamble(pixel ? "#define DEPTH SV_Depth\n" : "#define POSITION SV_Position\n");
        return made;
    };
    // Without the DX9-compatible mode tex2D makes invalid SPIR-V and no error.
    const EShMessages flags = EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgHlslLegalization |
                                          EShMsgSpvRules | EShMsgVulkanRules);
    {
        // Macros can nest what the text does not: the expanded text meets the
        // limits too. One that does not preprocess fails the parse below with
        // the same messages.
        glslang::TShader::ForbidIncluder includer;
        std::string expanded;
        if (makeShader()->preprocess(GetDefaultResources(), 100, ENoProfile, false, false, flags, &expanded,
                                     includer)) {
            if (messages = textPastLimits(expanded, "as expanded"); !messages.empty()) return false;
        }
    }
    std::unique_ptr<glslang::TShader> shader = makeShader();
    bool parsed = shader->parse(GetDefaultResources(), 100, false, flags);
    std::string log = trimmed(shader->getInfoLog());
    if (!parsed) return messages = log.empty() ? "error: the shader does not compile" : log, false;
    if (!log.empty()) return messages = log, false;  // a warning counts as a failure
    glslang::TProgram program;
    program.addShader(shader.get());
    if (!program.link(flags)) return messages = trimmed(program.getInfoLog()), false;
    const glslang::TIntermediate* intermediate = program.getIntermediate(stage);
    if (!intermediate) return messages = "error: the shader does not link", false;
    // Without its entry point a text would compile to a program that does nothing.
    if (intermediate->getNumEntryPoints() < 1 || !shader->getIntermediate() ||
        shader->getIntermediate()->getNumEntryPoints() < 1)
        return messages = std::string("error: the shader has no entry point '") + kShaderEntryPoint + "'", false;
    std::vector<SourceConstant> globals, samplers;
    collectSourceConstants(*intermediate, globals, samplers);
    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    glslang::GlslangToSpv(*intermediate, spirv, &logger, &options);
    std::string spirvMessages = trimmed(logger.getAllMessages().c_str());
    if (spirv.empty()) return messages = spirvMessages.empty() ? "error: no SPIR-V" : spirvMessages, false;
    if (!crossCompile(pixel, spirv, globals, samplers, out, messages)) {
        out = TranslatedShader{};
        return false;
    }
    return true;
}

}  // namespace

}  // namespace platform

#pragma once
// Translated shaders on OpenGL: shader objects, the per-stage constant
// registers of Direct3D 9, and one linked program per vertex-pixel pair whose
// uniforms take the registers before each draw. Internal to the OpenGL layer.
#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/render_api.h"
#include "platform/shader_translator.h"

namespace platform {

class GlShaderSet;

// Compiles GLSL into a new shader object; 0 with the driver's log when it is refused.
GLuint compileGlsl(bool pixel, const std::string& glsl, std::string& messages);
// Links two shader objects into a program; 0 with the linker's log when they do not link.
GLuint linkGlsl(GLuint vertex, GLuint pixel, std::string& log);
// Points a linked program's samplers at the stages their registers name (the program is current).
void setSamplerStages(GLuint program, const TranslatedShader& stage);
// The render device's fixed state on the current context (faces, depth, flat
// shading's vertex, the constant blend colour); a shader trial draws in it too.
void setFixedGlState();

class GlShader final : public RenderShader {
public:
    GlShader(GlShaderSet* owner, bool pixel, TranslatedShader translated, GLuint name);
    bool isPixelShader() const override { return pixel_; }
    const std::vector<ShaderConstantInfo>& constants() const override { return constants_; }
    void release() override;
    const TranslatedShader& translated() const { return translated_; }
    GLuint name() const { return name_; }
    void orphan() { owner_ = nullptr, name_ = 0; }

private:
    GlShaderSet* owner_;
    bool pixel_;
    TranslatedShader translated_;
    std::vector<ShaderConstantInfo> constants_;
    GLuint name_;
};

// Direct3D 9's constant registers of one stage; the serial changes with every write.
struct GlShaderRegisters {
    float f[kFloatRegisterCount][4] = {};
    int32_t i[kIntRegisterCount][4] = {};
    int32_t b[kBoolRegisterCount] = {};
    uint64_t serial = 1;
};

class GlShaderSet {
public:
    // Translates and compiles; the GL compiler's log comes back on a failure too.
    int32_t create(bool pixel, std::string_view text, RenderShader** shader, std::string& messages);
    // The program of the pair, linked on first use, made current with its
    // uniforms up to date; false when the pair does not link.
    bool use(GlShader* vertex, GlShader* pixel, const float* viewport);
    // Links the pair ahead of its first draw; the linker's log when it does not link.
    int32_t link(GlShader* vertex, GlShader* pixel, std::string& messages);
    int32_t setFloat(bool pixel, uint32_t start, const float* values, uint32_t count);
    int32_t setInt(bool pixel, uint32_t start, const int32_t* values, uint32_t count);
    int32_t setBool(bool pixel, uint32_t start, const int32_t* values, uint32_t count);
    const GlShaderRegisters& registers(bool pixel) const { return registers_[pixel ? 1 : 0]; }
    // A released shader's programs go with it (the context is current).
    void forget(GlShader* shader);
    // Deletes every program and shader object (the context is current).
    void release();
    // Set by the device: makes its context current, and hears of a shader going away.
    std::function<bool()> makeCurrent;
    std::function<void(GlShader*)> onForget;

private:
    struct LinkedUniform {
        GLint location;
        bool pixel;
        const TranslatedUniform* uniform;
    };
    struct Program {
        GLuint name = 0;
        GLint viewport = -1;
        std::vector<LinkedUniform> uniforms;
        uint64_t uploaded[2] = {0, 0};
        std::string failure;  // why the pair is unusable: its trial on the driver, or the linker's messages
    };
    Program* program(GlShader* vertex, GlShader* pixel);
    // The driver of the device's context, read once.
    const std::string& driver();
    // Compiles a translation once it passed its trial on the driver; 0 with the
    // reason, and whether the driver refused it now (in a trial or here).
    GLuint compileTried(bool pixel, const TranslatedShader& translated, std::string& messages, bool& refused);
    void upload(const LinkedUniform& u);

    GlShaderRegisters registers_[2];
    std::map<std::pair<GlShader*, GlShader*>, Program> programs_;
    std::vector<GlShader*> shaders_;
    std::vector<float> scratch_;
    std::string driver_;
};

}  // namespace platform

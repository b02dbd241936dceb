/*
 * Turns shader text into OpenGL shader objects, links them in vertex-pixel pairs and copies
 * constant registers into the linked programs' uniforms. create translates, tries and compiles one
 * stage; use and link both go through program, which remembers each pair's outcome, failures
 * included. The register setters make no OpenGL call: they write the array and raise its serial,
 * and the next use uploads a stage whose serial differs from the one its program last took. Linked
 * programs point into their shaders' translations, so a program has to go before either of its
 * shaders.
 */
#include "platform/gl_device_shaders.h"

#include <algorithm>
#include <cstring>

namespace platform {

GlShader::GlShader(GlShaderSet* owner, bool pixel, TranslatedShader translated, GLuint name)
    : owner_(owner), pixel_(pixel), translated_(std::move(translated)), name_(name) {
    // Reads the member, since the parameter has been moved from by now.
    for (const TranslatedUniform& u : translated_.uniforms) constants_.push_back(u.info);
}

void GlShader::release() {
    // The set must drop its programs first, because their uniform lists point into translated_. An
    // orphaned shader has no owner and just frees itself. The object has to come from new, as it
    // does in create.
    if (owner_) owner_->forget(this);
    delete this;
}

GLuint compileGlsl(bool pixel, const std::string& glsl, std::string& messages) {
    GLuint name = glCreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const char* source = glsl.c_str();
    glShaderSource(name, 1, &source, nullptr);
    glCompileShader(name);
    GLint ok = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (ok) return name;
    GLint length = 0;
    glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing null. At least one byte is kept so that a driver
    // reporting 0 still gets a valid buffer, and c_str() below cuts the text at the null.
    std::string log(size_t(std::max(length, 1)), '\0');
    glGetShaderInfoLog(name, GLsizei(log.size()), nullptr, log.data());
    messages = "error: the translated program does not compile: " + std::string(log.c_str());
    glDeleteShader(name);
    return 0;
}

GLuint linkGlsl(GLuint vertex, GLuint pixel, std::string& log) {
    GLuint name = glCreateProgram();
    glAttachShader(name, vertex);
    glAttachShader(name, pixel);
    glLinkProgram(name);
    GLint ok = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &ok);
    // Once detached, the shader objects can be linked into other pairs, and a later glDeleteShader
    // frees them at once instead of waiting for this program to go.
    glDetachShader(name, vertex);
    glDetachShader(name, pixel);
    if (ok) return name;
    GLint length = 0;
    glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string text(size_t(std::max(length, 1)), '\0');
    glGetProgramInfoLog(name, GLsizei(text.size()), nullptr, text.data());
    log = text.c_str();
    glDeleteProgram(name);
    return 0;
}

void setSamplerStages(GLuint program, const TranslatedShader& stage) {
    for (const TranslatedUniform& u : stage.uniforms) {
        if (u.shape != UniformShape::Sampler) continue;
        const GLint location = glGetUniformLocation(program, u.glslName.c_str());
        // The register index serves as the texture unit: a sampler in register 3 reads unit 3. A
        // sampler the linker dropped has location -1 and is skipped.
        if (location >= 0) glUniform1i(location, GLint(u.info.registerIndex));
    }
}

const std::string& GlShaderSet::driver() {
    // An empty string stands for not read yet.
    if (driver_.empty()) driver_ = currentShaderDriver();
    return driver_;
}

GLuint GlShaderSet::compileTried(bool pixel, const TranslatedShader& translated, std::string& messages,
                                 bool& refused) {
    const TranslatedShader* stage = &translated;
    // A single stage is tried alone, with null in the place of the other one.
    if (!probeShadersCached(driver(), pixel ? nullptr : stage, pixel ? stage : nullptr, messages, &refused)) return 0;
    const GLuint name = compileGlsl(pixel, translated.glsl, messages);
    // The trial has passed by now, so a failure here is the driver's answer of this moment. It
    // counts as a refusal, which lets create drop a cached translation and try once more.
    refused = name == 0;
    return name;
}

int32_t GlShaderSet::create(bool pixel, std::string_view text, RenderShader** shader, std::string& messages) {
    if (!shader) return kRenderInvalidCall;
    *shader = nullptr;
    TranslatedShader translated;
    bool fromCache = false;
    if (!translateShaderCached(pixel, text, translated, messages, &fromCache)) return kRenderInvalidCall;
    bool refused = false;
    GLuint name = compileTried(pixel, translated, messages, refused);
    if (!name && fromCache && refused) {
        // A cached translation the driver refuses now (another driver, a
        // damaged entry that still reads) is dropped and made again; one that
        // crashed the driver or whose failure is remembered fails at once.
        forgetCachedShader(pixel, text);
        if (!translateShaderCached(pixel, text, translated, messages)) return kRenderInvalidCall;
        name = compileTried(pixel, translated, messages, refused);
    }
    if (!name) return kRenderInvalidCall;
    auto* made = new GlShader(this, pixel, std::move(translated), name);
    // The set notes the shader but does not own it: the caller ends its life with release(), which
    // takes it off this list through forget.
    shaders_.push_back(made);
    *shader = made;
    return kRenderOk;
}

// The pair's program, linked the first time it is asked for once the pair
// passed its trial on the driver.
GlShaderSet::Program* GlShaderSet::program(GlShader* vertex, GlShader* pixel) {
    auto found = programs_.find({vertex, pixel});
    if (found != programs_.end()) return &found->second;
    // The entry goes in before the trial, so each early return below leaves a remembered failure
    // with name 0, and later calls get it back without trying again. std::map keeps its elements
    // in place, so the returned pointer holds until the entry is erased.
    Program& p = programs_[{vertex, pixel}];
    if (!probeShadersCached(driver(), &vertex->translated(), &pixel->translated(), p.failure))
        return &p;  // remembered as unusable: name 0
    std::string log;
    const GLuint name = linkGlsl(vertex->name(), pixel->name(), log);
    if (!name) {
        p.failure = "error: the vertex and pixel programs do not link: " + (log.empty() ? "no message" : log);
        return &p;
    }
    p.name = name;
    p.viewport = glGetUniformLocation(name, "uViewport");
    // glUniform calls act on the current program, so it must be bound before setSamplerStages.
    glUseProgram(name);
    for (GlShader* shader : {vertex, pixel}) {
        setSamplerStages(name, shader->translated());
        for (const TranslatedUniform& u : shader->translated().uniforms) {
            GLint location = glGetUniformLocation(name, u.glslName.c_str());
            if (location < 0 || u.shape == UniformShape::Sampler) continue;  // not used, or set above
            // Keeps the address of the shader's own uniform record; it stays good because the
            // translation is not changed after construction and forget erases the program before
            // the shader is deleted.
            p.uniforms.push_back(LinkedUniform{location, shader->isPixelShader(), &u});
        }
    }
    return &p;
}

void GlShaderSet::upload(const LinkedUniform& linked) {
    const TranslatedUniform& u = *linked.uniform;
    const GlShaderRegisters& r = registers_[linked.pixel ? 1 : 0];
    const uint32_t first = u.info.registerIndex, elements = u.info.elements, width = u.width;
    switch (u.shape) {
        case UniformShape::FloatVector: {
            // The sum is made in 64 bits so that a large first register cannot wrap past the
            // check. A range beyond the register file is not uploaded, and the uniform keeps its
            // former value.
            if (uint64_t(first) + elements > kFloatRegisterCount) return;
            // Registers are four floats wide but OpenGL wants the elements packed, so just width
            // components of each are copied. With first 5, elements 2 and width 3, the six floats
            // are f[5][0..2] followed by f[6][0..2].
            scratch_.assign(size_t(elements) * width, 0.0f);
            for (uint32_t e = 0; e < elements; ++e)
                for (uint32_t k = 0; k < width; ++k) scratch_[e * width + k] = r.f[first + e][k];
            const GLsizei n = GLsizei(elements);
            if (width == 1) glUniform1fv(linked.location, n, scratch_.data());
            else if (width == 2) glUniform2fv(linked.location, n, scratch_.data());
            else if (width == 3) glUniform3fv(linked.location, n, scratch_.data());
            else glUniform4fv(linked.location, n, scratch_.data());
            return;
        }
        case UniformShape::IntVector: {
            if (uint64_t(first) + elements > kIntRegisterCount) return;
            std::vector<GLint> data(size_t(elements) * width);
            for (uint32_t e = 0; e < elements; ++e)
                for (uint32_t k = 0; k < width; ++k) data[e * width + k] = r.i[first + e][k];
            const GLsizei n = GLsizei(elements);
            if (width == 1) glUniform1iv(linked.location, n, data.data());
            else if (width == 2) glUniform2iv(linked.location, n, data.data());
            else if (width == 3) glUniform3iv(linked.location, n, data.data());
            else glUniform4iv(linked.location, n, data.data());
            return;
        }
        case UniformShape::BoolVector: {
            // GLSL sees booleans as unsigned; one boolean register a component.
            if (uint64_t(first) + uint64_t(elements) * width > kBoolRegisterCount) return;
            std::vector<GLuint> data(size_t(elements) * width);
            // Registers are taken in one run: first 4 with 2 elements of width 3 reads b[4] to
            // b[9]. Any nonzero value becomes 1.
            for (uint32_t k = 0; k < data.size(); ++k) data[k] = r.b[first + k] != 0 ? 1u : 0u;
            const GLsizei n = GLsizei(elements);
            if (width == 1) glUniform1uiv(linked.location, n, data.data());
            else if (width == 2) glUniform2uiv(linked.location, n, data.data());
            else if (width == 3) glUniform3uiv(linked.location, n, data.data());
            else glUniform4uiv(linked.location, n, data.data());
            return;
        }
        case UniformShape::FloatMatrix: {
            const uint32_t units = u.units;
            if (uint64_t(first) + uint64_t(elements) * units > kFloatRegisterCount) return;
            // A matrix takes units registers, so element e starts at first + e * units. With first
            // 10, elements 2, units 3 and width 4, the second matrix starts at register 13 and 24
            // floats are packed in all.
            scratch_.assign(size_t(elements) * units * width, 0.0f);
            size_t at = 0;
            for (uint32_t e = 0; e < elements; ++e)
                for (uint32_t unit = 0; unit < units; ++unit)
                    for (uint32_t k = 0; k < width; ++k) scratch_[at++] = r.f[first + e * units + unit][k];
            // Registers hold the GLSL rows when transposed, else its columns.
            const GLboolean transpose = u.transposed ? GL_TRUE : GL_FALSE;
            const GLsizei n = GLsizei(elements);
            const float* d = scratch_.data();
            const GLint l = linked.location;
            // The tens digit is the columns and the ones digit the rows, the order OpenGL uses in
            // these names: 3 columns by 4 rows gives 34 and glUniformMatrix3x4fv. Another shape
            // uploads nothing.
            switch (u.glColumns * 10 + u.glRows) {
                case 22: glUniformMatrix2fv(l, n, transpose, d); break;
                case 23: glUniformMatrix2x3fv(l, n, transpose, d); break;
                case 24: glUniformMatrix2x4fv(l, n, transpose, d); break;
                case 32: glUniformMatrix3x2fv(l, n, transpose, d); break;
                case 33: glUniformMatrix3fv(l, n, transpose, d); break;
                case 34: glUniformMatrix3x4fv(l, n, transpose, d); break;
                case 42: glUniformMatrix4x2fv(l, n, transpose, d); break;
                case 43: glUniformMatrix4x3fv(l, n, transpose, d); break;
                case 44: glUniformMatrix4fv(l, n, transpose, d); break;
                default: break;
            }
            return;
        }
        case UniformShape::Sampler: return;
    }
}

bool GlShaderSet::use(GlShader* vertex, GlShader* pixel, const float* viewport) {
    // A name of 0 marks a shader orphaned by release().
    if (!vertex || !pixel || !vertex->name() || !pixel->name()) return false;
    Program* p = program(vertex, pixel);
    if (!p->name) return false;
    glUseProgram(p->name);
    glUniform4fv(p->viewport, 1, viewport);
    for (int stage = 0; stage < 2; ++stage) {
        // Uniform values belong to the program and survive a switch to another, so each program
        // tracks its own serials. They start at 0 while the registers start at 1, so a new program
        // uploads both stages. Three setFloat calls between draws raise the serial by 3 but cost
        // one upload.
        if (p->uploaded[stage] == registers_[stage].serial) continue;
        for (const LinkedUniform& u : p->uniforms)
            if (u.pixel == (stage == 1)) upload(u);
        p->uploaded[stage] = registers_[stage].serial;
    }
    return true;
}

// Shares program's memory with use, so a pair linked here costs no link at its first draw. A first
// successful link also leaves that program current.
int32_t GlShaderSet::link(GlShader* vertex, GlShader* pixel, std::string& messages) {
    if (!vertex || !pixel || !vertex->name() || !pixel->name()) return kRenderInvalidCall;
    const Program* p = program(vertex, pixel);
    if (p->name) return kRenderOk;
    messages = p->failure;
    return kRenderInvalidCall;
}

int32_t GlShaderSet::setFloat(bool pixel, uint32_t start, const float* values, uint32_t count) {
    if (!values || uint64_t(start) + count > kFloatRegisterCount) return kRenderInvalidCall;
    GlShaderRegisters& r = registers_[pixel ? 1 : 0];
    // Registers lie one after another in memory, so one copy fills several; values must hold four
    // floats for each register counted.
    std::memcpy(r.f[start], values, sizeof(float) * 4 * count);
    ++r.serial;
    return kRenderOk;
}

int32_t GlShaderSet::setInt(bool pixel, uint32_t start, const int32_t* values, uint32_t count) {
    if (!values || uint64_t(start) + count > kIntRegisterCount) return kRenderInvalidCall;
    GlShaderRegisters& r = registers_[pixel ? 1 : 0];
    std::memcpy(r.i[start], values, sizeof(int32_t) * 4 * count);
    ++r.serial;
    return kRenderOk;
}

int32_t GlShaderSet::setBool(bool pixel, uint32_t start, const int32_t* values, uint32_t count) {
    if (!values || uint64_t(start) + count > kBoolRegisterCount) return kRenderInvalidCall;
    GlShaderRegisters& r = registers_[pixel ? 1 : 0];
    // One integer fills one register here, not four. The raw value is stored and becomes 0 or 1
    // when uploaded.
    std::memcpy(r.b + start, values, sizeof(int32_t) * count);
    ++r.serial;
    return kRenderOk;
}

void GlShaderSet::forget(GlShader* shader) {
    // The listener hears first, while the shader is still whole.
    if (onForget) onForget(shader);
    if (makeCurrent && !makeCurrent()) return;
    // One shader can be part of several pairs, so the whole map is searched.
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (it->first.first == shader || it->first.second == shader) {
            if (it->second.name) glDeleteProgram(it->second.name);
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
    if (shader->name()) glDeleteShader(shader->name());
    shaders_.erase(std::remove(shaders_.begin(), shaders_.end(), shader), shaders_.end());
}

void GlShaderSet::release() {
    for (auto& entry : programs_)
        if (entry.second.name) glDeleteProgram(entry.second.name);
    programs_.clear();
    for (GlShader* shader : shaders_) {
        if (shader->name()) glDeleteShader(shader->name());
        // The GlShader objects stay alive in their holders' hands. With no owner and name 0, a
        // later release() on one frees its memory without reaching back into this set, and use and
        // link turn it down.
        shader->orphan();
    }
    shaders_.clear();
}

}  // namespace platform

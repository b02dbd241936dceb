// The compiler program's trial of translated programs on the GL driver: a
// hidden window's context on the same video driver (so the same GL driver),
// made at the first trial and kept for the program's life; each stage is
// compiled as the game's context would compile it, and a pair is linked and
// drawn once into a tiny framebuffer, so the driver's work at the first draw
// happens here. A crash or a run without end ends only this program.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/display_facts.h"
#include "platform/gl_device_shaders.h"
#include "platform/render_api.h"
#include "platform/shader_translator.h"

namespace platform {

namespace {

// The framebuffer's side, and the most of the driver's log an answer carries.
constexpr int kTrialSide = 4;
constexpr size_t kMaxTrialLog = 64 * 1024;

struct TrialContext {
    bool tried = false;
    std::string failure;  // why no context could be made
    std::string driver;
    GLuint framebuffer = 0, texture = 0, vertexArray = 0, buffer = 0;
    // Shader objects already compiled, by stage and GLSL: a pair's trial reuses its stages'.
    std::unordered_map<std::string, GLuint> compiled;
};

TrialContext& trialContext() {
    static TrialContext context;
    return context;
}

// Makes the context, its framebuffer and a triangle that covers it on every
// attribute location; false with the reason.
bool makeTrialContext(TrialContext& c) {
    void* window = createOpenGlWindow("playform shader trial", kTrialSide, kTrialSide);
    if (!window) return c.failure = std::string("no window for the GL driver: ") + SDL_GetError(), false;
    SDL_GLContext context = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    if (!context || SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), context) != 0)
        return c.failure = std::string("no GL context: ") + SDL_GetError(), false;
    c.driver = currentShaderDriver();
    glGenTextures(1, &c.texture);
    glBindTexture(GL_TEXTURE_2D, c.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTrialSide, kTrialSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &c.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return c.failure = "the trial framebuffer is incomplete", false;
    glViewport(0, 0, kTrialSide, kTrialSide);
    const float triangle[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
    glGenVertexArrays(1, &c.vertexArray);
    glBindVertexArray(c.vertexArray);
    glGenBuffers(1, &c.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    for (GLuint location = 0; location <= GLuint(kAttributeTangent); ++location) {
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, sizeof triangle[0], nullptr);
    }
    if (glGetError() != GL_NO_ERROR) return c.failure = "the trial context cannot draw", false;
    return true;
}

std::string clipped(std::string log) {
    if (log.size() > kMaxTrialLog) log.resize(kMaxTrialLog);
    return log;
}

// The stage's shader object, compiled once; 0 with the driver's log.
GLuint compiledStage(TrialContext& c, bool pixel, const std::string& glsl, std::string& messages) {
    const std::string key = (pixel ? "p" : "v") + glsl;
    auto found = c.compiled.find(key);
    if (found != c.compiled.end()) return found->second;
    const GLuint name = compileGlsl(pixel, glsl, messages);
    if (name) c.compiled.emplace(key, name);
    return name;
}

}  // namespace

std::string currentShaderDriver() {
    std::string vendor, renderer, version;
    if (!currentOpenGlStrings(vendor, renderer, version)) return "";
    return vendor + "\n" + renderer + "\n" + version;
}

ShaderProbeVerdict probeShadersInThisProcess(const std::string& driver, const TranslatedShader* vertex,
                                             const TranslatedShader* pixel, std::string& messages) {
    messages.clear();
    TrialContext& c = trialContext();
    if (!c.tried) {
        c.tried = true;
        makeTrialContext(c);
    }
    if (!c.failure.empty())
        return messages = "error: the program cannot be tried on the GL driver: " + c.failure,
               ShaderProbeVerdict::NotProbed;
    if (c.driver != driver)
        return messages = "error: the program's trial reached another GL driver (" + c.driver + ") than the game's (" +
                          driver + ")",
               ShaderProbeVerdict::NotProbed;
    GLuint stages[2] = {0, 0};
    const TranslatedShader* texts[2] = {vertex, pixel};
    for (int i = 0; i < 2; ++i) {
        if (!texts[i]) continue;
        stages[i] = compiledStage(c, i == 1, texts[i]->glsl, messages);
        if (!stages[i]) return messages = clipped(messages), ShaderProbeVerdict::Refused;
    }
    if (!vertex || !pixel) return ShaderProbeVerdict::Passed;
    std::string log;
    const GLuint program = linkGlsl(stages[0], stages[1], log);
    if (!program)
        return messages = clipped("error: the vertex and pixel programs do not link: " + log),
               ShaderProbeVerdict::Refused;
    glUseProgram(program);
    setSamplerStages(program, *vertex);
    setSamplerStages(program, *pixel);
    const GLint viewport = glGetUniformLocation(program, "uViewport");
    const float rectangle[4] = {0, 0, kTrialSide, kTrialSide};
    if (viewport >= 0) glUniform4fv(viewport, 1, rectangle);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    const GLenum error = glGetError();
    glUseProgram(0);
    glDeleteProgram(program);
    if (error != GL_NO_ERROR)
        return messages = "error: the program does not draw on the GL driver (error " + std::to_string(error) + ")",
               ShaderProbeVerdict::Refused;
    return ShaderProbeVerdict::Passed;
}

}  // namespace platform

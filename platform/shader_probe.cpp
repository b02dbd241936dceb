// The compiler program's trial of translated programs on the GL driver: a
// hidden window's context on the same video driver (so the same GL driver),
// opened before the first trial and kept for the program's life; each stage is
// compiled as the game's context would compile it, and a pair is linked and
// drawn once into a tiny framebuffer, so the driver's work at the first draw
// happens here. A crash or a run without end ends only this program.
//
// The draw is made in the state of the runtime's usual sprite draw (its
// vertex layout, alpha blending, back buffer formats, point-sampled clamped
// stages with a one-pixel texture on the first): the driver's work for that
// state is then what the game's first draw of the pair needs, and a driver
// that keeps compiled programs on disk hands them to the game.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/display_facts.h"
#include "platform/gl_device_shaders.h"
#include "platform/render_api.h"
#include "platform/shader_translator.h"

namespace platform {

namespace {

// The framebuffer's side, and the most of the driver's log an answer carries.
constexpr int kTrialSide = 4;
constexpr size_t kMaxTrialLog = 64 * 1024;
// The device's texture stages: eight point-sampled and clamped as games leave
// them, and the extra shader stage, linear and wrapping.
constexpr GLuint kTrialStages = 9;

// One vertex of the runtime's textured sprite layout: position, packed colour
// (blue, green, red, alpha in memory), texture coordinates.
struct TrialVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

struct TrialContext {
    bool tried = false;
    std::string failure;  // why no context could be made
    std::string driver;
};

TrialContext& trialContext() {
    static TrialContext context;
    return context;
}

// Makes the context, its framebuffer, the sprite state and a triangle that
// covers the framebuffer; false with the reason. The objects live as long as
// the program.
bool makeTrialContext(TrialContext& c) {
    void* window = createOpenGlWindow("playform shader trial", kTrialSide, kTrialSide);
    if (!window) return c.failure = std::string("no window for the GL driver: ") + SDL_GetError(), false;
    SDL_GLContext context = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    if (!context || SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), context) != 0)
        return c.failure = std::string("no GL context: ") + SDL_GetError(), false;
    c.driver = currentShaderDriver();
    // The back buffer: colour RGBA8, depth and stencil D24S8, one sample.
    GLuint colour = 0, depth = 0, framebuffer = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8, kTrialSide, kTrialSide);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_DEPTH24_STENCIL8, kTrialSide, kTrialSide);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return c.failure = "the trial framebuffer is incomplete", false;
    glViewport(0, 0, kTrialSide, kTrialSide);
    // The device's fixed state, and the default blend: source alpha over the target.
    setFixedGlState();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GLuint samplers[kTrialStages];
    glGenSamplers(GLsizei(kTrialStages), samplers);
    for (GLuint stage = 0; stage < kTrialStages; ++stage) {
        const bool extra = stage == kTrialStages - 1;
        const GLint filter = extra ? GL_LINEAR : GL_NEAREST, wrap = extra ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        glSamplerParameteri(samplers[stage], GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(samplers[stage], GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(samplers[stage], GL_TEXTURE_WRAP_S, wrap);
        glSamplerParameteri(samplers[stage], GL_TEXTURE_WRAP_T, wrap);
        glBindSampler(stage, samplers[stage]);
    }
    // A one-level white texture made as the device makes textures, on the first stage.
    GLuint texture = 0;
    const uint32_t white = 0xFFFFFFFF;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &white);
    const TrialVertex triangle[3] = {
        {-1, -1, 0, white, 0, 0}, {3, -1, 0, white, 2, 0}, {-1, 3, 0, white, 0, 2}};
    GLuint vertexArray = 0, buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
    glEnableVertexAttribArray(GLuint(kAttributePosition));
    glVertexAttribPointer(GLuint(kAttributePosition), 3, GL_FLOAT, GL_FALSE, sizeof(TrialVertex), at(0));
    glEnableVertexAttribArray(GLuint(kAttributeDiffuse));
    glVertexAttribPointer(GLuint(kAttributeDiffuse), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TrialVertex),
                          at(offsetof(TrialVertex, colour)));
    glEnableVertexAttribArray(GLuint(kAttributeTexCoord0));
    glVertexAttribPointer(GLuint(kAttributeTexCoord0), 2, GL_FLOAT, GL_FALSE, sizeof(TrialVertex),
                          at(offsetof(TrialVertex, u)));
    // Inputs the layout lacks read as the device leaves them: no normal.
    glVertexAttrib3f(GLuint(kAttributeNormal), 0, 0, 0);
    if (glGetError() != GL_NO_ERROR) return c.failure = "the trial context cannot draw", false;
    return true;
}

std::string clipped(std::string log) {
    if (log.size() > kMaxTrialLog) log.resize(kMaxTrialLog);
    return log;
}

// The trial's GL objects, deleted when it ends so that no trial's memory
// stays for the next.
struct TrialObjects {
    GLuint stages[2] = {0, 0};
    GLuint program = 0;
    ~TrialObjects() {
        if (program) {
            glUseProgram(0);
            glDeleteProgram(program);
        }
        for (GLuint stage : stages)
            if (stage) glDeleteShader(stage);
    }
};

}  // namespace

std::string currentShaderDriver() {
    std::string vendor, renderer, version;
    if (!currentOpenGlStrings(vendor, renderer, version)) return "";
    return vendor + "\n" + renderer + "\n" + version;
}

bool openShaderTrialContext(std::string& failure) {
    TrialContext& c = trialContext();
    if (!c.tried) {
        c.tried = true;
        makeTrialContext(c);
    }
    failure = c.failure;
    return failure.empty();
}

ShaderProbeVerdict probeShadersInThisProcess(const std::string& driver, const TranslatedShader* vertex,
                                             const TranslatedShader* pixel, std::string& messages) {
    messages.clear();
    std::string failure;
    if (!openShaderTrialContext(failure))
        return messages = "error: the program cannot be tried on the GL driver: " + failure,
               ShaderProbeVerdict::NotProbed;
    const TrialContext& c = trialContext();
    if (c.driver != driver)
        return messages = "error: the program's trial reached another GL driver (" + c.driver + ") than the game's (" +
                          driver + ")",
               ShaderProbeVerdict::NotProbed;
    TrialObjects objects;
    const TranslatedShader* texts[2] = {vertex, pixel};
    for (int i = 0; i < 2; ++i) {
        if (!texts[i]) continue;
        objects.stages[i] = compileGlsl(i == 1, texts[i]->glsl, messages);
        if (!objects.stages[i]) return messages = clipped(messages), ShaderProbeVerdict::Refused;
    }
    if (!vertex || !pixel) return ShaderProbeVerdict::Passed;
    std::string log;
    objects.program = linkGlsl(objects.stages[0], objects.stages[1], log);
    if (!objects.program)
        return messages = clipped("error: the vertex and pixel programs do not link: " + log),
               ShaderProbeVerdict::Refused;
    glUseProgram(objects.program);
    setSamplerStages(objects.program, *vertex);
    setSamplerStages(objects.program, *pixel);
    const GLint viewport = glGetUniformLocation(objects.program, "uViewport");
    const float rectangle[4] = {0, 0, kTrialSide, kTrialSide};
    if (viewport >= 0) glUniform4fv(viewport, 1, rectangle);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        return messages = "error: the program does not draw on the GL driver (error " + std::to_string(error) + ")",
               ShaderProbeVerdict::Refused;
    return ShaderProbeVerdict::Passed;
}

}  // namespace platform

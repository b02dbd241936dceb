// Script vertex buffers against hand-written OpenGL on the same context and
// with the same program: frames of 100,000 small triangles in a format of
// position, colour and texture coordinate (24 bytes a vertex), one texture.
//   frozen    a frozen buffer drawn each frame    | one static buffer object drawn
//   batched   an unfrozen buffer drawn through    | the same bytes streamed with
//             the batch                           | glBufferSubData and drawn
//   rebuilt   the buffer refilled each frame by a | as batched
//             script loop with the fast writers,
//             then drawn through the batch
// Every frame ends with glFinish, so both sides pay for the drawing they cause.
// Prints SCENE PLAYFORM_VERTS_PER_S GL_VERTS_PER_S RATIO (best of RUNS runs of
// FRAMES frames after a warm-up; RUNS=5, FRAMES=10 by default).
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "bench/support/taking_turns.h"
#include "data/game_data.h"
#include "graphics/builtins/vertex_buffer_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/texture_table.h"
#include "platform/render_api.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"

namespace {

constexpr int kWidth = 256, kHeight = 256;
constexpr int kTriangles = 100000, kVertices = kTriangles * 3, kStride = 24;

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// The script: fill(buffer, format) opens the buffer, writes 300,000 vertices
// with the writers bound at the time and closes it. Vertex i sits at
// (i mod 256, i mod 197 + 3 (i mod 3 mod 2)): three in a row make a small triangle.
const char* kGameText = R"(general
    version 15
    name "vertex_buffers_bench"
    game_name "Vertex buffer benchmark"
end
builtin argument0
builtin argument1
code fill args 2 locals 1
    .locals i
    pushbltn.v builtin.argument1
    pushbltn.v builtin.argument0
    call.i vertex_buffer_open_write(2)
    popz.v
    push.d 0
    conv.d.v
    pop.v.v local.i
next:
    pushloc.v local.i
    push.d 300000
    cmp.d.v lt
    bf done
    push.d 0
    conv.d.v
    pushloc.v local.i
    push.d 197
    rem.d.v
    pushloc.v local.i
    push.d 3
    rem.d.v
    push.d 2
    rem.d.v
    push.d 3
    mul.d.v
    add.v.v
    pushloc.v local.i
    push.d 256
    rem.d.v
    pushbltn.v builtin.argument0
    call.i vertex_buffer_put_xyz(4)
    popz.v
    push.d 4278255615
    conv.d.v
    pushbltn.v builtin.argument0
    call.i vertex_buffer_put_packed_argb(2)
    popz.v
    pushloc.v local.i
    push.d 3
    rem.d.v
    push.d 0.5
    mul.d.v
    push.d 0.25
    conv.d.v
    pushbltn.v builtin.argument0
    call.i vertex_buffer_put_uv(3)
    popz.v
    pushloc.v local.i
    push.d 1
    add.d.v
    pop.v.v local.i
    b next
done:
    pushbltn.v builtin.argument0
    call.i vertex_buffer_close_write(1)
    popz.v
    push.d 0
    conv.d.v
    ret.v
end
script fill fill
)";

int32_t fillScript = -1;

// A built-in called by name as a script calls it; its real result.
double callBuiltin(const char* name, std::vector<double> args) {
    FunctionId id = FunctionIdUnresolved;
    if (!findFunctionIndex(name, &id) || id < 0 || id >= builtinRegistry.count) return -1;
    std::vector<Value> values;
    for (double d : args) values.push_back(Value::makeReal(d));
    Value result = Value::makeReal(0);
    BuiltinRegistry::currentEntry = &builtinRegistry.entries[id];
    builtinRegistry.entries[id].function(&result, nullptr, nullptr, int32_t(values.size()), values.data());
    return result.is(ValueKind::Real) ? result.real : -1;
}

bool runFill(int32_t buffer, int32_t format) {
    Value arguments[2] = {Value::makeReal(buffer), Value::makeReal(format)};
    ScriptArgumentRow row{2, arguments};
    Value result = Value::makeReal(0);
    bool ran = callScript(fillScript, nullptr, nullptr, 2, &result, &row);
    result.release();
    return ran && !ScriptErrorState.pending;
}

struct Scene {
    const char* name;
    int32_t buffer;
    bool rebuild;
};

int32_t texture = -1;
int32_t format = 0;

void playformFrame(const Scene& scene) {
    beginRenderFrame();
    if (scene.rebuild) runFill(scene.buffer, format);
    callBuiltin("vertex_buffer_draw", {double(scene.buffer), 4, double(texture)});
    endRenderFrame();
    glFinish();
}

// The hand-written side: the layer's program and texture, a vertex array and
// two buffer objects of its own (one static, one rewritten every frame).
struct RawGl {
    GLuint program = 0, name = 0, array[2] = {}, buffer[2] = {};
    GLint savedArray = 0;
    std::vector<uint8_t> bytes;

    void init(int32_t drawn) {
        // Learn the layer's program and texture name from a frame it draws.
        beginRenderFrame();
        callBuiltin("vertex_buffer_draw", {double(drawn), 4, double(texture)});
        flushBatch();
        glGetIntegerv(GL_CURRENT_PROGRAM, reinterpret_cast<GLint*>(&program));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, reinterpret_cast<GLint*>(&name));
        endRenderFrame();
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &savedArray);
        glGenVertexArrays(2, array);
        glGenBuffers(2, buffer);
        for (int k = 0; k < 2; ++k) {
            glBindVertexArray(array[k]);
            glBindBuffer(GL_ARRAY_BUFFER, buffer[k]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes.size()), k == 0 ? bytes.data() : nullptr,
                         k == 0 ? GL_STATIC_DRAW : GL_STREAM_DRAW);
            glEnableVertexAttribArray(platform::kAttributePosition);
            glVertexAttribPointer(platform::kAttributePosition, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
            glEnableVertexAttribArray(platform::kAttributeDiffuse);
            glVertexAttribPointer(platform::kAttributeDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kStride,
                                  reinterpret_cast<const void*>(12));
            glEnableVertexAttribArray(platform::kAttributeTexCoord0);
            glVertexAttribPointer(platform::kAttributeTexCoord0, 2, GL_FLOAT, GL_FALSE, kStride,
                                  reinterpret_cast<const void*>(16));
        }
        glBindVertexArray(GLuint(savedArray));
    }

    void frame(bool streamed) {
        glUseProgram(program);
        glBindVertexArray(array[streamed]);
        glBindBuffer(GL_ARRAY_BUFFER, buffer[streamed]);
        if (streamed) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes.size()), bytes.data());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, name);
        glDrawArrays(GL_TRIANGLES, 0, kVertices);
        glBindVertexArray(GLuint(savedArray));
        glFinish();
    }
};

bool loadGame() {
    GameDescription game;
    std::string error;
    if (!parseGameText(kGameText, game, error)) {
        std::fprintf(stderr, "game text: %s\n", error.c_str());
        return false;
    }
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "builder: %s\n", files.error.c_str());
        return false;
    }
    if (!loadGameDataLikeTheRuntime(files.dataFile, "vertex-buffers.data", error) || !runPostLoadInit()) {
        std::fprintf(stderr, "the game did not load: %s\n", error.c_str());
        return false;
    }
    fillScript = findScriptByName("fill");
    return fillScript >= 0;
}

}  // namespace

int main() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    consoleEchoOff = true;
    const int runs = envInt("RUNS", 5), frames = envInt("FRAMES", 10);
    void* window = platform::createOpenGlWindow("vertex-buffers-vs-gl", kWidth, kHeight);
    if (!window || !createRenderDevice(window, kWidth, kHeight, 0)) {
        std::fprintf(stderr, "no OpenGL device on this driver\n");
        return 1;
    }
    registerRunnerBuiltins();
    loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
    installInterpreter();
    if (!loadGame()) return 1;

    Matrix4 projection = identityMatrix4();
    projection.m[0] = 2.0f / kWidth;
    projection.m[5] = -2.0f / kHeight;
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    std::vector<uint8_t> texels(16 * 16 * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 37 | 0x80);
    texture = createTextureFromPixels(16, 16, texels.data(), texels.size());
    beginRenderFrame();
    setTransform(0, identityMatrix4());
    setTransform(2, identityMatrix4());
    setTransform(1, projection);
    endRenderFrame();

    callBuiltin("vertex_format_open", {});
    callBuiltin("vertex_format_append_xyz", {});
    callBuiltin("vertex_format_append_rgba", {});
    callBuiltin("vertex_format_append_uv", {});
    format = int32_t(callBuiltin("vertex_format_close", {}));
    selectVertexWriterChecking(false);
    const int32_t frozen = int32_t(callBuiltin("vertex_buffer_new", {}));
    const int32_t batched = int32_t(callBuiltin("vertex_buffer_new", {}));
    const int32_t rebuilt = int32_t(callBuiltin("vertex_buffer_new", {}));
    for (int32_t id : {frozen, batched, rebuilt})
        if (!runFill(id, format)) {
            std::fprintf(stderr, "the fill script failed: %s\n",
                         lastErrorMessage && lastErrorMessage->text ? lastErrorMessage->text : "");
            return 1;
        }
    const VertexBuffer* source = getVertexBuffer(batched);
    if (!source || source->vertexCount != kVertices || source->length != uint32_t(kVertices) * kStride) {
        std::fprintf(stderr, "the script wrote %d vertices\n", source ? source->vertexCount : -1);
        return 1;
    }
    RawGl gl;
    gl.bytes.assign(source->data, source->data + source->length);
    callBuiltin("vertex_buffer_make_static", {double(frozen)});
    if (!getVertexBuffer(frozen)->frozen) {
        std::fprintf(stderr, "the buffer did not freeze\n");
        return 1;
    }
    gl.init(batched);

    // Both sides must draw the same picture.
    auto picture = [&](auto draw) {
        beginRenderFrame();
        clearRenderTargets(0, 1, 0, 1);
        endRenderFrame();
        draw();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        beginRenderFrame();
        readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data());
        endRenderFrame();
        return pixels;
    };
    const Scene scenes[] = {{"frozen", frozen, false}, {"batched", batched, false}, {"rebuilt", rebuilt, true}};
    std::printf("SCENE PLAYFORM_VERTS_PER_S GL_VERTS_PER_S RATIO\n");
    for (const Scene& scene : scenes) {
        const bool streamed = scene.buffer != frozen;
        if (picture([&] { playformFrame(scene); }) != picture([&] { gl.frame(streamed); })) {
            std::fprintf(stderr, "%s: playform's picture differs from GL's\n", scene.name);
            return 1;
        }
        double ours = 0, theirs = 0;
        bestRatesTakingTurns([&] { playformFrame(scene); }, [&] { gl.frame(streamed); }, 2, runs, frames, kVertices, ours,
                             theirs);
        std::printf("%s %.0f %.0f %.2f\n", scene.name, ours, theirs, ours / theirs);
        std::fflush(stdout);
    }

    resetVertexBuffers();
    resetVertexFormats();
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}

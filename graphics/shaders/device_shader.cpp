/*
 * Turns a shader's vertex and pixel texts into linked device objects, lists their constants, binds
 * the pair and writes uniform values into device registers. compileShader creates both stages,
 * links them and then reflects their constant tables into one flat list; a position in that list
 * is the uniform index the setters take. The setters resolve that index against activeShader
 * rather than a shader passed in, so the shader an index came from has to be active first. A
 * compile failure is kept as text on the shader and surfaces as a runtime error when the shader is
 * bound.
 */
#include "graphics/shaders/device_shader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "graphics/device/render_device.h"
#include "platform/render_api.h"
#include "vm/runtime_error.h"

// While this is null the uniform setters return false without touching the device.
Shader* activeShader = nullptr;

namespace {

using platform::RenderDeviceApi;

// The message as one output line.
std::string oneLine(const std::string& text) {
    std::string line;
    for (char ch : text) {
        // A run of line breaks becomes one space and leading breaks vanish: a break, "a", two
        // breaks, "b" and a break come out as "a b".
        if (ch == '\n' || ch == '\r') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += ch;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Records a failed compile: the messages (or the generic text) and the stage,
// and one line naming the shader in the log and on the error stream.
void recordCompileFailure(Shader& shader, bool pixel, const std::string& messages) {
    shader.failedStage = pixel ? 1 : 0;
    // The generic text still has to be stored, because a non-empty errorText is what makes
    // bindShaderProgram refuse the shader.
    if (messages.empty()) {
        shader.errorText = kShaderGenericFailure;
        return;
    }
    shader.errorText = messages;
    announceShaderFailure(shader, std::string("the ") + (pixel ? "pixel" : "vertex") +
                                      " program did not compile: " + oneLine(messages));
}

// Makes one stage's device shader; on failure records the error and the stage.
bool createStage(Shader& shader, ShaderProgram& program, bool pixel) {
    RenderDeviceApi* device = renderDevice.device;
    std::string messages;
    platform::RenderShader* made = nullptr;
    // Slots 4 and 5 are the vertex and pixel texts of the third pair; compileShader has already
    // checked that neither is empty.
    const std::string_view text = shader.programTexts[pixel ? 5 : 4];
    // With no device the result keeps this value and made stays null, so the stage fails with the
    // generic text.
    int32_t result = platform::kRenderNotAvailable;
    if (device)
        result = pixel ? device->createPixelShader(text, &made, messages)
                       : device->createVertexShader(text, &made, messages);
    // A success code without an object still counts as a failure. The object goes into program at
    // once, so compileShader can release a finished vertex stage when the pixel stage fails.
    if (!platform::renderFailed(result) && made) {
        (pixel ? program.pixelShader : program.vertexShader) = made;
        return true;
    }
    recordCompileFailure(shader, pixel, messages);
    return false;
}

// Links the two stages as they will draw; a pair that does not fit together
// fails with the pixel program, the stage that met the vertex one.
bool linkStages(Shader& shader, ShaderProgram& program) {
    RenderDeviceApi* device = renderDevice.device;
    std::string messages;
    if (!device || !platform::renderFailed(device->linkShaders(program.vertexShader, program.pixelShader, messages)))
        return true;
    recordCompileFailure(shader, true, messages);
    return false;
}

// The constant an index names in the active shader's program; null when none.
const ShaderConstant* activeConstant(int32_t index) {
    // Rejecting a negative index lets callers pass the -1 of a failed lookup straight to a setter,
    // which then returns false. The pointer answered lies inside the program's vector and is good
    // until that list is rebuilt or released.
    if (!activeShader || !activeShader->program || index < 0) return nullptr;
    const std::vector<ShaderConstant>& constants = activeShader->program->constants;
    if (size_t(index) >= constants.size()) return nullptr;
    return &constants[size_t(index)];
}

// Writes registers of a constant's stage; a range running past the register
// file keeps the registers inside it. False when nothing could be written.
bool writeFloats(const ShaderConstant& c, uint32_t start, const float* values, uint32_t count) {
    RenderDeviceApi* device = renderDevice.device;
    // start has to be below the size of the register file before the subtraction that follows:
    // both are unsigned, and a larger start would wrap to a huge count.
    if (!device || start >= platform::kFloatRegisterCount || count == 0) return false;
    count = std::min(count, platform::kFloatRegisterCount - start);
    int32_t result = c.vertex ? device->setVertexShaderConstantF(start, values, count)
                              : device->setPixelShaderConstantF(start, values, count);
    return !platform::renderFailed(result);
}

// Clamps as writeFloats does, against the integer register file; count is in registers of four
// integers.
bool writeInts(const ShaderConstant& c, uint32_t start, const int32_t* values, uint32_t count) {
    RenderDeviceApi* device = renderDevice.device;
    if (!device || start >= platform::kIntRegisterCount || count == 0) return false;
    count = std::min(count, platform::kIntRegisterCount - start);
    int32_t result = c.vertex ? device->setVertexShaderConstantI(start, values, count)
                              : device->setPixelShaderConstantI(start, values, count);
    return !platform::renderFailed(result);
}

// A boolean register takes a single value, so count is also the number of values read, unlike the
// four per register of the float and integer writers.
bool writeBools(const ShaderConstant& c, uint32_t start, const int32_t* values, uint32_t count) {
    RenderDeviceApi* device = renderDevice.device;
    if (!device || start >= platform::kBoolRegisterCount || count == 0) return false;
    count = std::min(count, platform::kBoolRegisterCount - start);
    int32_t result = c.vertex ? device->setVertexShaderConstantB(start, values, count)
                              : device->setPixelShaderConstantB(start, values, count);
    return !platform::renderFailed(result);
}

int32_t truncated(double value) {
    // The test comes before the conversion because converting an out-of-range double to an integer
    // is undefined. It is a negated less-than so that NaN, for which less-than is false, also ends
    // as 0. In range, 3.9 gives 3 and -3.9 gives -3.
    if (!(std::fabs(value) < 2147483648.0)) return 0;  // NaN and values no integer register holds
    return int32_t(std::trunc(value));
}

// The four components of a scalar setter: values not meant are 0.
void components(int32_t count, double a, double b, double c, double d, double out[4]) {
    // With count 2 the inputs (5, 6, 7, 8) become (5, 6, 0, 0); the first value is taken whatever
    // the count.
    out[0] = a;
    out[1] = count > 1 ? b : 0.0;
    out[2] = count > 2 ? c : 0.0;
    out[3] = count > 3 ? d : 0.0;
}

// in[1] lands in out[4]. The two arrays must not overlap, since out is written while in is still
// being read.
void transpose4(const float* in, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
}

// The array setters' repacking: C values a register, R registers a matrix,
// square blocks transposed for kind-1 shaders. Answers the registers filled.
template <typename T>
uint32_t repack(const ShaderConstant& c, int32_t count, const T* values, T* registers, uint32_t capacity) {
    // The divisions below rely on the callers having rejected a count of zero or less and a
    // constant with no rows or columns.
    const uint32_t columns = c.columns, rows = c.rows, perMatrix = rows * columns;
    const uint32_t n = uint32_t(count);
    // Rounded up, so a partly filled last matrix still claims its full set of registers. Seven
    // values for a constant of 3 columns and 1 row give (7 + 2) / 3 = 3 registers. The sum is made
    // in 64 bits so that it cannot wrap.
    const uint64_t matrices = (uint64_t(n) + perMatrix - 1) / perMatrix;
    const uint32_t total = uint32_t(std::min<uint64_t>(matrices * rows, capacity));
    // Zeroed first because the values need not reach all components: the seven values above end up
    // as (v0, v1, v2, 0), (v3, v4, v5, 0), (v6, 0, 0, 0).
    std::fill(registers, registers + size_t(total) * 4, T(0));
    const uint32_t valueRows = (n + columns - 1) / columns;
    for (uint32_t row = 0; row < valueRows && row < total; ++row)
        for (uint32_t k = 0; k < columns && k < 4; ++k) {
            // The source is packed at columns values a row while the destination steps by four,
            // hence the two index formulas. The test against n ends a short last row.
            uint32_t at = row * columns + k;
            if (at < n) registers[row * 4 + k] = values[at];
        }
    if (rows > 1 && rows == columns && rows <= 4 && activeShader->kind == 1) {
        // Works in place on whole blocks, so one cut short by the capacity stays as copied. j
        // starts above i so that a pair is swapped once and not swapped back. In a 3 x 3 block v1
        // moves from the second component of register 0 to the first of register 1.
        for (uint32_t block = 0; (block + 1) * rows <= total; ++block) {
            T* m = registers + size_t(block) * rows * 4;
            for (uint32_t i = 0; i < rows; ++i)
                for (uint32_t j = i + 1; j < rows; ++j) std::swap(m[i * 4 + j], m[j * 4 + i]);
        }
    }
    return total;
}

}  // namespace

void announceShaderFailure(const Shader& shader, const std::string& what) {
    for (DebugOutput* stream : {&debugOutputStream, &debugErrorStream})
        stream->print("Shader %s: %s\n", shader.name, what.c_str());
}

// The pointers are cleared after the release, so a second call finds nothing left to release.
void ShaderProgram::release(ShaderProgram* program) {
    if (!program) return;
    if (program->vertexShader) program->vertexShader->release();
    if (program->pixelShader) program->pixelShader->release();
    program->vertexShader = program->pixelShader = nullptr;
    program->constants.clear();
    program->constants.shrink_to_fit();
}

void destroyShaderProgram(ShaderProgram* program, int32_t flags) {
    if (!program) return;
    ShaderProgram::release(program);
    if (flags & 1) delete program;
}

bool compileShader(Shader& shader) {
    // A missing text returns false without setting errorText, which is how loadShaderChunk tells
    // absent texts from a failed compile.
    if (shader.programTexts[4].empty() || shader.programTexts[5].empty()) return false;
    auto* program = new ShaderProgram;
    // Linking needs both stages, and the short circuit stops at the first failure, so the recorded
    // error belongs to the stage that caused it.
    if (!createStage(shader, *program, false) || !createStage(shader, *program, true) ||
        !linkStages(shader, *program)) {
        // Releases whichever stages were made before the failure; shader.program has not been set
        // yet, so nothing is left pointing at the freed record.
        destroyShaderProgram(program, 1);
        return false;
    }
    shader.program = program;
    // Has to follow the assignment above, as reflection returns at once when the shader has no
    // program.
    reflectShaderConstants(shader);
    return true;
}

void reflectShaderConstants(Shader& shader) {
    if (!shader.program) return;
    ShaderProgram& program = *shader.program;
    program.constants.clear();
    // Searches run from the front of the list, so a name that both programs declare resolves to
    // its vertex entry.
    for (platform::RenderShader* stage : {program.vertexShader, program.pixelShader}) {
        if (!stage) continue;
        const auto& table = stage->constants();
        for (size_t i = 0; i < table.size(); ++i) {
            const platform::ShaderConstantInfo& info = table[i];
            ShaderConstant c;
            c.name = info.name;
            // Restarts at 0 for the pixel stage, so it is not the uniform index. After three
            // vertex constants, the first pixel constant has handle 0 but index 3.
            c.handle = int32_t(i);
            c.vertex = stage->isPixelShader() ? 0 : 1;
            c.registerIndex = info.registerIndex;
            c.registerCount = info.registerCount;
            c.parameterClass = info.parameterClass;
            c.parameterType = info.parameterType;
            c.bytes = info.bytes;
            c.columns = info.columns;
            c.rows = info.rows;
            c.rowsTimesColumns = info.rows * info.columns;
            c.elements = info.elements;
            program.constants.push_back(std::move(c));
        }
    }
    // These lookups need the finished list. The sampler is stored as a register number and the
    // built-in uniforms as list positions; both are -1 when the name is absent, which later
    // uploads take as a reason to skip.
    shader.baseSamplerStage = findShaderSampler(shader, kShaderBaseSamplerName);
    for (int32_t i = 0; i < ShaderBuiltinUniformCount; ++i)
        shader.builtinUniforms[i] = findShaderUniform(shader, kShaderBuiltinUniformNames[i]);
}

namespace {

// The constant's position: the underscore-prefixed name first, then the plain one.
int32_t findConstant(const Shader& shader, std::string_view name) {
    if (!shader.program) return -1;
    const std::vector<ShaderConstant>& constants = shader.program->constants;
    const std::string prefixed = "_" + std::string(name);
    // Two passes, not one test for both names, so that a prefixed constant wins even when the
    // plain one stands earlier in the list.
    for (size_t i = 0; i < constants.size(); ++i)
        if (constants[i].name == prefixed) return int32_t(i);
    for (size_t i = 0; i < constants.size(); ++i)
        if (constants[i].name == name) return int32_t(i);
    return -1;
}

}  // namespace

int32_t findShaderUniform(const Shader& shader, std::string_view name) { return findConstant(shader, name); }

// Unlike findShaderUniform this answers the register, not the list position, because
// applyShaderState uses the result as a texture stage.
int32_t findShaderSampler(const Shader& shader, std::string_view name) {
    int32_t at = findConstant(shader, name);
    return at < 0 ? -1 : int32_t(shader.program->constants[size_t(at)].registerIndex);
}

void bindShaderProgram(const Shader* shader) {
    RenderDeviceApi* device = renderDevice.device;
    // Tested ahead of the device, so a failed shader raises its error even without one, and the
    // stages bound before stay as they were.
    if (shader && !shader->errorText.empty()) {
        // Reported as the shader's error, with the stage that failed (kind 1 vertex, 2 pixel).
        setShaderErrorSource(shader->name, uint8_t(shader->failedStage + 1));
        raiseRuntimeError(shader->errorText.c_str(), true);
        // The source is set just around the raise, so that it does not stay in place for later
        // errors.
        clearShaderErrorSource();
        return;
    }
    if (!device) return;
    // A shader without a program is treated like null: both stages are cleared, so no stage of the
    // previous shader remains bound.
    if (!shader || !shader->program) {
        device->setVertexShader(nullptr);
        device->setPixelShader(nullptr);
        return;
    }
    device->setVertexShader(shader->program->vertexShader);
    device->setPixelShader(shader->program->pixelShader);
}

// Values go through truncated like integers, so 0.5 reaches its register as 0.
bool setShaderUniformBool(int32_t index, int32_t count, double a, double b, double c, double d) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant) return false;
    double v[4];
    components(count, a, b, c, d, v);
    int32_t values[4] = {truncated(v[0]), truncated(v[1]), truncated(v[2]), truncated(v[3])};
    // Four boolean registers, but never past the constant's own.
    uint32_t registers = std::min<uint32_t>(4, std::max<uint32_t>(1, constant->registerCount));
    return writeBools(*constant, constant->registerIndex, values, registers);
}

// Writes one full register of four integers, even when the constant spans several.
bool setShaderUniformInt(int32_t index, int32_t count, double a, double b, double c, double d) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant) return false;
    double v[4];
    components(count, a, b, c, d, v);
    int32_t values[4] = {truncated(v[0]), truncated(v[1]), truncated(v[2]), truncated(v[3])};
    return writeInts(*constant, constant->registerIndex, values, 1);
}

// Replaces the whole register: a call with count 1 sets the other three components to 0 instead of
// keeping their old values.
bool setShaderUniformFloat(int32_t index, int32_t count, double a, double b, double c, double d) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant) return false;
    double v[4];
    components(count, a, b, c, d, v);
    float values[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    return writeFloats(*constant, constant->registerIndex, values, 1);
}

bool setShaderUniformIntArray(int32_t index, int32_t count, const int32_t* values) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant || !values || count <= 0 || constant->columns == 0 || constant->rows == 0) return false;
    // Such values already have the register layout and go out without a copy: 8 values make 2
    // registers. Six values for the same constant take the repacking path and end in (v4, v5, 0,
    // 0).
    if (constant->columns == 4 && constant->rows == 1 && count % 4 == 0) {
        uint32_t registers = std::min<uint32_t>(uint32_t(count) / 4, constant->registerCount);
        return writeInts(*constant, constant->registerIndex, values, registers);
    }
    int32_t buffer[platform::kIntRegisterCount * 4];
    uint32_t total = repack(*constant, count, values, buffer, platform::kIntRegisterCount);
    // Held to the constant's own registers, so an overlong array does not spill into those of its
    // neighbours.
    return writeInts(*constant, constant->registerIndex, buffer, std::min(total, constant->registerCount));
}

// count is in floats, not registers. The 32 light values from applyShaderState fill 8 registers of
// a constant with 4 columns and 1 row, or fewer if it declares fewer.
bool setShaderUniformFloatArray(int32_t index, int32_t count, const float* values) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant || !values || count <= 0 || constant->columns == 0 || constant->rows == 0) return false;
    if (constant->columns == 4 && constant->rows == 1 && count % 4 == 0) {
        uint32_t registers = std::min<uint32_t>(uint32_t(count) / 4, constant->registerCount);
        return writeFloats(*constant, constant->registerIndex, values, registers);
    }
    float buffer[platform::kFloatRegisterCount * 4];
    uint32_t total = repack(*constant, count, values, buffer, platform::kFloatRegisterCount);
    return writeFloats(*constant, constant->registerIndex, buffer, std::min(total, constant->registerCount));
}

bool setShaderUniformMatrix(int32_t index, const float* values) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant || !values) return false;
    float transposed[16];
    const float* source = values;
    // The transposed copy is local, so the caller's matrix is left unchanged. Other shapes and
    // kinds receive the values in the order given.
    if (constant->rows == 4 && constant->columns == 4 && activeShader->kind == 1) {
        transpose4(values, transposed);
        source = transposed;
    }
    // The constant's registers, but no more than the 16 values given fill.
    return writeFloats(*constant, constant->registerIndex, source, std::min<uint32_t>(constant->registerCount, 4));
}

bool setShaderUniformMatrixArray(int32_t index, int32_t count, const float* values) {
    const ShaderConstant* constant = activeConstant(index);
    if (!constant || !values || count <= 0) return false;
    // Keeps the unsigned subtraction below from wrapping.
    if (constant->registerIndex >= platform::kFloatRegisterCount) return false;
    // All n matrices from the constant's register (the built-in matrices
    // upload relies on it), dropping registers past the end of the file.
    const uint32_t room = platform::kFloatRegisterCount - constant->registerIndex;
    // A matrix takes four registers, so five matrices ask for 20; with room for 18, the last two
    // rows are dropped.
    const uint32_t registers = uint32_t(std::min<uint64_t>(uint64_t(count) * 4, room));
    if (constant->rows == 4 && constant->columns == 4 && activeShader->kind == 1) {
        float block[platform::kFloatRegisterCount * 4];
        for (uint32_t r = 0; r < registers; r += 4) transpose4(values + size_t(r) * 4, block + size_t(r) * 4);
        return writeFloats(*constant, constant->registerIndex, block, registers);
    }
    return writeFloats(*constant, constant->registerIndex, values, registers);
}

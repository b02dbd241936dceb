/*
 * Lets scripts select shaders, look up uniforms and samplers, upload values and bind textures. The
 * scalar and array uploads share one path: values are copied from the arguments into local
 * storage, prepareUpload draws what is queued, and only then does the setter receive them. Lookups
 * and uploads work as a pair, since a script keeps the number a lookup answers and gives it back
 * as the handle. The table near the end ties the bodies to their script names.
 */
#include "graphics/builtins/shader_builtins.h"

#include <cstdint>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/shader_table.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

constexpr const char* kClearTakesNoArguments = "shader_clear takes no arguments";
constexpr const char* kNotAnArray = "the argument is not an array";
constexpr const char* kEmptyArray = "the array is empty";
// This stage is itself allowed, so the range is 0 to 8.
constexpr int32_t kHighestBindableStage = 8;

// Uploads reach the shader that draws next: the batch so far draws with the
// old values, and a pending change is applied first.
void prepareUpload() {
    flushBatch();
    if (shaderState.dirty) applyShaderState();
}

// The shader of argument 0; null after the invalid-shader error.
Shader* shaderArgument(const Value* args) {
    Shader* shader = getShader(getArgInt32(args, 0));
    if (!shader) raiseRuntimeError(kInvalidShaderId, false);
    return shader;
}

// The first row of an array argument with at least `least` elements; null
// after the not-an-array or empty-array error.
const ArrayRow* arrayArgument(const Value& value, int32_t least) {
    if (!value.is(ValueKind::Array)) {
        raiseRuntimeError(kNotAnArray, false);
        return nullptr;
    }
    const RefArray* array = value.arr;
    // The order matters: rows[0] may be read only once the array, its row count and its row
    // pointer are known to be there. A short row gets the same message, so with least = 16 a row
    // of 15 elements is reported as empty.
    if (!array || array->rowCount < 1 || !array->rows || array->rows[0].count < least) {
        raiseRuntimeError(kEmptyArray, false);
        return nullptr;
    }
    return &array->rows[0];
}

template <typename T>
std::vector<T> elementsOf(const ArrayRow& row, int32_t count) {
    // The caller must keep count within row.count; the matrix upload passes less when the row has
    // a tail.
    std::vector<T> values(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        Value element = row.elements[k];
        values[size_t(k)] = T(element.toReal());
    }
    return values;
}

// The loaded texture a handle names; null for -1, an unloaded id or a page
// entry whose texture is not loaded.
const TextureTableEntry* loadedTexture(TextureHandle handle) {
    const int32_t id = textureSlotOfHandle(handle);
    // A slot of 0 or more is used as an index directly, so textureSlotOfHandle must answer only
    // slots inside the table. The table keeps ownership of the entry.
    return id < 0 ? nullptr : textureTable.entries[size_t(id)].get();
}

void select(Call& c) { builtinShaderSet(getArgInt32(c.args, 0)); }

// Registered with one argument, but any argument given is refused.
void clear(Value*, ScriptObject*, ScriptObject*, int32_t argumentCount, Value*) {
    if (argumentCount != 0) {
        raiseRuntimeError(kClearTakesNoArguments, false);
        return;
    }
    builtinShaderReset();
}

void findUniform(Call& c) {
    // The -1 stands when the shader is invalid or there is no name. Both arguments are read before
    // either is tested.
    setRealResult(c.result, -1);
    const Shader* shader = shaderArgument(c.args);
    const char* name = getArgString(c.args, 1);
    if (shader && name) setRealResult(c.result, findShaderUniform(*shader, name));
}

void findSamplerStage(Call& c) {
    setRealResult(c.result, -1);
    const Shader* shader = shaderArgument(c.args);
    const char* name = getArgString(c.args, 1);
    if (shader && name) setRealResult(c.result, findShaderSampler(*shader, name));
}

// A handle, then up to four numbers (missing ones 0, further ones ignored).
template <bool (*Setter)(int32_t, int32_t, double, double, double, double)>
void uploadScalars(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* args) {
    if (!haveArguments(result, argumentCount, 1)) return;
    const int32_t handle = getArgInt32(args, 0);
    double v[4] = {0, 0, 0, 0};
    // Argument k + 1 fills v[k], so a handle followed by 5 and 7 gives 5, 7, 0, 0.
    for (int32_t k = 0; k < 4 && k + 1 < argumentCount; ++k) v[k] = getArgDouble(args, k + 1);
    prepareUpload();
    // The count tells how many numbers were given, not how many were kept: 2 in the example above,
    // but 5 when six arguments came, with only four of them in v.
    Setter(handle, argumentCount - 1, v[0], v[1], v[2], v[3]);
}

void uploadIntArray(Call& c) {
    const int32_t handle = getArgInt32(c.args, 0);
    const ArrayRow* row = arrayArgument(c.args[1], 1);
    if (!row) return;
    std::vector<int32_t> values(size_t(row->count));
    // The row's elements are laid out like an argument list, so the argument reader can convert
    // them one by one.
    for (int32_t k = 0; k < row->count; ++k) values[size_t(k)] = getArgInt32(row->elements, k);
    prepareUpload();
    setShaderUniformIntArray(handle, row->count, values.data());
}

void uploadFloatArray(Call& c) {
    const int32_t handle = getArgInt32(c.args, 0);
    const ArrayRow* row = arrayArgument(c.args[1], 1);
    if (!row) return;
    std::vector<float> values = elementsOf<float>(*row, row->count);
    prepareUpload();
    setShaderUniformFloatArray(handle, row->count, values.data());
}

void uploadWorldMatrix(Call& c) {
    const int32_t handle = getArgInt32(c.args, 0);
    prepareUpload();
    // Sends the world matrix as it stands at this call; a later change of the transform is not
    // carried along.
    setShaderUniformMatrixArray(handle, 1, renderDevice.transforms[int32_t(TransformKind::World)].m);
}

void uploadMatrixArray(Call& c) {
    const int32_t handle = getArgInt32(c.args, 0);
    const ArrayRow* row = arrayArgument(c.args[1], 16);
    if (!row) return;
    // Only whole matrices are sent: 40 elements give 2 matrices, so 32 floats are copied and the
    // last 8 left out. The minimum of 16 above keeps the count at 1 or more.
    const int32_t matrices = row->count / 16;
    std::vector<float> values = elementsOf<float>(*row, matrices * 16);
    prepareUpload();
    setShaderUniformMatrixArray(handle, matrices, values.data());
}

void compiledOk(Call& c) {
    setRealResult(c.result, 0);
    // An empty error text is what counts as compiled; an invalid id keeps the 0.
    if (const Shader* shader = shaderArgument(c.args)) setRealResult(c.result, shader->errorText.empty() ? 1 : 0);
}

void hardwareSupported(Call& c) { setRealResult(c.result, supportsShaderModel2() ? 1 : 0); }

void bindTextureStage(Call& c) {
    const int32_t stage = getArgInt32(c.args, 0);
    const TextureHandle handle = getArgTexture(c.args, 1, kNoTextureHandle);
    // Queued vertices must draw with the texture bound so far, so the flush comes before any
    // change. It runs even when the stage is then refused.
    flushBatch();
    if (stage < 0 || stage > kHighestBindableStage) return;
    const TextureTableEntry* texture = loadedTexture(handle);
    // A page entry whose texture is gone changes nothing; a bare id binds none.
    if (!texture && isPageEntryHandle(handle)) return;
    bindTexture(stage, texture ? texture->texture : nullptr);
}

template <bool Width>
void texelSize(Call& c) {
    const TextureTableEntry* texture = loadedTexture(getArgTexture(c.args, 0, kNoTextureHandle));
    // Without a loaded texture the answer is 1 for either side.
    setRealResult(c.result, !texture ? 1.0 : Width ? texture->texelWidth : texture->texelHeight);
}

// Rows taking any number of arguments, or refusing the one they declare,
// read the count themselves.
const BuiltinTableRow kShaderRows[] = {
    builtinRow<1, select, "shader">("shader_select"),
    refusingMore(takingAtMost<0>(takingAtLeast<0>({"shader_clear", clear, 1, 0}))),
    builtinRow<2, findUniform, "shader id, name">("shader_find_uniform"),
    builtinRow<2, findSamplerStage, "shader id, name">("shader_find_sampler_stage"),
    {"shader_upload_ints", uploadScalars<setShaderUniformInt>, -1, 0, "handle, x, y, z, w"},
    builtinRow<2, uploadIntArray, "handle, array">("shader_upload_int_array"),
    {"shader_upload_floats", uploadScalars<setShaderUniformFloat>, -1, 0, "handle, x, y, z, w"},
    builtinRow<2, uploadFloatArray, "handle, array">("shader_upload_float_array"),
    builtinRow<1, uploadWorldMatrix, "handle">("shader_upload_world_matrix"),
    builtinRow<2, uploadMatrixArray, "handle, array">("shader_upload_matrix_array"),
    builtinRow<1, compiledOk, "shader id">("shader_compiled_ok"),
    builtinRow<0, hardwareSupported>("shader_hardware_supported"),
    builtinRow<2, bindTextureStage, "stage, texture">("shader_bind_texture_stage"),
    builtinRow<1, texelSize<true>, "texture handle">("shader_texel_width"),
    builtinRow<1, texelSize<false>, "texture handle">("shader_texel_height"),
};

}  // namespace

void registerShaderBuiltins() { registerBuiltinTable(kShaderRows); }

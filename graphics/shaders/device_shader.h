#pragma once
// Device shaders: a game shader's vertex and pixel program texts made into
// device shader objects, their constants reflected into one flat list, the
// shader made current, and uniform values written into the device's constant
// registers. The shader table creates the records and keeps the active one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/shaders/shader_names.h"

namespace platform {
class RenderShader;
}

// One top-level constant of either program; vertex constants come first.
struct ShaderConstant {
    std::string name;
    int32_t handle = 0;  // position in its program's constant table
    uint8_t vertex = 0;  // 1 vertex program, 0 pixel program
    uint32_t registerIndex = 0, registerCount = 0;
    int32_t parameterClass = 0, parameterType = 0;
    uint32_t bytes = 0;
    uint32_t columns = 0, rows = 0, rowsTimesColumns = 0;
    uint32_t elements = 0;
};

// The device objects of a compiled shader; each shader object carries its
// own constant table.
struct ShaderProgram {
    platform::RenderShader* vertexShader = nullptr;
    platform::RenderShader* pixelShader = nullptr;
    std::vector<ShaderConstant> constants;

    // Releases the objects held and empties the constant list.
    static void release(ShaderProgram* program);
};

struct Shader {
    int32_t index = 0;
    const char* name = "";  // inside the data file
    int32_t kind = 0;       // 1: matrix uploads are transposed
    // Four pairs of vertex and pixel texts inside the data file (empty when
    // absent); the third pair is the one compiled.
    std::string_view programTexts[8];
    const uint8_t* programBlocks[4] = {};
    const uint8_t* extraBlocks[2] = {};
    int32_t blockSizes[4] = {};
    std::string errorText;  // empty while the shader is usable
    uint8_t failedStage = 0;  // 0 vertex, 1 pixel; meaningful with an error text
    int32_t attributeCount = 0;
    std::vector<const char*> attributeNames;
    ShaderProgram* program = nullptr;
    int32_t baseSamplerStage = -1;
    int32_t builtinUniforms[ShaderBuiltinUniformCount] = {-1, -1, -1, -1, -1, -1};
};

// The shader whose program the setters address; written by the shader table.
extern Shader* activeShader;

// The error text of a failure that brought no message of its own.
constexpr const char* kShaderGenericFailure = "the shader could not be compiled";

bool compileShader(Shader& shader);
// One line naming the shader and what failed, in the log and on the error stream.
void announceShaderFailure(const Shader& shader, const std::string& what);
void reflectShaderConstants(Shader& shader);
int32_t findShaderUniform(const Shader& shader, std::string_view name);
int32_t findShaderSampler(const Shader& shader, std::string_view name);
// Null clears both stages; a failed shader raises the fatal runtime error.
void bindShaderProgram(const Shader* shader);

bool setShaderUniformBool(int32_t index, int32_t count, double a, double b, double c, double d);
bool setShaderUniformInt(int32_t index, int32_t count, double a, double b, double c, double d);
bool setShaderUniformFloat(int32_t index, int32_t count, double a, double b, double c, double d);
bool setShaderUniformIntArray(int32_t index, int32_t count, const int32_t* values);
bool setShaderUniformFloatArray(int32_t index, int32_t count, const float* values);
bool setShaderUniformMatrix(int32_t index, const float* values);
bool setShaderUniformMatrixArray(int32_t index, int32_t count, const float* values);

// Releases the program; frees the record too when bit 0 of flags is set.
void destroyShaderProgram(ShaderProgram* program, int32_t flags);

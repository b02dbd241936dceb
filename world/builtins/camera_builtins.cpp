#include "world/builtins/camera_builtins.h"

#include <string>

#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/rooms/camera.h"

namespace {

using Args = Value*;

// The family's names in registration order; each row's messages name it.
constexpr const char* kNames[kCameraBuiltinCount] = {
    "camera_create", "camera_create_view", "camera_destroy", "camera_apply", "camera_get_active",
    "camera_get_default", "camera_set_default", "camera_set_view_matrix", "camera_set_projection_matrix",
    "camera_set_update_script", "camera_set_begin_script", "camera_set_end_script", "camera_set_view_position",
    "camera_set_view_size", "camera_set_view_speed", "camera_set_view_border", "camera_set_view_angle",
    "camera_set_view_target", "camera_get_view_matrix", "camera_get_projection_matrix",
    "camera_get_update_script", "camera_get_begin_script", "camera_get_end_script", "camera_get_view_x",
    "camera_get_view_y", "camera_get_view_width", "camera_get_view_height", "camera_get_view_speed_x",
    "camera_get_view_speed_y", "camera_get_view_border_x", "camera_get_view_border_y", "camera_get_view_angle",
    "camera_get_view_target", "view_get_camera", "view_get_visible", "view_get_port_x", "view_get_port_y",
    "view_get_port_width", "view_get_port_height", "view_get_surface", "view_set_camera", "view_set_visible",
    "view_set_port_x", "view_set_port_y", "view_set_port_width", "view_set_port_height", "view_set_surface",
};

enum Row : int32_t {
    Create, CreateView, Destroy, Apply, GetActive, GetDefault, SetDefault, SetViewMatrix, SetProjectionMatrix,
    SetUpdateScript, SetBeginScript, SetEndScript, SetViewPosition, SetViewSize, SetViewSpeed, SetViewBorder,
    SetViewAngle, SetViewTarget, GetViewMatrix, GetProjectionMatrix, GetUpdateScript, GetBeginScript,
    GetEndScript, GetViewX, GetViewY, GetViewWidth, GetViewHeight, GetSpeedX, GetSpeedY, GetBorderX, GetBorderY,
    GetAngle, GetTarget, ViewGetCamera, ViewGetVisible, ViewGetPortX, ViewGetPortY, ViewGetPortWidth,
    ViewGetPortHeight, ViewGetSurface, ViewSetCamera, ViewSetVisible, ViewSetPortX, ViewSetPortY,
    ViewSetPortWidth, ViewSetPortHeight, ViewSetSurface,
};

void countError(int32_t row) {
    const std::string text = std::string(kNames[row]) + ": wrong number of arguments";
    (void)showError(text.c_str(), false);
}

void kindError(int32_t row) {
    const std::string text = std::string(kNames[row]) + ": every argument must be a number";
    (void)showError(text.c_str(), false);
}

bool allReal(int32_t argc, const Value* args) {
    for (int32_t i = 0; i < argc; ++i) {
        if (!args[i].is(ValueKind::Real)) return false;
    }
    return true;
}

// The checks of a guarded row: result -1, the exact count, real arguments and
// a known camera id in argument 0. Null when the handler has nothing to do.
Camera* guarded(int32_t row, Value* result, int32_t argc, Args args, int32_t count) {
    setRealResult(result, -1);
    if (argc != count) {
        countError(row);
        return nullptr;
    }
    if (!allReal(argc, args)) {
        kindError(row);
        return nullptr;
    }
    return cameraManager.findCamera(getArgInt32(args, 0));
}

// ---------------------------------------------------------------- creation and the active camera

void create(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args) {
    setRealResult(result, -1);
    if (argc != 0) {
        countError(Create);
        return;
    }
    setRealResult(result, cameraManager.createCamera()->id);
}

void createView(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    setRealResult(result, -1);
    if (argc < 4) {
        countError(CreateView);
        return;
    }
    if (!allReal(argc, args)) {
        kindError(CreateView);
        return;
    }
    Camera* camera = cameraManager.createCamera();
    setRealResult(result, camera->id);
    camera->viewX = getArgFloat(args, 0);
    camera->viewY = getArgFloat(args, 1);
    camera->viewWidth = getArgFloat(args, 2);
    camera->viewHeight = getArgFloat(args, 3);
    camera->speedX = camera->speedY = -1.0f;
    if (argc > 4) camera->angle = getArgFloat(args, 4);
    if (argc > 5) camera->target = getArgInt32(args, 5);
    if (argc > 6) camera->speedX = getArgFloat(args, 6);
    if (argc > 7) camera->speedY = getArgFloat(args, 7);
    if (argc > 8) camera->borderX = getArgFloat(args, 8);
    if (argc > 9) camera->borderY = getArgFloat(args, 9);
    camera->rebuild();
}

void destroy(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(Destroy, result, argc, args, 1)) cameraManager.destroyCamera(camera->id);
}

void apply(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(Apply, result, argc, args, 1)) camera->apply();
}

void getActive(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    Camera* camera = cameraManager.activeCamera();
    setRealResult(result, camera ? camera->id : -1);
}

void getDefault(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, cameraManager.findCamera(defaultCameraId) ? defaultCameraId : -1);
}

// No checks and no result; a call without an argument has nothing to read.
void setDefault(Value*, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (argc < 1) return;
    if (Camera* camera = cameraManager.findCamera(getArgInt32(args, 0))) defaultCameraId = camera->id;
}

// ---------------------------------------------------------------- matrices

template <int32_t RowNumber, void (Camera::*Set)(const float*)>
void setMatrix(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    setRealResult(result, -1);
    if (argc != 2) {
        countError(RowNumber);
        return;
    }
    if (!args[0].is(ValueKind::Real) || !args[1].is(ValueKind::Array)) {
        const std::string text = std::string(kNames[RowNumber]) + ": the arguments must be a camera id and an array";
        (void)showError(text.c_str(), false);
        return;
    }
    Camera* camera = cameraManager.findCamera(getArgInt32(args, 0));
    if (!camera) return;
    const RefArray* array = args[1].arr;
    if (!array) {
        raiseRuntimeError((std::string(kNames[RowNumber]) + ": the matrix array holds nothing").c_str(), false);
        return;
    }
    if (array->rowCount < 1 || array->rows[0].count != 16) {
        raiseRuntimeError((std::string(kNames[RowNumber]) + ": a matrix needs exactly 16 values").c_str(), false);
        return;
    }
    float m[16];
    for (int32_t i = 0; i < 16; ++i) m[i] = getArgFloat(array->rows[0].elements, i);
    (camera->*Set)(m);
}

void setViewMatrix(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Args args) {
    setMatrix<SetViewMatrix, &Camera::setView>(result, self, other, argc, args);
}
void setProjectionMatrix(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Args args) {
    setMatrix<SetProjectionMatrix, &Camera::setProjection>(result, self, other, argc, args);
}

// A new array of one row holding the 16 elements as reals.
void matrixResult(Value* result, const float* m) {
    Value array = Value::make(ValueKind::Undefined);
    for (int32_t i = 0; i < 16; ++i) {
        Value* cell = Value::arrayElementForWrite(array, i);
        if (!cell) {
            array.release();
            return;
        }
        cell->release();
        *cell = Value::makeReal(double(m[i]));
    }
    result->release();
    *result = array;
}

void getViewMatrix(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(GetViewMatrix, result, argc, args, 1)) matrixResult(result, camera->view);
}
void getProjectionMatrix(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(GetProjectionMatrix, result, argc, args, 1)) matrixResult(result, camera->projection);
}

// ---------------------------------------------------------------- fields

// Setters of one int32 field (scripts and targets are stored unchecked).
template <int32_t RowNumber, int32_t Camera::*Field>
void setInt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(RowNumber, result, argc, args, 2)) camera->*Field = getArgInt32(args, 1);
}

// Setters of one or two float fields; Changes marks the camera for a rebuild.
template <int32_t RowNumber, float Camera::*First, float Camera::*Second, bool Changes>
void setFloats(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    constexpr bool kPair = Second != nullptr;
    Camera* camera = guarded(RowNumber, result, argc, args, kPair ? 3 : 2);
    if (!camera) return;
    camera->*First = getArgFloat(args, 1);
    if constexpr (kPair) camera->*Second = getArgFloat(args, 2);
    if (Changes) camera->markParametersChanged();
}

template <int32_t RowNumber, auto Field>
void getField(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(RowNumber, result, argc, args, 1)) setRealResult(result, double(camera->*Field));
}

// ---------------------------------------------------------------- views of the current room

// Through the room's built-in view variables, so their index rules and
// conversions hold (an index outside 0 to 7 addresses view 0). A short call
// reads nothing: it raises the argument error.
const BuiltinVariableEntry* viewVariable(const char* name) {
    const int32_t id = findBuiltinVariable(name);
    return id >= 0 && id < BuiltinVariableTable.count ? &BuiltinVariableTable.entries[id] : nullptr;
}

template <const char* const* Variable>
void viewGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const BuiltinVariableEntry* entry = viewVariable(*Variable);
    if (!entry || !entry->getter) return;
    Value out = Value::makeReal(0);
    if (!entry->getter(nullptr, getArgInt32(args, 0), out)) {
        out.release();
        return;
    }
    setRealResult(result, out.toReal());
    out.release();
}

template <const char* const* Variable>
void viewSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    const BuiltinVariableEntry* entry = viewVariable(*Variable);
    if (!entry || !entry->setter) return;
    const int32_t index = getArgInt32(args, 0);
    Value value = Value::makeReal(getArgDouble(args, 1));
    (void)entry->setter(nullptr, index, value);
    value.release();
}

constexpr const char* kViewCamera = "view_camera";
constexpr const char* kViewVisible = "view_visible";
constexpr const char* kViewPortX = "view_port_x";
constexpr const char* kViewPortY = "view_port_y";
constexpr const char* kViewPortWidth = "view_port_width";
constexpr const char* kViewPortHeight = "view_port_height";
constexpr const char* kViewSurface = "view_surface";

struct Handler {
    BuiltinFunction function;
    int32_t argumentCount;
    const char* argumentNames = nullptr;  // one name per registered argument
    int32_t leastArgumentCount = -1;      // -1: the argument count
    int32_t mostArgumentCount = MostArgumentsAsCounted;
};

const Handler kHandlers[kCameraBuiltinCount] = {
    {create, 0},
    // Angle, target, speeds and borders may follow the four it needs.
    {createView, 4, "x, y, width, height", -1, 10},
    {destroy, 1, "camera"},
    {apply, 1, "camera"},
    {getActive, 0},
    {getDefault, 0},
    {setDefault, 1, "camera", 0},
    {setViewMatrix, 2, "camera, matrix"},
    {setProjectionMatrix, 2, "camera, matrix"},
    {setInt<SetUpdateScript, &Camera::updateScript>, 2, "camera, script"},
    {setInt<SetBeginScript, &Camera::beginScript>, 2, "camera, script"},
    {setInt<SetEndScript, &Camera::endScript>, 2, "camera, script"},
    {setFloats<SetViewPosition, &Camera::viewX, &Camera::viewY, true>, 3, "camera, x, y"},
    {setFloats<SetViewSize, &Camera::viewWidth, &Camera::viewHeight, true>, 3, "camera, width, height"},
    {setFloats<SetViewSpeed, &Camera::speedX, &Camera::speedY, false>, 3, "camera, speed x, speed y"},
    {setFloats<SetViewBorder, &Camera::borderX, &Camera::borderY, false>, 3, "camera, border x, border y"},
    {setFloats<SetViewAngle, &Camera::angle, nullptr, true>, 2, "camera, angle"},
    {setInt<SetViewTarget, &Camera::target>, 2, "camera, target"},
    {getViewMatrix, 1, "camera"},
    {getProjectionMatrix, 1, "camera"},
    {getField<GetUpdateScript, &Camera::updateScript>, 1, "camera"},
    {getField<GetBeginScript, &Camera::beginScript>, 1, "camera"},
    {getField<GetEndScript, &Camera::endScript>, 1, "camera"},
    {getField<GetViewX, &Camera::viewX>, 1, "camera"},
    {getField<GetViewY, &Camera::viewY>, 1, "camera"},
    {getField<GetViewWidth, &Camera::viewWidth>, 1, "camera"},
    {getField<GetViewHeight, &Camera::viewHeight>, 1, "camera"},
    {getField<GetSpeedX, &Camera::speedX>, 1, "camera"},
    {getField<GetSpeedY, &Camera::speedY>, 1, "camera"},
    {getField<GetBorderX, &Camera::borderX>, 1, "camera"},
    {getField<GetBorderY, &Camera::borderY>, 1, "camera"},
    {getField<GetAngle, &Camera::angle>, 1, "camera"},
    {getField<GetTarget, &Camera::target>, 1, "camera"},
    {viewGet<&kViewCamera>, 1, "view"},
    {viewGet<&kViewVisible>, 1, "view"},
    {viewGet<&kViewPortX>, 1, "view"},
    {viewGet<&kViewPortY>, 1, "view"},
    {viewGet<&kViewPortWidth>, 1, "view"},
    {viewGet<&kViewPortHeight>, 1, "view"},
    {viewGet<&kViewSurface>, 1, "view"},
    {viewSet<&kViewCamera>, 2, "view, camera"},
    {viewSet<&kViewVisible>, 2, "view, visible"},
    {viewSet<&kViewPortX>, 2, "view, port x"},
    {viewSet<&kViewPortY>, 2, "view, port y"},
    {viewSet<&kViewPortWidth>, 2, "view, port width"},
    {viewSet<&kViewPortHeight>, 2, "view, port height"},
    {viewSet<&kViewSurface>, 2, "view, surface"},
};

}  // namespace

const char* cameraBuiltinName(int32_t row) { return row >= 0 && row < kCameraBuiltinCount ? kNames[row] : nullptr; }

void registerCameraBuiltins() {
    for (int32_t i = 0; i < kCameraBuiltinCount; ++i)
        (void)registerBuiltin(kNames[i], kHandlers[i].function, kHandlers[i].argumentCount, 1,
                              kHandlers[i].argumentNames, kHandlers[i].leastArgumentCount,
                              kHandlers[i].mostArgumentCount);
}

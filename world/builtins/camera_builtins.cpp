/*
 * Script calls that create cameras, change and read their fields and matrices, and reach the
 * current room's views all enter here as handlers listed in one table. Camera handlers look an id
 * up in the shared camera manager, and many first pass through one common check that presets the
 * result to -1 and returns null when there is nothing to do. View handlers hold no view state:
 * they look up a built-in variable by name and call its getter or setter. The enum, the table and
 * the declared count share one order, because error messages find a row's name by its number.
 */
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

// The family's rows in registration order (defined after the handlers); each
// row's messages name it.
extern const BuiltinTableRow kRows[kCameraBuiltinCount];

// Each enumerator is the index of its row in kRows, from Create at 0 to SetViewSurface at 46. A
// row inserted in only one of the two lists shifts every later name, so error messages would blame
// the wrong built-in. Enumerators that no handler mentions still hold the numbering in place.
enum Row : int32_t {
    Create, CreateView, Destroy, Apply, GetActive, GetDefault, SetDefault, SetViewMatrix, SetProjectionMatrix,
    SetUpdateScript, SetBeginScript, SetEndScript, SetViewPosition, SetViewSize, SetViewSpeed, SetViewBorder,
    SetViewAngle, SetViewTarget, GetViewMatrix, GetProjectionMatrix, GetUpdateScript, GetBeginScript,
    GetEndScript, GetViewX, GetViewY, GetViewWidth, GetViewHeight, GetSpeedX, GetSpeedY, GetBorderX, GetBorderY,
    GetAngle, GetTarget, ViewGetCamera, ViewGetVisible, ViewGetPortX, ViewGetPortY, ViewGetPortWidth,
    ViewGetPortHeight, ViewGetSurface, ViewSetCamera, ViewSetVisible, ViewSetPortX, ViewSetPortY,
    ViewSetPortWidth, ViewSetPortHeight, ViewSetSurface,
};

// Only reports: the caller has already stored its -1 and must return by itself afterwards.
void countError(int32_t row) {
    const std::string text = std::string(kRows[row].name) + ": wrong number of arguments";
    (void)showError(text.c_str(), false);
}

// Used after the count has passed, so a call with too few arguments is reported as a count error
// and not as a kind error.
void kindError(int32_t row) {
    const std::string text = std::string(kRows[row].name) + ": every argument must be a number";
    (void)showError(text.c_str(), false);
}

// Compares the kind and converts nothing, so a value of another kind is refused even if it could
// be read as a number. An empty list passes.
bool allReal(int32_t argc, const Value* args) {
    for (int32_t i = 0; i < argc; ++i) {
        if (!args[i].is(ValueKind::Real)) return false;
    }
    return true;
}

// The checks of a guarded row: result -1, the exact count, real arguments and
// a known camera id in argument 0. Null when the handler has nothing to do.
Camera* guarded(int32_t row, Value* result, int32_t argc, Args args, int32_t count) {
    // Stored before any check, so every early return leaves -1. Handlers that produce no value of
    // their own, such as the setters, leave it there after success too.
    setRealResult(result, -1);
    // The count comes first because the later steps read the arguments, and argument 0 must exist
    // before it is used as an id.
    if (argc != count) {
        countError(row);
        return nullptr;
    }
    if (!allReal(argc, args)) {
        kindError(row);
        return nullptr;
    }
    // An unknown id gives null without a message, unlike the two failures above.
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

// Takes four required numbers and up to six optional ones, told apart only by position, so a later
// option can be given only together with all those before it.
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
    // Speeds start at -1 and are replaced only if arguments 6 and 7 are present. With seven
    // arguments, for example, angle, target and speedX are taken from the call while speedY stays
    // -1. Angle, target and borders that are not passed keep what createCamera gave them.
    camera->speedX = camera->speedY = -1.0f;
    if (argc > 4) camera->angle = getArgFloat(args, 4);
    if (argc > 5) camera->target = getArgInt32(args, 5);
    if (argc > 6) camera->speedX = getArgFloat(args, 6);
    if (argc > 7) camera->speedY = getArgFloat(args, 7);
    if (argc > 8) camera->borderX = getArgFloat(args, 8);
    if (argc > 9) camera->borderY = getArgFloat(args, 9);
    // Must come after the last field is written, so that the rebuild sees the complete set. The
    // field setters further down mark the camera as changed instead of rebuilding at once.
    camera->rebuild();
}

void destroy(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // The camera pointer must not be used after this call; the result stays -1.
    if (Camera* camera = guarded(Destroy, result, argc, args, 1)) cameraManager.destroyCamera(camera->id);
}

void apply(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (Camera* camera = guarded(Apply, result, argc, args, 1)) camera->apply();
}

void getActive(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // No active camera is an ordinary state and answers -1. Arguments are not looked at.
    Camera* camera = cameraManager.activeCamera();
    setRealResult(result, camera ? camera->id : -1);
}

void getDefault(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // The stored id is looked up again on each call, so once the manager no longer finds that
    // camera the answer is -1, although defaultCameraId itself keeps its value.
    setRealResult(result, cameraManager.findCamera(defaultCameraId) ? defaultCameraId : -1);
}

// No checks and no result; a call without an argument has nothing to read.
void setDefault(Value*, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (argc < 1) return;
    // An unknown id leaves the previous default in force.
    if (Camera* camera = cameraManager.findCamera(getArgInt32(args, 0))) defaultCameraId = camera->id;
}

// ---------------------------------------------------------------- matrices

template <int32_t RowNumber, void (Camera::*Set)(const float*)>
void setMatrix(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // Shared body of the two matrix setters: RowNumber picks the name used in messages and Set the
    // member function that receives the values. It cannot use guarded, which demands that every
    // argument be a real, while argument 1 here is an array.
    setRealResult(result, -1);
    if (argc != 2) {
        countError(RowNumber);
        return;
    }
    if (!args[0].is(ValueKind::Real) || !args[1].is(ValueKind::Array)) {
        const std::string text =
            std::string(kRows[RowNumber].name) + ": the arguments must be a camera id and an array";
        (void)showError(text.c_str(), false);
        return;
    }
    Camera* camera = cameraManager.findCamera(getArgInt32(args, 0));
    // An unknown camera ends the call silently before the array is examined, so a malformed matrix
    // is reported only for a camera that exists.
    if (!camera) return;
    const RefArray* array = args[1].arr;
    // A value can be of array kind and still have no array behind it, so the pointer is tested
    // before its rows are read.
    if (!array) {
        raiseRuntimeError((std::string(kRows[RowNumber].name) + ": the matrix array holds nothing").c_str(), false);
        return;
    }
    // The row count is tested first because rows[0] may be read only if a row exists. Row 0 alone
    // must hold the 16 values; further rows are ignored.
    if (array->rowCount < 1 || array->rows[0].count != 16) {
        raiseRuntimeError((std::string(kRows[RowNumber].name) + ": a matrix needs exactly 16 values").c_str(), false);
        return;
    }
    // The elements are read through the argument reader into a local float array, so the camera is
    // handed plain floats and not the script's array.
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
    // Starts undefined and becomes an array through the first arrayElementForWrite call.
    Value array = Value::make(ValueKind::Undefined);
    for (int32_t i = 0; i < 16; ++i) {
        Value* cell = Value::arrayElementForWrite(array, i);
        // On failure the partly filled array is released here, and the result keeps the -1 that
        // guarded stored.
        if (!cell) {
            array.release();
            return;
        }
        // The cell's old content is released before being overwritten, so nothing it held is lost.
        cell->release();
        *cell = Value::makeReal(double(m[i]));
    }
    // The old result is released, then the array is handed over by plain assignment. The result
    // owns it from then on, so the local must not be released as well.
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
    // Only the field is written; unlike some of the float setters, this does not mark the camera
    // as changed.
    if (Camera* camera = guarded(RowNumber, result, argc, args, 2)) camera->*Field = getArgInt32(args, 1);
}

// Setters of one or two float fields; Changes marks the camera for a rebuild.
template <int32_t RowNumber, float Camera::*First, float Camera::*Second, bool Changes>
void setFloats(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // A null Second means a single-field setter. The expected count follows from it: id plus two
    // values is 3, as for the position, and id plus one value is 2, as for the angle.
    constexpr bool kPair = Second != nullptr;
    Camera* camera = guarded(RowNumber, result, argc, args, kPair ? 3 : 2);
    if (!camera) return;
    camera->*First = getArgFloat(args, 1);
    // Left out at compile time for single-field setters, which have neither a second field nor an
    // argument 2 to read.
    if constexpr (kPair) camera->*Second = getArgFloat(args, 2);
    // Position, size and angle pass true here; speed and border pass false, so changing those two
    // requests no rebuild.
    if (Changes) camera->markParametersChanged();
}

// Field is declared auto so that one template serves both the int32 and the float members; either
// is widened to double for the result.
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
    // The id is checked against the table's count before it becomes an index, so an unknown name
    // gives null instead of a read outside the entries.
    return id >= 0 && id < BuiltinVariableTable.count ? &BuiltinVariableTable.entries[id] : nullptr;
}

// Takes the address of a named constant because a string literal cannot be a template argument.
// The variable is looked up by name on each call.
template <const char* const* Variable>
void viewGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const BuiltinVariableEntry* entry = viewVariable(*Variable);
    // A variable that is missing or has no getter ends the call without a message, and the result
    // is not written here.
    if (!entry || !entry->getter) return;
    Value out = Value::makeReal(0);
    if (!entry->getter(nullptr, getArgInt32(args, 0), out)) {
        // The getter may have stored something in the value before failing, so it is released on
        // this path too.
        out.release();
        return;
    }
    // The number is taken out before the release, since the value must not be read afterwards.
    setRealResult(result, out.toReal());
    out.release();
}

template <const char* const* Variable>
void viewSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    const BuiltinVariableEntry* entry = viewVariable(*Variable);
    // Without a setter the call does nothing, which is how a variable that cannot be written would
    // behave.
    if (!entry || !entry->setter) return;
    const int32_t index = getArgInt32(args, 0);
    Value value = Value::makeReal(getArgDouble(args, 1));
    (void)entry->setter(nullptr, index, value);
    // The temporary belongs to this handler, so it is released whether or not the setter accepted
    // it; the setter's answer is discarded.
    value.release();
}

// These need to stay named constants at namespace scope, because the view templates take their
// addresses as arguments.
constexpr const char* kViewCamera = "view_camera";
constexpr const char* kViewVisible = "view_visible";
constexpr const char* kViewPortX = "view_port_x";
constexpr const char* kViewPortY = "view_port_y";
constexpr const char* kViewPortWidth = "view_port_width";
constexpr const char* kViewPortHeight = "view_port_height";
constexpr const char* kViewSurface = "view_surface";

// Rows must keep the order of the Row enum. Surplus rows fail to compile, but a missing one leaves
// an empty row at the end with a null name. The limit of 10 for camera_create_view matches the
// highest argument index, 9, that its handler reads.
const BuiltinTableRow kRows[kCameraBuiltinCount] = {
    {"camera_create", create, 0, 1},
    // Angle, target, speeds and borders may follow the four it needs.
    {"camera_create_view", createView, 4, 1, "x, y, width, height", -1, 10},
    {"camera_destroy", destroy, 1, 1, "camera"},
    {"camera_apply", apply, 1, 1, "camera"},
    {"camera_get_active", getActive, 0, 1},
    {"camera_get_default", getDefault, 0, 1},
    {"camera_set_default", setDefault, 1, 1, "camera", 0},
    {"camera_set_view_matrix", setViewMatrix, 2, 1, "camera, matrix"},
    {"camera_set_projection_matrix", setProjectionMatrix, 2, 1, "camera, matrix"},
    {"camera_set_update_script", setInt<SetUpdateScript, &Camera::updateScript>, 2, 1, "camera, script"},
    {"camera_set_begin_script", setInt<SetBeginScript, &Camera::beginScript>, 2, 1, "camera, script"},
    {"camera_set_end_script", setInt<SetEndScript, &Camera::endScript>, 2, 1, "camera, script"},
    {"camera_set_view_position", setFloats<SetViewPosition, &Camera::viewX, &Camera::viewY, true>,
     3, 1, "camera, x, y"},
    {"camera_set_view_size", setFloats<SetViewSize, &Camera::viewWidth, &Camera::viewHeight, true>,
     3, 1, "camera, width, height"},
    {"camera_set_view_speed", setFloats<SetViewSpeed, &Camera::speedX, &Camera::speedY, false>,
     3, 1, "camera, speed x, speed y"},
    {"camera_set_view_border", setFloats<SetViewBorder, &Camera::borderX, &Camera::borderY, false>,
     3, 1, "camera, border x, border y"},
    {"camera_set_view_angle", setFloats<SetViewAngle, &Camera::angle, nullptr, true>, 2, 1, "camera, angle"},
    {"camera_set_view_target", setInt<SetViewTarget, &Camera::target>, 2, 1, "camera, target"},
    {"camera_get_view_matrix", getViewMatrix, 1, 1, "camera"},
    {"camera_get_projection_matrix", getProjectionMatrix, 1, 1, "camera"},
    {"camera_get_update_script", getField<GetUpdateScript, &Camera::updateScript>, 1, 1, "camera"},
    {"camera_get_begin_script", getField<GetBeginScript, &Camera::beginScript>, 1, 1, "camera"},
    {"camera_get_end_script", getField<GetEndScript, &Camera::endScript>, 1, 1, "camera"},
    {"camera_get_view_x", getField<GetViewX, &Camera::viewX>, 1, 1, "camera"},
    {"camera_get_view_y", getField<GetViewY, &Camera::viewY>, 1, 1, "camera"},
    {"camera_get_view_width", getField<GetViewWidth, &Camera::viewWidth>, 1, 1, "camera"},
    {"camera_get_view_height", getField<GetViewHeight, &Camera::viewHeight>, 1, 1, "camera"},
    {"camera_get_view_speed_x", getField<GetSpeedX, &Camera::speedX>, 1, 1, "camera"},
    {"camera_get_view_speed_y", getField<GetSpeedY, &Camera::speedY>, 1, 1, "camera"},
    {"camera_get_view_border_x", getField<GetBorderX, &Camera::borderX>, 1, 1, "camera"},
    {"camera_get_view_border_y", getField<GetBorderY, &Camera::borderY>, 1, 1, "camera"},
    {"camera_get_view_angle", getField<GetAngle, &Camera::angle>, 1, 1, "camera"},
    {"camera_get_view_target", getField<GetTarget, &Camera::target>, 1, 1, "camera"},
    {"view_get_camera", viewGet<&kViewCamera>, 1, 1, "view"},
    {"view_get_visible", viewGet<&kViewVisible>, 1, 1, "view"},
    {"view_get_port_x", viewGet<&kViewPortX>, 1, 1, "view"},
    {"view_get_port_y", viewGet<&kViewPortY>, 1, 1, "view"},
    {"view_get_port_width", viewGet<&kViewPortWidth>, 1, 1, "view"},
    {"view_get_port_height", viewGet<&kViewPortHeight>, 1, 1, "view"},
    {"view_get_surface", viewGet<&kViewSurface>, 1, 1, "view"},
    {"view_set_camera", viewSet<&kViewCamera>, 2, 1, "view, camera"},
    {"view_set_visible", viewSet<&kViewVisible>, 2, 1, "view, visible"},
    {"view_set_port_x", viewSet<&kViewPortX>, 2, 1, "view, port x"},
    {"view_set_port_y", viewSet<&kViewPortY>, 2, 1, "view, port y"},
    {"view_set_port_width", viewSet<&kViewPortWidth>, 2, 1, "view, port width"},
    {"view_set_port_height", viewSet<&kViewPortHeight>, 2, 1, "view, port height"},
    {"view_set_surface", viewSet<&kViewSurface>, 2, 1, "view, surface"},
};

}  // namespace

// The range test guards the array access; 46 is the last valid row and 47 already gives null.
const char* cameraBuiltinName(int32_t row) { return row >= 0 && row < kCameraBuiltinCount ? kRows[row].name : nullptr; }

void registerCameraBuiltins() { registerBuiltinTable(kRows); }

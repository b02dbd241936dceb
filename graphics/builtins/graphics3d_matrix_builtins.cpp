/*
 * Lets scripts build, combine and apply 4x4 matrices, which they hold as arrays of 16 reals. A
 * matrix argument passes through readMatrix, the work is done on Matrix4 in floats, and
 * setMatrixResult turns the outcome back into an array. Two globals last between calls: the
 * frustum planes, which must be updated before spheres are tested, and the matrix stack, which
 * never touches the device transforms. Vectors are rows multiplied from the left, so in a product
 * the left matrix acts first.
 */
#include "graphics/builtins/graphics3d_matrix_builtins.h"

#include <cmath>
#include <numbers>

#include "graphics/builtins/draw_texture_text_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/lights.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

// A snapshot: graphics3dFrustumUpdate fills it and graphics3dSphereIsVisible reads it. Setting a
// transform does not refresh it.
FrustumPlanes frustumPlanes;
// The entry at top is the current matrix, and top stays between 0 and kMatrixStackSize - 1. The
// stack is never without an entry; "empty" means top is 0.
MatrixStack matrixStack;

namespace {

// One text per meaning; rows that share a meaning share its text.
constexpr const char* kBadTransformKind = "The transform kind must be 0 (view), 1 (projection) or 2 (world)";
constexpr const char* kBadMatrixArray = "A matrix must be an array of 16 numbers";
constexpr const char* kWrongArgumentCount = "Wrong number of arguments for a matrix function";
// graphics3dMatrixTransformVertex raises this for an array of the wrong size too, while the
// multiply function tells the two cases apart.
constexpr const char* kNotRealOrArray = "A matrix function was given an argument that is not a real or an array";
constexpr const char* kZeroPerspectiveSize = "A perspective projection needs a width and a height other than 0";
constexpr const char* kZeroFieldOfView = "A perspective projection needs a field of view and an aspect other than 0";
constexpr const char* kMatrixStackFull = "The matrix stack is full";
constexpr const char* kPushNeedsMatrix = "Pushing onto the matrix stack needs a matrix";
constexpr const char* kSetNeedsMatrix = "Setting the top of the matrix stack needs a matrix";

// For example, 90 degrees becomes about 1.5708.
constexpr float kDegreesToRadians = float(std::numbers::pi / 180.0);

// The two failures stay apart because push, set and multiply raise a different error for each.
enum class MatrixRead { Ok, NotArray, WrongSize };

// Reads an array whose first row holds exactly 16 values, each as a real.
MatrixRead readMatrix(const Value& value, Matrix4& out) {
    if (!value.is(ValueKind::Array)) return MatrixRead::NotArray;
    const RefArray* array = value.arr;
    // The order matters: the pointer and the row count are checked before rows[0] is touched. A
    // null array counts as the wrong size, and rows after the first are ignored.
    if (!array || array->rowCount < 1 || array->rows[0].count != 16) return MatrixRead::WrongSize;
    // On either failure out has not been written, so callers may use their matrix only after Ok.
    for (int32_t k = 0; k < 16; ++k) {
        Value element = array->rows[0].elements[k];
        out.m[k] = float(element.toReal());
    }
    return MatrixRead::Ok;
}

// Widening float to double is exact, so a matrix that a script hands back unchanged is read as the
// same floats.
void setMatrixResult(Value* result, const Matrix4& m) {
    double values[16];
    for (int32_t k = 0; k < 16; ++k) values[k] = m.m[k];
    setResultRealArray(result, 16, values);
}

// Returns void, so the void builtins can report an error and leave with one return statement.
void fatal(const char* message) { raiseRuntimeError(message, true); }

// On false the error has already been raised, and the caller only has to return.
bool readKind(const Value* args, int32_t& kind) {
    kind = getArgInt32(args, 0);
    if (kind >= 0 && kind <= 2) return true;
    fatal(kBadTransformKind);
    return false;
}

// Reads three arguments starting at first; the caller must have checked that they exist.
Vec3 readVec3(const Value* args, int32_t first) {
    return {getArgFloat(args, first), getArgFloat(args, first + 1), getArgFloat(args, first + 2)};
}

}  // namespace

// With row vectors, clip x is the point times column 1 and clip w is the point times column 4.
// Being inside means -w <= x <= w, so the sum and the difference of those columns give two planes
// whose normals point inwards. The order is left, right, top, bottom, near, far. Near uses column
// 3 alone, because depth runs from 0 to w.
void extractFrustumPlanes(FrustumPlanes& out, const Matrix4& matrix) {
    // Indexes from 1, as in written matrices: m(4, 1) is element 12.
    auto m = [&](int r, int c) { return matrix.m[(r - 1) * 4 + (c - 1)]; };
    // For the identity the left plane is (1, 0, 0, 1), meaning x >= -1, and the far plane is (0,
    // 0, -1, 1), meaning z <= 1.
    const float planes[6][4] = {
        {m(1, 1) + m(1, 4), m(2, 1) + m(2, 4), m(3, 1) + m(3, 4), m(4, 1) + m(4, 4)},
        {m(1, 4) - m(1, 1), m(2, 4) - m(2, 1), m(3, 4) - m(3, 1), m(4, 4) - m(4, 1)},
        {m(1, 4) - m(1, 2), m(2, 4) - m(2, 2), m(3, 4) - m(3, 2), m(4, 4) - m(4, 2)},
        {m(1, 2) + m(1, 4), m(2, 2) + m(2, 4), m(3, 2) + m(3, 4), m(4, 2) + m(4, 4)},
        {m(1, 3), m(2, 3), m(3, 3), m(4, 3)},
        {m(1, 4) - m(1, 3), m(2, 4) - m(2, 3), m(3, 4) - m(3, 3), m(4, 4) - m(4, 3)},
    };
    for (int p = 0; p < 6; ++p) {
        const float* q = planes[p];
        // Only the normal sets the length, but all four values are divided by it. The plane
        // equation then gives a true distance, which can be compared with a radius.
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        // A degenerate view leaves a plane without a normal; dividing would fill it with NaN.
        for (int k = 0; k < 4; ++k) out.planes[p][k] = length > 0.0f ? q[k] / length : q[k];
    }
}

// Rejects a sphere only when it lies wholly behind one plane; touching counts as visible. With
// identity planes, x = 2 and radius 0.5 give -2 + 1 + 0.5 = -0.5 at the right plane, so it is
// hidden, while radius 1.5 gives 0.5 and passes there. A sphere outside near a corner can still
// pass all six.
bool sphereInFrustum(const FrustumPlanes& frustum, float x, float y, float z, float radius) {
    for (const auto& p : frustum.planes)
        if (p[0] * x + p[1] * y + p[2] * z + p[3] + radius < 0.0f) return false;
    return true;
}

// Entries above the bottom keep old values, which no one reads: a push writes its entry before
// that entry becomes current.
void clearMatrixStack() {
    matrixStack.entries[0] = identityMatrix4();
    matrixStack.top = 0;
}

void graphics3dMatrixGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t kind;
    if (!readKind(args, kind)) return;
    // Starting from the identity keeps the result defined even if getTransform writes nothing.
    Matrix4 m = identityMatrix4();
    getTransform(kind, m);
    setMatrixResult(result, m);
}

// Hands the matrix to the device only; the cull rectangle is left as it is.
void graphics3dMatrixSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // Set before the checks, so each error below leaves 0 as the result and the device transform
    // unchanged.
    setRealResult(result, 0);
    int32_t kind;
    if (!readKind(args, kind)) return;
    Matrix4 m;
    if (readMatrix(args[1], m) != MatrixRead::Ok) return fatal(kBadMatrixArray);
    setTransform(kind, m);
}

void graphics3dMatrixMakeIdentity(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setMatrixResult(result, identityMatrix4());
}

void graphics3dMatrixMakeTransform(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0);
    if (argc != 9) return fatal(kWrongArgumentCount);
    // Strict on purpose of the row's contract: a value of another kind is refused, not converted.
    for (int32_t k = 0; k < 9; ++k)
        if (!args[k].is(ValueKind::Real)) return fatal(kNotRealOrArray);
    float a[9];
    for (int32_t k = 0; k < 9; ++k) a[k] = float(args[k].real);
    Matrix4 m;
    // The three angles are negated as well as converted, so an xrot of 90 goes in as about
    // -1.5708. Code that compares this matrix with others must allow for the sign.
    buildTransformMatrix(m, a[0], a[1], a[2], -a[3] * kDegreesToRadians, -a[4] * kDegreesToRadians,
                         -a[5] * kDegreesToRadians, a[6], a[7], a[8]);
    setMatrixResult(result, m);
}

void graphics3dMatrixMakeLookAt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 9)) return;
    setMatrixResult(result, buildLookAt(readVec3(args, 0), readVec3(args, 3), readVec3(args, 6)));
}

void graphics3dMatrixMakeOrthographic(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    setMatrixResult(result, buildOrtho(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2),
                                       getArgFloat(args, 3)));
}

void graphics3dMatrixMakePerspective(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    setRealResult(result, 0);
    const float w = getArgFloat(args, 0), h = getArgFloat(args, 1);
    // The projection scales by the reciprocals of width and height, so 0 has no finite matrix.
    // Negative sizes pass.
    if (w == 0.0f || h == 0.0f) return fatal(kZeroPerspectiveSize);
    setMatrixResult(result, buildPerspective(w, h, getArgFloat(args, 2), getArgFloat(args, 3)));
}

void graphics3dMatrixMakePerspectiveAngle(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    setRealResult(result, 0);
    const float fov = getArgFloat(args, 0), aspect = getArgFloat(args, 1);
    // The scale comes from the cotangent of half the angle, divided by the aspect for one axis, so
    // neither may be 0. Unlike the transform angles, this one keeps its sign.
    if (fov == 0.0f || aspect == 0.0f) return fatal(kZeroFieldOfView);
    setMatrixResult(result,
                    buildPerspectiveFov(fov * kDegreesToRadians, aspect, getArgFloat(args, 2), getArgFloat(args, 3)));
}

void graphics3dMatrixMultiply(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0);
    if (argc != 2) return fatal(kWrongArgumentCount);
    Matrix4 a, b;
    // The left operand is read first, so when both are bad the error is about that one.
    for (int32_t k = 0; k < 2; ++k) {
        const MatrixRead read = readMatrix(args[k], k == 0 ? a : b);
        if (read == MatrixRead::NotArray) return fatal(kNotRealOrArray);
        if (read == MatrixRead::WrongSize) return fatal(kBadMatrixArray);
    }
    setMatrixResult(result, multiplyMatrix4(a, b));
}

// (x, y, z, 1) as a row vector times the matrix; the first three components.
void graphics3dMatrixTransformVertex(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    setRealResult(result, 0);
    Matrix4 m;
    if (readMatrix(args[0], m) != MatrixRead::Ok) return fatal(kNotRealOrArray);
    const float x = getArgFloat(args, 1), y = getArgFloat(args, 2), z = getArgFloat(args, 3);
    double out[3];
    // A translation sits in elements 12 to 14: with 5 in element 12 and the identity elsewhere, x
    // = 1 gives 6. The fourth component is not computed, so there is no perspective division.
    for (int c = 0; c < 3; ++c) out[c] = x * m.m[c] + y * m.m[4 + c] + z * m.m[8 + c] + m.m[12 + c];
    setResultRealArray(result, 3, out);
}

void graphics3dFrustumUpdate(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    Matrix4 view = identityMatrix4(), projection = identityMatrix4();
    getTransform(int32_t(TransformKind::View), view);
    getTransform(int32_t(TransformKind::Projection), projection);
    // View comes first, then projection. The world transform is left out, so sphere positions must
    // be given in world space.
    extractFrustumPlanes(frustumPlanes, multiplyMatrix4(view, projection));
}

void graphics3dSphereIsVisible(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    const bool visible = sphereInFrustum(frustumPlanes, getArgFloat(args, 0), getArgFloat(args, 1),
                                         getArgFloat(args, 2), getArgFloat(args, 3));
    setRealResult(result, visible ? 1 : 0);
}

void graphics3dTextureReleaseAll(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    // Vertices still waiting in the batch may use these textures, so they are drawn before the
    // textures are released.
    flushBatch();
    releaseAllDeviceTextureObjects();
}

void graphics3dFlush(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    flushBatch();
}

// Without an argument the new top copies the old; with M it is old top x M.
// Every error leaves the stack as it was.
void graphics3dMatrixStackPush(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0);
    // The bottom entry takes one place, so kMatrixStackSize - 1 pushes fit.
    if (matrixStack.top >= kMatrixStackSize - 1) return fatal(kMatrixStackFull);
    // The new top is worked out in a copy and stored only at the end, after every check has
    // passed.
    Matrix4 next = matrixStack.entries[matrixStack.top];
    if (argc >= 1) {
        Matrix4 m;
        const MatrixRead read = readMatrix(args[0], m);
        if (read == MatrixRead::NotArray) return raiseRuntimeError(kPushNeedsMatrix, false);
        if (read == MatrixRead::WrongSize) return fatal(kBadMatrixArray);
        next = multiplyMatrix4(next, m);
    }
    matrixStack.entries[++matrixStack.top] = next;
}

void graphics3dMatrixStackPop(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    // Popping the bottom entry takes top to -1, and the clear brings it back to 0 with the
    // identity. A matrix that was set on the bottom entry is lost that way.
    if (--matrixStack.top < 0) clearMatrixStack();
}

void graphics3dMatrixStackSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, 0);
    Matrix4 m;
    // A missing argument is treated like one that is not an array, which also keeps args[0] from
    // being read when there is none.
    const MatrixRead read = argc == 1 ? readMatrix(args[0], m) : MatrixRead::NotArray;
    if (read == MatrixRead::NotArray) return raiseRuntimeError(kSetNeedsMatrix, false);
    if (read == MatrixRead::WrongSize) return fatal(kBadMatrixArray);
    // Replaces the current entry without moving top, so the entries beneath it stay as they are.
    matrixStack.entries[matrixStack.top] = m;
}

void graphics3dMatrixStackClear(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, 0);
    clearMatrixStack();
}

void graphics3dMatrixStackTop(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setMatrixResult(result, matrixStack.entries[matrixStack.top]);
}

void graphics3dMatrixStackIsEmpty(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Looks at the depth only: after a matrix is set on the bottom entry the stack still counts as
    // empty.
    setRealResult(result, matrixStack.top == 0 ? 1 : 0);
}

/*
 * Fills 4x4 matrices element by element for row vectors, so a translation or the eye offset goes
 * in the last row. The builders work only from their arguments and hold no state between calls.
 * The look-at and axis builders rest on the small vector helpers, which leave a zero vector as it
 * is. Results come back by value or through a reference, and multiplyMatrix4 chains them with the
 * left operand acting first.
 */
#include "graphics/draw3d/transforms.h"

#include <cmath>

Matrix4 identityMatrix4() {
    Matrix4 result{};
    result.m[0] = result.m[5] = result.m[10] = result.m[15] = 1.0f;
    return result;
}

void buildIdentity(Matrix4& out) { out = identityMatrix4(); }

void buildTranslation(Matrix4& out, float x, float y, float z) {
    out = identityMatrix4();
    out.m[12] = x, out.m[13] = y, out.m[14] = z;
}

void buildScaling(Matrix4& out, float x, float y, float z) {
    out = Matrix4{};
    out.m[0] = x, out.m[5] = y, out.m[10] = z, out.m[15] = 1.0f;
}

// The product is gathered in a local matrix, so a caller may assign it to one of its operands.
// With a = translation (1, 0, 0) and b = scaling by 2, element 12 becomes 1 * 2 = 2: the move
// happens first and is then scaled.
Matrix4 multiplyMatrix4(const Matrix4& a, const Matrix4& b) {
    Matrix4 result;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[row * 4 + k] * b.m[k * 4 + column];
            result.m[row * 4 + column] = sum;
        }
    return result;
}

View2D currentView2D;

namespace {

Vec3 subtract(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalize(const Vec3& v) {
    float length = std::sqrt(dot(v, v));
    // Dividing by a zero length would put NaN in the matrix, so a zero vector is passed through.
    if (length == 0.0f) return v;
    return {v.x / length, v.y / length, v.z / length};
}
Matrix4 rows(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3, float c0, float c1,
             float c2, float c3, float d0, float d1, float d2, float d3) {
    return Matrix4{{a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3}};
}

}  // namespace

// The eye and the target must differ and up must not be parallel to the line between them;
// otherwise the x and y axes come out zero and the matrix is singular.
Matrix4 buildLookAt(const Vec3& eye, const Vec3& at, const Vec3& up) {
    Vec3 z = normalize(subtract(at, eye));
    Vec3 x = normalize(cross(up, z));
    // Needs no normalising: z and x are already unit length and perpendicular.
    Vec3 y = cross(z, x);
    return rows(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1);
}

Matrix4 buildPerspectiveFov(float fovY, float aspect, float zn, float zf) {
    float ys = 1.0f / std::tan(fovY / 2.0f);
    float xs = ys / aspect;
    // Element 11 copies view z into w for the divide. Depth is then 0 at zn and 1 at zf, so the
    // two must differ.
    return rows(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
}

Matrix4 buildPerspective(float w, float h, float zn, float zf) {
    // Here w and h are the view volume's size at the near plane: x = w / 2 at z = zn gives zn,
    // which becomes 1 after the divide.
    return rows(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
}

Matrix4 buildOrtho(float w, float h, float zn, float zf) {
    return rows(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
}

Matrix4 buildRotationX(float a) {
    float c = std::cos(a), s = std::sin(a);
    return rows(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

Matrix4 buildRotationY(float a) {
    float c = std::cos(a), s = std::sin(a);
    return rows(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

Matrix4 buildRotationZ(float a) {
    float c = std::cos(a), s = std::sin(a);
    return rows(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

Matrix4 buildRotationAxis(const Vec3& v, float a) {
    Vec3 n = normalize(v);
    float c = std::cos(a), s = std::sin(a), t = 1 - c;
    return rows(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0,  //
                t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0,  //
                t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0,  //
                0, 0, 0, 1);
}

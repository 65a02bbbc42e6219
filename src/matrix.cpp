// matrix.cpp - CPU-side transforms handed to the fixed-function pipeline on request.
#include "matrix.h"

#include "log.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

// Edits 4x4 float matrices in place through one shared pointer, matrix_current, and copies the
// finished ones to OpenGL. Storage is column-major: element (row, column) sits at index 4 * column
// + row, so 12..14 hold the translation. A caller selects a matrix, resets or loads it, then
// composes transforms onto it; the arrays start as all zeros, and composing onto zeros gives
// zeros. Translate, scale, rotate and the camera and projection builders multiply on the right, so
// the last one called acts on a vertex first.
float matrix_model[16];
float matrix_view[16];
float matrix_projection[16];
float* matrix_current = matrix_view;

// One stack serves whichever matrix is selected; an entry doesn't record which one it came from.
static constexpr int matrix_stack_size = 8;
static float matrix_stack[matrix_stack_size][16];
static int matrix_depth = 0;

static constexpr float degrees_to_radians = 0.017453294f;
static constexpr double radians_to_degrees = 57.29577791868204;

// Keeps the pointer, not a copy, so the 16 floats must outlive their selection.
void matrix_select(float* matrix) { matrix_current = matrix; }

void matrix_identity()
{
    memset(matrix_current, 0, sizeof(float) * 16);
    matrix_current[0] = matrix_current[5] = matrix_current[10] = matrix_current[15] = 1.0f;
}

// memmove allows the source to overlap the selected matrix or be the same one.
void matrix_load(const float* matrix) { memmove(matrix_current, matrix, sizeof(float) * 16); }

// Multiplies on the left, M := a x M, unlike the other transforms here: a acts after what M
// already holds.
void matrix_multiply(const float* a)
{
    // Built aside because each result element needs four old elements of its column.
    float result[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += matrix_current[4 * i + k] * a[4 * k + j];
            result[4 * i + j] = sum;
        }
    memcpy(matrix_current, result, sizeof result);
}

// M := M x T. Only column 3 changes, and the offset is measured along M's current axes, so earlier
// rotations and scales apply to it.
void matrix_translate(float x, float y, float z)
{
    float* m = matrix_current;
    for (int r = 0; r < 4; r++)
        m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
}

void matrix_scale(float s)
{
    // Stops at 12 to leave the translation column unscaled.
    for (int i = 0; i < 12; i++)
        matrix_current[i] *= s;
}

void matrix_scale3(float x, float y, float z)
{
    for (int i = 0; i < 4; i++) {
        matrix_current[i] *= x;
        matrix_current[4 + i] *= y;
        matrix_current[8 + i] *= z;
    }
}

// M := M x R for a 3x3 R given by rows; only columns 0..2 change.
static void multiply_columns(const double r[3][3])
{
    float* m = matrix_current;
    float result[12];
    for (int j = 0; j < 3; j++)
        for (int row = 0; row < 4; row++) {
            double sum = 0.0;
            for (int k = 0; k < 3; k++)
                sum += double(m[4 * k + row]) * r[k][j];
            result[4 * j + row] = float(sum);
        }
    memcpy(m, result, sizeof result);
}

// M := M x R, with the angle in degrees. The axis may have any length; a zero axis leaves M
// unchanged.
void matrix_rotate(float angle, float x, float y, float z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f)
        return;
    if (length != 1.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    const float radians = angle * degrees_to_radians;
    const float c = std::cos(radians), s = std::sin(radians), t = 1.0f - c;
    float* m = matrix_current;
    const float r[3][3] = {
        {x * x * t + c, x * y * t - z * s, x * z * t + y * s},
        {y * x * t + z * s, y * y * t + c, y * z * t - x * s},
        {x * z * t - y * s, y * z * t + x * s, z * z * t + c},
    };
    float result[12];
    for (int j = 0; j < 3; j++)
        for (int row = 0; row < 4; row++)
            result[4 * j + row] = m[row] * r[0][j] + m[4 + row] * r[1][j] + m[8 + row] * r[2][j];
    memcpy(m, result, sizeof result);
}

// Turns M so that its local +x axis points along (dx, dy, dz): first a yaw about y, then a pitch
// about the turned z. For (0, 0, 1) yaw is 90 degrees, so c is 0, s is -1 and column 0 takes the
// old column 2. A zero vector turns nothing.
void matrix_point_at(float dx, float dy, float dz)
{
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length > 0.0f) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    const double yaw = std::atan2(dz, dx);
    const double angle = -yaw * radians_to_degrees * degrees_to_radians;
    const float c = float(std::cos(angle)), s = float(std::sin(angle));
    float* m = matrix_current;
    for (int row = 0; row < 4; row++) {
        const float col0 = m[row], col2 = m[8 + row];
        m[row] = c * col0 - s * col2;
        m[8 + row] = s * col0 + c * col2;
    }
    if (dy != 0.0f) {
        length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double p = dy / length;
        // The arcsine of p, written with atan2.
        const double pitch = std::atan2(p, std::sqrt(1.0 - p * p)) * radians_to_degrees;
        matrix_rotate(float(pitch), 0.0f, 0.0f, 1.0f);
    }
}

// Composes onto the selected matrix, so load the identity first for a plain projection. With left
// 0 and right 800, tx is -1 and sx is 0.0025, which takes x = 800 to 1.
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane)
{
    float* m = matrix_current;
    const float tx = -(right + left) / (right - left);
    const float ty = -(top + bottom) / (top - bottom);
    const float tz = -(far_plane + near_plane) / (far_plane - near_plane);
    // The offset must be added before the columns are scaled, since tx, ty and tz are already in
    // scaled units.
    for (int row = 0; row < 4; row++)
        m[12 + row] += m[row] * tx + m[4 + row] * ty + m[8 + row] * tz;
    const float sx = 2.0f / (right - left), sy = 2.0f / (top - bottom), sz = -2.0f / (far_plane - near_plane);
    for (int row = 0; row < 4; row++) {
        m[row] *= sx;
        m[4 + row] *= sy;
        m[8 + row] *= sz;
    }
}

void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane)
{
    float* m = matrix_current;
    // The factor halves fovy and turns degrees into radians: 90 gives tan(45 degrees) = 1, so f is
    // 1.
    const float f = 1.0f / std::tan(fovy * 0.008726647f);
    const float depth = near_plane - far_plane;
    for (int row = 0; row < 4; row++) {
        m[row] *= f / aspect;
        m[4 + row] *= f;
        // Both new columns depend on the old column 2, so the old values are saved before either
        // is overwritten.
        const float col2 = m[8 + row], col3 = m[12 + row];
        m[8 + row] = col2 * (far_plane + near_plane) / depth - col3;
        m[12 + row] = col2 * (2.0f * near_plane * far_plane) / depth;
    }
}

static void normalise(double v[3])
{
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // A zero vector stays zero instead of becoming NaN.
    if (squared == 0.0)
        return;
    const double length = std::sqrt(squared);
    for (int i = 0; i < 3; i++)
        v[i] /= length;
}

static void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Composes M x R x T(-eye): a point is moved relative to the eye, then turned so the view
// direction becomes -z. The up vector must not be parallel to the view direction, or s and u come
// out zero.
void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z)
{
    double f[3] = {centre_x - eye_x, centre_y - eye_y, centre_z - eye_z};
    double up[3] = {up_x, up_y, up_z};
    normalise(f);
    normalise(up);
    double s[3], u[3];
    cross(f, up, s);
    normalise(s);
    // Needs no normalising: s and f are perpendicular unit vectors.
    cross(s, f, u);
    const double r[3][3] = {{s[0], s[1], s[2]}, {u[0], u[1], u[2]}, {-f[0], -f[1], -f[2]}};
    multiply_columns(r);
    matrix_translate(float(-eye_x), float(-eye_y), float(-eye_z));
}

void matrix_push()
{
    // Eight saves fit; a ninth is refused before anything is written.
    if (matrix_depth > matrix_stack_size - 1) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    memcpy(matrix_stack[matrix_depth], matrix_current, sizeof(float) * 16);
    matrix_depth++;
}

// Restores into the matrix selected now, so select the one that was pushed before popping.
void matrix_pop()
{
    if (matrix_depth < 1) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    matrix_depth--;
    memcpy(matrix_current, matrix_stack[matrix_depth], sizeof(float) * 16);
}

// Transforms the four floats in place and divides x, y and z by the resulting w. v[3] keeps that
// undivided w, so callers can still test it; it must not be zero.
void matrix_vector(float* v)
{
    const float* m = matrix_current;
    float out[4];
    for (int row = 0; row < 4; row++)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    v[0] = out[0] / out[3];
    v[1] = out[1] / out[3];
    v[2] = out[2] / out[3];
    v[3] = out[3];
}

// Loads view x model, so vertices pass through the model matrix first. It reads those two globals
// whatever is selected, and leaves OpenGL in modelview mode.
void matrix_upload()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix_view);
    glMultMatrixf(matrix_model);
}

// Leaves OpenGL in projection mode, so later direct matrix calls act on that matrix until the mode
// changes.
void matrix_upload_projection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrix_projection);
}

int matrix_stack_depth() { return matrix_depth; }

// matrix.h - the three transform matrices (model, view, projection), the current-matrix
// selection and one shared stack of 8 saved matrices. Main thread only.
//
// A matrix is 16 floats in GL column-major order (element 4*column + row; 12, 13, 14 hold
// the translation). Every operation but matrix_select and the uploads acts on the current
// matrix M. They post-multiply (M := M x T) like the classic GL calls, except
// matrix_multiply, which pre-multiplies (M := A x M).
#pragma once

extern float matrix_model[16];
extern float matrix_view[16];
extern float matrix_projection[16];
// The matrix the operations edit; starts as matrix_view.
extern float* matrix_current;

void matrix_select(float* matrix);
void matrix_identity();
void matrix_load(const float* matrix);
// M := A x M, that is new[4i+j] = sum over k of cur[4i+k] * A[4k+j].
void matrix_multiply(const float* a);
void matrix_translate(float x, float y, float z);
void matrix_scale(float s);
void matrix_scale3(float x, float y, float z);
// Rotation by degrees about an axis, normalised unless its length is exactly 1; a zero
// axis changes nothing.
void matrix_rotate(float angle, float x, float y, float z);
// Turns the local +x axis towards the direction (yaw about +y, then pitch about z).
void matrix_point_at(float dx, float dy, float dz);
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane);
void matrix_perspective(float fovy, float aspect, float near_plane, float far_plane);
// The viewing matrix from eye to centre, computed in double precision, then a translation
// by -eye.
void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z);
// Saves a copy of M; a ninth push logs "Matrix stack overflow!" (FATAL level, the program
// continues) and saves nothing.
void matrix_push();
// M := the last saved matrix; an empty stack logs "Matrix stack underflow!" and leaves M.
void matrix_pop();
// v := M x v with x, y, z divided by the new w; the new w itself is kept undivided.
void matrix_vector(float* v);
// GL modelview := view x model.
void matrix_upload();
// GL projection := matrix_projection.
void matrix_upload_projection();
// Depth of the stack (tests).
int matrix_stack_depth();

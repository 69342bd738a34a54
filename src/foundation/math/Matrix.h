// 4 x 4 float matrices as the renderer and the scripts use them: points are row vectors
// multiplied on the left, (x', y', z', w') = (x, y, z, w) x M, so elements 12 to 14 hold the
// translation and a product A x B applies A first, then B. Element r * 4 + c is row r, column c.
#pragma once

struct Matrix {
  float m[16];
};

void Matrix_Identity(Matrix* out);
// out = a x b; out may be a or b.
void Matrix_Multiply(Matrix* out, const Matrix* a, const Matrix* b);
// out = a x b four floats at a time, with the same result; out must be neither a nor b.
void Matrix_MultiplyFast(Matrix* out, const Matrix* a, const Matrix* b);
// Replaces m by its inverse (adjugate over determinant). A determinant of exactly 0 leaves m as
// it is and gives false.
bool Matrix_Invert(Matrix* m);

// The script transform: rotations about y, then x, then z by the negated angles (degrees), then
// the scales along the world axes, then the translation.
void Matrix_Build(Matrix* out, float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                  float yscale, float zscale);
// Left-handed look-at for row vectors.
void Matrix_BuildLookAt(Matrix* out, const float eye[3], const float target[3], const float up[3]);
// The projections give the identity for a zero width, height, field of view or aspect, or equal
// near and far planes.
void Matrix_BuildOrtho(Matrix* out, float width, float height, float znear, float zfar);
void Matrix_BuildPerspective(Matrix* out, float width, float height, float znear, float zfar);
void Matrix_BuildPerspectiveFov(Matrix* out, float fovRadians, float aspect, float znear, float zfar);

/*
 * Builds, multiplies and inverts the 4 x 4 transforms that take points from model space to clip
 * space. The functions share no state and depend on their arguments alone. A point meets matrices
 * from left to right, so a full transform is the product of a Matrix_Build result, a look-at and a
 * projection, in that order. The look-at turns the view direction into +z, and the projections
 * expect that: they map the near plane to depth 0 and the far plane to depth 1.
 */
#include "foundation/math/Matrix.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstring>

namespace {

// Degrees to radians with the sign flipped: the script's angles turn the other way.
constexpr float kNegDegToRad = -0.017453292f;

void Zero(Matrix* out) { memset(out->m, 0, sizeof out->m); }

struct Vec3 {
  float x, y, z;
};
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalise(Vec3 v) {
  const float length = std::sqrt(Dot(v, v));
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

void Matrix_Identity(Matrix* out) {
  Zero(out);
  out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

void Matrix_Multiply(Matrix* out, const Matrix* a, const Matrix* b) {
  // The local keeps the inputs intact until every row is computed, which is what lets out be a or
  // b.
  Matrix product;
  for (int r = 0; r < 4; ++r) {
    const float* row = &a->m[r * 4];
    for (int c = 0; c < 4; ++c)
      product.m[r * 4 + c] = row[0] * b->m[c] + row[1] * b->m[4 + c] + row[2] * b->m[8 + c] + row[3] * b->m[12 + c];
  }
  *out = product;
}

void Matrix_MultiplyFast(Matrix* out, const Matrix* a, const Matrix* b) {
#if defined(__SSE__)
  // Each row of the product is the rows of b weighted by that row of a, summed in the same order
  // as Matrix_Multiply.
  const __m128 b0 = _mm_loadu_ps(&b->m[0]), b1 = _mm_loadu_ps(&b->m[4]), b2 = _mm_loadu_ps(&b->m[8]),
               b3 = _mm_loadu_ps(&b->m[12]);
  for (int r = 0; r < 4; ++r) {
    const float* row = &a->m[r * 4];
    // Spreading one element of a over four lanes weights a whole row of b: a row of (1, 0, 0, 2)
    // gives b0 + 2 * b3.
    __m128 sum = _mm_mul_ps(_mm_set1_ps(row[0]), b0);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[1]), b1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[2]), b2));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[3]), b3));
    _mm_storeu_ps(&out->m[r * 4], sum);
  }
#else
  Matrix_Multiply(out, a, b);
#endif
}

bool Matrix_Invert(Matrix* matrix) {
  const float* m = matrix->m;
  // Each cofactor reads the original elements, so the results wait here until the matrix can be
  // overwritten.
  float inv[16];
  // Cofactors, transposed (the adjugate).
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

  // Expands along row 0 with the cofactors already at hand. For a scale by 2, inv[0] is 2 * 2 * 1
  // = 4 and the determinant 2 * 4 = 8, so element 0 becomes 4 / 8 = 0.5.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f) return false;
  const float scale = 1.0f / det;
  for (int i = 0; i < 16; ++i) matrix->m[i] = inv[i] * scale;
  return true;
}

void Matrix_Build(Matrix* out, float x, float y, float z, float xrot, float yrot, float zrot, float xscale,
                  float yscale, float zscale) {
  const float a = xrot * kNegDegToRad, b = yrot * kNegDegToRad, c = zrot * kNegDegToRad;
  const float sx = std::sin(a), cx = std::cos(a);
  const float sy = std::sin(b), cy = std::cos(b);
  const float sz = std::sin(c), cz = std::cos(c);
  float* m = out->m;
  // Each column carries one scale because the scales come after the rotations. With zrot 90 and
  // the other angles 0, sz is -1 and cz about 0, so the point (1, 0, 0) turns to (0, -yscale, 0)
  // before the translation.
  m[0] = xscale * (cz * cy - sy * sx * sz);
  m[1] = yscale * (sz * cy + sx * sy * cz);
  m[2] = -zscale * sy * cx;
  m[3] = 0.0f;
  m[4] = -xscale * sz * cx;
  m[5] = yscale * cx * cz;
  m[6] = zscale * sx;
  m[7] = 0.0f;
  m[8] = xscale * (cz * sy + cy * sx * sz);
  m[9] = yscale * (sz * sy - cy * sx * cz);
  m[10] = zscale * cx * cy;
  m[11] = 0.0f;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  m[15] = 1.0f;
}

void Matrix_BuildLookAt(Matrix* out, const float eye[3], const float target[3], const float up[3]) {
  const Vec3 e = {eye[0], eye[1], eye[2]};
  const Vec3 zAxis = Normalise(Sub({target[0], target[1], target[2]}, e));
  // Up must not be parallel to the view direction: the cross product is then zero, and so are the
  // x and y axes.
  const Vec3 xAxis = Normalise(Cross(Normalise({up[0], up[1], up[2]}), zAxis));
  const Vec3 yAxis = Normalise(Cross(zAxis, xAxis));
  // The axes stand in columns, so a row vector is dotted with each, and the last row moves the eye
  // to the origin. With the eye at (0, 0, -10), the target at the origin and up (0, 1, 0), the
  // target lands at (0, 0, 10).
  const float rows[16] = {xAxis.x, yAxis.x, zAxis.x, 0.0f,  //
                          xAxis.y, yAxis.y, zAxis.y, 0.0f,  //
                          xAxis.z, yAxis.z, zAxis.z, 0.0f,  //
                          -Dot(xAxis, e), -Dot(yAxis, e), -Dot(zAxis, e), 1.0f};
  memcpy(out->m, rows, sizeof rows);
}

void Matrix_BuildOrtho(Matrix* out, float width, float height, float znear, float zfar) {
  if (width == 0.0f || height == 0.0f || znear == zfar) return Matrix_Identity(out);
  Zero(out);
  out->m[0] = 2.0f / width;
  out->m[5] = 2.0f / height;
  // Near 1 and far 5 scale depth by 0.25 and shift it by -0.25, so z = 1 gives 0 and z = 5 gives
  // 1.
  out->m[10] = 1.0f / (zfar - znear);
  out->m[14] = znear / (znear - zfar);
  out->m[15] = 1.0f;
}

void Matrix_BuildPerspective(Matrix* out, float width, float height, float znear, float zfar) {
  if (width == 0.0f || height == 0.0f || znear == zfar) return Matrix_Identity(out);
  Zero(out);
  // Width and height are those of the view at the near plane.
  out->m[0] = 2.0f * znear / width;
  out->m[5] = 2.0f * znear / height;
  out->m[10] = zfar / (zfar - znear);
  // Copies z into w', and the division by w' then shrinks distant points. With near 1 and far 5, z
  // = 5 gives (1.25 * 5 - 1.25) / 5 = 1.
  out->m[11] = 1.0f;
  out->m[14] = -znear * zfar / (zfar - znear);
}

void Matrix_BuildPerspectiveFov(Matrix* out, float fovRadians, float aspect, float znear, float zfar) {
  if (fovRadians == 0.0f || aspect == 0.0f || znear == zfar) return Matrix_Identity(out);
  // The angle is the vertical one, and aspect is width over height. At 90 degrees c is 1, so at z
  // = 1 the view reaches y = 1, and with aspect 2 it reaches x = 2.
  const float c = 1.0f / std::tan(fovRadians / 2.0f);
  Zero(out);
  out->m[0] = c / aspect;
  out->m[5] = c;
  out->m[10] = zfar / (zfar - znear);
  out->m[11] = 1.0f;
  out->m[14] = -znear * zfar / (zfar - znear);
}

// The renderer's matrices: view, projection and world, and the two products every shader gets
// (world x view, world x view x projection); the 2D view of a room rectangle with an angle; the
// visible bounds used for culling; the screen size; and the view frustum's planes.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/math/Matrix.h"

enum MatrixSlot : int32_t {
  kMatrixView = 0, kMatrixProjection = 1, kMatrixWorld = 2, kMatrixWorldView = 3, kMatrixWorldViewProjection = 4
};
constexpr int kMatrixSlots = 5;

extern Matrix g_Matrices[kMatrixSlots];
extern uint32_t g_MatrixChangeCounter;  // grows with every set
extern bool g_ViewChanged;              // view or projection changed since the frustum was built

struct View2D {
  float x, y, w, h, angle;  // angle in degrees
};
struct ViewBounds {
  float left, top, right, bottom;
};
extern View2D g_View2D;
extern ViewBounds g_ViewBounds;
extern uint8_t g_SpriteCullingOff;

struct Plane {
  float a, b, c, d;
};
// Left, right, top, bottom, near, far. The rebuild from the matrices and GR_D3D_SetFrustum also
// note whether the planes face along the axes; planes written straight in here after
// GR_D3D_ResetFrustum are tested in full.
extern Plane g_Frustum[6];

// The frustum of a view with no rotation and no perspective: left and right face along x, top
// and bottom along y, near and far along z, so a plane's distance is its one coefficient times
// that coordinate plus its d, the same bits as the whole dot product of a finite point. Lanes:
// left, right, top, bottom; then near, far, near, far. Valid while g_FrustumAxisAligned is set.
struct AxisFrustum {
  alignas(16) float xy[4];
  alignas(16) float xyD[4];
  alignas(16) float z[4];
  alignas(16) float zD[4];
};
extern AxisFrustum g_AxisFrustum;
extern uint8_t g_FrustumAxisAligned;

// Bit for bit, as memcmp would.
inline bool GR_SameMatrixBits(const Matrix& a, const Matrix& b) {
#if defined(__SSE2__)
  const auto* p = reinterpret_cast<const __m128i*>(a.m);
  const auto* q = reinterpret_cast<const __m128i*>(b.m);
  const __m128i eq = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p), _mm_loadu_si128(q)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), _mm_loadu_si128(q + 1))),
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(q + 2)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), _mm_loadu_si128(q + 3))));
  return _mm_movemask_epi8(eq) == 0xFFFF;
#else
  return memcmp(a.m, b.m, sizeof a.m) == 0;
#endif
}

void GR_D3D_GetMatrix(int32_t which, float out[16]);
const Matrix* GR_D3D_GetMatrixPtr(int32_t which);
void GR_D3D_SetMatrix(int32_t which, const Matrix* matrix);
// Null leaves a matrix unchanged.
void GR_D3D_SetMatrices(const Matrix* world, const Matrix* view, const Matrix* projection);
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_SetView2D(float x, float y, float w, float h, float angle);
void GR_D3D_SetViewMatricesForRect(float x, float y, float w, float h, float angle);
ViewBounds GR_D3D_SetViewBounds(float x, float y, float w, float h, float angle);
void GR_D3D_SetScreenSize(int32_t w, int32_t h);
void GR_D3D_GetScreenSize(int32_t* w, int32_t* h);
// The 2D view and bounds derived from matrices a script set; the inverses are computed when null.
ViewBounds GR_D3D_UpdateViewFromMatrices(const Matrix* view, const Matrix* projection, const Matrix* inverseView,
                                         const Matrix* inverseViewProjection);
const Plane* GR_D3D_GetViewFrustum();
// The frustum back at six (0, 0, 1, 0) planes.
void GR_D3D_ResetFrustum();
// Planes given by hand (left, right, top, bottom, near, far), current until the view changes.
void GR_D3D_SetFrustum(const Plane planes[6]);
// The view and projection of a 2D view (look-at from z -16000, orthographic w x -h x y sign).
void GR_D3D_BuildView2D(float x, float y, float w, float h, float angle, Matrix* view, Matrix* projection);

// The room size a perspective projection's derived view covers; 1 x 1 without a room.
using RoomSizeFn = void (*)(int32_t* w, int32_t* h);
extern RoomSizeFn g_pCurrentRoomSize;

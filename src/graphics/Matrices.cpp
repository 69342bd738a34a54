#include "graphics/Matrices.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"

Matrix g_Matrices[kMatrixSlots] = {};
uint32_t g_MatrixChangeCounter = 0;
bool g_ViewChanged = false;
View2D g_View2D = {};
ViewBounds g_ViewBounds = {};
uint8_t g_SpriteCullingOff = 0;
Plane g_Frustum[6] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
AxisFrustum g_AxisFrustum = {};
uint8_t g_FrustumAxisAligned = 0;
RoomSizeFn g_pCurrentRoomSize = nullptr;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = 3.14159265358979f;
int32_t g_ScreenWidth = 0, g_ScreenHeight = 0;

// The five matrices to the game shader that is current, in one upload.
void UploadToGameShader() {
  if (!g_GLES2) return;
  if (ShaderProgram* p = GR_Shader_CurrentGameShader(); p && p->matricesUniform >= 0) {
    g_GL.UniformMatrix4fv(p->matricesUniform, kMatrixSlots, GL_FALSE, &g_Matrices[0].m[0]);
    p->matrixStamp = g_MatrixChangeCounter + 1;
  }
}

void ResendCullMode() { GR_D3D_SetRenderStateGL(RS_CULLMODE, g_GLShadow.cullMode); }

bool SameMatrix(const Matrix& a, const Matrix& b) { return GR_SameMatrixBits(a, b); }

// The last two products of each kind (world x view, and that x projection) with their factors:
// target switches go back and forth between a few views, and a product of the same factors is
// the same bits. Others are worked out four floats at a time, with the same sums in the same
// order as Matrix_Multiply.
struct Product {
  Matrix a, b, ab;
  bool used;
};
Product g_Products[2][2] = {};
int32_t g_ProductNext[2] = {};

void Multiply(int32_t kind, Matrix* out, const Matrix* a, const Matrix* b) {
  for (const Product& p : g_Products[kind])
    if (p.used && SameMatrix(p.a, *a) && SameMatrix(p.b, *b)) {
      *out = p.ab;
      return;
    }
  Product& p = g_Products[kind][g_ProductNext[kind]];
  g_ProductNext[kind] ^= 1;
  p.a = *a, p.b = *b;
  Matrix_MultiplyFast(&p.ab, a, b);
  p.used = true;
  *out = p.ab;
}
void WorldView() { Multiply(0, &g_Matrices[kMatrixWorldView], &g_Matrices[kMatrixWorld], &g_Matrices[kMatrixView]); }
void WorldViewProjection() {
  Multiply(1, &g_Matrices[kMatrixWorldViewProjection], &g_Matrices[kMatrixWorldView], &g_Matrices[kMatrixProjection]);
}

// The last two sets of world, view and projection that SetMatrices was given with their two
// products: a target switch installs a view and projection it installed two switches before,
// and three compares give both products where the two product caches take four and two copies.
struct ViewProducts {
  Matrix world, view, projection, worldView, worldViewProjection;
  bool used;
};
ViewProducts g_ViewProducts[2] = {};
int32_t g_ViewProductsNext = 0;
// The entry that gave the products last: the other one is asked first, since a switch comes
// back from where the last one went (no two entries hold the same three matrices, so the order
// of asking never changes the answer).
int32_t g_ViewProductsLast = 0;

// World x view and that x projection, of the matrices in force.
void BothProducts() {
  const Matrix& world = g_Matrices[kMatrixWorld];
  const Matrix& view = g_Matrices[kMatrixView];
  const Matrix& projection = g_Matrices[kMatrixProjection];
  for (int32_t i = g_ViewProductsLast ^ 1, n = 0; n < 2; ++n, i ^= 1) {
    const ViewProducts& k = g_ViewProducts[i];
    if (k.used && SameMatrix(k.view, view) && SameMatrix(k.projection, projection) && SameMatrix(k.world, world)) {
      g_Matrices[kMatrixWorldView] = k.worldView;
      g_Matrices[kMatrixWorldViewProjection] = k.worldViewProjection;
      g_ViewProductsLast = i;
      return;
    }
  }
  WorldView();
  WorldViewProjection();
  g_ViewProductsLast = g_ViewProductsNext;
  ViewProducts& k = g_ViewProducts[g_ViewProductsNext];
  g_ViewProductsNext ^= 1;
  k.world = world, k.view = view, k.projection = projection;
  k.worldView = g_Matrices[kMatrixWorldView];
  k.worldViewProjection = g_Matrices[kMatrixWorldViewProjection];
  k.used = true;
}

void StoreView(float x, float y, float w, float h, float angle) {
  g_View2D = {x, y, w, h, angle};
  g_ViewBounds = GR_D3D_SetViewBounds(x, y, w, h, angle);
}

}  // namespace

void GR_D3D_GetMatrix(int32_t which, float out[16]) {
  if (which >= 0 && which < kMatrixSlots) memcpy(out, g_Matrices[which].m, sizeof(float) * 16);
}

const Matrix* GR_D3D_GetMatrixPtr(int32_t which) {
  return which >= 0 && which < kMatrixSlots ? &g_Matrices[which] : nullptr;
}

void GR_D3D_SetMatrix(int32_t which, const Matrix* m) {
  if (!g_GraphicsReady || !m || which < kMatrixView || which > kMatrixWorld) return;
  GR_Batch_Flush();
  g_Matrices[which] = *m;
  if (which == kMatrixProjection) {
    WorldViewProjection();
    ResendCullMode();
  } else {
    WorldView();
    WorldViewProjection();
  }
  UploadToGameShader();
  ++g_MatrixChangeCounter;
  if (which != kMatrixWorld) g_ViewChanged = true;
}

void GR_D3D_SetMatrices(const Matrix* world, const Matrix* view, const Matrix* projection) {
  if (!g_GraphicsReady) return;
  GR_Batch_Flush();
  if (world) g_Matrices[kMatrixWorld] = *world;
  if (view) g_Matrices[kMatrixView] = *view;
  if (projection) g_Matrices[kMatrixProjection] = *projection;
  if (view || projection) g_ViewChanged = true;
  if (world || view) BothProducts();
  else WorldViewProjection();
  if (projection) ResendCullMode();
  UploadToGameShader();
  ++g_MatrixChangeCounter;
}

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!g_GraphicsReady) return;
  GR_Batch_Flush();
  GR_D3D_SetViewportAndScissor(x, y, w, h);
}

ViewBounds GR_D3D_SetViewBounds(float x, float y, float w, float h, float angle) {
  if (std::fabs(angle) < 0.001f) return {x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
  const float c = std::fabs(std::cos(angle * kDegToRad)), s = std::fabs(std::sin(angle * kDegToRad));
  const float W = c * w + s * h, H = s * w + c * h;
  return {x + (w - W) / 2, y + (h - H) / 2, x + (w + W) / 2, y + (h + H) / 2};
}

void GR_D3D_BuildView2D(float x, float y, float w, float h, float angle, Matrix* view, Matrix* projection) {
  const float cx = x + w / 2, cy = y + h / 2;
  const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f};
  const float up[3] = {std::sin(-angle * kDegToRad), std::cos(-angle * kDegToRad), 0.0f};
  Matrix_BuildLookAt(view, eye, at, up);
  Matrix_BuildOrtho(projection, w, -h * float(GR_RenderTarget_YSign()), 1.0f, 32000.0f);
}

void GR_D3D_SetView2D(float x, float y, float w, float h, float angle) {
  StoreView(x, y, w, h, angle);
  Matrix view, projection;
  GR_D3D_BuildView2D(x, y, w, h, angle, &view, &projection);
  GR_D3D_SetMatrices(nullptr, &view, &projection);
}

void GR_D3D_SetViewMatricesForRect(float x, float y, float w, float h, float angle) {
  Matrix view, projection;
  GR_D3D_BuildView2D(x, y, w, h, angle, &view, &projection);
  GR_D3D_SetMatrix(kMatrixView, &view);
  GR_D3D_SetMatrix(kMatrixProjection, &projection);
  g_SpriteCullingOff = 1;
}

void GR_D3D_SetScreenSize(int32_t w, int32_t h) {
  if (w > g_DisplayWidth) w = g_DisplayWidth;
  if (h > g_DisplayHeight) h = g_DisplayHeight;
  if (w == g_ScreenWidth && h == g_ScreenHeight) return;
  g_ScreenWidth = w;
  g_ScreenHeight = h;
  if (g_GraphicsReady) {
    GR_Batch_Flush();
    GR_D3D_SetViewportAndScissor(0, 0, w, h);
  }
  GR_D3D_SetView2D(0, 0, float(w), float(h), 0);
}

void GR_D3D_GetScreenSize(int32_t* w, int32_t* h) {
  if (w) *w = g_ScreenWidth;
  if (h) *h = g_ScreenHeight;
}

namespace {

// The 2D view read back from an inverse view and an inverse view-projection: the numbers it is
// made from (the first two rows of the one, the translation row of the other), and what they
// made. Target switches go back and forth between a few views, so the last two are kept; a match
// gives the same view bit for bit without the roots and the arc cosine.
struct ReadView {
  float key[12];
  View2D view;
  ViewBounds bounds;
  bool used;
};
ReadView g_ReadViews[2] = {};
int32_t g_ReadViewNext = 0;
// The one matched or made last; the other is compared first (the two keys always differ).
int32_t g_ReadViewLast = 0;

// Bit for bit, as memcmp of the twelve floats would.
bool SameKey(const float* key, const float* iv, const float* r) {
#if defined(__SSE2__)
  auto load = [](const float* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i rows = _mm_and_si128(_mm_cmpeq_epi32(load(key), load(r)), _mm_cmpeq_epi32(load(key + 4), load(r + 4)));
  const __m128i eq = _mm_and_si128(rows, _mm_cmpeq_epi32(load(key + 8), load(iv + 12)));
  return _mm_movemask_epi8(eq) == 0xFFFF;
#else
  return memcmp(key, r, 8 * sizeof(float)) == 0 && memcmp(key + 8, iv + 12, 4 * sizeof(float)) == 0;
#endif
}

void StoreReadView(const float* iv, const float* r) {
  for (int32_t i = g_ReadViewLast ^ 1, n = 0; n < 2; ++n, i ^= 1) {
    const ReadView& k = g_ReadViews[i];
    if (k.used && SameKey(k.key, iv, r)) {
      g_View2D = k.view;
      g_ViewBounds = k.bounds;
      g_ReadViewLast = i;
      return;
    }
  }
  // NDC x = -1 .. 1 and y = -1 .. 1 span twice the first and second rows in world space.
  auto length = [](const float* row) {
    const float sq = 4.0f * (row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    return sq > 0.0f ? std::sqrt(sq) : 0.0f;
  };
  const float w = length(r), h = length(r + 4);
  const float x = iv[12] - w / 2, y = iv[13] - h / 2;
  float angle = 0.0f;
  if (h > 0.0f) {
    float cosine = 2.0f * r[5] / h;
    cosine = cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine;
    float radians = std::acos(cosine);
    if (r[4] < 0.0f) radians = 2.0f * kPi - radians;
    angle = radians * 360.0f / (2.0f * kPi);
  }
  StoreView(x, y, w, h, angle);
  g_ReadViewLast = g_ReadViewNext;
  ReadView& k = g_ReadViews[g_ReadViewNext];
  g_ReadViewNext ^= 1;
  memcpy(k.key, r, 8 * sizeof(float));
  memcpy(k.key + 8, iv + 12, 4 * sizeof(float));
  k.view = g_View2D;
  k.bounds = g_ViewBounds;
  k.used = true;
}

}  // namespace

ViewBounds GR_D3D_UpdateViewFromMatrices(const Matrix* V, const Matrix* P, const Matrix* Vinv, const Matrix* VPinv) {
  if (P->m[11] != 0.0f) {
    int32_t rw = 1, rh = 1;
    if (g_pCurrentRoomSize) g_pCurrentRoomSize(&rw, &rh);
    StoreView(0, 0, float(rw), float(rh), 0);
    return g_ViewBounds;
  }
  Matrix inverseView, inverseViewProjection;
  if (!Vinv) {
    inverseView = *V;
    Matrix_Invert(&inverseView);
    Vinv = &inverseView;
  }
  if (!VPinv) {
    Matrix_Multiply(&inverseViewProjection, V, P);
    Matrix_Invert(&inverseViewProjection);
    VPinv = &inverseViewProjection;
  }
  StoreReadView(Vinv->m, VPinv->m);
  return g_ViewBounds;
}

namespace {

// Whether each plane faces along its own axis (the two other coefficients zero), and if so its
// coefficient and d in the lanes the axis-aligned test reads.
void NoteAxisAligned() {
  const Plane* p = g_Frustum;
  bool aligned = true;
  for (int i = 0; i < 6; ++i) {
    const float k[3] = {p[i].a, p[i].b, p[i].c};
    const int axis = i / 2;
    for (int j = 0; j < 3; ++j)
      if (j != axis && k[j] != 0.0f) aligned = false;
  }
  g_FrustumAxisAligned = aligned ? 1 : 0;
  if (!aligned) return;
  g_AxisFrustum = {{p[0].a, p[1].a, p[2].b, p[3].b},
                   {p[0].d, p[1].d, p[2].d, p[3].d},
                   {p[4].c, p[5].c, p[4].c, p[5].c},
                   {p[4].d, p[5].d, p[4].d, p[5].d}};
}

}  // namespace

const Plane* GR_D3D_GetViewFrustum() {
  if (!g_ViewChanged) return g_Frustum;
  Matrix c;
  Matrix_MultiplyFast(&c, &g_Matrices[kMatrixView], &g_Matrices[kMatrixProjection]);
  auto column = [&c](int i) { return Plane{c.m[i], c.m[4 + i], c.m[8 + i], c.m[12 + i]}; };
  auto add = [](Plane p, Plane q, float sign) { return Plane{p.a + sign * q.a, p.b + sign * q.b, p.c + sign * q.c, p.d + sign * q.d}; };
  const Plane c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
  g_Frustum[0] = add(c4, c1, 1);
  g_Frustum[1] = add(c4, c1, -1);
  g_Frustum[2] = add(c4, c2, -1);
  g_Frustum[3] = add(c4, c2, 1);
  g_Frustum[4] = c3;
  g_Frustum[5] = add(c4, c3, -1);
  for (Plane& p : g_Frustum) {
    const float n = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (n > 0.0f) p = {p.a / n, p.b / n, p.c / n, p.d / n};
  }
  NoteAxisAligned();
  g_ViewChanged = false;
  return g_Frustum;
}

void GR_D3D_ResetFrustum() {
  for (Plane& p : g_Frustum) p = {0, 0, 1, 0};
  g_FrustumAxisAligned = 0;
}

void GR_D3D_SetFrustum(const Plane planes[6]) {
  for (int i = 0; i < 6; ++i) g_Frustum[i] = planes[i];
  NoteAxisAligned();
  g_ViewChanged = false;
}

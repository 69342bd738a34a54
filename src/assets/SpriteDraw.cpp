// Sprite frames into the vertex batch: the frame chosen from an image index, culling against
// the view frustum, dispatch by sprite type (bitmap frames through the texture page draws,
// vector frames, skeletons, nine-slice frames), and the reports of frames that cannot be drawn.
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

CInstance* g_pCurrentDrawInstance = nullptr;

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;
constexpr int32_t kMarkerSpriteDraw = 15, kMarkerSpriteDrawSimple = 16;
constexpr int32_t kProfilerEngineMarker = 2;

// Pushes a profiler marker for the scope when profiling is on; popped on every way out.
class ProfileMarker {
 public:
  explicit ProfileMarker(int32_t id) : m_Pushed(g_VMProfilerOn && g_pfnProfilerPush && g_pfnProfilerPop) {
    if (m_Pushed) [[unlikely]]
      g_pfnProfilerPush(kProfilerEngineMarker, id);
  }
  ~ProfileMarker() {
    if (m_Pushed) [[unlikely]]
      g_pfnProfilerPop();
  }
  ProfileMarker(const ProfileMarker&) = delete;
  ProfileMarker& operator=(const ProfileMarker&) = delete;

 private:
  bool m_Pushed;
};

int32_t Wrap(int32_t frame, int32_t count) {
  frame %= count;
  return frame < 0 ? frame + count : frame;
}
// Image indexes far outside the int range still wrap to a frame.
int32_t FloorFrame(float index, int32_t count) {
  const double f = std::floor(double(index));
  return std::isfinite(f) ? int32_t(std::fmod(f, double(count))) : 0;
}
// The frame an image index shows, wrapped into the sprite's frames. Most draws name a frame
// that exists: its floor is the frame, with no trip through fmod and the integer division.
inline int32_t FloorFrameWrapped(float index, int32_t count) {
  if (index >= 0.0f && index < float(count)) [[likely]]
    return int32_t(index);
  return Wrap(FloorFrame(index, count), count);
}
int32_t TruncFrame(float index, int32_t count) {
  const double f = std::trunc(double(index));
  return std::isfinite(f) ? int32_t(std::fmod(f, double(count))) : 0;
}

// fmax without the library call: the larger, or the one that is a number when the other is not.
inline float Larger(float a, float b) { return a > b || b != b ? a : b; }

// The longest of the world matrix's three axis lengths. Comparing squared lengths takes one
// root instead of three (the root is monotonic and correctly rounded, so the result is the
// same), and the result is kept for the matrix it came from: a run of draws under one world
// matrix, the usual case, pays a compare instead of the root's latency.
// The first three columns, the fourth row's slot included so that the compare is three whole
// 16-byte lanes.
alignas(16) float g_WorldAxes[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
float g_WorldScale = 1.0f;
// Whether the world matrix only scales (by non-zero factors) and moves: then a finite centre's
// x is m[12] + m[0] * x, the same bits as the whole row, and likewise y and z. The x and y
// factors in the lanes of the axis-aligned frustum test.
bool g_WorldAxisAligned = true;
alignas(16) float g_WorldXY[4] = {1, 1, 1, 1};

[[gnu::noinline]] float NewWorldScale(const float* m) {
  memcpy(g_WorldAxes, m, sizeof g_WorldAxes);
  g_WorldAxisAligned = m[1] == 0.0f && m[2] == 0.0f && m[4] == 0.0f && m[6] == 0.0f && m[8] == 0.0f &&
                       m[9] == 0.0f && m[0] != 0.0f && m[5] != 0.0f && m[10] != 0.0f;
  g_WorldXY[0] = g_WorldXY[1] = m[0];
  g_WorldXY[2] = g_WorldXY[3] = m[5];
  const float a = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
  const float b = m[1] * m[1] + m[5] * m[5] + m[9] * m[9];
  const float c = m[2] * m[2] + m[6] * m[6] + m[10] * m[10];
  return g_WorldScale = std::sqrt(Larger(a, Larger(b, c)));
}

// Bit for bit, as memcmp would, in one branch.
[[gnu::always_inline]] inline bool SameAxes(const float* m) {
#if defined(__SSE2__)
  const auto* a = reinterpret_cast<const __m128i*>(m);
  const auto* b = reinterpret_cast<const __m128i*>(g_WorldAxes);
  const __m128i eq = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(a), _mm_load_si128(b)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(a + 1), _mm_load_si128(b + 1))),
      _mm_cmpeq_epi32(_mm_loadu_si128(a + 2), _mm_load_si128(b + 2)));
  return _mm_movemask_epi8(eq) == 0xFFFF;
#else
  return memcmp(m, g_WorldAxes, sizeof g_WorldAxes) == 0;
#endif
}

[[gnu::always_inline]] inline float WorldScale(const float* m) {
  if (!SameAxes(m)) [[unlikely]]
    return NewWorldScale(m);
  return g_WorldScale;
}

// The world-matrix scale and the centre of a point at the current depth. The scale comes first:
// its rare refresh is a call, and a centre computed before it would be kept in memory across it.
[[gnu::always_inline]] inline float WorldCentre(float x, float y, float out[3]) {
  const float* m = g_Matrices[kMatrixWorld].m;
  const float scale = WorldScale(m);
  const float d = g_DrawDepth;
  out[0] = m[12] + m[0] * x + m[4] * y + m[8] * d;
  out[1] = m[13] + m[1] * x + m[5] * y + m[9] * d;
  out[2] = m[14] + m[2] * x + m[6] * y + m[10] * d;
  return scale;
}

[[gnu::always_inline]] inline bool OutsideFrustum(const float c[3], float radius) {
  // The planes are rebuilt only after the view or projection changed.
  const Plane* p = g_ViewChanged ? GR_D3D_GetViewFrustum() : g_Frustum;
  // Unrolled, each plane's test is a branch of its own that the predictor learns apart.
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i)
    if (p[i].a * c[0] + p[i].b * c[1] + p[i].c * c[2] + p[i].d < -radius) return true;
  return false;
}

enum class Cull { kInside, kOutside, kUnsure };

// The frustum test of a sprite centre when neither the world matrix nor the view rotates: each
// plane's whole dot product is its one coefficient times one coordinate plus its d, so the six
// tests are two four-wide multiply-adds, with the same roundings as the planes' sums. That holds
// for a finite centre only (a zero coefficient times an infinite one is not zero): any other
// centre is left to the full test.
[[gnu::always_inline]] inline Cull AxisAlignedCull(const float* m, float x, float y, float radius) {
  const AxisFrustum& f = g_AxisFrustum;
#if defined(__SSE2__)
  const __m128 xy = _mm_setr_ps(x, x, y, y);
  __m128 move = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(m + 12)));
  move = _mm_unpacklo_ps(move, move);
  // (cx, cx, cy, cy) and cz in every lane.
  const __m128 c = _mm_add_ps(move, _mm_mul_ps(_mm_load_ps(g_WorldXY), xy));
  const __m128 cz = _mm_set1_ps(m[14] + m[10] * g_DrawDepth);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 largest = _mm_set1_ps(3.40282347e38f);
  const __m128 finite = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(c, magnitude), largest),
                                   _mm_cmple_ps(_mm_and_ps(cz, magnitude), largest));
  if (_mm_movemask_ps(finite) != 0xF) [[unlikely]]
    return Cull::kUnsure;
  const __m128 below = _mm_set1_ps(-radius);
  const __m128 side = _mm_add_ps(_mm_mul_ps(_mm_load_ps(f.xy), c), _mm_load_ps(f.xyD));
  const __m128 depth = _mm_add_ps(_mm_mul_ps(_mm_load_ps(f.z), cz), _mm_load_ps(f.zD));
  const __m128 out = _mm_or_ps(_mm_cmplt_ps(side, below), _mm_cmplt_ps(depth, below));
  return _mm_movemask_ps(out) ? Cull::kOutside : Cull::kInside;
#else
  const float cx = m[12] + m[0] * x, cy = m[13] + m[5] * y, cz = m[14] + m[10] * g_DrawDepth;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz)) return Cull::kUnsure;
  const float c[4] = {cx, cx, cy, cy};
  bool out = false;
  for (int i = 0; i < 4; ++i) out |= f.xy[i] * c[i] + f.xyD[i] < -radius;
  for (int i = 0; i < 2; ++i) out |= f.z[i] * cz + f.zD[i] < -radius;
  return out ? Cull::kOutside : Cull::kInside;
#endif
}

// Whether a sprite at (x, y) with this radius (before the world scale) lies wholly outside.
[[gnu::always_inline]] inline bool Culled(const CSprite* s, float x, float y, float radius) {
  if (g_SpriteCullingOff || s->type == SPRITE_SKELETON) return false;
  const float* m = g_Matrices[kMatrixWorld].m;
  const float scale = WorldScale(m);
  if (g_ViewChanged) [[unlikely]]
    GR_D3D_GetViewFrustum();
  if (g_FrustumAxisAligned && g_WorldAxisAligned) [[likely]] {
    const Cull cull = AxisAlignedCull(m, x, y, scale * radius);
    if (cull != Cull::kUnsure) [[likely]]
      return cull == Cull::kOutside;
  }
  float c[3];
  WorldCentre(x, y, c);
  return OutsideFrustum(c, scale * radius);
}

// The cull radius of a scaled sprite.
inline float ScaledRadius(const CSprite* s, float xscale, float yscale) {
  const float r = float(s->cull_radius);
  return Larger(std::fabs(r * xscale), std::fabs(r * yscale));
}

#if defined(__SSE2__)
// A vertex pair's 48 bytes: a x y, a z colour, a u v, then b's. pos, zc and uv hold a's pair in
// their low half and b's in their high half.
[[gnu::always_inline]] inline void StorePair(float* at, __m128 pos, __m128 zc, __m128 uv) {
  _mm_storeu_ps(at, _mm_movelh_ps(pos, zc));
  _mm_storeu_ps(at + 4, _mm_shuffle_ps(uv, pos, _MM_SHUFFLE(3, 2, 1, 0)));
  _mm_storeu_ps(at + 8, _mm_shuffle_ps(zc, uv, _MM_SHUFFLE(3, 2, 3, 2)));
}

// The corners TL TR (posA, zcA, uvA) and BR BL (posB, zcB, uvB) as a batch of quads keeps them
// (see GR_Batch_AllocQuad).
[[gnu::always_inline]] inline void StoreCorners(void* out, __m128 posA, __m128 zcA, __m128 uvA, __m128 posB,
                                                __m128 zcB, __m128 uvB) {
  float* v = static_cast<float*>(out);
  StorePair(v, posA, zcA, uvA);
  StorePair(v + 12, posB, zcB, uvB);
}

// An unturned quad from its (left, top, right, bottom) corners q, texture coordinates
// (uL, vT, uR, vB) and the 4 corner colours.
[[gnu::always_inline]] inline void StoreQuad(void* out, __m128 q, float z, const uint32_t* c, __m128 uv) {
  const __m128 colours = _mm_loadu_ps(reinterpret_cast<const float*>(c));
  const __m128 depth = _mm_set1_ps(z);
  StoreCorners(out, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 2, 1, 0)), _mm_unpacklo_ps(depth, colours),
                      _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 1, 0)), _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 0, 3, 2)),
                      _mm_unpackhi_ps(depth, colours), _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 0, 3, 2)));
}

static_assert(offsetof(TexturePage, texelHeight) == offsetof(TexturePage, texelWidth) + sizeof(float));
static_assert(offsetof(TexturePageEntry, cropHeight) == 14);

// An entry's first eight fields, x y width height xoffset yoffset cropWidth cropHeight (the
// positions signed, the sizes not), as the texture coordinates (x, y, x + width, y + height)
// times the page's texel size, and the floats (xoffset, yoffset, cropWidth, cropHeight).
[[gnu::always_inline]] inline void ReadEntry(const TexturePageEntry* e, const TexturePage* p, __m128* uv,
                                             __m128* crop) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowSigned = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
  const __m128i highSigned = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
  const __m128i lowUnsigned = _mm_unpacklo_epi16(raw, zero);
  const __m128i highUnsigned = _mm_unpackhi_epi16(raw, zero);
  const __m128i size = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(lowUnsigned), _mm_castsi128_pd(zero)));
  const __m128i source = _mm_add_epi32(_mm_shuffle_epi32(lowSigned, _MM_SHUFFLE(1, 0, 1, 0)), size);
  *crop = _mm_cvtepi32_ps(_mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(highUnsigned), _mm_castsi128_pd(highSigned))));
  const __m128 texel = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p->texelWidth)));
  *uv = _mm_mul_ps(_mm_cvtepi32_ps(source), _mm_movelh_ps(texel, texel));
}
#endif

// The entry's page for a draw, null when it cannot be had; a crop of 0 is taken as 1, as
// GR_TPE_Draw takes it.
[[gnu::always_inline]] inline TexturePage* PageForDraw(TexturePageEntry* e) {
  TexturePage* p = GR_Texture_GetDrawEntry(e->texture);
  if (!p) [[unlikely]]
    return nullptr;
  if (e->cropWidth == 0) [[unlikely]]
    e->cropWidth = 1;
  if (e->cropHeight == 0) [[unlikely]]
    e->cropHeight = 1;
  return p;
}

// A frame's page quad, the sprite draw's own copy of GR_TPE_Draw: inlined into the draw, the
// call with its ten arguments and the spills around it go, on the path every visible sprite
// takes. The arithmetic is GR_TPE_Draw's, operation for operation, so the vertices are the same
// bits; with SSE2 it runs in lanes (left and top, right and bottom, the four texture coordinates,
// the corners), each lane the same operations on the same values, and the corners go out in
// 16-byte stores. The calls (the page, the colours, the batch room) come before the arithmetic,
// so no result of it lives across a call, and everything is read before the first vertex is
// written, since the vertex stores could alias the entry and the page. False when the page
// cannot be had.
[[gnu::always_inline]] inline bool DrawPageQuad(TexturePageEntry* e, uint32_t colour, float xo, float yo, float x,
                                                float y, float xs, float ys, float angle, float alpha) {
  TexturePage* p = PageForDraw(e);
  if (!p) [[unlikely]]
    return false;
  const uint32_t* c = GR_GetQuadColours(colour, alpha);
  void* out = GR_Batch_AllocQuad(p->texture, 24);
  if (!out) [[unlikely]]
    return true;
  const float z = g_DrawDepth;
#if defined(__SSE2__)
  __m128 uv, crop;
  ReadEntry(e, p, &uv, &crop);
  // Pairs in both halves: only the low halves' lanes are kept.
  const __m128 scale = _mm_setr_ps(xs, ys, xs, ys);
  const __m128 origin = _mm_setr_ps(xo, yo, xo, yo);
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)));
  // (left, top) = -scale * (origin - offset); (right, bottom) = (left, top) + scale * crop size.
  const __m128 leftTop = _mm_mul_ps(_mm_xor_ps(scale, sign), _mm_sub_ps(origin, crop));
  const __m128 rightBottom = _mm_add_ps(leftTop, _mm_mul_ps(scale, _mm_movehl_ps(crop, crop)));
  if (std::fabs(angle) < 0.001f) [[likely]] {
    // (x + left, y + top, x + right, y + bottom).
    StoreQuad(out, _mm_add_ps(_mm_setr_ps(x, y, x, y), _mm_movelh_ps(leftTop, rightBottom)), z, c, uv);
  } else {
    const float left = _mm_cvtss_f32(leftTop), top = _mm_cvtss_f32(_mm_shuffle_ps(leftTop, leftTop, 1));
    const float right = _mm_cvtss_f32(rightBottom), bottom = _mm_cvtss_f32(_mm_shuffle_ps(rightBottom, rightBottom, 1));
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    float qx[4], qy[4];
    for (int i = 0; i < 4; ++i) qx[i] = x + dx[i] * cs + dy[i] * sn, qy[i] = y - dx[i] * sn + dy[i] * cs;
    const __m128 colours = _mm_loadu_ps(reinterpret_cast<const float*>(c));
    StoreCorners(out, _mm_setr_ps(qx[0], qy[0], qx[1], qy[1]), _mm_unpacklo_ps(_mm_set1_ps(z), colours),
                        _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 2, 1, 0)), _mm_setr_ps(qx[2], qy[2], qx[3], qy[3]),
                        _mm_unpackhi_ps(_mm_set1_ps(z), colours), _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 0, 3, 2)));
  }
#else
  const uint32_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  const float left = -xs * (xo - float(e->xoffset)), top = -ys * (yo - float(e->yoffset));
  const float right = left + xs * float(e->cropWidth), bottom = top + ys * float(e->cropHeight);
  const float uL = float(e->x) * p->texelWidth, vT = float(e->y) * p->texelHeight;
  const float uR = float(e->x + e->width) * p->texelWidth, vB = float(e->y + e->height) * p->texelHeight;
  // Corners TL TR BR BL.
  float qx[4], qy[4];
  if (std::fabs(angle) < 0.001f) [[likely]] {
    qx[0] = x + left, qx[1] = x + right, qx[2] = x + right, qx[3] = x + left;
    qy[0] = y + top, qy[1] = y + top, qy[2] = y + bottom, qy[3] = y + bottom;
  } else {
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i) qx[i] = x + dx[i] * cs + dy[i] * sn, qy[i] = y - dx[i] * sn + dy[i] * cs;
  }
  auto* v = static_cast<VertexPosColourUV*>(out);
  const VertexPosColourUV tl = {qx[0], qy[0], z, c0, uL, vT}, tr = {qx[1], qy[1], z, c1, uR, vT};
  const VertexPosColourUV br = {qx[2], qy[2], z, c2, uR, vB}, bl = {qx[3], qy[3], z, c3, uL, vB};
  // The batch draws the corners TL TR BR BL as TL TR BR and BR BL TL.
  v[0] = tl, v[1] = tr, v[2] = br, v[3] = bl;
#endif
  return true;
}

// GR_TPE_DrawSimple's quad, inlined the same way: the frame unscaled and unturned with its top
// left at (x, y), white at the draw alpha, as the corners of its two triangles.
[[gnu::always_inline]] inline bool DrawPageQuadSimple(TexturePageEntry* e, float x, float y) {
  TexturePage* p = PageForDraw(e);
  if (!p) [[unlikely]]
    return false;
  const uint32_t* c = GR_GetQuadColours(0xFFFFFF, float(GR_GetDrawAlpha()));
  void* out = GR_Batch_AllocQuad(p->texture, 24);
  if (!out) [[unlikely]]
    return true;
  const float z = g_DrawDepth;
#if defined(__SSE2__)
  __m128 uv, crop;
  ReadEntry(e, p, &uv, &crop);
  // The anchor (x + xoffset, y + yoffset); the corners it plus (0, 0) and (cropWidth, cropHeight).
  const __m128 anchor = _mm_add_ps(_mm_setr_ps(x, y, x, y), crop);
  const __m128 size = _mm_castpd_ps(_mm_move_sd(_mm_castps_pd(crop), _mm_castps_pd(_mm_setzero_ps())));
  StoreQuad(out, _mm_add_ps(_mm_movelh_ps(anchor, anchor), size), z, c, uv);
#else
  const float ax = x + float(e->xoffset), ay = y + float(e->yoffset);
  const float qx[2] = {ax + 0.0f, ax + float(e->cropWidth)}, qy[2] = {ay + 0.0f, ay + float(e->cropHeight)};
  const float uL = float(e->x) * p->texelWidth, vT = float(e->y) * p->texelHeight;
  const float uR = float(e->x + e->width) * p->texelWidth, vB = float(e->y + e->height) * p->texelHeight;
  auto* v = static_cast<VertexPosColourUV*>(out);
  // The corners TL TR BR BL: the batch draws them as TL TR BR and BR BL TL.
  v[0] = {qx[0], qy[0], z, c[0], uL, vT}, v[1] = {qx[1], qy[0], z, c[1], uR, vT};
  v[2] = {qx[1], qy[1], z, c[2], uR, vB}, v[3] = {qx[0], qy[1], z, c[3], uL, vB};
#endif
  return true;
}

// Drawing a frame's page entry or texture; false when the page routine failed (reported by
// the caller), true also when the entry is missing (reported here).
template <class EntryDraw, class TextureDraw>
bool DrawFrame(const CSprite* s, int32_t frame, EntryDraw entryDraw, TextureDraw textureDraw) {
  if (s->tpes) {
    TexturePageEntry* e = s->tpes[frame];
    if (!e) {
      g_pConsole->Output("Error: Texture page for %s is not loaded\n", s->name ? s->name : "");
      return true;
    }
    return entryDraw(e) != 0;
  }
  const int32_t t = s->textures && frame < s->texture_count ? s->textures[frame] : -1;
  return textureDraw(t) != 0;
}

void ReportFailure(const CSprite* s, int32_t number) {
  g_pConsole->Output("Error attempting to draw sprite (%d) %s\n", number, s->name ? s->name : "");
}

bool NineSliceOn(const CSprite* s) { return s->nineslice && s->nineslice->enabled; }

bool RefuseNineSlice(const CSprite* s) {
  if (!NineSliceOn(s)) return false;
  RaiseError("This function can't be used to draw sprites that have nine-slice drawing enabled");
  return true;
}

// Steps shared by the draws given an image index: no frames, or a negative index on a sprite
// played by a sequence, draw nothing.
bool NothingToDraw(const CSprite* s, float frame) { return s->num_subimages < 1 || (frame < 0 && s->sequence); }

// The frames an instance's animation step wrapped away since its skeleton was last posed: the
// pose steps by the whole distance travelled, not back across the wrap.
float TakeSkeletonAdvance(CInstance* inst) {
  const float carry = inst->m_FrameWrap;
  inst->m_FrameWrap = 0;
  return carry;
}

// What Draw and DrawForInstance share once culling is done: vector and skeleton sprites go to
// their own draws, nine-slice sprites stretch to their scaled size, the rest draw their frame's
// page quad. An instance draw hands its skeleton the instance and its pending frame advance.
// False only when the page quad could not be drawn.
bool DrawPlaced(CSprite* s, uint32_t colour, float index, float x, float y, float xscale, float yscale, float angle,
                float alpha, CInstance* inst) {
  const int32_t frame = FloorFrameWrapped(index, s->num_subimages);
  const float xo = float(s->xoffset), yo = float(s->yoffset);
  switch (s->type) {
    case SPRITE_SWF: s->DrawSWF(frame, colour, xo, yo, x, y, xscale, yscale, angle, alpha); return true;
    case SPRITE_SVG: s->DrawSVG(frame, colour, xo, yo, x, y, xscale, yscale, angle, alpha); return true;
    case SPRITE_SKELETON:
      if (s->skeleton) {
        if (inst) index += TakeSkeletonAdvance(inst);
        SkeletonCurrentInstanceScope scope(inst ? inst : g_pCurrentDrawInstance);
        s->skeleton->DrawForInstance(colour, s, index, x, y, xscale, yscale, angle, alpha);
      }
      return true;
    default: break;
  }
  if (NineSliceOn(s)) {
    s->DrawNineSlice(colour, frame, false, x, y, float(s->width) * xscale, float(s->height) * yscale, angle, alpha);
    return true;
  }
  const float rad = angle * kDegToRad;
  return DrawFrame(
      s, frame, [&](TexturePageEntry* e) { return GR_TPE_Draw(e, colour, xo, yo, x, y, xscale, yscale, rad, alpha); },
      [&](int32_t t) { return GR_Texture_Draw(t, colour, xo, yo, x, y, xscale, yscale, rad, alpha); });
}

}  // namespace

bool Sprite_IsKnownEntry(int64_t address) {
  for (int32_t i = 0; i < Sprite_Count(); ++i) {
    const CSprite* s = Sprite_Get(i);
    if (!s || !s->tpes) continue;
    const int32_t n = s->tpes_owned ? s->tpe_count : s->tpe_list_owned ? s->tpe_list_length : s->num_subimages;
    for (int32_t k = 0; k < n; ++k)
      if (reinterpret_cast<int64_t>(s->tpes[k]) == address) return true;
  }
  return false;
}

bool Sprite_SphereVisible(float x, float y, float z, float radius) {
  const float c[3] = {x, y, z};
  return !OutsideFrustum(c, radius);
}

namespace {

// A plain draw once it is known to be in view: the common case, a bitmap frame on a texture page,
// goes straight to the page quad.
[[gnu::always_inline]] inline void DrawInView(CSprite* s, uint32_t colour, float index, float x, float y,
                                              float xscale, float yscale, float angle, float alpha) {
  if (s->type != SPRITE_SWF && s->type != SPRITE_SVG && s->type != SPRITE_SKELETON && s->tpes && !NineSliceOn(s))
    [[likely]] {
    TexturePageEntry* e = s->tpes[FloorFrameWrapped(index, s->num_subimages)];
    if (e && DrawPageQuad(e, colour, float(s->xoffset), float(s->yoffset), x, y, xscale, yscale, angle * kDegToRad,
                          alpha)) [[likely]]
      return;
  }
  if (!DrawPlaced(s, colour, index, x, y, xscale, yscale, angle, alpha, nullptr))
    g_pConsole->Output("Error attempting to draw sprite %s\n", s->name ? s->name : "");
}

// What a plain draw does past its first checks.
[[gnu::always_inline]] inline void DrawUnmarked(CSprite* s, uint32_t colour, float index, float x, float y,
                                                float xscale, float yscale, float angle, float alpha) {
  if (s->type != SPRITE_SKELETON && Culled(s, x, y, ScaledRadius(s, xscale, yscale))) return;
  DrawInView(s, colour, index, x, y, xscale, yscale, angle, alpha);
}

[[gnu::noinline]] void DrawMarked(CSprite* s, uint32_t colour, float index, float x, float y, float xscale,
                                  float yscale, float angle, float alpha) {
  ProfileMarker marker(kMarkerSpriteDraw);
  DrawUnmarked(s, colour, index, x, y, xscale, yscale, angle, alpha);
}

// The two ways on from the draw's own checks, out of line so that the checks make no call: a draw
// culled by them returns without saving a register. Each takes the draw's arguments in the
// registers they came in, so the draw reaches it by a jump.
[[gnu::noinline]] void DrawKnownInView(CSprite* s, uint32_t colour, float index, float x, float y, float xscale,
                                       float yscale, float angle, float alpha) {
  DrawInView(s, colour, index, x, y, xscale, yscale, angle, alpha);
}
[[gnu::noinline]] void DrawCulledInFull(CSprite* s, uint32_t colour, float index, float x, float y, float xscale,
                                        float yscale, float angle, float alpha) {
  DrawUnmarked(s, colour, index, x, y, xscale, yscale, angle, alpha);
}

// The cull of a plain draw as far as it goes without a call: under the world matrix last seen,
// with no view change pending, and both the world and the view free of rotation, the axis test
// decides; anything else is left to Culled.
[[gnu::always_inline]] inline Cull QuickCull(const CSprite* s, float x, float y, float radius) {
  if (g_SpriteCullingOff || s->type == SPRITE_SKELETON) return Cull::kInside;
  const float* m = g_Matrices[kMatrixWorld].m;
  if (!SameAxes(m) || g_ViewChanged || !g_FrustumAxisAligned || !g_WorldAxisAligned) [[unlikely]]
    return Cull::kUnsure;
  return AxisAlignedCull(m, x, y, g_WorldScale * radius);
}

}  // namespace

void CSprite::Draw(uint32_t colour, float index, float x, float y, float xscale, float yscale, float angle,
                   float alpha) {
  if (NothingToDraw(this, index)) return;
  // The marker's push is a call that may happen: in the same body, every argument would be saved
  // to memory on entry for it, on each of the many draws made with the profiler off.
  if (g_VMProfilerOn) [[unlikely]]
    return DrawMarked(this, colour, index, x, y, xscale, yscale, angle, alpha);
  const Cull cull = QuickCull(this, x, y, ScaledRadius(this, xscale, yscale));
  if (cull == Cull::kOutside) return;
  if (cull == Cull::kInside) [[likely]]
    return DrawKnownInView(this, colour, index, x, y, xscale, yscale, angle, alpha);
  DrawCulledInFull(this, colour, index, x, y, xscale, yscale, angle, alpha);
}

namespace {

// The default draw of an instance once it is known to be in view. A bitmap frame on a texture
// page goes into the batch as its 4 corners, drawn as the two triangles GR_TPE_Draw writes.
[[gnu::always_inline]] inline void DrawInstanceInView(CSprite* s, CInstance* inst) {
  const float xscale = inst->m_ImageXScale, yscale = inst->m_ImageYScale;
  const float x = inst->m_X, y = inst->m_Y, angle = inst->m_ImageAngle, alpha = inst->m_ImageAlpha;
  const uint32_t colour = inst->m_ImageBlend;
  const float index = inst->m_ImageIndex;
  if (s->type != SPRITE_SWF && s->type != SPRITE_SVG && s->type != SPRITE_SKELETON && s->tpes && !NineSliceOn(s))
    [[likely]] {
    if (TexturePageEntry* e = s->tpes[FloorFrameWrapped(index, s->num_subimages)]) [[likely]] {
      if (!DrawPageQuad(e, colour, float(s->xoffset), float(s->yoffset), x, y, xscale, yscale, angle * kDegToRad,
                        alpha)) [[unlikely]]
        ReportFailure(s, 3);
      return;
    }
  }
  if (!DrawPlaced(s, colour, index, x, y, xscale, yscale, angle, alpha, inst)) ReportFailure(s, s->tpes ? 3 : 4);
}

[[gnu::always_inline]] inline void DrawInstanceUnmarked(CSprite* s, CInstance* inst) {
  if (s->type != SPRITE_SKELETON &&
      Culled(s, inst->m_X, inst->m_Y, ScaledRadius(s, inst->m_ImageXScale, inst->m_ImageYScale)))
    return;
  DrawInstanceInView(s, inst);
}

[[gnu::noinline]] void DrawInstanceMarked(CSprite* s, CInstance* inst) {
  ProfileMarker marker(kMarkerSpriteDraw);
  DrawInstanceUnmarked(s, inst);
}

// As for the plain draw, the ways on from the instance draw's own checks are out of line.
[[gnu::noinline]] void DrawInstanceKnownInView(CSprite* s, CInstance* inst) { DrawInstanceInView(s, inst); }
[[gnu::noinline]] void DrawInstanceCulledInFull(CSprite* s, CInstance* inst) { DrawInstanceUnmarked(s, inst); }

}  // namespace

void CSprite::DrawForInstance(CInstance* inst) {
  if (!inst || num_subimages < 1) return;
  if (g_VMProfilerOn) [[unlikely]]
    return DrawInstanceMarked(this, inst);
  const Cull cull =
      QuickCull(this, inst->m_X, inst->m_Y, ScaledRadius(this, inst->m_ImageXScale, inst->m_ImageYScale));
  if (cull == Cull::kOutside) return;
  if (cull == Cull::kInside) [[likely]]
    return DrawInstanceKnownInView(this, inst);
  DrawInstanceCulledInFull(this, inst);
}

void CSprite::DrawSimple(float index, float x, float y) {
  if (NothingToDraw(this, index)) return;
  ProfileMarker marker(kMarkerSpriteDrawSimple);
  if (type == SPRITE_SKELETON) {
    if (skeleton) skeleton->DrawForInstance(0xFFFFFFFFu, this, index, x, y, 1, 1, 0, 1);
    return;
  }
  if (Culled(this, x, y, float(cull_radius))) return;
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  if (type == SPRITE_SWF) return DrawSWF(frame, 0xFFFFFFFFu, float(xoffset), float(yoffset), x, y, 1, 1, 0, 1);
  if (type == SPRITE_SVG) return DrawSVG(frame, 0xFFFFFFFFu, float(xoffset), float(yoffset), x, y, 1, 1, 0, 1);
  if (NineSliceOn(this)) {
    DrawNineSlice(0xFFFFFFFFu, frame, false, x, y, float(width), float(height), 0, 1);
    return;
  }
  const float left = x - float(xoffset), top = y - float(yoffset);
  const bool ok = DrawFrame(
      this, frame, [&](TexturePageEntry* e) { return DrawPageQuadSimple(e, left, top); },
      [&](int32_t t) { return GR_Texture_DrawSimple(t, left, top); });
  if (!ok) ReportFailure(this, tpes ? 7 : 6);
}

namespace {

// The frame a plain instance draw shows: its image index truncated and wrapped into the frames.
// An index within the frames is its own truncation.
inline int32_t TruncFrameWrapped(float index, int32_t count) {
  if (index >= 0.0f && index < float(count)) [[likely]]
    return int32_t(index);
  return Wrap(TruncFrame(index, count), count);
}

// The default draw of an instance with no transform, once it is known to be in view.
[[gnu::always_inline]] inline void DrawInstanceSimpleInView(CSprite* s, CInstance* inst) {
  const float x = inst->m_X, y = inst->m_Y;
  float index = inst->m_ImageIndex;
  if (s->type == SPRITE_SKELETON) {
    if (s->skeleton) {
      index += TakeSkeletonAdvance(inst);
      SkeletonCurrentInstanceScope scope(inst);
      s->skeleton->DrawForInstance(0xFFFFFFFFu, s, index, x, y, 1, 1, 0, 1);
    }
    return;
  }
  if (NineSliceOn(s) && s->type == SPRITE_BITMAP) {
    const float n = float(s->num_subimages);
    const float wrapped = std::fmod(std::fmod(index, n) + n, n);
    s->DrawNineSlice(0xFFFFFFFFu, Wrap(int32_t(wrapped), s->num_subimages), false, x, y, float(s->width),
                     float(s->height), 0, 1);
    return;
  }
  const int32_t frame = TruncFrameWrapped(index, s->num_subimages);
  const float xo = float(s->xoffset), yo = float(s->yoffset);
  if (s->type == SPRITE_SWF) return s->DrawSWF(frame, 0xFFFFFFFFu, xo, yo, x, y, 1, 1, 0, 1);
  if (s->type == SPRITE_SVG) return s->DrawSVG(frame, 0xFFFFFFFFu, xo, yo, x, y, 1, 1, 0, 1);
  const float left = x - xo, top = y - yo;
  const bool ok = DrawFrame(
      s, frame, [&](TexturePageEntry* e) { return DrawPageQuadSimple(e, left, top); },
      [&](int32_t t) { return GR_Texture_DrawSimple(t, left, top); });
  if (!ok) ReportFailure(s, s->tpes ? 9 : 8);
}

[[gnu::always_inline]] inline void DrawInstanceSimpleUnmarked(CSprite* s, CInstance* inst) {
  if (s->type != SPRITE_SKELETON && Culled(s, inst->m_X, inst->m_Y, float(s->cull_radius))) return;
  DrawInstanceSimpleInView(s, inst);
}

[[gnu::noinline]] void DrawInstanceSimpleMarked(CSprite* s, CInstance* inst) {
  ProfileMarker marker(kMarkerSpriteDrawSimple);
  DrawInstanceSimpleUnmarked(s, inst);
}

[[gnu::noinline]] void DrawInstanceSimpleKnownInView(CSprite* s, CInstance* inst) { DrawInstanceSimpleInView(s, inst); }
[[gnu::noinline]] void DrawInstanceSimpleCulledInFull(CSprite* s, CInstance* inst) {
  DrawInstanceSimpleUnmarked(s, inst);
}

}  // namespace

void CSprite::DrawForInstanceSimple(CInstance* inst) {
  if (!inst || num_subimages < 1) return;
  if (g_VMProfilerOn) [[unlikely]]
    return DrawInstanceSimpleMarked(this, inst);
  const Cull cull = QuickCull(this, inst->m_X, inst->m_Y, float(cull_radius));
  if (cull == Cull::kOutside) return;
  if (cull == Cull::kInside) [[likely]]
    return DrawInstanceSimpleKnownInView(this, inst);
  DrawInstanceSimpleCulledInFull(this, inst);
}

void CSprite::DrawStretched(uint32_t colour, float index, float x, float y, float w, float h, float alpha) {
  if (NothingToDraw(this, index)) return;
  if (!(w > 0 && h > 0 && width > 0 && height > 0)) return;
  const float xs = w / float(width), ys = h / float(height);
  switch (type) {
    case SPRITE_SWF:
      DrawSWF(Wrap(TruncFrame(index, num_subimages), num_subimages), colour, 0, 0, x, y, xs, ys, 0, alpha);
      return;
    case SPRITE_SVG:
      DrawSVG(FloorFrameWrapped(index, num_subimages), colour, 0, 0, x, y, xs, ys, 0, alpha);
      return;
    case SPRITE_SKELETON:
      if (skeleton) skeleton->DrawForInstance(colour, this, index, x, y, xs, ys, 0, alpha);
      return;
    default: break;
  }
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  if (NineSliceOn(this)) {
    DrawNineSlice(colour, frame, true, x, y, w, h, 0, alpha);
    return;
  }
  const bool ok = DrawFrame(
      this, frame, [&](TexturePageEntry* e) { return GR_TPE_Draw(e, colour, 0, 0, x, y, xs, ys, 0, alpha); },
      [&](int32_t t) { return GR_Texture_Draw(t, colour, 0, 0, x, y, xs, ys, 0, alpha); });
  if (!ok) ReportFailure(this, tpes ? 10 : 11);
}

void CSprite::DrawPart(uint32_t colour, float index, float left, float top, float w, float h, float x, float y,
                       float xscale, float yscale, float alpha) {
  if (NothingToDraw(this, index)) return;
  if (RefuseNineSlice(this) || type != SPRITE_BITMAP) return;
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  const bool ok = DrawFrame(
      this, frame,
      [&](TexturePageEntry* e) { return GR_TPE_DrawGeneral(e, colour, left, top, w, h, x, y, xscale, yscale, 0, alpha); },
      [&](int32_t t) { return GR_Texture_DrawGeneral(t, colour, left, top, w, h, x, y, xscale, yscale, 0, alpha); });
  if (!ok) ReportFailure(this, tpes ? 12 : 13);
}

void CSprite::DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float index, float left, float top,
                          float w, float h, float x, float y, float xscale, float yscale, float angle, float alpha) {
  if (NothingToDraw(this, index)) return;
  if (RefuseNineSlice(this) || type != SPRITE_BITMAP) return;
  const float rad = angle * kDegToRad;
  if (!g_SpriteCullingOff) {
    // Culled around the centre of the rotated part rectangle.
    const float pw = w * xscale, ph = h * yscale, c = std::cos(rad), s = std::sin(rad);
    float centre[3];
    const float scale =
        WorldCentre(x + (pw * c + ph * s) / 2, y + (ph * c - pw * s) / 2, centre);
    if (OutsideFrustum(centre, scale * std::sqrt(pw * pw + ph * ph) / 2)) return;
  }
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  const uint32_t colours[4] = {c1, c2, c3, c4};
  const bool ok = DrawFrame(
      this, frame,
      [&](TexturePageEntry* e) {
        return GR_TPE_DrawPart(e, colours, left, top, w, h, x, y, xscale, yscale, rad, alpha);
      },
      [&](int32_t t) { return GR_Texture_DrawPart(t, colours, left, top, w, h, x, y, xscale, yscale, rad, alpha); });
  if (!ok) ReportFailure(this, tpes ? 14 : 15);
}

void CSprite::DrawPos(uint32_t colour, float index, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float alpha) {
  if (NothingToDraw(this, index)) return;
  if (RefuseNineSlice(this) || !tpes) return;
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  const bool ok = DrawFrame(
      this, frame,
      [&](TexturePageEntry* e) { return GR_TPE_DrawQuad(e, colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha); },
      [](int32_t) { return 1; });
  if (!ok) ReportFailure(this, 5);
}

void CSprite::DrawTiled(bool horizontal, bool vertical, uint32_t colour, float index, float x, float y, float xscale,
                        float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
  if (NothingToDraw(this, index)) return;
  if (RefuseNineSlice(this)) return;
  switch (type) {
    case SPRITE_SWF:
      DrawTiledSWF(horizontal, vertical, colour, Wrap(TruncFrame(index, num_subimages), num_subimages), x, y, xscale,
                   yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha);
      return;
    case SPRITE_SVG:
      DrawTiledSVG(horizontal, vertical, colour, Wrap(TruncFrame(index, num_subimages), num_subimages), x, y, xscale,
                   yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha);
      return;
    case SPRITE_SKELETON:
      if (skeleton) skeleton->DrawForInstance(colour, this, index, x, y, xscale, yscale, 0, alpha);
      return;
    default: break;
  }
  const int32_t frame = FloorFrameWrapped(index, num_subimages);
  const float xo = float(xoffset), yo = float(yoffset);
  const bool ok = DrawFrame(
      this, frame,
      [&](TexturePageEntry* e) {
        return GR_TPE_DrawTiled(e, horizontal, vertical, colour, xo, yo, x, y, xscale, yscale, alpha);
      },
      [&](int32_t t) {
        return GR_Texture_DrawTiled(t, horizontal, vertical, colour, xo, yo, x, y, xscale, yscale, areaLeft, areaTop,
                                    areaWidth, areaHeight, alpha);
      });
  if (!ok) ReportFailure(this, tpes ? 16 : 17);
}

namespace {

// Vector frames repeated over a region: tile positions from the origin and the region's corner.
template <class FrameDraw>
void TileVector(const CSprite* s, bool horizontal, bool vertical, float x, float y, float xscale, float yscale,
                float rx, float ry, float rw, float rh, FrameDraw draw) {
  if (xscale == 0 || yscale == 0) return;
  const float tw = std::fabs(xscale) * float(s->width), th = std::fabs(yscale) * float(s->height);
  float ox = float(s->xoffset) * xscale, oy = float(s->yoffset) * yscale;
  if (ox < 0) ox += tw;
  if (oy < 0) oy += th;
  float u = x - (horizontal ? rx : 0) - ox, v = y - (vertical ? ry : 0) - oy;
  if (tw > 0 && (u < 0 || u >= tw)) u = std::fmod(tw + std::fmod(u, tw), tw);
  if (th > 0 && (v < 0 || v >= th)) v = std::fmod(th + std::fmod(v, th), th);
  // A tile of no size covers nothing: one tile, not a count divided by zero.
  const int64_t columns = horizontal && tw > 0 ? int64_t(std::ceil(rw / tw)) + 1 : 1;
  const int64_t rows = vertical && th > 0 ? int64_t(std::ceil(rh / th)) + 1 : 1;
  const float fx = (horizontal ? rx : 0) + ox + (u > 0 ? u - tw : u);
  const float fy = (vertical ? ry : 0) + oy + (v > 0 ? v - th : v);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < columns; ++j) draw(fx + float(j) * tw, fy + float(i) * th);
}

}  // namespace

void CSprite::DrawTiledSWF(bool horizontal, bool vertical, uint32_t colour, int32_t frame, float x, float y,
                           float xscale, float yscale, float rx, float ry, float rw, float rh, float alpha) {
  TileVector(this, horizontal, vertical, x, y, xscale, yscale, rx, ry, rw, rh, [&](float px, float py) {
    DrawSWF(frame, colour, float(xoffset), float(yoffset), px, py, xscale, yscale, 0, alpha);
  });
}

void CSprite::DrawTiledSVG(bool horizontal, bool vertical, uint32_t colour, int32_t frame, float x, float y,
                           float xscale, float yscale, float rx, float ry, float rw, float rh, float alpha) {
  TileVector(this, horizontal, vertical, x, y, xscale, yscale, rx, ry, rw, rh, [&](float px, float py) {
    DrawSVG(frame, colour, float(xoffset), float(yoffset), px, py, xscale, yscale, 0, alpha);
  });
}

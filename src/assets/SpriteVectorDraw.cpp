// Drawing of vector sprite frames. An SWF frame is a display list: each object places a library
// item with its own matrix and colour transform, and objects with a clip depth mask the objects
// above them through the stencil buffer (an open clip increments the stencil where it covers,
// later objects draw where the stencil equals the number of open clips, and closing the clip
// draws its shape again decrementing). An SVG frame is one shape. Shapes come either from the
// tessellation cache (one buffer submission under a world matrix) or are written vertex by vertex.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/Sprite.h"
#include "assets/Vector.h"
#include "assets/VectorCache.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Shader.h"
#include "graphics/TextureLookup.h"

namespace {

constexpr float kTwip = 0.05f;        // one pixel is 20 twips
// An x of 16384 becomes 0.5 and -16384 becomes -0.5; Textured then adds 0.5 or its atlas
// equivalent to land inside the texture.
constexpr float kGradientUnit = 1.0f / 32768.0f;  // gradient space spans -16384..16384
constexpr int32_t kMaxVerts = 65536;  // the scratch table of transformed vertices

// Stencil operations and comparison functions as render-state values.
constexpr int32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
constexpr int32_t kCompareEqual = 3, kCompareAlways = 8;

VectorMatrix Translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
VectorMatrix Scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
// The engine's rotation: a positive angle turns counter-clockwise on a y-down screen.
VectorMatrix Rotate(float degrees) {
  // With y pointing down, 90 degrees gives a = 0, b = -1, c = 1, d = 0, so the point (1, 0) goes
  // to (0, -1), which is up on the screen.
  const float r = degrees * float(M_PI) / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  return {c, -s, s, c, 0, 0};
}

// The sprite transform: the origin moved to 0, scaled (twips to pixels for SWF), rotated, placed.
VectorMatrix SpriteMatrix(float unit, float xoffset, float yoffset, float x, float y, float xscale, float yscale,
                          float angle) {
  // The offset is in pixels but is subtracted before the scale by `unit`, so it is first turned
  // into shape units: an xoffset of 10 with unit 0.05 moves the shape by -200 twips. With unit 1
  // the division changes nothing.
  VectorMatrix m = Translate(-xoffset / unit, -yoffset / unit);
  m = VectorMatrix_Then(m, Scale(unit * xscale, unit * yscale));
  m = VectorMatrix_Then(m, Rotate(angle));
  return VectorMatrix_Then(m, Translate(x, y));
}

// The object's 2 x 3 matrix held in 4 x 4 rows (m0, m3), (m1, m4), translation (m2, m5).
VectorMatrix ObjectMatrix(const VectorDisplayObject& o) {
  return {o.matrix[0], o.matrix[1], o.matrix[4], o.matrix[5], o.matrix[12], o.matrix[13]};
}

// Points are row vectors with the translation in tx, ty, which is why matrices compose left to
// right in VectorMatrix_Then.
void Apply(const VectorMatrix& m, float x, float y, float* ox, float* oy) {
  *ox = x * m.a + y * m.c + m.tx;
  *oy = x * m.b + y * m.d + m.ty;
}

// The fringe scale that keeps the fringe about `level` window pixels wide: the shape-space unit
// vectors are projected at the drawing depth and measured in window pixels.
float FringeScale(const VectorMatrix& mo, float level) {
  // Reads the matrix in force at the time of the call, so the world, view and projection used for
  // the draw must already be set.
  const Matrix& wvp = g_Matrices[kMatrixWorldViewProjection];
  auto project = [&](float sx, float sy, float* px, float* py) {
    float x, y;
    Apply(mo, sx, sy, &x, &y);
    const float* m = wvp.m;
    const float z = g_DrawDepth;
    // The viewport origin and the direction of y are left out because only differences between
    // projected points are used.
    const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
    float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
    // Avoids dividing by zero for a point in the eye plane.
    if (cw == 0) cw = 1;
    *px = cx / cw * float(g_Viewport.w) * 0.5f;
    *py = cy / cw * float(g_Viewport.h) * 0.5f;
  };
  float x0, y0, x1, y1, x2, y2;
  project(0, 0, &x0, &y0);
  project(1, 0, &x1, &y1);
  project(0, 1, &x2, &y2);
  // The longer of the two projected axes decides, so a stretched shape gets `level` pixels along
  // that axis and less along the other. If one twip covers 0.05 window pixels, l is 0.05 and the
  // result is 20 x level shape units. A matrix that collapses both axes gives l = 0 and falls back
  // to `level` itself.
  const float l = std::max(std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x0, y2 - y0));
  return (l > 0 ? 1.0f / l : 1.0f) * level;
}

// The page a sprite's vector vertices refer to: its first page entry's page.
struct VectorPage {
  // Stays null when no page is found. u and v are the top-left corner of the entry on its page,
  // and vertices of fills that are not textured all take this one point.
  GPUTexture* texture = nullptr;
  float u = 0, v = 0;
};

// Null stands for a missing table or an index outside it, such as -1; EntryPage accepts that null,
// so callers can chain the two without a check between.
const TexturePageEntry* SpriteEntry(const CSprite* sprite, int32_t index) {
  if (!sprite->tpes || index < 0 || index >= std::max(sprite->tpe_count, sprite->tpe_list_length)) return nullptr;
  return sprite->tpes[index];
}

// Go by the return value and not by *page: a page with zero width or height is still stored there
// while the result is false. A true result lets callers divide by the page size.
bool EntryPage(const TexturePageEntry* e, TexturePage** page) {
  *page = e ? GR_Texture_GetEntry(e->texture) : nullptr;
  return *page && (*page)->width > 0 && (*page)->height > 0;
}

// On failure `out` is left as it was, so the defaults of VectorPage remain.
bool FirstPage(const CSprite* sprite, VectorPage* out) {
  TexturePage* page;
  const TexturePageEntry* e = SpriteEntry(sprite, 0);
  if (!EntryPage(e, &page)) return false;
  out->texture = page->texture;
  out->u = float(e->x) / float(page->width);
  out->v = float(e->y) / float(page->height);
  return true;
}

// ---- the direct path ----

struct ColourTransform {
  // Fixed point with 256 as one. Index k is the byte k of a packed colour, so 3 is alpha.
  int32_t multiply[4];  // effective: the draw colour folded in
  int32_t add[4];
  // With multiply 128 and add 10, a channel of 200 becomes 10 + 128 * 200 / 256 = 110. Sums
  // outside 0..255 are clamped before packing, so a channel can't spill into its neighbour.
  uint32_t Apply(uint32_t c) const {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t channel = int32_t((c >> (8 * k)) & 0xFF);
      out |= uint32_t(std::clamp(add[k] + multiply[k] * channel / 256, 0, 255)) << (8 * k);
    }
    return out;
  }
  // The colour of textured fills: white through the transform's sum, modulating the texture.
  uint32_t Tint() const {
    // An identity transform sums to 256, which the clamp brings to 255; multiply 128 with add 64
    // gives 192.
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= uint32_t(std::clamp(multiply[k] + add[k], 0, 255)) << (8 * k);
    return out;
  }
};

// State for drawing one shape through the batch. VectorShape_Draw fills it with a brace list in
// field order, so a field added or moved here must be changed there too. `mo` is a reference and
// has to outlive the draw.
struct DirectDraw {
  const CSprite* sprite;
  const VectorMatrix& mo;
  bool fringe, uv;
  float scale, u, v;
  GPUTexture* page;
  ColourTransform ct;
  // Shared by all meshes of the shape and overwritten by Transform and Fringe, so whatever is to
  // be drawn from them must be emitted before the next call.
  std::vector<float> xy, fxy;  // transformed fill vertices and fringe vertices

  // The whole shape; false never (the messages say what was skipped).
  void Shape(const VectorShape& shape);
  void Mesh(const VectorSubshape& sub, const VectorMesh& m);
  void Transform(const float* in, int32_t count, std::vector<float>& out) const {
    out.resize(size_t(count) * 2);
    for (int32_t i = 0; i < count; ++i) Apply(mo, in[2 * i], in[2 * i + 1], &out[2 * i], &out[2 * i + 1]);
  }
  // Fringe vertex i = vertex i + (scale x offset i) through the linear part of the matrix.
  void Fringe(const std::vector<float>& base, const float* offsets, int32_t count, std::vector<float>& out) const {
    // `base` must hold at least `count` vertices; Mesh passes the smaller of the offset and vertex
    // counts. The translation is already in `base`, so adding tx, ty again would shift the fringe
    // away from its edge.
    out.resize(size_t(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
      const float ox = offsets[2 * i] * scale, oy = offsets[2 * i + 1] * scale;
      out[2 * i] = base[2 * i] + ox * mo.a + oy * mo.c;
      out[2 * i + 1] = base[2 * i + 1] + ox * mo.b + oy * mo.d;
    }
  }
  // `tri` holds three vertex indices per triangle and `count` is in triangles. When `colours` is
  // given it is indexed by vertex and `solid` is ignored.
  void Triangles(const std::vector<float>& p, const int16_t* tri, int32_t count, int32_t vertexCount,
                 const uint32_t* colours, uint32_t solid);
  // `edges` holds pairs of vertex indices. A pair indexes both `p` and `f`, so `vertexCount` must
  // not exceed what either of them holds.
  void FringeQuads(const std::vector<float>& p, const std::vector<float>& f, const int16_t* edges, int32_t count,
                   int32_t vertexCount, const uint32_t* colours, uint32_t solid);
  void Textured(const VectorSubshape& sub, const VectorMesh& m, const VectorFillStyle& style);
};

// Writes one vertex and moves `at` past it. The format chosen by `uv` must agree with the stride
// passed to GR_Batch_AllocVerts, 24 bytes with coordinates and 16 without; u and v are ignored in
// the short format.
void PutVertex(uint8_t*& at, bool uv, float x, float y, uint32_t colour, float u, float v) {
  if (uv) {
    auto* p = reinterpret_cast<VertexPosColourUV*>(at);
    *p = {x, y, g_DrawDepth, colour, u, v};
    at += sizeof(VertexPosColourUV);
  } else {
    auto* p = reinterpret_cast<VertexPosColour*>(at);
    *p = {x, y, g_DrawDepth, colour};
    at += sizeof(VertexPosColour);
  }
}

void DirectDraw::Triangles(const std::vector<float>& p, const int16_t* tri, int32_t count, int32_t vertexCount,
                           const uint32_t* colours, uint32_t solid) {
  // Long lists are split on whole triangles: a limit of 1000 vertices gives pieces of 333
  // triangles, or 999 vertices. The limit must be at least 3, or `first` would never advance.
  const int32_t piece = GR_Batch_MaxVertices() / 3;
  for (int32_t first = 0; first < count; first += piece) {
    const int32_t n = std::min(piece, count - first);
    auto* at = static_cast<uint8_t*>(
        GR_Batch_AllocVerts(PR_TRIANGLELIST, uv ? page : nullptr, uv ? 24 : 16, n * 3));
    // Gives up on the rest of the list; pieces already written stay in the batch.
    if (!at) return;
    for (int32_t t = first * 3; t < (first + n) * 3; ++t) {
      const int32_t i = tri[t];
      if (i < 0 || i >= vertexCount) {  // the loader refuses these; a zero-area vertex keeps the count
        PutVertex(at, uv, 0, 0, 0, u, v);
        continue;
      }
      PutVertex(at, uv, p[2 * i], p[2 * i + 1], ct.Apply(colours ? colours[i] : solid), u, v);
    }
  }
}

void DirectDraw::FringeQuads(const std::vector<float>& p, const std::vector<float>& f, const int16_t* edges,
                             int32_t count, int32_t vertexCount, const uint32_t* colours, uint32_t solid) {
  // An edge takes two triangles, six vertices, and is never split between pieces.
  const int32_t piece = GR_Batch_MaxVertices() / 6;
  for (int32_t first = 0; first < count; first += piece) {
    const int32_t n = std::min(piece, count - first);
    auto* at = static_cast<uint8_t*>(
        GR_Batch_AllocVerts(PR_TRIANGLELIST, uv ? page : nullptr, uv ? 24 : 16, n * 6));
    if (!at) return;
    for (int32_t e = first; e < first + n; ++e) {
      int32_t a = edges[2 * e], b = edges[2 * e + 1];
      // A bad pair becomes vertex 0 twice, which makes both triangles zero-area while the six
      // reserved vertices are still written.
      if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount) a = b = 0;
      const uint32_t ca = ct.Apply(colours ? colours[a] : solid), cb = ct.Apply(colours ? colours[b] : solid);
      // Only alpha is cleared: 0xFF336699 becomes 0x00336699, so the colour stays the same across
      // the fringe instead of darkening towards black.
      const uint32_t fa = ca & 0xFFFFFF, fb = cb & 0xFFFFFF;  // the fringe fades to transparent
      // The quad runs from the shape's edge (p) to the displaced edge (f), cut along the diagonal
      // from b on the shape to a on the fringe.
      PutVertex(at, uv, p[2 * a], p[2 * a + 1], ca, u, v);
      PutVertex(at, uv, p[2 * b], p[2 * b + 1], cb, u, v);
      PutVertex(at, uv, f[2 * a], f[2 * a + 1], fa, u, v);
      PutVertex(at, uv, f[2 * a], f[2 * a + 1], fa, u, v);
      PutVertex(at, uv, p[2 * b], p[2 * b + 1], cb, u, v);
      PutVertex(at, uv, f[2 * b], f[2 * b + 1], fb, u, v);
    }
  }
}

// Gradients without baked colours and bitmap fills: texture coordinates from the untransformed
// vertex through the fill's matrix and the texture's mapping.
void DirectDraw::Textured(const VectorSubshape&, const VectorMesh& m, const VectorFillStyle& style) {
  // Positions come from `xy`, so Mesh must have transformed this same mesh just before. No fringe
  // is drawn on this path.
  GPUTexture* texture = nullptr;
  // u = (fill-space x) * su + ou, v likewise; the fill matrix maps the shape point first.
  float su = 1, sv = 1, ou = 0, ov = 0;
  // Stays true for gradients; only a bitmap fill can turn it off.
  bool clamp = true;
  if (style.type == VECTOR_FILL_GRADIENT) {
    TexturePage* p;
    const TexturePageEntry* e = SpriteEntry(sprite, style.pageEntry);
    if (EntryPage(e, &p)) {
      texture = p->texture;
      const float pw = float(p->width), ph = float(p->height);
      // The gradient's range is mapped from the entry's left edge to one texel short of its right
      // edge. For an entry 65 wide at x = 10 on a page 256 wide, -16384 gives u = 10/256 and 16384
      // gives u = 74/256. The vertical direction works the same way.
      su = kGradientUnit * float(e->width - 1) / pw, ou = 0.5f * float(e->width - 1) / pw + float(e->x) / pw;
      sv = kGradientUnit * float(e->height - 1) / ph, ov = 0.5f * float(e->height - 1) / ph + float(e->y) / ph;
    } else if (style.texture >= 0) {
      // A texture outside the pages is used whole, so the range maps to 0..1 and the centre 0 to
      // 0.5.
      texture = GR_Texture_GetGPUTexture(style.texture);
      su = sv = kGradientUnit, ou = ov = 0.5f;
    }
  } else {
    const auto* items = static_cast<const VectorItem*>(sprite->swf_items);
    // A fill that names no existing item draws nothing.
    if (!items || style.itemIndex < 0 || style.itemIndex >= sprite->swf_item_count) return;
    const VectorBitmap& bm = items[style.itemIndex].bitmap;
    TexturePage* p;
    const TexturePageEntry* e = SpriteEntry(sprite, bm.pageEntry);
    if (EntryPage(e, &p)) {
      texture = p->texture;
      const float pw = float(p->width), ph = float(p->height);
      // Bitmap fill space is in pixels of the original bitmap, while the entry may be stored at
      // another size. A bitmap 200 wide stored 100 wide on a page of 1024 has su = 0.5/1024, so x
      // = 200 lands 100 texels into the entry. An original size of 0 counts as unscaled.
      su = (e->original_width ? float(e->width) / float(e->original_width) : 1.0f) / pw, ou = float(e->x) / pw;
      sv = (e->original_height ? float(e->height) / float(e->original_height) : 1.0f) / ph, ov = float(e->y) / ph;
    } else if (bm.texture >= 0 && bm.width > 0 && bm.height > 0) {
      texture = GR_Texture_GetGPUTexture(bm.texture);
      su = 1.0f / float(bm.width), sv = 1.0f / float(bm.height);
    }
    clamp = style.bitmapMode == 1 || style.bitmapMode == 3;
  }
  if (!texture) return;
  const int32_t address = clamp ? 1 : 0;
  // These stay set after the mesh is drawn. DrawSWF and DrawSVG put them back through SavedStates;
  // a direct caller of VectorShape_Draw has to do so itself.
  g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, address);
  g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, address);
  const uint32_t colour = ct.Tint();
  const float* f = style.matrix;
  const int32_t piece = GR_Batch_MaxVertices() / 3;
  for (int32_t first = 0; first < m.triangleCount; first += piece) {
    const int32_t n = std::min(piece, m.triangleCount - first);
    // The vertices here carry coordinates whatever `uv` says, hence the fixed stride of 24.
    auto* out = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, texture, 24, n * 3));
    if (!out) return;
    for (int32_t t = first * 3; t < (first + n) * 3; ++t) {
      const int32_t i = m.triangles[t];
      if (i < 0 || i >= m.vertexCount) {
        *out++ = {0, 0, g_DrawDepth, 0, 0, 0};
        continue;
      }
      const float sx = m.vertices[2 * i], sy = m.vertices[2 * i + 1];
      // The fill matrix is stored by rows with its translation at 2 and 5, unlike VectorMatrix,
      // which keeps the translation at the end.
      const float fx = f[0] * sx + f[1] * sy + f[2], fy = f[3] * sx + f[4] * sy + f[5];
      *out++ = {xy[2 * i], xy[2 * i + 1], g_DrawDepth, colour, fx * su + ou, fy * sv + ov};
    }
  }
}

void DirectDraw::Mesh(const VectorSubshape& sub, const VectorMesh& m) {
  // An index outside the table means the mesh has no fill; its line part below is still drawn.
  const VectorFillStyle* style =
      m.fillStyle >= 0 && m.fillStyle < sub.fillStyleCount ? sub.fillStyles[m.fillStyle] : nullptr;
  if (style && m.triangleCount > 0) {
    // Returning here drops the mesh's lines as well as its fill.
    if (m.vertexCount > kMaxVerts) {
      KV_LOG("SWF/Vector subshape has too many verts!!\n");
      return;
    }
    Transform(m.vertices, m.vertexCount, xy);
    const bool withFringe = fringe && m.fringeOffsetCount > 0;
    if (withFringe) {
      if (m.fringeOffsetCount > kMaxVerts) {
        KV_LOG("SWF/Vector subshape has too many aa verts!!\n");
        return;
      }
      // With 100 vertices and 80 offsets, `fxy` holds 80 vertices. That size is what FringeQuads
      // gets as its bound, so an edge naming vertex 90 is collapsed instead of read past the end.
      Fringe(xy, m.fringeOffsets, std::min(m.fringeOffsetCount, m.vertexCount), fxy);
    }
    // A gradient with a colour per vertex needs no texture and takes the same path as a solid
    // fill, fringe included.
    const bool baked = style->type == VECTOR_FILL_GRADIENT && m.colourCount > 0;
    if (style->type == VECTOR_FILL_SOLID || baked) {
      const uint32_t* colours = baked ? m.colours : nullptr;
      Triangles(xy, m.triangles, m.triangleCount, m.vertexCount, colours, style->colour);
      if (withFringe)
        FringeQuads(xy, fxy, m.fringeEdges, m.fringeEdgeCount, int32_t(fxy.size() / 2), colours, style->colour);
    } else if (style->type == VECTOR_FILL_GRADIENT || style->type == VECTOR_FILL_BITMAP) {
      Textured(sub, m, *style);
    }
  }
  // Lines come after the fill so that they lie over it, and they reuse `xy` and `fxy`, which the
  // fill no longer needs by now.
  if (m.lineStyle >= 0 && m.lineStyle < sub.lineStyleCount && m.lineTriangleCount > 0) {
    // Unlike the fill, a line with too many vertices is cut short and not dropped: Triangles turns
    // indices at or beyond `count` into zero-area vertices.
    const int32_t count = std::min(m.lineVertexCount, kMaxVerts);
    Transform(m.lineVertices, count, xy);
    const uint32_t colour = sub.lineStyles[m.lineStyle];
    Triangles(xy, m.lineTriangles, m.lineTriangleCount, count, nullptr, colour);
    if (fringe && m.lineFringeOffsetCount > 0) {
      Fringe(xy, m.lineFringeOffsets, std::min(m.lineFringeOffsetCount, count), fxy);
      FringeQuads(xy, fxy, m.lineFringeEdges, m.lineFringeEdgeCount, int32_t(fxy.size() / 2), nullptr, colour);
    }
  }
}

// Subshapes and meshes are drawn in stored order, so later ones paint over earlier ones.
void DirectDraw::Shape(const VectorShape& shape) {
  for (int32_t i = 0; i < shape.subshapeCount; ++i) {
    const VectorSubshape& sub = shape.subshapes[i];
    for (int32_t k = 0; k < sub.meshCount; ++k) Mesh(sub, sub.meshes[k]);
  }
}

// Row-vector layout with the translation in the last row, so a vertex at z = 0 ends up at depth
// `z`.
Matrix ToMatrix(const VectorMatrix& m, float z) {
  Matrix out;
  const float rows[16] = {m.a, m.b, 0, 0, m.c, m.d, 0, 0, 0, 0, 1, 0, m.tx, m.ty, z, 1};
  memcpy(out.m, rows, sizeof rows);
  return out;
}

// ---- frames ----

struct SavedStates {
  // ColourWrites and ZWrites read slots 4 and 5, so the order of this list matters to them.
  static constexpr int kRender[6] = {RS_STENCILREF, RS_STENCILENABLE, RS_STENCILFUNC, RS_STENCILPASS,
                                     RS_COLORWRITEENABLE, RS_ZWRITEENABLE};
  int32_t render[6];
  int32_t addressU, addressV;
  // Reads the current states, so the object has to be constructed before the first state change of
  // a draw.
  SavedStates() {
    for (int i = 0; i < 6; ++i) render[i] = g_RenderStateManager.GetRenderState(kRender[i]);
    addressU = g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU);
    addressV = g_RenderStateManager.GetSamplerState(0, SS_ADDRESSV);
  }
  ~SavedStates() {
    // What was batched under changed states draws before they are put back.
    bool changed = g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU) != addressU ||
                   g_RenderStateManager.GetSamplerState(0, SS_ADDRESSV) != addressV;
    for (int i = 0; i < 6; ++i) changed = changed || g_RenderStateManager.GetRenderState(kRender[i]) != render[i];
    // Skipped when the states already match, which lets the vertices stay in the batch with later
    // draws.
    if (changed) GR_Batch_Flush();
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, addressU);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, addressV);
    for (int i = 0; i < 6; ++i) g_RenderStateManager.SetRenderState(kRender[i], render[i]);
  }
  int32_t ColourWrites() const { return render[4]; }
  int32_t ZWrites() const { return render[5]; }
};

// `alpha` replaces the top byte of `colour`. The conversion truncates, so 0.5 gives 127, and
// values outside 0..1 are clamped.
uint32_t DrawColour(uint32_t colour, float alpha) {
  const int32_t a = std::clamp(int32_t(alpha * 255.0f), 0, 255);
  return uint32_t(a) << 24 | (colour & 0xFFFFFF);
}

// Draws one placed item of an SWF frame.
void DrawSWFObject(const CSprite* sprite, const VectorDisplayObject& o, const VectorMatrix& m, uint32_t colour,
                   bool fringe) {
  if (!o.present) return;
  auto* items = static_cast<VectorItem*>(sprite->swf_items);
  if (!items || o.item < 0 || o.item >= sprite->swf_item_count) return;
  VectorItem& item = items[o.item];
  if (item.type != VECTOR_ITEM_SHAPE) return;  // bitmaps are drawn only through bitmap fills
  // The object's own placement applies first, then the sprite's transform.
  const VectorMatrix mo = VectorMatrix_Then(ObjectMatrix(o), m);
  // Measured with the complete matrix, so the fringe keeps its window width when the sprite or the
  // object is scaled.
  const float scale = fringe ? FringeScale(mo, g_SWFFringeLevel) : 1.0f;
  VectorPage page;
  const bool hasPage = FirstPage(sprite, &page);
  const bool uv = hasPage && Shader_Current() != nullptr;
  VectorShape_Draw(sprite, &item.shape, mo, fringe, uv, colour, o.multiply, scale, page.u, page.v, o.add,
                   page.texture);
}

void DrawSVGShape(const CSprite* sprite, VectorShape* shape, const VectorMatrix& m, uint32_t colour, bool fringe) {
  // 256 is one in the transform's fixed point, so only the draw colour changes an SVG shape.
  static const int32_t kIdentityMultiply[4] = {256, 256, 256, 256}, kNoAdd[4] = {0, 0, 0, 0};
  const float scale = fringe ? FringeScale(m, g_SVGFringeLevel) : 1.0f;
  // Without page entries the white texture stands in for the page; with entries whose page is
  // missing there is no page at all.
  VectorPage page;
  bool hasPage;
  if (!sprite->tpes || std::max(sprite->tpe_count, sprite->tpe_list_length) <= 0) {
    page.texture = g_WhiteTexture;
    hasPage = page.texture != nullptr;
  } else {
    hasPage = FirstPage(sprite, &page);
  }
  const bool uv = hasPage && Shader_Current() != nullptr;
  VectorShape_Draw(sprite, shape, m, fringe, uv, colour, kIdentityMultiply, scale, page.u, page.v, kNoAdd,
                   page.texture);
}

}  // namespace

// The result applies p first and q second. Translate(-10, 0) followed by Scale(2, 2) has tx = -20,
// so x = 10 goes to 0.
VectorMatrix VectorMatrix_Then(const VectorMatrix& p, const VectorMatrix& q) {
  return {p.a * q.a + p.b * q.c,         p.a * q.b + p.b * q.d,         p.c * q.a + p.d * q.c,
          p.c * q.b + p.d * q.d,         p.tx * q.a + p.ty * q.c + q.tx, p.tx * q.b + p.ty * q.d + q.ty};
}

// Returns the triangle count when the shape came from the cache. 0 is returned both for a null
// shape and after drawing directly, so it doesn't mean that nothing was drawn.
int32_t VectorShape_Draw(const CSprite* sprite, VectorShape* shape, const VectorMatrix& mo, bool fringe, bool uv,
                         uint32_t colour, const int32_t multiply[4], float scale, float u, float v,
                         const int32_t add[4], GPUTexture* page) {
  if (!shape) return 0;
  // The draw colour folds into the multipliers: white keeps 256, black gives 1.
  ColourTransform ct;
  for (int k = 0; k < 4; ++k) {
    // Adding 1 lets the shift by 8 stand for a division by 255 that is exact at the top: 255
    // leaves the multiplier as it is, and 127 turns 256 into 128.
    ct.multiply[k] = ((int32_t((colour >> (8 * k)) & 0xFF) + 1) * multiply[k]) >> 8;
    ct.add[k] = add[k];
  }
  // A cached shape is submitted with a single texture, the page, so shapes with textured fills
  // take the direct path, as do all shapes when the limit is 0.
  if (g_VectorCacheLimit > 0 && !shape->textured) {
    VectorCacheKey key;
    key.uv = uv;
    for (int k = 0; k < 4; ++k) {
      // The key holds 16-bit values. Clamping turns 40000 into 32767, where a plain cast would
      // wrap to -25536.
      key.multiply[k] = int16_t(std::clamp(ct.multiply[k], -32768, 32767));
      key.add[k] = int16_t(std::clamp(ct.add[k], -32768, 32767));
    }
    // `mo` is not passed, because the placement is applied by the world matrix below. A scale of 0
    // asks for a shape without a fringe. A null result falls through to the direct path.
    if (VectorCacheEntry* entry = VectorCache_Acquire(shape, key, fringe ? scale : 0.0f, u, v)) {
      // The placement goes in front of the caller's world matrix, which gives the same order as
      // the direct path, where vertices have already been through `mo` when the world matrix
      // applies.
      const Matrix saved = g_Matrices[kMatrixWorld];
      const Matrix placed = ToMatrix(mo, g_DrawDepth);
      Matrix world;
      Matrix_Multiply(&world, &placed, &saved);
      GR_D3D_SetMatrix(kMatrixWorld, &world);
      GR_Batch_Flush();
      GR_VertexBuffer_SubmitFrozen(PR_TRIANGLELIST, entry->vertexCount, 0, uv ? 24 : 16, uv ? page : nullptr,
                                   &entry->buffer);
      // Restored at once, since the next object multiplies its placement onto this matrix and
      // would otherwise inherit the current one.
      GR_D3D_SetMatrix(kMatrixWorld, &saved);
      return entry->vertexCount / 3;
    }
  }
  DirectDraw draw{sprite, mo, fringe, uv, scale, u, v, page, ct, {}, {}};
  draw.Shape(*shape);
  return 0;
}

void CSprite::DrawSWF(int32_t frame, uint32_t colour, float xoffset, float yoffset, float x, float y, float xscale,
                      float yscale, float angle, float alpha) {
  const auto* timeline = static_cast<const VectorTimeline*>(swf_timeline);
  // Leaving on an empty timeline also keeps the modulo below from dividing by zero.
  if (!swf_items || swf_item_count <= 0 || !timeline || timeline->frameCount <= 0) return;
  SavedStates saved;
  const VectorMatrix m = SpriteMatrix(kTwip, xoffset, yoffset, x, y, xscale, yscale, angle);
  // The remainder keeps the sign of the frame, so with 10 frames -1 stays -1 and the next step
  // makes it 9.
  frame %= timeline->frameCount;
  if (frame < 0) frame += timeline->frameCount;
  const uint32_t drawColour = DrawColour(colour, alpha);
  const VectorFrame& f = timeline->frames[frame];
  auto& rs = g_RenderStateManager;
  auto writes = [&](bool on) {
    // Turning writes back on restores the caller's masks instead of enabling everything.
    rs.SetRenderState(RS_COLORWRITEENABLE, on ? saved.ColourWrites() : 0);
    rs.SetRenderState(RS_ZWRITEENABLE, on ? saved.ZWrites() : 0);
  };
  // Points into the frame's object array. Its size is the stencil value that later objects are
  // tested against, so the stencil has to be 0 under the sprite when drawing starts.
  std::vector<const VectorDisplayObject*> clips;  // open clips, oldest first
  // Later objects draw only where every open clip covered.
  auto testOpenClips = [&] {
    rs.SetRenderState(RS_STENCILREF, int32_t(clips.size()));
    rs.SetRenderState(RS_STENCILFUNC, kCompareEqual);
    rs.SetRenderState(RS_STENCILPASS, kStencilKeep);
    writes(true);
  };
  // The compare is set to always and the fringe is off, just as when the clip was opened, so the
  // decrement reaches the same pixels as the increment did.
  auto unmark = [&](const VectorDisplayObject* clip) {
    rs.SetRenderState(RS_STENCILFUNC, kCompareAlways);
    rs.SetRenderState(RS_STENCILPASS, kStencilDecrement);
    writes(false);
    DrawSWFObject(this, *clip, m, drawColour, false);
  };
  for (int32_t i = 0; i < f.objectCount; ++i) {
    const VectorDisplayObject& o = f.objects[i];
    for (size_t c = 0; c < clips.size();) {
      // The clip depth is inclusive: a clip with clipDepth 5 still masks an object at depth 5 and
      // is closed by one at depth 6. Clips may close in any order; after one of two is removed,
      // pixels that both covered hold 1, which matches the new reference.
      if (clips[c]->clipDepth < o.depth) {
        const VectorDisplayObject* clip = clips[c];
        unmark(clip);
        // The next clip moves into slot c, so c is not advanced here.
        clips.erase(clips.begin() + ptrdiff_t(c));
        testOpenClips();
      } else {
        ++c;
      }
    }
    const bool isClip = o.clipDepth > 0;
    if (isClip) {
      clips.push_back(&o);
      rs.SetRenderState(RS_STENCILENABLE, 1);
      // The increment ignores clips that are already open. A pixel covered only by the inner of
      // two clips then holds 1, not the required 2, and stays masked.
      rs.SetRenderState(RS_STENCILFUNC, kCompareAlways);
      rs.SetRenderState(RS_STENCILPASS, kStencilIncrement);
      writes(false);
    }
    // Without open clips the stencil test is off for the object, even if the caller had it on;
    // SavedStates brings that back at the end.
    if (clips.empty()) rs.SetRenderState(RS_STENCILENABLE, 0);
    // A clip is drawn without its fringe because the stencil can't hold partial coverage: the
    // faded rim would count as fully covered.
    DrawSWFObject(this, o, m, drawColour, g_SWFFringeEnabled && !isClip);
    if (isClip) testOpenClips();
  }
  // Clips still open at the end of the frame are removed too, or their counts would remain in the
  // stencil and upset later draws. This runs before `saved` restores the states.
  for (const VectorDisplayObject* clip : clips) unmark(clip);
}

void CSprite::DrawSVG(int32_t frame, uint32_t colour, float xoffset, float yoffset, float x, float y, float xscale,
                      float yscale, float angle, float alpha) {
  auto** shapes = static_cast<VectorShape**>(svg_shapes);
  // The caller wraps the frame by the sprite's frame count; the table's own count bounds it.
  if (!shapes || !svg_frame_shapes || frame < 0 || frame >= svg_frame_count) return;
  // Frames refer to shapes by index, so several frames can share one shape; an index outside the
  // table draws nothing.
  const int32_t index = svg_frame_shapes[frame];
  if (index < 0 || index >= svg_shape_count) return;
  SavedStates saved;
  // Unit 1 because the coordinates of SVG shapes are taken as pixels already.
  const VectorMatrix m = SpriteMatrix(1.0f, xoffset, yoffset, x, y, xscale, yscale, angle);
  DrawSVGShape(this, shapes[index], m, DrawColour(colour, alpha), g_SVGFringeEnabled);
}

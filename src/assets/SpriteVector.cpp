// Vector sprite data: reading type-1 (SWF) and type-3 (SVG) data, gradients, bitmaps and release.
// The data holds counts but no overall length, so the reader checks every count against the bytes
// left and every index against its table; bad data is refused with a console line and the sprite
// keeps no vector data.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "assets/Vector.h"
#include "assets/VectorCache.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/LoadSaveHooks.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureLookup.h"

namespace {

// SWF coordinates are in twips, 20 to a pixel, so 2000 twips become 100 pixels.
constexpr float kTwip = 0.05f;

// Thrown by the reading helpers and caught in LoadSWF and LoadSVG, which log the text and free
// what was read. `what` is not owned.
struct BadData {
  const char* what;
};

// A cursor over [p, end): every read is checked.
class Cursor {
 public:
  // `end` must not lie before `p`, or Left() would wrap to a huge size; both loaders correct `end`
  // before building a cursor.
  Cursor(const uint8_t* p, const uint8_t* end) : m_P(p), m_End(end) {}
  size_t Left() const { return size_t(m_End - m_P); }
  // Takes 64 bits so callers can pass a count times a size without wrapping.
  void Need(uint64_t bytes, const char* what) const {
    if (bytes > Left()) throw BadData{what};
  }
  int32_t I32(const char* what = "a word") {
    Need(4, what);
    int32_t v;
    // Copied byte by byte because the data gives no promise of alignment.
    memcpy(&v, m_P, 4);
    m_P += 4;
    return v;
  }
  uint32_t U32(const char* what = "a word") { return uint32_t(I32(what)); }
  float F32(const char* what = "a number") {
    Need(4, what);
    float v;
    memcpy(&v, m_P, 4);
    m_P += 4;
    return v;
  }
  const uint8_t* Bytes(uint64_t n, const char* what) {
    Need(n, what);
    const uint8_t* at = m_P;
    m_P += n;
    return at;
  }
  void Skip(uint64_t n, const char* what) { Bytes(n, what); }
  // A count of items of `size` bytes each that must fit what is left.
  int32_t Count(uint64_t size, const char* what) {
    const int32_t n = I32(what);
    // `size` is the least an item can take, so this bounds the allocation that follows but does
    // not prove that every item fits. The items' own reads are still checked.
    if (n < 0 || uint64_t(n) * size > Left()) throw BadData{what};
    return n;
  }
  void Align4(const uint8_t* base) {
    // Padding is measured from the start of the data, not from the address. After 13 bytes it
    // skips 3; after 16 the outer remainder turns 4 into 0.
    const size_t used = size_t(m_P - base);
    Skip((4 - used % 4) % 4, "padding");
  }

 private:
  const uint8_t* m_P;
  const uint8_t* m_End;
};

// Elements are value-initialised, so pointers start null and plain numbers start at zero. The
// release code relies on that when a load stops halfway. A count of zero gives null.
template <class T>
T* NewArray(int32_t n) {
  return n > 0 ? new T[size_t(n)]() : nullptr;
}

// Callers check n * 8 bytes with Need first, so no read here can throw while `out` is held only by
// this function.
float* ReadPairs(Cursor& c, int32_t n) {
  float* out = NewArray<float>(n * 2);
  for (int32_t i = 0; i < n * 2; ++i) out[i] = c.F32();
  return out;
}

// int32 values stored as int16; each must index a table of `limit` entries.
int16_t* ReadIndices(Cursor& c, int32_t n, int32_t limit, const char* what) {
  int16_t* out = NewArray<int16_t>(n);
  try {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = c.I32(what);
      // A limit of -1 turns the range test off, as for the mesh pairs.
      if (limit >= 0 && (v < 0 || v >= limit)) throw BadData{what};
      out[i] = int16_t(v);
    }
  } catch (...) {
    // The array is not in the mesh yet, so FreeMesh could not find it; it has to be released here
    // before the error goes on.
    delete[] out;
    throw;
  }
  return out;
}

// Works on a half-read mesh, since unread arrays are null. The reset at the end means a second
// call frees nothing twice.
void FreeMesh(VectorMesh& m) {
  delete[] m.vertices;
  delete[] m.colours;
  delete[] m.pairs;
  delete[] m.triangles;
  delete[] m.lineVertices;
  delete[] m.lineTriangles;
  delete[] m.fringeEdges;
  delete[] m.fringeOffsets;
  delete[] m.lineFringeEdges;
  delete[] m.lineFringeOffsets;
  m = VectorMesh{};
}

void FreeStyle(VectorFillStyle* s) {
  // Null entries are normal: ReadFillStyle returns null for a type it does not know.
  if (!s) return;
  delete[] s->stops;
  // A negative handle means the style has no texture.
  if (s->texture >= 0) GR_Texture_Free(s->texture);
  delete s;
}

struct ShapeOptions {
  int32_t version;
  bool svg;
  const VectorItem* items;  // items read so far (SWF bitmap fills look up their id)
  int32_t itemsRead;
};

// The mesh is three words, then the counts, then the arrays in the same order as their counts.
// Each array is stored in `m` as soon as it is read, so the owner can free a mesh that fails
// partway.
void ReadMesh(Cursor& c, VectorMesh& m, const ShapeOptions& o, int32_t fillCount, int32_t lineCount) {
  m.header = c.I32();
  m.fillStyle = c.I32();
  m.lineStyle = c.I32();
  // Only the upper end is refused. A negative index means the mesh has no such fill or line, and
  // VectorShape_CountVertices tests for it.
  if (m.fillStyle >= fillCount || m.lineStyle >= lineCount) throw BadData{"a mesh style index past its table"};
  const int32_t V = c.I32(), C = c.I32(), P = c.I32(), T = c.I32(), LV = c.I32(), LT = c.I32();
  int32_t FE = 0, FO = 0, LE = 0, LO = 0;
  // SVG data carries all ten counts whatever its version, so it is read as version 6.
  const int32_t version = o.svg ? 6 : o.version;
  // Older data lacks these words. The counts then stay 0, the arrays stay null and the later
  // checks pass.
  if (version >= 5) FE = c.I32(), FO = c.I32();
  if (version >= 6) LE = c.I32(), LO = c.I32();
  const int32_t counts[] = {V, C, P, T, LV, LT, FE, FO, LE, LO};
  // A coarse test at 4 bytes per item that rejects negative and absurd counts early. The Need
  // before each array then tests the exact size.
  for (int32_t n : counts)
    if (n < 0 || uint64_t(n) * 4 > c.Left()) throw BadData{"a mesh count past the data"};
  m.vertexCount = V;
  c.Need(uint64_t(V) * 8, "mesh vertices");
  m.vertices = ReadPairs(c, V);
  m.colourCount = C;
  c.Need(uint64_t(C) * 4, "mesh colours");
  m.colours = NewArray<uint32_t>(C);
  for (int32_t i = 0; i < C; ++i) m.colours[i] = c.U32();
  // Baked colours are all or nothing: either none, or one for each vertex.
  if (C != 0 && C != V) throw BadData{"baked colours that do not match the vertices"};
  m.pairCount = P;
  c.Need(uint64_t(P) * 8, "mesh pairs");
  m.pairs = ReadIndices(c, P * 2, -1, "mesh pairs");
  m.triangleCount = T;
  c.Need(uint64_t(T) * 12, "mesh triangles");
  // Three indexes per triangle, each below V, so later code can index the vertices with them
  // directly.
  m.triangles = ReadIndices(c, T * 3, V, "a triangle index past the vertices");
  m.lineVertexCount = LV;
  c.Need(uint64_t(LV) * 8, "line vertices");
  m.lineVertices = ReadPairs(c, LV);
  m.lineTriangleCount = LT;
  c.Need(uint64_t(LT) * 12, "line triangles");
  m.lineTriangles = ReadIndices(c, LT * 3, LV, "a line triangle index past the line vertices");
  m.fringeEdgeCount = FE;
  c.Need(uint64_t(FE) * 8, "fringe edges");
  m.fringeEdges = ReadIndices(c, FE * 2, V, "a fringe edge past the vertices");
  m.fringeOffsetCount = FO;
  c.Need(uint64_t(FO) * 8, "fringe offsets");
  m.fringeOffsets = ReadPairs(c, FO);
  // Fringe edges hold vertex indexes that also select an offset, so the offsets must cover all V
  // vertices once there is an edge.
  if (FE > 0 && FO < V) throw BadData{"fewer fringe offsets than vertices"};
  m.lineFringeEdgeCount = LE;
  c.Need(uint64_t(LE) * 8, "line fringe edges");
  m.lineFringeEdges = ReadIndices(c, LE * 2, LV, "a line fringe edge past the line vertices");
  m.lineFringeOffsetCount = LO;
  c.Need(uint64_t(LO) * 8, "line fringe offsets");
  m.lineFringeOffsets = ReadPairs(c, LO);
  if (LE > 0 && LO < LV) throw BadData{"fewer line fringe offsets than line vertices"};
}

VectorFillStyle* ReadFillStyle(Cursor& c, const ShapeOptions& o) {
  const int32_t type = c.I32();
  // Only the type word has been consumed at this point. The null stays in the table, so later
  // style indexes keep their positions.
  if (type != VECTOR_FILL_SOLID && type != VECTOR_FILL_GRADIENT && type != VECTOR_FILL_BITMAP) return nullptr;
  auto* s = new VectorFillStyle;
  s->type = type;
  try {
    if (type == VECTOR_FILL_SOLID) {
      s->colour = c.U32();
    } else if (type == VECTOR_FILL_GRADIENT) {
      s->gradientKind = c.I32();
      // The page entry word exists in SVG data and in SWF data from version 8 on; reading it for
      // older data would shift every field after it.
      s->pageEntry = o.svg || o.version >= 8 ? c.I32() : -1;
      for (float& m : s->matrix) m = c.F32();
      c.Skip(12, "gradient");
      // Each stop is two words, ratio and colour, hence 8 bytes.
      s->stopCount = c.Count(8, "gradient stops");
      // The braced list below evaluates left to right, which guarantees that the ratio is read
      // before the colour.
      s->stops = NewArray<VectorGradientStop>(s->stopCount);
      // Ratios are 0..255; one outside (as the word allows) would overflow the interpolation.
      for (int32_t i = 0; i < s->stopCount; ++i) s->stops[i] = {std::clamp(c.I32(), 0, 255), c.U32()};
      if (!o.svg) VectorGradient_CreateTexture(s);
    } else {
      s->bitmapMode = c.I32();
      s->bitmapId = c.I32();
      for (float& m : s->matrix) m = c.F32();
      c.Skip(12, "bitmap fill");
      // Stays -1 when nothing matches. Only items read before this shape are searched, and the
      // first one with the id wins.
      s->itemIndex = -1;
      if (!o.svg)
        for (int32_t i = 0; i < o.itemsRead; ++i)
          if (o.items[i].id == s->bitmapId) {
            s->itemIndex = i;
            break;
          }
    }
  } catch (...) {
    // The style has not reached the subshape's table yet, so it must be freed here.
    FreeStyle(s);
    throw;
  }
  return s;
}

// On bad data the exception leaves a partly filled shape behind; the loader that owns it calls
// VectorShape_Free.
void ReadShape(Cursor& c, VectorShape& shape, const ShapeOptions& o) {
  shape.minX = c.F32(), shape.maxX = c.F32(), shape.minY = c.F32(), shape.maxY = c.F32();
  // Every subshape starts with three counts, so it takes at least 12 bytes.
  shape.subshapeCount = c.Count(12, "the subshape count");
  shape.subshapes = NewArray<VectorSubshape>(shape.subshapeCount);
  for (int32_t i = 0; i < shape.subshapeCount; ++i) {
    VectorSubshape& sub = shape.subshapes[i];
    const int32_t F = c.Count(4, "the fill style count");
    const int32_t L = c.Count(4, "the line style count");
    // The smallest mesh is three header words and six counts: 9 words, or 36 bytes.
    const int32_t M = c.Count(36, "the mesh count");
    // The zeroed array and its count are stored before any style is read, so an error at style 3
    // of 5 frees the first ones and meets nulls for the rest.
    sub.fillStyles = NewArray<VectorFillStyle*>(F);
    sub.fillStyleCount = F;
    for (int32_t k = 0; k < F; ++k) sub.fillStyles[k] = ReadFillStyle(c, o);
    sub.lineStyles = NewArray<uint32_t>(L);
    sub.lineStyleCount = L;
    c.Need(uint64_t(L) * 4, "line styles");
    for (int32_t k = 0; k < L; ++k) sub.lineStyles[k] = c.U32();
    sub.meshes = NewArray<VectorMesh>(M);
    sub.meshCount = M;
    for (int32_t k = 0; k < M; ++k) ReadMesh(c, sub.meshes[k], o, F, L);
  }
  // Needs the finished styles and meshes, so it comes last.
  VectorShape_CountVertices(&shape);
}

void FreeTimeline(VectorTimeline* t) {
  if (!t) return;
  // `frames` is null if reading stopped before the array was made, though frameCount may already
  // be set.
  for (int32_t i = 0; t->frames && i < t->frameCount; ++i) delete[] t->frames[i].objects;
  delete[] t->frames;
  delete t;
}

void RefuseVector(const char* kind, const char* what) {
  KV_LOG("%s sprite data refused: %s\n", kind, what);
}

// Converting a float that an int cannot hold is undefined, so values are clamped first and
// infinities and NaN become 0. 12.9 gives 12, and 3e9 gives 2e9.
int32_t Trunc(float v) { return std::isfinite(v) ? int32_t(std::fmax(-2e9f, std::fmin(2e9f, v))) : 0; }

// The largest distance from the origin to a corner of the box.
float CornerDistance(float xo, float yo, float minX, float minY, float maxX, float maxY) {
  // With the origin at (0, 0) and a box from (0, 0) to (3, 4), the result is 5.
  float best = 0;
  for (float x : {minX, maxX})
    for (float y : {minY, maxY}) best = std::fmax(best, std::hypot(x - xo, y - yo));
  return best;
}

// Run-length masks: m records of {length, bytes padded to 4}.
void ReadMasks(Cursor& c, const uint8_t* base, int32_t m, std::vector<const uint8_t*>& data,
               std::vector<int32_t>& lengths) {
  // The stored pointers lead into the input buffer and own nothing, so they must be used before
  // the buffer is freed. A mask of 5 bytes after its length word makes 9, so 3 bytes of padding
  // follow.
  for (int32_t i = 0; i < m; ++i) {
    const int32_t n = c.Count(1, "a mask length");
    data.push_back(c.Bytes(uint64_t(n), "mask data"));
    lengths.push_back(n);
    c.Align4(base);
  }
}

}  // namespace

// ---- Shapes ----
void VectorShape_CountVertices(VectorShape* shape) {
  // Summed in 64 bits and capped when stored, since the totals over many meshes can pass the int32
  // range.
  int64_t triangles = 0, quads = 0;
  shape->textured = false;
  for (int32_t i = 0; i < shape->subshapeCount; ++i) {
    const VectorSubshape& sub = shape->subshapes[i];
    for (int32_t k = 0; k < sub.meshCount; ++k) {
      const VectorMesh& m = sub.meshes[k];
      // A fill counts only if its index is in range and its style was a known type; otherwise the
      // triangles are left out of the total.
      const VectorFillStyle* style = m.fillStyle >= 0 && m.fillStyle < sub.fillStyleCount ? sub.fillStyles[m.fillStyle] : nullptr;
      if (style && m.triangleCount > 0) {
        triangles += m.triangleCount;
        quads += m.fringeEdgeCount;
        // A gradient needs a texture only when its colours were not baked into the vertices.
        if (style->type == VECTOR_FILL_BITMAP || (style->type == VECTOR_FILL_GRADIENT && m.colourCount == 0))
          shape->textured = true;
      }
      if (m.lineStyle >= 0 && m.lineTriangleCount > 0) {
        triangles += m.lineTriangleCount;
        quads += m.lineFringeEdgeCount;
      }
    }
  }
  // Without anti-aliasing it is three vertices per triangle; with it each fringe edge adds a quad
  // of two triangles, or six more. For 10 triangles and 4 edges that gives 30 and 54.
  shape->vertexCount = int32_t(std::min<int64_t>(3 * triangles, INT32_MAX));
  shape->vertexCountAA = int32_t(std::min<int64_t>(3 * triangles + 6 * quads, INT32_MAX));
}

void VectorShape_Free(VectorShape* shape) {
  // Has to run while the shape still holds its cache map, before the reset at the end.
  VectorShape_FreeCacheMap(shape);  // cached copies are detached, and freed by the cache
  // The null tests let a shape that failed halfway be released too. The struct itself is cleared
  // but not deleted; its owner does that.
  for (int32_t i = 0; shape->subshapes && i < shape->subshapeCount; ++i) {
    VectorSubshape& sub = shape->subshapes[i];
    for (int32_t k = 0; sub.meshes && k < sub.meshCount; ++k) FreeMesh(sub.meshes[k]);
    delete[] sub.meshes;
    for (int32_t k = 0; sub.fillStyles && k < sub.fillStyleCount; ++k) FreeStyle(sub.fillStyles[k]);
    delete[] sub.fillStyles;
    delete[] sub.lineStyles;
  }
  delete[] shape->subshapes;
  *shape = VectorShape{};
}

// ---- Gradients ----
uint32_t VectorGradient_ColourAt(const VectorFillStyle* style, int32_t ratio) {
  // A missing style or one without stops gives 0, with all four channels at zero.
  if (!style || style->stopCount <= 0) return 0;
  ratio = std::clamp(ratio, 0, 255);
  const VectorGradientStop* s = style->stops;
  const int32_t n = style->stopCount;
  // Outside the range of the stops the nearest end colour is used, not extended.
  if (n == 1 || ratio < s[0].ratio) return s[0].colour;
  if (ratio > s[n - 1].ratio) return s[n - 1].colour;
  // Ends on the segment whose upper stop is the first at or above `ratio`. With stops at 0, 100
  // and 255, a ratio of 150 gives k = 1.
  int32_t k = 0;
  while (k + 1 < n && s[k + 1].ratio < ratio) ++k;
  if (k + 1 >= n) return s[n - 1].colour;
  const int32_t r0 = s[k].ratio, r1 = s[k + 1].ratio;
  // The position in the segment as a fraction of 256. From 0 to 255, ratio 128 gives 32768 / 255 =
  // 128. Stops that share a ratio would divide by zero, so they give 0.
  const int32_t t = r1 == r0 ? 0 : ((ratio - r0) << 8) / (r1 - r0);
  uint32_t out = 0;
  // The four bytes are blended alike, so the channel order does not matter here.
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t c0 = int32_t((s[k].colour >> shift) & 0xFF), c1 = int32_t((s[k + 1].colour >> shift) & 0xFF);
    // For c0 = 200, c1 = 100 and t = 64: 200 * 192 / 256 = 150, plus 6400 / 256 = 25, makes 175.
    const int32_t c = ((c0 * (256 - t)) >> 8) + (t * c1) / 256;
    out |= uint32_t(std::clamp(c, 0, 255)) << shift;
  }
  return out;
}

void VectorGradient_CreateTexture(VectorFillStyle* style) {
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  // Kind 0 becomes a strip with one texel per ratio, kind 1 a 64 by 64 radial image. Any other
  // kind returns without touching the texture. The stops must already be read, as the colours come
  // from VectorGradient_ColourAt.
  if (style->gradientKind == 0) {
    w = 256, h = 1;
    for (int32_t i = 0; i < 256; ++i) pixels.push_back(VectorGradient_ColourAt(style, i));
  } else if (style->gradientKind == 1) {
    w = h = 64;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        // Texel (31, 31) is the centre with ratio 0. At a distance of 15 the ratio is 123, at 31
        // it is 255, and the corners beyond are clamped to the last ratio.
        const double d = std::sqrt(double((x - 31) * (x - 31) + (y - 31) * (y - 31)));
        pixels.push_back(VectorGradient_ColourAt(style, std::clamp(int32_t(d / 31 * 255), 0, 255)));
      }
  } else {
    return;
  }
  style->texture = GR_Texture_CreateFromPixels(w, h, pixels.data(), w * h * 4, 6, 0);
}

// ---- Bitmaps ----
void VectorBitmap_Decode(VectorItem* item, int32_t format, int32_t width, int32_t height, int32_t length1,
                         int32_t length2, const uint8_t* data1, const uint8_t* data2, const uint8_t* data3,
                         const uint8_t* jpegTables, int32_t jpegTablesLength) {
  // Pixels come either from a codec, in `pixels`, or from the raw formats, in `own`. If both stay
  // empty the item simply gets no texture.
  uint8_t* pixels = nullptr;
  int32_t w = width, h = height;
  // Each codec's block must go back through its matching function, so the cases that need another
  // one change this along with `pixels`.
  void (*release)(uint8_t*) = FreeImagePixels;
  std::vector<uint8_t> own;
  switch (format) {
    case 0:
      if (jpegTables && jpegTablesLength > 0) {
        // These images may leave out their JPEG tables, so the shared ones are put in front and
        // the two parts are decoded as one stream.
        std::vector<uint8_t> joined(jpegTables, jpegTables + jpegTablesLength);
        joined.insert(joined.end(), data1, data1 + length1);
        pixels = ReadJPEG(joined.data(), uint32_t(joined.size()), &w, &h), release = FreeJPEG;
      } else {
        pixels = ReadJPEG(data1, uint32_t(length1), &w, &h), release = FreeJPEG;
      }
      break;
    case 1:
    case 2:
      pixels = ReadJPEG(data1, uint32_t(length1), &w, &h), release = FreeJPEG;
      if (pixels && format == 2 && w > 0 && h > 0) {
        // The alpha plane: zlib-packed, one byte per pixel in order.
        std::vector<uint8_t> alpha(size_t(w) * size_t(h));
        // uncompress takes the capacity in `size` and returns the bytes written there. A short
        // plane changes only the pixels it covers, and a failed one leaves the decoded alpha
        // alone.
        uLongf size = uLongf(alpha.size());
        if (uncompress(alpha.data(), &size, data2, uLong(length2)) == Z_OK)
          for (size_t i = 0; i < size_t(size); ++i) pixels[i * 4 + 3] = alpha[i];
      }
      break;
    case 3: pixels = ReadPNGToBlock(data1, uint32_t(length1), &w, &h, false); break;
    case 4: pixels = ReadGIF(data1, uint32_t(length1), &w, &h, false), release = FreeGIF; break;
    case 5:
    case 8: {
      // Palette indices: rows padded to 4 bytes; the palette holds 256 colours at most.
      const int64_t stride = (int64_t(width) + 3) & ~int64_t(3);
      // A width of 5 has a stride of 8, so 10 rows need 80 bytes. The product is 64-bit, and a
      // null palette ends the case without pixels.
      if (width <= 0 || height <= 0 || !data3 || stride * height > length1) break;
      own.resize(size_t(width) * size_t(height) * 4);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          uint32_t c;
          // The highest index, 255, reads bytes 1020 to 1023, which is why the caller passes a
          // palette only when it has 1024 bytes.
          memcpy(&c, data3 + size_t(data1[y * stride + x]) * 4, 4);
          memcpy(&own[(size_t(y) * size_t(width) + size_t(x)) * 4], &c, 4);
        }
      break;
    }
    case 6:
    case 7:
    case 9:
      // The data must hold 4 bytes for each pixel: 10 by 10 needs a length of at least 400.
      if (width > 0 && height > 0 && int64_t(width) * height <= int64_t(length1) / 4)
        own.assign(data1, data1 + size_t(width) * size_t(height) * 4);
      break;
    default: return;
  }
  const uint8_t* rgba = pixels ? pixels : (own.empty() ? nullptr : own.data());
  if (rgba && w > 0 && h > 0) {
    item->bitmap.texture = GR_Texture_CreateFromPixels(w, h, rgba, w * h * 4, 6, 0);
    item->bitmap.width = w;
    item->bitmap.height = h;
  }
  // Comes after the texture is made, because `rgba` may be this very block. `own` frees itself.
  if (pixels) release(pixels);
}

// ---- Loading ----
bool CSprite::LoadSWF(const uint8_t* data, const uint8_t* end, int32_t xorigin, int32_t yorigin) {
  // Null data leaves the current vector data alone. Anything else releases it before reading, so a
  // refused load ends with none.
  if (!data) return false;
  FreeSWF();
  // A missing or backward end makes an empty range, and the first read then refuses the data.
  if (!end || end < data) end = data;
  Cursor c(data, end);
  // Everything is built in locals, so the sprite's members never point at a half-read result.
  VectorItem* items = nullptr;
  int32_t itemCount = 0;
  VectorTimeline* timeline = nullptr;
  try {
    // 1. Header: JPEG tables and the version.
    const int32_t h = c.I32("the header");
    int32_t tablesLength = h, version = 4;
    // The top bit of the first word says that a version word follows. 0x80000010 means 16 bytes of
    // tables and then the version; without the bit it is version 4.
    if (h < 0) {
      tablesLength = h & 0x7FFFFFFF;
      version = c.I32("the version");
    }
    const uint8_t* tables = c.Bytes(uint64_t(tablesLength), "JPEG tables");
    c.Align4(data);
    // 2. Items.
    itemCount = c.Count(8, "the item count");
    // The array is value-initialised, so the error path can walk all itemCount entries even if
    // only some were read.
    items = new VectorItem[size_t(itemCount)]();
    for (int32_t i = 0; i < itemCount; ++i) {
      VectorItem& item = items[i];
      item.type = c.I32();
      item.id = c.I32();
      if (item.type == VECTOR_ITEM_BITMAP) {
        // Before version 8 the image is embedded here; from 8 on the item only names one of the
        // sprite's page entries.
        if (version < 8) {
          const int32_t format = c.I32(), w = c.I32(), hh = c.I32();
          const int32_t l1 = c.Count(1, "bitmap data"), l2 = c.Count(1, "bitmap data"), l3 = c.Count(1, "bitmap data");
          // Each length was tested alone, but together they can still pass the end. The 64-bit sum
          // is tested here.
          const uint8_t* start = c.Bytes(uint64_t(l1) + uint64_t(l2) + uint64_t(l3), "bitmap data");
          c.Align4(data);
          // A palette must hold an entry for every index byte.
          const uint8_t* palette = l3 >= 1024 ? start + l1 + l2 : nullptr;
          VectorBitmap_Decode(&item, format, w, hh, l1, l2, start, start + l1, palette, tables, tablesLength);
        } else {
          c.Skip(12, "a bitmap item");
          item.bitmap.pageEntry = c.I32();
          // Uses the larger of the two counts, so the sprite's page entries have to be set up
          // before this load. A negative entry is let through.
          if (item.bitmap.pageEntry >= std::max(tpe_count, tpe_list_length)) throw BadData{"a bitmap page entry past the sprite's"};
        }
      } else if (item.type == VECTOR_ITEM_SHAPE) {
        // Passing `i` as the number of items read limits a bitmap fill to the items before this
        // shape.
        ReadShape(c, item.shape, {version, false, items, i});
      }
    }
    // 3. Timeline.
    timeline = new VectorTimeline;
    timeline->header = c.I32();
    // A frame takes at least an object count and four bounds: 5 words, or 20 bytes.
    timeline->frameCount = c.Count(20, "the frame count");
    timeline->minX = c.F32() * kTwip, timeline->maxX = c.F32() * kTwip;
    timeline->minY = c.F32() * kTwip, timeline->maxY = c.F32() * kTwip;
    // The count and size stand here, but the masks themselves follow all the frames.
    const int32_t maskCount = c.Count(4, "the mask count");
    const int32_t maskWidth = c.I32(), maskHeight = c.I32();
    timeline->frames = NewArray<VectorFrame>(timeline->frameCount);
    for (int32_t f = 0; f < timeline->frameCount; ++f) {
      VectorFrame& frame = timeline->frames[f];
      frame.objectCount = c.Count(100, "the object count");
      frame.minX = c.F32() * kTwip, frame.maxX = c.F32() * kTwip;
      frame.minY = c.F32() * kTwip, frame.maxY = c.F32() * kTwip;
      frame.objects = NewArray<VectorDisplayObject>(frame.objectCount);
      for (int32_t k = 0; k < frame.objectCount; ++k) {
        VectorDisplayObject& o = frame.objects[k];
        o.present = c.I32(), o.item = c.I32(), o.depth = c.I32(), o.clipDepth = c.I32();
        for (int32_t& m : o.multiply) m = c.I32();
        for (int32_t& a : o.add) a = c.I32();
        o.minX = c.F32() * kTwip, o.maxX = c.F32() * kTwip, o.minY = c.F32() * kTwip, o.maxY = c.F32() * kTwip;
        float m[6];
        for (float& v : m) v = c.F32();
        c.Skip(12, "a display object");
        // An absent object may hold any item number; a present one must name an item that exists.
        if (o.present && (o.item < 0 || o.item >= itemCount)) throw BadData{"a display object's item past the items"};
        // Spreads the 2 by 3 transform into a 4 by 4 matrix for row vectors, with the translation
        // in the last row: x' = m0 * x + m1 * y + m2 and y' = m3 * x + m4 * y + m5. With {1, 0,
        // 10, 0, 1, 20}, point (1, 2) goes to (11, 22).
        const float rows[16] = {m[0], m[3], 0, 0, m[1], m[4], 0, 0, 0, 0, 1, 0, m[2], m[5], 0, 1};
        memcpy(o.matrix, rows, sizeof rows);
      }
    }
    // 4. Masks.
    std::vector<const uint8_t*> maskData;
    std::vector<int32_t> maskLengths;
    ReadMasks(c, data, maskCount, maskData, maskLengths);
    // 5. Sprite fields.
    swf_items = items;
    swf_item_count = itemCount;
    swf_timeline = timeline;
    if (maskCount > 0) {
      width = maskWidth, height = maskHeight;
      // Sprites from the data file keep the collision kind, box and origin they already have; only
      // others get defaults here.
      if (!from_data_file) collision_kind = COLLISION_PRECISE;
    } else {
      // Without masks the size is the right and bottom bound, not the extent: bounds from 10 to
      // 110 give a width of 110.
      width = Trunc(timeline->maxX), height = Trunc(timeline->maxY);
      if (!from_data_file) collision_kind = COLLISION_RECTANGLE;
    }
    if (!from_data_file) {
      bbox_mode = BBOX_AUTOMATIC;
      preload = true;
      bbox_left = timeline->minX, bbox_top = timeline->minY, bbox_right = timeline->maxX, bbox_bottom = timeline->maxY;
      xoffset = xorigin, yoffset = yorigin;
    }
    num_subimages = timeline->frameCount;
    transparent = true;
    // Depends on the origin and the box, so it must follow both blocks above.
    cull_radius = Trunc(CornerDistance(float(xoffset), float(yoffset), bbox_left, bbox_top, bbox_right, bbox_bottom));
    if (maskCount > 0) LoadRLEMasks(maskData.data(), maskLengths.data(), maskCount);
    return true;
  } catch (const BadData& e) {
    RefuseVector("SWF", e.what);
    // Shapes and textures are released one item at a time, because deleting the array does not
    // show that it frees them. Unread items are blank.
    for (int32_t i = 0; items && i < itemCount; ++i) {
      VectorShape_Free(&items[i].shape);
      if (items[i].bitmap.texture >= 0) GR_Texture_Free(items[i].bitmap.texture);
    }
    delete[] items;
    FreeTimeline(timeline);
    return false;
  }
}

// Returns nothing; after a refusal the sprite's SVG members stay as FreeSVG left them.
void CSprite::LoadSVG(const uint8_t* data, const uint8_t* end, int32_t xorigin, int32_t yorigin, int32_t version) {
  if (!data) return;
  FreeSVG();
  if (!end || end < data) end = data;
  Cursor c(data, end);
  VectorShape** shapes = nullptr;
  int32_t shapeCount = 0;
  int32_t* frameShapes = nullptr;
  try {
    int32_t frames = 1;
    // Before version 4 the data has no frame table and no shape count: it is one shape shown as
    // one frame.
    if (version < 4) {
      shapeCount = 1;
      frameShapes = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
    } else {
      frames = c.Count(4, "the frame count");
      // The sprite's Free releases this table too, through the memory manager.
      frameShapes = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * size_t(std::max(frames, 1))));
      for (int32_t i = 0; i < frames; ++i) frameShapes[i] = c.I32();
      // The least a shape can take is a leading word, four bounds and a subshape count: 24 bytes.
      shapeCount = c.Count(24, "the shape count");
    }
    // The table comes before the shape count in the data, so its entries can be tested only now.
    for (int32_t i = 0; i < frames; ++i)
      if (frameShapes[i] < 0 || frameShapes[i] >= shapeCount) throw BadData{"a frame's shape past the shapes"};
    shapes = NewArray<VectorShape*>(shapeCount);
    for (int32_t i = 0; i < shapeCount; ++i) {
      shapes[i] = new VectorShape;
      c.I32();
      // No items are passed, so bitmap fills in SVG shapes keep an itemIndex of -1.
      ReadShape(c, *shapes[i], {6, true, nullptr, 0});
    }
    const int32_t maskCount = c.Count(4, "the mask count");
    int32_t maskWidth = 0, maskHeight = 0;
    // Unlike in SWF data, the mask size is present only when there are masks.
    if (maskCount > 0) maskWidth = c.I32(), maskHeight = c.I32();
    std::vector<const uint8_t*> maskData;
    std::vector<int32_t> maskLengths;
    ReadMasks(c, data, maskCount, maskData, maskLengths);
    svg_shapes = shapes;
    svg_shape_count = shapeCount;
    svg_frame_shapes = frameShapes;
    svg_frame_count = frames;
    // One frame per shape index, as the timeline gives SWF sprites theirs: drawing and the frame
    // built-ins count them.
    num_subimages = frames;
    if (maskCount > 0) {
      width = maskWidth, height = maskHeight;
      if (!from_data_file) collision_kind = COLLISION_PRECISE;
    } else {
      width = height = 0;
      for (int32_t i = 0; i < shapeCount; ++i) {
        // The sprite is as large as its largest shape in each direction: shapes of 40 by 90 and 64
        // by 30 give 64 by 90.
        width = std::max(width, Trunc(shapes[i]->maxX - shapes[i]->minX));
        height = std::max(height, Trunc(shapes[i]->maxY - shapes[i]->minY));
      }
      if (!from_data_file) collision_kind = COLLISION_RECTANGLE;
    }
    if (!from_data_file && shapeCount > 0) {
      bbox_mode = BBOX_AUTOMATIC;
      preload = true;
      bbox_left = shapes[0]->minX, bbox_top = shapes[0]->minY, bbox_right = shapes[0]->maxX, bbox_bottom = shapes[0]->maxY;
      // The box becomes the union of all shapes. It starts from the first one, so the block needs
      // at least one shape.
      for (int32_t i = 1; i < shapeCount; ++i) {
        bbox_left = std::min(bbox_left, shapes[i]->minX), bbox_top = std::min(bbox_top, shapes[i]->minY);
        bbox_right = std::max(bbox_right, shapes[i]->maxX), bbox_bottom = std::max(bbox_bottom, shapes[i]->maxY);
      }
      xoffset = xorigin, yoffset = yorigin;
    }
    transparent = true;
    float radius = 0;
    for (int32_t i = 0; i < shapeCount; ++i)
      radius = std::fmax(radius, CornerDistance(float(xoffset), float(yoffset), shapes[i]->minX, shapes[i]->minY,
                                                shapes[i]->maxX, shapes[i]->maxY));
    // Rounded up so the circle still covers every corner: a radius of 10.2 gives 11.
    cull_radius = Trunc(std::ceil(radius));
    if (maskCount > 0) LoadRLEMasks(maskData.data(), maskLengths.data(), maskCount);
  } catch (const BadData& e) {
    RefuseVector("SVG", e.what);
    // Shapes not reached yet are null in the zeroed array, so both steps pass over them.
    for (int32_t i = 0; shapes && i < shapeCount; ++i) {
      if (shapes[i]) VectorShape_Free(shapes[i]);
      delete shapes[i];
    }
    delete[] shapes;
    KV_FREE(frameShapes);
  }
}

bool CSprite::LoadVectorFile(const char* fileName, int32_t xorigin, int32_t yorigin) {
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  // A file in the save area takes precedence over one of the same name in the bundle.
  if (LoadSaveHook::SaveFileExists(fileName))
    bytes = LoadSaveHook::ReadSaveFile(fileName, &length);
  else
    bytes = LoadSaveHook::ReadBundleFile(fileName, &length);
  if (!bytes) return false;
  const bool ok = LoadSWF(bytes, bytes + length, xorigin, yorigin);
  // Set only on success, so a refused file leaves the sprite's type unchanged.
  if (ok) type = SPRITE_SWF;
  // The buffer can go now because the mask pointers into it were used inside LoadSWF.
  KV_FREE(bytes);
  return ok;
}

// ---- Release ----
void CSprite::FreeSWF() {
  auto* items = static_cast<VectorItem*>(swf_items);
  for (int32_t i = 0; items && i < swf_item_count; ++i) {
    if (items[i].bitmap.texture >= 0) GR_Texture_Free(items[i].bitmap.texture);
    VectorShape_Free(&items[i].shape);
  }
  delete[] items;
  FreeTimeline(static_cast<VectorTimeline*>(swf_timeline));
  // Clearing the members lets the loader and the release path both call this without freeing
  // anything twice.
  swf_items = nullptr;
  swf_item_count = 0;
  swf_timeline = nullptr;
}

void CSprite::FreeSVG() {
  auto** shapes = static_cast<VectorShape**>(svg_shapes);
  for (int32_t i = 0; shapes && i < svg_shape_count; ++i) {
    // Each shape was allocated on its own, so its contents go first, then the struct, and the
    // pointer array last.
    VectorShape_Free(shapes[i]);
    delete shapes[i];
  }
  delete[] shapes;
  // The frame table came from KV_ALLOC, unlike the shapes, and must go back the same way.
  KV_FREE(svg_frame_shapes);
  svg_shapes = nullptr;
  svg_shape_count = 0;
  svg_frame_shapes = nullptr;
  svg_frame_count = 0;
}

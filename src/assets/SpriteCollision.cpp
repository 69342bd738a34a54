// Per-pixel collision tests of sprite masks: sprite against sprite, point, rectangle, ellipse
// and line, a sprite against one tile, and shapes against one tile.
//
// Two forms: the default samples pixel centres of the overlap in floating point with exclusive
// right and bottom edges; the compatibility form samples integer room coordinates of rounded
// positions with inclusive edges. A sample maps a room point into sprite pixels:
//   u = (c dx + s dy) / xscale + xoffset,  v = (c dy - s dx) / yscale + yoffset
// with s, c the sine and cosine of -angle, or without rotation u = dx / xscale + xoffset,
// v = dy / yscale + yoffset.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "runner/Services.h"
#include "vm/VMArith.h"

namespace {

constexpr float kPi = 3.1415927f;
// In degrees, the unit of the angles passed in, so a turn smaller than this counts as none in the
// tests that use IsRotatedFixed.
constexpr float kAngleTolerance = 0.0001f;
// Steps of 1 along a segment stop advancing past 2^24; the walk ends there at the latest.
constexpr float kMaxSteps = 16777216.0f;

// Brackets a test in the profiler's "PreciseCollision" span when profiling.
class PreciseCollisionMarker {
 public:
  // Whether profiling is on is read once and kept, so the end call matches the begin call even if
  // profiling is switched during the test, and it runs on every early return.
  PreciseCollisionMarker() : m_on(Profiler_IsProfiling()) {
    if (m_on) Profiler_Marker(6, 3);
  }
  ~PreciseCollisionMarker() {
    if (m_on) Profiler_MarkerEnd();
  }

 private:
  bool m_on;
};

// Overlap edges as whole numbers: floor and ceiling through an offset of 32768 (exact above
// -32768). Values outside the int32 range are limited first so no conversion is undefined.
inline double Limit(double v) { return v < -1e9 ? -1e9 : (v > 1e9 ? 1e9 : v); }
// The conversion truncates toward zero, so adding 32768 first makes the value positive and
// truncation becomes a floor: -2.5 gives 32765.5, then 32765, then -3. A plain cast would give -2.
inline double FloorEdge(double v) { return double(int64_t(Limit(v) + 32768.0)) - 32768.0; }
// The same trick mirrored: subtracting from 32768 turns truncation into a ceiling for values up to
// 32768. For 2.3 it goes 32765.7, 32765, then 3, and a whole 3 stays 3.
inline double CeilEdge(double v) { return 32768.0 - double(int64_t(32768.0 - Limit(v))); }
// Rounds toward zero on both sides, so -0.5 becomes 0. The integer sample ranges are built with
// this, not with a floor.
inline double TruncEdge(double v) { return double(int64_t(Limit(v))); }
// Must pass before any edge conversion: Limit clamps infinities but lets NaN through, since both
// of its comparisons are then false, and converting NaN to an integer is undefined.
inline bool Finite(const SpriteBox& b) {
  return std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom);
}

// Both limits are strict, so an angle equal to the epsilon counts as unrotated. A NaN angle fails
// both comparisons and also takes the unrotated path.
bool IsRotatedEps(float angle) { return angle > g_VMCompareEpsilon || angle < -g_VMCompareEpsilon; }
bool IsRotatedFixed(float angle) { return fabsf(angle) >= kAngleTolerance; }

// Rounds to the nearest integer, ties to even.
inline float RoundEven(float v) { return nearbyintf(v); }

// Sine and cosine of the negated angle, worked out once per test because each rotated sample uses
// them. They turn a room offset back into the sprite's own unrotated axes.
struct Rotation {
  float s, c;
  explicit Rotation(float angle) {
    if (angle == 0) {  // the unrotated tests never look at it
      // The line tests and the scaled compatibility area tests go through RotU and RotV at angle 0
      // too. This exact identity reduces RotU to dx / xscale + xoffset for them.
      s = 0, c = 1;
      return;
    }
    // Angle 90 gives s = -1 and c near 0, so the room offset (0, -10) at scale 1 maps to u = 10 +
    // xoffset: a point 10 above the position lies 10 pixels to the right inside the sprite.
    const float theta = -angle * kPi / 180.0f;
    s = sinf(theta);
    c = cosf(theta);
  }
};

// One sprite instance as the tests see it: its mask for the frame, its scales, its reference
// position and its local bounds.
struct Sampler {
  // Borrowed, like the mask below; both must outlive the sampler, which the tests build on the
  // stack for one call.
  const CSprite* sprite;
  // Null means there is no mask to read, and every sample then counts as set.
  const uint8_t* mask;
  float xscale, yscale;
  float x, y;  // reference position
  Rotation rot;
  float lboundL, lboundT, lboundR, lboundB;  // local bounds, half-open

  Sampler(const CSprite* s, int32_t frame, float x_, float y_, float xs, float ys, float angle)
      : sprite(s), mask(s->GetMaskForFrame(frame)), xscale(xs), yscale(ys), x(x_), y(y_), rot(angle) {
    // A nine-slice moves sample coordinates before they are compared with the bounding box, so the
    // box can't limit them beforehand. The whole frame is the limit here, and MaskHit checks the
    // box after the mapping.
    if (s->nineslice && s->nineslice->enabled) {
      lboundL = 0, lboundT = 0, lboundR = float(s->width), lboundB = float(s->height);
    } else {
      // The stored right and bottom are inclusive pixel numbers, so one is added for a half-open
      // range: a box of 2 to 5 accepts u from 2 up to but not including 6, which covers all of
      // pixel 5.
      lboundL = s->bbox_left, lboundT = s->bbox_top, lboundR = s->bbox_right + 1, lboundB = s->bbox_bottom + 1;
    }
  }
  // With x = 100, xscale = 2 and xoffset = 8, the room point 110.5 gives 10.5 / 2 + 8 = 13.25. A
  // negative scale mirrors the sprite through the same formula. A zero scale gives an infinity or
  // NaN, which InU rejects.
  float U(float px) const { return (px - x) / xscale + float(sprite->xoffset); }
  float V(float py) const { return (py - y) / yscale + float(sprite->yoffset); }
  float RotU(float dx, float dy) const { return (rot.c * dx + rot.s * dy) / xscale + float(sprite->xoffset); }
  float RotV(float dx, float dy) const { return (rot.c * dy - rot.s * dx) / yscale + float(sprite->yoffset); }
  bool InU(float u) const { return u >= lboundL && u < lboundR; }
  bool InV(float v) const { return v >= lboundT && v < lboundB; }
  // The flag picks floor over truncation for the pixel number. They differ below zero: u = -0.4
  // truncates to pixel 0 but floors to -1, which misses a box that starts at 0. The scales are
  // handed on because the nine-slice mapping needs them.
  bool Hit(float u, float v, bool floorFlag = false) const {
    return sprite->MaskHit(mask, floorFlag, u, v, xscale, yscale);
  }
  // Without a nine-slice a sample's bit depends on u and v alone: the tests may then resolve
  // columns and rows to mask offsets once each.
  bool Direct() const { return !(sprite->nineslice && sprite->nineslice->enabled); }
  // For a Direct sampler: the mask index of a coordinate that lies in the local bounds and
  // whose truncation lies in the box, or -1.
  int64_t Column(float u) const {
    // Also turns away NaN and infinities, so the integer conversion below gets a finite value.
    if (!InU(u)) return -1;
    const float xi = truncf(u);
    // The second box test matters when the box lies left of zero: with a box of -3 to -1, u = -0.5
    // passes InU but truncates to 0, which is no longer in the box.
    return sprite->bbox_left <= xi && xi <= sprite->bbox_right ? int64_t(xi - sprite->bbox_left) : -1;
  }
  int64_t Row(float v) const {
    if (!InV(v)) return -1;
    const float yi = truncf(v);
    return sprite->bbox_top <= yi && yi <= sprite->bbox_bottom ? int64_t(yi - sprite->bbox_top) : -1;
  }
};

// Both sprites unrotated and without nine-slices: each column resolves to a byte and bit of
// either mask, each row (worked out once, when first reached) to a row offset, so a sample costs
// two byte reads.
bool UnrotatedDirect(const Sampler& a, const Sampler& b, double X0, double X1, double Y0, double Y1) {
  // Overlaps of up to 512 rows keep their row table on the stack and need no allocation. Each row
  // takes two entries, one per sprite.
  constexpr int32_t kStackRows = 512;
  // An empty or reversed overlap becomes zero rows, so the size can't go negative.
  const int64_t rowCount = Y1 > Y0 ? int64_t(Y1 - Y0) : 0;
  int64_t stackRows[2 * kStackRows];
  std::vector<int64_t> heapRows;
  int64_t* rows = stackRows;
  if (rowCount > kStackRows) {
    heapRows.resize(size_t(2 * rowCount));
    rows = heapRows.data();
  }
  const int64_t strideA = a.sprite->MaskStride(), strideB = b.sprite->MaskStride();
  // Number of rows worked out so far. Each column that gets past the skip walks the rows from 0
  // upward, so r equals filled exactly when a row is reached for the first time, and later columns
  // just read the table.
  int64_t filled = 0;
  for (double px = X0 + 0.5; px < X1; px += 1.0) {
    const int64_t ca = a.Column(a.U(float(px))), cb = b.Column(b.U(float(px)));
    // A column outside either mask can't hit in any row, so it is dropped before the table is
    // touched.
    if (ca < 0 || cb < 0) continue;
    const int64_t byteA = ca >> 3, byteB = cb >> 3;
    // The leftmost pixel of a byte is its highest bit: column 10 is byte 1, bit 0x80 >> 2 = 0x20.
    const uint8_t bitA = uint8_t(0x80 >> (ca & 7)), bitB = uint8_t(0x80 >> (cb & 7));
    double py = Y0 + 0.5;
    for (int64_t r = 0; r < rowCount; ++r, py += 1.0) {
      if (r == filled) {
        const int64_t ra = a.Row(a.V(float(py))), rb = b.Row(b.V(float(py)));
        // -1 marks a row outside that sprite's mask. Real offsets are zero or more, so the sign
        // test below is enough to skip it.
        rows[2 * r] = ra < 0 ? -1 : ra * strideA;
        rows[2 * r + 1] = rb < 0 ? -1 : rb * strideB;
        ++filled;
      }
      const int64_t offA = rows[2 * r], offB = rows[2 * r + 1];
      if (offA < 0 || offB < 0) continue;
      // A sprite without a mask counts as solid here, but its column and row still had to lie
      // inside its box.
      if ((!a.mask || (a.mask[offA + byteA] & bitA)) && (!b.mask || (b.mask[offB + byteB] & bitB))) return true;
    }
  }
  return false;
}

// The tile's room rectangle and the mapping of a room point onto the tileset image.
struct TileMap {
  // Corners 0 and 1 span the width and corners 0 and 3 the height. Both arrays stay the caller's
  // and are read again for each sample, so they must outlive this object.
  const TileCorner* room;
  const TileCorner* src;
  float minU, maxU, minV, maxV;
  TileMap(const TileCorner* r, const TileCorner* s) : room(r), src(s) {
    // The source corners may come in mirrored or turned order, hence the minimum and maximum.
    // Three corners of an axis-aligned rectangle already hold both extremes of each axis.
    minU = fminf(fminf(s[0].x, s[1].x), s[2].x), maxU = fmaxf(fmaxf(s[0].x, s[1].x), s[2].x);
    minV = fminf(fminf(s[0].y, s[1].y), s[2].y), maxV = fmaxf(fmaxf(s[0].y, s[1].y), s[2].y);
  }
  // Walks from source corner 0 along both tile edges. With room x from 32 to 48, source x 64 at
  // corners 0 and 3 and 80 at corner 1, px = 40.5 gives 64 + 8.5 * 16 / 16 = 72.5. Mirrored, from
  // 80 to 64, it gives 71.5. The second term matters when a turned tile has source x change with
  // room y.
  float SU(float px, float py) const {
    return src[0].x + (px - room[0].x) * (src[1].x - src[0].x) / (room[1].x - room[0].x) +
           (py - room[0].y) * (src[3].x - src[0].x) / (room[3].y - room[0].y);
  }
  float SV(float px, float py) const {
    return src[0].y + (px - room[0].x) * (src[1].y - src[0].y) / (room[1].x - room[0].x) +
           (py - room[0].y) * (src[3].y - src[0].y) / (room[3].y - room[0].y);
  }
  // Half-open, so a sample on the shared border of two tileset cells belongs to one of them. NaN
  // from a tile without width or height fails every comparison and is off the tile.
  bool On(float su, float sv) const { return su >= minU && su < maxU && sv >= minV && sv < maxV; }
  // The sample lies on the tile and its tile-mask bit is set.
  bool Hits(const CSprite* tileset, const uint8_t* mask, float px, float py) const {
    const float su = SU(px, py), sv = SV(px, py);
    return On(su, sv) && (!mask || tileset->MaskHit(mask, false, su, sv, 1, 1));
  }
};

// False means a non-finite edge, not an empty overlap: boxes that don't meet still return true
// with x1 <= x0 or y1 <= y0, and the callers' loops then run no samples. Edges round outward, so a
// right edge of 3.2 becomes 4 and the centre 3.5 is sampled although it lies past the edge.
bool Overlap(const SpriteBox& a, const SpriteBox& b, double* x0, double* x1, double* y0, double* y1) {
  if (!Finite(a) || !Finite(b)) return false;
  *x0 = FloorEdge(fmax(a.left, b.left));
  *x1 = CeilEdge(fmin(a.right, b.right));
  *y0 = FloorEdge(fmax(a.top, b.top));
  *y1 = CeilEdge(fmin(a.bottom, b.bottom));
  return true;
}

// Here an empty overlap does return false. Both ends are inclusive, so boxes that merely touch
// still share samples: a right edge of 10 against a left edge of 10 leaves the column x = 10.
bool OverlapInt(const SpriteBox& a, const SpriteBox& b, int64_t* x0, int64_t* x1, int64_t* y0, int64_t* y1) {
  if (!Finite(a) || !Finite(b)) return false;
  *x0 = int64_t(TruncEdge(fmax(a.left, b.left)));
  *x1 = int64_t(TruncEdge(fmin(a.right, b.right)));
  *y0 = int64_t(TruncEdge(fmax(a.top, b.top)));
  *y1 = int64_t(TruncEdge(fmin(a.bottom, b.bottom)));
  return *x0 <= *x1 && *y0 <= *y1;
}

// Takes corner 0 as the top left and corner 2 as the bottom right of the tile in the room.
SpriteBox TileRect(const TileCorner corners[4]) { return {corners[0].x, corners[0].y, corners[2].x, corners[2].y}; }

// Inside the ellipse inscribed in a box: normalised distance from its centre at most 1.
struct EllipseArea {
  float cx, cy, rx, ry;
  explicit EllipseArea(const SpriteBox& b)
      : cx((b.left + b.right) / 2), cy((b.top + b.bottom) / 2), rx((b.right - b.left) / 2), ry((b.bottom - b.top) / 2) {}
  bool Contains(float x, float y) const {
    // For a box of 10 by 4 at the origin, the point (9, 3) gives 0.8 and 0.5, so 0.64 + 0.25 =
    // 0.89 is inside, while (10, 3) gives 1.25 and is out. A box without width or height contains
    // nothing, as dividing by a zero radius gives infinity or NaN.
    const float nx = (x - cx) / rx, ny = (y - cy) / ry;
    return nx * nx + ny * ny <= 1;
  }
};

// One coordinate of a nine-slice sprite mapped back onto its frame. `low`, `high` are the border
// widths, `size` the frame size, `a` the absolute scale, `mode` the tile mode in force and `part`
// 0 for the low border, 1 the centre, 2 the high border. False for no hit.
bool NineSliceMap(float* coord, float lowEdge, float highEdge, float low, float high, float size, float a, int32_t mode,
                  int part) {
  // Takes a coordinate already divided by the scale. With frame size 30, borders of 10 and scale 2
  // the edges are 5 and 25: c = 4 in the low border maps to 4 * 2 = 8, and c = 26 in the high
  // border to 30 - 2 * 4 = 22.
  const float c = *coord;
  if (part == 0) {
    *coord = c * a;
  } else if (part == 2) {
    // Nonzero when the scale is so small that the borders cross. The low border then wins the
    // overlap, and k shifts the high part so that it starts with its first pixel: at scale 0.5 the
    // edges are 20 and 10, k = -10, and c = 20 maps to 30 - 0.5 * 20 = 20.
    const float k = highEdge - lowEdge < 0 ? highEdge - lowEdge : 0.0f;
    *coord = size - a * (size - c - k);
  } else {
    // Width of the centre in source pixels. In stretch mode, with the numbers above for scale 2, c
    // = 15 lands halfway, at 10 + 10 * 10 / 20 = 15.
    const float M = size - low - high;
    if (mode == NineSlice::kStretch) {
      *coord = highEdge - lowEdge <= 0 ? low : low + M * (c - lowEdge) / (highEdge - lowEdge);
    } else {
      // Distance into the centre in source pixels. At scales up to 1 the centre spans size * a -
      // low - high, which is no more than M, so wrapping is needed only above 1.
      float t = (c - lowEdge) * a;
      if (a > 1) {
        if (!(M > 0)) return false;  // no centre to repeat
        const float q = t / M;
        if (!std::isfinite(q)) return false;
        const int64_t n = int64_t(Limit(q));
        // n counts the whole centre tiles passed. With M = 10, c = 12 gives t = 14 and n = 1: the
        // blank mode reports no hit, plain repeat leaves t = 4 and maps to 14, and mirror turns
        // the odd tile round to t = 6 and maps to 16.
        if (n >= 1) {
          if (mode == NineSlice::kBlankRepeat) return false;
          t -= float(n) * M;
          if (mode == NineSlice::kMirror && (n & 1)) t = M - t;
        }
      }
      *coord = low + t;
    }
  }
  return true;
}

}  // namespace

bool CSprite::MaskHit(const uint8_t* mask, bool floorFlag, float x, float y, float xscale, float yscale) const {
  // Comes before the nine-slice and the box, so without a mask hidden slices and points outside
  // the box hit as well. Callers that care about bounds must test them themselves.
  if (!mask) return true;
  if (nineslice && nineslice->enabled) {
    const NineSlice& n = *nineslice;
    const float ax = fabsf(xscale), ay = fabsf(yscale);
    const float L = float(n.left), T = float(n.top), R = float(n.right), B = float(n.bottom);
    // Borders keep their size whatever the scale, so in coordinates divided by the scale they
    // shrink as it grows: width 30 with borders of 10 at scale 2 gives l = 5 and o = 25.
    const float l = L / ax, o = float(width) - R / ax, g = T / ay, q = float(height) - B / ay;
    const int col = x < l ? 0 : (x >= o ? 2 : 1);
    const int row = y < g ? 0 : (y >= q ? 2 : 1);
    // Stays in force for the four corners, where the mapping never reads it because both axes lie
    // in a border. The left, right, top, bottom and centre cells take their own mode.
    int32_t mode = NineSlice::kStretch;
    if (row == 1)
      mode = n.tilemode[col == 0 ? NineSlice::kLeft : (col == 2 ? NineSlice::kRight : NineSlice::kCentre)];
    else if (col == 1)
      mode = n.tilemode[row == 0 ? NineSlice::kTop : NineSlice::kBottom];
    if (mode == NineSlice::kHide) return false;
    // Overwrites x, a parameter held by value. The cell in col and row was chosen from the
    // unmapped coordinates, so both had to be worked out before this.
    if (!NineSliceMap(&x, l, o, L, R, float(width), ax, mode, col)) return false;
    if (!NineSliceMap(&y, g, q, T, B, float(height), ay, mode, row)) return false;
  }
  // Catches what a zero scale or a non-finite position leaves behind, before any conversion to an
  // integer.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const float xi = floorFlag ? floorf(x) : truncf(x);
  const float yi = floorFlag ? floorf(y) : truncf(y);
  // Passing this makes both differences below zero or more and keeps the index within the mask's
  // rows and columns.
  if (!(bbox_left <= xi && xi <= bbox_right && bbox_top <= yi && yi <= bbox_bottom)) return false;
  const uint32_t colIndex = uint32_t(xi - bbox_left), rowIndex = uint32_t(yi - bbox_top);
  // Rows are stored from the top of the bounding box, one bit per pixel. With bbox_left = 2, pixel
  // 12 is column 10: byte 1 of its row, bit 0x20.
  return mask[size_t(rowIndex) * MaskStride() + (colIndex >> 3)] & (0x80 >> (colIndex & 7));
}

// ---- Sprite against sprite ----

bool CSprite::PreciseCollisionSprite(int32_t frame1, const SpriteBox& box1, const CSprite* sprite2, int32_t frame2,
                                     const SpriteBox& box2, float x1, float y1, float xscale1, float yscale1,
                                     float angle1, float x2, float y2, float xscale2, float yscale2,
                                     float angle2) const {
  PreciseCollisionMarker marker;
  // Each scale is a divisor in the mapping, so a sprite scaled to zero ends the test without a
  // hit.
  if (!sprite2 || xscale1 == 0 || yscale1 == 0 || xscale2 == 0 || yscale2 == 0) return false;
  double X0, X1, Y0, Y1;
  if (!Overlap(box1, box2, &X0, &X1, &Y0, &Y1)) return false;
  const Sampler a(this, frame1, x1, y1, xscale1, yscale1, angle1);
  const Sampler b(sprite2, frame2, x2, y2, xscale2, yscale2, angle2);
  // Judged per sprite: if just one is turned, the other keeps its cheaper mapping, where u depends
  // on the column alone.
  const bool rotA = IsRotatedEps(angle1), rotB = IsRotatedEps(angle2);
  if (!rotA && !rotB) {
    if (a.Direct() && b.Direct()) return UnrotatedDirect(a, b, X0, X1, Y0, Y1);
    for (double px = X0 + 0.5; px < X1; px += 1.0) {
      const float ua = a.U(float(px)), ub = b.U(float(px));
      if (!a.InU(ua) || !b.InU(ub)) continue;
      for (double py = Y0 + 0.5; py < Y1; py += 1.0) {
        const float va = a.V(float(py)), vb = b.V(float(py));
        if (!a.InV(va) || !a.Hit(ua, va)) continue;
        if (!b.InV(vb)) continue;
        // MaskHit truncates anyway, so truncating first changes the result only when sprite2 has a
        // nine-slice, whose slice choice and mapping then start from the whole number.
        if (b.Hit(ub, truncf(vb))) return true;
      }
    }
    return false;
  }
  for (double px = X0 + 0.5; px < X1; px += 1.0) {
    const float fx = float(px);
    float ua = 0, ub = 0;
    // Stores ua for the whole column while testing it. An unrotated sprite that misses the column
    // rules out every row at once.
    if (!rotA && !a.InU(ua = a.U(fx))) continue;
    if (!rotB && !b.InU(ub = b.U(fx))) continue;
    for (double py = Y0 + 0.5; py < Y1; py += 1.0) {
      const float fy = float(py);
      float va;
      if (rotA) {
        // For a turned sprite both coordinates depend on both room axes, so they are worked out
        // afresh for each sample.
        ua = a.RotU(fx - a.x, fy - a.y);
        va = a.RotV(fx - a.x, fy - a.y);
        if (!a.InU(ua)) continue;
      } else {
        va = a.V(fy);
      }
      if (!a.InV(va) || !a.Hit(ua, va)) continue;
      float vb;
      if (rotB) {
        ub = b.RotU(fx - b.x, fy - b.y);
        vb = b.RotV(fx - b.x, fy - b.y);
        if (!b.InU(ub)) continue;
      } else {
        vb = b.V(fy);
      }
      if (b.InV(vb) && b.Hit(ub, vb)) return true;
    }
  }
  return false;
}

bool CSprite::PreciseCollisionSpriteCompat(int32_t frame1, const SpriteBox& box1, const CSprite* sprite2,
                                           int32_t frame2, const SpriteBox& box2, float x1, float y1, float xscale1,
                                           float yscale1, float angle1, float x2, float y2, float xscale2,
                                           float yscale2, float angle2) const {
  PreciseCollisionMarker marker;
  if (!sprite2 || num_subimages < 1 || sprite2->num_subimages < 1) return false;
  if (xscale1 == 0 || yscale1 == 0 || xscale2 == 0 || yscale2 == 0) return false;
  int64_t X0, X1, Y0, Y1;
  if (!OverlapInt(box1, box2, &X0, &X1, &Y0, &Y1)) return false;
  // Scales within the compare epsilon of 1 count as unit scale and take the whole-pixel path
  // below.
  const float lo = float(1.0 - g_VMCompareEpsilon), hi = float(1.0 + g_VMCompareEpsilon);
  auto unit = [&](float s) { return s >= lo && s <= hi; };
  const bool rotated = IsRotatedEps(angle1) || IsRotatedEps(angle2);
  const uint8_t* m1 = GetMaskForFrame(frame1);
  const uint8_t* m2 = sprite2->GetMaskForFrame(frame2);
  if (!rotated && unit(xscale1) && unit(yscale1) && unit(xscale2) && unit(yscale2)) {
    // Folds offset and rounded position into one number to add to each sample. With xoffset = 4
    // and x1 = 10.5, which rounds to the even 10, ox1 is -6, and the sample i = 10 reads pixel 4.
    const float ox1 = float(xoffset) - RoundEven(x1), oy1 = float(yoffset) - RoundEven(y1);
    const float ox2 = float(sprite2->xoffset) - RoundEven(x2), oy2 = float(sprite2->yoffset) - RoundEven(y2);
    for (int64_t i = X0; i <= X1; ++i)
      for (int64_t j = Y0; j <= Y1; ++j)
        if (MaskHit(m1, false, float(i) + ox1, float(j) + oy1, 1, 1) &&
            sprite2->MaskHit(m2, false, float(i) + ox2, float(j) + oy2, 1, 1))
          return true;
    return false;
  }
  // A mirrored sprite lies on the far side of its position, so the reference moves back one pixel.
  // With x = 10, xoffset = 0 and scale -1, sample 9 reads pixel 0 and sample 8 reads pixel 1.
  // Positions are not rounded on this path.
  const Sampler a(this, frame1, xscale1 < 0 ? x1 - 1 : x1, yscale1 < 0 ? y1 - 1 : y1, xscale1, yscale1, angle1);
  const Sampler b(sprite2, frame2, xscale2 < 0 ? x2 - 1 : x2, yscale2 < 0 ? y2 - 1 : y2, xscale2, yscale2, angle2);
  // Limits rotated samples to the frame. Without it a null mask would hit everywhere, and
  // truncation would pull coordinates between -1 and 0 onto pixel 0.
  auto inFrame = [](const CSprite* s, float u, float v) {
    return u >= 0 && u < float(s->width) && v >= 0 && v < float(s->height);
  };
  for (int64_t i = X0; i <= X1; ++i)
    for (int64_t j = Y0; j <= Y1; ++j) {
      const float fi = float(i), fj = float(j);
      // Both sprites use the plain mapping or both the rotated one: a turn of either sends the two
      // through RotU and RotV.
      if (!rotated) {
        if (a.Hit(a.U(fi), a.V(fj)) && b.Hit(b.U(fi), b.V(fj))) return true;
        continue;
      }
      const float ua = a.RotU(fi - a.x, fj - a.y), va = a.RotV(fi - a.x, fj - a.y);
      if (!inFrame(this, ua, va)) continue;
      const float ub = b.RotU(fi - b.x, fj - b.y), vb = b.RotV(fi - b.x, fj - b.y);
      if (!inFrame(sprite2, ub, vb)) continue;
      if (a.Hit(ua, va) && b.Hit(ub, vb)) return true;
    }
  return false;
}

// ---- Points ----

namespace {
// Takes the point relative to the position, so the sampler sits at the origin. There is no bounds
// test here; a null mask makes every point hit.
bool PointHit(const CSprite* s, int32_t frame, float dx, float dy, float xscale, float yscale, float angle) {
  const Sampler a(s, frame, 0, 0, xscale, yscale, angle);
  if (!IsRotatedFixed(angle)) return a.Hit(a.U(dx), a.V(dy), true);
  return a.Hit(a.RotU(dx, dy), a.RotV(dx, dy), true);
}
}  // namespace

bool CSprite::PreciseCollisionPoint(int32_t frame, const SpriteBox&, int32_t x, int32_t y, float xscale, float yscale,
                                    float angle, float px, float py) const {
  if (num_subimages < 1) return false;
  return PointHit(this, frame, px - float(x), py - float(y), xscale, yscale, angle);
}

bool CSprite::PreciseCollisionPointCompat(int32_t frame, const SpriteBox&, int32_t x, int32_t y, int32_t px,
                                          int32_t py, float xscale, float yscale, float angle) const {
  if (num_subimages < 1) return false;
  // Adding half a pixel samples the centre of the point's pixel: px = 12 against x = 10 gives 2.5,
  // which at scale 2 is 1.25 + xoffset.
  return PointHit(this, frame, float(px) - (float(x) - 0.5f), float(py) - (float(y) - 0.5f), xscale, yscale, angle);
}

// ---- Rectangles and ellipses ----

bool CSprite::PreciseCollisionRectangle(int32_t frame, const SpriteBox& box, const SpriteBox& rect, float x, float y,
                                        float xscale, float yscale, float angle) const {
  if (num_subimages < 1) return false;
  const Sampler a(this, frame, x, y, xscale, yscale, angle);
  // Answers before the two boxes are compared, so for a sprite without a mask the caller must
  // already know that they meet.
  if (!a.mask) return true;
  double X0, X1, Y0, Y1;
  if (!Overlap(box, rect, &X0, &X1, &Y0, &Y1)) return false;
  const bool rotated = IsRotatedEps(angle);
  for (double px = X0 + 0.5; px < X1; px += 1.0) {
    const float fx = float(px);
    // The overlap was rounded outward, so centres just past a fractional edge are dropped here:
    // for a rectangle ending at 3.2, the centre 3.5 doesn't count. The rows get the same check in
    // the hit test below.
    if (!(rect.left <= fx && fx <= rect.right)) continue;
    const float u = rotated ? 0 : a.U(fx);
    if (!rotated && !a.InU(u)) continue;
    for (double py = Y0 + 0.5; py < Y1; py += 1.0) {
      const float fy = float(py);
      float su = u, sv;
      if (rotated) {
        su = a.RotU(fx - x, fy - y);
        sv = a.RotV(fx - x, fy - y);
        if (!a.InU(su)) continue;
      } else {
        sv = a.V(fy);
      }
      if (a.InV(sv) && a.Hit(su, sv) && rect.top <= fy && fy <= rect.bottom) return true;
    }
  }
  return false;
}

namespace {

// The integer samples of the overlap of the instance box and `area` (inclusive) that `keep`
// accepts, tested in the compatibility form: at unit scale without rotation the sample minus the
// position (less `unitShift`) is the local point; otherwise the rotation mapping from the centre
// of the sample's pixel, with floors.
template <class Keep>
bool CompatAreaHit(const CSprite& s, int32_t frame, const SpriteBox& box, int32_t x, int32_t y, const SpriteBox& area,
                   float xscale, float yscale, float angle, float unitShift, Keep&& keep) {
  if (s.num_subimages < 1) return false;
  // Moving the position back half a pixel makes i - a.x equal to i - x + 0.5, the centre of the
  // sample's pixel.
  const Sampler a(&s, frame, float(x) - 0.5f, float(y) - 0.5f, xscale, yscale, angle);
  if (!a.mask) return true;
  int64_t X0, X1, Y0, Y1;
  if (!OverlapInt(box, area, &X0, &X1, &Y0, &Y1)) return false;
  // Needs scales of exactly 1, with no epsilon. The unit path truncates the local point, while the
  // other floors it.
  const bool unit = xscale == 1 && yscale == 1 && !IsRotatedFixed(angle);
  for (int64_t i = X0; i <= X1; ++i)
    for (int64_t j = Y0; j <= Y1; ++j) {
      if (!keep(float(i), float(j))) continue;
      const float dx = float(i) - a.x, dy = float(j) - a.y;
      // The shift shows just before the origin. With xoffset = 0 and i = x - 1, shift 0 gives
      // -0.5, which truncates to pixel 0, while shift 0.5 gives -1, which misses a box starting at
      // 0.
      const bool hit = unit ? s.MaskHit(a.mask, false, dx - unitShift + float(s.xoffset),
                                        dy - unitShift + float(s.yoffset), 1, 1)
                            : a.Hit(a.RotU(dx, dy), a.RotV(dx, dy), true);
      if (hit) return true;
    }
  return false;
}

}  // namespace

bool CSprite::PreciseCollisionRectangleCompat(int32_t frame, const SpriteBox& box, int32_t x, int32_t y,
                                              const SpriteBox& rect, float xscale, float yscale, float angle) const {
  // The overlap range is already limited to the rectangle, so no further filter is needed.
  return CompatAreaHit(*this, frame, box, x, y, rect, xscale, yscale, angle, 0.0f, [](float, float) { return true; });
}

// The unit form measures from the position itself rather than its pixel's centre.
bool CSprite::PreciseCollisionEllipse(int32_t frame, const SpriteBox& box, int32_t x, int32_t y,
                                      const SpriteBox& ellipse, float xscale, float yscale, float angle) const {
  // The ellipse's box limits the sample range, and this then drops the samples in its corners. It
  // sees whole room coordinates, not pixel centres.
  const EllipseArea area(ellipse);
  return CompatAreaHit(*this, frame, box, x, y, ellipse, xscale, yscale, angle, 0.5f,
                       [&](float i, float j) { return area.Contains(i, j); });
}

// ---- Lines ----

bool CSprite::PreciseCollisionLine(int32_t frame, const SpriteBox& box, float x, float y, float xscale, float yscale,
                                   float angle, float x1, float y1, float x2, float y2) const {
  if (num_subimages < 1) return false;
  const Sampler a(this, frame, x, y, xscale, yscale, angle);
  if (!a.mask) return true;
  // A single point has no major axis, and the interpolation below would divide zero by zero.
  if (x1 == x2 && y1 == y2)
    return PreciseCollisionPoint(frame, box, int32_t(Limit(x)), int32_t(Limit(y)), xscale, yscale, angle, x1, y1);
  if (!Finite(box) || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
    return false;
  // Stepping along the longer axis moves the other coordinate by at most 1 per step, so the walk
  // leaves no gaps. It also keeps mb - ma nonzero, since the ends differ.
  const bool alongX = fabsf(x2 - x1) >= fabsf(y2 - y1);
  // Order the ends along the major axis; the other coordinate is interpolated from the first.
  float ma = alongX ? x1 : y1, mb = alongX ? x2 : y2, oa = alongX ? y1 : x1, ob = alongX ? y2 : x2;
  // Both coordinates swap together, so oa still belongs to ma and the interpolation stays on the
  // same line.
  if (mb < ma) std::swap(ma, mb), std::swap(oa, ob);
  const float lo = alongX ? box.left : box.top, hi = alongX ? box.right : box.bottom;
  const float end = fminf(hi, mb);
  // Clips the walk to the box along the major axis; samples off the mask on the other axis fail in
  // MaskHit. For a line from (0, 0) to (10, 5) and a box starting at x = 4, the samples are (4,
  // 2), (5, 2.5) and so on.
  const float start = fmaxf(lo, ma);
  for (float t = start, n = 0; t <= end && n < kMaxSteps; t += 1.0f, ++n) {
    const float o = oa + (t - ma) * (ob - oa) / (mb - ma);
    const float dx = (alongX ? t : o) - x, dy = (alongX ? o : t) - y;
    if (a.Hit(a.RotU(dx, dy), a.RotV(dx, dy), true)) return true;
  }
  return false;
}

bool CSprite::PreciseCollisionLineCompat(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, int32_t x1,
                                         int32_t y1, int32_t x2, int32_t y2, float xscale, float yscale,
                                         float angle) const {
  if (num_subimages < 1) return false;
  const Sampler a(this, frame, float(x) - 0.5f, float(y) - 0.5f, xscale, yscale, angle);
  if (!a.mask) return true;
  // A vertical line becomes a rectangle of zero width, which the inclusive integer samples still
  // cover as one column. Past this branch both differences are nonzero, so the division below is
  // defined.
  if (x1 == x2 || y1 == y2) {
    const SpriteBox rect{float(x1), float(std::min(y1, y2)), float(x2), float(std::max(y1, y2))};
    return PreciseCollisionRectangleCompat(frame, box, x, y, rect, xscale, yscale, angle);
  }
  if (!Finite(box)) return false;
  // Widened to 64 bits because the difference of two 32-bit coordinates can overflow. Equal
  // lengths walk along x.
  const bool alongY = std::abs(int64_t(x2) - x1) < std::abs(int64_t(y2) - y1);
  float ma = float(alongY ? y1 : x1), mb = float(alongY ? y2 : x2), oa = float(alongY ? x1 : y1),
        ob = float(alongY ? x2 : y2);
  if (mb < ma) std::swap(ma, mb), std::swap(oa, ob);
  const float lo = alongY ? box.top : box.left, hi = alongY ? box.bottom : box.right;
  // The walk takes whole coordinates with both ends included. If the box and the line don't meet
  // on this axis, t0 exceeds t1 and the loop doesn't run.
  const int64_t t0 = int64_t(TruncEdge(fmaxf(lo, ma))), t1 = int64_t(TruncEdge(fminf(hi, mb)));
  for (int64_t t = t0; t <= t1; ++t) {
    const float o = oa + (float(t) - ma) * (ob - oa) / (mb - ma);
    const float dx = (alongY ? o : float(t)) - a.x, dy = (alongY ? float(t) : o) - a.y;
    if (a.Hit(a.RotU(dx, dy), a.RotV(dx, dy), true)) return true;
  }
  return false;
}

// ---- Tiles ----

bool CSprite::PreciseCollisionTile(int32_t frame, const SpriteBox& box, const TileCorner tile_corners[4],
                                   const TileCorner source_corners[4], const uint8_t* tileMask,
                                   const CSprite* tileset, float x, float y, float xscale, float yscale,
                                   float angle) const {
  PreciseCollisionMarker marker;
  double X0, X1, Y0, Y1;
  if (!Overlap(box, TileRect(tile_corners), &X0, &X1, &Y0, &Y1)) return false;
  Sampler a(this, frame, x, y, xscale, yscale, angle);
  // For this kind the local bounds are cut to the frame, so a bounding box reaching past the image
  // accepts no samples there.
  if (collision_kind == COLLISION_PRECISE) {
    a.lboundL = fmaxf(a.lboundL, 0), a.lboundT = fmaxf(a.lboundT, 0);
    a.lboundR = fminf(a.lboundR, float(width)), a.lboundB = fminf(a.lboundB, float(height));
  }
  const TileMap tile(tile_corners, source_corners);
  auto onTile = [&](float px, float py) { return tile.Hits(tileset, tileMask, px, py); };
  if (!IsRotatedEps(angle)) {
    for (double px = X0 + 0.5; px < X1; px += 1.0) {
      const float fx = float(px), u = a.U(fx);
      if (!a.InU(u)) continue;
      // With neither mask there is no bit to read, so the first column inside the sprite's bounds
      // decides.
      if (!a.mask && !tileMask) return true;
      for (double py = Y0 + 0.5; py < Y1; py += 1.0) {
        const float fy = float(py);
        // A tile without a mask is solid across the overlap, so only the sprite's bit is asked
        // for. MaskHit checks the row against the box itself.
        if (a.mask && !tileMask) {
          if (a.Hit(u, a.V(fy))) return true;
          continue;
        }
        // Tests the sprite before the tile. With no sprite mask the tile's bit alone decides.
        if (a.mask && (!a.InV(a.V(fy)) || !a.Hit(u, a.V(fy)))) continue;
        if (onTile(fx, fy)) return true;
      }
    }
    return false;
  }
  for (double px = X0 + 0.5; px < X1; px += 1.0)
    for (double py = Y0 + 0.5; py < Y1; py += 1.0) {
      const float fx = float(px), fy = float(py);
      const float u = a.RotU(fx - x, fy - y), v = a.RotV(fx - x, fy - y);
      // A null mask on either side passes its own test, so this one line serves every combination
      // of masks.
      if (a.InU(u) && a.InV(v) && a.Hit(u, v) && onTile(fx, fy)) return true;
    }
  return false;
}

namespace {

// Pixel centres of the overlap of `area` and the tile (the far ends included when `inclusive`)
// that `keep` accepts, lying on the tile where its mask bit is set.
template <class Keep>
bool TileAreaHit(const CSprite* tileset, const uint8_t* tileMask, const TileCorner tile_corners[4],
                 const TileCorner source_corners[4], const SpriteBox& area, bool inclusive, Keep&& keep) {
  PreciseCollisionMarker marker;
  double X0, X1, Y0, Y1;
  if (!Overlap(area, TileRect(tile_corners), &X0, &X1, &Y0, &Y1)) return false;
  // Built after the overlap check, then asked last for each sample, so the mapping is worked out
  // only for centres that the caller's filter keeps.
  const TileMap tile(tile_corners, source_corners);
  for (double px = X0 + 0.5; px < X1 || (inclusive && px <= X1); px += 1.0)
    for (double py = Y0 + 0.5; py < Y1 || (inclusive && py <= Y1); py += 1.0)
      if (keep(float(px), float(py)) && tile.Hits(tileset, tileMask, float(px), float(py))) return true;
  return false;
}

}  // namespace

bool CSprite::TileMaskCollisionRectangle(const CSprite* tileset, const uint8_t* tileMask,
                                         const TileCorner tile_corners[4], const TileCorner source_corners[4],
                                         float left, float top, float right, float bottom) {
  // Nothing rechecks the rectangle's own edges after the outward rounding, so an area ending at
  // 3.2 still tests the centre 3.5 if the tile reaches that far.
  return TileAreaHit(tileset, tileMask, tile_corners, source_corners, {left, top, right, bottom}, false,
                     [](float, float) { return true; });
}

bool Tile_CollisionEllipse(const TileCorner tile_corners[4], float left, float top, float right, float bottom) {
  const SpriteBox tileRect = TileRect(tile_corners), e{left, top, right, bottom};
  if (!Finite(tileRect) || !Finite(e)) return false;
  const EllipseArea ellipse(e);
  // Samples whole coordinates, not pixel centres, and includes the far end: a tile from 0 to 16
  // and an ellipse from 10 to 30 give x from 10 to 16.
  const int64_t x0 = int64_t(FloorEdge(fmaxf(tileRect.left, left)) + 0.5), x1 = int64_t(CeilEdge(fminf(tileRect.right, right)));
  const int64_t y0 = int64_t(FloorEdge(fmaxf(tileRect.top, top)) + 0.5), y1 = int64_t(CeilEdge(fminf(tileRect.bottom, bottom)));
  for (int64_t x = x0; x <= x1; ++x)
    for (int64_t y = y0; y <= y1; ++y)
      if (ellipse.Contains(float(x), float(y))) return true;
  return false;
}

bool CSprite::TileMaskCollisionEllipse(const CSprite* tileset, const uint8_t* tileMask,
                                       const TileCorner tile_corners[4], const TileCorner source_corners[4],
                                       float left, float top, float right, float bottom) {
  // Unlike the maskless tile ellipse test, this one is asked about pixel centres.
  const EllipseArea ellipse({left, top, right, bottom});
  return TileAreaHit(tileset, tileMask, tile_corners, source_corners, {left, top, right, bottom}, true,
                     [&](float x, float y) { return ellipse.Contains(x, y); });
}

bool Tile_CollisionLine(const TileCorner tile_corners[4], float x1, float y1, float x2, float y2) {
  const float L = tile_corners[0].x, T = tile_corners[0].y, R = tile_corners[1].x, B = tile_corners[2].y;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
  // A single point uses half-open edges, so it belongs to one of two adjoining tiles. The walks
  // below accept both edges.
  if (x1 == x2 && y1 == y2) return L <= x1 && x1 < R && T <= y1 && y1 < B;
  if (fabsf(x2 - x1) >= fabsf(y2 - y1)) {
    // x1 <= x2 is a precondition on this path; the walk along y orders its ends itself.
    const int64_t t0 = int64_t(TruncEdge(fmaxf(L, x1))), t1 = int64_t(TruncEdge(fminf(R, x2)));
    if (float(t0) < L || float(t0) > R) return false;
    for (int64_t t = t0; t <= t1; ++t) {
      const float y = y1 + (float(t) - x1) * (y2 - y1) / (x2 - x1);
      if (T <= y && y <= B) return true;
    }
    return false;
  }
  // The swap lets t rise from the upper end; y2 - y1 is nonzero here because y is the longer axis.
  if (y2 < y1) std::swap(x1, x2), std::swap(y1, y2);
  const int64_t t0 = int64_t(TruncEdge(fmaxf(T, y1))), t1 = int64_t(TruncEdge(fminf(B, y2)));
  for (int64_t t = t0; t <= t1; ++t) {
    const float x = x1 + (float(t) - y1) * (x2 - x1) / (y2 - y1);
    if (L <= x && x <= R) return true;
  }
  return false;
}

bool CSprite::TileMaskCollisionLine(const CSprite* tileset, const uint8_t* tileMask, const TileCorner tile_corners[4],
                                    const TileCorner source_corners[4], float x1, float y1, float x2, float y2) {
  const TileMap tile(tile_corners, source_corners);
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
  // One point: its pixel on the tile (inclusive of the far edge, which tests the last pixel).
  auto point = [&](float px, float py) {
    float su = tile.SU(px, py), sv = tile.SV(px, py);
    if (!(tile.minU <= su && su <= tile.maxU && tile.minV <= sv && sv <= tile.maxV)) return false;
    su = truncf(su), sv = truncf(sv);
    // The far edge is allowed in but has no pixel of its own: with source x from 64 to 80, su = 80
    // reads pixel 79.
    if (su == truncf(tile.maxU)) su = truncf(tile.maxU - 1);
    if (sv == truncf(tile.maxV)) sv = truncf(tile.maxV - 1);
    return !tileMask || tileset->MaskHit(tileMask, false, su, sv, 1, 1);
  };
  if (x1 == x2 && y1 == y2) return point(x1, y1);
  const float L = tile_corners[0].x, T = tile_corners[0].y, R = tile_corners[1].x, B = tile_corners[2].y;
  if (fabsf(x2 - x1) >= fabsf(y2 - y1)) {
    const int64_t t0 = int64_t(TruncEdge(fmaxf(L, x1))), t1 = int64_t(TruncEdge(fminf(R, x2)));
    for (int64_t t = t0; t <= t1; ++t)
      if (point(float(t), y1 + (float(t) - x1) * (y2 - y1) / (x2 - x1))) return true;
    return false;
  }
  if (y2 < y1) std::swap(x1, x2), std::swap(y1, y2);
  const float end = fminf(B, y2);
  // Starts at the clipped top without rounding, so a line from y = 2.3 samples 2.3, 3.3 and so on,
  // while the walk along x uses whole coordinates.
  for (float t = fmaxf(T, y1), n = 0; t <= end && n < kMaxSteps; t += 1.0f, ++n)
    if (point(x1 + (t - y1) * (x2 - x1) / (y2 - y1), t)) return true;
  return false;
}

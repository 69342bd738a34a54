// Skeleton bounds (bounding-box polygons and their box) and the triangle clipper.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "skeleton/Skeleton.h"

namespace skel {

// ---- Polygons ----
bool BoundsPolygon::ContainsPoint(float x, float y) const {
  // Vertices are flat x, y pairs. With none, n - 1 wraps around but the loop never runs, and the
  // answer is false.
  const size_t n = vertices.size() / 2;
  bool inside = false;
  // j trails i by one corner, starting at the last, so the closing edge is tested too.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const float xi = vertices[i * 2], yi = vertices[i * 2 + 1];
    const float xj = vertices[j * 2], yj = vertices[j * 2 + 1];
    // Counts edges crossing the point's height to its left; an odd count means inside. Each edge
    // includes only its upper end, so a shared corner is not counted twice, and level edges drop
    // out before the division by yj - yi. In a square from 0 to 10, the point (5, 5) has only the
    // edge at x = 0 on its left, so it is inside.
    if ((yi < y && yj >= y) || (yj < y && yi >= y))
      if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
  }
  return inside;
}

bool SegmentsCross(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
  const float d = (x2 - x1) * (y4 - y3) - (y2 - y1) * (x4 - x3);
  // Parallel segments count as not crossing, even when they overlap on one line.
  if (d == 0) return false;
  // t and u are the crossing's fractions along the first and second segment; both must lie in 0 to
  // 1, ends included. For (0,0)-(10,0) and (5,-5)-(5,5), d is 100 and both are 0.5.
  const float t = ((x3 - x1) * (y4 - y3) - (y3 - y1) * (x4 - x3)) / d;
  const float u = ((x3 - x1) * (y2 - y1) - (y3 - y1) * (x2 - x1)) / d;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

bool BoundsPolygon::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  const size_t n = vertices.size() / 2;
  if (n < 2) return false;
  // Only edges are tested, so a segment wholly inside the polygon gives false.
  for (size_t i = 0, j = n - 1; i < n; j = i++)
    if (SegmentsCross(x1, y1, x2, y2, vertices[j * 2], vertices[j * 2 + 1], vertices[i * 2], vertices[i * 2 + 1]))
      return true;
  return false;
}

// ---- Bounds ----
void SkeletonBounds::Update(const Skeleton& skeleton, bool updateBox) {
  // boundingBoxes and polygons are filled in step, so one index names the same box in both; the
  // hit tests rely on this.
  boundingBoxes.clear();
  size_t used = 0;
  for (const Slot* slot : skeleton.drawOrder) {
    if (!slot->bone.active || !slot->attachment || slot->attachment->type != AttachmentType::BoundingBox) continue;
    auto* box = static_cast<BoundingBoxAttachment*>(slot->attachment);
    boundingBoxes.push_back(box);
    // Existing polygons are reused to keep their vertex storage between updates; the resize after
    // the loop drops those left over.
    if (polygons.size() <= used) polygons.emplace_back();
    BoundsPolygon& p = polygons[used++];
    p.vertices.resize(size_t(box->worldVerticesLength));
    box->ComputeWorldVertices(*slot, p.vertices.data());
  }
  polygons.resize(used);
  // Without updateBox the box keeps its earlier values, and the Box tests then answer for that
  // older pose.
  if (updateBox) ComputeBox();
}

void SkeletonBounds::ComputeBox() {
  // The box starts inside out so the first vertex sets all four sides. If there is no vertex it
  // stays so, and x0 > x1 then turns it into zeros.
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  for (const auto& p : polygons)
    for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
      x0 = std::min(x0, p.vertices[i]), x1 = std::max(x1, p.vertices[i]);
      y0 = std::min(y0, p.vertices[i + 1]), y1 = std::max(y1, p.vertices[i + 1]);
    }
  if (x0 > x1) x0 = y0 = x1 = y1 = 0;
  minX = x0, minY = y0, maxX = x1, maxY = y1;
}

bool SkeletonBounds::BoxContainsPoint(float x, float y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }

bool SkeletonBounds::BoxIntersectsSegment(float x1, float y1, float x2, float y2) const {
  // Both ends on or beyond the same side is a miss, so a segment running along the border does not
  // count: with maxX 10, (10,2)-(10,8) returns false.
  if ((x1 <= minX && x2 <= minX) || (y1 <= minY && y2 <= minY) || (x1 >= maxX && x2 >= maxX) ||
      (y1 >= maxY && y2 >= maxY))
    return false;
  return BoxContainsPoint(x1, y1) || BoxContainsPoint(x2, y2) || SegmentsCross(x1, y1, x2, y2, minX, minY, maxX, minY) ||
         SegmentsCross(x1, y1, x2, y2, maxX, minY, maxX, maxY) ||
         SegmentsCross(x1, y1, x2, y2, maxX, maxY, minX, maxY) || SegmentsCross(x1, y1, x2, y2, minX, maxY, minX, minY);
}

BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float x, float y) const {
  // Polygons are in draw order, so where boxes overlap the one drawn first is returned. The outer
  // box is not consulted here.
  for (size_t i = 0; i < polygons.size(); ++i)
    if (polygons[i].ContainsPoint(x, y)) return boundingBoxes[i];
  return nullptr;
}

BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (size_t i = 0; i < polygons.size(); ++i)
    if (polygons[i].IntersectsSegment(x1, y1, x2, y2)) return boundingBoxes[i];
  return nullptr;
}

// ---- Clipping ----
namespace {
// Twice the signed area of a, b, c: positive when c lies to the left of the line from a to b with
// y up, zero when all three are in line.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Ear clipping of a simple polygon into counter-clockwise triangles.
std::vector<float> Triangulate(std::vector<float> poly) {
  std::vector<float> out;
  size_t n = poly.size() / 2;
  if (n < 3) return out;
  float area = 0;
  // Sums twice the signed area; its sign gives the winding.
  for (size_t i = 0, j = n - 1; i < n; j = i++) area += poly[j * 2] * poly[i * 2 + 1] - poly[i * 2] * poly[j * 2 + 1];
  if (area < 0)  // make it counter-clockwise
    for (size_t i = 0; i < n / 2; ++i) {
      std::swap(poly[i * 2], poly[(n - 1 - i) * 2]);
      std::swap(poly[i * 2 + 1], poly[(n - 1 - i) * 2 + 1]);
    }
  // Corners still uncut, as indices into poly. Cutting erases from this list only, so the other
  // indices stay valid.
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  size_t guard = 0;
  while (idx.size() > 3 && guard++ < n * n) {
    bool cut = false;
    for (size_t i = 0; i < idx.size(); ++i) {
      // Adding the size before subtracting 1 keeps the unsigned index from wrapping at i = 0.
      const size_t a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i], c = idx[(i + 1) % idx.size()];
      const float ax = poly[a * 2], ay = poly[a * 2 + 1], bx = poly[b * 2], by = poly[b * 2 + 1];
      const float cx = poly[c * 2], cy = poly[c * 2 + 1];
      if (Cross(ax, ay, bx, by, cx, cy) <= 0) continue;  // reflex corner
      bool ear = true;
      for (size_t k : idx) {
        if (k == a || k == b || k == c) continue;
        const float px = poly[k * 2], py = poly[k * 2 + 1];
        // A corner inside or on the border of the candidate triangle blocks the cut, because the
        // triangle could then cover area outside the polygon.
        if (Cross(ax, ay, bx, by, px, py) >= 0 && Cross(bx, by, cx, cy, px, py) >= 0 &&
            Cross(cx, cy, ax, ay, px, py) >= 0) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      out.insert(out.end(), {ax, ay, bx, by, cx, cy});
      idx.erase(idx.begin() + std::ptrdiff_t(i));
      cut = true;
      // idx has changed, so the search starts again from its first corner.
      break;
    }
    if (!cut) break;  // not simple: keep what was cut
  }
  // Three corners left form the last triangle: a square gives one ear plus this one, 12 floats in
  // all. If cutting stopped early, the remaining corners are left out.
  if (idx.size() == 3) {
    for (size_t k : idx) out.insert(out.end(), {poly[k * 2], poly[k * 2 + 1]});
  }
  return out;
}

// Carries texture coordinates with the position so both are interpolated at a cut.
struct ClipVertex {
  float x, y, u, v;
};

// Sutherland-Hodgman against one counter-clockwise triangle.
std::vector<ClipVertex> ClipAgainst(std::vector<ClipVertex> in, const float* t) {
  // Each edge cuts what the previous one left, so a triangle can grow to at most six corners.
  for (int e = 0; e < 3 && !in.empty(); ++e) {
    const float ax = t[e * 2], ay = t[e * 2 + 1], bx = t[((e + 1) % 3) * 2], by = t[((e + 1) % 3) * 2 + 1];
    std::vector<ClipVertex> out;
    for (size_t i = 0; i < in.size(); ++i) {
      const ClipVertex& p = in[i];
      const ClipVertex& q = in[(i + 1) % in.size()];
      const float dp = Cross(ax, ay, bx, by, p.x, p.y), dq = Cross(ax, ay, bx, by, q.x, q.y);
      if (dp >= 0) out.push_back(p);
      if ((dp >= 0) != (dq >= 0)) {
        // One of dp and dq is negative and the other is not, so the divisor cannot be zero. With
        // dp 3 and dq -1 the cut is 0.75 of the way from p to q.
        const float s = dp / (dp - dq);
        out.push_back({p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s, p.u + (q.u - p.u) * s, p.v + (q.v - p.v) * s});
      }
    }
    in = std::move(out);
  }
  return in;
}
}  // namespace

void SkeletonClipping::ClipStart(const Slot& slot, const ClippingAttachment& clip) {
  // The clip already running wins; another start is ignored until ClipEnd.
  if (m_Active) return;
  const int32_t n = clip.worldVerticesLength;
  if (n < 6) return;
  std::vector<float> world(static_cast<size_t>(n));
  clip.ComputeWorldVertices(slot, world.data());
  m_Pieces = Triangulate(std::move(world));
  // With no pieces clipping stays off, rather than active with nothing to show.
  if (m_Pieces.empty()) return;
  m_Active = true;
  m_EndSlot = clip.endSlot;
}

void SkeletonClipping::ClipEnd(const Slot& slot) {
  // Meant to be called with each slot; only the clip's end slot stops it.
  if (m_Active && m_EndSlot == slot.data.index) ClipEnd();
}

void SkeletonClipping::ClipEnd() {
  m_Active = false;
  m_EndSlot = -1;
  m_Pieces.clear();
  // The output goes too, so clipped results must be used before the clip ends.
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
}

void SkeletonClipping::ClipTriangles(const float* vertices, const uint16_t* triangles, size_t count, const float* uvs,
                                     int stride) {
  clippedVertices.clear();
  clippedUVs.clear();
  clippedTriangles.clear();
  for (size_t i = 0; i + 2 < count; i += 3) {
    std::vector<ClipVertex> tri(3);
    for (int k = 0; k < 3; ++k) {
      const size_t v = triangles[i + size_t(k)];
      // stride counts floats from one position to the next, while uvs are packed in pairs: at
      // stride 2, vertex 3 reads floats 6 and 7 of both.
      tri[size_t(k)] = {vertices[v * size_t(stride)], vertices[v * size_t(stride) + 1], uvs[v * 2], uvs[v * 2 + 1]};
    }
    // Clip against each convex piece; keep the triangle's winding.
    for (size_t p = 0; p + 5 < m_Pieces.size(); p += 6) {
      std::vector<ClipVertex> poly = ClipAgainst(tri, &m_Pieces[p]);
      if (poly.size() < 3) continue;
      // Indices are 16-bit, so the output stops at 65535 vertices, keeping what was already added.
      if (clippedVertices.size() / 2 + poly.size() > 65535) return;
      const uint16_t base = uint16_t(clippedVertices.size() / 2);
      for (const ClipVertex& cv : poly) {
        clippedVertices.push_back(cv.x), clippedVertices.push_back(cv.y);
        clippedUVs.push_back(cv.u), clippedUVs.push_back(cv.v);
      }
      // The cut polygon is convex, so a fan from its first corner covers it: five corners give
      // (0,1,2), (0,2,3) and (0,3,4), offset by base.
      for (size_t k = 1; k + 1 < poly.size(); ++k)
        clippedTriangles.insert(clippedTriangles.end(), {base, uint16_t(base + k), uint16_t(base + k + 1)});
    }
  }
}

}  // namespace skel

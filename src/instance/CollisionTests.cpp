// Whether an instance touches a point, a rectangle, an ellipse, a segment or another instance.
// Every test runs its cheapest stage first: the bounding box, then the turned box of a sprite
// with a rotated-rectangle mask, then the skeleton or per-pixel mask. Boxes without a finer shape
// must share a pixel centre on both axes unless the collision compatibility switch is on, in
// which case the box edges count as whole pixels (margins e and m below).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "instance/CollisionShapes.h"
#include "instance/Instance.h"
#include "runner/Option_Main.h"
#include "runner/Services.h"

namespace {

// Deactivation is left out of this mask, unlike the one the event pass uses, so a deactivated
// instance can still test as touching. HandlePair checks IFLAG_DEACTIVATED itself for that reason.
constexpr uint32_t kNeverCollides = uint32_t(IFLAG_MARKED) | IFLAG_DESTROY_PENDING;

bool Compat() { return g_Options.collisionCompatibility; }
// Box margins: under the switch a box edge is an inclusive pixel.
float MarginE() { return Compat() ? 1.0f : 0.0f; }
// Off the switch the margin is slightly negative, so the strict comparisons need a real overlap,
// not one of rounding noise. For edges above 256, float spacing exceeds twice the margin and the
// subtraction changes nothing; the strict comparison alone then excludes touching edges.
float MarginM() { return Compat() ? 1.0f : -0.00001f; }

// A mask index of 0 or more replaces the sprite for every shape question. The result can be null,
// so callers pass it through Usable before reading it.
CSprite* CollisionSprite(const CInstance* i) { return Sprite_Get(i->m_MaskIndex >= 0 ? i->m_MaskIndex : i->m_SpriteIndex); }
bool Usable(const CSprite* s) { return s && s->num_subimages > 0; }

SpriteBox BoxOf(const CInstance* i) { return {i->m_BBoxLeft, i->m_BBoxTop, i->m_BBoxRight, i->m_BBoxBottom}; }
// Truncates towards zero, so 2.9 gives frame 2 and -0.5 gives 0. The index is not wrapped to the
// sprite's frame count here.
int Frame(const CInstance* i) { return Collision_TruncToInt(i->m_ImageIndex); }

CSkeletonInstance* SkeletonOf(void* state) { return static_cast<CSkeletonInstance*>(state); }

// Remembers whether profiling was on at entry, so the end marker is sent exactly when a start
// marker was, even if profiling is switched during the test or the test returns early.
struct ProfileScope {
  ProfileScope(int32_t kind, int32_t id) : m_On(Profiler_IsProfiling()) {
    if (m_On) Profiler_Marker(kind, id);
  }
  ~ProfileScope() {
    if (m_On) Profiler_MarkerEnd();
  }
  bool m_On;
};

// ---- Separating axes ----

struct Axis {
  float x, y;
};
// Unit vector at right angles to the edge. Two equal points give 0/0, a NaN axis; every comparison
// with it is false, so such an axis never separates anything and the other axes decide.
Axis EdgeNormal(OrientedBoxPoint a, OrientedBoxPoint b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  return {-dy / len, dx / len};
}
float Dot(Axis axis, OrientedBoxPoint p) { return p.x * axis.x + p.y * axis.y; }
// Interval the points cover along the axis. It starts from the first point, so count must be at
// least 1.
void Project(Axis axis, const OrientedBoxPoint* points, int count, float* lo, float* hi) {
  float mn = Dot(axis, points[0]), mx = mn;
  for (int k = 1; k < count; ++k) {
    const float d = Dot(axis, points[k]);
    mn = std::min(mn, d);
    mx = std::max(mx, d);
  }
  *lo = mn, *hi = mx;
}
// Disjoint only when one interval ends strictly before the other begins.
bool Separates(Axis axis, const OrientedBoxPoint* a, int na, const OrientedBoxPoint* b, int nb) {
  float alo, ahi, blo, bhi;
  Project(axis, a, na, &alo, &ahi);
  Project(axis, b, nb, &blo, &bhi);
  return ahi < blo || bhi < alo;
}

}  // namespace

// NaN must be caught first, because it would fail both range checks and reach the conversion.
// 2147483520 is the largest float below 2^31, so it already counts as saturated. nearbyint follows
// the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
int Collision_RoundToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int(std::nearbyint(v));
}

// Drops the fraction: 2.7 gives 2 where Collision_RoundToInt gives 3, and -1.7 gives -1.
int Collision_TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int(v);
}

// One separating axis is enough to prove a gap. With boxes (0,0)-(2,2) and (3,0)-(5,2), the first
// edge's normal sees 0..2 against 0..2, but the second's sees -2..0 against -5..-3, so the result
// is false.
bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b) {
  const Axis axes[4] = {EdgeNormal(a.p[0], a.p[1]), EdgeNormal(a.p[1], a.p[2]), EdgeNormal(b.p[0], b.p[1]),
                        EdgeNormal(b.p[1], b.p[2])};
  for (const Axis& axis : axes)
    if (Separates(axis, a.p, 4, b.p, 4)) return false;
  return true;
}

// Compares the point with the box's interval along each of its two axes, which saves turning the
// point back into the box's own space.
bool OrientedBox_ContainsPoint(const OrientedBox& box, OrientedBoxPoint point) {
  for (const Axis axis : {EdgeNormal(box.p[0], box.p[1]), EdgeNormal(box.p[1], box.p[2])}) {
    float lo, hi;
    Project(axis, box.p, 4, &lo, &hi);
    const float d = Dot(axis, point);
    if (d < lo || d > hi) return false;
  }
  return true;
}

// With rx 4 and ry 2, k is 0.5: a centre at x 10 moves to 5 and the ellipse becomes a circle of
// radius 2. The normals are taken after scaling, since a turned box changes its angles. rx must
// not be 0; CollisionEllipse sends ellipses that round to no width to the rectangle test first.
bool OrientedBox_OverlapEllipse(OrientedBox& box, OrientedBoxPoint centre, float rx, float ry) {
  const float k = std::fabs(ry / rx), r = std::fabs(ry);
  for (OrientedBoxPoint& p : box.p) p.x *= k;
  centre.x *= k;
  for (const Axis axis : {EdgeNormal(box.p[0], box.p[1]), EdgeNormal(box.p[1], box.p[2])}) {
    float lo, hi;
    Project(axis, box.p, 4, &lo, &hi);
    const float c = Dot(axis, centre);
    if (c + r < lo || hi < c - r) return false;
  }
  return true;
}

// The segment's own normal catches a slanted line that passes a corner, where both box axes still
// show overlap. A segment of zero length has no usable normal and is tested as a point by the box
// axes.
bool OrientedBox_OverlapSegment(const OrientedBox& box, const OrientedBoxPoint segment[2]) {
  const Axis axes[3] = {EdgeNormal(box.p[0], box.p[1]), EdgeNormal(box.p[1], box.p[2]),
                        EdgeNormal(segment[0], segment[1])};
  for (const Axis& axis : axes)
    if (Separates(axis, box.p, 4, segment, 2)) return false;
  return true;
}

// For the box (0,0)-(10,4), the point (5,0) gives 0 + 1 and is inside, while the corner (0,0)
// gives 1 + 1 and is not. A box without width or height divides by zero, and the resulting
// infinity or NaN makes the answer false.
bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float px, float py) {
  const float cx = (x2 + x1) * 0.5f, cy = (y2 + y1) * 0.5f;
  const float hx = (x2 - x1) * 0.5f, hy = (y2 - y1) * 0.5f;
  const double u = (double(px) - cx) / hx, v = (double(py) - cy) / hy;
  return u * u + v * v <= 1.0;
}

// ---- Shared steps ----

void* CInstance::GetMaskSkeletonInstance() { return Skeleton_GetMaskSkeleton(this); }

// A mask hides the sprite's own skeleton completely. Null tells the tests to go on with the
// sprite's other collision kinds.
void* CInstance::GetCollisionSkeleton() {
  if (m_MaskIndex >= 0) return GetMaskSkeletonInstance();
  const CSprite* s = Sprite_Get(m_SpriteIndex);
  return s && s->collision_kind == COLLISION_SKELETON ? Skeleton_GetInstanceSkeleton(this) : nullptr;
}

// With takeCarry this changes the instance: the wrapped frames are handed out once. An image index
// of 0.5 with a carry of 8 gives 8.5, and the next call gives 0.5. A skeleton mask stays at frame
// 0 and leaves the carry alone.
float CInstance::GetCollisionFrame(bool takeCarry) {
  if (m_MaskIndex >= 0) {
    const CSprite* mask = Sprite_Get(m_MaskIndex);
    if (mask && mask->collision_kind == COLLISION_SKELETON) return 0;
  }
  float frame = m_ImageIndex;
  if (takeCarry) {
    frame += m_FrameWrap;
    m_FrameWrap = 0;
  }
  return frame;
}

// This query can free: when no mask is set and the sprite is no longer a skeleton sprite, the
// leftover skeleton is released here. Do not keep a skeleton pointer obtained earlier across this
// call.
bool CInstance::UsesSkeletonCollision() {
  if (m_MaskIndex >= 0) {
    const CSprite* mask = Sprite_Get(m_MaskIndex);
    return mask && mask->collision_kind == COLLISION_SKELETON;
  }
  if (!m_pSkeletonAnimation) return false;
  const CSprite* s = Sprite_Get(m_SpriteIndex);
  if (!s || s->type != SPRITE_SKELETON) {
    Skeleton_FreeInstanceSkeleton(this);
    return false;
  }
  return s->collision_kind == COLLISION_SKELETON;
}

// Every test that reads the box calls this first, or CollisionInstance's own refresh, because
// boxes are recomputed lazily. A dirty box is recomputed and ends the work; only a clean box goes
// on to the skeleton's pose.
void CInstance::PrepareCollision(bool updateIndex) {
  // The call is also made when the mask index has gone negative but a mask skeleton is still
  // attached.
  if (m_MaskIndex >= 0 || m_pMaskSkeletonAnimation) GetMaskSkeletonInstance();
  if (m_InstanceFlags & IFLAG_BBOX_DIRTY) {
    ComputeBoundingBox(updateIndex);
    return;
  }
  if (!UsesSkeletonCollision()) return;
  // The shape must stand at the instance's frame: a mask at its first, the sprite's own skeleton
  // at image_index with the frames its animation step wrapped away (posed for this instance, so
  // the keys it passes raise their events). A pose that moved moves the box.
  CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton());
  if (!skeleton) return;
  // Only the sprite's own skeleton uses up the carried frames; a mask skeleton is posed at frame 0
  // and the carry stays for later.
  const bool own = skeleton == m_pSkeletonAnimation;
  float frame = 0;
  if (own) {
    frame = m_ImageIndex + m_FrameWrap;
    m_FrameWrap = 0;
  }
  bool posed;
  {
    // The inner block ends the scope before the box is recomputed. For a mask skeleton the scope
    // receives null instead of this instance.
    SkeletonCurrentInstanceScope scope(own ? this : nullptr);
    posed = skeleton->Update(nullptr, CollisionSprite(this), frame, m_ImageXScale, m_ImageYScale, m_ImageAngle);
  }
  if (posed) ComputeBoundingBox(updateIndex);
}

// ---- Turned boxes ----

OrientedBox CInstance::GetOrientedBox() {
  // The sprite is read without a null check, so callers must have passed Usable first, as the
  // tests below do.
  const CSprite* s = CollisionSprite(this);
  float x0, x1, y0, y1;
  if (s->nineslice && s->nineslice->enabled) {
    const SpriteBox b = s->GetScaledBBox(m_ImageXScale, m_ImageYScale);
    x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
  } else {
    const float xs = m_ImageXScale, ys = m_ImageYScale, ox = float(s->xoffset), oy = float(s->yoffset);
    // The sprite's box edges are inclusive pixel indices, hence the + 1 on the far side. Edges 0
    // and 15 with origin 8 and scale 2 give -16 and 16, which is 16 pixels doubled. A negative
    // scale swaps the two values, which the interval projection does not mind.
    x0 = xs * (std::min(s->bbox_left, s->bbox_right) - ox);
    x1 = xs * (std::max(s->bbox_left, s->bbox_right) - ox + 1);
    y0 = ys * (std::min(s->bbox_top, s->bbox_bottom) - oy);
    y1 = ys * (std::max(s->bbox_top, s->bbox_bottom) - oy + 1);
  }
  const float a = m_ImageAngle * 3.1415927f / 180.0f;
  const float c = std::cos(a), sn = std::sin(a);
  // Turns an offset about the instance's position. At 90 degrees the offset (1, 0) becomes (0,
  // -1), so positive angles turn from +x towards smaller y.
  auto place = [&](float u, float v) { return OrientedBoxPoint{m_X + u * c + v * sn, m_Y + v * c - u * sn}; };
  // The corners go round the box in order, so P0->P1 and P1->P2 are neighbouring edges and their
  // normals cover both axes.
  return {{place(x0, y0), place(x1, y0), place(x1, y1), place(x0, y1)}};
}

bool CInstance::OrientedBoxesOverlap(CInstance* other) {
  return OrientedBox_Overlap(GetOrientedBox(), other->GetOrientedBox());
}

bool CInstance::OrientedBoxHitsPoint(float x, float y) { return OrientedBox_ContainsPoint(GetOrientedBox(), {x, y}); }

bool CInstance::OrientedBoxHitsRect(float x1, float y1, float x2, float y2) {
  const OrientedBox rect = {{{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}};
  return OrientedBox_Overlap(GetOrientedBox(), rect);
}

bool CInstance::OrientedBoxHitsEllipse(float x1, float y1, float x2, float y2) {
  // A local copy, because the ellipse test scales the corners in place.
  OrientedBox box = GetOrientedBox();
  return OrientedBox_OverlapEllipse(box, {(x1 + x2) / 2, (y1 + y2) / 2}, std::fabs(x1 - x2) / 2,
                                    std::fabs(y2 - y1) / 2);
}

bool CInstance::OrientedBoxHitsLine(float x1, float y1, float x2, float y2) {
  const OrientedBoxPoint segment[2] = {{x1, y1}, {x2, y2}};
  return OrientedBox_OverlapSegment(GetOrientedBox(), segment);
}

// ---- The tests ----

bool CInstance::CollisionPoint(bool prec, float x, float y) {
  PrepareCollision(true);
  const float e = MarginE();
  // The range is half open. For a box from 0 to 16, x = 0 hits and x = 16 misses; with the
  // compatibility switch 16.5 still hits and 17 misses.
  if (!(m_BBoxLeft <= x && x < m_BBoxRight + e && m_BBoxTop <= y && y < m_BBoxBottom + e)) return false;
  if (m_InstanceFlags & kNeverCollides) return false;
  CSprite* s = CollisionSprite(this);
  if (!Usable(s)) return false;
  // The turned box applies even when prec is false; prec only controls the skeleton and pixel
  // stages after it.
  if (s->collision_kind == COLLISION_ROTATED_RECT && !OrientedBoxHitsPoint(x, y)) return false;
  if (!prec) return true;
  if (CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton()))
    return skeleton->CollidePoint(GetCollisionFrame(true), m_X, m_Y, m_ImageXScale, m_ImageYScale, m_ImageAngle, x, y);
  if (s->collision_kind != COLLISION_PRECISE) return true;
  const int frame = Frame(this);
  // The two mask tests take different coordinates: the compatibility one gets position and point
  // rounded, the other a truncated position and the point as given. An instance at 10.6 counts as
  // 11 in the first and 10 in the second.
  if (Compat())
    return s->PreciseCollisionPointCompat(frame, BoxOf(this), Collision_RoundToInt(m_X), Collision_RoundToInt(m_Y),
                                          Collision_RoundToInt(x), Collision_RoundToInt(y), m_ImageXScale,
                                          m_ImageYScale, m_ImageAngle);
  return s->PreciseCollisionPoint(frame, BoxOf(this), Collision_TruncToInt(m_X), Collision_TruncToInt(m_Y),
                                  m_ImageXScale, m_ImageYScale, m_ImageAngle, x, y);
}

bool CInstance::CollisionRectangle(bool prec, float x1, float y1, float x2, float y2) {
  PrepareCollision(true);
  const float e = MarginE();
  const float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
  // The low side is inclusive, so a rectangle of zero width can pass this stage. Off the switch
  // the pixel-centre test at the end then rejects it unless a finer mask has answered first.
  if (!(lx < m_BBoxRight + e && hx >= m_BBoxLeft && ly < m_BBoxBottom + e && hy >= m_BBoxTop)) return false;
  if (m_InstanceFlags & kNeverCollides) return false;
  CSprite* s = CollisionSprite(this);
  if (!Usable(s)) return false;
  if (s->collision_kind == COLLISION_ROTATED_RECT && !OrientedBoxHitsRect(x1, y1, x2, y2)) return false;
  // Both the caller's prec and the instance's own precise flag are needed; otherwise the answer
  // comes from the box rules at the end.
  if (prec && (m_InstanceFlags & IFLAG_PRECISE)) {
    if (CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton()))
      return skeleton->CollideRectangle(GetCollisionFrame(true), m_X, m_Y, m_ImageXScale, m_ImageYScale,
                                        m_ImageAngle, x1, y1, x2, y2);
    if (Compat()) {
      const SpriteBox rect = {float(Collision_RoundToInt(lx)), float(Collision_RoundToInt(ly)),
                              float(Collision_RoundToInt(hx)), float(Collision_RoundToInt(hy))};
      return s->PreciseCollisionRectangleCompat(Frame(this), BoxOf(this), Collision_RoundToInt(m_X),
                                                Collision_RoundToInt(m_Y), rect, m_ImageXScale, m_ImageYScale,
                                                m_ImageAngle);
    }
    return s->PreciseCollisionRectangle(Frame(this), BoxOf(this), {lx, ly, hx, hy}, m_X, m_Y, m_ImageXScale,
                                        m_ImageYScale, m_ImageAngle);
  }
  // Off the switch, two ends that round to the same value enclose no pixel centre. An overlap of
  // 3.2..3.4 gives 3 and 3, a miss; 3.2..3.6 gives 3 and 4, a hit on the centre at 3.5.
  if (Compat()) return true;
  // The overlap must hold a pixel centre on both axes.
  return std::floor(std::max(lx, m_BBoxLeft) + 0.5f) != std::floor(std::min(hx, m_BBoxRight) + 0.5f) &&
         std::floor(std::max(ly, m_BBoxTop) + 0.5f) != std::floor(std::min(hy, m_BBoxBottom) + 0.5f);
}

bool CInstance::CollisionEllipse(bool prec, float x1, float y1, float x2, float y2) {
  PrepareCollision(true);
  const float m = MarginM();
  const float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
  if (!(lx < m_BBoxRight + m && hx >= m_BBoxLeft && ly < m_BBoxBottom + m && hy >= m_BBoxTop)) return false;
  if (m_InstanceFlags & kNeverCollides) return false;
  // An ellipse under a pixel wide or high is its box.
  if (Collision_RoundToInt(x1) == Collision_RoundToInt(x2) || Collision_RoundToInt(y1) == Collision_RoundToInt(y2))
    return CollisionRectangle(prec, x1, y1, x2, y2);
  // The corner test and the mask tests use the ellipse rounded to whole pixels, while the
  // turned-box test below gets the coordinates as given.
  const float ex1 = float(Collision_RoundToInt(lx)), ey1 = float(Collision_RoundToInt(ly));
  const float ex2 = float(Collision_RoundToInt(hx)), ey2 = float(Collision_RoundToInt(hy));
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // If the centre lies within the box's columns or rows, overlapping extents are enough. Otherwise
  // the box point nearest the centre is a corner. For an ellipse in (0,0)-(10,10), a box starting
  // at (8,8) gives 0.36 + 0.36 and hits; one starting at (9,9) gives 0.64 + 0.64 and misses.
  if (!(m_BBoxLeft <= cx && cx <= m_BBoxRight) && !(m_BBoxTop <= cy && cy <= m_BBoxBottom)) {
    // The boxes meet only in a corner region: a corner of the instance's box must be inside.
    const float corners[4][2] = {{m_BBoxLeft, m_BBoxTop}, {m_BBoxLeft, m_BBoxBottom}, {m_BBoxRight, m_BBoxTop},
                                 {m_BBoxRight, m_BBoxBottom}};
    bool inside = false;
    for (const auto& c : corners)
      if (Ellipse_ContainsPoint(ex1, ey1, ex2, ey2, c[0], c[1])) {
        inside = true;
        break;
      }
    if (!inside) return false;
  }
  CSprite* s = CollisionSprite(this);
  if (!Usable(s)) return false;
  if (s->collision_kind == COLLISION_ROTATED_RECT && !OrientedBoxHitsEllipse(x1, y1, x2, y2)) return false;
  // Unlike the rectangle test, a hit without the precise stage needs no shared pixel centre.
  if (!prec || !(m_InstanceFlags & IFLAG_PRECISE)) return true;
  if (CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton())) {
    const float ellipse[4] = {ex1, ey1, ex2, ey2};
    return skeleton->CollideEllipse(ellipse, GetCollisionFrame(true), float(Collision_RoundToInt(m_X)),
                                    float(Collision_RoundToInt(m_Y)), m_ImageXScale, m_ImageYScale, m_ImageAngle);
  }
  return s->PreciseCollisionEllipse(Frame(this), BoxOf(this), Collision_RoundToInt(m_X), Collision_RoundToInt(m_Y),
                                    {ex1, ey1, ex2, ey2}, m_ImageXScale, m_ImageYScale, m_ImageAngle);
}

bool CInstance::CollisionLine(bool prec, float x1, float y1, float x2, float y2) {
  PrepareCollision(true);
  const float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
  if (Compat()) {
    if (!(lx < m_BBoxRight + 1 && hx >= m_BBoxLeft && ly < m_BBoxBottom + 1 && hy >= m_BBoxTop)) return false;
  } else if (!(lx < m_BBoxRight && hx >= m_BBoxLeft && ly < m_BBoxBottom && hy >= m_BBoxTop)) {
    return false;
  }
  if (m_InstanceFlags & kNeverCollides) return false;
  // Clip the segment to the box's columns, left end first.
  float ax = x1, ay = y1, bx = x2, by = y2;
  // Both coordinates are swapped together, so the segment keeps its slope and a is the left end
  // that the clipping expects.
  if (x2 < x1) std::swap(ax, bx), std::swap(ay, by);
  if (ax < m_BBoxLeft) {
    // y is moved before x because the formula needs the old ax. For (0,0)-(10,10) and a left edge
    // of 4 the end becomes (4,4). The divisor is positive here: the box stage ensured that bx
    // reaches the left edge and ax lies before it.
    ay += (by - ay) * (m_BBoxLeft - ax) / (bx - ax);
    ax = m_BBoxLeft;
  }
  const float right = m_BBoxRight + MarginM();
  if (bx > right) {
    by += (by - ay) * (right - bx) / (bx - ax);
    bx = right;
  }
  // Overlapping extents do not mean the line meets the box. The segment (0,8)-(8,0) against the
  // box (6,6)-(10,10) is clipped to (6,2)-(8,0), wholly above the box, and misses.
  if (ay < m_BBoxTop && by < m_BBoxTop) return false;
  if (Compat() ? (ay >= m_BBoxBottom + 1 && by >= m_BBoxBottom + 1) : (ay > m_BBoxBottom && by > m_BBoxBottom))
    return false;
  CSprite* s = CollisionSprite(this);
  if (!Usable(s)) return false;
  // From here on the later stages get the clipped segment, not the caller's end points.
  if (s->collision_kind == COLLISION_ROTATED_RECT && !OrientedBoxHitsLine(ax, ay, bx, by)) return false;
  if (!prec || !(m_InstanceFlags & IFLAG_PRECISE)) return true;
  if (CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton()))
    return skeleton->CollideLine(GetCollisionFrame(true), m_X, m_Y, m_ImageXScale, m_ImageYScale, m_ImageAngle, ax, ay,
                                 bx, by);
  if (Compat())
    return s->PreciseCollisionLineCompat(Frame(this), BoxOf(this), Collision_RoundToInt(m_X),
                                         Collision_RoundToInt(m_Y), Collision_RoundToInt(ax),
                                         Collision_RoundToInt(ay), Collision_RoundToInt(bx),
                                         Collision_RoundToInt(by), m_ImageXScale, m_ImageYScale, m_ImageAngle);
  return s->PreciseCollisionLine(Frame(this), BoxOf(this), m_X, m_Y, m_ImageXScale, m_ImageYScale, m_ImageAngle, ax,
                                 ay, bx, by);
}

bool CInstance::CollisionInstance(CInstance* b, bool refresh) {
  ProfileScope profile(6, 1);
  CInstance* a = this;
  if (a == b || (a->m_InstanceFlags & kNeverCollides) || (b->m_InstanceFlags & kNeverCollides)) return false;
  // Skeletons are tried before the refresh because CollisionSkeleton prepares both instances
  // itself, whatever refresh says. The instance with the skeleton must be the one called on; when
  // both have one, a leads.
  if (a->UsesSkeletonCollision()) return a->CollisionSkeleton(b, true);
  if (b->UsesSkeletonCollision()) return b->CollisionSkeleton(a, true);
  // HandlePair passes false and so tests the boxes as they stand, while CollidePair passes true
  // after moving the pair, whose boxes may then be out of date.
  if (refresh) {
    if (b->m_InstanceFlags & IFLAG_BBOX_DIRTY) b->ComputeBoundingBox(true);
    if (a->m_InstanceFlags & IFLAG_BBOX_DIRTY) a->ComputeBoundingBox(true);
  }
  const float e = MarginE();
  if (!(b->m_BBoxLeft < a->m_BBoxRight + e && a->m_BBoxLeft < b->m_BBoxRight + e &&
        b->m_BBoxTop < a->m_BBoxBottom + e && a->m_BBoxTop < b->m_BBoxBottom + e))
    return false;
  CSprite* sa = CollisionSprite(a);
  CSprite* sb = CollisionSprite(b);
  if (!Usable(sa) || !Usable(sb)) return false;
  const bool precise = sa->collision_kind == COLLISION_PRECISE || sb->collision_kind == COLLISION_PRECISE;
  const bool turned = a->m_ImageAngle != 0 || b->m_ImageAngle != 0;
  // A rotated-rectangle mask on either side needs this test. For precise masks it is an early way
  // out before the pixel comparison, used only when an instance is turned, since at angle 0 the
  // turned box is axis-aligned as well.
  if ((sa->collision_kind == COLLISION_ROTATED_RECT || sb->collision_kind == COLLISION_ROTATED_RECT ||
       (precise && turned)) &&
      !a->OrientedBoxesOverlap(b))
    return false;
  if (precise) {
    if (Compat())
      return sa->PreciseCollisionSpriteCompat(Frame(a), BoxOf(a), sb, Frame(b), BoxOf(b), a->m_X, a->m_Y,
                                              a->m_ImageXScale, a->m_ImageYScale, a->m_ImageAngle, b->m_X, b->m_Y,
                                              b->m_ImageXScale, b->m_ImageYScale, b->m_ImageAngle);
    return sa->PreciseCollisionSprite(Frame(a), BoxOf(a), sb, Frame(b), BoxOf(b), a->m_X, a->m_Y, a->m_ImageXScale,
                                      a->m_ImageYScale, a->m_ImageAngle, b->m_X, b->m_Y, b->m_ImageXScale,
                                      b->m_ImageYScale, b->m_ImageAngle);
  }
  // The low end adds 0.49999 rather than 0.5, so a pixel centre exactly on it counts: an overlap
  // of 3.5..4.0 gives 3 and 4, a hit, where the rectangle test gets 4 and 4 and misses.
  if (Compat()) return true;
  return std::floor(std::max(a->m_BBoxLeft, b->m_BBoxLeft) + 0.49999f) !=
             std::floor(std::min(a->m_BBoxRight, b->m_BBoxRight) + 0.5f) &&
         std::floor(std::max(a->m_BBoxTop, b->m_BBoxTop) + 0.49999f) !=
             std::floor(std::min(a->m_BBoxBottom, b->m_BBoxBottom) + 0.5f);
}

bool CInstance::CollisionSkeleton(CInstance* o, bool prec) {
  // Both instances are prepared before either box is read, since posing one's skeleton can change
  // its box.
  PrepareCollision(true);
  o->PrepareCollision(true);
  const float m = MarginM();
  if (!(o->m_BBoxLeft < m_BBoxRight + m && m_BBoxLeft < o->m_BBoxRight + m && o->m_BBoxTop < m_BBoxBottom + m &&
        m_BBoxTop < o->m_BBoxBottom + m))
    return false;
  CSprite* so = CollisionSprite(o);
  if (!Usable(so)) return false;
  if (!prec) return true;
  // Without a skeleton of its own (a skeleton sprite whose data failed to load) S has no shape.
  CSkeletonInstance* skeleton = SkeletonOf(GetCollisionSkeleton());
  if (CSkeletonInstance* other = SkeletonOf(o->GetCollisionSkeleton())) {
    if (!skeleton) return false;
    // Takes the carried frames of both instances, so a repeated test without a new animation step
    // sees them only once.
    const float frame = GetCollisionFrame(true), otherFrame = o->GetCollisionFrame(true);
    return skeleton->CollideSkeleton(other, frame, m_X, m_Y, m_ImageXScale, m_ImageYScale, m_ImageAngle, otherFrame,
                                     o->m_X, o->m_Y, o->m_ImageXScale, o->m_ImageYScale, o->m_ImageAngle);
  }
  // Against a sprite without a pixel mask the overlap of the boxes is the answer. This comes
  // before the skeleton check, so it holds even when this instance has no skeleton to test.
  if (so->collision_kind != COLLISION_PRECISE) return true;
  if (!skeleton) return false;
  // The other instance's frame: a skeleton mask's first, else its image truncated.
  const CSprite* otherMask = Sprite_Get(o->m_MaskIndex);
  const int32_t otherFrame = otherMask && otherMask->collision_kind == COLLISION_SKELETON ? 0 : Frame(o);
  // The other instance's box goes along with its sprite and frame.
  const float rect[4] = {o->m_BBoxLeft, o->m_BBoxTop, o->m_BBoxRight, o->m_BBoxBottom};
  return skeleton->CollideSprite(so, rect, otherFrame, GetCollisionFrame(true), m_X, m_Y,
                                 m_ImageXScale, m_ImageYScale, m_ImageAngle, o->m_X, o->m_Y, o->m_ImageXScale,
                                 o->m_ImageYScale, o->m_ImageAngle);
}

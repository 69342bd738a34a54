/*
 * Turns a path's editable control points into a computed list of points with running lengths, and
 * answers position, speed and drawing requests from that list. Edits change the control points or
 * settings and then call Compute, which rebuilds the list from scratch and measures it, so queries
 * never see stale points; Clear instead empties both lists itself. The second half keeps a table
 * of paths in two parallel vectors, objects and names, where a path's index is its id. A null slot
 * is an id without a path, and slots are not compacted, so ids stay valid when other paths are
 * deleted.
 */
#include "instance/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/system/ErrorHook.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "instance/RecordReader.h"

namespace {

// Subdivision never goes deeper than this, whatever precision a file stores: each level halves
// the legs, so a curve has stopped subdividing long before on any real coordinates.
constexpr int32_t kMaxCurveDepth = 32;
constexpr float kPi = 3.1415927f;

// The trailing zero is the running length, which ComputeLengths fills in once the whole list
// exists.
PathPoint Mid(const PathPoint& a, const PathPoint& b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2, 0};
}
PathPoint FromControl(const PathControlPoint& c) { return {c.x, c.y, c.speed, 0}; }
// Squared distance, which saves a square root where only a threshold is compared.
float Leg2(const PathPoint& a, const PathPoint& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

}  // namespace

// ---- Editing ----

void CPath::SetKind(int32_t kind) {
  // Any value other than KIND_SMOOTH falls back to straight.
  m_Kind = kind == KIND_SMOOTH ? KIND_SMOOTH : KIND_STRAIGHT;
  Compute();
}

void CPath::SetClosed(bool closed) {
  m_Closed = closed;
  Compute();
}

void CPath::SetPrecision(int32_t precision) {
  m_Precision = std::clamp(precision, 0, 8);
  Compute();
}

int32_t CPath::AddPoint(float x, float y, float speed) {
  m_Control.push_back({x, y, speed});
  Compute();
  return int32_t(m_Control.size()) - 1;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
  // An index equal to the point count is allowed and appends; ChangePoint and DeletePoint need an
  // existing point and reject it.
  if (index < 0 || index > GetPointCount()) return;
  m_Control.insert(m_Control.begin() + index, {x, y, speed});
  Compute();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index >= GetPointCount()) return;
  m_Control[size_t(index)] = {x, y, speed};
  Compute();
}

void CPath::DeletePoint(int32_t index) {
  if (index < 0 || index >= GetPointCount()) return;
  m_Control.erase(m_Control.begin() + index);
  Compute();
}

void CPath::Set(int32_t kind, bool closed, int32_t precision, const PathControlPoint* points, int32_t count) {
  m_Kind = kind == KIND_SMOOTH ? KIND_SMOOTH : KIND_STRAIGHT;
  m_Closed = closed;
  m_Precision = precision;
  m_Control.assign(points, points + count);
  Compute();
}

void CPath::Clear() {
  // Swapping with an empty vector gives the memory back, which clear() would not have to do. Kind,
  // closed flag and precision stay as they were.
  std::vector<PathControlPoint>().swap(m_Control);
  std::vector<PathPoint>().swap(m_Points);
  m_Length = 0;
}

// Copies only the settings and control points; the computed list is derived again from them.
void CPath::Assign(const CPath& other) {
  if (&other == this) return;
  m_Kind = other.m_Kind;
  m_Closed = other.m_Closed;
  m_Precision = other.m_Precision;
  m_Control = other.m_Control;
  Compute();
}

void CPath::Append(const CPath* other) {
  if (!other || other->m_Control.empty()) return;
  const std::vector<PathControlPoint> points = other->m_Control;  // the other may be this path
  m_Control.insert(m_Control.end(), points.begin(), points.end());
  Compute();
}

void CPath::Reverse() {
  if (m_Control.size() < 2) return;
  std::reverse(m_Control.begin(), m_Control.end());
  Compute();
}

void CPath::Shift(float dx, float dy) {
  for (PathControlPoint& p : m_Control) p.x += dx, p.y += dy;
  Compute();
}

// Moves the control points to offsets from the centre of their bounding box, lets the callback
// change each offset in place, and moves them back. The centre is the middle of the extremes, not
// the average of the points: with x values 0, 2 and 10 it is 5, so Mirror sends 2 to 8. The list
// is recomputed once, after the last point.
template <class Transform>
void CPath::TransformAboutCentre(Transform&& transform) {
  float left = 1e8f, top = 1e8f, right = -1e8f, bottom = -1e8f;
  for (const PathControlPoint& p : m_Control) {
    left = std::min(left, p.x), right = std::max(right, p.x);
    top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  }
  const float cx = m_Control.empty() ? 0 : (left + right) / 2;
  const float cy = m_Control.empty() ? 0 : (top + bottom) / 2;
  for (PathControlPoint& p : m_Control) {
    float x = p.x - cx, y = p.y - cy;
    transform(x, y);
    p.x = x + cx, p.y = y + cy;
  }
  Compute();
}

void CPath::Mirror() {
  TransformAboutCentre([](float& x, float&) { x = -x; });
}

void CPath::Flip() {
  TransformAboutCentre([](float&, float& y) { y = -y; });
}

void CPath::Rotate(float degrees) {
  const float r = degrees * kPi / 180;
  const float c = std::cos(r), s = std::sin(r);
  // Both results need the old x and y, so the new x waits in nx until y is done. A turn of 90
  // degrees takes the offset (10, 0) to (0, -10), which is counterclockwise where y grows
  // downward.
  TransformAboutCentre([c, s](float& x, float& y) {
    const float nx = x * c + y * s;
    y = y * c - x * s;
    x = nx;
  });
}

void CPath::Rescale(float sx, float sy) {
  TransformAboutCentre([sx, sy](float& x, float& y) { x *= sx, y *= sy; });
}

// ---- The computed list ----

void CPath::Compute() {
  if (m_Kind == KIND_SMOOTH)
    ComputeCurved();
  else
    ComputeLinear();
  ComputeLengths();
}

void CPath::ComputeLinear() {
  m_Points.clear();
  m_Points.reserve(m_Control.size() + 1);
  for (const PathControlPoint& c : m_Control) m_Points.push_back(FromControl(c));
  // Closing repeats the first point at the end, so the closing leg counts in the length and is
  // interpolated like the others.
  if (m_Closed && !m_Control.empty()) m_Points.push_back(FromControl(m_Control[0]));
}

// Each three consecutive control points give one quadratic curve, from the middle of the first leg
// to the middle of the second, with the middle point as its control. Neighbouring curves therefore
// meet at leg middles and join smoothly.
void CPath::ComputeCurved() {
  m_Points.clear();
  const int32_t n = GetPointCount();
  if (n == 0) return;
  if (!m_Closed) m_Points.push_back(FromControl(m_Control[0]));
  // With 4 control points an open path has 2 segments (0-1-2 and 1-2-3), and its real end points
  // are added around them. A closed one has 4, the last being 3-0-1 through the modulo.
  const int32_t segments = m_Closed ? n : std::max(n - 2, 0);
  const int32_t depth = std::min(m_Precision, kMaxCurveDepth);
  for (int32_t i = 0; i < segments; ++i) {
    const PathPoint p0 = FromControl(m_Control[size_t(i % n)]);
    const PathPoint p1 = FromControl(m_Control[size_t((i + 1) % n)]);
    const PathPoint p2 = FromControl(m_Control[size_t((i + 2) % n)]);
    AddCurvePoints(depth, Mid(p0, p1), p1, Mid(p1, p2));
  }
  // A closed path returns to its first point; with precision 0 its segments gave none, and the
  // list stays empty.
  if (m_Closed) {
    if (!m_Points.empty()) m_Points.push_back(m_Points[0]);
  } else {
    m_Points.push_back(FromControl(m_Control[size_t(n - 1)]));
  }
}

// Adds the curve's middle point between the points of its two halves, so the list grows in order
// from start to end. The start and end themselves are not added. From (5, 0) by control (10, 0) to
// (10, 5) the middle is (8.75, 1.25).
void CPath::AddCurvePoints(int32_t depth, const PathPoint& start, const PathPoint& control, const PathPoint& end) {
  if (depth <= 0 || int32_t(m_Points.size()) >= kMaxComputedPoints) return;
  const PathPoint mid = {(start.x + 2 * control.x + end.x) / 4, (start.y + 2 * control.y + end.y) / 4,
                         (start.speed + 2 * control.speed + end.speed) / 4, 0};
  // A half is split further only while its control leg is longer than 4 units, so short curves
  // stop before the depth runs out.
  if (Leg2(control, start) > 16) AddCurvePoints(depth - 1, start, Mid(start, control), mid);
  // The first half may have filled the list up to the limit.
  if (int32_t(m_Points.size()) >= kMaxComputedPoints) return;
  m_Points.push_back(mid);
  if (Leg2(control, end) > 16) AddCurvePoints(depth - 1, mid, Mid(control, end), end);
}

void CPath::ComputeLengths() {
  float length = 0;
  // Stores at each point the distance travelled from the first one; GetPosition's search relies on
  // these values never decreasing.
  for (size_t k = 0; k < m_Points.size(); ++k) {
    if (k > 0) {
      const float dx = m_Points[k].x - m_Points[k - 1].x, dy = m_Points[k].y - m_Points[k - 1].y;
      length += std::sqrt(dx * dx + dy * dy);
    }
    m_Points[k].length = length;
  }
  m_Length = m_Points.size() < 2 ? 0 : length;
}

// ---- Queries ----

const PathControlPoint& CPath::GetPoint(int32_t index) const {
  // Static, because a reference to it is returned for an index out of range.
  static const PathControlPoint kDefault = {0, 0, 1};
  return index >= 0 && index < GetPointCount() ? m_Control[size_t(index)] : kDefault;
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
  // A path without computed points reports the origin with speed 100.
  if (m_Points.empty()) {
    *x = 0, *y = 0, *speed = 100;
    return;
  }
  t = std::clamp(t, 0.0f, 1.0f);
  const PathPoint* p = m_Points.data();
  const size_t count = m_Points.size();
  if (count == 1 || m_Length == 0 || t <= 0) {
    *x = p[0].x, *y = p[0].y, *speed = p[0].speed;
    return;
  }
  if (t == 1) {
    *x = p[count - 1].x, *y = p[count - 1].y, *speed = p[count - 1].speed;
    return;
  }
  // Position is proportional to distance, not to point number. With running lengths 0, 10 and 20
  // and t = 0.75 the target is 15, the search stops at point 2, and f = 0.5 gives the middle of
  // the second segment.
  const float target = t * m_Length;
  // The first point from 1 on whose length is greater than the target ends the segment.
  size_t lo = 1, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (p[mid].length > target)
      hi = mid;
    else
      lo = mid + 1;
  }
  // Rounding can bring the target up to the full length, so that no point lies beyond it; the last
  // segment is used then.
  const size_t j = lo < count ? lo : count - 1;
  const PathPoint& a = p[j - 1];
  const PathPoint& b = p[j];
  // Coinciding points would make the division below divide by zero.
  if (a.length == b.length) {
    *x = a.x, *y = a.y, *speed = a.speed;
    return;
  }
  const float f = (target - a.length) / (b.length - a.length);
  *x = a.x + (b.x - a.x) * f;
  *y = a.y + (b.y - a.y) * f;
  *speed = a.speed + (b.speed - a.speed) * f;
}

float CPath::GetX(float t) const {
  float x, y, s;
  GetPosition(t, &x, &y, &s);
  return x;
}

float CPath::GetY(float t) const {
  float x, y, s;
  GetPosition(t, &x, &y, &s);
  return y;
}

float CPath::GetSpeed(float t) const {
  float x, y, s;
  GetPosition(t, &x, &y, &s);
  return s;
}

void CPath::Draw(bool absolute, float x, float y) const {
  float sx, sy, ss;
  GetPosition(0, &sx, &sy, &ss);
  // One vertex every 4 pixels along the path; an enormous path is drawn with fewer, rather than
  // asking the batch for more memory than it could ever hold.
  const float q = std::min(std::nearbyint(m_Length / 4), float(kMaxDrawVertices));
  // The negated test also turns away a NaN length. A path of length 2 or less rounds to zero
  // vertices and draws nothing.
  if (!(q >= 1)) return;
  const int32_t h = int32_t(q) + (m_Closed ? 1 : 0);
  auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(PR_LINESTRIP, nullptr, sizeof(VertexPosColour), h));
  if (!v) return;
  // Absolute adds (x, y) to the stored coordinates; otherwise the path is shifted so that it
  // starts at (x, y).
  const float ox = absolute ? x : x - sx, oy = absolute ? y : y - sy;
  const uint32_t colour = GR_GetDrawColour();
  for (int32_t k = 0; k < h; ++k) {
    float px, py, ps;
    GetPosition(float(k) / float(h), &px, &py, &ps);
    v[k] = {ox + px, oy + py, g_DrawDepth, colour};
  }
}

// ---- The table ----

namespace {

// Owns the paths. It must keep the same size as g_PathNames, since one index serves both.
std::vector<CPath*> g_Paths;
std::vector<std::string> g_PathNames;

std::string NewPathName(int32_t index) {
  char name[32];
  snprintf(name, sizeof name, "__newpath%d", index);
  return name;
}

bool PathFail(const char* what, uint32_t index) {
  WAD_LoadError("Error on load\nPATH %s (path %u) runs past the file\n", what, index);
  return false;
}

// record: u32 name, i32 kind, i32 closed, i32 precision, i32 count, count x {f32 x, y, speed}.
bool LoadPath(const RecordReader& r, uint64_t at, uint32_t index, CPath* path, std::string* name) {
  // The five 4-byte fields are checked together before any is read.
  if (!r.Fits(at, 20)) return PathFail("record", index);
  if (const uint32_t nameOffset = r.U32(at)) {
    const char* text = r.Text(nameOffset);
    if (!text) return PathFail("name", index);
    *name = text;
  }
  const int32_t count = r.I32(at + 16);
  // The sign is tested before the cast, and the product is taken in 64 bits so that a huge count
  // cannot wrap. Three points need 36 bytes after the 20-byte header.
  if (count < 0 || !r.Fits(at + 20, uint64_t(count) * 12)) return PathFail("points", index);
  std::vector<PathControlPoint> points(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const uint64_t p = at + 20 + uint64_t(k) * 12;
    points[size_t(k)] = {r.F32(p), r.F32(p + 4), r.F32(p + 8)};
  }
  path->Set(r.I32(at + 4), r.I32(at + 8) != 0, r.I32(at + 12), points.data(), count);
  return true;
}

}  // namespace

bool Path_Load(const uint8_t* payload, uint32_t length) {
  // Frees the previous table first, so loading again does not leak its paths.
  Path_ResetAll();
  const RecordReader r;
  if (length < 4) return PathFail("count", 0);
  const uint64_t start = r.OffsetOf(payload);
  uint32_t count = 0;
  if (!r.Table(start, &count) || uint64_t(count) * 4 > length - 4) return PathFail("offsets", count);
  g_Paths.assign(count, nullptr);
  g_PathNames.assign(count, std::string());
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = r.U32(start + 4 + 4 * uint64_t(i));
    // A zero offset leaves the slot null, so later paths keep their ids.
    if (at == 0) continue;
    auto* path = new CPath();
    // Stored before its record is read, so that after a failed load Path_ResetAll still frees it.
    g_Paths[i] = path;
    if (!LoadPath(r, at, i, path, &g_PathNames[i])) return false;
  }
  return true;
}

void Path_Init() {
  g_Paths.clear();
  g_PathNames.clear();
}

void Path_ResetAll() {
  for (CPath* p : g_Paths) delete p;
  std::vector<CPath*>().swap(g_Paths);
  std::vector<std::string>().swap(g_PathNames);
}

void Path_FreeAll() { Path_ResetAll(); }

int32_t Path_GetCount() { return int32_t(g_Paths.size()); }

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

CPath* Path_Get(int32_t index) {
  return index >= 0 && index < Path_GetCount() ? g_Paths[size_t(index)] : nullptr;
}

const char* Path_GetName(int32_t index) {
  return Path_Exists(index) ? g_PathNames[size_t(index)].c_str() : "<undefined>";
}

int32_t Path_Find(const char* name) {
  if (!name) return -1;
  // Null slots are skipped, and the lowest index wins when names repeat.
  for (size_t i = 0; i < g_Paths.size(); ++i)
    if (g_Paths[i] && g_PathNames[i] == name) return int32_t(i);
  return -1;
}

void Path_GetIds(std::vector<int32_t>& ids) {
  // Appends to the caller's vector without clearing it.
  for (size_t i = 0; i < g_Paths.size(); ++i)
    if (g_Paths[i]) ids.push_back(int32_t(i));
}

int32_t Path_CountExisting() {
  return int32_t(std::count_if(g_Paths.begin(), g_Paths.end(), [](const CPath* p) { return p != nullptr; }));
}

// Takes a new slot at the end even when deleted ones are free.
int32_t Path_Add() {
  const int32_t index = Path_GetCount();
  g_Paths.push_back(new CPath());
  g_PathNames.push_back(NewPathName(index));
  return index;
}

int32_t Path_Duplicate(int32_t index) {
  const CPath* source = Path_Get(index);
  if (!source) return -1;
  const int32_t copy = Path_Add();
  // Path_Add may have moved the table, but source points at the path object, which stays where it
  // is.
  g_Paths[size_t(copy)]->Assign(*source);
  return copy;
}

int32_t Path_Assign(int32_t target, int32_t source) {
  const CPath* from = Path_Get(source);
  // The source must exist, while the target may be an empty slot as long as it is within the
  // table.
  if (!from || target < 0 || target >= Path_GetCount()) return 0;
  if (target == source) {
    Foundation_RaiseError("ERROR: Can not assign a path to itself!");
    return 0;
  }
  if (!g_Paths[size_t(target)]) {
    // A path made in an empty slot is one made at run time: it takes a generated name.
    g_Paths[size_t(target)] = new CPath();
    g_PathNames[size_t(target)] = NewPathName(target);
  }
  g_Paths[size_t(target)]->Assign(*from);
  return 1;
}

int32_t Path_Delete(int32_t index) {
  if (!Path_Exists(index)) return 0;
  delete g_Paths[size_t(index)];
  // The slot stays, emptied, so the ids after it do not shift.
  g_Paths[size_t(index)] = nullptr;
  g_PathNames[size_t(index)].clear();
  return 1;
}

// The pointer holds only until the table grows, as Path_Add may make it, or is reset.
void* const* Path_Table() { return reinterpret_cast<void* const*>(g_Paths.data()); }

/*
 * Bakes each channel's points into a polyline of (x, y) pairs, evaluates it, and keeps and loads
 * the process-wide curve table. Evaluate calls EnsureBaked, which compares change stamps and runs
 * Bake when the pairs are stale; Bake picks a routine by type, and the routines write through
 * AppendBaked. A curve in the table and its slot name each other through assetIndex, so code that
 * fills or clears a slot updates both sides. Ownership has two modes: with the collector owning
 * objects, table entries are its roots; otherwise deleting a curve deletes its channels and they
 * their points.
 */
#include "sequence/AnimCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/system/DebugConsole.h"

#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"
#include "sequence/SequenceReader.h"

AnimCurveTable g_AnimCurves;

// The two statics sit inside the expansion, so each constructor gets its own prototype pointer and
// property table, the table built when the first object of that class is made. The do/while makes
// the macro a single statement.
#define CURVE_BIND_CLASS(object, className)                                                        \
  do {                                                                                             \
    static CObjectBase* s_Prototype = nullptr;                                                     \
    static const SequenceClassTable s_Table = className##_Properties();                           \
    CObjectBase::InitClass(object, &s_Prototype, #className, #className "Prototype", s_Table.rows, \
                           s_Table.count);                                                         \
  } while (0)

// ---- Points and channels ----

CurvePoint::CurvePoint() {
  m_Kind = OBJECT_KIND_CURVE_POINT;
  CURVE_BIND_CLASS(this, CurvePoint);
}

AnimationCurveChannel::AnimationCurveChannel() {
  m_Kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
  CURVE_BIND_CLASS(this, AnimationCurveChannel);
}

AnimationCurveChannel::~AnimationCurveChannel() {
  KV_FREE(name);
  KV_FREE(bakedPoints);
  // The points are deleted here only when the collector does not own objects; otherwise freeing
  // them is its job.
  if (!Sequence_CollectorOwnsObjects())
    for (CurvePoint* p : points) delete p;
}

bool AnimationCurveChannel::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // The points are passed on only when the base call returns true; a false ends the walk here.
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (CurvePoint* p : points) Sequence_Mark(p, this);
  return true;
}

// A point newer than the channel makes the polyline stale: the bake also takes the newest stamp.
void AnimationCurveChannel::RefreshStamp() {
  // One newer point is enough: Bake reads all the points and raises the channel's stamp to the
  // newest of them, so there is nothing left to look for after it.
  for (CurvePoint* p : points)
    if (p && p->IsNewerThan(changeStamp)) {
      Bake();
      return;
    }
}

// A bake stamps the channel with a counter value of its own (Touch): a point touched right after
// it, before anything else moved the counter, must still read as newer than the bake.
void AnimationCurveChannel::EnsureBaked() {
  // An empty polyline means never baked, unbaked, or a bake that produced nothing, and the last
  // case is tried again on each call.
  if (bakedCount == 0) {
    Bake();
    Touch();
    return;
  }
  // scanStamp holds the counter as it stood at the last scan. While the counter has not passed it,
  // no point can have been touched since, and the scan is skipped.
  if (scanStamp >= g_SequenceStampCounter) return;
  for (CurvePoint* p : points)
    if (p && p->IsNewerThan(changeStamp)) {
      Bake();
      Touch();
      // Taken after Touch, so that the channel's own new stamp does not count as a change and
      // cause another scan.
      scanStamp = g_SequenceStampCounter;
      return;
    }
  scanStamp = g_SequenceStampCounter;
}

void AnimationCurveChannel::AppendBaked(float x, float y) {
  // Capacity counts pairs and doubles from 1. Adding a third pair with capacity 2 grows it to 4
  // pairs, 8 floats, and writes floats 4 and 5.
  if (bakedCount == bakedCapacity) {
    const int32_t grown = bakedCapacity == 0 ? 1 : bakedCapacity * 2;
    bakedPoints = static_cast<float*>(KV_REALLOC(bakedPoints, size_t(grown) * 2 * sizeof(float)));
    bakedCapacity = grown;
  }
  bakedPoints[2 * bakedCount] = x;
  bakedPoints[2 * bakedCount + 1] = y;
  ++bakedCount;
}

namespace {

// The padded point list of the Catmull-Rom bake: one buffer for the process, which only grows.
std::vector<float> s_CatmullScratch;

// The most points one channel bakes (32 MB of polyline): a channel whose segments and
// iterations ask for more bakes nothing and says so.
constexpr int64_t kMaxBakedPoints = int64_t(1) << 22;

// True when `segments` segments of `perSegment` samples each, and the end point, fit the bound.
bool BakeFits(const char* kind, size_t segments, int64_t perSegment) {
  // Both factors are compared with the bound before they are multiplied, so the 64-bit product
  // cannot overflow. A negative sample count is taken as 0. For example, 3 segments of 16 samples
  // need 3 * 16 + 1 = 49 points.
  const int64_t total = perSegment > kMaxBakedPoints || segments > size_t(kMaxBakedPoints)
                            ? kMaxBakedPoints + 1
                            : int64_t(segments) * std::max<int64_t>(perSegment, 0) + 1;
  if (total <= kMaxBakedPoints) return true;
  KV_LOG("Cannot evaluate %s animation curve, its iterations ask for more than %lld points\n", kind,
         static_cast<long long>(kMaxBakedPoints));
  return false;
}

// |d|^(1/4) of a squared distance, as two square roots.
double FourthRoot(float squared) { return std::fabs(std::sqrt(std::sqrt(double(squared)))); }

// Coincident points count as 0.0001 apart, which FourthRoot turns into a knot step of 0.1. Without
// it two knots would be equal and the bake would divide by zero; the repeated end points take this
// path in every bake.
float SquaredDistance(const float* a, const float* b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float d = dx * dx + dy * dy;
  return d == 0.0f ? 0.0001f : d;
}

// wa * a + wb * b, the weights in double, the point rounded to single precision.
void Blend(float* out, double wa, const float* a, double wb, const float* b) {
  out[0] = float(wa * a[0] + wb * b[0]);
  out[1] = float(wa * a[1] + wb * b[1]);
}

}  // namespace

// A centripetal spline (alpha 0.5) through the points, the values normalised to about 0..1 while
// the knots are worked out so that a large value range does not swamp the x spacing.
void AnimationCurveChannel::BakeCatmullRom() {
  const size_t n = points.size();
  // Returning here leaves the count at the 0 that Bake set, so Evaluate answers 0.
  if (n < 2) {
    KV_LOG("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
    return;
  }
  float minY = points[0]->value, maxY = points[0]->value;
  for (const CurvePoint* p : points) {
    minY = std::min(minY, p->value);
    maxY = std::max(maxY, p->value);
  }
  if (!BakeFits("catmull-rom", n - 1, iterations)) return;
  // A range of at least 1 keeps a flat curve from dividing by zero. With values from 10 to 30 the
  // range is 20: 15 becomes 0.25 for the blends, and 0.25 * 20 + 10 restores 15.
  const float range = std::max(maxY - minY, 1.0f);
  const float inverse = 1.0f / range;
  if (s_CatmullScratch.size() < (n + 2) * 2) s_CatmullScratch.resize((n + 2) * 2);
  float* q = s_CatmullScratch.data();
  for (size_t i = 0; i < n; ++i) {
    q[2 * (i + 1)] = points[i]->posx;
    q[2 * (i + 1) + 1] = (points[i]->value - minY) * inverse;
  }
  // The first and last points are repeated so that the end segments also have four points to work
  // with. Three points become five, and segment 1 reads entries 1 to 4.
  q[0] = q[2], q[1] = q[3];
  q[2 * (n + 1)] = q[2 * n], q[2 * (n + 1) + 1] = q[2 * n + 1];

  for (size_t s = 0; s + 1 < n; ++s) {
    // The segment runs from p1 to p2; p0 and p3 only shape its tangents.
    const float *p0 = q + 2 * s, *p1 = p0 + 2, *p2 = p0 + 4, *p3 = p0 + 6;
    const double t0 = 0;
    const double t1 = t0 + FourthRoot(SquaredDistance(p0, p1));
    const double t2 = t1 + FourthRoot(SquaredDistance(p1, p2));
    const double t3 = t2 + FourthRoot(SquaredDistance(p2, p3));
    if (iterations < 1) continue;
    float prevX = p1[0];
    for (int32_t j = 0; j < iterations; ++j) {
      // The samples stop short of t2, because the next segment starts with that point. With 4
      // iterations they lie at 0, 1/4, 1/2 and 3/4 of the way.
      const double t = t1 + double(j) * (t2 - t1) / double(iterations);
      float a1[2], a2[2], a3[2], b1[2], b2[2], c[2];
      // Three straight blends between neighbouring points are blended into two and then into one.
      // At t = t1 every step yields p1, so the curve passes through its points.
      Blend(a1, (t1 - t) / t1, p0, t / t1, p1);
      Blend(a2, (t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
      Blend(a3, (t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
      Blend(b1, (t2 - t) / t2, a1, t / t2, a2);
      Blend(b2, (t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
      Blend(c, (t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
      // With points in ascending x, the clamp keeps the samples from stepping back or passing the
      // segment's end; the bisection in Evaluate relies on x not decreasing.
      const float x = std::min(std::max(c[0], prevX), p2[0]);
      prevX = x;
      AppendBaked(x, c[1] * range + minY);
    }
  }
  // The last point is added exactly, not sampled. With iterations below 1 it is the only pair, and
  // the channel is constant at its value.
  AppendBaked(points[n - 1]->posx, points[n - 1]->value);
}

void AnimationCurveChannel::BakeBezier() {
  const size_t n = points.size();
  if (n < 2) {
    KV_LOG("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
    return;
  }
  if (!BakeFits("bezier", n - 1, 2 * int64_t(iterations))) return;
  if (iterations >= 1) {
    // A Bezier segment gets two samples per iteration: two points with 16 iterations give 32
    // samples and the end point, 33 pairs.
    const int32_t m = 2 * iterations;
    const float step = 1.0f / float(m);
    for (size_t s = 0; s + 1 < n; ++s) {
      const CurvePoint& a = *points[s];
      const CurvePoint& b = *points[s + 1];
      const float c0x = a.posx + a.outHandle[0], c0y = a.value + a.outHandle[1];
      const float c1x = b.posx + b.inHandle[0], c1y = b.value + b.inHandle[1];
      for (int32_t j = 0; j < m; ++j) {
        const float t = step * float(j), u = 1.0f - t;
        // The cubic Bernstein weights, which add up to 1. At j = 0 only w0 is nonzero, so each
        // segment begins exactly on its own point.
        const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        AppendBaked(w0 * a.posx + w1 * c0x + w2 * c1x + w3 * b.posx, w0 * a.value + w1 * c0y + w2 * c1y + w3 * b.value);
      }
    }
  }
  AppendBaked(points[n - 1]->posx, points[n - 1]->value);
}

void AnimationCurveChannel::Bake() {
  // Emptied first, so a routine that gives up leaves no pairs of the previous bake to be read.
  bakedCount = 0;
  switch (type) {
    case 1: BakeCatmullRom(); break;
    case 2: BakeBezier(); break;
    default:
      // For straight lines the points themselves are the polyline, so iterations plays no part.
      for (const CurvePoint* p : points)
        if (p) AppendBaked(p->posx, p->value);
      break;
  }
  for (const CurvePoint* p : points)
    if (p) changeStamp = std::max(changeStamp, p->changeStamp);
}

float AnimationCurveChannel::Evaluate(float x) {
  // The stamp test is repeated here to save the call when nothing has been touched since the last
  // scan.
  if (bakedCount == 0 || scanStamp < g_SequenceStampCounter) EnsureBaked();
  // Fewer than two baked points leave no segment to blend along: nothing gives 0, one point its
  // own value everywhere.
  if (bakedCount == 0) return 0.0f;
  if (bakedCount == 1) return bakedPoints[1];
  x = std::min(std::max(x, 0.0f), 1.0f);
  // Unsigned indices (never negative here) keep the halving to one shift in the search's chain.
  uint32_t hi = uint32_t(bakedCount - 1), lo = 0, mid = hi / 2;
  // The search narrows to neighbours lo and hi, with lo at or before x. For pairs at 0, 0.25, 0.5,
  // 0.75 and 1 and x = 0.6: mid 2 becomes lo, mid 3 becomes hi, and mid 2 equals lo and ends it.
  // The blend is then (0.6 - 0.5) / 0.25 = 0.4 of the way.
  if (hi >= 2) {
    do {
      if (bakedPoints[2 * mid] > x)
        hi = mid;
      else
        lo = mid;
      mid = (lo + hi) / 2;
    } while (mid != lo);
  }
  // lo stays below hi, so the pair after i exists even at x = 1. With two pairs the search is
  // skipped and mid is 0.
  const uint32_t i = bakedCount - 1 >= 2 ? lo : mid;
  const float* a = bakedPoints + 2 * i;
  const float* b = a + 2;
  // Two pairs at the same x form a vertical step: the left value is taken, and the division by
  // zero is avoided.
  if (b[0] == a[0]) return a[1];
  const float t = (x - a[0]) / (b[0] - a[0]);
  return a[1] + (b[1] - a[1]) * t;
}

// ---- Curves ----

AnimationCurve::AnimationCurve() {
  m_Kind = OBJECT_KIND_ANIMCURVE;
  CURVE_BIND_CLASS(this, AnimationCurve);
}

AnimationCurve::~AnimationCurve() {
  if (!Sequence_CollectorOwnsObjects()) {
    // A curve deleted by another owner must clear its slot, or the table would keep a pointer to
    // freed memory.
    LeaveTable();
    for (AnimationCurveChannel* c : channels) delete c;
  }
  KV_FREE(name);
}

void AnimationCurve::LeaveTable() {
  // The slot must really hold this curve, since an index alone could name another curve's slot.
  // After leaving, the index is -1, so a second call does nothing.
  if (assetIndex < 0 || assetIndex >= g_AnimCurves.Size() || g_AnimCurves.items[size_t(assetIndex)] != this) return;
  g_AnimCurves.items[size_t(assetIndex)] = nullptr;
  --g_AnimCurves.count;
  assetIndex = -1;
  // Balances the GC_AddRoot made when the curve was placed.
  if (Sequence_CollectorOwnsObjects()) GC_RemoveRoot(this);
}

void AnimationCurve::FreeContents(bool keepSmallMap) {
  // Leaves first, so that lookups cannot find a curve whose contents are being freed.
  LeaveTable();
  SequenceObjectBase::FreeContents(keepSmallMap);
}

void AnimationCurve::ReleaseExtraRefs() {
  LeaveTable();
  SequenceObjectBase::ReleaseExtraRefs();
}

bool AnimationCurve::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (AnimationCurveChannel* c : channels) Sequence_Mark(c, this);
  return true;
}

void AnimationCurve::RefreshStamp() {
  // The stamp only rises, to that of the newest channel, so a change in a channel shows on the
  // curve too.
  for (AnimationCurveChannel* c : channels)
    if (c && c->IsNewerThan(changeStamp)) changeStamp = std::max(changeStamp, c->changeStamp);
}

bool AnimationCurve::LoadChannels(SequenceReader& r, int32_t count) {
  channels.reserve(size_t(count));
  Touch();
  for (int32_t i = 0; i < count && r.Ok(); ++i) {
    auto* c = new AnimationCurveChannel();
    // The channel joins the list before its fields are read, so a record that breaks off leaves it
    // with the curve, to be dropped together.
    channels.push_back(c);
    GC_WriteBarrier(this, c);
    c->name = Sequence_CopyText(r.Text());
    c->type = r.I32();
    c->iterations = r.I32();
    // A point record is 24 bytes, the six floats read below.
    const int32_t points = r.Count(24, "a channel's point count is negative or runs past the file");
    c->points.reserve(size_t(points));
    c->Touch();
    for (int32_t k = 0; k < points && r.Ok(); ++k) {
      auto* p = new CurvePoint();
      c->points.push_back(p);
      p->posx = r.F32();
      p->value = r.F32();
      p->inHandle[0] = r.F32();
      p->inHandle[1] = r.F32();
      p->outHandle[0] = r.F32();
      p->outHandle[1] = r.F32();
      p->Touch();
      GC_WriteBarrier(c, p);
    }
  }
  return r.Ok();
}

AnimationCurve* AnimationCurve::Load(SequenceReader& r, bool intoTable) {
  AnimationCurve* c = intoTable ? AnimCurve_Create() : new AnimationCurve();
  if (!c) return nullptr;
  r.U32();  // not interpreted
  const int32_t channelCount = r.Count(16, "a curve's channel count is negative or runs past the file");
  if (r.Ok() && c->LoadChannels(r, channelCount)) return c;
  // A half-read curve gives up its slot and its root before it is dropped.
  c->LeaveTable();
  Sequence_DropOwned(c);
  return nullptr;
}

// ---- The table ----

AnimationCurve* AnimCurve_Create() {
  auto* c = new AnimationCurve();
  // When count reaches the number of slots the table doubles: 4 slots become 8, the new ones null.
  // Otherwise the first gap is reused. Either way live curves keep their indices.
  if (g_AnimCurves.count == g_AnimCurves.Size())
    g_AnimCurves.items.resize(g_AnimCurves.count == 0 ? 1 : size_t(g_AnimCurves.count) * 2, nullptr);
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (!g_AnimCurves.items[i]) {
      g_AnimCurves.items[i] = c;
      c->assetIndex = int32_t(i);
      ++g_AnimCurves.count;
      // The root keeps a curve alive that only the table refers to.
      if (Sequence_CollectorOwnsObjects()) GC_AddRoot(c);
      return c;
    }
  Sequence_DropOwned(c);
  return nullptr;
}

AnimationCurve* AnimCurve_Get(const AnimCurveTable& table, int32_t index) {
  return index >= 0 && index < table.Size() ? table.items[size_t(index)] : nullptr;
}

bool AnimCurve_Exists(int32_t index) { return AnimCurve_Get(g_AnimCurves, index) != nullptr; }

const char* AnimCurve_GetName(int32_t index) {
  const AnimationCurve* c = AnimCurve_Get(g_AnimCurves, index);
  return c ? c->name : nullptr;
}

int32_t AnimCurve_Find(const char* name) {
  if (!name) return -1;
  // With duplicate names the lowest slot wins; unnamed curves are passed over.
  for (const AnimationCurve* c : g_AnimCurves.items)
    if (c && c->name && !strcmp(c->name, name)) return c->assetIndex;
  return -1;
}

void AnimCurve_GetIndices(std::vector<int32_t>& out) {
  // Appends in ascending order and does not clear the caller's vector.
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (g_AnimCurves.items[i]) out.push_back(int32_t(i));
}

bool AnimCurve_IsInTable(const CObjectBase* object) {
  // The pointer is only compared, not followed, so it may belong to an object of another kind.
  return object && std::find(g_AnimCurves.items.begin(), g_AnimCurves.items.end(), object) != g_AnimCurves.items.end();
}

namespace {

// Takes a curve out of the table without freeing it; returns it.
AnimationCurve* TakeOut(size_t slot) {
  // The slot must not be empty. With the index at -1, the destructor's LeaveTable finds nothing to
  // do and count drops only once. The root is left in place, which a curve put back later depends
  // on.
  AnimationCurve* c = g_AnimCurves.items[slot];
  g_AnimCurves.items[slot] = nullptr;
  --g_AnimCurves.count;
  c->assetIndex = -1;
  return c;
}

void DestroyCurve(AnimationCurve* c) {
  // Under the collector only the root goes: a curve that something else still reaches lives on.
  if (Sequence_CollectorOwnsObjects())
    GC_RemoveRoot(c);
  else
    delete c;
}

}  // namespace

void AnimCurve_FreeAll() {
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (g_AnimCurves.items[i]) DestroyCurve(TakeOut(i));
  g_AnimCurves.items.clear();
  g_AnimCurves.items.shrink_to_fit();
  g_AnimCurves.count = 0;
}

bool ACRV_Load(const uint8_t* payload, uint32_t length) {
  auto fail = [](const char* reason, int32_t entry) {
    WAD_LoadError("Error on load\nACRV: %s (curve %d)\n", reason, entry);
    return false;
  };
  if (length < 8 || !g_pGameFile) return fail("the chunk is too short", -1);
  // The reader spans the whole file because the table's entries are offsets from the file's start.
  // It begins 4 bytes into the payload, at the count.
  SequenceReader r(g_pGameFile, g_GameFileSize, uint64_t(payload - g_pGameFile) + 4);
  const int32_t n = r.Count(4, "the curve count is negative or runs past the chunk");
  // The count must also fit this chunk: a length of 20 leaves 12 bytes, room for 3 entries. The
  // 64-bit product cannot wrap.
  if (!r.Ok() || uint64_t(n) * 4 > length - 8) return fail("the curve count is negative or runs past the chunk", -1);
  const uint64_t table = r.Pos();

  // Curves that tracks own were placed by a sequence chunk read earlier: they stay, after the
  // asset curves, so that their tracks and the asset indices both keep working. Asset curves of an
  // earlier curve chunk are replaced.
  std::vector<AnimationCurve*> kept;
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (AnimationCurve* c = g_AnimCurves.items[i]) {
      if (c->fromAsset)
        DestroyCurve(TakeOut(i));
      else
        kept.push_back(TakeOut(i));
    }
  g_AnimCurves.items.assign(size_t(n), nullptr);
  g_AnimCurves.count = n;
  // Runs on success and on failure, or the curves taken out above would be lost. After 3 asset
  // slots, two kept curves get indices 3 and 4.
  auto placeKept = [&] {
    for (AnimationCurve* c : kept) {
      c->assetIndex = g_AnimCurves.Size();
      g_AnimCurves.items.push_back(c);
      ++g_AnimCurves.count;
    }
    kept.clear();
  };

  for (int32_t i = 0; i < n; ++i) {
    r.Seek(table + 4 * uint64_t(i));
    const uint32_t at = r.U32();
    // A zero offset leaves its slot null, so later curves keep their indices.
    if (at == 0) continue;
    r.Seek(at);
    auto* c = new AnimationCurve();
    // Placed before its contents are read, so that after a failure the table still holds it and
    // AnimCurve_FreeAll can release it.
    g_AnimCurves.items[size_t(i)] = c;
    c->assetIndex = i;
    c->fromAsset = true;
    if (Sequence_CollectorOwnsObjects()) GC_AddRoot(c);
    c->name = Sequence_CopyText(r.Text());
    r.U32();  // not interpreted
    const int32_t channels = r.Count(16, "a curve's channel count is negative or runs past the file");
    if (!r.Ok() || !c->LoadChannels(r, channels)) {
      placeKept();
      return fail(r.Error(), i);
    }
  }
  placeKept();
  return true;
}

#include "sequence/AnimCurve.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"
#include "sequence/SequenceReader.h"

AnimCurveTable g_AnimCurves;

#define CURVE_BIND_CLASS(object, className)                                                  \
  do {                                                                                       \
    static CObjectBase* s_Prototype = nullptr;                                               \
    CObjectBase::InitClass(object, &s_Prototype, className, className "Prototype", nullptr, 0); \
  } while (0)

// ---- Points and channels ----

CurvePoint::CurvePoint() {
  m_Kind = OBJECT_KIND_CURVE_POINT;
  CURVE_BIND_CLASS(this, "CurvePoint");
}

AnimationCurveChannel::AnimationCurveChannel() {
  m_Kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
  CURVE_BIND_CLASS(this, "AnimationCurveChannel");
}

AnimationCurveChannel::~AnimationCurveChannel() {
  KV_FREE(name);
  KV_FREE(bakedPoints);
  if (!Sequence_CollectorOwnsObjects())
    for (CurvePoint* p : points) delete p;
}

bool AnimationCurveChannel::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (CurvePoint* p : points) Sequence_Mark(p, this);
  return true;
}

// A channel is as new as its newest point (a bake takes the same maximum).
void AnimationCurveChannel::RefreshStamp() {
  for (CurvePoint* p : points)
    if (p && p->IsNewerThan(changeStamp)) {
      for (CurvePoint* q : points)
        if (q) changeStamp = std::max(changeStamp, q->changeStamp);
      return;
    }
}

// ---- Curves ----

AnimationCurve::AnimationCurve() {
  m_Kind = OBJECT_KIND_ANIMCURVE;
  CURVE_BIND_CLASS(this, "AnimationCurve");
}

AnimationCurve::~AnimationCurve() {
  if (!Sequence_CollectorOwnsObjects()) {
    LeaveTable();
    for (AnimationCurveChannel* c : channels) delete c;
  }
  KV_FREE(name);
}

void AnimationCurve::LeaveTable() {
  if (assetIndex < 0 || assetIndex >= g_AnimCurves.Size() || g_AnimCurves.items[size_t(assetIndex)] != this) return;
  g_AnimCurves.items[size_t(assetIndex)] = nullptr;
  --g_AnimCurves.count;
  assetIndex = -1;
  if (Sequence_CollectorOwnsObjects()) GC_RemoveRoot(this);
}

void AnimationCurve::FreeContents(bool keepSmallMap) {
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
  for (AnimationCurveChannel* c : channels)
    if (c && c->IsNewerThan(changeStamp)) changeStamp = std::max(changeStamp, c->changeStamp);
}

bool AnimationCurve::LoadChannels(SequenceReader& r, int32_t count) {
  channels.reserve(size_t(count));
  Touch();
  for (int32_t i = 0; i < count && r.Ok(); ++i) {
    auto* c = new AnimationCurveChannel();
    channels.push_back(c);
    GC_WriteBarrier(this, c);
    c->name = Sequence_CopyText(r.Text());
    c->type = r.I32();
    c->iterations = r.I32();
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
  c->LeaveTable();
  Sequence_DropOwned(c);
  return nullptr;
}

// ---- The table ----

AnimationCurve* AnimCurve_Create() {
  auto* c = new AnimationCurve();
  if (g_AnimCurves.count == g_AnimCurves.Size())
    g_AnimCurves.items.resize(g_AnimCurves.count == 0 ? 1 : size_t(g_AnimCurves.count) * 2, nullptr);
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (!g_AnimCurves.items[i]) {
      g_AnimCurves.items[i] = c;
      c->assetIndex = int32_t(i);
      ++g_AnimCurves.count;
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
  for (const AnimationCurve* c : g_AnimCurves.items)
    if (c && c->name && !strcmp(c->name, name)) return c->assetIndex;
  return -1;
}

void AnimCurve_GetIndices(std::vector<int32_t>& out) {
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i)
    if (g_AnimCurves.items[i]) out.push_back(int32_t(i));
}

bool AnimCurve_IsInTable(const CObjectBase* object) {
  return object && std::find(g_AnimCurves.items.begin(), g_AnimCurves.items.end(), object) != g_AnimCurves.items.end();
}

namespace {

// Takes a curve out of the table without freeing it; returns it.
AnimationCurve* TakeOut(size_t slot) {
  AnimationCurve* c = g_AnimCurves.items[slot];
  g_AnimCurves.items[slot] = nullptr;
  --g_AnimCurves.count;
  c->assetIndex = -1;
  return c;
}

void DestroyCurve(AnimationCurve* c) {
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
  SequenceReader r(g_pGameFile, g_GameFileSize, uint64_t(payload - g_pGameFile) + 4);
  const int32_t n = r.Count(4, "the curve count is negative or runs past the chunk");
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
    if (at == 0) continue;
    r.Seek(at);
    auto* c = new AnimationCurve();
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

/*
 * Builds and owns a tree of timeline data: a store holds keyframes, a keyframe holds a channel
 * map, and the map holds payloads by channel. While Sequence_CollectorOwnsObjects() is true,
 * freeing is left to the collector, so Mark passes down the tree and GC_WriteBarrier records new
 * links; otherwise the code here deletes children itself. Change stamps travel upwards,
 * RefreshStamp raising a parent's stamp to the newest one below it. FindCrossedKeyframes splits a
 * play head movement into one or two parts, and CrossedRange bisects the frame-sorted array to
 * turn a part into an index range.
 */
#include "sequence/SequenceKeyframes.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Support.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceManager.h"

// Each class binds its name and prototype; the prototype is made once per run.
#define SEQUENCE_BIND_CLASS(object, className)                                                   \
  do {                                                                                           \
    static CObjectBase* s_Prototype = nullptr;                                                   \
    static int s_Rows = 0;                                                                       \
    static const ClassMember* s_Table = SequenceKeyframe_Properties(className, &s_Rows);         \
    CObjectBase::InitClass(object, &s_Prototype, className, className "Prototype", s_Table, s_Rows); \
  } while (0)

// ---- Payloads ----

SequenceKeyframeData::SequenceKeyframeData(int32_t type) : payloadType(type) { m_Kind = OBJECT_KIND_KEYFRAME_DATA; }

// The derived payloads call their own override from their own constructors: a virtual call made
// while the base is being constructed would reach only this version.
void SequenceKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceKeyframeData"); }

// Real and audio-effect payloads share one class and differ only in the number handed to it. The
// numbers between 7 and 13 have no case, so a caller passing a number it has read must be ready
// for null.
SequenceKeyframeData* SequenceKeyframeData::Create(int32_t type) {
  switch (type) {
    case SEQ_PAYLOAD_GRAPHIC: return new SequenceGraphicKeyframeData();
    case SEQ_PAYLOAD_AUDIO: return new SequenceAudioKeyframeData();
    case SEQ_PAYLOAD_REAL: return new SequenceRealKeyframeData(SEQ_PAYLOAD_REAL);
    case SEQ_PAYLOAD_COLOUR: return new SequenceColourKeyframeData();
    case SEQ_PAYLOAD_BOOL: return new SequenceBoolKeyframeData();
    case SEQ_PAYLOAD_STRING: return new SequenceStringKeyframeData();
    case SEQ_PAYLOAD_SEQUENCE: return new SequenceSequenceKeyframeData();
    case SEQ_PAYLOAD_SPRITE_FRAMES: return new SequenceSpriteFramesKeyframeData();
    case SEQ_PAYLOAD_INSTANCE: return new SequenceInstanceKeyframeData();
    case SEQ_PAYLOAD_MESSAGE_EVENT: return new SequenceMessageEventKeyframeData();
    case SEQ_PAYLOAD_MOMENT: return new SequenceMomentKeyframeData();
    case SEQ_PAYLOAD_TEXT: return new SequenceTextKeyframeData();
    case SEQ_PAYLOAD_PARTICLE: return new SequenceParticleKeyframeData();
    case SEQ_PAYLOAD_AUDIO_EFFECT: return new SequenceRealKeyframeData(SEQ_PAYLOAD_AUDIO_EFFECT);
    default: return nullptr;
  }
}

void SequenceGraphicKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceGraphicKeyframeData"); }
void SequenceInstanceKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceInstanceKeyframeData"); }
void SequenceParticleKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceParticleKeyframeData"); }
void SequenceSequenceKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceSequenceKeyframeData"); }
void SequenceAudioKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceAudioKeyframeData"); }
void SequenceTextKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceTextKeyframeData"); }
void SequenceBoolKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceBoolKeyframeData"); }
void SequenceStringKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceStringKeyframeData"); }
void SequenceColourKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceColourKeyframeData"); }
void SequenceSpriteFramesKeyframeData::BindProperties() {
  SEQUENCE_BIND_CLASS(this, "SequenceSpriteFramesKeyframeData");
}
void SequenceMessageEventKeyframeData::BindProperties() {
  SEQUENCE_BIND_CLASS(this, "SequenceMessageEventKeyframeData");
}
// Binds the base payload's class name, but the macro's statics belong to this function, so the
// prototype pointer is separate from the base's.
void SequenceMomentKeyframeData::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceKeyframeData"); }
// Reads payloadType, which the base constructor has set by the time the constructor calls this.
// Each branch expands the macro with its own statics, so the two class names keep separate
// prototypes and property tables.
void SequenceRealKeyframeData::BindProperties() {
  if (payloadType == SEQ_PAYLOAD_AUDIO_EFFECT)
    SEQUENCE_BIND_CLASS(this, "SequenceAudioEffectKeyframeData");
  else
    SEQUENCE_BIND_CLASS(this, "SequenceRealKeyframeData");
}

// The payload stores an index and no pointer, so the nested sequence is looked up at each mark.
// When the base returns false, nothing below the payload is visited.
bool SequenceSequenceKeyframeData::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceKeyframeData::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(SequenceManager::GetSequence(sequence), this);
  return true;
}

SequenceTextKeyframeData::~SequenceTextKeyframeData() { KV_FREE(text); }
SequenceStringKeyframeData::~SequenceStringKeyframeData() { KV_FREE(value); }

SequenceCurveKeyframeData::~SequenceCurveKeyframeData() {
  // An embedded curve belongs to its keyframe alone.
  Sequence_DropOwned(embeddedCurve);
}

// Looked up on each call and not cached, so a change in the curve table is seen at once and no
// stale pointer is kept.
AnimationCurve* SequenceCurveKeyframeData::AssetCurve() const { return AnimCurve_Get(g_AnimCurves, curveIndex); }

// Marks both possible curves without consulting curveEmbedded, so a curve that is set but not in
// use stays alive too.
bool SequenceCurveKeyframeData::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceKeyframeData::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(AssetCurve(), this);
  Sequence_Mark(embeddedCurve, this);
  return true;
}

SequenceMessageEventKeyframeData::~SequenceMessageEventKeyframeData() {
  for (char* text : m_Events) KV_FREE(text);
}

void SequenceMessageEventKeyframeData::Add(const char* text) { m_Events.push_back(Sequence_CopyText(text)); }

// The vector holds raw pointers, so the strings must be freed before it is emptied. Pointers
// obtained earlier from Message() are dead afterwards.
void SequenceMessageEventKeyframeData::Clear() {
  for (char* text : m_Events) KV_FREE(text);
  m_Events.clear();
}

SequenceMomentKeyframeData::SequenceMomentKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_MOMENT) {
  BindProperties();
  // The member exists with -1 from construction on, so it can be read before eventName has been
  // turned into a function.
  AddReal("event", -1, 0);
}

SequenceMomentKeyframeData::~SequenceMomentKeyframeData() { KV_FREE(eventName); }

// ---- Channel maps ----

SequenceChannelMap::~SequenceChannelMap() = default;

// Files the payload under the given number and does not look at data->channel. The map has no
// owner to name in a write barrier; SequenceKeyframe::AdoptChannels records the payloads that are
// present when it runs.
void SequenceChannelMap::Insert(int32_t channel, SequenceKeyframeData* data) {
  if (SequenceKeyframeData** old = m_Map.Find(channel)) {
    // Inserting the payload that is already there must not delete it, or the slot would be left
    // pointing at freed memory.
    if (*old != data && !Sequence_CollectorOwnsObjects()) delete *old;
    *old = data;
    return;
  }
  m_Map.Insert(channel, data);
}

// Reads each payload's own channel number, so the list must not contain null.
void SequenceChannelMap::ReplaceAll(const std::vector<SequenceKeyframeData*>& payloads) {
  if (!Sequence_CollectorOwnsObjects())
    ForEach([&](int32_t, SequenceKeyframeData* d) {
      // Payloads that appear in the new list survive, and this has to run before Clear, while the
      // map can still be walked.
      if (d && std::find(payloads.begin(), payloads.end(), d) == payloads.end()) delete d;
    });
  m_Map.Clear();
  for (SequenceKeyframeData* d : payloads) {
    if (SequenceKeyframeData** old = m_Map.Find(d->channel))
      *old = d;
    else
      m_Map.Insert(d->channel, d);
  }
}

// Null means either that the channel is absent or that its slot holds null, as it does after
// DropPayloads.
SequenceKeyframeData* SequenceChannelMap::Find(int32_t channel) const {
  const int32_t slot = m_Map.FindSlot(channel);
  return slot < 0 ? nullptr : m_Map.entries[slot].value;
}

// A hash of 0 marks a free slot. Slots are in hash order, so with several channels this need not
// be the lowest number.
SequenceKeyframeData* SequenceChannelMap::First() const {
  for (int32_t i = 0; i < m_Map.capacity; ++i)
    if (m_Map.entries[i].hash != 0) return m_Map.entries[i].value;
  return nullptr;
}

void SequenceChannelMap::DropPayloads() {
  if (Sequence_CollectorOwnsObjects()) return;
  for (int32_t i = 0; i < m_Map.capacity; ++i)
    if (m_Map.entries[i].hash != 0) {
      delete m_Map.entries[i].value;
      // The slot stays occupied with a null value: Count() does not change, ForEach still visits
      // it, and a second call deletes only null.
      m_Map.entries[i].value = nullptr;
    }
}

// ---- Keyframes ----

SequenceKeyframe::SequenceKeyframe(int32_t type) : payloadType(type), channels(new SequenceChannelMap()) {
  m_Kind = OBJECT_KIND_KEYFRAME;
  BindProperties();
}

// With the collector off nothing else can hold a keyframe's payloads yet, so they go with it.
SequenceKeyframe::~SequenceKeyframe() {
  // Must come before the map is deleted, because the map's destructor does not free payloads.
  if (channels) channels->DropPayloads();
  delete channels;
}

void SequenceKeyframe::BindProperties() { SEQUENCE_BIND_CLASS(this, "SequenceKeyframe"); }

// Takes ownership of the map. Null becomes an empty map, which keeps `channels` non-null for Mark
// and RefreshStamp, where it is used unchecked.
void SequenceKeyframe::AdoptChannels(SequenceChannelMap* map) {
  if (map != channels) {
    delete channels;
    channels = map ? map : new SequenceChannelMap();
  }
  // Runs for the current map as well, so passing it again records payloads inserted since.
  channels->ForEach([this](int32_t, SequenceKeyframeData* data) { GC_WriteBarrier(this, data); });
}

bool SequenceKeyframe::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  channels->ForEach([this](int32_t, SequenceKeyframeData* data) { Sequence_Mark(data, this); });
  return true;
}

void SequenceKeyframe::RefreshStamp() {
  // Payloads are all compared with the stamp as it was on entry, while std::max gathers the
  // result. From 10, newer payloads stamped 12 and then 11 give 12.
  const int32_t s = changeStamp;
  // Also guards the cast below, which is valid only for payloads derived from
  // SequenceCurveKeyframeData.
  const bool curves = payloadType == SEQ_PAYLOAD_REAL || payloadType == SEQ_PAYLOAD_AUDIO_EFFECT;
  channels->ForEach([&](int32_t, SequenceKeyframeData* data) {
    if (!data) return;
    // Keyframes of real and audio-effect payloads also follow the asset curves their payloads
    // name; a payload written by a script is newer itself.
    if (data->IsNewerThan(s)) changeStamp = std::max(changeStamp, data->changeStamp);
    if (!curves) return;
    SequenceObjectBase* curve = static_cast<SequenceCurveKeyframeData*>(data)->AssetCurve();
    if (curve && curve->IsNewerThan(s)) changeStamp = std::max(changeStamp, curve->changeStamp);
  });
}

// ---- Keyframe stores ----

SequenceKeyframeStore::SequenceKeyframeStore(int32_t type) : payloadType(type) {
  m_Kind = OBJECT_KIND_KEYFRAME_STORE;
  RValue self{};
  self.pObj = this;
  self.kind = VALUE_OBJECT;
  // The call takes a value and not an object, so the store wraps itself in a temporary RValue.
  InitStructObject(&self, nullptr, nullptr, 0, nullptr);
  m_pClassName = "SequenceKeyframeStore";
}

SequenceKeyframeStore::~SequenceKeyframeStore() {
  if (!Sequence_CollectorOwnsObjects())
    for (int32_t i = 0; i < m_Count; ++i) delete m_pKeyframes[i];
  // The pointer array is never a collected object, so it is freed here in both modes.
  KV_FREE(m_pKeyframes);
  m_pKeyframes = nullptr;
  m_Count = 0;
}

bool SequenceKeyframeStore::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (int32_t i = 0; i < m_Count; ++i) Sequence_Mark(m_pKeyframes[i], this);
  return true;
}

void SequenceKeyframeStore::RefreshStamp() {
  const int32_t s = changeStamp;
  for (int32_t i = 0; i < m_Count; ++i)
    if (m_pKeyframes[i]->IsNewerThan(s)) changeStamp = std::max(changeStamp, m_pKeyframes[i]->changeStamp);
}

// Each pointer may appear only once and none may be null: the destructor deletes slot by slot and
// the walks dereference them unchecked. An empty list leaves a count of 0 and keeps the array.
void SequenceKeyframeStore::ReplaceKeyframes(const std::vector<SequenceKeyframe*>& keyframes) {
  if (!Sequence_CollectorOwnsObjects())
    for (int32_t i = 0; i < m_Count; ++i)
      if (std::find(keyframes.begin(), keyframes.end(), m_pKeyframes[i]) == keyframes.end()) {
        delete m_pKeyframes[i];
        m_pKeyframes[i] = nullptr;
      }
  const int32_t n = int32_t(keyframes.size());
  if (n > m_Capacity) {
    m_Capacity = int32_t(NextPowerOfTwo(uint32_t(n)));
    m_pKeyframes = static_cast<SequenceKeyframe**>(KV_REALLOC(m_pKeyframes, size_t(m_Capacity) * sizeof(SequenceKeyframe*)));
  }
  m_Count = n;
  for (int32_t i = 0; i < n; ++i) {
    m_pKeyframes[i] = keyframes[size_t(i)];
    GC_WriteBarrier(this, m_pKeyframes[i]);
  }
  Touch();
}

// The map belongs to the store from the call on, whatever the result, so a caller must not touch
// it after false.
bool SequenceKeyframeStore::AddKeyframe(bool stretch, bool disabled, SequenceChannelMap* map, float frame,
                                        float length) {
  // The array is sorted, so the place and a taken frame are both found by one bisection: a
  // loader adding thousands of keyframes does not walk the array for each.
  SequenceKeyframe** end = m_pKeyframes + m_Count;
  // Finds the first keyframe with a greater frame, so an equal one can only be just before it.
  // With frames 0, 10 and 20, adding 10 lands on index 2, sees 10 at index 1 and is refused;
  // adding 15 also lands on 2 and moves 20 to index 3. In an empty store `at` equals the start and
  // at[-1] is not read.
  SequenceKeyframe** at =
      std::upper_bound(m_pKeyframes, end, frame, [](float f, const SequenceKeyframe* k) { return f < k->frame; });
  if (at != m_pKeyframes && at[-1]->frame == frame) {
    if (map) map->DropPayloads();
    delete map;
    return false;
  }
  // Kept as an index because the reallocation below may move the array and leave `at` dangling.
  const ptrdiff_t position = at - m_pKeyframes;
  if (m_Count >= m_Capacity) {
    m_Capacity = m_Capacity == 0 ? 1 : m_Capacity * 2;
    m_pKeyframes = static_cast<SequenceKeyframe**>(KV_REALLOC(m_pKeyframes, size_t(m_Capacity) * sizeof(SequenceKeyframe*)));
  }
  memmove(m_pKeyframes + position + 1, m_pKeyframes + position, size_t(m_Count - position) * sizeof(SequenceKeyframe*));
  ++m_Count;
  auto* k = new SequenceKeyframe(payloadType);
  k->frame = frame;
  k->length = length;
  k->stretch = stretch;
  k->disabled = disabled;
  k->AdoptChannels(map);
  m_pKeyframes[position] = k;
  GC_WriteBarrier(this, k);
  k->Touch();
  Touch();
  return true;
}

float SequenceKeyframeStore::SpanEnd(int32_t k) const {
  const SequenceKeyframe* key = m_pKeyframes[k];
  if (!key->stretch) return key->frame + key->length;
  if (k + 1 < m_Count) return m_pKeyframes[k + 1]->frame;
  // Ordinary frame numbers vanish in rounding beside the largest float, so the result stays a
  // finite value beyond any real head position.
  return 3.4028235e38f + key->frame;
}

namespace {

// The last index whose frame passes `below` (frames ascend), 0 when none: the bisection the
// range search has always used, kept as it is so that ties resolve the same way.
template <class Below>
int32_t LastIndexWhere(SequenceKeyframe* const* keys, int32_t count, Below below) {
  // Index 0 is never tested, so callers must check themselves whether it passes. For frames 0, 10,
  // 20, 30 and f <= 15, m goes from 2 (fails, b = 2) to 1 (passes, a = 1) and the loop ends with
  // 1.
  int32_t a = 0, b = count, m = count / 2;
  while (m != a) {
    if (!below(keys[m]->frame))
      b = m;
    else
      a = m;
    m = (a + b) / 2;
  }
  return a;
}

}  // namespace

// Forward steps take keyframes starting at `lo` but not at `hi`; backward steps take those at
// `hi`, and leave out one ending exactly at `lo`. Consecutive steps therefore share a boundary
// without reporting a zero-length keyframe twice: with one at 10, moving 5 to 10 reports nothing
// and 10 to 15 reports it. On false the outputs are left unwritten.
bool SequenceKeyframeStore::CrossedRange(bool include, float from, float to, float direction, float limit,
                                         int32_t* first, int32_t* last) const {
  if (m_Count == 0) return false;
  const float lo = std::min(from, to), hi = std::max(from, to);
  // A head stopping at the limit has no following step to pick up a keyframe there, so `include`
  // closes the upper end.
  const bool open = direction > 0 && !(hi == limit && include);
  // Whether a span ending exactly at `lo` counts. Going backward it does so only at frame 0 with
  // `include`, the counterpart of the closed end at the limit.
  const bool g = direction > 0 ? true : (lo == 0 ? include : false);
  const SequenceKeyframe* head = m_pKeyframes[0];
  // Also settles the case in which LastIndexWhere would return 0 for `upper` although no keyframe
  // passes.
  if (open ? head->frame >= hi : head->frame > hi) return false;
  const SequenceKeyframe* tail = m_pKeyframes[m_Count - 1];
  if (!tail->stretch) {
    const float end = tail->frame + tail->length;
    if (end < lo || (end == lo && !g)) return false;
  }
  const int32_t i = LastIndexWhere(m_pKeyframes, m_Count, [lo](float f) { return f <= lo; });
  const float iEnd = m_pKeyframes[i]->frame + m_pKeyframes[i]->length;
  // Keyframe i starts at or before `lo`; if its span is over by then, the range begins with the
  // next one.
  const int32_t lower = (iEnd < lo || (iEnd == lo && !g)) ? i + 1 : i;
  const int32_t upper = open ? LastIndexWhere(m_pKeyframes, m_Count, [hi](float f) { return f < hi; })
                             : LastIndexWhere(m_pKeyframes, m_Count, [hi](float f) { return f <= hi; });
  if (upper < lower) return false;
  // The pair follows the direction of travel, so going backward `first` is the larger index and
  // callers must step down to `last`.
  if (from <= to) {
    *first = lower, *last = upper;
  } else {
    *first = upper, *last = lower;
  }
  return true;
}

bool SequenceKeyframeStore::FindCrossedKeyframes(int32_t loopMode, int32_t first[2], int32_t last[2], bool include,
                                                 bool wrapped, float inverseStep, float length, float from, float to,
                                                 float direction) const {
  // CrossedRange writes only on success, so these values mark a part that found nothing.
  first[0] = first[1] = last[0] = last[1] = -1;
  bool found = false;
  auto single = [&](bool inc, float a, float b, float dir, float limit) {
    found |= CrossedRange(inc, a, b, dir, limit, &first[0], &last[0]);
  };
  auto partA = [&](bool inc, float a, float b, float dir, float limit) {
    found |= CrossedRange(inc, a, b, dir, limit, &first[0], &last[0]);
  };
  auto partB = [&](bool inc, float a, float b, float dir, float limit) {
    found |= CrossedRange(inc, a, b, dir, limit, &first[1], &last[1]);
  };
  switch (loopMode) {
    case 0: single(include, from, to, direction, length); break;
    case 1:
      // A direction of 0 is handled as backward. With length 100, moving forward from 95 to 5
      // becomes 95 to 100 and then 0 to 5. `wrapped` catches a trip round the loop that ends ahead
      // of its start, which the positions alone cannot show.
      if (direction > 0) {
        if (to >= from && !wrapped) {
          single(include, from, to, direction, length);
        } else {
          // With `include`, the step that arrived at the end had a closed range and already took
          // what lies there.
          if (!(from == length && include)) partA(include, from, length, direction, length);
          partB(include, 0, to, direction, length);
        }
      } else {
        if (to <= from && !wrapped) {
          single(include, from, to, direction, length);
        } else {
          if (!(from == 0 && include)) partA(include, from, 0, direction, length);
          partB(include, length, to, direction, length);
        }
      }
      break;
    case 2: {
      // Less than 0.99 of a step forward is taken as a bounce.
      const float m = inverseStep > 0 ? 0.99f / inverseStep : 0.0f;
      // `direction` is the one after the bounce, so the first part runs with it negated: forward
      // from 3 to 2 means 3 down to 0, then 0 up to 2. With an inverseStep of 2 the threshold is
      // 0.495, so a gain of only 0.4 also counts as a bounce.
      if (direction > 0) {
        if (to >= from && to - from >= m && !wrapped) {
          single(false, from, to, direction, -1);
        } else {
          // Passing false and -1 keeps a zero-length keyframe at the turning point out of this
          // part; the second part starts there and reports it once.
          if (!(from <= 0 && include)) partA(false, from, 0, -direction, -1);
          partB(include, 0, to, direction, length);
        }
      } else {
        if (to <= from && from - to >= m && !wrapped) {
          single(false, from, to, direction, -1);
        } else {
          if (!(from >= length && include)) partA(false, from, length, -direction, -1);
          partB(include, length, to, direction, length);
        }
      }
      break;
    }
    // An unknown loop mode crosses nothing, and the pairs stay at -1.
    default: return false;
  }
  return found;
}

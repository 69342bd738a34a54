// Sequence tracks: the rows of a sequence's timeline. A track has a kind, a name, a parameter
// number, sub-tracks, optional flags (link, invisible, disabled), curves it owns and, for the
// kinds that change over time, a keyframe store. A link makes a track read the keyframes of
// another track (the end of its link chain). Audio tracks own an effect bus whose eight slots
// their audio-effect sub-tracks fill.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/ds/HashMap.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceObject.h"

class AnimationCurve;
class AudioBus;
class AudioEffectStruct;
class SequenceEvalNode;
class SequenceInstance;
class Sequence;
struct Matrix;

enum SequenceTrackType : int32_t {
  eSTT_Graphic = 1,
  eSTT_Audio = 2,
  eSTT_Real = 3,
  eSTT_Colour = 4,
  eSTT_Bool = 5,
  eSTT_String = 6,
  eSTT_Sequence = 7,
  eSTT_ClipMask = 8,
  eSTT_ClipMaskMask = 9,
  eSTT_ClipMaskSubject = 10,
  eSTT_Group = 11,
  eSTT_SpriteFrames = 13,
  eSTT_Instance = 14,
  eSTT_Text = 17,
  eSTT_Particle = 18,
  eSTT_AudioEffect = 19,
};
constexpr int32_t SEQUENCE_TRACK_SPRITE_FRAMES = eSTT_SpriteFrames;

// An audio track's bus holds this many effects.
constexpr int32_t kSequenceAudioEffectSlots = 8;

// Whether a track kind keeps keyframes (its payloads have the kind's number).
bool SequenceTrack_HasKeyframes(int32_t type);
// The kind of a model name (the name after its two-character prefix), or -1.
int32_t SequenceTrack_TypeFromModelName(const char* model);

enum SequenceTrackFlagKind : int32_t { eSTF_Link = 0, eSTF_Invisible = 1, eSTF_Disabled = 2 };

struct SequenceTrackFlag {
  explicit SequenceTrackFlag(int32_t kind) : kind(kind) {}
  virtual ~SequenceTrackFlag() = default;
  const int32_t kind;
};

struct SequenceTrackLink final : SequenceTrackFlag {
  explicit SequenceTrackLink(int32_t id) : SequenceTrackFlag(eSTF_Link), linkedTrackId(id) {}
  int32_t linkedTrackId;
  class SequenceTrack* resolvedTrack = nullptr;
};

class SequenceTrack : public SequenceObjectBase {
 public:
  // The track of a kind, with its keyframe store when the kind has one; null for a number that
  // names no kind.
  static SequenceTrack* Create(int32_t type);
  ~SequenceTrack() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void ReleaseExtraRefs() override;

  // ---- Links and keyframes ----
  SequenceTrack* GetLinkedTrack();
  // The last track of the link chain (the track itself without a link). A chain that comes back
  // to a track already on it ends at that track.
  SequenceTrack* FinalLinkedTrack() { return m_pTrackFlags ? FinalTrack(&SequenceTrack::GetLinkedTrack) : this; }
  SequenceKeyframeStore* GetKeyframeStore() { return FinalLinkedTrack()->m_pKeyframeStore; }
  int32_t GetKeyframeCount() {
    SequenceKeyframeStore* s = GetKeyframeStore();
    return s ? s->GetCount() : 0;
  }
  SequenceKeyframeStore* OwnKeyframeStore() const { return m_pKeyframeStore; }
  SequenceKeyframeStore** OwnKeyframeStoreRef() { return m_pKeyframeStore ? &m_pKeyframeStore : nullptr; }
  // The image index a sprite-frames track shows at head position t, -1 for none; read from the
  // track's own store.
  float FindKeyframeAtTime(float t) const;

  // ---- Tree ----
  // Puts the sub-track at the front of the list.
  void AddSubTrack(SequenceTrack* child);
  SequenceTrack* FirstSubTrack() const { return m_pFirstChild; }
  SequenceTrack* LastSubTrack() const { return m_pLastChild; }
  SequenceTrack* Next() const { return m_pNext; }
  SequenceTrack* Parent() const { return m_pParent; }
  // Takes the track out of the list it is in (a sequence's tracks or a track's sub-tracks).
  void Detach();
  // True when this track is `t` or one of its parents.
  bool IsSelfOrParentOf(const SequenceTrack* t) const;

  // ---- Flags ----
  // One record per kind: a record of a kind already present replaces it.
  void SetFlag(SequenceTrackFlag* record);
  SequenceTrackFlag* FindFlag(int32_t kind) const;
  // A track without flags (most) is answered without the look-up.
  bool IsEnabled() const { return !m_pTrackFlags || !FindFlag(eSTF_Disabled); }
  bool IsVisible() const { return !FindFlag(eSTF_Invisible); }
  void SetVisible(bool visible) { SetSwitch(eSTF_Invisible, !visible); }
  void SetEnabled(bool enabled) { SetSwitch(eSTF_Disabled, !enabled); }
  // subType from the name by the parameter table (0 for a name it does not hold).
  void UpdateSubType();

  // ---- Playback ----
  // Evaluates the parameter sub-tracks at head t into `node`; `inheritedMask` holds the
  // apply-once parameters the parent still carries (all bits for a top-level node).
  void EvaluateParameters(SequenceEvalNode* node, uint64_t inheritedMask, float t, float length);

  // ---- Script writes of the tree ----
  // Replaces the sub-tracks, in the given order; with the collector off those left out are
  // destroyed.
  void ReplaceSubTracks(const std::vector<SequenceTrack*>& tracks);
  // Puts `track` in the place of the first sub-track of its type, or at the front; the old one
  // is unlinked, not destroyed.
  void SwapSubTrackOfType(SequenceTrack* track);
  SequenceTrack* FirstSubTrackOfType(int32_t type) const;

  // ---- Owned curves ----
  void AddOwnedCurve(AnimationCurve* curve);
  const std::vector<AnimationCurve*>& OwnedCurves() const { return m_OwnedCurves; }

  // The fields are laid out for the playback, which reads a track's kind, parameter, switches,
  // store and list links, and then (for a curve track) its lists, for every sub-track of every
  // element each frame: those come last, next to the curve track's own, so that they share two
  // cache lines; the rest comes first.
 private:
  std::vector<AnimationCurve*> m_OwnedCurves;
  SequenceTrack* m_pParent = nullptr;
  Sequence* m_pSequence = nullptr;  // the sequence whose top-level list holds the track
  SequenceTrack* m_pLastChild = nullptr;
  SequenceTrack* m_pPrev = nullptr;

 public:
  char* name = nullptr;  // owned
  const int32_t type;
  int32_t subType = 0;
  bool applyOnce = false;

 private:
  bool m_LeftTables = false;
  // Another track's link resolved to this one: it is cleared when this track goes.
  bool m_IsLinkTarget = false;

 public:
  int32_t traits = 0;
  int32_t trackId;

 protected:
  explicit SequenceTrack(int32_t type);

 private:
  friend class Sequence;
  // The linked track as far as it is resolved already (no lookup).
  SequenceTrack* ResolvedLink();
  SequenceTrack* FinalTrack(SequenceTrack* (SequenceTrack::*next)());
  void SetSwitch(int32_t kind, bool on);
  void ReleaseOwnedCurves();
  void LeaveTrackTable();

  IntHashMap<SequenceTrackFlag*>* m_pTrackFlags = nullptr;  // owned with its records
  SequenceKeyframeStore* m_pKeyframeStore = nullptr;
  SequenceTrack* m_pNext = nullptr;
  SequenceTrack* m_pFirstChild = nullptr;
};

class SequenceSpriteFramesTrack final : public SequenceTrack {
 public:
  SequenceSpriteFramesTrack() : SequenceTrack(eSTT_SpriteFrames) {}
  SequenceKeyframeStore* keyframes() const { return OwnKeyframeStore(); }
};

class SequenceAudioTrack final : public SequenceTrack {
 public:
  SequenceAudioTrack() : SequenceTrack(eSTT_Audio) {}
  ~SequenceAudioTrack() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  // Puts an effect in the highest empty bus slot (7 down to 0).
  void PushEffect(AudioEffectStruct* effect);
  // Puts the effects of the audio-effect sub-tracks in slots 7 downwards, in list order, and
  // empties the slots below the last one placed.
  void AssignEffects();
  // The playback of an audio track over its keyframes (second phase of the walk): starts, moves
  // and stops the voices of the instance's sound records.
  static void Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                       const Matrix* world, SequenceAudioTrack* track, float head, float lastHead, float direction);
  AudioBus* bus = nullptr;

 private:
  // The bus, created when missing; null while audio cannot make one.
  AudioBus* EnsureBus();
};

// Real, colour and audio-effect tracks: values over the timeline as point lists per channel.
// The lists cache what the keyframes and their curves give: they are rebuilt only when the
// keyframe store changed after the build (changeStamp holds the store's stamp they were built
// from, scanStamp the counter value of the last look at the store).
class SequenceCurveTrack : public SequenceTrack {
 public:
  ~SequenceCurveTrack() override;

  // The reads of the point lists, inline: the evaluation loop makes one per channel of every
  // parameter sub-track each frame.
  // The index of the last point at or before t (0 when t is before every point).
  static int32_t FindSegment(const float* p, int32_t n, float t) {
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
      if (p[2 * mid] > t)
        hi = mid;
      else
        lo = mid;
      mid = (lo + hi) / 2;
    }
    return lo;
  }
  static float Lerp(const float* a, const float* b, float t) {
    const float span = b[0] - a[0];
    const float g = span > 0.0f ? (t - a[0]) / span : 0.0f;
    return b[1] * g + (1.0f - g) * a[1];
  }
  // The value at t of a list of n > 0 points: the first value before it, the last after it, else
  // the value of the segment FindSegment gives (blended when `linear`). Short lists (two keyframes
  // make two or three points) take FindSegment's steps written out.
  [[gnu::always_inline]] static float PointsValue(const float* p, int32_t n, float t, bool linear) {
    if (t < p[0]) return p[1];
    const int32_t last = 2 * (n - 1);
    if (t > p[last]) return p[last + 1];
    int32_t lo;
    if (n == 2)
      lo = p[2] > t ? 0 : 1;
    else if (n == 3)
      lo = p[2] > t ? 0 : (p[4] > t ? 1 : 2);
    else
      lo = FindSegment(p, n, t);
    return lo == n - 1 || !linear ? p[2 * lo + 1] : Lerp(p + 2 * lo, p + 2 * lo + 2, t);
  }
  // EvaluateChannel of the real and colour tracks.
  [[gnu::always_inline]] bool ReadChannel(int32_t channel, float* out, float t, float length) {
    if (!out || channel < 0) return false;
    const int32_t n = EnsureChannelPoints(channel, length);
    if (n <= 0) return false;
    *out = PointsValue(channelPoints[size_t(channel)], n, t, interpolation != 0);
    return true;
  }
  // Whether the lists were built since the last change anywhere and hold channels 0 to
  // channels - 1: ReadChannel of such a channel whose count is not 0 then reads the list as it
  // stands, and PointsValue of it gives the same.
  [[gnu::always_inline]] bool ListsFresh(int32_t channels) const {
    return scanStamp == g_SequenceStampCounter && channels <= channelCount;
  }
  // Evaluate of the real track.
  [[gnu::always_inline]] bool ReadValue(int32_t channel, float* out, float t, float length) {
    SequenceKeyframeStore* s = OwnKeyframeStore();
    if (!IsEnabled() || !s || s->GetCount() == 0) return false;
    return ReadChannel(channel, out, t, length);
  }

  // The value of one channel at head position t; false (out untouched) when there is none.
  // `length` is the sequence's length in frames (for stretch keyframes at the end).
  virtual bool EvaluateChannel(int32_t channel, float* out, float t, float length);
  // The track's value: a channel's (real and audio-effect tracks) or a packed colour.
  virtual bool Evaluate(int32_t channel, float* out, float t, float length);
  // Refills channel c's point list from the keyframes.
  virtual void BuildChannelPoints(int32_t channel, float length);
  bool StoreIsNewerThan(int32_t stamp) {
    SequenceKeyframeStore* s = OwnKeyframeStore();
    return s && s->IsNewerThan(stamp);
  }
  int32_t StoreChangeStamp() const {
    SequenceKeyframeStore* s = OwnKeyframeStore();
    return s ? s->changeStamp : -1;
  }
  // Splices curve channel k's polyline, stretched over [start, start + width] and scaled, into
  // track channel c.
  static void AppendCurvePoints(AnimationCurve* curve, SequenceCurveTrack* track, int32_t k, int32_t c, float start,
                                float width, float scale);
  // The area under channel c's point list between times a and b, read as the lists stand.
  bool IntegrateChannel(int32_t channel, float* out, float a, float b);

  int32_t PointCount(int32_t c) const { return c >= 0 && c < channelCount ? pointCounts[size_t(c)] : -1; }
  const float* Points(int32_t c) const { return channelPoints[size_t(c)]; }

  // A copy of short lists for the playback, which reads every parameter sub-track of every element
  // each frame: taken at one counter value from lists built since the last change anywhere (so
  // ListsFresh held), it stands for them while the counter keeps that value, the store is the same
  // and no list was rebuilt. It holds the store's "has keyframes" and the points of up to
  // kCompactChannels channels of 1 to kCompactPoints points each, point j's time of channel k at
  // points[2j][k] and its value at points[2j + 1][k], so that the channels are read together. A
  // list of fewer points is padded with its last point: PointsValue of the padded list gives the
  // same. All in one block with the fields read before it, instead of the store and three heap
  // arrays per track.
  static constexpr int32_t kCompactChannels = 4, kCompactPoints = 3;
  struct CompactLists {
    int32_t stamp = -1;  // the counter value of the copy; -1 none
    // channelCount when copied; -1 when the lists cannot be copied (too long, or a channel without
    // points).
    int32_t channels = -1;
    const SequenceKeyframeStore* store = nullptr;
    bool hasKeyframes = false;
    float points[2 * kCompactPoints][kCompactChannels] = {};
  };
  // The copy when it stands for the lists, else null (made first when it is out of date).
  [[gnu::always_inline]] const CompactLists* Compact() {
    if (compact.stamp == g_SequenceStampCounter && compact.store == OwnKeyframeStore())
      return compact.channels >= 0 ? &compact : nullptr;
    return MakeCompact();
  }
  // PointsValue at t of channels 0 to kCompactChannels - 1 of the copy (those past its channels
  // give nothing of use), into out.
  static void CompactValues(const CompactLists* c, float t, bool linear, float* out);

  int32_t interpolation = 0;  // 0 step, 1 linear
  CompactLists compact;
  // Per channel: points in the list (-1 a slot never built), (time, value) pairs, capacity.
  int32_t channelCount = 0;
  std::vector<int32_t> pointCounts;
  std::vector<float*> channelPoints;
  std::vector<int32_t> capacities;

 protected:
  explicit SequenceCurveTrack(int32_t type) : SequenceTrack(type) {}
  // Brings the lists up to date for a read of `channel`; the channel's point count after it.
  // Lists built since the last change anywhere are current without a look at the keyframes.
  int32_t EnsureChannelPoints(int32_t channel, float length) {
    if (channel < channelCount && pointCounts[size_t(channel)] != 0 && scanStamp == g_SequenceStampCounter)
      return pointCounts[size_t(channel)];
    return RefreshChannelPoints(channel, length);
  }
  int32_t RefreshChannelPoints(int32_t channel, float length);
  const CompactLists* MakeCompact();
  void AppendPoint(int32_t c, float time, float value);
  // The scale of a curve's values and whether hold points end one frame early (colour tracks).
  virtual float CurveScale() const { return 1.0f; }
  virtual bool HoldsOneFrameShort() const { return false; }
  // The value a plain payload gives channel c.
  virtual float PayloadValue(const SequenceKeyframeData* data, int32_t c) const;
};

class SequenceRealTrack final : public SequenceCurveTrack {
 public:
  SequenceRealTrack() : SequenceCurveTrack(eSTT_Real) {}
};

class SequenceColourTrack final : public SequenceCurveTrack {
 public:
  SequenceColourTrack() : SequenceCurveTrack(eSTT_Colour) {}
  // Channels 0 to 3 (alpha, red, green, blue) packed as alpha << 24 | blue << 16 | green << 8 |
  // red into *(uint32_t*)out; the channel argument is ignored.
  [[gnu::always_inline]] bool Evaluate(int32_t, float* out, float t, float length) override {
    SequenceKeyframeStore* s = OwnKeyframeStore();
    if (!out || !IsEnabled() || !s || s->GetCount() == 0) return false;
    float v[4];
    for (int32_t c = 0; c < 4; ++c)
      if (!ReadChannel(c, &v[c], t, length)) return false;
    const uint32_t packed = Pack(v);
    std::memcpy(out, &packed, sizeof packed);
    return true;
  }
  // Channel values (alpha, red, green, blue) of 0 to 1 packed as Evaluate packs them.
  [[gnu::always_inline]] static uint32_t Pack(const float* v) {
    return Byte(v[0]) << 24 | Byte(v[3]) << 16 | Byte(v[2]) << 8 | Byte(v[1]);
  }

 protected:
  float CurveScale() const override { return 1.0f / 255.0f; }
  bool HoldsOneFrameShort() const override { return true; }
  float PayloadValue(const SequenceKeyframeData* data, int32_t c) const override;

 private:
  // A channel value of 0 to 1 as a byte.
  static uint32_t Byte(float v) {
    if (!(v > 0.0f)) return 0;
    return std::min(uint32_t(v * 255.0f), 255u);
  }
};

class SequenceAudioEffectTrack final : public SequenceCurveTrack {
 public:
  SequenceAudioEffectTrack() : SequenceCurveTrack(eSTT_AudioEffect) {}
  ~SequenceAudioEffectTrack() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  // Before the first point a channel starts from the parameter's default; channel 0 (a switch)
  // never blends; integer parameters are floored.
  bool EvaluateChannel(int32_t channel, float* out, float t, float length) override;
  // Creates the effect struct of the track's subType and puts it in the parent audio track's bus.
  void EnsureEffect();
  AudioEffectStruct* effect = nullptr;
};

// The effect type an audio-effect track's subType makes, -1 for none.
int32_t SequenceAudioEffectTrack_EffectType(int32_t subType);

// The parameter number a track name stands for (case ignored), 0 for none.
int32_t SequenceTrack_ParameterFromName(const char* name);
// The script property rows of a track class.
const ClassMember* SequenceTrack_Properties(const char* className, int* count);

// Every live track by id.
extern IntHashMap<SequenceTrack*> g_TracksById;
extern int32_t g_TrackIdCounter;

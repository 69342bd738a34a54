// Keyframes, their per-channel payloads and the keyframe store that keeps them sorted.
//
// A keyframe marks a span of a track's timeline: it starts at `frame`, lasts `length` frames (or,
// when `stretch`, runs to the next keyframe) and holds one payload per channel number. Every
// track kind that changes over time, and every sequence for its broadcast messages and moments,
// keeps its keyframes in a store: an array sorted by frame with no two keyframes at one frame.
// The store answers which keyframes the play head crossed in one step, following the loop mode;
// message events and moments fire from that answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ds/HashMap.h"
#include "sequence/SequenceObject.h"

class AnimationCurve;

// Payload types: those of the track kinds, and 15 and 16 for a sequence's own message events
// and moments.
enum SequencePayloadType : int32_t {
  SEQ_PAYLOAD_GRAPHIC = 1,
  SEQ_PAYLOAD_AUDIO = 2,
  SEQ_PAYLOAD_REAL = 3,
  SEQ_PAYLOAD_COLOUR = 4,
  SEQ_PAYLOAD_BOOL = 5,
  SEQ_PAYLOAD_STRING = 6,
  SEQ_PAYLOAD_SEQUENCE = 7,
  SEQ_PAYLOAD_SPRITE_FRAMES = 13,
  SEQ_PAYLOAD_INSTANCE = 14,
  SEQ_PAYLOAD_MESSAGE_EVENT = 15,
  SEQ_PAYLOAD_MOMENT = 16,
  SEQ_PAYLOAD_TEXT = 17,
  SEQ_PAYLOAD_PARTICLE = 18,
  SEQ_PAYLOAD_AUDIO_EFFECT = 19,
};

// The script property rows of a keyframe or payload class, by class name.
const ClassMember* SequenceKeyframe_Properties(const char* className, int* count);

// ---- Payloads ----

class SequenceKeyframeData : public SequenceObjectBase {
 public:
  explicit SequenceKeyframeData(int32_t payloadType);
  // The payload of a type, with its defaults; null for a number that names no payload.
  static SequenceKeyframeData* Create(int32_t payloadType);
  // Gives the payload its class name and prototype again.
  virtual void BindProperties();

  const int32_t payloadType;
  int32_t channel = -1;
};

class SequenceGraphicKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceGraphicKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_GRAPHIC) { BindProperties(); }
  void BindProperties() override;
  int32_t spriteIndex = -1;
};

class SequenceInstanceKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceInstanceKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_INSTANCE) { BindProperties(); }
  void BindProperties() override;
  int32_t objectIndex = -1;
};

class SequenceParticleKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceParticleKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_PARTICLE) { BindProperties(); }
  void BindProperties() override;
  int32_t particleSystemIndex = -1;
};

class SequenceSequenceKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceSequenceKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_SEQUENCE) { BindProperties(); }
  void BindProperties() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  int32_t sequence = -1;  // index in the sequence table
};

class SequenceAudioKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceAudioKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_AUDIO) { BindProperties(); }
  void BindProperties() override;
  int32_t soundIndex = -1;
  int32_t emitterIndex = -1;
  int32_t playbackMode = 0;
};

class SequenceTextKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceTextKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_TEXT) { BindProperties(); }
  ~SequenceTextKeyframeData() override;
  void BindProperties() override;
  int32_t AlignmentH() const { return alignment & 0xFF; }
  int32_t AlignmentV() const { return (alignment >> 8) & 0xFF; }
  char* text = nullptr;  // owned
  bool wrap = false;
  int32_t wrapMode = 0;
  int32_t alignment = 0;  // bits 0-7 horizontal, 8-15 vertical
  int32_t origin = 0;
  int32_t fontIndex = -1;
};

class SequenceBoolKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceBoolKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_BOOL) { BindProperties(); }
  void BindProperties() override;
  bool value = false;
};

class SequenceStringKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceStringKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_STRING) { BindProperties(); }
  ~SequenceStringKeyframeData() override;
  void BindProperties() override;
  char* value = nullptr;  // owned
};

// Real, colour and audio-effect payloads: a plain value, or an animation curve stretched over the
// keyframe's span (an asset curve by index, or one embedded in the keyframe).
class SequenceCurveKeyframeData : public SequenceKeyframeData {
 public:
  explicit SequenceCurveKeyframeData(int32_t payloadType) : SequenceKeyframeData(payloadType) {}
  ~SequenceCurveKeyframeData() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  // The asset curve at curveIndex, or null when the index names no present curve.
  AnimationCurve* AssetCurve() const;
  int32_t curveEmbedded = 0;
  int32_t curveIndex = -1;
  AnimationCurve* embeddedCurve = nullptr;  // a standalone curve, referred to
};

class SequenceRealKeyframeData final : public SequenceCurveKeyframeData {
 public:
  explicit SequenceRealKeyframeData(int32_t payloadType = SEQ_PAYLOAD_REAL) : SequenceCurveKeyframeData(payloadType) {
    BindProperties();
  }
  void BindProperties() override;
  float value = 0;
};
// The audio-effect payload is the real one under its own class name.
using SequenceAudioEffectKeyframeData = SequenceRealKeyframeData;

class SequenceColourKeyframeData final : public SequenceCurveKeyframeData {
 public:
  SequenceColourKeyframeData() : SequenceCurveKeyframeData(SEQ_PAYLOAD_COLOUR) { BindProperties(); }
  void BindProperties() override;
  uint32_t colour = 0xFFFFFFFFu;  // alpha in bits 24-31, then blue, green, red
};

class SequenceSpriteFramesKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceSpriteFramesKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_SPRITE_FRAMES) { BindProperties(); }
  void BindProperties() override;
  int32_t imageIndex = 0;
};

// Broadcast messages sent when the play head crosses the keyframe.
class SequenceMessageEventKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceMessageEventKeyframeData() : SequenceKeyframeData(SEQ_PAYLOAD_MESSAGE_EVENT) { BindProperties(); }
  ~SequenceMessageEventKeyframeData() override;
  void BindProperties() override;
  void Add(const char* text);  // a copy; null stays a null entry
  void Clear();
  int32_t Count() const { return int32_t(m_Events.size()); }
  const char* Message(int32_t i) const { return m_Events[size_t(i)]; }

 private:
  std::vector<char*> m_Events;  // owned
};

// A moment: the function to call when the head crosses the keyframe. The name is kept from
// loading until game preparation turns it into the member "event".
class SequenceMomentKeyframeData final : public SequenceKeyframeData {
 public:
  SequenceMomentKeyframeData();
  ~SequenceMomentKeyframeData() override;
  void BindProperties() override;
  char* eventName = nullptr;  // owned
};

// ---- Channel maps ----

// Channel number -> payload. Starts with one slot and grows as the engine's maps do. The map
// refers to its payloads; with the collector off the keyframe that owns the map frees them.
class SequenceChannelMap {
 public:
  SequenceChannelMap() : m_Map(1) {}
  ~SequenceChannelMap();
  SequenceChannelMap(const SequenceChannelMap&) = delete;
  SequenceChannelMap& operator=(const SequenceChannelMap&) = delete;

  // A payload already under the channel is replaced (and freed when the collector is off).
  void Insert(int32_t channel, SequenceKeyframeData* data);
  SequenceKeyframeData* Find(int32_t channel) const;
  // The payload in the first occupied slot, or null.
  SequenceKeyframeData* First() const;
  int32_t Count() const { return m_Map.count; }
  int32_t Capacity() const { return m_Map.capacity; }
  template <class Visit>
  void ForEach(Visit visit) const {
    for (int32_t i = 0; i < m_Map.capacity; ++i)
      if (m_Map.entries[i].hash != 0) visit(m_Map.entries[i].key, m_Map.entries[i].value);
  }
  // Frees the payloads when the collector does not own them.
  void DropPayloads();
  // A script write: the map keeps its capacity and holds the payloads under their own channel
  // numbers (a later one of a number replaces an earlier). With the collector off, payloads left
  // out are destroyed.
  void ReplaceAll(const std::vector<SequenceKeyframeData*>& payloads);

 private:
  IntHashMap<SequenceKeyframeData*> m_Map;
};

// ---- Keyframes ----

class SequenceKeyframe final : public SequenceObjectBase {
 public:
  explicit SequenceKeyframe(int32_t payloadType);
  ~SequenceKeyframe() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void RefreshStamp() override;
  void BindProperties();
  // Replaces the channel map (the old one is freed) and records its payloads for the collector.
  void AdoptChannels(SequenceChannelMap* map);

  const int32_t payloadType;
  float frame = 0;
  float length = 0;
  bool stretch = false;
  bool disabled = false;
  SequenceChannelMap* channels;  // owned
};

// ---- Keyframe stores ----

class SequenceKeyframeStore;
// Gives a store its "keyframes" member, an accessor bound to the store (tracks and sequences add
// it to the stores they make).
void SequenceKeyframeStore_AddKeyframesMember(SequenceKeyframeStore* store);

class SequenceKeyframeStore final : public SequenceObjectBase {
 public:
  explicit SequenceKeyframeStore(int32_t payloadType);
  ~SequenceKeyframeStore() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void RefreshStamp() override;

  // A keyframe at its place in frame order holding the channel map. A frame already in the store
  // refuses it: false, and the map and its payloads are dropped.
  bool AddKeyframe(bool stretch, bool disabled, SequenceChannelMap* map, float frame, float length);
  bool AddKeyframe(bool stretch, SequenceChannelMap* map, float frame, float length) {
    return AddKeyframe(stretch, false, map, frame, length);
  }
  int32_t GetCount() const { return m_Count; }
  int32_t Count() const { return m_Count; }
  int32_t Capacity() const { return m_Capacity; }
  // Takes the keyframes as given (a script write): not sorted, so the caller keeps frame order.
  // With the collector off the keyframes left out are destroyed.
  void ReplaceKeyframes(const std::vector<SequenceKeyframe*>& keyframes);
  SequenceKeyframe* Get(int32_t i) const { return m_pKeyframes[i]; }

  // The end of keyframe k's span (exclusive): frame + length, or for a stretch keyframe the next
  // keyframe's frame (no end for the last one).
  float SpanEnd(int32_t k) const;
  // The index of the keyframe whose span holds time t in a sequence of `length` frames, -1 for
  // none: bisection over the spans (a stretch keyframe lasts until the next one, the last one
  // without end); a head at exactly `length` also belongs to a last keyframe ending there.
  int32_t FindKeyframeIndex(float t, float length) const;

  // The keyframes the head crossed moving from `from` to `to` (see the .cpp). Entry 0 of the out
  // pairs is the part before a wrap or bounce, entry 1 the part after it; -1 marks none.
  bool FindCrossedKeyframes(int32_t loopMode, int32_t first[2], int32_t last[2], bool include, bool wrapped,
                            float inverseStep, float length, float from, float to, float direction) const;
  // One part of a movement: the index pair, or false.
  bool CrossedRange(bool include, float from, float to, float direction, float limit, int32_t* first,
                        int32_t* last) const;

  const int32_t payloadType;

 private:
  SequenceKeyframe** m_pKeyframes = nullptr;  // frame ascending
  int32_t m_Count = 0;
  int32_t m_Capacity = 0;
};

// The part of the sequence object model that a sprite's own sequence needs: keyframes that carry
// per-channel data, a keyframe store kept sorted by key (a second keyframe at a key already taken
// is refused), the two data kinds a sprite uses (broadcast message texts, and the image index a
// sprite-frames keyframe shows), and the sprite-frames track. Least forms: playback, change
// stamps and the script view of these objects come with the sequences subsystem.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SequenceKeyframeData {
 public:
  virtual ~SequenceKeyframeData() = default;
};

// Broadcast messages sent when the play head crosses the keyframe.
class SequenceMessageEventKeyframeData final : public SequenceKeyframeData {
 public:
  ~SequenceMessageEventKeyframeData() override;
  void Add(const char* text);  // a copy
  int32_t Count() const { return int32_t(m_Messages.size()); }
  const char* Message(int32_t i) const { return m_Messages[size_t(i)]; }

 private:
  std::vector<char*> m_Messages;  // owned
};

// The sprite image shown from the keyframe's key for its length.
class SequenceSpriteFramesKeyframeData final : public SequenceKeyframeData {
 public:
  int32_t imageIndex = 0;
};

// Channel number -> data, owned.
class SequenceChannelMap {
 public:
  SequenceChannelMap() = default;
  ~SequenceChannelMap();
  SequenceChannelMap(const SequenceChannelMap&) = delete;
  SequenceChannelMap& operator=(const SequenceChannelMap&) = delete;
  // Stores the data under the channel; data already there is freed.
  void Insert(int32_t channel, SequenceKeyframeData* data);
  SequenceKeyframeData* Find(int32_t channel) const;
  int32_t Count() const { return int32_t(m_Entries.size()); }

 private:
  std::vector<std::pair<int32_t, SequenceKeyframeData*>> m_Entries;
};

class SequenceKeyframe {
 public:
  explicit SequenceKeyframe(SequenceChannelMap* channels) : channels(channels) {}
  ~SequenceKeyframe() { delete channels; }
  SequenceKeyframe(const SequenceKeyframe&) = delete;
  SequenceKeyframe& operator=(const SequenceKeyframe&) = delete;

  float key = 0;     // in frames
  float length = 0;  // in frames
  bool stretch = false;
  SequenceChannelMap* channels;  // owned
};

class SequenceKeyframeStore {
 public:
  SequenceKeyframeStore() = default;
  ~SequenceKeyframeStore();
  SequenceKeyframeStore(const SequenceKeyframeStore&) = delete;
  SequenceKeyframeStore& operator=(const SequenceKeyframeStore&) = delete;

  // A keyframe at its place in key order, holding the channel map. A key already in the store
  // refuses it: false, and the channel map with its data is freed, so that nothing made for the
  // refused keyframe stays behind.
  bool AddKeyframe(bool stretch, SequenceChannelMap* channels, float key, float length);
  int32_t Count() const { return int32_t(m_Keyframes.size()); }
  const SequenceKeyframe* Get(int32_t i) const { return m_Keyframes[size_t(i)]; }

 private:
  std::vector<SequenceKeyframe*> m_Keyframes;  // owned, key ascending
};

constexpr int32_t SEQUENCE_TRACK_SPRITE_FRAMES = 13;

class SequenceTrack {
 public:
  explicit SequenceTrack(int32_t type) : type(type) {}
  virtual ~SequenceTrack() = default;
  SequenceTrack(const SequenceTrack&) = delete;
  SequenceTrack& operator=(const SequenceTrack&) = delete;
  const int32_t type;
};

class SequenceSpriteFramesTrack final : public SequenceTrack {
 public:
  SequenceSpriteFramesTrack() : SequenceTrack(SEQUENCE_TRACK_SPRITE_FRAMES) {}
  SequenceKeyframeStore keyframes;
};

// A sequence asset: a timeline with a length in frames, a playback speed and loop mode, a tree of
// tracks, broadcast-message keyframes and moment keyframes. Sequences come from the data file's
// sequence chunk or are made by scripts; a sprite also owns one for its frame timing and
// broadcast messages.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/ds/HashMap.h"
#include "sequence/SequenceObject.h"

class SequenceKeyframeStore;
class SequenceReader;
class SequenceTrack;

class Sequence final : public SequenceObjectBase {
 public:
  Sequence();
  ~Sequence() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;

  // The header of a sequence record is 44 bytes (name, loop mode, speed, speed type, length,
  // origin, volume, width, height, message count).
  static constexpr uint32_t kHeaderSize = 44;

  // Reads the whole record (header, message keyframes, tracks, event functions, moments) at the
  // reader's position. False when the record is bad; the reader then holds the error.
  bool Load(SequenceReader& reader);
  // The same from a record inside the loaded data file image `base` of `fileSize` bytes; on
  // failure `error` (when given) receives the reason.
  bool Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize, const char** error = nullptr);

  // Puts a top-level track at the front of the list.
  void AddTrack(SequenceTrack* track);
  SequenceTrack* FirstTrack() const { return m_pFirstTrack; }
  SequenceTrack* LastTrack() const { return m_pLastTrack; }
  // Replaces the top-level tracks, in the given order (a script write); with the collector off
  // the tracks left out are destroyed.
  void ReplaceTracks(const std::vector<SequenceTrack*>& tracks);

  // Keeps a head inside the sequence by its loop mode: play once clamps (finished and wrapped
  // when the end in the direction of travel is reached), loop wraps, ping-pong folds and turns
  // the direction. `wrapped` is only ever set. Nothing for a null sequence.
  static void WrapHeadPosition(const Sequence* sequence, float& head, float& direction, bool& finished, bool& wrapped);
  // Queues the message keyframes a head crossed moving from `from` to `to` as sprite messages
  // from `id` (sprites that carry their own sequence, and graphic tracks).
  static void CollectBroadcastMessages(const Sequence* sequence, int32_t id, double fps, float speedFactor,
                                       float direction, float from, float to);

  // The distinct object indices the sequence places, in first-seen order; sequences reached
  // through sequence tracks are walked once.
  std::vector<int32_t> CollectObjectIndices() const;

  int32_t index = 0;
  char* name = nullptr;  // owned
  int32_t loopmode = 0;  // 0 once, 1 loop, 2 ping-pong
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
  float length = 0;
  float xorigin = 0, yorigin = 0;
  float volume = 1.0f;
  // The record's words at 32 and 36: the sequence's size (a sprite's own sequence takes the
  // sprite's), kept as stored.
  float width = 0, height = 0;
  bool fromAsset = false;
  SequenceKeyframeStore* messageEventKeyframes;
  SequenceKeyframeStore* momentKeyframes;
  int32_t eventCount = 0;
  IntHashMap<int32_t> eventFunctions{8};  // event kind (0..6) -> function index

 private:
  friend class SequenceTrack;
  SequenceTrack* m_pFirstTrack = nullptr;
  SequenceTrack* m_pLastTrack = nullptr;
};

// The script property rows of the Sequence class.
const ClassMember* Sequence_Properties(int* count);

// The member a sequence event kind (0 to 6) fills, or null.
const char* Sequence_EventMemberName(int32_t kind);

// A sequence that no table holds (a sprite's own): kept as a collector root while the collector
// runs with its root set, else owned by its holder; released the same way.
void Sequence_Keep(Sequence* sequence);
void Sequence_Release(Sequence* sequence);

bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
int32_t Sequence_Find(const char* name);
void Sequence_GetIndices(std::vector<int32_t>& out);

// Game preparation: the event methods and moment functions the data file names. Always true.
bool Sequence_Prepare();
// Destroys every sequence, sequence instance and curve.
void Sequence_Shutdown();

// The sequence chunk: the sequence table. False (the file is refused) on a bad record.
bool SEQN_Load(const uint8_t* payload, uint32_t length);

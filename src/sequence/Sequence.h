// A sequence asset. So far only what a sprite's own sequence gives it: the record's header
// (playback speed and type, length, origin). Tracks, keyframes and playback come with the
// sequences subsystem.
#pragma once
#include <cstdint>
#include <vector>

class SequenceKeyframeStore;
class SequenceTrack;

class Sequence {
 public:
  Sequence() = default;
  ~Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // The header of a sequence record is 44 bytes (name, loop mode, speed, speed type, length,
  // origin, volume, two stored words, message count).
  static constexpr uint32_t kHeaderSize = 44;

  // Reads the record at `record`; `base` is the data file, `fileSize` its length. False (and
  // nothing read) when the header does not lie inside the file.
  bool Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize);

  const char* name = nullptr;  // inside the data file
  int32_t loopmode = 0;
  float playbackSpeed = 60.0f;
  int32_t playbackSpeedType = 0;
  float length = 0;
  float xorigin = 0, yorigin = 0;
  float volume = 1.0f;
  float width = 0, height = 0;
  // A sprite's own sequence made at run time: its broadcast messages and its frame timing.
  SequenceKeyframeStore* messageEvents = nullptr;  // owned
  std::vector<SequenceTrack*> tracks;              // owned
};

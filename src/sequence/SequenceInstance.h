// One playing copy of a sequence: a head moving over the sequence's frames, its direction, speed
// scale, pause and finish state, and the evaluation nodes of its tracks. Sequence elements of room
// layers own one each, through its slot in the sequence manager's instance table.
#pragma once
#include <cstdint>

#include "sequence/SequenceObject.h"
#include "sequence/SequencePlayback.h"

class Sequence;
class SequenceEvalNode;

class SequenceInstance final : public SequenceObjectBase {
 public:
  SequenceInstance();
  ~SequenceInstance() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;

  // Pausing twice pauses once; resuming an instance that is not paused does nothing.
  void Pause();
  void Resume();

  // One frame of head movement over `sequence` at `fps` frames a second: remembers the last head,
  // moves the head when playing (unless `evaluateOnly`), then wraps it by the loop mode and
  // records whether it hit an end. Returns the finished state the move produced.
  bool AdvanceHead(const Sequence* sequence, double fps, bool evaluateOnly);

  // ---- What the instance owns: track instances, emitters and voices, particle systems ----
  // Walks `tracks` (and their sub-tracks and nested sequences) making the instances of instance
  // tracks that are missing; `objectToReplace` -3 (every object) or an object index switches the
  // matching channels to `replacement` (below 10000 an object, else an existing instance id).
  void CreateTrackInstances(SequenceTrack* tracks, int32_t objectToReplace, int32_t replacement, int32_t layerId);
  // Makes an emitter for every audio-track keyframe channel that has none.
  void CreateTrackEmitters(SequenceTrack* tracks);
  // Sets or clears the sequence-driven flag and sequence_instance of every owned instance.
  void BindTrackInstances(bool bind);
  void ReleaseTrackInstances();
  void ReleaseTrackSounds();
  void ReleaseTrackParticles();
  // Stops every voice (the instance finished); the emitters stay.
  void StopTrackSounds();
  // An instance of the object made for this sequence instance at (0, 0): on the layer, or at
  // depth 0 for layer id -1. Its id, -1 when none was made.
  int32_t CreateOwnedInstance(int32_t objectIndex, int32_t layerId);

  // ---- Messages and moments crossed this frame ----
  void CollectMessages(const Sequence* sequence, int32_t elementId, double fps);
  void CollectMoments(const Sequence* sequence, double fps);

  int32_t index = -1;  // slot in the instance table
  SequenceEvalNode* activeTracks = nullptr;
  int32_t sequenceIndex = -1;
  float headPosition = 0;
  float lastHeadPosition = 0;
  float headDirection = 1;
  float speedScale = 1;
  float volume = 1;
  uint8_t paused = 0;
  uint8_t finished = 0;
  uint8_t started = 0;
  uint8_t wrappedThisFrame = 0;
  int32_t elementID = -1;  // cached by the elementID property
  SequencePathMap<SequenceSoundRecord> trackSounds{8, SequencePathMap_FreeKey<SequenceSoundRecord>};
  SequencePathMap<SequenceInstanceRecord> trackInstances{8, SequencePathMap_FreeKey<SequenceInstanceRecord>};
  SequencePathMap<SequenceParticleRecord> trackParticles{8, SequencePathMap_FreeKey<SequenceParticleRecord>};
};

// The flags of an instance a sequence instance owns: made for it, moved by it, shown by it.
constexpr uint32_t kCreatedBySequenceFlag = 0x10000;
constexpr uint32_t kSequenceDrivenFlag = 0x20000;
constexpr uint32_t kInSequenceFlag = 0x800000;

class CInstance;
// The instance of a track record's id while it lives (not yet marked for removal), or null.
CInstance* SequenceInstance_LiveTrackInstance(int32_t id);

// The script property rows of the SequenceInstance class.
const ClassMember* SequenceInstance_Properties(int* count);

// Sync groups: several sound assets played as tracks that start on the same sample and stay in
// step (layered or adaptive music). Started, paused, resumed and stopped together.
#pragma once
#include <cstdint>
#include <vector>

#include "qzal/QZAL_Error.h"

struct AudioNoise;

enum class SyncGroupState : int32_t { Stopped = 0, Playing = 1, Paused = 2, Stopping = 3 };

struct SyncTrack {
  int32_t assetId;
  AudioNoise* voice;
  int32_t instanceId;
};

class SyncGroup {
 public:
  explicit SyncGroup(int32_t looping) : m_looping(looping) {}
  ~SyncGroup();
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  bool AddTrack(int32_t assetId);
  void Play();
  void Pause();
  void Resume();
  void Stop();
  void ForceStop();
  void Tick();
  float GetPlaybackPosition();
  SyncGroupState GetState() const { return m_state; }
  bool IsPlaying() const { return m_state == SyncGroupState::Playing || m_state == SyncGroupState::Paused; }
  bool IsPaused() const { return m_state == SyncGroupState::Paused; }
  size_t TrackCount() const { return m_tracks.size(); }
  const std::vector<SyncTrack>& Tracks() const { return m_tracks; }
  // The voice records are going away: every track lets go of its voice and source.
  void ForgetVoices();

 private:
  // Releases the voices of tracks [0, count) as ForceStop does (a Play that failed part way).
  void GiveBack(size_t count);
  void Clear();
  std::vector<SyncTrack> m_tracks;
  std::vector<uint32_t> m_sources;
  std::vector<uint8_t> m_stopResults;
  SyncGroupState m_state = SyncGroupState::Stopped;
  int32_t m_looping;
};

QZALResult QZAL_SyncGroupCreate(int32_t looping, int32_t* outIndex);
QZALResult QZAL_SyncGroupFree(int32_t index);
QZALResult QZAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* outTrack);
QZALResult QZAL_SyncGroupPlay(int32_t index);
QZALResult QZAL_SyncGroupStop(int32_t index);
QZALResult QZAL_SyncGroupPause(int32_t index);
QZALResult QZAL_SyncGroupResume(int32_t index);
QZALResult QZAL_SyncGroupGetPlaybackPosition(int32_t index, float* out);
QZALResult QZAL_SyncGroupIsPlaying(int32_t index, int32_t* out);
QZALResult QZAL_SyncGroupIsPaused(int32_t index, int32_t* out);

// Library internals.
void SyncGroups_ForgetVoices();
void SyncGroups_ForceStopAll();
void SyncGroups_PauseAll();
void SyncGroups_ResumeAll();

/*
 * Plays several sound assets as one unit. Play gives the tracks a voice apiece, links their
 * sources to the first track's source and starts them with one vector call; Pause, Resume and Stop
 * use the same source list. Stop asks for a fade and leaves the group in Stopping while a source
 * is still fading, and Tick returns the group to Stopped once none of its voices is live. The
 * QZAL_SyncGroup functions look a group up by index and forward to it, while the SyncGroups
 * functions walk all groups of the engine.
 */
#include "qzal/SyncGroup.h"

#include <cfloat>

#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"

namespace {

// Gives 0 for a source index that is negative or past the end of the name list.
uint32_t SourceOf(const AudioNoise* v) {
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  return v->sourceIndex >= 0 && size_t(v->sourceIndex) < names.size() ? names[size_t(v->sourceIndex)] : 0;
}

// The track's own voice pointer is left as it is. Stop relies on that: Tick later reads active as
// 0 through it and no longer counts the voice as live.
void Release(AudioNoise* v) {
  v->active = 0;
  v->stopping = 0;
  QZAL_EmitterRemoveVoice(v);
}

QZALResult NullOut() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }
QZALResult NoGroup() {
  return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio sync group\n");
}

}  // namespace

SyncGroup::~SyncGroup() {
  // Destroying a group that isn't stopped makes audio calls, so the engine's voices and sources
  // must still exist at that point.
  if (m_state != SyncGroupState::Stopped) ForceStop();
}

void SyncGroup::Clear() {
  // The tracks themselves stay, so the group can be played again with the same assets.
  for (SyncTrack& t : m_tracks) t.voice = nullptr, t.instanceId = -1;
  std::fill(m_stopResults.begin(), m_stopResults.end(), 0);
  m_sources.clear();
  m_state = SyncGroupState::Stopped;
}

// Leaves m_state alone: a playing group stays Playing until the next Tick, which finds no voice
// and clears it. The voices are not touched here, as their records are about to disappear.
void SyncGroup::ForgetVoices() {
  for (SyncTrack& t : m_tracks) t.voice = nullptr, t.instanceId = -1;
  std::fill(m_stopResults.begin(), m_stopResults.end(), 0);
  m_sources.clear();
}

bool SyncGroup::AddTrack(int32_t assetId) {
  // Stopping is allowed because the new track has no voice yet, so Tick passes over it.
  if (m_state != SyncGroupState::Stopped && m_state != SyncGroupState::Stopping) {
    QZAL_Log(2, "Error: Cannot add assets to a sync group that isn't stopped\n");
    return false;
  }
  m_tracks.push_back({assetId, nullptr, -1});
  // m_stopResults has to stay as long as m_tracks, since Stop writes it by track index.
  m_stopResults.push_back(0);
  return true;
}

void SyncGroup::GiveBack(size_t count) {
  // Sources are gathered from the voices before Release detaches these from their emitters.
  std::vector<uint32_t> sources;
  for (size_t i = 0; i < count; ++i) {
    AudioNoise* v = m_tracks[i].voice;
    if (!v) continue;
    if (g_VoiceTracker) g_VoiceTracker->MarkStopped(v->sourceIndex);
    sources.push_back(SourceOf(v));
  }
  qzalSourceStopv(int32_t(sources.size()), sources.data());
  QZAL_CHECK("Stopping sources", "Play");
  for (size_t i = 0; i < count; ++i)
    if (m_tracks[i].voice) Release(m_tracks[i].voice);
  Clear();
}

void SyncGroup::Play() {
  // A fade still running is cut short here. ForceStop ends in Stopped, so the check below then
  // passes and the group restarts at once.
  if (m_state == SyncGroupState::Stopping) ForceStop();
  if (m_state != SyncGroupState::Stopped) {
    QZAL_Log(2, "Error: Cannot play a sync group that isn't stopped\n");
    return;
  }
  if (m_tracks.empty()) {
    QZAL_Log(2, "Error: Cannot play a sync group that contains no tracks\n");
    return;
  }
  m_sources.clear();
  // On failure at track i the tracks before it already hold voices, while track i has none, so
  // GiveBack(i) undoes exactly the range 0 to i - 1. With i = 0 it just clears the group.
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    SyncTrack& t = m_tracks[i];
    AudioAsset* a = QZAL_FindAsset(t.assetId);
    // Decoded tracks come with the decoding workers; until then they cannot be configured.
    if (!a || !QZAL_GroupLoaded(a->groupId) || a->streamed || a->compressed || a->isQueue) {
      QZAL_Log(2, "Error: Failed to play sync group - playback configuration was invalid\n");
      return GiveBack(i);
    }
    // FLT_MAX, the largest finite float, goes to the voice request here and again into the play
    // description below, so both carry the same value.
    AudioNoise* v = Audio_GetSoundSourceToPlay(t.assetId, FLT_MAX);
    if (!v) {
      QZAL_Log(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
      return GiveBack(i);
    }
    const uint32_t source = SourceOf(v);
    // Sources are pushed in track order, which lets Stop match its results to tracks by index. The
    // push comes before the link because the first track is linked to front(), its own source.
    m_sources.push_back(source);
    qzalSourcei(source, AL_LINKED_SOURCE, int32_t(m_sources.front()));
    QZAL_CHECK("Linking sources", "Play");
    AudioPlayDesc d = QZAL_DefaultRequest(t.assetId, double(FLT_MAX), uint8_t(m_looping ? 1 : 0));
    QZAL_FillAndConfigure(v, &d);
    v->streamed = 0;
    v->active = 1;
    t.voice = v;
    // Kept apart from the voice record so that Tick can tell this playback from a later one that
    // reuses the same record.
    t.instanceId = v->instanceId;
    if (a->deviceBuffer > 0) {
      qzalBufferSetName(uint32_t(a->deviceBuffer), a->name.c_str());
      QZAL_CHECK("Setting source buffer name", "Play");
    }
    if (g_VoiceTracker) g_VoiceTracker->Register(v->sourceIndex, v->instanceId, t.assetId);
  }
  // One call starts the whole list, after all tracks are configured. Starting sources inside the
  // loop would let the early tracks run ahead.
  qzalSourcePlayv(int32_t(m_sources.size()), m_sources.data());
  QZAL_CHECK("Playing sources", "Play");
  m_state = SyncGroupState::Playing;
}

void SyncGroup::Pause() {
  if (m_state != SyncGroupState::Playing) {
    QZAL_Log(2, "Error: Cannot pause a sync group that isn't playing\n");
    return;
  }
  qzalSourcePausev(int32_t(m_sources.size()), m_sources.data());
  QZAL_CHECK("Pausing sources", "Pause");
  m_state = SyncGroupState::Paused;
}

void SyncGroup::Resume() {
  if (m_state != SyncGroupState::Paused) {
    QZAL_Log(2, "Error: Cannot resume a sync group that isn't paused\n");
    return;
  }
  qzalSourcePlayv(int32_t(m_sources.size()), m_sources.data());
  QZAL_CHECK("Playing sources", "Resume");
  m_state = SyncGroupState::Playing;
}

void SyncGroup::Stop() {
  if (m_state != SyncGroupState::Playing && m_state != SyncGroupState::Paused) {
    QZAL_Log(2, "Error: Cannot stop a sync group that isn't playing\n");
    return;
  }
  // The tracker is told about all voices at the start of the stop, which is why ForceStop skips
  // this step for a group that is already Stopping.
  for (SyncTrack& t : m_tracks)
    if (t.voice && g_VoiceTracker) g_VoiceTracker->MarkStopped(t.voice->sourceIndex);
  std::vector<int32_t> results(m_sources.size(), 0);
  qzalSourceFadeStopv(int32_t(m_sources.size()), m_sources.data(), results.data());
  QZAL_CHECK("Fading sources", "Stop");
  bool all = true;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    // A nonzero result counts as already stopped, and that voice is released now. After
    // ForgetVoices the source list is empty, so every track takes the 1 and the group clears at
    // once.
    m_stopResults[i] = i < results.size() ? uint8_t(results[i]) : 1;
    if (m_stopResults[i] && m_tracks[i].voice) Release(m_tracks[i].voice);
    all = all && m_stopResults[i];
  }
  // With results 1, 0, 1 the group stays in Stopping and the middle track keeps its voice until
  // Tick sees it end.
  if (all) Clear();
  else m_state = SyncGroupState::Stopping;
}

void SyncGroup::ForceStop() {
  if (m_state == SyncGroupState::Stopped) {
    QZAL_Log(2, "Error: Cannot force stop a sync group that is already stopped\n");
    return;
  }
  if (m_state != SyncGroupState::Stopping)
    for (SyncTrack& t : m_tracks)
      if (t.voice && g_VoiceTracker) g_VoiceTracker->MarkStopped(t.voice->sourceIndex);
  qzalSourceStopv(int32_t(m_sources.size()), m_sources.data());
  QZAL_CHECK("Stopping sources", "ForceStop");
  for (SyncTrack& t : m_tracks)
    if (t.voice) Release(t.voice);
  Clear();
}

// Also catches sounds that end by themselves. A voice counts as live while it is active and still
// carries the instance id stored by Play; one such voice keeps the group's state unchanged.
void SyncGroup::Tick() {
  if (m_state == SyncGroupState::Stopped) return;
  for (const SyncTrack& t : m_tracks)
    if (t.voice && t.voice->active && t.voice->instanceId == t.instanceId) return;
  Clear();
}

float SyncGroup::GetPlaybackPosition() {
  // IsPlaying includes Paused but not Stopping, so a fading group reports 0. The first source
  // speaks for the whole group.
  if (!IsPlaying() || m_sources.empty()) return 0.0f;
  float seconds = 0;
  qzalGetSourcef(m_sources.front(), AL_SEC_OFFSET, &seconds);
  QZAL_CHECK("Getting source offset", "GetPlaybackPosition");
  return seconds;
}

void SyncGroups_ForgetVoices() {
  for (SyncGroup* g : QZALEngine_SyncGroups())
    if (g) g->ForgetVoices();
}

void SyncGroups_ForceStopAll() {
  // Groups in Stopping are included, so running fades are cut off too.
  for (SyncGroup* g : QZALEngine_SyncGroups())
    if (g && g->GetState() != SyncGroupState::Stopped) g->ForceStop();
}

void SyncGroups_PauseAll() {
  for (SyncGroup* g : QZALEngine_SyncGroups())
    if (g && g->GetState() == SyncGroupState::Playing) g->Pause();
}

void SyncGroups_ResumeAll() {
  // Goes by state alone: a group paused through QZAL_SyncGroupPause resumes here as well.
  for (SyncGroup* g : QZALEngine_SyncGroups())
    if (g && g->GetState() == SyncGroupState::Paused) g->Resume();
}

QZALResult QZAL_SyncGroupCreate(int32_t looping, int32_t* out) {
  if (!out) return NullOut();
  *out = int32_t(QZALEngine_CreateSyncGroup(looping));
  return QZAL_OK;
}

QZALResult QZAL_SyncGroupFree(int32_t index) {
  if (!QZALEngine_DestroySyncGroup(index)) return NoGroup();
  return QZAL_OK;
}

QZALResult QZAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* out) {
  if (!out) return NullOut();
  AudioAsset* a = QZAL_FindAsset(assetId);
  if (!a) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio asset\n");
  // Play tests the group again, because it may be unloaded between adding the sound and playing
  // it.
  if (!QZAL_GroupLoaded(a->groupId))
    return QZAL_SetLastError(QZAL_INVALID_STATE, "Audio group for asset has not been loaded\n");
  SyncGroup* g = QZALEngine_GetSyncGroup(index);
  if (!g) return NoGroup();
  g->AddTrack(assetId);
  *out = int32_t(g->TrackCount()) - 1;
  return QZAL_OK;
}

// Declares g in the calling function and returns from that function when the index is unknown, so
// it can stand once per scope and must be a statement of its own.
#define WITH_GROUP(index)                     \
  SyncGroup* g = QZALEngine_GetSyncGroup(index); \
  if (!g) return NoGroup()

// QZAL_OK means that the group was found. When Play refuses or gives up, that shows in the log and
// in the group's state; Stop, Pause and Resume below work the same way.
QZALResult QZAL_SyncGroupPlay(int32_t index) {
  WITH_GROUP(index);
  g->Play();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupStop(int32_t index) {
  WITH_GROUP(index);
  g->Stop();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupPause(int32_t index) {
  WITH_GROUP(index);
  g->Pause();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupResume(int32_t index) {
  WITH_GROUP(index);
  g->Resume();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupGetPlaybackPosition(int32_t index, float* out) {
  if (!out) return NullOut();
  WITH_GROUP(index);
  *out = g->GetPlaybackPosition();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupIsPlaying(int32_t index, int32_t* out) {
  if (!out) return NullOut();
  WITH_GROUP(index);
  *out = g->IsPlaying();
  return QZAL_OK;
}
QZALResult QZAL_SyncGroupIsPaused(int32_t index, int32_t* out) {
  if (!out) return NullOut();
  WITH_GROUP(index);
  *out = g->IsPaused();
  return QZAL_OK;
}

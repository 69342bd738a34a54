/*
 * Drives sync groups through the library's C calls and checks the result on the inner SyncGroup
 * and on the mixer sources behind its tracks. Playing a group only prepares its sources; they
 * start and advance when a test runs MixPeriod. A group whose tracks have run out changes state at
 * the next QZAL_Tick. Ended voices are drained from a queue until the call returns something other
 * than 0, and reading the log empties it, so a later check sees only newer lines.
 */
#include <cfloat>

#include "LibraryFixture.h"

namespace {

using QzalSyncGroups = QzalStarted;

// Adds the assets as tracks in the order given, so the first one becomes the track the others are
// linked to. An asset may appear more than once.
int32_t Group(int32_t looping, std::initializer_list<int32_t> assets) {
  int32_t g = -1, track = -1;
  EXPECT_EQ(QZAL_SyncGroupCreate(looping, &g), 0);
  for (int32_t a : assets) EXPECT_EQ(QZAL_SyncGroupAddSound(g, a, &track), 0);
  return g;
}

// The -1 remains if the call writes nothing, so a failed query equals neither 0 nor 1.
int32_t Playing(int32_t g) {
  int32_t out = -1;
  QZAL_SyncGroupIsPlaying(g, &out);
  return out;
}

TEST_F(QzalSyncGroups, LinkedSourcesStartOnOneSample) {
  const int32_t g = Group(1, {0, 1, 0});
  SyncGroup* group = QZALEngine_GetSyncGroup(g);
  QZAL_SyncGroupPlay(g);
  ASSERT_EQ(group->GetState(), SyncGroupState::Playing);
  std::vector<ALsource*> sources;
  for (const SyncTrack& t : group->Tracks()) {
    ASSERT_NE(t.voice, nullptr);
    // No finite priority ranks above FLT_MAX.
    EXPECT_EQ(t.voice->priority, FLT_MAX);
    EXPECT_EQ(t.voice->loop, 1);
    sources.push_back(SourceOf(t.voice));
  }
  EXPECT_EQ(sources[1]->linkedLeader, sources[0]);
  EXPECT_EQ(sources[2]->linkedLeader, sources[0]);
  // The sources wait as pending until the mixer runs, which lets them all begin in the same
  // period.
  for (ALsource* s : sources) EXPECT_EQ(s->state, uint32_t(AL_PENDING));
  MixPeriod(300);
  for (ALsource* s : sources) {
    EXPECT_EQ(s->state, uint32_t(AL_PLAYING));
    EXPECT_EQ(s->samplePosition, 300u) << "all started on the same sample";
  }
  float position = 0;
  QZAL_SyncGroupGetPlaybackPosition(g, &position);
  // The position is in seconds: 300 frames at 48000 a second are 0.00625.
  EXPECT_FLOAT_EQ(position, 300.0f / 48000);
  QZAL_SyncGroupPause(g);
  int32_t paused = 0;
  QZAL_SyncGroupIsPaused(g, &paused);
  EXPECT_EQ(paused, 1);
  QZAL_SyncGroupGetPlaybackPosition(g, &position);
  EXPECT_FLOAT_EQ(position, 300.0f / 48000) << "a paused group reports its first track";
  QZAL_SyncGroupStop(g);
  EXPECT_EQ(group->GetState(), SyncGroupState::Stopped) << "a paused group stops at once";
  QZAL_SyncGroupGetPlaybackPosition(g, &position);
  EXPECT_EQ(position, 0.0f);
}

TEST_F(QzalSyncGroups, MisuseLogsItsLine) {
  const int32_t empty = Group(0, {});
  QZAL_SyncGroupPlay(empty);
  QZAL_SyncGroupPause(empty);
  QZAL_SyncGroupResume(empty);
  QZAL_SyncGroupStop(empty);
  // Forced through the inner object, which logs a text of its own.
  QZALEngine_GetSyncGroup(empty)->ForceStop();
  EXPECT_EQ(QzalLog::Text(),
            "Error: Cannot play a sync group that contains no tracks\n"
            "Error: Cannot pause a sync group that isn't playing\n"
            "Error: Cannot resume a sync group that isn't paused\n"
            "Error: Cannot stop a sync group that isn't playing\n"
            "Error: Cannot force stop a sync group that is already stopped\n");
  const int32_t g = Group(0, {0});
  QZAL_SyncGroupPlay(g);
  QZAL_SyncGroupPlay(g);
  int32_t track;
  // The call returns 0 although the track is refused. Only the log line and the unchanged track
  // count show it, unlike the bad indices below, which return 5 and set the last error.
  EXPECT_EQ(QZAL_SyncGroupAddSound(g, 1, &track), 0);
  EXPECT_EQ(QzalLog::Text(),
            "Error: Cannot play a sync group that isn't stopped\n"
            "Error: Cannot add assets to a sync group that isn't stopped\n");
  EXPECT_EQ(QZALEngine_GetSyncGroup(g)->TrackCount(), 1u);

  EXPECT_EQ(QZAL_SyncGroupAddSound(g, 77, &track), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio asset\n");
  EXPECT_EQ(QZAL_SyncGroupAddSound(42, 0, &track), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio sync group\n");
  EXPECT_EQ(QZAL_SyncGroupPlay(-1), 5);
  EXPECT_EQ(QZAL_SyncGroupIsPlaying(g, nullptr), 3);
  ASSERT_EQ(QZAL_SyncGroupFree(empty), 0);
  EXPECT_EQ(QZAL_SyncGroupFree(empty), 5);
  int32_t again = -1;
  QZAL_SyncGroupCreate(0, &again);
  // An index kept after the free can thus come to name a different group.
  EXPECT_EQ(again, empty) << "the freed slot is reused";
}

TEST_F(QzalSyncGroups, PlayWhileStoppingStartsOver) {
  const int32_t g = Group(1, {0, 0});
  SyncGroup* group = QZALEngine_GetSyncGroup(g);
  QZAL_SyncGroupPlay(g);
  MixPeriod(256);
  QZAL_SyncGroupStop(g);
  ASSERT_EQ(group->GetState(), SyncGroupState::Stopping) << "the voices fade out";
  int32_t track;
  EXPECT_EQ(QZAL_SyncGroupAddSound(g, 1, &track), 0) << "a Stopping group takes new tracks";
  EXPECT_EQ(track, 2);
  QZAL_SyncGroupPlay(g);
  ASSERT_EQ(group->GetState(), SyncGroupState::Playing);
  MixPeriod(100);
  // Had the old voices carried on, they would stand at 356, the 256 frames before the stop plus
  // these 100.
  for (const SyncTrack& t : group->Tracks()) EXPECT_EQ(SourceOf(t.voice)->samplePosition, 100u);
  EXPECT_EQ(QzalLog::Text(), "");
}

TEST_F(QzalSyncGroups, ANonLoopingGroupStopsAtTheTickAfterItsTracksEnd) {
  const int32_t g = Group(0, {1, 1});
  QZAL_SyncGroupPlay(g);
  MixPeriod(1024);  // the 480-frame blips end in this period
  EXPECT_EQ(Playing(g), 1) << "not before the tick";
  QZAL_Tick();
  EXPECT_EQ(Playing(g), 0);
  VoiceEndRecord r;
  int ended = 0;
  while (QZAL_EngineGetEndedVoice(&r) == 0) {
    // A track that runs to its end is not counted as stopped.
    EXPECT_EQ(r.wasStopped, 0);
    ++ended;
  }
  EXPECT_EQ(ended, 2) << "each track's end is reported";
}

TEST_F(QzalSyncGroups, AFailedPlayGivesBackTheVoicesItTook) {
  // Two voices for three tracks, so the play fails on the third after two are already set up.
  QZAL_EngineSetNumVoices(2);
  // Drops whatever the voice change logged, so the next check sees only the play's error.
  QzalLog::Take();
  const int32_t g = Group(1, {0, 0, 0});
  QZAL_SyncGroupPlay(g);
  EXPECT_EQ(QzalLog::Text(), "Error: Failed to play sync group - could not acquire voice for channel\n");
  EXPECT_EQ(Playing(g), 0);
  for (const SyncTrack& t : QZALEngine_GetSyncGroup(g)->Tracks()) EXPECT_EQ(t.voice, nullptr);
  EXPECT_GT(Play(1), 0) << "a plain sound gets a voice";
  VoiceEndRecord r;
  int stopped = 0;
  while (QZAL_EngineGetEndedVoice(&r) == 0) stopped += r.wasStopped;
  // Records can arrive before or after the tick, so the queue is drained on both sides of it and
  // the counts are added up.
  QZAL_Tick();
  while (QZAL_EngineGetEndedVoice(&r) == 0) stopped += r.wasStopped;
  EXPECT_EQ(stopped, 2) << "the two set-up tracks are reported stopped";
}

TEST_F(QzalSyncGroups, PauseAllAndResumeAllReachTheGroups) {
  const int32_t g = Group(1, {0});
  QZAL_SyncGroupPlay(g);
  QZAL_AudioPauseAll();
  int32_t paused = 0;
  QZAL_SyncGroupIsPaused(g, &paused);
  // The group itself must report the pause, not just its voices.
  EXPECT_EQ(paused, 1);
  QZAL_AudioResumeAll();
  QZAL_SyncGroupIsPaused(g, &paused);
  EXPECT_EQ(paused, 0);
  EXPECT_EQ(Playing(g), 1);
}

}  // namespace

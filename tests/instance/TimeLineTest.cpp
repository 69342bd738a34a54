// Timelines: moments kept in time order, added, replaced and deleted; the timeline table; TMLN
// chunks as the builder writes them and damaged; and the frame's timeline stage running moments
// of a looping timeline.
#include <cstring>

#include "InstanceFixture.h"
#include "instance/TimeLine.h"

namespace {

std::vector<int32_t> Times(const CTimeLine& t) {
  std::vector<int32_t> out;
  for (int32_t k = 0; k < t.GetMomentCount(); ++k) out.push_back(t.GetMomentTime(k));
  return out;
}
// A script is stored as script * 2 + 1, so shifting right by one recovers it: script 11 is kept as
// 23. This holds only for moments given a script, not for those loaded with event code.
int32_t ScriptOf(const CTimeLine& t, int32_t moment) { return int32_t(t.GetMomentEvent(moment) >> 1); }

TEST(TimeLine, MomentsStaySortedWithOnePerTime) {
  CTimeLine t;
  // Added out of order, with 10 given twice, so both the sorting and the refusal of a second
  // moment at the same time are exercised.
  for (int32_t time : {30, 10, 20, 10}) t.AddMoment(time, time + 1);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(ScriptOf(t, 0), 11) << "a second moment at 10 is not added";
  EXPECT_EQ(t.FindMomentAtOrAfter(15), 1);
  // The two searches report failure differently: looking forward past the last moment gives the
  // count, 3, while looking back before the first gives -1. Callers can use either as the end of a
  // walk in that direction.
  EXPECT_EQ(t.FindMomentAtOrAfter(31), 3);
  EXPECT_EQ(t.FindMomentAtOrBefore(15), 0);
  EXPECT_EQ(t.FindMomentAtOrBefore(9), -1);
  EXPECT_EQ(t.FindMoment(20), 1);
  EXPECT_EQ(t.FindMoment(25), -1);
  // An index equal to the count is out of range and answers 0, which no stored script can be,
  // since those values are odd.
  EXPECT_EQ(t.GetMomentEvent(3), 0u);
}

TEST(TimeLine, DeletingAMomentKeepsTheOthersAndTheirActions) {
  CTimeLine t;
  for (int32_t time : {10, 20, 30}) t.AddMoment(time, time);
  // The argument is a time, not an index, and it must match exactly: 25 lies between two moments
  // and removes neither.
  t.DeleteMoment(25);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 20, 30}));
  t.DeleteMoment(20);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 30}));
  // Times and actions have to move together when the gap closes; otherwise the moment at 30 would
  // now run the action of 20.
  EXPECT_EQ(ScriptOf(t, 0), 10);
  EXPECT_EQ(ScriptOf(t, 1), 30);
  t.DeleteMoment(99);
  EXPECT_EQ(t.GetMomentCount(), 2);
}

class TimeLines : public InstanceWorld {
 protected:
  // A game with an object and a timeline whose moments at the times show "moment <time>".
  void LoadTimeline(std::initializer_list<int32_t> times) {
    kvb::GameBuilder b;
    b.objects = {Object("obj_clock")};
    kvb::TimelineRecord t;
    t.name = "tl_clock";
    for (int32_t time : times)
      t.moments.push_back({time, b.AddCode("kvl_Timeline_clock_" + std::to_string(time),
                                           Show("moment " + std::to_string(time)))});
    // The empty first slot puts the timeline at index 1, so a test that confuses a slot's index
    // with its place among the existing timelines fails.
    b.timelines = {std::nullopt, t};
    ASSERT_TRUE(Load(b));
  }
};

TEST_F(TimeLines, TheChunkLoadsEventsAndTheTableNamesThem) {
  LoadTimeline({0, 10, 20});
  EXPECT_EQ(TimeLine_GetCount(), 2);
  EXPECT_STREQ(TimeLine_GetName(0), "<undefined>");
  EXPECT_STREQ(TimeLine_GetName(1), "tl_clock");
  EXPECT_EQ(TimeLine_Find("tl_clock"), 1);
  const CTimeLine* t = TimeLine_Get(1);
  ASSERT_TRUE(t);
  EXPECT_EQ(Times(*t), (std::vector<int32_t>{0, 10, 20}));
  EXPECT_TRUE(TimeLine_Prepare());
  CInstance* i = Create(0);
  // The last argument is the moment's index, not its time: index 1 is the moment at 10.
  TimeLine_ExecuteMoment(i, i, 1, 1);
  EXPECT_EQ(Shown(), std::vector<std::string>{"moment 10"});
  const int32_t added = TimeLine_Add();
  // The generated name takes the number of the new slot, 2, not the number of timelines that
  // exist.
  EXPECT_STREQ(TimeLine_GetName(added), "__newtimeline2");
  EXPECT_EQ(TimeLine_Delete(added), 1);
  EXPECT_STREQ(TimeLine_GetName(added), "<undefined>");
  EXPECT_EQ(TimeLine_Delete(added), 0);
  EXPECT_EQ(TimeLine_CountExisting(), 1);
}

TEST_F(TimeLines, AMomentMayReplaceItsOwnActionWhileItRuns) {
  kvb::GameBuilder b;
  b.objects = {Object("obj_clock")};
  kvb::TimelineRecord t;
  t.name = "tl_self";
  t.moments = {{5, b.AddCode("kvl_Timeline_self_5", CallHook())}};
  b.timelines = {t};
  ASSERT_TRUE(Load(b));
  CTimeLine* timeline = TimeLine_Get(0);
  // Called from inside the moment's own code. SetMomentScript finds the moment by its time, 5, and
  // replaces the event that is still executing.
  Hook() = [timeline](CInstance*) {
    timeline->SetMomentScript(5, 3);
    Shown().push_back("replaced");
  };
  CInstance* i = Create(0);
  TimeLine_ExecuteMoment(i, i, 0, 0);  // the event object must outlive its own run
  EXPECT_EQ(Shown(), std::vector<std::string>{"replaced"});
  EXPECT_EQ(timeline->GetMomentEvent(0), uintptr_t(3 * 2 + 1));
}

TEST_F(TimeLines, TheStageRunsMomentsAndLoops) {
  LoadTimeline({0, 10, 20});
  CInstance* i = Create(0);
  PathTimelineState* s = i->PathTimeline();
  s->timelineIndex = 1;
  s->timelineSpeed = 1;
  i->m_InstanceFlags |= IFLAG_TIMELINE_RUNNING | IFLAG_TIMELINE_LOOP;
  std::vector<std::string> all;
  // Steps 0 to 42 cover two full loops and the start of a third. One loop takes 21 steps: the
  // moment at 20 runs in step 20, the position then passes the last moment, and step 21 starts
  // again with the moment at 0.
  for (int step = 0; step < 43; ++step) {
    // Cleared before each update so that every line can be tagged with the step that showed it;
    // the expected list thus checks timing as well as order.
    Shown().clear();
    Run_Update();
    for (const std::string& line : Shown()) all.push_back(std::to_string(step) + " " + line);
  }
  EXPECT_EQ(all, (std::vector<std::string>{"0 moment 0", "10 moment 10", "20 moment 20", "21 moment 0",
                                            "31 moment 10", "41 moment 20", "42 moment 0"}));
}

TEST_F(TimeLines, DamagedChunksAreRefused) {
  auto bytes = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t k = 0;
    for (uint32_t w : words) memcpy(&out[4 * k++], &w, 4);
    return out;
  };
  auto withChunk = [this](std::vector<uint8_t> payload) {
    Unload();
    kvb::GameBuilder b;
    b.SetRawChunk("TMLN", std::move(payload));
    return Load(b, false);
  };
  // A single byte cannot hold the four-byte count.
  EXPECT_FALSE(withChunk({1}));
  // Three timelines are announced, but only one offset follows.
  EXPECT_FALSE(withChunk(bytes({3, 0})));
  // An offset this close to the 32-bit limit also tests the bounds arithmetic: adding 16 to it in
  // 32 bits wraps round to 0.
  EXPECT_FALSE(withChunk(bytes({1, 0xFFFFFFF0})));
  EXPECT_TRUE(withChunk(bytes({1, 0})));
  // The empty slot counts towards the table's size although no timeline exists in it.
  EXPECT_EQ(TimeLine_GetCount(), 1);
  EXPECT_FALSE(TimeLine_Exists(0));

  // Moments and event entries outside the file, found through a builder-made record.
  Unload();
  kvb::GameBuilder b;
  kvb::TimelineRecord t;
  t.name = "tl";
  t.moments = {{1, -1, 1, true}};  // a moment without an event entry
  b.timelines = {t};
  ASSERT_TRUE(Load(b, false));
  ASSERT_TRUE(TimeLine_Get(0));
  EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 1);
  // Built directly instead of through Create, with object index -1; that is enough here because
  // the moment has no code to run on it.
  CInstance loose(100999, -1, false, 0, 0);
  TimeLine_ExecuteMoment(&loose, &loose, 0, 0);  // an event without code does nothing
}

}  // namespace

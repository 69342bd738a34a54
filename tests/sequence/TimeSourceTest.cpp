// Time sources through their built-ins, frames driven by hand at 16,667 microseconds: the roots
// and ids, the stored periods, when sources fire, the tree's order and its propagating states,
// destruction from inside callbacks, delayed calls, the collector and the console messages.
#include <cmath>
#include <limits>

#include "TimeFixture.h"
#include "builtins/Function_Math.h"
#include "builtins/Function_Misc.h"
#include "vm/Code_Variable.h"
#include "foundation/values/WeakRef.h"
#include "vm/VMCall.h"

namespace {

// The text has no line break. Tests that compare a whole log append one, and those that only
// search the log use it as it stands.
constexpr const char* kNoSuch = "Error: Index %d does not correspond to an existing time source";
// The longest result, for an id of -2147483648, is 71 characters, so the 128-byte buffer cannot
// cut it short.
std::string NoSuch(int32_t id) {
  char text[128];
  snprintf(text, sizeof text, kNoSuch, id);
  return text;
}

using TimeSources = TimeFixture;

// Ids 0, 1 and 2 belong to the roots, so the first script source gets 3. Both script parents and
// delayed calls draw on one counter: 3 under the global source, 4 under the game source, 5 after 3
// was destroyed, then 6 for the delayed call.
TEST_F(TimeSources, TheRootsAreFixedAndScriptIdsStartAtThreeAndAreNeverReused) {
  EXPECT_TRUE(TimeSource_Exists(0));
  EXPECT_TRUE(TimeSource_Exists(1));
  EXPECT_FALSE(TimeSource_Exists(2)) << "the call parent is not registered";
  EXPECT_EQ(g_TimeSourceGlobal->m_Kind, StatelessBuiltIn);
  EXPECT_EQ(g_TimeSourceGame->m_Kind, BuiltIn);
  EXPECT_EQ(g_TimeSourceCallParent->m_Id, 2);
  EXPECT_EQ(Get("time_source_get_state", 1), Active);
  // The count leaves the three roots out, so a fresh start reads 0 although two of them answer to
  // their ids.
  EXPECT_EQ(TimeSource_Count(), 0);

  const int32_t a = Create(0, 1, 1);
  const int32_t b = Create(1, 1, 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  Call("time_source_destroy", {Num(a)});
  EXPECT_EQ(Create(0, 1, 1), 5);
  // Sources 4 and 5 are left, since the destroyed 3 no longer counts.
  EXPECT_EQ(TimeSource_Count(), 2);
  const int32_t later = IndexOf(Call("call_later", {Num(1), Num(1), m_Callback}));
  EXPECT_EQ(later, 6);
  EXPECT_EQ(TimeSource_Count(), 3) << "pending delayed calls count";

  // A new run (shutdown, then start-up) starts from fresh roots and ids.
  TimeSource_Shutdown();
  EXPECT_EQ(TimeSource_Count(), 0) << "nothing exists";
  EXPECT_FALSE(TimeSource_Exists(0));
  // This second start-up also leaves TearDown a live set of roots to shut down, as in the other
  // tests.
  TimeSource_Init();
  EXPECT_EQ(Create(0, 1, 1), 3);
}

// The expected 3 is one source under each script root plus one pending delayed call. The roots
// themselves are not in the report.
TEST_F(TimeSources, TheResourceReportCountsScriptSourcesAndDelayedCalls) {
  RegisterFunctions_Misc();
  Create(0, 1, 1);
  Create(1, 1, 1);
  Call("call_later", {Num(1), Num(1), m_Callback});
  const RValue counts = Call("debug_event", {S("ResourceCounts"), B(true)});
  // This must be an assertion that stops the test, because the next line reads the object pointer
  // out of the value.
  ASSERT_EQ(RValue_Kind(&counts), uint32_t(VALUE_OBJECT));
  const RValue* member = counts.pObj->FindSlot(Code_Variable_Find("timeSourceCount"));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(RValue_ToReal(member), 3);
  // The capture begins after the first event, so the line it finds comes from the call without the
  // second argument, which writes its report to the console.
  LogCapture log;
  Call("debug_event", {S("ResourceCounts")});
  EXPECT_TRUE(log.Contains("Time Sources: 3\n")) << log.Text();
}

// Frame periods are kept as whole frames and second periods as whole microseconds, which is why
// the least second period reads back as 0.000001. The cap is 9223372036854774784, that is 2^63 -
// 1024, the largest double below 2^63. For seconds that many microseconds read back as
// 9223372036854.774784.
TEST_F(TimeSources, PeriodsAreClippedTruncatedAndCappedWithTheirWarnings) {
  const std::string low = "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n";
  const std::string fraction =
      "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n";
  const std::string lowSeconds =
      "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int units;
    double period;
    double stored;  // as time_source_get_period gives it
    std::string warning;
  } cases[] = {
      {1, 2.7, 2, fraction},
      {1, 0, 1, low},
      {1, -5, 1, low},
      {1, nan, 1, fraction},  // not below 1, and not whole
      {1, 7, 7, ""},
      {1, 1e300, 9223372036854774784.0, ""},
      {0, 0, 0.000001, lowSeconds},
      {0, nan, 0.000001, ""},
      {0, 0.25, 0.25, ""},
      {0, 1e30, 9223372036854.774784, ""},
  };
  // Each case gets its own capture and compares the whole log, so an empty warning means that
  // nothing at all was printed, and a clipped 0 or -5 must not also report a fraction.
  for (const Case& c : cases) {
    LogCapture log;
    const int32_t id = Create(0, c.period, c.units);
    EXPECT_EQ(Get("time_source_get_period", id), c.stored) << c.units << " " << c.period;
    EXPECT_EQ(log.Text(), c.warning) << c.units << " " << c.period;
  }
}

// At 16,667 microseconds a frame, 0.5 s is not reached after 29 frames (483,343) and is passed by
// 10 after 30 (500,010). For 0.99 s, frame 59 ends at 983,353, 6,647 short, and frame 60 at
// 1,000,020, 10,020 over. Nearest takes the closer frame 59 and After waits for 60. The difference
// is carried into the next period, so the remaining time is not simply the full period.
TEST_F(TimeSources, SecondsSourcesFireWhenDueOrNearestAndKeepTheirCarry) {
  struct Case {
    double period;
    int expiry;
    int units;
    int firesIn;             // the stage of the first firing
    double remainingAfter;  // time remaining just after it
  } cases[] = {
      {0.5, After, 0, 30, (500000 - 10) / 1e6},
      {0.99, Nearest, 0, 59, (990000 + 6647) / 1e6},  // fired 6,647 early: a negative carry
      {0.99, After, 0, 60, (990000 - 10020) / 1e6},
      {3, Nearest, 1, 3, 3},  // frames never fire early
  };
  for (const Case& c : cases) {
    // Clears the endless source of the previous case, which would otherwise go on firing and spoil
    // the count for this one. The global root itself stays and takes the next source.
    TimeSource_DestroyTree(0);
    Calls().clear();
    const int32_t id = Started(0, c.period, c.units, {NoArgs(), Num(-1), Num(c.expiry)});
    EXPECT_EQ(FramesUntilCalls(1), c.firesIn) << c.period << " expiry " << c.expiry;
    EXPECT_DOUBLE_EQ(Get("time_source_get_time_remaining", id), c.remainingAfter) << c.period;
  }
}

// The clipped 1-microsecond source is overdue thousands of times in each frame and still fires
// once per frame. In the second part 35,000 microseconds cover three periods of 10,000 and half of
// a fourth: one call is made, the other two are dropped, and 5,000 microseconds remain.
TEST_F(TimeSources, ASourceFiresOnceAFrameAndDropsFurtherWholePeriods) {
  const int32_t tiny = Started(0, 0, 0, {NoArgs(), Num(-1)});  // 1 microsecond
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Calls().size(), 5u);
  // Without this the endless source would add its own call to the count of one expected below.
  Call("time_source_destroy", {Num(tiny)});

  Calls().clear();
  const int32_t id = Started(0, 0.01, 0, {NoArgs(), Num(-1)});
  Frame(35000);  // three and a half periods
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_DOUBLE_EQ(Get("time_source_get_time_remaining", id), 0.005);
}

// Six frames are driven for three repetitions, so the last three show that an expired source stays
// quiet. Starting it again gives it three new repetitions, while the completed count carries on
// from 3.
TEST_F(TimeSources, RepetitionsRunOutThenAStartResetsTheRemainingCountOnly) {
  const int32_t id = Started(0, 1, 1, {NoArgs(), Num(3)});
  for (int i = 0; i < 6; ++i) Frame();
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Get("time_source_get_state", id), Stopped);
  EXPECT_EQ(Get("time_source_get_time_remaining", id), 0);
  EXPECT_EQ(Get("time_source_get_reps_completed", id), 3);
  EXPECT_EQ(Get("time_source_get_reps_remaining", id), 0);

  Call("time_source_start", {Num(id)});
  EXPECT_EQ(Get("time_source_get_reps_remaining", id), 3);
  EXPECT_EQ(Get("time_source_get_reps_completed", id), 3);
  Frame();
  EXPECT_EQ(Calls().size(), 4u);

  const int32_t endless = Create(0, 1, 1, {NoArgs(), Num(-1)});
  // The kind is checked rather than the number, since reading the result as a real would hide the
  // difference between undefined and a value.
  EXPECT_EQ(KindOf("time_source_get_reps_remaining", endless), uint32_t(VALUE_UNDEFINED))
      << "-1 is the failure value, so an endless source reads as undefined";
}

// All six sources are due on the same frame, so the recorded order is the order of the walk alone.
// They are made in a mixed order, game first, to show that the root decides before the time of
// creation does. Among siblings the older one comes first, and a source fires before its children.
TEST_F(TimeSources, TheTreeFiresDepthFirstGlobalThenCallParentThenGame) {
  // Each source passes its id as its one argument.
  auto make = [&](double parent) {
    // The id is known only after creation, so the source is made with no arguments and then
    // reconfigured to pass its own id.
    const int32_t id = Create(parent, 1, 1, {NoArgs(), Num(-1)});
    RValue args = Array({double(id)});
    Call("time_source_reconfigure", {Num(id), Num(1), Num(1), m_Callback, args, Num(-1)});
    Call("time_source_start", {Num(id)});
    return id;
  };
  const int32_t game1 = make(1);
  const int32_t global1 = make(0);
  const int32_t global1a = make(global1);
  const int32_t global2 = make(0);
  const int32_t game1a = make(game1);
  Call("call_later", {Num(1), Num(1), m_Callback});
  Frame();
  std::vector<std::string> order;
  // The delayed call is the one call without arguments, which is how it is told from the sources.
  for (const auto& c : Calls()) order.push_back(c.args.empty() ? "later" : c.args[0]);
  EXPECT_EQ(order, (std::vector<std::string>{std::to_string(global1), std::to_string(global1a),
                                             std::to_string(global2), "later", std::to_string(game1),
                                             std::to_string(game1a)}));
}

// The frame's walk of a root is skipped when its tick found nothing due: a source deep in the
// tree, due while its parent and grandparent are not, still fires on its frame, under each root
// that can hold a tree, and a delayed call due on the same frame fires alongside.
TEST_F(TimeSources, ADueSourceUnderSourcesThatAreNotDueFiresOnItsFrame) {
  // Root 0 comes before the delayed calls and root 1 after them, so the deep source is call 0
  // under the global source and call 1 under the game source.
  for (double root : {0.0, 1.0}) {
    SCOPED_TRACE(root);
    Calls().clear();
    const int32_t top = Started(root, 1000, 1, {NoArgs(), Num(-1)});
    const int32_t middle = Started(top, 1000, 1, {NoArgs(), Num(-1)});
    // With a period of 3 it is due on frames 3 and 6, while its ancestors wait 1000 frames and
    // never come due in this test.
    const int32_t deep = Create(middle, 3, 1, {NoArgs(), Num(-1)});
    RValue args = Array({double(deep)});
    Call("time_source_reconfigure", {Num(deep), Num(3), Num(1), m_Callback, args, Num(-1)});
    Call("time_source_start", {Num(deep)});
    Frame();
    Frame();
    EXPECT_TRUE(Calls().empty());
    // Made after two frames with a period of one, so it falls due on frame 3 together with the
    // deep source.
    Call("call_later", {Num(1), Num(1), m_Callback});
    Frame();
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[root == 0 ? 0 : 1].args, std::vector<std::string>{std::to_string(deep)});
    EXPECT_TRUE(Calls()[root == 0 ? 1 : 0].args.empty()) << "the delayed call";
    Frame();
    Frame();
    // Frames 4 and 5 must add nothing: the delayed call was a single one and the deep source is
    // only part of the way through its second period.
    EXPECT_EQ(Calls().size(), 2u);
    Frame();
    EXPECT_EQ(Calls().size(), 3u);
    // The flag takes the whole tree down, so that the endless deep source does not fire during the
    // pass for the other root.
    Call("time_source_destroy", {Num(top), B(true)});
  }
}

// Pausing changes the state of each active descendant itself. A source that was not active is
// passed over, and it can later be started and run although its paused parent has not been
// resumed.
TEST_F(TimeSources, PausingTheGameSourcePausesItsActiveDescendants) {
  const int32_t running = Started(1, 1, 1, {NoArgs(), Num(-1)});
  const int32_t idle = Create(1, 1, 1, {NoArgs(), Num(-1)});
  Call("time_source_pause", {Num(1)});
  EXPECT_EQ(Get("time_source_get_state", 1), Paused);
  EXPECT_EQ(Get("time_source_get_state", running), Paused);
  EXPECT_EQ(Get("time_source_get_state", idle), Initial) << "only active sources pause";
  Frame();
  EXPECT_TRUE(Calls().empty());

  Call("time_source_start", {Num(idle)});  // started under the paused game source: it runs
  Frame();
  EXPECT_EQ(Calls().size(), 1u);

  Call("time_source_resume", {Num(1)});
  EXPECT_EQ(Get("time_source_get_state", running), Active);
  Frame();
  // One call came from the started source while the game source was paused. This frame adds one
  // from it and one from the resumed source, which makes three.
  EXPECT_EQ(Calls().size(), 3u);
}

// The parent is not started at first, yet its child runs and expires, so a child does not depend
// on its parent being active. Starting the parent then reaches down to the stopped child and gives
// it its single repetition back.
TEST_F(TimeSources, StartingAParentRestartsAnExpiredChildForOneMoreFiring) {
  const int32_t parent = Create(0, 100, 1);
  const int32_t child = Started(parent, 1, 1);
  Frame();
  ASSERT_EQ(Get("time_source_get_state", child), Stopped);
  Call("time_source_start", {Num(parent)});
  EXPECT_EQ(Get("time_source_get_state", child), Active);
  // Two frames are driven although one is enough for the firing, so that a child left running
  // would show up as a third call.
  Frame();
  Frame();
  EXPECT_EQ(Calls().size(), 2u) << "it fires once more and expires again";
  EXPECT_EQ(Get("time_source_get_state", child), Stopped);
}

// With a period of 2, three frames give one firing at frame 2 and one frame of the next period.
// Stopping drops that partial frame, so the time remaining reads 2 and not 1, but keeps the two
// repetitions left. Resetting puts those back to 3 as well.
TEST_F(TimeSources, StopKeepsTheRepetitionsLeftAndResetZeroesTheCounters) {
  const int32_t id = Started(0, 2, 1, {NoArgs(), Num(3)});
  for (int i = 0; i < 3; ++i) Frame();  // one firing, one frame into the next period
  Call("time_source_stop", {Num(id)});
  EXPECT_EQ(Get("time_source_get_state", id), Stopped);
  EXPECT_EQ(Get("time_source_get_time_remaining", id), 2);
  EXPECT_EQ(Get("time_source_get_reps_remaining", id), 2);
  Call("time_source_reset", {Num(id)});
  EXPECT_EQ(Get("time_source_get_state", id), Initial);
  EXPECT_EQ(Get("time_source_get_reps_remaining", id), 3);
  EXPECT_EQ(Get("time_source_get_reps_completed", id), 0);
}

// A plain destroy is refused while children exist. With the flag, the same call on a built-in root
// removes all three levels below it and leaves the root registered and active.
TEST_F(TimeSources, DestroyingNeedsAChildlessSourceAndATreeKeepsItsRoot) {
  const int32_t parent = Create(1, 1, 1);
  const int32_t child = Create(parent, 1, 1);
  const int32_t grandchild = Create(child, 1, 1);
  {
    LogCapture log;
    Call("time_source_destroy", {Num(parent)});
    EXPECT_EQ(log.Text(), "Error: Cannot destroy the time source (index " + std::to_string(parent) +
                              ") until its children have been destroyed\n");
  }
  EXPECT_TRUE(TimeSource_Exists(parent));
  Call("time_source_destroy", {Num(1), B(true)});
  for (int32_t id : {parent, child, grandchild}) EXPECT_FALSE(TimeSource_Exists(id)) << id;
  EXPECT_TRUE(TimeSource_Exists(1));
  EXPECT_TRUE(g_TimeSourceGame->m_Children.empty());
  EXPECT_EQ(Get("time_source_get_state", 1), Active);

  LogCapture log;
  // The global source has no children here and the flag is not given, so the message is about the
  // source being built in and not about its children.
  Call("time_source_destroy", {Num(0)});
  EXPECT_EQ(log.Text(), "Error: Cannot destroy a built-in time source\n");
}

// Destroying takes two steps: the id stops existing at once, while the object stays among its
// parent's children until its processing is over. Deleting it inside the callback would pull it
// away from the code that is still running it.
TEST_F(TimeSources, ACallbackThatDestroysItsOwnSourceRunsToTheEndAndIsDeletedAfter) {
  const int32_t self = Started(0, 1, 1, {NoArgs(), Num(-1)});
  // Starts as true so that the test fails if the callback never runs.
  bool existedAfter = true;
  // The hook refers to locals of this test. It must not run after they are gone, which is why
  // TearDown clears it before it shuts the sources down.
  OnCall() = [&](int, RValue*) {
    Call("time_source_destroy", {Num(self)});
    existedAfter = TimeSource_Exists(self);
  };
  Frame();
  EXPECT_FALSE(existedAfter) << "unregistered at once";
  EXPECT_TRUE(g_TimeSourceGlobal->m_Children.empty()) << "deleted right after its processing";
  Frame();
  EXPECT_EQ(Calls().size(), 1u);
}

// Both sources are due on the same frame and the parent fires first. The child is still in the
// tree at that moment, so the walk has to notice that it was destroyed and pass it over.
TEST_F(TimeSources, ACallbackThatDestroysItsTreeTakesItsChildrenWithoutFiringThem) {
  const int32_t parent = Started(0, 1, 1, {NoArgs(), Num(-1)});
  const int32_t child = Started(parent, 1, 1, {NoArgs(), Num(-1)});
  OnCall() = [&](int, RValue*) { Call("time_source_destroy", {Num(parent), B(true)}); };
  Frame();
  EXPECT_EQ(Calls().size(), 1u) << "the child was marked before its turn";
  EXPECT_FALSE(TimeSource_Exists(child));
  EXPECT_TRUE(g_TimeSourceGlobal->m_Children.empty());
}

// The first source's callback removes the second while the walk is going through the same list of
// children. The third must still get its turn, so the removal may neither end the walk nor shift
// it past a sibling.
TEST_F(TimeSources, ACallbackThatDestroysALaterSiblingSkipsIt) {
  const int32_t first = Started(0, 1, 1, {NoArgs(), Num(-1)});
  const int32_t second = Started(0, 1, 1, {NoArgs(), Num(-1)});
  const int32_t third = Started(0, 1, 1, {NoArgs(), Num(-1)});
  (void)first;
  OnCall() = [&](int, RValue*) {
    // The hook runs again for the third source, when the second is already gone. The check keeps
    // that run from destroying it twice.
    if (TimeSource_Exists(second)) Call("time_source_destroy", {Num(second)});
  };
  Frame();
  EXPECT_EQ(Calls().size(), 2u) << "first and third";
  ASSERT_EQ(g_TimeSourceGlobal->m_Children.size(), 2u);
  EXPECT_EQ(g_TimeSourceGlobal->m_Children[1]->m_Id, third);
}

// The new source has a period of one frame and joins the list that is being walked. The first
// frame must end with one call, and the new source fires on the second.
TEST_F(TimeSources, SourcesMadeByACallbackWaitForTheNextFrame) {
  Started(0, 1, 1);
  int made = 0;
  OnCall() = [&](int, RValue*) {
    // Only the first run makes a source. The call made by the new source would otherwise create
    // yet another one.
    if (!made++) Started(0, 1, 1);
  };
  Frame();
  EXPECT_EQ(Calls().size(), 1u);
  Frame();
  EXPECT_EQ(Calls().size(), 2u);
}

// Delayed calls have ids from the same counter, but the time_source built-ins treat those ids as
// unknown. Only call_cancel accepts them.
TEST_F(TimeSources, DelayedCallsAreUnseenByIdOperationsAndCanBeCancelled) {
  const int32_t once = IndexOf(Call("call_later", {Num(2), Num(1), m_Callback}));
  const int32_t looping = IndexOf(Call("call_later", {Num(1), Num(1), m_Callback, B(true)}));
  {
    LogCapture log;
    EXPECT_EQ(KindOf("time_source_get_state", once), uint32_t(VALUE_UNDEFINED));
    Call("time_source_destroy", {Num(once)});
    EXPECT_TRUE(log.Contains(NoSuch(once))) << log.Text();
    EXPECT_FALSE(Call("time_source_exists", {Num(once)}).val);
  }
  const RValue children = Call("time_source_get_children", {Num(0)});
  // The parent of delayed calls does not appear among the global source's children either,
  // although it is walked right after them.
  EXPECT_TRUE(Numbers(children).empty());
  for (int i = 0; i < 4; ++i) Frame();
  // The looping call fires on frames 1 to 4 and the single one on frame 2, which gives five.
  EXPECT_EQ(Calls().size(), 5u) << "the loop four times, the single one once";
  EXPECT_EQ(g_TimeSourceCallParent->m_Children.size(), 1u) << "the single call is gone";
  Call("call_cancel", {Num(looping)});
  Frame();
  EXPECT_EQ(Calls().size(), 5u);
  EXPECT_TRUE(g_TimeSourceCallParent->m_Children.empty());

  LogCapture log;
  // Id 2 is the parent of all delayed calls and is refused as built in. The cancelled id has no
  // source any more, so cancelling it twice gives the ordinary message for an unknown index.
  Call("call_cancel", {Num(2)});
  Call("call_cancel", {Num(looping)});
  EXPECT_EQ(log.Text(), "Error: Cannot destroy a built-in time source\n" + NoSuch(looping) + "\n");
}

// The weak reference shows whether the method object is still alive without keeping it alive. It
// hangs on the global object so that it outlasts the collections and can be read after them.
TEST_F(TimeSources, HeldCallbacksAndArgumentCopiesSurviveFullCollections) {
  RValue method = Undefined();
  VM_MakeMethod(&method, int32_t(m_Callback.val));
  auto* weak = new WeakRef();
  g_GlobalObject->AddObject("weak", weak, 7);
  weak->SetTarget(method.pObj);
  method.pObj->AppendExtraRef(weak);

  RValue args = Array({7});
  RValue text = S("kept");
  RValue_SetIndexed(&args, &text, nullptr, 1);
  const int32_t id = Started(0, 1, 1, {args, Num(2)});
  RValue changed = Num(99);
  RValue_SetIndexed(&args, &changed, nullptr, 0);  // the source has its own copy
  // The array is copied again here, so the source now holds 99 and "kept". The write after this
  // call changes only the test's own array, which is why the callback still sees "kept" as its
  // second argument.
  Call("time_source_reconfigure", {Num(id), Num(1), Num(1), method, args, Num(2)});
  RValue_SetIndexed(&args, &changed, nullptr, 1);
  Call("time_source_start", {Num(id)});
  method = Undefined();
  // Drops the values the fixture holds on to, so that the collections below test the source's own
  // hold and not the fixture's.
  for (RValue& v : m_Kept) RValue_SetUndefined(&v);

  GC_CollectAll();
  GC_CollectAll();
  ASSERT_NE(weak->m_pTarget, nullptr) << "the holder keeps the method";
  // One of the two repetitions is used, so the source is still live when it is destroyed below and
  // the release comes from the destroy, not from running out.
  Frame();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].args, (std::vector<std::string>{"99", "kept"}));

  Call("time_source_destroy", {Num(id)});
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(weak->m_pTarget, nullptr) << "a destroyed source lets its callback go";
}

// Reconfiguring replaces the method and the arguments while a call is still using the old ones.
// The source no longer refers to them, so something else has to hold them until the callback
// returns. Two weak references watch the old method and the old argument from inside the callback.
TEST_F(TimeSources, ACallbackThatReconfiguresItsOwnSourceKeepsItsMethodAndArgumentsHeld) {
  const int32_t index = int32_t(m_Callback.val);
  RValue first = Undefined(), second = Undefined();
  VM_MakeMethod(&first, index);
  VM_MakeMethod(&second, index);
  auto* weak = new WeakRef();
  g_GlobalObject->AddObject("weak", weak, 7);
  weak->SetTarget(first.pObj);
  first.pObj->AppendExtraRef(weak);
  // Its one argument is a struct that only the source's argument copy keeps.
  RValue argument = Undefined();
  RValue_NewStruct(&argument);
  auto* weakArgument = new WeakRef();
  g_GlobalObject->AddObject("weakArgument", weakArgument, 7);
  weakArgument->SetTarget(argument.pObj);
  argument.pObj->AppendExtraRef(weakArgument);
  // Arrays that no test value keeps: the collections below may free them once released.
  auto array = [] { return RValue{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY}; };
  RValue args = array();
  RValue_SetIndexed(&args, &argument, nullptr, 0);
  const int32_t id = Create(0, 1, 1);
  Call("time_source_reconfigure", {Num(id), Num(1), Num(1), first, args, Num(-1)});
  Call("time_source_start", {Num(id)});
  // From here the struct is reachable through the source's copy of the array and no longer through
  // this one.
  RValue_SetUndefined(&args);
  bool heldWhileRunning = false, argumentHeldWhileRunning = false;
  // The collection must come after the reconfiguring: before it, the source would still hold the
  // old values and the check would prove nothing. The results are stored and tested after the
  // frame, outside the callback.
  OnCall() = [&](int, RValue*) {
    RValue none = array();
    Call("time_source_reconfigure", {Num(id), Num(1), Num(1), second, none, Num(-1)});
    RValue_SetUndefined(&none);
    GC_CollectAll();
    heldWhileRunning = weak->m_pTarget != nullptr;
    argumentHeldWhileRunning = weakArgument->m_pTarget != nullptr;
  };
  Frame();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(heldWhileRunning) << "the running method was freed under its own call";
  EXPECT_TRUE(argumentHeldWhileRunning) << "the running call's argument was freed under it";
  OnCall() = nullptr;
  // Do not use `first` or `argument` after these collections. The objects they point to are
  // expected to be gone.
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(weak->m_pTarget, nullptr) << "let go once the callback returned";
  EXPECT_EQ(weakArgument->m_pTarget, nullptr) << "let go once the callback returned";
}

// Each bad value sits behind valid ones, so the error comes from the reader of that one argument.
// A refused source must leave no trace, neither in the count nor among the children of its parent.
TEST_F(TimeSources, BadConfigurationsRaiseAndRegisterNothing) {
  struct Case {
    std::vector<RValue> args;
    std::string error;
  } cases[] = {
      {{Num(0), Num(1), Num(2), m_Callback}, "Illegal time source unit type: 2"},
      {{Num(0), Num(1), Num(1), Num(-5)}, "Time source callback must be a method or function"},
      {{Num(0), Num(1), Num(1), m_Callback, Num(3)}, "Time source callback arguments must be an array"},
      {{Num(0), Num(1), Num(1), m_Callback, NoArgs(), Num(0)}, "Illegal time source repetition value: 0"},
      {{Num(0), Num(1), Num(1), m_Callback, NoArgs(), Num(-2)}, "Illegal time source repetition value: -2"},
      {{Num(0), Num(1), Num(1), m_Callback, NoArgs(), Num(1), Num(2)}, "Illegal time source expiry type: 2"},
      {{Num(0), Num(1), Num(1)}, "time_source_create: 4-7 arguments are required"},
      {{Num(0), Num(1), Num(1), m_Callback, NoArgs(), Num(1), Num(1), Num(1)},
       "time_source_create: 4-7 arguments are required"},
  };
  for (Case& c : cases) {
    RValue result = Undefined();
    const std::string error = Raised([&] { CallBuiltin("time_source_create", c.args, result); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(TimeSource_Count(), 0) << c.error;
    EXPECT_TRUE(g_TimeSourceGlobal->m_Children.empty()) << c.error;
    // Picks out the two cases with a wrong number of arguments, by the start of their error text.
    // These return the plain number -1. The result begins as undefined, so the check also shows
    // that it was written.
    if (c.args.size() != 4 && c.error.rfind("time_source_create", 0) == 0) {
      EXPECT_EQ(RValue_Kind(&result), uint32_t(VALUE_REAL));
      EXPECT_EQ(result.val, -1);
    }
  }
  // Too few arguments are read as undefined, so that the readers report them.
  EXPECT_NE(ErrorFrom("call_later", {Num(1), Num(1)}), "");
  EXPECT_NE(ErrorFrom("time_source_destroy", {}), "");
  EXPECT_TRUE(g_TimeSourceCallParent->m_Children.empty());
}

TEST_F(TimeSources, UnderCapturedErrorsASourceWithUnknownUnitsIsMadeButNeverAdvances) {
  // Inside a script try block the error is only marked and the operation completes.
  LogCapture log;
  // With capture on, the error does not leave the built-in. It is noted in the flag, and creation
  // goes on with units that neither clock knows.
  g_VMErrorCapture = 1;
  g_VMErrorOccurred = 0;
  const int32_t id = Create(0, 1, 5, {NoArgs(), Num(-1)});
  const uint8_t marked = g_VMErrorOccurred;
  g_VMErrorCapture = 0;
  EXPECT_TRUE(marked);
  ASSERT_EQ(id, 3);
  EXPECT_TRUE(log.Contains("Error: Time source units were invalid and so the period could not be validated.\n"));
  Call("time_source_start", {Num(id)});
  // The source is active and its period of 1 would be due on the first frame under either unit.
  // Five frames without a call, and a time remaining that is still 1, show that no clock advances
  // it.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Get("time_source_get_time_remaining", id), 1);
}

// The names are in order of registration and must take up consecutive indexes. A new built-in
// needs an entry in both lists and a higher loop bound.
TEST_F(TimeSources, BuiltInsAnswerHandlesUndefinedAndTheirMessages) {
  const char* names[] = {"time_source_create", "time_source_destroy", "time_source_start", "time_source_stop",
                         "time_source_pause", "time_source_resume", "time_source_reset", "time_source_reconfigure",
                         "time_source_get_period", "time_source_get_reps_completed",
                         "time_source_get_reps_remaining", "time_source_get_units", "time_source_get_time_remaining",
                         "time_source_get_state", "time_source_get_parent", "time_source_get_children",
                         "time_source_exists", "time_seconds_to_bpm", "time_bpm_to_seconds", "call_later",
                         "call_cancel"};
  // Runs in step with the names. A value of -1 stands for a varying number of arguments, such as
  // the 4 to 7 of time_source_create, which then checks the number itself.
  const int32_t counts[] = {-1, -1, 1, 1, 1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1};
  int32_t first = -1;
  Function_Find(names[0], &first);
  for (int i = 0; i < 21; ++i) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find(names[i], &index)) << names[i];
    EXPECT_EQ(index, first + i) << names[i];
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, counts[i]) << names[i];
  }

  const RValue made = Call("time_source_create", {Num(0), Num(1), Num(1), m_Callback});
  EXPECT_EQ(RValue_Kind(&made), uint32_t(VALUE_REF));
  EXPECT_EQ(ReferenceHandle_Type(made.v64), 0x08000005u);
  EXPECT_TRUE(Ref_IsValid(REFID_TIME_SOURCE, IndexOf(made)));
  // The handle itself is passed as the parent here, not its bare number, so both forms are
  // accepted.
  EXPECT_EQ(Get("time_source_get_parent", IndexOf(Call("time_source_create", {made, Num(1), Num(1), m_Callback}))), 3);
  EXPECT_EQ(Get("time_source_get_parent", IndexOf(made)), 0);
  EXPECT_EQ(KindOf("time_source_get_parent", 0), uint32_t(VALUE_UNDEFINED));
  // The global source has no state to report, unlike the game source, which reads as active.
  EXPECT_EQ(KindOf("time_source_get_state", 0), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Get("time_source_get_units", IndexOf(made)), 1);
  const RValue children = Call("time_source_get_children", {Num(0)});
  // Source 4 was made under 3 and is not listed, because only direct children are given.
  EXPECT_EQ(Numbers(children), (std::vector<double>{3}));

  {
    LogCapture log;
    const RValue failed = Call("time_source_create", {Num(77), Num(1), Num(1), m_Callback});
    EXPECT_EQ(RValue_Kind(&failed), uint32_t(VALUE_REF));
    // An unknown parent raises no error. It prints a message and returns a time source handle
    // whose index is -1, in contrast to the plain number returned for a wrong argument count.
    EXPECT_EQ(uint32_t(IndexOf(failed)), 0xFFFFFFFFu);
    EXPECT_FALSE(Call("time_source_exists", {failed}).val);
    EXPECT_FALSE(Ref_IsValid(REFID_TIME_SOURCE, 77));
    // The log is compared after the two existence checks, so it also shows that asking about a
    // missing source prints nothing.
    EXPECT_EQ(log.Text(), NoSuch(77) + "\n");
  }
  EXPECT_FALSE(Call("time_source_exists", {Undefined()}).val) << "the quiet reader";
  // Both conversions divide 60 by their argument: 60 / 0.5 is 120 and 60 / 120 is 0.5.
  EXPECT_EQ(Real(Call("time_seconds_to_bpm", {Num(0.5)})), 120);
  EXPECT_EQ(Real(Call("time_bpm_to_seconds", {Num(120)})), 0.5);
  // Zero, negative and NaN inputs give positive infinity, so a caller does not get a negative
  // tempo or a NaN back.
  for (double x : {0.0, -3.0, std::nan("")}) {
    EXPECT_EQ(Real(Call("time_seconds_to_bpm", {Num(x)})), std::numeric_limits<double>::infinity()) << x;
    EXPECT_EQ(Real(Call("time_bpm_to_seconds", {Num(x)})), std::numeric_limits<double>::infinity()) << x;
  }
  LogCapture log;
  Call("time_source_start", {Num(0)});
  // The game source can be paused and resumed but not stopped or reset, while the global source
  // refuses even a start. The two roots therefore answer with different messages.
  Call("time_source_stop", {Num(1)});
  Call("time_source_reset", {Num(1)});
  EXPECT_EQ(log.Text(),
            "Error: Cannot change the state of a stateless built-in time source\n"
            "Error: Cannot stop a built-in time source\n"
            "Error: Cannot reset a built-in time source\n");
}

}  // namespace

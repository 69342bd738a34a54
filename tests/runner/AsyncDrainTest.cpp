/*
 * Tests of Run_ProcessAsyncEvents, the per-frame drain that runs deferred calls, reports on HTTP
 * requests and dispatches posted event maps. The fixture installs a dispatch hook that runs no
 * game event: it records what each event would see in g_Seen, then lets the test's g_OnEvent act
 * as the game's handler. A test posts maps, queues callbacks or creates HTTP_REQ_CONTEXT objects,
 * runs one or more passes and compares g_Seen. The records, the handler and the tests' static
 * locals are shared state because the hooks are captureless lambdas, so SetUp resets the first two
 * before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/values/GC.h"
#include "io/AsyncRequest.h"
#include "runner/Run_Async.h"
#include "support/LogCapture.h"
#include "support/ScriptWorld.h"
#include "vm/Code_Function.h"

namespace {

// What each dispatched event saw: its code, async_load, the map's "n" (or -1).
struct Seen {
  // Record and RecordMember below reuse these fields under negative codes: Record puts argc in map
  // and 1 or 0 in n for a struct argument or not, RecordMember puts the member's value in n.
  int32_t code, map;
  double n;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_Seen;
void (*g_OnEvent)(int32_t code) = nullptr;

// Gives -1 both for a handle without a map and for a map without the key, so it can be called
// while g_AsyncLoad is -1. The key is a script string made for the lookup and freed here; the pair
// found belongs to the map.
double Number(int32_t map, const char* key) {
  DsMap* m = DsMap_Get(map);
  if (!m) return -1;
  RValue k = ScriptWorld::Str(key);
  const DsMapPair* pair = m->Find(&k);
  RValue_Free(&k);
  return pair ? pair->value.val : -1;
}

// The new map goes over to the event: the drain destroys it, whether the code is dispatched or
// refused.
void Post(double n, int32_t code) { AsyncEventMap_Post(CreateDsMap(1, "n", n, nullptr), code); }

class AsyncDrain : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    g_Seen.clear();
    g_OnEvent = nullptr;
    AsyncRequest_InstallPostHook();
    SetAsyncDispatchHook([](int32_t code) {
      // Recorded before the handler runs, so the entry shows async_load and its "n" as the event
      // found them even when the handler destroys the map.
      g_Seen.push_back({code, g_AsyncLoad, Number(g_AsyncLoad, "n")});
      if (g_OnEvent) g_OnEvent(code);
    });
  }
  void TearDown() override {
    SetAsyncDispatchHook(nullptr);
    SetAsyncPostDsMapHook(nullptr);
    Run_FreeDeferredCalls();
    // std::exchange reads c->next and moves c on before the old request is deleted. Requests that
    // never complete, such as the quiet one below, end here.
    for (HTTP_REQ_CONTEXT* c = HttpList_TakeAll(); c;) delete std::exchange(c, c->next);
    Function_Clear();  // the built-ins the deferred calls registered end with the test, as with a run
    ScriptWorld::TearDown();
  }
};

TEST_F(AsyncDrain, CompleteEventsRunInPostingOrderOnlyForAcceptedCodesAndTheirMapsDie) {
  // Each map's "n" is its own code, so a map handed to the wrong event shows. 59, 65, 76, 79 and
  // 81 are the codes that must be dropped.
  const int32_t codes[] = {59, 60, 64, 65, 66, 75, 76, 79, 80, 81};
  for (int32_t code : codes) Post(code, code);
  Run_ProcessAsyncEvents();
  std::vector<int32_t> dispatched;
  for (const Seen& s : g_Seen) {
    dispatched.push_back(s.code);
    EXPECT_EQ(s.n, s.code) << "async_load is the event's own map";
  }
  EXPECT_EQ(dispatched, (std::vector<int32_t>{60, 64, 66, 75, 80}));
  EXPECT_EQ(g_AsyncLoad, -1);
  EXPECT_EQ(HttpList_Head(), nullptr);
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) EXPECT_EQ(g_DsMaps.Get(i), nullptr) << "map " << i;
}

TEST_F(AsyncDrain, AnEventPostedByAHandlerRunsInTheSamePass) {
  g_OnEvent = [](int32_t code) {
    // Only code 70 answers with a post. Answering 72 too would feed the same pass for ever.
    if (code == 70) Post(2, 72);
  };
  Post(1, 70);
  Run_ProcessAsyncEvents();
  ASSERT_EQ(g_Seen.size(), 2u);
  EXPECT_EQ(g_Seen[1].code, 72);
  EXPECT_EQ(g_Seen[1].n, 2);
}

TEST_F(AsyncDrain, AScriptThatDestroysItsMapDoesNotCostANewMapInTheSlot) {
  static int32_t s_replacement;
  g_OnEvent = [](int32_t) {
    // The handle the drain has for this event now names a different map, so destroying by number
    // alone at the event's end would take the game's new one.
    DsMap_Destroy(g_AsyncLoad);
    s_replacement = CreateDsMap(1, "n", 9.0, nullptr);  // takes the freed slot
  };
  Post(1, 72);
  LogCapture log;
  Run_ProcessAsyncEvents();
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(s_replacement, g_Seen[0].map);
  EXPECT_EQ(Number(s_replacement, "n"), 9) << "the game's new map survives the event's end";
  DsMap_Destroy(s_replacement);
}

TEST_F(AsyncDrain, ProgressIsReportedOncePerPassEvenWhenTheWalkRestarts) {
  static int s_polls;
  s_polls = 0;
  // The request joins the HTTP list when it is constructed. Its callback returns event code 62 and
  // writes no map, so its completion is dispatched with async_load at -1.
  auto* download = new HTTP_REQ_CONTEXT("http://x.invalid/f", 0,
                                        [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; }, nullptr, nullptr, false);
  download->poll = [](HTTP_REQ_CONTEXT*) { ++s_polls; };
  download->state = kHttpInProgress;
  download->dataSize = 10;
  auto* quiet = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, true);
  quiet->state = kHttpInProgress;  // no process: no progress event
  Post(1, 72);
  Post(2, 72);

  for (int frame = 0; frame < 2; ++frame) Run_ProcessAsyncEvents();
  EXPECT_EQ(s_polls, 2);
  std::vector<int32_t> codes;
  for (const Seen& s : g_Seen) codes.push_back(s.code);
  // Frame one gives one progress event and then the two posted ones; frame two has only progress
  // left to report. Polling again at each restart of the walk would add more 62s and raise s_polls
  // above one per frame.
  EXPECT_EQ(codes, (std::vector<int32_t>{62, 72, 72, 62}));
  EXPECT_EQ(g_AsyncLoad, -1);

  // The progress map is checked inside the hook because async_load is -1 again when the pass is
  // over.
  SetAsyncDispatchHook([](int32_t) {
    EXPECT_EQ(Number(g_AsyncLoad, "status"), 1);
    EXPECT_EQ(Number(g_AsyncLoad, "sizeDownloaded"), 10);
    EXPECT_EQ(Number(g_AsyncLoad, "contentLength"), -1);
  });
  Run_ProcessAsyncEvents();
  download->state = kHttpComplete;
  SetAsyncDispatchHook([](int32_t code) { g_Seen.push_back({code, g_AsyncLoad, -2}); });
  Run_ProcessAsyncEvents();
  EXPECT_EQ(g_Seen.back().code, 62);
  EXPECT_EQ(g_Seen.back().map, -1) << "the completion of a request that gives no map";
  EXPECT_EQ(HttpList_Head(), quiet);
}

TEST_F(AsyncDrain, EventScriptsRunWithHttpMutexHeldAndMayStillPost) {
  static bool s_otherThreadGotIt;
  // Starts as true so that the check below also fails if no handler ran.
  s_otherThreadGotIt = true;
  g_OnEvent = [](int32_t code) {
    // The lock can be taken again by the thread that holds it, so only another thread can tell
    // that it is held. The join makes the result visible before the handler returns.
    std::thread other([] {
      s_otherThreadGotIt = HttpMutex().TryLock();
      if (s_otherThreadGotIt) HttpMutex().Unlock();
    });
    other.join();
    if (code == 70) Post(2, 72);  // the main thread takes the same lock again
  };
  Post(1, 70);
  Run_ProcessAsyncEvents();
  EXPECT_FALSE(s_otherThreadGotIt);
  EXPECT_EQ(g_Seen.size(), 2u);
  ASSERT_TRUE(HttpMutex().TryLock()) << "the drain lets the lock go at its end";
  HttpMutex().Unlock();
}

TEST_F(AsyncDrain, ProducerThreadsPostWhileEventsRun) {
  constexpr int kThreads = 4, kEach = 2'000;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([t, &running] {
      // The value carries thread and position: 4100 is thread 2 (4100 / 2000), post 100 (4100 %
      // 2000).
      for (int i = 0; i < kEach; ++i) Post(t * kEach + i, 72);
      running.fetch_sub(1);
    });
  // Frames go on while the producers post; each event is delivered once, in its thread's order.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A producer can post after the last pass looked, so the count is awaited as well as the
  // threads. The deadline turns a lost event into a failed count instead of a hang. Only this
  // thread drains, so g_Seen needs no lock.
  while ((running.load() > 0 || g_Seen.size() < size_t(kThreads * kEach)) &&
         std::chrono::steady_clock::now() < deadline)
    Run_ProcessAsyncEvents();
  // Joined before any ASSERT can return from the test, as destroying a joinable std::thread ends
  // the process.
  for (std::thread& p : producers) p.join();

  ASSERT_EQ(g_Seen.size(), size_t(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const Seen& seen : g_Seen) {
    const int t = int(seen.n) / kEach;
    // Each thread's positions must come as 0, 1, 2 and so on; with the total checked above, that
    // rules out both lost and repeated events.
    ASSERT_EQ(int(seen.n) % kEach, next[t]++) << "thread " << t;
  }
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) ASSERT_EQ(g_DsMaps.Get(i), nullptr) << "map " << i;
}

void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static_cast<void>(result);
  // args[0] is read without looking at argc, which relies on the queue passing one argument even
  // when the callback had no text.
  g_Seen.push_back({-1, argc, args[0].kind == VALUE_OBJECT ? 1.0 : 0.0});
  // The event stage comes after the deferred calls.
  Post(3, 72);
}

TEST_F(AsyncDrain, DeferredCallsRunFirstWithTheirParsedArgument) {
  int32_t index = -1;
  if (!Function_Find("kv_deferred_record", &index)) Function_Add("kv_deferred_record", Record, 1);
  ASSERT_TRUE(Function_Find("kv_deferred_record", &index));
  RValue callee = Num(index);
  Run_QueueCallback(&callee, "{\"a\": 1}");
  Run_QueueCallback(&callee, nullptr);
  EXPECT_TRUE(g_Seen.empty()) << "a deferred call waits for the frame";
  Run_ProcessAsyncEvents();
  // Two records from the calls, then the two 72 events they posted, all within one pass.
  ASSERT_EQ(g_Seen.size(), 4u);
  EXPECT_EQ(g_Seen[0], (Seen{-1, 1, 1.0}));
  EXPECT_EQ(g_Seen[1], (Seen{-1, 1, 0.0}));
  EXPECT_EQ(g_Seen[2].code, 72);
  EXPECT_EQ(g_Seen[3].code, 72);
}

void RecordMember(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const RValue* a = args[0].kind == VALUE_OBJECT ? args[0].pObj->FindMember("a") : nullptr;
  g_Seen.push_back({-3, 0, a ? a->val : -1.0});
}

TEST_F(AsyncDrain, AQueuedCallAndItsArgumentSurviveACollectionBeforeTheFrame) {
  int32_t index = -1;
  if (!Function_Find("kv_deferred_member", &index)) Function_Add("kv_deferred_member", RecordMember, 1);
  ASSERT_TRUE(Function_Find("kv_deferred_member", &index));
  RValue callee = Num(index);
  // Clears older garbage first, so that later collections can change the count only through the
  // queued argument.
  CollectAll();
  const int32_t before = GC_ObjectCount();
  Run_QueueCallback(&callee, "{\"a\": 7}");  // the struct is held by the queue alone
  const int32_t queued = GC_ObjectCount();
  ASSERT_GT(queued, before);
  CollectAll();
  EXPECT_EQ(GC_ObjectCount(), queued) << "the queued argument was collected";
  Run_ProcessAsyncEvents();
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0], (Seen{-3, 0, 7.0}));
  CollectAll();
  EXPECT_LT(GC_ObjectCount(), queued) << "after its call the argument is the collector's again";
}

}  // namespace

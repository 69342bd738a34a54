#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/AsyncEventMap.h"
#include "foundation/DsHandleTable.h"
#include "foundation/DsMap.h"
#include "io/AsyncRequest.h"
#include "runner/Run_Async.h"
#include "support/LogCapture.h"
#include "support/ScriptWorld.h"
#include "vm/Code_Function.h"

namespace {

// What each dispatched event saw: its code, async_load, the map's "n" (or -1).
struct Seen {
  int32_t code, map;
  double n;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_Seen;
void (*g_OnEvent)(int32_t code) = nullptr;

double Number(int32_t map, const char* key) {
  DsMap* m = DsMap_Get(map);
  if (!m) return -1;
  RValue k = ScriptWorld::Str(key);
  const DsMapPair* pair = m->Find(&k);
  RValue_Free(&k);
  return pair ? pair->value.val : -1;
}

void Post(double n, int32_t code) { AsyncEventMap_Post(CreateDsMap(1, "n", n, nullptr), code); }

class AsyncDrain : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    g_Seen.clear();
    g_OnEvent = nullptr;
    AsyncRequest_InstallPostHook();
    SetAsyncDispatchHook([](int32_t code) {
      g_Seen.push_back({code, g_AsyncLoad, Number(g_AsyncLoad, "n")});
      if (g_OnEvent) g_OnEvent(code);
    });
  }
  void TearDown() override {
    SetAsyncDispatchHook(nullptr);
    SetAsyncPostDsMapHook(nullptr);
    while (HTTP_REQ_CONTEXT* c = g_pHttpHead) {
      g_pHttpHead = c->next;
      delete c;
    }
    ScriptWorld::TearDown();
  }
};

TEST_F(AsyncDrain, CompleteEventsRunInPostingOrderOnlyForAcceptedCodesAndTheirMapsDie) {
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
  EXPECT_EQ(g_pHttpHead, nullptr);
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) EXPECT_EQ(g_DsMaps.Get(i), nullptr) << "map " << i;
}

TEST_F(AsyncDrain, AnEventPostedByAHandlerRunsInTheSamePass) {
  g_OnEvent = [](int32_t code) {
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
  EXPECT_EQ(codes, (std::vector<int32_t>{62, 72, 72, 62}));
  EXPECT_EQ(g_AsyncLoad, -1);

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
  EXPECT_EQ(g_pHttpHead, quiet);
}

void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static_cast<void>(result);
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
  ASSERT_EQ(g_Seen.size(), 4u);
  EXPECT_EQ(g_Seen[0], (Seen{-1, 1, 1.0}));
  EXPECT_EQ(g_Seen[1], (Seen{-1, 1, 0.0}));
  EXPECT_EQ(g_Seen[2].code, 72);
  EXPECT_EQ(g_Seen[3].code, 72);
}

}  // namespace

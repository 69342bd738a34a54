/*
 * Checks the maps that carry asynchronous event data, from creation on any thread to destruction
 * at the end of the event. CreateDsMap fills a map and returns its slot, AsyncEventMap_Post hands
 * that slot to a hook, and the receiver puts it in g_AsyncLoad, reads it and destroys it. Slots
 * are reused, so an index alone does not tell one map from a later one; the identity read before
 * the event does.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"

namespace {

class AsyncMaps : public DsWorld {
 protected:
  void TearDown() override {
    // The hook is global and would outlast the test, so it is removed before the base class tears
    // down the maps.
    SetAsyncPostDsMapHook(nullptr);
    DsWorld::TearDown();
  }
  // The index must name a live map, as the result of DsMap_Get is used unchecked. A missing key
  // gives null, and the pointer returned is good only while the map keeps that entry.
  static const RValue* Value(int32_t index, const char* key) {
    Held k{Str(key)};
    DsMapPair* pair = DsMap_Get(index)->Find(&k.v);
    return pair ? &pair->value : nullptr;
  }
  static std::string Message(int32_t index) {
    return "DestroyDsMap Attempting to destroy map that has already been destroyed " + std::to_string(index) + "\n";
  }
};

TEST_F(AsyncMaps, CreateWithEntries) {
  const int32_t empty = CreateDsMap(0);
  ASSERT_GE(empty, 0);
  ASSERT_NE(DsMap_Get(empty), nullptr);
  EXPECT_EQ(DsMap_Get(empty)->GetCount(), 0);

  const char* none = nullptr;
  // Each entry is a key, a number and a text; a null text makes the value the number, and any
  // other text, even an empty one, makes it a string. Five entries leave four because the second
  // "status" is dropped.
  const int32_t index = CreateDsMap(5, "status", 5.0, none, "url", 0.0, "http://x", "status", 7.0, none, none, 1.0,
                                    none, "blank", 9.0, "");
  ASSERT_GE(index, 0);
  EXPECT_EQ(DsMap_Get(index)->GetCount(), 4);
  EXPECT_EQ(Value(index, "status")->val, 5) << "the first value wins";
  EXPECT_EQ(Text(Value(index, "url")), "http://x");
  EXPECT_EQ(Value(index, "")->val, 1) << "a null key is the empty text";
  EXPECT_EQ(Value(index, "blank")->kind, uint32_t(VALUE_STRING));
  EXPECT_EQ(Text(Value(index, "blank")), "");
}

TEST_F(AsyncMaps, SlotsAreReusedLowestFirst) {
  const int32_t a = CreateDsMap(0), b = CreateDsMap(0), c = CreateDsMap(0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  DestroyDsMap(a, false);
  DestroyDsMap(b, false);
  // Both ways of making a map take slots from the same table, so the two freed ones come back in
  // order.
  EXPECT_EQ(CreateDsMap(0), a);
  EXPECT_EQ(DsMap_New(), b);
  EXPECT_TRUE(ConsoleLines().empty());
}

TEST_F(AsyncMaps, GetAndAddRealRefuseWhatIsNotThere) {
  const int32_t index = CreateDsMap(0);
  EXPECT_EQ(DsMap_Get(-1), nullptr);
  EXPECT_EQ(DsMap_Get(index + 1), nullptr);
  EXPECT_EQ(DsMap_Get(1 << 30), nullptr);
  EXPECT_TRUE(DsMap_AddReal(index, "n", 1));
  EXPECT_TRUE(DsMap_AddReal(index, "n", 2)) << "a present key is no failure";
  EXPECT_EQ(Value(index, "n")->val, 1);
  // A null key is refused here, while CreateDsMap takes it as the empty text.
  EXPECT_FALSE(DsMap_AddReal(index, nullptr, 3));
  EXPECT_EQ(DsMap_Get(index)->GetCount(), 1);
  DestroyDsMap(index, true);
  EXPECT_FALSE(DsMap_AddReal(index, "n", 1));
  EXPECT_EQ(DsMap_Get(index), nullptr);
}

TEST_F(AsyncMaps, DestroyingWhatIsGoneOnlyLogs) {
  const int32_t index = CreateDsMap(0);
  DestroyDsMap(index, false);
  EXPECT_TRUE(ConsoleLines().empty());
  DestroyDsMap(index, false);
  // The true keeps this call silent, so three failed destroys leave only two console lines.
  DestroyDsMap(index, true);
  DestroyDsMap(-5, false);
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{Message(index), Message(-5)}));
  EXPECT_TRUE(Warnings().empty());
}

// The end of an event destroys the event's own map, never a map that took its slot meanwhile.
TEST_F(AsyncMaps, TheEndOfAnEventDestroysOnlyItsOwnMap) {
  const int32_t event = CreateDsMap(1, "id", 1.0, static_cast<const char*>(nullptr));
  const uint64_t identity = DsMap_GetIdentity(event);
  EXPECT_NE(identity, 0u);
  g_AsyncLoad = event;
  // The event's scripts destroy async_load and make a map of their own, which takes the slot.
  EXPECT_TRUE(DsMap_Destroy(event));
  const int32_t scripts = DsMap_New();
  ASSERT_EQ(scripts, event);
  EXPECT_NE(DsMap_GetIdentity(scripts), identity);
  // The slot now holds a map with a different identity, so nothing is destroyed and the event's
  // map is logged as already gone. Comparing only the index would have destroyed the scripts' map.
  DestroyDsMapOfIdentity(g_AsyncLoad, identity, false);
  g_AsyncLoad = -1;
  EXPECT_NE(DsMap_Get(scripts), nullptr) << "the scripts' map survived the end of the event";
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{Message(event)});

  ClearConsole();
  const int32_t next = CreateDsMap(0);
  DestroyDsMapOfIdentity(next, DsMap_GetIdentity(next), false);
  EXPECT_EQ(DsMap_Get(next), nullptr);
  EXPECT_TRUE(ConsoleLines().empty());
  // An empty slot has identity 0, which the live map above did not.
  EXPECT_EQ(DsMap_GetIdentity(next), 0u);
}

TEST_F(AsyncMaps, PostingWithoutAQueueDestroysTheMap) {
  const int32_t index = CreateDsMap(0);
  EXPECT_EQ(AsyncEventMap_Post(index, 62), nullptr);
  EXPECT_EQ(DsMap_Get(index), nullptr);
  EXPECT_TRUE(ConsoleLines().empty());
  // Static because the hook's lambda captures nothing and because its address is returned as the
  // post's result.
  static int32_t s_posted[2];
  SetAsyncPostDsMapHook([](int32_t map, int32_t code) -> void* {
    s_posted[0] = map;
    s_posted[1] = code;
    return s_posted;
  });
  const int32_t kept = CreateDsMap(0);
  // With a hook set, the map is left alive for whoever receives it, and the hook's return value
  // passes through unchanged.
  EXPECT_EQ(AsyncEventMap_Post(kept, 72), s_posted);
  EXPECT_EQ(s_posted[0], kept);
  EXPECT_EQ(s_posted[1], 72);
  EXPECT_NE(DsMap_Get(kept), nullptr);
}

TEST_F(AsyncMaps, EventNames) {
  EXPECT_STREQ(AsyncEvent_Name(62), "HTTP");
  EXPECT_STREQ(AsyncEvent_Name(72), "Save-Load");
  EXPECT_STREQ(AsyncEvent_Name(80), "Audio Playback Ended");
  EXPECT_STREQ(AsyncEvent_Name(65), "<unknown>");
}

TEST_F(AsyncMaps, EndOfRunResetsAsyncLoad) {
  g_AsyncLoad = CreateDsMap(0);
  Ds_DestroyAll();
  EXPECT_EQ(g_AsyncLoad, -1);
  EXPECT_EQ(DsMap_Get(0), nullptr);
}

// Producers on eight threads build and post maps while the main thread drains and destroys them,
// as the frame loop does.
TEST_F(AsyncMaps, ProducersOnManyThreads) {
  static std::mutex s_lock;
  static std::deque<std::pair<int32_t, int32_t>> s_pending;
  s_pending.clear();
  SetAsyncPostDsMapHook([](int32_t map, int32_t code) -> void* {
    std::lock_guard<std::mutex> lock(s_lock);
    s_pending.push_back({map, code});
    return nullptr;
  });
  constexpr int kThreads = 8, kMaps = 150;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([t] {
      for (int i = 0; i < kMaps; ++i) {
        const std::string text = "payload " + std::to_string(i);
        // The text dies at the end of this pass while the map may be read much later, so the check
        // in drain also shows that the map keeps its own copy.
        const int32_t index = CreateDsMap(3, "thread", double(t), static_cast<const char*>(nullptr), "seq", double(i),
                                          static_cast<const char*>(nullptr), "text", 0.0, text.c_str());
        DsMap_AddReal(index, "extra", i * 2.0);
        // Posting comes last: once the index is in the queue, the main thread may read and destroy
        // the map.
        AsyncEventMap_Post(index, 60 + t);
      }
    });

  int handled = 0;
  std::vector<int> lastSeq(kThreads, -1);
  bool inOrder = true, contentOk = true;
  const auto drain = [&] {
    for (;;) {
      std::pair<int32_t, int32_t> request;
      {
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_pending.empty()) return;
        request = s_pending.front();
        s_pending.pop_front();
      }
      const uint64_t identity = DsMap_GetIdentity(request.first);
      g_AsyncLoad = request.first;
      // Held while the values are read and the map destroyed, since Value returns pointers into a
      // map while other threads are adding theirs. The queue's own lock is already released here.
      DsMutexLock lock;
      const int t = int(Value(g_AsyncLoad, "thread")->val), seq = int(Value(g_AsyncLoad, "seq")->val);
      contentOk &= request.second == 60 + t && Text(Value(g_AsyncLoad, "text")) == "payload " + std::to_string(seq) &&
                   Value(g_AsyncLoad, "extra")->val == seq * 2.0;
      // Each producer posts its maps in sequence, so its numbers must arrive as 0, 1, 2 and so on,
      // however the threads interleave. Starting lastSeq at -1 makes 0 the first one expected.
      inOrder &= seq == lastSeq[size_t(t)] + 1;
      lastSeq[size_t(t)] = seq;
      DestroyDsMapOfIdentity(g_AsyncLoad, identity, false);
      g_AsyncLoad = -1;
      ++handled;
    }
  };
  // Spins until all 8 * 150 = 1200 maps have been handled, giving up its time slice whenever the
  // queue is empty.
  while (handled < kThreads * kMaps) {
    drain();
    std::this_thread::yield();
  }
  for (std::thread& p : producers) p.join();
  drain();
  EXPECT_EQ(handled, kThreads * kMaps);
  EXPECT_TRUE(contentOk);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(ConsoleLines().empty());
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) EXPECT_EQ(DsMap_Get(i), nullptr) << i;
}

}  // namespace

/*
 * Exercises the global list of request contexts that carries downloads and posted events to the
 * frame loop. Constructing a context leaves it pending and can put it in front of those already
 * waiting, whereas AsyncEvent_PostDsMap appends a complete one at the tail, so events keep their
 * posting order. The consumer unlinks a context, calls process for an event code and a map, then
 * destroys the map, calls cleanup and deletes the context. The end of a run frees the list without
 * those callbacks. ConsumeAll plays that consumer, and the fixture uses it to empty the list after
 * a test.
 */
#include "io/AsyncRequest.h"
#include "io/Function_File.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "io/Buffer.h"
#include "support/LogCapture.h"
#include "support/ScriptWorld.h"

namespace {

class AsyncRequest : public ScriptWorld {
 protected:
  void TearDown() override {
    // The list outlives a test, so leftovers are consumed while the base world still stands; the
    // hook goes too, so that later posts don't reach it.
    ConsumeAll();
    SetAsyncPostDsMapHook(nullptr);
    ScriptWorld::TearDown();
  }

  static std::vector<HTTP_REQ_CONTEXT*> List() {
    std::vector<HTTP_REQ_CONTEXT*> list;
    for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next) list.push_back(c);
    return list;
  }

  // What the frame loop does with a complete context, minus the dispatch: (code, map) per context.
  static std::vector<std::pair<int32_t, int32_t>> ConsumeAll() {
    std::vector<std::pair<int32_t, int32_t>> seen;
    // The state isn't looked at, so pending contexts are consumed too. The loop ends because each
    // pass unlinks the head; a context without process gives code -1 and no map.
    while (HTTP_REQ_CONTEXT* c = HttpList_Head()) {
      HttpList_Unlink(nullptr, c);
      int32_t map = -1;
      const int32_t code = c->process ? c->process(c, c->userData, &map) : -1;
      seen.emplace_back(code, map);
      if (map >= 0) DestroyDsMap(map, true);
      if (c->cleanup) c->cleanup(c);
      delete c;
    }
    return seen;
  }

  static double Number(int32_t map, const char* key) {
    RValue k = Str(key);
    const DsMapPair* pair = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    return pair ? pair->value.val : -1;
  }

  static std::string Header(int32_t map, const char* key) {
    RValue k = Str(key);
    const DsMapPair* pair = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    // The marker text for a missing key keeps it apart from a header that is present with an empty
    // value.
    return pair ? std::string(RValue_GetString(&pair->value)) : "<none>";
  }
};

TEST_F(AsyncRequest, ANewContextStartsPendingWithItsOwnCopiesAndHeaderMap) {
  char name[] = "http://example.invalid/a";
  auto* c = new HTTP_REQ_CONTEXT(name, 5, nullptr, nullptr, nullptr, false);
  // Changing the caller's string shows whether the context kept a copy or just the pointer.
  name[0] = 'X';
  EXPECT_STREQ(c->url, "http://example.invalid/a");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c->data[i], 0xFF);
  EXPECT_EQ(c->state, kHttpPending);
  EXPECT_EQ(c->active, 1);
  EXPECT_EQ(c->status, 200);
  EXPECT_EQ(c->contentLength, -1);
  EXPECT_EQ(c->dataCapacity, 5);
  EXPECT_EQ(c->dataSize, 0);
  ASSERT_NE(DsMap_Get(c->headerMap), nullptr);

  auto* bare = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(bare->url, nullptr);
  EXPECT_EQ(bare->data, nullptr);

  const int32_t headers = c->headerMap;
  HttpList_Unlink(nullptr, c);  // as the drain would
  delete c;
  EXPECT_EQ(DsMap_Get(headers), nullptr) << "the header map dies with its context";
}

TEST_F(AsyncRequest, IdsRiseByOneAndOnlyAppendedContextsKeepTheirOrder) {
  // HttpRequest_NextId only peeks: the first post still gets this id. Ids follow creation but the
  // list doesn't, so head has the highest id, first + 2, yet stands in front.
  const int32_t first = HttpRequest_NextId();
  auto* a = AsyncEvent_PostDsMap(CreateDsMap(0), 70);
  auto* b = AsyncEvent_PostDsMap(CreateDsMap(0), 72);
  auto* head = new HTTP_REQ_CONTEXT("u", 0, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(a->id, first);
  EXPECT_EQ(b->id, first + 1);
  EXPECT_EQ(head->id, first + 2);
  EXPECT_EQ(HttpRequest_NextId(), first + 3);
  EXPECT_EQ(List(), (std::vector<HTTP_REQ_CONTEXT*>{head, a, b}));
  EXPECT_EQ(a->state, kHttpComplete);
}

TEST_F(AsyncRequest, AppendingAfterTheLastContextWasConsumedKeepsTheListWhole) {
  auto* a = AsyncEvent_PostDsMap(CreateDsMap(0), 70);
  auto* b = AsyncEvent_PostDsMap(CreateDsMap(0), 71);
  // Taking out b must move the tail back to a, or the next post would be linked behind a deleted
  // context and be lost from the list.
  HttpList_Unlink(a, b);  // the last one consumed
  // process never ran for b, so its map has to be destroyed by hand, through userData and before
  // cleanup.
  DestroyDsMap(*static_cast<int32_t*>(b->userData), true);
  b->cleanup(b);
  delete b;
  auto* c = AsyncEvent_PostDsMap(CreateDsMap(0), 72);
  EXPECT_EQ(List(), (std::vector<HTTP_REQ_CONTEXT*>{a, c}));
  HttpList_Unlink(nullptr, a);  // and the only one, then the list is empty
  HttpList_Unlink(nullptr, c);
  auto* d = AsyncEvent_PostDsMap(CreateDsMap(0), 73);
  EXPECT_EQ(List(), (std::vector<HTTP_REQ_CONTEXT*>{d}));
  for (HTTP_REQ_CONTEXT* done : {a, c}) {
    DestroyDsMap(*static_cast<int32_t*>(done->userData), true);
    done->cleanup(done);
    delete done;
  }
}

TEST_F(AsyncRequest, TheEndOfARunFreesPendingContextsWithoutTheirCallbacks) {
  // Static, so that the lambdas can count without a capture and still convert to plain function
  // pointers.
  static int s_calls;
  s_calls = 0;
  HttpProcessFn process = [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return ++s_calls, 62; };
  HttpCleanupFn cleanup = [](HTTP_REQ_CONTEXT*) { ++s_calls; };
  auto* download = new HTTP_REQ_CONTEXT("http://x/y", 64, process, cleanup, nullptr, true);
  download->state = kHttpInProgress;
  new HTTP_REQ_CONTEXT(nullptr, 0, process, cleanup, nullptr, false);
  const int32_t buffer = Buffer_Create(8, 1, 1);
  const int32_t eventMap = CreateDsMap(0);
  AsyncEvent_PostDsMapWithBuffer(eventMap, buffer, 72);
  std::vector<int32_t> headerMaps;
  for (HTTP_REQ_CONTEXT* c : List()) headerMaps.push_back(c->headerMap);
  ASSERT_EQ(headerMaps.size(), 3u);

  File_CloseAll();
  EXPECT_EQ(HttpList_Head(), nullptr);
  EXPECT_EQ(s_calls, 0);
  for (int32_t map : headerMaps) EXPECT_EQ(DsMap_Get(map), nullptr) << "header map " << map;
  // The event's map and buffer wait for the end of the run's ds and buffer clean-up.
  EXPECT_NE(DsMap_Get(eventMap), nullptr);
  EXPECT_NE(Buffer_Get(buffer), nullptr);
  DestroyDsMap(eventMap, true);
  Buffer_Free(buffer);
  AsyncEvent_PostDsMap(CreateDsMap(0), 70);
  EXPECT_EQ(List().size(), 1u) << "the list takes new contexts after the end of a run";
}

TEST_F(AsyncRequest, FoundationPostsGoThroughTheListAndHandOverTheirMap) {
  AsyncRequest_InstallPostHook();
  const int32_t map = CreateDsMap(1, "id", 4.0, nullptr);
  void* posted = AsyncEventMap_Post(map, 72);
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(List(), std::vector<HTTP_REQ_CONTEXT*>{static_cast<HTTP_REQ_CONTEXT*>(posted)});
  EXPECT_NE(DsMap_Get(map), nullptr) << "the map waits for the dispatch";
  // The pair holds the map's index; ConsumeAll has already destroyed the map itself by the time it
  // returns.
  EXPECT_EQ(ConsumeAll(), (std::vector<std::pair<int32_t, int32_t>>{{72, map}}));
}

TEST_F(AsyncRequest, AnEventWithABufferDestroysItAfterwards) {
  const int32_t buffer = Buffer_Create(16, eBufferKind_Grow, 1);
  ASSERT_GE(buffer, 0);
  Buffer_AddRef(buffer);  // a script that kept the index does not save it
  AsyncEvent_PostDsMapWithBuffer(CreateDsMap(0), buffer, 68);
  EXPECT_NE(Buffer_Get(buffer), nullptr);
  ConsumeAll();
  EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

TEST_F(AsyncRequest, ResponseHeadersKeepTheFirstOfEachNameAndDropLinesWithoutSeparator) {
  auto* c = new HTTP_REQ_CONTEXT("u", 0, nullptr, nullptr, nullptr, false);
  // A line counts when it holds a colon followed by a space, and it may end in LF or CRLF. That
  // drops the status line, the blank line and X:nospace, leaving Content-Type, the first
  // Set-Cookie and Empty: three entries.
  char text[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nSet-Cookie: a=1\nSet-Cookie: b=2\r\nX:nospace\r\n"
                "Empty: \r\n";
  c->ParseResponseHeaders(text);
  c->ParseResponseHeaders(nullptr);
  const int32_t map = c->headerMap;
  EXPECT_EQ(DsMap_Get(map)->GetCount(), 3);
  EXPECT_EQ(Header(map, "Content-Type"), "text/plain");
  EXPECT_EQ(Header(map, "Set-Cookie"), "a=1");
  EXPECT_EQ(Header(map, "Empty"), "");
  EXPECT_EQ(Header(map, "X"), "<none>");

  DsMap_Destroy(map);
  LogCapture log;
  char more[] = "A: b";
  c->ParseResponseHeaders(more);
  EXPECT_TRUE(log.Contains("Unable to find ResponseHeaders map"));
  EXPECT_EQ(strcmp(more, "A: b"), 0);
}

TEST_F(AsyncRequest, ProducerThreadsPostConcurrentlyAndEachKeepsItsOrder) {
  constexpr int kThreads = 4, kPerThread = 200;
  const int32_t first = HttpRequest_NextId();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        AsyncEvent_PostDsMap(CreateDsMap(2, "thread", double(t), nullptr, "i", double(i), nullptr), 60 + t);
    });
  // Joined before the list is walked, since List reads the links without a lock.
  for (auto& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  std::vector<bool> idSeen(kThreads * kPerThread, false);
  for (HTTP_REQ_CONTEXT* c : List()) {
    // Asserted, as the difference indexes idSeen: 4 threads with 200 posts each give offsets 0 to
    // 799, each used once.
    ASSERT_GE(c->id - first, 0);
    ASSERT_LT(c->id - first, kThreads * kPerThread);
    EXPECT_FALSE(idSeen[c->id - first]);
    idSeen[c->id - first] = true;
  }
  for (HTTP_REQ_CONTEXT* c : List()) {
    int32_t map = -1;
    // The code tells the thread: 62 - 60 is thread 2. The contexts stay linked here, so TearDown
    // consumes them and destroys their maps.
    const int t = c->process(c, c->userData, &map) - 60;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(Number(map, "thread"), t);
    EXPECT_EQ(Number(map, "i"), next[t]++) << "a thread's posts stay in posting order";
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
  EXPECT_EQ(HttpRequest_NextId(), first + kThreads * kPerThread);
}

}  // namespace

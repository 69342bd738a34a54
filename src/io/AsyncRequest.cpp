/*
 * Keeps the linked list of asynchronous contexts, hands out their ids and wraps finished events as
 * contexts that are already complete. Constructing a context links it and gives it an id and a
 * header map; the destructor frees what it holds but leaves the list alone, so a context must be
 * unlinked before it is deleted. Posted events share one pair of callbacks, which pass on the
 * stored map index and event code and later free the record.
 */
#include "io/AsyncRequest.h"

#include <cstring>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/memory/MemoryManager.h"
#include "io/Buffer.h"

namespace {

// The list keeps its last context so that appending costs the same however long it is.
HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
// Null exactly when the head is null; whatever changes the list must keep the two in step.
HTTP_REQ_CONTEXT* g_pHttpTail = nullptr;

int32_t g_NextId = 0;  // under HttpMutex

// The userData of a posted event.
struct PostedEvent {
  int32_t mapIndex;
  int32_t eventCode;
  int32_t bufferIndex;
};

int32_t PassThroughProcess(HTTP_REQ_CONTEXT*, void* userData, int32_t* mapIndex) {
  const auto* posted = static_cast<const PostedEvent*>(userData);
  *mapIndex = posted->mapIndex;
  return posted->eventCode;
}

// The record is freed once: userData is cleared, so a second call returns early. A negative buffer
// index means no buffer.
void PostedEventCleanup(HTTP_REQ_CONTEXT* context) {
  auto* posted = static_cast<PostedEvent*>(context->userData);
  if (!posted) return;
  if (posted->bufferIndex >= 0) Buffer_Free(posted->bufferIndex);
  KV_FREE(posted);
  context->userData = nullptr;
}

HTTP_REQ_CONTEXT* Post(int32_t mapIndex, int32_t bufferIndex, int32_t eventCode) {
  auto* posted = static_cast<PostedEvent*>(KV_ALLOC(sizeof(PostedEvent)));
  *posted = {mapIndex, eventCode, bufferIndex};
  // The constructor already links the context, so the record must be filled before it. Until the
  // state is set below, a walk of the list sees the context as pending.
  auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, PassThroughProcess, PostedEventCleanup, posted, true);
  context->state = kHttpComplete;
  return context;
}

char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(size));
  memcpy(copy, text, size);
  return copy;
}

// The caller holds HttpMutex. Appending to an empty list takes the head path, which also sets the
// tail; putting a context before others leaves the tail as it is.
void Link(HTTP_REQ_CONTEXT* context, bool append) {
  if (!append || !g_pHttpHead) {
    context->next = g_pHttpHead;
    g_pHttpHead = context;
    if (!context->next) g_pHttpTail = context;
    return;
  }
  context->next = nullptr;
  g_pHttpTail->next = context;
  g_pHttpTail = context;
}

}  // namespace

Mutex& HttpMutex() {
  static Mutex mutex(MutexName::Http);
  return mutex;
}

HTTP_REQ_CONTEXT* HttpList_Head() { return g_pHttpHead; }

// previous must stand directly before context. Unlinking the only context makes both head and tail
// null. The context is not deleted.
void HttpList_Unlink(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* context) {
  ScopedLock lock(HttpMutex());
  (previous ? previous->next : g_pHttpHead) = context->next;
  if (g_pHttpTail == context) g_pHttpTail = previous;
  context->next = nullptr;
}

HTTP_REQ_CONTEXT* HttpList_TakeAll() {
  ScopedLock lock(HttpMutex());
  HTTP_REQ_CONTEXT* head = g_pHttpHead;
  g_pHttpHead = g_pHttpTail = nullptr;
  return head;
}

// This reads the counter without advancing it, so another thread may take the id once the lock is
// released.
int32_t HttpRequest_NextId() {
  ScopedLock lock(HttpMutex());
  return g_NextId;
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* name, int32_t size, HttpProcessFn processFn, HttpCleanupFn cleanupFn,
                                   void* user, bool append)
    : userData(user), process(processFn), cleanup(cleanupFn), dataCapacity(size) {
  // What needs no lock is made first, so that producers on other threads hold the locks only to
  // link the context, take its id and register its header map.
  if (size > 0) {
    data = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(size)));
    memset(data, 0xFF, size_t(size));
  }
  url = CopyText(name);
  auto* headers = new DsMap();
  ScopedLock http(HttpMutex());
  // HttpMutex comes before the ds lock, here as in the destructor; taking them the other way round
  // elsewhere could deadlock.
  DsMutexLock ds;
  Link(this, append);
  id = g_NextId++;
  headerMap = g_DsMaps.Add(headers);
  if (headerMap < 0) delete headers;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  ScopedLock http(HttpMutex());
  KV_FREE(data);
  data = nullptr;
  KV_FREE(url);
  url = nullptr;
  if (headerMap != -1) {
    DsMutexLock ds;
    // The map may have been destroyed already, so its index is looked up first.
    if (g_DsMaps.Get(headerMap)) DsMap_Destroy(headerMap);
    headerMap = -1;
  }
}

void HTTP_REQ_CONTEXT::ParseResponseHeaders(char* text) {
  if (!text) return;
  DsMutexLock ds;
  DsMap* map = g_DsMaps.Get(headerMap);
  if (!map) {
    g_pConsole->Output("Unable to find ResponseHeaders map\n");
    return;
  }
  // text serves as strtok_r's save pointer too. Runs of CR and LF count as one break, so blank
  // lines yield nothing.
  for (char* line = strtok_r(text, "\r\n", &text); line; line = strtok_r(nullptr, "\r\n", &text)) {
    // The first ": " splits the line: "A: b: c" gives key "A" and value "b: c".
    char* separator = strstr(line, ": ");
    if (!separator) continue;
    *separator = '\0';
    map->AddCString(line, separator + 2, 0.0);
  }
}

HTTP_REQ_CONTEXT* AsyncEvent_PostDsMap(int32_t mapIndex, int32_t eventCode) { return Post(mapIndex, -1, eventCode); }

HTTP_REQ_CONTEXT* AsyncEvent_PostDsMapWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventCode) {
  return Post(mapIndex, bufferIndex, eventCode);
}

void AsyncRequest_InstallPostHook() {
  SetAsyncPostDsMapHook([](int32_t mapIndex, int32_t eventCode) -> void* {
    return AsyncEvent_PostDsMap(mapIndex, eventCode);
  });
}

void AsyncRequest_AbandonAll() {
  for (HTTP_REQ_CONTEXT* context = HttpList_TakeAll(); context;) {
    // Read before the delete, which ends the life of context and its link.
    HTTP_REQ_CONTEXT* next = context->next;
    // A posted event's record is the queue's own; its map and buffer go with the end of the
    // run's ds and buffer clean-up. Other producers' user data is theirs, and no callback runs.
    if (context->cleanup == PostedEventCleanup) KV_FREE(context->userData);
    delete context;
    context = next;
  }
}

/*
 * Starts HTTP requests and records their answers. Each start function makes a context, notes its
 * id and passes the request to the installed handler, which later reports back by that id. The
 * answer functions search the shared context list under HttpMutex and fill in the match; once a
 * context is complete, further answers for it are ignored. With no handler, the request is
 * completed before the start function returns.
 */
#include "net/HTTP.h"

#include <cstdlib>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"

bool g_HttpInUse = false;
int32_t g_http_connect_timeout = 60000;

namespace {

// Not owned: Install replaces the pointer without deleting the previous handler.
HTTPRequestHandler* g_Handler = nullptr;
// Marks the contexts this layer made among the other asynchronous results.
constexpr int32_t kHttpContextKind = 62;

// Size given to each new context. A longer answer gets a larger block in HTTP_CompleteRequest.
constexpr int32_t kInitialBuffer = 131072;

// The engine callers' completion, carried as the context's user data.
struct CallerRequest {
  HttpGetCompletionFn completion;
  HttpGetCleanupFn cleanup;
  void* user;
};

// Adapts a context to the engine callers' completion. The url is never null, and an empty answer
// arrives as a null body with length 0. The pointers belong to the context, so a completion must
// copy what it wants to keep.
int32_t ProcessCaller(HTTP_REQ_CONTEXT* c, void* userData, int32_t* map) {
  auto* r = static_cast<CallerRequest*>(userData);
  const bool body = c->data && c->dataSize > 0;
  const HttpRequestContext context{c->url ? c->url : "", c->status, body ? c->data : nullptr, body ? c->dataSize : 0};
  return r->completion ? r->completion(context, r->user, map) : -1;
}

void CleanupCaller(HTTP_REQ_CONTEXT* c) {
  auto* r = static_cast<CallerRequest*>(c->userData);
  // The caller's cleanup runs before the wrapper that holds its pointers is deleted.
  if (r->cleanup) r->cleanup(r->user);
  delete r;
  c->userData = nullptr;
}

HTTP_REQ_CONTEXT* NewContext(const char* url, HttpProcessFn process, HttpCleanupFn cleanup, void* user) {
  auto* c = new HTTP_REQ_CONTEXT(url, kInitialBuffer, process, cleanup, user, true);
  c->dataSize = 0;
  // HTTP_PendingCount uses this mark to leave out other kinds of request on the same list.
  c->kind = kHttpContextKind;
  return c;
}

// Without a client the request ends at once, with status 0 and no body.
void CompleteWithoutClient(int32_t id, const char* url) { HTTP_CompleteRequest(nullptr, 0, false, 0, nullptr, id, url); }

}  // namespace

// Rounds up so that a short timeout does not become 0: 1 gives 1, 1000 gives 1 and 1500 gives 2499
// / 1000 = 2. Zero and negative values give 0.
int32_t HTTP_TimeoutSeconds(int32_t milliseconds) { return milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000; }

HTTPRequestHandler* HTTPRequestHandler::getInstance() { return g_Handler; }
void HTTPRequestHandler::Install(HTTPRequestHandler* handler) { g_Handler = handler; }

void HTTP_Poll() {
  if (g_Handler) g_Handler->Poll();
}

int32_t HTTP_Get(const char* url, HttpProcessFn process, HttpCleanupFn cleanup, void* user, int32_t timeout) {
  HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, user);
  // The id is copied first, so nothing reads the context after the handler has been called.
  const int32_t id = c->id;
  if (g_Handler) g_Handler->httpGet(url ? url : "", id, HTTP_TimeoutSeconds(timeout));
  else CompleteWithoutClient(id, url);
  return id;
}

int32_t HTTP_Get(const char* url, HttpGetCompletionFn completion, HttpGetCleanupFn cleanup, void* user,
                 int32_t timeout) {
  // The wrapper allocated here is deleted by CleanupCaller.
  return HTTP_Get(url, ProcessCaller, CleanupCaller, new CallerRequest{completion, cleanup, user}, timeout);
}

int32_t HTTP_Post(const char* url, const char* body, HttpProcessFn process, HttpCleanupFn cleanup, void* user,
                  int32_t timeout) {
  HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, user);
  const int32_t id = c->id;
  if (g_Handler) g_Handler->httpPost(url ? url : "", body ? body : "", id, HTTP_TimeoutSeconds(timeout));
  else CompleteWithoutClient(id, url);
  return id;
}

int32_t HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     HttpProcessFn process, HttpCleanupFn cleanup, void* user, int32_t timeout, int64_t length) {
  HTTP_REQ_CONTEXT* c = NewContext(url, process, cleanup, user);
  const int32_t id = c->id;
  // A negative length means the text length; a body is never read past its first NUL.
  if (body && length < 0) length = int64_t(strlen(reinterpret_cast<const char*>(body)));
  // A null body forces length 0 whatever the caller passed.
  if (!body) length = 0;
  if (g_Handler)
    g_Handler->httpRequest(url ? url : "", method ? method : "GET", headers ? headers : "", body, length, id,
                           HTTP_TimeoutSeconds(timeout));
  else CompleteWithoutClient(id, url);
  return id;
}

void HTTP_CompleteRequest(const uint8_t* data, int64_t length, bool success, int32_t status, const char* headers,
                          int32_t id, const char* url) {
  if (length < 0 || !data) length = 0;
  if (length > INT32_MAX) length = INT32_MAX;
  ScopedLock lock(HttpMutex());
  for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next) {
    if (c->id != id || c->state == kHttpComplete) continue;
    if (headers) {
      // The parser gets a writable copy, since the handler's headers are const.
      char* copy = strdup(headers);
      c->ParseResponseHeaders(copy);
      free(copy);
    }
    if (url) {
      // The new url is copied before the old one is freed, so passing the context's own url also
      // works.
      const size_t size = strlen(url) + 1;
      char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(size));
      memcpy(copy, url, size);
      KV_FREE(c->url);
      c->url = copy;
    }
    // The old bytes need not be kept, because the answer replaces the whole body.
    if (length > c->dataCapacity) {
      KV_FREE(c->data);
      c->data = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(length)));
      c->dataCapacity = int32_t(length);
    }
    if (length) memcpy(c->data, data, size_t(length));
    c->dataSize = int32_t(length);
    c->succeeded = success ? 1 : 0;
    c->status = status;
    c->state = kHttpComplete;
  }
}

// The error text becomes the body, so even a null error gives a body of length 1, the NUL alone.
void HTTP_RequestFailed(int32_t id, int32_t status, const char* error, const char* headers, const char* url) {
  const char* text = error ? error : "";
  KV_LOG("Download Error : %s\n", text);
  if (status == 200) {
    KV_LOG("http request failed yet has success response code\n");
    status = 500;
  }
  // The description with its closing NUL.
  HTTP_CompleteRequest(reinterpret_cast<const uint8_t*>(text), int64_t(strlen(text)) + 1, false, status, headers, id,
                       url);
}

void HTTP_ReceivedBytes(int32_t id, int64_t bytes, int64_t contentLength) {
  ScopedLock lock(HttpMutex());
  for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next) {
    if (c->id != id || c->state == kHttpComplete) continue;
    c->state = kHttpInProgress;
    // While a request runs, dataSize only counts progress and no bytes are stored. Completion
    // overwrites it with the real length. Both numbers are capped at INT32_MAX.
    const int64_t total = int64_t(c->dataSize) + bytes;
    c->dataSize = int32_t(total > INT32_MAX ? INT32_MAX : total);
    c->contentLength = int32_t(contentLength > INT32_MAX ? INT32_MAX : contentLength);
  }
}

int32_t HTTP_PendingCount() {
  ScopedLock lock(HttpMutex());
  int32_t count = 0;
  for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next) count += c->kind == kHttpContextKind && c->state != kHttpComplete;
  return count;
}

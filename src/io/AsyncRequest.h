// The pending list of asynchronous requests: every asynchronous result that reaches the scripts
// (HTTP, dialogs, buffer saves and loads, zip jobs, sockets, audio, system events, extensions)
// travels as one HTTP_REQ_CONTEXT on it. Producers build and complete contexts from any thread;
// the frame loop's asynchronous step walks the list on the main thread under "HttpMutex".
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/threads/Mutex.h"

struct HTTP_REQ_CONTEXT;

// Returns the event code and stores the index of the event map (or leaves -1) through mapIndex.
using HttpProcessFn = int32_t (*)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
// Releases what userData holds.
using HttpCleanupFn = void (*)(HTTP_REQ_CONTEXT* context);
// Called by the drain on every pass while the context is active; may advance the work and the state.
using HttpPollFn = void (*)(HTTP_REQ_CONTEXT* context);

enum HttpRequestState : int32_t { kHttpPending = 1, kHttpInProgress = 3, kHttpComplete = 7 };

struct HTTP_REQ_CONTEXT {
  // Builds a context (state pending, active) and links it into the list: after the last one when
  // append is set, else at the head. dataSize > 0 allocates a data block filled with 0xFF.
  HTTP_REQ_CONTEXT(const char* url, int32_t dataSize, HttpProcessFn process, HttpCleanupFn cleanup, void* userData,
                   bool append);
  // Releases the data block, the URL copy and the header map; does not unlink (only the drain
  // destroys contexts, after unlinking them).
  virtual ~HTTP_REQ_CONTEXT();
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

  // Fills the header map from response-header lines (split in place at CR and LF; "key: value";
  // the first of repeated keys wins; lines without ": " are dropped). Null text does nothing.
  void ParseResponseHeaders(char* text);

  HTTP_REQ_CONTEXT* next = nullptr;
  uint8_t* data = nullptr;
  void* userData = nullptr;
  char* url = nullptr;
  HttpProcessFn process = nullptr;
  HttpCleanupFn cleanup = nullptr;
  HttpPollFn poll = nullptr;
  uint8_t active = 1;
  std::atomic<int32_t> state = kHttpPending;  // producers complete from any thread, outside the lock
  int32_t id = 0;
  uint8_t succeeded = 0;
  int32_t status = 200;
  int32_t headerMap = -1;
  int32_t kind = 0;
  int32_t dataCapacity = 0;
  int32_t dataSize = 0;
  int32_t contentLength = -1;
  uint32_t drainPass = 0;  // the drain's last pass that polled this context (once per pass)
};

// "HttpMutex": guards the list and the id counter; the drain holds it while events run.
Mutex& HttpMutex();
// The pending list, under HttpMutex: its first context; the unlinking of a context that the
// drain consumes (previous is the context before it, or null at the head); the whole list taken
// off at once (the contexts are the caller's).
HTTP_REQ_CONTEXT* HttpList_Head();
void HttpList_Unlink(HTTP_REQ_CONTEXT* previous, HTTP_REQ_CONTEXT* context);
HTTP_REQ_CONTEXT* HttpList_TakeAll();
// The id the next context will take (the counter is never reset).
int32_t HttpRequest_NextId();

// Queues a finished event: a context whose userData is {map index, code, -1}, appended and
// complete. From the call on the map belongs to the queue. Returns the context.
HTTP_REQ_CONTEXT* AsyncEvent_PostDsMap(int32_t mapIndex, int32_t eventCode);
// The same carrying a buffer, destroyed once the event ran.
HTTP_REQ_CONTEXT* AsyncEvent_PostDsMapWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventCode);
// Installs AsyncEvent_PostDsMap as the foundation's posting hook.
void AsyncRequest_InstallPostHook();

// The end of a run: the list is emptied and the contexts on it are freed with their data, URL
// and header map, without their process or cleanup callbacks. No producer may keep a context
// once it is on the list.
void AsyncRequest_AbandonAll();

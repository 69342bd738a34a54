// HTTP GET for engine code: a request names a completion that runs on the main thread with the
// response and answers with an asynchronous event (code and ds_map) to post, and a clean-up
// that frees the caller's data. The transport that carries the requests is installed by the
// host; without one a request completes at once with status 0 and no body.
#pragma once
#include <cstdint>

struct HttpRequestContext {
  const char* url;
  int32_t httpStatus;
  const uint8_t* body;
  int64_t bodyLength;
};

// Returns the event code to post (-1 for none) and sets *map to the ds_map to post with it.
using HttpGetCompletionFn = int32_t (*)(const HttpRequestContext& context, void* user, int32_t* map);
using HttpGetCleanupFn = void (*)(void* user);

// Set by callers before they start a request.
extern bool g_HttpInUse;
// Seconds a request may take.
extern double g_HttpTimeout;

// The transport: carries the request with this id; the answer comes back through
// HTTP_Complete on the main thread.
using HttpTransportFn = void (*)(int32_t requestId, const char* url, double timeout);
extern HttpTransportFn g_pfnHttpTransport;

// Starts a GET; the request's id.
int32_t HTTP_Get(const char* url, HttpGetCompletionFn completion, HttpGetCleanupFn cleanup, void* user, double timeout);
// Runs the request's completion, posts its event and frees it. False for an unknown id.
bool HTTP_Complete(int32_t requestId, int32_t httpStatus, const uint8_t* body, int64_t bodyLength);
// Requests started and not yet completed.
int32_t HTTP_PendingCount();

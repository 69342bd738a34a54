// HTTP requests. Every request is an HTTP_REQ_CONTEXT on the asynchronous list, carried by the
// HTTPRequestHandler the host installs (libcurl on Linux) and completed on the main thread,
// where the asynchronous drain runs its process callback. Engine callers (the sprite loader)
// use the completion form of HTTP_Get; the http_* built-ins the context form.
#pragma once
#include <cstdint>

#include "io/AsyncRequest.h"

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
// Milliseconds every request may take (http_set_connect_timeout keeps it in 1..600,000).
extern int32_t g_http_connect_timeout;
// The same in whole seconds, rounded up, as the client takes it.
int32_t HTTP_TimeoutSeconds(int32_t milliseconds);

// The client that carries the requests: answers come back through HTTP_CompleteRequest,
// HTTP_RequestFailed and HTTP_ReceivedBytes on the main thread.
class HTTPRequestHandler {
 public:
  virtual ~HTTPRequestHandler() = default;
  virtual void httpGet(const char* url, int32_t id, int32_t timeoutSeconds) = 0;
  virtual void httpPost(const char* url, const char* body, int32_t id, int32_t timeoutSeconds) = 0;
  // headers: "Key: value\r\n" lines; the body may be null.
  virtual void httpRequest(const char* url, const char* method, const char* headers, const uint8_t* body,
                           int64_t length, int32_t id, int32_t timeoutSeconds) = 0;
  // Advances the transfers without waiting; completions arrive from here. Called each frame
  // before the asynchronous drain.
  virtual void Poll() = 0;

  // The installed handler (null until the host installs one: requests then complete at once
  // with status 0 and no body).
  static HTTPRequestHandler* getInstance();
  static void Install(HTTPRequestHandler* handler);
};

// Drives the installed handler once.
void HTTP_Poll();

// Starts a GET for engine code; the request's id. timeout in milliseconds.
int32_t HTTP_Get(const char* url, HttpGetCompletionFn completion, HttpGetCleanupFn cleanup, void* user,
                 int32_t timeout);
// The context forms: the process callback runs in the asynchronous drain.
int32_t HTTP_Get(const char* url, HttpProcessFn process, HttpCleanupFn cleanup, void* user, int32_t timeout);
int32_t HTTP_Post(const char* url, const char* body, HttpProcessFn process, HttpCleanupFn cleanup, void* user,
                  int32_t timeout);
// A negative length sends the text length of the body (never past its first NUL).
int32_t HTTP_Request(const char* url, const char* method, const char* headers, const uint8_t* body,
                     HttpProcessFn process, HttpCleanupFn cleanup, void* user, int32_t timeout, int64_t length);

// The client's answers.
void HTTP_CompleteRequest(const uint8_t* data, int64_t length, bool success, int32_t status, const char* headers,
                          int32_t id, const char* url);
// requestFailed: logs, turns a contradictory 200 into 500, completes with the error text.
void HTTP_RequestFailed(int32_t id, int32_t status, const char* error, const char* headers, const char* url);
// request:didReceiveBytes.
void HTTP_ReceivedBytes(int32_t id, int64_t bytes, int64_t contentLength);

// Requests started and not yet completed.
int32_t HTTP_PendingCount();

// The http_* built-ins.
void RegisterFunctions_Http();

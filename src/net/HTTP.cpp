#include "net/HTTP.h"

#include <string>
#include <unordered_map>

#include "io/AsyncRequest.h"

bool g_HttpInUse = false;
double g_HttpTimeout = 60.0;
HttpTransportFn g_pfnHttpTransport = nullptr;

namespace {

struct Request {
  std::string url;
  HttpGetCompletionFn completion;
  HttpGetCleanupFn cleanup;
  void* user;
};

std::unordered_map<int32_t, Request> g_Requests;
int32_t g_NextRequestId = 0;

}  // namespace

int32_t HTTP_Get(const char* url, HttpGetCompletionFn completion, HttpGetCleanupFn cleanup, void* user, double timeout) {
  const int32_t id = g_NextRequestId++;
  if (g_NextRequestId < 0) g_NextRequestId = 0;
  g_Requests[id] = Request{url ? url : "", completion, cleanup, user};
  if (g_pfnHttpTransport) g_pfnHttpTransport(id, g_Requests[id].url.c_str(), timeout);
  else HTTP_Complete(id, 0, nullptr, 0);
  return id;
}

bool HTTP_Complete(int32_t requestId, int32_t httpStatus, const uint8_t* body, int64_t bodyLength) {
  auto it = g_Requests.find(requestId);
  if (it == g_Requests.end()) return false;
  Request request = std::move(it->second);
  g_Requests.erase(it);
  const HttpRequestContext context{request.url.c_str(), httpStatus, body, body ? bodyLength : 0};
  int32_t map = -1;
  const int32_t code = request.completion ? request.completion(context, request.user, &map) : -1;
  if (code != -1 && map >= 0) AsyncEvent_PostDsMap(map, code);
  if (request.cleanup) request.cleanup(request.user);
  return true;
}

int32_t HTTP_PendingCount() { return int32_t(g_Requests.size()); }

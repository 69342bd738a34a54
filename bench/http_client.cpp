// 200 concurrent GETs to a local python3 http.server: the engine's requests (libcurl driven once
// per frame, answers posted through the asynchronous drain) against libcurl's multi interface
// alone. Each iteration runs all 200 to their end; "frames" counts the engine's passes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/AsyncRequest.h"
#include "net/HTTP.h"
#include "platform/HttpCurl.h"
#include "runner/Run_Async.h"

namespace {

constexpr int kRequests = 200;
constexpr int kPort = 47691;

const std::string& Url() {
  static const std::string url = [] {
    // A 1 KiB file served for the run.
    std::system("mkdir -p /tmp/kv_bench_http && head -c 1024 /dev/zero > /tmp/kv_bench_http/f.bin");
    // A threaded server whose listen queue holds all 200 connections at once.
    std::system(("(cd /tmp/kv_bench_http && timeout 600 /usr/bin/python3 -c 'import http.server as h; "
                 "h.ThreadingHTTPServer.request_queue_size = 512; h.SimpleHTTPRequestHandler.log_message = "
                 "lambda *a: None; h.ThreadingHTTPServer((\"127.0.0.1\", " +
                 std::to_string(kPort) + "), h.SimpleHTTPRequestHandler).serve_forever()' > /dev/null 2>&1 &); sleep 1")
                    .c_str());
    return "http://127.0.0.1:" + std::to_string(kPort) + "/f.bin";
  }();
  return url;
}

int g_Done = 0;
int32_t CountDone(HTTP_REQ_CONTEXT*, void*, int32_t*) {
  ++g_Done;
  return -1;
}

void BM_EngineRequests(benchmark::State& state) {
  const std::string& url = Url();
  HttpCurl_Install();
  int64_t frames = 0;
  for (auto _ : state) {
    g_Done = 0;
    for (int i = 0; i < kRequests; ++i) HTTP_Get(url.c_str(), CountDone, nullptr, nullptr, 60000);
    while (g_Done < kRequests) {
      Run_ProcessAsyncEvents();
      ++frames;
    }
  }
  state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
  HttpCurl_Uninstall();
}
BENCHMARK(BM_EngineRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_CurlAlone(benchmark::State& state) {
  const std::string& url = Url();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
      curl_multi_add_handle(multi, easy);
    }
    int done = 0, running = 0, left = 0;
    while (done < kRequests) {
      curl_multi_perform(multi, &running);
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        curl_multi_remove_handle(multi, m->easy_handle);
        curl_easy_cleanup(m->easy_handle);
        ++done;
      }
    }
  }
  curl_multi_cleanup(multi);
  curl_global_cleanup();
}
BENCHMARK(BM_CurlAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// 200 remote files of 64 KB from a local HTTPS server (python3 http.server in ssl, a certificate
// of a CA made for the run): kv_rmc's download (8 worker threads, each file fetched, SHA-256
// verified and stored through a temporary file) against one libcurl multi loop fetching the same
// files into memory and hashing them. Each iteration fetches all 200.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioPeriphery.h"
#include "io/LoadSave.h"
#include "platform/StudioFetch.h"
#include "runner/HostState.h"
#include "runner/Run_Async.h"

namespace {

// The worker benchmark checks for files/f199 by its literal name, which is file kFiles - 1, so a
// change of this count has to change that name too.
constexpr int kFiles = 200;
constexpr int kSize = 64 * 1024;

// Entry i is the SHA-256 of file i in hex, filled once by Prepare. The same text is the file's
// name on the server and the value the curl loop checks its body against.
std::vector<std::string> g_Hashes;

// The run's own folder and server, on a port the system hands out: two runs side by side keep
// apart. Both go when the benchmark ends.
struct Server {
  std::string dir;
  int port = 0;
  pid_t pid = -1;
  // Runs at normal exit and also after the std::exit in Prepare. The pid test matters because kill
  // with -1 would signal every process this user may signal. The server is reaped before its
  // folder is removed.
  ~Server() {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
} g_Server;

// Binds to port 0 so that the system picks a free port, then reads the choice back with
// getsockname. A result of 0 means failure, and Prepare tests for it.
int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Starts the server and waits for its "listening" line.
bool StartServer(const std::string& d) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, which is how its "listening"
  // line gets here.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = KV_SOURCE_DIR "/tests/extension/studio_https.py", port = std::to_string(g_Server.port),
                    web = d + "/web", pem = d + "/s.pem", key = d + "/s.key";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), port.c_str(), web.c_str(), pem.c_str(), key.c_str(), "880", nullptr};
  const int failed = posix_spawn(&g_Server.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end. Otherwise a server that died before printing would
  // never produce an end of file, and the read loop below would hang.
  close(out[1]);
  // Bytes are read one at a time so that the loop stops as soon as the word is complete. An end of
  // file also ends it, and the final search then reports failure.
  std::string line;
  char c;
  while (!failed && line.find("listening") == std::string::npos && read(out[0], &c, 1) == 1) line += c;
  close(out[0]);
  return !failed && line.find("listening") != std::string::npos;
}

// Files, certificates, configuration and server, made once.
void Prepare() {
  // Both benchmarks call Prepare. The static initializer makes the first call do the work and
  // later ones reuse its result.
  static const bool ready = [] {
    char pattern[] = "/tmp/kv_bench_rasc_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const std::string d = g_Server.dir = pattern;
    std::filesystem::create_directories(d + "/web/adt/proj/content");
    std::filesystem::create_directories(d + "/bundle/games");
    std::string config = R"({"id":"bench","project":"proj","time":0,"files":{)";
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(kSize, '\0');
      // Since 7 is odd, i * 7 modulo 256 differs for every i below 256, so the 200 files have
      // distinct contents and therefore distinct hash names. File 1 begins 7, 38, 69. From 256
      // files on, contents would repeat.
      for (int k = 0; k < kSize; ++k) bytes[size_t(k)] = char((k * 31 + i * 7) & 0xFF);
      const std::string hash = Studio_Sha256Hex(bytes);
      g_Hashes.push_back(hash);
      std::ofstream(d + "/web/adt/proj/content/" + hash, std::ios::binary) << bytes;
      // Entry 0 has no leading comma and reads "files/f0":{"h":"<hash>","s":65536}.
      config += (i ? "," : "") + std::string("\"files/f") + std::to_string(i) + "\":{\"h\":\"" + hash + "\",\"s\":" +
                std::to_string(kSize) + "}";
    }
    std::ofstream(d + "/bundle/games/rasc_config.json") << config << "}}";
    // Makes a CA, then a server key and request, and signs the request with localhost as its
    // alternative name, the host both benchmarks connect to. The && chain stops at the first
    // failing step, which gives a nonzero status. The cd affects only the shell.
    const std::string certs =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KvBenchCA 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost\\n' > s.ext"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 2 -extfile s.ext 2>/dev/null";
    if (std::system(certs.c_str()) != 0) return false;
    // The port must be stored before StartServer, which reads it from g_Server.
    g_Server.port = FreeLoopbackPort();
    if (!g_Server.port || !StartServer(d)) return false;
    // OpenSSL takes its default CA file from this variable, and BM_CurlMultiLoop reads it back for
    // CURLOPT_CAINFO.
    setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    Host_SetBundlePath((d + "/bundle").c_str());
    LoadSave_SetSaveDirectory((d + "/Documents/").c_str());
    Studio_RegisterClasses();
    StudioFetch_InstallCurl();
    return true;
  }();
  if (!ready) std::fprintf(stderr, "could not make the certificates or start the server\n"), std::exit(1);
}

int64_t Active(PlatformObject* rmc) {
  PlatformInvocation inv;
  inv.target = rmc;
  inv.method = PlatformClass_FindMethod(rmc->GetClass(), "_active_workers");
  PlatformInvocation_Invoke(inv);
  return inv.answer.i;
}

void Send(PlatformObject* o, const char* selector, const char* text) {
  PlatformInvocation inv;
  inv.target = o;
  inv.method = PlatformClass_FindMethod(o->GetClass(), selector);
  inv.args.resize(1);
  inv.args[0].text = text;
  PlatformInvocation_Invoke(inv);
}

void BM_RemoteAssetsWorkers(benchmark::State& state) {
  Prepare();
  const std::string servers = "localhost:" + std::to_string(g_Server.port) + "/adt";
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, f199 left by the previous iteration would satisfy the completeness check
    // below.
    std::filesystem::remove_all(g_Server.dir + "/Documents");
    PlatformObject* rmc = PlatformClass_CreateObject(PlatformRuntime_FindClass("kv_rmc"));
    Send(rmc, "remote_assets_set_servers:", servers.c_str());
    state.ResumeTiming();
    // The timed part runs from this call until no worker is active. Polling every 200 microseconds
    // can add about that much to the result.
    Send(rmc, "remote_assets_download:", "files");
    while (Active(rmc) > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    Run_ProcessAsyncEvents();
    if (!std::filesystem::exists(g_Server.dir + "/Documents/files/f199")) state.SkipWithError("download incomplete");
    delete rmc;
    state.ResumeTiming();
  }
  // One iteration moves 200 * 65536 bytes, 13.1072 MB with a megabyte of 10^6 bytes. The flag
  // multiplies this by the iterations and divides by the time.
  state.counters["MB/s"] = benchmark::Counter(double(kFiles) * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is needed because the work happens on other threads while this one mostly sleeps.
BENCHMARK(BM_RemoteAssetsWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// libcurl may call this many times per body. Returning any count other than the bytes received
// would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

void BM_CurlMultiLoop(benchmark::State& state) {
  Prepare();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string base = "https://localhost:" + std::to_string(g_Server.port) + "/adt/proj/content/";
  for (auto _ : state) {
    CURLM* multi = curl_multi_init();
    // Sized up front and not resized afterwards, because each handle keeps a pointer to its own
    // string.
    std::vector<std::string> bodies(kFiles);
    std::vector<CURL*> handles;
    for (int i = 0; i < kFiles; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, (base + g_Hashes[size_t(i)]).c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Append);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[size_t(i)]);
      curl_easy_setopt(e, CURLOPT_CAINFO, getenv("SSL_CERT_FILE"));
      curl_multi_add_handle(multi, e);
      handles.push_back(e);
    }
    // Starts at 1 to enter the loop. curl_multi_perform then stores the number of unfinished
    // transfers, and the poll sleeps up to 100 ms for activity instead of spinning.
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    int verified = 0;
    // Transfer results are not read one by one. A failed or short fetch shows up as a hash that
    // does not match.
    for (int i = 0; i < kFiles; ++i) verified += Studio_Sha256Hex(bodies[size_t(i)]) == g_Hashes[size_t(i)];
    if (verified != kFiles) state.SkipWithError("fetch incomplete");
    // Each easy handle leaves the multi handle before it is cleaned up, and the multi handle goes
    // last, as libcurl requires.
    for (CURL* e : handles) curl_multi_remove_handle(multi, e), curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
  }
  state.counters["MB/s"] = benchmark::Counter(double(kFiles) * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CurlMultiLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

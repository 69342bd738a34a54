// The collector under a steady churn of garbage, through the whole runner: builder games run
// headless for 5,000 frames each, in a child process per run (a run is a process's whole life).
// - "instances": 10,000 instances created and destroyed a frame, with Destroy and Clean Up events;
// - "values": lists, maps, buffers, strings, arrays, structs and surfaces made and dropped a frame,
//   6,000 rounds of them, which runs over the 60 frames per second of its room.
// Each runs with the automatic collector and, as the baseline, with gc_collect() at the end of
// every frame. Reported per run: the median frame's wall and CPU time (the main thread's), the
// peak RSS of the first 1,000 frames after a warm-up of 500 and of the last 1,000, the lowest
// heap in use of each window (the memory figures' count: the platform heap's blocks in use less
// the pools' free cells), the largest object table of each window and the collections completed
// in each. The report at the end gives each game's medians over the repetitions, the automatic
// collector against the baseline.
// The program fails (exit status 1, after printing everything) when a run's memory grows by more
// than 10 % of the peak RSS of its first 1,000 frames: the lowest heap in use of its last 1,000
// frames (where a collection has just freed the garbage) above that of its first 1,000, or the
// peak RSS above that of the first 1,000 beyond what the rise of the heap's high-water since the
// first window accounts for. The pools and the platform heap keep the pages they once held, so
// RSS only ever rises to the heap's highest moment so far: a collector that falls behind for a
// few frames (on a loaded machine, whose processors its steps and its thread share) raises it once
// and for good, while the heap goes back to its level; a leak raises the heap's level, and a heap
// that cannot reuse its free room raises RSS past its high-water.
//
//   taskset -c 5 build/bench/bench_gc_churn --benchmark_repetitions=5
//   build/bench/bench_gc_churn --write-games DIR   # the four bundles, for kelvane-runner -game
// --frames=N runs N frames instead (warm-up N / 10, windows N / 5); --samples=DIR writes each
// run's frames (RSS, heap in use, times, table count, completed collections) as CSV files there.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/values/GC.h"
#include "io/LoadSave.h"
#include "platform/Host.h"
#include "runner/RunnerSeam.h"
#include "support/ChurnGames.h"
#include "support/TempFolder.h"

namespace {

// --frames=N changes the run's length; the warm-up and the windows keep their share of it.
int kFrames = 5000;
int kWarmUp = 500;
int kWindow = 1000;
std::string g_SamplesFolder;  // --samples=DIR: each run's frames as CSV
constexpr double kGrowthLimit = 0.10;

struct GameKind {
  const char* name;
  int count;  // instances, or rounds of values, a frame
};
constexpr GameKind kGames[] = {{"instances", 10000}, {"values", 6000}};

// What the child records after each frame.
struct Sample {
  int64_t rssKb;
  int64_t heapKb;  // heap in use
  float wallUs, cpuUs;
  int32_t objects;
  int32_t cycles;  // 1 when a collection completed in the frame
  int8_t state, phase, collecting;  // where the collector stands after the frame
};

double ThreadCpuMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

int64_t RssKb() {
  static FILE* statm = fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (!statm) return 0;
  rewind(statm);
  fflush(statm);
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) return 0;
  return int64_t(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

// The memory figures' count of the heap in use, without their trim (which would hand pages back
// and lower the RSS measured beside it).
int64_t HeapInUseKb() {
  const struct mallinfo2 info = mallinfo2();
  const uint64_t used = info.uordblks + info.hblkhd;
  const uint64_t spare = MemoryManager::GetPooledBytes() + RValuePool_GetBytes();
  return used > spare ? int64_t((used - spare) >> 10) : 0;
}

// The runner's own seam, sampling after each frame tick.
class SamplingSeam : public RunnerSeam {
 public:
  std::vector<Sample> samples;
  int Tick() override {
    const double cpu0 = ThreadCpuMicroseconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int fps = RunnerSeam::Tick();
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    samples.push_back({RssKb(), HeapInUseKb(), float(wall), float(ThreadCpuMicroseconds() - cpu0), GC_ObjectCount(),
                       g_GC.cycleCompletedThisFrame ? 1 : 0, int8_t(g_GC.state), int8_t(g_GC.phase),
                       int8_t(g_GC.collecting)});
    return fps;
  }
};

std::string BundlePath(const std::string& root, const GameKind& game, bool collect) {
  return root + "/" + game.name + (collect ? "-collect" : "");
}

void WriteGames(const std::string& root) {
  for (const GameKind& game : kGames)
    for (bool collect : {false, true}) churn_games::Build(game.name, game.count, collect).WriteBundle(BundlePath(root, game, collect));
}

// The child: runs the runner on the bundle and writes its samples to `fd`.
[[noreturn]] void RunChild(const std::string& bundle, const std::string& data, int fd) {
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The child's console is the runner's: keep the benchmark's output readable.
  if (!getenv("KV_CHURN_VERBOSE")) {
    if (FILE* quiet = freopen("/dev/null", "w", stdout)) static_cast<void>(quiet);
    if (FILE* quiet = freopen("/dev/null", "w", stderr)) static_cast<void>(quiet);
  }
  MemoryManager::Init();
  LoadSave_SetDataFolder((data + "/kelvane/").c_str());
  LoadSave_InstallHooks();
  static SamplingSeam seam;
  seam.samples.reserve(kFrames + 16);
  Runner_Install(&seam);
  const std::string game = bundle + "/games/game.ios", frames = std::to_string(kFrames);
  std::vector<std::string> args = {"bench_gc_churn", "-game", game, "--headless", "--frames", frames};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = Host_Main(int(args.size()), argv.data());
  const char* bytes = reinterpret_cast<const char*>(seam.samples.data());
  size_t left = seam.samples.size() * sizeof(Sample);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n, left -= size_t(n);
  }
  close(fd);
  _exit(status);
}

bool RunOnce(const std::string& bundle, std::vector<Sample>* samples, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) return *error = "pipe", false;
  TempFolder data;
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return *error = "fork", false;
  if (child == 0) {
    close(fds[0]);
    RunChild(bundle, data.Path(), fds[1]);
  }
  close(fds[1]);
  std::vector<char> bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  samples->resize(bytes.size() / sizeof(Sample));
  memcpy(samples->data(), bytes.data(), samples->size() * sizeof(Sample));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return *error = "the runner ended with status " + std::to_string(status), false;
  if (samples->size() < size_t(kFrames))
    return *error = "the runner ran " + std::to_string(samples->size()) + " frames", false;
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct RunFigures {
  double wallUs, cpuUs;        // the median frame
  double firstPeakMb, lastPeakMb;  // RSS
  double firstHeapMb, lastHeapMb;  // the lowest heap in use of each window
  double heapTopFirstMb, heapTopMb;  // the heap's high-water by the first window's end, and the run's
  int32_t firstObjects, lastObjects;  // the largest table of each window
  int32_t firstCycles, lastCycles;
  bool HeapGrew() const { return lastHeapMb - firstHeapMb > firstPeakMb * kGrowthLimit; }
  // The RSS rise that the heap's own high-water does not account for.
  double UnaccountedRssMb() const { return lastPeakMb - firstPeakMb - std::max(0.0, heapTopMb - heapTopFirstMb); }
  bool RssGrew() const { return UnaccountedRssMb() > firstPeakMb * kGrowthLimit; }
};

RunFigures Figures(const std::vector<Sample>& s) {
  RunFigures f{};
  std::vector<double> wall, cpu;
  for (const Sample& x : s) wall.push_back(x.wallUs), cpu.push_back(x.cpuUs);
  f.wallUs = Median(wall);
  f.cpuUs = Median(cpu);
  const size_t last = s.size() - kWindow;
  f.firstHeapMb = f.lastHeapMb = 1e18;
  for (size_t i = kWarmUp; i < size_t(kWarmUp + kWindow); ++i) {
    f.firstPeakMb = std::max(f.firstPeakMb, double(s[i].rssKb) / 1024.0);
    f.firstHeapMb = std::min(f.firstHeapMb, double(s[i].heapKb) / 1024.0);
    f.firstObjects = std::max(f.firstObjects, s[i].objects);
    f.firstCycles += s[i].cycles;
  }
  for (size_t i = last; i < s.size(); ++i) {
    f.lastPeakMb = std::max(f.lastPeakMb, double(s[i].rssKb) / 1024.0);
    f.lastHeapMb = std::min(f.lastHeapMb, double(s[i].heapKb) / 1024.0);
    f.lastObjects = std::max(f.lastObjects, s[i].objects);
    f.lastCycles += s[i].cycles;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    f.heapTopMb = std::max(f.heapTopMb, double(s[i].heapKb) / 1024.0);
    if (i < size_t(kWarmUp + kWindow)) f.heapTopFirstMb = f.heapTopMb;
  }
  return f;
}

void WriteSamples(std::string name, int run, const std::vector<Sample>& samples) {
  std::replace(name.begin(), name.end(), '/', '-');
  const std::string path = g_SamplesFolder + "/" + name + "-" + std::to_string(run) + ".csv";
  FILE* out = fopen(path.c_str(), "w");
  if (!out) return;
  fprintf(out, "frame,rss_kb,heap_kb,wall_us,cpu_us,objects,cycle,state,phase,generation\n");
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& x = samples[i];
    fprintf(out, "%zu,%lld,%lld,%.0f,%.0f,%d,%d,%d,%d,%d\n", i, (long long)x.rssKb, (long long)x.heapKb, x.wallUs,
            x.cpuUs, x.objects, x.cycles, x.state, x.phase, x.collecting);
  }
  fclose(out);
}

std::string& Root() {
  static std::string root;
  return root;
}
std::map<std::string, std::vector<RunFigures>>& Runs() {
  static std::map<std::string, std::vector<RunFigures>> runs;
  return runs;
}
bool g_Failed = false;

void BM_Churn(benchmark::State& state, GameKind game, bool collect) {
  const std::string name = std::string(game.name) + (collect ? "/gc_collect_every_frame" : "/automatic");
  for (auto _ : state) {
    std::vector<Sample> samples;
    std::string error;
    if (!RunOnce(BundlePath(Root(), game, collect), &samples, &error)) {
      state.SkipWithError(error.c_str());
      g_Failed = true;
      return;
    }
    const RunFigures f = Figures(samples);
    Runs()[name].push_back(f);
    if (!g_SamplesFolder.empty()) WriteSamples(name, int(Runs()[name].size()), samples);
    double total = 0;
    for (const Sample& x : samples) total += x.wallUs;
    state.SetIterationTime(total / 1e6);
    state.counters["frame_wall_us"] = f.wallUs;
    state.counters["frame_cpu_us"] = f.cpuUs;
    state.counters["first_peak_MB"] = f.firstPeakMb;
    state.counters["last_peak_MB"] = f.lastPeakMb;
    state.counters["first_heap_MB"] = f.firstHeapMb;
    state.counters["last_heap_MB"] = f.lastHeapMb;
    state.counters["heap_top_MB"] = f.heapTopMb;
    state.counters["first_objects"] = f.firstObjects;
    state.counters["last_objects"] = f.lastObjects;
    state.counters["first_cycles"] = f.firstCycles;
    state.counters["last_cycles"] = f.lastCycles;
    if (f.HeapGrew()) {
      g_Failed = true;
      fprintf(stderr,
              "FAIL %s: heap in use at its lowest %.1f MB in the last %d frames against %.1f MB in frames %d-%d "
              "(limit +%.0f %% of %.1f MB, the first window's peak RSS)\n",
              name.c_str(), f.lastHeapMb, kWindow, f.firstHeapMb, kWarmUp, kWarmUp + kWindow - 1, kGrowthLimit * 100,
              f.firstPeakMb);
    }
    if (f.RssGrew()) {
      g_Failed = true;
      fprintf(stderr,
              "FAIL %s: peak RSS %.1f MB in the last %d frames against %.1f MB in frames %d-%d, %.1f MB of it "
              "beyond the heap's high-water (%.1f MB, %.1f MB by frame %d) (limit +%.0f %%)\n",
              name.c_str(), f.lastPeakMb, kWindow, f.firstPeakMb, kWarmUp, kWarmUp + kWindow - 1, f.UnaccountedRssMb(),
              f.heapTopMb, f.heapTopFirstMb, kWarmUp + kWindow - 1, kGrowthLimit * 100);
    }
  }
}

double MedianOf(const std::vector<RunFigures>& runs, double RunFigures::*field) {
  std::vector<double> v;
  for (const RunFigures& f : runs) v.push_back(f.*field);
  return Median(v);
}

void PrintReport() {
  printf("\nMedians over the runs; frame times are the median frame of a run (main thread).\n");
  printf("%-10s %-22s %10s %10s %13s %12s %9s %13s %12s %11s %9s\n", "game", "collector", "wall us", "cpu us",
         "first peak MB", "last peak MB", "growth %", "first heap MB", "last heap MB", "heap top MB", "cpu ratio");
  for (const GameKind& game : kGames) {
    const auto automatic = Runs().find(std::string(game.name) + "/automatic");
    const auto baseline = Runs().find(std::string(game.name) + "/gc_collect_every_frame");
    const double baseCpu = baseline != Runs().end() ? MedianOf(baseline->second, &RunFigures::cpuUs) : 0;
    for (const auto& it : {baseline, automatic}) {
      if (it == Runs().end()) continue;
      const double first = MedianOf(it->second, &RunFigures::firstPeakMb);
      const double last = MedianOf(it->second, &RunFigures::lastPeakMb);
      const double cpu = MedianOf(it->second, &RunFigures::cpuUs);
      const double firstHeap = MedianOf(it->second, &RunFigures::firstHeapMb);
      const double lastHeap = MedianOf(it->second, &RunFigures::lastHeapMb);
      printf("%-10s %-22s %10.0f %10.0f %13.1f %12.1f %9.1f %13.1f %12.1f %11.1f %9.2f\n", game.name,
             it->first.substr(it->first.find('/') + 1).c_str(), MedianOf(it->second, &RunFigures::wallUs), cpu, first,
             last, (last / first - 1) * 100, firstHeap, lastHeap, MedianOf(it->second, &RunFigures::heapTopMb),
             baseCpu > 0 ? cpu / baseCpu : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--write-games")) {
      WriteGames(argv[i + 1]);
      return 0;
    }
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!strncmp(argv[i], "--frames=", 9)) {
      kFrames = std::max(100, atoi(argv[i] + 9));
      kWarmUp = kFrames / 10;
      kWindow = kFrames / 5;
    } else if (!strncmp(argv[i], "--samples=", 10)) {
      g_SamplesFolder = argv[i] + 10;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  TempFolder root;
  Root() = root.Path();
  WriteGames(Root());
  for (const GameKind& game : kGames)
    for (bool collect : {true, false})
      benchmark::RegisterBenchmark(
          (std::string("churn/") + game.name + (collect ? "/gc_collect_every_frame" : "/automatic")).c_str(),
          [game, collect](benchmark::State& state) { BM_Churn(state, game, collect); })
          ->UseManualTime()
          ->Unit(benchmark::kSecond)
          ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintReport();
  if (g_Failed) {
    fprintf(stderr, "FAILED: memory grew under churn (see the lines above)\n");
    return 1;
  }
  return 0;
}

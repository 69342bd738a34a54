// What the interpreter's benches time and how they sum it up: the calling thread's CPU clock, the
// wall clock, and each run's samples by name, reported as medians when the program ends.
#pragma once
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace bench_samples {

inline double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One benchmark's runs; inGame is what a game timed of itself, where it does.
struct Sample {
  std::vector<double> wall, cpu, inGame;
};
inline std::map<std::string, Sample>& Samples() {
  static auto* samples = new std::map<std::string, Sample>;
  return *samples;
}

}  // namespace bench_samples

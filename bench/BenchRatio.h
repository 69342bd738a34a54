// A bench program's main that prints, after the usual report, each measured benchmark's CPU time
// per iteration against its baseline's and their ratio. With repetitions the median run of each
// side is used (the median aggregate when only aggregates are reported).
//
// A pair names the measured benchmark and its baseline; a benchmark with arguments pairs every
// "ours/<args>" with "baseline/<args>".
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench_ratio {

struct Pair {
  const char* ours;
  const char* baseline;
};

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      const double ns = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      if (r.run_type == Run::RT_Iteration) iterations[name].push_back(ns);
      else if (r.aggregate_name == "median") medians[name] = ns;
    }
  }
  // The CPU nanoseconds per iteration of `name`, or a negative value.
  double Time(const std::string& name) const {
    if (auto m = medians.find(name); m != medians.end()) return m->second;
    auto it = iterations.find(name);
    if (it == iterations.end() || it->second.empty()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : iterations) names.push_back(n);
    for (const auto& [n, v] : medians)
      if (!iterations.count(n)) names.push_back(n);
    return names;
  }

 private:
  std::map<std::string, std::vector<double>> iterations;
  std::map<std::string, double> medians;
};

inline void PrintRatios(const Reporter& reporter, std::initializer_list<Pair> pairs) {
  std::printf("\n%-56s %14s %14s %8s\n", "ours against baseline (CPU ns per iteration)", "ours", "baseline", "ratio");
  for (const Pair& p : pairs) {
    const std::string ours = p.ours;
    for (const std::string& name : reporter.Names()) {
      if (name.compare(0, ours.size(), ours) != 0) continue;
      const std::string args = name.substr(ours.size());
      if (!args.empty() && args[0] != '/') continue;
      const double a = reporter.Time(name), b = reporter.Time(std::string(p.baseline) + args);
      if (a < 0 || b <= 0) continue;
      std::printf("%-56s %14.1f %14.1f %7.2fx   (baseline %s%s)\n", name.c_str(), a, b, a / b, p.baseline, args.c_str());
    }
  }
}

inline int Main(int argc, char** argv, std::initializer_list<Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratio

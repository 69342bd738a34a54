// Runs of the runner executable with LeakSanitizer on, where the runner is built with it (its own
// default is off: llvmpipe's JIT leaks by design). Leaks in the graphics driver's libraries are
// suppressed, any other fails: each report goes to a file of the run's own folder, read back by
// the caller. Without the sanitizer the variables are ignored and the run is a plain one.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TempFolder.h"

namespace leak_check {

// The environment that turns the check on for one run, with the reports in `reports` (other
// options the caller's environment sets are kept).
inline std::map<std::string, std::string> Environment(const TempFolder& reports) {
  const char* inherited = getenv("ASAN_OPTIONS");
  std::string asan = inherited ? inherited : "";
  if (!asan.empty()) asan += ":";
  asan += "detect_leaks=1:log_path=" + reports.Path() + "/report";
  return {{"ASAN_OPTIONS", asan},
          {"LSAN_OPTIONS", "suppressions=" KV_TEST_SOURCE_DIR "/support/lsan-graphics.supp:print_suppressions=0"}};
}

// The reports the runs wrote into `reports`, one after another; empty when there are none.
inline std::string Reports(const TempFolder& reports) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(reports.Path())) {
    if (entry.path().filename().string().rfind("report", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += "==== " + entry.path().string() + "\n" + text.str();
  }
  return all;
}

}  // namespace leak_check

// The programs a bench starts (the runner, a baseline program, another language's interpreter)
// and the folder their games and outputs live in.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench_process {

// The bench's own folder under /tmp, removed when the program ends; KV_BENCH_KEEP=1 keeps it (and
// prints where), for profiling the runner on the bench's games.
inline const std::string& Folder() {
  struct Made {
    std::string path;
    Made() {
      char pattern[] = "/tmp/kv_bench_XXXXXX";
      const char* made = mkdtemp(pattern);
      path = made ? made : "/tmp";
    }
    ~Made() {
      if (path == "/tmp") return;
      if (getenv("KV_BENCH_KEEP")) {
        printf("games kept in %s\n", path.c_str());
        return;
      }
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Made folder;
  return folder.path;
}

struct Spawned {
  bool started = false;
  int status = -1;             // as wait4 gives it
  double wall = 0, cpu = 0;    // seconds; CPU is every thread's, user and system
  double rssMB = 0;            // peak resident set
  std::string output;          // both streams

  bool Exited0() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs argv (argv[0] looked up on PATH) with both output streams in the file `out`, under the
// environment `set` ("NAME=value" each) before the inherited one, whose entries of those names
// and of the names in `unset` are left out; waits for it and reads the output back.
inline Spawned Spawn(std::vector<std::string> argv, const std::string& out, std::vector<std::string> set,
                     const std::vector<std::string>& unset = {}) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> dropped = unset;
  for (const std::string& entry : set) dropped.push_back(entry.substr(0, entry.find('=')));
  for (char** e = environ; *e; ++e) {
    bool keep = true;
    for (const std::string& name : dropped)
      if (strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') keep = false;
    if (keep) set.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : set) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Spawned run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  rusage usage{};
  if (wait4(pid, &run.status, 0, &usage) != pid) return run;
  run.started = true;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.rssMB = double(usage.ru_maxrss) / 1024.0;  // kilobytes
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

}  // namespace bench_process

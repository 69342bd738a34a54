// Starting the runner executable from a test: its command line, the environment over the test's
// own, the working folder and a time limit, as one set of options. A run to its end gives back the
// exit status, everything it wrote and how long it took; a run in the background (for a test that
// talks to it meanwhile: a debugger, a socket peer, a signal) can be read so far, waited for with a
// limit, signalled and killed. The console goes to a file of the run's own, so a runner that is
// never read from cannot block on a full pipe.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/Command.h"
#include "support/TempFolder.h"

extern char** environ;

struct RunnerOptions {
  std::string game;                // -game FILE; empty gives none (a --bundle DIR may be in `args`)
  std::string dataHome;            // XDG_DATA_HOME, the save area's root; empty keeps the test's own
  bool headless = true;            // --headless
  int frames = -1;                 // --frames N; negative runs until the game or a signal ends it
  std::string screenshot;          // --screenshot FILE
  std::vector<std::string> args;   // after the ones above
  std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "dummy"}};  // over the test's
  std::vector<std::string> unset;  // taken out of the test's environment
  std::string folder;              // the working folder; empty keeps the test's
  std::vector<std::string> wrapper;  // a program (and its arguments) that runs the runner
#ifdef KV_RUNNER_PATH
  std::string program = KV_RUNNER_PATH;
#else
  std::string program;
#endif
  double seconds = 240;            // then the run is ended (RunnerProcess::Finish); 0 sets no limit
  bool errorsApart = false;        // standard error in `errors`, not in `output`
};

// `status` is the exit status; -1 when the run did not start, ended by a signal or ran past its
// time limit (whatever it exited with when then asked to quit).
struct RunnerRun : CommandRun {
  std::string errors;     // standard error, with errorsApart
  int signal = 0;         // the signal that ended it
  bool timedOut = false;  // ended for running past the options' seconds
  double seconds = 0;     // from the start to the end
  double cpu = 0;         // user and system CPU seconds the run used
  long peakKiB = 0;       // its peak resident memory
};

// The game file of a bundle folder.
inline std::string BundleGame(const std::string& bundle) { return bundle + "/games/game.ios"; }

class RunnerProcess {
 public:
  explicit RunnerProcess(const RunnerOptions& options)
      : m_seconds(options.seconds), m_out(m_logs.Path() + "/out.txt"), m_err(m_logs.Path() + "/err.txt") {
    std::vector<std::string> words = options.wrapper;
    words.push_back(options.program);
    if (!options.game.empty()) words.insert(words.end(), {"-game", options.game});
    if (options.headless) words.push_back("--headless");
    if (options.frames >= 0) words.insert(words.end(), {"--frames", std::to_string(options.frames)});
    if (!options.screenshot.empty()) words.insert(words.end(), {"--screenshot", options.screenshot});
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> set = options.env;
    if (!options.dataHome.empty()) set["XDG_DATA_HOME"] = options.dataHome;
    std::vector<std::string> assignments;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e, name = entry.substr(0, entry.find('='));
      bool dropped = set.count(name) > 0;
      for (const std::string& u : options.unset) dropped = dropped || u == name;
      if (!dropped) assignments.push_back(entry);
    }
    for (const auto& [name, value] : set) assignments.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& a : assignments) envp.push_back(a.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.errorsApart)
      posix_spawn_file_actions_addopen(&files, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
      posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&files, options.folder.c_str());
    m_start = std::chrono::steady_clock::now();
    if (posix_spawnp(&m_pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
    m_ended = m_pid < 0;
  }
  ~RunnerProcess() {
    if (!m_ended) Kill(SIGKILL), Wait(0);
  }
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  bool Ended() const { return m_ended; }
  // What it has written so far (standard output, and standard error unless kept apart).
  std::string Output() const { return Read(m_out); }

  void Kill(int signal) const {
    if (!m_ended) kill(m_pid, signal);
  }
  // Waits for the end for up to `seconds` (0: for good); true once it has ended.
  bool Wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (!m_ended) {
      int status = 0;
      rusage usage{};
      const pid_t done = wait4(m_pid, &status, seconds > 0 ? WNOHANG : 0, &usage);
      if (done == m_pid) {
        m_ended = true;
        m_end = std::chrono::steady_clock::now();
        m_cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        m_peakKiB = usage.ru_maxrss;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return m_ended;
  }
  // Waits for the end within the options' seconds and collects the run. One still going then is
  // asked to quit (SIGTERM, so that what it holds is written out) and killed five seconds later.
  RunnerRun Finish() {
    RunnerRun run;
    if (!Wait(m_seconds)) {
      run.timedOut = true;
      Kill(SIGTERM);
      if (!Wait(5)) Kill(SIGKILL), Wait(0);
    }
    run.status = run.timedOut ? -1 : m_status;
    run.signal = m_signal;
    run.cpu = m_cpu;
    run.peakKiB = m_peakKiB;
    if (m_pid > 0) run.seconds = std::chrono::duration<double>(m_end - m_start).count();
    run.output = Output();
    run.errors = Read(m_err);
    return run;
  }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  TempFolder m_logs;
  double m_seconds;
  std::string m_out, m_err;
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = -1, m_signal = 0;
  double m_cpu = 0;
  long m_peakKiB = 0;
  std::chrono::steady_clock::time_point m_start, m_end;
};

// Runs the runner to its end (or the options' time limit).
inline RunnerRun RunRunner(const RunnerOptions& options) { return RunnerProcess(options).Finish(); }

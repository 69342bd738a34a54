// The runner executable as a user meets it: the signals that end a run, the exit status of a
// bad command line and the word about a recording that cannot be made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/Command.h"
#include "support/FreePort.h"
#include "support/TempFolder.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

kvb::GameBuilder Hello() {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Hello";
  b.header.windowWidth = 64;
  b.header.windowHeight = 48;
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  return b;
}

class HostProcess : public testing::Test {
 protected:
  void SetUp() override { Hello().WriteBundle(m_Bundle.Path()); }

  // The runner headless on the bundle with the arguments, its console in a file; the exit
  // status and the console.
  CommandRun Run(const std::string& arguments) {
    return RunCommand("XDG_DATA_HOME='" + m_Data.Path() + "' SDL_AUDIODRIVER=dummy '" KV_RUNNER_PATH "' --headless " +
                      arguments + " 2>&1");
  }

  TempFolder m_Bundle, m_Data;
};

// CPU time (user and system) the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A run with no frame count ends on SIGTERM or SIGINT as on a quit: status 0 once the game ran,
// and the run's temporary folder is gone. A debug-built game that no debugger has come to yet
// waits without spinning and ends the same way.
TEST_F(HostProcess, TermAndInterruptEndAHeadlessRunAndRemoveItsTemporaryFolder) {
  TempFolder debugBundle;
  {
    kvb::GameBuilder b = Hello();
    b.header.debugDisabled = 0;
    b.header.debuggerPort = uint32_t(FreeLoopbackPort());
    b.WriteBundle(debugBundle.Path());
  }
  for (const bool debug : {false, true})
    for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(std::string(debug ? "debug-built game, " : "") + strsignal(signal));
    TempFolder tmp, logs;
    const std::string log = logs.Path() + "/console.txt";
    const std::string tmpdir = "TMPDIR=" + tmp.Path(), data = "XDG_DATA_HOME=" + m_Data.Path();
    std::vector<const char*> env;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "TMPDIR=", 7) != 0 && strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
    env.push_back(tmpdir.c_str());
    env.push_back(data.c_str());
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back(nullptr);
    const std::string game = (debug ? debugBundle.Path() : m_Bundle.Path()) + "/games/game.ios";
    const char* argv[] = {KV_RUNNER_PATH, "--headless", "-game", game.c_str(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KV_RUNNER_PATH, &files, nullptr, const_cast<char**>(argv),
                          const_cast<char**>(env.data())),
              0);
    posix_spawn_file_actions_destroy(&files);

    // The runner's start makes the run's temporary folder in $TMPDIR; the game runs from the
    // frame after, or the debug-built one starts waiting for its debugger.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto started = [&] {
      if (std::filesystem::is_empty(tmp.Path())) return false;
      return !debug || ReadAll(log).find("Waiting for debugger to connect") != std::string::npos;
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!started()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the run did not get going\n" << ReadAll(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some frames into the game
    if (debug) {
      // A wait that spins takes what the machine gives it, a core at most; one that sleeps
      // between polls next to nothing.
      const long ticks = CpuTicks(pid);
      const auto from = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      const double used = double(CpuTicks(pid) - ticks) / double(sysconf(_SC_CLK_TCK));
      EXPECT_LT(used, 0.1 * wall) << "the wait for the debugger used " << used << " s of CPU in " << wall << " s";
    }

    kill(pid, signal);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "signal " << signal << " did not end the run\n" << ReadAll(log);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << ReadAll(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(log);
    EXPECT_NE(ReadAll(log).find("quitting"), std::string::npos) << ReadAll(log);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "signal " << signal << " left the temporary folder behind";
  }
}

TEST_F(HostProcess, ABadCommandLineExitsWithTwoNamingTheOption) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"-game", "kelvane-runner: -game needs a value"},
      {"--frames 99999999999999999999", "kelvane-runner: --frames 99999999999999999999 is too large"},
      {"--size 640", "kelvane-runner: --size needs WIDTHxHEIGHT"},
  };
  for (const auto& c : cases) {
    const CommandRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("CommandLine:"), std::string::npos) << "the runner never starts\n" << run.output;
  }
}

TEST_F(HostProcess, ARecordingThatCannotBeOpenedIsReported) {
  const std::string missing = m_Data.Path() + "/no/such/folder/input.rec";
  const CommandRun run = Run("--frames 2 -game '" + m_Bundle.Path() + "/games/game.ios' -record '" + missing + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Unable to open input recording file " + missing +
                            " (No such file or directory): input is not recorded"),
            std::string::npos)
      << run.output;
  // A path that opens says nothing and records.
  const std::string good = m_Data.Path() + "/input.rec";
  const CommandRun recorded = Run("--frames 2 -game '" + m_Bundle.Path() + "/games/game.ios' -record '" + good + "'");
  EXPECT_EQ(recorded.output.find("Unable to open input recording file"), std::string::npos) << recorded.output;
  EXPECT_GT(std::filesystem::file_size(good), 0u);
}

}  // namespace

// The video libraries and the hundred-odd shared objects they pull in are loaded on the first
// video a run plays, not when the runner starts: the dynamic loader lists what starting loads.
TEST(HostStartup, StartingLoadsNoVideoLibrary) {
  const CommandRun run = RunCommand("LD_TRACE_LOADED_OBJECTS=1 '" KV_RUNNER_PATH "' 2>&1");
  EXPECT_NE(run.output.find("libSDL2"), std::string::npos) << run.output;
  for (const char* library : {"libavformat", "libavcodec", "libswscale", "libavutil"})
    EXPECT_EQ(run.output.find(library), std::string::npos) << library << " is loaded at start:\n" << run.output;
}

// The runner executable as a user meets it: the signals that end a run, the exit status of a
// bad command line and the word about a recording that cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/FreePort.h"
#include "support/RunnerRun.h"
#include "support/TempFolder.h"

namespace {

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

  // The runner headless with the arguments: the exit status and the console.
  RunnerRun Run(const std::vector<std::string>& arguments) {
    RunnerOptions options;
    options.dataHome = m_Data.Path();
    options.args = arguments;
    return RunRunner(options);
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
    TempFolder tmp;
    RunnerOptions options;
    options.game = BundleGame(debug ? debugBundle.Path() : m_Bundle.Path());
    options.dataHome = m_Data.Path();
    options.env["TMPDIR"] = tmp.Path();
    options.seconds = 0;  // the test ends it
    RunnerProcess runner(options);
    ASSERT_TRUE(runner.Started());
    const pid_t pid = runner.Pid();

    // The runner's start makes the run's temporary folder in $TMPDIR; the game runs from the
    // frame after, or the debug-built one starts waiting for its debugger.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto started = [&] {
      if (std::filesystem::is_empty(tmp.Path())) return false;
      return !debug || runner.Output().find("Waiting for debugger to connect") != std::string::npos;
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!started()) FAIL() << "the run did not get going\n" << runner.Output();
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

    runner.Kill(signal);
    if (!runner.Wait(30)) FAIL() << "signal " << signal << " did not end the run\n" << runner.Output();
    const RunnerRun run = runner.Finish();
    ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("quitting"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "signal " << signal << " left the temporary folder behind";
  }
}

TEST_F(HostProcess, ABadCommandLineExitsWithTwoNamingTheOption) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"-game"}, "kelvane-runner: -game needs a value"},
      {{"--frames", "99999999999999999999"}, "kelvane-runner: --frames 99999999999999999999 is too large"},
      {{"--size", "640"}, "kelvane-runner: --size needs WIDTHxHEIGHT"},
  };
  for (const auto& c : cases) {
    const RunnerRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("CommandLine:"), std::string::npos) << "the runner never starts\n" << run.output;
  }
}

TEST_F(HostProcess, ARecordingThatCannotBeOpenedIsReported) {
  const std::string missing = m_Data.Path() + "/no/such/folder/input.rec";
  const RunnerRun run = Run({"--frames", "2", "-game", BundleGame(m_Bundle.Path()), "-record", missing});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Unable to open input recording file " + missing +
                            " (No such file or directory): input is not recorded"),
            std::string::npos)
      << run.output;
  // A path that opens says nothing and records.
  const std::string good = m_Data.Path() + "/input.rec";
  const RunnerRun recorded = Run({"--frames", "2", "-game", BundleGame(m_Bundle.Path()), "-record", good});
  EXPECT_EQ(recorded.output.find("Unable to open input recording file"), std::string::npos) << recorded.output;
  EXPECT_GT(std::filesystem::file_size(good), 0u);
}

}  // namespace

// The video libraries and the hundred-odd shared objects they pull in are loaded on the first
// video a run plays, and SDL with its display and sound libraries on the first call to it, not
// when the runner starts: the dynamic loader lists what starting loads.
TEST(HostStartup, StartingLoadsNoVideoLibrary) {
  RunnerOptions options;
  options.headless = false;
  options.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  const RunnerRun run = RunRunner(options);
  EXPECT_NE(run.output.find("libEGL"), std::string::npos) << run.output;
  for (const char* library : {"libavformat", "libavcodec", "libswscale", "libavutil", "libSDL2", "libX11"})
    EXPECT_EQ(run.output.find(library), std::string::npos) << library << " is loaded at start:\n" << run.output;
}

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
#include <string>
#include <thread>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/Command.h"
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

}  // namespace

// The runner executable run as a process on builder-made files: its console output and exit
// status for a good game and for files it must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/RunnerRun.h"
#include "support/TempFolder.h"

namespace {

struct ProcessRun {
  int status = -1;
  std::string output;
  bool Has(const std::string& s) const { return output.find(s) != std::string::npos; }
};

class RunnerProcessTest : public testing::Test {
 protected:
  // Runs the runner headless for five game frames with the given arguments (the save area in a fresh folder) and
  // collects everything it writes. `folder` is its working folder; `wrapper` a command that runs it.
  ProcessRun Start(const std::vector<std::string>& arguments, const std::string& folder = "",
                   const std::vector<std::string>& wrapper = {}) {
    RunnerOptions options;
    options.frames = 5;
    options.args = arguments;
    options.dataHome = m_Data.Path();
    options.folder = folder;
    options.wrapper = wrapper;
    const RunnerRun done = RunRunner(options);
    return {done.status, done.output};
  }
  ProcessRun StartBundle() { return Start({"--bundle", m_Bundle.Path()}); }

  static kvb::GameBuilder Hello() {
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    b.header.displayName = "Hello";
    b.AddGlobalScript(b.AddCode("kvl_GlobalScript_hello",
                                "push.s \"Hello, world\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit"));
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.header.roomOrder = {0};
    return b;
  }
  void WriteGame(const std::vector<uint8_t>& image) {
    std::ofstream(m_Bundle.File("games/game.ios"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }

  TempFolder m_Bundle, m_Data;
};

TEST_F(RunnerProcessTest, HelloWorldStartsAndEndsWithTheFrameCount) {
  kvb::GameBuilder b = Hello();
  b.WriteBundle(m_Bundle.Path());
  const ProcessRun run = StartBundle();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Has("CommandLine: -game \"" + m_Bundle.Path() + "/games/game.ios\"")) << run.output;
  EXPECT_TRUE(run.Has("Script_Prepare() \nHello, world\nTimeLine_Prepare() \n")) << run.output;
  EXPECT_TRUE(run.Has("Entering main loop.\n")) << run.output;
}

TEST_F(RunnerProcessTest, GameNamedOnTheCommandLine) {
  kvb::GameBuilder b = Hello();
  b.WriteFile(m_Bundle.File("elsewhere/my.ios"));
  const ProcessRun run = Start({"-game", m_Bundle.Path() + "/elsewhere/my.ios"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Has("Hello, world\n")) << run.output;
  const ProcessRun missing = Start({"-game", m_Bundle.Path() + "/none.ios"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.Has("Unable to find game!!: ")) << missing.output;
}

TEST_F(RunnerProcessTest, ARelativeGamePathWithCapitalsLoadsFromTheWorkingFolder) {
  Hello().WriteFile(m_Bundle.File("Demo/games/MyGame.ios"));
  const ProcessRun run = Start({"-game", "Demo/games/MyGame.ios"}, m_Bundle.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Has("pwd - " + m_Bundle.Path() + "/Demo/games/\n")) << run.output;
  EXPECT_TRUE(run.Has("Hello, world\n")) << run.output;
}

TEST_F(RunnerProcessTest, TheSplashFramesAreNotGameFrames) {
  // The start-up takes two display frames before the runner starts on the third; one game frame still runs.
  Hello().WriteBundle(m_Bundle.Path());
  const ProcessRun run = Start({"--frames", "1", "-game", BundleGame(m_Bundle.Path())});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Has("Entering main loop.\n")) << run.output;
}

TEST_F(RunnerProcessTest, AGameThatCannotBeReadIsNamedWithTheReason) {
  m_Bundle.Write("games/locked.ios", "FORM");
  std::filesystem::create_directories(m_Bundle.File("games/folder.ios"));
  // Root reads any file; without the override capabilities it meets the file's mode as its owner does.
  const bool root = geteuid() == 0;
  const std::vector<std::string> dropOverride =
      root && access("/usr/bin/setpriv", X_OK) == 0
          ? std::vector<std::string>{"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"}
          : std::vector<std::string>{};
  std::filesystem::permissions(m_Bundle.File("games/locked.ios"), std::filesystem::perms::none);
  const struct {
    const char* given;
    const char* reason;
    bool needsNoOverride;
  } cases[] = {{"games/none.ios", "No such file or directory", false},
               {"games/folder.ios", "Is a directory", false},
               {"games/locked.ios", "Permission denied", true}};
  for (const auto& c : cases) {
    if (c.needsNoOverride && root && dropOverride.empty()) continue;  // no way to take root's override away
    const ProcessRun run =
        Start({"-game", c.given}, m_Bundle.Path(), c.needsNoOverride ? dropOverride : std::vector<std::string>{});
    EXPECT_EQ(run.status, 1) << c.given;
    EXPECT_TRUE(run.Has(std::string("Unable to find game!!: ") + c.given + " (" + c.reason + ")")) << run.output;
    EXPECT_FALSE(run.Has("Entering main loop.")) << c.given;
  }
}

TEST_F(RunnerProcessTest, HelpListsTheOptionsAndUnknownOnesAreRefused) {
  const ProcessRun help = Start({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"-game FILE", "--bundle DIR", "--headless", "--frames N", "--screenshot FILE", "--help"})
    EXPECT_TRUE(help.Has(option)) << option << "\n" << help.output;
  EXPECT_FALSE(help.Has("CommandLine:")) << help.output;

  const ProcessRun unknown = Start({"--frame", "3"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.Has("unknown option --frame")) << unknown.output;
  EXPECT_FALSE(unknown.Has("CommandLine:")) << unknown.output;
}

TEST_F(RunnerProcessTest, BadContainerSizeEndsTheProcess) {
  std::vector<uint8_t> image = Hello().Build();
  image[4] += 1;
  WriteGame(image);
  const ProcessRun run = StartBundle();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Has("Error attempting to load wad file with unexpected size " + std::to_string(image.size()) +
                      " szFORM " + std::to_string(image.size() - 7)))
      << run.output;
  EXPECT_TRUE(run.Has("The game could not be started")) << run.output;
  EXPECT_FALSE(run.Has("Entering main loop."));
}

TEST_F(RunnerProcessTest, UnknownChunkEndsTheProcess) {
  kvb::GameBuilder b = Hello();
  b.SetRawChunk("ABCD", {1, 2, 3, 4});
  b.WriteBundle(m_Bundle.Path());
  const ProcessRun run = StartBundle();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Has("unknown Chunk ABCD:1145258561\n")) << run.output;
  EXPECT_TRUE(run.Has("Failed to load the game\n")) << run.output;
}

TEST_F(RunnerProcessTest, ARuntimeErrorNamesItsSourceLineFromTheDebugFile) {
  kvb::GameBuilder b;
  b.header.displayName = "Broken";
  b.AddGlobalScript(b.AddCode("kvl_GlobalScript_broken", "push.i 1\npush.i 0\nrem.i.i\npopz.i\nexit"));
  b.debugInfo.emplace();
  b.WriteBundle(m_Bundle.Path());
  const ProcessRun run = StartBundle();
  EXPECT_TRUE(run.Has("kvl_GlobalScript_broken (line 3)")) << run.output;
}

TEST_F(RunnerProcessTest, CallsGivenTooFewValuesAreRuntimeErrors) {
  // One value and a call that asks for 8,193 (the process used to read and free past its stack
  // and die of it); and a built-in called without the argument it registered, which reads it as
  // undefined (it used to read whatever lay above the call).
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"push.i 1\nconv.i.v\ncall.i string 8193\npopz.v\nexit", "DoCall :: 8193 arguments asked for, 1 on the stack\n"},
      {"call.i abs 0\ncall.i string 1\ncall.i show_debug_message 1\npopz.v\nexit",
       "abs argument 1 incorrect type (undefined) expecting a Number"},
  };
  for (const Case& c : cases) {
    kvb::GameBuilder b = Hello();
    b.AddGlobalScript(b.AddCode("kvl_GlobalScript_call", c.code));
    b.WriteBundle(m_Bundle.Path());
    const ProcessRun run = StartBundle();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has(c.message)) << run.output;
  }
}

TEST_F(RunnerProcessTest, TruncatedFileEndsTheProcess) {
  const std::vector<uint8_t> whole = Hello().Build();
  // Cut inside the code: the container size no longer matches.
  WriteGame({whole.begin(), whole.begin() + long(whole.size() / 2)});
  ProcessRun run = StartBundle();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Has("Error attempting to load wad file with unexpected size")) << run.output;
  // Cut with the container size made to match: the last chunk runs past the end.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 3);
  const uint32_t size = uint32_t(cut.size() - 8);
  memcpy(&cut[4], &size, 4);
  WriteGame(cut);
  run = StartBundle();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Has("runs past the end of the file")) << run.output;
}

}  // namespace

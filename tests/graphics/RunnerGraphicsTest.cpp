// The runner executable starts graphics on Mesa's context: the probe's lines and a clean exit.
#include <gtest/gtest.h>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

TEST(RunnerGraphics, AGameRunsThreeFramesWithTheDeviceProbed) {
  TempFolder bundle, data;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Graphics";
  b.AddGlobalScript(b.AddCode("kvl_GlobalScript_hello", "push.s \"ready\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit"));
  b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  const RunnerRun run = game_script::RunBundleFolder(bundle, data, 3);
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* line : {"OpenGL version - detected 3.2\n", "OpenGL: VBOs supported\n", "OpenGL: min max blending supported\n",
                           "Anisotropic filtering supported, max aniso 16\n", "ready\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

}  // namespace

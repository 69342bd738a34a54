// A game that prints what the runner's start-up gives its built-in globals (the header's id,
// names and debug byte; the save, working and program folders), its JSON asset references and
// the validity of a debug reference read back, run in the runner executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// Copies each built-in variable into a global of the same name, for the script to show.
std::string CopyBuiltins(const std::vector<const char*>& names) {
  std::string code;
  for (const char* name : names) code += std::string("push.v builtin.") + name + "\npop.v.v global." + name + "\n";
  return code;
}

TEST(HeaderGlobalsGame, GlobalsComeFromTheHeaderAndTheHostAndReferencesReadBack) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.gameId = 4242;
  b.header.projectName = "ProbeProject";
  b.header.displayName = "Probe Display";
  b.header.flags = 1u << 10;  // the mode that carries a display name
  const std::vector<uint8_t> rgba(4 * 4 * 4, 0x80);
  b.textures.push_back({.width = 4, .height = 4, .data = kvb::EncodeFIOQ(rgba.data(), 4, 4)});
  b.texturePages.push_back({.width = 4, .height = 4, .cropWidth = 4, .cropHeight = 4, .fullWidth = 4, .fullHeight = 4});
  b.sprites.push_back({.name = "spr_green", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .pages = {0}});
  b.AddScriptSource("foo", "exit\n");

  const std::vector<const char*> globals = {"game_id", "game_project_name", "game_display_name", "debug_mode",
                                            "game_save_id", "working_directory", "program_directory"};
  Script s;
  for (const char* name : globals) s.ShowVar(name);
  // Asset references by name, both ways.
  s.Set("spr", "asset_get_index", {T("spr_green")});
  s.Show("json_stringify", {V("spr")});
  s.Set("parsed", "json_parse", {T("\\\"@ref script(foo)\\\"")});
  s.Show("string", {V("parsed")});
  s.Show("json_stringify", {V("parsed")});
  s.Set("missing", "json_parse", {T("\\\"@ref sprite(spr_none)\\\"")});
  s.Show("string", {V("missing")});
  // A debug reference read back from its text and from JSON.
  s.Set("hp", "ref_create", {N(-1), T("hp")});
  s.Set("text", "string", {V("hp")});
  s.ShowVar("text");
  s.Set("back", "handle_parse", {V("text")});
  s.Show("string", {V("back")});
  s.Set("json", "json_stringify", {V("hp")});
  s.ShowVar("json");
  s.Set("fromJson", "json_parse", {V("json")});
  s.Show("string", {V("fromJson")});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_probe", CopyBuiltins(globals) + s.Code()));

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string output = RunBundle(bundle, data, 3);
  const std::string from = "Script_Prepare() \n", to = "TimeLine_Prepare() ";
  const size_t start = output.find(from), end = output.find(to);
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos && end > start) << output;
  const std::vector<std::string> shown = Lines(output.substr(start + from.size(), end - start - from.size()));

  const std::string program = std::filesystem::path(KV_RUNNER_PATH).parent_path().string() + "/";
  const std::vector<std::string> want = {
      "4242",
      "ProbeProject",
      "Probe Display",
      "0",
      data.Path() + "/kelvane/Documents/",
      bundle.Path() + "/games/",
      program,
      "\"@ref sprite(spr_green)\"",
      "ref script foo",
      "\"@ref script(foo)\"",
      "ref sprite -1",
      "ref dbgref 0",
      "ref dbgref 0",
      "\"@ref dbgref(0)\"",
      "ref dbgref 0",
  };
  EXPECT_EQ(shown, want) << output;

  // The working folder is announced once.
  size_t announced = 0;
  for (size_t at = output.find("pwd - "); at != std::string::npos; at = output.find("pwd - ", at + 1)) ++announced;
  EXPECT_EQ(announced, 1u) << output;
  EXPECT_NE(output.find(std::string(73, '#') + "\n####!!!!$$$$$$ pwd - " + bundle.Path() + "/games/\n" +
                        std::string(73, '#') + "\n"),
            std::string::npos)
      << output;
}

TEST(HeaderGlobalsGame, AnUncaughtErrorStillSavesTheRunsHighScores) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  Script s;
  s.Do("highscore_add", {T("winner"), N(10)});
  s.Do("show_error", {T("boom"), N(1)});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_fatal", s.Code()));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 3;
  const RunnerRun run = RunBundle(bundle, data, options);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("boom"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(data.Path() + "/kelvane/Documents/hiscore.dat")) << run.output;
}

}  // namespace

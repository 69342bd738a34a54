// A builder-made game whose global script calls the digest, Base64, speed, GIF and stub
// built-ins, run by the runner executable for five headless frames: its show_debug_message lines
// must match what Python's hashlib and base64 compute, every built-in group must register without
// a duplicate, and the GIF it saves must read back as a GIF89a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameScript.h"

namespace {

using namespace game_script;

Script MiscGame() {
  Script s;
  for (const char* text : {"", "abc", "The quick brown fox jumps over the lazy dog", "h\xC3\xA9llo \xE2\x82\xAC"})
    for (const char* fn : {"md5_string_utf8", "sha1_string_utf8", "md5_string_unicode", "sha1_string_unicode"})
      s.Show(fn, {T(text)});
  for (const char* text : {"Kelvane runner", "a", "ab", "h\xC3\xA9llo"}) {
    s.Set("b64", "base64_encode", {T(text)});
    s.ShowVar("b64");
    s.Show("base64_decode", {V("b64")});
  }
  s.Do("game_set_speed", {N(30), N(0)});
  s.ShowReal("game_get_speed", {N(1)}, 2);
  s.Show("game_get_speed", {N(0)});
  s.Show("external_call", {N(-1)});
  s.Show("gif_open", {N(8), N(8)});
  s.Show("gif_open", {N(8), N(8)});
  s.Set("buffer", "gif_save_buffer", {N(0)});
  s.Show("gif_open", {N(8), N(8), N(0xFFFFFF)});  // the slot of the saved GIF is free again
  s.Show("gif_save", {N(1), T("anim.gif")});
  s.Show("win8_share_text", {T("a"), T("b"), T("c")});
  s.Show("xboxlive_get_user_count", {});
  return s;
}

TEST(MiscGame, ItsLinesMatchPythonsDigestsAndTheGifReadsBack) {
  TempFolder data;
  const GameRun run = RunGame("MiscPlatform", MiscGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.output.find("Function_Add being called twice"), std::string::npos) << run.output;
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/misc_game_expected.py'").output);
  ASSERT_EQ(want.size(), 33u);
  // The stub's console line comes before the stub's answer.
  std::vector<std::string> got;
  for (const std::string& line : run.shown)
    if (line != "Windows8 functionality not supported") got.push_back(line);
  EXPECT_EQ(got, want) << run.output;

  const std::string gif = data.Path() + "/kelvane/Documents/anim.gif";
  const CommandRun read = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/gif_reader.py' '" + gif + "'");
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(Lines(read.output), (std::vector<std::string>{"header GIF89a 8 8 256 0", "colour 0 15 15 31",
                                                          "colour 224 239 15 31", "colour 255 239 239 223",
                                                          "trailer"}));
}

}  // namespace

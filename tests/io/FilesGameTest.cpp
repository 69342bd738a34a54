// A builder-made game whose global script writes a text file and reads it back, keeps an ini,
// lists its files, asks two asynchronous dialogs and builds a vertex buffer, run by the runner
// executable for ten headless frames; Python then checks what reached the save area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

Script FilesGame() {
  Script s;
  s.Set("f", "file_text_open_write", {T("notes/a.txt")});
  s.Do("file_text_write_string", {V("f"), T("first line")});
  s.Do("file_text_writeln", {V("f")});
  s.Do("file_text_write_real", {V("f"), N(2.5)});
  s.Do("file_text_close", {V("f")});
  s.Set("g", "file_text_open_write", {T("notes/b.txt")});
  s.Do("file_text_close", {V("g")});
  s.Set("f", "file_text_open_read", {T("notes/a.txt")});
  s.Show("file_text_read_string", {V("f")});
  s.Do("file_text_readln", {V("f")});
  s.Show("file_text_read_real", {V("f")});
  s.Show("file_text_eof", {V("f")});
  s.Do("file_text_close", {V("f")});
  s.Do("ini_open", {T("settings.ini")});
  s.Do("ini_write_real", {T("Audio"), T("volume"), N(1.5)});
  s.Do("ini_write_string", {T("Player"), T("name"), T("Kim")});
  s.Show("ini_close", {});
  s.Show("file_find_first", {T("notes/*.txt"), N(0)});
  s.Show("file_find_next", {});
  s.Show("file_find_next", {});
  s.Do("file_find_close", {});
  s.Show("show_message_async", {T("hello")});
  s.Show("get_string_async", {T("Name?"), T("Kim")});
  s.Do("vertex_format_begin", {});
  s.Do("vertex_format_add_position", {});
  s.Do("vertex_format_add_colour", {});
  s.Set("fmt", "vertex_format_end", {});
  s.Set("vb", "vertex_create_buffer", {});
  s.Do("vertex_begin", {V("vb"), V("fmt")});
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{10, 10}, {90, 10}, {10, 90}}) {
    s.Do("vertex_position", {V("vb"), N(x), N(y)});
    s.Do("vertex_colour", {V("vb"), N(255), N(1)});
  }
  s.Do("vertex_end", {V("vb")});
  s.Show("vertex_get_number", {V("vb")});
  return s;
}

TEST(FilesGame, TextFilesIniSearchDialogsAndAVertexBuffer) {
  TempFolder data;
  GameRun run = RunGame("Files", FilesGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  // The file layer notes on the console where it looked in vain (the bundle, for a new file).
  std::erase_if(run.shown, [](const std::string& line) { return line.rfind("Unable to open file ", 0) == 0; });
  const std::vector<std::string> want = {"first line", "2.50", "0", "[Audio]\r", "volume=\"1.500000\"\r", "[Player]\r",
                                         "name=\"Kim\"\r", "", "a.txt", "b.txt", ""};
  ASSERT_GE(run.shown.size(), want.size() + 3) << run.output;
  EXPECT_EQ(std::vector<std::string>(run.shown.begin(), run.shown.begin() + long(want.size())), want) << run.output;
  const double message = std::stod(run.shown[want.size()]), input = std::stod(run.shown[want.size() + 1]);
  EXPECT_EQ(input, message + 1);
  EXPECT_EQ(run.shown[want.size() + 2], "3");
  // Headless, the dialogs are logged (under the default caption: this header names no display
  // name) and answered at once.
  EXPECT_NE(run.output.find("[Made with Kelvane] hello\nOK\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[Made with Kelvane] Name?\n\nKim\nOK\n"), std::string::npos) << run.output;
  const std::string check = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/files_game_check.py' '" +
                                       data.Path() + "/kelvane/Documents'").output;
  EXPECT_EQ(check, "notes/a.txt ok\nnotes/b.txt ok\nsettings.ini ok\n") << check;
}

}  // namespace

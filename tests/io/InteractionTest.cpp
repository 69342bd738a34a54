/*
 * Checks the script functions for message forms, keyboard, mouse, high scores and file dialogs,
 * mainly by calling them by script name through Call, Num and StrOf. Tests write g_IOKeys directly
 * to stand for held or pressed input and compare what the queries answer, while LogCapture catches
 * the notices that forms log. Key state and caption are global, so the fixture resets them around
 * each test; a test that changes another global puts it back itself.
 */
#include <cstring>

#include "FilesFixture.h"
#include "io/IO_Main.h"
#include "runner/Run_Score.h"
#include "runner/Runner_Form.h"
#include "support/LogCapture.h"

namespace {

class Interaction : public FilesWorld {
 public:
  void SetUp() override {
    FilesWorld::SetUp();
    IO_Clear();
  }
  void TearDown() override {
    IO_Clear();
    // Tests set the caption and it outlives them, so it is dropped here for the next one.
    MessageCaption_Set(nullptr);
    FilesWorld::TearDown();
  }
};

TEST_F(Interaction, BlockingFormsShowTheNoticeUnderTheCaption) {
  LogCapture log;
  g_IOKeys.held[65] = 1;
  EXPECT_EQ(Call("show_message", {S("the text")}).kind, VALUE_UNDEFINED);
  EXPECT_TRUE(log.Contains("[Made with Kelvane] 'show_message' has been deprecated on this platform.\n"
                           "Please use 'show_message_async' instead."));
  EXPECT_FALSE(log.Contains("the text"));
  EXPECT_FALSE(IO_KeyDown(65));  // the input state was cleared
  MessageCaption_Set("Quest");
  Call("get_integer", {S("a"), N(1)});
  EXPECT_TRUE(log.Contains("[Quest] 'get_integer' has been deprecated on this platform.\nPlease use 'get_integer_async' instead."));
}

TEST_F(Interaction, RegistrationTakesTheCaptionFromTheHeader) {
  // The header is global, so its name is kept and put back at the end. The checks are EXPECT, not
  // ASSERT, so a failure still reaches that last line.
  const char* saved = g_GameHeader.displayName;
  g_GameHeader.displayName = "Shown Name";
  RegisterFunctions_Interaction();
  EXPECT_STREQ(MessageCaption_Get(), "Shown Name");
  g_GameHeader.displayName = nullptr;
  RegisterFunctions_Interaction();
  EXPECT_STREQ(MessageCaption_Get(), "Made with Kelvane");
  g_GameHeader.displayName = saved;
}

TEST_F(Interaction, ShowErrorRaisesTheTextUnchanged) {
  // The text holds a percent sign and %s on purpose: passed on as a format string it would come
  // out changed.
  Call("show_error", {S("100% broken %s"), N(1)});
  EXPECT_EQ(LastError(), "100% broken %s");
}

TEST_F(Interaction, KeyboardQueries) {
  struct Case {
    double key;
    double expected;
  };
  // Key 0 answers 1 while no key is held and key 1 while some key is. Numbers outside the table,
  // such as 256 and -1, answer 0.
  for (const Case& c : std::vector<Case>{{0, 1}, {1, 0}, {65, 0}, {256, 0}, {-1, 0}})
    EXPECT_EQ(Num("keyboard_check", {N(c.key)}), c.expected) << c.key;
  g_IOKeys.held[65] = 1;
  g_IOKeys.pressed[65] = 1;
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {65, 1}, {66, 0}, {256, 0}, {-1, 0}})
    EXPECT_EQ(Num("keyboard_check", {N(c.key)}), c.expected) << c.key;
  EXPECT_EQ(Num("keyboard_check_pressed", {N(1)}), 1);
  // No released entry was set, so key 0, which stands for no key, answers 1 here.
  EXPECT_EQ(Num("keyboard_check_released", {N(0)}), 1);
  Call("keyboard_clear", {N(65)});
  EXPECT_EQ(Num("keyboard_check", {N(65)}), 0);
  Call("keyboard_set_map", {N(65), N(66)});
  EXPECT_EQ(Num("keyboard_get_map", {N(65)}), 66);
  Call("keyboard_unset_map");
  EXPECT_EQ(Num("keyboard_get_map", {N(65)}), 65);
}

TEST_F(Interaction, ScriptKeyPressesReachTheNextInputStep) {
  Call("keyboard_key_press", {N(70)});
  EXPECT_EQ(Num("keyboard_check", {N(70)}), 0);  // queued until the input step
  IO_Update();
  EXPECT_EQ(Num("keyboard_check", {N(70)}), 1);
  EXPECT_EQ(Num("keyboard_check_pressed", {N(70)}), 1);
  // A release is queued like a press, so it takes a second IO_Update to show.
  Call("keyboard_key_release", {N(70)});
  IO_Update();
  EXPECT_EQ(Num("keyboard_check", {N(70)}), 0);
  EXPECT_EQ(Num("keyboard_check_released", {N(70)}), 1);
  EXPECT_EQ(Num("keyboard_virtual_status"), 0);  // no game view
  EXPECT_EQ(Num("keyboard_virtual_height"), 0);
}

TEST_F(Interaction, MouseQueries) {
  // Buttons count from 1 and the array from 0, so index 4 answers for button 5. Button -1 asks for
  // any button and 0 for none.
  g_IOKeys.mouseHeld[0][4] = 1;  // side 2 alone
  EXPECT_EQ(Num("mouse_check_button", {N(-1)}), 1);
  EXPECT_EQ(Num("mouse_check_button", {N(0)}), 0);
  EXPECT_EQ(Num("mouse_check_button", {N(5)}), 1);
  EXPECT_EQ(Num("mouse_check_button", {N(6)}), 0);
  Call("mouse_clear", {N(-1)});
  EXPECT_EQ(Num("mouse_check_button", {N(0)}), 1);
  g_IOKeys.held[10] = 1;
  Call("io_clear");
  EXPECT_EQ(Num("keyboard_check", {N(0)}), 1);
  Call("device_mouse_dbclick_enable", {N(0)});
  EXPECT_EQ(g_IODoubleClickToRight, 0);
  Call("device_mouse_dbclick_enable", {N(1)});
}

TEST_F(Interaction, HighScoresAndTheirRows) {
  Call("highscore_clear");
  Call("highscore_add", {S("Ann"), N(50)});
  Call("highscore_add", {S("Bo"), N(70)});
  // Rows count from 1 and run from the highest score down, so Bo with 70 comes first although Ann
  // was added earlier.
  EXPECT_EQ(StrOf("highscore_name", {N(1)}), "Bo");
  EXPECT_EQ(Num("highscore_value", {N(2)}), 50);
  EXPECT_EQ(Num("highscore_value", {N(11)}), 0);
  EXPECT_EQ(StrOf("highscore_name", {N(0)}), "");

  // Static, so that the lambda below can reach it without a capture; it therefore has to be
  // emptied on each run.
  static std::vector<std::tuple<float, float, std::string>> drawn;
  drawn.clear();
  HighScore_Draw(
      0, 0, 200, 95, [](float x, float y, const char* text) { drawn.emplace_back(x, y, text); },
      [](const char* text) { return float(strlen(text)) * 10; });
  ASSERT_EQ(drawn.size(), 20u);
  // Ten rows share a height of 95, which gives whole steps of 9, and each row draws its name first
  // and its score second.
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(std::get<1>(drawn[2 * row]), float(row * 9));
    EXPECT_EQ(std::get<0>(drawn[2 * row]), 0);
  }
  EXPECT_EQ(drawn[0], std::make_tuple(0.0f, 0.0f, std::string("Bo")));
  EXPECT_EQ(drawn[1], std::make_tuple(180.0f, 0.0f, std::string("70")));  // scores end at x2
  EXPECT_EQ(std::get<1>(drawn[19]), 81);
  HighScore_Clear();
}

TEST_F(Interaction, UnsupportedDialogsGiveNothing) {
  LogCapture log;
  EXPECT_EQ(StrOf("get_open_filename", {S("*.txt"), S("a")}), "");
  EXPECT_EQ(StrOf("get_save_filename_ext", {S("*.txt"), S("a"), S("b"), S("c")}), "");
  Call("show_info");
  EXPECT_TRUE(log.Contains("show_info(str) not supported"));
  EXPECT_EQ(Num("load_info", {S("x")}), 0);
}

}  // namespace

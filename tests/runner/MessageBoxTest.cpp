/*
 * Drives message boxes through a fake dialog host and checks which answers reach the runner. Modal
 * boxes return the host's answer directly, while async alerts and questions finish later through a
 * click or press that reports a result for g_PendingDialogId. That id is the shared state: -1
 * means no request is waiting, and answering a request sets it back, so a repeated click reports
 * nothing.
 */
#include "runner/MessageBox.h"

#include <gtest/gtest.h>

#include "support/FakeRunner.h"
#include "support/LogCapture.h"

namespace {

// A host whose alerts stay open until the test presses a button.
std::string g_ShownTitle, g_ShownText;
// What the modal alert returns at once; 0 stands for OK.
int g_ModalAnswer = 0;
bool g_AsyncOpen = false, g_QuestionOpen = false;

// Only the modal callback returns an answer; the async and question ones just record that they
// were opened. The last two entries stay null.
const DialogHost kTestHost = {
    [](const char* title, const char* text) {
      g_ShownTitle = title, g_ShownText = text;
      return g_ModalAnswer;
    },
    [](const char* title, const char* text) { g_AsyncOpen = true, g_ShownTitle = title, g_ShownText = text; },
    [](const char*, const char*) { g_QuestionOpen = true; },
    nullptr,
    nullptr};

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    Dialog_InstallHost(&kTestHost);
    g_PendingDialogId = -1;
    g_AsyncOpen = g_QuestionOpen = false;
  }
  // Host, caption and pending id are globals that outlive the fixture; a caption left behind would
  // break the test that expects the default one.
  void TearDown() override {
    Dialog_InstallHost(nullptr);
    MessageCaption_Set(nullptr);
    g_PendingDialogId = -1;
  }
  FakeRunner runner;
};

TEST_F(MessageBoxTest, ShowMessageLogsThenShowsUnderTheCaption) {
  LogCapture log;
  EXPECT_STREQ(MessageCaption_Get(), "Made with Kelvane");
  MessageCaption_Set("My Game");
  g_ModalAnswer = 0;
  ShowMessage("Failed to compile the scripts.");
  EXPECT_TRUE(log.Contains("Kelvane: Failed to compile the scripts.\n"));
  EXPECT_EQ(g_ShownTitle, "My Game");
  EXPECT_EQ(g_ShownText, "Failed to compile the scripts.");
  EXPECT_EQ(MessageBox_Object().selectItem, 0);
}

TEST_F(MessageBoxTest, ModalOkLeavesAPendingAsyncRequestAlone) {
  MessageBox_ShowAsync("Title", "async text", 42);
  EXPECT_TRUE(g_AsyncOpen);
  EXPECT_EQ(g_PendingDialogId, 42);
  g_ModalAnswer = 0;
  // The modal answer is returned to the caller only: no result is queued and id 42 goes on waiting
  // for the async alert.
  EXPECT_EQ(MessageBox_Show("a runtime error"), 0);
  EXPECT_TRUE(runner.queryResults.empty());
  EXPECT_EQ(g_PendingDialogId, 42);
  // The async alert's own OK still completes its request, once.
  MessageBox_Object().AlertClicked(kAsyncAlert, 0);
  MessageBox_Object().AlertClicked(kAsyncAlert, 0);
  ASSERT_EQ(runner.queryResults.size(), 1u);
  EXPECT_EQ(runner.queryResults[0], std::make_tuple(42, 0, std::string("OK")));
  EXPECT_EQ(g_PendingDialogId, -1);
}

TEST_F(MessageBoxTest, QuestionAnswersItsRequestOnce) {
  // The question view is opened directly here, so the test supplies the request id itself.
  g_PendingDialogId = 7;
  g_QuestionView.Show("Quit?", "Really quit?");
  EXPECT_TRUE(g_QuestionOpen);
  EXPECT_FALSE(g_QuestionView.hidden);
  EXPECT_EQ(g_QuestionView.labelPrompt, "Really quit?");
  g_QuestionView.yesPressed();
  g_QuestionView.yesPressed();
  ASSERT_EQ(runner.queryResults.size(), 1u);
  EXPECT_EQ(runner.queryResults[0], std::make_tuple(7, 1, std::string("1")));
  EXPECT_TRUE(g_QuestionView.hidden);
  EXPECT_EQ(g_QuestionView.result, 1);
  g_PendingDialogId = 8;
  // The view was not shown again after the first answer, so it is the new pending id that lets
  // this press report a result.
  g_QuestionView.noPressed();
  EXPECT_EQ(runner.queryResults[1], std::make_tuple(8, 0, std::string("0")));
  EXPECT_EQ(g_QuestionView.result, 0);
}

// Uses no fixture, so no host is installed: the modal call returns 0, and the async one reports
// its OK before it returns, leaving no request open.
TEST(MessageBoxWithoutHost, AnswersOkAtOnce) {
  FakeRunner runner;
  LogCapture log;
  EXPECT_EQ(MessageBox_Show("hello"), 0);
  MessageBox_ShowAsync("T", "async", 3);
  ASSERT_EQ(runner.queryResults.size(), 1u);
  EXPECT_EQ(runner.queryResults[0], std::make_tuple(3, 0, std::string("OK")));
  EXPECT_TRUE(log.Contains("hello"));
}

}  // namespace

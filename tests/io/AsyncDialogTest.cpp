/*
 * Checks the asynchronous dialog functions from the script call to the event that carries the
 * answer. A call gets a request id and either shows its dialog through the installed host or waits
 * in a queue, while g_PendingDialogId names the one on screen. Pressing a button on a view records
 * the answer; Drain then delivers it as an event and lets the next queued dialog appear. The order
 * is therefore call, press, drain, and g_Shown keeps what the host was asked to show.
 */
#include "FilesFixture.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"

namespace {

// A host whose dialogs stay open until the test answers them.
std::vector<std::string> g_Shown;
// The four dialog callbacks append a line prefixed with the dialog's kind and give no answer, so a
// request stays pending until a test presses a button on a view.
const DialogHost kWaitingHost = {
    [](const char*, const char*) { return 0; },
    [](const char* title, const char* text) { g_Shown.push_back(std::string("message ") + title + ": " + text); },
    [](const char* title, const char* prompt) { g_Shown.push_back(std::string("question ") + title + ": " + prompt); },
    [](const char* message, const char* text) { g_Shown.push_back(std::string("input ") + message + ": " + text); },
    [](const char* user, const char* password) { g_Shown.push_back(std::string("login ") + user + "/" + password); },
};

class AsyncDialogs : public FilesWorld {
 public:
  void SetUp() override {
    FilesWorld::SetUp();
    g_Shown.clear();
    // The base world is set up first, and the caption is fixed because messages and questions are
    // shown under it, as in "message Game: 42".
    Dialog_InstallHost(&kWaitingHost);
    MessageCaption_Set("Game");
  }
  void TearDown() override {
    Dialog_InstallHost(nullptr);
    MessageCaption_Set(nullptr);
    FilesWorld::TearDown();
  }
  DrainedEvents events;
};

TEST_F(AsyncDialogs, OneDialogAtATimeOldestFirstEachWithItsOwnEvent) {
  const double first = Num("show_message_async", {N(42)});
  const double second = Num("show_message_async", {S("two")});
  EXPECT_EQ(g_Shown, (std::vector<std::string>{"message Game: 42"}));
  EXPECT_EQ(g_PendingDialogId, int32_t(first));
  EXPECT_TRUE(events.Drain().empty());  // nothing answered yet
  MessageBox_Object().AlertClicked(kAsyncAlert, 0);
  EXPECT_EQ(g_PendingDialogId, -1);
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].code, 63);
  EXPECT_EQ(drained[0].Get("id"), std::to_string(int(first)));
  EXPECT_EQ(drained[0].Get("status"), "0");
  // The second alert was shown while the first one's answer was processed.
  EXPECT_EQ(g_Shown.back(), "message Game: two");
  EXPECT_EQ(g_PendingDialogId, int32_t(second));
  MessageBox_Object().AlertClicked(kAsyncAlert, 0);
  // Drain returns the events collected so far, not just the new ones, so the second answer is at
  // index 1.
  ASSERT_EQ(events.Drain().size(), 2u);
  EXPECT_EQ(events.Drain()[1].Get("id"), std::to_string(int(second)));
  EXPECT_EQ(AsyncDialog_QueuedCount(), 0);
}

TEST_F(AsyncDialogs, TextInputAndQuestionMaps) {
  Num("get_string_async", {S("Your age?"), N(7)});
  EXPECT_EQ(g_Shown.back(), "input Your age?: 7");
  Num("get_integer_async", {S("Name?"), S("")});
  Num("show_question_async", {S("Quit?")});
  EXPECT_EQ(g_Shown.size(), 1u);  // the others wait for the first answer to be processed
  // The text goes in before okPressed, since the press takes the answer from the view.
  g_InputQueryView.textInput = "42";
  g_InputQueryView.okPressed();
  events.Drain();
  EXPECT_EQ(g_Shown.back(), "input Name?: ");
  g_InputQueryView.textInput = "abc";
  g_InputQueryView.okPressed();
  events.Drain();
  EXPECT_EQ(g_Shown.back(), "question Game: Quit?");
  g_QuestionView.noPressed();
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0].Get("result"), "42");
  EXPECT_EQ(drained[0].Get("value"), "42");
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(drained[1].Get("result"), "abc");
  // An entry that isn't a number is still delivered: result keeps the text abc and value falls to
  // 0.
  EXPECT_EQ(drained[1].Get("value"), "0");
  EXPECT_EQ(drained[2].Get("result"), "0");
  EXPECT_EQ(drained[2].Get("value"), "0");
  EXPECT_EQ(drained[2].Get("status"), "0");
}

TEST_F(AsyncDialogs, LoginSplitsAtTheUserNamesLength) {
  // Both this name and the password typed later hold a #, so cutting at the first # would yield
  // the user me instead of me#you.
  Num("get_login_async", {S("me#you"), S("secret")});
  Num("get_login_async", {S("a"), S("b")});
  EXPECT_EQ(g_Shown.back(), "login me#you/secret");
  g_LoginView.textPassword = "p#ss";
  g_LoginView.okPressed();
  events.Drain();
  EXPECT_EQ(g_Shown.back(), "login a/b");
  g_LoginView.cancelPressed();
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].Get("username"), "me#you");
  EXPECT_EQ(drained[0].Get("password"), "p#ss");
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(drained[1].Get("username"), "");
  EXPECT_EQ(drained[1].Get("password"), "");
  EXPECT_EQ(drained[1].Get("status"), "0");
}

TEST_F(AsyncDialogs, PressesWithoutAPendingAnswerCompleteNothing) {
  g_InputQueryView.okPressed();
  g_QuestionView.yesPressed();
  g_LoginView.hidden = false;
  g_LoginView.okPressed();
  EXPECT_TRUE(g_LoginView.hidden);
  InputQuery_SetResult(12345, 1, "late");  // no such request
  EXPECT_TRUE(events.Drain().empty());
}

TEST_F(AsyncDialogs, TheEndOfARunEmptiesTheQueueSoTheNextRunsDialogsAppear) {
  Num("show_message_async", {S("left open")});
  Num("show_message_async", {S("queued")});
  // One dialog is on screen and one is queued; a pending id left behind would make the next run's
  // dialog wait for an answer that never comes.
  File_CloseAll();
  EXPECT_EQ(g_PendingDialogId, -1);
  EXPECT_EQ(AsyncDialog_QueuedCount(), 0);
  g_Shown.clear();
  Num("show_message_async", {S("next run")});
  EXPECT_EQ(g_Shown, (std::vector<std::string>{"message Game: next run"}));
}

TEST_F(AsyncDialogs, WithoutAHostDialogsAreLoggedAndAnsweredAtOnce) {
  Dialog_InstallHost(nullptr);
  LogCapture log;
  Num("show_message_async", {S("hello")});
  Num("show_question_async", {S("sure?")});
  Num("get_string_async", {S("name"), S("Kim")});
  Num("get_login_async", {S("u"), S("p")});
  const auto& drained = events.Drain();
  // One drain yields all four events without a press: the message has status 0, the question
  // counts as yes, and text and login give back their defaults.
  ASSERT_EQ(drained.size(), 4u);
  EXPECT_EQ(drained[0].Get("status"), "0");
  EXPECT_EQ(drained[1].Get("result"), "1");
  EXPECT_EQ(drained[1].Get("status"), "1");
  EXPECT_EQ(drained[2].Get("result"), "Kim");
  EXPECT_EQ(drained[3].Get("username"), "u");
  EXPECT_EQ(drained[3].Get("password"), "p");
  EXPECT_TRUE(log.Contains("[Game] hello"));
  EXPECT_TRUE(log.Contains("sure?"));
}

}  // namespace

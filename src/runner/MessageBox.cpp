/*
 * Shows dialogs through a table of host functions and routes the player's answer back to the
 * asynchronous request that asked. A show function notes the request id, fills the view and calls
 * the host; the answer comes back through AlertClicked or a button method, which sends the result
 * and sets g_PendingDialogId back to -1. That id is shared by the dialog kinds, so only one
 * request can be pending at a time. The built-in host answers inside the show call, so the id and
 * the view must be ready before the host is called.
 */
#include "runner/MessageBox.h"

#include "foundation/system/DebugConsole.h"
#include "io/AsyncDialog.h"
#include "runner/RunnerSeam.h"

int32_t g_PendingDialogId = -1;
QZShowQuestion g_QuestionView;
QZInputQuery g_InputQueryView;
LoginDialog g_LoginView;

namespace {

constexpr const char* kDefaultCaption = "Made with Kelvane";
std::string g_Caption = kDefaultCaption;

int LogModal(const char* title, const char* text) {
  KV_LOG("[%s] %s\nOK\n", title, text);
  return 0;
}

void AnswerAsyncAtOnce(const char* title, const char* text) {
  LogModal(title, text);
  MessageBox_Object().AlertClicked(kAsyncAlert, 0);
}

void AnswerQuestionYes(const char* title, const char* prompt) {
  KV_LOG("[%s] %s\nYes\n", title, prompt);
  g_QuestionView.yesPressed();
}

// okPressed sends the view's textInput, which InputQuery_Show has just set to the default text, so
// the default comes back as the answer.
void AnswerInputQueryOk(const char* message, const char* defaultText) {
  KV_LOG("[%s] %s\n%s\nOK\n", MessageCaption_Get(), message, defaultText);
  g_InputQueryView.okPressed();
}

// The password parameter is unnamed because it is kept out of the log.
void AnswerLoginOk(const char* userName, const char*) {
  KV_LOG("[%s] login %s\nOK\n", MessageCaption_Get(), userName);
  g_LoginView.okPressed();
}

const DialogHost kNoHost = {LogModal, AnswerAsyncAtOnce, AnswerQuestionYes, AnswerInputQueryOk, AnswerLoginOk};
DialogHost g_Host = kNoHost;

QZShowMessage g_OwnMessage;
QZShowMessage* g_pMessage = &g_OwnMessage;

}  // namespace

// The pointer belongs to g_Caption and may dangle after the next MessageCaption_Set.
const char* MessageCaption_Get() { return g_Caption.c_str(); }
void MessageCaption_Set(const char* caption) { g_Caption = caption ? caption : kDefaultCaption; }

void Dialog_InstallHost(const DialogHost* host) {
  // The table is copied, so the caller's struct need not outlive this call. Null entries are
  // filled in below, which lets the show functions call through g_Host without a check.
  g_Host = host ? *host : kNoHost;
  if (!g_Host.showModal) g_Host.showModal = kNoHost.showModal;
  if (!g_Host.showAsync) g_Host.showAsync = kNoHost.showAsync;
  if (!g_Host.showQuestion) g_Host.showQuestion = kNoHost.showQuestion;
  if (!g_Host.showInputQuery) g_Host.showInputQuery = kNoHost.showInputQuery;
  if (!g_Host.showLogin) g_Host.showLogin = kNoHost.showLogin;
}

QZShowMessage& MessageBox_Object() { return *g_pMessage; }
// Only the pointer is kept and nothing here deletes it, so the object must live until another one
// is set.
void MessageBox_SetObject(QZShowMessage* object) { g_pMessage = object ? object : &g_OwnMessage; }

int QZShowMessage::ShowMessage(const char* text) {
  // Reset first, so a choice from an earlier box cannot be taken for this one's.
  selectItem = -1;
  AlertClicked(kModalAlert, g_Host.showModal(MessageCaption_Get(), text ? text : ""));
  return selectItem;
}

void QZShowMessage::AlertClicked(AlertKind alert, int index) {
  if (alert == kAsyncAlert && g_PendingDialogId != -1) {
    // The request gets value 0 and "OK" whatever button index the host reports; the index is kept
    // only in selectItem. Clearing the id afterwards keeps a second click from answering again.
    Runner().SetInputQueryResult(g_PendingDialogId, 0, "OK");
    g_PendingDialogId = -1;
  }
  selectItem = index;
}

void QZShowQuestion::Show(const char* title, const char* prompt) {
  labelTitle = title ? title : "";
  labelPrompt = prompt ? prompt : "";
  hidden = false;
  g_Host.showQuestion(labelTitle.c_str(), labelPrompt.c_str());
}

// The id is set first because the host may answer before Show returns.
void QZShowQuestion::Show(const char* title, const char* prompt, int32_t id) {
  g_PendingDialogId = id;
  Show(title, prompt);
}

void QZShowQuestion::Answer(int value, const char* text) {
  if (g_PendingDialogId != -1) {
    Runner().SetInputQueryResult(g_PendingDialogId, value, text);
    g_PendingDialogId = -1;
    hidden = true;
  }
  result = value;
}

void ShowMessage(const char* text) {
  KV_LOG("Kelvane: %s\n", text ? text : "");
  MessageBox_Show(text);
}

int MessageBox_Show(const char* text) { return MessageBox_Object().ShowMessage(text); }

void MessageBox_ShowAsync(const char* title, const char* message, int32_t requestId) {
  g_PendingDialogId = requestId;
  g_Host.showAsync(title ? title : "", message ? message : "");
}

void InputQuery_Show(const char* message, const char* defaultText, int32_t id) {
  g_PendingDialogId = id;
  g_InputQueryView.labelTitle = message ? message : "";
  g_InputQueryView.textInput = defaultText ? defaultText : "";
  g_InputQueryView.hidden = false;
  // Must precede the host call: okPressed sets `finished`, and with the built-in host it runs
  // inside that call.
  g_InputQueryView.finished = false;
  g_Host.showInputQuery(g_InputQueryView.labelTitle.c_str(), g_InputQueryView.textInput.c_str());
}

void QZInputQuery::okPressed() {
  if (g_PendingDialogId >= 0) {
    Runner().SetInputQueryResult(g_PendingDialogId, 1, textInput.c_str());
    g_PendingDialogId = -1;
    hidden = true;
  }
  finished = true;
}

void LoginDialog_Show(const char* userName, const char* password, int32_t id) {
  g_PendingDialogId = id;
  g_LoginView.labelTitle.clear();
  g_LoginView.textUsername = userName ? userName : "";
  g_LoginView.textPassword = password ? password : "";
  g_LoginView.hidden = false;
  g_Host.showLogin(g_LoginView.textUsername.c_str(), g_LoginView.textPassword.c_str());
}

void LoginDialog::okPressed() {
  if (g_PendingDialogId != -1) {
    // User "ann" with password "pw" gives "ann#pw" and length 3. As the split goes by length, a
    // '#' inside the user name does no harm.
    const std::string text = textUsername + "#" + textPassword;
    LoginDialog_SetResult(g_PendingDialogId, int32_t(textUsername.size()), text.c_str());
    g_PendingDialogId = -1;
  }
  hidden = true;
}

void LoginDialog::cancelPressed() {
  if (g_PendingDialogId != -1) {
    // Cancel completes the request too, with length 0 and an empty text, so the requester is not
    // left waiting.
    LoginDialog_SetResult(g_PendingDialogId, 0, "");
    g_PendingDialogId = -1;
  }
  hidden = true;
}

#include "runner/MessageBox.h"

#include "foundation/system/DebugConsole.h"
#include "runner/RunnerSeam.h"

int32_t g_PendingDialogId = -1;
QZShowQuestion g_QuestionView;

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

const DialogHost kNoHost = {LogModal, AnswerAsyncAtOnce, AnswerQuestionYes};
DialogHost g_Host = kNoHost;

QZShowMessage g_OwnMessage;
QZShowMessage* g_pMessage = &g_OwnMessage;

}  // namespace

const char* MessageCaption_Get() { return g_Caption.c_str(); }
void MessageCaption_Set(const char* caption) { g_Caption = caption ? caption : kDefaultCaption; }

void Dialog_InstallHost(const DialogHost* host) { g_Host = host ? *host : kNoHost; }

QZShowMessage& MessageBox_Object() { return *g_pMessage; }
void MessageBox_SetObject(QZShowMessage* object) { g_pMessage = object ? object : &g_OwnMessage; }

int QZShowMessage::ShowMessage(const char* text) {
  selectItem = -1;
  AlertClicked(kModalAlert, g_Host.showModal(MessageCaption_Get(), text ? text : ""));
  return selectItem;
}

void QZShowMessage::AlertClicked(AlertKind alert, int index) {
  if (alert == kAsyncAlert && g_PendingDialogId != -1) {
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

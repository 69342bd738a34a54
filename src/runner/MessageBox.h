// Texts shown to the player: the modal message box that blocks until "OK" is pressed, the
// asynchronous message alert and the question dialog, which answer their request later.
#pragma once
#include <cstdint>
#include <string>

// The id of the asynchronous request the open dialog answers; -1 when none.
extern int32_t g_PendingDialogId;

// The title of message boxes: the game's display name, "Made with Kelvane" until one is set.
const char* MessageCaption_Get();
void MessageCaption_Set(const char* caption);  // null restores the default

// How the host shows alerts. `showModal` blocks until a button is pressed and answers its
// index; `showAsync` returns at once and the host later reports the press with
// QZShowMessage::AlertClicked(kAsyncAlert, index); `showQuestion` shows the question view,
// which the host answers with yesPressed or noPressed; `showInputQuery` and `showLogin` show the
// text-input and login views, answered through their okPressed (and the login's cancelPressed)
// after the host has put the player's texts into the views' fields. Without a host, and for
// every entry a host leaves null, the dialog is logged and answered at once: an alert "OK"
// (index 0), a question yes, the text views OK with their prefilled texts.
struct DialogHost {
  int (*showModal)(const char* title, const char* text);
  void (*showAsync)(const char* title, const char* text);
  void (*showQuestion)(const char* title, const char* prompt);
  void (*showInputQuery)(const char* message, const char* defaultText);
  void (*showLogin)(const char* userName, const char* password);
};
void Dialog_InstallHost(const DialogHost* host);  // null restores the default

enum AlertKind { kModalAlert, kAsyncAlert };

class QZShowMessage {
 public:
  virtual ~QZShowMessage() = default;
  // The modal box: shows `text` under the caption and answers the pressed button's index.
  // Virtual so the studio's extension can exchange it.
  virtual int ShowMessage(const char* text);
  // A button press on one of this object's alerts. Only the asynchronous alert completes the
  // pending request; the modal box's OK leaves it alone.
  void AlertClicked(AlertKind alert, int index);

  int32_t selectItem = -1;
};

class QZShowQuestion {
 public:
  void Show(const char* title, const char* prompt);
  // Shows the question of asynchronous request `id`, which the buttons answer.
  void Show(const char* title, const char* prompt, int32_t id);
  void yesPressed() { Answer(1, "1"); }
  void noPressed() { Answer(0, "0"); }

  std::string labelTitle, labelPrompt;
  int32_t result = 0;
  bool hidden = true;

 private:
  void Answer(int value, const char* text);
};

// The text-input view: the message above a text field holding the default text, and OK.
class QZInputQuery {
 public:
  void okPressed();

  std::string labelTitle, textInput;
  bool hidden = true;
  bool finished = false;
};

// The login view: user name and password fields, OK and Cancel. OK answers "user#password" split
// at the user name's byte length.
class LoginDialog {
 public:
  void okPressed();
  void cancelPressed();

  std::string labelTitle, textUsername, textPassword;
  bool hidden = true;
};

extern QZInputQuery g_InputQueryView;
extern LoginDialog g_LoginView;
void InputQuery_Show(const char* message, const char* defaultText, int32_t id);
void LoginDialog_Show(const char* userName, const char* password, int32_t id);

// The root view controller's message box object (exchangeable) and question view.
QZShowMessage& MessageBox_Object();
void MessageBox_SetObject(QZShowMessage* object);  // null restores the engine's own
extern QZShowQuestion g_QuestionView;

// Writes "Kelvane: %s\n" to the console, then shows the modal box; returns when it is closed.
void ShowMessage(const char* text);
int MessageBox_Show(const char* text);
// Notes `requestId` as pending and shows an alert with one "OK" button; returns at once.
void MessageBox_ShowAsync(const char* title, const char* message, int32_t requestId);

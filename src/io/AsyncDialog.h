// Asynchronous dialogs: text input, question, message and login requests that do not block the
// game. Each is a pending asynchronous request that also waits in the dialog queue; the dialogs
// are shown one at a time, oldest first; the player's answer completes the request, and the next
// asynchronous step raises the "Dialog" event (63) with the answer's map and shows the next one.
#pragma once
#include <cstdint>

#include "io/AsyncRequest.h"

constexpr int32_t kDialogEvent = 63;

enum AsyncDialogKind : int32_t { kDialogInputQuery = 0, kDialogQuestion = 1, kDialogMessage = 2, kDialogLogin = 3 };

struct AsyncDialogRequest : HTTP_REQ_CONTEXT {
  AsyncDialogRequest(int32_t kind, const char* first, const char* second, const char* third);
  ~AsyncDialogRequest() override;

  AsyncDialogRequest* nextDialog = nullptr;  // the next newer request of the queue
  char* firstText = nullptr;
  char* secondText = nullptr;
  char* thirdText = nullptr;
  int32_t dialogKind = 0;
};

// Each makes a request, queues it (showing it at once when no dialog waits) and returns its id.
int32_t AsyncDialog_InputQuery(const char* caption, const char* message, const char* defaultText);
int32_t AsyncDialog_Question(const char* caption, const char* question);
int32_t AsyncDialog_Message(const char* caption, const char* message);
int32_t AsyncDialog_Login(const char* userName, const char* password);
// Shows the oldest request still queued; nothing when the queue is empty.
void AsyncDialog_ShowOldest();
// The end of a run: the queue forgets its requests (the pending list frees them) and no answer is
// awaited any more.
void AsyncDialog_ForgetAll();
// The requests queued, oldest first (for tests and the debugger).
int32_t AsyncDialog_QueuedCount();

// Answers: the text is copied; an id that is not pending is ignored.
void InputQuery_SetResult(int32_t id, int32_t status, const char* text);
// A login answer: text is "user#password" with the user name's byte length as split (0 after
// Cancel); the status is 1 after OK, 0 after Cancel.
void LoginDialog_SetResult(int32_t id, int32_t split, const char* text);

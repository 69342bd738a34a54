/*
 * Turns dialog calls into asynchronous requests and has the dialogs answered in turn. Create puts
 * a request at the front of g_DialogQueue and shows it if the queue was empty. A request sits in
 * two lists, the pending list through next and the dialog queue through nextDialog. The SetResult
 * functions find it by id and store the answer; Process later builds the event map, unqueues the
 * request and shows the next, so an answered request keeps its place until then.
 */
#include "io/AsyncDialog.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "runner/MessageBox.h"

namespace {

AsyncDialogRequest* g_DialogQueue = nullptr;  // the newest request; the oldest is the last

char* Copy(const char* text) {
  if (!text) return nullptr;
  const size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(malloc(size));
  memcpy(copy, text, size);
  return copy;
}

// The caller must hold HttpMutex for as long as it uses the result. Completed requests are passed
// over, so a second answer to the same id finds nothing.
HTTP_REQ_CONTEXT* FindPending(int32_t id) {
  for (HTTP_REQ_CONTEXT* c = HttpList_Head(); c; c = c->next)
    if (c->id == id && c->state != kHttpComplete) return c;
  return nullptr;
}

void Unqueue(int32_t id) {
  // Walking the links lets the head be removed like any other entry. An id that is not queued
  // changes nothing.
  for (AsyncDialogRequest** link = &g_DialogQueue; *link; link = &(*link)->nextDialog) {
    if ((*link)->id != id) continue;
    *link = (*link)->nextDialog;
    return;
  }
}

// The answer's text as the map sees it: dataSize bytes of the data block.
std::string Answer(const HTTP_REQ_CONTEXT* c, int32_t length) {
  // strnlen stops at the first zero byte, so a length may count the terminator: "yes" with length
  // 4 gives three characters.
  if (!c->data || length <= 0) return "";
  return std::string(reinterpret_cast<const char*>(c->data), strnlen(reinterpret_cast<const char*>(c->data), size_t(length)));
}

int32_t Process(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex) {
  auto* request = static_cast<AsyncDialogRequest*>(context);
  const double id = request->id, status = request->status;
  switch (request->dialogKind) {
    case kDialogMessage:
      *mapIndex = CreateDsMap(2, "id", id, nullptr, "status", status, nullptr);
      break;
    case kDialogLogin: {
      const std::string user = Answer(request, request->dataSize);
      std::string password;
      // For "bob#pw" the split is 3 and the capacity 7. LoginDialog_SetResult has put a zero byte
      // at 3, so the user name is "bob" and the password is read from 4, at most 3 bytes, giving
      // "pw".
      if (request->dataSize + 1 < request->dataCapacity) {
        const char* after = reinterpret_cast<const char*>(request->data) + request->dataSize + 1;
        password.assign(after, strnlen(after, size_t(request->dataCapacity - request->dataSize - 1)));
      }
      *mapIndex = CreateDsMap(4, "id", id, nullptr, "username", 0.0, user.c_str(), "password", 0.0, password.c_str(),
                              "status", status, nullptr);
      break;
    }
    default: {
      const std::string text = Answer(request, request->dataSize);
      *mapIndex = CreateDsMap(4, "id", id, nullptr, "result", 0.0, text.c_str(), "value", atof(text.c_str()), nullptr,
                              "status", status, nullptr);
      break;
    }
  }
  // This must come first, or AsyncDialog_ShowOldest could pick the answered dialog again.
  Unqueue(request->id);
  AsyncDialog_ShowOldest();
  return kDialogEvent;
}

int32_t Create(int32_t kind, const char* first, const char* second, const char* third) {
  const bool wasEmpty = g_DialogQueue == nullptr;
  auto* request = new AsyncDialogRequest(kind, first, second, third);
  request->nextDialog = g_DialogQueue;
  g_DialogQueue = request;
  const int32_t id = request->id;
  if (wasEmpty) AsyncDialog_ShowOldest();
  return id;
}

// Takes over the answer text as the request's data.
void Complete(HTTP_REQ_CONTEXT* c, int32_t status, const char* text, int32_t size) {
  const size_t length = text ? strlen(text) : 0;
  auto* data = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(length + 1));
  if (length) memcpy(data, text, length);
  data[length] = 0;
  KV_FREE(c->data);
  c->data = data;
  c->dataCapacity = int32_t(length + 1);
  // The capacity covers the whole text and its terminator; the size is the caller's, the text
  // length plus one for an input query, the split for a login.
  c->dataSize = size;
  c->status = status;
  // Set last: whoever sees the complete state may read data, size and status at once.
  c->state = kHttpComplete;
}

}  // namespace

AsyncDialogRequest::AsyncDialogRequest(int32_t kind, const char* first, const char* second, const char* third)
    : HTTP_REQ_CONTEXT(nullptr, 0, Process, nullptr, nullptr, false),
      firstText(Copy(first)),
      secondText(Copy(second)),
      thirdText(Copy(third)),
      dialogKind(kind) {
  // The parameter hides the base's field, hence this->; the dialog's own kind is in dialogKind.
  this->kind = 1;
}

AsyncDialogRequest::~AsyncDialogRequest() {
  free(firstText);
  free(secondText);
  free(thirdText);
}

int32_t AsyncDialog_InputQuery(const char* caption, const char* message, const char* defaultText) {
  return Create(kDialogInputQuery, caption, message, defaultText);
}
int32_t AsyncDialog_Question(const char* caption, const char* question) {
  return Create(kDialogQuestion, caption, question, nullptr);
}
int32_t AsyncDialog_Message(const char* caption, const char* message) {
  return Create(kDialogMessage, caption, message, nullptr);
}
int32_t AsyncDialog_Login(const char* userName, const char* password) {
  return Create(kDialogLogin, userName, password, nullptr);
}

void AsyncDialog_ShowOldest() {
  // New requests enter at the front, so the oldest is at the end. The dialog gets the request's
  // id, which its answer must bring back.
  AsyncDialogRequest* oldest = g_DialogQueue;
  if (!oldest) return;
  while (oldest->nextDialog) oldest = oldest->nextDialog;
  switch (oldest->dialogKind) {
    case kDialogInputQuery: InputQuery_Show(oldest->secondText, oldest->thirdText, oldest->id); break;
    case kDialogQuestion: g_QuestionView.Show(oldest->firstText, oldest->secondText, oldest->id); break;
    case kDialogMessage: MessageBox_ShowAsync(oldest->firstText, oldest->secondText, oldest->id); break;
    case kDialogLogin: LoginDialog_Show(oldest->firstText, oldest->secondText, oldest->id); break;
    default: break;
  }
}

void AsyncDialog_ForgetAll() {
  g_DialogQueue = nullptr;
  g_PendingDialogId = -1;
}

int32_t AsyncDialog_QueuedCount() {
  int32_t n = 0;
  for (const AsyncDialogRequest* r = g_DialogQueue; r; r = r->nextDialog) ++n;
  return n;
}

void InputQuery_SetResult(int32_t id, int32_t status, const char* text) {
  ScopedLock lock(HttpMutex());
  if (HTTP_REQ_CONTEXT* c = FindPending(id)) Complete(c, status, text, int32_t(text ? strlen(text) : 0) + 1);
}

void LoginDialog_SetResult(int32_t id, int32_t split, const char* text) {
  ScopedLock lock(HttpMutex());
  HTTP_REQ_CONTEXT* c = FindPending(id);
  if (!c) return;
  // Scripts test the status for non-zero after OK: 1 after OK, 0 after Cancel.
  Complete(c, split != 0 || (text && *text) ? 1 : 0, text, split);
  // With "#pw" the split is 0: nothing is cut, the user name is empty and the password starts at
  // 1.
  if (split > 0 && split < c->dataCapacity) c->data[split] = 0;
}

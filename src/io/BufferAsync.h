// Asynchronous buffer saves and loads. A call records what to do and returns a request id at
// once; the request waits on the pending list of asynchronous requests, whose next drain (the
// frame's asynchronous step) does all its file work in the request's first poll and then runs
// its completion in the same pass: by default the Save-Load event (72) {"id", "status",
// "error"}. Saves copy the bytes at the time of the call; loads hold a reference on their
// buffer until the completion has run. Several saves or several loads may be gathered between
// buffer_async_group_begin and buffer_async_group_end into one request, whose group name is a
// folder of the save area.
#pragma once
#include <cstdint>

#include "io/AsyncRequest.h"

struct RValue;

// One file of a request.
struct AsyncSaveLoadRequest {
  AsyncSaveLoadRequest* next = nullptr;
  int32_t bufferIndex = -1;
  char* fileName = nullptr;
  uint8_t* data = nullptr;  // saves: the bytes to write, copied at the call
  int32_t size = 0;         // saves: bytes in data; loads: bytes to take (-1 all)
  int32_t offset = 0;       // saves: start in the buffer; loads: where the bytes go
  void* userData = nullptr;
};

struct ASYNC_SAVE_LOAD_REQ_CONTEXT;
using AsyncSaveLoadContext = ASYNC_SAVE_LOAD_REQ_CONTEXT;
// An engine caller's completion, run by the drain in place of the default one: the event code
// to raise with the {"id", "status", "error"} map, or -1 when it reports for itself.
using AsyncSaveLoadCallback = int32_t (*)(ASYNC_SAVE_LOAD_REQ_CONTEXT* request);

struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  ASYNC_SAVE_LOAD_REQ_CONTEXT(HttpProcessFn processFn, void* user);
  // Frees every file node with its name and data, and the group name.
  ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
  // The poll: every file read or written, then the state complete.
  static void Process(HTTP_REQ_CONTEXT* context);

  AsyncSaveLoadRequest* requests = nullptr;  // most recent first
  char* groupName = nullptr;
  uint8_t isSave = 0;
  int32_t resultStatus = 1;  // 0 as soon as one file failed
  int32_t resultError = 0;
  uint8_t fromGroupEnd = 0;
  uint8_t noGroupFolder = 0;  // files use their plain names
  void* options = nullptr;
  AsyncSaveLoadCallback callback = nullptr;  // null: the default completion
};

// (buffer index, file name, offset, size, completion or null, user data, options, group flag,
// group name or null) -> request id; -1 after a runtime error, or while the node waits for its
// group's end.
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName);
int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName);
// Whether a buffer_async_group_begin group is open.
bool Buffer_IsAsyncGroupOpen();

// buffer_async_group_begin: raises "only one buffer group at a time" or "Group name should not
// contain whitespace or slash characters." instead of opening the group.
void BufferAsync_GroupBegin(const char* name);
// buffer_async_group_end: the request id, or -1.
int32_t BufferAsync_GroupEnd();
// buffer_async_group_option: 1 for the options that answer so, else 0.
int32_t F_BUFFER_Async_Group_Option(const char* option, RValue* value);
// The stored "accountindex" (-1 after each group end).
int32_t BufferAsync_AccountIndex();
// Drops an open group and its queued nodes (end of a run, tests); the loads' counts go back.
void BufferAsync_Reset();

// Asynchronous buffer saves and loads. A call records what to do and returns a request id at
// once; the file work runs on the main thread in the next pass of the main-thread job queue
// (the frame's spare time), and then the request's completion routine. Saves copy the bytes at
// the time of the call; loads hold a reference on their buffer until the completion has run.
#pragma once
#include <cstdint>

// One file of a request.
struct AsyncSaveLoadRequest {
  AsyncSaveLoadRequest* next = nullptr;
  int32_t bufferIndex = -1;
  char* fileName = nullptr;
  uint8_t* data = nullptr;  // saves: the bytes to write
  int32_t size = 0;         // saves: bytes in data; loads: bytes to take (-1 all)
  int32_t offset = 0;       // saves: start in the buffer; loads: where the bytes go
  void* userData = nullptr;
};

struct AsyncSaveLoadContext;
// The completion: the event code to post (72 posts {"id", "status", "error"}), or -1 when the
// routine reports for itself.
using AsyncSaveLoadCallback = int32_t (*)(AsyncSaveLoadContext* request);

struct AsyncSaveLoadContext {
  int32_t id = -1;
  AsyncSaveLoadRequest* requests = nullptr;
  bool isSave = false;
  int32_t resultStatus = 1;  // 0 as soon as one file failed
  int64_t bytes = 0;         // bytes read or written
  AsyncSaveLoadCallback callback = nullptr;
};

// (buffer index, file name, offset, size, completion or null for the default, user data,
// options, group flag, group name) -> request id, or -1 after a runtime error.
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName);
int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName);
// Whether a buffer_async_group_begin group is open (groups are not built yet: never).
bool Buffer_IsAsyncGroupOpen();

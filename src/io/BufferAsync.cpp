#include "io/BufferAsync.h"

#include <algorithm>
#include <cstring>
#include <atomic>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/threads/JobManager.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"

namespace {

constexpr int32_t kEventSaveLoad = 72;
std::atomic<int32_t> g_NextId{1};

void Destroy(AsyncSaveLoadContext* context) {
  for (AsyncSaveLoadRequest* r = context->requests; r;) {
    AsyncSaveLoadRequest* next = r->next;
    KV_FREE(r->fileName);
    KV_FREE(r->data);
    delete r;
    r = next;
  }
  delete context;
}

void SaveFiles(AsyncSaveLoadContext* context) {
  for (AsyncSaveLoadRequest* r = context->requests; r; r = r->next) {
    if (LoadSave_WriteFile(r->fileName, r->data, r->size)) context->bytes += r->size;
    else context->resultStatus = 0;
  }
}

void LoadFiles(AsyncSaveLoadContext* context) {
  for (AsyncSaveLoadRequest* r = context->requests; r; r = r->next) {
    int64_t length = 0;
    uint8_t* file = LoadSave_SaveFileExists(r->fileName) ? LoadSave_ReadSaveFile(r->fileName, &length)
                                                         : LoadSave_ReadBundleFile(r->fileName, &length);
    if (!file) {
      context->resultStatus = 0;
      continue;
    }
    const int64_t count = r->size < 0 ? length : std::min<int64_t>(r->size, length);
    if (IBuffer* buffer = Buffer_Get(r->bufferIndex)) buffer->CopyMemoryToBuffer(file, count, r->offset);
    context->bytes += count;
    KV_FREE(file);
  }
}

int32_t DefaultCompletion(AsyncSaveLoadContext* context) {
  if (!context->isSave)
    for (AsyncSaveLoadRequest* r = context->requests; r; r = r->next)
      if (!Buffer_DecRef(r->bufferIndex))
        g_pConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", r->bufferIndex);
  return kEventSaveLoad;
}

// The main-thread job: the file work, then the completion and its event.
void Process(void* data) {
  auto* context = static_cast<AsyncSaveLoadContext*>(data);
  if (context->isSave) SaveFiles(context);
  else LoadFiles(context);
  const int32_t event = (context->callback ? context->callback : DefaultCompletion)(context);
  if (event >= 0) {
    const int32_t map = CreateDsMap(3, "id", double(context->id), nullptr, "status", double(context->resultStatus),
                                    nullptr, "error", 0.0, nullptr);
    AsyncEventMap_Post(map, event);
  }
  Destroy(context);
}

int32_t Submit(bool isSave, AsyncSaveLoadRequest* request, AsyncSaveLoadCallback callback) {
  auto* context = new AsyncSaveLoadContext;
  context->id = g_NextId.fetch_add(1);
  context->requests = request;
  context->isSave = isSave;
  context->callback = callback;
  const int32_t id = context->id;
  if (!g_pJobManager || g_pJobManager->SubmitJob(Process, nullptr, context, -1, nullptr, 0, true) < 0) {
    if (!isSave) Buffer_DecRef(request->bufferIndex);
    Destroy(context);
    return -1;
  }
  return id;
}

AsyncSaveLoadRequest* NewRequest(int32_t index, const char* fileName, void* userData) {
  if (!Buffer_Get(index)) {
    Foundation_RaiseError("Illegal Buffer Index %d", index);
    return nullptr;
  }
  auto* request = new AsyncSaveLoadRequest;
  request->bufferIndex = index;
  request->fileName = String_Duplicate(fileName ? fileName : "");
  request->userData = userData;
  return request;
}

}  // namespace

int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void*, bool, const char*) {
  AsyncSaveLoadRequest* request = NewRequest(index, fileName, userData);
  if (!request) return -1;
  const IBuffer* buffer = Buffer_Get(index);
  const int32_t start = std::clamp(offset, 0, buffer->m_UsedSize);
  int64_t count = size;
  if (size < 0 || int64_t(start) + size > buffer->m_UsedSize) count = buffer->m_UsedSize - start;
  request->offset = start;
  request->size = int32_t(count);
  request->data = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(count) + 1));
  if (count) memcpy(request->data, buffer->m_pData + start, size_t(count));
  return Submit(true, request, callback);
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void*, bool, const char*) {
  AsyncSaveLoadRequest* request = NewRequest(index, fileName, userData);
  if (!request) return -1;
  Buffer_AddRef(index);
  request->offset = offset < 0 ? 0 : offset;
  request->size = size;
  return Submit(false, request, callback);
}

bool Buffer_IsAsyncGroupOpen() { return false; }

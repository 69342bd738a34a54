/*
 * Steps image loads through a numbered state machine, with ProcessAsyncLoads advancing each queued
 * request by one state per pass. States 1, 3 and 5 wait: the sprite code, WaitForReads and
 * DecodesDone move them on. State 6 builds the sprite, and a request that reaches 11 is unlinked
 * and deleted. Jobs and callbacks carry an id instead of a pointer and look it up under the
 * manager's lock, so a request that has gone is simply not found.
 */
#include "graphics/AsyncTextureLoad.h"

#include <cstring>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/JobManager.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureGroups.h"
#include "io/AsyncRequest.h"
#include "io/LoadSave.h"

bool (*g_pfnBuildSpriteFromAsyncLoad)(AsyncTextureLoad*) = nullptr;
bool (*g_pfnSpriteExists)(int32_t) = nullptr;

namespace {

int32_t g_NextAsyncLoadId = 0;
constexpr int32_t kImageLoadedEvent = 60;

// Request 5, file 2 packs to 0x0000000500000002. The uint32_t cast stops a negative file number
// from sign-extending over the id half.
uint64_t Pack(int32_t id, int32_t file) { return uint64_t(uint32_t(id)) << 32 | uint32_t(file); }

// Finds the request and file slot a callback is for; under the manager's mutex.
AsyncTextureLoad* Lookup(uint64_t user, int32_t* file) {
  TextureLoadManager* m = g_pTextureLoadManager;
  AsyncTextureLoad* r = m ? m->FindAsyncLoad(int32_t(user >> 32)) : nullptr;
  *file = int32_t(uint32_t(user));
  // The tables exist only from state 2 on; a callback without them, or with a file number out of
  // range, is treated as if its request were gone.
  if (r && (*file < 0 || *file >= r->fileCount || !r->fileData)) return nullptr;
  return r;
}

// Waits (by resubmitting itself) until every read has arrived, then moves the request on.
void WaitForReads(void* context) {
  const auto id = int32_t(reinterpret_cast<intptr_t>(context));
  TextureLoadLock lock;
  AsyncTextureLoad* r = g_pTextureLoadManager ? g_pTextureLoadManager->FindAsyncLoad(id) : nullptr;
  if (!r) return;
  if (r->pending > 0) {
    // Resubmitting instead of blocking frees the worker and releases the lock, which StoreFile
    // needs to lower pending.
    if (g_pJobManager) g_pJobManager->SubmitJob(WaitForReads, nullptr, context, -1, nullptr, 0, false);
    return;
  }
  // Only a third option of 1 decodes here (state 4); otherwise the undecoded file bytes go
  // straight to the build in state 6.
  r->state = r->options[2] == 1 ? 4 : 6;
}

void DecodesDone(void* context) {
  const auto id = int32_t(reinterpret_cast<intptr_t>(context));
  TextureLoadLock lock;
  AsyncTextureLoad* r = g_pTextureLoadManager ? g_pTextureLoadManager->FindAsyncLoad(id) : nullptr;
  if (r) r->state = 6;
}

char* CopyText(const char* t) {
  const size_t n = strlen(t) + 1;
  auto* c = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(c, t, n);
  return c;
}

}  // namespace

AsyncTextureLoad::AsyncTextureLoad(const char* n, int32_t s, int32_t f, int32_t o0, int32_t o1, int32_t o2)
    : id(g_NextAsyncLoadId++), sprite(s), frames(f < 0 ? 0 : f), options{o0, o1, o2} {
  if (g_NextAsyncLoadId < 0) g_NextAsyncLoadId = 0;
  name = CopyText(n ? n : "");
}

AsyncTextureLoad::~AsyncTextureLoad() {
  KV_FREE(name);
  // Entries go before the arrays that hold them. After a handover the file bytes and the download
  // are no longer this object's to free, but decoded pixels are released either way.
  for (int32_t i = 0; i < fileCount; ++i) {
    if (files) KV_FREE(files[i]);
    if (pixels) FreeImagePixels(pixels[i]);
    if (fileData && !handedOver) KV_FREE(fileData[i]);
  }
  KV_FREE(files);
  KV_FREE(fileData);
  KV_FREE(fileSizes);
  KV_FREE(pixels);
  KV_FREE(widths);
  KV_FREE(heights);
  if (!handedOver) KV_FREE(downloaded);
}

void AsyncTextureLoad::SetFiles(const char* const* names, int32_t count) {
  // Copies the names only; the data, size and pixel tables are made in state 2.
  files = static_cast<char**>(KV_ALLOC(sizeof(char*) * size_t(count > 0 ? count : 1)));
  for (int32_t i = 0; i < count; ++i) files[i] = CopyText(names[i] ? names[i] : "");
  fileCount = count;
}

// Takes ownership of data: it is kept in the slot, or freed if the request is gone. A null result
// still lowers pending, since WaitForReads needs failed files accounted for too.
void AsyncTextureLoad_StoreFile(uint8_t* data, int64_t size, void* user) {
  TextureLoadLock lock;
  int32_t file;
  AsyncTextureLoad* r = Lookup(uint64_t(reinterpret_cast<uintptr_t>(user)), &file);
  if (!r) {
    KV_FREE(data);
    return;
  }
  r->fileData[file] = data;
  r->fileSizes[file] = data ? int32_t(size) : 0;
  --r->pending;
}

void AsyncTextureLoad_StorePixels(uint8_t* pixels, int32_t width, int32_t height, uint64_t user) {
  TextureLoadLock lock;
  int32_t file;
  AsyncTextureLoad* r = Lookup(user, &file);
  if (!r) {
    FreeImagePixels(pixels);
    return;
  }
  r->pixels[file] = pixels;
  r->widths[file] = width;
  r->heights[file] = height;
}

void AsyncTextureLoad_PostEvent(const AsyncTextureLoad* r, int32_t status) {
  const int32_t map = CreateDsMap(4, "filename", 0.0, r->name, "id", double(r->sprite), nullptr, "http_status",
                                  double(r->httpStatus), nullptr, "status", double(status), nullptr);
  AsyncEvent_PostDsMap(map, kImageLoadedEvent);
}

void AsyncTextureLoad::Process(TextureLoadManager* manager, AsyncTextureLoad* r, bool async) {
  // The synchronous form loops until a waiting state or 11 returns; the bound keeps a cycle of
  // states from running forever.
  for (int steps = 0; steps < 32; ++steps) {
    const int32_t state = r->state;
    switch (state) {
      case 0:
        r->state = 1;
        if (async) {
          manager->AddAsyncLoad(r);
          return;
        }
        break;
      case 1: return;  // the sprite code moves it on
      case 2: {
        if (r->cancelled) { r->state = 9; break; }
        if (r->spriteDeleted) { r->state = 8; break; }
        if (!r->context || r->fileCount <= 0) { r->state = 12; break; }
        const auto n = size_t(r->fileCount);
        r->fileData = static_cast<uint8_t**>(KV_ALLOC(sizeof(uint8_t*) * n));
        r->fileSizes = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * n));
        r->pixels = static_cast<uint8_t**>(KV_ALLOC(sizeof(uint8_t*) * n));
        r->widths = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * n));
        r->heights = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * n));
        // Set to the full count before the first read starts, because callbacks lower it as soon
        // as they run.
        r->pending = r->fileCount;
        for (int32_t i = 0; i < r->fileCount; ++i) {
          const char* file = r->files[i];
          void* user = reinterpret_cast<void*>(uintptr_t(Pack(r->id, i)));
          int64_t size = 0;
          if (LoadSave_SaveFileExists(file)) {
            uint8_t* bytes = LoadSave_ReadSaveFile(file, &size);
            // StoreFile lowers pending itself, so only a failed read is counted off here.
            if (bytes) AsyncTextureLoad_StoreFile(bytes, size, user);
            else --r->pending;
          } else if (!LoadSave_BundleFileExists(file)) {
            --r->pending;  // in neither area: skipped
          } else if (!LoadSave_ReadFileWithCallback(file, AsyncTextureLoad_StoreFile, user)) {
            uint8_t* bytes = LoadSave_ReadBundleFile(file, &size);
            if (bytes) AsyncTextureLoad_StoreFile(bytes, size, user);
            else --r->pending;
          }
        }
        // Written before the submit: WaitForReads replaces it with 4 or 6, and a later 3 would
        // overwrite that and strand the request.
        r->state = 3;
        if (!g_pJobManager ||
            g_pJobManager->SubmitJob(WaitForReads, nullptr, reinterpret_cast<void*>(intptr_t(r->id)), -1, nullptr, 0, false) < 0)
          r->state = 13;
        break;
      }
      case 3: return;
      case 4: {
        if (r->cancelled) { r->state = 9; break; }
        if (r->spriteDeleted) { r->state = 8; break; }
        if (!r->context || r->fileCount <= 0) { r->state = 12; break; }
        if (!g_pJobManager) { r->state = 14; break; }
        r->jobToken = g_pJobManager->NewTaskToken();
        for (int32_t i = 0; i < r->fileCount; ++i) {
          const uint8_t* d = r->fileData[i];
          const int32_t n = r->fileSizes[i];
          // A file without bytes, or of a kind not listed below, starts no decode and does not
          // fail the request at this point.
          if (!d || n <= 0) continue;
          bool (*start)(const void*, uint32_t, ImageDecodedFn, uint64_t, int32_t, bool) = nullptr;
          switch (Image_Identify(d, n)) {
            case ImageKind::GIF: start = ReadGIFAsync; break;
            case ImageKind::PNG: start = ReadPNGAsync; break;
            case ImageKind::QOIF: start = ReadQOIFAsync; break;
            case ImageKind::JPEG: start = ReadJPEGAsync; break;
            default: break;
          }
          if (start) start(d, uint32_t(n), AsyncTextureLoad_StorePixels, Pack(r->id, i), r->jobToken, true);
        }
        // DecodesDone is submitted with the token the decodes were started with, which ties the
        // move to state 6 to them.
        const int32_t token = r->jobToken;
        g_pJobManager->ReleaseTaskToken(token);
        r->state = 5;
        if (g_pJobManager->SubmitJob(DecodesDone, nullptr, reinterpret_cast<void*>(intptr_t(r->id)), -1, &token, 1, false) < 0)
          r->state = 14;
        break;
      }
      case 5: return;
      case 6:
        if (r->cancelled) { r->state = 9; break; }
        if (r->spriteDeleted) { r->state = 8; break; }
        if (!g_pfnSpriteExists || !g_pfnSpriteExists(r->sprite)) { r->state = 12; break; }
        r->state = g_pfnBuildSpriteFromAsyncLoad && g_pfnBuildSpriteFromAsyncLoad(r) ? 7 : 15;
        break;
      case 7:
        AsyncTextureLoad_PostEvent(r, 0);
        r->handedOver = 1;
        r->state = 11;
        break;
      case 8:
        AsyncTextureLoad_PostEvent(r, -2);
        r->state = 11;
        break;
      // A cancelled request ends without an event, unlike one whose sprite was deleted, which
      // reports -2.
      case 9: r->state = 11; break;
      case 12: case 13: case 14: case 15:
        // States 12 to 15 become statuses -3 to -6: state 14 gives -3 - (14 - 12) = -5.
        AsyncTextureLoad_PostEvent(r, -3 - (state - 12));
        r->state = 10;
        break;
      case 10: r->state = 11; break;
      default: return;  // 11: finished
    }
    if (async) return;
  }
}

// ---- the manager's list of these requests ------------------------------------------------------

void TextureLoadManager::AddAsyncLoad(AsyncTextureLoad* r) {
  TextureLoadLock lock;
  r->previous = asyncTail;
  r->next = nullptr;
  (asyncTail ? asyncTail->next : asyncHead) = r;
  asyncTail = r;
  ++asyncCount;
}

AsyncTextureLoad* TextureLoadManager::FindAsyncLoad(int32_t id) {
  TextureLoadLock lock;
  for (AsyncTextureLoad* r = asyncHead; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

void TextureLoadManager::CancelAsyncLoad(int32_t sprite) {
  TextureLoadLock lock;
  // Only flags the requests. States 2, 4 and 6 act on the flag, so a request waiting on reads or
  // decodes keeps its buffers until those are done.
  for (AsyncTextureLoad* r = asyncHead; r; r = r->next)
    if (r->sprite == sprite) r->spriteDeleted = 1;
}

void TextureLoadManager::ProcessAsyncLoads() {
  for (AsyncTextureLoad* r = asyncHead; r;) {
    // Saved first because r may be deleted below.
    AsyncTextureLoad* next = r->next;
    // Held through the whole step, deletion included, so a callback cannot be storing into r while
    // it is freed. StoreFile and FindAsyncLoad take it again on this thread, so the lock has to be
    // re-entrant.
    TextureLoadLock lock;
    AsyncTextureLoad::Process(this, r, true);
    if (r->state == 11) {
      (r->previous ? r->previous->next : asyncHead) = r->next;
      (r->next ? r->next->previous : asyncTail) = r->previous;
      --asyncCount;
      delete r;
    }
    r = next;
  }
}

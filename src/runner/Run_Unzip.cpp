#include "runner/Run_Unzip.h"

#include <strings.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/JobManager.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/SafePath.h"
#include "io/Buffer.h"
#include "io/BufferAsync.h"
#include "io/LoadSave.h"
#include "vm/VM_Error.h"

namespace {

constexpr size_t kLongestPath = 1023;
constexpr size_t kReadPiece = 64 * 1024;

// An archive open over bytes in memory. The bytes stay with the caller.
struct Archive {
  zip_t* zip = nullptr;
  explicit Archive(const uint8_t* data, int64_t length) {
    zip_error_t error;
    zip_error_init(&error);
    if (zip_source_t* source = zip_source_buffer_create(data, zip_uint64_t(length), 0, &error)) {
      zip = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!zip) zip_source_free(source);
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (zip) zip_discard(zip);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

// The archive file whole, from the memory manager (freed by the caller), or null.
uint8_t* ReadArchive(const char* path, int64_t* length) { return path ? ReadWholeFile(path, length) : nullptr; }

// Where an entry goes, or "" when it must not be written (logged). A name that libzip cannot give
// back (null) counts as empty.
std::string EntryPath(const char* folder, const char* name) {
  if (!name) name = "";
  std::string full = std::string(folder) + "/" + name;
  if (full.size() > kLongestPath) {
    g_pConsole->Output("UNZIP: Entry path too long, ignored: %s\n", full.c_str());
    return {};
  }
  // The name's own steps are checked too, so a name can never climb out however the folder is
  // spelled.
  if (!Unzip_IsSafeEntryPath(folder, full.c_str()) || Path_ClimbsOut(name)) {
    g_pConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
    return {};
  }
  return full;
}

zip_uint64_t EntrySize(zip_t* zip, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  return zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

// Reads at most `size` bytes of the entry (its declared size) and hands them out piece by piece.
// A short read is reported and what was read stands.
template <class Sink>
bool ReadEntry(zip_t* zip, zip_uint64_t index, zip_uint64_t size, Sink sink) {
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  std::vector<uint8_t> piece(size_t(std::min<zip_uint64_t>(size, kReadPiece)));
  zip_uint64_t done = 0;
  bool ok = true;
  while (file && done < size) {
    const zip_int64_t n = zip_fread(file, piece.data(), std::min<zip_uint64_t>(size - done, piece.size()));
    if (n <= 0) break;
    if (!sink(piece.data(), size_t(n))) ok = false;
    done += zip_uint64_t(n);
  }
  if (file) zip_fclose(file);
  if (done < size) printf("read underflow detected\n");
  return ok;
}

// ---- The asynchronous form ----

struct UnzipFile {
  std::string path;
  int32_t buffer;  // -1 when none could be made
  int32_t word;
};

struct UnzipJob {
  int32_t id = -1;
  std::string zipName, folder;
  int32_t source = -1;          // the buffer the archive is loaded into
  IBuffer* sourceBuffer = nullptr;  // looked up on the main thread, held by a use count
  std::atomic<int32_t> pending{0};
  int32_t fileCount = 0;
  int32_t status = 0;
  std::vector<UnzipFile> files;
};

struct FileSave {
  UnzipJob* job;
  size_t file;
};

bool Submit(JobRoutine routine, void* context, bool onMainThread) {
  return g_pJobManager && g_pJobManager->SubmitJob(routine, nullptr, context, -1, nullptr, 0, onMainThread) >= 0;
}

// Main thread: posts {"id", "status"} as the Save-Load event, deletes the file buffers and frees
// the job.
void EndRequest(UnzipJob* job, int32_t status) {
  AsyncEventMap_Post(CreateDsMap(2, "id", double(job->id), nullptr, "status", double(status), nullptr),
                     kAsyncEventSaveLoad);
  for (const UnzipFile& file : job->files)
    if (file.buffer >= 0) Buffer_Free(file.buffer);
  delete job;
}

// From a worker: the end is posted from the main thread.
void EndFromWorker(UnzipJob* job, int32_t status) {
  job->status = status;
  if (!Submit([](void* c) { auto* j = static_cast<UnzipJob*>(c); EndRequest(j, j->status); }, job, true))
    EndRequest(job, status);  // no job manager left to hand over to
}

// The loaded archive is given back: its use count lowered, the buffer deleted.
void ReleaseSource(UnzipJob* job) {
  if (job->source < 0) return;
  Buffer_DecRef(job->source);
  Buffer_Free(job->source);
  job->source = -1;
  job->sourceBuffer = nullptr;
}

int32_t FileSaved(AsyncSaveLoadContext* request) {
  auto* save = static_cast<FileSave*>(request->requests->userData);
  UnzipJob* job = save->job;
  const UnzipFile& file = job->files[save->file];
  delete save;
  const bool written = request->resultStatus == 1;
  if (!written) {
    g_pConsole->Output("Couldn't write file: %s\n", file.path.c_str());
    job->status = -1;
  }
  if (!Buffer_DecRef(file.buffer)) {
    if (written) g_pConsole->Output("File %s written, but buffer %d no longer exists\n", file.path.c_str(), file.buffer);
    else g_pConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", file.path.c_str(), file.buffer);
    job->status = -1;
  }
  if (job->pending.fetch_sub(1) == 1) EndRequest(job, job->status);
  return -1;
}

// Main thread: every extracted file goes out through an asynchronous buffer save.
void WriteFiles(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  if (job->files.empty()) return EndRequest(job, 0);
  job->pending = int32_t(job->files.size());
  for (size_t i = 0; i < job->files.size(); ++i) {
    const UnzipFile& file = job->files[i];
    auto* save = new FileSave{job, i};
    if (file.buffer >= 0 &&
        Buffer_SaveAsync(file.buffer, file.path.c_str(), 0, -1, FileSaved, save, nullptr, false, "") >= 0)
      continue;
    delete save;
    g_pConsole->Output("Couldn't write file: %s\n", file.path.c_str());
    job->status = -1;
    if (job->pending.fetch_sub(1) == 1) return EndRequest(job, job->status);
  }
}

// An entry's bytes (at most its declared size) in a block of the memory manager, grown as they
// arrive; null for an entry too large for a buffer or when memory runs out.
uint8_t* ReadEntryBlock(zip_t* zip, zip_uint64_t index, zip_uint64_t size, int32_t* length) {
  if (size > uint64_t(INT32_MAX)) return nullptr;
  size_t capacity = size_t(std::min<zip_uint64_t>(size, kReadPiece)), used = 0;
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(capacity));
  const bool ok = block && ReadEntry(zip, index, size, [&](const uint8_t* p, size_t n) {
    if (used + n > capacity) {
      const size_t grown = size_t(std::min<uint64_t>(size, std::max<uint64_t>(2 * uint64_t(capacity), used + n)));
      void* bigger = KV_REALLOC(block, grown);
      if (!bigger) return false;
      block = static_cast<uint8_t*>(bigger);
      capacity = grown;
    }
    memcpy(block + used, p, n);
    used += n;
    return true;
  });
  if (!ok) {
    KV_FREE(block);
    return nullptr;
  }
  *length = int32_t(used);
  return block;
}

// Job worker: the archive split into one buffer per file.
void Extract(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  {
    Archive archive(job->sourceBuffer->m_pData, job->sourceBuffer->m_UsedSize);
    if (!archive.zip) {
      ReleaseSource(job);
      g_pConsole->Output("Unable to open %s for decompression\n", job->zipName.c_str());
      return EndFromWorker(job, -1);
    }
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const std::string path = EntryPath(job->folder.c_str(), zip_get_name(archive.zip, zip_uint64_t(i), 0));
      const zip_uint64_t size = path.empty() ? 0 : EntrySize(archive.zip, zip_uint64_t(i));
      if (size == 0) continue;
      int32_t length = 0;
      uint8_t* block = ReadEntryBlock(archive.zip, zip_uint64_t(i), size, &length);
      const int32_t buffer = block ? Buffer_CreateFromMemory(block, length, true, eBufferKind_Fixed, 1) : -1;
      if (buffer < 0) {
        KV_FREE(block);
        g_pConsole->Output("Couldn't allocate buffer for file %s in zip %s\n", path.c_str(), job->zipName.c_str());
      } else {
        Buffer_AddRef(buffer);
      }
      job->files.push_back({path, buffer, 0});
    }
  }
  job->fileCount = int32_t(job->files.size());
  ReleaseSource(job);
  if (!Submit(WriteFiles, job, true)) {
    g_pConsole->Output("Unable to start job to write files from zip %s\n", job->zipName.c_str());
    EndFromWorker(job, -1);
  }
}

// Main thread: the archive's load has completed.
int32_t ArchiveLoaded(AsyncSaveLoadContext* request) {
  auto* job = static_cast<UnzipJob*>(request->requests->userData);
  if (request->resultStatus != 1) {
    g_pConsole->Output("Couldn't load zip file: %s\n", job->zipName.c_str());
    Buffer_Free(job->source);
    job->source = -1;
    EndRequest(job, -1);
    return -1;
  }
  job->sourceBuffer = Buffer_Get(job->source);
  Buffer_AddRef(job->source);  // the worker reads it: no script may delete it meanwhile
  job->pending = 0;
  if (!job->sourceBuffer || !Submit(Extract, job, false)) {
    ReleaseSource(job);
    EndRequest(job, -1);
  }
  return -1;
}

}  // namespace

bool Unzip_IsSafeEntryPath(const char* folder, const char* path) {
  const size_t n = strlen(folder);
  if (strlen(path) <= n || (path[n] != '/' && path[n] != '\\')) return false;
  if (strncasecmp(folder, path, n) != 0) return false;
  const char* rest = path + n;
  return !strstr(rest, "/../") && !strstr(rest, "\\..\\") && strncmp(rest, "../", 3) && strncmp(rest, "..\\", 3);
}

int32_t Unzip_ExtractFromMemory(const uint8_t* data, int64_t length, const char* folder) {
  Archive archive(data, length);
  if (!archive.zip) return -1;
  const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string path = EntryPath(folder, zip_get_name(archive.zip, zip_uint64_t(i), 0));
    const zip_uint64_t size = path.empty() ? 0 : EntrySize(archive.zip, zip_uint64_t(i));
    if (size == 0) continue;
    File_EnsureDirectory(path.c_str());
    FILE* out = fopen(path.c_str(), "wb");
    bool ok = out && ReadEntry(archive.zip, zip_uint64_t(i), size, [out](const uint8_t* p, size_t n) {
      return fwrite(p, 1, n, out) == n;
    });
    if (out && fclose(out) != 0) ok = false;
    if (!ok) g_pConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
  }
  return int32_t(count);
}

int32_t Unzip_ExtractAll(const char* archivePath, const char* folder) {
  int64_t length = 0;
  uint8_t* data = ReadArchive(archivePath, &length);
  const int32_t count = data ? Unzip_ExtractFromMemory(data, length, folder) : -1;
  KV_FREE(data);
  if (count < 0) {
    g_pConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
    return 0;
  }
  return count;
}

int32_t Unzip_StartAsync(const char* archivePath, const char* folder) {
  if (Buffer_IsAsyncGroupOpen()) {
    RaiseError("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return -1;
  }
  auto* job = new UnzipJob;
  job->zipName = archivePath ? archivePath : "";
  job->folder = folder ? folder : "";
  job->source = Buffer_Create(0, eBufferKind_Grow, 1);
  const int32_t id = job->source < 0 ? -1
                                     : Buffer_LoadAsync(job->source, job->zipName.c_str(), 0, -1, ArchiveLoaded, job,
                                                        nullptr, false, "");
  if (id < 0) {
    if (job->source >= 0) Buffer_Free(job->source);
    delete job;
    return -1;
  }
  job->id = id;
  return id;
}

#include "runner/Run_Unzip.h"

#include <strings.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/DebugConsole.h"
#include "foundation/ErrorHook.h"
#include "foundation/JobManager.h"
#include "foundation/MemoryManager.h"
#include "foundation/SafePath.h"
#include "io/LoadSave.h"
#include "runner/RunnerSeam.h"

bool (*g_pfnBufferAsyncGroupOpen)() = nullptr;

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

// Where an entry goes, or "" when it must not be written (logged).
std::string EntryPath(const char* folder, const char* name) {
  std::string full = std::string(folder) + "/" + (name ? name : "");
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

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  File_EnsureDirectory(path.c_str());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && written;
}

int32_t ExtractFrom(const uint8_t* data, int64_t length, const char* folder) {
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

// ---- The asynchronous form ----

struct UnzipFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

struct UnzipJob {
  int32_t id = -1;
  std::string zipName, folder;
  uint8_t* source = nullptr;  // the loaded archive
  int64_t sourceLength = 0;
  std::atomic<int32_t> pending{0};
  int32_t fileCount = 0;
  int32_t status = 0;
  std::vector<UnzipFile> files;
};

struct SaveDone {
  UnzipJob* job;
  size_t file;
  bool ok;
};

std::atomic<int32_t> g_NextRequestId{1};

bool Submit(JobRoutine routine, void* context, bool onMainThread) {
  return g_pJobManager && g_pJobManager->SubmitJob(routine, nullptr, context, -1, nullptr, 0, onMainThread) >= 0;
}

// Main thread: posts {"id", "status"} as the Save-Load event and frees the job.
void EndRequest(UnzipJob* job, int32_t status) {
  const AsyncEventEntry entries[] = {{"id", double(job->id), nullptr}, {"status", double(status), nullptr}};
  Runner().PostAsyncEvent(entries, 2, kAsyncEventSaveLoad);
  KV_FREE(job->source);
  delete job;
}

// From a worker: the end is posted from the main thread.
void EndFromWorker(UnzipJob* job, int32_t status) {
  job->status = status;
  if (!Submit([](void* c) { auto* j = static_cast<UnzipJob*>(c); EndRequest(j, j->status); }, job, true))
    EndRequest(job, status);  // no job manager left to hand over to
}

void FileSaved(void* context) {
  auto* done = static_cast<SaveDone*>(context);
  UnzipJob* job = done->job;
  if (!done->ok) {
    g_pConsole->Output("Couldn't write file: %s\n", job->files[done->file].path.c_str());
    job->status = -1;
  }
  delete done;
  if (job->pending.fetch_sub(1) == 1) EndRequest(job, job->status);
}

void WriteFiles(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  if (job->files.empty()) return EndFromWorker(job, 0);
  job->pending = int32_t(job->files.size());
  for (size_t i = 0; i < job->files.size(); ++i) {
    auto* done = new SaveDone{job, i, WriteWholeFile(job->files[i].path, job->files[i].bytes)};
    job->files[i].bytes = {};
    if (!Submit(FileSaved, done, true)) FileSaved(done);
  }
}

void Extract(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  {
    Archive archive(job->source, job->sourceLength);
    if (!archive.zip) {
      g_pConsole->Output("Unable to open %s for decompression\n", job->zipName.c_str());
      return EndFromWorker(job, -1);
    }
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const std::string path = EntryPath(job->folder.c_str(), zip_get_name(archive.zip, zip_uint64_t(i), 0));
      const zip_uint64_t size = path.empty() ? 0 : EntrySize(archive.zip, zip_uint64_t(i));
      if (size == 0) continue;
      UnzipFile file{path, {}};
      ReadEntry(archive.zip, zip_uint64_t(i), size, [&file](const uint8_t* p, size_t n) {
        file.bytes.insert(file.bytes.end(), p, p + n);
        return true;
      });
      job->files.push_back(std::move(file));
    }
  }
  job->fileCount = int32_t(job->files.size());
  KV_FREE(job->source);
  job->source = nullptr;
  if (!Submit(WriteFiles, job, false)) {
    g_pConsole->Output("Unable to start job to write files from zip %s\n", job->zipName.c_str());
    EndFromWorker(job, -1);
  }
}

void ArchiveLoaded(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  if (!job->source) {
    g_pConsole->Output("Couldn't load zip file: %s\n", job->zipName.c_str());
    return EndRequest(job, -1);
  }
  if (!Submit(Extract, job, false)) EndRequest(job, -1);
}

void LoadArchive(void* context) {
  auto* job = static_cast<UnzipJob*>(context);
  job->source = ReadArchive(job->zipName.c_str(), &job->sourceLength);
  if (!Submit(ArchiveLoaded, job, true)) EndRequest(job, -1);
}

}  // namespace

bool Unzip_IsSafeEntryPath(const char* folder, const char* path) {
  const size_t n = strlen(folder);
  if (strlen(path) <= n || (path[n] != '/' && path[n] != '\\')) return false;
  if (strncasecmp(folder, path, n) != 0) return false;
  const char* rest = path + n;
  return !strstr(rest, "/../") && !strstr(rest, "\\..\\") && strncmp(rest, "../", 3) && strncmp(rest, "..\\", 3);
}

int32_t Unzip_ExtractAll(const char* archivePath, const char* folder) {
  int64_t length = 0;
  uint8_t* data = ReadArchive(archivePath, &length);
  const int32_t count = data ? ExtractFrom(data, length, folder) : -1;
  KV_FREE(data);
  if (count < 0) {
    g_pConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
    return 0;
  }
  return count;
}

int32_t Unzip_StartAsync(const char* archivePath, const char* folder) {
  if (g_pfnBufferAsyncGroupOpen && g_pfnBufferAsyncGroupOpen()) {
    Foundation_RaiseError("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return -1;
  }
  auto* job = new UnzipJob;
  job->zipName = archivePath ? archivePath : "";
  job->folder = folder ? folder : "";
  const int32_t id = job->id = g_NextRequestId.fetch_add(1);
  if (!Submit(LoadArchive, job, false)) {
    delete job;
    return -1;
  }
  return id;  // the job may be gone already
}

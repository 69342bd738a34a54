// Zip archives that scripts build: a zip object collects (name in the archive, source file) pairs;
// a save loads every source into a buffer asynchronously, builds the archive with libzip on a job
// worker, saves it through an asynchronous buffer save and reports the outcome as a Save-Load
// event (72) {"id", "status"}: status 0 when every entry reached the archive and the file was
// written, -1 otherwise.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/values/ObjectBase.h"

constexpr int32_t OBJECT_KIND_ZIP = 28;
constexpr int32_t kAsyncEventSaveLoad = 72;

struct ZipEntry {
  char* destination;  // name inside the archive
  char* source;       // script file name of the source
  int32_t extra;      // zip_add_file's fourth argument, kept
  int32_t buffer;     // the loaded source, -1 when none
};

class ZipObject final : public CObjectBase {
 public:
  explicit ZipObject(int32_t level);
  ~ZipObject() override;

  // The zip object a value holds (a struct value of object kind 28), or null.
  static ZipObject* From(const RValue* value);

  void AddEntry(const char* destination, const char* source, int32_t extra);
  // zip_save after its argument checks: the request id, or -1 when no source load could start.
  int32_t Save(const char* outputPath);

  int32_t m_RequestId = -1;
  int32_t m_Level;
  int32_t m_EntryCount = 0;
  std::atomic<int32_t> m_PendingLoads{0};
  std::atomic<uint8_t> m_Saving{0};
  char* m_pOutputPath = nullptr;
  int32_t m_ArchiveBuffer = -1;
  int32_t m_OutputBuffer = -1;
  std::atomic<int32_t> m_Status{0};
  void* m_pGroup = nullptr;
  ZipEntry* m_pEntries = nullptr;
};

// The built-ins' routines, for the file built-ins and tests. Results as the built-ins return.
void Zip_Create(RValue& result, int argc, RValue* args);
void Zip_AddFile(RValue& result, int argc, RValue* args);
void Zip_Save(RValue& result, int argc, RValue* args);

// Extraction is the runner's: it installs its routines (archive path, destination folder, both
// full paths) at start-up. zip_unzip gives the entry count (0 when the archive cannot be opened),
// zip_unzip_async the request id (or -1).
struct UnzipHooks {
  int32_t (*extractAll)(const char* archivePath, const char* folder);
  int32_t (*startAsync)(const char* archivePath, const char* folder);
};
extern UnzipHooks g_UnzipHooks;
void Zip_Unzip(RValue& result, int argc, RValue* args, bool async);

/*
 * Builds zip archives from script files in a chain of asynchronous steps, and passes unzip
 * requests to installed hooks. ZipObject::Save starts one load per entry; the last load to finish
 * submits the build job, which runs libzip on a worker and then hands the writing of the output
 * buffer back to the main thread. The steps share the ZipObject: m_PendingLoads counts the loads
 * still out, m_Status turns to -1 at a failure and stays there until the next save, and m_Saving
 * keeps scripts from changing the object meanwhile. The object is a collector root from the start
 * of the save until its end, since the pending jobs hold plain pointers to it.
 */
#include "io/Zip.h"

#include <zip.h>

#include <cstring>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/threads/JobManager.h"
#include "foundation/memory/MemoryManager.h"
#include "io/Buffer.h"
#include "io/BufferAsync.h"
#include "io/LoadSave.h"
#include "vm/VM_Args.h"

// Both hooks are null until they are installed; Zip_Unzip then returns its default result.
UnzipHooks g_UnzipHooks = {};

namespace {

constexpr size_t kPathMax = 1024;

// What the build job works on: pointers resolved on the main thread, kept alive by the counts
// the loads and the save raised.
struct ZipBuild {
  ZipObject* zip;
  IBuffer* archive;
  IBuffer* output;
  // The names are borrowed from the zip's entries, not copied. They stay valid because Zip_AddFile
  // refuses to run while m_Saving is set and the root keeps the object alive.
  std::vector<std::pair<IBuffer*, const char*>> entries;
};

// False both when there is no job manager and when it refuses the job, so callers need one failure
// path. The context then still belongs to the caller.
bool SubmitJob(JobRoutine routine, void* context, bool onMainThread) {
  return g_pJobManager && g_pJobManager->SubmitJob(routine, nullptr, context, -1, nullptr, 0, onMainThread) >= 0;
}

// Main thread: the end of a save. Posts {"id", "status"} (72), gives back the archive and
// output buffers and, when the build job has not, the entry buffers' counts; the object is no
// longer a root.
void EndSave(ZipObject* zip, int32_t status, bool lowerEntries) {
  if (lowerEntries)
    for (int32_t i = 0; i < zip->m_EntryCount; ++i)
      if (zip->m_pEntries[i].buffer >= 0) Buffer_DecRef(zip->m_pEntries[i].buffer);
  for (int32_t* buffer : {&zip->m_ArchiveBuffer, &zip->m_OutputBuffer}) {
    Buffer_Free(*buffer);
    *buffer = -1;
  }
  // The event carries the id that Save returned, which lets a script match it to its request.
  AsyncEventMap_Post(CreateDsMap(2, "id", double(zip->m_RequestId), nullptr, "status", double(status), nullptr),
                     kAsyncEventSaveLoad);
  // The root goes last: after that the collector may take the object, so nothing here may touch it
  // any more.
  zip->m_Saving = 0;
  GC_RemoveRoot(zip);
}

// From a worker, the end is handed to the main thread.
void EndSaveFromWorker(ZipObject* zip, bool lowerEntries) {
  // A job carries a single context pointer, so the choice about the entry counts is built into two
  // routines instead of being passed along. Neither lambda captures anything, which is what lets
  // it convert to a plain function pointer.
  auto routine = lowerEntries ? JobRoutine([](void* z) { auto* zip = static_cast<ZipObject*>(z); EndSave(zip, zip->m_Status, true); })
                              : JobRoutine([](void* z) { auto* zip = static_cast<ZipObject*>(z); EndSave(zip, zip->m_Status, false); });
  // If the job cannot be queued, the end runs on the calling thread, so the event is still posted
  // and m_Saving cleared.
  if (!SubmitJob(routine, zip, true)) routine(zip);
}

// Completion of the output file's save, where a result status of 1 means success. A vanished
// output buffer also makes the status -1, even when the write itself succeeded. The build job has
// already lowered the entry counts, so EndSave is told to leave them.
int32_t Zip_OnWriteDone(AsyncSaveLoadContext* request) {
  auto* zip = static_cast<ZipObject*>(request->requests->userData);
  const char* path = request->requests->fileName;
  const int32_t index = request->requests->bufferIndex;
  if (request->resultStatus != 1) {
    g_pConsole->Output("Couldn't write file: %s\n", path);
    if (!Buffer_Get(index)) g_pConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n", path, index);
    zip->m_Status = -1;
  } else if (!Buffer_Get(index)) {
    g_pConsole->Output("File %s written, but buffer %d no longer exists\n", path, index);
    zip->m_Status = -1;
  }
  EndSave(zip, zip->m_Status, false);
  return -1;
}

// Runs on the main thread. When the asynchronous save starts, Zip_OnWriteDone ends the zip's save
// later; when it cannot start, no completion will come, so the save is ended here.
void Zip_WriteJob(void* context) {
  auto* zip = static_cast<ZipObject*>(context);
  if (Buffer_SaveAsync(zip->m_OutputBuffer, zip->m_pOutputPath, 0, -1, Zip_OnWriteDone, zip, nullptr, false, "") < 0) {
    g_pConsole->Output("Couldn't write file: %s\n", zip->m_pOutputPath);
    zip->m_Status = -1;
    EndSave(zip, -1, false);
  }
}

// libzip writes the archive into its own memory source; the finished bytes are copied out.
bool CopySourceInto(zip_source_t* source, IBuffer* output) {
  zip_stat_t st;
  // libzip marks which stat fields are filled in, so the size is used only when its bit is set.
  // The upper bound keeps it within the 32-bit sizes the buffer works with.
  if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > INT32_MAX - 512) return false;
  if (zip_source_open(source) != 0) return false;
  output->m_Position = 0;
  bool ok = output->Resize(int32_t(st.size));
  if (ok && st.size) ok = zip_source_read(source, output->m_pData, st.size) == zip_int64_t(st.size);
  // After a failed resize or a short read the used size becomes 0, so no partial archive passes
  // for content.
  output->m_UsedSize = ok ? int32_t(st.size) : 0;
  zip_source_close(source);
  return ok;
}

// Runs on a worker. It owns the ZipBuild and deletes it on both ways out. Errors are recorded in
// m_Status and the job carries on to the cleanup, except when the archive cannot be opened at all.
void Zip_BuildJob(void* context) {
  auto* build = static_cast<ZipBuild*>(context);
  ZipObject* zip = build->zip;
  if (!build->archive || !build->output) {
    g_pConsole->Output("Couldn't save buffers for zip: %s\n", zip->m_pOutputPath);
    zip->m_Status = -1;
  }
  zip_t* archive = nullptr;
  zip_source_t* memory = nullptr;
  if (zip->m_Status >= 0) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes, which stay the buffer's.
    memory = zip_source_buffer_create(build->archive->m_pData, zip_uint64_t(build->archive->m_UsedSize), 0, &error);
    if (memory) {
      // An opened archive takes over one reference to its source and gives it up in zip_close. The
      // extra reference keeps the source alive so that the finished bytes can be read afterwards.
      zip_source_keep(memory);
      archive = zip_open_from_source(memory, ZIP_CREATE | ZIP_TRUNCATE, &error);
    }
    zip_error_fini(&error);
    if (!archive) {
      g_pConsole->Output("Couldn't start creation of zip: %s\n", zip->m_pOutputPath);
      zip->m_Status = -1;
      if (memory) zip_source_free(memory);
      delete build;
      // This way out does not reach the loop that lowers the entry counts, so EndSave has to do
      // it.
      return EndSaveFromWorker(zip, true);
    }
  }
  if (archive) {
    for (auto& [buffer, name] : build->entries) {
      // libzip reads these bytes in zip_close, not here, so the entry buffers must stay held until
      // the archive is closed.
      zip_source_t* source = zip_source_buffer(archive, buffer->m_pData, zip_uint64_t(buffer->m_UsedSize), 0);
      // Once added, the source belongs to the archive; after a failed add it is still ours to
      // free. A failed entry does not stop the others from being tried, but the status of -1 keeps
      // the archive from being written.
      if (source && zip_file_add(archive, name, source, ZIP_FL_ENC_GUESS) >= 0) continue;
      if (source) zip_source_free(source);
      g_pConsole->Output("Couldn't add file %s to zip: %s\n", name, zip->m_pOutputPath);
      zip->m_Status = -1;
    }
    const bool closed = zip_close(archive) == 0;
    // A failed zip_close leaves the archive open, so it must be discarded to release it.
    if (!closed) zip_discard(archive);
    if (!closed || !CopySourceInto(memory, build->output)) {
      g_pConsole->Output("Couldn't finish creation of zip: %s\n", zip->m_pOutputPath);
      zip->m_Status = -1;
    }
    zip_source_free(memory);
  }
  if (zip->m_Status >= 0 && !SubmitJob(Zip_WriteJob, zip, true)) {
    g_pConsole->Output("Unable to start job to write zip file %s\n", zip->m_pOutputPath);
    zip->m_Status = -1;
  }
  // The counts are lowered through the pointers taken at the start, without looking the buffers up
  // again. fetch_sub gives the value before the subtraction, so 1 is a normal last release and 0
  // means the count was already used up.
  for (auto& entry : build->entries)
    if (entry.first->m_RefCount.fetch_sub(1) <= 0) g_pConsole->Output("Decrementing buffer ref count to less than zero\n");
  delete build;
  if (zip->m_Status < 0) EndSaveFromWorker(zip, false);
}

// Main thread, after the last load: the build job gets the buffers it works on.
void StartBuild(ZipObject* zip) {
  auto* build = new ZipBuild{zip, Buffer_Get(zip->m_ArchiveBuffer), Buffer_Get(zip->m_OutputBuffer), {}};
  for (int32_t i = 0; i < zip->m_EntryCount; ++i)
    if (IBuffer* buffer = Buffer_Get(zip->m_pEntries[i].buffer)) build->entries.emplace_back(buffer, zip->m_pEntries[i].destination);
  if (SubmitJob(Zip_BuildJob, build, false)) return;
  delete build;
  g_pConsole->Output("Unable to start job to build zip file %s\n", zip->m_pOutputPath);
  zip->m_Status = -1;
  // No build job exists to lower the entry counts, so EndSave does it.
  EndSave(zip, -1, true);
}

// Runs once per started load. Without a request record there is no way to find the zip, so it can
// only log.
int32_t Zip_OnFileLoaded(AsyncSaveLoadContext* request) {
  const AsyncSaveLoadRequest* r = request->requests;
  if (!r) {
    g_pConsole->Output("Couldn't load file <unknown> to add to zip\n");
    return -1;
  }
  auto* zip = static_cast<ZipObject*>(r->userData);
  bool failed = request->resultStatus != 1;
  if (failed) {
    if (zip) g_pConsole->Output("Couldn't load file: %s to add to zip: %s\n", r->fileName, zip->m_pOutputPath);
    else g_pConsole->Output("Couldn't load file: %s to add to zip\n", r->fileName);
  }
  // Checked apart from the load result, as a script may have deleted the buffer while the load was
  // running.
  if (!Buffer_Get(r->bufferIndex)) {
    g_pConsole->Output("Couldn't load file: %s, as buffer %d no longer exists\n", r->fileName, r->bufferIndex);
    failed = true;
  }
  if (!zip) return -1;
  // The status is set before the countdown, because this may be the last load and the choice below
  // reads it.
  if (failed) zip->m_Status = -1;
  // fetch_sub gives the old value: with three loads the calls see 3, 2 and 1, and the one that
  // sees 1 goes on. One failed load among them ends the save without building.
  if (zip->m_PendingLoads.fetch_sub(1) != 1) return -1;
  if (zip->m_Status >= 0) StartBuild(zip);
  else EndSave(zip, zip->m_Status, true);
  return -1;
}

// The text must not be null; callers pass "" in its place. The copy is released with KV_FREE.
char* CopyText(const char* text) {
  const size_t n = strlen(text);
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n + 1));
  memcpy(copy, text, n + 1);
  return copy;
}

bool IsString(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING; }

}  // namespace

// The kind is set again after InitStructObject so that the zip kind stands whatever that call
// leaves there; ZipObject::From recognises objects by it.
ZipObject::ZipObject(int32_t level) : CObjectBase(0, VALUE_UNSET), m_Level(level) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_ZIP;
  RValue self = {{0}, 0, VALUE_OBJECT};
  self.pObj = this;
  InitStructObject(&self, nullptr, nullptr, 0, nullptr);
  m_Kind = OBJECT_KIND_ZIP;
}

// The strings go before the array that holds their pointers. A running save cannot be cut off by a
// collection, as the object is then a root.
ZipObject::~ZipObject() {
  for (int32_t i = 0; i < m_EntryCount; ++i) {
    Buffer_Free(m_pEntries[i].buffer);
    KV_FREE(m_pEntries[i].destination);
    KV_FREE(m_pEntries[i].source);
  }
  KV_FREE(m_pEntries);
  Buffer_Free(m_ArchiveBuffer);
  Buffer_Free(m_OutputBuffer);
  KV_FREE(m_pOutputPath);
}

// The kind is tested before the pointer is read, and the object's own kind before the cast, so any
// script value may be passed in.
ZipObject* ZipObject::From(const RValue* value) {
  if (RValue_Kind(value) != VALUE_OBJECT || !value->pObj || value->pObj->m_Kind != OBJECT_KIND_ZIP) return nullptr;
  return static_cast<ZipObject*>(value->pObj);
}

// Grows the array by one and may move it, so pointers to entries do not survive this call. Both
// texts are copied, and buffer stays -1 until a save loads the source.
void ZipObject::AddEntry(const char* destination, const char* source, int32_t extra) {
  m_pEntries = static_cast<ZipEntry*>(
      MemoryManager::ReAlloc(m_pEntries, sizeof(ZipEntry) * size_t(m_EntryCount + 1), "Files/Function/Function_File", __LINE__, true));
  m_pEntries[m_EntryCount++] = {CopyText(destination), CopyText(source), extra, -1};
}

// The caller must have checked that no save is running. With at least one load started, the
// outcome arrives as an event; with none, as for a zip without entries, everything is undone here
// and -1 is returned without an event.
int32_t ZipObject::Save(const char* outputPath) {
  m_pGroup = nullptr;
  GC_AddRoot(this);
  KV_FREE(m_pOutputPath);
  m_pOutputPath = CopyText(outputPath);
  m_Saving = 1;
  m_Status = 0;
  m_RequestId = -1;
  m_ArchiveBuffer = Buffer_Create(0, eBufferKind_Grow, 1);
  m_OutputBuffer = Buffer_Create(0, eBufferKind_Grow, 1);
  if (m_ArchiveBuffer < 0 || m_OutputBuffer < 0) {
    for (int32_t* buffer : {&m_ArchiveBuffer, &m_OutputBuffer}) {
      Buffer_Free(*buffer);
      *buffer = -1;
    }
    m_Saving = 0;
    GC_RemoveRoot(this);
    Foundation_RaiseError("zip_save() - couldn't create buffer for output zip");
    return -1;
  }
  // Entry buffers outlive the save that filled them; the ones from an earlier save are let go
  // here.
  for (int32_t i = 0; i < m_EntryCount; ++i) {
    Buffer_Free(m_pEntries[i].buffer);
    m_pEntries[i].buffer = -1;
  }
  Buffer_AddRef(m_ArchiveBuffer);
  Buffer_AddRef(m_OutputBuffer);
  // Starts at the full entry count and drops by one for each load that does not start, leaving the
  // number of completions to wait for.
  m_PendingLoads = m_EntryCount;
  // Completions run from the main-thread job queue, never inside this loop.
  for (int32_t i = 0; i < m_EntryCount; ++i) {
    ZipEntry& entry = m_pEntries[i];
    entry.buffer = Buffer_Create(0, eBufferKind_Grow, 1);
    const int32_t id = entry.buffer < 0 ? -1
        : Buffer_LoadAsync(entry.buffer, entry.source, 0, -1, Zip_OnFileLoaded, this, m_pGroup, false, "");
    if (id < 0) {
      g_pConsole->Output("Couldn't load file: %s to add to zip: %s\n", entry.source, m_pOutputPath);
      --m_PendingLoads;
      Buffer_Free(entry.buffer);
      entry.buffer = -1;
      m_Status = -1;
    } else if (m_RequestId < 0) {
      // The first load that starts lends its id to the whole save. With three entries of which the
      // first fails, the count goes from 3 to 2, the second's id is returned, and the event later
      // reports -1.
      m_RequestId = id;
    }
  }
  if (m_RequestId >= 0) return m_RequestId;
  m_Saving = 0;
  for (int32_t* buffer : {&m_ArchiveBuffer, &m_OutputBuffer}) {
    Buffer_Free(*buffer);
    *buffer = -1;
  }
  GC_RemoveRoot(this);
  return -1;
}

// A level outside 0 to 9 is logged and replaced by 0, so the call still gives a usable object.
void Zip_Create(RValue& result, int argc, RValue* args) {
  result = {{.val = -1}, 0, VALUE_REAL};
  int32_t level = argc > 0 ? QZGI32(args, 0) : 0;
  if (level < 0 || level > 9) {
    g_pConsole->Output("zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to default\n", level);
    level = 0;
  }
  result.pObj = new ZipObject(level);
  result.kind = VALUE_OBJECT;
}

void Zip_AddFile(RValue& result, int argc, RValue* args) {
  result = {{.val = -1}, 0, VALUE_REAL};
  // The count is checked before args is indexed. Each refusal leaves the result at the -1 set
  // above; success changes it to 0.
  if (argc < 3) return Foundation_RaiseError("zip_add_file() - wrong number of arguments passed to function");
  ZipObject* zip = ZipObject::From(&args[0]);
  if (!zip) return Foundation_RaiseError("zip_add_file() - first argument should be zip file object");
  if (!IsString(args[1])) return Foundation_RaiseError("zip_add_file() - second argument should be path to destination location in zip file");
  if (!IsString(args[2])) return Foundation_RaiseError("zip_add_file() - third argument should be path to source file");
  const int32_t extra = argc > 3 ? QZGI32(args, 3) : 0;
  // Adding may move the entry array and would change the entry count that the running save's later
  // steps walk.
  if (zip->m_Saving) return Foundation_RaiseError("zip_add_file() - can't add new file as specified zip file is currently being saved");
  const char* destination = RValue_GetString(&args[1]);
  const char* source = RValue_GetString(&args[2]);
  zip->AddEntry(destination ? destination : "", source ? source : "", extra);
  result.val = 0;
}

void Zip_Save(RValue& result, int argc, RValue* args) {
  result = {{.val = -1}, 0, VALUE_REAL};
  if (Buffer_IsAsyncGroupOpen()) return Foundation_RaiseError("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
  if (argc != 2) return Foundation_RaiseError("zip_save() - wrong number of arguments passed to function");
  ZipObject* zip = ZipObject::From(&args[0]);
  if (!zip) return Foundation_RaiseError("zip_save() - first argument should be zip file object");
  if (!IsString(args[1])) return Foundation_RaiseError("zip_save() - second argument should be output path");
  if (zip->m_Saving) return Foundation_RaiseError("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
  const char* path = RValue_GetString(&args[1]);
  result.val = zip->Save(path ? path : "");
}

void Zip_Unzip(RValue& result, int argc, RValue* args, bool async) {
  result = {{.val = async ? -1.0 : 0.0}, 0, VALUE_REAL};
  const char* archive = QZGS(args, 0);
  const char* destination = QZGS(args, 1);
  if (async && Buffer_IsAsyncGroupOpen())
    return Foundation_RaiseError("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
  char archivePath[kPathMax], folder[kPathMax];
  // The save area wins when both places have the file. A name found in neither gets a save area
  // path, and the failure to open it is left to the hook.
  if (!LoadSave_SaveFileExists(archive) && LoadSave_BundleFileExists(archive))
    LoadSave_MakeBundlePath(archivePath, sizeof archivePath, archive);
  else
    LoadSave_MakeSavePath(archivePath, sizeof archivePath, archive);
  LoadSave_MakeSavePath(folder, sizeof folder, destination);
  if (!archivePath[0] || !folder[0]) {  // a name that leaves the save area or the bundle
    if (!async) g_pConsole->Output("Unable to open %s for decompression\n", archive ? archive : "");
    return;
  }
  auto routine = async ? g_UnzipHooks.startAsync : g_UnzipHooks.extractAll;
  if (routine) result.val = routine(archivePath, folder);
}

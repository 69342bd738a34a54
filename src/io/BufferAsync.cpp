/*
 * Records buffer saves and loads as file nodes and later does their file work in one poll per
 * request. The two call functions check their arguments and build a node, which Queue either
 * submits at once or pushes on the save or the load queue until the group ends. Submit hands the
 * list to a new request that owns it from then on; Process reads or writes the files, and Complete
 * runs the completion and builds the event map. The group name and both queues are shared state,
 * cleared before any list taken from them is submitted.
 */
#include "io/BufferAsync.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/values/RValue.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "vm/VM_Args.h"
#include "foundation/system/ErrorHook.h"

namespace {

constexpr int32_t kEventSaveLoad = 72;
constexpr size_t kPathMax = 2048;

// The open group (null: none) and the nodes waiting for its end, most recent first.
char* g_pGroupName = nullptr;
// At most one of the two queues holds nodes: a grouped save is refused while loads are queued and
// the other way round, so one group never mixes them.
AsyncSaveLoadRequest* g_pSaveQueue = nullptr;
AsyncSaveLoadRequest* g_pLoadQueue = nullptr;

// The stored group options. Only "temprloc" acts on this platform.
struct GroupOptions {
  std::string subtitle, slotTitle, titleIds[4];
  bool showDialog = false, ps5NoSpaceDialog = false, ps5RetrySave = false;
  // accountIndex goes back to -1 at each group end; the other options keep their values from group
  // to group.
  int32_t savePadIndex = 0, saveSlotSize = 0, vitaOutOfSpace = 0, accountIndex = -1, psCreateBackup = 0;
} g_Options;

// Frees memory only. The references of load nodes are not touched here, so where they are still
// held ReleaseLoads must walk the list first, while the nodes exist.
void FreeNodes(AsyncSaveLoadRequest* node) {
  while (node) {
    AsyncSaveLoadRequest* next = node->next;
    KV_FREE(node->fileName);
    KV_FREE(node->data);
    delete node;
    node = next;
  }
}

// A refused load gives back the references its nodes took.
void ReleaseLoads(AsyncSaveLoadRequest* node) {
  for (; node; node = node->next) Buffer_DecRef(node->bufferIndex);
}

int32_t CountNodes(const AsyncSaveLoadRequest* node) {
  int32_t n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

std::string Joined(const char* folder, const char* name) { return std::string(folder) + "/" + name; }

// Gives back one reference per load node, so a buffer named by two nodes is lowered twice,
// matching the two calls that raised it. A request with its own callback does not come here: for a
// load, that callback must give the references back itself.
int32_t DefaultCompletion(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
  if (!request->isSave)
    for (const AsyncSaveLoadRequest* node = request->requests; node; node = node->next) {
      const int32_t index = node->bufferIndex;
      if (index < 0 || index >= Buffer_Capacity())
        g_pConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
      else if (!Buffer_DecRef(index))
        g_pConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
    }
  return kEventSaveLoad;
}

int32_t Complete(HTTP_REQ_CONTEXT* context, void*, int32_t* mapIndex) {
  auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
  // The completion runs before the map is built. A negative code leaves mapIndex untouched and
  // creates no map.
  const int32_t code = request->callback ? request->callback(request) : DefaultCompletion(request);
  if (code >= 0)
    *mapIndex = CreateDsMap(3, "id", double(request->id), nullptr, "status", double(request->resultStatus), nullptr,
                            "error", double(request->resultError), nullptr);
  return code;
}

void SaveFiles(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
  char folder[kPathMax];
  // Without a usable folder path each file is written under its plain name.
  const bool useFolder = !request->noGroupFolder &&
                         LoadSave_MakeSavePath(folder, sizeof folder, request->groupName) == 0 && folder[0];
  for (const AsyncSaveLoadRequest* node = request->requests; node; node = node->next) {
    const std::string target = useFolder ? Joined(folder, node->fileName) : node->fileName;
    // One failed write marks the whole request, but the remaining files are still written.
    if (!LoadSave_WriteFile(target.c_str(), node->data, node->size)) request->resultStatus = 0;
  }
}

// The save area's copy when it has one, else the bundle's.
uint8_t* ReadEither(const char* name, int64_t* length) {
  // Existence decides, not the read: if the save area has the file and reading it gives null, the
  // bundle is not tried.
  if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
  return LoadSave_BundleFileExists(name) ? LoadSave_ReadBundleFile(name, length) : nullptr;
}

// Each file is looked for in up to four places. For "a.bin" in group "default" these are
// "default/a.bin" in the save area, then in the bundle, then plain "a.bin" in the save area, then
// in the bundle. A file found nowhere sets the status to 0 and the loop goes on with the next
// node.
void LoadFiles(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
  const bool useFolder = !request->noGroupFolder && request->groupName && request->groupName[0];
  for (const AsyncSaveLoadRequest* node = request->requests; node; node = node->next) {
    int64_t length = 0;
    uint8_t* file = nullptr;
    if (useFolder) file = ReadEither(Joined(request->groupName, node->fileName).c_str(), &length);
    if (!file) file = ReadEither(node->fileName, &length);
    if (!file) {
      request->resultStatus = 0;
      continue;
    }
    // Looked up again at this point because Buffer_Free can destroy a buffer whatever its count;
    // an empty slot just drops the bytes. Only a grow buffer is lengthened: 100 bytes at offset 20
    // resize a 64-byte grow buffer to 120, while a fixed one takes the first 44.
    if (IBuffer* buffer = Buffer_Get(node->bufferIndex))
      IBuffer::CopyMemoryToBuffer(buffer, file, length, 0, node->size, node->offset, true, false, false);
    KV_FREE(file);
  }
}

// Makes the request of these nodes (now its own). -1 with the nodes freed (and a load's
// references given back) when a load group mixes bundle and save-area files; the error is
// raised last, so that nothing is left half done if it unwinds.
int32_t Submit(bool isSave, AsyncSaveLoadRequest* nodes, const char* groupName, bool fromGroupEnd,
               AsyncSaveLoadCallback callback, void* options) {
  if (!isSave) {
    const int32_t count = CountNodes(nodes);
    int32_t inBundle = 0;
    // inBundle is a flag, not a count: the scan stops at the first name the bundle has. Two or
    // more nodes with one such name are refused, while a single load may come from the bundle.
    if (count > 1)
      for (const AsyncSaveLoadRequest* node = nodes; node && !inBundle; node = node->next) {
        g_pConsole->Output("LOAD: checking file %s\n", node->fileName);
        inBundle = LoadSave_BundleFileExists(node->fileName) ? 1 : 0;
      }
    g_pConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle);
    if (count > 1 && inBundle) {
      ReleaseLoads(nodes);
      FreeNodes(nodes);
      Foundation_RaiseError("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  // From here the request owns the nodes and its destructor frees them. Complete is its completion
  // step; Process, set as the poll below, does the file work.
  auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(Complete, nullptr);
  request->requests = nodes;
  request->groupName = String_Duplicate(groupName ? groupName : "");
  request->isSave = isSave;
  request->fromGroupEnd = fromGroupEnd;
  request->noGroupFolder = !groupName || !groupName[0];
  request->options = options;
  request->callback = callback;
  request->poll = ASYNC_SAVE_LOAD_REQ_CONTEXT::Process;
  return request->id;
}

// The name is copied, so the caller's string need not outlive the call; a null name becomes an
// empty one. Range and data are left to the caller.
AsyncSaveLoadRequest* NewNode(int32_t index, const char* fileName, void* userData) {
  auto* node = new AsyncSaveLoadRequest;
  node->bufferIndex = index;
  node->fileName = String_Duplicate(fileName ? fileName : "");
  node->userData = userData;
  return node;
}

// The common tail of the two calls: submitted at once, queued in the open group, or the
// queue submitted when no group is open.
int32_t Queue(bool isSave, AsyncSaveLoadRequest* node, AsyncSaveLoadCallback callback, void* options, bool group,
              const char* groupName) {
  // A null name gives the folder "default", while an empty name stays empty and makes Submit set
  // noGroupFolder.
  const char* name = groupName ? groupName : "default";
  if (!group) return Submit(isSave, node, name, false, callback, options);
  // A reference to the queue's head, so that the push and the emptying below act on the global
  // itself.
  AsyncSaveLoadRequest*& queue = isSave ? g_pSaveQueue : g_pLoadQueue;
  node->next = queue;
  queue = node;
  // The id comes from the group's end instead. The callback and options of a queued call go no
  // further, since BufferAsync_GroupEnd submits with null for both.
  if (g_pGroupName) return -1;
  AsyncSaveLoadRequest* nodes = queue;
  // Emptied before Submit, which takes over the nodes and may free them; the global must not keep
  // pointing at them.
  queue = nullptr;
  return Submit(isSave, nodes, name, false, callback, options);
}

// The name becomes a single folder name, which a slash would split. An empty name passes and means
// no folder.
bool HasGroupBreakingCharacter(const char* name) { return strpbrk(name, " \t\r\n\\/") != nullptr; }

}  // namespace

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(HttpProcessFn processFn, void* user)
    : HTTP_REQ_CONTEXT(nullptr, 0, processFn, nullptr, user, false) {}

// Buffer references are not given back here; that belongs to the completion.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
  FreeNodes(requests);
  requests = nullptr;
  KV_FREE(groupName);
  groupName = nullptr;
}

void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* context) {
  // A second poll of a finished request must not read or write its files again.
  if (context->state == kHttpComplete) return;
  auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
  if (request->isSave) SaveFiles(request);
  else LoadFiles(request);
  request->state = kHttpComplete;
}

// Both refusals come before the node is made, so they have nothing to free. The bytes are copied
// here, which is why a save takes no reference and the buffer may change or go before the drain.
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName) {
  if (group && g_pLoadQueue) {
    Foundation_RaiseError("mixing async save and loads in the same group");
    return -1;
  }
  const IBuffer* buffer = Buffer_Get(index);
  if (!buffer) {
    Foundation_RaiseError("Illegal Buffer Index %d", index);
    return -1;
  }
  AsyncSaveLoadRequest* node = NewNode(index, fileName, userData);
  const int32_t used = buffer->m_UsedSize;
  // With 100 bytes used, offset 90 and size 50 give start 90 and count 10; offset 150 gives start
  // 100 and count 0, an empty file. A negative size takes everything from start on.
  const int32_t start = std::clamp(offset, 0, used);
  int64_t count = size;
  if (size < 0 || int64_t(start) + size > used) count = used - start;
  node->offset = start;
  node->size = int32_t(count);
  // The extra byte keeps the request to the allocator above zero when count is 0.
  node->data = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(count) + 1));
  if (count) memcpy(node->data, buffer->m_pData + start, size_t(count));
  return Queue(true, node, callback, options, group, groupName);
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncSaveLoadCallback callback, void* userData, void* options, bool group,
                         const char* groupName) {
  if (group && g_pSaveQueue) {
    Foundation_RaiseError("mixing async save and loads in the same group");
    return -1;
  }
  if (!Buffer_Get(index)) {
    Foundation_RaiseError("Illegal Buffer Index %d", index);
    return -1;
  }
  AsyncSaveLoadRequest* node = NewNode(index, fileName, userData);
  // Raised only after every refusal above, so that an early return leaves no count behind. Offset
  // and size are kept as given, because the range is worked out against the buffer as it is when
  // the file arrives.
  Buffer_AddRef(index);
  node->offset = offset;
  node->size = size;
  return Queue(false, node, callback, options, group, groupName);
}

bool Buffer_IsAsyncGroupOpen() { return g_pGroupName != nullptr; }

void BufferAsync_GroupBegin(const char* name) {
  if (g_pGroupName) return Foundation_RaiseError("only one buffer group at a time");
  if (!name) name = "";
  if (HasGroupBreakingCharacter(name)) return Foundation_RaiseError("Group name should not contain whitespace or slash characters.");
  g_pGroupName = String_Duplicate(name);
}

int32_t BufferAsync_GroupEnd() {
  if (!g_pGroupName) {
    Foundation_RaiseError("no matching buffer_group_begin");
    return -1;
  }
  // The group closes before anything is submitted or raised.
  const std::string name = g_pGroupName;
  KV_FREE(g_pGroupName);
  g_pGroupName = nullptr;
  g_Options.accountIndex = -1;
  AsyncSaveLoadRequest* loads = g_pLoadQueue;
  AsyncSaveLoadRequest* saves = g_pSaveQueue;
  g_pLoadQueue = g_pSaveQueue = nullptr;
  // Only one list can be non-null, so the order of these two tests does not matter. A group with
  // no nodes raises an error, yet it is closed by then.
  if (loads) return Submit(false, loads, name.c_str(), true, nullptr, nullptr);
  if (saves) return Submit(true, saves, name.c_str(), true, nullptr, nullptr);
  Foundation_RaiseError("no content in group to save");
  return -1;
}

int32_t F_BUFFER_Async_Group_Option(const char* option, RValue* value) {
  if (!option) option = "";
  // Run only by the option that matches, so an unknown option never converts its value.
  auto text = [value] { return std::string(QZGS(value, 0)); };
  static const char* const kTitleIds[] = {"ps4_titleid", "ps4_fingerprint", "ps5_titleid", "ps5_fingerprint"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(option, kTitleIds[i]) == 0) {
      g_Options.titleIds[i] = text();
      return 1;
    }
  if (strcmp(option, "subtitle") == 0) return g_Options.subtitle = text(), 1;
  if (strcmp(option, "slottitle") == 0) return g_Options.slotTitle = text(), 1;
  if (strcmp(option, "showdialog") == 0) return g_Options.showDialog = QZGB(value, 0), 1;
  if (strcmp(option, "temprloc") == 0) {
    FileAccess_AllowPath(kFileAccessWrite, QZGS(value, 0), true);
    return 0;
  }
  const struct {
    const char* name;
    int32_t* slot;
  } kIntegers[] = {{"savepadindex", &g_Options.savePadIndex}, {"saveslotsize", &g_Options.saveSlotSize},
                   {"vita_outofspace_msg", &g_Options.vitaOutOfSpace}, {"accountindex", &g_Options.accountIndex},
                   {"ps_create_backup", &g_Options.psCreateBackup}};
  for (const auto& entry : kIntegers)
    if (strcmp(option, entry.name) == 0) {
      *entry.slot = QZGI32(value, 0);
      return 0;
    }
  if (strcmp(option, "ps5_nospace_dialog") == 0) return g_Options.ps5NoSpaceDialog = QZGI32(value, 0) != 0, 0;
  if (strcmp(option, "ps5_retrysavewhennospace") == 0) return g_Options.ps5RetrySave = QZGI32(value, 0) != 0, 0;
  g_pConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
  return 0;
}

int32_t BufferAsync_AccountIndex() { return g_Options.accountIndex; }

// Drops only nodes still queued; requests already submitted are not touched. Saves hold no
// references, so only the loads are released.
void BufferAsync_Reset() {
  ReleaseLoads(g_pLoadQueue);
  FreeNodes(g_pLoadQueue);
  FreeNodes(g_pSaveQueue);
  g_pLoadQueue = g_pSaveQueue = nullptr;
  KV_FREE(g_pGroupName);
  g_pGroupName = nullptr;
}

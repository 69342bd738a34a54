// Texture groups and the texture load manager. A group from the data file (TGIN) is resident
// from the start (type 0: its pages are in the data file) or dynamic (type 1: page files loaded
// on request and unloadable); groups made by script at run time (type 3) name a file or hold a
// buffer per page. The manager turns page and group requests into loaded GPU textures, one step
// a frame when asynchronous, with file reads and decodes on job workers.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/threads/Mutex.h"

class IBuffer;
struct TexturePage;
struct GPUTexture;
class AsyncTextureLoad;

struct TextureGroup {
  char* name = nullptr;
  char* directory = nullptr;  // data-file groups
  char** fileNames = nullptr; // type 3: a name per page (null: the bytes are in the buffer)
  IBuffer** buffers = nullptr;  // type 3: a buffer per page
  char* extension = nullptr;
  int32_t type = 0;  // 0 default, 1 dynamic, 3 made at run time
  uint8_t inUse = 0;
  uint8_t loaded = 0;
  uint8_t fetched = 0;
  uint8_t somePageFailed = 0;
  int32_t pageCount = 0, spriteCount = 0, fontCount = 0, tilesetCount = 0;
  int32_t* pages = nullptr;  // owned copy
  const int32_t* sprites = nullptr;
  const int32_t* fonts = nullptr;
  const int32_t* tilesets = nullptr;
  bool ownsData = false;  // the strings and lists are owned (groups made at run time)
};

enum TextureGroupStatus : int32_t { kGroupInvalid = -1, kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupFetched = 3 };

extern TextureGroup* g_TextureGroups;
extern int32_t g_TextureGroupCount;

bool TGIN_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t baseSize);
void TextureGroup_RemapTextures();
void TextureGroup_MarkPages();
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index = nullptr);
TextureGroup* TextureGroup_FindByTexture(int32_t texture);
int32_t TextureGroup_GetStatus(int32_t group);
void TextureGroup_UpdateStatus(int32_t group);
void TextureGroup_UpdateStatusForTexture(int32_t texture);
TextureGroup* TextureGroup_Alloc(int32_t* index);
bool TextureGroup_Delete(int32_t group);
void TextureGroup_FreeAll();

// What deleting a run-time group does to the assets it lists: the group built-ins install the
// sprite's, the font table its font's and the tileset table its tileset's.
extern void (*g_pfnDeleteGroupSprite)(int32_t sprite);
extern void (*g_pfnDeleteGroupFont)(int32_t font);
extern void (*g_pfnDeleteGroupTileset)(int32_t tileset);
// Buffer references of run-time groups (installed with the group built-ins): a page's bytes are
// a copy of its buffer's contents, in memory-manager memory the load manager frees.
extern int32_t (*g_pfnBufferReleaseRef)(IBuffer* buffer);  // returns the count before the release
extern uint8_t* (*g_pfnBufferCopyContents)(IBuffer* buffer, int32_t* size);

struct PageLoadRequest {
  int32_t id = 0;
  int32_t page = -1;
  uint8_t prefetch = 0;
  char* fileName = nullptr;
  std::atomic<uint8_t*> data{nullptr};
  std::atomic<int32_t> dataSize{0};
  std::atomic<uint8_t*> pixels{nullptr};
  std::atomic<int32_t> width{0}, height{0};
  std::atomic<int32_t> decoder{-1};  // 1 PNG, 2 fioq, 3 GIF, 4 JPEG, 5 ASTC
  std::atomic<int32_t> state{0};
  uint8_t cancelled = 0;
  TexturePage* record = nullptr;
  PageLoadRequest* next = nullptr;
  PageLoadRequest* previous = nullptr;
};

struct GroupLoadRequest {
  int32_t id = 0;
  int32_t group = -1;
  uint8_t prefetch = 0;
  int32_t state = 0;
  uint8_t cancelled = 0;
  GroupLoadRequest* next = nullptr;
  GroupLoadRequest* previous = nullptr;
};

template <class T>
struct RequestList {
  T* head = nullptr;
  T* tail = nullptr;
  int32_t count = 0;
  void Append(T* r) {
    r->previous = tail;
    r->next = nullptr;
    (tail ? tail->next : head) = r;
    tail = r;
    ++count;
  }
  void Unlink(T* r) {
    (r->previous ? r->previous->next : head) = r->next;
    (r->next ? r->next->previous : tail) = r->previous;
    r->next = r->previous = nullptr;
    --count;
  }
};

class TextureLoadManager {
 public:
  TextureLoadManager() = default;
  ~TextureLoadManager();
  void CreateMutex();
  void Update();
  bool RequestTexture(int32_t index, bool treatAsReady, bool explicitLoad, bool synchronous, bool wholeGroup);
  bool LoadGroup(int32_t group, bool prefetch, bool async);
  bool UnloadGroup(int32_t group);
  void CancelPageRequests(int32_t texture, bool alsoGroup);
  void CancelGroupRequests(int32_t group, bool alsoPages);
  void CancelAsyncLoad(int32_t sprite);
  AsyncTextureLoad* FindAsyncLoad(int32_t id);
  void AddAsyncLoad(AsyncTextureLoad* load);
  static void OnPageFileRead(uint8_t* data, int64_t size, void* requestId);
  static void OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t requestId);

  void ProcessPageRequests();
  void ProcessAsyncLoads();
  void ProcessGroupRequests();
  // One step (asynchronous) or the whole way (synchronous); the group request's result.
  bool ProcessGroupRequest(GroupLoadRequest* request, bool async);
  void ProcessPageRequest(PageLoadRequest* request, bool async);
  PageLoadRequest* FindPageRequest(int32_t id);
  void Reset();

  uint8_t autoload = 1;
  uint8_t debug = 0;
  uint8_t async = 1;
  int32_t defaultSprite = -1;
  Mutex* mutex = nullptr;
  uint8_t created = 0;
  RequestList<PageLoadRequest> pages;
  RequestList<GroupLoadRequest> groups;
  AsyncTextureLoad* asyncHead = nullptr;
  AsyncTextureLoad* asyncTail = nullptr;
  int32_t asyncCount = 0;

 private:
  void StorePage(PageLoadRequest* r, GPUTexture* texture);
  void FinishPage(PageLoadRequest* r);
};

// Holds the manager's mutex for its scope.
class TextureLoadLock {
 public:
  TextureLoadLock();
  ~TextureLoadLock();
  TextureLoadLock(const TextureLoadLock&) = delete;
  TextureLoadLock& operator=(const TextureLoadLock&) = delete;
};

extern TextureLoadManager* g_pTextureLoadManager;
// Made at runner start-up with its mutex.
TextureLoadManager* TextureLoadManager_Get();

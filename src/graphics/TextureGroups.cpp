/*
 * Keeps the table of texture groups and turns requests for pages or whole groups into GPU
 * textures. TGIN_Load fills the table from the data file, TextureGroup_RemapTextures turns its
 * page numbers into texture slots, and TextureGroup_MarkPages then writes the group index into
 * those pages, so the three run in that order. Page and group requests are small state machines
 * that Update moves on, while file and decoder callbacks find their request by id and hand over
 * bytes or pixels. A finished page refreshes its group's flags, and those flags end the waiting
 * group request. TextureLoadLock guards the request lists shared with the callbacks.
 */
#include "graphics/TextureGroups.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/Function_Resource.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"

// GrowGroups reallocates this array, so a TextureGroup pointer or reference must not be kept
// across a call to TextureGroup_Alloc.
TextureGroup* g_TextureGroups = nullptr;
int32_t g_TextureGroupCount = 0;
TextureLoadManager* g_pTextureLoadManager = nullptr;
void (*g_pfnDeleteGroupSprite)(int32_t) = nullptr;
void (*g_pfnDeleteGroupFont)(int32_t) = nullptr;
void (*g_pfnDeleteGroupTileset)(int32_t) = nullptr;
int32_t (*g_pfnBufferReleaseRef)(IBuffer*) = nullptr;
uint8_t* (*g_pfnBufferCopyContents)(IBuffer*, int32_t*) = nullptr;

// The TXTR remap table (record number -> texture slot), kept by the data-file reader.
extern std::vector<int32_t> g_TextureIndices;

namespace {

// Entries from g_GroupsTaken upward are the free group indices; those below it belong to groups
// already handed out and are stale until a deletion overwrites them.
int32_t* g_FreeGroupStack = nullptr;
int32_t g_GroupsTaken = 0;
// Request ids are passed to the callbacks in place of pointers, so a callback that arrives after
// its request was deleted finds nothing instead of touching freed memory.
int32_t g_NextPageRequestId = 0;
int32_t g_NextGroupRequestId = 0;

int32_t NextId(int32_t& counter) {
  const int32_t id = counter++;
  if (counter < 0) counter = 0;
  return id;
}

// The inUse test also turns away the index of a deleted group, whose slot stays in the table until
// it is reused.
bool ValidGroup(int32_t g) { return g >= 0 && g < g_TextureGroupCount && g_TextureGroups[g].inUse; }

// Copies through memcpy because an offset in the file need not be aligned for a 32-bit read.
inline uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A list {int32 count; int32 items[count]} at a file offset, checked against the file.
bool ReadList(const uint8_t* base, uint64_t size, uint32_t offset, int32_t* count, const int32_t** items) {
  *count = 0;
  *items = nullptr;
  // Offset 0 stands for an absent list and counts as success, with a count of 0 and null items.
  if (offset == 0) return true;
  // The sums are made in 64 bits so that an offset near the 32-bit limit cannot wrap round and
  // pass the test.
  if (uint64_t(offset) + 4 > size) return false;
  int32_t n;
  memcpy(&n, base + offset, 4);
  // A list of 3 items at offset 100 needs 100 + 4 + 12 = 116 bytes of file. The items are not
  // copied, so the pointer returned is good only while the file image stays in memory.
  if (n < 0 || uint64_t(offset) + 4 + uint64_t(n) * 4 > size) return false;
  *count = n;
  *items = reinterpret_cast<const int32_t*>(base + offset + 4);
  return true;
}

// Gives null for offset 0 without touching ok, and clears ok when the text starts past the file or
// has no terminator inside it. Since ok is never set to true here, one flag can gather the result
// of several calls.
const char* ReadText(const uint8_t* base, uint64_t size, uint32_t offset, bool* ok) {
  if (offset == 0) return nullptr;
  if (offset >= size || !memchr(base + offset, 0, size_t(size - offset))) {
    *ok = false;
    return nullptr;
  }
  return reinterpret_cast<const char*>(base + offset);
}

char* Copy(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* c = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(c, text, n);
  return c;
}

// Frees what the group owns and resets the slot to its defaults, which also clears inUse. The
// sprite, font and tileset lists are freed only with ownsData, because those of a data-file group
// point into the file image. Buffer references are not released here; TextureGroup_Delete does
// that first.
void FreeGroupData(TextureGroup& g) {
  KV_FREE(g.name);
  KV_FREE(g.directory);
  KV_FREE(g.extension);
  KV_FREE(g.pages);
  if (g.ownsData) {
    KV_FREE(const_cast<int32_t*>(g.sprites));
    KV_FREE(const_cast<int32_t*>(g.fonts));
    KV_FREE(const_cast<int32_t*>(g.tilesets));
  }
  if (g.fileNames) {
    // pageCount is the length of fileNames, so the two must be set together.
    for (int32_t i = 0; i < g.pageCount; ++i) KV_FREE(g.fileNames[i]);
    KV_FREE(g.fileNames);
  }
  KV_FREE(g.buffers);
  g = TextureGroup();
}

// Each new slot pushes its own index onto the free stack. With 3 groups taken out of 3, growing by
// 5 makes slots 3 to 7, and the next TextureGroup_Alloc reads stack entry 3 and gets group 3.
void GrowGroups(int32_t by) {
  const int32_t n = g_TextureGroupCount + by;
  g_TextureGroups = static_cast<TextureGroup*>(KV_REALLOC(g_TextureGroups, sizeof(TextureGroup) * size_t(n)));
  g_FreeGroupStack = static_cast<int32_t*>(KV_REALLOC(g_FreeGroupStack, sizeof(int32_t) * size_t(n)));
  for (int32_t i = g_TextureGroupCount; i < n; ++i) {
    new (&g_TextureGroups[i]) TextureGroup();
    g_FreeGroupStack[i] = i;
  }
  g_TextureGroupCount = n;
}

// A page loses its own GPU texture (unloading and deleting groups).
void DropPage(int32_t slot, TextureGroup& g) {
  TexturePage* p = GR_Texture_Find(slot);
  if (!p) return;
  // A borrowed texture belongs to another page, so it is not freed here.
  if (p->texture && !p->borrowed) {
    GPUTexture* t = p->texture;
    p->texture = nullptr;
    // Pages that borrow this texture must let go of it before it is freed, or they would keep a
    // dangling pointer.
    for (int32_t i = 0; i < g_TextureCount; ++i)
      if (g_Textures[i]->borrowed && g_Textures[i]->texture == t) {
        g_Textures[i]->texture = nullptr;
        g_Textures[i]->borrowed = 0;
        g_Textures[i]->fallback = false;
      }
    Graphics::FreeTexture(t);
  }
  p->hasGPUTexture = false;
  g.loaded = 0;
  // An origin of -1 marks a page whose slot is given back along with its texture; other pages keep
  // their slot so they can be loaded again.
  if (p->origin == -1) p->inUse = 0;
}

}  // namespace

// ---- groups ----------------------------------------------------------------------------------

bool TGIN_Load(const uint8_t* p, uint32_t length, const uint8_t* base, uint64_t baseSize) {
  // This also keeps the length - 8 below from wrapping, since length is unsigned.
  if (length < 8) return false;
  int32_t version, count;
  memcpy(&version, p, 4);
  memcpy(&count, p + 4, 4);
  if (version > 1) return false;
  if (count < 0 || uint64_t(count) * 4 > length - 8) {
    KV_LOG("TGIN: %d groups do not fit in a chunk of %u bytes\n", count, length);
    return false;
  }
  // The old table is dropped only after the header has passed its checks, so a chunk refused above
  // leaves the current groups as they were.
  TextureGroup_FreeAll();
  if (count == 0) return true;
  GrowGroups(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(p + 8 + 4 * i);
    TextureGroup& g = g_TextureGroups[i];
    // A group record is 32 bytes: offsets of name, directory and extension at 0, 4 and 8, the type
    // at 12, then offsets of the page, sprite, font and tileset lists at 16, 20, 24 and 28.
    bool ok = at != 0 && uint64_t(at) + 32 <= baseSize;
    const uint8_t* r = ok ? base + at : nullptr;
    int32_t pageCount = 0;
    const int32_t* pages = nullptr;
    if (ok) {
      g.name = Copy(ReadText(base, baseSize, U32(r), &ok));
      g.directory = Copy(ReadText(base, baseSize, U32(r + 4), &ok));
      g.extension = Copy(ReadText(base, baseSize, U32(r + 8), &ok));
      memcpy(&g.type, r + 12, 4);
      ok = ok && ReadList(base, baseSize, U32(r + 16), &pageCount, &pages) &&
           ReadList(base, baseSize, U32(r + 20), &g.spriteCount, &g.sprites) &&
           ReadList(base, baseSize, U32(r + 24), &g.fontCount, &g.fonts) &&
           ReadList(base, baseSize, U32(r + 28), &g.tilesetCount, &g.tilesets);
    }
    // One bad record discards the whole table. FreeAll also frees the strings already copied for
    // this group, although its inUse is not set yet.
    if (!ok) {
      KV_LOG("TGIN: group %d lies outside the file\n", i);
      TextureGroup_FreeAll();
      return false;
    }
    g.pageCount = pageCount;
    if (pageCount) {
      // The page list is copied because TextureGroup_RemapTextures overwrites it; the other three
      // lists stay in the file image.
      g.pages = static_cast<int32_t*>(KV_ALLOC_NOCLEAR(sizeof(int32_t) * size_t(pageCount)));
      memcpy(g.pages, pages, sizeof(int32_t) * size_t(pageCount));
    }
    g.inUse = 1;
    // Type 0 groups count as loaded from the start; the others wait for a request.
    g.loaded = g.type == 0;
  }
  // The file's groups take stack entries 0 to count - 1, so the first group made at run time makes
  // the table grow.
  g_GroupsTaken = count;
  return true;
}

// Replaces record numbers by texture slots in place: with g_TextureIndices = {4, 5}, page 1
// becomes 5. Run it once per load, as a second pass would treat slots as record numbers. Numbers
// outside the table are left alone.
void TextureGroup_RemapTextures() {
  for (int32_t gi = 0; gi < g_TextureGroupCount; ++gi) {
    TextureGroup& g = g_TextureGroups[gi];
    if (!g.inUse) continue;
    for (int32_t i = 0; i < g.pageCount; ++i)
      if (g.pages[i] >= 0 && size_t(g.pages[i]) < g_TextureIndices.size()) g.pages[i] = g_TextureIndices[size_t(g.pages[i])];
  }
}

void TextureGroup_MarkPages() {
  for (int32_t gi = 0; gi < g_TextureGroupCount; ++gi) {
    TextureGroup& g = g_TextureGroups[gi];
    if (!g.inUse) continue;
    // Pages of groups with this name prefix are marked internal, which lets RequestTexture load
    // them even when autoload is off.
    const bool internal = g.name && strncmp(g.name, "__QZ__", 6) == 0;
    for (int32_t i = 0; i < g.pageCount; ++i)
      if (g.pages[i] >= 0 && g.pages[i] < g_TextureCount) {
        g_Textures[g.pages[i]]->group = gi;
        g_Textures[g.pages[i]]->internal = internal;
      }
  }
}

// The match ignores case and the lowest index wins. The pointer returned is subject to the table
// moving when it grows.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index) {
  if (!name) return nullptr;
  for (int32_t i = 0; i < g_TextureGroupCount; ++i)
    if (g_TextureGroups[i].inUse && g_TextureGroups[i].name && strcasecmp(g_TextureGroups[i].name, name) == 0) {
      if (index) *index = i;
      return &g_TextureGroups[i];
    }
  return nullptr;
}

TextureGroup* TextureGroup_FindByTexture(int32_t texture) {
  for (int32_t i = 0; i < g_TextureGroupCount; ++i) {
    TextureGroup& g = g_TextureGroups[i];
    if (!g.inUse) continue;
    for (int32_t k = 0; k < g.pageCount; ++k)
      if (g.pages[k] == texture) return &g;
  }
  return nullptr;
}

// Recomputes the flags from the pages. Loaded means that each page has a texture of its own, a
// borrowed one not counting; fetched means that each of those textures is also resident. A group
// without pages comes out as both.
void TextureGroup_UpdateStatus(int32_t group) {
  if (!ValidGroup(group)) return;
  TextureGroup& g = g_TextureGroups[group];
  g.loaded = g.fetched = 1;
  g.somePageFailed = 0;
  for (int32_t i = 0; i < g.pageCount; ++i) {
    const int32_t slot = g.pages[i];
    TexturePage* p = slot >= 0 && slot < g_TextureCount ? g_Textures[slot] : nullptr;
    // Tested before the early return below, because a page that failed normally has no texture and
    // would otherwise end the scan unrecorded.
    if (p && p->loadFailed) g.somePageFailed = 1;
    if (!p || !p->inUse || !p->texture || p->borrowed) {
      g.loaded = g.fetched = 0;
      return;
    }
    if (!(p->texture->flags & kTexResident)) g.fetched = 0;
  }
}

void TextureGroup_UpdateStatusForTexture(int32_t texture) {
  if (texture >= 0 && texture < g_TextureCount) TextureGroup_UpdateStatus(g_Textures[texture]->group);
}

// The flags outrank the queue: a loaded group reports kGroupLoaded even while a prefetch request
// for it is still waiting, and kGroupLoading is given only for a group not yet loaded with a
// request in the list.
int32_t TextureGroup_GetStatus(int32_t group) {
  if (!ValidGroup(group)) return kGroupInvalid;
  TextureGroup& g = g_TextureGroups[group];
  if (g.fetched) return kGroupFetched;
  TextureLoadLock lock;
  TextureLoadManager* m = g_pTextureLoadManager;
  GroupLoadRequest* found = nullptr;
  if (m)
    for (GroupLoadRequest* r = m->groups.head; r; r = r->next)
      if (r->group == group) {
        found = r;
        break;
      }
  if (!found) return g.loaded ? kGroupLoaded : kGroupUnloaded;
  return g.loaded ? kGroupLoaded : kGroupLoading;
}

// Hands out an emptied slot that is in use and owns its lists. The type is left at 0, so the
// caller must set it to 3 for TextureGroup_Delete to accept the group.
TextureGroup* TextureGroup_Alloc(int32_t* index) {
  if (g_GroupsTaken >= g_TextureGroupCount) GrowGroups(5);
  const int32_t i = g_FreeGroupStack[g_GroupsTaken];
  if (g_TextureGroups[i].inUse) KV_LOG("Trying to reuse texture group ID %d which is still in use!\n", i);
  ++g_GroupsTaken;
  FreeGroupData(g_TextureGroups[i]);
  g_TextureGroups[i].inUse = 1;
  g_TextureGroups[i].ownsData = true;
  if (index) *index = i;
  return &g_TextureGroups[i];
}

bool TextureGroup_Delete(int32_t group) {
  if (!ValidGroup(group) || g_TextureGroups[group].type != 3) return false;
  TextureGroup& g = g_TextureGroups[group];
  // Requests are cancelled first, so that a queued load does not put a texture back into a page
  // dropped below.
  if (g_pTextureLoadManager) g_pTextureLoadManager->CancelGroupRequests(group, true);
  // Draws still waiting in the batch may use these textures, so they are sent before the textures
  // are freed.
  GR_Batch_Flush();
  for (int32_t i = 0; i < g.pageCount; ++i) {
    DropPage(g.pages[i], g);
    if (g.buffers && g.buffers[i]) {
      // The hook returns the count before the release, so 0 or less means the buffer had no
      // reference left to give up. Without a hook the 1 keeps the message quiet.
      const int32_t before = g_pfnBufferReleaseRef ? g_pfnBufferReleaseRef(g.buffers[i]) : 1;
      if (before <= 0) KV_LOG("Decrementing buffer ref count to less than zero\n");
      g.buffers[i] = nullptr;
    }
    if (g.fileNames) {
      KV_FREE(g.fileNames[i]);
      // Cleared because FreeGroupData walks the same names again at the end.
      g.fileNames[i] = nullptr;
    }
  }
  TextureGroup_UpdateStatus(group);
  TextureLoadLock lock;
  --g_GroupsTaken;
  // The index goes back on top of the stack, so the next TextureGroup_Alloc reuses it first.
  g_FreeGroupStack[g_GroupsTaken] = group;
  for (int32_t i = 0; i < g.spriteCount; ++i)
    if (g_pfnDeleteGroupSprite) g_pfnDeleteGroupSprite(g.sprites[i]);
  for (int32_t i = 0; i < g.fontCount; ++i)
    if (g_pfnDeleteGroupFont) g_pfnDeleteGroupFont(g.fonts[i]);
  for (int32_t i = 0; i < g.tilesetCount; ++i)
    if (g_pfnDeleteGroupTileset) g_pfnDeleteGroupTileset(g.tilesets[i]);
  // Comes last because the loops above still read the group's asset lists.
  FreeGroupData(g);
  return true;
}

void TextureGroup_FreeAll() {
  for (int32_t i = 0; i < g_TextureGroupCount; ++i) {
    FreeGroupData(g_TextureGroups[i]);
    g_TextureGroups[i].~TextureGroup();
  }
  KV_FREE(g_TextureGroups);
  KV_FREE(g_FreeGroupStack);
  g_TextureGroups = nullptr;
  g_FreeGroupStack = nullptr;
  g_TextureGroupCount = g_GroupsTaken = 0;
}

// ---- the manager ------------------------------------------------------------------------------

namespace {
// Used before there is a manager and also by the manager itself, since CreateMutex points at it. A
// lock taken before the manager is made is therefore released on the same mutex.
Mutex g_FallbackLoadMutex{MutexName::TextureLoad};
}

TextureLoadLock::TextureLoadLock() {
  Mutex* m = g_pTextureLoadManager && g_pTextureLoadManager->mutex ? g_pTextureLoadManager->mutex : &g_FallbackLoadMutex;
  m->Lock();
}
TextureLoadLock::~TextureLoadLock() {
  Mutex* m = g_pTextureLoadManager && g_pTextureLoadManager->mutex ? g_pTextureLoadManager->mutex : &g_FallbackLoadMutex;
  m->Unlock();
}

TextureLoadManager* TextureLoadManager_Get() {
  if (!g_pTextureLoadManager) {
    g_pTextureLoadManager = new TextureLoadManager;
    g_pTextureLoadManager->CreateMutex();
  }
  return g_pTextureLoadManager;
}

TextureLoadManager::~TextureLoadManager() { Reset(); }

void TextureLoadManager::CreateMutex() {
  if (!mutex) mutex = &g_FallbackLoadMutex;
  created = 1;
}

// Deletes the queued requests without waiting for their file reads; a callback that comes later
// finds no request under its id and frees what it was given.
void TextureLoadManager::Reset() {
  TextureLoadLock lock;
  while (PageLoadRequest* r = pages.head) {
    pages.Unlink(r);
    KV_FREE(r->data.load());
    FreeImagePixels(r->pixels.load());
    KV_FREE(r->fileName);
    delete r;
  }
  while (GroupLoadRequest* r = groups.head) {
    groups.Unlink(r);
    delete r;
  }
  while (AsyncTextureLoad* a = asyncHead) {
    asyncHead = a->next;
    delete a;
  }
  asyncTail = nullptr;
  asyncCount = 0;
}

// Pages go before groups so that a group request sees, in the same call, the flags set by a page
// that has just finished.
void TextureLoadManager::Update() {
  ProcessPageRequests();
  ProcessAsyncLoads();
  ProcessGroupRequests();
}

// Parameters a to d are treatAsReady, explicitLoad, synchronous and wholeGroup in the header. The
// result tells whether the page may be drawn now: it has its own texture, or the caller asked
// through a to count it as ready.
bool TextureLoadManager::RequestTexture(int32_t index, bool a, bool b, bool c, bool d) {
  if (index < 0 || index >= g_TextureCount || !g_Textures[index]->inUse) return false;
  TexturePage* page = g_Textures[index];
  auto loaded = [page] { return page->texture && !page->borrowed; };
  // With autoload off, an ordinary page is loaded only on an explicit request, so nothing is
  // queued here.
  if (!b && !page->internal && !autoload) return loaded() || a;
  // A page of a dynamic group brings in the whole group with one request, unless a prefetch
  // request for that group is already queued.
  if (d && ValidGroup(page->group) && g_TextureGroups[page->group].type == 1) {
    if (g_TextureGroups[page->group].loaded) return true;
    {
      TextureLoadLock lock;
      for (GroupLoadRequest* r = groups.head; r; r = r->next)
        if (r->group == page->group && r->prefetch) return loaded() || a;
    }
    auto* r = new GroupLoadRequest;
    r->id = NextId(g_NextGroupRequestId);
    r->group = page->group;
    r->prefetch = 1;
    const bool runAsync = c ? false : async != 0;
    ProcessGroupRequest(r, runAsync);
    // An asynchronous request now belongs to the manager's list, which deletes it when it ends; a
    // synchronous one was never listed and is deleted here.
    if (!runAsync) delete r;
    return loaded() || a;
  }
  if (loaded()) return true;
  {
    TextureLoadLock lock;
    // A prefetch already queued for this page will do the work, so a page asked for in each frame
    // does not pile up requests.
    for (PageLoadRequest* r = pages.head; r; r = r->next)
      if (r->page == index && r->prefetch) return a;
  }
  auto* r = new PageLoadRequest;
  r->id = NextId(g_NextPageRequestId);
  r->page = index;
  r->prefetch = 1;
  const bool runAsync = c ? false : async != 0;
  ProcessPageRequest(r, runAsync);
  if (!runAsync) {
    KV_FREE(r->fileName);
    delete r;
  }
  return loaded() || a;
}

PageLoadRequest* TextureLoadManager::FindPageRequest(int32_t id) {
  for (PageLoadRequest* r = pages.head; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// Takes ownership of data: it is either freed here or stored in the request. A prefetch goes on to
// state 3 to be decoded ahead, other requests straight to state 5, where the texture is made from
// the undecoded bytes.
void TextureLoadManager::OnPageFileRead(uint8_t* data, int64_t size, void* requestId) {
  TextureLoadLock lock;
  TextureLoadManager* m = g_pTextureLoadManager;
  PageLoadRequest* r = m ? m->FindPageRequest(int32_t(reinterpret_cast<intptr_t>(requestId))) : nullptr;
  if (!r) {
    KV_FREE(data);  // the request is gone
    return;
  }
  if (!data || size <= 0) {
    KV_FREE(data);
    if (r->record) r->record->loadFailed = -1;
    r->state = 12;
    return;
  }
  r->data = data;
  r->dataSize = int32_t(size);
  r->state = r->prefetch ? 3 : 5;
}

// Takes ownership of pixels. The file bytes stay in the request as well, because state 6 needs
// both: the bytes to make the texture and the pixels to fill it.
void TextureLoadManager::OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, uint64_t requestId) {
  TextureLoadLock lock;
  TextureLoadManager* m = g_pTextureLoadManager;
  PageLoadRequest* r = m ? m->FindPageRequest(int32_t(requestId)) : nullptr;
  if (!r) {
    FreeImagePixels(pixels);
    return;
  }
  if (!pixels) {
    r->state = 13;
    return;
  }
  r->pixels = pixels;
  r->width = width;
  r->height = height;
  r->state = 6;
}

// Makes t the page's own texture and ends any borrowing. Texel sizes are the inverse of the
// texture size, 1/1024 for a width of 1024, with 1 used for a size of 0 to avoid dividing by it.
void TextureLoadManager::StorePage(PageLoadRequest* r, GPUTexture* t) {
  TexturePage* p = r->record;
  t->slot = r->page;
  p->width = p->gpuWidth = t->width;
  p->height = p->gpuHeight = t->height;
  p->texelWidth = t->width ? 1.0f / float(t->width) : 1.0f;
  p->texelHeight = t->height ? 1.0f / float(t->height) : 1.0f;
  p->texture = t;
  p->borrowed = 0;
  p->fallback = false;
  p->hasGPUTexture = true;
  p->format = t->format;
  if (p->mipLevels != 0) {
    t->flags |= kTexMipsWanted;
    t->mipLevels = p->mipLevels;
  }
}

// State 10 is the end state that lets ProcessPageRequests delete the request. The group flags are
// refreshed first, on success and failure alike, since a waiting group request looks only at them.
void TextureLoadManager::FinishPage(PageLoadRequest* r) {
  if (r->record && r->page >= 0 && r->page < g_TextureCount) TextureGroup_UpdateStatus(r->record->group);
  r->state = 10;
}

// States: 0 new, 1 find the bytes, 2 waiting for the file, 3 start decoding, 4 waiting for the
// decoder, 5 bytes ready, 6 bytes and pixels ready, 7 prepare the texture, 8 done, 9 cancelled, 11
// no page, 12 no bytes, 13 decoding failed, 10 finished. An asynchronous call takes one step; a
// synchronous one loops to state 10 and never enters 2, 3 or 4, where it would have to wait.
void TextureLoadManager::ProcessPageRequest(PageLoadRequest* r, bool runAsync) {
  for (;;) {
    const int32_t state = r->state;
    if (state == 10) return;
    switch (state) {
      case 0:
        if (r->page < 0 || r->page >= g_TextureCount) {
          r->state = 11;
        } else {
          r->record = g_Textures[r->page];
          r->state = 1;
        }
        // Listed even when the page index was bad, so that the normal clean-up of the list deletes
        // the request.
        if (runAsync) {
          TextureLoadLock lock;
          pages.Append(r);
          return;
        }
        break;
      case 1: {
        if (r->cancelled) { r->state = 9; break; }
        TexturePage* p = r->record;
        if (!p) { r->state = 11; break; }
        // Another request may have loaded the page in the meantime. A prefetch still passes
        // through state 7 so that the texture gets prepared.
        if (p->texture && !p->borrowed) { r->state = r->prefetch ? 7 : 8; break; }
        char name[260];
        name[0] = 0;
        uint8_t* bytes = nullptr;
        int64_t size = 0;
        bool haveName = true;
        if (ValidGroup(p->group) && g_TextureGroups[p->group].type == 3) {
          TextureGroup& g = g_TextureGroups[p->group];
          int32_t at = -1;
          for (int32_t i = 0; i < g.pageCount; ++i)
            if (g.pages[i] == r->page) at = i;
          if (at >= 0 && g.fileNames && g.fileNames[at]) {
            snprintf(name, sizeof name, "%s", g.fileNames[at]);
          } else {
            haveName = false;
            int32_t n = 0;
            // The loader gets its own copy of the buffer's contents, since the texture later takes
            // the bytes over and frees them.
            if (at >= 0 && g.buffers && g.buffers[at] && g_pfnBufferCopyContents) bytes = g_pfnBufferCopyContents(g.buffers[at], &n);
            size = n;
          }
        } else if (ValidGroup(p->group)) {
          TextureGroup& g = g_TextureGroups[p->group];
          // Directory "tex", name "ui", page 2 and extension ".png" give "tex/ui_2.png"; the
          // extension must bring its own dot.
          if (g.directory && g.directory[0])
            snprintf(name, sizeof name, "%s/%s_%d%s", g.directory, g.name ? g.name : "", p->indexInGroup,
                     g.extension ? g.extension : "");
          else
            snprintf(name, sizeof name, "%s_%d%s", g.name ? g.name : "", p->indexInGroup, g.extension ? g.extension : "");
        } else {
          // A page in no valid group is named after its origin, so origin 7 reads
          // "texture_7.qztex".
          snprintf(name, sizeof name, "texture_%d.qztex", p->origin);
        }
        if (haveName) {
          KV_FREE(r->fileName);
          r->fileName = Copy(name);
          // A file in the save area wins over the bundled one of the same name, and is read at
          // once even for an asynchronous request.
          if (LoadSave_SaveFileExists(name)) {
            bytes = LoadSave_ReadSaveFile(name, &size);
          } else if (runAsync) {
            // Set before the read starts, because OnPageFileRead moves the state on; writing 2
            // afterwards could undo that and leave the request waiting for good.
            r->state = 2;
            if (LoadSave_ReadFileWithCallback(name, OnPageFileRead, reinterpret_cast<void*>(intptr_t(r->id)))) return;
            p->loadFailed = -1;
            r->state = 12;
            break;
          } else {
            bytes = LoadSave_ReadBundleFile(name, &size);
          }
        }
        // dataSize is a 32-bit integer, hence the upper limit on the size.
        if (!bytes || size <= 0 || size > INT32_MAX) {
          KV_FREE(bytes);
          p->loadFailed = -1;
          r->state = 12;
          break;
        }
        r->data = bytes;
        r->dataSize = int32_t(size);
        r->state = runAsync && r->prefetch ? 3 : 5;
        break;
      }
      case 2: return;  // waiting for the file reader
      case 3: {
        if (r->cancelled) { KV_FREE(r->data.exchange(nullptr)); r->state = 9; break; }
        TexturePage* p = r->record;
        if (!p) { r->state = 11; break; }
        if (p->texture && !p->borrowed) { KV_FREE(r->data.exchange(nullptr)); r->state = r->prefetch ? 7 : 8; break; }
        uint8_t* d = r->data;
        const int32_t n = r->dataSize;
        if (!d || n == 0) { p->loadFailed = -1; r->state = 12; break; }
        bool (*start)(const void*, uint32_t, ImageDecodedFn, uint64_t, int32_t, bool) = nullptr;
        // Only the first four kinds have an asynchronous decoder. For ASTC and unknown data start
        // stays null, and the request goes on to state 5 with its undecoded bytes.
        switch (Image_Identify(d, n)) {
          case ImageKind::GIF: r->decoder = 3, start = ReadGIFAsync; break;
          case ImageKind::PNG: r->decoder = 1, start = ReadPNGAsync; break;
          case ImageKind::QOIF: r->decoder = 2, start = ReadQOIFAsync; break;
          case ImageKind::JPEG: r->decoder = 4, start = ReadJPEGAsync; break;
          case ImageKind::ASTC: r->decoder = 5; break;
          default: break;
        }
        // As with the file read, the waiting state is set before the decoder starts, so that it
        // cannot overwrite the one OnPageDecoded sets.
        r->state = 4;
        if (start && start(d, uint32_t(n), OnPageDecoded, uint64_t(uint32_t(r->id)), -1, true)) return;
        // No decoder was started, so the texture is made from the bytes and a prefetch prepares it
        // in state 7.
        r->state = 5;
        break;
      }
      case 4: return;  // waiting for the decoder
      case 5:
      case 6: {
        if (r->cancelled) {
          KV_FREE(r->data.exchange(nullptr));
          FreeImagePixels(r->pixels.exchange(nullptr));
          r->state = 9;
          break;
        }
        TexturePage* p = r->record;
        if (!p) { r->state = 11; break; }
        if (p->texture && !p->borrowed) {
          KV_FREE(r->data.exchange(nullptr));
          FreeImagePixels(r->pixels.exchange(nullptr));
          r->state = state == 5 && r->prefetch ? 7 : 8;
          break;
        }
        // The exchange leaves null in the request, so the clean-up at its end cannot free bytes
        // that the texture now owns.
        uint8_t* d = r->data.exchange(nullptr);
        if (!d) { p->loadFailed = -1; r->state = 12; break; }
        if (debug || g_TextureDebugLevel != 0)
          KV_LOG("Loaded texture - %s - %d(%08x)\n", r->fileName ? r->fileName : "", int32_t(r->dataSize), unsigned(r->dataSize));
        // The GPU texture keeps the bytes (and frees them with itself).
        GPUTexture* t = Graphics::CreateTextureFromImageData(d, r->dataSize, 6, false);
        StorePage(r, t);
        if (uint8_t* px = r->pixels.exchange(nullptr)) {
          Graphics::PrepareTextureFromData(t, px, r->width, r->height);
          p->width = p->gpuWidth = t->width;
          p->height = p->gpuHeight = t->height;
          FreeImagePixels(px);
        }
        // After state 6 the pixels have already been given to the texture, so only a prefetch
        // arriving from state 5 still needs the preparing step.
        r->state = state == 5 && r->prefetch ? 7 : 8;
        break;
      }
      case 7:
        if (r->cancelled) { r->state = 9; break; }
        if (r->record && r->record->texture && !r->record->borrowed) Graphics::PrepareTexture(r->record->texture);
        r->state = 8;
        break;
      default:  // 8, 9, 11, 12, 13, 14
        FinishPage(r);
        break;
    }
    // Leaves the next step to a later Update, which spreads the work over frames; a request that
    // has reached 10 goes round once more and returns at the top.
    if (runAsync && r->state != 10) return;
  }
}

// States: 0 new, 1 waiting for its pages, 2 loaded, 3 cancelled, 5 no such group, 6 failed, 4
// finished. The result is false for 5 and 6. Unlike a page request, an asynchronous call goes on
// until it has to wait or ends, so 1, 2 and 4 can pass in one call.
bool TextureLoadManager::ProcessGroupRequest(GroupLoadRequest* r, bool runAsync) {
  for (int guard = 0;; ++guard) {
    switch (r->state) {
      case 0:
        if (ValidGroup(r->group)) {
          TextureGroup& g = g_TextureGroups[r->group];
          for (int32_t i = 0; i < g.pageCount; ++i) {
            if (g.pages[i] < 0 || g.pages[i] >= g_TextureCount) continue;
            auto* p = new PageLoadRequest;
            p->id = NextId(g_NextPageRequestId);
            p->page = g.pages[i];
            p->prefetch = r->prefetch;
            // An asynchronous page request joins the list inside this call and is deleted from
            // there; a synchronous one has finished on return and is deleted below.
            ProcessPageRequest(p, runAsync);
            if (!runAsync) {
              KV_FREE(p->fileName);
              delete p;
            }
          }
          r->state = 1;
        } else {
          r->state = 5;
        }
        if (runAsync) {
          TextureLoadLock lock;
          groups.Append(r);
          return r->state != 5;
        }
        break;
      case 1: {
        if (r->cancelled) { r->state = 3; break; }
        if (!ValidGroup(r->group)) { r->state = 5; break; }
        TextureGroup& g = g_TextureGroups[r->group];
        // A failed page keeps the group from ever counting as loaded, so the request must end here
        // instead of waiting.
        if (g.somePageFailed) { r->state = 6; break; }
        if (g.loaded && (!r->prefetch || g.fetched)) { r->state = 2; break; }
        // A synchronous request has run every page to its end: if the group is still not
        // loaded (a page index outside the table), it never will be.
        if (!runAsync) { r->state = 6; break; }
        return true;
      }
      case 2:
      case 3: r->state = 4; return true;
      case 5:
      case 6: r->state = 4; return false;
      case 4: return true;
    }
    if (guard > 16) return false;
  }
}

// The asynchronous result says whether the request was queued, not that the group is loaded. The
// synchronous result is read from the group's flags after the work is done.
bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool runAsync) {
  if (!ValidGroup(group)) {
    KV_LOG("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  TextureGroup& g = g_TextureGroups[group];
  if (g.type == 0) {
    KV_LOG("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of type Default\n",
           g.name ? g.name : "");
    return true;
  }
  if (g.loaded && (!prefetch || g.fetched)) return true;
  {
    TextureLoadLock lock;
    // A queued prefetch also covers a plain load, but a queued plain load does not cover a
    // prefetch, which then gets a request of its own.
    for (GroupLoadRequest* r = groups.head; r; r = r->next)
      if (r->group == group && (!prefetch || r->prefetch)) return false;
  }
  auto* r = new GroupLoadRequest;
  r->id = NextId(g_NextGroupRequestId);
  r->group = group;
  r->prefetch = prefetch;
  const bool result = ProcessGroupRequest(r, runAsync);
  if (runAsync) return result;
  delete r;
  return g.loaded && (!prefetch || g.fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
  if (!ValidGroup(group)) {
    KV_LOG("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  TextureGroup& g = g_TextureGroups[group];
  if (g.type == 0) {
    KV_LOG("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n", g.name ? g.name : "");
    return false;
  }
  // Same order as in TextureGroup_Delete: stop the loads, send the waiting draws, then free the
  // textures. The group and its page list stay, so it can be asked for again.
  CancelGroupRequests(group, true);
  GR_Batch_Flush();
  for (int32_t i = 0; i < g.pageCount; ++i) {
    int32_t slot = g.pages[i];
    if (g.type != 3) {
      TexturePage* p = GR_Texture_Find(slot);
      // For a data-file group the slot is looked up again from the page's origin; a run-time
      // group's slot is used as it stands.
      if (p && p->origin >= 0 && size_t(p->origin) < g_TextureIndices.size()) slot = g_TextureIndices[size_t(p->origin)];
    }
    DropPage(slot, g);
  }
  TextureGroup_UpdateStatus(group);
  return true;
}

// Cancelling only sets a flag, and the request ends at its next step that tests it. One waiting in
// state 2 or 4 stays in the list until its callback has moved it on.
void TextureLoadManager::CancelPageRequests(int32_t texture, bool alsoGroup) {
  TextureLoadLock lock;
  for (PageLoadRequest* r = pages.head; r; r = r->next)
    if (r->page == texture) r->cancelled = 1;
  if (alsoGroup && texture >= 0 && texture < g_TextureCount) {
    const int32_t g = g_Textures[texture]->group;
    for (GroupLoadRequest* r = groups.head; r; r = r->next)
      if (r->group == g) r->cancelled = 1;
  }
}

void TextureLoadManager::CancelGroupRequests(int32_t group, bool alsoPages) {
  TextureLoadLock lock;
  for (GroupLoadRequest* r = groups.head; r; r = r->next)
    if (r->group == group) r->cancelled = 1;
  if (alsoPages && ValidGroup(group)) {
    const TextureGroup& g = g_TextureGroups[group];
    for (PageLoadRequest* r = pages.head; r; r = r->next)
      for (int32_t i = 0; i < g.pageCount; ++i)
        if (r->page == g.pages[i]) r->cancelled = 1;
  }
}

void TextureLoadManager::ProcessPageRequests() {
  for (PageLoadRequest* r = pages.head; r;) {
    // Read beforehand because r may be deleted below.
    PageLoadRequest* next = r->next;
    // Taken anew for each request, which lets waiting callbacks in between two steps.
    TextureLoadLock lock;
    ProcessPageRequest(r, true);
    if (r->state == 10) {
      pages.Unlink(r);
      KV_FREE(r->fileName);
      // Normally null by now, but after a failed decode, state 13, the file bytes are still held
      // by the request.
      KV_FREE(r->data.load());
      FreeImagePixels(r->pixels.load());
      delete r;
    }
    r = next;
  }
}

void TextureLoadManager::ProcessGroupRequests() {
  for (GroupLoadRequest* r = groups.head; r;) {
    GroupLoadRequest* next = r->next;
    TextureLoadLock lock;
    ProcessGroupRequest(r, true);
    // Group requests end in state 4, which for a page request means waiting for the decoder.
    if (r->state == 4) {
      groups.Unlink(r);
      delete r;
    }
    r = next;
  }
}

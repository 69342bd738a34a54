// Skeleton sprites: loading the texts of the data file or a pair of files, binding atlas pages to
// textures, the sprite-level queries and the user-event listener.
#include "assets/SkeletonSprite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "assets/Sprite.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/JobManager.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureGroups.h"
#include "io/LoadSave.h"
#include "graphics/TextureLookup.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "vm/Variable_Services.h"

namespace {
char g_SkeletonErrorText[kSkeletonErrorTextSize] = "";

// The page bindings of the load under way: one per page record, in atlas order.
struct PageBinding {
  TexturePageEntry* entry;
  int32_t width, height;
};
// Being non-empty is what tells the page callback that an embedded load is under way, so LoadTexts
// clears it as soon as the atlas is parsed; otherwise a later load from files would bind to these
// pages.
std::vector<PageBinding> g_PageBindings;
size_t g_NextBinding = 0;
// Set only while a skeleton sprite is destroyed: page textures are freed then and only then.
bool g_DisposingSprite = false;

void InstallCallbacks() {
  skel::g_AtlasCallbacks.createPage = SkeletonAtlas_CreatePageTexture;
  skel::g_AtlasCallbacks.disposePage = SkeletonAtlas_DisposePageTexture;
}

// A whole file from the save area, else the bundle; null (and nothing said) when in neither.
uint8_t* ReadWhole(const char* name, int64_t* length) {
  *length = 0;
  if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
  if (!LoadSave_BundleFileExists(name)) return nullptr;
  return LoadSave_ReadBundleFile(name, length);
}

void AppendString(int32_t list, const std::string& text) {
  DsMutexLock lock;
  DsList* l = g_DsLists.Get(list);
  if (!l) return;
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, text.c_str());
  l->Add(&v);
  RValue_SetUndefined(&v);
}

void AppendNumber(int32_t list, double number) {
  DsMutexLock lock;
  DsList* l = g_DsLists.Get(list);
  if (!l) return;
  RValue v = {{0}, 0, VALUE_REAL};
  v.val = number;
  l->Add(&v);
}

// Copied with memcpy because the page records follow texts of arbitrary length, so the address
// need not be aligned.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
}  // namespace

char* Skeleton_LastErrorText() { return g_SkeletonErrorText; }

int32_t Skeleton_GetLoadErrors(const char** lastError) {
  if (lastError) *lastError = skel::LastError();
  return skel::ErrorCount();
}

// The target of user events, set through SkeletonCurrentInstanceScope. While it is null the
// listener drops events, and Update leaves the suppression flag as it was.
CInstance* g_pSkeletonCurrentInstance = nullptr;
bool g_SkeletonEventsSuppressed = false;

// Scopes nest: if an event script of one instance updates another, the inner scope puts the outer
// instance back when it ends.
SkeletonCurrentInstanceScope::SkeletonCurrentInstanceScope(CInstance* instance)
    : m_Previous(g_pSkeletonCurrentInstance) {
  g_pSkeletonCurrentInstance = instance;
}
SkeletonCurrentInstanceScope::~SkeletonCurrentInstanceScope() { g_pSkeletonCurrentInstance = m_Previous; }

// Works in place by subtracting a running key, which depends on the position and not on the data:
// a key of 3 is followed by 3 + 9 = 12 and then 12 + 144 = 156, modulo 256. A text must therefore
// be processed from its first byte, and just once, since a second pass would subtract the keys
// again.
void Skeleton_Unscramble(uint8_t* bytes, size_t length) {
  uint8_t k = kSkeletonScrambleSeed;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = uint8_t(bytes[i] - k);
    k = uint8_t(k + k * k);
  }
}

// An embedded page asks its texture page entry on every call, so a texture assigned to the entry
// later is seen. A page without a page texture gives -1.
int32_t SkeletonPage_Texture(const skel::AtlasPage* page) {
  if (!page || !page->rendererObject) return -1;
  const auto* t = static_cast<const SkeletonPageTexture*>(page->rendererObject);
  return t->entry ? t->entry->texture : t->texture;
}

// ---- Page callbacks ----
void SkeletonAtlas_CreatePageTexture(skel::AtlasPage* page, const char* imagePath) {
  if (page->atlas && page->atlas->rendererObject) {
    // Parsed for an asynchronous load: the request reads the page files later.
    auto* request = static_cast<AsyncTextureLoad*>(page->atlas->rendererObject);
    // A name is stored for a null path too, as an empty string, because BindLoadedPages matches
    // files to pages by index.
    if (auto* owner = static_cast<CSkeletonSprite*>(request->context))
      owner->m_Async.pageNames.emplace_back(imagePath ? imagePath : "");
    return;
  }
  if (!g_PageBindings.empty()) {
    // An atlas with more pages than records uses the last record again: with 2 records the third
    // page takes index min(2, 1) = 1.
    const PageBinding& b = g_PageBindings[std::min(g_NextBinding, g_PageBindings.size() - 1)];
    ++g_NextBinding;
    page->rendererObject = new SkeletonPageTexture{b.entry, -1, 0};
    page->width = b.width;
    page->height = b.height;
    return;
  }
  int64_t length = 0;
  uint8_t* file = ReadWhole(imagePath, &length);
  if (!file) return;
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  // Each decoder has its own release function, noted along with the pixels so that the one cleanup
  // at the end frees them the right way. The format is chosen from the first bytes, not the file
  // name.
  void (*release)(uint8_t*) = nullptr;
  const uint32_t size = uint32_t(std::min<int64_t>(length, 0x7fffffff));
  // The raw form has a 16-byte header with the width at byte 4 and the height at byte 8, then 4
  // bytes a pixel: a 2 by 2 image needs 16 + 16 = 32 bytes.
  if (length >= 16 && memcmp(file, "RAW ", 4) == 0) {
    w = int32_t(ReadU32(file + 4)), h = int32_t(ReadU32(file + 8));
    // The pixels must be inside the file (the header gives the size, the file must hold it).
    if (w > 0 && h > 0 && int64_t(w) * h * 4 <= length - 16) {
      pixels = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(w) * size_t(h) * 4));
      memcpy(pixels, file + 16, size_t(w) * size_t(h) * 4);
      release = FreeImagePixels;
    }
  } else if (length >= 4 && memcmp(file, "GIF8", 4) == 0) {
    pixels = ReadGIF(file, size, &w, &h, false), release = FreeGIF;
  } else if (length >= 4 && file[0] == 0x89 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G') {
    pixels = ReadPNGToBlock(file, size, &w, &h, false), release = FreeImagePixels;
  } else if (length >= 4 && (ReadU32(file) == kMagicFIOQ || ReadU32(file) == kMagic2ZOQ)) {
    pixels = ReadQOIF(file, size, &w, &h), release = FreeQOIF;
  } else if (length >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
    pixels = ReadJPEG(file, size, &w, &h), release = FreeJPEG;
  }
  // ASTC files and anything else leave the page without a texture.
  if (pixels && w > 0 && h > 0) {
    const int32_t texture = GR_Texture_CreateFromPixels(page->width, page->height, pixels, w * h * 4, 6, 0);
    page->width = w;
    page->height = h;
    page->rendererObject = new SkeletonPageTexture{nullptr, texture, 0};
  }
  if (pixels && release) release(pixels);
  KV_FREE(file);
}

void SkeletonAtlas_DisposePageTexture(skel::AtlasPage* page) {
  // Outside the sprite's destructor this does nothing. Pages bound to a texture page entry hold -1
  // and leave the entry's texture alone; the lowest flag bit likewise keeps a texture from being
  // freed, though the record itself still goes.
  if (!g_DisposingSprite || !page->rendererObject) return;
  auto* t = static_cast<SkeletonPageTexture*>(page->rendererObject);
  if (t->texture != -1 && !(t->flags & 1)) GR_Texture_Free(t->texture);
  delete t;
  page->rendererObject = nullptr;
}

// ---- Life ----
CSkeletonSprite::CSkeletonSprite() { InstallCallbacks(); }

// The atlas goes last, after the skeleton data whose attachments refer to its regions. The flag is
// raised around that one delete, so the page callback frees the textures there. The two texts are
// still present if an asynchronous load did not reach its parse.
CSkeletonSprite::~CSkeletonSprite() {
  KV_FREE(m_Async.atlas);
  KV_FREE(m_Async.json);
  delete m_pData;
  delete m_pJson;
  delete m_pClipper;
  g_DisposingSprite = true;
  delete m_pAtlas;
  g_DisposingSprite = false;
}

// Both buffers are changed in place, so callers pass copies. The atlas must be parsed before the
// JSON, since the skeleton reader resolves attachments through it, and the parse uses up the page
// bindings that the caller has prepared. On failure the reader's message goes into
// g_SkeletonErrorText, cut to its size.
bool CSkeletonSprite::LoadTexts(char* json, char* atlas, int32_t jsonLength, int32_t atlasLength) {
  skel::SetYDown(true);
  Skeleton_Unscramble(reinterpret_cast<uint8_t*>(json), size_t(jsonLength));
  Skeleton_Unscramble(reinterpret_cast<uint8_t*>(atlas), size_t(atlasLength));
  g_NextBinding = 0;
  m_pAtlas = skel::Atlas::Create(atlas, size_t(atlasLength), "", nullptr);
  g_PageBindings.clear();
  m_pJson = new skel::SkeletonJson(m_pAtlas);
  m_pData = m_pJson->ReadSkeletonData(json, size_t(jsonLength));
  if (!m_pData) snprintf(g_SkeletonErrorText, sizeof g_SkeletonErrorText, "%s", m_pJson->Error().c_str());
  m_Premultiplied = false;
  return IsValid();
}

bool CSkeletonSprite::LoadEmbedded(const char* json, const char* atlas, int32_t jsonLength, int32_t atlasLength,
                                   int32_t pageCount, CSprite* sprite) {
  // The page records follow the texts (the loader has checked that they fit).
  const uint8_t* records = reinterpret_cast<const uint8_t*>(atlas) + atlasLength;
  g_PageBindings.clear();
  const int32_t entries = sprite && sprite->tpes ? std::max(sprite->tpe_count, sprite->tpe_list_length) : 0;
  for (int32_t i = 0; i < pageCount; ++i) {
    TexturePageEntry* entry = i < entries ? sprite->tpes[i] : nullptr;
    // Record i starts at i * 12, so the third is at byte 24; its first two words are the page's
    // width and height. A page beyond the sprite's entries gets a null entry and so no texture.
    g_PageBindings.push_back({entry, int32_t(ReadU32(records + i * 12)), int32_t(ReadU32(records + i * 12 + 4))});
  }
  // The texts are unscrambled in copies: the data file stays as it was read.
  std::string j(json, size_t(jsonLength)), a(atlas, size_t(atlasLength));
  return LoadTexts(j.data(), a.data(), jsonLength, atlasLength);
}

// The size comes from words 1 and 2; word 0 is not used here. Should the atlas list further pages,
// the page callback gives them this same binding.
bool CSkeletonSprite::LoadEmbeddedSinglePage(const char* json, const char* atlas, int32_t jsonLength,
                                             int32_t atlasLength, const int32_t pageWords[3], CSprite* sprite) {
  // The one page binds to the sprite's first page entry.
  const int32_t entries = sprite && sprite->tpes ? std::max(sprite->tpe_count, sprite->tpe_list_length) : 0;
  TexturePageEntry* entry = entries > 0 ? sprite->tpes[0] : nullptr;
  g_PageBindings.assign(1, {entry, pageWords[1], pageWords[2]});
  std::string j(json, size_t(jsonLength)), a(atlas, size_t(atlasLength));
  return LoadTexts(j.data(), a.data(), jsonLength, atlasLength);
}

bool CSkeletonSprite::LoadFromFile(const char* path, int32_t requestId) {
  g_PageBindings.clear();
  const std::string p = path ? path : "";
  const size_t slash = p.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = p.find_last_of('.');
  // The extension is cut, as both file names are built from the bare name: data/hero.v2.json gives
  // folder data/ and name hero.v2. A dot before the last slash belongs to a folder, so a.b/hero
  // keeps the name hero.
  const std::string name = p.substr(start, dot == std::string::npos || dot < start ? std::string::npos : dot - start);
  if (requestId >= 0) return LoadFilesAsync(name.c_str(), folder.c_str(), requestId);
  return LoadFilesNow(name.c_str(), folder.c_str());
}

// ---- Asynchronous loads ----
namespace {
// Call with TextureLoadLock held, as the callers here do. Jobs and read callbacks carry the id and
// look the request up again, because it may be gone by the time they run.
AsyncTextureLoad* FindRequest(int32_t id) {
  return g_pTextureLoadManager ? g_pTextureLoadManager->FindAsyncLoad(id) : nullptr;
}

void* IdWord(int32_t id) { return reinterpret_cast<void*>(intptr_t(id)); }
int32_t IdOf(void* word) { return int32_t(reinterpret_cast<intptr_t>(word)); }

// Stores one text read into the request's skeleton; a read of nothing stores nothing, and either
// way one pending read is done.
void StoreText(uint8_t* data, int64_t size, void* requestId, bool atlas) {
  TextureLoadLock lock;
  // Takes ownership of data: it is kept in the skeleton's slot, replacing an earlier text, or
  // freed when the request is gone or the read was empty.
  AsyncTextureLoad* r = FindRequest(IdOf(requestId));
  auto* skeleton = r ? static_cast<CSkeletonSprite*>(r->context) : nullptr;
  if (!skeleton) {
    KV_FREE(data);
    return;
  }
  if (data && size > 0) {
    uint8_t*& slot = atlas ? skeleton->m_Async.atlas : skeleton->m_Async.json;
    KV_FREE(slot);
    slot = data;
    (atlas ? skeleton->m_Async.atlasLength : skeleton->m_Async.jsonLength) = size;
  } else {
    KV_FREE(data);
  }
  --r->pending;
}

// A text from the save area at once, else from the bundle through the read callback. A file in
// neither place counts as a read that brought nothing, so the parse ends the load (state 13)
// rather than waiting for ever.
void ReadText(const char* path, LoadSaveFileCallback store, int32_t id) {
  int64_t length = 0;
  if (LoadSave_SaveFileExists(path)) {
    uint8_t* bytes = LoadSave_ReadSaveFile(path, &length);
    store(bytes, bytes ? length : 0, IdWord(id));
  } else if (!LoadSave_BundleFileExists(path) || !LoadSave_ReadFileWithCallback(path, store, IdWord(id))) {
    uint8_t* bytes = LoadSave_BundleFileExists(path) ? LoadSave_ReadBundleFile(path, &length) : nullptr;
    store(bytes, bytes ? length : 0, IdWord(id));
  }
}

// False without a job manager or when the job is refused; callers then set the request's state to
// 13, since no parse would follow.
bool Submit(void (*job)(void*), int32_t id) {
  return g_pJobManager && g_pJobManager->SubmitJob(job, nullptr, IdWord(id), -1, nullptr, 0, false) >= 0;
}
}  // namespace

void SkeletonLoad_OnAtlasRead(uint8_t* data, int64_t size, void* requestId) { StoreText(data, size, requestId, true); }
void SkeletonLoad_OnJsonRead(uint8_t* data, int64_t size, void* requestId) { StoreText(data, size, requestId, false); }

bool CSkeletonSprite::LoadFilesAsync(const char* name, const char* folder, int32_t requestId) {
  {
    TextureLoadLock lock;
    AsyncTextureLoad* r = FindRequest(requestId);
    if (!r) return false;
    r->context = this;
    m_Async = AsyncTexts();
    m_Async.folder = folder;
    // Set before any read begins, one per text, so a read that finishes at once has a count to
    // lower. The lock ends with this block because StoreText takes it itself.
    r->pending = 2;
  }
  char atlasPath[1024], jsonPath[1024];
  snprintf(atlasPath, sizeof atlasPath, "%s%s.atlas", folder, name);
  snprintf(jsonPath, sizeof jsonPath, "%s%s.json", folder, name);
  ReadText(atlasPath, SkeletonLoad_OnAtlasRead, requestId);
  ReadText(jsonPath, SkeletonLoad_OnJsonRead, requestId);
  if (!Submit(SkeletonLoad_ParseJob, requestId)) {
    TextureLoadLock lock;
    if (AsyncTextureLoad* r = FindRequest(requestId)) r->state = 13;
  }
  return true;
}

void SkeletonLoad_ParseJob(void* requestId) {
  const int32_t id = IdOf(requestId);
  TextureLoadLock lock;
  AsyncTextureLoad* r = FindRequest(id);
  if (!r) return;
  // While a text is still being read the job queues itself again and returns, so it does not hold
  // a worker or the lock while waiting.
  if (r->pending > 0) {
    if (!Submit(SkeletonLoad_ParseJob, id)) r->state = 13;
    return;
  }
  auto* skeleton = static_cast<CSkeletonSprite*>(r->context);
  CSkeletonSprite::AsyncTexts* texts = skeleton ? &skeleton->m_Async : nullptr;
  if (!texts || !texts->atlas || !texts->json) {
    r->state = skeleton ? 13 : 12;
    return;
  }
  skel::SetYDown(true);
  // The atlas carries the request while the pages wait for their files.
  texts->pageNames.clear();
  skeleton->m_pAtlas = skel::Atlas::Create(reinterpret_cast<const char*>(texts->atlas), size_t(texts->atlasLength),
                                           texts->folder.c_str(), r);
  skeleton->m_pJson = new skel::SkeletonJson(skeleton->m_pAtlas);
  skeleton->m_pData =
      skeleton->m_pJson->ReadSkeletonData(reinterpret_cast<const char*>(texts->json), size_t(texts->jsonLength));
  KV_FREE(texts->atlas);
  KV_FREE(texts->json);
  texts->atlas = texts->json = nullptr;
  if (!skeleton->m_pData) {
    KV_LOG("Error: %s\n", skeleton->m_pJson->Error().c_str());
    r->state = 13;
    return;
  }
  // The request's files become the page images; tables its creator made for one image go.
  for (int32_t i = 0; r->files && i < r->fileCount; ++i) KV_FREE(r->files[i]);
  KV_FREE(r->files);
  r->files = nullptr;
  if (!r->fileData) {
    for (int32_t i = 0; r->pixels && i < r->fileCount; ++i) FreeImagePixels(r->pixels[i]);
    KV_FREE(r->pixels);
    KV_FREE(r->widths);
    KV_FREE(r->heights);
    r->pixels = nullptr;
    r->widths = r->heights = nullptr;
  }
  r->fileCount = 0;
  std::vector<const char*> names;
  for (const std::string& n : texts->pageNames) names.push_back(n.c_str());
  r->SetFiles(names.data(), int32_t(names.size()));
  r->state = 2;
}

// Runs once the request has its page files. The atlas must still carry this request; clearing
// rendererObject at the end makes a second call return false instead of replacing the textures.
// Files and pages are matched by index, and a page without file data gets texture -1.
bool CSkeletonSprite::BindLoadedPages(int32_t requestId) {
  TextureLoadLock lock;
  AsyncTextureLoad* r = FindRequest(requestId);
  if (!r || !m_pAtlas || m_pAtlas->rendererObject != r) return false;
  const bool decoded = r->options[2] == 1;
  for (size_t i = 0; i < m_pAtlas->pages.size(); ++i) {
    skel::AtlasPage& page = *m_pAtlas->pages[i];
    const bool has = r->fileData && int32_t(i) < r->fileCount && r->fileData[i] && r->fileSizes[i] > 0;
    int32_t texture = -1;
    if (has) {
      // The texture keeps the encoded bytes: they leave the request with it.
      texture = GR_Texture_CreateFromImageData(r->fileData[i], r->fileSizes[i]);
      r->fileData[i] = nullptr;
      if (texture >= 0 && decoded && r->pixels && r->pixels[i])
        if (GPUTexture* gpu = GR_Texture_GetGPUTexture(texture))
          Graphics::PrepareTextureFromData(gpu, r->pixels[i], r->widths[i], r->heights[i]);
    }
    delete static_cast<SkeletonPageTexture*>(page.rendererObject);
    page.rendererObject = new SkeletonPageTexture{nullptr, texture, 0};
  }
  m_pAtlas->rendererObject = nullptr;
  return true;
}

bool CSkeletonSprite::LoadFilesNow(const char* name, const char* folder) {
  skel::SetYDown(true);
  char atlasPath[1024], jsonPath[1024];
  snprintf(atlasPath, sizeof atlasPath, "%s%s.atlas", folder, name);
  snprintf(jsonPath, sizeof jsonPath, "%s%s.json", folder, name);
  int64_t atlasLength = 0, jsonLength = 0;
  // These files are parsed as they are, without the unscrambling that the embedded texts get. Both
  // must be present; if one is not, the other is freed and the sprite is left unchanged.
  uint8_t* atlas = ReadWhole(atlasPath, &atlasLength);
  uint8_t* json = ReadWhole(jsonPath, &jsonLength);
  if (!atlas || !json) {
    KV_FREE(atlas);
    KV_FREE(json);
    return false;
  }
  g_PageBindings.clear();
  m_pAtlas = skel::Atlas::Create(reinterpret_cast<const char*>(atlas), size_t(atlasLength), folder, nullptr);
  if (m_pAtlas && !m_pAtlas->regions.empty() && !m_pAtlas->pages.empty()) {
    const skel::AtlasRegion& r = *m_pAtlas->regions[0];
    const skel::AtlasPage& pg = *m_pAtlas->pages[0];
    KV_LOG("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    KV_LOG("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
  }
  m_pJson = new skel::SkeletonJson(m_pAtlas);
  m_pData = m_pJson->ReadSkeletonData(reinterpret_cast<const char*>(json), size_t(jsonLength));
  if (m_pData)
    KV_LOG("Default skin name: %s\n", m_pData->defaultSkin ? m_pData->defaultSkin->Name().c_str() : "");
  else
    KV_LOG("Error: %s\n", m_pJson->Error().c_str());
  KV_FREE(atlas);
  KV_FREE(json);
  m_Premultiplied = false;
  return m_pData != nullptr;
}

// ---- Queries ----
int32_t CSkeletonSprite::GetPageCount() const { return m_pAtlas ? int32_t(m_pAtlas->pages.size()) : 0; }

int32_t CSkeletonSprite::GetPageTexture(int32_t n) const {
  if (!m_pAtlas || m_pAtlas->pages.empty()) return -1;
  // An index out of range falls back to the first page: with 3 pages, 5 and -1 both give page 0.
  if (n <= 0 || size_t(n) >= m_pAtlas->pages.size()) n = 0;
  return SkeletonPage_Texture(m_pAtlas->pages[size_t(n)].get());
}

void CSkeletonSprite::ListAnimations(int32_t list) const {
  if (m_pData)
    for (const auto& a : m_pData->animations) AppendString(list, a->name);
}

void CSkeletonSprite::ListSkins(int32_t list) const {
  if (m_pData)
    for (const auto& s : m_pData->skins) AppendString(list, s->Name());
}

void CSkeletonSprite::ListBones(int32_t list) const {
  if (m_pData)
    for (const auto& b : m_pData->bones) AppendString(list, b->name);
}

void CSkeletonSprite::ListSlots(int32_t list) const {
  if (m_pData)
    for (const auto& s : m_pData->slots) AppendString(list, s->name);
}

void CSkeletonSprite::ListSlotData(int32_t list) const {
  if (!m_pData) return;
  for (const auto& s : m_pData->slots) {
    // Each map entry is a key, a number and a text; entries holding text pass 0.0 as the number.
    // The list receives the new map's id as a plain number.
    const int32_t map = CreateDsMap(3, "name", 0.0, s->name.c_str(), "bone", 0.0, s->boneData->name.c_str(),
                                    "attachment", 0.0, s->attachmentName.empty() ? "(none)" : s->attachmentName.c_str());
    AppendNumber(list, map);
  }
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const char* slotName) const {
  // The set drops names that several skins share for this slot and puts the rest in sorted order.
  // An unknown slot gives an empty result.
  std::set<std::string> names;
  const int32_t slot = m_pData ? m_pData->FindSlotIndex(slotName ? slotName : "") : -1;
  if (slot >= 0)
    for (const auto& skin : m_pData->skins)
      for (const auto& [key, attachment] : skin->Entries())
        if (key.first == slot) names.insert(key.second);
  return {names.begin(), names.end()};
}

// ---- Events ----
void SkeletonAnimation_Listener(skel::AnimationState*, int type, skel::TrackEntry* entry, const skel::Event* event) {
  SkeletonAnimation_OnEvent(entry ? entry->trackIndex : 0, type, event);
}

// Turns a user event key into a map for scripts and performs the event on the current instance.
// Other notices of the animation state, such as start or end, are ignored, as are events that come
// while no instance is current or while they are suppressed.
void SkeletonAnimation_OnEvent(int32_t track, int type, const skel::Event* event) {
  if (type != skel::EVENT_EVENT || !event) return;
  CInstance* instance = g_pSkeletonCurrentInstance;
  if (!instance || g_SkeletonEventsSuppressed) return;
  const std::string& own = event->stringValue;
  // The key's own text wins, even an empty one, because hasString decides; otherwise the default
  // text from the event's data is used.
  const char* text = event->hasString ? own.c_str() : (event->data ? event->data->stringValue.c_str() : "");
  const int32_t map = CreateDsMap(5, "name", 0.0, event->data ? event->data->name.c_str() : "", "track", double(track),
                                  nullptr, "integer", double(event->intValue), nullptr, "float",
                                  double(event->floatValue), nullptr, "string", 0.0, text);
  g_EventData = map;
  PerformEventInstance(instance, instance, EVENT_OTHER, 59);
  // Checked again after the event, since the script may have destroyed the map or changed
  // g_EventData; the map is destroyed here just when the id still names one.
  if (g_EventData >= 0) {
    DsMutexLock lock;
    if (g_DsMaps.Get(g_EventData)) DsMap_Destroy(g_EventData);
  }
  g_EventData = -1;
}

// The global sprite table: slots indexed by sprite index with a parallel list of names, and a
// name map for look-up by name. Slots are appended and never reused, so indexes that scripts
// hold stay valid after deletions.
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/Sprite.h"
#include "skeleton/Skeleton.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "graphics/Bitmap32.h"
#include "graphics/TextureGroups.h"
#include "vm/NameMap.h"
#include "vm/Variable_Services.h"

namespace {

// This list and g_SpriteNames grow and shrink together, so one index is valid in both. A null
// entry is an empty slot, left by a deletion or by a file record with no data.
std::vector<CSprite*> g_Sprites;
// Owns the name strings. Each CSprite's `name` points at the same memory, so a string must not be
// freed while its sprite is still in use.
std::vector<char*> g_SpriteNames;
// Look-up compares the key strings as well as the stored hashes, so two names that share a
// hash never find or remove each other's sprite.
NameMap g_SpriteNameMap(8);

char* CopyName(const char* text) {
  const size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(copy, text, n);
  return copy;
}

// Appends a slot holding a new empty sprite named `name` (or "__newsprite<index>").
int32_t AppendSlot(const char* name) {
  // The new index is the size before the push, so with 7 slots the new sprite gets index 7 and an
  // unnamed one becomes "__newsprite7".
  const int32_t index = int32_t(g_Sprites.size());
  char generated[32];
  if (!name) {
    snprintf(generated, sizeof generated, "__newsprite%d", index);
    name = generated;
  }
  // The copy is needed because `name` may point at the stack buffer above, which is gone on
  // return.
  char* copy = CopyName(name);
  auto* sprite = new CSprite;
  sprite->index = index;
  sprite->name = copy;
  g_Sprites.push_back(sprite);
  g_SpriteNames.push_back(copy);
  NameMap_Insert(&g_SpriteNameMap, copy, index);
  return index;
}

// Drops the map entry before freeing the string, since the look-up still reads it. The slot itself
// stays, with a null name.
void RemoveName(int32_t index) {
  char* name = g_SpriteNames[size_t(index)];
  if (!name) return;
  // Only the entry that names this slot: a later sprite of the same name keeps its own.
  if (int32_t* value = g_SpriteNameMap.Find(name); value && *value == index) g_SpriteNameMap.Remove(name);
  KV_FREE(name);
  g_SpriteNames[size_t(index)] = nullptr;
}

void FreeTable(bool releaseTextures) {
  for (size_t i = 0; i < g_Sprites.size(); ++i) {
    // With releaseTextures false the sprites are deleted without the FreeTextures call, which is
    // how Sprite_Init empties the table.
    if (g_Sprites[i] && releaseTextures) g_Sprites[i]->FreeTextures();
    delete g_Sprites[i];
    KV_FREE(g_SpriteNames[i]);
  }
  g_Sprites.clear();
  g_SpriteNames.clear();
  g_SpriteNameMap.Clear();
}

// ---- The built-in variables' view of sprites ----
bool SpriteInfoOf(int32_t index, SpriteInfo* out) {
  // An empty or out-of-range index returns false and leaves *out as it was.
  const CSprite* s = Sprite_Get(index);
  if (!s) return false;
  *out = {s->width, s->height, s->xoffset, s->yoffset};
  return true;
}
int32_t SpriteCount() { return Sprite_Count(); }

}  // namespace

void Sprite_Init() {
  FreeTable(false);
  Sprite_InstallAssetServices();
  skel::ResetErrors();  // the skeleton load errors are counted per game
}

void Sprite_FreeAll() { FreeTable(true); }

// The payload holds a count followed by that many 32-bit offsets from `base`. Records are appended
// after the slots already present. A failure stops at the bad record and keeps the slots made so
// far, including an empty one for that record.
bool Sprite_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize) {
  auto fail = [](const char* what, uint32_t slot) {
    Foundation_RaiseError("Error on load\nSPRT record %u: %s\n", slot, what);
    return false;
  };
  if (length < 4) return fail("count runs past the chunk", 0);
  uint32_t count;
  memcpy(&count, payload, 4);
  // Multiplied in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass. The
  // length test above keeps length - 4 from going below zero.
  if (uint64_t(count) * 4 > length - 4) return fail("offsets run past the chunk", 0);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset;
    memcpy(&offset, payload + 4 + uint64_t(i) * 4, 4);
    const size_t slot = g_Sprites.size();
    // The slot is added before the record is looked at, so a record with offset 0 still takes up
    // an index and later sprites keep theirs.
    g_Sprites.push_back(nullptr);
    g_SpriteNames.push_back(nullptr);
    if (offset == 0) continue;
    // Written as a subtraction after the first test, so a large offset cannot wrap the sum.
    if (offset > fileSize || fileSize - offset < 4) return fail("record lies outside the file", i);
    uint32_t nameOffset;
    memcpy(&nameOffset, base + offset, 4);
    // CopyName runs strlen on this text, so a terminator has to be found inside the file first.
    if (nameOffset >= fileSize || !memchr(base + nameOffset, 0, fileSize - nameOffset))
      return fail("name does not end inside the file", i);
    auto* sprite = new CSprite;
    const char* error = nullptr;
    if (!sprite->LoadFromChunk(base + offset, base, fileSize, &error)) {
      delete sprite;
      return fail(error, i);
    }
    char* name = CopyName(reinterpret_cast<const char*>(base + nameOffset));
    KV_FREE(g_SpriteNames[slot]);
    g_SpriteNames[slot] = name;
    NameMap_Insert(&g_SpriteNameMap, name, int32_t(slot));
    sprite->index = int32_t(slot);
    sprite->name = name;
    g_Sprites[slot] = sprite;
  }
  return true;
}

void Sprite_CreateAllTextures() {
  for (CSprite* s : g_Sprites) {
    // Empty slots are skipped. Textures are made before the page entries for each sprite.
    if (!s) continue;
    s->CreateTextures(false);
    s->CreateTPEs();
  }
}

CSprite* Sprite_Get(int32_t index) {
  // The sign is tested before the cast, because a negative index would turn into a huge size_t.
  return index >= 0 && size_t(index) < g_Sprites.size() ? g_Sprites[size_t(index)] : nullptr;
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

// Counts empty slots too, so it is the upper bound for indexes; Sprite_CountUsed gives the number
// of live sprites.
int32_t Sprite_Count() { return int32_t(g_Sprites.size()); }

// The pointer is the vector's own storage, so adding a slot can make it stale. Fetch it again
// after any append.
void* const* Sprite_Slots() { return reinterpret_cast<void* const*>(g_Sprites.data()); }

const char* Sprite_GetName(int32_t index) {
  return Sprite_Exists(index) && g_SpriteNames[size_t(index)] ? g_SpriteNames[size_t(index)] : "<undefined>";
}

int32_t Sprite_Find(const char* name) {
  const int32_t* value = name ? g_SpriteNameMap.Find(name) : nullptr;
  return value ? *value : -1;
}

int32_t Sprite_CountUsed() {
  int32_t n = 0;
  for (const CSprite* s : g_Sprites) n += s != nullptr;
  return n;
}

void Sprite_ListIndices(std::vector<int32_t>& out) {
  // Adds to `out` without clearing it, in rising index order.
  for (size_t i = 0; i < g_Sprites.size(); ++i)
    if (g_Sprites[i]) out.push_back(int32_t(i));
}

int32_t Sprite_New(const char* name) { return AppendSlot(name); }

bool Sprite_Delete(int32_t index) {
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) return false;
  // The pending load is cancelled by index while the sprite still exists, before its data is
  // released.
  if (g_pTextureLoadManager) g_pTextureLoadManager->CancelAsyncLoad(index);
  sprite->Free();
  delete sprite;
  g_Sprites[size_t(index)] = nullptr;
  RemoveName(index);
  return true;
}

void Sprite_RemoveLast(int32_t index) {
  if (index < 0 || index >= Sprite_Count()) return;
  // Only the final slot can really go. With 5 slots, index 4 shrinks the table to 4, while index 2
  // is emptied in place and the table stays at 5.
  if (size_t(index) + 1 != g_Sprites.size()) {
    Sprite_Delete(index);
    return;
  }
  // Must come before the pops, because it reads the name through the index.
  RemoveName(index);
  delete g_Sprites.back();
  g_Sprites.pop_back();
  g_SpriteNames.pop_back();
}

void Sprite_Refill(int32_t index) {
  // Works only on an empty slot inside the table; a live sprite is left alone. A name still held
  // by the slot is kept.
  if (index < 0 || index >= Sprite_Count() || g_Sprites[size_t(index)]) return;
  auto* sprite = new CSprite;
  sprite->index = index;
  if (!g_SpriteNames[size_t(index)]) {
    char generated[32];
    snprintf(generated, sizeof generated, "__newsprite%d", index);
    g_SpriteNames[size_t(index)] = CopyName(generated);
    NameMap_Insert(&g_SpriteNameMap, g_SpriteNames[size_t(index)], index);
  }
  sprite->name = g_SpriteNames[size_t(index)];
  g_Sprites[size_t(index)] = sprite;
}

int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Get(index);
  if (!source) return -1;
  // This may move the vector's storage, but `source` points at the sprite object and not into the
  // vector, so it stays valid.
  const int32_t copyIndex = AppendSlot(nullptr);
  CSprite* copy = g_Sprites[size_t(copyIndex)];
  // Kept aside so that the copy gets back its own name and index after Assign.
  char* name = copy->name;
  copy->Assign(source);
  if (copy->bitmap_count == 0 && copy->GenerateBitmaps()) {
    // The frames now exist as bitmaps: give them their own textures and entries, at the size
    // the source's pages described (pages stored scaled down come back at full size).
    const int32_t frames = copy->tpes ? copy->num_subimages : 0;
    // The entries are saved by value, because the originals are replaced before the sizes are read
    // back.
    std::vector<TexturePageEntry> saved(size_t(frames > 0 ? frames : 0));
    for (int32_t i = 0; i < frames; ++i)
      if (copy->tpes[i]) saved[size_t(i)] = *copy->tpes[i];
    if (!copy->tpes_owned) copy->FreePageEntries();
    copy->CreateTextures(false);
    copy->CreateTPEs();
    for (int32_t i = 0; i < frames && i < copy->tpe_count; ++i) {
      const TexturePageEntry& s = saved[size_t(i)];
      const int32_t r = s.width ? int32_t(float(s.cropWidth) / float(s.width)) : 0;
      TexturePageEntry* e = copy->tpes[i];
      e->cropWidth = uint16_t(e->cropWidth * r);
      e->cropHeight = uint16_t(e->cropHeight * r);
      e->original_width = e->cropWidth;
      e->original_height = e->cropHeight;
    }
  }
  // The copy of frames kept on their textures keeps its own there too.
  if (source->frames_parked) copy->ParkFrames();
  copy->index = copyIndex;
  copy->name = name;
  return copyIndex;
}

bool Sprite_AssignIndex(int32_t destination, int32_t source) {
  const CSprite* from = Sprite_Get(source);
  if (!from || destination < 0 || size_t(destination) >= g_Sprites.size()) return false;
  if (!g_Sprites[size_t(destination)]) g_Sprites[size_t(destination)] = new CSprite;
  CSprite* to = g_Sprites[size_t(destination)];
  // Assigning a sprite to itself counts as success and must not reach Assign.
  if (to == from) return true;
  to->Assign(from);
  // The destination keeps its own identity: only the content comes from the source.
  to->index = destination;
  to->name = g_SpriteNames[size_t(destination)];
  return true;
}

void Sprite_InstallAssetServices() {
  g_AssetServices.spriteInfo = SpriteInfoOf;
  g_AssetServices.spriteCount = SpriteCount;
  g_AssetServices.spriteTable = Sprite_Slots;
  Sprite_InstallAsyncLoad();
}

/*
 * Records which tags each asset carries and answers queries by tag or by asset. Each distinct text
 * has one stored copy, and the asset lists hold pointers to those copies, so tags are compared by
 * address. Queries and edits therefore pass the caller's tags through TagManager::InternTags
 * first, which overwrites the caller's array. TAGS_Read empties everything and refills it from the
 * data file, whose memory has to stay in place while its texts are in use.
 */
#include "instance/AssetTags.h"

#include <cstring>

#include "assets/AssetLookup.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "instance/RecordReader.h"
#include "runner/Runner_Form.h"
#include "vm/NameMap.h"

namespace {

constexpr uint32_t kTagsVersion = 1;

// Tag text -> its stored copy. Tags from the data file point into the loaded file; tags added at
// run time are copies owned by g_AddedTags.
using TagStore = HashMap<const char*, const char*, HashMapStringKey>;
// Asset id -> the asset's tag list.
using TagLists = IntHashMap<AssetTagList>;

TagStore* g_pTagStore = nullptr;
TagLists* g_pTagLists = nullptr;
std::vector<char*> g_AddedTags;

// Both maps are made on first use, so tags can be added or queried before any data file was read.
TagStore& Store() {
  if (!g_pTagStore) g_pTagStore = new TagStore(8);
  return *g_pTagStore;
}
TagLists& Lists() {
  if (!g_pTagLists) g_pTagLists = new TagLists(8);
  return *g_pTagLists;
}

// Compares addresses, not characters: an equal text that has not been interned is not found.
bool Holds(const AssetTagList& list, const char* tag) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.tags[i] == tag) return true;
  return false;
}

bool HoldsAny(const AssetTagList& list, const char* const* tags, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (Holds(list, tags[i])) return true;
  return false;
}

AssetTagList* Find(int32_t index, int32_t kind) {
  return index < 0 ? nullptr : Lists().Find(AssetTag_Id(index, kind));
}

// The stored copy of a text, entered when absent (a text of the loaded file is stored as is).
const char* StoreText(const char* text) {
  if (const char** stored = Store().Find(text)) return *stored;
  Store().Insert(text, text);
  return text;
}

// Walks the records in slot order and calls take(id) for each record of the kind (-1: any) that
// carries one of the interned tags.
template <class Take>
void ForEachMatch(const char** tags, int32_t count, int32_t kind, Take take) {
  for (auto& entry : Lists()) {
    if (kind != -1 && AssetTag_Kind(entry.key) != kind) continue;
    if (HoldsAny(entry.value, tags, count)) take(entry.key);
  }
}

}  // namespace

// Replaces the texts by their stored copies, packed to the front of the same array, and returns
// how many remain; entries past that number are stale. For {"a", null, "b"} with only "a" stored,
// the result is 1 without `add` and 2 with it. Repeated texts stay repeated, and an empty text is
// never added.
int32_t TagManager::InternTags(const char** tags, int32_t count, bool add) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* text = tags[i];
    if (!text) continue;
    const char* stored = nullptr;
    if (const char** found = Store().Find(text)) {
      stored = *found;
    } else if (add && *text) {
      // The caller's text may not outlive the call, so the store gets a copy, used as both key and
      // value.
      const size_t n = strlen(text) + 1;
      char* copy = static_cast<char*>(KV_ALLOC(n));
      memcpy(copy, text, n);
      g_AddedTags.push_back(copy);
      Store().Insert(copy, copy);
      stored = copy;
    }
    if (stored) tags[kept++] = stored;
  }
  return kept;
}

// An asset that carries several of the tags is listed once, because matching stops at the first
// one held.
std::vector<int32_t> TagManager::GetAssetIds(const char** tags, int32_t count, int32_t kind) {
  std::vector<int32_t> ids;
  count = InternTags(tags, count, false);
  // None of the tags is known to the store, so no asset can carry one.
  if (count <= 0) return ids;
  ids.reserve(256);
  ForEachMatch(tags, count, kind, [&](int32_t id) { ids.push_back(id); });
  return ids;
}

std::vector<const char*> TagManager::GetAssetNames(const char** tags, int32_t count) {
  std::vector<const char*> names;
  count = InternTags(tags, count, false);
  if (count <= 0) return names;
  names.reserve(256);
  ForEachMatch(tags, count, -1, [&](int32_t id) {
    // Assets without a name are left out, so there may be fewer names than matches.
    if (const char* name = Asset_GetName(AssetTag_Index(id), AssetTag_Kind(id))) names.push_back(name);
  });
  return names;
}

const AssetTagList* TagManager::GetAssetTags(int32_t index, int32_t kind) { return Find(index, kind); }

int32_t TagManager::AssetHasTags(int32_t index, int32_t kind, const char** tags, int32_t count, int32_t all) {
  const AssetTagList* list = Find(index, kind);
  // An asset without a record gives 0 even when no tags are asked for; the next line answers that
  // case for recorded assets.
  if (!list) return 0;
  if (count <= 0) return all;
  const int32_t known = InternTags(tags, count, false);
  // A tag missing from the store is on no asset, so "all" has already failed. Null entries count
  // as missing too.
  if (all && known < count) return 0;
  if (known == 0) return all;
  if (list->count == 0) return 0;
  for (int32_t i = 0; i < known; ++i) {
    const bool held = Holds(*list, tags[i]);
    if (all && !held) return 0;
    if (!all && held) return 1;
  }
  // Getting here means every tag was held when `all` is set, and none was when it is not. For an
  // asset with {a, b} asked for {a, c}, "all" stops with 0 at c and "any" stops with 1 at a.
  return all;
}

int32_t TagManager::AddAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count) {
  if (index < 0) return 0;
  const int32_t id = AssetTag_Id(index, kind);
  AssetTagList* list = Lists().Find(id);
  if (!list) {
    // The record is made before the tags are looked at, so it stays, with an empty list, even when
    // nothing usable was passed.
    Lists().Insert(id, AssetTagList{0, 0, nullptr});
    list = Lists().Find(id);
  }
  count = InternTags(tags, count, true);
  if (count <= 0) return 0;
  // Makes room as if none of the tags were held yet: 3 held and 2 passed need 5 places, even if
  // one is a repeat.
  if (list->capacity < list->count + count) {
    const int32_t capacity = list->count + count;
    auto* grown = static_cast<const char**>(KV_ALLOC(size_t(capacity) * sizeof(const char*)));
    if (list->count > 0) memcpy(grown, list->tags, size_t(list->count) * sizeof(const char*));
    KV_FREE(list->tags);
    list->tags = grown;
    list->capacity = capacity;
  }
  const int32_t before = list->count;
  // The list is checked as it grows, so a tag passed twice is appended once.
  for (int32_t i = 0; i < count; ++i)
    if (!Holds(*list, tags[i])) list->tags[list->count++] = tags[i];
  return list->count > before ? 1 : 0;
}

int32_t TagManager::RemoveAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count) {
  AssetTagList* list = Find(index, kind);
  if (!list || count <= 0) return 0;
  count = InternTags(tags, count, false);
  int32_t removed = 0;
  for (int32_t t = 0; t < count; ++t) {
    for (int32_t i = 0; i < list->count; ++i) {
      if (list->tags[i] != tags[t]) continue;
      // The last tag fills the gap, so order is not kept: removing a from {a, b, c} leaves {c, b}.
      list->tags[i] = list->tags[--list->count];
      removed = 1;
      break;
    }
  }
  return removed;
}

int32_t TagManager::ClearAssetTags(int32_t index, int32_t kind) {
  AssetTagList* list = Find(index, kind);
  if (!list) return 0;
  // The record and its array stay for later additions, and GetAssetTags still returns a list, now
  // empty.
  list->count = 0;
  return 1;
}

void TagManager::Reset() {
  if (g_pTagLists) {
    for (auto& entry : *g_pTagLists) KV_FREE(entry.value.tags);
    g_pTagLists->Clear();
  }
  // The store goes before the copies are freed, since its keys and values point at them.
  if (g_pTagStore) g_pTagStore->Clear();
  for (char* text : g_AddedTags) KV_FREE(text);
  g_AddedTags.clear();
}

namespace {

// Drops whatever was read so far, so a damaged chunk leaves no tags rather than some of them.
TagsLoadResult TagsFail(const char* what, uint32_t index) {
  WAD_LoadError("Error on load\nTAGS %s (entry %u) lies outside the file\n", what, index);
  TagManager::Reset();
  return TagsLoadResult::Corrupt;
}

}  // namespace

TagsLoadResult TAGS_Read(const uint8_t* payload, uint32_t length) {
  TagManager::Reset();
  const RecordReader r;
  // Positions are offsets in the loaded file, the same measure as the offsets stored in the chunk.
  const uint64_t start = r.OffsetOf(payload);
  if (length < 4 || !r.Fits(start, 4)) return TagsFail("version", 0);
  const uint32_t version = r.U32(start);
  if (version != kTagsVersion) {
    KV_LOG("unknown TAGS_VERSION:%d expected:%d\n", int32_t(version), int32_t(kTagsVersion));
    // The reset above has already run, so an unknown version leaves no tags, but it is reported
    // apart from damage.
    return TagsLoadResult::OtherVersion;
  }
  const uint64_t end = start + length;
  // A {i32 count, count u32} table inside the payload; false when the count is negative or the
  // table runs past the chunk.
  auto table = [&](uint64_t at, uint32_t* count) {
    if (at + 4 > end) return false;
    const int32_t n = r.I32(at);
    *count = uint32_t(n);
    // The size is worked out in 64 bits and compared with the space left, so a huge count cannot
    // wrap round and pass.
    return n >= 0 && uint64_t(n) * 4 <= end - at - 4;
  };
  uint64_t at = start + 4;
  uint32_t tagCount = 0;
  if (!table(at, &tagCount)) return TagsFail("tag list", 0);
  for (uint32_t i = 0; i < tagCount; ++i) {
    const uint32_t offset = r.U32(at + 4 + 4 * uint64_t(i));
    if (offset == 0) continue;  // an empty text
    const char* text = r.Text(offset);
    if (!text) return TagsFail("tag text", i);
    StoreText(text);
  }
  // The asset table follows the tag table directly: 3 tags move the position on by 16 bytes.
  at += 4 + 4 * uint64_t(tagCount);
  uint32_t assetCount = 0;
  if (!table(at, &assetCount)) return TagsFail("asset list", 0);
  for (uint32_t i = 0; i < assetCount; ++i) {
    const uint64_t entry = r.U32(at + 4 + 4 * uint64_t(i));
    if (entry == 0) continue;  // an empty slot
    uint32_t count = 0;
    // An entry is an id, a count and then that many tag offsets, starting at byte 8.
    if (!r.Table(entry + 4, &count) || !r.Fits(entry, 8) || int32_t(count) < 0) return TagsFail("asset entry", i);
    const int32_t id = r.I32(entry);
    // Each tag goes through the store, so that an entry's tags are the stored ones even when the
    // file repeats a text at another offset. A tag offset of 0 names no tag and is left out.
    auto* tags = count ? static_cast<const char**>(KV_ALLOC(size_t(count) * sizeof(const char*))) : nullptr;
    int32_t kept = 0;
    for (uint32_t t = 0; t < count; ++t) {
      const uint32_t offset = r.U32(entry + 8 + 4 * uint64_t(t));
      if (offset == 0) continue;
      const char* text = r.Text(offset);
      if (!text) {
        // This array is in no list yet, so the reset in TagsFail would not free it.
        KV_FREE(tags);
        return TagsFail("asset tag text", i);
      }
      tags[kept++] = StoreText(text);
    }
    // When an id comes up twice, the later entry counts and the earlier array is released here.
    if (AssetTagList* old = Lists().Find(id)) KV_FREE(old->tags);
    // The capacity is what was allocated: 3 offsets with one of them 0 give a count of 2 and a
    // capacity of 3.
    Lists().Insert(id, AssetTagList{kept, int32_t(count), tags});
  }
  return TagsLoadResult::Loaded;
}

bool TAGS_Load(const uint8_t* payload, uint32_t length) { return TAGS_Read(payload, length) == TagsLoadResult::Loaded; }

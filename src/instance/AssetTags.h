// Asset tags: every tag text is stored once, so tags compare by identity, and each tagged asset
// keeps the list of its tags in the order they were given. The data file's TAGS chunk fills
// both tables; the tag built-ins query and change them. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

// An asset's tag list: stored tags (pointers from the tag store), without duplicates.
struct AssetTagList {
  int32_t count;
  int32_t capacity;
  const char** tags;
};

// The tag table's key for an asset: (kind << 24) | (index & 0xFFFFFF).
inline int32_t AssetTag_Id(int32_t index, int32_t kind) {
  return int32_t((uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFFu));
}
inline int32_t AssetTag_Index(int32_t id) { return int32_t(uint32_t(id) & 0xFFFFFFu); }
inline int32_t AssetTag_Kind(int32_t id) { return int32_t(uint32_t(id) >> 24); }

class TagManager {
 public:
  // Replaces each text by its stored copy, in place and compacted. A text the store does not
  // hold is dropped, or, with add set and the text not empty, copied into the store. Returns the
  // number of tags kept.
  static int32_t InternTags(const char** tags, int32_t count, bool add);
  // Asset ids ((kind << 24) | index) of every tagged asset that carries at least one of the
  // tags, each once, in the record table's slot order; kind -1 takes every kind.
  static std::vector<int32_t> GetAssetIds(const char** tags, int32_t count, int32_t kind);
  // The names of every asset (any kind) that carries one of the tags and whose name can be had.
  static std::vector<const char*> GetAssetNames(const char** tags, int32_t count);
  // The asset's tag list, or null when it has no record.
  static const AssetTagList* GetAssetTags(int32_t index, int32_t kind);
  // all = 1: the asset carries every tag; all = 0: at least one.
  static int32_t AssetHasTags(int32_t index, int32_t kind, const char** tags, int32_t count, int32_t all);
  // 1 when at least one tag was added to the asset's list.
  static int32_t AddAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count);
  // 1 when at least one tag was removed; the list's last tag takes a removed tag's place.
  static int32_t RemoveAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count);
  // 1 when the asset had a record (its count becomes 0).
  static int32_t ClearAssetTags(int32_t index, int32_t kind);
  // Empties both tables and frees what the run time added.
  static void Reset();
};

enum class TagsLoadResult { Loaded, OtherVersion, Corrupt };
// Reads the TAGS chunk (payload inside the loaded data file, offsets absolute into the file).
// Another version logs "unknown TAGS_VERSION" and leaves the tables empty; a count or offset
// outside the file is a load error and leaves them empty too.
TagsLoadResult TAGS_Read(const uint8_t* payload, uint32_t length);
// True when a version-1 chunk was loaded.
bool TAGS_Load(const uint8_t* payload, uint32_t length);

// DsMap: the chained hash map of value keys and values behind ds_map and the asynchronous event
// maps. The bucket count is fixed at creation (no rehash); a key's bucket is its hash & mask.
// Iteration order: buckets by increasing index, insertion order inside a bucket. A value may
// carry the nested list or map mark: clearing or destroying the map destroys the containers so
// marked.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

struct DsMapPair {
  RValue key;
  RValue value;
};

// One bucket: count hashes, then (at the same index) the pairs, in one block of capacity slots.
struct DsMapBucket {
  uint32_t* m_pHashes;
  DsMapPair** m_pPairs;
  int32_t m_Count;
  int32_t m_Capacity;
};

class DsMap {
 public:
  // 256 buckets (allocated with the first entry).
  DsMap();
  // A map of bucketCount buckets; null when the count is below 1 or the buckets cannot be had.
  static DsMap* New(int32_t bucketCount);
  ~DsMap();
  DsMap(const DsMap&) = delete;
  DsMap& operator=(const DsMap&) = delete;

  // The key's hash: CRC-32 of the text, of the double for numbers and number-like keys (so 1,
  // int32 1, int64 1, true and ref 1 are one key), of the payload for reference kinds; 0 for
  // undefined and unset.
  static uint32_t KeyHash(const RValue* key);

  DsMapPair* Find(const RValue* key) const;
  bool Exists(const RValue* key) const { return Find(key) != nullptr; }
  // False, nothing changed, when the key is present.
  bool Add(const RValue* key, const RValue* value);
  // Add with a new string key and a new string value, or the number when text is null.
  bool AddCString(const char* key, const char* text, double number);
  // Stores the value under the key (a present key keeps its key cell); whether the key existed.
  bool Set(const RValue* key, const RValue* value);
  // Stores key and value (a present entry takes the given key cell too). Keys other than number,
  // string, array, ptr, undefined, struct, int32, int64, bool and ref raise "Illegal key type for
  // ds_map". oldValue, when given, receives the previous value (or the new one for a new key).
  void Replace(const RValue* key, const RValue* value, RValue* oldValue = nullptr);
  void Delete(const RValue* key);
  int32_t GetCount() const { return m_Count; }
  bool IsEmpty() const { return m_Count == 0; }

  DsMapPair* FindFirst() const;
  DsMapPair* FindLast() const;
  // The entry after the key's own entry (same hash, equal key), or null.
  DsMapPair* FindNext(const RValue* key) const;
  // The entry before the first entry in order whose key compares equal (hash not compared), or null.
  DsMapPair* FindPrevious(const RValue* key) const;

  // Takes copies of the source's entries (marks included), rehashed into its own buckets; the
  // containers that the old values' marks referred to are not destroyed.
  void Copy(const DsMap* source);
  // The map clear: destroys the containers that marked values refer to, empties the map.
  void DestroyNested();
  void MarkValues(CObjectBase* self) const;
  // Appends an entry to its bucket with no duplicate check.
  void AppendUnchecked(const RValue* key, const RValue* value);

  // Visits every entry in iteration order.
  template <class F>
  void ForEach(F f) const {
    for (int64_t b = m_FirstUsed; b <= int64_t(m_LastUsed); ++b)
      for (int32_t i = 0; i < m_pBuckets[b].m_Count; ++i) f(m_pBuckets[b].m_pPairs[i]);
  }

  // The ds text form (free with KV_FREE) / the map emptied, then filled from the text.
  void Write(char** text) const;
  bool Read(const char* text);

  DsMapBucket* m_pBuckets = nullptr;
  int32_t m_Mask = 0;
  int32_t m_Count = 0;
  // The buckets outside first..last have never held an entry since the map was last emptied, so
  // walks over a small map in many buckets touch only the ones in use.
  int32_t m_FirstUsed = INT32_MAX;
  int32_t m_LastUsed = -1;
  bool m_Clearing = false;
  DsContainerObject* m_pObject = nullptr;
  // Unique to this map for the life of the process: tells a map from a later one in its slot.
  uint64_t m_Identity;

 private:
  explicit DsMap(int32_t bucketCount);
  DsMapPair* FindWithHash(const RValue* key, uint32_t hash, int32_t* position) const;
  bool Append(uint32_t hash, const RValue* key, const RValue* value);
  void ReleaseEntries();
  CObjectBase* ObjectFor(const RValue* key, const RValue* value);
};

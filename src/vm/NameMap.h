// String-keyed name maps: variable names to ids (and the built-in variable names to indices).
// Keys are NUL-terminated texts hashed with MurmurHash3 (seed 0, bit 31 cleared) and compared
// with strcmp.
#pragma once
#include <cstdint>
#include <cstring>

#include "foundation/ds/HashMap.h"
#include "foundation/text/MurmurHash3.h"

inline uint32_t HashMap_HashStringKey(const char* key) {
  return MurmurHash3_32(key, uint32_t(strlen(key)), 0) & 0x7FFFFFFFu;
}
inline bool HashMap_CompareStringKeys(const char* a, const char* b) { return strcmp(a, b) == 0; }

struct HashMapStringKey {
  static uint32_t Hash(const char* key) { return HashMap_HashStringKey(key); }
  static bool Equal(const char* a, const char* b) { return HashMap_CompareStringKeys(a, b); }
};

using NameMap = HashMap<const char*, int32_t, HashMapStringKey>;

// Inserts or replaces; a key already present takes the new value and the new key pointer.
inline void NameMap_Insert(NameMap* map, const char* key, int32_t value) {
  if (const int32_t slot = map->FindSlot(key); slot >= 0) {
    map->entries[slot].key = key;
    map->entries[slot].value = value;
  } else {
    map->Insert(key, value);
  }
}

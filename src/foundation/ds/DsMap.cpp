/*
 * Hashes keys by CRC32 into buckets, each holding parallel arrays of hashes and of pointers to
 * separately allocated pairs, so a pair keeps its address when its bucket grows. Lookups by hash
 * go through FindWithHash and new entries through Append, which does not look for duplicates; Add,
 * Set and Replace search first and pass the same hash on. Iteration follows bucket order, then
 * order of insertion within the bucket, limited to the range m_FirstUsed to m_LastUsed.
 * DestroyNested claims marked values before releasing the entries, then drains the claims.
 */
#include "foundation/ds/DsMap.h"

#include <atomic>
#include <cstring>

#include "foundation/text/CRC32.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/ds/DsCompare.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Support.h"

namespace {

constexpr int32_t kDefaultBuckets = 256;
// Kinds a key may have (bits over kinds 0..15): number, string, array, ptr, undefined, struct,
// int32, int64, bool, ref.
constexpr uint32_t kLegalKeyKinds = 0xA4EF;

std::atomic<uint64_t> s_NextIdentity{1};

// Maps are made on any thread: the CRC table is built once, before the first.
void CRCTableReady() {
  static const bool ready = (CRC32_InitTable(), true);
  (void)ready;
}

uint32_t HashDouble(double d) { return CRC32_Compute(&d, 8); }

bool KeysEqual(const RValue* stored, const RValue* key) { return CompareRValues(stored, key, false, g_DsPrecision) == 0; }

void FreePair(DsMapPair* pair) {
  RValue_Free(&pair->key);
  RValue_Free(&pair->value);
  KV_FREE(pair);
}

}  // namespace

// The usual map's buckets are made with its first entry: many maps (the header maps of requests,
// for one) never get any.
DsMap::DsMap() : m_Identity(s_NextIdentity.fetch_add(1, std::memory_order_relaxed)) {
  CRCTableReady();
  // The mask is set although no buckets exist yet: Append sizes the array from it (255 + 1).
  m_Mask = kDefaultBuckets - 1;
}

// bucketCount should be a power of two, as hash & m_Mask can reach each bucket only then: 64 gives
// the mask 63.
DsMap::DsMap(int32_t bucketCount) : m_Identity(s_NextIdentity.fetch_add(1, std::memory_order_relaxed)) {
  CRCTableReady();
  m_pBuckets = static_cast<DsMapBucket*>(KV_ALLOC(size_t(bucketCount) * sizeof(DsMapBucket)));
  m_Mask = m_pBuckets ? bucketCount - 1 : -1;
}

DsMap* DsMap::New(int32_t bucketCount) {
  if (bucketCount < 1) return nullptr;
  auto* map = new DsMap(bucketCount);
  if (map->m_pBuckets) return map;
  delete map;
  return nullptr;
}

DsMap::~DsMap() {
  DestroyNested();
  KV_FREE(m_pBuckets);
  m_pBuckets = nullptr;
  DsContainerObject::Detach(&m_pObject);
}

uint32_t DsMap::KeyHash(const RValue* key) {
  switch (key->kind & KIND_MASK) {
    case VALUE_REAL: return HashDouble(key->val);
    case VALUE_STRING: return CRC32_ComputeString(RValue_GetString(key));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return CRC32_Compute(&key->v64, 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    case VALUE_INT32:
    // Numeric kinds hash as doubles so that int32 5, int64 5 and real 5.0 share one bucket and one
    // hash and can match in KeysEqual.
    case VALUE_REF: return HashDouble(double(key->v32));
    case VALUE_INT64: return HashDouble(double(key->v64));
    case VALUE_BOOL: return HashDouble(key->val);
    default: return HashDouble(Convert_ToReal(key));
  }
}

DsMapPair* DsMap::FindWithHash(const RValue* key, uint32_t hash, int32_t* position) const {
  if (!m_pBuckets) return nullptr;
  const DsMapBucket& b = m_pBuckets[hash & uint32_t(m_Mask)];
  for (int32_t i = 0; i < b.m_Count; ++i) {
    // The full hash is tested first, which spares the key comparison for neighbours that merely
    // share the low bits; with 256 buckets those are the low 8.
    if (b.m_pHashes[i] != hash || !KeysEqual(&b.m_pPairs[i]->key, key)) continue;
    if (position) *position = i;
    return b.m_pPairs[i];
  }
  return nullptr;
}

DsMapPair* DsMap::Find(const RValue* key) const { return FindWithHash(key, KeyHash(key), nullptr); }

CObjectBase* DsMap::ObjectFor(const RValue* key, const RValue* value) {
  // The collector object is made when the first key or value of a collected kind arrives; until
  // then the result may be null.
  if (KindIsCollected(key->kind) || KindIsCollected(value->kind))
    return DsContainerObject::Ensure(&m_pObject, DS_TYPE_MAP, this);
  return m_pObject;
}

bool DsMap::Append(uint32_t hash, const RValue* key, const RValue* value) {
  if (!m_pBuckets) {
    m_pBuckets = static_cast<DsMapBucket*>(KV_ALLOC(size_t(m_Mask + 1) * sizeof(DsMapBucket)));
    if (!m_pBuckets) return false;
  }
  DsMapBucket& b = m_pBuckets[hash & uint32_t(m_Mask)];
  if (b.m_Count == b.m_Capacity) {
    // Capacity goes 4, 8, 16 and so on. Both arrays share one block: at capacity 4 the hashes take
    // bytes 0 to 15 and the pair pointers start at 16. Freeing m_pHashes therefore frees both.
    const int64_t capacity = b.m_Capacity ? 2 * int64_t(b.m_Capacity) : 4;
    if (capacity > INT32_MAX) return false;
    auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(capacity) * (sizeof(uint32_t) + sizeof(DsMapPair*))));
    if (!block) return false;
    auto* hashes = reinterpret_cast<uint32_t*>(block);
    auto* pairs = reinterpret_cast<DsMapPair**>(block + size_t(capacity) * sizeof(uint32_t));
    if (b.m_Count) {
      memcpy(hashes, b.m_pHashes, size_t(b.m_Count) * sizeof(uint32_t));
      memcpy(pairs, b.m_pPairs, size_t(b.m_Count) * sizeof(DsMapPair*));
    }
    KV_FREE(b.m_pHashes);
    b.m_pHashes = hashes;
    b.m_pPairs = pairs;
    b.m_Capacity = int32_t(capacity);
    const int32_t index = int32_t(hash & uint32_t(m_Mask));
    // Widened when a bucket gets a block, not per entry. Delete keeps the block, so the range
    // covers each bucket that ReleaseEntries must free.
    if (index < m_FirstUsed) m_FirstUsed = index;
    if (index > m_LastUsed) m_LastUsed = index;
  }
  auto* pair = static_cast<DsMapPair*>(KV_ALLOC(sizeof(DsMapPair)));
  if (!pair) return false;
  DsRootScope root(ObjectFor(key, value));
  DsCell_Assign(&pair->key, key);
  DsCell_Assign(&pair->value, value);
  b.m_pHashes[b.m_Count] = hash;
  b.m_pPairs[b.m_Count] = pair;
  ++b.m_Count;
  ++m_Count;
  return true;
}

bool DsMap::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = KeyHash(key);
  if (FindWithHash(key, hash, nullptr)) return false;
  return Append(hash, key, value);
}

// The caller must know that the key is absent. A duplicate would sit behind the first entry, where
// lookups do not reach it.
void DsMap::AppendUnchecked(const RValue* key, const RValue* value) { Append(KeyHash(key), key, value); }

bool DsMap::AddCString(const char* key, const char* text, double number) {
  RValue k = {{0}, 0, VALUE_UNDEFINED};
  RValue v = {{.val = number}, 0, VALUE_REAL};
  String_New(&k, key);
  if (text) String_New(&v, text);
  const bool added = Add(&k, &v);
  // The map holds its own copies, so the temporaries are released whether or not the key was
  // added.
  RValue_Free(&k);
  RValue_Free(&v);
  return added;
}

// True means the key existed and its value was replaced; the stored key stays as it was, unlike in
// Replace.
bool DsMap::Set(const RValue* key, const RValue* value) {
  const uint32_t hash = KeyHash(key);
  if (DsMapPair* pair = FindWithHash(key, hash, nullptr)) {
    DsRootScope root(ObjectFor(key, value));
    DsCell_Set(&pair->value, value);
    return true;
  }
  Append(hash, key, value);
  return false;
}

void DsMap::Replace(const RValue* key, const RValue* value, RValue* oldValue) {
  const uint32_t kind = key->kind & KIND_MASK;
  if (kind > 15 || !((kLegalKeyKinds >> kind) & 1)) Foundation_RaiseError("Illegal key type for ds_map");
  const uint32_t hash = KeyHash(key);
  DsMapPair* pair = FindWithHash(key, hash, nullptr);
  DsRootScope root(ObjectFor(key, value));
  if (oldValue) {
    RValue_Free(oldValue);
    // For a new key the caller gets the new value back, there being no old one.
    DsCell_Assign(oldValue, pair ? &pair->value : value);
  }
  if (!pair) {
    Append(hash, key, value);
    return;
  }
  // The key may change kind, say int32 5 to real 5.0, but its hash is equal, so the pair stays in
  // the right bucket.
  DsCell_Set(&pair->key, key);
  DsCell_Set(&pair->value, value);
}

void DsMap::Delete(const RValue* key) {
  const uint32_t hash = KeyHash(key);
  int32_t i;
  DsMapPair* pair = FindWithHash(key, hash, &i);
  if (!pair) return;
  DsMapBucket& b = m_pBuckets[hash & uint32_t(m_Mask)];
  memmove(&b.m_pHashes[i], &b.m_pHashes[i + 1], size_t(b.m_Count - i - 1) * sizeof(uint32_t));
  memmove(&b.m_pPairs[i], &b.m_pPairs[i + 1], size_t(b.m_Count - i - 1) * sizeof(DsMapPair*));
  --b.m_Count;
  --m_Count;
  FreePair(pair);
}

DsMapPair* DsMap::FindFirst() const {
  // After a clear the range runs from INT32_MAX to -1, so the loop does not start.
  for (int64_t b = m_FirstUsed; b <= int64_t(m_LastUsed); ++b)
    if (m_pBuckets[b].m_Count) return m_pBuckets[b].m_pPairs[0];
  return nullptr;
}

DsMapPair* DsMap::FindLast() const {
  for (int64_t b = m_LastUsed; b >= int64_t(m_FirstUsed); --b)
    if (m_pBuckets[b].m_Count) return m_pBuckets[b].m_pPairs[m_pBuckets[b].m_Count - 1];
  return nullptr;
}

DsMapPair* DsMap::FindNext(const RValue* key) const {
  const uint32_t hash = KeyHash(key);
  int32_t i;
  // The key must still be in the map: a caller deleting as it walks has to fetch the next pair
  // first.
  if (!FindWithHash(key, hash, &i)) return nullptr;
  const int64_t bucket = hash & uint32_t(m_Mask);
  if (i + 1 < m_pBuckets[bucket].m_Count) return m_pBuckets[bucket].m_pPairs[i + 1];
  for (int64_t b = bucket + 1; b <= int64_t(m_LastUsed); ++b)
    if (m_pBuckets[b].m_Count) return m_pBuckets[b].m_pPairs[0];
  return nullptr;
}

// Walks from the front remembering the last pair seen, so the cost grows with the map. Null for
// the first key and for an absent one.
DsMapPair* DsMap::FindPrevious(const RValue* key) const {
  DsMapPair* previous = nullptr;
  for (int64_t b = m_FirstUsed; b <= int64_t(m_LastUsed); ++b) {
    const DsMapBucket& bucket = m_pBuckets[b];
    for (int32_t i = 0; i < bucket.m_Count; ++i) {
      if (KeysEqual(&bucket.m_pPairs[i]->key, key)) return previous;
      previous = bucket.m_pPairs[i];
    }
  }
  return nullptr;
}

void DsMap::ReleaseEntries() {
  for (int64_t b = m_FirstUsed; b <= int64_t(m_LastUsed); ++b) {
    DsMapBucket& bucket = m_pBuckets[b];
    for (int32_t i = 0; i < bucket.m_Count; ++i) FreePair(bucket.m_pPairs[i]);
    KV_FREE(bucket.m_pHashes);
    bucket = {};
  }
  m_Count = 0;
  m_FirstUsed = INT32_MAX;
  m_LastUsed = -1;
}

void DsMap::Copy(const DsMap* source) {
  if (source == this) return;
  ReleaseEntries();
  if (!source) return;
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_MAP, this);
  source->ForEach([this](const DsMapPair* pair) { AppendUnchecked(&pair->key, &pair->value); });
}

void DsMap::DestroyNested() {
  DsMutexLock lock;
  m_Clearing = true;
  ForEach([](DsMapPair* pair) {
    if (!(pair->value.kind & (KIND_MARK_LIST | KIND_MARK_MAP))) return;
    // Claimed before ReleaseEntries frees the pair, since the handle is read from its value.
    Ds_ClaimNested(&pair->value);
    pair->value.kind &= ~(KIND_MARK_LIST | KIND_MARK_MAP);
  });
  ReleaseEntries();
  DsContainerObject::Detach(&m_pObject);
  Ds_DrainClaimed();
  m_Clearing = false;
}

void DsMap::MarkValues(CObjectBase* self) const {
  ForEach([self](const DsMapPair* pair) {
    // Keys are marked as well, since a key may itself be an array or struct.
    GC_MarkRValue(&pair->key, self);
    GC_MarkRValue(&pair->value, self);
  });
}

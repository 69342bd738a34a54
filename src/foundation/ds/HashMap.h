// The engine's open-addressing hash map with Robin Hood probing.
//
// One template serves every key and value type: object member maps (slot id -> value cell),
// the collector's pointer sets, integer-keyed tables. Capacities are powers of two; every slot
// keeps its entry's 31-bit hash, 0 marking an empty slot, so most mismatches are rejected
// without touching the key. Lookups and removals never allocate.
//
// Two header forms share the algorithms: the short form (member maps) grows above 0.6 of its
// capacity and never shrinks; the full form adds a delete callback, the longest probe seen
// since the last rebuild and a shrink threshold of 0.4, and also grows when probes have become
// long in a map that is more than 0.4 full.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "foundation/memory/MemoryManager.h"

// Key hashes. Each adds 1 so that small keys do not hash to the empty marker; the map clears
// bit 31 itself.
inline uint32_t HashMap_HashIntKey(int32_t key) { return uint32_t(key) * 0x9E3779B1u + 1; }
inline uint32_t HashMap_HashPtrKey(const void* key) {
  return uint32_t(uintptr_t(key) >> 6) * 7u + 1;
}
inline bool HashMap_CompareIntKeys(int32_t a, int32_t b) { return a == b; }
inline bool HashMap_ComparePtrKeys(const void* a, const void* b) { return a == b; }

// Key traits: Hash(key) -> 32-bit word, Equal(a, b) -> bool.
struct HashMapIntKey {
  static uint32_t Hash(int32_t key) { return HashMap_HashIntKey(key); }
  static bool Equal(int32_t a, int32_t b) { return HashMap_CompareIntKeys(a, b); }
};

template <class P>
struct HashMapPtrKey {
  static uint32_t Hash(P key) { return HashMap_HashPtrKey(key); }
  static bool Equal(P a, P b) { return HashMap_ComparePtrKeys(a, b); }
};

// Member-map slot ids: id + 1 is one-to-one over the id space (0 .. 0x7FFFFFFE), so equal
// hashes mean equal ids and the key itself is never compared.
struct HashMapSlotIdKey {
  static uint32_t Hash(int32_t id) { return uint32_t(id) + 1; }
  static bool Equal(int32_t, int32_t) { return true; }
};

template <class K, class V>
struct HashMapEntry {
  V value;
  K key;
  uint32_t hash;  // bit 31 clear; 0 = empty slot
};

enum class HashMapForm { Short, Full };

template <class K, class V>
struct HashMapShortHeader {
  int32_t capacity;
  int32_t count;
  uint32_t mask;
  int32_t growThreshold;
  HashMapEntry<K, V>* entries;
};

template <class K, class V>
struct HashMapFullHeader : HashMapShortHeader<K, V> {
  // Called with the entry's key and value when it is replaced, removed or cleared.
  void (*deleteCallback)(K* key, V* value);
  int32_t longestProbe;
  int32_t shrinkThreshold;
};

template <class K, class V, class KeyTraits, HashMapForm Form = HashMapForm::Full>
class HashMap : public std::conditional_t<Form == HashMapForm::Full, HashMapFullHeader<K, V>,
                                          HashMapShortHeader<K, V>> {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "entries live in zero-filled raw memory and are moved with plain copies");

 public:
  using Entry = HashMapEntry<K, V>;
  using DeleteCallback = void (*)(K* key, V* value);
  static constexpr bool kFull = Form == HashMapForm::Full;

  explicit HashMap(int64_t initialCapacity = 8) {
    if constexpr (kFull) this->deleteCallback = nullptr;
    AllocEntries(RoundUpCapacity(initialCapacity));
  }
  HashMap(int64_t initialCapacity, DeleteCallback callback)
    requires kFull
      : HashMap(initialCapacity) {
    this->deleteCallback = callback;
  }
  // Frees the entries without calling the delete callback: owners that need it call Clear.
  ~HashMap() { KV_FREE(this->entries); }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  void Insert(K key, V value) {
    if (NeedsToGrow()) Rebuild(this->capacity * 2);
    Put(StoredHash(key), key, value);
  }

  // The value stored under key, or null. The pointer stays valid until the next insertion,
  // removal or rebuild.
  V* Find(K key) {
    int32_t slot = FindSlot(key);
    return slot < 0 ? nullptr : &this->entries[slot].value;
  }

  int32_t FindSlot(K key) const { return Probe<true>(key); }
  // The first slot on key's probe run whose stored hash equals key's, the keys not compared: for
  // keys whose hash is taken to tell them apart.
  int32_t FindSlotByHash(K key) const { return Probe<false>(key); }

  // Removes key when present, shifting the displaced entries after it back one slot so that
  // no tombstone is left. Returns whether it was present.
  bool Remove(K key) {
    int32_t found = FindSlot(key);
    if (found < 0) return false;
    uint32_t slot = uint32_t(found);
    NotifyDelete(this->entries[slot]);
    for (uint32_t next = Next(slot);; next = Next(slot)) {
      const Entry& e = this->entries[next];
      if (e.hash == 0 || Distance(next, e.hash) == 0) break;
      this->entries[slot] = e;
      slot = next;
    }
    ZeroSlots(&this->entries[slot], 1);
    --this->count;
    return true;
  }

  void Clear() {
    if constexpr (kFull) {
      if (this->deleteCallback)
        for (Entry& e : *this) this->deleteCallback(&e.key, &e.value);
    }
    ZeroSlots(this->entries, this->capacity);
    ResetCounts();
  }

  // Rebuilds at a smaller capacity when the map has become sparse: room for the entries at
  // 0.6 load, never below minimum.
  void Compact(int32_t minimum) {
    int32_t target = int32_t(this->count * 1.6666666);
    if (target < minimum) target = minimum;
    int32_t capacity = RoundUpCapacity(target);
    if (capacity < this->capacity) Rebuild(capacity);
  }

  // Empties the map in one pass for an owner that releases the values itself: visit(key, value)
  // runs for every entry in slot order and the slot's hash is cleared in place. The delete
  // callback is not called.
  template <class Visit>
  void Drain(Visit&& visit) {
    for (Entry& e : *this) {
      visit(e.key, e.value);
      e.hash = 0;
    }
    ResetCounts();
  }

  // Puts the empty map on slots from the engine's heap that its owner provides, and returns the
  // slots it had, which the owner frees. The owner may zero the new slots later, a run at a time
  // (a large table made ahead of need), but before the map's first use.
  Entry* AdoptEntries(Entry* entries, int32_t capacity) {
    Entry* old = this->entries;
    this->capacity = capacity;
    this->mask = uint32_t(capacity - 1);
    this->entries = entries;
    ResetCounts();
    return old;
  }

  // Iteration over the live entries in slot order. Entries may be modified in place but not
  // inserted or removed while iterating.
  class Iterator {
   public:
    Iterator(Entry* at, Entry* end) : m_at(at), m_end(end) { SkipEmpty(); }
    Entry& operator*() const { return *m_at; }
    Entry* operator->() const { return m_at; }
    Iterator& operator++() {
      ++m_at;
      SkipEmpty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }

   private:
    void SkipEmpty() {
      while (m_at != m_end && m_at->hash == 0) ++m_at;
    }
    Entry* m_at;
    Entry* m_end;
  };
  Iterator begin() { return Iterator(this->entries, this->entries + this->capacity); }
  Iterator end() {
    Entry* last = this->entries + this->capacity;
    return Iterator(last, last);
  }

  // Probe distance of the entry with the given hash resident in slot.
  uint32_t Distance(uint32_t slot, uint32_t hash) const { return (slot - hash) & this->mask; }
  uint32_t Next(uint32_t slot) const { return (slot + 1) & this->mask; }

 private:
  template <bool CompareKeys>
  int32_t Probe(K key) const {
    const uint32_t hash = StoredHash(key);
    for (uint32_t slot = hash & this->mask, distance = 0;; slot = Next(slot), ++distance) {
      const Entry& e = this->entries[slot];
      if (e.hash == 0) return -1;
      if (e.hash == hash && (!CompareKeys || KeyTraits::Equal(e.key, key))) return int32_t(slot);
      if (distance > Distance(slot, e.hash)) return -1;
    }
  }

  // Bit 31 is cleared and 0 is the empty marker. The hashes above add 1 but still reach 0 for
  // two keys each (after the wrap-around or once bit 31 is cleared); such a key is stored
  // under hash 1 rather than vanishing into an "empty" slot and cutting its probe run.
  static uint32_t StoredHash(K key) {
    uint32_t hash = KeyTraits::Hash(key) & 0x7FFFFFFFu;
    return hash ? hash : 1;
  }

  static int32_t RoundUpCapacity(int64_t wanted) {
    int64_t capacity = 1;
    while (capacity < wanted && capacity < (int64_t(1) << 30)) capacity *= 2;
    return int32_t(capacity);
  }

  bool NeedsToGrow() const {
    if (this->count > this->growThreshold) return true;
    if constexpr (kFull) return this->longestProbe > 16 && this->count > this->shrinkThreshold;
    return false;
  }

  // Robin Hood insertion: an entry that has travelled further than the resident takes the
  // slot and the resident moves on. The steps recorded as a probe length count the whole walk,
  // the displaced residents' part included.
  void Put(uint32_t hash, K key, V value) {
    ++this->count;
    int32_t steps = 0;
    for (uint32_t slot = hash & this->mask, distance = 0;; slot = Next(slot), ++distance, ++steps) {
      Entry& e = this->entries[slot];
      if (e.hash == 0) {
        e.value = value;
        e.key = key;
        e.hash = hash;
        break;
      }
      if (e.hash == hash && KeyTraits::Equal(e.key, key)) {
        NotifyDelete(e);
        e.value = value;
        --this->count;
        break;
      }
      uint32_t residentDistance = Distance(slot, e.hash);
      if (residentDistance < distance) {
        std::swap(e.value, value);
        std::swap(e.key, key);
        std::swap(e.hash, hash);
        distance = residentDistance;
      }
    }
    if constexpr (kFull) {
      if (steps > this->longestProbe) this->longestProbe = steps;
    }
  }

  // Empties n slots. A slot is raw memory that is empty while all its bytes are zero, as the
  // allocator hands it out; it need not hold a default-constructed entry (a key or value type
  // may give its members other defaults), and the types are trivially copyable, so its bytes are
  // written directly.
  static void ZeroSlots(Entry* at, int64_t n) { memset(static_cast<void*>(at), 0, size_t(n) * sizeof(Entry)); }

  void NotifyDelete(Entry& e) {
    if constexpr (kFull) {
      if (this->deleteCallback) this->deleteCallback(&e.key, &e.value);
    }
  }

  void AllocEntries(int32_t capacity) {
    this->capacity = capacity;
    this->mask = uint32_t(capacity - 1);
    this->entries = static_cast<Entry*>(KV_ALLOC(size_t(capacity) * sizeof(Entry)));
    ResetCounts();
  }

  void ResetCounts() {
    this->count = 0;
    this->growThreshold = int32_t(float(this->capacity) * 0.6f);
    if constexpr (kFull) {
      this->longestProbe = 0;
      this->shrinkThreshold = int32_t(float(this->capacity) * 0.4f);
    }
  }

  // Moves every live entry, in old slot order, into a fresh array of the given capacity.
  void Rebuild(int32_t capacity) {
    Entry* old = this->entries;
    int32_t oldCapacity = this->capacity;
    AllocEntries(capacity);
    for (int32_t i = 0; i < oldCapacity; ++i)
      if (old[i].hash != 0) Put(old[i].hash, old[i].key, old[i].value);
    KV_FREE(old);
  }
};

// The usual instances.
template <class V>
using IntHashMap = HashMap<int32_t, V, HashMapIntKey>;
template <class P, class V>
using PtrHashMap = HashMap<P, V, HashMapPtrKey<P>>;
template <class V>
using SlotIdHashMap = HashMap<int32_t, V, HashMapSlotIdKey, HashMapForm::Short>;

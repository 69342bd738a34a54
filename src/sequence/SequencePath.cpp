// The playback walk's path stack and the owned copies of it that key per-path records.
#include "sequence/SequencePlayback.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"

SequencePathStack g_SequencePath;

void SequencePathStack::Grow() {
  // Capacity runs 1, 2, 4, 8: the fifth push copies four items into eight slots.
  const int32_t grown = capacity == 0 ? 1 : capacity * 2;
  auto* bigger = static_cast<uint64_t*>(KV_ALLOC(size_t(grown) * sizeof(uint64_t)));
  if (count) memcpy(bigger, items, size_t(count) * sizeof(uint64_t));
  KV_FREE(items);
  items = bigger;
  capacity = grown;
}

// Later pushes overwrite or move a view's items, so a stored key needs its own block.
SequencePathKey SequencePathKey_Copy(const SequencePathKey& key) {
  SequencePathKey copy;
  copy.count = key.count;
  if (key.count > 0) {
    auto* items = static_cast<uint64_t*>(KV_ALLOC(size_t(key.count) * sizeof(uint64_t)));
    memcpy(items, key.items, size_t(key.count) * sizeof(uint64_t));
    copy.items = items;
  }
  return copy;
}

// Pass only copies: a view's items are the stack's own storage, which Grow would free again.
void SequencePathKey_Free(SequencePathKey* key) {
  if (!key) return;
  KV_FREE(const_cast<uint64_t*>(key->items));
  key->items = nullptr;
  key->count = 0;
}

/*
 * Registers sequence objects with the collector, gives them their first change stamp and
 * duplicates text.
 */
#include "sequence/SequenceObject.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"

int32_t g_SequenceStampCounter = 0;

SequenceObjectBase::SequenceObjectBase() : CObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector();
  // Both stamps trail the advanced counter, so the first IsNewerThan call runs RefreshStamp.
  changeStamp = scanStamp = g_SequenceStampCounter++;
}

SequenceObjectBase::~SequenceObjectBase() {
  if (m_GCIndex >= 0) GC_UnregisterObject(this);
}

char* Sequence_CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(copy, text, n);
  return copy;
}

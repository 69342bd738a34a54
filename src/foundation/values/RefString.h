// RefString: the reference-counted record behind string values. Each string value holds one
// reference. Increments happen on the main thread without a lock; releases take the
// "MemoryManagerMutex" because the collector thread may release too.
#pragma once
#include <cstdint>

struct RefString {
  const char* m_Text;  // NUL-terminated UTF-8, or null
  int32_t m_RefCount;
  int32_t m_Length;  // strlen when owned; negative: the text belongs to someone else

  bool OwnsText() const { return m_Length >= 0; }
  void Inc() { ++m_RefCount; }
  // Drops one reference under the string lock; the last one frees the owned text and the record.
  void Dec();

  static void InitLock();
  static void Lock();
  static void Unlock();

  // A new record holding a memory-manager copy of the text (count 1); {null, 1, 0} for null.
  static RefString* NewCopy(const char* text);
  // A new record over a constant text, not owned (count 1); {null, 1, 0} for null.
  static RefString* NewStatic(const char* text);
};
static_assert(sizeof(RefString) == 16);

#include "foundation/values/RefString.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/Mutex.h"

namespace {

// The string lock lives outside the memory manager (a plain platform allocation), is made on first
// use and never destroyed.
Mutex* StringLock() {
  static Mutex* const lock = new (malloc(sizeof(Mutex))) Mutex(MutexName::MemoryManager);
  return lock;
}

}  // namespace

void RefString::InitLock() { StringLock(); }
void RefString::Lock() { StringLock()->Lock(); }
void RefString::Unlock() { StringLock()->Unlock(); }

void RefString::Dec() {
  Lock();
  if (--m_RefCount == 0) {
    if (OwnsText()) MemoryManager::Free(const_cast<char*>(m_Text));
    m_Text = nullptr;
    m_Length = 0;
    delete this;
  }
  Unlock();
}

RefString* RefString::NewCopy(const char* text) {
  auto* r = new RefString{nullptr, 1, 0};
  if (text) {
    const size_t len = strlen(text);
    char* copy = static_cast<char*>(MemoryManager::Alloc(len + 1, "Files/Code/VM_Exec", __LINE__, false));
    memcpy(copy, text, len + 1);
    r->m_Text = copy;
    // A text of 2 GiB or more still reads as owned.
    r->m_Length = static_cast<int32_t>(std::min<size_t>(len, INT32_MAX));
  }
  return r;
}

RefString* RefString::NewStatic(const char* text) {
  auto* r = new RefString{text, 1, 0};
  if (text) r->m_Length = static_cast<int32_t>(std::min<size_t>(strlen(text), INT32_MAX) | 0x80000000u);
  return r;
}

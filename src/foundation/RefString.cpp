/*
 * Creates and releases reference-counted texts under one process-wide lock. NewCopy and NewStatic
 * both start with one reference, and Dec frees the object when the last one goes. The length field
 * also tells owned from borrowed text, which decides whether Dec frees the characters.
 */
#include "foundation/RefString.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/MemoryManager.h"

namespace {

// The string lock lives outside the memory manager (plain platform allocation), is made on first
// use and never destroyed.
pthread_mutex_t* StringLock() {
  // Initialising a function-local static runs once even when several threads arrive together.
  static pthread_mutex_t* const lock = [] {
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that already holds Lock() can call Dec without blocking itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);  // "MemoryManagerMutex"
    pthread_mutexattr_destroy(&attr);
    return m;
  }();
  return lock;
}

}  // namespace

void RefString::InitLock() { StringLock(); }
void RefString::Lock() { pthread_mutex_lock(StringLock()); }
void RefString::Unlock() { pthread_mutex_unlock(StringLock()); }

void RefString::Dec() {
  Lock();
  if (--m_RefCount == 0) {
    if (OwnsText()) MemoryManager::Free(const_cast<char*>(m_Text));
    m_Text = nullptr;
    m_Length = 0;
    // The lock is not part of the object, so Unlock still works after this.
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
  // The top bit marks borrowed text: length 3 is stored as 0x80000003. The characters are not
  // copied and must outlive the object.
  if (text) r->m_Length = static_cast<int32_t>(std::min<size_t>(strlen(text), INT32_MAX) | 0x80000000u);
  return r;
}

// The buffer table: slots of IBuffer pointers, 32 at first, then doubling. A creator reserves the
// lowest empty slot under "Buffer_Alloc" with a placeholder, builds the buffer outside the lock
// and stores it under the lock again (another creator may be moving the array meanwhile).
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/Mutex.h"
#include "io/Buffer.h"
#include "io/BufferAsync.h"
#include "foundation/system/ErrorHook.h"

namespace {

// Slots and capacity change only under BufferAlloc. The array is reallocated as it grows, so a
// pointer into it must not be kept past the lock.
IBuffer** g_ppBuffers = nullptr;
int32_t g_BufferCapacity = 0;

// The mutex is a function-local static, built on its first use, so buffers can be created during
// start-up whatever order the globals are set up in.
Mutex& BufferAlloc() {
  static Mutex mutex(MutexName::BufferAlloc);
  return mutex;
}

// The mark of a reserved slot: never a buffer, never handed out by Buffer_Get.
alignas(IBuffer) char g_ReservedMark;
// Only the address matters. It must not be dereferenced or deleted, so code that reads slots
// directly has to compare against it first.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(&g_ReservedMark);

// Under the lock: the lowest empty slot, the table grown when full.
int32_t ReserveLocked(IBuffer* occupant) {
  for (int32_t i = 0; i < g_BufferCapacity; ++i)
    if (!g_ppBuffers[i]) {
      g_ppBuffers[i] = occupant;
      return i;
    }
  // With all 32 slots taken the new entry gets index 32, the capacity becomes 64, and slots 32 to
  // 63 are cleared before slot 32 is filled.
  const int32_t index = g_BufferCapacity;
  const int32_t capacity = g_BufferCapacity ? g_BufferCapacity * 2 : 32;
  g_ppBuffers = static_cast<IBuffer**>(KV_REALLOC(g_ppBuffers, sizeof(IBuffer*) * size_t(capacity)));
  // The search above takes null for empty, so the added slots must be zero before anyone scans
  // them.
  memset(g_ppBuffers + g_BufferCapacity, 0, sizeof(IBuffer*) * size_t(capacity - g_BufferCapacity));
  g_BufferCapacity = capacity;
  g_ppBuffers[index] = occupant;
  return index;
}

void SetSlot(int32_t index, IBuffer* buffer) {
  ScopedLock lock(BufferAlloc());
  g_ppBuffers[index] = buffer;
}

}  // namespace

// For a buffer that is already built: it goes straight into its slot with no placeholder step.
int32_t Buffer_Store(IBuffer* buffer) {
  ScopedLock lock(BufferAlloc());
  return ReserveLocked(buffer);
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
  if (kind < eBufferKind_Fixed || kind > eBufferKind_Vertex) {
    Foundation_RaiseError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return -1;
  }
  if (size < 0 || int64_t(size) > kBufferMaxSize) return -1;
  int32_t index;
  {
    ScopedLock lock(BufferAlloc());
    index = ReserveLocked(kReserved);
  }
  IBuffer* buffer = kind == eBufferKind_Fast ? new FastBuffer(size, kind, alignment) : new IBuffer(size, kind, alignment);
  // A buffer without its data block counts as a failed creation. The reserved slot is emptied
  // again so that the index can be reused.
  if (!buffer->m_pData) {
    delete buffer;
    SetSlot(index, nullptr);
    return -1;
  }
  SetSlot(index, buffer);
  return index;
}

int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool ownsMemory, int32_t kind, int32_t alignment) {
  if (size < 0 || int64_t(size) > kBufferMaxSize) return -1;
  IBuffer* buffer;
  if (kind == eBufferKind_Fast) {
    buffer = new FastBuffer(size, kind, alignment);
    if (!buffer->m_pData) {
      delete buffer;
      return -1;
    }
    // The qualified call runs the base class version of the write whatever the object's own class
    // overrides.
    buffer->IBuffer::WriteBytesU8(eBuffer_U8, static_cast<const uint8_t*>(bytes), size);
  } else {
    buffer = new IBuffer(bytes, size, kind, alignment, ownsMemory);
  }
  buffer->m_UsedSize = size;
  return Buffer_Store(buffer);
}

// Takes no lock itself, so Buffer_Delete and Buffer_Free can call it while holding theirs.
// Negative, too large, empty and reserved indices all give null.
IBuffer* Buffer_Get(int32_t index) {
  if (index < 0 || index >= g_BufferCapacity) return nullptr;
  IBuffer* buffer = g_ppBuffers[index];
  return buffer == kReserved ? nullptr : buffer;
}

int32_t Buffer_Capacity() { return g_BufferCapacity; }

bool Buffer_Delete(int32_t index) {
  ScopedLock lock(BufferAlloc());
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return false;
  if (const int32_t users = buffer->m_RefCount; users > 0) {
    Foundation_RaiseError("Cannot delete buffer, it's in use by %d others", users);
    return false;
  }
  // The slot is emptied before the delete, so the table does not hold a pointer to a destroyed
  // buffer.
  g_ppBuffers[index] = nullptr;
  delete buffer;
  return true;
}

// Unlike Buffer_Delete this ignores the reference count and says nothing about an empty slot.
void Buffer_Free(int32_t index) {
  ScopedLock lock(BufferAlloc());
  if (IBuffer* buffer = Buffer_Get(index)) {
    g_ppBuffers[index] = nullptr;
    delete buffer;
  }
}

void Buffer_AddRef(int32_t index) {
  if (IBuffer* buffer = Buffer_Get(index)) ++buffer->m_RefCount;
}

bool Buffer_DecRef(int32_t index) {
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return false;
  // fetch_sub returns the count before the decrement: 1 means this call dropped the last user, 0
  // or less means there was no matching Buffer_AddRef.
  const int32_t before = buffer->m_RefCount.fetch_sub(1);
  if (before <= 0) g_pConsole->Output("Decrementing buffer ref count to less than zero\n");
  if (before == 1) buffer->ReleaseRetired();  // the last user let go of the blocks a resize replaced
  return true;
}

int32_t Buffer_WriteRaw(int32_t index, const uint8_t* bytes, int32_t count) {
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) {
    Foundation_RaiseError("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->WriteBytesU8(eBuffer_U8, bytes, count);
}

int32_t Buffer_WriteValue(int32_t index, int32_t type, RValue* value) {
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) {
    Foundation_RaiseError("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->Write(type, value);
}

// Only the slots are emptied. The array and its capacity stay for the next creators.
void Buffer_FreeAll() {
  BufferAsync_Reset();
  ScopedLock lock(BufferAlloc());
  for (int32_t i = 0; i < g_BufferCapacity; ++i) {
    IBuffer* buffer = g_ppBuffers[i];
    g_ppBuffers[i] = nullptr;
    // Deleting null does nothing, so only the placeholder needs a test.
    if (buffer != kReserved) delete buffer;
  }
}

// Reserved slots are not counted. With no live buffer highest is -1, and length is the number of
// slots, not of buffers.
int32_t Buffer_CountLive(int32_t* highest, int32_t* length) {
  ScopedLock lock(BufferAlloc());
  int32_t count = 0;
  *highest = -1;
  *length = g_BufferCapacity;
  for (int32_t i = 0; i < g_BufferCapacity; ++i)
    if (g_ppBuffers[i] && g_ppBuffers[i] != kReserved) {
      ++count;
      *highest = i;
    }
  return count;
}

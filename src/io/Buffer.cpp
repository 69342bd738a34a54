#include "io/Buffer.h"

#include <cstring>
#include <vector>

#include "foundation/values/ConvertHooks.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/Mutex.h"
#include "io/LoadSave.h"

namespace {

std::vector<IBuffer*> g_Buffers;
Mutex g_BufferAlloc("Buffer_Alloc");

int32_t Store(IBuffer* buffer) {
  ScopedLock<Mutex> lock(g_BufferAlloc);
  for (size_t i = 0; i < g_Buffers.size(); ++i)
    if (!g_Buffers[i]) {
      g_Buffers[i] = buffer;
      return int32_t(i);
    }
  g_Buffers.push_back(buffer);
  return int32_t(g_Buffers.size() - 1);
}

// Integer payloads of the value format's kinds; numbers truncate.
int64_t AsInt64(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: case VALUE_REF: case VALUE_PTR: return v->v64;
    default: return Convert_TruncToInt64(Convert_ToReal(v));
  }
}

uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
  const uintptr_t a = uintptr_t(alignment) - 1;
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a) & ~a);
}

}  // namespace

int32_t IBuffer::AlignmentFor(int32_t argument) {
  int32_t a = argument & 0x1FF;
  int32_t p = 1;
  while (p < a) p <<= 1;
  return p > 512 ? 1 : p;
}

IBuffer::IBuffer() = default;

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment)
    : m_Size(size < 0 ? 0 : size), m_Alignment(AlignmentFor(alignment)), m_Type(kind) {
  m_AllocatedBytes = m_Size + m_Alignment;
  m_pRawData = static_cast<uint8_t*>(KV_ALLOC(size_t(m_AllocatedBytes)));
  m_pData = m_pRawData ? AlignUp(m_pRawData, m_Alignment) : nullptr;
  if (!m_pRawData) m_Size = m_AllocatedBytes = 0;
}

IBuffer::IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool ownsMemory)
    : m_pRawData(static_cast<uint8_t*>(memory)),
      m_pData(static_cast<uint8_t*>(memory)),
      m_Size(size),
      m_Alignment(AlignmentFor(alignment)),
      m_Type(kind),
      m_OwnsMemory(ownsMemory) {
  m_AllocatedBytes = size + m_Alignment;
}

IBuffer::~IBuffer() {
  if (m_OwnsMemory) KV_FREE(m_pRawData);
  RValue_SetUndefined(&m_Scratch);
}

void IBuffer::AlignCursor() {
  const int64_t a = m_Alignment;
  m_Position = int32_t(((m_Position + m_AlignPhase + a - 1) / a) * a - m_AlignPhase);
}

bool IBuffer::Resize(int32_t newSize) {
  if (newSize < 0) return false;
  const int32_t allocated = newSize + m_Alignment;
  auto* raw = static_cast<uint8_t*>(KV_ALLOC(size_t(allocated)));
  if (!raw) return false;
  uint8_t* data = AlignUp(raw, m_Alignment);
  if (m_pData) memcpy(data, m_pData, size_t(std::min(m_Size, newSize)));
  if (m_OwnsMemory) KV_FREE(m_pRawData);
  m_pRawData = raw;
  m_pData = data;
  m_Size = newSize;
  m_AllocatedBytes = allocated;
  m_OwnsMemory = true;
  if (m_Position >= newSize) m_Position = m_AlignPhase = 0;
  m_UsedSize = std::min(std::max(m_UsedSize, m_Position), newSize);
  return true;
}

bool IBuffer::Reserve(int64_t n) {
  const int64_t end = int64_t(m_Position) + n;
  if (end <= m_Size) return true;
  if (m_Type != eBufferKind_Grow || end > INT32_MAX - 512) return false;
  int64_t size = m_Size ? m_Size : 4;
  while (size < end) size *= 2;
  return Resize(int32_t(std::min<int64_t>(size, INT32_MAX - 512)));
}

void IBuffer::Put(const void* bytes, int32_t n) {
  memcpy(m_pData + m_Position, bytes, size_t(n));
  m_Position += n;
  m_UsedSize = std::min(std::max(m_UsedSize, m_Position), m_Size);
}

int IBuffer::Write(int32_t type, RValue* value) {
  AlignCursor();
  if (m_Position >= m_Size && m_Type != eBufferKind_Grow) return -2;
  union {
    uint32_t u32;
    int32_t s32;
    double f64;
    uint64_t u64;
  } v;
  const void* bytes = &v;
  int32_t n = 0;
  switch (type) {
    case eBuffer_U32: v.u32 = uint32_t(AsInt64(value)); n = 4; break;
    case eBuffer_S32: v.s32 = int32_t(AsInt64(value)); n = 4; break;
    case eBuffer_F64: v.f64 = Convert_ToReal(value); n = 8; break;
    case eBuffer_U64: v.u64 = uint64_t(AsInt64(value)); n = 8; break;
    case eBuffer_String:
    case eBuffer_Text: {
      const char* text = RValue_Kind(value) == VALUE_STRING ? RValue_GetString(value) : nullptr;
      if (!text) return -1;
      bytes = text;
      const size_t length = strlen(text) + (type == eBuffer_String);
      if (length > size_t(INT32_MAX - 512)) return -2;
      n = int32_t(length);
      break;
    }
    default: return -1;
  }
  if (!Reserve(n)) return -2;
  Put(bytes, n);
  return 0;
}

int IBuffer::Read(int32_t type, RValue* value) {
  AlignCursor();
  auto fail = [value] {
    *value = {{.val = -3}, 0, VALUE_REAL};
    return -1;
  };
  if (m_Position >= m_Size) return fail();
  const uint8_t* at = m_pData + m_Position;
  if (type == eBuffer_String) {
    const size_t len = BoundedStrLen(reinterpret_cast<const char*>(at), size_t(m_Size - m_Position));
    char* text = static_cast<char*>(KV_ALLOC_NOCLEAR(len + 1));
    memcpy(text, at, len);
    text[len] = '\0';
    *value = {{0}, 0, VALUE_UNDEFINED};
    String_New(value, text);
    value->kind = VALUE_STRING;
    KV_FREE(text);
    m_Position += int32_t(len + 1);
    return 0;
  }
  const int32_t n = type == eBuffer_U32 || type == eBuffer_S32 ? 4 : type == eBuffer_F64 || type == eBuffer_U64 ? 8 : 0;
  if (n == 0) {
    *value = {{.val = 0}, 0, VALUE_REAL};
    return -1;
  }
  if (int64_t(m_Position) + n > m_Size) return fail();
  uint32_t u32;
  int32_t s32;
  double f64;
  int64_t i64;
  switch (type) {
    case eBuffer_U32: memcpy(&u32, at, 4); *value = {{.v64 = int64_t(u32)}, 0, VALUE_INT64}; break;
    case eBuffer_S32: memcpy(&s32, at, 4); *value = {{.v32 = s32}, 0, VALUE_INT32}; break;
    case eBuffer_F64: memcpy(&f64, at, 8); *value = {{.val = f64}, 0, VALUE_REAL}; break;
    default: memcpy(&i64, at, 8); *value = {{.v64 = i64}, 0, VALUE_INT64}; break;
  }
  m_Position += n;
  return 0;
}

void IBuffer::WriteString(const char* text) {
  RValue_SetString(&m_Scratch, text ? text : "\x04");
  Write(eBuffer_String, &m_Scratch);
  RValue_SetUndefined(&m_Scratch);
}

char* IBuffer::ReadString() {
  RValue_SetUndefined(&m_Scratch);
  char* copy = Read(eBuffer_String, &m_Scratch) == 0 ? String_Duplicate(RValue_GetString(&m_Scratch)) : nullptr;
  RValue_SetUndefined(&m_Scratch);
  return copy;
}

int64_t IBuffer::WriteBytes(const void* source, int64_t elementSize, int64_t count) {
  if (!source || elementSize <= 0 || count <= 0) return 0;
  int64_t n = elementSize * count;
  if (m_Position < 0) m_Position = 0;
  if (m_Type == eBufferKind_Grow && int64_t(m_Position) + n > m_Size) {
    if (int64_t(m_Position) + n > INT32_MAX - 512 || !Resize(int32_t(m_Position + n))) return 0;
  }
  if (m_Position >= m_Size) return 0;
  n = std::min<int64_t>(n, m_Size - m_Position);
  Put(source, int32_t(n));
  return n;
}

int64_t IBuffer::ReadBytes(void* destination, int64_t elementSize, int64_t count) {
  if (!destination || elementSize <= 0 || count <= 0 || m_Position < 0 || m_Position >= m_UsedSize) return 0;
  const int64_t n = std::min<int64_t>(elementSize * count, m_UsedSize - m_Position);
  memcpy(destination, m_pData + m_Position, size_t(n));
  m_Position += int32_t(n);
  return n;
}

bool IBuffer::Save(const char* fileName, int64_t offset, int64_t size) const {
  const int64_t used = m_UsedSize;
  int64_t start = std::max<int64_t>(offset, 0);
  if (start >= used) start = std::max<int64_t>(used - 1, 0);
  int64_t count = size < 0 ? used : size;
  count = std::min(count, used - start);
  return LoadSave_WriteFile(fileName, used ? m_pData + start : nullptr, used ? count : 0);
}

void IBuffer::CopyMemoryToBuffer(const uint8_t* source, int64_t count, int64_t offset) {
  if (!source || count <= 0 || offset < 0) return;
  const int64_t end = offset + count;
  if (end > m_Size && m_Type == eBufferKind_Grow && end <= INT32_MAX - 512) Resize(int32_t(end));
  if (offset >= m_Size) return;
  const int64_t n = std::min(count, int64_t(m_Size) - offset);
  memcpy(m_pData + offset, source, size_t(n));
  m_UsedSize = int32_t(std::min<int64_t>(std::max<int64_t>(m_UsedSize, offset + n), m_Size));
}

// ---- Table ----

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
  if (kind < eBufferKind_Fixed || kind > eBufferKind_Vertex) {
    Foundation_RaiseError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return -1;
  }
  auto* buffer = new IBuffer(size, kind, alignment);
  if (size > 0 && !buffer->m_pData) {
    delete buffer;
    return -1;
  }
  return Store(buffer);
}

int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool ownsMemory, int32_t kind, int32_t alignment) {
  auto* buffer = new IBuffer(bytes, size, kind, alignment, ownsMemory);
  buffer->m_UsedSize = size;
  return Store(buffer);
}

IBuffer* Buffer_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Buffers.size() ? g_Buffers[size_t(index)] : nullptr;
}

bool Buffer_Delete(int32_t index) {
  ScopedLock<Mutex> lock(g_BufferAlloc);
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return false;
  if (const int32_t users = buffer->m_RefCount; users > 0) {
    Foundation_RaiseError("Cannot delete buffer, it's in use by %d others", users);
    return false;
  }
  delete buffer;
  g_Buffers[size_t(index)] = nullptr;
  return true;
}

void Buffer_Free(int32_t index) {
  ScopedLock<Mutex> lock(g_BufferAlloc);
  if (IBuffer* buffer = Buffer_Get(index)) {
    delete buffer;
    g_Buffers[size_t(index)] = nullptr;
  }
}

void Buffer_AddRef(int32_t index) {
  if (IBuffer* buffer = Buffer_Get(index)) ++buffer->m_RefCount;
}

bool Buffer_DecRef(int32_t index) {
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return false;
  if (buffer->m_RefCount.fetch_sub(1) <= 0) g_pConsole->Output("Decrementing buffer ref count to less than zero\n");
  return true;
}

void Buffer_FreeAll() {
  ScopedLock<Mutex> lock(g_BufferAlloc);
  for (IBuffer*& buffer : g_Buffers) {
    delete buffer;
    buffer = nullptr;
  }
  g_Buffers.clear();
}

int32_t Buffer_GetUsage(int32_t* highest, int32_t* length) {
  ScopedLock<Mutex> lock(g_BufferAlloc);
  int32_t count = 0;
  *highest = -1;
  for (size_t i = 0; i < g_Buffers.size(); ++i)
    if (g_Buffers[i]) {
      ++count;
      *highest = int32_t(i);
    }
  *length = int32_t(g_Buffers.size());
  return count;
}

// IBuffer: the engine's byte container, and the buffer table through which scripts and engine
// code share buffers by index. A buffer has a kind (what happens at its end), an alignment, a
// cursor and a used size; its reference count records pending users (asynchronous loads, zip
// saves), and a buffer in use cannot be deleted from scripts.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/values/TypedBuffer.h"

enum eBufferKind : int32_t {
  eBufferKind_Fixed = 0,
  eBufferKind_Grow = 1,
  eBufferKind_Wrap = 2,
  eBufferKind_Fast = 3,
  eBufferKind_Vertex = 4,
};

// Buffer data type 13: a text without its terminating NUL (secure map texts, file streams).
constexpr int32_t eBuffer_Text = 13;

class IBuffer : public ITypedBuffer {
 public:
  // An empty grow buffer.
  IBuffer();
  // size zero-filled bytes of its own; the alignment argument rounded up to a power of two
  // (1..512, taken from its low 9 bits).
  IBuffer(int32_t size, int32_t kind, int32_t alignment);
  // Over the given memory (not realigned); freed by the buffer when it owns it.
  IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool ownsMemory);
  ~IBuffer() override;
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // The typed values of the value format (types 5, 6, 9, 11 and 12) at the aligned cursor.
  int Write(int32_t type, RValue* value) override;
  int Read(int32_t type, RValue* value) override;
  void WriteString(const char* text) override;
  char* ReadString() override;

  // Raw bytes at the cursor (no alignment); grow buffers make room, other kinds are cut at the
  // end. The bytes moved.
  int64_t WriteBytes(const void* source, int64_t elementSize, int64_t count);
  // Raw bytes from the cursor up to the used size (no alignment); the bytes moved.
  int64_t ReadBytes(void* destination, int64_t elementSize, int64_t count);
  // Writes the used-part range to a save-area file: the start is max(offset, 0) (at or past the
  // used size U it becomes U - 1), a negative size means U, and the range ends by U at the
  // latest. True when the file was written.
  bool Save(const char* fileName, int64_t offset, int64_t size) const;
  // New size, keeping what fits; false when the memory cannot be had (the buffer is unchanged).
  bool Resize(int32_t newSize);
  // Copies count bytes to offset (grow buffers grow to hold them, others are cut); the cursor is
  // left alone and the used size raised.
  void CopyMemoryToBuffer(const uint8_t* source, int64_t count, int64_t offset);

  static int32_t AlignmentFor(int32_t argument);

  uint8_t* m_pRawData = nullptr;
  int32_t m_AllocatedBytes = 0;
  uint8_t* m_pData = nullptr;
  int32_t m_Size = 0;
  int32_t m_Alignment = 1;
  int32_t m_Type = eBufferKind_Grow;
  int32_t m_Position = 0;
  int32_t m_UsedSize = 0;
  int32_t m_AlignPhase = 0;
  RValue m_Scratch = {{.val = 0}, 0, VALUE_REAL};
  bool m_OwnsMemory = true;
  std::atomic<int32_t> m_RefCount{0};

 private:
  void AlignCursor();
  // Room for n more bytes at the cursor; false when the kind cannot make it.
  bool Reserve(int64_t n);
  void Put(const void* bytes, int32_t n);
};

// ---- The buffer table ----
// A new buffer in the lowest free slot; its index, or -1 for an unknown kind (after the runtime
// error "Unknown buffer type, ...") or when no memory can be had.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// A buffer over the bytes (owned when ownsMemory), its used size the whole size; its index or -1.
int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool ownsMemory, int32_t kind, int32_t alignment);
// The buffer in slot index, or null. Takes no lock: engine threads look up buffers only while
// the main thread is not creating any, or hold the pointer from a main-thread lookup.
IBuffer* Buffer_Get(int32_t index);
// The buffer_delete rule: an empty slot does nothing; a buffer in use raises "Cannot delete
// buffer, it's in use by %d others" and stays; else it is destroyed. True when it was destroyed.
bool Buffer_Delete(int32_t index);
// Engine code: destroys the buffer whatever its count and empties the slot.
void Buffer_Free(int32_t index);
// Raises the count of the buffer in slot index (no effect on an empty slot).
void Buffer_AddRef(int32_t index);
// Lowers it; a count already at 0 or below logs "Decrementing buffer ref count to less than
// zero\n" and is lowered all the same. False when the slot is empty.
bool Buffer_DecRef(int32_t index);
// Every buffer destroyed and the table emptied (end of a run, tests).
void Buffer_FreeAll();
// The number of live buffers; the highest live index (-1 when none) and the table length out.
int32_t Buffer_GetUsage(int32_t* highest, int32_t* length);

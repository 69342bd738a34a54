// IBuffer: the engine's byte container, and the buffer table through which scripts and engine
// code share buffers by index. A buffer has a kind (what happens at its end), an alignment that
// every typed write and read honours, a cursor and a used size; its reference count records
// pending users (asynchronous loads, zip saves), and a buffer in use cannot be deleted from
// scripts. Sizes are 32-bit, but every sum of sizes is worked out in 64 bits, so that no size,
// alignment, doubling or range wraps round near 2^31.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/values/TypedBuffer.h"

enum eBufferKind : int32_t {
  eBufferKind_Fixed = 0,
  eBufferKind_Grow = 1,
  eBufferKind_Wrap = 2,
  eBufferKind_Fast = 3,
  eBufferKind_Vertex = 4,
};

// The thirteen data types as scripts pass them (5, 6, 9, 11 and 12 are named by the value format).
enum eBufferDataType : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_Bool = 10,
  eBuffer_Text = 13,  // a text without its terminating NUL
};

// The largest size a buffer may have: its size plus the largest alignment still fits 32 bits.
constexpr int64_t kBufferMaxSize = INT32_MAX - 512;

class IBuffer : public ITypedBuffer {
 public:
  // An empty grow buffer.
  IBuffer();
  // size zero-filled bytes of its own (none when size + alignment would pass 32 bits: the size is
  // then 0 and m_pData null); the alignment argument by AlignmentFor.
  IBuffer(int32_t size, int32_t kind, int32_t alignment);
  // Over the given memory (not realigned); freed by the buffer when it owns it.
  IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool ownsMemory);
  ~IBuffer() override;
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // ---- Typed values at the aligned cursor ----
  // 0; -1 for a type outside 1..13 or a null text; -2 when the value does not fit and the kind
  // cannot make room.
  int Write(int32_t type, RValue* value) override;
  // A value of a fixed-size type already in its little-endian bytes, written as Write writes it
  // (aligned, grown, wrapped; -2 without room, -4 in a fast buffer): the engine's own records
  // skip the script-value conversion this way.
  int WriteEncoded(const void* bytes, int32_t length);
  // count raw bytes at the cursor (no alignment, no wrap): -4 unless type is 1; -2 without room.
  virtual int WriteBytesU8(int32_t type, const uint8_t* bytes, int32_t count);
  // 0, or -1 (past the end the value is the real -3; an unknown type gives the real 0).
  int Read(int32_t type, RValue* value) override;
  // base 0 start, 1 relative, 2 from the end; the new position.
  virtual int32_t Seek(int32_t base, int32_t offset);
  // At an absolute offset, without alignment and without moving the cursor.
  virtual void Peek(int32_t offset, int32_t type, RValue* value);
  virtual void Poke(int32_t offset, int32_t type, RValue* value);

  // ---- Whole-buffer operations ----
  // The used-part range to a save-area file; true when it was written.
  virtual bool Save(const char* fileName, int64_t offset, int64_t size) const;
  // A save-area or bundle file into the buffer at destOffset (never an http(s) URL).
  virtual bool Load(const char* fileName, int64_t sourceOffset, int64_t count, int64_t destOffset);
  virtual void Base64Encode(RValue* out, int64_t offset, int64_t size) const;
  virtual bool Base64Decode(const char* text, int64_t destOffset, int64_t count);
  // Digests of the whole-buffer range: wrap buffers run on from the start as often as the size
  // asks; CRC32 stops at the end of a wrap buffer instead.
  virtual void MD5(RValue* out, int64_t offset, int64_t size) const;
  virtual void SHA1(RValue* out, int64_t offset, int64_t size) const;
  virtual void CRC32(RValue* out, int64_t offset, int64_t size) const;
  // New size, keeping what fits; false when the size is refused (the buffer is unchanged). The
  // new block is the buffer's own, also when the old one was foreign memory (left alone).
  virtual bool Resize(int64_t newSize);
  virtual void Copy(int64_t sourceOffset, int64_t count, IBuffer* destination, int64_t destOffset, bool checkUsed) const;
  virtual void Fill(int64_t offset, int64_t size, int32_t type, RValue* value, int32_t stride, bool zeroGaps);
  virtual void GetSurface(int32_t surface);
  virtual int GetSurfaceDepth(int32_t surface);
  virtual void SetSurface(int32_t surface, int64_t offset);
  virtual int SetSurfaceDepth(int32_t surface, int64_t offset);
  // New memory-manager blocks the caller frees, or null. Inflating stops with null once the
  // output would pass limit bytes (a buffer's largest size unless told less).
  virtual uint8_t* Compress(int64_t offset, int64_t size, int32_t* outSize) const;
  virtual uint8_t* Decompress(int32_t* outSize, int64_t limit = kBufferMaxSize) const;

  // ---- Raw transfer at the cursor; the bytes moved ----
  int64_t WriteBytes(const void* source, int64_t elementSize, int64_t count);
  int64_t ReadBytes(void* destination, int64_t elementSize, int64_t count);
  void WriteString(const char* text) override;
  char* ReadString() override;
  int64_t BytesLeft() const override {
    const int64_t left = int64_t(m_Size) - m_Position;
    return left > 0 ? left : 0;
  }

  // Range copiers: the destination offset after the last byte, or -1.
  static int64_t CopyMemoryToBuffer(IBuffer* buffer, const uint8_t* source, int64_t sourceSize, int64_t sourceOffset,
                                    int64_t count, int64_t destOffset, bool grow, bool destWrap, bool sourceWrap);
  static int64_t CopyMemoryToMemory(uint8_t* destination, int64_t destSize, const uint8_t* source, int64_t sourceSize,
                                    int64_t sourceOffset, int64_t count, int64_t destOffset, bool destWrap,
                                    bool sourceWrap);

  // The alignment argument's low 9 bits rounded up to a power of two (0 and 1 give 1; 512 gives 1).
  static int32_t AlignmentFor(int32_t argument);
  // buffer_sizeof: bytes of a fixed-size type, 0 for strings, texts and unknown types.
  static int32_t DataTypeSize(int32_t type);
  static uint16_t FloatToHalf(float value);
  static float HalfToFloat(uint16_t half);

  // Used-part range (Save, Base64Encode, Compress): start and count.
  void UsedRange(int64_t offset, int64_t size, int64_t* start, int64_t* count) const;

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
  // Blocks that Resize replaced while the buffer had users: a user may read the bytes in place
  // (the audio library plays a buffer sound from them, a zip worker reads its archive), so they
  // stay allocated, unchanged, until the last user lets go (ReleaseRetired) or the buffer goes.
  struct RetiredBlock {
    uint8_t* raw;
    int32_t bytes;
  };
  std::vector<RetiredBlock> m_RetiredBlocks;
  void ReleaseRetired();
  // While set, the first typed write refused for want of room refuses every later one too, so
  // that a record that does not fit stops there instead of continuing with smaller values.
  bool m_StopAtFirstRefusal = false;
  bool m_WriteRefused = false;

 protected:
  void RaiseUsed(int64_t end) {
    if (end > m_UsedSize) m_UsedSize = int32_t(end < m_Size ? end : m_Size);
  }

 private:
  int WriteTyped(int32_t type, RValue* value);
  int PutEncoded(const uint8_t* bytes, int64_t length);
  void AlignCursor();
  // One step of a wrap buffer's cursor at its end: back to 0, the phase moves on.
  void WrapCursor();
  // The digest range [start, start + count) of the whole buffer, by pieces.
  template <typename Piece>
  void ForWholeRange(int64_t offset, int64_t size, bool wrap, Piece piece) const;
};

// Kind 3: single bytes only, no alignment, wrap or growth.
class FastBuffer final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  int Write(int32_t type, RValue* value) override;
  int Read(int32_t type, RValue* value) override;
  void Peek(int32_t offset, int32_t type, RValue* value) override;
  void Poke(int32_t offset, int32_t type, RValue* value) override;
};

// ---- The buffer table ----
// A new buffer in the lowest free slot; its index, or -1 for an unknown kind (after the runtime
// error "Unknown buffer type, ...") or a size that cannot be had.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// Kind 3 copies the bytes into a fast buffer of its own (the caller keeps them); other kinds wrap
// them (owned when ownsMemory). The used size is the whole size. The index, or -1.
int32_t Buffer_CreateFromMemory(void* bytes, int32_t size, bool ownsMemory, int32_t kind, int32_t alignment);
// An existing buffer into the lowest free slot; its index.
int32_t Buffer_Store(IBuffer* buffer);
// The buffer in slot index, or null (outside the table, empty or only reserved). Takes no lock.
IBuffer* Buffer_Get(int32_t index);
// The table's capacity (the bound of buffer references).
int32_t Buffer_Capacity();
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
// WriteBytesU8 (type 1) / Write into the buffer of slot index; "Illegal Buffer Index %d" and -1
// when there is none.
int32_t Buffer_WriteRaw(int32_t index, const uint8_t* bytes, int32_t count);
int32_t Buffer_WriteValue(int32_t index, int32_t type, RValue* value);
// Every buffer destroyed and the table emptied (end of a run, tests).
void Buffer_FreeAll();
// The number of live buffers; the highest live index (-1 when none) and the slot count out.
int32_t Buffer_CountLive(int32_t* highest, int32_t* length);
inline int32_t Buffer_GetUsage(int32_t* highest, int32_t* length) { return Buffer_CountLive(highest, length); }

// Installs RegisterFunctions_Buffer in the registration driver.
void Function_Buffer_Install();
// The 45 buffer built-ins, in their fixed order.
void RegisterFunctions_Buffer();

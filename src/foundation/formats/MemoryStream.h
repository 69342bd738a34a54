// MemoryStream: a growable byte stream in memory, or a borrowed view of another stream's bytes.
// Multi-byte values are little-endian; a double is its 8-byte IEEE pattern; a string is a 32-bit
// byte count followed by the bytes without a terminator. The position is the read position, and
// for a stream being written the number of bytes written so far.
#pragma once
#include <cstdint>

class MemoryStream {
 public:
  // Size zero-filled bytes (none for 0), position 0.
  explicit MemoryStream(int64_t size = 0);
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  uint32_t GetSize() const { return static_cast<uint32_t>(m_Size); }
  int64_t Remaining() const { return m_Size - m_Position; }

  // Appends at the position; the length, or 0 for null input, a length below 1 or a failed growth.
  int32_t Write(const void* bytes, int32_t length);
  // Copies up to length bytes from the position and advances; the count copied.
  int32_t Read(void* destination, int32_t length);
  // whence 0: offset, 1: position + offset, 2: size + offset; any other whence only returns the
  // position. A position outside [0, size] is refused: -1, the position unchanged.
  int64_t Seek(int32_t offset, int32_t whence);

  void WriteU32(uint32_t value) { Write(&value, 4); }
  void WriteI64(int64_t value) { Write(&value, 8); }
  void WriteDouble(double value) { Write(&value, 8); }
  // Each reads its bytes and advances; with fewer bytes left, 0 and the position stays.
  uint32_t ReadU32();
  int64_t ReadI64();
  double ReadDouble();

  // The byte count (0 for null), then the bytes.
  void WriteString(const char* text);
  // A new zero-terminated text (free with KV_FREE) of the stored count's bytes, at most those that
  // remain; null for a stored count of 0; the empty text at the very end of the stream.
  char* ReadString();

  // Length 0: appends all of the source's bytes and moves the source to its end. Borrow: becomes
  // a view of up to length bytes of the source from its position. Otherwise appends up to length
  // bytes from the source's position. The source advances by the bytes taken.
  void CopyFrom(MemoryStream* source, int64_t length, bool borrow);

  // The first position bytes as upper-case hexadecimal (free with KV_FREE); null when none.
  char* ToHexString() const;
  // Replaces the contents with the bytes of the text's leading hexadecimal pairs (either case).
  void FromHexString(const char* text);

  // Inflates the zlib stream from the position into destination; the zlib code, 0 on success.
  int32_t Inflate(MemoryStream* destination);

  bool m_Borrowed = false;
  int64_t m_Size = 0;
  int64_t m_Position = 0;
  uint8_t* m_pData = nullptr;

 private:
  // Room for n more bytes at the position; false (nothing changed) when growth fails.
  bool Reserve(int64_t n);
  void Release();
};

// Reads a u32 compressed length and inflates that many bytes from the source's position: a new
// stream at position 0 holding the output, or null on any inflate error.
MemoryStream* ZDecompressStream(MemoryStream* source);

/*
 * Keeps an image as one heap block, a header followed by its rows, and passes such blocks between
 * image sources and bitmaps. A bitmap gets its block in two ways: GetScanLine makes a zeroed one
 * from the size and format set so far, or TakeBlock installs a finished one and takes the size
 * from its header. Size and format therefore need setting before the first GetScanLine, because a
 * block in place is not remade until it is released. Each block has one owner, which frees it or
 * hands it on.
 */
#include "foundation/formats/TBitmap.h"

#include <climits>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"

namespace {

enum HeaderField { kPixelOffset = 8, kInfoSize = 12, kWidth = 16, kHeight = 20, kPlanes = 24, kBits = 26 };

template <typename T>
T ReadField(const uint8_t* block, int offset) {
  T value;
  memcpy(&value, block + offset, sizeof value);
  return value;
}

template <typename T>
void WriteField(uint8_t* block, int offset, T value) {
  memcpy(block + offset, &value, sizeof value);
}

// Bytes per row. Rows are not padded, but a row holds all of its pixels: a 10-pixel row of
// 1-bit pixels takes 2 bytes.
int64_t PitchFor(int64_t width, int32_t format) {
  // The arithmetic is 64-bit so that wide rows do not overflow. A format outside the list counts
  // as 32-bit; 5 pixels of 4 bits take (5 + 1) / 2 = 3 bytes.
  switch (format) {
    case kBitmap1Bit: return (width + 7) / 8;
    case kBitmap4Bit: return (width + 1) / 2;
    case kBitmap8Bit: return width;
    case kBitmap15Bit:
    case kBitmap16Bit: return width * 2;
    case kBitmap24Bit: return width * 3;
    default: return width * 4;
  }
}

int32_t FormatForBits(uint16_t bits) {
  switch (bits) {
    case 1: return kBitmap1Bit;
    case 4: return kBitmap4Bit;
    case 8: return kBitmap8Bit;
    case 15: return kBitmap15Bit;
    case 16: return kBitmap16Bit;
    case 24: return kBitmap24Bit;
    default: return kBitmap32Bit;
  }
}

bool FitsInt32(int64_t size) { return size >= 0 && size <= INT32_MAX; }

}  // namespace

TBitmap* TBitmap::Create() { return new TBitmap; }

TBitmap::~TBitmap() {
  ReleaseBlock();
  Changed();
}

// Must run after the fields are set, since the pitch comes from the current width and format. The
// counter starts at -1, so the first change brings it to 0.
void TBitmap::Changed() {
  ++m_changes;
  m_pitch = static_cast<int32_t>(PitchFor(m_width, m_format));
}

void TBitmap::ReleaseBlock() {
  KV_FREE(m_pBlock);
  m_pBlock = m_pRows = nullptr;
  m_blockSize = 0;
}

void TBitmap::SetWidth(int32_t width) {
  m_width = width;
  Changed();
}

void TBitmap::SetHeight(int32_t height) {
  m_height = height;
  Changed();
}

void TBitmap::SetPixelFormat(int32_t format) {
  m_format = format;
  Changed();
}

// Width, height and format stay, so the next GetScanLine makes a zeroed block for their current
// values.
void TBitmap::FreePixels() {
  ReleaseBlock();
  Changed();
}

uint8_t* TBitmap::GetScanLine(int32_t row, uint8_t** rowAddress, int32_t* pitch) {
  if (!m_pBlock) {
    const int64_t size = static_cast<int64_t>(m_height) * PitchFor(m_width, m_format) + kBitmapHeaderSize;
    if (m_width < 0 || m_height < 0 || !FitsInt32(size)) {
      if (rowAddress) *rowAddress = nullptr;
      if (pitch) *pitch = m_pitch;
      return nullptr;
    }
    m_pBlock = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(size)));
    m_blockSize = static_cast<int32_t>(size);
    m_pRows = m_pBlock + kBitmapHeaderSize;
    WriteField<uint32_t>(m_pBlock, kPixelOffset, kBitmapHeaderSize);
  }
  if (pitch) *pitch = m_pitch;
  if (rowAddress) {
    // A row past the block (the size changed after the block was made) has no address.
    const int64_t rowEnd = (m_pRows - m_pBlock) + (static_cast<int64_t>(row) + 1) * m_pitch;
    *rowAddress = row >= 0 && row < m_height && rowEnd <= m_blockSize ? m_pRows + static_cast<int64_t>(row) * m_pitch
                                                                     : nullptr;
  }
  return m_pRows;
}

// Installs a block whose header describes its rows in the given format; a header whose rows
// would run past the block end is refused (the block is freed) so that no row lies outside it.
bool TBitmap::TakeBlock(uint8_t* block, int32_t size, int32_t format) {
  // A block too short for the header is not read: width and height become -1 and fail the test
  // below. With a full header, 10 x 3 pixels at 32 bits and offset 52 need 52 + 3 * 40 = 172
  // bytes.
  const bool hasHeader = size >= kBitmapHeaderSize;
  const uint32_t offset = hasHeader ? ReadField<uint32_t>(block, kPixelOffset) : 0;
  const int32_t width = hasHeader ? ReadField<int32_t>(block, kWidth) : -1;
  const int32_t height = hasHeader ? ReadField<int32_t>(block, kHeight) : -1;
  if (width < 0 || height < 0 || offset < static_cast<uint32_t>(kBitmapHeaderSize) ||
      offset + static_cast<int64_t>(height) * PitchFor(width, format) > size) {
    g_pConsole->Output("Bitmap header does not match its %d-byte block\n", size);
    KV_FREE(block);
    return false;
  }
  // The old pointer is overwritten without being freed, so callers run ReleaseBlock first.
  m_pBlock = block;
  m_blockSize = size;
  m_pRows = block + offset;
  m_width = width;
  m_height = height;
  m_format = format;
  return true;
}

void TBitmap::Assign(TBitmap* other) {
  // Assigning to itself would free the block before it is copied.
  if (other == this) return;
  ReleaseBlock();
  m_width = other->m_width;
  m_height = other->m_height;
  const int32_t size = other->m_blockSize;
  if (other->m_pBlock) {
    auto* copy = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(size)));
    memcpy(copy, other->m_pBlock, static_cast<size_t>(size));
    // Rows start at block + pixel offset, as in every block the engine makes.
    const int32_t format = size >= kBitmapHeaderSize ? FormatForBits(ReadField<uint16_t>(copy, kBits)) : kBitmap32Bit;
    TakeBlock(copy, size, format);
  }
  Changed();
}

// The change counter is left alone: a fresh bitmap that adopts a block still reads as unchanged.
void TBitmap::AdoptBlock(uint8_t* block, int32_t size) {
  ReleaseBlock();
  // Changed would set the pitch but also raise the counter, so the pitch is set here.
  if (block && TakeBlock(block, size, kBitmap32Bit)) m_pitch = static_cast<int32_t>(PitchFor(m_width, m_format));
}

RawImageSource* RawImageSource::Create(const void* pixels, int32_t width, int32_t height) {
  const int64_t size = static_cast<int64_t>(width) * height * 4 + kBitmapHeaderSize;
  if (width < 0 || height < 0 || !FitsInt32(size) || (size > kBitmapHeaderSize && !pixels)) return nullptr;
  auto* block = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(size)));
  WriteField<uint32_t>(block, kPixelOffset, kBitmapHeaderSize);
  WriteField<uint32_t>(block, kInfoSize, 40);
  // AdoptBlock and the frame methods read the size back from these fields.
  WriteField<int32_t>(block, kWidth, width);
  WriteField<int32_t>(block, kHeight, height);
  WriteField<uint16_t>(block, kPlanes, 1);
  WriteField<uint16_t>(block, kBits, 32);
  if (size > kBitmapHeaderSize) memcpy(block + kBitmapHeaderSize, pixels, static_cast<size_t>(size - kBitmapHeaderSize));
  auto* source = new RawImageSource;
  source->m_pBlock = block;
  return source;
}

RawImageSource::~RawImageSource() { KV_FREE(m_pBlock); }

TBitmap* RawImageSource::TakeFrameBitmap(int32_t index) {
  if (index >= m_frameCount || !m_pBlock) return nullptr;
  // Create refused totals above INT32_MAX, so this 32-bit product cannot overflow.
  const int32_t size = ReadField<int32_t>(m_pBlock, kWidth) * ReadField<int32_t>(m_pBlock, kHeight) * 4 + kBitmapHeaderSize;
  TBitmap* bitmap = TBitmap::Create();
  bitmap->AdoptBlock(m_pBlock, size);
  // The bitmap owns the block now; clearing the pointer keeps the destructor from freeing it a
  // second time.
  m_pBlock = nullptr;
  m_frameCount = 0;
  return bitmap;
}

TBitmap* RawImageSource::GetFrameBitmap(int32_t index) {
  if (index >= m_frameCount || !m_pBlock) return nullptr;
  const int32_t size = ReadField<int32_t>(m_pBlock, kWidth) * ReadField<int32_t>(m_pBlock, kHeight) * 4 + kBitmapHeaderSize;
  // The copy overwrites the whole block, so clearing it first would be wasted work. The source
  // keeps its own block for further calls.
  auto* copy = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(static_cast<size_t>(size)));
  memcpy(copy, m_pBlock, static_cast<size_t>(size));
  TBitmap* bitmap = TBitmap::Create();
  bitmap->AdoptBlock(copy, size);
  return bitmap;
}

#include "io/LoadSaveFOpen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"

namespace {

// Buffer positions are 32-bit: a file or a seek beyond this cannot be held.
constexpr int64_t kMaxPosition = INT32_MAX - 512;

bool HasUtf8Mark(const IBuffer* b) {
  return b->m_UsedSize >= 3 && b->m_pData[0] == 0xEF && b->m_pData[1] == 0xBB && b->m_pData[2] == 0xBF;
}

// The whole file, bundle first, then the save area; the block becomes the stream's buffer as it
// is (it was allocated for this file's length), so no copy is made. Null when neither has it.
IBuffer* ReadContents(const char* name) {
  int64_t length = 0;
  uint8_t* file = LoadSave_ReadBundleFile(name, &length);
  if (!file) file = LoadSave_ReadSaveFile(name, &length);
  if (!file) return nullptr;
  if (length > kMaxPosition) {
    KV_FREE(file);
    return nullptr;
  }
  auto* buffer = new IBuffer(file, int32_t(length), eBufferKind_Grow, 1, true);
  buffer->m_UsedSize = int32_t(length);
  return buffer;
}

void SetPosition(IBuffer* b, int64_t position) {
  b->m_Position = int32_t(std::clamp<int64_t>(position, 0, kMaxPosition));
}

// strtod reads only these characters (digits, signs, the point, exponents, hex digits, "inf",
// "nan(...)"), so the run of them at the position is all it can ever consume. A table, as this
// runs for every byte of a number.
constexpr struct NumberBytes {
  bool in[256] = {};
  constexpr NumberBytes() {
    for (int c = '0'; c <= '9'; ++c) in[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) in[c] = in[c - 'a' + 'A'] = true;
    for (char c : {'.', '+', '-', '(', ')', '_'}) in[uint8_t(c)] = true;
  }
} kNumberBytes;

bool MayBelongToNumber(uint8_t c) { return kNumberBytes.in[c]; }

}  // namespace

LoadSaveStream* LoadSave_FOpen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  const bool text = strchr(mode, 't'), append = strchr(mode, 'a');
  const bool writing = append || strchr(mode, 'w') || strchr(mode, '+');
  const bool reading = append || strchr(mode, 'r');
  IBuffer* buffer = reading ? ReadContents(name) : nullptr;
  if (!buffer && !writing) return nullptr;
  if (buffer && text && HasUtf8Mark(buffer)) buffer->m_Position = 3;
  if (!buffer) buffer = new IBuffer();
  auto* stream = new LoadSaveStream{buffer, nullptr, 0};
  if (!writing) return stream;
  if (append) buffer->m_Position = buffer->m_UsedSize;
  buffer->m_UsedSize = std::max(buffer->m_UsedSize, buffer->m_Position);
  stream->fileName = String_Duplicate(name);
  stream->writeBack = 1;
  return stream;
}

bool LoadSave_FClose(LoadSaveStream* stream) {
  if (!stream) return false;
  const bool saved = stream->writeBack == 1 && stream->fileName && stream->buffer->Save(stream->fileName, 0, -1);
  KV_FREE(stream->fileName);
  delete stream->buffer;
  delete stream;
  return saved;
}

int64_t LoadSave_FTell(const LoadSaveStream* stream) { return stream->buffer->m_Position; }

int64_t LoadSave_FSeek(LoadSaveStream* stream, int64_t offset, int32_t origin) {
  IBuffer* b = stream->buffer;
  switch (origin) {
    case 0: SetPosition(b, std::max<int64_t>(offset, 0)); break;
    case 1: SetPosition(b, b->m_Position + offset); break;
    case 2: SetPosition(b, int64_t(b->m_UsedSize) - std::max<int64_t>(offset, 0)); break;
    default: break;
  }
  return b->m_Position;
}

bool LoadSave_FEof(const LoadSaveStream* stream) { return stream->buffer->m_Position >= stream->buffer->m_UsedSize; }

int LoadSave_FGetC(LoadSaveStream* stream) {
  IBuffer* b = stream->buffer;
  const int32_t at = b->m_Position;
  SetPosition(b, int64_t(at) + 1);
  return at < b->m_UsedSize ? int(static_cast<signed char>(b->m_pData[at])) : -1;
}

bool LoadSave_AtEndOfLine(const LoadSaveStream* stream) {
  const IBuffer* b = stream->buffer;
  if (b->m_Position >= b->m_UsedSize) return true;
  const uint8_t c = b->m_pData[b->m_Position];
  return c == '\r' || c == '\n';
}

double LoadSave_ReadReal(LoadSaveStream* stream) {
  IBuffer* b = stream->buffer;
  const uint8_t* data = b->m_pData;
  const int32_t end = b->m_UsedSize;
  int32_t at = b->m_Position;
  while (at < end && isspace(data[at])) ++at;
  b->m_Position = std::max(b->m_Position, at);
  int32_t stop = at;
  while (stop < end && MayBelongToNumber(data[stop])) ++stop;
  if (stop == at) return 0;
  // The stream has no closing zero: strtod works on a terminated copy of just that run.
  char small[64];
  std::string large;
  const size_t length = size_t(stop - at);
  char* copy = small;
  if (length >= sizeof small) {
    large.resize(length);
    copy = large.data();
  }
  memcpy(copy, data + at, length);
  copy[length] = '\0';
  char* used = nullptr;
  const double value = strtod(copy, &used);
  b->m_Position = at + int32_t(used - copy);
  return value;
}

int64_t LoadSave_FRead(void* destination, int64_t elementSize, int64_t count, LoadSaveStream* stream) {
  return stream->buffer->ReadBytes(destination, elementSize, count);
}

int64_t LoadSave_FWrite(const void* source, int64_t elementSize, int64_t count, LoadSaveStream* stream) {
  return stream->buffer->WriteBytes(source, elementSize, count);
}

int64_t LoadSave_FPuts(LoadSaveStream* stream, const char* text) {
  if (!text) return 0;
  const size_t length = strlen(text);
  size_t lone = 0;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone;
  if (lone == 0) return LoadSave_FWrite(text, 1, int64_t(length), stream);
  char* wide = static_cast<char*>(KV_ALLOC_NOCLEAR(length + lone + 1));
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) wide[n++] = '\r';
    wide[n++] = text[i];
  }
  wide[n] = '\0';
  const int64_t written = LoadSave_FWrite(wide, 1, int64_t(n), stream);
  KV_FREE(wide);
  return written;
}

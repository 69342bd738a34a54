/*
 * Keeps a grid of float samples and reads WAV images into device buffers. The grid is stored row
 * after row with a row's columns side by side, and its bounds-checked accessors go by the size
 * given to the latest Resize. Loading runs in two stages: Wav_Parse walks the chunks and hands
 * back a view into the caller's bytes, then Wav_CreateBuffer passes that view to the device and
 * deletes the new buffer name again if the upload fails.
 */
#include "qzal/AudioBuffer.h"

#include <cstring>

#include "qzal/QZAL_Host.h"
#include "qzal/QZOpenAL.h"

AudioBuffer::~AudioBuffer() { QZAL_Free(m_samples); }

void AudioBuffer::Resize(int32_t columns, int32_t rows) {
  if (columns < 2) columns = 1;
  if (rows < 2) rows = 1;
  // Both capacities take the new pair because that is what gets allocated: going from 2x100 to
  // 4x10 leaves room for 40 floats, not 400.
  if (columns > m_columnCapacity || rows > m_rowCapacity) {
    QZAL_Free(m_samples);
    m_samples = static_cast<float*>(QZAL_Alloc(sizeof(float) * uint64_t(columns) * uint64_t(rows)));
    m_columnCapacity = columns;
    m_rowCapacity = rows;
  }
  m_columns = columns;
  m_rows = rows;
  memset(m_samples, 0, sizeof(float) * size_t(columns) * size_t(rows));
}

float AudioBuffer::Get(int32_t c, int32_t r) const {
  if (c < 0 || r < 0 || c >= m_columns || r >= m_rows) return 0.0f;
  return m_samples[c + r * m_columns];
}

void AudioBuffer::Set(int32_t c, int32_t r, float v) {
  if (c < 0 || r < 0 || c >= m_columns || r >= m_rows) return;
  m_samples[c + r * m_columns] = v;
}

namespace {
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

bool Wav_Parse(const uint8_t* image, size_t size, WavImage* out) {
  if (!image || size < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  size_t at = 12;
  // The subtraction can't wrap, since the step check at the end of the loop keeps at within size.
  while (size - at >= 8) {
    const uint8_t* chunk = image + at;
    const uint64_t payload = U32(chunk + 4);
    if (payload > size - at - 8) return false;
    const uint8_t* body = chunk + 8;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (payload < 16 || U16(body) != 1) return false;
      channels = U16(body + 2);
      rate = U32(body + 4);
      bits = U16(body + 14);
      // No samples a second is no format: such a sound would never reach its end.
      if (rate == 0) return false;
      haveFormat = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      // The sample layout is known only from the format chunk, so data ahead of it is refused.
      if (!haveFormat) return false;
      uint32_t format = 0;
      if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
      else if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
      else if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
      else if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
      else return false;
      *out = {format, rate, body, uint32_t(payload)};
      return true;
    }
    // Past the payload and the pad byte of an odd-sized one; a pad byte missing at the very end
    // of the image simply ends the walk.
    const uint64_t step = 8 + payload + (payload & 1);
    // A payload of 5 steps 8 + 5 + 1 = 14 bytes.
    if (step > size - at) return false;
    at += size_t(step);
  }
  return false;
}

uint32_t Wav_CreateBuffer(const uint8_t* image, size_t size) {
  WavImage wav;
  if (!Wav_Parse(image, size, &wav)) return 0;
  uint32_t name = 0;
  qzalGenBuffers(1, &name);
  if (qzalPeekError() != 0 || name == 0) return 0;
  qzalBufferData(name, wav.format, wav.data, wav.size, wav.rate);
  if (qzalPeekError() != 0) {
    // Taken before the delete, so that the delete can't cover the upload's error.
    const uint32_t error = qzalGetError();
    qzalDeleteBuffers(1, &name);
    qzalSetError(error);  // the caller's check still reports what went wrong
    return 0;
  }
  return name;
}

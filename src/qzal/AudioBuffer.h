// A grid of float samples (one column per channel, one row per frame) from the host allocator,
// and the WAV image loader that turns a RIFF/WAVE image into a device buffer.
#pragma once
#include <cstddef>
#include <cstdint>

class AudioBuffer {
 public:
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Sizes below 1 become 1; grows the allocation only when needed and clears what is in use.
  virtual void Resize(int32_t columns, int32_t rows);
  float Get(int32_t column, int32_t row) const;
  void Set(int32_t column, int32_t row, float value);
  float* Samples() const { return m_samples; }
  int32_t Columns() const { return m_columns; }
  int32_t Rows() const { return m_rows; }

 protected:
  float* m_samples = nullptr;
  int32_t m_columnCapacity = 0, m_rowCapacity = 0;
  int32_t m_columns = 0, m_rows = 0;
};

// What a WAV image holds, as its "fmt " and "data" chunks say; false when the image is refused.
struct WavImage {
  uint32_t format = 0;  // device buffer format
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};
bool Wav_Parse(const uint8_t* image, size_t size, WavImage* out);
// Parses the image and makes a device buffer of its samples (the image must outlive it).
// Returns the buffer's name, 0 on failure.
uint32_t Wav_CreateBuffer(const uint8_t* image, size_t size);

// PCM WAV images made in memory, for the audio library's tests and benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// A canonical 44-byte-header PCM WAV image of the given samples (bytes as they go in the file).
inline std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(t[i]));
  };
  tag("RIFF");
  u32(uint32_t(36 + data.size()));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(uint16_t(channels * bits / 8));
  u16(bits);
  tag("data");
  u32(uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  memcpy(out.data(), samples.data(), out.size());
  return out;
}

// The image as the library reads it from a data file: its 32-bit length, then the WAV.
inline std::vector<uint8_t> WithLength(const std::vector<uint8_t>& wav) {
  std::vector<uint8_t> out(4);
  const uint32_t total = uint32_t(wav.size());
  memcpy(out.data(), &total, 4);
  out.insert(out.end(), wav.begin(), wav.end());
  return out;
}

// A sine of the given samples at 8000 of amplitude, one sample every 0.05 radians.
inline std::vector<int16_t> Sine(uint32_t samples) {
  std::vector<int16_t> out(samples);
  for (uint32_t i = 0; i < samples; ++i) out[i] = int16_t(8000 * std::sin(i * 0.05));
  return out;
}

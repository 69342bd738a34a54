// A file's bytes, and a PNG the runner wrote with --screenshot read back as RGBA pixels for the
// end-to-end games that check what was drawn where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "graphics/ImageCodecs.h"

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Screenshot {
 public:
  explicit Screenshot(const std::string& path) {
    const std::vector<uint8_t> bytes = FileBytes(path);
    if (!bytes.empty()) m_Pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &m_Width, &m_Height, false);
  }
  ~Screenshot() {
    if (m_Pixels) FreeImagePixels(m_Pixels);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  // Whether the file was there and decoded.
  bool Loaded() const { return m_Pixels != nullptr; }
  int32_t Width() const { return m_Width; }
  int32_t Height() const { return m_Height; }
  // The red, green and blue of pixel (x, y).
  std::vector<int> Rgb(int x, int y) const {
    const uint8_t* p = m_Pixels + (size_t(y) * size_t(m_Width) + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
  }
  // How many pixels `lit` accepts inside the rectangle (x0, y0)..(x1, y1), ends included, and how
  // many outside it.
  template <class Lit>
  std::pair<int, int> CountLit(Lit lit, int x0, int y0, int x1, int y1) const {
    int inside = 0, outside = 0;
    for (int y = 0; y < m_Height; ++y)
      for (int x = 0; x < m_Width; ++x) {
        if (!lit(Rgb(x, y))) continue;
        (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside) += 1;
      }
    return {inside, outside};
  }

 private:
  uint8_t* m_Pixels = nullptr;
  int32_t m_Width = 0, m_Height = 0;
};

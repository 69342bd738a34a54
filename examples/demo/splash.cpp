// kv-demo-splash: draws the demo's launch-screen images at build time, so the bundle carries no
// hand-made binaries. An amber ring around a diamond over a night-blue gradient, with the
// engine's name and "DEMO" in block letters beneath, for both orientations:
//   kv-demo-splash OUTDIR  ->  OUTDIR/launchscreen.png (768 x 1024), launchscreen-landscape.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Splash.h"

namespace {

struct Colour {
  float r, g, b;
};

// The gradient's top and bottom; Info.plist gives the bottom as the launch-screen background,
// so the bars around a fitted image and the fade's start match the picture's edge.
constexpr Colour kTop = {0.07f, 0.09f, 0.19f}, kBottom = {0.04f, 0.16f, 0.22f};
constexpr Colour kAmber = {0.96f, 0.70f, 0.24f}, kWhite = {0.93f, 0.95f, 0.96f};

// 5 x 7 block letters, one string per row, for the few letters the splash spells.
struct Glyph {
  char letter;
  const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."}},
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'N', {"X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"}},
    {'D', {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
};

class Canvas {
 public:
  Canvas(int w, int h) : m_w(w), m_h(h), m_pixels(size_t(w) * h) {
    for (int y = 0; y < h; ++y) {
      const float t = float(y) / float(h - 1);
      for (int x = 0; x < w; ++x)
        At(x, y) = {kTop.r + (kBottom.r - kTop.r) * t, kTop.g + (kBottom.g - kTop.g) * t, kTop.b + (kBottom.b - kTop.b) * t};
    }
  }

  // Paints `c` with coverage from a signed distance (negative inside), one pixel of soft edge.
  template <class Distance>
  void Shape(Colour c, int x0, int y0, int x1, int y1, Distance distance) {
    for (int y = std::max(y0, 0); y < std::min(y1, m_h); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, m_w); ++x) {
        const float cover = std::clamp(0.5f - distance(x + 0.5f, y + 0.5f), 0.0f, 1.0f);
        Colour& p = At(x, y);
        p = {p.r + (c.r - p.r) * cover, p.g + (c.g - p.g) * cover, p.b + (c.b - p.b) * cover};
      }
  }

  void Ring(Colour c, float cx, float cy, float radius, float width) {
    const int r = int(radius + width) + 2;
    Shape(c, int(cx) - r, int(cy) - r, int(cx) + r, int(cy) + r, [=](float x, float y) {
      return std::fabs(std::hypot(x - cx, y - cy) - radius) - width / 2;
    });
  }

  void Diamond(Colour c, float cx, float cy, float half) {
    Shape(c, int(cx - half) - 2, int(cy - half) - 2, int(cx + half) + 2, int(cy + half) + 2,
          [=](float x, float y) { return (std::fabs(x - cx) + std::fabs(y - cy) - half) * 0.7071f; });
  }

  // Centred block text: each lit cell a square of `cell` pixels with a small gap.
  void Text(Colour c, const char* text, float cx, float top, float cell) {
    const float advance = 6 * cell, width = advance * float(strlen(text)) - cell;
    float left = cx - width / 2;
    for (const char* p = text; *p; ++p, left += advance) {
      const Glyph* g = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [p](const Glyph& g) { return g.letter == *p; });
      if (g == std::end(kGlyphs)) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          if (g->rows[row][col] != 'X') continue;
          const float x = left + col * cell, y = top + row * cell, half = cell * 0.44f;
          const float mx = x + cell / 2, my = y + cell / 2;
          Shape(c, int(x) - 1, int(y) - 1, int(x + cell) + 2, int(y + cell) + 2, [=](float px, float py) {
            return std::max(std::fabs(px - mx), std::fabs(py - my)) - half;
          });
        }
    }
  }

  bool Write(const std::string& path) const {
    std::vector<uint8_t> rgba(m_pixels.size() * 4);
    for (size_t i = 0; i < m_pixels.size(); ++i) {
      const Colour& p = m_pixels[i];
      rgba[i * 4 + 0] = uint8_t(std::lround(std::clamp(p.r, 0.0f, 1.0f) * 255));
      rgba[i * 4 + 1] = uint8_t(std::lround(std::clamp(p.g, 0.0f, 1.0f) * 255));
      rgba[i * 4 + 2] = uint8_t(std::lround(std::clamp(p.b, 0.0f, 1.0f) * 255));
      rgba[i * 4 + 3] = 255;
    }
    return Png_WriteFile(path.c_str(), rgba.data(), m_w, m_h);
  }

 private:
  Colour& At(int x, int y) { return m_pixels[size_t(y) * m_w + x]; }

  int m_w, m_h;
  std::vector<Colour> m_pixels;
};

bool Draw(const std::string& path, int w, int h) {
  Canvas c(w, h);
  const float unit = float(std::min(w, h)) / 768.0f, cx = w / 2.0f, cy = h * 0.42f;
  c.Ring(kAmber, cx, cy, 120 * unit, 14 * unit);
  c.Diamond(kWhite, cx, cy, 62 * unit);
  c.Diamond(kAmber, cx, cy, 26 * unit);
  c.Text(kWhite, "KELVANE", cx, cy + 180 * unit, 11 * unit);
  c.Text(kAmber, "DEMO", cx, cy + 280 * unit, 6 * unit);
  return c.Write(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kv-demo-splash OUTDIR\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (!Draw(folder + "/launchscreen.png", 768, 1024) || !Draw(folder + "/launchscreen-landscape.png", 1024, 768)) {
    fprintf(stderr, "kv-demo-splash: cannot write the images in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}

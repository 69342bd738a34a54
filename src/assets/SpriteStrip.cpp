#include "assets/SpriteStrip.h"

#include <algorithm>
#include <cstring>

#include "graphics/ImageCodecs.h"

namespace {

inline uint32_t Alpha(uint32_t p) { return p >> 24; }

// About this many colour words of the strip are handed on at a time.
constexpr int64_t kBandWords = int64_t(1) << 20;

// The conversion of the whole strip done in one pass over its rows. Each step of the whole
// conversion (opaque, key, bleed, smooth) runs over a row once the rows it reads are at the
// stage the whole conversion would have them at:
// - the bleed of row y reads rows y - 1 .. y + 1, but only their pixels whose alpha is not 0,
//   which the bleed leaves as they are: it runs once row y + 1 is keyed;
// - the smoothing of row y changes rows y - 1 .. y + 1 in raster order, and a pixel whose alpha it
//   takes to 0 softens its own neighbours when its turn comes: it runs in row order, after the
//   bleed of every row it touches and of the rows those bleeds read (y + 2), so that no bleed sees
//   an alpha the smoothing changed;
// - row y is final once nothing touches it again: after its key (no background removed), its
//   bleed (no smoothing), or the smoothing of row y + 1.
// At most five rows of the strip are alive at once.
class Pipeline {
 public:
  Pipeline(ImageRows& rows, const StripOptions& o, uint32_t key, StripSink& sink, StripFrames* out)
      : m_rows(rows), m_o(o), m_key(key & 0x00FFFFFFu), m_sink(sink), m_out(out) {}

  bool Run() {
    m_width = m_rows.Width(), m_height = m_rows.Height();
    m_frames = std::max(m_o.frames, 1);
    if (m_width <= 0 || m_height <= 0 || m_frames > m_width) return false;
    m_frameWidth = m_width / m_frames;
    m_bandRows = int32_t(std::clamp<int64_t>(kBandWords / m_width, 1, m_height));
    m_band.resize(size_t(m_width) * size_t(m_bandRows));
    if (m_frames > 1 || m_frameWidth != m_width) m_frameBand.resize(size_t(m_frameWidth) * size_t(m_bandRows));
    m_out->frameWidth = m_frameWidth, m_out->height = m_height;
    m_out->bounds.assign(size_t(m_frames), SpriteBox{});
    m_left.assign(size_t(m_frames), m_frameWidth), m_top.assign(size_t(m_frames), m_height);
    m_right.assign(size_t(m_frames), -1), m_bottom.assign(size_t(m_frames), -1);
    m_out->alpha.clear();
    if (m_o.alphaBits)
      m_out->alpha.assign(size_t(m_frames), std::vector<uint8_t>(size_t((int64_t(m_frameWidth) * m_height + 7) / 8)));
    const bool ok = m_o.removeBackground ? RunRows() : RunBands();
    if (!ok || !m_rows.Finish()) return false;
    for (int32_t f = 0; f < m_frames; ++f) {
      const size_t i = size_t(f);
      if (m_right[i] < 0) m_out->bounds[i] = {0, 0, 0, 0};
      else m_out->bounds[i] = {float(m_left[i]), float(m_top[i]), float(m_right[i]), float(m_bottom[i])};
    }
    return true;
  }

 private:
  // No background to remove: each band is read, made opaque where asked, and handed on.
  bool RunBands() {
    for (int32_t y = 0; y < m_height; y += m_bandRows) {
      const int32_t n = std::min(m_bandRows, m_height - y);
      if (!m_rows.Read(m_band.data(), n)) return false;
      if (!m_o.keepAlpha)
        for (size_t i = 0, end = size_t(n) * size_t(m_width); i < end; ++i) m_band[i] |= 0xFF000000u;
      HandOn(y, n);
    }
    return true;
  }

  bool RunRows() {
    m_ring.resize(size_t(m_width) * kRing);
    for (m_keyed = 0; m_keyed < m_height;) {
      uint32_t* row = Row(m_keyed);
      if (!m_rows.Read(row, 1)) return false;
      for (int32_t x = 0; x < m_width; ++x) {
        uint32_t p = row[x];
        if (!m_o.keepAlpha) p |= 0xFF000000u;
        if ((p & 0x00FFFFFFu) == m_key) p = m_key;
        row[x] = p;
      }
      ++m_keyed;
      Advance();
    }
    Advance();
    return m_emitted == m_height;
  }

  void Advance() {
    for (;;) {
      if (m_bled < m_keyed && (m_keyed > m_bled + 1 || m_keyed == m_height)) {
        Bleed(m_bled++);
        continue;
      }
      if (m_o.smooth && m_smoothed < m_bled && m_bled >= std::min(m_smoothed + 3, m_height)) {
        Smooth(m_smoothed++);
        continue;
      }
      const int32_t final = !m_o.smooth ? m_bled : m_smoothed == m_height ? m_height : std::max(m_smoothed - 1, 0);
      if (m_emitted < final) {
        Emit(m_emitted++);
        continue;
      }
      return;
    }
  }

  uint32_t* Row(int32_t y) { return m_ring.data() + size_t(uint32_t(y) % kRing) * size_t(m_width); }

  // Alpha not 0, and at least 32: comparisons of the whole colour word (alpha in its top byte).
  static constexpr uint32_t kSomeAlpha = 0x01000000u, kAlpha32 = 0x20000000u;

  void Bleed(int32_t y) {
    uint32_t* row = Row(y);
    const uint32_t* up = y > 0 ? Row(y - 1) : nullptr;
    const uint32_t* down = y + 1 < m_height ? Row(y + 1) : nullptr;
    const int32_t w = m_width;
    // The first neighbour with alpha, in the order left, right, above, below.
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = row[x];
      if (p >= kSomeAlpha) continue;
      uint32_t q;
      if ((x > 0 && (q = row[x - 1]) >= kSomeAlpha) || (x + 1 < w && (q = row[x + 1]) >= kSomeAlpha) ||
          (up && (q = up[x]) >= kSomeAlpha) || (down && (q = down[x]) >= kSomeAlpha))
        p = q & 0x00FFFFFFu;
    }
  }

  void Smooth(int32_t y) {
    uint32_t* row = Row(y);
    uint32_t* up = y > 0 ? Row(y - 1) : nullptr;
    uint32_t* down = y + 1 < m_height ? Row(y + 1) : nullptr;
    const int32_t w = m_width;
    // Each pixel around a transparent one (itself included, which has nothing to lose) loses 32
    // of alpha when it has that much; the pixels of this row to the right are tested after.
    auto soften = [](uint32_t* p) { *p -= uint32_t(*p >= kAlpha32) << 29; };
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] >= kSomeAlpha) continue;
      const int32_t first = x > 0 ? x - 1 : 0, last = x + 1 < w ? x + 1 : x;
      for (int32_t nx = first; nx <= last; ++nx) {
        if (up) soften(up + nx);
        soften(row + nx);
        if (down) soften(down + nx);
      }
    }
  }

  void Emit(int32_t y) {
    const int32_t at = y - m_bandStart;
    memcpy(m_band.data() + size_t(at) * size_t(m_width), Row(y), size_t(m_width) * 4);
    if (at + 1 == m_bandRows || y + 1 == m_height) {
      HandOn(m_bandStart, at + 1);
      m_bandStart = y + 1;
    }
  }

  // Rows [y, y + n) of the strip, final, in m_band: each frame's box and bits, then its rows.
  void HandOn(int32_t y, int32_t n) {
    for (int32_t r = 0; r < n; ++r) {
      const uint32_t* row = m_band.data() + size_t(r) * size_t(m_width);
      for (int32_t f = 0; f < m_frames; ++f) {
        const uint32_t* p = row + size_t(f) * size_t(m_frameWidth);
        int32_t first = 0;
        while (first < m_frameWidth && Alpha(p[first]) == 0) ++first;
        if (first == m_frameWidth) continue;
        int32_t last = m_frameWidth - 1;
        while (Alpha(p[last]) == 0) --last;
        const size_t i = size_t(f);
        m_left[i] = std::min(m_left[i], first), m_right[i] = std::max(m_right[i], last);
        m_top[i] = std::min(m_top[i], y + r), m_bottom[i] = std::max(m_bottom[i], y + r);
        if (!m_o.alphaBits) continue;
        uint8_t* bits = m_out->alpha[i].data();
        const uint64_t base = uint64_t(y + r) * uint64_t(m_frameWidth);
        for (int32_t x = first; x <= last; ++x)
          if (Alpha(p[x]) != 0) bits[(base + x) >> 3] |= uint8_t(0x80u >> ((base + x) & 7));
      }
    }
    if (m_frameBand.empty()) {
      m_sink.FrameRows(0, y, n, m_band.data());
      return;
    }
    for (int32_t f = 0; f < m_frames; ++f) {
      for (int32_t r = 0; r < n; ++r)
        memcpy(m_frameBand.data() + size_t(r) * size_t(m_frameWidth),
               m_band.data() + size_t(r) * size_t(m_width) + size_t(f) * size_t(m_frameWidth), size_t(m_frameWidth) * 4);
      m_sink.FrameRows(f, y, n, m_frameBand.data());
    }
  }

  static constexpr uint32_t kRing = 8;
  ImageRows& m_rows;
  const StripOptions& m_o;
  const uint32_t m_key;
  StripSink& m_sink;
  StripFrames* m_out;
  int32_t m_width = 0, m_height = 0, m_frames = 1, m_frameWidth = 0, m_bandRows = 1;
  std::vector<uint32_t> m_band, m_frameBand, m_ring;
  std::vector<int32_t> m_left, m_top, m_right, m_bottom;
  int32_t m_keyed = 0, m_bled = 0, m_smoothed = 0, m_emitted = 0, m_bandStart = 0;
};

}  // namespace

bool Strip_ReadKey(ImageRows& rows, uint32_t* key) {
  const int32_t w = rows.Width(), h = rows.Height();
  if (w <= 0 || h <= 0) return false;
  const int32_t band = int32_t(std::clamp<int64_t>(kBandWords / w, 1, h));
  std::vector<uint32_t> scratch(size_t(w) * size_t(band));
  for (int32_t y = 0; y < h; y += band) {
    const int32_t n = std::min(band, h - y);
    if (!rows.Read(scratch.data(), n)) return false;
    if (y + n == h) *key = scratch[size_t(n - 1) * size_t(w)];
  }
  return rows.Finish();
}

bool Strip_Load(ImageRows& rows, const StripOptions& options, uint32_t key, StripSink& sink, StripFrames* out) {
  return Pipeline(rows, options, key, sink, out).Run();
}

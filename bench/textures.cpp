// Texture images: decoding a 2048 x 2048 "fioq" image against libpng decoding the same image,
// and the engine's CPU mipmap chain against the driver's glGenerateMipmap of the same pixels.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/GLApi.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "kvb/Textures.h"
#include "platform/GLContext.h"

namespace {

// Four benchmarks share one synthetic RGBA image, built on first use and kept for the whole run.
// The two decode benchmarks encode it into memory once, then time decoding plus the release of the
// decoded block. The two mipmap benchmarks upload it as level 0 of a new texture before their
// loop, so only the making of the smaller levels is timed. Those two skip with an error when no
// headless GL context can be made current.
constexpr int kSide = 2048;

// A game-like page: flat panels, soft gradients, some noise and transparent gaps.
const std::vector<uint8_t>& Pixels() {
  // The lambda runs once, on the first call, and the returned reference stays valid afterwards.
  // The fixed seed below makes the noise, and so the image, the same in each run.
  static std::vector<uint8_t> rgba = [] {
    std::vector<uint8_t> p(size_t(kSide) * kSide * 4);
    std::mt19937 rng(3);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        uint8_t* o = &p[(size_t(y) * kSide + x) * 4];
        // Panels are 128 pixels square and repeat along diagonals: at x = 300, y = 130 the sum is
        // 2 + 1 = 3, a transparent panel.
        const int cell = (x / 128 + y / 128) % 4;
        if (cell == 0) {
          o[0] = 40, o[1] = 90, o[2] = 160, o[3] = 255;
        } else if (cell == 1) {
          o[0] = uint8_t(x), o[1] = uint8_t(y), o[2] = uint8_t(x + y), o[3] = 255;
        } else if (cell == 2) {
          o[0] = uint8_t(128 + rng() % 8), o[1] = uint8_t(64 + rng() % 8), o[2] = uint8_t(rng() % 8), o[3] = 255;
        } else {
          o[0] = o[1] = o[2] = o[3] = 0;
        }
      }
    return p;
  }();
  return rgba;
}

// libpng hands over each encoded chunk here; the I/O pointer is the vector that EncodePNG
// registered, so it must outlive the writing.
void ToVector(png_structp png, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}
// Given a null flush function, libpng would fall back on its own, which takes the I/O pointer for
// a FILE.
void NoFlush(png_structp) {}

std::vector<uint8_t> EncodePNG() {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, ToVector, NoFlush);
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSide; ++y) png_write_row(png, Pixels().data() + size_t(y) * kSide * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void SetDecodedBytes(benchmark::State& state) {
  // Counts decoded pixels, 16,777,216 bytes an iteration, not file bytes, so both codecs' rates
  // compare directly whatever their compression.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_DecodeFIOQ(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the encoding is done once, outside the timing.
  static const std::vector<uint8_t> file = kvb::EncodeFIOQ(Pixels().data(), kSide, kSide);
  for (auto _ : state) {
    int32_t w, h;
    uint8_t* p = ReadQOIF(file.data(), uint32_t(file.size()), &w, &h);
    benchmark::DoNotOptimize(p);
    FreeQOIF(p);
  }
  SetDecodedBytes(state);
  state.counters["file_MB"] = double(file.size()) / 1e6;
}
BENCHMARK(BM_DecodeFIOQ)->Unit(benchmark::kMillisecond);

void BM_DecodePNG_libpng(benchmark::State& state) {
  static const std::vector<uint8_t> file = EncodePNG();
  for (auto _ : state) {
    int32_t w, h;
    uint8_t* p = ReadPNGToBlock(file.data(), uint32_t(file.size()), &w, &h, false);
    benchmark::DoNotOptimize(p);
    FreeImagePixels(p);
  }
  SetDecodedBytes(state);
  state.counters["file_MB"] = double(file.size()) / 1e6;
}
BENCHMARK(BM_DecodePNG_libpng)->Unit(benchmark::kMillisecond);

bool MakeCurrent() {
  static GLContext* context = GLContext::Headless();
  return context && context->MakeCurrent();
}

void BM_GenerateMipmaps_Engine(benchmark::State& state) {
  if (!MakeCurrent()) return state.SkipWithError("no GL context");
  GLuint id;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, Pixels().data());
  GPUTexture t;
  for (auto _ : state) {
    Graphics::GenerateMipmaps(&t, kSide, kSide, 4, Pixels().data());
    // Waits until the GL commands are complete, so that the loop measures the work and not just
    // its queueing.
    glFinish();
  }
  glDeleteTextures(1, &id);
}
BENCHMARK(BM_GenerateMipmaps_Engine)->Unit(benchmark::kMillisecond);

void BM_GenerateMipmaps_glGenerateMipmap(benchmark::State& state) {
  if (!MakeCurrent()) return state.SkipWithError("no GL context");
  GLuint id;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, Pixels().data());
  for (auto _ : state) {
    glGenerateMipmap(GL_TEXTURE_2D);
    glFinish();
  }
  glDeleteTextures(1, &id);
}
BENCHMARK(BM_GenerateMipmaps_glGenerateMipmap)->Unit(benchmark::kMillisecond);

}  // namespace

// Decodes on job workers, and the images built into the program.
#include <png.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/JobManager.h"
#include "graphics/ImageCodecs.h"

namespace {

// Selects the reader that RunDecodeJob calls, so one record type and one job function serve all
// four formats.
enum class DecodeKind { PNG, JPEG, GIF, QOIF };

// What one queued decode needs. Submit allocates it, and RunDecodeJob deletes it once the job has
// run. It holds only the pointer to the encoded bytes, not a copy.
struct DecodeJobRecord {
  const void* data;
  int32_t length;
  bool halve;
  ImageDecodedFn callback;
  uint64_t user;
  DecodeKind kind;
};

// The job body, run on a worker with the DecodeJobRecord as its context. Of the four readers only
// the PNG one is given halve.
void RunDecodeJob(void* context) {
  auto* job = static_cast<DecodeJobRecord*>(context);
  int32_t w = -1, h = -1;
  uint8_t* pixels = nullptr;
  const auto length = uint32_t(job->length);
  switch (job->kind) {
    case DecodeKind::PNG: pixels = ReadPNGToBlock(job->data, length, &w, &h, job->halve); break;
    case DecodeKind::JPEG: pixels = ReadJPEG(job->data, length, &w, &h); break;
    // Bleed is on here, so fully transparent pixels carry their neighbours' colour, unlike the
    // rows from Image_OpenRows.
    case DecodeKind::GIF: pixels = ReadGIF(job->data, length, &w, &h, true); break;
    case DecodeKind::QOIF: pixels = ReadQOIF(job->data, length, &w, &h); break;
  }
  // Whatever a reader left in the sizes on failure, the callback sees -1 x -1 together with null
  // pixels.
  if (!pixels) w = h = -1;
  job->callback(pixels, w, h, job->user);
  // The record goes last because the callback's arguments are still read from it.
  delete job;
}

// Shared by the four Async entry points. True means the callback will be called from the job;
// false means it never will be, so the caller can clean up at once.
bool Submit(DecodeKind kind, const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user,
            int32_t jobArgument, bool halve) {
  // The record keeps the length as an int32_t, so anything above INT32_MAX is refused here and the
  // cast below cannot turn negative.
  if (!data || length == 0 || !callback || !g_pJobManager || length > uint32_t(INT32_MAX)) return false;
  auto* job = new DecodeJobRecord{data, int32_t(length), halve, callback, user, kind};
  // A negative result means the job was refused, so the record is still ours to delete. After a
  // successful submit it must not be touched, as the worker may already have freed it.
  if (g_pJobManager->SubmitJob(RunDecodeJob, nullptr, job, jobArgument, nullptr, 0, false) < 0) {
    delete job;
    return false;
  }
  return true;
}

}  // namespace

bool ReadPNGAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                  bool halve) {
  return Submit(DecodeKind::PNG, data, length, callback, user, jobArgument, halve);
}
// The halve argument is unnamed because ReadJPEG has no such option: the callback gets the size
// ReadJPEG reports. The GIF and QOIF versions do likewise.
bool ReadJPEGAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                   bool) {
  return Submit(DecodeKind::JPEG, data, length, callback, user, jobArgument, false);
}
bool ReadGIFAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                  bool) {
  return Submit(DecodeKind::GIF, data, length, callback, user, jobArgument, false);
}
bool ReadQOIFAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                   bool) {
  return Submit(DecodeKind::QOIF, data, length, callback, user, jobArgument, false);
}

// ---------------------------------------------------------------------------------------------
// Built-in images: each made when it is first asked for (a game that draws no particle asks for
// the shapes only, and nothing asks for the others at start-up), then kept as it is to the end.

namespace {

std::mutex g_BuiltinLock;
bool g_BuiltinRegistered = false;  // under the lock, as the images
// An empty vector marks an entry that has not been built yet.
std::vector<uint8_t> g_BuiltinImages[kBuiltinImageCount];

// Appends x low byte first whatever the machine's byte order: 64 becomes 40 00 00 00 in hex.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Coverage 0..255 of the particle shape n (1..14) at (x, y) in a 64 x 64 cell.
uint8_t ShapeAlpha(int n, int x, int y) {
  // Pixel centres map to -0.984..0.984. The origin falls between pixels 31 and 32 (-0.0156 and
  // 0.0156), so the shapes are centred in the cell.
  const float fx = (float(x) + 0.5f - 32.0f) / 32.0f, fy = (float(y) + 0.5f - 32.0f) / 32.0f;
  const float r = std::sqrt(fx * fx + fy * fy);
  const float a = n == 5 || n == 11 ? std::atan2(fy, fx) : 0.0f;  // only the star and the explosion turn
  auto clamp01 = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  float v = 0;
  switch (n) {
    // 0.1 is 3.2 pixels, so this lights columns and rows 29 to 34, a 6 x 6 block.
    case 1: v = (std::fabs(fx) < 0.1f && std::fabs(fy) < 0.1f) ? 1.0f : 0.0f; break;  // pixel
    case 2: v = r < 0.9f ? 1.0f : 0.0f; break;                                         // disk
    case 3: v = 1.0f; break;                                                           // square
    case 4: v = std::fabs(fy) < 0.08f ? 1.0f : 0.0f; break;                            // line
    // |cos(2.5a)| peaks every 72 degrees, giving five points. The edge moves between radius 0.45
    // and 0.9, so the divisor never reaches zero.
    case 5: v = clamp01(1.0f - r / (0.45f + 0.45f * std::fabs(std::cos(2.5f * a)))); break;  // star
    case 6: v = (r > 0.8f && r < 0.95f) ? 1.0f : 0.0f; break;                              // circle
    // Brightest at radius 0.7 and gone 0.2 to either side, at 0.5 and 0.9.
    case 7: v = clamp01(1.0f - std::fabs(r - 0.7f) * 5.0f); break;                         // ring
    case 8: v = clamp01(1.0f - r); break;                                                  // sphere
    // A soft glow plus a half-strength cross. Near the centre the sum reaches about 1.46, which
    // the final clamp cuts to 1.
    case 9: v = clamp01(1.0f - r) * clamp01(1.0f - r) + (std::fabs(fx) < 0.05f || std::fabs(fy) < 0.05f ? 0.5f : 0); break;
    // The first factor is zero once |fx * fy| reaches 0.025, which leaves thin rays along the two
    // axes.
    case 10: v = clamp01(1.0f - std::fabs(fx * fy) * 40.0f) * clamp01(1.0f - r); break;  // spark
    case 11: v = clamp01(1.0f - r / (0.6f + 0.3f * std::sin(7.0f * a))); break;          // explosion
    // The factor 1.25 makes up for the 0.8 start, so the peak can approach 1 (0.8 x 1.0 x 1.25).
    case 12: v = clamp01(0.8f - r) * (0.7f + 0.3f * std::sin(9.0f * fx) * std::cos(7.0f * fy)) * 1.25f; break;
    case 13: v = clamp01(1.0f - r) * (0.6f + 0.4f * std::sin(5.0f * fx + 3.0f * fy)); break;  // smoke
    case 14: v = (std::fabs(fx) < 0.06f || std::fabs(fy) < 0.06f || std::fabs(fx - fy) < 0.08f ||
                  std::fabs(fx + fy) < 0.08f) && r < 0.9f ? 1.0f : 0.0f; break;  // snow
    default: v = 1.0f; break;
  }
  // The clamp must come before the cast, since a value above 1 would not fit in a byte. The cast
  // truncates: 0.5 gives 127.
  return uint8_t(clamp01(v) * 255.0f);
}

// Builds a 16-byte header (tag, width, height, zero) followed by the pixels; a 64 x 64 image takes
// 16,400 bytes. The alpha function also receives the width so that a gradient can span it: entry
// 15 runs from 255 at x = 0 to 128 at x = 255.
std::vector<uint8_t> RawImage(int w, int h, uint8_t (*alpha)(int, int, int, int), int n) {
  std::vector<uint8_t> out{'R', 'A', 'W', ' '};
  out.reserve(16 + size_t(w) * size_t(h) * 4);
  PutU32(out, uint32_t(w));
  PutU32(out, uint32_t(h));
  PutU32(out, 0);
  size_t at = out.size();
  // Filling with 0xFF makes every pixel white, so the loop writes only the alpha byte, the first
  // one at offset 19.
  out.resize(at + size_t(w) * size_t(h) * 4, 0xFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, at += 4) out[at + 3] = alpha(n, x, y, w);
  return out;
}

void PNGToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + length);
}
// Passing null instead would make libpng use its default flush, which expects a FILE behind the io
// pointer.
void PNGNoFlush(png_structp) {}

std::vector<uint8_t> EncodePNG(const std::vector<uint8_t>& rgba, int w, int h) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports a fatal error by jumping back to this setjmp, so a failure in any call below
  // ends here with an empty result. The null tests come first because png_jmpbuf needs a valid
  // png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, PNGToVector, PNGNoFlush);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rgba.data() + size_t(y) * size_t(w) * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The image of entry n, encoded.
std::vector<uint8_t> MakeBuiltin(int32_t n) {
  if (n < 15)
    return RawImage(64, 64, [](int n, int x, int y, int) -> uint8_t { return n == 0 ? 255 : ShapeAlpha(n, x, y); }, n);
  // The overlay's white panel fades out to the right.
  if (n == 15)
    return RawImage(256, 128, [](int, int x, int, int w) { return uint8_t(255 - x * 255 / (w - 1) / 2); }, 0);
  // Entry 16 is the sphere shape in white, the same picture as entry 8 but PNG-encoded.
  std::vector<uint8_t> rgba(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &rgba[(size_t(y) * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = ShapeAlpha(8, x, y);
    }
  return EncodePNG(rgba, 64, 64);
}

}  // namespace

void BuiltinImages_Register() {
  std::lock_guard<std::mutex> hold(g_BuiltinLock);
  g_BuiltinRegistered = true;
}

const uint8_t* BuiltinImages_Get(int32_t index, int32_t* size) {
  std::lock_guard<std::mutex> hold(g_BuiltinLock);
  if (!g_BuiltinRegistered || index < 0 || index >= kBuiltinImageCount) return nullptr;
  std::vector<uint8_t>& image = g_BuiltinImages[index];
  // Built under the lock, so two threads cannot make the same entry twice. A filled vector is
  // never changed again, which keeps the returned pointer valid after the lock is released.
  if (image.empty()) image = MakeBuiltin(index);
  if (size) *size = int32_t(image.size());
  return image.data();
}

// Tells whether a pointer lies inside an entry built so far, the end excluded. It builds nothing,
// and null gives false.
bool BuiltinImages_Contains(const void* pointer) {
  const auto* p = static_cast<const uint8_t*>(pointer);
  std::lock_guard<std::mutex> hold(g_BuiltinLock);
  for (const std::vector<uint8_t>& image : g_BuiltinImages)
    if (!image.empty() && p >= image.data() && p < image.data() + image.size()) return true;
  return false;
}

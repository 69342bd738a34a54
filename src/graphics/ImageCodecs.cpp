#include "graphics/ImageCodecs.h"

#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/MainThread.h"
#include "graphics/Device.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"
#include "vm/VM_Error.h"

bool g_JPEGErrorsRaise = true;

namespace {

// Images larger than this many pixels are refused before anything is allocated for them.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// The largest texture side when no device has said its own (tests, tools): what most devices take.
constexpr int32_t kLargestSideWithoutDevice = 16384;

// libpng reads an ancillary chunk (text, profile, private data) into one allocation of the size
// its header claims, before it has read a byte of it, and inflates compressed ones up to a limit:
// a file of a few hundred bytes could claim gigabytes. No allocation of libpng's is let past
// this size (image rows, the largest it needs otherwise, are far below it), and inflated chunks
// stop at it; a chunk refused so is skipped, as libpng skips one it has no memory for.
constexpr png_alloc_size_t kLargestPNGChunk = 8000000;

inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint8_t* AllocPixels(int32_t width, int32_t height, const char* reader) {
  if (width <= 0 || height <= 0 || !Image_SizeFits(width, height, reader) || int64_t(width) * height > kMaxPixels)
    return nullptr;
  return static_cast<uint8_t*>(KV_ALLOC(size_t(width) * size_t(height) * 4));
}

void Fail(int32_t* width, int32_t* height) {
  if (width) *width = -1;
  if (height) *height = -1;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PNGDecoder {
  bool error = false;
  bool quiet = false;  // no console line: the decode repeats one already made
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;
  int32_t width = 0, height = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  uint8_t* pixels = nullptr;
  png_bytep* rows = nullptr;
};

// Hands out the bytes after the signature; asking past the end is the library's error.
void PNG_ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* d = static_cast<PNGDecoder*>(png_get_io_ptr(png));
  if (count > d->length - d->position) png_error(png, "read past the end of the data");
  memcpy(out, d->data + d->position, count);
  d->position += uint32_t(count);
}

// The decoder a read struct was made for (null for the writer's).
bool Quiet(png_structp png, bool memory) {
  const auto* d = static_cast<const PNGDecoder*>(memory ? png_get_mem_ptr(png) : png_get_error_ptr(png));
  return d && d->quiet;
}

png_voidp PNG_CappedMalloc(png_structp png, png_alloc_size_t size) {
  if (size > kLargestPNGChunk) {
    if (!Quiet(png, true))
      KV_LOG("PNG :: a chunk of %llu bytes is larger than %u: not read\n", static_cast<unsigned long long>(size),
           unsigned(kLargestPNGChunk));
    return nullptr;
  }
  return malloc(size);
}
void PNG_Free(png_structp, png_voidp p) { free(p); }

// A message of libpng about a chunk or an image past the limits set on the reader.
void PNG_NoteLimit(png_const_charp message) {
  if (message && (strstr(message, "too large") || strstr(message, "limit")))
    KV_LOG("PNG :: %s (chunks over %u bytes and images larger than the largest texture are not read)\n", message,
           unsigned(kLargestPNGChunk));
}
// libpng's warnings are not shown, but for those of the limits.
void PNG_Silent(png_structp png, png_const_charp message) {
  if (!Quiet(png, false)) PNG_NoteLimit(message);
}
// libpng's errors return to the reader's set-jump point; only those of the limits are shown.
[[noreturn]] void PNG_Error(png_structp png, png_const_charp message) {
  if (!Quiet(png, false)) PNG_NoteLimit(message);
  png_longjmp(png, 1);
}

void DestroyStructs(PNGDecoder* d) {
  if (d->png) png_destroy_read_struct(&d->png, d->info ? &d->info : nullptr, d->endInfo ? &d->endInfo : nullptr);
  d->png = nullptr;
  d->info = d->endInfo = nullptr;
  KV_FREE(d->rows);
  d->rows = nullptr;
}

// What ReadPNG reads: the header alone (with the transforms a probe sets), the header ready for
// rows read after (each with png_read_row under the caller's own set-jump point, then
// png_read_end), or every row into d->pixels. An interlaced image has no rows to read one by
// one: asked for rows, it is read whole (d->pixels, its rows array let go).
enum class PNGRead { kHeader, kRows, kWhole };

// The decoded pixels of a width x height image, or null for a size past what a reader decodes
// (with the reader's console line for a side past the largest texture).
bool PixelsFit(int32_t width, int32_t height, const char* reader) {
  return width > 0 && height > 0 && Image_SizeFits(width, height, reader) && int64_t(width) * height <= kMaxPixels;
}

// Reads the header, and as `what` asks the rows, as 8-bit RGBA.
bool ReadPNG(PNGDecoder* d, PNGRead what, const char* errorText) {
  const bool headerOnly = what == PNGRead::kHeader;
  if (d->length < 8 || png_sig_cmp(d->data, 0, 8) != 0) {
    KV_LOG("Not a PNG\n");
    return false;
  }
  d->position = 8;
  d->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, d, PNG_Error, PNG_Silent, d, PNG_CappedMalloc, PNG_Free);
  if (!d->png) return false;
  d->info = png_create_info_struct(d->png);
  d->endInfo = png_create_info_struct(d->png);
  if (!d->info || !d->endInfo) {
    DestroyStructs(d);
    return false;
  }
  if (setjmp(png_jmpbuf(d->png))) {
    if (!d->quiet) KV_LOG("%s", errorText);
    d->error = true;
    DestroyStructs(d);
    return false;
  }
  png_set_read_fn(d->png, d, PNG_ReadFromMemory);
  png_set_sig_bytes(d->png, 8);
  png_set_chunk_malloc_max(d->png, kLargestPNGChunk);
  const png_uint_32 side = png_uint_32(Image_LargestSide());
  png_set_user_limits(d->png, side, side);
  png_read_info(d->png, d->info);
  const int colourType = png_get_color_type(d->png, d->info);
  const int depth = png_get_bit_depth(d->png, d->info);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
    png_set_gray_to_rgb(d->png);
  }
  bool hasTransparency = false;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(d->png);
    png_bytep trans = nullptr;
    int count = 0;
    if (png_get_tRNS(d->png, d->info, &trans, &count, nullptr) && count > 0) {
      png_set_tRNS_to_alpha(d->png);
      hasTransparency = true;
    }
  }
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
      (colourType == PNG_COLOR_TYPE_PALETTE && !hasTransparency))
    png_set_filler(d->png, 0xFF, PNG_FILLER_AFTER);
  if (!headerOnly && depth == 16) png_set_strip_16(d->png);
  // An interlaced image's passes are combined by png_read_image alone.
  const bool interlaced = png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE;
  png_read_update_info(d->png, d->info);
  d->width = int32_t(png_get_image_width(d->png, d->info));
  d->height = int32_t(png_get_image_height(d->png, d->info));
  if (headerOnly) return true;
  const size_t rowBytes = png_get_rowbytes(d->png, d->info);
  if (rowBytes != size_t(d->width) * 4 || int64_t(d->width) * d->height > kMaxPixels) png_error(d->png, "unsupported layout");
  if (!PixelsFit(d->width, d->height, "ReadPNG")) png_error(d->png, "out of memory");
  if (what == PNGRead::kRows && !interlaced) return true;
  if (!d->pixels) d->pixels = static_cast<uint8_t*>(KV_ALLOC(size_t(d->width) * size_t(d->height) * 4));
  if (!d->pixels) png_error(d->png, "out of memory");
  d->rows = static_cast<png_bytep*>(KV_ALLOC(sizeof(png_bytep) * size_t(d->height)));
  for (int32_t y = 0; y < d->height; ++y) d->rows[y] = d->pixels + size_t(y) * rowBytes;
  png_read_image(d->png, d->rows);
  png_read_end(d->png, d->endInfo);
  KV_FREE(d->rows);
  d->rows = nullptr;
  return true;
}

// Halves a decoded image in place for the texture-scale option: once per factor of two, while
// both sides are at least 2.
void HalveForScale(uint8_t* pixels, int32_t* width, int32_t* height) {
  int32_t scale = g_TextureScaleOption;
  if (scale < 2) return;
  while (*width >= 2 && *height >= 2) {
    Image_Downsample(*width / 2, *height / 2, pixels, *width, *height, pixels);
    *width /= 2;
    *height /= 2;
    const int32_t before = scale;
    scale /= 2;
    if (before <= 3) break;
  }
}

PNGDecoder* g_pHeldPNG = nullptr;

// ---------------------------------------------------------------------------------------------
// JPEG

struct JPEGError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JPEG_ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JPEGError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

void JPEG_Silent(j_common_ptr) {}

// A fatal library error becomes a script error on the main thread; workers only fail.
void ReportJPEGError(const char* message) {
  if (g_JPEGErrorsRaise && IsMainThread()) RaiseError("%s", message);
}

// ---------------------------------------------------------------------------------------------
// GIF

struct GIFSource {
  const uint8_t* data;
  uint32_t length;
  uint32_t position;
};

int GIF_ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* s = static_cast<GIFSource*>(gif->UserData);
  if (count < 0 || uint32_t(count) > s->length - s->position) return 0;
  memcpy(out, s->data + s->position, size_t(count));
  s->position += uint32_t(count);
  return count;
}

}  // namespace

int32_t Image_LargestSide() { return g_MaxTextureSize > 0 ? g_MaxTextureSize : kLargestSideWithoutDevice; }

bool Image_SizeFits(int64_t width, int64_t height, const char* reader) {
  const int32_t side = Image_LargestSide();
  if (width <= side && height <= side) return true;
  KV_LOG("%s :: image of %lld x %lld is larger than the largest texture (%d x %d)\n", reader,
         static_cast<long long>(width), static_cast<long long>(height), side, side);
  return false;
}

// ---------------------------------------------------------------------------------------------
// PNG

bool PNG_GetSize(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  PNGDecoder d;
  d.data = static_cast<const uint8_t*>(data);
  d.length = data ? length : 0;
  const bool ok = ReadPNG(&d, PNGRead::kHeader, "ReadPNG :: a PNG error occured\n");
  DestroyStructs(&d);
  if (!ok) {
    Fail(width, height);
    return false;
  }
  *width = d.width;
  *height = d.height;
  return true;
}

bool PNG_ProbeTextureInfo(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  PNGDecoder d;
  d.data = static_cast<const uint8_t*>(data);
  d.length = data ? length : 0;
  bool ok;
  if (d.length < 8 || png_sig_cmp(d.data, 0, 8) != 0) {
    KV_LOG("Not a PNG\n");
    KV_LOG("getTextureInfo :: a PNG error occured\n");
    ok = false;
  } else {
    ok = ReadPNG(&d, PNGRead::kHeader, "getTextureInfo :: a PNG error occured\n");
  }
  DestroyStructs(&d);
  if (ok) *width = d.width, *height = d.height;
  return ok;
}

uint8_t* ReadPNGFile(const void* data, uint32_t length, int32_t* width, int32_t* height, bool halve) {
  if (g_pHeldPNG) {
    *width = g_pHeldPNG->width;
    *height = g_pHeldPNG->height;
    return g_pHeldPNG->pixels;
  }
  auto* d = new PNGDecoder;
  d->data = static_cast<const uint8_t*>(data);
  d->length = data ? length : 0;
  if (!ReadPNG(d, PNGRead::kWhole, "ReadPNG :: a PNG error occured\n")) {
    KV_FREE(d->pixels);
    delete d;
    Fail(width, height);
    return nullptr;
  }
  DestroyStructs(d);
  if (halve) HalveForScale(d->pixels, &d->width, &d->height);
  g_pHeldPNG = d;
  *width = d->width;
  *height = d->height;
  return d->pixels;
}

bool PNG_Held() { return g_pHeldPNG != nullptr; }

void FreePNGFile() {
  if (!g_pHeldPNG) return;
  DestroyStructs(g_pHeldPNG);
  KV_FREE(g_pHeldPNG->pixels);
  delete g_pHeldPNG;
  g_pHeldPNG = nullptr;
}

uint8_t* ReadPNGToBlock(const void* data, uint32_t length, int32_t* width, int32_t* height, bool halve) {
  PNGDecoder d;
  d.data = static_cast<const uint8_t*>(data);
  d.length = data ? length : 0;
  if (!ReadPNG(&d, PNGRead::kWhole, "ReadPNG :: a PNG error occured\n")) {
    KV_FREE(d.pixels);
    Fail(width, height);
    return nullptr;
  }
  DestroyStructs(&d);
  if (halve) HalveForScale(d.pixels, &d.width, &d.height);
  *width = d.width;
  *height = d.height;
  return d.pixels;
}

void FreeImagePixels(uint8_t* pixels) { KV_FREE(pixels); }

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

// Reads header (and with pixels the image). The memory source never reads past the data: at the
// end it supplies an end-of-image marker, so a truncated file ends as a short or failed decode.
uint8_t* DecodeJPEG(const void* data, uint32_t length, int32_t* width, int32_t* height, bool headerOnly) {
  if (!data || length == 0) return nullptr;
  jpeg_decompress_struct cinfo;
  JPEGError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JPEG_ErrorExit;
  error.manager.output_message = JPEG_Silent;
  uint8_t* volatile pixels = nullptr;
  uint8_t* volatile row = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    KV_FREE(pixels);
    KV_FREE(row);
    ReportJPEGError(error.message);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), length);
  int status;
  do {
    status = jpeg_read_header(&cinfo, FALSE);
  } while (status == JPEG_HEADER_TABLES_ONLY);
  if (status != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  // The decoder's own buffers (a progressive image keeps every coefficient) follow the header's
  // size: it is checked before they are made.
  jpeg_calc_output_dimensions(&cinfo);
  if (!Image_SizeFits(cinfo.output_width, cinfo.output_height, "ReadJPEG")) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  if (headerOnly) {
    *width = int32_t(cinfo.output_width);
    *height = int32_t(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return reinterpret_cast<uint8_t*>(1);
  }
  jpeg_start_decompress(&cinfo);
  const int32_t w = int32_t(cinfo.output_width), h = int32_t(cinfo.output_height);
  const int components = cinfo.output_components;
  pixels = AllocPixels(w, h, "ReadJPEG");
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  row = static_cast<uint8_t*>(KV_ALLOC(size_t(w) * size_t(std::max(components, 1))));
  while (cinfo.output_scanline < cinfo.output_height) {
    const int32_t y = int32_t(cinfo.output_scanline);
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    uint8_t* out = pixels + size_t(y) * size_t(w) * 4;
    const uint8_t* in = row;
    if (components == 1) {
      for (int32_t x = 0; x < w; ++x, out += 4) out[0] = out[1] = out[2] = in[x], out[3] = 255;
    } else if (components == 3) {
      for (int32_t x = 0; x < w; ++x, out += 4, in += 3) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
    } else if (components == 4) {
      memcpy(out, in, size_t(w) * 4);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  KV_FREE(row);
  *width = w;
  *height = h;
  return pixels;
}

}  // namespace

uint8_t* ReadJPEG(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  uint8_t* pixels = DecodeJPEG(data, length, width, height, false);
  if (!pixels) Fail(width, height);
  return pixels;
}

bool GetJPEGInfo(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  if (DecodeJPEG(data, length, width, height, true)) return true;
  Fail(width, height);
  return false;
}

void FreeJPEG(uint8_t* pixels) { KV_FREE(pixels); }

// ---------------------------------------------------------------------------------------------
// GIF

namespace {

// What a GIF's picture needs of the file: the first image's descriptor and colour map, its
// indices in raster order (the first `rasterKept` of them), and the transparent index of the
// graphics-control blocks before it.
struct GIFFirstImage {
  GifImageDesc desc{};
  ColorMapObject* map = nullptr;  // the image's own colour table, or null
  uint8_t* raster = nullptr;
  int64_t rasterKept = 0;
  int transparent = -1;
  ~GIFFirstImage() {
    GifFreeMapObject(map);
    KV_FREE(raster);
  }
};

// Reads the first image's rows: those inside the first `keep` indices of the raster into it, the
// others through a row of scratch (interlaced images come in four passes of rows).
bool ReadGIFRows(GifFileType* gif, GIFFirstImage& image, int64_t keep) {
  const int32_t w = image.desc.Width, h = image.desc.Height;
  image.rasterKept = std::min<int64_t>(keep, int64_t(w) * h);
  image.raster = static_cast<uint8_t*>(KV_ALLOC(size_t(std::max<int64_t>(image.rasterKept, 1))));
  std::vector<GifPixelType> scratch(static_cast<size_t>(w));
  auto readRow = [&](int32_t y) {
    const int64_t at = int64_t(y) * w;
    if (at + w <= image.rasterKept) return DGifGetLine(gif, image.raster + at, w) == GIF_OK;
    if (DGifGetLine(gif, scratch.data(), w) != GIF_OK) return false;
    if (at < image.rasterKept) memcpy(image.raster + at, scratch.data(), size_t(image.rasterKept - at));
    return true;
  };
  if (image.desc.Interlace) {
    static const int32_t kOffsets[] = {0, 4, 2, 1}, kJumps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int32_t y = kOffsets[pass]; y < h; y += kJumps[pass])
        if (!readRow(y)) return false;
  } else {
    for (int32_t y = 0; y < h; ++y)
      if (!readRow(y)) return false;
  }
  return true;
}

// Walks the file to its trailer as giflib's slurp does, failing where it fails, but decodes only
// the first image, and only as much of it as the logical screen shows: the slurp keeps a raster
// of every image at the size its descriptor claims, so a few bytes could cost gigabytes. Later
// images are passed over by their data blocks. Every size is checked before it is allocated.
bool ReadGIFFirstImage(GifFileType* gif, GIFFirstImage& image, const char* reader) {
  const int64_t screen = int64_t(gif->SWidth) * gif->SHeight;
  bool first = true;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return false;
    if (record == TERMINATE_RECORD_TYPE) return !first;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
      // A graphics-control block of 4 bytes with its transparency bit names the transparent
      // index; the last one before the first image counts.
      if (first && block && code == GRAPHICS_EXT_FUNC_CODE && block[0] == 4 && (block[1] & 1)) image.transparent = block[4];
      while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return false;
    if (!first) {
      int codeSize = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
      while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
      continue;
    }
    if (!Image_SizeFits(desc.Width, desc.Height, reader)) return false;
    first = false;
    image.desc = desc;
    image.desc.ColorMap = nullptr;
    if (desc.ColorMap) image.map = GifMakeMapObject(desc.ColorMap->ColorCount, desc.ColorMap->Colors);
    if (!ReadGIFRows(gif, image, screen)) return false;
  }
}

// Opens the data and checks the logical screen, the canvas every reader makes.
GifFileType* OpenGIF(GIFSource* source, const char* reader) {
  int error = 0;
  GifFileType* gif = source->data ? DGifOpen(source, GIF_ReadFromMemory, &error) : nullptr;
  if (gif && !Image_SizeFits(gif->SWidth, gif->SHeight, reader)) {
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  return gif;
}

}  // namespace

uint8_t* ReadGIF(const void* data, uint32_t length, int32_t* width, int32_t* height, bool bleed) {
  GIFSource source{static_cast<const uint8_t*>(data), data ? length : 0, 0};
  int error = 0;
  GifFileType* gif = OpenGIF(&source, "ReadGIF");
  GIFFirstImage image;
  uint8_t* pixels = nullptr;
  if (!gif || !ReadGIFFirstImage(gif, image, "ReadGIF") || !(pixels = AllocPixels(gif->SWidth, gif->SHeight, "ReadGIF"))) {
    if (gif) DGifCloseFile(gif, &error);
    KV_LOG("ReadGIF :: a GIF error occured\n");
    Fail(width, height);
    return nullptr;
  }
  const int32_t w = gif->SWidth, h = gif->SHeight;
  const int transparent = image.transparent;
  const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : image.map;
  if (map && map->Colors) {
    // The raster is read in screen order; indices past the first image's raster, and indices
    // past the colour table, read nothing outside them.
    const int64_t rasterSize = image.rasterKept;
    const int64_t total = int64_t(w) * h;
    for (int64_t i = 0; i < total; ++i) {
      uint8_t* out = pixels + i * 4;
      if (i >= rasterSize) continue;  // transparent black
      const int index = image.raster[i];
      if (index < map->ColorCount) {
        out[0] = map->Colors[index].Red, out[1] = map->Colors[index].Green, out[2] = map->Colors[index].Blue;
      }
      out[3] = index == transparent ? 0 : 255;
    }
    if (bleed) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* p = pixels + (size_t(y) * w + x) * 4;
          if (p[3] != 0) continue;
          int r = 0, g = 0, b = 0, n = 0;
          for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
            for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
              const uint8_t* q = pixels + (size_t(yy) * w + xx) * 4;
              if (q[3] == 0) continue;
              r += q[0], g += q[1], b += q[2], ++n;
            }
          if (n) p[0] = uint8_t(r / n), p[1] = uint8_t(g / n), p[2] = uint8_t(b / n);
        }
    }
  }
  DGifCloseFile(gif, &error);
  *width = w;
  *height = h;
  return pixels;
}

bool GetGIFInfo(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  GIFSource source{static_cast<const uint8_t*>(data), data ? length : 0, 0};
  int error = 0;
  GifFileType* gif = OpenGIF(&source, "GetGIFInfo");
  if (!gif) {
    Fail(width, height);
    return false;
  }
  *width = gif->SWidth;
  *height = gif->SHeight;
  DGifCloseFile(gif, &error);
  return true;
}

void FreeGIF(uint8_t* pixels) { KV_FREE(pixels); }

// ---------------------------------------------------------------------------------------------
// "fioq"

namespace {

inline int Signed(uint32_t value, int bits) { return int(value << (32 - bits)) >> (32 - bits); }

// Decodes the pixel stream of a "fioq" image into `pixelCount` pixels; never reads past `end`.
void DecodeQOIFStream(const uint8_t* in, const uint8_t* end, uint8_t* out, int64_t pixelCount) {
  uint8_t c[4] = {0, 0, 0, 255};
  uint8_t table[64][4] = {};
  uint32_t* o = reinterpret_cast<uint32_t*>(out);
  int64_t written = 0;
  auto put = [&](int64_t n) {
    uint32_t p;
    memcpy(&p, c, 4);
    n = std::min(n, pixelCount - written);
    std::fill_n(o + written, n, p);
    written += n;
  };
  while (written < pixelCount && in < end) {
    const uint8_t b = *in++;
    if (!(b & 0x80)) {
      if (!(b & 0x40)) {
        memcpy(c, table[b & 63], 4);
        put(1);
      } else if (!(b & 0x20)) {
        put((b & 31) + 1);
      } else {
        if (in >= end) break;
        put(((int64_t(b & 31) << 8) | *in++) + 33);
      }
      continue;
    }
    if (!(b & 0x40)) {
      c[0] = uint8_t(c[0] + Signed((b >> 4) & 3, 2));
      c[1] = uint8_t(c[1] + Signed((b >> 2) & 3, 2));
      c[2] = uint8_t(c[2] + Signed(b & 3, 2));
    } else if (!(b & 0x20)) {
      if (in >= end) break;
      const uint8_t n = *in++;
      c[0] = uint8_t(c[0] + Signed(b & 31, 5));
      c[1] = uint8_t(c[1] + Signed(n >> 4, 4));
      c[2] = uint8_t(c[2] + Signed(n & 15, 4));
    } else if (!(b & 0x10)) {
      if (end - in < 2) break;
      const uint32_t bits = uint32_t(b & 15) << 16 | uint32_t(in[0]) << 8 | in[1];  // 20 bits
      in += 2;
      c[0] = uint8_t(c[0] + Signed((bits >> 15) & 31, 5));
      c[1] = uint8_t(c[1] + Signed((bits >> 10) & 31, 5));
      c[2] = uint8_t(c[2] + Signed((bits >> 5) & 31, 5));
      c[3] = uint8_t(c[3] + Signed(bits & 31, 5));
    } else {
      const int need = ((b >> 3) & 1) + ((b >> 2) & 1) + ((b >> 1) & 1) + (b & 1);
      if (end - in < need) break;
      if (b & 8) c[0] = *in++;
      if (b & 4) c[1] = *in++;
      if (b & 2) c[2] = *in++;
      if (b & 1) c[3] = *in++;
    }
    put(1);
    memcpy(table[(c[0] ^ c[1] ^ c[2] ^ c[3]) & 63], c, 4);
  }
}

}  // namespace

uint8_t* ReadQOIF(const void* data, uint32_t length, int32_t* width, int32_t* height) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || length < 12) return Fail(width, height), nullptr;
  const uint32_t magic = ReadU32(bytes);
  if (magic != kMagicFIOQ && magic != kMagic2ZOQ) return Fail(width, height), nullptr;
  const int32_t w = ReadU16(bytes + 4), h = ReadU16(bytes + 6);
  uint8_t* pixels = AllocPixels(w, h, "ReadQOIF");
  if (!pixels) return Fail(width, height), nullptr;
  const uint8_t* image = bytes;
  uint32_t imageLength = length;
  char* unpacked = nullptr;
  if (magic == kMagic2ZOQ) {
    // The unpacked size comes from the header; an image of w x h pixels never needs more than
    // five bytes a pixel, so a larger claim is a damaged file, not a reason to allocate.
    unsigned int size = ReadU32(bytes + 8);
    if (size < 12 || uint64_t(size) > 12 + uint64_t(w) * uint64_t(h) * 5 + 64) {
      KV_FREE(pixels);
      return Fail(width, height), nullptr;
    }
    unpacked = static_cast<char*>(KV_ALLOC(size));
    if (BZ2_bzBuffToBuffDecompress(unpacked, &size, const_cast<char*>(reinterpret_cast<const char*>(bytes + 12)),
                                   length - 12, 1, 0) != BZ_OK ||
        size < 12) {
      KV_FREE(unpacked);
      KV_FREE(pixels);
      return Fail(width, height), nullptr;
    }
    image = reinterpret_cast<const uint8_t*>(unpacked);
    imageLength = size;
  }
  const int32_t iw = ReadU16(image + 4), ih = ReadU16(image + 6);
  // The output block has the outer header's size: an inner image of another size is refused
  // rather than written past it.
  if (ReadU32(image) != kMagicFIOQ || iw == 0 || ih == 0 || iw != w || ih != h) {
    KV_FREE(unpacked);
    KV_FREE(pixels);
    return Fail(width, height), nullptr;
  }
  DecodeQOIFStream(image + 12, image + imageLength, pixels, int64_t(w) * h);
  KV_FREE(unpacked);
  *width = w;
  *height = h;
  return pixels;
}

bool GetQOIFInfo(const void* data, int32_t* width, int32_t* height) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  *width = ReadU16(bytes + 4);
  *height = ReadU16(bytes + 6);
  return true;
}

void FreeQOIF(uint8_t* pixels) { KV_FREE(pixels); }

// ---------------------------------------------------------------------------------------------
// DDS

bool DDS_GetInfo(const uint8_t* h, int32_t* width, int32_t* height, int32_t* mipCount, int32_t* format,
                 int32_t* blockWidth, int32_t* blockHeight) {
  if (ReadU32(h + 4) != 124) return false;
  *height = int32_t(ReadU32(h + 12));
  *width = int32_t(ReadU32(h + 16));
  *mipCount = int32_t(ReadU32(h + 28));
  if (ReadU32(h + 76) != 32 || ReadU32(h + 80) != 4) return false;
  const uint32_t fourCC = ReadU32(h + 84);
  if (fourCC == 0xFFFFFFFFu) {
    *format = 17;
    if (blockWidth) *blockWidth = int32_t(ReadU32(h + 32));
    if (blockHeight) *blockHeight = int32_t(ReadU32(h + 36));
  } else if (fourCC == 0x30315844u) {  // "DX10"
    if (ReadU32(h + 128) == 98) *format = 16;
  } else if (fourCC == 0x35545844u) {  // "DXT5"
    *format = 5;
  } else {
    return false;
  }
  return true;
}

bool DDS_GetInfoChecked(const uint8_t* data, int64_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                        int32_t* format, int32_t* blockWidth, int32_t* blockHeight) {
  if (!data || length < 128 || ReadU32(data) != 0x20534444u) return false;  // "DDS "
  if (ReadU32(data + 84) == 0x30315844u && length < 148) return false;
  return DDS_GetInfo(data, width, height, mipCount, format, blockWidth, blockHeight);
}

uint8_t* DDS_CopyPayload(const uint8_t* data, int64_t length, int64_t* payloadLength) {
  if (!data || length < 128) return nullptr;
  const int64_t header = ReadU32(data + 84) == 0x30315844u ? 148 : 128;
  if (length <= header) return nullptr;
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(length - header)));
  memcpy(block, data + header, size_t(length - header));
  if (payloadLength) *payloadLength = length - header;
  return block;
}

void DDS_FreePayload(uint8_t* payload) { KV_FREE(payload); }

// ---------------------------------------------------------------------------------------------

void Image_Downsample(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const uint32_t stepX = uint32_t((int64_t(sw) << 16) / dw), stepY = uint32_t((int64_t(sh) << 16) / dh);
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t row = int32_t((uint64_t(y) * stepY) >> 16);
    const int32_t row1 = std::min(row + 1, sh - 1);
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t s = int32_t((uint64_t(x) * stepX) >> 16);
      const int32_t s1 = std::min(s + 1, sw - 1);
      const uint8_t* a = src + (size_t(row) * sw + s) * 4;
      const uint8_t* b = src + (size_t(row) * sw + s1) * 4;
      const uint8_t* c = src + (size_t(row1) * sw + s) * 4;
      const uint8_t* d = src + (size_t(row1) * sw + s1) * 4;
      uint8_t* o = dst + (size_t(y) * dw + x) * 4;
      for (int k = 0; k < 4; ++k) o[k] = uint8_t((a[k] + b[k] + c[k] + d[k]) >> 2);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// PNG writing

namespace {

void PNG_WriteToStream(png_structp png, png_bytep data, png_size_t length) {
  auto* stream = static_cast<LoadSaveStream*>(png_get_io_ptr(png));
  if (LoadSave_FWrite(data, 1, int64_t(length), stream) != int64_t(length)) png_error(png, "write failed");
}
void PNG_FlushNothing(png_structp) {}

}  // namespace

bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
  char path[1024];
  if (!name || !pixels || width <= 0 || height <= 0) return false;
  if (LoadSave_MakeSavePath(path, sizeof path, name) != 0) return false;
  File_EnsureDirectory(path);
  LoadSaveStream* stream = LoadSave_FOpen(name, "wb");
  if (!stream) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Silent);
  if (!png) {
    KV_LOG("[write_png_file] png_create_write_struct failed\n");
    LoadSave_FClose(stream);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    KV_LOG("[write_png_file] png_create_info_struct failed\n");
    png_destroy_write_struct(&png, nullptr);
    LoadSave_FClose(stream);
    return false;
  }
  const char* volatile stage = "[write_png_file] Error during init_io\n";
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    KV_LOG("%s", stage);
    png_destroy_write_struct(&png, &info);
    KV_FREE(rows);
    LoadSave_FClose(stream);
    return false;
  }
  png_set_write_fn(png, stream, PNG_WriteToStream, PNG_FlushNothing);
  stage = "[write_png_file] Error during writing header\n";
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  stage = "[write_png_file] Error during writing bytes";
  rows = static_cast<png_bytep*>(KV_ALLOC(sizeof(png_bytep) * size_t(height)));
  for (int32_t i = 0; i < height; ++i) rows[i] = const_cast<png_bytep>(pixels + size_t(i) * size_t(width) * 4);
  png_write_image(png, rows);
  stage = "[write_png_file] Error during end of write";
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  KV_FREE(rows);
  return LoadSave_FClose(stream);
}

// ---------------------------------------------------------------------------------------------
// Rows a band at a time

namespace {

constexpr const char* kReadPNGError = "ReadPNG :: a PNG error occured\n";

class PNGRows final : public ImageRows {
 public:
  static std::unique_ptr<ImageRows> Open(const void* data, uint32_t length, bool quiet) {
    std::unique_ptr<PNGRows> r(new PNGRows);
    r->m_d.quiet = quiet;
    r->m_d.data = static_cast<const uint8_t*>(data);
    r->m_d.length = data ? length : 0;
    if (!ReadPNG(&r->m_d, PNGRead::kRows, kReadPNGError)) return nullptr;
    r->m_width = r->m_d.width;
    r->m_height = r->m_d.height;
    return r;
  }
  ~PNGRows() override {
    DestroyStructs(&m_d);
    KV_FREE(m_d.pixels);
  }
  bool Read(uint32_t* out, int32_t count) override {
    if (m_failed || count <= 0 || int64_t(m_next) + count > m_height) return false;
    const size_t rowWords = size_t(m_width);
    if (m_d.pixels) {  // an interlaced image, read whole when opened
      memcpy(out, m_d.pixels + size_t(m_next) * rowWords * 4, size_t(count) * rowWords * 4);
      m_next += count;
      return true;
    }
    if (!m_d.png) return false;
    if (setjmp(png_jmpbuf(m_d.png))) return Failed();
    for (int32_t i = 0; i < count; ++i) png_read_row(m_d.png, reinterpret_cast<png_bytep>(out + size_t(i) * rowWords), nullptr);
    m_next += count;
    return true;
  }
  bool Finish() override {
    if (m_failed) return false;
    if (m_d.pixels) DestroyStructs(&m_d);  // read whole, to its end, when opened
    if (!m_d.png) return true;
    if (setjmp(png_jmpbuf(m_d.png))) return Failed();
    png_read_end(m_d.png, m_d.endInfo);
    DestroyStructs(&m_d);
    return true;
  }

 private:
  PNGRows() = default;
  bool Failed() {
    if (!m_d.quiet) KV_LOG("%s", kReadPNGError);
    m_d.error = true;
    DestroyStructs(&m_d);
    m_failed = true;
    return false;
  }
  PNGDecoder m_d;
  int32_t m_next = 0;
  bool m_failed = false;
};

class JPEGRows final : public ImageRows {
 public:
  static std::unique_ptr<ImageRows> Open(const void* data, uint32_t length, bool quiet) {
    if (!data || length == 0) return nullptr;
    std::unique_ptr<JPEGRows> r(new JPEGRows);
    r->m_quiet = quiet;
    return r->Start(data, length) ? std::move(r) : nullptr;
  }
  ~JPEGRows() override {
    if (m_created) jpeg_destroy_decompress(&m_cinfo);
    KV_FREE(m_row);
  }
  bool Read(uint32_t* out, int32_t count) override {
    if (m_failed || !m_created || count <= 0 || int64_t(m_next) + count > m_height) return false;
    if (setjmp(m_error.jump)) return Failed();
    for (int32_t i = 0; i < count; ++i) {
      auto* o = reinterpret_cast<uint8_t*>(out + size_t(i) * size_t(m_width));
      JSAMPROW rows[1] = {m_row};
      // Rows after the decoder stopped short stay black and transparent, as in the whole decode.
      if (m_stopped || jpeg_read_scanlines(&m_cinfo, rows, 1) != 1) {
        m_stopped = true;
        memset(o, 0, size_t(m_width) * 4);
        continue;
      }
      const uint8_t* in = m_row;
      if (m_components == 1) {
        for (int32_t x = 0; x < m_width; ++x, o += 4) o[0] = o[1] = o[2] = in[x], o[3] = 255;
      } else if (m_components == 3) {
        for (int32_t x = 0; x < m_width; ++x, o += 4, in += 3) o[0] = in[0], o[1] = in[1], o[2] = in[2], o[3] = 255;
      } else if (m_components == 4) {
        memcpy(o, in, size_t(m_width) * 4);
      } else {
        memset(o, 0, size_t(m_width) * 4);
      }
    }
    m_next += count;
    return true;
  }
  bool Finish() override {
    if (m_failed || !m_created) return false;
    if (setjmp(m_error.jump)) return Failed();
    jpeg_finish_decompress(&m_cinfo);
    jpeg_destroy_decompress(&m_cinfo);
    m_created = false;
    return true;
  }

 private:
  JPEGRows() = default;
  // As the whole decode up to its pixels; false (the decoder gone) where it fails.
  bool Start(const void* data, uint32_t length) {
    m_cinfo.err = jpeg_std_error(&m_error.manager);
    m_error.manager.error_exit = JPEG_ErrorExit;
    m_error.manager.output_message = JPEG_Silent;
    if (setjmp(m_error.jump)) {
      Failed();
      return false;
    }
    jpeg_create_decompress(&m_cinfo);
    m_created = true;
    jpeg_mem_src(&m_cinfo, static_cast<const unsigned char*>(data), length);
    int status;
    do {
      status = jpeg_read_header(&m_cinfo, FALSE);
    } while (status == JPEG_HEADER_TABLES_ONLY);
    if (status != JPEG_HEADER_OK) return Stop();
    jpeg_calc_output_dimensions(&m_cinfo);
    if (!Image_SizeFits(m_cinfo.output_width, m_cinfo.output_height, "ReadJPEG")) return Stop();
    jpeg_start_decompress(&m_cinfo);
    m_width = int32_t(m_cinfo.output_width), m_height = int32_t(m_cinfo.output_height);
    m_components = m_cinfo.output_components;
    if (!PixelsFit(m_width, m_height, "ReadJPEG")) return Stop();
    m_row = static_cast<uint8_t*>(KV_ALLOC(size_t(m_width) * size_t(std::max(m_components, 1))));
    return true;
  }
  bool Stop() {
    jpeg_destroy_decompress(&m_cinfo);
    m_created = false;
    return false;
  }
  bool Failed() {
    if (m_created) jpeg_destroy_decompress(&m_cinfo);
    m_created = false;
    m_failed = true;
    if (!m_quiet) ReportJPEGError(m_error.message);
    return false;
  }
  jpeg_decompress_struct m_cinfo{};
  JPEGError m_error{};
  uint8_t* m_row = nullptr;
  int m_components = 0;
  int32_t m_next = 0;
  bool m_created = false, m_stopped = false, m_failed = false, m_quiet = false;
};

class GIFRows final : public ImageRows {
 public:
  static std::unique_ptr<ImageRows> Open(const void* data, uint32_t length, bool quiet) {
    std::unique_ptr<GIFRows> r(new GIFRows);
    r->m_source = {static_cast<const uint8_t*>(data), data ? length : 0, 0};
    r->m_gif = OpenGIF(&r->m_source, "ReadGIF");
    if (!r->m_gif || !ReadGIFFirstImage(r->m_gif, r->m_image, "ReadGIF") ||
        !PixelsFit(r->m_gif->SWidth, r->m_gif->SHeight, "ReadGIF")) {
      if (!quiet) KV_LOG("ReadGIF :: a GIF error occured\n");
      return nullptr;
    }
    r->m_width = r->m_gif->SWidth, r->m_height = r->m_gif->SHeight;
    r->m_map = r->m_gif->SColorMap ? r->m_gif->SColorMap : r->m_image.map;
    return r;
  }
  ~GIFRows() override {
    int error = 0;
    if (m_gif) DGifCloseFile(m_gif, &error);
  }
  bool Read(uint32_t* out, int32_t count) override {
    if (count <= 0 || int64_t(m_next) + count > m_height) return false;
    const int64_t first = int64_t(m_next) * m_width, end = first + int64_t(count) * m_width;
    memset(out, 0, size_t(end - first) * 4);
    if (m_map && m_map->Colors) {
      // The raster is read in screen order, as ReadGIF reads it.
      for (int64_t i = first; i < end && i < m_image.rasterKept; ++i) {
        auto* o = reinterpret_cast<uint8_t*>(out + (i - first));
        const int index = m_image.raster[i];
        if (index < m_map->ColorCount)
          o[0] = m_map->Colors[index].Red, o[1] = m_map->Colors[index].Green, o[2] = m_map->Colors[index].Blue;
        o[3] = index == m_image.transparent ? 0 : 255;
      }
    }
    m_next += count;
    return true;
  }

 private:
  GIFRows() = default;
  GIFSource m_source{};
  GifFileType* m_gif = nullptr;
  GIFFirstImage m_image;
  const ColorMapObject* m_map = nullptr;
  int32_t m_next = 0;
};

}  // namespace

std::unique_ptr<ImageRows> Image_OpenRows(ImageKind kind, const void* data, uint32_t length, bool quiet) {
  switch (kind) {
    case ImageKind::PNG: return PNGRows::Open(data, length, quiet);
    case ImageKind::JPEG: return JPEGRows::Open(data, length, quiet);
    case ImageKind::GIF: return GIFRows::Open(data, length, quiet);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------

ImageKind Image_Identify(const void* data, int64_t length) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (!b || length < 4) return ImageKind::Unknown;
  const uint32_t word = ReadU32(b);
  if (word == 0x20574152u) return ImageKind::Raw;  // "RAW "
  if (word == 0x38464947u) return ImageKind::GIF;  // "GIF8"
  if (word == 0x474E5089u) return ImageKind::PNG;
  if (word == kMagicFIOQ || word == kMagic2ZOQ) return ImageKind::QOIF;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::JPEG;
  if (word == 0x20534444u) return ImageKind::DDS;
  if (word == 0x5CA1AB13u) return ImageKind::ASTC;
  if (length >= 52 && ReadU32(b + 44) == 0x21525650u) return ImageKind::PVR;  // "PVR!"
  return ImageKind::Unknown;
}

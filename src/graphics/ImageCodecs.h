// Image readers and the PNG writer. Every reader yields a decoded image: width x height x 4
// bytes from the memory manager, rows top to bottom without gaps, each pixel R, G, B, A in
// memory (the colour word 0xAABBGGRR). A failed read yields null (and -1 sizes where it reports
// sizes). The caller frees the block with the reader's free routine.
#pragma once
#include <cstdint>
#include <memory>

// Every reader refuses an image whose sides pass the device's largest texture (16,384 before a
// device has said its own), before anything is allocated for it, with the console line
// "<reader> :: image of W x H is larger than the largest texture (S x S)\n".
int32_t Image_LargestSide();
bool Image_SizeFits(int64_t width, int64_t height, const char* reader);

// PNG. One image is held at a time by the program's PNG decoder: ReadPNGFile decodes into it
// (returning the held image unchanged when one is already held) and FreePNGFile drops it.
bool PNG_GetSize(const void* data, uint32_t length, int32_t* width, int32_t* height);
uint8_t* ReadPNGFile(const void* data, uint32_t length, int32_t* width, int32_t* height, bool halve);
void FreePNGFile();
// True while the decoder holds an image (between ReadPNGFile and FreePNGFile).
bool PNG_Held();
// A PNG decoded into a block of its own (not the held decoder), as the worker jobs do; halve
// follows the texture-scale option as ReadPNGFile does. Freed with FreeImagePixels.
uint8_t* ReadPNGToBlock(const void* data, uint32_t length, int32_t* width, int32_t* height, bool halve);
// The header probe of texture pages: logs "Not a PNG\n" and "getTextureInfo :: a PNG error
// occured\n" as that probe does.
bool PNG_ProbeTextureInfo(const void* data, uint32_t length, int32_t* width, int32_t* height);

// JPEG through libjpeg. A fatal library error raises a script error with the library's text on
// the main thread; elsewhere the read just fails.
extern bool g_JPEGErrorsRaise;  // on by default; a fuzz driver turns it off
uint8_t* ReadJPEG(const void* data, uint32_t length, int32_t* width, int32_t* height);
bool GetJPEGInfo(const void* data, uint32_t length, int32_t* width, int32_t* height);
void FreeJPEG(uint8_t* pixels);

// GIF: the first image over the logical screen. With bleed, transparent pixels take the
// average colour of their opaque neighbours (so filtering does not pull in a dark fringe).
uint8_t* ReadGIF(const void* data, uint32_t length, int32_t* width, int32_t* height, bool bleed);
bool GetGIFInfo(const void* data, uint32_t length, int32_t* width, int32_t* height);
void FreeGIF(uint8_t* pixels);

// The engine's own "fioq" images and their bzip2-packed form "2zoq".
constexpr uint32_t kMagicFIOQ = 0x716F6966;  // "fioq"
constexpr uint32_t kMagic2ZOQ = 0x716F7A32;  // "2zoq"
uint8_t* ReadQOIF(const void* data, uint32_t length, int32_t* width, int32_t* height);
// The two 16-bit size fields of the header (the caller has recognised the magic).
bool GetQOIFInfo(const void* data, int32_t* width, int32_t* height);
void FreeQOIF(uint8_t* pixels);

void FreeImagePixels(uint8_t* pixels);

// DDS. DDS_GetInfo reads a 128-byte header (148 with the "DX10" extension): format 17 (ASTC)
// with its block size for the FourCC 0xFFFFFFFF, 16 for "DX10" with format word 98 (else the
// preset format is kept), 5 for "DXT5"; false for anything else. DDS_GetInfoChecked also refuses
// data too short for the header it names.
bool DDS_GetInfo(const uint8_t* header, int32_t* width, int32_t* height, int32_t* mipCount, int32_t* format,
                 int32_t* blockWidth, int32_t* blockHeight);
bool DDS_GetInfoChecked(const uint8_t* data, int64_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                        int32_t* format, int32_t* blockWidth, int32_t* blockHeight);
// A new block of the bytes after the header (null when there are none), and its length.
uint8_t* DDS_CopyPayload(const uint8_t* data, int64_t length, int64_t* payloadLength = nullptr);
void DDS_FreePayload(uint8_t* payload);

// Box-averages a source image into a destination no larger than it (both may be one block).
void Image_Downsample(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                      const uint8_t* src);

// Writes an RGBA image as a PNG file in the save area; true when every step succeeded.
bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);

// Decodes on a job worker; callback(pixels or null, width, height, user) runs on the worker and
// owns the pixels (FreeImagePixels). False without queuing for null data, length 0 or no
// callback, or when the job manager refuses the job. The data must live until the callback.
using ImageDecodedFn = void (*)(uint8_t* pixels, int32_t width, int32_t height, uint64_t user);
bool ReadPNGAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                  bool halve);
bool ReadJPEGAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                   bool halve);
bool ReadGIFAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                  bool halve);
bool ReadQOIFAsync(const void* data, uint32_t length, ImageDecodedFn callback, uint64_t user, int32_t jobArgument,
                   bool halve);

// Which reader an encoded image needs, from its first bytes.
enum class ImageKind { Unknown, PNG, JPEG, GIF, QOIF, DDS, ASTC, PVR, Raw };
ImageKind Image_Identify(const void* data, int64_t length);

// A PNG, JPEG or GIF decoded a band of rows at a time, for a loader that hands each band on (to
// a texture) instead of holding the whole image: the rows are the ones ReadPNGToBlock, ReadJPEG
// and ReadGIF (without bleed) give, and so are the console lines and script errors of a file
// that cannot be read. An interlaced PNG has no rows to give one by one: it is decoded whole when
// opened. The data must live as long as the reader.
class ImageRows {
 public:
  virtual ~ImageRows() = default;
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // The next `count` rows (count x Width() colour words, top row first) into `out`; false, once
  // and for good, when the image cannot be read.
  virtual bool Read(uint32_t* out, int32_t count) = 0;
  // After the last row: what the whole decode checks past the pixels (the chunks after a PNG's
  // image data, the end of a JPEG); false when that fails.
  virtual bool Finish() { return true; }

 protected:
  int32_t m_width = 0, m_height = 0;
};
// The reader of an image of that kind (PNG, JPEG or GIF); null when the image cannot be read from
// its header (for GIF: from its whole file, which its decoder walks first), or for another kind.
// A quiet reader writes no console line and raises no script error: it repeats a decode already
// made, whose lines were written then.
std::unique_ptr<ImageRows> Image_OpenRows(ImageKind kind, const void* data, uint32_t length, bool quiet = false);

// The images built into the program: 15 raw 64 x 64 RGBA images (0 white, 1..14 the particle
// shapes in the alpha), a raw 256 x 128 white image with alpha (15) and a 64 x 64 PNG (16).
constexpr int32_t kBuiltinImageCount = 17;
// From this call on the table answers; each entry is built when it is first asked for and stays
// where it is from then on.
void BuiltinImages_Register();
// Entry n's encoded bytes and size; null for an index outside the table.
const uint8_t* BuiltinImages_Get(int32_t index, int32_t* size);
bool BuiltinImages_Contains(const void* pointer);

// The sprite record: construction and release, the SPRT record, textures and page entries of
// frames that live in memory.
#include "assets/Sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/NineSlice.h"
#include "foundation/values/GC.h"
#include "assets/SkeletonSprite.h"
#include "assets/Vector.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Bitmap32.h"
#include "sequence/Sequence.h"

namespace {

// Bounds-checked reads of the data file: every position is a file offset.
class FileView {
 public:
  FileView(const uint8_t* base, uint64_t size) : m_base(base), m_size(size) {}
  // Testing at <= m_size first keeps m_size - at from wrapping, and at + bytes is never formed, so
  // a huge offset can't overflow into range. With a size of 100, at 96 takes 4 bytes but not 5.
  bool Has(uint64_t at, uint64_t bytes) const { return at <= m_size && bytes <= m_size - at; }
  // The reads use memcpy because an offset need not be aligned for its type. They do no range
  // check of their own, so Has must have covered the bytes first.
  int32_t I32(uint64_t at) const {
    int32_t v;
    memcpy(&v, m_base + at, 4);
    return v;
  }
  uint32_t U32(uint64_t at) const { return uint32_t(I32(at)); }
  float F32(uint64_t at) const {
    float v;
    memcpy(&v, m_base + at, 4);
    return v;
  }
  const uint8_t* At(uint64_t at) const { return m_base + at; }
  uint64_t Size() const { return m_size; }

 private:
  const uint8_t* m_base;
  uint64_t m_size;
};

// Reads `count` page-entry offsets at `at` into a new pointer list (null for offset 0).
// False when the list or an entry lies outside the file.
bool ReadPageEntries(const FileView& file, uint64_t at, int32_t count, CSprite& s, const char** error) {
  // The sign is tested before the widening cast, which would turn a negative count into an
  // enormous byte length.
  if (count < 0 || !file.Has(at, uint64_t(count) * 4)) {
    *error = "page-entry list runs past the end of the file";
    return false;
  }
  if (count == 0) return true;
  auto** list = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(count) * sizeof(TexturePageEntry*)));
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t entry = file.U32(at + uint64_t(i) * 4);
    // Only a non-zero offset is checked, and the whole entry must fit, not just its first byte. On
    // failure the new list is freed here, since the sprite does not hold it yet.
    if (entry != 0 && !file.Has(entry, sizeof(TexturePageEntry))) {
      KV_FREE(list);
      *error = "page entry lies outside the file";
      return false;
    }
    // The entries are not copied: each pointer leads into the file's own bytes, so those bytes
    // must outlive the sprite.
    list[i] = entry ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file.At(entry))) : nullptr;
  }
  s.tpes = list;
  // Marks the pointer array alone as the sprite's. tpes_owned stays unset, because FreePageEntries
  // would then free entries that lie inside the file.
  s.tpe_list_owned = true;
  s.tpe_list_length = count;
  return true;
}

constexpr char kBangLine[] =
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
static_assert(sizeof kBangLine == 79);  // 77 marks, the newline and the terminator

}  // namespace

// The distance from the origin to the farthest of the four corners, rounded up, so a circle of
// this radius round the origin covers the image at any rotation. A 32 x 32 image with its origin
// at (16, 16) gives sqrt(512), about 22.6, hence 23.
int32_t Sprite_CullRadius(int32_t xoffset, int32_t yoffset, int32_t width, int32_t height) {
  // Differences and squares wrap as 32-bit words read as unsigned, whatever the record holds.
  auto corner = [&](uint32_t dx, uint32_t dy) {
    // A negative difference still squares correctly after wrapping: a width of 32 with an origin
    // at 40 gives 2^32 - 8, whose square modulo 2^32 is 64.
    const uint32_t squares = dx * dx + dy * dy;
    return int32_t(ceilf(sqrtf(float(squares))));
  };
  const uint32_t ox = uint32_t(xoffset), oy = uint32_t(yoffset), w = uint32_t(width), h = uint32_t(height);
  int32_t r = corner(ox, oy);
  for (int32_t d : {corner(w - ox, oy), corner(ox, h - oy), corner(w - ox, h - oy)})
    if (d > r) r = d;
  return r;
}

namespace {

// The record's name text, when it ends inside the file.
const char* RecordName(const FileView& file, uint64_t record) {
  const uint32_t offset = file.U32(record);
  // memchr demands a terminator before the end of the file, so that printing the name with %s
  // stops inside it.
  if (offset == 0 || offset >= file.Size() || !memchr(file.At(offset), 0, file.Size() - offset)) return "<unnamed>";
  return reinterpret_cast<const char*>(file.At(offset));
}

// The bitmap frame list: `count` page-entry offsets at `at`, then the stored masks.
bool ReadBitmapFrames(CSprite& s, const FileView& file, uint64_t at, int32_t count, const char** error) {
  if (count < 0) {
    *error = "negative frame count";
    return false;
  }
  if (!ReadPageEntries(file, at, count, s, error)) return false;
  s.num_subimages = count;
  // This can't leave the file, as ReadPageEntries has already accepted the same count of 4-byte
  // offsets.
  at += uint64_t(count) * 4;
  if (!file.Has(at, 4)) {
    *error = "mask count runs past the end of the file";
    return false;
  }
  const int32_t maskCount = file.I32(at);
  if (maskCount > 0) {
    // Stored masks are laid out on the record's box, which must then have a real extent.
    const double w = double(s.bbox_right) - double(s.bbox_left) + 1.0;
    // Right and bottom are inclusive, hence the + 1: a box from 0 to 31 spans 32.
    const double h = double(s.bbox_bottom) - double(s.bbox_top) + 1.0;
    if (w < 0 || h < 0) {
      *error = "stored masks on a box of negative extent";
      return false;
    }
    // The cast on the first factor makes the whole product 64-bit. Three masks with a stride of 4
    // and 32 rows take 384 bytes.
    const uint64_t bytes = uint64_t(maskCount) * s.MaskStride() * s.MaskRows();
    if (!file.Has(at + 4, bytes)) {
      *error = "stored masks run past the end of the file";
      return false;
    }
    // The masks are used where they lie in the file. They are kept apart from the masks array, and
    // Free just forgets this pointer without releasing anything.
    s.file_masks = file.At(at + 4);
    s.file_mask_count = maskCount;
    // As many masks as frames means that each frame has its own. One mask for a sprite of 8 frames
    // leaves this false.
    s.separate_masks = maskCount == count;
  }
  s.cull_radius = Sprite_CullRadius(s.xoffset, s.yoffset, s.width, s.height);
  return true;
}

// Type 1 and 3: a vector data version, page entries from version 8 (SWF) or 1 (SVG), then the
// vector data.
bool ReadVectorFrames(CSprite& s, const FileView& file, uint64_t at, const char** error) {
  if (!file.Has(at, 4)) {
    *error = "vector data runs past the end of the file";
    return false;
  }
  const int32_t version = file.I32(at);
  at += 4;
  // Older versions have no page-entry count at all, so the vector data starts right after the
  // version word. An SWF record of version 7 skips this block, one of version 8 reads it.
  if (version >= (s.type == SPRITE_SWF ? 8 : 1)) {
    if (!file.Has(at, 4)) {
      *error = "page-entry count runs past the end of the file";
      return false;
    }
    const int32_t count = file.I32(at);
    if (!ReadPageEntries(file, at + 4, count, s, error)) return false;
    // Steps over the count word and the offsets. ReadPageEntries has rejected negative counts by
    // now, so the cast keeps the value.
    at += 4 + uint64_t(count) * 4;
  }
  // One past the last byte of the file, handed to both loaders as the limit of their data.
  const uint8_t* end = file.At(file.Size());
  if (s.type == SPRITE_SWF)
    s.LoadSWF(file.At(at), end, s.xoffset, s.yoffset);
  else
    s.LoadSVG(file.At(at), end, s.xoffset, s.yoffset, version);
  return true;
}

// Type 2: page entries, then the skeleton block with its JSON and atlas texts.
bool ReadSkeleton(CSprite& s, const FileView& file, uint64_t at, const char* spriteName, const char** error) {
  if (!file.Has(at, 4)) {
    *error = "skeleton page entries run past the end of the file";
    return false;
  }
  const int32_t count = file.I32(at);
  if (!ReadPageEntries(file, at + 4, count, s, error)) return false;
  at += 4 + uint64_t(count) * 4;
  if (!file.Has(at, 16)) {
    *error = "skeleton block runs past the end of the file";
    return false;
  }
  // The block opens with four words, of which three are used: the version at 0, the JSON length at
  // 8 and the atlas length at 12.
  const int32_t version = file.I32(at);
  const int32_t jsonLength = file.I32(at + 8);
  const int32_t atlasLength = file.I32(at + 12);
  at += 16;
  // What stands between the block's header and the texts: three page words in the single-page
  // form, or just the page count in the page-list form.
  const uint64_t words = version <= 1 ? 12 : 4;
  // Any other version leaves the skeleton null, which the validity check further down reports.
  if (version >= 0 && version <= 3) {
    // Negative lengths go first, before the casts. The sum is then made in 64 bits, where two
    // 31-bit lengths can't overflow. Passing this also covers the words that are read from `at`
    // below.
    if (jsonLength < 0 || atlasLength < 0 || !file.Has(at, words + uint64_t(jsonLength) + uint64_t(atlasLength))) {
      *error = "skeleton texts run past the end of the file";
      return false;
    }
    // The page records (12 bytes each) follow the texts of the page-list form.
    const int32_t pageCount = version <= 1 ? 0 : file.I32(at);
    if (pageCount < 0 ||
        !file.Has(at + words + uint64_t(jsonLength) + uint64_t(atlasLength), uint64_t(pageCount) * 12)) {
      *error = "skeleton page records run past the end of the file";
      return false;
    }
    const char* json = reinterpret_cast<const char*>(file.At(at + words));
    // The two texts stand back to back with the JSON first, so the atlas is found from the JSON
    // length alone.
    const char* atlas = json + jsonLength;
    s.skeleton = new CSkeletonSprite;
    if (version <= 1) {
      const int32_t page[3] = {file.I32(at), file.I32(at + 4), file.I32(at + 8)};
      s.skeleton->LoadEmbeddedSinglePage(json, atlas, jsonLength, atlasLength, page, &s);
    } else {
      s.skeleton->LoadEmbedded(json, atlas, jsonLength, atlasLength, pageCount, &s);
    }
  }
  // A skeleton record gives no number of frames, so the largest 32-bit value stands in for it and
  // range checks against the count accept nearly any non-negative frame.
  s.num_subimages = 2147483647;
  // A skeleton that fails to load is reported on the console but does not fail the record: the
  // function still returns true and the rest of the data file can load. Code that uses the sprite
  // has to test for a null or invalid skeleton itself.
  if (!s.skeleton || !s.skeleton->IsValid()) {
    char* lastError = Skeleton_LastErrorText();
    // The message is built in a separate buffer because lastError is also one of its inputs, and
    // snprintf must not write over its own source. Both buffers have the same size, so the copy
    // back fits, and a long message is cut short.
    char text[kSkeletonErrorTextSize];
    snprintf(text, sizeof text, "Spine Error Detected: %s - %s\n", spriteName, lastError);
    memcpy(lastError, text, sizeof text);
    g_pConsole->Output("%s", kBangLine);
    g_pConsole->Output("%s", kBangLine);
    g_pConsole->Output("%s", text);
    g_pConsole->Output("%s", kBangLine);
    g_pConsole->Output("%s", kBangLine);
  }
  return true;
}

}  // namespace

// Free resets the fields to their defaults as well as releasing what they hold, so construction
// reuses it. The pointers it releases must already be null when this body runs.
CSprite::CSprite() { Free(); }

CSprite::~CSprite() { Free(); }

// Also ends the parked state, so a caller that wants frames parked has to set frames_parked and
// frame_bounds after this call, as ParkFrames does. Parked frames have a bitmap_count of 0, which
// leaves the loop nothing to delete.
void CSprite::FreeBitmaps() {
  for (int32_t i = 0; i < bitmap_count; ++i) delete bitmaps[i];
  KV_FREE(bitmaps);
  bitmaps = nullptr;
  bitmap_count = 0;
  frames_parked = false;
  frame_bounds.clear();
}

// Three kinds of ownership meet here. With tpes_owned the sprite made every entry and the array,
// with tpe_list_owned it made only the array, and with neither the list is borrowed and nothing is
// freed.
void CSprite::FreePageEntries() {
  if (tpes_owned && tpes) {
    for (int32_t i = 0; i < tpe_count; ++i) KV_FREE(tpes[i]);
    KV_FREE(tpes);
  } else if (tpe_list_owned) {
    KV_FREE(tpes);
  }
  // Must run before tpes is cleared, since it asks whether a list was there. The count survives
  // when the entries were not the sprite's own; Free zeroes it separately.
  if (tpes_owned || !tpes) tpe_count = 0;
  tpes = nullptr;
  tpes_owned = tpe_list_owned = false;
  tpe_list_length = 0;
}

// Releases only masks that the sprite allocated; a borrowed array is merely dropped.
void CSprite::FreeMasks() {
  if (masks_owned && masks) {
    for (int32_t i = 0; i < mask_count; ++i) KV_FREE(masks[i].bits);
    KV_FREE(masks);
  }
  masks = nullptr;
  mask_count = 0;
  masks_owned = false;
}

void CSprite::Free() {
  // Vector data goes whatever the type says: LoadSWF and LoadSVG leave the type to their caller,
  // and a sprite loaded by one of them keeps its data until here.
  FreeSWF();
  FreeSVG();
  delete skeleton;
  skeleton = nullptr;
  FreePageEntries();
  tpe_count = 0;
  FreeBitmaps();
  Sequence_Release(sequence);
  sequence = nullptr;
  // Goes through the setter so that the old nine-slice is unrooted or deleted according to who
  // owns it.
  SetNineSlice(nullptr);
  // The textures must be released before the array that holds their indices is freed on the next
  // line.
  FreeTextures();
  KV_FREE(textures);
  textures = nullptr;
  texture_count = 0;
  KV_FREE(svg_frame_shapes);
  svg_frame_shapes = nullptr;
  file_masks = nullptr;
  file_mask_count = 0;
  num_subimages = 0;
  bbox_left = bbox_top = bbox_right = bbox_bottom = 0;
  width = height = 1;
  transparent = smooth = preload = true;
  bbox_mode = BBOX_AUTOMATIC;
  collision_kind = COLLISION_PRECISE;
  xoffset = yoffset = 0;
  FreeMasks();
  name = nullptr;
  index = 0;
  type = SPRITE_BITMAP;
}

bool CSprite::HasNineSliceEnabled() const { return nineslice && nineslice->enabled; }

void CSprite::SetNineSlice(NineSlice* value) {
  // With the collector on, the nine-slice is a script object the sprite keeps alive as a root
  // while it holds it (scripts may hold it too); with it off the sprite owns it.
  const bool collected = g_GCEnabled && g_pRootObjectContainer;
  // Setting the object that is already held must do nothing here, or the uncollected branch would
  // delete it and then store the dangling pointer.
  if (nineslice != value) {
    if (nineslice && collected) {
      // Only the root is removed: scripts may still hold the object, so its deletion is left to
      // the collector.
      GC_RemoveRoot(nineslice);
    } else if (nineslice) {
      GC_UnregisterObject(nineslice);
      delete nineslice;
    }
    if (value && collected) GC_AddRoot(value);
  }
  nineslice = value;
  nineslice_ref = value;
}

// Reads a 60-byte header whose last word chooses the layout: -1 announces an extended record,
// anything else is a plain bitmap record. Fields are stored as they are read, so a false return
// leaves the sprite partly filled, and whatever was attached by then is released by Free.
bool CSprite::LoadFromChunk(const uint8_t* record, const uint8_t* base, uint64_t fileSize, const char** error) {
  // Gives the rest of the loader somewhere to write when the caller wants no error text, so no
  // later write needs a null test.
  const char* ignored = nullptr;
  if (!error) error = &ignored;
  const FileView file(base, fileSize);
  const uint64_t at = uint64_t(record - base);
  if (record < base || !file.Has(at, 60)) {
    *error = "record runs past the end of the file";
    return false;
  }
  width = file.I32(at + 4);
  height = file.I32(at + 8);
  bbox_left = float(file.I32(at + 12));
  // The box is not stored in the order of the fields: the record has left at 12, right at 16,
  // bottom at 20 and top at 24.
  bbox_top = float(file.I32(at + 24));
  bbox_right = float(file.I32(at + 16));
  bbox_bottom = float(file.I32(at + 20));
  transparent = file.I32(at + 28) != 0;
  smooth = file.I32(at + 32) != 0;
  preload = file.I32(at + 36) != 0;
  bbox_mode = file.I32(at + 40);
  collision_kind = file.I32(at + 44);
  xoffset = file.I32(at + 48);
  yoffset = file.I32(at + 52);
  from_data_file = true;
  const int32_t headerCount = file.I32(at + 56);

  uint64_t data = at + 60;
  uint32_t sequenceOffset = 0, nineSliceOffset = 0;
  int32_t recordType = SPRITE_BITMAP;
  if (headerCount == -1) {
    if (!file.Has(at, 76)) {
      *error = "extended record runs past the end of the file";
      return false;
    }
    const int32_t version = file.I32(at + 60);
    recordType = file.I32(at + 64);
    frame_speed = file.F32(at + 68);
    frame_type = file.I32(at + 72);
    data = at + 76;
    // Each later version adds one offset word before the type's data, so the data starts at 76, 80
    // or 84 for versions 1, 2 and 3. The new end is checked again before those words are read.
    if (version >= 2) data += 4;
    if (version >= 3) data += 4;
    if (!file.Has(at, data - at)) {
      *error = "extended record runs past the end of the file";
      return false;
    }
    if (version >= 2) sequenceOffset = file.U32(at + 76);
    if (version >= 3) nineSliceOffset = file.U32(at + 80);
  }
  type = recordType;

  bool ok = true;
  if (headerCount != -1) {
    // Plain record: the frame list follows the header; a count of 0 is read from its first word.
    int32_t count = headerCount;
    if (count == 0) {
      if (!file.Has(data, 4)) {
        *error = "frame count runs past the end of the file";
        return false;
      }
      count = file.I32(data);
      data += 4;
    }
    // Catches a header count below -1 as well as any negative count taken from the data word.
    if (count < 0) {
      *error = "negative frame count";
      return false;
    }
    ok = ReadBitmapFrames(*this, file, data, count, error);
  } else {
    // A record type outside the switch keeps this count of 0 and is still accepted, as ok stays
    // true.
    num_subimages = 0;
    switch (recordType) {
      case SPRITE_BITMAP:
        if (!file.Has(data, 4)) {
          *error = "frame count runs past the end of the file";
          return false;
        }
        ok = ReadBitmapFrames(*this, file, data + 4, file.I32(data), error);
        break;
      case SPRITE_SWF:
      case SPRITE_SVG: ok = ReadVectorFrames(*this, file, data, error); break;
      case SPRITE_SKELETON: ok = ReadSkeleton(*this, file, data, RecordName(file, at), error); break;
      default: break;
    }
  }
  if (!ok) return false;

  if (sequenceOffset != 0) {
    // The sprite's own sequence, read whole: its frame timing and broadcast messages. While the
    // collector owns objects it is a root, let go with the sprite.
    auto* seq = new Sequence;
    // The hold is taken before loading, so the failure path can undo it with the same
    // Sequence_Release that Free uses.
    Sequence_Keep(seq);
    const char* why = nullptr;
    // The first word at the offset is skipped and Load starts behind it. If Load gives no reason,
    // or its own text for running past the end, the error is reported in this loader's wording;
    // other reasons pass through unchanged.
    if (!file.Has(sequenceOffset, 4) || !seq->Load(file.At(sequenceOffset) + 4, base, fileSize, &why)) {
      Sequence_Release(seq);
      *error = why && strcmp(why, "a sequence record runs past the end of the file") != 0
                   ? why
                   : "sequence record runs past the end of the file";
      return false;
    }
    // The sequence's origin replaces the one read from the header, with any fraction dropped.
    xoffset = int32_t(seq->xorigin);
    yoffset = int32_t(seq->yorigin);
    Sequence_Release(sequence);
    sequence = seq;
  }
  if (nineSliceOffset != 0) {
    if (!file.Has(nineSliceOffset, NineSlice::kRecordSize)) {
      *error = "nine-slice record runs past the end of the file";
      return false;
    }
    NineSlice* slice = NineSlice_Create();
    // Five words come first, the edges and the enabled flag, then five tile modes at 20 to 36,
    // which makes 40 bytes in all.
    slice->left = file.I32(nineSliceOffset);
    slice->top = file.I32(nineSliceOffset + 4);
    slice->right = file.I32(nineSliceOffset + 8);
    slice->bottom = file.I32(nineSliceOffset + 12);
    slice->enabled = file.I32(nineSliceOffset + 16) != 0;
    for (int i = 0; i < 5; ++i) slice->tilemode[i] = file.I32(nineSliceOffset + 20 + 4 * uint64_t(i));
    slice->changed = true;
    SetNineSlice(slice);
  }
  return true;
}


// Each slot becomes -1, so that a look-up through GetTPE can't return a freed index. The array and
// its count stay for the caller to free or replace.
void CSprite::FreeTextures() {
  for (int32_t i = 0; i < texture_count; ++i) {
    GR_Texture_Free(textures[i]);
    textures[i] = -1;
  }
}

namespace {

// A frame's texture: written from the bitmap's rows, so that on a device that reads textures back
// the image lives on the GPU alone; through the table's bitmap texture where it makes no such
// pages (a test double's).
int32_t FrameTexture(const CBitmap32* bitmap) {
  const int32_t texture = bitmap && bitmap->IsValid() ? GR_Texture_CreateForRows(bitmap->GetWidth(), bitmap->GetHeight()) : -1;
  // Serves two cases: a missing or invalid bitmap, and a device that gave no texture for writing
  // by rows.
  if (texture < 0) return GR_Texture_CreateFromBitmap(bitmap);
  GR_Texture_WriteRows(texture, 0, bitmap->GetHeight(), bitmap->Pixels());
  GR_Texture_EndRows(texture);
  return texture;
}

// Whether the texture reads back as the pixels of a width x height RGBA8 image.
bool ReadableFrameTexture(int32_t texture, int32_t width, int32_t height) {
  if (texture < 0) return false;
  const TexturePage* page = GR_Texture_GetEntry(texture);
  // The texture must have exactly the frame's size, in the table and on the GPU, or reading it
  // back would not give the frame's pixels. A gpuWidth of 0 skips the GPU comparison.
  return page && !page->fallback && page->hasGPUTexture && page->format == 6 && page->width == width &&
         page->height == height && (page->gpuWidth == 0 || (page->gpuWidth == width && page->gpuHeight == height));
}

}  // namespace

// Rebuilds one texture per subimage from the bitmaps in memory. The frames must not be parked at
// this point, because the textures released first hold their only pixels.
void CSprite::CreateTextures(bool raw, bool rawFlag) {
  FreeTextures();
  // Page entries that the sprite did not make already name the textures to draw from, so it needs
  // none of its own.
  if (tpes && !tpes_owned) return;
  KV_FREE(textures);
  textures = num_subimages > 0 ? static_cast<int32_t*>(KV_ALLOC(size_t(num_subimages) * 4)) : nullptr;
  for (int32_t i = 0; i < num_subimages; ++i) {
    // There can be fewer bitmaps than subimages. The missing ones still get a slot, so that frame
    // numbers and texture indices stay in step.
    const CBitmap32* bitmap = i < bitmap_count ? bitmaps[i] : nullptr;
    int32_t texture = -1;
    if (!raw) {
      texture = FrameTexture(bitmap);
    } else if (bitmap) {
      const CBitmap32::Data data = bitmap->GetData();
      texture = GR_Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), data.pixels, data.size,
                                            texture_format, rawFlag ? 128 + 256 : 128);
    }
    textures[i] = texture;
    if (preload && texture >= 0) GR_Texture_Preload(texture);
  }
  texture_count = num_subimages > 0 ? num_subimages : 0;
}

// Makes the file-local helper available to other files, so that single frames get their textures
// the same way as whole sprites.
int32_t Sprite_FrameTexture(const CBitmap32* bitmap) { return FrameTexture(bitmap); }

// Gives every frame an entry that covers its whole texture, without offset or cropping. The
// texture indices are copied in, so CreateTextures has to run first, and again before this when
// the textures change; without textures the entries hold -1.
void CSprite::CreateTPEs() {
  if (tpes && !tpes_owned) return;
  FreePageEntries();
  // Parked frames are width x height each.
  const int32_t count = frames_parked ? num_subimages : bitmap_count;
  if (count <= 0) return;
  tpes = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(count) * sizeof(TexturePageEntry*)));
  for (int32_t i = 0; i < count; ++i) {
    auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
    const CBitmap32* b = frames_parked ? nullptr : bitmaps[i];
    // A missing bitmap gets a 0 x 0 entry instead of being skipped, which keeps tpes[i] matched to
    // frame i.
    const uint16_t w = uint16_t(frames_parked ? width : b ? b->GetWidth() : 0);
    const uint16_t h = uint16_t(frames_parked ? height : b ? b->GetHeight() : 0);
    e->x = e->y = e->xoffset = e->yoffset = 0;
    e->width = e->cropWidth = e->original_width = w;
    e->height = e->cropHeight = e->original_height = h;
    e->texture = int16_t(textures && i < texture_count ? textures[i] : -1);
    tpes[i] = e;
  }
  tpe_count = count;
  // From here on FreePageEntries releases the entries one by one, and a later CreateTPEs may
  // replace them.
  tpes_owned = true;
}

// Drops the bitmaps of a sprite whose textures can give the same pixels back, and keeps only each
// frame's opaque box. Every condition is tested before anything changes, so a false return leaves
// the sprite as it was.
bool CSprite::ParkFrames(const std::vector<SpriteBox>* bounds) {
  if (frames_parked) return true;
  if (type != SPRITE_BITMAP || num_subimages <= 0 || bitmap_count != num_subimages || texture_count != num_subimages ||
      !textures || !tpes_owned || (bounds && bounds->size() != size_t(num_subimages)))
    return false;
  for (int32_t i = 0; i < num_subimages; ++i) {
    const CBitmap32* b = bitmaps[i];
    if (!b || !b->IsValid() || b->GetWidth() != width || b->GetHeight() != height ||
        !ReadableFrameTexture(textures[i], width, height))
      return false;
  }
  // The boxes are collected in a local list because they may have to be measured from bitmaps that
  // are about to go, and because FreeBitmaps clears frame_bounds.
  std::vector<SpriteBox> boxes(static_cast<size_t>(num_subimages));
  for (int32_t i = 0; i < num_subimages; ++i) {
    SpriteBox& box = boxes[size_t(i)];
    if (bounds) box = (*bounds)[size_t(i)];
    else bitmaps[i]->GetOpaqueBounds(&box.left, &box.top, &box.right, &box.bottom);
  }
  FreeBitmaps();
  frame_bounds = std::move(boxes);
  frames_parked = true;
  return true;
}

// Returns a new bitmap that belongs to the caller: GetFrameImage deletes it after use, while
// UnparkFrames keeps it. Null means that the frame is not parked, is out of range or can't be
// read.
CBitmap32* CSprite::ReadParkedFrame(int32_t frame) const {
  if (!frames_parked || frame < 0 || frame >= num_subimages || !textures || frame >= texture_count) return nullptr;
  TexturePage* page = GR_Texture_GetEntry(textures[frame]);
  if (!page) return nullptr;
  uint32_t* pixels = GR_Texture_ReadPixels(page, 0, 0, width, height);
  return pixels ? CBitmap32::Adopt(pixels, width, height) : nullptr;
}

bool CSprite::UnparkFrames() {
  if (!frames_parked) return true;
  const int32_t count = num_subimages;
  // Frames are gathered in a separate array, and the sprite changes only once all have been read.
  // If frame 2 of 4 fails, frames 0 and 1 are deleted and the sprite stays parked with its
  // textures intact.
  auto** read = static_cast<CBitmap32**>(KV_ALLOC(size_t(count) * sizeof(CBitmap32*)));
  for (int32_t i = 0; i < count; ++i) {
    read[i] = ReadParkedFrame(i);
    if (read[i]) continue;
    for (int32_t j = 0; j < i; ++j) delete read[j];
    KV_FREE(read);
    return false;
  }
  // Cleared only after the loop, since ReadParkedFrame returns null for a sprite that is not
  // parked.
  frames_parked = false;
  frame_bounds.clear();
  bitmaps = read;
  bitmap_count = count;
  return true;
}

// One integer carries two kinds of result: the address of a page entry when the sprite has a list,
// otherwise a texture index, or -1 for none. A null entry in the list comes back as 0.
intptr_t CSprite::GetTPE(int32_t frame) const {
  if (type == SPRITE_SWF || type == SPRITE_SVG || num_subimages <= 0) return -1;
  // Wraps the frame into range. The remainder keeps the sign of a negative frame, hence the
  // correction: with 4 frames, 9 becomes 1, and -1 stays -1 until 4 is added to give 3.
  frame %= num_subimages;
  if (frame < 0) frame += num_subimages;
  if (tpes) return reinterpret_cast<intptr_t>(tpes[frame]);
  return textures && frame < texture_count ? textures[frame] : -1;
}

// Unlike GetTPE, this does not wrap the frame: one that is out of range gives null.
TBitmap* CSprite::GetFrameImage(int32_t frame) const {
  if (frames_parked) {
    CBitmap32* b = ReadParkedFrame(frame);
    TBitmap* image = b ? b->CreateTBitmap() : nullptr;
    delete b;
    return image;
  }
  if (type != SPRITE_BITMAP || !bitmaps || frame < 0 || frame >= num_subimages || frame >= bitmap_count ||
      !bitmaps[frame])
    return nullptr;
  return bitmaps[frame]->CreateTBitmap();
}

SpriteBox CSprite::GetFrameRect(int32_t frame) const {
  SpriteBox r{0, 0, 0, 0};
  if (frame < 0 || frame >= num_subimages) return r;
  if (type == SPRITE_SVG) {
    // The bounds of the frame's shape.
    const auto* const* shapes = static_cast<VectorShape* const*>(svg_shapes);
    // Frames reach their shapes through an index table, so several frames can share one. A frame
    // outside the table gets -1 and keeps the empty rectangle.
    const int32_t shape = svg_frame_shapes && frame < svg_frame_count ? svg_frame_shapes[frame] : -1;
    if (shapes && shape >= 0 && shape < svg_shape_count)
      r = {shapes[shape]->minX, shapes[shape]->minY, shapes[shape]->maxX, shapes[shape]->maxY};
    return r;
  }
  if (type == SPRITE_SWF) {
    // The bounds of the timeline's frame.
    const auto* timeline = static_cast<const VectorTimeline*>(swf_timeline);
    if (timeline && timeline->frames && frame < timeline->frameCount) {
      const VectorFrame& f = timeline->frames[frame];
      r = {f.minX, f.minY, f.maxX, f.maxY};
    }
    return r;
  }
  if (tpes) {
    // The box is where the stored part lies within the frame, with right and bottom one past the
    // last pixel: an xoffset of 4 and a width of 20 run from 4 to 24. A null entry leaves the
    // rectangle empty.
    if (const TexturePageEntry* e = tpes[frame])
      r = {float(e->xoffset), float(e->yoffset), float(e->xoffset + e->width), float(e->yoffset + e->height)};
  } else if (bitmaps && frame < bitmap_count && bitmaps[frame]) {
    bitmaps[frame]->GetOpaqueBounds(&r.left, &r.top, &r.right, &r.bottom);
  }
  return r;
}

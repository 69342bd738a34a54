// Sprites changed at run time: copies, merged frames, alpha taken from another sprite, and
// frames cut from decoded images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "foundation/formats/TBitmap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Bitmap32.h"
#include "vm/VM_Error.h"

namespace {

// A new texture holding a copy of `texture`'s pixels in `format`; -1 when it cannot be read.
int32_t CopyTexture(int32_t texture, int32_t format) {
  TexturePage* page = GR_Texture_GetEntry(texture);
  // A page that cannot be read gives -1, and callers store that -1 in its slot so that later
  // textures keep their positions.
  if (!page || page->fallback || !page->hasGPUTexture || page->width <= 0 || page->height <= 0) return -1;
  uint32_t* pixels = GR_Texture_ReadPixels(page, 0, 0, page->width, page->height);
  if (!pixels) return -1;
  const int64_t size = int64_t(page->width) * page->height * GR_Texture_FormatBytesPerPixel(format);
  const int32_t copy = GR_Texture_CreateFromPixels(page->width, page->height, pixels, int32_t(size), format, 0);
  KV_FREE(pixels);
  return copy;
}

// Copied texture lists keep the source's order, so a position found here also finds the copy. With
// textures {12, 40}, id 40 gives 1; the first match wins, and an id not in the list gives -1.
int32_t PositionOf(const CSprite& s, int32_t texture) {
  for (int32_t i = 0; i < s.texture_count; ++i)
    if (s.textures[i] == texture) return i;
  return -1;
}

// A scaled page-entry field: truncated, limited to the int16 range (0 for no number).
int16_t ToInt16(float v) { return std::isfinite(v) ? int16_t(std::clamp(v, -32768.0f, 32767.0f)) : 0; }

// The block may move, so the caller must store the result over its old pointer. The added slots
// hold nothing useful until the caller fills them.
template <class T>
T* Grow(T* items, int32_t count, int32_t more) {
  return static_cast<T*>(KV_REALLOC(items, size_t(count + more) * sizeof(T)));
}

NineSlice* CopyNineSlice(const NineSlice& from) {
  NineSlice* to = NineSlice_Create();
  to->left = from.left, to->top = from.top, to->right = from.right, to->bottom = from.bottom;
  to->enabled = from.enabled;
  std::copy(std::begin(from.tilemode), std::end(from.tilemode), to->tilemode);
  to->changed = true;
  return to;
}

}  // namespace

// Replaces this sprite by a copy of source. Null, itself and types other than bitmap are turned
// away before Free, which leaves this sprite as it was; without the test for itself, Free would
// discard the frames about to be copied.
void CSprite::Assign(const CSprite* source) {
  if (!source || source == this || source->type != SPRITE_BITMAP) return;
  const SpriteFramesHeld held(source);
  Free();
  width = source->width, height = source->height;
  bbox_left = source->bbox_left, bbox_top = source->bbox_top;
  bbox_right = source->bbox_right, bbox_bottom = source->bbox_bottom;
  transparent = source->transparent, smooth = source->smooth, preload = source->preload;
  bbox_mode = source->bbox_mode, collision_kind = source->collision_kind;
  xoffset = source->xoffset, yoffset = source->yoffset;
  num_subimages = source->num_subimages;
  cull_radius = source->cull_radius;
  if (source->tpes_owned && source->bitmap_count == 0) {
    // Frames that exist only as textures: copy each texture, then the entries pointing at them.
    texture_count = source->texture_count;
    textures = texture_count > 0 ? static_cast<int32_t*>(KV_ALLOC(size_t(texture_count) * 4)) : nullptr;
    for (int32_t i = 0; i < texture_count; ++i) textures[i] = CopyTexture(source->textures[i], source->texture_format);
    tpe_count = source->tpe_count;
    tpes = tpe_count > 0 ? static_cast<TexturePageEntry**>(KV_ALLOC(size_t(tpe_count) * sizeof(TexturePageEntry*)))
                         : nullptr;
    for (int32_t i = 0; i < tpe_count; ++i) {
      // An entry is made even where the source has none, so indices still match the source's; it
      // gets texture -1.
      auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
      if (source->tpes[i]) *e = *source->tpes[i];
      const int32_t at = source->tpes[i] ? PositionOf(*source, source->tpes[i]->texture) : -1;
      if (at < 0) g_pConsole->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n", source->index);
      // An entry whose texture is second in the source's list has position 1 and so gets
      // textures[1]. The result is also -1 when copying that texture failed.
      e->texture = int16_t(at < 0 ? -1 : textures[at]);
      tpes[i] = e;
    }
    tpes_owned = true;
  } else {
    if (!source->tpes_owned && source->tpes) {
      // The same entries of the data file, through a list of this sprite's own, so that the
      // source may go first.
      const int32_t n = source->tpe_list_owned ? source->tpe_list_length : source->num_subimages;
      // Two flags split ownership: the list belongs to this sprite, the entries it points at do
      // not. At least one slot is allocated, even for a source without frames.
      tpes = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(std::max(n, 1)) * sizeof(TexturePageEntry*)));
      std::copy(source->tpes, source->tpes + n, tpes);
      tpes_owned = false;
      tpe_list_owned = true;
      tpe_list_length = n;
    }
    bitmap_count = source->bitmap_count;
    bitmaps = bitmap_count > 0 ? static_cast<CBitmap32**>(KV_ALLOC(size_t(bitmap_count) * sizeof(CBitmap32*))) : nullptr;
    for (int32_t i = 0; i < bitmap_count; ++i)
      bitmaps[i] = source->bitmaps[i] ? CBitmap32::InitCopy(*source->bitmaps[i]) : nullptr;
    CreateTextures(false);
    // Skipped when the data file's entries were taken over above, as those already describe the
    // frames.
    if (!source->tpes || source->tpes_owned) CreateTPEs();
  }
  // Masks are not copied. They follow from the box, the collision kind and the frames, so this
  // comes after all three; a sprite sharing data file entries gets none.
  RebuildPreciseMasks();
  if (source->nineslice) SetNineSlice(CopyNineSlice(*source->nineslice));
}

// Appends the source's frames, fitted to this sprite's size: bitmaps are resized, while
// texture-only frames get scaled page entries. The source may be this sprite itself, because the
// counts are raised only after the loops bounded by them.
void CSprite::AddFromSprite(const CSprite* source) {
  if (!source) return;
  if (num_subimages == 0) width = source->width, height = source->height;
  if (from_data_file) {
    RaiseError("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return;
  }
  const SpriteFramesHeld heldHere(this), heldThere(source == this ? nullptr : source);
  const int32_t added = std::max(source->num_subimages, 0);
  if (bitmap_count != 0) {
    bitmaps = Grow(bitmaps, bitmap_count, added);
    for (int32_t i = 0; i < added; ++i) {
      // A frame with no bitmap is read back from its texture page; if that fails too, its slot is
      // null.
      CBitmap32* b = i < source->bitmap_count && source->bitmaps[i] ? CBitmap32::InitCopy(*source->bitmaps[i])
                                                                    : GenerateBitmapDataForFrame(source, i);
      if (b && (b->GetWidth() != width || b->GetHeight() != height)) b->Resize(width, height);
      bitmaps[bitmap_count + i] = b;
    }
    bitmap_count += added;
    num_subimages += added;
    CreateTextures(false);
    CreateTPEs();
    UpdateBoundingBox();
  } else {
    const float fx = float(width) / float(source->width), fy = float(height) / float(source->height);
    // Noted before the list grows: position 1 in the source's list becomes slot 4 when this sprite
    // already had 3 textures.
    const int32_t firstTexture = texture_count;
    textures = Grow(textures, texture_count, source->texture_count);
    for (int32_t i = 0; i < source->texture_count; ++i)
      textures[texture_count + i] = CopyTexture(source->textures[i], source->texture_format);
    texture_count += source->texture_count;
    if (tpes && !tpes_owned) {
      // Entries shared with another sprite become this sprite's own copies first.
      auto** own = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(std::max(num_subimages, 1)) * sizeof(void*)));
      for (int32_t i = 0; i < num_subimages; ++i) {
        own[i] = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
        if (tpes[i]) *own[i] = *tpes[i];
      }
      // Frees the list alone; the entries in it belong elsewhere.
      if (tpe_list_owned) KV_FREE(tpes);
      tpe_list_owned = false;
      tpe_list_length = 0;
      tpes = own;
      tpe_count = num_subimages;
    }
    const int32_t sourceEntries = source->tpes ? source->num_subimages : 0;
    tpes = Grow(tpes, tpe_count, sourceEntries);
    for (int32_t i = 0; i < sourceEntries; ++i) {
      auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
      if (const TexturePageEntry* from = source->tpes[i]) {
        *e = *from;
        // Only the placement within the frame is scaled; x, y, width and height still address the
        // texture copy, which keeps its size. From a 32 wide source to a 64 wide sprite fx is 2,
        // so offset 5 becomes 10 and crop width 20 becomes 40.
        e->xoffset = ToInt16(float(from->xoffset) * fx);
        e->yoffset = ToInt16(float(from->yoffset) * fy);
        e->cropWidth = uint16_t(ToInt16(float(from->cropWidth) * fx));
        e->cropHeight = uint16_t(ToInt16(float(from->cropHeight) * fy));
      }
      const int32_t at = source->tpes[i] ? PositionOf(*source, source->tpes[i]->texture) : -1;
      if (at < 0)
        g_pConsole->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n", source->index);
      e->texture = int16_t(at < 0 ? -1 : textures[firstTexture + at]);
      tpes[tpe_count + i] = e;
    }
    tpe_count += sourceEntries;
    tpes_owned = true;
    num_subimages += added;
    // The box grows to take in the scaled source box: a right edge of 31 becomes 62 at fx 2, so an
    // existing 63 stays.
    bbox_left = std::min(bbox_left, source->bbox_left * fx);
    bbox_top = std::min(bbox_top, source->bbox_top * fy);
    bbox_right = std::max(bbox_right, source->bbox_right * fx);
    bbox_bottom = std::max(bbox_bottom, source->bbox_bottom * fy);
  }
  RebuildPreciseMasks();
}

void CSprite::SetAlphaFromSprite(const CSprite* source) {
  if (!source || source->num_subimages <= 0) return;
  if (tpes && !tpes_owned) {
    RaiseError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return;
  }
  if (source->tpes && !source->tpes_owned) {
    RaiseError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return;
  }
  const SpriteFramesHeld heldHere(this), heldThere(source == this ? nullptr : source);
  for (int32_t i = 0; i < num_subimages && i < bitmap_count; ++i) {
    // Source frames repeat when there are fewer of them: with 2, frames 0 to 4 take alpha from 0,
    // 1, 0, 1, 0. An empty source was turned away above, which keeps the remainder from dividing
    // by zero.
    const int32_t from = i % source->num_subimages;
    if (bitmaps[i] && from < source->bitmap_count && source->bitmaps[from])
      bitmaps[i]->AlphaFromBitmap(*source->bitmaps[from]);
  }
  // Alpha was changed in the bitmaps alone, so textures and entries are made again afterwards.
  CreateTextures(false);
  CreateTPEs();
}

void CSprite::LoadStrip(IImageSource* source, bool removeBackground, bool smooth_, int32_t frameCount, bool keepAlpha) {
  // The source goes after this: its pixels are taken, not copied.
  TBitmap* image = source ? source->TakeFrameBitmap(0) : nullptr;
  Free();
  transparent = removeBackground;
  smooth = smooth_;
  if (!image) {
    g_pConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    return;
  }
  if (frameCount < 1) frameCount = 1;
  num_subimages = frameCount;
  // Integer division drops leftover columns: 100 pixels in 3 frames gives 33 each, starting at 0,
  // 33 and 66, and column 99 goes unused.
  width = image->GetWidth() / frameCount;
  height = image->GetHeight();
  auto* whole = new CBitmap32(image, removeBackground, smooth_, keepAlpha);
  delete image;
  bitmaps = static_cast<CBitmap32**>(KV_ALLOC(size_t(frameCount) * sizeof(CBitmap32*)));
  if (frameCount == 1 && whole->IsValid() && whole->GetWidth() == width) {
    bitmaps[0] = whole;  // the strip is its one frame: kept, not copied
  } else {
    for (int32_t i = 0; i < frameCount; ++i) bitmaps[i] = new CBitmap32(*whole, i * width, 0, width, height);
    delete whole;
  }
  bitmap_count = frameCount;
}

// Each image frame becomes one sprite frame. The size comes from frame 0 alone; later frames are
// not resized to it here. A null image or one without frames leaves the sprite with no frames.
void CSprite::LoadFromImage(IImageSource* image, bool removeBackground, bool smooth_) {
  Free();
  transparent = removeBackground;
  smooth = smooth_;
  const int32_t count = image ? image->GetFrameCount() : 0;
  num_subimages = bitmap_count = count;
  if (count < 1) {
    num_subimages = bitmap_count = 0;
    return;
  }
  bitmaps = static_cast<CBitmap32**>(KV_ALLOC(size_t(count) * sizeof(CBitmap32*)));
  for (int32_t i = 0; i < count; ++i) {
    TBitmap* frame = image->GetFrameBitmap(i);
    if (i == 0 && frame) width = frame->GetWidth(), height = frame->GetHeight();
    delete bitmaps[i];
    bitmaps[i] = CBitmap32::InitFromImageOpaque(frame, removeBackground, smooth_);
    delete frame;
  }
}

// Collision masks and bounding boxes: where a frame's mask comes from, how masks are generated
// for each shape, the box in each bounding-box mode, frame bitmaps read back from texture
// pages, and the box scaled for an instance.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "assets/Vector.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Bitmap32.h"
#include "graphics/SurfaceReadback.h"
#include "runner/Option_Main.h"
#include "vm/VM_Error.h"

namespace {

// trunc of a box extent as an unsigned count; 0 for a negative or non-finite extent (a box
// whose right edge lies left of its left edge holds no pixels).
uint32_t Extent(float low, float high) {
  const float w = high - low + 1.0f;
  return w >= 1.0f && w < 4294967296.0f ? uint32_t(w) : 0;
}

// A box edge as a whole number: truncated, limited to +-2^31 so that no conversion is undefined.
int64_t Whole(float v) { return std::isfinite(v) ? int64_t(std::clamp(v, -2147483648.0f, 2147483648.0f)) : 0; }

int32_t Wrap(int32_t frame, int32_t count) {
  frame %= count;
  return frame < 0 ? frame + count : frame;
}

inline bool AlphaAbove(uint32_t pixel, uint32_t tolerance) { return (pixel & 0xFF000000u) > tolerance; }

// Fills `mask` bit by bit: bit set where the pixel (read as rows of the sprite's width, from the
// box's top-left, `pixelCount` pixels in all) exists and `above(p)` holds for it.
template <class Above>
void FillMask(const CSprite& s, SpriteMask* mask, int64_t pixelCount, Above above) {
  const uint32_t stride = s.MaskStride();
  if (stride == 0) return;
  const uint32_t rows = std::max(s.MaskRows(), 1u);
  const int64_t left = Whole(s.bbox_left), top = Whole(s.bbox_top);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t b = 0; b < stride; ++b) {
      const uint64_t at = uint64_t(r) * stride + b;
      if (at >= uint64_t(mask->size)) return;
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) {
        const int64_t p = left + int64_t(s.width) * (top + r) + 8 * int64_t(b) + k;
        if (p >= 0 && p < pixelCount && above(p)) byte |= uint8_t(0x80 >> k);
      }
      mask->bits[at] = byte;
    }
  }
}

// The mask from `bitmap`: pixels whose alpha is above the tolerance.
void FillPreciseMask(const CSprite& s, SpriteMask* mask, const CBitmap32* bitmap, uint32_t tolerance) {
  const uint32_t* pixels = bitmap ? bitmap->Pixels() : nullptr;
  FillMask(s, mask, pixels ? bitmap->GetData().size / 4 : 0,
           [&](int64_t p) { return AlphaAbove(pixels[p], tolerance); });
}

SpriteMask* NewMasks(const CSprite& s, int32_t count) {
  auto* masks = static_cast<SpriteMask*>(KV_ALLOC(size_t(count) * sizeof(SpriteMask)));
  const uint64_t bytes = uint64_t(s.MaskStride()) * s.MaskRows();
  for (int32_t i = 0; i < count; ++i) {
    masks[i].size = int32_t(bytes);
    masks[i].bits = bytes ? static_cast<uint8_t*>(KV_ALLOC(size_t(bytes))) : nullptr;
  }
  return masks;
}

void MergeBox(CSprite& s, const CBitmap32* bitmap) {
  if (!bitmap) return;
  float l, t, r, b;
  bitmap->GetOpaqueBounds(&l, &t, &r, &b);
  s.bbox_left = std::min(s.bbox_left, l);
  s.bbox_top = std::min(s.bbox_top, t);
  s.bbox_right = std::max(s.bbox_right, r);
  s.bbox_bottom = std::max(s.bbox_bottom, b);
}

// One edge of a nine-slice sprite's box mapped through the borders onto the drawn frame.
float MapNineSliceEdge(float v, float low, float high, float size, float drawn) {
  const float drawnLow = std::min(low, drawn);
  const float centre = drawn < low + high ? 0.0f : drawn - (low + high);
  float mapped;
  if (v <= low)
    mapped = v;
  else if (v >= size - high)
    mapped = v - (size - high) + drawnLow + centre;
  else
    mapped = drawnLow + centre * (v - low) / (size - low - high);
  return std::min(mapped, drawn);
}

}  // namespace

uint32_t CSprite::MaskStride() const { return (Extent(bbox_left, bbox_right) + 7) >> 3; }

uint32_t CSprite::MaskRows() const { return Extent(bbox_top, bbox_bottom); }

const uint8_t* CSprite::GetMaskForFrame(int32_t frame) const {
  if (masks && mask_count > 0) return separate_masks ? masks[Wrap(frame, mask_count)].bits : masks[0].bits;
  if (file_masks && file_mask_count > 0) {
    if (!separate_masks) return file_masks;
    return file_masks + size_t(Wrap(frame, file_mask_count)) * MaskStride() * MaskRows();
  }
  return nullptr;
}

uint32_t CSprite::GetMaskSizeForFrame(int32_t frame) const {
  if (masks && mask_count > 0) return uint32_t(separate_masks ? masks[Wrap(frame, mask_count)].size : masks[0].size);
  if (file_masks && file_mask_count > 0) return MaskStride() * MaskRows();
  return 0;
}

float WrapFloat(float value, float range) {
  if (range <= 0 || (value >= 0 && value < range)) return value;
  return fmodf(fmodf(value, range) + range, range);
}

CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame) {
  if (!sprite || sprite->type != SPRITE_BITMAP || frame < 0 || frame >= sprite->num_subimages || !sprite->tpes)
    return nullptr;
  const TexturePageEntry* e = sprite->tpes[frame];
  if (!e) return nullptr;
  TexturePage* page = GR_Texture_GetEntry(e->texture);
  if (!page || page->fallback || !page->hasGPUTexture) return nullptr;
  if (page->format != 6) {
    RaiseError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
               GR_Surface_FormatName(page->format), GR_Surface_FormatName(6));
    return nullptr;
  }
  if (e->width == 0 || e->height == 0) return nullptr;
  uint32_t* source = GR_Texture_ReadPixels(page, e->x, e->y, e->width, e->height);
  if (!source) return nullptr;
  const float sx = float(e->cropWidth) / float(e->width), sy = float(e->cropHeight) / float(e->height);
  // Page entries may claim any sizes: products past the int32 range are limited before they
  // become whole numbers, and a frame too large for a bitmap gives none.
  auto whole = [](float v) { return int32_t(std::clamp(v, -2.0e9f, 2.0e9f)); };
  const int32_t W = std::max(int32_t(e->cropWidth), whole(sx * float(e->original_width)));
  const int32_t H = std::max(int32_t(e->cropHeight), whole(sy * float(e->original_height)));
  auto* bitmap = new CBitmap32(W, H, 0);
  if (!bitmap->IsValid()) {
    KV_FREE(source);
    delete bitmap;
    return nullptr;
  }
  int32_t dx = std::max(whole(sx * float(e->xoffset)), 0);
  if (dx + e->cropWidth > W) dx = W - e->cropWidth;
  int32_t dy = std::max(whole(sy * float(e->yoffset)), 0);
  if (dy + e->cropHeight > H) dy = H - e->cropHeight;
  uint32_t* out = bitmap->Pixels();
  if (e->cropWidth == e->width && e->cropHeight == e->height) {
    for (int32_t r = 0; r < e->height; ++r)
      memcpy(out + size_t(dy + r) * W + dx, source + size_t(r) * e->width, size_t(e->width) * 4);
  } else {
    // Nearest source pixel for every destination pixel of the crop.
    const float stepX = sx > 0 ? 1.0f / sx : 1.0f, stepY = sy > 0 ? 1.0f / sy : 1.0f;
    float fy = sy * float(e->yoffset);
    fy -= floorf(fy);
    for (int32_t r = 0; r < e->cropHeight; ++r, fy += stepY) {
      const int32_t syi = std::min(int32_t(fy), int32_t(e->height) - 1);
      float fx = sx * float(e->xoffset);
      fx -= floorf(fx);
      for (int32_t c = 0; c < e->cropWidth; ++c, fx += stepX) {
        const int32_t sxi = std::min(int32_t(fx), int32_t(e->width) - 1);
        out[size_t(dy + r) * W + dx + c] = source[size_t(syi) * e->width + sxi];
      }
    }
  }
  KV_FREE(source);
  return bitmap;
}

bool CSprite::GenerateBitmaps() {
  if (type != SPRITE_BITMAP) return false;
  KV_FREE(bitmaps);
  bitmap_count = 0;
  bitmaps = num_subimages > 0 ? static_cast<CBitmap32**>(KV_ALLOC(size_t(num_subimages) * sizeof(CBitmap32*))) : nullptr;
  for (int32_t i = 0; i < num_subimages; ++i) {
    CBitmap32* b = GenerateBitmapDataForFrame(this, i);
    if (!b) return false;
    bitmaps[i] = b;
    bitmap_count = i + 1;
  }
  return true;
}

void CSprite::GenerateMaskForFrame(const SpriteMask* orMask, SpriteMask* mask, const CBitmap32* bitmap, int32_t kind,
                                   uint32_t tolerance) const {
  if (kind == MASK_PRECISE) {
    FillPreciseMask(*this, mask, bitmap, tolerance);
  } else {
    if (mask->size > 0) memset(mask->bits, 0, size_t(mask->size));
    const float cx = (bbox_left + bbox_right) / 2, cy = (bbox_top + bbox_bottom) / 2;
    const float rx = cx - bbox_left + 0.5f, ry = cy - bbox_top + 0.5f;
    const uint32_t stride = MaskStride();
    if (rx > 0 && ry > 0 && (kind == MASK_ELLIPSE || kind == MASK_DIAMOND)) {
      // Points past the mask's last row or column set no bit: the walk ends there.
      const int64_t lastRow = Whole(bbox_top) + int64_t(MaskRows()), lastColumn = Whole(bbox_left) + int64_t(stride) * 8;
      for (int64_t y = Whole(bbox_top); y <= Whole(bbox_bottom) && y <= lastRow; ++y)
        for (int64_t x = Whole(bbox_left); x <= Whole(bbox_right) && x <= lastColumn; ++x) {
          const float nx = (float(x) - cx) / rx, ny = (float(y) - cy) / ry;
          const bool inside = kind == MASK_ELLIPSE ? nx * nx + ny * ny < 1 : fabsf(ny) + fabsf(nx) < 1;
          if (!inside) continue;
          const int64_t c = Whole(float(x) - bbox_left), r = Whole(float(y) - bbox_top);
          const int64_t at = r * stride + (c >> 3);
          if (c < 0 || r < 0 || at >= mask->size) continue;
          mask->bits[at] |= uint8_t(0x80 >> (c & 7));
        }
    }
  }
  if (orMask && orMask->bits)
    for (int32_t i = 0; i < mask->size && i < orMask->size; ++i) mask->bits[i] |= orMask->bits[i];
}

void CSprite::CreateCollisionMasks(bool separate, int32_t mode, SpriteBox box, int32_t kind, uint32_t tolerance) {
  if (type != SPRITE_BITMAP) return;
  const SpriteFramesHeld held(this);
  FreeMasks();
  if (tpes && !tpes_owned) return;
  // The frames: the sprite's own bitmaps, else temporary ones read back from the pages.
  std::vector<CBitmap32*> temporary;
  const bool own = bitmap_count != 0;
  if (!own && (mode == BBOX_AUTOMATIC || kind != MASK_RECTANGLE))
    for (int32_t i = 0; i < num_subimages; ++i) temporary.push_back(GenerateBitmapDataForFrame(this, i));
  auto frame = [&](int32_t i) -> CBitmap32* {
    if (own) return i < bitmap_count ? bitmaps[i] : nullptr;
    return size_t(i) < temporary.size() ? temporary[size_t(i)] : nullptr;
  };
  bbox_mode = mode;
  if (mode == BBOX_MANUAL) {
    if (kind != MASK_ELLIPSE && kind != MASK_DIAMOND) {
      const float maxX = float(int64_t(width) - 1), maxY = float(int64_t(height) - 1);
      box.left = std::clamp(box.left, 0.0f, std::max(maxX, 0.0f));
      box.right = std::clamp(box.right, 0.0f, std::max(maxX, 0.0f));
      box.top = std::clamp(box.top, 0.0f, std::max(maxY, 0.0f));
      box.bottom = std::clamp(box.bottom, 0.0f, std::max(maxY, 0.0f));
    }
    bbox_left = box.left, bbox_top = box.top, bbox_right = box.right, bbox_bottom = box.bottom;
  } else if (mode == BBOX_FULL_IMAGE) {
    bbox_left = bbox_top = 0;
    bbox_right = float(int64_t(width) - 1);
    bbox_bottom = float(int64_t(height) - 1);
  } else if (mode == BBOX_AUTOMATIC) {
    float l = FLT_MAX, t = FLT_MAX, r = -FLT_MAX, b = -FLT_MAX;
    for (int32_t i = 0; i < num_subimages; ++i) {
      const CBitmap32* bm = frame(i);
      if (!bm) continue;
      const uint32_t* px = bm->Pixels();
      const int64_t count = bm->GetData().size / 4;
      int32_t cl = INT32_MAX, ct = INT32_MAX, cr = -1, cb = -1;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          const int64_t p = int64_t(y) * width + x;
          if (p >= count) continue;
          if (AlphaAbove(px[p], tolerance)) {
            l = std::min(l, float(x)), t = std::min(t, float(y)), r = std::max(r, float(x)), b = std::max(b, float(y));
          }
          if (px[p] >> 24) cl = std::min(cl, x), ct = std::min(ct, y), cr = std::max(cr, x), cb = std::max(cb, y);
        }
      // A run-time sprite's own page entries are cropped to the frame's visible pixels.
      if (own && tpes_owned && tpes && i < tpe_count && tpes[i]) {
        // Own entries map the frame one to one, so the source rectangle moves and shrinks with
        // the crop; it is measured from the frame's own corner, so a second crop lands where the
        // first did.
        TexturePageEntry* e = tpes[i];
        const int32_t frameX = e->x - e->xoffset, frameY = e->y - e->yoffset;
        if (cr < 0) cl = ct = cr = cb = 0;
        e->xoffset = int16_t(cl);
        e->yoffset = int16_t(ct);
        e->width = e->cropWidth = uint16_t(cr - cl + 1);
        e->height = e->cropHeight = uint16_t(cb - ct + 1);
        e->x = int16_t(frameX + cl);
        e->y = int16_t(frameY + ct);
      }
    }
    if (r < l) l = t = r = b = 0;
    bbox_left = l, bbox_top = t, bbox_right = r, bbox_bottom = b;
  }
  if (kind != MASK_RECTANGLE && num_subimages > 0) {
    mask_count = num_subimages;
    masks = NewMasks(*this, mask_count);
    for (int32_t i = 0; i < mask_count; ++i)
      GenerateMaskForFrame(separate || i == 0 ? nullptr : &masks[0], &masks[i], frame(i), kind, tolerance);
    masks_owned = true;
  }
  for (CBitmap32* b : temporary) delete b;
}

namespace {

bool WantsPreciseMasks(const CSprite& s) {
  return s.collision_kind == COLLISION_PRECISE && s.transparent && s.num_subimages != 0 && s.type == SPRITE_BITMAP &&
         s.HasFrameBitmaps() && !(s.tpes && !s.tpes_owned);
}

}  // namespace

void CSprite::RebuildPreciseMasks() {
  FreeMasks();
  if (!WantsPreciseMasks(*this)) return;
  mask_count = num_subimages;
  masks = NewMasks(*this, mask_count);
  for (int32_t i = 0; i < mask_count; ++i) {
    // A parked frame is read back from its texture for its mask, one frame at a time.
    CBitmap32* parked = frames_parked ? ReadParkedFrame(i) : nullptr;
    FillPreciseMask(*this, &masks[i], frames_parked ? parked : i < bitmap_count ? bitmaps[i] : nullptr, 0);
    delete parked;
  }
  masks_owned = true;
}

void CSprite::BuildPreciseMasks(const std::vector<std::vector<uint8_t>>& alpha) {
  FreeMasks();
  if (!WantsPreciseMasks(*this)) return;
  mask_count = num_subimages;
  masks = NewMasks(*this, mask_count);
  const int64_t pixelCount = int64_t(width) * height;
  for (int32_t i = 0; i < mask_count; ++i) {
    const std::vector<uint8_t>* bits = size_t(i) < alpha.size() ? &alpha[size_t(i)] : nullptr;
    const int64_t count = bits && int64_t(bits->size()) * 8 >= pixelCount ? pixelCount : 0;
    FillMask(*this, &masks[i], count, [&](int64_t p) { return ((*bits)[size_t(p >> 3)] & (0x80 >> (p & 7))) != 0; });
  }
  masks_owned = true;
}

void CSprite::SetManualBBox(SpriteBox box) {
  if (bbox_mode != BBOX_MANUAL) return;
  if (box.left == bbox_left && box.top == bbox_top && box.right == bbox_right && box.bottom == bbox_bottom) return;
  bbox_left = box.left, bbox_top = box.top, bbox_right = box.right, bbox_bottom = box.bottom;
  RebuildPreciseMasks();
}

void CSprite::SetBBoxMode(int32_t mode) {
  if (mode > BBOX_MANUAL || mode == bbox_mode) return;
  bbox_mode = mode;
  UpdateBoundingBox();
}

void CSprite::UpdateCullRadius() {
  cull_radius = Sprite_CullRadius(xoffset, yoffset, width, height);
  if (type != SPRITE_SVG && type != SPRITE_SWF) return;
  // Vector shapes need not start at the frame's corner: the radius reaches every corner of the box.
  float farthest = 0;
  for (float x : {bbox_left, bbox_right})
    for (float y : {bbox_top, bbox_bottom})
      farthest = std::fmax(farthest, std::hypot(x - float(xoffset), y - float(yoffset)));
  if (farthest < 2e9f) cull_radius = std::max(cull_radius, int32_t(std::ceil(farthest)));
}

void CSprite::UpdateBoundingBox() {
  UpdateCullRadius();
  if (bbox_mode == BBOX_MANUAL) return;
  const SpriteBox before{bbox_left, bbox_top, bbox_right, bbox_bottom};
  if (bbox_mode == BBOX_FULL_IMAGE || !transparent) {
    // A skeleton's bounds need its runtime; other types take the whole frame.
    if (type != SPRITE_SKELETON) {
      bbox_left = bbox_top = 0;
      bbox_right = float(int64_t(width) - 1);  // a vector record's size may be any word
      bbox_bottom = float(int64_t(height) - 1);
    }
  }
  if (num_subimages == 0) bbox_left = bbox_top = bbox_right = bbox_bottom = 0;
  if (type == SPRITE_SVG) {
    // A vector sprite's box is what its shapes cover, whatever the mode asked.
    const auto* const* shapes = static_cast<VectorShape* const*>(svg_shapes);
    if (shapes && svg_shape_count > 0) {
      bbox_left = bbox_top = FLT_MAX;
      bbox_right = bbox_bottom = -FLT_MAX;
      for (int32_t i = 0; i < svg_shape_count; ++i) {
        bbox_left = std::min(bbox_left, shapes[i]->minX), bbox_top = std::min(bbox_top, shapes[i]->minY);
        bbox_right = std::max(bbox_right, shapes[i]->maxX), bbox_bottom = std::max(bbox_bottom, shapes[i]->maxY);
      }
    }
  } else if (type == SPRITE_SWF) {
    if (const auto* timeline = static_cast<const VectorTimeline*>(swf_timeline))
      bbox_left = timeline->minX, bbox_top = timeline->minY, bbox_right = timeline->maxX, bbox_bottom = timeline->maxY;
  }
  if (type == SPRITE_SVG || type == SPRITE_SWF) {
    UpdateCullRadius();  // for the box the shapes gave
  } else if (bbox_mode == BBOX_AUTOMATIC) {
    // The merge starts from the whole frame's far corner.
    const float lastColumn = float(int64_t(width) - 1), lastRow = float(int64_t(height) - 1);
    if (bitmap_count != 0) {
      bbox_left = lastColumn, bbox_top = lastRow, bbox_right = 0, bbox_bottom = 0;
      for (int32_t i = 0; i < bitmap_count; ++i) MergeBox(*this, bitmaps[i]);
    } else if (frames_parked) {
      // The boxes the frames had when they were parked.
      bbox_left = lastColumn, bbox_top = lastRow, bbox_right = 0, bbox_bottom = 0;
      for (const SpriteBox& b : frame_bounds) {
        bbox_left = std::min(bbox_left, b.left), bbox_top = std::min(bbox_top, b.top);
        bbox_right = std::max(bbox_right, b.right), bbox_bottom = std::max(bbox_bottom, b.bottom);
      }
    } else if (type != SPRITE_BITMAP) {
      KV_FREE(bitmaps);
      bitmaps = nullptr;
    } else {
      // As GenerateBitmaps does, the first frame that cannot be read ends the pass; the box is
      // replaced only when frames could be had.
      for (int32_t i = 0; i < num_subimages; ++i) {
        CBitmap32* b = GenerateBitmapDataForFrame(this, i);
        if (!b) break;
        if (i == 0) bbox_left = lastColumn, bbox_top = lastRow, bbox_right = 0, bbox_bottom = 0;
        MergeBox(*this, b);
        delete b;
      }
    }
  }
  // Masks are laid out on the box they were made for: after a change, generated masks are made
  // again for the new box and masks stored for the old one are dropped (the box then decides).
  if (before.left != bbox_left || before.top != bbox_top || before.right != bbox_right ||
      before.bottom != bbox_bottom) {
    if (masks) RebuildPreciseMasks();
    file_masks = nullptr;
    file_mask_count = 0;
  }
}

SpriteBox CSprite::GetScaledBBox(float xscale, float yscale) const {
  const float e = g_Options.collisionCompatibility ? 1.0f : 0.0f;
  const float ax = fabsf(xscale), ay = fabsf(yscale);
  float a, b, c, d;
  if (HasNineSliceEnabled()) {
    const float W = ax * float(width), H = ay * float(height);
    const float L = float(nineslice->left), R = float(nineslice->right);
    const float T = float(nineslice->top), B = float(nineslice->bottom);
    a = MapNineSliceEdge(bbox_left, L, R, float(width), W) - ax * float(xoffset);
    b = MapNineSliceEdge(bbox_right + 1, L, R, float(width), W) - ax * float(xoffset);
    c = MapNineSliceEdge(bbox_top, T, B, float(height), H) - ay * float(yoffset);
    d = MapNineSliceEdge(bbox_bottom + 1, T, B, float(height), H) - ay * float(yoffset);
  } else {
    a = ax * (bbox_left - float(xoffset));
    b = ax * (bbox_right + 1 - float(xoffset));
    c = ay * (bbox_top - float(yoffset));
    d = ay * (bbox_bottom + 1 - float(yoffset));
  }
  if (xscale < 0) a = -a, b = -b;
  if (yscale < 0) c = -c, d = -d;
  return {std::min(a, b), std::min(c, d), std::max(a, b) - e, std::max(c, d) - e};
}

void CSprite::LoadRLEMasks(const uint8_t* const* data, const int32_t* lengths, int32_t frameCount) {
  if (!data || !lengths) return;
  FreeMasks();
  if (frameCount <= 0 || collision_kind != COLLISION_PRECISE) return;
  mask_count = frameCount;
  masks = NewMasks(*this, mask_count);
  const uint64_t bits = uint64_t(MaskStride()) * 8 * MaskRows();
  for (int32_t f = 0; f < frameCount && bits > 0; ++f) {
    const uint8_t* run = data[f];
    uint8_t* out = masks[f].bits;
    uint64_t at = 0;
    for (int32_t i = 0; run && i < lengths[f] && at < bits; ++i) {
      const bool set = run[i] & 0x80;
      const uint64_t end = std::min(bits, at + (run[i] & 0x7F) + 1);
      for (; at < end; ++at)
        if (set) out[at >> 3] |= uint8_t(0x80 >> (at & 7));
    }
  }
  masks_owned = true;
}

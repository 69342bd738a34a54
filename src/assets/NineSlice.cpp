// Nine-slice settings as a script struct, and the nine-slice draw of bitmap frames: a stretched
// form of 54 vertices computed in place, and a tiled form built into a cache and replayed.
#include "assets/NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Holds the nine-slice settings that scripts edit and draws bitmap frames with them. Property
// calls arrive by name at NineSlice_GetProperty and NineSlice_SetProperty; writes to borders and
// tile modes set `changed`, which forces the next BuildCache to rebuild. CSprite::DrawNineSlice
// picks the path: with all modes on stretch it writes a 3 x 3 grid straight into the batch,
// otherwise it calls BuildCache and then DrawCache. Both paths take texture coordinates from
// GetFrameSource and grid edges from SliceAxis. Each NineSlice keeps one cached result, so drawing
// it at alternating sizes or frames rebuilds on each change.
constexpr int32_t kModeCount = 5;
CObjectBase* s_NineSlicePrototype = nullptr;

template <const char* Name>
void Getter(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  // Null args means the property was read without an index; for the tile modes that returns the
  // whole array.
  const int32_t index = args ? int32_t(RValue_ToInt64(&args[0])) : ARRAY_INDEX_NONE;
  NineSlice_GetProperty(Name, static_cast<NineSlice*>(self), result, index);
}

template <const char* Name>
void Setter(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  // The value comes first and the index second, and both are read without a check, so the caller
  // must pass two entries.
  const int32_t index = int32_t(RValue_ToInt64(&args[1]));
  NineSlice_SetProperty(Name, static_cast<NineSlice*>(self), &args[0], index);
}

// Named arrays because a string literal cannot be a template argument, while the address of a
// static array can. Border and the property routines compare against the same arrays with strcmp.
constexpr char kLeft[] = "left", kTop[] = "top", kRight[] = "right", kBottom[] = "bottom", kEnabled[] = "enabled",
               kTileMode[] = "tilemode";

const ClassMember kMembers[] = {
    {kLeft, Getter<kLeft>, Setter<kLeft>},          {kTop, Getter<kTop>, Setter<kTop>},
    {kRight, Getter<kRight>, Setter<kRight>},       {kBottom, Getter<kBottom>, Setter<kBottom>},
    {kEnabled, Getter<kEnabled>, Setter<kEnabled>}, {kTileMode, Getter<kTileMode>, Setter<kTileMode>},
};

// Null means the name is not a border. The property routines rule out the tile modes first and
// then take null to mean "enabled", so a new property needs its own test before that point.
int32_t* Border(NineSlice* s, const char* name) {
  if (!strcmp(name, kLeft)) return &s->left;
  if (!strcmp(name, kTop)) return &s->top;
  if (!strcmp(name, kRight)) return &s->right;
  if (!strcmp(name, kBottom)) return &s->bottom;
  return nullptr;
}

// The old value is cleared before the fields are overwritten, since the result may arrive holding
// something.
void Real(RValue* r, double v) {
  RValue_SetUndefined(r);
  *r = {{.val = v}, 0, VALUE_REAL};
}

}  // namespace

// ---- The script struct ----

NineSlice::NineSlice() : CObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_NINESLICE;
  // The member count is computed from kMembers, so a property added to that table is registered
  // without another change here.
  InitClass(this, &s_NineSlicePrototype, "NineSlice", "NineSlicePrototype", kMembers,
            int(sizeof kMembers / sizeof kMembers[0]));
}

NineSlice::~NineSlice() { FreeCache(); }

// Deletes the object itself, so nothing may touch it after this call, and it must have come from
// new, as NineSlice_Create does. The members go first, while the object is still alive; the
// destructor then frees the cache.
void NineSlice::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void NineSlice::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

// Pointers, capacity and count are reset together because AddQuad relies on the capacity to
// describe both arrays.
void NineSlice::FreeCache() {
  KV_FREE(cachePositions);
  KV_FREE(cacheUVs);
  cachePositions = cacheUVs = nullptr;
  cacheCapacity = cacheCount = 0;
}

NineSlice* NineSlice_Create() { return new NineSlice; }

void NineSlice_GetProperty(const char* name, NineSlice* s, RValue* result, int32_t index) {
  const bool indexed = index != ARRAY_INDEX_NONE;
  if (strcmp(name, kTileMode) != 0) {
    if (indexed) {
      RaiseError("trying to index a property which is not an array");
      return;
    }
    if (int32_t* border = Border(s, name)) Real(result, *border);
    else Real(result, s->enabled ? 1 : 0);
    return;
  }
  // Reading the tile modes without an index builds a new array of five reals. It is a copy:
  // changing its elements does not change the slice until the array is assigned back.
  if (!indexed) {
    RValue_SetUndefined(result);
    ArrayRef* a = ArrayRef_New();
    ArrayRef_ClaimOwner(a);
    *result = {{.pArray = a}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a, kModeCount);
    for (int32_t i = 0; i < kModeCount; ++i) *ArrayRef_Item(a, i) = {{.val = double(s->tilemode[i])}, 0, VALUE_REAL};
    return;
  }
  // Valid indices are 0 to 4, in the order of the Area enum; 5 raises the error and leaves the
  // result alone.
  if (index < 0 || index >= kModeCount) {
    RaiseError("trying to access index %d from an array with %d elements", index, kModeCount);
    return;
  }
  Real(result, s->tilemode[index]);
}

void NineSlice_SetProperty(const char* name, NineSlice* s, const RValue* value, int32_t index) {
  const bool indexed = index != ARRAY_INDEX_NONE;
  if (strcmp(name, kTileMode) != 0) {
    if (indexed) {
      RaiseError("trying to index a property which is not an array");
      return;
    }
    if (int32_t* border = Border(s, name)) {
      *border = RValue_ToInt32(value);
      // The borders shape the tiled quads, so the cache must be rebuilt before it is next drawn.
      s->changed = true;
    } else {
      s->enabled = RValue_ToBool(value);  // drawing on or off leaves the cache valid
    }
    return;
  }
  if (indexed) {
    if (index < 0 || index >= kModeCount) {
      RaiseError("trying to access index %d from an array with %d elements", index, kModeCount);
      return;
    }
    s->tilemode[index] = RValue_ToInt32(value);
    s->changed = true;
    return;
  }
  // A value that is not an array is ignored without an error, and the modes stay as they were.
  if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return;
  const ArrayRef* a = value->pArray;
  // Both array checks come before the first write, so a rejected array changes no mode. Elements
  // past the fifth are ignored.
  if (a->m_Length < kModeCount) {
    RaiseError("Array passed to tilemode property is too small - should have %d elements", kModeCount);
    return;
  }
  if (!a->m_Items) {
    RaiseError("Invalid array passed to tilemode property");
    return;
  }
  for (int32_t i = 0; i < kModeCount; ++i) {
    int32_t mode = RValue_ToInt32(&a->m_Items[i]);
    // An unknown mode does not reject the array: a 7, for instance, is logged and stored as 0,
    // while the other elements keep their values.
    if (mode < NineSlice::kStretch || mode > NineSlice::kHide) {
      g_pConsole->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                         mode);
      mode = NineSlice::kStretch;
    }
    s->tilemode[i] = mode;
  }
  s->changed = true;
}

// ---- Geometry ----

namespace {

// Where the frame's pixels come from: the page and, for page entries, the cropped content.
struct FrameSource {
  TexturePage* page;
  float cropLeft, cropTop, cropRight, cropBottom;  // in sprite pixels
  // Texture coordinate of sprite pixel (sx, sy).
  float ex, ey, scaleX, scaleY;  // entry source origin and source/crop ratio
  // Sprite pixel to entry pixel to texture coordinate. With ex = 100, cropLeft = 4 and scaleX =
  // 0.5, sprite pixel 24 lands at 100 + 20 * 0.5 = 110 on the page, which texelWidth then scales.
  float U(float sx) const { return (ex + (sx - cropLeft) * scaleX) * page->texelWidth; }
  float V(float sy) const { return (ey + (sy - cropTop) * scaleY) * page->texelHeight; }
};

// False when the frame has no entry or its page cannot be found; `out` is then not written. The
// frame must already lie within the entry list, which DrawNineSlice ensures by wrapping it.
bool GetFrameSource(const CSprite* s, int32_t frame, FrameSource* out) {
  if (s->tpes) {
    const TexturePageEntry* e = s->tpes[frame];
    TexturePage* p = e ? GR_Texture_GetEntry(e->texture) : nullptr;
    if (!p) return false;
    // At least 1, because the source/crop ratios below divide by these sizes.
    const float cw = std::max<float>(e->cropWidth, 1), ch = std::max<float>(e->cropHeight, 1);
    *out = {p, float(e->xoffset), float(e->yoffset), float(e->xoffset) + cw, float(e->yoffset) + ch,
            float(e->x), float(e->y), float(e->width) / cw, float(e->height) / ch};
    return true;
  }
  // Without page entries each frame has a texture of its own, so the crop is the whole page and
  // the ratio is 1. A frame past texture_count becomes -1 and fails below.
  const int32_t t = s->textures && frame < s->texture_count ? s->textures[frame] : -1;
  TexturePage* p = t >= 0 ? GR_Texture_GetEntry(t) : nullptr;
  if (!p) return false;
  *out = {p, 0, 0, float(p->width), float(p->height), 0, 0, 1, 1};
  return true;
}

// Target edges from source edges: corners and edges keep their size, the centre is scaled.
void TargetEdges(const float c[4], float scale, float t[4]) {
  t[0] = c[0], t[1] = c[1], t[2] = c[1] + (c[2] - c[1]) * scale, t[3] = t[2] + (c[3] - c[2]);
}

// One axis of the grid: source edges c[4] and target edges t[4] (unsigned, from the target's
// corner). A centre whose source size is not positive (the borders fill the frame) keeps no
// width, so that no division by zero reaches a vertex.
float SliceAxis(float size, float low, float high, float target, float c[4], float t[4]) {
  // When the target is too small for both borders, the low one is served first and the high one
  // gets the rest. Borders of 8 and 8 with a target of 12 give 8 and 4; a target of 5 gives 5 and
  // 0.
  const float dl = std::min(target, low);
  const float dh = target < low ? 0 : target < low + high ? target - low : high;
  const float centre = size - low - high;
  // The centre takes what the borders leave. Size 32 with borders of 8 and target 64 gives 48 / 16
  // = 3, source edges 0, 8, 24, 32 and target edges 0, 8, 56, 64.
  const float scale = target < low + high || centre <= 0 ? 0 : (target - low - high) / centre;
  c[0] = 0, c[1] = dl, c[2] = dl + centre, c[3] = c[2] + dh;
  TargetEdges(c, scale, t);
  return scale;
}

// Alpha goes into the top byte, clamped and truncated: 0.5 gives 127.5, stored as 127. Any top
// byte already in `colour` is dropped.
uint32_t ColourWord(uint32_t colour, float alpha) {
  const float a = std::clamp(alpha * 255.0f, 0.0f, 255.0f);
  return uint32_t(a) << 24 | (colour & 0xFFFFFF);
}

// The six corners of a quad (TL, TR, BR, BL) as two triangles, winding kept when mirrored.
constexpr int kSameSign[6] = {0, 1, 2, 2, 3, 0};
// Flipping one axis turns the triangles the other way round; walking the corners in reverse turns
// them back. Flipping both axes needs no change.
constexpr int kMirrored[6] = {0, 3, 2, 2, 1, 0};

}  // namespace

// ---- The tiled cache ----

void NineSlice::AddQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
  // Capacity counts vertices, each with two floats per array. It doubles from at least 1, since
  // doubling 0 would never end: the first quad takes it through 2 and 4 to 8, the second to 16.
  if (cacheCount + 6 > cacheCapacity) {
    int32_t capacity = std::max(cacheCapacity, 1);
    while (capacity < cacheCount + 6) capacity *= 2;
    cachePositions = static_cast<float*>(KV_REALLOC(cachePositions, size_t(capacity) * 2 * sizeof(float)));
    cacheUVs = static_cast<float*>(KV_REALLOC(cacheUVs, size_t(capacity) * 2 * sizeof(float)));
    cacheCapacity = capacity;
  }
  const float px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
  const float pu[4] = {u0, u1, u1, u0}, pv[4] = {v0, v0, v1, v1};
  // Exactly one reversed axis means a mirrored quad; this happens when one of the target sizes is
  // negative.
  const bool same = (x1 >= x0) == (y1 >= y0);
  const int* order = same ? kSameSign : kMirrored;
  for (int i = 0; i < 6; ++i) {
    const int k = order[i];
    cachePositions[2 * cacheCount] = px[k];
    cachePositions[2 * cacheCount + 1] = py[k];
    cacheUVs[2 * cacheCount] = pu[k];
    cacheUVs[2 * cacheCount + 1] = pv[k];
    ++cacheCount;
  }
}

void NineSlice::BuildCache(const CSprite* sprite, int32_t frame, float width, float height) {
  // Sizes are compared with their sign, so 64 and -64 count as different targets. Colour,
  // position, angle and `stretched` are not part of the key because DrawCache applies them on each
  // draw.
  if (!changed && width == cacheWidth && height == cacheHeight && frame == cacheFrame && sprite->index == cacheSprite)
    return;
  changed = false;
  cacheWidth = width, cacheHeight = height, cacheFrame = frame, cacheSprite = sprite->index;
  // Empties the cache but keeps its memory for the quads that follow.
  cacheCount = 0;
  FrameSource src;
  if (!GetFrameSource(sprite, frame, &src)) return;
  const float W = float(sprite->width), H = float(sprite->height);
  // The slicing works on absolute sizes; the sign is multiplied in when a quad is emitted, which
  // mirrors the result about the target's corner.
  const float sx = width < 0 ? -1.0f : 1.0f, sy = height < 0 ? -1.0f : 1.0f;
  float cx[4], tx[4], cy[4], ty[4];
  SliceAxis(W, float(left), float(right), std::fabs(width), cx, tx);
  SliceAxis(H, float(top), float(bottom), std::fabs(height), cy, ty);
  // The sprite origin scaled to the target: an origin of 16 in a sprite 32 wide, drawn 64 wide,
  // becomes 32. DrawCache subtracts it.
  originOffset[0] = W > 0 ? sx * float(sprite->xoffset) * std::fabs(width) / W : 0;
  originOffset[1] = H > 0 ? sy * float(sprite->yoffset) * std::fabs(height) / H : 0;

  // Emits the part of source [a0, a1] x [b0, b1] that lies in the cropped content, placed at
  // target [p0, p1] x [q0, q1] cut by the same fractions; `flipU`/`flipV` mirror the tile.
  auto emit = [&](float a0, float a1, float b0, float b1, float p0, float p1, float q0, float q1, bool flipU,
                  bool flipV) {
    if (a1 <= a0 || b1 <= b0 || p1 <= p0 || q1 <= q0) return;
    const float ca0 = std::max(a0, src.cropLeft), ca1 = std::min(a1, src.cropRight);
    const float cb0 = std::max(b0, src.cropTop), cb1 = std::min(b1, src.cropBottom);
    if (ca1 <= ca0 || cb1 <= cb0) return;
    // Target units per source pixel. Source 0..16 placed at 0..32 gives 2, so with the crop
    // starting at 4 the quad starts at 8 and the cropped-away margin stays empty.
    const float fx = (p1 - p0) / (a1 - a0), fy = (q1 - q0) / (b1 - b0);
    float u0 = src.U(ca0), u1 = src.U(ca1), v0 = src.V(cb0), v1 = src.V(cb1);
    // For a cell 8..24 without cropping, the left side samples 24 and the right side 8.
    if (flipU) {
      // The mirrored tile shows the cell from its other side: cut the source from that side.
      u0 = src.U(a1 - (ca0 - a0)), u1 = src.U(a1 - (ca1 - a0));
    }
    if (flipV) v0 = src.V(b1 - (cb0 - b0)), v1 = src.V(b1 - (cb1 - b0));
    AddQuad(sx * (p0 + (ca0 - a0) * fx), sy * (q0 + (cb0 - b0) * fy), sx * (p0 + (ca1 - a0) * fx),
            sy * (q0 + (cb1 - b0) * fy), u0, v0, u1, v1);
  };

  // In this member function kTop, kLeft and the rest are the Area enumerators, since class scope
  // hides the property-name strings above. Corners are fixed to stretch, and as their source and
  // target sizes match, they come out at their own size.
  const int32_t rowModes[3][3] = {{kStretch, tilemode[kTop], kStretch},
                                  {tilemode[kLeft], tilemode[kCentre], tilemode[kRight]},
                                  {kStretch, tilemode[kBottom], kStretch}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int32_t mode = rowModes[r][c];
      const float a0 = cx[c], a1 = cx[c + 1], b0 = cy[r], b1 = cy[r + 1];
      const float p0 = tx[c], p1 = tx[c + 1], q0 = ty[r], q1 = ty[r + 1];
      if (mode == kHide) continue;
      if (mode == kStretch) {
        emit(a0, a1, b0, b1, p0, p1, q0, q1, false, false);
        continue;
      }
      // Tiles at the cell's source size; a cell with no source pixels adds none.
      const float tw = a1 - a0, th = b1 - b0;
      // Must come before the divisions below, where a zero tile size would give an endless number
      // of tiles.
      if (tw <= 0 || th <= 0 || p1 <= p0 || q1 <= q0) continue;
      const bool repeat = mode == kRepeat || mode == kMirror;
      // Rounded up so that a partial tile fills the remainder: a span of 40 with tiles of 16 takes
      // 3, the last one 8 wide. In kBlankRepeat mode there is one tile and the rest of the cell
      // stays empty.
      const int64_t across = repeat ? int64_t(std::ceil((p1 - p0) / tw)) : 1;
      const int64_t down = repeat ? int64_t(std::ceil((q1 - q0) / th)) : 1;
      for (int64_t j = 0; j < down; ++j)
        for (int64_t i = 0; i < across; ++i) {
          const float x0 = p0 + float(i) * tw, y0 = q0 + float(j) * th;
          const float x1 = std::min(x0 + tw, p1), y1 = std::min(y0 + th, q1);
          const bool flipU = mode == kMirror && (i & 1), flipV = mode == kMirror && (j & 1);
          // Source and target are cut by the same amount, so a partial tile is clipped and not
          // squeezed.
          emit(a0, a0 + (x1 - x0), b0, b0 + (y1 - y0), x0, x1, y0, y1, flipU, flipV);
        }
    }
}

void NineSlice::DrawCache(GPUTexture* texture, uint32_t colourWord, bool stretched, float x, float y, float angle) {
  // Stretched drawings put the target's corner at (x, y), the others put the scaled origin there.
  // Rotation turns about (x, y) in both cases.
  const float ox = stretched ? 0 : originOffset[0], oy = stretched ? 0 : originOffset[1];
  const float rad = angle * 3.1415927f / 180.0f;
  const float c = std::cos(rad), s = std::sin(rad);
  const bool rotate = angle != 0;
  const float z = g_DrawDepth;
  // Rounded down to whole triangles, so that no triangle is split between two batch allocations.
  const int32_t maxTriangles = GR_Batch_MaxVertices() / 3;
  for (int32_t done = 0; done < cacheCount;) {
    const int32_t n = std::min(cacheCount - done, maxTriangles * 3);
    auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, texture, 24, n));
    if (!v) return;
    for (int32_t i = 0; i < n; ++i) {
      const float px = cachePositions[2 * (done + i)] - ox, py = cachePositions[2 * (done + i) + 1] - oy;
      // Positive angles turn counter-clockwise on a screen with y downwards: at 90 degrees the
      // point (1, 0) moves to (0, -1).
      const float wx = rotate ? px * c + py * s : px, wy = rotate ? -px * s + py * c : py;
      v[i] = {x + wx, y + wy, z, colourWord, cacheUVs[2 * (done + i)], cacheUVs[2 * (done + i) + 1]};
    }
    done += n;
  }
}

// ---- The draw ----

bool CSprite::DrawNineSlice(uint32_t colour, int32_t frame, bool stretched, float x, float y, float width,
                            float height, float angle, float alpha) {
  // True here means there was nothing for this routine to draw. False is returned just when the
  // frame's source cannot be found.
  if (type != SPRITE_BITMAP || num_subimages < 1 || !nineslice) return true;
  frame %= num_subimages;
  // The remainder keeps the sign of the frame: -1 with 4 sub-images stays -1 and is moved to 3.
  if (frame < 0) frame += num_subimages;
  FrameSource src;
  if (!GetFrameSource(this, frame, &src)) return false;
  NineSlice& n = *nineslice;
  const uint32_t word = ColourWord(colour, alpha);
  bool tiled = false;
  // One mode other than stretch is enough for the cached path, kHide included, since the direct
  // path below writes all nine cells.
  for (int32_t m : n.tilemode) tiled |= m != NineSlice::kStretch;
  if (tiled) {
    n.BuildCache(this, frame, width, height);
    n.DrawCache(src.page->texture, word, stretched, x, y, angle);
    return true;
  }

  const float W = float(this->width), H = float(this->height);
  const float sx = width < 0 ? -1.0f : 1.0f, sy = height < 0 ? -1.0f : 1.0f;
  float cx[4], tx[4], cy[4], ty[4];
  const float scaleX = SliceAxis(W, float(n.left), float(n.right), std::fabs(width), cx, tx);
  const float scaleY = SliceAxis(H, float(n.top), float(n.bottom), std::fabs(height), cy, ty);
  // The page holds just the cropped pixels, so no edge may sample outside them. With edges 0, 8,
  // 24, 32, a centre scale of 3 and cropLeft = 3, the source becomes 3, 8, 24, 32 and the target
  // 3, 8, 56, 64.
  if (tpes) {
    // Source edges limited to the cropped content; the target edges follow them.
    for (int i = 0; i < 4; ++i) {
      cx[i] = std::max(cx[i], src.cropLeft);
      if (src.cropRight < W) cx[i] = std::min(cx[i], src.cropRight);
      cy[i] = std::max(cy[i], src.cropTop);
      if (src.cropBottom < H) cy[i] = std::min(cy[i], src.cropBottom);
    }
    TargetEdges(cx, scaleX, tx);
    TargetEdges(cy, scaleY, ty);
  }
  const float leftEdge = x - (stretched || W <= 0 ? 0 : sx * float(xoffset) * std::fabs(width) / W);
  const float topEdge = y - (stretched || H <= 0 ? 0 : sy * float(yoffset) * std::fabs(height) / H);
  float gx[16], gy[16], gu[4], gv[4];
  // Neighbouring cells take their corners from one shared grid of 16 points, so their edges match
  // exactly, also when rotated.
  for (int i = 0; i < 4; ++i) gu[i] = src.U(cx[i]), gv[i] = src.V(cy[i]);
  const float rad = angle * 3.1415927f / 180.0f;
  const float c = std::cos(rad), s = std::sin(rad);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      float px = leftEdge + sx * tx[k], py = topEdge + sy * ty[r];
      if (angle != 0) {
        const float dx = px - x, dy = py - y;
        px = x + dx * c + dy * s, py = y - dx * s + dy * c;
      }
      gx[r * 4 + k] = px, gy[r * 4 + k] = py;
    }
  // Nine cells of two triangles each make 54 vertices. Cells without width or height are written
  // too, as triangles that cover nothing.
  auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, src.page->texture, 24, 54));
  if (!v) return true;
  const int* order = (width < 0) == (height < 0) ? kSameSign : kMirrored;
  const float z = g_DrawDepth;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      // Grid points are numbered row by row, four to a row: the cell at r = 1, k = 2 uses 6, 7, 11
      // and 10, in the TL, TR, BR, BL order that the index tables expect.
      const int corner[4] = {r * 4 + k, r * 4 + k + 1, (r + 1) * 4 + k + 1, (r + 1) * 4 + k};
      const float u[4] = {gu[k], gu[k + 1], gu[k + 1], gu[k]}, w[4] = {gv[r], gv[r], gv[r + 1], gv[r + 1]};
      for (int i = 0; i < 6; ++i) {
        const int q = order[i];
        *v++ = {gx[corner[q]], gy[corner[q]], z, word, u[q], w[q]};
      }
    }
  return true;
}

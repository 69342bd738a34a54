// Sprite assets: frames (texture-page entries of the data file, or bitmaps in memory with their
// own textures), the bounding box, collision masks and the per-pixel collision tests, and the
// global sprite table.
//
// Collision masks hold one bit per pixel of the sprite's bounding box: rows of
// ((right - left + 1) + 7) >> 3 bytes from the box's top row, most significant bit leftmost.
// The same layout is used for masks stored in the data file, generated masks and masks decoded
// from run-length data.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/TextureLookup.h"

class AsyncTextureLoad;
class CBitmap32;
class CInstance;
class CObjectBase;
class CSkeletonSprite;
class IImageSource;
class NineSlice;
class Sequence;
class TBitmap;

// Sprite types.
enum : int32_t { SPRITE_BITMAP = 0, SPRITE_SWF = 1, SPRITE_SKELETON = 2, SPRITE_SVG = 3 };
// `collision_kind`.
enum : int32_t { COLLISION_RECTANGLE = 0, COLLISION_PRECISE = 1, COLLISION_ROTATED_RECT = 2, COLLISION_SKELETON = 3 };
// `bbox_mode`.
enum : int32_t { BBOX_AUTOMATIC = 0, BBOX_FULL_IMAGE = 1, BBOX_MANUAL = 2 };
// Mask shapes of mask generation.
enum : int32_t { MASK_PRECISE = 0, MASK_RECTANGLE = 1, MASK_ELLIPSE = 2, MASK_DIAMOND = 3, MASK_SKELETON = 4 };

// A box in floats: a sprite's box in sprite pixels, an instance's box in room coordinates.
struct SpriteBox {
  float left, top, right, bottom;
};

// A corner of a tile: its room position, or its position on the tileset image.
struct TileCorner {
  float x, y;
};

// One generated collision mask.
struct SpriteMask {
  int32_t size;  // bytes
  uint8_t* bits;
};

class CSprite {
 public:
  CSprite();
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  // ---- Record, loading, frames ----
  // Releases everything the sprite holds and returns it to the just-constructed state, except
  // `separate_masks`, `frame_speed` and `frame_type`.
  void Free();
  // One SPRT record at `record`; `base` is the data file of `fileSize` bytes. False with the
  // reason in `error` when a count or offset of the record does not fit the file.
  bool LoadFromChunk(const uint8_t* record, const uint8_t* base, uint64_t fileSize, const char** error = nullptr);
  void LoadStrip(IImageSource* source, bool removeBackground, bool smooth, int32_t frameCount, bool keepAlpha);
  void LoadFromImage(IImageSource* image, bool removeBackground, bool smooth);
  void CreateTextures(bool raw, bool rawFlag = false);
  void CreateTPEs();
  void FreeTextures();
  // The frame's page entry (or, without entries, its texture index) as a pointer-sized value;
  // -1 for vector sprites and sprites without frames.
  intptr_t GetTPE(int32_t frame) const;
  void Assign(const CSprite* source);
  TBitmap* GetFrameImage(int32_t frame) const;
  SpriteBox GetFrameRect(int32_t frame) const;
  void AddFromSprite(const CSprite* source);
  void SetAlphaFromSprite(const CSprite* source);
  // Vector sprite data (assets/Vector.h) read from [data, end); refused data (a console line)
  // leaves the sprite without vector data. LoadSWF is false for a null pointer or refused data.
  bool LoadSWF(const uint8_t* data, const uint8_t* end, int32_t xorigin, int32_t yorigin);
  void LoadSVG(const uint8_t* data, const uint8_t* end, int32_t xorigin, int32_t yorigin, int32_t version);
  // A vector sprite file from the save area or the bundle; on success the sprite becomes type 1.
  bool LoadVectorFile(const char* fileName, int32_t xorigin, int32_t yorigin);
  void FreeSWF();
  void FreeSVG();
  // Vector frames (type 1: a display list with stencil clips; type 3: one shape). Offsets are the
  // origin, the angle in degrees, alpha 0..1; `colour` is 0xBBGGRR.
  void DrawSWF(int32_t frame, uint32_t colour, float xoffset, float yoffset, float x, float y, float xscale,
               float yscale, float angle, float alpha);
  void DrawSVG(int32_t frame, uint32_t colour, float xoffset, float yoffset, float x, float y, float xscale,
               float yscale, float angle, float alpha);

  // ---- Drawing (into the current vertex batch) ----
  // Frames are chosen from a float image index (floored, wrapped); colours are 0xBBGGRR, angles
  // in degrees, alpha 0..1. Sprites outside the view are culled where the draw says so.
  void Draw(uint32_t colour, float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawForInstance(CInstance* instance);
  void DrawSimple(float frame, float x, float y);
  void DrawForInstanceSimple(CInstance* instance);
  void DrawStretched(uint32_t colour, float frame, float x, float y, float width, float height, float alpha);
  void DrawPart(uint32_t colour, float frame, float left, float top, float width, float height, float x, float y,
                float xscale, float yscale, float alpha);
  void DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float frame, float left, float top,
                   float width, float height, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawPos(uint32_t colour, float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
               float y4, float alpha);
  void DrawTiled(bool horizontal, bool vertical, uint32_t colour, float frame, float x, float y, float xscale,
                 float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
  // Vector frames repeated over an area (type 1 and type 3).
  void DrawTiledSWF(bool horizontal, bool vertical, uint32_t colour, int32_t frame, float x, float y, float xscale,
                    float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
  void DrawTiledSVG(bool horizontal, bool vertical, uint32_t colour, int32_t frame, float x, float y, float xscale,
                    float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
  // The nine-slice form of a frame at width x height (negative sizes mirror). `stretched`: the
  // target rectangle starts at (x, y), the origin is not applied. False when the frame's texture
  // cannot be had.
  bool DrawNineSlice(uint32_t colour, int32_t frame, bool stretched, float x, float y, float width, float height,
                     float angle, float alpha);

  // ---- Run-time loading ----
  // Image files (save area, then bundle), "data:" URIs and ".json" skeletons.
  bool LoadFromFile(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                    int32_t xorigin, int32_t yorigin, bool keepAlpha);
  // GIF, PNG, JPEG, DDS or ASTC bytes, told apart by their first bytes.
  bool LoadFromMemory(const uint8_t* bytes, int64_t count, int32_t frames, int32_t collisionKind,
                      bool removeBackground, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
  bool LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, int32_t collisionKind,
                      bool removeBackground, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
  bool LoadFromDDS(const uint8_t* bytes, int64_t count, int32_t collisionKind, int32_t xorigin, int32_t yorigin);
  bool LoadFromASTC(const uint8_t* bytes, int64_t count, int32_t collisionKind, int32_t xorigin, int32_t yorigin);
  bool StartAsyncLoad(const char* path, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch,
                      bool fromBundle);
  // The frames of a decoded asynchronous request (sprite_add_ext).
  bool SetFromAsyncLoad(AsyncTextureLoad* request);
  bool BuildFromAsyncLoad(AsyncTextureLoad* request);
  void LoadFromBitmap(TBitmap* image, int32_t collisionKind, bool removeBackground, bool smooth,
                      bool preload, int32_t xorigin, int32_t yorigin, bool keepAlpha);
  void AddFrameFromBitmap(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha);

  // ---- Masks and boxes ----
  // Mask row stride in bytes and row count for the current box.
  uint32_t MaskStride() const;
  uint32_t MaskRows() const;
  const uint8_t* GetMaskForFrame(int32_t frame) const;
  // Byte size of the mask GetMaskForFrame gives for that frame (0 for none).
  uint32_t GetMaskSizeForFrame(int32_t frame) const;
  bool GenerateBitmaps();
  void GenerateMaskForFrame(const SpriteMask* orMask, SpriteMask* mask, const CBitmap32* bitmap, int32_t kind,
                            uint32_t tolerance) const;
  void CreateCollisionMasks(bool separate, int32_t mode, SpriteBox box, int32_t kind, uint32_t tolerance);
  void RebuildPreciseMasks();
  // RebuildPreciseMasks from each frame's bits of pixels whose alpha is not 0 (StripFrames::alpha).
  void BuildPreciseMasks(const std::vector<std::vector<uint8_t>>& alpha);
  void SetManualBBox(SpriteBox box);
  void SetBBoxMode(int32_t mode);
  void UpdateBoundingBox();
  void UpdateCullRadius();
  SpriteBox GetScaledBBox(float xscale, float yscale) const;
  void SetNineSlice(NineSlice* nineslice);
  void LoadRLEMasks(const uint8_t* const* data, const int32_t* lengths, int32_t frameCount);
  void FreeMasks();

  // ---- Precise collision ----
  // (x, y) in sprite pixels (scale divided out); a null mask is a hit.
  bool MaskHit(const uint8_t* mask, bool floorFlag, float x, float y, float xscale, float yscale) const;
  bool PreciseCollisionSprite(int32_t frame1, const SpriteBox& box1, const CSprite* sprite2, int32_t frame2,
                              const SpriteBox& box2, float x1, float y1, float xscale1, float yscale1, float angle1,
                              float x2, float y2, float xscale2, float yscale2, float angle2) const;
  bool PreciseCollisionSpriteCompat(int32_t frame1, const SpriteBox& box1, const CSprite* sprite2, int32_t frame2,
                                    const SpriteBox& box2, float x1, float y1, float xscale1, float yscale1,
                                    float angle1, float x2, float y2, float xscale2, float yscale2,
                                    float angle2) const;
  bool PreciseCollisionPoint(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale, float yscale,
                             float angle, float px, float py) const;
  bool PreciseCollisionPointCompat(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, int32_t px, int32_t py,
                                   float xscale, float yscale, float angle) const;
  bool PreciseCollisionRectangle(int32_t frame, const SpriteBox& box, const SpriteBox& rect, float x, float y,
                                 float xscale, float yscale, float angle) const;
  bool PreciseCollisionRectangleCompat(int32_t frame, const SpriteBox& box, int32_t x, int32_t y,
                                       const SpriteBox& rect, float xscale, float yscale, float angle) const;
  bool PreciseCollisionEllipse(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, const SpriteBox& ellipse,
                               float xscale, float yscale, float angle) const;
  bool PreciseCollisionLine(int32_t frame, const SpriteBox& box, float x, float y, float xscale, float yscale,
                            float angle, float x1, float y1, float x2, float y2) const;
  bool PreciseCollisionLineCompat(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, int32_t x1, int32_t y1,
                                  int32_t x2, int32_t y2, float xscale, float yscale, float angle) const;
  bool PreciseCollisionTile(int32_t frame, const SpriteBox& box, const TileCorner tile_corners[4],
                            const TileCorner source_corners[4], const uint8_t* tileMask, const CSprite* tileset,
                            float x, float y, float xscale, float yscale, float angle) const;
  static bool TileMaskCollisionRectangle(const CSprite* tileset, const uint8_t* tileMask,
                                         const TileCorner tile_corners[4], const TileCorner source_corners[4],
                                         float left, float top, float right, float bottom);
  static bool TileMaskCollisionEllipse(const CSprite* tileset, const uint8_t* tileMask,
                                       const TileCorner tile_corners[4], const TileCorner source_corners[4],
                                       float left, float top, float right, float bottom);
  static bool TileMaskCollisionLine(const CSprite* tileset, const uint8_t* tileMask, const TileCorner tile_corners[4],
                                    const TileCorner source_corners[4], float x1, float y1, float x2, float y2);

  // ---- Fields ----
  int32_t mask_count = 0;
  SpriteMask* masks = nullptr;
  int32_t bitmap_count = 0;
  CBitmap32** bitmaps = nullptr;
  int32_t texture_count = 0;
  int32_t* textures = nullptr;
  TexturePageEntry** tpes = nullptr;
  CSkeletonSprite* skeleton = nullptr;
  const uint8_t* file_masks = nullptr;  // inside the data file
  char* name = nullptr;                 // the sprite table's name string
  void* swf_items = nullptr;
  void* swf_timeline = nullptr;
  void* svg_shapes = nullptr;
  int32_t svg_shape_count = 0;
  int32_t* svg_frame_shapes = nullptr;
  int32_t svg_frame_count = 0;  // entries of svg_frame_shapes
  Sequence* sequence = nullptr;
  NineSlice* nineslice = nullptr;
  CObjectBase* nineslice_ref = nullptr;
  int32_t swf_item_count = 0;
  int32_t bbox_mode = BBOX_AUTOMATIC;
  float bbox_left = 0, bbox_top = 0, bbox_right = 0, bbox_bottom = 0;
  int32_t num_subimages = 0;
  int32_t width = 1, height = 1;
  int32_t xoffset = 0, yoffset = 0;
  int32_t cull_radius = 0;
  int32_t texture_format = 6;
  int32_t tpe_count = 0;
  int32_t index = -1;
  int32_t file_mask_count = 0;
  float frame_speed = 30.0f;
  int32_t frame_type = 0;
  int32_t type = SPRITE_BITMAP;
  bool from_data_file = false;
  int32_t collision_kind = COLLISION_PRECISE;
  bool masks_owned = false;
  bool transparent = true;
  bool smooth = true;
  bool preload = true;
  bool separate_masks = true;
  bool tpes_owned = false;
  // The pointer list of entries that live in the data file: allocated by this sprite (its
  // length here) while the entries are not. Copies get lists of their own.
  bool tpe_list_owned = false;
  int32_t tpe_list_length = 0;

  // Releases the page entries the sprite owns, or its own list of the data file's entries.
  void FreePageEntries();

  // ---- Frames kept on their textures ----
  // A run-time sprite's frames may be "parked": their pixels then live only on the sprite's
  // textures (one per frame, each width x height), with no bitmaps (bitmaps null, bitmap_count 0)
  // and each frame's box of pixels whose alpha is not 0 in frame_bounds. Whatever reads the
  // frames' pixels takes them back from the textures first (SpriteFramesHeld) and parks them
  // again after; the result is what the same code gives a sprite that kept its bitmaps.
  bool frames_parked = false;
  std::vector<SpriteBox> frame_bounds;
  // Frames that exist as bitmaps, now or parked.
  bool HasFrameBitmaps() const { return bitmap_count != 0 || frames_parked; }
  // Parks the frames when every one is a width x height bitmap whose texture reads back as the
  // same pixels; `bounds` (one per frame), when known, saves their scan. True when parked.
  bool ParkFrames(const std::vector<SpriteBox>* bounds = nullptr);
  // The parked frames as bitmaps again, read back from their textures; false when one cannot be
  // read (the frames stay parked).
  bool UnparkFrames();
  // Frame i of a parked sprite read back from its texture (a new bitmap), or null.
  CBitmap32* ReadParkedFrame(int32_t frame) const;

 private:
  void FreeBitmaps();
  bool HasNineSliceEnabled() const;
};

// While it lives a sprite's parked frames are bitmaps again; they are parked again when it goes
// (for a sprite still fit to be parked: the frames' bitmaps may have changed and their textures
// been made again meanwhile).
class SpriteFramesHeld {
 public:
  explicit SpriteFramesHeld(const CSprite* sprite)
      : m_sprite(const_cast<CSprite*>(sprite)), m_parked(sprite && sprite->frames_parked) {
    if (m_parked) m_sprite->UnparkFrames();
  }
  ~SpriteFramesHeld() {
    if (m_parked) m_sprite->ParkFrames();
  }
  SpriteFramesHeld(const SpriteFramesHeld&) = delete;
  SpriteFramesHeld& operator=(const SpriteFramesHeld&) = delete;

 private:
  CSprite* m_sprite;
  bool m_parked;
};

// A solid tile (no mask) against an ellipse given by its box, and against a segment.
bool Tile_CollisionEllipse(const TileCorner tile_corners[4], float left, float top, float right, float bottom);
bool Tile_CollisionLine(const TileCorner tile_corners[4], float x1, float y1, float x2, float y2);

// ---- Sprite table ----
void Sprite_Init();
// The SPRT chunk. False (after a load error) when a record does not fit the file.
bool Sprite_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize);
void Sprite_CreateAllTextures();
void Sprite_FreeAll();
// Null when the index is negative, at or beyond the count, or the slot is empty.
CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
int32_t Sprite_Count();
// The slots as the argument readers check them (null = empty slot).
void* const* Sprite_Slots();
const char* Sprite_GetName(int32_t index);  // "<undefined>" for a missing sprite
int32_t Sprite_Find(const char* name);      // -1 when absent
int32_t Sprite_CountUsed();
void Sprite_ListIndices(std::vector<int32_t>& out);
int32_t Sprite_New(const char* name);
bool Sprite_Delete(int32_t index);
int32_t Sprite_Duplicate(int32_t index);
// Takes back the slot an add just made (the table shrinks when it is the last one).
void Sprite_RemoveLast(int32_t index);
// An empty slot gets a new empty sprite (named as the slot was, or "__newsprite<index>").
void Sprite_Refill(int32_t index);
bool Sprite_AssignIndex(int32_t destination, int32_t source);

// ---- Run-time sprites ----
// A new sprite from an image file, a "data:" URI or a URL (filled when the download completes);
// its index or -1.
int32_t Sprite_Add(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   int32_t xorigin, int32_t yorigin, bool placeholder = false);
bool Sprite_Replace(int32_t index, const char* path, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, int32_t xorigin, int32_t yorigin);
// Decoded on job workers; the game hears of the outcome through an Image Loaded event.
int32_t Sprite_AddExt(const char* path, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch);
int32_t Sprite_MakePlaceholder(int32_t index);
// Instances of the current room whose collision sprite is this one recompute their boxes.
void Sprite_MarkInstancesDirty(int32_t index);
// Installs the texture load manager's sprite hooks.
void Sprite_InstallAsyncLoad();
// The instance whose sprite is being drawn (skeleton sprites read its animation), or null.
extern CInstance* g_pCurrentDrawInstance;
// Whether an address is a page entry some sprite holds.
bool Sprite_IsKnownEntry(int64_t address);
// Culling of a sphere against the current view frustum: false when wholly outside.
bool Sprite_SphereVisible(float x, float y, float z, float radius);

// Largest distance from the origin to a frame corner, each rounded up.
int32_t Sprite_CullRadius(int32_t xoffset, int32_t yoffset, int32_t width, int32_t height);
// A texture of the frame's pixels, as a sprite makes one for each of its frames (-1 for none).
int32_t Sprite_FrameTexture(const CBitmap32* bitmap);
// The frame bitmap of a bitmap sprite read back from its texture page, or null.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);
// value itself when range <= 0 or 0 <= value < range, else wrapped into [0, range).
float WrapFloat(float value, float range);
// Fills the sprite fields of the built-in variables' asset services.
void Sprite_InstallAssetServices();

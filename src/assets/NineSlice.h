// A sprite's nine-slice settings: four borders cut each frame into a 3 x 3 grid whose corners
// keep their pixel size while the edges and the centre stretch (mode 0), repeat (1), repeat
// with every second tile mirrored (2), show one tile at its own size (3) or hide (4) when the
// sprite is drawn at another size. Scripts see it as a "NineSlice" struct with six properties.
//
// Tiled drawings are built once per (target size, frame, sprite, settings) into a cache of
// positions and texture coordinates and replayed with a translation or rotation per draw.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

class CSprite;
struct GPUTexture;

constexpr int32_t OBJECT_KIND_NINESLICE = 20;

class NineSlice : public CObjectBase {
 public:
  enum Area { kLeft, kTop, kRight, kBottom, kCentre };
  enum Mode { kStretch, kRepeat, kMirror, kBlankRepeat, kHide };
  // The 40-byte record: int32 left, top, right, bottom, enabled, then five tile modes.
  static constexpr uint32_t kRecordSize = 40;

  NineSlice();
  ~NineSlice() override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  // Rebuilds the tiled cache when the settings, target size, frame or sprite changed.
  void BuildCache(const CSprite* sprite, int32_t frame, float width, float height);
  // Writes the cached triangles into the batch.
  void DrawCache(GPUTexture* texture, uint32_t colourWord, bool stretched, float x, float y, float angle);

  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  int32_t tilemode[5] = {};
  bool changed = true;

  float cacheWidth = 0, cacheHeight = 0;
  int32_t cacheSprite = -1;
  int32_t cacheFrame = -1;
  float originOffset[2] = {};
  int32_t cacheCapacity = 0, cacheCount = 0;
  float* cachePositions = nullptr;  // pairs, relative to the draw point
  float* cacheUVs = nullptr;        // pairs

 private:
  void FreeCache();
  void AddQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1);
};

NineSlice* NineSlice_Create();
// The property routines of the script struct (getter: index in args[0]; setter: value, index).
void NineSlice_GetProperty(const char* name, NineSlice* slice, RValue* result, int32_t index);
void NineSlice_SetProperty(const char* name, NineSlice* slice, const RValue* value, int32_t index);

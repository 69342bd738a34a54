// Animation curves: named sets of channels, each a list of points with an interpolation type.
// Curves come from the data file's curve chunk (the table g_AnimCurves), are embedded in the
// keyframes of real, colour and audio-effect tracks, or are owned by tracks. Here are the
// objects, the table and the loaders; baking and evaluation build on these fields.
#pragma once
#include <cstdint>
#include <vector>

#include "sequence/SequenceObject.h"

class SequenceReader;

// A class's script property rows, in the order scripts see them.
struct SequenceClassTable {
  const ClassMember* rows;
  int count;
};
SequenceClassTable CurvePoint_Properties();
SequenceClassTable AnimationCurveChannel_Properties();
SequenceClassTable AnimationCurve_Properties();

class CurvePoint final : public SequenceObjectBase {
 public:
  CurvePoint();
  float posx = 0, value = 0;
  float inHandle[2] = {0, 0};   // Bezier handles as offsets from the point
  float outHandle[2] = {0, 0};
};

class AnimationCurveChannel final : public SequenceObjectBase {
 public:
  AnimationCurveChannel();
  ~AnimationCurveChannel() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void RefreshStamp() override;

  // The value at x (clamped to 0..1), read from the baked polyline by a bisection and a blend.
  float Evaluate(float x);
  // Bakes when the channel is not baked or a point changed since the last bake; the point scan
  // runs at most once per counter value.
  void EnsureBaked();
  // Rebuilds the polyline from the points by type; the pairs stay allocated between bakes.
  void Bake();
  // Marks the polyline stale (after a change of type, iterations or the point list).
  void Unbake() { bakedCount = 0; }

  char* name = nullptr;  // owned
  int32_t type = 0;      // 0 linear, 1 Catmull-Rom, 2 Bezier; anything else bakes as linear
  int32_t iterations = 16;
  std::vector<CurvePoint*> points;
  // The baked polyline: empty until the channel is baked.
  int32_t bakedCount = 0, bakedCapacity = 0;
  float* bakedPoints = nullptr;  // owned (x, y) pairs

 private:
  void AppendBaked(float x, float y);
  void BakeCatmullRom();
  void BakeBezier();
};

class AnimationCurve final : public SequenceObjectBase {
 public:
  AnimationCurve();
  ~AnimationCurve() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void RefreshStamp() override;
  void FreeContents(bool keepSmallMap) override;
  void ReleaseExtraRefs() override;

  // Reads an embedded curve record (no name) at the reader's position. With intoTable the curve
  // takes a slot of g_AnimCurves (AnimCurve_Create); otherwise only the caller refers to it.
  // Null when the record is bad (the reader then holds the error).
  static AnimationCurve* Load(SequenceReader& reader, bool intoTable);
  // Reads `count` channel records into the curve.
  bool LoadChannels(SequenceReader& reader, int32_t count);

  int32_t assetIndex = -1;
  char* name = nullptr;  // owned
  std::vector<AnimationCurveChannel*> channels;
  bool fromAsset = false;

 private:
  // Leaves g_AnimCurves when the curve is an entry of it.
  void LeaveTable();
};

// The curve table: slots by asset index, null for an empty slot.
struct AnimCurveTable {
  int32_t count = 0;  // live entries
  std::vector<AnimationCurve*> items;
  int32_t Size() const { return int32_t(items.size()); }
};
extern AnimCurveTable g_AnimCurves;

// A new empty curve in the first empty slot (the table doubles when full); null when none.
AnimationCurve* AnimCurve_Create();
bool AnimCurve_Exists(int32_t index);
AnimationCurve* AnimCurve_Get(const AnimCurveTable& table, int32_t index);
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_Find(const char* name);
void AnimCurve_GetIndices(std::vector<int32_t>& out);
bool AnimCurve_IsInTable(const CObjectBase* object);
// Destroys every curve of the table and empties it.
void AnimCurve_FreeAll();

// The curve chunk: the table of asset curves. False (the file is refused) on a bad record.
bool ACRV_Load(const uint8_t* payload, uint32_t length);

// The timelines of an animation: keyed values of bones and slots, attachment switches, draw
// orders and user events. Internal to the kit.
#pragma once
#include <initializer_list>

#include "skeleton/Skeleton.h"

namespace skel {

struct Timeline {
  virtual ~Timeline() = default;
  bool isEvent = false;  // event timelines fire; the others pose
  // Poses at `time` blended by alpha; `last` is the time of the previous apply.
  virtual void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
                     float alpha) const = 0;
};

// Keys of `values` floats with a curve from each key to the next.
struct CurveTimeline : Timeline {
  enum : uint8_t { Linear = 0, Stepped = 1, Bezier = 2 };
  CurveTimeline(size_t frames, int32_t valueCount);
  void SetFrame(size_t frame, float time, std::initializer_list<float> values);
  void SetFrame(size_t frame, float time, const float* values);  // valueCount floats
  void SetStepped(size_t frame) { curves[frame] = Stepped; }
  void SetBezier(size_t frame, float cx1, float cy1, float cx2, float cy2);
  // The values at `time` into out (valueCount floats).
  void ValuesAt(float time, float* out) const;

  int32_t valueCount;
  std::vector<float> times, values;
  std::vector<uint8_t> curves;
  std::vector<float> bezier;  // cx1, cy1, cx2, cy2 per frame

 private:
  float CurvePercent(size_t frame, float percent) const;
};

struct BoneTimeline : CurveTimeline {
  enum { Rotate, Translate, Scale, Shear };
  BoneTimeline(size_t frames, int32_t count) : CurveTimeline(frames, count) {}
  int mode = Rotate;
  int32_t bone = 0;
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

struct ColorTimeline : CurveTimeline {
  ColorTimeline(size_t frames, int32_t count) : CurveTimeline(frames, count) {}
  int32_t slot = 0;
  bool two = false;  // light colour and dark colour
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

// The vertices of one vertex attachment (mesh, bounding box or clipping polygon) keyed over
// time: each key holds the whole deform (see Slot::deform), so valueCount is its length.
struct DeformTimeline : CurveTimeline {
  DeformTimeline(size_t frames, int32_t count) : CurveTimeline(frames, count) {}
  int32_t slot = 0;
  const VertexAttachment* attachment = nullptr;
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

// An IK constraint's mix and softness (curved) and its bend direction, compress and stretch
// (stepped): values mix, softness, bend direction, compress, stretch per key.
struct IkConstraintTimeline : CurveTimeline {
  explicit IkConstraintTimeline(size_t frames, int32_t count = 5) : CurveTimeline(frames, count) {}
  int32_t constraint = 0;
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

// A transform constraint's rotate, translate, scale and shear mixes.
struct TransformConstraintTimeline : CurveTimeline {
  explicit TransformConstraintTimeline(size_t frames, int32_t count = 4) : CurveTimeline(frames, count) {}
  int32_t constraint = 0;
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

// A path constraint's position, spacing, or rotate and translate mixes.
struct PathConstraintTimeline : CurveTimeline {
  enum { Position, Spacing, Mix };
  PathConstraintTimeline(size_t frames, int32_t count) : CurveTimeline(frames, count) {}
  int mode = Position;
  int32_t constraint = 0;
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

struct AttachmentTimeline : Timeline {
  int32_t slot = 0;
  std::vector<float> times;
  std::vector<std::string> names;  // "" clears the slot
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

struct DrawOrderTimeline : Timeline {
  std::vector<float> times;
  std::vector<std::vector<int32_t>> orders;  // empty: the setup order
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

struct EventTimeline : Timeline {
  EventTimeline() { isEvent = true; }
  std::vector<std::unique_ptr<Event>> events;  // in key order
  // Fires the keys in (last, time]; the animation wraps looping times before calling.
  void Apply(Skeleton& skeleton, float last, float time, std::vector<const Event*>* events,
             float alpha) const override;
};

}  // namespace skel

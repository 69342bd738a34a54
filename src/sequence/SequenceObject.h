// The base of every object of the sequence family (sequences, tracks, keyframes, keyframe
// stores and payloads, curves, channels, points): a collector object with two change stamps.
//
// The stamps let caches (baked curve channels, a curve track's point lists) be rebuilt only when
// their source changed: `changeStamp` is the counter value of the object's last change,
// `scanStamp` the counter value at which the object last looked at its children. Both come from
// one process-wide counter, so "newer than" is a plain integer comparison.
//
// Ownership: while the collector owns objects (g_GCEnabled) an owner never deletes what it
// refers to; the collector frees each object once nothing reaches it, so every class marks what
// it holds. With the collector off, owners delete what they own.
#pragma once
#include <cstdint>

#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"

// Object kinds of the sequence family.
constexpr int32_t OBJECT_KIND_SEQUENCE = 8;
constexpr int32_t OBJECT_KIND_SEQUENCE_INSTANCE = 9;
constexpr int32_t OBJECT_KIND_SEQUENCE_TRACK = 10;
constexpr int32_t OBJECT_KIND_ANIMCURVE = 11;
constexpr int32_t OBJECT_KIND_ANIMCURVE_CHANNEL = 12;
constexpr int32_t OBJECT_KIND_CURVE_POINT = 13;
constexpr int32_t OBJECT_KIND_KEYFRAME_STORE = 14;
constexpr int32_t OBJECT_KIND_KEYFRAME = 15;
constexpr int32_t OBJECT_KIND_KEYFRAME_DATA = 16;
constexpr int32_t OBJECT_KIND_SEQUENCE_EVAL_NODE = 18;

// The change-stamp counter; every construction and every Touch takes the next value.
extern int32_t g_SequenceStampCounter;

class SequenceObjectBase : public CObjectBase {
 public:
  SequenceObjectBase();
  ~SequenceObjectBase() override;
  SequenceObjectBase(const SequenceObjectBase&) = delete;
  SequenceObjectBase& operator=(const SequenceObjectBase&) = delete;

  // Brings changeStamp up to date with the object's children; the classes with children say how.
  virtual void RefreshStamp() {}
  // Whether the object (or, after a refresh, a child) changed after `stamp`. The children are
  // looked at once per counter value at most.
  bool IsNewerThan(int32_t stamp) {
    if (scanStamp < g_SequenceStampCounter) {
      RefreshStamp();
      scanStamp = g_SequenceStampCounter;
    }
    return stamp < changeStamp;
  }
  void Touch() { changeStamp = g_SequenceStampCounter++; }

  int32_t changeStamp;
  int32_t scanStamp;
};

// Whether owners leave what they drop to the collector.
inline bool Sequence_CollectorOwnsObjects() { return g_GCEnabled; }

// Drops an owned object: deleted when the collector does not own objects, else left to it.
template <class T>
void Sequence_DropOwned(T*& object) {
  if (object && !Sequence_CollectorOwnsObjects()) delete object;
  object = nullptr;
}

// Marks a referenced object from its container during a collection (null is skipped).
inline void Sequence_Mark(CObjectBase* object, CObjectBase* container) {
  if (object) GC_MarkObject(object, false, container);
}

// Copies a text into memory the receiving object owns (null stays null).
char* Sequence_CopyText(const char* text);

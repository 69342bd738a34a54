// Gestures: presses of mouse button 1 on the ten pointing devices (touches here) become tap,
// double tap, drag, flick, pinch and rotate events (event type 13, numbers 0..12) for the
// instances under the gesture's point, and their global forms (64..76) for every instance whose
// object has them, with event_data holding a ds_map of the gesture's details. Thresholds are in
// inches through the display's pixels per inch.
#pragma once
#include <cstdint>

enum GestureEventNumber : int32_t {
  kGestureTap = 0, kGestureDoubleTap, kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick,
  kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd, kGestureRotateStart,
  kGestureRotating, kGestureRotateEnd, kGestureEventCount
};
constexpr int32_t kGestureGlobalOffset = 64;
constexpr int32_t kEventGesture = 13;

struct GestureSettings {
  int64_t dragTime = 160000;  // microseconds
  float dragDistance = 0.1f;  // inches
  float flickSpeed = 2.0f;    // inches per second
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45.0f;  // degrees
  float pinchAngleAway = 45.0f;
  float opposedAngle = 45.0f;
  int64_t rotateTime = 160000;
  float rotateAngle = 5.0f;  // degrees
  bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// The per-frame step (the mouse-and-gesture stage of Update).
void Gesture_Step();
// Deletes every touch, recogniser and pending event (destroying their maps).
void Gesture_Clear();
// The 22 gesture_* built-ins.
void RegisterFunctions_Gesture();

// The clock the step reads (microseconds); tests put their own in. Null restores the real one.
using GestureClockFn = int64_t (*)();
void Gesture_SetClock(GestureClockFn clock);
// Forgets the answer to "does any object have a gesture event" (it is worked out at the next step).
void Gesture_ResetEventCheck();

/*
 * Turns the held state and position of the pointing devices into gesture events for instances.
 * Each Gesture_Step samples the touches, updates the recognisers, delivers the events they queued,
 * drops finished recognisers and then looks for new gestures. One finger passes along a chain: a
 * touch-down recogniser hands over to a released or a drag one, and the released one may start a
 * double tap. Pairs of touches are tested for pinch and rotation from their samples. Global lists
 * own the touches, recognisers and events; two-finger recognisers refer to touches by id.
 */
#include "io/Gesture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "builtins/Torvik_Functions.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/Time.h"
#include "graphics/GuiState.h"
#include "graphics/Window.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "io/IO_Main.h"
#include "instance/Motion.h"
#include "room/Camera.h"
#include "runner/RunnerSeam.h"
#include "vm/Variable_Services.h"

// As used here, times are in microseconds, distances in inches and angles in degrees.
GestureSettings g_GestureSettings;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = 57.29578f;
// RotateQualifies has to walk back over rotateTime, so this bounds that time: at 60 steps a
// second, 64 samples cover about 1.05 seconds.
constexpr int kHistory = 64;
// Instances drawn in view space and in GUI space are hit-tested in their own space.
constexpr uint32_t kViewSpaceFlag = 0x2000000, kGuiSpaceFlag = 0x4000000;

int64_t RealClock() { return Time_GetMicroseconds(); }
GestureClockFn g_Clock = RealClock;

float g_DpiX = 1, g_DpiY = 1;

// ---- Coordinate spaces ----
//
// A window point becomes a room point through the view under it (or through the recogniser's
// own view, once it has one), as the mouse position does.

void ScreenToRoom(float wx, float wy, float* rx, float* ry) {
  int32_t x = 0, y = 0;
  GR_Window_ScreenToRoom(int32_t(wx), int32_t(wy), &x, &y, true);
  *rx = float(x);
  *ry = float(y);
}
void ViewToRoom(int32_t view, float wx, float wy, float* rx, float* ry) {
  int32_t x = 0, y = 0;
  if (!GR_Window_ViewToRoom(view, int32_t(wx), int32_t(wy), &x, &y, true)) return ScreenToRoom(wx, wy, rx, ry);
  *rx = float(x);
  *ry = float(y);
}
int32_t FindViewAt(float wx, float wy) { return GR_Window_FindViewAt(int32_t(wx), int32_t(wy)); }
// The point as instances on a view's UI layer are placed: the room point relative to the camera
// of the view under it (the room point itself where no view is).
void ScreenToViewSpace(float wx, float wy, float* vx, float* vy) {
  ScreenToRoom(wx, wy, vx, vy);
  const int32_t view = FindViewAt(wx, wy);
  if (view < 0) return;
  if (const CCamera* camera = CCameraManager::GetCamera(g_GraphicsWindow.slots[view].cameraId)) {
    *vx -= camera->GetViewX();
    *vy -= camera->GetViewY();
  }
}

// A gesture that has settled on a view keeps using it, even when the finger moves over another
// one; -1 means none was found so far.
void RoomPoint(int32_t view, float wx, float wy, float* rx, float* ry) {
  if (view >= 0) ViewToRoom(view, wx, wy, rx, ry);
  else ScreenToRoom(wx, wy, rx, ry);
}

float Inches(float dx, float dy) {
  const float x = dx / g_DpiX, y = dy / g_DpiY;
  return std::sqrt(x * x + y * y);
}

// The angle of (dx, dy) from the downward axis: acos(dy / length), or 2 pi minus that to the left.
float AngleOf(float dx, float dy) {
  const float length = std::sqrt(dx * dx + dy * dy);
  // The clamp keeps rounding from pushing acos out of its domain. Equal points would give 0 / 0,
  // so callers first check that they differ. (1, 0) gives pi / 2 and (-1, 0) gives 3 pi / 2.
  float a = std::acos(std::clamp(dy / length, -1.0f, 1.0f));
  return dx < 0 ? 2 * kPi - a : a;
}

// The signed change between two angles in 0..2 pi: a difference above pi goes the other way
// round (minus 2 pi), and so does one below -pi (plus 2 pi), so a turn through the reference
// direction reads as the small step it is.
float AngleStep(float angle, float previous) {
  // From 6.2 to 0.1 the raw difference is -6.1, which becomes about 0.18.
  float d = angle - previous;
  if (d > kPi) d -= 2 * kPi;
  else if (d < -kPi) d += 2 * kPi;
  return d;
}

// ---- Touches ----

struct Sample {
  int64_t time;
  int32_t rawX, rawY;
  float x, y;    // inches
  float vx, vy;  // inches per second
};

// One press of one device. first is set once and is the origin for pinch movement, while ring
// holds the latest samples.
struct GestureTouch {
  int32_t device, id;
  Sample first;
  Sample ring[kHistory];
  int32_t write = 0, count = 0;
  bool released = false;
  int64_t releaseTime = -1;

  // The i-th newest sample (0 the newest); i < count.
  const Sample& Back(int32_t i) const { return ring[(write - 1 - i + 2 * kHistory) % kHistory]; }
  void Add(int64_t now, int32_t x, int32_t y) {
    Sample s{now, x, y, float(x) / g_DpiX, float(y) / g_DpiY, 0, 0};
    if (count > 0) {
      const Sample& p = Back(0);
      const float dt = float(now - p.time) / 1000000.0f;
      if (dt > 0) s.vx = (s.x - p.x) / dt, s.vy = (s.y - p.y) / dt;
    }
    ring[write] = s;
    write = (write + 1) % kHistory;
    if (count < kHistory) ++count;  // a full ring drops its oldest sample
  }
};

std::vector<GestureTouch*> g_Touches;
// Ids are not reused, so a recogniser holding the id of a deleted touch finds null and not a later
// press.
int32_t g_NextTouchId = 0;

GestureTouch* FindTouch(int32_t id) {
  for (GestureTouch* t : g_Touches)
    if (t->id == id) return t;
  return nullptr;
}

// ---- Pending events ----

struct GestureEvent {
  int32_t number;
  // Owned by the pending event; it stays alive after dispatch until the next step or Gesture_Clear
  // destroys it.
  int32_t map;
  std::vector<int32_t> instances;
};
std::vector<GestureEvent> g_Events;

// Adds the ids of the instances under the window point whose objects have gesture event n.
void InstancesUnder(float wx, float wy, int32_t n, std::vector<int32_t>* list) {
  // The GUI flag wins over the view flag when both are set. Recognisers call this several times on
  // one list for different events, so ids already present are skipped.
  float rx, ry, gx, gy, vx, vy;
  ScreenToRoom(wx, wy, &rx, &ry);
  WindowToGUI(wx, wy, &gx, &gy);
  ScreenToViewSpace(wx, wy, &vx, &vy);
  const int64_t pass = Instance_NewPass();
  Instance_ForEachWithEvent(kEventGesture, n, pass, [&](CInstance* i) {
    const uint32_t f = i->m_InstanceFlags;
    const bool hit = f & kGuiSpaceFlag    ? i->CollisionPoint(true, gx, gy)
                     : f & kViewSpaceFlag ? i->CollisionPoint(true, vx, vy)
                                          : i->CollisionPoint(true, rx, ry);
    if (hit && std::find(list->begin(), list->end(), i->m_ID) == list->end()) list->push_back(i->m_ID);
  });
}

void Post(int32_t number, int32_t map, std::vector<int32_t> instances) {
  g_Events.push_back({number, map, std::move(instances)});
}

void DestroyEvents() {
  for (GestureEvent& e : g_Events)
    if (e.map >= 0) DestroyDsMap(e.map, true);
  g_Events.clear();
}

// Instances are looked up again by id because an earlier handler may have removed them, and
// HasEvent is checked because a drag or pinch list mixes instances that have different events of
// the group. The global form of the event goes out wherever the point is.
void Dispatch(const GestureEvent& e) {
  g_EventData = e.map;
  const int64_t pass = Instance_NewPass();
  for (int32_t id : e.instances) {
    CInstance* i = Instance_Find(id);
    if (!i || (i->m_InstanceFlags & IFLAG_NOT_LIVE) || i->m_CreateCounter > pass || !i->m_pObject ||
        !i->m_pObject->HasEvent(kEventGesture, e.number))
      continue;
    PerformEventInstance(i, i, kEventGesture, e.number);
  }
  Instance_ForEachWithEvent(kEventGesture, e.number + kGestureGlobalOffset, pass, [&](CInstance* i) {
    PerformEventInstance(i, i, kEventGesture, e.number + kGestureGlobalOffset);
  });
  g_EventData = -1;
}

// ---- Recognisers ----

enum Kind : int32_t { kTouchDown = 0, kReleased, kDoubleTap, kDrag, kPinch, kRotate };

class GestureRecognizer;
std::vector<GestureRecognizer*> g_Recognizers;
int32_t g_NextGestureId = 0;

// Base of the state machines. An Update that is done sets subState to -1 and leaves the deletion
// to Gesture_Step, so it can still create its successor.
class GestureRecognizer {
 public:
  GestureRecognizer(Kind k, int64_t now) : id(g_NextGestureId++), kind(k), startTime(now), lastUpdate(now) {}
  virtual ~GestureRecognizer() = default;
  virtual void Update(int64_t now) = 0;
  virtual bool UsesDevice(int32_t device) const = 0;
  virtual bool UsesTouch(int32_t) const { return false; }
  virtual int32_t TouchCount() const { return 1; }
  virtual void Sample(int64_t now) = 0;

  int32_t id;
  Kind kind;
  std::vector<int32_t> instances;
  int32_t subState = 0;  // -1: finished
  // lastUpdate is written after Update returns, so inside Update it is still the time of the step
  // before, or of creation.
  int64_t startTime, lastUpdate;
};

class OneFinger : public GestureRecognizer {
 public:
  OneFinger(Kind k, int64_t now, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
      : GestureRecognizer(k, now), device(d), curX(cx), curY(cy), prevX(cx), prevY(cy), startX(sx), startY(sy) {}
  bool UsesDevice(int32_t d) const override { return d == device; }
  bool Held() const { return IO_MouseButtonDown(1, device); }
  // Once the finger is up nothing changes, so release events report the last held position and the
  // last movement stays available for the flick speed.
  void Sample(int64_t) override {
    if (!Held()) return;
    prevX = curX, prevY = curY;
    curX = g_IOInputState.rawX[device], curY = g_IOInputState.rawY[device];
    moveX = curX - prevX, moveY = curY - prevY;
    if (view == -1) view = FindViewAt(float(curX), float(curY));
  }
  // The distance is that of the latest step, not the total from the start, so a slow creep turns
  // into a drag by time.
  bool MovedTooFar(int64_t now) const {
    return now - startTime > g_GestureSettings.dragTime || Inches(float(moveX), float(moveY)) > g_GestureSettings.dragDistance;
  }
  // The 20-entry map from the point P, the previous point Q and the start point.
  int32_t BuildEventMap(int32_t px, int32_t py, int32_t qx, int32_t qy) const {
    // The diff values are P minus Q, and all three points go through the same view. The
    // viewstartpos entries hold room coordinates.
    float rpx, rpy, rqx, rqy, gpx, gpy, gqx, gqy, rsx, rsy, gsx, gsy;
    RoomPoint(view, float(px), float(py), &rpx, &rpy);
    RoomPoint(view, float(qx), float(qy), &rqx, &rqy);
    RoomPoint(view, float(startX), float(startY), &rsx, &rsy);
    WindowToGUI(float(px), float(py), &gpx, &gpy);
    WindowToGUI(float(qx), float(qy), &gqx, &gqy);
    WindowToGUI(float(startX), float(startY), &gsx, &gsy);
    const int32_t map = DsMap_New();
    const std::pair<const char*, double> entries[] = {
        {"gesture", id},        {"touch", device},       {"posX", rpx},           {"posY", rpy},
        {"rawposX", px},        {"rawposY", py},         {"guiposX", gpx},        {"guiposY", gpy},
        {"diffX", rpx - rqx},   {"diffY", rpy - rqy},    {"rawdiffX", px - qx},   {"rawdiffY", py - qy},
        {"guidiffX", gpx - gqx}, {"guidiffY", gpy - gqy}, {"rawstartposX", startX}, {"rawstartposY", startY},
        {"guistartposX", gsx},  {"guistartposY", gsy},   {"viewstartposX", rsx},  {"viewstartposY", rsy}};
    for (const auto& [key, value] : entries) DsMap_AddReal(map, key, value);
    return map;
  }
  // An event at the current point (or another) with the instances under it that have it.
  void Event(int32_t number, int32_t px, int32_t py, int32_t qx, int32_t qy, double tapCount = -1) const {
    const int32_t map = BuildEventMap(px, py, qx, qy);
    if (tapCount >= 0) DsMap_AddReal(map, "tapcount", tapCount);
    std::vector<int32_t> list;
    InstancesUnder(float(px), float(py), number, &list);
    Post(number, map, std::move(list));
  }

  int32_t device;
  int32_t view = -1;
  int32_t curX, curY, prevX, prevY, startX, startY;
  int32_t moveX = 0, moveY = 0;
  int32_t tapCount = 0;
};

// Appending may move the vector while a recogniser in it is updating; the elements are pointers,
// so the running object stays put.
template <class R, class... Args>
void Create(Args... args) {
  g_Recognizers.push_back(new R(args...));
}

class DragRecognizer final : public OneFinger {
 public:
  DragRecognizer(int64_t now, int32_t d, int32_t x, int32_t y) : OneFinger(kDrag, now, d, x, y, x, y) {}
  void Update(int64_t now) override {
    Sample(now);
    if (subState == 0) {
      // The instances under the start point are collected once for all four events, so dragging
      // goes on reaching them after the finger has left them.
      for (int32_t n : {kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick})
        InstancesUnder(float(startX), float(startY), n, &instances);
      Post(kGestureDragStart, BuildEventMap(startX, startY, startX, startY), instances);
      subState = 1;
      return;
    }
    if (Held()) {
      if (curX != prevX || curY != prevY) Post(kGestureDragging, BuildEventMap(curX, curY, prevX, prevY), instances);
      return;
    }
    // The release speed from the last movement, each axis truncated to whole pixels per second.
    const double seconds = double(now - lastUpdate) / 1000000.0;
    // curX and prevX still hold the last two held positions. A move of 10 pixels in a step of
    // 20000 microseconds is 500 pixels per second, or 5 inches per second at 100 dpi.
    const float vx = seconds > 0 ? float(int64_t(double(curX - prevX) / seconds)) : 0;
    const float vy = seconds > 0 ? float(int64_t(double(curY - prevY) / seconds)) : 0;
    const bool flick = Inches(vx, vy) > g_GestureSettings.flickSpeed;
    const int32_t map = BuildEventMap(curX, curY, prevX, prevY);
    DsMap_AddReal(map, "isflick", flick ? 1 : 0);
    Post(kGestureDragEnd, map, instances);
    if (flick) {
      InstancesUnder(float(curX), float(curY), kGestureFlick, &instances);
      Post(kGestureFlick, BuildEventMap(curX, curY, prevX, prevY), instances);
    }
    subState = -1;
  }
};

// Follows the second press of a possible double tap until it is let go, held too long or moved too
// fast.
class DoubleTapRecognizer final : public OneFinger {
 public:
  DoubleTapRecognizer(int64_t now, int32_t d, int32_t x, int32_t y) : OneFinger(kDoubleTap, now, d, x, y, x, y) {}
  void Update(int64_t now) override {
    Sample(now);
    if (!Held()) {
      Event(kGestureDoubleTap, curX, curY, prevX, prevY);
      subState = -1;
    } else if (MovedTooFar(now)) {
      // Without tap counting the first tap was held back until now, so it is posted here and the
      // press goes on as a drag. With counting, ReleasedRecognizer has posted it and starts the
      // drag itself.
      if (!g_GestureSettings.tapCount) {
        Create<DragRecognizer>(now, device, startX, startY);
        Event(kGestureTap, startX, startY, prevX, prevY, 1);
      }
      subState = -1;
    }
  }
};

// Waits after a release for another press. Without tap counting the single tap is delayed until
// doubleTapTime has passed, because it may still become a double tap; with counting each tap is
// posted at once, and three quick taps give counts 1, 2 and 3 plus one double tap after the
// second.
class ReleasedRecognizer final : public OneFinger {
 public:
  ReleasedRecognizer(int64_t now, int32_t d, int32_t cx, int32_t cy, int32_t sx, int32_t sy)
      : OneFinger(kReleased, now, d, cx, cy, sx, sy) {}
  bool NearStart() const { return Inches(float(curX - startX), float(curY - startY)) < g_GestureSettings.doubleTapDistance; }
  void Update(int64_t now) override {
    Sample(now);
    const bool inTime = now - startTime <= g_GestureSettings.doubleTapTime;
    if (!g_GestureSettings.tapCount) {
      if (inTime && !Held()) return;
      if (inTime && NearStart()) {
        Create<DoubleTapRecognizer>(now, device, curX, curY);
      } else {
        // Too late or too far away: the tap stands alone. A press already down is then unclaimed,
        // and Gesture_Step gives it a new TouchDownRecognizer in the same step.
        Event(kGestureTap, curX, curY, prevX, prevY, 1);
      }
      subState = -1;
      return;
    }
    switch (subState) {
      case 0:
        tapCount = 1;
        Event(kGestureTap, curX, curY, prevX, prevY, 1);
        startTime = now;
        subState = 1;
        break;
      // State 1 waits for the next press and state 2 for its release. startTime restarts at each
      // change, so doubleTapTime is measured from the last release and dragTime from the last
      // press.
      case 1:
        if (!inTime) {
          subState = -1;
        } else if (Held()) {
          if (NearStart()) {
            startTime = now;
            subState = 2;
            if (tapCount == 1) Create<DoubleTapRecognizer>(now, device, curX, curY);
          } else {
            subState = -1;
          }
        }
        break;
      case 2:
        if (Held()) {
          if (MovedTooFar(now)) {
            Create<DragRecognizer>(now, device, startX, startY);
            subState = -1;
          }
        } else {
          ++tapCount;
          Event(kGestureTap, curX, curY, prevX, prevY, tapCount);
          startTime = now;
          subState = 1;
        }
        break;
    }
  }
};

// The first stage of a press that no recogniser is using. It passes on the original press point,
// which later stages use as their start.
class TouchDownRecognizer final : public OneFinger {
 public:
  TouchDownRecognizer(int64_t now, int32_t d, int32_t x, int32_t y) : OneFinger(kTouchDown, now, d, x, y, x, y) {}
  void Update(int64_t now) override {
    Sample(now);
    if (!Held()) {
      Create<ReleasedRecognizer>(now, device, curX, curY, startX, startY);
      subState = -1;
    } else if (MovedTooFar(now)) {
      Create<DragRecognizer>(now, device, startX, startY);
      subState = -1;
    }
  }
};

// Works on touch ids because Gesture_Step deletes the touches themselves. A touch is kept through
// the step in which it is released, so the ending event can still read both last positions.
class TwoFinger : public GestureRecognizer {
 public:
  TwoFinger(Kind k, int64_t now, int32_t a, int32_t b) : GestureRecognizer(k, now), touch1(a), touch2(b) {}
  bool UsesDevice(int32_t d) const override {
    const GestureTouch* a = FindTouch(touch1);
    const GestureTouch* b = FindTouch(touch2);
    return (a && a->device == d) || (b && b->device == d);
  }
  bool UsesTouch(int32_t t) const override { return t == touch1 || t == touch2; }
  int32_t TouchCount() const override { return 2; }
  void Sample(int64_t) override {}

  // Finds both touches; false when either is gone or released (the gesture has ended).
  bool Touches(const GestureTouch** a, const GestureTouch** b) const {
    *a = FindTouch(touch1);
    *b = FindTouch(touch2);
    return *a && *b && !(*a)->released && !(*b)->released && (*a)->count > 0 && (*b)->count > 0;
  }
  static bool Moved(const GestureTouch* t) {
    return t->count >= 2 && (t->Back(0).rawX != t->Back(1).rawX || t->Back(0).rawY != t->Back(1).rawY);
  }
  // The 23-entry map: both touches, the centre (midpoint or pivot) and two values.
  int32_t BuildEventMap(const char* centre, const char* first, double a, const char* second, double b) const {
    // A touch that is gone reports device -1 and position 0. The centre is the one stored by Begin
    // and does not follow the fingers.
    const GestureTouch* t[2] = {FindTouch(touch1), FindTouch(touch2)};
    const int32_t map = DsMap_New();
    auto add = [&](const std::string& key, double v) { DsMap_AddReal(map, key.c_str(), v); };
    add("gesture", id);
    add("touch1", t[0] ? t[0]->device : -1);
    add("touch2", t[1] ? t[1]->device : -1);
    for (int k = 0; k < 2; ++k) {
      const std::string n = std::to_string(k + 1);
      const float px = t[k] && t[k]->count ? float(t[k]->Back(0).rawX) : 0;
      const float py = t[k] && t[k]->count ? float(t[k]->Back(0).rawY) : 0;
      float rx, ry, gx, gy;
      RoomPoint(view, px, py, &rx, &ry);
      WindowToGUI(px, py, &gx, &gy);
      add("posX" + n, rx), add("posY" + n, ry), add("rawposX" + n, px), add("rawposY" + n, py);
      add("guiposX" + n, gx), add("guiposY" + n, gy);
    }
    float rx, ry, gx, gy;
    RoomPoint(view, midX, midY, &rx, &ry);
    WindowToGUI(midX, midY, &gx, &gy);
    const std::string c = centre;
    add(c + "X", rx), add(c + "Y", ry), add("raw" + c + "X", midX), add("raw" + c + "Y", midY);
    add("gui" + c + "X", gx), add("gui" + c + "Y", gy);
    add(first, a);
    add(second, b);
    return map;
  }
  // Fixes centre, view and receiving instances for the life of the gesture; both touches need at
  // least one sample, which Touches has checked.
  void Begin(const GestureTouch* a, const GestureTouch* b, std::initializer_list<int32_t> numbers) {
    midX = float(a->Back(0).rawX + b->Back(0).rawX) / 2;
    midY = float(a->Back(0).rawY + b->Back(0).rawY) / 2;
    for (int32_t n : numbers) InstancesUnder(midX, midY, n, &instances);
    view = FindViewAt(midX, midY);
  }

  int32_t touch1, touch2;
  float midX = 0, midY = 0;
  int32_t view = -1;
};

// Reports changes in the distance between two touches as scales. Starting at 2 inches, with 3 at
// the last change and 3.3 now, relative is 1.1 and absolute 1.65, posted as a pinch out.
class PinchRecognizer final : public TwoFinger {
 public:
  PinchRecognizer(int64_t now, int32_t a, int32_t b) : TwoFinger(kPinch, now, a, b) {}
  int32_t Map(double relative, double absolute) const {
    return BuildEventMap("midpoint", "relativescale", relative, "absolutescale", absolute);
  }
  void Update(int64_t) override {
    const GestureTouch *a, *b;
    const bool live = Touches(&a, &b);
    if (subState == 0) {
      if (!live) {
        subState = -1;
        return;
      }
      Begin(a, b, {kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd});
      startDistance = previousDistance = Distance(a, b);
      Post(kGesturePinchStart, Map(1, 1), instances);
      subState = 1;
      return;
    }
    if (!live) {
      Post(kGesturePinchEnd, Map(1, 1), instances);
      subState = -1;
      return;
    }
    if (!Moved(a) && !Moved(b)) return;
    const float d = Distance(a, b);
    if (!(previousDistance > 0)) return;
    const double relative = d / previousDistance;
    const double absolute = startDistance > 0 ? d / startDistance : 1;
    previousDistance = d;
    // A relative scale of exactly 1, as when both fingers move in parallel, posts nothing.
    if (relative > 1) Post(kGesturePinchOut, Map(relative, absolute), instances);
    else if (relative < 1) Post(kGesturePinchIn, Map(relative, absolute), instances);
  }
  static float Distance(const GestureTouch* a, const GestureTouch* b) {
    return Inches(float(b->Back(0).rawX - a->Back(0).rawX), float(b->Back(0).rawY - a->Back(0).rawY));
  }
  float startDistance = 0, previousDistance = 0;
};

// Reports the turning of the line between two touches. Steps are summed, so the absolute angle can
// go past 360 degrees, and the end event carries that total.
class RotateRecognizer final : public TwoFinger {
 public:
  RotateRecognizer(int64_t now, int32_t a, int32_t b) : TwoFinger(kRotate, now, a, b) {}
  int32_t Map(double relative, double absolute) const {
    return BuildEventMap("pivot", "relativeangle", relative, "absoluteangle", absolute);
  }
  static bool Apart(const GestureTouch* a, const GestureTouch* b) {
    return a->Back(0).x != b->Back(0).x || a->Back(0).y != b->Back(0).y;
  }
  static float Angle(const GestureTouch* a, const GestureTouch* b) {
    return AngleOf(b->Back(0).x - a->Back(0).x, b->Back(0).y - a->Back(0).y);
  }
  void Update(int64_t) override {
    const GestureTouch *a, *b;
    const bool live = Touches(&a, &b);
    if (subState == 0) {
      if (!live) {
        subState = -1;
        return;
      }
      Begin(a, b, {kGestureRotating, kGestureRotateStart, kGestureRotateEnd});
      if (Apart(a, b)) startAngle = previousAngle = Angle(a, b);
      Post(kGestureRotateStart, Map(0, 0), instances);
      subState = 1;
      return;
    }
    if (!live) {
      Post(kGestureRotateEnd, Map(0, accumulated * kDegrees), instances);
      subState = -1;
      return;
    }
    if (!Apart(a, b)) return;
    const float angle = Angle(a, b);
    if (angle == previousAngle) return;
    const float d = AngleStep(angle, previousAngle);
    accumulated += d;
    previousAngle = angle;
    Post(kGestureRotating, Map(d * kDegrees, accumulated * kDegrees), instances);
  }
  float startAngle = 0, previousAngle = 0, accumulated = 0;
};

// ---- Two-finger detection ----

// A pair already taken: a recogniser of that kind uses both, or any two-finger one uses one.
bool PairTaken(const GestureTouch* a, const GestureTouch* b, Kind kind) {
  // While A and B pinch, they may also start rotating, but A with C is refused for both kinds.
  for (const GestureRecognizer* r : g_Recognizers) {
    if (r->TouchCount() != 2 || r->subState == -1) continue;
    const bool ua = r->UsesTouch(a->id), ub = r->UsesTouch(b->id);
    if ((ua && ub && r->kind == kind) || ua != ub) return true;
  }
  return false;
}

void Movement(const GestureTouch* t, float* mx, float* my) {
  *mx = *my = 0;
  if (t->count == 0) return;
  *mx = t->Back(0).x - t->first.x;
  *my = t->Back(0).y - t->first.y;
}

bool PinchQualifies(const GestureTouch* a, const GestureTouch* b) {
  const GestureSettings& g = g_GestureSettings;
  float m1x, m1y, m2x, m2y;
  Movement(a, &m1x, &m1y);
  Movement(b, &m2x, &m2y);
  const float l1 = std::sqrt(m1x * m1x + m1y * m1y), l2 = std::sqrt(m2x * m2x + m2y * m2y);
  if (!(l1 > g.pinchDistance || l2 > g.pinchDistance)) return false;
  float ux = b->Back(0).x - a->Back(0).x, uy = b->Back(0).y - a->Back(0).y;
  const float ul = std::sqrt(ux * ux + uy * uy);
  if (ul > 0) ux /= ul, uy /= ul;
  else ux = uy = 0;
  // T and A are cosine limits. c1 and c2 are 1 when a finger moves straight at the other and -1
  // when it moves straight away, so with both angles at 45 degrees a value above 0.707 or below
  // -0.707 qualifies.
  const float T = std::cos(g.pinchAngleTowards / kDegrees), A = -std::cos(g.pinchAngleAway / kDegrees);
  auto c1 = [&] { return (m1x / l1) * ux + (m1y / l1) * uy; };
  auto c2 = [&] { return -((m2x / l2) * ux + (m2y / l2) * uy); };
  auto outside = [&](float c) { return c > T || c < A; };
  // A finger that has hardly moved has no usable direction, so the moving one decides alone.
  if (l1 < 0.001f || l2 < 0.001f) return l2 >= 0.001f ? outside(c2()) : outside(c1());
  // When both have moved, the directions must be nearly opposite: with opposedAngle at 45 the
  // cosine has to be under -0.707, which rules out two fingers sliding together.
  const float opposed = (m1x / l1) * (m2x / l2) + (m1y / l1) * (m2y / l2);
  if (!(opposed < -std::cos(g.opposedAngle / kDegrees))) return false;
  return outside(c1()) || outside(c2());
}

// Walks back through both histories from the newest samples, adding up the turn of the line
// between the touches. It qualifies when the turn kept one direction back to rotateTime ago and is
// larger than rotateAngle.
bool RotateQualifies(const GestureTouch* a, const GestureTouch* b, int64_t now) {
  if (a->count == 0 || b->count == 0) return false;
  const int64_t horizon = now - g_GestureSettings.rotateTime;
  int32_t i1 = 0, i2 = 0;  // back from the newest
  float sum = 0, previous = 0;
  bool started = false;
  for (;;) {
    const Sample &s1 = a->Back(i1), &s2 = b->Back(i2);
    const float dx = s2.x - s1.x, dy = s2.y - s1.y;
    if (dx != 0 || dy != 0) {
      const float angle = AngleOf(dx, dy);
      if (!started) {
        started = true;
      } else {
        const float d = AngleStep(angle, previous);
        if ((sum > 0 && sum + d < 0) || (sum < 0 && sum + d > 0)) break;  // stop before a sign change
        sum += d;
      }
      previous = angle;
    }
    if (s1.time < horizon && s2.time < horizon) break;
    // The newer of the two samples steps back, or both when their times are equal, which keeps the
    // pair close in time.
    const int32_t n1 = s1.time >= s2.time ? i1 + 1 : i1, n2 = s2.time >= s1.time ? i2 + 1 : i2;
    if (n1 >= a->count || n2 >= b->count) break;  // a history ran out
    i1 = n1, i2 = n2;
  }
  const int64_t ended = std::min(a->Back(i1).time, b->Back(i2).time);
  // Running backwards flips the sign of sum, so its size is what counts. A walk stopped by a
  // change of direction or a short history before either touch reached the horizon fails here.
  return ended <= horizon && std::fabs(sum) > g_GestureSettings.rotateAngle / kDegrees;
}

// A new recogniser is visible to PairTaken at once, so a third finger cannot claim a touch from a
// pair made in the same pass. Its start event follows in the next step.
void DetectPairs(int64_t now) {
  std::vector<GestureTouch*> live;
  for (GestureTouch* t : g_Touches)
    if (!t->released) live.push_back(t);
  for (size_t i = 0; i < live.size(); ++i)
    for (size_t j = i + 1; j < live.size(); ++j)
      if (!PairTaken(live[i], live[j], kPinch) && PinchQualifies(live[i], live[j]))
        Create<PinchRecognizer>(now, live[i]->id, live[j]->id);
  for (size_t i = 0; i < live.size(); ++i)
    for (size_t j = i + 1; j < live.size(); ++j)
      if (!PairTaken(live[i], live[j], kRotate) && RotateQualifies(live[i], live[j], now))
        Create<RotateRecognizer>(now, live[i]->id, live[j]->id);
}

// Whether any object has a gesture event: worked out once, then kept.
int g_AnyGestureEvent = -1;

// Both the instance and the global form of each event count. The answer is cached, so
// Gesture_ResetEventCheck must be called when the objects' events change.
bool AnyGestureEvent() {
  if (g_AnyGestureEvent < 0) {
    g_AnyGestureEvent = 0;
    for (int32_t n = 0; n < kGestureEventCount; ++n)
      if (Object_EventList(kEventGesture, n).count > 0 ||
          Object_EventList(kEventGesture, n + kGestureGlobalOffset).count > 0)
        g_AnyGestureEvent = 1;
  }
  return g_AnyGestureEvent == 1;
}

}  // namespace

// The order matters: touches come first because two-finger recognisers read them, and finished
// recognisers are removed before free devices are looked for. A single time value serves the whole
// step, so its comparisons agree.
void Gesture_Step() {
  if (!AnyGestureEvent()) return;
  DestroyEvents();
  const int64_t now = g_Clock();
  g_DpiX = float(std::max(1, Device_GetDpiX()));
  g_DpiY = float(std::max(1, Device_GetDpiY()));

  // Touches: released ones go, the others follow their device or end.
  for (size_t i = 0; i < g_Touches.size();) {
    GestureTouch* t = g_Touches[i];
    if (t->released) {
      delete t;
      g_Touches.erase(g_Touches.begin() + long(i));
      continue;
    }
    if (!IO_MouseButtonDown(1, t->device)) {
      // No sample is added on release, so the newest one remains the last held position.
      t->released = true;
      t->releaseTime = now;
    } else {
      t->Add(now, g_IOInputState.rawX[t->device], g_IOInputState.rawY[t->device]);
    }
    ++i;
  }
  for (int32_t d = 0; d < kIODevices; ++d) {
    if (!IO_MouseButtonDown(1, d)) continue;
    bool has = false;
    for (const GestureTouch* t : g_Touches) has = has || (t->device == d && !t->released);
    if (has) continue;
    auto* t = new GestureTouch();
    t->device = d;
    t->id = g_NextTouchId++;
    t->Add(now, g_IOInputState.rawX[d], g_IOInputState.rawY[d]);
    t->first = t->Back(0);
    g_Touches.push_back(t);
  }

  // Recognisers made during the pass join its end and are updated in it too.
  for (size_t i = 0; i < g_Recognizers.size(); ++i) {
    g_Recognizers[i]->Update(now);
    g_Recognizers[i]->lastUpdate = now;
  }
  // Handlers run while this list is being walked, so they must not lead to Post or Gesture_Clear.
  for (const GestureEvent& e : g_Events) Dispatch(e);
  std::erase_if(g_Recognizers, [](GestureRecognizer* r) {
    if (r->subState != -1) return false;
    delete r;
    return true;
  });
  // A finger still down whose recogniser has just finished is picked up again here as a fresh
  // touch-down.
  for (int32_t d = 0; d < kIODevices; ++d) {
    if (!IO_MouseButtonDown(1, d)) continue;
    bool used = false;
    for (const GestureRecognizer* r : g_Recognizers) used = used || r->UsesDevice(d);
    if (!used) Create<TouchDownRecognizer>(now, d, g_IOInputState.rawX[d], g_IOInputState.rawY[d]);
  }
  DetectPairs(now);
}

// Drops unfinished gestures without posting end events. The id counters and the cached event check
// are kept.
void Gesture_Clear() {
  for (GestureRecognizer* r : g_Recognizers) delete r;
  g_Recognizers.clear();
  DestroyEvents();
  for (GestureTouch* t : g_Touches) delete t;
  g_Touches.clear();
}

// The clock must count in microseconds; null restores the real one.
void Gesture_SetClock(GestureClockFn clock) { g_Clock = clock ? clock : RealClock; }
void Gesture_ResetEventCheck() { g_AnyGestureEvent = -1; }

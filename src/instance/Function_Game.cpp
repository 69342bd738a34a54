// The game unit's built-ins. Motion: move the calling instance to a random free place, to a grid,
// towards a point, until contact, out of overlap, with bouncing, wrapping at the room's edges and
// with sliding collision; set and add motion vectors; measure distances; start and end paths.
#include "instance/Function_Game.h"

#include <cmath>
#include <cstdint>

#include "builtins/BuiltinResult.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/text/Random.h"
#include "foundation/values/ArrayRef.h"
#include "assets/Sprite.h"
#include "instance/Collision.h"
#include "instance/Instance.h"
#include "instance/InstanceIterator.h"
#include "instance/Motion.h"
#include "instance/Path.h"
#include "room/Room.h"
#include "vm/Code_Function.h"
#include "vm/VMArith.h"
#include "vm/VM_Args.h"

namespace {

using builtins::Real;

// Each built-in answers through result, and an early return leaves result as the caller set it.
#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Self as an instance, or null for a struct or no self.
CInstance* Self(CInstance* self) { return AsInstance(self); }

// The box is computed lazily, so this must run before any read of m_BBoxLeft and its siblings;
// otherwise they may describe an earlier position.
void RefreshBox(CInstance* i) {
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) i->ComputeBoundingBox(true);
}

// A float range as Random_IntMod's int32, saturated.
int32_t RangeOf(float span) {
  // The negated test also catches NaN, which becomes 0; converting an out-of-range float to int32
  // would be undefined.
  if (!(span > -2147483648.0f)) return span != span ? 0 : INT32_MIN;
  if (!(span < 2147483648.0f)) return INT32_MAX;
  return int32_t(span);
}

// A point within a range of `span` whole steps above `minimum`. A range of 0 (the box fills the
// room on that axis) keeps the minimum: the generator's raw output would land far outside.
float RandomIn(float minimum, float span) {
  // The draw is made even for a range of 0, so each attempt of F_MoveRandom calls the generator
  // exactly twice.
  const int32_t range = RangeOf(span);
  const uint32_t draw = Random_IntMod(range);
  return range == 0 ? minimum : minimum + float(draw);
}

// Tries up to 100 random places and takes the first free one. If none is free, the instance stays
// where it was.
KV_ROUTINE(F_MoveRandom) {
  CInstance* i = Self(self);
  if (!i || !Run_Room) return;
  const float width = float(Run_Room->width), height = float(Run_Room->height);
  const int32_t hsnap = QZGI32(args, 0), vsnap = QZGI32(args, 1);
  float minX = 0, maxX = width, minY = 0, maxY = height;
  if (Sprite_Exists(i->m_SpriteIndex) || Sprite_Exists(i->m_MaskIndex)) {
    // Keep the whole bounding box inside the room.
    RefreshBox(i);
    // The limits are for the origin, not the box. With x 50, a box from 40 to 60 and a room 640
    // wide, minX is 10 and maxX is 630.
    minX = std::nearbyint(i->m_X - i->m_BBoxLeft);
    maxX = std::nearbyint(i->m_X + width - i->m_BBoxRight);
    minY = std::nearbyint(i->m_Y - i->m_BBoxTop);
    maxY = std::nearbyint(i->m_Y + height - i->m_BBoxBottom);
  }
  for (int32_t attempt = 0; attempt < 100; ++attempt) {
    float rx = RandomIn(minX, maxX - minX);
    float ry = RandomIn(minY, maxY - minY);
    // Snapping goes down to the grid line: 45 with a snap of 32 gives 32. A snap of 0 or less
    // leaves the axis alone and avoids dividing by zero.
    if (hsnap > 0) rx = float(hsnap) * std::floor(rx / float(hsnap));
    if (vsnap > 0) ry = float(vsnap) * std::floor(ry / float(vsnap));
    if (Collision_PlaceFree(i, rx, ry)) {
      i->SetPosition(rx, ry);
      return;
    }
  }
}

KV_ROUTINE(F_PlaceSnapped) {
  CInstance* i = Self(self);
  const double hsnap = QZGR(args, 0), vsnap = QZGR(args, 1);
  // The answer 0 is written first, so every early return below means "not snapped".
  Real(result, 0);
  if (!i) return;
  const double x = i->m_X, y = i->m_Y;
  // Measures the gap to the nearest grid line on either side: with a snap of 32, 63.9995 passes as
  // 64, while 63.9 fails by 0.1. A snap of 0 or less skips the axis.
  if (hsnap > 0 && std::fabs(x - hsnap * std::nearbyint(x / hsnap)) >= 0.001) return;
  if (vsnap > 0 && std::fabs(y - vsnap * std::nearbyint(y / vsnap)) >= 0.001) return;
  Real(result, 1);
}

KV_ROUTINE(F_MoveSnap) {
  CInstance* i = Self(self);
  const float hsnap = QZGF(args, 0), vsnap = QZGF(args, 1);
  if (!i) return Foundation_RaiseError("current self is not an instance");
  Motion_MoveSnap(i, hsnap, vsnap);
}

KV_ROUTINE(F_MoveTowardsPoint) {
  CInstance* i = Self(self);
  const float x = QZGF(args, 0), y = QZGF(args, 1), speed = QZGF(args, 2);
  if (!i) return Foundation_RaiseError("current self is not an instance");
  Motion_MoveTowardsPoint(i, x, y, speed);
}

// Shared body of the solid and all variants, which differ only in solidOnly.
void MoveContact(CInstance* self, RValue* args, bool solidOnly) {
  CInstance* i = Self(self);
  const float direction = QZGF(args, 0), maxdist = QZGF(args, 1);
  if (!i) return Foundation_RaiseError("current self is not an instance");
  Motion_MoveContact(i, solidOnly, direction, maxdist);
}
KV_ROUTINE(F_MoveContactSolid) { MoveContact(self, args, true); }
KV_ROUTINE(F_MoveContactAll) { MoveContact(self, args, false); }

void MoveOutside(CInstance* self, RValue* args, bool solidOnly) {
  CInstance* i = Self(self);
  const float direction = QZGF(args, 0), maxdist = QZGF(args, 1);
  if (!i) return Foundation_RaiseError("current self is not an instance");
  Motion_MoveOutside(i, solidOnly, direction, maxdist);
}
KV_ROUTINE(F_MoveOutsideSolid) { MoveOutside(self, args, true); }
KV_ROUTINE(F_MoveOutsideAll) { MoveOutside(self, args, false); }

void MoveBounce(CInstance* self, RValue* args, bool solidOnly) {
  CInstance* i = Self(self);
  const bool advanced = QZGB(args, 0);
  if (!i) return Foundation_RaiseError("current self is not an instance");
  Motion_MoveBounce(i, advanced, solidOnly);
}
KV_ROUTINE(F_MoveBounceSolid) { MoveBounce(self, args, true); }
KV_ROUTINE(F_MoveBounceAll) { MoveBounce(self, args, false); }

// ---- move_and_collide ----

bool Given(int argc, RValue* args, int32_t index) {
  // The count is tested first so that args is not read past its end. An explicit undefined counts
  // as absent, which lets a script skip one option and still give a later one.
  return argc > index && RValue_Kind(&args[index]) != VALUE_UNDEFINED;
}

// One obstacle can block several probes of the same move, so a reference already listed is not
// added again.
void AppendOnce(ArrayRef* a, int64_t reference) {
  const int32_t n = ArrayRef_Length(a);
  for (int32_t k = 0; k < n; ++k) {
    const RValue* v = ArrayRef_Item(a, k);
    if (RValue_Kind(v) == VALUE_REF && v->v64 == reference) return;
  }
  ScriptArray_Resize(a, n + 1);
  *ArrayRef_Item(a, n) = {{.v64 = reference}, 0, VALUE_REF};
}

// Bounds the total travel from the starting point on each axis. A negative maximum means no limit
// and 0 pins the axis; x0 100 with maxX 5 allows 95 to 105.
struct Limits {
  float x0, y0, maxX, maxY;
  float ClampX(float x) const { return maxX >= 0 ? std::fmin(std::fmax(x, x0 - maxX), x0 + maxX) : x; }
  float ClampY(float y) const { return maxY >= 0 ? std::fmin(std::fmax(y, y0 - maxY), y0 + maxY) : y; }
};

// Cuts the move into equal steps. Each step is tried straight ahead, and if blocked, with growing
// sideways shifts; the references of what was hit are returned in an array.
KV_ROUTINE(F_MoveAndCollide) {
  CInstance* i = Self(self);
  if (!i) return Foundation_RaiseError("Error:: move_and_collide::current self is not an instance");
  ArrayRef* hits = ArrayRef_New();
  // Stored before any other exit, so a script gets an array even when nothing moves. Later appends
  // through hits reach the same array.
  result = {{.pArray = hits}, 0, VALUE_ARRAY};
  const float dx = QZGF(args, 0), dy = QZGF(args, 1);
  int32_t iterations = 4;
  float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
  if (argc >= 4 && Given(argc, args, 3)) iterations = QZGI32(args, 3);
  // The offsets count only when both positions are passed, and so do the limits below; a fifth
  // argument alone is ignored.
  if (argc >= 6) {
    if (Given(argc, args, 4)) xoff = QZGF(args, 4);
    if (Given(argc, args, 5)) yoff = QZGF(args, 5);
  }
  if (argc >= 8) {
    if (Given(argc, args, 6)) maxX = QZGF(args, 6);
    if (Given(argc, args, 7)) maxY = QZGF(args, 7);
  }
  RValue& target = args[2];
  // Self and other are replaced in the argument slot by the instance's id, since the collision
  // calls below take only target. An other that is no instance becomes -4, which ends the call
  // with an empty array.
  if (RValue_Kind(&target) == VALUE_REAL) {
    if (target.val == -1) target.val = i->m_ID;
    else if (target.val == -2) target.val = AsInstance(other) ? AsInstance(other)->m_ID : -4;
    if (target.val == -4) return;
  }
  const Limits limits = {i->m_X, i->m_Y, maxX, maxY};
  // An instance that already overlaps the target at its start does not move, and that overlap is
  // not listed.
  int64_t met = Collision_InstancePlaceAny(i, target, i->m_X, i->m_Y);
  if (met >= 0) return;
  const double epsilon = g_VMCompareEpsilon;
  // Leaves before the division by len, which would be zero for a zero vector.
  if (std::fabs(dx) < epsilon && std::fabs(dy) < epsilon) return;
  float ox = 0, oy = 0;
  const bool slide = xoff != 0 || yoff != 0;
  if (slide) {
    const float l = std::sqrt(xoff * xoff + yoff * yoff);
    ox = xoff / l, oy = yoff / l;
  }
  const float len = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / len, uy = dy / len;
  // For dx 6, dy 8 and 4 iterations, len is 10, the direction is (0.6, 0.8) and step is 2.5.
  const float step = len / float(iterations);
  float remaining = len;
  for (int32_t n = 0; n < iterations; ++n) {
    float s = step;
    // A wide slide below can use up more than one step, so the last piece may be shorter than
    // step, or nothing may be left.
    if (remaining < step) {
      if (remaining <= 0) return;
      s = remaining;
    }
    const float cx = limits.ClampX(i->m_X + s * ux), cy = limits.ClampY(i->m_Y + s * uy);
    met = Collision_InstancePlaceAny(i, target, cx, cy);
    if (met < 0) {
      i->SetPosition(cx, cy);
      // The whole step counts as spent even if a limit shortened it.
      remaining -= s;
      continue;
    }
    AppendOnce(hits, met);
    bool moved = false;
    // Each k pushes further sideways. The bound shrinks with the passes: with 4 iterations the
    // first pass tries up to 4 shifts, the last only 1.
    for (int32_t k = 1; !moved && k <= iterations - n; ++k) {
      // The factor is 1/√2. At k = 1 the forward and a perpendicular unit vector add up to length
      // √2, so the slide is again s long.
      const float fk = float(k), h = s * 0.70710677f;
      float candidates[2][2];
      int32_t count;
      if (slide) {
        candidates[0][0] = i->m_X + h * (ux + fk * ox), candidates[0][1] = i->m_Y + h * (uy + fk * oy);
        count = 1;
      } else {
        // The two candidates lie on either side of the direction. Moving right, (1, 0), the first
        // goes to smaller y and the second to larger y; the first wins if both are free.
        candidates[0][0] = i->m_X + h * (ux + fk * uy), candidates[0][1] = i->m_Y + h * (uy - fk * ux);
        candidates[1][0] = i->m_X + h * (ux - fk * uy), candidates[1][1] = i->m_Y + h * (uy + fk * ux);
        count = 2;
      }
      for (int32_t c = 0; c < count; ++c) {
        const float px = limits.ClampX(candidates[c][0]), py = limits.ClampY(candidates[c][1]);
        met = Collision_InstancePlaceAny(i, target, px, py);
        if (met >= 0) {
          AppendOnce(hits, met);
          continue;
        }
        i->SetPosition(px, py);
        // A wider slide costs more: with s 2.5 and k 3 it takes 7.5. The rest may fall below zero,
        // which ends the loop on the next pass.
        remaining -= s * fk;
        moved = true;
        break;
      }
    }
    if (!moved) return;
  }
}

KV_ROUTINE(F_MoveWrap) {
  CInstance* i = Self(self);
  const bool horizontal = QZGB(args, 0), vertical = QZGB(args, 1);
  const float margin = QZGF(args, 2);
  if (!i || !Run_Room) return;
  const float width = float(Run_Room->width), height = float(Run_Room->height);
  float x = i->m_X, y = i->m_Y;
  if (horizontal) {
    // The shift is the room plus both margins. With width 640 and margin 16, x -20 becomes 652,
    // still within the far limit of 656, so the second test does not send it back.
    if (x < -margin) x = x + width + 2 * margin;
    if (x > width + margin) x = x - width - 2 * margin;
  }
  if (vertical) {
    if (y < -margin) y = y + height + 2 * margin;
    if (y > height + margin) y = y - height - 2 * margin;
  }
  i->SetPosition(x, y);
}

KV_ROUTINE(F_MotionSet) {
  CInstance* i = Self(self);
  const float direction = QZGF(args, 0), speed = QZGF(args, 1);
  if (!i) return;
  i->SetDirection(direction);
  i->SetSpeed(speed);
}

KV_ROUTINE(F_MotionAdd) {
  CInstance* i = Self(self);
  const float direction = QZGF(args, 0), speed = QZGF(args, 1);
  if (i) i->AddMotion(direction, speed);
}

// Measures to the bounding box, not the origin, and gives 0 inside it. For a box from 10 to 20 on
// both axes, the point (23, 24) has gaps 3 and 4, so the distance is 5.
KV_ROUTINE(F_DistanceToPoint) {
  CInstance* i = Self(self);
  const double x = QZGR(args, 0), y = QZGR(args, 1);
  Real(result, 0);
  if (!i) return;
  RefreshBox(i);
  const double dx = x < i->m_BBoxLeft ? x - i->m_BBoxLeft : x > i->m_BBoxRight ? x - i->m_BBoxRight : 0;
  const double dy = y < i->m_BBoxTop ? y - i->m_BBoxTop : y > i->m_BBoxBottom ? y - i->m_BBoxBottom : 0;
  Real(result, std::sqrt(dx * dx + dy * dy));
}

KV_ROUTINE(F_DistanceToObject) {
  CInstance* i = Self(self);
  const int32_t target = QZGI32(args, 0);
  // Also the answer when there is no instance to measure, and the upper limit of the result.
  float best = 1000000.0f;
  if (i) {
    RefreshBox(i);
    CInstanceIterator it;
    it.Begin(target, self, other, false);
    while (CObjectBase* o = it.Current()) {
      it.Next();
      CInstance* j = AsInstance(o);
      if (!j || j == i || (j->m_InstanceFlags & IFLAG_NOT_LIVE)) continue;
      RefreshBox(j);
      // The gap is signed, but squaring drops the sign. Boxes that overlap on an axis have a gap
      // of 0 there.
      const float gx = j->m_BBoxRight < i->m_BBoxLeft   ? j->m_BBoxRight - i->m_BBoxLeft
                       : j->m_BBoxLeft > i->m_BBoxRight ? j->m_BBoxLeft - i->m_BBoxRight
                                                        : 0.0f;
      const float gy = j->m_BBoxBottom < i->m_BBoxTop   ? j->m_BBoxBottom - i->m_BBoxTop
                       : j->m_BBoxTop > i->m_BBoxBottom ? j->m_BBoxTop - i->m_BBoxBottom
                                                        : 0.0f;
      const float d = std::sqrt(gx * gx + gy * gy);
      if (d <= best) best = d;
    }
  }
  Real(result, best);
}

KV_ROUTINE(F_PathStart) {
  CInstance* i = Self(self);
  if (!i) return Foundation_RaiseError("path_start :: function cannot be called from outside the scope of an instance");
  const int32_t path = QZGRefChecked(args, 0, REFID_PATH, Path_GetCount(), Path_Table());
  const float speed = QZGF(args, 1);
  const int32_t endAction = QZGI32(args, 2);
  const bool absolute = QZGB(args, 3);
  // The script passes an absolute flag, and SetPath receives its inverse.
  i->SetPath(path, !absolute, endAction, speed, 1, 0);
}

KV_ROUTINE(F_PathEnd) {
  CInstance* i = Self(self);
  if (!i) return Foundation_RaiseError("path_end :: function cannot be called from outside the scope of an instance");
  i->SetPath(-1, false, 0, 0, 1, 0);
}

}  // namespace

void RegisterGame_Motion() {
  Function_Add("move_random", F_MoveRandom, 2);
  Function_Add("move_snap", F_MoveSnap, 2);
  Function_Add("move_towards_point", F_MoveTowardsPoint, 3);
  Function_Add("move_contact_solid", F_MoveContactSolid, 2);
  Function_Add("move_contact_all", F_MoveContactAll, 2);
  Function_Add("move_outside_solid", F_MoveOutsideSolid, 2);
  Function_Add("move_outside_all", F_MoveOutsideAll, 2);
  Function_Add("move_and_collide", F_MoveAndCollide, 5);
  Function_Add("move_bounce_solid", F_MoveBounceSolid, 1);
  Function_Add("move_bounce_all", F_MoveBounceAll, 1);
  Function_Add("move_wrap", F_MoveWrap, 3);
  Function_Add("motion_set", F_MotionSet, 2);
  Function_Add("motion_add", F_MotionAdd, 2);
  Function_Add("place_snapped", F_PlaceSnapped, 2);
  Function_Add("distance_to_point", F_DistanceToPoint, 2);
  Function_Add("distance_to_object", F_DistanceToObject, 1);
  Function_Add("path_start", F_PathStart, 4);
  Function_Add("path_end", F_PathEnd, 0);
}

void RegisterFunctions_Game() {
  RegisterGame_Motion();
  RegisterGame_Collision();
  RegisterGame_Instances();
  RegisterGame_Planning();
}

// Only stores the pointer; the built-ins are added when the slot's routine is called.
void Function_Game_Install() { g_RegisterFunctions[REG_GAME] = RegisterFunctions_Game; }

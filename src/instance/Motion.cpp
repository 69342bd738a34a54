/*
 * Keeps an instance's motion fields and bounding box consistent. Speed and direction are stored
 * beside hspeed and vspeed, so a setter that changes one pair derives the other from it, then
 * marks the box dirty. ComputeBoundingBox clears that mark, rebuilding the box from the mask,
 * sprite or skeleton and passing it to the collision index. Friction and gravity alter the motion
 * vector, while AdaptToPath moves the instance along its path and leaves its speed at 0. Degrees
 * are counted with 90 pointing up although room y grows downward, which is why sines are negated.
 */
#include "instance/Motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/system/ErrorHook.h"
#include "instance/Collision.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "runner/Option_Main.h"
#include "runner/Services.h"

namespace {

constexpr float kPi = 3.1415927f;

// Multiply, then divide, in single precision.
float Radians(float degrees) { return degrees * kPi / 180.0f; }

void MarkDirty(CInstance* i) { Collision_MarkDirty(i); }

// The profiling state is sampled once, so a marker that was opened is closed even if profiling is
// switched off inside the scope, and none is closed that was not opened.
struct ProfileScope {
  ProfileScope(int32_t kind, int32_t id) : m_On(Profiler_IsProfiling()) {
    if (m_On) Profiler_Marker(kind, id);
  }
  ~ProfileScope() {
    if (m_On) Profiler_MarkerEnd();
  }
  bool m_On;
};

// Where the path's start lies in the room: kept in the path state's two spare words.
void SetOrigin(PathTimelineState* p, float x, float y) {
  // memcpy stores the float's bits unchanged; an assignment to a word of another type would
  // convert the value.
  memcpy(&p->pathReserved[0], &x, sizeof x);
  memcpy(&p->pathReserved[1], &y, sizeof y);
}
float OriginX(const PathTimelineState* p) {
  float v;
  memcpy(&v, &p->pathReserved[0], sizeof v);
  return v;
}
float OriginY(const PathTimelineState* p) {
  float v;
  memcpy(&v, &p->pathReserved[1], sizeof v);
  return v;
}

}  // namespace

// Removes the residue of single-precision trigonometry: the cosine of 90 degrees times a speed of
// 5 is about -0.0000002 and becomes 0. 2.99995 becomes 3, while 2.999 stays as it is.
float Motion_Snap(float v) {
  const float n = std::nearbyint(v);
  return std::fabs(v - n) < 0.0001f ? n : v;
}

// ---- Bounding box ----

namespace {

// The box of a sprite: scaled and turned about the origin, placed at (x, y).
void SpriteBoundingBox(const CInstance* i, const CSprite* s, bool compat, float box[4]) {
  const float x = i->m_X, y = i->m_Y, xs = i->m_ImageXScale, ys = i->m_ImageYScale;
  const bool nineSlice = s->nineslice && s->nineslice->enabled;
  float left, top, right, bottom;
  if (i->m_ImageAngle == 0) {
    if (nineSlice) {
      const SpriteBox b = s->GetScaledBBox(xs, ys);
      left = x + b.left, top = y + b.top, right = x + b.right, bottom = y + b.bottom;
    } else {
      const float ox = float(s->xoffset), oy = float(s->yoffset);
      // With x 100, scale 2, origin 16 and a sprite box of 0 to 31, left is 100 + 2 * (0 - 16) =
      // 68 and right is 68 + 2 * 32 = 132. The + 1 counts the last pixel's full width.
      left = x + xs * (s->bbox_left - ox);
      right = left + xs * (s->bbox_right - s->bbox_left + 1);
      if (compat) left = std::nearbyint(left), right = std::nearbyint(right);
      // A negative scale mirrors the box: at scale -1 the same sprite gives left 116 and right 84,
      // which have to trade places.
      if (left > right) std::swap(left, right);
      top = y + ys * (s->bbox_top - oy);
      bottom = top + ys * (s->bbox_bottom - s->bbox_top + 1);
      if (compat) top = std::nearbyint(top), bottom = std::nearbyint(bottom);
      if (top > bottom) std::swap(top, bottom);
      // In compatibility mode the far edges name the last covered pixel, so 68 to 132 becomes 68
      // to 131. This follows the swaps so that it comes off the larger edge.
      if (compat) right -= 1, bottom -= 1;
    }
  } else {
    float x0, y0, x1, y1;
    if (nineSlice) {
      const SpriteBox b = s->GetScaledBBox(xs, ys);
      x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
      // Makes up for the 1 that compatibility mode takes off the rotated box below.
      if (compat) x1 += 1, y1 += 1;
    } else {
      const float ox = float(s->xoffset), oy = float(s->yoffset);
      // Corners relative to the origin, not yet placed in the room, because the turn is about the
      // origin.
      x0 = xs * (std::min(s->bbox_left, s->bbox_right) - ox);
      x1 = xs * (std::max(s->bbox_left, s->bbox_right) - ox + 1);
      y0 = ys * (std::min(s->bbox_top, s->bbox_bottom) - oy);
      y1 = ys * (std::max(s->bbox_top, s->bbox_bottom) - oy + 1);
    }
    const float r = Radians(i->m_ImageAngle);
    const float c = std::cos(r), sn = std::sin(r);
    // A corner turns to (x * c + y * sn, y * c - x * sn). The x and y terms vary independently, so
    // adding their separate extremes gives the extremes of all four corners. A box of -16..16 by
    // -8..8 turned 90 degrees reaches 8 to each side and 16 up and down.
    left = x + std::min(x0 * c, x1 * c) + std::min(y0 * sn, y1 * sn);
    right = x + std::max(x0 * c, x1 * c) + std::max(y0 * sn, y1 * sn);
    top = y + std::min(y0 * c, y1 * c) - std::max(x0 * sn, x1 * sn);
    bottom = y + std::max(y0 * c, y1 * c) - std::min(x0 * sn, x1 * sn);
    if (compat) {
      left = std::nearbyint(left), top = std::nearbyint(top);
      right = std::nearbyint(right) - 1, bottom = std::nearbyint(bottom) - 1;
    }
  }
  box[0] = left, box[1] = top, box[2] = right, box[3] = bottom;
}

}  // namespace

void CInstance::ComputeBoundingBox(bool updateIndex) {
  ProfileScope profile(6, 2);
  const SpriteBox old = {m_BBoxLeft, m_BBoxTop, m_BBoxRight, m_BBoxBottom};
  // A mask, when set, replaces the sprite as the source of the shape.
  CSprite* s = Sprite_Get(m_MaskIndex >= 0 ? m_MaskIndex : m_SpriteIndex);
  // Without any shape the box shrinks to the instance's position.
  float box[4] = {m_X, m_Y, m_X, m_Y};
  bool fromShape = false;
  // A skeleton shape: the mask's own state (posed at its first frame, for nobody: its events go
  // nowhere), else the sprite's state at the instance's frame with the frames its animation step
  // wrapped away (posed for this instance, which receives its events).
  CSkeletonInstance* skeleton = nullptr;
  float frame = 0;
  CInstance* poser = nullptr;
  if (m_MaskIndex >= 0) {
    if (m_pMaskSkeletonAnimation || (s && s->collision_kind == COLLISION_SKELETON))
      skeleton = Skeleton_GetMaskSkeleton(this);
  } else if (s && s->type == SPRITE_SKELETON && s->collision_kind == COLLISION_SKELETON) {
    skeleton = Skeleton_GetInstanceSkeleton(this);
    if (skeleton) {
      // The wrapped frames are used once: with m_ImageIndex 1.5 and m_FrameWrap 10 this pose is
      // taken at 11.5, and the next one counts from m_ImageIndex alone.
      frame = m_ImageIndex + m_FrameWrap;
      m_FrameWrap = 0;
      poser = this;
    }
  }
  if (skeleton) {
    SkeletonCurrentInstanceScope scope(poser);
    fromShape = skeleton->GetBoundsAt(frame, m_X, m_Y, m_ImageXScale, m_ImageYScale, m_ImageAngle, box);
    // Discards whatever the failed query left in the box. fromShape stays false, so the collision
    // index is not updated either.
    if (!fromShape) box[0] = box[2] = m_X, box[1] = box[3] = m_Y;
    if (fromShape)
      m_InstanceFlags |= IFLAG_PRECISE;
    else
      m_InstanceFlags &= ~uint32_t(IFLAG_PRECISE);
  } else if (s) {
    SpriteBoundingBox(this, s, g_Options.collisionCompatibility, box);
    fromShape = true;
    if (s->collision_kind == COLLISION_PRECISE)
      m_InstanceFlags |= IFLAG_PRECISE;
    else
      m_InstanceFlags &= ~uint32_t(IFLAG_PRECISE);
  } else {
    m_InstanceFlags &= ~uint32_t(IFLAG_PRECISE);
  }
  m_BBoxLeft = box[0], m_BBoxTop = box[1], m_BBoxRight = box[2], m_BBoxBottom = box[3];
  // Cleared before the finite check, so an invalid box is not recomputed and reported again until
  // something marks it dirty.
  m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
  if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) || !std::isfinite(box[3])) {
    // The box keeps what was computed and the instance stays where it was in the index.
    if (m_pObject)
      Foundation_RaiseError(
          "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f left %f "
          "right %f\n",
          m_ID, m_ObjectIndex, Object_GetName(m_ObjectIndex), double(box[1]), double(box[3]), double(box[0]),
          double(box[2]));
    else
      Foundation_RaiseError(
          "Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left %f right %f\n",
          m_ID, m_ObjectIndex, double(box[1]), double(box[3]), double(box[0]), double(box[2]));
    return;
  }
  // The index gets the old box along with the instance, whose box fields already hold the new one.
  if (updateIndex && fromShape) Collision_UpdateInstance(this, old);
}

// ---- Image index, frames and transforms ----

float CInstance::GetImageIndex() {
  if (m_Kind != OBJECT_KIND_INSTANCE) return 0;
  if (!m_pSkeletonAnimation) return m_ImageIndex;
  CSprite* s = Sprite_Get(m_SpriteIndex);
  if (!s || s->type != SPRITE_SKELETON) {
    // A skeleton state left from a skeleton sprite the instance no longer shows.
    Skeleton_FreeInstanceSkeleton(this);
    return m_ImageIndex;
  }
  CSkeletonInstance* si = Skeleton_GetInstanceSkeleton(this);
  if (!si) return m_ImageIndex;
  // An animation whose length changed keeps image_index at the same place relative to its end.
  const float frames = si->GetAnimationFrames(s, 0);
  if (frames > 0) {
    // Index 5 of 10 frames becomes 5 * 20 / 10 = 10 when the animation grows to 20. The test for a
    // count above 0 skips the first reading, when there is nothing to compare with.
    if (m_FrameCountSeen > 0 && m_FrameCountSeen != frames) m_ImageIndex = m_ImageIndex * frames / m_FrameCountSeen;
    m_FrameCountSeen = frames;
  }
  return m_ImageIndex;
}

float CInstance::GetImageNumber() {
  CSprite* s = Sprite_Get(m_SpriteIndex);
  if (!s) return 0;
  if (s->type == SPRITE_SKELETON) {
    CSkeletonInstance* si = Skeleton_GetInstanceSkeleton(this);
    return si ? si->GetAnimationFrames(s, 0) : 0;
  }
  return float(s->num_subimages);
}

namespace {
// Shared by the scale and angle setters. The field is written first, so that UpdateNoTransform and
// the dirty mark work from the new value.
void SetTransform(CInstance* i, float* field, float value) {
  *field = value;
  i->UpdateNoTransform();
  MarkDirty(i);
}
}  // namespace

void CInstance::SetImageXScale(float value) {
  if (value != m_ImageXScale) SetTransform(this, &m_ImageXScale, value);
}

void CInstance::SetImageYScale(float value) {
  if (value != m_ImageYScale) SetTransform(this, &m_ImageYScale, value);
}

void CInstance::SetImageAngle(float value) {
  if (value == m_ImageAngle) return;
  // NaN compares unequal to everything, so the early return above never hides it.
  if (std::isnan(value)) Foundation_RaiseError("Attempting to set image angle to NaN");
  SetTransform(this, &m_ImageAngle, value);
}

// ---- Motion vector ----

namespace {

// hspeed and vspeed from direction and speed, snapped.
void ComponentsFromDirection(CInstance* i) {
  const float r = Radians(i->m_Direction);
  i->m_HSpeed = Motion_Snap(std::cos(r) * i->m_Speed);
  // Direction 90 with speed 4 gives hspeed 0 and vspeed -4, which is upward.
  i->m_VSpeed = Motion_Snap(-(i->m_Speed * std::sin(r)));
}

// Direction and speed from hspeed and vspeed.
void DirectionAndSpeedFromComponents(CInstance* i) {
  const float h = i->m_HSpeed, v = i->m_VSpeed;
  float d;
  if (h != 0) {
    // atan2 sees y growing downward, so its angle is turned round: (3, 3) gives 45 and becomes
    // 315, and (3, -3) gives -45 and becomes 45.
    const float a = std::atan2(v, h) * 180.0f / kPi;
    d = a > 0 ? 360 - a : -a;
  } else {
    // With both components 0 there is no heading to derive, so the old direction is kept.
    d = v > 0 ? 270.0f : v < 0 ? 90.0f : i->m_Direction;
  }
  // Snapping can lift 359.99995 to 360; the fmod after it brings that back to 0.
  i->m_Direction = std::fmod(Motion_Snap(d), 360.0f);
  // The root is never negative. An instance with a negative speed therefore gets a positive one,
  // with the direction turned to match, once a component is set.
  i->m_Speed = Motion_Snap(std::sqrt(h * h + v * v));
}

}  // namespace

void CInstance::SetDirection(float degrees) {
  float d = std::fmod(degrees, 360.0f);
  // fmod keeps the sign of its argument: -90 stays -90 and becomes 270 here.
  if (d < 0) d += 360;
  m_Direction = d;
  ComponentsFromDirection(this);
  MarkDirty(this);
}

void CInstance::SetSpeed(float speed) {
  if (speed == m_Speed) return;
  m_Speed = speed;
  ComponentsFromDirection(this);
  MarkDirty(this);
}

void CInstance::SetHSpeed(float value) {
  if (value == m_HSpeed) return;
  m_HSpeed = value;
  DirectionAndSpeedFromComponents(this);
  MarkDirty(this);
}

void CInstance::SetVSpeed(float value) {
  if (value == m_VSpeed) return;
  m_VSpeed = value;
  DirectionAndSpeedFromComponents(this);
  MarkDirty(this);
}

void CInstance::AddMotion(float degrees, float speed) {
  const float r = Radians(degrees);
  // Both components are changed before direction and speed are derived once. Adding speed 4 at 90
  // degrees to an hspeed of 3 gives (3, -4): speed 5, direction about 53.
  m_HSpeed = std::fma(speed, std::cos(r), m_HSpeed);
  m_VSpeed = std::fma(-speed, std::sin(r), m_VSpeed);
  DirectionAndSpeedFromComponents(this);
  MarkDirty(this);
}

void CInstance::ApplyFrictionAndGravity() {
  if (m_Friction != 0 && m_Speed != 0) {
    // A negative friction speeds the instance up.
    const float n = m_Speed > 0 ? m_Speed - m_Friction : m_Speed + m_Friction;
    // Friction stops an instance instead of sending it backwards: speed 0.3 with friction 0.5
    // would come to -0.2, so everything is set to 0. m_Direction is left alone.
    if ((m_Speed > 0 && n < 0) || (m_Speed < 0 && n > 0)) {
      m_Speed = m_HSpeed = m_VSpeed = 0;
      MarkDirty(this);
    } else if (n != m_Speed) {
      m_Speed = n;
      ComponentsFromDirection(this);
      MarkDirty(this);
    }
  }
  // Runs outside the friction test, so gravity also sets a resting instance in motion.
  if (m_Gravity != 0) AddMotion(m_GravityDirection, m_Gravity);
}

// ---- Alarms and position ----

int32_t CInstance::GetAlarm(int32_t index) const {
  // An index out of range reads as -1, and SetAlarm ignores it.
  return index >= 0 && index < INSTANCE_ALARM_COUNT ? m_Alarm[index] : -1;
}

void CInstance::SetAlarm(int32_t index, int32_t value) {
  if (index >= 0 && index < INSTANCE_ALARM_COUNT) m_Alarm[index] = value;
}

void CInstance::SetPosition(float x, float y) {
  // A skeleton's attachments move with it even when the instance stands still.
  if (x == m_X && y == m_Y && !GetSkeletonInstance()) return;
  m_X = x;
  m_Y = y;
  MarkDirty(this);
}

// ---- Paths ----

void CInstance::SetPathPosition(float position) {
  PathTimeline()->pathPosition = std::clamp(position, 0.0f, 1.0f);
}

void CInstance::SetPathPositionPrevious(float position) {
  PathTimeline()->pathPositionPrevious = std::clamp(position, 0.0f, 1.0f);
}

float CInstance::GetPathOriginX() const { return m_pPathTimeline ? OriginX(m_pPathTimeline) : 0; }
float CInstance::GetPathOriginY() const { return m_pPathTimeline ? OriginY(m_pPathTimeline) : 0; }

void CInstance::SetPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation) {
  PathTimelineState* p = PathTimeline();
  p->pathIndex = path;
  // A negative index ends the path; the other path fields keep their values.
  if (path < 0) return;
  const CPath* c = Path_Get(path);
  // Written as a negated comparison so that a NaN length is refused too. AdaptToPath divides by
  // this length.
  if (!c || !(c->GetLength() > 0)) {
    p->pathIndex = -1;
    return;
  }
  // A negative speed travels the path from its end, position 1, towards 0.
  const float start = speed < 0 ? 1.0f : 0.0f;
  p->pathPosition = p->pathPositionPrevious = start;
  p->pathSpeed = speed;
  p->pathScale = scale;
  if (scale < 0) {
    // A negative scale cancels the path, though its position, speed and scale have been stored by
    // then.
    p->pathIndex = -1;
    return;
  }
  p->pathOrientation = orientation;
  p->pathEndAction = endAction;
  if (relative) {
    // A relative path starts from where the instance stands, so nothing moves here.
    SetOrigin(p, m_X, m_Y);
    return;
  }
  const float x = c->GetX(start), y = c->GetY(start);
  if (GetSkeletonInstance() || x != m_X || y != m_Y) {
    m_X = x;
    m_Y = y;
    MarkDirty(this);
  }
  // The origin is the path's point at position 0 even when travel starts at 1, because AdaptToPath
  // measures offsets from that point.
  SetOrigin(p, c->GetX(0), c->GetY(0));
}

bool CInstance::AdaptToPath() {
  PathTimelineState* p = m_pPathTimeline;
  if (!p) return false;
  const CPath* c = Path_Get(p->pathIndex);
  if (!c || !(c->GetLength() > 0)) return false;
  const float r = Radians(p->pathOrientation);
  const float length = c->GetLength();
  float px, py, pointSpeed;
  // The position runs from 0 to 1, so the step is divided by the length. Path speed 4 at point
  // speed 100, scale 1 and length 200 advances 0.02; scale 2 halves that, since the scaled path is
  // twice as long.
  c->GetPosition(p->pathPosition, &px, &py, &pointSpeed);
  // Point speeds are percentages of the path speed.
  p->pathPosition = std::clamp(p->pathPosition + (pointSpeed / (100 * p->pathScale)) * p->pathSpeed / length, 0.0f, 1.0f);

  bool ended = false;
  const float cr = std::cos(r), sr = std::sin(r);
  if (p->pathPosition <= 0 || p->pathPosition >= 1) {
    // True at either end for any nonzero speed, while the actions below also check that the travel
    // was towards that end.
    ended = p->pathSpeed != 0;
    const bool atStartBackwards = p->pathPosition <= 0 && p->pathSpeed < 0;
    const bool atEndForwards = p->pathPosition >= 1 && p->pathSpeed > 0;
    switch (p->pathEndAction) {
      case 0:  // stop
        if (atStartBackwards || atEndForwards) SetPathIndex(-1);
        break;
      case 1:  // restart
        if (atStartBackwards) p->pathPosition = 1;
        if (atEndForwards) p->pathPosition = 0;
        break;
      case 2: {  // continue from where the path ended
        // Moves the origin by the scaled and turned distance between the two ends, so the next lap
        // begins where this one stopped. For a path from (0, 0) to (100, 0), unscaled and
        // unturned, the origin moves 100 to the right.
        const float dx = c->GetX(1) - c->GetX(0), dy = c->GetY(1) - c->GetY(0);
        const float shiftX = p->pathScale * (dx * cr + dy * sr), shiftY = p->pathScale * (dy * cr - dx * sr);
        if (atStartBackwards) {
          SetOrigin(p, OriginX(p) - shiftX, OriginY(p) - shiftY);
          p->pathPosition = 1;
        }
        if (atEndForwards) {
          SetOrigin(p, OriginX(p) + shiftX, OriginY(p) + shiftY);
          p->pathPosition = 0;
        }
        break;
      }
      case 3:  // reverse
        // The sign of the speed is changed with the position, so the next step leads away from
        // this end.
        if (atStartBackwards) p->pathPosition = 0, p->pathSpeed = std::fabs(p->pathSpeed);
        if (atEndForwards) p->pathPosition = 1, p->pathSpeed = -p->pathSpeed;
        break;
      default:
        // An end action outside 0 to 3 stops the path at its end.
        p->pathIndex = -1;
        p->pathPosition = 1;
        break;
    }
  }

  // The path data fetched above is still used when the path has just been stopped, so the instance
  // lands on the final point. The offset turns about the start: (10, 0) at orientation 90 becomes
  // (0, -10), upward.
  const float qx = c->GetX(p->pathPosition) - c->GetX(0), qy = c->GetY(p->pathPosition) - c->GetY(0);
  const float X = OriginX(p) + p->pathScale * (qx * cr + qy * sr);
  const float Y = OriginY(p) + p->pathScale * (qy * cr - qx * sr);
  // Direction follows the movement along the path; speed itself stays 0.
  SetHSpeed(X - m_X);
  SetVSpeed(Y - m_Y);
  // The setters were used for the direction they derive. The step itself is made by the assignment
  // below, so leaving a speed behind would describe a second movement.
  if (m_Speed != 0) {
    m_Speed = m_HSpeed = m_VSpeed = 0;
    MarkDirty(this);
  }
  // A skeleton is marked dirty even without movement, as in SetPosition.
  if (GetSkeletonInstance() || X != m_X || Y != m_Y) {
    m_X = X;
    m_Y = Y;
    MarkDirty(this);
  }
  return ended;
}

// ---- The frame's stages ----

void Instance_ApplyFrictionAndGravity(CInstance* instance) { instance->ApplyFrictionAndGravity(); }
bool Instance_AdaptToPath(CInstance* instance) { return instance->AdaptToPath(); }
void Instance_ComputeBoundingBox(CInstance* instance) { instance->ComputeBoundingBox(true); }

void Motion_MoveSnap(CInstance* i, float hsnap, float vsnap) {
  float x = i->m_X, y = i->m_Y;
  // With hsnap 16, x 37 is 2.3125 cells, rounds to 2 and becomes 32. A snap of 0 or less leaves
  // its axis alone.
  if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
  if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
  i->SetPosition(x, y);
}

void Motion_MoveTowardsPoint(CInstance* i, float x, float y, float speed) {
  // The offsets serve as temporary components that set the direction. SetSpeed comes last and
  // scales them: an offset of (30, 40) with speed 5 ends as (3, 4). On the target itself the
  // offsets are 0 and the old direction stays.
  i->SetHSpeed(x - i->m_X);
  i->SetVSpeed(y - i->m_Y);
  i->SetSpeed(speed);
}

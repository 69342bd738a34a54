// The built-in instance variables: position, motion, drawing, collision, path, timeline,
// physics and layer state of an instance, registered first (indices 0 .. 92).
#include "vm/Variable_Instance.h"

#include <cmath>
#include <cstring>

#include "foundation/system/GameSpeed.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Convert.h"
#include "vm/Variable_Services.h"

using namespace variable;

namespace {

// Single-precision pi; GetBody uses it to turn radians into degrees.
constexpr float kPi = 3.1415927f;
using Getter = bool (*)(CObjectBase*, int32_t, RValue*);
using Setter = bool (*)(CObjectBase*, int32_t, RValue*);

// An unchecked downcast: the caller must know that the object is an instance. Null stays null, so
// the accessors test the object before they follow the result.
inline CInstanceBase* Inst(CObjectBase* o) { return static_cast<CInstanceBase*>(o); }
// Returns a reference to the live flag word, so SetBit can assign through it. The object must not
// be null.
inline uint32_t& Flags(CObjectBase* o) { return Inst(o)->m_InstanceFlags; }

// ---- Generic forms ----

template <float CInstanceBase::*Field>
bool GetFloat(CObjectBase* o, int32_t, RValue* r) {
  // False tells the caller that nothing was read or written; the instance accessors here answer a
  // null object this way and leave the result untouched.
  if (!o) return false;
  SetReal(r, Inst(o)->*Field);
  return true;
}
// For fields where a plain store is enough. Fields whose change has to reach other state use
// SetThrough or a setter of their own.
template <float CInstanceBase::*Field>
bool SetFloat(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->*Field = Float(v);
  return true;
}
// Op names a slot of g_InstanceServices, not a function. The slot is looked up on each write, so a
// function put into the table after registration is still the one called.
template <void (*InstanceServices::*Op)(CInstanceBase*, float)>
bool SetThrough(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  (g_InstanceServices.*Op)(Inst(o), Float(v));
  return true;
}
// Reads one flag bit as a real, 1 or 0, whatever the bit's position in the word.
template <uint32_t Bit>
bool GetBit(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, (Flags(o) & Bit) ? 1.0 : 0.0);
  return true;
}
// Changes only the given bit: OR sets it, AND with the complement clears it, and the other flags
// keep their state.
inline void SetBit(CObjectBase* o, uint32_t bit, bool on) { Flags(o) = on ? Flags(o) | bit : Flags(o) & ~bit; }
template <uint32_t Bit>
bool SetBitNonZero(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  SetBit(o, Bit, FlagNonZero(v));
  return true;
}
// Differs from SetBitNonZero only in how the value is converted, Flag instead of FlagNonZero. The
// timeline_running and timeline_loop rows use this form, so swapping the two can change which
// values count as on.
template <uint32_t Bit>
bool SetBitPositive(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  SetBit(o, Bit, Flag(v));
  return true;
}

// ---- Position and motion ----

bool SetX(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  // Position goes through the service as a pair, with the stored y passed back unchanged. Storing
  // m_X directly would skip whatever the service does on a move, such as marking the bounding box
  // dirty.
  g_InstanceServices.setPosition(Inst(o), Float(v), Inst(o)->m_Y);
  return true;
}
bool SetY(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  g_InstanceServices.setPosition(Inst(o), Inst(o)->m_X, Float(v));
  return true;
}

// ---- Identity, collision and state ----

bool GetObjectIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetRef(r, REFID_OBJECT, Inst(o)->m_ObjectIndex);
  return true;
}
bool GetId(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  // The class name is tested for null before strcmp reads it. An object whose class name is
  // "Object" has no instance id to offer and reads as the plain number -1; the others give an
  // instance reference.
  if (o->m_pClassName && !strcmp(o->m_pClassName, "Object"))
    SetReal(r, -1);
  else
    SetRef(r, REFID_INSTANCE, Inst(o)->m_ID);
  return true;
}
// Folds an index outside 0 .. INSTANCE_ALARM_COUNT - 1 to 0, so both alarm[-1] and
// alarm[INSTANCE_ALARM_COUNT] reach alarm 0. GetAlarm and SetAlarm share it, which keeps reads and
// writes on the same slot.
int32_t AlarmIndex(int32_t index) { return index >= 0 && index < INSTANCE_ALARM_COUNT ? index : 0; }
bool GetAlarm(CObjectBase* o, int32_t index, RValue* r) {
  if (!o) return false;
  SetReal(r, g_InstanceServices.getAlarm(Inst(o), AlarmIndex(index)));
  return true;
}
bool SetAlarm(CObjectBase* o, int32_t index, RValue* v) {
  if (!o) return false;
  // The fraction is dropped before the alarm is stored, so writing 2.9 sets 2 steps.
  g_InstanceServices.setAlarm(Inst(o), AlarmIndex(index), Truncate(Real(v)));
  return true;
}
bool SetSolid(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  CInstanceBase* i = Inst(o);
  // Turning solid on also marks the box dirty and tells the collision service, so the instance is
  // considered again with its new state.
  if (FlagNonZero(v)) {
    i->m_InstanceFlags |= IFLAG_SOLID | IFLAG_BBOX_DIRTY;
    g_InstanceServices.collisionMarkDirty(i);
    return true;
  }
  i->m_InstanceFlags &= ~IFLAG_SOLID;
  // Turning solid off may end the need for a place in the collision tree. The instance is removed
  // only if its object's flags hold neither of these two bits and g_KeepAllInCollisionTree is 0;
  // otherwise it stays in.
  const uint32_t collides = g_VMInstances.objectFlags(i->m_ObjectIndex) & (IFLAG_SOLID | IFLAG_BBOX_DIRTY);
  if (!g_KeepAllInCollisionTree && !collides) g_InstanceServices.collisionRemove(i);
  return true;
}
bool GetCollisionSpace(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, Inst(o)->CollisionSpace());
  return true;
}
bool SetDepth(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  CInstanceBase* i = Inst(o);
  // Instances with this flag have their depth ruled out as a script setting, so the check comes
  // before the value is even converted.
  if (i->m_InstanceFlags & IFLAG_COLLISION_SPACE_1) RaiseError("Can't set depth on instance on ui layers");
  const float depth = Float(v);
  // An equal depth returns early, so writing the same value every step does not queue the instance
  // again.
  if (depth == i->m_Depth) return true;
  i->m_Depth = depth;
  // The new depth is stored first and the instance then queued, so whoever walks the list finds
  // the final value in m_Depth.
  DepthChangedList_Add(i);
  return true;
}
// The four sides are computed lazily. Moves and changes of sprite, mask or scale only set
// IFLAG_BBOX_DIRTY, and the first read of a side afterwards has the box computed.
template <float CInstanceBase::*Side>
bool GetBBox(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  // Must come before the side is read, or the value would belong to the old position. Once the
  // flag is cleared, reading the other sides costs no further computation.
  if (Flags(o) & IFLAG_BBOX_DIRTY) g_InstanceServices.computeBoundingBox(Inst(o));
  SetReal(r, Inst(o)->*Side);
  return true;
}

// ---- Sprite and drawing ----

// A sprite reference or index; no sprite (-1) is allowed, any other index must name one.
int32_t SpriteArgument(RValue* v) {
  // The first conversion only finds the sign. Negative values go back unchanged, since the checked
  // conversion below tests the index against the sprite count and table, where no negative index
  // has an entry.
  const int32_t index = int32_t(QZGRef(v, 0, REFID_SPRITE, true));
  if (index < 0) return index;
  return QZGRefChecked(v, 0, REFID_SPRITE, g_AssetServices.spriteCount(), g_AssetServices.spriteTable(), false, true);
}
bool GetSpriteIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetRef(r, REFID_SPRITE, Inst(o)->m_SpriteIndex);
  return true;
}
bool SetSpriteIndex(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  // The argument is resolved before the service runs. The service owns what follows from a new
  // sprite, so m_SpriteIndex is not written here.
  g_InstanceServices.setSpriteIndex(Inst(o), SpriteArgument(v));
  return true;
}
bool GetMaskIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetRef(r, REFID_SPRITE, Inst(o)->m_MaskIndex);
  return true;
}
bool SetMaskIndex(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  g_InstanceServices.setMaskIndex(Inst(o), SpriteArgument(v));
  return true;
}
bool GetImageIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, g_InstanceServices.getImageIndex(Inst(o)));
  return true;
}
bool SetImageIndex(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->m_ImageIndex = Float(v);
  // The wrap state belongs to the previous frame position, so it is reset with every explicit
  // image_index; SetImageSingle does the same.
  Inst(o)->m_FrameWrap = 0;
  return true;
}
// image_single is not stored; it is derived from image_speed and image_index. A still image
// reports its index and a running one reports -1.
bool GetImageSingle(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, Inst(o)->m_ImageSpeed == 0 ? double(Inst(o)->m_ImageIndex) : -1.0);
  return true;
}
// Writing 3 stores index 3 and speed 0, so image_single then reads 3. Writing -1 sets the speed to
// 1 and leaves the index alone, so the animation goes on from the current frame and image_single
// reads -1.
bool SetImageSingle(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  CInstanceBase* i = Inst(o);
  const double value = Real(v);
  if (value < 0) {
    i->m_ImageSpeed = 1;
    return true;
  }
  i->m_ImageIndex = float(value);
  i->m_FrameWrap = 0;
  i->m_ImageSpeed = 0;
  return true;
}
bool GetImageNumber(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, g_InstanceServices.getImageNumber(Inst(o)));
  return true;
}
// Sprite size or origin times the scale: 0 without a sprite.
template <int32_t SpriteInfo::*Size, float CInstanceBase::*Scale>
bool GetSpriteSize(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SpriteInfo info;
  // info has no starting values and is read only when the sprite exists. A width of 32 at scale
  // 1.5 gives 48, and at scale -1 gives -32: the sign of the scale is kept.
  const bool exists = g_AssetServices.spriteInfo(Inst(o)->m_SpriteIndex, &info);
  SetReal(r, exists ? double(float(info.*Size) * (Inst(o)->*Scale)) : 0.0);
  return true;
}
bool SetImageAlpha(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->m_ImageAlpha = Float(v);
  // Must follow the store, so that the update sees the new alpha. image_blend below makes the same
  // call, and any new code that writes either field directly needs it too.
  Inst(o)->UpdateNoTransform();
  return true;
}
bool GetImageBlend(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  SetReal(r, Inst(o)->m_ImageBlend);
  return true;
}
bool SetImageBlend(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  // The colour is taken as an unsigned 32-bit value and not through Float, as a float holds only
  // 24 bits exactly.
  Inst(o)->m_ImageBlend = QZGU32(v, 0);
  Inst(o)->UpdateNoTransform();
  return true;
}

// ---- Paths and timelines ----

// Read from the path-and-timeline state, or the default before it exists.
template <class T, T PathTimelineState::*Field, int Default>
bool GetPathTimeline(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  // Looks at the pointer itself and not through PathTimeline(), as the setters do. An instance
  // with no path or timeline state answers with Default: path_scale reads 1, and timeline_position
  // and timeline_speed read -1.
  const PathTimelineState* state = Inst(o)->m_pPathTimeline;
  SetReal(r, state ? double(state->*Field) : double(Default));
  return true;
}
template <float PathTimelineState::*Field>
bool SetPathTimelineFloat(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->PathTimeline()->*Field = Float(v);
  return true;
}
bool GetPathIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  const PathTimelineState* state = Inst(o)->m_pPathTimeline;
  // -1 stands for no path, so an instance without state and one whose pathIndex is -1 look the
  // same to a script.
  SetRef(r, REFID_PATH, state ? state->pathIndex : -1);
  return true;
}
bool SetPathEndAction(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->PathTimeline()->pathEndAction = IntOfFloat(v);
  return true;
}
bool GetTimelineIndex(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  const PathTimelineState* state = Inst(o)->m_pPathTimeline;
  SetRef(r, REFID_TIMELINE, state ? state->timelineIndex : -1);
  return true;
}
bool SetTimelineIndex(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  Inst(o)->PathTimeline()->timelineIndex = IntOfFloat(v);
  return true;
}

// ---- Event maps ----

template <int32_t* Map>
bool GetMap(CObjectBase*, int32_t, RValue* r) {
  SetRef(r, REFID_DS_MAP, *Map);
  return true;
}
bool GetIapData(CObjectBase*, int32_t, RValue* r) {
  // There is no map behind this name here, so it always gives a map reference of -1.
  SetRef(r, REFID_DS_MAP, -1);
  return true;
}

// ---- Physics ----

void* PhysicsWorld() {
  // Null covers two cases, no current room and a room without a physics world. Callers that must
  // tell them apart ask for the room themselves.
  RoomState* room = g_RoomServices.current();
  return room ? room->physicsWorld : nullptr;
}

// The instance's body state, or false (result undefined) without a physics object.
bool Body(CObjectBase* o, RValue* r, PhysicsBodyState* state) {
  // The tests run left to right: the object must exist before its physics object is looked at, and
  // that must exist before it is passed on. state may be used only after a true result.
  if (o && Inst(o)->m_pPhysicsObject && g_PhysicsServices.bodyState(Inst(o)->m_pPhysicsObject, state)) return true;
  SetUndefined(r);
  return false;
}
// The body state and the world's metres per pixel, or false (result undefined) without them.
bool BodyAndScale(CObjectBase* o, RValue* r, PhysicsBodyState* state, float* scale) {
  // Body has already set the result to undefined when it fails, so callers need only return. scale
  // is written on success alone.
  if (!Body(o, r, state)) return false;
  void* world = PhysicsWorld();
  if (!world) {
    SetUndefined(r);
    return false;
  }
  *scale = g_PhysicsServices.worldScale(world);
  return true;
}

// Quantities that need no pixel conversion, so GetBody works without asking for the world. The
// lengths and linear speeds are in ScaledRead.
enum class BodyRead { Rotation, AngularVelocity, AngularDamping, LinearDamping, Bullet, FixedRotation, Active,
                      Mass, Inertia, Dynamic, Kinematic, Sleeping };
template <BodyRead What>
bool GetBody(CObjectBase* o, int32_t, RValue* r) {
  PhysicsBodyState b;
  // Undefined is a valid answer to the read, so this reports success even for a null object,
  // unlike the non-physics getters.
  if (!Body(o, r, &b)) return true;
  double value = 0;
  switch (What) {
    // The body keeps its angle in radians and scripts read degrees: half of pi reads as 90.
    // Angular velocity is converted in the same way.
    case BodyRead::Rotation: value = b.angle * 180 / kPi; break;
    case BodyRead::AngularVelocity: value = b.angularVelocity * 180 / kPi; break;
    case BodyRead::AngularDamping: value = b.angularDamping; break;
    case BodyRead::LinearDamping: value = b.linearDamping; break;
    case BodyRead::Bullet: value = b.bullet; break;
    case BodyRead::FixedRotation: value = b.fixedRotation; break;
    case BodyRead::Active: value = b.active; break;
    case BodyRead::Mass: value = b.mass; break;
    case BodyRead::Inertia:
      // The parallel axis theorem: mass times the squared distance of the mass centre from the
      // body origin, added to the stored inertia. With mass 2 and the centre at (3, 4) the first
      // part is 2 * 25 = 50.
      value = b.mass * (b.localCentreX * b.localCentreX + b.localCentreY * b.localCentreY) + b.inertia;
      break;
    // Types 2 and 1 are the dynamic and kinematic bodies; a body of another type reads 0 for both
    // variables.
    case BodyRead::Dynamic: value = b.type == 2; break;
    case BodyRead::Kinematic: value = b.type == 1; break;
    case BodyRead::Sleeping: value = !b.awake; break;
  }
  SetReal(r, value);
  return true;
}

// Quantities held in metres. GetScaled divides them by the world's metres per pixel: at 0.1, a
// body at x = 5 reads as 50 pixels.
enum class ScaledRead { X, Y, VX, VY, SpeedX, SpeedY, ComX, ComY, PreviousX, PreviousY, Speed };
template <ScaledRead What>
bool GetScaled(CObjectBase* o, int32_t, RValue* r) {
  PhysicsBodyState b;
  float s;
  if (!BodyAndScale(o, r, &b, &s)) return true;
  // Used by the Speed reads alone. It turns pixels per second into pixels per frame.
  const double fps = g_GameSpeed.GetFPS();
  double value = 0;
  switch (What) {
    case ScaledRead::X: value = b.x / s; break;
    case ScaledRead::Y: value = b.y / s; break;
    case ScaledRead::VX: value = b.vx / s; break;
    case ScaledRead::VY: value = b.vy / s; break;
    // With vx = 6, a scale of 0.1 and 60 frames per second, 6 / 0.1 is 60 pixels a second, and 60
    // / 60 gives 1 pixel a frame. VX above stops at the 60.
    case ScaledRead::SpeedX: value = double(b.vx / s) / fps; break;
    case ScaledRead::SpeedY: value = double(b.vy / s) / fps; break;
    case ScaledRead::ComX: value = b.worldCentreX / s; break;
    case ScaledRead::ComY: value = b.worldCentreY / s; break;
    case ScaledRead::PreviousX: value = b.previousX / s; break;
    case ScaledRead::PreviousY: value = b.previousY / s; break;
    case ScaledRead::Speed: {
      // Both components are brought to pixels per frame before the root is taken, so phy_speed
      // agrees with phy_speed_x and phy_speed_y.
      const double vx = double(b.vx / s) / fps, vy = double(b.vy / s) / fps;
      value = std::sqrt(vx * vx + vy * vy);
      break;
    }
  }
  SetReal(r, value);
  return true;
}

bool GetCollisionPoints(CObjectBase* o, int32_t, RValue* r) {
  PhysicsBodyState b;
  if (!Body(o, r, &b)) return true;
  void* world = PhysicsWorld();
  if (!world) {
    SetUndefined(r);
    return true;
  }
  // A count has no unit, so only the world is needed here and not its scale.
  SetReal(r, g_PhysicsServices.collisionPointCount(world, Inst(o)));
  return true;
}

// One body for four variables: Normal picks the service call and Y the component to return. A read
// asks for both components and keeps one.
template <bool Normal, bool Y>
bool GetContact(CObjectBase* o, int32_t index, RValue* r) {
  // Indexed by the same two template flags, so the error names the variable the script used. The
  // order of rows and columns must follow Normal and Y.
  static const char* const kNames[2][2] = {{"phy_collision_x", "phy_collision_y"}, {"phy_col_normal_x", "phy_col_normal_y"}};
  PhysicsBodyState b;
  if (!Body(o, r, &b)) return true;
  if (!g_RoomServices.current()) {
    SetUndefined(r);
    return true;
  }
  // Reached only with a body and a current room; without them the read is undefined whatever the
  // index. The upper end is left to the service, which answers whether such a contact exists.
  if (index < 0) {
    RaiseError("Invalid index passed to %s %d", kNames[Normal][Y], index);
    return false;
  }
  void* world = PhysicsWorld();
  if (!world) {
    SetUndefined(r);
    return true;
  }
  // Neither has a starting value, so they are read only after the service has reported a contact.
  float x, y;
  const bool found = Normal ? g_PhysicsServices.collisionNormal(world, Inst(o), index, &x, &y)
                            : g_PhysicsServices.collisionPoint(world, Inst(o), index, &x, &y);
  if (found) SetReal(r, Y ? y : x);
  return true;
}

// The physics object for a write, after the room and world checks the scaled writes need.
void* PhysicsForWrite(CObjectBase* o, bool needsWorld, bool* done, float* scale) {
  *done = true;
  // Only scaled writes look at the room. The unscaled ones, such as damping, need the body alone
  // and leave scale as the caller set it.
  if (needsWorld) {
    RoomState* room = g_RoomServices.current();
    // done is still true here, so a scaled write outside a room is ignored and reported as
    // handled. The two failures below raise an error and set done to false.
    if (!room) return nullptr;
    if (!room->physicsWorld) {
      RaiseError("Can not set any physics properties as physics has not been in this room.");
      *done = false;
      return nullptr;
    }
    *scale = g_PhysicsServices.worldScale(room->physicsWorld);
  }
  // Follows the object without a test, so SetBody has to turn a null object away before the call.
  if (!Inst(o)->m_pPhysicsObject) {
    RaiseError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
               g_VMInstances.objectName(Inst(o)->m_ObjectIndex));
    *done = false;
    return nullptr;
  }
  return Inst(o)->m_pPhysicsObject;
}

// The order counts: SetBody treats everything up to SpeedY as scaled. A new member that needs no
// world must go after SpeedY, and one that needs the scale before it.
enum class BodyWrite { X, Y, AngularVelocity, VX, VY, SpeedX, SpeedY, Rotation, AngularDamping, LinearDamping,
                       Bullet, FixedRotation, Active };
template <BodyWrite What>
bool SetBody(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  // AngularVelocity falls inside the range too, so setting it needs a room with a physics world
  // although its value is not multiplied by the scale.
  const bool scaled = What <= BodyWrite::SpeedY;
  bool done;
  float s = 1;
  void* body = PhysicsForWrite(o, scaled, &done, &s);
  // done holds the answer chosen by PhysicsForWrite: true for a write quietly ignored, false after
  // an error.
  if (!body) return done;
  const double value = Real(v);
  const float f = float(g_GameSpeed.GetFPS());
  PhysicsBodyState b{};
  // Position and velocity are set as pairs, so the current state supplies the component the script
  // did not name. Without it, setting phy_position_x would move the body to y = 0.
  if (scaled) g_PhysicsServices.bodyState(body, &b);
  switch (What) {
    // The reverse of GetScaled: pixels times metres per pixel. At 0.1, writing 50 places the body
    // at 5.
    case BodyWrite::X: g_PhysicsServices.setPosition(body, float(value) * s, b.y); break;
    case BodyWrite::Y: g_PhysicsServices.setPosition(body, b.x, float(value) * s); break;
    case BodyWrite::AngularVelocity: g_PhysicsServices.setAngularVelocity(body, float(value)); break;
    case BodyWrite::VX: g_PhysicsServices.setLinearVelocity(body, float(value) * s, b.vy); break;
    case BodyWrite::VY: g_PhysicsServices.setLinearVelocity(body, b.vx, float(value) * s); break;
    // Pixels per frame become metres per second: 1 at scale 0.1 and 60 frames per second gives 1 *
    // 0.1 * 60 = 6, the velocity from which phy_speed_x reads 1 again.
    case BodyWrite::SpeedX: g_PhysicsServices.setLinearVelocity(body, float(value) * s * f, b.vy); break;
    case BodyWrite::SpeedY: g_PhysicsServices.setLinearVelocity(body, b.vx, float(value) * s * f); break;
    case BodyWrite::Rotation: g_PhysicsServices.setRotation(body, float(value)); break;
    case BodyWrite::AngularDamping: g_PhysicsServices.setAngularDamping(body, float(value)); break;
    case BodyWrite::LinearDamping: g_PhysicsServices.setLinearDamping(body, float(value)); break;
    // The switches count as on only above 0.5, so 0.5 itself and negative numbers turn them off.
    case BodyWrite::Bullet: g_PhysicsServices.setBullet(body, value > 0.5); break;
    case BodyWrite::FixedRotation: g_PhysicsServices.setFixedRotation(body, value > 0.5); break;
    case BodyWrite::Active: g_PhysicsServices.setActive(body, value > 0.5); break;
  }
  return true;
}

// ---- Frame values ----

bool GetDisplayAA(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_DisplayAntiAliasing);
  return true;
}
bool GetDeltaTime(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, double(g_RunGlobals.frameTime));
  return true;
}
bool GetWebGL(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, 1);
  return true;
}

// ---- Layers and sequences ----

bool GetLayer(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  LayerInfo info;
  const CInstanceBase* i = Inst(o);
  // The order matters: info is filled only if the instance is on a layer and that layer exists. A
  // layer made just to carry a depth is not shown to scripts and reads as -1.
  const bool shown = (i->m_InstanceFlags & IFLAG_ON_LAYER) && g_AssetServices.layerInfo(i->m_LayerID, &info) &&
                     !info.madeForDepth;
  SetRef(r, REFID_LAYER, shown ? i->m_LayerID : -1);
  return true;
}
bool SetLayer(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  CInstanceBase* i = Inst(o);
  const int32_t id = int32_t(QZGRef(v, 0, REFID_LAYER));
  // The instance leaves its old layer while m_LayerID still names it; storing the new id first
  // would lose that link.
  g_AssetServices.layerRemoveInstance(i);
  i->m_LayerID = id;
  LayerInfo info;
  // An id without a layer is kept in m_LayerID, but the instance is then added to no layer.
  if (g_AssetServices.layerInfo(id, &info)) g_AssetServices.layerAddInstance(id, i);
  return true;
}
bool GetOnUILayer(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  LayerInfo info;
  const CInstanceBase* i = Inst(o);
  // Only the layer kind decides here. Unlike GetLayer, this does not ask whether the layer was
  // made for a depth.
  const bool onUI = (i->m_InstanceFlags & IFLAG_ON_LAYER) && g_AssetServices.layerInfo(i->m_LayerID, &info) &&
                    (info.kind == 2 || info.kind == 4);
  SetReal(r, onUI ? 1 : 0);
  return true;
}
bool GetSequenceInstance(CObjectBase* o, int32_t, RValue* r) {
  if (!o) return false;
  // A missing sequence reads as undefined, so a script can test for it; a struct value is never
  // built around a null pointer.
  if (CObjectBase* sequence = Inst(o)->m_pSequenceInstance)
    SetStruct(r, sequence);
  else
    SetUndefined(r);
  return true;
}
bool SetDrawnBySequence(CObjectBase* o, int32_t, RValue* v) {
  if (!o) return false;
  SetBit(o, IFLAG_DRAWN_BY_SEQUENCE, QZGB(v, 0));
  return true;
}

// One registry entry. A null set means the variable has no setter. field is given only where
// reading the stored float equals calling get; bbox_left, which may compute first, and the sprite
// sizes, which are derived, leave it null.
struct Row {
  const char* name;
  Getter get;
  Setter set;
  // The float GetFloat reads, for the rows that use it.
  float CInstanceBase::*field = nullptr;
};

using I = CInstanceBase;
using S = InstanceServices;
using P = PathTimelineState;

// The order of the rows is the order of registration, so a row added in the middle shifts the
// index of every later variable. field describes reads only: x, depth and speed have it although
// their writes go through setters with further effects.
const Row kInstanceVariables[] = {
    // Position and motion
    {"x", GetFloat<&I::m_X>, SetX, &I::m_X},
    {"y", GetFloat<&I::m_Y>, SetY, &I::m_Y},
    {"xprevious", GetFloat<&I::m_XPrevious>, SetFloat<&I::m_XPrevious>, &I::m_XPrevious},
    {"yprevious", GetFloat<&I::m_YPrevious>, SetFloat<&I::m_YPrevious>, &I::m_YPrevious},
    {"xstart", GetFloat<&I::m_XStart>, SetFloat<&I::m_XStart>, &I::m_XStart},
    {"ystart", GetFloat<&I::m_YStart>, SetFloat<&I::m_YStart>, &I::m_YStart},
    {"hspeed", GetFloat<&I::m_HSpeed>, SetThrough<&S::setHSpeed>, &I::m_HSpeed},
    {"vspeed", GetFloat<&I::m_VSpeed>, SetThrough<&S::setVSpeed>, &I::m_VSpeed},
    {"direction", GetFloat<&I::m_Direction>, SetThrough<&S::setDirection>, &I::m_Direction},
    {"speed", GetFloat<&I::m_Speed>, SetThrough<&S::setSpeed>, &I::m_Speed},
    {"friction", GetFloat<&I::m_Friction>, SetFloat<&I::m_Friction>, &I::m_Friction},
    {"gravity", GetFloat<&I::m_Gravity>, SetFloat<&I::m_Gravity>, &I::m_Gravity},
    {"gravity_direction", GetFloat<&I::m_GravityDirection>, SetFloat<&I::m_GravityDirection>, &I::m_GravityDirection},
    // Identity, collision and state
    {"in_collision_tree", GetBit<IFLAG_IN_COLLISION_TREE>, nullptr},
    {"object_index", GetObjectIndex, nullptr},
    {"id", GetId, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetBit<IFLAG_SOLID>, SetSolid},
    {"visible", GetBit<IFLAG_VISIBLE>, SetBitNonZero<IFLAG_VISIBLE>},
    {"managed", GetBit<IFLAG_MANAGED>, nullptr},
    {"collision_space", GetCollisionSpace, nullptr},
    {"persistent", GetBit<IFLAG_PERSISTENT>, SetBitNonZero<IFLAG_PERSISTENT>},
    {"depth", GetFloat<&I::m_Depth>, SetDepth, &I::m_Depth},
    {"bbox_left", GetBBox<&I::m_BBoxLeft>, nullptr},
    {"bbox_right", GetBBox<&I::m_BBoxRight>, nullptr},
    {"bbox_top", GetBBox<&I::m_BBoxTop>, nullptr},
    {"bbox_bottom", GetBBox<&I::m_BBoxBottom>, nullptr},
    // Sprite and drawing
    {"sprite_index", GetSpriteIndex, SetSpriteIndex},
    {"image_index", GetImageIndex, SetImageIndex},
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteSize<&SpriteInfo::width, &I::m_ImageXScale>, nullptr},
    {"sprite_height", GetSpriteSize<&SpriteInfo::height, &I::m_ImageYScale>, nullptr},
    {"sprite_xoffset", GetSpriteSize<&SpriteInfo::xOrigin, &I::m_ImageXScale>, nullptr},
    {"sprite_yoffset", GetSpriteSize<&SpriteInfo::yOrigin, &I::m_ImageYScale>, nullptr},
    {"image_xscale", GetFloat<&I::m_ImageXScale>, SetThrough<&S::setImageXScale>, &I::m_ImageXScale},
    {"image_yscale", GetFloat<&I::m_ImageYScale>, SetThrough<&S::setImageYScale>, &I::m_ImageYScale},
    {"image_angle", GetFloat<&I::m_ImageAngle>, SetThrough<&S::setImageAngle>, &I::m_ImageAngle},
    {"image_alpha", GetFloat<&I::m_ImageAlpha>, SetImageAlpha, &I::m_ImageAlpha},
    {"image_blend", GetImageBlend, SetImageBlend},
    {"image_speed", GetFloat<&I::m_ImageSpeed>, SetFloat<&I::m_ImageSpeed>, &I::m_ImageSpeed},
    {"mask_index", GetMaskIndex, SetMaskIndex},
    // Paths and timelines
    {"path_index", GetPathIndex, nullptr},
    {"path_position", GetPathTimeline<float, &P::pathPosition, 0>, SetThrough<&S::setPathPosition>},
    {"path_positionprevious", GetPathTimeline<float, &P::pathPositionPrevious, 0>,
     SetThrough<&S::setPathPositionPrevious>},
    {"path_speed", GetPathTimeline<float, &P::pathSpeed, 0>, SetPathTimelineFloat<&P::pathSpeed>},
    {"path_scale", GetPathTimeline<float, &P::pathScale, 1>, SetPathTimelineFloat<&P::pathScale>},
    {"path_orientation", GetPathTimeline<float, &P::pathOrientation, 0>, SetPathTimelineFloat<&P::pathOrientation>},
    {"path_endaction", GetPathTimeline<int32_t, &P::pathEndAction, 0>, SetPathEndAction},
    {"timeline_index", GetTimelineIndex, SetTimelineIndex},
    {"timeline_position", GetPathTimeline<float, &P::timelinePosition, -1>, SetPathTimelineFloat<&P::timelinePosition>},
    {"timeline_speed", GetPathTimeline<float, &P::timelineSpeed, -1>, SetPathTimelineFloat<&P::timelineSpeed>},
    {"timeline_running", GetBit<IFLAG_TIMELINE_RUNNING>, SetBitPositive<IFLAG_TIMELINE_RUNNING>},
    {"timeline_loop", GetBit<IFLAG_TIMELINE_LOOP>, SetBitPositive<IFLAG_TIMELINE_LOOP>},
    // Event maps
    {"async_load", GetMap<&g_AsyncLoad>, nullptr},
    {"event_data", GetMap<&g_EventData>, nullptr},
    {"iap_data", GetIapData, nullptr},
    // Physics
    {"phy_rotation", GetBody<BodyRead::Rotation>, SetBody<BodyWrite::Rotation>},
    {"phy_position_x", GetScaled<ScaledRead::X>, SetBody<BodyWrite::X>},
    {"phy_position_y", GetScaled<ScaledRead::Y>, SetBody<BodyWrite::Y>},
    {"phy_angular_velocity", GetBody<BodyRead::AngularVelocity>, SetBody<BodyWrite::AngularVelocity>},
    {"phy_linear_velocity_x", GetScaled<ScaledRead::VX>, SetBody<BodyWrite::VX>},
    {"phy_linear_velocity_y", GetScaled<ScaledRead::VY>, SetBody<BodyWrite::VY>},
    {"phy_speed_x", GetScaled<ScaledRead::SpeedX>, SetBody<BodyWrite::SpeedX>},
    {"phy_speed_y", GetScaled<ScaledRead::SpeedY>, SetBody<BodyWrite::SpeedY>},
    {"phy_angular_damping", GetBody<BodyRead::AngularDamping>, SetBody<BodyWrite::AngularDamping>},
    {"phy_linear_damping", GetBody<BodyRead::LinearDamping>, SetBody<BodyWrite::LinearDamping>},
    {"phy_bullet", GetBody<BodyRead::Bullet>, SetBody<BodyWrite::Bullet>},
    {"phy_fixed_rotation", GetBody<BodyRead::FixedRotation>, SetBody<BodyWrite::FixedRotation>},
    {"phy_active", GetBody<BodyRead::Active>, SetBody<BodyWrite::Active>},
    {"phy_mass", GetBody<BodyRead::Mass>, nullptr},
    {"phy_inertia", GetBody<BodyRead::Inertia>, nullptr},
    {"phy_com_x", GetScaled<ScaledRead::ComX>, nullptr},
    {"phy_com_y", GetScaled<ScaledRead::ComY>, nullptr},
    {"phy_speed", GetScaled<ScaledRead::Speed>, nullptr},
    {"phy_dynamic", GetBody<BodyRead::Dynamic>, nullptr},
    {"phy_kinematic", GetBody<BodyRead::Kinematic>, nullptr},
    {"phy_sleeping", GetBody<BodyRead::Sleeping>, nullptr},
    {"phy_position_xprevious", GetScaled<ScaledRead::PreviousX>, nullptr},
    {"phy_position_yprevious", GetScaled<ScaledRead::PreviousY>, nullptr},
    {"phy_collision_points", GetCollisionPoints, nullptr},
    {"phy_collision_x", GetContact<false, false>, nullptr},
    {"phy_collision_y", GetContact<false, true>, nullptr},
    {"phy_col_normal_x", GetContact<true, false>, nullptr},
    {"phy_col_normal_y", GetContact<true, true>, nullptr},
    // Frame values
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGL, nullptr},
    // Layers and sequences
    {"layer", GetLayer, SetLayer},
    {"on_ui_layer", GetOnUILayer, nullptr},
    {"in_sequence", GetBit<IFLAG_IN_SEQUENCE>, nullptr},
    {"sequence_instance", GetSequenceInstance, nullptr},
    {"drawn_by_sequence", GetBit<IFLAG_DRAWN_BY_SEQUENCE>, SetDrawnBySequence},
};
// Catches a row added or dropped without a look at the count. It does not notice two rows that
// changed places.
static_assert(std::size(kInstanceVariables) == 93);

}  // namespace

namespace {

// The byte offset of a float of the instance.
int32_t OffsetOf(float CInstanceBase::*field) {
  // offsetof needs a member name, but here the member arrives as a pointer at run time. Aligned
  // static storage the size of an instance stands in for one: no constructor runs, and only the
  // member's address is taken, not its value.
  alignas(CInstanceBase) static unsigned char probe[sizeof(CInstanceBase)];
  auto* instance = reinterpret_cast<CInstanceBase*>(probe);
  return int32_t(reinterpret_cast<unsigned char*>(&(instance->*field)) - probe);
}

}  // namespace

// Rows with a field also pass its byte offset, which gives the registry a direct way to the float
// beside the getter. The others are reached through their functions alone.
void RegisterVariables_Instance() {
  for (const Row& row : kInstanceVariables) {
    if (row.field)
      Variable_BuiltIn_AddFloatField(row.name, row.get, row.set, OffsetOf(row.field));
    else
      Variable_BuiltIn_Add(row.name, row.get, row.set);
  }
}

// The physics_particle_* built-ins: single particles, the system's settings, groups, per-particle
// data copied into buffers, and drawing with a sprite.
#include <cmath>
#include <cstdio>

#include "assets/Sprite.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsTables.h"
#include "io/Buffer.h"
#include "physics/Physics.h"
#include "physics/PhysicsDraw.h"
#include "physics/PhysicsFunctions.h"
#include "physics/PhysicsParticles.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

using physics_builtins::Real;

namespace {

// Script built-ins over the current world's particle system, m_pParticles. Nearly every handler
// asks World() for the world and stops when it is null, converts its arguments (pixels times
// m_Scale to metres, degrees to radians) and then acts on the system; getters convert the other
// way. A group is built over several calls that share state in the system: begin fills
// m_PendingDef, a shape call resets m_PendingShape, add_point extends a polygon, and end makes the
// group. The finished group goes into m_Slots, and its slot index is the handle that the other
// group calls take. Handlers with a result set it to -1 first, so an early return leaves -1.
constexpr float kPi = 3.14159274f;

// The world of the current room, or null after "<name>() The current room does not have ...".
CPhysicsWorld* World(const char* name) {
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (!w) RaiseError("%s() The current room does not have a physics world representation", name);
  return w;
}

PhysicsParticleColour Colour(int32_t colour, float alpha) {
  return {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF),
          uint8_t(Physics_Truncate(alpha * 255.0f) & 0xFF)};
}

// Turns a script handle into a group. An index out of range and an empty slot both give null, so
// callers need one test for both.
PhysicsParticleGroup* Group(CPhysicsParticleSystem* ps, int32_t index) {
  return index >= 0 && index < int32_t(ps->m_Slots.size()) ? ps->m_Slots[size_t(index)] : nullptr;
}

// ---- Buffer data ----

IBuffer* BufferArg(RValue* args, int32_t i) {
  IBuffer* b = Buffer_Get(QZGRefChecked(args, i, REFID_BUFFER, Buffer_Capacity(), nullptr));
  // The error does not replace the return value: the null still goes back, and callers must stop
  // on it.
  if (!b) RaiseError("Illegal Buffer Index");
  return b;
}

// Writes one record for each particle from first to first + count - 1, with the chosen fields in
// the order of their bits 1, 2, 4, 8, 16. With flags 3, a record is the particle's flags, then x,
// then y, so two particles give six values. Nothing checks the range here; callers must pass one
// that lies inside the system's arrays.
void WriteParticles(const CPhysicsWorld* w, IBuffer* b, uint32_t flags, int32_t first, int32_t count) {
  const CPhysicsParticleSystem* ps = w->m_pParticles;
  const float s = w->m_Scale;
  // Taken before the first write and handed back to Seek after the last one, so the two calls
  // belong together as a pair.
  const int32_t start = b->Seek(1, 0);
  RValue v = {{.val = 0}, 0, VALUE_REAL};
  // Each value travels through the same RValue as a double, which holds any 32-bit integer
  // exactly, so flags, colours and user data lose nothing on the way.
  auto put = [&](int32_t type, double value) {
    v.val = value;
    b->Write(type, &v);
  };
  for (int32_t i = first; i < first + count; ++i) {
    if (flags & 1) put(5, ps->m_Flags[i]);
    // Dividing by the scale turns metres back into the pixels scripts use; velocities below get
    // the same treatment.
    if (flags & 2) put(8, ps->m_Position[i].x / s), put(8, ps->m_Position[i].y / s);
    if (flags & 4) put(8, ps->m_Velocity[i].x / s), put(8, ps->m_Velocity[i].y / s);
    if (flags & 8) {
      const PhysicsParticleColour c = ps->m_Colour[i];
      // Packs alpha in the top byte, then red, green and blue: a 255, r 1, g 2, b 3 gives
      // 0xFF010203. The casts to uint32_t come before the shifts so that an alpha of 128 or more
      // does not run into the sign bit of an int.
      put(5, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
    }
    // Keeps the low 32 bits of the user data, read as signed. F_SetCategoryFlags narrows it the
    // same way before comparing, so a value read here can be used there as a category.
    if (flags & 16) put(6, int32_t(uint32_t(ps->m_UserData[i])));
  }
  b->Seek(0, start);
}

// ---- Single particles ----

void F_Create(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  Real(r, -1);
  CPhysicsWorld* w = World("physics_particle_create");
  if (!w) return;
  const float s = w->m_Scale;
  const uint32_t flags = QZGU32(args, 0);
  // Velocities are scaled like positions: at a scale of 0.1, a speed of 50 pixels per second
  // becomes 5 metres per second.
  const b2Vec2 p(QZGF(args, 1) * s, QZGF(args, 2) * s), v(QZGF(args, 3) * s, QZGF(args, 4) * s);
  const PhysicsParticleColour c = Colour(QZGI32(args, 5), QZGF(args, 6));
  Real(r, w->m_pParticles->CreateParticle(flags, p, v, c, QZGI32(args, 7)));
}

void F_Delete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_delete");
  if (!w) return;
  const int32_t index = QZGI32(args, 0);
  // The library checks the index; out of range, nothing is touched.
  if (!(index < w->m_pParticles->Count() && index >= 0)) {
    // Goes through the assertion hook, so a bad index passes silently while that hook is off.
    Physics_Report(L"index<m_count && index>=0");
    return;
  }
  w->m_pParticles->DestroyParticle(index);
}

void F_DeleteCircle(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_delete_region_circle");
  if (!w) return;
  PhysicsParticleShape shape;
  shape.kind = PhysicsParticleShape::Circle;
  shape.radius = QZGF(args, 2) * w->m_Scale;
  // The shape holds only the radius; the centre comes from the transform, whose angle is zero.
  const b2Transform xf(b2Vec2(QZGF(args, 0) * w->m_Scale, QZGF(args, 1) * w->m_Scale), b2Rot(0));
  w->m_pParticles->DestroyParticlesInShape(shape, xf);
}

void F_DeleteBox(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_delete_region_box");
  if (!w) return;
  const float s = w->m_Scale;
  PhysicsParticleShape shape;
  shape.SetBox(QZGF(args, 2) * s, QZGF(args, 3) * s);
  shape.Finish();
  // As with the circle, the shape carries the size and the unrotated transform carries the place
  // in the room.
  const b2Transform xf(b2Vec2(QZGF(args, 0) * s, QZGF(args, 1) * s), b2Rot(0));
  w->m_pParticles->DestroyParticlesInShape(shape, xf);
}

void F_DeletePoly(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_delete_region_poly");
  if (!w) return;
  DsList* list = DsList_Get(QZGI32(args, 0));
  if (!list) return;
  // The list is flat: x, y, x, y. An odd last entry is dropped, so 7 entries give 3 points, and
  // only the first 32 points are used, so 70 entries give the same polygon as their first 64.
  const int32_t n = list->GetCount();
  if (n < 1) return;
  PhysicsParticleShape shape;
  shape.kind = PhysicsParticleShape::Polygon;
  for (int32_t k = 0; k < n / 2 && k < 32; ++k)
    shape.points.emplace_back(float(RValue_ToReal(list->GetItem(2 * k))) * w->m_Scale,
                              float(RValue_ToReal(list->GetItem(2 * k + 1))) * w->m_Scale);
  shape.Finish();
  // The points are already room positions, so the transform must not move or turn them.
  w->m_pParticles->DestroyParticlesInShape(shape, b2Transform(b2Vec2(0, 0), b2Rot(0)));
}

void F_SetFlags(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_set_flags");
  if (!w) return;
  const int32_t index = QZGI32(args, 0);
  const uint32_t flags = QZGU32(args, 1);
  // Replaces the whole flag word and does not merge bits, so a script must pass the flags it wants
  // to keep. An index out of range is ignored without the report that F_Delete makes.
  if (index >= 0 && index < w->m_pParticles->Count()) w->m_pParticles->m_Flags[size_t(index)] = flags;
}

void F_SetCategoryFlags(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_set_category_flags");
  if (!w) return;
  const int32_t category = QZGI32(args, 0);
  const uint32_t flags = QZGU32(args, 1);
  CPhysicsParticleSystem* ps = w->m_pParticles;
  // Category 0 matches every particle, so particles whose user data is 0 cannot be picked out
  // alone. A match has its flags replaced, not merged.
  for (int32_t i = 0; i < ps->Count(); ++i)
    if (category == 0 || int32_t(uint32_t(ps->m_UserData[i])) == category) ps->m_Flags[size_t(i)] = flags;
}

void F_Count(RValue& r, CInstance*, CInstance*, int, RValue*) {
  Real(r, -1);
  if (CPhysicsWorld* w = World("physics_particle_count")) Real(r, w->m_pParticles->Count());
}

void F_GetData(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  // The result stays -1 even after a successful write; the data reaches the script only through
  // the buffer.
  Real(r, -1);
  CPhysicsWorld* w = World("physics_particle_data");
  if (!w) return;
  IBuffer* b = BufferArg(args, 0);
  if (!b) return;
  WriteParticles(w, b, QZGU32(args, 1), 0, w->m_pParticles->Count());
}

// Registered with two arguments but reads three (index, buffer, flags): called with fewer it
// writes nothing.
void F_GetDataParticle(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  Real(r, -1);
  CPhysicsWorld* w = World("physics_particle_get_data_particle");
  if (!w || argc < 3) return;
  const int32_t index = QZGI32(args, 0);
  IBuffer* b = BufferArg(args, 1);
  if (!b) return;
  const uint32_t flags = QZGU32(args, 2);
  // A range of one particle, so the record has the same layout as one from
  // physics_particle_get_data with the same flags.
  if (index >= 0 && index < w->m_pParticles->Count()) WriteParticles(w, b, flags, index, 1);
}

// Null when the sprite does not exist; the drawing handlers then return without drawing.
CSprite* SpriteArg(RValue* args, int32_t i) {
  const int32_t index = QZGRefChecked(args, i, REFID_SPRITE, Sprite_Count(), Sprite_Slots());
  return Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
}

void F_Draw(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particles_draw");
  if (!w) return;
  CSprite* sprite = SpriteArg(args, 2);
  if (!sprite) return;
  // The null stands where F_DrawExt passes its scale, angle, colour and alpha.
  Physics_DrawParticles(w, QZGU32(args, 0), QZGI32(args, 1), sprite, QZGI32(args, 3), nullptr);
}

void F_DrawExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particles_draw");
  if (!w) return;
  CSprite* sprite = SpriteArg(args, 2);
  if (!sprite) return;
  const uint32_t typemask = QZGU32(args, 0);
  const int32_t category = QZGI32(args, 1), subimage = QZGI32(args, 3);
  PhysicsParticleLook look;
  look.xscale = QZGF(args, 4);
  look.yscale = QZGF(args, 5);
  // Degrees to radians with the sign kept: 90 becomes about 1.5708. F_GroupBegin, by contrast,
  // negates its angle.
  look.angle = QZGF(args, 6) * kPi / 180.0f;
  look.colour = uint32_t(QZGI32(args, 7));
  look.alpha = QZGF(args, 8);
  // look lives in this call's frame, so the pointer is good only until the call returns.
  Physics_DrawParticles(w, typemask, category, sprite, subimage, &look);
}

// ---- Settings ----

template <const char* kName, double (*Get)(const CPhysicsWorld*)>
void F_Setting(RValue& r, CInstance*, CInstance*, int, RValue*) {
  // One body serves all the settings getters. The name and the reader are template arguments, so
  // each instantiation is a plain function that Function_Add can take, with no data to carry
  // along.
  Real(r, -1);
  if (CPhysicsWorld* w = World(kName)) Real(r, Get(w));
}
double MaxCount(const CPhysicsWorld* w) { return w->m_pParticles->m_MaxCount; }
// Stored in metres and answered in pixels: 0.5 at a scale of 0.1 reads as 5. The other settings
// are returned as they are stored.
double Radius(const CPhysicsWorld* w) { return w->m_pParticles->m_Radius / w->m_Scale; }
double Density(const CPhysicsWorld* w) { return w->m_pParticles->m_Density; }
double Damping(const CPhysicsWorld* w) { return w->m_pParticles->m_Damping; }
double GravityScale(const CPhysicsWorld* w) { return w->m_pParticles->m_GravityScale; }
// The names are arrays with static storage because a string literal cannot itself be a template
// argument.
constexpr char kMaxCount[] = "physics_particle_max_count";
constexpr char kRadius[] = "physics_particle_radius";
constexpr char kDensity[] = "physics_particle_density";
constexpr char kDamping[] = "physics_particle_damping";
constexpr char kGravityScale[] = "physics_particle_gravity_scale";

void F_SetMaxCount(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Writes the limit alone; no particle is removed here when the new limit is below the present
  // count.
  if (CPhysicsWorld* w = World("physics_particle_set_max_count")) w->m_pParticles->m_MaxCount = QZGI32(args, 0);
}
void F_SetRadius(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The inverse of Radius(): 5 pixels at a scale of 0.1 is stored as 0.5 metres.
  if (CPhysicsWorld* w = World("physics_particle_set_radius")) w->m_pParticles->m_Radius = QZGF(args, 0) * w->m_Scale;
}
void F_SetDensity(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Stored unscaled and without a range check, as are damping and gravity scale below.
  if (CPhysicsWorld* w = World("physics_particle_set_density")) w->m_pParticles->m_Density = QZGF(args, 0);
}
void F_SetDamping(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_set_damping")) w->m_pParticles->m_Damping = QZGF(args, 0);
}
void F_SetGravityScale(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w = World("physics_particle_set_gravity_scale")) w->m_pParticles->m_GravityScale = QZGF(args, 0);
}

// ---- Groups ----

void F_GroupBegin(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_begin");
  if (!w) return;
  const float s = w->m_Scale;
  // Fills the system's pending definition in place; no group exists until F_GroupEnd passes it to
  // CreateGroup. m_PendingShape is not touched here, so the shape needs its own call.
  PhysicsParticleGroupDef& d = w->m_pParticles->m_PendingDef;
  d.flags = QZGU32(args, 0);
  d.groupFlags = QZGU32(args, 1);
  d.position = b2Vec2(QZGF(args, 2) * s, QZGF(args, 3) * s);
  // Negated because script angles run opposite to Box2D's when y points down: 90 degrees becomes
  // about -1.5708 radians.
  d.angle = QZGF(args, 4) * -kPi / 180.0f;
  d.linearVelocity = b2Vec2(QZGF(args, 5) * s, QZGF(args, 6) * s);
  // The sign is kept here, and GAngVel keeps it too when it converts back to degrees.
  d.angularVelocity = QZGF(args, 7) * kPi / 180.0f;
  const int32_t colour = QZGI32(args, 8);
  d.colour = Colour(colour, QZGF(args, 9));
  d.strength = QZGF(args, 10);
  // Fixed, since the built-in has no argument for it.
  d.destroyAutomatically = true;
  d.userData = QZGI32(args, 11);
}

void F_GroupCircle(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_circle");
  if (!w) return;
  PhysicsParticleShape& shape = w->m_pParticles->m_PendingShape;
  // Starts from a fresh shape so that no points, box mark or radius of an earlier one carry over.
  // The box and polygon calls do the same, so the last shape call before the end decides.
  shape = PhysicsParticleShape{};
  shape.kind = PhysicsParticleShape::Circle;
  // A negative radius counts as its positive size: -20 at a scale of 0.1 gives 2 metres.
  shape.radius = std::fabs(QZGF(args, 0) * w->m_Scale);
}

void F_GroupBox(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_box");
  if (!w) return;
  float hw = QZGF(args, 0), hh = QZGF(args, 1);
  // Zero is replaced before scaling, so it means one pixel: at a scale of 0.1 the value passed on
  // is 0.1 metres. Negative sizes pass through unchanged.
  if (hw == 0) hw = 1;
  if (hh == 0) hh = 1;
  PhysicsParticleShape& shape = w->m_pParticles->m_PendingShape;
  shape = PhysicsParticleShape{};
  shape.SetBox(hw * w->m_Scale, hh * w->m_Scale);
}

void F_GroupPolygon(RValue&, CInstance*, CInstance*, int, RValue*) {
  CPhysicsWorld* w = World("physics_particle_group_polygon");
  if (!w) return;
  PhysicsParticleShape& shape = w->m_pParticles->m_PendingShape;
  shape = PhysicsParticleShape{};
  // Leaves a polygon without points. They must be added after this call, which empties the list,
  // and before physics_particle_group_end.
  shape.kind = PhysicsParticleShape::Polygon;
}

void F_GroupAddPoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_add_point");
  if (!w) return;
  PhysicsParticleShape& shape = w->m_pParticles->m_PendingShape;
  // Only a polygon made by physics_particle_group_polygon takes points (a box is no such).
  if (shape.kind != PhysicsParticleShape::Polygon || shape.box || shape.points.size() >= 32) return;
  // Stored in metres, in the order the script adds them. A 33rd point is dropped silently by the
  // test above.
  shape.points.emplace_back(QZGF(args, 0) * w->m_Scale, QZGF(args, 1) * w->m_Scale);
}

void F_GroupEnd(RValue& r, CInstance*, CInstance*, int, RValue*) {
  Real(r, -1);
  CPhysicsWorld* w = World("physics_particle_group_end");
  if (!w) return;
  CPhysicsParticleSystem* ps = w->m_pParticles;
  // A copy, so Finish() works on it and leaves the pending shape as the script built it.
  PhysicsParticleShape shape = ps->m_PendingShape;
  shape.Finish();
  // With no shape chosen, CreateGroup gets a null pointer instead of an empty shape.
  PhysicsParticleGroup* g = ps->CreateGroup(ps->m_PendingDef, shape.kind == PhysicsParticleShape::None ? nullptr : &shape);
  std::vector<PhysicsParticleGroup*>& slots = ps->m_Slots;
  // The first free slot is taken, so the handle of a deleted or joined group can later name a new
  // one.
  size_t at = 0;
  while (at < slots.size() && slots[at]) ++at;
  // Grows by about half, from 0 to 1, 3, 6, 10 and so on. The result is larger than the old size
  // even from 0, so slots[at] exists afterwards, and the added slots are null and therefore free.
  if (at == slots.size()) slots.resize((slots.size() * 3 + 3) / 2, nullptr);
  slots[at] = g;
  Real(r, double(at));
}

void F_GroupJoin(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_join");
  if (!w) return;
  CPhysicsParticleSystem* ps = w->m_pParticles;
  const int32_t ia = QZGI32(args, 0), ib = QZGI32(args, 1);
  PhysicsParticleGroup* a = Group(ps, ia);
  PhysicsParticleGroup* b = Group(ps, ib);
  // Both handles must name live groups, and a group cannot be joined to itself.
  if (!a || !b || a == b) return;
  ps->JoinGroups(a, b);
  // The first group lives on under its own handle, while the second one's slot is cleared so its
  // old pointer is not used again and the slot can be reused.
  ps->m_Slots[size_t(ib)] = nullptr;
}

void F_GroupDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_group_delete");
  if (!w) return;
  CPhysicsParticleSystem* ps = w->m_pParticles;
  const int32_t index = QZGI32(args, 0);
  if (PhysicsParticleGroup* g = Group(ps, index)) {
    ps->DestroyGroup(g);
    // Cleared straight after the destruction; otherwise Group() would keep handing out a pointer
    // to the destroyed group.
    ps->m_Slots[size_t(index)] = nullptr;
  }
}

void F_GroupGetData(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  Real(r, -1);
  CPhysicsWorld* w = World("physics_particle_group_get_data");
  if (!w) return;
  PhysicsParticleGroup* g = Group(w->m_pParticles, QZGI32(args, 0));
  // Looked up before the group is tested, so a bad buffer raises its error even when the group
  // slot is empty.
  IBuffer* b = BufferArg(args, 1);
  if (!b) return;
  const uint32_t flags = QZGU32(args, 2);
  // A group's particles sit side by side in the system's arrays: first 10 and count 3 means
  // particles 10, 11 and 12.
  if (g) WriteParticles(w, b, flags, g->first, g->count);
}

void F_SetGroupFlags(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsWorld* w = World("physics_particle_set_group_flags");
  if (!w) return;
  PhysicsParticleGroup* g = Group(w->m_pParticles, QZGI32(args, 0));
  const uint32_t flags = QZGU32(args, 1);
  // Replaces the group's own flags; the flags of its particles are not changed here.
  if (g) g->groupFlags = flags;
}

// The group getters: 0 for an empty slot.
template <const char* kName, double (*Get)(const CPhysicsWorld*, const PhysicsParticleGroup*)>
void F_GroupGet(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  // Scripts can tell two failures apart: -1 means there is no world, while an empty slot gives 0.
  // An empty slot's 0 looks the same as a real value of 0.
  Real(r, -1);
  CPhysicsWorld* w = World(kName);
  if (!w) return;
  const PhysicsParticleGroup* g = Group(w->m_pParticles, QZGI32(args, 0));
  Real(r, g ? Get(w, g) : 0);
}
using G = const PhysicsParticleGroup*;
using W = const CPhysicsWorld*;
double GCount(W, G g) { return g->count; }
// Read as signed, so a flag word with its top bit set comes out negative: 0x80000000 gives
// -2147483648.
double GFlags(W, G g) { return int32_t(g->groupFlags); }
// Mass and inertia are passed on as the system gives them, without conversion to pixel units.
double GMass(W w, G g) { return w->m_pParticles->GroupMass(g); }
double GInertia(W w, G g) { return w->m_pParticles->GroupInertia(g); }
// The centre is asked of the system, whereas GX and GY read the position field kept in the group.
double GCentreX(W w, G g) { return w->m_pParticles->GroupCentre(g).x / w->m_Scale; }
double GCentreY(W w, G g) { return w->m_pParticles->GroupCentre(g).y / w->m_Scale; }
double GVelX(W w, G g) { return w->m_pParticles->GroupVelocity(g).x / w->m_Scale; }
double GVelY(W w, G g) { return w->m_pParticles->GroupVelocity(g).y / w->m_Scale; }
// Radians to degrees: half of pi comes out as 90.
double GAngVel(W w, G g) { return w->m_pParticles->GroupAngularVelocity(g) * 180.0f / kPi; }
double GX(W w, G g) { return g->position.x / w->m_Scale; }
double GY(W w, G g) { return g->position.y / w->m_Scale; }
double GAngle(W, G g) { return g->angle * 180.0f / kPi; }
constexpr char kGCount[] = "physics_particle_group_count";
constexpr char kGFlags[] = "physics_particle_get_group_flags";
constexpr char kGMass[] = "physics_particle_group_get_mass";
constexpr char kGInertia[] = "physics_particle_group_get_inertia";
constexpr char kGCentreX[] = "physics_particle_group_get_centre_x";
constexpr char kGCentreY[] = "physics_particle_group_get_centre_y";
constexpr char kGVelX[] = "physics_particle_group_get_vel_x";
constexpr char kGVelY[] = "physics_particle_group_get_vel_y";
constexpr char kGAngVel[] = "physics_particle_group_get_ang_vel";
constexpr char kGX[] = "physics_particle_group_get_x";
constexpr char kGY[] = "physics_particle_group_get_y";
constexpr char kGAngle[] = "physics_particle_group_get_angle";

}  // namespace

// Ties each script name to its handler and argument count. The count should cover the highest
// argument the handler reads: F_Create reads 0 to 7 and is registered with 8.
void RegisterFunctions_PhysicsParticles() {
  Function_Add("physics_particle_create", F_Create, 8);
  Function_Add("physics_particle_delete", F_Delete, 1);
  Function_Add("physics_particle_delete_region_circle", F_DeleteCircle, 3);
  Function_Add("physics_particle_delete_region_box", F_DeleteBox, 4);
  Function_Add("physics_particle_delete_region_poly", F_DeletePoly, 1);
  Function_Add("physics_particle_set_flags", F_SetFlags, 2);
  Function_Add("physics_particle_set_category_flags", F_SetCategoryFlags, 2);
  Function_Add("physics_particle_count", F_Count, 0);
  Function_Add("physics_particle_get_data", F_GetData, 2);
  Function_Add("physics_particle_get_data_particle", F_GetDataParticle, 2);
  Function_Add("physics_particle_draw", F_Draw, 4);
  Function_Add("physics_particle_draw_ext", F_DrawExt, 9);
  Function_Add("physics_particle_get_max_count", F_Setting<kMaxCount, MaxCount>, 0);
  Function_Add("physics_particle_get_radius", F_Setting<kRadius, Radius>, 0);
  Function_Add("physics_particle_get_density", F_Setting<kDensity, Density>, 0);
  Function_Add("physics_particle_get_damping", F_Setting<kDamping, Damping>, 0);
  Function_Add("physics_particle_get_gravity_scale", F_Setting<kGravityScale, GravityScale>, 0);
  Function_Add("physics_particle_set_max_count", F_SetMaxCount, 1);
  Function_Add("physics_particle_set_radius", F_SetRadius, 1);
  Function_Add("physics_particle_set_density", F_SetDensity, 1);
  Function_Add("physics_particle_set_damping", F_SetDamping, 1);
  Function_Add("physics_particle_set_gravity_scale", F_SetGravityScale, 1);
  Function_Add("physics_particle_group_begin", F_GroupBegin, 12);
  // Several shape calls are registered with more arguments than their handlers read: the circle
  // reads one of two, the box two of three, add_point two of three, and the polygon none of its
  // one.
  Function_Add("physics_particle_group_circle", F_GroupCircle, 2);
  Function_Add("physics_particle_group_box", F_GroupBox, 3);
  Function_Add("physics_particle_group_polygon", F_GroupPolygon, 1);
  Function_Add("physics_particle_group_add_point", F_GroupAddPoint, 3);
  Function_Add("physics_particle_group_end", F_GroupEnd, 0);
  Function_Add("physics_particle_group_join", F_GroupJoin, 2);
  Function_Add("physics_particle_group_delete", F_GroupDelete, 1);
  // The group getters share F_GroupGet and take the handle as their one argument; a new one needs
  // a name array, a reader and a line here.
  Function_Add("physics_particle_group_count", F_GroupGet<kGCount, GCount>, 1);
  Function_Add("physics_particle_group_get_data", F_GroupGetData, 3);
  Function_Add("physics_particle_set_group_flags", F_SetGroupFlags, 2);
  Function_Add("physics_particle_get_group_flags", F_GroupGet<kGFlags, GFlags>, 1);
  Function_Add("physics_particle_group_get_mass", F_GroupGet<kGMass, GMass>, 1);
  Function_Add("physics_particle_group_get_inertia", F_GroupGet<kGInertia, GInertia>, 1);
  Function_Add("physics_particle_group_get_centre_x", F_GroupGet<kGCentreX, GCentreX>, 1);
  Function_Add("physics_particle_group_get_centre_y", F_GroupGet<kGCentreY, GCentreY>, 1);
  Function_Add("physics_particle_group_get_vel_x", F_GroupGet<kGVelX, GVelX>, 1);
  Function_Add("physics_particle_group_get_vel_y", F_GroupGet<kGVelY, GVelY>, 1);
  Function_Add("physics_particle_group_get_ang_vel", F_GroupGet<kGAngVel, GAngVel>, 1);
  Function_Add("physics_particle_group_get_x", F_GroupGet<kGX, GX>, 1);
  Function_Add("physics_particle_group_get_y", F_GroupGet<kGY, GY>, 1);
  Function_Add("physics_particle_group_get_angle", F_GroupGet<kGAngle, GAngle>, 1);
}

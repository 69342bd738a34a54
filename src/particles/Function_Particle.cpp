// The particle built-ins: each reads and checks its arguments, calls one operation of the particle
// engine and writes the result. particle_add reads a whole asset from a struct and
// particle_get_info writes one back with the same keys.
#include "particles/Function_Particle.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "graphics/Matrices.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "particles/Particle_Effects.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

using Args = RValue*;

// The result goes straight into %s in the error formats below, so a missing built-in or a missing
// name gives an empty string and not null.
const char* Name() { return g_pCurrentBuiltin && g_pCurrentBuiltin->name ? g_pCurrentBuiltin->name : ""; }

// The slot is set to undefined before the whole record is replaced, so that RValue_SetUndefined
// deals with the value it held; a plain overwrite would just drop it.
void Real(RValue& r, double v) {
  RValue_SetUndefined(&r);
  r = {{.val = v}, 0, VALUE_REAL};
}
// Packs the reference kind and the index into one 64-bit handle. The kind must be the same REFID
// the matching reader asks for, or a script could not hand the result back to the other built-ins.
// The index is not checked here: whatever a create call returned is packed as it is.
void Ref(RValue& r, uint32_t type, int32_t index) {
  RValue_SetUndefined(&r);
  r = {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF};
}

// This wrapper and the next give the existence tests the plain form, one index in and a bool out,
// that is passed to QZGRefValidated as its check.
bool SystemLive(int32_t id) { return ParticleSystem_Exists(id); }
bool AssetLive(int32_t index) { return ParticleSystem_AssetExists(index); }

// ---- Readers ----

int32_t TypeArg(Args args, int32_t i) {
  // The count and the slot table are fetched on each call, so the argument is judged by the types
  // that exist now and not by a table remembered from an earlier call.
  return QZGRefChecked(args, i, REFID_PARTICLE_TYPE, ParticleType_Count(), ParticleType_Slots());
}
// A type to spawn: any index (a dead one is stored), but never a reference of another kind.
int32_t SpawnTypeArg(Args args, int32_t i) {
  // The trailing true is the only difference from TypeArg; it lets an index through that has no
  // live type behind it.
  return QZGRefChecked(args, i, REFID_PARTICLE_TYPE, ParticleType_Count(), ParticleType_Slots(), true);
}
int32_t SystemArg(Args args, int32_t i) {
  // Systems are checked by asking SystemLive about the index, where types are checked against a
  // count and a slot table.
  return QZGRefValidated(args, i, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive);
}
int32_t AssetArg(Args args, int32_t i) {
  return QZGRefValidated(args, i, REFID_PARTICLE_SYSTEM_RESOURCE, AssetLive);
}
// The emitter of the system named by argument 0; -1 when the system is gone (its read failed
// under error capture).
int32_t EmitterArg(Args args, int32_t system, int32_t i) {
  // Emitter indices belong to one system: index 0 in two systems means two different emitters. The
  // bounds and slots therefore come from the system named by the caller, which must have read that
  // argument first and must stop on a negative result.
  CParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return -1;
  return QZGRefChecked(args, i, REFID_PARTICLE_EMITTER, s->emitterCount, reinterpret_cast<void* const*>(s->emitters));
}

// The layer a layer argument names in the target room, or null after the layer error.
CLayer* LayerArg(Args args, int32_t i) {
  CRoom* room = CLayerManager::GetTargetRoomObj();
  // A string is looked up by name and any other kind is read as a layer id. Both paths end in null
  // when there is no target room, with the same error as for an unknown layer, so callers have a
  // single failure to test for.
  if (RValue_Kind(&args[i]) == VALUE_STRING) {
    const char* name = QZGS(args, i);
    CLayer* layer = room ? CLayerManager::GetLayerFromName(room, name) : nullptr;
    // Messages count arguments from 1 while the code counts from 0, so a bad args[0] is reported
    // as argument 1.
    if (!layer) RaiseError("%s invalid argument %d layer name (%s) does not exist", Name(), i + 1, name ? name : "");
    return layer;
  }
  // No count or slot table is given, because whether the layer exists is decided by the room
  // lookup on the next line.
  const int32_t id = QZGRefChecked(args, i, REFID_LAYER, 0, nullptr, true);
  CLayer* layer = room ? CLayerManager::GetLayerFromID(room, id) : nullptr;
  if (!layer) RaiseError("%s invalid argument %d layer ID (%d) does not exist", Name(), i + 1, id);
  return layer;
}

// ---- Types ----

void F_TypeCreate(RValue& r, CInstance*, CInstance*, int, Args) { Ref(r, REFID_PARTICLE_TYPE, ParticleType_Create()); }
void F_TypeDestroy(RValue&, CInstance*, CInstance*, int, Args a) { ParticleType_Destroy(TypeArg(a, 0)); }
void F_TypeExists(RValue& r, CInstance*, CInstance*, int, Args a) {
  // A missing type is an ordinary answer here and gives 0. For that reason the reader gets both
  // trailing flags, as it does in F_SystemExists and F_EmitterExists.
  const int32_t t = QZGRefChecked(a, 0, REFID_PARTICLE_TYPE, ParticleType_Count(), ParticleType_Slots(), true, true);
  Real(r, ParticleType_Exists(t) ? 1 : 0);
}
void F_TypeClear(RValue&, CInstance*, CInstance*, int, Args a) { ParticleType_Clear(TypeArg(a, 0)); }
void F_TypeShape(RValue&, CInstance*, CInstance*, int, Args a) {
  // The type is read in a statement of its own. C++ leaves the order of call arguments open, so
  // with both readers inside the call the value could be read before the type, and a different bad
  // argument could be met first. The setters below keep to this layout.
  const int32_t t = TypeArg(a, 0);
  ParticleType_Shape(t, QZGI32(a, 1));
}
void F_TypeSprite(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  // The sprite reference is checked against the sprite table in the same way as the type, and both
  // are settled before the type is changed.
  const int32_t sprite = QZGRefChecked(a, 1, REFID_SPRITE, Sprite_Count(), Sprite_Slots());
  const bool animate = QZGB(a, 2), stretch = QZGB(a, 3), random = QZGB(a, 4);
  ParticleType_Sprite(t, sprite, animate, stretch, random);
}
void F_TypeSubimage(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  ParticleType_Subimage(t, QZGI32(a, 1));
}
// The setter is a template argument, so each use becomes a function of its own with the plain
// signature that Function_Add takes. Size, its x and y forms, speed and direction share this body.
// Orientation has a sixth argument and needs its own.
template <void (*Set)(int32_t, float, float, float, float)>
void F_TypeFour(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float v1 = QZGF(a, 1), v2 = QZGF(a, 2), v3 = QZGF(a, 3), v4 = QZGF(a, 4);
  Set(t, v1, v2, v3, v4);
}
void F_TypeScale(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  ParticleType_Scale(t, x, y);
}
void F_TypeLife(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  // The two bounds are passed on in the order given; they are neither swapped nor compared at this
  // level.
  const int32_t min = QZGI32(a, 1), max = QZGI32(a, 2);
  ParticleType_Life(t, min, max);
}
void F_TypeStep(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  // The changed type must exist, but the type to spawn is read by SpawnTypeArg, so a script may
  // name one that is not live at this moment.
  const int32_t n = QZGI32(a, 1), type = SpawnTypeArg(a, 2);
  ParticleType_Step(t, n, type);
}
void F_TypeDeath(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  // Reads its arguments just as F_TypeStep does; a change to how the spawned type is read belongs
  // in both.
  const int32_t n = QZGI32(a, 1), type = SpawnTypeArg(a, 2);
  ParticleType_Death(t, n, type);
}
void F_TypeOrientation(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float v1 = QZGF(a, 1), v2 = QZGF(a, 2), v3 = QZGF(a, 3), v4 = QZGF(a, 4);
  // This flag follows the four floats and is why F_TypeFour cannot serve orientation.
  const bool relative = QZGB(a, 5);
  ParticleType_Orientation(t, v1, v2, v3, v4, relative);
}
void F_TypeGravity(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float amount = QZGF(a, 1), dir = QZGF(a, 2);
  ParticleType_Gravity(t, amount, dir);
}
void F_TypeColourMix(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const int32_t c1 = QZGI32(a, 1), c2 = QZGI32(a, 2);
  ParticleType_ColourMix(t, c1, c2);
}
// One body for the RGB and HSV forms: both take a type and six whole numbers, and only the engine
// call differs.
template <void (*Set)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_TypeColourSix(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  int32_t v[6];
  // Argument 0 is the type, so the values are shifted by one: v[0] comes from argument 1 and v[5]
  // from argument 6, the last of the seven registered.
  for (int k = 0; k < 6; ++k) v[k] = QZGI32(a, k + 1);
  Set(t, v[0], v[1], v[2], v[3], v[4], v[5]);
}
void F_TypeColour1(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  ParticleType_Colour1(t, QZGI32(a, 1));
}
void F_TypeColour2(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const int32_t c1 = QZGI32(a, 1), c2 = QZGI32(a, 2);
  ParticleType_Colour2(t, c1, c2);
}
void F_TypeColour3(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  // Declarations in one statement are evaluated from left to right, so the colours are read in
  // script order.
  const int32_t c1 = QZGI32(a, 1), c2 = QZGI32(a, 2), c3 = QZGI32(a, 3);
  ParticleType_Colour3(t, c1, c2, c3);
}
void F_TypeAlpha1(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  ParticleType_Alpha1(t, QZGF(a, 1));
}
void F_TypeAlpha2(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float a1 = QZGF(a, 1), a3 = QZGF(a, 2);
  ParticleType_Alpha2(t, a1, a3);
}
void F_TypeAlpha3(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  const float a1 = QZGF(a, 1), a2 = QZGF(a, 2), a3 = QZGF(a, 3);
  ParticleType_Alpha3(t, a1, a2, a3);
}
void F_TypeBlend(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t t = TypeArg(a, 0);
  ParticleType_Blend(t, QZGB(a, 1));
}

// ---- Systems ----

// An asset argument that names no asset raises; under error capture the system is made empty.
int32_t CheckedAsset(Args a, int32_t i) {
  // No check function is passed, so that the test below decides and the error can carry the name
  // of the running built-in. When RaiseError returns, the -1 tells the create built-ins to make a
  // system without an asset.
  const int32_t asset = QZGRefValidated(a, i, REFID_PARTICLE_SYSTEM_RESOURCE, nullptr);
  if (ParticleSystem_AssetExists(asset)) return asset;
  RaiseError("%s particle system resource %d does not exist", Name(), asset);
  return -1;
}

void F_SystemCreate(RValue& r, CInstance*, CInstance*, int argc, Args a) {
  int32_t id;
  // The asset is optional, so argc must be tested before a[0] is touched.
  if (argc >= 1) {
    const int32_t asset = CheckedAsset(a, 0);
    // Both create calls get -1 where F_SystemCreateLayer passes a layer id, and both ask for a
    // persistent system. The two engine functions take that flag in different forms, as 1 here and
    // as true there.
    id = asset >= 0 ? ParticleSystem_CreateFromAsset(asset, -1, 1, nullptr, -1) : ParticleSystem_Create(-1, true, -1);
  } else {
    id = ParticleSystem_Create(-1, true, -1);
  }
  Ref(r, REFID_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_SystemCreateLayer(RValue& r, CInstance*, CInstance*, int argc, Args a) {
  CLayer* layer = argc >= 1 ? LayerArg(a, 0) : nullptr;
  // LayerArg has already raised the error for an unknown layer. A call without arguments also ends
  // here, but with no error, and in both cases the result is left as it was.
  if (!layer) return;
  int32_t id;
  // The argument count picks the form: a layer alone gives a system that is not persistent, two
  // arguments add the persistent flag, and three or more add an asset.
  if (argc < 2) {
    id = ParticleSystem_Create(layer->m_ID, false, -1);
  } else if (argc == 2) {
    id = ParticleSystem_Create(layer->m_ID, QZGB(a, 1), -1);
  } else {
    // The flag is read before the asset, so the order of reading follows the order in the script
    // even though the engine call takes the asset first.
    const bool persistent = QZGB(a, 1);
    const int32_t asset = CheckedAsset(a, 2);
    id = asset >= 0 ? ParticleSystem_CreateFromAsset(asset, layer->m_ID, persistent ? 1 : 0, nullptr, -1)
                    : ParticleSystem_Create(layer->m_ID, persistent, -1);
  }
  Ref(r, REFID_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_SystemGetLayer(RValue& r, CInstance*, CInstance*, int, Args a) {
  // The layer comes back as a plain real, not as a reference handle like the ones the create
  // built-ins return.
  Real(r, ParticleSystem_GetLayer(SystemArg(a, 0)));
}
void F_SystemLayer(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  // Under error capture a dead system can get past its reader. Stopping here keeps the layer
  // argument from raising a second error for the same call.
  if (!ParticleSystem_Exists(s)) return;
  if (CLayer* layer = LayerArg(a, 1)) ParticleSystem_SetLayer(s, layer->m_ID);
}
void F_SystemGlobalSpace(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  ParticleSystem_GlobalSpace(s, QZGB(a, 1));
}
void F_SystemDestroy(RValue&, CInstance*, CInstance*, int, Args a) {
  // Passes a trailing flag that SystemArg leaves out, as F_EmitterDestroy does for its system;
  // F_TypeDestroy stays with the plain reader.
  ParticleSystem_Destroy(QZGRefValidated(a, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive, true));
}
void F_SystemExists(RValue& r, CInstance*, CInstance*, int, Args a) {
  // With both flags set a dead index reaches the existence test below, which turns it into 0.
  const int32_t s = QZGRefValidated(a, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive, true, true);
  Real(r, ParticleSystem_Exists(s) ? 1 : 0);
}
void F_SystemClear(RValue&, CInstance*, CInstance*, int, Args a) { ParticleSystem_Clear(SystemArg(a, 0), true); }
void F_SystemDrawOrder(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  ParticleSystem_DrawOrder(s, QZGB(a, 1));
}
void F_SystemDepth(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  // The depth is read as a float, so a fraction is still there when the engine gets it.
  ParticleSystem_Depth(s, QZGF(a, 1));
}
void F_SystemColour(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t colour = QZGI32(a, 1);
  // One reader may stay inside the call, because the system and the colour have been read by then
  // and no order is left open.
  ParticleSystem_Colour(s, colour, QZGF(a, 2));
}
void F_SystemPosition(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  ParticleSystem_Position(s, x, y);
}
void F_SystemAngle(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  ParticleSystem_Angle(s, QZGF(a, 1));
}
void F_SystemAutoUpdate(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  ParticleSystem_AutomaticUpdate(s, QZGB(a, 1));
}
void F_SystemAutoDraw(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  ParticleSystem_AutomaticDraw(s, QZGB(a, 1));
}
void F_SystemUpdate(RValue&, CInstance*, CInstance*, int, Args a) { ParticleSystem_Update(SystemArg(a, 0)); }
void F_SystemDrawIt(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t id = SystemArg(a, 0);
  CParticleSystem* s = ParticleSystem_Get(id);
  // The system's matrix is read directly below, so a system that is gone must end the call here.
  if (!s) return;
  Matrix saved, combined;
  // The matrix in slot 2 is kept and put back after the draw. Without that, whatever is drawn next
  // would inherit the position of this system.
  GR_D3D_GetMatrix(2, saved.m);
  // Matrix products depend on the order of their factors: the system's own matrix comes first and
  // the current one second, so the system is placed within the transform the script has set.
  Matrix_MultiplyFast(&combined, &s->matrix, &saved);
  GR_D3D_SetMatrix(2, &combined);
  ParticleSystem_Draw(id, 0xFFFFFF, 1.0f);
  GR_D3D_SetMatrix(2, &saved);
}

// ---- Particles ----

void F_ParticlesCreate(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  // The type is read by TypeArg here, so it must be live, unlike the spawned type of F_TypeStep.
  const int32_t type = TypeArg(a, 3), n = QZGI32(a, 4);
  ParticleSystem_CreateParticles(s, x, y, type, n);
}
void F_ParticlesCreateColour(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  // The colour takes argument 4 and pushes the count to argument 5; in F_ParticlesCreate argument
  // 4 is the count.
  const int32_t type = TypeArg(a, 3), colour = QZGI32(a, 4), n = QZGI32(a, 5);
  ParticleSystem_CreateParticlesColour(s, x, y, type, colour, n);
}
void F_ParticlesBurst(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  // The fourth argument names a particle system asset and not a type, so it has a reader of its
  // own. It is read last, after the position.
  ParticleSystem_BurstAsset(s, x, y, AssetArg(a, 3));
}
void F_ParticlesClear(RValue&, CInstance*, CInstance*, int, Args a) { ParticleSystem_ClearParticles(SystemArg(a, 0)); }
void F_ParticlesCount(RValue& r, CInstance*, CInstance*, int, Args a) {
  Real(r, ParticleSystem_ParticleCount(SystemArg(a, 0)));
}

// ---- Emitters ----

void F_EmitterCreate(RValue& r, CInstance*, CInstance*, int, Args a) {
  // The handle holds the emitter index but not its system. For this reason the other emitter
  // built-ins take the system again as argument 0.
  Ref(r, REFID_PARTICLE_EMITTER, ParticleEmitter_Create(SystemArg(a, 0)));
}
void F_EmitterDestroy(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = QZGRefValidated(a, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive, true);
  // EmitterArg is not used, because it needs a live system to find the slot table. The index is
  // read without a table, and the engine call gets both numbers to sort out.
  const int32_t e = QZGRefChecked(a, 1, REFID_PARTICLE_EMITTER, 0, nullptr, true);
  ParticleEmitter_Destroy(s, e);
}
void F_EmitterDestroyAll(RValue&, CInstance*, CInstance*, int, Args a) { ParticleEmitter_DestroyAll(SystemArg(a, 0)); }
void F_EmitterEnable(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  // EmitterArg gives -1 when the system is gone; the call then ends before the flag is read. The
  // other emitter setters stop in the same way.
  if (e < 0) return;
  ParticleEmitter_Enable(s, e, QZGB(a, 2));
}
void F_EmitterExists(RValue& r, CInstance*, CInstance*, int, Args a) {
  const int32_t s = QZGRefValidated(a, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive, true, true);
  // The emitter is read without the system's table, so a dead system does not keep the second
  // argument from being read. The engine then judges the pair.
  const int32_t e = QZGRefChecked(a, 1, REFID_PARTICLE_EMITTER, 0, nullptr, true, true);
  Real(r, ParticleEmitter_Exists(s, e) ? 1 : 0);
}
void F_EmitterClear(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e >= 0) ParticleEmitter_Clear(s, e);
}
void F_EmitterRegion(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e < 0) return;
  const float xmin = QZGF(a, 2), xmax = QZGF(a, 3), ymin = QZGF(a, 4), ymax = QZGF(a, 5);
  const int32_t shape = QZGI32(a, 6), distribution = QZGI32(a, 7);
  // The script gives the four edges first and then shape and distribution, while the engine wants
  // shape and distribution before the edges. The edges themselves keep the order xmin, xmax, ymin,
  // ymax.
  ParticleEmitter_Region(s, e, shape, distribution, xmin, xmax, ymin, ymax);
}
void F_EmitterBurst(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e < 0) return;
  const int32_t type = TypeArg(a, 2);
  // The number stays a float but loses its fraction towards zero: 3.7 becomes 3 and -2.5 becomes
  // -2.
  ParticleEmitter_Burst(s, e, type, std::trunc(QZGF(a, 3)));
}
void F_EmitterStream(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e < 0) return;
  const int32_t type = TypeArg(a, 2);
  // Cut to a whole number as in F_EmitterBurst, so 0.6 reaches the engine as 0.
  ParticleEmitter_Stream(s, e, type, std::trunc(QZGF(a, 3)));
}
// Delay and interval take the same five arguments and differ only in the engine function given as
// Set.
template <void (*Set)(int32_t, int32_t, float, float, int32_t)>
void F_EmitterTiming(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e < 0) return;
  const float min = QZGF(a, 2), max = QZGF(a, 3);
  const int32_t unit = QZGI32(a, 4);
  // Only 0 and 1 are units. The literal 5 in the message is argument index 4 counted from 1.
  if (unit != 0 && unit != 1) RaiseError("%s invalid argument %d expecting a time source unit", Name(), 5);
  Set(s, e, min, max, unit);
}
void F_EmitterRelative(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t s = SystemArg(a, 0);
  const int32_t e = EmitterArg(a, s, 1);
  if (e >= 0) ParticleEmitter_Relative(s, e, QZGB(a, 2));
}

// ---- Effects ----

void F_EffectBelowAbove(RValue&, Args a, int32_t* system) {
  // The system id comes in by pointer because Effects_Ensure can replace the global behind it. The
  // create call at the end must read the new id, which a copy taken at the start would miss.
  const int32_t kind = QZGI32(a, 0);
  const float x = QZGF(a, 1), y = QZGF(a, 2);
  const int32_t size = QZGI32(a, 3), colour = QZGI32(a, 4);
  // A stale id (the systems went with a restart) makes new systems first, so the effect lands.
  if (!ParticleSystem_Exists(*system)) Effects_Ensure();
  // The script order is kind, x, y, size, colour; the engine takes the size before the position.
  Effects_Create(*system, kind, size, x, y, colour);
}
// Below and above differ only in the global whose address they pass.
void F_EffectBelow(RValue& r, CInstance*, CInstance*, int, Args a) { F_EffectBelowAbove(r, a, &g_EffectSystemBelow); }
void F_EffectAbove(RValue& r, CInstance*, CInstance*, int, Args a) { F_EffectBelowAbove(r, a, &g_EffectSystemAbove); }

// The parameter first is the index of the effect kind. Both callers pass 1, since their argument 0
// names the layer or the depth, and the colour is then argument 5.
void EffectOnLayer(CLayer* layer, Args a, int32_t first) {
  const int32_t kind = QZGI32(a, first);
  const float x = QZGF(a, first + 1), y = QZGF(a, first + 2);
  const int32_t size = QZGI32(a, first + 3), colour = QZGI32(a, first + 4);
  // A layer gets its effect system on first use, and the id is kept in the layer for later
  // effects. An id whose system has gone is replaced in the same way.
  if (!ParticleSystem_Exists(layer->m_EffectParticleSystem))
    layer->m_EffectParticleSystem = ParticleSystem_Create(layer->m_ID, false, -1);
  Effects_Create(layer->m_EffectParticleSystem, kind, size, x, y, colour);
}
void F_EffectLayer(RValue&, CInstance*, CInstance*, int, Args a) {
  CLayer* layer = LayerArg(a, 0);
  // LayerArg has raised its own error by now, so this one is reached only when that call to
  // RaiseError returned.
  if (!layer) return RaiseError("Specified layer does not exist");
  EffectOnLayer(layer, a, 1);
}
void F_EffectDepth(RValue&, CInstance*, CInstance*, int, Args a) {
  const int32_t depth = QZGI32(a, 0);
  CRoom* room = CLayerManager::GetTargetRoomObj();
  // Without a target room the call ends quietly, although the depth has been read by then.
  if (!room) return;
  CLayer* layer = CLayerManager::GetLayerAtDepth(room, depth, true);
  // A layer is added only when the lookup finds none at this depth. The result is tested once more
  // before use, so a null from here makes no effect.
  if (!layer) layer = CLayerManager::AddDynamicLayer(room, depth);
  if (layer) EffectOnLayer(layer, a, 1);
}
void F_EffectClear(RValue&, CInstance*, CInstance*, int, Args) { Effects_Clear(); }

}  // namespace

// ---- particle_add, particle_get_info and the asset built-ins (Function_ParticleInfo.cpp) ----
void F_ParticleAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* args);
// These declarations stand outside the unnamed namespace on purpose: inside it they would name
// functions local to this source file, and the definitions elsewhere would not be found at link
// time.
void F_ParticleDelete(RValue& r, CInstance*, CInstance*, int argc, RValue* args);
void F_ParticleExists(RValue& r, CInstance*, CInstance*, int argc, RValue* args);
void F_ParticleGetInfo(RValue& r, CInstance*, CInstance*, int argc, RValue* args);
void F_SystemGetInfo(RValue& r, CInstance*, CInstance*, int argc, RValue* args);

// The number is the argument count. Handlers with a fixed count ignore argc, so the count must
// cover the highest index they read: F_EmitterRegion reads up to argument 7 and is registered with
// 8.
void RegisterFunctions_Particle() {
  Function_Add("part_type_create", F_TypeCreate, 0);
  Function_Add("part_type_destroy", F_TypeDestroy, 1);
  Function_Add("part_type_exists", F_TypeExists, 1);
  Function_Add("part_type_clear", F_TypeClear, 1);
  Function_Add("part_type_shape", F_TypeShape, 2);
  Function_Add("part_type_sprite", F_TypeSprite, 5);
  Function_Add("part_type_subimage", F_TypeSubimage, 2);
  Function_Add("part_type_size", F_TypeFour<ParticleType_Size>, 5);
  Function_Add("part_type_size_x", F_TypeFour<ParticleType_SizeX>, 5);
  Function_Add("part_type_size_y", F_TypeFour<ParticleType_SizeY>, 5);
  Function_Add("part_type_scale", F_TypeScale, 3);
  Function_Add("part_type_life", F_TypeLife, 3);
  Function_Add("part_type_step", F_TypeStep, 3);
  Function_Add("part_type_death", F_TypeDeath, 3);
  Function_Add("part_type_speed", F_TypeFour<ParticleType_Speed>, 5);
  Function_Add("part_type_direction", F_TypeFour<ParticleType_Direction>, 5);
  Function_Add("part_type_orientation", F_TypeOrientation, 6);
  Function_Add("part_type_gravity", F_TypeGravity, 3);
  Function_Add("part_type_color_mix", F_TypeColourMix, 3);
  Function_Add("part_type_color_rgb", F_TypeColourSix<ParticleType_ColourRGB>, 7);
  Function_Add("part_type_color_hsv", F_TypeColourSix<ParticleType_ColourHSV>, 7);
  Function_Add("part_type_color1", F_TypeColour1, 2);
  Function_Add("part_type_color2", F_TypeColour2, 3);
  Function_Add("part_type_color3", F_TypeColour3, 4);
  // Both spellings are bound to the same handlers with the same counts, here and for the system
  // and particle built-ins below. A change to one name must be made to its twin.
  Function_Add("part_type_colour_mix", F_TypeColourMix, 3);
  Function_Add("part_type_colour_rgb", F_TypeColourSix<ParticleType_ColourRGB>, 7);
  Function_Add("part_type_colour_hsv", F_TypeColourSix<ParticleType_ColourHSV>, 7);
  Function_Add("part_type_colour1", F_TypeColour1, 2);
  Function_Add("part_type_colour2", F_TypeColour2, 3);
  Function_Add("part_type_colour3", F_TypeColour3, 4);
  Function_Add("part_type_alpha1", F_TypeAlpha1, 2);
  Function_Add("part_type_alpha2", F_TypeAlpha2, 3);
  Function_Add("part_type_alpha3", F_TypeAlpha3, 4);
  Function_Add("part_type_blend", F_TypeBlend, 2);
  Function_Add("particle_add", F_ParticleAdd, 1);
  Function_Add("particle_delete", F_ParticleDelete, 1);
  Function_Add("particle_exists", F_ParticleExists, 1);
  Function_Add("particle_get_info", F_ParticleGetInfo, 1);
  // The count of -1 is used for the two create built-ins that look at argc themselves, this one
  // and part_system_create_layer.
  Function_Add("part_system_create", F_SystemCreate, -1);
  Function_Add("part_system_destroy", F_SystemDestroy, 1);
  Function_Add("part_system_exists", F_SystemExists, 1);
  Function_Add("part_system_clear", F_SystemClear, 1);
  Function_Add("part_system_draw_order", F_SystemDrawOrder, 2);
  Function_Add("part_system_depth", F_SystemDepth, 2);
  Function_Add("part_system_color", F_SystemColour, 3);
  Function_Add("part_system_colour", F_SystemColour, 3);
  Function_Add("part_system_position", F_SystemPosition, 3);
  Function_Add("part_system_angle", F_SystemAngle, 2);
  Function_Add("part_system_automatic_update", F_SystemAutoUpdate, 2);
  Function_Add("part_system_automatic_draw", F_SystemAutoDraw, 2);
  Function_Add("part_system_update", F_SystemUpdate, 1);
  Function_Add("part_system_drawit", F_SystemDrawIt, 1);
  Function_Add("part_system_create_layer", F_SystemCreateLayer, -1);
  Function_Add("part_system_get_layer", F_SystemGetLayer, 1);
  Function_Add("part_system_layer", F_SystemLayer, 2);
  Function_Add("part_system_global_space", F_SystemGlobalSpace, 2);
  Function_Add("part_system_get_info", F_SystemGetInfo, 1);
  Function_Add("part_particles_create", F_ParticlesCreate, 5);
  Function_Add("part_particles_create_color", F_ParticlesCreateColour, 6);
  Function_Add("part_particles_create_colour", F_ParticlesCreateColour, 6);
  Function_Add("part_particles_burst", F_ParticlesBurst, 4);
  Function_Add("part_particles_clear", F_ParticlesClear, 1);
  Function_Add("part_particles_count", F_ParticlesCount, 1);
  Function_Add("part_emitter_create", F_EmitterCreate, 1);
  Function_Add("part_emitter_destroy", F_EmitterDestroy, 2);
  Function_Add("part_emitter_destroy_all", F_EmitterDestroyAll, 1);
  Function_Add("part_emitter_enable", F_EmitterEnable, 3);
  Function_Add("part_emitter_exists", F_EmitterExists, 2);
  Function_Add("part_emitter_clear", F_EmitterClear, 2);
  Function_Add("part_emitter_region", F_EmitterRegion, 8);
  Function_Add("part_emitter_burst", F_EmitterBurst, 4);
  Function_Add("part_emitter_stream", F_EmitterStream, 4);
  Function_Add("part_emitter_delay", F_EmitterTiming<ParticleEmitter_Delay>, 5);
  Function_Add("part_emitter_interval", F_EmitterTiming<ParticleEmitter_Interval>, 5);
  Function_Add("part_emitter_relative", F_EmitterRelative, 3);
  Function_Add("effect_create_below", F_EffectBelow, 5);
  Function_Add("effect_create_above", F_EffectAbove, 5);
  // One argument more than effect_create_below: the layer, or the depth in the next entry, comes
  // before the same five values.
  Function_Add("effect_create_layer", F_EffectLayer, 6);
  Function_Add("effect_create_depth", F_EffectDepth, 6);
  Function_Add("effect_clear", F_EffectClear, 0);
}

// Only puts the function into its table slot; no name is registered until that entry is called.
void Function_Particle_Install() { g_RegisterFunctions[REG_PARTICLE] = RegisterFunctions_Particle; }

// particle_add builds a particle-system asset from a struct; particle_get_info and
// part_system_get_info describe an asset or a live system with the same keys; particle_exists
// and particle_delete.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "foundation/values/RealToInt.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Turns a script struct into a particle-system asset, and turns assets and live systems back into
// structs. Building runs from F_ParticleAdd through one KeyReader for the top level, one for each
// emitter and one for a nested particle type; each reader keeps its first error, which
// F_ParticleAdd raises after Undo has taken the half-built asset apart. Describing runs from
// SystemInfo or AssetInfo, which collect emitter pointers, through AddEmitters and AddEmitterInfo
// down to AddTypeInfo. Keys that both directions handle are spelled the same in the readers and
// the writers, so a change to one side needs the matching change on the other.
class CInstance;

namespace {

// Falls back to an empty string, so the %s in the error messages is not handed a null pointer.
const char* Name() { return g_pCurrentBuiltin && g_pCurrentBuiltin->name ? g_pCurrentBuiltin->name : ""; }

// This test and SystemLive are passed to QZGRefValidated as the existence check for the handle
// type being asked for.
bool AssetLive(int32_t index) { return ParticleSystem_AssetExists(index); }
bool SystemLive(int32_t id) { return ParticleSystem_Exists(id); }

// ---- particle_add ----

enum class Kind { Number, Bool, String, Struct };
const char* KindWord(Kind k) {
  switch (k) {
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::String: return "string";
    default: return "struct";
  }
}

// Reads the keys of one struct; the first wrong value stops the read with its message ready.
class KeyReader {
 public:
  // The object pointer is only borrowed: the struct must outlive the reader.
  KeyReader(CObjectBase* o, std::string path) : m_Object(o), m_Path(std::move(path)) {}

  // The value of a key of the kind, or null when it is absent or (with an error) wrong.
  const RValue* Get(const char* key, Kind kind) {
    // Once a read has failed, later reads do nothing, so a long run of calls needs just one
    // Failed() check at its end and the first error is the one reported.
    if (m_Failed) return nullptr;
    const RValue* v = m_Object->FindMember(key);
    // An unset member counts as absent. Null comes back without an error, and the caller's field
    // keeps the default it had.
    if (!v || RValue_Kind(v) == VALUE_UNSET) return nullptr;
    const uint32_t k = RValue_Kind(v);
    // A Bool key also accepts a real, so 1 works as well as true. A Number key is stricter and
    // refuses a bool.
    const bool ok = kind == Kind::Number   ? k == VALUE_REAL
                    : kind == Kind::Bool   ? k == VALUE_REAL || k == VALUE_BOOL
                    : kind == Kind::String ? k == VALUE_STRING
                                           : k == VALUE_OBJECT;
    if (!ok) return Fail(key, v, KindWord(kind));
    return v;
  }
  void Int(const char* key, int32_t* out) {
    if (const RValue* v = Get(key, Kind::Number)) *out = Real_ToInt32(v->val);
  }
  // Narrowing to float loses digits that particle_get_info later shows: 0.1 is stored and reported
  // as about 0.1000000015. The delay and interval keys go through Double and keep their full
  // value.
  void Float(const char* key, float* out) {
    if (const RValue* v = Get(key, Kind::Number)) *out = float(v->val);
  }
  void Double(const char* key, double* out) {
    if (const RValue* v = Get(key, Kind::Number)) *out = v->val;
  }
  void Bool(const char* key, bool* out) {
    if (const RValue* v = Get(key, Kind::Bool)) *out = v->val != 0;
  }
  void Colour(const char* key, int32_t* out) {
    // Goes through 64 bits because a colour with its top bit set does not fit an int32. 4278190335
    // (0xFF0000FF) is stored as -16776961 with the same 32 bits, and the info writers cast to
    // uint32_t to get the first number back.
    if (const RValue* v = Get(key, Kind::Number)) *out = int32_t(uint32_t(Real_ToInt64(v->val)));
  }
  // An int32 that must be one of [low, high]; the message names what it must be.
  void Choice(const char* key, int32_t* out, int32_t low, int32_t high, const char* what) {
    const RValue* v = Get(key, Kind::Number);
    if (!v) return;
    const int32_t n = Real_ToInt32(v->val);
    // Both ends are allowed. With low -1 and high 1, a mode of 5 on the first emitter fails with
    // "emitters[0].mode invalid value (5)" in its message, and *out keeps its earlier value.
    if (n < low || n > high) {
      m_Failed = true;
      m_Message = Format("%s %s%s invalid value (%d) needs to be a valid %s", Name(), m_Path.c_str(), key, n, what);
      return;
    }
    *out = n;
  }
  // A reference of the type id (its index); `what` completes the message.
  void RefIndex(const char* key, uint32_t type, bool kindMustBeRef, int32_t* out, const char* what) {
    if (m_Failed) return;
    const RValue* v = m_Object->FindMember(key);
    if (!v || RValue_Kind(v) == VALUE_UNSET) return;
    // The type id held in the handle bits must match in either case; kindMustBeRef additionally
    // demands that the value's kind is a reference. Whether the index names something that exists
    // is not checked here.
    const bool ok = (!kindMustBeRef || RValue_Kind(v) == VALUE_REF) && ReferenceHandle_Type(v->v64) == type;
    if (!ok) {
      Fail(key, v, what);
      return;
    }
    *out = ReferenceHandle_Index(v->v64);
  }
  // Public because F_ParticleAdd uses it for "emitters", an array, which Kind has no entry for.
  // Returning null lets Get report and leave in one statement.
  const RValue* Fail(const char* key, const RValue* v, const char* what) {
    m_Failed = true;
    m_Message = Format("%s %s%s invalid type (%s) needs to be a %s", Name(), m_Path.c_str(), key, RValue_KindName(v),
                       what);
    return nullptr;
  }
  // Static, so the format attribute counts fmt as argument 1; in a non-static member the hidden
  // this would shift both numbers by one.
  static std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2))) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut off, and the result is still terminated.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
  }
  bool Failed() const { return m_Failed; }
  const std::string& Message() const { return m_Message; }
  // Replaces whatever message was there. ReadEmitter calls it only after its own Failed() check,
  // so it does not hide an earlier error.
  void FailWith(std::string message) {
    m_Failed = true;
    m_Message = std::move(message);
  }

 private:
  CObjectBase* m_Object;
  // Prefix for key names in messages, either empty or ending in a dot: "emitters[2]." and "mode"
  // print as "emitters[2].mode".
  std::string m_Path;
  // Nothing sets this back to false, so a reader serves for one struct and is then discarded.
  bool m_Failed = false;
  std::string m_Message;
};

// Absent keys leave the type's existing values alone. After a wrong value the remaining calls do
// nothing, but fields already written stay written, so the caller must drop the type on failure. A
// minimum larger than its maximum is accepted as given.
void ReadType(KeyReader& k, CParticleType* t) {
  k.RefIndex("sprite", REFID_SPRITE, true, &t->sprite, "sprite ref");
  k.Int("frame", &t->subimage);
  k.Bool("animate", &t->animate);
  k.Bool("stretch", &t->stretch);
  k.Bool("random", &t->random);
  // The upper bound is kParticleShapeCount - 1 and has to move with it when a shape is added.
  k.Choice("shape", &t->shape, 0, 13, "particle shape constant");
  k.Float("size_xmin", &t->sizeMinX);
  k.Float("size_xmax", &t->sizeMaxX);
  k.Float("size_ymin", &t->sizeMinY);
  k.Float("size_ymax", &t->sizeMaxY);
  k.Float("size_xincr", &t->sizeIncrX);
  k.Float("size_yincr", &t->sizeIncrY);
  k.Float("size_xwiggle", &t->sizeWiggleX);
  k.Float("size_ywiggle", &t->sizeWiggleY);
  k.Float("xscale", &t->xscale);
  k.Float("yscale", &t->yscale);
  k.Int("life_min", &t->lifeMin);
  k.Int("life_max", &t->lifeMax);
  // Unlike the sprite, this passes false for kindMustBeRef, so only the type id in the handle bits
  // decides.
  k.RefIndex("death_type", REFID_PARTICLE_TYPE, false, &t->deathType, "particle type ref");
  k.Int("death_number", &t->deathNumber);
  k.RefIndex("step_type", REFID_PARTICLE_TYPE, false, &t->stepType, "particle type ref");
  k.Int("step_number", &t->stepNumber);
  k.Float("speed_min", &t->speedMin);
  k.Float("speed_max", &t->speedMax);
  k.Float("speed_incr", &t->speedIncr);
  k.Float("speed_wiggle", &t->speedWiggle);
  k.Float("dir_min", &t->dirMin);
  k.Float("dir_max", &t->dirMax);
  k.Float("dir_incr", &t->dirIncr);
  k.Float("dir_wiggle", &t->dirWiggle);
  k.Float("grav_amount", &t->gravAmount);
  k.Float("grav_dir", &t->gravDir);
  k.Float("ang_min", &t->angMin);
  k.Float("ang_max", &t->angMax);
  k.Float("ang_incr", &t->angIncr);
  k.Float("ang_wiggle", &t->angWiggle);
  k.Bool("ang_relative", &t->angRelative);
  k.Colour("color1", &t->colour[0]);
  k.Colour("color2", &t->colour[1]);
  k.Colour("color3", &t->colour[2]);
  k.Float("alpha1", &t->alpha1);
  k.Float("alpha2", &t->alpha2);
  k.Float("alpha3", &t->alpha3);
  k.Bool("additive", &t->additive);
}

// One emitter struct `o` into a new template; a wrong value leaves its message in `k`.
void ReadEmitter(KeyReader& k, CObjectBase* o, ParticleSystemAsset* asset, CParticleEmitter* e, int32_t i) {
  if (const RValue* v = k.Get("name", Kind::String)) {
    // A string value without a RefString behind it reads as an empty name.
    const char* text = v->pRefString ? v->pRefString->m_Text : "";
    const size_t n = strlen(text) + 1;
    // The emitter gets its own copy, terminator included, which ParticleEmitter_Free releases
    // together with the record.
    e->name = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
    memcpy(e->name, text, n);
  }
  k.Choice("mode", &e->mode, -1, 1, "particle emitter mode constant");
  k.Float("number", &e->number);
  k.Bool("relative", &e->relative);
  k.Double("delay_min", &e->delayMin);
  k.Double("delay_max", &e->delayMax);
  k.Choice("delay_unit", &e->delayUnit, 0, 1, "time source unit constant");
  k.Double("interval_min", &e->intervalMin);
  k.Double("interval_max", &e->intervalMax);
  k.Choice("interval_unit", &e->intervalUnit, 0, 1, "time source unit constant");
  k.Float("xmin", &e->xmin);
  k.Float("xmax", &e->xmax);
  k.Float("ymin", &e->ymin);
  k.Float("ymax", &e->ymax);
  k.Choice("distribution", &e->distribution, 0, 2, "particle emitter distribution constant");
  k.Choice("shape", &e->shape, 0, 3, "particle emitter shape constant");
  k.Bool("enabled", &e->enabled);
  // Stops before "parttype" is looked at, so no particle type is created for an emitter that is
  // already refused.
  if (k.Failed()) return;
  // "parttype": a struct makes a type the asset owns; a type reference names one (unchecked).
  const RValue* v = o->FindMember("parttype");
  if (!v || RValue_Kind(v) == VALUE_UNSET) return;
  if (RValue_Kind(v) == VALUE_OBJECT) {
    const int32_t type = ParticleType_Create();
    // Recorded as owned before its keys are read: if one of them is wrong, the asset already lists
    // the type when Undo runs.
    asset->ownedTypes.push_back(type);
    e->streamType = type;
    // The nested struct needs its own reader, because its keys sit under a longer path such as
    // "emitters[0].parttype.".
    KeyReader tk(v->pObj, "emitters[" + std::to_string(i) + "].parttype.");
    ReadType(tk, ParticleType_Get(type));
    // ReadType has no key for the colour mode, so it is set here, whether or not the struct named
    // any colours.
    ParticleType_Get(type)->colourMode = 2;
    // F_ParticleAdd looks only at the emitter's reader, so the nested error has to be carried over
    // to it.
    if (tk.Failed()) k.FailWith(tk.Message());
    return;
  }
  const std::string path = "emitters[" + std::to_string(i) + "].";
  if (RValue_Kind(v) != VALUE_REF) {
    k.FailWith(KeyReader::Format("%s %sparttype invalid type (%s) needs to be a particle type ref or a struct", Name(),
                                 path.c_str(), RValue_KindName(v)));
    return;
  }
  if (ReferenceHandle_Type(v->v64) != REFID_PARTICLE_TYPE) {
    k.FailWith(KeyReader::Format("%s %sparttype invalid type (%s) needs to be a particle type ref", Name(),
                                 path.c_str(), RValue_KindName(v)));
    return;
  }
  e->streamType = ReferenceHandle_Index(v->v64);
}

// Deletes the asset's contents, then the record itself. `building` is the emitter that has not
// reached the asset's lists yet, so it must be freed separately; pass null when there is none.
void Undo(ParticleSystemAsset* asset, CParticleEmitter* building) {
  ParticleSystemAsset_Delete(asset);
  delete asset;
  if (building) ParticleEmitter_Free(building);
}

}  // namespace

void F_ParticleAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) return RaiseError("%s: Illegal argument count expected 1 got %d", Name(), argc);
  if (RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj)
    return RaiseError("%s argument 0 invalid type (%s) needs to be a struct", Name(), RValue_KindName(&args[0]));
  ParticleSystemAsset* asset = ParticleSystemAsset_New();
  KeyReader top(args[0].pObj, "");
  top.Int("xorigin", &asset->xorigin);
  top.Int("yorigin", &asset->yorigin);
  bool oldToNew = true;
  // Get tells "absent or wrong" from "given", so the asset's default draw order survives when the
  // key is missing. When given, true is stored as 0 and false as 1, and AssetInfo reverses this
  // with drawOrder == 0.
  if (top.Get("oldtonew", Kind::Bool)) {
    top.Bool("oldtonew", &oldToNew);
    asset->drawOrder = oldToNew ? 0 : 1;
  }
  top.Bool("global_space", &asset->globalSpace);
  const RValue* list = top.Failed() ? nullptr : args[0].pObj->FindMember("emitters");
  // A missing or unset list is fine and makes an asset without emitters; a value of another kind
  // is an error.
  if (list && RValue_Kind(list) != VALUE_UNSET && RValue_Kind(list) != VALUE_ARRAY)
    top.Fail("emitters", list, "array");
  if (top.Failed()) {
    const std::string message = top.Message();
    Undo(asset, nullptr);
    return RaiseError("%s", message.c_str());
  }
  ArrayRef* items = list && RValue_Kind(list) == VALUE_ARRAY ? list->pArray : nullptr;
  const int32_t n = items ? items->m_Length : 0;
  for (int32_t i = 0; i < n; ++i) {
    RValue* element = ArrayRef_Item(items, i);
    if (RValue_Kind(element) != VALUE_OBJECT || !element->pObj) {
      const std::string message = KeyReader::Format("%s emitters[%d] invalid type (%s) needs to be a struct", Name(),
                                                    i, RValue_KindName(element));
      // Emitters from earlier rounds are already in the asset's lists, so there is no separate one
      // to free.
      Undo(asset, nullptr);
      return RaiseError("%s", message.c_str());
    }
    // The braces zero the record first, so its pointers start as null before the template defaults
    // are filled in.
    auto* e = new CParticleEmitter{};
    ParticleEmitter_InitTemplate(e);
    KeyReader k(element->pObj, "emitters[" + std::to_string(i) + "].");
    ReadEmitter(k, element->pObj, asset, e, i);
    if (k.Failed()) {
      const std::string message = k.Message();
      Undo(asset, e);
      return RaiseError("%s", message.c_str());
    }
    // From here the template is known by its index. It goes into two lists: ownedTemplates records
    // ownership, and emitters gives the order that AssetInfo reads.
    const int32_t index = ParticleEmitterTemplate_Add(e);
    asset->ownedTemplates.push_back(index);
    asset->emitters.push_back(index);
  }
  // The result is written only on success; the error paths above leave r alone.
  RValue_SetUndefined(&r);
  r = {{.v64 = MakeReferenceHandle(REFID_PARTICLE_SYSTEM_RESOURCE, asset->index)}, 0, VALUE_REF};
}

void F_ParticleDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  ParticleSystemAsset* a = ParticleSystemAsset_Get(QZGRefValidated(args, 0, REFID_PARTICLE_SYSTEM_RESOURCE, AssetLive));
  if (!a) return;
  // Two steps, as in Undo: the first call does not free the record, so the delete must follow it.
  ParticleSystemAsset_Delete(a);
  delete a;
}

void F_ParticleExists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  const int32_t a = QZGRefValidated(args, 0, REFID_PARTICLE_SYSTEM_RESOURCE, AssetLive, true, true);
  RValue_SetUndefined(&r);
  // A bool result carries 1.0 or 0.0 in val, the same field that KeyReader::Bool reads.
  r = {{.val = ParticleSystem_AssetExists(a) ? 1.0 : 0.0}, 0, VALUE_BOOL};
}

// ---- particle_get_info ----

namespace {

// The returned pointer is the one held in the cell, so use it only while the cell still holds the
// struct.
CObjectBase* NewStruct(RValue* cell) {
  RValue_SetUndefined(cell);
  RValue_NewStruct(cell);
  return cell->pObj;
}

void AddTypeInfo(CObjectBase* o, int32_t index) {
  // An index outside the table, such as -1, or one without a live type gives an undefined
  // "parttype" rather than leaving the key out.
  const CParticleType* t = index >= 0 && index < ParticleType_Count() ? ParticleType_Get(index) : nullptr;
  if (!t) {
    RValue undefined{{.v64 = 0}, 0, VALUE_UNDEFINED};
    o->AddRValue("parttype", &undefined, 0);
    return;
  }
  RValue cell{{.v64 = 0}, 0, VALUE_UNDEFINED};
  CObjectBase* p = NewStruct(&cell);
  // ReadType does not ask for "ind", so passing this struct back to particle_add makes a new type
  // instead of sharing this one. To share it, pass the reference itself.
  p->AddRef("ind", MakeReferenceHandle(REFID_PARTICLE_TYPE, index), 0);
  p->AddRef("sprite", MakeReferenceHandle(REFID_SPRITE, t->sprite), 0);
  p->AddReal("frame", t->subimage, 0);
  p->AddBool("animate", t->animate, 0);
  p->AddBool("stretch", t->stretch, 0);
  p->AddBool("random", t->random, 0);
  p->AddReal("shape", t->shape, 0);
  const std::pair<const char*, float> floats1[] = {
      {"size_xmin", t->sizeMinX},     {"size_xmax", t->sizeMaxX},     {"size_ymin", t->sizeMinY},
      {"size_ymax", t->sizeMaxY},     {"size_xincr", t->sizeIncrX},   {"size_yincr", t->sizeIncrY},
      {"size_xwiggle", t->sizeWiggleX}, {"size_ywiggle", t->sizeWiggleY}, {"xscale", t->xscale},
      {"yscale", t->yscale}};
  for (const auto& [key, v] : floats1) p->AddReal(key, v, 0);
  p->AddReal("life_min", t->lifeMin, 0);
  p->AddReal("life_max", t->lifeMax, 0);
  p->AddRef("death_type", MakeReferenceHandle(REFID_PARTICLE_TYPE, t->deathType), 0);
  p->AddReal("death_number", t->deathNumber, 0);
  p->AddRef("step_type", MakeReferenceHandle(REFID_PARTICLE_TYPE, t->stepType), 0);
  p->AddReal("step_number", t->stepNumber, 0);
  const std::pair<const char*, float> floats2[] = {
      {"speed_min", t->speedMin}, {"speed_max", t->speedMax}, {"speed_incr", t->speedIncr},
      {"speed_wiggle", t->speedWiggle}, {"dir_min", t->dirMin}, {"dir_max", t->dirMax},
      {"dir_incr", t->dirIncr},   {"dir_wiggle", t->dirWiggle}, {"grav_amount", t->gravAmount},
      {"grav_dir", t->gravDir},   {"ang_min", t->angMin},     {"ang_max", t->angMax},
      {"ang_incr", t->angIncr},   {"ang_wiggle", t->angWiggle}};
  for (const auto& [key, v] : floats2) p->AddReal(key, v, 0);
  p->AddBool("ang_relative", t->angRelative, 0);
  // Through uint32_t, so a colour with its top bit set comes out positive, as the script supplied
  // it.
  p->AddReal("color1", uint32_t(t->colour[0]), 0);
  p->AddReal("color2", uint32_t(t->colour[1]), 0);
  p->AddReal("color3", uint32_t(t->colour[2]), 0);
  p->AddReal("alpha1", t->alpha1, 0);
  p->AddReal("alpha2", t->alpha2, 0);
  p->AddReal("alpha3", t->alpha3, 0);
  p->AddBool("additive", t->additive, 0);
  o->AddRValue("parttype", &cell, 0);
  // Must come after the add: p and the value being added both depend on this cell.
  RValue_Free(&cell);
}

void AddEmitterInfo(CObjectBase* o, const CParticleEmitter* e, int32_t i) {
  // The index is the position in the list the caller collected, counted after null entries were
  // dropped.
  o->AddRef("ind", MakeReferenceHandle(REFID_PARTICLE_EMITTER, i), 0);
  o->AddString("name", e->name ? e->name : "", 0);
  o->AddReal("mode", e->mode, 0);
  o->AddReal("number", e->number, 0);
  o->AddBool("relative", e->relative, 0);
  o->AddReal("delay_min", e->delayMin, 0);
  o->AddReal("delay_max", e->delayMax, 0);
  o->AddReal("delay_unit", e->delayUnit, 0);
  o->AddReal("interval_min", e->intervalMin, 0);
  o->AddReal("interval_max", e->intervalMax, 0);
  o->AddReal("interval_unit", e->intervalUnit, 0);
  o->AddReal("xmin", e->xmin, 0);
  o->AddReal("xmax", e->xmax, 0);
  o->AddReal("ymin", e->ymin, 0);
  o->AddReal("ymax", e->ymax, 0);
  o->AddReal("distribution", e->distribution, 0);
  o->AddReal("shape", e->shape, 0);
  o->AddBool("enabled", e->enabled, 0);
  AddTypeInfo(o, e->streamType);
}

void AddEmitters(CObjectBase* o, const std::vector<const CParticleEmitter*>& emitters) {
  // Without emitters the key holds the real 0, not an empty array, so a reader has to check the
  // kind before indexing.
  if (emitters.empty()) {
    o->AddReal("emitters", 0, 0);
    return;
  }
  RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  value = {{.pArray = a}, 0, VALUE_ARRAY};
  // Sized up front, so that each cell exists before NewStruct fills it in place.
  ScriptArray_Resize(a, int32_t(emitters.size()));
  for (size_t i = 0; i < emitters.size(); ++i)
    AddEmitterInfo(NewStruct(ArrayRef_Item(a, int32_t(i))), emitters[i], int32_t(i));
  o->AddRValue("emitters", &value, 0);
  // Releases the local cell only once the struct has been given the value.
  RValue_Free(&value);
}

void SystemInfo(RValue& r, int32_t id) {
  const CParticleSystem* s = ParticleSystem_Get(id);
  // With no such system, r is left as it came in.
  if (!s) return;
  CObjectBase* o = NewStruct(&r);
  const char* name = ParticleSystemAsset_GetName(s->assetIndex);
  o->AddString("name", name ? name : "", 0);
  o->AddReal("xorigin", s->xorigin, 0);
  o->AddReal("yorigin", s->yorigin, 0);
  o->AddReal("xdraw", s->x, 0);
  o->AddReal("ydraw", s->y, 0);
  o->AddBool("oldtonew", s->oldToNew, 0);
  o->AddBool("global_space", s->globalSpace, 0);
  // Angle and colour are reported for live systems only; AssetInfo writes neither key.
  o->AddReal("angle", s->angle, 0);
  o->AddReal("color", uint32_t(s->colour), 0);
  std::vector<const CParticleEmitter*> emitters;
  // The emitter table can have null entries, which are skipped.
  for (int32_t i = 0; i < s->emitterCount; ++i)
    if (s->emitters[i]) emitters.push_back(s->emitters[i]);
  AddEmitters(o, emitters);
}

void AssetInfo(RValue& r, int32_t index) {
  const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
  if (!a) return;
  CObjectBase* o = NewStruct(&r);
  o->AddString("name", a->name ? a->name : "", 0);
  o->AddReal("xorigin", a->xorigin, 0);
  o->AddReal("yorigin", a->yorigin, 0);
  // An asset has no drawing position, so both keys are a fixed 0 to keep them present as for a
  // live system.
  o->AddReal("xdraw", 0, 0);
  o->AddReal("ydraw", 0, 0);
  o->AddBool("oldtonew", a->drawOrder == 0, 0);
  o->AddBool("global_space", a->globalSpace, 0);
  std::vector<const CParticleEmitter*> emitters;
  // Walks from last to first: emitters given as A, B, C are listed as C, B, A. The test runs
  // before the decrement, so the unsigned counter visits 2, 1, 0 and an empty list skips the body.
  // Indices without a template are left out.
  for (size_t k = a->emitters.size(); k-- > 0;)
    if (const CParticleEmitter* e = ParticleEmitterTemplate_Get(a->emitters[k])) emitters.push_back(e);
  AddEmitters(o, emitters);
}

}  // namespace

void F_ParticleGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  // The kind is checked first because the type bits of v64 mean something only in a reference.
  // Everything that is not a reference to a live-system handle type, plain numbers included, is
  // validated as an asset.
  if (RValue_Kind(&args[0]) == VALUE_REF && ReferenceHandle_Type(args[0].v64) == REFID_PARTICLE_SYSTEM_INSTANCE)
    return SystemInfo(r, QZGRefValidated(args, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive));
  AssetInfo(r, QZGRefValidated(args, 0, REFID_PARTICLE_SYSTEM_RESOURCE, AssetLive));
}

void F_SystemGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  SystemInfo(r, QZGRefValidated(args, 0, REFID_PARTICLE_SYSTEM_INSTANCE, SystemLive));
}

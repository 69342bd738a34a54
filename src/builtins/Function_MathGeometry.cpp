// Point, direction and dot-product geometry, the comparison epsilon, type and class names
// (typeof, instanceof, is_instanceof) and weak references.
#include <cmath>
#include <cstring>

#include "builtins/MathArgs.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/WeakRef.h"
#include "vm/Code_Function.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VMArith.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"

namespace {

using math::Bool;
using math::Real;

// Turns script calls into small calculations or lookups: a script passes its arguments in args and
// the answer is written into result. The geometry depends on its arguments alone, while the
// epsilon pair writes and reads the shared g_VMCompareEpsilon. The class-name tests share one
// table of kind names, and weak references pass through common helpers that check and test them.
// Failed checks return early, so what result holds by then is what the caller gets. The two
// registration functions at the end bind script names to this code.
constexpr float kPiF = 3.1415927f;

// ---- Geometry (single precision unless the name says otherwise) ----

void F_PointDistance(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The result becomes a number here, so the last line only has to store val. From (0, 0) to (3,
  // 4) it is 5.
  Real(result, 0);
  const float dx = QZGF(args, 2) - QZGF(args, 0), dy = QZGF(args, 3) - QZGF(args, 1);
  result.val = double(std::sqrt(dx * dx + dy * dy));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float dx = QZGF(args, 3) - QZGF(args, 0), dy = QZGF(args, 4) - QZGF(args, 1), dz = QZGF(args, 5) - QZGF(args, 2);
  result.val = double(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Directions grow counter-clockwise on a screen whose y grows downwards.
void F_PointDirection(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float dx = QZGF(args, 2) - QZGF(args, 0), dy = QZGF(args, 3) - QZGF(args, 1);
  // A vertical line needs no arctangent and gets exact answers: 270 for down, 90 for up, and 0
  // when the two points coincide.
  if (dx == 0) {
    result.val = dy > 0 ? 270.0 : dy < 0 ? 90.0 : 0.0;
    return;
  }
  const float a = std::atan2(dy, dx) * 180.0f / kPiF;
  // atan2 gives -180 to 180 with down positive, so the sign is turned and positive angles are
  // wrapped. Towards (1, 1) a is 45 and the answer 315; towards (1, -1) a is -45 and the answer
  // 45.
  result.val = double(a > 0 ? 360.0f - a : -a);
}

// A fraction of magnitude below 0.0001 is float noise of the trigonometry: cut it off.
float Snap(float v) {
  // modf cuts towards zero and the fraction keeps the sign, so small negative noise goes too:
  // length 100 at 90 degrees has an x of about -0.000004, which becomes zero. A value just short
  // of a whole number, such as 2.99995, has a large fraction and is returned unchanged.
  float whole;
  const float fraction = std::modf(v, &whole);
  return std::fabs(fraction) < 0.0001f ? whole : v;
}

void F_LengthDirX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float length = QZGF(args, 0);
  result.val = double(Snap(length * std::cos(QZGF(args, 1) * kPiF / 180.0f)));
}

void F_LengthDirY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float length = QZGF(args, 0);
  // Pi is negated because y grows downwards: length 10 in direction 90 gives -10, which is up.
  result.val = double(Snap(length * std::sin(QZGF(args, 1) * -kPiF / 180.0f)));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  // The arguments are x1, y1, x2, y2, so 0 pairs with 2 and 1 with 3. Unlike the normalised forms,
  // this is computed in double precision.
  result.val = QZGR(args, 0) * QZGR(args, 2) + QZGR(args, 1) * QZGR(args, 3);
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  result.val = QZGR(args, 0) * QZGR(args, 3) + QZGR(args, 1) * QZGR(args, 4) + QZGR(args, 2) * QZGR(args, 5);
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float x1 = QZGF(args, 0), y1 = QZGF(args, 1), x2 = QZGF(args, 2), y2 = QZGF(args, 3);
  const float lengths = std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2);
  // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 0) and (5, 0)
  // give 15 / 15 = 1. A zero-length vector makes it 0 / 0, which is NaN.
  result.val = double((x1 * x2 + y1 * y2) / lengths);
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float x1 = QZGF(args, 0), y1 = QZGF(args, 1), z1 = QZGF(args, 2);
  const float x2 = QZGF(args, 3), y2 = QZGF(args, 4), z2 = QZGF(args, 5);
  const float lengths = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
  result.val = double((x1 * x2 + y1 * y2 + z1 * z2) / lengths);
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const float a = QZGF(args, 0), b = QZGF(args, 1);
  // The inner fmod may be negative; adding 540 (360 + 180) makes it positive before the second
  // one, and taking 180 off centres the range on zero: -180 up to but not including 180. For 10
  // and 350: -340, then 200, then 20.
  result.val = double(std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const double v = QZGR(args, 0);
  // Written as a negation so that NaN is refused as well. A refused value leaves the epsilon as it
  // was.
  if (!(v >= 0 && v < 1)) return;
  // Zero is replaced by a tiny tolerance, so this setter cannot store an epsilon of exactly zero.
  g_VMCompareEpsilon = v == 0 ? 1e-11 : v;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_VMCompareEpsilon); }

// ---- Type and class names ----

void F_TypeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (RValue_Kind(&args[0]) == VALUE_UNSET) {
    RaiseError("typeof : argument is unset");
    return;
  }
  String_NewStatic(&result, RValue_KindName(&args[0]));
}

// Shared by instanceof and is_instanceof, so both use the same names. Structs get null here
// because their name comes from their prototype.
const char* KindClassName(int32_t kind) {
  switch (kind) {
    case OBJECT_KIND_INSTANCE: return "instance";
    case OBJECT_KIND_ACCESSOR_PAIR: return "accessor";
    case OBJECT_KIND_METHOD: return "function";
    case OBJECT_KIND_WEAKREF: return "weakref";
    default: return nullptr;
  }
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) {
    RaiseError("too many arguments to instanceof");
    return;
  }
  // For a value that is no object, result is left untouched and no error is raised.
  if (args[0].kind != VALUE_OBJECT || !args[0].pObj) return;
  const CObjectBase* object = args[0].pObj;
  if (object->m_Kind != OBJECT_KIND_STRUCT) {
    if (const char* name = KindClassName(object->m_Kind)) RValue_SetString(&result, name);
    return;
  }
  // A struct is named after its prototype; one without a prototype falls back to its own class
  // name.
  const CObjectBase* named = object->m_pPrototype ? object->m_pPrototype : object;
  const char* name = named->m_pClassName;
  if (!name) {
    RValue_SetString(&result, object == g_GlobalObject ? "global" : "<unknown>");
    return;
  }
  constexpr char kScriptPrefix[] = "kvl_Script_";
  // sizeof counts the terminating zero, hence the - 1. "kvl_Script_Foo" becomes "Foo".
  if (!strncmp(name, kScriptPrefix, sizeof kScriptPrefix - 1)) name += sizeof kScriptPrefix - 1;
  // Tested after the prefix is gone, so "kvl_Script____struct___1" is also reported as "struct".
  RValue_SetString(&result, !strncmp(name, "___struct___", 12) ? "struct" : name);
}

// The name of the function a constructor argument stands for, or null.
const char* ConstructorName(RValue* args) {
  if (args[1].kind == VALUE_OBJECT) {
    const CObjectBase* object = args[1].pObj;
    if (!object || object->m_Kind != OBJECT_KIND_METHOD) return nullptr;
    const auto* method = static_cast<const CMethodObject*>(object);
    const CScript* script = method->m_pScript;
    // A method that carries no script is traced back through its compiled function pointer.
    if (!script) script = Script_FindByFunction(reinterpret_cast<const void*>(method->m_pCompiled));
    return script ? script->m_pName : nullptr;
  }
  const int32_t v = QZGI32(args, 1);
  const int32_t i = v & 0xFFFFFF;
  // Builtins are tried first, so an index below their count does not reach the script lookups. -1
  // is kept out here and then rejected by the flag test below.
  if (v != -1 && i < g_BuiltinFunctionCount) return g_pBuiltinFunctions[i].name;
  if (v & 0x1000000) return nullptr;
  // Indices from 100000 up are script indices with that offset added: 100005 is script 5. Lower
  // ones are code indices.
  const CScript* script = i < 100000 ? Script_FindByCodeIndex(i) : Script_GetByIndex(i - 100000);
  return script ? script->m_pName : nullptr;
}

// A null name matches nothing, not even another null.
bool SameName(const char* a, const char* b) { return a && b && !strcmp(a, b); }

void F_IsInstanceOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // False is stored first, so each early return below answers false.
  Bool(result, false);
  const char* name = ConstructorName(args);
  if (!name || !*name) return;
  if (args[0].kind != VALUE_OBJECT || !args[0].pObj) return;
  const CObjectBase* object = args[0].pObj;
  switch (object->m_Kind) {
    case OBJECT_KIND_STRUCT:
      // The walk starts at the prototype, not at the struct itself, and climbs the chain, so a
      // constructor further up matches too.
      for (const CObjectBase* p = object->m_pPrototype; p; p = p->m_pPrototype)
        if (SameName(p->m_pClassName, name)) return Bool(result, true);
      return;
    case OBJECT_KIND_INSTANCE:
      // Both hooks must be set before they are called; otherwise the answer stays false.
      if (g_VMInstances.objectName && g_VMInstances.getObjectIndex)
        Bool(result, SameName(g_VMInstances.objectName(g_VMInstances.getObjectIndex(object)), name));
      return;
    default:
      Bool(result, SameName(KindClassName(object->m_Kind), name));
  }
}

// ---- Weak references ----

const WeakRef* WeakRefOf(const RValue& v) {
  if (v.kind != VALUE_OBJECT || !v.pObj || v.pObj->m_Kind != OBJECT_KIND_WEAKREF) return nullptr;
  return static_cast<const WeakRef*>(v.pObj);
}

// A target the collector has condemned counts as dead even while the pointer is still set.
bool Alive(const WeakRef* weak) { return weak->m_pTarget && !GC_IsCondemned(weak->m_pTarget); }

void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (argc != 1) {
    RaiseError("incorrect number of arguments to weak_ref_create");
    return;
  }
  CObjectBase* target = nullptr;
  // An object is taken as it is; anything else is resolved to an instance, with self and other as
  // context. A null from either path ends in the error below.
  if (args[0].kind == VALUE_OBJECT)
    target = args[0].pObj;
  else
    target = VM_FirstInstanceOfTarget(QZGI32(args, 0), reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other));
  if (!target) {
    RaiseError("invalid argument passed to weak_ref_create");
    return;
  }
  auto* weak = new WeakRef();
  weak->SetTarget(target);
  // The link is made from both sides: the weak reference gets its target, and the target records
  // the weak reference.
  target->AppendExtraRef(weak);
  result = {{.v64 = 0}, 0, VALUE_OBJECT};
  result.pObj = weak;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) {
    RaiseError("incorrect number of arguments to weak_ref_alive");
    return;
  }
  // An argument that is no weak reference leaves result untouched instead of answering false.
  if (const WeakRef* weak = WeakRefOf(args[0])) Bool(result, Alive(weak));
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || argc > 3) {
    RaiseError("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
    RaiseError("first argument to weak_ref_any_alive is not an array");
    return;
  }
  const ArrayRef* array = args[0].pArray;
  if (!array) {
    RaiseError("array passed to weak_ref_any_alive is invalid");
    return;
  }
  const int32_t n = array->m_Length;
  // The range is worked out in 64 bits so that sums of 32-bit arguments cannot overflow.
  const int64_t o = argc > 1 ? QZGI32(args, 1) : 0;
  const int64_t c = argc > 2 ? QZGI32(args, 2) : n;
  const int64_t start = std::max<int64_t>(o, 0);
  if (start >= n) return;
  // A negative offset uses up part of the count: offset -2 with count 5 covers items 0 to 2. The
  // next line cuts at the end: offset 8 with count 5 in 10 items covers 2.
  const int64_t shortened = c + std::min<int64_t>(o, 0);
  const int64_t count = start + shortened < n ? shortened : n - start;
  if (count < 1) return;
  Bool(result, false);
  for (int64_t i = start; i < start + count; ++i) {
    const WeakRef* weak = WeakRefOf(array->m_Items[i]);
    // One item that is no weak reference makes the whole answer undefined, even if a live one is
    // found before or after it.
    if (!weak)
      result.kind = VALUE_UNDEFINED;
    else if (Alive(weak))
      result.val = 1.0;
  }
  // Clears a 1.0 that a live reference may have left in the value.
  if (result.kind == VALUE_UNDEFINED) result.v64 = 0;
}

}  // namespace

namespace math {

void RegisterFunctions_MathTypeNames() {
  Function_Add("typeof", F_TypeOf, 1);
  Function_Add("instanceof", F_InstanceOf, 1);
  Function_Add("is_instanceof", F_IsInstanceOf, 2);
}

// The geometry of numbers is made of leaves (BUILTIN_FLAG_LEAF); the epsilon's setter and the
// weak references are not, nor angle_difference: registered for one argument, it reads two, and
// the second of a call that passes one is no number the call checked.
void RegisterFunctions_MathGeometry() {
  Function_AddRealLeaf<F_PointDistance>("point_distance", 4);
  Function_AddRealLeaf<F_PointDirection>("point_direction", 4);
  Function_AddRealLeaf<F_LengthDirX>("lengthdir_x", 2);
  Function_AddRealLeaf<F_LengthDirY>("lengthdir_y", 2);
  Function_AddRealLeaf<F_PointDistance3D>("point_distance_3d", 6);
  Function_AddRealLeaf<F_DotProduct>("dot_product", 4);
  Function_AddRealLeaf<F_DotProductNormalised>("dot_product_normalised", 4);
  Function_AddRealLeaf<F_DotProductNormalised>("dot_product_normalized", 4);
  Function_AddRealLeaf<F_DotProduct3D>("dot_product_3d", 6);
  Function_AddRealLeaf<F_DotProduct3DNormalised>("dot_product_3d_normalised", 6);
  Function_AddRealLeaf<F_DotProduct3DNormalised>("dot_product_3d_normalized", 6);
  Function_Add("math_set_epsilon", F_MathSetEpsilon, 1);
  Function_Add("math_get_epsilon", F_MathGetEpsilon, 0);
  Function_Add("angle_difference", F_AngleDifference, 1);
  Function_Add("weak_ref_create", F_WeakRefCreate, 1);
  Function_Add("weak_ref_alive", F_WeakRefAlive, 1);
  // Registered with -1 because the argument count varies; the function checks for one to three
  // itself.
  Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1);
}

}  // namespace math

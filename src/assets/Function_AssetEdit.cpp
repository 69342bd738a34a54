// Scripts, paths, timelines and objects as resources: existence, names, information, run-time
// editing, and calling a script or built-in indirectly with an argument list. Also the cache-size
// built-ins, which have nothing to do here.
#include <algorithm>
#include <vector>

#include "assets/Function_Resource.h"
#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/RefString.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Method.h"

namespace {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

// Every built-in here shares this signature, so its address can be handed to Function_Add, and the
// macro can also follow a template head. A routine that writes nothing to result, such as most of
// the setters, leaves it as the caller passed it in.
#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// ---- Argument readers: strict ones report a bad reference; lenient ones pass any index on;
// "any kind" ones also take undefined, structs and other references as -1 ----

int32_t PathArg(RValue* args, int32_t at, bool lenient = false, bool anyKind = false) {
  // Count and table are asked for on each call and never kept, because path_add and path_delete
  // edit the set of paths while the game runs. The two flags choose how strict the check is; the
  // existence and name queries pass lenient, the editing routines do not.
  return QZGRefChecked(args, at, REFID_PATH, Path_GetCount(), Path_Table(), lenient, anyKind);
}
// The lookup can come back null even after the strict check, so each caller tests the pointer
// before using it.
CPath* PathAt(RValue* args, int32_t at = 0) { return Path_Get(PathArg(args, at)); }

int32_t TimeLineArg(RValue* args, int32_t at, bool lenient = false, bool anyKind = false) {
  return QZGRefChecked(args, at, REFID_TIMELINE, TimeLine_GetCount(), TimeLine_Table(), lenient, anyKind);
}
CTimeLine* TimeLineAt(RValue* args) { return TimeLine_Get(TimeLineArg(args, 0)); }

int32_t ObjectArg(RValue* args, int32_t at, bool lenient = false, bool anyKind = false) {
  // Objects hand over no table, only the current g_ObjectCount as the upper bound.
  return QZGRefChecked(args, at, REFID_OBJECT, g_ObjectCount, nullptr, lenient, anyKind);
}
CObjectType* ObjectAt(RValue* args, int32_t at = 0) { return Object_Get(ObjectArg(args, at)); }

// Both flags are on and the count is 0, so the range check is left to the callers. They need that
// because one number space holds two things: built-ins count up from 0 and scripts start at
// 100000. An undefined or a struct arrives as -1.
int32_t ScriptArg(RValue* args, int32_t at) { return QZGRefChecked(args, at, REFID_SCRIPT, 0, nullptr, true, true); }

void SetString(RValue& result, const char* text) { RValue_SetString(&result, text); }

// ---- Cache sizes ----

KV_ROUTINE(F_ReturnZero) { Real(result, 0); }

KV_ROUTINE(F_SpriteGetTpe) {
  QZGRefChecked(args, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots());
  if (RValue_Kind(&args[1]) != VALUE_REAL)
    RaiseError("%s argument %d should be a Real!", Function_GetName(g_pCurrentBuiltin), 2);
  Real(result, 0);
}

// ---- Paths ----

KV_ROUTINE(F_PathExists) { Real(result, Path_Exists(PathArg(args, 0, true, true)) ? 1 : 0); }
KV_ROUTINE(F_PathGetName) { SetString(result, Path_GetName(PathArg(args, 0, true))); }

// Shared body of the one-value path queries. The reader is called only with a path that was found;
// otherwise the caller's missing value is the answer.
template <class Read>
void PathQuery(RValue& result, RValue* args, double missing, Read read) {
  const CPath* p = PathAt(args);
  Real(result, p ? read(*p) : missing);
}
KV_ROUTINE(F_PathGetLength) { PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetLength()); }); }
KV_ROUTINE(F_PathGetKind) { PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetKind()); }); }
// The missing value is 0 here, not -1, because -1 could not be told apart from a meaningful answer
// to a yes-or-no question.
KV_ROUTINE(F_PathGetClosed) { PathQuery(result, args, 0, [](const CPath& p) { return p.IsClosed() ? 1.0 : 0.0; }); }
KV_ROUTINE(F_PathGetPrecision) { PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetPrecision()); }); }
KV_ROUTINE(F_PathGetNumber) { PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetPointCount()); }); }

// The point's field is a template argument, so one body serves x, y and speed while each
// instantiation keeps the plain built-in signature. The index n goes to GetPoint unchanged.
template <float PathControlPoint::*Field>
KV_ROUTINE(F_PathGetPoint) {
  const CPath* p = PathAt(args);
  const int32_t n = QZGI32(args, 1);
  Real(result, p ? double(p->GetPoint(n).*Field) : -1);
}

// Same device as F_PathGetPoint, but with a member function: GetX, GetY or GetSpeed is fixed at
// compile time and evaluated at a position along the path, not at a point index.
template <float (CPath::*Get)(float) const>
KV_ROUTINE(F_PathGetAt) {
  const CPath* p = PathAt(args);
  const float position = QZGF(args, 1);
  Real(result, p ? double((p->*Get)(position)) : -1);
}

// The value is converted before the path is tested, so the argument goes through its conversion
// even when there is no path to change. The other setters keep this order.
KV_ROUTINE(F_PathSetKind) {
  CPath* p = PathAt(args);
  const int32_t kind = QZGI32(args, 1);
  if (p) p->SetKind(kind);
}
KV_ROUTINE(F_PathSetClosed) {
  CPath* p = PathAt(args);
  const bool closed = QZGB(args, 1);
  if (p) p->SetClosed(closed);
}
KV_ROUTINE(F_PathSetPrecision) {
  CPath* p = PathAt(args);
  const int32_t precision = QZGI32(args, 1);
  if (p) p->SetPrecision(precision);
}

// Handle tags the new index with REFID_PATH, so the script receives a path reference, which
// PathArg later accepts.
KV_ROUTINE(F_PathAdd) { Handle(result, REFID_PATH, Path_Add()); }

KV_ROUTINE(F_PathDuplicate) {
  const int32_t path = PathArg(args, 0);
  // Path_Exists is asked again after PathArg, so an index without a path never reaches
  // Path_Duplicate. Result gets 0 for the case where RaiseError returns.
  if (!Path_Exists(path)) {
    RaiseError("Trying to duplicate non-existing path.");
    return Real(result, 0);
  }
  Real(result, Path_Duplicate(path));
}

KV_ROUTINE(F_PathAssign) {
  const int32_t target = PathArg(args, 0), source = PathArg(args, 1);
  // Path_Assign works on the two indices, not on CPath pointers, and any return other than 1
  // counts as failure.
  if (Path_Assign(target, source) != 1) RaiseError("Error assigning a path.");
}

KV_ROUTINE(F_PathAppend) {
  CPath* target = PathAt(args, 0);
  const CPath* source = PathAt(args, 1);
  // The target is tested first, so when both paths are missing only the target is reported. Each
  // raise also returns, which keeps Append from running on a null path.
  if (!target) return RaiseError("Appending to non-existing path.");
  if (!source) return RaiseError("Appending a non-existing path.");
  target->Append(source);
}

KV_ROUTINE(F_PathDelete) {
  const int32_t path = PathArg(args, 0);
  if (!Path_Exists(path)) {
    RaiseError("Trying to delete non-existing path.");
    return Real(result, 0);
  }
  Real(result, Path_Delete(path));
}

KV_ROUTINE(F_PathAddPoint) {
  CPath* p = PathAt(args);
  const float x = QZGF(args, 1), y = QZGF(args, 2), speed = QZGF(args, 3);
  if (p) p->AddPoint(x, y, speed);
}
KV_ROUTINE(F_PathInsertPoint) {
  CPath* p = PathAt(args);
  // The point index takes slot 1, so the coordinates and speed sit one place further on than in
  // path_add_point: 2, 3 and 4 instead of 1, 2 and 3.
  const int32_t n = QZGI32(args, 1);
  const float x = QZGF(args, 2), y = QZGF(args, 3), speed = QZGF(args, 4);
  if (p) p->InsertPoint(n, x, y, speed);
}
KV_ROUTINE(F_PathChangePoint) {
  CPath* p = PathAt(args);
  const int32_t n = QZGI32(args, 1);
  const float x = QZGF(args, 2), y = QZGF(args, 3), speed = QZGF(args, 4);
  if (p) p->ChangePoint(n, x, y, speed);
}
KV_ROUTINE(F_PathDeletePoint) {
  CPath* p = PathAt(args);
  const int32_t n = QZGI32(args, 1);
  if (p) p->DeletePoint(n);
}

// Covers the path edits that need no further argument; the CPath method to run is the template
// argument, chosen in the registration list.
template <void (CPath::*Apply)()>
KV_ROUTINE(F_PathApply) {
  if (CPath* p = PathAt(args)) (p->*Apply)();
}
KV_ROUTINE(F_PathRotate) {
  CPath* p = PathAt(args);
  const float angle = QZGF(args, 1);
  if (p) p->Rotate(angle);
}
KV_ROUTINE(F_PathRescale) {
  CPath* p = PathAt(args);
  const float sx = QZGF(args, 1), sy = QZGF(args, 2);
  if (p) p->Rescale(sx, sy);
}
KV_ROUTINE(F_PathShift) {
  CPath* p = PathAt(args);
  const float dx = QZGF(args, 1), dy = QZGF(args, 2);
  if (p) p->Shift(dx, dy);
}

// ---- Scripts ----

CMethodObject* MethodOf(const RValue& v) {
  // VALUE_OBJECT covers every kind of object, so m_Kind must be checked before the static_cast,
  // and the pointer before m_Kind is read. Callers use the null result to mean "not a method" and
  // then try another reading of the value.
  if (RValue_Kind(&v) != VALUE_OBJECT || !v.pObj || v.pObj->m_Kind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(v.pObj);
}

KV_ROUTINE(F_ScriptExists) {
  const int32_t script = ScriptArg(args, 0);
  // The sign test comes first, so the -1 that stands for undefined or a struct is answered with 0
  // and never reaches Script_Exists.
  Real(result, script >= 0 && Script_Exists(script) ? 1 : 0);
}

KV_ROUTINE(F_ScriptGetName) {
  if (JS_IsCallable(&args[0])) {
    CMethodObject* m = MethodOf(args[0]);
    if (!m) return;
    // Only a method with compiled code and no name yet pays for the linear scan. If no script
    // matches, m_pName stays null, result is left alone and the next call scans again.
    if (!m->m_pName && m->m_pCompiled) {
      // Found once through the script that holds the compiled routine, then kept in the method.
      for (int32_t k = 0; k < Script_Count(); ++k) {
        const CScript* s = Script_GetByIndex(k);
        if (s && s->m_pFunction == reinterpret_cast<const void*>(m->m_pCompiled)) {
          m->m_pName = Script_GetName(k);
          break;
        }
      }
    }
    if (m->m_pName) SetString(result, m->m_pName);
    return;
  }
  const int32_t script = ScriptArg(args, 0);
  // The order of these tests guards the table access below: negatives leave first, then scripts
  // from 100000 up, and only then is the index compared with the built-in count. With 2000
  // built-ins, 1999 gives a built-in's name, 2000 to 99999 give "<unknown>", and 100000 goes to
  // Script_GetName.
  if (script < 0) return SetString(result, "<undefined>");
  if (script >= 100000) return SetString(result, Script_GetName(script));
  if (script < g_BuiltinFunctionCount) return SetString(result, g_pBuiltinFunctions[script].name);
  SetString(result, "<unknown>");
}

// The function a script_execute call names: a method's function index, else a script reference.
int32_t FunctionArgument(RValue* args) {
  // Methods must be tried first: they are objects, and ScriptArg would turn an object into -1.
  if (const CMethodObject* m = MethodOf(args[0])) return Method_GetFunctionIndex(m);
  return ScriptArg(args, 0);
}

// Constructors may be called directly while the indirect call runs.
struct ConstructorPermission {
  // A default member initializer runs before the constructor body, so this captures the old value
  // before it becomes 1. Calls can nest: an inner one saves 1 and puts back 1, and the outermost
  // puts back what was there at the start.
  int32_t saved = g_VMPendingNew;
  ConstructorPermission() { g_VMPendingNew = 1; }
  // Being a destructor, this runs on every way out of Execute, including the early return for
  // built-ins and the failed script check.
  ~ConstructorPermission() { g_VMPendingNew = saved; }
};

// Calls the built-in or script with the arguments.
void Execute(RValue& result, CInstance* selfInstance, CInstance* otherInstance, int32_t function, int32_t argc,
             RValue* args) {
  CObjectBase* self = reinterpret_cast<CObjectBase*>(selfInstance);
  CObjectBase* other = reinterpret_cast<CObjectBase*>(otherInstance);
  ConstructorPermission permission;
  // The built-in count is the real bound; the 100000 test keeps script numbers out of this branch
  // whatever the count is. Built-ins write straight into the caller's result.
  if (function >= 0 && function < 100000 && function < g_BuiltinFunctionCount) {
    Script_Perform(function, self, other, argc, &result, args);
    return;
  }
  // Catches everything that is neither kind: -1 from a bad argument, the gap between the last
  // built-in and 100000, and script numbers that do not exist.
  if (function < 100000 || !Script_Exists(function)) return RaiseError("Trying to execute non-existing script.");
  // The script writes to a fresh undefined value, so the caller's old result stays intact until
  // the call has finished.
  RValue answer{{.v64 = 0}, 0, VALUE_UNDEFINED};
  Script_Perform(function, self, other, argc, &answer, args);
  RValue_Free(&result);
  // A plain struct copy that hands ownership over: no count is raised, so answer must not be freed
  // afterwards.
  result = answer;
}

KV_ROUTINE(F_ScriptExecute) {
  const int32_t function = FunctionArgument(args);
  // args[0] names the function, so the callee sees the arguments from args[1] on: with argc 4 it
  // gets 3. The max keeps the count from going below zero.
  Execute(result, self, other, function, std::max(argc - 1, 0), args + 1);
}

KV_ROUTINE(F_ScriptExecuteExt) {
  // With the function alone (argc 1) these defaults stand and the target is called with no
  // arguments.
  int32_t count = 0, offset = 0;
  ArrayRef* array = nullptr;
  if (argc >= 2) {
    const bool isArray = RValue_Kind(&args[1]) == VALUE_ARRAY && args[1].pArray;
    array = isArray ? args[1].pArray : nullptr;
    const int32_t length = array ? ArrayRef_Length(array) : 0;
    count = length;
    if (argc >= 3) {
      offset = QZGI32(args, 2);
      // An offset equal to the length is allowed and simply leaves nothing to pass; anything
      // beyond it would read past the end of the array.
      if (offset < 0 || offset > length) return RaiseError("array base offset %d is out of range 0..%d", offset, length);
      count -= offset;
    }
    // The requested count can only shrink what is left after the offset. For a length of 5, offset
    // 2 and a request for 10, 5 - 2 = 3 and min(10, 3) = 3, so items 2, 3 and 4 are passed. A
    // negative request survives this line and becomes zero copies below.
    if (argc >= 4) count = std::min(QZGI32(args, 3), count);
    if (!isArray) return RaiseError("script_execute_ext : argument 2 is not an array");
  }
  const int32_t function = FunctionArgument(args);
  // The arguments are copies: the call may change or free the array.
  std::vector<RValue> copies(size_t(std::max(count, 0)));
  for (int32_t k = 0; k < count; ++k) {
    // The slot is made a proper undefined value before anything is copied into it.
    copies[size_t(k)] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    COPY_RValue(&copies[size_t(k)], ArrayRef_Item(array, offset + k));
  }
  // Frees the copied values on leaving the routine. It is declared after copies, and locals are
  // destroyed in reverse order, so the values are released while the vector still holds them.
  struct Release {
    std::vector<RValue>& values;
    ~Release() {
      for (RValue& v : values) RValue_Free(&v);
    }
  } release{copies};
  // The size of the vector is passed, not count, because count may be negative while the vector is
  // then empty.
  Execute(result, self, other, function, int32_t(copies.size()), copies.data());
}

// ---- Timelines ----

KV_ROUTINE(F_TimeLineExists) { Real(result, TimeLine_Exists(TimeLineArg(args, 0, true, true)) ? 1 : 0); }
KV_ROUTINE(F_TimeLineGetName) { SetString(result, TimeLine_GetName(TimeLineArg(args, 0, true))); }
KV_ROUTINE(F_TimeLineAdd) { Handle(result, REFID_TIMELINE, TimeLine_Add()); }

KV_ROUTINE(F_TimeLineDelete) {
  const int32_t timeline = TimeLineArg(args, 0);
  // Same guard as path_delete: TimeLine_Delete is reached only with an index that exists.
  if (!TimeLine_Exists(timeline)) {
    RaiseError("Trying to delete non-existing timeline.");
    return Real(result, 0);
  }
  Real(result, TimeLine_Delete(timeline));
}

KV_ROUTINE(F_TimeLineMomentClear) {
  CTimeLine* t = TimeLineAt(args);
  const int32_t step = QZGI32(args, 1);
  if (t) t->DeleteMoment(step);
}

KV_ROUTINE(F_TimeLineClear) {
  if (CTimeLine* t = TimeLineAt(args)) t->Clear();
}

KV_ROUTINE(F_TimeLineSize) {
  const CTimeLine* t = TimeLineAt(args);
  Real(result, t ? t->GetMomentCount() : -1);
}

KV_ROUTINE(F_TimeLineMaxMoment) {
  const CTimeLine* t = TimeLineAt(args);
  if (!t) return Real(result, -1);
  const int32_t n = t->GetMomentCount();
  // Reads the time of the last entry, so the answer is the largest step only while CTimeLine keeps
  // its moments in ascending order. An empty timeline gives 0 and a missing one gives -1.
  Real(result, n ? t->GetMomentTime(n - 1) : 0);
}

KV_ROUTINE(F_TimeLineMomentAddScript) {
  CTimeLine* t = TimeLineAt(args);
  const int32_t step = QZGI32(args, 1);
  const CMethodObject* m = MethodOf(args[2]);
  // A method value supplies its function index; anything else is converted to a number and stored
  // with the moment as it is.
  const int32_t function = m ? Method_GetFunctionIndex(m) : QZGI32(args, 2);
  if (!t) return;
  // A moment holds one action: a moment already at that step runs the new function instead.
  if (t->FindMoment(step) < 0) t->AddMoment(step, function);
  else t->SetMomentScript(step, function);
}

// ---- Objects ----

KV_ROUTINE(F_ObjectExists) { Bool(result, Object_Exists(ObjectArg(args, 0, true, true))); }
KV_ROUTINE(F_ObjectGetName) { SetString(result, Object_GetName(ObjectArg(args, 0, true))); }

KV_ROUTINE(F_ObjectGetSprite) {
  const CObjectType* o = ObjectAt(args);
  // A missing object still yields a sprite reference, with index -1, so the type of the answer
  // does not depend on whether the object was found.
  Handle(result, REFID_SPRITE, o ? o->m_SpriteIndex : -1);
}
KV_ROUTINE(F_ObjectGetMask) {
  const CObjectType* o = ObjectAt(args);
  Handle(result, REFID_SPRITE, o ? o->m_MaskIndex : -1);
}
KV_ROUTINE(F_ObjectGetParent) {
  const CObjectType* o = ObjectAt(args);
  Handle(result, REFID_OBJECT, o ? o->m_ParentIndex : -1);
}

// One getter per object flag; the bit is a template argument. A missing object reads as 0, the
// same as a cleared flag.
template <uint32_t Flag>
KV_ROUTINE(F_ObjectGetFlag) {
  const CObjectType* o = ObjectAt(args);
  Real(result, o && (o->m_Flags & Flag) ? 1 : 0);
}
template <uint32_t Flag>
KV_ROUTINE(F_ObjectSetFlag) {
  CObjectType* o = ObjectAt(args);
  const bool on = QZGB(args, 1);
  // Only the chosen bit changes. With flags 101 and Flag 010, switching on gives 111; with flags
  // 101 and Flag 100, switching off gives 001.
  if (o) o->m_Flags = on ? (o->m_Flags | Flag) : (o->m_Flags & ~Flag);
}

KV_ROUTINE(F_ObjectGetPhysics) {
  const CObjectType* o = ObjectAt(args);
  // Physics is a member of its own, not a bit in m_Flags, so the flag template cannot serve it.
  Real(result, o && o->m_PhysicsEnabled ? 1 : 0);
}

KV_ROUTINE(F_ObjectIsAncestor) {
  const CObjectType* o = ObjectAt(args, 0);
  const int32_t ancestor = ObjectArg(args, 1);
  // The answer is set to 0 before the walk, so each early return below already means "no".
  Real(result, 0);
  if (!o) return;
  // A crafted file may chain parents in a loop: no walk takes more steps than there are objects.
  int32_t parent = o->m_ParentIndex;
  for (int32_t steps = 0; steps <= g_ObjectCount; ++steps) {
    // The walk starts at the parent, so an object does not count as its own ancestor unless its
    // chain loops back to it. For object 3 with parent 7, whose parent is 9, asking about 9
    // compares 7, moves up, then matches 9 and answers 1.
    if (parent == ancestor) return Real(result, 1);
    const CObjectType* p = Object_Get(parent);
    if (!p) return;
    parent = p->m_ParentIndex;
  }
}

KV_ROUTINE(F_ObjectSetSprite) {
  CObjectType* o = ObjectAt(args);
  const int32_t sprite = QZGI32(args, 1);
  if (o) o->m_SpriteIndex = sprite;
}
KV_ROUTINE(F_ObjectSetMask) {
  CObjectType* o = ObjectAt(args);
  const int32_t mask = QZGI32(args, 1);
  if (o) o->m_MaskIndex = mask;
}

}  // namespace

// The three size setters share F_ReturnZero, which reads no arguments; their entries differ only
// in name and argument count.
void RegisterResource_CacheSizes() {
  Function_Add("sprite_set_cache_size", F_ReturnZero, 2);
  Function_Add("sprite_set_cache_size_ext", F_ReturnZero, 3);
  Function_Add("font_set_cache_size", F_ReturnZero, 2);
  Function_Add("sprite_get_tpe", F_SpriteGetTpe, 2);
}

// The last number is the argument count, and -1 marks a routine that looks at argc itself. The
// other routines index args without testing argc, so a count must cover the highest slot read:
// path_insert_point reads args[4] and therefore needs 5.
void RegisterResource_Scripts() {
  Function_Add("script_exists", F_ScriptExists, 1);
  Function_Add("script_get_name", F_ScriptGetName, 1);
  Function_Add("script_execute", F_ScriptExecute, -1);
  Function_Add("script_execute_ext", F_ScriptExecuteExt, -1);
  Function_Add("path_exists", F_PathExists, 1);
  Function_Add("path_get_name", F_PathGetName, 1);
  Function_Add("path_get_length", F_PathGetLength, 1);
  Function_Add("path_get_kind", F_PathGetKind, 1);
  Function_Add("path_get_closed", F_PathGetClosed, 1);
  Function_Add("path_get_precision", F_PathGetPrecision, 1);
  Function_Add("path_get_number", F_PathGetNumber, 1);
  // The template argument is the only thing that tells these entries apart, so the name and the
  // member must be kept matched by hand.
  Function_Add("path_get_point_x", F_PathGetPoint<&PathControlPoint::x>, 2);
  Function_Add("path_get_point_y", F_PathGetPoint<&PathControlPoint::y>, 2);
  Function_Add("path_get_point_speed", F_PathGetPoint<&PathControlPoint::speed>, 2);
  Function_Add("path_get_x", F_PathGetAt<&CPath::GetX>, 2);
  Function_Add("path_get_y", F_PathGetAt<&CPath::GetY>, 2);
  Function_Add("path_get_speed", F_PathGetAt<&CPath::GetSpeed>, 2);
  Function_Add("path_set_kind", F_PathSetKind, 2);
  Function_Add("path_set_closed", F_PathSetClosed, 2);
  Function_Add("path_set_precision", F_PathSetPrecision, 2);
  Function_Add("path_add", F_PathAdd, 0);
  Function_Add("path_duplicate", F_PathDuplicate, 1);
  Function_Add("path_assign", F_PathAssign, 2);
  Function_Add("path_append", F_PathAppend, 2);
  Function_Add("path_delete", F_PathDelete, 1);
  Function_Add("path_add_point", F_PathAddPoint, 4);
  Function_Add("path_insert_point", F_PathInsertPoint, 5);
  Function_Add("path_change_point", F_PathChangePoint, 5);
  Function_Add("path_delete_point", F_PathDeletePoint, 2);
  Function_Add("path_clear_points", F_PathApply<&CPath::Clear>, 1);
  Function_Add("path_reverse", F_PathApply<&CPath::Reverse>, 1);
  Function_Add("path_mirror", F_PathApply<&CPath::Mirror>, 1);
  Function_Add("path_flip", F_PathApply<&CPath::Flip>, 1);
  Function_Add("path_rotate", F_PathRotate, 2);
  Function_Add("path_rescale", F_PathRescale, 3);
  Function_Add("path_shift", F_PathShift, 3);
  Function_Add("timeline_exists", F_TimeLineExists, 1);
  Function_Add("timeline_get_name", F_TimeLineGetName, 1);
  Function_Add("timeline_add", F_TimeLineAdd, 0);
  Function_Add("timeline_delete", F_TimeLineDelete, 1);
  Function_Add("timeline_moment_clear", F_TimeLineMomentClear, 2);
  Function_Add("timeline_clear", F_TimeLineClear, 1);
  Function_Add("timeline_moment_add_script", F_TimeLineMomentAddScript, 3);
  Function_Add("timeline_size", F_TimeLineSize, 1);
  Function_Add("timeline_max_moment", F_TimeLineMaxMoment, 1);
  Function_Add("object_exists", F_ObjectExists, 1);
  Function_Add("object_get_name", F_ObjectGetName, 1);
  Function_Add("object_get_sprite", F_ObjectGetSprite, 1);
  // Each flag getter has a setter further down that must name the same OBJECT_ constant, or a
  // script would not read back what it wrote.
  Function_Add("object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1);
  Function_Add("object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1);
  Function_Add("object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1);
  Function_Add("object_get_mask", F_ObjectGetMask, 1);
  Function_Add("object_get_parent", F_ObjectGetParent, 1);
  Function_Add("object_get_physics", F_ObjectGetPhysics, 1);
  Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2);
  Function_Add("object_set_sprite", F_ObjectSetSprite, 2);
  Function_Add("object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2);
  Function_Add("object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2);
  Function_Add("object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2);
  Function_Add("object_set_mask", F_ObjectSetMask, 2);
}

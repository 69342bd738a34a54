/*
 * Supplies the native functions behind language operators: targets such as this and other, object
 * and array literals, two forms of new, typeof, instanceof, delete and static inheritance.
 * RegisterFunctions_Operators enters them under reserved names. F_NewKVLObject sets the new
 * object's prototype and class name before it runs the constructor with g_VMPendingNew set.
 * Statics live on code records and scripts; Function_GetStatics caches them by script index, and
 * its answers stand until Function_ResetStatics.
 */
#include "vm/Function_Operators.h"

#include <cstring>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "foundation/ds/HashMap.h"
#include "foundation/values/JSObject.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"

CObjectBase* g_GlobalScopeObject = nullptr;

namespace {

// Script references are numbered from here: 100007 means script 7, and the base is subtracted
// before Script_GetByIndex is asked.
constexpr int32_t kScriptBase = 100000;
constexpr size_t kScriptPrefixLength = 11;  // "kvl_Script_"

inline CObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<CObjectBase*>(instance); }
inline RValue StructRef(CObjectBase* o) { return RValue{{.pObj = o}, 0, VALUE_OBJECT}; }

void SetStructRef(RValue& result, CObjectBase* o) {
  RValue_Free(&result);
  result = StructRef(o);
}

// Keeps an object reachable for the collector until the scope ends, early returns included. The
// pop goes by count, not by object, so scopes must nest strictly.
struct RootScope {
  explicit RootScope(CObjectBase* o) { GC_PushRoot(o); }
  ~RootScope() { GC_PopRoots(1); }
};

// ---- Targets and constants ----

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*) { SetStructRef(result, AsObject(self)); }
void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*) { SetStructRef(result, AsObject(other)); }
void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*) { SetStructRef(result, g_GlobalObject); }
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*) { SetStructRef(result, g_GlobalScopeObject); }
void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetStructRef(result, nullptr); }

void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*) {
  RValue_Free(&result);
  result = RValue{{.v64 = 0}, 0, VALUE_NULL};
}

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  const int32_t target = QZGI32(args, 0);
  SetStructRef(result, FindFirstInstanceOfTarget(AsObject(self), AsObject(other), target));
}

// ---- Literals ----

void F_NewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_ConstructStruct(result, nullptr, nullptr, 0, nullptr);
  CObjectBase* object = result.pObj;
  RootScope root(object);
  // Arguments alternate between name and value, and the bound drops an unpaired last one: with
  // argc 5 the pairs at 0 and 2 are stored and args[4] is ignored.
  for (int i = 0; i + 1 < argc; i += 2) {
    const char* name = RValue_GetString(&args[i]);
    RValue* cell = object->FindOrAllocSlot(Code_Variable_FindAlloc(name ? name : ""));
    if (!cell) continue;
    COPY_RValue(cell, &args[i + 1]);
    cell->flags = ATTRIBUTES_DEFAULT;
  }
}

void F_NewArray(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  RValue_Free(&result);
  result = RValue{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  const int64_t savedOwner = g_ArrayOwner;
  g_ArrayOwner = 0;
  RootScope root(AsObject(self));
  // Storing from the last index down lets the first store reach the final length: three arguments
  // go to 2, 1, 0. The array owner is zero meanwhile and put back afterwards.
  for (int i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], AsObject(self), i);
  g_ArrayOwner = savedOwner;
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CObjectBase* pair = CObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR_PAIR);
  SetStructRef(result, pair);
  for (int32_t slot = 0; slot < 2; ++slot) {
    const RValue& routine = args[1 - slot];  // the getter is argument 1, the setter argument 0
    // A missing or non-object routine becomes a null accessor. The count is tested before the
    // argument is read: with argc 1, slot 0 would need args[1] and gets null, while slot 1 takes
    // args[0].
    CObjectBase* f = argc > 1 - slot && RValue_Kind(&routine) == VALUE_OBJECT ? routine.pObj : nullptr;
    *pair->FindOrAllocSlot(slot) = RValue{{.pObj = f}, 0, VALUE_ACCESSOR};
    if (f) GC_WriteBarrier(pair, f);
  }
}

// ---- Construction ----

// The constructor a non-struct argument names: the global variable of a script, made as a
// method for the script on first use. Null when the argument names no script.
const RValue* ConstructorOfScript(RValue& argument, CInstance* self, CInstance* other) {
  // For 100007 naming script kvl_Script_Foo, this looks for the global variable Foo and, if it is
  // missing or unset, stores a new method there.
  const int32_t index = QZGI32(&argument, 0);
  const CScript* script = index >= kScriptBase ? Script_GetByIndex(index - kScriptBase) : nullptr;
  if (!script || !script->m_pName) return nullptr;
  const size_t length = strlen(script->m_pName);
  // The cut is by length alone; a name shorter than 11 characters gives the empty string at its
  // terminator instead of a pointer past the end.
  const char* name = script->m_pName + (length < kScriptPrefixLength ? length : kScriptPrefixLength);
  const int32_t id = Code_Variable_Find(name);
  if (const RValue* cell = id >= 0 ? g_GlobalObject->FindSlot(id) : nullptr; cell && RValue_Kind(cell) != VALUE_UNSET)
    return cell;
  RValue method = g_undefinedRV;
  RValue methodArgs[2] = {StructRef(nullptr), RValue{{.val = double(index)}, 0, VALUE_REAL}};
  g_pfnMethodBuiltin(method, self, other, 2, methodArgs);
  const RValue* stored = g_GlobalObject->AddRValue(name, &method, 0);
  RValue_Free(&method);
  return stored;
}

void F_NewKVLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // The struct is built first, so a call without arguments is complete at once and the early error
  // returns below leave an empty struct in result.
  JS_ConstructStruct(result, self, other, 0, nullptr);
  if (argc == 0) return;
  const RValue* constructor = &args[0];
  if (RValue_Kind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    return;
  }
  if (RValue_Kind(&args[0]) != VALUE_OBJECT)
    if (const RValue* found = ConstructorOfScript(args[0], self, other)) constructor = found;
  if (RValue_Kind(constructor) != VALUE_OBJECT || !JS_IsFunctionObject(constructor->pObj)) {
    RaiseError("Trying to construct something that isn't a function");
    return;
  }
  auto* f = static_cast<CMethodObject*>(constructor->pObj);
  CObjectBase* object = result.pObj;
  if (!(f->m_Flags & OBJECT_FLAG_CONSTRUCTOR)) RaiseError("target function for 'new' must be a constructor");
  // Linked before the constructor runs, so that its body can already reach inherited members.
  object->m_pPrototype = f->m_pNewObjectPrototype;
  if (f->m_pNewObjectPrototype) GC_WriteBarrier(object, f->m_pNewObjectPrototype);
  RootScope root(object);
  // Inside the constructor, other is the method's bound self if that is an object, else the self
  // that executed new.
  CObjectBase* callOther = RValue_Kind(&f->m_BoundSelf) == VALUE_OBJECT ? f->m_BoundSelf.pObj : AsObject(self);
  if (f->m_pScript) {
    object->m_pClassName = f->m_pScript->m_pName;
    if (object->m_pPrototype) object->m_pPrototype->m_pClassName = f->m_pScript->m_pName;
  }

  const int32_t savedPendingNew = g_VMPendingNew;
  // Marks the coming call as a construction. The earlier value is saved because a new can run
  // inside another constructor.
  g_VMPendingNew = 1;
  // What the constructor returns is thrown away; the value of the expression stays the object in
  // result.
  RValue discarded = g_undefinedRV;
  if (f->m_pCompiled) {
    // Compiled routines take an array of argument pointers, while JS_Call takes the values in one
    // run; both skip args[0], the constructor.
    std::vector<RValue*> pointers(size_t(argc - 1));
    for (int32_t i = 1; i < argc; ++i) pointers[size_t(i - 1)] = &args[i];
    f->m_pCompiled(reinterpret_cast<CInstance*>(object), reinterpret_cast<CInstance*>(callOther), discarded, argc - 1,
                   pointers.data());
  } else {
    JS_Call(object, callOther, &discarded, f, argc - 1, args + 1);
  }
  RValue_Free(&discarded);
  g_VMPendingNew = savedPendingNew;
}

// Unlike F_NewKVLObject, this builds no object itself: it hands result to the function's own
// construct routine, with the function as self.
void F_New(RValue& result, CInstance*, CInstance* other, int argc, RValue* args) {
  const uint32_t kind = argc > 0 ? RValue_Kind(&args[0]) : VALUE_UNDEFINED;
  if (kind == VALUE_UNSET) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    return;
  }
  if (kind != VALUE_OBJECT) {
    RaiseError("Trying to construct something which isn't an object");
    return;
  }
  if (!JS_IsFunctionObject(args[0].pObj)) {
    RaiseError("Trying to construct something that isn't a function");
    return;
  }
  auto* f = static_cast<CMethodObject*>(args[0].pObj);
  if (!f->m_pConstruct) {
    RaiseError("Trying to construct something that does not have a constructor");
    return;
  }
  RootScope root(f);
  f->m_pConstruct(result, reinterpret_cast<CInstance*>(f), other, argc - 1, args + 1);
}

// ---- typeof, instanceof, delete ----

const char* TypeName(const RValue* v) {
  // References count as numbers and null is reported as an object, as in JavaScript; an unset
  // value gives "undefined" instead of an error.
  switch (RValue_Kind(v)) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return "number";
    case VALUE_STRING: return "string";
    case VALUE_UNDEFINED: case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT: return JS_IsFunctionObject(v->pObj) ? "function" : "object";
    case VALUE_NULL: return "object";
    case VALUE_BOOL: return "boolean";
    default: return "[[unknown]]";
  }
}

void F_TypeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetString(&result, argc > 0 ? TypeName(&args[0]) : "undefined");
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The operands arrive reversed: args[0] is the function and args[1] the value tested, so an
  // unset args[1] is the left-hand side.
  if (argc < 2 || RValue_Kind(&args[1]) == VALUE_UNSET) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (RValue_Kind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  RValue_Free(&result);
  // False is in place before the checks below, so their early returns, including the silent one
  // for a null object, leave false.
  result = RValue{{.val = 0.0}, 0, VALUE_BOOL};
  if (RValue_Kind(&args[0]) != VALUE_OBJECT) {
    RaiseError("Trying to look for instances of something which isn't an object");
    return;
  }
  CObjectBase* f = args[0].pObj;
  if (!f) return;
  if (!JS_IsFunctionObject(f)) {
    RaiseError("Trying to find instances of something which isn't a function (2)");
    return;
  }
  TInstanceTest test = static_cast<CMethodObject*>(f)->m_pInstanceTest;
  if (!test) {
    RaiseError("Trying to find instances of something which isn't a function (1)");
    return;
  }
  // The test answers 1 for a match and 2 for a left operand that is no object; other answers mean
  // no match.
  switch (test(f, &args[1])) {
    case 2: RaiseError("Left-hand side of instanceof is not an object"); break;
    case 1: result.val = 1.0; break;
    default: break;
  }
}

void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc > 0) RValue_SetUndefined(&args[0]);
  RValue_SetUndefined(&result);
}

// ---- Test-harness texts ----

void F_Print(RValue&, CInstance*, CInstance*, int, RValue* args) { KV_LOG("%s\n", QZGS(args, 0)); }
void F_Fail(RValue&, CInstance*, CInstance*, int, RValue* args) { RaiseError_Message(QZGS(args, 0)); }

// ---- Statics ----

CObjectBase* RunningCode(CCode** code) {
  *code = g_pCurrentFrame ? g_pCurrentFrame->pLevel->pCode : nullptr;
  // Null is returned both when there is no current frame and when the running code has no statics;
  // the out parameter tells these apart.
  return *code ? (*code)->m_pStaticStruct : nullptr;
}

void F_SetStatic(RValue&, CInstance* self, CInstance*, int, RValue*) {
  CCode* code;
  CObjectBase* statics = RunningCode(&code);
  if (self) AsObject(self)->m_pPrototype = statics;
}

void F_CopyStatic(RValue&, CInstance*, CInstance*, int, RValue* args) {
  int32_t index = QZGI32(args, 0);
  // Both forms are accepted: 100007 and 7 each end up as 7.
  if (index >= kScriptBase) index -= kScriptBase;
  CCode* code;
  CObjectBase* statics = RunningCode(&code);
  if (!code) return;
  if (!statics) {
    statics = Method_New();
    code->m_pStaticStruct = statics;
    statics->m_pClassName = code->m_pName;
    // Recorded on the script as well, where Function_GetStatics looks when its cache has no entry.
    if (CScript* own = Script_GetByIndex(code->m_Index)) own->m_pStatics = statics;
  }
  const CScript* parent = Script_GetByIndex(index);
  CObjectBase* parentStatics = parent && parent->m_pCode ? parent->m_pCode->m_pStaticStruct : nullptr;
  if (!parentStatics) return;
  statics->m_pPrototype = parentStatics;
  GC_WriteBarrier(statics, parentStatics);
}

IntHashMap<CObjectBase*>* s_StaticsCache = nullptr;

}  // namespace

// ---- Targets ----

CObjectBase* FindFirstInstanceOfTarget(CObjectBase* self, CObjectBase* other, int32_t target) {
  return VM_FirstInstanceOfTarget(target, self, other);
}

// ---- Statics ----

CObjectBase* Function_GetStatics(int32_t index) {
  if (index < kScriptBase) return nullptr;
  const int32_t key = index - kScriptBase;
  if (!s_StaticsCache) s_StaticsCache = new IntHashMap<CObjectBase*>(8);
  // A cached null counts as an answer too: an index that matched nothing stays that way until
  // Function_ResetStatics.
  if (CObjectBase** cached = s_StaticsCache->Find(key)) return *cached;
  CObjectBase* statics = nullptr;
  if (CScript* script = Script_GetByIndex(key)) {
    if (!script->m_pStatics) script->m_pStatics = Method_New();
    statics = script->m_pStatics;
  } else {
    // An index that names no script is searched for in the list of all code records, a walk that
    // the cache spares the next call.
    for (CCode* code = g_pFirstCode; code; code = code->m_pNext) {
      if (code->m_Index != key) continue;
      if (!code->m_pStaticStruct) code->m_pStaticStruct = Method_New();
      statics = code->m_pStaticStruct;
      break;
    }
  }
  s_StaticsCache->Insert(key, statics);
  return statics;
}

void Function_ResetStatics() {
  // Drops the table alone; the static structs stay attached to their scripts and code records, and
  // the next lookup makes a new table.
  delete s_StaticsCache;
  s_StaticsCache = nullptr;
}

// ---- Registration ----

void RegisterFunctions_Operators() {
  Function_Add("@@NewKVLObject@@", F_NewKVLObject, 0);
  Function_Add("@@NewKVLArray@@", F_NewArray, 0);
  Function_Add("@@This@@", F_This, 0);
  Function_Add("@@Global@@", F_Global, 0);
  Function_Add("@@try_hook@@", F_TryHook, 2);
  Function_Add("@@try_unhook@@", F_TryUnhook, 0);
  Function_Add("@@throw@@", F_Throw, 1);
  Function_Add("@@finish_catch@@", F_FinishCatch, 0);
  Function_Add("@@finish_finally@@", F_FinishFinally, 0);
  Function_Add("$PRINT", F_Print, 1);
  Function_Add("$FAIL", F_Fail, 1);
  // $FAIL, $ERROR, ERROR and testFailed share one handler, so they differ in name alone.
  Function_Add("$ERROR", F_Fail, 1);
  Function_Add("ERROR", F_Fail, 1);
  Function_Add("testFailed", F_Fail, 1);
  Function_Add("@@typeof@@", F_TypeOf, 1);
  Function_Add("@@new@@", F_New, 1);
  Function_Add("@@delete@@", F_Delete, 1);
  Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
  Function_Add("@@instanceof@@", F_InstanceOf, 2);
  Function_Add("@@Null@@", F_Null, 0);
  Function_Add("@@NullObject@@", F_NullObject, 0);
  Function_Add("@@Other@@", F_Other, 0);
  Function_Add("@@GetInstance@@", F_GetInstance, 1);
  Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
  Function_Add("@@NewObject@@", F_NewObject, 0);
  Function_Add("@@NewProperty@@", F_NewProperty, 0);
  Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
  Function_Add("@@SetStatic@@", F_SetStatic, 1);
}

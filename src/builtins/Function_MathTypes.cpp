// The type tests (is_real, is_string, ...) and the method built-ins: method, method_get_index,
// method_get_self and method_call.
#include <algorithm>
#include <cmath>
#include <vector>

#include "builtins/Function_Math.h"
#include "builtins/MathArgs.h"
#include "foundation/ds/HashMap.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VMCall.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Method.h"
#include "vm/VM_Services.h"

namespace {

using math::Bool;

// ---- Type tests ----

template <uint32_t kKindWord>
void KindWordIs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The whole kind word is compared here, while the tests below that go through RValue_Kind look
  // at the kind that function returns.
  Bool(result, args[0].kind == kKindWord);
}

void F_IsNumeric(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const uint32_t k = RValue_Kind(&args[0]);
  // The kind alone decides and nothing is converted, so a string such as "12" is not numeric. A
  // handle passes both this test and is_handle.
  Bool(result, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF);
}

void F_IsHandle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Bool(result, RValue_Kind(&args[0]) == VALUE_REF);
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The pointer is tested before m_Kind is read, so an object value with a null pointer answers
  // false. Instances are the one object kind turned away, which means a method object also counts
  // as a struct.
  Bool(result, args[0].kind == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_Kind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Narrower than is_callable: the value must be an object, so a bare function index fails here.
  Bool(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

void F_IsCallable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Bool(result, RValue_IsMethodOrFunction(&args[0]));
}

// The argument as a real with errors only marked: a kind the reader refuses reads as 0.
double RealQuietly(RValue* args) {
  // Both flags are saved because the caller may itself be running with capture on. Restoring the
  // second one drops a mark made by this read and keeps one that was set before it.
  const uint8_t capture = g_VMErrorCapture, occurred = g_VMErrorOccurred;
  g_VMErrorCapture = 1;
  const double x = QZGR(args, 0);
  g_VMErrorCapture = capture;
  g_VMErrorOccurred = occurred;
  return x;
}

void F_IsNan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Undefined, objects and arrays count as NaN without being read. A string is NaN when it does
  // not parse as a number, and other kinds are judged by their converted value.
  switch (RValue_Kind(&args[0])) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_ARRAY:
      Bool(result, true);
      return;
    case VALUE_STRING: {
      const char* text = RValue_GetString(&args[0]);
      double ignored;
      // The null test has to come first, since it keeps a null pointer away from the parser.
      Bool(result, !text || !ParseNumberString(text, &ignored));
      return;
    }
    default:
      Bool(result, std::isnan(RealQuietly(args)));
  }
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // A kind the reader refuses comes back as 0, so it answers false here rather than raising an
  // error.
  Bool(result, std::isinf(RealQuietly(args)));
}

// ---- Methods ----

// Unbound methods of plain function indices, made once: each is a collector root.
IntHashMap<CMethodObject*>* s_MethodCache = nullptr;

// Serves as test and cast in one: the static_cast is valid only because m_Kind has been checked
// first. Callers treat null as "not a method object".
CMethodObject* MethodOf(const RValue& v) {
  if (v.kind != VALUE_OBJECT || !v.pObj || v.pObj->m_Kind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(v.pObj);
}

// Resets the old value before the fields are written by hand. A null object is accepted and gives
// an object value that MethodOf does not take for a method.
void SetObject(RValue& result, CObjectBase* object) {
  RValue_SetUndefined(&result);
  result.pObj = object;
  result.flags = 1;
  result.kind = VALUE_OBJECT;
}

// The script's instance prototype, made on first use and shared with its code record.
CObjectBase* InstancePrototypeOf(CScript* script) {
  CCode* code = script->GetCode();
  // The script's own pointer wins, then the one in its code record, and a new object is made only
  // when both are null. Writing it back below lets a script reached later through the same code
  // record pick up the same prototype.
  if (!script->m_pStatics && code) script->m_pStatics = code->m_pStaticStruct;
  if (!script->m_pStatics) {
    script->m_pStatics = Method_New();
    script->m_pStatics->m_pClassName = script->m_pName;
  }
  if (code) code->m_pStaticStruct = script->m_pStatics;
  return script->m_pStatics;
}

// Makes a fresh, unbound method on each call; the caller then binds it or puts it in the cache.
void MakeScriptMethod(RValue& result, CScript* script) {
  RValue_SetUndefined(&result);
  RValue_NewMethodObject(&result);
  auto* method = static_cast<CMethodObject*>(result.pObj);
  method->m_pClassName = "method";
  method->m_pNewObjectPrototype = InstancePrototypeOf(script);
  // Each object pointer stored into the method is reported to the collector; a new object field
  // set here needs the same call.
  GC_WriteBarrier(method, method->m_pNewObjectPrototype);
  if (g_pGlobalFunctionPrototype) {
    method->m_pPrototype = g_pGlobalFunctionPrototype;
    GC_WriteBarrier(method, g_pGlobalFunctionPrototype);
  }
  method->m_pName = script->m_pName;
  // The data file marks a constructor by the top bit of the script's code-index word.
  if (script->m_CodeIndex < 0) method->m_Flags |= OBJECT_FLAG_CONSTRUCTOR;
  // A script with a code record is kept by pointer. One without keeps just its function address,
  // from which F_Method finds the script again through Script_FindByFunction.
  if (script->GetCode())
    method->m_pScript = script;
  else
    method->m_pCompiled = reinterpret_cast<TCompiledRoutine>(const_cast<void*>(script->m_pFunction));
}

void MakeNativeMethod(RValue& result, TRoutine routine, int32_t length, const char* name) {
  CMethodObject* method = JS_CreateNativeFunction(routine, length, false);
  method->m_pName = name;
  SetObject(result, method);
}

// Does nothing when result holds no method or self is null. F_Method calls it on newly made
// methods, not on cached ones, since a binding written to a shared method would show up in every
// holder of it.
void Bind(RValue& result, CObjectBase* self) {
  CMethodObject* method = MethodOf(result);
  if (!method || !self) return;
  method->m_BoundSelf = {{.v64 = 0}, 0, VALUE_OBJECT};
  method->m_BoundSelf.pObj = self;
  GC_WriteBarrier(method, self);
}

// The key is the index as passed, before masking. Results without a method are not stored, so such
// an index is looked up again each time.
void Cache(int32_t index, RValue& result) {
  CMethodObject* method = MethodOf(result);
  if (!method) return;
  if (!s_MethodCache) s_MethodCache = new IntHashMap<CMethodObject*>(8);
  s_MethodCache->Insert(index, method);
  // The map holds a bare pointer, so the root is what keeps the method alive once scripts drop it.
  // ClearMethodCache takes the root away again.
  GC_AddRoot(method);
}

// A method for function index i (a built-in, a script by code or script index, an extension
// function); result stays undefined when the index names nothing.
void MethodForIndex(RValue& result, int32_t i) {
  // The low 24 bits carry the function number; bit 0x1000000 above them limits the search to the
  // built-ins.
  const int32_t n = i & 0xFFFFFF;
  if (i != -1 && n < g_BuiltinFunctionCount) {
    const BuiltinFunction& f = g_pBuiltinFunctions[n];
    MakeNativeMethod(result, f.routine, f.argCount, f.name);
    return;
  }
  // An index of -1 has all bits set, so it ends here too and result stays undefined.
  if (i & 0x1000000) return;
  // For example 42 is looked up as code index 42, and 100003 as script index 3.
  CScript* script = n < 100000 ? Script_FindByCodeIndex(n) : Script_GetByIndex(n - 100000);
  if (script) {
    MakeScriptMethod(result, script);
  } else if (n < 500000) {
    // This leaves an object value with a null pointer, so Bind and Cache both skip it.
    SetObject(result, nullptr);
  } else {
    MakeNativeMethod(result, nullptr, 0, nullptr);
    // With no script found, 500007 becomes extension index 7 on a native method that has no
    // routine.
    MethodOf(result)->m_ExtensionIndex = n - 500000;
  }
}

}  // namespace

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (argc < 2) return;
  CObjectBase* bound = nullptr;
  if (args[0].kind == VALUE_OBJECT) {
    bound = args[0].pObj;
  } else if (RValue_Kind(&args[0]) != VALUE_UNDEFINED) {
    const int32_t id = QZGI32(args, 0);
    bound = VM_FirstInstanceOfTarget(id, reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other));
    // An id of -16 may resolve to nothing without an error; the method is then made unbound.
    if (!bound && id != -16) {
      RaiseError("Unable to find instance for id %d", id);
      return;
    }
  }
  if (args[1].kind == VALUE_OBJECT) {
    CMethodObject* given = MethodOf(args[1]);
    if (!given) return;
    CScript* script = given->m_pScript;
    // Needed for methods made from a script without a code record, whose m_pScript was not set.
    if (!script) script = Script_FindByFunction(reinterpret_cast<const void*>(given->m_pCompiled));
    if (!script) {
      // With no script behind it, the given method is returned as the same object and its binding
      // is left alone.
      SetObject(result, given);
      return;
    }
    // A new method is made, so the one passed in keeps its own binding.
    MakeScriptMethod(result, script);
    Bind(result, bound);
    return;
  }
  const int32_t i = QZGI32(args, 1);
  // Only unbound methods are shared; a bound request always builds its own.
  if (!bound && s_MethodCache) {
    if (CMethodObject** hit = s_MethodCache->Find(i)) {
      SetObject(result, *hit);
      return;
    }
  }
  MethodForIndex(result, i);
  if (bound)
    Bind(result, bound);
  else
    Cache(i, result);
}

namespace {

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (!RValue_IsMethodOrFunction(&args[0])) return;
  const CMethodObject* method = MethodOf(args[0]);
  // A value that passed the test above without being a method object is itself the function index.
  const int32_t index = method ? Method_GetFunctionIndex(method) : RValue_ToInt32(&args[0]);
  math::Handle(result, REFID_SCRIPT, index);
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CMethodObject* method = MethodOf(args[0]);
  if (!method || method->m_BoundSelf.kind != VALUE_OBJECT || !method->m_BoundSelf.pObj) return;
  CObjectBase* self = method->m_BoundSelf.pObj;
  // A bound instance is returned as a handle made from its id. Other objects, or instances while
  // no getId hook is set, are returned as the object itself.
  if (Instance_Is(self) && g_VMInstances.getId) {
    math::Handle(result, REFID_INSTANCE, g_VMInstances.getId(self));
    return;
  }
  SetObject(result, self);
  result.flags = 0;
}

void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  auto* s = reinterpret_cast<CObjectBase*>(self);
  auto* o = reinterpret_cast<CObjectBase*>(other);
  if (argc < 1) {
    RaiseError("method_call : wrong number of arguments");
    return;
  }
  if (argc == 1) {
    CallMethodValue(s, o, &result, 0, &args[0], nullptr);
    return;
  }
  if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("method_call : argument 1 must be an array");
    return;
  }
  ArrayRef* array = args[1].pArray;
  const int32_t length = array ? array->m_Length : 0;
  const int32_t offset = argc > 2 ? QZGI32(args, 2) : 0;
  // Without a count the whole length is asked for, and the limits below cut that down to what
  // follows the offset.
  const int32_t count = argc > 3 ? QZGI32(args, 3) : length;
  // A negative offset still before the array after counting from the end calls with nothing.
  int64_t start = offset < 0 ? int64_t(offset) + length : std::min(offset, length);
  // With length 5, offset -1 and count -3, start is 4, n is min(3, 5) = 3 and step is -1, so
  // elements 4, 3 and 2 are passed. The 64-bit type keeps negating the smallest int32 from
  // overflowing.
  int64_t n = 0;
  int32_t step = 1;
  if (start >= 0) {
    if (count >= 0) {
      n = std::min<int64_t>(count, length - start);
    } else {
      n = std::min<int64_t>(-int64_t(count), start + 1);
      step = -1;
    }
    // An offset clamped to length points one past the last element. A negative count would
    // otherwise start reading there.
    if (start >= length) n = 0;
  }
  n = std::max<int64_t>(n, 0);
  // The callee may change the array, so the pointers are taken before the call and the elements
  // copied: they stay valid whatever the call does to the array's storage.
  std::vector<RValue> values(static_cast<size_t>(n));
  std::vector<RValue*> pointers(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    values[size_t(k)] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    COPY_RValue(&values[size_t(k)], &array->m_Items[start + k * step]);
    pointers[size_t(k)] = &values[size_t(k)];
  }
  RValue callee = args[0];
  CallMethodValue(s, o, &result, int32_t(n), &callee, pointers.data());
  // Pairs with the COPY_RValue calls above: the copies are given up once the call is over.
  for (RValue& v : values) RValue_SetUndefined(&v);
}

}  // namespace

namespace math {

void ClearMethodCache() {
  if (!s_MethodCache) return;
  // Roots go before the map, because its entries are the only record here of which methods were
  // rooted. The null afterwards lets Cache start a new map.
  for (auto& entry : *s_MethodCache) GC_RemoveRoot(entry.value);
  delete s_MethodCache;
  s_MethodCache = nullptr;
}

// The type tests read args[0] without looking at argc, so they depend on the argument count of 1
// given here.
void RegisterFunctions_MathTypes() {
  Function_Add("is_bool", KindWordIs<VALUE_BOOL>, 1);
  Function_Add("is_real", KindWordIs<VALUE_REAL>, 1);
  Function_Add("is_numeric", F_IsNumeric, 1);
  Function_Add("is_string", KindWordIs<VALUE_STRING>, 1);
  Function_Add("is_array", KindWordIs<VALUE_ARRAY>, 1);
  Function_Add("is_undefined", KindWordIs<VALUE_UNDEFINED>, 1);
  Function_Add("is_int32", KindWordIs<VALUE_INT32>, 1);
  Function_Add("is_int64", KindWordIs<VALUE_INT64>, 1);
  Function_Add("is_ptr", KindWordIs<VALUE_PTR>, 1);
  Function_Add("is_struct", F_IsStruct, 1);
  Function_Add("is_callable", F_IsCallable, 1);
  Function_Add("is_handle", F_IsHandle, 1);
  Function_Add("method", F_Method, 2);
  Function_Add("method_get_index", F_MethodGetIndex, 1);
  Function_Add("method_get_self", F_MethodGetSelf, 1);
  // Registered with -1 because it takes one to four arguments and checks argc itself.
  Function_Add("method_call", F_MethodCall, -1);
  Function_Add("is_method", F_IsMethod, 1);
  Function_Add("is_nan", F_IsNan, 1);
  Function_Add("is_infinity", F_IsInfinity, 1);
}

}  // namespace math

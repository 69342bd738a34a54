// Calls of function objects from native code: plain calls, method values with a bound self, and
// the getters and setters of accessor properties.
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectHooks.h"

namespace {

// The own member "[[Call_Cpp_Builtin]]": an engine accessor routine (object, 0, value).
using TCppBuiltin = void (*)(CObjectBase* object, CObjectBase* other, RValue* value);

// Keeps an object rooted until the scope ends, whichever return is taken. The destructor pops the
// newest root, so scopes must nest and the code inside must leave the root stack balanced.
struct RootScope {
  explicit RootScope(CObjectBase* o) { GC_PushRoot(o); }
  ~RootScope() { GC_PopRoots(1); }
};

// Compiled routines take an array of pointers into args itself, so a write through them reaches
// the caller's values. Up to 16 pointers sit on the stack and 17 or more on the heap; if that
// allocation fails, the routine is not called and the result stays as it was.
void CallCompiled(CMethodObject* f, CObjectBase* self, CObjectBase* other, RValue* result, int32_t argc, RValue* args) {
  RValue* local[16];
  RValue** pointers = argc <= 16 ? local : static_cast<RValue**>(KV_ALLOC_NOCLEAR(size_t(argc) * sizeof(RValue*)));
  if (!pointers) return;
  for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
  f->m_pCompiled(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), *result, argc, pointers);
  if (pointers != local) KV_FREE(pointers);
}

inline CObjectBase* BoundSelf(const CMethodObject* f) {
  return RValue_Kind(&f->m_BoundSelf) == VALUE_OBJECT ? f->m_BoundSelf.pObj : nullptr;
}

// Getter (value = null) or setter of an accessor pair for the object.
void CallAccessor(CObjectBase* object, RValue* out, RValue* value, RValue* accessor) {
  if (!RValue_HoldsAccessorPair(accessor)) return;
  const RValue* slot = accessor->pObj->FindSlot(value ? 1 : 0);
  // A pair without a getter reads as undefined; a pair without a setter drops the write silently.
  if (!slot || RValue_Kind(slot) == VALUE_UNSET) {
    if (!value) RValue_SetUndefined(out);
    return;
  }
  auto* f = static_cast<CMethodObject*>(slot->pObj);
  if (!f) return;
  if (f->m_Kind == OBJECT_KIND_METHOD && f->m_pScript) {
    if (g_pfnRunFunctionScript)
      g_pfnRunFunctionScript(f, object, object, out, value ? 1 : 0, value, value ? SCRIPT_SETTER : SCRIPT_GETTER);
    return;
  }
  RootScope root(object);
  if (f->m_Kind == OBJECT_KIND_METHOD && f->m_pNative) {
    auto* self = reinterpret_cast<CInstance*>(object);
    if (value) {
      // A native routine needs a result to write to, but out is null for a setter, so a scratch
      // value takes the result and is released.
      RValue discarded = g_undefinedRV;
      f->m_pNative(discarded, self, self, 1, value);
      RValue_Free(&discarded);
    } else {
      f->m_pNative(*out, self, self, 0, nullptr);
    }
    return;
  }
  const RValue* builtin = f->FindMember("[[Call_Cpp_Builtin]]");
  if (builtin && RValue_Kind(builtin) == VALUE_PTR && builtin->ptr)
    reinterpret_cast<TCppBuiltin>(builtin->ptr)(object, nullptr, value ? value : out);
}

}  // namespace

// Runs the first body that is set, in the order script, native, compiled, extension; with none,
// the result stays untouched. The caller must pass a non-null f. The resume flag is read after the
// body returns.
int32_t JS_Call(CObjectBase* self, CObjectBase* other, RValue* result, CMethodObject* f, int32_t argc, RValue* args) {
  if (f->m_pScript) {
    if (g_pfnRunFunctionScript) g_pfnRunFunctionScript(f, self, other, result, argc, args, SCRIPT_CALL);
  } else if (f->m_pNative) {
    RootScope root(self);
    f->m_pNative(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
  } else if (f->m_pCompiled) {
    RootScope root(self);
    CallCompiled(f, self, other, result, argc, args);
  } else if (f->m_ExtensionIndex >= 0 && g_pfnCallExtensionFunction) {
    g_pfnCallExtensionFunction(self, other, f->m_ExtensionIndex, argc, args, result);
  }
  return *g_pResumeFlag ? 2 : 0;
}

int32_t JS_CallMethodValue(CObjectBase* self, CObjectBase* other, RValue* result, RValue* callee, int32_t argc,
                           RValue* args) {
  if (RValue_Kind(callee) != VALUE_OBJECT || !JS_IsFunctionObject(callee->pObj)) return 1;
  auto* f = static_cast<CMethodObject*>(callee->pObj);
  // The caller's self must move to other before self is replaced. With self A and bound B the
  // callee sees self B and other A, and the other passed in is dropped.
  if (CObjectBase* bound = BoundSelf(f)) {
    other = self;
    self = bound;
  }
  return JS_Call(self, other, result, f, argc, args);
}

int32_t JS_CallMethodValue2(CObjectBase* self, RValue* result, RValue* callee, int32_t argc, RValue* args) {
  return JS_CallMethodValue(self, self, result, callee, argc, args);
}

void JS_CallGetter(CObjectBase* object, RValue* out, RValue* accessor) { CallAccessor(object, out, nullptr, accessor); }

// The value pointer must not be null, because CallAccessor takes null as the request for a getter.
void JS_CallSetter(CObjectBase* object, RValue* value, RValue* accessor) {
  CallAccessor(object, nullptr, value, accessor);
}

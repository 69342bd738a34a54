/*
 * Gives each VM test a live garbage-collected heap with a global object and registered operators,
 * then checks on the way out that no objects are left. The helpers build structs and native
 * functions as members of that global object, so they need SetUp to have run first.
 */
#include "ObjectWorld.h"

#include "foundation/system/ErrorHook.h"
#include "vm/VM_Error.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "vm/Code_Function.h"
#include "vm/Function_Operators.h"

void ObjectWorld::SetUp() {
  VmFixture::SetUp();
  g_GCEnabled = true;
  GC_CreateGlobalObject(8);
  g_GlobalScopeObject = g_GlobalObject;
  GC_SetNewObjectGeneration(0);
  RegisterOperatorsOnce();
}

// The registry keeps its names for the whole process: the operators are entered once, and
// again (quietly, the names being known) after a test emptied the table.
void ObjectWorld::RegisterOperatorsOnce() {
  int32_t index;
  // The range test comes before the table read: an index of 100 needs a count of at least 128,
  // otherwise registration runs again.
  if (Function_Find("@@NewKVLObject@@", &index) && index + 28 <= g_BuiltinFunctionCount &&
      g_pBuiltinFunctions[index].routine)
    return;
  g_VMErrorCapture = 1;  // the names may be known from an earlier registration
  RegisterFunctions_Operators();
  g_VMErrorCapture = 0;
}

void ObjectWorld::TearDown() {
  Function_ResetStatics();
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
  GC_CollectAll();
  CObjectBase::DestroyPools();
  // The count is taken only after the globals are released and the collections have run, so a
  // leftover object fails the test.
  EXPECT_EQ(GC_ObjectCount(), 0);
  g_GlobalScopeObject = nullptr;
  VmFixture::TearDown();
}

RValue ObjectWorld::CallBuiltin(const char* name, std::vector<RValue> args, CObjectBase* self, CObjectBase* other) {
  int32_t index;
  EXPECT_TRUE(Function_Find(name, &index)) << name;
  RValue result = g_undefinedRV;
  // Saved and put back so that a nested call leaves the outer builtin current.
  BuiltinFunction* saved = g_pCurrentBuiltin;
  g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
  g_pBuiltinFunctions[index].routine(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                                     int(args.size()), args.data());
  g_pCurrentBuiltin = saved;
  return result;
}

CObjectBase* ObjectWorld::Struct(const char* holder) {
  RValue v = g_undefinedRV;
  JS_ConstructStruct(v, nullptr, nullptr, 0, nullptr);
  g_GlobalObject->AddObject(holder, v.pObj, 0);
  return v.pObj;
}

RValue ObjectWorld::Str(const char* text) {
  RValue v = g_undefinedRV;
  RValue_SetString(&v, text);
  return v;
}

CMethodObject* ObjectWorld::Native(TRoutine routine, int32_t length) {
  // Static, so names keep counting across tests (native0, native1) and never repeat within a
  // process.
  static int counter = 0;
  CMethodObject* f = JS_CreateNativeFunction(routine, length, false);
  g_GlobalObject->AddObject(("native" + std::to_string(counter++)).c_str(), f, 0);
  return f;
}

std::string ObjectWorld::Text(const RValue& v) {
  // Masking drops the bits outside KIND_MASK before the comparison; a null string also yields the
  // placeholder.
  const char* text = (v.kind & KIND_MASK) == VALUE_STRING ? RValue_GetString(&v) : nullptr;
  return text ? text : "<not a string>";
}

/*
 * Runs script functions on behalf of the value layer and writes structs as text, both reached
 * through the hooks that VM_InstallObjectSemantics sets. A call gets a fresh locals object, is
 * padded to its declared argument count, runs through VM_Execute and then gives up what it made.
 * The text of a struct is gathered from its own members first and then from the accessors along
 * its prototype chain.
 */
#include "vm/VM_ObjectCalls.h"

#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Class.h"
#include "vm/StringBuilder.h"
#include "vm/VM_Args.h"
#include "vm/VM_Exec.h"

namespace {

void DropLocals(CObjectBase* locals) {
  // The collector must forget the object before it is recycled, or it would still hold a pointer
  // to it.
  if (g_GCEnabled && locals->m_Generation >= 0) GC_ForgetNewObject(locals);
  CObjectBase::Recycle(locals, false);
}

// The declared argument count: member "length" (made when missing, reading as 0).
int64_t DeclaredLength(CMethodObject* f) {
  const RValue* length = f->FindOrAllocMember("length");
  if (!length) return 0;
  switch (RValue_Kind(length)) {
    // Fractions are cut off, so 2.9 counts as 2; NaN, values below 1 and those too large for int32
    // read as 0, which means no padding.
    case VALUE_REAL: return length->val >= 1 && length->val < 2147483648.0 ? int64_t(length->val) : 0;
    case VALUE_INT32: return length->v32;
    case VALUE_INT64: return length->v64 > 0 && length->v64 <= INT32_MAX ? length->v64 : 0;
    default: return 0;
  }
}

// A member of self's text: "name : value".
void AppendItem(StringBuilder* text, bool* first, int32_t id, RValue* cell, CObjectBase* self) {
  if (!*first) StringBuilder_Append(text, ", ");
  *first = false;
  StringBuilder_Append(text, Code_Variable_GetName(id));
  StringBuilder_Append(text, " : ");
  const uint32_t kind = RValue_Kind(cell);
  if (kind == VALUE_UNDEFINED) {
    StringBuilder_Append(text, "undefined");
    return;
  }
  // Following an object already in the recursion guard would lead back into it without end, so a
  // fixed text takes its place.
  if (kind == VALUE_OBJECT && RecursionGuard_Contains(cell->pObj)) {
    StringBuilder_Append(text, "\"Warning: recursive struct found\"");
    return;
  }
  RValue value = g_undefinedRV;
  // The cell is read on behalf of self, which matters for an accessor found on a prototype: its
  // value is that of the struct being written.
  RValue_GetIndexed(&value, cell, self, ARRAY_INDEX_NONE, false, false);
  ++g_ToStringNestingDepth;
  StringBuilder_AppendValue(text, &value);
  --g_ToStringNestingDepth;
  RValue_Free(&value);
}

bool IsHiddenName(int32_t id) { return !strncmp(Code_Variable_GetName(id), "@@", 2); }

void CallExtension(CObjectBase* self, CObjectBase* other, int32_t index, int32_t argc, RValue* args, RValue* result) {
  if (g_pfnExtensionCallFunction) g_pfnExtensionCallFunction(self, other, index, argc, args, result);
}

}  // namespace

void VM_RunFunctionScript(CMethodObject* f, CObjectBase* self, CObjectBase* other, RValue* result, int32_t argc,
                          RValue* args, ScriptCallMode mode) {
  CCode* code = f->m_pScript->m_pCode;
  // Leaves before anything is allocated, with the result untouched.
  if (!code) return;
  CObjectBase* locals = Locals_Create(int32_t(g_VariableMaxLocals));
  if (RValue_Kind(&f->m_Scope) == VALUE_OBJECT) locals->m_pPoolPrev = f->m_Scope.pObj;

  int32_t count = argc;
  RValue* padded = nullptr;
  // Only plain calls are padded. With argc 1 and a declared length of 3, args[0] is copied and
  // slots 1 and 2 become undefined; with argc 3 or more the caller's array is used as it is.
  if (mode == SCRIPT_CALL) {
    if (const int64_t length = DeclaredLength(f); length > argc) {
      padded = static_cast<RValue*>(KV_ALLOC_NOCLEAR(size_t(length) * sizeof(RValue)));
      // A bitwise copy takes no references, which is why the block is later freed as raw memory
      // without releasing its values.
      if (argc > 0) memcpy(padded, args, size_t(argc) * sizeof(RValue));
      for (int64_t i = argc; i < length; ++i) padded[i] = g_undefinedRV;
      count = int32_t(length);
      args = padded;
    }
  }
  if (code->m_Flags & CODE_FLAG_ARGUMENTS) {
    RValue arguments = g_undefinedRV;
    // Built after the padding, so its count includes the filled-in arguments. It is stored in the
    // locals under variable id 0.
    JS_CreateArgumentsObject(&arguments, f, count, args, false);
    locals->AddObjectById(0, arguments.pObj, 0);
  }

  if (g_VMProfilerOn && g_pfnProfilerPush) g_pfnProfilerPush(1, code->m_Index);
  if (mode == SCRIPT_CALL) {
    VM_Execute(code, self, other, result, locals, count, args);
  } else {
    RValue discarded = g_undefinedRV;
    // In the other modes self is a collector root while the code runs; the pop below must match
    // this push. Only a getter hands its value back, other results are dropped.
    GC_PushRoot(self);
    VM_Execute(code, self, other, mode == SCRIPT_GETTER ? result : &discarded, locals, count, args);
    GC_PopRoots(1);
    RValue_Free(&discarded);
  }
  if (g_VMProfilerOn && g_pfnProfilerPop) g_pfnProfilerPop();

  KV_FREE(padded);
  // Locals that may still be needed after the run are not recycled: those of code flagged to keep
  // them and, for plain calls, of code with an arguments object.
  const int32_t keep = mode == SCRIPT_CALL ? CODE_FLAG_ARGUMENTS | CODE_FLAG_KEEP_LOCALS : CODE_FLAG_KEEP_LOCALS;
  if (!(code->m_Flags & keep)) DropLocals(locals);
}

void VM_StructToString(RValue& result, CInstance* selfInstance, CInstance*, int, RValue*) {
  CObjectBase* self = reinterpret_cast<CObjectBase*>(selfInstance);
  StringBuilder text;
  StringBuilder_Append(&text, "{ ");
  bool first = true;
  if (self && self->m_pMembers) {
    for (auto& member : *self->m_pMembers) {
      RValue* cell = member.value;
      if (RValue_Kind(cell) == VALUE_UNSET || member.key == STATICS_INITIALISED_SLOT || IsHiddenName(member.key))
        continue;
      AppendItem(&text, &first, member.key, cell, self);
    }
  }
  // Prototypes add only their accessor properties; plain values there are left out of the text.
  for (CObjectBase* o = self ? self->m_pPrototype : nullptr; o; o = o->m_pPrototype) {
    if (!o->m_pMembers) continue;
    for (auto& member : *o->m_pMembers) {
      RValue* cell = member.value;
      if (!RValue_HoldsPropertyAccessor(cell) || IsHiddenName(member.key)) continue;
      AppendItem(&text, &first, member.key, cell, self);
    }
  }
  StringBuilder_Append(&text, " }");
  RValue_SetString(&result, text.text);
  StringBuilder_Free(&text);
}

void VM_InstallObjectSemantics() {
  g_pfnRunFunctionScript = VM_RunFunctionScript;
  g_pfnCallExtensionFunction = CallExtension;
  // The address is handed over, not the value, so later changes of the flag are seen through the
  // pointer.
  g_pResumeFlag = &g_VMResume.flag;
  g_pfnStructToString = VM_StructToString;
  g_pfnCodeVariableGetName = Code_Variable_GetName;
  g_pfnArgToInt32 = QZGI32;
}

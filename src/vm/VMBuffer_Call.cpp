// Calls: built-ins, scripts, extension functions and callable values, and calls of callable
// values from native code.
#include <cstring>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMCall.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Instance.h"

// Carries out the VM's call instructions and lets native code call a callable value. The handlers
// at the end check that the arguments lie on the current level's stack, then pass to a built-in,
// an extension, a script or CallValue. Built-ins and extensions run to completion here, and their
// result replaces the arguments; scripts go through VM_CallScript, after which the new level's
// self and other may be set. A function index is split into ranges by SCRIPT_BASE and
// EXTENSION_BASE, and an index used as a value is first wrapped in a temporary method object.
bool g_MethodOtherIsCallerSelf = false;
// When set, CallValue returns without raising an error for a callee that is neither callable nor
// unset.
bool g_VMBadRefsTolerated = false;

// Linear search in which the first match wins. A null name or no match gives -1, and table entries
// without a name are skipped.
int32_t VM_FindBuiltinFunction(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    if (g_pBuiltinFunctions[i].name && strcmp(g_pBuiltinFunctions[i].name, name) == 0) return i;
  return -1;
}

namespace {

constexpr RValue kUndefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};

CInstance* AsInstance(CObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

bool IsNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

// A value that stands for a function index: a number or a script reference.
bool IsFunctionIndexValue(const RValue* v) {
  const uint32_t kind = v->kind & KIND_MASK;
  return IsNumberKind(kind) || (kind == VALUE_REF && ReferenceHandle_Type(v->v64) == REFID_SCRIPT);
}

// Compares the whole kind, not the masked one, so an object value with extra bits set in its kind
// is not taken for a method.
CMethodObject* MethodOf(const RValue* v) {
  if (v->kind != VALUE_OBJECT || !v->pObj || v->pObj->m_Kind != OBJECT_KIND_METHOD) return nullptr;
  return static_cast<CMethodObject*>(v->pObj);
}

// Releases string and array arguments and leaves them undefined.
void ReleaseCounted(RValue* args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t kind = args[i].kind & KIND_MASK;
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) RValue_Free(&args[i]);
  }
}

// A call takes its arguments (and a value call its callee and self value) from what its own level
// pushed. The count is the instruction's, and bytecode from a file may ask for more than lies
// there: taking them would read, release and overwrite the level's call record and slots, the
// caller's values or memory past the stack block.
inline bool ArgumentsOnStack(const VMFrame* frame, const uint8_t* sp, int64_t count) {
  return VM_LevelBase(frame) - sp >= count * int64_t(sizeof(RValue));
}

// Reports the refusal and pops nothing. The held count is clamped to zero for the message, since
// sp may lie above the level's base.
[[gnu::cold, gnu::noinline]] uint8_t* RefuseArguments(VMFrame* frame, uint8_t* sp, int64_t asked) {
  const int64_t held = (VM_LevelBase(frame) - sp) / int64_t(sizeof(RValue));
  VM_Error(frame, "DoCall :: %lld arguments asked for, %lld on the stack", static_cast<long long>(asked),
           static_cast<long long>(held > 0 ? held : 0));
  return sp;
}

// Surrounds a built-in's routine and puts back the state that nested calls may change: the current
// built-in and the current frame. Whether a root was pushed is remembered in a field, so the pop
// matches the push even if g_GCEnabled changes during the call.
struct BuiltinCallScope {
  BuiltinFunction* saved;
  VMFrame* frame;
  bool root;
  BuiltinCallScope(BuiltinFunction* entry, int32_t index, VMFrame* f, bool pushRoot)
      : saved(g_pCurrentBuiltin), frame(f), root(pushRoot && g_GCEnabled) {
    if (g_VMProfilerOn && g_pfnProfilerPush) g_pfnProfilerPush(0, index);
    g_pCurrentBuiltin = entry;
    if (root) GC_PushRoot(nullptr);
  }
  ~BuiltinCallScope() {
    if (root) GC_PopRoots(1);
    g_pCurrentBuiltin = saved;
    g_pCurrentFrame = frame;
    if (g_VMProfilerOn && g_pfnProfilerPop) g_pfnProfilerPop();
  }
};

// A built-in call with the arguments at sp; `all` releases every argument (the pre-decoded
// form), else only strings and arrays.
[[gnu::always_inline]] inline uint8_t* CallBuiltinWith(BuiltinFunction* entry, int32_t index, int32_t argc, RValue* args,
                                                       uint8_t* sp, VMFrame* frame, bool predecoded, int32_t release) {
  RValue result = kUndefined;
  {
    BuiltinCallScope scope(entry, index, frame, predecoded);
    entry->routine(result, AsInstance(frame->pLevel->pSelf), AsInstance(frame->pLevel->pOther), argc, args);
  }
  // With the resume flag set, the arguments stay on the stack unreleased and no result is pushed.
  // The scope above has ended by then, so the frame and built-in are already restored.
  if (g_VMResume.flag) return sp;
  if (predecoded)
    for (int32_t i = 0; i < release; ++i) RValue_Free(&args[i]);
  else
    ReleaseCounted(args, release);
  return PushResult(sp, argc, result);
}

// A built-in reads the arguments it registered whatever the count passed: given fewer, it runs on
// a copy of them filled up with undefined, so that it never reads the values above them (the
// caller's, or the level's record). The copies are what it releases; the result still takes the
// place of the arguments that were passed.
[[gnu::noinline]] uint8_t* CallBuiltinPadded(BuiltinFunction* entry, int32_t index, int32_t argc, uint8_t* sp,
                                             VMFrame* frame, bool predecoded) {
  std::vector<RValue> padded(size_t(entry->argCount), kUndefined);
  if (argc > 0) memcpy(padded.data(), sp, size_t(argc) * sizeof(RValue));
  return CallBuiltinWith(entry, index, argc, padded.data(), sp, frame, predecoded, entry->argCount);
}

[[gnu::always_inline]] inline uint8_t* CallBuiltin(int32_t index, int32_t argc, uint8_t* sp, VMFrame* frame,
                                                   bool predecoded) {
  if (index < 0 || index >= g_BuiltinFunctionCount) {
    VM_Error(frame, "DoCall :: call to unknown built-in function %d", index);
    return sp;
  }
  BuiltinFunction* entry = &g_pBuiltinFunctions[index];
  // An entry whose argCount is negative never takes the padded path, because argc is at least zero
  // in the handlers.
  if (argc < entry->argCount) [[unlikely]]
    return CallBuiltinPadded(entry, index, argc, sp, frame, predecoded);
  return CallBuiltinWith(entry, index, argc, StackValue(sp), sp, frame, predecoded, argc);
}

// With no extension hook installed the call still releases its string and array arguments and
// pushes undefined, so the stack stays balanced.
uint8_t* CallExtension(int32_t index, int32_t argc, uint8_t* sp, VMFrame* frame) {
  RValue result = kUndefined;
  RValue* args = StackValue(sp);
  if (g_pfnExtensionCallFunction) g_pfnExtensionCallFunction(frame->pLevel->pSelf, frame->pLevel->pOther, index, argc, args, &result);
  g_pCurrentFrame = frame;
  ReleaseCounted(args, argc);
  return PushResult(sp, argc, result);
}

// QZGI32 of a function index argument.
int32_t IndexArgument(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: return int32_t(Trunc64(v->val));
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return v->v32;
    default: return RValue_ToInt32(v);
  }
}

// The object a call's self value names for an unbound method; `fallback` for numbers.
CObjectBase* SelfFromValue(const RValue* v, VMFrame* frame, CObjectBase* fallback, bool* named) {
  *named = true;
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: return fallback;
    case VALUE_OBJECT: return v->pObj;
    case VALUE_REF: {
      CObjectBase* first = VM_FirstInstanceOfTarget(v->v32, frame->pLevel->pSelf, frame->pLevel->pOther);
      return first ? first : fallback;
    }
    default: *named = false; return nullptr;
  }
}

// A missing or non-numeric length counts as 0, which leaves the argument count unchanged in
// CallScriptMethod.
int32_t LengthMember(CMethodObject* method) {
  const RValue* length = method->FindMember("length");
  if (!length) return 0;
  switch (length->kind & KIND_MASK) {
    case VALUE_REAL: return Trunc32(length->val);
    case VALUE_INT32: case VALUE_INT64: return length->v32;
    default: return 0;
  }
}

// Starts a script through a method, with args already past the callee and self value. Self and
// other are worked out from the caller's level before VM_CallScript, because afterwards
// frame->pLevel may be the callee's level.
uint8_t* CallScriptMethod(CMethodObject* method, bool temporary, const RValue& selfValue, int32_t argc, uint8_t* args,
                          VMFrame* frame) {
  CScript* script = method->m_pScript;
  CCode* code = script->m_pCode;
  CObjectBase* locals = nullptr;
  if (code && !(code->m_Flags & CODE_FLAG_NO_LOCALS) && code->m_LocalsCount >= 1) {
    locals = Locals_Create(code->m_LocalsCount);
    // Chains the new locals to the scope object the method carries.
    if (method->m_Scope.kind == VALUE_OBJECT) locals->m_pPoolPrev = method->m_Scope.pObj;
  }
  CObjectBase *self, *other;
  bool named;
  const bool fromSelfValue = g_MethodOtherIsCallerSelf && !temporary;
  // A bound method keeps its own self, and the call's self value can then affect only other,
  // provided g_MethodOtherIsCallerSelf is set and the method was not made from an index. For an
  // unbound method the self value picks self, and the same switch makes the caller's self the
  // other.
  if (method->m_BoundSelf.kind == VALUE_OBJECT) {
    self = method->m_BoundSelf.pObj;
    other = frame->pLevel->pOther;
    if (fromSelfValue) {
      CObjectBase* o = SelfFromValue(&selfValue, frame, frame->pLevel->pSelf, &named);
      if (named && (selfValue.kind & KIND_MASK) != VALUE_UNDEFINED) other = o;
    }
  } else {
    self = SelfFromValue(&selfValue, frame, frame->pLevel->pSelf, &named);
    other = fromSelfValue ? frame->pLevel->pSelf : frame->pLevel->pOther;
  }
  // The method's declared length raises the count; the missing arguments are undefined. The
  // length is a script's member (any number): the stack must have room for them below.
  if (const int32_t length = LengthMember(method); length > argc) {
    const int32_t missing = length - argc;
    // Growing the stack may move it, so the returned pointer replaces args. Besides the missing
    // values, room is asked for the call record.
    uint8_t* const moved = VM_EnsureStackRoom(args, frame, int64_t(missing) * 16 + int64_t(sizeof(VMCallRecord)));
    if (!moved) return args;  // no memory: the frame has been stopped
    args = moved;
    // Argument 0 has the lowest address, so the block moves down to open space at its end. With
    // argc 1 and length 4, one value moves down 48 bytes and slots 1 to 3 become undefined. The
    // ranges can overlap, hence memmove.
    memmove(args - 16 * missing, args, size_t(argc) * 16);
    args -= 16 * missing;
    for (int32_t i = argc; i < length; ++i) *StackValue(args + 16 * i) = kUndefined;
    argc = length;
  }
  uint8_t* top = VM_CallScript(script, argc, args, frame, locals);
  if (code && code->m_pCode && frame->pLevel->pLocals == locals && locals && !(code->m_Flags & CODE_FLAG_KEEP_LOCALS))
    frame->pLevel->localsOwnedByCaller = 0;
  // A script without bytecode is left out, so the level that is current then keeps its own self
  // and other. Otherwise the globals are updated along with the level so that they agree.
  if (code && code->m_pCode) {
    frame->pLevel->pSelf = self;
    frame->pLevel->pOther = other;
    g_pCurrentSelf = self;
    g_ArrayOwner = ArrayOwnerOf(self);
  }
  return top;
}

// Unlike CallScriptMethod, this does not consult g_MethodOtherIsCallerSelf: other becomes the
// caller's self for a bound method and for number, object or reference self values. Remaining
// kinds keep the caller's self and other.
uint8_t* CallNativeMethod(CMethodObject* method, const RValue& selfValue, int32_t argc, uint8_t* sp, VMFrame* frame) {
  RValue result = kUndefined;
  CObjectBase *self = frame->pLevel->pSelf, *other = frame->pLevel->pOther;
  if (method->m_BoundSelf.kind == VALUE_OBJECT) {
    self = method->m_BoundSelf.pObj;
    other = frame->pLevel->pSelf;
  } else {
    switch (selfValue.kind & KIND_MASK) {
      case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: other = frame->pLevel->pSelf; break;
      case VALUE_OBJECT: self = selfValue.pObj; other = frame->pLevel->pSelf; break;
      case VALUE_REF:
        self = VM_FirstInstanceOfTarget(selfValue.v32, frame->pLevel->pSelf, frame->pLevel->pOther);
        if (!self) Foundation_RaiseError("Unable to get object for index %d\n", selfValue.v32);
        other = frame->pLevel->pSelf;
        break;
      default: break;
    }
  }
  // The callee and the self value take the first 32 bytes. They are popped together with the
  // arguments, which is why PushResult gets argc + 2.
  RValue* args = StackValue(sp + 32);
  if (g_GCEnabled) GC_PushRoot(nullptr);
  if (method->m_pNative)
    method->m_pNative(result, AsInstance(self), AsInstance(other), argc, args);
  else if (g_pfnExtensionCallFunction)
    g_pfnExtensionCallFunction(self, other, method->m_ExtensionIndex, argc, args, &result);
  if (g_GCEnabled) GC_PopRoots(1);
  g_pCurrentFrame = frame;
  if (g_VMResume.flag) return sp;
  ReleaseCounted(args, argc);
  return PushResult(sp, int64_t(argc) + 2, result);
}

// Call of a callable value: the callee on top, the self value below it, then the arguments.
uint8_t* CallValue(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const int32_t argc = int32_t(word & 0xFFFF);
  // Callee and self value are copied out because CallScriptMethod may shift the arguments down
  // over their slots.
  const RValue callee = *StackValue(sp);
  const RValue selfValue = *StackValue(sp + 16);
  RValue temporary = kUndefined;
  CMethodObject* method = MethodOf(&callee);
  if (!method && IsFunctionIndexValue(&callee)) {
    const int32_t index = RValue_ToInt32(&callee);
    if (!VM_IsValidFunctionIndex(index)) {
      Foundation_RaiseError("attempting to call invalid function with script index %d", index);
      return sp;
    }
    // The index has been validated just above, as VM_MakeMethod requires. A filled temporary also
    // tells CallScriptMethod that the callee was an index and not a method.
    VM_MakeMethod(&temporary, index);
    method = MethodOf(&temporary);
  }
  if (!method) {
    if ((callee.kind & KIND_MASK) == VALUE_UNSET)
      JS_ThrowReferenceError("Invalid callv target");
    else if (!g_VMBadRefsTolerated)
      Foundation_RaiseError("Invalid callv target #2");
    return sp;
  }
  if (method->m_pScript) return CallScriptMethod(method, temporary.kind == VALUE_OBJECT, selfValue, argc, sp + 32, frame);
  if (method->m_pNative || method->m_ExtensionIndex >= 0) return CallNativeMethod(method, selfValue, argc, sp, frame);
  Foundation_RaiseError("Invalid callv target #1");
  return sp;
}

}  // namespace

// Valid indices are those of the built-in table, of existing scripts from SCRIPT_BASE up, and of
// extension functions for which the name hook returns a name. A number between the end of the
// built-in table and SCRIPT_BASE is refused, and without the hook so is every extension index.
bool VM_IsValidFunctionIndex(int32_t index) {
  if (index < 0) return false;
  if (index < g_BuiltinFunctionCount) return true;
  if (index >= SCRIPT_BASE && index < EXTENSION_BASE) return Script_GetByIndex(index - SCRIPT_BASE) != nullptr;
  return index >= EXTENSION_BASE && g_pfnExtensionGetFunctionName &&
         g_pfnExtensionGetFunctionName(index - EXTENSION_BASE) != nullptr;
}

// The index must have passed VM_IsValidFunctionIndex: the built-in table is read without a bounds
// check and the script is dereferenced without a null check.
void VM_MakeMethod(RValue* result, int32_t index) {
  RValue_NewMethodObject(result);
  result->flags = 0;
  auto* method = static_cast<CMethodObject*>(result->pObj);
  if (index < SCRIPT_BASE) {
    method->m_pNative = g_pBuiltinFunctions[index].routine;
    method->m_pName = g_pBuiltinFunctions[index].name;
  } else if (index < EXTENSION_BASE) {
    method->m_pScript = Script_GetByIndex(index - SCRIPT_BASE);
    method->m_pName = method->m_pScript->m_pName;
  } else {
    method->m_ExtensionIndex = index - EXTENSION_BASE;
  }
}

bool RValue_IsMethodOrFunction(const RValue* value) {
  if (!value) return false;
  if (value->kind == VALUE_OBJECT) return MethodOf(value) != nullptr;
  if (!IsFunctionIndexValue(value)) return false;
  return VM_IsValidFunctionIndex(RValue_ToInt32(value));
}

// Calls a method or function index from native code, with args as an array of pointers. The result
// is set to undefined once a method has been found, so a refused callee leaves it as it was.
void CallMethodValue(CObjectBase* self, CObjectBase* other, RValue* result, int32_t argc, RValue* callee,
                     RValue** args) {
  RValue temporary = kUndefined;
  CMethodObject* method = MethodOf(callee);
  const bool methodFromStart = method != nullptr;
  if (!method && IsFunctionIndexValue(callee)) {
    const int32_t index = RValue_ToInt32(callee);
    if (!VM_IsValidFunctionIndex(index)) {
      Foundation_RaiseError("attempting to call invalid function with script index %d", index);
      return;
    }
    VM_MakeMethod(&temporary, index);
    method = MethodOf(&temporary);
  }
  if (!method) {
    Foundation_RaiseError("argument is not a method, unable to call");
    return;
  }
  RValue_SetUndefined(result);
  if (method->m_BoundSelf.kind == VALUE_OBJECT) {
    // Reads self before the next line replaces it with the bound object.
    other = g_MethodOtherIsCallerSelf && methodFromStart ? self : other;
    self = method->m_BoundSelf.pObj;
  }
  // Compiled methods take the pointer array as it is. The other forms need the values side by
  // side, so they get the copies made below.
  if (method->m_pCompiled) {
    method->m_pCompiled(AsInstance(self), AsInstance(other), *result, argc, args);
    return;
  }
  RValue* values = argc > 0 ? new RValue[size_t(argc)] : nullptr;
  for (int32_t i = 0; i < argc; ++i) {
    values[i] = *args[i];
    // The assignment copies the bits, and this call accounts for the references they hold, so each
    // copy can be freed on its own after the call.
    RValue_CopyRefs(&values[i], args[i]);
  }
  // The extension form is chosen when the method has neither a script nor a native routine. If no
  // form applies, the result stays undefined.
  if (method->m_ExtensionIndex >= 0 && !method->m_pScript && !method->m_pNative) {
    if (g_pfnExtensionCallFunction) g_pfnExtensionCallFunction(self, other, method->m_ExtensionIndex, argc, values, result);
  } else if (method->m_pNative) {
    method->m_pNative(*result, AsInstance(self), AsInstance(other), argc, values);
  } else if (method->m_pScript && method->m_pScript->m_pCode) {
    VM_Execute(method->m_pScript->m_pCode, self, other, result, nullptr, argc, values);
  }
  for (int32_t i = 0; i < argc; ++i) RValue_Free(&values[i]);
  delete[] values;
}

// Does not check that argc values lie on the stack; the caller must have done so, as DoCallBuiltin
// does before its own call.
uint8_t* VM_CallBuiltinDirect(int32_t index, int32_t argc, uint8_t* sp, VMFrame* frame) {
  return CallBuiltin(index, argc, sp, frame, true);
}

// ---- Handlers ----

VM_HANDLER(DoCallBuiltin) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (!ArgumentsOnStack(frame, sp, argc)) [[unlikely]]
    return RefuseArguments(frame, sp, argc);
  return CallBuiltin(int32_t(*operand), argc, sp, frame, true);
}

VM_HANDLER(DoCallScript) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (!ArgumentsOnStack(frame, sp, argc)) [[unlikely]]
    return RefuseArguments(frame, sp, argc);
  return VM_CallScript(Script_GetByIndex(int32_t(*operand) - SCRIPT_BASE), argc, sp, frame, nullptr);
}

VM_HANDLER(DoCall) {
  const uint32_t type = Instr_Type1(word);
  int32_t argc = int32_t(word & 0xFFFF);
  if (type == VMT_VARIABLE) {
    // A value call also takes the callee and the self value, so with argc 3 it needs five values
    // on the stack.
    if (!ArgumentsOnStack(frame, sp, int64_t(argc) + 2)) [[unlikely]]
      return RefuseArguments(frame, sp, int64_t(argc) + 2);
    return CallValue(word, sp, frame);
  }
  if (type != VMT_INT32 || !Instr_HasOperand(word)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  if (!ArgumentsOnStack(frame, sp, argc)) [[unlikely]]
    return RefuseArguments(frame, sp, argc);
  int32_t index = int32_t(*operand);
  if (index < SCRIPT_BASE) return CallBuiltin(index, argc, sp, frame, false);
  if (index >= EXTENSION_BASE) return CallExtension(index - EXTENSION_BASE, argc, sp, frame);
  // The extension test comes first, so SCRIPT_FROM_STACK has to be below EXTENSION_BASE to reach
  // this branch.
  if (index == SCRIPT_FROM_STACK) {
    if (argc == 0) {
      VM_Error(frame, "call to non-existent script\n");
      return sp;
    }
    RValue* first = StackValue(sp);
    // The index is read before its value is freed. Dropping that first argument moves sp up one
    // slot, so with argc 3 the script receives the remaining two as its arguments 0 and 1.
    index = IndexArgument(first);
    RValue_Free(first);
    sp += 16;
    --argc;
  }
  return VM_CallScript(Script_GetByIndex(index - SCRIPT_BASE), argc, sp, frame, nullptr);
}

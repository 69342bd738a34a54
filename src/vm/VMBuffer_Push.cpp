// Push and pop: constants, variables of every scope, the short forms for locals, globals and
// built-ins, and discarding the top of the stack.
#include <cstdio>
#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RefString.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreak.h"
#include "vm/VMCall.h"
#include "vm/VMHandlers.h"
#include "vm/VMPush.h"
#include "vm/VMStack.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Global.h"

// Debugger evaluations publish their own string table here; null entries push a null handle.
const char* const* g_pDebuggerStringTable = nullptr;
// When set, reading an unset variable gives undefined instead of an error. VM_PushVariable,
// DoPushLocal and DoPushGlobal test it; index and missing-instance failures are still reported.
bool g_VMUnsetReadsUndefined = false;
// The data file's string table (set by the loader).
const char* const* g_pStringTable = nullptr;
// Bounds the string index in Push. An index outside 0 to count - 1 makes a record from a null
// text.
int32_t g_StringCount = 0;

// ---- Element references ----

RValue* ElementRef_Cell(const RValue* ref) {
  // A reference carries only the cell's address. The array it belongs to is the global container,
  // so the reference resolves only while that container is still the right one.
  const CObjectBase* container = g_CurrentElementContainer;
  if ((ref->kind & KIND_MASK) != VALUE_PTR || !container || container->m_Kind != OBJECT_KIND_ARRAY) return nullptr;
  const ArrayRef* a = static_cast<const ScriptArray*>(container)->m_pArray;
  if (!a || !a->m_Items) return nullptr;
  // Compared as integers, because ordering pointers into different allocations is undefined.
  const uintptr_t at = reinterpret_cast<uintptr_t>(ref->ptr), items = reinterpret_cast<uintptr_t>(a->m_Items);
  // The address must be the start of a cell inside the array. With 16-byte cells at 0x1000 and
  // length 3, 0x1020 is index 2 and passes; 0x1008 falls inside a cell and 0x1030 is past the end,
  // so both give null.
  if (at < items || (at - items) % sizeof(RValue) != 0 || (at - items) / sizeof(RValue) >= uintptr_t(a->m_Length))
    return nullptr;
  return static_cast<RValue*>(ref->ptr);
}

// The index must lie inside the array, as its cell's address is taken directly. Making a reference
// into another array replaces the container, after which ElementRef_Cell no longer resolves the
// earlier one.
void ElementRef_Make(RValue* item, CObjectBase* arrayObject, int32_t index) {
  item->ptr = &static_cast<ScriptArray*>(arrayObject)->m_pArray->m_Items[index];
  // Without the owned flag the reference only borrows the cell.
  item->flags = g_RefStamp.stamp & ~RVALUE_FLAG_OWNED;
  item->kind = VALUE_PTR;
  g_CurrentElementContainer = arrayObject;
}

// The struct is made on first use and kept on the code, so every call level running that code
// shares it. The name is set only at creation; a later call that asks for a name does not add one.
CObjectBase* VM_StaticStruct(VMFrame* frame, bool name) {
  CCode* code = frame->pLevel->pCode;
  if (!code) return nullptr;
  if (!code->m_pStaticStruct) {
    code->m_pStaticStruct = Method_New();
    if (name) code->m_pStaticStruct->m_pClassName = code->m_pName;
  }
  return code->m_pStaticStruct;
}

// ---- Constants ----

VM_HANDLER(Push) {
  switch (Instr_Type1(word)) {
    case VMT_DOUBLE: case VMT_INT64:
      sp -= 8;
      // Copied bytewise, since operands are 4-byte words and need not be aligned for an 8-byte
      // read.
      memcpy(sp, operand, 8);
      return sp;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL:
      sp -= 4;
      memcpy(sp, operand, 4);
      return sp;
    case VMT_SPECIAL:
      sp -= 4;
      // The value sits in the instruction word itself; the operand is not read.
      StackWrite<int32_t>(sp, Instr_Immediate(word));
      return sp;
    case VMT_VARIABLE: return VM_PushVariable(word, sp, operand, frame);
    case VMT_STRING: {
      const int32_t index = int32_t(*operand);
      const char* text = index >= 0 && index < g_StringCount ? g_pStringTable[index] : nullptr;
      sp -= 8;
      // Each push makes its own record, whose reference the pop that takes it gives up.
      StackWrite(sp, RefString::NewCopy(text));
      return sp;
    }
    case VMT_DEBUGSTRING: {
      const char* text = g_pDebuggerStringTable ? g_pDebuggerStringTable[*operand] : nullptr;
      sp -= 8;
      StackWrite<RefString*>(sp, text ? RefString::NewCopy(text) : nullptr);
      return sp;
    }
    default: return sp;  // types 8-14 push nothing
  }
}

VM_HANDLER(DoPushImmediate) {
  sp -= 4;
  StackWrite<int32_t>(sp, Instr_Immediate(word));
  return sp;
}

// ---- Variable reads ----

namespace {

// The scope is in the instruction word. When this bit is clear, the scope is popped from the
// stack.
constexpr uint32_t REF_SCOPE_IMMEDIATE = 1u << 29;
// Adds INSTANCE_ID_BASE to an immediate scope, so that it names an instance id; without the bit
// above it has no effect.
constexpr uint32_t REF_INSTANCE_ID = 1u << 30;
// No index lies on the stack. In a push that also has the create bit, this bit means grow instead
// and the index is popped.
constexpr uint32_t REF_WHOLE = 1u << 31;
// On a push, asks the read to make an array where the variable holds none.
constexpr uint32_t REF_CREATE = 1u << 28;

// A decoded variable access.
struct Access {
  int32_t id;
  // Negative values pick the special cases of ReadByScope and StoreByScope: -1 self, -2 other, -5
  // global, -7 local, -9 an instance on the stack, -10 a keyed container. Others name an object or
  // an instance id.
  int32_t scope;
  // Stays ARRAY_INDEX_NONE when the variable is accessed whole.
  int32_t index = ARRAY_INDEX_NONE;
  bool create = false;
  bool grow = false;
};

// Pops the index and the scope as the reference bits say; for Pop, only bit 31 tells whether an
// index is popped.
uint8_t* Decode(uint32_t word, uint8_t* sp, const uint32_t* operand, bool push, Access& a) {
  if (!Instr_HasOperand(word)) {
    // Without an operand there is no variable id and nothing is popped; the scope alone describes
    // the access.
    a.id = -1;
    a.scope = Instr_Immediate(word);
    return sp;
  }
  const uint32_t ref = *operand;
  a.id = int32_t(ref & VARIABLE_ID_MASK);
  // In a push, bit 31 alone means whole. Bit 28 alone pops an index and creates; both bits pop an
  // index, create and grow. Getting this wrong shifts every later pop by four bytes.
  const bool whole = push ? (ref & (REF_WHOLE | REF_CREATE)) == REF_WHOLE : (ref & REF_WHOLE) != 0;
  if (push && (ref & REF_CREATE)) {
    a.create = true;
    a.grow = (ref & REF_WHOLE) != 0;
  }
  // The index lies above the scope, so it has to come off first.
  if (!whole) {
    a.index = StackRead<int32_t>(sp);
    sp += 4;
  }
  if (ref & REF_SCOPE_IMMEDIATE) {
    a.scope = Instr_Immediate(word) + ((ref & REF_INSTANCE_ID) ? INSTANCE_ID_BASE : 0);
  } else {
    a.scope = StackRead<int32_t>(sp);
    sp += 4;
  }
  return sp;
}

// The starting value of a read result. If it is still there afterwards, the read produced nothing
// and VM_PushVariable treats it as unset.
constexpr RValue kUnset = {{.v64 = 0}, 0, VALUE_UNSET};
// Also written over popped variables, so that stale stack bytes do not look like a second owner of
// a released reference.
constexpr RValue kUndefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};

const char* TextOf(const RValue* v) {
  const char* t = RValue_GetString(v);
  return t ? t : "";
}

// "Variable %s.%s(%d, %d) cannot be resolved." in its 2,048-byte buffer.
void CannotResolve(char* out, VMFrame* frame, const Access& a, bool keyed, const char* key) {
  if (keyed)
    snprintf(out, 2048, "Variable %s[%s](%d, %d) cannot be resolved.",
             Variable_GetTargetName(frame->pLevel->pSelf, frame->pLevel->pOther, a.scope, a.id), key, a.id, a.index);
  else
    snprintf(out, 2048, "Variable %s.%s(%d, %d) cannot be resolved.",
             Variable_GetTargetName(frame->pLevel->pSelf, frame->pLevel->pOther, a.scope, a.id), Code_Variable_GetName(a.id), a.id,
             a.index);
}

// Expects a kind already masked with KIND_MASK.
bool IsNumberLike(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

// The object a stack-instance value names, or null (reported unless bad references are
// tolerated; *undefinedResult then says that the read yields undefined).
CObjectBase* StackInstance(const RValue* value, VMFrame* frame, const Access& a, bool* undefinedResult) {
  *undefinedResult = false;
  // A bitwise copy that takes no reference, so it must not be released here.
  RValue resolved = *value;
  if ((resolved.kind & KIND_MASK) == VALUE_PTR) {
    // Only an element reference is an object here; other pointers are foreign memory.
    const RValue* cell = ElementRef_Cell(value);
    resolved = cell ? *cell : kUndefined;
  }
  const uint32_t kind = resolved.kind & KIND_MASK;
  char message[2048];
  if (IsNumberLike(kind)) {
    const int32_t target = RValue_ToInt32(&resolved);
    CObjectBase* instance = VM_FirstInstanceOfTarget(target, frame->pLevel->pSelf, frame->pLevel->pOther);
    // When the raise returns, the null result makes the caller's read fail.
    if (!instance) Foundation_RaiseError("Unable to find instance for object index %d", target);
    return instance;
  }
  switch (kind) {
    // The pointer may be null; ReadByScope tests it before using it.
    case VALUE_OBJECT: return resolved.pObj;
    case VALUE_STRING:
      Foundation_RaiseError("Unable to use string \"%s\" as struct", TextOf(&resolved));
      return nullptr;
    case VALUE_UNDEFINED:
      *undefinedResult = true;
      // The flag is set before this test, so the read gives undefined both when bad references are
      // tolerated and when the raise returns.
      if (!g_VMBadRefsTolerated) {
        CannotResolve(message, frame, a, false, nullptr);
        Foundation_RaiseError("%s", message);
      }
      return nullptr;
    case VALUE_UNSET:
      *undefinedResult = true;
      if (!g_VMBadRefsTolerated) {
        CannotResolve(message, frame, a, false, nullptr);
        // An unset value raises a script reference error, where an undefined one raises an
        // ordinary error.
        JS_ThrowReferenceError(message);
      }
      return nullptr;
    default: {
      const int32_t target = RValue_ToInt32(&resolved);
      CObjectBase* instance = VM_FirstInstanceOfTarget(target, frame->pLevel->pSelf, frame->pLevel->pOther);
      if (!instance) Foundation_RaiseError("Unable to get object for index %d\n", target);
      return instance;
    }
  }
}

// A keyed container's key as a member name, the text of JS_ToString (the language's own: true is
// "true", numbers keep all their digits). No name when the key has no text form; `resume` when
// converting it ran script code whose exception found a handler (the instruction then ends).
class KeyName {
 public:
  // A string key is borrowed, so it must outlive this object. ReadByScope and Pop release the key
  // only after the keyed access has returned.
  explicit KeyName(const RValue* key) : m_Borrowed(RValue_Kind(key) == VALUE_STRING) {
    if (m_Borrowed) {
      m_Text = *key;
      m_Answer = 0;
    } else {
      m_Answer = JS_ToString(&m_Text, key);
    }
  }
  ~KeyName() {
    // Only a text made by the conversion belongs to this object; a borrowed one stays with the
    // key.
    if (!m_Borrowed && KindIsRefCounted(m_Text.kind)) RValue_Free(&m_Text);
  }
  // A copy would release the converted text a second time.
  KeyName(const KeyName&) = delete;
  KeyName& operator=(const KeyName&) = delete;
  // The pointer leads into the text kept here and is valid only while this object lives.
  const char* Get() const { return m_Answer == 0 && RValue_Kind(&m_Text) == VALUE_STRING ? TextOf(&m_Text) : nullptr; }
  bool Resume() const { return m_Answer == 2; }

 private:
  const bool m_Borrowed;  // a string key is its own name, read in place: no count taken or released
  RValue m_Text = kUnset;
  int32_t m_Answer = 0;
};

bool IsArrayClass(const CObjectBase* object) {
  // Decided by class name, not by the object's kind field, so an object without a class name is
  // never an array here.
  return object->m_pClassName && strcmp(object->m_pClassName, "Array") == 0;
}

// A member by name through the object model: an accessor pair gives its getter's value and an
// engine property its getter's; any other member is copied with its references. An absent
// member leaves the result unset.
void ReadMember(CObjectBase* object, const char* name, RValue* result) {
  RValue found;
  JS_GetProperty(object, &found, name);
  if (RValue_HoldsAccessorPair(&found))
    JS_Get(object, result, name);
  else if (RValue_Kind(&found) != VALUE_UNSET)
    RValue_GetIndexed(result, &found, object, ARRAY_INDEX_NONE, false, false);
}

// A member written by name through the object model: an engine property through its setter,
// everything else by JS_Put (accessor setters, attributes, "Array" and "Arguments" elements).
void WriteMember(CObjectBase* object, const char* name, RValue* value) {
  RValue found;
  JS_GetProperty(object, &found, name);
  if (RValue_HoldsPropertyAccessor(&found))
    Property_Set(&found, value, object, ARRAY_INDEX_NONE);
  else
    JS_Put(object, value, name, false);
}

// An array key: numbers truncated to an int32.
int32_t KeyIndex(const RValue* key) {
  switch (key->kind & KIND_MASK) {
    // Only the 32-bit member is read, so an int64 key is narrowed as well. A real goes through
    // Trunc32: 2.9 gives index 2.
    case VALUE_INT32: case VALUE_INT64: return key->v32;
    default: return Trunc32(key->val);
  }
}

// The object a keyed container names, or null (reported).
CObjectBase* KeyedObject(const RValue* container, VMFrame* frame) {
  if ((container->kind & KIND_MASK) == VALUE_OBJECT) return container->pObj;
  const int32_t target = RValue_ToInt32(container);
  CObjectBase* instance = VM_FirstInstanceOfTarget(target, frame->pLevel->pSelf, frame->pLevel->pOther);
  if (!instance) Foundation_RaiseError("Unable to get object for index %d\n", target);
  return instance;
}

// Fills the result from an array, a struct or an instance. It may return true with the result
// still unset, which ReadByScope turns into undefined.
bool ReadKeyed(RValue* result, RValue* container, RValue* key, VMFrame* frame, const Access& a) {
  char message[2048];
  switch (container->kind & KIND_MASK) {
    case VALUE_ARRAY: {
      const bool read = RValue_GetIndexed(result, container, frame->pLevel->pSelf, KeyIndex(key), false, false);
      // The container came off the stack with its reference. That is given up only after the
      // element is read, because it may be the last one holding the array.
      RValue_Free(container);
      return read;
    }
    case VALUE_UNDEFINED:
      CannotResolve(message, frame, a, false, nullptr);
      Foundation_RaiseError("%s", message);
      return false;
    case VALUE_UNSET:  // a reference error: caught, or the read goes on with undefined
      CannotResolve(message, frame, a, false, nullptr);
      JS_ThrowReferenceError(message);
      return true;
    default: break;
  }
  CObjectBase* object = KeyedObject(container, frame);
  if (!object) return false;
  // Structs are read by member name, instances by variable id; only non-instances can be of class
  // "Array".
  const bool instance = Instance_Is(object);
  if (!instance && IsArrayClass(object)) return JS_GetElement(container, key, result) == 1;
  const KeyName name(key);
  if (!name.Get()) return true;  // no member: undefined
  if (!instance) {
    ReadMember(object, name.Get(), result);
    return true;
  }
  // Instances keep their variables in slots, their built-in variables among them.
  const int32_t id = Code_Variable_Find(name.Get());
  // The lookup does not allocate an id, so a name unknown to the program fails the read.
  // WriteKeyed allocates one instead.
  return id >= 0 && Variable_GetValue(object, id, ARRAY_INDEX_NONE, result, false, false);
}

// The captured-argument cell: argument n of the running call (d = 0) or member n of the struct
// d environments out.
RValue* CapturedCell(VMFrame* frame, int32_t id) {
  // The id packs two bytes: 0x0203 is member 3 of the struct two environments out, and 0x0003 is
  // argument 3 of the running call.
  const int32_t n = id & 0xFF, depth = (id >> 8) & 0xFF;
  if (depth == 0) return n < frame->pLevel->argCount ? &frame->pLevel->pArgs[n] : nullptr;
  CObjectBase* env = frame->pLevel->pLocals;
  // Follows one link per level and stops early at the end of the chain, which makes the cell
  // unresolved.
  for (int32_t i = 0; i < depth && env; ++i) env = env->m_pPoolPrev;
  if (!env) return nullptr;
  // Three hops lead to the value: slot 0 of the environment holds an object, slot 1 of that holds
  // the struct, and slot n of the struct is the cell. A missing or non-object step gives null.
  const RValue* outer = env->FindSlot(0);
  if (!outer || outer->kind != VALUE_OBJECT || !outer->pObj) return nullptr;
  const RValue* inner = outer->pObj->FindSlot(1);
  if (!inner || inner->kind != VALUE_OBJECT || !inner->pObj) return nullptr;
  return inner->pObj->FindSlot(n);
}

// The modes argument lets create and grow take effect; scope -8 passes false, so its read makes no
// array.
bool ReadLocal(RValue* result, VMFrame* frame, const Access& a, bool modes) {
  CObjectBase* locals = VM_FrameLocals(frame);
  if (!locals || locals->m_SlotCountHint == 0) return false;
  RValue* cell = locals->FindOrAllocSlot(a.id);
  if (!cell) return false;
  if (modes && a.create && (cell->kind & KIND_MASK) != VALUE_ARRAY) {
    // Gives up the old value before the cell is overwritten; otherwise its reference would be
    // lost.
    RValue_SetUndefined(cell);
    cell->pArray = ArrayRef_New();
    cell->kind = VALUE_ARRAY;
    // The locals object now refers to a new array, which the collector has to be told about.
    GC_WriteBarrier(locals, cell->pArray->m_pObject);
  }
  CObjectBase* const saved = g_CurrentContainer;
  // The locals act as the current container for the read. The previous one is put back afterwards,
  // so an outer access in progress still sees its own.
  g_CurrentContainer = locals;
  const bool read = RValue_GetIndexed(result, cell, frame->pLevel->pSelf, a.index, modes && a.create, modes && a.grow);
  g_CurrentContainer = saved;
  return read;
}

bool IsGlobalBuiltin(int32_t id) {
  // A negative start means that no such range is set, and then no id qualifies.
  return g_ArgumentRelativeIndex >= 0 && id >= g_ArgumentRelativeIndex && id < BUILTIN_VARIABLE_LIMIT;
}

bool ReadArgument(RValue* result, VMFrame* frame, const Access& a) {
  const int32_t base = g_ArgumentRelativeIndex;
  if (base < 0 || a.id <= base) return false;
  // The id after base is the argument array, where the index picks the argument. Later ids name
  // one argument directly and the index reaches into its value. With base 100, id 101 with index 3
  // is argument 3, and id 104 is argument 2.
  const int32_t n = a.id == base + 1 ? a.index : a.id - base - 2;
  const int32_t index = a.id == base + 1 ? ARRAY_INDEX_NONE : a.index;
  // Reading an argument that was not passed succeeds with undefined, while WriteArgument fails for
  // the same number.
  if (n < 0 || n >= frame->pLevel->argCount) {
    *result = kUndefined;
    return true;
  }
  return RValue_GetIndexed(result, &frame->pLevel->pArgs[n], frame->pLevel->pSelf, index, false, false);
}

// Step 3 of a read by scope; `stack` is the stack-instance value or the keyed container (with
// the key below it). False when the read failed.
bool ReadByScope(RValue* result, VMFrame* frame, const Access& a, RValue* stack) {
  CObjectBase* const self = frame->pLevel->pSelf;
  switch (a.scope) {
    case -1: case -2:
      return Variable_GetValue(a.scope == -1 ? self : frame->pLevel->pOther, a.id, a.index, result, a.create, a.grow);
    // Has no target of its own; the flag makes a failed read count as a missing instance, which
    // also keeps the undefined fallback out.
    case -4: g_InstanceNotFound = 1; return false;
    case -5: return Variable_Global_GetVar(a.id, a.index, result, a.create, a.grow);
    case -6:
      // Declared globals win over built-ins of the global range, and what remains is a variable of
      // self. StoreByScope uses the same order.
      if (Variable_Global_IsDeclared(a.id)) return Variable_Global_GetVar(a.id, a.index, result, a.create, a.grow);
      if (IsGlobalBuiltin(a.id))
        return a.id < g_BuiltinVariableCount && g_BuiltinVariables[a.id].getter(self, a.index, result);
      return Variable_GetValue(self, a.id, a.index, result, a.create, a.grow);
    case -7: return ReadLocal(result, frame, a, true);
    case -8:
      // A local is tried first; when there is none or its read fails, the variable of self is
      // read.
      if (a.id >= VARIABLE_ID_BASE && VM_FrameLocals(frame) && ReadLocal(result, frame, a, false)) return true;
      return Variable_GetValue(self, a.id, a.index, result, false, false);
    case -9: {
      bool undefinedResult;
      CObjectBase* object = StackInstance(stack, frame, a, &undefinedResult);
      if (undefinedResult) {
        *result = kUndefined;
        return true;
      }
      return object && Variable_GetValue(object, a.id, a.index, result, a.create, a.grow);
    }
    case -10: {
      RValue container = stack[0], key = stack[1];
      const bool read = ReadKeyed(result, &container, &key, frame, a);
      // Released only now, because ReadKeyed may use the key's own text as the member name.
      RValue_Free(&key);
      // A missing member is an ordinary undefined, so it must not reach the "not set" report.
      if ((result->kind & KIND_MASK) == VALUE_UNSET) *result = kUndefined;
      return read;
    }
    case -13: {
      RValue* cell = CapturedCell(frame, a.id);
      if (!cell) return false;
      // The cell keeps its value and its references; the stack gets a copy.
      COPY_RValue(result, cell);
      return true;
    }
    case -14: return false;
    case -15: return ReadArgument(result, frame, a);
    case -16: {
      // Even a read creates the static struct if the code has none yet.
      CObjectBase* statics = VM_StaticStruct(frame, false);
      return statics && Variable_GetValue(statics, a.id, a.index, result, a.create, a.grow);
    }
    default: {
      const bool read = Variable_GetValueForTarget(a.scope, a.id, a.index, result, a.create, a.grow);
      if (!read && g_InstanceNotFound)
        VM_Error(frame, "Unable to find any instance for object index '%d' name '%s'", a.scope,
                 g_VMInstances.objectName(a.scope));
      return read;
    }
  }
}

void ReportFailedRead(VMFrame* frame, const Access& a, const RValue* result, bool read) {
  const char* name = Code_Variable_GetName(a.id);
  // The result starts out unset, so a read that failed before writing anything is reported here,
  // ahead of the more specific causes below.
  if ((result->kind & KIND_MASK) == VALUE_UNSET) {
    VM_Error(frame, "Variable %s.%s(%d, %d) not set before reading it.",
             Variable_GetTargetName(frame->pLevel->pSelf, frame->pLevel->pOther, a.scope, a.id), name, a.id, a.index);
  } else if (read) {
    return;
  } else if (g_IndexError.flag) {
    // Cleared before the report, so that the flag does not linger if control does not come back.
    g_IndexError.flag = 0;
    VM_Error(frame, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_IndexError.index,
             g_IndexError.bound, a.scope, name, a.id, a.index);
  } else if (g_InstanceNotFound) {
    VM_Error(frame, "Unable to find any instance for object index '%d' name '%s'", a.scope,
             g_VMInstances.objectName(a.scope));
  } else {
    // For self the message shows the instance's id rather than -1.
    const int32_t scope = a.scope == -1 && frame->pLevel->pSelf ? g_VMInstances.getId(frame->pLevel->pSelf) : a.scope;
    VM_Error(frame, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", scope, name, a.id, a.index);
  }
}

}  // namespace

// Decodes the access, saves the stacked container, sets the result slot to unset and lets
// ReadByScope fill it. Failure is judged from the return value and the slot's kind together.
uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame) {
  Access a;
  sp = Decode(word, sp, operand, true, a);
  RValue stack[2];
  uint8_t* slot;
  if (a.scope == -9) {
    // Copied out first, because the result takes the same 16 bytes.
    stack[0] = *StackValue(sp);
    slot = sp;
  } else if (a.scope == -10) {
    stack[0] = *StackValue(sp);
    stack[1] = *StackValue(sp + 16);
    // Container and key take 32 bytes and the result 16, so the result lands on the key's slot.
    slot = sp + 16;
  } else {
    slot = sp - 16;
  }
  RValue* const result = StackValue(slot);
  *result = kUnset;
  // ReadByScope leaves the reason for a failure in these globals, so an old reason must be cleared
  // first.
  g_InstanceNotFound = 0;
  g_IndexError.flag = 0;
  if (g_GCEnabled) GC_PushRoot(nullptr);
  const bool read = ReadByScope(result, frame, a, stack);
  if (g_GCEnabled) GC_PopRoots(1);
  // An element reference on the stack only borrows its cell, so it must not carry the owned flag.
  if (a.create && result->kind == VALUE_PTR) result->flags &= ~RVALUE_FLAG_OWNED;
  if (!read || (result->kind & KIND_MASK) == VALUE_UNSET) [[unlikely]] {
    // Only a variable that is merely unset becomes undefined; a bad index or a missing instance is
    // still an error.
    if (g_VMUnsetReadsUndefined && (result->kind & KIND_MASK) == VALUE_UNSET && !g_IndexError.flag &&
        !g_InstanceNotFound)
      result->kind = VALUE_UNDEFINED;
    else
      ReportFailedRead(frame, a, result, read);
  }
  return slot;
}

// ---- Short reads ----

namespace {

// Pushes a copy of the member, or an unset value when the object or the slot is missing. The
// lookup allocates no slot.
uint8_t* PushMember(uint8_t* sp, CObjectBase* object, int32_t id) {
  sp -= 16;
  RValue* slot = StackValue(sp);
  *slot = kUnset;
  if (const RValue* cell = object ? object->FindSlot(id) : nullptr) {
    *slot = *cell;
    // The line before copied only bits; this takes the counts, so that popping the value does not
    // release the variable's own reference.
    RValue_CopyRefsVM(slot, cell);
  }
  return sp;
}

}  // namespace

// Skips the general decoding: whole locals only, with no index, scope or create bits considered.
VM_HANDLER(DoPushLocal) {
  const int32_t id = int32_t(*operand & VARIABLE_ID_MASK);
  sp = PushMember(sp, VM_FrameLocals(frame), id);
  if ((StackValue(sp)->kind & KIND_MASK) == VALUE_UNSET) {
    if (g_VMUnsetReadsUndefined) StackValue(sp)->kind = VALUE_UNDEFINED;
    else VM_Error(frame, "local variable %s(%d) not set before reading it.", Code_Variable_GetName(id), id);
  }
  return sp;
}

VM_HANDLER(DoPushGlobal) {
  const int32_t id = int32_t(*operand & VARIABLE_ID_MASK);
  sp = PushMember(sp, g_GlobalObject, id);
  if ((StackValue(sp)->kind & KIND_MASK) == VALUE_UNSET) {
    if (g_VMUnsetReadsUndefined) StackValue(sp)->kind = VALUE_UNDEFINED;
    else VM_Error(frame, "global variable name '%s' index (%d) not set before reading it.", Code_Variable_GetName(id), id);
  }
  return sp;
}

// The slot starts as real 0, which is what remains after an index past the table or a getter that
// stores nothing.
VM_HANDLER(DoPushBuiltin) {
  const int32_t index = int32_t(*operand & VARIABLE_ID_MASK);
  sp -= 16;
  RValue* slot = StackValue(sp);
  *slot = RValue{{.val = 0.0}, 0, VALUE_REAL};
  if (index >= g_BuiltinVariableCount) {
    VM_Error(frame, "DoPushBuiltin :: variable index is out of range %d max is %d", index, g_BuiltinVariableCount);
    return sp;
  }
  // Getters receive null when self is a struct, as only real instances have built-in variables of
  // their own.
  CObjectBase* self = Instance_Is(frame->pLevel->pSelf) ? frame->pLevel->pSelf : nullptr;
  g_BuiltinVariables[index].getter(self, ARRAY_INDEX_NONE, slot);
  return sp;
}

// ---- Stores ----

namespace {

bool WriteLocal(VMFrame* frame, const Access& a, RValue* value) {
  CObjectBase* locals = VM_FrameLocals(frame);
  // Answers true, so that Pop does not report a failed store.
  if (!locals || locals->m_SlotCountHint == 0) return true;  // nothing is stored
  RValue* cell = locals->FindOrAllocSlot(a.id);
  if (!cell) return false;
  // Keeps the locals reachable should the store set off a collection.
  GC_PushRoot(locals);
  RValue_SetIndexed(cell, value, locals, a.index);
  GC_PopRoots(1);
  return true;
}

bool WriteArgument(VMFrame* frame, const Access& a, RValue* value) {
  const int32_t base = g_ArgumentRelativeIndex;
  if (base < 0 || a.id <= base) return false;
  // The same numbering as in ReadArgument.
  const int32_t n = a.id == base + 1 ? a.index : a.id - base - 2;
  const int32_t index = a.id == base + 1 ? ARRAY_INDEX_NONE : a.index;
  if (n < 0 || n >= frame->pLevel->argCount) return false;
  RValue_SetIndexed(&frame->pLevel->pArgs[n], value, frame->pLevel->pSelf, index);
  return true;
}

bool WriteStatic(VMFrame* frame, const Access& a, RValue* value) {
  CObjectBase* statics = VM_StaticStruct(frame, false);
  if (!statics) return true;
  RValue* cell = statics->FindSlot(a.id);
  // A member without a slot goes through the general setter; an existing one is written in place.
  if (!cell) return Variable_SetValue(statics, a.id, a.index, value);
  GC_PushRoot(statics);
  RValue_SetIndexed(cell, value, statics, a.index);
  GC_PopRoots(1);
  return true;
}

bool WriteStackInstance(VMFrame* frame, const Access& a, const RValue* target, RValue* value) {
  RValue resolved = *target;
  if ((resolved.kind & KIND_MASK) == VALUE_PTR) {
    const RValue* cell = ElementRef_Cell(target);
    resolved = cell ? *cell : kUndefined;
  }
  const uint32_t kind = resolved.kind & KIND_MASK;
  if (IsNumberLike(kind)) return Variable_SetValueForTarget(RValue_ToInt32(&resolved), a.id, a.index, value);
  // A null object takes no value and still counts as stored.
  if (kind == VALUE_OBJECT) return !resolved.pObj || Variable_SetValue(resolved.pObj, a.id, a.index, value);
  if (g_VMBadRefsTolerated) return true;
  char message[2048];
  CannotResolve(message, frame, a, false, nullptr);
  Foundation_RaiseError("%s", message);
  // The error has already been raised, so true keeps Pop from reporting a second one.
  return true;
}

// The keyed store; `deleting` is the delete form, whose answer is pushed at *answerSp.
bool WriteKeyed(VMFrame* frame, const Access& a, RValue* container, RValue* key, RValue* value, bool deleting,
                uint8_t** answerSp) {
  const uint32_t kind = container->kind & KIND_MASK;
  // The delete form always leaves its answer, false unless a delete hook says otherwise: the
  // code after it drops one value, also when it goes on past an error nothing caught.
  RValue* answer = nullptr;
  if (deleting) {
    *answerSp -= 16;
    answer = StackValue(*answerSp);
    *answer = RValue{{.val = 0.0}, 0, VALUE_BOOL};
  }
  if (kind == VALUE_OBJECT && container->pObj) {
    CObjectBase* object = container->pObj;
    const KeyName name(key);
    // The conversion ran script code whose exception was handled, so nothing may be stored after
    // it.
    if (name.Resume()) return true;
    if (!name.Get()) {
      Foundation_RaiseError("could not convert array-style access key to a string");
      return true;
    }
    if (deleting) {
      // An object without a delete hook removes nothing and leaves the false answer.
      if (object->m_DeleteProperty) object->m_DeleteProperty(object, answer, name.Get(), false);
      return true;
    }
    if (!Instance_Is(object)) {
      WriteMember(object, name.Get(), value);
      return true;
    }
    // A store may introduce a new variable name, so an id is allocated when the name has none.
    const int32_t id = Code_Variable_FindAlloc(name.Get());
    return id >= 0 && Variable_SetValue(object, id, ARRAY_INDEX_NONE, value);
  }
  if (kind == VALUE_ARRAY && !deleting) {
    const int32_t index = KeyIndex(key);
    RValue_Free(container);
    RValue_SetIndexed(container, value, frame->pLevel->pSelf, index);
    return true;
  }
  if (deleting && kind == VALUE_UNSET) {
    JS_ThrowReferenceError("Cannot find variable to delete");
    return true;
  }
  if (g_VMBadRefsTolerated) return true;
  char message[2048];
  // Needed for the message only; a key with no text form is shown as empty.
  const KeyName keyText(key);
  if (keyText.Resume()) return true;
  CannotResolve(message, frame, a, true, keyText.Get() ? keyText.Get() : "");
  Foundation_RaiseError("%s", message);
  return true;
}

bool InvalidStoreScope(VMFrame* frame, const Access& a) {
  VM_Error(frame, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.scope,
           Code_Variable_GetName(a.id));
  // Already reported, hence true.
  return true;
}

// The value to store, converted to a variable in `out`; false for a type no store takes.
bool ValueOfType(uint32_t type, const uint8_t* at, bool olderForm, RValue* out) {
  switch (type) {
    case VMT_DOUBLE: *out = RValue{{.val = StackRead<double>(at)}, 0, VALUE_REAL}; return true;
    // An int32 is stored as a real, which holds it exactly.
    case VMT_INT32: *out = RValue{{.val = double(StackRead<int32_t>(at))}, 0, VALUE_REAL}; return true;
    case VMT_INT64:
      // The older form turns an int64 into a real as well, so magnitudes beyond 2^53 may be
      // rounded; the newer form keeps the int64 kind.
      if (olderForm) *out = RValue{{.val = double(StackRead<int64_t>(at))}, 0, VALUE_REAL};
      else *out = RValue{{.v64 = StackRead<int64_t>(at)}, 0, VALUE_INT64};
      return true;
    case VMT_BOOL: *out = RValue{{.val = StackRead<int32_t>(at) ? 1.0 : 0.0}, 0, VALUE_BOOL}; return true;
    // Takes over the stack's reference without counting it; Pop releases it after the store.
    case VMT_STRING: *out = RValue{{.pRefString = StackRead<RefString*>(at)}, 0, VALUE_STRING}; return true;
    case VMT_VARIABLE: memcpy(out, at, sizeof(RValue)); return true;
    default: return false;
  }
}

// The store of Pop by scope: false when it failed.
bool StoreByScope(VMFrame* frame, const Access& a, RValue* value, RValue* stack, bool deleting, uint8_t** sp) {
  CObjectBase* const self = frame->pLevel->pSelf;
  switch (a.scope) {
    case -1: case -2: return Variable_SetValue(a.scope == -1 ? self : frame->pLevel->pOther, a.id, a.index, value);
    // This setter's result is not used; Pop learns of a bad index from g_IndexError.
    case -5: Variable_Global_SetVar(a.id, a.index, value); return true;
    case -6:
      if (Variable_Global_IsDeclared(a.id)) {
        Variable_Global_SetVar(a.id, a.index, value);
        return true;
      }
      if (IsGlobalBuiltin(a.id)) {
        if (a.id >= g_BuiltinVariableCount) return false;
        const BuiltinVariable& entry = g_BuiltinVariables[a.id];
        if (entry.canSet) return entry.setter(self, a.index, value);
        Foundation_RaiseError("unable to set built in variable %s\n", entry.name);
        return false;
      }
      return Variable_SetValue(self, a.id, a.index, value);
    case -7:
      if (deleting) {
        CObjectBase* locals = VM_FrameLocals(frame);
        // Deleting a local removes nothing: the answer is true only when its cell exists and holds
        // undefined.
        const RValue* cell = locals && locals->m_SlotCountHint ? locals->FindOrAllocSlot(a.id) : nullptr;
        *sp -= 16;
        *StackValue(*sp) = RValue{{.val = cell && (cell->kind & KIND_MASK) == VALUE_UNDEFINED ? 1.0 : 0.0}, 0, VALUE_BOOL};
        return true;
      }
      return WriteLocal(frame, a, value);
    case -8:
      if (Variable_Global_IsDeclared(a.id)) {
        Variable_Global_SetVar(a.id, a.index, value);
        return true;
      }
      return Variable_SetValue(self, a.id, a.index, value);
    case -9: return WriteStackInstance(frame, a, &stack[0], value);
    case -10: return WriteKeyed(frame, a, &stack[0], &stack[1], value, deleting, sp);
    case -13: {
      if (deleting) {
        *sp -= 16;
        *StackValue(*sp) = RValue{{.val = 0.0}, 0, VALUE_BOOL};
        return true;
      }
      RValue* cell = CapturedCell(frame, a.id);
      if (!cell) {
        // Shows the argument number and the environment depth unpacked from the id, then counts as
        // handled.
        VM_Error(frame, "Unable to find any instance for argument scope '%d / %d'", a.id & 0xFF, (a.id >> 8) & 0xFF);
        return true;
      }
      COPY_RValue(cell, value);
      return true;
    }
    case -15: return WriteArgument(frame, a, value);
    case -16: return WriteStatic(frame, a, value);
    default:
      // Of the scopes not listed above, only object indices and instance ids can take a store; the
      // other negative ones are refused.
      if (a.scope >= 0) return Variable_SetValueForTarget(a.scope, a.id, a.index, value);
      return InvalidStoreScope(frame, a);
  }
}

void ReportFailedStore(VMFrame* frame, const Access& a) {
  const char* name = Code_Variable_GetName(a.id);
  // The index error is the most precise cause, so it comes before the read-only reason and the
  // general message.
  if (g_IndexError.flag) {
    g_IndexError.flag = 0;
    VM_Error(frame, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_IndexError.index,
             g_IndexError.bound, a.scope, name, a.id, a.index);
  } else if (ReadOnlyDepth >= 1) {
    VM_Error(frame, "Pop :: Execution Error - Variable set failed %s. %s", name, ReadOnlyReason);
  } else {
    VM_Error(frame, "Pop :: Execution Error - Variable set failed %s - read only variable?", name);
  }
}

// Stack rearrangement (first type special): the top w bytes go 4a bytes down, the 4a bytes
// below them move up by w; the top then moves 4c bytes.
uint8_t* Rearrange(uint32_t word, uint8_t* sp) {
  static constexpr uint8_t kWidths[7] = {8, 4, 4, 8, 4, 16, 8};
  const uint32_t type = Instr_Type2(word);
  const int32_t w = type < 7 ? kWidths[type] : 0;
  // Both counts are signed bytes of 4-byte units. For an int64 on top, a = 2 and c = 0, the top 8
  // bytes and the 8 after them change places and sp stays. A type of 7 or above has width 0 and
  // only moves sp.
  const int32_t a = int8_t(word & 0xFF), c = int8_t((word >> 8) & 0xFF);
  if (a > 0 && w > 0) {
    uint8_t saved[16];
    memcpy(saved, sp, size_t(w));
    memmove(sp + 4 * a - w, sp + 4 * a, size_t(4 * a));
    memcpy(sp + 4 * a, saved, size_t(w));
  }
  return sp + 4 * c;
}

}  // namespace

// Scope -1 means self and any other value is taken as other, so callers pass only -1 or -2. The
// value is a plain number, so there is no reference to release.
void VM_StoreNumberOfSelfOrOther(VMFrame* frame, int32_t scope, int32_t id, const RValue& number) {
  Access a;
  a.id = id;
  a.scope = scope;
  RValue value = number;
  g_IndexError.flag = 0;
  // StoreByScope's store for these scopes.
  CObjectBase* const object = scope == -1 ? frame->pLevel->pSelf : frame->pLevel->pOther;
  if (!Variable_SetValue(object, a.id, a.index, &value) || g_IndexError.flag) ReportFailedStore(frame, a);
}

// Takes the reference and the value off the stack in the order the first type gives, stores
// through StoreByScope, then releases what it took. A special first type rearranges the stack
// instead.
VM_HANDLER(Pop) {
  const uint32_t first = Instr_Type1(word);
  if (first == VMT_SPECIAL) return Rearrange(word, sp);
  if (first != VMT_VARIABLE && first != VMT_INT32) {
    VM_Error(frame, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  const bool olderForm = first == VMT_INT32;
  const uint32_t valueType = Instr_Type2(word);
  // Type 8 deletes and pushes an answer. Type 9 carries no value: the reference is popped and
  // nothing is stored. Both have width 0.
  const bool deleting = valueType == 8;
  if (!deleting && valueType != 9 && valueType > VMT_STRING) {
    VM_Error(frame, "Pop :: Execution Engine");
    return sp;
  }
  const int32_t valueWidth = valueType <= VMT_STRING ? kStackWidths[valueType] : 0;
  uint8_t* valueAt = nullptr;
  if (olderForm) {  // the value first, then the reference's index and scope
    valueAt = sp;
    sp += valueWidth;
  }
  Access a;
  sp = Decode(word, sp, operand, false, a);
  RValue stack[2];
  if (a.scope == -9) {
    stack[0] = *StackValue(sp);
    sp += 16;
  } else if (a.scope == -10) {
    stack[0] = *StackValue(sp);
    stack[1] = *StackValue(sp + 16);
    sp += 32;
  }
  // In the newer form the value lies beneath the reference, so its address is known only after the
  // reference has been popped.
  if (!olderForm) {
    valueAt = sp;
    sp += valueWidth;
  }
  RValue value = kUndefined;
  // A type ValueOfType refuses stores nothing, but its bytes have already been popped, so the
  // stack stays balanced.
  const bool hasValue = valueType != 9 && !deleting && ValueOfType(valueType, valueAt, olderForm, &value);
  if (hasValue && olderForm && valueType == VMT_VARIABLE && operand && (*operand & REF_CREATE)) value.flags &= ~2u;
  g_IndexError.flag = 0;
  // Equals sp unless a delete pushes its answer 16 bytes lower.
  uint8_t* top = sp;
  bool stored = true;
  if (hasValue || deleting) stored = StoreByScope(frame, a, &value, stack, deleting, &top);
  // Waits until after the store, as WriteKeyed may borrow the key's text.
  if (a.scope == -10) RValue_Free(&stack[1]);
  // Some stores return true yet leave an index error behind, so both signs are checked.
  if (!stored || g_IndexError.flag) ReportFailedStore(frame, a);
  if (hasValue) {
    // Gives up the reference popped from the stack; the variable keeps whatever the store took for
    // itself.
    RValue_Free(&value);
    if (valueType == VMT_VARIABLE) *StackValue(valueAt) = kUndefined;
  }
  return top;
}

VM_HANDLER(Pop_Local) {
  const uint32_t ref = *operand;
  // The short store for locals: an index if bit 31 is clear, a scope word if bit 29 is clear, then
  // the 16-byte value.
  if (!(ref & REF_WHOLE)) sp += 4;             // the index
  // Reads the word just popped, so this must come before sp moves on past the scope.
  const int32_t index = (ref & REF_WHOLE) ? ARRAY_INDEX_NONE : StackRead<int32_t>(sp - 4);
  if (!(ref & REF_SCOPE_IMMEDIATE)) sp += 4;   // a stacked scope word, not read
  RValue* value = StackValue(sp);
  VM_StoreLocal(frame, int32_t(ref & VARIABLE_ID_MASK), index, value);
  RValue_Free(value);
  *value = kUndefined;
  return sp + 16;
}

namespace {

// The slot that keeps the local while the level keeps its locals in slots, or null.
RValue* SlotOf(VMFrame* frame, int32_t id) {
  // Slots count only while the level has no locals object; once it has one, the object holds the
  // locals and the slots must not be written.
  if (frame->pLevel->pLocals || !frame->pLevel->slotCount) return nullptr;
  const int32_t* ids = frame->pLevel->pBuffer->m_pSlotIds;
  for (int32_t i = 0; i < frame->pLevel->slotCount; ++i)
    if (ids[i] == id) return &VM_Slots(frame)[i];
  return nullptr;
}

// Whether a store into the slot (at the index) leaves the locals object out of it: no accessor
// is in the way, whose routine would be called with the locals object as its self.
bool SlotTakesStore(const RValue* slot, int32_t index) {
  // An accessor in the slot itself rules out the short path, whatever the index.
  if (RValue_HoldsPropertyAccessor(slot)) return false;
  if (index == ARRAY_INDEX_NONE || slot->kind != VALUE_ARRAY || !slot->pArray) return true;
  const ArrayRef* a = slot->pArray;
  // An index outside the array has no cell yet and so no accessor in the way. Inside it, the one
  // element about to be written is checked.
  return index < 0 || index >= a->m_Length || !a->m_Items || !RValue_HoldsPropertyAccessor(&a->m_Items[index]);
}

}  // namespace

void VM_StoreLocal(VMFrame* frame, int32_t id, int32_t index, RValue* value) {
  // A slot is no object: nothing holds it for the collector, as nothing holds the VM stack.
  if (RValue* slot = SlotOf(frame, id); slot && SlotTakesStore(slot, index)) {
    // An element store that makes the slot's array makes its only holder: nothing has read the
    // slot whole, and every read that would (a general access to any local) first moves the
    // level's locals into an object. A sole array the local lets go of goes back at once.
    const bool heldArray = (slot->kind & KIND_MASK) == VALUE_ARRAY && slot->pArray;
    // Happens before the store overwrites the slot, while the old array can still be reached. An
    // indexed store keeps the array and skips this.
    if (heldArray && index == ARRAY_INDEX_NONE && (slot->pArray->m_Flags & ARRAY_FLAG_SOLE))
      ArrayRef_ReleaseSole(slot->pArray);
    RValue_SetIndexed(slot, value, nullptr, index);
    // Marked only when this very store made the array; one that was there before may have other
    // holders.
    if (!heldArray && index != ARRAY_INDEX_NONE && (slot->kind & KIND_MASK) == VALUE_ARRAY && slot->pArray)
      slot->pArray->m_Flags |= ARRAY_FLAG_SOLE;
    return;
  }
  // Reached when the locals live in an object or an accessor is in the way, so the store has a
  // proper object to act on.
  CObjectBase* locals = VM_FrameLocals(frame);
  if (!locals || locals->m_SlotCountHint == 0) return;
  RValue* cell = locals->FindOrAllocSlot(id);
  if (!cell) return;
  if (g_GCEnabled) GC_PushRoot(locals);
  RValue_SetIndexed(cell, value, locals, index);
  if (g_GCEnabled) GC_PopRoots(1);
}

// ---- Discarding ----

VM_HANDLER(DoPopNull) {
  // A word whose top byte is 0xFF is a break instruction, not a discard.
  if (word >= 0xFF000000u) return DoBreak(word, sp, operand, frame, true);
  switch (Instr_Type1(word)) {
    case VMT_DOUBLE: case VMT_INT64: return sp + 8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: return sp + 4;
    case VMT_STRING:
      // The dropped string gives up its reference; a null handle has none.
      if (RefString* s = StackRead<RefString*>(sp)) s->Dec();
      return sp + 8;
    case VMT_VARIABLE: {
      RValue* v = StackValue(sp);
      // Even a discarded expression counts as a read, so an unset variable raises a reference
      // error here. If that returns, the slot is still cleared and popped.
      if ((v->kind & KIND_MASK) == VALUE_UNSET) JS_ThrowReferenceError("DoPopNull : Could not find variable");
      RValue_Free(v);
      *v = kUndefined;
      return sp + 16;
    }
    // Other types take nothing off the stack.
    default: return sp;
  }
}

// Branches, returns, DoDup and the with statement.
#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "vm/Script_Main.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Error.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Args.h"

namespace {

inline uint8_t* Jump(uint32_t word, uint8_t* sp, VMFrame* frame) {
  frame->pLevel->pc = frame->pLevel->currentPc + 4 * Instr_WordOffset(word);
  frame->pLevel->nextIndex = frame->pLevel->pBuffer->m_pIndexMap[frame->pLevel->pc >> 2];
  return sp;
}

// Bytes DoRet returns by its type byte; 15 returns an undefined value pushed first.
int32_t ReturnWidth(uint32_t typeByte) {
  switch (typeByte) {
    case VMT_DOUBLE: case VMT_INT64: case VMT_STRING: return 8;
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: return 4;
    case VMT_VARIABLE: case VMT_SPECIAL: return 16;
    default: return 0;
  }
}

uint8_t* PushUndefined(uint8_t* sp) { return PushValue<int64_t>(sp, VALUE_UNDEFINED, 0); }

}  // namespace

VM_HANDLER(DoBranch) { return Jump(word, sp, frame); }

VM_HANDLER(DoBranchTrue) {
  const int32_t condition = StackRead<int32_t>(sp);
  sp += 4;
  return condition ? Jump(word, sp, frame) : sp;
}

VM_HANDLER(DoBranchFalse) {
  const int32_t condition = StackRead<int32_t>(sp);
  sp += 4;
  return condition ? sp : Jump(word, sp, frame);
}

VM_HANDLER(DoRet) {
  const uint32_t type = Instr_TypePair(word);
  if (type == VMT_SPECIAL) sp = PushUndefined(sp);
  if (frame->callDepth == 0) {
    frame->pLevel->pc = frame->pLevel->codeLength;  // the value left on the stack is the run's result
    // The run hands its caller the 16 bytes on top as a value: a typed constant becomes one as
    // conv.X.v would make it, so a returned string keeps its reference in the result instead of
    // leaving it behind a kind word read from whatever lay below it.
    if (type < VMT_DEBUGSTRING && type != VMT_VARIABLE) {
      sp = DoConv((uint32_t(OP_CONV) << 24) | (uint32_t(VMT_VARIABLE) << 20) | (type << 16), sp, operand, frame);
      StackValue(sp)->flags = 0;
    }
    return sp;
  }
  const int32_t width = ReturnWidth(type);
  uint8_t* const value = sp;
  uint8_t* const top = VM_PopCallLevel(frame) - width;
  memmove(top, value, size_t(width));
  return top;
}

VM_HANDLER(DoExit) {
  if (frame->callDepth == 0) {
    frame->pLevel->pc = frame->pLevel->codeLength;
    return sp;
  }
  return PushUndefined(VM_PopCallLevel(frame));
}

namespace {

// Swap mode: the top a units and the c units below them change places.
uint8_t* DupSwap(uint32_t type, uint32_t m, uint8_t* sp) {
  size_t unit;
  switch (type) {
    case VMT_INT32: unit = 4; break;
    case VMT_VARIABLE: unit = 16; break;
    case VMT_DOUBLE: case VMT_FLOAT: case VMT_INT64: case VMT_BOOL: case VMT_STRING:
      Foundation_RaiseError("Argument type %d currently unhandled by DoDup swap mode", int(type));
      return sp;
    default: return sp;
  }
  const size_t top = (m & 0x7FF) * unit, below = ((m >> 11) & 0xF) * unit;
  uint8_t saved[0x7FF * 16];
  memcpy(saved, sp, top);
  memmove(sp, sp + top, below);
  memcpy(sp + below, saved, top);
  return sp;
}

}  // namespace

VM_HANDLER(DoDup) {
  const uint32_t type = Instr_TypePair(word);
  const uint32_t m = word & 0xFFFF;
  // One plain item: the run loop keeps far more than 8 bytes free.
  if (m == 0 && type <= VMT_BOOL) {
    if (type == VMT_DOUBLE || type == VMT_INT64) {
      StackWrite(sp - 8, StackRead<uint64_t>(sp));
      return sp - 8;
    }
    StackWrite(sp - 4, StackRead<uint32_t>(sp));
    return sp - 4;
  }
  if (m & 0x8000) return DupSwap(type, m, sp);
  const int64_t count = int64_t(m & 0x7FFF) + 1;
  const int64_t size = type < 16 ? kStackWidths[type] : 0;
  if (size == 0 || type == VMT_DEBUGSTRING || type == VMT_SPECIAL) return sp;
  const int64_t bytes = count * size;
  if (uint8_t* room = VM_EnsureStackRoom(sp, frame, bytes))
    sp = room;
  else
    return sp;
  uint8_t* const copy = sp - bytes;
  memcpy(copy, sp, size_t(bytes));
  if (type == VMT_VARIABLE) {
    for (int64_t i = 0; i < count; ++i) RValue_CopyRefsVM(StackValue(copy) + i, StackValue(sp) + i);
  } else if (type == VMT_STRING) {
    for (int64_t i = 0; i < count; ++i) {
      const RefString* s = StackRead<const RefString*>(sp + 8 * i);
      StackWrite(copy + 8 * i, RefString::NewCopy(s ? s->m_Text : nullptr));
    }
  }
  return copy;
}

// ---- The with statement ----
//
// A with record lies on the VM stack while the body runs. Every form ends with the saved other
// and the saved self (other at the lower address); words are 8 bytes:
//   single: 0, other, self
//   pair:   second instance, 0, other, self
//   array:  -1, cursor, array base, other, self (the array: 0, then the instances still to run)

namespace {

constexpr uint64_t kArrayMark = VM_WITH_ARRAY_MARK;

void SetSelf(VMFrame* frame, CObjectBase* self) {
  frame->pLevel->pSelf = self;
  g_pCurrentSelf = self;
  g_ArrayOwner = ArrayOwnerOf(self);
}

uint8_t* PushWord(uint8_t* sp, uint64_t w) {
  sp -= 8;
  StackWrite(sp, w);
  return sp;
}
uint64_t Word(CObjectBase* o) { return uint64_t(reinterpret_cast<uintptr_t>(o)); }
CObjectBase* Object(uint64_t w) { return reinterpret_cast<CObjectBase*>(uintptr_t(w)); }

// The saved self and other, then the first word of the record.
uint8_t* PushSingle(uint8_t* sp, VMFrame* frame) {
  sp = PushWord(sp, Word(frame->pLevel->pSelf));
  sp = PushWord(sp, Word(frame->pLevel->pOther));
  return PushWord(sp, 0);
}

// The instances a with statement visits, each once; no allocation for up to eight.
struct Collected {
  CObjectBase* inlineItems[8];
  CObjectBase** items = inlineItems;
  int32_t count = 0;
  int32_t capacity = 8;
  int32_t ancestor = -1;  // set: only instances of that object or its descendants
  bool checkDuplicates = false;

  ~Collected() {
    if (items != inlineItems) KV_FREE(items);
  }
  bool Contains(const CObjectBase* o) const {
    for (int32_t i = 0; i < count; ++i)
      if (items[i] == o) return true;
    return false;
  }
  void Add(CObjectBase* o) {
    if (count == capacity) {
      auto* bigger = static_cast<CObjectBase**>(KV_ALLOC(size_t(capacity) * 2 * sizeof(CObjectBase*)));
      memcpy(bigger, items, size_t(count) * sizeof(CObjectBase*));
      if (items != inlineItems) KV_FREE(items);
      items = bigger;
      capacity *= 2;
    }
    items[count++] = o;
  }
  static bool Visit(CObjectBase* o, void* context) {
    auto* c = static_cast<Collected*>(context);
    if (!Instance_IsActive(o) || (c->ancestor >= 0 && !Instance_OfObject(o, c->ancestor))) return true;
    if (!c->checkDuplicates || !c->Contains(o)) c->Add(o);
    return true;
  }
};

uint8_t* JumpToEnd(uint32_t word, uint8_t* sp, VMFrame* frame) {
  sp = PushSingle(sp, frame);
  return Jump(word, sp, frame);
}

// -3 (all) and object indices: collect, then one of the three records.
uint8_t* WithInstances(uint32_t word, uint8_t* sp, VMFrame* frame, int32_t target) {
  Collected c;
  if (target == -3) {
    g_VMInstances.walkRoom(Collected::Visit, &c);
  } else if (g_VMInstances.objectExists(target)) {
    g_VMInstances.walkObject(target, Collected::Visit, &c);
    c.ancestor = target;
    c.checkDuplicates = true;
    g_VMInstances.walkChanged(Collected::Visit, &c);
    g_VMInstances.walkActivation(Collected::Visit, &c);
  }
  if (c.count == 0) return JumpToEnd(word, sp, frame);
  CObjectBase* const oldSelf = frame->pLevel->pSelf;
  sp = PushWord(sp, Word(oldSelf));
  sp = PushWord(sp, Word(oldSelf));  // other := the old self
  frame->pLevel->pOther = oldSelf;
  if (c.count <= 2) {
    sp = PushWord(sp, 0);
    if (c.count == 2) sp = PushWord(sp, Word(c.items[1]));
    SetSelf(frame, c.items[0]);
    return sp;
  }
  const int32_t n = c.count - 1;
  auto* array = static_cast<uint64_t*>(KV_ALLOC(size_t(n + 1) * sizeof(uint64_t)));
  for (int32_t i = 0; i < n; ++i) array[i + 1] = Word(c.items[i]);
  sp = PushWord(sp, uint64_t(reinterpret_cast<uintptr_t>(array)));
  sp = PushWord(sp, uint64_t(reinterpret_cast<uintptr_t>(array + n + 1)));
  sp = PushWord(sp, kArrayMark);
  SetSelf(frame, c.items[n]);
  return sp;
}

// A single record whose body runs once for `self`, with other := the old self.
uint8_t* WithOne(uint8_t* sp, VMFrame* frame, CObjectBase* self) {
  sp = PushSingle(sp, frame);
  frame->pLevel->pOther = frame->pLevel->pSelf;
  SetSelf(frame, self);
  return sp;
}

uint8_t* WithTarget(uint32_t word, uint8_t* sp, VMFrame* frame, int32_t target) {
  switch (target) {
    case -1: case -6: {
      sp = PushSingle(sp, frame);
      frame->pLevel->pOther = frame->pLevel->pSelf;
      return sp;
    }
    case -2: {
      sp = PushSingle(sp, frame);
      CObjectBase* const self = frame->pLevel->pSelf;
      SetSelf(frame, frame->pLevel->pOther);
      frame->pLevel->pOther = self;
      return sp;
    }
    case -3: return WithInstances(word, sp, frame, target);
    case -5: VM_Error(frame, "Cannot use global in with statement"); return JumpToEnd(word, sp, frame);
    case -7: VM_Error(frame, "Cannot use local in with statement"); return JumpToEnd(word, sp, frame);
    default: break;
  }
  if (target < 0) return JumpToEnd(word, sp, frame);
  if (target >= INSTANCE_ID_BASE) {
    CObjectBase* instance = VM_FindInstanceById(target);
    if (!instance || !Instance_IsActive(instance)) return JumpToEnd(word, sp, frame);
    return WithOne(sp, frame, instance);
  }
  return WithInstances(word, sp, frame, target);
}

}  // namespace

VM_HANDLER(DoWithBegin) {
  if (word & 0x00800000) {  // struct form: the variable on top holds the struct
    const RValue v = *StackValue(sp);
    sp += 16;
    if (v.kind != VALUE_OBJECT || !v.pObj) {
      VM_Error(frame, "FOo");
      return sp;
    }
    return WithOne(sp, frame, v.pObj);
  }
  int32_t target = StackRead<int32_t>(sp);
  sp += 4;
  if (target == -9) {
    RValue v = *StackValue(sp);
    sp += 16;
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == VALUE_OBJECT && v.pObj) return WithOne(sp, frame, v.pObj);
    switch (kind) {
      case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
        target = RValue_ToInt32(&v);
        RValue_Free(&v);
        break;
      case VALUE_UNDEFINED: return JumpToEnd(word, sp, frame);
      default:
        // Not an instance designator; its payload is not taken for an object.
        Foundation_RaiseError("invalid with reference");
        return JumpToEnd(word, sp, frame);
    }
  }
  return WithTarget(word, sp, frame, target);
}

VM_HANDLER(DoWithEnd) {
  const bool leave = Instr_TypePair(word) == 0xF0;
  uint64_t* array = nullptr;
  uint64_t next;
  if (StackRead<uint64_t>(sp) == kArrayMark) {
    array = reinterpret_cast<uint64_t*>(uintptr_t(StackRead<uint64_t>(sp + 16)));
    if (leave) {
      next = 0;
    } else {
      auto* cursor = reinterpret_cast<uint64_t*>(uintptr_t(StackRead<uint64_t>(sp + 8))) - 1;
      StackWrite(sp + 8, uint64_t(reinterpret_cast<uintptr_t>(cursor)));
      next = *cursor;
    }
    if (next) {
      SetSelf(frame, Object(next));
      return Jump(word, sp, frame);
    }
    sp += 24;
  } else {
    if (leave) {
      while (StackRead<uint64_t>(sp) != 0) sp += 8;  // a pair's second instance
      next = 0;
    } else {
      next = StackRead<uint64_t>(sp);
    }
    sp += 8;
    if (next) {
      SetSelf(frame, Object(next));
      return Jump(word, sp, frame);
    }
  }
  KV_FREE(array);
  frame->pLevel->pOther = Object(StackRead<uint64_t>(sp));
  SetSelf(frame, Object(StackRead<uint64_t>(sp + 8)));
  return sp + 16;
}

// Branches, returns, DoDup and the with statement.
#include <cstring>
#include <vector>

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
//   array:  -1, cursor, array base, other, self (the array: null, then the instances; the cursor
//           points past those still to run)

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

// The instances a with statement visits, each once, from the block's second word on: the first
// stays null, the end mark of the array form's record, so that a block of more than two
// instances becomes the record's array as it is. No allocation for up to seven.
struct Collected {
  CObjectBase* inlineBlock[8];
  CObjectBase** block = inlineBlock;
  int32_t count = 0;
  int32_t capacity = 7;  // instances the block holds
  int32_t ancestor = -1;  // set: only instances of that object or its descendants
  bool checkDuplicates = false;

  Collected() { block[0] = nullptr; }
  ~Collected() {
    if (block != inlineBlock) KV_FREE(block);
  }
  CObjectBase** Items() { return block + 1; }
  bool Contains(const CObjectBase* o) const {
    for (int32_t i = 1; i <= count; ++i)
      if (block[i] == o) return true;
    return false;
  }
  // Room for n instances. Every word the block holds is written before it is read, so the new
  // block is not cleared.
  void Reserve(int32_t n) {
    if (n <= capacity) return;
    const int32_t bigger = n > capacity * 2 ? n : capacity * 2;
    auto* grown = static_cast<CObjectBase**>(KV_ALLOC_NOCLEAR((size_t(bigger) + 1) * sizeof(CObjectBase*)));
    memcpy(grown, block, (size_t(count) + 1) * sizeof(CObjectBase*));
    if (block != inlineBlock) KV_FREE(block);
    block = grown;
    capacity = bigger;
  }
  void Add(CObjectBase* o) {
    if (count == capacity) Reserve(count + 1);
    block[++count] = o;
  }
  // The object's active instances, in one call of the instance services when they offer it.
  void AddObject(int32_t objectIndex) {
    if (!g_VMInstances.collectActive) {
      g_VMInstances.walkObject(objectIndex, Visit, this);
      return;
    }
    int32_t n = g_VMInstances.collectActive(objectIndex, Items(), capacity);
    if (n > capacity) {
      Reserve(n);
      n = g_VMInstances.collectActive(objectIndex, Items(), capacity);
    }
    if (n <= capacity) {
      count = n;
      return;
    }
    // Room was asked for again: what the block holds is not taken.
    g_VMInstances.walkObject(objectIndex, Visit, this);
  }
  // The block, the caller's to free (copied out of the object when it is the inline one).
  CObjectBase** Release() {
    CObjectBase** out = block;
    if (out == inlineBlock) {
      out = static_cast<CObjectBase**>(KV_ALLOC_NOCLEAR((size_t(count) + 1) * sizeof(CObjectBase*)));
      memcpy(out, block, (size_t(count) + 1) * sizeof(CObjectBase*));
    }
    block = inlineBlock;
    return out;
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
    c.AddObject(target);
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
  CObjectBase** const items = c.Items();
  if (c.count <= 2) {
    sp = PushWord(sp, 0);
    if (c.count == 2) sp = PushWord(sp, Word(items[1]));
    SetSelf(frame, items[0]);
    return sp;
  }
  // The last instance runs first; the cursor then walks down the block to its null first word.
  const int32_t n = c.count;
  CObjectBase** const array = c.Release();
  sp = PushWord(sp, uint64_t(reinterpret_cast<uintptr_t>(array)));
  sp = PushWord(sp, uint64_t(reinterpret_cast<uintptr_t>(array + n)));
  sp = PushWord(sp, kArrayMark);
  VM_NoteWithArray(frame, sp, array);
  SetSelf(frame, array[n]);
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

namespace {

struct NotedArray {
  const VMFrame* frame;
  int64_t depth;
  CObjectBase** array;
};
// With statements nest, so the newest note is nearly always the one to go.
thread_local std::vector<NotedArray> t_WithArrays;

}  // namespace

void VM_NoteWithArray(const VMFrame* frame, const uint8_t* record, CObjectBase** array) {
  t_WithArrays.push_back({frame, int64_t(VM_BlockTop(frame) - record), array});
}

void VM_FreeWithArray(CObjectBase** array) {
  for (size_t i = t_WithArrays.size(); i-- > 0;) {
    if (t_WithArrays[i].array != array) continue;
    t_WithArrays.erase(t_WithArrays.begin() + std::ptrdiff_t(i));
    break;
  }
  KV_FREE(array);
}

void VM_FreeDroppedWithArrays(const VMFrame* frame, int64_t depth) {
  for (size_t i = t_WithArrays.size(); i-- > 0;) {
    const NotedArray& noted = t_WithArrays[i];
    if (noted.frame != frame || (depth >= 0 && noted.depth <= depth)) continue;
    KV_FREE(noted.array);
    t_WithArrays.erase(t_WithArrays.begin() + std::ptrdiff_t(i));
  }
}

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
  CObjectBase** array = nullptr;
  uint64_t next;
  if (StackRead<uint64_t>(sp) == kArrayMark) {
    array = reinterpret_cast<CObjectBase**>(uintptr_t(StackRead<uint64_t>(sp + 16)));
    if (leave) {
      next = 0;
    } else {
      CObjectBase** cursor = reinterpret_cast<CObjectBase**>(uintptr_t(StackRead<uint64_t>(sp + 8))) - 1;
      StackWrite(sp + 8, uint64_t(reinterpret_cast<uintptr_t>(cursor)));
      next = Word(*cursor);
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
  if (array) VM_FreeWithArray(array);
  frame->pLevel->pOther = Object(StackRead<uint64_t>(sp));
  SetSelf(frame, Object(StackRead<uint64_t>(sp + 8)));
  return sp + 16;
}

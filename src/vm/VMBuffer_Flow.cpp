// Branches, script calls and returns, and DoDup.
#include <cstring>

#include "foundation/ErrorHook.h"
#include "foundation/RefString.h"
#include "vm/Script_Main.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Error.h"

namespace {

inline uint8_t* Jump(uint32_t word, uint8_t* sp, VMFrame* frame) {
  frame->pc = frame->currentPc + 4 * Instr_WordOffset(word);
  frame->nextIndex = frame->pIndexMap[frame->pc >> 2];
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
    frame->pc = frame->codeLength;  // the value left on the stack is the run's result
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
    frame->pc = frame->codeLength;
    return sp;
  }
  return PushUndefined(VM_PopCallLevel(frame));
}

// The general call: every call in the debugging loop, and the calls the pre-decoder does not
// specialise.
VM_HANDLER(DoCall) {
  if (Instr_Type1(word) == VMT_VARIABLE) return VM_NotBuilt("DoCall (callable value)", sp, frame);
  if (Instr_Type1(word) != VMT_INT32 || !Instr_HasOperand(word)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  const int32_t index = int32_t(*operand);
  if (index >= SCRIPT_BASE && index <= EXTENSION_BASE && index != SCRIPT_FROM_STACK)
    return VM_CallScript(Script_GetByIndex(index - SCRIPT_BASE), int32_t(word & 0xFFFF), sp, frame, nullptr);
  return VM_NotBuilt("DoCall", sp, frame);
}

VM_HANDLER(DoCallScript) {
  const int32_t index = int32_t(*operand) - SCRIPT_BASE;
  return VM_CallScript(Script_GetByIndex(index), int32_t(word & 0xFFFF), sp, frame, nullptr);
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

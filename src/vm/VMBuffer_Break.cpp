// The break instruction: the debugger breakpoint and the small operations carried in its
// immediate (array index check, element references for nested array access, function statics,
// the nullish test and asset references).
#include <algorithm>
#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Main.h"
#include "vm/VMBreak.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Error.h"

// Runs the break instruction by switching on its immediate. Zero is the debugger breakpoint, which
// may pause and then executes an instruction itself; negative values are small stack operations.
// Nested array access chains them: ElementReference turns an array on the stack into a reference
// to one of its cells, and ReadElement or WriteElement finishes through that reference. The
// operations share g_CurrentElementContainer, g_ArrayOwner and the g_IndexError record, whose flag
// is cleared before an access and tested after it.
double (*g_pfnDebugEvaluateCondition)(const uint8_t* condition, uint32_t length) = nullptr;
void (*g_pfnDebugPauseLoop)() = nullptr;
void (*g_pfnProfilerSetPaused)(bool paused) = nullptr;

namespace {

CObjectBase* g_SavedElementContainer = nullptr;

// A breakpoint with no slot, no condition or no evaluator counts as hit. A condition that raises
// an error also stops, and the error flag is cleared so that the running code does not see it. A
// result of 1 stops, 0.5 does not.
bool BreakpointHit(const uint32_t* address) {
  const VMBreakpoint* slot = VM_FindBreakpoint(address);
  if (!slot || !slot->condition || !g_pfnDebugEvaluateCondition) return true;
  const double value = g_pfnDebugEvaluateCondition(slot->condition, slot->conditionLength);
  const bool failed = g_VMErrorOccurred;
  g_VMErrorOccurred = 0;
  return failed || value > 0.5;
}

uint8_t* Breakpoint(uint8_t* sp, VMFrame* frame, bool viaPopNull) {
  const uint32_t* address = frame->pLevel->pBuffer->m_pWords + (frame->pLevel->pc - 4) / 4;
  const bool hit = BreakpointHit(address);
  if (hit && g_pfnProfilerSetPaused) g_pfnProfilerSetPaused(true);
  // On entry pc is already one word past the break. Stepping back makes the fetch below reread
  // that same word once VM_RemoveBreakpoints has run.
  if (viaPopNull) frame->pLevel->pc -= 4;
  VM_RemoveBreakpoints();
  if (hit && g_DebuggerConnected.load(std::memory_order_relaxed) && g_pfnDebugPauseLoop) g_pfnDebugPauseLoop();
  // The replaced instruction runs now; a break word that no breakpoint replaced is stepped over.
  const int32_t pc = frame->pLevel->pc;
  const uint32_t word = frame->pLevel->pBuffer->m_pWords[pc / 4];
  frame->pLevel->currentPc = pc;
  // pc moves past the whole instruction before its handler runs, so a handler that sets pc itself
  // is not overwritten afterwards.
  frame->pLevel->pc = pc + int32_t(Instr_Length(word));
  g_pCurrentFrame = frame;
  if (word != BREAKPOINT_WORD && word != 0xFF0F0000u)
    sp = g_VMHandlerTable[Instr_Opcode(word)](word, sp, frame->pLevel->pBuffer->m_pWords + pc / 4 + 1, frame);
  if (!g_VMBreakpointsDisabled) VM_ApplyBreakpoints();
  return sp;
}

void RaiseIndexError() {
  g_IndexError.flag = 0;
  Foundation_RaiseError("Variable Index [%d] out of range [%d]", g_IndexError.index, g_IndexError.bound);
}

// The cell a container item stands for: the item itself, or the cell its element reference names
// (null, reported, when that is no longer a cell of the array).
RValue* ContainerCell(RValue* item) {
  if ((item->kind & KIND_MASK) != VALUE_PTR) return item;
  RValue* cell = ElementRef_Cell(item);
  if (!cell) Foundation_RaiseError("Array setup incorrect");
  return cell;
}

// Pops a 4-byte index and replaces the 16-byte item under it with the element. The result is built
// in a local because the item may hold the array being read, so it is freed only after the read.
// The index error is raised last, when the stack is already in its final shape.
uint8_t* ReadElement(uint8_t* sp, VMFrame* frame) {
  const int32_t index = StackRead<int32_t>(sp);
  sp += 4;
  RValue* item = StackValue(sp);
  const bool isRef = (item->kind & KIND_MASK) == VALUE_PTR;
  RValue* cell = ContainerCell(item);
  if (!cell) return sp;
  RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_IndexError.flag = 0;
  const bool read = RValue_GetIndexed(&result, cell, frame->pLevel->pSelf, index, false, false);
  if (!isRef) RValue_Free(item);
  *item = result;
  if (!read && g_IndexError.flag) RaiseIndexError();
  return sp;
}

// The stack holds the index at sp, the element reference at sp + 4 and the value at sp + 20, so 4
// + 16 + 16 = 36 bytes are popped, also when the reference is refused.
uint8_t* WriteElement(uint8_t* sp, VMFrame* frame) {
  const int32_t index = StackRead<int32_t>(sp);
  RValue* ref = StackValue(sp + 4);
  RValue* value = StackValue(sp + 20);
  RValue* cell = (ref->kind & KIND_MASK) == VALUE_PTR ? ElementRef_Cell(ref) : nullptr;
  if (!cell) {
    Foundation_RaiseError("Array setup incorrect");
  } else {
    CObjectBase* container = g_CurrentElementContainer;
    const bool root = container && g_GCEnabled;
    // The container stays rooted while the write runs, so a collection during it cannot free the
    // array that cell points into.
    if (root) GC_PushRoot(container);
    g_IndexError.flag = 0;
    RValue_SetIndexed(cell, value, frame->pLevel->pSelf, index);
    if (root) GC_PopRoots(1);
  }
  g_CurrentElementContainer = nullptr;
  RValue_SetUndefined(value);
  if (g_IndexError.flag) RaiseIndexError();
  return sp + 36;
}

// Makes sure cell n exists: the length grows to include it, the capacity to that or, past 16
// cells, half as much again as it was (appending one element at a time must not copy the array
// each time), as element writes grow arrays.
bool IncludeIndex(ArrayRef* a, int32_t n) {
  if (n < a->m_Length) return a->m_Items != nullptr;
  // 64-bit arithmetic keeps n + 1 from overflowing. With capacity 16, n = 16 needs 17 cells and
  // gets 24; with capacity 8, n = 8 gets exactly 9. Growth within the capacity changes m_Length
  // alone, so spare cells must already hold valid values.
  const int64_t length = int64_t(n) + 1;
  if (length > a->m_Capacity) {
    if (length > ARRAY_MAX_CELLS) return false;
    const int64_t half = a->m_Capacity >= 16 ? int64_t(a->m_Capacity) * 3 / 2 : 0;
    const int64_t capacity = half > length ? std::min<int64_t>(half, ARRAY_MAX_CELLS) : length;
    auto* items = static_cast<RValue*>(KV_REALLOC(a->m_Items, size_t(capacity) * sizeof(RValue)));
    if (!items) return false;
    memset(items + a->m_Capacity, 0, size_t(capacity - a->m_Capacity) * sizeof(RValue));
    a->m_Items = items;
    a->m_Capacity = int32_t(capacity);
  }
  a->m_Length = int32_t(length);
  return true;
}

// Pops index n and turns the item below into a reference to cell n, growing the array if needed. A
// cell that holds no array is given a new one, so the next level can index into it. The reference
// keeps the array object and n, not an address, because a later reallocation would move the cells.
uint8_t* ElementReference(uint8_t* sp, VMFrame* frame) {
  const int32_t n = StackRead<int32_t>(sp);
  sp += 4;
  RValue* item = StackValue(sp);
  RValue* cell = ContainerCell(item);
  if (!cell) return sp;
  if ((cell->kind & KIND_MASK) != VALUE_ARRAY || !cell->pArray) {
    Foundation_RaiseError("variable is not an array");
    return sp;
  }
  ArrayRef* a = cell->pArray;
  ArrayRef_ClaimOwner(a);
  if (n < 0 || !IncludeIndex(a, n)) {
    Foundation_RaiseError("Variable Index [%d] out of range [%d]", n, a->m_Length);
    return sp;
  }
  RValue* element = &a->m_Items[n];
  if ((element->kind & KIND_MASK) != VALUE_ARRAY || !element->pArray) {
    RValue_SetUndefined(element);
    element->pArray = ArrayRef_New();
    element->kind = VALUE_ARRAY;
    GC_WriteBarrier(a->m_pObject, element->pArray->m_pObject);
  }
  ElementRef_Make(item, a->m_pObject, n);
  return sp;
}

}  // namespace

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame, bool viaPopNull) {
  switch (Instr_Immediate(word)) {
    case 0: return Breakpoint(sp, frame, viaPopNull);
    // Checks the index in place and leaves it on the stack for the code that follows.
    case -1: {
      const int32_t index = StackRead<int32_t>(sp);
      if (index < 0) VM_Error(frame, "Array index must be positive");
      else if (index >= ARRAY_INDEX_LIMIT) VM_Error(frame, "Array index must be < %d", ARRAY_INDEX_LIMIT);
      return sp;
    }
    case -2: return ReadElement(sp, frame);
    case -3: return WriteElement(sp, frame);
    case -4: return ElementReference(sp, frame);
    case -5:
      g_ArrayOwner = int64_t(StackRead<int32_t>(sp));
      return sp + 4;
    // Pushes 1 if the function's statics already have the marker slot that case -7 writes, else 0.
    case -6: {
      CObjectBase* statics = VM_StaticStruct(frame, true);
      sp -= 4;
      StackWrite<int32_t>(sp, statics && statics->FindSlot(STATIC_MARKER_ID) ? 1 : 0);
      return sp;
    }
    case -7:
      if (CObjectBase* statics = VM_StaticStruct(frame, true)) {
        RValue one{{.val = 1.0}, 0, VALUE_REAL};
        COPY_RValue(statics->FindOrAllocSlot(STATIC_MARKER_ID), &one);
      }
      return sp;
    // One container is held, so a second save before case -9 replaces the first.
    case -8: g_SavedElementContainer = g_CurrentElementContainer; return sp;
    case -9:
      g_CurrentElementContainer = g_SavedElementContainer;
      g_SavedElementContainer = nullptr;
      return sp;
    case -10: {
      const RValue* v = StackValue(sp);
      const uint32_t kind = v->kind & KIND_MASK;
      sp -= 4;
      StackWrite<int32_t>(sp, kind == VALUE_UNDEFINED || (kind == VALUE_PTR && !v->ptr));
      return sp;
    }
    // The operand packs a type in the top byte and an index in the low 24 bits: 0x05000007 gives
    // type REFID_OBJECT + 5 and index 7. Types 14 and 15 are mapped by hand because they do not
    // follow that sum.
    case -11: {
      const uint32_t w = operand ? *operand : 0;
      const uint32_t t = w >> 24;
      const uint32_t typeId = t == 14 ? REFID_INSTANCE : t == 15 ? REFID_PARTICLE_SYSTEM_INSTANCE : REFID_OBJECT + t;
      return PushValue<int64_t>(sp, VALUE_REF, MakeReferenceHandle(typeId, int32_t(w & 0xFFFFFF)));
    }
    default: VM_Error(frame, "Unhandled break instruction %08x", word & 0xFFFF); return sp;
  }
}

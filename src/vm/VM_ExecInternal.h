// What the run loops, the stack pool and the call levels share inside the interpreter core: the
// stack block's top and growth, the one walk over a frame's call records, and entering and
// leaving a call level. Entry and exit are inline so that the run loop's direct call and return
// cost no native call. Not for use outside src/vm.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "vm/Code_Main.h"
#include "vm/VMDispatch.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"

// ---- Stack blocks (VM_StackPool.cpp) ----

inline uint8_t* VM_BlockTop(const VMFrame* frame) { return frame->pStack + frame->stackSize; }
// A stack block goes back to the pool when it is a page, else to the memory manager.
void VM_ReleaseStackBlock(uint8_t* block);
// Moves the frame to a block at least `amount` bytes larger (twice its size when that is more)
// with the same distances from its top; the moved top, or null (and the frame stopped) when no
// memory could be had.
uint8_t* VM_GrowStack(VMFrame* frame, uint8_t* sp, int32_t amount);

// ---- What the frame reads through its code ----

inline const uint32_t* VM_FrameWords(const VMFrame* frame) { return frame->pLevel->pBuffer->m_pWords; }
inline const char* VM_FrameName(const VMFrame* frame) { return frame->pLevel->pCode ? frame->pLevel->pCode->m_pName : nullptr; }
inline const char* VM_FrameSource(const VMFrame* frame) {
  return frame->pLevel->pCode ? frame->pLevel->pCode->m_pFrameSource : nullptr;
}
inline VMBuffer* VM_FrameLineTable(const VMFrame* frame) {
  return frame->pLevel->pCode ? frame->pLevel->pCode->m_pLineTable : nullptr;
}

// ---- Call records ----

// A record whose sentinel is wrong: the frame's call levels cannot be trusted. The frame is left
// with no call records (so that nothing walks them again while the run unwinds) and the process
// ends as on a fatal error, with the message on the console and status 1.
[[noreturn, gnu::cold]] void VM_BadCallRecord(VMFrame* frame);

inline VMCallRecord* VM_CheckedRecord(VMFrame* frame, VMCallRecord* record) {
  if (record && record->sentinel != VM_CALL_SENTINEL) [[unlikely]]
    VM_BadCallRecord(frame);
  return record;
}

// The record of the level that called `record`'s level (not checked), or null at the run's first
// record.
inline VMCallRecord* VM_CallerOf(const VMFrame* frame, const VMCallRecord* record) {
  return record->pCaller;
}

// Visits the frame's call records from the current level outward to the run's first record, each
// checked before it is visited; stops early when visit answers false.
template <class Visit>
inline void VM_ForEachCallRecord(VMFrame* frame, Visit visit) {
  for (VMCallRecord* record = VM_CheckedRecord(frame, frame->pLevel->pCallRecord); record;
       record = VM_CheckedRecord(frame, VM_CallerOf(frame, record)))
    if (!visit(record)) return;
}

// Try records left on the run's call records (a try at the first level, or levels a captured
// error did not pop) go with the run.
void VM_FreeRunTryRecords(VMFrame* frame);

// ---- With records ----

// The word on top of a with record over three instances or more (the array form).
constexpr uint64_t VM_WITH_ARRAY_MARK = ~uint64_t(0);

// The array form's instance arrays are noted with their frame and their record's distance from
// the block's top, so that a record the stack drops without running its end (a throw caught
// outside the with, a run that ends inside one) does not lose its array.
void VM_NoteWithArray(const VMFrame* frame, const uint8_t* record, CObjectBase** array);
// The with statement's end: the array is freed and forgotten.
void VM_FreeWithArray(CObjectBase** array);
// Frees the frame's arrays whose records lie deeper than `depth` bytes below its block's top
// (-1: all of them).
void VM_FreeDroppedWithArrays(const VMFrame* frame, int64_t depth);

// ---- Locals in stack slots ----
//
// A call level of code with locals, given no locals object, keeps the locals that its dispatch
// entries name (VMBuffer::m_pSlotIds) in 16-byte slots directly below its call record, unset at
// entry, so that reads and stores are indexed moves. The level's value stack starts below them.
// Whatever needs a real "Locals" object (a general access, a store with an index, a value the
// short paths do not copy) gets one from VM_FrameLocals, which moves the slots' values into it;
// the slots are then all unset and the level runs on the object.

inline RValue* VM_Slots(const VMFrame* frame) {
  return reinterpret_cast<RValue*>(frame->pLevel->pCallRecord) - frame->pLevel->slotCount;
}
inline uint8_t* VM_LevelBase(const VMFrame* frame) { return reinterpret_cast<uint8_t*>(VM_Slots(frame)); }

// The slots a level of the code gets when no locals object is given: none when the code has no
// locals, must make no object or keep it, or while the debugger link runs (its view is the object).
inline int32_t VM_SlotsFor(const CCode* code) {
  if (code->m_LocalsCount <= 0 || (code->m_Flags & (CODE_FLAG_NO_LOCALS | CODE_FLAG_KEEP_LOCALS)) ||
      g_VMDebuggerLinkActive)
    return 0;
  return code->m_pCode->m_SlotCount;
}

// Whether `slots` slots fit below the record with the usual room to spare.
inline bool VM_SlotsFit(const VMFrame* frame, const void* record, int32_t slots) {
  return static_cast<const uint8_t*>(record) - frame->pStack >= int64_t(slots) * 16 + VM_STACK_LOW;
}

// An unset slot is known by its kind word alone.
inline void VM_ClearSlots(RValue* slots, int32_t count) {
  if (count <= 0) return;
  // Most functions have a local or two: the first goes without the loop.
  slots[0].kind = VALUE_UNSET;
  for (int32_t i = 1; i < count; ++i) slots[i].kind = VALUE_UNSET;
}

// Drops the reference a slot holds; a sole array (ARRAY_FLAG_SOLE) gives its items back.
inline void VM_ReleaseSlot(RValue* slot) {
  if (!KindIsRefCounted(slot->kind)) return;
  if ((slot->kind & KIND_MASK) == VALUE_ARRAY && slot->pArray && (slot->pArray->m_Flags & ARRAY_FLAG_SOLE)) [[unlikely]]
    ArrayRef_ReleaseSole(slot->pArray);
  RValue_Free(slot);
}

// Drops the references the slots hold.
inline void VM_ReleaseSlots(RValue* slots, int32_t count) {
  if (count == 1) {
    VM_ReleaseSlot(slots);
    return;
  }
  for (int32_t i = 0; i < count; ++i) VM_ReleaseSlot(&slots[i]);
}

// The locals object of the running level, made from its slots when it keeps its locals there;
// null when the level has none.
CObjectBase* VM_FrameLocals(VMFrame* frame);
// Releases what the run's call levels hold when it ends with levels still entered (an exception
// leaving it): the slots of every level and the arguments of every level after the first.
void VM_ReleaseRunLevels(VMFrame* frame);

// ---- Built-in calls ----

// The pre-decoded call of the built-in at `index` with argc arguments at sp (all on the level's
// stack): as the call handler makes it, for the plain run loop's inline case. Returns the top
// with the result in place of the arguments.
uint8_t* VM_CallBuiltinDirect(int32_t index, int32_t argc, uint8_t* sp, VMFrame* frame);

// ---- Call levels ----

inline void VM_SetUndefined(RValue* v) { *v = RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// A locals object that belonged to its call: recycled at once, the collector told first.
inline void VM_ForgetLocals(CObjectBase* locals) {
  if (g_GCEnabled && locals->m_Generation >= 0) GC_ForgetNewObject(locals);
  CObjectBase::Recycle(locals, false);
}

// Switches the frame to the start of the code, its prepared entries included.
[[gnu::always_inline]] inline void VM_EnterCode(VMFrame* frame, CCode* code) {
  VMBuffer* buffer = code->m_pCode;
  buffer->Prepare();
  frame->pLevel->pCode = code;
  frame->pLevel->pBuffer = buffer;
  frame->pLevel->codeLength = buffer->m_Length;
  const int32_t pc = code->m_StartOffset;
  frame->pLevel->pc = pc;
  frame->pLevel->pOps = buffer->m_pOps;
  frame->pLevel->nextIndex = buffer->m_pIndexMap[pc >> 2];
}

// The current self as the globals that handlers read know it, with the array owner that their
// writes claim arrays for (an explicit owner set inside a level does not outlive it). Two plain
// stores: cheaper than testing whether they changed.
[[gnu::always_inline]] inline void VM_SyncSelf(CObjectBase* self) {
  g_pCurrentSelf = self;
  g_ArrayOwner = ArrayOwnerOf(self);
}

// Enters the code as a new call level whose argCount arguments lie at sp (the checks, the stack
// room and the missing arguments are the caller's); returns the callee's stack top.
[[gnu::always_inline]] inline uint8_t* VM_EnterScript(VMFrame* frame, CCode* code, int32_t argCount, uint8_t* sp,
                                                      CObjectBase* locals) {
  VMCallRecord* record = reinterpret_cast<VMCallRecord*>(sp) - 1;
  record->sentinel = VM_CALL_SENTINEL;
  record->unused = 0;
  record->pTryRecords = nullptr;
  record->pReturnOp = nullptr;  // the caller's level holds its position
  // The caller's state stays where it is, in its own record; the callee starts with its self
  // and other and runs in the new record.
  VMLevel* const caller = frame->pLevel;
  record->pCaller = caller->pCallRecord;
  VMLevel* const level = &record->level;
  level->pSelf = caller->pSelf;
  level->pOther = caller->pOther;
  level->currentPc = caller->currentPc;
  frame->pLevel = level;

  VM_EnterCode(frame, code);
  frame->pLevel->pCallRecord = record;
  frame->pLevel->pArgs = reinterpret_cast<RValue*>(sp);
  frame->pLevel->argCount = argCount;
  g_pArgs = frame->pLevel->pArgs;
  g_ArgCount = argCount;
  VM_SyncSelf(frame->pLevel->pSelf);

  int32_t slots = 0;
  if (code->m_Flags & CODE_FLAG_NO_LOCALS) {
    frame->pLevel->pLocals = nullptr;
    frame->pLevel->localsOwnedByCaller = 1;
  } else if (locals) {
    frame->pLevel->pLocals = locals;
    frame->pLevel->localsOwnedByCaller = 1;
  } else if ((slots = VM_SlotsFor(code)) > 0 && VM_SlotsFit(frame, record, slots)) {
    frame->pLevel->pLocals = nullptr;
    frame->pLevel->localsOwnedByCaller = 0;
    VM_ClearSlots(reinterpret_cast<RValue*>(record) - slots, slots);
  } else {
    slots = 0;
    frame->pLevel->pLocals = code->m_LocalsCount > 0 ? Locals_Create(code->m_LocalsCount) : nullptr;
    frame->pLevel->localsOwnedByCaller = 0;
  }
  frame->pLevel->slotCount = slots;
  frame->pLevel->exitWork = 1;

  ++frame->callDepth;
  if (g_VMProfilerOn && g_pfnProfilerPush) [[unlikely]]
    g_pfnProfilerPush(1, code->m_Index);
  return reinterpret_cast<uint8_t*>(reinterpret_cast<RValue*>(record) - slots);
}

// Releases string and array arguments, each left undefined; the other slots are dead and stay
// as they are.
inline bool VM_IsCountedArgument(const RValue* a) {
  const uint32_t kind = a->kind & KIND_MASK;
  return kind == VALUE_STRING || kind == VALUE_ARRAY;
}
[[gnu::always_inline]] inline void VM_ReleaseArguments(RValue* args, int32_t count) {
  // Most calls pass one argument: no loop for it.
  if (count == 1) [[likely]] {
    if (VM_IsCountedArgument(args)) [[unlikely]] {
      RValue_Free(args);
      VM_SetUndefined(args);
    }
    return;
  }
  for (RValue* a = args; a != args + count; ++a) {
    if (VM_IsCountedArgument(a)) [[unlikely]] {
      RValue_Free(a);
      VM_SetUndefined(a);
    }
  }
}

// A level the run loop entered inline leaves its caller's position in its record: written into
// the caller's level when the level is left by any other way than the loop's inline return,
// whose caller goes on from the record.
[[gnu::always_inline]] inline void VM_PlaceCaller(VMCallRecord* record) {
  if (const VMOpEntry* next = record->pReturnOp) {
    VMLevel* const caller = &record->pCaller->level;
    caller->pc = next->pc;
    caller->nextIndex = int32_t(next - caller->pOps);
    caller->currentPc = next[-1].pc;
  }
}

// Returns to the caller of a level whose exit has no work of its own (VMLevel::exitWork clear):
// the frame points at the caller's level again and the callee's arguments are released; returns the
// caller's top as it was before the arguments. The plain run loop's own return leaves the
// argument globals as they are (`syncArguments` false): it sets them before it calls native code;
// and the level it leaves that way was entered with no profiler on and ran no native code that
// could have turned one on, so there is no profiler block to close either.
template <bool syncArguments = true>
[[gnu::always_inline]] inline uint8_t* VM_RestoreCallerOnly(VMFrame* frame, VMCallRecord* record) {
  if constexpr (syncArguments) {
    if (g_VMProfilerOn && g_pfnProfilerPop) [[unlikely]]
      g_pfnProfilerPop();
  }
  // The arguments lie right after the record (the level's pArgs says the same). The level is
  // read where it lives, in the record, rather than through the frame's pointer to it.
  RValue* const args = reinterpret_cast<RValue*>(record + 1);
  const int32_t argCount = record->level.argCount;
  // The caller's level is as it left it, in its record.
  VMLevel* const caller = &record->pCaller->level;
  frame->pLevel = caller;
  VM_ReleaseArguments(args, argCount);
  if constexpr (syncArguments) {
    g_pArgs = caller->pArgs;
    g_ArgCount = caller->argCount;
  }
  VM_SyncSelf(caller->pSelf);
  return reinterpret_cast<uint8_t*>(args + argCount);
}

// Leaves a call level that has a caller (the record, already checked, holds a code): frees the
// level's locals object or slots and its try records, goes back to the caller's level (where it
// goes on included) and releases the callee's arguments; returns the caller's top as it was
// before the arguments.
// `slots` is the level's slots while they hold its locals, else null (a level whose locals moved
// into an object has every slot unset).
[[gnu::always_inline]] inline uint8_t* VM_RestoreCaller(VMFrame* frame, VMCallRecord* record, RValue* slots) {
  if (frame->pLevel->pLocals && !frame->pLevel->localsOwnedByCaller) [[unlikely]]
    VM_ForgetLocals(frame->pLevel->pLocals);
  if (slots) VM_ReleaseSlots(slots, frame->pLevel->slotCount);
  if (record->pTryRecords) [[unlikely]] {
    VM_FreeTryRecords(record->pTryRecords);
    record->pTryRecords = nullptr;
  }
  VM_PlaceCaller(record);
  return VM_RestoreCallerOnly(frame, record);
}

// Leaves a call level as VM_RestoreCaller does, the frame then at the caller's next instruction.
[[gnu::always_inline]] inline uint8_t* VM_LeaveCallLevel(VMFrame* frame, VMCallRecord* record) {
  return VM_RestoreCaller(frame, record, frame->pLevel->slotCount ? VM_Slots(frame) : nullptr);
}

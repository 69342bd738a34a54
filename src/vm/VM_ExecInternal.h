// What the run loops, the stack pool and the call levels share inside the interpreter core: the
// stack block's top and growth, the one walk over a frame's call records, and entering and
// leaving a call level. Entry and exit are inline so that the run loop's direct call and return
// cost no native call. Not for use outside src/vm.
#pragma once
#include <cstdint>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "vm/Code_Main.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"

// ---- Stack blocks (VM_StackPool.cpp) ----

inline uint8_t* VM_BlockTop(const VMFrame* frame) { return frame->pStack + frame->stackSize; }
// A stack block goes back to the pool when it is a page, else to the memory manager.
void VM_ReleaseStackBlock(uint8_t* block);
// Moves the frame to a block `amount` bytes larger with the same distances from its top; the
// moved top, or null (and the frame stopped) when no memory could be had.
uint8_t* VM_GrowStack(VMFrame* frame, uint8_t* sp, int32_t amount);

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
// record. Records keep their caller as a distance from the block's top: the block may move.
inline VMCallRecord* VM_CallerOf(const VMFrame* frame, const VMCallRecord* record) {
  return record->callerRecord < 0 ? nullptr
                                  : reinterpret_cast<VMCallRecord*>(VM_BlockTop(frame) - record->callerRecord);
}

// Visits the frame's call records from the current level outward to the run's first record, each
// checked before it is visited; stops early when visit answers false.
template <class Visit>
inline void VM_ForEachCallRecord(VMFrame* frame, Visit visit) {
  for (VMCallRecord* record = VM_CheckedRecord(frame, frame->pCallRecord); record;
       record = VM_CheckedRecord(frame, VM_CallerOf(frame, record)))
    if (!visit(record)) return;
}

// Try records left on the run's call records (a try at the first level, or levels a captured
// error did not pop) go with the run.
void VM_FreeRunTryRecords(VMFrame* frame);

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
  frame->pCode = code;
  frame->pBuffer = buffer;
  frame->pWords = buffer->m_pWords;
  frame->codeLength = buffer->m_Length;
  frame->pLineTable = code->m_pLineTable;
  frame->pSource = code->m_pFrameSource;
  frame->pName = code->m_pName;
  frame->pc = code->m_StartOffset;
  buffer->Prepare();
  frame->pHandlers = buffer->m_pHandlers;
  frame->pIndexMap = buffer->m_pIndexMap;
  frame->pOps = buffer->m_pOps;
  frame->nextIndex = frame->pIndexMap[frame->pc >> 2];
}

// Enters the code as a new call level whose argCount arguments lie at sp (the checks, the stack
// room and the missing arguments are the caller's); returns the callee's stack top.
[[gnu::always_inline]] inline uint8_t* VM_EnterScript(VMFrame* frame, CCode* code, int32_t argCount, uint8_t* sp,
                                                      CObjectBase* locals) {
  uint8_t* const top = VM_BlockTop(frame);
  VMCallRecord* record = reinterpret_cast<VMCallRecord*>(sp) - 1;
  *record = VMCallRecord{
      VM_CALL_SENTINEL,
      frame->pc,
      frame->argCount,
      int32_t(top - reinterpret_cast<uint8_t*>(frame->pCallRecord)),
      frame->localsOwnedByCaller,
      int32_t(top - reinterpret_cast<uint8_t*>(frame->pArgs)),
      frame->pSelf,
      frame->pOther,
      frame->pCode,
      frame->pBuffer,
      frame->pLineTable,
      frame->pSource,
      frame->pName,
      nullptr,
      frame->pLocals,
      frame->pWords,
      frame->codeLength,
      frame->nextIndex,
      frame->currentPc,
  };

  VM_EnterCode(frame, code);
  frame->pCallRecord = record;
  frame->pArgs = reinterpret_cast<RValue*>(sp);
  frame->argCount = argCount;
  g_pArgs = frame->pArgs;
  g_ArgCount = argCount;
  g_pCurrentSelf = frame->pSelf;
  g_ArrayOwner = ArrayOwnerOf(frame->pSelf);

  if (code->m_Flags & CODE_FLAG_NO_LOCALS) {
    frame->pLocals = nullptr;
    frame->localsOwnedByCaller = 1;
  } else if (locals) {
    frame->pLocals = locals;
    frame->localsOwnedByCaller = 1;
  } else {
    frame->pLocals = code->m_LocalsCount > 0 ? Locals_Create(code->m_LocalsCount) : nullptr;
    frame->localsOwnedByCaller = 0;
  }

  ++frame->callDepth;
  if (g_VMProfilerOn && g_pfnProfilerPush) [[unlikely]]
    g_pfnProfilerPush(1, code->m_Index);
  return reinterpret_cast<uint8_t*>(record);
}

// Releases string and array arguments and leaves every slot undefined.
[[gnu::always_inline]] inline void VM_ReleaseArguments(RValue* args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t kind = args[i].kind & KIND_MASK;
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) RValue_Free(&args[i]);
    VM_SetUndefined(&args[i]);
  }
}

// Leaves a call level that has a caller (the record, already checked, holds a code): restores
// the caller and releases the callee's arguments; returns the caller's top as it was before the
// arguments.
[[gnu::always_inline]] inline uint8_t* VM_LeaveCallLevel(VMFrame* frame, VMCallRecord* record) {
  if (g_VMProfilerOn && g_pfnProfilerPop) [[unlikely]]
    g_pfnProfilerPop();

  RValue* const args = frame->pArgs;
  const int32_t argCount = frame->argCount;
  if (frame->pLocals && !frame->localsOwnedByCaller) VM_ForgetLocals(frame->pLocals);

  uint8_t* const top = VM_BlockTop(frame);
  frame->pSelf = record->pCallerSelf;
  frame->pOther = record->pCallerOther;
  frame->pCode = record->pCallerCode;
  frame->pBuffer = record->pCallerBuffer;
  frame->pWords = record->pCallerWords;
  frame->codeLength = record->callerCodeLength;
  frame->pLineTable = record->pCallerLineTable;
  frame->pSource = record->pCallerSource;
  frame->pName = record->pCallerName;
  frame->pc = record->callerPc;
  frame->currentPc = record->callerCurrentPc;
  frame->pCallRecord = VM_CallerOf(frame, record);
  frame->pLocals = record->pCallerLocals;
  frame->localsOwnedByCaller = record->callerLocalsOwned;
  frame->pBuffer->Prepare();
  frame->pHandlers = frame->pBuffer->m_pHandlers;
  frame->pIndexMap = frame->pBuffer->m_pIndexMap;
  frame->pOps = frame->pBuffer->m_pOps;
  frame->nextIndex = record->callerNextIndex;
  if (record->pTryRecords) [[unlikely]] {
    VM_FreeTryRecords(record->pTryRecords);
    record->pTryRecords = nullptr;
  }

  VM_ReleaseArguments(args, argCount);
  frame->pArgs = reinterpret_cast<RValue*>(top - record->callerArgs);
  frame->argCount = record->callerArgCount;
  g_pArgs = frame->pArgs;
  g_ArgCount = frame->argCount;
  g_pCurrentSelf = frame->pSelf;
  g_ArrayOwner = ArrayOwnerOf(frame->pSelf);
  return reinterpret_cast<uint8_t*>(args + argCount);
}

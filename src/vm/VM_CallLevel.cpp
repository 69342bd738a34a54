// Call levels: entering a script as a new level of the running frame, leaving one without a
// value, the walk over a frame's call records and what it finds (try blocks, a broken record),
// and the locals objects of calls.
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"
#include "vm/VM_ExecInternal.h"

void VM_BadCallRecord(VMFrame* frame) {
  frame->pLevel->pCallRecord = nullptr;
  frame->callDepth = 0;
  KV_LOG("VM call record corrupt: sentinel is not 0x%08X\n", VM_CALL_SENTINEL);
  VM_Exit(1);
}

int32_t VM_CallerPc(const VMCallRecord* record) {
  if (record->pReturnOp) return record->pReturnOp[-1].pc;
  return record->pCaller->level.currentPc;
}

void VM_FreeRunTryRecords(VMFrame* frame) {
  if (!frame->pStack) return;
  VM_ForEachCallRecord(frame, [](VMCallRecord* record) {
    VM_FreeTryRecords(record->pTryRecords);
    record->pTryRecords = nullptr;
    return true;
  });
}

void VM_ReleaseRunLevels(VMFrame* frame) {
  if (!frame->pStack) return;
  VM_ForEachCallRecord(frame, [&](VMCallRecord* record) {
    const VMLevel& level = record->level;
    VM_ReleaseSlots(reinterpret_cast<RValue*>(record) - level.slotCount, level.slotCount);
    VM_ClearSlots(reinterpret_cast<RValue*>(record) - level.slotCount, level.slotCount);
    // The run's own arguments are its caller's; every later level's were pushed with their
    // references.
    if (record->pCaller) VM_ReleaseArguments(level.pArgs, level.argCount);
    return true;
  });
  frame->pLevel->slotCount = 0;
}

CObjectBase* VM_FrameLocals(VMFrame* frame) {
  if (frame->pLevel->pLocals || frame->pLevel->slotCount == 0) return frame->pLevel->pLocals;
  CObjectBase* locals = Locals_Create(frame->pLevel->pCode->m_LocalsCount);
  RValue* slots = VM_Slots(frame);
  const int32_t* ids = frame->pLevel->pBuffer->m_pSlotIds;
  for (int32_t i = 0; i < frame->pLevel->slotCount; ++i) {
    RValue& slot = slots[i];
    if ((slot.kind & KIND_MASK) == VALUE_UNSET) continue;
    // The value moves with its reference; the collector learns of the new holder.
    RValue* cell = locals->FindOrAllocSlot(ids[i]);
    if (cell) {
      *cell = slot;
      if ((slot.kind & KIND_MASK) == VALUE_OBJECT && slot.pObj) GC_WriteBarrier(locals, slot.pObj);
      else if ((slot.kind & KIND_MASK) == VALUE_ARRAY && slot.pArray) {
        // In the object, the array may be read whole by anything that reaches the object.
        slot.pArray->m_Flags &= uint8_t(~ARRAY_FLAG_SOLE);
        GC_WriteBarrier(locals, slot.pArray->m_pObject);
      }
    } else {
      RValue_Free(&slot);
    }
    slot = RValue{{.v64 = 0}, 0, VALUE_UNSET};
  }
  frame->pLevel->pLocals = locals;
  frame->pLevel->localsOwnedByCaller = 0;
  return locals;
}

bool VM_IsTryActive() {
  for (VMFrame* frame = g_pCurrentFrame; frame; frame = frame->pOlder) {
    bool active = false;
    int32_t level = 0;
    VM_ForEachCallRecord(frame, [&](const VMCallRecord* record) {
      const VMTryRecord* t = record->pTryRecords;
      active = t && (t->catchAddress != -1 || t->finallyAddress != -1);
      return !active && ++level <= frame->callDepth;
    });
    if (active) return true;
  }
  return false;
}

uint8_t* VM_CallScript(CScript* script, int32_t argCount, uint8_t* sp, VMFrame* frame, CObjectBase* locals) {
  if (!script) {
    VM_Error(frame, "call to non-existent script\n");
    return sp;
  }
  CCode* const code = script->m_pCode;
  if (!code || !code->m_pCode) {
    sp -= sizeof(RValue);
    VM_SetUndefined(reinterpret_cast<RValue*>(sp));
    return sp;
  }
  if (g_VMTrace) KV_LOG("script call = %s\n", code->m_pName ? code->m_pName : "");
  if ((code->m_Flags & CODE_FLAG_CONSTRUCTOR) && g_VMPendingNew <= 0)
    Foundation_RaiseError("calling a constructor directly - constructors should only be called using new");

  // Arguments the code declares but the call did not pass are undefined: they go below the
  // passed ones, so the stack must have room for them as well as for the record. The declared
  // count comes from the file (up to 8,191).
  const int32_t missing = code->m_ArgumentCount - argCount;
  const uint8_t* before = sp;
  sp = missing > 0 ? VM_EnsureStackRoom(sp, frame, int64_t(missing) * int64_t(sizeof(RValue)))
                   : VM_EnsureStack(sp, frame, VM_STACK_GROWTH);
  if (!sp) return const_cast<uint8_t*>(before);

  if (missing > 0) {
    memmove(sp - missing * sizeof(RValue), sp, size_t(argCount) * sizeof(RValue));
    sp -= missing * sizeof(RValue);
    for (int32_t i = argCount; i < code->m_ArgumentCount; ++i) VM_SetUndefined(reinterpret_cast<RValue*>(sp) + i);
    argCount = code->m_ArgumentCount;
  }
  return VM_EnterScript(frame, code, argCount, sp, locals);
}

uint8_t* VM_PopCallLevel(VMFrame* frame) {
  VMCallRecord* record = VM_CheckedRecord(frame, frame->pLevel->pCallRecord);
  --frame->callDepth;
  if (!record->pCaller) return reinterpret_cast<uint8_t*>(record + 1);
  return VM_LeaveCallLevel(frame, record);
}

CObjectBase* Locals_Create(int32_t count) {
  CObjectBase* locals = CObjectBase::Alloc(uint32_t(count), VALUE_UNSET, OBJECT_KIND_STRUCT);
  locals->m_pClassName = "Locals";
  return locals;
}

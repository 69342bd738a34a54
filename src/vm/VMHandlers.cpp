#include "vm/VMHandlers.h"

#include "vm/VMStack.h"
#include "vm/VM_Error.h"

uint8_t* VM_NotBuilt(const char* name, uint8_t* sp, VMFrame* frame) {
  VM_Error(frame, "%s :: Execution Error - instruction form not supported", name);
  frame->pc = frame->codeLength;
  frame->callDepth = 0;
  return sp;
}

VM_HANDLER(DoNeg) { return VM_NotBuilt("DoNeg", sp, frame); }
VM_HANDLER(DoNot) { return VM_NotBuilt("DoNot", sp, frame); }
VM_HANDLER(DoDiv) { return VM_NotBuilt("DoDiv", sp, frame); }
VM_HANDLER(DoRem) { return VM_NotBuilt("DoRem", sp, frame); }
VM_HANDLER(DoMod) { return VM_NotBuilt("DoMod", sp, frame); }
VM_HANDLER(DoAnd) { return VM_NotBuilt("DoAnd", sp, frame); }
VM_HANDLER(DoOr) { return VM_NotBuilt("DoOr", sp, frame); }
VM_HANDLER(DoXor) { return VM_NotBuilt("DoXor", sp, frame); }
VM_HANDLER(DoShl) { return VM_NotBuilt("DoShl", sp, frame); }
VM_HANDLER(DoShr) { return VM_NotBuilt("DoShr", sp, frame); }
VM_HANDLER(DoCallBuiltin) { return VM_NotBuilt("DoCall", sp, frame); }
VM_HANDLER(DoWithBegin) { return VM_NotBuilt("DoWithBegin", sp, frame); }
VM_HANDLER(DoWithEnd) { return VM_NotBuilt("DoWithEnd", sp, frame); }

const VMHandler g_VMHandlerTable[OP_COUNT] = {
    Push,  DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, Pop,      DoDup,
    DoConv, DoMul,      DoDiv,        DoRem,         DoMod,           DoAdd,    DoSub,
    DoAnd, DoOr,        DoXor,        DoNeg,         DoNot,           DoShl,    DoShr,
    DoSet, DoBranch,    DoBranchTrue, DoBranchFalse, DoCall,          DoWithBegin, DoWithEnd,
    DoRet, DoExit,      DoPopNull,    DoPopNull,
};

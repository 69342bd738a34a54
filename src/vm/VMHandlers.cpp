/*
 * Binds opcode numbers to handler functions by position alone, so a new entry must go in at its
 * opcode's own index or later opcodes shift.
 */
#include "vm/VMHandlers.h"

#include "vm/VMStack.h"
#include "vm/VM_Error.h"

const VMHandler g_VMHandlerTable[OP_COUNT] = {
    Push,  DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, Pop,      DoDup,
    DoConv, DoMul,      DoDiv,        DoRem,         DoMod,           DoAdd,    DoSub,
    DoAnd, DoOr,        DoXor,        DoNeg,         DoNot,           DoShl,    DoShr,
    DoSet, DoBranch,    DoBranchTrue, DoBranchFalse, DoCall,          DoWithBegin, DoWithEnd,
    DoRet, DoExit,      DoPopNull,    DoPopNull,
};

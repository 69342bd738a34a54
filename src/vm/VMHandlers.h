// The instruction handlers and the table the pre-decoder and the debugging loop dispatch through.
#pragma once
#include <cstdint>

#include "vm/Bytecode.h"
#include "vm/VMBuffer.h"

#define VM_HANDLER(name) uint8_t* name(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame)

VM_HANDLER(Push);
VM_HANDLER(DoPushLocal);
VM_HANDLER(DoPushGlobal);
VM_HANDLER(DoPushBuiltin);
VM_HANDLER(DoPushImmediate);
VM_HANDLER(Pop);
VM_HANDLER(DoDup);
VM_HANDLER(DoConv);
VM_HANDLER(DoMul);
VM_HANDLER(DoDiv);
VM_HANDLER(DoRem);
VM_HANDLER(DoMod);
VM_HANDLER(DoAdd);
VM_HANDLER(DoSub);
VM_HANDLER(DoAnd);
VM_HANDLER(DoOr);
VM_HANDLER(DoXor);
VM_HANDLER(DoNeg);
VM_HANDLER(DoNot);
VM_HANDLER(DoShl);
VM_HANDLER(DoShr);
VM_HANDLER(DoSet);
VM_HANDLER(DoBranch);
VM_HANDLER(DoBranchTrue);
VM_HANDLER(DoBranchFalse);
VM_HANDLER(DoCall);
VM_HANDLER(DoWithBegin);
VM_HANDLER(DoWithEnd);
VM_HANDLER(DoRet);
VM_HANDLER(DoExit);
VM_HANDLER(DoPopNull);

// The pre-decoded forms.
VM_HANDLER(Pop_Local);
VM_HANDLER(DoConv_Int32ToVariable);
VM_HANDLER(DoCallBuiltin);
VM_HANDLER(DoCallScript);

// The break instruction's sub-operations; viaPopNull when DoPopNull handed the word over.
uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame, bool viaPopNull);

// By opcode number; slots 30 and 31 both hold DoPopNull, which hands break words to DoBreak.
extern const VMHandler g_VMHandlerTable[OP_COUNT];

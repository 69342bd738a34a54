// The plain run loop's dispatch: each prepared instruction also gets one byte naming the inline
// case that runs it, so the commonest instructions run without a call; every other instruction
// (and every case whose operands turn out to need the general rules) calls its prepared handler.
#pragma once
#include <cstdint>

enum VMFastOp : uint8_t {
  VMOP_HANDLER = 0,  // call the prepared handler
  VMOP_END,          // after the last instruction
  VMOP_PUSH4,        // int32, float or bool constant
  VMOP_PUSH8,        // double or int64 constant
  VMOP_PUSHIMM,      // the immediate as an int32
  VMOP_PUSHARG,      // a whole argument of the running call
  VMOP_PUSHLOC,
  VMOP_POPLOC,
  VMOP_CONVI2V,
  VMOP_ADD,
  VMOP_SUB,
  VMOP_MUL,
  VMOP_CMP,
  VMOP_B,
  VMOP_BT,
  VMOP_BF,
  VMOP_DUP,
  VMOP_POPZ,
  VMOP_COUNT,
};

// The dispatch byte for an instruction (operand null when it has none).
uint8_t VM_ChooseFastOp(uint32_t word, const uint32_t* operand);

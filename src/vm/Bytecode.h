// KVL instruction words: field layout, opcodes, type codes and widths, and the translation of
// the older opcode numbering (bytecode format 14 and below).
//
// An instruction is one 32-bit little-endian word, followed by one 4- or 8-byte operand when
// bit 30 is set; the operand's size comes from the first type code.
#pragma once
#include <cstdint>

enum VMOpcode : uint8_t {
  OP_PUSH = 0,
  OP_PUSHLOCAL = 1,
  OP_PUSHGLOBAL = 2,
  OP_PUSHBUILTIN = 3,
  OP_PUSHIMMEDIATE = 4,
  OP_POP = 5,
  OP_DUP = 6,
  OP_CONV = 7,
  OP_MUL = 8,
  OP_DIV = 9,
  OP_REM = 10,
  OP_MOD = 11,
  OP_ADD = 12,
  OP_SUB = 13,
  OP_AND = 14,
  OP_OR = 15,
  OP_XOR = 16,
  OP_NEG = 17,
  OP_NOT = 18,
  OP_SHL = 19,
  OP_SHR = 20,
  OP_SET = 21,
  OP_BRANCH = 22,
  OP_BRANCHTRUE = 23,
  OP_BRANCHFALSE = 24,
  OP_CALL = 25,
  OP_WITHBEGIN = 26,
  OP_WITHEND = 27,
  OP_RET = 28,
  OP_EXIT = 29,
  OP_POPNULL = 30,
  OP_BREAK = 31,
  OP_COUNT = 32,
};

enum VMType : uint8_t {
  VMT_DOUBLE = 0,
  VMT_FLOAT = 1,
  VMT_INT32 = 2,
  VMT_INT64 = 3,
  VMT_BOOL = 4,
  VMT_VARIABLE = 5,
  VMT_STRING = 6,
  VMT_DEBUGSTRING = 7,
  VMT_SPECIAL = 15,
};

// The break instruction in the code: opcode byte 0xFF, both types special, immediate 0.
constexpr uint32_t BREAKPOINT_WORD = 0xFFFF0000u;
constexpr uint32_t OPERAND_FLAG = 0x40000000u;

// Function indices of DoCall: built-ins below SCRIPT_BASE, scripts from SCRIPT_BASE, extension
// functions from EXTENSION_BASE on (extension function 0 is EXTENSION_BASE itself);
// SCRIPT_FROM_STACK takes the script from the call's first argument.
constexpr int32_t SCRIPT_BASE = 100000;
constexpr int32_t SCRIPT_FROM_STACK = 499999;
constexpr int32_t EXTENSION_BASE = 500000;

// Variable ids: the low 27 bits of a variable operand; the top 5 bits are its access kind.
constexpr uint32_t VARIABLE_ID_MASK = 0x07FFFFFFu;
constexpr int32_t VARIABLE_ID_BASE = 100000;

inline uint32_t Instr_Opcode(uint32_t word) { return (word >> 24) & 31; }
inline uint32_t Instr_Type1(uint32_t word) { return (word >> 16) & 15; }
inline uint32_t Instr_Type2(uint32_t word) { return (word >> 20) & 15; }
inline uint32_t Instr_TypePair(uint32_t word) { return (word >> 16) & 0xFF; }
inline uint32_t Instr_CompareKind(uint32_t word) { return (word >> 8) & 15; }
inline int32_t Instr_Immediate(uint32_t word) { return int16_t(word & 0xFFFF); }
inline bool Instr_HasOperand(uint32_t word) { return word & OPERAND_FLAG; }
// Branch and with distance: bits 0-22 as a signed count of 4-byte words.
inline int32_t Instr_WordOffset(uint32_t word) { return int32_t(word << 9) >> 9; }

// Operand bytes after a word by first type code, as the run loops and the pre-decoder step
// (code 7 has a 4-byte operand). Indexed by the low 4 bits.
inline constexpr uint8_t kOperandSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// Width of a typed item on the VM stack by type code.
inline constexpr uint8_t kStackWidths[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};

// Instruction length in bytes: 4, plus the operand when bit 30 is set.
inline uint32_t Instr_Length(uint32_t word) {
  // kOperandSizes / 4 as nibbles of one constant: no table load on the dispatch loop's path.
  constexpr uint64_t kQuarterSizes = 0x11112112u;
  const uint32_t operand = uint32_t((kQuarterSizes >> ((word >> 14) & 0x3C)) & 0xF) << 2;
  return 4u + (operand & (0u - ((word >> 30) & 1u)));
}

// The code-chunk loader's operand size (only the low 4 bits of the argument count): code 7 has
// none here.
int Bytecode_OperandSize(uint32_t type);

// Opcode number by the low 5 bits of an older-form opcode byte.
extern const uint8_t OldOpcodeMap[32];
// One older-form word in the current numbering.
uint32_t Bytecode_TranslateOldWord(uint32_t oldWord);
// Rewrites older-form code of the given byte length in place, stepping as the code loader does.
void Bytecode_TranslateOldCode(uint32_t* words, uint32_t length);

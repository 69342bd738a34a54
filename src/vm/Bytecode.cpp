/*
 * Renumbers older instruction words in place: each word goes through the opcode table, and the
 * walk then steps over its operand, which must stay untouched because it is data.
 */
#include "vm/Bytecode.h"

int Bytecode_OperandSize(uint32_t type) {
  static constexpr uint8_t kLoaderSizes[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return kLoaderSizes[type & 15];
}

const uint8_t OldOpcodeMap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                  20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

uint32_t Bytecode_TranslateOldWord(uint32_t oldWord) {
  const uint32_t oldByte = oldWord >> 24;
  // Old byte 0x52 has index 18, which gives 21 (OP_SET) with compare kind 2; its operand flag 0x40
  // is masked off for the lookup only.
  const uint32_t opcode = OldOpcodeMap[oldByte & 31];
  uint32_t word = (oldWord & 0xE0FFFFFFu) | (opcode << 24);
  // The six old comparison opcodes (17-22) became one DoSet carrying the compare kind 1-6.
  if (opcode == OP_SET) word = (word & 0xFFFF00FFu) | (((oldByte - 16) & 0xFF) << 8);
  return word;
}

void Bytecode_TranslateOldCode(uint32_t* words, uint32_t length) {
  for (uint32_t pos = 0; uint64_t(pos) + 4 <= length;) {
    const uint32_t oldWord = words[pos / 4];
    words[pos / 4] = Bytecode_TranslateOldWord(oldWord);
    pos += 4;
    if (oldWord & OPERAND_FLAG) pos += Bytecode_OperandSize(oldWord >> 16);
  }
}

// Instruction words back to the assembler's text: one line per instruction, labels at the
// targets of jumps, and `.word` lines for words that have no instruction form.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvb {

// What a reader of the words knows beyond them. Positions are word indices into the words
// being disassembled; null: unknown (the operand is then shown raw).
class Symbols {
 public:
  virtual ~Symbols() = default;
  virtual const std::string* Variable(size_t operandWord) const { return nullptr; }
  virtual const std::string* Function(size_t operandWord) const { return nullptr; }
  virtual const std::string* String(uint32_t index) const { return nullptr; }
  virtual const std::string* Label(size_t word) const { return nullptr; }
};

struct Line {
  size_t word = 0;               // index of the instruction's first word
  std::vector<uint32_t> words;   // the instruction word and its operand words
  std::string label;             // the label naming this position, or empty
  std::string text;              // empty only for a label at the end of the code
};

std::vector<Line> Disassemble(std::span<const uint32_t> words, const Symbols& symbols = Symbols());

// Text that the assembler reads back into the same words.
std::string SourceText(const std::vector<Line>& lines);
// Byte offsets (base + 4 * word), hex words and text, for reading.
std::string ListingText(const std::vector<Line>& lines, uint64_t base = 0, const char* indent = "");

}  // namespace kvb

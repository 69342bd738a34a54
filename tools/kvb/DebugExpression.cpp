/*
 * Assembles an expression and serializes it into one little-endian byte record that can be bound
 * to names at run time. The assembler hands string texts to a callback, which numbers them in a
 * table private to the expression. The record then holds the source text, the code, the variable
 * and function names with their use offsets, the string table, and the offsets of the string
 * pushes.
 */
#include "kvb/DebugExpression.h"

#include <map>

#include "kvb/Assembler.h"

namespace kvb {

namespace {

class Out {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The length includes the final NUL, so a one-letter text is written with length 2.
  void String(std::string_view s) {
    U32(static_cast<uint32_t>(s.size() + 1));
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  std::vector<uint8_t> bytes;
};

constexpr uint32_t kOpcodePush = 0;
constexpr uint32_t kTypeString = 6;

}  // namespace

std::vector<uint8_t> WriteDebugExpression(std::string_view text, std::string_view assembly) {
  std::vector<std::string> table;
  AssembledCode code = Assemble(
      assembly,
      [&](std::string_view s) {
        // A repeated text reuses its first index, so pushes of equal strings share one table
        // entry.
        for (size_t i = 0; i < table.size(); ++i)
          if (table[i] == s) return static_cast<uint32_t>(i);
        table.emplace_back(s);
        return static_cast<uint32_t>(table.size() - 1);
      },
      "expression");

  Out out;
  out.String(text);
  out.U32(static_cast<uint32_t>(code.words.size() * 4));
  for (uint32_t w : code.words) out.U32(w);

  // Each reference names its operand word; the record names the instruction word before it.
  std::map<std::string, std::vector<uint32_t>> variables, functions;
  // Operand word 3 belongs to the instruction at word 2, so byte offset 8 is recorded.
  for (const AsmRef& r : code.variables) variables[r.name].push_back((r.word - 1) * 4);
  for (const AsmRef& r : code.functions) functions[r.name].push_back((r.word - 1) * 4);
  out.U32(static_cast<uint32_t>(variables.size()));
  for (const auto& [name, offsets] : variables) {
    out.String(name);
    out.U32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t offset : offsets) {
      out.U32(0);  // kind: the instance and global names share one table
      out.U32(offset);
    }
  }
  out.U32(static_cast<uint32_t>(functions.size()));
  for (const auto& [name, offsets] : functions) {
    out.String(name);
    out.U32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t offset : offsets) out.U32(offset);
  }
  out.U32(static_cast<uint32_t>(table.size()));
  for (const std::string& s : table) out.String(s);

  std::vector<uint32_t> pushes;
  for (const AsmSpan& span : code.spans) {
    const uint32_t word = code.words[span.word];
    // Masking with 31 drops the flag bits of the opcode byte, including the operand bit. Unlike
    // the name references, a push is recorded by its operand word, which follows the instruction.
    if (span.length == 2 && ((word >> 24) & 31) == kOpcodePush && ((word >> 16) & 15) == kTypeString)
      pushes.push_back((span.word + 1) * 4);
  }
  out.U32(static_cast<uint32_t>(pushes.size()));
  for (uint32_t offset : pushes) out.U32(offset);
  return out.bytes;
}

}  // namespace kvb

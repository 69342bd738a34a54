// Assembly text to instruction words. Labels are resolved here; variable and function
// references stay symbolic (their operands are filled when the data file is laid out).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvb {

// The locals count and the argument field of a code entry (13-bit argument count, 3 flag bits).
struct CodeInfo {
  uint16_t locals = 0;
  uint16_t args = 0;
  uint8_t flags = 0;
};

struct AsmSpan {
  uint32_t word;     // first word of the instruction
  uint32_t length;   // in words
  bool raw;          // written by .word: kept as is in every bytecode format
};

struct AsmRef {
  uint32_t word;          // the operand word
  std::string name;
  int32_t instanceType;   // for a new VARI entry: -5 global, -6 built-in, -7 local, else -1
};

struct AsmChild {
  std::string name;
  uint32_t word;   // where the child's code starts inside the block
  CodeInfo info;
};

struct AssembledCode {
  std::vector<uint32_t> words;
  std::vector<AsmSpan> spans;
  std::vector<AsmRef> variables;
  std::vector<AsmRef> functions;
  std::map<uint32_t, std::string> labels;  // word index -> label
  CodeInfo info;
  std::vector<AsmChild> children;
};

// Gives the string-table index of a text, adding it when new.
using StringInterner = std::function<uint32_t(std::string_view)>;

// `where` names the text in error messages ("where:line: ..."); `firstLine` is the number of the
// text's first line. `info` is the starting value of the `.locals`/`.args`/`.flags` directives.
AssembledCode Assemble(std::string_view text, const StringInterner& strings,
                       std::string_view where = "code", int firstLine = 1, CodeInfo info = {});

// Reads `locals=N args=N flags=N` tokens into `info`; throws Error on anything else.
void ParseCodeInfo(const std::vector<std::string>& tokens, size_t first, CodeInfo& info);

}  // namespace kvb

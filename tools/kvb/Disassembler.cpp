/*
 * Turns a run of code words into printable lines in three passes. The first cuts the words into
 * instructions and records where each starts, the second gives a label to jump targets that are
 * such starts, and the third looks up names and formats the text. Labels need the full set of
 * starts first, because jumps can go forward. The two text functions then print the finished
 * lines.
 */
#include "kvb/Disassembler.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "kvb/Bytecode.h"
#include "kvb/InstrText.h"

namespace kvb {

namespace {

struct Decoded {
  size_t word = 0;
  size_t length = 0;
  std::optional<Instr> instr;  // nullopt: shown as .word
};

bool HasVariableOperand(const Instr& in) {
  if (!in.hasOperand) return false;
  return (in.op == kPush && in.t1 == kVariable) || in.op == kPushLocal || in.op == kPushGlobal ||
         in.op == kPushBuiltin || in.op == kPop;
}

bool HasFunctionOperand(const Instr& in) {
  return (in.op == kCall && in.t1 == kInt32) ||
         (in.op == kBreak && in.imm == brk::kPushRef && in.t1 == kInt32 && in.t2 == kSpecial);
}

std::string WordText(std::span<const uint32_t> words) {
  std::string text = ".word";
  char buf[16];
  for (uint32_t w : words) {
    std::snprintf(buf, sizeof buf, " 0x%08X", w);
    text += buf;
  }
  return text;
}

// Decodes and keeps the instruction only when its text rebuilds exactly the same words.
std::optional<Instr> Representable(std::span<const uint32_t> words) {
  auto decoded = Decode(words);
  if (!decoded) return std::nullopt;
  Instr in = *decoded;
  if (!Canonicalize(in)) return std::nullopt;
  std::vector<uint32_t> again;
  Encode(in, again);
  // The size test goes first: this form of std::equal reads as many elements of words as again
  // has, so a longer again would run past the span.
  if (again.size() > words.size() || !std::equal(again.begin(), again.end(), words.begin()))
    return std::nullopt;
  return in;
}

}  // namespace

std::vector<Line> Disassemble(std::span<const uint32_t> words, const Symbols& symbols) {
  std::vector<Decoded> decoded;
  std::set<size_t> starts;
  for (size_t i = 0; i < words.size();) {
    // An instruction cut off by the end of the words gets the length that is left, so subspan
    // stays inside.
    size_t length = std::min<size_t>(static_cast<size_t>(LengthInWords(words[i])), words.size() - i);
    starts.insert(i);
    decoded.push_back({i, length, Representable(words.subspan(i, length))});
    i += length;
  }
  // The end counts as a start, so a jump to just past the last instruction still gets a label.
  starts.insert(words.size());

  std::map<size_t, std::string> labels;
  for (Decoded& d : decoded) {
    if (!d.instr || !IsJump(d.instr->op) || d.instr->leave) continue;
    int64_t target = static_cast<int64_t>(d.word) + d.instr->offset;
    // A target outside the code or inside an instruction gets no label, as no line begins there to
    // carry it.
    if (target < 0 || !starts.count(static_cast<size_t>(target))) continue;
    size_t t = static_cast<size_t>(target);
    const std::string* name = symbols.Label(t);
    // The default name is the byte offset, so word 3 becomes L12.
    d.instr->label = labels.emplace(t, name ? *name : "L" + std::to_string(t * 4)).first->second;
  }

  std::vector<Line> lines;
  for (Decoded& d : decoded) {
    Line line;
    line.word = d.word;
    line.words.assign(words.begin() + static_cast<ptrdiff_t>(d.word),
                      words.begin() + static_cast<ptrdiff_t>(d.word + d.length));
    if (auto it = labels.find(d.word); it != labels.end()) line.label = it->second;
    if (!d.instr) {
      line.text = WordText(line.words);
      lines.push_back(std::move(line));
      continue;
    }
    Instr& in = *d.instr;
    const std::string* name = nullptr;
    // The operand follows the instruction word, hence + 1. The three tests exclude one another, so
    // no later lookup resets a name found here.
    if (HasVariableOperand(in) && (name = symbols.Variable(d.word + 1))) in.sym = Sym::kVariable;
    if (HasFunctionOperand(in) && (name = symbols.Function(d.word + 1))) in.sym = Sym::kFunction;
    if (in.op == kPush && in.t1 == kString && (name = symbols.String(static_cast<uint32_t>(in.operand))))
      in.sym = Sym::kString;
    if (name) in.name = *name;
    line.text = FormatInstr(in);
    lines.push_back(std::move(line));
  }
  if (auto it = labels.find(words.size()); it != labels.end()) {
    Line end;
    end.word = words.size();
    end.label = it->second;
    lines.push_back(std::move(end));
  }
  return lines;
}

std::string SourceText(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    if (!line.label.empty()) out += line.label + ":\n";
    if (!line.text.empty()) out += "    " + line.text + "\n";
  }
  return out;
}

std::string ListingText(const std::vector<Line>& lines, uint64_t base, const char* indent) {
  std::string out;
  char buf[64];
  for (const Line& line : lines) {
    if (!line.label.empty()) out += std::string(indent) + line.label + ":\n";
    if (line.text.empty()) continue;
    std::snprintf(buf, sizeof buf, "%s%08llX:", indent,
                  static_cast<unsigned long long>(base + 4 * line.word));
    std::string hex = buf;
    for (uint32_t w : line.words) {
      std::snprintf(buf, sizeof buf, " %08X", w);
      hex += buf;
    }
    // An 8-digit offset and three words take 9 + 27 = 36 characters, so padding to 38 aligns the
    // text; longer rows keep their length.
    hex.resize(std::max<size_t>(hex.size(), 38 + std::char_traits<char>::length(indent)), ' ');
    out += hex + "  " + line.text + "\n";
  }
  return out;
}

}  // namespace kvb

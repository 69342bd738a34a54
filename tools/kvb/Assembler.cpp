/*
 * Turns assembly text into instruction words line by line and patches the jumps once all labels
 * are known. Assemble feeds AssemblerState::Line, which takes a label off the front and hands the
 * rest to Directive or Instruction; Finish then resolves the collected fixups and moves the result
 * out, so a state serves one text. Positions are word indexes into code_.words. Errors are thrown
 * with the bare message, and Assemble adds the place and line.
 */
#include "kvb/Assembler.h"

#include "kvb/Bytecode.h"
#include "kvb/InstrText.h"

namespace kvb {

namespace {

bool IsLabelName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return false;
  return true;
}

int32_t InstanceTypeOf(const Instr& in) {
  switch (in.op) {
    case kPushLocal: return scope::kLocal;
    case kPushGlobal: return scope::kGlobal;
    case kPushBuiltin: return scope::kBuiltin;
    default: break;
  }
  // With the instance-id bits set the immediate is not read as a scope, so the reference falls to
  // self, as do scopes other than the three tested here.
  bool scoped = !(in.VarKind() & access::kInstanceId);
  if (scoped && (in.imm == scope::kGlobal || in.imm == scope::kBuiltin || in.imm == scope::kLocal))
    return in.imm;
  return scope::kSelf;
}

// The line is kept so that an undefined label is reported at the jump, not at the end of the text.
struct JumpFixup {
  uint32_t word;
  std::string label;
  int line;
};

class AssemblerState {
 public:
  AssemblerState(const StringInterner& strings, std::string_view where, CodeInfo info)
      : strings_(strings), where_(where) {
    code_.info = info;
  }

  void Line(std::string_view text, int lineNumber) {
    line_ = lineNumber;
    std::vector<std::string> tokens = Tokenize(text);
    if (tokens.empty()) return;
    // An instruction or directive may follow the label on the same line. This test comes before
    // the one for '.', so ".a:" is a label and not a directive.
    if (tokens[0].size() > 1 && tokens[0].back() == ':') {
      std::string label = tokens[0].substr(0, tokens[0].size() - 1);
      if (!IsLabelName(label)) throw Error("bad label name '" + label + "'");
      if (!labels_.emplace(label, Here()).second) throw Error("label '" + label + "' defined twice");
      // Two names at one word both work as jump targets, but this map keeps just the later one.
      code_.labels[Here()] = label;
      tokens.erase(tokens.begin());
      if (tokens.empty()) return;
    }
    if (tokens[0][0] == '.') Directive(tokens);
    else Instruction(tokens);
  }

  AssembledCode Finish() {
    for (const JumpFixup& f : fixups_) {
      line_ = f.line;
      auto it = labels_.find(f.label);
      if (it == labels_.end()) throw Error("undefined label '" + f.label + "'");
      // Offsets count words from the jump's own first word: a jump at 10 to a label at 4 gives -6,
      // stored as 0x7FFFFA.
      int64_t offset = static_cast<int64_t>(it->second) - f.word;
      if (offset < -(1 << 22) || offset >= (1 << 22)) throw Error("jump to '" + f.label + "' is too far");
      uint32_t& w = code_.words[f.word];
      // The mask keeps the opcode byte and bit 23, which is not part of the offset.
      w = (w & 0xFF800000) | (static_cast<uint32_t>(offset) & 0x7FFFFF);
      // Decode takes 0xF0 in bits 16 to 23 of an endwith as the leave form, which has no offset.
      // With bit 23 set, offsets from -1048576 to -983041 would produce that pattern.
      if ((w >> 24 & 0x1F) == kWithEnd && ((w >> 16) & 0xFF) == 0xF0)
        throw Error("endwith offset to '" + f.label + "' reads back as leavewith");
    }
    return std::move(code_);
  }

  int line() const { return line_; }

 private:
  uint32_t Here() const { return static_cast<uint32_t>(code_.words.size()); }

  // After a .child the settings go to the latest child, so the block's own directives have to come
  // before the first one.
  CodeInfo& CurrentInfo() { return code_.children.empty() ? code_.info : code_.children.back().info; }

  void Directive(const std::vector<std::string>& tokens) {
    const std::string& d = tokens[0];
    auto number = [&](int64_t max) {
      if (tokens.size() != 2) throw Error(d + " takes one number");
      return ParseIntegerIn(tokens[1], 0, max, d.c_str() + 1);
    };
    if (d == ".word") {
      if (tokens.size() < 2) throw Error(".word needs at least one value");
      uint32_t start = Here();
      // Signed and unsigned spellings are both accepted: -1 and 4294967295 store the same word.
      for (size_t i = 1; i < tokens.size(); ++i)
        code_.words.push_back(static_cast<uint32_t>(ParseIntegerIn(tokens[i], INT32_MIN, UINT32_MAX, "word")));
      code_.spans.push_back({start, Here() - start, true});
    } else if (d == ".locals") {
      CurrentInfo().locals = static_cast<uint16_t>(number(0xFFFF));
    } else if (d == ".args") {
      CurrentInfo().args = static_cast<uint16_t>(number(0x1FFF));
    } else if (d == ".flags") {
      CurrentInfo().flags = static_cast<uint8_t>(number(7));
    } else if (d == ".child") {
      if (tokens.size() < 2) throw Error(".child needs a name");
      AsmChild child{tokens[1][0] == '"' ? Unquote(tokens[1]) : tokens[1], Here(), {}};
      ParseCodeInfo(tokens, 2, child.info);
      code_.children.push_back(std::move(child));
    } else {
      throw Error("unknown directive '" + d + "'");
    }
  }

  void Instruction(const std::vector<std::string>& tokens) {
    Instr in = ParseInstr(tokens);
    uint32_t at = Here();
    // The string index is final here, while variable and function operands are only recorded, at
    // the word after the instruction.
    if (in.sym == Sym::kString) in.operand = strings_(in.name);
    if (in.sym == Sym::kVariable) code_.variables.push_back({at + 1, in.name, InstanceTypeOf(in)});
    if (in.sym == Sym::kFunction) code_.functions.push_back({at + 1, in.name, 0});
    if (!in.label.empty()) fixups_.push_back({at, in.label, line_});
    Encode(in, code_.words);
    code_.spans.push_back({at, Here() - at, false});
  }

  const StringInterner& strings_;
  std::string where_;
  AssembledCode code_;
  std::map<std::string, uint32_t> labels_;
  std::vector<JumpFixup> fixups_;
  int line_ = 0;
};

}  // namespace

// Settings are applied in order, so "args=2 args=3" leaves 3, and those read before a bad token
// stay applied.
void ParseCodeInfo(const std::vector<std::string>& tokens, size_t first, CodeInfo& info) {
  for (size_t i = first; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    size_t eq = t.find('=');
    std::string key = t.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : t.substr(eq + 1);
    if (key == "locals") info.locals = static_cast<uint16_t>(ParseIntegerIn(value, 0, 0xFFFF, "locals"));
    else if (key == "args") info.args = static_cast<uint16_t>(ParseIntegerIn(value, 0, 0x1FFF, "args"));
    else if (key == "flags") info.flags = static_cast<uint8_t>(ParseIntegerIn(value, 0, 7, "flags"));
    else throw Error("unknown code setting '" + t + "'");
  }
}

AssembledCode Assemble(std::string_view text, const StringInterner& strings, std::string_view where,
                       int firstLine, CodeInfo info) {
  // Declared outside the try block so that the handler can still ask for the current line.
  AssemblerState state(strings, where, info);
  int lineNumber = firstLine;
  try {
    size_t pos = 0;
    // The <= gives a text ending in a newline one last empty line, and an empty text a single one;
    // Line ignores both.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      state.Line(text.substr(pos, end - pos), lineNumber);
      pos = end + 1;
      ++lineNumber;
    }
    return state.Finish();
  } catch (const Error& e) {
    throw Error(std::string(where) + ":" + std::to_string(state.line()) + ": " + e.what());
  }
}

}  // namespace kvb

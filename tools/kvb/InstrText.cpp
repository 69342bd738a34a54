/*
 * Converts single instructions between the Instr structure and one line of assembly text. For
 * reading, Tokenize splits the line, ParseInstr decodes the mnemonic and type suffixes,
 * ParseOperands consumes the remaining tokens through an Args cursor, and Canonicalize has the
 * last word on whether an encoding exists. FormatInstr goes the other way and shares the tables
 * for default scopes, types and suffix counts with the parser, so the two directions must be
 * changed together. Raw notations such as $n, #n, =0x, /k= and !XX carry values that have no name.
 * Errors carry no file or line, which is left to the caller.
 */
#include "kvb/InstrText.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <tuple>

namespace kvb {

namespace {

// Lies outside the 16-bit range of scopes, so it can never equal a real one, and FormatRef then
// always writes the scope.
constexpr int kNoDefaultScope = INT_MIN;

// Writes exactly the given number of digits, padding with zeros and dropping higher ones:
// Hex(0x1F, 2) is "0x1F" and Hex(5, 2) is "0x05".
std::string Hex(uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int i = digits - 1; i >= 0; --i) s += kDigits[(v >> (4 * i)) & 0xF];
  return s;
}

[[noreturn]] void Fail(const std::string& message) { throw Error(message); }

// How many type suffixes an opcode always shows; -1: none allowed (the word offset owns the bits).
int MinTypes(uint8_t op) {
  switch (op) {
    case kPop: case kConv: case kSet: case kBreak: return 2;
    case kMul: case kDiv: case kRem: case kMod: case kAdd: case kSub: case kAnd: case kOr:
    case kXor: case kShl: case kShr: return 2;
    // No suffix is needed here, but up to two are still accepted and shown when they are not zero.
    case kExit: return 0;
    default: return IsJump(op) ? -1 : 1;
  }
}

// The scope that an opcode already implies. FormatRef leaves it out of the text and ParseRef puts
// it back, so both must be given the same value.
int DefaultScope(uint8_t op) {
  switch (op) {
    case kPushLocal: return scope::kLocal;
    case kPushGlobal: return scope::kGlobal;
    case kPushBuiltin: return scope::kBuiltin;
    default: return kNoDefaultScope;
  }
}

// An empty string means plain access with nothing to print, while nullptr means the kind has no
// spelling and FormatRef must fall back to /k=.
const char* ModeText(uint8_t kind) {
  switch (kind) {
    case access::kPlain: return "";
    case access::kElement: return "[]";
    case access::kElementCreate: return "[create]";
    case access::kElementGrow: return "[grow]";
    default: return nullptr;
  }
}

// The types that a named break stands for. NamedBreak and ParseInstr both rely on this, since the
// named form shows no suffix.
std::pair<uint8_t, uint8_t> BreakDefaultTypes(int sub) {
  return {sub == brk::kPushRef ? kInt32 : kSpecial, kSpecial};
}

// The name is used only when both types equal the defaults. Otherwise it would hide the
// difference, so nullptr sends FormatInstr to the generic form with number and suffixes.
const char* NamedBreak(const Instr& in) {
  const char* name = BreakName(in.imm);
  if (!name) return nullptr;
  auto [t1, t2] = BreakDefaultTypes(in.imm);
  return in.t1 == t1 && in.t2 == t2 ? name : nullptr;
}

// Prints the shortest decimal text and reads it back; if any bit differs, as with a NaN whose
// payload the text loses, the raw bits are written after '='. For a float the upper half of bits
// must be zero, because backBits has only its low four bytes filled.
template <typename F>
std::string FormatFloat(uint64_t bits) {
  F value;
  std::memcpy(&value, &bits, sizeof value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, r.ptr);
  F back{};
  auto p = std::from_chars(text.data(), text.data() + text.size(), back);
  uint64_t backBits = 0;
  std::memcpy(&backBits, &back, sizeof back);
  if (p.ec != std::errc() || backBits != bits) return "=" + Hex(bits, 2 * sizeof(F));
  return text;
}

template <typename F>
uint64_t ParseFloat(std::string_view text) {
  // The counterpart of the raw form in FormatFloat: the integer after '=' is taken as the bit
  // pattern and not as a value.
  if (!text.empty() && text[0] == '=') {
    auto raw = ParseInteger(text.substr(1));
    if (!raw) Fail("bad raw bits '" + std::string(text) + "'");
    return static_cast<uint64_t>(*raw);
  }
  std::string_view t = text;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  F value{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    Fail("bad number '" + std::string(text) + "'");
  // Cleared first because a float fills only four of the eight bytes.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

std::string FormatRef(const Instr& in, int defaultScope) {
  uint8_t kind = in.VarKind();
  // The instance-id bit is masked off because it is shown by '#' in the scope and not by the mode
  // text.
  const char* mode = ModeText(kind & ~access::kInstanceId);
  std::string name =
      in.sym == Sym::kVariable ? NameText(in.name) : "$" + std::to_string(in.VarId());
  std::string scopeText;
  if (mode && (kind & access::kInstanceId)) {
    // The immediate holds the instance id less 100000, so 5 is written as #100005.
    scopeText = "#" + std::to_string(100000 + in.imm);
  } else if (const char* s = ScopeName(in.imm)) {
    scopeText = s;
  } else {
    scopeText = std::to_string(in.imm);
  }
  // Leaving out the scope is possible only for a kind with a spelling and no instance id; a
  // reference with /k= always shows its scope.
  bool omitScope = mode && !(kind & access::kInstanceId) && in.imm == defaultScope;
  std::string out = omitScope ? name : scopeText + "." + name;
  // The five kind bits are shown where they sit in the operand's top byte, so kind 0x10 becomes
  // /k=0x80.
  out += mode ? std::string(mode) : "/k=" + Hex(static_cast<uint64_t>(kind) << 3, 2);
  return out;
}

std::string FormatFunction(const Instr& in) {
  if (in.sym == Sym::kFunction) return NameText(in.name);
  return "$" + std::to_string(static_cast<uint32_t>(in.operand));
}

// Reads `scope.name[mode]/k=0xNN`; the scope may be omitted when the opcode implies one.
void ParseRef(std::string_view text, int defaultScope, Instr& in) {
  std::string_view rest = text;
  std::optional<int> scopeValue;
  bool instanceId = false;
  // A reference that begins with a quote has no scope, and dots inside the quotes belong to the
  // name.
  if (!rest.empty() && rest[0] != '"') {
    size_t dot = rest.find('.');
    if (dot != std::string_view::npos) {
      std::string_view s = rest.substr(0, dot);
      rest.remove_prefix(dot + 1);
      if (auto named = ScopeFromName(s)) {
        scopeValue = *named;
      } else if (!s.empty() && s[0] == '#') {
        instanceId = true;
        // The limits are those of a signed 16-bit value moved up by 100000, so the difference
        // always fits the immediate.
        scopeValue = static_cast<int>(
            ParseIntegerIn(s.substr(1), 100000 - 32768, 100000 + 32767, "instance id") - 100000);
      } else {
        scopeValue = static_cast<int>(ParseIntegerIn(s, -32768, 32767, "scope"));
      }
    }
  }
  // Only opcodes with an implied scope may omit it; elsewhere a missing scope is an error and not
  // a silent self.
  if (!scopeValue) {
    if (defaultScope == kNoDefaultScope) Fail("variable '" + std::string(text) + "' needs a scope");
    scopeValue = defaultScope;
  }
  // The name: quoted, or up to the mode or kind suffix.
  std::string name;
  if (!rest.empty() && rest[0] == '"') {
    // Starts after the opening quote. A backslash skips the character behind it, so an escaped
    // quote does not end the name.
    size_t end = 1;
    while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
    if (end >= rest.size()) Fail("unterminated name in '" + std::string(text) + "'");
    name = Unquote(rest.substr(0, end + 1));
    rest.remove_prefix(end + 1);
  } else {
    // A bare name runs up to a mode or kind suffix, so a name containing '[' or '/' has to be
    // quoted.
    size_t end = rest.find_first_of("[/");
    name = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (name.empty()) Fail("missing variable name in '" + std::string(text) + "'");
  }
  uint8_t kind = access::kPlain;
  bool modeGiven = false;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) Fail("unterminated '[' in '" + std::string(text) + "'");
    std::string_view mode = rest.substr(1, close - 1);
    if (mode.empty()) kind = access::kElement;
    else if (mode == "create") kind = access::kElementCreate;
    else if (mode == "grow") kind = access::kElementGrow;
    else Fail("unknown access mode '[" + std::string(mode) + "]'");
    modeGiven = true;
    rest.remove_prefix(close + 1);
  }
  // Added on top of the mode, so an instance reference can also be an element access.
  if (instanceId) kind |= access::kInstanceId;
  if (rest.substr(0, 3) == "/k=") {
    // /k= gives the whole kind, including the instance bit, so combining it with the other
    // notations would give two answers.
    if (modeGiven || instanceId) Fail("'/k=' replaces '[...]' and '#': use one of them");
    int64_t top = ParseIntegerIn(rest.substr(3), 0, 0xFF, "access kind");
    // The kind fills only bits 27 to 31, which are the upper five of this byte: 0x80 gives kind
    // 0x10, while 0x84 is refused.
    if (top & 7) Fail("access kind " + std::string(rest.substr(3)) + " has bits below 27 set");
    kind = static_cast<uint8_t>(top >> 3);
    rest = {};
  }
  if (!rest.empty()) Fail("unexpected '" + std::string(rest) + "' in '" + std::string(text) + "'");
  in.imm = static_cast<int16_t>(*scopeValue);
  uint32_t id = 0;
  // A '$' followed by an integer is a raw id of at most 27 bits. Otherwise the text is a symbol
  // and the id bits stay zero.
  if (name[0] == '$' && name.size() > 1 && ParseInteger(name.substr(1))) {
    id = static_cast<uint32_t>(ParseIntegerIn(name.substr(1), 0, 0x07FFFFFF, "variable id"));
  } else {
    in.sym = Sym::kVariable;
    in.name = name;
  }
  // Kind 0x10 with id 5 gives 0x80000005.
  in.operand = (static_cast<uint32_t>(kind) << 27) | id;
}

void ParseFunction(std::string_view text, Instr& in) {
  if (text.size() > 1 && text[0] == '$') {
    // The wide range accepts both signed and unsigned spellings of the same 32 bits. The symbol
    // kind is left alone, since a raw index has no name.
    in.operand = static_cast<uint32_t>(ParseIntegerIn(text.substr(1), INT32_MIN, UINT32_MAX, "function index"));
    return;
  }
  in.sym = Sym::kFunction;
  in.name = text[0] == '"' ? Unquote(text) : std::string(text);
  // Without quotes only a plain name is accepted, so a stray number or punctuation is reported
  // here.
  if (!IsPlainName(in.name) && text[0] != '"') Fail("bad function name '" + std::string(text) + "'");
}

// A cursor over the tokens of one line. It keeps a reference, and Next and Peek return views into
// the strings, so the token vector must outlive both.
class Args {
 public:
  explicit Args(const std::vector<std::string>& tokens) : tokens_(tokens) {}
  bool More() const { return next_ < tokens_.size(); }
  // Gives an empty view at the end, so a caller can compare the next token without testing More
  // first.
  std::string_view Peek() const { return More() ? std::string_view(tokens_[next_]) : std::string_view(); }
  std::string_view Next(const char* what) {
    if (!More()) Fail(std::string("missing ") + what);
    return tokens_[next_++];
  }
  int64_t Int(const char* what, int64_t min, int64_t max) {
    return ParseIntegerIn(Next(what), min, max, what);
  }
  void End() const {
    if (More()) Fail("unexpected '" + tokens_[next_] + "'");
  }

 private:
  const std::vector<std::string>& tokens_;
  // Token 0 is the mnemonic, so operands start at 1.
  size_t next_ = 1;
};

// Needs op, both types and the leave flag set beforehand, since they decide which operands are
// expected. Each case takes what it needs, and the final End refuses leftovers.
void ParseOperands(Args& args, Instr& in, bool namedBreak) {
  switch (in.op) {
    case kPush:
      switch (in.t1) {
        case kVariable: {
          std::string_view t = args.Next("operand");
          // An integer means the short form, whose value sits in the immediate with no operand
          // word. Anything else is a variable reference with an operand.
          if (ParseInteger(t)) {
            in.hasOperand = false;
            // Signed and unsigned spellings are both allowed: -1 and 65535 store the same 16 bits,
            // and FormatInstr prints them as -1.
            in.imm = static_cast<int16_t>(ParseIntegerIn(t, -32768, 65535, "immediate"));
          } else {
            in.hasOperand = true;
            ParseRef(t, kNoDefaultScope, in);
          }
          break;
        }
        case kDouble: in.operand = ParseFloat<double>(args.Next("value")); break;
        case kFloat: in.operand = ParseFloat<float>(args.Next("value")); break;
        case kInt32: case kBool:
          in.operand = static_cast<uint32_t>(args.Int("value", INT32_MIN, UINT32_MAX));
          break;
        case kInt64: in.operand = static_cast<uint64_t>(args.Int("value", INT64_MIN, INT64_MAX)); break;
        case kString: {
          std::string_view t = args.Next("string");
          // '#' gives a raw index into the string table, while quoted text becomes a symbol by
          // content.
          if (t[0] == '#') {
            in.operand = static_cast<uint32_t>(ParseIntegerIn(t.substr(1), 0, UINT32_MAX, "string index"));
          } else {
            in.sym = Sym::kString;
            in.name = Unquote(t);
          }
          break;
        }
        case kDebugString:
          in.operand = static_cast<uint32_t>(args.Int("string index", 0, UINT32_MAX));
          break;
        default: in.imm = static_cast<int16_t>(args.Int("immediate", -32768, 65535));
      }
      break;
    case kPushLocal: case kPushGlobal: case kPushBuiltin:
      ParseRef(args.Next("variable"), DefaultScope(in.op), in);
      break;
    case kPushImmediate:
      in.imm = static_cast<int16_t>(args.Int("immediate", -32768, 65535));
      break;
    case kPop:
      if (in.t1 == kSpecial) {
        int64_t a = args.Int("byte count", -128, 255), c = args.Int("top move", -128, 255);
        // Packs two bytes, the first value low and the second high: 4 and 1 give 0x0104. Masking
        // keeps a negative value from spilling into the other byte.
        in.imm = static_cast<int16_t>((a & 0xFF) | ((c & 0xFF) << 8));
      } else if (in.t1 == kVariable || in.t1 == kInt32) {
        ParseRef(args.Next("variable"), kNoDefaultScope, in);
      } else {
        Fail("pop takes a first type v, i or e");
      }
      break;
    case kDup:
      if (args.Peek() == "swap") {
        args.Next("swap");
        int64_t a = args.Int("swap top", 0, 0x7FF), c = args.Int("swap below", 0, 0xF);
        // Bit 15 marks a swap, bits 11 to 14 hold the second value and bits 0 to 10 the first:
        // "swap 2 3" gives 0x9802.
        in.imm = static_cast<int16_t>(0x8000 | (c << 11) | a);
      } else {
        in.imm = static_cast<int16_t>(args.Int("count", 0, 0xFFFF));
      }
      break;
    case kSet: {
      std::string_view t = args.Next("compare kind");
      auto kind = CompareFromName(t);
      int64_t k = kind ? *kind : ParseIntegerIn(t, 0, 255, "compare kind");
      // The compare kind lives in the high byte of the immediate, and the low byte stays zero.
      in.imm = static_cast<int16_t>(k << 8);
      break;
    }
    case kBranch: case kBranchTrue: case kBranchFalse: case kWithBegin: case kWithEnd:
      if (in.leave) break;
      {
        std::string_view t = args.Next("target");
        // A numeric target must fit a signed 23-bit word offset, from -4194304 to 4194303. Other
        // text is kept as a label.
        if (ParseInteger(t)) in.offset = static_cast<int32_t>(ParseIntegerIn(t, -(1 << 22), (1 << 22) - 1, "word offset"));
        else in.label = std::string(t);
      }
      break;
    case kCall:
      // Only type i names its function in the text; type v goes straight to the argument count.
      if (in.t1 == kInt32) ParseFunction(args.Next("function"), in);
      else if (in.t1 != kVariable) Fail("call takes a first type i or v");
      in.imm = static_cast<int16_t>(args.Int("argument count", 0, 65535));
      break;
    case kBreak:
      if (namedBreak && in.imm == brk::kPushRef) {
        std::string_view t = args.Next("reference");
        if (ParseInteger(t)) {
          int64_t type = ParseIntegerIn(t, 0, 255, "reference type");
          int64_t index = args.Int("reference index", 0, 0xFFFFFF);
          // The type takes the top byte and the index the lower 24 bits, so type 1 with index 5 is
          // 0x01000005.
          in.operand = static_cast<uint32_t>((type << 24) | index);
        } else {
          ParseFunction(t, in);
        }
      } else if (!namedBreak) {
        in.imm = static_cast<int16_t>(args.Int("sub-operation", -32768, 65535));
        // The first type decides how large an operand may follow. It may be left out, in which
        // case in.operand is not touched.
        int size = OperandSize(in.t1);
        if (size == 4 && args.More()) in.operand = static_cast<uint32_t>(args.Int("operand", INT32_MIN, UINT32_MAX));
        if (size == 8 && args.More()) in.operand = static_cast<uint64_t>(args.Int("operand", INT64_MIN, INT64_MAX));
      }
      break;
    default:
      break;
  }
  args.End();
}

}  // namespace

// Commas count as blanks, and ';' outside quotes starts a comment. A blank or comment line gives
// an empty vector.
std::vector<std::string> Tokenize(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      ++i;
      continue;
    }
    size_t start = i;
    bool quoted = false;
    while (i < line.size()) {
      c = line[i];
      // Quotes may open in the middle of a token, so self."my var"[] stays one token with its
      // quotes kept for ParseRef. A backslash inside quotes also skips the next character.
      if (c == '"') quoted = !quoted;
      else if (quoted && c == '\\') ++i;
      else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',')) break;
      ++i;
    }
    if (quoted) Fail("unterminated string");
    tokens.emplace_back(line.substr(start, std::min(i, line.size()) - start));
  }
  return tokens;
}

std::string Quote(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  // The loop reads unsigned bytes so that those from 0x80 up, as in UTF-8 text, do not look
  // negative and get escaped as control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kDigits[c >> 4];
          out += kDigits[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The inverse of Quote. Both outer quotes are required, and an unknown escape is an error instead
// of being copied through.
std::string Unquote(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"')
    Fail("expected a quoted string, got '" + std::string(token) + "'");
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    char c = token[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // The escaped character must come before the closing quote, so a token made of a quote, a
    // backslash and a quote is refused.
    if (++i + 1 >= token.size()) Fail("bad escape in " + std::string(token));
    switch (token[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // Exactly two digits must fit before the closing quote. A third one is ordinary text, so
        // \x412 reads as "A2".
        if (i + 3 > token.size() - 1) Fail("bad \\x escape in " + std::string(token));
        unsigned v = 0;
        auto r = std::from_chars(token.data() + i + 1, token.data() + i + 3, v, 16);
        if (r.ptr != token.data() + i + 3) Fail("bad \\x escape in " + std::string(token));
        out += static_cast<char>(v);
        i += 2;
        break;
      }
      default: Fail("bad escape in " + std::string(token));
    }
  }
  return out;
}

// Decides whether a name may appear without quotes. Since it admits only letters, digits, '_' and
// '@', a plain name can never be split by Tokenize or mistaken for a scope or suffix.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@'; };
  if (!alpha(name[0])) return false;
  for (char c : name)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string NameText(std::string_view name) {
  return IsPlainName(name) ? std::string(name) : Quote(name);
}

// Accepts an optional sign, then decimal or 0x digits, and must use up the whole text. Empty text,
// trailing characters and values beyond 64 bits give nullopt, which callers also use to tell
// numbers from names.
std::optional<int64_t> ParseInteger(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  if (negative) {
    // The magnitude may reach 2^63, so INT64_MIN can be written. Negating as unsigned avoids
    // signed overflow at that value.
    if (v > (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  return static_cast<int64_t>(v);  // values above INT64_MAX keep their bits
}

// The limits are compared as signed values, so a number from 2^63 up counts as negative:
// 0xFFFFFFFFFFFFFFFF is seen as -1.
int64_t ParseIntegerIn(std::string_view text, int64_t min, int64_t max, const char* what) {
  auto v = ParseInteger(text);
  if (!v) Fail(std::string("bad ") + what + " '" + std::string(text) + "'");
  if (*v < min || *v > max) Fail(std::string(what) + " " + std::string(text) + " out of range");
  return *v;
}

std::string FormatInstr(const Instr& in) {
  const char* named = in.op == kBreak ? NamedBreak(in) : nullptr;
  std::string text;
  if (named) text = named;
  else if (in.op == kWithBegin && in.bit23) text = "withs";
  else if (in.op == kWithEnd && in.leave) text = "leavewith";
  else text = Mnemonic(in.op);
  if (in.high) {
    // The whole opcode byte is written, not just the extra bits, and ParseInstr checks it against
    // the one it derives itself.
    uint8_t byte = static_cast<uint8_t>(in.op | in.high | (in.hasOperand ? kOperandBit : 0));
    text += "!" + Hex(byte, 2).substr(2);
  }
  int minTypes = MinTypes(in.op);
  if (!named && !(in.op == kWithEnd && in.leave) && minTypes >= 0) {
    // Shows at least the required suffixes and more if a type is not zero. A nonzero second type
    // forces both out, because suffixes are read by position.
    int shown = std::max(minTypes, in.t2 ? 2 : in.t1 ? 1 : 0);
    if (shown >= 1) text += "." + TypeSuffix(in.t1);
    if (shown >= 2) text += "." + TypeSuffix(in.t2);
  }
  auto add = [&](const std::string& s) { text += " " + s; };
  uint32_t low = static_cast<uint32_t>(in.operand);
  switch (in.op) {
    case kPush:
      switch (in.t1) {
        case kVariable: add(in.hasOperand ? FormatRef(in, kNoDefaultScope) : std::to_string(in.imm)); break;
        case kDouble: add(FormatFloat<double>(in.operand)); break;
        case kFloat: add(FormatFloat<float>(low)); break;
        case kInt32: case kBool: add(std::to_string(static_cast<int32_t>(low))); break;
        case kInt64: add(std::to_string(static_cast<int64_t>(in.operand))); break;
        case kString: add(in.sym == Sym::kString ? Quote(in.name) : "#" + std::to_string(low)); break;
        case kDebugString: add(std::to_string(low)); break;
        default: add(std::to_string(in.imm));
      }
      break;
    case kPushLocal: case kPushGlobal: case kPushBuiltin: add(FormatRef(in, DefaultScope(in.op))); break;
    case kPushImmediate: add(std::to_string(in.imm)); break;
    case kPop:
      if (in.t1 == kSpecial) {
        // Each byte is sign-extended on its own, so 0xFF prints as -1 and reads back to the same
        // byte.
        add(std::to_string(static_cast<int8_t>(in.imm & 0xFF)));
        add(std::to_string(static_cast<int8_t>((in.imm >> 8) & 0xFF)));
      } else {
        add(FormatRef(in, kNoDefaultScope));
      }
      break;
    case kDup: {
      uint16_t m = static_cast<uint16_t>(in.imm);
      // Bit 15 selects the swap form, the mirror of the packing in ParseOperands.
      if (m & 0x8000) add("swap " + std::to_string(m & 0x7FF) + " " + std::to_string((m >> 11) & 0xF));
      else add(std::to_string(m));
      break;
    }
    case kSet: {
      const char* kind = CompareName(in.CompareKind());
      add(kind ? kind : std::to_string(in.CompareKind()));
      break;
    }
    case kBranch: case kBranchTrue: case kBranchFalse: case kWithBegin: case kWithEnd:
      // A label wins over the offset when there is one, and the leave form has no target to print.
      if (!in.leave) add(in.label.empty() ? std::to_string(in.offset) : in.label);
      break;
    case kCall:
      if (in.t1 == kInt32) add(FormatFunction(in));
      add(std::to_string(static_cast<uint16_t>(in.imm)));
      break;
    case kBreak:
      // The named form prints operands only for kPushRef; the generic form below always writes the
      // sub-operation and any operand its first type calls for.
      if (named) {
        if (in.imm == brk::kPushRef) {
          add(in.sym == Sym::kFunction ? NameText(in.name)
                                       : std::to_string(low >> 24) + " " + std::to_string(low & 0xFFFFFF));
        }
      } else {
        add(std::to_string(in.imm));
        int size = OperandSize(in.t1);
        if (size == 4) add(std::to_string(static_cast<int32_t>(low)));
        if (size == 8) add(std::to_string(static_cast<int64_t>(in.operand)));
      }
      break;
    default:
      break;
  }
  return text;
}

Instr ParseInstr(const std::vector<std::string>& tokens) {
  std::string m = tokens.at(0);
  std::optional<uint8_t> byteOverride;
  if (size_t bang = m.find('!'); bang != std::string::npos) {  // mnemonic!XX.types
    std::string hex = "0x" + m.substr(bang + 1, 2);
    byteOverride = static_cast<uint8_t>(ParseIntegerIn(hex, 0, 0xFF, "opcode byte"));
    // Removes '!' and its two digits, which leaves the usual mnemonic and suffixes. This has to
    // happen before the split, since the parts are views into m.
    m.erase(bang, 3);
  }
  std::vector<std::string_view> parts;
  std::string_view mv = m;
  for (size_t start = 0;;) {
    size_t dot = mv.find('.', start);
    parts.push_back(mv.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view base = parts[0];
  Instr in;
  bool typesAllowed = true;
  bool namedBreak = false;
  uint8_t defaultT1 = 0xFF;  // none: the suffix is required
  // Fixes the type to kVariable itself, so a suffix would be redundant and is refused.
  if (base == "pushvar") {
    in.op = kPush;
    in.t1 = kVariable;
    typesAllowed = false;
  } else if (base == "withs") {
    in.op = kWithBegin;
    in.bit23 = true;
  } else if (base == "leavewith") {
    in.op = kWithEnd;
    in.leave = true;
    typesAllowed = false;
  } else if (auto sub = BreakFromName(base)) {
    in.op = kBreak;
    // The sub-operation comes from the name, so ParseOperands must not read it from the tokens;
    // namedBreak tells it so.
    in.imm = static_cast<int16_t>(*sub);
    std::tie(in.t1, in.t2) = BreakDefaultTypes(*sub);
    namedBreak = true;
    typesAllowed = false;
  } else if (auto op = OpFromMnemonic(base)) {
    in.op = *op;
    if (in.op == kPushLocal || in.op == kPushGlobal || in.op == kPushBuiltin) defaultT1 = kVariable;
    if (in.op == kPushImmediate) defaultT1 = kSpecial;
  } else {
    Fail("unknown mnemonic '" + std::string(base) + "'");
  }
  int minTypes = MinTypes(in.op);
  size_t typeCount = parts.size() - 1;
  if (typeCount > 0 && (!typesAllowed || minTypes < 0))
    Fail("'" + std::string(base) + "' takes no type suffix");
  if (typeCount > 2) Fail("at most two type suffixes");
  // Suffixes that are not given stay zero, which matches FormatInstr leaving out zero types.
  uint8_t types[2] = {0, 0};
  for (size_t i = 0; i < typeCount; ++i) {
    auto t = TypeFromSuffix(parts[i + 1]);
    if (!t) Fail("unknown type suffix '." + std::string(parts[i + 1]) + "'");
    types[i] = *t;
  }
  if (typesAllowed && minTypes > 0) {
    // An opcode with a default gets its first type here, so the suffix can be left out. The others
    // must meet the minimum in the next check.
    if (typeCount == 0 && defaultT1 != 0xFF) {
      types[0] = defaultT1;
      typeCount = 1;
    }
    if (static_cast<int>(typeCount) < minTypes)
      Fail("'" + std::string(base) + "' needs " + std::to_string(minTypes) + " type suffix" +
           (minTypes > 1 ? "es" : ""));
  }
  // Skipped for mnemonics that set their types above, which the zeros in types would otherwise
  // overwrite.
  if (typesAllowed) {
    in.t1 = types[0];
    in.t2 = types[1];
  }
  Args args(tokens);
  ParseOperands(args, in, namedBreak);
  // Runs after the operands are known and before the byte check, which depends on the final op and
  // hasOperand.
  if (!Canonicalize(in)) Fail("'" + std::string(tokens[0]) + "' has no encoding");
  if (byteOverride) {
    uint8_t canonical = static_cast<uint8_t>(in.op | (in.hasOperand ? kOperandBit : 0));
    // The written byte may differ from the derived one only in kHighBits, so it cannot change the
    // operation. Breaks take no override at all.
    if (in.op == kBreak || (*byteOverride & ~kHighBits) != canonical)
      Fail("opcode byte " + Hex(*byteOverride, 2) + " does not fit '" + std::string(base) + "'");
    in.high = *byteOverride & kHighBits;
  }
  return in;
}

}  // namespace kvb

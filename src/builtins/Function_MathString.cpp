// Strings from values and formats, characters, bytes and positions of strings, searching, and
// reading reference texts back (handle_parse). Positions are 1-based characters of UTF-8 text.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/Function_Math.h"
#include "builtins/MathArgs.h"
#include "builtins/MathText.h"
#include "foundation/text/Utf8.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/RefString.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"
#include "vm/VM_Services.h"

namespace {

using math::Real;

// "{0}" .. "{n-1}", kept for the life of the process: each is at most 5 characters.
std::vector<std::string> s_Placeholders;

// Entry i is built from the size before the append, so it holds "{i}". The list only grows, and a
// call that needs fewer placeholders than an earlier one adds nothing.
void ExtendPlaceholders(size_t n) {
  while (s_Placeholders.size() < n) {
    char text[6];
    snprintf(text, sizeof text, "{%d}", int(s_Placeholders.size()));
    s_Placeholders.emplace_back(text);
  }
}

// ---- Conversion and formatting ----

void StringOf(RValue& result, int argc, RValue* args, bool escapes) {
  if (argc < 1) {
    RValue_SetString(&result, "");
    return;
  }
  // A value that is not a string decides the result alone: later arguments are not read. The
  // buffer may come back without text, which gives an empty string, and it is freed only after the
  // result has been set from it.
  if (RValue_Kind(&args[0]) != VALUE_STRING) {
    TextBuffer buffer{};
    RValue_ToString(&buffer, &args[0]);
    RValue_SetString(&result, buffer.start ? buffer.start : "");
    TextBuffer_Free(&buffer);
    return;
  }
  // A lone string is returned as it is, so "{{" stays "{{" even when escapes is true.
  if (argc == 1) {
    COPY_RValue(&result, &args[0]);
    return;
  }
  // The list starts at the second argument: args[1] becomes values[0] and fills "{0}".
  std::vector<std::string> values;
  values.reserve(size_t(argc - 1));
  for (int32_t i = 1; i < argc; ++i) values.emplace_back(QZGS(args, i));
  const char* format = RValue_GetString(&args[0]);
  math::SetText(result, String_FormatPlaceholders(format ? format : "", values, escapes));
}

// With escapes on, "{{" and "}}" in the format shrink to one brace. The variant below leaves
// doubled braces as they are.
void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { StringOf(result, argc, args, true); }
void F_StringNoEscapes(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { StringOf(result, argc, args, false); }

void F_StringExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    RaiseError("string_ext :: argument 0 is not a string");
    return;
  }
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("string_ext :: argument 1 is not an array");
    return;
  }
  // Element i of the array fills "{i}". An array without elements, or a null array pointer, leaves
  // the list empty, and the format then comes back unchanged, doubled braces included.
  std::vector<std::string> values;
  if (ArrayRef* a = args[1].pArray)
    for (int32_t i = 0; i < a->m_Length; ++i) values.emplace_back(QZGS(a->m_Items, i));
  const char* format = RValue_GetString(&args[0]);
  math::SetText(result, String_FormatPlaceholders(format ? format : "", values, true));
}

void F_StringFormat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // A string is passed through, and the two size arguments are not read.
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    COPY_RValue(&result, &args[0]);
    return;
  }
  const double x = QZGR(args, 0);
  // Negative sizes count as 0. The sums are made in 64 bits, so two large 32-bit arguments cannot
  // overflow before the length check.
  const int64_t t = std::max(QZGI32(args, 1), 0), d = std::max(QZGI32(args, 2), 0);
  // printf takes the width of the whole field, so the decimals and the point are added to the
  // places before the point. With t = 5 and d = 2 the width is 8 and the format is "%8.2f";
  // 3.14159 becomes "3.14" with four spaces in front. With d = 0 no point is printed and none is
  // counted.
  const int64_t width = t + d + (d > 0 ? 1 : 0);
  // The string record keeps its length in 32 bits.
  if (width >= INT32_MAX || d >= INT32_MAX - 400) {
    RaiseError("string_format :: the result would be longer than %d bytes", INT32_MAX);
    return;
  }
  // Two numbers of up to 10 digits plus "%", "." and "f" make 23 characters, so the format fits
  // with its terminator.
  char format[32];
  snprintf(format, sizeof format, "%%%d.%df", int32_t(width), int32_t(d));
  // Very large numbers or widths run past any fixed buffer: measure first.
  const int n = snprintf(nullptr, 0, format, x);
  // A negative count from snprintf means failure and becomes an empty text.
  std::string text(size_t(std::max(n, 0)), '\0');
  // The size passed includes the terminator, which lands on the null that std::string already
  // keeps after its last character.
  snprintf(text.data(), text.size() + 1, format, x);
  math::SetText(result, text);
}

void F_Chr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const uint32_t cp = uint32_t(QZGI32(args, 0));
  // A UTF-8 character takes at most four bytes, so the last zero stays as terminator.
  char text[5] = {};
  char* cursor = text;
  // Code point 0 is skipped and gives an empty string.
  if (cp) UTF8_EncodeChar(&cursor, cp);
  RValue_SetString(&result, text);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Only the low 8 bits count: 321 is 256 + 65 and gives "A". A value from 0x80 up yields a single
  // byte that is not a complete UTF-8 character.
  const char text[2] = {char(QZGI32(args, 0) & 0xFF), 0};
  RValue_SetString(&result, text);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  Real(result, double(UTF8_DecodeChar(&text)));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Characters are counted here and bytes in string_byte_length: "é" has length 1 and byte length
  // 2.
  Real(result, double(UTF8_Length(QZGS(args, 0))));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, double(strlen(QZGS(args, 0))));
}

// ---- Characters, bytes and parts ----

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  const char* p = math::CharAt(text, QZGI32(args, 1));
  // The text goes through c_str(), so a position on the terminator gives an empty string.
  RValue_SetString(&result, std::string(p, UTF8_Next(p)).c_str());
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  const char* p = math::CharAt(text, QZGI32(args, 1));
  // The terminator is reported as -1, which cannot be confused with a character's code.
  Real(result, *p ? double(UTF8_DecodeChar(&p)) : -1.0);
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  const int64_t length = int64_t(strlen(text));
  // This makes the result a real first; the last line of the function then replaces only its
  // number.
  Real(result, 0);
  // An empty string has no byte to read: 0.
  if (!length) return;
  // Positions outside the text are moved to the nearest byte: in "abc", 0 reads "a" and 9 reads
  // "c".
  const int64_t pos = std::clamp<int64_t>(QZGI32(args, 1), 1, length);
  // The cast to uint8_t keeps bytes from 0x80 up positive where char is signed.
  result.val = double(uint8_t(text[pos - 1]));
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  std::string text = QZGS(args, 0);
  const int32_t pos = QZGI32(args, 1);
  const int32_t byte = QZGI32(args, 2);
  // A bad position hands back the unchanged text and raises the error as well.
  if (pos < 1 || size_t(pos) > text.size()) {
    RValue_SetString(&result, text.c_str());
    RaiseError("string_set_byte_at : index beyond end of string");
    return;
  }
  // Setting a byte to 0 shortens the result, since it is read as a null-terminated string: byte 2
  // of "abc" set to 0 gives "a".
  text[size_t(pos - 1)] = char(byte & 0xFF);
  RValue_SetString(&result, text.c_str());
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  const char* from = math::CharAt(text, QZGI32(args, 1));
  const int32_t count = QZGI32(args, 2);
  const char* to = from;
  // The count is in characters, so "héllo" from 2 with count 3 gives "éll". A count of 0 or less
  // gives an empty string, and one that is too large stops at the end.
  for (int32_t i = 0; i < count && *to; ++i) to = UTF8_Next(to);
  RValue_SetString(&result, std::string(from, to).c_str());
}

// ---- Searching ----

// The 1-based position of the first match of sub at or after position `from` (which must lie in
// the text or just past its end), or 0.
int32_t FindFrom(const char* text, const char* sub, int32_t from) {
  const size_t subLength = strlen(sub);
  const char* end = text + strlen(text);
  const char* p = math::CharAt(text, from);
  // The position is read back from the pointer, so it agrees with the place where CharAt really
  // stopped.
  int32_t pos = math::PositionOf(text, p);
  // The length test keeps memcmp inside the text. In "ababa" a search for "ba" from 3 fails there
  // and returns 4. An empty sub matches at once and returns the starting position.
  for (; size_t(end - p) >= subLength; p = UTF8_Next(p), ++pos) {
    if (!memcmp(p, sub, subLength)) return pos;
    if (!*p) break;
  }
  return 0;
}

// The 1-based position of the last match of sub at or before position `from`, or 0.
int32_t FindBackFrom(const char* text, const char* sub, int64_t from) {
  const size_t subLength = strlen(sub);
  const char* end = text + strlen(text);
  // UTF8_Next only walks forward, so the character starts are collected first and then tried from
  // the back. The terminator is included, which gives "abc" four entries.
  std::vector<const char*> starts;
  for (const char* p = text;; p = UTF8_Next(p)) {
    starts.push_back(p);
    if (!*p) break;
  }
  // Only the start of the match must lie at or before `from`; its end may lie beyond. A `from`
  // past the end is cut to the terminator's position.
  for (int64_t pos = std::min<int64_t>(from, int64_t(starts.size())); pos >= 1; --pos) {
    const char* p = starts[size_t(pos - 1)];
    if (size_t(end - p) >= subLength && !memcmp(p, sub, subLength)) return int32_t(pos);
  }
  return 0;
}

void F_StringPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  Real(result, double(FindFrom(text, sub, 1)));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  const int32_t start = QZGI32(args, 2);
  // A negative start finds nothing, while 0 searches from the first character.
  Real(result, start < 0 ? 0.0 : double(FindFrom(text, sub, std::max(start, 1))));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  Real(result, 0);
  if (!*text) return;
  // An empty sub is answered here with the text's length, 3 for "abc"; FindBackFrom would match it
  // at the terminator and return 4.
  result.val = *sub ? double(FindBackFrom(text, sub, INT32_MAX)) : double(UTF8_Length(text));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  const int32_t start = QZGI32(args, 2);
  // Here a start of 0 finds nothing, unlike in string_pos_ext.
  Real(result, start <= 0 ? 0.0 : double(FindBackFrom(text, sub, start)));
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  Real(result, 0);
  if (!*text) return;
  // An empty sub counts once for each character.
  if (!*sub) {
    result.val = double(UTF8_Length(text));
    return;
  }
  const size_t subLength = strlen(sub);
  const char* end = text + strlen(text);
  int64_t count = 0;
  // The scan moves on by one character even after a match, so overlapping matches count: "aa"
  // occurs 3 times in "aaaa".
  for (const char* p = text; size_t(end - p) >= subLength && *p; p = UTF8_Next(p)) count += !memcmp(p, sub, subLength);
  result.val = double(count);
}

// ---- Reference texts ----

void F_HandleParse(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string text = QZGS(args, 0);
  // The expected form is "ref", a kind and an index or name, parted by single spaces. Text that
  // does not fit returns early and leaves the result as the caller passed it in.
  if (text.compare(0, 4, "ref ")) return;
  const size_t space = text.find(' ', 4);
  if (space == std::string::npos) return;
  const uint32_t type = RefType_FromName(text.substr(4, space - 4).c_str());
  if (type == REFID_NONE || !type) return;
  std::string indexText = text.substr(space + 1);
  // Only the word up to the next space is used; without one, find returns npos and the whole rest
  // is kept.
  indexText = indexText.substr(0, indexText.find(' '));
  // atoi returns 0 for both "0" and a name, so the first character is needed to tell them apart.
  int32_t index = atoi(indexText.c_str());
  const char first = indexText.empty() ? 0 : indexText[0];
  const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-';
  // An asset may be named instead of numbered; the kind the lookup finds is not compared.
  if (index == 0 && !numeric && (type >> 24) == 0x01) {
    RValue found = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    index = Asset_RefFromName(indexText.c_str(), &found) ? ReferenceHandle_Index(found.v64) : -1;
  }
  // An index that is not valid still produces a handle of the parsed kind, with -4 for an instance
  // and -1 for other kinds.
  if (!Ref_IsValid(type, index)) index = type == REFID_INSTANCE ? -4 : -1;
  math::Handle(result, type, index);
}

}  // namespace

// One pass from left to right: r scans, and s marks the start of text not yet copied to out. With
// escapes and the value "X", "a{0}{{b" becomes "aX{b". Inserted values are not scanned again, so a
// "{1}" inside a value stays literal.
std::string String_FormatPlaceholders(const char* f, const std::vector<std::string>& values, bool escapes) {
  if (!f || !f[0]) return "";
  if (values.empty()) return f;
  ExtendPlaceholders(values.size());
  std::string out;
  const char* s = f;
  const char* r = f;
  while (*r) {
    bool matched = false;
    for (size_t i = 0; i < values.size() && !matched; ++i) {
      const std::string& holder = s_Placeholders[i];
      // strncmp stops at the terminator, so a placeholder cut off at the end simply fails to
      // match. "{5}" with only two values matches nothing and stays in the text.
      if (strncmp(r, holder.c_str(), holder.size())) continue;
      out.append(s, r).append(values[i]);
      r += holder.size();
      s = r;
      matched = true;
    }
    if (!matched) {
      // Taking both braces at once shields what follows: "{{0}" becomes "{0}" and is not filled
      // in.
      if (escapes && (r[0] == '{' || r[0] == '}') && r[1] == r[0]) {
        out.append(s, r).push_back(r[0]);
        r += 2;
        s = r;
      } else {
        r = UTF8_Next(r);
      }
    }
    while (*r && *r != '{' && *r != '}') r = UTF8_Next(r);
  }
  // Adds the text after the last replacement, or the whole format when nothing was replaced.
  return out.append(s);
}

namespace math {

void RegisterFunctions_MathString() {
  Function_Add("string", F_String, -1);
  Function_Add("@@string@@", F_StringNoEscapes, -1);
}

void RegisterFunctions_MathStringAccess() {
  // The handlers in this list index their arguments without looking at argc, so the count given
  // here must cover the highest index each one reads.
  Function_Add("handle_parse", F_HandleParse, 1);
  Function_Add("string_format", F_StringFormat, 3);
  Function_Add("chr", F_Chr, 1);
  Function_Add("ansi_char", F_AnsiChar, 1);
  Function_Add("ord", F_Ord, 1);
  Function_Add("string_length", F_StringLength, 1);
  Function_Add("string_pos", F_StringPos, 2);
  Function_Add("string_pos_ext", F_StringPosExt, 3);
  Function_Add("string_last_pos", F_StringLastPos, 2);
  Function_Add("string_last_pos_ext", F_StringLastPosExt, 3);
  Function_Add("string_copy", F_StringCopy, 3);
  Function_Add("string_char_at", F_StringCharAt, 2);
  Function_Add("string_ord_at", F_StringOrdAt, 2);
  Function_Add("string_byte_length", F_StringByteLength, 1);
  Function_Add("string_byte_at", F_StringByteAt, 2);
  Function_Add("string_set_byte_at", F_StringSetByteAt, 3);
}

void RegisterFunctions_MathStringCount() { Function_Add("string_count", F_StringCount, 2); }
void RegisterFunctions_MathStringExt() { Function_Add("string_ext", F_StringExt, 2); }

}  // namespace math

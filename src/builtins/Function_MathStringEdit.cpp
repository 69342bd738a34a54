// Strings built from strings: insertion, deletion, replacement, case, repetition, character
// classes, trimming, prefixes and suffixes, splitting, joining and visiting characters.
#include <cctype>
#include <climits>
#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/Function_Math.h"
#include "builtins/MathArgs.h"
#include "builtins/MathText.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "vm/Code_Function.h"
#include "vm/VM_Error.h"

namespace {

using math::Real;
using math::SetText;

// ---- Editing ----

void F_StringInsert(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string sub = QZGS(args, 0);
  const char* text = QZGS(args, 1);
  // The new text goes in front of the character at this position: "X" at 2 in "abc" gives "aXbc".
  const char* at = math::CharAt(text, QZGI32(args, 2));
  SetText(result, std::string(text, at).append(sub).append(at));
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* text = QZGS(args, 0);
  // Held in 64 bits so that negating the smallest 32-bit count cannot overflow.
  const int64_t pos = QZGI32(args, 1), count = QZGI32(args, 2);
  const int64_t t = UTF8_Length(text);
  // Turns the position into an offset from 0. Both 0 and 1 mean the first character, and negative
  // positions count back from the end, so they stay as they are.
  const int64_t a = pos > 0 ? pos - 1 : pos;
  // An empty text fails this test for every position. The text is returned unchanged, with a
  // console line and no error.
  if (t == 0 || a < -t || a >= t) {
    KV_LOG("string_delete :: index is not within the string bounds.\n");
    RValue_SetString(&result, text);
    return;
  }
  // In "abcde" position -2 gives a = -2 and t = 5, so u = 3, the "d".
  const int64_t u = a < 0 ? std::max<int64_t>(a + t, 0) : std::min(a, t - 1);
  int64_t first = u, n = 0;
  if (count >= 0) {
    n = std::min(count, t - u);
  } else {
    // A negative count deletes backwards, with the character at u as the last one removed. In
    // "abcde" position 4 and count -2 give u = 3, n = 2 and first = 2: "cd" goes and "abe"
    // remains.
    n = std::min(-count, u + 1);
    first = u + 1 - n;
  }
  // CharAt counts from 1, hence the added 1.
  const char* from = math::CharAt(text, first + 1);
  const char* to = from;
  for (int64_t i = 0; i < n && *to; ++i) to = UTF8_Next(to);
  SetText(result, std::string(text, from).append(to));
}

// The first (or every) occurrence of find replaced; the search tries character boundaries only
// and resumes after each replaced occurrence.
std::string String_Replace(const char* source, const char* find, const char* with, bool all) {
  const size_t findLength = strlen(find);
  const size_t length = strlen(source);
  // An empty find would match without advancing, so the source is returned as it is.
  if (!findLength || length < findLength) return source;
  std::string out;
  out.reserve(256);
  const char* end = source + length;
  // m marks the start of text not yet copied to out, and q is the place being tested.
  const char* m = source;
  const char* q = source;
  while (size_t(end - q) >= findLength) {
    if (!memcmp(q, find, findLength)) {
      out.append(m, q).append(with);
      // Moving past the whole match keeps matches from overlapping and leaves the replacement
      // unsearched: replacing every "aa" by "a" in "aaa" gives "aa".
      q += findLength;
      m = q;
      if (!all) break;
    } else {
      // Step off the failed place first; the skip below stays put on a character that already
      // begins with find's first byte.
      q = UTF8_Next(q);
    }
    // On to the next character that begins with find's first byte.
    while (*q && *q != *find) q = UTF8_Next(q);
    if (!*q) break;
  }
  return out.append(m);
}

void Replace(RValue& result, RValue* args, bool all) {
  const std::string source = QZGS(args, 0);
  const std::string find = QZGS(args, 1);
  const char* with = QZGS(args, 2);
  SetText(result, String_Replace(source.c_str(), find.c_str(), with, all));
}
void F_StringReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) { Replace(result, args, false); }
void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int, RValue* args) { Replace(result, args, true); }

// Case is mapped one code point at a time under the character-type locale; ASCII by the C table.
template <bool kUpper>
void ChangeCase(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* p = QZGS(args, 0);
  std::string out;
  out.reserve(strlen(p));
  while (*p) {
    const char* start = p;
    // Decoding advances p, so start to p are the bytes of this character.
    const uint32_t c = UTF8_DecodeChar(&p);
    uint32_t mapped = c;
    if (c < 0x80)
      mapped = uint32_t(kUpper ? (islower(int(c)) ? toupper(int(c)) : int(c)) : (isupper(int(c)) ? tolower(int(c)) : int(c)));
    else if (kUpper ? iswlower(wint_t(c)) : iswupper(wint_t(c)))
      mapped = uint32_t(kUpper ? towupper(wint_t(c)) : towlower(wint_t(c)));
    // Characters without another case keep their original bytes and are not encoded again.
    if (mapped == c) {
      out.append(start, p);
    } else {
      // No terminator is written, so the length comes from the cursor. The two cases of a letter
      // can differ in byte length, which is why the result is built in a separate string.
      char bytes[4];
      char* cursor = bytes;
      UTF8_EncodeChar(&cursor, mapped);
      out.append(bytes, cursor);
    }
  }
  SetText(result, out);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string text = QZGS(args, 0);
  // A 64-bit count lets the product with the text's size be compared with the limit before it
  // could overflow.
  const int64_t count = QZGI32(args, 1);
  if (count <= 0 || text.empty()) {
    RValue_SetString(&result, "");
    return;
  }
  // The string record keeps its length in 32 bits.
  if (int64_t(text.size()) * count > INT32_MAX) {
    RaiseError("string_repeat :: the result would be longer than %d bytes", INT32_MAX);
    return;
  }
  std::string out;
  out.reserve(text.size() * size_t(count));
  for (int64_t i = 0; i < count; ++i) out += text;
  SetText(result, out);
}

// The class tests look at the first byte only: below 0x80 as ASCII, else as the Latin-1 code
// point of that number.
enum CharClass { CLASS_LETTERS = 1, CLASS_DIGITS = 2 };

// The classes are bits, and a byte passes when it belongs to at least one of those requested.
bool InClass(uint8_t b, int32_t classes) {
  if (b < 0x80)
    return ((classes & CLASS_LETTERS) && isalpha(b)) || ((classes & CLASS_DIGITS) && isdigit(b));
  return ((classes & CLASS_LETTERS) && iswalpha(wint_t(b))) || ((classes & CLASS_DIGITS) && iswdigit(wint_t(b)));
}

template <int32_t kClasses>
void KeepClass(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* p = QZGS(args, 0);
  std::string out;
  while (*p) {
    const char* next = UTF8_Next(p);
    // The first byte decides for the whole character, and all its bytes are kept or dropped
    // together. "é" starts with 0xC3, so it is judged as U+00C3, and its second byte is not looked
    // at.
    if (InClass(uint8_t(*p), kClasses)) out.append(p, next);
    p = next;
  }
  SetText(result, out);
}

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* p = QZGS(args, 0);
  std::string out;
  for (; *p; ++p) {
    if (*p == '#') {
      // A backslash before "#" makes it literal: "a#b" breaks the line between a and b, while
      // "a\#b" gives "a#b". The backslash is already in out, so it is overwritten there. The
      // emptiness test comes first because p[-1] exists only after a byte has been read. Going
      // byte by byte works, as neither character occurs inside a longer UTF-8 sequence.
      if (!out.empty() && out.back() == '\\' && p[-1] == '\\') {
        out.back() = '#';
      } else {
        out += "\r\n";
      }
    } else {
      out += *p;
    }
  }
  SetText(result, out);
}

// ---- Trimming ----

// Empty elements match without moving, so they are skipped rather than tried for ever.
const char* TrimStartSet(const char* p, const std::vector<std::string>& set) {
  // After each removal the set is tried again from its first element, until a full round removes
  // nothing. With "ab" and "c" in the set, "abcabx" is cut to "x".
  for (bool again = true; again;) {
    again = false;
    for (const std::string& s : set) {
      if (s.empty() || strncmp(p, s.c_str(), s.size())) continue;
      p += s.size();
      again = true;
      break;
    }
  }
  return p;
}

const char* TrimEndSet(const char* start, const char* end, const std::vector<std::string>& set) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& s : set) {
      // The length test must come before memcmp: it keeps the comparison from reading in front of
      // start, and end from passing it.
      if (s.empty() || size_t(end - start) < s.size() || memcmp(end - s.size(), s.data(), s.size())) continue;
      end -= s.size();
      again = true;
      break;
    }
  }
  return end;
}

// The terminator ends the walk, so a text of whitespace alone gives an empty string.
const char* TrimStartSpace(const char* p) {
  while (*p && UTF8_IsWhitespace(p)) p = UTF8_Next(p);
  return p;
}

// UTF-8 is walked forward here: end moves behind each character that is not whitespace, so after
// the loop it stands behind the last of them. Whitespace between words is kept, and a text without
// other characters returns start.
const char* TrimEndSpace(const char* start) {
  const char* end = start;
  for (const char* p = start; *p;) {
    const char* next = UTF8_Next(p);
    if (!UTF8_IsWhitespace(p)) end = next;
    p = next;
  }
  return end;
}

// Bits, so that string_trim can request both sides at once.
enum TrimSide { TRIM_START = 1, TRIM_END = 2 };

// The side is fixed at compile time, and name only serves the error messages. One argument trims
// whitespace; a second one gives the strings to trim instead.
template <int32_t kSides>
void Trim(RValue& result, int argc, RValue* args, const char* name) {
  if (argc != 1 && argc != 2) {
    RaiseError("%s:: function expects either 1 or 2 arguments", name);
    return;
  }
  std::vector<std::string> set;
  if (argc == 2) {
    ArrayRef* array = QZGArray(args, 1);
    if (!array) return;
    for (int32_t i = 0; i < array->m_Length; ++i) {
      const RValue& item = array->m_Items[i];
      // All elements are checked before any trimming, so a wrong one raises the error and no
      // partly trimmed text is returned.
      if (RValue_Kind(&item) != VALUE_STRING) {
        RaiseError("%s :: argument1 should be an array of strings", name);
        return;
      }
      const char* text = RValue_GetString(&item);
      set.emplace_back(text ? text : "");
    }
  }
  const std::string text = QZGS(args, 0);
  const char* start = text.c_str();
  // The argument count chooses the method, not the contents of the set: an empty array trims
  // nothing, not even whitespace.
  if (kSides & TRIM_START) start = argc == 2 ? TrimStartSet(start, set) : TrimStartSpace(start);
  // The end is measured from the trimmed start, so when the first step has used up the text, both
  // pointers meet and the result is empty.
  const char* end = start + strlen(start);
  if (kSides & TRIM_END) end = argc == 2 ? TrimEndSet(start, end, set) : TrimEndSpace(start);
  SetText(result, std::string(start, end));
}

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Trim<TRIM_START>(result, argc, args, "string_trim_start");
}
void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Trim<TRIM_END>(result, argc, args, "string_trim_end");
}
void F_StringTrim(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Trim<TRIM_START | TRIM_END>(result, argc, args, "string_trim");
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string text = QZGS(args, 0);
  const std::string prefix = QZGS(args, 1);
  // An empty prefix matches every text.
  math::Bool(result, text.compare(0, prefix.size(), prefix) == 0 && prefix.size() <= text.size());
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const std::string text = QZGS(args, 0);
  const std::string suffix = QZGS(args, 1);
  // The size test has to come first: for a longer suffix the subtraction would wrap round and
  // compare would throw.
  math::Bool(result, suffix.size() <= text.size() && !text.compare(text.size() - suffix.size(), suffix.size(), suffix));
}

// ---- Splitting ----

using Piece = std::string_view;

// The pieces as a new array of new strings: the storage is sized once and each cell receives its
// string directly (no copy to release).
void PiecesToArray(RValue& result, const std::vector<Piece>& pieces) {
  math::NewArray(result);
  ScriptArray_Resize(result.pArray, int32_t(pieces.size()));
  std::string text;
  for (size_t i = pieces.size(); i-- > 0;) {
    // A piece is a view without a terminator, so it is copied into text, whose storage is reused
    // from one piece to the next.
    text.assign(pieces[i]);
    RValue* cell = &result.pArray->m_Items[i];
    cell->flags = 0;
    String_New(cell, text.c_str());
  }
}

// Splits at the first of the delimiters that begins at each character boundary.
std::vector<Piece> Split(const char* text, const std::vector<std::string>& delimiters, bool removeEmpty,
                         double maxSplits) {
  // The pieces are views into text and stay valid only as long as the caller keeps it. With no
  // limit, ",a,," split at "," gives four pieces, three of them empty; with removeEmpty only "a"
  // is left.
  std::vector<Piece> pieces;
  // Stays at SIZE_MAX when every delimiter is empty. The loop is then skipped and the whole text
  // becomes one piece.
  size_t shortest = SIZE_MAX;
  for (const std::string& d : delimiters)
    if (!d.empty()) shortest = std::min(shortest, d.size());
  const char* end = text + strlen(text);
  const char* piece = text;
  double splits = 0;
  const bool single = delimiters.size() == 1;
  for (const char* p = text; shortest != SIZE_MAX && size_t(end - p) >= shortest && *p;) {
    // One delimiter: skip to the next character that can begin it.
    if (single && *p != delimiters[0][0]) {
      p = UTF8_Next(p);
      continue;
    }
    const std::string* hit = nullptr;
    // The order in the list decides, not the length: with "a" before "ab", "xaby" is split into
    // "x" and "by".
    for (const std::string& d : delimiters) {
      if (!d.empty() && size_t(end - p) >= d.size() && !memcmp(p, d.data(), d.size())) {
        hit = &d;
        break;
      }
    }
    if (!hit) {
      p = UTF8_Next(p);
      continue;
    }
    // p equal to piece means nothing lies between two delimiters, or before the first.
    if (!(removeEmpty && p == piece)) pieces.emplace_back(piece, size_t(p - piece));
    p += hit->size();
    piece = p;
    // A split counts even when its empty piece was dropped. The limit is tested after the split,
    // so callers must deal with a limit of 0 or less themselves.
    if (++splits >= maxSplits) break;
  }
  // Once the limit is reached the rest stays whole: "a,b,c" with a limit of 1 gives "a" and "b,c".
  if (!(removeEmpty && piece == end)) pieces.emplace_back(piece, size_t(end - piece));
  return pieces;
}

// Both split functions take these options as their third and fourth arguments. By default empty
// pieces are kept and the limit is the largest 32-bit integer.
void SplitOptions(int argc, RValue* args, bool* removeEmpty, double* maxSplits) {
  *removeEmpty = argc > 2 && QZGB(args, 2);
  *maxSplits = argc > 3 ? QZGR(args, 3) : 2147483647.0;
}

// Wraps the value itself and not its text, so a number stays a number.
void WholeAsArray(RValue& result, const RValue& value) {
  math::NewArray(result);
  RValue copy = value;
  Array_SetElement(&result, &copy, nullptr, 0);
}

void F_StringSplit(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string text = QZGS(args, 0);
  const std::string delimiter = QZGS(args, 1);
  bool removeEmpty;
  double maxSplits;
  SplitOptions(argc, args, &removeEmpty, &maxSplits);
  // Both cases are settled before Split, which would make one split before it looked at the limit.
  if (maxSplits <= 0 || delimiter.empty()) return WholeAsArray(result, args[0]);
  PiecesToArray(result, Split(text.c_str(), {delimiter}, removeEmpty, maxSplits));
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The array is created before the checks, so the result is already an array when the error below
  // is raised.
  math::NewArray(result);
  const std::string text = QZGS(args, 0);
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("string_split_ext :: argument 1 is not an array");
    return;
  }
  std::vector<std::string> delimiters;
  if (ArrayRef* a = args[1].pArray)
    for (int32_t i = 0; i < a->m_Length; ++i) delimiters.emplace_back(QZGS(a->m_Items, i));
  bool removeEmpty;
  double maxSplits;
  SplitOptions(argc, args, &removeEmpty, &maxSplits);
  // Without delimiters the text becomes the only element, converted to a string. An empty text
  // with removeEmpty keeps the empty array made above. A list that holds only empty strings goes
  // on to Split instead.
  if (delimiters.empty()) {
    if (!(text.empty() && removeEmpty)) PiecesToArray(result, {Piece(text)});
    return;
  }
  if (maxSplits <= 0) return WholeAsArray(result, args[0]);
  PiecesToArray(result, Split(text.c_str(), delimiters, removeEmpty, maxSplits));
}

// ---- Joining ----

void F_StringJoin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string delimiter = argc > 0 ? QZGS(args, 0) : "";
  std::string out;
  // The delimiter goes before each value but the first, so none is left at the end. With no values
  // the result is an empty string.
  for (int32_t i = 1; i < argc; ++i) {
    if (i > 1) out += delimiter;
    out += QZGS(args, i);
  }
  SetText(result, out);
}

// The texts of a window of an array's elements, with a delimiter between them; false (after the
// console line) when the offset lies outside the array.
bool JoinWindow(int argc, RValue* args, int32_t arrayArg, const char* delimiter, const char* name, std::string* out) {
  // The caller must have checked that this argument is an array, since pArray is read without a
  // test of its kind. A null pointer counts as length 0.
  ArrayRef* array = args[arrayArg].pArray;
  const int32_t n = array ? array->m_Length : 0;
  // The offset and length directly follow the array in the arguments, so arrayArg also fixes their
  // places: 2 and 3 for string_join_ext, 1 and 2 for string_concat_ext. By default the whole array
  // is joined.
  const double offset = argc > arrayArg + 1 ? QZGR(args, arrayArg + 1) : 0;
  const double length = argc > arrayArg + 2 ? QZGR(args, arrayArg + 2) : n;
  math::Window w;
  if (!math::WindowOf(offset, length, n, &w)) {
    KV_LOG("%s :: index is not within the array bounds.\n", name);
    return false;
  }
  for (int32_t k = 0; k < w.count; ++k) {
    // The element is read from the current storage: a text conversion cannot change the array.
    if (k) out->append(delimiter);
    out->append(QZGS(array->m_Items, w.start + k * w.step));
  }
  return true;
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string delimiter = argc > 0 ? QZGS(args, 0) : "";
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("string_join_ext :: argument 1 is not an array");
    return;
  }
  std::string out;
  // When the window is rejected the result is left as it was passed in.
  if (JoinWindow(argc, args, 1, delimiter.c_str(), "string_join_ext", &out)) SetText(result, out);
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) {
    RaiseError("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  // A single string needs no joining and is handed on directly; a single value of another kind
  // goes through the text conversion below.
  if (argc == 1 && RValue_Kind(&args[0]) == VALUE_STRING) {
    COPY_RValue(&result, &args[0]);
    return;
  }
  std::string out;
  for (int32_t i = 0; i < argc; ++i) out += QZGS(args, i);
  SetText(result, out);
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY) {
    RaiseError("string_concat_ext :: argument 0 is not an array");
    return;
  }
  std::string out;
  // Joins like string_join_ext, with an empty delimiter.
  if (JoinWindow(argc, args, 0, "", "string_concat_ext", &out)) SetText(result, out);
}

// ---- Visiting ----

void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // A copy of its own keeps the character pointers below valid while the called function runs.
  const std::string text = QZGS(args, 0);
  RValue* function = QZGMethod(args, 1, reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other));
  if (!function) return;
  // One pointer per character lets the window start anywhere and move by any step without walking
  // the text again.
  std::vector<const char*> starts;
  for (const char* p = text.c_str(); *p; p = UTF8_Next(p)) starts.push_back(p);
  const int32_t n = int32_t(starts.size());
  const double pos = argc > 2 ? QZGR(args, 2) : 1;
  const double length = argc > 3 ? QZGR(args, 3) : n;
  // Position 1 becomes offset 0, as does position 0; -1 stays -1 and means the last character.
  const double offset = pos > 0 ? pos - 1 : pos;
  math::Window w;
  // For an empty text n is 0, so every offset fails here and the function is not called.
  if (offset < -n || offset >= n || !math::WindowOf(offset, length, n, &w)) {
    KV_LOG("string_foreach :: index is not within the string bounds.\n");
    return;
  }
  RValue callee = *function;
  for (int32_t k = 0; k < w.count; ++k) {
    const int32_t i = w.start + k * w.step;
    const char* from = starts[size_t(i)];
    // A character ends where the next one starts, and the last one ends with the text.
    const char* to = size_t(i + 1) < starts.size() ? starts[size_t(i + 1)] : text.c_str() + text.size();
    // The function receives the character and its position counted from 1, which is the place in
    // the text and not the number of the call.
    RValue call[2] = {{{.v64 = 0}, 0, VALUE_UNDEFINED}, {{.val = double(i + 1)}, 0, VALUE_REAL}};
    RValue_SetString(&call[0], std::string(from, to).c_str());
    RValue answer = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    JS_CallMethodValue(reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other), &answer, &callee, 2, call);
    // The answer is dropped and does not end the loop. It and the character string are released in
    // each round so that nothing piles up; the position is a plain number and needs no release.
    RValue_SetUndefined(&answer);
    RValue_SetUndefined(&call[0]);
  }
}

}  // namespace

namespace math {

// Also registers three groups whose handlers live in Function_MathString.cpp, so a caller of this
// function must not register those again.
void RegisterFunctions_MathStrings() {
  RegisterFunctions_MathStringAccess();
  Function_Add("string_delete", F_StringDelete, 3);
  Function_Add("string_insert", F_StringInsert, 3);
  Function_Add("string_lower", ChangeCase<false>, 1);
  Function_Add("string_upper", ChangeCase<true>, 1);
  Function_Add("string_repeat", F_StringRepeat, 2);
  Function_Add("string_letters", KeepClass<CLASS_LETTERS>, 1);
  Function_Add("string_digits", KeepClass<CLASS_DIGITS>, 1);
  Function_Add("string_lettersdigits", KeepClass<CLASS_LETTERS | CLASS_DIGITS>, 1);
  Function_Add("string_replace", F_StringReplace, 3);
  Function_Add("string_replace_all", F_StringReplaceAll, 3);
  RegisterFunctions_MathStringCount();
  Function_Add("string_hash_to_newline", F_StringHashToNewline, 1);
  RegisterFunctions_MathStringExt();
  Function_Add("string_trim_start", F_StringTrimStart, 1);
  Function_Add("string_trim_end", F_StringTrimEnd, 1);
  Function_Add("string_trim", F_StringTrim, 1);
  Function_Add("string_starts_with", F_StringStartsWith, 2);
  Function_Add("string_ends_with", F_StringEndsWith, 2);
  // The functions registered with -1 receive varying numbers of arguments, so their handlers use
  // argc to decide which optional ones to read.
  Function_Add("string_split", F_StringSplit, -1);
  Function_Add("string_split_ext", F_StringSplitExt, -1);
  Function_Add("string_join", F_StringJoin, -1);
  Function_Add("string_join_ext", F_StringJoinExt, -1);
  Function_Add("string_concat", F_StringConcat, -1);
  Function_Add("string_concat_ext", F_StringConcatExt, -1);
  Function_Add("string_foreach", F_StringForeach, -1);
}

}  // namespace math

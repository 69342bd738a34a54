// Strings built from strings: editing, case, classes, trimming, splitting, joining and visiting.
#include <clocale>

#include "MathFixture.h"
#include "vm/VM_Error.h"

namespace {

using MathStringEdits = Maths;

// Case and classes beyond ASCII come from the character-type locale that start-up sets.
class LocaleUtf8 {
 public:
  // A null locale only asks for the current name. It is copied into a string before the body
  // switches, because a later setlocale call may overwrite the text the pointer refers to.
  LocaleUtf8() : m_Saved(setlocale(LC_CTYPE, nullptr)) { setlocale(LC_CTYPE, "C.UTF-8"); }
  // Restoring in the destructor covers every way out of a test, including the early return of a
  // failed ASSERT.
  ~LocaleUtf8() { setlocale(LC_CTYPE, m_Saved.c_str()); }

 private:
  std::string m_Saved;
};

// Positions count characters from 1, not bytes. Insertion at 0 or 99 lands at the front or the
// end. Deleting from -1 starts at the last character, and a negative count runs backwards: 4 with
// -2 removes d and c from "abcdef", leaving "abef".
TEST_F(MathStringEdits, EditsByTheirEdgeCases) {
  LocaleUtf8 locale;
  // Replacement scans left to right and does not look again at what it inserted: "aa" to "b" turns
  // "aaa" into "ba", and "a" to "aa" turns "aXa" into "aaXaa". A search for the byte A9 skips the
  // one inside a whole two-byte character and matches only the stray one after it.
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* want;
  } kCases[] = {
      {"string_insert", {S("X"), S("abc"), Num(0)}, "Xabc"},
      {"string_insert", {S("X"), S("abc"), Num(99)}, "abcX"},
      {"string_insert", {S("X"), S("abc"), Num(2)}, "aXbc"},
      {"string_delete", {S("abcdef"), Num(2), Num(2)}, "adef"},
      {"string_delete", {S("abcdef"), Num(-1), Num(1)}, "abcde"},
      {"string_delete", {S("abcdef"), Num(4), Num(-2)}, "abef"},
      {"string_delete", {S("abcdef"), Num(0), Num(1)}, "bcdef"},
      {"string_delete", {S("h\xC3\xA9llo"), Num(2), Num(1)}, "hllo"},
      {"string_replace", {S("aaa"), S("a"), S("b")}, "baa"},
      {"string_replace_all", {S("aaa"), S("aa"), S("b")}, "ba"},
      {"string_replace_all", {S("abc"), S(""), S("x")}, "abc"},
      {"string_replace_all", {S("aXa"), S("a"), S("aa")}, "aaXaa"},
      {"string_replace_all", {S("a\xC3\xA9\xA9"), S("\xA9"), S("!")}, "a\xC3\xA9!"},
      {"string_replace_all", {S("x"), S("xyz"), S("!")}, "x"},
      {"string_lower", {S("AbC")}, "abc"},
      {"string_upper", {S("stra\xC3\x9F" "e")}, "STRA\xC3\x9F" "E"},
      {"string_upper", {S("\xC3\xA9")}, "\xC3\x89"},
      {"string_repeat", {S("ab"), Num(3)}, "ababab"},
      {"string_repeat", {S("ab"), Num(0)}, ""},
      {"string_digits", {S("a1b2\xC3\xA9" "3")}, "123"},
      {"string_letters", {S("a1-b")}, "ab"},
      {"string_letters", {S("\xC3\xA9x")}, "\xC3\xA9x"},  // 0xC3 is the letter U+00C3
      {"string_letters", {S("\xE2\x82\xAC" "x")}, "\xE2\x82\xAC" "x"},  // U+00E2 too
      {"string_lettersdigits", {S("a-1_")}, "a1"},
      {"string_hash_to_newline", {S("a#b")}, "a\r\nb"},
      {"string_hash_to_newline", {S("a\\#b")}, "a#b"},
      {"string_trim", {S("  x y  ")}, "x y"},
      {"string_trim_start", {S(" \t")}, ""},
      {"string_trim_end", {S("x\xE2\x80\x83 ")}, "x"},
      {"string_trim", {S("--x--"), Strings({"-"})}, "x"},
      {"string_trim_end", {S("abcbc"), Strings({"bc"})}, "a"},
      {"string_trim", {S("ab"), Strings({"", "a"})}, "b"},
      {"string_join", {S("-"), Num(1), S("a"), Num(2)}, "1-a-2"},
      {"string_join", {S("-")}, ""},
      {"string_join_ext", {S(","), Strings({"a", "b", "c"}), Num(1)}, "b,c"},
      {"string_join_ext", {S(","), Strings({"a", "b", "c"}), Num(-1), Num(-2)}, "c,b"},
      {"string_join_ext", {S(","), Array({}), Num(0)}, ""},
      {"string_concat", {Num(1), Num(2)}, "12"},
      {"string_concat_ext", {Strings({"a", "b", "c"}), Num(1), Num(1)}, "b"},
  };
  // Each row has at least one argument, so args[0] can be read for the message; it tells apart the
  // rows that share a routine name.
  for (const auto& c : kCases) EXPECT_EQ(CallText(c.name, c.args), c.want) << c.name << " " << Text(c.args[0]);
}

TEST_F(MathStringEdits, OutOfBoundsLinesAndErrors) {
  // Position 4 is one past the end of "abc", and an empty string has no position 1. Both calls
  // hand the text back unchanged and log a line, hence the count of two.
  EXPECT_EQ(CallText("string_delete", {S("abc"), Num(4), Num(1)}), "abc");
  EXPECT_EQ(CallText("string_delete", {S(""), Num(1), Num(1)}), "");
  EXPECT_EQ(m_Log.Count("string_delete :: index is not within the string bounds.\n"), 2u);
  // Index 3 lies outside 0 to 2, which gives undefined rather than an empty text. The table above
  // has the contrasting case: an empty array with offset 0 joins to "".
  EXPECT_EQ(CallText("string_join_ext", {S(","), Strings({"a", "b", "c"}), Num(3)}), "<undefined>");
  EXPECT_TRUE(m_Log.Contains("string_join_ext :: index is not within the array bounds.\n"));
  // Negative offsets count back from the end, so -2 falls before the front of a one-element array.
  EXPECT_EQ(CallText("string_concat_ext", {Strings({"a"}), Num(-2)}), "<undefined>");
  EXPECT_TRUE(m_Log.Contains("string_concat_ext :: index is not within the array bounds.\n"));
  // Being an array is not enough: the element here is a number, and the trim refuses it.
  EXPECT_EQ(ErrorFrom("string_trim", {S("x"), Array({1})}), "string_trim :: argument1 should be an array of strings");
  EXPECT_EQ(ErrorFrom("string_trim_start", {}), "string_trim_start:: function expects either 1 or 2 arguments");
  EXPECT_EQ(ErrorFrom("string_concat", {}), "string_concat :: needs at least 1 argument to operate on");
  EXPECT_EQ(ErrorFrom("string_join_ext", {S(","), Num(1)}), "string_join_ext :: argument 1 is not an array");
  EXPECT_EQ(ErrorFrom("string_concat_ext", {Num(1)}), "string_concat_ext :: argument 0 is not an array");
  EXPECT_EQ(ErrorFrom("string_split_ext", {S("a"), Num(1)}), "string_split_ext :: argument 1 is not an array");
  // 16 bytes times 300000000 is 4800000000, more than even an unsigned 32-bit length holds. The
  // check asks only that an error is raised, not for its wording.
  EXPECT_NE(ErrorFrom("string_repeat", {S("0123456789abcdef"), Num(300000000)}), "") << "past a 32-bit length";
}

// The searched text is the first argument and the prefix or suffix the second. An empty prefix
// matches, and one longer than the text gives 0.
TEST_F(MathStringEdits, PrefixesAndSuffixes) {
  EXPECT_EQ(Call("string_starts_with", {S("abc"), S("")}).val, 1);
  EXPECT_EQ(Call("string_starts_with", {S("abc"), S("ab")}).val, 1);
  EXPECT_EQ(Call("string_starts_with", {S("ab"), S("abc")}).val, 0);
  EXPECT_EQ(Call("string_ends_with", {S("bc"), S("abc")}).val, 0);
  EXPECT_EQ(Call("string_ends_with", {S("abc"), S("bc")}).val, 1);
}

TEST_F(MathStringEdits, Splits) {
  // The third argument drops empty pieces, so "a,b,,c" yields three instead of four. The fourth
  // limits the number of cuts, not of pieces: 1 gives "a" and "b,c", and 0 leaves the text whole.
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* want;
  } kCases[] = {
      {"string_split", {S("a,b,,c"), S(",")}, "a|b||c"},
      {"string_split", {S("a,b,,c"), S(","), B(true)}, "a|b|c"},
      {"string_split", {S("a,b,c"), S(","), B(false), Num(1)}, "a|b,c"},
      {"string_split", {S(","), S(",")}, "|"},
      {"string_split", {S(""), S(",")}, ""},
      {"string_split", {S("a::b"), S("::")}, "a|b"},
      {"string_split", {S("a,b"), S(","), B(false), Num(0)}, "a,b"},
      {"string_split_ext", {S("a-b_c"), Strings({"-", "_"})}, "a|b|c"},
      {"string_split_ext", {S("abc"), Strings({""})}, "abc"},
      {"string_split_ext", {S("abc"), Array({})}, "abc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Joined(Call(c.name, c.args)), c.want) << c.name << " " << Text(c.args[0]);
  // The joined text alone would not show whether a split of "" gave no piece or one empty piece,
  // so the lengths are checked: dropping empty pieces leaves 0, keeping them leaves 1.
  EXPECT_EQ(Call("string_split", {S(""), S(","), B(true)}).pArray->m_Length, 0);
  EXPECT_EQ(Call("string_split", {S(""), S(",")}).pArray->m_Length, 1);
  // An empty delimiter cuts nothing, so the single piece is the argument itself.
  const RValue whole = Call("string_split", {Num(12), S("")});
  EXPECT_EQ(whole.pArray->m_Items[0].kind, VALUE_REAL) << "the argument itself, unconverted";
  EXPECT_EQ(Call("string_split_ext", {S(""), Array({}), B(true)}).pArray->m_Length, 0);
}

// Records every call of a native callback: its arguments' texts.
std::vector<std::string> s_Calls;
// A native callback has no place for captured state, so it reports through the file-level s_Calls.
// A test has to clear that list before each visit it wants to examine.
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? "," : "") + Builtins::Text(args[i]);
  s_Calls.push_back(line);
  RValue_SetUndefined(&result);
}

TEST_F(MathStringEdits, ForeachVisitsAWindowOfCharacters) {
  // The count of -1 lets the recorder take whatever number of arguments the visitor passes, so a
  // change in that number shows in the recorded line.
  Function_Add("test_record", Record, -1);
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("test_record", &index));
  s_Calls.clear();
  // The callback receives the character and its position from 1. The two-byte character is passed
  // whole and takes one position, so "l" follows at 3.
  Call("string_foreach", {S("h\xC3\xA9llo"), Num(index)});
  EXPECT_EQ(s_Calls, (std::vector<std::string>{"h,1", "\xC3\xA9,2", "l,3", "l,4", "o,5"}));
  s_Calls.clear();
  // A start of -1 is the last character and a length of -2 walks backwards from it. The reported
  // positions still count from the front, 5 and then 4.
  Call("string_foreach", {S("h\xC3\xA9llo"), Num(index), Num(-1), Num(-2)});
  EXPECT_EQ(s_Calls, (std::vector<std::string>{"o,5", "l,4"}));
  s_Calls.clear();
  // Neither call has a valid start: "" has no first character, and 3 is past the end of "ab". Each
  // logs one line and visits nothing.
  Call("string_foreach", {S(""), Num(index)});
  Call("string_foreach", {S("ab"), Num(index), Num(3)});
  EXPECT_TRUE(s_Calls.empty());
  EXPECT_EQ(m_Log.Count("string_foreach :: index is not within the string bounds.\n"), 2u);
}

// The counterpart of the UTF-8 cases above: there the accented letter was raised to its capital
// and kept as a letter, while here its two bytes pass through string_upper unchanged and
// string_letters removes them.
TEST_F(MathStringEdits, InThePlainCLocaleOnlyAsciiLettersCount) {
  const std::string saved = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C");
  EXPECT_EQ(CallText("string_upper", {S("a\xC3\xA9")}), "A\xC3\xA9");
  EXPECT_EQ(CallText("string_letters", {S("\xC3\xA9x")}), "x");
  // The old locale is put back by hand; the checks before it do not leave the test on failure, so
  // this line is reached.
  setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace

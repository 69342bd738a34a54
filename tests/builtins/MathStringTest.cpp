// Strings from values and formats, characters, bytes and positions, searching, and reading
// reference texts back.
#include <cstring>

#include "MathFixture.h"

namespace {

using MathStrings = Maths;

// One row of a call whose result is compared as text. The argument list may be empty, which code
// that reads the first argument has to allow for.
struct TextCase {
  const char* name;
  std::vector<RValue> args;
  const char* want;
};

// A placeholder with no matching value stays as written, and its number is read whole: "{10}" is
// ten, not one followed by a zero. Doubled braces are an escape for string, so "{{0}}" gives
// "{0}", while @@string@@ fills the inner placeholder and keeps the outer braces, giving "{1}".
TEST_F(MathStrings, FormatsAndConversions) {
  // The width given to string_format covers the whole part only: 3 and 2 make "  3.14", three
  // places, the point and two decimals. A byte write keeps the low eight bits, so 0x158 stores
  // 0x58, the letter X, and writing 0 ends the text there.
  const TextCase kCases[] = {
      {"string", {Num(5)}, "5"},
      {"string", {S("a"), Num(5)}, "a"},
      {"string", {Num(5), S("x")}, "5"},
      {"string", {S("{0}{1}"), S("a"), Num(2)}, "a2"},
      {"string", {S("{{0}}"), Num(1)}, "{0}"},
      {"@@string@@", {S("{{0}}"), Num(1)}, "{1}"},
      {"string", {S("{2}"), S("a")}, "{2}"},
      {"string", {S("{1}{10}"), S("a"), S("b")}, "b{10}"},
      {"string", {S("\xC3\xA9{0}}"), S("x")}, "\xC3\xA9x}"},
      {"string", {}, ""},
      {"string_format", {Num(3.14159), Num(3), Num(2)}, "  3.14"},
      {"string_format", {Num(-1), Num(0), Num(0)}, "-1"},
      {"string_format", {Num(2.75), Num(-4), Num(-1)}, "3"},
      {"string_format", {S("x"), Num(9), Num(9)}, "x"},
      {"chr", {Num(0x20AC)}, "\xE2\x82\xAC"},
      {"chr", {Num(0x1F600)}, "\xF0\x9F\x98\x80"},
      {"chr", {Num(0)}, ""},
      {"ansi_char", {Num(233)}, "\xE9"},
      {"ansi_char", {Num(256)}, ""},
      {"string_char_at", {S("abc"), Num(0)}, "a"},
      {"string_char_at", {S("abc"), Num(4)}, ""},
      {"string_char_at", {S("h\xC3\xA9llo"), Num(2)}, "\xC3\xA9"},
      {"string_char_at", {S("a\xF0\x9F"), Num(2)}, "\xF0\x9F"},
      {"string_copy", {S("hello"), Num(2), Num(3)}, "ell"},
      {"string_copy", {S("hello"), Num(0), Num(2)}, "he"},
      {"string_copy", {S("hello"), Num(9), Num(2)}, ""},
      {"string_copy", {S("hello"), Num(4), Num(10)}, "lo"},
      {"string_copy", {S("hello"), Num(2), Num(-1)}, ""},
      {"string_copy", {S("\xE2\x82"), Num(1), Num(5)}, "\xE2\x82"},
      {"string_set_byte_at", {S("abc"), Num(2), Num(0x158)}, "aXc"},
      {"string_set_byte_at", {S("abc"), Num(2), Num(0)}, "a"},
      {"string_ext", {S("{1}-{0}"), Strings({"a", "b"})}, "b-a"},
      {"string_ext", {S("a{{b"), Array({})}, "a{{b"},
  };
  // The row that calls string with no arguments is why the message tests for an empty list before
  // reading args[0].
  for (const TextCase& c : kCases) EXPECT_EQ(CallText(c.name, c.args), c.want) << c.name << " " << (c.args.empty() ? "" : Text(c.args[0]));
}

TEST_F(MathStrings, LongFormatsComeWhole) {
  // These sizes show that long results are not cut. 1e300 has 301 digits before the point, and
  // with the point and two decimals that makes 304 characters.
  EXPECT_EQ(CallText("string_format", {Num(1), Num(300), Num(0)}).size(), 300u);
  EXPECT_EQ(CallText("string_format", {Num(1e300), Num(0), Num(2)}).size(), 304u);
  // The width of 2147483647 already fills a signed 32-bit length, so the point and two decimals
  // would overflow it; an error has to come instead.
  EXPECT_NE(ErrorFrom("string_format", {Num(1), Num(2147483647), Num(2)}), "") << "past a 32-bit length";
}

// Positions start at 1, and 0 means not found for the searches. string_ord_at answers -1 outside
// the text, whereas string_byte_at clamps: 10 reads the last byte of "abc", 99, and -3 the first,
// 97.
TEST_F(MathStrings, NumbersOfCharactersBytesAndPositions) {
  // A cut-off sequence is decoded as if its missing bytes held zero bits: the lead byte E2 carries
  // 2, shifted left by twelve bits, which gives 0x2000.
  const struct {
    const char* name;
    std::vector<RValue> args;
    double want;
  } kCases[] = {
      {"ord", {S("")}, 0},
      {"ord", {S("\xE2\x82\xAC")}, 8364},
      {"ord", {S("\xE2")}, 0x2000},
      {"string_length", {S("h\xC3\xA9llo")}, 5},
      {"string_byte_length", {S("h\xC3\xA9llo")}, 6},
      {"string_ord_at", {S("abc"), Num(4)}, -1},
      {"string_ord_at", {S(""), Num(1)}, -1},
      {"string_ord_at", {S("a\xC3\xA9"), Num(2)}, 0xE9},
      {"string_byte_at", {S("abc"), Num(10)}, 99},
      {"string_byte_at", {S("abc"), Num(-3)}, 97},
      {"string_byte_at", {S(""), Num(1)}, 0},
      {"string_pos", {S(""), S("abc")}, 1},
      {"string_pos", {S("abcd"), S("abc")}, 0},
      {"string_pos", {S("\xC3\xA9"), S("a\xC3\xA9" "b")}, 2},
      {"string_pos", {S("\xA9"), S("a\xC3\xA9")}, 0},
      {"string_pos_ext", {S("a"), S("banana"), Num(3)}, 4},
      {"string_pos_ext", {S("a"), S("banana"), Num(-1)}, 0},
      {"string_pos_ext", {S(""), S("abc"), Num(10)}, 4},
      {"string_pos_ext", {S("a"), S("abc"), Num(10)}, 0},
      {"string_last_pos", {S("a"), S("banana")}, 6},
      {"string_last_pos", {S("x"), S("")}, 0},
      {"string_last_pos", {S(""), S("abc")}, 3},
      {"string_last_pos_ext", {S("a"), S("banana"), Num(5)}, 4},
      {"string_last_pos_ext", {S("a"), S("banana"), Num(0)}, 0},
      {"string_last_pos_ext", {S("a"), S("banana"), Num(1)}, 0},
      {"string_last_pos_ext", {S("n"), S("banana"), Num(99)}, 5},
      {"string_count", {S("aa"), S("aaaa")}, 3},
      {"string_count", {S(""), S("h\xC3\xA9llo")}, 5},
      {"string_count", {S("a"), S("")}, 0},
  };
  // In "banana" the letter a stands at 2, 4 and 6, so a backward search from 5 finds 4 and one
  // from 1 finds nothing. string_count counts overlapping matches, so "aa" occurs three times in
  // "aaaa", and an empty search text counts the characters.
  for (const auto& c : kCases) EXPECT_EQ(CallReal(c.name, c.args), c.want) << c.name << " " << Text(c.args[0]);
}

TEST_F(MathStrings, ErrorsOfTheFormatsAndByteWrites) {
  EXPECT_EQ(ErrorFrom("string_ext", {Num(1), Array({})}), "string_ext :: argument 0 is not a string");
  EXPECT_EQ(ErrorFrom("string_ext", {S("x"), Num(1)}), "string_ext :: argument 1 is not an array");
  // A write does not clamp as a read does: position 4 of three bytes and position 0 both raise the
  // same error.
  EXPECT_EQ(ErrorFrom("string_set_byte_at", {S("abc"), Num(4), Num(65)}), "string_set_byte_at : index beyond end of string");
  EXPECT_EQ(ErrorFrom("string_set_byte_at", {S("abc"), Num(0), Num(65)}), "string_set_byte_at : index beyond end of string");
}

TEST_F(MathStrings, AStringAloneIsReturnedAsTheSameValue) {
  const RValue s = S("same");
  // Comparing the string pointers, not the characters, makes a fresh copy with equal text fail.
  EXPECT_EQ(Call("string", {s}).pRefString, s.pRefString);
  EXPECT_EQ(Call("string_format", {s, Num(1), Num(1)}).pRefString, s.pRefString);
}

TEST_F(MathStrings, HandleParseReadsTheReferenceText) {
  // The type of the text is kept but its number is not: the result is still an instance reference,
  // with index -4 instead of 5.
  const RValue instance = Call("handle_parse", {S("ref instance 5")});
  ASSERT_EQ(RValue_Kind(&instance), VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(instance.v64), REFID_INSTANCE);
  EXPECT_EQ(IndexOf(instance), -4);
  // A round trip: the text written for a live list must parse back to the same 64-bit handle, not
  // merely the same index.
  const RValue list = Call("ds_list_create", {});
  const RValue parsed = Call("handle_parse", {S(Text(list).c_str())});
  ASSERT_EQ(RValue_Kind(&parsed), VALUE_REF) << Text(list);
  EXPECT_EQ(parsed.v64, list.v64);
  const RValue sprite = Call("handle_parse", {S("ref sprite 3")});
  EXPECT_EQ(IndexOf(sprite), -1) << "no sprite 3 exists";
  // Text that does not have the form "ref", a known type and an identifier gives undefined. That
  // differs from a well-formed text for an absent sprite, which gives a reference with index -1.
  for (const char* text : {"ref sprite", "sprite 3", "ref nothing 3", "", "ref "})
    EXPECT_EQ(CallText("handle_parse", {S(text)}), "<undefined>") << text;
}

TEST_F(MathStrings, HandleParseNamesAssetsByNameOrNumber) {
  // Both lookup hooks are globals, so they are saved here and put back at the end for the tests
  // that follow.
  const auto savedFind = g_pfnAssetFindByName;
  const auto savedName = g_pfnAssetGetName;
  g_pfnAssetFindByName = [](const char* name, int32_t* kind) {
    *kind = int32_t(REFID_SOUND & 0xFFFFFF);  // a kind the parse does not compare
    return strcmp(name, "spr_player") ? -1 : 3;
  };
  // Only index 3 of the sprite kind has a name, which is what separates "ref sprite 3" from "ref
  // sprite 4" below: the first keeps its number, the second becomes -1. Kinds are compared by the
  // low 24 bits of the reference type.
  g_pfnAssetGetName = [](int32_t index, int32_t kind) -> const char* {
    return index == 3 && kind == int32_t(REFID_SPRITE & 0xFFFFFF) ? "spr_player" : nullptr;
  };
  EXPECT_EQ(IndexOf(Call("handle_parse", {S("ref sprite spr_player")})), 3);
  EXPECT_EQ(IndexOf(Call("handle_parse", {S("ref sprite 3")})), 3);
  EXPECT_EQ(IndexOf(Call("handle_parse", {S("ref sprite 4")})), -1);
  EXPECT_EQ(IndexOf(Call("handle_parse", {S("ref sprite spr_enemy")})), -1);
  g_pfnAssetFindByName = savedFind;
  g_pfnAssetGetName = savedName;
}

}  // namespace

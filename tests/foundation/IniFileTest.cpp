/*
 * Checks how IniFile reads text, finds and edits keys, and writes the result back out. Most tests
 * load text with SetText, change it through WriteKey or the delete calls, and compare the complete
 * rendered text, so an unexpected change in order or spelling also fails. A table covers the
 * parsing rules, and separate tests cover return values and the modified flag. One test swaps the
 * global file-writing hook to show that an object loaded from text writes no file.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/formats/IniFile.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"

namespace {

// The text the object renders: it shows every section and key, their order and values.
std::string Render(IniFile& ini) {
  // The caller owns the returned buffer and must give it back to MemoryManager, so the text is
  // copied before the buffer is freed.
  char* text = ini.WriteToString();
  std::string out(text);
  MemoryManager::Free(text);
  return out;
}

std::string Parsed(const char* text) {
  IniFile ini;
  // SetText must return 1 for malformed text too; what the parser dropped shows only in the
  // rendered text.
  EXPECT_EQ(ini.SetText(text), 1);
  return Render(ini);
}

// The rendered form is the same whatever the input style: CRLF line ends and values in double
// quotes. The text in what is only printed when a case fails.
struct ParseCase {
  const char* what;
  const char* text;
  const char* rendered;
};

// A key name runs up to its = sign, even across a line end, so "flag\nx=1" gives one key named
// "flag\nx". A key with nothing after the = survives only at the end of the text: "key=\n"
// followed by another line loses the key, while a final "key=" gives an empty value.
const ParseCase kParseCases[] = {
    {"byte-order mark skipped", "\xEF\xBB\xBF[A]\nx=1\n", "[A]\r\nx=\"1\"\r\n"},
    {"byte-order mark alone", "\xEF\xBB\xBF", ""},
    {"keys before the first header", "x=1\ny=2\n[A]\nz=3\n", "[A]\r\nz=\"3\"\r\n"},
    {"no header at all", "x=1\n", ""},
    {"repeated header dropped with its keys", "[A]\nx=1\n[A]\ny=2\n[B]\nz=3\n", "[A]\r\nx=\"1\"\r\n[B]\r\nz=\"3\"\r\n"},
    {"first value of a repeated key wins", "[A]\nk=1\nk=2\n", "[A]\r\nk=\"1\"\r\n"},
    {"plain value cut at comment and trimmed", "[A]\nkey = value  ; note\n", "[A]\r\nkey=\"value\"\r\n"},
    {"quoted value keeps comment bytes", "[A]\nkey=\"a;b#c\"\n", "[A]\r\nkey=\"a;b#c\"\r\n"},
    {"unclosed apostrophe runs to line end", "[A]\nkey='abc\nz=1", "[A]\r\nkey=\"abc\"\r\nz=\"1\"\r\n"},
    {"rest of line after closing quote passed", "[A]\nk=\"v\" tail=9\nz=1", "[A]\r\nk=\"v\"\r\nz=\"1\"\r\n"},
    {"value on the next line drops the key", "[A]\nkey=\nnext=1\n", "[A]\r\nnext=\"1\"\r\n"},
    {"comment after = drops the key", "[A]\nk= ;c\nz=1", "[A]\r\nz=\"1\"\r\n"},
    {"key at the end of the text", "[A]\nkey=", "[A]\r\nkey=\"\"\r\n"},
    {"key at the end with spaces", "[A]\nkey=   ", "[A]\r\nkey=\"\"\r\n"},
    {"comment line before a key", "[A]\n# note\nkey=1\n", "[A]\r\nkey=\"1\"\r\n"},
    {"comment with CRLF end", "[A]\r\n; note\r\nkey=1\r\n", "[A]\r\nkey=\"1\"\r\n"},
    {"line without = joins the next", "[A]\nflag\nx=1\n", "[A]\r\nflag\nx=\"1\"\r\n"},
    {"empty key name", "[A]\n=v\n", "[A]\r\n=\"v\"\r\n"},
    {"section name keeps its spaces", "[ A ]\nk=1", "[ A ]\r\nk=\"1\"\r\n"},
    {"missing ] ends the parse", "[A]\nx=1\n[B\ny=2", "[A]\r\nx=\"1\"\r\n"},
    {"CRLF line ends", "[A]\r\nx=1\r\ny=\"two\"\r\n", "[A]\r\nx=\"1\"\r\ny=\"two\"\r\n"},
    {"lone CR after = passed like a space", "[A]\rk=\rv", "[A]\r\nk=\"v\"\r\n"},
    {"key on the header line", "[A] x=1", "[A]\r\nx=\"1\"\r\n"},
    {"order of first appearance", "[B]\nb=1\n[A]\na=1\nc=2\n", "[B]\r\nb=\"1\"\r\n[A]\r\na=\"1\"\r\nc=\"2\"\r\n"},
    {"names are case-sensitive", "[A]\nk=1\nK=2\n[a]\n", "[A]\r\nk=\"1\"\r\nK=\"2\"\r\n[a]\r\n"},
    {"UTF-8 passes through", "[\xC3\xA9]\nk=\xE2\x82\xAC\n", "[\xC3\xA9]\r\nk=\"\xE2\x82\xAC\"\r\n"},
};

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, Renders) { EXPECT_EQ(Parsed(GetParam().text), GetParam().rendered) << GetParam().what; }

// Makes one test per table row, so a new row needs no other code.
INSTANTIATE_TEST_SUITE_P(Cases, IniParse, testing::ValuesIn(kParseCases));

TEST(IniFile, LookupsAreExact) {
  IniFile ini;
  ini.SetText("[Game]\nlevel=3\nname=\"Bob\"\n");
  ASSERT_NE(ini.FindSection("Game"), nullptr);
  EXPECT_EQ(ini.FindSection("game"), nullptr);
  EXPECT_EQ(ini.FindSection(nullptr), nullptr);
  ASSERT_NE(ini.GetKey("Game", "name"), nullptr);
  EXPECT_STREQ(ini.GetKey("Game", "name")->value, "Bob");
  EXPECT_EQ(ini.GetKey("Game", "Name"), nullptr);
  EXPECT_EQ(ini.GetKey("Other", "name"), nullptr);
  // Neither loading text nor looking things up, whether found or not, may set the modified flag.
  EXPECT_FALSE(ini.IsModified());
}

TEST(IniFile, ReadInt) {
  IniFile ini;
  ini.SetText("[S]\na=  -42abc\nb=abc\nc=+7\nd=99999999999\n");
  EXPECT_EQ(ini.ReadInt("S", "a", 5), -42);
  // The default is for a missing key only. A value that is present but has no digits reads as 0,
  // not 5.
  EXPECT_EQ(ini.ReadInt("S", "b", 5), 0);
  EXPECT_EQ(ini.ReadInt("S", "c", 5), 7);
  // A number too large for 32 bits stops at the maximum instead of wrapping.
  EXPECT_EQ(ini.ReadInt("S", "d", 5), INT32_MAX);
  EXPECT_EQ(ini.ReadInt("S", "missing", 5), 5);
}

TEST(IniFile, WritesTheExactBytes) {
  IniFile ini;
  ini.SetText("");
  EXPECT_EQ(ini.WriteKey("S", "k", "v"), 1);
  // "[S]" with its CRLF is 5 bytes and k="v" with its CRLF is 7, so the size of 12 leaves out any
  // terminator.
  EXPECT_EQ(ini.GetTextSize(), 12);
  EXPECT_EQ(Render(ini), "[S]\r\nk=\"v\"\r\n");
}

TEST(IniFile, WriteKeyKeepsPlacesAndAppendsNewOnes) {
  IniFile ini;
  ini.SetText("[A]\nx=1\ny=2\n[B]\nz=3\n");
  EXPECT_EQ(ini.WriteKey("A", "x", "changed"), 1);
  // A null value still creates the key, with an empty value. The new key goes to the end of its
  // own section, ahead of [B], while the new section C goes to the end of the text.
  EXPECT_EQ(ini.WriteKey("A", "w", nullptr), 1);
  EXPECT_EQ(ini.WriteKey("C", "k", "new"), 1);
  EXPECT_EQ(Render(ini), "[A]\r\nx=\"changed\"\r\ny=\"2\"\r\nw=\"\"\r\n[B]\r\nz=\"3\"\r\n[C]\r\nk=\"new\"\r\n");
}

TEST(IniFile, RemovedThenWrittenAgainMovesToTheEnd) {
  IniFile ini;
  ini.SetText("[A]\nx=1\ny=2\n[B]\nz=3\n");
  EXPECT_EQ(ini.DeleteKey("A", "x"), 1);
  EXPECT_EQ(ini.DeleteSection("A"), 1);
  // Section A was deleted, so this creates a new one after B, holding only y; the old keys do not
  // come back.
  EXPECT_EQ(ini.WriteKey("A", "y", "2"), 1);
  // Removing its only key leaves B in place but empty, so B still comes before the new A, and z
  // now follows q.
  EXPECT_EQ(ini.DeleteKey("B", "z"), 1);
  ini.WriteKey("B", "q", "1");
  ini.WriteKey("B", "z", "3");
  EXPECT_EQ(Render(ini), "[B]\r\nq=\"1\"\r\nz=\"3\"\r\n[A]\r\ny=\"2\"\r\n");
}

TEST(IniFile, DeletingWhatIsNotThereChangesNothing) {
  IniFile ini;
  ini.SetText("[A]\nx=1\n");
  EXPECT_EQ(ini.DeleteKey("A", "nope"), 0);
  EXPECT_EQ(ini.DeleteKey("Z", "x"), 0);
  EXPECT_EQ(ini.DeleteSection("Z"), 0);
  EXPECT_FALSE(ini.IsModified());
  EXPECT_EQ(ini.DeleteKey("A", "x"), 1);
  EXPECT_TRUE(ini.IsModified());
  // Deleting the last key keeps the section header.
  EXPECT_EQ(Render(ini), "[A]\r\n");
}

TEST(IniFile, AbsentNamesAreRefusedButMarkModified) {
  IniFile ini;
  ini.SetText("");
  EXPECT_EQ(ini.WriteKey(nullptr, "k", "v"), 0);
  EXPECT_EQ(ini.WriteKey("S", nullptr, "v"), 0);
  EXPECT_TRUE(ini.IsModified());
  // The section named in the refused call with a null key must not be left behind as an empty
  // header.
  EXPECT_EQ(Render(ini), "");
}

// Values are written as they are: the reader has no escapes, so a quote inside a value cuts it
// on the way back in, as it always has.
TEST(IniFile, QuoteInAValueIsWrittenUnchanged) {
  IniFile ini;
  ini.SetText("");
  ini.WriteKey("S", "k", "a\"b");
  const std::string text = Render(ini);
  // Reading this back, the value ends at the quote after a, and the rest of the line, b", is
  // passed over, so only "a" survives.
  EXPECT_EQ(text, "[S]\r\nk=\"a\"b\"\r\n");
  EXPECT_EQ(Parsed(text.c_str()), "[S]\r\nk=\"a\"\r\n");
}

// Stands in for the file-writing hook. The hook is called without an object, so the count has to
// be static, and a test must set it to zero before use. Returning true reports each write as
// successful.
struct WriteRecorder {
  static inline int writes = 0;
  static bool Write(const char*, const void*, int64_t) { return ++writes, true; }
};

TEST(IniFile, SystemCommandSectionStoresNothing) {
  IniFile ini;
  ini.SetText("");
  // Writes to this section return 1 even for an unknown key, yet neither the section nor the key
  // is stored.
  EXPECT_EQ(ini.WriteKey("SYSTEM_COMMAND", "anything", "x"), 1);
  EXPECT_EQ(ini.WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"), 1);
  EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
  EXPECT_EQ(Render(ini), "");
}

TEST(IniFile, TextObjectsAreNeverWrittenToAFile) {
  // The hooks are global, so the whole set is saved and put back for later tests. The checks use
  // EXPECT, which carries on after a failure; a failed ASSERT would leave before the restore.
  const LoadSaveHooks saved = g_LoadSaveHooks;
  g_LoadSaveHooks.WriteFile = WriteRecorder::Write;
  WriteRecorder::writes = 0;
  IniFile ini;
  ini.SetText("[A]\nx=1\n");
  ini.WriteKey("A", "x", "2");
  ini.WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
  // The flush command clears the modified flag although no file was written.
  EXPECT_FALSE(ini.IsModified());
  Render(ini);
  EXPECT_EQ(WriteRecorder::writes, 0);
  g_LoadSaveHooks = saved;
}

TEST(IniFile, WithoutAFileLayerANamedFileIsEmpty) {
  IniFile ini("missing.ini", false, false);
  // No hook is installed here, and Parse returns 0. The object must stay usable afterwards:
  // lookups find nothing and the file name is kept.
  EXPECT_EQ(ini.Parse(), 0);
  EXPECT_EQ(ini.FindSection("A"), nullptr);
  EXPECT_STREQ(ini.GetFileName(), "missing.ini");
}

}  // namespace

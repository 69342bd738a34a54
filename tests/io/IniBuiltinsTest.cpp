/*
 * Calls the ini built-ins by name and checks both the values they return and the files that appear
 * in the save area. They share one current ini: an open call sets it, reads and writes go to it,
 * and ini_close returns its text and leaves nothing open. That text is rendered afresh, with CRLF
 * line ends and quoted values, whatever the source looked like. Only a changed ini that was opened
 * by file name reaches the disk.
 */
#include "FilesFixture.h"

namespace {

using IniBuiltins = FilesWorld;

TEST_F(IniBuiltins, ABundleIniReadOnlyIsNotWrittenAndAChangeWritesItWhole) {
  Put(work + "cfg.ini", "[A]\nx=1\n[B]\ny=\"two\"\n");
  Call("ini_open", {S("cfg.ini")});
  EXPECT_EQ(StrOf("ini_read_string", {S("B"), S("y"), S("")}), "two");
  EXPECT_EQ(Num("ini_read_real", {S("A"), S("x"), N(0)}), 1);
  EXPECT_EQ(StrOf("ini_close"), "[A]\r\nx=\"1\"\r\n[B]\r\ny=\"two\"\r\n");
  EXPECT_FALSE(Exists(save + "cfg.ini"));

  Call("ini_open", {S("cfg.ini")});
  // The new key lands after x inside [A], and the untouched [B] is written too, because the save
  // renders the whole ini.
  Call("ini_write_string", {S("A"), S("z"), S("new")});
  Call("ini_close");
  EXPECT_EQ(Get(save + "cfg.ini"), "[A]\r\nx=\"1\"\r\nz=\"new\"\r\n[B]\r\ny=\"two\"\r\n");
  Call("ini_open", {S("cfg.ini")});  // the save-area copy now
  EXPECT_EQ(StrOf("ini_read_string", {S("A"), S("z"), S("")}), "new");
}

TEST_F(IniBuiltins, ValuesDefaultsAndDeletes) {
  Call("ini_open", {S("new.ini")});
  Call("ini_write_real", {S("S"), S("r"), N(1.5)});
  // A real is stored as text with six decimals, so 1.5 reads back as "1.500000".
  EXPECT_EQ(StrOf("ini_read_string", {S("S"), S("r"), S("")}), "1.500000");
  // The default may be a real: the string reader turns 3 into "3", without the decimals a stored
  // real gets.
  EXPECT_EQ(StrOf("ini_read_string", {S("S"), S("missing"), N(3)}), "3");
  EXPECT_EQ(Num("ini_read_real", {S("S"), S("missing"), N(7)}), 7);
  Call("ini_write_string", {S("S"), S("t"), S("abc")});
  // The key exists, so the default 7 is not used; text that is no number reads as 0.
  EXPECT_EQ(Num("ini_read_real", {S("S"), S("t"), N(7)}), 0);
  EXPECT_EQ(Num("ini_key_exists", {S("S"), S("t")}), 1);
  Call("ini_key_delete", {S("S"), S("t")});
  EXPECT_EQ(Num("ini_key_exists", {S("S"), S("t")}), 0);
  // Only t was deleted; r is still in the section.
  EXPECT_EQ(Num("ini_section_exists", {S("S")}), 1);
  Call("ini_section_delete", {S("S")});
  EXPECT_EQ(Num("ini_section_exists", {S("S")}), 0);
  EXPECT_EQ(LastError(), "");
}

TEST_F(IniBuiltins, AnEmptyNameKeepsTheCurrentIniOpen) {
  Call("ini_open_from_string", {S("[A]\nk=v\n")});
  Call("ini_open", {S("")});
  EXPECT_EQ(StrOf("ini_read_string", {S("A"), S("k"), S("")}), "v");
  Call("ini_write_string", {S("A"), S("k"), S("w")});
  EXPECT_EQ(StrOf("ini_close"), "[A]\r\nk=\"w\"\r\n");
  EXPECT_EQ(StrOf("ini_close"), "");  // nothing open
}

TEST_F(IniBuiltins, WithoutAnIniEachFamilyRaisesItsText) {
  const std::vector<std::tuple<const char*, std::vector<RValue>, const char*>> cases = {
      {"ini_read_string", {S("a"), S("b"), S("c")}, "Trying to read from undefined INI file"},
      {"ini_read_real", {S("a"), S("b"), N(1)}, "Trying to read from undefined INI file"},
      {"ini_key_exists", {S("a"), S("b")}, "Trying to read from undefined INI file"},
      {"ini_section_exists", {S("a")}, "Trying to read from undefined INI file"},
      {"ini_write_string", {S("a"), S("b"), S("c")}, "Trying to write to undefined INI file"},
      {"ini_write_real", {S("a"), S("b"), N(1)}, "Trying to write to undefined INI file"},
      {"ini_key_delete", {S("a"), S("b")}, "Trying to change undefined INI file"},
      {"ini_section_delete", {S("a")}, "Trying to change undefined INI file"},
  };
  for (const auto& [name, args, error] : cases) {
    Call(name, args);
    EXPECT_EQ(LastError(), error) << name;
  }
  // The error does not cost the caller its answer: the read still returns the default, here 4.
  EXPECT_EQ(Num("ini_read_real", {S("a"), S("b"), N(4)}), 4);
}

TEST_F(IniBuiltins, AStringIniIsNeverWrittenAndAnOpenIniIsKeptAtTheEnd) {
  Call("ini_open_from_string", {S("[A]\nk=v\n")});
  Call("ini_write_string", {S("A"), S("k"), S("changed")});
  Call("ini_open", {S("kept.ini")});  // closes the string ini: nowhere to write it
  Call("ini_write_string", {S("A"), S("k"), S("end")});
  // kept.ini is open and changed at this point with no ini_close, so this call has to save it.
  File_CloseAll();
  EXPECT_EQ(Get(save + "kept.ini"), "[A]\r\nk=\"end\"\r\n");
  std::error_code ec;
  // One entry means kept.ini alone: the string ini left no file under another name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(save, ec), {}), 1);
}

}  // namespace

/*
 * Tests IniFile itself, beneath the built-ins: finding a file, looking up and editing keys, and
 * rendering through WriteToString, which also saves. A modified flag ties these together: edits
 * set it, a render writes the file only while it is set, and only a save that succeeds clears it.
 * Writes go to the save area, even when the text was read from the bundle.
 */
#include <memory>
#include <string>

#include "FileLayerFixture.h"
#include "foundation/formats/IniFile.h"
#include "foundation/memory/MemoryManager.h"

namespace {

using IniFiles = FileLayer;

// What ini_close does: render (saving when modified) and hand the text back.
std::string Close(IniFile& ini) {
  // The caller owns the returned buffer, so the text is copied out before the buffer goes back to
  // MemoryManager.
  char* text = ini.WriteToString();
  std::string out(text);
  MemoryManager::Free(text);
  return out;
}

// Gives null, not an empty text, when the section or key is missing. The pointer is used only
// while the ini lives: a temporary IniFile in the checks below lasts until its comparison is done.
const char* Value(const IniFile& ini, const char* section, const char* key) {
  const IniKey* k = ini.GetKey(section, key);
  return k ? k->value : nullptr;
}

TEST_F(IniFiles, WritesToTheSaveAreaAndReadsBack) {
  {
    // The inner scope destroys this ini before the second one is made, so the value read back can
    // only come from disk.
    IniFile ini("cfg/game.ini", false, false);
    ini.WriteKey("S", "k", "v");
    EXPECT_EQ(Close(ini), "[S]\r\nk=\"v\"\r\n");
    EXPECT_FALSE(ini.IsModified());
  }
  EXPECT_EQ(Get(save + "cfg/game.ini"), "[S]\r\nk=\"v\"\r\n");
  IniFile again("cfg/game.ini", false, false);
  EXPECT_STREQ(Value(again, "S", "k"), "v");
}

TEST_F(IniFiles, UnchangedFilesAreNotWritten) {
  Put(work + "opts.ini", "[A]\nx=1\n");
  IniFile ini("opts.ini", false, false);
  Close(ini);
  EXPECT_FALSE(Exists(save + "opts.ini"));
}

TEST_F(IniFiles, SaveAreaComesBeforeTheBundle) {
  Put(work + "opts.ini", "[A]\nx=bundle\n");
  // The lookup ignores case here: Opts.INI finds opts.ini.
  EXPECT_STREQ(Value(IniFile("Opts.INI", false, false), "A", "x"), "bundle");
  Put(save + "opts.ini", "[A]\nx=save\n");
  EXPECT_STREQ(Value(IniFile("opts.ini", false, false), "A", "x"), "save");
  // The first flag alone changes nothing about the order; it takes both flags to pass over the
  // save area.
  EXPECT_STREQ(Value(IniFile("opts.ini", true, false), "A", "x"), "save");
  EXPECT_STREQ(Value(IniFile("opts.ini", true, true), "A", "x"), "bundle");  // start-up's options file
}

TEST_F(IniFiles, MissingFileIsANewEmptyFile) {
  IniFile ini("new.ini", false, false);
  EXPECT_EQ(ini.FindSection("A"), nullptr);
  ini.WriteKey("A", "x", "1");
  // WriteKey changes memory only; the file waits for a render or for the flush command below.
  EXPECT_FALSE(Exists(save + "new.ini"));
  // This section and key are a command, not data, so they do not show up in the written file.
  ini.WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");  // saves at once
  EXPECT_EQ(Get(save + "new.ini"), "[A]\r\nx=\"1\"\r\n");
  EXPECT_FALSE(ini.IsModified());
}

TEST_F(IniFiles, ModifiedFileWithoutSectionsWritesAnEmptyFile) {
  Put(save + "e.ini", "[A]\nx=1\n");
  IniFile ini("e.ini", false, false);
  // Removing the last section still counts as a change. Were the empty result not written, the old
  // [A] would be back at the next open.
  ini.DeleteSection("A");
  EXPECT_EQ(Close(ini), "");
  EXPECT_TRUE(Exists(save + "e.ini"));
  EXPECT_EQ(Get(save + "e.ini"), "");
}

TEST_F(IniFiles, FailedWriteStaysModifiedAndIsRetried) {
  std::filesystem::create_directories(save + "busy.ini");  // a folder where the file should go
  IniFile ini("busy.ini", false, false);
  ini.WriteKey("A", "x", "1");
  // The text is returned although the save failed. The flag stays set, which is what makes the
  // second Close try again once the folder is gone.
  EXPECT_EQ(Close(ini), "[A]\r\nx=\"1\"\r\n");
  EXPECT_TRUE(ini.IsModified());

  std::filesystem::remove(save + "busy.ini");
  Close(ini);
  EXPECT_FALSE(ini.IsModified());
  EXPECT_EQ(Get(save + "busy.ini"), "[A]\r\nx=\"1\"\r\n");
}

TEST_F(IniFiles, NamesMayNotClimbOutOfTheSaveArea) {
  Put(root + "/secret.ini", "[A]\nx=secret\n");
  Put(bundle + "secret.ini", "[A]\nx=bundle root\n");
  // Both outside files hold an [A], so a null section shows that neither was read. The save is
  // refused as well, which leaves the ini modified and both files unchanged.
  IniFile ini("../../secret.ini", false, false);
  EXPECT_EQ(ini.FindSection("A"), nullptr);
  ini.WriteKey("A", "x", "overwritten");
  Close(ini);
  EXPECT_TRUE(ini.IsModified());
  EXPECT_EQ(Get(root + "/secret.ini"), "[A]\nx=secret\n");
  EXPECT_EQ(Get(bundle + "secret.ini"), "[A]\nx=bundle root\n");
}

TEST_F(IniFiles, FullPathUnderTheWorkingDirectoryLandsInTheSaveArea) {
  const std::string name = work + "sub/../w.ini";
  IniFile ini(name.c_str(), false, false);
  ini.WriteKey("A", "x", "1");
  Close(ini);
  // "sub/.." is resolved away: the file is the save area's w.ini, and no "sub" folder is made.
  EXPECT_EQ(Get(save + "w.ini"), "[A]\r\nx=\"1\"\r\n");
  EXPECT_FALSE(Exists(save + "sub"));
  EXPECT_FALSE(Exists(work + "w.ini"));
}

}  // namespace

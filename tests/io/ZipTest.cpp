/*
 * Builds zip archives through the script-facing functions and checks the outcome with the unzip
 * program, the log and the async events. Adding a file just records an entry; saving returns an id
 * at once and the work goes on until an event with the same id reports status 0 or -1. Tests
 * therefore wait for the event before they look at the archive or at the buffers. The last test
 * replaces the unzip hooks to see which paths extraction is given.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/threads/JobManager.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "io/Zip.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/SaveLoadEvents.h"
#include "support/ScriptWorld.h"

namespace {

class Zip : public ScriptWorld, public FileAreas, public SaveLoadEvents {
 protected:
  // The script world comes up first and the event capture last; TearDown goes the other way,
  // stopping the capture before the buffers and maps are freed and the folders removed.
  void SetUp() override {
    ScriptWorld::SetUp();
    MakeAreas();
    Start();
  }
  void TearDown() override {
    Stop();
    Buffer_FreeAll();
    Ds_DestroyAll();
    RemoveAreas();
    ScriptWorld::TearDown();
  }

  // Error output is joined to normal output, so complaints from the command show up in the text
  // that is compared.
  static std::string Run(const std::string& command) { return RunCommand(command + " 2>&1").output; }

  RValue NewZip() {
    RValue zip;
    Zip_Create(zip, 0, nullptr);
    GC_AddRoot(zip.pObj);  // as a script variable would keep it
    return zip;
  }
  // Only the two strings made here are freed. The zip value is borrowed from the caller, who goes
  // on using it.
  RValue Add(RValue& zip, const char* destination, const char* source) {
    RValue args[3] = {zip, Str(destination), Str(source)};
    RValue result;
    Zip_AddFile(result, 3, args);
    RValue_Free(&args[1]);
    RValue_Free(&args[2]);
    return result;
  }
  // Gives the id of the started save, or -1 when none was started.
  double Save(RValue& zip, const char* path) {
    RValue args[2] = {zip, Str(path)};
    RValue result;
    Zip_Save(result, 2, args);
    RValue_Free(&args[1]);
    return result.val;
  }

};

TEST_F(Zip, CreateTakesALevelFrom0To9) {
  LogCapture log;
  // A level out of range does not stop the creation: the object is made with level 0 and a warning
  // is logged.
  RValue level = Num(12), zip;
  Zip_Create(zip, 1, &level);
  ASSERT_NE(ZipObject::From(&zip), nullptr);
  EXPECT_EQ(ZipObject::From(&zip)->m_Level, 0);
  EXPECT_TRUE(log.Contains("zip_create() - compression level must be between 0 and 9 but specified value was 12 - reverting to default"));
  level = Num(7);
  Zip_Create(zip, 1, &level);
  EXPECT_EQ(ZipObject::From(&zip)->m_Level, 7);
}

TEST_F(Zip, ArgumentChecks) {
  RValue zip = NewZip();
  RValue notZip = NewStruct(), name = Str("a"), number = Num(1);
  const struct {
    const char* error;
    std::vector<RValue> args;
    bool save;
  } cases[] = {
      {"zip_add_file() - wrong number of arguments passed to function", {zip, name}, false},
      {"zip_add_file() - first argument should be zip file object", {notZip, name, name}, false},
      {"zip_add_file() - second argument should be path to destination location in zip file", {zip, number, name}, false},
      {"zip_add_file() - third argument should be path to source file", {zip, name, number}, false},
      {"zip_save() - wrong number of arguments passed to function", {zip}, true},
      {"zip_save() - first argument should be zip file object", {notZip, name}, true},
      {"zip_save() - second argument should be output path", {zip, number}, true},
  };
  for (const auto& c : cases) {
    Errors().clear();
    RValue result;
    // The functions take a non-const argument array, so each case passes a copy and the table
    // stays unchanged.
    std::vector<RValue> args = c.args;
    (c.save ? Zip_Save : Zip_AddFile)(result, int(args.size()), args.data());
    EXPECT_EQ(result.val, -1) << c.error;
    ASSERT_EQ(Errors().size(), 1u) << c.error;
    EXPECT_EQ(Errors()[0], c.error);
  }
  // None of the refused calls may leave an entry behind.
  EXPECT_EQ(ZipObject::From(&zip)->m_EntryCount, 0);
  // The cases share this one string, so it is freed once, after the loop.
  RValue_Free(&name);
}

TEST_F(Zip, SavingNothingGivesMinusOneAndNoEvent) {
  RValue zip = NewZip();
  EXPECT_EQ(Save(zip, "out.zip"), -1);
  // Gives an event that was queued by mistake the chance to arrive before the list is checked.
  g_pJobManager->RunMainThreadJobs(1000);
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(ZipObject::From(&zip)->m_Saving);
}

TEST_F(Zip, BuildsAnArchiveThatUnzipReads) {
  // The sources lie in both areas: one.txt and empty.txt in the save area, two.bin in the bundle's
  // working directory. The plain names given to Add must find them in either.
  Put(save + "data/one.txt", "first file\n");
  Put(work + "two.bin", std::string(100000, 'x') + "end");
  Put(save + "empty.txt", "");
  RValue zip = NewZip();
  EXPECT_EQ(Add(zip, "one.txt", "data/one.txt").val, 0);
  EXPECT_EQ(Add(zip, "dir/two.bin", "two.bin").val, 0);
  EXPECT_EQ(Add(zip, "empty.txt", "empty.txt").val, 0);
  const double id = Save(zip, "out/made.zip");
  ASSERT_GE(id, 0);

  // A second save or a new entry while this one runs is refused.
  EXPECT_EQ(Save(zip, "other.zip"), -1);
  EXPECT_EQ(Add(zip, "x", "y").val, -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "zip_save() - can't trigger save as a save of the specified zip file is currently in progress",
                          "zip_add_file() - can't add new file as specified zip file is currently being saved"}));

  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, id);
  EXPECT_EQ(Events()[0].status, 0);
  const std::string archive = save + "out/made.zip";
  EXPECT_NE(Run("unzip -t " + archive).find("No errors detected"), std::string::npos);
  EXPECT_EQ(Run("unzip -p " + archive + " one.txt"), "first file\n");
  // 100000 bytes of "x" and the 3 of "end".
  EXPECT_EQ(Run("unzip -p " + archive + " dir/two.bin").size(), 100003u);

  // Nothing stays held: the save's own buffers are gone, the sources' counts are back to 0.
  const ZipObject* z = ZipObject::From(&zip);
  EXPECT_FALSE(z->m_Saving);
  EXPECT_EQ(z->m_ArchiveBuffer, -1);
  EXPECT_EQ(z->m_OutputBuffer, -1);
  // The source buffers stay with their entries after the save, which lets the object be saved
  // again; a count left above 0 would mean that the save still held them.
  for (int32_t i = 0; i < z->m_EntryCount; ++i) {
    ASSERT_NE(Buffer_Get(z->m_pEntries[i].buffer), nullptr);
    EXPECT_EQ(Buffer_Get(z->m_pEntries[i].buffer)->m_RefCount, 0);
  }

  // The object saves again, with a new id.
  Events().clear();
  // The flag and the two buffer handles were reset above, so a finished object accepts a new save.
  const double again = Save(zip, "again.zip");
  EXPECT_NE(again, id);
  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, 0);
  EXPECT_TRUE(std::filesystem::exists(save + "again.zip"));
}

TEST_F(Zip, AMissingSourceFailsTheSave) {
  LogCapture log;
  Put(save + "one.txt", "1");
  RValue zip = NewZip();
  Add(zip, "one.txt", "one.txt");
  Add(zip, "gone.txt", "gone.txt");
  // The save still starts and returns an id although gone.txt does not exist; the failure arrives
  // later, as status -1 in the event with that id.
  const double id = Save(zip, "out.zip");
  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].id, id);
  EXPECT_EQ(Events()[0].status, -1);
  EXPECT_TRUE(log.Contains("Couldn't load file: gone.txt to add to zip: out.zip"));
  EXPECT_FALSE(std::filesystem::exists(save + "out.zip"));
  // Both counts must be back to 0, that of the file that loaded and that of the one that did not.
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Buffer_Get(ZipObject::From(&zip)->m_pEntries[i].buffer)->m_RefCount, 0);
}

TEST_F(Zip, DuplicateEntryNamesAreReportedNotDropped) {
  LogCapture log;
  Put(save + "a.txt", "a");
  RValue zip = NewZip();
  // Two entries with one name are accepted at this stage. The second fails while the archive is
  // built, and that makes the whole save fail.
  Add(zip, "same.txt", "a.txt");
  Add(zip, "same.txt", "a.txt");
  Save(zip, "dup.zip");
  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -1);
  EXPECT_TRUE(log.Contains("Couldn't add file same.txt to zip: dup.zip"));
}

TEST_F(Zip, NamesMayNotClimbOutOfTheSaveArea) {
  Put(root + "/outside.txt", "secret");
  Put(save + "in.txt", "in");
  RValue zip = NewZip();
  // A source outside the save area is treated like one that cannot be loaded, so the refusal shows
  // in the event and not in the result of Add.
  Add(zip, "x.txt", "../outside.txt");
  Save(zip, "a.zip");
  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -1);

  Events().clear();
  RValue other = NewZip();
  Add(other, "in.txt", "in.txt");
  // Now the source is fine and the output name climbs out; the event must report failure and no
  // file may appear under root.
  Save(other, "../escaped.zip");
  WaitForEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -1);
  EXPECT_FALSE(std::filesystem::exists(root + "/escaped.zip"));
}

TEST_F(Zip, UnzipResolvesTheArchiveAndTheFolder) {
  // Static, because the hooks are plain function pointers and a lambda turned into one cannot
  // capture local variables.
  static std::string s_archive, s_folder;
  // The two hooks return different numbers, 3 and 41, so the result also tells which of them was
  // called.
  g_UnzipHooks.extractAll = [](const char* a, const char* f) { s_archive = a; s_folder = f; return int32_t(3); };
  g_UnzipHooks.startAsync = [](const char* a, const char* f) { s_archive = a; s_folder = f; return int32_t(41); };
  auto unzip = [](const char* archive, const char* folder, bool async) {
    RValue args[2] = {Str(archive), Str(folder)}, result;
    // The dash is a marker: if it is still there after the call, no hook ran.
    s_archive = s_folder = "-";
    Zip_Unzip(result, 2, args, async);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    return result.val;
  };
  Put(work + "pack.zip", "bundle");
  EXPECT_EQ(unzip("pack.zip", "dest", false), 3);
  EXPECT_EQ(s_archive, work + "pack.zip");
  EXPECT_EQ(s_folder, save + "dest");
  // With the same name in both areas the save area wins, so a downloaded pack can replace the
  // shipped one.
  Put(save + "pack.zip", "save");
  EXPECT_EQ(unzip("pack.zip", "dest", true), 41);
  EXPECT_EQ(s_archive, save + "pack.zip");
  EXPECT_EQ(unzip("missing.zip", "d", false), 3);  // the save area, where the runner reports it
  EXPECT_EQ(s_archive, save + "missing.zip");

  // A refused folder or archive never reaches a hook. The direct call then returns 0 and the async
  // one -1, which cannot be mistaken for a request id.
  EXPECT_EQ(unzip("pack.zip", "../up", false), 0);
  EXPECT_EQ(s_archive, "-");
  Put(root + "/pack.zip", "outside");
  EXPECT_EQ(unzip("../../pack.zip", "d", true), -1);
  EXPECT_EQ(s_archive, "-");
  // The hooks are global and must not stay set after the test.
  g_UnzipHooks = {};
}

}  // namespace

// Zip extraction on archives made by the zip command: the entry-path rule, declared sizes, and
// the asynchronous form with its Save-Load event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/threads/JobManager.h"
#include "foundation/system/Time.h"
#include "runner/Run_Unzip.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "support/LogCapture.h"
#include "support/SaveLoadEvents.h"
#include "support/ScriptWorld.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Returns the file's bytes unchanged, since binary mode rules out newline translation. A file that
// can't be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UnzipTest : public testing::Test {
 protected:
  void SetUp() override {
    m_In = m_Dir.Path() + "/in";
    m_Out = m_Dir.Path() + "/out";
    m_Dir.Write("in/a.txt", "hello");
    m_Dir.Write("in/sub/b.txt", "nested");
    m_Dir.Write("evil.txt", "outside");
    m_Dir.Write("in/big.txt", std::string(1000, 'a'));
  }
  // zip run in the input folder on the given names; the archive's path.
  std::string Zip(const std::string& names, const std::string& options = "-q") {
    const std::string archive = m_Dir.Path() + "/t.zip";
    // zip adds to an archive that already exists, so the old one goes first. The test that builds
    // twice in one run would otherwise start from its own patched archive.
    fs::remove(archive);
    // Running inside the input folder keeps the entry names relative. The names stay unquoted so
    // that the shell splits them into separate arguments.
    const std::string command = "cd '" + m_In + "' && zip " + options + " '" + archive + "' " + names + " >/dev/null";
    // The ASSERT macros need a function returning void, so a failed command is only recorded here
    // and the path is still returned.
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return archive;
  }

  TempFolder m_Dir;
  // The output folder is only named here, never created: extraction has to make it, and sub/
  // within it.
  std::string m_In, m_Out;
};

TEST(UnzipEntryPath, Rule) {
  struct Case {
    const char* folder;
    const char* path;
    bool safe;
  };
  // Each path is the full one, folder included. A ".." is refused only as a whole path component,
  // after either kind of slash, and even where it would resolve back inside the folder, as in
  // sub/../a.txt. Names that merely contain two dots pass.
  const Case cases[] = {
      {"/save/x", "/save/x/a.txt", true},
      {"/save/x", "/SAVE/X/a.txt", true},  // case is ignored
      {"/save/x", "/save/x\\a.txt", true},
      {"/save/x", "/save/x", false},        // not longer than the folder
      {"/save/x", "/save/xy/a.txt", false},  // no separator after the folder
      {"/save/x", "/other/a.txt", false},
      {"/save/x", "/save/x/../a.txt", false},
      {"/save/x", "/save/x/sub/../a.txt", false},
      {"/save/x", "/save/x\\..\\a.txt", false},
      {"/save/x", "/save/x/a..b/c", true},
      {"/save/x", "/save/x/..a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Unzip_IsSafeEntryPath(c.folder, c.path), c.safe) << c.path;
}

TEST_F(UnzipTest, ExtractsEveryEntryAndRefusesParentSteps) {
  const std::string archive = Zip("a.txt sub/b.txt ../evil.txt sub/../a.txt");
  LogCapture log;
  EXPECT_EQ(Unzip_ExtractAll(archive.c_str(), m_Out.c_str()), 4) << "skipped entries count too";
  EXPECT_EQ(Read(m_Out + "/a.txt"), "hello");
  EXPECT_EQ(Read(m_Out + "/sub/b.txt"), "nested");
  EXPECT_EQ(Read(m_Dir.Path() + "/evil.txt"), "outside") << "the file outside was not overwritten";
  EXPECT_TRUE(log.Contains("UNZIP: Suspicious zip entry file will be ignored: " + m_Out + "/../evil.txt\n"));
  EXPECT_TRUE(log.Contains("UNZIP: Suspicious zip entry file will be ignored: " + m_Out + "/sub/../a.txt\n"));
}

// Both cases return 0, so the count alone doesn't tell a caller whether the archive was unreadable
// or had no entries.
TEST_F(UnzipTest, MissingAndEmptyArchives) {
  LogCapture log;
  const std::string missing = m_Dir.Path() + "/none.zip";
  EXPECT_EQ(Unzip_ExtractAll(missing.c_str(), m_Out.c_str()), 0);
  EXPECT_TRUE(log.Contains("Unable to open " + missing + " for decompression\n"));
  const std::string empty = Zip("a.txt");
  ASSERT_EQ(system(("zip -q -d '" + empty + "' a.txt >/dev/null").c_str()), 0);
  EXPECT_EQ(Unzip_ExtractAll(empty.c_str(), m_Out.c_str()), 0);
}

// The uncompressed size of the entry in both its local and its central header.
void SetDeclaredSize(const std::string& archive, uint32_t size) {
  std::string bytes = Read(archive);
  // Tries every byte offset instead of walking the headers. The fixed part of a local header is 30
  // bytes, and that bound also covers the central header's size field, which ends at byte 28.
  // Compressed size and checksum stay as zip wrote them.
  for (size_t at = 0; at + 30 <= bytes.size(); ++at) {
    uint32_t signature;
    memcpy(&signature, &bytes[at], 4);
    if (signature == 0x04034b50) memcpy(&bytes[at + 22], &size, 4);
    if (signature == 0x02014b50) memcpy(&bytes[at + 24], &size, 4);
  }
  // The temporary stream is closed at the end of this statement, so the patched archive is on disk
  // before the caller extracts it.
  std::ofstream(archive, std::ios::binary) << bytes;
}

TEST_F(UnzipTest, EntriesNeverInflatePastTheirDeclaredSize) {
  for (const char* method : {"-q", "-q -0"}) {  // deflated and stored
    const std::string archive = Zip("big.txt", method);
    // The entry really holds 1000 bytes but now claims 10, so exactly ten letters may come out,
    // whichever way it was packed.
    SetDeclaredSize(archive, 10);
    EXPECT_EQ(Unzip_ExtractAll(archive.c_str(), m_Out.c_str()), 1);
    EXPECT_EQ(Read(m_Out + "/big.txt"), std::string(10, 'a')) << method;
  }
}

TEST_F(UnzipTest, ShortReadWritesWhatWasRead) {
  // Stored without compression, the entry has just the five bytes of "hello" to give, against a
  // claim of 4096.
  const std::string archive = Zip("a.txt", "-q -0");
  SetDeclaredSize(archive, 4096);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Unzip_ExtractAll(archive.c_str(), m_Out.c_str()), 1);
  // An exact match: the message goes to standard output, and nothing else may be printed there
  // during extraction.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read underflow detected\n");
  EXPECT_LE(Read(m_Out + "/a.txt").size(), 5u) << "never the declared 4096 bytes";
}

// The asynchronous form runs on the buffer system and the job workers; its end is an event map.
class UnzipAsyncTest : public ScriptWorld, public SaveLoadEvents {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    m_Dir.Write("in/a.txt", "hello");
    m_Dir.Write("in/sub/b.txt", "nested");
    m_Dir.Write("evil.txt", "outside");
    m_Out = m_Dir.Path() + "/out";
    LoadSave_SetSaveDirectory((m_Dir.Path() + "/").c_str());
    LoadSave_InstallHooks();
    Start();
  }
  // Undoes SetUp from its last step back: Stop comes before the buffers and maps used by the
  // asynchronous form are freed.
  void TearDown() override {
    Stop();
    Buffer_FreeAll();
    Ds_DestroyAll();
    LoadSave_SetSaveDirectory(nullptr);
    ScriptWorld::TearDown();
  }
  // No old archive is removed here, so a second call in one test would add to the first one's
  // entries.
  std::string Zip(const std::string& names) {
    const std::string archive = m_Dir.Path() + "/t.zip";
    const std::string command = "cd '" + m_Dir.Path() + "/in' && zip -q '" + archive + "' " + names + " >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return archive;
  }

  TempFolder m_Dir;
  std::string m_Out;
};

TEST_F(UnzipAsyncTest, WritesTheFilesThenPostsTheSaveLoadEvent) {
  const std::string archive = Zip("a.txt sub/b.txt ../evil.txt");
  LogCapture log;
  const int32_t id = Unzip_StartAsync(archive.c_str(), m_Out.c_str());
  ASSERT_GE(id, 0);
  // The files are written in the background, so they may be read only after the event has arrived.
  const Event* e = WaitForEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, id);
  // A refused entry doesn't make the extraction fail: the status is still 0 with ../evil.txt
  // skipped.
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(Read(m_Out + "/a.txt"), "hello");
  EXPECT_EQ(Read(m_Out + "/sub/b.txt"), "nested");
  EXPECT_EQ(Read(m_Dir.Path() + "/evil.txt"), "outside");
  EXPECT_TRUE(log.Contains("UNZIP: Suspicious zip entry file will be ignored: " + m_Out + "/../evil.txt\n"));
}

TEST_F(UnzipAsyncTest, FailuresEndWithStatusMinusOne) {
  LogCapture log;
  const std::string missing = m_Dir.Path() + "/none.zip";
  // A missing file still yields a valid id; the failure shows only in the event's status.
  ASSERT_GE(Unzip_StartAsync(missing.c_str(), m_Out.c_str()), 0);
  const Event* e = WaitForEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, -1);
  EXPECT_TRUE(log.Contains("Couldn't load zip file: " + missing + "\n"));

  // Cleared so that the next wait can't be met by the event already checked.
  Events().clear();
  // This file loads but isn't an archive, so it fails a stage later than the missing one and logs
  // a different message.
  const std::string notZip = m_Dir.Path() + "/in/a.txt";
  ASSERT_GE(Unzip_StartAsync(notZip.c_str(), m_Out.c_str()), 0);
  e = WaitForEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, -1);
  EXPECT_TRUE(log.Contains("Unable to open " + notZip + " for decompression\n"));

  Events().clear();
  const std::string empty = Zip("a.txt");
  ASSERT_EQ(system(("zip -q -d '" + empty + "' a.txt >/dev/null").c_str()), 0);
  ASSERT_GE(Unzip_StartAsync(empty.c_str(), m_Out.c_str()), 0);
  e = WaitForEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 0) << "an empty archive ends at once with status 0";
}

}  // namespace

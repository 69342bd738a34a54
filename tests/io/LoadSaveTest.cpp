/*
 * Checks how names given by a game turn into real paths, and what reading, writing and deleting do
 * with those paths. Save names resolve into the save area and bundle names into the working
 * directory; a refused name comes back as an empty path, and file operations on it fail. The tests
 * place real files and links on disk through the fixture, call the layer, then look at the disk
 * again. Folder settings and allowed paths are set through free functions, so they must be in
 * place before the call that depends on them.
 */
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "support/LogCapture.h"

namespace {

// Returns the resolved path, or an empty string when the name is refused, so a test can compare
// with "" to expect a refusal. Each call also checks that the result code and the buffer agree: 0
// goes with a filled path, anything else with an empty one.
std::string SavePath(const char* name) {
  char path[1024];
  const int result = LoadSave_MakeSavePath(path, sizeof path, name);
  EXPECT_EQ(result == 0, path[0] != '\0') << name;
  return path;
}

// Works as SavePath does, for names in the bundle: "" means refused, and code and buffer must
// agree.
std::string BundlePath(const char* name) {
  char path[1024];
  const int result = LoadSave_MakeBundlePath(path, sizeof path, name);
  EXPECT_EQ(result == 0, path[0] != '\0') << name;
  return path;
}

TEST_F(FileLayer, LocationsEndInASlash) {
  EXPECT_EQ(GetBundlePath(), bundle);
  EXPECT_EQ(Platform_GetSaveDirectory(), save);
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  // The folder is given without a final slash and must be reported with one, because callers
  // append file names directly to it.
  LoadSave_SetCacheDirectory((root + "/cache").c_str());
  EXPECT_STREQ(Platform_GetCacheDirectory(), (root + "/cache/").c_str());
  LoadSave_SetCacheDirectory(nullptr);
  EXPECT_NE(Platform_GetTempDirectory()[0], '\0');
}

TEST_F(FileLayer, SavePaths) {
  // Starts non-empty, so the empty string found afterwards proves that the failing call cleared
  // the buffer and did not just leave it alone.
  char path[8] = "x";
  EXPECT_EQ(LoadSave_MakeSavePath(path, sizeof path, nullptr), -1);
  EXPECT_STREQ(path, "");

  EXPECT_EQ(SavePath("a.txt"), save + "a.txt");
  // A backslash counts as a folder separator, also on a system where it is an ordinary character
  // in a file name.
  EXPECT_EQ(SavePath("sub\\a.txt"), save + "sub/a.txt");
  // A name under the working directory is moved to the same relative place in the save area: the
  // work prefix is replaced by the save prefix and "sub/a.txt" stays.
  EXPECT_EQ(SavePath((work + "sub/a.txt").c_str()), save + "sub/a.txt");
  EXPECT_EQ(SavePath((save + "kept.txt").c_str()), save + "kept.txt");
  // ".." is resolved as the system would resolve it (after any link before it).
  EXPECT_EQ(SavePath("a/../b.txt"), save + "b.txt");
  // Relative names, and the relative part of a name under the working directory, stay inside.
  EXPECT_EQ(SavePath("../escape.txt"), "");
  // Separators must be converted before ".." is counted. Here "a" and the first ".." cancel out,
  // and the second ".." steps above the save area.
  EXPECT_EQ(SavePath("a\\..\\..\\escape.txt"), "");
  EXPECT_EQ(SavePath((work + "../../escape.txt").c_str()), "");
  // A path cut to fit would name another file.
  EXPECT_EQ(LoadSave_MakeSavePath(path, sizeof path, "long-name.txt"), -1);
  EXPECT_STREQ(path, "");
}

// Absolute names outside the working directory keep their place only inside the save area or
// an allow-listed folder: elsewhere a script could write or delete any file of the user's.
TEST_F(FileLayer, AbsoluteSavePathsStayInPlacesTheGameMayUse) {
  // The cases include a sibling folder, "allowedness", that begins with the same letters. It must
  // stay refused, so an allowed folder has to match on whole path components and not as a plain
  // text prefix.
  const std::string allowed = root + "/allowed/";
  const std::string readable = root + "/readable/";
  // Write and read access are separate lists: a.bin in this folder resolves for writing but gives
  // "" for reading. The last argument decides whether the contents of a folder are covered; with
  // false, one.txt itself is allowed and one.txt/more is not.
  FileAccess_AllowPath(kFileAccessWrite, allowed.c_str(), true);
  FileAccess_AllowPath(kFileAccessRead, readable.c_str(), true);
  FileAccess_AllowPath(kFileAccessWrite, (root + "/one.txt").c_str(), false);
  // The expected write and read paths of one name; an empty string means that this kind of access
  // is refused.
  struct Case {
    std::string name, write, read;
  } cases[] = {
      {"/elsewhere/abs.txt", "", ""},
      {"\\etc\\passwd", "", ""},
      {save + "sub/../kept.txt", save + "kept.txt", save + "kept.txt"},
      {save + "../escape.txt", "", ""},
      {allowed + "a.bin", allowed + "a.bin", ""},
      {allowed + "x/../../escape.bin", "", ""},
      {root + "/allowedness/a.bin", "", ""},
      {readable + "r.txt", "", readable + "r.txt"},
      {root + "/one.txt", root + "/one.txt", ""},
      {root + "/one.txt/more", "", ""},
      {bundle + "Info.plist", "", bundle + "Info.plist"},  // the bundle is read-only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SavePath(c.name.c_str()), c.write) << c.name;
    char path[1024];
    // The result code is not needed here, since a refusal shows as an empty path and is compared
    // with the expected "".
    LoadSave_MakeSaveReadPath(path, sizeof path, c.name.c_str());
    EXPECT_EQ(path, c.read) << c.name;
  }
}

TEST_F(FileLayer, RefusedNamesAreNeitherWrittenNorDeleted) {
  const std::string victim = root + "/victim.txt";
  // The file really exists, so the failures below come from the refused name and not from a
  // missing file.
  Put(victim, "keep");
  EXPECT_FALSE(LoadSave_WriteFile(victim.c_str(), "x", 1));
  EXPECT_FALSE(LoadSave_DeleteSaveFile(victim.c_str()));
  EXPECT_EQ(Get(victim), "keep");
  EXPECT_EQ(LoadSave_ReadSaveFile(victim.c_str(), nullptr), nullptr);
  EXPECT_FALSE(LoadSave_SaveFileExists(victim.c_str()));
}

TEST_F(FileLayer, TheRunsTemporaryAndCacheFoldersAreAllowedOnceMade) {
  // Both standard folders follow from the data folder: the save area becomes its Documents folder,
  // and the cache lies under Caches in a folder named after the bundle identifier.
  LoadSave_SetDataFolder((root + "/data").c_str());
  LoadSave_SetBundleIdentifier("com.example.game");
  const std::string cache = root + "/data/Caches/com.example.game/com.torvikworks.runner/";
  EXPECT_EQ(Platform_GetSaveDirectory(), root + "/data/Documents/");
  ASSERT_NE(Platform_GetCacheDirectory(), nullptr);
  // This getter just works out the name. The folder is not on disk or allowed yet, which is why
  // the next check expects a refusal.
  EXPECT_EQ(Platform_GetCacheDirectory(), cache);
  EXPECT_EQ(SavePath((cache + "c.bin").c_str()), "") << "not before the folder is made";
  // This call creates the folder and adds it to the allowed paths, after which the same name
  // resolves to itself and can be written.
  ASSERT_NE(GetCacheDirectory(), nullptr);
  EXPECT_TRUE(Exists(cache));
  EXPECT_EQ(SavePath((cache + "c.bin").c_str()), cache + "c.bin");
  EXPECT_TRUE(LoadSave_WriteFile((cache + "c.bin").c_str(), "c", 1));
  EXPECT_EQ(Get(cache + "c.bin"), "c");

  // Sets the parent in which CreateTempDirectory makes the folder of this run, so it has to come
  // first.
  LoadSave_SetTempDirectory(root.c_str());
  CreateTempDirectory();
  const char* temp = GetTempDirectory();
  ASSERT_NE(temp, nullptr);
  // The file name is appended without a slash, so this also relies on the temporary folder's name
  // ending in one.
  EXPECT_EQ(SavePath((std::string(temp) + "t.bin").c_str()), std::string(temp) + "t.bin");
  RemoveTempDirectory();
  LoadSave_SetTempDirectory(nullptr);
  LoadSave_SetBundleIdentifier(nullptr);
  LoadSave_SetDataFolder(nullptr);
}

TEST_F(FileLayer, BundleIdentifiersNameOneCacheFolder) {
  LoadSave_SetDataFolder("/data");
  // Slashes in the identifier become underscores, so "a/../../b" turns into the single folder name
  // "a_.._.._b" and cannot move the cache elsewhere.
  LoadSave_SetBundleIdentifier("a/../../b");
  EXPECT_STREQ(Platform_GetCacheDirectory(), "/data/Caches/a_.._.._b/com.torvikworks.runner/");
  // There is no slash to replace here, yet as a folder name ".." would still climb out of Caches.
  // Such an identifier gives no cache folder, just as a null one does.
  LoadSave_SetBundleIdentifier("..");
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  LoadSave_SetBundleIdentifier(nullptr);
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  LoadSave_SetDataFolder(nullptr);
}

TEST_F(FileLayer, ExecutablePathIsThisProgram) {
  const std::string exe = Platform_GetExecutablePath();
  // On Linux /proc/self/exe is a link to the running program; canonical follows it to the real
  // path.
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(FileLayer, SavePathsNeedASaveArea) {
  // Without a save directory a relative name has no base, so it is refused and not resolved
  // against the current directory.
  LoadSave_SetSaveDirectory(nullptr);
  EXPECT_EQ(SavePath("a.txt"), "");
}

TEST_F(FileLayer, BundlePaths) {
  char path[8] = "x";
  EXPECT_EQ(LoadSave_MakeBundlePath(path, sizeof path, nullptr), -1);
  EXPECT_STREQ(path, "");

  // Bundle names are lower-cased and their spaces become underscores, so a game finds
  // "my_level.json" however it spells the name.
  EXPECT_EQ(BundlePath("My Level.JSON"), work + "my_level.json");
  EXPECT_EQ(BundlePath("sub\\A.txt"), work + "sub/a.txt");
  EXPECT_EQ(BundlePath("./x//y.txt"), work + "x/y.txt");
  EXPECT_EQ(BundlePath((bundle + "Top.txt").c_str()), work + "top.txt");  // bundle root maps to the working dir
  // A step up that still ends in the bundle root is accepted, because that root maps back to the
  // working directory. The next name climbs out of the bundle altogether and is refused.
  EXPECT_EQ(BundlePath("../Up.txt"), work + "up.txt");
  EXPECT_EQ(BundlePath("../../../etc/passwd"), "");
  EXPECT_EQ(BundlePath("/etc/passwd"), "");
  EXPECT_EQ(BundlePath((work + "SUB/../B.txt").c_str()), work + "b.txt");
}

TEST_F(FileLayer, ReadsWholeFiles) {
  // The explicit length keeps the bytes after the embedded zero; built from a plain literal the
  // string would end at "ab".
  Put(save + "s.txt", std::string("ab\0cd", 5));
  Put(work + "b.txt", "bundle");
  int64_t length = -1;
  uint8_t* block = LoadSave_ReadSaveFile("s.txt", &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 5), std::string("ab\0cd", 5));
  // The block holds one zero byte past the reported length of 5. Code that reads a file as a C
  // string, as the "bundle" check below does, depends on it.
  EXPECT_EQ(block[5], 0);
  // The caller owns the returned block and must give it back through MemoryManager, not through
  // free or delete.
  MemoryManager::Free(block);

  block = LoadSave_ReadBundleFile("B.TXT", &length);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(block), "bundle");
  MemoryManager::Free(block);

  EXPECT_EQ(LoadSave_ReadSaveFile("missing.txt", &length), nullptr);
  EXPECT_EQ(ReadWholeFile(save.c_str(), &length), nullptr);  // a folder is not a file
}

TEST_F(FileLayer, ExistenceTests) {
  Put(save + "s.txt", "x");
  Put(work + "b.txt", "x");
  EXPECT_TRUE(LoadSave_SaveFileExists("s.txt"));
  // The file exists in the working directory alone. A save-area lookup must not fall back to it.
  EXPECT_FALSE(LoadSave_SaveFileExists("b.txt"));
  EXPECT_TRUE(LoadSave_BundleFileExists("B.txt"));
  EXPECT_FALSE(LoadSave_BundleFileExists("/etc/hostname"));
  EXPECT_FALSE(LoadSave_SaveFileExists(nullptr));
}

TEST_F(FileLayer, DeletesOnlySaveAreaFiles) {
  Put(save + "old.sav", "x");
  Put(work + "shipped.txt", "x");
  Put(root + "/outside.txt", "x");
  EXPECT_TRUE(LoadSave_DeleteSaveFile("old.sav"));
  EXPECT_FALSE(Exists(save + "old.sav"));
  EXPECT_FALSE(LoadSave_DeleteSaveFile("old.sav")) << "already gone";
  // A relative name points into the save area even when a file of that name is in the bundle, so
  // nothing is found to delete and the shipped file survives.
  EXPECT_FALSE(LoadSave_DeleteSaveFile("shipped.txt"));
  EXPECT_TRUE(Exists(work + "shipped.txt")) << "the bundle is read-only";
  EXPECT_FALSE(LoadSave_DeleteSaveFile("../outside.txt"));
  EXPECT_TRUE(Exists(root + "/outside.txt"));
  EXPECT_FALSE(LoadSave_DeleteSaveFile(nullptr));
}

TEST_F(FileLayer, ReadsBundleFilesIntoACallbackThatOwnsTheBlock) {
  // The initial values are ones that a call would overwrite: a size still at -1 would mean that
  // the callback never ran.
  struct Got {
    int calls = 0;
    std::string bytes;
    int64_t size = -1;
    bool null = false;
  };
  // The callback receives ownership of the block and frees it. For a missing file the block is
  // null and the size 0, so the bytes may be copied only after the null check.
  LoadSaveFileCallback record = [](uint8_t* block, int64_t size, void* user) {
    auto* got = static_cast<Got*>(user);
    ++got->calls;
    got->size = size;
    got->null = !block;
    if (block) got->bytes.assign(reinterpret_cast<char*>(block), size_t(size));
    MemoryManager::Free(block);
  };
  Put(work + "level_one.json", "{}\n");
  Got found, missing, none;
  // True means that the request was taken and the callback has been called, not that the file was
  // found: the missing file below returns true as well.
  EXPECT_TRUE(LoadSave_ReadFileWithCallback("Level One.JSON", record, &found));
  EXPECT_EQ(found.calls, 1);
  EXPECT_EQ(found.bytes, "{}\n");
  EXPECT_TRUE(LoadSave_ReadFileWithCallback("nothing.png", record, &missing));
  EXPECT_EQ(missing.calls, 1) << "the callback hears of a missing file too";
  EXPECT_TRUE(missing.null);
  EXPECT_EQ(missing.size, 0);
  // Without a name or without a callback the request is refused, and the false result is the only
  // sign of it.
  EXPECT_FALSE(LoadSave_ReadFileWithCallback(nullptr, record, &none));
  EXPECT_FALSE(LoadSave_ReadFileWithCallback("level_one.json", nullptr, &none));
  EXPECT_EQ(none.calls, 0);
}

TEST_F(FileLayer, WritesCreateTheirFolders) {
  EXPECT_TRUE(LoadSave_WriteFile("deep/er/f.bin", "abc", 3));
  EXPECT_EQ(Get(save + "deep/er/f.bin"), "abc");
  // Null data is valid as long as the length is 0; the result is an existing, empty file.
  EXPECT_TRUE(LoadSave_WriteFile("empty.bin", nullptr, 0));
  EXPECT_TRUE(Exists(save + "empty.bin"));
  EXPECT_EQ(Get(save + "empty.bin"), "");
}

TEST_F(FileLayer, FailedWritesReportFailure) {
  // A folder already has the name of the file to write, so the write cannot succeed.
  std::filesystem::create_directories(save + "taken.bin");
  EXPECT_FALSE(LoadSave_WriteFile("taken.bin", "abc", 3));
  EXPECT_FALSE(LoadSave_WriteFile("../escape.bin", "abc", 3));
  EXPECT_FALSE(Exists(root + "/escape.bin"));
  EXPECT_FALSE(LoadSave_WriteFile("neg.bin", "abc", -1));
  // On Linux this device accepts being opened but fails each write for lack of space. It must be
  // allowed first, or the write would be refused by name and the test would pass without reaching
  // the device.
  if (Exists("/dev/full")) {
    // A full disk: the bytes never arrive, so the write is not a success.
    FileAccess_AllowPath(kFileAccessWrite, "/dev/full", false);
    const char* data = "0123456789";
    EXPECT_FALSE(LoadSave_WriteFile("/dev/full", data, 10));
  }
}


// ---- Links in the save area and the bundle ----

// The save area holds links out of it (a folder, a file, a dangling one, a relative one) and
// links that stay inside; the bundle one link out. Each name resolves past its links and is kept
// only where it really stays.
class FileLinks : public FileLayer {
 protected:
  // The base has to run first, since it provides root, save and work, from which the paths here
  // are built.
  void SetUp() override {
    FileLayer::SetUp();
    outside = root + "/outside/";
    Put(outside + "secret.txt", "secret");
    Put(save + "real/x.txt", "inside");
    // Each pair is the target, then the link. A relative target is read from the folder that holds
    // the link, so "../outside" in the save area means the outside folder under root. The two loop
    // links point at each other and never reach a file.
    for (const auto& [target, link] : std::initializer_list<std::pair<std::string, std::string>>{
             {outside, save + "linkdir"},
             {outside + "secret.txt", save + "filelink"},
             {outside + "new.txt", save + "dangling"},
             {"../outside", save + "rel"},
             {save + "real", save + "inlink"},
             {"real/x.txt", save + "xlink"},
             {save + "loop2", save + "loop1"},
             {save + "loop1", save + "loop2"},
             {outside, work + "blink"},
             {work + "sub", work + "inbundle"}})
      std::filesystem::create_symlink(target, link);
    // A symbolic link can be made before its target exists, so it does no harm that this file
    // comes after "inbundle".
    Put(work + "sub/shipped.txt", "shipped");
  }
  std::string outside;
};

TEST_F(FileLinks, NamesResolvePastLinksAndStayInside) {
  // The names "linkdir/new.txt" and "inlink/deeper/new.txt" do not exist yet. Their existing part
  // is resolved through the link first and the remainder is appended, so the first lands outside
  // and is refused, while the second becomes real/deeper/new.txt.
  struct Case {
    std::string name, write, read;
  } cases[] = {
      {"linkdir/secret.txt", "", ""},
      {"linkdir/new.txt", "", ""},
      {"filelink", "", ""},
      {"dangling", "", ""},
      {"rel/secret.txt", "", ""},
      {"loop1", "", ""},
      {save + "linkdir/secret.txt", "", ""},
      {"inlink/x.txt", save + "real/x.txt", save + "real/x.txt"},
      {"xlink", save + "real/x.txt", save + "real/x.txt"},
      {"inlink/deeper/new.txt", save + "real/deeper/new.txt", save + "real/deeper/new.txt"},
      {"plain.txt", save + "plain.txt", save + "plain.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SavePath(c.name.c_str()), c.write) << c.name;
    char path[1024];
    LoadSave_MakeSaveReadPath(path, sizeof path, c.name.c_str());
    EXPECT_EQ(path, c.read) << c.name;
  }
  EXPECT_EQ(BundlePath("blink/secret.txt"), "");
  EXPECT_EQ(BundlePath("inbundle/shipped.txt"), work + "sub/shipped.txt");
}

TEST_F(FileLinks, NothingOutsideIsWrittenReadOrDeleted) {
  EXPECT_FALSE(LoadSave_WriteFile("linkdir/new.txt", "x", 1));
  EXPECT_FALSE(LoadSave_WriteFile("dangling", "x", 1));
  // Both writes above would have created this same file, one through a linked folder and one
  // through the dangling link.
  EXPECT_FALSE(Exists(outside + "new.txt"));
  EXPECT_FALSE(LoadSave_WriteFile("filelink", "x", 1));
  EXPECT_FALSE(LoadSave_WriteFile("linkdir/secret.txt", "x", 1));
  EXPECT_EQ(Get(outside + "secret.txt"), "secret");

  EXPECT_FALSE(LoadSave_SaveFileExists("linkdir/secret.txt"));
  EXPECT_EQ(LoadSave_ReadSaveFile("linkdir/secret.txt", nullptr), nullptr);
  EXPECT_EQ(LoadSave_ReadSaveFile("filelink", nullptr), nullptr);
  EXPECT_FALSE(LoadSave_BundleFileExists("blink/secret.txt"));
  EXPECT_EQ(LoadSave_ReadBundleFile("blink/secret.txt", nullptr), nullptr);

  // Here the link is a folder on the way to the file, so the deletion would happen outside and is
  // refused. In the next deletion the link is the last part of the name and itself lies in the
  // save area.
  EXPECT_FALSE(LoadSave_DeleteSaveFile("linkdir/secret.txt"));
  EXPECT_TRUE(Exists(outside + "secret.txt"));
  // Deleting a link removes the link, never what it points to.
  EXPECT_TRUE(LoadSave_DeleteSaveFile("filelink"));
  // Asks about the link itself, without following it to its target.
  EXPECT_FALSE(std::filesystem::is_symlink(save + "filelink"));
  EXPECT_EQ(Get(outside + "secret.txt"), "secret");
}

TEST_F(FileLinks, LinksThatStayInsideKeepWorking) {
  EXPECT_TRUE(LoadSave_WriteFile("inlink/x.txt", "abc", 3));
  EXPECT_EQ(Get(save + "real/x.txt"), "abc");
  EXPECT_TRUE(LoadSave_WriteFile("xlink", "defg", 4));
  EXPECT_EQ(Get(save + "real/x.txt"), "defg");
  EXPECT_TRUE(std::filesystem::is_symlink(save + "xlink")) << "a write through a link keeps the link";
  int64_t length = 0;
  uint8_t* block = LoadSave_ReadSaveFile("xlink", &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(length)), "defg");
  MemoryManager::Free(block);
  uint8_t* shipped = LoadSave_ReadBundleFile("inbundle/shipped.txt", &length);
  ASSERT_NE(shipped, nullptr);
  MemoryManager::Free(shipped);
  EXPECT_TRUE(LoadSave_DeleteSaveFile("xlink"));
  EXPECT_FALSE(std::filesystem::is_symlink(save + "xlink"));
  EXPECT_EQ(Get(save + "real/x.txt"), "defg");
}

// ---- Whole-file writes that fail halfway ----

// Writes in this process may give at most `bytes` bytes to a file while it lives, as a full disk
// would stop them: the write that crosses the limit is cut short and the next fails (EFBIG; the
// signal the system also sends is ignored meanwhile).
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit keeps its value, which lets an unprivileged
  // process raise the soft one again later.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // Must come before the limit is lowered, because the default action of this signal ends the
    // process.
    m_signal = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler does, so the default action is never active
    // while the small limit still holds.
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_signal);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_signal;
};

// Sorted, because a directory iterator gives its entries in no particular order and the tests
// compare whole lists.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileLayer, AWriteThatFailsHalfwayLeavesThePreviousFileWhole) {
  Put(save + "game.sav", "the previous save");
  // With the limit of 4096 bytes, a write of 20000 is cut after the first 4096, so the failure
  // comes midway and not at the start.
  const std::string bigger(20000, 'n');
  LogCapture log;
  {
    // The limit covers all files this process writes, so its scope ends before the results are
    // read and the write is repeated.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(LoadSave_WriteFile("game.sav", bigger.data(), int64_t(bigger.size())));
    // There is no earlier file of this name, so a failed write must leave nothing at all behind,
    // not even a part.
    EXPECT_FALSE(LoadSave_WriteFile("fresh.sav", bigger.data(), int64_t(bigger.size())));
  }
  EXPECT_EQ(Get(save + "game.sav"), "the previous save");
  EXPECT_EQ(Names(save), std::vector<std::string>{"game.sav"}) << "no new file and no temporary file is left";
  EXPECT_TRUE(log.Contains("Unable to write file " + save + "game.sav (File too large)")) << log.Text();
  // Once there is room again the same write replaces the file whole.
  EXPECT_TRUE(LoadSave_WriteFile("game.sav", bigger.data(), int64_t(bigger.size())));
  EXPECT_EQ(Get(save + "game.sav"), bigger);
  EXPECT_EQ(Names(save), std::vector<std::string>{"game.sav"});
}

TEST_F(FileLayer, ARewrittenFileKeepsItsPermissions) {
  Put(save + "private.ini", "old");
  // Read and write for the owner alone differs from the mode a new file usually gets, so a
  // replacement that did not carry over the old permissions would be noticed.
  std::filesystem::permissions(save + "private.ini", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(LoadSave_WriteFile("private.ini", "new", 3));
  EXPECT_EQ(Get(save + "private.ini"), "new");
  EXPECT_EQ(std::filesystem::status(save + "private.ini").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

/*
 * Checks the creation of nested folders, of the temporary folder and of the cache folder against
 * the real file system. The fixture makes a scratch folder, points the temp hook at it and records
 * log lines and access grants, so a test can compare both the folders on disk and what was
 * reported. The hooks are plain function pointers, so whatever they return has to live in static
 * variables. The cache tests run in a forked child, whose exit code carries the verdict back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"

namespace fs = std::filesystem;

namespace {

struct Recorded {
  static inline std::vector<std::string> log;
  static inline std::vector<std::string> allowed;
  static void Log(const char* t) { log.emplace_back(t); }
  static void Allow(FileAccessList list, const char* path, bool isDirectory) {
    // Flattens a grant into one string such as "r /path/ dir", so that one comparison covers the
    // list, the path, the folder flag and the order of the calls.
    allowed.push_back(std::string(list == kFileAccessRead ? "r " : "w ") + path + (isDirectory ? " dir" : ""));
  }
};

// A fresh scratch folder, the hooks pointed at it, and the log captured.
class DirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/kv_dir_test.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    s_root = scratch;
    Recorded::log.clear();
    Recorded::allowed.clear();
    m_sink = Platform_SetLogSink(Recorded::Log);
    // The whole hook table is saved, so a test may replace any hook without restoring it.
    m_hooks = g_DirectoryHooks;
    g_DirectoryHooks.getTempPath = [] { return s_root.c_str(); };
    g_DirectoryHooks.allowPath = Recorded::Allow;
  }
  void TearDown() override {
    g_DirectoryHooks = m_hooks;
    Platform_SetLogSink(m_sink);
    fs::remove_all(s_root);
  }
  static std::string In(const std::string& relative) { return s_root + "/" + relative; }
  static mode_t Mode(const std::string& path) {
    // Zeroed so that a missing path gives mode 0 rather than leftover stack data. The mask below
    // drops the file type bits, which leaves a value comparable with 0755.
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  static inline std::string s_root;
  ConsoleTextFn m_sink = nullptr;
  DirectoryHooks m_hooks;
};

TEST_F(DirectoryTest, CreatesMissingParentsWithFixedRights) {
  ASSERT_TRUE(CreateDirectoryRecursive(In("a").c_str()));
  mode_t oldMask = umask(0);  // the rights must not follow the umask
  bool made = CreateDirectoryRecursive(In("a/b/c").c_str());
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(oldMask);
  ASSERT_TRUE(made);
  EXPECT_TRUE(Platform_DirectoryExists(In("a/b").c_str()));
  EXPECT_TRUE(Platform_DirectoryExists(In("a/b/c").c_str()));
  EXPECT_EQ(Mode(In("a/b")), 0755u);
  EXPECT_EQ(Mode(In("a/b/c")), 0755u);
  EXPECT_TRUE(CreateDirectoryRecursive(In("a/b/c").c_str()));  // existing: true
  // Doubled and trailing separators do not count as extra levels: "x//y/" makes x and x/y.
  EXPECT_TRUE(CreateDirectoryRecursive(In("x//y/").c_str()));
  EXPECT_TRUE(Platform_DirectoryExists(In("x/y").c_str()));
  EXPECT_TRUE(Recorded::log.empty());
}

TEST_F(DirectoryTest, FailuresAreReportedAndLogged) {
  std::ofstream(In("file")) << "not a folder";
  EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
  EXPECT_FALSE(CreateDirectoryRecursive(""));
  EXPECT_FALSE(CreateDirectoryRecursive(In("file/sub/deeper").c_str()));
  EXPECT_FALSE(CreateDirectoryRecursive(In("file").c_str()));  // a file in the way is no folder
  // The file blocks the path at its own level, whether it is the target or a parent.
  const std::string blocked = "Error creating directory " + In("file") + ": File exists";
  // Four calls fail but two lines are logged: the null and the empty path return false silently.
  // "file/sub/deeper" is logged once, for "file", and not again for the levels below it.
  EXPECT_EQ(Recorded::log, (std::vector<std::string>{blocked, blocked}));
}

TEST_F(DirectoryTest, TempDirectoryIsUniqueAndAllowed) {
  struct Case { const char* project; const char* prefix; };
  // A name with separators still names one folder inside the temp root.
  const Case cases[] = {{"Game", "Game."}, {"", "Kelvane."}, {nullptr, "Kelvane."},
                        {"../up/..\\x", ".._up_.._x."}};
  for (const Case& c : cases) {
    // A lambda that captures nothing is needed to get a function pointer, so the name travels
    // through this static.
    static const char* project;
    project = c.project;
    g_DirectoryHooks.getProjectName = [] { return project; };
    Recorded::allowed.clear();
    CreateTempDirectory();
    const char* temp = GetTempDirectory();
    ASSERT_NE(temp, nullptr);
    std::string path = temp;
    // rfind with start 0 can match at position 0 and nowhere else, which makes this a starts-with
    // test.
    EXPECT_EQ(path.rfind(In(c.prefix), 0), 0u) << path;
    EXPECT_EQ(path.size(), In(c.prefix).size() + 7);  // six unique characters and "/"
    EXPECT_EQ(path.back(), '/');
    EXPECT_TRUE(Platform_DirectoryExists(temp));
    EXPECT_EQ(Recorded::allowed, (std::vector<std::string>{"r " + path + " dir", "w " + path + " dir"}));
  }
}

TEST_F(DirectoryTest, TempDirectoryFailureKeepsThePreviousOne) {
  CreateTempDirectory();
  std::string before = GetTempDirectory();
  g_DirectoryHooks.getTempPath = [] { return "/nonexistent/kv/temp"; };
  CreateTempDirectory();
  g_DirectoryHooks.getTempPath = [] {
    // Static so that the pointer stays valid after the lambda returns. 1100 characters are too
    // long for a folder name, while the path before it fails because its parent does not exist.
    static const std::string deep(1100, 'd');
    return deep.c_str();
  };
  CreateTempDirectory();
  EXPECT_EQ(GetTempDirectory(), before);
  EXPECT_EQ(Recorded::log, (std::vector<std::string>{"Unable to create temporary directory - No such file or directory",
                                                     "Unable to create temporary directory - File name too long"}));
}

TEST_F(DirectoryTest, RemovingTheTempDirectoryTakesItsContentsButNoLinkedFolder) {
  fs::create_directories(In("outside"));
  std::ofstream(In("outside/keep.txt")) << "not the run's";
  CreateTempDirectory();
  ASSERT_NE(GetTempDirectory(), nullptr);
  // Copied because the path is still needed after the removal, when the getter returns null. It
  // ends in "/", so names can be appended directly.
  const std::string temp = GetTempDirectory();
  fs::create_directories(temp + "a/b");
  std::ofstream(temp + "a/b/file") << "scratch";
  // If the removal went through this link, it would delete keep.txt in a folder that lies outside
  // the temporary one.
  fs::create_directory_symlink(In("outside"), temp + "link");
  RemoveTempDirectory();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(GetTempDirectory(), nullptr);
  EXPECT_TRUE(fs::exists(In("outside/keep.txt"))) << "a link is removed, never followed";
  RemoveTempDirectory();  // nothing left to remove
}

// The cache folder is decided once per process, so each case runs in a child process.
bool CacheIsCreatedOnceAndAllowed(const std::string& expected) {
  static std::string path;
  static int asked;
  path = expected;
  g_DirectoryHooks.getCachePath = [] {
    ++asked;
    return path.c_str();
  };
  const char* first = GetCacheDirectory();
  // The first comparison is by content; the later one compares pointers, so the second call must
  // return the same buffer. The && chain runs left to right, so asked is read after both calls and
  // proves that the hook ran once.
  return first && first == expected && Platform_DirectoryExists(first) && GetCacheDirectory() == first &&
         asked == 1 &&
         Recorded::allowed == std::vector<std::string>{"r " + expected + " dir", "w " + expected + " dir"};
}

bool CacheThatCannotBeMadeIsNull(const std::string& blocked) {
  if (GetCacheDirectory() != nullptr) return false;  // no platform path yet: asked again later
  static std::string path;
  path = blocked;
  g_DirectoryHooks.getCachePath = [] { return path.c_str(); };
  // The getter is called twice with a path that cannot be created, yet the error must be logged
  // once and no access granted. The log is checked last, when both calls have been made.
  return GetCacheDirectory() == nullptr && GetCacheDirectory() == nullptr && Recorded::allowed.empty() &&
         Recorded::log.size() == 1;
}

TEST_F(DirectoryTest, CacheDirectoryIsCreatedOnceAndAllowed) {
  // The fast style forks without running the test again from its start, so the child keeps the
  // hooks and recordings set up here. gtest restores its flags after each test, so both cache
  // tests set this.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the scratch folder
  // The result goes through the exit code because a failed EXPECT in the child would not count in
  // the parent. The parent folder "Caches" does not exist yet and has to be made as well.
  EXPECT_EXIT(exit(CacheIsCreatedOnceAndAllowed(In("Caches/game")) ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(DirectoryTest, CacheDirectoryThatCannotBeMadeIsNeverHandedOut) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the scratch folder
  std::ofstream(In("file")) << "in the way";
  EXPECT_EXIT(exit(CacheThatCannotBeMadeIsNull(In("file/cache")) ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace

/*
 * Runs path splitting, power-of-two rounding, environment lookup, the DS precision and window
 * bookkeeping through inputs with known results. The text routines return heap text that the
 * caller must release, so Take copies it into a std::string, frees it and lets the comparison work
 * on the copy. The precision and window tests act on process-wide globals, so what they leave
 * behind is visible to later tests in the same process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Path.h"
#include "foundation/system/Support.h"

namespace {

// Takes ownership of a text the routines return.
std::string Take(char* text) {
  // EXPECT_NE records the failure but carries on, so a null needs the substitute text below;
  // building a std::string from null is undefined.
  EXPECT_NE(text, nullptr);
  std::string copy = text ? text : "<null>";
  KV_FREE(text);
  return copy;
}

TEST(Path, Directory) {
  struct Case { const char* path; int extra; const char* result; };
  // extra counts characters kept from the last separator on: in /a/b.txt that separator is at
  // index 2, so 0 keeps /a and 1 keeps /a/. The length is held within the text at both ends, as
  // dir/ with 5 and dir/f with -9 show.
  const Case cases[] = {
      {"/a/b.txt", 1, "/a/"},
      {"/a/b.txt", 0, "/a"},
      {"file.txt", 1, ""},
      {"file.txt", 0, ""},
      {"/x", 0, ""},
      {"/x", 1, "/"},
      {"a\\b\\c.png", 1, "a\\b\\"},
      {"a/b\\c", 0, "a/b"},
      {"dir/", 0, "dir"},
      {"dir/", 5, "dir/"},  // extra never reaches past the end
      {"dir/f", -9, ""},
      {"d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt", 1, "d\xC3\xA9j\xC3\xA0/"},
      {"", 1, ""},
      {nullptr, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Take(Path_GetDirectory(c.path, c.extra)), c.result) << (c.path ? c.path : "null") << " extra " << c.extra;
}

TEST(Path, FileNameExtensionAndDrive) {
  struct Case { const char* path; const char* name; const char* ext; };
  const Case cases[] = {
      {"/a/b.txt", "b.txt", ".txt"},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
      {"README", "README", ""},
      {"c:\\games\\save.dat", "save.dat", ".dat"},
      {"my.folder/file", "file", ""},  // a dot in a folder is no extension
      {"dir/", "", ""},
      {".hidden", ".hidden", ".hidden"},
      {"name.", "name.", "."},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(Path_GetFileName(c.path)), c.name) << c.path;
    EXPECT_EQ(Take(Path_GetExtension(c.path)), c.ext) << c.path;
    // Even c:\games\save.dat comes back whole: the routine returns the full path, not the prefix
    // before the colon.
    EXPECT_EQ(Take(Path_GetDrive(c.path)), c.path);
  }
  EXPECT_EQ(Take(Path_GetFileName(nullptr)), "");
  EXPECT_EQ(Take(Path_GetExtension(nullptr)), "");
}

TEST(Support, NextPowerOfTwo) {
  struct Case { uint32_t n, power; };
  // Powers map to themselves. Anything above 2^31 gives 0, because 2^32 does not fit in 32 bits.
  const Case cases[] = {{0, 0},   {1, 1},     {2, 2},         {3, 4},         {5, 8},
                        {64, 64}, {65, 128}, {1u << 31, 1u << 31}, {(1u << 31) + 1, 0}, {UINT32_MAX, 0}};
  for (const Case& c : cases) EXPECT_EQ(NextPowerOfTwo(c.n), c.power) << c.n;
}

TEST(Support, EnvironmentLookup) {
  setenv("KV_SUPPORT_TEST_VAR", "value with spaces", 1);
  setenv("KV_SUPPORT_TEST_EMPTY", "", 1);
  unsetenv("KV_SUPPORT_TEST_UNSET");
  EXPECT_EQ(Take(GetEnvString("KV_SUPPORT_TEST_VAR")), "value with spaces");
  EXPECT_EQ(Take(GetEnvString("KV_SUPPORT_TEST_EMPTY")), "");  // set but empty is not unset
  // Not wrapped in Take, which would report the null as a failure.
  EXPECT_EQ(GetEnvString("KV_SUPPORT_TEST_UNSET"), nullptr);
  EXPECT_EQ(GetEnvString(nullptr), nullptr);
}

TEST(Support, DsPrecisionIsStoredAsMagnitude) {
  EXPECT_EQ(g_DsPrecision, 1e-08);
  DsPrecision_Set(-0.25);
  EXPECT_EQ(g_DsPrecision, 0.25);
  DsPrecision_Set(1e-08);
}

}  // namespace

namespace {

// Start-up records the game's window size; the host's frame, once reported, is the window and
// backing size from then on, this run and the next.
TEST(Support, TheWindowIsTheGamesSizeUntilTheHostReportsItsFrame) {
  Window_Create(320, 240);
  EXPECT_EQ(g_Window.width, 320);
  EXPECT_EQ(g_Window.drawableHeight, 240);
  EXPECT_EQ(g_Window.nativeHandle, nullptr);
  Window_SetHostFrame(0, 600);  // no frame
  EXPECT_EQ(g_Window.width, 320);
  // Round one reports the frame and round two starts the game anew at 200 by 150; the frame
  // survives both, and only Window_GameWidth follows the game.
  for (const int32_t game : {320, 200}) {
    if (game == 200) Window_Create(200, 150);  // the next run
    else Window_SetHostFrame(1024, 600);
    EXPECT_EQ(g_Window.width, 1024) << game;
    EXPECT_EQ(g_Window.height, 600) << game;
    EXPECT_EQ(g_Window.drawableWidth, 1024) << game;
    EXPECT_EQ(g_Window.drawableHeight, 600) << game;
    EXPECT_EQ(g_Window.spareWidth, 1024) << game;
    EXPECT_EQ(g_Window.spareHeight, 600) << game;
    EXPECT_EQ(Window_GameWidth(), game) << "the application surface's size";
  }
}

}  // namespace

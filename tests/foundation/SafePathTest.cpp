/*
 * Checks which relative names Path_ClimbsOut reports as leaving their starting folder.
 */
#include <gtest/gtest.h>

#include "foundation/system/SafePath.h"

TEST(SafePath, ClimbsOut) {
  const struct {
    const char* name;
    bool climbs;
  } cases[] = {
      {"a.ini", false},       {"sub/a.ini", false},     {"a/../b.ini", false},   {"./a/./b", false},
      {"a//b", false},        {"..a/b..", false},       {"", false},             {"..", true},
      {"../a.ini", true},     {"a/../../b", true},      {"..\\a.ini", true},     {"sub\\..\\..\\x", true},
      {"a/./../..", true},    {"a/b/../../../c", true},
  };
  // Depth counts along the way: a/../b.ini only returns to the start, a/../../b goes above it.
  for (const auto& c : cases) EXPECT_EQ(Path_ClimbsOut(c.name), c.climbs) << c.name;
}

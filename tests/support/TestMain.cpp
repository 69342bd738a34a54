#include <gtest/gtest.h>

#include "foundation/memory/MemoryManager.h"

// Start-up turns the pools on first thing; whatever static initialisers allocated before comes from
// the platform heap, as in the runner.
int main(int argc, char** argv) {
  MemoryManager::Init();
  testing::InitGoogleTest(&argc, argv);
  // Suites start threads; the child of a death test must not inherit them half-way.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}

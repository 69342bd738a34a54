#include <gtest/gtest.h>

#include "foundation/DebugConsole.h"

TEST(Console, GlobalPointerIsTheDebugConsole) {
  EXPECT_EQ(g_pConsole, static_cast<IConsole*>(&g_DebugConsole));
  EXPECT_TRUE(g_pConsole->IsEnabled());
}

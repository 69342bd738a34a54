// The runner's command line: tokens, quotes, the parameter table and -game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/Run_Command.h"

namespace {

std::vector<std::string> Parameters() {
  std::vector<std::string> p;
  for (int32_t i = 0; i < Runner_GetParameterCount(); ++i) p.push_back(Runner_GetParameter(i));
  return p;
}

class CommandLineTest : public testing::Test {
 protected:
  void TearDown() override {
    Runner_SetCommandLine(nullptr);
    Runner_SetGamePath(nullptr);
    Runner_SetProcessArguments(0, nullptr);
    Runner_ParseCommandLine();
  }
};

TEST_F(CommandLineTest, Tokens) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"-game \"/a b/games/game.ios\"", {"-game", "/a b/games/game.ios"}},
      {"one pre\"fix with\"post three", {"one", "prefix withpost", "three"}},
      {"  \t lead\x01trail  ", {"lead", "trail"}},
      {"\"\" x", {"", "x"}},
      {"open\"ended quote", {"openended quote"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Runner_SetCommandLine(c.line);
    Runner_ParseCommandLine();
    EXPECT_EQ(Parameters(), c.tokens) << c.line;
  }
}

TEST_F(CommandLineTest, GameSwitchTakesTheNextToken) {
  Runner_SetCommandLine("-game \"/x y/games/game.ios\"");
  Runner_ParseCommandLine();
  EXPECT_STREQ(Runner_GetGamePath(), "/x y/games/game.ios");
  Runner_SetCommandLine("-other 1 -game second.ios");
  Runner_ParseCommandLine();
  EXPECT_STREQ(Runner_GetGamePath(), "second.ios") << "the earlier path is replaced";
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"-other", "1", "-game", "second.ios"}));
}

TEST_F(CommandLineTest, EmptyLineLeavesNoGame) {
  Runner_ParseCommandLine();
  EXPECT_EQ(Runner_GetParameterCount(), 0);
  EXPECT_EQ(Runner_GetGamePath(), nullptr);
}

TEST_F(CommandLineTest, ParsingAgainStartsTheTableAfresh) {
  Runner_BuildDefaultCommandLine("/bundle dir/");
  EXPECT_STREQ(Runner_GetCommandLine(), "-game \"/bundle dir/games/game.ios\"");
  Runner_ParseCommandLine();
  Runner_ParseCommandLine();
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"-game", "/bundle dir/games/game.ios"}));
}

TEST_F(CommandLineTest, ProcessArgumentsReplaceTheDefaultOnlyWithAGame) {
  char a0[] = "kelvane-runner", a1[] = "--headless", a2[] = "-game", a3[] = "/my games/game.ios";
  char* withGame[] = {a0, a1, a2, a3};
  Runner_SetProcessArguments(2, withGame);
  EXPECT_FALSE(Runner_UseProcessArguments());
  Runner_SetProcessArguments(4, withGame);
  ASSERT_TRUE(Runner_UseProcessArguments());
  Runner_ParseCommandLine();
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"--headless", "-game", "/my games/game.ios"}));
  EXPECT_STREQ(Runner_GetGamePath(), "/my games/game.ios");
}

}  // namespace

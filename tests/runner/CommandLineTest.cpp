// The runner's command line: tokens, quotes, the parameter table and -game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Network.h"
#include "runner/Run_Command.h"

namespace {

std::vector<std::string> Parameters() {
  std::vector<std::string> p;
  for (int32_t i = 0; i < Runner_GetParameterCount(); ++i) p.push_back(Runner_GetParameter(i));
  return p;
}

class CommandLineTest : public testing::Test {
 protected:
  // The line, the game path and the process arguments are global to the runner. The last parse,
  // with no line set, also empties the parameter table, and EmptyLineLeavesNoGame starts from that
  // state.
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
  // Quotes are dropped wherever they stand and only keep blanks inside a token: pre"fix with"post
  // is one token, prefix withpost. A control character such as \x01 separates like a space, an
  // empty pair of quotes is an empty token, and an unclosed quote runs to the end of the line.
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

TEST_F(CommandLineTest, AnOptionsValuesAreNotOptions) {
  struct Case {
    const char* line;
    const char* game;
    std::string profilePath;
    double interval;
    bool networkDebug;
  };
  // An option takes the tokens after it as values without checking whether they look like options.
  // In the second case -game becomes the dump path and -networkdebug the interval, which reads as
  // 0, so neither acts as a switch.
  const Case cases[] = {
      {"-game -networkdebug", "-networkdebug", "", 0, false},
      {"-profiledump -game -networkdebug", nullptr, "-game", 0, false},
      {"-profiledump out.txt 2.5 -networkdebug -game g.ios", "g.ios", "out.txt", 2.5, true},
      {"-networkdebug -profiledump out.txt", nullptr, "out.txt", 0, true},  // the line ends first
      {"-game", nullptr, "", 0, false},
  };
  for (const Case& c : cases) {
    // Only the game path is cleared here. The last case expects an empty dump path and no network
    // debug right after a case that set both, so each parse must reset those itself.
    Runner_SetGamePath(nullptr);
    Runner_SetCommandLine(c.line);
    Runner_ParseCommandLine();
    EXPECT_STREQ(Runner_GetGamePath(), c.game) << c.line;
    EXPECT_EQ(g_ProfileDumpPath, c.profilePath) << c.line;
    EXPECT_EQ(g_ProfileDumpInterval, c.interval) << c.line;
    EXPECT_EQ(g_NetworkDebug, c.networkDebug) << c.line;
  }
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
  // The second parse must not append: the table keeps two entries, not four.
  Runner_ParseCommandLine();
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"-game", "/bundle dir/games/game.ios"}));
}

TEST_F(CommandLineTest, ProcessArgumentsReplaceTheDefaultOnlyWithAGame) {
  char a0[] = "kelvane-runner", a1[] = "--headless", a2[] = "-game", a3[] = "/my games/game.ios";
  char* withGame[] = {a0, a1, a2, a3};
  // With a count of 2 only the program name and --headless are seen, so there is no -game and the
  // default line stays. With 4 the program name is left out of the table and the path with a space
  // remains one token.
  Runner_SetProcessArguments(2, withGame);
  EXPECT_FALSE(Runner_UseProcessArguments());
  Runner_SetProcessArguments(4, withGame);
  ASSERT_TRUE(Runner_UseProcessArguments());
  Runner_ParseCommandLine();
  EXPECT_EQ(Parameters(), (std::vector<std::string>{"--headless", "-game", "/my games/game.ios"}));
  EXPECT_STREQ(Runner_GetGamePath(), "/my games/game.ios");
}

}  // namespace
